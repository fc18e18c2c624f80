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
#include <functional>
#include <vector>

#include <Eigen/Core>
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
    // A rolling shutter: when set, it replaces worldTurn row by row. It gets
    // the readout position of a texel row, (y + 0.5) / height for row y of
    // the stored lens image: the sensor hands the picture over as it is
    // stored, top row first, whichever way its lens is flipped.
    std::function<cv::Matx33d(double readout)> readoutTurn;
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

// The ray of every texel of a lens image (CV_32FC3); texels the lens model
// cannot map get `outside`.
cv::Mat lensRays(const velmor::opencv::Camera& cam, const cv::Vec3f& outside = cv::Vec3f(0, 0, 1));
// A camera turning while its sensor is read out, for the rolling-shutter
// tests: its orientation at band position b (0 .. 79, the stitch's 80 bands
// of the readout) sweeps 10 degrees about y and bows about x.
cv::Matx33d readoutSweep(double band);
// readoutSweep as a FisheyePairOptions::readoutTurn (the band of a readout
// position r is r * 80, at most 79).
std::function<cv::Matx33d(double readout)> readoutSweepTurn();
// The frame's row rotations as the rolling-shutter solve gives them,
// R(c)^T R(b) for bands b = 0 .. 79 with c the readout's middle (band 39.5),
// or each one's inverse.
std::vector<Eigen::Matrix3f> readoutSweepRows(bool inverse = false);
// The ways of drawing lenses read out along readoutSweep, against the
// picture as the readout's middle saw it (PSNR in dB, at least `atLeast`,
// below `below`): with the solved rows, which must reach `rowsAtLeast`; with
// each row inverted (turned the other way); and without the correction.
struct ReadoutSweepCase {
    const char* name;
    bool correct, inverse;
    double atLeast, below;
};
std::array<ReadoutSweepCase, 3> readoutSweepCases(double rowsAtLeast);

// The rays of a lens image (one per texel) each turned by `turn` at its
// row's readout position (see FisheyePairOptions::readoutTurn).
cv::Mat turnRowsByReadout(const cv::Mat& rays, const std::function<cv::Matx33d(double readout)>& turn);
// The ray of every pixel of an equirectangular frame of `size` (CV_32FC3).
cv::Mat panoramaRays(cv::Size size);

// The rig alone (lens images of lensSize pixels).
velmor::opencv::Rig fisheyeRig(int lensSize);

// A VR180 stereo camera: two 190-degree lenses side by side, both looking
// along +z, their centres `baseline` metres apart along x (lens 0 at -x/2),
// each a little turned and with its own k1..k4 and principal point.
velmor::opencv::Rig vr180Rig(int lensSize, double baseline = 0.064);
// The picture (at infinity, so without parallax) rendered into both lenses
// of vr180Rig(options.lensSize, baseline).
FisheyePair renderVr180Pair(
    const cv::Mat& picture, const FisheyePairOptions& options = FisheyePairOptions(), double baseline = 0.064);

// Renders `picture` (8- or 16-bit, 3 or 4 channels, 2:1 equirectangular) into
// the two lenses of fisheyeRig(options.lensSize), bicubically.
FisheyePair renderFisheyePair(const cv::Mat& picture, const FisheyePairOptions& options = FisheyePairOptions());

// `picture` rendered into every camera of any rig (bicubically), each image
// multiplied by its camera's gains (blue, green, red; none when `gains` is short).
std::vector<cv::Mat> renderRigLenses(
    const cv::Mat& picture, const velmor::opencv::Rig& rig, const std::vector<cv::Vec3f>& gains = {});

// The picture turned: pixel (i, j) of the result shows the picture at
// direction `turn` * (the ray of (i, j)), bicubically.
cv::Mat turnEquirectangular(const cv::Mat& picture, const cv::Matx33d& turn);

// The picture seen along `rays` (CV_32FC3, one unit direction per output
// pixel), bicubically.
cv::Mat samplePicture(const cv::Mat& picture, const cv::Mat& rays);

// A scene with depth: the picture at infinity plus a near, flat, textured
// object (a rectangle facing the rig centre, its centre in the seam plane z = 0
// at `distance` metres along azimuth `azimuthDeg`, the angle from +y towards
// +x). Its texture is a fixed pattern of the position on it.
struct NearObject {
    double distance = 1.2;
    double azimuthDeg = 30;
    double halfWidth = 0.3; // along the seam (in the z = 0 plane), metres
    double halfHeight = 0.09; // across the seam (along z), metres
};

struct ParallaxOptions {
    FisheyePairOptions pair;
    // Lens 0's centre sits at (0, 0, baseline / 2), lens 1's at (0, 0, -baseline / 2).
    double baseline = 0.03;
    NearObject object;
};

cv::Vec3d lensCentre(int lens, double baseline);
// Where the ray from `origin` along `dir` meets the object; false when it misses.
bool hitNearObject(const NearObject& object, const cv::Vec3d& origin, const cv::Vec3d& dir, cv::Vec3d& point);

// The scene ray-cast into both lenses of fisheyeRig, each from its own centre,
// so that the object shows parallax at the seam.
FisheyePair renderParallaxPair(const cv::Mat& picture, const ParallaxOptions& options);
// The truth: the scene seen from the rig centre as a picture.cols x
// picture.rows equirectangular frame.
cv::Mat renderParallaxTruth(const cv::Mat& picture, const ParallaxOptions& options);

// Peak signal-to-noise ratio in dB of two images of one type over the rows
// whose polar angle lies in [polarFrom, polarTo] degrees (peak 255 or 65535
// by depth; the first three channels only).
double psnrInBand(
    const cv::Mat& a, const cv::Mat& b, double polarFrom, double polarTo, const cv::Mat& mask = cv::Mat());

} // namespace vetest
