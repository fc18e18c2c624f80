/*
 * Finishes a rendered frame: colour passes, then logo and GPS dashboards, then the copy to the
 * output. init must have succeeded before run. Within run the picture lives under tag 0 of the
 * ring: a colour pass reads the current texture and draws into the next target, while the overlays
 * are drawn straight onto the current one. A failed step is logged and the remaining ones still
 * run. LUT and logo are kept between frames and read again only when their files change.
 */
#include "app/processor/postprocessor.h"

#include "app/processor/logooverlay.h"
#include "app/project/data/renderjob.h"
#include "app/vesignaler.h"
#include "base/velog.h"
#include "ve_cv_core/opengl/coloradjustengine.h"
#include "ve_cv_core/opengl/engineprograms.h"
#include "ve_cv_core/opengl/hdrconversionengine.h"
#include "ve_cv_core/opengl/projectionparams.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"

#include <QFileInfo>
#include <QImage>

#include <opencv2/imgproc.hpp>

namespace {
const char* const kModule = "RenderWorker";
constexpr int kOutputKeepLog = 1;
} // namespace

// Without a track only the cells that need none can make the dashboard visible. With just the
// speedometer on, for instance, an empty track gives false and a present one true.
bool gpsDashboardVisible(const GpsVisibility& v, bool trackEmpty)
{
    return v.enabled && (trackEmpty ? v.anyTrackless : v.anyCell);
}

// Ordinary preview refreshes get no dashboard from here; a refresh counts only when it carries a
// screenshot path.
bool gpsDashboardPainted(bool equirectangularView, int jobType, const QString& screenshotPath)
{
    return !equirectangularView
        && (jobType == RenderJob::JOB_EXPORT || (jobType == RenderJob::JOB_REFRESH && !screenshotPath.isEmpty()));
}

// For the 32-bit and indexed formats the result shares the image's memory: it must not outlive
// `image`, and writing to it would change the image's pixels. RGB888 yields a copy of its own.
// Indexed8 gives palette indices, not colours.
cv::Mat qImageToCvMat(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
        return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
            static_cast<size_t>(image.bytesPerLine()));
    case QImage::Format_Indexed8:
        return cv::Mat(image.height(), image.width(), CV_8UC1, const_cast<uchar*>(image.constBits()),
            static_cast<size_t>(image.bytesPerLine()));
    case QImage::Format_RGB888: {
        cv::Mat view(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
            static_cast<size_t>(image.bytesPerLine()));
        cv::Mat out;
        // The swap of the first and third channel is the same in both directions, so this turns
        // Qt's RGB into BGR.
        cv::cvtColor(view, out, cv::COLOR_BGR2RGB);
        return out;
    }
    default:
        logD(kModule, "QImage2cvMat", __LINE__, "not handled format in QImage2cvMat\n");
        return {};
    }
}

// The LUT and the colour adjustment have an engine each, so the per-frame adjustment settings do
// not disturb the LUT kept loaded in the other.
struct PostProcessor::Engines {
    velmor::HdrConversionEngine hdr { "HdrConversionEngine" };
    velmor::ColorAdjustEngine lut { "color adjust" };
    velmor::ColorAdjustEngine adjust { "color adjust" };
    velmor::RawEngine display { "display" };
    velmor::RawEngine raw { "raw" };
    velmor::Texture overlay;
    LogoOverlay logo;
    velmor::ProjectionParams view;
};

PostProcessor::PostProcessor()
    : m_e(new Engines)
{
}

PostProcessor::~PostProcessor() = default;

bool PostProcessor::init()
{
    const auto displayProgram = velmor::glsl::displayGammaProgram();
    bool ok = m_e->hdr.initGeometry(false);
    // The call stands before `&& ok` so that it is made even after an earlier failure; the other
    // way round, the first failure would skip the remaining engines.
    ok = m_e->lut.initGeometry() && ok;
    ok = m_e->adjust.initGeometry() && ok;
    ok = m_e->display.initGeometry(false, displayProgram.vertex, displayProgram.fragment) && ok;
    ok = m_e->raw.initGeometry() && ok;
    ok = m_e->logo.init() && ok;
    if (!ok) {
        logE(kModule, __FUNCTION__, __LINE__, "post-processing engines could not be set up\n");
    }
    return ok;
}

void PostProcessor::setOutputView(const velmor::ProjectionParams& view)
{
    m_e->view = view;
}

const LogoOverlay& PostProcessor::logo() const
{
    return m_e->logo;
}

bool PostProcessor::prepareLut(const QString& path, float strength)
{
    const QFileInfo file(path);
    const QDateTime time = file.exists() ? file.lastModified() : QDateTime();
    const qint64 size = file.exists() ? file.size() : -1;
    // Also true for a LUT that failed to load: it is not tried again until its path, time or size
    // changes. The strength is not compared, since run passes it to each draw anyway.
    if (path == m_lutPath && time == m_lutTime && size == m_lutSize) {
        return m_lutOk;
    }
    m_lutPath = path;
    m_lutTime = time;
    m_lutSize = size;
    ++m_lutLoads;
    // The slot remembers its path: forget it so that a file changed under the same name is read again.
    m_e->lut.colorAdjust().setLUT("reset", velmor::ColorAdjust::LUT_TECH);
    m_lutOk = m_e->lut.updateColorLUT(path.toUtf8().toStdString(), velmor::ColorAdjust::LUT_TECH, strength);
    if (!m_lutOk) {
        logE(kModule, __FUNCTION__, __LINE__, "LUT %s could not be loaded: frames are drawn without it\n",
            path.toUtf8().constData());
    }
    return m_lutOk;
}

// False when a colour pass, the logo draw or the output copy failed; a dashboard that could not be
// drawn is only logged. `output` is drawn to in any case.
bool PostProcessor::run(RenderJob& job, velmor::RingFrameBuffer& ring, velmor::FrameBuffer& output, bool rawPreview)
{
    const RenderConfig& config = job.renderConfig;
    const SourceInfo& info = config.source_info;
    bool ok = true;
    auto pass = [&](const char* what, auto&& draw) {
        // The source is fetched before a target is asked for; keep this order. Both are fetched
        // anew for each pass, which is how a pass picks up the result of the one before it.
        velmor::Texture src = ring.getTexture(0);
        velmor::FrameBuffer dst = ring.getFrameBufferToRender(0);
        if (!draw(src, dst)) {
            logE(kModule, "postProcess", __LINE__, "%s pass failed\n", what);
            ok = false;
        }
    };
    const bool haveLut = config.use_lut && !config.cur_LUT.isEmpty();
    // prepareLut comes last in the condition, so the file is touched only when a LUT is wanted,
    // the source has a colour profile of 1 or more and the output does not keep log. Its result is
    // an input here, so the passes are chosen knowing whether the LUT loaded.
    ColorPasses passes = colorPassesFor(info.color_profile, config.output_color_space, config.use_lut,
        haveLut && info.color_profile >= 1 && config.output_color_space != kOutputKeepLog
            && prepareLut(config.cur_LUT, config.lut_strength));
    if (passes.logToHlg) {
        pass("log to HLG", [&](velmor::Texture s, velmor::FrameBuffer d) {
            return m_e->hdr.drawGeometry(s, d, velmor::HdrConversionEngine::HDR_CONVERSION_LOG_TO_HLG, 125.0f);
        });
    }
    if (passes.lut) {
        pass("LUT", [&](velmor::Texture s, velmor::FrameBuffer d) {
            return m_e->lut.drawGeometry(s, d, config.lut_strength, 1.0f);
        });
    }
    // A negative value means no pass at all. 1 converts HLG to SDR; other values from 0 up still
    // draw, with the conversion type NONE.
    if (passes.outputConversion >= 0) {
        const auto type = passes.outputConversion == 1 ? velmor::HdrConversionEngine::HDR_CONVERSION_HLG_TO_SDR
                                                        : velmor::HdrConversionEngine::HDR_CONVERSION_NONE;
        pass("output conversion",
            [&](velmor::Texture s, velmor::FrameBuffer d) { return m_e->hdr.drawGeometry(s, d, type, 125.0f); });
    }
    // Runs after the output conversion, so the engine needs the peak luminance that belongs to the
    // chosen passes; both updates must precede the draw.
    if (config.use_color_adjust) {
        m_e->adjust.updateMaxLuminance(passes.maxLuminance);
        m_e->adjust.updateColor(config.color_adjust_params);
        pass("colour adjustment",
            [&](velmor::Texture s, velmor::FrameBuffer d) { return m_e->adjust.drawGeometry(s, d, 1.0f, 1.0f); });
    }
    // Left out of exports even when `rawPreview` is set, so the preview's gamma does not end up in
    // the exported frames.
    if (rawPreview && job.jobType != RenderJob::JOB_EXPORT) {
        pass("display gamma", [&](velmor::Texture s, velmor::FrameBuffer d) {
            return m_e->display.drawGeometry(s, d, cv::Matx44f::eye(), false, -1, 1.0f, 1.0f);
        });
    }
    bool logoReady = false;
    if (!config.logo_path.empty()) {
        // Compared after setLogo so that the signal goes out once per read, not once per frame.
        const int loads = m_e->logo.loads();
        logoReady = m_e->logo.setLogo(config.logo_path);
        if (m_e->logo.loads() != loads) {
            // The logo list marks a logo that is not drawn, and the user is told.
            emit VeSignaler::instance()->sig_logoRead(QString::fromStdString(config.logo_path),
                int(m_e->logo.fault()), m_e->logo.claimedSize());
        }
    }
    if (logoReady) {
        // A copy, so this job's output size does not stick to the view kept by setOutputView.
        velmor::ProjectionParams view = m_e->view;
        view.dst_width = config.dst_width;
        view.dst_height = config.dst_height;
        // Drawn onto the current target instead of through `pass`, because the frame has to stay
        // beneath the blended logo.
        if (!m_e->logo.draw(ring.getCurFrameBuffer(0), view, config.logo_is_top, config.logo_rotation,
                config.logo_fov)) {
            ok = false;
        }
    }
    const auto& gps = config.gps_switch;
    GpsVisibility visibility;
    visibility.enabled = gps.is_enable;
    visibility.anyTrackless = gps.logoIcon.enable || gps.date.enable || gps.timer.enable;
    visibility.anyCell = visibility.anyTrackless || gps.speedometer.enable || gps.compass.enable
        || gps.gpsRoute.enable || gps.latAndLon.enable || gps.distance.enable || gps.elevation.enable
        || gps.slope.enable;
    // The track is the GPS dashboards' business: their painter decides what a missing one shows.
    if (gpsDashboardVisible(visibility, false)
        && gpsDashboardPainted(config.isEquiMode(), job.jobType, job.screenshotPath)) {
        QImage image(config.dst_width, config.dst_height, QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels; clearing them keeps everything the painter
        // leaves alone see-through.
        image.fill(Qt::transparent);
        // Frame 90 at 30 fps is second 3; an unknown rate of 0 gives second 0 instead of a
        // division by zero.
        const double seconds = info.timestamp_fps > 0.0 ? job.cur_idx / info.timestamp_fps : 0.0;
        // `image` is read on the next line, so only what is painted before the emit returns
        // reaches the frame.
        emit VeSignaler::instance()->sig_paintGpsImage(image, config, seconds);
        // Shares the memory of `image`, which therefore has to live until the upload below is
        // done.
        const cv::Mat overlay = qImageToCvMat(image);
        m_e->overlay.release();
        if (!overlay.empty() && m_e->overlay.initFromMat(overlay)) {
            if (!m_e->raw.drawGeometry(m_e->overlay, ring.getCurFrameBuffer(0))) {
                logE(kModule, "postProcess", __LINE__, "GPS dashboard draw failed\n");
            }
        }
    }
    // The ring's current texture holds the last pass with the overlays on top, so this copy has to
    // come last.
    if (!m_e->raw.drawGeometry(ring.getTexture(0), output)) {
        logE(kModule, "postProcess", __LINE__, "output copy failed\n");
        ok = false;
    }
    return ok;
}
