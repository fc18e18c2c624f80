// The tracking worker on the GPU: GL set-up, the tracking view, and the whole
// per-frame loop on a synthetic clip with ground truth (a magenta disk moving
// on a known yaw and pitch path, hidden for a stretch), from equirectangular
// frames and from dual-fisheye pairs, with a colour tracker and detector
// standing in for the networks. Also a smoke run with the tiny networks.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "support/onnx/trackingmodels.h"
#include "tracking_fakes.h"
#include "tracking_gl_util.h"
#include "trackingclip/tracking_clip.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"
#include "ve_cv_core/projector.h"
#include "ve_tracking/trackingworker.h"

using namespace velmor;
using trackingtest::ColourDetector;
using trackingtest::ColourTracker;
using trackingtest::upload;

namespace {

constexpr double kDeg = M_PI / 180.0;

void saveShot(const std::string& name, const cv::Mat& image)
{
    std::system("mkdir -p screenshots");
    cv::imwrite("screenshots/" + name + ".png", image);
}

// The path: yaw from -30 degrees rightwards, pitch on a slow wave; hidden for
// frames 70 to 84, during which the object moves on faster.
vetest::ClipPose clipPath(int i)
{
    vetest::ClipPose p;
    double yaw;
    if (i < 70)
        yaw = -30 + 0.4 * i;
    else if (i < 85)
        yaw = -30 + 0.4 * 70 + 1.0 * (i - 70);
    else
        yaw = -30 + 0.4 * 70 + 15.0 - 0.2 * (i - 85);
    p.yawDeg = yaw;
    p.pitchDeg = 6 * std::sin(2 * M_PI * i / 150.0);
    p.hidden = i >= 70 && i < 85;
    return p;
}

const vetest::TrackingClip& clip()
{
    static const vetest::TrackingClip c([] {
        vetest::TrackingClipOptions o;
        o.path = clipPath;
        return o;
    }());
    return c;
}

// The box the user draws around the object in a 1920 x 960 view V (planar,
// field of view `fov`, position `pos`), in view pixels.
cv::Rect userBox(const cv::Matx33d& V, const vetest::ClipPose& pose, double radiusDeg, float fov, float pos)
{
    return trackingtest::objectBox(V, pose, radiusDeg, 1920, 960, fov, pos);
}

class TrackingWorkerGl : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// ---------------------------------------------------------------------------

TEST_F(TrackingWorkerGl, SetUpSizesTheTrackingView)
{
    LoggerCapture log;
    {
        TrackingWorker w;
        w.initGL(1920, 960, 29.97f, 100, -0.4f, true);
        ASSERT_TRUE(w.glInited);
        EXPECT_EQ(w.trackWidth, 640);
        EXPECT_EQ(w.trackHeight, 320);
        EXPECT_EQ(w.fps, 30);
        EXPECT_EQ(w.searchSize, 320);
        EXPECT_EQ(w.downscale, 3);
        EXPECT_EQ(w.viewRotation, cv::Matx33d::eye());
        const PlanarParameter& p = w.trackView.planar_parameter();
        EXPECT_EQ(w.trackView.observation_type(), ObservationParameter::PLANAR);
        ASSERT_EQ(p.h_fov_size(), 2);
        EXPECT_FLOAT_EQ(p.h_fov(0), -50);
        EXPECT_FLOAT_EQ(p.h_fov(1), 50);
        EXPECT_NEAR(p.v_fov(1), 30.7897, 1e-4);
        EXPECT_NEAR(p.v_fov(1), std::atan(std::tan(50 * kDeg) / 2) / kDeg, 1e-4);
        EXPECT_FLOAT_EQ(p.v_fov(0), -p.v_fov(1));
        EXPECT_FLOAT_EQ(p.center_pos(), -0.4f);
        EXPECT_FLOAT_EQ(p.width(), 640);
        EXPECT_FLOAT_EQ(p.height(), 320);
        EXPECT_EQ(w.trackFrameBuffer.width(), 640);
        EXPECT_EQ(w.trackFrameBuffer.height(), 320);
        EXPECT_EQ(w.trackFrameBuffer.texture().wrap(), static_cast<GLenumT>(GL_CLAMP_TO_EDGE));
        w.releaseGL();
        w.releaseGL();
        EXPECT_FALSE(w.glInited);
    }
    struct Case {
        int width, height;
        float fps;
        bool stark;
        int W, H, rate, search;
        float hHalf, vHalf;
    } cases[] = {
        { 1000, 500, 24.5f, false, 333, 166, 25, 255, 50, -1 },
        { 960, 1920, 30, true, 320, 640, 30, 320, -1, 50 }, // portrait: the field of view is vertical
    };
    for (const auto& c : cases) {
        TrackingWorker w;
        w.initGL(c.width, c.height, c.fps, 100, -0.4f, c.stark);
        EXPECT_EQ(w.trackWidth, c.W);
        EXPECT_EQ(w.trackHeight, c.H);
        EXPECT_EQ(w.fps, c.rate);
        EXPECT_EQ(w.searchSize, c.search);
        const PlanarParameter& p = w.trackView.planar_parameter();
        if (c.hHalf > 0)
            EXPECT_FLOAT_EQ(p.h_fov(1), c.hHalf);
        if (c.vHalf > 0) {
            EXPECT_FLOAT_EQ(p.v_fov(1), c.vHalf);
            EXPECT_LT(p.h_fov(1), 50);
        }
    }
    // The same size (1001 / 3 = 333) is refused; a size without pixels too.
    TrackingWorker w;
    w.initGL(1000, 500, 30, 100, -0.4f, true);
    log.take();
    w.initGL(1001, 500, 60, 100, -0.4f, true);
    EXPECT_EQ(w.fps, 30);
    EXPECT_TRUE(log.saw(" Tracking opengl resources has been initialized! Do not initialize again!"));
    TrackingWorker tiny;
    tiny.initGL(2, 960, 30, 100, -0.4f, true);
    EXPECT_FALSE(tiny.glInited);
    EXPECT_TRUE(log.saw("unusable tracking view"));
}

// ---------------------------------------------------------------------------
// The per-frame loop against ground truth

struct StepLog {
    std::vector<int> results;
    std::vector<float> yawError, pitchError, boxOffset, yawStep;
    std::vector<int> detectorCalls;
    std::vector<float> scores;
    std::vector<int> states;
};

// Input paths: an equirectangular frame, a dual-fisheye pair, lens 0 alone.
enum class Input { Equirectangular, DualFisheye, SingleLens };

class FollowsTheObject : public TrackingWorkerGl, public ::testing::WithParamInterface<Input> { };

TEST_P(FollowsTheObject, OverAClipWithAHiddenStretch)
{
    const Input input = GetParam();
    const bool fromEquirect = input == Input::Equirectangular;
    const bool single = input == Input::SingleLens;
    const vetest::TrackingClip& c = clip();
    Logger::instance()->setLevel(velmor::LogDefine::Warning); // a line per engine call otherwise
    const std::string tag = fromEquirect ? "equirectangular" : (single ? "single_lens" : "fisheye");

    TrackingWorker w;
    auto tracker = std::make_unique<ColourTracker>(vetest::isClipObjectPixel);
    auto detector = std::make_unique<ColourDetector>(vetest::isClipObjectPixel);
    ColourTracker* t = tracker.get();
    ColourDetector* d = detector.get();
    t->windowPenalty = true;
    t->confidenceThreshold = 0.32f;
    ASSERT_TRUE(w.initModel(std::move(tracker), std::move(detector), "stark-lightning", 45.f));
    w.initGL(1920, 960, 30.f, 100, -0.4f, true);
    ASSERT_TRUE(w.initFinished());

    StitchParams params;
    if (!fromEquirect) {
        static const StitchSliceObservation slice = prepareStitch360_Equi(1066, 400, 20);
        const vetest::FisheyePair pair = c.fisheye(0);
        params.rig = pair.rig;
        params.overlap_projector = slice.projector;
        params.lens_fovs = pair.lensFovs;
        params.orvane_type = 1;
        params.output.src_width = c.options().lensSize;
        params.output.src_height = c.options().lensSize;
    }
    params.output.projection = 1;
    // Single-lens views must stay inside the lens's hemisphere: a narrower,
    // centred view lets them turn as far as the path goes.
    params.output.fov = single ? 80.f : 100.f;
    params.output.ratio = 2;
    params.output.pos_offset = single ? 0.f : -0.4f;
    params.output.dst_width = 640;
    params.output.dst_height = 320;

    auto textures = [&](int i) {
        std::array<Texture, 2> tx;
        if (fromEquirect) {
            tx[0] = upload(c.equirectangular(i));
        } else {
            const vetest::FisheyePair pair = c.fisheye(i);
            tx[0] = upload(pair.lenses[0]);
            if (!single)
                tx[1] = upload(pair.lenses[1]);
        }
        return tx;
    };

    // The user looks 12 degrees left of and 5 above the object and draws a box around it.
    const vetest::ClipPose start = c.pose(0);
    cv::Matx33d V;
    GeoTransform::eulerAngles2Rotation(
        0, static_cast<float>((start.pitchDeg - 5) * kDeg), static_cast<float>((start.yawDeg - 12) * kDeg), V);
    params.output.rotation = V.t();
    const cv::Rect box = userBox(V, start, c.options().radiusDeg, params.output.fov, params.output.pos_offset);
    if (single)
        w.setBboxSingleMedia(textures(0), params, cv::Matx33d::eye(), box, false);
    else
        w.setBbox(textures(0), params, cv::Matx33d::eye(), box, fromEquirect);
    float roll, pitch, yaw;
    w.getEulerAnglesDeg(roll, pitch, yaw);
    EXPECT_EQ(w.targetClass, "person");
    EXPECT_EQ(w.frameCount, 1);
    EXPECT_NEAR(yaw, start.yawDeg, 1.0) << tag;
    EXPECT_NEAR(pitch, start.pitchDeg, 1.0) << tag;
    EXPECT_NEAR(roll, 0, 1e-4);
    EXPECT_GT(t->templates, 0);
    saveShot("tracking_" + tag + "_setup", w.trackFrame);

    StepLog run;
    const int frames = 150;
    float lastYaw = yaw;
    for (int i = 1; i < frames; ++i) {
        const int callsBefore = d->calls;
        const int r = single
            ? w.calcOrientByTrackSingleMedia(textures(i), params, cv::Matx33d::eye(), 3, false)
            : w.calcOrientByTrackPanoramaMedia(textures(i), params, cv::Matx33d::eye(), 2, 3, fromEquirect);
        w.getEulerAnglesDeg(roll, pitch, yaw);
        const vetest::ClipPose pose = c.pose(i);
        const cv::Rect b = w.getCurBbox();
        run.results.push_back(r);
        run.yawError.push_back(static_cast<float>(std::fabs(yaw - pose.yawDeg)));
        run.pitchError.push_back(static_cast<float>(std::fabs(pitch - pose.pitchDeg)));
        run.boxOffset.push_back(static_cast<float>(std::hypot(b.x + b.width / 2.0 - 960, b.y + b.height / 2.0 - 480)));
        run.yawStep.push_back(std::fabs(yaw - lastYaw));
        run.detectorCalls.push_back(d->calls - callsBefore);
        run.scores.push_back(w.getTrackInfo().score);
        run.states.push_back(w.detectionState);
        lastYaw = yaw;
        if (std::getenv("VE_TRACKING_TRACE"))
            std::printf("[ frame %3d ] %s r %d yaw %7.2f (%7.2f) pitch %6.2f (%6.2f) box %dx%d off %6.1f fov %5.1f "
                        "det %d lost %d score %.2f\n",
                i, pose.hidden ? "H" : " ", r, yaw, pose.yawDeg, pitch, pose.pitchDeg, b.width, b.height,
                run.boxOffset.back(), w.trackFov, run.detectorCalls.back(), w.lostFrames, run.scores.back());
        if (i == 40 || i == 75 || i == 85 || i == 100)
            saveShot("tracking_" + tag + "_frame" + std::to_string(i), w.trackFrame);
    }

    // Following: held frames away from the hidden stretch and its re-finding
    // keep the view within 6 degrees of yaw and 3 of pitch of the object (the
    // smoothing lags a moving object by about 4.5 degrees), and the box within
    // 80 frame pixels of the view centre.
    float worstYaw = 0, worstPitch = 0, worstBox = 0, worstStep = 0;
    for (int i = 1; i < frames; ++i) {
        const size_t k = static_cast<size_t>(i - 1);
        worstStep = std::max(worstStep, run.yawStep[k]);
        if (c.pose(i).hidden)
            continue;
        EXPECT_EQ(run.results[k], 1) << tag << " frame " << i;
        if (i >= 85 && i < 100)
            continue; // turning back onto the re-found object
        worstYaw = std::max(worstYaw, run.yawError[k]);
        worstPitch = std::max(worstPitch, run.pitchError[k]);
        worstBox = std::max(worstBox, run.boxOffset[k]);
    }
    std::printf("[ measured ] %s: worst yaw %.2f, pitch %.2f degrees, box %.1f px, yaw step %.2f\n", tag.c_str(),
        worstYaw, worstPitch, worstBox, worstStep);
    EXPECT_LE(worstYaw, 6.f) << tag;
    EXPECT_LE(worstPitch, 3.f) << tag;
    // The same lag in the fixed 80-degree single-lens view is more frame pixels
    // than in the panorama views, whose field of view narrows onto the object.
    EXPECT_LE(worstBox, single ? 140.f : 80.f) << tag;
    // No jumps, also when the object is re-found 19 degrees away.
    EXPECT_LE(worstStep, 3.5f) << tag;
    EXPECT_LE(run.yawError[99 - 1], 2.f) << tag;

    // Lost and found: while hidden every step fails and the view stays; the
    // detector runs on the first lost step and then every fps / 2 = 15 lost
    // steps; at frame 85 (15 lost steps on) it re-finds the object, which the
    // tracker alone cannot (too far from its window's centre).
    for (int i = 70; i < 85; ++i) {
        const size_t k = static_cast<size_t>(i - 1);
        EXPECT_EQ(run.results[k], 0) << tag << " frame " << i;
        if (i > 70) {
            EXPECT_EQ(run.yawStep[k], 0.f) << tag << " frame " << i;
            EXPECT_EQ(run.detectorCalls[k], 0) << tag << " frame " << i;
        }
    }
    EXPECT_GT(run.detectorCalls[70 - 1], 0) << tag;
    // Single-lens steps keep the field of view, so the tracker's appearance
    // rescue takes the object back first; the panorama paths need the detector.
    if (!single)
        EXPECT_GT(run.detectorCalls[85 - 1], 0) << tag;
    EXPECT_EQ(run.results[85 - 1], 1) << tag;
    if (!single)
        EXPECT_TRUE(run.states[85 - 1] == 1 || run.states[85 - 1] == 4) << tag;
    // Taken back only at a score of at least the high confidence (0.45).
    for (int i = 2; i < frames; ++i) {
        const size_t k = static_cast<size_t>(i - 1);
        if (run.results[k] == 1 && run.results[k - 1] == 0)
            EXPECT_GE(run.scores[k], 0.45f) << tag << " frame " << i;
    }
    // The held target is verified by the detector every 2 x fps steps.
    EXPECT_GT(run.detectorCalls[60 - 1], 0) << tag;
}

// The networks' own classes with the tiny networks of the tests: set-up and a
// few steps run through the real template, search, classifier and detector
// code on rendered views, without a crash and with finite angles.
TEST_F(TrackingWorkerGl, TinyNetworksRunThroughSetUpAndSteps)
{
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    std::string search = trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f });
    std::string templ = trackingmodels::templateNet();
    std::string cls = trackingmodels::classifier();
    // One confident person cell in the middle of the detector's input.
    std::string det = trackingmodels::detector({ { 1, 0, 20, 20, { { 4, 8.f }, { 5, 8.f } } } });
    auto buf = [](std::string& b) {
        return std::make_pair(reinterpret_cast<unsigned char*>(&b[0]), static_cast<long>(b.size()));
    };
    TrackingWorker w;
    w.initModel({ buf(search), buf(templ), buf(cls), buf(det) }, 32.f, 45.f, true, 0);
    ASSERT_TRUE(w.modelInited);
    w.initGL(1920, 960, 30.f, 100, -0.4f, true);
    ASSERT_TRUE(w.initFinished());
    StitchParams params;
    params.output.projection = 1;
    params.output.ratio = 2;
    params.output.pos_offset = -0.4f;
    const std::array<Texture, 2> tx { upload(clip().equirectangular(0)), Texture() };
    w.setBbox(tx, params, cv::Matx33d::eye(), cv::Rect(900, 430, 120, 100), true);
    EXPECT_EQ(w.frameCount, 1);
    ASSERT_FALSE(w.trackFrame.empty());
    EXPECT_EQ(w.trackFrame.size(), cv::Size(640, 320));
    for (int i = 0; i < 5; ++i) {
        const int r = w.calcOrientByTrackPanoramaMedia(tx, params, cv::Matx33d::eye(), 2, 3, true);
        EXPECT_TRUE(r == 0 || r == 1);
        float roll, pitch, yaw;
        w.getEulerAnglesDeg(roll, pitch, yaw);
        EXPECT_TRUE(std::isfinite(roll) && std::isfinite(pitch) && std::isfinite(yaw));
    }
    EXPECT_EQ(w.frameCount, 6);
    const auto proposals = w.getPreSelectedTarget(w.trackFrame, 100, -0.4f);
    EXPECT_LE(proposals.size(), 2u);
}

// From an already stitched frame of single-lens media the source covers the
// longitudes -90 to 90 only: a stripe three quarters across the texture is at
// longitude 45, not 90.
TEST_F(TrackingWorkerGl, SingleLensEquirectangularSourceSpansHalfTheSphere)
{
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    cv::Mat src(480, 960, CV_8UC3, cv::Scalar(90, 110, 130));
    src.colRange(715, 725).setTo(vetest::clipObjectColour());
    const std::array<Texture, 2> tx { upload(src), Texture() };
    TrackingWorker w;
    w.initGL(1920, 960, 30.f, 100, 0.f, true);
    w.trackFov = 100;
    StitchParams params;
    params.output.projection = 1;
    params.output.ratio = 2;
    params.output.pos_offset = 0;
    // The stripe's column in the middle row of the view, -1 when not seen.
    auto stripeAt = [&](float yawDeg, bool singleLens) {
        GeoTransform::eulerAngles2Rotation(0, 0, static_cast<float>(yawDeg * kDeg), w.viewRotation);
        const cv::Mat view = w.getCurrentTrackFrame(tx, params, cv::Matx33d::eye(), singleLens, true);
        cv::Rect found;
        const int n = trackingtest::findColour(
            view, cv::Rect(0, view.rows / 2, view.cols, 1), vetest::isClipObjectPixel, found);
        return n > 0 ? found.x + found.width / 2.0 : -1.0;
    };
    // Longitude 45 lies one way or the other depending on the sign of yaw: take the centred one.
    const double a = stripeAt(45, true), b = stripeAt(-45, true);
    const double centred = std::fabs(a - 320) < std::fabs(b - 320) ? a : b;
    const float yaw45 = std::fabs(a - 320) < std::fabs(b - 320) ? 45.f : -45.f;
    EXPECT_NEAR(centred, 320, 4);
    // Read as a whole panorama the stripe is at longitude 90, off the view's centre.
    const double whole = stripeAt(yaw45, false);
    EXPECT_TRUE(whole < 0 || std::fabs(whole - 320) > 100) << whole;
    EXPECT_NEAR(stripeAt(2 * yaw45, false), 320, 4);
    saveShot("tracking_single_lens_equirect", w.getCurrentTrackFrame(tx, params, cv::Matx33d::eye(), true, true));
}

// Target set-up on the clip's first frame, the user's view looking straight at
// the object: the detector's class decides the classifier and the template box.
TEST_F(TrackingWorkerGl, SetUpNamesTheTargetAndChoosesTheClassifier)
{
    Logger::instance()->setLevel(velmor::LogDefine::Warning);
    const vetest::ClipPose start = clip().pose(0);
    cv::Matx33d V;
    GeoTransform::eulerAngles2Rotation(
        0, static_cast<float>(start.pitchDeg * kDeg), static_cast<float>(start.yawDeg * kDeg), V);
    StitchParams params;
    params.output.projection = 1;
    params.output.fov = 100;
    params.output.ratio = 2;
    params.output.pos_offset = -0.4f;
    params.output.rotation = V.t();
    const std::array<Texture, 2> tx { upload(clip().equirectangular(0)), Texture() };
    const cv::Rect box = userBox(V, start, clip().options().radiusDeg, 100, -0.4f);
    struct Case {
        const char* tracker;
        int label;
        const char* cls;
        bool classifier;
    } cases[] = {
        { "nanotrack", 0, "person", true },
        { "stark-lightning", 0, "person", true },
        { "nanotrack", 2, "", false }, // an unknown class: no target class, the animals-and-balls classifier
        { "stark-lightning", 2, "", true },
    };
    for (const auto& c : cases) {
        TrackingWorker w;
        auto t = std::make_unique<ColourTracker>(vetest::isClipObjectPixel);
        ColourTracker* tracker = t.get();
        ASSERT_TRUE(w.initModel(std::move(t), std::make_unique<ColourDetector>(vetest::isClipObjectPixel, c.label),
            c.tracker, 45.f));
        w.initGL(1920, 960, 30.f, 100, -0.4f, true);
        w.setBbox(tx, params, cv::Matx33d::eye(), box, true);
        EXPECT_EQ(w.targetClass, c.cls) << c.tracker << " " << c.label;
        EXPECT_EQ(tracker->useClassifier, c.classifier) << c.tracker << " " << c.label;
        EXPECT_EQ(w.frameCount, 1);
        EXPECT_EQ(w.lostFrames, 0);
        // The view looks at the refined box: curBbox is centred.
        EXPECT_NEAR(w.curBbox.x + w.curBbox.width / 2.0, 320, 1);
        EXPECT_NEAR(w.curBbox.y + w.curBbox.height / 2.0, 160, 1);
        if (c.label == 0) // the tracker starts from the detection of the object
            EXPECT_EQ(tracker->templateBox, w.detectedTargetBbox);
        // The first field of view of a first set-up is the computed one; a
        // second set-up blends it 0.4 / 0.6 with the previous one.
        const float first = w.trackFov;
        w.trackFov = 100;
        w.setBbox(tx, params, cv::Matx33d::eye(), box, true);
        EXPECT_NEAR(w.trackFov, 0.4f * 100 + 0.6f * first, 1.5f);
        EXPECT_LT(first, 60.f);
    }
    // Single-lens set-up keeps the user's box and field of view.
    {
        const vetest::FisheyePair pair = clip().fisheye(0);
        StitchParams lens = params;
        lens.rig = pair.rig;
        lens.lens_fovs = pair.lensFovs;
        lens.orvane_type = 1;
        lens.output.fov = 80;
        lens.output.pos_offset = 0;
        TrackingWorker w;
        auto t = std::make_unique<ColourTracker>(vetest::isClipObjectPixel);
        ColourTracker* tracker = t.get();
        ASSERT_TRUE(w.initModel(std::move(t), std::make_unique<ColourDetector>(vetest::isClipObjectPixel, 0),
            "stark-lightning", 45.f));
        w.initGL(1920, 960, 30.f, 100, -0.4f, true);
        const std::array<Texture, 2> lensTx { upload(pair.lenses[0]), Texture() };
        // The user's box is the object's size but half a width to the side:
        // its centre is off the detection's middle, so the correction leaves
        // it, and it overlaps the detection by a third (enough for the snap a
        // panorama set-up would make).
        vetest::ClipPose aside = start;
        aside.yawDeg += clip().options().radiusDeg;
        const cv::Rect shifted = userBox(V, aside, clip().options().radiusDeg, 80, 0);
        w.setBboxSingleMedia(lensTx, lens, cv::Matx33d::eye(), shifted, false);
        EXPECT_TRUE(w.singleMedia);
        EXPECT_FLOAT_EQ(w.trackFov, 80);
        EXPECT_FLOAT_EQ(w.baseFov, 80);
        EXPECT_EQ(w.targetClass, "person");
        EXPECT_GE(w.bestIou, 0.2f);
        // The detector's box is recorded but not applied: the template keeps the user's box.
        const cv::Rect d = w.detectedTargetBbox, tb = tracker->templateBox;
        EXPECT_GT(std::abs((tb.x + tb.width / 2) - (d.x + d.width / 2)), d.width / 4) << tb << " " << d;
        saveShot("tracking_single_lens_setup", w.trackFrame);
    }
}

// The all-in-one set-up of the developer tools: no downscaling, centre position
// 0, refused when repeated, and a tracker that does not load reports 1.
TEST_F(TrackingWorkerGl, AllInOneSetUp)
{
    LoggerCapture log;
    std::string search = trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f });
    std::string templ = trackingmodels::templateNet();
    std::string cls = trackingmodels::classifier();
    std::string det = trackingmodels::detector({});
    auto buf = [](std::string& b) {
        return std::make_pair(reinterpret_cast<unsigned char*>(&b[0]), static_cast<long>(b.size()));
    };
    const std::vector<std::pair<unsigned char*, long>> buffers { buf(search), buf(templ), buf(cls), buf(det) };
    TrackingWorker w;
    EXPECT_EQ(w.init("stark-lightning", buffers, 32.f, 45.f, 400, 300, 90), 0);
    EXPECT_TRUE(w.initialized);
    EXPECT_TRUE(w.initFinished());
    EXPECT_EQ(w.trackWidth, 400);
    EXPECT_EQ(w.trackHeight, 300);
    EXPECT_EQ(w.downscale, 1);
    EXPECT_EQ(w.searchSize, 320);
    EXPECT_FLOAT_EQ(w.highConfidence, 0.45f);
    EXPECT_FLOAT_EQ(w.trackView.planar_parameter().center_pos(), 0.f);
    EXPECT_FLOAT_EQ(w.trackView.planar_parameter().h_fov(1), 45.f);
    EXPECT_EQ(w.searchFrameBuffer.width(), 320);
    EXPECT_EQ(w.init("stark-lightning", buffers, 32.f, 45.f, 400, 300, 90), 0);
    EXPECT_TRUE(log.saw(" TrackingWorker has been initialized! Do not initialize again!"));
    // Any other name makes a NanoTrack, which cannot load these networks.
    TrackingWorker other;
    EXPECT_EQ(other.init("Stark-Lightning", buffers, 32.f, 45.f, 400, 300, 90), 1);
    EXPECT_FALSE(other.initialized);
    EXPECT_EQ(other.tracker, nullptr);
    EXPECT_TRUE(log.saw(" failed to initialize model !"));
}

INSTANTIATE_TEST_SUITE_P(Paths, FollowsTheObject,
    ::testing::Values(Input::Equirectangular, Input::DualFisheye, Input::SingleLens),
    [](const ::testing::TestParamInfo<Input>& p) {
        return p.param == Input::Equirectangular ? std::string("Equirectangular")
            : p.param == Input::DualFisheye      ? std::string("DualFisheye")
                                                 : std::string("SingleLens");
    });

} // namespace
