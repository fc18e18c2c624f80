#pragma once
// Geometry prepared on the CPU for the GPU stitch: the overlap slice laid along
// the boundary of the two fisheye lenses, the grid meshes of a lens (rays and
// texture coordinates), and the auxiliary meshes (VR sphere, warping mesh
// between two projections, side-by-side join of two lens meshes).
//
// Mesh layout: five floats a vertex (x, y, z, u, v), vertices row after row,
// columns inside rows; six 32-bit indices a grid cell, cells in the same order.
#include <cstdint>
#include <memory>
#include <vector>

#include "ve_cv_core/velmor.pb.h"

namespace velmor {

class Projector;
namespace opencv {
class Camera;
}

// The equirectangular band in which both lenses are drawn for the optical flow.
struct StitchSliceObservation {
    ObservationParameter observation;
    std::shared_ptr<Projector> projector;
    int32_t width = 0; // across the band, pixels
    int32_t height = 0; // along the band, pixels
    float fov_across = 0.f; // degrees
    float fov_along = 0.f; // degrees
};

// A band of `fov_across` degrees straddling the 90-degree line between the
// lenses, `fov_along` degrees long and `length_px` pixels high (its length runs
// along the image height); its width keeps the pixels square, rounded down to
// a multiple of 4. (1066, 400, 20) gives 104 x 1066.
StitchSliceObservation prepareStitch360_Equi(int length_px, float fov_along, float fov_across);

// The grid mesh of one fisheye lens: for cols x rows points spread over the
// lens image, the ray the lens sees there and the point's texture coordinates.
// Points beyond 99% of the 104-degree radius are squeezed into a thin ring
// just outside it and flagged in `outside`. `projector` receives the lens's
// own projector even when the grid is too small (fewer than two columns or
// rows), which leaves the tables empty.
void makeCameraVertexTable(opencv::Camera camera, std::shared_ptr<Projector>& projector, int cols, int rows,
    std::vector<float>& vertices, std::vector<uint32_t>& indices, std::vector<bool>& outside);
// The same grid spread flat over clip space: (2u - 1, 2v - 1, 0, u, v).
void makePlanVertexTable(const std::vector<float>& cameraVertices, std::vector<float>& planeVertices);

// One grid point of makeCameraVertexTable: the texture coordinate
// (x / width, y / height), the ray of the point (moved inside when beyond
// `limit` from the principal point) and whether it was moved.
void backwardCameraPoint(const std::shared_ptr<Projector>& projector, const opencv::Camera& camera, float limit,
    float x, float y, float width, float height, float ray[3], float texcoord[2], bool& outside);

// A sphere mesh showing a width x height equirectangular frame, texture u
// mirrored (seen from inside). Cells crossing the seam get copies of their
// right-hand vertices with u lowered by 1. Fewer than two columns or rows
// give empty tables.
void makeVRdisplayVertexTable(
    int width, int height, int cols, int rows, std::vector<float>& vertices, std::vector<uint32_t>& indices);

// A warping mesh over the destination (positions in clip space) whose texture
// coordinates are the source positions, normalised by the source size. Fewer
// than two columns or rows, or a non-positive size, give empty tables.
void makeVertexTable(const ObservationParameter& source, const ObservationParameter& destination, int cols, int rows,
    int srcWidth, int srcHeight, int dstWidth, int dstHeight, std::vector<float>& vertices,
    std::vector<uint32_t>& indices);

// Two lens meshes side by side: lens 1 on the left half, lens 2 on the right,
// texture u halved and shifted by 0.5 where the shift flag is set. Appends to
// `vertices` and replaces `indices`.
void makeCombinedMesh(const std::vector<float>& vertices1, const std::vector<uint32_t>& indices1, bool shift1,
    const std::vector<float>& vertices2, const std::vector<uint32_t>& indices2, bool shift2,
    std::vector<float>& vertices, std::vector<uint32_t>& indices);
// As above, clearing every output first and also returning each lens alone.
void makeCombinedMesh(const std::vector<float>& vertices1, const std::vector<uint32_t>& indices1, bool shift1,
    const std::vector<float>& vertices2, const std::vector<uint32_t>& indices2, bool shift2,
    std::vector<float>& vertices, std::vector<uint32_t>& indices, std::vector<float>& lens1Vertices,
    std::vector<uint32_t>& lens1Indices, std::vector<float>& lens2Vertices, std::vector<uint32_t>& lens2Indices);

} // namespace velmor
