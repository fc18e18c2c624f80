/*
 * Drives the orientation filter that blends gyroscope and accelerometer samples, and the
 * integrator that uses the gyroscope alone. The first sample only sets the start: gravity gives it
 * in the filter, the identity in the integrator. Later samples turn the orientation by the rate
 * over the elapsed time, and the filter then pulls it towards the measured gravity. Orientations
 * take camera vectors to the world, where a resting accelerometer reads along -y.
 */
#include "ve_cv_core/imu_filter/imu_complementary.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;

TEST(ImuComplementary, FirstSampleAlignsWithGravity)
{
    struct Case {
        Eigen::Vector3d acc;
        Eigen::Quaterniond expected;
    };
    const double h = std::sqrt(0.5);
    // Each expected turn takes the measured direction onto -y. For (9.81, 0, 0) that is -90
    // degrees about z, hence (h, 0, 0, -h). Zero acceleration has no direction and leaves the
    // identity.
    const Case cases[] = {
        { { 0, -9.81, 0 }, Eigen::Quaterniond::Identity() },
        { { 9.81, 0, 0 }, Eigen::Quaterniond(h, 0, 0, -h) },
        { { 0, 9.81, 0 }, Eigen::Quaterniond(0, 0, 0, -1) },
        { { 0, 0, 0 }, Eigen::Quaterniond::Identity() },
    };
    for (const Case& c : cases) {
        IMU_COMPLEMENTARY filter;
        // The large rate must have no effect, since there is no earlier sample to integrate from.
        filter.updata(Eigen::Vector3d(3, 2, 1), c.acc, 1.0);
        Eigen::Quaterniond q;
        filter.getOrientation(q);
        // Compares coefficients, so the sign of the quaternion counts too, although q and -q are
        // the same rotation.
        EXPECT_TRUE(q.coeffs().isApprox(c.expected.coeffs(), 1e-12)) << c.acc.transpose();
        if (c.acc.norm() > 0) {
            EXPECT_TRUE((q * c.acc.normalized()).isApprox(Eigen::Vector3d(0, -1, 0), 1e-12));
        }
    }
}

TEST(ImuComplementary, PredictionWithoutCorrection)
{
    IMU_COMPLEMENTARY filter;
    filter.setDoBiasEstimation(false);
    filter.updata(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, -9.81, 0), 0.0);
    // An acceleration that matches the predicted gravity: no correction at all.
    const Eigen::Quaterniond predicted = integrateGyro(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, 1), 0.01);
    const Eigen::Vector3d acc = predicted.conjugate() * Eigen::Vector3d(0, -9.81, 0);
    filter.updata(Eigen::Vector3d(0, 0, 1), acc, 0.01);
    Eigen::Quaterniond q;
    filter.getOrientation(q);
    EXPECT_TRUE(q.coeffs().isApprox(predicted.coeffs(), 1e-12));
    // One step builds the quaternion from half the angle, 0.005, and normalises it, so the turn is
    // 2 * atan(0.005), slightly under 0.01 rad.
    EXPECT_NEAR(q.angularDistance(Eigen::Quaterniond::Identity()), 2 * std::atan(0.005), 1e-12);

    // Gravity seen off the vertical pulls the orientation by the gain only.
    IMU_COMPLEMENTARY pulled;
    pulled.setDoBiasEstimation(false);
    pulled.updata(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, -9.81, 0), 0.0);
    const Eigen::Vector3d tilted = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()) * Eigen::Vector3d(0, -9.81, 0);
    pulled.updata(Eigen::Vector3d::Zero(), tilted, 0.01);
    pulled.getOrientation(q);
    // The rate is zero, so the whole turn comes from the correction: 0.0005 of the 0.1 rad tilt,
    // or 0.00005 rad.
    EXPECT_NEAR(q.angularDistance(Eigen::Quaterniond::Identity()), 0.0005 * 0.1, 1e-9);
}

TEST(ImuComplementary, AdaptiveGainAndBias)
{
    IMU_COMPLEMENTARY filter;
    EXPECT_DOUBLE_EQ(filter.getAdaptiveGain(1.0, 0, -9.81, 0), 1.0);
    // The gain depends on the relative error of the magnitude: 11.0 is off by 0.121, giving 2 -
    // 1.21 = 0.787. At 12.0 the error is 0.223, the formula turns negative and the gain is held at
    // 0.
    EXPECT_NEAR(filter.getAdaptiveGain(1.0, 0, -11.0, 0), 2 - 10 * (11.0 - 9.81) / 9.81, 1e-12);
    EXPECT_NEAR(filter.getAdaptiveGain(1.0, 0, -11.0, 0), 0.787, 1e-3);
    EXPECT_EQ(filter.getAdaptiveGain(1.0, 0, -12.0, 0), 0.0);

    // A still camera with a constant gyroscope offset: the bias follows the offset.
    filter.updata(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, -9.81, 0), 0.0);
    const Eigen::Vector3d offset(0.05, -0.03, 0.02);
    for (int i = 1; i <= 8000; ++i) {
        filter.updata(offset, Eigen::Vector3d(0, -9.81, 0), i * 0.001);
    }
    Eigen::Quaterniond q;
    filter.getOrientation(q);
    // Without the bias estimate 8 s of this offset would turn the camera by 0.49 rad.
    EXPECT_LT(q.angularDistance(Eigen::Quaterniond::Identity()), 0.2);
    EXPECT_TRUE(filter.checkState(Eigen::Vector3d(0, -9.81, 0), offset));
    // An extra 0.02 rad/s on one axis is enough for the state to stop counting as steady.
    EXPECT_FALSE(filter.checkState(Eigen::Vector3d(0, -9.81, 0), offset + Eigen::Vector3d(0.02, 0, 0)));
}

TEST(ImuComplementary, OppositeGravityGivesAHalfTurnCorrection)
{
    IMU_COMPLEMENTARY filter;
    Eigen::Quaterniond dq;
    filter.getAccCorrection(Eigen::Vector3d(0, 9.81, 0), Eigen::Quaterniond::Identity(), dq);
    // A half turn has w = cos(90 degrees) = 0. The directions are opposite, so their cross product
    // is zero and cannot supply the axis.
    EXPECT_NEAR(std::abs(dq.w()), 0.0, 1e-6);
    EXPECT_NEAR(dq.vec().y(), 0.0, 1e-12); // the axis is orthogonal to both directions
    EXPECT_TRUE((dq * Eigen::Vector3d(0, 1, 0)).isApprox(Eigen::Vector3d(0, -1, 0), 1e-6));
}

TEST(ImuComplementary, GravityCorrectionCountdownSurvivesReset)
{
    IMU_COMPLEMENTARY filter;
    filter.setDoBiasEstimation(false);
    filter.updata(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, -9.81, 0), 0.0);
    filter.continuousGravityCorrection();
    Eigen::Quaterniond q;
    for (int i = 1; i <= 500; ++i) {
        // A reset halfway must neither end the countdown nor start it again; the first would fail
        // in this loop, the second after it.
        if (i == 250) {
            filter.reset();
        }
        // The rate turns the camera by 0.05 rad per step, so only a full correction can keep x
        // exactly on -y.
        filter.updata(Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(9.81, 0, 0), i * 0.01);
        filter.getOrientation(q);
        ASSERT_TRUE((q * Eigen::Vector3d(1, 0, 0)).isApprox(Eigen::Vector3d(0, -1, 0), 1e-12)) << i;
    }
    // Update 501 is past the countdown: the usual small gain leaves nearly the whole 0.05 rad step
    // standing.
    filter.updata(Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(9.81, 0, 0), 5.01);
    filter.getOrientation(q);
    EXPECT_FALSE((q * Eigen::Vector3d(1, 0, 0)).isApprox(Eigen::Vector3d(0, -1, 0), 1e-3));
}

TEST(ImuGyroQuaternion, IntegratesFromTheFirstSample)
{
    IMU_GYROQUATERNION gyro;
    Eigen::Quaterniond q;
    gyro.updata(Eigen::Vector3d(0, 0, M_PI / 2), 0.0);
    gyro.getOrientation(q);
    EXPECT_TRUE(q.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    for (int i = 1; i <= 1000; ++i) {
        gyro.updata(Eigen::Vector3d(0, 0, M_PI / 2), i * 0.001);
    }
    gyro.getOrientation(q);
    EXPECT_LT(q.angularDistance(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()))), 1e-6);
    gyro.reset();
    // After a reset the sample at 7.0 starts a new clock; measured from the old time of 1.0 it
    // would turn the camera by 6 s of rate.
    gyro.updata(Eigen::Vector3d(1, 1, 1), 7.0);
    gyro.getOrientation(q);
    EXPECT_TRUE(q.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
}
