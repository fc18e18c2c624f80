// Tile-by-tile alignment of an alternate image to a reference, coarse to fine
// on a Gaussian pyramid: per tile the whole-pixel offset (dx, dy) at which the
// alternate matches best within a small search window.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace velmor {
namespace opencv {

class L2Alignment {
public:
    struct AlignConfig {
        std::vector<int> tileSizes { 16, 16, 16, 8 }; // per pyramid level (the last entry beyond)
        std::vector<int> searchRadii { 1, 4, 4, 4 };
        int levels = 2;
    };

    // Offsets of level 0 (CV_16SC2, one element per tile, (dx, dy)).
    static void calc(const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, AlignConfig config);
    static void calcAlignmentOnPyramid(
        const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, int level, AlignConfig config);
    // Refine every tile's offset within +-r horizontally and -r..r-1
    // vertically, by the sum of squared (L2) or absolute (L1) differences.
    static void searchTileAlignmentL2(
        const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, int tileSize, int radius);
    static void searchTileAlignmentL1(
        const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, int tileSize, int radius);
};

} // namespace opencv
} // namespace velmor
