/*
 * Each function here works out one frame's settings from its arguments alone; there is no shared
 * state, so they can be called in any order. Most return their result, while the visible range and
 * the VR180 layout are written through reference parameters.
 */
#include "app/processor/stitchsettings.h"

#include <cmath>

#include "ve_cv_core/opengl/stitchparams.h"

SeamSettings seamSettingsFor(const RenderConfig& config, bool colorPickOn)
{
    SeamSettings seam;
    if (colorPickOn) {
        seam.use_shell_optimization = false;
        seam.feather = 1.f;
        // Only colour picking selects variant 0; on both other paths the variant keeps its default
        // of 1, with or without advanced options.
        seam.stitch_variant = 0;
        return seam;
    }
    if (config.use_advanced_stitch_options) {
        seam.use_shell_optimization = config.use_shell_optimization;
        seam.feather = float(config.seam_width);
    }
    return seam;
}

bool dynamicStitchTwice(const RenderConfig& config, RenderJob::JobType type)
{
    return config.use_dynamic_stitch && type != RenderJob::JOB_PLAY;
}

void equiVisibleRange(bool halfSphere, bool vrViewOn, RenderJob::JobType type,
    const RenderConfig::NormalDisplayParams& display, cv::Vec2f& h, cv::Vec2f& v)
{
    h = halfSphere ? cv::Vec2f(-90.f, 90.f) : cv::Vec2f(-180.f, 180.f);
    v = cv::Vec2f(0.f, 180.f);
    if (vrViewOn || type == RenderJob::JOB_EXPORT) {
        return;
    }
    const float cx = display.center_x, cy = display.center_y, s = display.scale;
    const float h0 = h[0], h1 = h[1];
    // Example on a full sphere with centre 0.5, 0.5 and scale 0.5: h becomes 0.25 * 360 - 180 =
    // -90 to 0.75 * 360 - 180 = 90, and v becomes 45 to 135. Nothing is clamped, so a window over
    // the frame's edge gives angles beyond the sphere's range.
    h = cv::Vec2f((cx - s / 2.f) * (h1 - h0) + h0, (cx + s / 2.f) * (h1 - h0) + h0);
    v = cv::Vec2f((cy - s / 2.f) * 180.f, (cy + s / 2.f) * 180.f);
}

void vr180SubMode(int stereoMode, bool vrViewOn, bool equiView, RenderJob::JobType type, int& subMode, float& ratio)
{
    switch (stereoMode) {
    case 0:
        subMode = 0;
        break;
    case 1:
        subMode = 1;
        break;
    case 2:
        if (vrViewOn && equiView && type != RenderJob::JOB_EXPORT) {
            subMode = 3;
        } else {
            subMode = 2;
            // The ratio is changed in place, so a second call on the same variable would halve it
            // again.
            ratio /= 2.f;
        }
        break;
    default:
        break;
    }
}

velmor::opencv::Rig adjustedRig(
    const velmor::opencv::Rig& rig, float focalScale, const cv::Matx<double, 1, 4>& distortionOverride)
{
    velmor::opencv::Rig out = rig;
    const bool overrideDistortion = std::fabs(distortionOverride(0, 0)) > 0.001;
    for (velmor::opencv::Camera& cam : out.cams) {
        // Only the focal lengths scale; the principal point stays. The caller's rig is untouched
        // because `out` is a copy.
        cam.set_Intrinsics(cam.fx * double(focalScale), cam.fy * double(focalScale), cam.cx, cam.cy);
        if (overrideDistortion) {
            cam.D = cv::Vec4d(
                distortionOverride(0, 0), distortionOverride(0, 1), distortionOverride(0, 2), distortionOverride(0, 3));
        }
    }
    return out;
}

velmor::ValidParamUpdateMode validityCorrectionMode(
    const velmor::StitchParams& current, const velmor::StitchParams& last)
{
    const velmor::ProjectionParams& now = current.output;
    const velmor::ProjectionParams& before = last.output;
    const bool fovChanged
        = std::fabs(double(now.fov - before.fov)) > 0.1 || std::fabs(double(now.pos_offset - before.pos_offset)) > 0.01;
    const bool anglesUnchanged = std::fabs(double(now.yaw - before.yaw)) <= 0.1
        && std::fabs(double(now.pitch - before.pitch)) <= 0.1 && std::fabs(double(now.roll - before.roll)) <= 0.1;
    // A change in field of view wins even when the angles moved too. Only a steady view with, say,
    // yaw turned by 0.5 gives UPDATE_ORIENTATION.
    return fovChanged || anglesUnchanged ? velmor::UPDATE_FOV : velmor::UPDATE_ORIENTATION;
}
