// Time-offset and line-time calibration against features synthesised through
// the lens model from a known td, ts and rotation path.
#include "ve_cv_core/orvane/imu_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "fisheye_rig.h"
#include "log_capture.h"
#include "motion/motion_clip.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

using namespace velmor;

namespace {

// The true values the search has to find, in seconds: kTd is added to a frame time to reach the
// IMU clock, and kTs is the time the readout takes over the full image height.
constexpr double kTd = 0.020;
constexpr double kTs = 0.030;

// Builds observations whose exact answer is known. The clip supplies orientations, the lens model
// turns them into matching points in two frames, and each point is placed at its own row's
// exposure time. The metadata handed to the calibration has the answer removed, so only the points
// carry it.
struct CalibrationFixture {
    vetest::motion::MotionClip clip;
    OrvaneMetadata metadata;
    std::vector<Eigen::Quaterniond> orientations; // truth at each IMU sample
    std::shared_ptr<Pinhole_Intrinsic_Fisheye_OrvaneProj> model;
    std::vector<std::vector<FeatureObservation>> observations;

    // Static because the constructor calls it to initialise the first member.
    static vetest::motion::MotionSpec spec()
    {
        vetest::motion::MotionSpec s;
        s.duration = 5.0;
        s.videoStart = 100.3;
        s.videoSeconds = 4.0;
        s.panRate = 0.3;
        s.shakeAmplitude = 0.03;
        s.timeOffset = kTd;
        s.readoutTime = kTs;
        return s;
    }

    CalibrationFixture()
        : clip(spec())
    {
        clip.fillMetadata(metadata);
        metadata.rig = orvanetest::fisheyeRig(1);
        metadata.hasRig = true;
        // The search starts from nothing known.
        metadata.timeOffset = 0.0;
        metadata.readoutTime = 0.0;
        // Without exposure tables the calibration uses t1 and t2 as they stand; the mid-exposure
        // test fills these tables itself.
        metadata.exposureTimes.clear();
        metadata.exposureDurations.clear();
        for (double t : metadata.imuTimes) {
            // Kept parallel to imuTimes, one orientation per sample; the calibration refuses a
            // shorter list.
            orientations.push_back(clip.orientation(t));
        }
        model = std::make_shared<Pinhole_Intrinsic_Fisheye_OrvaneProj>(metadata.rig.cams.front());
        const double H = metadata.rig.cams.front().height;
        // The middle row is exposed exactly kTd after the frame time. With H = 400, row 0 falls at
        // t + 0.020 - 0.015 = t + 0.005 and row 80 at t + 0.011.
        auto rowTime = [H](double t, double y) { return t + kTd + kTs * (y - H / 2) / H; };
        // Pairs of frames two apart; features on a grid of frame 2, traced back
        // into frame 1 where the row's own exposure instant holds.
        for (int j = 0; j + 2 < clip.frameCount(); j += 5) {
            const double t1 = clip.frameTimes[static_cast<size_t>(j)];
            const double t2 = clip.frameTimes[static_cast<size_t>(j) + 2];
            std::vector<FeatureObservation> group;
            for (double x2 : { 90.0, 200.0, 310.0 }) {
                for (double y2 : { 80.0, 170.0, 250.0, 320.0 }) {
                    Eigen::Vector3d ray;
                    EXPECT_TRUE(model->unproject(Eigen::Vector2d(x2, y2), ray));
                    // An orientation takes a camera ray to the world, and its conjugate takes it
                    // back. The points are treated as infinitely far away, so rotation alone moves
                    // them.
                    const Eigen::Vector3d world = clip.orientation(rowTime(t2, y2)) * ray;
                    Eigen::Vector2d p1(x2, y2);
                    // The row decides the exposure time and the time decides the row, so p1 is
                    // found by repeated substitution, starting from the frame 2 position. A row
                    // error shrinks by the vertical speed times kTs / H in each pass: at 1000 px/s
                    // that factor is 1000 * 0.030 / 400 = 0.075, so eight passes are ample.
                    for (int it = 0; it < 8; ++it) {
                        EXPECT_TRUE(model->project(clip.orientation(rowTime(t1, p1.y())).conjugate() * world, p1));
                    }
                    FeatureObservation o;
                    // Order of the values: point in frame 1, point in frame 2, then the two frame
                    // times. Code below reads t2 as element 5.
                    o << p1.x(), p1.y(), x2, y2, t1, t2, 0, 0;
                    group.push_back(o);
                }
            }
            observations.push_back(group);
        }
    }
};

} // namespace

TEST(ImuCalibration, RecoversTimeOffsetAndLineTime)
{
    const CalibrationFixture f;
    // A copy taken before the call, compared element by element at the end.
    const auto before = f.observations;
    std::vector<double> td;
    std::vector<double> ts;
    std::vector<std::pair<double, double>> ranges;
    std::vector<CalibrationCurves> curves;
    ASSERT_TRUE(IMUCalibration::doCalibration(f.observations, 2, f.metadata, f.orientations, td, ts, ranges, curves));
    ASSERT_EQ(td.size(), 2u);
    ASSERT_EQ(ts.size(), 2u);
    ASSERT_EQ(ranges.size(), 2u);
    ASSERT_EQ(curves.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        std::printf("segment %d: td %.5f s, ts %.5f s\n", k, td[static_cast<size_t>(k)], ts[static_cast<size_t>(k)]);
        // Each segment must find the values by itself, to half a millisecond for td and one
        // millisecond for ts.
        EXPECT_NEAR(td[static_cast<size_t>(k)], kTd, 0.0005) << k;
        EXPECT_NEAR(ts[static_cast<size_t>(k)], kTs, 0.001) << k;
        ASSERT_EQ(curves[static_cast<size_t>(k)].size(), 4u);
        EXPECT_EQ(curves[static_cast<size_t>(k)][1].size(), 301u);
        EXPECT_EQ(curves[static_cast<size_t>(k)][2].size(), 261u);
        EXPECT_EQ(curves[static_cast<size_t>(k)][3].size(), 201u);
        // The reference curve runs at the initial td and is worse than the result.
        EXPECT_EQ(curves[static_cast<size_t>(k)][3].front().x(), 0.0);
    }
    // Ranges: t2 of the segments' first and last records, from the video start.
    const double start = f.metadata.videoStartTime;
    EXPECT_NEAR(ranges[0].first, f.observations.front().front()[5] - start, 1e-12);
    EXPECT_NEAR(ranges[1].second, f.observations.back().back()[5] - start, 1e-12);
    EXPECT_EQ(ranges[0].second, ranges[1].first); // neighbours share their boundary record
    // The caller's observations are left as they were.
    ASSERT_EQ(before.size(), f.observations.size());
    for (size_t i = 0; i < before.size(); ++i) {
        for (size_t j = 0; j < before[i].size(); ++j) {
            EXPECT_EQ(before[i][j], f.observations[i][j]);
        }
    }
}

TEST(ImuCalibration, MidExposureTimesWorkOnACopy)
{
    CalibrationFixture f;
    // Every frame exposed for 8 ms: rows are read at mid-exposure, 4 ms before
    // the frame time, so the offset found grows by those 4 ms.
    for (int j = 0; j < f.clip.frameCount(); ++j) {
        f.metadata.exposureTimes.push_back(f.clip.frameTimes[static_cast<size_t>(j)]);
        // Only the durations move the times: half of 0.008 s is taken off each frame time.
        f.metadata.exposureDurations.push_back(0.008);
    }
    std::vector<std::vector<FeatureObservation>> one = f.observations;
    const auto copy = one;
    std::vector<double> td[2];
    std::vector<double> ts[2];
    std::vector<std::pair<double, double>> ranges[2];
    std::vector<CalibrationCurves> curves[2];
    // Two calls on the same records expose a shift made in place: the second would start from
    // times already moved by 4 ms and would find about 0.028 instead of 0.024.
    for (int call = 0; call < 2; ++call) {
        ASSERT_TRUE(IMUCalibration::doCalibration(
            one, 1, f.metadata, f.orientations, td[call], ts[call], ranges[call], curves[call]));
    }
    EXPECT_EQ(td[0], td[1]); // a second call sees the same times
    EXPECT_EQ(ts[0], ts[1]);
    EXPECT_NEAR(td[0][0], kTd + 0.004, 0.0005);
    // The reported range uses the shifted t2 as well, so it begins 4 ms earlier than the given
    // record.
    EXPECT_NEAR(ranges[0][0].first, copy.front().front()[5] - 0.004 - f.metadata.videoStartTime, 1e-9);
    for (size_t i = 0; i < one.size(); ++i) {
        for (size_t j = 0; j < one[i].size(); ++j) {
            EXPECT_EQ(one[i][j], copy[i][j]);
        }
    }
    // Tables of unequal length: the times stay as given.
    f.metadata.exposureDurations.write().pop_back();
    std::vector<double> td2;
    std::vector<double> ts2;
    std::vector<std::pair<double, double>> r2;
    std::vector<CalibrationCurves> c2;
    ASSERT_TRUE(IMUCalibration::doCalibration(one, 1, f.metadata, f.orientations, td2, ts2, r2, c2));
    EXPECT_NEAR(r2[0].first, copy.front().front()[5] - f.metadata.videoStartTime, 1e-12);
}

namespace {

// Makes a problem with a flat cost. With identity orientations the frame 2 point is predicted at
// its own position in frame 1, whatever td and ts are. The measured point lies (3, 4) pixels away,
// so every record has a residual of 5.
IMU_OPT constantOpt(const std::shared_ptr<Pinhole_Intrinsic>& model, int records)
{
    IMU_OPT opt;
    opt.camera = model;
    for (int i = 0; i < records; ++i) {
        Eigen::Vector3d ray;
        EXPECT_TRUE(model->unproject(Eigen::Vector2d(100 + 10 * i, 150), ray));
        // Nine values: the six of an observation followed by the unprojected ray of the frame 2
        // point.
        opt.observations.push_back(
            { 103.0 + 10 * i, 154.0, 100.0 + 10 * i, 150, 10.0 + i, 10.5 + i, ray.x(), ray.y(), ray.z() });
    }
    std::vector<double> times;
    std::vector<Eigen::Quaterniond> q;
    for (int k = 0; k < 100; ++k) {
        // Samples run from 5.0 to 24.8 s, well around the record times that start at 10 s, so the
        // shifted times of the search stay inside the series.
        times.push_back(5.0 + 0.2 * k);
        q.push_back(Eigen::Quaterniond::Identity());
    }
    opt.set_gyro_quternion(times, q);
    return opt;
}

} // namespace

TEST(ImuCalibration, ConstantOrientationsRunTheFullSearch)
{
    const auto model = std::make_shared<Pinhole_Intrinsic_Fisheye_OrvaneProj>(orvanetest::fisheyeRig(1).cams.front());
    IMU_OPT opt = constantOpt(model, 4);
    opt.set_initial_td_ts(400, 400, 0.01, 0.02, 2);
    // Both ends of the range are record indices and are included, so this takes all four records.
    opt.set_range(0, 3);
    EXPECT_NEAR(opt.objectiveFunction(0.0, 0.0), 5.0, 1e-5);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(opt.do_optimization());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("number iter : 5001"), std::string::npos) << out;
    ASSERT_EQ(opt.curves.size(), 4u);
    // The first curve is the history of the iterations, one entry each, with td in x and ts in y.
    EXPECT_EQ(opt.curves[0].size(), 5001u);
    // Every step kept: td and ts moved by 0.0001 per iteration; the scans keep their first value.
    EXPECT_NEAR(opt.curves[0].back().x(), 0.01 + 0.5001, 1e-9);
    EXPECT_NEAR(opt.curves[0].back().y(), 0.02 + 0.5001, 1e-9);
    // The scans begin 0.015 below the td and 0.026 below the ts reached by the iterations. No
    // later value beats the first on a flat cost, so the results are 0.4951 and 0.4941.
    EXPECT_NEAR(opt.result_td, 0.01 + 0.5001 - 0.015, 1e-9);
    EXPECT_NEAR(opt.result_ts, 0.02 + 0.5001 - 0.026, 1e-9);
    double td = 0;
    double ts = 0;
    std::pair<double, double> range;
    CalibrationCurves curves;
    opt.get_result(td, ts, range, curves);
    EXPECT_EQ(td, opt.result_td);
    // These are the t2 values of records 0 and 3 themselves; the video start is subtracted only in
    // the ranges from doCalibration.
    EXPECT_EQ(range.first, 10.5);
    EXPECT_EQ(range.second, 13.5);
    EXPECT_EQ(curves.size(), 4u);
}

// Mode 0 varies ts alone and mode 1 varies td alone, while mode 2, used in the other tests, varies
// both.
TEST(ImuCalibration, ModesMoveOnlyTheirValue)
{
    const CalibrationFixture f;
    IMU_OPT opt;
    opt.camera = f.model;
    for (const auto& group : f.observations) {
        for (const FeatureObservation& o : group) {
            Eigen::Vector3d ray;
            ASSERT_TRUE(f.model->unproject(Eigen::Vector2d(o[2], o[3]), ray));
            opt.observations.push_back({ o[0], o[1], o[2], o[3], o[4], o[5], ray.x(), ray.y(), ray.z() });
        }
    }
    opt.set_gyro_quternion(f.metadata.imuTimes, f.orientations);
    // Twelve features per frame pair make these 48 records the first four pairs.
    opt.set_range(0, 47);
    struct Case {
        int mode;
        bool tdMoves, tsMoves;
    };
    for (const Case& c : { Case { 0, false, true }, Case { 1, true, false } }) {
        // Both values start 5 ms below the truth, so the one that is free has a slope to follow.
        opt.set_initial_td_ts(400, 400, 0.015, 0.025, c.mode);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(opt.do_optimization());
        testing::internal::GetCapturedStdout();
        bool tdMoved = false;
        bool tsMoved = false;
        for (const Eigen::Vector3d& h : opt.curves[0]) {
            // An exact comparison is right here: a held value must never be touched, not even by
            // rounding.
            tdMoved = tdMoved || h.x() != 0.015;
            tsMoved = tsMoved || h.y() != 0.025;
        }
        EXPECT_EQ(tdMoved, c.tdMoves) << c.mode;
        EXPECT_EQ(tsMoved, c.tsMoves) << c.mode;
    }
}

TEST(ImuCalibration, OffImagePredictionsStayOutOfTheMean)
{
    const auto model = std::make_shared<Pinhole_Intrinsic_Fisheye_OrvaneProj>(orvanetest::fisheyeRig(1).cams.front());
    IMU_OPT opt = constantOpt(model, 1); // residual 5 px
    // A ray 105 degrees off the axis lands left of the image (u < 0), far from its feature.
    const double a = 105.0 * M_PI / 180.0;
    // The scale is 192 px per 100 degrees, so 105 degrees lies about 201.6 px left of the centre
    // at 200, near u = -1.6. The check below also accepts a model that refuses the ray.
    opt.observations.push_back({ 300, 300, 0, 0, 11.0, 11.5, -std::sin(a), 0.0, std::cos(a) });
    Eigen::Vector2d uv;
    ASSERT_TRUE(!model->project(Eigen::Vector3d(-std::sin(a), 0.0, std::cos(a)), uv) || uv.x() < 0);
    opt.set_initial_td_ts(400, 400, 0.0, 0.0, 2);
    opt.set_range(0, 1);
    // The second record would miss its feature by roughly 318 px and lift a plain mean to about
    // 161, so a result of 5 shows that it was left out of both sum and count.
    EXPECT_NEAR(opt.objectiveFunction(0.0, 0.0), 5.0, 1e-5);
    // Only off-image records: no cost, so no scan value and a failed segment.
    opt.set_range(1, 1);
    // Infinity rather than zero: a mean over no records must not look like a perfect fit.
    EXPECT_TRUE(std::isinf(opt.objectiveFunction(0.0, 0.0)));
    LoggerCapture log;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(opt.do_optimization());
    testing::internal::GetCapturedStdout();
    // NaN marks the failed segment, so the start values cannot be mistaken for a result.
    EXPECT_TRUE(std::isnan(opt.result_td));
    EXPECT_TRUE(std::isnan(opt.result_ts));
    EXPECT_TRUE(log.saw("no usable cost"));
}

TEST(ImuCalibration, SegmentsAndRefusedInputs)
{
    // Eleven records with constant orientations: two segments [0, 5] and [5, 10].
    OrvaneMetadata m;
    m.rig = orvanetest::fisheyeRig(1);
    m.videoStartTime = 10.0;
    std::vector<Eigen::Quaterniond> q;
    for (int k = 0; k < 50; ++k) {
        m.imuTimes.push_back(9.0 + 0.5 * k);
        q.push_back(Eigen::Quaterniond::Identity());
    }
    std::vector<std::vector<FeatureObservation>> obs(2);
    for (int i = 0; i < 11; ++i) {
        FeatureObservation o;
        o << 103, 154, 100, 150, 10.0 + i, 10.5 + i, 0, 0;
        // The groups hold four and seven records, so the boundary at record 5 falls inside the
        // second group: segments are cut from the joined list, not by group.
        obs[i < 4 ? 0 : 1].push_back(o);
    }
    std::vector<double> td;
    std::vector<double> ts;
    std::vector<std::pair<double, double>> ranges;
    std::vector<CalibrationCurves> curves;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(IMUCalibration::doCalibration(obs, 2, m, q, td, ts, ranges, curves));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_DOUBLE_EQ(ranges[0].first, 0.5);
    // Record 5 has t2 = 15.5, which is 5.5 s after the video start at 10.0. It closes the first
    // segment and opens the second.
    EXPECT_DOUBLE_EQ(ranges[0].second, 5.5);
    EXPECT_DOUBLE_EQ(ranges[1].first, 5.5);
    EXPECT_DOUBLE_EQ(ranges[1].second, 10.5);

    // Each case spoils one thing in an otherwise usable input and names the log text that must
    // appear.
    struct Case {
        const char* name;
        std::function<void(
            OrvaneMetadata&, std::vector<Eigen::Quaterniond>&, std::vector<std::vector<FeatureObservation>>&)>
            spoil;
        const char* log;
    };
    const Case cases[] = {
        { "no rig camera", [](OrvaneMetadata& mm, auto&, auto&) { mm.rig.cams.clear(); }, "no rig camera" },
        { "one gyro sample",
            [](OrvaneMetadata& mm, auto& qq, auto&) {
                // Both lists shrink together so that the sample count is the only fault; the next
                // case tests unequal lengths.
                mm.imuTimes.resize(1);
                qq.resize(1);
            },
            "unusable gyro series" },
        { "fewer orientations than samples", [](OrvaneMetadata&, auto& qq, auto&) { qq.pop_back(); },
            "unusable gyro series" },
        { "no observations", [](OrvaneMetadata&, auto&, auto& oo) { oo.clear(); }, "no feature observations" },
    };
    for (const Case& c : cases) {
        // Fresh copies keep one case's damage out of the next.
        OrvaneMetadata mm = m;
        auto qq = q;
        auto oo = obs;
        c.spoil(mm, qq, oo);
        LoggerCapture log;
        // Old content in the outputs must be gone after a refusal, so a caller never reads results
        // of an earlier run.
        td = { 1.0 };
        EXPECT_FALSE(IMUCalibration::doCalibration(oo, 1, mm, qq, td, ts, ranges, curves)) << c.name;
        EXPECT_TRUE(td.empty() && ts.empty() && ranges.empty() && curves.empty()) << c.name;
        EXPECT_TRUE(log.saw(c.log)) << c.name;
    }
    // No segments: nothing to do, nothing reported.
    td = { 1.0 };
    // Zero segments count as success, unlike the refusals above, yet the outputs are still
    // emptied.
    EXPECT_TRUE(IMUCalibration::doCalibration(obs, 0, m, q, td, ts, ranges, curves));
    EXPECT_TRUE(td.empty());
}
