/*
 * Maps between 3D directions and pixels on a flat image, for a plain perspective view and for one
 * whose projection centre can slide along z and whose image plane has its own pose. The
 * initFromProto overloads store the message, read size, pose, field of view and focal lengths,
 * then pass through makeProjector and setFov, which fix the window and write it back through
 * updateParameters. Afterwards forward2Pixel applies the extrinsics and then the projection, and
 * backward2Point runs the inverse steps in reverse order. Pixel coordinates are measured from the
 * optical axis; the window's offset is kept apart in roi.
 */
#include "ve_cv_core/rectilinear_projector.h"

#include <algorithm>
#include <cmath>

namespace velmor {

using projection::padded;
using projection::roundHalfAway;
using projection::toRadians;

// The point is passed by value, so forwardRT turns a local copy before the derived class projects
// it.
bool TangentProjectorBase::forward2Pixel(float x, float y, float z, float& u, float& v) const
{
    extrinsics.forwardRT(x, y, z);
    return project2Pixel(x, y, z, u, v);
}

bool TangentProjectorBase::backward2Point(float u, float v, float& x, float& y, float& z) const
{
    // When the projection refuses the pixel, the pose step is skipped and false is returned.
    if (!reproject2Point(u, v, x, y, z))
        return false;
    return extrinsics.backwardRT(x, y, z);
}

bool TangentProjectorBase::makeProjector(
    int w, int h, std::vector<float>& H, std::vector<float>& V, std::vector<float>& F)
{
    bool okX, okY;
    if (!fitLayout(w, h, H, V, F, true, true, true, okX, okY))
        return false;
    if (hFov.size() != 2) {
        // Without an explicit pair of angles the window is symmetric about the axis. Width 1000
        // with focal length 500 gives atan(1), so -45 to 45 degrees, and setFov turns that back
        // into 1000 pixels.
        const float a = std::atan2(width * 0.5f, focalX);
        hFov = { -a, a };
    }
    if (vFov.size() != 2) {
        const float a = std::atan2(height * 0.5f, focalY);
        vFov = { -a, a };
    }
    // Passing the current limits narrows nothing; the call is there to derive width, height and
    // roi from the angles and to store the layout.
    setFov(hFov[0], hFov[1], vFov[0], vFov[1]);
    return true;
}

// Can narrow the window but not widen it, since the request is intersected with the current
// limits: [-0.5, 0.5] asked for [-0.2, 0.9] becomes [-0.2, 0.5]. Does nothing until both ranges
// exist.
void TangentProjectorBase::setFov(float hMin, float hMax, float vMin, float vMax)
{
    if (hFov.size() < 2 || vFov.size() < 2)
        return;
    hFov = { std::max(hMin, hFov[0]), std::min(hMax, hFov[1]) };
    vFov = { std::max(vMin, vFov[0]), std::min(vMax, vFov[1]) };
    // On a flat image, extent grows with the tangent of the angle, so the size is the difference
    // of tangents times the focal length. The angles must already be clamped here.
    width = roundHalfAway(std::fabs(std::tan(hFov[1]) - std::tan(hFov[0])) * focalX);
    height = roundHalfAway(std::fabs(std::tan(vFov[1]) - std::tan(vFov[0])) * focalY);
    roi.resize(4);
    roi[0] = corner(std::tan(hFov[0]) * focalX);
    roi[1] = corner(std::tan(vFov[0]) * focalY);
    // Right and bottom are built from the size instead of being rounded separately, so roi always
    // spans exactly width by height.
    roi[2] = roi[0] + width;
    roi[3] = roi[1] + height;
    fullRange = { 0, 0, 0, 0 };
    // Comes last because it writes the finished layout into the stored message.
    updateParameters();
}

// Clamps the angles in place and converts them to a rectangle relative to the window's top-left
// corner. With focal length 500 and roi[0] = -500, hMin = 0 gives left = 500. When clamping fails,
// the four edges are not written.
void TangentProjectorBase::cropFov2Rect(
    float& hMin, float& hMax, float& vMin, float& vMax, int& left, int& right, int& top, int& bottom)
{
    // A projector whose description was unusable has no window to clamp to.
    if (!clampToFov(hMin, hMax, vMin, vMax))
        return;
    left = roundHalfAway(std::tan(hMin) * focalX) - roi[0];
    right = roundHalfAway(std::tan(hMax) * focalX) - roi[0];
    top = roundHalfAway(std::tan(vMin) * focalY) - roi[1];
    bottom = roundHalfAway(std::tan(vMax) * focalY) - roi[1];
}

// ---------------------------------------------------------------------------

bool RectilinearProjector::initFromProto(const ObservationParameter& param)
{
    if (param.observation_type() != ObservationParameter::RECTILINEAR)
        return false;
    return initFromProto(param.rectilinear_parameter());
}

bool RectilinearProjector::initFromProto(const RectilinearParameter& p)
{
    parameter.set_observation_type(ObservationParameter::RECTILINEAR);
    // The whole message is copied first, so updateParameters later rewrites the layout inside a
    // complete description.
    parameter.mutable_rectilinear_parameter()->CopyFrom(p);
    readSizeAndPose(p);
    hFov = toRadians(padded(p.h_fov(), {}));
    vFov = toRadians(padded(p.v_fov(), {}));
    std::vector<float> focal = padded(p.focal(), { 0, 0 });
    return makeProjector(width, height, hFov, vFov, focal);
}

int32_t RectilinearProjector::corner(float t) const
{
    return roundHalfAway(t);
}

bool RectilinearProjector::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    if (z == 0)
        return false;
    // The half-pixel shift puts the axis at -0.5, between pixels -1 and 0; reproject2Point adds it
    // back. Focal length 500 with x = z gives u = 499.5.
    u = focalX * x / z - 0.5f;
    v = focalY * y / z - 0.5f;
    return true;
}

bool RectilinearProjector::reproject2Point(float u, float v, float& x, float& y, float& z) const
{
    // Written as a negated comparison so that a NaN focal length is refused along with zero and
    // negative ones.
    if (!(focalX > 0) || !(focalY > 0))
        return false;
    const float a = (u + 0.5f) / focalX, b = (v + 0.5f) / focalY;
    // Scales the ray (a, b, 1) to unit length, so z is positive for finite input.
    const float len = std::sqrt(a * a + b * b + 1.f);
    x = a / len;
    y = b / len;
    z = 1.f / len;
    return true;
}

void RectilinearProjector::updateParameters()
{
    writeLayout(parameter.mutable_rectilinear_parameter());
}

// ---------------------------------------------------------------------------

namespace {

// Heights of the two points where the line from (0, 0, c) along the unit
// direction d meets the unit sphere, with their parameters.
struct SphereHit {
    double t1, t2, z1, z2;
};

// Solves t^2 + 2*c*dz*t + c^2 - 1 = 0, which needs no dx or dy because the direction has unit
// length. For c = 0.5 and dz = 1, b = -0.5 and s = 2, giving t = 0.5 and -1.5, heights 1 and -1. A
// negative discriminant is raised to 0, which merges both hits into one.
SphereHit sphereHit(double c, double dx, double dy, double dz)
{
    (void)dx;
    (void)dy;
    const double b = -c * dz;
    const double s = std::sqrt(std::max(0.0, 4 * (b * b - c * c + 1)));
    SphereHit h;
    h.t1 = b + s / 2;
    h.t2 = h.t1 - s;
    h.z1 = c + h.t1 * dz;
    h.z2 = c + h.t2 * dz;
    return h;
}

} // namespace

bool PlanarProjector::initFromProto(const ObservationParameter& param)
{
    if (param.observation_type() != ObservationParameter::PLANAR)
        return false;
    return initFromProto(param.planar_parameter());
}

bool PlanarProjector::initFromProto(const PlanarParameter& p)
{
    parameter.set_observation_type(ObservationParameter::PLANAR);
    parameter.mutable_planar_parameter()->CopyFrom(p);
    readSizeAndPose(p);
    // The fallback pose is the identity rotation with no shift, which leaves the image plane at z
    // = 1 facing the axis.
    selfExtrinsics.rotation = padded(p.self_rotation(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 });
    selfExtrinsics.translation = padded(p.self_translation(), { 0, 0, 0 });
    hFov = toRadians(padded(p.h_fov(), {}));
    vFov = toRadians(padded(p.v_fov(), {}));
    centerPos = p.center_pos();
    std::vector<float> focal = padded(p.focal(), { 0, 0 });
    return makeProjector(width, height, hFov, vFov, focal);
}

// Truncates toward zero, unlike the rectilinear corner: -500.6 becomes -500 here and -501 there.
int32_t PlanarProjector::corner(float t) const
{
    return static_cast<int32_t>(t);
}

bool PlanarProjector::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    const float c = centerPos;
    double g;
    if (x == 0 && y == 0 && z == c) {
        g = -0.00001;
    } else {
        const double px = x, py = y, pz = static_cast<double>(z) - c;
        const double len = std::sqrt(px * px + py * py + pz * pz);
        const SphereHit h = sphereHit(c, px / len, py / len, pz / len);
        // The line through the projection centre meets the sphere twice, and the higher hit is the
        // one that can be imaged. With c = 0.5 the point (0, 0, -1) has its other hit at height 1,
        // so it is refused. The small margin keeps rounding from rejecting the higher hit itself.
        g = std::max(h.z1, h.z2) - 0.00001;
    }
    if (g > z)
        return false;
    // The image plane: normal R·(0, 0, -1), through (0, 0, 1) + T, the plane
    // on which reproject2Point places its points (the normal is turned, not
    // shifted, so that a plane shift keeps both directions in step).
    const auto& R = selfExtrinsics.rotation;
    const auto& T = selfExtrinsics.translation;
    const float nx = -R[2], ny = -R[5], nz = -R[8];
    const double den = static_cast<double>(x) * nx + static_cast<double>(y) * ny + (static_cast<double>(z) - c) * nz;
    const double num
        = static_cast<double>(T[0]) * nx + static_cast<double>(T[1]) * ny + (1.0 + static_cast<double>(T[2]) - c) * nz;
    // k stretches the ray from (0, 0, c) through the point until it reaches the image plane. With
    // c = 0 and the fallback pose, (0.6, 0, 0.8) gives k = 1.25 and qx = 0.75, the same x / z as
    // the rectilinear view.
    const float k = static_cast<float>(num / den);
    float qx = x * k, qy = y * k, qz = (z - c) * k + c - 1.f;
    // Into the plane's own frame: the inverse of its pose, without the
    // sphere step of backwardRT (the plane point is not a unit ray).
    const float ax = qx - T[0], ay = qy - T[1], az = qz - T[2];
    // Reads the rotation by columns, since the transpose of a rotation is its inverse.
    const float wx = R[0] * ax + R[3] * ay + R[6] * az;
    const float wy = R[1] * ax + R[4] * ay + R[7] * az;
    const float wz = R[2] * ax + R[5] * ay + R[8] * az;
    // Depth of the plane point from the projection centre in the plane's frame. On the plane wz is
    // 0 up to rounding, so this is 1 - c, the factor reproject2Point multiplies by.
    const float D = wz + 1.f - c;
    u = focalX * wx / D - 0.5f;
    v = focalY * wy / D - 0.5f;
    return true;
}

bool PlanarProjector::reproject2Point(float u, float v, float& x, float& y, float& z) const
{
    if (!(focalX > 0) || !(focalY > 0))
        return false;
    const float c = centerPos;
    float qx = (1.f - c) * (u + 0.5f) / focalX, qy = (1.f - c) * (v + 0.5f) / focalY, qz = 0.f;
    selfExtrinsics.forwardRT(qx, qy, qz);
    qz += 1.f;
    // A plane point that coincides with the projection centre defines no ray; the result is the
    // zero vector, still reported as success.
    if (qx == 0 && qy == 0 && qz == c) {
        x = y = z = 0;
        return true;
    }
    const double dx0 = qx, dy0 = qy, dz0 = static_cast<double>(qz) - c;
    const double len = std::sqrt(dx0 * dx0 + dy0 * dy0 + dz0 * dz0);
    const double dx = dx0 / len, dy = dy0 / len, dz = dz0 / len;
    const SphereHit h = sphereHit(c, dx, dy, dz);
    // Takes the parameter belonging to the higher hit, so x and y match the z chosen below and
    // agree with the side project2Pixel accepts.
    const double t = h.z2 < h.z1 ? h.t1 : h.t2;
    x = static_cast<float>(t * dx);
    y = static_cast<float>(t * dy);
    z = static_cast<float>(std::max(h.z1, h.z2));
    return true;
}

void PlanarProjector::updateParameters()
{
    writeLayout(parameter.mutable_planar_parameter());
}

} // namespace velmor
