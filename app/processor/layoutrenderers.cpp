/*
 * Draws one frame of a job with the GL engine that fits its source layout. render picks the
 * layout; the drawing path brings its engine's geometry up to date, fills the shared
 * FrameParameters where the layout uses them, and draws the lens textures into the output.
 * FrameParameters outlives the frame, so a value that is not reset carries over into the next one.
 * Engines are made at first use on the render thread. Stabilisers are looked up in the store
 * through the worker's gate, so a worker left behind gets none.
 */
#include "app/processor/layoutrenderers.h"

#include <QOpenGLContext>

#include "app/processor/lensstabilisation.h"
#include "app/processor/renderworker.h"
#include "app/processor/stereomask.h"
#include "app/processor/stitchparameters.h"
#include "app/processor/stitchupdates.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/renderjob.h"
#include "base/callgate.h"
#include "base/velog.h"
#include "ve_cv_core/imu_filter_stereo/rectify_handle.h"
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/single360equiengine.h"
#include "ve_cv_core/opengl/singlefisheyewarper.h"
#include "ve_cv_core/opengl/stereofisheyewarper.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/studiozelkoeditengine.h"
#include "ve_cv_core/opengl/warperengine.h"
#include "ve_cv_core/opengl/zelkostabilizeengine.h"

#include "ve_cv_core/orvane/camera_processor.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/stitch_mesh.h"
#include <algorithm>
#include <cmath>

namespace {
const char* const kModule = "RenderWorker";

// Backward-mesh columns of the stitched frame.
constexpr int kStitchMeshColumns = 480;
constexpr int kWarperColumns = 480;
constexpr int kStereoGrid = 1025;
constexpr int kSingleGrid = 960;
// Grid step in pixels of the stereo-model warp maps.
constexpr int kMapStep = 32;
} // namespace

// The renderers' GL engines; made and released on the render thread.
struct LayoutRenderers::Engines {
    // Constructing these objects does not make their geometry; each drawing path does that when it
    // first needs it, and keeps the result for later frames.
    velmor::Stitch360BackwardMeshEngine stitch { "Stitch360BackwardMesh" };
    velmor::RawEngine plain { "raw" };
    velmor::SingleFisheyeWarper single { "SingleFisheyeWarper" };
    velmor::StereoFisheyeWarper stereo { "StereoFisheyeWarper" };
    velmor::WarperEngine warper { "WarperEngine" };
    velmor::ZELKOStabilizeEngine zelkoWarp { "ZELKOStabilizeEngine" };
    velmor::Single360EquiEngine lensAlone { "Single360EquiEngine" };
    bool lensAloneReady = false;
    velmor::StudioZELKOEditEngine zelkoEdit { "StudioZELKOEditEngine" };
    // These flags belong to engines whose geometry does not depend on the output size. A failed
    // attempt leaves the flag false, so the next frame that needs the engine tries again.
    bool plainReady = false;
    bool editReady = false;
    // Output size each engine's geometry was made for (0: not made).
    int stitchWidth = 0, stitchHeight = 0;
    int singleWidth = 0, singleHeight = 0;
    int stereoWidth = 0, stereoHeight = 0;
    int warperWidth = 0, warperHeight = 0;
    // The overlap-slice projection and its size.
    velmor::StitchSliceObservation slice;
    // The stereo mask: zero colour, the darkening as alpha (made at first use).
    velmor::Texture stereoMask;
    bool stereoMaskTried = false;
};

// The worker may be null: the stabilisers then get an empty gate, and frames are drawn without
// target tracking, the worker's lens colours or a reported output view.
LayoutRenderers::LayoutRenderers(RenderWorker* worker)
    : m_frame(new FrameParameters)
    , m_stabilisers(new LensStabilisers(worker ? worker->storeGate() : std::shared_ptr<CallGate>()))
    , m_updates(new StitchUpdates(worker))
    , m_worker(worker)
{
    // What the frames write into the store or report through it passes the
    // worker's gate: a worker left behind writes nothing.
    if (worker) {
        m_frame->storeGate = worker->storeGate();
    }
}

LayoutRenderers::~LayoutRenderers()
{
    // release() gives up ownership without destroying anything, so the engines' memory is not
    // reclaimed on this path. Destroying them would touch GL objects without a current context.
    if (m_engines && QOpenGLContext::currentContext() == nullptr) {
        // Their GL objects belong to the render context, which is not current here.
        logW(kModule, "~LayoutRenderers", __LINE__, "engines left to their context\n");
        (void)m_engines.release();
    }
}

std::shared_ptr<LayoutRenderers> LayoutRenderers::install(RenderWorker& worker)
{
    auto renderers = std::make_shared<LayoutRenderers>(&worker);
    // The callback holds a shared pointer, so the renderers live at least as long as the worker
    // keeps it, even if the caller drops the returned one.
    worker.setLayoutRenderer([renderers](RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out) {
        return renderers->render(job, lenses, out);
    });
    return renderers;
}

FrameParameters& LayoutRenderers::frameParameters()
{
    return *m_frame;
}

LayoutRenderers::Layout LayoutRenderers::layoutOf(const RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    // Tested before everything else: an already stitched source is one equirectangular picture,
    // whatever its lens count or rig says.
    if (info.metadata && info.metadata->stitched) {
        return Layout::FromEqui;
    }
    if (info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        return Layout::StereoModel;
    }
    // The rig read from the media's metadata wins; the source's own rig is used only when the
    // metadata has none.
    const velmor::opencv::Rig& rig = info.metadata && info.metadata->hasRig ? info.metadata->rig : info.rig;
    if (info.isVR180Media()) {
        // Without two cameras in the rig there is nothing to warp the pair with, and the first
        // lens image is copied as it is.
        return rig.cams.size() >= 2 ? Layout::Stereo : Layout::Plain;
    }
    if (info.isSingleMedia()) {
        return rig.cams.empty() ? Layout::Plain : Layout::Single;
    }
    return info.lens_count == 2 && rig.cams.size() >= 2 ? Layout::Stitch : Layout::Plain;
}

bool LayoutRenderers::isDualFisheye(const RenderJob& job)
{
    return layoutOf(job) == Layout::Stitch;
}

LayoutRenderers::Engines& LayoutRenderers::engines()
{
    if (!m_engines) {
        m_engines.reset(new Engines);
        m_engines->slice = velmor::prepareStitch360_Equi(1066, 400, 20);
        // The drawing paths all call engines() before anything else, so the projector is in place
        // before a frame's parameters are prepared.
        m_frame->equiProjector = m_engines->slice.projector;
    }
    return *m_engines;
}

namespace {

// Makes an engine's geometry for the job's output size when that size changed.
template <typename Make> bool geometryFor(const RenderJob& job, int& width, int& height, const char* engine, Make make)
{
    const RenderConfig& config = job.renderConfig;
    if (config.dst_width == width && config.dst_height == height) {
        return true;
    }
    // The stored size is cleared before the attempt. If a change from 1920x960 to another size
    // fails, going back to 1920x960 makes the geometry again instead of reusing what the failed
    // attempt left behind.
    width = height = 0;
    if (config.dst_width <= 0 || config.dst_height <= 0 || !make(config.dst_width, config.dst_height)) {
        logE(kModule, "geometryFor", __LINE__, "%s geometry for %dx%d could not be made\n", engine, config.dst_width,
            config.dst_height);
        return false;
    }
    width = config.dst_width;
    height = config.dst_height;
    return true;
}

} // namespace

bool LayoutRenderers::drawPlain(velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    Engines& e = engines();
    if (!e.plainReady) {
        e.plainReady = e.plain.initGeometry();
        if (!e.plainReady) {
            logE(kModule, __FUNCTION__, __LINE__, "copy engine could not be made\n");
            return false;
        }
    }
    // Only the first lens image is shown; a second one is ignored in this layout.
    return e.plain.drawGeometry(lenses.getTexture(0), out);
}

bool LayoutRenderers::applyStereoMask(velmor::FrameBuffer& out, bool wholeMask)
{
    Engines& e = engines();
    if (!e.stereoMaskTried) {
        // Set before the attempt, so a mask that cannot be made costs one try and one log line,
        // not one for each frame.
        e.stereoMaskTried = true;
        const cv::Mat overlay = loadStereoMaskOverlay();
        if (overlay.empty() || !e.stereoMask.initFromMat(overlay)) {
            // Drops whatever a failed upload left, so the validity test below sees no mask and
            // later frames go out without the darkening.
            e.stereoMask.release();
            logE(kModule, __FUNCTION__, __LINE__, "stereo mask could not be made\n");
        }
    }
    if (!e.stereoMask.isValid()) {
        return false;
    }
    if (!e.plainReady) {
        e.plainReady = e.plain.initGeometry();
        if (!e.plainReady) {
            logE(kModule, __FUNCTION__, __LINE__, "copy engine could not be made\n");
            return false;
        }
    }
    // The overlay holds one half for each eye. An output with a single eye samples the left half,
    // x from 0 to 0.5 over the full height; otherwise the mask would be squeezed to show both
    // halves.
    const cv::Matx44f matrix
        = wholeMask ? cv::Matx44f::eye() : velmor::getTextureMatrixFromRect(0.f, 0.f, 0.5f, 1.f);
    if (!e.plain.drawGeometry(e.stereoMask, out, matrix)) {
        logE(kModule, __FUNCTION__, __LINE__, "stereo mask could not be drawn\n");
        return false;
    }
    return true;
}

bool LayoutRenderers::render(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    bool drawn = false;
    if (m_worker) {
        // The tracking run's state picks the view source of the frame.
        m_frame->trackingState = m_worker->trackingState();
        // Read once at the start, so the whole frame works with one answer even if the worker's
        // state changes meanwhile.
        m_biasEstimating = m_worker->isBiasEstimating();
    }
    switch (layoutOf(job)) {
    case Layout::Stitch:
        drawn = renderStitch(job, lenses, out);
        break;
    case Layout::Single:
        drawn = renderSingle(job, lenses, out);
        break;
    case Layout::Stereo:
        drawn = renderStereo(job, lenses, out);
        break;
    case Layout::FromEqui:
        drawn = renderFromEqui(job, lenses, out);
        break;
    case Layout::StereoModel:
        drawn = renderZELKO(job, lenses, out);
        break;
    case Layout::Plain:
        drawn = drawPlain(lenses, out);
        break;
    }
    // Waits until the GPU has carried out the commands issued so far, so the output picture is
    // complete before the steps below and the caller go on.
    glFinish();
    if (m_worker && drawn) {
        // The logo and the reported view angles follow the frame's view.
        m_worker->setOutputView(m_frame->stitchParams.output, m_frame->viewRotation);
    }
    // The paths that use stitchParams fill it while drawing, so it can be kept as the previous
    // frame's only now. This happens after a failed draw as well.
    m_frame->lastStitchParams = m_frame->stitchParams;
    m_updates->finishJob(job);
    return drawn;
}

void LayoutRenderers::refreshLensFields(RenderJob& job)
{
    SourceInfo& source = job.renderConfig.source_info;
    if (source.metadata) {
        // Without metadata nothing is refreshed and camera_info keeps its values. The paths that
        // call this do so before prepareStitchParameters, so the job handed to that step already
        // reflects the current lens cover mode.
        const velmor::opencv::Rig rig = source.metadata->hasRig ? source.metadata->rig : source.rig;
        velmor::updateCameraFov(source.camera_info, rig, int(source.metadata->type), job.renderConfig.lens_cover_mode);
    }
}

std::vector<velmor::LensColor> LayoutRenderers::lensColors() const
{
    return m_worker ? m_worker->lensColors() : std::vector<velmor::LensColor>();
}

bool LayoutRenderers::renderStitch(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    Engines& e = engines();
    if (!geometryFor(job, e.stitchWidth, e.stitchHeight, "stitch",
            [&](int w, int h) { return e.stitch.initGeometry(w, h, kStitchMeshColumns, 0); })) {
        return false;
    }
    FrameParameters& f = *m_frame;
    // The steps build on one another: the rotation and rolling shutter first, then the lens
    // fields, the stitch parameters, the colour and flow sampled with those parameters, and at
    // last completeParams and the draw. Moving the sampling up would make it use the previous
    // frame's parameters.
    f.rsValid = prepareRollingShutterAndRotation(f, job);
    refreshLensFields(job);
    prepareStitchParameters(f, job, lensColors());
    // The colour match and the seam flow, from the overlap slices.
    if (!m_biasEstimating) {
        // Skipped while bias estimation runs; completeParams below is still called, but this frame
        // adds no new colour match or flow.
        const std::array<cv::Mat, 2> slices = m_updates->sampleOverlap(job, lenses, f.stitchParams, e.slice);
        m_updates->calcColor(job, slices[0], slices[1]);
        m_updates->calcFlow(job, lenses, f.stitchParams, e.slice, false);
        if (f.stitchParams.use_dynamic_stitch_twice) {
            // The second pass comes after the first and differs only in its last argument.
            m_updates->calcFlow(job, lenses, f.stitchParams, e.slice, true);
        }
    }
    m_updates->completeParams(job, f.stitchParams, DataManager::instance()->getProgramConfig().colorFetch);
    if (m_worker) {
        m_worker->runTargetTracking(job, lenses, f, false, false);
        // The callback lets the estimation stitch the same two lens images into a target and with
        // parameters of its own choice. It captures locals by reference, so it may only be called
        // while this function runs.
        m_worker->runVisualBiasEstimation(job, f, [&](velmor::FrameBuffer& target, const velmor::StitchParams& params) {
            return e.stitch.drawGeometry(lenses.getTexture(0), lenses.getTexture(1), target, params);
        });
    }
    if (job.outputInfo.unstitchedPano) {
        if (m_worker) {
            // render reports the output view only after this function returns, too late for the
            // lens images that are post-processed in the next call.
            m_worker->setOutputView(f.stitchParams.output, f.viewRotation);
        }
        // Uses the output as its canvas, so it has to run before the stitch, which then draws the
        // frame that is really wanted there.
        renderLensesAlone(job, lenses, out);
    }
    const bool drawn = e.stitch.drawGeometry(lenses.getTexture(0), lenses.getTexture(1), out, f.stitchParams);
    if (!drawn) {
        logE(kModule, __FUNCTION__, __LINE__, "stitch of frame %d failed\n", job.cur_idx);
    }
    return drawn;
}

cv::Matx33d LayoutRenderers::offlineStabilisation(RenderJob& job, bool stereo)
{
    const RenderConfig& config = job.renderConfig;
    // The store's stabilisers are found by the item's index: a worker left
    // behind takes none (the index may be another item's by now), and its
    // frame is not stabilised.
    QSharedPointer<velmor::ImuStabGaussian> stabiliser;
    // The lambda fills a local that the next statement reads, so this relies on the gate running
    // it before passOrRun returns. When it is not run, the pointer stays null.
    CallGate::passOrRun(m_frame->storeGate,
        [&] { stabiliser = DataManager::instance()->getFisheyeStabilizer(config.source_info.source_index, config); });
    return m_stabilisers->frameRotation(stabiliser, job, stereo, m_frame->rsRows);
}

bool LayoutRenderers::renderSingle(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    Engines& e = engines();
    if (!geometryFor(job, e.singleWidth, e.singleHeight, "single-lens warper",
            [&](int w, int h) { return e.single.initGeometry(w, h, kSingleGrid, 0); })) {
        return false;
    }
    FrameParameters& f = *m_frame;
    const RenderConfig& config = job.renderConfig;
    refreshLensFields(job);
    // The parameters outlive the frame: without this reset a video with stabilisation switched off
    // would keep the rotation of an earlier frame.
    f.frameRotation = cv::Matx33d::eye();
    if (config.source_info.media_type == SourceInfo::MEDIA_TYPE_VIDEO) {
        if (config.stab_mode != RenderConfig::STAB_OFF) {
            // Video takes its rotation from the item's offline stabiliser; other media go through
            // the step the stitch path uses too.
            f.frameRotation = offlineStabilisation(job, false);
        }
    } else {
        f.rsValid = prepareRollingShutterAndRotation(f, job);
    }
    prepareStitchParameters(f, job, lensColors());
    if (m_worker) {
        // The two flags say single-lens and not already stitched; renderFromEqui fills the same
        // places with isSingleMedia() and true.
        m_worker->runTargetTracking(job, lenses, f, true, false);
    }
    const bool drawn = e.single.drawGeometry(lenses.getTexture(0), out, f.stitchParams, 0);
    if (!drawn) {
        logE(kModule, __FUNCTION__, __LINE__, "single-lens frame %d failed\n", job.cur_idx);
    } else if (config.use_mask) {
        // The result is dropped on purpose of the flow here: a frame that was drawn counts as
        // drawn even when the mask is missing.
        applyStereoMask(out, false);
    }
    return drawn;
}

bool LayoutRenderers::renderStereo(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    Engines& e = engines();
    if (!geometryFor(job, e.stereoWidth, e.stereoHeight, "stereo warper",
            [&](int w, int h) { return e.stereo.initGeometry(w, h, kStereoGrid); })) {
        return false;
    }
    FrameParameters& f = *m_frame;
    const RenderConfig& config = job.renderConfig;
    f.frameRotation = cv::Matx33d::eye();
    refreshLensFields(job);
    if (config.source_info.media_type == SourceInfo::MEDIA_TYPE_VIDEO) {
        if (config.stab_mode != RenderConfig::STAB_OFF) {
            f.frameRotation = offlineStabilisation(job, true);
        }
    } else if (config.stereo_mode != RenderConfig::STEREO_MODE_SIDE_BY_SIDE) {
        // Side-by-side stills skip this step and keep the identity rotation set above; the other
        // stereo modes take it.
        f.rsValid = prepareRollingShutterAndRotation(f, job);
    }
    // The colour match can come before the stitch parameters here because it samples whole lens
    // copies. In the stitch path it needs the parameters to find the overlap.
    const std::array<cv::Mat, 2> copies = m_updates->wholeLensCopies(job, lenses);
    m_updates->calcColor(job, copies[0], copies[1]);
    prepareStitchParameters(f, job, lensColors());
    for (size_t i = 0; i < 2 && i < f.stitchParams.rig.cams.size(); ++i) {
        // Written after prepareStitchParameters, so it replaces the field of view that came with
        // the rig, and only in the frame's copy. The second loop condition covers a rig with fewer
        // than two cameras.
        f.stitchParams.rig.cams[i].fov = 200;
    }
    const bool drawn = e.stereo.drawGeometry(lenses.getTexture(0), lenses.getTexture(1), out, f.stitchParams);
    if (!drawn) {
        logE(kModule, __FUNCTION__, __LINE__, "stereo frame %d failed\n", job.cur_idx);
    } else if (config.use_mask) {
        // A side-by-side output holds both eyes: the whole mask, one eye's half each.
        applyStereoMask(out, config.stereo_mode == RenderConfig::STEREO_MODE_SIDE_BY_SIDE);
    }
    return drawn;
}

bool LayoutRenderers::renderFromEqui(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    Engines& e = engines();
    // The warper takes only the aspect ratio, yet its geometry is remade whenever width or height
    // changes, because geometryFor compares both.
    if (!geometryFor(job, e.warperWidth, e.warperHeight, "warper",
            [&](int w, int h) { return e.warper.initGeometry(true, float(w) / float(h), kWarperColumns); })) {
        return false;
    }
    FrameParameters& f = *m_frame;
    const SourceInfo& source = job.renderConfig.source_info;
    // No stabilisation or rolling shutter step runs for an already stitched source, so the frame's
    // own rotation is the identity.
    f.frameRotation = cv::Matx33d::eye();
    prepareStitchParameters(f, job, lensColors());
    if (m_worker) {
        m_worker->runTargetTracking(job, lenses, f, source.isSingleMedia(), true);
    }
    velmor::ProjectionParams src;
    src.projection = 2;
    src.projection_2 = 0;
    src.projection_weight = 0.f;
    // A single-lens source fills half the circle, 180 degrees across; a full one covers 360. The
    // vertical range is the same for both.
    src.equi_h_fov = source.isSingleMedia() ? cv::Vec2f(-90.f, 90.f) : cv::Vec2f(-180.f, 180.f);
    src.equi_v_fov = cv::Vec2f(0.f, 180.f);
    src.src_width = source.lens_width;
    src.src_height = source.lens_height;
    src.dst_width = 0;
    src.dst_height = 0;
    src.pos_offset = 0.f;
    velmor::ProjectionParams dst = f.stitchParams.output;
    // The warper takes the rotation in the opposite direction to the stitch engines, so it is
    // transposed back. This is done on a copy, because render still reports and keeps the original
    // output parameters afterwards.
    dst.rotation = dst.rotation.t();
    const bool drawn = e.warper.drawGeometry(lenses.getTexture(0), out, src, dst, 0, 100.f, true, false, false);
    if (!drawn) {
        logE(kModule, __FUNCTION__, __LINE__, "equirectangular frame %d failed\n", job.cur_idx);
    }
    return drawn;
}

int LayoutRenderers::editViewMode(int stereoMode, bool preview3D)
{
    // As 0 or 1, p picks between two modes: the side-by-side cases give 0 or 4, top and bottom 1
    // or 4, parallel view 3 or 5. Mono gives 2 either way, and an unknown stereo mode gives -1,
    // which renderZELKO refuses.
    const int p = preview3D ? 1 : 0;
    switch (stereoMode) {
    case RenderConfig::STEREO_MODE_MONO:
        return 2;
    case RenderConfig::STEREO_MODE_SIDE_BY_SIDE:
    case RenderConfig::STEREO_MODE_HALF_SIDE_BY_SIDE:
        return 4 * p;
    case RenderConfig::STEREO_MODE_TOP_BOTTOM:
        return 3 * p + 1;
    case RenderConfig::STEREO_MODE_PARALLEL_VIEW:
        return 2 * p + 3;
    default:
        return -1;
    }
}

bool LayoutRenderers::renderZELKO(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    Engines& e = engines();
    if (!e.editReady) {
        e.editReady = e.zelkoEdit.initGeometry();
        if (!e.editReady) {
            logE(kModule, __FUNCTION__, __LINE__, "stereo-model edit view could not be made\n");
            return false;
        }
    }
    RenderConfig& config = job.renderConfig;
    const SourceInfo& source = config.source_info;
    const bool video = source.media_type == SourceInfo::MEDIA_TYPE_VIDEO;
    const bool stabilised = config.stab_mode != RenderConfig::STAB_OFF;

    const std::array<cv::Mat, 2> copies = m_updates->wholeLensCopies(job, lenses);
    m_updates->calcColor(job, copies[0], copies[1]);

    QSharedPointer<velmor::StabilizeHandle> handle;
    if (video && stabilised) {
        // Found by the item's index: none for a worker left behind.
        CallGate::passOrRun(
            m_frame->storeGate, [&] { handle = DataManager::instance()->getZELKOStabilizer(source.source_index); });
    }
    const bool failedBefore
        = handle && std::find(m_failedHandles.begin(), m_failedHandles.end(), handle.data()) != m_failedHandles.end();
    // The processing runs inside the frame that first needs it, so that frame waits for it; later
    // frames find the handle processed and go straight to the maps.
    if (handle && !failedBefore && !handle->isImuProcessed() && source.metadata && source.metadata->hasImu) {
        const bool interactive = job.jobType != RenderJob::JOB_EXPORT;
        if (interactive) {
            CallGate::passOrRun(m_frame->storeGate, [] { emit DataManager::instance()->ZELKOImuProcessStarted(); });
        }
        // processImu runs only when opening succeeded; a failure of either counts as one failure
        // of the handle.
        const bool ok = handle->openWithMetadata(*source.metadata, kMapStep, false, true, -1, -1, 20, false)
            && handle->processImu(0.05f);
        // Sent after a failure too, so that a listener told of the start also hears of the end.
        // Export sends neither signal.
        if (interactive) {
            CallGate::passOrRun(m_frame->storeGate, [] { emit DataManager::instance()->ZELKOImuProcessFinished(); });
        }
        if (!ok) {
            // Not processed again on later frames; they are shown unwarped.
            logE(
                kModule, __FUNCTION__, __LINE__, "stereo-model stabilisation of item %d failed\n", source.source_index);
            m_failedHandles.push_back(handle.data());
        }
    }

    // Empty maps mean no warp. They stay empty for stabilised video without a processed handle, or
    // when the frame index lies outside the list of timestamps.
    velmor::StereoMaps maps;
    const velmor::opencv::Rig rig = source.metadata && source.metadata->hasRig ? source.metadata->rig : source.rig;
    if (video && stabilised) {
        std::vector<long long> pts;
        if (handle && handle->isImuProcessed() && handle->getFramePts(pts) && job.cur_idx >= 0
            && size_t(job.cur_idx) < pts.size()) {
            // A nonzero result is a failure. The maps are then replaced by empty ones, so partly
            // filled ones are not used.
            if (handle->getMap(maps, velmor::AntiShakeAntiRs, job.cur_idx, pts[size_t(job.cur_idx)]) != 0) {
                maps = velmor::StereoMaps();
            }
        }
    } else {
        // Stills and unstabilised video are rectified from the rig alone, without a handle or
        // motion data.
        velmor::RectifyHandle::doRectify(maps, rig, kMapStep, video, true);
    }

    if (!maps[0].empty()) {
        // One grid point for each step plus the closing one, rounded up so the grid reaches the
        // edge: a width of 3840 gives 120 + 1 = 121 columns, 3850 gives 121 + 1 = 122.
        const int cols = int(std::ceil(double(source.lens_width) / kMapStep)) + 1;
        const int rows = int(std::ceil(double(source.lens_height) / kMapStep)) + 1;
        for (int i = 0; i < 2; ++i) {
            // Fetched in a statement of its own, because function arguments may be evaluated in
            // any order and the source has to be picked before a buffer to draw into is requested.
            const velmor::Texture lens = lenses.getTexture(i);
            // The maps come in pairs: lens 0 uses entries 0 and 1, lens 1 entries 2 and 3. A
            // failed warp is logged, and the frame is still drawn.
            if (!e.zelkoWarp.initGeometry(maps[size_t(2 * i)], maps[size_t(2 * i + 1)], cols, rows, kMapStep)
                || !e.zelkoWarp.drawGeometry(lens, lenses.getFrameBufferToRender(i))) {
                logE(kModule, __FUNCTION__, __LINE__, "warp of lens %d failed\n", i);
            }
        }
    }

    if (job.jobType == RenderJob::JOB_EXPORT) {
        // This changes the job's own configuration, not a copy, so later steps of the export see
        // the preview switched off as well.
        config.show_3Dpreview = false;
    }
    const int mode = editViewMode(config.stereo_mode, config.show_3Dpreview);
    if (mode < 0) {
        logD(kModule, __FUNCTION__, __LINE__, "Invalid stereo mode\n");
        return false;
    }
    // The lower bound of 1 avoids a division by zero when the lens width is not set. With an
    // adjustment of 10 and a width of 3840 the shift is 60 / 3840 = 0.015625 for video and twice
    // that for stills.
    const float lensWidth = float(std::max(1, source.lens_width));
    const float parallax = (video ? 6.f : 12.f) * float(config.parallax_adjust) / lensWidth;
    const float locating = float(config.parallel_eye_translation) / 50.f;
    const float eyeRatio = video ? 0.5f : 2.f / 3.f;
    return e.zelkoEdit.drawGeometry(lenses.getTexture(0), lenses.getTexture(1), out, mode, parallax, locating, eyeRatio,
        config.color_correction_on, lensColors());
}

void LayoutRenderers::renderLensesAlone(RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out)
{
    Engines& e = engines();
    if (!e.lensAloneReady) {
        e.lensAloneReady = e.lensAlone.initGeometry();
    }
    const SourceInfo& source = job.renderConfig.source_info;
    const velmor::opencv::Rig rig = source.metadata && source.metadata->hasRig ? source.metadata->rig : source.rig;
    // On this path the job's lens images stay as they were, and renderStitch goes on to draw the
    // stitched frame.
    if (!e.lensAloneReady || !m_worker || rig.cams.size() < 2) {
        logE(kModule, __FUNCTION__, __LINE__, "unstitched lens images of frame %d cannot be made\n", job.cur_idx);
        return;
    }
    const std::vector<velmor::LensColor> colors = lensColors();
    for (int i = 0; i < 2; ++i) {
        // A copy, so the field of view set next does not reach the rig. The engine is shared by
        // both lenses and therefore prepared again for each.
        velmor::opencv::Camera camera = rig.cams[size_t(i)];
        camera.fov = 200;
        // A lens the worker has no colour for is drawn with a default one.
        const velmor::LensColor color = size_t(i) < colors.size() ? colors[size_t(i)] : velmor::LensColor();
        if (!e.lensAlone.prepareParameters(camera)
            || !e.lensAlone.drawGeometry(lenses.getTexture(i), out, {}, m_frame->viewRotation.t(), color,
                job.renderConfig.color_correction_on ? 1 : 0, 0)) {
            logE(kModule, __FUNCTION__, __LINE__, "lens %d of frame %d could not be drawn alone\n", i, job.cur_idx);
            // The other lens is still tried; this one's image in the job keeps its earlier
            // content.
            continue;
        }
        (i == 0 ? job.lensImage0 : job.lensImage1) = m_worker->postProcessedFrame(job);
    }
}
