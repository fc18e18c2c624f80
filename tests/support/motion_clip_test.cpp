// The motion generator is only ground truth if its samples are one rigid
// motion: integrating its gyroscope must give back its orientation path, and its
// accelerometer must be gravity seen from that path.
#include "motion/motion_clip.h"

#include <gtest/gtest.h>

#include "ve_cv_core/orvane/orvane_metadata.h"

using namespace vetest::motion;

// Steps the orientation forward with bodyRate and compares it with orientation(t) after each step,
// in a still, a moving and an upside-down clip. Noise and bias stay at their zero defaults, so
// accel is pure gravity in camera axes.
TEST(MotionClip, GyroscopeIntegratesToTheOrientationPath)
{
    struct Case {
        const char* name;
        double rest;
        double pan;
        double shake;
        bool upsideDown;
    };
    const Case cases[] = {
        { "still", 0.0, 0.0, 0.0, false },
        { "pan and shake", 1.0, 0.4, 0.02, false },
        { "upside down", 0.5, -0.3, 0.03, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionSpec spec;
        spec.duration = 4.0;
        spec.restSeconds = c.rest;
        spec.panRate = c.pan;
        spec.shakeAmplitude = c.shake;
        spec.upsideDown = c.upsideDown;
        const MotionClip clip(spec);
        ASSERT_EQ(clip.imuTimes.size(), 4000u);
        // Midpoint integration of the noise-free rate between samples.
        Eigen::Quaterniond q = clip.orientation(clip.imuTimes[0]);
        double worst = 0.0;
        for (size_t k = 1; k < clip.imuTimes.size(); ++k) {
            const double t0 = clip.imuTimes[k - 1];
            const double t1 = clip.imuTimes[k];
            // The rate at the middle of the interval times its length, 1 ms here, is the step's
            // rotation vector.
            const Eigen::Vector3d w = clip.bodyRate(0.5 * (t0 + t1)) * (t1 - t0);
            // A zero vector has no axis to normalise; this occurs in the still clip and during the
            // rest.
            if (w.norm() > 0) {
                q = (q * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm(), w.normalized()))).normalized();
            }
            worst = std::max(worst, angleDeg(clip.orientation(t1).conjugate() * q));
            const Eigen::Vector3d a = clip.accel[k];
            // Turned back into world axes, the reading must point to the world's up, (0, -1, 0).
            const Eigen::Vector3d up = clip.orientation(t1) * a / a.norm();
            EXPECT_NEAR((up - Eigen::Vector3d(0, -1, 0)).norm(), 0.0, 1e-9);
        }
        EXPECT_LT(worst, 0.01);
        // A still camera upside down feels gravity along its +y axis.
        EXPECT_NEAR(clip.accel[0].y(), c.upsideDown ? 9.81 : -9.81, 1e-9);
    }
}

TEST(MotionClip, BiasNoiseAndFramesAreAsSpecified)
{
    MotionSpec spec;
    spec.duration = 2.0;
    spec.videoStart = 100.25;
    spec.videoSeconds = 1.5;
    spec.fps = 30;
    spec.timeOffset = 0.02;
    spec.gyroBias = Eigen::Vector3d(0.01, -0.02, 0.005);
    spec.gyroNoise = 0.003;
    spec.accNoise = 0.05;
    spec.seed = 9;
    const MotionClip clip(spec);
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    double var = 0;
    for (size_t k = 0; k < clip.gyro.size(); ++k) {
        // Leaves bias plus noise, so its mean estimates the bias.
        const Eigen::Vector3d e = clip.gyro[k] - clip.bodyRate(clip.imuTimes[k]);
        mean += e;
        var += (e - spec.gyroBias).squaredNorm();
    }
    mean /= static_cast<double>(clip.gyro.size());
    EXPECT_NEAR((mean - spec.gyroBias).norm(), 0.0, 0.0005);
    // squaredNorm sums three axes, hence the division by 3 times the sample count.
    EXPECT_NEAR(std::sqrt(var / (3.0 * clip.gyro.size())), 0.003, 0.0003);
    // The same spec gives the same samples; another seed other noise.
    const MotionClip again(spec);
    EXPECT_EQ(again.gyro[123], clip.gyro[123]);
    spec.seed = 10;
    // Changing the seed in spec leaves clip as it was, since the clip holds its own copy.
    EXPECT_NE(MotionClip(spec).gyro[123], clip.gyro[123]);

    // 1.5 s at 30 fps makes 45 frames.
    ASSERT_EQ(clip.frameCount(), 45);
    // 100.25 + 3 / 30 = 100.35 on the camera clock; the offset of 0.02 makes it 100.37 on the IMU
    // clock.
    EXPECT_DOUBLE_EQ(clip.frameTimes[3], 100.35);
    EXPECT_DOUBLE_EQ(clip.frameImuTime(3), 100.37);
    velmor::OrvaneMetadata m;
    clip.fillMetadata(m, 7);
    EXPECT_TRUE(m.hasImu);
    EXPECT_EQ(m.type, velmor::ORVANE_TYPE_TARVO_MAX);
    EXPECT_EQ(m.frameCount, 45);
    // 2 s at the default 1000 samples per second.
    EXPECT_EQ(m.imuTimes.size(), 2000u);
    EXPECT_EQ(m.exposureDurations.size(), 45u);
    EXPECT_DOUBLE_EQ(m.referenceExposure, spec.exposure);
    EXPECT_DOUBLE_EQ(m.timeOffset, 0.02);
}
