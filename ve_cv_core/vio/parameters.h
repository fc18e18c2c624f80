// Tuning of the visual-inertial odometry: process-wide values set in code by
// the facade's constructor (no configuration file).
#pragma once

#include <Eigen/Core>

namespace velmor {

// The estimator's window holds WINDOW_SIZE + 1 frames, slot 0 the oldest.
constexpr int WINDOW_SIZE = 10;

// Feature tracker.
extern int MAX_CNT; // features kept at most
extern int MIN_DIST; // minimum distance between features, pixels

// Estimator.
extern double MIN_PARALLAX; // keyframe parallax threshold (ten times the angle in radians)
extern double ACC_N; // accelerometer noise, standard deviation
extern double ACC_W; // accelerometer bias random walk
extern double GYR_N; // gyroscope noise, standard deviation
extern double GYR_W; // gyroscope bias random walk
extern Eigen::Vector3d G; // gravity in the world frame, m/s² (vertical along y)
extern double TD; // camera-IMU time offset, seconds

// Set the tracker's values: MAX_CNT 300, MIN_DIST 20.
void readFeatureTrackerParameters();
// Set the estimator's values and print the estimator's set-up texts.
void readParameters();

} // namespace velmor
