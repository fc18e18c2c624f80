/*
 * Maps between directions and pixels on a cylinder whose axis is vertical (the horizontal variant)
 * or horizontal (the vertical one). Around the cylinder a pixel position is the focal length times
 * an angle, along its axis the focal length times a tangent, and sizes, region and both mappings
 * follow that split. Initialisation settles size, focal lengths and windows first, then derives
 * the region from them; setFov later narrows the windows and recomputes it. Projected pixels count
 * from the optical axis, not from the region's corner.
 */
#include "ve_cv_core/cylindrical_projector.h"

#include <algorithm>
#include <cmath>

namespace velmor {

using projection::padded;
using projection::roundHalfAway;
using projection::toRadians;

bool CylindricalProjector::initFromProto(const ObservationParameter& param)
{
    if (param.observation_type() != ObservationParameter::CYLINDRICAL)
        return false;
    return initFromProto(param.cylindrical_parameter());
}

bool CylindricalProjector::initFromProto(const CylindricalParameter& p)
{
    parameter.set_observation_type(ObservationParameter::CYLINDRICAL);
    parameter.mutable_cylindrical_parameter()->CopyFrom(p);
    readSizeAndPose(p);
    // The full circle is a default only where h_fov is an angle (the
    // horizontal variant); on the vertical variant's tangent axis ±180° would
    // give tangents of almost 0 and an absurd focal length, so a missing
    // window is derived from the size and focal length there.
    hFov = toRadians(p.vertical() ? padded(p.h_fov(), {}) : padded(p.h_fov(), { -180, 180 }));
    vFov = toRadians(padded(p.v_fov(), {}));
    std::vector<float> focal = padded(p.focal(), { 0, 0 });
    horizontal = !p.vertical();
    // hFov and vFov are passed by reference, so inside the two builders H and V may be these very
    // members.
    return p.vertical() ? makeVerticalProjector(width, height, hFov, vFov, focal)
                        : makeHorizontalProjector(width, height, hFov, vFov, focal);
}

bool CylindricalProjector::makeProjector(
    int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal, bool horizontal_)
{
    return horizontal_ ? makeHorizontalProjector(w, h, hWin, vWin, focal)
                       : makeVerticalProjector(w, h, hWin, vWin, focal);
}

bool CylindricalProjector::makeHorizontalProjector(
    int w, int h, std::vector<float>& H, std::vector<float>& V, std::vector<float>& F)
{
    bool okX, okY;
    if (!fitLayout(w, h, H, V, F, false, true, true, okX, okY))
        return false;
    // Around the cylinder the window is arc over radius: width 1000 and focal 500 give ±1 radian.
    if (hFov.size() != 2)
        hFov = { -width / focalX * 0.5f, width / focalX * 0.5f };
    if (vFov.size() != 2) {
        // Along the axis half the size is a tangent: height 1000 and focal 500 give ±45 degrees.
        const float a = std::atan2(height * 0.5f, focalY);
        vFov = { -a, a };
    }
    // Reverses the derivation above: ±45 degrees at focal 500 is a tangent span of 2 and a height
    // of 1000. Fractions are cut off.
    if (okX && !okY)
        height = static_cast<int32_t>(std::fabs(std::tan(vFov[1]) - std::tan(vFov[0])) * focalY);
    if (!okX)
        width = static_cast<int32_t>(std::fabs(hFov[1] - hFov[0]) * focalX);
    roi.resize(4);
    // The region is measured from the optical axis, so its left and top are normally negative: -1
    // radian at focal 500 starts at -500.
    roi[0] = roundHalfAway(hFov[0] * focalX);
    roi[1] = roundHalfAway(std::tan(vFov[0]) * focalY);
    // The far edges are start plus size and not rounded on their own, which keeps the region
    // exactly width by height.
    roi[2] = roi[0] + width;
    roi[3] = roi[1] + height;
    fullRange = { static_cast<int32_t>(-M_PI * focalX), 0, static_cast<int32_t>(M_PI * focalX), 0 };
    return true;
}

bool CylindricalProjector::makeVerticalProjector(
    int w, int h, std::vector<float>& H, std::vector<float>& V, std::vector<float>& F)
{
    bool okX, okY;
    if (!fitLayout(w, h, H, V, F, true, false, false, okX, okY))
        return false;
    // The roles are swapped against the horizontal builder: the width is a tangent span and the
    // height an arc.
    if (H.size() != 2) {
        const float a = std::atan2(width * 0.5f, focalX);
        H = { -a, a };
    }
    if (V.size() != 2)
        V = { -height / focalY * 0.5f, height / focalY * 0.5f };
    horizontal = false;
    // setFov clamps into the current windows: start from the full lists.
    hFov = H;
    vFov = V;
    // The limits go in as plain floats, which matters because setFov replaces hFov and vFov while
    // H and V may refer to them.
    setFov(H[0], H[1], V[0], V[1]);
    return true;
}

void CylindricalProjector::setFov(float hMin, float hMax, float vMin, float vMax)
{
    if (hFov.size() < 2 || vFov.size() < 2)
        return;
    // Each call intersects with the current window, so the view can shrink but not grow again.
    // From ±1 radian at focal 500, asking for -0.5 to 2 gives -0.5 to 1, hence width 750 and a
    // region from -250 to 500 in the horizontal variant.
    hFov = { std::max(hMin, hFov[0]), std::min(hMax, hFov[1]) };
    vFov = { std::max(vMin, vFov[0]), std::min(vMax, vFov[1]) };
    roi.resize(4);
    if (horizontal) {
        width = static_cast<int32_t>(std::fabs(hFov[1] - hFov[0]) * focalX);
        height = static_cast<int32_t>(std::fabs(std::tan(vFov[1]) - std::tan(vFov[0])) * focalY);
        roi[0] = roundHalfAway(hFov[0] * focalX);
        roi[1] = roundHalfAway(std::tan(vFov[0]) * focalY);
    } else {
        width = static_cast<int32_t>(std::fabs(std::tan(hFov[1]) - std::tan(hFov[0])) * focalX);
        height = static_cast<int32_t>(std::fabs(vFov[1] - vFov[0]) * focalY);
        roi[0] = roundHalfAway(std::tan(hFov[0]) * focalX);
        roi[1] = roundHalfAway(vFov[0] * focalY);
    }
    roi[2] = roi[0] + width;
    roi[3] = roi[1] + height;
    fullRange = { static_cast<int32_t>(-M_PI * focalX), 0, static_cast<int32_t>(M_PI * focalX), 0 };
    // Comes last, so that the stored message receives the new size and windows.
    updateParameters();
}

void CylindricalProjector::cropFov2Rect(
    float& hMin, float& hMax, float& vMin, float& vMax, int& left, int& right, int& top, int& bottom)
{
    // A projector whose description was unusable has no window to clamp to.
    if (!clampToFov(hMin, hMax, vMin, vMax))
        return;
    // Only the direction along the cylinder's axis takes a tangent, as in setFov.
    auto across = [&](float a) { return horizontal ? a : std::tan(a); };
    auto down = [&](float a) { return horizontal ? std::tan(a) : a; };
    const float x0 = static_cast<float>(roi[0]), y0 = static_cast<float>(roi[1]);
    // Subtracting the region's corner gives positions inside the current image: with a region
    // starting at -250, angle 0 falls on column 250.
    left = static_cast<int>(roundHalfAway(across(hMin) * focalX) - x0);
    right = static_cast<int>(roundHalfAway(across(hMax) * focalX) - x0);
    top = static_cast<int>(roundHalfAway(down(vMin) * focalY) - y0);
    bottom = static_cast<int>(roundHalfAway(down(vMax) * focalY) - y0);
}

void CylindricalProjector::updateParameters()
{
    CylindricalParameter* p = parameter.mutable_cylindrical_parameter();
    writeLayout(p);
    // The message stores the opposite of the member.
    p->set_vertical(!horizontal);
}

bool CylindricalProjector::project2Pixel(float x, float y, float z, float& u, float& v) const
{
    if (x == 0 && y == 0 && z == 0)
        return false;
    if (horizontal) {
        // The angle is measured from z towards x. (1, 0, 1) at focal 500 gives 500 * 0.785 - 0.5,
        // about 392.2; the 0.5 makes whole numbers pixel centres.
        u = focalX * std::atan2(x, z) - 0.5f;
        v = focalY * y / std::sqrt(x * x + z * z) - 0.5f;
    } else {
        u = focalX * x / std::sqrt(y * y + z * z) - 0.5f;
        v = focalY * std::atan2(y, z) - 0.5f;
    }
    return true;
}

bool CylindricalProjector::reproject2Point(float u, float v, float& x, float& y, float& z) const
{
    // Refuses focal lengths that are zero, negative or NaN, which the divisions below could not
    // use.
    if (!(focalX > 0) || !(focalY > 0))
        return false;
    const float a = (u + 0.5f) / focalX, b = (v + 0.5f) / focalY;
    float px, py, pz;
    if (horizontal) {
        // Sine and cosine repeat, so a pixel one full turn further on gives the same direction;
        // positions outside the window are accepted as well.
        px = std::sin(a);
        py = b;
        pz = std::cos(a);
    } else {
        px = a;
        py = std::sin(b);
        pz = std::cos(b);
    }
    // The sine and cosine pair has length 1, so the sum is at least 1 and the division needs no
    // check.
    const float len = std::sqrt(px * px + py * py + pz * pz);
    x = px / len;
    y = py / len;
    z = pz / len;
    return true;
}

bool CylindricalProjector::forward2Pixel(float x, float y, float z, float& u, float& v) const
{
    extrinsics.forwardRT(x, y, z);
    return project2Pixel(x, y, z, u, v);
}

bool CylindricalProjector::backward2Point(float u, float v, float& x, float& y, float& z) const
{
    if (!reproject2Point(u, v, x, y, z))
        return false;
    // x, y and z were already overwritten by reproject2Point, so they have changed even if this
    // step returns false.
    return extrinsics.backwardRT(x, y, z);
}

} // namespace velmor
