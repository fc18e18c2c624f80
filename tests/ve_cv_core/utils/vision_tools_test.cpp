// The two-image matcher, tile alignment and sky detection.
#include "ve_cv_core/utils/sky_detector.h"
#include "ve_cv_core/utils/tile_alignment.h"
#include "ve_cv_core/utils/two_image_matcher.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace velmor::opencv;

cv::Mat blocks(int rows, int cols, int seed, int type = CV_8UC1)
{
    cv::Mat img(rows, cols, type, cv::Scalar::all(128));
    cv::RNG rng(seed);
    for (int i = 0; i < rows * cols / 100; ++i)
        cv::rectangle(img, cv::Rect(rng.uniform(-6, cols), rng.uniform(-6, rows), rng.uniform(3, 14), rng.uniform(3, 14)),
            cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), cv::FILLED);
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.7);
    return img;
}

cv::Mat moved(const cv::Mat& img, int dx, int dy)
{
    cv::Mat out;
    const cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(img, out, M, img.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    return out;
}

// ---- two-image matcher ----

TEST(TwoImageMatcher, PipelineFindsAShift)
{
    cvMatcher m;
    EXPECT_EQ(m.minDistance, 100);
    EXPECT_EQ(m.maxDistance, 0);
    {
        LoggerCapture capture;
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        m.detectFeatures(blocks(64, 64, 1), cv::Mat(), k, d); // no engine yet
        EXPECT_TRUE(k.empty());
        EXPECT_TRUE(capture.saw("no feature engine"));
    }
    m.createSiftDetector(0, 3, 0.04, 10, 1.6);
    const cv::Mat a = blocks(240, 320, 2), b = moved(a, 11, 7);
    std::vector<cv::KeyPoint> k1, k2;
    std::vector<cv::DMatch> matches;
    double lo = -1, hi = -1;
    m.match2Images(a, cv::Mat(), b, cv::Mat(), k1, k2, matches, lo, hi);
    ASSERT_GT(matches.size(), 50u);
    EXPECT_EQ(matches.size(), k1.size());
    EXPECT_EQ(lo, m.minDistance);
    EXPECT_EQ(hi, m.maxDistance);
    EXPECT_LE(lo, hi);
    std::vector<cv::Point2f> p1, p2;
    cv::KeyPoint::convert(k1, p1);
    cv::KeyPoint::convert(k2, p2);
    std::vector<cv::DMatch> screened = matches;
    m.removeInvalidMatches(p1, p2, screened, 20, 0);
    int right = 0;
    for (const cv::DMatch& d : screened)
        right += cv::norm(p1[static_cast<size_t>(d.queryIdx)] + cv::Point2f(11, 7) - p2[static_cast<size_t>(d.trainIdx)]) < 1.5;
    EXPECT_GT(screened.size(), 20u);
    EXPECT_GE(right, static_cast<int>(screened.size() * 95 / 100));

    // A second engine replaces the first; earlier results stay until the next detection.
    const size_t kept = m.keypoints1.size();
    m.createSurfDetector(200, 4, 3, false, false);
    EXPECT_NE(m.detector, nullptr);
    EXPECT_EQ(m.keypoints1.size(), kept);

    // Matching given descriptors leaves the members' matches alone.
    const std::vector<cv::DMatch> before = m.matches;
    std::vector<cv::DMatch> own;
    m.matchFeatures(m.descriptors1.rowRange(0, 5), m.descriptors2, own);
    EXPECT_EQ(own.size(), 5u);
    EXPECT_EQ(m.matches.size(), before.size());
    double ownMin = 100, ownMax = 0;
    for (const auto& d : own) {
        ownMin = std::min<double>(ownMin, d.distance);
        ownMax = std::max<double>(ownMax, d.distance);
    }
    EXPECT_EQ(m.minDistance, ownMin);
    EXPECT_EQ(m.maxDistance, ownMax);
    // No rows: the range stays (0, 100).
    m.matchFeatures(cv::Mat(), m.descriptors2, own);
    EXPECT_EQ(m.minDistance, 100);
    EXPECT_EQ(m.maxDistance, 0);
}

TEST(TwoImageMatcher, ScreenLimits)
{
    cvMatcher m;
    const std::vector<cv::Point2f> p1 { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } };
    const std::vector<cv::Point2f> p2 { { 3, 4 }, { 30, 40 }, { 0, 1 }, { 6, 8 } };
    const std::vector<cv::DMatch> all { cv::DMatch(0, 0, 0.01f), cv::DMatch(1, 1, 0.015f), cv::DMatch(2, 2, 0.03f),
        cv::DMatch(3, 3, 40.f) };
    const struct {
        double minDistance;
        int maxPixel, maxCount;
        std::vector<int> kept;
    } cases[] = {
        { 0.001, 0, 0, { 0, 1 } }, // limit 0.02
        { 10, 0, 0, { 0, 1, 2, 3 } }, // limit 50
        { 10, 10, 0, { 0, 2 } }, // pixel distances 5, 50, 1, 10: below 10
        { 10, -3, 2, { 0, 1 } },
        { 10, 11, 0, { 0, 2, 3 } },
    };
    for (const auto& c : cases) {
        m.minDistance = c.minDistance;
        std::vector<cv::DMatch> matches = all;
        m.removeInvalidMatches(p1, p2, matches, c.maxPixel, c.maxCount);
        std::vector<int> kept;
        for (const auto& d : matches)
            kept.push_back(d.queryIdx);
        EXPECT_EQ(kept, c.kept) << c.minDistance << " " << c.maxPixel << " " << c.maxCount;
    }
}

// ---- tile alignment ----

TEST(TileAlignment, KnownShiftsOnThePyramid)
{
    const cv::Mat ref = blocks(128, 160, 3);
    cv::Mat field;
    L2Alignment::calc(ref, ref, field, L2Alignment::AlignConfig());
    ASSERT_EQ(field.type(), CV_16SC2);
    EXPECT_EQ(field.size(), cv::Size(10, 8));
    EXPECT_EQ(cv::countNonZero(field.reshape(1)), 0);

    // The alternate moved 3 pixels right: interior tiles (away from the
    // zero padding at the edges of both levels) find dx 3, dy 0.
    L2Alignment::calc(ref, moved(ref, 3, 0), field, L2Alignment::AlignConfig());
    for (int ty = 1; ty < field.rows - 2; ++ty)
        for (int tx = 2; tx < field.cols - 2; ++tx)
            EXPECT_EQ(field.at<cv::Vec2s>(ty, tx), cv::Vec2s(3, 0)) << tx << "," << ty;
    // A larger move is followed through the coarse level.
    L2Alignment::calc(ref, moved(ref, -6, 5), field, L2Alignment::AlignConfig());
    EXPECT_EQ(field.at<cv::Vec2s>(4, 5), cv::Vec2s(-6, 5));

    // No levels or no lists: the full-size zero field.
    for (L2Alignment::AlignConfig c : { L2Alignment::AlignConfig { { 16 }, { 1 }, 0 },
             L2Alignment::AlignConfig { {}, { 1 }, 2 }, L2Alignment::AlignConfig { { 16 }, {}, 2 } }) {
        L2Alignment::calc(ref, moved(ref, 3, 0), field, c);
        EXPECT_EQ(field.size(), ref.size());
        EXPECT_EQ(cv::countNonZero(field.reshape(1)), 0);
    }
    // One level: full resolution only, radius 1.
    L2Alignment::calc(ref, moved(ref, 1, 0), field, L2Alignment::AlignConfig { { 16 }, { 1 }, 1 });
    EXPECT_EQ(field.at<cv::Vec2s>(3, 3), cv::Vec2s(1, 0));
}

TEST(TileAlignment, SearchWindowRules)
{
    const cv::Mat ref = blocks(64, 64, 4);
    cv::Mat field;
    // Within one search, -r..r horizontally but -r..r-1 vertically.
    const struct {
        int dx, dy;
        cv::Vec2s found;
    } cases[] = {
        { 1, 0, { 1, 0 } },
        { -1, 0, { -1, 0 } },
        { 0, -1, { 0, -1 } },
    };
    for (const auto& c : cases) {
        field.release();
        L2Alignment::searchTileAlignmentL2(ref, moved(ref, c.dx, c.dy), field, 16, 1);
        EXPECT_EQ(field.at<cv::Vec2s>(1, 1), c.found) << c.dx << "," << c.dy;
    }
    field.release();
    L2Alignment::searchTileAlignmentL2(ref, moved(ref, 0, 1), field, 16, 1);
    EXPECT_NE(field.at<cv::Vec2s>(1, 1)[1], 1); // +r vertically is never tried

    // Uniform images: every candidate costs the same; the first, (-r, -r), wins.
    const cv::Mat flat(64, 64, CV_8UC1, cv::Scalar(90));
    field.release();
    L2Alignment::searchTileAlignmentL2(flat, flat, field, 16, 2);
    EXPECT_EQ(field.at<cv::Vec2s>(1, 1), cv::Vec2s(-2, -2));
    // Radius 0 keeps the initial offsets.
    field = cv::Mat(4, 4, CV_16SC2, cv::Scalar(5, -3));
    L2Alignment::searchTileAlignmentL2(ref, ref, field, 16, 0);
    EXPECT_EQ(field.at<cv::Vec2s>(2, 2), cv::Vec2s(5, -3));
    // A larger field is reused; only its top-left part is written.
    field = cv::Mat(6, 6, CV_16SC2, cv::Scalar(9, 9));
    L2Alignment::searchTileAlignmentL2(ref, ref, field, 16, 1);
    EXPECT_EQ(field.size(), cv::Size(6, 6));
    EXPECT_EQ(field.at<cv::Vec2s>(5, 5), cv::Vec2s(9, 9));

    // Partial tiles: L2 pads them, L1 leaves them out.
    const cv::Mat hundred = blocks(100, 100, 5);
    field.release();
    L2Alignment::searchTileAlignmentL2(hundred, hundred, field, 16, 1);
    EXPECT_EQ(field.size(), cv::Size(7, 7));
    field.release();
    L2Alignment::searchTileAlignmentL1(hundred, moved(hundred, -1, 0), field, 16, 1);
    EXPECT_EQ(field.size(), cv::Size(6, 6));
    EXPECT_EQ(field.at<cv::Vec2s>(2, 2), cv::Vec2s(-1, 0));
    // Colour images: every channel counts.
    const cv::Mat colour = blocks(64, 64, 6, CV_8UC3);
    field.release();
    L2Alignment::searchTileAlignmentL2(colour, moved(colour, 1, -1), field, 16, 1);
    EXPECT_EQ(field.at<cv::Vec2s>(1, 1), cv::Vec2s(1, -1));
}

// ---- sky detection ----

const cv::Vec3b kSky(230, 200, 170); // light blue (BGR): S 66, V 230, H 105
const cv::Vec3b kPaleSky(255, 240, 215); // 40 grey levels brighter
const cv::Vec3b kGround(40, 90, 60);

// Paints `labels` with colours per label.
cv::Mat paint(const cv::Mat& labels, const std::vector<cv::Vec3b>& colours)
{
    cv::Mat img(labels.size(), CV_8UC3);
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x)
            img.at<cv::Vec3b>(y, x) = colours[static_cast<size_t>(labels.at<int>(y, x))];
    return img;
}

TEST(SkyDetection, NeighbourSlots)
{
    SkyDetector::SegmentCharacteristics c;
    c.neighbors = cv::Mat(2, 10, CV_32SC2, cv::Scalar(-1, 0));
    for (int k = 1; k <= 12; ++k)
        c.addNeighbor(0, k);
    c.addNeighbor(0, 3);
    c.addNeighbor(0, 3);
    c.addNeighbor(5, 1); // beyond n: ignored
    EXPECT_EQ(c.neighbors.at<cv::Vec2i>(0, 9), cv::Vec2i(10, 0));
    EXPECT_EQ(c.neighbors.at<cv::Vec2i>(0, 2), cv::Vec2i(3, 2));
    EXPECT_EQ(c.neighbors.at<cv::Vec2i>(1, 0), cv::Vec2i(-1, 0));
}

TEST(SkyDetection, GrowsDownFromTheTopOnly)
{
    // 0: sky column touching the top; 4: ground; 3: ground at the top right;
    // 1: sky-coloured, below 3 and right of 4 - its only sky neighbour (2)
    // lies below it; 2: sky-coloured, beside 0.
    cv::Mat labels(8, 8, CV_32S);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            labels.at<int>(y, x) = x < 2 ? 0 : (y >= 4 ? 2 : (x < 4 ? 4 : (y < 2 ? 3 : 1)));
    const cv::Mat img = paint(labels, { kSky, kSky, kSky, kGround, kGround });
    SkyDetector::SegmentCharacteristics c;
    SkyDetector::processSegmentCharacteristics(img, labels, 5, c);
    EXPECT_EQ(c.skyState, (std::vector<int> { 1, 2, 1, 0, 0, 1 }));
    EXPECT_EQ(c.candidates, (std::vector<int> { 1 }));
    // Two top-row pixels of segment 0 were visited: the virtual segment has count 1.
    EXPECT_EQ(c.neighbors.at<cv::Vec2i>(0, 0), cv::Vec2i(5, 1));
    cv::Mat mask;
    SkyDetector::updateSkyMask(img, labels, 5, c, mask);
    EXPECT_EQ(mask.at<uchar>(0, 0), 255);
    EXPECT_EQ(mask.at<uchar>(2, 5), 0);
    EXPECT_EQ(mask.at<uchar>(6, 6), 255);

    // A sky-coloured island below the ground never becomes sky.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            labels.at<int>(y, x) = y < 4 ? 0 : 1;
    SkyDetector::processSegmentCharacteristics(paint(labels, { kGround, kSky }), labels, 2, c);
    EXPECT_EQ(c.skyState, (std::vector<int> { 0, 2, 1 }));
}

TEST(SkyDetection, TexturedLargeSegmentsAreNotCandidates)
{
    // Segment 1 below a pale band steps 40 grey levels across its upper
    // border: a candidate with 399 visited pixels, not with 400.
    for (int cut : { 0, 1 }) {
        cv::Mat labels(23, 21, CV_32S, cv::Scalar(1));
        labels.rowRange(0, 2).setTo(0);
        if (cut)
            labels.at<int>(21, 0) = 2;
        const cv::Mat img = paint(labels, { kSky, kPaleSky, kGround });
        SkyDetector::SegmentCharacteristics c;
        SkyDetector::processSegmentCharacteristics(img, labels, 3, c);
        // 20 border pixels step by 40 (the cut pixel adds one flat report).
        EXPECT_NEAR(c.boundaryGradient.at<float>(1), cut ? 40.0 * 20 / 21 : 40.0, 0.01) << cut;
        EXPECT_EQ(c.skyState[1] != 0, cut == 1) << cut;
    }
    // One row: no candidates, an empty mask before smoothing.
    cv::Mat row(1, 30, CV_32S, cv::Scalar(0));
    const cv::Mat img = paint(row, { kSky });
    SkyDetector::SegmentCharacteristics c;
    SkyDetector::processSegmentCharacteristics(img, row, 1, c);
    EXPECT_TRUE(c.candidates.empty());
    cv::Mat mask;
    SkyDetector::updateSkyMask(img, row, 1, c, mask);
    EXPECT_EQ(cv::countNonZero(mask), 0);
}

TEST(SkyDetection, FindsASyntheticSkyAboveAHorizon)
{
    // Sky with a soft vertical gradient above a textured ground.
    cv::Mat img(240, 320, CV_8UC3);
    for (int y = 0; y < 110; ++y)
        img.row(y).setTo(cv::Scalar(235 - y / 8, 205 - y / 10, 170 - y / 12));
    cv::Mat ground = blocks(130, 320, 7, CV_8UC3);
    cv::Mat tinted;
    cv::multiply(ground, cv::Scalar(0.45, 0.7, 0.5), tinted);
    tinted.copyTo(img.rowRange(110, 240));
    cv::Mat mask;
    SkyDetector::detectSky(img, mask);
    ASSERT_EQ(mask.size(), img.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    const double sky = cv::mean(mask.rowRange(5, 100))[0];
    const double land = cv::mean(mask.rowRange(125, 240))[0];
    std::printf("mask mean: sky %.1f, ground %.1f\n", sky, land);
    EXPECT_GT(sky, 200);
    EXPECT_LT(land, 40);
    cv::Mat untouched(3, 3, CV_8UC1, cv::Scalar(7));
    SkyDetector::detectSky(cv::Mat(), untouched);
    EXPECT_EQ(untouched.at<uchar>(1, 1), 7);
}

} // namespace
