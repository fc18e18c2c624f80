// The camera-to-RGB matrix of RAW media for the defringer (9 and 12-entry
// DNG colour matrices).
#include "app/processor/lenscorrections.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

cv::Matx33d srgbToXyz()
{
    return cv::Matx33d(0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750, 0.0193339, 0.1191920,
        0.9503041);
}

TEST(CameraToRgb, InverseOfTheNormalisedCameraMatrix)
{
    // A camera matrix that is XYZ -> sRGB: A = C M = I, so the result is I.
    const cv::Matx33d inv = srgbToXyz().inv();
    std::vector<double> nine(inv.val, inv.val + 9);
    const cv::Matx33f x = cameraToRgbMatrix(nine);
    EXPECT_LE(cv::norm(cv::Matx33d(x) - cv::Matx33d::eye(), cv::NORM_INF), 1e-4);
    // A general matrix: X is the transpose of the inverse of the row-normalised A.
    const cv::Matx33d cam(0.9, 0.2, -0.1, -0.3, 1.2, 0.1, 0.05, -0.2, 0.8);
    cv::Matx33d a = cam * srgbToXyz();
    for (int r = 0; r < 3; ++r) {
        const double s = a(r, 0) + a(r, 1) + a(r, 2);
        for (int k = 0; k < 3; ++k)
            a(r, k) /= s;
    }
    const cv::Matx33d want = a.inv().t();
    std::vector<double> twelve;
    for (int r = 0; r < 3; ++r)
        twelve.insert(twelve.end(), { cam(r, 0), cam(r, 1), cam(r, 2), 99.0 }); // fourth column ignored
    EXPECT_LE(cv::norm(cv::Matx33d(cameraToRgbMatrix(twelve)) - want, cv::NORM_INF), 1e-4);
    std::vector<double> nineCam(cam.val, cam.val + 9);
    EXPECT_LE(cv::norm(cv::Matx33d(cameraToRgbMatrix(nineCam)) - want, cv::NORM_INF), 1e-4);
}

TEST(CameraToRgb, OtherLengthsAndSingularMatricesGiveFiniteValues)
{
    EXPECT_EQ(cameraToRgbMatrix({}), cv::Matx33f::eye());
    EXPECT_EQ(cameraToRgbMatrix(std::vector<double>(10, 1.0)), cv::Matx33f::eye());
    const cv::Matx33f zero = cameraToRgbMatrix(std::vector<double>(9, 0.0));
    for (float v : zero.val)
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
