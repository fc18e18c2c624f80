/*
 * Reads a logo picture, uploads it as a texture and warps it onto a rendered view. init has to
 * succeed before draw is used; setLogo may then be called for each frame, since it reads the
 * picture only when path, time or size differ from the last read. It goes through loadLogoImage
 * for the pixels and the verdict, and draw places the texture with logoSourceProjection. Whether
 * there is a logo is told by the texture's name alone, so refusals release the texture.
 */
#include "app/processor/logooverlay.h"

#include "base/velog.h"
#include "external/qt_module/qt_utils/picturebudget.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/projectionparams.h"
#include "ve_cv_core/opengl/warperengine.h"
#include "ve_cv_core/utils/geometry_helpers.h"

#include <QFileInfo>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {
const char* const kModule = "RenderWorker";
constexpr double kPi = 3.14159265358979323846;

// Converted to double first because the Matx33d constructor copies nine doubles from the raw
// pointer.
cv::Matx33d toMatx(const cv::Mat& m)
{
    cv::Mat d;
    m.convertTo(d, CV_64F);
    return cv::Matx33d(d.ptr<double>());
}
} // namespace

velmor::ProjectionParams logoSourceProjection(float aspect, bool top, float rotationDegrees, float fovDegrees)
{
    velmor::ProjectionParams p;
    p.projection = 1;
    p.equi_h_fov = cv::Vec2f(-180.0f, 180.0f);
    p.equi_v_fov = cv::Vec2f(0.0f, 180.0f);
    // At least 1 for wide and tall logos alike: aspects 2 and 0.5 both give 2. The aspect must not
    // be zero.
    const double longer = std::max(double(aspect), 1.0 / double(aspect));
    // The picture is flat, so its sides scale with the tangent of the half angle, not with the
    // angle. For 60 degrees and aspect 2: tan 30 is 0.577, doubled 1.155, whose arctangent is 49.1
    // degrees, so the longer side spans 98.2 degrees and not 120.
    const double half = std::atan(std::tan(double(fovDegrees) / 2.0 * kPi / 180.0) * longer);
    p.fov = float(2.0 * half * 180.0 / kPi);
    p.ratio = aspect;
    p.rotation = toMatx(velmor::opencv::rotationAngleToMatrix(0.0f, top ? float(-kPi / 2) : float(kPi / 2), 0.0f));
    p.self_rotation = toMatx(velmor::opencv::rotationAngleToMatrix(float(rotationDegrees * kPi / 180.0), 0.0f, 0.0f));
    p.pos_offset = 0.0f;
    p.camera = velmor::opencv::Camera();
    p.camera.fov = 180.0;
    p.smooth_param = 30.0f;
    return p;
}

namespace {

// A picture as BGR or BGRA 8-bit pixels (with alpha: four channels).
cv::Mat bgrOf(QImage q)
{
    cv::Mat image;
    if (q.isNull()) {
        return image;
    }
    // Both target formats have a fixed byte order, which the colour conversion relies on. The Mat
    // only wraps the pixels of `q`, while cvtColor writes into a buffer of its own, so the result
    // outlives `q`. The line length is passed because QImage pads lines to four bytes: 5 RGB
    // pixels take 15 bytes in a line of 16.
    if (q.hasAlphaChannel()) {
        q = q.convertToFormat(QImage::Format_RGBA8888);
        cv::cvtColor(
            cv::Mat(q.height(), q.width(), CV_8UC4, q.bits(), size_t(q.bytesPerLine())), image, cv::COLOR_RGBA2BGRA);
    } else {
        q = q.convertToFormat(QImage::Format_RGB888);
        cv::cvtColor(
            cv::Mat(q.height(), q.width(), CV_8UC3, q.bits(), size_t(q.bytesPerLine())), image, cv::COLOR_RGB2BGR);
    }
    return image;
}

} // namespace

cv::Mat loadLogoImage(const std::string& path, LogoPicture* result)
{
    LogoPicture logo;
    if (path.rfind(":/", 0) == 0) {
        logo.image = QImage(QString::fromStdString(path)); // the program's own pictures
        if (logo.image.isNull()) {
            logo.fault = LogoPicture::Unopened;
            logo.why = QStringLiteral("no such resource");
        }
    } else {
        // A file from outside: decoded scaled to the size it is drawn at,
        // within the logo budget, once its header is within the logo rule.
        logo = readLogoPicture(QString::fromStdString(path));
    }
    cv::Mat image = bgrOf(logo.image);
    // Dropped before the verdict is copied, so `result` never carries pixels and the decoded
    // picture is not held twice.
    logo.image = QImage();
    if (image.empty()) {
        logE(kModule, "loadLogo", __LINE__, "logo %s refused: %s: frames are drawn without it\n", path.c_str(),
            logo.why.toUtf8().constData());
    }
    if (result) {
        *result = logo;
    }
    return image;
}

struct LogoOverlay::Gpu {
    velmor::WarperEngine warper { "WarperEngine" };
    velmor::Texture texture;
};

LogoOverlay::LogoOverlay()
    : m_gpu(new Gpu)
{
}

LogoOverlay::~LogoOverlay() = default;

bool LogoOverlay::init()
{
    if (!m_gpu->warper.initGeometry(true, 1.0f, 480)) {
        logE(kModule, "LogoOverlay", __LINE__, "the logo warper does not build\n");
        return false;
    }
    return true;
}

bool LogoOverlay::hasLogo() const
{
    return m_gpu->texture.name() != 0;
}

bool LogoOverlay::setLogo(const std::string& path)
{
    if (path.empty()) {
        // Forgetting path, time and size as well makes the same logo be read again when it is next
        // asked for.
        if (!m_path.empty() || hasLogo()) {
            m_gpu->texture.release();
            m_path.clear();
            m_time = QDateTime();
            m_size = -1;
            m_fault = LogoPicture::Fine;
            m_claimed = QSize();
        }
        return false;
    }
    const bool resource = path.rfind(":/", 0) == 0;
    const QFileInfo file(QString::fromStdString(path));
    // A missing file has a null time and size -1. It is therefore looked for once, not decoded
    // anew for each frame, and is read as soon as it appears.
    const QDateTime time = !resource && file.exists() ? file.lastModified() : QDateTime();
    const qint64 size = file.exists() ? file.size() : -1;
    // A logo that was refused also ends here, answering false without another read or log line.
    if (path == m_path && time == m_time && size == m_size) {
        return hasLogo();
    }
    m_path = path;
    m_time = time;
    m_size = size;
    // Counts refused reads too: PostProcessor::run compares it before and after setLogo to report
    // each read once.
    ++m_loads;
    m_gpu->texture.release();
    LogoPicture logo;
    const cv::Mat image = loadLogoImage(path, &logo);
    m_fault = logo.fault;
    m_claimed = logo.size;
    if (image.empty()) {
        return false;
    }
    if (!m_gpu->texture.initFromMat(image)) {
        logE(kModule, "LogoOverlay", __LINE__, "logo %s (%dx%d) could not be uploaded: frames are drawn without it\n",
            path.c_str(), image.cols, image.rows);
        m_gpu->texture.release();
        // The picture itself decoded, so the verdict from loadLogoImage was Fine and has to be
        // replaced.
        m_fault = LogoPicture::NotUploaded;
        return false;
    }
    return true;
}

bool LogoOverlay::draw(velmor::FrameBuffer target, const velmor::ProjectionParams& destination, bool top,
    float rotationDegrees, float fovDegrees)
{
    if (!hasLogo()) {
        return true;
    }
    velmor::Texture& t = m_gpu->texture;
    // A 600x300 logo gives 2.0; the fallback avoids a division by zero.
    const float aspect = t.height() > 0 ? float(t.width()) / float(t.height()) : 1.0f;
    const velmor::ProjectionParams source = logoSourceProjection(aspect, top, rotationDegrees, fovDegrees);
    if (!m_gpu->warper.drawGeometry(t, target, source, destination, 0, 100.0f, false, true, false)) {
        logE(kModule, "LogoOverlay", __LINE__, "logo draw failed\n");
        return false;
    }
    return true;
}
