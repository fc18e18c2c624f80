/*
 * Builds a synthetic clip whose true motion is known at any time. The constructor makes the
 * panorama, integrates the angular rate into a fine grid of rotations, then samples noisy IMU
 * records from that same rate and grid. Frames are rendered on demand by turning the panorama to
 * the orientation interpolated for their time. Pictures and IMU agree because both go through
 * spinRate and orientation, so the grid has to be filled before either is asked for.
 */
#include "vioclip/vioclip.h"

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/projector.h"

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace vetest {

namespace {
const double kTwoPi = 6.283185307179586;
const Eigen::Vector3d kGravity(0.0, -9.81007, 0.0);

velmor::ObservationParameter equirectDescription(int width, int height)
{
    velmor::ObservationParameter p;
    p.set_observation_type(velmor::ObservationParameter::EQUIRECTANGULAR);
    p.mutable_equirectangular_parameter()->set_width(static_cast<float>(width));
    p.mutable_equirectangular_parameter()->set_height(static_cast<float>(height));
    return p;
}

Eigen::Matrix3d expSO3(const Eigen::Vector3d& theta)
{
    const double angle = theta.norm();
    // The axis is theta divided by its length, so a zero vector would give NaN. Zero does occur:
    // orientation passes one when t falls exactly on a grid point.
    if (angle < 1e-15)
        return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(angle, theta / angle).toRotationMatrix();
}
} // namespace

Eigen::Vector3d spinRate(double t, double scale)
{
    // The pan stays between 0.3 and 0.7 rad/s before scaling. At t = 0 the whole rate is about (0,
    // 0.5, 0.252).
    const double panY = 0.5 + 0.2 * std::sin(kTwoPi * 0.3 * t);
    const double shakeX = 0.35 * std::sin(kTwoPi * 4.0 * t);
    const double shakeZ = 0.3 * std::sin(kTwoPi * 5.0 * t + 1.0);
    return scale * Eigen::Vector3d(shakeX + 0.1 * std::sin(kTwoPi * 0.2 * t), panY, shakeZ);
}

SpinningPanoramaClip::SpinningPanoramaClip(const VioClipOptions& options)
    : opts(options)
{
    panorama = texturedPanorama(opts.width, opts.height);

    // Orientation path: dR/dt = R·[ω]×, stepped with the exact rotation of the
    // mid-step rate on a fine grid.
    const int steps = static_cast<int>(std::ceil(opts.duration / gridStep)) + 2;
    pathGrid.resize(steps);
    pathGrid[0].setIdentity();
    for (int k = 1; k < steps; ++k) {
        const double tm = (k - 0.5) * gridStep;
        // The rates are in camera axes, so each step multiplies on the right; on the left it would
        // turn about world axes.
        pathGrid[k] = pathGrid[k - 1] * expSO3(spinRate(tm, opts.rateScale) * gridStep);
    }

    std::mt19937 gen(opts.seed);
    std::normal_distribution<double> gyroNoise(0.0, opts.gyroNoise), accNoise(0.0, opts.accNoise);
    // Both ends are sampled: 2 s at 1000 Hz gives 2001 samples, the last at t = 2.
    const int samples = static_cast<int>(std::floor(opts.duration * opts.imuRate)) + 1;
    for (int i = 0; i < samples; ++i) {
        const double t = i / opts.imuRate;
        const Eigen::Vector3d noiseG(gyroNoise(gen), gyroNoise(gen), gyroNoise(gen));
        const Eigen::Vector3d noiseA(accNoise(gen), accNoise(gen), accNoise(gen));
        imuTimes.push_back(t);
        imuGyro.push_back(spinRate(t, opts.rateScale) + opts.gyroBias + noiseG);
        // A pure rotation about the centre: the accelerometer sees gravity only.
        imuAcc.push_back(orientation(t).transpose() * kGravity + noiseA);
    }
}

int SpinningPanoramaClip::frameCount() const
{
    // Frame 0 counts too: 2 s at 30 fps gives 61 frames, the last at t = 2.
    return static_cast<int>(std::floor(opts.duration * opts.fps)) + 1;
}

Eigen::Matrix3d SpinningPanoramaClip::orientation(double t) const
{
    int k = static_cast<int>(std::floor(t / gridStep));
    // Outside the grid the nearest end is used, and a single mid-rate step covers all the
    // remaining time.
    k = std::max(0, std::min(k, static_cast<int>(pathGrid.size()) - 1));
    const double rest = t - k * gridStep;
    return pathGrid[k] * expSO3(spinRate(k * gridStep + rest / 2, opts.rateScale) * rest);
}

cv::Mat SpinningPanoramaClip::frame(int k) const
{
    return renderAt(orientation(frameTime(k)));
}

cv::Mat SpinningPanoramaClip::renderAt(const Eigen::Matrix3d& R) const
{
    // Copied by element because Eigen stores columns first by default and cv::Matx rows first; a
    // raw memory copy would transpose the rotation.
    cv::Matx33d turn;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            turn(r, c) = R(r, c);
    return turnEquirectangular(panorama, turn);
}

std::vector<std::shared_ptr<velmor::Projector>> SpinningPanoramaClip::projectors() const
{
    velmor::opencv::Camera lens;
    lens.width = 1920;
    lens.height = 1920;
    lens.set_KD(
        cv::Matx33d(600, 0, 960, 0, 600, 960, 0, 0, 1), cv::Vec4d(0.05, 0.001, 0, 0), cv::Vec4d(-0.05, 0, 0, 0));
    lens.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
    lens.fov = 200;
    std::vector<std::shared_ptr<velmor::Projector>> list;
    list.push_back(velmor::ProjectorFactory::makeProjector(velmor::CameraFactory::makeObservation(lens, -1.f)));
    list.push_back(velmor::ProjectorFactory::makeProjector(equirectDescription(opts.width, opts.height)));
    return list;
}

} // namespace vetest
