/*
 * Checks the fisheye lens functions in both directions: from an undistorted normalised point to
 * its distortion offset, and from a distorted point or a pixel back to the undistorted one. The
 * first test pins values that follow by hand from the model, in which the distance r from the
 * centre becomes the angle atan(r) before the coefficients act. The second sends a grid through
 * OpenCV's fisheye model, so forward and inverse are each held against an independent result, not
 * against each other.
 */
#include "ve_cv_core/imu_filter/fisheye_distortion.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Lens {
    double k[4];
};
// Coefficients of the shapes met in practice: none, a mild and a strong fisheye.
const Lens kLenses[] = {
    { { 0, 0, 0, 0 } },
    { { 0.05, -0.01, 0.002, -0.0003 } },
    { { -0.03, 0.004, -0.002, 0.0004 } },
};

} // namespace

TEST(FisheyeDistortion, ValuesOfTheModel)
{
    const double k0[4] = { 0, 0, 0, 0 };
    // Preset to non-zero values, so that an output left unwritten fails the checks for zero.
    double dx = 1;
    double dy = 1;
    Distortion2(k0, 1, 0, &dx, &dy);
    // The function gives the offset to add, not the distorted point: radius 1 is 45 degrees off
    // axis, so 1 moves to 0.7854 and dx is -0.2146.
    EXPECT_NEAR(dx, std::atan(1.0) - 1.0, 1e-15);
    EXPECT_EQ(dy, 0.0);
    Distortion2(kLenses[1].k, 0, 0, &dx, &dy);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);

    double x = 0.5;
    double y = 0;
    // Works in place: the distorted point goes in and the undistorted one comes out.
    IterativeUndistortion2(k0, &x, &y);
    EXPECT_NEAR(x, std::tan(0.5), 1e-9);
    EXPECT_NEAR(y, 0.0, 1e-15);
    x = 0;
    y = 0;
    IterativeUndistortion2(kLenses[1].k, &x, &y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);

    const std::vector<double> params = { 1000, 1000, 960, 540, 0, 0, 0, 0 };
    velmor::ImageToWorld2(params, 960, 540, x, y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    // (1460 - 960) / 1000 = 0.5 is the distorted radius, and tan(0.5) = 0.5463025. The list holds
    // fx, fy, cx, cy, then the four coefficients.
    velmor::ImageToWorld2(params, 1460, 540, x, y);
    EXPECT_NEAR(x, 0.5463025, 1e-7);
    EXPECT_NEAR(y, 0.0, 1e-12);
    // Parameter lists that cannot describe a lens give no point.
    velmor::ImageToWorld2({ 1000, 1000, 960 }, 1460, 540, x, y);
    EXPECT_TRUE(std::isnan(x) && std::isnan(y));
    velmor::ImageToWorld2({ 0, 1000, 960, 540, 0, 0, 0, 0 }, 1460, 540, x, y);
    EXPECT_TRUE(std::isnan(x) && std::isnan(y));
}

TEST(FisheyeDistortion, AgreesWithOpenCvFisheyeModelOnAGrid)
{
    const double fx = 820;
    const double fy = 810;
    const double cx = 955;
    const double cy = 545;
    for (const Lens& lens : kLenses) {
        const cv::Matx33d K(fx, 0, cx, 0, fy, cy, 0, 0, 1);
        const cv::Vec4d D(lens.k[0], lens.k[1], lens.k[2], lens.k[3]);
        const std::vector<double> params = { fx, fy, cx, cy, lens.k[0], lens.k[1], lens.k[2], lens.k[3] };
        // Undistorted normalised points up to 70 degrees off axis.
        std::vector<cv::Point2d> undistorted;
        for (int i = -10; i <= 10; ++i) {
            for (int j = -10; j <= 10; ++j) {
                const double x = 0.27 * i;
                const double y = 0.27 * j;
                // On an axis the grid reaches 2.7, which is 69.7 degrees and stays; a corner has
                // radius 3.82, or 75.3 degrees, and is left out.
                if (std::atan(std::hypot(x, y)) < 70.0 * M_PI / 180.0) {
                    undistorted.emplace_back(x, y);
                }
            }
        }
        std::vector<cv::Point2d> distortedNorm;
        cv::fisheye::distortPoints(undistorted, distortedNorm, cv::Matx33d::eye(), D);
        std::vector<cv::Point2d> pixels;
        cv::fisheye::distortPoints(undistorted, pixels, K, D);
        double worstForward = 0;
        double worstInverse = 0;
        for (size_t n = 0; n < undistorted.size(); ++n) {
            const cv::Point2d& p = undistorted[n];
            double dx;
            double dy;
            Distortion2(lens.k, p.x, p.y, &dx, &dy);
            worstForward
                = std::max(worstForward, std::hypot(p.x + dx - distortedNorm[n].x, p.y + dy - distortedNorm[n].y));
            double x;
            double y;
            velmor::ImageToWorld2(params, pixels[n].x, pixels[n].y, x, y);
            // Absolute error within radius 1, relative beyond it, because tan magnifies small
            // angle errors far off axis.
            worstInverse = std::max(worstInverse, std::hypot(x - p.x, y - p.y) / std::max(1.0, std::hypot(p.x, p.y)));
        }
        EXPECT_LT(worstForward, 1e-9) << lens.k[0];
        EXPECT_LT(worstInverse, 1e-6) << lens.k[0];
    }
}
