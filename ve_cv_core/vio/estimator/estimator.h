// The sliding-window state of the visual-inertial odometry: IMU samples and
// per-image features come in frame by frame; the visual rotations between
// frames are chained and, once the 11-frame window is full, the gyroscope bias
// is re-estimated at every image from them and the IMU pre-integrations.
#pragma once

#include "ve_cv_core/vio/estimator/feature_frame.h"
#include "ve_cv_core/vio/estimator/feature_manager.h"
#include "ve_cv_core/vio/parameters.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velmor {

class IntegrationBase;

class Estimator {
public:
    Estimator();

    void clearState();
    void setParameter();
    void processIMU(double dt, const Eigen::Vector3d& acceleration, const Eigen::Vector3d& angularVelocity);
    void processImage(const FeatureFrame& image, const double& time);

    // Rotation and translation of the second frame's camera in the first
    // frame's, from bearing pairs (older frame first) by a five-point RANSAC;
    // the best sample's model is then refined over its inliers (a rotation
    // alone when that explains them, as between frames of a turning camera).
    // With fewer than eight pairs, or when no sample gives a model, the
    // rotation is the identity, the translation zero, a warning is logged and
    // the result is false.
    static bool relativePoseGv(const std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>& pairs,
        Eigen::Matrix3d& rotation, Eigen::Vector3d& translation);

    void slideWindow();
    void slideWindowOld();

    Eigen::Vector3d gravity;
    Eigen::Vector3d win_position[WINDOW_SIZE + 1];
    Eigen::Vector3d win_velocity[WINDOW_SIZE + 1];
    Eigen::Matrix3d win_rotation[WINDOW_SIZE + 1];
    Eigen::Vector3d win_acc_bias[WINDOW_SIZE + 1];
    Eigen::Vector3d win_gyr_bias[WINDOW_SIZE + 1];
    double time_offset = 0;
    double win_time[WINDOW_SIZE + 1] = {};
    std::shared_ptr<IntegrationBase> win_preintegration[WINDOW_SIZE + 1];
    Eigen::Vector3d last_acc = Eigen::Vector3d::Zero();
    Eigen::Vector3d last_gyr = Eigen::Vector3d::Zero();
    std::vector<double> win_imu_dt[WINDOW_SIZE + 1];
    std::vector<Eigen::Vector3d> win_imu_acc[WINDOW_SIZE + 1];
    std::vector<Eigen::Vector3d> win_imu_gyr[WINDOW_SIZE + 1];
    int newest_slot = 0;
    FeatureManager feature_manager;
    bool imu_started = false;
    std::map<double, ImageFrame> frames_by_time;
    std::shared_ptr<IntegrationBase> pending_preintegration;
    // Gyroscope-bias solves since the last reset.
    int bias_solves = 0;
};

} // namespace velmor
