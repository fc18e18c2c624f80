/*
 * Builds meshes as flat vertex and index arrays by walking a grid of points and asking a projector
 * or warper for the ray or source position at each one. For a lens, makeCameraVertexTable fixes
 * the projector and the radius limit once, then sends each grid point through backwardCameraPoint;
 * makePlanVertexTable reuses the texture coordinates of such a table, and makeCombinedMesh joins
 * two tables. Nothing is kept between calls: results go into the caller's vectors. Indices count
 * vertices, not floats, so code that joins or extends tables works with size / 5.
 */
#include "ve_cv_core/orvane/stitch_mesh.h"

#include <cmath>

#include <opencv2/core/mat.hpp>

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/warper.h"

namespace velmor {

namespace {

constexpr const char* kModule = "velmor::stitch_mesh";

// The six indices of the grid cell whose lower-right corner is vertex k
// (upper-left, upper, left and upper, this, left).
void appendCell(std::vector<uint32_t>& indices, uint32_t k, uint32_t cols)
{
    // With 4 columns and k = 5 this gives 0, 1, 4 and 1, 5, 4: two triangles sharing the diagonal
    // from upper to left. Vertex k must be outside the first row and first column, or the unsigned
    // subtractions wrap round to huge indices.
    indices.insert(indices.end(), { k - cols - 1, k - cols, k - 1, k - cols, k, k - 1 });
}

} // namespace

StitchSliceObservation prepareStitch360_Equi(int length_px, float fov_along, float fov_across)
{
    StitchSliceObservation out;
    out.fov_across = fov_across;
    out.fov_along = fov_along;
    out.observation.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    EquirectangularParameter* p = out.observation.mutable_equirectangular_parameter();
    // The window is centred on 90 degrees across and on 0 along: for 20 by 400 degrees it runs
    // from 80 to 100 and from -200 to 200.
    p->add_h_fov(90.f - fov_across / 2.f);
    p->add_h_fov(90.f + fov_across / 2.f);
    p->add_v_fov(-fov_along / 2.f);
    p->add_v_fov(fov_along / 2.f);
    // For (1066, 400, 20): 0.5 * 400 / 20 = 10, 1066 / 10 = 106.6, cut to 106 and then to 104 by
    // the integer division. A fov_along of 0 makes q infinite, and casting such a value to int is
    // undefined, so the finite test has to come before the cast.
    const float q = static_cast<float>(length_px) / ((0.5f * fov_along) / fov_across);
    // A band longer than an int can hold is no band; keep the width at 0 then.
    const int w = std::isfinite(q) && std::fabs(q) < 2.0e9f ? static_cast<int>(q) / 4 * 4 : 0;
    p->set_width(static_cast<float>(w));
    p->set_height(static_cast<float>(length_px));
    p->set_vertical(true);
    // The angles are a quarter turn, none, and a quarter turn back, in radians. The loop reads the
    // result with at<float>, so the matrix must hold 32-bit floats.
    const cv::Mat r = opencv::rotationAngleToMatrix(1.5707964f, 0.f, -1.5707964f);
    for (int i = 0; i < 9; ++i)
        p->add_rotation(r.at<float>(i / 3, i % 3));
    out.projector = ProjectorFactory::makeProjector(out.observation);
    // The size is read back from the projector rather than taken from w and length_px, so it is
    // the one the projector works with. Without a projector both stay at 0.
    if (out.projector) {
        out.width = out.projector->width;
        out.height = out.projector->height;
    }
    return out;
}

void backwardCameraPoint(const std::shared_ptr<Projector>& projector, const opencv::Camera& camera, float limit,
    float x, float y, float width, float height, float ray[3], float texcoord[2], bool& outside)
{
    // Taken from the point as given, before any squeezing: a moved point changes its ray but keeps
    // its place in the texture.
    texcoord[0] = x / width;
    texcoord[1] = y / height;
    const float cx = static_cast<float>(camera.cx);
    // For a lens flipped around X the principal point is mirrored vertically: with a height of
    // 3000 and cy = 1480 the centre used is 1520.
    const float cy = camera.lens_flip == opencv::Camera::AROUND_X ? static_cast<float>(camera.height - camera.cy)
                                                                  : static_cast<float>(camera.cy);
    const double dx = static_cast<double>(x) - cx, dy = static_cast<double>(y) - cy;
    const float dist = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    outside = dist > limit;
    float px = x, py = y;
    if (outside) {
        // Keeps 1% of the excess: with limit 1000, a point at distance 1200 lands at 1002. Points
        // further out stay further out, so ring cells shrink without folding over. The division by
        // dist below cannot hit zero as long as limit is not negative.
        const float s = static_cast<float>((static_cast<double>(dist) - limit) * 0.01 + limit);
        px = static_cast<float>(cx + s * dx / dist);
        py = static_cast<float>(cy + s * dy / dist);
    }
    // Gives a defined ray when there is no projector. The half pixel subtracted below turns a grid
    // coordinate that is 0 at the image border into a pixel coordinate that is 0 at the centre of
    // the first pixel.
    ray[0] = ray[1] = ray[2] = 0.f;
    if (projector)
        projector->backward2Point(px - 0.5f, py - 0.5f, ray[0], ray[1], ray[2]);
}

void makeCameraVertexTable(opencv::Camera camera, std::shared_ptr<Projector>& projector, int cols, int rows,
    std::vector<float>& vertices, std::vector<uint32_t>& indices, std::vector<bool>& outside)
{
    projector = ProjectorFactory::makeProjector(CameraFactory::makeObservation(camera, -1));
    const float r = CameraFactory::getRadiusForFOV(camera, 104.f);
    // A radius of 1000 pixels gives a limit of 990. It is worked out ahead of the loops because
    // the row counter there is also called r and hides the radius.
    const float limit = static_cast<float>(static_cast<double>(r) * 0.99);
    vertices.clear();
    indices.clear();
    outside.clear();
    if (cols < 2 || rows < 2)
        return;
    const float width = static_cast<float>(camera.width), height = static_cast<float>(camera.height);
    // Dividing by cols - 1 puts the first and last columns exactly on the image borders: a width
    // of 3000 with 31 columns steps by 100. This is why one column is refused above.
    const float stepX = width / static_cast<float>(cols - 1);
    const float stepY = height / static_cast<float>(rows - 1);
    vertices.reserve(static_cast<size_t>(cols) * rows * 5);
    outside.reserve(static_cast<size_t>(cols) * rows);
    indices.reserve(static_cast<size_t>(cols - 1) * (rows - 1) * 6);
    for (int r = 0; r < rows; ++r) {
        const float y = static_cast<float>(r) * stepY;
        for (int c = 0; c < cols; ++c) {
            const float x = static_cast<float>(c) * stepX;
            float ray[3], tex[2];
            bool out = false;
            backwardCameraPoint(projector, camera, limit, x, y, width, height, ray, tex, out);
            vertices.insert(vertices.end(), { ray[0], ray[1], ray[2], tex[0], tex[1] });
            // One flag a vertex, in vertex order, so flag i belongs to the five floats starting at
            // 5 * i.
            outside.push_back(out);
            // A vertex closes a cell only when it has neighbours above and to the left. It has
            // just been appended, so its index is size / 5 - 1.
            if (r > 0 && c > 0)
                appendCell(indices, static_cast<uint32_t>(vertices.size() / 5 - 1), static_cast<uint32_t>(cols));
        }
    }
}

// Drops the rays and reads just floats 3 and 4 of each vertex. Count and order are unchanged, so
// the index table of the lens mesh also fits this one. A u of 0, 0.5 or 1 becomes x = -1, 0 or 1.
void makePlanVertexTable(const std::vector<float>& cameraVertices, std::vector<float>& planeVertices)
{
    planeVertices.clear();
    planeVertices.reserve(cameraVertices.size());
    const size_t m = cameraVertices.size() / 5;
    for (size_t i = 0; i < m; ++i) {
        const float u = cameraVertices[5 * i + 3], v = cameraVertices[5 * i + 4];
        planeVertices.insert(planeVertices.end(), { 2.f * u - 1.f, 2.f * v - 1.f, 0.f, u, v });
    }
}

void makeVRdisplayVertexTable(
    int width, int height, int cols, int rows, std::vector<float>& vertices, std::vector<uint32_t>& indices)
{
    vertices.clear();
    indices.clear();
    if (cols < 2 || rows < 2) {
        logW(kModule, "makeVRdisplayVertexTable", __LINE__, "a grid of %d x %d points has no cell", cols, rows);
        return;
    }
    ObservationParameter observation;
    observation.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    observation.mutable_equirectangular_parameter()->set_width(static_cast<float>(width));
    observation.mutable_equirectangular_parameter()->set_height(static_cast<float>(height));
    const std::shared_ptr<Projector> P = ProjectorFactory::makeProjector(observation);
    const int n = cols * rows;
    vertices.reserve(static_cast<size_t>(n) * 5);
    for (int k = 0; k < n; ++k) {
        const int c = k % cols, r = k / cols;
        const float u = static_cast<float>(c) / static_cast<float>(cols - 1);
        const float v = static_cast<float>(r) / static_cast<float>(rows - 1);
        float ray[3] = { 0.f, 0.f, 0.f };
        if (P)
            P->backward2Point(
                u * static_cast<float>(width) - 0.5f, v * static_cast<float>(height) - 0.5f, ray[0], ray[1], ray[2]);
        // The first and last rows sample slightly inside the frame instead of on its very edge.
        // The ray above still uses the plain v, so the sphere stays closed at the poles.
        const float tv = r == 0 ? 0.0005f : (r == rows - 1 ? 0.9995f : v);
        vertices.insert(vertices.end(), { ray[0], ray[1], ray[2], 1.f - u, tv });
    }
    // Cells crossing the seam (texture u jumping by more than half the frame)
    // take copies of their right-hand vertices with u lowered by 1.
    std::vector<uint32_t> kept;
    std::vector<uint32_t> seam;
    uint32_t copies = 0;
    for (int q = 0; q < rows - 1; ++q)
        for (int c = 0; c < cols - 1; ++c) {
            const uint32_t a = static_cast<uint32_t>(q * cols + c), C = static_cast<uint32_t>(cols);
            auto texU = [&](uint32_t i) { return vertices[5 * i + 3]; };
            if (std::fabs(texU(a) - texU(a + 1)) > 0.5f || std::fabs(texU(a + C) - texU(a + C + 1)) > 0.5f) {
                // Copies are stored behind the n grid vertices, two a cell, so N is the copy of a
                // + 1 and N + 1 the copy of a + C + 1. The grid vertices keep their indices.
                const uint32_t N = static_cast<uint32_t>(n) + copies;
                for (uint32_t src : { a + 1, a + C + 1 }) {
                    const float* s = &vertices[5 * src];
                    // Copied to a local array first, because s points into `vertices` and the
                    // insert may reallocate that storage; the reserve above covers the grid alone.
                    const float copy[5] = { s[0], s[1], s[2], s[3] - 1.f, s[4] };
                    vertices.insert(vertices.end(), copy, copy + 5);
                }
                copies += 2;
                seam.insert(seam.end(), { a, N, a + C, N, a + C, N + 1 });
            } else {
                kept.insert(kept.end(), { a, a + 1, a + C, a + 1, a + C, a + C + 1 });
            }
        }
    // Cells without copies come first and those with copies follow, so the indices follow the grid
    // order within each of the two groups.
    indices = std::move(kept);
    indices.insert(indices.end(), seam.begin(), seam.end());
}

void makeVertexTable(const ObservationParameter& source, const ObservationParameter& destination, int cols, int rows,
    int srcWidth, int srcHeight, int dstWidth, int dstHeight, std::vector<float>& vertices,
    std::vector<uint32_t>& indices)
{
    vertices.clear();
    indices.clear();
    Warper warper;
    warper.initFromObservations(source, destination);
    if (cols < 2 || rows < 2 || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
        logW(kModule, "makeVertexTable", __LINE__,
            "no mesh for a grid of %d x %d points, source %d x %d, target %d x %d", cols, rows, srcWidth, srcHeight,
            dstWidth, dstHeight);
        return;
    }
    const float stepX = static_cast<float>(dstWidth) / static_cast<float>(cols - 1);
    const float stepY = static_cast<float>(dstHeight) / static_cast<float>(rows - 1);
    for (int r = 0; r < rows; ++r) {
        const float y = static_cast<float>(r) * stepY;
        for (int c = 0; c < cols; ++c) {
            const float x = static_cast<float>(c) * stepX;
            // A point with no source position keeps its vertex, so the index pattern of the grid
            // stays regular. Its texture coordinates come out just below zero: with srcWidth =
            // 100, u is (-1 + 0.5) / 100 = -0.005. The values are set again after a failed call in
            // case it wrote to them.
            float sx = -1.f, sy = -1.f;
            if (!warper.backwardPixel(x - 0.5f, y - 0.5f, sx, sy)) {
                sx = -1.f;
                sy = -1.f;
            }
            vertices.insert(vertices.end(),
                { x / static_cast<float>(dstWidth) * 2.f - 1.f, y / static_cast<float>(dstHeight) * 2.f - 1.f, 0.f,
                    (sx + 0.5f) / static_cast<float>(srcWidth), (sy + 0.5f) / static_cast<float>(srcHeight) });
            if (r > 0 && c > 0)
                appendCell(indices, static_cast<uint32_t>(vertices.size() / 5 - 1), static_cast<uint32_t>(cols));
        }
    }
}

namespace {

// Halves x and moves it by xOffset, so -1..1 becomes -1..0 with -0.5 and 0..1 with 0.5. With
// uShift = 0.5 a texture u of 0..1 becomes 0.5..1. The other three floats pass through.
void appendHalf(const std::vector<float>& in, float xOffset, float uShift, std::vector<float>& out)
{
    const size_t m = in.size() / 5;
    for (size_t i = 0; i < m; ++i) {
        const float* v = &in[5 * i];
        out.insert(out.end(), { 0.5f * v[0] + xOffset, v[1], v[2], 0.5f * v[3] + uShift, v[4] });
    }
}

// Applies the same texture change as appendHalf but leaves the position alone, for drawing one
// lens by itself from a texture shared by both.
void appendShifted(const std::vector<float>& in, float uShift, std::vector<float>& out)
{
    const size_t m = in.size() / 5;
    for (size_t i = 0; i < m; ++i) {
        const float* v = &in[5 * i];
        out.insert(out.end(), { v[0], v[1], v[2], 0.5f * v[3] + uShift, v[4] });
    }
}

// Overwrites `indices` before reading `indices2`, so the two must not be the same vector.
void combineIndices(const std::vector<uint32_t>& indices1, const std::vector<uint32_t>& indices2, uint32_t offset,
    std::vector<uint32_t>& indices)
{
    indices = indices1;
    for (uint32_t i : indices2)
        indices.push_back(i + offset);
}

} // namespace

void makeCombinedMesh(const std::vector<float>& vertices1, const std::vector<uint32_t>& indices1, bool shift1,
    const std::vector<float>& vertices2, const std::vector<uint32_t>& indices2, bool shift2,
    std::vector<float>& vertices, std::vector<uint32_t>& indices)
{
    appendHalf(vertices1, -0.5f, shift1 ? 0.5f : 0.f, vertices);
    appendHalf(vertices2, 0.5f, shift2 ? 0.5f : 0.f, vertices);
    // The offset is the vertex count of lens 1: if that has 4 vertices, index 0 of lens 2 becomes
    // 4. It counts from the start of `vertices`, so the indices fit only if that vector was empty
    // on entry.
    combineIndices(indices1, indices2, static_cast<uint32_t>(vertices1.size() / 5), indices);
}

void makeCombinedMesh(const std::vector<float>& vertices1, const std::vector<uint32_t>& indices1, bool shift1,
    const std::vector<float>& vertices2, const std::vector<uint32_t>& indices2, bool shift2,
    std::vector<float>& vertices, std::vector<uint32_t>& indices, std::vector<float>& lens1Vertices,
    std::vector<uint32_t>& lens1Indices, std::vector<float>& lens2Vertices, std::vector<uint32_t>& lens2Indices)
{
    // Needed because the helpers append. The outputs must be separate vectors from the inputs, or
    // this would empty the data about to be read.
    vertices.clear();
    indices.clear();
    lens1Vertices.clear();
    lens2Vertices.clear();
    makeCombinedMesh(vertices1, indices1, shift1, vertices2, indices2, shift2, vertices, indices);
    appendShifted(vertices1, shift1 ? 0.5f : 0.f, lens1Vertices);
    appendShifted(vertices2, shift2 ? 0.5f : 0.f, lens2Vertices);
    // Copied without an offset, since each single-lens table starts at its own vertex 0.
    lens1Indices = indices1;
    lens2Indices = indices2;
}

} // namespace velmor
