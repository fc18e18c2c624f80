// The visual-inertial odometry's entry point: a clip's projectors and whole
// IMU record go in once, then grey equirectangular frames one by one; after
// each frame the gyroscope bias that the estimator has found can be read.
//
// The bearings are in the axes of the equirectangular frame and the IMU
// samples are compared with them as they are, so the IMU record must be given
// in the same (camera) axes.
#pragma once

#include "ve_cv_core/vio/estimator/estimator.h"
#include "ve_cv_core/vio/feature_tracker.h"

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include <memory>
#include <vector>

namespace velmor {

class Projector;

class VIO {
public:
    VIO();
    ~VIO();

    // Index 1 must be an equirectangular projector of the frames' size; false
    // (and a log line) otherwise, and frames are then refused.
    bool initTracker(std::vector<std::shared_ptr<Projector>> projectors);
    void initEstimater();
    void inputAllIMU(std::vector<double>& times, std::vector<Eigen::Vector3d>& accelerations,
        std::vector<Eigen::Vector3d>& angularVelocities);
    void inputImu(double t, Eigen::Vector3d& acceleration, Eigen::Vector3d& angularVelocity);
    void resetVIO();
    // One frame: t in seconds on the IMU clock, an 8-bit grey image. False when
    // the frame could not be used: a failed check (frame times going
    // backwards, non-finite times), an unusable image or projector. After a
    // failure the sequence gives no estimate until resetVIO.
    bool inputImage(double t, cv::Mat image);
    // The newest window slot's gyroscope bias, rad/s; zero until the estimator
    // has solved it since the last reset, and after a failure. True when it is
    // an estimate.
    bool getBias(Eigen::Vector3d& bias) const;

    const Estimator& getEstimator() const { return estimator; }
    const FeatureTracker& getTracker() const { return tracker; }
    int getImuCursor() const { return imu_cursor; }

private:
    void handOverImu(double t);

    bool first_image = true;
    bool imu_first_sample = true;
    double stored_until = 0;
    int imu_cursor = 0;
    double integrated_until = -1.0;
    std::vector<double> imu_times;
    std::vector<Eigen::Vector3d> imu_accelerations;
    std::vector<Eigen::Vector3d> imu_angular_velocities;
    FeatureTracker tracker;
    Estimator estimator;
    // The values handed to the estimator at integrated_until; the start of the
    // interpolation to the next frame time.
    Eigen::Vector3d handed_acc = Eigen::Vector3d::Zero();
    Eigen::Vector3d handed_gyr = Eigen::Vector3d::Zero();
    bool projectors_ok = false;
    bool failed = false;
};

} // namespace velmor
