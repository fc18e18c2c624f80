/*
 * Tests the estimate of gravity in camera axes at the moment a photo was taken, made from the
 * gyroscope and accelerometer samples around it. The capture time is moved back by half of
 * (exposure - 0.0005) and forward by a delay, and the sample interval holding that target gives
 * the answer. Synthetic recordings with known orientation supply the truth: a still camera, a
 * steady turn and a hand-held clip. The plain and Brisel entries are compared through their
 * different axes and delays, and unusable input must be refused without touching the output.
 */
#include "ve_cv_core/imu_filter/photo_acc_fusion.h"

#include "motion/motion_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>

using velmor::IMU_PHOTOACCSUM;

namespace {

// Double precision, while the results are scaled with the float 9.80665f. The two differ by more
// than 1e-9, so tight checks on the length use the float value.
constexpr double kG = 9.80665;

// Flat lists with x, y, z of one sample after another: gyro and acc hold three values for each
// entry in times.
struct Samples {
    std::vector<double> gyro, acc, times;
};

// A camera held still at orientation R (camera to world) from t0 for n
// samples at 1 kHz, with a small gyroscope bias and noise.
Samples stillCamera(const Eigen::Quaterniond& R, double t0, int n, unsigned seed)
{
    // A fixed seed makes the noise, and so the test result, repeatable.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    // The conjugate takes the world's resting reading, along -y, into camera axes.
    const Eigen::Vector3d f = R.conjugate() * Eigen::Vector3d(0, -9.81, 0);
    Samples s;
    for (int k = 0; k < n; ++k) {
        s.times.push_back(t0 + k * 0.001);
        for (int i = 0; i < 3; ++i) {
            s.gyro.push_back(0.002 + 0.003 * noise(rng));
            s.acc.push_back(f[i] + 0.05 * noise(rng));
        }
    }
    return s;
}

double angleDeg(const double* a, const Eigen::Vector3d& b)
{
    const Eigen::Vector3d v(a[0], a[1], a[2]);
    // Both vectors are normalised, so only direction counts. Rounding can push the dot product
    // just past 1, where acos would give NaN; the clamp prevents that.
    return std::acos(std::clamp(v.normalized().dot(b.normalized()), -1.0, 1.0)) * 180.0 / M_PI;
}

Eigen::Quaterniond tilt(double xDeg, double zDeg)
{
    // The turn about z acts on a vector first, then the one about x.
    return Eigen::Quaterniond(Eigen::AngleAxisd(xDeg * M_PI / 180, Eigen::Vector3d::UnitX())
        * Eigen::AngleAxisd(zDeg * M_PI / 180, Eigen::Vector3d::UnitZ()));
}

} // namespace

TEST(PhotoAccFusion, TiltedStillCameraGivesItsGravity)
{
    const double tilts[][2] = { { 0, 0 }, { 20, 0 }, { 0, -35 }, { 25, 40 }, { -60, 10 }, { 170, 5 } };
    for (const auto& t : tilts) {
        const Eigen::Quaterniond R = tilt(t[0], t[1]);
        const Samples s = stillCamera(R, 50.0, 4000, 7);
        const Eigen::Vector3d truth = R.conjugate() * Eigen::Vector3d(0, -kG, 0);
        double g[3];
        // The target is 52 - 0.5 * (0.01 - 0.0005) = 51.99525, about halfway through the 4 s
        // recording. A failed call leaves g unwritten, so the test must stop here rather than read
        // it.
        ASSERT_TRUE(IMU_PHOTOACCSUM::PhotoAccFusion(s.gyro, s.acc, s.times, 52.0, 0.01, 0.0, g));
        EXPECT_LT(angleDeg(g, truth), 0.1) << t[0] << " " << t[1];
        EXPECT_NEAR(Eigen::Vector3d(g[0], g[1], g[2]).norm(), static_cast<double>(9.80665f), 1e-9);

        // The Brisel model reports x and z negated; its answer comes back in its own axes.
        Samples b = s;
        // Negating x and z is a half turn about y, a proper rotation, so rates and accelerations
        // change sign in the same way.
        for (size_t k = 0; k < b.acc.size(); k += 3) {
            b.gyro[k] = -b.gyro[k];
            b.gyro[k + 2] = -b.gyro[k + 2];
            b.acc[k] = -b.acc[k];
            b.acc[k + 2] = -b.acc[k + 2];
        }
        double gb[3];
        ASSERT_TRUE(IMU_PHOTOACCSUM::BriselAccFusion(b.gyro, b.acc, b.times, 52.0, 0.01, gb));
        EXPECT_LT(angleDeg(gb, Eigen::Vector3d(-truth.x(), truth.y(), -truth.z())), 0.1) << t[0] << " " << t[1];
    }
}

TEST(PhotoAccFusion, StillUprightCameraAndBothEntries)
{
    Samples s;
    for (int k = 0; k < 500; ++k) {
        s.times.push_back(20.0 + k * 0.002);
        for (double v : { 0.0, -9.81, 0.0 }) {
            s.acc.push_back(v);
        }
        for (int i = 0; i < 3; ++i) {
            s.gyro.push_back(0.0);
        }
    }
    double g[3];
    ASSERT_TRUE(IMU_PHOTOACCSUM::PhotoAccFusion(s.gyro, s.acc, s.times, 20.5, 0.02, 0.0, g));
    EXPECT_NEAR(g[0], 0.0, 1e-9);
    EXPECT_NEAR(g[1], -kG, 1e-6);
    EXPECT_NEAR(g[2], 0.0, 1e-9);
    double gb[3];
    ASSERT_TRUE(IMU_PHOTOACCSUM::BriselAccFusion(s.gyro, s.acc, s.times, 20.5, 0.02, gb));
    for (int i = 0; i < 3; ++i) {
        // The entries agree directly here: x and z are zero, so negating them changes nothing, and
        // a still camera gives the same gravity at either target time.
        EXPECT_NEAR(gb[i], g[i], 1e-9);
    }
}

TEST(PhotoAccFusion, TargetTimeBoundaries)
{
    // The camera turns about x at 1 rad/s, so each sample interval has its
    // own gravity: the chosen interval shows in the result.
    const double capture = 10.0;
    const double exposure = 0.0205;
    const double target = capture - 0.5 * (exposure - 0.0005); // 9.99
    ASSERT_NEAR(target, 9.99, 1e-12);
    const int n = 400;
    const double t0 = target - 0.2;
    Samples s;
    for (int k = 0; k < n; ++k) {
        const double t = t0 + k * 0.001;
        s.times.push_back(t);
        // At 1 rad/s and 1 ms per sample the angle is k * 0.001 rad, so sample 200 stands at 0.2
        // rad.
        const double a = 1.0 * (t - t0);
        const Eigen::Quaterniond R(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()));
        const Eigen::Vector3d f = R.conjugate() * Eigen::Vector3d(0, -9.81, 0);
        for (int i = 0; i < 3; ++i) {
            s.gyro.push_back(i == 0 ? 1.0 : 0.0);
            s.acc.push_back(f[i]);
        }
    }
    // Overwritten because t0 + 200 * 0.001 may round differently, and the boundary is only tested
    // when both times are equal to the last bit.
    s.times[200] = target; // exactly at a sample: the interval ending there
    struct Case {
        double capture;
        double delay;
        const char* name;
        bool identity;
    };
    // The delays put the target at 9.99, 9.79, 10.24 and 9.8905. Samples run from 9.79 to 10.189,
    // so the second has no interval ending after the start and the third lies past the end; both
    // fall back to the identity.
    const Case cases[] = {
        { capture, 0.0, "at sample 200", false },
        { capture, -0.2, "at the first sample", true },
        { capture, 0.25, "after the last sample", true },
        { capture, -0.0995, "inside an interval", false },
    };
    for (const Case& c : cases) {
        double g[3];
        ASSERT_TRUE(IMU_PHOTOACCSUM::PhotoAccFusion(s.gyro, s.acc, s.times, c.capture, exposure, c.delay, g));
        if (c.identity) {
            EXPECT_EQ(g[0], 0.0) << c.name;
            // The fallback is upright gravity, exact because nothing is integrated.
            EXPECT_EQ(g[1], -static_cast<double>(9.80665f)) << c.name;
            EXPECT_EQ(g[2], 0.0) << c.name;
        } else {
            // The smaller turn of the two, about 0.1 rad near sample 100, is 5.7 degrees, well
            // clear of the 3 degree limit.
            EXPECT_GT(angleDeg(g, Eigen::Vector3d(0, -1, 0)), 3.0) << c.name;
        }
    }
    // Sample 200 holds the camera turned by 0.2 rad: that is what the target at times[200] reads.
    double g[3];
    ASSERT_TRUE(IMU_PHOTOACCSUM::PhotoAccFusion(s.gyro, s.acc, s.times, capture, exposure, 0.0, g));
    const Eigen::Vector3d truth200
        = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()).inverse() * Eigen::Vector3d(0, -1, 0);
    const Eigen::Vector3d truth199
        = Eigen::AngleAxisd(0.199, Eigen::Vector3d::UnitX()).inverse() * Eigen::Vector3d(0, -1, 0);
    // Neighbouring samples differ by 0.001 rad, or 0.057 degrees, so these two limits tell sample
    // 200 from sample 199.
    EXPECT_LT(angleDeg(g, truth200), 0.02);
    EXPECT_GT(angleDeg(g, truth199), 0.03);
    // Through the Brisel entry the fixed delay moves the target to 10.0011.
    Samples b = s;
    // Shifts the whole recording by 0.0111 s, so that sample 200 again falls on the target.
    for (double& t : b.times) {
        t += 10.0011 - target;
    }
    b.times[200] = capture - 0.5 * (exposure - 0.0005) + 0.0111; // 10.0011 as the entry computes it
    double gb[3];
    ASSERT_TRUE(IMU_PHOTOACCSUM::BriselAccFusion(b.gyro, b.acc, b.times, capture, exposure, gb));
    // The x/z-negated samples describe the opposite turn; negated back, the
    // answer is the same gravity as the plain entry's at its own target.
    EXPECT_LT(angleDeg(gb, truth200), 0.02);
}

TEST(PhotoAccFusion, HandHeldClipAgainstTheTruth)
{
    struct Case {
        const char* name;
        Eigen::Vector3d bias;
        double gyroNoise, accNoise, bound;
    };
    const Case cases[] = {
        { "clean", Eigen::Vector3d::Zero(), 0.0, 0.0, 0.1 },
        { "bias and noise", Eigen::Vector3d(0.004, -0.003, 0.002), 0.002, 0.03, 0.6 },
    };
    // The clean clip shows the error of the method itself; the second adds sensor bias and noise
    // and is allowed a wider bound.
    for (const Case& c : cases) {
        vetest::motion::MotionSpec spec;
        spec.duration = 6.0;
        spec.restSeconds = 1.0;
        spec.panRate = 0.3;
        spec.shakeAmplitude = 0.02;
        spec.gyroBias = c.bias;
        spec.gyroNoise = c.gyroNoise;
        spec.accNoise = c.accNoise;
        const vetest::motion::MotionClip clip(spec);
        Samples s;
        s.times = clip.imuTimes;
        for (size_t k = 0; k < clip.imuTimes.size(); ++k) {
            for (int i = 0; i < 3; ++i) {
                s.gyro.push_back(clip.gyro[k][i]);
                s.acc.push_back(clip.accel[k][i]);
            }
        }
        double worst = 0;
        for (double capture : { 100.5, 101.5, 103.0, 104.2, 105.5 }) {
            double g[3];
            // An exposure of 0.0005 makes the half-exposure term zero. With no delay the target is
            // the capture time itself, so the truth can be read at that same time.
            ASSERT_TRUE(IMU_PHOTOACCSUM::PhotoAccFusion(s.gyro, s.acc, s.times, capture, 0.0005, 0.0, g));
            const Eigen::Vector3d truth = clip.orientation(capture).conjugate() * Eigen::Vector3d(0, -1, 0);
            const double err = angleDeg(g, truth);
            std::printf("%s photo at %.1f s: %.3f deg\n", c.name, capture, err);
            worst = std::max(worst, err);
        }
        EXPECT_LT(worst, c.bound) << c.name;
    }
}

TEST(PhotoAccFusion, UnusableSamplesAreRefused)
{
    const Samples good = stillCamera(Eigen::Quaterniond::Identity(), 1.0, 10, 3);
    struct Case {
        const char* name;
        std::function<void(Samples&)> spoil;
    };
    // Each case breaks one property of a good recording: at least two samples, three values per
    // time, finite numbers and strictly increasing times.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { "one sample",
            [](Samples& s) {
                s.times.resize(1);
                s.gyro.resize(3);
                s.acc.resize(3);
            } },
        { "no samples", [](Samples& s) { s = Samples(); } },
        { "short accelerometer", [](Samples& s) { s.acc.resize(s.acc.size() - 3); } },
        { "long gyroscope", [](Samples& s) { s.gyro.push_back(0); } },
        { "NaN rate", [nan](Samples& s) { s.gyro[4] = nan; } },
        { "infinite acceleration", [](Samples& s) { s.acc[7] = std::numeric_limits<double>::infinity(); } },
        { "NaN time", [nan](Samples& s) { s.times[3] = nan; } },
        { "repeated time", [](Samples& s) { s.times[5] = s.times[4]; } },
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so one kind of damage cannot hide another.
        Samples s = good;
        c.spoil(s);
        // Recognisable values show that a refused call leaves the caller's output as it was. The
        // target, 1.005, lies inside the good recording, so the time is not the reason for the
        // refusal.
        double g[3] = { 1, 2, 3 };
        EXPECT_FALSE(IMU_PHOTOACCSUM::PhotoAccFusion(s.gyro, s.acc, s.times, 1.005, 0.0005, 0.0, g)) << c.name;
        EXPECT_EQ(g[0], 1.0);
        EXPECT_EQ(g[1], 2.0);
        EXPECT_EQ(g[2], 3.0);
    }
    // The Brisel entry checks the lengths itself before anything else.
    Samples s = good;
    s.acc.resize(s.acc.size() - 3);
    double g[3] = { 1, 2, 3 };
    EXPECT_FALSE(IMU_PHOTOACCSUM::BriselAccFusion(s.gyro, s.acc, s.times, 1.005, 0.0005, g));
    EXPECT_EQ(g[0], 1.0);
}
