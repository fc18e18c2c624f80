// AI tracking runs without the GPU: angle arithmetic, smoothing, path edits,
// segment lookup and the run's state machine driven by a scripted tracker.
#include "app/processor/trackingrun.h"
#include "app/processor/trackingadaptors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace trackingrun;
using Frames = std::vector<RenderConfig::TrackingFrame>;

namespace {

// The index doubles as the frame number, so position and frm_idx agree until a test shifts them.
// Pitch and roll are derived from yaw (half and negated): a yaw of 20 at index 5 gives pitch 10,
// roll -20 and fov 95, which lets expected pitch and roll be scaled straight from the expected
// yaw.
Frames pathOfYaws(const std::vector<float>& yaws)
{
    Frames frames(yaws.size());
    for (size_t i = 0; i < yaws.size(); ++i) {
        frames[i].frm_idx = static_cast<int>(i);
        frames[i].main_view.yaw = yaws[i];
        frames[i].main_view.pitch = 0.5f * yaws[i];
        frames[i].main_view.roll = -yaws[i];
        frames[i].main_view.fov = 90.0f + static_cast<float>(i);
    }
    return frames;
}

std::vector<float> zigzag(int n)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(i % 2 ? 10.0f : -10.0f);
    }
    return v;
}

// Compares yaw exactly, without a tolerance, and looks at no other field. The loop runs over the
// length of a, so b must be at least as long.
bool changed(const Frames& a, const Frames& b)
{
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].main_view.yaw != b[i].main_view.yaw) {
            return true;
        }
    }
    return false;
}

} // namespace

// A blend is the start angle plus the weighted short-way delta, folded again afterwards. From 170
// to -170 the delta is 20, not -340; half of it gives 180, which is reported as -180. From 350 to
// 10 with weight 0.25 the sum is 355, reported as -5.
TEST(TrackingAngles, NormaliseDeltaAndBlendTakeTheShortWay)
{
    struct Case {
        float from, to, w, delta, blend;
    } cases[] = {
        { 170.0f, -170.0f, 0.5f, 20.0f, -180.0f },
        { -170.0f, 170.0f, 0.5f, -20.0f, -180.0f },
        { 10.0f, 40.0f, 0.5f, 30.0f, 25.0f },
        { 0.0f, 180.0f, 1.0f, 180.0f, -180.0f }, // +180 is kept, -180 is folded to +180
        { 350.0f, 10.0f, 0.25f, 20.0f, -5.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_NEAR(angleDelta(c.from, c.to), c.delta, 1e-4);
        EXPECT_NEAR(blendAngle(c.from, c.to, c.w), c.blend, 1e-4);
    }
    EXPECT_FLOAT_EQ(normaliseAngle(190.0f), -170.0f);
    // fmodf keeps the dividend's sign: a value below -180 is not folded.
    EXPECT_FLOAT_EQ(normaliseAngle(-190.0f), -190.0f);
    // A half turn is equally long both ways; the delta settles on the positive sign whichever way
    // the target is written.
    EXPECT_FLOAT_EQ(angleDelta(0.0f, -180.0f), 180.0f);
}

// A smoothed frame keeps half of its own value and takes a quarter from the mean on each side.
// Frame 5 becomes 0.5 * 20 + 0.25 * 10 + 0.25 * 40 = 22.5.
TEST(TrackingSmoothing, WindowOneHalvesTowardTheNeighbourMean)
{
    // Fifteen frames is the shortest path that is smoothed at all; with 14 the call would leave
    // everything as it was.
    std::vector<float> yaws(15, 0.0f);
    // Both end frames differ from their zero neighbours, so they would move visibly if they were
    // smoothed. They have neighbours on one side only and must keep their values.
    yaws[0] = 5.0f;
    yaws[4] = 10.0f;
    yaws[5] = 20.0f;
    yaws[6] = 40.0f;
    yaws[14] = -7.0f;
    Frames frames = pathOfYaws(yaws);
    const Frames before = frames;
    smoothTrackSegment(frames, 1);
    EXPECT_FLOAT_EQ(frames[5].main_view.yaw, 22.5f);
    EXPECT_FLOAT_EQ(frames[0].main_view.yaw, 5.0f);
    EXPECT_FLOAT_EQ(frames[14].main_view.yaw, -7.0f);
    // Pitch and roll are smoothed on their own; the other fields stay.
    EXPECT_FLOAT_EQ(frames[5].main_view.pitch, 11.25f);
    EXPECT_FLOAT_EQ(frames[5].main_view.roll, -22.5f);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].main_view.fov, before[i].main_view.fov);
        EXPECT_EQ(frames[i].frm_idx, before[i].frm_idx);
    }
}

// The rows fit two conditions that must both hold: at least 15 frames, and more than 2 * window +
// 1 of them. Window 7 needs more than 15, so 15 frames fail and 16 pass; window 9 needs more than
// 19. A window of zero or less leaves the path alone at any length.
TEST(TrackingSmoothing, LengthAndWindowDecideWhetherAPathIsSmoothed)
{
    struct Case {
        int frames, window;
        bool smoothed;
    } cases[] = {
        { 14, 1, false },
        { 14, 3, false },
        { 15, 1, true },
        { 15, 6, true },
        { 15, 7, false },
        { 16, 7, true },
        { 19, 9, false },
        { 20, 9, true },
        { 40, 0, false },
        { 40, -2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, window " << c.window);
        Frames frames = pathOfYaws(zigzag(c.frames));
        const Frames before = frames;
        smoothTrackSegment(frames, c.window);
        EXPECT_EQ(changed(frames, before), c.smoothed);
    }
    // A window of 9 acts as 7.
    std::vector<float> yaws;
    // Multiplying and taking the remainder scatters whole yaws between -11 and 11 (-11, 3, -6, 8,
    // ...), so a different half width would give different results. The 24 frames are enough for
    // the length condition of both windows. That condition looks at the requested window, before
    // it is cut to 7: 19 frames would do for 7 but not for 9.
    for (int i = 0; i < 24; ++i) {
        yaws.push_back(static_cast<float>((i * 37) % 23) - 11.0f);
    }
    Frames nine = pathOfYaws(yaws);
    Frames seven = nine;
    smoothTrackSegment(nine, 9);
    smoothTrackSegment(seven, 7);
    for (size_t i = 0; i < nine.size(); ++i) {
        EXPECT_FLOAT_EQ(nine[i].main_view.yaw, seven[i].main_view.yaw);
    }
}

// The expected value is computed from the untouched yaws, so a smoothed neighbour must not feed
// into the next frame. The yaws stay between -20 and 28, far from the seam, which is why plain
// sums are enough here.
TEST(TrackingSmoothing, HalfWidthShrinksNearTheEnds)
{
    std::vector<float> yaws;
    for (int i = 0; i < 18; ++i) {
        yaws.push_back(static_cast<float>((i * 29) % 17) * 3.0f - 20.0f);
    }
    Frames frames = pathOfYaws(yaws);
    smoothTrackSegment(frames, 3);
    const int n = static_cast<int>(yaws.size());
    for (int i = 1; i <= n - 2; ++i) {
        // The half width is cut to what both sides can supply: with 18 frames, frames 1 and 16 use
        // 1, frames 2 and 15 use 2, and the rest use 3. Leaving out the first and last frame keeps
        // h at 1 or more, so the divisions below are defined. Frame 1 gives 0.5 * 16 + 0.25 * -20
        // + 0.25 * 1 = 3.25.
        const int h = std::min({ 3, i, n - 1 - i });
        double left = 0.0, right = 0.0;
        for (int k = 1; k <= h; ++k) {
            left += yaws[i - k];
            right += yaws[i + k];
        }
        const double expected = 0.5 * yaws[i] + 0.25 * left / h + 0.25 * right / h;
        EXPECT_NEAR(frames[i].main_view.yaw, expected, 1e-3) << "frame " << i << " h " << h;
    }
}

// Plain arithmetic on 170, 180 and -170 would give 0.5 * 180 + 0.25 * 170 - 0.25 * 170 = 90, a
// view turned a quarter away. Taken the short way, the neighbours lie 10 degrees to either side
// and cancel out, so the frame stays at the half turn.
TEST(TrackingSmoothing, NeighboursAcrossTheSeamAverageTheShortWay)
{
    std::vector<float> yaws(15, 0.0f);
    yaws[6] = 170.0f;
    yaws[7] = 180.0f;
    yaws[8] = -170.0f;
    Frames frames = pathOfYaws(yaws);
    smoothTrackSegment(frames, 1);
    EXPECT_NEAR(frames[7].main_view.yaw, -180.0f, 1e-4);
}

// The edited frame takes the view as it is; frames around it are blended toward it with a weight
// that falls with distance, the same on both sides.
TEST(TrackingPathEdit, ModifySpreadsTheViewWithFallingWeights)
{
    RenderConfig::MainViewParams view;
    view.yaw = 10.0f;
    view.pitch = -4.0f;
    view.fov = 80.0f;
    view.center_pos = 0.0f;
    view.projection_weight = 1.0f;
    view.smooth_param = 3.0f;
    const int count = 10;
    // The base is chosen so that its count-th power is 0.05: the furthest frame touched, count - 1
    // steps away, still takes 5 percent of the edited view.
    const float g = std::pow(0.05f, 1.0f / count);
    EXPECT_NEAR(g, 0.7411f, 1e-4);

    Frames frames = pathOfYaws(std::vector<float>(40, 0.0f));
    for (auto& f : frames) {
        f.main_view.pitch = 0.0f;
        f.main_view.roll = 0.0f;
        f.main_view.fov = 100.0f;
        // The path starts at frame 100, so a frame's position is its number minus the segment
        // start: frame 120 is position 20. Without the shift, a mix-up of frame number and
        // position would go unnoticed.
        f.frm_idx += 100;
    }
    const Frames before = frames;
    modifyTrackFrame(frames, view, 100, 120, count);
    EXPECT_FLOAT_EQ(frames[20].main_view.yaw, 10.0f);
    EXPECT_FLOAT_EQ(frames[20].main_view.smooth_param, 3.0f);
    EXPECT_EQ(frames[20].frm_idx, 120);
    for (int k = 1; k < count; ++k) {
        // The exponent is one more than the distance, so the direct neighbours already get the
        // square of the base, about 0.549: yaw 5.49, and fov 100 * 0.451 + 80 * 0.549 = 89.0.
        const float w = std::pow(g, static_cast<float>(k + 1));
        for (int p : { 20 - k, 20 + k }) {
            SCOPED_TRACE(testing::Message() << "frame " << p);
            EXPECT_NEAR(frames[p].main_view.yaw, 10.0f * w, 1e-4);
            EXPECT_NEAR(frames[p].main_view.pitch, -4.0f * w, 1e-4);
            EXPECT_NEAR(frames[p].main_view.fov, 100.0f * (1 - w) + 80.0f * w, 1e-3);
            EXPECT_NEAR(frames[p].main_view.center_pos, before[p].main_view.center_pos * (1 - w), 1e-5);
            EXPECT_NEAR(frames[p].main_view.projection_weight, w, 1e-5);
            // The smoothing parameter is not blended; it changes on the edited frame alone.
            EXPECT_EQ(frames[p].main_view.smooth_param, before[p].main_view.smooth_param);
        }
    }
    // The frame `count` steps away is never touched.
    EXPECT_EQ(frames[10].main_view.yaw, 0.0f);
    EXPECT_EQ(frames[30].main_view.yaw, 0.0f);
}

// Near an end the number of touched frames is cut, but the base is still computed from the full
// count of 10, so the weights keep their usual fall-off instead of being squeezed into the shorter
// stretch.
TEST(TrackingPathEdit, ModifyNearTheEndsAcrossTheSeamAndOutside)
{
    RenderConfig::MainViewParams view;
    view.yaw = -170.0f;
    Frames frames = pathOfYaws(std::vector<float>(8, 170.0f));
    modifyTrackFrame(frames, view, 0, 2, 10);
    const float g = std::pow(0.05f, 0.1f);
    // Backward pass touches positions 2 and 1 only (min(p, count) = 2): frame 0 stays.
    EXPECT_FLOAT_EQ(frames[0].main_view.yaw, 170.0f);
    // Position 1 is one step away, so its weight is the base squared, about 0.549. 170 + 20 *
    // 0.549 = 180.99, which folds to about -179.0.
    const float w = g * g;
    EXPECT_NEAR(frames[1].main_view.yaw, normaliseAngle(170.0f + 20.0f * w), 1e-3);
    // A blend the long way round would end near -17, so this bound tells the two directions apart.
    EXPECT_LT(frames[1].main_view.yaw, -170.0f);
    // Forward pass stops before the last frame: min(n - 1 - p, count) = 5 frames from p.
    EXPECT_NE(frames[6].main_view.yaw, 170.0f);
    EXPECT_FLOAT_EQ(frames[7].main_view.yaw, 170.0f);

    // Each of the three calls must be a no-op: position 8 in a path of 8 frames, position -3, and
    // a count of 0. With a count of 0 not even the edited frame 3 takes the view, and the exponent
    // 1 / count is undefined.
    const Frames kept = frames;
    modifyTrackFrame(frames, view, 0, 8, 10); // one past the path
    modifyTrackFrame(frames, view, 5, 2, 10); // before the segment start
    modifyTrackFrame(frames, view, 0, 3, 0);
    EXPECT_FALSE(changed(frames, kept));
}

// The lookup goes by the valid range, with both ends included. Frames 5 to 10 lie in both segments
// and go to the one earlier in the list; a frame outside all ranges, or an empty list, gives -1.
TEST(TrackingSegments, FindsTheFirstSegmentHoldingAFrame)
{
    RenderConfig config;
    EXPECT_EQ(findTrackFrameSegmentIdx(config, 0), -1);
    RenderConfig::TrackingSegment a, b;
    a.valid_start_idx = 0;
    a.valid_end_idx = 10;
    b.valid_start_idx = 5;
    b.valid_end_idx = 20;
    config.track_segments = { a, b };
    const std::pair<int, int> cases[] = { { 0, 0 }, { 7, 0 }, { 10, 0 }, { 11, 1 }, { 20, 1 }, { 21, -1 }, { -1, -1 } };
    for (const auto& c : cases) {
        EXPECT_EQ(findTrackFrameSegmentIdx(config, c.first), c.second) << "frame " << c.first;
        // The configuration has a lookup of its own. Both must give the same answer, or code using
        // one would edit a different segment than code using the other.
        EXPECT_EQ(config.getTrackingSegmentIndex(c.first), c.second);
    }
}

TEST(TrackingMetaTypes, TheWorkerPointerIsRegistered)
{
    registerTrackingMetaTypes();
    // The lookup by name finds the type only after it has been registered under exactly this
    // spelling, namespace included. Queued calls need that to store the argument.
    const int id = QMetaType::type("velmor::TrackingWorker*");
    ASSERT_NE(id, QMetaType::UnknownType);
    EXPECT_EQ(id, qMetaTypeId<velmor::TrackingWorker*>());
    // A queued argument is copied through the meta type: the pointer must survive.
    auto* worker = reinterpret_cast<velmor::TrackingWorker*>(0x1234);
    void* copy = QMetaType::create(id, &worker);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*static_cast<velmor::TrackingWorker**>(copy), worker);
    // Frees the copied pointer variable, not the object it points to. The made-up address is never
    // dereferenced, so no worker has to exist.
    QMetaType::destroy(id, copy);
}

// The frame rate is rounded first and doubled afterwards, about two seconds of misses. 12.5 shows
// the order: it rounds to 13 and gives 26, while doubling first would give 25.
TEST(TrackingLoss, LimitsFollowTheRoundedFrameRate)
{
    const std::pair<double, int> limits[]
        = { { 29.97, 60 }, { 30.0, 60 }, { 25.0, 50 }, { 23.976, 48 }, { 59.94, 120 }, { 12.5, 26 } };
    for (const auto& l : limits) {
        EXPECT_EQ(lossLimit(l.first), l.second) << l.first;
    }
    // A loss is early when the frame lies fewer than 15 frames after the start and there are more
    // than 5 misses. The last case shows that the distance counts, not the frame number: 114 - 100
    // = 14.
    EXPECT_TRUE(isEarlyLoss(14, 0, 6));
    EXPECT_FALSE(isEarlyLoss(15, 0, 6));
    EXPECT_FALSE(isEarlyLoss(14, 0, 5));
    EXPECT_TRUE(isEarlyLoss(114, 100, 7));
}

// A frame is skipped when all of these hold: the run is tracking, the step is above 1, the frame
// number is no multiple of it, the misses are below 16 - step, and the frame is not one of the
// source's last two. Larger steps give up skipping after fewer misses: 13 for step 3, 11 for step
// 5.
TEST(TrackingFrameStep, OnlyMultiplesOfTheStepRenderWhileTracking)
{
    struct Case {
        int state, frame, step, misses;
        long long count;
        bool skipped;
    };
    const Case cases[] = {
        { Tracking, 4, 3, 0, 300, true },
        { Tracking, 5, 3, 0, 300, true },
        { Tracking, 6, 3, 0, 300, false }, // a multiple of the step
        { Tracking, 7, 1, 0, 300, false }, // step 1 renders every frame
        { Tracking, 7, 0, 0, 300, false }, // nonsense steps too
        { Tracking, 7, 3, 12, 300, true },
        { Tracking, 7, 3, 13, 300, false }, // missed in 16 - 3 frames: every frame renders
        { Tracking, 7, 5, 11, 300, false },
        { Tracking, 298, 3, 0, 300, false }, // the source's last two frames
        { Tracking, 299, 7, 0, 300, false },
        { Tracking, 297, 7, 0, 300, true },
        { Starting, 4, 3, 0, 300, false }, // only while tracking
        { Stopping, 4, 3, 0, 300, false },
        { Detecting, 4, 3, 0, 300, false },
        { Idle, 4, 3, 0, 300, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skipUntrackedFrame(c.state, c.frame, c.step, c.misses, c.count), c.skipped)
            << "state " << c.state << " frame " << c.frame << " step " << c.step << " misses " << c.misses;
    }
}

TEST(TrackingDetection, ReadBackBecomesAnEightBitColourImage)
{
    // 16-bit read-backs are scaled by 1/257: full scale stays full scale.
    cv::Mat deep(2, 3, CV_16UC3, cv::Scalar(65535, 257, 0));
    // 257 is 65535 / 255, so the channels 65535, 257 and 0 become 255, 1 and 0.
    cv::Mat image = detectionImage(deep);
    ASSERT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.size(), deep.size());
    EXPECT_EQ(image.at<cv::Vec3b>(1, 2), cv::Vec3b(255, 1, 0));
    // 8-bit ones stay as they are; a fourth channel is dropped.
    cv::Mat plain(2, 2, CV_8UC3, cv::Scalar(10, 200, 30));
    EXPECT_EQ(detectionImage(plain).at<cv::Vec3b>(0, 1), cv::Vec3b(10, 200, 30));
    cv::Mat withAlpha(2, 2, CV_8UC4, cv::Scalar(10, 200, 30, 7));
    image = detectionImage(withAlpha);
    ASSERT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.at<cv::Vec3b>(1, 1), cv::Vec3b(10, 200, 30));
    EXPECT_TRUE(detectionImage(cv::Mat()).empty());
}

// ---- the run --------------------------------------------------------------

namespace {

// Stores take effect at once and replace the whole configuration, so the next currentConfig()
// already returns what the run wrote. The counters let a test tell a refresh or a save from a
// plain store.
struct FakeHost : Host {
    RenderConfig config;
    int stores = 0, saves = 0, refreshes = 0, ended = 0, stops = 0, successes = 0;
    std::vector<int> previews;
    RenderConfig currentConfig() override { return config; }
    void storeConfig(const RenderConfig& c, bool refresh, bool save) override
    {
        config = c;
        ++stores;
        refreshes += refresh;
        saves += save;
    }
    void startContinuousPreview(int start) override { previews.push_back(start); }
    void stopStitch() override { ++stops; }
    void trackingSuccess(const cv::Rect&) override { ++successes; }
    // A run reports true however it ends, be it by loss, by a stop request or because the model
    // never loads. This check therefore applies to all tests that use the host.
    void trackingEnded(bool ok) override
    {
        EXPECT_TRUE(ok);
        ++ended;
    }
};

// The target moves 2 degrees of yaw per frame; `found` decides each frame.
struct ScriptedTracker : Tracker {
    // The run never hands its frame number to the tracker. Rig::render sets it before the call,
    // otherwise the script would answer for the previous frame.
    int frame = 0;
    bool ready = true;
    int trackCalls = 0;
    float yaw = 0.0f;
    std::function<float(int)> yawOf = [](int f) { return 2.0f * f; };
    std::function<bool(int)> found = [](int) { return true; };
    bool modelReady() const override { return ready; }
    // Takes the angles of the start frame without counting as a track call, so trackCalls covers
    // just the frames after it.
    void setTarget(const cv::Rect&, bool) override { yaw = yawOf(frame); }
    // The angles are updated before the script decides, so they move on missed frames too.
    bool track(bool) override
    {
        ++trackCalls;
        yaw = yawOf(frame);
        return found(frame);
    }
    // The third angle is the one that ends up as the recorded yaw.
    std::array<float, 3> eulerAnglesDeg() const override { return { 0.0f, 1.0f, yaw }; }
    cv::Matx33d rotation() const override { return cv::Matx33d::eye(); }
    cv::Rect currentBox() const override { return cv::Rect(10, 10, 20, 20); }
};

struct Rig {
    FakeHost host;
    ScriptedTracker tracker;
    TrackingRun run { 50 };
    bool singleMedia = false;

    // The fov of 70 and centre of -0.1 differ from the 100 and -0.4 recorded for panoramic media,
    // and the stabilisation mode 2 differs from a new segment's 0. That way a test can see which
    // source a value came from.
    explicit Rig(int frames = 300, double fps = 30.0)
    {
        host.config.proj_mode = RenderConfig::PROJECTION_PLANAR;
        host.config.source_info.frame_count = frames;
        host.config.source_info.video_fps = fps;
        host.config.mainview_params_reframe.fov = 70.0f;
        host.config.mainview_params_reframe.center_pos = -0.1f;
        host.config.stab_mode = 2;
    }
    StepResult render(int frame, bool continuous = true)
    {
        tracker.frame = frame;
        // The run stores into host.config while it works on the frame. The job therefore points to
        // a copy, which stays as it was when the frame was handed out and lives until the call
        // returns.
        const RenderConfig snapshot = host.config;
        FrameContext ctx;
        ctx.hasJob = true;
        ctx.continuousPreview = continuous;
        ctx.frame = frame;
        ctx.jobConfig = &snapshot;
        ctx.singleMedia = singleMedia;
        return run.runTargetTracking(host, &tracker, ctx);
    }
    // Starts at `start` and renders the start frame plus every step-th frame up to `last`
    // while the run goes on.
    int play(int start, int last, int step = 1)
    {
        // The start frame is rendered outside the loop, because it sets the target instead of
        // tracking it.
        run.startTracking(host, cv::Rect(1, 2, 3, 4), true, start);
        render(start);
        int f = start + step;
        for (; f <= last && run.state() != Idle; f += step) {
            render(f);
        }
        // The loop has already stepped past the last rendered frame, so one step is taken back: a
        // run that ends on frame 16 leaves f at 17 and returns 16.
        return f - step;
    }
    // The reference points into the host's configuration, which each store assigns anew. Fetch it
    // again after rendering instead of keeping it.
    const RenderConfig::TrackingSegment& segment() const { return host.config.track_segments.at(0); }
};

} // namespace

TEST(TrackingRunStart, TheLastFrameOrANegativeOneCannotStartARun)
{
    // With 300 frames, 299 is the last one and leaves nothing to track. A refused start still
    // reports an end, so whoever asked for the run is not left waiting, but it stores nothing and
    // starts no preview.
    for (int start : { 299, -1, 400 }) {
        Rig rig;
        rig.run.startTracking(rig.host, cv::Rect(0, 0, 5, 5), true, start);
        EXPECT_EQ(rig.run.state(), Idle);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stores, 0);
        EXPECT_TRUE(rig.host.config.track_segments.empty());
        EXPECT_TRUE(rig.host.previews.empty());
    }
    // Without a job the frame on screen is the configuration's current frame.
    Rig rig;
    rig.host.config.cur_frm_idx = 12;
    // The frame passed here, 0, would be valid too, so a preview from 12 shows that it is ignored
    // when there is no job.
    rig.run.startTracking(rig.host, cv::Rect(0, 0, 5, 5), false, 0);
    EXPECT_EQ(rig.run.state(), Starting);
    EXPECT_EQ(rig.host.previews, std::vector<int>({ 12 }));
}

TEST(TrackingRunStart, StartFrameAndFirstStepRecordTheSegment)
{
    Rig rig;
    rig.run.startTracking(rig.host, cv::Rect(1, 2, 3, 4), true, 0);
    ASSERT_EQ(rig.host.config.track_segments.size(), 1u);
    EXPECT_EQ(rig.host.refreshes, 1);
    // Used only before the first render; later checks fetch the segment again, because a store may
    // replace it.
    const auto& s0 = rig.segment();
    EXPECT_EQ(s0.preprare_bbox, cv::Rect(1, 2, 3, 4));
    EXPECT_EQ(s0.trk_stab_mode, 0);
    EXPECT_EQ(s0.start_idx + s0.end_idx + s0.valid_start_idx + s0.valid_end_idx, 0);
    EXPECT_EQ(rig.host.previews, std::vector<int>({ 0 }));

    // Rendering the start frame moves the run from Starting to Tracking. The segment gets its
    // first path entry and takes over the stabilisation mode, and a key frame marks the start.
    const StepResult start = rig.render(0);
    EXPECT_EQ(rig.run.state(), Tracking);
    EXPECT_TRUE(start.setView);
    EXPECT_TRUE(start.setFovOffset);
    EXPECT_FLOAT_EQ(start.fov, 100.0f);
    EXPECT_FLOAT_EQ(start.posOffset, -0.4f);
    ASSERT_EQ(rig.segment().trackframes.size(), 1u);
    EXPECT_EQ(rig.segment().trk_stab_mode, 2);
    ASSERT_EQ(rig.host.config.keyframes.size(), 1u);
    EXPECT_EQ(rig.host.config.keyframes[0].frm_idx, 0);
    EXPECT_EQ(rig.host.config.keyframes[0].smooth_mode, 4);
    EXPECT_TRUE(rig.host.config.keyframes[0].is_tracking_frame);
    EXPECT_EQ(rig.host.saves, 0);

    // The first tracked frame extends the segment's ranges. It also brings the first save and the
    // first success report; the start frame causes neither.
    rig.render(1);
    ASSERT_EQ(rig.segment().trackframes.size(), 2u);
    EXPECT_EQ(rig.segment().trackframes[1].frm_idx, 1);
    EXPECT_FLOAT_EQ(rig.segment().trackframes[1].main_view.yaw, 2.0f);
    EXPECT_EQ(rig.segment().end_idx, 1);
    EXPECT_EQ(rig.segment().valid_end_idx, 1);
    EXPECT_EQ(rig.segment().start_idx, 0);
    EXPECT_EQ(rig.host.saves, 1);
    EXPECT_EQ(rig.host.successes, 1);
}

TEST(TrackingRunEnd, EarlyAndLateLossAndTheSourceEnd)
{
    {
        SCOPED_TRACE("never found: early loss at the sixth miss");
        Rig rig;
        // The start frame 10 is no miss, so frames 11 to 16 are the six misses, and 16 - 10 is
        // still below 15. Missed frames are recorded as well, which makes seven entries. An early
        // loss sets no end key frame.
        rig.tracker.found = [](int) { return false; };
        const int last = rig.play(10, 100);
        EXPECT_EQ(last, 16);
        EXPECT_EQ(rig.run.state(), Idle);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stops, 1);
        EXPECT_EQ(rig.host.config.keyframes.size(), 1u); // the start key frame only
        EXPECT_EQ(rig.segment().trackframes.size(), 7u);
        EXPECT_EQ(rig.segment().valid_end_idx, 16);
    }
    {
        SCOPED_TRACE("lost after the first 15 frames: the 61st miss at 30 fps");
        Rig rig;
        // Misses run from frame 21 to 81, which is 61 and one more than the limit of 60. Being a
        // late loss, it gets an end key frame, and the miss counter is back at 0 afterwards.
        rig.tracker.found = [](int f) { return f <= 20; };
        const int last = rig.play(0, 299);
        EXPECT_EQ(last, 81);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stops, 1);
        ASSERT_EQ(rig.host.config.keyframes.size(), 2u);
        EXPECT_EQ(rig.host.config.keyframes[1].frm_idx, 81);
        EXPECT_TRUE(rig.host.config.keyframes[1].is_tracking_frame);
        EXPECT_EQ(rig.run.missCount(), 0);
    }
    {
        SCOPED_TRACE("the source's last frame: end key frame, smoothing, no stop");
        // The run reaches the end of the source, so it does not ask the host to stop stitching.
        // Successes are one fewer than the frames because the start frame reports none.
        Rig rig(40);
        rig.play(0, 39);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stops, 0);
        EXPECT_EQ(rig.host.config.keyframes.back().frm_idx, 39);
        EXPECT_EQ(rig.segment().trackframes.size(), 40u);
        EXPECT_EQ(rig.host.successes, 39);
    }
}

// This fits a smoothing window of 7, which needs more than 15 frames.
TEST(TrackingRunEnd, SmoothingAtTheEndNeedsSixteenFrames)
{
    for (int frames : { 15, 16 }) {
        SCOPED_TRACE(testing::Message() << frames << " recorded frames");
        Rig rig(frames); // the run ends at the source's last frame
        rig.tracker.yawOf = [](int f) { return f % 2 ? 10.0f : -10.0f; };
        rig.play(0, frames - 1);
        const auto& path = rig.segment().trackframes;
        ASSERT_EQ(path.size(), static_cast<size_t>(frames));
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.config.keyframes.back().frm_idx, frames - 1);
        // Frame 5 starts at 10. Its half width is cut to 5, where each side averages -2, so
        // smoothing gives 5 - 0.5 - 0.5 = 4; the bound of 9 separates that from the raw value.
        const bool smoothed = std::fabs(path[5].main_view.yaw) < 9.0f;
        EXPECT_EQ(smoothed, frames == 16);
        EXPECT_FLOAT_EQ(path.front().main_view.yaw, -10.0f);
    }
}

TEST(TrackingRunEnd, KeyFrameAheadEndsTheRunOnce)
{
    {
        Rig rig;
        RenderConfig::KeyFrame k;
        k.frm_idx = 30;
        rig.host.config.keyframes.push_back(k);
        // The run ends on the frame just before the existing key frame, so it never overwrites it.
        // The new end key frame goes in between, keeping the list in frame order.
        const int last = rig.play(5, 200);
        EXPECT_EQ(last, 29);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stops, 1);
        ASSERT_EQ(rig.host.config.keyframes.size(), 3u);
        EXPECT_EQ(rig.host.config.keyframes[1].frm_idx, 29);
        EXPECT_EQ(rig.host.config.keyframes[2].frm_idx, 30);
        EXPECT_FALSE(rig.host.config.keyframes[2].is_tracking_frame);
    }
    {
        SCOPED_TRACE("a stop request with a key frame ahead ends once");
        Rig rig;
        RenderConfig::KeyFrame k;
        k.frm_idx = 9;
        rig.host.config.keyframes.push_back(k);
        rig.run.startTracking(rig.host, cv::Rect(), true, 0);
        rig.render(0);
        for (int f = 1; f < 8; ++f) {
            rig.render(f);
        }
        // The request takes effect on the next rendered frame. That is frame 8, also the last one
        // before the key frame at 9, so two reasons to end meet and must still give one report,
        // one stop and one end key frame.
        rig.run.stopTracking();
        rig.render(8);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stops, 1);
        EXPECT_EQ(rig.host.config.keyframes.size(), 3u);
    }
    {
        SCOPED_TRACE("an early loss with a key frame ahead adds no end key frame");
        Rig rig;
        rig.tracker.found = [](int) { return false; };
        RenderConfig::KeyFrame k;
        k.frm_idx = 7;
        rig.host.config.keyframes.push_back(k);
        // The sixth miss falls on frame 6, which is also the last frame before the key frame at 7.
        // The early loss decides, leaving the start key frame and the existing one.
        EXPECT_EQ(rig.play(0, 100), 6);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stops, 1);
        EXPECT_EQ(rig.host.config.keyframes.size(), 2u);
    }
}

TEST(TrackingRunSteps, GapsLostFramesAndViewFields)
{
    {
        SCOPED_TRACE("track_frame_step 3 fills the gaps by blending");
        Rig rig;
        rig.host.config.track_frame_step = 3;
        rig.run.startTracking(rig.host, cv::Rect(), true, 0);
        rig.render(0);
        rig.render(3);
        const auto& frames = rig.segment().trackframes;
        // Skipped frames get entries of their own, so the path has one entry per frame and a
        // position still equals the frame number minus the segment start.
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[1].frm_idx, 1);
        EXPECT_EQ(frames[2].frm_idx, 2);
        EXPECT_NEAR(frames[1].main_view.yaw, 2.0f, 1e-4); // 0 + 6 / 3
        EXPECT_NEAR(frames[2].main_view.yaw, 2.0f + 4.0f * 2.0f / 3.0f, 1e-4); // from the filled frame by 2/3
        EXPECT_EQ(frames[1].main_view.projection_weight, 0.0f);
        EXPECT_EQ(frames[2].main_view.smooth_param, 20.0f);
        EXPECT_EQ(frames[3].frm_idx, 3);
        EXPECT_EQ(rig.segment().end_idx, 3);
        EXPECT_EQ(rig.segment().valid_end_idx, 3);
    }
    {
        SCOPED_TRACE("the frame after a lost frame is not tracked");
        Rig rig;
        rig.host.config.source_info.lost_frames = { 4 };
        rig.run.startTracking(rig.host, cv::Rect(), true, 0);
        for (int f = 0; f <= 5; ++f) {
            rig.render(f);
        }
        // Frame 5 follows the lost frame 4, so the tracker is not called and the previous result
        // stands in for it. It repeats the yaw of 8 and still counts as a success.
        EXPECT_EQ(rig.tracker.trackCalls, 4); // frames 1 to 4
        EXPECT_FLOAT_EQ(rig.segment().trackframes[5].main_view.yaw, 8.0f); // unchanged from frame 4
        EXPECT_EQ(rig.host.successes, 5);
    }
    {
        SCOPED_TRACE("after a miss the repeated frame counts as a miss");
        Rig rig;
        rig.host.config.source_info.lost_frames = { 4 };
        // The script would find the target on frame 5, but it is not asked there. The frame
        // repeats the miss of frame 4, which makes two.
        rig.tracker.found = [](int f) { return f != 4; };
        rig.run.startTracking(rig.host, cv::Rect(), true, 0);
        for (int f = 0; f <= 5; ++f) {
            rig.render(f);
        }
        EXPECT_EQ(rig.run.missCount(), 2);
    }
    {
        SCOPED_TRACE("single-lens media keep the user's fov and centre");
        Rig rig;
        rig.singleMedia = true;
        rig.run.startTracking(rig.host, cv::Rect(), true, 0);
        const StepResult r = rig.render(0);
        rig.render(1);
        EXPECT_FLOAT_EQ(r.fov, 70.0f);
        for (const auto& f : rig.segment().trackframes) {
            EXPECT_FLOAT_EQ(f.main_view.fov, 70.0f);
            EXPECT_FLOAT_EQ(f.main_view.center_pos, -0.1f);
        }
    }
    {
        SCOPED_TRACE("panoramic media record fov 100 and centre -0.4");
        Rig rig;
        rig.play(0, 3);
        for (const auto& f : rig.segment().trackframes) {
            EXPECT_FLOAT_EQ(f.main_view.fov, 100.0f);
            EXPECT_FLOAT_EQ(f.main_view.center_pos, -0.4f);
        }
    }
}

TEST(TrackingRunStates, ExitStopOtherJobsAndProjections)
{
    {
        Rig rig;
        rig.play(0, 4);
        // Leaving differs from stopping: nothing is reported, no end key frame is set, and what
        // has been recorded stays in the segment.
        rig.run.exitTracking();
        const size_t recorded = rig.segment().trackframes.size();
        rig.render(5);
        EXPECT_EQ(rig.segment().trackframes.size(), recorded);
        EXPECT_EQ(rig.host.ended, 0);
        EXPECT_EQ(rig.host.config.keyframes.size(), 1u);
    }
    {
        Rig rig;
        rig.play(0, 4);
        // A stop request is carried out by the next render, so frame 5 is where the end key frame
        // lands.
        rig.run.stopTracking();
        rig.render(5);
        EXPECT_EQ(rig.run.state(), Idle);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.config.keyframes.back().frm_idx, 5);
    }
    {
        SCOPED_TRACE("a job that is not a continuous preview is not tracked");
        Rig rig;
        rig.play(0, 2);
        rig.render(3, false);
        EXPECT_EQ(rig.segment().trackframes.size(), 3u);
    }
    {
        SCOPED_TRACE("outside the reframe view nothing happens");
        Rig rig;
        rig.run.startTracking(rig.host, cv::Rect(), true, 0);
        // The run is neither ended nor advanced by a frame in another projection; it keeps waiting
        // in Starting.
        rig.host.config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
        rig.render(0);
        EXPECT_EQ(rig.run.state(), Starting);
    }
    {
        SCOPED_TRACE("detecting hands the view's fov and centre to the renderer");
        Rig rig;
        // While detecting, the renderer gets the configuration's own 70 and -0.1, not the fixed
        // values of a panoramic run, and the view direction is left alone.
        rig.run.setDetecting();
        const StepResult r = rig.render(0);
        EXPECT_TRUE(r.setFovOffset);
        EXPECT_FALSE(r.setView);
        EXPECT_FLOAT_EQ(r.fov, 70.0f);
        EXPECT_FLOAT_EQ(r.posOffset, -0.1f);
    }
}

TEST(TrackingRunFailures, MissingSegmentAndModelThatNeverLoads)
{
    {
        SCOPED_TRACE("no segment for the job's frame: stopping, nothing stored, then ended");
        Rig rig;
        rig.run.startTracking(rig.host, cv::Rect(), true, 10);
        const int stores = rig.host.stores;
        // The new segment covers just frame 10, so the lookup for frame 50 finds none. The run
        // goes to Stopping here and reports its end on the next render, without a store that could
        // write to a wrong segment.
        rig.render(50); // the job shows another frame
        EXPECT_EQ(rig.run.state(), Stopping);
        EXPECT_EQ(rig.host.stores, stores);
        rig.render(51);
        EXPECT_EQ(rig.run.state(), Idle);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_EQ(rig.host.stores, stores);
        EXPECT_TRUE(rig.segment().trackframes.empty());
    }
    {
        SCOPED_TRACE("a stale stored index of an older segment is not written to");
        Rig rig;
        RenderConfig::TrackingSegment old;
        old.start_idx = old.end_idx = old.valid_start_idx = old.valid_end_idx = 100;
        rig.host.config.track_segments.push_back(old);
        rig.host.config.track_segment_idx = 0;
        rig.run.startTracking(rig.host, cv::Rect(), true, 10);
        // The index now points to the segment at frame 100, which does not hold the job's frame
        // 50. Trusting the index alone would record the new path there.
        rig.host.config.track_segment_idx = 1; // the old segment after sorting
        rig.render(50);
        rig.render(51);
        EXPECT_EQ(rig.run.state(), Idle);
        EXPECT_EQ(rig.host.ended, 1);
        for (const auto& seg : rig.host.config.track_segments) {
            EXPECT_TRUE(seg.trackframes.empty());
        }
    }
    {
        SCOPED_TRACE("a model that never loads ends the run after the bounded wait");
        Rig rig;
        rig.tracker.ready = false;
        rig.run.startTracking(rig.host, cv::Rect(), true, 0);
        // A single render waits for the model, gives up and ends the run, so the segment stays
        // without path entries.
        rig.render(0);
        EXPECT_EQ(rig.run.state(), Idle);
        EXPECT_EQ(rig.host.ended, 1);
        EXPECT_TRUE(rig.segment().trackframes.empty());
        // Without a tracker there is no model to wait for, and the answer is false.
        EXPECT_FALSE(rig.run.waitForModel(nullptr));
    }
}
