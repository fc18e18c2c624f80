#pragma once
// A dual-fisheye frame of known content: an equirectangular picture rendered
// through the camera and equirectangular projectors into the two lens images
// of a known rig (two 200-degree lenses with different k1..k4, off-centre
// principal points, slightly misaligned, the second lens flipped), with the
// per-azimuth field tables the stitch reads.
//
// Pixel convention: lens texel (x, y) shows the ray the GPU programs assign to
// the lens position (x + 0.5, y + 0.5), the centre of that texel; the output
// pixel (i, j) of a 360 x 180 degree equirectangular frame looks along
// longitude (i + 0.5) / W * 360 - 180, polar angle (j + 0.5) / H * 180.
#include <array>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include "ve_cv_core/camera/rig.h"

namespace vetest {

struct FisheyePairOptions {
    int lensSize = 640; // square lens images
    // Per lens, channel gains applied to the recorded picture (blue, green, red),
    // as a lens whose colour record says expo * (rb_gain[0], 1, rb_gain[1]).
    std::array<cv::Vec3f, 2> recordedGains { { cv::Vec3f(1, 1, 1), cv::Vec3f(1, 1, 1) } };
    // Extra rotation of the world seen by both lenses: the lenses see the
    // picture at direction `worldTurn` * ray.
    cv::Matx33d worldTurn = cv::Matx33d::eye();
};

struct FisheyePair {
    cv::Mat picture; // the equirectangular picture the lenses saw (BGR or BGRA)
    std::array<cv::Mat, 2> lenses; // lens 0 looks along +z, lens 1 along -z
    velmor::opencv::Rig rig;
    // Per lens, 360 half fields of view in degrees, one per degree of azimuth.
    std::vector<std::vector<float>> lensFovs;
};

// Right-handed turns about the x, y and z axes by an angle in degrees.
cv::Matx33d rotX(double deg);
cv::Matx33d rotY(double deg);
cv::Matx33d rotZ(double deg);

// The rig alone (lens images of lensSize pixels).
velmor::opencv::Rig fisheyeRig(int lensSize);

// Renders `picture` (8- or 16-bit, 3 or 4 channels, 2:1 equirectangular) into
// the two lenses of fisheyeRig(options.lensSize), bicubically.
FisheyePair renderFisheyePair(const cv::Mat& picture, const FisheyePairOptions& options = FisheyePairOptions());

// The picture turned: pixel (i, j) of the result shows the picture at
// direction `turn` * (the ray of (i, j)), bicubically.
cv::Mat turnEquirectangular(const cv::Mat& picture, const cv::Matx33d& turn);

// The picture seen along `rays` (CV_32FC3, one unit direction per output
// pixel), bicubically.
cv::Mat samplePicture(const cv::Mat& picture, const cv::Mat& rays);

// Peak signal-to-noise ratio in dB of two images of one type over the rows
// whose polar angle lies in [polarFrom, polarTo] degrees (peak 255 or 65535
// by depth; the first three channels only).
double psnrInBand(
    const cv::Mat& a, const cv::Mat& b, double polarFrom, double polarTo, const cv::Mat& mask = cv::Mat());

} // namespace vetest
