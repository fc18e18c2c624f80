#pragma once
// Shared steps of the offline orientation fusion of IMU samples (videos and
// photos). Each returns false when `stop` is set and answers true.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>
#include <vector>

namespace velmor {

using StopCheck = std::function<bool()>;

// Integrates the gyroscope minus the information-weighted mean of a forward
// and a backward (time-reversed) VQF bias estimate at the sample period Ts.
// qg[k]: orientation after sample k (sensor to world, starting at the
// identity); acc[k] = qg[k] * accel[k]. gyro and accel have equal lengths.
bool fuseGyroBias(const std::vector<Eigen::Vector3d>& gyro, const std::vector<Eigen::Vector3d>& accel, double Ts,
    double biasLimit, const StopCheck& stop, std::vector<Eigen::Quaterniond>& qg, std::vector<Eigen::Vector3d>& acc);

// Zero-phase (forward, then backward) VQF low-pass of a in place with time
// constant tau. With startTau > 0 the forward pass starts with startTau until
// the filter has settled and the backward pass returns to it within
// startWindow seconds of times[0].
bool lowPassZeroPhase(std::vector<Eigen::Vector3d>& a, const std::vector<double>& times, double Ts, double tau,
    double startTau, double startWindow, const StopCheck& stop);

// q[k] = c_k * qg[k], where the chain c turns each filtered acceleration a[k]
// onto (0, -1, 0) (the world's vertical, up towards negative y).
bool levelOrientations(const std::vector<Eigen::Quaterniond>& qg, const std::vector<Eigen::Vector3d>& a,
    const StopCheck& stop, std::vector<Eigen::Quaterniond>& q);

} // namespace velmor
