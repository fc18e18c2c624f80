/*
 * Turns IMU samples into orientations, by plain gyroscope integration or by fusion with the
 * accelerometer. prepareFrameTheta builds the angle table that calcGyroQuaternions samples at the
 * frame times, so it must run first. prepareGyroQuaternions and calOrientation read the raw
 * samples and do not need the table. prepareGyroQuaternions returns one quaternion per IMU sample,
 * whereas calcGyroQuaternions and calOrientation give one per frame.
 */
#include "ve_cv_core/orvane/frame_orientations.h"

#include "base/velog.h"
#include "ve_cv_core/imu_filter/imu_complementary.h"
#include "ve_cv_core/orvane/frame_angles.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/imu_processor.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmor {

namespace {

constexpr const char* kModule = "FrameOrientations";
// A count of samples, so the time it covers depends on the IMU rate.
constexpr int kGravityAverageSamples = 5000;
constexpr double kBiasGain = 0.0002628883878297528;
// Multiplies a unit vector, so it is the fixed size of the tilt correction, in the unit of the
// gyroscope rate.
constexpr double kBeta = 0.012138209013030823;
constexpr double kBetaType4 = 0.04013820901303082;
const Eigen::Vector3d kDown(0.0, -1.0, 0.0);

// First-order quaternion integration of the body rate w over dt.
Eigen::Quaterniond advance(const Eigen::Quaterniond& q, const Eigen::Vector3d& w, double dt)
{
    // The rate multiplies from the right because it is measured in body axes. The first-order step
    // slightly lengthens the quaternion, which is why the result is normalised.
    const Eigen::Quaterniond dq = q * Eigen::Quaterniond(0.0, w.x(), w.y(), w.z());
    Eigen::Quaterniond out(
        q.w() + 0.5 * dt * dq.w(), q.x() + 0.5 * dt * dq.x(), q.y() + 0.5 * dt * dq.y(), q.z() + 0.5 * dt * dq.z());
    out.normalize();
    return out;
}

using frame_angles::levelling;

} // namespace

void prepareFrameTheta(OrvaneMetadata& metadata, ImuInfo& imu)
{
    // The table has as many rows as the shorter of the two lists, and the rates are summed without
    // any bias removal.
    imu.frame_theta = frame_angles::accumulate(metadata.imuTimes, metadata.gyro);
    const Eigen::Index n = imu.frame_theta.rows();
    const double first = imu.frame_times.empty() ? 0.0 : imu.frame_times.front();
    const double last = imu.frame_times.empty() ? 0.0 : imu.frame_times.back();
    printf_output(__FILE__, __func__, __LINE__, "-------------------- process imu --------------------\n");
    printf_output(__FILE__, __func__, __LINE__, "number gyro frames is %ld\n", static_cast<long>(n));
    printf_output(__FILE__, __func__, __LINE__, "video start pts is %f, end at %f , difference is %f\n", first, last,
        last - first);
    printf_output(__FILE__, __func__, __LINE__, "-----------------------------------------------------\n");
}

bool prepareGyroQuaternions(OrvaneMetadata& metadata, std::vector<Eigen::Quaterniond>& q, Eigen::Vector3d& bias)
{
    const std::vector<double>& t = metadata.imuTimes;
    const size_t n = t.size();
    q.clear();
    bias = Eigen::Vector3d::Zero();
    // No samples counts as success with an empty q; only mismatched lengths or a stop request
    // return false.
    if (n == 0) {
        return true;
    }
    if (metadata.gyro.size() != n || metadata.accel.size() != n) {
        logE(kModule, __func__, __LINE__, "unusable IMU samples: %zu times, %zu gyroscope, %zu accelerometer", n,
            metadata.gyro.size(), metadata.accel.size());
        return false;
    }
    const Eigen::Quaterniond initial = levelling(metadata.accel[0]);

    // Average levelling correction over the first samples.
    const size_t m = std::min(n, static_cast<size_t>(kGravityAverageSamples));
    Eigen::Vector4d sum = Eigen::Vector4d::Zero();
    Eigen::Quaterniond o = initial;
    // First pass: integrate the gyroscope alone from the first reading's levelling and measure at
    // each sample how far the rotated accelerometer is still from down. Averaging these
    // corrections keeps a single disturbed reading from fixing the starting tilt.
    for (size_t k = 0; k < m; ++k) {
        if (takeImuStopRequest()) {
            return false;
        }
        // A sample without forward time does not turn o, but its accelerometer reading still
        // enters the average.
        const double dt = k == 0 ? 0.0 : t[k] - t[k - 1];
        if (dt > 0.0) {
            o = advance(o, metadata.gyro[k], dt);
        }
        const Eigen::Quaterniond c = levelling(o * metadata.accel[k]);
        sum += Eigen::Vector4d(c.w(), c.x(), c.y(), c.z());
    }
    // Normalising makes a division by m unnecessary.
    Eigen::Quaterniond avg(sum[0], sum[1], sum[2], sum[3]);
    avg.normalize();

    const double beta = metadata.type == static_cast<OrvaneType>(4) ? kBetaType4 : kBeta;
    q.resize(n);
    // The average was measured in the reference axes, after o was applied, so it multiplies from
    // the left.
    q[0] = (avg * initial).normalized();
    Eigen::Vector3d b = Eigen::Vector3d::Zero();
    for (size_t k = 1; k < n; ++k) {
        if (takeImuStopRequest()) {
            // Unlike in the first pass, q is already partly filled here and must not be returned
            // half done.
            q.clear();
            return false;
        }
        const double dt = t[k] - t[k - 1];
        if (!(dt > 0.0) || !std::isfinite(dt)) {
            q[k] = q[k - 1]; // a repeated or backward time stamp moves nothing
            continue;
        }
        // The down direction as the previous orientation expects it in body axes; its cross
        // product with the measured direction gives the axis of the tilt error.
        const Eigen::Vector3d predicted = q[k - 1].conjugate() * kDown;
        const Eigen::Vector3d cross = predicted.cross(metadata.accel[k].normalized());
        const double len = cross.norm();
        // Only the axis is kept, so a tilt of 1 degree and one of 20 degrees are corrected at the
        // same rate. Parallel directions give a zero cross product, and the test avoids dividing
        // by it.
        const Eigen::Vector3d e = len > 0.0 ? Eigen::Vector3d(cross / len) : Eigen::Vector3d::Zero();
        // The bias integrates the error axis over time: an axis that stays the same for 10 s
        // shifts it by about 0.0026.
        b += kBiasGain * dt * e;
        const Eigen::Vector3d rate = (metadata.gyro[k] - b) - beta * e;
        q[k] = advance(q[k - 1], rate, dt);
    }
    bias = n >= 2 ? b : Eigen::Vector3d::Zero();
    return true;
}

void calcGyroQuaternions(OrvaneMetadata& metadata, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q)
{
    q.clear();
    const size_t frames = imu.frame_times.size();
    if (frames == 0 || imu.frame_theta.rows() == 0 || metadata.accel.empty()) {
        logE(kModule, __func__, __LINE__, "no frames (%zu) or accumulated angles (%ld rows)", frames,
            static_cast<long>(imu.frame_theta.rows()));
        return;
    }
    const double td = metadata.timeOffset;
    int hint = imu.rs_search_index;
    const Eigen::Vector3d a = interpVec3(metadata.imuTimes, metadata.accel, imu.frame_times[0] + td, hint);
    imu.rs_search_index = hint;
    // The levelling is stored apart and not multiplied into q, which starts at the identity. Each
    // q is thus relative to the first frame.
    imu.gravity_rotation = levelling(a).toRotationMatrix();

    for (const Eigen::Matrix3d& R : frame_angles::chain(
             frame_angles::differences(frame_angles::atFrames(metadata.imuTimes, imu.frame_theta, imu.frame_times, td)),
             Eigen::Matrix3d::Identity())) {
        q.emplace_back(R);
    }
}

void calOrientation(OrvaneMetadata& metadata, ImuInfo& imu)
{
    const auto start = std::chrono::steady_clock::now();
    // The shortest list sets the count, so surplus entries of the others are ignored.
    const size_t n = std::min({ metadata.imuTimes.size(), metadata.gyro.size(), metadata.accel.size() });
    IMU_COMPLEMENTARY filter;
    filter.setDoBiasEstimation(false);
    std::vector<Eigen::Quaterniond> orientation(n);
    for (size_t k = 0; k < n; ++k) {
        // The filter carries state from sample to sample, so every sample goes through it in time
        // order before frame times are looked up.
        filter.updata(metadata.gyro[k], metadata.accel[k], metadata.imuTimes[k]);
        filter.getOrientation(orientation[k]);
    }
    // The gravity terms are reset to the identity, replacing levelling left by another calculator;
    // the filter has already been given the accelerometer.
    imu.gravity_rotation = Eigen::Matrix3d::Identity();
    const size_t frames = imu.frame_times.size();
    imu.gravity_rotations.assign(frames, Eigen::Quaterniond::Identity());
    imu.stab_rotations.resize(frames);
    int hint = 0;
    for (size_t j = 0; j < frames; ++j) {
        imu.stab_rotations.write()[j]
            = interpQuternion(metadata.imuTimes, orientation, imu.frame_times[j] + metadata.timeOffset, hint);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    printf_output(__FILE__, __func__, __LINE__, "[cpu timer] gettheta %.2f ms\n", ms);
}

} // namespace velmor
