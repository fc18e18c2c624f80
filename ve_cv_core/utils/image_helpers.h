// Small OpenCV image helpers: a random colour, a padded sub-matrix, a weight
// ramp from a mask's distance map and bilinear sampling.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace velmor {
namespace opencv {

// Channels 0..2 from three draws of `rng`, each modulo 255 (never 255);
// channel 3 is 0.
cv::Scalar randomColor(cv::RNG& rng);

// `destination` = the `region` of `source`, the parts outside it set to `fill`.
void subMatrix(const cv::Mat& source, cv::Rect region, cv::Mat& destination, cv::Scalar fill);

// Weights in [0, 1] from each pixel's distance to the nearest zero of `mask`:
// (d - a) / (b - a) + offset with a and b at the fractions `low` and `high`
// of the distance range. A mask whose distances are all equal (no ramp)
// gives 1 where the mask is set and 0 elsewhere.
void makeWeightsFromMask(const cv::Mat& mask, cv::Mat& weights, double low, double high, double offset);

// Bilinear sample of a single-channel float image at `point`, borders
// reflected (reflect-101).
float getColorSubpix(const cv::Mat& image, cv::Point2f point);

} // namespace opencv
} // namespace velmor
