// Key-frame easing and interpolation, view rotations, the seam blend centre,
// lost-frame reuse and the choice of the reframed view's source.
#include "app/processor/keyframeview.h"

#include <cmath>

#include <gtest/gtest.h>

#include "ve_cv_core/opengl/stitchparams.h"

namespace {

// Sets the frame, yaw and easing mode and leaves the rest of the view at its defaults, so a test
// that compares fov, roll or centre has to assign those itself after the call.
RenderConfig::KeyFrame keyAt(int frame, float yaw, int smoothMode = 0)
{
    RenderConfig::KeyFrame key;
    key.frm_idx = frame;
    key.smooth_mode = smoothMode;
    key.main_view.yaw = yaw;
    return key;
}

// NORM_INF takes the largest absolute element, so one wrong entry is enough to fail a comparison
// and the limit applies to each element, not to a sum over all nine.
double maxDiff(const cv::Matx33d& a, const cv::Matx33d& b)
{
    return cv::norm(a - b, cv::NORM_INF);
}

} // namespace

// An empty polygon gives the origin and a single point gives itself whatever the parameter. With
// two points the result is plain interpolation: a quarter of the way to (4,2) is (1, 0.5).
TEST(BezierPoint, DegenerateAndGeneralPolygons)
{
    EXPECT_EQ(bezierPoint({}, 0.3f), cv::Point2f(0.f, 0.f));
    EXPECT_EQ(bezierPoint({ { 2.f, 3.f } }, 0.7f), cv::Point2f(2.f, 3.f));
    const cv::Point2f line = bezierPoint({ { 0.f, 0.f }, { 4.f, 2.f } }, 0.25f);
    EXPECT_FLOAT_EQ(line.x, 1.f);
    EXPECT_FLOAT_EQ(line.y, 0.5f);
    // Quadratic (0,0) (1,2) (2,0) at 0.5: x 1, y 2·0.25·2 = 1.
    const cv::Point2f arc = bezierPoint({ { 0.f, 0.f }, { 1.f, 2.f }, { 2.f, 0.f } }, 0.5f);
    EXPECT_FLOAT_EQ(arc.x, 1.f);
    EXPECT_FLOAT_EQ(arc.y, 1.f);
}

// The weight is the y of the curve evaluated at parameter t. Mode 2 has y values 0, 0, 1 and gives
// t² = 0.25 at 0.5; mode 3 has 0, 1, 1 and gives 2·0.25 + 0.25 = 0.75.
TEST(KeyFrameEasing, CurvesOfEachMode)
{
    struct Case {
        int mode;
        float t;
        float weight;
    };
    const Case cases[] = {
        { 2, 0.5f, 0.25f }, // (0,0) (0.42,0) (1,1)
        { 3, 0.5f, 0.75f }, // (0,0) (0.58,1) (1,1)
        { 4, 0.5f, 0.5f }, // symmetric ease in and out
        { 1, 0.5f, 0.5375f }, // 3·0.125·0.1 + 3·0.125 + 0.125
        { 0, 0.3f, 0.3f }, // linear
        { 7, 0.6f, 0.6f }, // unknown modes are linear
        { -1, 0.2f, 0.2f },
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(keyFrameEasing(c.mode, c.t), c.weight, 1e-5) << "mode " << c.mode << " t " << c.t;
    }
    // The end weights have to be 0 and 1 in each mode, otherwise the view would jump on reaching a
    // key frame. Comparing 0.4 with 0.6 catches a curve that runs backwards around the middle.
    for (int mode = 0; mode <= 5; ++mode) {
        EXPECT_NEAR(keyFrameEasing(mode, 0.f), 0.f, 1e-6) << mode;
        EXPECT_NEAR(keyFrameEasing(mode, 1.f), 1.f, 1e-6) << mode;
        EXPECT_LT(keyFrameEasing(mode, 0.4f), keyFrameEasing(mode, 0.6f)) << mode;
    }
}

// Matrices apply right to left on a column vector. With false the product is Rz·Rx·Ry, so yaw acts
// first; with true it is Rx·Ry·Rz, so roll acts first. The same three angles therefore mean
// different rotations in the two views, and the flag must match the view the angles come from.
TEST(RotationFromAngles, AxisOrderOfEachView)
{
    const float roll = 20.f, pitch = -35.f, yaw = 50.f;
    const cv::Matx33d rz = rotationFromAngles(false, roll, 0.f, 0.f);
    const cv::Matx33d rx = rotationFromAngles(false, 0.f, pitch, 0.f);
    const cv::Matx33d ry = rotationFromAngles(false, 0.f, 0.f, yaw);
    // The single-axis factors are what their names say.
    EXPECT_NEAR(rz(2, 2), 1.0, 1e-6);
    EXPECT_NEAR(rx(0, 0), 1.0, 1e-6);
    EXPECT_NEAR(ry(1, 1), 1.0, 1e-6);
    // The cosine of 20 degrees in the corner shows that the angles are taken in degrees; read as
    // radians, 20 would give about 0.41 instead of 0.94.
    EXPECT_NEAR(rz(0, 0), std::cos(20.0 * M_PI / 180.0), 1e-6);
    EXPECT_LT(maxDiff(rotationFromAngles(false, roll, pitch, yaw), rz * rx * ry), 1e-6);
    EXPECT_LT(maxDiff(rotationFromAngles(true, roll, pitch, yaw), rx * ry * rz), 1e-6);
    // Checks the test data itself: if the two orders gave nearly the same matrix for these angles,
    // the two comparisons above could not tell a swapped order from the right one.
    EXPECT_GT(maxDiff(rz * rx * ry, rx * ry * rz), 1e-2);
}

TEST(BlendingCenter, FollowsTheTurnedAxisAndNeverNaN)
{
    struct Case {
        const char* name;
        cv::Matx33d rotation;
        float expected;
    };
    // Here s is 0.5, so the pitched cases expect 2·0.5 = 1 and -1: the centre moves by twice the
    // sine and its sign follows the direction of the pitch. The quarter turns about y leave no z
    // component on the turned axis, where a division by it would break down, and they expect 0.
    const double s = std::sin(30.0 * M_PI / 180.0), c = std::cos(30.0 * M_PI / 180.0);
    const Case cases[] = {
        { "identity", cv::Matx33d::eye(), 0.f },
        { "pitch 30", cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c), float(2.0 * s) },
        { "pitch -30", cv::Matx33d(1, 0, 0, 0, c, s, 0, -s, c), float(-2.0 * s) },
        { "z onto x", cv::Matx33d(0, 0, 1, 0, 1, 0, -1, 0, 0), 0.f },
        { "z onto -x", cv::Matx33d(0, 0, -1, 0, 1, 0, 1, 0, 0), 0.f },
    };
    for (const Case& k : cases) {
        const float value = blendingCenterOf(k.rotation);
        EXPECT_FALSE(std::isnan(value)) << k.name;
        EXPECT_NEAR(value, k.expected, 1e-6) << k.name;
    }
}

// The question is whether the frame before the current one was lost, not the current one. Frame 5
// reuses because 4 is in the list, while frame 4 itself does not because 3 is absent.
TEST(LostFrames, RepeatReusesThePreviousRotationExceptOnTheFirstFrame)
{
    const std::vector<int32_t> lost = { 4, 9 };
    struct Case {
        int frame;
        int start;
        bool reuse;
    };
    // The case { 5, 5 } follows lost frame 4 but is the first frame of the run, so there is no
    // earlier rotation to repeat. { 10, 3 } shows that a start above zero does not matter once the
    // run is past it.
    const Case cases[]
        = { { 5, 0, true }, { 10, 3, true }, { 5, 5, false }, { 4, 0, false }, { 6, 0, false }, { 0, 0, false } };
    for (const Case& c : cases) {
        EXPECT_EQ(repeatsLostFrame(lost, c.frame, c.start), c.reuse) << c.frame << " from " << c.start;
    }
    EXPECT_FALSE(repeatsLostFrame({}, 5, 0));
}

// With an empty key frame list the frame number 12 has no effect: fov, centre and projection
// weight are copied from the main view into the output parameters. The planar mode shows up there
// as projection 1 with 3 as the second one.
TEST(KeyFrameView, WithoutKeyFramesTheMainViewRules)
{
    RenderConfig config;
    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    config.mainview_params_reframe.yaw = 30.f;
    config.mainview_params_reframe.fov = 90.f;
    config.mainview_params_reframe.center_pos = -0.2f;
    config.mainview_params_reframe.projection_weight = 0.3f;
    velmor::StitchParams params;
    interpolateKeyFrameView(params, 12, config, cv::Matx33d::eye(), cv::Matx33d::eye(), cv::Matx33d::eye());
    EXPECT_EQ(params.output.projection, 1);
    EXPECT_EQ(params.output.projection_2, 3);
    EXPECT_FLOAT_EQ(params.output.fov, 90.f);
    EXPECT_FLOAT_EQ(params.output.pos_offset, -0.2f);
    EXPECT_FLOAT_EQ(params.output.projection_weight, 0.3f);
    // The output holds the transpose of the composed rotation, which for a rotation is its
    // inverse. Code that reads params.output.rotation has to turn it back before multiplying it
    // with other rotations.
    EXPECT_LT(maxDiff(params.output.rotation, rotationFromAngles(false, 0.f, 0.f, 30.f).t()), 1e-9);
}

TEST(KeyFrameView, OnOutsideAndBetweenKeyFrames)
{
    RenderConfig config;
    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    RenderConfig::KeyFrame a = keyAt(10, 0.f, 0);
    a.main_view.fov = 60.f;
    a.main_view.smooth_param = 5.f;
    a.main_view.center_pos = -0.1f;
    a.main_view.roll = 4.f;
    RenderConfig::KeyFrame b = keyAt(20, 40.f, 0);
    b.main_view.fov = 100.f;
    b.main_view.smooth_param = 50.f;
    b.main_view.center_pos = -0.5f;
    config.keyframes = { a, b };

    struct Case {
        int frame;
        float yaw;
        float fov;
        float smooth;
    };
    // Read before any call so that the expectation for the frame between the key frames follows
    // whatever default the configuration has.
    const float untouched = config.mainview_params_reframe.smooth_param;
    const Case cases[] = {
        { 3, 0.f, 60.f, 5.f }, // before the first: its values, smooth_param included
        { 10, 0.f, 60.f, 5.f }, // exactly on it
        { 20, 40.f, 100.f, 50.f }, { 35, 40.f, 100.f, 50.f }, // after the last
        { 15, 20.f, 80.f, untouched }, // between: smooth_param stays
    };
    for (const Case& c : cases) {
        // The call writes the interpolated view back into the configuration, so each case needs
        // its own copy. With a shared one, frame 35 would leave smooth_param at 50 and the later
        // case at frame 15, which expects it unchanged, would fail.
        RenderConfig copy = config;
        velmor::StitchParams params;
        interpolateKeyFrameView(params, c.frame, copy, cv::Matx33d::eye(), cv::Matx33d::eye(), cv::Matx33d::eye());
        EXPECT_NEAR(copy.mainview_params_reframe.yaw, c.yaw, 1e-4) << c.frame;
        EXPECT_NEAR(copy.mainview_params_reframe.fov, c.fov, 1e-4) << c.frame;
        EXPECT_NEAR(params.output.fov, c.fov, 1e-4) << c.frame;
        EXPECT_FLOAT_EQ(copy.mainview_params_reframe.smooth_param, c.smooth) << c.frame;
    }
    // The eased weight of the first key frame's mode drives the interval.
    config.keyframes[0].smooth_mode = 2;
    velmor::StitchParams params;
    interpolateKeyFrameView(params, 15, config, cv::Matx33d::eye(), cv::Matx33d::eye(), cv::Matx33d::eye());
    // Frame 15 is half way, and mode 2 turns 0.5 into a weight of 0.25. Yaw is then 0 + 0.25·40 =
    // 10, the centre -0.1 - 0.25·0.4 = -0.2, and roll, which falls from 4 to 0, is 3.
    EXPECT_NEAR(config.mainview_params_reframe.yaw, 10.f, 1e-4);
    EXPECT_NEAR(config.mainview_params_reframe.center_pos, -0.2f, 1e-5);
    EXPECT_NEAR(config.mainview_params_reframe.roll, 3.f, 1e-4);
}

// Where yaw wraps, both angles are first brought into one turn, eased along the short way, and
// then given back the whole turns of one key frame. For 530 to 190 that is 170 to -170: a quarter
// of 20 degrees gives 175, plus one turn 535. The middle wraps to -180 and becomes 180. Without
// wrapping the plain difference is used, so 170 to -170 passes through 0.
TEST(KeyFrameView, YawWrapsInTheEquirectangularViewOnly)
{
    struct Case {
        const char* name;
        bool equi;
        bool trackedStart;
        int frame;
        float from, to;
        float yaw;
    };
    // Key frames at 0 and 100, linear easing. The angles are compared as
    // stored, whole turns included: a view one turn off draws the same picture
    // but eases the wrong way towards the next key frame.
    const Case cases[] = {
        { "equi middle", true, false, 50, 170.f, -170.f, -180.f },
        { "equi quarter", true, false, 25, 170.f, -170.f, 175.f },
        { "equi three quarters", true, false, 75, 170.f, -170.f, -175.f },
        { "reframe middle", false, false, 50, 170.f, -170.f, 0.f },
        { "reframe quarter", false, false, 25, 170.f, -170.f, 85.f },
        { "reframe tracked middle", false, true, 50, 170.f, -170.f, -180.f },
        { "reframe tracked quarter", false, true, 25, 170.f, -170.f, 175.f },
        // Earlier key frame one turn up: the eased view keeps that turn.
        { "equi one turn up, middle", true, false, 50, 530.f, 190.f, 180.f },
        { "equi one turn up, quarter", true, false, 25, 530.f, 190.f, 535.f },
        { "equi two turns up, middle", true, false, 50, 730.f, 10.f, 730.f },
        // Tracked earlier key frame: the later one's turns.
        { "reframe tracked, later two turns up", false, true, 50, 10.f, 710.f, 720.f },
        { "reframe tracked, later one turn up, quarter", false, true, 25, 10.f, 370.f, 370.f },
    };
    for (const Case& c : cases) {
        RenderConfig config;
        config.proj_mode = c.equi ? RenderConfig::PROJECTION_EQUIRECTANGULAR : RenderConfig::PROJECTION_PLANAR;
        // The projection mode decides which list is read and which view is written. The keys must
        // go into the list of the mode under test, or the call would find no key frames and keep
        // the main view.
        std::vector<RenderConfig::KeyFrame> keys = { keyAt(0, c.from), keyAt(100, c.to) };
        (c.equi ? config.keyframes_equi : config.keyframes) = keys;
        // The valid range covers frame 0 alone, so the earlier key frame counts as tracked and the
        // one at 100 does not. That is enough to make the planar view wrap, this time with the
        // turns of the later key frame.
        if (c.trackedStart) {
            RenderConfig::TrackingSegment segment;
            segment.valid_start_idx = 0;
            segment.valid_end_idx = 0;
            config.track_segments.push_back(segment);
        }
        velmor::StitchParams params;
        interpolateKeyFrameView(params, c.frame, config, cv::Matx33d::eye(), cv::Matx33d::eye(), cv::Matx33d::eye());
        const RenderConfig::MainViewParams& view
            = c.equi ? config.mainview_params_equi : config.mainview_params_reframe;
        EXPECT_NEAR(view.yaw, c.yaw, 1e-3) << c.name;
        const cv::Matx33d expected = rotationFromAngles(c.equi, 0.f, 0.f, c.yaw).t();
        EXPECT_LT(maxDiff(params.output.rotation, expected), 1e-5) << c.name;
    }
}

// On a column vector the frame rotation acts first, then the source, the view and last the VR
// turn. No key frames are set, so the view angles come straight from the equirectangular main
// view.
TEST(KeyFrameView, RotationComposesVrViewSourceAndFrame)
{
    RenderConfig config;
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.mainview_params_equi.pitch = 15.f;
    config.mainview_params_equi.yaw = -40.f;
    const cv::Matx33d frame = rotationFromAngles(false, 5.f, 10.f, 0.f);
    const cv::Matx33d source = rotationFromAngles(false, 180.f, 0.f, 0.f);
    const cv::Matx33d vr = rotationFromAngles(false, 0.f, -20.f, 30.f);
    velmor::StitchParams params;
    interpolateKeyFrameView(params, 0, config, frame, source, vr);
    // The flag is true because the equirectangular view uses the other axis order; building the
    // expectation with false would describe a different view.
    const cv::Matx33d view = rotationFromAngles(true, 0.f, 15.f, -40.f);
    EXPECT_LT(maxDiff(params.output.rotation, (vr * view * source * frame).t()), 1e-6);
    // Swapping the VR and view factors has to give a visibly different matrix, otherwise the check
    // above would pass with either order.
    EXPECT_GT(maxDiff(params.output.rotation, (view * vr * source * frame).t()), 1e-3);
}

TEST(ReframeViewSource, ChoiceByJobTypeTrackingAndKeyFrames)
{
    RenderConfig withSegment;
    withSegment.proj_mode = RenderConfig::PROJECTION_PLANAR;
    RenderConfig::TrackingSegment segment;
    // The valid range runs from 10 to 30 but tracked frames exist just for 10 to 20. Frame 15
    // therefore has a recorded view, frame 25 lies inside the segment without one, and frame 40 is
    // outside it.
    segment.start_idx = 10;
    segment.valid_start_idx = 10;
    segment.valid_end_idx = 30;
    for (int i = 10; i <= 20; ++i) {
        RenderConfig::TrackingFrame frame;
        frame.frm_idx = i;
        segment.trackframes.push_back(frame);
    }
    withSegment.track_segments.push_back(segment);
    withSegment.keyframes = { keyAt(12, 0.f) };

    RenderConfig emptySegment = withSegment;
    emptySegment.track_segments[0].trackframes.clear();
    RenderConfig noKeys = withSegment;
    noKeys.keyframes.clear();
    RenderConfig keysOff = withSegment;
    keysOff.use_key_frames = false;

    using S = ReframeViewSource;
    struct Case {
        const char* name;
        RenderJob::JobType type;
        const RenderConfig* config;
        int frame;
        int tracking;
        bool single;
        S source;
    };
    // Preview and export rank their sources differently at frame 12, which has both a key frame
    // and a tracked view: preview takes the key frame, export the tracked view. Tracking states 1
    // and 2 select the tracking start even outside the segment, while 3 bypasses the recorded
    // views. The single-lens check comes in for a preview without key frames, but an export stays
    // with the key frame source even when its list is empty.
    const Case cases[] = {
        { "refresh uses the main view", RenderJob::JOB_REFRESH, &withSegment, 15, 0, false, S::MainView },
        { "key frames off", RenderJob::JOB_EXPORT, &keysOff, 15, 0, false, S::MainView },
        { "preview tracked frame", RenderJob::JOB_PREVIEW, &withSegment, 15, 0, false, S::TrackingFrame },
        { "preview key frame beats tracking", RenderJob::JOB_PREVIEW, &withSegment, 12, 0, false, S::KeyFrames },
        { "export uses the tracked frame at a key frame", RenderJob::JOB_EXPORT, &withSegment, 12, 0, false,
            S::TrackingFrame },
        { "export segment without frames", RenderJob::JOB_EXPORT, &emptySegment, 15, 0, false, S::KeyFrames },
        { "playback segment without frames", RenderJob::JOB_PLAY, &emptySegment, 15, 0, false, S::KeyFrames },
        { "frame past the recorded ones", RenderJob::JOB_EXPORT, &withSegment, 25, 0, false, S::KeyFrames },
        { "tracking run starting", RenderJob::JOB_PREVIEW, &withSegment, 15, 2, false, S::TrackingStart },
        { "tracking run detecting outside", RenderJob::JOB_EXPORT, &withSegment, 40, 1, false, S::TrackingStart },
        { "running tracker ignores the segment", RenderJob::JOB_PLAY, &withSegment, 15, 3, false, S::KeyFrames },
        { "single lens without key frames", RenderJob::JOB_PREVIEW, &noKeys, 40, 0, true, S::SingleLensValidity },
        { "single lens export keeps key frames", RenderJob::JOB_EXPORT, &noKeys, 40, 0, true, S::KeyFrames },
        { "single lens with key frames", RenderJob::JOB_PLAY, &withSegment, 40, 0, true, S::KeyFrames },
        { "other job types", RenderJob::JOB_END, &withSegment, 15, 0, false, S::Unchanged },
    };
    for (const Case& c : cases) {
        // The same configuration is given as job snapshot and as fresh state, so these cases do
        // not depend on which of the two is read; the checks after the loop separate them.
        const ReframeViewChoice choice
            = chooseReframeViewSource(c.type, *c.config, *c.config, c.frame, c.tracking, c.single);
        EXPECT_EQ(int(choice.source), int(c.source)) << c.name;
        // The segment index is compared just for tracked views, where it tells the caller which
        // segment to read; the list has one entry, so it must be 0.
        if (c.source == S::TrackingFrame) {
            EXPECT_EQ(choice.segment, 0) << c.name;
        }
    }

    // Preview reads the segment list of the fresh configuration: one that lost its segments falls through.
    RenderConfig fresh = withSegment;
    fresh.track_segments.clear();
    EXPECT_EQ(int(chooseReframeViewSource(RenderJob::JOB_PREVIEW, withSegment, fresh, 15, 0, false).source),
        int(S::KeyFrames));
    // Export keeps to its snapshot whatever the item holds now.
    EXPECT_EQ(int(chooseReframeViewSource(RenderJob::JOB_EXPORT, withSegment, fresh, 15, 0, false).source),
        int(S::TrackingFrame));
}

// The recorded frames are 5, 6 and 7. Frames 4 and 8 lie directly outside on either side and must
// give a null pointer, which callers have to check before use.
TEST(ReframeViewSource, TrackedFrameIndexFromTheSegmentStart)
{
    RenderConfig::TrackingSegment segment;
    segment.start_idx = 5;
    for (int i = 0; i < 3; ++i) {
        RenderConfig::TrackingFrame frame;
        frame.frm_idx = 5 + i;
        segment.trackframes.push_back(frame);
    }
    EXPECT_EQ(trackingFrameAt(segment, 4), nullptr);
    // An ASSERT rather than an EXPECT, because the next line dereferences the pointer and the test
    // must stop here if it is null.
    ASSERT_NE(trackingFrameAt(segment, 6), nullptr);
    EXPECT_EQ(trackingFrameAt(segment, 6)->frm_idx, 6);
    EXPECT_EQ(trackingFrameAt(segment, 8), nullptr);
}

// The two main views are copied over and the rest of the fresh configuration stays. The derived
// one has no key frames, so copying it whole would drop the key frame added here.
TEST(StoreDerivedView, KeepsEditsMadeMeanwhile)
{
    RenderConfig derived;
    derived.mainview_params_reframe.yaw = 33.f;
    derived.mainview_params_equi.pitch = -12.f;
    RenderConfig fresh;
    fresh.color_correction_on = true; // edited on the GUI thread while the frame rendered
    fresh.keyframes = { keyAt(3, 1.f) };
    storeDerivedView(derived, fresh);
    EXPECT_FLOAT_EQ(fresh.mainview_params_reframe.yaw, 33.f);
    EXPECT_FLOAT_EQ(fresh.mainview_params_equi.pitch, -12.f);
    EXPECT_TRUE(fresh.color_correction_on);
    EXPECT_EQ(fresh.keyframes.size(), 1u);
}

TEST(TrackedView, SuppliesTheViewAndRotation)
{
    RenderConfig::TrackingFrame tracked;
    tracked.main_view.yaw = 25.f;
    tracked.main_view.pitch = -10.f;
    tracked.main_view.fov = 70.f;
    tracked.main_view.center_pos = -0.6f;
    tracked.main_view.projection_weight = 0.4f;
    RenderConfig config;
    velmor::StitchParams params;
    // Starts as identity so that the comparison below shows the call really wrote it. It receives
    // the view rotation alone, whereas the return value also includes the source and frame
    // rotations.
    cv::Matx33d mainView = cv::Matx33d::eye();
    const cv::Matx33d source = rotationFromAngles(false, 180.f, 0.f, 0.f);
    const cv::Matx33d frame = rotationFromAngles(false, 0.f, 8.f, 3.f);
    const cv::Matx33d view = applyTrackedView(tracked, config, params, mainView, source, frame);
    const cv::Matx33d expectedMain = rotationFromAngles(false, 0.f, -10.f, 25.f);
    EXPECT_LT(maxDiff(mainView, expectedMain), 1e-9);
    EXPECT_LT(maxDiff(view, expectedMain * source * frame), 1e-9);
    // The caller gets the product as it is, while the output parameters keep its transpose, the
    // same convention as with interpolated views.
    EXPECT_LT(maxDiff(params.output.rotation, view.t()), 1e-12);
    EXPECT_FLOAT_EQ(config.mainview_params_reframe.yaw, 25.f);
    EXPECT_FLOAT_EQ(params.output.fov, 70.f);
    EXPECT_FLOAT_EQ(params.output.pos_offset, -0.6f);
    EXPECT_FLOAT_EQ(params.output.projection_weight, 0.4f);
}

TEST(EquiProjection, VrWindowOrPlainEquirectangular)
{
    RenderConfig::VRDisplayParams display;
    display.pitch = 20.f;
    display.yaw = -30.f;
    display.h_fov = 85.f;
    // Yaw turns about y, pitch about x: Rx(pitch)·Ry(yaw).
    const cv::Matx33d expected
        = rotationFromAngles(false, 0.f, display.pitch, 0.f) * rotationFromAngles(false, 0.f, 0.f, display.yaw);
    EXPECT_LT(maxDiff(vrDisplayRotation(display), expected), 1e-6);

    velmor::StitchParams params;
    // Nonzero starting values make the reset visible. The VR window is a planar view with its own
    // field of view, and a leftover weight or offset from an earlier view would distort it.
    params.output.projection_weight = 0.7f;
    params.output.pos_offset = -0.4f;
    applyEquiProjection(true, display, params);
    EXPECT_EQ(params.output.projection, 1);
    EXPECT_FLOAT_EQ(params.output.fov, 85.f);
    EXPECT_FLOAT_EQ(params.output.pos_offset, 0.f);
    EXPECT_FLOAT_EQ(params.output.projection_weight, 0.f);

    // The weight is set again because the call before zeroed it. A fov of 100 differs from the
    // display's 85, so its survival shows that the plain equirectangular case ignores the display
    // parameters.
    params.output.projection_weight = 0.7f;
    params.output.fov = 100.f;
    applyEquiProjection(false, display, params);
    EXPECT_EQ(params.output.projection, 2);
    EXPECT_FLOAT_EQ(params.output.fov, 100.f);
    EXPECT_FLOAT_EQ(params.output.projection_weight, 0.f);
}

// Half of the view is 50 degrees, so turned by 60 it reaches 110, past the limit of 90. There are
// two ways back: narrow the view, or reduce the turn to 90 - 50 = 40. Comparison with the last
// parameters decides: equal angles mean the turn stands and the fov gives way, a changed angle
// means the turn gives way and the fov stays at 100.
TEST(SingleLensView, CorrectionKeepsTheViewInsideTheLens)
{
    // A 100-degree view turned 60 degrees sideways (roll is the angle the lens
    // check turns about y) reaches past the lens's 90 degrees.
    auto makeView = [](float roll) {
        velmor::StitchParams p;
        p.output.fov = 100.f;
        p.output.ratio = 2.f;
        p.output.roll = roll;
        p.output.pos_offset = 0.f;
        return p;
    };
    struct Case {
        const char* name;
        float lastRoll;
        bool shrinksFov;
    };
    const Case cases[] = {
        { "angles unchanged: the field of view shrinks", 60.f, true },
        { "just turned: the turn is pulled back", 20.f, false },
    };
    for (const Case& c : cases) {
        velmor::StitchParams params = makeView(60.f);
        const velmor::StitchParams last = makeView(c.lastRoll);
        RenderConfig config;
        // A value outside the correction's concern: the corrected view is written back into the
        // configuration, and smooth_param must survive that.
        config.mainview_params_reframe.smooth_param = 12.f;
        const cv::Matx33d rotation = correctSingleLensView(params, last, config);
        const RenderConfig::MainViewParams& view = config.mainview_params_reframe;
        if (c.shrinksFov) {
            EXPECT_LT(params.output.fov, 95.f) << c.name;
            EXPECT_FLOAT_EQ(params.output.roll, 60.f) << c.name;
        } else {
            EXPECT_FLOAT_EQ(params.output.fov, 100.f) << c.name;
            // The small excess over 40 leaves room for rounding in the search for the limit.
            EXPECT_LE(params.output.roll, 40.01f) << c.name;
        }
        EXPECT_FLOAT_EQ(view.fov, params.output.fov) << c.name;
        EXPECT_FLOAT_EQ(view.roll, params.output.roll) << c.name;
        EXPECT_FLOAT_EQ(view.center_pos, params.output.pos_offset) << c.name;
        EXPECT_FLOAT_EQ(view.smooth_param, 12.f) << c.name;
        // The returned rotation is built from the corrected angles in the planar axis order and is
        // not transposed, so it agrees with what the configuration now holds.
        EXPECT_LT(maxDiff(rotation, rotationFromAngles(false, view.roll, view.pitch, view.yaw)), 1e-12) << c.name;
    }
}

TEST(SmoothWeight, EveryPresetAtQuarters)
{
    struct Case {
        int mode;
        float w25, w50, w75;
    };
    const Case cases[] = {
        { 0, 0.25f, 0.5f, 0.75f },
        { 5, 0.25f, 0.5f, 0.75f },
        { -1, 0.25f, 0.5f, 0.75f },
        { 1, 0.198437f, 0.5375f, 0.857812f },
        { 2, 0.0625f, 0.25f, 0.5625f },
        { 3, 0.4375f, 0.75f, 0.9375f },
        { 4, 0.15625f, 0.5f, 0.84375f },
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(getSmoothWeight(c.mode, 0.25f), c.w25, 1e-5) << c.mode;
        EXPECT_NEAR(getSmoothWeight(c.mode, 0.5f), c.w50, 1e-5) << c.mode;
        EXPECT_NEAR(getSmoothWeight(c.mode, 0.75f), c.w75, 1e-5) << c.mode;
        EXPECT_NEAR(getSmoothWeight(c.mode, 0.f), 0.f, 1e-6) << c.mode;
        EXPECT_NEAR(getSmoothWeight(c.mode, 1.f), 1.f, 1e-6) << c.mode;
    }
    // The x coordinates never reach the weight: the curve parameter is t itself.
    EXPECT_FLOAT_EQ(getBezierPoint({ { 0.f, 0.f }, { 0.42f, 0.f }, { 1.f, 1.f } }, 0.5f).y, 0.25f);
}

TEST(InterpolateMainView, EmptyListKeepsOrTakesTheFallback)
{
    RenderConfig config;
    config.mainview_params_reframe.yaw = 33.f;
    RenderConfig::MainViewParams fallback;
    fallback.yaw = -12.f;
    fallback.smooth_param = 7.f;

    // The target is a member of the configuration passed alongside it, so the function reads and
    // writes the same object. Without key frames or a fallback it must leave the target as it was.
    interpolateMainView(config, 5, config.keyframes, config.mainview_params_reframe);
    EXPECT_FLOAT_EQ(config.mainview_params_reframe.yaw, 33.f);

    // The fallback replaces the view as a whole, smooth_param included, unlike interpolation
    // between two key frames.
    interpolateMainView(config, 5, config.keyframes, config.mainview_params_reframe, &fallback);
    EXPECT_FLOAT_EQ(config.mainview_params_reframe.yaw, -12.f);
    EXPECT_FLOAT_EQ(config.mainview_params_reframe.smooth_param, 7.f);
}

TEST(InterpolateMainView, OneKeyFrameAndKeyFramesSharingAnIndex)
{
    RenderConfig config;
    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    RenderConfig::KeyFrame only = keyAt(20, 45.f, 4);
    only.main_view.smooth_param = 3.f;
    only.main_view.fov = 70.f;
    config.keyframes = { only };
    for (int frame : { 0, 20, 90 }) {
        // A new target for each frame, so that a call that wrote nothing could not pass on the
        // values left by the one before. The easing mode 4 has no influence, as there is no second
        // key frame to ease towards.
        RenderConfig::MainViewParams target;
        interpolateMainView(config, frame, config.keyframes, target);
        EXPECT_FLOAT_EQ(target.yaw, 45.f) << frame;
        EXPECT_FLOAT_EQ(target.fov, 70.f) << frame;
        EXPECT_FLOAT_EQ(target.smooth_param, 3.f) << frame;
    }

    // A then B at 10, C at 20: frame 10 takes A, frames after it ease from B.
    config.keyframes = { keyAt(10, 10.f, 0), keyAt(10, 50.f, 0), keyAt(20, 150.f, 0) };
    RenderConfig::MainViewParams target;
    interpolateMainView(config, 10, config.keyframes, target);
    EXPECT_FLOAT_EQ(target.yaw, 10.f);
    interpolateMainView(config, 15, config.keyframes, target);
    // Half way from B to C is 50 + 0.5·100 = 100; easing from A would give 80, so the value shows
    // which of the two key frames at 10 was used.
    EXPECT_FLOAT_EQ(target.yaw, 100.f);
}

TEST(InterpolateMainView, MidpointOfEveryParameterAndSmoothParamUntouched)
{
    RenderConfig config;
    config.proj_mode = RenderConfig::PROJECTION_PLANAR;
    RenderConfig::KeyFrame a = keyAt(0, 10.f, 4);
    // The values follow the declaration order of the members: roll, pitch, yaw, fov, centre,
    // projection weight, smooth_param. Reordering the struct would silently give them other
    // meanings here.
    a.main_view = { 2.f, -20.f, 10.f, 60.f, -0.2f, 0.f, 9.f };
    RenderConfig::KeyFrame b = keyAt(10, 30.f, 0);
    b.main_view = { 6.f, 20.f, 30.f, 100.f, -0.6f, 1.f, 40.f };
    config.keyframes = { a, b };
    // 55 is neither key frame's value nor their mean of 24.5, so copying from either end or
    // interpolating would both be noticed. Mode 4 is symmetric and gives exactly half at frame 5,
    // which keeps the other expectations plain means.
    config.mainview_params_reframe.smooth_param = 55.f;
    interpolateMainView(config, 5, config.keyframes, config.mainview_params_reframe);
    const RenderConfig::MainViewParams& v = config.mainview_params_reframe;
    EXPECT_NEAR(v.roll, 4.f, 1e-5);
    EXPECT_NEAR(v.pitch, 0.f, 1e-5);
    EXPECT_NEAR(v.yaw, 20.f, 1e-5);
    EXPECT_NEAR(v.fov, 80.f, 1e-4);
    EXPECT_NEAR(v.center_pos, -0.4f, 1e-6);
    EXPECT_NEAR(v.projection_weight, 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(v.smooth_param, 55.f);
}

// For the planar view the tracking flags pick the rule. With neither key frame tracked the raw
// angles are eased; with one tracked, the short way is taken and the turns of the untracked one
// are added; with both, no turns are added. From 370 to 30 the wrapped middle is 20, which becomes
// 380 when the later one is tracked and stays 20 when both are. The equirectangular view keeps the
// earlier turns whatever the flags say.
TEST(InterpolateMainView, AngleRulesByModeAndTrackingFlags)
{
    struct Case {
        const char* name;
        bool equi;
        bool prevTracked;
        bool nextTracked;
        float from, to;
        int frame; // of 0 .. 100, linear easing
        float yaw;
    };
    const Case cases[] = {
        { "equi across the seam", true, false, false, 170.f, -170.f, 50, -180.f },
        { "reframe through zero", false, false, false, 170.f, -170.f, 50, 0.f },
        { "equi keeps the earlier turn", true, false, false, 350.f, 10.f, 50, 360.f },
        { "equi at the start of the span", true, false, false, 350.f, 10.f, 1, 350.2f },
        { "earlier tracked: later turns", false, true, false, 10.f, 710.f, 50, 720.f },
        { "later tracked: earlier turns", false, false, true, 370.f, 30.f, 50, 380.f },
        { "both tracked: no turns", false, true, true, 370.f, 30.f, 50, 20.f },
        { "equi ignores tracking", true, true, true, 370.f, 30.f, 50, 380.f },
    };
    for (const Case& c : cases) {
        RenderConfig config;
        config.proj_mode = c.equi ? RenderConfig::PROJECTION_EQUIRECTANGULAR : RenderConfig::PROJECTION_PLANAR;
        // The keys are passed directly and not stored in the configuration, which here supplies
        // the projection mode and the tracking segments.
        const std::vector<RenderConfig::KeyFrame> keys = { keyAt(0, c.from, 0), keyAt(100, c.to, 0) };
        auto segmentAt = [&](int frame) {
            RenderConfig::TrackingSegment segment;
            segment.start_idx = segment.valid_start_idx = frame - 5;
            segment.end_idx = segment.valid_end_idx = frame;
            // Five frames back from 0 would start the segment at a negative index, so it runs
            // forward from 0 to 5 instead. Either way it contains its own key frame and stays
            // clear of the other, so the two flags can be set independently.
            if (frame == 0) {
                segment.start_idx = segment.valid_start_idx = 0;
                segment.end_idx = segment.valid_end_idx = 5;
            }
            config.track_segments.push_back(segment);
        };
        if (c.prevTracked) {
            segmentAt(0);
        }
        if (c.nextTracked) {
            segmentAt(100);
        }
        RenderConfig::MainViewParams target;
        interpolateMainView(config, c.frame, keys, target);
        EXPECT_NEAR(target.yaw, c.yaw, 1e-3) << c.name;
    }
}
