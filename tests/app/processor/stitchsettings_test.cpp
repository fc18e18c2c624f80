// Seam options, the second dynamic-stitch pass, the visible equirectangular
// range and the stereo layout of VR180 media.
#include "app/processor/stitchsettings.h"

#include <gtest/gtest.h>

TEST(SeamSettings, AdvancedOptionsAndColourPicking)
{
    struct Case {
        const char* name;
        bool advanced;
        bool shell;
        int seam;
        bool pick;
        bool expectShell;
        float expectFeather;
        int expectVariant;
    };
    const Case cases[] = {
        { "defaults", false, false, 40, false, true, 100.f, 1 },
        { "advanced", true, false, 40, false, false, 40.f, 1 },
        { "advanced seam 0", true, true, 0, false, true, 0.f, 1 },
        { "colour picking", true, true, 40, true, false, 1.f, 0 },
        { "colour picking plain", false, true, 0, true, false, 1.f, 0 },
    };
    for (const Case& c : cases) {
        RenderConfig config;
        config.use_advanced_stitch_options = c.advanced;
        config.use_shell_optimization = c.shell;
        config.seam_width = c.seam;
        const SeamSettings seam = seamSettingsFor(config, c.pick);
        EXPECT_EQ(seam.use_shell_optimization, c.expectShell) << c.name;
        EXPECT_FLOAT_EQ(seam.feather, c.expectFeather) << c.name;
        EXPECT_EQ(seam.stitch_variant, c.expectVariant) << c.name;
    }
}

TEST(SeamSettings, SecondDynamicPassOutsidePlayback)
{
    RenderConfig config;
    config.use_dynamic_stitch = true;
    EXPECT_TRUE(dynamicStitchTwice(config, RenderJob::JOB_EXPORT));
    EXPECT_TRUE(dynamicStitchTwice(config, RenderJob::JOB_PREVIEW));
    EXPECT_FALSE(dynamicStitchTwice(config, RenderJob::JOB_PLAY));
    config.use_dynamic_stitch = false;
    EXPECT_FALSE(dynamicStitchTwice(config, RenderJob::JOB_EXPORT));
}

TEST(EquiVisibleRange, FullHalfAndPreviewWindow)
{
    struct Case {
        const char* name;
        bool half;
        bool vr;
        RenderJob::JobType type;
        RenderConfig::NormalDisplayParams display;
        cv::Vec2f h, v;
    };
    const RenderConfig::NormalDisplayParams whole; // 0.5, 0.5, 1.0
    RenderConfig::NormalDisplayParams zoomed;
    zoomed.center_x = 0.25f;
    zoomed.center_y = 0.5f;
    zoomed.scale = 0.5f;
    const Case cases[] = {
        { "whole preview", false, false, RenderJob::JOB_PREVIEW, whole, { -180.f, 180.f }, { 0.f, 180.f } },
        { "half sphere preview", true, false, RenderJob::JOB_PLAY, whole, { -90.f, 90.f }, { 0.f, 180.f } },
        { "zoomed preview", false, false, RenderJob::JOB_PREVIEW, zoomed, { -180.f, 0.f }, { 45.f, 135.f } },
        { "zoomed half sphere", true, false, RenderJob::JOB_PREVIEW, zoomed, { -90.f, 0.f }, { 45.f, 135.f } },
        { "export ignores the window", false, false, RenderJob::JOB_EXPORT, zoomed, { -180.f, 180.f }, { 0.f, 180.f } },
        { "vr view ignores the window", true, true, RenderJob::JOB_PREVIEW, zoomed, { -90.f, 90.f }, { 0.f, 180.f } },
    };
    for (const Case& c : cases) {
        cv::Vec2f h, v;
        equiVisibleRange(c.half, c.vr, c.type, c.display, h, v);
        EXPECT_NEAR(h[0], c.h[0], 1e-4) << c.name;
        EXPECT_NEAR(h[1], c.h[1], 1e-4) << c.name;
        EXPECT_NEAR(v[0], c.v[0], 1e-4) << c.name;
        EXPECT_NEAR(v[1], c.v[1], 1e-4) << c.name;
    }
}

TEST(Vr180SubMode, StereoModesAndTheBlendedPreview)
{
    struct Case {
        const char* name;
        int stereo;
        bool vr, equi;
        RenderJob::JobType type;
        int subMode;
        float ratio;
    };
    const Case cases[] = {
        { "one eye", 0, false, false, RenderJob::JOB_PREVIEW, 0, 2.f },
        { "other eye", 1, true, true, RenderJob::JOB_PREVIEW, 1, 2.f },
        { "side by side", 2, false, true, RenderJob::JOB_PREVIEW, 2, 1.f },
        { "blended vr preview", 2, true, true, RenderJob::JOB_PLAY, 3, 2.f },
        { "vr view reframed", 2, true, false, RenderJob::JOB_PREVIEW, 2, 1.f },
        { "vr view export", 2, true, true, RenderJob::JOB_EXPORT, 2, 1.f },
        { "other mode", 4, true, true, RenderJob::JOB_PREVIEW, 7, 2.f },
    };
    for (const Case& c : cases) {
        int subMode = 7;
        float ratio = 2.f;
        vr180SubMode(c.stereo, c.vr, c.equi, c.type, subMode, ratio);
        EXPECT_EQ(subMode, c.subMode) << c.name;
        EXPECT_FLOAT_EQ(ratio, c.ratio) << c.name;
    }
}
