/*
 * Checks the projectors that ProjectorFactory builds from ObservationParameter descriptions,
 * against values worked out by hand and by mapping pixels to directions and back. Small helpers
 * build one description per projection type, and a size or angle left out there is one the
 * projector has to derive or refuse. The cylindrical, rectilinear and planar tests use pixel
 * coordinates measured from the image centre, the cubemap tests from the top left corner, both
 * with a half-pixel shift. Angles are degrees in descriptions but radians in hFov, vFov and
 * setFov. The later tests split cubemaps into six faces and cut column ranges out of a panorama.
 */
#include "ve_cv_core/cubemap_projector.h"
#include "ve_cv_core/cylindrical_projector.h"
#include "ve_cv_core/equirectangular_projector.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/rectilinear_projector.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

namespace velmor {
namespace {

const double kPi = M_PI;

// Angles are in degrees. An empty list leaves the repeated field unset, which is how a test asks
// for the default or derived window.
ObservationParameter cylinder(float w, float h, bool vertical, std::vector<float> hfov, std::vector<float> vfov)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::CYLINDRICAL);
    auto* c = p.mutable_cylindrical_parameter();
    c->set_width(w);
    c->set_height(h);
    c->set_vertical(vertical);
    for (float a : hfov)
        c->add_h_fov(a);
    for (float a : vfov)
        c->add_v_fov(a);
    return p;
}

// Serves the rectilinear and planar messages, which share these setters. The angles are appended,
// so the message has to be a new one.
template <typename Msg> void fill(Msg* m, float w, float h, std::vector<float> hfov, std::vector<float> vfov)
{
    m->set_width(w);
    m->set_height(h);
    for (float a : hfov)
        m->add_h_fov(a);
    for (float a : vfov)
        m->add_v_fov(a);
}

ObservationParameter rect(float w, float h, std::vector<float> hfov, std::vector<float> vfov)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::RECTILINEAR);
    fill(p.mutable_rectilinear_parameter(), w, h, hfov, vfov);
    return p;
}

// The centre is the z position of the projection centre: 0 gives the pinhole view, -1 the
// stereographic one.
ObservationParameter planar(float w, float h, std::vector<float> hfov, std::vector<float> vfov, float centre)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::PLANAR);
    fill(p.mutable_planar_parameter(), w, h, hfov, vfov);
    p.mutable_planar_parameter()->set_center_pos(centre);
    return p;
}

// The expansion is passed on as given, including values below 1.01 that the projector replaces.
ObservationParameter cube(CubemapParameter_CubemapType type, float w, float h, float expand)
{
    ObservationParameter p;
    p.set_observation_type(ObservationParameter::CUBEMAP);
    p.mutable_cubemap_parameter()->set_cubemap_type(type);
    p.mutable_cubemap_parameter()->set_width(w);
    p.mutable_cubemap_parameter()->set_height(h);
    p.mutable_cubemap_parameter()->set_expand_coef(expand);
    return p;
}

// A failed ASSERT leaves only this helper, not the test that called it. The tolerance applies to
// each component, and the wanted direction has to be of unit length.
void expectDir(const std::shared_ptr<Projector>& p, float u, float v, cv::Vec3f want, float tol = 1e-5f)
{
    float x, y, z;
    ASSERT_TRUE(p->reproject2Point(u, v, x, y, z)) << u << "," << v;
    EXPECT_NEAR(x, want[0], tol) << u << "," << v;
    EXPECT_NEAR(y, want[1], tol) << u << "," << v;
    EXPECT_NEAR(z, want[2], tol) << u << "," << v;
}

TEST(CylindricalProjector, WorkedValues)
{
    auto p = ProjectorFactory::makeProjector(cylinder(4096, 1024, false, {}, {}));
    // Without h_fov the 4096 columns cover the full circle, so the focal length is 4096 / 2π =
    // 651.9. Half the height over that, 512 / 651.9, gives the vertical limit atan(0.7854) =
    // 38.146°.
    EXPECT_NEAR(p->focalX, 4096 / (2 * kPi), 1e-3);
    EXPECT_EQ(p->focalY, p->focalX);
    EXPECT_NEAR(p->vFov[1] * 180 / kPi, 38.146, 1e-3);
    EXPECT_EQ(p->height, 1024);
    EXPECT_EQ(p->roi, (std::vector<int32_t> { -2048, -512, 2048, 512 }));
    EXPECT_EQ(p->fullRange, (std::vector<int32_t> { -2047, 0, 2047, 0 }));
    float u, v;
    ASSERT_TRUE(p->project2Pixel(0, 0, 1, u, v));
    EXPECT_FLOAT_EQ(u, -0.5f);
    EXPECT_FLOAT_EQ(v, -0.5f);
    // A quarter turn is 651.9 * π/2 = 1024 pixels from the centre, less the half-pixel shift.
    ASSERT_TRUE(p->project2Pixel(1, 0, 0, u, v));
    EXPECT_NEAR(u, 1023.5, 1e-3);
    // The horizontal construction keeps the description as given.
    EXPECT_EQ(p->parameter.cylindrical_parameter().h_fov_size(), 0);

    // Half the angle over the same width doubles the focal length, while the pixel window stays as
    // it was.
    auto half = ProjectorFactory::makeProjector(cylinder(4096, 1024, false, { -90, 90 }, {}));
    EXPECT_NEAR(half->focalX, 4096 / kPi, 1e-3);
    EXPECT_EQ(half->roi[0], -2048);

    // Focal lengths alone do not fix an image size, so this description is refused.
    ObservationParameter noSize = cylinder(0, 0, false, {}, {});
    noSize.mutable_cylindrical_parameter()->add_focal(500);
    noSize.mutable_cylindrical_parameter()->add_focal(500);
    auto ns = std::make_shared<CylindricalProjector>();
    EXPECT_FALSE(ns->initFromProto(noSize));

    // A height of 0 is derived from v_fov: 2 * 636.62 * tan(30°) = 735.1, stored as 735.
    auto tall = ProjectorFactory::makeProjector(cylinder(1000, 0, false, { -45, 45 }, { -30, 30 }));
    EXPECT_NEAR(tall->focalX, 1000 / (kPi / 2), 1e-3);
    EXPECT_EQ(tall->height, 735);

    expectDir(p, -0.5f, -0.5f, { 0, 0, 1 });

    // When vertical is set the axes change roles: x is the tangent axis with 500 / tan(45°) = 500,
    // and y is the angular one with 2000 / π = 636.62. Unlike the horizontal case, the derived
    // focal lengths are written back to the description.
    auto vert = ProjectorFactory::makeProjector(cylinder(1000, 2000, true, { -45, 45 }, { -90, 90 }));
    expectDir(vert, -0.5f, -0.5f, { 0, 0, 1 });
    EXPECT_NEAR(vert->focalX, 500, 1e-3);
    EXPECT_NEAR(vert->focalY, 2000 / kPi, 1e-3);
    EXPECT_EQ(vert->width, 1000);
    EXPECT_EQ(vert->height, 2000);
    EXPECT_EQ(vert->roi, (std::vector<int32_t> { -500, -1000, 500, 1000 }));
    EXPECT_NEAR(vert->parameter.cylindrical_parameter().focal(1), 636.62, 1e-2);

    // setFov narrows, never widens; cropFov2Rect of its own window is the image.
    vert->setFov(-1, 1, -2, 2);
    EXPECT_EQ(vert->width, 1000);
    // The new width is 2 * 500 * tan(22.5°), about 414, and the height is 636.62 * π/2 = 1000.
    vert->setFov(-kPi / 8, kPi / 8, -kPi / 4, kPi / 4);
    EXPECT_LT(vert->width, 1000);
    EXPECT_EQ(vert->height, 1000);
    float h0 = vert->hFov[0], h1 = vert->hFov[1], v0 = vert->vFov[0], v1 = vert->vFov[1];
    int l, r, t, b;
    // The rectangle counts from the top left corner of the image, so the full window starts at 0,
    // 0. Rounding may move the far edges by one pixel.
    vert->cropFov2Rect(h0, h1, v0, v1, l, r, t, b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_NEAR(r, vert->width, 1);
    EXPECT_NEAR(b, vert->height, 1);
}

TEST(ProjectionFamily, UnusableDescriptionsLeaveCropOutputsAlone)
{
    ObservationParameter pano;
    pano.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    const ObservationParameter unusable[] = { rect(0, 0, {}, {}), planar(0, 0, {}, {}, 0.5f),
        cylinder(0, 0, false, {}, {}), cylinder(0, 0, true, {}, {}), pano };
    for (const auto& d : unusable) {
        // Built from the type alone, the projector is not yet initialised, so the result of
        // initFromProto can be checked directly.
        auto p = ProjectorFactory::makeProjector(d.observation_type());
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->initFromProto(d)) << d.observation_type();
        // The angles and the rectangle are passed by reference. After a failed initFromProto they
        // have to keep the caller's values, and the four different integers would reveal an
        // overwrite.
        float hMin = -0.5f, hMax = 0.5f, vMin = -0.25f, vMax = 0.25f;
        int left = 7, right = 8, top = 9, bottom = 10;
        p->cropFov2Rect(hMin, hMax, vMin, vMax, left, right, top, bottom);
        EXPECT_EQ(hMin, -0.5f);
        EXPECT_EQ(vMax, 0.25f);
        EXPECT_EQ(left, 7);
        EXPECT_EQ(bottom, 10);
    }
}

TEST(CylindricalProjector, VerticalWithoutWindowHasASaneFocalLength)
{
    // Without h_fov the vertical tangent axis gets no ±180° window (whose
    // tangents are almost 0): the focal length comes from the other axis.
    auto vert = ProjectorFactory::makeProjector(cylinder(1000, 2000, true, {}, { -90, 90 }));
    // The 2000 rows over 180° give 636.62, and the tangent axis takes over the same value.
    EXPECT_NEAR(vert->focalX, 2000 / kPi, 1e-2);
    EXPECT_LT(vert->focalX, 1e4);
    EXPECT_EQ(vert->width, 1000);
    float u, v;
    ASSERT_TRUE(vert->project2Pixel(0.3f, 0, 1, u, v));
    EXPECT_TRUE(std::isfinite(u));
}

TEST(RectilinearAndPlanar, WorkedValues)
{
    // The focal length is 960 / tan(45°) = 960. With no v_fov given, the vertical limit follows
    // from the same focal length: atan(540 / 960) = 29.358°.
    auto r = ProjectorFactory::makeProjector(rect(1920, 1080, { -45, 45 }, {}));
    EXPECT_NEAR(r->focalX, 960, 1e-3);
    EXPECT_NEAR(r->focalY, 960, 1e-3);
    EXPECT_EQ(r->width, 1920);
    EXPECT_EQ(r->height, 1080);
    EXPECT_EQ(r->roi, (std::vector<int32_t> { -960, -540, 960, 540 }));
    EXPECT_NEAR(r->parameter.rectilinear_parameter().v_fov(1), 29.358, 1e-3);
    EXPECT_NEAR(r->parameter.rectilinear_parameter().focal(1), 960, 1e-3);
    float u, v;
    ASSERT_TRUE(r->project2Pixel(0, 0, 1, u, v));
    EXPECT_FLOAT_EQ(u, -0.5f);
    // Straight back lands on the same pixel as straight ahead, so a true result here does not tell
    // that the direction lies in front of the view. A direction with z = 0 has no image and is
    // refused.
    ASSERT_TRUE(r->project2Pixel(0, 0, -1, u, v));
    EXPECT_FLOAT_EQ(u, -0.5f);
    EXPECT_FALSE(r->project2Pixel(1, 0, 0, u, v));

    // For a lopsided window the focal length is 1000 / (tan 60° + tan 20°) = 477.094 and the left
    // edge is at -173.65. The rectilinear projector makes that -174 and the planar one -173, so
    // their windows can differ by a pixel for equal input.
    auto ra = ProjectorFactory::makeProjector(rect(1000, 500, { -20, 60 }, {}));
    auto pa = ProjectorFactory::makeProjector(planar(1000, 500, { -20, 60 }, {}, 0));
    EXPECT_NEAR(ra->focalX, 477.094, 1e-2);
    EXPECT_EQ(ra->roi[0], -174);
    EXPECT_EQ(pa->roi[0], -173);

    // Planar with centre 0 is the pinhole view for z > 0 and hides the rest.
    auto p0 = ProjectorFactory::makeProjector(planar(1920, 1080, { -45, 45 }, {}, 0));
    for (const cv::Vec3f& d : { cv::Vec3f(0.3f, -0.2f, 0.93f), cv::Vec3f(0, 0, 1) }) {
        // The planar projector needs unit directions: further down (0, 0, 0.5) is refused although
        // it points straight ahead.
        const cv::Vec3f n = d / cv::norm(d);
        float pu, pv, ru, rv;
        ASSERT_TRUE(p0->project2Pixel(n[0], n[1], n[2], pu, pv));
        ASSERT_TRUE(r->project2Pixel(n[0], n[1], n[2], ru, rv));
        EXPECT_NEAR(pu, ru, 1e-3);
        EXPECT_NEAR(pv, rv, 1e-3);
    }
    EXPECT_FALSE(p0->project2Pixel(0, 0.6f, -0.8f, u, v));
    EXPECT_FALSE(p0->project2Pixel(0, 0, 0.5f, u, v));

    // Centre -1: stereographic, everything but the back pole is visible.
    auto st = ProjectorFactory::makeProjector(planar(1000, 1000, { -80, 80 }, {}, -1));
    // Seen from z = -1 the offset is x / (z + 1), which is 1 for this direction, so it lands one
    // focal length from the centre.
    ASSERT_TRUE(st->project2Pixel(1, 0, 0, u, v));
    EXPECT_NEAR(u, st->focalX - 0.5f, 1e-3);
    expectDir(st, -0.5f, -0.5f, { 0, 0, 1 });
    // Close to the back pole z + 1 is only about 0.03, so the pixel lies some 7 focal lengths out,
    // far beyond the image. Projecting does not clip to the window, and rounding errors grow
    // there, hence the wider tolerance.
    const cv::Vec3f back = cv::Vec3f(0.2f, 0.1f, -0.9f) / cv::norm(cv::Vec3f(0.2f, 0.1f, -0.9f));
    ASSERT_TRUE(st->project2Pixel(back[0], back[1], back[2], u, v));
    expectDir(st, u, v, back, 1e-4f);

    // setFov: wider leaves the window, narrower shrinks everything.
    r->setFov(-1.5f, 1.5f, -1.5f, 1.5f);
    EXPECT_EQ(r->width, 1920);
    // setFov takes radians, but the description it updates holds degrees: π/8 comes back as 22.5.
    r->setFov(-kPi / 8, kPi / 8, -0.1f, 0.1f);
    EXPECT_LT(r->width, 1920);
    EXPECT_NEAR(r->parameter.rectilinear_parameter().h_fov(1), 22.5, 1e-4);

    auto none = std::make_shared<RectilinearProjector>();
    EXPECT_FALSE(none->initFromProto(rect(0, 0, { -45, 45 }, {})));
}

TEST(CubemapProjector, WorkedValues)
{
    auto p = ProjectorFactory::makeProjector(cube(CubemapParameter::VELMOR_3x2, 3072, 2048, 0));
    // A cell is 1024 pixels wide. Expansions of 0 and 0.5 are both raised to 1.01 while 1.2 is
    // kept, and the focal length is half a cell divided by the expansion, 506.93.
    auto* cp = dynamic_cast<CubemapProjector*>(p.get());
    EXPECT_FLOAT_EQ(cp->expandCoef, 1.01f);
    EXPECT_NEAR(p->focalX, 1024 / 1.01 * 0.5, 1e-3);
    EXPECT_FLOAT_EQ(dynamic_cast<CubemapProjector*>(
                        ProjectorFactory::makeProjector(cube(CubemapParameter::VELMOR_3x2, 3072, 2048, 0.5f)).get())
                        ->expandCoef,
        1.01f);
    EXPECT_FLOAT_EQ(dynamic_cast<CubemapProjector*>(
                        ProjectorFactory::makeProjector(cube(CubemapParameter::VELMOR_3x2, 3072, 2048, 1.2f)).get())
                        ->expandCoef,
        1.2f);
    // Cell centres are at (column + 0.5) * 1024 - 0.5, so 1535.5 is the centre of the second
    // column or row and 511.5 of the first.
    expectDir(p, 1535.5f, 1535.5f, { 0, 0, 1 });
    expectDir(p, 1535.5f, 511.5f, { 0, 0, -1 });
    expectDir(p, 511.5f, 1535.5f, { -1, 0, 0 });
    expectDir(p, 511.5f, 511.5f, { 0, -1, 0 });

    // Measures the angle from the forward axis to the last pixel column of the front face. Taking
    // acos of z relies on a unit direction.
    auto angle = [](const std::shared_ptr<Projector>& pr) {
        float x, y, z;
        EXPECT_TRUE(pr->reproject2Point(2047, 1535.5f, x, y, z));
        return std::acos(z) * 180 / kPi;
    };
    // The pixel is 511.5 from the face centre. The plain layout gives atan(511.5 / 506.93) =
    // 45.257°. The EAC one takes the tangent first and expands after it: atan(1.01 * tan(45° *
    // 511.5 / 512)) = 45.241°. Both pass 45° because the faces are expanded.
    EXPECT_NEAR(angle(p), 45.257, 2e-3);
    EXPECT_NEAR(
        angle(ProjectorFactory::makeProjector(cube(CubemapParameter::EAC_VELMOR_3x2, 3072, 2048, 0))), 45.241, 2e-3);

    float x, y, z;
    EXPECT_TRUE(p->reproject2Point(1024, 10, x, y, z)); // u = faceWidth: second column
    EXPECT_GT(x * x + y * y + z * z, 0.99f);
    // The right edge is exclusive: 3072 is already outside, and so is anything below 0.
    EXPECT_FALSE(p->reproject2Point(3072, 10, x, y, z));
    EXPECT_FALSE(p->reproject2Point(-0.1f, 10, x, y, z));
    EXPECT_FALSE(p->reproject2Point(10, -1, x, y, z));
    // 1000 / 3 is not whole, so cell borders have to be kept as fractions; a border cut to 333
    // would be in the wrong place.
    auto odd = ProjectorFactory::makeProjector(cube(CubemapParameter::VELMOR_3x2, 1000, 666, 1));
    EXPECT_TRUE(odd->reproject2Point(333.4f, 10, x, y, z)); // second cell starts at 333.33
    expectDir(odd, 333.4f, 10, { x, y, z });

    auto p23 = ProjectorFactory::makeProjector(cube(CubemapParameter::VELMOR_2x3, 2048, 3072, 0));
    float u, v;
    ASSERT_TRUE(p23->project2Pixel(0, 0, 1, u, v));
    EXPECT_NEAR(u, 511.5, 1e-3);
    EXPECT_NEAR(v, 1535.5, 1e-3);
    expectDir(p23, u, v, { 0, 0, 1 });
    // x is largest, so the cell is column 0, row 2, with its centre at (511.5, 2559.5). This face
    // is stored turned: y/x = 0.5 moves 253.47 to the left and z/x = 0.9 moves 456.24 up.
    ASSERT_TRUE(p23->project2Pixel(1, 0.5f, 0.9f, u, v));
    EXPECT_NEAR(u, 258.03, 2e-2);
    EXPECT_NEAR(v, 2103.26, 2e-2);
    // x and y are equal here, and the test fixes that the y face wins the tie.
    ASSERT_TRUE(p23->project2Pixel(1, 1, 0, u, v));
    EXPECT_GE(u, 1024); // the down face, column 1
    EXPECT_GE(v, 2048);
    EXPECT_FALSE(p23->project2Pixel(0, 0, 0, u, v));
    // The face test reads the components as given: a short direction none of
    // whose components reaches 0.1 lands on no face, the same direction
    // scaled up does.
    EXPECT_FALSE(p23->project2Pixel(0.05f, 0, 0.05f, u, v));
    EXPECT_FALSE(p23->project2Pixel(0, -0.09f, 0.02f, u, v));
    EXPECT_TRUE(p23->project2Pixel(0.5f, 0, 0.5f, u, v));
    EXPECT_TRUE(p23->project2Pixel(0.1f, 0, 0.05f, u, v));

    auto fresh = ProjectorFactory::makeProjector(ObservationParameter::CUBEMAP);
    EXPECT_FALSE(fresh->reproject2Point(10, 10, x, y, z));
    // A layout that is not supported makes initFromProto fail and leaves the projector refusing
    // every call tested here; a description of another projection type is refused as well.
    auto tamso = std::make_shared<CubemapProjector>();
    EXPECT_FALSE(tamso->initFromProto(cube(CubemapParameter::TAMSO_2x2, 2000, 2000, 1)));
    EXPECT_FALSE(tamso->project2Pixel(0, 0, 1, u, v));
    EXPECT_FALSE(tamso->initFromProto(rect(10, 10, {}, {})));
}

// Every layout has a forward mapping: the six axis directions land on the
// centres of their own cells and inner face pixels map back to themselves.
TEST(CubemapProjector, EveryLayoutMapsForward)
{
    for (auto t : { CubemapParameter::VELMOR_3x2, CubemapParameter::VELMOR_2x3, CubemapParameter::EAC_VELMOR_3x2,
             CubemapParameter::EAC_VELMOR_2x3, CubemapParameter::FACEBOOK_3x2 }) {
        // The 2x3 layouts have two columns and three rows, so the image is turned to keep all
        // cells at 300 by 300.
        const bool tall = t == CubemapParameter::VELMOR_2x3 || t == CubemapParameter::EAC_VELMOR_2x3;
        auto p = ProjectorFactory::makeProjector(cube(t, tall ? 600 : 900, tall ? 900 : 600, 1.2f));
        const float face = 300;
        for (const cv::Vec3f& d : { cv::Vec3f(0, 0, 1), cv::Vec3f(0, 0, -1), cv::Vec3f(1, 0, 0), cv::Vec3f(-1, 0, 0),
                 cv::Vec3f(0, 1, 0), cv::Vec3f(0, -1, 0) }) {
            float u, v;
            ASSERT_TRUE(p->project2Pixel(d[0], d[1], d[2], u, v)) << t << " " << d;
            // The centre of a cell, less the half-pixel shift.
            EXPECT_NEAR(std::fmod(u + 0.5f, face), face / 2, 1e-3) << t << " " << d;
            EXPECT_NEAR(std::fmod(v + 0.5f, face), face / 2, 1e-3) << t << " " << d;
            expectDir(p, u, v, d);
        }
        // Inner pixels of every cell (inside the unexpanded face) come back exactly.
        int checked = 0;
        // With an expansion of 1.2 the unexpanded face is 250 wide and spans 25 to 275 of its
        // cell, so all offsets used lie inside it. They differ between u and v, so that swapped
        // axes do not go unnoticed.
        for (float cu = 0; cu < p->width; cu += face)
            for (float cv = 0; cv < p->height; cv += face)
                for (float du : { 60.f, 150.f, 240.f })
                    for (float dv : { 70.f, 150.f, 230.f }) {
                        float X, Y, Z, u, v;
                        ASSERT_TRUE(p->reproject2Point(cu + du, cv + dv, X, Y, Z));
                        ASSERT_TRUE(p->project2Pixel(X, Y, Z, u, v)) << t;
                        EXPECT_NEAR(u, cu + du, 2e-2) << t;
                        EXPECT_NEAR(v, cv + dv, 2e-2) << t;
                        ++checked;
                    }
        // Six cells with 3 * 3 pixels each, which proves that the loops reached every cell.
        EXPECT_EQ(checked, 54);
    }
}

// Every projector maps a grid of its pixels to rays and back to the same
// pixels, borders included.
TEST(ProjectionFamily, RoundTripsOverEveryLayout)
{
    std::vector<std::pair<std::string, ObservationParameter>> cases = {
        { "cylinder", cylinder(800, 400, false, {}, {}) },
        { "cylinder vertical", cylinder(400, 800, true, { -50, 50 }, { -170, 170 }) },
        { "rectilinear", rect(640, 480, { -50, 50 }, {}) },
        { "planar", planar(640, 480, { -50, 50 }, {}, 0) },
        { "planar stereographic", planar(640, 640, { -75, 75 }, {}, -1) },
        { "planar -0.5", planar(640, 640, { -60, 60 }, {}, -0.5f) },
    };
    {
        // A turned and shifted image plane.
        ObservationParameter posed = planar(640, 480, { -40, 40 }, {}, -0.3f);
        // The nine values are a turn of 0.2 rad about the y axis. They are appended one by one, so
        // their order matters.
        const float a = 0.2f;
        for (float r : { std::cos(a), 0.f, std::sin(a), 0.f, 1.f, 0.f, -std::sin(a), 0.f, std::cos(a) })
            posed.mutable_planar_parameter()->add_self_rotation(r);
        for (float t : { 0.1f, -0.05f, 0.f })
            posed.mutable_planar_parameter()->add_self_translation(t);
        cases.push_back({ "planar posed", posed });
    }
    for (auto t : { CubemapParameter::VELMOR_3x2, CubemapParameter::VELMOR_2x3, CubemapParameter::EAC_VELMOR_3x2,
             CubemapParameter::EAC_VELMOR_2x3, CubemapParameter::FACEBOOK_3x2 }) {
        const bool tall = t == CubemapParameter::VELMOR_2x3 || t == CubemapParameter::EAC_VELMOR_2x3;
        // Expansion 1: the forward mapping covers whole faces.
        cases.push_back({ "cubemap " + std::to_string(t), cube(t, tall ? 600 : 900, tall ? 900 : 600, 1) });
    }
    for (const auto& [name, desc] : cases) {
        auto p = ProjectorFactory::makeProjector(desc);
        ASSERT_TRUE(p) << name;
        ASSERT_EQ(p->roi.size(), 4u) << name;
        const auto& roi = p->roi;
        // Gives a grid of at least 23 by 19 points for these sizes. The lower limit of 1 keeps the
        // loops moving when a window is narrower than the divisor.
        const int stepX = std::max(1, (roi[2] - roi[0]) / 23), stepY = std::max(1, (roi[3] - roi[1]) / 19);
        int checked = 0;
        for (int y = roi[1]; y < roi[3]; y += stepY)
            for (int x = roi[0]; x < roi[2]; x += stepX)
                for (const cv::Point2f& uv :
                    { cv::Point2f(x + 0.25f, y + 0.25f), cv::Point2f(roi[2] - 1, y), cv::Point2f(x, roi[3] - 1) }) {
                    float X, Y, Z, u, v, X2, Y2, Z2;
                    ASSERT_TRUE(p->backward2Point(uv.x, uv.y, X, Y, Z)) << name;
                    ASSERT_TRUE(p->forward2Pixel(X, Y, Z, u, v)) << name << " " << uv;
                    // Expanded cube faces overlap: a border pixel may come back
                    // on the neighbouring face, seeing the same direction.
                    ASSERT_TRUE(p->backward2Point(u, v, X2, Y2, Z2)) << name;
                    EXPECT_LT(cv::norm(cv::Vec3f(X, Y, Z) - cv::Vec3f(X2, Y2, Z2)), 5e-5) << name << " " << uv;
                    // The expansion of 1 asked for is raised to 1.01, so cube faces overlap and
                    // one direction can have two pixels. Only the directions can be compared
                    // there; the other projections have to return the very same pixel.
                    if (desc.observation_type() != ObservationParameter::CUBEMAP) {
                        EXPECT_NEAR(u, uv.x, 2e-2) << name << " " << uv;
                        EXPECT_NEAR(v, uv.y, 2e-2) << name << " " << uv;
                    }
                    ++checked;
                }
        // Guards against an empty window, with which the loops would pass without testing
        // anything.
        EXPECT_GT(checked, 300) << name;
    }
}

TEST(FaceSplitting, ProjectorsAndImages)
{
    ObservationParameter desc = cube(CubemapParameter::VELMOR_3x2, 3000, 2000, 1);
    for (float t : { 0.1f, -0.2f, 0.3f })
        desc.mutable_cubemap_parameter()->add_translation(t);
    auto cubemap = ProjectorFactory::makeProjector(desc);
    std::vector<std::shared_ptr<Projector>> faces;
    ProjectorFactory::splitFaces(cubemap, faces);
    ASSERT_EQ(faces.size(), 6u);
    for (const auto& f : faces) {
        EXPECT_EQ(f->width, 1000);
        EXPECT_EQ(f->height, 1000);
        // The cubemap stores the expansion it uses (at least 1.01).
        EXPECT_NEAR(f->focalX, 500 / 1.01, 1e-3);
        // Each face has its own rotation, yet all six have to share the viewpoint of the cubemap,
        // which is the negated translation because the cubemap itself is not turned.
        const std::vector<float> c = f->center();
        EXPECT_NEAR(c[0], -0.1f, 1e-6);
        EXPECT_NEAR(c[1], 0.2f, 1e-6);
        EXPECT_NEAR(c[2], -0.3f, 1e-6);
    }
    // Faces are numbered row by row, so 4 is the middle of the second row and looks ahead, while 5
    // is the cell to its right and looks along +x.
    EXPECT_EQ(faces[4]->getRotation(), (std::vector<float> { 1, 0, 0, 0, 1, 0, 0, 0, 1 }));
    EXPECT_EQ(faces[5]->getRotation(), (std::vector<float> { 0, 0, -1, 0, 1, 0, 1, 0, 0 }));
    // Each face looks where its cell of the cubemap looks.
    for (int i = 0; i < 6; ++i) {
        float fx, fy, fz, cx, cy, cz;
        faces[i]->reproject2Point(-0.5f, -0.5f, fx, fy, fz);
        const auto& R = faces[i]->getRotation();
        // The rotation is stored row by row and leads from the world to the face, so the way back
        // uses its transpose. For face 5 the axis (0, 0, 1) becomes (1, 0, 0).
        const cv::Vec3f world(
            R[0] * fx + R[3] * fy + R[6] * fz, R[1] * fx + R[4] * fy + R[7] * fz, R[2] * fx + R[5] * fy + R[8] * fz);
        // The integer division gives the row and the remainder the column: face 5 has its centre
        // at (2499.5, 1499.5).
        cubemap->reproject2Point((i % 3 + 0.5f) * 1000 - 0.5f, (i / 3 + 0.5f) * 1000 - 0.5f, cx, cy, cz);
        EXPECT_LT(cv::norm(world - cv::Vec3f(cx, cy, cz)), 1e-5) << i;
    }

    // An unset expansion gives the projector's own 1.01, not an infinite focal length.
    auto unset = ProjectorFactory::makeProjector(cube(CubemapParameter::VELMOR_3x2, 3000, 2000, 0));
    // The projector has already stored 1.01 in its description while being built, so the 0 has to
    // be put back to reach the unset case.
    unset->parameter.mutable_cubemap_parameter()->set_expand_coef(0);
    ProjectorFactory::splitFaces(unset, faces);
    ASSERT_EQ(faces.size(), 6u);
    EXPECT_NEAR(faces[0]->focalX, 500 / 1.01, 1e-2);

    // The vector still holds six faces from the call before, so finding it empty shows that an
    // unsupported layout clears the output.
    ProjectorFactory::splitFaces(
        ProjectorFactory::makeProjector(cube(CubemapParameter::VELMOR_2x3, 2000, 3000, 1)), faces);
    EXPECT_TRUE(faces.empty());
    ObservationParameter eq;
    eq.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    eq.mutable_equirectangular_parameter()->set_width(100);
    ProjectorFactory::splitFaces(ProjectorFactory::makeProjector(eq), faces);
    EXPECT_TRUE(faces.empty());

    // The width of 3001 is not a multiple of 3: faces are cut to 1000 and the spare column belongs
    // to none.
    cv::Mat img(2000, 3001, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Mat> views;
    ProjectorFactory::splitFaces(img, views, CubemapParameter::VELMOR_3x2);
    ASSERT_EQ(views.size(), 6u);
    EXPECT_EQ(views[5].size(), cv::Size(1000, 1000));
    views[5].at<uchar>(0, 0) = 7;
    // View 5 starts at row 1000 and column 2000, and at() takes the row first.
    EXPECT_EQ(img.at<uchar>(1000, 2000), 7); // views share the pixels
    // Images can be split in the 2x3 layout, which is refused for projectors. Here 3001 / 2 and
    // 2000 / 3 are cut to 1500 and 666.
    ProjectorFactory::splitFaces(img, views, CubemapParameter::VELMOR_2x3);
    ASSERT_EQ(views.size(), 6u);
    EXPECT_EQ(views[1].size(), cv::Size(1500, 666));
    ProjectorFactory::splitFaces(img, views, CubemapParameter::TAMSO_2x2);
    EXPECT_TRUE(views.empty());
}

TEST(RangeDescriptions, XRangeAndPointGeometry)
{
    ObservationParameter eq;
    eq.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    eq.mutable_equirectangular_parameter()->set_width(3840);
    eq.mutable_equirectangular_parameter()->set_height(1920);
    // The last two arguments are the first column and the end column. 960 of 3840 columns are a
    // quarter of the circle, hence 45° to either side.
    const ObservationParameter r = ProjectorFactory::makeXRangeParameter(eq, 0, 960);
    ASSERT_EQ(r.observation_type(), ObservationParameter::EQUIRECTANGULAR);
    const auto& ep = r.equirectangular_parameter();
    EXPECT_EQ(ep.width(), 960);
    EXPECT_NEAR(ep.h_fov(0), -45, 0.1);
    EXPECT_NEAR(ep.h_fov(1), 45, 0.1);
    // Turned by about 3π/4 about y.
    EXPECT_NEAR(std::atan2(ep.rotation(2), ep.rotation(0)), 3 * kPi / 4, 2e-3);
    // An end before the start wraps over the seam: 340 columns up to 3840 and another 200 from 0
    // make 540.
    const ObservationParameter seam = ProjectorFactory::makeXRangeParameter(eq, 3500, 200);
    EXPECT_EQ(seam.equirectangular_parameter().width(), 540);

    ObservationParameter lens;
    lens.set_observation_type(ObservationParameter::CAMERA);
    // For a type without column ranges the result is an empty message, recognised by its
    // serialised size of 0.
    EXPECT_EQ(ProjectorFactory::makeXRangeParameter(lens, 0, 10).ByteSizeLong(), 0u);

    const P hit = P::c_l_intersection(P(0, 0, 0), P(0, 0, 0), P(0, 0, 1), 1);
    EXPECT_NEAR(hit.z, 1, 1e-12);
    const P miss = P::c_l_intersection(P(2, 0, 0), P(0, 0, 0), P(0, 0, 1), 0.5);
    EXPECT_NEAR(miss.x, 0, 1e-12);
    EXPECT_NEAR(miss.z, 0, 1e-12);
    const P same = P::c_l_intersection(P(0, 0, 0), P(1, 1, 1), P(1, 1, 1), 1);
    EXPECT_EQ(P::dist(same), 0);
    const P on = P::p_l_intersection(P(0, 0, 5), P(0, 0, 1), P(1, 2, 0), P(0, 0, 2));
    EXPECT_NEAR(on.z, 5, 1e-6);
    EXPECT_EQ(P::dot(P(1, 2, 3), P(4, 5, 6)), 32);
}

} // namespace
} // namespace velmor
