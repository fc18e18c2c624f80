// The IMU processor against a known motion: a camera path turned into IMU
// samples (tests/support/motion) is fused and smoothed, and the per-frame
// rotations are compared with the path in degrees.
#include "ve_cv_core/orvane/imu_processor.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fisheye_rig.h"
#include "lens_rig_text.h"
#include "motion/motion_clip.h"
#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

using namespace velmor;
using namespace vetest::motion;

namespace {

struct AntiShakeErrors {
    Spread follow; // stabilised view against the pan, heading offset removed
    Spread shake; // the shake itself
    Spread upright; // the view's down axis against the world's
};

// Anti-shake: the virtual camera V = R(t) A^-1 should follow the level pan P(t)
// up to a fixed heading, without the shake, and stay upright. Frames within
// `margin` seconds of the clip's ends are left out.
AntiShakeErrors antiShakeErrors(const MotionClip& clip, const std::vector<Eigen::Quaterniond>& anti, double margin)
{
    std::vector<Eigen::Quaterniond> offsets;
    std::vector<double> shake, upright;
    const double first = clip.frameImuTime(0) + margin;
    const double last = clip.frameImuTime(clip.frameCount() - 1) - margin;
    for (int j = 0; j < clip.frameCount(); ++j) {
        const double t = clip.frameImuTime(j);
        if (t < first || t > last) {
            continue;
        }
        const Eigen::Quaterniond view = clip.orientation(t) * anti[static_cast<size_t>(j)].conjugate();
        offsets.push_back(clip.panPath(t).conjugate() * view);
        shake.push_back(angleDeg(clip.shake(t)));
        upright.push_back(vectorAngleDeg(view * Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 1, 0)));
    }
    const Eigen::Quaterniond mean = meanRotation(offsets);
    std::vector<double> follow;
    for (const Eigen::Quaterniond& o : offsets) {
        follow.push_back(angleDeg(mean.conjugate() * o));
    }
    return { spreadOf(follow), spreadOf(shake), spreadOf(upright) };
}

MotionSpec handheld()
{
    MotionSpec spec;
    spec.duration = 40.0;
    spec.videoStart = 100.5;
    spec.videoSeconds = 39.0;
    spec.panRate = 0.2; // about 11 degrees per second
    spec.shakeAmplitude = 0.02; // about 1.1 degrees per axis
    spec.gyroNoise = 0.002;
    spec.accNoise = 0.03;
    spec.timeOffset = 0.015;
    return spec;
}

void print(const char* what, const Spread& s)
{
    std::printf("  %-40s rms %.4f deg, max %.4f deg\n", what, s.rms, s.max);
}

} // namespace

TEST(ImuGroundTruth, FullLockHoldsTheWorldAndFindsGravity)
{
    struct Case {
        const char* name;
        Eigen::Vector3d bias;
        double rest;
        bool upsideDown;
        double lockRms, lockMax, tiltMax; // degrees
    };
    // With a bias the heading part is only seen during the rest (2 s, of which
    // the filter needs 1.5 s to call it rest), so about a tenth of it remains
    // and the heading drifts by some 0.06 deg/s; left alone the bias would turn
    // the view by 22 degrees over the clip.
    const Case cases[] = {
        { "hand-held", Eigen::Vector3d::Zero(), 0.0, false, 0.1, 0.15, 0.15 },
        { "0.01 rad/s bias, 2 s rest", Eigen::Vector3d(0.01, -0.01, 0.01), 2.0, false, 1.2, 2.5, 0.8 },
        { "upside down", Eigen::Vector3d::Zero(), 0.0, true, 0.1, 0.15, 0.15 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSpec spec = handheld();
        spec.gyroBias = c.bias;
        spec.restSeconds = c.rest;
        spec.upsideDown = c.upsideDown;
        const MotionClip clip(spec);
        OrvaneMetadata m;
        clip.fillMetadata(m);
        ImuInfo imu;
        ASSERT_TRUE(processImuData(m, imu));
        ASSERT_EQ(imu.stab_rotations.size(), static_cast<size_t>(clip.frameCount()));
        ASSERT_EQ(imu.imu_orientations.size(), clip.imuTimes.size());
        const LockErrors e = fullLockErrors(clip, imu.stab_rotations);
        std::printf("full lock, %s:\n", c.name);
        print("orientation against the truth", e.lock);
        print("levelled vertical against gravity", e.tilt);
        EXPECT_LT(e.lock.rms, c.lockRms);
        EXPECT_LT(e.lock.max, c.lockMax);
        EXPECT_LT(e.tilt.max, c.tiltMax);
    }
}

TEST(ImuGroundTruth, AntiShakeFollowsThePanWithoutTheShake)
{
    for (bool upsideDown : { false, true }) {
        SCOPED_TRACE(upsideDown ? "upside down" : "upright");
        MotionSpec spec = handheld();
        spec.upsideDown = upsideDown;
        const MotionClip clip(spec);
        OrvaneMetadata m;
        clip.fillMetadata(m);
        ImuInfo imu;
        ASSERT_TRUE(processImuData(m, imu));
        const AntiShakeErrors e = antiShakeErrors(clip, imu.anti_shake_rotations, 1.5);
        std::printf("anti-shake, %s:\n", upsideDown ? "upside down" : "upright");
        print("view against the pan", e.follow);
        print("shake of the camera", e.shake);
        print("view's down axis against the world's", e.upright);
        EXPECT_LT(e.follow.rms, 0.1 * e.shake.rms);
        EXPECT_LT(e.follow.max, 0.5);
        // Upside-down clips get the half turn: the view stands upright.
        EXPECT_LT(e.upright.max, 0.15);
    }
}

TEST(ImuGroundTruth, RollingShutterRowsFollowTheTruthAcrossTheReadout)
{
    MotionSpec spec = handheld();
    spec.duration = 6.0;
    spec.videoSeconds = 5.0;
    spec.shakeAmplitude = 0.04; // rows of one frame differ by more than a degree
    spec.readoutTime = 0.03;
    const MotionClip clip(spec);
    OrvaneMetadata m;
    clip.fillMetadata(m);
    m.hasRig = true;
    m.rig = orvanetest::fisheyeRig(2);
    ImuInfo imu;
    ASSERT_TRUE(prepareImuAndRollingShutter(m, imu));
    ASSERT_TRUE(m.rollingShutterReady);

    std::vector<double> errors;
    double largestTurn = 0.0;
    for (int j = 0; j < clip.frameCount(); j += 7) {
        ASSERT_TRUE(solveRollingShutterAt(m, imu, j));
        ASSERT_EQ(imu.rs_rotations.size(), 80u);
        const double centre = clip.frameImuTime(j);
        const Eigen::Quaterniond rc = clip.orientation(centre);
        for (int r = 0; r < 80; ++r) {
            const double t = centre - 0.015 + 0.03 * r / 79.0;
            const Eigen::Quaterniond truth = rc.conjugate() * clip.orientation(t);
            const Eigen::Quaterniond got(imu.rs_rotations[static_cast<size_t>(r)].cast<double>());
            errors.push_back(angleDeg(truth.conjugate() * got));
            largestTurn = std::max(largestTurn, angleDeg(truth));
        }
    }
    const Spread e = spreadOf(errors);
    std::printf("rolling shutter, ts = 30 ms: largest row turn %.3f deg\n", largestTurn);
    print("row rotation against the truth", e);
    EXPECT_GT(largestTurn, 1.0);
    EXPECT_LT(e.max, 0.05);

    // Without readout time every row is the frame's centre.
    m.readoutTime = 0.0;
    ASSERT_TRUE(solveRollingShutterAt(m, imu, 40));
    for (const Eigen::Matrix3f& r : imu.rs_rotations) {
        EXPECT_EQ(r, Eigen::Matrix3f::Identity());
    }
}

TEST(ImuGroundTruth, VisualBiasEstimateImprovesTheDebiasedSeries)
{
    // A bias about the vertical is invisible to the accelerometer; without rest
    // the fusion cannot find it, and the locked view turns with it.
    MotionSpec spec = handheld();
    spec.duration = 20.0;
    spec.videoSeconds = 19.0;
    spec.gyroBias = Eigen::Vector3d(0.0, 0.01, 0.0);
    const MotionClip clip(spec);
    OrvaneMetadata m;
    clip.fillMetadata(m);
    m.biasTimes = { 101.0, 105.0 };
    m.gyroBiases = { spec.gyroBias, spec.gyroBias };
    ImuInfo imu;
    ASSERT_TRUE(processImuData(m, imu));
    EXPECT_TRUE(imu.stab_rotations_debiased.empty());
    const std::vector<Eigen::Quaterniond> mainSeries = imu.stab_rotations;

    ASSERT_TRUE(updateImuData(m, imu));
    for (size_t k = 0; k < m.gyro.size(); k += 997) {
        EXPECT_TRUE(m.gyro[k].isApprox(clip.gyro[k] - spec.gyroBias, 1e-12)) << k;
    }
    EXPECT_EQ(imu.stab_rotations, mainSeries); // the main series stay
    ASSERT_EQ(imu.stab_rotations_debiased.size(), mainSeries.size());
    ASSERT_EQ(imu.anti_shake_rotations_debiased.size(), mainSeries.size());
    ASSERT_EQ(imu.anti_shake_nog_rotations_debiased.size(), mainSeries.size());
    const LockErrors plain = fullLockErrors(clip, imu.stab_rotations);
    const LockErrors debiased = fullLockErrors(clip, imu.stab_rotations_debiased);
    std::printf("visual bias, full lock:\n");
    print("main series against the truth", plain.lock);
    print("debiased series against the truth", debiased.lock);
    EXPECT_GT(plain.lock.max, 3.0);
    EXPECT_LT(debiased.lock.max, 0.3);
    EXPECT_LT(debiased.lock.rms, 0.5 * plain.lock.rms);

    // An item whose estimate was restored before processing: the flag makes the
    // processing fill the debiased series too, and the samples are corrected once.
    OrvaneMetadata restored;
    clip.fillMetadata(restored);
    restored.biasTimes = m.biasTimes;
    restored.gyroBiases = m.gyroBiases;
    restored.hasVisualBias = true;
    ImuInfo again;
    ASSERT_TRUE(processImuData(restored, again));
    for (size_t k = 0; k < restored.gyro.size(); k += 997) {
        EXPECT_TRUE(restored.gyro[k].isApprox(clip.gyro[k] - spec.gyroBias, 1e-12)) << k;
    }
    ASSERT_EQ(again.stab_rotations_debiased.size(), mainSeries.size());
    EXPECT_LT(fullLockErrors(clip, again.stab_rotations_debiased).lock.max, 0.3);
    EXPECT_GT(fullLockErrors(clip, again.stab_rotations).lock.max, 3.0);
}

TEST(ImuGroundTruth, CameraFileOfAKnownMotionIsStabilisedEndToEnd)
{
    // The motion written into a camera file by the fixture kit, read by the
    // parser and processed as an import does.
    namespace cf = vetest::camerafile;
    MotionSpec spec = handheld();
    spec.imuStart = 100.0;
    spec.duration = 12.0;
    const MotionClip motion(spec);
    cf::OrvaneClipSpec clipSpec;
    clipSpec.cameraType = 4;
    clipSpec.frames = 330;
    clipSpec.imuSeconds = 12.0;
    clipSpec.videoStart = 100.5;
    clipSpec.rigText = orvanetest::lensRigText(2);
    clipSpec.gyroAt = [&motion](double t) {
        const Eigen::Vector3d g = motion.gyroSample(t);
        return cf::Vec3 { g.x(), g.y(), g.z() };
    };
    clipSpec.accelAt = [&motion](double t) {
        const Eigen::Vector3d a = motion.accelSample(t);
        return cf::Vec3 { a.x(), a.y(), a.z() };
    };
    cf::TempDir dir;
    const std::string path = dir.write("motion.mp4", cf::orvaneClip(clipSpec).bytes);

    OrvaneMetadata m;
    ASSERT_TRUE(OrvaneParser::parseFile(path, m, ""));
    ASSERT_TRUE(OrvaneParser::parseVideo(path, m, true, true));
    ASSERT_TRUE(m.hasImu);
    ImuInfo imu;
    ASSERT_TRUE(prepareImuAndRollingShutter(m, imu));
    ASSERT_EQ(imu.stab_rotations.size(), 330u);
    ASSERT_EQ(imu.rs_meshes.size(), 2u);

    // The truth at the IMU time the processor gives each frame.
    std::vector<Eigen::Quaterniond> offsets;
    std::vector<double> tilt;
    for (size_t j = 0; j < imu.stab_rotations.size(); ++j) {
        const Eigen::Quaterniond truth = motion.orientation(imu.frame_times[j] + m.timeOffset);
        offsets.push_back(imu.stab_rotations[j] * truth.conjugate());
        tilt.push_back(vectorAngleDeg(
            imu.stab_rotations[j] * (truth.conjugate() * Eigen::Vector3d(0, -1, 0)), Eigen::Vector3d(0, -1, 0)));
    }
    const Eigen::Quaterniond mean = meanRotation(offsets);
    std::vector<double> lock;
    for (const Eigen::Quaterniond& o : offsets) {
        lock.push_back(angleDeg(mean.conjugate() * o));
    }
    std::printf("camera file, full lock:\n");
    print("orientation against the truth", spreadOf(lock));
    print("levelled vertical against gravity", spreadOf(tilt));
    EXPECT_LT(spreadOf(lock).max, 0.15);
    EXPECT_LT(spreadOf(tilt).max, 0.15);
}
