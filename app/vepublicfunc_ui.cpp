// Message boxes that dim the editor window, the file-manager reveal, shadows,
// SVG rendering and the OpenCV image helpers.

#include "app/vepublicfunc.h"

#include "app/vesignaler.h"

#include <opencv2/core.hpp>

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <cmath>

// Qt's own image blur, exported by the widgets library.
QT_BEGIN_NAMESPACE
extern Q_WIDGETS_EXPORT void qt_blurImage(
    QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly, int transposed = 0);
QT_END_NAMESPACE

namespace {
// Dims the editor window for the lifetime of the guard.
struct MaskGuard {
    MaskGuard() { emit VeSignaler::instance()->sig_mainwinow_mask(true, QRect()); }
    ~MaskGuard() { emit VeSignaler::instance()->sig_mainwinow_mask(false, QRect()); }
};
} // namespace

// Raises no mask, unlike the calls below, so dimming is left to the caller. The box is allocated
// with new and handed over.
velmor::VeMessageBox* VePublicFunc::newMessageBox(QWidget* parent)
{
    return new velmor::VeMessageBox(parent);
}

void VePublicFunc::tip(const QString& title, const QString& text, velmor::EM_MESSAGEBOX_ICON icon,
    const QString& buttonText, QWidget* parent)
{
    // Must be a named local: a temporary would be destroyed at the end of this statement, and the
    // window would be uncovered before the box is called.
    MaskGuard mask;
    velmor::VeMessageBox::tip(title, text, icon, buttonText, parent);
}

void VePublicFunc::information(const QString& title, const QString& text, QWidget* parent)
{
    MaskGuard mask;
    velmor::VeMessageBox::information(title, text, parent);
}

int VePublicFunc::question(const QString& title, const QString& text, QWidget* parent)
{
    MaskGuard mask;
    // The answer is taken before the guard's destructor runs, so the mask stays up until the box
    // call has returned.
    return velmor::VeMessageBox::question(title, text, parent);
}

int VePublicFunc::question1(const QString& title, const QString& text, QWidget* parent)
{
    MaskGuard mask;
    return velmor::VeMessageBox::question1(title, text, parent);
}

int VePublicFunc::question2(const QString& title, const QString& text, QWidget* parent, int icon,
    const QStringList& styles)
{
    MaskGuard mask;
    return velmor::VeMessageBox::question2(title, text, parent, icon, styles);
}

int VePublicFunc::question3(const QString& title, const QString& text, velmor::EM_MESSAGEBOX_ICON icon,
    const QString& okText, const QString& cancelText, QWidget* parent)
{
    MaskGuard mask;
    return velmor::VeMessageBox::question3(title, text, icon, okText, cancelText, parent);
}

namespace {
// Notices put on a window the user sees (by receivers on the GUI thread).
std::atomic<int> g_informationShown { 0 };
} // namespace

// True only when a window reported, during the emit, that it showed the text. Receivers report
// through informationShown(), which raises a counter compared before and after: 5 then 6 gives
// true, 5 then 5 gives false.
bool VePublicFunc::showInformation(const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    // The comparison works only on the GUI thread, where receivers living there run inside the
    // emit. From another thread the answer would come too early, so false is returned although the
    // text was sent.
    if (!app || QThread::currentThread() != app->thread()) {
        // Queued to the windows: whether one shows it is not known here.
        emit VeSignaler::instance()->sig_showInformation(text);
        return false;
    }
    const int before = g_informationShown.load();
    emit VeSignaler::instance()->sig_showInformation(text);
    return g_informationShown.load() != before;
}

// To be called by a receiver of sig_showInformation before its slot returns; a later call no
// longer counts for that message.
void VePublicFunc::informationShown()
{
    ++g_informationShown;
}

// Opens the folder that holds the file, without selecting the file: "/videos/a.mp4" opens
// "/videos". A missing file does nothing.
void VePublicFunc::locateFile(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        return;
    }
    // The folder is handed over as a URL: the path never enters a command line.
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

// Paints the shape into an off-screen image with room for the blur, blurs it, tints it and draws
// the result. Only the size of the path's bounding box is used, so the path is expected to start
// at the origin, with `position` placing it.
void VePublicFunc::drawShadow(QPainter* painter, const QPainterPath& path, const QPointF& position, qreal radius,
    const QColor& color, int penWidth)
{
    if (!painter) {
        return;
    }
    const QRectF b = path.boundingRect();
    // Room for the blur, one radius on each side: a path 100 wide with radius 5 gets an image 110
    // wide.
    const int e = static_cast<int>(std::ceil(2.0 * radius));
    const QSize size(static_cast<int>(b.width()) + e, static_cast<int>(b.height()) + e);
    if (size.isEmpty()) {
        return;
    }
    QImage shape(size, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        // The inner block ends this painter before the blur below reads the image.
        QPainter p(&shape);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.translate(radius, radius);
        if (penWidth > 0) {
            p.setPen(QPen(color, penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        } else {
            p.fillPath(path, color);
        }
    }
    QImage blurred(size, QImage::Format_ARGB32_Premultiplied);
    blurred.fill(Qt::transparent);
    {
        QPainter p(&blurred);
        qt_blurImage(&p, shape, radius, true, false);
        // SourceIn keeps the blurred coverage and takes the colour from the fill, so the soft
        // edges survive.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(blurred.rect(), color);
    }
    // Moves back by the margin that translate() added, so the shape inside the image lands on
    // `position`.
    painter->drawImage(position - QPointF(radius, radius), blurred);
}

// The shadow follows the pixmap's own transparency, with the pixmap stretched to the size of
// `rect`.
void VePublicFunc::drawShadow(QPainter* painter, const QPixmap& pixmap, const QRectF& rect, qreal radius,
    const QColor& color, const QPointF& offset)
{
    if (!painter) {
        return;
    }
    const int e = static_cast<int>(std::ceil(2.0 * radius));
    const QSize target(static_cast<int>(rect.width()), static_cast<int>(rect.height()));
    const QSize size = target + QSize(e, e);
    if (!size.isEmpty()) {
        QImage shape(size, QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(pixmap.devicePixelRatio());
        shape.fill(Qt::transparent);
        {
            QPainter p(&shape);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            // The offset moves the silhouette inside the padded image, not the image itself, so it
            // uses up the same margin as the blur.
            p.drawPixmap(QRectF(offset + QPointF(radius, radius), QSizeF(target)), pixmap, QRectF(pixmap.rect()));
        }
        QImage blurred(size, QImage::Format_ARGB32_Premultiplied);
        blurred.setDevicePixelRatio(pixmap.devicePixelRatio());
        blurred.fill(Qt::transparent);
        {
            QPainter p(&blurred);
            qt_blurImage(&p, shape, radius, true, false);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRect(QPoint(0, 0), size), color);
        }
        painter->drawImage(rect.topLeft() - QPointF(radius, radius), blurred);
    }
    // Drawn last to lie over its shadow, and also when the size was empty and the shadow was left
    // out.
    painter->drawPixmap(rect.toRect(), pixmap);
}

namespace {
// Fractions are cut off: 25 by 25 at scale 1.5 gives 37 by 37. A zero or negative scale gives an
// empty size, which getSvgImage() rejects.
QSize svgTarget(QSvgRenderer& renderer, float scale)
{
    const QSize s = renderer.defaultSize();
    return QSize(static_cast<int>(s.width() * scale), static_cast<int>(s.height() * scale));
}
} // namespace

QPixmap VePublicFunc::getSvgPixmap(const QString& file, float scale)
{
    return QPixmap::fromImage(getSvgImage(file, scale));
}

QImage VePublicFunc::getSvgImage(const QString& file, float scale)
{
    QSvgRenderer renderer;
    if (!renderer.load(file) || !renderer.isValid()) {
        return QImage();
    }
    const QSize size = svgTarget(renderer, scale);
    // Caps the memory one image can take: 16384 by 16384 pixels of four bytes are 1 GiB.
    if (size.isEmpty() || size.width() > 16384 || size.height() > 16384) {
        return QImage();
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, size.width(), size.height()));
    return image;
}

// The returned image owns its pixels in each case, so the matrix may be changed or freed
// afterwards. Other types than the three handled give a null image.
QImage VePublicFunc::MatToQImage(const cv::Mat& mat)
{
    if (mat.empty() || mat.dims != 2) {
        if (!mat.empty()) {
            qDebug() << "ERROR: Mat could not be converted to QImage.";
        }
        return QImage();
    }
    switch (mat.type()) {
    case CV_8UC4: {
        qDebug() << "CV_8UC4";
        // Wraps the matrix memory without copying, with its row step since rows may be padded;
        // copy() then detaches the result from it.
        const QImage view(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_ARGB32);
        return view.copy();
    }
    case CV_8UC3: {
        const QImage view(mat.data, mat.cols, mat.rows, static_cast<int>(mat.step), QImage::Format_RGB888);
        // OpenCV's usual order is blue, green, red; the swap gives RGB888 its order and makes the
        // copy as well.
        return view.rgbSwapped();
    }
    case CV_8UC1: {
        QImage image(mat.cols, mat.rows, QImage::Format_Indexed8);
        QVector<QRgb> palette(256);
        for (int i = 0; i < 256; ++i) {
            palette[i] = qRgb(i, i, i);
        }
        image.setColorTable(palette);
        // Copied row by row because QImage aligns its lines to four bytes: a row of 5 pixels takes
        // 8 bytes there, but may take 5 in the matrix.
        for (int row = 0; row < mat.rows; ++row) {
            std::memcpy(image.scanLine(row), mat.ptr(row), static_cast<size_t>(mat.cols));
        }
        return image;
    }
    default:
        qDebug() << "ERROR: Mat could not be converted to QImage.";
        return QImage();
    }
}

// Blends the image into the frame in place, clipped to the frame. An unsuitable frame or image
// leaves the frame untouched.
void VePublicFunc::drawImageOnMat(cv::Mat& frame, const QPoint& position, const QImage& image)
{
    if (frame.empty() || frame.type() != CV_8UC3 || image.isNull() || image.depth() != 32) {
        return;
    }
    // A view of the image's own pixels, only read below; constBits() avoids the deep copy that
    // bits() could cause.
    const cv::Mat view(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
        static_cast<size_t>(image.bytesPerLine()));
    // Clipping example: a 50 by 50 image at (-10, 5) on a frame 100 wide and 40 high skips 10
    // columns, starts at column 0 and row 5, and covers 40 by 35 pixels.
    const int skipX = std::max(0, -position.x());
    const int skipY = std::max(0, -position.y());
    const int x0 = std::max(0, position.x());
    const int y0 = std::max(0, position.y());
    const int w = std::min(image.width() - skipX, frame.cols - x0);
    const int h = std::min(image.height() - skipY, frame.rows - y0);
    if (w <= 0 || h <= 0) {
        return;
    }
    for (int r = 0; r < h; ++r) {
        const uchar* src = view.ptr<uchar>(skipY + r) + 4 * skipX;
        uchar* dst = frame.ptr<uchar>(y0 + r) + 3 * x0;
        for (int c = 0; c < w; ++c) {
            // Alpha 0 keeps the frame's pixel and 255 replaces it. The colour is weighted here,
            // which suits straight rather than premultiplied alpha.
            const double a = src[4 * c + 3] / 255.0;
            for (int k = 0; k < 3; ++k) {
                dst[3 * c + k] = static_cast<uchar>(dst[3 * c + k] * (1.0 - a) + src[4 * c + k] * a);
            }
        }
    }
}
