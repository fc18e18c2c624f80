/*
 * Converts between look directions, (roll, pitch, yaw) angles, rotation matrices and quaternions,
 * keeping no state between calls. The two quaternion functions form a pair, and the way back to
 * angles ends in normalizeRadians().
 */
#include "ve_tracking/geotransform.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void GeoTransform::normalizeRadians(float& angle, double low, double high)
{
    double c = angle;
    if (low > c) {
        while (low > c)
            c = static_cast<float>(c + 2 * kPi);
        angle = static_cast<float>(c);
    }
    if (c > high) {
        while (c > high)
            c = static_cast<float>(c - 2 * kPi);
        angle = static_cast<float>(c);
    }
}

void GeoTransform::spaceCoord2EulerAngles(float x, float y, float z, float& roll, float& pitch, float& yaw)
{
    roll = 0.f;
    // The limit stays just short of pi / 2, so cos(pitch) below is not zero for a look straight up
    // or down.
    pitch = std::min(std::max(std::asin(y), -1.5707953f), 1.5707953f);
    const float s = std::min(std::max(x / std::cos(pitch), -1.f), 1.f);
    const float a = std::asin(s);
    yaw = -a;
    // asin covers only the half with z >= 0, so directions behind are mirrored: (0, 0, -1) has a =
    // 0 and gets yaw -pi.
    if (x >= 0 && z < 0)
        yaw = static_cast<float>(-(kPi - a));
    else if (x < 0 && z < 0)
        yaw = static_cast<float>(a + kPi);
}

void GeoTransform::eulerAngles2Rotation(float roll, float pitch, float yaw, cv::Matx33d& rotation)
{
    // Sines and cosines in single precision, products in double.
    const double cr = std::cos(roll), sr = std::sin(roll);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const cv::Matx33d rz(cr, -sr, 0, sr, cr, 0, 0, 0, 1);
    const cv::Matx33d rx(1, 0, 0, 0, cp, -sp, 0, sp, cp);
    const cv::Matx33d ry(cy, 0, sy, 0, 1, 0, -sy, 0, cy);
    // The roll factor leaves the third row alone: (-cos(pitch) sin(yaw), sin(pitch), cos(pitch)
    // cos(yaw)), the direction spaceCoord2EulerAngles() inverts.
    rotation = rz * rx * ry;
}

Eigen::Quaterniond GeoTransform::eulerAngles2Quaternion(float a, float b, float c)
{
    const double sa = std::sin(a / 2.0), ca = std::cos(a / 2.0);
    const double sb = std::sin(b / 2.0), cb = std::cos(b / 2.0);
    const double sc = std::sin(c / 2.0), cc = std::cos(c / 2.0);
    const double x = sa * cb * cc + ca * sb * sc;
    const double y = ca * sb * cc - sa * cb * sc;
    const double z = ca * cb * sc + sa * sb * cc;
    const double w = ca * cb * cc - sa * sb * sc;
    return Eigen::Quaterniond(w, x, y, z);
}

void GeoTransform::quaternion2EulerAngles(Eigen::Quaterniond q, float& a, float& b, float& c)
{
    const double x = q.x(), y = q.y(), z = q.z(), w = q.w();
    double alpha = std::atan2(2 * y * z - 2 * x * w, 1 - 2 * x * x - 2 * y * y);
    const double l = 1 - 2 * y * y - 2 * z * z;
    double s = std::sqrt((2 * x * y - 2 * w * z) * (2 * x * y - 2 * w * z) + l * l);
    // A positive alpha is traded for the equivalent solution with a negative cosine of b, so a =
    // -alpha is not negative at first.
    if (alpha > 0)
        s = -s;
    const double beta = std::atan2(-(2 * x * z + 2 * y * w), s);
    if (alpha > 0)
        alpha -= kPi;
    const double gamma
        = std::atan2((2 * x * z - 2 * y * w) * std::sin(alpha) - (2 * w * z + 2 * x * y) * std::cos(alpha),
            std::cos(alpha) * (1 - 2 * x * x - 2 * z * z) - (2 * y * z + 2 * x * w) * std::sin(alpha));
    a = static_cast<float>(-alpha);
    b = static_cast<float>(-beta);
    c = static_cast<float>(-gamma);
    // Near a half turn the equivalent triple (a + pi, pi - b, c + pi) is taken instead. An
    // original a of -0.1 with b = c = 0 arrives here as about 3.04 and becomes 6.18, which
    // normalizeRadians() brings back to -0.1.
    if (std::fabs(kPi - a) < kPi / 4 || std::fabs(-kPi - a) < kPi / 4) {
        a = static_cast<float>(a + kPi);
        b = static_cast<float>(kPi - b);
        c = static_cast<float>(c + kPi);
    }
    normalizeRadians(a, -kPi, kPi);
    normalizeRadians(b, -kPi / 2, kPi / 2);
    normalizeRadians(c, -kPi, kPi);
}

} // namespace velmor
