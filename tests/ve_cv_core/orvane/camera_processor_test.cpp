// Lens field-of-view tables, boundaries, lens-cover corrections and the
// protector detector, on an ideal equidistant fisheye (r = f * theta).
#include "ve_cv_core/orvane/camera_processor.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>

using namespace velmor;

namespace {

constexpr double kDeg = M_PI / 180.0;

// A lens of size x size pixels, centred, reaching polarAtEdge degrees at
// radius rEdge pixels, no distortion, identity rotation.
opencv::Camera idealLens(int size, double rEdge, double polarAtEdge)
{
    opencv::Camera c;
    c.width = size;
    c.height = size;
    c.fov = 240;
    const double f = rEdge / (polarAtEdge * kDeg);
    c.set_Intrinsics(f, f, size / 2.0, size / 2.0);
    c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    return c;
}

opencv::Rig rigOf(const std::vector<opencv::Camera>& cams)
{
    opencv::Rig rig;
    rig.num_cams = static_cast<int32_t>(cams.size());
    rig.cams = cams;
    return rig;
}

} // namespace

TEST(LensFovTable, LookupAndMirroring)
{
    struct Case {
        float angle;
        int type, lens;
        float fov;
    };
    const std::vector<Case> cases = {
        { 0, 7, 0, 184.8f }, { 0, 7, 1, 185.6f }, // the second lens reads degree 359
        { 200, 0, 0, 200 }, { 360, 4, 0, 200 }, { -1, 4, 0, 200 }, { 1, 0, 0, 181 },
        { 21, 0, 0, 190.5f }, // halfway between (2, 181) and (40, 200)
        { 0, 3, 0, 200 }, { 0, 5, 1, 200 }, { 90, 42, 0, 200 }, { 90, -1, 0, 200 }, { 0, 6, 1, 191 },
        { 0, 8, 1, 181.6f }, // type 8 is not mirrored
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(queryFovAtAngle(c.angle, c.type, c.lens), c.fov, 1e-4) << c.angle << " " << c.type << " " << c.lens;
    }
    EXPECT_EQ(queryFovByCameraType(5), (std::vector<std::pair<float, float>> { { 0, 200 }, { 360, 200 } }));
    EXPECT_EQ(queryFovByCameraType(2), queryFovByCameraType(1));
    EXPECT_EQ(queryFovByCameraType(4).size(), 8u);
}

TEST(LensCoverMode, Corrections)
{
    EXPECT_FLOAT_EQ(queryFocalParam(5, DIVE_MODE), 1.052f);
    EXPECT_FLOAT_EQ(queryFocalParam(7, LENS_PROTECTORS), 1.04f);
    EXPECT_FLOAT_EQ(queryFocalParam(6, LENS_PROTECTORS), 1.0f);
    EXPECT_FLOAT_EQ(queryFocalParam(7, -1), 1.0f);
    EXPECT_FLOAT_EQ(queryFovDiff(4, LENS_PROTECTORS), 2.0f);
    EXPECT_FLOAT_EQ(queryFovDiff(7, LENS_PROTECTORS), 3.0f);
    EXPECT_FLOAT_EQ(queryFovDiff(7, DIVE_MODE), 0.0f);
    EXPECT_FLOAT_EQ(queryFovDiff(6, LENS_PROTECTORS), 0.0f);

    using D = cv::Matx<double, 1, 4>;
    const D first(-0.011315, 0.001868, -0.003552, 0.000244);
    const D second(0.024709, -0.00511, -0.00916, 0.001575);
    EXPECT_EQ(queryDistortion(first, 0, LENS_PROTECTORS), D(-0.012125, 0.005112, -0.005885, 0.000531));
    EXPECT_EQ(queryDistortion(second, 9, LENS_PROTECTORS), D(0.029628, -0.00726, -0.010773, 0.00196));
    EXPECT_EQ(queryDistortion(first, 0, NORMAL), first);
    EXPECT_EQ(queryDistortion(first, 0, -1), first);
    const D nearly(-0.011315 + 0.9999e-5, 0.001868, -0.003552, 0.000244);
    EXPECT_EQ(queryDistortion(nearly, 0, LENS_PROTECTORS)(0, 0), -0.012125);
    const D off(-0.011315, 0.001868 + 1.0001e-5, -0.003552, 0.000244);
    EXPECT_EQ(queryDistortion(off, 0, LENS_PROTECTORS), off);
}

TEST(LensFovBoundary, PreparedPointsLieOnTheNominalCircle)
{
    CameraInfo info;
    prepareCameraFov(info, opencv::Rig(), 7);
    EXPECT_TRUE(info.fovPoints.empty()); // no lens: nothing

    const opencv::Camera lens = idealLens(1000, 450, 110);
    prepareCameraFov(info, rigOf({ lens, lens }), 7);
    ASSERT_EQ(info.fovPoints.size(), 2u);
    ASSERT_EQ(info.fovAngles.size(), 2u);
    for (const auto& points : info.fovPoints) {
        EXPECT_EQ(points.size(), 360u);
    }
    EXPECT_NEAR(info.fovAngles[0][0], 92.4f, 1e-4);
    EXPECT_NEAR(info.fovAngles[1][0], 92.8f, 1e-4);
    const double f = lens.fx;
    const cv::Point2f centre(499.5f, 499.5f); // the projector's pixels count from pixel centres
    for (int d : { 0, 45, 90, 200, 359 }) {
        const cv::Point2f p = info.fovPoints[0][d];
        const double radius = std::hypot(p.x - centre.x, p.y - centre.y);
        EXPECT_NEAR(radius, f * info.fovAngles[0][d] * kDeg, 0.5) << d;
    }
    // degree 0 and degree 90 are a quarter turn apart around the centre
    const cv::Point2f a = info.fovPoints[0][0] - centre, b = info.fovPoints[0][90] - centre;
    EXPECT_NEAR(a.x * b.x + a.y * b.y, 0.0, 1.0);
}

TEST(LensFovBoundary, ValidPointsArePulledInsideAndCapped)
{
    // a lens whose 100-degree circle (r = 400) leaves a 600-pixel image
    opencv::Camera lens = idealLens(600, 400, 100);
    CameraInfo info;
    prepareCameraFov(info, rigOf({ lens, lens }), 7);
    updateCameraFov(info, rigOf({ lens, lens }), 7, LENS_PROTECTORS);
    EXPECT_FLOAT_EQ(info.focalScale, 1.04f);
    ASSERT_EQ(info.validFovPoints.size(), 2u);
    ASSERT_EQ(info.validFovPoints[0].size(), 360u);
    const float cap = 100.0f - 3.0f; // max half angle of the first lens (type 7: 200 / 2) less 3
    for (size_t L = 0; L < 2; ++L) {
        for (int i = 0; i < 360; ++i) {
            const cv::Point2f p = info.validFovPoints[L][i];
            EXPECT_LE(info.validFovAngles[L][i], cap + 1e-4f);
            // every pulled point lies on the left or right border line or inside vertically
            EXPECT_GE(p.x, 2.0f - 1e-3f);
            EXPECT_LE(p.x, 597.0f + 1e-3f);
        }
    }
    // degree 90 points along +x: far outside on the right, pulled to x = 597 at the centre's row
    const cv::Point2f right = info.validFovPoints[0][90];
    EXPECT_NEAR(right.x, 597.0f, 1e-3);
    EXPECT_NEAR(right.y, 300.0f, 0.5);
    EXPECT_NEAR(info.validFovAngles[0][90], 298.0 / 4.0, 0.3); // r = 298 px at 4 px per degree

    // a point beyond the top-left corner goes to the left line only: its y can stay below 2
    CameraInfo corner;
    corner.fovPoints = { std::vector<cv::Point2f>(360, cv::Point2f(-100, -300)) };
    corner.fovAngles = { std::array<float, 360> {} };
    corner.fovAngles[0].fill(120);
    updateCameraFov(corner, rigOf({ lens }), 0, NORMAL);
    EXPECT_FLOAT_EQ(corner.validFovPoints[0][0].x, 2.0f);
    EXPECT_LT(corner.validFovPoints[0][0].y, 2.0f);

    // dive mode: a larger focal length, so the same in-image point is a smaller angle
    CameraInfo dive = info, normal = info;
    updateCameraFov(dive, rigOf({ lens }), 7, DIVE_MODE);
    updateCameraFov(normal, rigOf({ lens }), 7, NORMAL);
    EXPECT_FLOAT_EQ(dive.focalScale, 1.052f);
    EXPECT_LT(dive.validFovAngles[0][90], normal.validFovAngles[0][90]);
    EXPECT_NEAR(normal.validFovAngles[0][90], 298.0 / 4.0, 0.3);
    EXPECT_NEAR(dive.validFovAngles[0][90], 298.0 / 4.0 / 1.052, 0.3);
}

TEST(LensProtectorDetector, JudgesFromTheRimAndLeavesTheFrameAlone)
{
    // 109 degrees (type 7) at r = 380 of a 1000-pixel lens
    const opencv::Rig rig = rigOf({ idealLens(1000, 380, 109) });
    const cv::Mat black(500, 500, CV_8UC3, cv::Scalar::all(0));
    cv::Mat markers;
    EXPECT_EQ(queryLensCoverMode(black, 7, rig, true, &markers), LENS_PROTECTORS);
    EXPECT_EQ(cv::countNonZero(black.reshape(1)), 0); // the caller's frame is not drawn on
    ASSERT_EQ(markers.size(), black.size());
    EXPECT_GT(cv::countNonZero(markers.reshape(1)), 0); // red circles in the copy

    const cv::Mat grey(500, 500, CV_8UC3, cv::Scalar::all(128));
    EXPECT_EQ(queryLensCoverMode(grey, 7, rig, false), NORMAL);

    // dark rim with bright stripes: many colour jumps
    cv::Mat stripes(500, 500, CV_8UC3, cv::Scalar::all(0));
    for (int x = 0; x < 500; x += 8) {
        stripes.colRange(x, x + 4).setTo(cv::Scalar::all(250));
    }
    for (int y = 0; y < 500; y += 8) {
        stripes.rowRange(y, y + 4).setTo(cv::Scalar::all(250));
    }
    EXPECT_EQ(queryLensCoverMode(stripes, 7, rig, true), NORMAL);

    // nothing examined inside the image, a wrong pixel type or no lens: NORMAL
    EXPECT_EQ(queryLensCoverMode(black, 7, rigOf({ idealLens(1000, 900, 109) }), true), NORMAL);
    EXPECT_EQ(queryLensCoverMode(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), 7, rig, true), NORMAL);
    EXPECT_EQ(queryLensCoverMode(black, 7, opencv::Rig(), true), NORMAL);
}

TEST(LensFovBoundary, LineIntersection)
{
    cv::Point2f out(7, 7);
    EXPECT_FALSE(intersection({ 0, 0 }, { 1, 1 }, { 0, 1 }, { 1, 2 }, out));
    EXPECT_EQ(out, cv::Point2f(7, 7));
    ASSERT_TRUE(intersection({ 2, 2 }, { 2, 10 }, { 5, 5 }, { -5, 0 }, out)); // beyond the segments
    EXPECT_FLOAT_EQ(out.x, 2.0f);
    EXPECT_FLOAT_EQ(out.y, 3.5f);
}
