/*
 * Fuses gyroscope, accelerometer and optional magnetometer samples into an orientation and
 * estimates the gyroscope bias as it goes. The orientation is held in three parts: gyrQuat
 * integrates the bias-corrected gyroscope, accQuat levels that frame from low-passed acceleration,
 * and delta is a rotation about z derived from the magnetometer. For one instant the gyroscope
 * step runs first, then the accelerometer, then the magnetometer, since the later steps read what
 * the earlier ones wrote. The accelerometer step also updates the bias through a Kalman filter,
 * which feeds back into the next gyroscope step.
 */
#include "ve_cv_core/imu_filter/vqf.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor {
namespace {

constexpr vqf_real_t kEps = std::numeric_limits<vqf_real_t>::epsilon();
constexpr vqf_real_t kPi = 3.14159265358979323846;
constexpr vqf_real_t kDeg = kPi / 180.0;
// NaN in the first slot of a filter state marks a filter that is still warming up; filterVec tests
// for it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <size_t N> void fill(double (&a)[N], double v)
{
    std::fill(a, a + N, v);
}

inline vqf_real_t square(vqf_real_t x)
{
    return x * x;
}

// At most one turn is added or removed. That suffices for the callers here, which pass sums or
// differences of two angles within -pi .. pi. For example, 3.5 becomes about -2.783.
vqf_real_t wrapToPi(vqf_real_t angle)
{
    if (angle > kPi) {
        angle -= 2 * kPi;
    } else if (angle < -kPi) {
        angle += 2 * kPi;
    }
    return angle;
}

} // namespace

// Times are in seconds. Gyroscope limits and bias sigmas are in deg/s and magDipThreshold is in
// degrees, converted where they are used. The accelerometer threshold has the unit of the samples,
// and magNormThreshold is a fraction of the reference norm, so 0.1 accepts a deviation below 10 %.
VQFParams::VQFParams()
    : tauAcc(3.0)
    , tauMag(9.0)
    , motionBiasEstEnabled(true)
    , restBiasEstEnabled(true)
    , magDistRejectionEnabled(true)
    , biasInitialSigma(0.5)
    , biasForgetTime(100.0)
    , biasLimit(2.0)
    , biasMotionSigma(0.1)
    , biasVerticalForgetFactor(0.0001)
    , biasRestSigma(0.03)
    , restMinTime(1.5)
    , restLpTau(0.5)
    , restThresholdGyr(2.0)
    , restThresholdAcc(0.5)
    , magNormDipTau(0.05)
    , magRefTau(20.0)
    , magNormThreshold(0.1)
    , magDipThreshold(10.0)
    , magNewFieldTime(20.0)
    , magNewFieldFirstTime(5.0)
    , magNewFieldMinGyr(20.0)
    , magUndisturbedMinTime(0.5)
    , magRejectMaxTime(60.0)
    , magRejectFactor(2.0)
{
}

VQF::VQF(vqf_real_t gyrTs, vqf_real_t accTs, vqf_real_t magTs)
    : VQF(VQFParams(), gyrTs, accTs, magTs)
{
}

VQF::VQF(const VQFParams& p, vqf_real_t gyrTs, vqf_real_t accTs, vqf_real_t magTs)
    : params(p)
{
    coeffs.gyrTs = gyrTs;
    // A period of zero or less is replaced by the gyroscope's; gyrTs itself has no fallback.
    coeffs.accTs = accTs > 0 ? accTs : gyrTs;
    coeffs.magTs = magTs > 0 ? magTs : gyrTs;
    setup();
}

void VQF::updateGyr(const vqf_real_t gyr[3])
{
    // The low-passed rate also serves updateMag, which uses it to judge whether the sensor is
    // turning, so it is computed when either feature is on.
    if (params.restBiasEstEnabled || params.magDistRejectionEnabled) {
        filterVec(gyr, 3, params.restLpTau, coeffs.gyrTs, coeffs.restGyrLpB, coeffs.restGyrLpA, state.restGyrLpState,
            state.restLastGyrLp);
        state.restLastSquaredDeviations[0] = square(gyr[0] - state.restLastGyrLp[0])
            + square(gyr[1] - state.restLastGyrLp[1]) + square(gyr[2] - state.restLastGyrLp[2]);
        const vqf_real_t biasClip = params.biasLimit * kDeg;
        // Rest ends when the sample strays from its low-pass, or when the low-passed rate on an
        // axis exceeds the largest bias allowed; otherwise a slow, steady turn would pass for
        // bias. Both limits default to 2 deg/s.
        if (state.restLastSquaredDeviations[0] >= square(params.restThresholdGyr * kDeg)
            || std::abs(state.restLastGyrLp[0]) > biasClip || std::abs(state.restLastGyrLp[1]) > biasClip
            || std::abs(state.restLastGyrLp[2]) > biasClip) {
            state.restTime = 0.0;
            state.restDetected = false;
        }
    }
    const vqf_real_t g[3] = { gyr[0] - state.bias[0], gyr[1] - state.bias[1], gyr[2] - state.bias[2] };
    const vqf_real_t n = norm(g, 3);
    if (n > kEps) {
        const vqf_real_t angle = n * coeffs.gyrTs;
        const vqf_real_t c = std::cos(angle / 2);
        // Dividing by n makes the axis a unit vector, so step is a rotation by angle about g. The
        // increment is in sensor axes and therefore multiplies gyrQuat from the right.
        const vqf_real_t s = std::sin(angle / 2) / n;
        const vqf_real_t step[4] = { c, s * g[0], s * g[1], s * g[2] };
        quatMultiply(state.gyrQuat, step, state.gyrQuat);
        normalize(state.gyrQuat, 4);
    }
}

// Levels the frame so that the filtered acceleration points along -y, while updateAccv2 uses +z.
// Both share accQuat and the filter states, so mixing them on one instance would swing the
// levelled frame between the two axes.
void VQF::updateAcc(const vqf_real_t acc[3])
{
    accStep(acc, 1);
}

void VQF::updateAccv2(const vqf_real_t acc[3])
{
    accStep(acc, 2);
}

void VQF::accStep(const vqf_real_t acc[3], int up)
{
    // An all-zero sample has no direction and is skipped entirely, so restTime does not advance
    // either.
    if (acc[0] == 0.0 && acc[1] == 0.0 && acc[2] == 0.0) {
        return;
    }
    if (params.restBiasEstEnabled) {
        filterVec(acc, 3, params.restLpTau, coeffs.accTs, coeffs.restAccLpB, coeffs.restAccLpA, state.restAccLpState,
            state.restLastAccLp);
        state.restLastSquaredDeviations[1] = square(acc[0] - state.restLastAccLp[0])
            + square(acc[1] - state.restLastAccLp[1]) + square(acc[2] - state.restLastAccLp[2]);
        if (state.restLastSquaredDeviations[1] >= square(params.restThresholdAcc)) {
            state.restTime = 0.0;
            state.restDetected = false;
        } else {
            // restTime grows here but is cleared by either sensor, so rest needs both to stay
            // quiet for restMinTime: 1.5 s is about 150 samples at 0.01 s.
            state.restTime += coeffs.accTs;
            if (state.restTime >= params.restMinTime) {
                state.restDetected = true;
            }
        }
    }

    vqf_real_t accEarth[3];
    // The low-pass works in the frame of the integrated gyroscope, where gravity barely moves
    // while the sensor turns, so a long time constant does not smear it. accQuat is applied
    // afterwards.
    quatRotate(state.gyrQuat, acc, accEarth);
    filterVec(
        accEarth, 3, params.tauAcc, coeffs.accTs, coeffs.accLpB, coeffs.accLpA, state.accLpState, state.lastAccLp);
    quatRotate(state.accQuat, state.lastAccLp, accEarth);
    normalize(accEarth, 3);
    const vqf_real_t ax = accEarth[0], ay = accEarth[1], az = accEarth[2];

    // The correction turns the filtered acceleration onto the up axis.
    vqf_real_t corr[4] = { 0, 1, 0, 0 };
    if (up == 1) {
        // qw is the cosine of half the angle between the unit acceleration and -y. With ay = 0 and
        // az = 1 it is 0.707, and corr becomes a quarter turn about x, which takes z to -y.
        const vqf_real_t qw = std::sqrt((1 - ay) / 2);
        // When the acceleration points the opposite way, qw vanishes and the axis is undefined;
        // the half turn about x set above then applies.
        if (qw > 1e-6) {
            corr[0] = qw;
            corr[1] = az / (2 * qw);
            corr[2] = 0;
            corr[3] = -ax / (2 * qw);
        }
        state.lastAccCorrRate = std::acos(std::clamp(-ay, -1.0, 1.0)) / coeffs.accTs;
    } else {
        const vqf_real_t qw = std::sqrt((1 + az) / 2);
        if (qw > 1e-6) {
            corr[0] = qw;
            corr[1] = ay / (2 * qw);
            corr[2] = -ax / (2 * qw);
            corr[3] = 0;
        }
        state.lastAccCorrRate = std::acos(std::clamp(az, -1.0, 1.0)) / coeffs.accTs;
    }
    // The correction is expressed in earth axes, so it multiplies from the left.
    quatMultiply(corr, state.accQuat, state.accQuat);
    normalize(state.accQuat, 4);

    if (!params.motionBiasEstEnabled && !params.restBiasEstEnabled) {
        return;
    }
    const vqf_real_t biasClip = params.biasLimit * kDeg;
    vqf_real_t q6[4];
    getQuat6D(q6);
    const vqf_real_t qw = q6[0], qx = q6[1], qy = q6[2], qz = q6[3];
    vqf_real_t R[9] = { 1 - 2 * qy * qy - 2 * qz * qz, 2 * (qx * qy - qw * qz), 2 * (qw * qy + qx * qz),
        2 * (qw * qz + qx * qy), 1 - 2 * qx * qx - 2 * qz * qz, 2 * (qy * qz - qw * qx), 2 * (qx * qz - qw * qy),
        2 * (qw * qx + qy * qz), 1 - 2 * qx * qx - 2 * qy * qy };
    auto rowDotBias = [this](const vqf_real_t* row) {
        return row[0] * state.bias[0] + row[1] * state.bias[1] + row[2] * state.bias[2];
    };
    // The two horizontal components of the rotated bias.
    const int second = up == 1 ? 6 : 3;
    // These products need the unfiltered R, so they come before R is overwritten with its
    // low-pass. R and the products pass through the same filter as the acceleration, so that their
    // lags match.
    vqf_real_t biasLp[2] = { rowDotBias(R), rowDotBias(R + second) };
    filterVec(R, 9, params.tauAcc, coeffs.accTs, coeffs.accLpB, coeffs.accLpA, state.motionBiasRLpState, R);
    filterVec(biasLp, 2, params.tauAcc, coeffs.accTs, coeffs.accLpB, coeffs.accLpA, state.motionBiasLpState, biasLp);

    vqf_real_t w[3];
    vqf_real_t e[3];
    // At rest the low-passed gyroscope reading is itself the bias. The measurement is then direct:
    // the error is a plain difference and R becomes the identity.
    if (state.restDetected && params.restBiasEstEnabled) {
        for (int i = 0; i < 3; ++i) {
            e[i] = state.restLastGyrLp[i] - state.bias[i];
            w[i] = coeffs.biasRestW;
        }
        matrix3SetToScaledIdentity(1.0, R);
    } else if (params.motionBiasEstEnabled) {
        // In motion, a horizontal bias shows up as the tilt rate that the accelerometer has to
        // keep correcting, here az and ax over accTs. Acceleration says nothing about turning
        // around the vertical, so that component is only weakly pulled to zero, through the large
        // variance biasVerticalW.
        if (up == 1) {
            e[0] = -az / coeffs.accTs + biasLp[0] - rowDotBias(R);
            e[1] = -rowDotBias(R + 3);
            e[2] = ax / coeffs.accTs + biasLp[1] - rowDotBias(R + 6);
            w[0] = coeffs.biasMotionW;
            w[1] = coeffs.biasVerticalW;
            w[2] = coeffs.biasMotionW;
        } else {
            e[0] = -ay / coeffs.accTs + biasLp[0] - rowDotBias(R);
            e[1] = ax / coeffs.accTs + biasLp[1] - rowDotBias(R + 3);
            e[2] = -rowDotBias(R + 6);
            w[0] = coeffs.biasMotionW;
            w[1] = coeffs.biasMotionW;
            w[2] = coeffs.biasVerticalW;
        }
    } else {
        // No measurement is available; the negative weight makes the update below skip everything
        // but the prediction.
        w[0] = w[1] = w[2] = -1;
        e[0] = e[1] = e[2] = 0;
    }

    // Kalman filter update of the bias: prediction, then the measurement.
    for (int i : { 0, 4, 8 }) {
        // Growth stops once the initial variance is reached, so long spells without a measurement
        // do not inflate the uncertainty without bound.
        if (state.biasCov[i] < coeffs.biasP0) {
            state.biasCov[i] += coeffs.biasV;
        }
    }
    if (w[0] >= 0) {
        clip(e, 3, -biasClip, biasClip);
        vqf_real_t K[9];
        // With P for biasCov and W for the diagonal matrix of w, K ends up as P R^T (W + R P
        // R^T)^-1. The bias then gains K e and P loses K R P. K is input and output of the same
        // calls, which the matrix helpers allow.
        matrix3MultiplyTpsSecond(state.biasCov, R, K);
        matrix3Multiply(R, K, K);
        K[0] += w[0];
        K[4] += w[1];
        K[8] += w[2];
        // For a matrix that counts as singular the result is zero; K is then zero, and bias and
        // covariance stay as they are.
        matrix3Inv(K, K);
        matrix3MultiplyTpsFirst(R, K, K);
        matrix3Multiply(state.biasCov, K, K);
        for (int i = 0; i < 3; ++i) {
            state.bias[i] += K[3 * i] * e[0] + K[3 * i + 1] * e[1] + K[3 * i + 2] * e[2];
        }
        matrix3Multiply(K, R, K);
        matrix3Multiply(K, state.biasCov, K);
        for (int i = 0; i < 9; ++i) {
            state.biasCov[i] -= K[i];
        }
        clip(state.bias, 3, -biasClip, biasClip);
    }
}

void VQF::updateMag(const vqf_real_t mag[3])
{
    if (mag[0] == 0.0 && mag[1] == 0.0 && mag[2] == 0.0) {
        return;
    }
    vqf_real_t q6[4];
    getQuat6D(q6);
    vqf_real_t magEarth[3];
    quatRotate(q6, mag, magEarth);

    if (params.magDistRejectionEnabled) {
        state.magNormDip[0] = norm(magEarth, 3);
        state.magNormDip[1] = -std::asin(std::clamp(magEarth[2] / state.magNormDip[0], -1.0, 1.0));
        if (params.magNormDipTau > 0) {
            filterVec(state.magNormDip, 2, params.magNormDipTau, coeffs.magTs, coeffs.magNormDipLpB,
                coeffs.magNormDipLpA, state.magNormDipLpState, state.magNormDip);
        }
        const vqf_real_t n = state.magNormDip[0];
        const vqf_real_t dip = state.magNormDip[1];
        // A magRefNorm of 0 makes the strict comparison fail, so the field counts as disturbed
        // until a reference has been accepted or set.
        if (std::abs(n - state.magRefNorm) < params.magNormThreshold * state.magRefNorm
            && std::abs(dip - state.magRefDip) < params.magDipThreshold * kDeg) {
            state.magUndisturbedTime += coeffs.magTs;
            if (state.magUndisturbedTime >= params.magUndisturbedMinTime) {
                state.magDistDetected = false;
                state.magRefNorm += coeffs.kMagRef * (n - state.magRefNorm);
                state.magRefDip += coeffs.kMagRef * (dip - state.magRefDip);
            }
        } else {
            state.magUndisturbedTime = 0.0;
            state.magDistDetected = true;
        }
        // The candidate norm starts at -1, which cannot match, so the first sample becomes the
        // candidate. Its time counts only while the sensor turns fast enough, because a constant
        // reading from a still sensor proves little about the field.
        if (std::abs(n - state.magCandidateNorm) < params.magNormThreshold * state.magCandidateNorm
            && std::abs(dip - state.magCandidateDip) < params.magDipThreshold * kDeg) {
            if (norm(state.restLastGyrLp, 3) >= params.magNewFieldMinGyr * kDeg) {
                state.magCandidateTime += coeffs.magTs;
            }
            state.magCandidateNorm += coeffs.kMagRef * (n - state.magCandidateNorm);
            state.magCandidateDip += coeffs.kMagRef * (dip - state.magCandidateDip);
            // By default a replacement needs 20 s of agreement, the very first reference 5 s.
            // Presetting magUndisturbedTime lets the reference be tracked again at once.
            if (state.magDistDetected
                && (state.magCandidateTime >= params.magNewFieldTime
                    || (state.magRefNorm == 0.0 && state.magCandidateTime >= params.magNewFieldFirstTime))) {
                state.magRefNorm = state.magCandidateNorm;
                state.magRefDip = state.magCandidateDip;
                state.magDistDetected = false;
                state.magUndisturbedTime = params.magUndisturbedMinTime;
            }
        } else {
            state.magCandidateTime = 0.0;
            state.magCandidateNorm = n;
            state.magCandidateDip = dip;
        }
    }

    // The angle is taken in the x-y plane from y towards x, relative to the delta reached so far.
    state.lastMagDisAngle = wrapToPi(std::atan2(magEarth[0], magEarth[1]) - state.delta);
    vqf_real_t k = coeffs.kMag;
    if (params.magDistRejectionEnabled) {
        if (state.magDistDetected) {
            // A disturbed field is ignored until magRejectMaxTime is used up and is then followed
            // at a reduced gain, so a lasting change still gets through.
            if (state.magRejectTime <= params.magRejectMaxTime) {
                state.magRejectTime += coeffs.magTs;
                k = 0;
            } else {
                k /= params.magRejectFactor;
            }
        } else {
            // Undisturbed samples pay the rejection time back, by default twice as fast as it
            // built up: 10 s is gone after 5 s.
            state.magRejectTime = std::max(state.magRejectTime - params.magRejectFactor * coeffs.magTs, 0.0);
        }
    }
    // The start-up gain runs 1, 1/2, 1/3 and so on, which makes delta a running mean of the first
    // headings, and it overrides the rejection above. It ends once its product with tauMag drops
    // below magTs: after about 900 samples for 9 s at 0.01 s.
    if (state.kMagInit != 0.0) {
        k = std::max(k, state.kMagInit);
        state.kMagInit = state.kMagInit / (state.kMagInit + 1);
        if (state.kMagInit * params.tauMag < coeffs.magTs) {
            state.kMagInit = 0.0;
        }
    }
    state.delta += k * state.lastMagDisAngle;
    state.lastMagCorrRate = k * state.lastMagDisAngle / coeffs.magTs;
    state.delta = wrapToPi(state.delta);
}

void VQF::update(const vqf_real_t gyr[3], const vqf_real_t acc[3])
{
    updateGyr(gyr);
    updateAcc(acc);
}

void VQF::updatev2(const vqf_real_t gyr[3], const vqf_real_t acc[3])
{
    updateGyr(gyr);
    updateAccv2(acc);
}

void VQF::update(const vqf_real_t gyr[3], const vqf_real_t acc[3], const vqf_real_t mag[3])
{
    updateGyr(gyr);
    updateAcc(acc);
    updateMag(mag);
}

// Vectors are packed three values per sample and quaternions four. mag may be null to fuse without
// a magnetometer, and a null output is skipped; gyr and acc are required. Outputs show the state
// after sample i, and a further call continues from there.
void VQF::updateBatch(const vqf_real_t gyr[], const vqf_real_t acc[], const vqf_real_t mag[], size_t N,
    vqf_real_t out6D[], vqf_real_t out9D[], vqf_real_t outDelta[], vqf_real_t outBias[], vqf_real_t outBiasSigma[],
    bool outRest[], bool outMagDist[])
{
    for (size_t i = 0; i < N; ++i) {
        if (mag) {
            update(gyr + 3 * i, acc + 3 * i, mag + 3 * i);
        } else {
            update(gyr + 3 * i, acc + 3 * i);
        }
        if (out6D) {
            getQuat6D(out6D + 4 * i);
        }
        if (out9D) {
            getQuat9D(out9D + 4 * i);
        }
        if (outDelta) {
            outDelta[i] = state.delta;
        }
        if (outBias) {
            std::copy(state.bias, state.bias + 3, outBias + 3 * i);
        }
        if (outBiasSigma) {
            outBiasSigma[i] = getBiasEstimate(nullptr);
        }
        if (outRest) {
            outRest[i] = state.restDetected;
        }
        if (outMagDist) {
            outMagDist[i] = state.magDistDetected;
        }
    }
}

void VQF::getQuat3D(vqf_real_t out[4]) const
{
    std::copy(state.gyrQuat, state.gyrQuat + 4, out);
}

void VQF::getQuat6D(vqf_real_t out[4]) const
{
    quatMultiply(state.accQuat, state.gyrQuat, out);
}

void VQF::getQuat9D(vqf_real_t out[4]) const
{
    quatMultiply(state.accQuat, state.gyrQuat, out);
    quatApplyDelta(out, state.delta, out);
}

vqf_real_t VQF::getDelta() const
{
    return state.delta;
}

// The largest absolute row sum bounds the covariance's largest eigenvalue from above, so the sigma
// is a cautious one. Covariances are in (0.01 deg/s)^2: the default initial 2500 gives 0.5 deg/s,
// returned as about 0.0087 rad/s. out may be null when only the sigma is wanted.
vqf_real_t VQF::getBiasEstimate(vqf_real_t out[3]) const
{
    if (out) {
        std::copy(state.bias, state.bias + 3, out);
    }
    vqf_real_t p = 0;
    for (int r = 0; r < 3; ++r) {
        const vqf_real_t sum
            = std::abs(state.biasCov[3 * r]) + std::abs(state.biasCov[3 * r + 1]) + std::abs(state.biasCov[3 * r + 2]);
        p = std::max(p, sum);
    }
    p = std::min(p, coeffs.biasP0);
    return std::sqrt(p) * kPi / 100.0 / 180.0;
}

// bias and sigma are in rad/s. A sigma of zero or less keeps the present covariance.
void VQF::setBiasEstimate(const vqf_real_t bias[3], vqf_real_t sigma)
{
    std::copy(bias, bias + 3, state.bias);
    if (sigma > 0) {
        matrix3SetToScaledIdentity(square(sigma * (180.0 * 100.0 / kPi)), state.biasCov);
    }
}

bool VQF::getRestDetected() const
{
    return state.restDetected;
}

bool VQF::getMagDistDetected() const
{
    return state.magDistDetected;
}

// A value below 1 means that the last sample passed the deviation test for rest.
void VQF::getRelativeRestDeviations(vqf_real_t out[2]) const
{
    out[0] = std::sqrt(state.restLastSquaredDeviations[0]) / (params.restThresholdGyr * kDeg);
    out[1] = std::sqrt(state.restLastSquaredDeviations[1]) / params.restThresholdAcc;
}

vqf_real_t VQF::getMagRefNorm() const
{
    return state.magRefNorm;
}

vqf_real_t VQF::getMagRefDip() const
{
    return state.magRefDip;
}

void VQF::setMagRef(vqf_real_t norm, vqf_real_t dip)
{
    state.magRefNorm = norm;
    state.magRefDip = dip;
}

// The running filters are converted rather than restarted: their states are shifted to suit the
// new coefficients, which avoids a jump in the output. The shift needs the old coefficients too,
// so those are overwritten last.
void VQF::setTauAcc(vqf_real_t tauAcc)
{
    if (params.tauAcc == tauAcc) {
        return;
    }
    params.tauAcc = tauAcc;
    double newB[3], newA[2];
    filterCoeffs(params.tauAcc, coeffs.accTs, newB, newA);
    filterAdaptStateForCoeffChange(state.lastAccLp, 3, coeffs.accLpB, coeffs.accLpA, newB, newA, state.accLpState);
    // The rotation matrix and rotated bias filters keep no last output: their first
    // state values stand in for it.
    vqf_real_t R[9];
    for (int i = 0; i < 9; ++i) {
        R[i] = state.motionBiasRLpState[2 * i];
    }
    filterAdaptStateForCoeffChange(R, 9, coeffs.accLpB, coeffs.accLpA, newB, newA, state.motionBiasRLpState);
    vqf_real_t biasLp[2];
    for (int i = 0; i < 2; ++i) {
        biasLp[i] = state.motionBiasLpState[2 * i];
    }
    filterAdaptStateForCoeffChange(biasLp, 2, coeffs.accLpB, coeffs.accLpA, newB, newA, state.motionBiasLpState);
    std::copy(newB, newB + 3, coeffs.accLpB);
    std::copy(newA, newA + 2, coeffs.accLpA);
}

void VQF::setTauMag(vqf_real_t tauMag)
{
    params.tauMag = tauMag;
    coeffs.kMag = gainFromTau(params.tauMag, coeffs.magTs);
}

void VQF::setMotionBiasEstEnabled(bool enabled)
{
    if (params.motionBiasEstEnabled == enabled) {
        return;
    }
    params.motionBiasEstEnabled = enabled;
    // Old filter content must not resume after a change of mode, so both filters warm up again.
    // The bias estimate itself is kept.
    fill(state.motionBiasRLpState, kNaN);
    fill(state.motionBiasLpState, kNaN);
}

void VQF::setRestBiasEstEnabled(bool enabled)
{
    if (params.restBiasEstEnabled == enabled) {
        return;
    }
    params.restBiasEstEnabled = enabled;
    // This also clears the low-passed rate that updateMag reads.
    resetRestState();
}

void VQF::setMagDistRejectionEnabled(bool enabled)
{
    if (params.magDistRejectionEnabled == enabled) {
        return;
    }
    params.magDistRejectionEnabled = enabled;
    // Reference and candidate field are dropped, while delta keeps its value.
    resetMagState();
}

void VQF::setRestDetectionThresholds(vqf_real_t thGyr, vqf_real_t thAcc)
{
    params.restThresholdGyr = thGyr;
    params.restThresholdAcc = thAcc;
}

const VQFParams& VQF::getParams() const
{
    return params;
}
const VQFCoeffs& VQF::getCoeffs() const
{
    return coeffs;
}
const VQFState& VQF::getState() const
{
    return state;
}
// Parameters and coefficients are not part of the state. The filter states suit only the
// coefficients they were produced with, so s should come from an instance with the same settings.
void VQF::setState(const VQFState& s)
{
    state = s;
}

// Reads coeffs.biasP0, which is why setup calls it last. The bias restarts at zero with its full
// initial uncertainty, and kMagInit = 1 lets the first magnetometer sample set delta outright.
void VQF::resetState()
{
    quatSetToIdentity(state.gyrQuat);
    quatSetToIdentity(state.accQuat);
    state.delta = 0.0;
    resetRestState();
    fill(state.lastAccLp, 0.0);
    fill(state.accLpState, kNaN);
    state.lastAccCorrRate = 0.0;
    state.kMagInit = 1.0;
    state.lastMagDisAngle = 0.0;
    state.lastMagCorrRate = 0.0;
    fill(state.bias, 0.0);
    matrix3SetToScaledIdentity(coeffs.biasP0, state.biasCov);
    fill(state.motionBiasRLpState, kNaN);
    fill(state.motionBiasLpState, kNaN);
    resetMagState();
    fill(state.magNormDip, 0.0);
}

void VQF::resetRestState()
{
    state.restDetected = false;
    fill(state.restLastSquaredDeviations, 0.0);
    state.restTime = 0.0;
    fill(state.restLastGyrLp, 0.0);
    fill(state.restGyrLpState, kNaN);
    fill(state.restLastAccLp, 0.0);
    fill(state.restAccLpState, kNaN);
}

void VQF::resetMagState()
{
    state.magDistDetected = true;
    state.magRefNorm = 0.0;
    state.magRefDip = 0.0;
    state.magUndisturbedTime = 0.0;
    // Starting at the limit means that a disturbed field is used at the reduced gain from the
    // second sample on instead of being ignored for the whole rejection time.
    state.magRejectTime = params.magRejectMaxTime;
    state.magCandidateNorm = -1.0;
    state.magCandidateDip = 0.0;
    state.magCandidateTime = 0.0;
    fill(state.magNormDipLpState, kNaN);
}

void VQF::setup()
{
    filterCoeffs(params.tauAcc, coeffs.accTs, coeffs.accLpB, coeffs.accLpA);
    coeffs.kMag = gainFromTau(params.tauMag, coeffs.magTs);
    coeffs.biasP0 = square(params.biasInitialSigma * 100.0);
    // The variance grows from 0 to (0.1 deg/s)^2 = 100 units in biasForgetTime.
    coeffs.biasV = square(0.1 * 100.0) * coeffs.accTs / params.biasForgetTime;
    const vqf_real_t pMotion = square(params.biasMotionSigma * 100.0);
    // This measurement variance lets the covariance settle at p = pMotion: p = (p + V) W / (p + V
    // + W) solves to W = p^2 / V + p. With the defaults and accTs = 0.01 s, V is 0.01 and p is
    // 100, so W is 1000100.
    coeffs.biasMotionW = square(pMotion) / coeffs.biasV + pMotion;
    // The default factor makes the vertical component 10000 times less certain; the lower bound
    // prevents a division by zero.
    coeffs.biasVerticalW = coeffs.biasMotionW / std::max(params.biasVerticalForgetFactor, 1e-10);
    const vqf_real_t pRest = square(params.biasRestSigma * 100.0);
    // Under the same settings p is 9 and W is 8109, so a rest measurement weighs far more than one
    // in motion.
    coeffs.biasRestW = square(pRest) / coeffs.biasV + pRest;
    filterCoeffs(params.restLpTau, coeffs.gyrTs, coeffs.restGyrLpB, coeffs.restGyrLpA);
    filterCoeffs(params.restLpTau, coeffs.accTs, coeffs.restAccLpB, coeffs.restAccLpA);
    coeffs.kMagRef = gainFromTau(params.magRefTau, coeffs.magTs);
    if (params.magNormDipTau > 0) {
        filterCoeffs(params.magNormDipTau, coeffs.magTs, coeffs.magNormDipLpB, coeffs.magNormDipLpA);
    } else {
        fill(coeffs.magNormDipLpB, kNaN);
        fill(coeffs.magNormDipLpA, kNaN);
    }
    resetState();
}

// Components are ordered w, x, y, z. The results go through locals, so out may be one of the
// inputs; updateGyr and accStep rely on that.
void VQF::quatMultiply(const vqf_real_t q1[4], const vqf_real_t q2[4], vqf_real_t out[4])
{
    const vqf_real_t w = q1[0] * q2[0] - q1[1] * q2[1] - q1[2] * q2[2] - q1[3] * q2[3];
    const vqf_real_t x = q1[0] * q2[1] + q1[1] * q2[0] + q1[2] * q2[3] - q1[3] * q2[2];
    const vqf_real_t y = q1[0] * q2[2] - q1[1] * q2[3] + q1[2] * q2[0] + q1[3] * q2[1];
    const vqf_real_t z = q1[0] * q2[3] + q1[1] * q2[2] - q1[2] * q2[1] + q1[3] * q2[0];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void VQF::quatConj(const vqf_real_t q[4], vqf_real_t out[4])
{
    const vqf_real_t w = q[0], x = -q[1], y = -q[2], z = -q[3];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void VQF::quatSetToIdentity(vqf_real_t out[4])
{
    out[0] = 1;
    out[1] = out[2] = out[3] = 0;
}

// Multiplies from the left by (cos(delta / 2), 0, 0, sin(delta / 2)), a rotation about the earth z
// axis.
void VQF::quatApplyDelta(const vqf_real_t q[4], vqf_real_t delta, vqf_real_t out[4])
{
    const vqf_real_t c = std::cos(delta / 2);
    const vqf_real_t s = std::sin(delta / 2);
    const vqf_real_t w = c * q[0] - s * q[3];
    const vqf_real_t x = c * q[1] - s * q[2];
    const vqf_real_t y = c * q[2] + s * q[1];
    const vqf_real_t z = c * q[3] + s * q[0];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

void VQF::quatRotate(const vqf_real_t q[4], const vqf_real_t v[3], vqf_real_t out[3])
{
    const vqf_real_t w = q[0], x = q[1], y = q[2], z = q[3];
    const vqf_real_t r0 = (1 - 2 * y * y - 2 * z * z) * v[0] + 2 * (x * y - w * z) * v[1] + 2 * (w * y + x * z) * v[2];
    const vqf_real_t r1 = 2 * (w * z + x * y) * v[0] + (1 - 2 * x * x - 2 * z * z) * v[1] + 2 * (y * z - w * x) * v[2];
    const vqf_real_t r2 = 2 * (x * z - w * y) * v[0] + 2 * (w * x + y * z) * v[1] + (1 - 2 * x * x - 2 * y * y) * v[2];
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

vqf_real_t VQF::norm(const vqf_real_t vec[], size_t N)
{
    vqf_real_t s = 0;
    for (size_t i = 0; i < N; ++i) {
        s += vec[i] * vec[i];
    }
    return std::sqrt(s);
}

// A vector shorter than kEps is left unchanged instead of being divided by almost zero.
void VQF::normalize(vqf_real_t vec[], size_t N)
{
    const vqf_real_t n = norm(vec, N);
    if (n < kEps) {
        return;
    }
    for (size_t i = 0; i < N; ++i) {
        vec[i] /= n;
    }
}

void VQF::clip(vqf_real_t vec[], size_t N, vqf_real_t min, vqf_real_t max)
{
    for (size_t i = 0; i < N; ++i) {
        vec[i] = std::min(std::max(vec[i], min), max);
    }
}

// Gain per sample of a first-order low-pass: Ts = 0.01 and tau = 9 give about 0.00111. A negative
// tau switches the correction off, and zero takes over each new value in full.
vqf_real_t VQF::gainFromTau(vqf_real_t tau, vqf_real_t Ts)
{
    if (tau < 0.0) {
        return 0;
    }
    if (tau == 0.0) {
        return 1;
    }
    return 1 - std::exp(-Ts / tau);
}

// A tau of 3 s gives a cut-off of about 0.075 Hz. The tangent needs fc below half the sample rate,
// that is Ts below about 2.2 tau. outA leaves out the leading coefficient 1.
void VQF::filterCoeffs(vqf_real_t tau, vqf_real_t Ts, double outB[3], double outA[2])
{
    // Cut-off at which the step response is critically damped.
    const double fc = (std::sqrt(2.0) / (2.0 * kPi)) / tau;
    const double C = std::tan(kPi * fc * Ts);
    const double D = C * C + std::sqrt(2.0) * C + 1;
    const double b0 = C * C / D;
    outB[0] = b0;
    outB[1] = 2 * b0;
    outB[2] = b0;
    outA[0] = 2 * (C * C - 1) / D;
    outA[1] = (1 - std::sqrt(2.0) * C + C * C) / D;
}

// This is the steady state for a constant input: the next output is b0 x0 + (1 - b0) x0 = x0, so
// the filter starts without a transient.
void VQF::filterInitialState(vqf_real_t x0, const double b[3], const double a[2], double out[2])
{
    out[0] = x0 * (1 - b[0]);
    out[1] = x0 * (b[2] - a[1]);
}

// A filter that is still warming up holds sums, not filter values, and is left alone. Otherwise
// the shift makes an input equal to last_y produce the same next output as with the old
// coefficients.
void VQF::filterAdaptStateForCoeffChange(vqf_real_t last_y[], size_t N, const double b_old[3], const double a_old[2],
    const double b_new[3], const double a_new[2], double state[])
{
    if (std::isnan(state[0])) {
        return;
    }
    for (size_t i = 0; i < N; ++i) {
        state[2 * i] = state[2 * i] + (b_old[0] - b_new[0]) * last_y[i];
        state[2 * i + 1] = state[2 * i + 1] + (b_old[1] - b_new[1] - a_old[0] + a_new[0]) * last_y[i];
    }
}

// state[0] takes in the old state[1], so it must be updated first.
vqf_real_t VQF::filterStep(vqf_real_t x, const double b[3], const double a[2], double state[2])
{
    const double y = b[0] * x + state[0];
    state[0] = b[1] * x - a[0] * y + state[1];
    state[1] = b[2] * x - a[1] * y;
    return y;
}

// N must be at least 2: the warm-up uses N + 2 slots of state and the filter 2 N. x and out may be
// the same array, as for R in accStep.
void VQF::filterVec(const vqf_real_t x[], size_t N, vqf_real_t tau, vqf_real_t Ts, const double b[3], const double a[2],
    double state[], vqf_real_t out[])
{
    // Until tau is covered the output is the running mean of the samples; the
    // filter then starts in steady state on that mean. state[0] marks the warm-up,
    // state[1] counts the samples and state[2..N+1] hold the sums.
    if (std::isnan(state[0])) {
        if (std::isnan(state[1])) {
            state[1] = 0;
            for (size_t i = 0; i < N; ++i) {
                state[2 + i] = 0;
            }
        }
        state[1] += 1;
        for (size_t i = 0; i < N; ++i) {
            state[2 + i] += x[i];
            out[i] = state[2 + i] / state[1];
        }
        // With tau = 3 s and Ts = 0.01 s the warm-up takes about 300 samples.
        if (state[1] * Ts >= tau) {
            for (size_t i = 0; i < N; ++i) {
                filterInitialState(out[i], b, a, state + 2 * i);
            }
        }
        return;
    }
    for (size_t i = 0; i < N; ++i) {
        out[i] = filterStep(x[i], b, a, state + 2 * i);
    }
}

void VQF::matrix3SetToScaledIdentity(vqf_real_t scale, vqf_real_t out[9])
{
    for (int i = 0; i < 9; ++i) {
        out[i] = (i % 4 == 0) ? scale : 0.0;
    }
}

// Matrices are row-major. The product is built in r, so out may be one of the inputs.
void VQF::matrix3Multiply(const vqf_real_t in1[9], const vqf_real_t in2[9], vqf_real_t out[9])
{
    vqf_real_t r[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = in1[3 * i] * in2[j] + in1[3 * i + 1] * in2[3 + j] + in1[3 * i + 2] * in2[6 + j];
        }
    }
    std::copy(r, r + 9, out);
}

// Multiplies the transpose of in1 by in2.
void VQF::matrix3MultiplyTpsFirst(const vqf_real_t in1[9], const vqf_real_t in2[9], vqf_real_t out[9])
{
    vqf_real_t r[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = in1[i] * in2[j] + in1[3 + i] * in2[3 + j] + in1[6 + i] * in2[6 + j];
        }
    }
    std::copy(r, r + 9, out);
}

// Multiplies in1 by the transpose of in2.
void VQF::matrix3MultiplyTpsSecond(const vqf_real_t in1[9], const vqf_real_t in2[9], vqf_real_t out[9])
{
    vqf_real_t r[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r[3 * i + j] = in1[3 * i] * in2[3 * j] + in1[3 * i + 1] * in2[3 * j + 1] + in1[3 * i + 2] * in2[3 * j + 2];
        }
    }
    std::copy(r, r + 9, out);
}

// The determinant is compared with an absolute limit, not one relative to the entries. A singular
// input gives a zero matrix and false.
bool VQF::matrix3Inv(const vqf_real_t in[9], vqf_real_t out[9])
{
    // Cofactors, transposed.
    const double A = in[4] * in[8] - in[5] * in[7];
    const double D = in[2] * in[7] - in[1] * in[8];
    const double G = in[1] * in[5] - in[2] * in[4];
    const double B = in[5] * in[6] - in[3] * in[8];
    const double E = in[0] * in[8] - in[2] * in[6];
    const double H = in[2] * in[3] - in[0] * in[5];
    const double C = in[3] * in[7] - in[4] * in[6];
    const double F = in[1] * in[6] - in[0] * in[7];
    const double I = in[0] * in[4] - in[1] * in[3];
    const double det = in[0] * A + in[1] * B + in[2] * C;
    if (det >= -kEps && det <= kEps) {
        std::fill(out, out + 9, 0.0);
        return false;
    }
    const double r[9] = { A / det, D / det, G / det, B / det, E / det, H / det, C / det, F / det, I / det };
    std::copy(r, r + 9, out);
    return true;
}

} // namespace velmor
