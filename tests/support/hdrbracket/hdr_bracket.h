#pragma once
// A bracket of known content: a radiance map (linear light, spanning about
// seven stops, with edges, gradients and colour) photographed at several
// exposure times by a two-lens camera whose lenses are square images side by
// side (or stacked), each with a fisheye circle that the rig describes.
//
//   radiance(x, y) * exposure, clipped at 1, then either gamma-encoded into
//   8 bits (ordinary photos) or kept linear in 16 bits (RAW developments).
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/camera/rig.h"

namespace vetest {

struct HdrBracketOptions {
    int lensSize = 128; // square lens images
    bool stacked = false; // lenses one above the other instead of side by side
    std::vector<double> exposures { 0.25, 1.0, 4.0 };
    bool linear16 = false; // 16-bit linear instead of 8-bit gamma-encoded
    double encodingGamma = 2.2;
};

struct HdrBracket {
    cv::Mat radiance; // CV_32FC3, the frame's size (both lenses), BGR
    std::vector<cv::Mat> frames; // one per exposure, CV_8UC3 or CV_16UC3
    velmor::opencv::Rig rig; // cameras of the frame's size
    // The lens circles in lens-image pixels (centre x, centre y, radius) that
    // the rig gives for half of each lens's field of view.
    cv::Vec3f circle0, circle1;
};

// The rig alone: two equidistant fisheye lenses of 190 degrees whose 95-degree
// radius is 0.45 of the lens size, centres a little off the lens centres,
// cameras of the whole frame's size.
velmor::opencv::Rig hdrBracketRig(int lensSize, bool stacked);

// The radiance map of a frame of two lenses (rows x cols), values in about
// [1/32, 4].
cv::Mat hdrRadiance(int rows, int cols);

HdrBracket makeHdrBracket(const HdrBracketOptions& options = HdrBracketOptions());

// PSNR in dB of two images of one type (peak 255 or 65535 by depth) inside
// `mask` (8-bit, non-zero counts; empty = everywhere).
double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat());

} // namespace vetest
