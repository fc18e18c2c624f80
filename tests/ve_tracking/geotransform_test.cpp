// The tracking view's angle helpers: directions to angles, angles to matrices
// and quaternions and back, and angle normalisation.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "ve_tracking/geotransform.h"

using velmor::GeoTransform;

namespace {

constexpr float kPiF = 3.14159265358979f;

struct DirectionCase {
    float x, y, z;
    float pitch, yaw;
};

TEST(GeoTransform, DirectionsGiveTheAnglesThatLookAlongThem)
{
    const DirectionCase cases[] = {
        { 0.6f, 0, 0.8f, 0, -0.6435012f },
        { 1, 0, 0, 0, -1.5707964f },
        { -1, 0, 0, 0, 1.5707964f },
        { 0, 0, -1, 0, -3.1415927f },
        { -0.5f, 0.5f, -0.7071f, 0.5235988f, 2.526113f },
        { 0.5f, 0.5f, -0.7071f, 0.5235988f, -2.526113f },
        { 0, 1, 0, 1.5707953f, 0 },
    };
    for (const auto& c : cases) {
        float r = 9, p = 9, y = 9;
        GeoTransform::spaceCoord2EulerAngles(c.x, c.y, c.z, r, p, y);
        EXPECT_EQ(r, 0.f);
        EXPECT_NEAR(p, c.pitch, 2e-6) << c.x << " " << c.y << " " << c.z;
        EXPECT_NEAR(y, c.yaw, 2e-6) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(GeoTransform, TheMatrixTurnsTheDirectionOntoTheViewAxis)
{
    cv::Matx33d R;
    GeoTransform::eulerAngles2Rotation(0, 0.3f, -0.5f, R);
    const cv::Matx33d expected(0.877583, 0, -0.479426, -0.141680, 0.955337, -0.259343, 0.458013, 0.295520, 0.838387);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(R.val[i], expected.val[i], 1e-6) << i;
    // For any direction, the angles' matrix maps it to (0, 0, 1): its third row is the direction.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int k = 0; k < 50; ++k) {
        cv::Vec3f d(u(rng), u(rng), u(rng));
        d /= cv::norm(d);
        float r, p, y;
        GeoTransform::spaceCoord2EulerAngles(d[0], d[1], d[2], r, p, y);
        GeoTransform::eulerAngles2Rotation(r, p, y, R);
        const cv::Vec3d v = R * cv::Vec3d(d[0], d[1], d[2]);
        EXPECT_NEAR(v[2], 1.0, 1e-5) << k;
        EXPECT_NEAR(std::hypot(v[0], v[1]), 0.0, 3e-3) << k;
    }
}

TEST(GeoTransform, QuaternionsDescribeTheMatrixWithRenamedAxes)
{
    const Eigen::Quaterniond q = GeoTransform::eulerAngles2Quaternion(0, 0, kPiF / 2);
    EXPECT_NEAR(q.x(), 0, 1e-7);
    EXPECT_NEAR(q.y(), 0, 1e-7);
    EXPECT_NEAR(q.z(), 0.7071068, 1e-7);
    EXPECT_NEAR(q.w(), 0.7071068, 1e-7);
    // The quaternion's x, y, z axes are the matrix's z, x, y axes.
    const Eigen::Matrix3d rename = (Eigen::Matrix3d() << 0, 1, 0, 0, 0, 1, 1, 0, 0).finished();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int k = 0; k < 30; ++k) {
        const float r = u(rng), p = u(rng) / 2, y = u(rng);
        cv::Matx33d R;
        GeoTransform::eulerAngles2Rotation(r, p, y, R);
        const Eigen::Matrix3d M
            = rename * GeoTransform::eulerAngles2Quaternion(r, p, y).toRotationMatrix() * rename.transpose();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(M(i, j), R(i, j), 1e-6) << r << " " << p << " " << y;
    }
}

TEST(GeoTransform, QuaternionsGiveTheirAnglesBack)
{
    struct Case {
        float a, b, c;
        float ea, eb, ec;
    } cases[] = {
        { 0.3f, -0.5f, 0.7f, 0.3f, -0.5f, 0.7f },
        { 0, 0, 0, 0, 0, 0 },
        { 2.9f, 0.2f, 0.1f, -0.2415927f, -3.3415926f, -3.0415926f },
    };
    for (const auto& c : cases) {
        float a, b, cc;
        GeoTransform::quaternion2EulerAngles(GeoTransform::eulerAngles2Quaternion(c.a, c.b, c.c), a, b, cc);
        EXPECT_NEAR(a, c.ea, 2e-6) << c.a;
        EXPECT_NEAR(b, c.eb, 2e-6) << c.a;
        EXPECT_NEAR(cc, c.ec, 2e-6) << c.a;
    }
    // Any unit quaternion comes back as itself or its negative.
    std::mt19937 rng(11);
    std::normal_distribution<double> n(0, 1);
    for (int k = 0; k < 200; ++k) {
        Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
        q.normalize();
        float a, b, c;
        GeoTransform::quaternion2EulerAngles(q, a, b, c);
        const Eigen::Quaterniond back = GeoTransform::eulerAngles2Quaternion(a, b, c);
        EXPECT_NEAR(std::fabs(back.coeffs().dot(q.coeffs())), 1.0, 1e-6) << k;
        EXPECT_GT(a, -kPiF / 4 - 1e-5);
        EXPECT_LE(a, 3 * kPiF / 4 + 1e-5);
    }
}

TEST(GeoTransform, NormalisationStepsByFullTurns)
{
    struct Case {
        float in;
        double low, high;
        float out;
    } cases[] = {
        { 7.0f, -M_PI, M_PI, 0.7168147f },
        { -2.0f, -M_PI / 2, M_PI / 2, -1.9999999f },
        { 1.0f, -M_PI, M_PI, 1.0f },
        { -7.0f, -M_PI, M_PI, -0.7168147f },
    };
    for (const auto& c : cases) {
        float a = c.in;
        GeoTransform::normalizeRadians(a, c.low, c.high);
        EXPECT_NEAR(a, c.out, 1e-6) << c.in;
    }
    float nan = std::nanf("");
    GeoTransform::normalizeRadians(nan, -M_PI, M_PI);
    EXPECT_TRUE(std::isnan(nan));
}

} // namespace
