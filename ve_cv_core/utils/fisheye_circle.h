// The bright disc of a circular fisheye frame: a lightness mask, the row
// boundaries of the mask and a random-sampling circle fit to them.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <array>
#include <vector>

namespace velmor {
namespace opencv {

// 255 where a pixel's lightness (CIE L* of a colour image, the plane itself
// of a one-channel image) is above `ratio` times the mean lightness of the
// central fifth of the frame, 0 elsewhere.
cv::Mat getLChannelMask(const cv::Mat& image, float ratio);

// Per row the first and the last non-zero pixel of `mask`, appended to
// `points` (left before right) and marked 255 in `boundary`.
void findFirstAndLastBoundary(const cv::Mat& mask, cv::Mat& boundary, std::vector<cv::Point>& points);

// Centre x, centre y, radius; (0, 0, 0) when nothing fits.
using Circle = std::array<float, 3>;

// The disc of a fisheye frame: its bright pixels' row boundaries fitted by
// fitCircleRansac with the frame's width as the largest radius.
Circle fitCircularFisheye(const cv::Mat& image, float ratio);

// Candidates are the smallest circles enclosing consecutive triples of the
// shuffled points; the one with most points within 2 pixels of its rim wins.
Circle fitCircleRansac(const std::vector<cv::Point>& points, float maxRadius);

} // namespace opencv
} // namespace velmor
