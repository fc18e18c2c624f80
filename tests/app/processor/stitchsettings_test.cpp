// Seam options, the second dynamic-stitch pass, the visible equirectangular
// range and the stereo layout of VR180 media.
#include "app/processor/stitchsettings.h"

#include <gtest/gtest.h>

#include "ve_cv_core/opengl/stitchparams.h"

// With advanced options off, the config's shell flag and seam width are ignored in favour of shell
// on and feather 100. With them on, both pass straight through, so width 40 gives feather 40.
// Colour picking overrides either path with shell off, feather 1 and variant 0.
TEST(SeamSettings, AdvancedOptionsAndColourPicking)
{
    struct Case {
        const char* name;
        bool advanced;
        bool shell;
        // Width 0 is a real setting under advanced options: it must give feather 0 and not fall
        // back to 100.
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
    // Export returned true above, so a false here can come from the flag alone.
    config.use_dynamic_stitch = false;
    EXPECT_FALSE(dynamicStitchTwice(config, RenderJob::JOB_EXPORT));
}

// The base range is 360 wide, or 180 for a half sphere, and 180 high. A preview outside the VR
// view cuts the display window out of it; export and the VR view keep the base range.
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
    // Centre and scale are fractions of the base range. Horizontally 0.25 ± 0.25 spans 0 to 0.5,
    // so -180..180 becomes -180..0 and -90..90 becomes -90..0. Vertically 0.5 ± 0.25 spans 0.25 to
    // 0.75, which gives 45 to 135.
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

// Stereo value 2 normally gives sub mode 2 and ratio 1. It becomes sub mode 3 with ratio 2 when
// the VR view and the equi flag are both set and the job is not an export.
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
        // The function may leave these presets alone: stereo value 4 must return 7 and 2
        // untouched. No other row expects 7, so a sub mode that was not written shows up.
        int subMode = 7;
        float ratio = 2.f;
        vr180SubMode(c.stereo, c.vr, c.equi, c.type, subMode, ratio);
        EXPECT_EQ(subMode, c.subMode) << c.name;
        EXPECT_FLOAT_EQ(ratio, c.ratio) << c.name;
    }
}

// The scale multiplies fx and fy but not the centre: 500 and 480 at 1.1 give 550 and 528. The
// first override coefficient decides whether all four are replaced. 0.0005 counts as unset even
// beside three 0.7s, while -0.01 counts as set, so size matters and sign does not.
TEST(AdjustedRig, FocalScaleAndDistortionOverride)
{
    velmor::opencv::Rig rig;
    rig.num_cams = 2;
    rig.cams.resize(2);
    for (velmor::opencv::Camera& cam : rig.cams) {
        // fx and fy differ so that scaling one and copying it to the other fails.
        cam.set_KD(cv::Matx33d(500, 0, 960, 0, 480, 960, 0, 0, 1), cv::Vec4d(0.1, 0.2, 0.3, 0.4), cv::Vec4d::all(0));
    }
    struct Case {
        const char* name;
        float scale;
        cv::Matx<double, 1, 4> distortion;
        double fx, fy;
        cv::Vec4d D;
    };
    const Case cases[] = {
        { "unchanged", 1.f, cv::Matx<double, 1, 4>::zeros(), 500, 480, { 0.1, 0.2, 0.3, 0.4 } },
        { "scaled", 1.1f, cv::Matx<double, 1, 4>::zeros(), 550, 528, { 0.1, 0.2, 0.3, 0.4 } },
        { "override", 1.f, cv::Matx<double, 1, 4>(0.5, -0.1, 0.02, 0.003), 500, 480, { 0.5, -0.1, 0.02, 0.003 } },
        { "tiny first coefficient", 1.f, cv::Matx<double, 1, 4>(0.0005, 0.7, 0.7, 0.7), 500, 480,
            { 0.1, 0.2, 0.3, 0.4 } },
        { "negative override", 1.f, cv::Matx<double, 1, 4>(-0.01, 0, 0, 0), 500, 480, { -0.01, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        const velmor::opencv::Rig out = adjustedRig(rig, c.scale, c.distortion);
        // Fatal, because an empty camera list would skip the loop below and let the row pass with
        // nothing compared.
        ASSERT_EQ(out.cams.size(), 2u) << c.name;
        for (const velmor::opencv::Camera& cam : out.cams) {
            EXPECT_NEAR(cam.fx, c.fx, 1e-3) << c.name;
            EXPECT_NEAR(cam.K(1, 1), c.fy, 1e-3) << c.name;
            EXPECT_NEAR(cam.cx, 960, 1e-9) << c.name;
            EXPECT_LT(cv::norm(cam.D - c.D), 1e-9) << c.name;
        }
    }
    // The item's own rig is never changed, so the scale cannot pile up frame after frame.
    adjustedRig(rig, 1.5f, cv::Matx<double, 1, 4>::zeros());
    EXPECT_DOUBLE_EQ(rig.cams[0].fx, 500);
}

// Yaw or roll moving alone gives the orientation mode. A fov change wins even when yaw moved too,
// and no change also gives the fov mode. Turns of 0.05 are too small to count, while a roll of
// -0.5 counts despite its sign.
TEST(ValidityCorrection, ModeFromTheChangeSinceTheLastFrame)
{
    struct Case {
        const char* name;
        float dFov, dOffset, dYaw, dPitch, dRoll;
        velmor::ValidParamUpdateMode mode;
    };
    const Case cases[] = {
        { "nothing changed", 0, 0, 0, 0, 0, velmor::UPDATE_FOV },
        { "fov changed", 1.f, 0, 0, 0, 0, velmor::UPDATE_FOV },
        { "offset changed", 0, 0.05f, 0, 0, 0, velmor::UPDATE_FOV },
        { "yaw turned", 0, 0, 2.f, 0, 0, velmor::UPDATE_ORIENTATION },
        { "roll turned", 0, 0, 0, 0, -0.5f, velmor::UPDATE_ORIENTATION },
        { "turned and zoomed", 1.f, 0, 2.f, 0, 0, velmor::UPDATE_FOV },
        { "tiny turn", 0.05f, 0.005f, 0.05f, 0.05f, 0.05f, velmor::UPDATE_FOV },
    };
    for (const Case& c : cases) {
        velmor::StitchParams last, now;
        // Nonzero starting values make the result depend on the difference between frames: yaw 10
        // in both must read as no turn, and 10 to 12 as a turn of 2.
        last.output.fov = 90.f;
        last.output.pos_offset = -0.3f;
        last.output.yaw = 10.f;
        now.output = last.output;
        now.output.fov += c.dFov;
        now.output.pos_offset += c.dOffset;
        now.output.yaw += c.dYaw;
        now.output.pitch += c.dPitch;
        now.output.roll += c.dRoll;
        EXPECT_EQ(validityCorrectionMode(now, last), c.mode) << c.name;
    }
}
