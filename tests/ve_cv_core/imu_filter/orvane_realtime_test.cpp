#include "ve_cv_core/imu_filter/orvane_realtime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;

namespace {
constexpr double kRate = 0.5; // rad/s about the camera's y axis

// Feeds n samples 1 ms apart from t0: a turn about the vertical with gravity along -y.
void feed(OrvanoRealTime& rt, int n, double t0 = 10.0, bool oneByOne = false)
{
    std::vector<Eigen::Vector3d> g, a;
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        g.emplace_back(0.02 * std::sin(i * 0.01), kRate, 0.01);
        a.emplace_back(0.3 * std::sin(i * 0.003), -9.81, 0.2);
        t.push_back(t0 + i * 0.001);
        if (oneByOne) {
            rt.parseIMU({ g.back() }, { a.back() }, { t.back() });
        }
    }
    if (!oneByOne) {
        rt.parseIMU(g, a, t);
    }
}
} // namespace

TEST(OrvanoRealTime, EmptyIntegratorAnswersWithIdentity)
{
    OrvanoRealTime rt(4, false, 0.01, 0.02, 0.001);
    Eigen::Quaterniond full(0, 1, 0, 0), anti(0, 1, 0, 0);
    EXPECT_FALSE(rt.getFullAndAntiQuaternionByTime(1.0, full, anti));
    EXPECT_TRUE(full.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    EXPECT_TRUE(anti.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    std::vector<Eigen::Quaterniond> rows(3, Eigen::Quaterniond(0, 1, 0, 0));
    EXPECT_FALSE(rt.getRsQuaternionByTime(1.0, rows));
    ASSERT_EQ(rows.size(), 80u);
    EXPECT_TRUE(rows[0].coeffs().isApprox(Eigen::Quaterniond(0, 1, 0, 0).coeffs())); // existing rows kept
    EXPECT_TRUE(rows[79].coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    std::vector<Eigen::Matrix3f> thetas;
    EXPECT_FALSE(rt.getThetasByTime(1.0, thetas));
    EXPECT_TRUE(thetas.empty());
    Eigen::Matrix3d R = Eigen::Matrix3d::Zero();
    EXPECT_FALSE(rt.getRotationByTime(1.0, R));
    EXPECT_TRUE(R.isIdentity());
}

TEST(OrvanoRealTime, AntiShakeTakesOutOnlyTheHeading)
{
    OrvanoRealTime rt(4, false, 0.005, 0.02, 0.001);
    feed(rt, 3000, 10.0, true);
    for (double t : { 10.0, 10.7, 11.5, 12.9 }) {
        Eigen::Quaterniond full, anti;
        ASSERT_TRUE(rt.getFullAndAntiQuaternionByTime(t - 0.005, full, anti));
        // anti * conj(full) turns only about the vertical y axis.
        const Eigen::AngleAxisd heading(anti * full.conjugate());
        if (heading.angle() > 1e-6) {
            EXPECT_NEAR(std::abs(heading.axis().y()), 1.0, 1e-6) << t;
        }
    }
    // At the first sample anti is the levelling of that sample: it turns the
    // measured specific force onto the world's up, -y.
    Eigen::Quaterniond full, anti;
    rt.getFullAndAntiQuaternionByTime(10.0 - 0.005, full, anti);
    const Eigen::Vector3d g(0.0, -9.81, 0.2);
    EXPECT_LT((anti * g).normalized().y(), -0.9999);
}

TEST(OrvanoRealTime, RollingShutterRowsFollowTheTurn)
{
    const double td = 0.004, ts = 0.0237;
    OrvanoRealTime rt(4, false, td, ts, 0.001);
    feed(rt, 1000);
    std::vector<Eigen::Quaterniond> rows;
    EXPECT_TRUE(rt.getRsQuaternionByTime(10.5, rows));
    ASSERT_EQ(rows.size(), 80u);
    // Rows are relative to the frame centre: the first and last span the readout.
    const double spanAngle = Eigen::AngleAxisd(rows.front().conjugate() * rows.back()).angle();
    EXPECT_NEAR(spanAngle, kRate * ts, 2e-4);
    EXPECT_NEAR(Eigen::AngleAxisd(rows[39]).angle(), kRate * ts / 158, 2e-5);
    std::vector<Eigen::Matrix3f> thetas;
    EXPECT_TRUE(rt.getThetasByTime(10.5, thetas));
    ASSERT_EQ(thetas.size(), 80u);
    EXPECT_TRUE(thetas[0].isApprox(rows[0].toRotationMatrix().cast<float>(), 1e-5f));
    // A frame whose readout ends after the last sample still gets rows.
    EXPECT_FALSE(rt.getRsQuaternionByTime(10.999 - td, rows));
    EXPECT_EQ(rows.size(), 80u);
}

TEST(OrvanoRealTime, DiscardKeepsListsBoundedAndLookupsRight)
{
    OrvanoRealTime rt(4, false, 0.0, 0.02, 0.001);
    feed(rt, 39990);
    Eigen::Quaterniond full, anti;
    rt.getFullAndAntiQuaternionByTime(49.0, full, anti); // moves the search hint far along
    feed(rt, 11, 10.0 + 39.990);
    Eigen::Quaterniond lastFull, lastAnti;
    ASSERT_TRUE(rt.getFullAndAntiQuaternionByTime(100.0, lastFull, lastAnti));
    Eigen::Quaterniond early, earlyAnti;
    ASSERT_TRUE(rt.getFullAndAntiQuaternionByTime(0.0, early, earlyAnti));
    // 40001 samples: 10001 are left; the first left is sample 30000.
    EXPECT_FALSE(early.coeffs().isApprox(lastFull.coeffs(), 1e-3));
    Eigen::Quaterniond atFirstKept, a2;
    rt.getFullAndAntiQuaternionByTime(10.0 + 30.000, atFirstKept, a2);
    EXPECT_TRUE(atFirstKept.coeffs().isApprox(early.coeffs(), 1e-12));
}

TEST(OrvanoRealTime, ModesAndSettings)
{
    OrvanoRealTime gravityMode(0, false, 0.0, 0.02, 0.001);
    feed(gravityMode, 200);
    gravityMode.turnOnGravity(true); // already mode 0: nothing happens
    Eigen::Matrix3d R;
    EXPECT_TRUE(gravityMode.getRotationByTime(10.1, R));
    EXPECT_NEAR(R.determinant(), 1.0, 1e-9);
    gravityMode.turnOnGravity(false); // to mode 1: lists emptied
    EXPECT_EQ(gravityMode.getWorkMode(), 1);
    EXPECT_FALSE(gravityMode.getRotationByTime(10.1, R));

    // Mode 1: the first query is the identity, later ones follow the gyroscope.
    feed(gravityMode, 1000);
    EXPECT_TRUE(gravityMode.getRotationByTime(10.2, R));
    EXPECT_TRUE(R.isIdentity());
    EXPECT_TRUE(gravityMode.getRotationByTime(10.6, R));
    EXPECT_TRUE((R * R.transpose()).isIdentity(1e-9));
    // 0.5 rad/s for 0.6 s, less what the slow smoothing has taken out already.
    const double turned = Eigen::AngleAxisd(Eigen::Matrix3d(R)).angle();
    EXPECT_GT(turned, 0.2);
    EXPECT_LT(turned, 0.31);

    OrvanoRealTime byType(4, 3, false);
    EXPECT_DOUBLE_EQ(byType.getTd(), 0.0116);
    EXPECT_DOUBLE_EQ(byType.getTs(), 0.0236);
    byType.setTdTsFromCamParams(3840, 60);
    EXPECT_DOUBLE_EQ(byType.getTd(), 0.0052);
    EXPECT_DOUBLE_EQ(byType.getTs(), 0.0115);
    byType.setTdTsFromCamParams(5760, 120);
    EXPECT_DOUBLE_EQ(byType.getTd(), 0.005);
    EXPECT_DOUBLE_EQ(byType.getTs(), 0.0115);
    OrvanoRealTime other(7, 0, false);
    other.setTdTsFromCamParams(7680, 30);
    EXPECT_DOUBLE_EQ(other.getTd(), 0.0);
    EXPECT_NEAR(OrvanoRealTime::get_alpha(802, 1.0), 0.0012461057576585999, 1e-15);

    // Mode 4 without a filter (three-argument constructor) stores no orientation.
    OrvanoRealTime unprepared(1, 4, false);
    feed(unprepared, 10);
    Eigen::Quaterniond full, anti;
    EXPECT_FALSE(unprepared.getFullAndAntiQuaternionByTime(10.005, full, anti));
}
