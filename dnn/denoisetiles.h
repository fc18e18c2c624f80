// Splitting a large image into the four overlapping tiles a denoise network
// runs on, and putting the tile results back together. Each tile's result
// contributes only its part away from the inner overlap, so every output
// pixel comes from exactly one tile, and together the tiles cover the whole
// output (also for odd sides and non-square images).
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace velmor {

struct DenoiseTile {
    cv::Rect source; // the network's input, in the image being split
    cv::Rect crop; // the part of the network's result that is kept
    cv::Point dest; // where that part goes in the output
};

// Four tiles (top-left, top-right, bottom-left, bottom-right) for an image of
// `size`: per axis of n pixels, with half = n / 2, the tile side is
// (half + overlap) rounded down to a multiple of 64. False when that side is
// 0 or larger than the image (the image is too small to be split).
bool planDenoiseTiles(cv::Size size, int overlap, std::vector<DenoiseTile>& tiles);

// Runs one network input into a result of the same size; 0 on success.
using DenoiseTileRunner = std::function<int(const cv::Mat& tile, cv::Mat& result)>;

// Splits `image` by `tiles`, runs each tile and writes the kept parts into
// `output` (which must already have the image's size and CV_32FC3; results of
// another depth are converted). -1 on the first tile that fails or gives a
// result of another size; parts already written are then not valid.
int runDenoiseTiles(
    const cv::Mat& image, cv::Mat& output, const std::vector<DenoiseTile>& tiles, const DenoiseTileRunner& run);

} // namespace velmor
