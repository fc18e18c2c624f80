// IMU pre-integration between two frames: position, velocity and rotation
// deltas in the body frame of the first sample, integrated by mid-point steps,
// with the 15×15 Jacobian of the deltas with respect to the error state at the
// start of the interval and their covariance. The error state is ordered
// position (0–2), rotation (3–5), velocity (6–8), accelerometer bias (9–11),
// gyroscope bias (12–14); the noise vector accelerometer and gyroscope noise at
// the start of a step (0–5), at its end (6–11), and the two bias random walks
// (12–17).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace velmor {

class IntegrationBase {
public:
    using Matrix15 = Eigen::Matrix<double, 15, 15>;
    using Matrix15x18 = Eigen::Matrix<double, 15, 18>;
    using Matrix18 = Eigen::Matrix<double, 18, 18>;

    // The noise covariance is built from ACC_N, GYR_N, ACC_W and GYR_W as they
    // are now.
    IntegrationBase(const Eigen::Vector3d& acc0, const Eigen::Vector3d& gyr0, const Eigen::Vector3d& biasAcc,
        const Eigen::Vector3d& biasGyr);

    // Logs the sample and integrates one step to it.
    void addSample(double dt, const Eigen::Vector3d& acc, const Eigen::Vector3d& gyr);
    // Integrates the logged samples again from the first sample at new
    // linearisation biases; the logs are kept.
    void reintegrate(const Eigen::Vector3d& biasAcc, const Eigen::Vector3d& biasGyr);

    // One mid-point step from (acc0, gyr0) to (acc1, gyr1). The output rotation
    // is not normalised. With updateJacobian the step's transition F and noise
    // Jacobian V are kept in step_transition and step_noise_jacobian, and
    // state_jacobian and delta_covariance are propagated through them.
    void midpointStep(double dt, const Eigen::Vector3d& acc0, const Eigen::Vector3d& gyr0, const Eigen::Vector3d& acc1,
        const Eigen::Vector3d& gyr1, const Eigen::Vector3d& pos, const Eigen::Quaterniond& rot,
        const Eigen::Vector3d& vel, const Eigen::Vector3d& biasAcc, const Eigen::Vector3d& biasGyr,
        Eigen::Vector3d& posOut, Eigen::Quaterniond& rotOut, Eigen::Vector3d& velOut, Eigen::Vector3d& biasAccOut,
        Eigen::Vector3d& biasGyrOut, bool updateJacobian);

    double sample_dt = 0;
    Eigen::Vector3d prev_acc, prev_gyr;
    Eigen::Vector3d cur_acc = Eigen::Vector3d::Zero(), cur_gyr = Eigen::Vector3d::Zero();
    Eigen::Vector3d start_acc, start_gyr;
    Eigen::Vector3d lin_bias_acc, lin_bias_gyr;

    Matrix15 state_jacobian;
    Matrix15 delta_covariance;
    Matrix18 noise_covariance;
    // F and V of the latest step that updated the Jacobian.
    Matrix15 step_transition;
    Matrix15x18 step_noise_jacobian;

    double total_dt = 0;
    Eigen::Vector3d delta_pos;
    Eigen::Quaterniond delta_rot;
    Eigen::Vector3d delta_vel;

    std::vector<double> dt_log;
    std::vector<Eigen::Vector3d> acc_log;
    std::vector<Eigen::Vector3d> gyr_log;

private:
    void propagate(double dt, const Eigen::Vector3d& acc, const Eigen::Vector3d& gyr);
};

// Skew-symmetric matrix of v: skew(v)·x = v × x.
Eigen::Matrix3d skewSymmetric(const Eigen::Vector3d& v);
// The small-angle quaternion (w = 1, xyz = theta / 2), not normalised.
Eigen::Quaterniond smallAngleQuaternion(const Eigen::Vector3d& theta);

} // namespace velmor
