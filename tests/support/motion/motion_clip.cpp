/*
 * Samples one closed-form camera motion into IMU readings and frame times, and measures how far a
 * set of stabilising rotations strays from it. The constructor fills the public vectors through
 * gyroSample and accelSample, which both derive from orientation, so sensor data and truth
 * describe one path. fillMetadata copies those vectors out, and fullLockErrors goes back to
 * orientation for the truth at a frame's time. The sampling methods depend on nothing but the time
 * and the spec copied at construction.
 */
#include "motion/motion_clip.h"

#include "ve_cv_core/orvane/orvane_metadata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vetest {
namespace motion {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Shake components: per camera axis two sines (Hz), each of half the peak.
constexpr std::array<std::array<double, 2>, 3> kShakeHz = { { { 2.3, 5.9 }, { 3.1, 7.7 }, { 4.3, 2.7 } } };

uint64_t splitmix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A standard normal value that depends only on (seed, channel, t).
double gaussian(unsigned seed, int channel, double t)
{
    // Rounding to whole microseconds gives times that differ by floating-point error the same
    // noise.
    const auto micros = static_cast<uint64_t>(static_cast<int64_t>(std::llround(t * 1e6)));
    // Seeds below 2^24 and times from 0 to about 4295 s (2^32 microseconds) keep time, seed and
    // channel in separate bits.
    const uint64_t h1 = splitmix(micros ^ (uint64_t(seed) << 32) ^ (uint64_t(channel) << 56));
    const uint64_t h2 = splitmix(h1);
    // The + 1 keeps the logarithm below away from 0, where it has no finite value.
    const double u1 = (static_cast<double>(h1 >> 11) + 1.0) / 9007199254740993.0; // (0, 1]
    const double u2 = static_cast<double>(h2 >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

Eigen::Quaterniond fromRotationVector(const Eigen::Vector3d& v)
{
    const double angle = v.norm();
    if (angle < 1e-300) {
        return Eigen::Quaterniond::Identity();
    }
    return Eigen::Quaterniond(Eigen::AngleAxisd(angle, v / angle));
}

} // namespace

MotionClip::MotionClip(const MotionSpec& spec)
    : s(spec)
{
    const auto samples = static_cast<size_t>(std::llround(s.duration * s.imuRate));
    imuTimes.reserve(samples);
    gyro.reserve(samples);
    accel.reserve(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double t = s.imuStart + static_cast<double>(i) / s.imuRate;
        imuTimes.push_back(t);
        gyro.push_back(gyroSample(t));
        accel.push_back(accelSample(t));
    }
    // The 1e-9 saves the last frame when the product of span and rate lands just below a whole
    // number.
    const auto frames = static_cast<size_t>(std::floor(s.videoSeconds * s.fps + 1e-9));
    for (size_t j = 0; j < frames; ++j) {
        frameTimes.push_back(s.videoStart + static_cast<double>(j) / s.fps);
        exposures.push_back(s.exposure);
    }
}

double MotionClip::motionTime(double t) const
{
    // Clamping to 0 holds pan and shake at zero turn during the rest, and both start from there
    // without a jump.
    return std::max(0.0, t - (s.imuStart + s.restSeconds));
}

Eigen::Quaterniond MotionClip::shake(double t) const
{
    const double tau = motionTime(t);
    Eigen::Vector3d v;
    for (int axis = 0; axis < 3; ++axis) {
        v[axis] = 0.5 * s.shakeAmplitude
            * (std::sin(2 * kPi * kShakeHz[axis][0] * tau) + std::sin(2 * kPi * kShakeHz[axis][1] * tau));
    }
    return fromRotationVector(v);
}

Eigen::Quaterniond MotionClip::panPath(double t) const
{
    return Eigen::Quaterniond(Eigen::AngleAxisd(s.panRate * motionTime(t), Eigen::Vector3d::UnitY()));
}

Eigen::Quaterniond MotionClip::orientation(double t) const
{
    // Eigen takes w first, so this is z = 1: a half turn about z.
    const Eigen::Quaterniond flip = s.upsideDown ? Eigen::Quaterniond(0, 0, 0, 1) : Eigen::Quaterniond::Identity();
    return (panPath(t) * flip * shake(t)).normalized();
}

Eigen::Vector3d MotionClip::bodyRate(double t) const
{
    constexpr double h = 1e-4;
    // The turn from t - h to t + h in camera axes; dividing its angle by 2h gives the rate.
    const Eigen::Quaterniond d = orientation(t - h).conjugate() * orientation(t + h);
    // q and -q are the same turn; choosing w >= 0 reads it as the short way round.
    const Eigen::AngleAxisd aa(d.w() < 0 ? Eigen::Quaterniond(-d.coeffs()) : d);
    return aa.axis() * (aa.angle() / (2 * h));
}

Eigen::Vector3d MotionClip::specificForce(double t) const
{
    return orientation(t).conjugate() * Eigen::Vector3d(0, -s.gravity, 0);
}

Eigen::Vector3d MotionClip::gyroSample(double t) const
{
    Eigen::Vector3d g = bodyRate(t) + s.gyroBias;
    if (s.gyroNoise > 0) {
        for (int c = 0; c < 3; ++c) {
            g[c] += s.gyroNoise * gaussian(s.seed, c, t);
        }
    }
    return g;
}

Eigen::Vector3d MotionClip::accelSample(double t) const
{
    Eigen::Vector3d a = specificForce(t);
    if (s.accNoise > 0) {
        for (int c = 0; c < 3; ++c) {
            // Channels 3 to 5 keep this noise independent of the gyroscope's channels 0 to 2 at
            // the same time.
            a[c] += s.accNoise * gaussian(s.seed, 3 + c, t);
        }
    }
    return a;
}

void MotionClip::fillMetadata(velmor::OrvaneMetadata& m, int cameraType) const
{
    m.type = static_cast<velmor::OrvaneType>(cameraType);
    m.hasImu = true;
    m.imuTimes = imuTimes;
    m.gyro = gyro;
    m.accel = accel;
    m.frameCount = static_cast<int64_t>(frameTimes.size());
    m.fps = s.fps;
    m.videoStartTime = s.videoStart;
    m.videoEndTime = s.videoStart + s.videoSeconds;
    m.frameTimes.clear();
    m.frameExposures.clear();
    m.exposureTimes = frameTimes;
    m.exposureDurations = exposures;
    m.referenceExposure = s.exposure;
    m.timeOffset = s.timeOffset;
    m.readoutTime = s.readoutTime;
}

double angleDeg(const Eigen::Quaterniond& q)
{
    const double v = q.vec().norm();
    // Stays accurate for tiny angles, where an arc cosine of w loses digits; abs makes q and -q
    // give the same angle, 0 to 180.
    return 2.0 * std::atan2(v, std::abs(q.w())) * 180.0 / kPi;
}

Spread spreadOf(const std::vector<double>& values)
{
    Spread out;
    if (values.empty()) {
        return out;
    }
    double sum = 0;
    for (double v : values) {
        sum += v * v;
        out.max = std::max(out.max, std::abs(v));
    }
    out.rms = std::sqrt(sum / static_cast<double>(values.size()));
    return out;
}

Eigen::Quaterniond meanRotation(const std::vector<Eigen::Quaterniond>& qs)
{
    Eigen::Vector4d sum = Eigen::Vector4d::Zero();
    for (const Eigen::Quaterniond& q : qs) {
        // Without the sign flip q and -q would cancel out although they are the same rotation. qs
        // must hold at least one rotation, as a zero sum has no direction.
        sum += (q.coeffs().dot(qs.front().coeffs()) < 0 ? -q.coeffs() : q.coeffs());
    }
    Eigen::Quaterniond m;
    m.coeffs() = sum.normalized();
    return m;
}

double vectorAngleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b)
{
    return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / M_PI;
}

LockErrors fullLockErrors(
    const MotionClip& clip, const std::vector<Eigen::Quaterniond>& stab, const std::vector<double>& frameTimes)
{
    std::vector<Eigen::Quaterniond> offsets;
    std::vector<double> tilt;
    for (int j = 0; j < clip.frameCount(); ++j) {
        // stab, and frameTimes unless empty, need an entry for each frame of the clip; the index
        // is not checked.
        const double t = frameTimes.empty() ? clip.frameImuTime(j) : frameTimes[static_cast<size_t>(j)];
        const Eigen::Quaterniond truth = clip.orientation(t);
        // If stab[j] is H times the truth for one fixed H, each offset is H, the mean is H and the
        // lock error is 0.
        offsets.push_back(stab[static_cast<size_t>(j)] * truth.conjugate());
        const Eigen::Vector3d upInCamera = truth.conjugate() * Eigen::Vector3d(0, -1, 0);
        tilt.push_back(vectorAngleDeg(stab[static_cast<size_t>(j)] * upInCamera, Eigen::Vector3d(0, -1, 0)));
    }
    const Eigen::Quaterniond mean = meanRotation(offsets);
    std::vector<double> lock;
    for (const Eigen::Quaterniond& o : offsets) {
        lock.push_back(angleDeg(mean.conjugate() * o));
    }
    return { spreadOf(lock), spreadOf(tilt) };
}

} // namespace motion
} // namespace vetest
