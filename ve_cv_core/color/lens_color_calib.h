#pragma once
// Lens colour calibration: per-lens exposure, red/blue gains (and, for a rig
// of cameras, a position-dependent exposure polynomial and a radial vignetting
// model) fitted to colours that two lenses see at the same scene point, as a
// robust least-squares problem (Huber loss) on Ceres.
//
// - calibLensColorOrvane: the two overlap images of a dual-fisheye camera in
//   one geometry; fits a relative exposure and red/blue gains per lens.
// - calibLensColorBGR / calibLensColorGrayScale: a ring of cameras, each
//   against its neighbours, sampled through the rig's lens models.
// - solveLensColorProblem: the shared solve step (fixing, bounds, solver,
//   normalisation of the exposures to a geometric mean of 1, result log).
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "ve_cv_core/color/lens_color.h"

namespace ceres {
class Problem;
}

namespace velmor {

namespace opencv {
class Camera;
class Rig;
} // namespace opencv

// Process-wide switches of the calibration (set them before calibrations
// start, from one thread).
extern std::string FLAGS_sample_pattern; // "INCREASE": sampling pattern
extern bool FLAGS_sample_use_bounds; // true: bound pixel values of samples
extern bool FLAGS_sample_use_weight; // true: add weights to samples
extern bool FLAGS_sample_use_mean; // false: use local mean values of samples
extern bool FLAGS_fix_vignetting; // false: fix vignetting parameters
extern bool FLAGS_share_vignetting; // true: share vignetting parameters
extern bool FLAGS_fix_expo; // false: fix exposure parameters
extern std::string FLAGS_lens_color_solver; // "JACOBI": dense Schur; anything else iterative Schur
extern bool FLAGS_solver_info; // true: display solver info
extern bool FLAGS_expo_poly23; // false: enable poly23 for expo

void setFlagsFixVignetting(bool value);
void setFlagsShareVignetting(bool value);
void setFlagsSolverInfo(bool value);

// Fits `colors` (resized to two records; existing ones are the starting point)
// to lens 0's and lens 1's views of the overlap band: three-channel BGR, 8 or
// 16 bits, equal size. `step` is the sampling step in pixels of the working
// image. Empty or mismatched images, a step below 1 or fewer than 50 samples
// leave the records as resized.
void calibLensColorOrvane(cv::Mat image0, cv::Mat image1, std::vector<LensColor>& colors, int step);

// Applies the switches and bounds to the first `count` records, solves, and
// normalises the exposures. A solution the solver reports unusable, or one
// with a non-finite value or a non-positive exposure, is dropped: the records
// keep their starting values and a warning is logged. False then.
bool solveLensColorProblem(ceres::Problem& problem, std::vector<LensColor>& colors, int count);

// A ring of cameras, each against its two neighbours; images are the full
// 8-bit BGR lens images, one per camera of the rig.
bool calibLensColorBGR(const opencv::Rig& rig, const std::vector<cv::Mat>& images, std::vector<LensColor>& colors);
// The same with explicit neighbour lists per camera.
bool calibLensColorBGR(std::vector<std::vector<int>> neighbours, const opencv::Rig& rig,
    const std::vector<cv::Mat>& images, std::vector<LensColor>& colors);
// Grey calibration of a ring (exposure and vignetting only).
bool calibLensColorGrayScale(
    const opencv::Rig& rig, const std::vector<cv::Mat>& images, std::vector<LensColor>& colors);

// Residual blocks of the camera pair (i, j); false with 49 samples or fewer.
bool sampleMatchesBGR(ceres::Problem& problem, const opencv::Rig& rig, const std::vector<cv::Mat>& images,
    std::vector<LensColor>& colors, int i, int j);
bool sampleMatchesGrayScale(ceres::Problem& problem, const opencv::Rig& rig, const std::vector<cv::Mat>& images,
    std::vector<LensColor>& colors, int i, int j);

// Appends matching pixel positions of two cameras: seeded candidates (the same
// on every run) in camera A's overlap with B, the smoothest per bin kept.
void sampleOnCamera(const cv::Mat& imageA, const cv::Mat& imageB, bool grey, const opencv::Camera& cameraA,
    const opencv::Camera& cameraB, std::vector<cv::Point>& pointsA, std::vector<cv::Point>& pointsB,
    std::string pattern, bool nextNeighbour);

} // namespace velmor
