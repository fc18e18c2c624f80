#include "app/processor/stitchsettings.h"

SeamSettings seamSettingsFor(const RenderConfig& config, bool colorPickOn)
{
    SeamSettings seam;
    if (colorPickOn) {
        seam.use_shell_optimization = false;
        seam.feather = 1.f;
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
            ratio /= 2.f;
        }
        break;
    default:
        break;
    }
}
