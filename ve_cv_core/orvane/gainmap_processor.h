#pragma once
// Radial rules for the rim of a lens's gain map (3-channel float gains per
// pixel). Each returns a new map of the same size and type; the input is
// left untouched.

namespace cv {
class Mat;
}

namespace velmor {

class GainmapProcessor {
public:
    // Beyond the centred circle of radius (cols - 1) / 2 - 1 (rows stretched to
    // the width's scale), gains rise linearly by (factor - 1) per pixel.
    static cv::Mat processGainmapEdge(const cv::Mat& gainmap, float factor);
    // Beyond a normalised distance of 0.4 from (centreX, centreY) (0..1 across
    // width and height), the gain's difference from 1 is scaled by
    // (r / 0.4)^1.09.
    static cv::Mat processGainmapEdgeMelvarin(const cv::Mat& gainmap, float centreX, float centreY);
};

} // namespace velmor
