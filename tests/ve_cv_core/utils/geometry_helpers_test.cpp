/*
 * Pins the geometry helpers to values worked out by hand: rotation matrices, plane normals,
 * look-at frames, a lens polynomial, the middle of a cyclic range and a protobuf append. Computed
 * floats are mostly compared with a tolerance, identity and fallback results mostly exactly. The
 * tests share the constant kPi and the matrix check expectMat but no mutable state, so they can
 * run in any order.
 */
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/utils/proto_helpers.h"

#include <google/protobuf/repeated_field.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace {

const float kPi = static_cast<float>(M_PI);

// want is row-major: element 5 is row 1, column 2. A tolerance of 0 demands exact equality. The
// ASSERT lines leave just this helper, so the calling test goes on after a wrong type or size.
void expectMat(const cv::Mat& m, const float (&want)[9], float tol = 1e-6f)
{
    ASSERT_EQ(m.type(), CV_32F);
    ASSERT_EQ(m.rows, 3);
    ASSERT_EQ(m.cols, 3);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m.at<float>(i / 3, i % 3), want[i], tol) << "element " << i;
}

TEST(RotationBuilders, IdentityAndSingleAxisAgreeAcrossOrders)
{
    const float id[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    expectMat(velmor::opencv::rotationAngleToMatrix(0, 0, 0), id, 0);
    expectMat(velmor::opencv::rotationAngleToMatrixYawPitchRoll(0, 0, 0), id, 0);
    expectMat(velmor::opencv::rotationAngleToMatrixRollYawPitch(0, 0, 0), id, 0);
    // One non-zero angle: all three orders give the same single-axis matrix.
    const float angles[3][3] = { { 0.3f, 0, 0 }, { 0, -0.7f, 0 }, { 0, 0, 1.1f } };
    for (const auto& a : angles) {
        cv::Mat m1 = velmor::opencv::rotationAngleToMatrix(a[0], a[1], a[2]);
        cv::Mat m2 = velmor::opencv::rotationAngleToMatrixYawPitchRoll(a[0], a[1], a[2]);
        cv::Mat m3 = velmor::opencv::rotationAngleToMatrixRollYawPitch(a[0], a[1], a[2]);
        // With the other two angles at 0 their factors are identity matrices, so the order cannot
        // matter and the difference must be exactly 0.
        EXPECT_EQ(cv::norm(m1, m2, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(m1, m3, cv::NORM_INF), 0);
    }
}

TEST(RotationBuilders, WorkedValues)
{
    // Turning (0, 0, 1) by -90 degrees about X gives y = -sin(-90°) = 1, which fixes the sign of
    // the angle.
    cv::Mat m = velmor::opencv::rotationAngleToMatrix(0, -kPi / 2, 0);
    cv::Mat v = m * (cv::Mat_<float>(3, 1) << 0, 0, 1);
    EXPECT_NEAR(v.at<float>(0), 0, 1e-6);
    EXPECT_NEAR(v.at<float>(1), 1, 1e-6);
    EXPECT_NEAR(v.at<float>(2), 0, 1e-6);
    // Y(180°)·Z(90°) has the rows (0, 1, 0), (1, 0, 0), (0, 0, -1); the reverse product would have
    // -1 in place of both ones.
    const float want[9] = { 0, 1, 0, 1, 0, 0, 0, 0, -1 };
    expectMat(velmor::opencv::rotationAngleToMatrix(kPi / 2, 0, kPi), want);
    // Order of the product: Y(c)·X(b)·Z(a) differs from Z·X·Y for mixed angles.
    cv::Mat a = velmor::opencv::rotationAngleToMatrix(0.4f, 0.5f, 0.6f);
    cv::Mat b = velmor::opencv::rotationAngleToMatrixYawPitchRoll(0.4f, 0.5f, 0.6f);
    EXPECT_GT(cv::norm(a, b, cv::NORM_INF), 1e-2);
    // It is a rotation: R·Rᵀ = I.
    cv::Mat rrt = a * a.t();
    EXPECT_LT(cv::norm(rrt, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-6);
}

TEST(NormalPlanDirection, DegenerateAndOrientedCases)
{
    using velmor::opencv::normalPlanDirection;
    EXPECT_EQ(normalPlanDirection({ { 1, 2, 3 }, { 4, 5, 6 } }, true), cv::Vec3d(0, 0, 1));
    EXPECT_EQ(normalPlanDirection({}, false), cv::Vec3d(0, 0, 1));
    // Three points with y = 0: singular system, falls back to (0, 1, 0), then
    // oriented against the cross product of the first two offsets.
    std::vector<cv::Vec3d> pts = { { 1, 0, 0 }, { 0, 0, 1 }, { -1, 0, -1 } };
    // The centroid is (0, 0, 0), so c = (1, 0, 0) x (0, 0, 1) = (0, -1, 0). With the flag true the
    // normal must point along c, with false against it.
    const cv::Vec3d c = (pts[0] - (pts[0] + pts[1] + pts[2]) / 3).cross(pts[1] - (pts[0] + pts[1] + pts[2]) / 3);
    cv::Vec3d t = normalPlanDirection(pts, true);
    cv::Vec3d f = normalPlanDirection(pts, false);
    EXPECT_NEAR(std::fabs(t[1]), 1, 1e-12);
    EXPECT_EQ(t, -f);
    EXPECT_GT(c.dot(t), 0);
    // A tilted plane z = 0.5x + 0.25y + 2 gives the unit of (0.5, 0.25, 2).
    std::vector<cv::Vec3d> plane;
    for (double x : { -1.0, 0.0, 2.0 })
        for (double y : { -1.0, 1.0 })
            plane.push_back({ x, y, 0.5 * x + 0.25 * y + 2 });
    cv::Vec3d n = normalPlanDirection(plane, true);
    cv::Vec3d want = cv::Vec3d(0.5, 0.25, 2) / cv::norm(cv::Vec3d(0.5, 0.25, 2));
    EXPECT_NEAR(std::fabs(n.dot(want)), 1, 1e-9);
}

TEST(LookAt, FramesAndFallbacks)
{
    using velmor::opencv::look_at_withX;
    using velmor::opencv::look_at_withY;
    const std::array<double, 9> id = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    EXPECT_EQ(look_at_withY({ 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }), id);
    // The frame is stored by rows: up becomes row 0, forward (0, 0, 1) is row 2, and row 1 is
    // forward x up = (-1, 0, 0).
    const std::array<double, 9> x = { 0, 1, 0, -1, 0, 0, 0, 0, 1 };
    EXPECT_EQ(look_at_withX({ 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }), x);
    // Eye equal to target: forward (0, 0, 1); up parallel to it: fallback side.
    auto fx = look_at_withX({ 1, 1, 1 }, { 1, 1, 1 }, { 0, 0, 1 });
    EXPECT_EQ(fx[3], 0);
    EXPECT_EQ(fx[4], 1);
    EXPECT_EQ(fx[8], 1);
    auto fy = look_at_withY({ 1, 1, 1 }, { 1, 1, 1 }, { 0, 0, 1 });
    EXPECT_EQ(fy[0], 1);
    EXPECT_EQ(fy[8], 1);
}

TEST(LensPolynomial, DistortAndUndistort)
{
    // Missing coefficients count as 0.
    EXPECT_FLOAT_EQ(velmor::distort(0.5f, {}), 0.5f);
    EXPECT_FLOAT_EQ(velmor::distort(0.5f, { 0.1f, 0.01f }), 0.5f * (1 + 0.1f * 0.25f + 0.01f * 0.0625f));
    EXPECT_FLOAT_EQ(velmor::distort(0.5f, { 0.1f, 0.01f, 0.f, 0.f, 99.f }), velmor::distort(0.5f, { 0.1f, 0.01f }));
    std::vector<float> none;
    EXPECT_EQ(velmor::undistort(0.7f, none), 0.7f);
    std::vector<float> zeros = { 0, 0, 0, 0 };
    EXPECT_EQ(velmor::undistort(0.7f, zeros), 0.7f);
    std::vector<float> k = { 0.02f, -0.003f, 0.0004f, -0.00002f };
    EXPECT_EQ(velmor::undistort(0.f, k), 0.f);
    // 1.74 rad is just under 100 degrees, so the inverse is also checked beyond a right angle.
    for (float theta : { 0.1f, 0.5f, 1.0f, 1.5f, 1.74f }) {
        const float r = velmor::distort(theta, k);
        EXPECT_NEAR(velmor::undistort(r, k), theta, 2e-5f) << theta;
    }
    EXPECT_EQ(k.size(), 4u); // not changed
}

TEST(RangeMiddle, WrapsOnThePeriod)
{
    // The middle lies on the arc that rises from the first value to the second: 350 to 370 has its
    // middle at 360, which wraps to 0. Equal ends count as a full turn, 30 to 390, hence 210, and
    // an empty period returns its start.
    EXPECT_FLOAT_EQ(velmor::range_middle(350, 10, 0, 360), 0);
    EXPECT_FLOAT_EQ(velmor::range_middle(10, 350, 0, 360), 180);
    EXPECT_FLOAT_EQ(velmor::range_middle(30, 30, 0, 360), 210);
    EXPECT_FLOAT_EQ(velmor::range_middle(1, 2, 5, 5), 5);
    EXPECT_FLOAT_EQ(velmor::range_middle(-350, 370, 0, 360), 190); // both wrap to 10
    // Huge values do not hang.
    const float m = velmor::range_middle(1e30f, 10, 0, 360);
    EXPECT_GE(m, 0);
    EXPECT_LT(m, 360);
}

TEST(AppendMatx33d, AppendsRowsBehindExistingValues)
{
    google::protobuf::RepeatedField<float> field;
    field.Add(7.f);
    // Index 3 must hold 3 and index 4 must hold 4; a column-wise copy would put 7 and 2 there. The
    // double 0.1 is narrowed to float on the way.
    velmor::appendMatx33d(&field, cv::Matx33d(1, 2, 3, 4, 5, 6, 7, 8, 0.1));
    ASSERT_EQ(field.size(), 10);
    EXPECT_EQ(field.Get(0), 7.f);
    EXPECT_EQ(field.Get(1), 1.f);
    EXPECT_EQ(field.Get(3), 3.f);
    EXPECT_EQ(field.Get(4), 4.f);
    EXPECT_EQ(field.Get(9), 0.1f);
}

} // namespace
