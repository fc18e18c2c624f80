#include "ve_cv_core/vio/estimator/integration_base.h"
#include "ve_cv_core/vio/parameters.h"
#include "ve_cv_core/vio/vio.h"

#include "support/log_capture.h"
#include "ve_cv_core/projector.h"
#include "vioclip/vioclip.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>

using namespace velmor;
using Eigen::Matrix3d;
using Eigen::Vector3d;

namespace {

// A facade set up as the render worker does it for one clip.
void startClip(VIO& vio, const vetest::SpinningPanoramaClip& clip)
{
    vio.resetVIO();
    ASSERT_TRUE(vio.initTracker(clip.projectors()));
    vio.initEstimater();
    std::vector<double> times = clip.imuTimes;
    std::vector<Vector3d> acc = clip.imuAcc, gyro = clip.imuGyro;
    vio.inputAllIMU(times, acc, gyro);
}

struct RangeResult {
    int framesWithoutEstimate = 0;
    double worstError = 0; // over the frames with an estimate, rad/s
    Vector3d last = Vector3d::Zero();
};

// Feeds frames start..start+20 after a reset and reads the bias after each.
RangeResult runRange(VIO& vio, const vetest::SpinningPanoramaClip& clip, int start, const Vector3d& truth)
{
    RangeResult r;
    vio.resetVIO();
    for (int k = start; k <= start + 20; ++k) {
        EXPECT_TRUE(vio.inputImage(clip.frameTime(k), clip.frame(k))) << k;
        Vector3d b;
        const bool estimate = vio.getBias(b);
        if (!estimate) {
            EXPECT_TRUE(b.isZero());
            ++r.framesWithoutEstimate;
            continue;
        }
        EXPECT_GT(b.norm(), 1e-6);
        r.worstError = std::max(r.worstError, (b - truth).norm());
        r.last = b;
    }
    return r;
}

vetest::VioClipOptions clipOptions(const Vector3d& bias)
{
    vetest::VioClipOptions o;
    o.duration = 1.8;
    o.gyroBias = bias;
    return o;
}

// A facade on small blank frames (no features) with an IMU turning at a
// constant rate, for the IMU hand-over rules.
struct SmallRig {
    explicit SmallRig(double imuStart = 0.0, double imuEnd = 3.0)
    {
        ObservationParameter p;
        p.set_observation_type(ObservationParameter::EQUIRECTANGULAR);
        p.mutable_equirectangular_parameter()->set_width(64);
        p.mutable_equirectangular_parameter()->set_height(32);
        auto pano = ProjectorFactory::makeProjector(p);
        EXPECT_TRUE(vio.initTracker({ pano, pano }));
        vio.initEstimater();
        for (double t = imuStart; t <= imuEnd + 1e-9; t += 1e-3) {
            times.push_back(t);
            acc.push_back(Vector3d(0, -9.81007, 0));
            gyro.push_back(rate);
        }
        vio.inputAllIMU(times, acc, gyro);
        vio.resetVIO();
    }
    bool frame(double t) { return vio.inputImage(t, cv::Mat(32, 64, CV_8UC1, cv::Scalar(128))); }
    // The pre-integration of the image record at time t.
    const IntegrationBase& record(double t) const
    {
        static const IntegrationBase none(Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero());
        const auto& frames = vio.getEstimator().frames_by_time;
        auto it = frames.find(t);
        if (it == frames.end() || !it->second.preint) {
            ADD_FAILURE() << "no pre-integration at " << t;
            return none;
        }
        return *it->second.preint;
    }

    VIO vio;
    Vector3d rate { 0.2, -0.5, 0.3 };
    std::vector<double> times;
    std::vector<Vector3d> acc, gyro;
};

double rotationError(const IntegrationBase& p, const Vector3d& rate)
{
    const Eigen::Quaterniond truth(Eigen::AngleAxisd(rate.norm() * p.total_dt, rate.normalized()));
    return truth.angularDistance(p.delta_rot);
}

} // namespace

TEST(VIO, RecoversTheGyroscopeBiasRangeByRange)
{
    const Vector3d truth(0.02, -0.015, 0.01);
    const vetest::SpinningPanoramaClip clip(clipOptions(truth));
    VIO vio;
    startClip(vio, clip);
    double worst = 0;
    for (int start : { 4, 30 }) {
        const RangeResult r = runRange(vio, clip, start, truth);
        // No estimate for the first 11 frames of a range, one from the 12th on.
        EXPECT_EQ(r.framesWithoutEstimate, 11) << start;
        worst = std::max(worst, r.worstError);
        std::printf("range from %d: last estimate %.5f %.5f %.5f, worst error %.5f rad/s\n", start, r.last.x(),
            r.last.y(), r.last.z(), r.worstError);
    }
    // Measured: about 5e-4 rad/s at worst over both ranges.
    EXPECT_LT(worst, 1.5e-3);
}

TEST(VIO, ZeroBiasStaysNearZero)
{
    const vetest::SpinningPanoramaClip clip(clipOptions(Vector3d::Zero()));
    VIO vio;
    startClip(vio, clip);
    const RangeResult r = runRange(vio, clip, 10, Vector3d::Zero());
    EXPECT_EQ(r.framesWithoutEstimate, 11);
    std::printf("zero bias: worst estimate %.5f rad/s\n", r.worstError);
    EXPECT_LT(r.worstError, 1.5e-3);
}

TEST(VIO, ConstructionSetsTheParameters)
{
    MAX_CNT = 5;
    MIN_DIST = 3;
    GYR_N = 1;
    G = Vector3d(0, -1, 0);
    testing::internal::CaptureStdout();
    VIO vio;
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "ROW: 1920.000000 COL: 960.000000  Optimize extrinsic param around initial guess!estimate td"),
        std::string::npos);
    EXPECT_EQ(MAX_CNT, 300);
    EXPECT_EQ(MIN_DIST, 20);
    EXPECT_EQ(GYR_N, 0.01);
    EXPECT_EQ(G, Vector3d(0, -9.81007, 0));
    EXPECT_EQ(TD, 0.0);
}

TEST(VIO, FirstFrameOnlyStartsTracks)
{
    SmallRig rig;
    EXPECT_TRUE(rig.frame(0.5));
    EXPECT_FALSE(rig.vio.getEstimator().imu_started);
    EXPECT_TRUE(rig.vio.getEstimator().frames_by_time.empty());
    Vector3d b(1, 1, 1);
    EXPECT_FALSE(rig.vio.getBias(b));
    EXPECT_TRUE(b.isZero());
}

TEST(VIO, EachFrameGetsTheImuUpToItsTime)
{
    SmallRig rig;
    const double t[] = { 0.5, 0.5 + 1 / 30.0, 0.5 + 2 / 30.0, 0.5 + 3 / 30.0 };
    for (double ti : t)
        EXPECT_TRUE(rig.frame(ti));
    // The second frame is the estimator's first; from the third on every
    // record holds exactly the interval since the previous frame, ending on
    // an interpolated sample at the frame time.
    for (int k = 2; k < 4; ++k) {
        const IntegrationBase& p = rig.record(t[k]);
        EXPECT_NEAR(p.total_dt, t[k] - t[k - 1], 1e-12) << k;
        EXPECT_LT(rotationError(p, rig.rate), 1e-9) << k;
    }
    // The cursor rests on the first sample at or after the last frame time.
    const int c = rig.vio.getImuCursor();
    EXPECT_GE(rig.times[c], t[3] - 1e-12);
    EXPECT_LT(rig.times[c - 1], t[3]);
}

TEST(VIO, AnOverlappingRangeGetsItsOwnImu)
{
    // A range from 1.0 s, then after a reset one from 0.6 s that lies before
    // where the first left the cursor: the second range's records match those
    // of a facade that saw only that range.
    SmallRig overlapped, fresh;
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(overlapped.frame(1.0 + k / 30.0));
    overlapped.vio.resetVIO();
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(overlapped.frame(0.6 + k / 30.0));
        EXPECT_TRUE(fresh.frame(0.6 + k / 30.0));
    }
    for (int k = 2; k < 4; ++k) {
        const double t = 0.6 + k / 30.0;
        EXPECT_NEAR(overlapped.record(t).total_dt, fresh.record(t).total_dt, 1e-12);
        EXPECT_EQ(overlapped.record(t).dt_log.size(), fresh.record(t).dt_log.size());
        EXPECT_LT(rotationError(overlapped.record(t), overlapped.rate), 1e-9);
    }
    EXPECT_EQ(overlapped.vio.getEstimator().last_gyr, fresh.vio.getEstimator().last_gyr);
}

TEST(VIO, ASampleAfterTheFirstFrameTimeIsNotBlendedWithZero)
{
    // The record starts 0.2 s after the first frames: the first sample handed
    // over lies after the frame time and starts the integration with its own
    // values.
    SmallRig rig(1.0, 2.0);
    EXPECT_TRUE(rig.frame(0.8));
    EXPECT_TRUE(rig.frame(0.8 + 1 / 30.0));
    EXPECT_EQ(rig.vio.getEstimator().last_gyr, rig.rate);
    EXPECT_EQ(rig.vio.getEstimator().last_acc, Vector3d(0, -9.81007, 0));
    // No sample between two frame times: the value at the frame time is
    // interpolated from the last value handed over, not from zero.
    SmallRig sparse;
    sparse.times = { 0.0, 0.5, 1.0 };
    sparse.acc.assign(3, Vector3d(0, -9.81007, 0));
    sparse.gyro = { Vector3d(0, 1, 0), Vector3d(0, 1, 0), Vector3d(0, 3, 0) };
    sparse.vio.inputAllIMU(sparse.times, sparse.acc, sparse.gyro);
    sparse.vio.resetVIO();
    EXPECT_TRUE(sparse.frame(0.60));
    EXPECT_TRUE(sparse.frame(0.70));
    EXPECT_TRUE(sparse.frame(0.80));
    // At 0.8 s the gyroscope reads 1 + 2·(0.8 − 0.5)/0.5 = 2.2 rad/s about y.
    EXPECT_NEAR(sparse.vio.getEstimator().last_gyr.y(), 2.2, 1e-12);
}

TEST(VIO, ImuRecordKeepsIncreasingTimesOnly)
{
    SmallRig rig;
    std::vector<double> times = { 0.0, 0.1, 0.1, 0.05, 0.2, std::nan(""), 0.3 };
    std::vector<Vector3d> acc(times.size(), Vector3d(0, -9.81007, 0)), gyro(times.size(), Vector3d::Zero());
    rig.vio.inputAllIMU(times, acc, gyro);
    rig.vio.resetVIO();
    // 0.0, 0.1, 0.2 and 0.3 are kept: frames over them run.
    EXPECT_TRUE(rig.frame(0.05));
    EXPECT_TRUE(rig.frame(0.12));
    EXPECT_TRUE(rig.frame(0.25));
    EXPECT_NEAR(rig.record(0.25).total_dt, 0.13, 1e-12);
    EXPECT_EQ(rig.record(0.25).dt_log.size(), 2u); // 0.2, then 0.25 interpolated
    // Past the end of the record the last sample is handed over again.
    EXPECT_TRUE(rig.frame(0.40));
    EXPECT_TRUE(rig.frame(0.45));
    EXPECT_EQ(rig.record(0.45).total_dt, 0.0);
}

TEST(VIO, AFailedCheckEndsTheSequenceWithoutAnEstimate)
{
    LoggerCapture capture;
    SmallRig rig;
    EXPECT_TRUE(rig.frame(1.0));
    EXPECT_TRUE(rig.frame(1.1));
    // A frame time going backwards.
    EXPECT_FALSE(rig.frame(1.05));
    EXPECT_FALSE(rig.frame(1.2)); // refused until the next reset
    Vector3d b;
    EXPECT_FALSE(rig.vio.getBias(b));
    EXPECT_TRUE(b.isZero());
    bool logged = false;
    for (const auto& m : capture.take())
        logged = logged || (m->module == "VIO" && m->text.find("dt_1 >= 0") != std::string::npos);
    EXPECT_TRUE(logged);
    rig.vio.resetVIO();
    EXPECT_TRUE(rig.frame(1.3));
    EXPECT_TRUE(rig.frame(1.4));
}

TEST(VIO, RefusesUnusableInput)
{
    SmallRig rig;
    EXPECT_FALSE(rig.vio.inputImage(0.1, cv::Mat(32, 64, CV_8UC3, cv::Scalar::all(1))));
    EXPECT_FALSE(rig.vio.inputImage(0.1, cv::Mat()));
    VIO bare;
    EXPECT_FALSE(bare.initTracker({}));
    EXPECT_FALSE(bare.inputImage(0.1, cv::Mat(32, 64, CV_8UC1, cv::Scalar(1))));
    // The lens projector at index 1 is refused too.
    vetest::VioClipOptions small;
    small.width = 64;
    small.height = 32;
    small.duration = 0.1;
    const auto list = vetest::SpinningPanoramaClip(small).projectors();
    EXPECT_FALSE(bare.initTracker({ list[1], list[0] }));
    EXPECT_TRUE(bare.initTracker(list));
}
