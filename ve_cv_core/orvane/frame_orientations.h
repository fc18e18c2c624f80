#pragma once
// Simpler camera orientations than the offline fusion, computed from the raw
// IMU samples of a camera metadata record: accumulated gyroscope angles, an
// accelerometer-corrected gyroscope integration with bias tracking, per-frame
// rotations from the accumulated angles and a complementary-filter variant.
// Frame times mean ImuInfo::frame_times plus the metadata's time offset.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace velmor {

struct OrvaneMetadata;
struct ImuInfo;

// frame_theta: one row per IMU sample, the trapezoidal sum of the gyroscope
// about x, y and z from the first sample (row 0 is zero).
void prepareFrameTheta(OrvaneMetadata& metadata, ImuInfo& imu);

// One orientation per IMU sample (sensor to world), levelled on the first
// 5,000 samples' accelerations and pulled towards gravity with a gyroscope
// bias estimate (returned in bias). Samples whose time step is not positive
// keep the previous orientation. False when stopped (stopImuProcess) or when
// the sample lists are unusable.
[[nodiscard]] bool prepareGyroQuaternions(
    OrvaneMetadata& metadata, std::vector<Eigen::Quaterniond>& q, Eigen::Vector3d& bias);

// One rotation per frame from frame_theta (identity at frame 0) and the
// levelling rotation of the first frame (gravity_rotation). Needs
// prepareFrameTheta first; q is left empty without frames or angles.
void calcGyroQuaternions(OrvaneMetadata& metadata, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q);

// Complementary filter without bias estimation: stab_rotations per frame,
// gravity_rotations and gravity_rotation at the identity.
void calOrientation(OrvaneMetadata& metadata, ImuInfo& imu);

} // namespace velmor
