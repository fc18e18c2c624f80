// Sky in a colour photograph as a soft 8-bit mask: superpixels whose colour
// looks like sky and whose upper border is smooth become candidates, and the
// sky grows down from the top edge through candidates whose neighbourhood is
// already sky; the hard mask is then smoothed guided by the image.
#pragma once

#include <opencv2/core/mat.hpp>

#include <vector>

namespace velmor {
namespace opencv {

class SkyDetector {
public:
    struct SegmentCharacteristics {
        cv::Mat meanHsv; // n x 1, CV_32FC3: mean hue, saturation, value (8-bit scales)
        cv::Mat boundaryGradient; // n x 1, CV_32F: mean brightness step across the upper border
        std::vector<int> skyState; // n + 1: 0 not sky, 2 candidate, 1 sky; entry n is above the image
        std::vector<int> candidates;
        cv::Mat neighbors; // n x 10, CV_32SC2: (label, count), label -1 free

        // One report that `neighbour` touches `segment` (see the .cpp).
        void addNeighbor(int segment, int neighbour);
    };

    // `mask` = the smoothed sky mask of an 8-bit BGR image (untouched for an
    // empty image).
    static void detectSky(const cv::Mat& image, cv::Mat& mask);
    static void processSegmentCharacteristics(
        const cv::Mat& image, const cv::Mat& labels, int n, SegmentCharacteristics& characteristics);
    static void updateSkyMask(const cv::Mat& image, const cv::Mat& labels, int n,
        SegmentCharacteristics& characteristics, cv::Mat& mask);
};

} // namespace opencv
} // namespace velmor
