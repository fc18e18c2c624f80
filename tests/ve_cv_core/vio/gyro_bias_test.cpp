#include "ve_cv_core/vio/estimator/initial/gyro_bias.h"
#include "ve_cv_core/vio/estimator/integration_base.h"
#include "ve_cv_core/vio/parameters.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;
using Eigen::Matrix3d;
using Eigen::Vector3d;

namespace {

const Vector3d kAcc(0, -9.8, 0);

Vector3d biasRate(double t)
{
    return Vector3d(0.4 * std::sin(9 * t), 0.6 + 0.1 * std::cos(2 * t), -0.3 * std::sin(13 * t));
}

// Image records at 30 Hz of a camera turning at rate(t): the visual rotations
// are exact, the pre-integrations come from a 1 kHz gyroscope that reads
// rate + bias, integrated at a zero bias. The first record has none.
std::map<double, ImageFrame> records(int count, const Vector3d& bias)
{
    std::map<double, ImageFrame> frames;
    Matrix3d R = Matrix3d::Identity();
    const int perFrame = 33;
    const double dt = 1.0 / (30 * perFrame);
    double t = 0;
    frames.emplace(t, ImageFrame(FeatureFrame(), t));
    for (int k = 1; k < count; ++k) {
        auto preint = std::make_shared<IntegrationBase>(kAcc, biasRate(t) + bias, Vector3d::Zero(), Vector3d::Zero());
        for (int i = 0; i < perFrame; ++i) {
            const Vector3d w = biasRate(t + dt / 2);
            R = R * Eigen::AngleAxisd(w.norm() * dt, w.normalized()).toRotationMatrix();
            t += dt;
            preint->addSample(dt, kAcc, biasRate(t) + bias);
        }
        ImageFrame f(FeatureFrame(), t);
        f.rotation = R;
        f.preint = preint;
        frames.emplace(t, f);
    }
    return frames;
}

} // namespace

TEST(GyroscopeBias, RecoversTheBiasOfTheIntegrations)
{
    const Vector3d truth(0.02, -0.015, 0.01);
    auto frames = records(WINDOW_SIZE + 1, truth);
    Vector3d biases[WINDOW_SIZE + 1];
    for (int k = 0; k <= WINDOW_SIZE; ++k)
        biases[k] = Vector3d(0.001 * k, 0, 0);
    const Vector3d c = solveGyroscopeBias(frames, biases);
    // Mid-point integration against the exact path leaves about 1e-5 rad/s.
    EXPECT_LT((c - truth).norm(), 3e-5) << c.transpose();
    // The same correction is added to every slot.
    for (int k = 0; k <= WINDOW_SIZE; ++k)
        EXPECT_TRUE(biases[k].isApprox(Vector3d(0.001 * k, 0, 0) + c)) << k;
    // Every record after the first is re-integrated with a zero accelerometer
    // bias and the bias of slot 0.
    for (auto it = std::next(frames.begin()); it != frames.end(); ++it) {
        EXPECT_EQ(it->second.preint->lin_bias_gyr, biases[0]);
        EXPECT_TRUE(it->second.preint->lin_bias_acc.isZero());
    }
    EXPECT_FALSE(frames.begin()->second.preint);

    // A second solve at the re-integrated bias corrects only what slot 0's
    // value misses of the truth.
    for (int k = 0; k <= WINDOW_SIZE; ++k)
        biases[k] = c;
    for (auto it = std::next(frames.begin()); it != frames.end(); ++it)
        it->second.preint->reintegrate(Vector3d::Zero(), c);
    const Vector3d again = solveGyroscopeBias(frames, biases);
    EXPECT_LT(again.norm(), 3e-5);
    EXPECT_LT((biases[WINDOW_SIZE] - truth).norm(), 1e-5);
}

TEST(GyroscopeBias, AgreeingRotationsNeedNoCorrection)
{
    // Visual rotations chained from the pre-integrations themselves.
    auto frames = records(WINDOW_SIZE + 1, Vector3d(0.05, 0.02, -0.03));
    Matrix3d R = Matrix3d::Identity();
    for (auto& f : frames) {
        if (f.second.preint)
            R = R * f.second.preint->delta_rot.toRotationMatrix();
        f.second.rotation = R;
    }
    Vector3d biases[WINDOW_SIZE + 1];
    for (auto& b : biases)
        b = Vector3d(0.1, -0.2, 0.3);
    EXPECT_LT(solveGyroscopeBias(frames, biases).norm(), 1e-10);
    EXPECT_LT((biases[3] - Vector3d(0.1, -0.2, 0.3)).norm(), 1e-10);
}

TEST(GyroscopeBias, OneRecordGivesAZeroCorrection)
{
    auto frames = records(1, Vector3d::Zero());
    auto only = std::make_shared<IntegrationBase>(kAcc, Vector3d(1, 0, 0), Vector3d::Zero(), Vector3d::Zero());
    only->addSample(0.01, kAcc, Vector3d(1, 0, 0));
    frames.begin()->second.preint = only;
    const Eigen::Quaterniond before = only->delta_rot;
    Vector3d biases[WINDOW_SIZE + 1];
    for (auto& b : biases)
        b = Vector3d(0.5, 0.5, 0.5);
    EXPECT_TRUE(solveGyroscopeBias(frames, biases).isZero());
    EXPECT_EQ(biases[WINDOW_SIZE], Vector3d(0.5, 0.5, 0.5));
    // The first record's pre-integration is left as it was.
    EXPECT_TRUE(only->lin_bias_gyr.isZero());
    EXPECT_EQ(only->delta_rot.coeffs(), before.coeffs());
}
