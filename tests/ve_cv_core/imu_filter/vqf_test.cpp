#include "ve_cv_core/imu_filter/vqf.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

using namespace velmor;

namespace {
constexpr double kDeg = M_PI / 180.0;
Eigen::Quaterniond toEigen(const double q[4])
{
    return Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
}
} // namespace

TEST(VQF, CoefficientsOfTheDefaults)
{
    const VQF vqf(0.005);
    const VQFCoeffs& c = vqf.getCoeffs();
    EXPECT_DOUBLE_EQ(c.accTs, 0.005);
    EXPECT_DOUBLE_EQ(c.magTs, 0.005);
    EXPECT_DOUBLE_EQ(c.biasP0, 2500);
    EXPECT_DOUBLE_EQ(c.biasV, 0.005);
    EXPECT_NEAR(c.biasMotionW, 2000100, 1e-6);
    EXPECT_NEAR(c.biasVerticalW, 20001000000, 1e-2);
    EXPECT_NEAR(c.biasRestW, 16209, 1e-9);
    // The low-pass filter passes a constant unchanged: b sums to 1 + a1 + a2.
    EXPECT_NEAR(c.accLpB[0] + c.accLpB[1] + c.accLpB[2], 1 + c.accLpA[0] + c.accLpA[1], 1e-15);
    EXPECT_TRUE(std::isnan(vqf.getState().accLpState[0]));
    const VQF nanPeriods(0.01, std::nan(""), 0.0);
    EXPECT_DOUBLE_EQ(nanPeriods.getCoeffs().accTs, 0.01);
    EXPECT_DOUBLE_EQ(nanPeriods.getCoeffs().magTs, 0.01);
}

TEST(VQF, GravityAlongTheVerticalAxisNeedsNoCorrection)
{
    VQF vqf(0.005);
    const double zero[3] = { 0, 0, 0 };
    const double down[3] = { 0, -9.81, 0 };
    for (int i = 0; i < 10; ++i) {
        vqf.update(zero, down);
    }
    double q[4];
    vqf.getQuat6D(q);
    EXPECT_TRUE(toEigen(q).isApprox(Eigen::Quaterniond::Identity(), 1e-12));

    VQF v2(0.005);
    const double upZ[3] = { 0, 0, 9.81 };
    v2.updatev2(zero, upZ);
    v2.getQuat6D(q);
    EXPECT_TRUE(toEigen(q).isApprox(Eigen::Quaterniond::Identity(), 1e-12));

    // Pointing exactly away from up: a half turn about x.
    VQF flipped(0.005);
    const double upY[3] = { 0, 9.81, 0 };
    flipped.updateAcc(upY);
    EXPECT_EQ(toEigen(flipped.getState().accQuat).coeffs(), Eigen::Quaterniond(0, 1, 0, 0).coeffs());

    // An all-zero sample changes nothing, not even the rest timer.
    VQF idle(0.005);
    idle.update(zero, down);
    const VQFState before = idle.getState();
    idle.updateAcc(zero);
    EXPECT_EQ(idle.getState().restTime, before.restTime);
    EXPECT_EQ(toEigen(idle.getState().accQuat).coeffs(), toEigen(before.accQuat).coeffs());
}

TEST(VQF, TracksATurnAboutTheVertical)
{
    // A camera turning at 30 deg/s about the vertical y axis: gravity stays put in
    // its own axes and the 6-D orientation is the turn itself.
    const double ts = 0.005;
    VQFParams params;
    params.biasLimit = 6.0;
    VQF vqf(params, ts);
    const double gyr[3] = { 0, 30 * kDeg, 0 };
    const double acc[3] = { 0, -9.81, 0 };
    const int n = 400;
    for (int i = 0; i < n; ++i) {
        vqf.update(gyr, acc);
    }
    double q[4];
    vqf.getQuat6D(q);
    const Eigen::Quaterniond truth(Eigen::AngleAxisd(30 * kDeg * n * ts, Eigen::Vector3d::UnitY()));
    EXPECT_LT(toEigen(q).angularDistance(truth), 0.2 * kDeg);
}

TEST(VQF, CorrectsInclinationTowardsGravity)
{
    // Tilted 20 degrees about z and at rest: the filter levels the sensor so that
    // its measured gravity points along -y in the earth frame.
    const Eigen::Vector3d g = Eigen::AngleAxisd(-20 * kDeg, Eigen::Vector3d::UnitZ()) * Eigen::Vector3d(0, -9.81, 0);
    VQF vqf(0.01);
    const double zero[3] = { 0, 0, 0 };
    const double acc[3] = { g.x(), g.y(), g.z() };
    for (int i = 0; i < 2000; ++i) {
        vqf.update(zero, acc);
    }
    double q[4];
    vqf.getQuat6D(q);
    const Eigen::Vector3d earth = toEigen(q) * g;
    EXPECT_LT(std::acos(-earth.normalized().y()), 0.05 * kDeg);
}

TEST(VQF, RestDetectionAndBiasAtRest)
{
    const double ts = 0.01;
    VQF vqf(ts);
    const double gyr[3] = { 0.01, -0.02, 0.015 }; // below the 2 deg/s bias limit
    const double acc[3] = { 0.1, -9.8, 0.2 };
    const double lim = 2.0 * kDeg;
    bool restSeen = false;
    for (int i = 1; i <= 3000; ++i) {
        vqf.update(gyr, acc);
        if (i == 140) {
            EXPECT_FALSE(vqf.getRestDetected());
        }
        if (i == 160) {
            EXPECT_TRUE(vqf.getRestDetected());
            restSeen = true;
        }
        double bias[3];
        const double sigma = vqf.getBiasEstimate(bias);
        EXPECT_LE(sigma, 0.5 * kDeg + 1e-15);
        for (double b : bias) {
            ASSERT_LE(std::abs(b), lim + 1e-15);
        }
    }
    EXPECT_TRUE(restSeen);
    double bias[3];
    vqf.getBiasEstimate(bias);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(bias[k], gyr[k], 1e-3) << k;
    }
    double dev[2];
    vqf.getRelativeRestDeviations(dev);
    EXPECT_LT(dev[0], 1.0);
    EXPECT_LT(dev[1], 1.0);

    vqf.resetState();
    EXPECT_FALSE(vqf.getRestDetected());
    EXPECT_EQ(vqf.getBiasEstimate(bias), 0.5 * kDeg);
    EXPECT_EQ(bias[0], 0.0);
}

TEST(VQF, WarmUpMeanAndContinuousTimeConstantChange)
{
    VQF vqf(0.01);
    const double zero[3] = { 0, 0, 0 };
    const double a1[3] = { 0, -9.0, 0 };
    const double a2[3] = { 0, -10.0, 0 };
    vqf.update(zero, a1);
    vqf.update(zero, a2);
    EXPECT_NEAR(vqf.getState().lastAccLp[1], -9.5, 1e-12); // running mean during warm-up
    for (int i = 0; i < 400; ++i) {
        vqf.update(zero, a2);
    }
    const double before = vqf.getState().lastAccLp[1];
    vqf.setTauAcc(3.0); // unchanged
    EXPECT_EQ(vqf.getState().lastAccLp[1], before);
    vqf.setTauAcc(1.0);
    vqf.update(zero, a2);
    EXPECT_NEAR(vqf.getState().lastAccLp[1], before, 0.01);
}

TEST(VQF, FirstHeadingUpdateUsesTheFastStartGain)
{
    VQF vqf(0.01);
    const double zero[3] = { 0, 0, 0 };
    const double down[3] = { 0, -9.81, 0 };
    const double mag[3] = { 1.0, 1.0, 0.3 }; // heading 45 degrees
    vqf.update(zero, down, mag);
    EXPECT_NEAR(vqf.getDelta(), std::atan2(1.0, 1.0), 1e-9);
    EXPECT_TRUE(vqf.getMagDistDetected());
    double q9[4], q6[4];
    vqf.getQuat9D(q9);
    vqf.getQuat6D(q6);
    EXPECT_NEAR(toEigen(q9).angularDistance(toEigen(q6)), M_PI / 4, 1e-9);
}

TEST(VQF, MatrixAndQuaternionHelpers)
{
    const double singular[9] = { 1, 2, 3, 2, 4, 6, 0, 1, 1 };
    double inv[9];
    EXPECT_FALSE(VQF::matrix3Inv(singular, inv));
    for (double v : inv) {
        EXPECT_EQ(v, 0.0);
    }
    const double m[9] = { 2, 0, 1, 0, 3, 0, 1, 0, 2 };
    ASSERT_TRUE(VQF::matrix3Inv(m, inv));
    double prod[9];
    VQF::matrix3Multiply(m, inv, prod);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(prod[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
    }
    double tps[9];
    VQF::matrix3MultiplyTpsFirst(m, m, tps);
    VQF::matrix3MultiplyTpsSecond(m, m, prod);
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(tps[i], prod[i]); // m is symmetric
    }

    const double q[4] = { std::cos(0.3), 0, std::sin(0.3), 0 };
    const double v[3] = { 1, 2, 3 };
    double r[3];
    VQF::quatRotate(q, v, r);
    const Eigen::Vector3d expected = toEigen(q) * Eigen::Vector3d(1, 2, 3);
    EXPECT_NEAR(r[0], expected.x(), 1e-12);
    EXPECT_NEAR(r[2], expected.z(), 1e-12);
    double d[4];
    VQF::quatApplyDelta(q, 0.5, d);
    const Eigen::Quaterniond viaEigen
        = Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ())) * toEigen(q);
    EXPECT_TRUE(toEigen(d).isApprox(viaEigen, 1e-12));

    double tiny[3] = { 1e-17, 0, 0 };
    VQF::normalize(tiny, 3);
    EXPECT_EQ(tiny[0], 1e-17);
    EXPECT_EQ(VQF::gainFromTau(-1, 0.01), 0.0);
    EXPECT_EQ(VQF::gainFromTau(0, 0.01), 1.0);
    EXPECT_NEAR(VQF::gainFromTau(1, 0.01), 1 - std::exp(-0.01), 1e-15);
}
