/*
 * Converts colours between encoded RGB, XYZ and Lab by chaining small steps. The XYZ halves differ
 * in scale: rgb2xyz gives absolute values that xyz2lab divides by the white point, whereas lab2xyz
 * gives white-relative ones that xyz2rgb multiplies back. Feeding rgb2xyz's result straight into
 * xyz2rgb would therefore scale X and Z wrongly.
 */
#include "ve_cv_core/opengl/labcolor.h"

#include <cmath>

namespace velmor {

namespace {

float gammaThreshold = 0.04045f;
float gammaInvThreshold = 0.0031308f;
float gammaLowScale = 12.92f;
float gammaPower = 2.4f;
float gammaXshift = 0.055f;

constexpr float kXn = 0.950456f;
constexpr float kZn = 1.088754f;
constexpr double kLabEpsilon = 0.008856;
constexpr float kLabKappa = 903.3f;
constexpr float kThird = 0.33333334f;

float labF(float t)
{
    // Both branches give about 0.2069 at the threshold, so dark colours show no step.
    return t > kLabEpsilon ? std::pow(t, kThird) : 7.787f * t + 16.0f / 116.0f;
}

} // namespace

float applyGamma(float x)
{
    // Negative input takes the linear branch too, so pow does not get a negative base, which would
    // give NaN.
    if (x <= gammaThreshold)
        return x / gammaLowScale;
    return static_cast<float>(std::pow((double(x) + gammaXshift) / (1.0 + gammaXshift), double(gammaPower)));
}

float applyInvGamma(float x)
{
    if (x <= gammaInvThreshold)
        return x * gammaLowScale;
    return static_cast<float>(std::pow(double(x), 1.0 / gammaPower) * (1.0 + gammaXshift) - gammaXshift);
}

cv::Vec3f rgb2xyz(const cv::Vec3f& rgb)
{
    const float r = applyGamma(rgb[0]), g = applyGamma(rgb[1]), b = applyGamma(rgb[2]);
    // Each row sums to the white point, so RGB (1, 1, 1) ends up as L 100 with a and b about 0.
    return { 0.412453f * r + 0.357580f * g + 0.180423f * b, 0.212671f * r + 0.715160f * g + 0.072169f * b,
        0.019334f * r + 0.119193f * g + 0.950227f * b };
}

cv::Vec3f xyz2lab(const cv::Vec3f& xyz)
{
    const float x = xyz[0] / kXn, y = xyz[1], z = xyz[2] / kZn;
    const float fy = labF(y);
    const float L = y > kLabEpsilon ? 116.0f * fy - 16.0f : kLabKappa * y;
    return { L, 500.0f * (labF(x) - fy), 200.0f * (fy - labF(z)) };
}

cv::Vec3f lab2xyz(const cv::Vec3f& lab)
{
    const float fy = (lab[0] + 16.0f) / 116.0f;
    // The limit is about L = 8: L = 50 gives fy 0.569 and y 0.184, while L = 4 gives y 0.0044 by
    // the linear way.
    const float y = lab[0] > kLabKappa * float(kLabEpsilon) ? fy * fy * fy : lab[0] / kLabKappa;
    const float fx = lab[1] / 500.0f + fy;
    const float fz = fy - lab[2] / 200.0f;
    const float fx3 = fx * fx * fx, fz3 = fz * fz * fz;
    // Inverts the linear branch of labF; for black, fx is 16/116 and x comes out as 0.
    const float x = fx3 > kLabEpsilon ? fx3 : (116.0f * fx - 16.0f) / kLabKappa;
    const float z = fz3 > kLabEpsilon ? fz3 : (116.0f * fz - 16.0f) / kLabKappa;
    return { x, y, z };
}

cv::Vec3f xyz2rgb(const cv::Vec3f& xyz)
{
    const float X = xyz[0] * kXn, Y = xyz[1], Z = xyz[2] * kZn;
    const float r = 3.240479f * X - 1.53715f * Y - 0.498535f * Z;
    const float g = -0.969256f * X + 1.875991f * Y + 0.041556f * Z;
    const float b = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
    return { applyInvGamma(r), applyInvGamma(g), applyInvGamma(b) };
}

cv::Vec3f rgb2lab(const cv::Vec3f& rgb)
{
    return xyz2lab(rgb2xyz(rgb));
}

cv::Vec3f lab2rgb(const cv::Vec3f& lab)
{
    return xyz2rgb(lab2xyz(lab));
}

} // namespace velmor
