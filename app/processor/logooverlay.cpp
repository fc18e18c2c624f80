#include "app/processor/logooverlay.h"

#include "base/velog.h"
#include "external/qt_module/qt_utils/picturebudget.h"
#include "media_io/image/imagecodecmanager.h"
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
    const double longer = std::max(double(aspect), 1.0 / double(aspect));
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

cv::Mat loadLogoImage(const std::string& path)
{
    cv::Mat image;
    if (path.rfind(":/", 0) == 0) {
        QImage q(QString::fromStdString(path));
        if (!q.isNull()) {
            if (q.hasAlphaChannel()) {
                q = q.convertToFormat(QImage::Format_RGBA8888);
                cv::cvtColor(cv::Mat(q.height(), q.width(), CV_8UC4, q.bits(), size_t(q.bytesPerLine())), image,
                    cv::COLOR_RGBA2BGRA);
            } else {
                q = q.convertToFormat(QImage::Format_RGB888);
                cv::cvtColor(cv::Mat(q.height(), q.width(), CV_8UC3, q.bits(), size_t(q.bytesPerLine())), image,
                    cv::COLOR_RGB2BGR);
            }
        }
    } else {
        // A logo is a file from outside: its header must promise a picture
        // within the picture budget before it is decoded whole.
        QString why;
        if (!velmor::pictureFileWithinBudget(QString::fromStdString(path), &why)) {
            logE(kModule, "loadLogo", __LINE__, "logo %s refused: %s\n", path.c_str(), why.toUtf8().constData());
            return {};
        }
        image = velmor::ImageCodecManager::instance()->decode(path);
    }
    if (image.empty()) {
        logE(kModule, "loadLogo", __LINE__, "logo %s could not be read: frames are drawn without it\n", path.c_str());
        return {};
    }
    // The warper samples 8-bit colour: deeper or grey logos are brought to it.
    if (image.depth() == CV_16U) {
        image.convertTo(image, CV_8U, 1.0 / 257.0);
    } else if (image.depth() != CV_8U) {
        image.convertTo(image, CV_8U, 255.0);
    }
    if (image.channels() == 1) {
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    } else if (image.channels() == 2) {
        cv::Mat planes[2];
        cv::split(image, planes);
        cv::Mat grey;
        cv::cvtColor(planes[0], grey, cv::COLOR_GRAY2BGR);
        cv::Mat bgra;
        cv::Mat in[] = { grey, planes[1] };
        int from_to[] = { 0, 0, 1, 1, 2, 2, 3, 3 };
        bgra.create(image.size(), CV_8UC4);
        cv::mixChannels(in, 2, &bgra, 1, from_to, 4);
        image = bgra;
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
        if (!m_path.empty() || hasLogo()) {
            m_gpu->texture.release();
            m_path.clear();
            m_time = QDateTime();
            m_size = -1;
        }
        return false;
    }
    const bool resource = path.rfind(":/", 0) == 0;
    const QFileInfo file(QString::fromStdString(path));
    const QDateTime time = !resource && file.exists() ? file.lastModified() : QDateTime();
    const qint64 size = file.exists() ? file.size() : -1;
    if (path == m_path && time == m_time && size == m_size) {
        return hasLogo();
    }
    m_path = path;
    m_time = time;
    m_size = size;
    ++m_loads;
    m_gpu->texture.release();
    const cv::Mat image = loadLogoImage(path);
    if (image.empty()) {
        return false;
    }
    if (!m_gpu->texture.initFromMat(image)) {
        logE(kModule, "LogoOverlay", __LINE__, "logo %s could not be uploaded\n", path.c_str());
        m_gpu->texture.release();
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
    const float aspect = t.height() > 0 ? float(t.width()) / float(t.height()) : 1.0f;
    const velmor::ProjectionParams source = logoSourceProjection(aspect, top, rotationDegrees, fovDegrees);
    if (!m_gpu->warper.drawGeometry(t, target, source, destination, 0, 100.0f, false, true, false)) {
        logE(kModule, "LogoOverlay", __LINE__, "logo draw failed\n");
        return false;
    }
    return true;
}
