// Rotation builders, plane normal, look-at frames, the fisheye radial
// polynomial and its inverse, and the midpoint on a periodic range.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include <array>
#include <vector>

namespace velmor {
namespace opencv {

// 3x3 CV_32F matrices; angles in radians. The first angle always turns about
// z, the second about x and the third about y.
cv::Mat rotationAngleToMatrix(float a1, float a2, float a3); // Y(a3)·X(a2)·Z(a1)
cv::Mat rotationAngleToMatrixYawPitchRoll(float a1, float a2, float a3); // Z(a1)·X(a2)·Y(a3)
cv::Mat rotationAngleToMatrixRollYawPitch(float a1, float a2, float a3); // X(a2)·Y(a3)·Z(a1)

// Unit direction of the least-squares plane z = a·x + b·y + d through the
// points, oriented by the cross product of the first two offsets from the mean.
cv::Vec3d normalPlanDirection(const std::vector<cv::Vec3d>& points, bool orientation);

// Look-at frames, returned row by row: withX rows (up', side, forward),
// withY rows (side, up', forward).
std::array<double, 9> look_at_withX(cv::Vec3d eye, cv::Vec3d target, cv::Vec3d up);
std::array<double, 9> look_at_withY(cv::Vec3d eye, cv::Vec3d target, cv::Vec3d up);

} // namespace opencv

// Fisheye polynomial 1 + k1·t² + k2·t⁴ + k3·t⁶ + k4·t⁸ in single precision.
float distort_scale(float theta, float k1, float k2, float k3, float k4);
// theta · distort_scale(theta, k); missing coefficients count as 0.
float distort(float theta, std::vector<float> coefficients);
// theta / r of the inverse polynomial by 20 relaxed fixed-point passes.
float undistort_scale(float r, float k1, float k2, float k3, float k4);
float undistort(float r, std::vector<float>& coefficients);

// Midpoint of a and b on the periodic range [low, high), going forward from a.
float range_middle(float a, float b, float low, float high);

} // namespace velmor
