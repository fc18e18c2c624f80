// The stabilised export of a rolling-shutter camera against a known motion,
// measured from the exported pictures alone: a clip of the known panorama
// whose lenses are read out row by row while the camera sways and shakes,
// imported and exported in each stabilisation mode, beside the same clip
// taken all at once.
#include "camera_pipeline.h"
#include "shutter_truth.h"

#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fisheyepair/fisheye_pair.h"

using namespace pipelinetest;

TEST(RollingShutterExport, EachModeTakesTheShutterOutAsTheMotionSays)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    constexpr int frames = 30;

    ShutterClipSpec spec;
    spec.frames = frames;
    spec.rollingShutter = false;
    const ShutterClip global = makeShutterClip(spec, folder);
    spec.rollingShutter = true;
    const ShutterClip rolling = makeShutterClip(spec, folder);
    ASSERT_TRUE(global.info.imu_info && rolling.info.imu_info);
    ASSERT_TRUE(rolling.info.metadata && rolling.info.metadata->rollingShutterReady);
    std::printf("[ measured ] readout time %.4f s\n", rolling.readoutTime);
    ASSERT_GT(rolling.readoutTime, 0.01);

    // The reference: every row of a frame taken at once, exported as it is
    // (stabilisation off, so without rolling-shutter rows either).
    const ExportFigures globalOff
        = exportAndMeasure(global.info, frames, RenderConfig::STAB_OFF, dir.path(), "global_off");
    printFigures("global shutter, off", globalOff);
    ASSERT_EQ(globalOff.frames, frames);

    struct Case {
        const char* name;
        int mode;
    };
    // Horizon steady: the free view with its default horizon correction.
    const Case cases[] = {
        { "rolling, off", RenderConfig::STAB_OFF },
        { "rolling, full lock", RenderConfig::STAB_FULL_LOCK },
        { "rolling, horizon steady", RenderConfig::STAB_ANTI_SHAKE },
    };
    ExportFigures off;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExportFigures f = exportAndMeasure(
            rolling.info, frames, c.mode, dir.path(), QString::fromLatin1(c.name).replace(' ', '_').remove(','));
        printFigures(c.name, f);
        ASSERT_EQ(f.frames, frames);
        if (c.mode == RenderConfig::STAB_OFF) {
            off = f;
            continue;
        }
        // With the correction on, what is left inside a frame is what a
        // global shutter leaves.
        EXPECT_LE(f.wobbleMedian, globalOff.wobbleMedian + 0.01);
        EXPECT_LE(f.wobbleP95, globalOff.wobbleP95 + 0.02);
        if (c.mode == RenderConfig::STAB_FULL_LOCK) {
            EXPECT_LE(f.lockMedian, 0.1);
            EXPECT_LE(f.lockMax, 0.2);
        }
        EXPECT_LE(f.uprightMedian, 0.1);
        EXPECT_LE(f.uprightMax, 0.1);
    }
    // The fixture's shutter is strong enough to see: uncorrected, the frames wobble.
    EXPECT_GT(off.wobbleMedian, globalOff.wobbleMedian + 0.05);
    EXPECT_GT(off.wobbleP95, globalOff.wobbleP95 + 0.1);
}

TEST(RollingShutterExport, TheFitFindsAKnownTurnOfThePanorama)
{
    // The measurement itself: the panorama turned by a known rotation is
    // fitted with that rotation and leaves (almost) nothing inside the frame.
    const cv::Matx33d truth = vetest::rotY(7.0) * vetest::rotX(-2.5) * vetest::rotZ(1.5);
    const cv::Mat frame = vetest::turnEquirectangular(shutterPanorama(), truth);
    const FrameTurn fit = fitFrameTurn(frame, shutterPanorama(), cv::Matx33d::eye());
    ASSERT_TRUE(fit.ok);
    const cv::Matx33d e = truth.t() * fit.turn;
    const double off = std::acos(std::min(1.0, (cv::trace(e) - 1.0) / 2.0)) * 180.0 / M_PI;
    std::vector<double> r = fit.residuals;
    std::sort(r.begin(), r.end());
    std::printf("[ measured ] fit of a known turn: %.4f deg off, %zu points, residual median %.4f, p95 %.4f\n", off,
        r.size(), r[r.size() / 2], r[r.size() * 95 / 100]);
    EXPECT_LT(off, 0.02);
    EXPECT_LT(r[r.size() / 2], 0.02);
}
