#pragma once
// VQF orientation filter: gyroscope integration, accelerometer inclination
// correction, gyroscope bias estimation during motion and at rest, rest
// detection, and magnetometer heading correction with disturbance rejection.
//
// updateAcc takes the earth frame's vertical on the y axis with up along
// negative y (the image convention of the stabilisation code); updateAccv2 is
// the same step with up along positive z. The magnetometer step measures
// heading and dip with z as the vertical axis.
//
// Quaternions are double[4] as [w, x, y, z] and rotate sensor-frame vectors into
// the earth frame; 3x3 matrices are double[9] in row-major order. Angles and
// angular rates in the parameters are in degrees and degrees per second.

#include <cstddef>

namespace velmor {

using vqf_real_t = double;

struct VQFParams {
    VQFParams();
    vqf_real_t tauAcc;
    vqf_real_t tauMag;
    bool motionBiasEstEnabled;
    bool restBiasEstEnabled;
    bool magDistRejectionEnabled;
    vqf_real_t biasInitialSigma;
    vqf_real_t biasForgetTime;
    vqf_real_t biasLimit;
    vqf_real_t biasMotionSigma;
    vqf_real_t biasVerticalForgetFactor;
    vqf_real_t biasRestSigma;
    vqf_real_t restMinTime;
    vqf_real_t restLpTau;
    vqf_real_t restThresholdGyr;
    vqf_real_t restThresholdAcc;
    vqf_real_t magNormDipTau;
    vqf_real_t magRefTau;
    vqf_real_t magNormThreshold;
    vqf_real_t magDipThreshold;
    vqf_real_t magNewFieldTime;
    vqf_real_t magNewFieldFirstTime;
    vqf_real_t magNewFieldMinGyr;
    vqf_real_t magUndisturbedMinTime;
    vqf_real_t magRejectMaxTime;
    vqf_real_t magRejectFactor;
};

struct VQFState {
    vqf_real_t gyrQuat[4];
    vqf_real_t accQuat[4];
    vqf_real_t delta;
    bool restDetected;
    bool magDistDetected;
    vqf_real_t lastAccLp[3];
    double accLpState[3 * 2];
    vqf_real_t lastAccCorrRate;
    vqf_real_t kMagInit;
    vqf_real_t lastMagDisAngle;
    vqf_real_t lastMagCorrRate;
    vqf_real_t bias[3];
    vqf_real_t biasCov[9];
    double motionBiasRLpState[9 * 2];
    double motionBiasLpState[2 * 2];
    vqf_real_t restLastSquaredDeviations[2];
    vqf_real_t restTime;
    vqf_real_t restLastGyrLp[3];
    double restGyrLpState[3 * 2];
    vqf_real_t restLastAccLp[3];
    double restAccLpState[3 * 2];
    vqf_real_t magRefNorm;
    vqf_real_t magRefDip;
    vqf_real_t magUndisturbedTime;
    vqf_real_t magRejectTime;
    vqf_real_t magCandidateNorm;
    vqf_real_t magCandidateDip;
    vqf_real_t magCandidateTime;
    vqf_real_t magNormDip[2];
    double magNormDipLpState[2 * 2];
};

struct VQFCoeffs {
    vqf_real_t gyrTs;
    vqf_real_t accTs;
    vqf_real_t magTs;
    double accLpB[3];
    double accLpA[2];
    vqf_real_t kMag;
    vqf_real_t biasP0;
    vqf_real_t biasV;
    vqf_real_t biasMotionW;
    vqf_real_t biasVerticalW;
    vqf_real_t biasRestW;
    double restGyrLpB[3];
    double restGyrLpA[2];
    double restAccLpB[3];
    double restAccLpA[2];
    vqf_real_t kMagRef;
    double magNormDipLpB[3];
    double magNormDipLpA[2];
};

class VQF {
public:
    // A period of accTs or magTs that is not above 0 is replaced by gyrTs.
    VQF(vqf_real_t gyrTs, vqf_real_t accTs = -1.0, vqf_real_t magTs = -1.0);
    VQF(const VQFParams& params, vqf_real_t gyrTs, vqf_real_t accTs = -1.0, vqf_real_t magTs = -1.0);

    void updateGyr(const vqf_real_t gyr[3]);
    void updateAcc(const vqf_real_t acc[3]);
    void updateAccv2(const vqf_real_t acc[3]);
    void updateMag(const vqf_real_t mag[3]);
    void update(const vqf_real_t gyr[3], const vqf_real_t acc[3]);
    void updatev2(const vqf_real_t gyr[3], const vqf_real_t acc[3]);
    void update(const vqf_real_t gyr[3], const vqf_real_t acc[3], const vqf_real_t mag[3]);
    void updateBatch(const vqf_real_t gyr[], const vqf_real_t acc[], const vqf_real_t mag[], size_t N,
        vqf_real_t out6D[], vqf_real_t out9D[], vqf_real_t outDelta[], vqf_real_t outBias[], vqf_real_t outBiasSigma[],
        bool outRest[], bool outMagDist[]);

    void getQuat3D(vqf_real_t out[4]) const;
    void getQuat6D(vqf_real_t out[4]) const;
    void getQuat9D(vqf_real_t out[4]) const;
    vqf_real_t getDelta() const;
    // Standard deviation of the bias estimate (rad/s); the estimate into out when not null.
    vqf_real_t getBiasEstimate(vqf_real_t out[3]) const;
    void setBiasEstimate(const vqf_real_t bias[3], vqf_real_t sigma);
    bool getRestDetected() const;
    bool getMagDistDetected() const;
    void getRelativeRestDeviations(vqf_real_t out[2]) const;
    vqf_real_t getMagRefNorm() const;
    vqf_real_t getMagRefDip() const;
    void setMagRef(vqf_real_t norm, vqf_real_t dip);

    void setTauAcc(vqf_real_t tauAcc);
    void setTauMag(vqf_real_t tauMag);
    void setMotionBiasEstEnabled(bool enabled);
    void setRestBiasEstEnabled(bool enabled);
    void setMagDistRejectionEnabled(bool enabled);
    void setRestDetectionThresholds(vqf_real_t thGyr, vqf_real_t thAcc);

    const VQFParams& getParams() const;
    const VQFCoeffs& getCoeffs() const;
    const VQFState& getState() const;
    void setState(const VQFState& state);
    void resetState();

    static void quatMultiply(const vqf_real_t q1[4], const vqf_real_t q2[4], vqf_real_t out[4]);
    static void quatConj(const vqf_real_t q[4], vqf_real_t out[4]);
    static void quatSetToIdentity(vqf_real_t out[4]);
    static void quatApplyDelta(const vqf_real_t q[4], vqf_real_t delta, vqf_real_t out[4]);
    static void quatRotate(const vqf_real_t q[4], const vqf_real_t v[3], vqf_real_t out[3]);
    static vqf_real_t norm(const vqf_real_t vec[], size_t N);
    static void normalize(vqf_real_t vec[], size_t N);
    static void clip(vqf_real_t vec[], size_t N, vqf_real_t min, vqf_real_t max);
    static vqf_real_t gainFromTau(vqf_real_t tau, vqf_real_t Ts);
    static void filterCoeffs(vqf_real_t tau, vqf_real_t Ts, double outB[3], double outA[2]);
    static void filterInitialState(vqf_real_t x0, const double b[3], const double a[2], double out[2]);
    static void filterAdaptStateForCoeffChange(vqf_real_t last_y[], size_t N, const double b_old[3],
        const double a_old[2], const double b_new[3], const double a_new[2], double state[]);
    static vqf_real_t filterStep(vqf_real_t x, const double b[3], const double a[2], double state[2]);
    static void filterVec(const vqf_real_t x[], size_t N, vqf_real_t tau, vqf_real_t Ts, const double b[3],
        const double a[2], double state[], vqf_real_t out[]);
    static void matrix3SetToScaledIdentity(vqf_real_t scale, vqf_real_t out[9]);
    static void matrix3Multiply(const vqf_real_t in1[9], const vqf_real_t in2[9], vqf_real_t out[9]);
    static void matrix3MultiplyTpsFirst(const vqf_real_t in1[9], const vqf_real_t in2[9], vqf_real_t out[9]);
    static void matrix3MultiplyTpsSecond(const vqf_real_t in1[9], const vqf_real_t in2[9], vqf_real_t out[9]);
    static bool matrix3Inv(const vqf_real_t in[9], vqf_real_t out[9]);

private:
    void setup();
    void resetRestState();
    void resetMagState();
    // Steps 3 to 7 of the accelerometer update for the vertical axis `up` (1: y
    // with up negative, 2: z with up positive).
    void accStep(const vqf_real_t acc[3], int up);

    VQFParams params;
    VQFState state;
    VQFCoeffs coeffs;
};

} // namespace velmor
