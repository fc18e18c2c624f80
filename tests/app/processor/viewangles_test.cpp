// The view angles reported to the audio renderer, from the output view's rotation.
#include <gtest/gtest.h>

#include "app/processor/viewangles.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Matx33d aboutY(double deg)
{
    const double a = deg * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    return { c, 0, s, 0, 1, 0, -s, 0, c };
}

cv::Matx33d aboutX(double deg)
{
    const double a = deg * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    return { 1, 0, 0, 0, c, -s, 0, s, c };
}

TEST(ViewAngles, Table)
{
    struct Case {
        const char* name;
        cv::Matx33d transposed; // the view rotation's transpose
        float a, b, c; // b and c up to their sign (half turns and signed zeros)
    } cases[] = {
        { "identity", cv::Matx33d::eye(), 0.0f, 0.0f, 0.0f },
        { "turn about the vertical", aboutY(-30.0), -30.0f, 0.0f, 0.0f },
        { "tilt", aboutX(20.0), 0.0f, 20.0f, 0.0f },
        // A negative first angle is folded by half a turn; the others follow.
        { "turn the other way", aboutY(30.0), -150.0f, -180.0f, -180.0f },
    };
    for (const auto& c : cases) {
        const ViewAngles v = viewRotationAngles(c.transposed.t());
        EXPECT_NEAR(v[0], c.a, 1e-3) << c.name;
        EXPECT_NEAR(std::abs(v[1]), std::abs(c.b), 1e-3) << c.name;
        EXPECT_NEAR(std::abs(v[2]), std::abs(c.c), 1e-3) << c.name;
    }
}

} // namespace
