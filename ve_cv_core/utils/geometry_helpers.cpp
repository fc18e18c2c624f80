/*
 * Builds rotations and look-at frames, estimates a direction from 3D points, and evaluates and
 * inverts a radial polynomial in an angle. The three rotation builders multiply the same axis
 * matrices in different orders. Both look-at functions take their forward axis from forwardOf and
 * differ in which row holds the side vector. distort and undistort pad their coefficients to four
 * and then call the matching scale function. Degenerate input mostly yields a fixed fallback axis
 * or value rather than an error.
 */
#include "ve_cv_core/utils/geometry_helpers.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace velmor {
namespace opencv {
namespace {

cv::Mat rotZ(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return (cv::Mat_<float>(3, 3) << c, -s, 0.f, s, c, 0.f, 0.f, 0.f, 1.f);
}

cv::Mat rotX(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return (cv::Mat_<float>(3, 3) << 1.f, 0.f, 0.f, 0.f, c, -s, 0.f, s, c);
}

cv::Mat rotY(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return (cv::Mat_<float>(3, 3) << c, 0.f, s, 0.f, 1.f, 0.f, -s, 0.f, c);
}

} // namespace

cv::Mat rotationAngleToMatrix(float a1, float a2, float a3)
{
    // With column vectors the rightmost factor acts first, so this turns about z, then x, then y.
    cv::Mat m = rotY(a3) * rotX(a2) * rotZ(a1);
    return m;
}

cv::Mat rotationAngleToMatrixYawPitchRoll(float a1, float a2, float a3)
{
    cv::Mat m = rotZ(a1) * rotX(a2) * rotY(a3);
    return m;
}

cv::Mat rotationAngleToMatrixRollYawPitch(float a1, float a2, float a3)
{
    cv::Mat m = rotX(a2) * rotY(a3) * rotZ(a1);
    return m;
}

cv::Vec3d normalPlanDirection(const std::vector<cv::Vec3d>& points, bool orientation)
{
    const size_t n = points.size();
    if (n <= 2)
        return cv::Vec3d(0, 0, 1);
    cv::Vec3d m(0, 0, 0);
    for (const auto& p : points)
        m += p;
    m *= 1.0 / static_cast<double>(n);
    // The length of c does not matter, just its direction as a sign reference. It is zero when the
    // mean and the first two points lie on one line.
    const cv::Vec3d c = (points[0] - m).cross(points[1] - m);

    double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, sxz = 0, syz = 0, sz = 0;
    for (const auto& p : points) {
        sxx += p[0] * p[0];
        sxy += p[0] * p[1];
        sx += p[0];
        syy += p[1] * p[1];
        sy += p[1];
        sxz += p[0] * p[2];
        syz += p[1] * p[2];
        sz += p[2];
    }
    cv::Matx33d a(sxx, sxy, sx, sxy, syy, sy, sx, sy, static_cast<double>(n));
    cv::Vec3d b(sxz, syz, sz);
    cv::Vec3d w(0, 0, 0);
    // The solve fails on a singular matrix, for instance when all points share one x and y.
    // Zeroing w then leads to the (0, 1, 0) fallback below, as a non-finite length does.
    if (!cv::solve(a, b, w, cv::DECOMP_LU))
        w = cv::Vec3d(0, 0, 0);
    const double len = cv::norm(w);
    if (len == 0 || !std::isfinite(len))
        w = cv::Vec3d(0, 1, 0);
    else
        w *= 1.0 / len;
    // Flips w when the sign of its dot product with c disagrees with the flag. A dot product of
    // exactly 0 counts as not positive, and a zero c leaves the sign alone.
    if (cv::norm(c) != 0 && ((c.dot(w) > 0) != orientation))
        w = -w;
    return w;
}

namespace {

cv::Vec3d forwardOf(const cv::Vec3d& eye, const cv::Vec3d& target)
{
    const cv::Vec3d d = target - eye;
    const double len = cv::norm(d);
    // Coinciding points have no direction, so +z stands in and the division by zero is avoided.
    return len == 0 ? cv::Vec3d(0, 0, 1) : d * (1.0 / len);
}

std::array<double, 9> rows(const cv::Vec3d& r0, const cv::Vec3d& r1, const cv::Vec3d& r2)
{
    return { r0[0], r0[1], r0[2], r1[0], r1[1], r1[2], r2[0], r2[1], r2[2] };
}

} // namespace

std::array<double, 9> look_at_withX(cv::Vec3d eye, cv::Vec3d target, cv::Vec3d up)
{
    const cv::Vec3d f = forwardOf(eye, target);
    // The up vector need not be of unit length or perpendicular to f, since s is normalised and u
    // is rebuilt from s and f. If up is parallel to f, s is zero and a fixed axis replaces it.
    // Looking from the origin along +z with up (0, 1, 0) gives s = (-1, 0, 0) and u = (0, 1, 0).
    cv::Vec3d s = f.cross(up);
    const double len = cv::norm(s);
    s = len == 0 ? cv::Vec3d(0, 1, 0) : s * (1.0 / len);
    const cv::Vec3d u = s.cross(f);
    return rows(u, s, f);
}

std::array<double, 9> look_at_withY(cv::Vec3d eye, cv::Vec3d target, cv::Vec3d up)
{
    const cv::Vec3d f = forwardOf(eye, target);
    // The operands are swapped compared with look_at_withX, so the same view along +z gives s =
    // (1, 0, 0) and the identity matrix.
    cv::Vec3d s = up.cross(f);
    const double len = cv::norm(s);
    s = len == 0 ? cv::Vec3d(1, 0, 0) : s * (1.0 / len);
    const cv::Vec3d u = f.cross(s);
    return rows(s, u, f);
}

} // namespace opencv

float distort_scale(float theta, float k1, float k2, float k3, float k4)
{
    const float t2 = theta * theta;
    const float t4 = t2 * t2;
    const float t6 = t2 * t4;
    const float t8 = t4 * t4;
    return (((1.f + k1 * t2) + k2 * t4) + k3 * t6) + k4 * t8;
}

namespace {

void coefficients4(const std::vector<float>& k, float out[4])
{
    // Entries past the fourth are ignored.
    for (size_t i = 0; i < 4; ++i)
        out[i] = i < k.size() ? k[i] : 0.f;
}

} // namespace

float distort(float theta, std::vector<float> coefficients)
{
    float k[4];
    coefficients4(coefficients, k);
    return theta * distort_scale(theta, k[0], k[1], k[2], k[3]);
}

float undistort_scale(float r, float k1, float k2, float k3, float k4)
{
    // Leaves early for r = 0, which would otherwise be a divisor at the end, and for zero
    // coefficients, where the polynomial is 1.
    if (r == 0.f || (k1 == 0.f && k2 == 0.f && k3 == 0.f && k4 == 0.f))
        return 1.f;
    float theta = r;
    for (int i = 0; i < 20; ++i) {
        const float s = distort_scale(theta, k1, k2, k3, k4);
        const float step = (s * theta - r) / s;
        // The weight of the step falls from 20/20 in the first pass to 1/20 in the last, which
        // damps oscillation. With k1 = 0.1 and r = 1 the first pass has s = 1.1 and moves theta
        // from 1 to about 0.909.
        theta = theta - (static_cast<float>(20 - i) * step) / 20.f;
    }
    return theta / r;
}

float undistort(float r, std::vector<float>& coefficients)
{
    float k[4];
    coefficients4(coefficients, k);
    return undistort_scale(r, k[0], k[1], k[2], k[3]) * r;
}

float range_middle(float a, float b, float low, float high)
{
    if (low >= high)
        return low;
    const float p = high - low;
    auto wrap = [&](float x) {
        if (!std::isfinite(x))
            return x;
        if (std::fabs(x - low) > 4.f * p) {
            // Far outside the range: one exact reduction instead of a long
            // (or, once p is below the spacing of x, endless) walk.
            x = low + std::fmod(x - low, p);
        }
        // fmod keeps the sign of its first argument, so x may still be below low here. The
        // downward loop has to come second: adding p to a tiny negative x can round to high
        // itself, which lies outside the range.
        while (low > x)
            x += p;
        while (x >= high)
            x -= p;
        return x;
    };
    a = wrap(a);
    b = wrap(b);
    // When b lies behind a, it is taken one period later. On [0, 360), a = 350 and b = 10 give 350
    // + 20 / 2 = 360, which the last correction turns into 0.
    float m = b > a ? (a + b) * 0.5f : a + (b + p - a) * 0.5f;
    if (m < low)
        m += p;
    if (m >= high)
        m -= p;
    return m;
}

} // namespace velmor
