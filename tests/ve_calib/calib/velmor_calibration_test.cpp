// The calibration driver: frame preparation, refusals, progress, and the
// whole "2lens" calibration of a perturbed rig against the rig that
// rendered the frame; the folder run with its rig lookup, first-lens roll
// and statistics file.
#include "ve_calib/calib/velmor_calibration.h"

#include "calib_test_files.h"
#include "fisheyepair/fisheye_pair.h"
#include "logged.h"
#include "stills/stillfixtures.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/random_source.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/filesystem.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

using namespace velmor;
using velmor::opencv::Camera;
using velmor::opencv::Rig;
using vetest::frameConvention;
using vetest::pairDisagreement;
using vetest::sideBySide;
namespace fs = boost::filesystem;

// The progress callback is a plain function with no context argument, so the values land in this
// global. Tests that compare it clear it just before the run they look at.
std::vector<int> g_progress;
void recordProgress(int value)
{
    g_progress.push_back(value);
}

// Angle in degrees, without a sign, of the turn that takes one rotation to the other. The
// transpose inverts b, and the trace of a rotation by t is 1 + 2 cos t: equal matrices give trace
// 3, cosine 1 and angle 0.
double angleBetween(const cv::Matx33d& a, const cv::Matx33d& b)
{
    const cv::Matx33d d = a * b.t();
    // Rounding can push the cosine of nearly equal rotations just past 1, where acos would return
    // NaN and spoil the comparison, hence the clamp.
    const double c = std::max(-1.0, std::min(1.0, (cv::trace(d) - 1) / 2));
    return std::acos(c) * 180 / CV_PI;
}

TEST(CalibrationFrames, SplitFrames)
{
    struct Case {
        cv::Size in;
        cv::Size half;
        bool sideBySide;
    };
    const Case cases[] = {
        { { 3840, 1920 }, { 1920, 1920 }, true }, { { 1920, 3840 }, { 1920, 1920 }, false },
        { { 1000, 2000 }, { 1000, 1000 }, false }, // width exactly half the height
    };
    for (const Case& c : cases) {
        cv::Mat frame(c.in, CV_8UC1, cv::Scalar(0));
        // Only the second half is painted, so the non-zero counts below show both where the cut
        // lies and which half is appended first.
        if (c.sideBySide)
            frame(cv::Rect(c.in.width / 2, 0, c.in.width / 2, c.in.height)).setTo(200);
        else
            frame(cv::Rect(0, c.in.height / 2, c.in.width, c.in.height / 2)).setTo(200);
        // One empty image is already in the list. Appending two halves gives three entries, while
        // clearing first would give two.
        std::vector<cv::Mat> out { cv::Mat() };
        splitFrames(frame, out);
        ASSERT_EQ(out.size(), 3u) << "appends without clearing";
        EXPECT_EQ(out[1].size(), c.half);
        EXPECT_EQ(out[2].size(), c.half);
        EXPECT_EQ(cv::countNonZero(out[1]), 0);
        EXPECT_EQ(cv::countNonZero(out[2]), c.half.area());
    }
}

TEST(CalibrationFrames, ThreeLensStripSplit)
{
    struct Case {
        std::vector<cv::Size> in;
        bool split;
    };
    // The ratios straddle the accepted band around 3. 6200 / 2000 as a float is 3.0999999, just
    // under the double 3.1, so this case depends on the precision of the division. Two strips at
    // once are left alone, whatever their ratio.
    const Case cases[] = {
        { { { 5760, 1920 } }, true },
        { { { 5000, 1920 } }, false }, // ratio 2.6
        { { { 6144, 1920 } }, false }, // ratio 3.2
        { { { 6200, 2000 } }, true }, // ratio 3.1 in single precision
        { { { 5760, 1920 }, { 5760, 1920 } }, false },
    };
    for (const Case& c : cases) {
        std::vector<cv::Mat> frames;
        for (const cv::Size& s : c.in) {
            cv::Mat f(s, CV_8UC1);
            // Integer division turns the column into a lens index before the multiplication: at
            // width 5760, column 1919 gives 0, column 1920 gives 100 and column 3840 gives 200.
            // Each third therefore carries its own grey level.
            for (int x = 0; x < s.width; ++x)
                f.col(x).setTo(x * 3 / s.width * 100);
            frames.push_back(f);
        }
        yorth_splitIfNeeded(frames);
        // A refused input has to come back with its count and size unchanged.
        if (!c.split) {
            EXPECT_EQ(frames.size(), c.in.size()) << c.in[0];
            EXPECT_EQ(frames[0].size(), c.in[0]);
            continue;
        }
        // The third is rounded down: 6200 / 3 is 2066, so each of the two pairs is 4132 wide.
        const int d = c.in[0].width / 3;
        ASSERT_EQ(frames.size(), 2u) << c.in[0];
        EXPECT_EQ(frames[0].size(), cv::Size(2 * d, c.in[0].height));
        // Lens 0 with lens 1, then lens 0 with lens 2.
        EXPECT_EQ(frames[0].at<uchar>(0, 0), 0);
        // Sampled in the middle of the right-hand lens. With a width that 3 does not divide, the
        // painted levels change a column away from d, so a sample on the border could read the
        // neighbour.
        EXPECT_EQ(frames[0].at<uchar>(0, d + d / 2), 100);
        EXPECT_EQ(frames[1].at<uchar>(0, 0), 0);
        EXPECT_EQ(frames[1].at<uchar>(0, d + d / 2), 200);
    }
}

TEST(CalibrationFrames, AbnormalFrames)
{
    const cv::Mat black(400, 800, CV_8UC3, cv::Scalar::all(0));
    cv::Mat textured(400, 800, CV_8UC3);
    cv::randu(textured, 0, 255);
    // The clone matters: copies of a cv::Mat share their pixels, and blackening a plain copy would
    // also blank the textured frame tested below.
    cv::Mat halfBlack = textured.clone();
    // Bottom quarter of the left lens only; the right lens and the rest of the left one keep their
    // texture.
    halfBlack(cv::Rect(0, 300, 400, 100)).setTo(0);
    EXPECT_TRUE(VelmorCalibration::isAbnormalFrame(black));
    EXPECT_FALSE(VelmorCalibration::isAbnormalFrame(textured));
    EXPECT_TRUE(VelmorCalibration::isAbnormalFrame(halfBlack)) << "either lower lens area without edges";
    EXPECT_TRUE(VelmorCalibration::isAbnormalFrame(cv::Mat()));
}

TEST(CalibrationCentreFit, TakenWithin200Pixels)
{
    // Offsets of the fitted centre from the camera's present one, in pixels. The limit is
    // exclusive and applies to each axis by itself: (-150, 150) is 212 pixels away in a straight
    // line and is still taken.
    struct Case {
        double dx, dy;
        bool taken;
    };
    const Case cases[]
        = { { 199.9, 0, true }, { 200, 0, false }, { 0, -199.9, true }, { 0, -200, false }, { -150, 150, true } };
    for (const Case& c : cases) {
        // A fresh camera for each case, since an accepted centre is written into it and would
        // shift the start of the next one.
        Camera cam = vetest::unflippedPair(1000).cams[0];
        const double cx = cam.K(0, 2), cy = cam.K(1, 2), f = cam.K(0, 0);
        LoggerCapture capture;
        EXPECT_EQ(VelmorCalibration::takeFittedCentre(cam, cx + c.dx, cy + c.dy, 1.5, 2.5), c.taken) << c.dx << c.dy;
        EXPECT_EQ(cam.K(0, 2), c.taken ? cx + c.dx : cx);
        EXPECT_EQ(cam.K(1, 2), c.taken ? cy + c.dy : cy);
        // Taking a centre must not touch the focal length.
        EXPECT_EQ(cam.K(0, 0), f);
        // The last two arguments, 1.5 and 2.5, show up in the message of a refused centre, printed
        // with two decimals. For an accepted one only the start of the message is checked.
        EXPECT_TRUE(logged(capture, c.taken ? "fitted center: [" : "fitted center: [1.50, 2.50], skipped"));
    }
}

TEST(CalibrationDriver, RefusalsLeaveTheResultAlone)
{
    VelmorCalibration::setProgressCallback(recordProgress);
    const Rig rig = sideBySide(vetest::unflippedPair(200));
    Rig result;
    // Marker values in the result and the statistics. A refusal that wrote to either would change
    // them, and they are compared once after all three refusals.
    result.info = "untouched";
    Stats stats;
    stats.match_count = 7;
    {
        g_progress.clear();
        LoggerCapture capture;
        EXPECT_FALSE(
            VelmorCalibration::doCalibration({}, stats, rig, result, "2lens", "sfm", "", false, false, false, false));
        EXPECT_TRUE(logged(capture, "no frames loaded"));
        // Progress 0 is reported even when there are no frames, so a caller sees a run begin
        // before it is refused.
        EXPECT_EQ(g_progress, std::vector<int>({ 0 }));
    }
    {
        g_progress.clear();
        LoggerCapture capture;
        const cv::Mat black(200, 400, CV_8UC3, cv::Scalar::all(0));
        // The third of the four closing flags is on in this call. The grey frame below is just as
        // featureless, but with that flag off it gets past the abnormal-frame refusal and fails
        // later, in the refinement.
        EXPECT_FALSE(VelmorCalibration::doCalibration(
            { black }, stats, rig, result, "2lens", "sfm", "", false, false, true, false));
        EXPECT_TRUE(logged(capture, "Frame abnormal!"));
        EXPECT_EQ(g_progress, std::vector<int>({ 0 }));
    }
    {
        // Nothing to match: the refinement fails and so does the call.
        LoggerCapture capture;
        const cv::Mat grey(200, 400, CV_8UC3, cv::Scalar::all(128));
        EXPECT_FALSE(VelmorCalibration::doCalibration(
            { grey }, stats, rig, result, "2lens", "sfm", "", false, false, false, false));
        EXPECT_TRUE(logged(capture, "refinement failed"));
    }
    EXPECT_EQ(result.info, "untouched");
    EXPECT_TRUE(result.cams.empty());
    EXPECT_EQ(stats.match_count, 7);
    // The callback outlives this test unless it is removed, and later runs in the same process
    // would go on appending to g_progress.
    VelmorCalibration::setProgressCallback(nullptr);
}

constexpr float kDegree = static_cast<float>(CV_PI / 180);

// The known rig's lenses (the second with the first one's distortion and
// focal length, as the calibration models a rig) rendered from a textured
// panorama into one side-by-side frame. The frame is 1440 x 720 instead of a camera's
// 5760 x 2880 to keep the test quick.
class TwoLensCalibration : public ::testing::Test {
protected:
    static constexpr int kLens = 720;
    // Runs once for the suite, because rendering is the slow part. The random seed set here stays
    // in force through all the suite's tests until the teardown clears it. The frame is also
    // written to the current directory for looking at; the tests use the copy in memory.
    static void SetUpTestSuite()
    {
        opencv::setRandomSeed(44);
        cv::Mat grey = vetest::texturedPanorama(2048, 1024, 5);
        cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
        // The truth is kept in the layout the renderer takes, one image per lens. Wherever it
        // meets the calibration it first goes through sideBySide and then frameConvention.
        truth = vetest::sharedDistortion(vetest::unflippedPair(kLens));
        const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama, truth);
        cv::hconcat(lenses[0], lenses[1], frame);
        cv::imwrite("calibration_2lens_frame.png", frame);
    }
    static void TearDownTestSuite() { opencv::clearRandomSeed(); }

    // Against the truth: focal lengths, image radii at 90 degrees, principal
    // points, the second lens's turn relative to the first, and the seam
    // disagreement: world directions around the seam projected through the
    // true lenses and turned back into rays through the result's.
    struct Errors {
        double focal[2];
        double radius90[2];
        double rotation; // degrees, second lens relative to the first
        double principal[2];
        double seamMean = 0, seamMax = 0; // degrees
    };
    // The result must hold two cameras in the side-by-side frame convention. The truth is
    // converted to the same convention here, so that pixel values and rotations can be subtracted
    // directly.
    static Errors errorsOf(const Rig& result)
    {
        const Rig t = frameConvention(sideBySide(truth));
        Errors e {};
        for (int k = 0; k < 2; ++k) {
            e.focal[k] = std::fabs(result.cams[k].K(0, 0) - t.cams[k].K(0, 0));
            // Focal length and distortion can partly make up for each other, so the radius at
            // which a ray 90 degrees off the axis lands is compared as well as the focal length.
            e.radius90[k] = std::fabs(velmor::CameraFactory::getRadiusForFOV(result.cams[k], 90.f)
                - velmor::CameraFactory::getRadiusForFOV(t.cams[k], 90.f));
            e.principal[k]
                = std::hypot(result.cams[k].K(0, 2) - t.cams[k].K(0, 2), result.cams[k].K(1, 2) - t.cams[k].K(1, 2));
        }
        // The product of one rotation with the other's transpose cancels a turn shared by the
        // whole rig: (R1 Q)(R0 Q)^T equals R1 R0^T. Only the error between the two lenses remains.
        e.rotation = angleBetween(result.cams[1].R * result.cams[0].R.t(), t.cams[1].R * t.cams[0].R.t());
        std::vector<cv::Vec3f> seam;
        // 120 steps around the circle at three heights make 360 directions. A height of 0.12 over
        // a horizontal length of 1 lies atan(0.12), about 6.8 degrees, off the z = 0 plane.
        for (int a = 0; a < 360; a += 3)
            for (float z : { -0.12f, 0.f, 0.12f })
                seam.emplace_back(std::cos(a * kDegree), std::sin(a * kDegree), z);
        pairDisagreement(t, result, seam, e.seamMean, e.seamMax);
        return e;
    }

    // Static, because SetUpTestSuite fills them once and every test of the suite shares them.
    // Tests work on copies and must not change them.
    static cv::Mat panorama, frame;
    static Rig truth;
};
cv::Mat TwoLensCalibration::panorama, TwoLensCalibration::frame;
Rig TwoLensCalibration::truth;

// Starts from a rig with known errors and checks both how close the result comes to the truth and
// how much better it is than the start.
TEST_F(TwoLensCalibration, PerturbedRigIsRecovered)
{
    Rig start = frameConvention(sideBySide(truth));
    for (Camera& c : start.cams) {
        // Both focal entries grow by one percent while the principal point stays. The distortion
        // is unchanged, so its stored inverse still fits and is handed back as it is.
        cv::Matx33d K = c.K;
        K(0, 0) *= 1.01;
        K(1, 1) *= 1.01;
        c.set_KD(K, c.D, c.Dinv);
    }
    // Multiplying from the left turns the lens about its own y axis. The relative rotation becomes
    // rotY(0.5) R1 R0^T, so the start is off by exactly half a degree in errorsOf.
    start.cams[1].set_RT(vetest::rotY(0.5) * start.cams[1].R, start.cams[1].T);
    const Errors before = errorsOf(start);

    VelmorCalibration::setProgressCallback(recordProgress);
    g_progress.clear();
    Stats stats;
    Rig result;
    // This run is given a cache folder so that the debug output can be looked for at the end; the
    // other runs on frames in memory pass an empty path.
    vetest::ScratchFolder cache;
    ASSERT_TRUE(VelmorCalibration::doCalibration(
        { frame }, stats, start, result, "2lens", "sfm", cache.path(), false, false, false, false));
    VelmorCalibration::setProgressCallback(nullptr);
    // The exact sequence is expected, so adding, dropping or reweighting a reported step of the
    // calibration needs a change here too.
    EXPECT_EQ(g_progress, std::vector<int>({ 0, 5, 7, 27, 50, 52, 72, 95, 100 }));

    ASSERT_EQ(result.cams.size(), 2u);
    // Each camera of a side-by-side rig carries the width of the whole frame, 1440 here, not that
    // of its own 720 pixel half.
    EXPECT_EQ(result.cams[0].width, 2 * kLens);
    const Errors after = errorsOf(result);
    std::printf("2lens recovery: radius at 90 deg %.3f / %.3f px (from %.3f / %.3f), focal %.3f / %.3f px (from "
                "%.3f / %.3f), rotation %.4f deg (from %.4f), principal %.3f / %.3f px\n",
        after.radius90[0], after.radius90[1], before.radius90[0], before.radius90[1], after.focal[0], after.focal[1],
        before.focal[0], before.focal[1], after.rotation, before.rotation, after.principal[0], after.principal[1]);
    std::printf("2lens seam disagreement: mean %.4f deg, max %.4f deg (from %.4f / %.4f)\n", after.seamMean,
        after.seamMax, before.seamMean, before.seamMax);
    std::printf("2lens statistics: %d pairs (%d left, %d mid, %d right), x %.3f px, y %.3f px\n", stats.match_count,
        stats.match_count_left, stats.match_count_mid, stats.match_count_right, stats.x_err_pixel, stats.y_err_pixel);
    EXPECT_LT(after.seamMean, 0.1);
    EXPECT_LT(after.seamMax, 0.3);
    // The fixed limits above could also be met by a start that was hardly wrong. Asking for a
    // fivefold improvement makes sure that the refinement did the work.
    EXPECT_LT(after.seamMean, before.seamMean / 5);
    for (int k = 0; k < 2; ++k) {
        EXPECT_LT(after.focal[k], 0.1) << k;
        EXPECT_LT(after.radius90[k], 0.2) << k;
        EXPECT_LT(after.principal[k], 0.5) << k;
    }
    // A turn of the second lens trades against its principal point.
    EXPECT_LT(after.rotation, 0.25);
    // The render worker's acceptance.
    EXPECT_GT(stats.match_count_left, 10);
    EXPECT_GT(stats.match_count_right, 10);
    EXPECT_LT(stats.x_err_pixel, 3.f);
    EXPECT_LT(stats.y_err_pixel, 6.f);
    // Calibrating frames in memory as here yields no roll of the first lens; the folder run
    // further down is where it is measured.
    EXPECT_FALSE(stats.has_cam0_rotation);
    // Debug images of the matching and the refined spaces.
    EXPECT_TRUE(fs::exists(fs::path(cache.path()) / "group-00"));
}

// With no error in the start, what is left is the drift the refinement adds by itself. It has to
// stay within the same seam limits as the recovery from a perturbed rig.
TEST_F(TwoLensCalibration, TrueRigStaysPut)
{
    Stats stats;
    Rig result;
    ASSERT_TRUE(VelmorCalibration::doCalibration(
        { frame }, stats, frameConvention(sideBySide(truth)), result, "2lens", "sfm", "", false, false, false, false));
    const Errors after = errorsOf(result);
    std::printf("2lens from the true rig: seam mean %.4f deg, max %.4f deg; radius at 90 deg %.3f / %.3f px, focal "
                "%.3f / %.3f px, rotation %.4f deg\n",
        after.seamMean, after.seamMax, after.radius90[0], after.radius90[1], after.focal[0], after.focal[1],
        after.rotation);
    EXPECT_LT(after.seamMean, 0.1);
    EXPECT_LT(after.seamMax, 0.3);
}

TEST_F(TwoLensCalibration, FramesAbove5760AreHalvedAndTheRigComesBackAtTheirSize)
{
    cv::Mat large;
    // Enlarged from 1440 x 720, so the picture gains pixels but no detail. Half of 7680 is 3840,
    // which is back under the 5760 limit.
    cv::resize(frame, large, cv::Size(7680, 3840), 0, 0, cv::INTER_CUBIC);
    Rig start = frameConvention(sideBySide(truth));
    // The start has to describe the enlarged frame, so it is scaled by the same factor of 7680 /
    // 1440, about 5.33.
    ASSERT_TRUE(velmor::CameraFactory::scaleRigBySize(start, 7680, 3840, false));
    Stats stats;
    Rig result;
    LoggerCapture capture;
    ASSERT_TRUE(VelmorCalibration::doCalibration(
        { large }, stats, start, result, "2lens", "sfm", "", false, false, false, false));
    ASSERT_EQ(result.cams.size(), 2u);
    // The halving must stay internal: the refined rig is returned for the frame that was passed
    // in, not for the one that was matched.
    EXPECT_EQ(result.cams[0].width, 7680);
    EXPECT_EQ(result.cams[0].height, 3840);
    double mean = 0, largest = 0;
    std::vector<cv::Vec3f> seam;
    for (int a = 0; a < 360; a += 6)
        seam.emplace_back(std::cos(a * kDegree), std::sin(a * kDegree), 0.f);
    pairDisagreement(start, result, seam, mean, largest);
    std::printf("2lens at 7680 x 3840: seam mean %.4f deg, max %.4f deg\n", mean, largest);
    // Looser than at the frame's own size: resizing keeps pixel centres while
    // scaling a rig scales principal points from the corner, half a pixel
    // apart per resize (up to 7680, then halved for matching).
    EXPECT_LT(mean, 0.3);
}

// The VR180 pair (scene at infinity) in the calibration's side-by-side
// layout, the second lens turned by half a degree; both lenses with the
// first one's focal length and distortion, as the calibration models them.
TEST(StereoCalibration, PerturbedPairPassesTheStereoLimits)
{
    opencv::setRandomSeed(46);
    cv::Mat grey = vetest::texturedPanorama(2048, 1024, 9);
    cv::Mat panorama;
    cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
    struct {
        int lensSize = 720;
    } options;
    const Rig lenses = vetest::sharedDistortion(vetest::vr180Rig(options.lensSize));
    const std::vector<cv::Mat> images = vetest::renderRigLenses(panorama, lenses);
    cv::Mat frame;
    cv::hconcat(images[0], images[1], frame);
    const Rig truth = frameConvention(sideBySide(lenses));
    Rig start = truth;
    start.cams[1].set_RT(vetest::rotY(0.5) * start.cams[1].R, start.cams[1].T);

    std::vector<cv::Vec3f> ahead; // within about 50 degrees of the view axis
    // A grid of 11 x 11 directions on the plane z = 1, reaching 1.0 each way: 45 degrees off the
    // axis at the middle of an edge and 54.7 at the corners.
    for (int y = -5; y <= 5; ++y)
        for (int x = -5; x <= 5; ++x)
            ahead.emplace_back(0.2f * x, 0.2f * y, 1.f);
    double beforeMean = 0, beforeMax = 0;
    pairDisagreement(truth, start, ahead, beforeMean, beforeMax);

    Stats stats;
    Rig result;
    ASSERT_TRUE(VelmorCalibration::doCalibration(
        { frame }, stats, start, result, "2lens_3d", "sfm", "", false, false, false, false));
    opencv::clearRandomSeed();
    double mean = 0, largest = 0;
    pairDisagreement(truth, result, ahead, mean, largest);
    const double rotation
        = angleBetween(result.cams[1].R * result.cams[0].R.t(), truth.cams[1].R * truth.cams[0].R.t());
    std::printf("2lens_3d: disagreement mean %.4f deg, max %.4f deg (from %.4f / %.4f), rotation %.4f deg; focal "
                "%.3f / %.3f px (locked); %d pairs (%d left, %d right), x %.3f px, y %.3f px\n",
        mean, largest, beforeMean, beforeMax, rotation, result.cams[0].K(0, 0) - truth.cams[0].K(0, 0),
        result.cams[1].K(0, 0) - truth.cams[1].K(0, 0), stats.match_count, stats.match_count_left,
        stats.match_count_right, stats.x_err_pixel, stats.y_err_pixel);
    EXPECT_LT(mean, 0.1);
    EXPECT_LT(mean, beforeMean / 5);
    EXPECT_LT(rotation, 0.3); // trades against the (constrained) principal points
    // Only the rotation was perturbed, so the start already has the true focal length. A tolerance
    // this small shows that the refinement did not move it.
    EXPECT_NEAR(result.cams[0].K(0, 0), truth.cams[0].K(0, 0), 1e-3) << "focal lengths are locked";
    // The render worker's acceptance for VR180 media.
    EXPECT_GT(stats.match_count_left, 10);
    EXPECT_GT(stats.match_count_right, 10);
    EXPECT_LT(stats.x_err_pixel, 20.f);
    EXPECT_LT(stats.y_err_pixel, 6.f);
}

// ---- folder run ---------------------------------------------------------

TEST(CalibrationRoll, FromLineNormals)
{
    const float deg = static_cast<float>(CV_PI / 180);
    // A marker: the refused calls below must leave the angle at 7.
    float angle = 7;
    // 60 and 120 degrees average to exactly 90, which would pass for a roll of 0. Each is too far
    // from 90 to count, so nothing is left and the call is refused.
    EXPECT_FALSE(VelmorCalibration::rollFromLineNormals({ 60 * deg, 120 * deg }, angle));
    EXPECT_EQ(angle, 7.f);
    EXPECT_FALSE(VelmorCalibration::rollFromLineNormals({}, angle));
    // 30 degrees is dropped; 88 and 94 average to 91, one degree past 90. With 30 included the
    // average would be 70.7 and the roll about -19.
    ASSERT_TRUE(VelmorCalibration::rollFromLineNormals({ 88 * deg, 94 * deg, 30 * deg }, angle));
    EXPECT_NEAR(angle, 1.f, 1e-4f);
}

TEST(CalibrationStatisticsFile, RollOrNaNOnEveryLine)
{
    vetest::ScratchFolder dir;
    Rig rig = sideBySide(vetest::unflippedPair(1920));
    Stats stats;
    stats.match_count = 3;
    stats.has_cam0_rotation = true;
    stats.cam0_rotation = 1.25f;
    const std::string path = dir.path() + "/stats.txt";
    saveStatsToFile(path, rig, stats);
    auto lines = vetest::readLines(path);
    // One heading line and one row for each of the two cameras.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
        "camera_idx, match_count, match_count_left, match_count_mid, match_count_right, "
        "x_err_pixel, y_err_pixel, x_err_parallax, y_err_parallax, cx, cy, offset_x, offset_y, "
        "cam0_rotation");
    // The match count and the first lens's roll belong to the whole run, so both camera rows
    // repeat them. Each value is followed by a comma and a space, the last one too, and readers of
    // the file have to expect that ending.
    for (int i = 0; i < 2; ++i) {
        const std::string& l = lines[static_cast<size_t>(i) + 1];
        EXPECT_EQ(l.rfind(std::to_string(i) + ", 3, ", 0), 0u) << l;
        EXPECT_NE(l.find(", 1.25, "), std::string::npos) << l;
        EXPECT_EQ(l.substr(l.size() - 2), ", ");
    }
    stats.has_cam0_rotation = false;
    saveStatsToFile(path, rig, stats);
    lines = vetest::readLines(path);
    // Without a roll the column holds nan, which keeps the number of columns the same. Finding it
    // in the first row also shows that the second save replaced the file: appended rows would come
    // after the old ones.
    EXPECT_NE(lines[1].find("nan, "), std::string::npos) << lines[1];
    saveStatsToFile(dir.path() + "/no/such/folder/stats.txt", rig, stats); // skipped silently
}

TEST(CalibrationText, WideToByteString)
{
    EXPECT_EQ(WStringToString(L"rig_01.xml"), "rig_01.xml");
    // Each wide character keeps only its low byte, so 0x141 becomes 0x41. Names outside the
    // single-byte range do not survive the conversion.
    const std::string s = WStringToString(std::wstring { wchar_t(0x141), L'a' });
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(s[0]), 0x41);
}

// A scene of horizontal stripes straight ahead of lens 0 (on a plane
// z = 1, within 15 degrees of +z) and the textured panorama elsewhere.
cv::Mat stripedLens(const cv::Mat& panorama, const Camera& cam)
{
    const cv::Mat rays = vetest::lensRays(cam);
    cv::Mat image = vetest::samplePicture(panorama, rays);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3f r = rays.at<cv::Vec3f>(y, x);
            // 0.966 is the cosine of 15 degrees. The test for a positive z comes first, so that
            // the division below never sees zero.
            if (r[2] <= 0 || r[2] < 0.966f * cv::norm(r))
                continue;
            // Smooth edges, so that the lens pixels do not turn them into steps.
            const double v = r[1] / r[2];
            // The sine repeats every 0.05 on the plane, giving about ten stripes across the 30
            // degree cone. The tanh flattens it into bands between about 30 and 220, clear of both
            // ends of the byte range.
            const double level = 125 + 95 * std::tanh(6 * std::sin(2 * CV_PI * v / 0.05));
            image.at<cv::Vec3b>(y, x) = cv::Vec3b::all(cv::saturate_cast<uchar>(level));
        }
    return image;
}

// Lenses of 2400 pixels (about the 2880 of a camera's 5760 x 2880 frame):
// the roll view of 400 pixels over 24 degrees needs about as many lens
// pixels for sharp edges.
class FolderRun : public ::testing::Test {
protected:
    static constexpr int kLens = 2400;
    static constexpr double kRoll = 2.0;
    static void SetUpTestSuite()
    {
        opencv::setRandomSeed(45);
        cv::Mat grey = vetest::texturedPanorama(2048, 1024, 7);
        cv::Mat panorama;
        cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
        truth = vetest::unflippedPair(kLens);
        // Only the first lens is rolled. The saved start rig does not know of it, so the run has
        // to find the two degrees from the stripes.
        truth.cams[0].set_RT(vetest::rotZ(kRoll) * truth.cams[0].R, truth.cams[0].T);
        cv::hconcat(stripedLens(panorama, truth.cams[0]), vetest::renderRigLenses(panorama, truth)[1], frame);
        cv::imwrite("calibration_folder_frame.png", frame);
    }
    static void TearDownTestSuite() { opencv::clearRandomSeed(); }
    // The work folder: the frame, a rig folder with the unrolled rig.
    void makeWorkFolder(const std::string& imageName)
    {
        ASSERT_TRUE(cv::imwrite(work.path() + "/" + imageName, frame));
        fs::create_directories(fs::path(work.path()) / "rigs");
        fs::create_directories(fs::path(work.path()) / "out");
        Rig start = sideBySide(vetest::unflippedPair(kLens));
        char name[64];
        // The size in the name is what the rig lookup goes by: for this 4800 x 2400 frame the file
        // is initial_4800x2400.xml.
        std::snprintf(name, sizeof name, "rigs/initial_%dx%d.xml", frame.cols, frame.rows);
        ASSERT_TRUE(start.save(work.path() + "/" + name));
    }
    // Not static: GoogleTest builds a new fixture object for each test, so each one begins with an
    // empty folder of its own.
    vetest::ScratchFolder work;
    static cv::Mat frame;
    static Rig truth;
};
cv::Mat FolderRun::frame;
Rig FolderRun::truth;

TEST_F(FolderRun, RollOfTheFirstLensAlone)
{
    makeWorkFolder("a.png");
    // The last flag restricts the run to the roll. With no output folder named, the statistics go
    // into the work folder, even though a folder called out exists there.
    ASSERT_TRUE(VelmorCalibration::doCalibration(
        work.path(), "rigs", "", "2lens", "sfm", "", false, false, false, false, true));
    EXPECT_FALSE(fs::exists(fs::path(work.path()) / "out" / "stats.txt"));
    const auto lines = vetest::readLines(work.path() + "/stats.txt");
    ASSERT_EQ(lines.size(), 3u);
    const std::string& l = lines[1];
    // The row ends in a comma and a space, which start at size - 2. Searching back from size - 3
    // skips them and finds the separator in front of the last value; stod then stops at the
    // closing comma.
    const size_t last = l.rfind(", ", l.size() - 3);
    const double roll = std::stod(l.substr(last + 2));
    std::printf("first-lens roll: measured %.3f deg, true %.3f deg\n", roll, kRoll);
    // Only the size is compared here. The direction is covered below: the unrolled lens is 2
    // degrees from the truth, and a correction the wrong way would leave it 4 degrees off.
    EXPECT_NEAR(std::fabs(roll), kRoll, 0.2);

    // The turned first camera is the true one.
    Rig rig = sideBySide(vetest::unflippedPair(kLens));
    float angle = 0;
    // Measures the roll and also turns the first camera of the rig passed in, which is why the rig
    // is compared afterwards.
    ASSERT_TRUE(VelmorCalibration::calcLensRotation(frame, rig, angle));
    const double off = angleBetween(rig.cams[0].R, truth.cams[0].R);
    std::printf("first lens after the roll: %.3f deg from the truth\n", off);
    EXPECT_LT(off, 0.2);
}

TEST_F(FolderRun, WholeRunWritesTheRefinedRigAndStatistics)
{
    makeWorkFolder("frame.png");
    ASSERT_TRUE(VelmorCalibration::doCalibration(
        work.path(), "rigs", "refined_rig.xml", "2lens", "sfm", "out", false, false, false, false, false));
    // The results are written twice: under fixed names in the output folder, and in the work
    // folder under the rig name that was passed in, with the statistics beside it.
    for (const char* name :
        { "out/refined.xml", "out/refined.txt", "out/stats.txt", "refined_rig.xml", "refined_rig.txt", "stats.txt" })
        EXPECT_TRUE(fs::exists(fs::path(work.path()) / name)) << name;
    Rig refined;
    ASSERT_TRUE(refined.load(work.path() + "/out/refined.xml"));
    ASSERT_EQ(refined.cams.size(), 2u);
    // No frameConvention here, unlike the tests on frames in memory: the rig files are in the
    // plain side-by-side layout, as is the start that makeWorkFolder saves.
    const Rig t = sideBySide(truth);
    // The unrolled start is 2 degrees off in this relative rotation as well, so the limit of 0.05
    // is met only if the roll is taken up in the refined rig.
    const double rotation = angleBetween(refined.cams[1].R * refined.cams[0].R.t(), t.cams[1].R * t.cams[0].R.t());
    const double first = angleBetween(refined.cams[0].R, t.cams[0].R);
    std::printf("folder run: relative rotation %.4f deg off, first lens %.4f deg off, focal %.3f px off\n", rotation,
        first, std::fabs(refined.cams[1].K(0, 0) - t.cams[1].K(0, 0)));
    EXPECT_LT(rotation, 0.05);
    EXPECT_LT(first, 0.2);
    const auto lines = vetest::readLines(work.path() + "/out/stats.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("0, ", 0), 0u);
}

TEST_F(FolderRun, RefusedFolders)
{
    LoggerCapture capture;
    // Has to come before makeWorkFolder, while the folder still holds no image.
    EXPECT_FALSE(VelmorCalibration::doCalibration(
        work.path(), "rigs", "", "2lens", "sfm", "", false, false, false, false, true));
    EXPECT_TRUE(logged(capture, "working directory empty!"));

    makeWorkFolder("a.png");
    EXPECT_FALSE(VelmorCalibration::doCalibration(
        work.path(), "missing", "", "2lens", "sfm", "", false, false, false, false, true));
    EXPECT_TRUE(logged(capture, "not file neither folder!"));

    // Output names must stay inside the work folder.
    for (const char* out : { "../elsewhere", "/tmp/elsewhere" }) {
        // One relative path that climbs out and one absolute path, each tried as the output folder
        // and as the name of the refined rig.
        EXPECT_FALSE(VelmorCalibration::doCalibration(
            work.path(), "rigs", "", "2lens", "sfm", out, false, false, false, false, true))
            << out;
        EXPECT_FALSE(VelmorCalibration::doCalibration(
            work.path(), "rigs", out, "2lens", "sfm", "", false, false, false, false, true))
            << out;
    }

    // An image of another size.
    cv::Mat small;
    // Half size, 2400 x 1200, next to the 4800 x 2400 of a.png. The message has to name the file
    // that does not fit.
    cv::resize(frame, small, cv::Size(), 0.5, 0.5);
    ASSERT_TRUE(cv::imwrite(work.path() + "/b.png", small));
    EXPECT_FALSE(VelmorCalibration::doCalibration(
        work.path(), "rigs", "", "2lens", "sfm", "", false, false, false, false, true));
    EXPECT_TRUE(logged(capture, "b.png is"));
    // Checked after all the refusals: none of them may leave a statistics file behind.
    EXPECT_FALSE(fs::exists(fs::path(work.path()) / "stats.txt"));
}

TEST_F(FolderRun, StackedLensesBecomeSideBySideAndTheRigComesBySize)
{
    // Top lens over bottom lens, read in byte order of the names.
    cv::Mat stacked;
    // The same two lenses as in frame, now 2400 x 4800. Unless it is rearranged to 4800 x 2400 it
    // would differ in size from b.png, and the folder would be refused for mixed sizes.
    cv::vconcat(frame(cv::Rect(0, 0, kLens, kLens)), frame(cv::Rect(kLens, 0, kLens, kLens)), stacked);
    ASSERT_TRUE(cv::imwrite(work.path() + "/A.png", stacked));
    makeWorkFolder("b.png");
    LoggerCapture capture;
    ASSERT_TRUE(VelmorCalibration::doCalibration(
        work.path(), "rigs", "", "2lens", "sfm", "", false, false, false, false, true));
    // The stacked image is first in order, yet the rig found is the one for 4800 x 2400, so the
    // lookup uses the size after the rearrangement.
    EXPECT_TRUE(logged(capture, "using rig xml: initial_4800x2400.xml"));
}

} // namespace
