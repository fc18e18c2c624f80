// Camera rectifier: crop rules, coordinate frames, the mapping forms against
// each other, and the rectification ground truth of a stereo rig of known
// geometry (a direction at infinity on one output row in both views).
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"

#include "stereorig/stereo_rig.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/imu_filter_stereo/rectify_handle.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sr = vetest::stereorig;
using velmor::CamRectifier;

namespace {

velmor::Rig olderRig(const sr::StereoRigSpec& spec)
{
    velmor::Rig rig;
    EXPECT_TRUE(velmor::convertStereoRig(sr::makeRig(spec), rig));
    return rig;
}

struct VideoRectifier {
    CamRectifier r;
    VideoRectifier() { EXPECT_TRUE(r.init(olderRig(sr::tiltedSpec()), 1920, 1080, 32, 2.0f)); }
};

} // namespace

TEST(CamRectifier, InitAndCropRules)
{
    VideoRectifier v;
    CamRectifier& r = v.r;
    EXPECT_EQ(r.getOrgWidth(), 3840);
    EXPECT_EQ(r.getOrgHeight(), 2160);
    EXPECT_EQ(r.getAlignedWidth(), 1920);
    EXPECT_EQ(r.getAlignedHeight(), 1088);
    EXPECT_FLOAT_EQ(r.getCropX(), 0);
    float ratio[4];
    r.getCropRatio(ratio);
    for (float f : ratio) {
        EXPECT_FLOAT_EQ(f, 0);
    }
    float vx, vy;
    r.vidCropTransform(123.5f, 77.25f, vx, vy);
    EXPECT_FLOAT_EQ(vx, 123.5f);
    EXPECT_FLOAT_EQ(vy, 77.25f);

    // fixed margins are limited to 15 %
    struct Case {
        float ratio;
        float expected;
    };
    for (const Case& c : { Case { 0.2f, 0.15f }, Case { 0.05f, 0.05f }, Case { 0.0011f, 0.0011f } }) {
        r.updateCropParams(true, c.ratio);
        r.getCropRatio(ratio);
        for (float f : ratio) {
            EXPECT_NEAR(f, c.expected, 1e-6) << c.ratio;
        }
    }
    r.updateCropParams(true, 0.2f);
    const auto rect = r.getCropRect();
    EXPECT_NEAR(rect[0], 0.15 * 1920, 1e-3);
    EXPECT_NEAR(rect[1], 0.85 * 1920, 1e-3);
    r.vidCropTransform(1920, 0, vx, vy);
    EXPECT_NEAR(vx, 0.85 * 1920, 1e-3);

    // 0.001, a negative and a NaN ratio take the automatic crop of the frame's aspect ratio
    for (float auto_ratio : { 0.001f, -1.f, NAN }) {
        r.updateCropParams(true, auto_ratio);
        const auto a = r.getCropRect();
        EXPECT_GT(a[0], 1.f) << auto_ratio;
        EXPECT_LT(a[1], 1919.f);
        EXPECT_NEAR((a[1] - a[0]) / (a[3] - a[2]), 1920.0 / 1080.0, 1e-3);
    }
    r.updateCropParams(false, 0.1f);
    r.getCropRatio(ratio);
    EXPECT_FLOAT_EQ(ratio[0], 0);

    // a rig without four cameras is refused and changes nothing
    velmor::Rig two = olderRig(sr::tiltedSpec());
    two.cameras.resize(2);
    two.count = 2;
    EXPECT_FALSE(r.init(two, 640, 480, 16, 1.0f));
    EXPECT_EQ(r.getVidWidth(), 1920);
}

TEST(CamRectifier, AutomaticCropKeepsTheRectifiedCornersInsideBothLenses)
{
    VideoRectifier v;
    CamRectifier& r = v.r;
    r.updateCropParams(true, 0);
    // every output border point maps inside both lens frames
    for (int lens = 0; lens < 2; ++lens) {
        for (float t = 0; t <= 1.0f; t += 0.125f) {
            const float pts[4][2] = { { t * 1920, 0 }, { t * 1920, 1080 }, { 0, t * 1080 }, { 1920, t * 1080 } };
            for (const auto& p : pts) {
                float sx, sy;
                r.undistortAndRectify(p[0], p[1], sx, sy, lens == 0);
                EXPECT_GE(sx, -0.6f);
                EXPECT_LE(sx, 1920.6f);
                EXPECT_GE(sy, -0.6f);
                EXPECT_LE(sy, 1080.6f);
            }
        }
    }
}

TEST(CamRectifier, MappingFormsAgree)
{
    VideoRectifier v;
    CamRectifier& r = v.r;
    r.updateCropParams(true, 0.05f);
    const std::vector<float> xs = { 0, 400, 960, 1500, 1920 };
    const std::vector<float> ys = { 0, 540, 1080 };
    std::vector<float> sx, sy, ax, ay, rx, ry;
    r.undistortAndRectify(xs, ys, sx, sy, true);
    ASSERT_EQ(sx.size(), 3u); // five x and three y values give three points

    // the identity anti-shake rotation is plain rectification, in every form
    const Eigen::Quaterniond id = Eigen::Quaterniond::Identity();
    r.rectifyWithAntiShake(xs, ys, ax, ay, true, id, {});
    std::vector<Eigen::Quaterniond> identityRows(80, id);
    r.rectifyWithAntiShake(xs, ys, rx, ry, true, id, identityRows);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(ax[i], sx[i], 1e-3);
        EXPECT_NEAR(ay[i], sy[i], 1e-3);
        EXPECT_NEAR(rx[i], sx[i], 1e-3);
        EXPECT_NEAR(ry[i], sy[i], 1e-3);
    }

    // a rotation: matrix form, quaternion vector form and float-array form agree
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.03, Eigen::Vector3d(0.3, 1, 0.2).normalized()));
    r.rectifyWithAntiShake(xs, ys, ax, ay, false, q, {});
    const std::array<float, 9> A = velmor::quatToMatrixF(q.cast<float>());
    const velmor::Rig& rig = r.getRig();
    for (size_t i = 0; i < 3; ++i) {
        float mx, my, fx, fy;
        r.rectifyWithAntiShake(xs[i], ys[i], mx, my, false, q.toRotationMatrix());
        r.rectifyWithAntiShake(xs[i], ys[i], fx, fy, false, A, false);
        EXPECT_NEAR(mx, ax[i], 2e-3);
        EXPECT_NEAR(my, ay[i], 2e-3);
        EXPECT_NEAR(fx, ax[i], 2e-3);
        EXPECT_NEAR(fy, ay[i], 2e-3);
    }
    (void)rig;

    // rolling shutter: a row rotation acts on the rows near the point's source row
    std::vector<Eigen::Quaterniond> rows(80, id);
    const Eigen::Quaterniond tilt(Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitX()));
    for (int k = 40; k < 80; ++k) {
        rows[size_t(k)] = tilt;
    }
    const std::vector<float> top = { 960 }, topY = { 50 }, bottom = { 960 }, bottomY = { 1050 };
    std::vector<float> a1, b1, a2, b2;
    r.rectifyWithAntiShake(top, topY, a1, b1, true, id, rows);
    r.rectifyWithAntiShake(top, topY, a2, b2, true, id, {});
    EXPECT_NEAR(b1[0], b2[0], 1e-3); // rows 0..39 are the identity
    r.rectifyWithAntiShake(bottom, bottomY, a1, b1, true, id, rows);
    r.rectifyWithAntiShake(bottom, bottomY, a2, b2, true, tilt, {});
    EXPECT_NEAR(b1[0], b2[0], 0.05); // the bottom rows carry the tilt
    EXPECT_GT(std::abs(b1[0] - 1050), 10.0f);
}

TEST(CamRectifier, RectifiedRigLeavesPointsInPlace)
{
    VideoRectifier v;
    CamRectifier& r = v.r;
    r.useRectifiedRig = true;
    r.updateCropParams(false, 0);
    for (float x : { 0.f, 333.f, 1919.f }) {
        for (float y : { 0.f, 700.f, 1080.f }) {
            float sx, sy;
            r.undistortAndRectify(x, y, sx, sy, x > 500);
            EXPECT_NEAR(sx, x, 2e-3);
            EXPECT_NEAR(sy, y, 2e-3);
        }
    }
}

TEST(CamRectifier, RowIndexStaysInRangeForAnySourceRow)
{
    // source rows far outside the frame and not numbers pick a valid row pair
    struct Case {
        double row;
        int k;
        double u;
    };
    for (const Case& c : { Case { -50, 0, 0 }, Case { 5000, 78, 1 }, Case { NAN, 0, 0 }, Case { INFINITY, 78, 1 },
             Case { -INFINITY, 0, 0 }, Case { 1079, 78, 1 }, Case { 539.5, 39, 0.5 } }) {
        int k;
        double u;
        velmor::pickRowPair(c.row, 79.0 / 1079.0, 80, 78, k, u);
        EXPECT_EQ(k, c.k) << c.row;
        EXPECT_NEAR(u, c.u, 1e-9) << c.row;
    }
    // a degenerate rig that sends points to infinity still maps without crashing
    velmor::Rig rig = olderRig(sr::tiltedSpec());
    rig.cameras[2].focal = 0;
    CamRectifier r;
    ASSERT_TRUE(r.init(rig, 1920, 1080, 32, 2.0f));
    std::vector<float> sx, sy;
    r.rectifyWithAntiShake({ 10.f, 960.f }, { 10.f, 540.f }, sx, sy, true, Eigen::Quaterniond::Identity(),
        std::vector<Eigen::Quaterniond>(80, Eigen::Quaterniond::Identity()));
    EXPECT_EQ(sx.size(), 2u);
}

// ---- rectification ground truth ----

namespace {

// Row of a world direction in the common rectified frame, as an output row
// of a rectifier with the given crop (video coordinates y·cropScaleY + ymin).
double expectedOutputRow(const sr::StereoRigSpec& spec, const CamRectifier& r, const Eigen::Vector3d& world)
{
    const Eigen::Vector3d p = spec.rect * world;
    const double calibRow = spec.viewFocal * p.y() / p.z() + spec.lensHeight / 2.0;
    const double videoRow = (calibRow - r.getCropY()) / r.getScale();
    const auto rect = r.getCropRect();
    return (videoRow - rect[2]) / ((rect[3] - rect[2]) / r.getVidHeight());
}

// World direction seen at a source position of a lens (video coordinates).
Eigen::Vector3d directionOf(const sr::StereoRigSpec& spec, const CamRectifier& r, int lens, double sx, double sy)
{
    const velmor::Camera& cam = r.getRig().cameras[size_t(lens)];
    const Eigen::Vector3d ray = sr::lensRay(cam, sx * r.getScale() + r.getCropX(), sy * r.getScale() + r.getCropY());
    return (lens == 0 ? spec.lens0 : spec.lens1).transpose() * ray;
}

// Output position in the other lens's view of a world direction: the lens's
// pixel by the lens model, then the rectifier's point mapping inverted by Newton steps.
Eigen::Vector2d outputOf(const sr::StereoRigSpec& spec, const CamRectifier& r, int lens, const Eigen::Vector3d& world)
{
    const Eigen::Vector3d inLens = (lens == 0 ? spec.lens0 : spec.lens1) * world;
    const velmor::Camera& cam = r.getRig().cameras[size_t(lens)];
    float X, Y;
    cam.point2Pixel(float(inLens.x()), float(inLens.y()), float(inLens.z()), X, Y);
    const Eigen::Vector2d target((X - r.getCropX()) / r.getScale(), (Y - r.getCropY()) / r.getScale());
    Eigen::Vector2d p(r.getVidWidth() / 2.0, r.getVidHeight() / 2.0);
    auto f = [&](const Eigen::Vector2d& x) {
        float sx, sy;
        r.undistortAndRectify(float(x.x()), float(x.y()), sx, sy, lens == 0);
        return Eigen::Vector2d(sx, sy);
    };
    for (int it = 0; it < 30; ++it) {
        const Eigen::Vector2d e = f(p) - target;
        const double h = 0.5;
        Eigen::Matrix2d J;
        J.col(0) = (f(p + Eigen::Vector2d(h, 0)) - f(p - Eigen::Vector2d(h, 0))) / (2 * h);
        J.col(1) = (f(p + Eigen::Vector2d(0, h)) - f(p - Eigen::Vector2d(0, h))) / (2 * h);
        p -= J.inverse() * e;
    }
    return p;
}

struct Disparity {
    double rowError = 0; // map row vs the rectified geometry
    double vertical = 0; // same direction, both views
    int points = 0;
};

Disparity checkMaps(const sr::StereoRigSpec& spec, const CamRectifier& r, const std::vector<float>& xs,
    const std::vector<float>& ys, const velmor::StereoMaps& maps)
{
    Disparity d;
    for (int lens = 0; lens < 2; ++lens) {
        const std::vector<float>& mx = maps[size_t(2 * lens)];
        const std::vector<float>& my = maps[size_t(2 * lens + 1)];
        for (size_t i = 0; i < xs.size(); ++i) {
            const Eigen::Vector3d world = directionOf(spec, r, lens, mx[i], my[i]);
            d.rowError = std::max(d.rowError, std::abs(expectedOutputRow(spec, r, world) - ys[i]));
            const Eigen::Vector2d other = outputOf(spec, r, 1 - lens, world);
            d.vertical = std::max(d.vertical, std::abs(other.y() - ys[i]));
            ++d.points;
        }
    }
    return d;
}

} // namespace

TEST(CamRectifier, DirectionsAtInfinityShareTheOutputRowInBothViews)
{
    struct Case {
        bool video;
        bool crop;
        int columns, rows;
    };
    for (const Case& c : { Case { true, true, 61, 35 }, Case { true, false, 61, 35 }, Case { false, true, 126, 95 } }) {
        SCOPED_TRACE(std::string(c.video ? "video" : "photo") + (c.crop ? " cropped" : " whole"));
        const sr::StereoRigSpec spec = c.video ? sr::tiltedSpec() : sr::tiltedSpec(4000, 3000);
        const velmor::opencv::Rig rig = sr::makeRig(spec);
        velmor::StereoMaps maps;
        velmor::RectifyHandle::doRectify(maps, rig, 32, c.video, c.crop);
        int columns, rows;
        velmor::RectifyHandle::getMapSize(columns, rows, c.video);
        ASSERT_EQ(columns, c.columns);
        ASSERT_EQ(rows, c.rows);
        ASSERT_EQ(maps[0].size(), size_t(columns * rows));

        // the same rectifier, to know the crop the maps were made with
        CamRectifier r;
        velmor::Rig older;
        ASSERT_TRUE(velmor::convertStereoRig(rig, older));
        ASSERT_TRUE(r.init(older, c.video ? 1920 : 4000, c.video ? 1080 : 3000, 32, c.video ? 2.0f : 1.0f));
        r.updateCropParams(c.crop, 0);
        std::vector<float> xs, ys;
        int gc, gr;
        ASSERT_TRUE(velmor::buildGrid(r.getVidWidth(), r.getVidHeight(), 32, 32, xs, ys, gc, gr));
        const Disparity d = checkMaps(spec, r, xs, ys, maps);
        EXPECT_EQ(d.points, 2 * columns * rows);
        EXPECT_LT(d.rowError, 0.05);
        EXPECT_LT(d.vertical, 0.05);

        // the lenses themselves are not aligned: without rectification rows differ
        if (c.video && c.crop) {
            const Eigen::Vector3d world = directionOf(spec, r, 0, maps[0][0], maps[1][0]);
            const Eigen::Vector3d in1 = spec.lens1 * world, in0 = spec.lens0 * world;
            EXPECT_GT(std::abs(in1.y() / in1.z() - in0.y() / in0.z()) * spec.lensFocal / 2, 5.0);
        }
    }
}
