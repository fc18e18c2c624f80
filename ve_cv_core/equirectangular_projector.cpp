/*
 * Maps between 3D points and the pixels of panoramas whose columns and rows are angles, with
 * focalX and focalY as pixels per radian. Pixel coordinates count from angle zero, not from the
 * window's corner, so they can be negative; roi holds the window in the same coordinates.
 * Initialisation reads the message, makeLayout settles the windows, and setFov derives size, roi
 * and fullRange before updateParameters writes the layout back. The stereo variant shares this
 * layout but shifts a point sideways before taking its angles.
 */
#include "ve_cv_core/equirectangular_projector.h"

#include <algorithm>
#include <cmath>

namespace velmor {

using projection::padded;
using projection::roundHalfAway;
using projection::toRadians;

namespace {
const float kPi = static_cast<float>(M_PI);

// acos of a cosine; an argument that is not a number counts as 0, and one a
// rounding step outside [-1, 1] is taken as the bound.
float acosOf(float c)
{
    if (std::isnan(c))
        c = 0.f;
    return std::acos(std::max(-1.f, std::min(1.f, c)));
}
} // namespace

bool EquirectangularProjectorBase::forward2Pixel(float x, float y, float z, float& u, float& v) const
{
    extrinsics.forwardRT(x, y, z);
    return project2Pixel(x, y, z, u, v);
}

bool EquirectangularProjectorBase::backward2Point(float u, float v, float& x, float& y, float& z) const
{
    if (!reproject2Point(u, v, x, y, z))
        return false;
    return extrinsics.backwardRT(x, y, z);
}

bool EquirectangularProjectorBase::reproject2Point(float u, float v, float& x, float& y, float& z) const
{
    // Written as negated comparisons so that a NaN focal length is refused as well as zero.
    if (!(focalX > 0) || !(focalY > 0))
        return false;
    // Adding 0.5 undoes the 0.5 that project2Pixel subtracts. The result is a unit vector: in the
    // horizontal layout a = 0 and b = pi / 2 give (0, 0, 1), and b = 0 gives y = -1.
    const float a = (u + 0.5f) / focalX, b = (v + 0.5f) / focalY;
    if (horizontal) {
        x = std::sin(a) * std::sin(b);
        y = -std::cos(b);
        z = std::cos(a) * std::sin(b);
    } else {
        x = -std::cos(a);
        y = std::sin(a) * std::sin(b);
        z = std::sin(a) * std::cos(b);
    }
    return true;
}

bool EquirectangularProjectorBase::makeHorizontalProjector(
    int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal)
{
    return makeLayout(w, h, hWin, vWin, focal, true);
}

bool EquirectangularProjectorBase::makeVerticalProjector(
    int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal)
{
    return makeLayout(w, h, hWin, vWin, focal, false);
}

bool EquirectangularProjectorBase::makeLayout(
    int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal, bool horizontalWindows)
{
    bool okX, okY;
    if (!fitLayout(w, h, hWin, vWin, focal, false, false, false, okX, okY))
        return false;
    if (hWin.size() != 2) {
        hWin.resize(2);
        if (horizontalWindows) {
            hWin[0] = -width / focalX * 0.5f;
            hWin[1] = width / focalX * 0.5f;
        } else {
            hWin[0] = 0.5f - width / focalX * 0.5f;
            hWin[1] = 0.5f + width / focalX * 0.5f;
        }
    }
    if (vWin.size() != 2) {
        vWin.resize(2);
        if (horizontalWindows) {
            vWin[0] = 0.5f - height / focalY * 0.5f;
            vWin[1] = 0.5f + height / focalY * 0.5f;
        } else {
            vWin[0] = -height / focalY * 0.5f;
            vWin[1] = height / focalY * 0.5f;
        }
    }
    // The given lists are the windows (they may be the projector's own).
    hFov = hWin;
    vFov = vWin;
    setFov(hFov[0], hFov[1], vFov[0], vFov[1]);
    return true;
}

void EquirectangularProjectorBase::setFov(float hMin, float hMax, float vMin, float vMax)
{
    hFov = { hMin, hMax };
    vFov = { vMin, vMax };
    // The size is rounded first and the far edges of roi are built from it, so roi spans exactly
    // width by height. Edges at 10.4 and 20.6 pixels give a width of round(10.2) = 10 and a roi
    // from 10 to 20.
    width = roundHalfAway(std::fabs(hMax - hMin) * focalX);
    height = roundHalfAway(std::fabs(vMax - vMin) * focalY);
    roi.resize(4);
    roi[0] = roundHalfAway(hMin * focalX);
    roi[1] = roundHalfAway(vMin * focalY);
    roi[2] = roi[0] + width;
    roi[3] = roi[1] + height;
    fullRange.resize(4);
    // The whole panorama as left, top, right, bottom, truncated towards zero. With both focal
    // lengths at 100 the horizontal layout gives -314, 0, 314, 314.
    if (horizontal) {
        fullRange[0] = static_cast<int32_t>(-M_PI * focalX);
        fullRange[1] = 0;
        fullRange[2] = static_cast<int32_t>(M_PI * focalX);
        fullRange[3] = static_cast<int32_t>(M_PI * focalY);
    } else {
        fullRange[0] = 0;
        fullRange[1] = static_cast<int32_t>(-M_PI * focalY);
        fullRange[2] = static_cast<int32_t>(M_PI * focalX);
        fullRange[3] = static_cast<int32_t>(M_PI * focalY);
    }
    updateParameters();
}

void EquirectangularProjectorBase::cropByRoi(std::vector<int32_t> r)
{
    // A list of fewer than four entries changes nothing. Otherwise the pixel window leads and the
    // angles follow from it, the reverse of setFov.
    if (r.size() < 4)
        return;
    roi = r;
    width = r[2] - r[0];
    height = r[3] - r[1];
    hFov = { r[0] / focalX, r[2] / focalX };
    vFov = { r[1] / focalY, r[3] / focalY };
    updateParameters();
}

void EquirectangularProjectorBase::cropFov2Rect(
    float& hMin, float& hMax, float& vMin, float& vMax, int& left, int& right, int& top, int& bottom)
{
    // A projector whose description was unusable has no window to clamp to.
    if (!hasLayout())
        return;
    // Narrows the caller's window in place, then gives its edges as pixels from the corner of roi.
    // With focalX 500 and a window from -1 to 1, roi[0] is -500, so hMin = -0.5 gives left = -250
    // + 500 = 250.
    hMin = std::max(hMin, hFov[0]);
    hMax = std::min(hMax, hFov[1]);
    vMin = std::max(vMin, vFov[0]);
    vMax = std::min(vMax, vFov[1]);
    left = static_cast<int>(static_cast<float>(roundHalfAway(hMin * focalX)) - static_cast<float>(roi[0]));
    right = static_cast<int>(static_cast<float>(roundHalfAway(hMax * focalX)) - static_cast<float>(roi[0]));
    top = static_cast<int>(static_cast<float>(roundHalfAway(vMin * focalY)) - static_cast<float>(roi[1]));
    bottom = static_cast<int>(static_cast<float>(roundHalfAway(vMax * focalY)) - static_cast<float>(roi[1]));
}

// ---------------------------------------------------------------------------

bool EquirectangularProjector::initFromProto(const ObservationParameter& param)
{
    if (param.observation_type() != ObservationParameter::EQUIRECTANGULAR)
        return false;
    return initFromProto(param.equirectangular_parameter());
}

bool EquirectangularProjector::initFromProto(const EquirectangularParameter& ep)
{
    parameter.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
    parameter.mutable_equirectangular_parameter()->CopyFrom(ep);
    readSizeAndPose(ep);
    // Must be set before the layout is made, because setFov and updateParameters read this member.
    horizontal = !ep.vertical();
    if (horizontal) {
        hFov = toRadians(padded(ep.h_fov(), { -180, 180 }));
        vFov = toRadians(padded(ep.v_fov(), { 0, 180 }));
    } else {
        hFov = toRadians(padded(ep.h_fov(), { 0, 180 }));
        vFov = toRadians(padded(ep.v_fov(), { -180, 180 }));
    }
    std::vector<float> focal = padded(ep.focal(), { 0, 0 });
    return horizontal ? makeHorizontalProjector(width, height, hFov, vFov, focal)
                      : makeVerticalProjector(width, height, hFov, vFov, focal);
}

bool EquirectangularProjector::makeProjector(
    int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal, bool horizontal_)
{
    return horizontal_ ? makeHorizontalProjector(w, h, hWin, vWin, focal)
                       : makeVerticalProjector(w, h, hWin, vWin, focal);
}

bool EquirectangularProjector::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    // The origin has no direction; u and v stay untouched.
    if (x == 0 && y == 0 && z == 0)
        return false;
    const float r = std::sqrt(x * x + y * y + z * z);
    if (horizontal) {
        const float a = acosOf(y / r);
        u = std::atan2(x, z) * focalX;
        // Subtracting from pi puts y = -r at the top edge, angle 0, and y = r at the bottom edge,
        // angle pi.
        v = (kPi - a) * focalY;
    } else {
        const float a = acosOf(x / r);
        v = std::atan2(y, z) * focalY;
        u = (kPi - a) * focalX;
    }
    u -= 0.5f;
    v -= 0.5f;
    return true;
}

void EquirectangularProjector::updateParameters()
{
    EquirectangularParameter* p = parameter.mutable_equirectangular_parameter();
    writeLayout(p);
    p->set_vertical(!horizontal);
}

// ---------------------------------------------------------------------------

bool ODSEquirectangularProjector::initFromProto(const ObservationParameter& param)
{
    if (param.observation_type() != ObservationParameter::ODS_EQUIRECTANGULAR)
        return false;
    return initFromProto(param.ods_parameter());
}

bool ODSEquirectangularProjector::initFromProto(const OdsParameter& op)
{
    parameter.set_observation_type(ObservationParameter::ODS_EQUIRECTANGULAR);
    parameter.mutable_ods_parameter()->CopyFrom(op);
    readSizeAndPose(op);
    hFov = toRadians({ -180, 180 });
    vFov = toRadians({ 0, 180 });
    ifLeft = op.if_left();
    std::vector<float> focal = { 0, 0 };
    return makeProjector(width, height, hFov, vFov, focal, !op.vertical());
}

bool ODSEquirectangularProjector::makeProjector(
    int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal, bool horizontal_)
{
    // Set first: makeLayout ends in setFov, which reads this member and calls updateParameters.
    horizontal = horizontal_;
    return makeLayout(w, h, hWin, vWin, focal, true);
}

float ODSEquirectangularProjector::return_view_radius_by_angle(float, int) const
{
    return kViewRadius;
}

bool ODSEquirectangularProjector::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    if (x == 0 && y == 0 && z == 0)
        return false;
    const float r = std::sqrt(x * x + y * y + z * z);
    const float yr = y / r;
    // Should rounding push yr past 1, the root is NaN, which fails c > 0 below and also means no
    // shift.
    const float c = std::sqrt(1 - yr * yr);
    // Straight up or down the horizontal direction is undefined: no shift.
    const float hx = c > 0 ? x / (r * c) : 0.f, hz = c > 0 ? z / (r * c) : 0.f;
    const float k = kViewRadius;
    float xs, zs;
    if (!ifLeft) {
        // (-hz, hx) is the horizontal direction turned by a right angle, so the eye moves
        // kViewRadius across the line of sight. For the point (0, 0, 10) hz is 1: xs becomes
        // -3.25, or 3.25 with ifLeft, and the longitude about -0.314 or 0.314 radians.
        xs = x - k * hz;
        zs = z + k * hx;
    } else {
        xs = x + k * hz;
        zs = z - k * hx;
    }
    const float a = acosOf(y / std::sqrt(xs * xs + y * y + zs * zs));
    u = std::atan2(xs, zs) * focalX - 0.5f;
    v = (kPi - a) * focalY - 0.5f;
    return true;
}

void ODSEquirectangularProjector::updateParameters()
{
    OdsParameter* p = parameter.mutable_ods_parameter();
    writeLayout(p);
    p->set_vertical(!horizontal);
}

} // namespace velmor
