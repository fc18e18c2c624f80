#pragma once
// A known camera motion turned into IMU samples: the ground truth of the
// stabilisation tests.
//
// The camera turns about its own centre along R(t) = Ry(pan(t)) * U * S(t):
// a slow pan about the world's vertical, an optional half turn U about the
// camera's z axis (the camera held upside down) and a hand shake S(t) of a few
// sines between 2 and 8 Hz about all three camera axes. R(t) turns camera
// axes into world axes; the world's y axis points down, as in the studio's
// orientation reference frame. The camera holds still for `restSeconds` at
// the start of the record.
//
// Samples at `imuRate` on the IMU clock: gyroscope = body rate + bias + noise
// (rad/s), accelerometer = R(t)^T (0, -g, 0) + noise (the specific force of a
// camera that turns but does not move). Noise is Gaussian, seeded, and a
// function of the sample time, so any sampling of the same spec sees the same
// noise. Frames j = 0 .. n-1 are at videoStart + j / fps on the camera clock;
// their IMU time is that plus timeOffset.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <vector>

namespace velmor {
struct OrvaneMetadata;
}

namespace vetest {
namespace motion {

struct MotionSpec {
    double duration = 10.0; // length of the IMU record, s
    double imuRate = 1000.0; // samples per second
    double imuStart = 100.0; // IMU clock of the first sample, s
    double fps = 30.0;
    double videoStart = 100.5; // camera clock of frame 0, s
    double videoSeconds = 9.0; // frames cover this span
    double timeOffset = 0.0; // td: IMU time of a frame = frame time + td
    double readoutTime = 0.0; // ts: first to last row of a frame, s
    double exposure = 0.0005; // exposure of every frame, s (also the reference)
    double restSeconds = 0.0; // still at the start of the record
    double panRate = 0.0; // rad/s about the world's vertical
    double shakeAmplitude = 0.0; // rad, peak of each shake axis
    bool upsideDown = false;
    Eigen::Vector3d gyroBias = Eigen::Vector3d::Zero(); // rad/s
    double gyroNoise = 0.0; // rad/s, standard deviation
    double accNoise = 0.0; // m/s^2, standard deviation
    double gravity = 9.81;
    unsigned seed = 1;
};

class MotionClip {
public:
    explicit MotionClip(const MotionSpec& spec);

    const MotionSpec& spec() const { return s; }

    // The truth at IMU clock time t.
    Eigen::Quaterniond orientation(double t) const; // camera to world
    Eigen::Quaterniond panPath(double t) const; // the level pan alone: what a stabiliser should keep
    Eigen::Quaterniond shake(double t) const; // S(t)
    Eigen::Vector3d bodyRate(double t) const; // rad/s, camera axes, noise and bias free
    Eigen::Vector3d specificForce(double t) const; // noise free

    // One sample as the IMU reports it (bias and noise included), for samplers
    // with their own time grid (the camera-file kit).
    Eigen::Vector3d gyroSample(double t) const;
    Eigen::Vector3d accelSample(double t) const;

    int frameCount() const { return static_cast<int>(frameTimes.size()); }
    double frameImuTime(int j) const { return frameTimes[static_cast<size_t>(j)] + s.timeOffset; }

    // IMU-ready metadata of this clip: samples, times, frame count and rate,
    // video start, exposure table (each frame at the reference exposure), td,
    // ts and the camera type.
    void fillMetadata(velmor::OrvaneMetadata& metadata, int cameraType = 4) const;

    std::vector<double> imuTimes;
    std::vector<Eigen::Vector3d> gyro;
    std::vector<Eigen::Vector3d> accel;
    std::vector<double> frameTimes; // camera clock
    std::vector<double> exposures; // per frame, s

private:
    double motionTime(double t) const; // time since the end of the rest
    MotionSpec s;
};

// Angle of a rotation in degrees.
double angleDeg(const Eigen::Quaterniond& q);

// Root mean square and maximum of a list of values.
struct Spread {
    double rms = 0.0;
    double max = 0.0;
};
Spread spreadOf(const std::vector<double>& values);

// Mean of rotations near each other (sign-aligned quaternion average).
Eigen::Quaterniond meanRotation(const std::vector<Eigen::Quaterniond>& qs);
// Angle between two vectors in degrees.
double vectorAngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

struct LockErrors {
    Spread lock; // orientation against the truth, heading offset removed
    Spread tilt; // levelled vertical against true gravity
};

// Full lock: stab[j] R(t_j)^-1 is the fixed turn from the world to the
// reference frame (free in heading); the world's up must map to (0, -1, 0).
// `stab` holds one rotation per frame of the clip; frame j was seen at IMU
// time `frameTimes[j]` (default: the clip's own frameImuTime(j)).
LockErrors fullLockErrors(
    const MotionClip& clip, const std::vector<Eigen::Quaterniond>& stab, const std::vector<double>& frameTimes = {});

} // namespace motion
} // namespace vetest
