// Stabilisation ground truth: a known pan with a 2-8 Hz hand shake, turned
// into IMU samples by the motion generator, is stabilised; the smoothed path
// must keep the pan and drop the shake, follow an independently computed
// Gaussian mean of the true orientations, and every accepted crop contour,
// mapped through the projectors with the returned rotation and rows, must lie
// inside the lens.
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"

#include "motion/motion_clip.h"
#include "pinhole_lens.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/imu_filter_stereo/stab_utils.h"
#include "ve_cv_core/orvane/corvath_parser.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mo = vetest::motion;
using velmor::ImuStabGaussian;

namespace {

mo::MotionSpec panWithShake()
{
    mo::MotionSpec s;
    s.duration = 14; // samples 100..114 s: every frame has a full 1600-sample window on each side
    s.videoStart = 102;
    s.videoSeconds = 10;
    s.panRate = 0.3; // rad/s about the vertical
    s.shakeAmplitude = 0.6 * M_PI / 180; // up to 1.2 degrees per axis
    s.readoutTime = 0.03;
    return s;
}

struct StabRun {
    mo::MotionClip clip;
    velmor::OrvaneMetadata metadata;
    velmor::ImuInfo imu;
    std::shared_ptr<velmor::Projector> source = pinhole(1920, 1080, 1000);
    std::shared_ptr<velmor::Projector> output = pinhole(1920, 1080, 1000);
    ImuStabGaussian stab;

    explicit StabRun(const mo::MotionSpec& spec, float cropRatio)
        : clip(spec)
    {
        clip.fillMetadata(metadata);
        metadata.videoInfo.width = 1920;
        metadata.videoInfo.height = 1080;
        for (double t : clip.imuTimes) {
            imu.imu_orientations.push_back(clip.orientation(t));
        }
        ok = stab.processImu(metadata, imu, { source }, { output }, cropRatio, false);
    }
    bool ok = false;
};

// The source pixel of an output pixel for a rotation P (x, y, z, w): the ray
// of the output view turned by P⁻¹ into the source camera.
bool sourcePixel(const velmor::Projector& out, const velmor::Projector& src, const Eigen::Quaterniond& P, double x,
    double y, double& sx, double& sy)
{
    float rx, ry, rz;
    if (!out.backward2Point(float(x), float(y), rx, ry, rz)) {
        return false;
    }
    const Eigen::Vector3d v = P.conjugate() * Eigen::Vector3d(rx, ry, rz);
    float u, w;
    if (!src.forward2Pixel(float(v.x()), float(v.y()), float(v.z()), u, w)) {
        return false;
    }
    sx = u;
    sy = w;
    return true;
}

} // namespace

TEST(StabilisationGroundTruth, SmoothedPathKeepsThePanAndDropsTheShake)
{
    StabRun run(panWithShake(), 0.1f);
    ASSERT_TRUE(run.ok);
    const int P = run.stab.getNumProcessedFrames();
    ASSERT_EQ(P, 300);
    const Eigen::VectorXd& windows = run.stab.getWindowSizes();
    std::vector<double> raw, stabilised, toMean;
    for (int i = 0; i < P; ++i) {
        Eigen::Quaterniond q;
        std::vector<Eigen::Quaterniond> rows;
        run.stab.getRotationByIndex(i, q, rows);
        ASSERT_EQ(rows.size(), 80u);
        const double t = run.clip.frameImuTime(i);
        const Eigen::Quaterniond truth = run.clip.orientation(t);
        // the stabilised camera: the frame's orientation turned by the anti-shake rotation
        const Eigen::Quaterniond smoothed = truth * q.conjugate();
        raw.push_back(mo::angleDeg(truth.conjugate() * run.clip.panPath(t)));
        stabilised.push_back(mo::angleDeg(smoothed.conjugate() * run.clip.panPath(t)));

        // independent Gaussian mean of the true orientations over the frame's window
        const int n = static_cast<int>(windows[i]);
        ASSERT_GT(n, 300) << i; // a 10 % crop leaves room for wide windows
        const double centre = std::round((t - run.clip.imuTimes[0]) * 1000.0);
        Eigen::Vector4d sum = Eigen::Vector4d::Zero();
        for (int j = -n; j <= n; ++j) {
            const double w = std::exp(-double(j) * j / (double(n) * n));
            Eigen::Quaterniond s = run.clip.orientation(run.clip.imuTimes[0] + (centre + j) / 1000.0);
            if (s.coeffs().dot(truth.coeffs()) < 0) {
                s.coeffs() = -s.coeffs();
            }
            sum += w * s.coeffs();
        }
        Eigen::Quaterniond mean;
        mean.coeffs() = sum.normalized();
        toMean.push_back(mo::angleDeg(smoothed.conjugate() * mean));
    }
    const mo::Spread r = mo::spreadOf(raw), s = mo::spreadOf(stabilised), m = mo::spreadOf(toMean);
    EXPECT_GT(r.rms, 0.4); // the shake is there
    EXPECT_LT(s.max, 0.15); // and gone: the smoothed path is the pan
    EXPECT_LT(m.max, 0.05); // the smoothed path is the Gaussian mean of the truth
}

TEST(StabilisationGroundTruth, AcceptedContoursStayInsideTheLens)
{
    // a 4 % crop: wide windows turn the view out of the lens, the search narrows them
    mo::MotionSpec spec = panWithShake();
    spec.shakeAmplitude = 1.2 * M_PI / 180;
    StabRun run(spec, 0.04f);
    ASSERT_TRUE(run.ok);
    const int P = run.stab.getNumProcessedFrames();
    const Eigen::VectorXd& windows = run.stab.getWindowSizes();
    ASSERT_EQ(windows.size(), P);
    EXPECT_LT(windows.minCoeff(), 1000); // the search did narrow
    for (int i = 1; i < P; ++i) {
        EXPECT_LE(std::abs(windows[i] - windows[i - 1]), 10.0) << i;
    }
    // the contour, sampled along its edges, mapped as the renderer does
    const double W = 1920, H = 1080, c = 0.04;
    std::vector<Eigen::Vector2d> contour;
    for (int k = 0; k <= 8; ++k) {
        const double fx = c * W + k / 8.0 * (1 - 2 * c) * W, fy = c * H + k / 8.0 * (1 - 2 * c) * H;
        contour.emplace_back(fx, c * H);
        contour.emplace_back(fx, (1 - c) * H);
        contour.emplace_back(c * W, fy);
        contour.emplace_back((1 - c) * W, fy);
    }
    double worst = 1e9;
    int narrowed = 0;
    for (int i = 0; i < P; ++i) {
        Eigen::Quaterniond q;
        std::vector<Eigen::Quaterniond> rows;
        run.stab.getRotationByIndex(i, q, rows);
        ASSERT_EQ(rows.size(), 80u);
        narrowed += (mo::angleDeg(q) > 0.05) ? 0 : 1;
        for (const Eigen::Vector2d& p : contour) {
            double sx, sy;
            ASSERT_TRUE(sourcePixel(*run.output, *run.source, q, p.x(), p.y(), sx, sy));
            // the row rotation at the source row, rows spread over the frame (last pair at most)
            const double t = std::min(std::max(sy * 79.0 / (H - 1), 0.0), 79.0);
            const int k = std::min(int(t), 78);
            const Eigen::Quaterniond r = rows[size_t(k)].slerp(t - k, rows[size_t(k + 1)]);
            ASSERT_TRUE(sourcePixel(*run.output, *run.source, q * r, p.x(), p.y(), sx, sy));
            worst = std::min({ worst, sx, sy, W - 1 - sx, H - 1 - sy });
        }
    }
    // the stand-alone search of one time agrees: at least the stored (limited)
    // window, starting from the full 1600 samples in the middle of the data
    const velmor::OrvanoMetaData& record = *run.stab.getRecord();
    for (int i : { 40, 150, 260 }) {
        std::vector<Eigen::Quaterniond> rowsQ;
        run.stab.getRsRotationByIndex(i, rowsQ);
        std::vector<std::array<double, 4>> rows;
        for (const Eigen::Quaterniond& r : rowsQ) {
            rows.push_back({ r.x(), r.y(), r.z(), r.w() });
        }
        int initial = 0, iterations = 0;
        const int n = run.stab.getWindowSizeByTime2(
            run.stab.getFrameTimes()[size_t(i)], run.stab.getContour(), rows, record, initial, iterations);
        EXPECT_EQ(initial, 1600) << i;
        EXPECT_GE(n, windows[i]) << i;
        EXPECT_LE(iterations, 6) << i;
    }
    // inside up to a fraction of a pixel (the search extrapolates the last rows)
    EXPECT_GT(worst, -0.5);
    EXPECT_LT(narrowed, P / 2);
}

TEST(StabilisationGroundTruth, GyroIntegrationMatchesTheOrientationList)
{
    // the older path without per-sample orientations integrates the gyroscope;
    // with a noise-free gyro it follows the same smoothed path
    mo::MotionSpec spec = panWithShake();
    spec.duration = 6;
    spec.videoSeconds = 2;
    const mo::MotionClip clip(spec);
    velmor::OrvanoMetaData record;
    record.imuTimes = clip.imuTimes;
    record.gyro = clip.gyro;
    record.accel = clip.accel;
    record.frameCount = clip.frameCount();
    record.fps = 30;
    record.videoStartTime = float(spec.videoStart);
    record.readoutTime = float(spec.readoutTime);
    velmor::OrvanoMetaData withOrientations = record;
    for (double t : clip.imuTimes) {
        withOrientations.imuOrientations.push_back(clip.orientation(t));
    }
    ImuStabGaussian a, b;
    a.fixedWindowSize = b.fixedWindowSize = 400;
    ASSERT_TRUE(a.processImu(&record, nullptr, 0.1f));
    ASSERT_TRUE(b.processImu(&withOrientations, nullptr, 0.1f));
    for (int i : { 0, 17, 59 }) {
        Eigen::Quaterniond qa, qb;
        std::vector<Eigen::Quaterniond> ra, rb;
        a.getRotationByIndex(i, qa, ra);
        b.getRotationByIndex(i, qb, rb);
        EXPECT_LT(mo::angleDeg(qa.conjugate() * qb), 0.02) << i;
        EXPECT_GT(mo::angleDeg(qb), 0.05) << i;
        ASSERT_EQ(ra.size(), 80u);
        for (size_t k : { size_t(0), size_t(79) }) {
            EXPECT_LT(mo::angleDeg(ra[k].conjugate() * rb[k]), 0.01) << i << " row " << k;
        }
        // the rows span the readout time: the first row is the orientation 15 ms earlier
        const double t = clip.frameImuTime(i);
        const Eigen::Quaterniond expected = clip.orientation(t).conjugate() * clip.orientation(t - 0.015);
        EXPECT_LT(mo::angleDeg(rb[0].conjugate() * expected), 0.01) << i;
    }
}

TEST(StabilisationGroundTruth, QueryNarrowsToAWindowThatPasses)
{
    // After the search the source lens loses 160 pixels at the right: stored
    // windows that turned the view to the right now fail and the query
    // narrows them; what it answers must pass the test (or be window 0).
    mo::MotionSpec spec = panWithShake();
    spec.duration = 6;
    spec.videoSeconds = 2;
    spec.videoStart = 102;
    StabRun run(spec, 0.04f);
    ASSERT_TRUE(run.ok);
    run.source->width = 1920 - 160;
    int narrowedFrames = 0;
    for (int i = 0; i < run.stab.getNumProcessedFrames(); ++i) {
        Eigen::Quaterniond q;
        std::vector<Eigen::Quaterniond> rowsQ;
        run.stab.getRotationByIndex(i, q, rowsQ);
        std::vector<std::array<double, 4>> rows;
        for (const Eigen::Quaterniond& r : rowsQ) {
            rows.push_back({ r.x(), r.y(), r.z(), r.w() });
        }
        const bool passes = run.stab.ifInRange2(run.stab.getContour(), { q.x(), q.y(), q.z(), q.w() }, rows);
        const bool windowZero = mo::angleDeg(q) < 1e-9;
        EXPECT_TRUE(passes || windowZero) << i;
        int a;
        double u;
        ASSERT_TRUE(velmor::bracketTime(run.stab.getRecord()->imuTimes, run.stab.getFrameTimes()[size_t(i)], a, u));
        const Eigen::Quaterniond stored = run.stab.getRotationByWindowSize2(
            a, float(u), int(run.stab.getWindowSizes()[i]), *run.stab.getRecord(), nullptr, nullptr);
        narrowedFrames += stored.angularDistance(q) > 1e-12 ? 1 : 0;
    }
    EXPECT_GT(narrowedFrames, 5);
}
