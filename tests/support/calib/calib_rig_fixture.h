// A synthetic two-lens rig for the bundle-adjustment tests and benchmark:
// two back-to-back fisheyes with known focal lengths, principal points and
// orientations, rig points seen by both lenses projected through the
// studio's own lens projector, with pixel noise, gross outliers and a
// perturbed starting rig.
#pragma once

#include "ve_cv_core/velmor.pb.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmor {
namespace surround360 {
class FBCalibration;
}
namespace calibtest {

struct RigFixtureOptions {
    int matches = 600;
    double noisePixels = 0.3;
    double outlierFraction = 0.05;
    // Band of polar angles (degrees from the rig's +z axis) the points lie in.
    double bandLowDeg = 82;
    double bandHighDeg = 98;
    // Azimuths (degrees about the rig's z axis) of the points; the whole
    // circle by default.
    double azimuthLowDeg = -180;
    double azimuthHighDeg = 180;
    // True focal lengths of the two lenses. The lens-pair direction residual
    // applies one focal to both lenses, so its tests give them the same one.
    double focal[2] = { 402.0, 405.5 };
    double focalPerturbation = 0.01; // relative
    double principalPerturbation = 5; // pixels
    double rotationPerturbationDeg = 0.5; // second lens only: the first one holds the rig's orientation
    uint32_t seed = 43;
};

struct RigFixture {
    CameraParameter truth[2];
    CameraParameter start[2];
    // Keypoints of the two lens images, pixel coordinates counted from the
    // image corner (the calibration's convention).
    std::vector<Eigen::Vector2d> keypoints[2];
    // Match i pairs keypoints[0][i] and keypoints[1][i]; isOutlier[i] marks
    // the injected gross errors.
    std::vector<bool> isOutlier;
    std::vector<Eigen::Vector3d> points; // rig points of the inliers (outliers: the first lens's point)
};

// Image names of the two lenses, in the form the feature front end uses.
extern const char* const kImageNames[2];

RigFixture makeBackToBackRig(const RigFixtureOptions& options);

// Cameras (start rig), image names, keypoints and the one overlap added to
// an empty model; false when a camera message was refused.
bool fillModel(const RigFixture& fixture, surround360::FBCalibration& model);

// Pixel of a rig point in a lens, through the lens projector; false when the
// lens does not see it.
bool projectThroughLens(const CameraParameter& lens, const Eigen::Vector3d& point, Eigen::Vector2d& pixel);

// Angle in degrees between the orientations of two lens messages.
double rotationErrorDeg(const CameraParameter& a, const CameraParameter& b);

} // namespace calibtest
} // namespace velmor
