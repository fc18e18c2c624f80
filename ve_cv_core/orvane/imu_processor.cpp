// Offline orientation fusion and smoothing of one video's IMU samples, the
// debiased recomputation after a visual bias estimate, the photo levelling and
// the per-frame rotation lookups.
#include "ve_cv_core/orvane/imu_processor.h"

#include "base/velog.h"
#include "ve_cv_core/imu_filter/gyro_fusion.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/interp_utils.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velmor {

// One flag for the whole process, set by stopImuProcess and polled inside the long loops.
std::atomic<bool> global_stopImuProcess { false };

void stopImuProcess()
{
    global_stopImuProcess.store(true);
}

// Reading a request also clears it, so only the poll that sees it learns of the stop. Callers have
// to pass the false result straight up, since a later poll would find the flag down and carry on.
bool takeImuStopRequest()
{
    if (global_stopImuProcess.load(std::memory_order_relaxed)) {
        global_stopImuProcess.store(false);
        return true;
    }
    return false;
}

namespace {

constexpr const char* kModule = "IMUProcessor";
constexpr int64_t kMaxFrames = int64_t(1) << 24; // about 155 hours at 30 frames per second
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kBiasClip = 6.0; // VQF bias clipping limit, deg/s
constexpr double kTauAcc = 24.0; // gravity low-pass, s
constexpr double kTauAccShort = 3.0; // gravity low-pass of camera type 7, s
constexpr double kTauAccStart = 6.0; // gravity low-pass near the start after a bias estimate, s
constexpr double kStartWindow = 3.0; // s
constexpr double kTauSlow = 1.0; // smoothing at rest, s
constexpr double kTauFast = 0.1; // smoothing under fast motion, s
constexpr double kSpeedNorm = 125.0; // deg/s that selects the fast constant fully
constexpr double kDeviationThreshold = 0.5;

using Quats = std::vector<Eigen::Quaterniond>;
using Vec3s = std::vector<Eigen::Vector3d>;

bool stopRequested()
{
    return takeImuStopRequest();
}

bool finite3(const Eigen::Vector3d& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// Samples the fusion can run on: at least two, one gyroscope and one
// accelerometer sample per time, all finite, times strictly increasing.
bool usableSamples(const OrvaneMetadata& m, const char* caller)
{
    // Fewer than two samples give no sample period, and the loops below index all three lists by
    // the same k.
    const size_t n = m.imuTimes.size();
    if (n < 2 || m.gyro.size() != n || m.accel.size() != n) {
        logE(kModule, caller, __LINE__, "unusable IMU samples: %zu times, %zu gyroscope, %zu accelerometer", n,
            m.gyro.size(), m.accel.size());
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(m.imuTimes[k]) || !finite3(m.gyro[k]) || !finite3(m.accel[k])) {
            logE(kModule, caller, __LINE__, "IMU sample %zu is not a number", k);
            return false;
        }
        // Equal times are refused as well. Strict order makes the last time larger than the first,
        // which keeps the mean period positive and the sample rate finite.
        if (k > 0 && !(m.imuTimes[k] > m.imuTimes[k - 1])) {
            logE(
                kModule, caller, __LINE__, "IMU time %zu (%f) does not follow %f", k, m.imuTimes[k], m.imuTimes[k - 1]);
            return false;
        }
    }
    return true;
}

// Number of frames: the frame count, or the largest key of the per-frame time
// map + 1. False for a negative or implausibly large count, and for frame
// timing (frame times, exposure table, time offset) that is not all numbers.
bool frameCountOf(const OrvaneMetadata& m, int64_t& n, const char* caller)
{
    // Keys 0 to 299 give 300 frames. Widening to 64 bits before adding 1 keeps the largest 32-bit
    // key from overflowing.
    n = m.frameTimes.empty() ? m.frameCount : static_cast<int64_t>(m.frameTimes.rbegin()->first) + 1;
    if (n < 0 || n > kMaxFrames) {
        logE(kModule, caller, __LINE__, "frame count %lld out of range", static_cast<long long>(n));
        return false;
    }
    if (m.frameTimes.empty() && n > 0 && !(m.fps > 0 && std::isfinite(m.fps))) {
        logE(kModule, caller, __LINE__, "frame rate %f gives no frame times", m.fps);
        return false;
    }
    // The video start time is checked only without a frame map, because only then are frame times
    // computed from it.
    bool finite = std::isfinite(m.timeOffset) && std::isfinite(m.referenceExposure)
        && (!m.frameTimes.empty() || std::isfinite(m.videoStartTime));
    for (const auto& entry : m.frameTimes) {
        finite = finite && std::isfinite(entry.second);
    }
    // Tables of different lengths are not checked here; computeFrameTimes ignores them under the
    // same condition.
    if (m.exposureTimes.size() == m.exposureDurations.size()) {
        for (size_t i = 0; i < m.exposureTimes.size(); ++i) {
            finite = finite && std::isfinite(m.exposureTimes[i]) && std::isfinite(m.exposureDurations[i]);
        }
    }
    if (!finite) {
        logE(kModule, caller, __LINE__, "frame timing holds a value that is not a number");
        return false;
    }
    const int64_t exposureFrames
        = m.frameExposures.empty() ? 0 : static_cast<int64_t>(m.frameExposures.rbegin()->first) + 1;
    if (exposureFrames < 0 || exposureFrames > kMaxFrames) {
        logE(kModule, caller, __LINE__, "exposure map of %lld frames out of range",
            static_cast<long long>(exposureFrames));
        return false;
    }
    return true;
}

// A list of n values from a frame map: a frame missing from the map takes the
// value of the frame after it.
std::vector<double> fillDown(const std::map<int32_t, double>& map, int64_t n)
{
    std::vector<double> out(static_cast<size_t>(n), 0.0);
    // Runs from the back so that the following frame is already filled when a gap copies it.
    // Entries {0: 1.0, 3: 4.0} with n = 4 give 1.0, 4.0, 4.0, 4.0. Gaps after the last key would
    // stay 0, but callers pass the last key + 1.
    for (int64_t i = n - 1; i >= 0; --i) {
        const auto it = map.find(static_cast<int32_t>(i));
        if (it != map.end()) {
            out[static_cast<size_t>(i)] = it->second;
        } else if (i + 1 < n) {
            out[static_cast<size_t>(i)] = out[static_cast<size_t>(i + 1)];
        }
    }
    return out;
}

// Frame times, exposure values and the exposure shift. False when stopped.
bool computeFrameTimes(OrvaneMetadata& m, ImuInfo& imu, int64_t n, bool withExposureValues)
{
    if (m.frameTimes.empty()) {
        imu.frame_times.resize(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            // At 25 frames per second and a start of 2.0 s, frame 50 falls at 4.0 s.
            imu.frame_times.write()[static_cast<size_t>(i)] = static_cast<double>(i) / m.fps + m.videoStartTime;
        }
    } else {
        imu.frame_times = fillDown(m.frameTimes, n);
        if (withExposureValues) {
            const int64_t e = m.frameExposures.empty() ? 0 : static_cast<int64_t>(m.frameExposures.rbegin()->first) + 1;
            imu.frame_exposure_values = fillDown(m.frameExposures, e);
        }
    }
    if (!m.exposureTimes.empty() && m.exposureTimes.size() == m.exposureDurations.size()) {
        const double factor = m.exposureScale ? 0.1 : 0.5;
        imu.frame_exposures.resize(static_cast<size_t>(n));
        int hint = 0;
        for (size_t i = 0; i < imu.frame_times.size(); ++i) {
            if (stopRequested()) {
                return false;
            }
            // The exposure is looked up at the unshifted frame time, so this has to come before
            // the subtraction below.
            const double e = interp1(m.exposureTimes, m.exposureDurations, imu.frame_times[i], hint);
            imu.frame_exposures.write()[i] = e;
            // Exposures longer than the reference move the frame earlier, shorter ones later. With
            // e = 0.010 s, a reference of 0.002 s and factor 0.5, the frame moves 0.004 s earlier.
            imu.frame_times.write()[i] -= (e - m.referenceExposure) * factor;
        }
    }
    return true;
}

// Levelled series L[k] = g x conj(q[k]): the camera turned upright (with a
// half turn about z when it was mostly held upside down).
bool levelledSeries(const OrvaneMetadata& m, const Quats& q, Quats& levelled)
{
    const size_t n = q.size();
    size_t negative = 0;
    for (const Eigen::Vector3d& a : m.accel) {
        negative += a.y() < 0 ? 1 : 0;
    }
    // Majority vote over the clip, since an upright camera at rest reads negative y. A tie counts
    // as upside down: 5 of 10 samples is not more than 5.
    const bool upright = negative > m.accel.size() / 2;
    const Eigen::Vector3d target = upright ? Eigen::Vector3d(0, -1, 0) : Eigen::Vector3d(0, 1, 0);
    // Eigen's constructor takes w first, so this is (w, x, y, z) = (0, 0, 0, 1), a half turn about
    // z.
    const Eigen::Quaterniond halfTurnZ(0, 0, 0, 1);
    levelled.resize(n);
    for (size_t k = 0; k < n; ++k) {
        if (stopRequested()) {
            return false;
        }
        const Eigen::Quaterniond inv = q[k].conjugate();
        const Eigen::Vector3d up = inv * Eigen::Vector3d(0, -1, 0);
        // The shortest rotation between two nearly opposite vectors has an unstable axis. Aiming
        // at +y for an inverted camera keeps this rotation small, and the fixed half turn then
        // brings the vertical to (0, -1, 0) as in the upright case.
        Eigen::Quaterniond g = Eigen::Quaterniond::FromTwoVectors(up, target);
        if (!upright) {
            g = halfTurnZ * g;
        }
        levelled[k] = g * inv;
    }
    return true;
}

// Free series R[k] = conj(q[k]).
bool freeSeries(const Quats& q, Quats& free)
{
    free.resize(q.size());
    for (size_t k = 0; k < q.size(); ++k) {
        if (stopRequested()) {
            return false;
        }
        free[k] = q[k].conjugate();
    }
    return true;
}

double rotationAngle(const Eigen::Quaterniond& q)
{
    // Using atan2 keeps small angles accurate, where acos of a w close to 1 loses digits, and
    // depends only on the ratio of its arguments. For w = cos(0.005) and a vector part of length
    // sin(0.005) the result is 0.01 rad.
    return std::abs(2.0 * std::atan2(q.vec().norm(), q.w()));
}

// Forward then backward exponential smoothing of a signal in place.
void smoothBothWays(std::vector<double>& x, double alpha)
{
    const size_t n = x.size();
    for (size_t k = 1; k < n; ++k) {
        x[k] = x[k - 1] * (1 - alpha) + x[k] * alpha;
    }
    for (size_t k = n - 1; k-- > 0;) {
        x[k] = x[k + 1] * (1 - alpha) + x[k] * alpha;
    }
}

// Speed-adaptive zero-phase slerp smoothing of S in place; o1, o2, speed and
// deviation are working lists kept between the two series.
bool smoothSeries(Quats& S, double fs, Quats& o1, Quats& o2, std::vector<double>& speed, std::vector<double>& dev)
{
    const size_t n = S.size();
    // Share of the new sample per step for a given time constant. At 1000 samples per second aSlow
    // is about 0.0010 and aFast about 0.00995.
    const double aSlow = 1.0 - std::exp(-1.0 / (fs * kTauSlow));
    const double aFast = 1.0 - std::exp(-1.0 / (fs * kTauFast));
    o1.resize(n);
    o2.resize(n);
    speed.assign(n, 0.0);
    dev.assign(n, 0.0);

    for (size_t k = 1; k < n; ++k) {
        if (stopRequested()) {
            return false;
        }
        // Angle between neighbours as degrees per second: 0.001 rad per sample at 1000 samples per
        // second is about 57.3. speed[0] stays 0 because it has no predecessor.
        speed[k] = rotationAngle(S[k - 1].conjugate() * S[k]) * fs * kRadToDeg;
    }
    smoothBothWays(speed, aFast);
    for (double& s : speed) {
        // Now 1 means the fast constant. The value is not capped: at 250 deg/s it is 2, and the
        // weight goes beyond aFast to about 0.019 at 1000 samples per second.
        s /= kSpeedNorm;
    }

    Eigen::Quaterniond p = S[0];
    for (size_t k = 0; k < n; ++k) {
        if (stopRequested()) {
            return false;
        }
        const double w = (1 - speed[k]) * aSlow + speed[k] * aFast;
        // Eigen's slerp takes the shorter arc, so a sign flip between neighbouring quaternions
        // does not send the average the long way round.
        p = p.slerp(w, S[k]);
        o1[k] = p;
    }
    // Starts from the end of the forward result, and the opposite lag cancels the delay of the
    // first pass.
    p = o1[n - 1];
    for (size_t k = n; k-- > 0;) {
        if (stopRequested()) {
            return false;
        }
        const double w = (1 - speed[k]) * aSlow + speed[k] * aFast;
        p = p.slerp(w, o1[k]);
        o2[k] = p;
    }

    double largest = 0.0;
    for (size_t k = 0; k < n; ++k) {
        dev[k] = rotationAngle(S[k].conjugate() * o2[k]);
        largest = std::max(largest, dev[k]);
    }
    // Scales deviations by the clip's largest and drops those below half of it. If the largest is
    // 10 degrees, 4 degrees becomes 0 and 6 degrees becomes 0.6.
    if (largest > 0.0) {
        for (double& d : dev) {
            d /= largest;
            if (d < kDeviationThreshold) {
                d = 0.0;
            }
        }
        smoothBothWays(dev, aFast);
        const double after = *std::max_element(dev.begin(), dev.end());
        for (double& d : dev) {
            // Smoothing lowers the peak, so the list is scaled to 1 again and mapped to 0.5 to 1.
            // Speed then counts in full where the first round strayed most and by half where it
            // barely moved the view.
            d = ((after > 0.0 ? d / after : 0.0) + 1.0) / 2.0;
        }
    } else {
        // A series without any deviation: the speed alone drives the weights.
        std::fill(dev.begin(), dev.end(), 1.0);
    }

    p = o2[0];
    for (size_t k = 0; k < n; ++k) {
        if (stopRequested()) {
            return false;
        }
        // At speed 1 and deviation 0.5, sd is 0.5 and the weight lies midway between aSlow and
        // aFast, so such samples are smoothed more than in the first round.
        const double sd = speed[k] * dev[k];
        p = p.slerp((1 - sd) * aSlow + aFast * sd, o2[k]);
        o1[k] = p;
    }
    p = o1[n - 1];
    for (size_t k = n; k-- > 0;) {
        if (stopRequested()) {
            return false;
        }
        const double sd = speed[k] * dev[k];
        p = p.slerp((1 - sd) * aSlow + aFast * sd, o1[k]);
        S[k] = p;
    }
    return true;
}

// Per frame at its IMU time T: qa = q(T) into `stab` (when given) and
// smoothed(T) x qa into `turned`.
bool perFrameSeries(const OrvaneMetadata& m, const std::vector<double>& frameTimes, const Quats& q,
    const Quats& smoothed, Quats* stab, Quats& turned)
{
    const size_t n = frameTimes.size();
    if (stab) {
        stab->resize(n);
    }
    turned.resize(n);
    // Both lookups use the same time list and the same t, so they share one search hint.
    int hint = 0;
    for (size_t j = 0; j < n; ++j) {
        if (stopRequested()) {
            return false;
        }
        const double t = frameTimes[j] + m.timeOffset;
        const Eigen::Quaterniond qa = interpQuternion(m.imuTimes, q, t, hint);
        const Eigen::Quaterniond qs = interpQuternion(m.imuTimes, smoothed, t, hint);
        if (stab) {
            (*stab)[j] = qa;
        }
        // qa takes the camera into the world and qs takes the world into the smoothed view,
        // leaving the difference between real and smoothed motion. Without smoothing this would be
        // g alone for the levelled series and the identity for the free one.
        turned[j] = qs * qa;
    }
    return true;
}

double meanPeriod(const OrvaneMetadata& m)
{
    // Intervals number one less than samples: 1001 samples over 1 s give 0.001 s. Needs the two
    // samples that usableSamples guarantees.
    return (m.imuTimes.back() - m.imuTimes.front()) / static_cast<double>(m.imuTimes.size() - 1);
}

// The three per-frame series from the per-sample orientations q: the levelled
// series is smoothed and sampled first, then its list is reused for the free
// series, so only one smoothed series is held at a time.
bool rotationSeries(const OrvaneMetadata& m, const std::vector<double>& frameTimes, const Quats& q, Quats& stab,
    Quats& anti, Quats& nog)
{
    const double fs = 1.0 / meanPeriod(m);
    Quats series, o1, o2;
    std::vector<double> speed, dev;
    // The chain runs left to right and ends at the first false. Each step relies on the one before
    // having filled series, so the order cannot change; stab does not depend on the smoothing and
    // is written only in the first sampling.
    return levelledSeries(m, q, series) && smoothSeries(series, fs, o1, o2, speed, dev)
        && perFrameSeries(m, frameTimes, q, series, &stab, anti) && freeSeries(q, series)
        && smoothSeries(series, fs, o1, o2, speed, dev) && perFrameSeries(m, frameTimes, q, series, nullptr, nog);
}

Eigen::Matrix3d matrixAt(const Quats& main, const Quats& chosen, int frame)
{
    // A frame has to exist in both lists; a negative index, one past the end or an empty series
    // gives the identity.
    if (frame < 0 || static_cast<size_t>(frame) >= main.size() || static_cast<size_t>(frame) >= chosen.size()) {
        return Eigen::Matrix3d::Identity();
    }
    return chosen[static_cast<size_t>(frame)].toRotationMatrix();
}

} // namespace

bool prepareImuAndRollingShutter(OrvaneMetadata& metadata, ImuInfo& imu)
{
    // Drops a request left from before this run, which would otherwise end it at the first poll.
    global_stopImuProcess.store(false);
    // For a still this returns false after setting the gravity rotation, so no rolling-shutter
    // mesh is prepared.
    if (!processImuData(metadata, imu)) {
        return false;
    }
    return prepareRollingShutterMesh(metadata, imu);
}

bool prepareFrameTime(OrvaneMetadata& metadata, ImuInfo& imu)
{
    int64_t n = 0;
    if (!frameCountOf(metadata, n, __FUNCTION__)) {
        return false;
    }
    // Only frame times and exposures are filled here; the per-frame exposure values are left
    // alone, and no IMU samples are needed.
    return computeFrameTimes(metadata, imu, n, false);
}

bool processImuData(OrvaneMetadata& metadata, ImuInfo& imu)
{
    if (!metadata.hasImu) {
        printf_output(__FILE__, __FUNCTION__, __LINE__, "imu not ready\n");
        return false;
    }
    // A still has no series to compute: the outcome is imu.gravity_rotation, and the false return
    // does not mean that levelling failed.
    if (metadata.frameCount == 0) {
        calcGravityForImage(metadata, imu);
        return false;
    }
    int64_t frames = 0;
    if (!frameCountOf(metadata, frames, __FUNCTION__)) {
        return false;
    }
    if (frames == 0) {
        logE(kModule, __FUNCTION__, __LINE__, "no frames to stabilise");
        return false;
    }
    // Either stored list selects this path, but both must cover the frames. The IMU samples are
    // then neither checked nor fused.
    const bool stored = !metadata.fullStabOrientations.empty() || !metadata.antiShakeOrientations.empty();
    if (stored) {
        const auto need = static_cast<size_t>(frames);
        if (metadata.fullStabOrientations.size() < need || metadata.antiShakeOrientations.size() < need) {
            logE(kModule, __FUNCTION__, __LINE__, "stored rotations (%zu, %zu) do not cover %zu frames",
                metadata.fullStabOrientations.size(), metadata.antiShakeOrientations.size(), need);
            return false;
        }
    } else if (!usableSamples(metadata, __FUNCTION__)) {
        return false;
    }

    if (!computeFrameTimes(metadata, imu, frames, true)) {
        return false;
    }

    if (stored) {
        if (stopRequested()) {
            return false;
        }
        // frame_times holds exactly the number of frames checked against both lists above, so
        // begin() + n stays within them. Extra stored entries are dropped.
        const size_t n = imu.frame_times.size();
        imu.stab_rotations.assign(metadata.fullStabOrientations.begin(), metadata.fullStabOrientations.begin() + n);
        imu.anti_shake_rotations.assign(
            metadata.antiShakeOrientations.begin(), metadata.antiShakeOrientations.begin() + n);
        return true;
    }

    const double Ts = meanPeriod(metadata);
    {
        // Scoped so that these per-sample lists are freed before rotationSeries allocates its own.
        Quats qg;
        Vec3s acc;
        if (!fuseGyroBias(metadata.gyro, metadata.accel, Ts, kBiasClip, stopRequested, qg, acc)) {
            return false;
        }
        const double tau = metadata.type == ORVANE_TYPE_TARVO_MAX ? kTauAccShort : kTauAcc;
        if (!lowPassZeroPhase(acc, metadata.imuTimes, Ts, tau, 0.0, kStartWindow, stopRequested)) {
            return false;
        }
        if (!levelOrientations(qg, acc, stopRequested, imu.imu_orientations.write())) {
            return false;
        }
    }
    if (!rotationSeries(metadata, imu.frame_times, imu.imu_orientations, imu.stab_rotations.write(),
            imu.anti_shake_rotations.write(), imu.anti_shake_nog_rotations.write())) {
        return false;
    }
    if (metadata.hasVisualBias) {
        // The plain series are complete by now, so a failure in this step still returns true.
        updateImuData(metadata, imu);
    }
    return true;
}

// Needs imu.frame_times from an earlier run. The mean bias is taken off metadata.gyro itself, so
// the change outlives the call and a second call subtracts it again.
bool updateImuData(OrvaneMetadata& metadata, ImuInfo& imu)
{
    if (!usableSamples(metadata, __FUNCTION__)) {
        return false;
    }
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& b : metadata.gyroBiases) {
        mean += b;
    }
    // Without estimates the mean stays zero and the gyroscope samples keep their values. Biases of
    // 0.01 and 0.03 on one axis give 0.02.
    if (!metadata.gyroBiases.empty()) {
        mean /= static_cast<double>(metadata.gyroBiases.size());
    }
    // Tested before the subtraction, so a bad estimate leaves the samples as they were.
    if (!finite3(mean)) {
        logE(kModule, __FUNCTION__, __LINE__, "visual bias estimate is not a number");
        return false;
    }
    for (Eigen::Vector3d& g : metadata.gyro.write()) {
        g -= mean;
    }

    const double Ts = meanPeriod(metadata);
    // Kept local: imu.imu_orientations still holds the orientations from before the bias was
    // removed.
    Quats q6;
    {
        Quats qg;
        Vec3s acc;
        if (!fuseGyroBias(metadata.gyro, metadata.accel, Ts, kBiasClip, stopRequested, qg, acc)) {
            return false;
        }
        // Unlike the first fusion, this uses a shorter time constant near the start and the same
        // main constant for all camera types.
        if (!lowPassZeroPhase(acc, metadata.imuTimes, Ts, kTauAcc, kTauAccStart, kStartWindow, stopRequested)) {
            return false;
        }
        if (!levelOrientations(qg, acc, stopRequested, q6)) {
            return false;
        }
    }
    return rotationSeries(metadata, imu.frame_times, q6, imu.stab_rotations_debiased.write(),
        imu.anti_shake_rotations_debiased.write(), imu.anti_shake_nog_rotations_debiased.write());
}

void calcGravityForImage(OrvaneMetadata& metadata, ImuInfo& imu)
{
    if (metadata.accel.empty() || !finite3(metadata.accel.front()) || metadata.accel.front().norm() <= 0.0) {
        logE(kModule, __FUNCTION__, __LINE__, "no usable accelerometer sample: the still is not levelled");
        imu.gravity_rotation.setIdentity();
        return;
    }
    const Eigen::Vector3d v = metadata.accel.front().normalized();
    // Shortest turn that brings the measured direction to (0, -1, 0); heading is not determined by
    // gravity. A reading of (0, -9.8, 0) gives the identity, and normalising makes the unit
    // irrelevant.
    imu.gravity_rotation = Eigen::Quaterniond::FromTwoVectors(v, Eigen::Vector3d(0, -1, 0)).toRotationMatrix();
}

Eigen::Matrix3d makeEquiRotationAt_FullStab(ImuInfo& imu, int frame, bool /*level*/, bool debiased)
{
    // The debiased list is used only when asked for and present; otherwise the plain one answers.
    const Quats& chosen
        = debiased && !imu.stab_rotations_debiased.empty() ? imu.stab_rotations_debiased : imu.stab_rotations;
    return matrixAt(imu.stab_rotations, chosen, frame);
}

Eigen::Matrix3d makeEquiRotationAt_AntiShake(ImuInfo& imu, int frame, bool level, bool debiased)
{
    // level picks the levelled or the free series, and debiased then its twin if that has been
    // computed. The frame is also checked against the levelled plain list, whichever series is
    // chosen.
    const Quats& plain = level ? imu.anti_shake_rotations : imu.anti_shake_nog_rotations;
    const Quats& twin = level ? imu.anti_shake_rotations_debiased : imu.anti_shake_nog_rotations_debiased;
    const Quats& chosen = debiased && !twin.empty() ? twin : plain;
    return matrixAt(imu.anti_shake_rotations, chosen, frame);
}

Eigen::Matrix3d makeEquiRotationGravity(ImuInfo& imu)
{
    return imu.gravity_rotation;
}

} // namespace velmor
