// The overlap slice, the lens grid meshes and the auxiliary mesh builders,
// checked against the projectors they are built from.
#include "ve_cv_core/orvane/stitch_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

using namespace velmor;

namespace {

// Multiplying by this turns degrees into radians, dividing turns radians into degrees.
constexpr double kMeshDeg = M_PI / 180.0;

// A square fisheye of `size` pixels reaching 100 degrees at 0.48 size. Its
// field of view must cover the 104 degrees the mesh limit is measured at.
opencv::Camera lens(int size, double cx, double cy, opencv::Camera::LensFlip flip = opencv::Camera::NO_FLIP)
{
    opencv::Camera c;
    c.width = size;
    c.height = size;
    c.fov = 220;
    // The focal length is in pixels per radian: for size 200 the radius of 96 pixels is divided by
    // 1.745 rad, giving about 55.
    const double f = 0.48 * size / (100 * kMeshDeg);
    c.set_Intrinsics(f, f, cx, cy);
    c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    c.lens_flip = flip;
    return c;
}

// Using atan2 on the sideways and forward parts needs no unit-length ray and stays correct beyond
// 90 degrees, where z is negative. The fisheye rays tested here do go that far.
double angleFromAxis(const float* ray)
{
    return std::atan2(std::hypot(ray[0], ray[1]), ray[2]) / kMeshDeg;
}

} // namespace

TEST(StitchSlice, SizesAndWindowsFollowTheArguments)
{
    // The expected widths agree with twice length * across / along, cut down to a multiple of 4: 2
    // * 1066 * 20 / 400 = 106.6 gives 104, an exact 200 stays, and 5.6 gives 4.
    struct Case {
        int length;
        float along, across;
        int width;
    } cases[] = { { 1066, 400, 20, 104 }, { 1000, 360, 36, 200 }, { 100, 360, 10, 4 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const StitchSliceObservation s = prepareStitch360_Equi(c.length, c.along, c.across);
        ASSERT_TRUE(s.projector);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.length);
        EXPECT_EQ(s.fov_along, c.along);
        EXPECT_EQ(s.fov_across, c.across);
        const EquirectangularParameter& p = s.observation.equirectangular_parameter();
        EXPECT_EQ(s.observation.observation_type(), ObservationParameter::EQUIRECTANGULAR);
        ASSERT_EQ(p.h_fov_size(), 2);
        // The band is centred on longitude 90 degrees, so 20 degrees across runs from 80 to 100.
        // Along its length it is centred on 0: 400 degrees runs from -200 to 200, more than a full
        // turn, so the two ends cover the same directions.
        EXPECT_FLOAT_EQ(p.h_fov(0), 90 - c.across / 2);
        EXPECT_FLOAT_EQ(p.h_fov(1), 90 + c.across / 2);
        EXPECT_FLOAT_EQ(p.v_fov(0), -c.along / 2);
        EXPECT_FLOAT_EQ(p.v_fov(1), c.along / 2);
        EXPECT_TRUE(p.vertical());
        // The nine entries swap the axes and flip signs with determinant +1, so this is a pure
        // rotation without mirroring.
        const float expected[9] = { 0, 0, -1, 1, 0, 0, 0, -1, 0 };
        ASSERT_EQ(p.rotation_size(), 9);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(p.rotation(i), expected[i], 1e-6) << i;
    }
}

TEST(StitchSlice, CentreColumnRunsAlongTheLensBoundary)
{
    // The middle of the band is the plane z = 0 between the lens axes, and the
    // band's length turns once around it.
    const StitchSliceObservation s = prepareStitch360_Equi(1066, 400, 20);
    ASSERT_TRUE(s.projector);
    const auto& roi = s.projector->roi;
    double previous = 0, turned = 0;
    // Steps of 13 rows visit 0 to 1053, about 4.9 degrees apart. The last row visited, not the
    // height, sets the turn expected at the end.
    for (int row = 0; row < s.height; row += 13) {
        float x, y, z;
        // The band is an even number of pixels wide, so its middle lies between two columns: for
        // 104 the position is 51.5, halfway between 51 and 52.
        ASSERT_TRUE(s.projector->backward2Point(roi[0] + s.width / 2.f - 0.5f, roi[1] + row, x, y, z));
        EXPECT_NEAR(z, 0.0, 0.02) << row;
        EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0, 1e-4);
        const double a = std::atan2(x, y) / kMeshDeg;
        // The remainder brings each step into the range -180 to 180, so the jump of atan2 at half
        // a turn does not spoil the sum. Adding steps is needed because the total exceeds 360 and
        // cannot be read from the end angles.
        if (row > 0)
            turned += std::remainder(a - previous, 360.0);
        previous = a;
    }
    // The 1053 rows covered give 400 * 1053 / 1066, about 395 degrees. The sign is dropped because
    // the direction of the turn does not matter here.
    EXPECT_NEAR(std::fabs(turned), 400.0 * 1053 / 1066, 3.0);
}

TEST(CameraVertexTable, SmallestGridAndItsIndices)
{
    std::shared_ptr<Projector> projector;
    std::vector<float> v;
    std::vector<uint32_t> idx;
    std::vector<bool> outside;
    makeCameraVertexTable(lens(200, 100, 100), projector, 2, 2, v, idx, outside);
    ASSERT_TRUE(projector);
    // A vertex is five floats, a ray of three and a texture position of two, so four vertices make
    // 20. The single cell is split into two triangles that share the diagonal from 1 to 2.
    EXPECT_EQ(v.size(), 20u);
    EXPECT_EQ(idx, (std::vector<uint32_t> { 0, 1, 2, 1, 3, 2 }));
    ASSERT_EQ(outside.size(), 4u);
    // Texture coordinates of the unmoved corners.
    EXPECT_EQ(v[3], 0.f);
    EXPECT_EQ(v[4], 0.f);
    EXPECT_EQ(v[18], 1.f);
    EXPECT_EQ(v[19], 1.f);
}

TEST(CameraVertexTable, GridTooSmallLeavesTablesEmptyButMakesTheProjector)
{
    for (auto size : { std::make_pair(1, 5), std::make_pair(5, 1), std::make_pair(0, 0) }) {
        std::shared_ptr<Projector> projector;
        // The tables start filled to show that they are cleared. A grid with fewer than two points
        // in a direction has no cell, but the projector is still made for the caller.
        std::vector<float> v { 1, 2, 3 };
        std::vector<uint32_t> idx { 4 };
        std::vector<bool> outside { true };
        makeCameraVertexTable(lens(200, 100, 100), projector, size.first, size.second, v, idx, outside);
        EXPECT_TRUE(projector);
        EXPECT_TRUE(v.empty());
        EXPECT_TRUE(idx.empty());
        EXPECT_TRUE(outside.empty());
    }
}

TEST(CameraVertexTable, RaysProjectBackOntoTheirGridPoints)
{
    // The principal point is off centre by different amounts in x and y, so mixing up the two or
    // assuming the image middle would show.
    const opencv::Camera cam = lens(240, 123.5, 118.25);
    std::shared_ptr<Projector> projector;
    std::vector<float> v;
    std::vector<uint32_t> idx;
    std::vector<bool> outside;
    makeCameraVertexTable(cam, projector, 9, 7, v, idx, outside);
    ASSERT_EQ(v.size(), 9u * 7 * 5);
    ASSERT_EQ(idx.size(), 8u * 6 * 6);
    // The test works out the limit itself: 0.99 of the radius at 104 degrees. Grid points farther
    // from the principal point must be flagged as outside.
    const float limit = CameraFactory::getRadiusForFOV(cam, 104.f) * 0.99f;
    int inside = 0, moved = 0;
    for (int k = 0; k < 63; ++k) {
        const float* p = &v[5 * k];
        // Nine columns span the width in 8 steps of 30 pixels, seven rows the height in 6 steps of
        // 40, so the last points lie on the image edge.
        const float x = (k % 9) * 240.f / 8, y = (k / 9) * 240.f / 6;
        EXPECT_FLOAT_EQ(p[3], x / 240.f);
        EXPECT_FLOAT_EQ(p[4], y / 240.f);
        const bool far = std::hypot(x - 123.5, y - 118.25) > limit;
        EXPECT_EQ(outside[k], far) << k;
        if (far) {
            // Squeezed into a thin ring just beyond the limit.
            ++moved;
            EXPECT_GT(angleFromAxis(p), 101.0);
            EXPECT_LT(angleFromAxis(p), 106.0);
            continue;
        }
        ++inside;
        float u, w;
        ASSERT_TRUE(projector->forward2Pixel(p[0], p[1], p[2], u, w));
        // Grid positions count from the image edge, projector pixels from the centre of the first
        // pixel, hence the half pixel between them.
        EXPECT_NEAR(u, x - 0.5f, 2e-3) << k;
        EXPECT_NEAR(w, y - 0.5f, 2e-3) << k;
    }
    // Both kinds of point must occur often enough, otherwise one branch of the loop could pass
    // without checking anything.
    EXPECT_GT(inside, 30);
    EXPECT_GT(moved, 4);
}

TEST(CameraPoint, MovedPointsKeepTheirDirectionAndTexture)
{
    const opencv::Camera cam = lens(400, 200, 190);
    std::shared_ptr<Projector> projector = ProjectorFactory::makeProjector(CameraFactory::makeObservation(cam, -1));
    const float limit = 150.f;
    struct Case {
        float dx, dy;
        bool outside;
        // Points beyond the limit of 150 are pulled to 151, one pixel past it; nearer ones keep
        // their distance. (60, -80) is 100 away and stays, (-150, -200) is 250 away and moves, and
        // 149.9 tests just inside the limit.
        float movedTo; // distance from the centre the ray is taken at
    } cases[]
        = { { 60, -80, false, 100 }, { 0, 250, true, 151 }, { -150, -200, true, 151 }, { 149.9f, 0, false, 149.9f } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        float ray[3], tex[2];
        // Starts as the opposite of the expected flag, so a function that leaves it unset fails in
        // either case.
        bool outside = !c.outside;
        backwardCameraPoint(projector, cam, limit, 200 + c.dx, 190 + c.dy, 400, 400, ray, tex, outside);
        EXPECT_EQ(outside, c.outside);
        // The texture position comes from the original point, not the moved one, and is not
        // clamped: for (0, 250) the second value is 440 / 400 = 1.1.
        EXPECT_FLOAT_EQ(tex[0], (200 + c.dx) / 400);
        EXPECT_FLOAT_EQ(tex[1], (190 + c.dy) / 400);
        const float d = std::hypot(c.dx, c.dy);
        float expected[3];
        // The expected ray is taken on the same line from the centre at the new distance: (-150,
        // -200) shrinks by 151 / 250 to (-90.6, -120.8), which is image position (109.4, 69.2)
        // before the half pixel is taken off.
        projector->backward2Point(200 + c.dx * c.movedTo / d - 0.5f, 190 + c.dy * c.movedTo / d - 0.5f, expected[0],
            expected[1], expected[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(ray[i], expected[i], 1e-4);
    }
}

TEST(CameraPoint, FlipAroundXMirrorsTheCentreRow)
{
    // Principal row 150 of 400: flipped about x the centre row is 250.
    struct Case {
        // With limit 100 the rows are 99 or 199 pixels from the centre row in use, except row 249
        // under AROUND_X, which is 1 away from 250. AROUND_Y leaves the centre row at 150, so row
        // 51 is 99 away and inside.
        opencv::Camera::LensFlip flip;
        float y;
        bool outside;
    } cases[] = { { opencv::Camera::NO_FLIP, 150 + 99, false }, { opencv::Camera::NO_FLIP, 250 + 99, true },
        { opencv::Camera::AROUND_X, 250 + 99, false }, { opencv::Camera::AROUND_X, 150 + 99, false },
        { opencv::Camera::AROUND_X, 150 - 99, true }, { opencv::Camera::AROUND_Y, 150 - 99, false } };
    for (const Case& c : cases) {
        const opencv::Camera cam = lens(400, 200, 150, c.flip);
        auto projector = ProjectorFactory::makeProjector(CameraFactory::makeObservation(cam, -1));
        float ray[3], tex[2];
        bool outside = false;
        // The point lies on the centre column, x = 200, so the vertical distance alone decides the
        // flag.
        backwardCameraPoint(projector, cam, 100, 200, c.y, 400, 400, ray, tex, outside);
        EXPECT_EQ(outside, c.outside) << c.flip << " " << c.y;
    }
}

TEST(PlanVertexTable, SpreadsTheGridOverClipSpace)
{
    std::vector<float> plane { 9 };
    // Old positions are thrown away and rebuilt from the texture coordinates as 2 * u - 1 with z =
    // 0: 0.25 and 0.75 become -0.5 and 0.5.
    makePlanVertexTable({ 0.3f, 0.4f, 0.5f, 0, 0, 1, 2, 3, 1, 1, 7, 7, 7, 0.25f, 0.75f }, plane);
    EXPECT_EQ(plane, (std::vector<float> { -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, -0.5f, 0.5f, 0, 0.25f, 0.75f }));
    // Four floats do not make up one vertex of five, so the result is empty and the earlier
    // contents are gone.
    makePlanVertexTable({ 1, 2, 3, 4 }, plane);
    EXPECT_TRUE(plane.empty());
}

TEST(VRDisplayTable, ThreeByThreeSphere)
{
    std::vector<float> v;
    std::vector<uint32_t> idx;
    makeVRdisplayVertexTable(360, 180, 3, 3, v, idx);
    ASSERT_EQ(v.size(), 45u);
    // Texture u runs from right to left, and v stops 0.0005 short of both ends, so the outer rows
    // lie just beside the poles.
    const float us[3] = { 1, 0.5f, 0 }, vs[3] = { 0.0005f, 0.5f, 0.9995f };
    for (int k = 0; k < 9; ++k) {
        EXPECT_FLOAT_EQ(v[5 * k + 3], us[k % 3]);
        EXPECT_FLOAT_EQ(v[5 * k + 4], vs[k / 3]);
        EXPECT_NEAR(
            std::sqrt(v[5 * k] * v[5 * k] + v[5 * k + 1] * v[5 * k + 1] + v[5 * k + 2] * v[5 * k + 2]), 1, 1e-5);
    }
    // Grid u runs over the frame's absolute longitudes 0 to 360 degrees: the
    // middle row looks along +z, -z and +z again; the top row straight up (-y).
    EXPECT_NEAR(v[5 * 3 + 2], 1, 1e-2);
    EXPECT_NEAR(v[5 * 4 + 2], -1, 1e-2);
    EXPECT_NEAR(v[5 * 5 + 2], 1, 1e-2);
    EXPECT_NEAR(v[1], -1, 1e-2);
    // Four cells of two triangles give 24 indices. Neighbouring columns differ by 0.5 in u, which
    // does not count as crossing the seam, so there are no copies and the vertex count stays at
    // nine.
    ASSERT_EQ(idx.size(), 24u);
    EXPECT_EQ(std::vector<uint32_t>(idx.begin(), idx.begin() + 6), (std::vector<uint32_t> { 0, 1, 3, 1, 3, 4 }));
}

TEST(VRDisplayTable, SeamCellsGetCopiesAndGoLast)
{
    // Two columns: texture u runs 1 to 0, so every cell crosses the seam.
    std::vector<float> v;
    std::vector<uint32_t> idx;
    makeVRdisplayVertexTable(64, 32, 2, 3, v, idx);
    // Each of the two cells adds copies of its two right-hand vertices. Cell 0 replaces 1 and 3 by
    // 6 and 7, cell 1 replaces 3 and 5 by 8 and 9, so vertex 3 is copied once per cell and not
    // shared.
    ASSERT_EQ(v.size(), (6u + 4u) * 5);
    EXPECT_EQ(idx, (std::vector<uint32_t> { 0, 6, 2, 6, 2, 7, 2, 8, 4, 8, 4, 9 }));
    // The originals have u = 0 and the copies u = -1, one full texture width lower. The loop below
    // checks that the other four floats of a copy equal its original's.
    EXPECT_FLOAT_EQ(v[5 * 6 + 3], -1.f);
    EXPECT_FLOAT_EQ(v[5 * 7 + 3], -1.f);
    for (int i : { 0, 1, 2, 4 })
        EXPECT_EQ(v[5 * 6 + i], v[5 * 1 + i]);
    // A grid without cells gives nothing (and divides by nothing).
    for (int cols : { 0, 1 }) {
        makeVRdisplayVertexTable(64, 32, cols, 3, v, idx);
        EXPECT_TRUE(v.empty());
        EXPECT_TRUE(idx.empty());
    }
}

TEST(WarpVertexTable, MapsDestinationPointsToSourcePositions)
{
    ObservationParameter full, half;
    full.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    full.mutable_equirectangular_parameter()->set_width(400);
    full.mutable_equirectangular_parameter()->set_height(200);
    // The copy is taken before the field of view is added, so full keeps none and stands for the
    // whole sphere.
    half = full;
    EquirectangularParameter* h = half.mutable_equirectangular_parameter();
    h->set_width(200);
    h->add_h_fov(-90);
    h->add_h_fov(90);
    // Same projection: the identity mesh. The front half: the middle of the source.
    struct Case {
        const ObservationParameter* dst;
        int dstW;
        // The half frame covers longitudes -90 to 90 of the source's -180 to 180, so its left edge
        // falls at 0.25 of the source width and it spans 0.5.
        float u0, uSpan;
    } cases[] = { { &full, 400, 0.f, 1.f }, { &half, 200, 0.25f, 0.5f } };
    for (const Case& c : cases) {
        std::vector<float> v;
        std::vector<uint32_t> idx;
        makeVertexTable(full, *c.dst, 5, 3, 400, 200, c.dstW, 200, v, idx);
        ASSERT_EQ(v.size(), 15u * 5);
        ASSERT_EQ(idx.size(), 8u * 6);
        // With five columns the cell's corners are 0, 1, 5 and 6. Both triangles share the
        // diagonal from 1 to 5, and here they wind the same way.
        EXPECT_EQ(std::vector<uint32_t>(idx.begin(), idx.begin() + 6), (std::vector<uint32_t> { 0, 1, 5, 1, 6, 5 }));
        for (int k = 0; k < 15; ++k) {
            const float* p = &v[5 * k];
            const float s = (k % 5) / 4.f, t = (k / 5) / 2.f;
            EXPECT_FLOAT_EQ(p[0], 2 * s - 1);
            EXPECT_FLOAT_EQ(p[1], 2 * t - 1);
            // The first and last rows are the poles, of no longitude; the
            // left and right edges of the full frame are one longitude.
            if (k / 5 == 1 && (c.dst != &full || (k % 5 != 0 && k % 5 != 4)))
                EXPECT_NEAR(p[3], c.u0 + s * c.uSpan, 2e-3) << k;
            // The vertical position is checked on every row, since a pole has a definite latitude
            // even though its longitude is undefined.
            EXPECT_NEAR(p[4], t, 2e-3) << k;
        }
    }
}

TEST(WarpVertexTable, DegenerateGridsAndSizesGiveNothing)
{
    ObservationParameter full;
    full.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    full.mutable_equirectangular_parameter()->set_width(40);
    full.mutable_equirectangular_parameter()->set_height(20);
    // The columns are grid width and height, then source size, then destination size. One point in
    // a direction gives no cell, and a zero or negative size cannot be divided by or spanned.
    const int cases[][6] = { { 1, 3, 40, 20, 40, 20 }, { 3, 1, 40, 20, 40, 20 }, { 0, 0, 40, 20, 40, 20 },
        { 3, 3, 0, 20, 40, 20 }, { 3, 3, 40, 20, 40, -1 } };
    for (const auto& c : cases) {
        std::vector<float> v { 1 };
        std::vector<uint32_t> idx { 1 };
        makeVertexTable(full, full, c[0], c[1], c[2], c[3], c[4], c[5], v, idx);
        EXPECT_TRUE(v.empty());
        EXPECT_TRUE(idx.empty());
    }
}

TEST(CombinedMesh, LensesSideBySide)
{
    // Both lenses get the same vertex, so differences in the output come from the side a lens is
    // placed on.
    const std::vector<float> a { 0, 0, 1, 0.2f, 0.3f }, b { 0, 0, 1, 0.2f, 0.3f };
    const std::vector<uint32_t> ia { 0, 0, 0 }, ib { 0, 0, 0 };
    std::vector<float> v { 5, 5, 5, 5, 5 };
    std::vector<uint32_t> idx { 9 };
    makeCombinedMesh(a, ia, false, b, ib, true, v, idx);
    // The first form appends vertices and replaces indices.
    EXPECT_EQ(v, (std::vector<float> { 5, 5, 5, 5, 5, -0.5f, 0, 1, 0.1f, 0.3f, 0.5f, 0, 1, 0.6f, 0.3f }));
    EXPECT_EQ(idx, (std::vector<uint32_t> { 0, 0, 0, 1, 1, 1 }));

    std::vector<float> l1 { 1 }, l2 { 2 };
    std::vector<uint32_t> i1 { 1 }, i2 { 2 };
    // This form replaces the vertices left by the first call instead of appending to them, and
    // also returns one mesh per lens.
    makeCombinedMesh(a, ia, false, b, ib, true, v, idx, l1, i1, l2, i2);
    // Each lens takes half of the width: x = 0 becomes -0.5 and 0.5, and u = 0.2 becomes 0.1 and
    // 0.5 + 0.1 = 0.6. Heights and v are untouched.
    EXPECT_EQ(v, (std::vector<float> { -0.5f, 0, 1, 0.1f, 0.3f, 0.5f, 0, 1, 0.6f, 0.3f }));
    // The second lens's indices are raised by the first lens's vertex count, here 1, so that they
    // point past its vertices.
    EXPECT_EQ(idx, (std::vector<uint32_t> { 0, 0, 0, 1, 1, 1 }));
    // The separate meshes keep their own positions but take u from the shared side-by-side
    // texture. Their indices stay unshifted, as each mesh has its own vertex list.
    EXPECT_EQ(l1, (std::vector<float> { 0, 0, 1, 0.1f, 0.3f }));
    EXPECT_EQ(l2, (std::vector<float> { 0, 0, 1, 0.6f, 0.3f }));
    EXPECT_EQ(i1, ia);
    EXPECT_EQ(i2, ib);
}
