#pragma once
// Pictures of known motion for the seam flow tests: #include "seamflow/seamflow_fixtures.h".
#include <opencv2/core/mat.hpp>

namespace vetest {

// A smooth random texture (the same for a seed on every run), 8-bit grey.
cv::Mat flowTexture(int width, int height, int seed);
// The picture moved by (dx, dy): the pixel at p shows what it shows at p - (dx, dy).
cv::Mat movedBy(const cv::Mat& image, double dx, double dy);
// Median of a float field away from its borders (16 columns, 40 rows).
double interiorMedian(const cv::Mat& field);

} // namespace vetest
