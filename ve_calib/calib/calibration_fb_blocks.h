// Parameter blocks and cost functors shared by the refinement passes.
#pragma once

#include "ve_calib/calib/calibration_fb.h"

#include <Eigen/Core>
#include <ceres/solver.h>

#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmor {
namespace surround360 {
namespace detail {

// One entry per camera: the values Ceres changes during a pass.
struct ParameterBlocks {
    std::vector<std::array<double, 3>> position;
    std::vector<std::array<double, 3>> rotation;
    std::vector<std::array<double, 2>> principal;
    std::vector<std::array<double, 1>> focal;
    std::vector<std::array<double, 4>> distortion;

    explicit ParameterBlocks(const std::vector<Camera>& cams);
    // Rebuilds every camera from its blocks; focalOf and distortionOf give
    // the block index of each camera.
    void writeBack(std::vector<Camera>& cams, const std::function<int(int)>& focalOf,
        const std::function<int(int)>& distortionOf) const;
};

// Pixel of a trace point in the observing camera minus the keypoint.
struct ReprojectionFunctor {
    const Camera* camera;
    Camera::Vector2 observed;

    bool operator()(const double* position, const double* rotation, const double* principal, const double* focal,
        const double* distortion, const double* point, double* residuals) const;
};

// Difference of the viewing directions of two matched keypoints.
struct Match2LensDirectionFunctor {
    const Camera* cameraA;
    const Camera* cameraB;
    Camera::Vector2 keypointA;
    Camera::Vector2 keypointB;

    bool operator()(const double* principalA, const double* principalB, const double* positionA,
        const double* positionB, const double* rotationA, const double* rotationB, const double* focal,
        double* residuals) const;
};

// Adds one reprojection residual (numeric central differences) with the
// calibration's loss function.
void addReprojectionResidual(ceres::Problem& problem, const Camera& camera, const Camera::Vector2& observed,
    ParameterBlocks& blocks, int camIndex, int focalIndex, int distortionIndex, double* point);
void addDirectionResidual(ceres::Problem& problem, const Camera& a, const Camera& b, const Camera::Vector2& ka,
    const Camera::Vector2& kb, ParameterBlocks& blocks, int ia, int ib, int focalIndex);

void setConstant(ceres::Problem& problem, double* block);
// The calibration's solver settings (iterations, threads, inner iterations,
// linear solver by the solver option).
void fillSolverOptions(ceres::Solver::Options& options);
// Bounds [factor · value] of coordinate k, lower and upper the right way
// round for negative values; a value of 0 gets none.
void setBounds(ceres::Problem& problem, double* block, int k, double lowFactor, double highFactor);

// Focal or distortion block of camera i: its group's representative, or its own.
int groupBlock(const std::unordered_map<std::string, int>& groupIndex, const std::vector<Camera>& cams, int i);
// Blocks of one kind: one per group (every entry of groupIndex) or one per camera.
std::vector<int> blockIndices(const std::unordered_map<std::string, int>& groupIndex, size_t count, bool perGroup);

} // namespace detail
} // namespace surround360
} // namespace velmor
