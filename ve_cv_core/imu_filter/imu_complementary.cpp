/*
 * Tracks orientation sample by sample from gyroscope and accelerometer. In
 * IMU_COMPLEMENTARY::updata the first sample sets the orientation from the accelerometer alone;
 * later ones integrate the gyroscope, by default minus a bias learned at rest, and then turn the
 * result a small fraction of the way towards gravity. IMU_GYROQUATERNION does only the
 * integration, through the same integrateGyro. Both measure dt from the previous sample's time, so
 * samples must come in time order.
 */
#include "ve_cv_core/imu_filter/imu_complementary.h"

#include <Eigen/SVD>

#include <cmath>

namespace velmor {
namespace {
constexpr double kGravity = 9.81;
} // namespace

Eigen::Quaterniond integrateGyro(const Eigen::Quaterniond& q, const Eigen::Vector3d& gyro, double dt)
{
    const Eigen::Quaterniond rate = q * Eigen::Quaterniond(0.0, gyro.x(), gyro.y(), gyro.z());
    Eigen::Quaterniond out;
    out.coeffs() = q.coeffs() + 0.5 * dt * rate.coeffs();
    if (out.squaredNorm() > 0) {
        out.normalize();
    }
    return out;
}

IMU_COMPLEMENTARY::IMU_COMPLEMENTARY() = default;

void IMU_COMPLEMENTARY::reset()
{
    initialized = false;
    steadyState = false;
    orientation = Eigen::Quaterniond::Identity();
    previousGyro.setZero();
    gyroBias.setZero();
}

void IMU_COMPLEMENTARY::getMeasurement(Eigen::Vector3d acc, Eigen::Quaterniond& out) const
{
    Eigen::Vector3d a = acc;
    if (a.squaredNorm() > 0) {
        a.normalize();
    }
    // Turns the measured direction onto (0, -1, 0).
    if (a.y() <= 0) {
        // With y <= 0, l is at least sqrt(0.5), so it can be divided by: (0, -1, 0) gives l = 1
        // and the identity. The other branch covers y > 0, where l would approach 0.
        const double l = std::sqrt((1 - a.y()) / 2);
        out = Eigen::Quaterniond(l, a.z() / (2 * l), 0.0, -a.x() / (2 * l));
    } else {
        const double m = std::sqrt((1 + a.y()) / 2);
        out = Eigen::Quaterniond(a.x() / (2 * m), 0.0, a.z() / (2 * m), -m);
    }
    if (out.squaredNorm() > 0) {
        out.normalize();
    }
}

bool IMU_COMPLEMENTARY::checkState(Eigen::Vector3d acc, Eigen::Vector3d gyro) const
{
    if (std::abs(acc.norm() - kGravity) > 0.3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (std::abs(gyro[i] - previousGyro[i]) > 0.01 || std::abs(gyro[i] - gyroBias[i]) > 0.2) {
            return false;
        }
    }
    return true;
}

void IMU_COMPLEMENTARY::updateBiases(Eigen::Vector3d acc, Eigen::Vector3d gyro)
{
    // previousGyro must still hold the last sample here, as checkState compares neighbours; it is
    // replaced afterwards even when the state is not steady.
    steadyState = checkState(acc, gyro);
    if (steadyState) {
        gyroBias += gyroBiasGain * (gyro - gyroBias);
    }
    previousGyro = gyro;
}

void IMU_COMPLEMENTARY::getPrediction(Eigen::Vector3d gyro, double dt, Eigen::Quaterniond& out) const
{
    out = integrateGyro(orientation, gyro, dt);
}

void IMU_COMPLEMENTARY::getAccCorrection(
    Eigen::Vector3d acc, Eigen::Quaterniond predicted, Eigen::Quaterniond& out) const
{
    Eigen::Vector3d v = predicted.toRotationMatrix() * acc;
    if (v.squaredNorm() > 0) {
        v.normalize();
    }
    Eigen::Vector3d g = gravity;
    if (g.squaredNorm() > 0) {
        g.normalize();
    }
    // The shortest rotation taking v onto g.
    const double c = v.dot(g);
    if (c < -1 + 1e-12) {
        Eigen::Matrix<double, 2, 3> m;
        m.row(0) = v.transpose();
        m.row(1) = g.transpose();
        const Eigen::JacobiSVD<Eigen::Matrix<double, 2, 3>> svd(m, Eigen::ComputeFullV);
        // v and g are almost opposite, so their cross product gives no usable axis; the third
        // right singular vector is perpendicular to both.
        const Eigen::Vector3d axis = svd.matrixV().col(2);
        const double w2 = c < -1 ? 0.0 : (1 + c) / 2;
        const double s = std::sqrt(1 - w2);
        out = Eigen::Quaterniond(std::sqrt(w2), axis.x() * s, axis.y() * s, axis.z() * s);
    } else {
        // s is twice the cosine of the half angle: for v at 90 degrees to g, c = 0, s = 1.414 and
        // w = 0.707.
        const double s = std::sqrt(2 * (1 + c));
        const Eigen::Vector3d axis = v.cross(g) / s;
        out = Eigen::Quaterniond(s / 2, axis.x(), axis.y(), axis.z());
    }
    out.normalize();
}

double IMU_COMPLEMENTARY::getAdaptiveGain(double alpha, double ax, double ay, double az) const
{
    const double e = std::abs(std::sqrt(ax * ax + ay * ay + az * az) - kGravity) / kGravity;
    if (e < 0.1) {
        return alpha;
    }
    if (e < 0.2) {
        // Falls linearly from alpha at e = 0.1 to 0 at e = 0.2; a norm of 11.28 gives e = 0.15 and
        // half of alpha.
        return alpha * (2 - 10 * e);
    }
    return 0.0;
}

void IMU_COMPLEMENTARY::updata(Eigen::Vector3d gyro, Eigen::Vector3d acc, double time)
{
    bool initialise = !initialized;
    if (gravityCorrectionCount > 0) {
        --gravityCorrectionCount;
        initialise = true;
    }
    if (initialise) {
        getMeasurement(acc, orientation);
        lastTime = time;
        initialized = true;
        return;
    }
    if (doBiasEstimation) {
        updateBiases(acc, gyro);
        gyro -= gyroBias;
    }
    Eigen::Quaterniond predicted;
    getPrediction(gyro, time - lastTime, predicted);
    Eigen::Quaterniond correction;
    getAccCorrection(acc, predicted, correction);
    const double alpha = doAdaptiveGain ? getAdaptiveGain(gravityGain, acc.x(), acc.y(), acc.z()) : gravityGain;
    const Eigen::Quaterniond scaled = Eigen::Quaterniond::Identity().slerp(alpha, correction);
    // The correction is a rotation in world axes, hence the product from the left.
    orientation = scaled * predicted;
    lastTime = time;
}

void IMU_GYROQUATERNION::reset()
{
    started = false;
    orientation = Eigen::Quaterniond::Identity();
    lastTime = 0.0;
}

void IMU_GYROQUATERNION::getPrediction(Eigen::Vector3d gyro, double dt, Eigen::Quaterniond& out) const
{
    out = integrateGyro(orientation, gyro, dt);
}

void IMU_GYROQUATERNION::updata(Eigen::Vector3d gyro, double time)
{
    // The first sample only fixes the start time, as there is no dt yet.
    if (!started) {
        orientation = Eigen::Quaterniond::Identity();
        lastTime = time;
        started = true;
        return;
    }
    orientation = integrateGyro(orientation, gyro, time - lastTime);
    lastTime = time;
}

} // namespace velmor
