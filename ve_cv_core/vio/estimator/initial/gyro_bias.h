// Gyroscope-bias correction from the visual rotations of the image records and
// the rotation increments of their IMU pre-integrations.
#pragma once

#include "ve_cv_core/vio/estimator/feature_frame.h"

#include <Eigen/Core>

#include <map>

namespace velmor {

// Solves, over every pair of consecutive records, for the gyroscope-bias
// correction that makes the pre-integrated rotations agree with the visual
// ones to first order; adds it to all WINDOW_SIZE + 1 entries of biases and
// re-integrates every record's pre-integration after the first with a zero
// accelerometer bias and biases[0]. Returns the correction. A record without a
// pre-integration contributes no pair.
Eigen::Vector3d solveGyroscopeBias(std::map<double, ImageFrame>& frames, Eigen::Vector3d* biases);

} // namespace velmor
