/*
 * Maps between 3D directions and pixels of one lens, using the model that initFromProto builds
 * from a camera message. Project and reproject work in the lens's own frame; forward and backward
 * add the extrinsics around them. Radial distortion is handled on the plane at z = 1, the other
 * cases through the angle from the optical axis. Initialisation has to succeed first, since the
 * mappings read the lens, extrinsics and image size it stores.
 */
#include "ve_cv_core/camera_projector.h"

#include "ve_cv_core/utils/geometry_helpers.h"

#include <cmath>

namespace velmor {

using projection::padded;

namespace {

// Mirrors a lens position across the image as the lens's flip says; the
// mirror is its own inverse.
void mirror(opencv::Camera::LensFlip flip, int32_t width, int32_t height, float& u, float& v)
{
    // Positions are continuous here, with 0 and W as the outer edges, so the mirror is W - u and
    // not W - 1 - u: in a 1920 wide image 100 becomes 1820.
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    if (flip == opencv::Camera::BOTH_XY || flip == opencv::Camera::AROUND_Y)
        u = W - u;
    if (flip == opencv::Camera::BOTH_XY || flip == opencv::Camera::AROUND_X)
        v = H - v;
}

} // namespace

bool CameraProjector::initFromProto(const ObservationParameter& param)
{
    if (param.observation_type() != ObservationParameter::CAMERA)
        return false;
    return initFromProto(param.camera_parameter());
}

// The message, width and height are stored before the lens is built, so they change even when
// makeCamera fails; extrinsics, roi and fullRange are written only on success.
bool CameraProjector::initFromProto(const CameraParameter& cp)
{
    parameter.set_observation_type(ObservationParameter::CAMERA);
    parameter.mutable_camera_parameter()->CopyFrom(cp);
    width = cp.width();
    height = cp.height();
    const std::vector<float> principal(cp.principal().begin(), cp.principal().end());
    const std::vector<float> dist = padded(cp.distortion(), { 0, 0, 0, 0 });
    const std::vector<float> inv = padded(cp.inverse_distortion(), { 0, 0, 0, 0 });
    const std::vector<float> rot = padded(cp.rotation(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 });
    std::vector<float> tr = padded(cp.translation(), { 0, 0, 0 });
    // A positive norm distance turns the translation into multiples of that distance: 0.03 with a
    // distance of 2 becomes 0.015. A negative one drops the translation, and zero leaves it as
    // given.
    if (cp.norm_distance() > 0) {
        for (float& t : tr)
            t /= cp.norm_distance();
    } else if (cp.norm_distance() < 0) {
        for (float& t : tr)
            t = 0;
    }
    const float fov = cp.fov() > 0 ? static_cast<float>(cp.fov() / 180.0 * M_PI) : -1.f;
    // The casts go by number, so the message enums and the Camera enums must keep matching values.
    auto lensType = static_cast<opencv::Camera::LensType>(cp.lens_type());
    auto flip = static_cast<opencv::Camera::LensFlip>(cp.lens_flip());
    auto distType = static_cast<opencv::Camera::DistortionType>(cp.distortion_type());
    const bool ok = camera.makeCamera(cp.width(), cp.height(), cp.focal(), principal, lensType, flip, distType, dist,
        inv, rot, tr, cp.alpha(), cp.skew(), fov);
    if (ok) {
        for (int i = 0; i < 9; ++i)
            extrinsics.rotation[i] = static_cast<float>(camera.R.val[i]);
        for (int i = 0; i < 3; ++i)
            extrinsics.translation[i] = static_cast<float>(camera.T[i]);
        roi = { 0, 0, width, height };
        fullRange = { 0, 0, 0, 0 };
    }
    return ok;
}

bool CameraProjector::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    const float f = static_cast<float>(camera.fx);
    const float k1 = static_cast<float>(camera.D[0]), k2 = static_cast<float>(camera.D[1]),
                k3 = static_cast<float>(camera.D[2]), k4 = static_cast<float>(camera.D[3]);
    if (camera.distortion_type == opencv::Camera::RADIAL_DISTORTION) {
        const float a = x / z * f, b = y / z * f;
        const float n = std::sqrt(a * a + b * b) / f;
        // On the axis the scale tends to 1 (distort(n)/n -> 1).
        const float s = n > 0 ? (n * distort_scale(n, k1, k2, k3, k4)) / n : 1.f;
        u = static_cast<float>(a * s + camera.cx);
        v = static_cast<float>(b * s + camera.cy);
    } else {
        // Half the field of view limits the angle, with one per cent of slack: a field of pi
        // radians accepts angles up to about 1.5865, or 90.9 degrees. Without a positive field
        // there is no limit.
        const float m = camera.fov > 0 ? static_cast<float>(0.5 * camera.fov) : -1.f;
        const float rho = std::sqrt(x * x + y * y);
        float theta = std::atan2(rho, z);
        if (theta == 0.f)
            theta = 0.f; // -0 counts as 0
        if (m > 0 && static_cast<double>(theta) > 1.01 * static_cast<double>(m)) {
            u = -1;
            v = -1;
            return false;
        }
        const float r = camera.lens_type == opencv::Camera::RECTILINEAR
            ? f * std::tan(theta)
            : f * (theta * distort_scale(theta, k1, k2, k3, k4));
        // On the axis r/rho tends to the lens's slope there; the point is the principal point.
        const float ku = rho > 0 ? x * r / rho : 0.f;
        const float kv = rho > 0 ? y * r / rho : 0.f;
        u = static_cast<float>(ku + camera.cx);
        v = static_cast<float>(kv + camera.cy);
        mirror(camera.lens_flip, width, height, u, v);
    }
    // Moves from pixel corners at whole numbers to pixel centres at whole numbers, so a principal
    // point at 960 comes out as 959.5.
    u -= 0.5f;
    v -= 0.5f;
    return true;
}

// The coordinates are by-value parameters, so forwardRT changes local copies only. Another half
// pixel comes off after the one in project2Pixel, one whole pixel in total; backward2Point adds
// the same amount back, so the two must change together. A rejected point keeps its -1, -1 marker.
bool CameraProjector::forward2Pixel(float x, float y, float z, float& u, float& v) const
{
    extrinsics.forwardRT(x, y, z);
    const bool ok = project2Pixel(x, y, z, u, v);
    if (ok) {
        u -= 0.5f;
        v -= 0.5f;
    }
    return ok;
}

// The result is a unit direction, not a point at some depth. At the principal point rho and phi
// are both 0, which gives (0, 0, 1).
bool CameraProjector::reproject2Point(float u, float v, float& x, float& y, float& z) const
{
    float uu = u + 0.5f, vv = v + 0.5f;
    mirror(camera.lens_flip, width, height, uu, vv);
    const float dx = static_cast<float>(uu - camera.cx), dy = static_cast<float>(vv - camera.cy);
    const float rho = std::sqrt(dx * dx + dy * dy);
    const float phi = std::atan2(dy, dx);
    const float f = static_cast<float>(camera.fx);
    const float k1 = static_cast<float>(camera.D[0]), k2 = static_cast<float>(camera.D[1]),
                k3 = static_cast<float>(camera.D[2]), k4 = static_cast<float>(camera.D[3]);
    if (camera.distortion_type == opencv::Camera::RADIAL_DISTORTION) {
        const float n = rho / f;
        const float k = n > 0 ? (undistort_scale(n, k1, k2, k3, k4) * n) / n : 1.f;
        x = dx * k / f;
        y = dy * k / f;
        z = 1.f;
        const float len = std::sqrt(x * x + y * y + 1.f);
        x /= len;
        y /= len;
        z /= len;
        return true;
    }
    // Turns pixel radius into angle: with f = 1000 and a radius of 1000, a rectilinear lens gives
    // atan(1), 45 degrees, and the other types give 1 radian, about 57.3 degrees.
    const float t = camera.lens_type == opencv::Camera::RECTILINEAR ? std::atan(rho / f) : rho / f;
    const float theta
        = camera.distortion_type == opencv::Camera::NO_DISTORTION ? t : undistort_scale(t, k1, k2, k3, k4) * t;
    x = std::cos(phi) * std::sin(theta);
    y = std::sin(phi) * std::sin(theta);
    z = std::cos(theta);
    return true;
}

bool CameraProjector::backward2Point(float u, float v, float& x, float& y, float& z) const
{
    reproject2Point(u + 0.5f, v + 0.5f, x, y, z);
    return extrinsics.backwardRT(x, y, z);
}

} // namespace velmor
