#include "ve_cv_core/utils/fisheye_circle.h"
#include "ve_cv_core/utils/random_source.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace {

using namespace velmor::opencv;

TEST(LightnessMask, ThresholdAgainstTheCentreWindow)
{
    // Centre window (40..59 of 100) averages 200; the threshold is 100.
    cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(200));
    grey.at<uchar>(0, 0) = 100; // equal: not in the mask
    grey.at<uchar>(0, 1) = 101;
    grey.at<uchar>(0, 2) = 30;
    const cv::Mat mask = getLChannelMask(grey, 0.5f);
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(mask.at<uchar>(0, 0), 0);
    EXPECT_EQ(mask.at<uchar>(0, 1), 255);
    EXPECT_EQ(mask.at<uchar>(0, 2), 0);
    EXPECT_EQ(cv::countNonZero(mask), 100 * 100 - 2);

    // Colour frames are judged by CIE L*: a dark blue corner is out.
    cv::Mat colour(100, 100, CV_8UC3, cv::Scalar(220, 220, 220));
    colour(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(90, 0, 0));
    const cv::Mat cm = getLChannelMask(colour, 0.5f);
    EXPECT_EQ(cv::countNonZero(cm), 100 * 100 - 100);
}

TEST(LightnessMask, RowBoundaries)
{
    cv::Mat mask = cv::Mat::zeros(5, 8, CV_8UC1);
    mask.at<uchar>(1, 3) = 255; // a single pixel: reported twice
    mask(cv::Rect(2, 3, 4, 1)).setTo(255);
    std::vector<cv::Point> points { cv::Point(-1, -1) };
    cv::Mat boundary;
    findFirstAndLastBoundary(mask, boundary, points);
    EXPECT_EQ(points,
        (std::vector<cv::Point> { cv::Point(-1, -1), cv::Point(3, 1), cv::Point(3, 1), cv::Point(2, 3),
            cv::Point(5, 3) }));
    EXPECT_EQ(cv::countNonZero(boundary), 3);
    EXPECT_EQ(boundary.at<uchar>(3, 5), 255);
    EXPECT_EQ(boundary.at<uchar>(3, 3), 0);

    std::vector<cv::Point> none;
    findFirstAndLastBoundary(cv::Mat::zeros(4, 4, CV_8UC1), boundary, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(cv::countNonZero(boundary), 0);

    // A filled disc: two points a covered row, the outermost pixels.
    cv::Mat disc = cv::Mat::zeros(64, 64, CV_8UC1);
    cv::circle(disc, cv::Point(30, 33), 20, cv::Scalar(255), cv::FILLED);
    std::vector<cv::Point> rim;
    findFirstAndLastBoundary(disc, boundary, rim);
    EXPECT_EQ(rim.size(), 2u * 41u);
    for (size_t i = 0; i < rim.size(); i += 2) {
        const int y = rim[i].y;
        cv::Mat row = disc.row(y);
        std::vector<cv::Point> nz;
        cv::findNonZero(row, nz);
        EXPECT_EQ(rim[i].x, nz.front().x);
        EXPECT_EQ(rim[i + 1].x, nz.back().x);
    }
}

// The fit samples at random; a fixed seed makes these runs repeatable.
struct FixedSeed {
    explicit FixedSeed(uint32_t seed) { setRandomSeed(seed); }
    ~FixedSeed() { clearRandomSeed(); }
};

std::vector<cv::Point> circlePoints(cv::Point2f c, float r, int n, std::mt19937& rng)
{
    std::vector<cv::Point> pts;
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    for (int i = 0; i < n; ++i) {
        const double a = angle(rng);
        pts.emplace_back(cvRound(c.x + r * std::cos(a)), cvRound(c.y + r * std::sin(a)));
    }
    return pts;
}

TEST(CircleFit, RansacFindsTheCircleWithinAPixel)
{
    const FixedSeed seed(17);
    std::mt19937 rng(3);
    std::vector<cv::Point> pts = circlePoints(cv::Point2f(700.3f, 640.8f), 500.f, 300, rng);
    // Clutter that belongs to no circle.
    std::uniform_int_distribution<int> anywhere(0, 1400);
    for (int i = 0; i < 60; ++i)
        pts.emplace_back(anywhere(rng), anywhere(rng));
    const Circle c = fitCircleRansac(pts, 1000.f);
    EXPECT_NEAR(c[0], 700.3f, 1.0f);
    EXPECT_NEAR(c[1], 640.8f, 1.0f);
    EXPECT_NEAR(c[2], 500.f, 1.0f);

    // A limit below the circle's radius: the circle cannot be found; at most
    // the enclosing circle of a short arc's triple fits under the limit.
    const Circle capped = fitCircleRansac(circlePoints(cv::Point2f(700, 640), 500, 300, rng), 400.f);
    EXPECT_LE(capped[2], 400.f);
    // Three points a third of a turn apart (one twice): every enclosing
    // circle of a triple has a radius of 433 or 500, so nothing fits.
    std::vector<cv::Point> even;
    for (int i = 0; i < 3; ++i)
        even.emplace_back(cvRound(700 + 500 * std::cos(i * 2 * M_PI / 3)), cvRound(640 + 500 * std::sin(i * 2 * M_PI / 3)));
    even.push_back(even[0]);
    EXPECT_EQ(fitCircleRansac(even, 400.f), (Circle { 0, 0, 0 }));
    // Fewer than four points: nothing, without sampling.
    EXPECT_EQ(fitCircleRansac({ cv::Point(0, 0), cv::Point(10, 0), cv::Point(0, 10) }, 100.f), (Circle { 0, 0, 0 }));
    EXPECT_EQ(fitCircleRansac({}, 100.f), (Circle { 0, 0, 0 }));
}

TEST(CircleFit, SeedHookMakesRunsRepeatable)
{
    std::mt19937 rng(9);
    std::vector<cv::Point> pts = circlePoints(cv::Point2f(300, 200), 120, 80, rng);
    std::uniform_int_distribution<int> anywhere(0, 600);
    for (int i = 0; i < 80; ++i)
        pts.emplace_back(anywhere(rng), anywhere(rng));
    setRandomSeed(5);
    const Circle a = fitCircleRansac(pts, 1000.f);
    const Circle b = fitCircleRansac(pts, 1000.f);
    clearRandomSeed();
    EXPECT_EQ(a, b);
    EXPECT_NEAR(a[2], 120.f, 1.5f);
}

TEST(CircleFit, SyntheticFisheyeDiscWithNoisyRim)
{
    const FixedSeed seed(23);
    // A bright textured disc on a dark frame, its rim jittered by up to
    // two pixels, plus sensor noise.
    const cv::Point2f centre(652.4f, 471.7f);
    const float radius = 430.f;
    cv::Mat frame(960, 1280, CV_8UC3, cv::Scalar(8, 8, 8));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> jitter(-2.f, 2.f);
    std::vector<cv::Point> outline;
    for (int i = 0; i < 720; ++i) {
        const double a = i * M_PI / 360;
        const float r = radius + jitter(rng);
        outline.emplace_back(cvRound(centre.x + r * std::cos(a)), cvRound(centre.y + r * std::sin(a)));
    }
    cv::fillPoly(frame, std::vector<std::vector<cv::Point>> { outline }, cv::Scalar(170, 180, 175));
    cv::Mat noise(frame.size(), CV_8UC3);
    cv::randn(noise, 0, 6);
    frame += noise;
    cv::circle(frame, cv::Point(600, 420), 60, cv::Scalar(240, 240, 250), cv::FILLED);

    const Circle c = fitCircularFisheye(frame, 0.5f);
    EXPECT_NEAR(c[0], centre.x, 1.0f);
    EXPECT_NEAR(c[1], centre.y, 1.0f);
    EXPECT_NEAR(c[2], radius, 1.0f);

    // No disc at all: a dark frame gives the empty circle or a fit far from any disc, never a crash.
    EXPECT_EQ(fitCircularFisheye(cv::Mat(), 0.5f), (Circle { 0, 0, 0 }));
    const Circle none = fitCircularFisheye(cv::Mat::zeros(50, 60, CV_8UC1), 0.5f);
    EXPECT_EQ(none, (Circle { 0, 0, 0 }));
}

TEST(RandomSource, FixedSeedRepeats)
{
    setRandomSeed(42);
    const auto a = makeRandomEngine()();
    const auto b = makeRandomEngine()();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, std::mt19937(42)());
    clearRandomSeed();
    // Unseeded engines come from /dev/urandom: eight draws all equal would be astronomically unlikely.
    bool differ = false;
    const auto first = makeRandomEngine()();
    for (int i = 0; i < 8 && !differ; ++i)
        differ = makeRandomEngine()() != first;
    EXPECT_TRUE(differ);
}

} // namespace
