/*
 * Builds projectors from ObservationParameter messages through ProjectorFactory and checks the two
 * mappings they offer: a 3D direction to a pixel, and a pixel back to a point on the unit sphere.
 * The two helpers produce a panorama and a fisheye description, which tests then alter before
 * building. Expected values are worked out by hand from focal length times angle, with pixel
 * centres half a pixel below the continuous coordinate, and round trips cover lens, distortion and
 * flip combinations as well as poles and the seam. Descriptions hold field-of-view angles in
 * degrees, while a built projector's hFov, vFov and setFov use radians.
 */
#include "ve_cv_core/camera_projector.h"
#include "ve_cv_core/datum.h"
#include "ve_cv_core/equirectangular_projector.h"
#include "ve_cv_core/projector.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace velmor {
namespace {

const double kProjectorPi = M_PI;

// Leaves the field-of-view and focal lists empty, so the projector has to derive both from the
// size: 3840 columns over a full turn give a focal length of 3840 / 2π, about 611.15 pixels per
// radian.
ObservationParameter equirect(float w, float h, bool vertical = false)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    p.mutable_equirectangular_parameter()->set_width(w);
    p.mutable_equirectangular_parameter()->set_height(h);
    p.mutable_equirectangular_parameter()->set_vertical(vertical);
    return p;
}

// The principal point sits at the centre of a square frame and fovDeg is the full cone angle, so
// 200 admits directions about 100° off the axis. Lens, distortion and flip types keep their
// message defaults unless a test sets them.
ObservationParameter fisheye(float fovDeg)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::CAMERA);
    CameraParameter* c = p.mutable_camera_parameter();
    c->set_width(1920);
    c->set_height(1920);
    c->set_focal(500);
    c->add_principal(960);
    c->add_principal(960);
    c->set_fov(fovDeg);
    return p;
}

TEST(ProjectorFactory, TableCloneAndDefaults)
{
    EXPECT_EQ(ProjectorFactory::makeProjector(static_cast<ObservationParameter_ObservationType>(7)), nullptr);
    EXPECT_EQ(ProjectorFactory::makeProjector(static_cast<ObservationParameter_ObservationType>(-1)), nullptr);
    ObservationParameter bad;
    bad.set_observation_type(static_cast<ObservationParameter_ObservationType>(9));
    EXPECT_EQ(ProjectorFactory::makeProjector(bad), nullptr);
    EXPECT_EQ(ProjectorFactory::getTable(true).size(), 7u);

    // A non-null result does not prove that the projector is usable. With width 0 the factory
    // still returns an object, and the empty roi is what tells the caller that no image region was
    // set up.
    ObservationParameter zero = fisheye(200);
    zero.mutable_camera_parameter()->set_width(0);
    auto cam = ProjectorFactory::makeProjector(zero);
    ASSERT_NE(cam, nullptr); // its initialisation failed, unreported
    EXPECT_TRUE(cam->roi.empty());

    auto fresh = ProjectorFactory::makeProjector(ObservationParameter::EQUIRECTANGULAR);
    EXPECT_EQ(fresh->getRotation(), (std::vector<float> { 1, 0, 0, 0, 1, 0, 0, 0, 1 }));
    EXPECT_EQ(fresh->getTranslation(), (std::vector<float> { 0, 0, 0 }));
    EXPECT_EQ(fresh->center(), (std::vector<float> { 0, 0, 0 }));

    // An equirectangular description that also carries a lens builds a panorama.
    ObservationParameter both = equirect(3840, 1920);
    both.mutable_camera_parameter()->set_focal(500);
    auto pano = ProjectorFactory::makeProjector(both);
    EXPECT_NE(dynamic_cast<EquirectangularProjector*>(pano.get()), nullptr);

    // Arguments are radians in the order left, right, top, bottom. Both spans are π/2, and π/2 *
    // 611.15 gives 960 pixels, so the clone has to carry the narrowed state and not the 3840 x
    // 1920 of the description.
    pano->setFov(-kProjectorPi / 4, kProjectorPi / 4, kProjectorPi / 4, 3 * kProjectorPi / 4);
    auto copy = ProjectorFactory::clone(pano);
    EXPECT_EQ(copy->width, 960);
    EXPECT_EQ(copy->height, 960);
    EXPECT_EQ(copy->roi, pano->roi);
    EXPECT_NEAR(copy->hFov[0], pano->hFov[0], 1e-6);
}

TEST(Extrinsics, ForwardBackwardAndCentre)
{
    Extrinsics e;
    // R = 90° about z, T = 0: backward is Rᵀ·p.
    e.rotation = { 0, -1, 0, 1, 0, 0, 0, 0, 1 };
    // forwardRT and backwardRT overwrite their arguments. The row-major rotation turns (1, 0, 0)
    // into (0, 1, 0), and the backward call starts from that result, so the two steps depend on
    // their order.
    float x = 1, y = 0, z = 0;
    e.forwardRT(x, y, z);
    EXPECT_FLOAT_EQ(y, 1);
    ASSERT_TRUE(e.backwardRT(x, y, z));
    EXPECT_NEAR(x, 1, 1e-7);
    EXPECT_NEAR(y, 0, 1e-7);

    // T = (0, 0, 0.5), p = (0, 0, 1): p is scaled to 1.5, the result is Rᵀ(0, 0, 1).
    Extrinsics t;
    // backwardRT looks for the scale s that puts s·p - T on the unit sphere. The centre is -Rᵀ·T,
    // which is why it comes out as (0, 0, -0.5) here.
    t.translation = { 0, 0, 0.5f };
    x = 0, y = 0, z = 1;
    ASSERT_TRUE(t.backwardRT(x, y, z));
    EXPECT_FLOAT_EQ(z, 1);
    EXPECT_EQ(t.center(), (std::vector<float> { 0, 0, -0.5f }));

    // |T| > 1: a ray that misses the unit sphere has no point (no square
    // root of a negative number); one that meets it gets the far point.
    Extrinsics far;
    // For p = (1, 0, 0) the condition s² + 4 = 1 has no real solution, so the call fails and
    // leaves x at 1. For p = (0, 0, 1) the condition (s - 2)² = 1 gives s = 1 or 3; the far
    // solution, 3, leads to z = 3 - 2 = 1.
    far.translation = { 0, 0, 2 };
    x = 1, y = 0, z = 0;
    EXPECT_FALSE(far.backwardRT(x, y, z));
    EXPECT_EQ(x, 1);
    x = 0, y = 0, z = 1;
    ASSERT_TRUE(far.backwardRT(x, y, z));
    EXPECT_TRUE(std::isfinite(z));
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 1, 1e-6);

    // Four entries cannot form a 3 x 3 matrix; center() answers with three zeros instead of
    // reading past the end of the list.
    Extrinsics shortList;
    shortList.rotation.resize(4);
    EXPECT_EQ(shortList.center(), (std::vector<float> { 0, 0, 0 }));
}

TEST(ProjectorImages, ForwardMapsAndBackwardPoints)
{
    auto pano = ProjectorFactory::makeProjector(equirect(3840, 1920));
    // A region of 200 x 50 from column 100.
    pano->cropByRoi({ 100, 0, 300, 50 });
    Datum mask, points;
    // The image form covers just the current roi, one entry per pixel. Entry (0, 0) therefore
    // belongs to column 100, row 0 of the panorama, which the single-pixel overload confirms when
    // called with those panorama coordinates.
    pano->backward2Point(mask, points);
    ASSERT_EQ(points.readonly_mat().rows, 50);
    ASSERT_EQ(points.readonly_mat().cols, 200);
    float x, y, z;
    ASSERT_TRUE(pano->backward2Point(100, 0, x, y, z));
    EXPECT_EQ(points.readonly_mat().at<cv::Vec3f>(0, 0), cv::Vec3f(x, y, z));
    EXPECT_EQ(mask.readonly_mat().at<uchar>(0, 0), 1);

    // Points that project to x0 - 0.5 (accepted) and x1 (rejected), and a masked-out one.
    auto full = ProjectorFactory::makeProjector(equirect(3840, 1920));
    const float f = full->focalX;
    cv::Mat pts(1, 3, CV_32FC3);
    // Inverts u = lon * f - 0.5 on the horizon, so dir(u) is the unit direction that should
    // project to column u.
    auto dir = [&](float u) {
        const float lon = (u + 0.5f) / f;
        return cv::Vec3f(std::sin(lon), 0, std::cos(lon));
    };
    pts.at<cv::Vec3f>(0, 0) = dir(-1920.5f + 0.001f);
    pts.at<cv::Vec3f>(0, 1) = dir(0);
    pts.at<cv::Vec3f>(0, 2) = dir(0);
    cv::Mat m = (cv::Mat_<uchar>(1, 3) << 1, 1, 0);
    // dm is both input and output: forward2Pixel reads it to skip entries and clears the entries
    // it rejects. The maps are relative to the left edge of the roi: u = -1920.499 becomes about
    // -0.499, and u = 0 becomes 1920. The third direction equals the second, so its -1 entries
    // come from the mask alone.
    Datum dp(pts), dm(m), mx, my;
    full->forward2Pixel(dp, dm, mx, my);
    EXPECT_NEAR(mx.readonly_mat().at<float>(0, 0), -0.5f, 2e-3);
    EXPECT_EQ(dm.readonly_mat().at<uchar>(0, 0), 1);
    EXPECT_NEAR(mx.readonly_mat().at<float>(0, 1), 1920, 1e-3);
    EXPECT_EQ(mx.readonly_mat().at<float>(0, 2), -1);
    EXPECT_EQ(my.readonly_mat().at<float>(0, 2), -1);
    EXPECT_EQ(dm.readonly_mat().at<uchar>(0, 2), 0);

    // In a region of columns -100..100, a point at u = x1 is rejected.
    full->cropByRoi({ -100, 0, 100, 1920 });
    cv::Mat edge(1, 2, CV_32FC3, cv::Scalar(0));
    edge.at<cv::Vec3f>(0, 0) = dir(100);
    edge.at<cv::Vec3f>(0, 1) = dir(99.99f);
    cv::Mat em(1, 2, CV_8UC1, cv::Scalar(1));
    Datum de(edge), dem(em), ex, ey;
    full->forward2Pixel(de, dem, ex, ey);
    EXPECT_EQ(dem.readonly_mat().at<uchar>(0, 0), 0);
    EXPECT_EQ(ex.readonly_mat().at<float>(0, 0), -1);
    EXPECT_EQ(dem.readonly_mat().at<uchar>(0, 1), 1);
    EXPECT_NEAR(ex.readonly_mat().at<float>(0, 1), 199.99f, 1e-2);

    // A mask that does not fit the points leaves every entry invalid, not
    // whatever the fresh maps' memory held.
    cv::Mat wrongMask(3, 3, CV_8UC1, cv::Scalar(1));
    Datum dw(wrongMask), wx, wy;
    full->forward2Pixel(de, dw, wx, wy);
    ASSERT_EQ(wx.size(), edge.size());
    ASSERT_EQ(wy.size(), edge.size());
    EXPECT_EQ(cv::countNonZero(wx.readonly_mat() != -1), 0);
    EXPECT_EQ(cv::countNonZero(wy.readonly_mat() != -1), 0);
}

TEST(CameraProjector, FisheyeWorkedValues)
{
    // The radius grows linearly with the angle from the axis. (1, 0, 0) is 90° away, so u = 960 +
    // 500 * π/2 - 0.5, about 1744.9.
    auto p = ProjectorFactory::makeProjector(fisheye(200));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->roi, (std::vector<int32_t> { 0, 0, 1920, 1920 }));
    EXPECT_EQ(p->fullRange, (std::vector<int32_t> { 0, 0, 0, 0 }));
    float u, v;
    ASSERT_TRUE(p->project2Pixel(1, 0, 0, u, v));
    EXPECT_NEAR(u, 960 + 500 * kProjectorPi / 2 - 0.5, 1e-3);
    EXPECT_NEAR(v, 959.5, 1e-4);
    // Unit direction in the x-z plane, deg degrees away from the optical axis.
    auto at = [](double deg) {
        const double a = deg * kProjectorPi / 180;
        return cv::Vec3f(static_cast<float>(std::sin(a)), 0, static_cast<float>(std::cos(a)));
    };
    // The angular limit has some slack beyond half of the 200° cone: 100.5° passes and 102° does
    // not. At 102° the column would be about 1850, still inside the 1920 frame, so the rejection
    // comes from the angle and not from the image border. A rejected direction sets both
    // coordinates to -1.
    cv::Vec3f d = at(100.5);
    EXPECT_TRUE(p->project2Pixel(d[0], d[1], d[2], u, v));
    d = at(102);
    EXPECT_FALSE(p->project2Pixel(d[0], d[1], d[2], u, v));
    EXPECT_EQ(u, -1);
    EXPECT_EQ(v, -1);
    // The optical axis maps to the principal point.
    ASSERT_TRUE(p->project2Pixel(0, 0, 1, u, v));
    EXPECT_FLOAT_EQ(u, 959.5);

    // A field of view of 0 switches the angular limit off. This direction lies about 169° from the
    // axis and lands near column 2435, so a true result does not mean that the pixel is inside the
    // image.
    auto noFov = ProjectorFactory::makeProjector(fisheye(0));
    d = at(170);
    EXPECT_TRUE(noFov->project2Pixel(d[0], d[1], -0.9f, u, v));

    // The flip mirrors the column about the frame width before the half pixel is taken off: 1920 -
    // 1745.4 - 0.5 is about 174.1. Mirroring after the subtraction would be one pixel off.
    ObservationParameter flipped = fisheye(200);
    flipped.mutable_camera_parameter()->set_lens_flip(CameraParameter::AROUND_Y);
    auto f = ProjectorFactory::makeProjector(flipped);
    ASSERT_TRUE(f->project2Pixel(1, 0, 0, u, v));
    EXPECT_NEAR(u, 1920 - (960 + 500 * kProjectorPi / 2) - 0.5, 1e-3);

    // clear_principal drops both centre values first, so the list holds a single entry. That entry
    // becomes cx, and cy falls back to 960, half the frame.
    ObservationParameter one = fisheye(200);
    one.mutable_camera_parameter()->clear_principal();
    one.mutable_camera_parameter()->add_principal(900.5f);
    auto o = ProjectorFactory::makeProjector(one);
    auto* cp = dynamic_cast<CameraProjector*>(o.get());
    EXPECT_EQ(cp->camera.cx, 900.5);
    EXPECT_EQ(cp->camera.cy, 960);
}

TEST(CameraProjector, TranslationScaleAndWorldMapping)
{
    ObservationParameter p = fisheye(200);
    CameraParameter* c = p.mutable_camera_parameter();
    for (float r : { 0.f, 0.f, 1.f, 0.f, 1.f, 0.f, -1.f, 0.f, 0.f }) // 90° about y
        c->add_rotation(r);
    for (float t : { 0.2f, -0.1f, 0.4f })
        c->add_translation(t);
    // The translation is divided by the norm distance, so 0.2 becomes 0.1. A negative distance
    // yields a zero translation. The half projector keeps its own values when c is changed again
    // afterwards, and the mapping checks below rely on that.
    c->set_norm_distance(2);
    auto half = ProjectorFactory::makeProjector(p);
    EXPECT_FLOAT_EQ(half->extrinsics.translation[0], 0.1f);
    c->set_norm_distance(-1);
    auto none = ProjectorFactory::makeProjector(p);
    EXPECT_EQ(none->extrinsics.translation, (std::vector<float> { 0, 0, 0 }));

    // forward2Pixel = project2Pixel in the lens frame, less another half pixel;
    // backward2Point returns to the same world point on the unit sphere.
    const float wx = 0.3f, wy = -0.4f, wz = std::sqrt(1 - 0.09f - 0.16f);
    float u, v, lu, lv;
    ASSERT_TRUE(half->forward2Pixel(wx, wy, wz, u, v));
    // Copies are needed because forwardRT works in place and the world coordinates are compared
    // again at the end.
    float lx = wx, ly = wy, lz = wz;
    half->extrinsics.forwardRT(lx, ly, lz);
    ASSERT_TRUE(half->project2Pixel(lx, ly, lz, lu, lv));
    EXPECT_FLOAT_EQ(u, lu - 0.5f);
    EXPECT_FLOAT_EQ(v, lv - 0.5f);
    float bx, by, bz;
    ASSERT_TRUE(half->backward2Point(u, v, bx, by, bz));
    EXPECT_NEAR(bx, wx, 1e-4);
    EXPECT_NEAR(by, wy, 1e-4);
    EXPECT_NEAR(bz, wz, 1e-4);
}

TEST(CameraProjector, EveryLensAndDistortionRoundTrips)
{
    const CameraParameter::LensType lenses[] = { CameraParameter::FTHETA, CameraParameter::RECTILINEAR };
    const CameraParameter::DistortionType dists[]
        = { CameraParameter::THETA_DISTORTION, CameraParameter::NO_DISTORTION, CameraParameter::RADIAL_DISTORTION };
    const CameraParameter::LensFlip flips[]
        = { CameraParameter::NO_FLIP, CameraParameter::AROUND_X, CameraParameter::AROUND_Y, CameraParameter::BOTH_XY };
    // Of the 2 x 3 x 4 = 24 combinations, the six that pair radial distortion with a flip are
    // skipped, which leaves 18.
    for (auto lens : lenses)
        for (auto dist : dists)
            for (auto flip : flips) {
                if (dist == CameraParameter::RADIAL_DISTORTION && flip != CameraParameter::NO_FLIP)
                    continue; // the perspective model applies no flip
                // Half of 190° is 95°, just above the widest angle tried below, so the angular
                // limit never interferes with the round trip.
                ObservationParameter p = fisheye(190);
                CameraParameter* c = p.mutable_camera_parameter();
                c->set_lens_type(lens);
                c->set_distortion_type(dist);
                c->set_lens_flip(flip);
                // A rectilinear lens with theta distortion projects without the
                // polynomial but inverts with it: a pair only for zero coefficients.
                const bool rectTheta
                    = lens == CameraParameter::RECTILINEAR && dist == CameraParameter::THETA_DISTORTION;
                if (dist != CameraParameter::NO_DISTORTION && !rectTheta)
                    for (float k : { 0.01f, -0.002f, 0.0003f, -0.00001f })
                        c->add_distortion(k);
                auto proj = ProjectorFactory::makeProjector(p);
                // A linear fisheye can go past 90°, but a perspective radius grows with tan(angle)
                // and has no finite value at 90°. Those cases stop at 60°, where the undistorted
                // radius is 500 * 1.732 = 866 pixels.
                const bool wide = lens == CameraParameter::FTHETA && dist != CameraParameter::RADIAL_DISTORTION;
                const double maxDeg = wide ? 94 : 60;
                // Angle 0 is included on purpose: all eight azimuths then describe the optical
                // axis, where the radius is zero and the azimuth is undefined.
                for (double deg = 0; deg <= maxDeg; deg += maxDeg / 6)
                    for (double az = -180; az < 180; az += 45) {
                        const double t = deg * kProjectorPi / 180, a = az * kProjectorPi / 180;
                        const float x = static_cast<float>(std::sin(t) * std::cos(a));
                        const float y = static_cast<float>(std::sin(t) * std::sin(a));
                        const float z = static_cast<float>(std::cos(t));
                        float u, v, bx, by, bz;
                        ASSERT_TRUE(proj->forward2Pixel(x, y, z, u, v)) << lens << dist << flip << " " << deg;
                        ASSERT_TRUE(proj->backward2Point(u, v, bx, by, bz));
                        EXPECT_NEAR(bx, x, 2e-4) << lens << dist << flip << " " << deg << " " << az;
                        EXPECT_NEAR(by, y, 2e-4) << lens << dist << flip << " " << deg << " " << az;
                        EXPECT_NEAR(bz, z, 2e-4) << lens << dist << flip << " " << deg << " " << az;
                    }
            }
}

TEST(EquirectangularProjector, WorkedValues)
{
    auto p = ProjectorFactory::makeProjector(equirect(3840, 1920));
    const float f = static_cast<float>(3840 / (2 * kProjectorPi));
    EXPECT_NEAR(p->focalX, f, 1e-3);
    EXPECT_NEAR(p->focalY, f, 1e-3);
    // Columns are centred on longitude 0 and therefore start at -1920, while rows count down from
    // the upper pole. The roi ends are exclusive; fullRange is a different rectangle, starting one
    // column later and ending one short on the right and at the bottom.
    EXPECT_EQ(p->roi, (std::vector<int32_t> { -1920, 0, 1920, 1920 }));
    EXPECT_EQ(p->fullRange, (std::vector<int32_t> { -1919, 0, 1919, 1919 }));
    float u, v;
    ASSERT_TRUE(p->project2Pixel(0, 0, 1, u, v));
    EXPECT_NEAR(u, -0.5, 1e-4);
    EXPECT_NEAR(v, 959.5, 1e-3);
    // Longitude π/2 times 611.15 is 960, less the half pixel. The zero vector that follows has no
    // direction and must be rejected.
    ASSERT_TRUE(p->project2Pixel(1, 0, 0, u, v));
    EXPECT_NEAR(u, 959.5, 1e-3);
    EXPECT_FALSE(p->project2Pixel(0, 0, 0, u, v));

    // The vertical layout swaps the axes: the polar angle 0 to π runs across the columns and the
    // full turn runs down the rows. The forward direction therefore sits at π/2 horizontally and
    // at 0 vertically.
    auto vert = ProjectorFactory::makeProjector(equirect(3840, 1920, true));
    EXPECT_NEAR(vert->hFov[0], 0, 1e-6);
    EXPECT_NEAR(vert->hFov[1], kProjectorPi, 1e-6);
    EXPECT_NEAR(vert->vFov[0], -kProjectorPi, 1e-6);
    ASSERT_TRUE(vert->project2Pixel(0, 0, 1, u, v));
    EXPECT_NEAR(u, kProjectorPi / 2 * vert->focalX - 0.5, 1e-3);
    EXPECT_NEAR(v, -0.5, 1e-4);

    // With no width given, the size follows from the focal length and the field of view: 500 * π =
    // 1570.8, stored as 1571.
    ObservationParameter noWidth = equirect(0, 960);
    auto* ep = noWidth.mutable_equirectangular_parameter();
    ep->add_h_fov(-90);
    ep->add_h_fov(90);
    ep->add_focal(500);
    ep->add_focal(500);
    auto nw = ProjectorFactory::makeProjector(noWidth);
    EXPECT_EQ(nw->focalX, 500);
    EXPECT_EQ(nw->width, 1571);

    // The roi edges are the angles times the focal length: -π/4 gives -480, π/4 gives 480 and 3π/4
    // gives 1440. Vertical angles count from the upper pole. The stored description is updated as
    // well, converted back to degrees.
    p->setFov(-kProjectorPi / 4, kProjectorPi / 4, kProjectorPi / 4, 3 * kProjectorPi / 4);
    EXPECT_EQ(p->width, 960);
    EXPECT_EQ(p->height, 960);
    EXPECT_EQ(p->roi, (std::vector<int32_t> { -480, 480, 480, 1440 }));
    const auto& stored = p->parameter.equirectangular_parameter();
    EXPECT_NEAR(stored.h_fov(0), -45, 1e-4);
    EXPECT_NEAR(stored.h_fov(1), 45, 1e-4);
    EXPECT_NEAR(stored.v_fov(0), 45, 1e-4);
    EXPECT_NEAR(stored.v_fov(1), 135, 1e-4);

    auto c = ProjectorFactory::makeProjector(equirect(3840, 1920));
    // The roi is left, top, right, bottom with exclusive ends. Cropping keeps the focal length and
    // recomputes the angles, so the right edge becomes 100 / 611.15, about 0.164 radians.
    c->cropByRoi({ 0, 0, 100, 50 });
    EXPECT_EQ(c->width, 100);
    EXPECT_EQ(c->height, 50);
    EXPECT_NEAR(c->hFov[1], 100 / c->focalX, 1e-6);

    auto whole = ProjectorFactory::makeProjector(equirect(3840, 1920));
    // The four angles are radians and are both input and output. A request of ±10 exceeds the
    // sphere, so it is clamped to the full range and h1 comes back as π. The rectangle counts from
    // the image's left edge, 0 to 3840, not from the roi's -1920.
    float h0 = -10, h1 = 10, v0 = -10, v1 = 10;
    int l, r, t, b;
    whole->cropFov2Rect(h0, h1, v0, v1, l, r, t, b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 3840);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(b, 1920);
    EXPECT_NEAR(h1, kProjectorPi, 1e-6);

    // Three entries are not a minimum and maximum pair, so the listed angles do not set the
    // horizontal range.
    ObservationParameter three = equirect(3840, 1920);
    for (float a : { -10.f, 0.f, 10.f })
        three.mutable_equirectangular_parameter()->add_h_fov(a);
    auto tp = ProjectorFactory::makeProjector(three);
    EXPECT_NEAR(tp->hFov[0], -kProjectorPi, 1e-5); // recomputed from the size, centred on 0
    EXPECT_NEAR(tp->hFov[1], kProjectorPi, 1e-5);
    ObservationParameter threeV = equirect(3840, 1920);
    for (float a : { 10.f, 20.f, 30.f })
        threeV.mutable_equirectangular_parameter()->add_v_fov(a);
    auto tv = ProjectorFactory::makeProjector(threeV);
    EXPECT_NEAR(tv->vFov[0], 0.5 - kProjectorPi / 2, 1e-5); // centred on 0.5 radians
    EXPECT_NEAR(tv->vFov[1], 0.5 + kProjectorPi / 2, 1e-5);
}

// The eyes are displaced sideways by 3.25, so the distance of the point matters and not just its
// direction. At depth 100 the angle is atan(0.0325), about 19.86 pixels: the left eye sees the
// point at column 19.36 and the right eye at -20.36. An unset if_left means the right eye.
TEST(EquirectangularProjector, StereoEyes)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::ODS_EQUIRECTANGULAR);
    p.mutable_ods_parameter()->set_width(3840);
    p.mutable_ods_parameter()->set_height(1920);
    auto right = ProjectorFactory::makeProjector(p);
    p.mutable_ods_parameter()->set_if_left(true);
    auto left = ProjectorFactory::makeProjector(p);
    float u, v;
    ASSERT_TRUE(right->project2Pixel(0, 0, 100, u, v));
    EXPECT_NEAR(u, std::atan2(-3.25, 100) * right->focalX - 0.5, 1e-3);
    ASSERT_TRUE(left->project2Pixel(0, 0, 100, u, v));
    EXPECT_NEAR(u, std::atan2(3.25, 100) * left->focalX - 0.5, 1e-3);
    EXPECT_EQ(dynamic_cast<ODSEquirectangularProjector*>(left.get())->return_view_radius_by_angle(12, 1), 3.25f);
    // Straight up has no horizontal direction: no shift, no NaN.
    ASSERT_TRUE(left->project2Pixel(0, -1, 0, u, v));
    EXPECT_TRUE(std::isfinite(u));
    EXPECT_NEAR(v, -0.5, 1e-4);
}

TEST(EquirectangularProjector, RoundTripsIncludingPolesAndSeam)
{
    for (bool vertical : { false, true }) {
        ObservationParameter desc = equirect(720, 360, vertical);
        // The rows are orthonormal (0.64 + 0.36 = 1), so the transpose undoes the rotation. A
        // tilted frame also keeps poles and seam away from the world axes in part of the path.
        for (float r : { 0.8f, 0.f, 0.6f, 0.f, 1.f, 0.f, -0.6f, 0.f, 0.8f })
            desc.mutable_equirectangular_parameter()->add_rotation(r);
        auto p = ProjectorFactory::makeProjector(desc);
        const auto& roi = p->roi;
        for (int y = roi[1]; y < roi[3]; y += 29)
            for (int x = roi[0]; x < roi[2]; x += 37) {
                // Besides the grid pixel itself, each step tries the outer limits of the image:
                // half a pixel left of the first column, and 0.49 above the first row. In the
                // horizontal layout these are the seam and a spot 0.01 pixel from the pole; in the
                // vertical layout the two swap roles.
                for (const auto& uv : { std::pair<float, float>(x, y), std::pair<float, float>(roi[0] - 0.5f, y),
                         std::pair<float, float>(x, roi[1] - 0.49f) }) {
                    float X, Y, Z, u, v;
                    ASSERT_TRUE(p->backward2Point(uv.first, uv.second, X, Y, Z));
                    ASSERT_TRUE(p->forward2Pixel(X, Y, Z, u, v));
                    // At a pole every longitude is the same point.
                    const float polar = vertical ? (uv.first + 0.5f) / p->focalX : (uv.second + 0.5f) / p->focalY;
                    if (std::sin(polar) < 1e-2)
                        continue;
                    const float span = static_cast<float>(roi[2] - roi[0]);
                    // The column at the seam may return from the other side: -360.5 coming back as
                    // 359.5 gives du = 720, one whole span, which rounds away to 0. In the
                    // vertical layout the turn runs down the rows, so dv is wrapped instead.
                    float du = u - uv.first;
                    if (!vertical)
                        du -= span * std::round(du / span); // the seam wraps
                    float dv = v - uv.second;
                    if (vertical)
                        dv -= static_cast<float>(roi[3] - roi[1]) * std::round(dv / (roi[3] - roi[1]));
                    EXPECT_NEAR(du, 0, 2e-2) << vertical << " " << uv.first << "," << uv.second;
                    EXPECT_NEAR(dv, 0, 2e-2) << vertical << " " << uv.first << "," << uv.second;
                }
            }
    }
}

} // namespace
} // namespace velmor
