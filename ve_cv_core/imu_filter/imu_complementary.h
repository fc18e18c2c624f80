#pragma once
// Per-sample orientation integrators: a complementary filter that pulls the
// integrated gyroscope towards the accelerometer's gravity direction (with an
// optional gyroscope bias estimate at rest), and a gyroscope-only integrator.
// The world's vertical is y with up towards negative y: at the identity a camera
// at rest measures (0, -9.81, 0).

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace velmor {

class IMU_COMPLEMENTARY {
public:
    IMU_COMPLEMENTARY();

    void updata(Eigen::Vector3d gyro, Eigen::Vector3d acc, double time);
    void getOrientation(Eigen::Quaterniond& out) const { out = orientation; }
    void reset();
    // The next 500 samples re-initialise the orientation from the accelerometer.
    void continuousGravityCorrection() { gravityCorrectionCount = 500; }

    void setGravity(Eigen::Vector3d g) { gravity = g; }
    void setGravityGain(double gain) { gravityGain = gain; }
    void setGyroBiasGain(double gain) { gyroBiasGain = gain; }
    void setDoBiasEstimation(bool on) { doBiasEstimation = on; }
    void setDoAdaptiveGaim(bool on) { doAdaptiveGain = on; }

    void getMeasurement(Eigen::Vector3d acc, Eigen::Quaterniond& out) const;
    void updateBiases(Eigen::Vector3d acc, Eigen::Vector3d gyro);
    bool checkState(Eigen::Vector3d acc, Eigen::Vector3d gyro) const;
    void getPrediction(Eigen::Vector3d gyro, double dt, Eigen::Quaterniond& out) const;
    void getAccCorrection(Eigen::Vector3d acc, Eigen::Quaterniond predicted, Eigen::Quaterniond& out) const;
    double getAdaptiveGain(double alpha, double ax, double ay, double az) const;

private:
    Eigen::Vector3d gravity { 0.0, -9.81, 0.0 };
    double gravityGain = 0.0005;
    double gyroBiasGain = 0.001;
    bool doBiasEstimation = true;
    bool doAdaptiveGain = true;
    bool initialized = false;
    bool steadyState = false;
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d previousGyro = Eigen::Vector3d::Zero();
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();
    double lastTime = 0.0;
    int gravityCorrectionCount = 0;
};

class IMU_GYROQUATERNION {
public:
    void reset();
    void updata(Eigen::Vector3d gyro, double time);
    void getPrediction(Eigen::Vector3d gyro, double dt, Eigen::Quaterniond& out) const;
    void getOrientation(Eigen::Quaterniond& out) const { out = orientation; }

private:
    bool started = false;
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    double lastTime = 0.0;
};

// q + dt / 2 * (q (x) (0, gyro)), normalised: one first-order integration step.
Eigen::Quaterniond integrateGyro(const Eigen::Quaterniond& q, const Eigen::Vector3d& gyro, double dt);

} // namespace velmor
