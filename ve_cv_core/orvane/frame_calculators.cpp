/*
 * Fills the per-frame rotation series of ImuInfo, either from gyroscope samples or from
 * orientations the caller passes in. The v1 functions sample the accumulated angle table at the
 * frame times, take frame-to-frame differences and chain them onto the first frame's levelling, so
 * prepareFrameTheta has to run before them. calcAntiShakeNoG integrates its own filtered rates and
 * needs no table, while the functions taking q smooth, copy or level those quaternions directly.
 * They share the frame times, the search index and gravity_rotation through ImuInfo.
 */
#include "ve_cv_core/orvane/frame_calculators.h"

#include "base/velog.h"
#include "ve_cv_core/orvane/frame_angles.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

constexpr const char* kModule = "FrameCalculators";
using Quats = std::vector<Eigen::Quaterniond>;
using namespace frame_angles;

// The callers index times, gyroscope and accelerometer with one subscript, so the lengths must
// match. With needTheta the angle table must also have one row per sample, which rejects a table
// built from a different number of samples.
bool haveFrames(const OrvaneMetadata& m, const ImuInfo& imu, bool needTheta, const char* caller)
{
    const size_t n = m.imuTimes.size();
    if (imu.frame_times.empty() || n < 2 || m.gyro.size() != n || m.accel.size() != n
        || (needTheta && static_cast<size_t>(imu.frame_theta.rows()) != n)) {
        logE(kModule, caller, __LINE__, "no frames (%zu), unusable samples (%zu) or no accumulated angles (%ld rows)",
            imu.frame_times.size(), n, static_cast<long>(imu.frame_theta.rows()));
        return false;
    }
    return true;
}

// Levelling rotation of the accelerometer at the first frame (gravity_rotation).
Eigen::Quaterniond firstFrameLevelling(OrvaneMetadata& m, ImuInfo& imu)
{
    // The search index is read from imu and stored back, so the next lookup that uses it starts
    // where this one ended.
    int hint = imu.rs_search_index;
    const Eigen::Vector3d a = interpVec3(m.imuTimes, m.accel, imu.frame_times[0] + m.timeOffset, hint);
    imu.rs_search_index = hint;
    const Eigen::Quaterniond L = levelling(a);
    imu.gravity_rotation = L.toRotationMatrix();
    return L;
}

Quats toQuats(const std::vector<Eigen::Matrix3d>& R)
{
    Quats out;
    out.reserve(R.size());
    for (const Eigen::Matrix3d& r : R) {
        out.emplace_back(r);
    }
    return out;
}

Eigen::Vector4d coeffs(const Eigen::Quaterniond& q)
{
    // Order is w, x, y, z, as the Quaterniond constructor in fromCoeffs takes it; Eigen's own
    // coeffs() puts w last.
    return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z());
}

// Component-wise mean of q over [i - half, i + half] clipped to the list.
Eigen::Vector4d windowMean(const Quats& q, int i, int half)
{
    const int n = static_cast<int>(q.size());
    // Near the ends the window shrinks and the divisor shrinks with it: i = 0 with half = 30
    // averages 31 entries, not 61. The mean is generally not of unit length, so callers normalise
    // after using it.
    const int a = std::max(0, i - half);
    const int b = std::min(n - 1, i + half);
    Eigen::Vector4d sum = Eigen::Vector4d::Zero();
    for (int k = a; k <= b; ++k) {
        sum += coeffs(q[static_cast<size_t>(k)]);
    }
    return sum / static_cast<double>(b - a + 1);
}

Eigen::Quaterniond fromCoeffs(const Eigen::Vector4d& c)
{
    return Eigen::Quaterniond(c[0], c[1], c[2], c[3]);
}

} // namespace

void calcFullStabilizationTheta_v1(OrvaneMetadata& metadata, ImuInfo& imu)
{
    if (!haveFrames(metadata, imu, true, __func__)) {
        imu.stab_rotations.clear();
        return;
    }
    const Eigen::Quaterniond L = firstFrameLevelling(metadata, imu);
    // Element 0 of the differences is zero and chain skips it, so frame 0 is exactly L and frame i
    // is L times the increments 1 to i. A constant shift of the whole angle table therefore
    // changes nothing.
    const std::vector<Eigen::Vector3d> d
        = differences(atFrames(metadata.imuTimes, imu.frame_theta, imu.frame_times, metadata.timeOffset));
    imu.stab_rotations = toQuats(chain(d, L.toRotationMatrix()));
}

void calcFullStabilizationTheta_v2(OrvaneMetadata& metadata, ImuInfo& imu)
{
    calcFullStabilizationTheta_v1(metadata, imu);
    // v1 reports failure only by leaving the series empty, so that is what is tested here.
    if (imu.stab_rotations.empty()) {
        return;
    }
    const size_t frames = imu.frame_times.size();
    // Levellings of all frames are computed first because each window below also looks up to 500
    // frames ahead.
    Quats level(frames);
    int hint = 0;
    for (size_t i = 0; i < frames; ++i) {
        level[i]
            = levelling(interpVec3(metadata.imuTimes, metadata.accel, imu.frame_times[i] + metadata.timeOffset, hint));
    }
    for (size_t i = 0; i < frames; ++i) {
        const Eigen::Vector4d m = windowMean(level, static_cast<int>(i), 500);
        printf_output(__FILE__, __func__, __LINE__, "%f %f %f %f\n", m[0], m[1], m[2], m[3]);
        // The mean scales the product only by its own length, so one normalisation at the end is
        // enough.
        imu.stab_rotations.write()[i] = (imu.stab_rotations[i] * fromCoeffs(m)).normalized();
    }
}

void calcFullStabilizationTheta_v3(OrvaneMetadata& /*metadata*/, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q,
    Eigen::Quaterniond& g, std::vector<Eigen::Quaterniond>& /*corrections*/)
{
    // toRotationMatrix expects a unit quaternion, hence the normalisation of g first. The series
    // takes the length of q, not of frame_times.
    imu.gravity_rotation = g.normalized().toRotationMatrix();
    imu.stab_rotations.resize(q.size());
    for (size_t i = 0; i < q.size(); ++i) {
        imu.stab_rotations.write()[i] = q[i].normalized();
    }
}

void calcAntiShakeTheta_v1(OrvaneMetadata& metadata, ImuInfo& imu)
{
    if (!haveFrames(metadata, imu, true, __func__)) {
        imu.anti_shake_rotations.clear();
        return;
    }
    const Eigen::Quaterniond L = firstFrameLevelling(metadata, imu);
    std::vector<Eigen::Vector3d> d
        = differences(atFrames(metadata.imuTimes, imu.frame_theta, imu.frame_times, metadata.timeOffset));
    if (d.size() > 1) {
        // differences leaves element 0 at zero; the first real increment replaces it to seed the
        // average. Since chain ignores hp[0], this affects the output only through s.
        d[0] = d[1];
    }
    std::vector<Eigen::Vector3d> hp(d.size());
    // The average starts as if its earlier value were zero. With a constant increment d, s is
    // 0.1d, 0.19d, 0.271d and hp is 0.9d, 0.81d, 0.729d, so a steady pan fades out of the result
    // while quick changes stay.
    Eigen::Vector3d s = 0.1 * d[0];
    for (size_t i = 0; i < d.size(); ++i) {
        if (i > 0) {
            s = 0.9 * s + 0.1 * d[i];
        }
        hp[i] = d[i] - s;
    }
    imu.anti_shake_rotations = toQuats(chain(hp, L.toRotationMatrix()));
}

void calcAntiShakeTheta_v2(OrvaneMetadata& /*metadata*/, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q,
    Eigen::Quaterniond& /*g*/, std::vector<Eigen::Quaterniond>& /*corrections*/)
{
    imu.anti_shake_rotations.resize(q.size());
    for (size_t i = 0; i < q.size(); ++i) {
        const Eigen::Vector4d mean = windowMean(q, static_cast<int>(i), 30);
        const Eigen::Vector4d qi = coeffs(q[i]);
        // The clamp works on each component separately: a difference of 0.3 moves q by 0.08, one
        // of 0.05 is taken whole. If no component exceeds the limit, m is simply the normalised
        // window mean.
        const Eigen::Vector4d pull = (mean - qi).cwiseMax(-0.08).cwiseMin(0.08);
        const Eigen::Quaterniond m = fromCoeffs(qi + pull).normalized();
        // What is stored is the rotation left between the smoothed m and q, so an unchanging q
        // gives the identity.
        imu.anti_shake_rotations.write()[i] = (m.conjugate() * q[i]).normalized();
    }
}

void calcAntiShakeNoG(OrvaneMetadata& metadata, ImuInfo& imu)
{
    if (!haveFrames(metadata, imu, false, __func__)) {
        imu.anti_shake_nog_rotations.clear();
        return;
    }
    const int n = static_cast<int>(metadata.imuTimes.size());
    // One row per axis and one column per sample, so the one-row-high kernel below smooths along
    // time and never mixes axes.
    cv::Mat rows(3, n, CV_64F);
    for (int k = 0; k < n; ++k) {
        for (int axis = 0; axis < 3; ++axis) {
            rows.at<double>(axis, k) = metadata.gyro[static_cast<size_t>(k)][axis];
        }
    }
    cv::Mat slow;
    // The width is in samples, not seconds: 1201 taps span about 1.2 s at 1000 Hz. Replicated
    // borders keep the slow part from sagging towards zero at both ends.
    cv::GaussianBlur(rows, slow, cv::Size(1201, 1), 442.8992, 0.0, cv::BORDER_REPLICATE);
    std::vector<Eigen::Vector3d> fast(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        for (int axis = 0; axis < 3; ++axis) {
            fast[static_cast<size_t>(k)][axis] = rows.at<double>(axis, k) - slow.at<double>(axis, k);
        }
    }
    // The table is local, so imu.frame_theta keeps the unfiltered angles.
    const Eigen::MatrixXd theta = accumulate(metadata.imuTimes, fast);
    const std::vector<Eigen::Vector3d> d
        = differences(atFrames(metadata.imuTimes, theta, imu.frame_times, metadata.timeOffset));
    imu.anti_shake_nog_rotations = toQuats(chain(d, Eigen::Matrix3d::Identity()));
}

void calcGravityCorrection(OrvaneMetadata& metadata, ImuInfo& imu, std::vector<Eigen::Quaterniond>& q,
    Eigen::Quaterniond& g, std::vector<Eigen::Quaterniond>& corrections)
{
    // Cleared before the checks, so a failed call leaves no old corrections; g keeps its value in
    // that case.
    corrections.clear();
    const size_t frames = std::min(q.size(), imu.frame_times.size());
    if (frames == 0 || metadata.imuTimes.empty() || metadata.accel.size() != metadata.imuTimes.size()) {
        logE(kModule, __func__, __LINE__, "no frames (%zu orientations, %zu frame times) or no accelerometer", q.size(),
            imu.frame_times.size());
        imu.gravity_rotations.clear();
        return;
    }
    Quats c(frames);
    int hint = 0;
    for (size_t i = 0; i < frames; ++i) {
        const Eigen::Vector3d a
            = interpVec3(metadata.imuTimes, metadata.accel, imu.frame_times[i] + metadata.timeOffset, hint);
        // q[i] turns the reading into the reference axes of q, so c[i] is the tilt that remains
        // there and is applied on the left of q[i]. g below levels the raw reading instead.
        c[i] = levelling(q[i] * a);
        if (i == 0) {
            g = levelling(a);
        }
    }
    const double rate = metadata.fps > 0 ? metadata.fps : 30.0;
    // 30 fps gives W = 600 frames; the lower bound of 1 keeps the divisions by W valid at very low
    // rates.
    const int W = std::max(1, static_cast<int>(rate * 20.0));
    printf_output(__FILE__, __func__, __LINE__, "calc gravity correction W = %d\n", W);
    const int last = static_cast<int>(frames) - 1;
    // Rounds up so that the last frame gets a key of its own. With last = 1500 and W = 600 there
    // are 4 keys, at 0, 600, 1200 and 1500; a single frame gives 1 key.
    const int keyCount = (last + W - 1) / W + 1;
    std::vector<double> keyIndex;
    Quats key;
    for (int k = 0; k < keyCount; ++k) {
        const int at = std::min(k * W, last);
        keyIndex.push_back(at);
        key.push_back(fromCoeffs(windowMean(c, at, W / 2)).normalized());
    }
    corrections.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        if (key.size() == 1) {
            corrections[i] = key[0];
            continue;
        }
        // Capped so that k + 1 exists: with keys 0, 600 and 1200, frame 1200 gives 2, becomes 1
        // and gets f = 1. With keys 1200 and 1500, frame 1350 gets f = 0.5.
        const int k = std::min(static_cast<int>(i) / W, static_cast<int>(key.size()) - 2);
        const double span = keyIndex[static_cast<size_t>(k) + 1] - keyIndex[static_cast<size_t>(k)];
        const double f = span > 0 ? (static_cast<double>(i) - keyIndex[static_cast<size_t>(k)]) / span : 0.0;
        corrections[i] = key[static_cast<size_t>(k)].slerp(f, key[static_cast<size_t>(k) + 1]);
    }
    imu.gravity_rotations = corrections;
}

} // namespace velmor

void matrix3MultiplyVec(const double* m, const double* v, double* out)
{
    // The input is copied first, so out may be the same array as v.
    const double x = v[0];
    const double y = v[1];
    const double z = v[2];
    out[0] = m[0] * x + m[1] * y + m[2] * z;
    out[1] = m[3] * x + m[4] * y + m[5] * z;
    out[2] = m[6] * x + m[7] * y + m[8] * z;
}

double get_alpha(double a, double b)
{
    // The larger the product, the smaller the factor: a = 100 and b = 0.5 give 1 - exp(-0.02),
    // about 0.0198.
    return 1.0 - std::exp(-1.0 / (a * b));
}
