// The older stabilisation and anti-shake calculators against a known motion.
#include "ve_cv_core/orvane/frame_calculators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "motion/motion_clip.h"
#include "ve_cv_core/orvane/frame_orientations.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

using namespace velmor;
using vetest::motion::angleDeg;

namespace {

struct Clip {
    vetest::motion::MotionClip clip;
    OrvaneMetadata m;
    ImuInfo imu;
    explicit Clip(const vetest::motion::MotionSpec& s)
        : clip(s)
    {
        clip.fillMetadata(m);
        imu.frame_times = clip.frameTimes;
        prepareFrameTheta(m, imu);
    }
};

vetest::motion::MotionSpec spec(double pan, double shake)
{
    vetest::motion::MotionSpec s;
    s.duration = 6.0;
    s.videoStart = 101.0;
    s.videoSeconds = 4.0;
    s.panRate = pan;
    s.shakeAmplitude = shake;
    s.timeOffset = 0.007;
    return s;
}

} // namespace

TEST(FrameCalculators, SmallHelpers)
{
    EXPECT_DOUBLE_EQ(get_alpha(100, 0.1), 1.0 - std::exp(-0.1));
    const double I[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    const double v[3] = { 0.5, -2.0, 7.0 };
    double out[3];
    matrix3MultiplyVec(I, v, out);
    EXPECT_EQ(out[0], 0.5);
    EXPECT_EQ(out[1], -2.0);
    EXPECT_EQ(out[2], 7.0);
    const double M[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 }; // row-major
    matrix3MultiplyVec(M, v, out);
    EXPECT_EQ(out[0], 0.5 - 4.0 + 21.0);
    EXPECT_EQ(out[1], 2.0 - 10.0 + 42.0);
    EXPECT_EQ(out[2], 3.5 - 16.0 + 63.0);
}

TEST(FrameCalculators, AntiShakeNoGRemovesAConstantRateAndKeepsTheShake)
{
    // A constant turn: the blur keeps all of it, nothing is left to undo.
    Clip still(spec(0.4, 0.0));
    calcAntiShakeNoG(still.m, still.imu);
    ASSERT_EQ(still.imu.anti_shake_nog_rotations.size(), still.imu.frame_times.size());
    double worstConstant = 0;
    for (const Eigen::Quaterniond& q : still.imu.anti_shake_nog_rotations) {
        worstConstant = std::max(worstConstant, angleDeg(q));
    }
    EXPECT_LT(worstConstant, 0.01);

    // A pan with shake: what is left is the shake since the first frame.
    Clip shaky(spec(0.4, 0.02));
    calcAntiShakeNoG(shaky.m, shaky.imu);
    const Eigen::Quaterniond s0 = shaky.clip.shake(shaky.clip.frameImuTime(0));
    double worst = 0;
    double shakeSize = 0;
    for (int j = 0; j < shaky.clip.frameCount(); ++j) {
        const Eigen::Quaterniond truth = s0.conjugate() * shaky.clip.shake(shaky.clip.frameImuTime(j));
        shakeSize = std::max(shakeSize, angleDeg(truth));
        worst
            = std::max(worst, angleDeg(shaky.imu.anti_shake_nog_rotations[static_cast<size_t>(j)].conjugate() * truth));
    }
    std::printf("anti-shake without levelling: shake %.3f deg, left %.3f deg\n", shakeSize, worst);
    EXPECT_GT(shakeSize, 1.0);
    EXPECT_LT(worst, 0.25 * shakeSize);
}

TEST(FrameCalculators, FullStabilisationFollowsTheTruth)
{
    Clip f(spec(0.3, 0.02));
    calcFullStabilizationTheta_v1(f.m, f.imu);
    ASSERT_EQ(f.imu.stab_rotations.size(), f.imu.frame_times.size());
    // Upright camera: the first frame's levelling is close to the identity,
    // then the chain follows the true rotation since frame 0.
    const Eigen::Quaterniond t0 = f.clip.orientation(f.clip.frameImuTime(0));
    const Eigen::Quaterniond L(f.imu.gravity_rotation);
    EXPECT_LT(angleDeg(L.conjugate() * f.imu.stab_rotations[0]), 1e-9);
    double worst = 0;
    for (int j = 0; j < f.clip.frameCount(); ++j) {
        const Eigen::Quaterniond truth = t0.conjugate() * f.clip.orientation(f.clip.frameImuTime(j));
        worst = std::max(
            worst, angleDeg((L.conjugate() * f.imu.stab_rotations[static_cast<size_t>(j)]).conjugate() * truth));
    }
    EXPECT_LT(worst, 0.05);
    // v2 adds the averaged levelling of an upright camera: a small turn only.
    const auto v1 = f.imu.stab_rotations;
    calcFullStabilizationTheta_v2(f.m, f.imu);
    ASSERT_EQ(f.imu.stab_rotations.size(), v1.size());
    for (size_t j = 0; j < v1.size(); ++j) {
        EXPECT_LT(angleDeg(v1[j].conjugate() * f.imu.stab_rotations[j]), 2.0) << j;
    }
    // v3 copies the given orientations, normalised, and the gravity quaternion.
    std::vector<Eigen::Quaterniond> q = { Eigen::Quaterniond(2, 0, 0, 0), Eigen::Quaterniond(0, 0, 3, 0) };
    Eigen::Quaterniond g(0, 0, 0, 5);
    std::vector<Eigen::Quaterniond> unused;
    calcFullStabilizationTheta_v3(f.m, f.imu, q, g, unused);
    ASSERT_EQ(f.imu.stab_rotations.size(), 2u);
    EXPECT_EQ(f.imu.stab_rotations[1].coeffs(), Eigen::Quaterniond(0, 0, 1, 0).coeffs());
    EXPECT_TRUE(f.imu.gravity_rotation.isApprox(Eigen::Quaterniond(0, 0, 0, 1).toRotationMatrix()));
}

TEST(FrameCalculators, AntiShakeCalculators)
{
    Clip f(spec(0.3, 0.02));
    calcAntiShakeTheta_v1(f.m, f.imu);
    ASSERT_EQ(f.imu.anti_shake_rotations.size(), f.imu.frame_times.size());
    for (const Eigen::Quaterniond& q : f.imu.anti_shake_rotations) {
        ASSERT_TRUE(q.coeffs().allFinite());
    }
    // v2 on per-frame orientations: no component moves by more than 0.08 before normalisation.
    std::vector<Eigen::Quaterniond> q;
    calcGyroQuaternions(f.m, f.imu, q);
    // A jump of 60 degrees half-way: the pull towards the mean is clipped.
    for (size_t j = q.size() / 2; j < q.size(); ++j) {
        q[j] = Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 3, Eigen::Vector3d::UnitZ())) * q[j];
    }
    Eigen::Quaterniond g = Eigen::Quaterniond::Identity();
    std::vector<Eigen::Quaterniond> unused;
    calcAntiShakeTheta_v2(f.m, f.imu, q, g, unused);
    ASSERT_EQ(f.imu.anti_shake_rotations.size(), q.size());
    double largest = 0;
    for (size_t j = 0; j < q.size(); ++j) {
        // anti = m^-1 q, so m = q anti^-1; its unnormalised form differs from q by the pull.
        const Eigen::Quaterniond m = q[j] * f.imu.anti_shake_rotations[j].conjugate();
        largest = std::max(largest, angleDeg(m.conjugate() * q[j]));
    }
    // Each component at most 0.08 away: the turn stays below about 4 * 0.08 rad.
    EXPECT_LT(largest, 4 * 0.08 * 180 / M_PI);
    EXPECT_GT(largest, 5.0); // the jump is pulled, clipped, not ignored
}

TEST(FrameCalculators, GravityCorrectionOfALevelCamera)
{
    Clip f(spec(0.3, 0.02));
    std::vector<Eigen::Quaterniond> q;
    calcGyroQuaternions(f.m, f.imu, q);
    Eigen::Quaterniond g;
    std::vector<Eigen::Quaterniond> corrections;
    calcGravityCorrection(f.m, f.imu, q, g, corrections);
    ASSERT_EQ(corrections.size(), q.size());
    ASSERT_EQ(f.imu.gravity_rotations.size(), q.size());
    for (size_t j = 0; j < q.size(); ++j) {
        // An upright camera needs only a small correction.
        EXPECT_LT(angleDeg(corrections[j]), 2.0) << j;
        EXPECT_EQ(f.imu.gravity_rotations[j].coeffs(), corrections[j].coeffs());
    }
    const Eigen::Vector3d a0 = f.clip.specificForce(f.clip.frameImuTime(0)).normalized();
    EXPECT_LT((g * a0 - Eigen::Vector3d(0, -1, 0)).norm(), 1e-2);
    // Without frames the series are emptied.
    std::vector<Eigen::Quaterniond> none;
    calcGravityCorrection(f.m, f.imu, none, g, corrections);
    EXPECT_TRUE(corrections.empty());
    ImuInfo empty;
    calcFullStabilizationTheta_v1(f.m, empty);
    EXPECT_TRUE(empty.stab_rotations.empty());
}
