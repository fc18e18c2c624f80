// Per-lens correction decisions: the chroma weight map rebuild rule and the
// camera-to-RGB matrix of RAW media.
#include "app/processor/lenscorrections.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace {

using Colours = std::vector<cv::Vec3b>;

TEST(DefringeMap, RebuildTable)
{
    const Colours purple { { 200, 0, 200 } }, green { { 0, 200, 0 } };
    const Colours ab { { 1, 2, 3 }, { 4, 5, 6 } }, ba { { 4, 5, 6 }, { 1, 2, 3 } };
    struct Case {
        const char* name;
        bool fetching;
        Colours colors, picked, lastColors, lastPicked;
        bool on, lastOn;
        bool rebuild, addPicked;
    } cases[] = {
        { "same colours, same switch: kept", false, purple, {}, purple, {}, true, true, false, false },
        { "a colour changed", false, green, {}, purple, {}, true, true, true, false },
        { "switched on", false, purple, {}, purple, {}, true, false, true, false },
        { "a colour added", false, ab, {}, Colours { ab[0] }, {}, true, true, true, false },
        { "picking: a new pick", true, purple, ab, purple, Colours { ab[0] }, true, true, true, true },
        { "picking: picks swapped (same count)", true, purple, ba, purple, ab, true, true, true, true },
        { "picking: nothing new", true, purple, ab, purple, ab, true, true, false, false },
    };
    for (const auto& c : cases) {
        const auto a = defringeMapAction(c.fetching, c.colors, c.picked, c.lastColors, c.lastPicked, c.on, c.lastOn);
        EXPECT_EQ(a.rebuild, c.rebuild) << c.name;
        EXPECT_EQ(a.addPicked, c.addPicked) << c.name;
    }
}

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
