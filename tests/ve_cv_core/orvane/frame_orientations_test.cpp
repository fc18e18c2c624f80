// Frame orientations from accumulated angles, the accelerometer-corrected
// integration and the complementary filter, against a known motion.
#include "ve_cv_core/orvane/frame_orientations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "motion/motion_clip.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/imu_processor.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

using namespace velmor;
using vetest::motion::angleDeg;

namespace {

// Holds one synthetic motion with the metadata and frame times made from it. The clip is built
// first because the other members are filled from it. The constructor leaves frame_theta unset, so
// a test that needs accumulated angles calls prepareFrameTheta itself, and one check below relies
// on their absence.
struct OrientationClip {
    vetest::motion::MotionClip clip;
    OrvaneMetadata m;
    ImuInfo imu;
    explicit OrientationClip(const vetest::motion::MotionSpec& s, int type = 5)
        : clip(s)
    {
        clip.fillMetadata(m, type);
        imu.frame_times = clip.frameTimes;
    }
};

vetest::motion::MotionSpec panSpec(double shake, bool upsideDown = false)
{
    vetest::motion::MotionSpec s;
    s.duration = 5.0;
    s.videoSeconds = 4.0;
    s.panRate = 0.3;
    s.shakeAmplitude = shake;
    s.upsideDown = upsideDown;
    // With a nonzero offset, frame times and IMU times differ, so the truth for frame j has to be
    // read at frameImuTime(j), not at frameTimes[j].
    s.timeOffset = 0.013;
    return s;
}

// Compares where each orientation puts the vertical in its own body frame. A turn about the
// vertical cancels out, so a heading error is not counted. Both quaternions must be of unit
// length, since the conjugate stands in for the inverse.
double tiltDeg(const Eigen::Quaterniond& q, const Eigen::Quaterniond& truth)
{
    const Eigen::Vector3d a = q.conjugate() * Eigen::Vector3d(0, -1, 0);
    const Eigen::Vector3d b = truth.conjugate() * Eigen::Vector3d(0, -1, 0);
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN.
    return std::acos(std::clamp(a.dot(b), -1.0, 1.0)) * 180.0 / M_PI;
}

} // namespace

TEST(FrameOrientations, AccumulatedAnglesOfAConstantRate)
{
    const Eigen::Vector3d rates[] = { { 0.5, 0, 0 }, { 0.1, -0.2, 0.3 }, { 0, 0, -2.0 } };
    for (const Eigen::Vector3d& w : rates) {
        OrvaneMetadata m;
        ImuInfo imu;
        for (int k = 0; k < 200; ++k) {
            // Starting at 3.0 s shows that the angle counts from the first sample and not from
            // time zero.
            m.imuTimes.push_back(3.0 + 0.004 * k);
            m.gyro.push_back(w);
            m.accel.emplace_back(0, -9.81, 0);
        }
        prepareFrameTheta(m, imu);
        ASSERT_EQ(imu.frame_theta.rows(), 200);
        ASSERT_EQ(imu.frame_theta.cols(), 3);
        for (int j = 0; j < 200; j += 17) {
            // There is one row per IMU sample, and row 0 is zero. Row 17 at 0.5 rad/s holds 17 *
            // 0.004 * 0.5 = 0.034 rad.
            EXPECT_LT((imu.frame_theta.row(j).transpose() - j * 0.004 * w).norm(), 1e-12) << j;
        }
    }
    OrvaneMetadata empty;
    ImuInfo imu;
    prepareFrameTheta(empty, imu);
    EXPECT_EQ(imu.frame_theta.rows(), 0);
}

TEST(FrameOrientations, GyroQuaternionsFollowTheTruth)
{
    struct Case {
        double shake;
        bool upsideDown;
        double bound; // degrees, whole clip
    };
    const Case cases[] = { { 0.0, false, 0.01 }, { 0.0, true, 0.01 }, { 0.02, false, 0.05 } };
    for (const Case& c : cases) {
        OrientationClip f(panSpec(c.shake, c.upsideDown));
        prepareFrameTheta(f.m, f.imu);
        std::vector<Eigen::Quaterniond> q;
        calcGyroQuaternions(f.m, f.imu, q);
        ASSERT_EQ(q.size(), f.imu.frame_times.size());
        // The series is relative to frame 0, so the first entry must be an exact identity, even
        // for the upside-down clip.
        EXPECT_EQ(angleDeg(q[0]), 0.0);
        const Eigen::Quaterniond t0 = f.clip.orientation(f.clip.frameImuTime(0));
        double worst = 0;
        for (int j = 0; j < f.clip.frameCount(); ++j) {
            // Dividing by frame 0's orientation gives the truth the same starting point as q.
            const Eigen::Quaterniond truth = t0.conjugate() * f.clip.orientation(f.clip.frameImuTime(j));
            worst = std::max(worst, angleDeg(q[static_cast<size_t>(j)].conjugate() * truth));
        }
        std::printf("accumulated angles, shake %.2f: worst %.4f deg\n", c.shake, worst);
        EXPECT_LT(worst, c.bound) << c.shake << " " << c.upsideDown;
        // The first frame's levelling rotation turns its gravity reading onto the vertical.
        const Eigen::Vector3d g = f.clip.specificForce(f.clip.frameImuTime(0)).normalized();
        EXPECT_LT((f.imu.gravity_rotation * g - Eigen::Vector3d(0, -1, 0)).norm(), 1e-3) << c.upsideDown;
    }
    // Without angles there is nothing to answer.
    OrientationClip f(panSpec(0.0));
    // Three entries are put in beforehand so that the check also shows old content being dropped.
    std::vector<Eigen::Quaterniond> q(3);
    calcGyroQuaternions(f.m, f.imu, q);
    EXPECT_TRUE(q.empty());
}

TEST(FrameOrientations, AccelerometerCorrectedIntegration)
{
    vetest::motion::MotionSpec s = panSpec(0.02);
    s.gyroNoise = 0.002;
    s.accNoise = 0.02;
    for (int type : { 4, 5 }) {
        OrientationClip f(s, type);
        std::vector<Eigen::Quaterniond> q;
        // A nonzero start value, which the call has to replace or at least leave finite; the
        // estimate itself is not compared with a truth.
        Eigen::Vector3d bias(1, 1, 1);
        ASSERT_TRUE(prepareGyroQuaternions(f.m, q, bias));
        ASSERT_EQ(q.size(), f.m.imuTimes.size());
        EXPECT_TRUE(bias.allFinite());
        double worstTilt = 0;
        double worstTurn = 0;
        const Eigen::Quaterniond t0 = f.clip.orientation(f.m.imuTimes[0]);
        for (size_t k = 0; k < q.size(); k += 50) {
            const Eigen::Quaterniond truth = f.clip.orientation(f.m.imuTimes[k]);
            // Tilt is compared absolutely because the accelerometer observes the vertical. It says
            // nothing about heading, so the full turn is compared only relative to sample 0.
            worstTilt = std::max(worstTilt, tiltDeg(q[k], truth));
            worstTurn = std::max(worstTurn, angleDeg((q[0].conjugate() * q[k]).conjugate() * (t0.conjugate() * truth)));
        }
        std::printf("corrected integration, type %d: tilt %.3f deg, turn %.3f deg\n", type, worstTilt, worstTurn);
        EXPECT_LT(worstTilt, 0.2) << type;
        EXPECT_LT(worstTurn, 0.3) << type;
    }
}

TEST(FrameOrientations, RepeatedTimeStampsAndRefusals)
{
    OrientationClip f(panSpec(0.0));
    // A repeated and a backward time stamp: those samples move nothing, the rest stays finite.
    f.m.imuTimes.write()[1000] = f.m.imuTimes[999];
    f.m.imuTimes.write()[2000] = f.m.imuTimes[1999] - 0.001;
    std::vector<Eigen::Quaterniond> q;
    Eigen::Vector3d bias;
    ASSERT_TRUE(prepareGyroQuaternions(f.m, q, bias));
    // A sample whose time step is zero or negative repeats its predecessor's orientation, hence
    // the exact comparison.
    EXPECT_EQ(q[1000].coeffs(), q[999].coeffs());
    EXPECT_EQ(q[2000].coeffs(), q[1999].coeffs());
    for (const Eigen::Quaterniond& r : q) {
        ASSERT_TRUE(r.coeffs().allFinite());
    }
    EXPECT_LT(tiltDeg(q.back(), f.clip.orientation(f.m.imuTimes.back())), 1.0);

    OrientationClip g(panSpec(0.0));
    // One accelerometer reading fewer than gyro samples is enough for a refusal.
    g.m.accel.write().pop_back();
    EXPECT_FALSE(prepareGyroQuaternions(g.m, q, bias));
    // A stop asked for ends the run and is cleared.
    OrientationClip h(panSpec(0.0));
    // The stop flag is global and is raised here before the run starts. The refused run must lower
    // it again, otherwise the next call, and later tests in the same process, would be refused
    // too.
    stopImuProcess();
    EXPECT_FALSE(prepareGyroQuaternions(h.m, q, bias));
    EXPECT_FALSE(global_stopImuProcess.load());
    EXPECT_TRUE(prepareGyroQuaternions(h.m, q, bias));
    // No samples: nothing, bias zero.
    OrvaneMetadata empty;
    // q and bias still hold the previous run's results, so this also checks that both are reset.
    EXPECT_TRUE(prepareGyroQuaternions(empty, q, bias));
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(bias, Eigen::Vector3d::Zero());
}

TEST(FrameOrientations, ComplementaryFilterPerFrame)
{
    OrientationClip f(panSpec(0.02));
    // Two half turns, wrong in both count and value: the filter must replace them with one
    // identity per frame, as its orientations already contain the levelling.
    f.imu.gravity_rotations.assign(2, Eigen::Quaterniond(0, 1, 0, 0));
    calOrientation(f.m, f.imu);
    ASSERT_EQ(f.imu.stab_rotations.size(), f.imu.frame_times.size());
    ASSERT_EQ(f.imu.gravity_rotations.size(), f.imu.frame_times.size());
    for (const Eigen::Quaterniond& g : f.imu.gravity_rotations) {
        EXPECT_EQ(angleDeg(g), 0.0);
    }
    EXPECT_TRUE(f.imu.gravity_rotation.isIdentity());
    double worst = 0;
    for (int j = 0; j < f.clip.frameCount(); ++j) {
        // No division by frame 0 here: the filter's orientations are absolute in tilt, and heading
        // is left out of the comparison.
        worst = std::max(
            worst, tiltDeg(f.imu.stab_rotations[static_cast<size_t>(j)], f.clip.orientation(f.clip.frameImuTime(j))));
    }
    std::printf("complementary filter: worst tilt %.3f deg\n", worst);
    EXPECT_LT(worst, 0.2);
}
