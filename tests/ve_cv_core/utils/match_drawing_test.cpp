/*
 * Checks the drawing of matches, the optical-flow file format and the pictures made from flow,
 * depth, disparity and frame lists. Drawings are compared with a canvas built by the same OpenCV
 * calls or with source regions that no mark touches. The flow tests write files to the test temp
 * directory and read them back, and malformed files must leave the caller's flow as it was. The
 * conversion tests use a few pixels whose values can be worked out by hand, including the ends
 * where results saturate.
 */
#include "ve_cv_core/utils/match_drawing.h"

#include "base/velog.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

using namespace velmor::opencv;

// Values stay below 200, so neither these images nor their blend can contain the 255 of a drawn
// red or green circle. The fixed seed makes the pictures repeatable.
cv::Mat noise(int rows, int cols, int type, int seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 200);
    return m;
}

TEST(MatchDrawing, MergedBlendsAndDrawsRepeatableColours)
{
    const cv::Mat a = noise(60, 80, CV_8UC3, 1), b = noise(60, 80, CV_8UC3, 2);
    cv::Mat blend;
    cv::addWeighted(a, 0.5, b, 0.5, 0, blend);

    cv::Mat canvas;
    // Without matches the canvas must be the plain half-and-half blend.
    drawMatchingMerged(a, std::vector<cv::Point2f> {}, b, std::vector<cv::Point2f> {}, std::vector<MatchPair> {}, canvas);
    EXPECT_EQ(cv::norm(canvas, blend, cv::NORM_INF), 0);

    const std::vector<cv::Point2f> p1 { { 10.4f, 10.6f }, { 50, 20 } }, p2 { { 30, 40 }, { 70, 50 } };
    const std::vector<MatchPair> m { { 0, 1 }, { 1, 0 } };
    cv::Mat c1, c2;
    drawMatchingMerged(a, p1, b, p2, m, c1);
    drawMatchingMerged(a, p1, b, p2, m, c2);
    // Equal pictures show that the colour generator starts afresh in each call instead of carrying
    // on from the last.
    EXPECT_EQ(cv::norm(c1, c2, cv::NORM_INF), 0);
    // Points rounded to pixels: red circle of radius 3 about (10, 11).
    EXPECT_EQ(c1.at<cv::Vec3b>(11, 13), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(c1.at<cv::Vec3b>(14, 10), cv::Vec3b(0, 0, 255));
    // Per match: red circle, green circle, then the line in three draws of
    // a default generator; the whole drawing is reproduced that way.
    cv::RNG rng;
    cv::Mat expected = blend.clone();
    // pb is already in match order: the pair (0, 1) joins p1[0] to p2[1], which is (70, 50).
    const cv::Point pa[] = { { 10, 11 }, { 50, 20 } }, pb[] = { { 70, 50 }, { 30, 40 } };
    for (int i = 0; i < 2; ++i) {
        // The draws go into named variables because C++ does not fix the order in which function
        // arguments are evaluated; drawing inside the Scalar call could swap the channels.
        const int c0 = rng.uniform(0, 255), cc1 = rng.uniform(0, 255), cc2 = rng.uniform(0, 255);
        cv::circle(expected, pa[i], 3, cv::Scalar(0, 0, 255));
        cv::circle(expected, pb[i], 3, cv::Scalar(0, 255, 0));
        // The line comes after both circles and covers them where they cross, so changing this
        // order changes pixels.
        cv::line(expected, pa[i], pb[i], cv::Scalar(c0, cc1, cc2));
    }
    EXPECT_EQ(cv::norm(c1, expected, cv::NORM_INF), 0);

    // DMatch and KeyPoint forms draw the same.
    cv::Mat c3, c4;
    // In a DMatch the query index refers to the first point list and the train index to the
    // second.
    drawMatchingMerged(a, p1, b, p2, std::vector<cv::DMatch> { cv::DMatch(0, 1, 0), cv::DMatch(1, 0, 0) }, c3);
    std::vector<cv::KeyPoint> k1, k2;
    cv::KeyPoint::convert(p1, k1);
    cv::KeyPoint::convert(p2, k2);
    drawMatchingMerged(a, k1, b, k2, m, c4);
    EXPECT_EQ(cv::norm(c1, c3, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(c1, c4, cv::NORM_INF), 0);
}

TEST(MatchDrawing, StackedLayouts)
{
    const cv::Mat a = noise(100, 200, CV_8UC3, 3), b = noise(120, 150, CV_8UC3, 4);
    cv::Mat canvas;
    drawMatchingStacked(a, std::vector<cv::Point2f> {}, b, std::vector<cv::Point2f> {}, std::vector<MatchPair> {},
        canvas, true, false);
    // Side by side the widths add up, 200 + 150, and the height is the larger of 100 and 120.
    EXPECT_EQ(canvas.size(), cv::Size(350, 120));
    EXPECT_EQ(cv::norm(canvas(cv::Rect(200, 0, 150, 120)), b, cv::NORM_INF), 0);
    drawMatchingStacked(a, std::vector<cv::Point2f> {}, b, std::vector<cv::Point2f> {}, std::vector<MatchPair> {},
        canvas, false, false);
    // Stacked vertically the heights add up, 100 + 120, and the second image starts at row 100.
    EXPECT_EQ(canvas.size(), cv::Size(200, 220));
    EXPECT_EQ(cv::norm(canvas(cv::Rect(0, 100, 150, 120)), b, cv::NORM_INF), 0);

    // Half crop of two 640-column images: columns 0..319 of the first and
    // 320..639 of the second; a second point at x 400 lands at 80 + 320.
    const cv::Mat c = noise(50, 640, CV_8UC3, 5), d = noise(50, 640, CV_8UC3, 6);
    std::vector<cv::Point2f> q2 { { 400, 25 } };
    drawMatchingStacked(c, std::vector<cv::Point2f> { { 100, 25 } }, d, q2, std::vector<MatchPair> { { 0, 0 } }, canvas,
        true, true);
    EXPECT_EQ(q2[0].x, 400); // the caller's list is untouched
    ASSERT_EQ(canvas.size(), cv::Size(640, 50));
    // The marks start at column 97, the left rim of the circle about x 100, so columns 0 to 59
    // must still equal the source.
    EXPECT_EQ(cv::norm(canvas(cv::Rect(0, 0, 60, 50)), c(cv::Rect(0, 0, 60, 50)), cv::NORM_INF), 0);
    EXPECT_EQ(canvas.at<cv::Vec3b>(25, 400 + 3), cv::Vec3b(0, 255, 0)); // green circle about (400, 25)
    EXPECT_EQ(cv::norm(canvas(cv::Rect(600, 0, 40, 50)), d(cv::Rect(600, 0, 40, 50)), cv::NORM_INF), 0);
}

TEST(Flow, FileRoundTripIsBitIdentical)
{
    cv::Mat_<cv::Point2f> flow(7, 5);
    cv::RNG rng(9);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
            flow(y, x) = cv::Point2f(rng.uniform(-100.f, 100.f), rng.uniform(-1e-3f, 1e-3f));
    // These two values test the bit pattern: 1e10 is far outside the random range, and -0 equals
    // +0 under == but not under memcmp.
    flow(0, 0) = cv::Point2f(1e10f, -0.f);
    const std::string path = ::testing::TempDir() + "f.flo";
    ASSERT_TRUE(writeFlow(flow, path));
    const std::string bytes = readAll(path);
    // The header takes 12 bytes, the tag and two 4-byte sizes, and each of the 35 pixels takes two
    // 4-byte floats.
    ASSERT_EQ(bytes.size(), 12u + 8u * 35u);
    EXPECT_EQ(bytes.substr(0, 4), "PIEH");
    // The width comes before the height, and both are stored with the low byte first.
    EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 5);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 7);
    cv::Mat_<cv::Point2f> back;
    ASSERT_TRUE(readFlow(back, path));
    ASSERT_EQ(back.size(), flow.size());
    // One memcmp over all pixels is enough because a freshly allocated matrix has no gaps between
    // its rows.
    EXPECT_EQ(std::memcmp(back.data, flow.data, 35 * 8), 0);
}

TEST(Flow, HostileFilesAreRefusedWithALogLine)
{
    const std::string dir = ::testing::TempDir();
    auto header = [](const char* magic, int32_t w, int32_t h) {
        std::string s(magic, 4);
        s.append(reinterpret_cast<const char*>(&w), 4);
        s.append(reinterpret_cast<const char*>(&h), 4);
        return s;
    };
    // The sizes 2^30 by 2^30 need 2^63 bytes, one more than a signed 64-bit integer can hold. The
    // 30000 by 30000 header asks for 7.2 GB with 64 bytes behind it, and the last case has 15 of
    // its 16 pixels.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        { "empty", "" },
        { "short header", "PIEH\x02\x00" },
        { "wrong magic", header("JUNK", 1, 1) + std::string(8, '\0') },
        { "negative width", header("PIEH", -1, 1) },
        { "huge sizes", header("PIEH", 1 << 30, 1 << 30) },
        { "oversized for content", header("PIEH", 30000, 30000) + std::string(64, '\0') },
        { "truncated pixels", header("PIEH", 4, 4) + std::string(8 * 15, '\0') },
    };
    for (const auto& c : cases) {
        const std::string path = dir + "hostile.flo";
        writeAll(path, c.content);
        // A new capture per case keeps the log line of one file from satisfying the check for the
        // next, as they share one path.
        LoggerCapture capture;
        // The flow is filled beforehand so that a failed read which had already resized or written
        // it would be noticed.
        cv::Mat_<cv::Point2f> flow(2, 2, cv::Point2f(3, 4));
        EXPECT_FALSE(readFlow(flow, path)) << c.name;
        EXPECT_EQ(flow.size(), cv::Size(2, 2)) << c.name;
        EXPECT_EQ(flow(1, 1), cv::Point2f(3, 4)) << c.name;
        // The log is flushed before the capture is taken, so that a line still waiting in a buffer
        // is counted.
        velog_flush();
        EXPECT_GE(countLogLines(capture.take(), "", path), 1u) << c.name;
    }
    cv::Mat_<cv::Point2f> flow;
    EXPECT_FALSE(readFlow(flow, dir + "missing.flo"));
    // A zero-sized flow is a valid file.
    writeAll(dir + "zero.flo", header("PIEH", 0, 0));
    EXPECT_TRUE(readFlow(flow, dir + "zero.flo"));
    EXPECT_TRUE(flow.empty());
}

TEST(Flow, WriteOpticalFlowWritesMaskedPixelsAsUnknown)
{
    cv::Mat x(3, 4, CV_32F, cv::Scalar(1.5)), y(3, 4, CV_32F, cv::Scalar(-2)), mask(3, 4, CV_8U, cv::Scalar(1));
    mask.at<uchar>(2, 3) = 0;
    const std::string path = ::testing::TempDir() + "of.flo";
    ASSERT_TRUE(writeOpticalFlow(path, x, y, mask));
    cv::Mat_<cv::Point2f> back;
    ASSERT_TRUE(readFlow(back, path));
    EXPECT_EQ(back(0, 0), cv::Point2f(1.5f, -2.f));
    // A masked pixel gets 1e10 in both components, while its input values 1.5 and -2 are dropped.
    EXPECT_EQ(back(2, 3), cv::Point2f(1e10f, 1e10f));
    // A y plane of 2 by 2 does not fit an x plane of 3 by 4, so the write is refused.
    EXPECT_FALSE(writeOpticalFlow(path, x, cv::Mat(2, 2, CV_32F), mask));
}

TEST(Flow, ColourWheelAndCoding)
{
    std::vector<cv::Scalar> wheel { cv::Scalar(1, 2, 3) };
    makecolorwheel(wheel);
    // The 55 colours take indices 1 to 55, which is why the offsets below start with 1.
    ASSERT_EQ(wheel.size(), 56u);
    EXPECT_EQ(wheel[1], cv::Scalar(255, 0, 0));
    EXPECT_EQ(wheel[2], cv::Scalar(255, 17, 0));
    // green to cyan 0, 63, 127, 191; cyan to blue falls from 255 by 255/11.
    const double gc[] = { 0, 63, 127, 191 };
    // The ramps before this one have 15 and 6 entries. Each step is 255 * i / 4 with the fraction
    // cut off, so 63.75 becomes 63.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(wheel[1 + 15 + 6 + i][2], gc[i]);
    const double cb[] = { 255, 232, 209, 186, 163, 140, 116, 93, 70, 47, 24 };
    // This ramp starts after 15 + 6 + 4 entries; its second value is 255 - 23 = 232, as 255 / 11
    // is cut to 23.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(wheel[1 + 25 + i][1], cb[i]);
    EXPECT_EQ(wheel[55], cv::Scalar(255, 0, 255 - 255 * 5 / 6));

    cv::Mat flow(1, 5, CV_32FC2);
    flow.at<cv::Vec2f>(0, 0) = cv::Vec2f(64, 0);
    flow.at<cv::Vec2f>(0, 1) = cv::Vec2f(128, 0);
    flow.at<cv::Vec2f>(0, 2) = cv::Vec2f(0, 0);
    flow.at<cv::Vec2f>(0, 3) = cv::Vec2f(1e11f, 0);
    flow.at<cv::Vec2f>(0, 4) = cv::Vec2f(0, 64);
    const cv::Mat c = viewableFlow(flow);
    ASSERT_EQ(c.type(), CV_8UC3);
    EXPECT_EQ(c.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
    // A length of 64 gives the full colour. Beyond that the colour is darkened to three quarters,
    // 255 * 0.75 = 191, instead of growing stronger.
    EXPECT_EQ(c.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 0, 191));
    // No motion is white, and a component as large as 1e11 counts as unknown and is black.
    EXPECT_EQ(c.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(c.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0));
    // Downward flow: a = atan2(-1, 0) / pi = -0.5, a quarter of the wheel
    // (fk 13.5, between entries 13 and 14 of the red-to-yellow ramp).
    const float g = (0.5f * 17 * 13 + 0.5f * 17 * 14) / 255.f;
    // Green lies halfway between 221 and 238, at 229.5, and the cast to int cuts it to 229.
    // Rounding would give a different byte.
    EXPECT_EQ(c.at<cv::Vec3b>(0, 4), cv::Vec3b(0, static_cast<uchar>(static_cast<int>(255 * g)), 255));
    // Planes give the same picture as the merged flow.
    std::vector<cv::Mat> planes;
    cv::split(flow, planes);
    EXPECT_EQ(cv::norm(viewableFlow(planes[0], planes[1]), c, cv::NORM_INF), 0);
}

TEST(DepthViews, RoundTripsAndLimits)
{
    cv::Mat depth = (cv::Mat_<float>(1, 5) << 0, 10, 100, 1000, 1e6f);
    const cv::Mat pic = viewableDepth(depth, 1);
    ASSERT_EQ(pic.type(), CV_8UC1);
    EXPECT_EQ(pic.at<uchar>(0, 0), 0);
    EXPECT_EQ(pic.at<uchar>(0, 4), 255);
    const cv::Mat back = viewableDepth2Original(pic);
    // The last depth, 1e6, is left out: it saturates at 255 and cannot be recovered.
    for (int i = 0; i < 4; ++i) {
        const float d = depth.at<float>(0, i);
        // One 8-bit step is a factor e^(1/70) on depth + 100.
        EXPECT_NEAR(back.at<float>(0, i), d, (d + 100) * 0.0075) << i;
    }
    EXPECT_EQ(viewableDepth(depth, 3).type(), CV_8UC3);
    EXPECT_TRUE(viewableDepth2Original(cv::Mat()).empty());
    EXPECT_EQ(viewableDepth2Original(viewableDepth(depth, 3)).cols, 5);

    const cv::Mat disp = (cv::Mat_<float>(1, 4) << -1, 0, 100, 255);
    const cv::Mat v = viewableDisp(disp, 1.f, CV_32FC1);
    EXPECT_EQ(v.at<float>(0, 0), 0);
    EXPECT_EQ(v.at<float>(0, 1), 0);
    // At scale 1 a disparity of 100 reaches 255, and the inverse below turns 255 back into 100.
    EXPECT_FLOAT_EQ(v.at<float>(0, 2), 255);
    EXPECT_EQ(viewableDisp(disp, 1.f, CV_8UC3).type(), CV_8UC3);
    const cv::Mat d2 = viewableDisp2Original(v, 1.f);
    // The picture value 0 comes back as 10000, so the original -1 is not restored.
    EXPECT_EQ(d2.at<float>(0, 0), 10000);
    EXPECT_FLOAT_EQ(d2.at<float>(0, 2), 100);
    EXPECT_TRUE(viewableDisp2Original(cv::Mat(), 1.f).empty());

    cv::Mat scaled;
    scaleDisparity(cv::Mat(4, 10, CV_32F, cv::Scalar(3)), scaled, cv::Size(20, 8));
    EXPECT_EQ(scaled.size(), cv::Size(20, 8));
    // Doubling the width from 10 to 20 doubles the disparity as well, from 3 to 6, since it is
    // measured in pixels.
    EXPECT_FLOAT_EQ(scaled.at<float>(3, 7), 6.f);

    // Flat image: all black; an edge lights its column.
    cv::Mat img(10, 10, CV_8UC3, cv::Scalar(50, 50, 50));
    img.colRange(5, 10).setTo(cv::Scalar(250, 250, 250));
    const cv::Mat g = viewableByGradient(img, cv::Mat(10, 10, CV_8U, cv::Scalar(128)), 1.f);
    EXPECT_EQ(g.at<cv::Vec3b>(5, 1), cv::Vec3b(0, 0, 0));
    // Column 4 borders the step between columns 4 and 5, while column 1 above is too far away to
    // see it.
    EXPECT_GT(cv::norm(g.at<cv::Vec3b>(5, 4)), 100);
}

TEST(ConcatFrames, GridLayout)
{
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(cv::Mat(10, 20, CV_8UC3, cv::Scalar(10 * (i + 1), 0, 0)));
    frames[3] = cv::Mat(5, 5, CV_16UC3, cv::Scalar(40, 0, 0)); // resized and converted
    cv::Mat canvas(1, 1, CV_8UC3);
    concatFrames(frames, canvas, 2);
    // Five frames in two columns need three rows of 20 by 10 cells, so the 1 by 1 canvas is
    // replaced by one of 40 by 30.
    ASSERT_EQ(canvas.size(), cv::Size(40, 30));
    EXPECT_EQ(canvas.at<cv::Vec3b>(25, 5)[0], 50);
    // Frame 3 sits in row 1, column 1. Its 16-bit value 40 stays 40, so the conversion does not
    // rescale.
    EXPECT_EQ(canvas.at<cv::Vec3b>(15, 25)[0], 40);
    EXPECT_EQ(canvas.at<cv::Vec3b>(25, 25), cv::Vec3b(0, 0, 0)); // the empty last cell
    // A frame with another channel count is skipped.
    frames[1] = cv::Mat(10, 20, CV_8UC1, cv::Scalar(99));
    frames.resize(4);
    // The canvas already has the size for four frames, so it is kept, and the 7s show which cells
    // were written.
    canvas = cv::Mat(20, 40, CV_8UC3, cv::Scalar(7, 7, 7));
    concatFrames(frames, canvas, 2);
    EXPECT_EQ(canvas.at<cv::Vec3b>(5, 25), cv::Vec3b(7, 7, 7)); // not cleared, not written
    cv::Mat untouched;
    concatFrames({}, untouched, 2);
    EXPECT_TRUE(untouched.empty());
}

} // namespace
