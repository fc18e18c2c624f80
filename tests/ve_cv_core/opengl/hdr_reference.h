/*
 * Decodes HLG or log values to linear light and re-encodes them as SDR, PQ or HLG, giving expected
 * values for shader output. Scalar curves do the work per channel; the functions on V3 chain them
 * and add the steps that mix channels.
 */
#pragma once
// Double-precision mirrors of the HDR transfer functions of the shader
// library (HLG, PQ, the camera's log curve, Hable tone mapping), for checks
// of the GLSL text and of the engines that use it.
#include <algorithm>
#include <cmath>

#include <opencv2/core/matx.hpp>

namespace vetest {
namespace hdrref {

using V3 = cv::Vec3d;
using M3 = cv::Matx33d;

constexpr double kHlgA = 0.17883277, kHlgB = 0.28466892, kHlgC = 0.55991073;
// The branches meet at c = 0.5, where both give 1; c = 1 gives about 12.
inline double inverseHlgRef(double c)
{
    return c <= 0.5 ? 4 * c * c : std::exp((c - kHlgC) / kHlgA) + kHlgB;
}
inline double hlgFuncRef(double v)
{
    return v < 0 ? 0 : v <= 1 ? 0.5 * std::sqrt(v) : kHlgA * std::log(v - kHlgB) + kHlgC;
}
// Subtracting E / F makes black map to exactly 0.
inline double hableRef(double x)
{
    const double A = 0.15, B = 0.5, C = 0.1, D = 0.2, E = 0.02, F = 0.3;
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
}
// Dividing by the curve's value at 4.8 makes that input come out as 1.
inline double tonemapRef(double x)
{
    return hableRef(x) / hableRef(4.8);
}
// One luminance factor scales all three channels, which keeps their ratios. For 0.5 grey, l is 1,
// ys is 2000 and the result about 4.57.
inline V3 hlgToLinearRef(V3 c)
{
    const V3 l(inverseHlgRef(c[0]), inverseHlgRef(c[1]), inverseHlgRef(c[2]));
    const double ys = 2000 * (0.2627 * l[0] + 0.6780 * l[1] + 0.0593 * l[2]);
    return l * std::pow(ys, 0.2);
}
inline double pqRef(double x)
{
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double xm = std::pow(std::max(x, 0.0), m1);
    return std::pow((c1 + c2 * xm) / (1 + c3 * xm), m2);
}
constexpr double kLogC = 47.28711236, kLogR0 = -0.05641088, kLogG = 0.08550479, kLogD = 0.69336945,
                 kLogBeta = 0.00964052;
// The log curve's knee, about 0.2086, where both branches of the decoder give 0.01.
inline const double kLogPt = kLogC * (0.01 - kLogR0) * (0.01 - kLogR0);
// Results can be negative (0 decodes to about -0.056); hlgFuncRef later clamps them to 0.
inline double logDecodeRef(double v)
{
    if (v < 0)
        return v;
    if (v < kLogPt)
        return std::sqrt(v / kLogC) + kLogR0;
    return std::exp2((v - kLogD) / kLogG) - kLogBeta;
}
inline const M3 k2020To709(
    1.6604913, -0.5876407, -0.072850406, -0.12455124, 1.1328993, -0.008349083, -0.018150784, -0.10057861, 1.1187289);
inline V3 hlgToSdrRef(V3 rgb, double scale)
{
    V3 l = hlgToLinearRef(rgb) / 1000.0 * scale;
    for (int i = 0; i < 3; ++i)
        l[i] = tonemapRef(l[i]);
    V3 o = k2020To709 * l;
    // The matrix has negative entries, so saturated colours can drop below 0, where pow would give
    // NaN.
    for (int i = 0; i < 3; ++i)
        o[i] = std::pow(std::max(o[i], 0.0), 1 / 2.2);
    return o;
}
inline V3 hlgToPqRef(V3 rgb)
{
    const V3 l = hlgToLinearRef(rgb);
    return V3(pqRef(l[0] / 1000), pqRef(l[1] / 1000), pqRef(l[2] / 1000));
}
inline V3 logToHlgRef(V3 rgb)
{
    return V3(hlgFuncRef(logDecodeRef(rgb[0])), hlgFuncRef(logDecodeRef(rgb[1])), hlgFuncRef(logDecodeRef(rgb[2])));
}

} // namespace hdrref
} // namespace vetest
