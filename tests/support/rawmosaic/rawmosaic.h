// Bayer mosaics sampled from known pictures, for the RAW development tests
// and benchmarks: the picture is the ground truth a demosaic is measured
// against.
#pragma once

#include "ve_cv_core/raw_processor/dng_types.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>

namespace vetest {

// One 16-bit channel holding, at each site, the picture's sample of the
// colour the layout puts there (picture: 16-bit BGR).
cv::Mat mosaicFromBgr(const cv::Mat& bgr16, velmor::BayerPatternType pattern);

// Colour (0 red, 1 green, 2 blue) of mosaic site (row, col) in a layout.
int siteColor(velmor::BayerPatternType pattern, int row, int col);

// A smooth natural-looking 16-bit BGR texture: soft colour gradients,
// blurred blobs of several sizes and gentle edges, deterministic per seed.
// Values stay within [low, high].
cv::Mat naturalTexture(int width, int height, uint32_t seed, int low = 2000, int high = 60000);

// PSNR (dB, peak 65535) of two 16-bit images of the same type over the
// region left after cutting `border` samples from every side.
double psnr16(const cv::Mat& a, const cv::Mat& b, int border);

} // namespace vetest
