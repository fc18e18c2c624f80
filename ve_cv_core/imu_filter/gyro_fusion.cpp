// Shared steps of the offline orientation fusion: gyroscope integration with
// the bias of a forward and a backward VQF run, zero-phase low-pass of the
// accelerations and levelling onto the world's vertical.
#include "ve_cv_core/imu_filter/gyro_fusion.h"

#include "ve_cv_core/imu_filter/vqf.h"

#include <array>
#include <cmath>
#include <limits>

namespace velmor {

namespace {
constexpr double kEps = std::numeric_limits<double>::epsilon();
using Quats = std::vector<Eigen::Quaterniond>;
using Vec3s = std::vector<Eigen::Vector3d>;
} // namespace

// Gyroscope integration with the bias of a forward and a backward VQF run,
// combined by their information; the accelerometer samples turned into the
// integration frame. False when stopped.
bool fuseGyroBias(const Vec3s& gyro, const Vec3s& accel, double Ts, double biasLimit, const StopCheck& stopRequested,
    Quats& qg, Vec3s& acc)
{
    const size_t n = gyro.size();
    VQFParams params;
    params.biasLimit = biasLimit;
    VQF vqf(params, Ts, -1.0, -1.0);

    // Per sample: the forward information matrix (symmetric, 6 values) and the
    // information vector Pf^-1 bf; later reused for the combined bias.
    std::vector<std::array<double, 9>> info(n);
    static constexpr int kSym[6] = { 0, 1, 2, 4, 5, 8 };
    for (size_t k = 0; k < n; ++k) {
        if (stopRequested && stopRequested()) {
            return false;
        }
        vqf.update(gyro[k].data(), accel[k].data());
        double bias[3];
        vqf.getBiasEstimate(bias);
        double inv[9];
        VQF::matrix3Inv(vqf.getState().biasCov, inv);
        std::array<double, 9>& r = info[k];
        for (int i = 0; i < 6; ++i) {
            r[static_cast<size_t>(i)] = inv[kSym[i]];
        }
        for (int i = 0; i < 3; ++i) {
            r[static_cast<size_t>(6 + i)] = inv[3 * i] * bias[0] + inv[3 * i + 1] * bias[1] + inv[3 * i + 2] * bias[2];
        }
    }

    vqf.resetState();
    for (size_t kk = n; kk-- > 0;) {
        if (stopRequested && stopRequested()) {
            return false;
        }
        const Eigen::Vector3d negated = -gyro[kk];
        vqf.update(negated.data(), accel[kk].data());
        double bb[3];
        vqf.getBiasEstimate(bb);
        double pbInv[9];
        VQF::matrix3Inv(vqf.getState().biasCov, pbInv);
        std::array<double, 9>& r = info[kk];
        const double pfInv[9] = { r[0], r[1], r[2], r[1], r[3], r[4], r[2], r[4], r[5] };
        double sum[9];
        for (int i = 0; i < 9; ++i) {
            sum[i] = pfInv[i] + pbInv[i];
        }
        double p[9];
        double rhs[3];
        for (int i = 0; i < 3; ++i) {
            rhs[i] = r[static_cast<size_t>(6 + i)]
                - (pbInv[3 * i] * bb[0] + pbInv[3 * i + 1] * bb[1] + pbInv[3 * i + 2] * bb[2]);
        }
        const bool invertible = VQF::matrix3Inv(sum, p);
        for (int i = 0; i < 3; ++i) {
            r[static_cast<size_t>(i)]
                = invertible ? p[3 * i] * rhs[0] + p[3 * i + 1] * rhs[1] + p[3 * i + 2] * rhs[2] : 0.0;
        }
    }

    qg.resize(n);
    acc.resize(n);
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    for (size_t k = 0; k < n; ++k) {
        if (stopRequested && stopRequested()) {
            return false;
        }
        const Eigen::Vector3d w = gyro[k] - Eigen::Vector3d(info[k][0], info[k][1], info[k][2]);
        const double rate = w.norm();
        if (rate > kEps) {
            const double half = Ts * rate / 2;
            const Eigen::Vector3d v = std::sin(half) * w / rate;
            q = q * Eigen::Quaterniond(std::cos(half), v.x(), v.y(), v.z());
            q.normalize();
        }
        qg[k] = q;
        acc[k] = q * accel[k];
    }
    return true;
}

// Zero-phase low-pass of the accelerations in place. Without a start constant
// the whole run uses `tau`; with one, the forward pass starts with it until the
// filter has settled, and the backward pass returns to it within the start
// window of the clip.
bool lowPassZeroPhase(Vec3s& a, const std::vector<double>& times, double Ts, double tau, double startTau,
    double startWindow, const StopCheck& stopRequested)
{
    const size_t n = a.size();
    const bool adaptive = startTau > 0;
    double curTau = adaptive ? startTau : tau;
    double b[3];
    double den[2];
    VQF::filterCoeffs(curTau, Ts, b, den);
    double state[6];
    std::fill(std::begin(state), std::end(state), std::numeric_limits<double>::quiet_NaN());
    bool switched = false;
    for (size_t k = 0; k < n; ++k) {
        if (stopRequested && stopRequested()) {
            return false;
        }
        VQF::filterVec(a[k].data(), 3, curTau, Ts, b, den, state, a[k].data());
        if (adaptive && !switched && !std::isnan(state[0])) {
            switched = true;
            curTau = tau;
            VQF::filterCoeffs(curTau, Ts, b, den);
        }
    }
    for (int i = 0; i < 3; ++i) {
        VQF::filterInitialState(a[n - 1][i], b, den, state + 2 * i);
    }
    bool switchedBack = false;
    for (size_t k = n; k-- > 0;) {
        if (stopRequested && stopRequested()) {
            return false;
        }
        VQF::filterVec(a[k].data(), 3, curTau, Ts, b, den, state, a[k].data());
        if (adaptive && !switchedBack && times[k] - times[0] < startWindow) {
            switchedBack = true;
            curTau = startTau;
            VQF::filterCoeffs(curTau, Ts, b, den);
        }
    }
    return true;
}

// Turns each filtered acceleration onto (0, -1, 0): q[k] = c x qg[k].
bool levelOrientations(const Quats& qg, const Vec3s& a, const StopCheck& stopRequested, Quats& q)
{
    const size_t n = qg.size();
    q.resize(n);
    Eigen::Quaterniond c = Eigen::Quaterniond::Identity();
    for (size_t k = 0; k < n; ++k) {
        if (stopRequested && stopRequested()) {
            return false;
        }
        const Eigen::Vector3d v = (c * a[k]).normalized();
        const double h = std::sqrt(std::max(0.0, (1.0 - v.y()) / 2.0));
        const Eigen::Quaterniond d
            = h > 1e-6 ? Eigen::Quaterniond(h, v.z() / (2 * h), 0.0, -v.x() / (2 * h)) : Eigen::Quaterniond(0, 1, 0, 0);
        c = (d * c).normalized();
        q[k] = c * qg[k];
    }
    return true;
}

} // namespace velmor
