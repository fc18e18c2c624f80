#pragma once
// Settings of a frame's stitch that follow from the item's configuration and
// the job alone: seam options, the second dynamic-stitch pass, the visible
// range of the equirectangular view and the stereo layout of VR180 media.
#include <opencv2/core/matx.hpp>

#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/opengl/validparams.h"

namespace velmor {
struct StitchParams;
} // namespace velmor

struct SeamSettings {
    bool use_shell_optimization = true;
    float feather = 100.f;
    int stitch_variant = 1;
};

// With advanced options the item's shell switch and seam width; without them
// the defaults; colour picking wants a hard seam without shell optimisation.
SeamSettings seamSettingsFor(const RenderConfig& config, bool colorPickOn);

// The second dynamic-stitch pass runs for every job but playback.
bool dynamicStitchTwice(const RenderConfig& config, RenderJob::JobType type);

// Visible range of the equirectangular view in degrees: longitude (h) and
// polar angle (v). Half a sphere for single-lens and VR180 media. Outside
// export, the flat preview (VR-style view off) shows the window of
// `display` (centre and size as fractions of the frame).
void equiVisibleRange(bool halfSphere, bool vrViewOn, RenderJob::JobType type,
    const RenderConfig::NormalDisplayParams& display, cv::Vec2f& h, cv::Vec2f& v);

// Stereo layout of VR180 media: stereo mode 0 one eye, 1 the other, 2 side by
// side (halving the ratio) unless the VR-style equirectangular preview blends
// the eyes (3). Other modes leave both values as they are.
void vr180SubMode(int stereoMode, bool vrViewOn, bool equiView, RenderJob::JobType type, int& subMode, float& ratio);

// The item's rig as the stitch uses it: every camera's focal lengths scaled
// by `focalScale`, and, when the first override coefficient is set (above
// 0.001 in size), the four override coefficients as its fisheye distortion.
velmor::opencv::Rig adjustedRig(
    const velmor::opencv::Rig& rig, float focalScale, const cv::Matx<double, 1, 4>& distortionOverride);

// How the single-lens view is kept inside the lens: the field of view and
// viewpoint shrink when they changed since the previous frame or the angles
// did not; otherwise the angles are pulled back.
velmor::ValidParamUpdateMode validityCorrectionMode(
    const velmor::StitchParams& current, const velmor::StitchParams& last);
