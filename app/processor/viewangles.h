#pragma once
// The view angles the audio renderer follows: the output view's rotation
// turned into three angles in degrees.

#include <opencv2/core/matx.hpp>

#include <array>

using ViewAngles = std::array<float, 3>;

// Angles of a 3x3 view rotation (row-major), in degrees, in the order the
// audio renderer takes them; the identity gives zeros.
ViewAngles viewRotationAngles(const cv::Matx33d& view);
