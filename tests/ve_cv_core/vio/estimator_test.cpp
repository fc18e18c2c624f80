#include "ve_cv_core/vio/estimator/estimator.h"
#include "ve_cv_core/vio/estimator/integration_base.h"
#include "ve_cv_core/vio/parameters.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace velmor;
using Eigen::Matrix3d;
using Eigen::Vector3d;

namespace {

Vector3d rate(double t)
{
    return Vector3d(0.3 * std::sin(25 * t), 0.5 + 0.2 * std::sin(2 * t), 0.3 * std::sin(31 * t + 1));
}

// A camera turning at rate(t) among fixed directions, seen at 30 Hz with a
// 1 kHz IMU (33 samples per frame) whose gyroscope carries a bias. Features
// are exact bearings of the directions; all stay in view.
class TurningCamera {
public:
    explicit TurningCamera(const Vector3d& gyroBias, int features = 150)
        : bias(gyroBias)
    {
        std::mt19937 gen(3);
        std::normal_distribution<double> n(0, 1);
        for (int i = 0; i < features; ++i)
            directions.push_back(Vector3d(n(gen), n(gen), n(gen)).normalized());
    }

    FeatureFrame image() const
    {
        FeatureFrame f;
        for (size_t i = 0; i < directions.size(); ++i) {
            const Vector3d b = R.transpose() * directions[i];
            FeatureVector v;
            v << b.x(), b.y(), b.z(), 0, 0, 0, 0, 0;
            f[static_cast<int>(i)].emplace_back(0, v);
        }
        return f;
    }

    Vector3d acc() const { return R.transpose() * G; }
    Vector3d gyro() const { return rate(t) + bias; }

    // The samples up to the next frame, then the frame.
    void nextFrame(Estimator& e)
    {
        for (int i = 0; i < 33; ++i) {
            const Vector3d w = rate(t + kDt / 2);
            R = R * Eigen::AngleAxisd(w.norm() * kDt, w.normalized()).toRotationMatrix();
            t += kDt;
            e.processIMU(kDt, acc(), gyro());
        }
        e.processImage(image(), t);
    }
    // The first frame of a sequence: one sample at its time, then the frame.
    void firstFrame(Estimator& e)
    {
        e.processIMU(0.0, acc(), gyro());
        e.processImage(image(), t);
    }

    static constexpr double kDt = 1e-3;
    Vector3d bias;
    std::vector<Vector3d> directions;
    Matrix3d R = Matrix3d::Identity();
    double t = 0;
};

double angleBetween(const Matrix3d& a, const Matrix3d& b)
{
    return Eigen::AngleAxisd(a.transpose() * b).angle();
}

} // namespace

TEST(Estimator, FirstImagesOfASequence)
{
    Estimator e;
    e.setParameter();
    TurningCamera cam(Vector3d::Zero());
    // The first sample after a reset is only recorded.
    e.processIMU(0.0, cam.acc(), cam.gyro());
    EXPECT_TRUE(e.imu_started);
    ASSERT_TRUE(e.win_preintegration[0]);
    EXPECT_TRUE(e.win_preintegration[0]->dt_log.empty());
    EXPECT_TRUE(e.win_imu_dt[0].empty());
    EXPECT_EQ(e.last_gyr, cam.gyro());

    e.processImage(cam.image(), cam.t);
    EXPECT_EQ(e.newest_slot, 1);
    ASSERT_EQ(e.frames_by_time.size(), 1u);
    EXPECT_TRUE(e.frames_by_time.begin()->second.rotation.isIdentity());
    EXPECT_FALSE(e.frames_by_time.begin()->second.preint);
    ASSERT_TRUE(e.pending_preintegration);

    const Matrix3d R0 = cam.R;
    cam.nextFrame(e);
    EXPECT_EQ(e.newest_slot, 2);
    ASSERT_EQ(e.frames_by_time.size(), 2u);
    const ImageFrame& second = e.frames_by_time.rbegin()->second;
    // The chained rotation is the visual relative rotation.
    EXPECT_LT(angleBetween(second.rotation, R0.transpose() * cam.R), 1e-5);
    ASSERT_TRUE(second.preint);
    EXPECT_EQ(second.preint->dt_log.size(), 33u);
    EXPECT_EQ(e.win_imu_dt[1].size(), 33u);
    EXPECT_NEAR(second.preint->total_dt, 0.033, 1e-12);
    // Propagated pose of slot 1: the IMU's own rotation.
    EXPECT_LT(angleBetween(e.win_rotation[1], R0.transpose() * cam.R), 1e-5);
    for (int k = 0; k <= WINDOW_SIZE; ++k)
        EXPECT_TRUE(e.win_gyr_bias[k].isZero());
}

TEST(Estimator, FullWindowSolvesTheBiasAndSlides)
{
    const Vector3d truth(0.02, -0.015, 0.01);
    Estimator e;
    e.setParameter();
    TurningCamera cam(truth);
    cam.firstFrame(e);
    for (int k = 1; k < WINDOW_SIZE; ++k)
        cam.nextFrame(e);
    EXPECT_EQ(e.newest_slot, WINDOW_SIZE);
    EXPECT_EQ(e.bias_solves, 0);
    EXPECT_TRUE(e.win_gyr_bias[WINDOW_SIZE].isZero());
    const double firstTime = e.frames_by_time.begin()->first;

    // The eleventh image: first solve, then a slide.
    cam.nextFrame(e);
    EXPECT_EQ(e.bias_solves, 1);
    EXPECT_EQ(e.newest_slot, WINDOW_SIZE);
    EXPECT_EQ(e.frames_by_time.size(), static_cast<size_t>(WINDOW_SIZE));
    EXPECT_EQ(e.frames_by_time.count(firstTime), 0u);
    EXPECT_EQ(e.win_time[WINDOW_SIZE], e.win_time[WINDOW_SIZE - 1]);
    EXPECT_EQ(e.win_gyr_bias[WINDOW_SIZE], e.win_gyr_bias[WINDOW_SIZE - 1]);
    EXPECT_EQ(e.win_rotation[WINDOW_SIZE], e.win_rotation[WINDOW_SIZE - 1]);
    EXPECT_TRUE(e.win_imu_dt[WINDOW_SIZE].empty());
    EXPECT_TRUE(e.win_preintegration[WINDOW_SIZE]->dt_log.empty());
    EXPECT_LT((e.win_gyr_bias[WINDOW_SIZE] - truth).norm(), 5e-4) << e.win_gyr_bias[WINDOW_SIZE].transpose();
    // The next image's pre-integration, begun before the solve, starts at the
    // corrected bias; so does the new slot's.
    EXPECT_EQ(e.pending_preintegration->lin_bias_gyr, e.win_gyr_bias[WINDOW_SIZE]);
    EXPECT_EQ(e.win_preintegration[WINDOW_SIZE]->lin_bias_gyr, e.win_gyr_bias[WINDOW_SIZE]);

    // Every further image solves again; the estimate stays on the truth.
    for (int k = 0; k < 10; ++k)
        cam.nextFrame(e);
    EXPECT_EQ(e.bias_solves, 11);
    std::printf("estimator: bias error %.3g rad/s after 11 solves\n", (e.win_gyr_bias[WINDOW_SIZE] - truth).norm());
    EXPECT_EQ(e.frames_by_time.size(), static_cast<size_t>(WINDOW_SIZE));
    EXPECT_LT((e.win_gyr_bias[WINDOW_SIZE] - truth).norm(), 5e-4) << e.win_gyr_bias[WINDOW_SIZE].transpose();
    // Features seen only in dropped frames are gone from the manager.
    for (const FeaturePerId& f : e.feature_manager.features)
        EXPECT_LE(f.endFrame(), WINDOW_SIZE);
}

TEST(Estimator, RepeatedTimeKeepsTheEarlierRecord)
{
    Estimator e;
    e.setParameter();
    TurningCamera cam(Vector3d::Zero());
    cam.firstFrame(e);
    cam.nextFrame(e);
    const double t1 = cam.t;
    auto earlierPreint = e.frames_by_time.at(t1).preint;
    // The same time again, with the camera turned: one record stays, under
    // the earlier pre-integration, and takes the newly chained rotation.
    const Matrix3d before = e.frames_by_time.at(t1).rotation;
    cam.R = cam.R * Eigen::AngleAxisd(0.05, Vector3d::UnitY()).toRotationMatrix();
    e.processImage(cam.image(), t1);
    EXPECT_EQ(e.frames_by_time.size(), 2u);
    EXPECT_EQ(e.frames_by_time.at(t1).preint, earlierPreint);
    EXPECT_GT(angleBetween(e.frames_by_time.at(t1).rotation, before), 0.04);
    EXPECT_EQ(e.newest_slot, 3);
}

TEST(Estimator, ClearStateRestartsTheSequence)
{
    Estimator e;
    e.setParameter();
    TurningCamera cam(Vector3d(0.01, 0, 0));
    cam.firstFrame(e);
    for (int k = 0; k < 12; ++k)
        cam.nextFrame(e);
    EXPECT_GT(e.bias_solves, 0);
    const Vector3d gravity(0, -1, 0);
    e.gravity = gravity;
    e.time_offset = 0.5;
    e.clearState();
    EXPECT_EQ(e.newest_slot, 0);
    EXPECT_EQ(e.bias_solves, 0);
    EXPECT_TRUE(e.frames_by_time.empty());
    EXPECT_FALSE(e.pending_preintegration);
    EXPECT_FALSE(e.imu_started);
    EXPECT_TRUE(e.feature_manager.features.empty());
    EXPECT_EQ(e.time_offset, TD);
    EXPECT_EQ(e.gravity, gravity);
    for (int k = 0; k <= WINDOW_SIZE; ++k) {
        EXPECT_TRUE(e.win_gyr_bias[k].isZero());
        EXPECT_TRUE(e.win_rotation[k].isIdentity());
        EXPECT_FALSE(e.win_preintegration[k]);
    }
}
