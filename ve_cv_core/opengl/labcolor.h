#pragma once
// sRGB, CIE XYZ (D65) and CIE 1976 L*a*b* conversions on the processor, with
// the same constants and formulas as the GLSL text velmor::glsl::kLabColor, so
// that a colour picked on the host and the defringe shader's classification
// of a pixel land on the same Lab values. Values are in natural order:
// (R, G, B) in 0..1, (X, Y, Z), (L, a, b). Nothing is clamped.
//
// These are not the grading grid's Lab functions: that one uses other
// constants on purpose, and both stay.
#include <opencv2/core/matx.hpp>

namespace velmor {

// sRGB-encoded to linear.
float applyGamma(float x);
// Linear to sRGB-encoded.
float applyInvGamma(float x);
// Encoded RGB -> XYZ (applyGamma per channel, then the sRGB/D65 matrix).
cv::Vec3f rgb2xyz(const cv::Vec3f& rgb);
// XYZ -> (L, a, b) against the D65 white.
cv::Vec3f xyz2lab(const cv::Vec3f& xyz);
// (L, a, b) -> XYZ relative to the white point (X/Xn, Y, Z/Zn).
cv::Vec3f lab2xyz(const cv::Vec3f& lab);
// White-relative XYZ (as lab2xyz gives it) -> encoded RGB.
cv::Vec3f xyz2rgb(const cv::Vec3f& xyz);
cv::Vec3f rgb2lab(const cv::Vec3f& rgb);
cv::Vec3f lab2rgb(const cv::Vec3f& lab);

} // namespace velmor
