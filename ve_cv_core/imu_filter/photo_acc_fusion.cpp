/*
 * Estimates which way gravity points at a photo's mid-exposure from a block of inertial samples.
 * The samples are checked first and regrouped into vectors, then three steps run in a fixed order:
 * gyroscope fusion yields orientations and earth-frame accelerations, a low-pass smooths those
 * accelerations, and levelling combines both into the orientations from which the result is read.
 * The second entry point flips two axes and wraps the first, so both share one computation.
 */
#include "ve_cv_core/imu_filter/photo_acc_fusion.h"

#include "base/velog.h"
#include "ve_cv_core/imu_filter/gyro_fusion.h"

#include <cmath>

namespace velmor {

namespace {

constexpr const char* kModule = "PhotoAccFusion";
constexpr double kBiasLimit = 6.0; // deg/s
constexpr double kTauAcc = 3.0; // s
constexpr double kBriselDelay = 0.0111; // s

bool allFinite(const std::vector<double>& v)
{
    for (double x : v) {
        if (!std::isfinite(x)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IMU_PHOTOACCSUM::PhotoAccFusion(const std::vector<double>& gyro, const std::vector<double>& acc,
    const std::vector<double>& times, double captureTime, double exposureTime, double delay, double* gravityOut)
{
    const size_t n = times.size();
    if (n < 2 || gyro.size() != 3 * n || acc.size() != 3 * n) {
        logE(kModule, __func__, __LINE__, "unusable samples: %zu times, %zu gyroscope and %zu accelerometer values", n,
            gyro.size(), acc.size());
        return false;
    }
    if (!allFinite(gyro) || !allFinite(acc) || !allFinite(times)) {
        logE(kModule, __func__, __LINE__, "a sample is not a number");
        return false;
    }
    // Duplicate times are refused too, which keeps Ts below positive.
    for (size_t k = 1; k < n; ++k) {
        if (!(times[k] > times[k - 1])) {
            logE(kModule, __func__, __LINE__, "sample time %zu (%f) does not follow %f", k, times[k], times[k - 1]);
            return false;
        }
    }
    const double Ts = (times[n - 1] - times[0]) / static_cast<double>(n - 1);

    std::vector<Eigen::Vector3d> g(n);
    std::vector<Eigen::Vector3d> a(n);
    for (size_t k = 0; k < n; ++k) {
        g[k] = Eigen::Vector3d(gyro[3 * k], gyro[3 * k + 1], gyro[3 * k + 2]);
        a[k] = Eigen::Vector3d(acc[3 * k], acc[3 * k + 1], acc[3 * k + 2]);
    }
    std::vector<Eigen::Quaterniond> qg;
    std::vector<Eigen::Vector3d> earth;
    std::vector<Eigen::Quaterniond> levelled;
    fuseGyroBias(g, a, Ts, kBiasLimit, {}, qg, earth);
    lowPassZeroPhase(earth, times, Ts, kTauAcc, 0.0, 0.0, {});
    levelOrientations(qg, earth, {}, levelled);

    // An exposure of 0.0105 s, for example, puts the target 0.005 s before captureTime + delay.
    const double target = captureTime - 0.5 * (exposureTime - 0.0005) + delay;
    Eigen::Quaterniond o = Eigen::Quaterniond::Identity();
    // The first sample at or after the target is taken as it is, without interpolation. The
    // identity set above survives when no interval holds the target.
    for (size_t j = 1; j < n; ++j) {
        if (times[j - 1] < target && target <= times[j]) {
            o = levelled[j];
            break;
        }
    }
    const double gf = static_cast<double>(9.80665f);
    const double w = o.w();
    const double x = o.x();
    const double y = o.y();
    const double z = o.z();
    // The three values are the second row of the rotation matrix of o times -gf: the earth y axis
    // seen from the sensor, negated.
    gravityOut[0] = -2.0 * gf * (x * y + w * z);
    gravityOut[1] = -gf * (1.0 - 2.0 * x * x - 2.0 * z * z);
    gravityOut[2] = -2.0 * gf * (y * z - w * x);
    return true;
}

bool IMU_PHOTOACCSUM::BriselAccFusion(const std::vector<double>& gyro, const std::vector<double>& acc,
    const std::vector<double>& times, double captureTime, double exposureTime, double* gravityOut)
{
    if (gyro.size() != 3 * times.size() || acc.size() != 3 * times.size()) {
        logE(kModule, __func__, __LINE__, "unusable samples: %zu times, %zu gyroscope and %zu accelerometer values",
            times.size(), gyro.size(), acc.size());
        return false;
    }
    std::vector<double> g(gyro);
    std::vector<double> a(acc);
    // Negating x and z is a half turn about y, so handedness survives and the same signs suit
    // angular rates and accelerations. The length check above keeps k + 2 in range.
    for (size_t k = 0; k < g.size(); k += 3) {
        g[k] = -g[k];
        g[k + 2] = -g[k + 2];
        a[k] = -a[k];
        a[k + 2] = -a[k + 2];
    }
    double out[3];
    if (!PhotoAccFusion(g, a, times, captureTime, exposureTime, kBriselDelay, out)) {
        return false;
    }
    gravityOut[0] = -out[0];
    gravityOut[1] = out[1];
    gravityOut[2] = -out[2];
    return true;
}

} // namespace velmor
