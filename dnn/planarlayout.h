// Conversions between OpenCV's interleaved pixels and the planar (NCHW)
// arrays that inference libraries take and give: plane k of an image of
// rows x cols starts k * rows * cols elements after the first.
#pragma once

#include <cstddef>

#include <opencv2/core/mat.hpp>

namespace velmor {

// Writes the channels of `image` as planes of `depth` elements (CV_32F, or
// CV_16F for half precision) into `planes`. Values are converted, not scaled.
// Returns -1, writing nothing, for an empty image, another depth, or a
// buffer smaller than rows * cols * channels elements.
int packPlanar(const cv::Mat& image, int depth, void* planes, size_t capacityBytes);

// Merges `channels` planes of rows x cols `depth` elements (CV_32F or CV_16F)
// into `output`, which becomes CV_32FC(channels) or CV_16FC(channels).
// Returns -1, leaving `output` untouched, for a null buffer, a size that is
// not positive, or another depth.
int unpackPlanar(const void* planes, int depth, int channels, int rows, int cols, cv::Mat& output);

// `image` padded with zeros at the bottom and the right to the next multiples
// of `multiple` (a copy also when nothing is added).
cv::Mat padToMultiple(const cv::Mat& image, int multiple);

} // namespace velmor
