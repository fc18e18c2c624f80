// A ground-truth clip for the visual-inertial odometry: a textured panorama
// seen by a 360 camera turning along a known path (a slow pan about the
// vertical with a 4–5 Hz shake, at most about 0.9 rad/s), rendered to grey
// equirectangular frames through the studio's own projectors, with a 1 kHz
// IMU of the same motion carrying a known constant gyroscope bias and small
// noise. Camera and IMU share their axes; gravity is (0, −9.81007, 0).
#pragma once

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "stills/stillfixtures.h"

#include <memory>
#include <vector>

namespace velmor {
class Projector;
}

namespace vetest {

struct VioClipOptions {
    int width = 1920;
    int height = 960;
    double fps = 30;
    double imuRate = 1000;
    double duration = 2.0; // seconds of IMU record; frames cover the same span
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero();
    double gyroNoise = 0.002; // rad/s, standard deviation
    double accNoise = 0.02; // m/s², standard deviation
    unsigned seed = 7;
    double rateScale = 1.0; // scales the whole angular velocity
};

// Angular velocity of the camera (rad/s, camera axes) at time t.
Eigen::Vector3d spinRate(double t, double scale = 1.0);

class SpinningPanoramaClip {
public:
    explicit SpinningPanoramaClip(const VioClipOptions& options = VioClipOptions());

    const VioClipOptions& options() const { return opts; }
    int frameCount() const;
    double frameTime(int k) const { return k / opts.fps; }
    // Camera-to-world rotation at time t (the identity at t = 0).
    Eigen::Matrix3d orientation(double t) const;
    // The grey equirectangular frame k, and the frame seen at any orientation.
    cv::Mat frame(int k) const;
    cv::Mat renderAt(const Eigen::Matrix3d& cameraToWorld) const;
    const cv::Mat& world() const { return panorama; }
    // As the render worker builds them: a lens projector from a fisheye camera
    // model, then the equirectangular projector of the frame size.
    std::vector<std::shared_ptr<velmor::Projector>> projectors() const;

    std::vector<double> imuTimes;
    std::vector<Eigen::Vector3d> imuAcc;
    std::vector<Eigen::Vector3d> imuGyro;

private:
    VioClipOptions opts;
    cv::Mat panorama;
    double gridStep = 1e-4;
    std::vector<Eigen::Matrix3d> pathGrid; // orientation at k · gridStep
};

} // namespace vetest
