/*
 * Checks the image helpers for random colours, padded cropping, mask weights and bilinear
 * sampling. Expected values come from a second computation in the test, such as a twin generator
 * or a per-pixel lookup, or from small images whose results can be worked out by hand. Inputs that
 * would divide by zero or read past the border get cases of their own.
 */
#include "ve_cv_core/utils/image_helpers.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace velmor::opencv;

TEST(ImageHelpers, RandomColourNeverReaches255)
{
    cv::RNG rng(12345);
    cv::RNG copy(12345);
    for (int i = 0; i < 20000; ++i) {
        const cv::Scalar c = randomColor(rng);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LT(c[k], 255);
            // copy starts from the same seed, so this also fixes that a colour takes one draw per
            // channel, in channel order. The remainder of 255 is at most 254.
            EXPECT_EQ(c[k], static_cast<unsigned>(copy) % 255u);
        }
        EXPECT_EQ(c[3], 0);
    }
}

TEST(ImageHelpers, SubMatrixPadsOutsideTheSource)
{
    cv::Mat src(40, 50, CV_8UC1);
    // The upper bound is exclusive, so source pixels are 1 to 254 and none can be mistaken for the
    // fill value 0.
    cv::randu(src, 1, 255);
    // The last region overlaps the 50 by 40 source in a 5 by 5 corner; the two before it miss the
    // source entirely.
    const struct {
        cv::Rect region;
        int fillColumnsLeft;
        bool allFill;
    } cases[] = {
        { cv::Rect(5, 5, 20, 20), 0, false },
        { cv::Rect(-10, 0, 30, 20), 10, false },
        { cv::Rect(100, 100, 10, 10), 0, true },
        { cv::Rect(-20, -20, 10, 10), 0, true },
        { cv::Rect(45, 35, 10, 10), 0, false },
    };
    for (const auto& c : cases) {
        cv::Mat dst;
        subMatrix(src, c.region, dst, cv::Scalar(0));
        ASSERT_EQ(dst.size(), c.region.size());
        for (int y = 0; y < dst.rows; ++y)
            for (int x = 0; x < dst.cols; ++x) {
                const int sx = c.region.x + x, sy = c.region.y + y;
                const bool inside = sx >= 0 && sy >= 0 && sx < src.cols && sy < src.rows;
                ASSERT_EQ(dst.at<uchar>(y, x), inside ? src.at<uchar>(sy, sx) : 0)
                    << c.region << " at " << x << "," << y;
            }
        if (c.allFill) {
            EXPECT_EQ(cv::countNonZero(dst), 0);
        }
        if (c.fillColumnsLeft) {
            EXPECT_EQ(cv::countNonZero(dst.colRange(0, c.fillColumnsLeft)), 0);
        }
    }
}

TEST(ImageHelpers, WeightRampFromMask)
{
    cv::Mat mask = cv::Mat::zeros(41, 41, CV_8UC1);
    cv::circle(mask, cv::Point(20, 20), 15, cv::Scalar(255), cv::FILLED);
    cv::Mat w;
    makeWeightsFromMask(mask, w, 0, 1, 0);
    ASSERT_EQ(w.type(), CV_32F);
    double lo, hi;
    cv::Point hiAt;
    cv::minMaxLoc(w, &lo, &hi, nullptr, &hiAt);
    EXPECT_EQ(lo, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(hi), 1.f);
    EXPECT_FLOAT_EQ(w.at<float>(20, 20), 1.f);
    EXPECT_EQ(w.at<float>(0, 0), 0.f);
    // Column 12 is 8 pixels from the centre and column 16 is 4, so the weight must rise towards
    // the middle of the disc.
    EXPECT_GT(w.at<float>(20, 12), 0.f);
    EXPECT_LT(w.at<float>(20, 12), w.at<float>(20, 16));

    // An offset lifts and clamps.
    makeWeightsFromMask(mask, w, 0, 1, 0.5);
    cv::minMaxLoc(w, &lo, &hi);
    // The lowest weight becomes 0 + 0.5, while the highest, 1 + 0.5, is cut back to 1.
    EXPECT_FLOAT_EQ(static_cast<float>(lo), 0.5f);
    EXPECT_EQ(hi, 1);

    // A uniform distance map (every pixel, or none, set) has no ramp: no
    // division by zero, full weight where the mask is set.
    const cv::Mat full(8, 8, CV_8UC1, cv::Scalar(255)), empty = cv::Mat::zeros(8, 8, CV_8UC1);
    makeWeightsFromMask(full, w, 0, 1, 0);
    EXPECT_EQ(cv::countNonZero(w != 1.f), 0);
    makeWeightsFromMask(empty, w, 0.2, 0.8, 0);
    EXPECT_EQ(cv::countNonZero(w), 0);
    // checkRange fails on NaN and infinity, the traces a division by a zero range would leave.
    EXPECT_TRUE(cv::checkRange(w));
    makeWeightsFromMask(mask, w, 0.5, 0.5, 0);
    EXPECT_TRUE(cv::checkRange(w));
}

TEST(ImageHelpers, BilinearSampleWithReflectedBorders)
{
    cv::Mat img(3, 4, CV_32F);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            img.at<float>(y, x) = static_cast<float>(10 * y + x);
    // The image is linear, so the sample is 10 * 1.25 + 1.5 = 14.
    EXPECT_FLOAT_EQ(getColorSubpix(img, cv::Point2f(1.5f, 1.25f)), 14.f);
    EXPECT_FLOAT_EQ(getColorSubpix(img, cv::Point2f(2, 1)), 12.f);
    // Column 4 reflects to column 2, row 3 to row 1.
    EXPECT_FLOAT_EQ(getColorSubpix(img, cv::Point2f(3.5f, 0)), 0.5f * 3 + 0.5f * 2);
    // Reflection does not repeat the edge: the result is 15, where a repeated last row would give
    // 20.
    EXPECT_FLOAT_EQ(getColorSubpix(img, cv::Point2f(0, 2.5f)), 0.5f * 20 + 0.5f * 10);
}

} // namespace
