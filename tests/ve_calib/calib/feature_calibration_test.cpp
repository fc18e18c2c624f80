// The feature calibration front end: cameras to and from messages, captured
// frames (the caller's pixels never change), manual-match files (checked),
// the match statistics of both modes on hand-placed matches and their file.
#include "ve_calib/calib/feature_calibration.h"

#include "calib_test_files.h"
#include "fisheyepair/fisheye_pair.h"
#include "logged.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/warper.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using namespace velmor;
using velmor::opencv::Camera;
using velmor::opencv::Rig;

TEST(FeatureCalibrationCameras, TranslationResetAndZeroed)
{
    Rig rig = vetest::unflippedPair(400);
    rig.cams[1].set_RT(rig.cams[1].R, cv::Vec3d(0.1, 0.2, 0.3));
    FeatureCalibration fc;
    // With true the rig's translations are dropped and each camera starts at (0, 0, -1). The
    // values 0.1, 0.2 and 0.3 set above would show if any of T came through.
    fc.setCameraRig(rig, true);
    ASSERT_EQ(fc.camera_count_, 2);
    for (const CameraParameter& c : fc.cameras_) {
        ASSERT_EQ(c.translation_size(), 3);
        EXPECT_EQ(c.translation(0), 0.f);
        EXPECT_EQ(c.translation(1), 0.f);
        EXPECT_EQ(c.translation(2), -1.f);
    }
    EXPECT_EQ(fc.feature_matcher_.cameras.size(), 2u);

    // With false T is kept on the way in, which the round trip through the camera messages below
    // confirms.
    fc.setCameraRig(rig, false);
    Rig back;
    fc.getCameraRig(back, false);
    ASSERT_EQ(back.cams.size(), 2u);
    // The tolerances leave room for rounding in the messages: tight for a translation below 1,
    // wider for a focal length in pixels.
    EXPECT_NEAR(back.cams[1].T[2], 0.3, 1e-6);
    EXPECT_NEAR(back.cams[0].K(0, 0), rig.cams[0].K(0, 0), 1e-3);
    // Here the translation is zeroed on the way out, although the stored cameras still hold it.
    // The rig passed in already has two cameras, so a count of 2 also shows that they are replaced
    // and not appended.
    fc.getCameraRig(back, true);
    EXPECT_EQ(back.num_cams, 2);
    EXPECT_EQ(back.cams[1].T, cv::Vec3d(0, 0, 0));
}

// A two-lens frame whose halves are told apart by their gradients.
cv::Mat gradientFrame(int lens)
{
    // The first channel holds the column and the second the row, so a mirrored, turned or swapped
    // half differs from the original in its values. Columns repeat only from 256 on, that is for
    // lenses larger than 128.
    cv::Mat frame(lens, 2 * lens, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256), 77);
    return frame;
}

TEST(FeatureCalibrationFrames, SideBySideFrameIsFlippedOnACopy)
{
    const int lens = 64;
    Rig rig = vetest::unflippedPair(lens);
    // Both lenses share one frame, so each camera's width has to be that of the whole frame, twice
    // the lens.
    for (Camera& c : rig.cams)
        c.width *= 2;
    rig.cams[0].lens_flip = Camera::AROUND_Y;
    FeatureCalibration fc;
    fc.setCameraRig(rig, false);
    fc.prepareMatchingSpace(opencv::H_MIDDLE_BAND, {}, "", false, 0);
    const cv::Mat frame = gradientFrame(lens);
    // A plain cv::Mat copy would share its pixels with frame and change along with it; only a
    // clone can prove that the frame was left alone.
    const cv::Mat before = frame.clone();
    // The second round feeds the same frame again. Had the first one mirrored it in place, the
    // second would mirror it back and the held image would come out wrong.
    for (int round = 0; round < 2; ++round) {
        fc.clearCapturedImage();
        fc.addCapturedImage(frame, false);
        EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0) << "the caller's frame changed, round " << round;
        ASSERT_EQ(fc.captured_images_.size(), 1u);
        ASSERT_EQ(fc.image_modes_[0], opencv::SIDE_BY_SIDE);
        // The first index is the captured frame, the second the matching space.
        const cv::Mat held = fc.captured_images_[0][0];
        cv::Mat mirrored;
        // Flip code 1 mirrors left to right, which is what AROUND_Y means for lens 0. Lens 1 has
        // no flip, so its half must stay identical.
        cv::flip(before(cv::Rect(0, 0, lens, lens)), mirrored, 1);
        EXPECT_EQ(cv::norm(held(cv::Rect(0, 0, lens, lens)), mirrored, cv::NORM_INF), 0) << "round " << round;
        EXPECT_EQ(
            cv::norm(held(cv::Rect(lens, 0, lens, lens)), before(cv::Rect(lens, 0, lens, lens)), cv::NORM_INF), 0);
        // The matcher sees the upright copy.
        ASSERT_FALSE(fc.feature_matcher_.groupImages.empty());
        EXPECT_EQ(cv::norm(fc.feature_matcher_.groupImages.back()[0], held, cv::NORM_INF), 0);
    }
    EXPECT_TRUE(fc.lens_flips_applied_);
}

TEST(FeatureCalibrationFrames, ThreeLensFlipsOnlyAroundX)
{
    const int lens = 32;
    Rig rig = vetest::unflippedPair(lens);
    rig.cams.push_back(rig.cams[1]);
    // The count is a field of its own and has to follow the vector.
    rig.num_cams = 3;
    rig.cams[1].lens_flip = Camera::BOTH_XY;
    rig.cams[2].lens_flip = Camera::AROUND_X;
    FeatureCalibration fc;
    fc.setCameraRig(rig, false);
    // Asking for a camera pair that has no space yet creates one, so the order of these two calls
    // fixes the numbers: 0 for cameras 0 and 1, 1 for cameras 0 and 2.
    fc.feature_matcher_.findSpaceIndexForCamera({ 0, 1 });
    fc.feature_matcher_.findSpaceIndexForCamera({ 0, 2 });
    ASSERT_EQ(fc.feature_matcher_.spaces.size(), 2u);
    // The third channel is 77 in a and 177 in b, so the source of each held image can be told from
    // its pixels.
    const cv::Mat a = gradientFrame(lens), b = gradientFrame(lens) + cv::Scalar(0, 0, 100);
    const cv::Mat a0 = a.clone(), b0 = b.clone();

    LoggerCapture capture;
    // Three lenses need two side-by-side images, one for each space. A single one is logged and
    // stores nothing, so the valid call below still starts from an empty list.
    fc.addCapturedImage3Lens({ a }, false);
    EXPECT_TRUE(logged(capture, "src_imgs.size() == 2"));
    EXPECT_TRUE(fc.captured_images_.empty());

    fc.addCapturedImage3Lens({ a, b }, false);
    ASSERT_EQ(fc.captured_images_.size(), 1u);
    EXPECT_EQ(cv::norm(a, a0, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(b, b0, cv::NORM_INF), 0);
    const cv::Rect left(0, 0, lens, lens), right(lens, 0, lens, lens);
    // Space 0 = cameras 0 and 1 (BOTH_XY): nothing turned here.
    EXPECT_EQ(cv::norm(fc.captured_images_[0][0], a0, cv::NORM_INF), 0);
    // Space 1 = cameras 0 and 2 (AROUND_X): the right half upside down.
    cv::Mat upsideDown;
    // Flip code 0 turns the image upside down, around the x axis.
    cv::flip(b0(right), upsideDown, 0);
    EXPECT_EQ(cv::norm(fc.captured_images_[0][1](right), upsideDown, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(fc.captured_images_[0][1](left), b0(left), cv::NORM_INF), 0);
}

// Supplies a rig of three cameras with one captured frame of plain grey images. The matches come
// from files, so the image content does not matter, but a frame has to exist for them to be
// attached to.
class ManualMatches : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int lens = 200;
        Rig rig = vetest::unflippedPair(lens);
        rig.cams.push_back(rig.cams[0]);
        rig.num_cams = 3;
        fc.setCameraRig(rig, false);
        const cv::Mat image(lens, lens, CV_8UC3, cv::Scalar(90, 90, 90));
        fc.addCapturedImage(std::vector<cv::Mat> { image, image, image }, false);
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the folder is read.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir.path() + "/" + name) << text; }
    vetest::ScratchFolder dir;
    FeatureCalibration fc;
};

TEST_F(ManualMatches, OneLineFileAddsItsMatchToTheSpaceOfItsCameras)
{
    // Camera numbers in file names start at 1, so 1_3 means cameras 0 and 2.
    write("1_3.txt", "100 110 120 130\n");
    // This file is passed over and the load still succeeds, unlike a_b.txt in the next test, which
    // makes it fail.
    write("notes.TXT", "not a match file");
    EXPECT_TRUE(fc.loadManualMatches(dir.path()));
    // The load has already made the space for this pair, so the call only looks up its number.
    const int space = fc.feature_matcher_.findSpaceIndexForCamera({ 0, 2 });
    // There is one group per captured frame, and in it one entry for the one file.
    ASSERT_EQ(fc.feature_matcher_.groupMatches.size(), 1u);
    ASSERT_EQ(fc.feature_matcher_.groupMatches[0].size(), 1u);
    const opencv::SpaceMatches& r = fc.feature_matcher_.groupMatches[0][0];
    EXPECT_EQ(r.spaceIndex, space);
    ASSERT_EQ(r.pairMatches.size(), 1u);
    ASSERT_EQ(r.pairMatches[0].matches.size(), 1u);
    // A line reads x y in the first camera, then x y in the second.
    EXPECT_EQ(r.cameraPoints[0][0], cv::Point2f(100, 110));
    EXPECT_EQ(r.cameraPoints[1][0], cv::Point2f(120, 130));
    EXPECT_EQ(
        fc.feature_matcher_.spaces[static_cast<size_t>(space)].observation.equirectangular_parameter().width(), 1920.f);
}

TEST_F(ManualMatches, BadFilesAreRefusedWithALogLine)
{
    struct Case {
        const char* name;
        const char* text;
        const char* why;
    };
    // The first six cases fail on the file name, where only two different numbers from 1 to 3 are
    // valid, the last four on the line. A line with five numbers is refused as a whole, not cut to
    // four. Number parsers such as strtof accept nan, so finiteness needs a check of its own.
    const Case cases[] = {
        { "0_2.txt", "100 110 120 130\n", "camera numbers start at 1" },
        { "1_4.txt", "100 110 120 130\n", "the rig has three cameras" },
        { "2_2.txt", "100 110 120 130\n", "one camera twice" },
        { "a_b.txt", "100 110 120 130\n", "not numbers" },
        { "1_2_3.txt", "100 110 120 130\n", "three cameras" },
        { "-1_2.txt", "100 110 120 130\n", "negative camera" },
        { "1_2.txt", "100 110 120\n", "three numbers" },
        { "1_2.txt", "100 110 120 130 140\n", "five numbers" },
        { "1_2.txt", "100 110 x 130\n", "a word" },
        { "1_2.txt", "100 110 nan 130\n", "not finite" },
    };
    // Each case gets its own calibration and folder, so that neither a file nor a stored match of
    // an earlier case can affect the result.
    for (const Case& c : cases) {
        FeatureCalibration fresh;
        vetest::ScratchFolder folder;
        Rig rig = vetest::unflippedPair(200);
        rig.cams.push_back(rig.cams[0]);
        rig.num_cams = 3;
        fresh.setCameraRig(rig, false);
        const cv::Mat image(200, 200, CV_8UC3, cv::Scalar(90, 90, 90));
        fresh.addCapturedImage(std::vector<cv::Mat> { image, image, image }, false);
        std::ofstream(folder.path() + "/" + c.name) << c.text;
        LoggerCapture capture;
        EXPECT_FALSE(fresh.loadManualMatches(folder.path())) << c.why;
        EXPECT_TRUE(logged(capture, "refused")) << c.why;
        // Summing over the groups accepts both no group at all and empty ones; what counts is that
        // no match was kept.
        size_t stored = 0;
        for (const auto& list : fresh.feature_matcher_.groupMatches)
            stored += list.size();
        EXPECT_EQ(stored, 0u) << c.why;
    }
}

TEST_F(ManualMatches, BlankLinesAreSkippedAndNothingCapturedIsRefused)
{
    // The second gap holds two spaces, so a line of blanks has to be skipped like an empty one.
    // Both matches end up in one entry, as they belong to the same camera pair.
    write("1_2.txt", "100 110 120 130\n\n  \n101 111 121 131\n");
    EXPECT_TRUE(fc.loadManualMatches(dir.path()));
    ASSERT_EQ(fc.feature_matcher_.groupMatches[0].size(), 1u);
    EXPECT_EQ(fc.feature_matcher_.groupMatches[0][0].pairMatches[0].matches.size(), 2u);

    // The folder still holds a valid file, so the refusal can only come from the missing frames.
    FeatureCalibration empty;
    LoggerCapture capture;
    EXPECT_FALSE(empty.loadManualMatches(dir.path()));
    EXPECT_TRUE(logged(capture, "no captured frames"));
}

// Statistics on hand-placed matches: points placed in the middle-band space
// (the pixel mode's target) and mapped back to the lenses, so the true
// differences on the target are known.
class MatchStatistics : public ::testing::Test {
protected:
    void SetUp() override
    {
        fc.setCameraRig(vetest::unflippedPair(400), false);
        fc.prepareMatchingSpace(opencv::H_MIDDLE_BAND, {}, "", false, 0);
        ASSERT_EQ(fc.feature_matcher_.spaces.size(), 1u);
        // Opens one empty group by hand, as no frame is captured here; place() adds its matches to
        // it.
        fc.feature_matcher_.groupMatches.assign(1, {});
    }
    // Adds pairs at space points (x, y) of lens 0 and (x + dx, y + dy) of lens 1.
    void place(const std::vector<cv::Point2f>& at, float dx, float dy, bool spoilLast = false)
    {
        // Goes backwards from the target: each space point is mapped to a lens pixel and stored,
        // and the statistics later map it forward again. The difference they find is therefore
        // (dx, dy), up to the rounding of the round trip.
        const opencv::MatchingSpace& space = fc.feature_matcher_.spaces[0];
        opencv::SpaceMatches r;
        r.spaceIndex = 0;
        r.cameraPoints.assign(2, {});
        opencv::PairMatches pair;
        pair.first = 0;
        pair.second = 1;
        for (const cv::Point2f& p : at) {
            float ax = 0, ay = 0, bx = 0, by = 0;
            // A fatal assertion returns from the current function only, which must be void. If a
            // point has no lens pixel, the match list is not added and the test itself goes on.
            ASSERT_TRUE(space.warpers[0].backwardPixel(p.x, p.y, ax, ay));
            ASSERT_TRUE(space.warpers[1].backwardPixel(p.x + dx, p.y + dy, bx, by));
            // The indexes are the list sizes before the two points are appended, so they name
            // exactly the entries added next.
            pair.matches.emplace_back(
                static_cast<int>(r.cameraPoints[0].size()), static_cast<int>(r.cameraPoints[1].size()));
            r.cameraPoints[0].emplace_back(ax, ay);
            r.cameraPoints[1].emplace_back(bx, by);
        }
        if (spoilLast) {
            // A point without a usable position has no place on the target.
            r.cameraPoints[1].back() = cv::Point2f(std::nanf(""), 12);
        }
        r.pairMatches.push_back(pair);
        fc.feature_matcher_.groupMatches[0].push_back(r);
    }
    FeatureCalibration fc;
};

TEST_F(MatchStatistics, NoPairGivesTheFiguresOfNothingMatched)
{
    // Without pairs the figures of the requested mode are 1 and those of the other mode are -1.
    fc.calcXYStatsOnEqui(false);
    EXPECT_EQ(fc.stats_.match_count, 0);
    EXPECT_EQ(fc.stats_.x_err_pixel, 1.f);
    EXPECT_EQ(fc.stats_.y_err_pixel, 1.f);
    EXPECT_EQ(fc.stats_.x_err_parallax, -1.f);
    EXPECT_EQ(fc.stats_.y_err_parallax, -1.f);
    // The same object is used again: the pixel figures go from 1 to -1, so each run rewrites both
    // sets and nothing is left from the run before.
    fc.calcXYStatsOnEqui(true);
    EXPECT_EQ(fc.stats_.x_err_parallax, 1.f);
    EXPECT_EQ(fc.stats_.y_err_parallax, 1.f);
    EXPECT_EQ(fc.stats_.x_err_pixel, -1.f);
    EXPECT_EQ(fc.stats_.y_err_pixel, -1.f);
    EXPECT_FALSE(fc.stats_.has_cam0_rotation);
}

TEST_F(MatchStatistics, PixelModeMeasuresKnownDifferencesAndThirds)
{
    // The band is 2880 wide (thirds at 960 and 1920), lenses overlap at both
    // ends (about +-90 degrees) and at the middle.
    std::vector<cv::Point2f> left, right;
    for (int k = 0; k < 6; ++k) {
        // Columns 400 to 450 lie below 960 and count as left; columns 2400 to 2450 lie above 1920
        // and count as right.
        left.emplace_back(400.f + 10 * k, 140.f + 5 * k);
        right.emplace_back(2400.f + 10 * k, 150.f + 5 * k);
    }
    place(left, 2.f, -3.f);
    // The last of these six pairs gets a NaN point, which leaves 5 on the right and 11 in all.
    place(right, 2.f, -3.f, true);
    LoggerCapture capture;
    fc.calcXYStatsOnEqui(false);
    EXPECT_EQ(fc.stats_.match_count, 11) << "the unmappable pair must be left out";
    EXPECT_EQ(fc.stats_.match_count_left, 6);
    EXPECT_EQ(fc.stats_.match_count_mid, 0);
    EXPECT_EQ(fc.stats_.match_count_right, 5);
    // The means are taken over absolute differences, so dy = -3 gives 3. The tolerance covers the
    // mapping to the lens and back.
    EXPECT_NEAR(fc.stats_.x_err_pixel, 2.f, 0.05f);
    EXPECT_NEAR(fc.stats_.y_err_pixel, 3.f, 0.05f);
    EXPECT_EQ(fc.stats_.x_err_parallax, -1.f);
    EXPECT_EQ(fc.stats_.y_err_parallax, -1.f);
    EXPECT_TRUE(logged(capture, "cam #1 (11 pairs: 6 left, 0 mid, 5 right)"));
}

TEST_F(MatchStatistics, ParallaxModeOnAgreeingPairs)
{
    std::vector<cv::Point2f> left;
    for (int k = 0; k < 8; ++k)
        left.emplace_back(400.f + 10 * k, 160.f);
    place(left, 0.f, 0.f);
    fc.calcXYStatsOnEqui(true);
    EXPECT_EQ(fc.stats_.match_count, 8);
    // Parallax figures are shares of the pairs, so full agreement gives 0, in contrast to the 1
    // reported when nothing matched.
    EXPECT_EQ(fc.stats_.x_err_parallax, 0.f);
    EXPECT_EQ(fc.stats_.y_err_parallax, 0.f);
    EXPECT_EQ(fc.stats_.x_err_pixel, -1.f);
    EXPECT_EQ(fc.stats_.y_err_pixel, -1.f);
}

TEST(MatchStatisticsRules, PairByPair)
{
    struct Case {
        float xa, ya, xb, yb;
        int left, mid, right;
        float xShare, yShare; // parallax mode
        const char* why;
    };
    // With width 3840 the thirds end at 1280 and 2560. A pair can belong to no third: (1, 3839)
    // begins in the left one but ends in the right one, so all three counts stay 0 while
    // match_count is 1. The x share looks at the signed difference, first minus second, and one
    // taken across the seam, 3840 - 3838 = 2, comes out positive and does not count.
    const Case cases[] = {
        { 3839, 100, 1, 100, 0, 0, 1, 0, 0, "d = 3838 taken across the seam: not counted" },
        { 1, 100, 3839, 100, 0, 0, 0, 0, 0, "dw = 2 taken: not counted" },
        { 100, 100, 101, 100, 1, 0, 0, 1, 0, "d = -1: counted" },
        { 3000, 100, 100, 100, 0, 0, 1, 0, 0, "right by the first point alone" },
        { 1500, 1000, 1500, 1010, 0, 1, 0, 0, 1, "vertical difference 10 in the middle latitudes" },
        { 1500, 400, 1500, 410, 0, 1, 0, 0, 0, "above row 480" },
        { 1500, 1000, 1500, 1007, 0, 1, 0, 0, 0, "7 is not above 7.5" },
    };
    for (const Case& c : cases) {
        Stats parallax, pixel;
        // The same pair goes through one accumulator per mode, so the two rules can be compared on
        // equal input.
        MatchStatsAccumulator p(3840, true), q(3840, false);
        p.add(c.xa, c.ya, c.xb, c.yb);
        q.add(c.xa, c.ya, c.xb, c.yb);
        p.finish(parallax);
        q.finish(pixel);
        EXPECT_EQ(parallax.match_count, 1) << c.why;
        EXPECT_EQ(parallax.match_count_left, c.left) << c.why;
        EXPECT_EQ(parallax.match_count_mid, c.mid) << c.why;
        EXPECT_EQ(parallax.match_count_right, c.right) << c.why;
        EXPECT_EQ(parallax.x_err_parallax, c.xShare) << c.why;
        EXPECT_EQ(parallax.y_err_parallax, c.yShare) << c.why;
        // Pixel mode takes the plain distance and knows no seam: the first case gives 3838 here,
        // not 2.
        EXPECT_EQ(pixel.x_err_pixel, std::fabs(c.xa - c.xb)) << c.why;
        EXPECT_EQ(pixel.y_err_pixel, std::fabs(c.ya - c.yb)) << c.why;
    }
    // Shares and means over several pairs.
    Stats s;
    MatchStatsAccumulator p(3840, true);
    // The x differences are -1, 1, 0 and -2. Only the two negative ones count, so the share is 2 /
    // 4 = 0.5. The third pair alone differs vertically, by 20 in the middle latitudes, which gives
    // 1 / 4 = 0.25.
    p.add(100, 1000, 101, 1000);
    p.add(100, 1000, 99, 1000);
    p.add(100, 1000, 100, 1020);
    p.add(100, 1000, 102, 1000);
    p.finish(s);
    EXPECT_EQ(s.x_err_parallax, 0.5f);
    EXPECT_EQ(s.y_err_parallax, 0.25f);
}

TEST(StatisticsFile, PrincipalOffsets)
{
    struct Case {
        float cx;
        int width;
        float offset;
    };
    // The offset is measured from the nearest of width / 4, width / 2 and 3 * width / 4, here 960,
    // 1920 and 2880: 2900 - 2880 = 20. The value 1440 is 480 away from both 960 and 1920, and the
    // half gives -480.
    const Case cases[] = {
        { 2900.f, 3840, 20.f }, { 1920.f, 3840, 0.f }, { 960.f, 3840, 0.f }, { 1925.f, 3840, 5.f },
        { 2875.f, 3840, -5.f }, { 1440.f, 3840, -480.f }, // a tie keeps the half candidate
    };
    for (const Case& c : cases)
        EXPECT_EQ(principalOffsetX(c.cx, c.width), c.offset) << c.cx;
    // Vertically the offset is taken from half the height: 965 - 960 = 5.
    EXPECT_EQ(principalOffsetY(965.f, 1920), 5.f);
}

TEST(StatisticsFile, OneLinePerCameraEachEndingInASeparator)
{
    vetest::ScratchFolder dir;
    FeatureCalibration fc;
    Rig rig = vetest::unflippedPair(400);
    fc.setCameraRig(rig, false);
    // The statistics belong to the whole calibration, so both camera lines below carry the same
    // figures and differ in the camera number and the principal point columns.
    fc.stats_.match_count = 12;
    fc.stats_.x_err_pixel = 1.5f;
    const std::string path = dir.path() + "/stats.txt";
    fc.saveStatsToFile(path);
    const auto lines = vetest::readLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
        "camera_idx, match_count, match_count_left, match_count_mid, match_count_right, "
        "x_err_pixel, y_err_pixel, x_err_parallax, y_err_parallax, cx, cy, offset_x, offset_y");
    for (int i = 0; i < 2; ++i) {
        const std::string& l = lines[static_cast<size_t>(i) + 1];
        // rfind with position 0 can match only at the start of the line, so this checks the
        // prefix.
        EXPECT_EQ(l.rfind(std::to_string(i) + ", 12, 0, 0, 0, 1.5, ", 0), 0u) << l;
        EXPECT_EQ(l.substr(l.size() - 2), ", ") << l;
    }
    fc.saveStatsToFile(""); // nothing, no report
    // The folder does not exist; the call has to return without throwing.
    fc.saveStatsToFile(dir.path() + "/missing/stats.txt");
}

TEST(FeatureCalibrationRefinement, NothingToRefineFails)
{
    FeatureCalibration fc;
    fc.setCameraRig(vetest::unflippedPair(400), false);
    // The serialized message covers all the fields that are set, so comparing the bytes shows that
    // a failed refinement left the camera as it was.
    const auto before = fc.cameras_[1].SerializeAsString();
    LoggerCapture capture;
    // Neither a frame nor a match has been added, so there is nothing to solve for. The failure
    // has to show in the return value as well as in the log.
    EXPECT_FALSE(fc.refineCameras_SfM(0, 0, true, true, false, false, false));
    EXPECT_TRUE(logged(capture, "refinement by SfM failed"));
    EXPECT_EQ(fc.cameras_[1].SerializeAsString(), before);
}

} // namespace
