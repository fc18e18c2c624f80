// The copy rules of the sync dialogs, case by case on two configurations.
#include "app/project/data/renderconfig.h"
#include "app/setting/syncdialog/paramsyncrules.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <array>

namespace {

RenderConfig item(SourceInfo::OrvaneMedia kind, SourceInfo::MediaType type = SourceInfo::MEDIA_TYPE_VIDEO)
{
    RenderConfig config;
    config.source_info.media_kind = kind;
    config.source_info.media_type = type;
    return config;
}

void enhancement(RenderConfig& c, bool flow, bool withFlow, bool dynamic, bool withDynamic)
{
    c.optical_flow_on = flow;
    c.with_optical_flow_on = withFlow;
    c.use_dynamic_stitch = dynamic;
    c.with_dynamic_stitch = withDynamic;
}

std::array<bool, 4> switches(const RenderConfig& c)
{
    return { c.optical_flow_on, c.with_optical_flow_on, c.use_dynamic_stitch, c.with_dynamic_stitch };
}

} // namespace

TEST(ParamSyncRules, StitchModeDiveSwitchesEnhancementOffOnlyWhereItWasOn)
{
    struct Case {
        int mode;
        bool targetFlow;
        bool targetDynamic;
        std::array<bool, 4> expected;
    } cases[] = {
        { 1, true, false, { false, false, false, false } },
        { 1, false, true, { false, false, false, false } },
        { 1, false, false, { false, true, false, true } }, // nothing on: the user's choices stay
        { 0, true, true, { true, true, true, true } },
        { 2, true, false, { true, true, false, true } },
    };
    for (const Case& c : cases) {
        RenderConfig source = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
        source.lens_cover_mode = c.mode;
        RenderConfig target = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
        enhancement(target, c.targetFlow, true, c.targetDynamic, true);
        paramsync::copyStitchMode(source, target);
        EXPECT_EQ(target.lens_cover_mode, c.mode);
        EXPECT_EQ(switches(target), c.expected) << "mode " << c.mode;
    }
}

TEST(ParamSyncRules, StabilisationViewLockOnlyWhereAllowed)
{
    struct Case {
        int sourceMode;
        bool allowed;
        int expectedMode;
        bool expectedGravity;
    } cases[] = {
        { 0, false, 0, false },
        { 1, false, 1, false },
        { 2, true, 2, false },
        { 2, false, 1, true }, // the target keeps its own
        { 7, true, 1, true }, // an unknown mode copies nothing
    };
    for (const Case& c : cases) {
        RenderConfig source = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
        source.stab_mode = c.sourceMode;
        source.gravity_correction = false;
        RenderConfig target = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
        target.stab_mode = 1;
        target.gravity_correction = true;
        paramsync::copyStabilisation(source, target, c.allowed);
        EXPECT_EQ(target.stab_mode, c.expectedMode) << c.sourceMode << " " << c.allowed;
        EXPECT_EQ(target.gravity_correction, c.expectedGravity) << c.sourceMode << " " << c.allowed;
    }
}

TEST(ParamSyncRules, StitchEnhancementOnlyOntoTargetsThatUseIt)
{
    RenderConfig source = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
    enhancement(source, false, false, true, true);
    RenderConfig off = source;
    enhancement(off, false, true, false, false);
    paramsync::copyStitchEnhancement(source, off);
    EXPECT_EQ(switches(off), (std::array<bool, 4> { false, true, false, false }));
    RenderConfig on = source;
    enhancement(on, true, true, false, false);
    paramsync::copyStitchEnhancement(source, on);
    EXPECT_EQ(switches(on), (std::array<bool, 4> { false, false, true, true }));
}

TEST(ParamSyncRules, FrameRateOwnRateTakesTheTargetsRecordedRate)
{
    RenderConfig source = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
    source.fps = 50.0;
    source.source_info.video_fps = 29.97;
    RenderConfig target = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
    target.source_info.video_fps = 25.0;
    target.em_videoType = 3;
    target.fps = 60.0;

    source.em_videoType = 0;
    paramsync::copyFrameRate(source, target);
    EXPECT_EQ(target.em_videoType, 0);
    EXPECT_DOUBLE_EQ(target.fps, 25.0);

    source.em_videoType = 7;
    paramsync::copyFrameRate(source, target);
    EXPECT_EQ(target.em_videoType, 7);
    EXPECT_DOUBLE_EQ(target.fps, 50.0);
}

TEST(ParamSyncRules, AdjustmentSetsTheAspectAndSizeOfTheTargetsNewMode)
{
    struct Case {
        const char* name;
        SourceInfo::OrvaneMedia targetKind;
        int sourceMode;
        float aspect;
        int width;
        int height;
    } cases[] = {
        { "panorama onto single lens", SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, 3, 1.0f, 1920, 1920 },
        { "panorama onto 360", SourceInfo::ORVANE_MEDIA_TARVO_360, 3, 2.0f, 1920, 960 },
        { "reframe", SourceInfo::ORVANE_MEDIA_TARVO_SINGLE, 2, 16.0f / 9.0f, 1920, 1080 },
        { "cylinder", SourceInfo::ORVANE_MEDIA_TARVO_360, 4, 16.0f / 9.0f, 1920, 1080 },
    };
    for (const Case& c : cases) {
        RenderConfig source = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
        source.proj_mode = c.sourceMode;
        source.mainview_params_equi.yaw = 33.0f;
        RenderConfig target = item(c.targetKind);
        target.proj_mode = 2;
        paramsync::copyAdjustment(source, target);
        EXPECT_EQ(target.proj_mode, c.sourceMode) << c.name;
        EXPECT_FLOAT_EQ(target.mainview_params_equi.yaw, 33.0f) << c.name;
        EXPECT_FLOAT_EQ(target.aspect_ratio, c.aspect) << c.name;
        EXPECT_EQ(target.dst_width, c.width) << c.name;
        EXPECT_EQ(target.dst_height, c.height) << c.name;
    }
}

TEST(ParamSyncRules, AdjustmentCopiesTheReframedViewOnlyWithoutKeyFramesInTheTargetsView)
{
    RenderConfig source = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
    source.proj_mode = 4;
    source.use_cylinder_projection_mode = true;
    source.mainview_params_reframe.fov = 150.0f;

    // Reframed target with key frames of its own: the reframe view stays.
    RenderConfig keyed = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
    keyed.proj_mode = 2;
    keyed.keyframes.resize(1);
    keyed.keyframes_equi.clear();
    paramsync::copyAdjustment(source, keyed);
    EXPECT_FLOAT_EQ(keyed.mainview_params_reframe.fov, 110.0f);
    EXPECT_FALSE(keyed.use_cylinder_projection_mode);

    // Panorama target whose key frames are all reframed ones: its panorama
    // list is empty, so the reframe view comes along.
    RenderConfig panorama = keyed;
    panorama.proj_mode = 3;
    paramsync::copyAdjustment(source, panorama);
    EXPECT_FLOAT_EQ(panorama.mainview_params_reframe.fov, 150.0f);
    EXPECT_TRUE(panorama.use_cylinder_projection_mode);
}

TEST(ParamSyncRules, RatioOf360DialogOnlyBetweenReframedViews)
{
    struct Case {
        int sourceMode;
        int targetMode;
        bool copied;
    } cases[] = { { 3, 3, false }, { 2, 3, false }, { 3, 2, false }, { 2, 4, true } };
    for (const Case& c : cases) {
        RenderConfig source = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
        source.proj_mode = c.sourceMode;
        source.aspect_ratio = 1.0f;
        source.dst_width = 1080;
        source.dst_height = 1080;
        RenderConfig target = item(SourceInfo::ORVANE_MEDIA_TARVO_360);
        target.proj_mode = c.targetMode;
        target.aspect_ratio = 2.0f;
        target.dst_width = 1920;
        target.dst_height = 960;
        paramsync::copyRatio360(source, target);
        EXPECT_EQ(target.dst_width == 1080 && target.dst_height == 1080 && target.aspect_ratio == 1.0f, c.copied)
            << c.sourceMode << "->" << c.targetMode;
    }
}

TEST(ParamSyncRules, RatioOfSecondBrandBetween360OrBothEyeItems)
{
    struct Case {
        SourceInfo::OrvaneMedia sourceKind;
        int sourceStereo;
        SourceInfo::OrvaneMedia targetKind;
        int targetStereo;
        bool copied;
    } cases[] = {
        { SourceInfo::ORVANE_MEDIA_QUINDLE_360, 2, SourceInfo::ORVANE_MEDIA_QUINDLE_360, 0, true },
        { SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 2, SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 2, true },
        { SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 2, SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 0, false },
        { SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 1, SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 1, false },
        { SourceInfo::ORVANE_MEDIA_QUINDLE_360, 2, SourceInfo::ORVANE_MEDIA_QUINDLE_VR180, 2, false },
    };
    for (const Case& c : cases) {
        RenderConfig source = item(c.sourceKind);
        source.stereo_mode = c.sourceStereo;
        source.dst_width = 1234;
        RenderConfig target = item(c.targetKind);
        target.stereo_mode = c.targetStereo;
        target.dst_width = 1920;
        paramsync::copyRatioQuindle(source, target);
        EXPECT_EQ(target.dst_width == 1234, c.copied) << c.sourceKind << "/" << c.sourceStereo << " -> " << c.targetKind
                                                      << "/" << c.targetStereo;
    }
}

TEST(ParamSyncRules, OpticalFlowOfSecondBrandKeepsADiveTargetsOwnSwitch)
{
    struct Case {
        bool sourceFlow;
        int targetCover;
        bool targetFlow;
        bool expectedFlow;
        bool expectedDynamic;
    } cases[] = {
        { true, 1, false, false, false }, // dive target keeps its own (off), dynamic follows it off
        { true, 0, false, true, true },
        { false, 1, true, false, false },
        { false, 0, true, false, false },
    };
    for (const Case& c : cases) {
        RenderConfig source = item(SourceInfo::ORVANE_MEDIA_QUINDLE_360);
        source.optical_flow_on = c.sourceFlow;
        RenderConfig target = item(SourceInfo::ORVANE_MEDIA_QUINDLE_360);
        target.lens_cover_mode = c.targetCover;
        target.optical_flow_on = c.targetFlow;
        target.use_dynamic_stitch = true;
        paramsync::copyOpticalFlowQuindle(source, target);
        EXPECT_EQ(target.optical_flow_on, c.expectedFlow);
        EXPECT_EQ(target.use_dynamic_stitch, c.expectedDynamic);
    }
}

TEST(ParamSyncRules, StereoStabilisationNeedsTwoFilesTheCameraDidNotStabilise)
{
    for (int stabilised = 0; stabilised < 3; ++stabilised) {
        RenderConfig source = item(SourceInfo::ORVANE_MEDIA_ZELKO_STEREO);
        RenderConfig target = item(SourceInfo::ORVANE_MEDIA_ZELKO_STEREO);
        source.source_info.metadata->stbFlagAny = stabilised == 1;
        target.source_info.metadata->stbFlagAny = stabilised == 2;
        source.stab_mode = 2;
        source.gravity_correction = false;
        paramsync::copyStabilisationStereo(source, target);
        EXPECT_EQ(target.stab_mode, stabilised == 0 ? 2 : 0) << stabilised;
        EXPECT_EQ(target.gravity_correction, stabilised != 0) << stabilised;
    }
}
