// Offline Gaussian-window stabiliser: filters, the window-gradient limit,
// contour and bracketing rules, refusals, a still camera, a fixed window, the
// exposure shift of the frame times, and levelling.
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
#include <condition_variable>
#include <mutex>
#include <thread>

namespace mo = vetest::motion;
using velmor::ImuStabGaussian;

namespace {

// Metadata and per-sample orientations of a motion clip (the truth as the
// orientation list).
struct Clip {
    velmor::OrvaneMetadata metadata;
    velmor::ImuInfo imu;
    // Takes one true orientation per IMU time, so the list matches the samples in length and
    // order. A list cut to 10 entries is refused further down, so keep the two in step.
    explicit Clip(const mo::MotionClip& clip)
    {
        clip.fillMetadata(metadata);
        metadata.videoInfo.width = 1920;
        metadata.videoInfo.height = 1080;
        for (double t : clip.imuTimes) {
            imu.imu_orientations.push_back(clip.orientation(t));
        }
    }
};

// Builds a new lens on each call, so sources and outputs never share an object. The default size
// matches the 1920 x 1080 that Clip writes into the metadata.
ImuStabGaussian::ProjectorList lensList(int w = 1920, int h = 1080, double f = 1000)
{
    return { pinhole(w, h, f) };
}

} // namespace

TEST(ImuStabGaussian, GaussianFilters)
{
    ImuStabGaussian s;
    s.setFilterCoefficient(0);
    s.setFilterCoefficient(1);
    s.setFilterCoefficient(50);
    // A negative half-width is accepted without effect: no filter is stored and the lookup at the
    // end returns null.
    s.setFilterCoefficient(-3);
    ASSERT_NE(s.getFilter(0), nullptr);
    EXPECT_EQ(s.getFilter(0)->size(), 1);
    EXPECT_DOUBLE_EQ((*s.getFilter(0))[0], 1.0);
    const Eigen::VectorXd& f1 = *s.getFilter(1);
    const double e = std::exp(-1.0);
    ASSERT_EQ(f1.size(), 3);
    // Half-width 1 gives the raw weights e^-1, 1, e^-1 with sum 1.7358; dividing by it yields
    // 0.2119, 0.5761, 0.2119.
    EXPECT_NEAR(f1[0], e / (1 + 2 * e), 1e-7);
    EXPECT_NEAR(f1[1], 1 / (1 + 2 * e), 1e-7);
    EXPECT_NEAR(f1[0], 0.2119, 1e-4);
    const Eigen::VectorXd& f50 = *s.getFilter(50);
    EXPECT_EQ(f50.size(), 101);
    EXPECT_NEAR(f50.sum(), 1.0, 1e-12);
    EXPECT_NEAR(f50[0] / f50[50], std::exp(-1.0), 1e-6); // cut at one n/√2 deviation times √2
    EXPECT_EQ(s.getFilter(-3), nullptr);
}

TEST(ImuStabGaussian, GradientLimitTable)
{
    struct Case {
        std::vector<double> in, out;
    };
    // The limit only lowers values, until no entry exceeds a neighbour by more than 10. In the
    // last case the final 0 caps everything before it: 10, 20, 30, 40 going left, so 50 becomes 40
    // and 45 becomes 30. The empty and one-element inputs have no neighbours and stay as they are.
    for (const Case& c : { Case { { 100, 0, 100 }, { 10, 0, 10 } }, Case { { 0, 100, 100 }, { 0, 10, 20 } },
             Case { { 5 }, { 5 } }, Case { {}, {} }, Case { { 50, 45, 100, 100, 0 }, { 40, 30, 20, 10, 0 } } }) {
        // Copies the table row into a vector of its own, because the limit works in place.
        Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(c.in.data(), Eigen::Index(c.in.size()));
        velmor::gradientLimit(v, 10);
        ASSERT_EQ(size_t(v.size()), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_DOUBLE_EQ(v[Eigen::Index(i)], c.out[i]);
        }
    }
}

TEST(ImuStabGaussian, ContourAndBracketing)
{
    // A crop of 0.1 on 1000 x 500 leaves x from 100 to 900 and y from 50 to 450. Two steps per
    // side give three points on the top edge, three on the bottom, then only the midpoints of the
    // left and right edges, so no corner appears twice.
    const auto c = ImuStabGaussian::generateSpaseContour(1000, 500, 0.1f, 2, 2);
    const std::vector<Eigen::Vector2d> expected = { { 100, 50 }, { 500, 50 }, { 900, 50 }, { 100, 450 }, { 500, 450 },
        { 900, 450 }, { 100, 250 }, { 900, 250 } };
    ASSERT_EQ(c.size(), expected.size());
    for (size_t i = 0; i < c.size(); ++i) {
        // The ratio is a float, and 0.1f is not exactly 0.1, hence a tolerance instead of
        // equality.
        EXPECT_NEAR((c[i] - expected[i]).norm(), 0, 1e-4) << i;
    }

    const std::vector<double> T = { 0.0, 0.001, 0.002, 0.003 };
    struct Case {
        double t;
        int a;
        double u;
    };
    // a is the lower sample of the pair and u the offset from it, divided by the step plus one
    // microsecond: 0.5 ms after sample 1 gives 0.5 / 1.001. Times outside the list keep the first
    // or last pair and extrapolate, so u may be negative or above 1: 0.004 stays on pair 2 with u
    // = 2 / 1.001. A time exactly on an inner sample starts that sample's pair with u = 0.
    for (const Case& k : { Case { 0.0015, 1, 0.5 / 1.001 }, Case { -1, 0, -1000 / 1.001 }, Case { 0.003, 2, 1 / 1.001 },
             Case { 0.004, 2, 2 / 1.001 }, Case { 0.001, 1, 0 } }) {
        int a;
        double u;
        ASSERT_TRUE(velmor::bracketTime(T, k.t, a, u));
        EXPECT_EQ(a, k.a) << k.t;
        EXPECT_NEAR(u, k.u, 1e-6) << k.t;
    }
    int a;
    double u;
    // A single sample forms no pair, so the call fails and a and u must not be read.
    EXPECT_FALSE(velmor::bracketTime({ 1.0 }, 1.0, a, u));
}

TEST(ImuStabGaussian, RefusesUnusableInput)
{
    mo::MotionSpec spec;
    spec.duration = 2;
    spec.videoSeconds = 1;
    const mo::MotionClip clip(spec);
    Clip good(clip);
    struct Case {
        const char* name;
        // Changes one thing in an otherwise accepted input. The lists arrive in the order sources,
        // outputs.
        std::function<void(Clip&, ImuStabGaussian::ProjectorList&, ImuStabGaussian::ProjectorList&)> spoil;
    };
    const std::vector<Case> cases = {
        { "no source projectors", [](Clip&, auto& s, auto& o) { s.clear(), o.clear(); } },
        { "unequal lists", [](Clip&, auto&, auto& o) { o.push_back(o.front()); } },
        { "no IMU flag", [](Clip& c, auto&, auto&) { c.metadata.hasImu = false; } },
        { "no frames", [](Clip& c, auto&, auto&) { c.metadata.frameCount = 0; } },
        { "one sample",
            [](Clip& c, auto&, auto&) {
                c.metadata.imuTimes.resize(1);
                // The gyro list shrinks along with the times, so the two stay equally long and the
                // sample count is what is wrong.
                c.metadata.gyro.resize(1);
            } },
        { "zero time span",
            [](Clip& c, auto&, auto&) {
                for (double& t : c.metadata.imuTimes.write()) {
                    t = 100;
                }
            } },
        { "orientations short", [](Clip& c, auto&, auto&) { c.imu.imu_orientations.resize(10); } },
    };
    for (const Case& c : cases) {
        // Each case spoils its own copy; otherwise the damage of one case would carry over into
        // the next and hide what it checks.
        Clip spoilt = good;
        auto sources = lensList(), outputs = lensList();
        c.spoil(spoilt, sources, outputs);
        ImuStabGaussian s;
        s.maxWindowSize = 50;
        EXPECT_FALSE(s.processImu(spoilt.metadata, spoilt.imu, sources, outputs, 0.1f, false)) << c.name;
        EXPECT_FALSE(s.isProcessed());
        EXPECT_EQ(s.getNumProcessedFrames(), -1) << c.name;
    }
    // the older path: no record, no samples, a single sample
    ImuStabGaussian s;
    EXPECT_FALSE(s.processImu(nullptr, nullptr, 0.1f));
    velmor::OrvanoMetaData record;
    EXPECT_FALSE(s.processImu(&record, nullptr, 0.1f));
    record.imuTimes = { 1.0 };
    record.gyro = { Eigen::Vector3d::Zero() };
    EXPECT_FALSE(s.processImu(&record, nullptr, 0.1f));
    // a frame count no video has (a damaged file) is refused before anything is sized
    record.imuTimes = { 1.0, 1.001 };
    record.gyro = { Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero() };
    record.frameCount = 1 << 30;
    EXPECT_FALSE(s.processImu(&record, nullptr, 0.1f));
    // The same record and the same stabiliser now succeed, which shows that the refusals above
    // left no lasting state. Two samples are enough for a run.
    record.frameCount = 3;
    s.maxWindowSize = 20;
    EXPECT_TRUE(s.processImu(&record, nullptr, 0.1f));
    EXPECT_EQ(s.getNumProcessedFrames(), 3);
    // queries on an unprocessed stabiliser write nothing
    ImuStabGaussian fresh;
    // A recognisable non-identity value: had the query written even an identity, w would no longer
    // be 0.5.
    Eigen::Quaterniond q(0.5, 0.5, 0.5, 0.5);
    std::vector<Eigen::Quaterniond> rows;
    fresh.getRotationByIndex(0, q, rows);
    EXPECT_DOUBLE_EQ(q.w(), 0.5);
    EXPECT_TRUE(rows.empty());
}

TEST(ImuStabGaussian, StillCameraKeepsTheStartWindows)
{
    mo::MotionSpec spec; // at rest: IMU 100..110 s, frames 100.5..109.5 s
    const mo::MotionClip clip(spec);
    Clip c(clip);
    ImuStabGaussian s;
    ASSERT_TRUE(s.processImu(c.metadata, c.imu, lensList(), lensList(), 0.1f, false));
    ASSERT_TRUE(s.isProcessed());
    ASSERT_TRUE(s.areWindowsReady());
    const int P = s.getNumProcessedFrames();
    // 9 s of video at 30 frames per second.
    ASSERT_EQ(P, 270);
    const Eigen::VectorXd& w = s.getWindowSizes();
    ASSERT_EQ(w.size(), P);
    // start: 1000 near the ends of the data, up to 1600 in the middle, ramps of at most 10 per frame
    EXPECT_DOUBLE_EQ(w[0], 1000);
    EXPECT_DOUBLE_EQ(w[P - 1], 1000);
    // The ramp adds 10 per frame to the 1000 of frame 15, so 1600 takes 60 more frames and is
    // reached at frame 75, well before frame 135.
    EXPECT_DOUBLE_EQ(w[P / 2], 1600);
    for (int i = 1; i < P; ++i) {
        EXPECT_LE(std::abs(w[i] - w[i - 1]), 10.0) << i;
    }
    // frame 16 is the first with more than 1000 samples on each side; from there the limit ramps up
    EXPECT_DOUBLE_EQ(w[15], 1000);
    // Frame 15 lies at 101.0 s with exactly 1000 samples before it, frame 16 about 33 samples
    // later. The data would allow a wider window there, but the gradient limit grants only 10 more
    // than its neighbour.
    EXPECT_DOUBLE_EQ(w[16], 1010);
    EXPECT_DOUBLE_EQ(w[17], 1020);
    for (int i : { 0, 5, 135, 269 }) {
        Eigen::Quaterniond q;
        std::vector<Eigen::Quaterniond> rows;
        s.getRotationByIndex(i, q, rows);
        EXPECT_LT(mo::angleDeg(q), 1e-6) << i;
        ASSERT_EQ(rows.size(), 80u);
        EXPECT_LT(mo::angleDeg(rows.back()), 1e-6);
    }
    // out of range writes nothing
    Eigen::Quaterniond q(0, 1, 0, 0);
    std::vector<Eigen::Quaterniond> rows;
    s.getRotationByIndex(P, q, rows);
    s.getRotationByIndex(-1, q, rows);
    EXPECT_DOUBLE_EQ(q.x(), 1);
    EXPECT_TRUE(rows.empty());
}

TEST(ImuStabGaussian, FixedWindowSkipsTheSearch)
{
    mo::MotionSpec spec;
    spec.duration = 4;
    spec.videoSeconds = 3;
    spec.panRate = 0.3;
    spec.shakeAmplitude = 0.05; // far too much for a 1 % crop: a search would narrow every window
    const mo::MotionClip clip(spec);
    Clip c(clip);
    ImuStabGaussian s;
    s.fixedWindowSize = 30;
    ASSERT_TRUE(s.processImu(c.metadata, c.imu, lensList(), lensList(), 0.01f, false));
    // A fixed window leaves this false although the run succeeded, so it reports a finished search
    // and not a finished run.
    EXPECT_FALSE(s.areWindowsReady());
    EXPECT_TRUE(s.getContour().empty());
    const Eigen::VectorXd& w = s.getWindowSizes();
    ASSERT_EQ(w.size(), 90);
    EXPECT_EQ(w.minCoeff(), 30);
    EXPECT_EQ(w.maxCoeff(), 30);
    // the query does not narrow either: the rotation is the one of window 30
    Eigen::Quaterniond q;
    std::vector<Eigen::Quaterniond> rows;
    s.getRotationByIndex(45, q, rows);
    int a;
    double u;
    ASSERT_TRUE(velmor::bracketTime(s.getRecord()->imuTimes, s.getFrameTimes()[45], a, u));
    // Recomputes the rotation directly at the frame's bracketing samples, with the half-width
    // passed in explicitly, as a reference for the query.
    const Eigen::Quaterniond expected = s.getRotationByWindowSize2(a, float(u), 30, *s.getRecord(), nullptr, nullptr);
    EXPECT_LT(q.angularDistance(expected), 1e-12);
    // Without this the comparison above would also pass if both rotations were identity.
    EXPECT_GT(mo::angleDeg(q), 0.01);
}

TEST(ImuStabGaussian, FrameTimesAndExposureShift)
{
    mo::MotionSpec spec;
    spec.duration = 2;
    spec.videoSeconds = 1;
    const mo::MotionClip clip(spec);
    struct Case {
        bool hdr;
        double exposure;
        double shift;
    };
    // The shift is minus half the exposure beyond the reference: (0.0105 - 0.0005) / 2 = 0.005 s
    // earlier. With hdr set, the same 10 ms excess moves the time by only 1 ms, and an exposure
    // equal to the reference moves nothing.
    for (const Case& k : { Case { false, 0.0105, -0.005 }, Case { true, 0.0105, -0.001 }, Case { false, 0.0005, 0 } }) {
        Clip c(clip);
        c.metadata.hdr = k.hdr;
        c.metadata.referenceExposure = 0.0005;
        for (double& e : c.metadata.exposureDurations.write()) {
            e = k.exposure;
        }
        ImuStabGaussian s;
        s.maxWindowSize = 40;
        ASSERT_TRUE(s.processImu(c.metadata, c.imu, lensList(), lensList(), 0.1f, false));
        EXPECT_NEAR(s.getFrameTimes()[7] - clip.frameTimes[7], k.shift, 1e-9) << k.hdr;
    }
    // unequal exposure lists: no shift
    Clip c(clip);
    c.metadata.exposureDurations.assign(c.metadata.exposureDurations.size(), 0.02);
    c.metadata.exposureDurations.write().pop_back();
    ImuStabGaussian s;
    s.maxWindowSize = 40;
    ASSERT_TRUE(s.processImu(c.metadata, c.imu, lensList(), lensList(), 0.1f, false));
    EXPECT_NEAR(s.getFrameTimes()[3], clip.frameTimes[3], 1e-9);

    // a time map with a missing frame takes the next frame's time; indices past the video are dropped
    Clip m(clip);
    // Frame 1 has no entry and takes 100.6 from frame 2. The last key lies far beyond the 30
    // frames and must not stretch the list of times.
    m.metadata.frameTimes = { { 0, 100.5 }, { 2, 100.6 }, { 3, 100.7 }, { 2000000000, 1e9 } };
    // With both exposure lists empty no shift applies, so the mapped times can be compared
    // exactly.
    m.metadata.exposureTimes.clear();
    m.metadata.exposureDurations.clear();
    ImuStabGaussian t;
    t.maxWindowSize = 40;
    ASSERT_TRUE(t.processImu(m.metadata, m.imu, lensList(), lensList(), 0.1f, false));
    ASSERT_EQ(t.getFrameTimes().size(), 30u);
    EXPECT_DOUBLE_EQ(t.getFrameTimes()[1], 100.6);
    EXPECT_DOUBLE_EQ(t.getFrameTimes()[0], 100.5);
}

TEST(ImuStabGaussian, WindowZeroAndLevelling)
{
    mo::MotionSpec spec;
    spec.duration = 2;
    spec.videoSeconds = 1;
    spec.panRate = 0.4;
    spec.shakeAmplitude = 0.03;
    const mo::MotionClip clip(spec);
    Clip c(clip);
    Eigen::Quaterniond noLevelling = Eigen::Quaterniond::Identity();
    for (bool gravity : { false, true }) {
        ImuStabGaussian s;
        s.fixedWindowSize = 5;
        ASSERT_TRUE(s.processImu(c.metadata, c.imu, lensList(), lensList(), 0.1f, gravity));
        const velmor::OrvanoMetaData& r = *s.getRecord();
        // Holds for both settings: the levelled list is filled even when levelling is off, and
        // only its use depends on the flag.
        ASSERT_EQ(r.levelledOrientations.size(), r.imuTimes.size());
        // window 0: identity without levelling, else the levelling rotation of the nearer sample
        const Eigen::Quaterniond q0 = s.getRotationByWindowSize2(700, 0.6f, 0, r, nullptr, nullptr);
        if (!gravity) {
            EXPECT_LT(mo::angleDeg(q0), 1e-9);
        } else {
            // The fraction 0.6 is nearer to sample 701 than to 700. The expected turn leads from
            // the camera's orientation to its levelled one, in the same conjugate form as the
            // anti-shake rotation.
            const Eigen::Quaterniond expected = r.levelledOrientations[701].conjugate() * r.imuOrientations[701];
            EXPECT_LT(q0.angularDistance(expected.normalized()), 1e-9);
        }
        // a levelled orientation keeps the viewing axis and has no roll: its x axis stays horizontal
        for (size_t k : { size_t(0), size_t(900), size_t(1999) }) {
            const Eigen::Matrix3d L = r.levelledOrientations[k].toRotationMatrix();
            const Eigen::Matrix3d O = r.imuOrientations[k].toRotationMatrix();
            EXPECT_NEAR(std::abs(L.col(2).dot(O.col(2))), 1.0, 1e-9) << k;
            EXPECT_NEAR(L.col(0).y(), 0.0, 1e-9) << k;
        }
        // without an orientation list there is nothing to level by: both settings smooth alike
        Clip bare(clip);
        bare.imu.imu_orientations.clear();
        ImuStabGaussian plain;
        plain.fixedWindowSize = 5;
        ASSERT_TRUE(plain.processImu(bare.metadata, bare.imu, lensList(), lensList(), 0.1f, gravity));
        EXPECT_TRUE(plain.getRecord()->levelledOrientations.empty());
        // The half-width argument counts here, not the fixed size of 5: this smooths over 300
        // samples on each side of sample 900.
        const Eigen::Quaterniond w
            = plain.getRotationByWindowSize2(900, 0.2f, 300, *plain.getRecord(), nullptr, nullptr);
        if (!gravity) {
            // The pass without gravity has to come first, because the second pass compares against
            // the value kept here.
            noLevelling = w;
        } else {
            EXPECT_LT(w.angularDistance(noLevelling), 1e-12);
            EXPECT_GT(mo::angleDeg(w), 0.05);
        }
        // neighbouring levelled orientations stay in one hemisphere
        for (size_t k = 1; k < r.levelledOrientations.size(); ++k) {
            // q and -q are the same orientation, but mixing components across a sign change would
            // give a wrong result, so neighbours must have a positive dot product.
            ASSERT_GT(r.levelledOrientations[k].coeffs().dot(r.levelledOrientations[k - 1].coeffs()), 0) << k;
        }
    }
}

namespace {

// A lens that holds every search worker that asks it for a ray until the test
// has asked the stabiliser to stop, so the stop lands while the search runs.
class GateLens final : public velmor::Projector {
public:
    explicit GateLens(std::shared_ptr<velmor::Projector> lens)
        : inner(std::move(lens))
    {
        // Size and region are plain members of the base class and are not forwarded by a call, so
        // they have to be copied for the wrapper to look like the inner lens.
        width = inner->width;
        height = inner->height;
        roi = inner->roi;
    }
    bool initFromProto(const velmor::ObservationParameter&) override { return true; }
    bool forward2Pixel(float x, float y, float z, float& u, float& v) const override
    {
        return inner->forward2Pixel(x, y, z, u, v);
    }
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override
    {
        return inner->project2Pixel(x, y, z, u, v);
    }
    bool backward2Point(float u, float v, float& x, float& y, float& z) const override
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Until release, each caller announces itself and sleeps here. Once released is true it
        // stays so, and later rays pass straight through.
        if (!released) {
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        }
        // Unlocks before the real work, so that the workers do not compute their rays one at a
        // time.
        lock.unlock();
        return inner->backward2Point(u, v, x, y, z);
    }
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override
    {
        return inner->reproject2Point(u, v, x, y, z);
    }
    using velmor::Projector::backward2Point;
    using velmor::Projector::forward2Pixel;
    void cropFov2Rect(float&, float&, float&, float&, int&, int&, int&, int&) override { }
    void updateParameters() override { }
    void setFov(float, float, float, float) override { }

    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a worker that arrived before this wait began; a bare wait would
        // miss its notification and hang.
        changed.wait(lock, [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::shared_ptr<velmor::Projector> inner;
    // Mutable, like the condition and the entered flag, because backward2Point is const yet has to
    // lock and record the arrival.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool entered = false;
    bool released = false;
};

} // namespace

TEST(ImuStabGaussian, StopFromAnotherThreadEndsTheSearch)
{
    mo::MotionSpec spec;
    spec.duration = 6;
    spec.videoSeconds = 4; // 120 frames
    const mo::MotionClip clip(spec);
    Clip c(clip);
    auto gate = std::make_shared<GateLens>(pinhole(1920, 1080, 1000));
    ImuStabGaussian s;
    // Starts as true so that the false checked below can only come from the run. The thread writes
    // it, so it may be read only after join.
    bool result = true;
    std::thread run([&] { result = s.processImu(c.metadata, c.imu, lensList(), { gate }, 0.1f, false); });
    // Blocks for good if the run never asks this lens for a ray, so the set-up must lead to a
    // search.
    gate->waitUntilEntered(); // a worker is inside the search
    // The stop has to come before the release; the other way round the workers could get through
    // more frames, or all of them, first.
    s.requestStop();
    gate->release();
    run.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(s.isProcessed());
    // each worker finished the frame it was on and left the rest unsearched (half-width 0)
    const Eigen::VectorXd& w = s.getWindowSizes();
    ASSERT_EQ(w.size(), 120);
    // Of 120 frames at most four may have a window, which allows for four workers finishing one
    // frame each.
    EXPECT_GE((w.array() == 0).count(), 116);
    // the flag was cleared: the next run searches every frame
    EXPECT_TRUE(s.processImu(c.metadata, c.imu, lensList(), lensList(), 0.1f, false));
    // A frame left unsearched would show up as 0, so a minimum of 1000 proves that the earlier
    // stop request no longer acts.
    EXPECT_EQ(s.getWindowSizes().minCoeff(), 1000);
}
