/*
 * Builds the four-channel mat that is drawn over frames to darken their edges. A grey picture is
 * read from the Resources folder, or computed here when that fails, and its grey is inverted into
 * a kept share. loadStereoMaskOverlay runs this whole chain and inverts once more, so that the
 * fourth channel can serve as a drawing alpha. No state is kept between calls.
 */
#include "app/processor/stereomask.h"

#include "base/velog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {
const char* const kModule = "RenderWorker";
// A mask picture larger than this is not ours.
constexpr int kMaxMaskSide = 16384;
} // namespace

cv::Mat stereoMaskFromImage(const QImage& picture)
{
    if (picture.isNull()) {
        return cv::Mat();
    }
    cv::Mat colour;
    if (picture.hasAlphaChannel()) {
        const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
        const cv::Mat wrapped(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()),
            static_cast<size_t>(rgba.bytesPerLine()));
        cv::cvtColor(wrapped, colour, cv::COLOR_RGBA2BGRA);
        cv::cvtColor(colour, colour, cv::COLOR_BGRA2GRAY);
    } else {
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        // The mat borrows the picture's pixels, so `rgb` must outlive it. The stride is passed
        // because QImage pads rows to four bytes: five RGB pixels fill 15 bytes of a 16-byte row.
        const cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
            static_cast<size_t>(rgb.bytesPerLine()));
        cv::cvtColor(wrapped, colour, cv::COLOR_RGB2BGR);
        cv::cvtColor(colour, colour, cv::COLOR_BGR2GRAY);
    }
    const cv::Mat kept = 255 - colour;
    const cv::Mat zero = cv::Mat::zeros(kept.size(), CV_8UC1);
    cv::Mat mask;
    cv::merge(std::vector<cv::Mat> { zero, zero, zero, kept }, mask);
    return mask;
}

QImage builtInStereoMaskPicture(int width, int height)
{
    // Two columns at least give each eye one, which keeps the divisions by the eye width below
    // from hitting zero. With an odd width the right eye gets the extra column.
    width = std::max(2, width);
    height = std::max(1, height);
    QImage picture(width, height, QImage::Format_Grayscale8);
    const int half = width / 2;
    // Kept up to 92 % of the radius, darkened fully from the radius on.
    constexpr double kInner = 0.92;
    for (int y = 0; y < height; ++y) {
        uchar* row = picture.scanLine(y);
        const double dy = (y + 0.5 - height / 2.0) / (height / 2.0);
        for (int x = 0; x < width; ++x) {
            const int eyeX = x < half ? x : x - half;
            const int eyeWidth = x < half ? half : width - half;
            const double dx = (eyeX + 0.5 - eyeWidth / 2.0) / (eyeWidth / 2.0);
            const double r = std::sqrt(dx * dx + dy * dy);
            // A smoothstep over the rim: r = 0.96 gives t = 0.5 and a grey of about 128, while a
            // corner at r = 1.41 is clamped to t = 1 and 255.
            const double t = std::clamp((r - kInner) / (1.0 - kInner), 0.0, 1.0);
            const double darkening = t * t * (3.0 - 2.0 * t);
            row[x] = static_cast<uchar>(std::lround(255.0 * darkening));
        }
    }
    return picture;
}

QString stereoMaskPicturePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/stereo_mask.png");
}

QImage loadStereoMaskPicture()
{
    const QString path = stereoMaskPicturePath();
    if (QFileInfo::exists(path)) {
        QImageReader reader(path);
        const QSize size = reader.size();
        // The size is asked for before decoding, so an oversized picture is refused without its
        // pixels being loaded.
        if (size.isValid() && size.width() <= kMaxMaskSide && size.height() <= kMaxMaskSide) {
            const QImage picture = reader.read();
            if (!picture.isNull()) {
                return picture;
            }
        }
        logW(kModule, __FUNCTION__, __LINE__, "stereo mask %s could not be read, the built-in mask is used\n",
            path.toUtf8().constData());
    }
    return builtInStereoMaskPicture();
}

cv::Mat loadStereoMaskOverlay()
{
    cv::Mat overlay = stereoMaskFromImage(loadStereoMaskPicture());
    if (!overlay.empty()) {
        cv::Mat kept;
        cv::extractChannel(overlay, kept, 3);
        // White in the picture became a kept share of 0 and turns into alpha 255 here, which
        // covers the frame with black.
        cv::insertChannel(255 - kept, overlay, 3);
    }
    return overlay;
}
