/*
 * Holds the copy rules for groups where plain assignment is not enough, because a value must suit
 * the target's projection, media or other settings. Each copy function reads the source and
 * changes only the target, sometimes leaving it untouched. Nothing is remembered between calls,
 * but some rules test fields that others write: copyOpticalFlowQuindle looks at the
 * lens_cover_mode that copyStitchMode sets, so the order of calls on one target can change the
 * result.
 */
#include "app/setting/syncdialog/paramsyncrules.h"

#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

namespace paramsync {

namespace {

bool enhancementOn(const RenderConfig& config) { return config.optical_flow_on || config.use_dynamic_stitch; }

// Missing metadata counts as not stabilised.
bool cameraStabilised(const RenderConfig& config)
{
    return config.source_info.metadata && config.source_info.metadata->stbFlagAny;
}

} // namespace

void copyStitchMode(const RenderConfig& source, RenderConfig& target)
{
    target.lens_cover_mode = source.lens_cover_mode;
    // Lens cover mode 1 excludes both enhancements, so copying it to a target with optical flow on
    // clears all four flags. Other modes leave them alone.
    if (target.lens_cover_mode == 1 && enhancementOn(target)) {
        target.optical_flow_on = false;
        target.with_optical_flow_on = false;
        target.use_dynamic_stitch = false;
        target.with_dynamic_stitch = false;
    }
}

void copyStabilisation(const RenderConfig& source, RenderConfig& target, bool viewLockAllowed)
{
    // Any other mode, or a full lock where it is not allowed, leaves both the target's mode and
    // its gravity correction as they were; the two are copied together or not at all.
    const bool copy = source.stab_mode == RenderConfig::STAB_OFF || source.stab_mode == RenderConfig::STAB_ANTI_SHAKE
        || (source.stab_mode == RenderConfig::STAB_FULL_LOCK && viewLockAllowed);
    if (copy) {
        target.stab_mode = source.stab_mode;
        target.gravity_correction = source.gravity_correction;
    }
}

void copyStitchEnhancement(const RenderConfig& source, RenderConfig& target)
{
    // A target with both enhancements off stays off even if the source has one on. The copy can
    // switch between them or turn them off.
    if (!enhancementOn(target)) {
        return;
    }
    target.optical_flow_on = source.optical_flow_on;
    target.with_optical_flow_on = source.with_optical_flow_on;
    target.use_dynamic_stitch = source.use_dynamic_stitch;
    target.with_dynamic_stitch = source.with_dynamic_stitch;
}

void copyFrameRate(const RenderConfig& source, RenderConfig& target)
{
    target.em_videoType = source.em_videoType;
    // With type 0 the target takes the rate of its own video: a source at 30 and a target clip of
    // 60 give 60.
    target.fps = source.em_videoType != 0 ? source.fps : target.source_info.video_fps;
}

float previewAspect(const RenderConfig& config)
{
    if (config.isEquiMode()) {
        return config.source_info.isSingleMedia() ? 1.0f : 2.0f;
    }
    return 16.0f / 9.0f;
}

void copyAdjustment(const RenderConfig& source, RenderConfig& target)
{
    // Read before proj_mode is overwritten, so that the key frames examined belong to the
    // projection the target had until now.
    const bool wasEqui = target.isEquiMode();
    const bool noKeyFrames = wasEqui ? target.keyframes_equi.empty() : target.keyframes.empty();
    target.proj_mode = source.proj_mode;
    target.mainview_params_equi = source.mainview_params_equi;
    // A target with key frames keeps its own reframe view and cylinder setting, although the
    // projection mode and the equi view are still copied.
    if (noKeyFrames) {
        target.mainview_params_reframe = source.mainview_params_reframe;
        target.use_cylinder_projection_mode = source.use_cylinder_projection_mode;
    }
    // Follows the new projection mode, not the source's ratio, and must precede the resolution
    // call that uses it. A single-media target that becomes equi gets 1.0.
    target.aspect_ratio = previewAspect(target);
    VePublicFunc::getPreviewResolution(target.dst_width, target.dst_height,
        static_cast<RenderConfig::ProjectionMode>(target.proj_mode), target.aspect_ratio);
}

void copyRatio360(const RenderConfig& source, RenderConfig& target)
{
    if (source.isEquiMode() || target.isEquiMode()) {
        return;
    }
    target.aspect_ratio = source.aspect_ratio;
    target.dst_width = source.dst_width;
    target.dst_height = source.dst_height;
}

void copyRatioQuindle(const RenderConfig& source, RenderConfig& target)
{
    const SourceInfo::OrvaneMedia sourceKind = source.source_info.media_kind;
    const SourceInfo::OrvaneMedia targetKind = target.source_info.media_kind;
    const bool both360
        = sourceKind == SourceInfo::ORVANE_MEDIA_QUINDLE_360 && targetKind == SourceInfo::ORVANE_MEDIA_QUINDLE_360;
    const bool bothEyes = sourceKind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180
        && targetKind == SourceInfo::ORVANE_MEDIA_QUINDLE_VR180 && source.stereo_mode == 2 && target.stereo_mode == 2;
    // Mixed kinds keep the target's size: a 360 source changes nothing on a VR180 target, and two
    // VR180 items must both have stereo_mode 2.
    if (both360 || bothEyes) {
        target.dst_width = source.dst_width;
        target.dst_height = source.dst_height;
        target.aspect_ratio = source.aspect_ratio;
    }
}

void copyOpticalFlowQuindle(const RenderConfig& source, RenderConfig& target)
{
    // Refuses only turning optical flow on under lens cover mode 1; turning it off passes in any
    // mode.
    if (!(source.optical_flow_on && target.lens_cover_mode == 1)) {
        target.optical_flow_on = source.optical_flow_on;
    }
    // Dynamic stitch is not copied, only cleared when optical flow ends up off, including when it
    // was off before.
    if (!target.optical_flow_on) {
        target.use_dynamic_stitch = false;
    }
}

void copyStabilisationStereo(const RenderConfig& source, RenderConfig& target)
{
    // One stabilised side is enough to block the copy.
    if (cameraStabilised(source) || cameraStabilised(target)) {
        return;
    }
    target.stab_mode = source.stab_mode;
    target.gravity_correction = source.gravity_correction;
}

} // namespace paramsync
