#pragma once
// How the sync dialogs copy one group of settings from the source item's
// configuration to a target's, where a group is more than a member copy.
// Pure functions on two configurations; a rule that tests a target value sees
// what the groups applied before it changed.

struct RenderConfig;

namespace paramsync {

// Stitching mode: copies lens_cover_mode; dive mode switches off the four
// stitch-enhancement switches of a target that had optical flow or dynamic
// stitching on.
void copyStitchMode(const RenderConfig& source, RenderConfig& target);

// Stabilisation: off and horizon steady are copied with gravity_correction;
// view lock only where `viewLockAllowed` (the dialog's test of the target).
void copyStabilisation(const RenderConfig& source, RenderConfig& target, bool viewLockAllowed);

// Stitching enhancement: the four switches, only onto a target that has
// optical flow or dynamic stitching on.
void copyStitchEnhancement(const RenderConfig& source, RenderConfig& target);

// Output frame rate: the choice, and the source's rate unless the choice is
// the item's own rate, in which case the target keeps its own recorded rate.
void copyFrameRate(const RenderConfig& source, RenderConfig& target);

// View mode and views: proj_mode and the panorama view; the reframed view only
// when the target had no key frames in the view it was in; then the aspect of
// the target's new mode and the preview size from it.
void copyAdjustment(const RenderConfig& source, RenderConfig& target);

// Output ratio of the 360 dialog: only between two reframed views.
void copyRatio360(const RenderConfig& source, RenderConfig& target);

// Output ratio of the second brand's dialog: between two 360 items, or two
// VR180 items both showing both eyes.
void copyRatioQuindle(const RenderConfig& source, RenderConfig& target);

// Optical flow of the second brand's dialog: a dive-mode target keeps its own
// switch when the source has it on; dynamic stitching goes off with it.
void copyOpticalFlowQuindle(const RenderConfig& source, RenderConfig& target);

// Stereo camera: stabilisation only when neither file was stabilised by the
// camera itself.
void copyStabilisationStereo(const RenderConfig& source, RenderConfig& target);

// The preview aspect of a view mode: 1.0 for single-lens media and 2.0 for
// others in the panorama view, 16/9 in reframed views.
float previewAspect(const RenderConfig& config);

} // namespace paramsync
