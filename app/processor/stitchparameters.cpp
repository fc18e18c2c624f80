/*
 * Fills the StitchParams of one frame from the job's configuration, the item's camera data, the
 * program settings and the rotations already solved for that frame. prepareStitchParameters sets
 * the rig, seam, colour and size fields first, then hands over to the equirectangular or the
 * reframe branch, which derives the view and its rotation. Preview and playback derive from a copy
 * of the stored configuration and write the view back through storeView. Other job types mostly
 * work on the job's own configuration. prepareRollingShutterAndRotation has to run first, since
 * the frame rotation and the row table are read here.
 */
#include "app/processor/stitchparameters.h"

#include "app/processor/framestabilisation.h"
#include "app/processor/keyframeview.h"
#include "app/processor/stitchsettings.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/renderjob.h"
#include "base/callgate.h"
#include "base/velog.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

namespace {

const char* const kModule = "RenderWorker";

// Per lens, the valid half fields of view the stitch reads: the tables the
// lens-cover refresh made, else the nominal ones.
std::vector<std::vector<float>> lensFieldTables(const velmor::CameraInfo& info)
{
    // The refreshed tables are taken as a whole or not at all: one entry of 0 or 181 among all the
    // lenses sends every lens back to the nominal tables. The negated comparison also rejects NaN.
    // Fewer than two tables count as unusable, so an item with one refreshed table gets the
    // nominal ones.
    auto usable = [](const std::vector<std::array<float, 360>>& tables) {
        if (tables.size() < 2) {
            return false;
        }
        for (const auto& table : tables) {
            for (float v : table) {
                if (!(v > 0.f && v <= 180.f)) {
                    return false;
                }
            }
        }
        return true;
    };
    const auto& tables = usable(info.validFovAngles) ? info.validFovAngles : info.fovAngles;
    std::vector<std::vector<float>> out;
    for (const auto& table : tables) {
        out.emplace_back(table.begin(), table.end());
    }
    return out;
}

// The rig under the lens-cover mode: focal lengths scaled, and each lens's
// distortion replaced where the mode has a replacement for that calibration.
// (The lens-cover refresh keeps lens 0's result only; applying it to every
// lens would give a lens of another calibration the wrong distortion.)
velmor::opencv::Rig lensCoverRig(const velmor::opencv::Rig& rig, float focalScale, int cameraType, int mode)
{
    velmor::opencv::Rig out = adjustedRig(rig, focalScale, cv::Matx<double, 1, 4>::zeros());
    for (velmor::opencv::Camera& cam : out.cams) {
        // Each lens asks with its own four coefficients, so two lenses of different calibration
        // can get different answers under the same mode.
        const cv::Matx<double, 1, 4> d
            = velmor::queryDistortion(cv::Matx<double, 1, 4>(cam.D[0], cam.D[1], cam.D[2], cam.D[3]), cameraType, mode);
        cam.D = cv::Vec4d(d(0, 0), d(0, 1), d(0, 2), d(0, 3));
    }
    return out;
}

// The view fields a frame derives its view from and writes back.
struct ViewFields {
    RenderConfig::MainViewParams equi;
    RenderConfig::MainViewParams reframe;
};

ViewFields viewsOf(const RenderConfig& config)
{
    return { config.mainview_params_equi, config.mainview_params_reframe };
}

bool sameView(const RenderConfig::MainViewParams& a, const RenderConfig::MainViewParams& b)
{
    // Exact float comparison is intended: an untouched view is a plain copy and compares equal,
    // and a tolerance would let a very small user edit be overwritten.
    return a.roll == b.roll && a.pitch == b.pitch && a.yaw == b.yaw && a.fov == b.fov && a.center_pos == b.center_pos
        && a.projection_weight == b.projection_weight && a.smooth_param == b.smooth_param;
}

// Writes the view the frame derived into the frame's own item (by its uuid,
// in place under the store lock) and nothing else of it, so a click that
// made another item current, or an edit of any other setting, is never
// overwritten. A view the user changed since the frame read it (`before`)
// stays too: the next frame derives from it.
void storeView(const FrameParameters& f, const ViewFields& before, const RenderConfig& derived)
{
    CallGate::passOrRun(f.storeGate, [&] {
        DataManager::instance()->editRenderConfigByUuid(
            derived.source_info.uuid,
            [&](RenderConfig& stored) {
                // For example, a frame reads yaw 10 and derives 12 while the user drags to 30: the
                // stored 30 differs from `before`, so the 12 is dropped. Both views must be
                // unchanged, so an edit of the reframe view also blocks the write of an
                // equirectangular one.
                if (sameView(stored.mainview_params_equi, before.equi)
                    && sameView(stored.mainview_params_reframe, before.reframe)) {
                    storeDerivedView(derived, stored);
                }
            },
            false, false);
    });
}

void reportSingleMediaAdjustment(const FrameParameters& f)
{
    CallGate::passOrRun(f.storeGate, [] { emit DataManager::instance()->singleMediaAdjustmentChanged(); });
}

void setMainView(velmor::StitchParams& params, const RenderConfig::MainViewParams& view)
{
    params.output.fov = view.fov;
    params.output.pos_offset = view.center_pos;
    params.output.projection_weight = view.projection_weight;
}

void equirectangularBranch(FrameParameters& f, RenderJob& job, const ProgramConfig& program)
{
    velmor::StitchParams& p = f.stitchParams;
    RenderConfig& config = job.renderConfig;
    const SourceInfo& source = config.source_info;
    const bool halfSphere = source.isSingleMedia() || source.isVR180Media();
    equiVisibleRange(halfSphere, program.vrDisplay, job.jobType, config.normaldisplay_params, p.output.equi_h_fov,
        p.output.equi_v_fov);
    const RenderConfig::MainViewParams& main = config.mainview_params_equi;
    f.mainViewRotation = rotationFromAngles(true, main.roll, main.pitch, main.yaw);
    // Exports and screenshots are drawn without the headset's turn, so their view rotation does
    // not depend on where the VR display happens to look.
    const bool vrShown = program.vrDisplay && job.jobType != RenderJob::JOB_EXPORT && job.screenshotPath.isEmpty();
    f.vrRotation = vrShown ? vrDisplayRotation(config.vrdisplay_params) : cv::Matx33d::eye();

    switch (job.jobType) {
    case RenderJob::JOB_PREVIEW:
    case RenderJob::JOB_PLAY: {
        // The copy takes the interpolated view, and the job's configuration keeps the values it
        // was queued with.
        RenderConfig copy = storedConfigOr(config);
        const ViewFields before = viewsOf(copy);
        interpolateKeyFrameView(p, job.cur_idx, copy, f.frameRotation, f.sourceRotation, f.vrRotation);
        // The interpolation leaves the output rotation in `p`. For a rotation the transpose is the
        // inverse, so this recovers the view rotation, and the refresh case below goes the
        // opposite way.
        f.viewRotation = p.output.rotation.t();
        storeView(f, before, copy);
        break;
    }
    case RenderJob::JOB_REFRESH:
        // The product acts from right to left: the frame's own rotation first, then the source's,
        // the main view's and the headset's. A refresh composes it directly from the job's view,
        // with no key frame interpolation and no write to the store.
        f.viewRotation = f.vrRotation * f.mainViewRotation * f.sourceRotation * f.frameRotation;
        p.output.rotation = f.viewRotation.t();
        break;
    default:
        // The interpolation works on the job's own configuration here, so the store keeps its
        // view.
        interpolateKeyFrameView(p, job.cur_idx, config, f.frameRotation, f.sourceRotation, f.vrRotation);
        f.viewRotation = p.output.rotation.t();
        break;
    }
    applyEquiProjection(vrShown, config.vrdisplay_params, p);
}

void useMainView(FrameParameters& f)
{
    // The same order as in the equirectangular refresh, without a headset turn. `mainViewRotation`
    // must be final before this call, which is why the single-lens correction comes first where it
    // is used.
    f.viewRotation = f.mainViewRotation * f.sourceRotation * f.frameRotation;
    f.stitchParams.output.rotation = f.viewRotation.t();
}

void reframeBranch(FrameParameters& f, RenderJob& job)
{
    velmor::StitchParams& p = f.stitchParams;
    RenderConfig& config = job.renderConfig;
    const bool single = config.source_info.isSingleMedia();
    const RenderConfig::MainViewParams& main = config.mainview_params_reframe;
    f.mainViewRotation = rotationFromAngles(false, main.roll, main.pitch, main.yaw);
    p.output.projection = 1;
    p.output.projection_2 = 3;
    // A single-lens item in any other projection mode keeps the 1 set above.
    if (single) {
        if (config.proj_mode == RenderConfig::PROJECTION_PLANAR) {
            p.output.projection = 1;
        } else if (config.proj_mode == RenderConfig::PROJECTION_CYLINDRICAL) {
            p.output.projection = 3;
        }
    }

    const bool interactive = job.jobType == RenderJob::JOB_PREVIEW || job.jobType == RenderJob::JOB_PLAY;
    const RenderConfig current = interactive ? storedConfigOr(config) : config;
    const ReframeViewChoice choice
        = chooseReframeViewSource(job.jobType, config, current, job.cur_idx, f.trackingState, single);
    // Preview and playback work on a copy of their item's stored configuration and store its view.
    RenderConfig copy = current;
    const ViewFields before = viewsOf(current);
    // `target` holds the same values as `current` in both cases, so the segment index chosen from
    // `current` stands for the same segment in `target`.
    RenderConfig& target = interactive ? copy : config;
    switch (choice.source) {
    case ReframeViewSource::MainView:
        setMainView(p, main);
        if (single && config.use_key_frames) {
            // This path reads, corrects and stores its own fresh copy whatever the job type, then
            // returns early so that the `copy` below, which lacks the correction, is not stored as
            // well.
            RenderConfig fresh = storedConfigOr(config);
            const ViewFields read = viewsOf(fresh);
            f.mainViewRotation = correctSingleLensView(p, f.lastStitchParams, fresh);
            storeView(f, read, fresh);
            reportSingleMediaAdjustment(f);
        }
        useMainView(f);
        return;
    case ReframeViewSource::TrackingFrame: {
        const auto* tracked = trackingFrameAt(target.track_segments[size_t(choice.segment)], job.cur_idx);
        f.viewRotation = applyTrackedView(*tracked, target, p, f.mainViewRotation, f.sourceRotation, f.frameRotation);
        break;
    }
    case ReframeViewSource::TrackingStart:
        useMainView(f);
        break;
    case ReframeViewSource::SingleLensValidity:
        f.mainViewRotation = correctSingleLensView(p, f.lastStitchParams, target);
        // Playback stores the corrected view too, but the adjustment is reported for previews
        // alone.
        if (job.jobType == RenderJob::JOB_PREVIEW) {
            reportSingleMediaAdjustment(f);
        }
        useMainView(f);
        break;
    case ReframeViewSource::KeyFrames:
        // The identity stands where the equirectangular branch passes the headset's turn.
        interpolateKeyFrameView(p, job.cur_idx, target, f.frameRotation, f.sourceRotation, cv::Matx33d::eye());
        f.viewRotation = p.output.rotation.t();
        break;
    case ReframeViewSource::Unchanged:
        // Nothing is derived, so nothing is stored, and `viewRotation` stays the identity that
        // prepareStitchParameters set.
        return;
    }
    if (interactive) {
        storeView(f, before, copy);
    }
}

} // namespace

RenderConfig storedConfigOr(const RenderConfig& fallback)
{
    RenderConfig stored;
    // Returns a copy, so callers can edit it freely. The fallback covers an item that the store
    // does not hold under this uuid.
    return DataManager::instance()->tryGetRenderConfigByUuid(fallback.source_info.uuid, stored) ? stored : fallback;
}

// Fills the frame rotation, the last frame rotation and the rolling-shutter rows that
// prepareStitchParameters then reads.
bool prepareRollingShutterAndRotation(FrameParameters& frame, const RenderJob& job)
{
    const RenderConfig& config = job.renderConfig;
    return prepareFrameRotation(config.source_info, config, job.jobType, job.cur_idx, job.start_idx,
        frame.frameRotation, frame.lastFrameRotation, frame.rsRows);
}

void prepareStitchParameters(FrameParameters& f, RenderJob& job, const std::vector<velmor::LensColor>& lensColors)
{
    // Read once, so that the seam settings and the VR display switch of one frame come from the
    // same state of the program settings.
    const ProgramConfig program = DataManager::instance()->getProgramConfig();
    RenderConfig& config = job.renderConfig;
    const SourceInfo& source = config.source_info;
    velmor::StitchParams& p = f.stitchParams;

    // The rig is copied afresh every frame, so the focal adjustment never accumulates.
    const velmor::OrvaneMetadata* metadata = source.metadata.data();
    // The rig in the file's metadata wins over the item's own when there is one.
    const velmor::opencv::Rig& rig = metadata && metadata->hasRig ? metadata->rig : source.rig;
    p.orvane_type = metadata ? int32_t(metadata->type) : 0;
    p.rig = lensCoverRig(rig, source.camera_info.focalScale, p.orvane_type, config.lens_cover_mode);
    p.overlap_projector = f.equiProjector;
    p.lens_cover_on = config.lens_cover_mode == 1;
    p.lens_fovs = lensFieldTables(source.camera_info);
    const SeamSettings seam = seamSettingsFor(config, program.colorFetch);
    p.use_shell_optimization = seam.use_shell_optimization;
    p.feather = seam.feather;
    p.blending_center = blendingCenterOf(f.frameRotation);
    applyRollingShutterRows(source, config, f.rsRows, p);
    // Scales the setting so that 50 becomes 1.0 and 25 becomes 0.5.
    p.parallax_param = float(config.parallax_adjust) / 50.f;
    p.upside_down = config.do_flip;
    p.lens_color_on = config.color_correction_on ? 1 : 0;
    p.lens_colors = lensColors;
    p.use_optical_flow = config.optical_flow_on;
    p.use_dynamic_stitch = config.use_dynamic_stitch;
    p.use_dynamic_stitch_twice = dynamicStitchTwice(config, job.jobType);
    // A 1920 by 1080 output gives 1.78. With no height yet the ratio falls back to 2, which also
    // avoids a division by zero.
    p.output.ratio = config.dst_height > 0 ? float(config.dst_width) / float(config.dst_height) : 2.f;
    p.output.src_width = source.lens_width;
    p.output.src_height = source.lens_height;
    p.output.dst_width = config.dst_width;
    p.output.dst_height = config.dst_height;
    if (source.isVR180Media()) {
        // Comes after the ratio is set, because the ratio is one of the values handed over.
        vr180SubMode(
            config.stereo_mode, program.vrDisplay, config.isEquiMode(), job.jobType, p.sub_mode, p.output.ratio);
    }
    // These angles are taken from the job's reframe view in both modes, and before the branches
    // run, so a view derived below does not show in them.
    p.output.yaw = config.mainview_params_reframe.yaw;
    p.output.pitch = config.mainview_params_reframe.pitch;
    p.output.roll = config.mainview_params_reframe.roll;

    f.viewRotation = cv::Matx33d::eye();
    if (config.isEquiMode()) {
        equirectangularBranch(f, job, program);
    } else {
        reframeBranch(f, job);
    }
    logD(kModule, __FUNCTION__, __LINE__, "frame %d: projection %d, fov %.1f\n", job.cur_idx, p.output.projection,
        double(p.output.fov));
}
