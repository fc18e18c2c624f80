/*
 * Turns a stream of IMU samples into motion deltas and keeps what is needed to compute them again
 * at other biases. A new sample is logged and passed to propagate, which runs midpointStep from
 * the previous sample and copies the results into the members. reintegrate resets that state and
 * replays the logs through the same path, so both routes give the same deltas for the same biases.
 * The first sample comes from the constructor and is not in the logs.
 */
#include "ve_cv_core/vio/estimator/integration_base.h"

#include "ve_cv_core/vio/parameters.h"

#include <cmath>

namespace velmor {

// The comma initialiser fills row by row. For v = (0, 0, 1) and x = (1, 0, 0) the product is (0,
// 1, 0), which is v × x.
Eigen::Matrix3d skewSymmetric(const Eigen::Vector3d& v)
{
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
}

Eigen::Quaterniond smallAngleQuaternion(const Eigen::Vector3d& theta)
{
    // A rotation by θ has the vector part sin(θ/2), about θ/2. For theta = (0, 0, 0.02) the result
    // is (1, 0, 0, 0.01), with squared norm 1.0001.
    const Eigen::Vector3d half = theta / 2.0;
    return Eigen::Quaterniond(1.0, half.x(), half.y(), half.z());
}

IntegrationBase::IntegrationBase(const Eigen::Vector3d& acc0, const Eigen::Vector3d& gyr0,
    const Eigen::Vector3d& biasAcc, const Eigen::Vector3d& biasGyr)
    : prev_acc(acc0)
    , prev_gyr(gyr0)
    , start_acc(acc0)
    , start_gyr(gyr0)
    , lin_bias_acc(biasAcc)
    , lin_bias_gyr(biasGyr)
    , state_jacobian(Matrix15::Identity())
    , delta_covariance(Matrix15::Zero())
    , noise_covariance(Matrix18::Zero())
    , step_transition(Matrix15::Identity())
    , step_noise_jacobian(Matrix15x18::Zero())
    , delta_pos(Eigen::Vector3d::Zero())
    , delta_rot(Eigen::Quaterniond::Identity())
    , delta_vel(Eigen::Vector3d::Zero())
{
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    // The parameters enter squared, as standard deviations. The off-diagonal blocks stay zero, so
    // noise at the two ends of a step counts as independent.
    noise_covariance.block<3, 3>(0, 0) = ACC_N * ACC_N * I;
    noise_covariance.block<3, 3>(3, 3) = GYR_N * GYR_N * I;
    noise_covariance.block<3, 3>(6, 6) = ACC_N * ACC_N * I;
    noise_covariance.block<3, 3>(9, 9) = GYR_N * GYR_N * I;
    noise_covariance.block<3, 3>(12, 12) = ACC_W * ACC_W * I;
    noise_covariance.block<3, 3>(15, 15) = GYR_W * GYR_W * I;
}

void IntegrationBase::addSample(double dt, const Eigen::Vector3d& acc, const Eigen::Vector3d& gyr)
{
    // The three logs grow together, because reintegrate indexes all of them by the length of
    // dt_log.
    dt_log.push_back(dt);
    acc_log.push_back(acc);
    gyr_log.push_back(gyr);
    propagate(dt, acc, gyr);
}

void IntegrationBase::reintegrate(const Eigen::Vector3d& biasAcc, const Eigen::Vector3d& biasGyr)
{
    total_dt = 0;
    // propagate has moved these on to the latest sample, so the replay needs the stored first one.
    prev_acc = start_acc;
    prev_gyr = start_gyr;
    delta_pos.setZero();
    delta_vel.setZero();
    delta_rot.setIdentity();
    lin_bias_acc = biasAcc;
    lin_bias_gyr = biasGyr;
    state_jacobian.setIdentity();
    delta_covariance.setZero();
    for (size_t i = 0; i < dt_log.size(); ++i)
        propagate(dt_log[i], acc_log[i], gyr_log[i]);
}

void IntegrationBase::propagate(double dt, const Eigen::Vector3d& acc, const Eigen::Vector3d& gyr)
{
    sample_dt = dt;
    cur_acc = acc;
    cur_gyr = gyr;
    // Separate outputs are needed: midpointStep still reads the old rotation for R0 after writing
    // the new one, so passing delta_rot for both would make R0 equal R1.
    Eigen::Vector3d pos, vel, ba, bg;
    Eigen::Quaterniond rot;
    midpointStep(dt, prev_acc, prev_gyr, cur_acc, cur_gyr, delta_pos, delta_rot, delta_vel, lin_bias_acc, lin_bias_gyr,
        pos, rot, vel, ba, bg, true);
    delta_pos = pos;
    delta_rot = rot;
    delta_vel = vel;
    lin_bias_acc = ba;
    lin_bias_gyr = bg;
    // The small-angle factor lengthens the quaternion a little at each step; without this the
    // error would build up and scale the rotated accelerations. A norm of zero or NaN skips the
    // division.
    const double n2 = delta_rot.squaredNorm();
    if (n2 > 0)
        delta_rot.coeffs() /= std::sqrt(n2);
    total_dt += dt;
    prev_acc = cur_acc;
    prev_gyr = cur_gyr;
}

void IntegrationBase::midpointStep(double dt, const Eigen::Vector3d& acc0, const Eigen::Vector3d& gyr0,
    const Eigen::Vector3d& acc1, const Eigen::Vector3d& gyr1, const Eigen::Vector3d& pos, const Eigen::Quaterniond& rot,
    const Eigen::Vector3d& vel, const Eigen::Vector3d& biasAcc, const Eigen::Vector3d& biasGyr, Eigen::Vector3d& posOut,
    Eigen::Quaterniond& rotOut, Eigen::Vector3d& velOut, Eigen::Vector3d& biasAccOut, Eigen::Vector3d& biasGyrOut,
    bool updateJacobian)
{
    // Eigen's quaternion-vector product is v + 2w(u×v) + 2u×(u×v), also for a
    // quaternion that is not of unit length.
    const Eigen::Vector3d e0 = rot * (acc0 - biasAcc);
    const Eigen::Vector3d w = 0.5 * (gyr0 + gyr1) - biasGyr;
    // The end rotation comes first because the end acceleration is turned by it.
    rotOut = rot * smallAngleQuaternion(w * dt);
    const Eigen::Vector3d e1 = rotOut * (acc1 - biasAcc);
    const Eigen::Vector3d e = 0.5 * (e0 + e1);
    // No gravity is subtracted, so the deltas still contain it. With vel 1, e 2 and dt 0.01 the
    // position grows by 0.01 + 0.0001 and the velocity by 0.02.
    posOut = pos + vel * dt + 0.5 * e * dt * dt;
    velOut = vel + e * dt;
    biasAccOut = biasAcc;
    biasGyrOut = biasGyr;
    if (!updateJacobian)
        return;

    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    const Eigen::Matrix3d R0 = rot.toRotationMatrix();
    const Eigen::Matrix3d R1 = rotOut.toRotationMatrix();
    const Eigen::Matrix3d A0 = skewSymmetric(acc0 - biasAcc);
    const Eigen::Matrix3d A1 = skewSymmetric(acc1 - biasAcc);
    // First-order transition of the rotation error over the step. It also appears in the position
    // and velocity rows, where a starting rotation error reaches the end acceleration through it.
    const Eigen::Matrix3d turn = I - skewSymmetric(w) * dt;
    const double dt2 = dt * dt;

    Matrix15& F = step_transition;
    // Only the non-zero blocks are written below, so values of the previous step must be cleared.
    F.setZero();
    F.block<3, 3>(0, 0) = I;
    // The factor 0.25 is the ½ of ½·e·dt² times the ½ of averaging the two accelerations; the
    // velocity rows keep just the averaging ½.
    F.block<3, 3>(0, 3) = -0.25 * R0 * A0 * dt2 - 0.25 * R1 * A1 * turn * dt2;
    F.block<3, 3>(0, 6) = I * dt;
    F.block<3, 3>(0, 9) = -0.25 * (R0 + R1) * dt2;
    F.block<3, 3>(0, 12) = -0.25 * R1 * A1 * dt2 * -dt;
    F.block<3, 3>(3, 3) = turn;
    // A higher gyroscope bias means less integrated rotation, hence the minus; the same −dt is the
    // last factor of the two other gyroscope-bias blocks.
    F.block<3, 3>(3, 12) = -I * dt;
    F.block<3, 3>(6, 3) = -0.5 * R0 * A0 * dt - 0.5 * R1 * A1 * turn * dt;
    F.block<3, 3>(6, 6) = I;
    F.block<3, 3>(6, 9) = -0.5 * (R0 + R1) * dt;
    F.block<3, 3>(6, 12) = -0.5 * R1 * A1 * dt * -dt;
    F.block<3, 3>(9, 9) = I;
    F.block<3, 3>(12, 12) = I;

    Matrix15x18& V = step_noise_jacobian;
    V.setZero();
    V.block<3, 3>(0, 0) = 0.25 * R0 * dt2;
    V.block<3, 3>(0, 3) = 0.25 * (-R1 * A1 * dt2) * 0.5 * dt;
    V.block<3, 3>(0, 6) = 0.25 * R1 * dt2;
    V.block<3, 3>(0, 9) = V.block<3, 3>(0, 3);
    // Both gyroscope samples enter the mean rate with weight ½, so the start and end noise blocks
    // are equal.
    V.block<3, 3>(3, 3) = 0.5 * I * dt;
    V.block<3, 3>(3, 9) = 0.5 * I * dt;
    V.block<3, 3>(6, 0) = 0.5 * R0 * dt;
    V.block<3, 3>(6, 3) = 0.5 * (-R1 * A1 * dt) * 0.5 * dt;
    V.block<3, 3>(6, 6) = 0.5 * R1 * dt;
    V.block<3, 3>(6, 9) = V.block<3, 3>(6, 3);
    V.block<3, 3>(9, 12) = I * dt;
    V.block<3, 3>(12, 15) = I * dt;

    // The newest step multiplies from the left. With little rotation, 20 steps of 0.005 s bring
    // block (3, 12) to about −0.1·I, the block solveGyroscopeBias reads.
    state_jacobian = F * state_jacobian;
    delta_covariance = F * delta_covariance * F.transpose() + V * noise_covariance * V.transpose();
}

} // namespace velmor
