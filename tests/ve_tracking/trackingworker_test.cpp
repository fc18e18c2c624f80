// The tracking worker's box geometry, set-up rules, detector refinement and
// re-finding, gates and orientation control, on a worker whose view fields
// are set directly (no OpenGL) and with stand-in models.
#include <cmath>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "tracking_fakes.h"
#include "ve_cv_core/projector.h"
#include "ve_tracking/trackingworker.h"

using namespace velmor;
using objectionDetection::BoxInfo;
using trackingtest::ColourTracker;
using trackingtest::ScriptedDetector;

namespace {

bool never(const uchar*)
{
    return false;
}

// A worker with a 640 x 320 view (a 1920 x 960 frame), fields as after initGL,
// and a stand-in tracker and scripted detector.
struct Fixture {
    // The worker takes ownership of both models, so the raw pointers are read before the moves
    // leave the unique_ptrs null. They do not own anything and stay valid only while the worker
    // keeps its models; a test that releases the models must not use them afterwards.
    Fixture(const std::string& name = "stark-lightning")
    {
        auto t = std::make_unique<ColourTracker>(never);
        auto d = std::make_unique<ScriptedDetector>();
        tracker = t.get();
        detector = d.get();
        // A constructor cannot use the ASSERT_ macros, which return from the function they stand
        // in, so a failed set-up is recorded and the test body still runs.
        EXPECT_TRUE(w.initModel(std::move(t), std::move(d), name, 45.f));
        // One view pixel stands for 3 x 3 frame pixels. The area limits tested below count frame
        // pixels, so their numbers depend on this factor.
        w.downscale = 3;
        w.trackWidth = 640;
        w.trackHeight = 320;
        // Both fields of view are equal, so carrying a box from the tracking view to the base view
        // leaves it as it is. The orientation tests rely on this when they compare centerBbox with
        // curBbox.
        w.baseFov = w.trackFov = 100;
        w.centerPos = -0.4f;
        w.fps = 30;
        w.viewRotation = cv::Matx33d::eye();
        // The projector description repeats the size, field of view and centre position set above.
        // Change them together, or the box geometry and the projection would describe different
        // views.
        describePlanarView(w.trackView, 640, 320, 100, -0.4f);
    }
    TrackingWorker w;
    ColourTracker* tracker;
    ScriptedDetector* detector;
};

// Turns a position and size into the corner form the detector delivers, with the right and bottom
// edges one past the last pixel: (50, 50, 20, 20) becomes 50, 50, 70, 70.
BoxInfo corners(const cv::Rect& r, int label, float score = 0.9f)
{
    return { r.x, r.y, r.x + r.width, r.y + r.height, label, score };
}

// The angle of the rotation that leads from a to b, in radians. The absolute value makes q and -q,
// which are the same rotation, compare as equal. Dividing by the norms allows quaternions that are
// not of unit length, and the limit of 1 keeps rounding from pushing acos out of its domain.
double angleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b)
{
    return 2 * std::acos(std::min(1.0, std::fabs(a.coeffs().dot(b.coeffs()) / (a.norm() * b.norm()))));
}

// ---------------------------------------------------------------------------
// Box geometry

TEST(TrackingGeometry, BoxesRescaleAboutTheViewCentre)
{
    // Edges scale about the centre by tan(from / 2) / tan(to / 2), 2.556 from 100 to 50 degrees.
    // The left edge 300 lies 20 left of 320 and goes to 320 - 51.1 = 268.9, the right one to
    // 371.1; rounding outward gives 268 to 372, a width of 104. Edges are then clipped to the
    // view, so a box pushed out of it collapses to zero size on the border. The odd view of 641 x
    // 321 clips at 640 and 320.
    struct Case {
        int W, H;
        float from, to;
        cv::Rect in, out;
    } cases[] = {
        { 640, 320, 100, 50, { 300, 140, 40, 40 }, { 268, 108, 104, 104 } },
        { 640, 320, 50, 100, { 300, 140, 40, 40 }, { 312, 152, 16, 16 } },
        { 640, 320, 100, 100, { 300, 140, 40, 40 }, { 300, 140, 40, 40 } },
        { 640, 320, 100, 50, { 0, 0, 100, 100 }, { 0, 0, 0, 7 } },
        { 640, 320, 100, 50, { 600, 300, 100, 100 }, { 640, 320, 0, 0 } },
        { 641, 321, 100, 100, { 600, 300, 100, 100 }, { 600, 300, 40, 20 } },
    };
    TrackingWorker w;
    for (const auto& c : cases) {
        w.trackWidth = c.W;
        w.trackHeight = c.H;
        cv::Rect out;
        w.bboxTransform(c.from, c.to, c.in, out);
        EXPECT_EQ(out, c.out) << c.in << " " << c.from << " -> " << c.to;
        cv::Rect same = c.in; // in and out may be one box
        w.bboxTransform(c.from, c.to, same, same);
        EXPECT_EQ(same, c.out);
    }
    // Division drops the fraction: 61 / 3 gives 20 and 121 / 3 gives 40. It cuts toward zero, so
    // -5 / 3 gives -1 and not the -2 that rounding down would give.
    EXPECT_EQ(w.bboxScale({ 30, 61, 90, 121 }, 3), cv::Rect(10, 20, 30, 40));
    EXPECT_EQ(w.bboxScale({ -5, 0, 3, 3 }, 3).x, -1);
}

TEST(TrackingGeometry, BoxProjectionFollowsThePlanarProjector)
{
    TrackingWorker w;
    const cv::Rect box(300, 140, 40, 40);
    cv::Rect same = box;
    // Projecting between two identical views must give the box back. One pixel is allowed for the
    // way through directions and back to whole pixels.
    w.bboxProjection(640, 320, cv::Matx33d::eye(), 100, -0.4f, cv::Matx33d::eye(), 100, -0.4f, same);
    EXPECT_NEAR(same.x, box.x, 1);
    EXPECT_NEAR(same.y, box.y, 1);
    EXPECT_NEAR(same.width, box.width, 1);
    EXPECT_NEAR(same.height, box.height, 1);

    // View 2 turned by 10 degrees of yaw: the box moves to where view 2's own
    // projector shows the direction of view 1's box centre.
    cv::Matx33d R2;
    GeoTransform::eulerAngles2Rotation(0, 0, 10.f * static_cast<float>(M_PI) / 180.f, R2);
    cv::Rect moved = box;
    w.bboxProjection(640, 320, cv::Matx33d::eye(), 100, -0.4f, R2, 80, 0.f, moved);
    ObservationParameter v1, v2;
    describePlanarView(v1, 640, 320, 100, -0.4f);
    describePlanarView(v2, 640, 320, 80, 0.f);
    // The rotation goes into the message as nine numbers, row by row. Indices 0, 4 and 8 are the
    // diagonal, so view 1 gets the identity and view 2 gets R2, the same pair that was passed to
    // bboxProjection.
    for (int i = 0; i < 9; ++i) {
        v1.mutable_planar_parameter()->add_rotation(i % 4 == 0 ? 1.f : 0.f);
        v2.mutable_planar_parameter()->add_rotation(static_cast<float>(R2.val[i]));
    }
    const auto p1 = ProjectorFactory::makeProjector(v1), p2 = ProjectorFactory::makeProjector(v2);
    float x, y, z, u, v;
    // The projectors count pixels on the whole plane, so the view's own origin, roi, is added
    // before the lookup and subtracted after it. (320, 160) is the centre of the box: 300 + 20 and
    // 140 + 20. The ASSERTs stop the test when a direction has no image, because u and v would
    // then be unset.
    ASSERT_TRUE(p1->backward2Point(p1->roi[0] + 320.f, p1->roi[1] + 160.f, x, y, z));
    ASSERT_TRUE(p2->forward2Pixel(x, y, z, u, v));
    u -= p2->roi[0];
    v -= p2->roi[1];
    // Under a turned perspective the middle of the projected box is not exactly the image of the
    // box's middle, which together with rounding is why two pixels are allowed.
    EXPECT_NEAR(moved.x + moved.width / 2.0, u, 2.0);
    EXPECT_NEAR(moved.y + moved.height / 2.0, v, 2.0);
    EXPECT_GT(moved.width, box.width); // a narrower field of view magnifies
    EXPECT_NE(moved.x, box.x);
}

TEST(TrackingGeometry, FieldOfViewFollowsTheBoxSize)
{
    // In a stitched view the result is kept between 30 and 120 degrees, in the single-lens rows
    // between 50 and 100. The limit comes before the blend: the last row mixes 0.4 x 100 with 0.6
    // x 120 and gives 112, where the unlimited 126 would give 115.6.
    struct Case {
        const char* what;
        bool single;
        int W, H;
        cv::Rect box;
        int frameCount;
        float before, expected;
    } cases[] = {
        { "126 degrees limited to 120", false, 426, 240, { 0, 0, 100, 100 }, 0, 100, 120 },
        { "zero width gives the lower bound", false, 640, 320, { 0, 0, 0, 50 }, 0, 100, 30 },
        { "zero height gives the upper bound", false, 640, 320, { 0, 0, 50, 0 }, 0, 100, 120 },
        { "single lens, zero width", true, 640, 320, { 0, 0, 0, 50 }, 0, 100, 50 },
        { "single lens, zero height", true, 640, 320, { 0, 0, 50, 0 }, 0, 100, 100 },
        { "blended once tracking", false, 426, 240, { 0, 0, 100, 100 }, 3, 100, 0.4f * 100 + 0.6f * 120 },
    };
    for (const auto& c : cases) {
        TrackingWorker w;
        w.singleMedia = c.single;
        w.trackWidth = c.W;
        w.trackHeight = c.H;
        w.baseFov = w.singleFov = 100;
        w.trackFov = c.before;
        w.curBbox = c.box;
        w.frameCount = c.frameCount;
        w.modifyFov();
        EXPECT_NEAR(w.trackFov, c.expected, 1e-4) << c.what;
    }
    TrackingWorker w;
    w.trackWidth = 426;
    w.trackHeight = 240;
    w.baseFov = 100;
    w.curBbox = { 0, 0, 100, 100 };
    w.modifyFov();
    // The box side is measured against the root of a fixed share of the view area: 0.036 x 426 x
    // 240 = 3680.64, root 60.67, so the ratio is 1.648. Times tan(50 degrees) this is the tangent
    // of 63 degrees, which is where the 126 degrees in the first row above come from.
    EXPECT_NEAR(w.zoomRatio, 100 / std::sqrt(3680.64), 1e-4);
}

TEST(TrackingGeometry, ReferenceProjectionFollowsTheTrackingFieldOfView)
{
    Fixture f;
    f.w.trackFov = 60;
    // The field of view may change between steps, so the projector description has to be brought
    // into line with it. The horizontal limits are half the angle to each side.
    f.w.syncProjectorFov();
    const PlanarParameter& p = f.w.trackView.planar_parameter();
    EXPECT_FLOAT_EQ(p.h_fov(1), 30);
    EXPECT_FLOAT_EQ(p.h_fov(0), -30);
    // The view is twice as wide as it is high, so the vertical half angle follows from half the
    // tangent and not from half the angle: atan(tan 30 / 2) = 16.1 degrees, not 15.
    EXPECT_NEAR(p.v_fov(1), std::atan(std::tan(M_PI / 6) / 2) * 180 / M_PI, 1e-4);
    EXPECT_FLOAT_EQ(p.center_pos(), -0.4f);
    // Minus the identity is not a rotation at all. It serves as a value that could not be there by
    // default, so finding -1 shows that the matrix was passed through.
    f.w.prepareVRDiaplayParam(cv::Matx33d::eye() * -1, 70, 1.5f, -0.2f);
    EXPECT_FLOAT_EQ(f.w.vrDisplayParams.output.fov, 70);
    EXPECT_FLOAT_EQ(f.w.vrDisplayParams.output.ratio, 1.5f);
    EXPECT_FLOAT_EQ(f.w.vrDisplayParams.output.pos_offset, -0.2f);
    EXPECT_EQ(f.w.vrDisplayParams.output.rotation(0, 0), -1);
}

TEST(TrackingGeometry, SmoothFusionBlendsTowardTheCorrectedBox)
{
    // In the first row the boxes share 40 of 100 columns, and the result moves 16 of the 60 pixels
    // toward the corrected box. The less the two agree, the more of the old box is kept.
    struct Case {
        cv::Rect a, b, out;
    } cases[] = {
        { { 0, 0, 100, 100 }, { 60, 0, 100, 100 }, { 16, 0, 100, 100 } },
        { { 10, 10, 50, 50 }, { 10, 10, 50, 50 }, { 10, 10, 50, 50 } }, // coverage 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(smoothFusion(c.a, c.b, 0.6f), c.out) << c.a << " " << c.b;
    // A corrected box with a zero side: no division by zero, a finite blend.
    for (const cv::Rect b : { cv::Rect(50, 50, 0, 40), cv::Rect(50, 50, 40, 0), cv::Rect(0, 0, 0, 0) }) {
        const cv::Rect r = smoothFusion({ 0, 0, 100, 100 }, b, 0.6f);
        EXPECT_GE(r.width, 0) << b;
        EXPECT_GE(r.height, 0) << b;
        // Converting NaN or infinity to int has no defined result and tends to give a huge number.
        // The wide limit does not fix the blend itself, it only catches such values.
        EXPECT_LT(std::abs(r.x) + std::abs(r.y), 200) << b;
    }
}

TEST(TrackingGeometry, IouChoiceBlendsBetweenTheThresholds)
{
    Fixture f;
    // Two 100 x 100 boxes 25 apart: IoU 7500 / 12500 = 0.6.
    const cv::Rect a(0, 0, 100, 100), b(25, 0, 100, 100);
    cv::Rect out;
    // The result lies 15 of the 25 pixels on the way from the first box to the second.
    f.w.fusionBbox(a, b, out);
    EXPECT_EQ(out, cv::Rect(15, 0, 100, 100));
    f.w.fusionBbox(a, a, out);
    EXPECT_EQ(out, a);
    // Here only 20 columns are shared: IoU 2000 / 18000 = 0.11. That is under the lower threshold,
    // so the second box is taken whole, without a blend.
    f.w.fusionBbox(a, { 80, 0, 100, 100 }, out);
    EXPECT_EQ(out, cv::Rect(80, 0, 100, 100));
}

// ---------------------------------------------------------------------------
// Accessors and model set-up

TEST(TrackingWorkerState, AccessorsReportDegreesAndFramePixels)
{
    TrackingWorker w;
    w.roll = 0;
    w.pitch = static_cast<float>(M_PI / 2);
    w.yaw = static_cast<float>(-M_PI);
    float r, p, y;
    w.getEulerAnglesDeg(r, p, y);
    EXPECT_FLOAT_EQ(r, 0);
    EXPECT_NEAR(p, 90, 1e-4);
    EXPECT_NEAR(y, -180, 1e-4);
    w.curBbox = { 10, 20, 30, 40 };
    EXPECT_EQ(w.getCurBbox(), cv::Rect(10, 20, 30, 40)); // before initGL: downscale 1
    w.downscale = 3;
    EXPECT_EQ(w.getCurBbox(), cv::Rect(30, 60, 90, 120));
}

TEST(TrackingWorkerState, EveryEntryPointRefusesWithoutModels)
{
    LoggerCapture log;
    TrackingWorker w;
    w.trackWidth = 640;
    w.trackHeight = 320;
    cv::Mat frame(320, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Rect box(300, 140, 40, 40);
    // The textures are default ones and there is no OpenGL context, so each refusal has to come
    // before the worker touches its inputs.
    const std::array<Texture, 2> none;
    const StitchParams params;
    w.setBbox(none, params, cv::Matx33d::eye(), box, true);
    w.setBboxSingleMedia(none, params, cv::Matx33d::eye(), box, true);
    EXPECT_EQ(w.frameCount, 0);
    EXPECT_TRUE(w.getPreSelectedTarget(frame, 100, -0.4f).empty());
    EXPECT_FALSE(w.getFrameDetection(frame, box));
    // The return values differ in meaning: this method gives 0 for found and 1 for not found,
    // while getFrameDetection gives true for found and initialTemplateDetection gives 1 for found.
    EXPECT_EQ(w.getFrameDetectionV2(frame, box), 1);
    EXPECT_FALSE(w.modifyTrackBox(frame, box));
    EXPECT_EQ(w.initialTemplateDetection(frame, box), 0);
    EXPECT_EQ(w.calcOrientByTrackPanoramaMedia(none, params, cv::Matx33d::eye(), 2, 3, true), 0);
    EXPECT_EQ(w.calcOrientByTrackSingleMedia(none, params, cv::Matx33d::eye(), 3, true), 0);
    cv::Rect region;
    w.calcOrientInternal(region, 1);
    EXPECT_FALSE(w.tracking);
    EXPECT_EQ(w.getTrackInfo().score, 0.f);
    // A refused call must also leave the caller's box as it was, since the same variable went
    // through all the calls above.
    EXPECT_EQ(box, cv::Rect(300, 140, 40, 40));
    const auto records = log.take();
    // The two calls that set the box log this same sentence, hence two lines. The other entry
    // points are looked up by their own names below.
    EXPECT_EQ(
        countLogLines(records, "TrackingWorker", "TrackingWorker has not been initialized! Pleaze initialize first!"),
        2u);
    // "getFrameDetection" is also the beginning of "getFrameDetectionV2", so the word "refused" is
    // added to keep the V2 line from standing in for it.
    for (const char* op : { "getPreSelectedTarget", "getFrameDetection refused", "getFrameDetectionV2",
             "modifyTrackBox", "initialTemplateDetection", "calcOrientByTrackPanoramaMedia",
             "calcOrientByTrackSingleMedia", "calcOrientInternal" })
        EXPECT_GE(countLogLines(records, "TrackingWorker", op), 1u) << op;
}

TEST(TrackingWorkerState, ModelLoadingFailsCleanlyAndIsNotRepeated)
{
    LoggerCapture log;
    TrackingWorker w;
    // All four buffers point into this one string, which therefore has to outlive every initModel
    // call that gets them.
    std::string junk(300, 'x');
    const std::vector<std::pair<unsigned char*, long>> buffers(
        4, { reinterpret_cast<unsigned char*>(&junk[0]), static_cast<long>(junk.size()) });
    w.initModel(buffers, 32.f, 45.f, true, 0);
    EXPECT_FALSE(w.modelInited);
    EXPECT_EQ(w.tracker, nullptr);
    EXPECT_EQ(w.detector, nullptr);
    // The percentage is stored as a fraction, 45 as 0.45, and it is stored even though loading the
    // models failed.
    EXPECT_FLOAT_EQ(w.highConfidence, 0.45f);
    EXPECT_TRUE(log.saw(" failed to initialize tracking model !"));
    // With an empty list there is no buffer to look at, so the worker must give up before it
    // indexes one.
    w.initModel(std::vector<std::pair<unsigned char*, long>>(), 32.f, 45.f, false, 0);
    EXPECT_FALSE(w.modelInited);
    EXPECT_EQ(w.trackerName, "nanotrack");

    // The failed attempts must not block a later one: a good pair of models is still accepted
    // after them.
    ASSERT_TRUE(w.initModel(
        std::make_unique<ColourTracker>(never), std::make_unique<ScriptedDetector>(), "stark-lightning", 45.f));
    // The address is compared because a second load that succeeded or failed halfway could replace
    // or drop the running tracker. The junk buffers must not even be tried while models are
    // present.
    auto* kept = w.tracker.get();
    w.initModel(buffers, 32.f, 45.f, true, 0);
    EXPECT_TRUE(log.saw(" Tracking model has been initialized! Do not initialize again!"));
    EXPECT_EQ(w.tracker.get(), kept);
    w.releaseModelResources();
    EXPECT_FALSE(w.modelInited);
    EXPECT_EQ(w.tracker, nullptr);
}

TEST(TrackingWorkerState, DestroyingTheWorkerFreesItsModels)
{
    // Counts its destructions in a variable of the test, which is declared outside the worker's
    // scope and so is still there afterwards. The override on the destructor compiles only if the
    // base destructor is virtual, which deletion through a base pointer needs.
    struct Counted : ColourTracker {
        explicit Counted(int& gone)
            : ColourTracker(never)
            , gone(gone)
        {
        }
        ~Counted() override { ++gone; }
        int& gone;
    };
    struct CountedDetector : ScriptedDetector {
        explicit CountedDetector(int& gone)
            : gone(gone)
        {
        }
        ~CountedDetector() override { ++gone; }
        int& gone;
    };
    int trackers = 0, detectors = 0;
    {
        TrackingWorker w;
        ASSERT_TRUE(w.initModel(std::make_unique<Counted>(trackers), std::make_unique<CountedDetector>(detectors),
            "stark-lightning", 45.f));
        w.releaseGL(); // nothing made: only its log line
    }
    // Exactly one: 0 would mean a leaked model, 2 a double deletion.
    EXPECT_EQ(trackers, 1);
    EXPECT_EQ(detectors, 1);
}

// ---------------------------------------------------------------------------
// Gates and the box check

TEST(TrackingLoop, LostStepsSearchEveryHalfSecondAndAtLeastEveryStep)
{
    // The period is half the frame rate in whole steps, so 25 gives 12. Rates of 1, 0 and -1 all
    // halve to 0 and are raised to 1, which means a search in every step.
    struct Case {
        int fps, period;
    } cases[] = { { 30, 15 }, { 25, 12 }, { 3, 1 }, { 1, 1 }, { 0, 1 }, { -1, 1 } };
    for (const auto& c : cases) {
        TrackingWorker w;
        w.fps = c.fps;
        EXPECT_EQ(w.lostDetectionPeriod(), c.period) << c.fps;
    }
}

TEST(TrackingLoop, AreaAndReacquisitionGates)
{
    // Areas are taken in frame pixels, view area times 3 x 3: 16 x 17 x 9 = 2448 fails and 17 x 17
    // x 9 = 2601 passes, whatever the score. The score matters only after a loss, when it must
    // reach the 0.45 that the fixture set through initModel; equality is enough.
    struct Case {
        const char* what;
        cv::Rect box;
        int lost;
        float score;
        bool held;
    } cases[] = {
        { "16 x 17 is 2448 frame pixels", { 300, 150, 16, 17 }, 0, 0.9f, false },
        { "17 x 17 is 2601 frame pixels", { 300, 150, 17, 17 }, 0, 0.9f, true },
        { "after a loss, exactly the high confidence", { 300, 150, 40, 40 }, 2, 0.45f, true },
        { "after a loss, just below it", { 300, 150, 40, 40 }, 2, 0.449f, false },
        { "held before, a low score is fine", { 300, 150, 40, 40 }, 0, 0.1f, true },
    };
    for (const auto& c : cases) {
        Fixture f;
        f.w.curBbox = c.box;
        f.w.lostFrames = c.lost;
        f.tracker->score = c.score;
        f.w.tracking = true;
        f.w.exceptionProcess();
        EXPECT_EQ(f.w.tracking, c.held) << c.what;
    }
}

TEST(TrackingLoop, BoxCheck)
{
    // sinceDetection counts steps since the detector ran: 0 is this step, 1 the one right after
    // it. Held and abnormal are separate results: a jump with a score of 0.6 is marked abnormal
    // and yet stays held, because the tracker is sure enough of it.
    struct Case {
        const char* what;
        int frameCount, sinceDetection, lost;
        cv::Rect box;
        float score;
        bool trackingBefore, held, abnormal;
    } cases[] = {
        { "first steps do nothing", 2, 5, 0, { 0, 0, 300, 10 }, 0.1f, false, false, false },
        { "after a detector run only keeps or re-holds", 5, 1, 0, { 0, 0, 300, 10 }, 0.6f, false, true, false },
        { "after a detector run, low score keeps the loss", 5, 1, 0, { 0, 0, 300, 10 }, 0.3f, false, false, false },
        { "a jump with a low score is lost", 5, 5, 0, { 500, 250, 60, 60 }, 0.3f, true, false, true },
        { "a jump with a score above 0.5 stays held", 5, 5, 0, { 500, 250, 60, 60 }, 0.6f, true, true, true },
        { "a small move is held", 5, 5, 0, { 305, 142, 40, 40 }, 0.3f, true, true, false },
        { "after a loss a confident jump is not abnormal", 5, 5, 3, { 500, 250, 60, 60 }, 0.45f, true, true, false },
        { "the detector ran this step", 5, 0, 0, { 500, 250, 60, 60 }, 0.3f, true, true, false },
    };
    for (const auto& c : cases) {
        Fixture f;
        f.w.frameCount = c.frameCount;
        f.w.framesSinceDetection = c.sinceDetection;
        f.w.lostFrames = c.lost;
        // All rows are judged against this box. (500, 250, 60, 60) is 200 pixels to the right and
        // 110 down, a clear jump; (305, 142, 40, 40) is a move of 5 and 2 pixels.
        f.w.lastBbox = { 300, 140, 40, 40 };
        f.tracker->score = c.score;
        f.w.tracking = c.trackingBefore;
        f.w.checkBboxAbnormal(c.box, false);
        EXPECT_EQ(f.w.tracking, c.held) << c.what;
        EXPECT_EQ(f.w.bboxAbnormal, c.abnormal) << c.what;
    }
    // A fresh detection that overlaps the last box refreshes the template.
    Fixture f;
    f.w.frameCount = 5;
    f.w.framesSinceDetection = 0;
    f.w.redetected = true;
    f.w.lastBbox = { 300, 140, 40, 40 };
    // Numbers that occur nowhere else, so the check below proves that the template box comes from
    // centerBbox and not from the box passed in. The passed box overlaps the last one by 1521 /
    // 1679, an IoU of 0.91.
    f.w.centerBbox = { 1, 2, 3, 4 };
    // The template takes its image together with its box, so there must be a frame to take it
    // from.
    f.w.trackFrame = cv::Mat(320, 640, CV_8UC3, cv::Scalar(1, 2, 3));
    f.tracker->score = 0.8f;
    f.w.checkBboxAbnormal({ 301, 141, 40, 40 }, false);
    EXPECT_EQ(f.w.templateBbox, cv::Rect(1, 2, 3, 4));
    EXPECT_FALSE(f.w.templateFrame.empty());
}

TEST(TrackingLoop, ReorientationWhenTheBoxNearsAnEdgeOrMovesFar)
{
    // The last two rows lie one pixel over their limits: 381 - 300 = 81 against W / 8 = 80, and 81
    // - 40 = 41 against H / 8 = 40.
    struct Case {
        const char* what;
        cv::Rect cur;
        bool reorient;
    } cases[] = {
        { "unchanged in the middle", { 300, 140, 40, 40 }, false },
        { "small move", { 310, 145, 40, 40 }, false },
        { "near the top, off centre", { 300, 10, 40, 40 }, true },
        { "near the left, off centre", { 20, 140, 40, 40 }, true },
        { "moved more than W/8", { 381, 140, 40, 40 }, true },
        { "grew more than H/8", { 280, 120, 40, 81 }, true },
    };
    for (const auto& c : cases) {
        Fixture f;
        f.w.lastBbox = { 300, 140, 40, 40 };
        f.w.curBbox = c.cur;
        EXPECT_EQ(f.w.needReorient(), c.reorient) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Orientation control

TEST(TrackingOrientation, PartialTurnWeights)
{
    // A box at its last place in the view centre: the orientation stays.
    {
        Fixture f;
        f.w.prevOrient = GeoTransform::eulerAngles2Quaternion(0, 0.1f, 0.2f);
        f.w.curOrient = GeoTransform::eulerAngles2Quaternion(0, 0.2f, 0.4f);
        f.w.curBbox = f.w.lastBbox = { 300, 140, 40, 40 };
        // With no movement and no offset the weight formula in the next block gives 1.01. It has
        // to be limited to 1, since otherwise the view would overshoot the previous orientation by
        // a hundredth of the arc.
        f.w.orientSlerp();
        EXPECT_NEAR(angleBetween(f.w.curOrient, f.w.prevOrient), 0, 1e-9);
        // The Euler angles must follow the blended quaternion. They are what the view rotation is
        // rebuilt from, so stale angles would turn the view somewhere else.
        EXPECT_NEAR(f.w.pitch, 0.1f, 1e-5);
        EXPECT_NEAR(f.w.yaw, 0.2f, 1e-5);
    }
    // Opposite corners: t = 1.01 - 0.5 (2 (dl + dc))^0.6 = 0.2986, the view
    // moves seven tenths of the arc.
    {
        Fixture f;
        const Eigen::Quaterniond q1 = GeoTransform::eulerAngles2Quaternion(0, 0, 0);
        const Eigen::Quaterniond q2 = GeoTransform::eulerAngles2Quaternion(0, 0.2f, 0.5f);
        f.w.prevOrient = q1;
        f.w.curOrient = q2;
        // Centred in the bottom-right corner before, in the top-left one now.
        f.w.lastBbox = { 620, 300, 40, 40 };
        f.w.curBbox = { -20, -20, 40, 40 };
        // dl is how far the box centre moved since the last step, from (640, 320) to (0, 0), and
        // dc how far it now is from the view centre (320, 160). Both are weighted 0.36 across and
        // 0.48 down and scaled by the view size: dl = 0.6 and dc = 0.3. Then 2 x 0.9 = 1.8, to the
        // power 0.6 is 1.423, and 1.01 - 0.711 = 0.2986.
        const double dl = std::hypot(0.36 * 640 / 640, 0.48 * 320 / 320);
        const double dc = std::hypot(0.36 * 320 / 640, 0.48 * 160 / 320);
        const double t = 1.01 - 0.5 * std::pow(2 * (dl + dc), 0.6);
        EXPECT_NEAR(t, 0.2986, 2e-3);
        f.w.orientSlerp();
        const double arc = angleBetween(q1, q2);
        // t is the weight of the previous orientation. The result is therefore 1 - t of the arc
        // away from q1 and t of it away from the target.
        EXPECT_NEAR(angleBetween(q1, f.w.curOrient), (1 - t) * arc, 1e-6);
        EXPECT_NEAR(angleBetween(f.w.curOrient, q2), t * arc, 1e-6);
        cv::Matx33d R;
        GeoTransform::eulerAngles2Rotation(f.w.roll, f.w.pitch, f.w.yaw, R);
        EXPECT_LT(cv::norm(R - f.w.viewRotation), 1e-12);
    }
    // The same target on the other hemisphere takes the short way.
    {
        Fixture f;
        const Eigen::Quaterniond q1 = GeoTransform::eulerAngles2Quaternion(0, 0, 0);
        Eigen::Quaterniond q2 = GeoTransform::eulerAngles2Quaternion(0, 0.2f, 0.5f);
        const double arc = angleBetween(q1, q2);
        // Negating all four numbers leaves the rotation the same but makes the dot product with q1
        // negative. A blend that did not flip the sign back would go the long way round.
        q2.coeffs() = -q2.coeffs();
        f.w.prevOrient = q1;
        f.w.curOrient = q2;
        f.w.lastBbox = { 620, 300, 40, 40 };
        f.w.curBbox = { -20, -20, 40, 40 };
        f.w.orientSlerp();
        EXPECT_LT(angleBetween(q1, f.w.curOrient), arc);
        EXPECT_NEAR(angleBetween(q1, f.w.curOrient), 0.7014 * arc, 3e-3);
    }
    // Nearly equal orientations are blended linearly with t and 1 - t.
    {
        Fixture f;
        const Eigen::Quaterniond q = GeoTransform::eulerAngles2Quaternion(0, 0.1f, 0.1f);
        f.w.prevOrient = q;
        f.w.curOrient = q;
        f.w.lastBbox = { 620, 300, 40, 40 };
        f.w.curBbox = { -20, -20, 40, 40 };
        f.w.orientSlerp();
        // Interpolating along the arc divides by the sine of the angle, which is 0 here, and would
        // give NaN. The coefficients are compared directly because angleBetween would turn NaN
        // into an angle of 0 through its limit of 1, and the test would pass.
        EXPECT_NEAR((f.w.curOrient.coeffs() - q.coeffs()).norm(), 0, 1e-12);
    }
}

TEST(TrackingOrientation, LostStepsRestoreAndHeldStepsTurn)
{
    Fixture f;
    f.w.frameCount = 5;
    f.w.prevOrient = GeoTransform::eulerAngles2Quaternion(0, 0.05f, 0.1f);
    f.w.curOrient = GeoTransform::eulerAngles2Quaternion(0, 0.3f, 0.3f);
    f.w.lastBbox = { 300, 140, 40, 40 };
    f.w.curBbox = { 500, 10, 40, 40 };
    f.w.tracking = false;
    // Repeated lost steps must only raise the counter. The box, the tracker's own copy of it and
    // the orientation return to the last held state each time, so the next search starts from
    // where the target was last seen.
    for (int k = 1; k <= 3; ++k) {
        f.w.postProcess();
        EXPECT_EQ(f.w.lostFrames, k);
        EXPECT_EQ(f.w.curBbox, f.w.lastBbox);
        EXPECT_EQ(f.tracker->bbox, f.w.lastBbox);
        EXPECT_NEAR(angleBetween(f.w.curOrient, f.w.prevOrient), 0, 1e-12);
    }
    // A held step: counter back to 0, the view turns toward a box right of centre.
    f.w.tracking = true;
    // Leaves the step in which the detector ran, where the box would be smoothed much more
    // strongly toward the last one.
    f.w.framesSinceDetection = 5;
    f.w.prevOrient = GeoTransform::eulerAngles2Quaternion(0, 0, 0);
    // The centre moves to (400, 160): 80 pixels off to the side and vertically still in the
    // middle, which is why the pitch stays near 0.
    f.w.curBbox = { 380, 140, 40, 40 };
    f.w.postProcess();
    EXPECT_EQ(f.w.lostFrames, 0);
    EXPECT_EQ(f.w.lastBbox, f.w.curBbox);
    EXPECT_LT(f.w.yaw, -0.01f); // a box right of centre turns the view to negative yaw
    EXPECT_NEAR(f.w.pitch, 0, 1e-3);
    EXPECT_EQ(f.w.centerBbox, f.w.curBbox); // equal fields of view
}

TEST(TrackingOrientation, SingleLensViewsStayInsideTheLens)
{
    // The same point 250 pixels right of centre: a stitched view turns onto it,
    // a single-lens view of 100 degrees only as far as the lens's half allows.
    Fixture stitched;
    // Both workers get the same offsets, so the stitched yaw is the measure for how much the lens
    // limit takes away from the single one.
    stitched.w.updateOrientParamsWithBboxCenter(-250, 0, false);
    Fixture single;
    single.w.singleMedia = true;
    describePlanarView(single.w.singleView, 640, 320, 100, -0.4f);
    // These values repeat what singleView was just given, with 640 / 320 = 2 as the ratio. The
    // lens description and its projector have to agree, or the limit would be worked out for a
    // different picture.
    single.w.singleStitchParams.output.fov = 100;
    single.w.singleStitchParams.output.ratio = 2;
    single.w.singleStitchParams.output.pos_offset = -0.4f;
    single.w.updateOrientParamsSingleMedia(-250, 0, false);
    EXPECT_FALSE(single.w.needRecenter);
    EXPECT_GT(stitched.w.yaw, 0.4f);
    EXPECT_GT(single.w.yaw, 0.f);
    // Smaller by at least a tenth, so the difference is the limit at work and not rounding.
    EXPECT_LT(single.w.yaw, 0.9f * stitched.w.yaw);
    cv::Matx33d R;
    GeoTransform::eulerAngles2Rotation(single.w.roll, single.w.pitch, single.w.yaw, R);
    EXPECT_LT(cv::norm(R - single.w.viewRotation), 1e-12);
    // A small turn is allowed as it is.
    Fixture small;
    small.w.singleMedia = true;
    small.w.singleView = single.w.singleView;
    small.w.singleStitchParams = single.w.singleStitchParams;
    small.w.updateOrientParamsSingleMedia(-20, 0, false);
    Fixture reference;
    reference.w.updateOrientParamsWithBboxCenter(-20, 0, false);
    EXPECT_NEAR(small.w.yaw, reference.w.yaw, 1e-5);
}

TEST(TrackingOrientation, BoxSmoothing)
{
    {
        // The detector ran in this step: 0.8 of the position from the last box.
        Fixture f;
        f.w.framesSinceDetection = 0;
        f.w.lastBbox = { 100, 100, 40, 40 };
        f.w.curBbox = { 200, 150, 40, 40 };
        f.w.bboxSmooth();
        // 0.8 x 100 + 0.2 x 200 = 120 and 0.8 x 100 + 0.2 x 150 = 110. The expected values are
        // computed in float and cut to int as well, since a float sum can land just below the
        // whole number.
        EXPECT_EQ(f.w.curBbox.x, static_cast<int>(0.8f * 100 + 0.2f * 200));
        EXPECT_EQ(f.w.curBbox.y, static_cast<int>(0.8f * 100 + 0.2f * 150));
        EXPECT_EQ(f.w.curBbox.width, 40);
    }
    {
        // Never past the right or bottom edge.
        Fixture f;
        f.w.framesSinceDetection = 5;
        f.w.lastBbox = { 600, 290, 200, 200 };
        f.w.curBbox = { 620, 300, 200, 200 };
        f.w.bboxSmooth();
        // Without a limit the right edge would be near 820 and the bottom near 500. The check
        // leaves open whether the box is moved or cut.
        EXPECT_LE(f.w.curBbox.x + f.w.curBbox.width, 640);
        EXPECT_LE(f.w.curBbox.y + f.w.curBbox.height, 320);
    }
    {
        // An abnormal box turns toward the last box.
        Fixture f;
        f.w.bboxAbnormal = true;
        f.w.lastBbox = { 100, 100, 40, 40 };
        f.w.curBbox = { 400, 10, 90, 90 };
        f.w.bboxSmooth();
        // The last box is taken over completely, size included: 90 x 90 goes back to 40 x 40, with
        // no blend.
        EXPECT_EQ(f.w.curBbox, f.w.lastBbox);
    }
    {
        // A zero-size box never gives NaN angles.
        Fixture f;
        f.w.framesSinceDetection = 5;
        f.w.lastBbox = { 0, 0, 0, 0 };
        f.w.curBbox = { 0, 0, 0, 0 };
        f.w.prevOrient = f.w.curOrient;
        f.w.tracking = true;
        f.w.postProcess();
        // One NaN here would spread into the view rotation, and from there into the following
        // steps, which start from the stored orientation.
        EXPECT_TRUE(std::isfinite(f.w.roll) && std::isfinite(f.w.pitch) && std::isfinite(f.w.yaw));
    }
}

// ---------------------------------------------------------------------------
// Re-finding with the detector (search box (300, 140, 40, 40) in a 640 x 320 view)

struct RefindCase {
    const char* what;
    std::vector<BoxInfo> boxes;
    float similarity;
    // 0 when a detection was taken, 1 when none was.
    int result;
    // In these cases 1 means found by overlap and 4 found by appearance; 0 is the value set before
    // the call, which a failed search leaves alone.
    int state;
    // The overlap measure of the best candidate, filled in even when it is refused. It is plain
    // IoU for a box that barely touches, but 0.5 once enough of the detection lies in the search
    // box. The identical box in "overlap but not alike" gets 0.5 too, not 1.
    float bestIou;
};

// GoogleTest finds this function by its name and argument type, so it must stay in the namespace
// of RefindCase. Failures then show the case's text instead of its raw bytes.
void PrintTo(const RefindCase& c, std::ostream* os)
{
    *os << c.what;
}

class Refind : public ::testing::TestWithParam<RefindCase> { };

TEST_P(Refind, ScoresTheCandidatesOfTheTargetClass)
{
    const RefindCase c = GetParam();
    Fixture f;
    f.w.targetClass = "person";
    f.w.lastBbox = { 300, 140, 40, 40 };
    f.detector->boxes = c.boxes;
    // Every candidate gets the same similarity, so the cases differ only in position, class and
    // this one number. The lambda refers to c, which is declared before the fixture and so
    // outlives it.
    f.tracker->similarityOverride = [&](const cv::Rect&, bool) { return c.similarity; };
    cv::Mat frame(320, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Rect box(300, 140, 40, 40);
    f.w.detectionState = 0;
    EXPECT_EQ(f.w.getFrameDetectionV2(frame, box), c.result) << c.what;
    EXPECT_NEAR(f.w.bestIou, c.bestIou, 1e-4) << c.what;
    EXPECT_EQ(f.w.detectionState, c.state) << c.what;
    if (c.result == 0) {
        // A successful search must also move the tracker's own box and score, or its next step
        // would go on from the old place.
        EXPECT_EQ(f.tracker->bbox, box) << c.what;
        EXPECT_FLOAT_EQ(f.tracker->score, c.similarity) << c.what;
    } else {
        EXPECT_EQ(box, cv::Rect(300, 140, 40, 40)) << c.what;
    }
}

// The first crop is 120 x 120 at (260, 100): detections are in crop pixels.
INSTANTIATE_TEST_SUITE_P(Cases, Refind,
    ::testing::Values(
        // A detection wholly inside the search box is the strongest overlap: 0.5, not 0.
        RefindCase { "wholly inside", { corners({ 50, 50, 20, 20 }, 0) }, 0.5f, 0, 1, 0.5f },
        RefindCase { "a third of it inside", { corners({ 30, 30, 30, 30 }, 0) }, 0.5f, 0, 1, 0.5f },
        // Overlap 10 x 40 of a 40 x 40 box beside the search box: IoU 400 / 2800.
        RefindCase {
            "beside: IoU, taken by appearance", { corners({ 70, 40, 40, 40 }, 0) }, 0.32f, 0, 4, 400.f / 2800 },
        RefindCase { "beside, too unlike", { corners({ 70, 40, 40, 40 }, 0) }, 0.31f, 1, 0, 400.f / 2800 },
        RefindCase { "overlap but not alike", { corners({ 40, 40, 40, 40 }, 0) }, 0.45f, 1, 0, 1.f / 2.f },
        RefindCase { "another class never matches", { corners({ 40, 40, 40, 40 }, 2) }, 0.9f, 1, 0, 0.f }));

TEST(Refinding, CrowdingIsMeasuredBetweenNeighbouringCandidates)
{
    // Search box (0, 0, 40, 40) at the view's corner; the crop starts at (0, 0).
    // A person beside it (30, 0, 40, 40): IoU 400 / 2800, so it can only be
    // taken by appearance, at similarity 0.46: enough for the normal threshold
    // (0.45), not for the crowded one (1.05 x 0.45 = 0.4725).
    auto run = [&](std::vector<BoxInfo> boxes, float& nearest) {
        Fixture f;
        f.w.targetClass = "person";
        f.w.lastBbox = { 0, 0, 40, 40 };
        f.detector->boxes = std::move(boxes);
        // The crop starts at (0, 0), so crop and view positions are the same and x == 30 picks out
        // the person beside the box. All others score 0 and cannot be chosen by appearance.
        f.tracker->similarityOverride = [](const cv::Rect& r, bool) { return r.x == 30 ? 0.46f : 0.f; };
        cv::Mat frame(320, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Rect box(0, 0, 40, 40);
        const int result = f.w.getFrameDetectionV2(frame, box);
        nearest = f.w.nearestDistance;
        EXPECT_NEAR(f.w.bestIou, 400.f / 2800, 1e-5);
        return result;
    };
    float nearest = 0;
    // One person and a ball: the person has no neighbour of its class, so the
    // thresholds are the normal ones. (Measured from the view origin, as if an
    // empty box at (0, 0) were a neighbour, its centre (50, 20) would be 53.9
    // away, under the mean diagonal 56.6: crowded by mistake.)
    EXPECT_EQ(run({ corners({ 30, 0, 40, 40 }, 0), corners({ 100, 100, 10, 10 }, 32) }, nearest), 0);
    // The value for "no neighbour". It is far above the diagonal of the view, about 716 pixels, so
    // it can never pass for crowding.
    EXPECT_FLOAT_EQ(nearest, 10000.f);
    // A second person 30 pixels on: crowded, the stricter threshold refuses 0.46.
    EXPECT_EQ(run({ corners({ 30, 0, 40, 40 }, 0), corners({ 60, 0, 40, 40 }, 0) }, nearest), 1);
    // The centres (50, 20) and (80, 20) are 30 apart, less than the mean diagonal of 56.6. The
    // second person does not touch the search box, so the best overlap stays that of the first.
    EXPECT_NEAR(nearest, 30.f, 1e-4);
}

TEST(Refinding, CropsGrowUntilTheClassIsSeenAndStayInTheView)
{
    Fixture f;
    f.w.targetClass = "dog";
    f.detector->boxes = { corners({ 5, 5, 10, 10 }, 2) }; // never the target class
    cv::Mat frame(320, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Rect box(10, 10, 40, 30); // near the top-left corner
    EXPECT_EQ(f.w.getFrameDetectionV2(frame, box), 1);
    // The square crops have 3 and 5 times the longer side of the box, 3 x 40 = 120 and 5 x 40 =
    // 200, and the third try is the whole view. Around the centre (30, 25) the first crop would
    // start at (-30, -35); it is shifted to (0, 0) and keeps its size.
    ASSERT_EQ(f.detector->sizes.size(), 3u);
    // Moved to the edge with their full size, cut only at the right and bottom.
    EXPECT_EQ(f.detector->sizes[0], cv::Size(120, 120));
    EXPECT_EQ(f.detector->sizes[1], cv::Size(200, 200));
    EXPECT_EQ(f.detector->sizes[2], cv::Size(640, 320));
    // Label 15 and 16 are both "dog": the first crop ends the search.
    f.detector->boxes = { corners({ 5, 5, 30, 30 }, 15) };
    f.detector->sizes.clear();
    f.tracker->similarityOverride = [](const cv::Rect&, bool) { return 0.9f; };
    EXPECT_EQ(f.w.getFrameDetectionV2(frame, box), 0);
    EXPECT_EQ(f.detector->sizes.size(), 1u);
}

// ---------------------------------------------------------------------------
// Proposals and re-finding by class and box

TEST(Proposals, AtMostTwoCentredLargeEnoughDetections)
{
    Fixture f;
    cv::Mat frame(640, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    // Centres: (640, 320) best, (640 + 100, 320), a tiny one in the middle, two
    // outside the middle half, and a sixth with the lowest score.
    f.detector->boxes = {
        corners({ 540, 220, 200, 200 }, 0, 0.95f),
        corners({ 630, 310, 20, 20 }, 0, 0.99f), // too small once re-projected
        corners({ 640, 220, 200, 200 }, 15, 0.9f),
        corners({ 0, 0, 200, 200 }, 0, 0.85f), // outside the middle
        corners({ 700, 250, 150, 150 }, 32, 0.1f), // not among the best four
        corners({ 1000, 400, 200, 200 }, 0, 0.8f),
    };
    const auto out = f.w.getPreSelectedTarget(frame, 100, -0.4f);
    // The four best scores are kept first: 0.99, 0.95, 0.9 and 0.85. The first of them is too
    // small and the last has its centre at (100, 100), outside the middle half, which leaves two.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], cv::Rect(540, 220, 200, 200));
    EXPECT_EQ(out[1], cv::Rect(640, 220, 200, 200));
    // A centre exactly at a quarter of the width is accepted, just left of it not.
    f.detector->boxes = { corners({ 220, 220, 200, 200 }, 0) };
    EXPECT_EQ(f.w.getPreSelectedTarget(frame, 100, -0.4f).size(), 1u);
    f.detector->boxes = { corners({ 219, 220, 200, 200 }, 0) };
    EXPECT_TRUE(f.w.getPreSelectedTarget(frame, 100, -0.4f).empty());
}

TEST(Proposals, ReFindingByOverlapNearnessAndAppearance)
{
    cv::Mat frame(320, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    struct Case {
        const char* what;
        std::vector<BoxInfo> boxes; // in the first crop (120 x 120 at (260, 100))
        bool tracking;
        bool found;
        int state;
    } cases[] = {
        // (290, 130, 12, 12) overlaps the box by 2 x 2, centre 33.9 away; the
        // 2 x 2 detection at (341, 158) touches nothing, centre 22.0 away.
        { "overlap wins over a nearer one", { corners({ 81, 58, 2, 2 }, 0), corners({ 30, 30, 12, 12 }, 0) }, true,
            true, 1 },
        { "other classes never match", { corners({ 40, 40, 40, 40 }, 2) }, true, false, 0 },
    };
    for (const auto& c : cases) {
        Fixture f;
        f.w.targetClass = "person";
        f.w.tracking = c.tracking;
        f.detector->boxes = c.boxes;
        cv::Rect box(300, 140, 40, 40);
        const bool found = f.w.getFrameDetection(frame, box);
        EXPECT_EQ(found, c.found) << c.what;
        if (found) {
            EXPECT_EQ(f.w.detectionState, c.state) << c.what;
            EXPECT_EQ(box, cv::Rect(290, 130, 12, 12)) << c.what;
        }
    }
    // Exactly 60 pixels: state 2; 61 with the target held: not found.
    for (int d : { 60, 61 }) {
        Fixture f;
        f.w.targetClass = "person";
        f.w.tracking = true;
        // A 20 x 20 detection whose centre lies d pixels left of (320, 160).
        const int cx = 320 - d - 260, cy = 160 - 100;
        // For d = 60 the centre is (0, 60) in the crop, so the detection starts at x = -10. It
        // reaches over the crop's left edge and is still placed correctly in the view, at 250.
        f.detector->boxes = { corners({ cx - 10, cy - 10, 20, 20 }, 0) };
        cv::Rect box(300, 140, 40, 40);
        EXPECT_EQ(f.w.getFrameDetection(frame, box), d == 60) << d;
        if (d == 60) {
            EXPECT_EQ(f.w.detectionState, 2);
            EXPECT_EQ(box, cv::Rect(320 - d - 10, 150, 20, 20));
        }
    }
    // Crop mode leaves the box alone but shows the detection.
    Fixture f;
    f.w.targetClass = "person";
    f.w.useInternalV2 = true;
    // The crop origin (260, 100) is added to (40, 40), which gives the (300, 140) expected for the
    // shown box.
    f.detector->boxes = { corners({ 40, 40, 40, 40 }, 0) };
    cv::Rect box(300, 140, 40, 40);
    EXPECT_TRUE(f.w.getFrameDetection(frame, box));
    EXPECT_EQ(box, cv::Rect(300, 140, 40, 40));
    EXPECT_EQ(f.w.shownDetectionBbox, cv::Rect(300, 140, 40, 40));
}

TEST(Refinement, DetectorCorrectsTheUserBox)
{
    cv::Mat frame(320, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    struct Case {
        const char* what;
        std::vector<BoxInfo> boxes;
        cv::Rect box;
        // The return value tells whether a detection was applied, not whether the numbers differ:
        // the first and third rows return true with the box as it was.
        bool changed;
        // The detections in this table are written with their last pixel as the right and bottom
        // corner, unlike corners(): 300 to 339 is 40 wide, and 250 to 449 is 200 wide.
        cv::Rect out;
    } cases[] = {
        { "the same box", { { 300, 140, 339, 179, 0, 0.9f } }, { 300, 140, 40, 40 }, true, { 300, 140, 40, 40 } },
        { "covers the box but its middle misses the box centre", { { 0, 0, 639, 170, 0, 0.9f } }, { 300, 150, 40, 40 },
            false, { 300, 150, 40, 40 } },
        // I = 100 x 100 / (200 x 200) = 0.25 > 0.12: edges within 49 px would
        // snap; every one is 50 away.
        { "snapping without a near edge", { { 250, 50, 449, 249, 0, 0.9f } }, { 300, 100, 100, 100 }, true,
            { 300, 100, 100, 100 } },
        { "nothing found", {}, { 300, 140, 40, 40 }, false, { 300, 140, 40, 40 } },
    };
    for (const auto& c : cases) {
        Fixture f;
        f.detector->boxes = c.boxes;
        cv::Rect box = c.box;
        EXPECT_EQ(f.w.modifyTrackBox(frame, box), c.changed) << c.what;
        EXPECT_EQ(box, c.out) << c.what;
    }
}

TEST(Refinement, InitialDetectionNamesTheTarget)
{
    LoggerCapture log;
    cv::Mat frame(320, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    {
        Fixture f;
        // The first crop is 80 x 80 at (280, 120); the detection equals the box.
        f.detector->boxes = { { 20, 20, 60, 60, 0, 0.9f } };
        cv::Rect box(300, 140, 40, 40);
        // This search starts with a crop of twice the box's longer side, 2 x 40 = 80. The
        // detection's corner (20, 20) plus the crop origin (280, 120) gives the user's own (300,
        // 140).
        EXPECT_EQ(f.w.initialTemplateDetection(frame, box), 1);
        EXPECT_EQ(f.w.targetClass, "person");
        EXPECT_EQ(box, cv::Rect(300, 140, 40, 40));
        EXPECT_EQ(f.w.detectedTargetBbox, box);
        // Counts as a detector run in this step, which is the 0 that the box check and the
        // smoothing treat specially.
        EXPECT_EQ(f.w.framesSinceDetection, 0);
        EXPECT_EQ(f.detector->calls, 1);
        EXPECT_EQ(smoothFusion(cv::Rect(300, 140, 40, 40), box, 0.6f), box);
    }
    {
        Fixture f;
        f.w.targetClass = "ball";
        // Label 2 has no name the worker knows. The detection still counts as found, but the
        // earlier class "ball" is kept, and so is the user's box, although the detection is 35 x
        // 35 at (305, 145).
        f.detector->boxes = { { 25, 25, 60, 60, 2, 0.9f } };
        cv::Rect box(300, 140, 40, 40);
        EXPECT_EQ(f.w.initialTemplateDetection(frame, box), 1);
        EXPECT_EQ(f.w.targetClass, "ball");
        EXPECT_EQ(box, cv::Rect(300, 140, 40, 40));
        EXPECT_TRUE(log.saw(" detect: unknown, the id is 2"));
    }
}

} // namespace
