// Online stabiliser and online stabilise handle. The ground truth is a known
// pan with a 2-8 Hz hand shake from the motion generator, written into a
// stereo-model camera file (rig and frame times) whose IMU samples are then
// fed as packages by one thread while another thread asks for maps: the
// stabilised camera must keep the pan, lose most of the shake, and stay close
// to what the offline stabiliser makes of the same clip. Also: filters,
// contours, refusals, the crop bisection, the temporal blend, the sample cap
// and out-of-order packages.
#include "ve_cv_core/imu_filter_stereo/imu_stab_gau_online.h"

#include "motion/motion_clip.h"
#include "stereorig/stereo_rig.h"
#include "support/camerafile/camerafile.h"
#include "support/log_capture.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/imu_filter_stereo/cam_rectifier.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"
#include "ve_cv_core/imu_filter_stereo/stab_online_handle.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/orvane/corvath_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace cf = vetest::camerafile;
namespace mo = vetest::motion;
namespace sr = vetest::stereorig;
using velmor::ImuStabGauOnline;
using velmor::StabOnlineHandle;
using velmor::StereoMaps;

namespace {

using Vec3List = std::vector<std::array<double, 3>>;

mo::MotionSpec onlinePanWithShake()
{
    mo::MotionSpec s;
    s.duration = 7.5;
    s.imuStart = 100;
    s.videoStart = 101; // exact in single precision, as the record keeps it
    s.videoSeconds = 5; // 150 frames
    s.panRate = 0.3; // rad/s about the vertical
    s.shakeAmplitude = 0.6 * M_PI / 180;
    s.readoutTime = 0.03;
    return s;
}

struct StereoFile {
    explicit StereoFile(const mo::MotionSpec& spec = onlinePanWithShake())
        : clip(spec)
    {
    }
    mo::MotionClip clip;
    velmor::opencv::Rig rig = sr::makeRig(sr::tiltedSpec());
    cf::TempDir dir;
    std::string path = dir.write("stereo.mp4", sr::stereoClip(clip, rig));
};

// Samples [from, to) of the clip as one package.
struct Package {
    Vec3List acc, gyro;
    std::vector<double> times;
};

Package package(const mo::MotionClip& clip, size_t from, size_t to)
{
    Package p;
    for (size_t i = from; i < to && i < clip.imuTimes.size(); ++i) {
        p.acc.push_back({ clip.accel[i].x(), clip.accel[i].y(), clip.accel[i].z() });
        p.gyro.push_back({ clip.gyro[i].x(), clip.gyro[i].y(), clip.gyro[i].z() });
        p.times.push_back(clip.imuTimes[i]);
    }
    return p;
}

int logged(const std::vector<std::shared_ptr<LogMessage>>& records, const std::string& text)
{
    return int(countLogLines(records, "", text));
}

// The IMU time of frame j as the record places it (exposure at the reference).
double frameImuTime(const velmor::OrvanoMetaData& rec, int j)
{
    return double(rec.framePts[size_t(j)]) / 90000.0 + double(rec.videoStartTime) + double(rec.timeOffset);
}

// Residual rotation vectors (degrees) of stabilised orientations against the
// pan: their spread about their mean is the shake left; the mean is the lag.
struct Residual {
    double shakeRms = 0; // rms of |v - mean|
    double shakeMax = 0;
    double meanDeg = 0;
};

Residual residualOf(const std::vector<Eigen::Vector3d>& v)
{
    Residual r;
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Eigen::Vector3d& x : v) {
        mean += x;
    }
    mean /= double(v.size());
    double sum = 0;
    for (const Eigen::Vector3d& x : v) {
        const double d = (x - mean).norm();
        sum += d * d;
        r.shakeMax = std::max(r.shakeMax, d);
    }
    r.shakeRms = std::sqrt(sum / double(v.size()));
    r.meanDeg = mean.norm();
    return r;
}

Eigen::Vector3d rotationVectorDeg(const Eigen::Quaterniond& q)
{
    const Eigen::AngleAxisd a(q.w() < 0 ? Eigen::Quaterniond(-q.coeffs()) : q);
    return a.axis() * a.angle() * 180 / M_PI;
}

velmor::Rig olderRigOf(const velmor::opencv::Rig& rig)
{
    velmor::Rig out;
    EXPECT_TRUE(velmor::convertStereoRig(rig, out));
    return out;
}

} // namespace

TEST(ImuStabGauOnline, FiltersAndContours)
{
    {
        LoggerCapture capture;
        ImuStabGauOnline s;
        EXPECT_FALSE(s.init(nullptr, nullptr, 0.1f, -1, false));
        EXPECT_EQ(logged(capture.take(), "require online imu data!"), 1);
    }
    ImuStabGauOnline s;
    s.setFilterCoefficient(0);
    s.setFilterCoefficient(3);
    s.setFilterCoefficient(-2);
    s.setFilterCoefficient_bidir(2);
    EXPECT_EQ(s.getFilter(-2), nullptr);
    ASSERT_NE(s.getFilter(0), nullptr);
    ASSERT_EQ(s.getFilter(0)->size(), 1);
    EXPECT_DOUBLE_EQ((*s.getFilter(0))[0], 1.0);
    // one-sided: n + 1 weights falling from the current sample
    const Eigen::VectorXd& one = *s.getFilter(3);
    ASSERT_EQ(one.size(), 4);
    double sum = 0;
    for (int i = 0; i <= 3; ++i) {
        sum += std::exp(-(i / 3.0) * (i / 3.0));
    }
    for (int i = 0; i <= 3; ++i) {
        EXPECT_NEAR(one[i], std::exp(-(i / 3.0) * (i / 3.0)) / sum, 1e-7) << i;
    }
    // symmetric: 2n + 1 weights about the centre, summing to 1
    const Eigen::VectorXd& two = *s.getFilter_bidir(2);
    ASSERT_EQ(two.size(), 5);
    EXPECT_NEAR(two.sum(), 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(two[0], two[4]);
    EXPECT_DOUBLE_EQ(two[1], two[3]);
    EXPECT_GT(two[2], two[1]);

    struct Case {
        int nx, ny;
        size_t points;
    };
    for (const Case& c :
        { Case { 24, 12, 72u }, Case { 2, 2, 8u }, Case { -1, 12, 22u }, Case { 24, 1, 50u }, Case { 0, 0, 2u } }) {
        const auto contour = ImuStabGauOnline::generateSpaseContour(1920, 1080, 0.1f, c.nx, c.ny);
        EXPECT_EQ(contour.size(), c.points) << c.nx << " x " << c.ny;
        for (const Eigen::Vector2d& p : contour) {
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        }
    }
    const auto contour = ImuStabGauOnline::generateSpaseContour(1920, 1080, 0.1f, 24, 12);
    EXPECT_NEAR(contour[0].x(), 192, 1e-4);
    EXPECT_NEAR(contour[0].y(), 108, 1e-4);
    EXPECT_NEAR(contour[24].x(), 1728, 1e-4);
    EXPECT_NEAR(contour[24].y(), 108, 1e-4);
    EXPECT_NEAR(contour[25].y(), 972, 1e-4); // the bottom edge follows the top one
    EXPECT_NEAR(contour[50].x(), 192, 1e-4); // then the left edge
    EXPECT_NEAR(contour[50].y(), 108 + 864 / 12.0, 1e-4);

    // init prepares every filter and the contours of one lens of the record
    velmor::OrvanoMetaData record;
    record.width = 3840;
    record.height = 1080;
    ASSERT_TRUE(s.init(&record, nullptr, 0.1f, -1, false));
    EXPECT_NE(s.getFilter(1600), nullptr);
    EXPECT_EQ(s.getFilter(1601), nullptr);
    EXPECT_NE(s.getFilter_bidir(500), nullptr);
    EXPECT_EQ(s.getFilter_bidir(501), nullptr);
    ASSERT_EQ(s.getContour().size(), 72u);
    EXPECT_NEAR(s.getContour()[24].x(), 1728, 1e-4);
    ASSERT_EQ(s.getInnerContour().size(), 72u);
    EXPECT_NEAR(s.getInnerContour()[0].x(), 1920 * 0.06, 1e-3);
    EXPECT_EQ(s.getFrameCounter(), 0);
}

TEST(ImuStabGauOnline, LookAheadRefusalsAndEmptyRecord)
{
    struct Rate {
        double fps;
        int samples;
    };
    for (const Rate& r : { Rate { 60, 17 }, Rate { 59.94, 17 }, Rate { 30, 33 }, Rate { 50, 33 }, Rate { 64, 33 } }) {
        EXPECT_EQ(ImuStabGauOnline::lookAheadSamples(r.fps), r.samples) << r.fps;
    }

    Eigen::Quaterniond q(0.5, 0.5, 0.5, 0.5);
    std::vector<Eigen::Quaterniond> rows(3, q);
    {
        LoggerCapture capture;
        ImuStabGauOnline s; // no record
        EXPECT_FALSE(s.getRotation(0LL, 0, q, rows));
        EXPECT_FALSE(s.getRotation(1.0, 0.0005f, q, rows));
        EXPECT_EQ(logged(capture.take(), "failed to process: require online imu data!"), 2);
    }
    // a record without orientations: queries leave the outputs untouched
    const mo::MotionClip clip(onlinePanWithShake());
    velmor::OrvanoMetaData record;
    record.width = 3840;
    record.height = 1080;
    record.frameCount = 10;
    record.readoutTime = 0.03f;
    record.videoStartTime = 101;
    ImuStabGauOnline s;
    ASSERT_TRUE(s.init(&record, nullptr, 0.1f, -1, false));
    {
        LoggerCapture capture;
        EXPECT_TRUE(s.getRotation(0LL, 3, q, rows));
        EXPECT_EQ(logged(capture.take(), "failed to process: require pre-accumulated imu data!"), 1);
        EXPECT_EQ(rows.size(), 3u);
        EXPECT_DOUBLE_EQ(q.w(), 0.5);
        EXPECT_FALSE(s.getRotation(0LL, 10, q, rows));
        EXPECT_FALSE(s.getRotation(0LL, -1, q, rows));
        EXPECT_EQ(logged(capture.take(), "failed to process: frame index is out of range."), 2);
    }
    // samples up to 102.0 s: a frame whose last row lies later is refused
    record.imuTimes = clip.imuTimes;
    record.imuTimes.resize(2001);
    record.gyro.assign(clip.gyro.begin(), clip.gyro.begin() + 2001);
    for (size_t i = 0; i < 2001; ++i) {
        record.imuOrientations.push_back(clip.orientation(clip.imuTimes[i]));
    }
    struct Time {
        double frameTime;
        bool accepted;
    };
    for (const Time& t : { Time { 101.98, true }, Time { 101.984, true }, Time { 101.9851, false },
             Time { 103.0, false }, Time { std::numeric_limits<double>::quiet_NaN(), false } }) {
        LoggerCapture capture;
        EXPECT_EQ(s.getRotation(t.frameTime, 0.0005f, q, rows), t.accepted) << t.frameTime;
        EXPECT_EQ(logged(capture.take(), "gyro time stamp is behind frame time stamp!"), t.accepted ? 0 : 1);
    }
    EXPECT_EQ(rows.size(), 80u);
}

TEST(ImuStabGauOnline, CropBisectionPullsTowardsIdentity)
{
    const velmor::opencv::Rig rig = sr::makeRig(sr::tiltedSpec());
    velmor::OrvanoMetaData record;
    record.rig = olderRigOf(rig);
    record.width = 3840;
    record.height = 1080;
    velmor::CamRectifier rectifier;
    ASSERT_TRUE(rectifier.init(record.rig, 1920, 1080, 32, 2.0f));
    ImuStabGauOnline s;
    ASSERT_TRUE(s.init(&record, &rectifier, 0.1f, -1, false));
    const std::vector<std::array<double, 4>> rows(80, std::array<double, 4> { 0, 0, 0, 1 });
    auto arr = [](const Eigen::Quaterniond& q) { return std::array<double, 4> { q.x(), q.y(), q.z(), q.w() }; };
    const Eigen::Vector3d axis = Eigen::Vector3d(0.3, 1, 0.2).normalized();

    // in range: unchanged, no iterations
    const Eigen::Quaterniond small(Eigen::AngleAxisd(0.5 * M_PI / 180, axis));
    int iterations = -1;
    const Eigen::Quaterniond kept = s.refineRotationForCrop(small, rows, 0, 0.f, iterations);
    EXPECT_EQ(iterations, 0);
    EXPECT_TRUE(kept.coeffs().isApprox(small.coeffs(), 0));
    // too far: pulled back along the same axis to the edge of the range
    for (double sign : { 1.0, -1.0 }) {
        Eigen::Quaterniond big(Eigen::AngleAxisd(12 * M_PI / 180, axis));
        big.coeffs() *= sign; // either sign of the same rotation
        ASSERT_FALSE(s.ifInRange2(s.getContour(), arr(big), rows));
        const Eigen::Quaterniond refined = s.refineRotationForCrop(big, rows, 0, 0.f, iterations);
        EXPECT_GT(iterations, 5);
        EXPECT_LT(iterations, 40);
        EXPECT_TRUE(s.ifInRange2(s.getContour(), arr(refined), rows));
        const double angle = mo::angleDeg(refined);
        EXPECT_GT(angle, 1.0);
        EXPECT_LT(angle, 12.0);
        EXPECT_LT(
            mo::angleDeg(refined.conjugate() * Eigen::Quaterniond(Eigen::AngleAxisd(angle * M_PI / 180, axis))), 1e-6);
        // a little further fails: the bisection went to the edge
        const Eigen::Quaterniond beyond(Eigen::AngleAxisd((angle + 0.3) * M_PI / 180, axis));
        EXPECT_FALSE(s.ifInRange2(s.getContour(), arr(beyond), rows)) << angle;
    }
    // a rotation too small to bisect comes back as identity
    const Eigen::Quaterniond tiny(Eigen::AngleAxisd(1e-4, axis));
    velmor::CamRectifier narrow;
    ASSERT_TRUE(narrow.init(record.rig, 1920, 1080, 32, 2.0f));
    ImuStabGauOnline wide;
    ASSERT_TRUE(wide.init(&record, &narrow, -0.2f, -1, false)); // a contour outside the frame never passes
    EXPECT_FALSE(wide.ifInRange2(wide.getContour(), arr(Eigen::Quaterniond::Identity()), rows));
    const Eigen::Quaterniond none = wide.refineRotationForCrop(tiny, rows, 0, 0.f, iterations);
    EXPECT_DOUBLE_EQ(none.w(), 1.0);
}

TEST(ImuStabGauOnline, TemporalBlendFollowsAStillOrSteadyPath)
{
    struct Case {
        const char* name;
        double fps;
        double stepDeg; // turn per frame of the history and the current frame
    };
    for (const Case& c : { Case { "still, 30 fps", 30, 0 }, Case { "still, 60 fps", 60, 0 },
             Case { "steady pan, 30 fps", 30, 0.5 }, Case { "steady pan, 60 fps", 60, 0.25 } }) {
        velmor::TemporalBlendState state;
        const Eigen::Vector3d axis = Eigen::Vector3d::UnitY();
        auto at = [&](int frame) {
            return Eigen::Quaterniond(Eigen::AngleAxisd(frame * c.stepDeg * M_PI / 180, axis))
                * Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()));
        };
        Eigen::Quaterniond history[3];
        double worst = 0;
        for (int n = 3; n < 40; ++n) {
            for (int back = 1; back <= 3; ++back) {
                history[(n - back) % 3] = at(n - back);
            }
            // one slot stored with the other sign: the same orientation
            history[n % 3].coeffs() *= -1;
            const Eigen::Quaterniond r = velmor::updateRotation3(at(n), history, n, at(n + 1), c.fps, state);
            ASSERT_NEAR(r.norm(), 1.0, 1e-12) << c.name;
            worst = std::max(worst, mo::angleDeg(r.conjugate() * at(n)));
        }
        // a still path stays put; a steady pan lags by at most one frame's turn
        EXPECT_LE(worst, c.stepDeg == 0 ? 1e-9 : c.stepDeg) << c.name;
        EXPECT_NEAR(state.weights.sum(), 1.0, 1e-9) << c.name;
    }
}

TEST(ImuStabGauOnline, OneSidedWindowOverTheSamplesUpToTheCurrentOne)
{
    const mo::MotionClip clip(onlinePanWithShake());
    velmor::OrvanoMetaData record;
    record.width = 3840;
    record.height = 1080;
    record.readoutTime = 0.03f;
    record.imuTimes = clip.imuTimes;
    record.gyro = clip.gyro;
    for (double t : clip.imuTimes) {
        record.imuOrientations.push_back(clip.orientation(t));
    }
    const int centre = 3000, n = 40;
    ImuStabGauOnline s;
    ASSERT_TRUE(s.init(&record, nullptr, 0.1f, n, false));

    // row j: the turn from the centre sample to the sample j before it
    const Eigen::MatrixXd rows = s.getRelativeAngle2(centre, n + 1, record);
    ASSERT_EQ(rows.rows(), n + 1);
    for (int j : { 0, 1, 17, n }) {
        const Eigen::AngleAxisd turn(
            record.imuOrientations[size_t(centre)].conjugate() * record.imuOrientations[size_t(centre - j)]);
        EXPECT_LT((rows.row(j).transpose() - turn.axis() * turn.angle()).norm(), 1e-9) << j;
    }
    // without orientations the gyroscope is integrated backwards to the same rows
    velmor::OrvanoMetaData gyroOnly = record;
    gyroOnly.imuOrientations.clear();
    EXPECT_LT((s.getRelativeAngle2(centre, n + 1, gyroOnly) - rows).cwiseAbs().maxCoeff(), 2e-4);

    // the window rotation is the conjugate turn of the weighted mean of the rows
    const Eigen::VectorXd& w = *s.getFilter(n);
    const Eigen::Vector3d mean = rows.transpose() * w;
    const Eigen::Quaterniond expected(Eigen::AngleAxisd(mean.norm(), mean.normalized()));
    const Eigen::Quaterniond window = s.getRotationByWindowSize2(centre, 0.2f, n, record, nullptr, nullptr);
    EXPECT_LT(mo::angleDeg(window * expected), 1e-9);
    // a cached matrix with more rows gives the same answer from its first rows
    const Eigen::MatrixXd longer = s.getRelativeAngle2(centre, 2 * n, record);
    const Eigen::Quaterniond cached = s.getRotationByWindowSize2(centre, 0.2f, n, record, &longer, nullptr);
    EXPECT_LT(mo::angleDeg(cached.conjugate() * window), 1e-9);

    // the one-sided step with a fixed window: that window at the time's sample
    Eigen::Quaterniond rotation;
    std::vector<Eigen::Quaterniond> rsRows;
    const double t = clip.imuTimes[size_t(centre)] + 0.0002;
    s.getRotationByTime(t, rotation, rsRows);
    EXPECT_EQ(rsRows.size(), 80u);
    EXPECT_LT(mo::angleDeg(rotation.conjugate() * window), 1e-9);
    EXPECT_LT(mo::angleDeg(s.getSmoothed().conjugate() * (clip.orientation(t) * window.conjugate())), 0.01);
}

TEST(StabOnlineHandle, FeederAndMapThreadsOnAPanWithShake)
{
    StereoFile f;
    const mo::MotionClip& clip = f.clip;
    StabOnlineHandle h;
    ASSERT_TRUE(h.init(f.path, 32, 0.1f, -1, false));
    const velmor::OrvanoMetaData& rec = *h.getMetaData();
    ASSERT_TRUE(rec.imuTimes.empty()); // only packages from now on
    const int frames = rec.frameCount;
    ASSERT_EQ(frames, 150);

    // The feeder hands over 25-sample packages and stays at most 0.5 s ahead
    // of the frames asked for; the map thread asks for a frame once the
    // samples reach 0.2 s past it (its window and look-ahead need 0.16 s).
    std::mutex m;
    std::condition_variable cv;
    double fedUntil = -1;
    double askedAt = clip.imuTimes.front();
    bool feederFailed = false;
    std::thread feeder([&] {
        const size_t n = clip.imuTimes.size();
        for (size_t from = 0; from < n; from += 25) {
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return clip.imuTimes[from] < askedAt + 0.5; });
            }
            const Package p = package(clip, from, from + 25);
            const bool ok = h.setImuData(p.acc, p.gyro, p.times);
            std::lock_guard<std::mutex> lock(m);
            feederFailed = feederFailed || !ok;
            fedUntil = p.times.back();
            cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(m);
        fedUntil = std::numeric_limits<double>::infinity();
        cv.notify_all();
    });

    std::vector<Eigen::Vector3d> online, raw;
    std::vector<Eigen::Quaterniond> onlineSmoothed;
    std::vector<double> times;
    for (int j = 0; j < frames; ++j) {
        const double t = frameImuTime(rec, j);
        {
            std::unique_lock<std::mutex> lock(m);
            askedAt = t;
            cv.notify_all();
            cv.wait(lock, [&] { return fedUntil >= t + 0.2; });
        }
        StereoMaps maps;
        const int code = h.getMap(maps, velmor::AntiShakeAntiRs, j, -1);
        if (code != 0 || maps[0].size() != size_t(h.getMeshWidth() * h.getMeshHeight())) {
            ADD_FAILURE() << "frame " << j << ": code " << code;
            break; // the feeder is still released below
        }
        const Eigen::Quaterniond truth = clip.orientation(t);
        const Eigen::Quaterniond stabilised = truth * h.getLastRotation().conjugate();
        times.push_back(t);
        onlineSmoothed.push_back(stabilised);
        online.push_back(rotationVectorDeg(stabilised.conjugate() * clip.panPath(t)));
        raw.push_back(rotationVectorDeg(truth.conjugate() * clip.panPath(t)));
    }
    {
        std::lock_guard<std::mutex> lock(m);
        askedAt = std::numeric_limits<double>::infinity();
        cv.notify_all();
    }
    feeder.join();
    ASSERT_EQ(int(times.size()), frames);
    EXPECT_FALSE(feederFailed);
    EXPECT_EQ(h.getPackageCount(), int((clip.imuTimes.size() + 24) / 25));
    EXPECT_EQ(h.getOnline()->getFrameCounter(), frames);

    // The offline stabiliser on the same clip (the file's own samples).
    velmor::OrvanoParser parser;
    ASSERT_TRUE(parser.parseVideo(f.path, false));
    velmor::CamRectifier rectifier;
    ASSERT_TRUE(rectifier.init(parser.getMetaData()->rig, 1920, 1080, 32, 2.0f));
    velmor::ImuStabGaussian offline;
    ASSERT_TRUE(offline.processImu(parser.getMetaData(), &rectifier, 0.1f));
    // Compared after the start-up (the blend needs a few frames of history).
    const int settled = 15;
    std::vector<Eigen::Vector3d> offlineResidual, onlineSettled, rawSettled, between;
    for (int j = settled; j < frames; ++j) {
        Eigen::Quaterniond q;
        std::vector<Eigen::Quaterniond> rows;
        offline.getRotationByIndex(j, q, rows);
        const double t = times[size_t(j)];
        const Eigen::Quaterniond stabilised = clip.orientation(t) * q.conjugate();
        offlineResidual.push_back(rotationVectorDeg(stabilised.conjugate() * clip.panPath(t)));
        onlineSettled.push_back(online[size_t(j)]);
        rawSettled.push_back(raw[size_t(j)]);
        between.push_back(rotationVectorDeg(stabilised.conjugate() * onlineSmoothed[size_t(j)]));
    }
    const Residual r = residualOf(rawSettled), on = residualOf(onlineSettled), off = residualOf(offlineResidual),
                   apart = residualOf(between);
    std::printf("shake rms (deg): raw %.3f, online %.3f (max %.3f, lag %.3f), offline %.3f (lag %.3f); online to "
                "offline %.3f (max %.3f)\n",
        r.shakeRms, on.shakeRms, on.shakeMax, on.meanDeg, off.shakeRms, off.meanDeg, apart.shakeRms, apart.shakeMax);
    EXPECT_GT(r.shakeRms, 0.5); // the shake is there
    EXPECT_LT(on.shakeRms, 0.15); // and mostly gone
    EXPECT_LT(on.shakeMax, 0.3);
    // the pan is kept: the blend with the previous frames lags it by at most
    // three frames (0.3 rad/s over 0.1 s), the offline path not at all
    EXPECT_LT(on.meanDeg, 1.75);
    EXPECT_LT(off.meanDeg, 0.05);
    // close to the offline stabiliser: apart from the lag, the same path
    EXPECT_LT(on.shakeRms, off.shakeRms + 0.15);
    EXPECT_LT(apart.shakeRms, 0.15);
    EXPECT_LT(apart.shakeMax, 0.3);
}

TEST(StabOnlineHandle, PackagesRefusedCappedAndOutOfOrder)
{
    StereoFile f;
    StabOnlineHandle h;
    const Package none = package(f.clip, 0, 3);
    {
        LoggerCapture capture;
        EXPECT_FALSE(h.setImuData(none.acc, none.gyro, none.times)); // before init
        EXPECT_EQ(logged(capture.take(), "module is not inited!"), 1);
    }
    ASSERT_TRUE(h.init(f.path, 32, 0.1f, -1, false));
    const velmor::OrvanoMetaData& rec = *h.getMetaData();

    struct Case {
        const char* name;
        std::function<void(Package&)> spoil;
        const char* logged;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> refused = {
        { "3 acc, 3 gyro, 2 times", [](Package& p) { p.times.pop_back(); }, "input data size mismatch!" },
        { "2 acc", [](Package& p) { p.acc.pop_back(); }, "input data size mismatch!" },
        { "empty",
            [](Package& p) {
                p.acc.clear();
                p.gyro.clear();
                p.times.clear();
            },
            "empty imu data!" },
        { "NaN gyro", [nan](Package& p) { p.gyro[1][2] = nan; }, "value is not a number" },
        { "infinite acc", [](Package& p) { p.acc[0][0] = HUGE_VAL; }, "value is not a number" },
        { "NaN time", [nan](Package& p) { p.times[2] = nan; }, "value is not a number" },
    };
    for (const Case& c : refused) {
        Package p = package(f.clip, 0, 3);
        c.spoil(p);
        LoggerCapture capture;
        EXPECT_FALSE(h.setImuData(p.acc, p.gyro, p.times)) << c.name;
        EXPECT_EQ(logged(capture.take(), c.logged), 1) << c.name;
        EXPECT_TRUE(rec.imuTimes.empty()) << c.name;
        EXPECT_EQ(h.getPackageCount(), 0) << c.name;
    }

    // The first package starts at identity (its first step is zero); the
    // clip's 7500 samples and a replay of its last 1500 leave exactly the
    // newest 8000 in all four lists.
    for (size_t k = 0; k < 8; ++k) {
        const Package p = package(f.clip, k * 1000, (k + 1) * 1000);
        ASSERT_TRUE(h.setImuData(p.acc, p.gyro, p.times)) << k;
        if (k == 0) {
            EXPECT_DOUBLE_EQ(rec.imuOrientations.front().w(), 1.0);
        }
    }
    ASSERT_EQ(f.clip.imuTimes.size(), 7500u);
    EXPECT_EQ(rec.gyro.size(), 7500u);
    const Package more = package(f.clip, 6000, 7500);
    ASSERT_TRUE(h.setImuData(more.acc, more.gyro, more.times)); // decreasing: logged, kept
    EXPECT_EQ(rec.gyro.size(), 8000u);
    EXPECT_EQ(rec.accel.size(), 8000u);
    EXPECT_EQ(rec.imuTimes.size(), 8000u);
    EXPECT_EQ(rec.imuOrientations.size(), 8000u);
    EXPECT_EQ(h.getMaxImuSamples(), 8000);
    EXPECT_DOUBLE_EQ(rec.imuTimes.back(), f.clip.imuTimes.back());
    EXPECT_DOUBLE_EQ(rec.imuTimes.front(), f.clip.imuTimes[1000]); // the oldest dropped
    EXPECT_DOUBLE_EQ(rec.imuTimes[6500], f.clip.imuTimes[6000]); // where the replay starts
    EXPECT_DOUBLE_EQ(rec.imuTimes[6499], f.clip.imuTimes[7499]);
    EXPECT_DOUBLE_EQ(h.getLastImuTime(), f.clip.imuTimes.back());

    // the integrated orientation follows the truth (first-order, 1 kHz)
    const Eigen::Quaterniond start = f.clip.orientation(f.clip.imuTimes[0]);
    const Eigen::Quaterniond truth = start.conjugate() * f.clip.orientation(f.clip.imuTimes[4999]);
    EXPECT_LT(mo::angleDeg(rec.imuOrientations[3999].conjugate() * truth), 0.05);

    // a package that starts before the last one ended: logged once, kept, and
    // integrated with the negative step (the orientation turns back)
    const Package back = package(f.clip, 7000, 7001);
    const Eigen::Quaterniond before = h.getImuOrientation();
    LoggerCapture capture;
    ASSERT_TRUE(h.setImuData(back.acc, back.gyro, back.times));
    EXPECT_EQ(logged(capture.take(), "detect decreasing gyro time stamp!"), 1);
    EXPECT_EQ(rec.imuTimes.size(), 8000u);
    EXPECT_DOUBLE_EQ(rec.imuTimes.back(), f.clip.imuTimes[7000]);
    const double turned = mo::angleDeg(before.conjugate() * h.getImuOrientation());
    EXPECT_GT(turned, 5); // half a second of pan undone
    EXPECT_EQ(h.getPackageCount(), 10);
}

TEST(StabOnlineHandle, ResultCodesInitAndDump)
{
    StereoFile f;
    StereoMaps maps;
    {
        LoggerCapture capture;
        StabOnlineHandle h;
        EXPECT_FALSE(h.init("", 32, 0.1f, -1, false));
        EXPECT_EQ(
            logged(capture.take(), "failed to init: online method is not completed, use offline video file instead."),
            1);
        EXPECT_EQ(h.getMap(maps, velmor::UndistortRectify, 0, -1), 2);
        EXPECT_EQ(h.getMap(maps, velmor::AntiShakeAntiRs, 101.5, 0.0005f), 2);
        EXPECT_FALSE(h.init(f.dir.path() + "/missing.mp4", 32, 0.1f, -1, false));
        EXPECT_EQ(logged(capture.take(), "failed to init: open video file error"), 1);
        EXPECT_FALSE(h.isInited());
    }
    StabOnlineHandle h;
    ASSERT_TRUE(h.init(f.path, 32, 0.1f, -1, false));
    EXPECT_TRUE(h.getDumpPath().empty());
    {
        LoggerCapture capture;
        EXPECT_FALSE(h.init(f.path, 32, 0.1f, -1, false));
        EXPECT_EQ(logged(capture.take(), "online stabilization module has already been inited."), 1);
    }
    struct Case {
        int mode;
        int index;
        long long pts;
        int code;
    };
    // modes 4, 5, 8, 9 answer even before any package (identity, no rows)
    for (const Case& c :
        { Case { 0, 0, -1, 0 }, Case { 1, 0, -1, 0 }, Case { 2, 0, -1, 5 }, Case { 3, 0, -1, 5 }, Case { 6, 0, -1, 5 },
            Case { 7, 0, -1, 5 }, Case { 10, 0, -1, 5 }, Case { -1, 0, -1, 5 }, Case { 4, -1, -1, 4 },
            Case { 4, 0, -1, 0 }, Case { 5, 3, -1, 0 }, Case { 8, 3, -1, 0 }, Case { 9, 0, 3000, 0 } }) {
        StereoMaps m;
        EXPECT_EQ(h.getMap(m, velmor::StabilizeMode(c.mode), c.index, c.pts), c.code) << c.mode << " " << c.index;
        EXPECT_EQ(m[0].size(), c.code == 0 ? 61u * 35u : 0u) << c.mode;
    }
    EXPECT_DOUBLE_EQ(h.getLastRotation().w(), 1.0);

    // by time: a frame past the newest sample gets the identity maps, logged
    const Package p = package(f.clip, 0, 1500); // up to 101.5 s
    ASSERT_TRUE(h.setImuData(p.acc, p.gyro, p.times));
    StereoMaps plain, late, early;
    ASSERT_EQ(h.getMap(plain, velmor::AntiShakeAntiRsNoCrop, 0, -1), 0); // index path, before any rotation
    {
        LoggerCapture capture;
        ASSERT_EQ(h.getMap(late, velmor::AntiShakeAntiRsNoCrop, 101.6, 0.0005f), 0);
        EXPECT_EQ(logged(capture.take(), "gyro time stamp is behind frame time stamp!"), 1);
        EXPECT_DOUBLE_EQ(h.getLastRotation().w(), 1.0);
    }
    ASSERT_EQ(h.getMap(early, velmor::AntiShakeAntiRsNoCrop, 101.2, 0.0005f), 0);
    EXPECT_LT(h.getLastRotation().w(), 1.0); // a real rotation now
    double moved = 0;
    for (size_t i = 0; i < late[0].size(); ++i) {
        moved = std::max(moved, double(std::abs(late[0][i] - early[0][i])));
    }
    EXPECT_GT(moved, 0.2);

    // dump files only when asked
    std::ifstream noDump(f.path + ".dump_online.txt");
    EXPECT_FALSE(noDump.good());
    StabOnlineHandle dumping;
    ASSERT_TRUE(dumping.init(f.path, 32, 0.1f, -1, false, true));
    EXPECT_EQ(dumping.getDumpPath(), f.path + ".dump_online.txt");
    for (size_t k = 0; k < 2; ++k) {
        const Package q = package(f.clip, k * 4, k * 4 + 4);
        ASSERT_TRUE(dumping.setImuData(q.acc, q.gyro, q.times));
    }
    const std::vector<std::string> lines = readLines(dumping.getDumpPath());
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "package 0 ........");
    EXPECT_EQ(lines[5], "package 1 ........");
    EXPECT_EQ(lines[1].rfind("data 0: acc [", 0), 0u);
    EXPECT_NE(lines[1].find("gyro accum [1.000000, 0.000000, 0.000000, 0.000000], pts 100.000000"), std::string::npos);
}
