// Radial rim rules of the lens gain maps, against hand-computed pixels.
#include "ve_cv_core/orvane/gainmap_processor.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>

using velmor::GainmapProcessor;

namespace {
cv::Mat flat(int cols, int rows, float gain)
{
    return cv::Mat(rows, cols, CV_32FC3, cv::Scalar::all(gain));
}
float at(const cv::Mat& m, int x, int y, int k = 0)
{
    return m.at<cv::Vec3f>(y, x)[k];
}
} // namespace

TEST(GainmapEdge, LinearRampBeyondTheCircle)
{
    cv::Mat map = flat(101, 101, 2.0f);
    map.at<cv::Vec3f>(50, 100) = cv::Vec3f(1.0f, 2.0f, 3.0f);
    const cv::Mat input = map.clone();
    const cv::Mat out = GainmapProcessor::processGainmapEdge(map, 1.08f);
    ASSERT_EQ(out.size(), map.size());
    ASSERT_EQ(out.type(), CV_32FC3);
    EXPECT_FLOAT_EQ(at(out, 50, 50), 2.0f); // centre c = 50
    EXPECT_FLOAT_EQ(at(out, 99, 50), 2.0f); // d = 49 = R: not beyond
    EXPECT_FLOAT_EQ(at(out, 100, 50, 0), 1.08f); // d = 50: one pixel beyond, times the factor
    EXPECT_FLOAT_EQ(at(out, 100, 50, 2), 3.0f * 1.08f);
    EXPECT_NEAR(at(out, 0, 0), 2.0f * ((std::sqrt(5000.0f) - 49) * 0.08f + 1), 1e-4);
    EXPECT_EQ(cv::norm(map, input, cv::NORM_INF), 0.0); // input untouched

    // a factor of 1 is an exact copy
    EXPECT_EQ(cv::norm(GainmapProcessor::processGainmapEdge(input, 1.0f), input, cv::NORM_INF), 0.0);
}

TEST(GainmapEdge, RowsAreStretchedToTheWidth)
{
    // 101 x 50: row y sits at 101 * y / 50, so (25, 5) is inside the circle
    // (d = 47.1) although it lies 51.5 pixels from the centre unstretched.
    const cv::Mat out = GainmapProcessor::processGainmapEdge(flat(101, 50, 1.5f), 1.1f);
    EXPECT_FLOAT_EQ(at(out, 25, 5), 1.5f);
    EXPECT_FLOAT_EQ(at(out, 50, 25), 1.5f);
    EXPECT_FLOAT_EQ(at(out, 50, 0), 1.5f * 1.1f); // d = 50
}

TEST(GainmapEdge, PowerLawBeyondRadius)
{
    cv::Mat map = flat(20, 20, 0.9f);
    map.at<cv::Vec3f>(0, 0) = cv::Vec3f(1.0f, 1.0f, 1.0f);
    const cv::Mat out = GainmapProcessor::processGainmapEdgeMelvarin(map, 0.025f, 0.025f);
    // pixel (16, 0): nx = 16.5 / 20 - 0.025 = 0.8, ny = 0: the difference from 1
    // is scaled by 2^1.09
    EXPECT_NEAR(at(out, 16, 0), 1 - 0.1 * std::pow(2.0, 1.09), 1e-5);
    EXPECT_LT(at(out, 16, 0), 0.9f - 0.1f); // a gain below 1 moves further below
    EXPECT_FLOAT_EQ(at(out, 0, 0), 1.0f); // at the centre: unchanged
    EXPECT_FLOAT_EQ(at(out, 1, 1), 0.9f);

    // a gain of exactly 1 stays 1 everywhere
    const cv::Mat ones = GainmapProcessor::processGainmapEdgeMelvarin(flat(16, 8, 1.0f), 0.5f, 0.5f);
    EXPECT_EQ(cv::norm(ones, flat(16, 8, 1.0f), cv::NORM_INF), 0.0);

    // centre (0.5, 0.5) on 10 x 10: the corner lies at r = 0.636, the middle unchanged
    const cv::Mat centred = GainmapProcessor::processGainmapEdgeMelvarin(flat(10, 10, 1.2f), 0.5f, 0.5f);
    const double r = std::hypot(0.45, 0.45);
    EXPECT_NEAR(at(centred, 9, 9), 0.2 * std::pow(r / 0.4, 1.09) + 1, 1e-5);
    EXPECT_FLOAT_EQ(at(centred, 5, 5), 1.2f);
}

TEST(GainmapEdge, EmptyAndForeignMaps)
{
    EXPECT_TRUE(GainmapProcessor::processGainmapEdge(cv::Mat(), 1.08f).empty());
    EXPECT_TRUE(GainmapProcessor::processGainmapEdgeMelvarin(cv::Mat(0, 5, CV_32FC3), 0.5f, 0.5f).empty());
    // a map of another pixel type is returned as it is
    const cv::Mat bytes(4, 4, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat out = GainmapProcessor::processGainmapEdge(bytes, 2.0f);
    EXPECT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(out, bytes, cv::NORM_INF), 0.0);
}
