#pragma once
// Tables of the per-lens corrections. The defringer's chroma weight map rule
// is velmor::DefringeControl's.

#include <opencv2/core/matx.hpp>

#include <vector>

// The defringer's colour matrix for RAW media developed without colour
// correction: the pseudo-inverse of (camera matrix x sRGB-to-XYZ), rows
// normalised to sum 1, from a DNG colour matrix list of 9 (3 x 3) or 12
// (3 x 4, the fourth column ignored) entries. Other lengths give the identity.
cv::Matx33f cameraToRgbMatrix(const std::vector<double>& colorMatrix);
