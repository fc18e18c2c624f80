/*
 * Turns a stream of IMU samples into orientation histories and answers queries about them by time.
 * parseIMU runs each sample through the integrators that workMode selects and appends the results
 * to vectors that share their indices with times; the queries interpolate in these at the asked
 * time plus td. Rotations that level the view and cancel heading are smoothed before they are
 * stored, while the row queries use the plain gyroscope history in every mode. Batch inputs and
 * queries hold the mutex, since queries also pass the stored hints on to the interpolation.
 */
#include "ve_cv_core/imu_filter/orvane_realtime.h"

#include "base/velog.h"
#include "ve_cv_core/imu_filter/vqf.h"
#include "ve_cv_core/orvane/interp_utils.h"

#include <algorithm>
#include <cmath>

namespace velmor {
namespace {

// Angle of the rotation that takes a onto b.
double angleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b)
{
    const Eigen::Quaterniond d = a.conjugate() * b;
    return std::abs(2.0 * std::atan2(d.vec().norm(), d.w()));
}

// Eigen's slerp rule with weight s towards b (s may leave [0, 1]).
Eigen::Quaterniond slerpTowards(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double s)
{
    return a.slerp(s, b);
}

template <typename T> void eraseFront(std::vector<T>& v, size_t n)
{
    // The count is capped at the vector's size, so asking for too many empties it instead of
    // running past the end.
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

void lowerHint(int& hint, int by)
{
    // Indices shift down when the front of a vector is erased: after 30000 entries go, a hint of
    // 35000 becomes 5000, and one of 20000 becomes 0.
    hint = std::max(0, hint - by);
}

} // namespace

OrvanoRealTime::OrvanoRealTime(int mode, bool upsideDownMount, double offset, double readout, double samplePeriod)
    : cameraType(-1)
    , workMode(mode)
    , td(offset)
    , ts(readout)
    , upsideDown(upsideDownMount)
{
    reset();
    // Mode 4 gets its filter only here, after reset(), and its smoothing follows the caller's
    // sample period. Mode 3 assumes a fixed rate of 802 samples per second instead.
    if (workMode == 4) {
        VQFParams params;
        params.biasLimit = 6.0;
        vqf = std::make_shared<VQF>(params, samplePeriod, -1.0, -1.0);
        setAdaptiveRate(1.0 / samplePeriod);
    } else if (workMode == 3) {
        setAdaptiveRate(802.0);
    }
    eraseCount = 30000;
    maxSamples = 40000;
}

OrvanoRealTime::OrvanoRealTime(int type, int mode, bool upsideDownMount)
    : cameraType(type)
    , workMode(mode)
    , upsideDown(upsideDownMount)
{
    // Each type has its own pair: td is added to every query time, and ts is the time span the
    // rows of one frame are spread over.
    switch (type) {
    case 1:
    case 2:
        td = -0.0163;
        ts = 0.0325;
        break;
    case 3:
        td = -0.032;
        ts = 0.0333667;
        break;
    case 4:
        td = 0.0116;
        ts = 0.0236;
        break;
    case 5:
        td = -0.14158889;
        ts = 0.02543;
        break;
    default:
        td = 0.0;
        ts = 0.033366700033366704;
        break;
    }
    reset();
    if (workMode == 3) {
        setAdaptiveRate(802.0);
    }
}

OrvanoRealTime::~OrvanoRealTime() = default;

double OrvanoRealTime::get_alpha(double sampleRate, double tau)
{
    // Weight of a new sample in a first-order low-pass. At 802 samples per second, tau = 1 gives
    // about 0.00125 and tau = 0.1 about 0.0124.
    return 1.0 - std::exp(-1.0 / (tau * sampleRate));
}

void OrvanoRealTime::setAdaptiveRate(double f)
{
    rate = f;
    speedScale = f * degPerRad;
    alphaSlow = get_alpha(f, 1.0);
    alphaFast = get_alpha(f, 0.1);
}

void OrvanoRealTime::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    resetLocked();
}

// Expects the mutex to be held: it is a std::mutex, which the same thread must not lock twice, so
// a method that has it must call this and not reset(). Mode, timing values and smoothing weights
// survive. smoothedSpeed needs no clearing, because smoothAdaptive restarts it once antiQuats is
// empty.
void OrvanoRealTime::resetLocked()
{
    gyroIntegrator.reset();
    complementary.reset();
    gyroQuats.clear();
    fullQuats.clear();
    antiQuats.clear();
    gyroOnlyQuats.clear();
    times.clear();
    exposureTimes.clear();
    exposures.clear();
    antiState = Eigen::Quaterniond::Identity();
    lastRaw = Eigen::Quaterniond::Identity();
    gyroOnlyState = Eigen::Quaterniond::Identity();
    gyroOnlyLast = Eigen::Quaterniond::Identity();
    gyroOnlyRotation.setIdentity();
    gyroOnlyStarted = false;
    antiHint = exposureHint = gyroOnlyHint = timeHint = 0;
    if (vqf) {
        vqf->resetState();
    }
}

void OrvanoRealTime::turnOnGravity(bool on)
{
    const int mode = on ? 0 : 1;
    if (mode != workMode) {
        // Modes fill different vectors, so the history goes before the switch; otherwise the new
        // mode's vectors would no longer line up with times. Asking for the current mode keeps
        // everything.
        reset();
    }
    workMode = mode;
}

void OrvanoRealTime::setTdTsFromCamParams(int width, int fps)
{
    logD("OrvanoRealTime", "setTdTsFromCamParams", __LINE__, "setTdTsFromCamParams %d, %d", width, fps);
    // Only type 4 has timings that depend on the recording format. Objects built with explicit
    // timings have type -1 and keep them, and an unlisted width or frame rate changes nothing.
    if (cameraType != 4) {
        return;
    }
    if (width == 3472 || width == 7680) {
        td = 0.0111;
        ts = 0.024;
    } else if (width == 3840 || width == 5760) {
        if (fps == 50) {
            td = 0.0074;
            ts = 0.016;
        } else if (fps == 60) {
            td = 0.0052;
            ts = 0.0115;
        } else if (fps == 100 || fps == 120) {
            td = 0.005;
        }
    }
}

// Returns the rotation that, multiplied by q from the left, leaves only the shortest tilt from the
// sensor's up direction to (0, -1, 0). If q is a pure turn about y, u is already (0, -1, 0), the
// tilt is the identity and the result is q's conjugate, which cancels the heading completely.
Eigen::Quaterniond OrvanoRealTime::headingCorrection(const Eigen::Quaterniond& q) const
{
    const Eigen::Vector3d down(0.0, -1.0, 0.0);
    const Eigen::Vector3d u = q.toRotationMatrix().transpose() * down; // the world's up in sensor axes
    if (!upsideDown) {
        return Eigen::Quaterniond::FromTwoVectors(u, down) * q.conjugate();
    }
    // For an upside-down mount u lies near (0, 1, 0). Tilting it there and then adding a fixed
    // half turn about z reaches (0, -1, 0) without a near-180-degree FromTwoVectors, whose axis
    // would be unstable.
    const Eigen::Quaterniond halfTurnZ(0.0, 0.0, 0.0, 1.0);
    return halfTurnZ * Eigen::Quaterniond::FromTwoVectors(u, -down) * q.conjugate();
}

Eigen::Quaterniond OrvanoRealTime::smoothSimple(
    const Eigen::Quaterniond& state, const Eigen::Quaterniond& raw, bool firstSample) const
{
    if (firstSample) {
        return raw;
    }
    // The weight grows with the distance, so the state follows large deviations faster: a gap of
    // 90 degrees gives 0.5 * smoothGain + smoothOffset.
    const double s = angleBetween(state, raw) / M_PI * smoothGain + smoothOffset;
    return slerpTowards(state, raw, s);
}

Eigen::Quaterniond OrvanoRealTime::smoothAdaptive(const Eigen::Quaterniond& raw)
{
    // An empty antiQuats marks the first sample, so this must run before the caller appends its
    // result.
    if (antiQuats.empty()) {
        lastRaw = raw;
        smoothedSpeed = 0.0;
        antiState = raw;
        return raw;
    }
    // Speed comes from two successive raw inputs, not from the lagging antiState, so the filter's
    // own delay does not count as motion.
    const double theta = angleBetween(lastRaw, raw);
    lastRaw = raw;
    smoothedSpeed = (1.0 - alphaFast) * smoothedSpeed + theta * speedScale * alphaFast;
    const double v = smoothedSpeed / (refSpeed * refFraction);
    // Blends the two weights by speed: v = 0 gives alphaSlow and v = 1 alphaFast. At 802 samples
    // per second, v = 0.5 gives about 0.0068. v is not capped, so faster motion goes beyond
    // alphaFast.
    const double gain = (1.0 - v) * alphaSlow + v * alphaFast;
    antiState = slerpTowards(antiState, raw, gain);
    return antiState;
}

bool OrvanoRealTime::parseIMU(const std::vector<Eigen::Vector3d>& gyro, const std::vector<Eigen::Vector3d>& acc,
    const std::vector<double>& sampleTimes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Surplus entries of the longer inputs are ignored.
    const size_t n = std::min({ gyro.size(), acc.size(), sampleTimes.size() });
    for (size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d& g = gyro[i];
        const Eigen::Vector3d& a = acc[i];
        const double t = sampleTimes[i];
        // Runs in every mode, because the row queries read gyroQuats whatever workMode is.
        gyroIntegrator.updata(g, t);
        Eigen::Quaterniond qg;
        gyroIntegrator.getOrientation(qg);
        gyroQuats.push_back(qg);
        times.push_back(t);
        switch (workMode) {
        case 0:
        case 2:
        case 3: {
            complementary.updata(g, a, t);
            Eigen::Quaterniond q;
            complementary.getOrientation(q);
            // Read before antiQuats grows, or the first sample would be blended with the identity
            // left by the reset.
            const bool first = antiQuats.empty();
            fullQuats.push_back(q);
            const Eigen::Quaterniond raw = headingCorrection(q);
            if (workMode == 3) {
                antiQuats.push_back(smoothAdaptive(raw));
            } else {
                antiState = smoothSimple(antiState, raw, first);
                antiQuats.push_back(antiState);
            }
            break;
        }
        case 1: {
            const Eigen::Quaterniond raw = qg.conjugate();
            gyroOnlyState = smoothSimple(gyroOnlyState, raw, gyroOnlyQuats.empty());
            // What is stored is the motion left after smoothing: if the state followed the raw
            // conjugate exactly, the product would be the identity.
            gyroOnlyQuats.push_back(gyroOnlyState * qg);
            break;
        }
        case 4: {
            if (!vqf) {
                break; // only the five-argument constructor prepares this mode
            }
            const double gyr[3] = { g.x(), g.y(), g.z() };
            const double accel[3] = { a.x(), a.y(), a.z() };
            vqf->update(gyr, accel);
            double q6[4];
            vqf->getQuat6D(q6);
            const Eigen::Quaterniond q(q6[0], q6[1], q6[2], q6[3]);
            fullQuats.push_back(q);
            antiQuats.push_back(smoothAdaptive(headingCorrection(q)));
            break;
        }
        default:
            break;
        }
    }
    discardOld();
    return true;
}

void OrvanoRealTime::discardOld()
{
    if (static_cast<int>(times.size()) > maxSamples) {
        // Cutting a large block at once keeps the costly shift of the vectors rare. With limits of
        // 40000 and 30000, the 40001st sample leaves the newest 10001. Each vector filled in the
        // current mode must lose the same count, or its indices stop matching times.
        const size_t n = static_cast<size_t>(std::max(0, eraseCount));
        eraseFront(gyroQuats, n);
        eraseFront(times, n);
        lowerHint(timeHint, eraseCount);
        if (workMode == 1) {
            eraseFront(gyroOnlyQuats, n);
            lowerHint(gyroOnlyHint, eraseCount);
        } else if (workMode == 0 || workMode == 2 || workMode == 3 || workMode == 4) {
            eraseFront(fullQuats, n);
            eraseFront(antiQuats, n);
            lowerHint(antiHint, eraseCount);
        }
    }
}

bool OrvanoRealTime::parseSHR(const std::vector<double>& frameExposureTimes, const std::vector<double>& frameExposures)
{
    std::lock_guard<std::mutex> lock(mutex);
    const size_t n = std::min(frameExposureTimes.size(), frameExposures.size());
    exposureTimes.insert(exposureTimes.end(), frameExposureTimes.begin(), frameExposureTimes.begin() + n);
    exposures.insert(exposures.end(), frameExposures.begin(), frameExposures.begin() + n);
    if (static_cast<int>(exposureTimes.size()) > maxSamples) {
        const size_t erase = static_cast<size_t>(std::max(0, eraseCount));
        eraseFront(exposureTimes, erase);
        eraseFront(exposures, erase);
        lowerHint(exposureHint, eraseCount);
    }
    return true;
}

int OrvanoRealTime::pushQuaternion(const Eigen::Quaterniond& q, double t)
{
    fullQuats.push_back(q);
    times.push_back(t);
    return 0;
}

void OrvanoRealTime::clearOldData()
{
    // Drops the oldest entries. The size test comes first because the unsigned difference would
    // wrap for a shorter vector.
    auto keep = [](auto& v, size_t most) {
        if (v.size() > most) {
            eraseFront(v, v.size() - most);
        }
    };
    keep(times, 30000);
    keep(exposureTimes, 750);
    keep(exposures, 750);
    keep(gyroOnlyQuats, 30000);
    keep(fullQuats, 30000);
    keep(gyroQuats, 30000);
    keep(antiQuats, 30000);
}

double OrvanoRealTime::exposureShifted(double t)
{
    if (exposureTimes.empty()) {
        return t;
    }
    const double e = interp1(exposureTimes, exposures, t, exposureHint);
    // Moves the time earlier by half of the exposure beyond 0.0005: an exposure of 0.0105 gives t
    // - 0.005. The mutex must be held, as the hint is shared.
    return t - (e - 0.0005) / 2.0;
}

bool OrvanoRealTime::getFullAndAntiQuaternionByTime(double t, Eigen::Quaterniond& full, Eigen::Quaterniond& anti)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (fullQuats.empty()) {
        full = Eigen::Quaterniond::Identity();
        anti = Eigen::Quaterniond::Identity();
        return false;
    }
    // Only mode 4 writes full and anti here; in other modes the caller's values stay as they were
    // and the result is still true.
    if (workMode == 4) {
        const double x = t + td;
        full = interpQuternion(times, fullQuats, x, antiHint);
        // anti receives the smoothed correction already applied to full, not the correction alone.
        anti = interpQuternion(times, antiQuats, x, antiHint) * full;
    }
    return true;
}

bool OrvanoRealTime::rowsAt(double t, std::vector<Eigen::Quaterniond>& rows)
{
    // Row times lie symmetrically around t + td: with t = 10, td = 0.0111 and ts = 0.024 they run
    // from 9.9991 to 10.0231.
    const std::vector<double> rowTimes = line_space(td + t - ts / 2, td + t + ts / 2, rsRows);
    const Eigen::Quaterniond centre = interpQuternion(times, gyroQuats, t + td, timeHint).conjugate();
    rows.resize(rowTimes.size());
    for (size_t k = 0; k < rowTimes.size(); ++k) {
        // Each row is relative to the frame's centre, so a row at the centre time is the identity.
        rows[k] = centre * interpQuternion(times, gyroQuats, rowTimes[k], timeHint);
    }
    // True only when the newest sample is later than the last row. times must not be empty, which
    // both callers check first.
    return times.back() > t + td + ts / 2;
}

bool OrvanoRealTime::getRsQuaternionByTime(double t, std::vector<Eigen::Quaterniond>& rows)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (times.empty()) {
        rows.resize(static_cast<size_t>(rsRows), Eigen::Quaterniond::Identity());
        return false;
    }
    return rowsAt(t, rows);
}

bool OrvanoRealTime::getThetasByTime(double t, std::vector<Eigen::Matrix3f>& out)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (times.empty()) {
        return false;
    }
    std::vector<Eigen::Quaterniond> rows;
    // Unlike getRsQuaternionByTime, this shifts the time by the exposure before the rows are
    // placed.
    const bool covered = rowsAt(exposureShifted(t), rows);
    out.resize(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        out[k] = rows[k].toRotationMatrix().cast<float>();
    }
    return covered;
}

bool OrvanoRealTime::getRotationByTime(double t, Eigen::Matrix3d& R)
{
    std::lock_guard<std::mutex> lock(mutex);
    t = exposureShifted(t);
    if (gyroQuats.empty()) {
        R.setIdentity();
        return false;
    }
    const double x = t + td;
    // Mode 2 gives the unsmoothed orientation, modes 0 and 3 the levelled one. Mode 4 is not
    // served here and leaves R as the caller passed it, although the result is true.
    switch (workMode) {
    case 2:
        if (!fullQuats.empty()) {
            R = interpQuternion(times, fullQuats, x, antiHint).toRotationMatrix();
        }
        break;
    case 0:
    case 3:
        if (!fullQuats.empty()) {
            const Eigen::Quaterniond full = interpQuternion(times, fullQuats, x, antiHint);
            R = (interpQuternion(times, antiQuats, x, antiHint) * full).toRotationMatrix();
        }
        break;
    case 1: {
        // The first call after a reset answers the identity without a lookup.
        if (!gyroOnlyStarted) {
            gyroOnlyStarted = true;
            R.setIdentity();
            break;
        }
        const Eigen::Quaterniond q = interpQuternion(times, gyroOnlyQuats, x, gyroOnlyHint);
        // The increments chain up from the identity: after lookups q1 and q2 the product is q1 *
        // conj(q1) * q2 = q2.
        gyroOnlyRotation = gyroOnlyRotation * (gyroOnlyLast.conjugate() * q).toRotationMatrix();
        gyroOnlyLast = q;
        R = gyroOnlyRotation;
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace velmor
