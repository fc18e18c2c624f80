// The tracking worker's developer tools: the number formatter, the steering
// keys, the overlays' pixels and texts, the cost log, and the selection loops
// driven through their OpenCV windows under Xvfb (keys and a mouse drag sent
// by a timer while the loop runs; a cancelled selection keeps the target).
#include <QApplication>
#include <QGraphicsView>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "support/onnx/trackingmodels.h"
#include "tracking_fakes.h"
#include "tracking_gl_util.h"
#include "trackingclip/tracking_clip.h"
#include "ve_tracking/geotransform.h"
#include "ve_tracking/tracker.h"
#include "ve_tracking/trackingworker.h"

using namespace velmor;
using trackingtest::ColourDetector;
using trackingtest::ColourTracker;

namespace {

constexpr double kDeg = M_PI / 180.0;

// The directory is made first because cv::imwrite does not create one. The path is relative to the
// working directory, and the result is not checked, so a picture that cannot be written leaves the
// test result as it is.
void saveShot(const std::string& name, const cv::Mat& image)
{
    std::filesystem::create_directories("screenshots");
    cv::imwrite("screenshots/" + name + ".png", image);
}

void saveShot(const std::string& name, QWidget* widget)
{
    std::filesystem::create_directories("screenshots");
    widget->grab().save(QString::fromStdString("screenshots/" + name + ".png"));
}

TEST(DeveloperTools, FormatFloatValueCutsAfterThePoint)
{
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    // The text is cut, not rounded: 12.3456 prints with six decimals as 12.345600, and two digits
    // after the point leave 12.34. Zero digits still keep the point itself. Infinity prints as
    // "inf", so a count of 2 leaves "in".
    const Case cases[] = {
        { 12.3456, 2, "12.34" }, { 0.999, 2, "0.99" }, { 3.0, 1, "3.0" }, { -0.5, 3, "-0.500" }, { 12.3456, 0, "12." },
        { 1.5, 9, "1.500000" }, // more digits than printed: the whole text
        { 59.999999, 2, "59.99" },
        { std::numeric_limits<double>::infinity(), 2, "in" }, // no point: the first characters
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrackingWorker::formatFloatValue(c.value, c.digits), c.text) << c.value << " " << c.digits;
}

TEST(DeveloperTools, SteeringKeysTurnTheViewAndWrapTheYaw)
{
    struct Case {
        const char* what;
        float roll, pitch, yaw; // degrees before
        int key;
        bool allowPause;
        float pitchAfter, yawAfter; // degrees
        bool enter, paused;
    };
    // A steering key moves an angle by 2 degrees, and yaw is brought back into 0 to 360: 0 - 2
    // becomes 358. In the flipped cases w and s swap their effect on pitch (5 becomes 7 for w),
    // and the yaw of -10 comes out as 350 although the key does not turn it. The key value -1 is
    // what cv::waitKey returns when nothing was pressed; its low byte, 255, matches no steering
    // key.
    const Case cases[] = {
        { "d below zero wraps", 0, 0, 0, 'd', true, 0, 358, false, false },
        { "D", 0, 0, 10, 'D', true, 0, 8, false, false },
        { "a", 0, 0, 10, 'a', true, 0, 12, false, false },
        { "w", 0, 5, 10, 'w', true, 3, 10, false, false },
        { "S", 0, 5, 10, 'S', true, 7, 10, false, false },
        { "w flipped: roll over 180 and yaw negative", 200, 5, -10, 'w', true, 7, 350, false, false },
        { "s flipped", 200, 5, -10, 's', true, 3, 350, false, false },
        { "only the low byte counts", 0, 0, 10, 0x10000 | 'a', true, 0, 12, false, false },
        { "Enter", 0, 0, 10, 13, true, 0, 10, true, false },
        { "n pauses selectBbox", 0, 0, 10, 'n', true, 0, 10, false, true },
        { "n is nothing in selectBboxV2", 0, 0, 10, 'N', false, 0, 10, false, false },
        { "no key", 0, 0, 10, -1, true, 0, 10, false, false },
        { "other key", 0, 0, 10, 'x', true, 0, 10, false, false },
    };
    for (const Case& c : cases) {
        // A fresh worker for each case, so that a pause set by one key cannot leak into the next.
        TrackingWorker w;
        w.roll = static_cast<float>(c.roll * kDeg);
        w.pitch = static_cast<float>(c.pitch * kDeg);
        w.yaw = static_cast<float>(c.yaw * kDeg);
        EXPECT_EQ(w.applySteeringKey(c.key, c.allowPause), c.enter) << c.what;
        EXPECT_EQ(w.debugPaused, c.paused) << c.what;
        EXPECT_NEAR(w.pitch / kDeg, c.pitchAfter, 1e-4) << c.what;
        EXPECT_NEAR(w.yaw / kDeg, c.yawAfter, 1e-4) << c.what;
        cv::Matx33d R;
        // The matrix has to agree with the angles after keys that steer nothing too. The angles
        // were written straight into the fields above, so applySteeringKey must rebuild
        // viewRotation on each call, not just when an angle changes.
        GeoTransform::eulerAngles2Rotation(w.roll, w.pitch, w.yaw, R);
        EXPECT_LT(cv::norm(R - w.viewRotation, cv::NORM_INF), 1e-9) << c.what;
    }
}

// A worker with stand-in models and a black tracking view, for the overlays.
struct OverlayWorker {
    // The raw pointers are taken before the unique_ptrs are moved into the worker, which owns the
    // models from then on; they stay valid as long as w keeps those models. No GL set-up runs
    // here, so the view size is set by hand, and it must be set before clear() uses it.
    OverlayWorker(int width = 1280, int height = 720)
    {
        auto t = std::make_unique<ColourTracker>(vetest::isClipObjectPixel);
        tracker = t.get();
        auto d = std::make_unique<ColourDetector>(vetest::isClipObjectPixel, 0);
        detector = d.get();
        EXPECT_TRUE(w.initModel(std::move(t), std::move(d), "stark-lightning", 45.f));
        w.trackWidth = width;
        w.trackHeight = height;
        clear();
    }
    // Allocates a new black picture in the worker's current view size. Tests call it between two
    // drawings, because an overlay paints over what is already there.
    void clear() { w.trackFrame = cv::Mat(w.trackHeight, w.trackWidth, CV_8UC3, cv::Scalar::all(0)); }
    // The colour of the left edge of `r` halfway down (the 2-pixel line).
    cv::Vec3b leftEdge(const cv::Rect& r) const { return w.trackFrame.at<cv::Vec3b>(r.y + r.height / 2, r.x); }
    cv::Vec3b rightEdge(const cv::Rect& r) const
    {
        return w.trackFrame.at<cv::Vec3b>(r.y + r.height / 2, r.x + r.width - 1);
    }
    // Lower and upper bound are the same colour and cv::inRange includes both, so just exact
    // matches count.
    bool anyOf(const cv::Vec3b& colour) const
    {
        cv::Mat mask;
        cv::inRange(w.trackFrame, cv::Scalar(colour[0], colour[1], colour[2]),
            cv::Scalar(colour[0], colour[1], colour[2]), mask);
        return cv::countNonZero(mask) > 0;
    }
    TrackingWorker w;
    ColourTracker* tracker;
    ColourDetector* detector;
};

// Channels are in OpenCV's blue, green, red order. kNone is the black background: a probe that
// finds it shows that no line was drawn there.
const cv::Vec3b kBlue(255, 0, 0), kRed(0, 0, 255), kRegion(0, 255, 0), kPredicted(255, 125, 255),
    kDetection(255, 20, 100), kNone(0, 0, 0);

TEST(DeveloperTools, OverlayBoxesByState)
{
    // The boxes are placed so that a probe point of one never lies on the outline of another. For
    // example, current covers rows 400 to 489 and held rows 560 to 629, so their overlapping
    // columns do not matter.
    const cv::Rect region(300, 330, 400, 300), predicted(500, 420, 90, 80), current(760, 400, 100, 90),
        held(820, 560, 70, 60), detection(1000, 440, 120, 110);
    struct Case {
        const char* what;
        int lostFrames;
        bool tracking;
        bool showTrackerBox;
        cv::Rect trackerBox;
        cv::Vec3b trackerBoxColour, heldBoxColour;
    };
    const Case cases[] = {
        { "held: the tracker's box in blue", 0, true, true, current, kBlue, kNone },
        { "not held: the tracker's box in red", 0, false, true, current, kRed, kNone },
        { "lost frames: curBbox in red instead", 2, false, true, current, kNone, kRed },
        { "tracker's box equal to the predicted one: no extra box", 0, true, true, predicted, kPredicted, kNone },
        { "tracker boxes switched off", 0, true, false, current, kNone, kNone },
    };
    for (const Case& c : cases) {
        OverlayWorker o;
        TrackingWorker& w = o.w;
        w.frameCount = 12;
        w.lastSearchRegion = region;
        w.curBbox = held;
        w.lostFrames = c.lostFrames;
        w.tracking = c.tracking;
        w.showTrackerBox = c.showTrackerBox;
        o.tracker->predictedBbox = predicted;
        o.tracker->bbox = c.trackerBox;
        o.tracker->score = 0.5f;
        w.displayInfo();
        EXPECT_EQ(o.leftEdge(region), kRegion) << c.what;
        EXPECT_EQ(o.leftEdge(predicted), kPredicted) << c.what;
        // When the tracker's box equals the predicted one, nothing is drawn at `current`, so there
        // is no colour to compare there. The check of the predicted edge above already shows that
        // no other colour covered it.
        if (c.trackerBox != predicted) {
            EXPECT_EQ(o.rightEdge(current), c.trackerBoxColour) << c.what;
        }
        EXPECT_EQ(o.rightEdge(held), c.heldBoxColour) << c.what;
        // `c` refers to an element of the array, so the pointer difference is its index and
        // numbers the pictures 0 to 4.
        saveShot(std::string("tracking_overlay_") + std::to_string(&c - cases), w.trackFrame);
    }

    // A detection outcome is drawn exactly once while held.
    OverlayWorker o;
    o.w.tracking = true;
    o.w.detectionState = 3;
    o.w.shownDetectionBbox = detection;
    o.w.displayInfo();
    EXPECT_EQ(o.leftEdge(detection), kDetection);
    EXPECT_EQ(o.w.detectionState, 0);
    saveShot("tracking_overlay_detection", o.w.trackFrame);
    // Without this the pixels of the first drawing would still be in the frame and the check below
    // would find them.
    o.clear();
    o.w.displayInfo();
    EXPECT_FALSE(o.anyOf(kDetection));
    // Unknown codes draw nothing.
    o.clear();
    o.w.detectionState = 7;
    o.w.displayInfo();
    EXPECT_FALSE(o.anyOf(kDetection));
}

TEST(DeveloperTools, OverlayLogLinesAndShortOverlay)
{
    LoggerCapture log;
    OverlayWorker o(640, 360);
    o.tracker->bbox = cv::Rect(10, 20, 30, 40);
    o.tracker->score = 0.875f;
    o.w.frameCount = 0;
    o.w.curFps = 31;
    o.w.displayInfo();
    // At frame 0 the line reports a rate of 0.00 although curFps is 31. The score is printed as a
    // percentage: 0.875 becomes 87.50.
    EXPECT_TRUE(log.saw(" frame: 0, FPS: 0.00, AVGFPS: 0.00; Score: 87.50; norm_bbox: 10 20 30 40"));

    // The short overlay's centre box is clamped to the view.
    o.clear();
    o.w.frameCount = 5;
    o.w.tracking = true;
    o.w.curBbox = cv::Rect(0, 0, 900, 100);
    o.w.displayInfoV2(25.0, 24.5, 1);
    // The short overlay takes just the size from curBbox and centres it: the width of 900 is cut
    // to the view's 640, which gives x = 0, and y is (360 - 100) / 2 = 130. Row 180 below is the
    // middle of that box.
    EXPECT_TRUE(log.saw(" frame: 5, FPS: 25.00, AVGFPS: 24.50; Score: 87.50; norm_bbox: 0 130 640 100"));
    EXPECT_EQ(o.w.trackFrame.at<cv::Vec3b>(180, 639), kBlue);
    EXPECT_EQ(o.w.trackFrame.at<cv::Vec3b>(180, 0), kBlue);
    saveShot("tracking_overlay_short", o.w.trackFrame);
    // Not held: red; the outcome code is shown once without the "DT" label.
    o.clear();
    o.w.tracking = false;
    o.w.curBbox = cv::Rect(0, 0, 200, 100);
    o.w.displayInfoV2(25.0, 24.5, 0);
    // A box 200 pixels wide in a view of 640 starts at (640 - 200) / 2 = 220.
    EXPECT_EQ(o.w.trackFrame.at<cv::Vec3b>(180, 220), kRed);
}

TEST(DeveloperTools, CostLogAveragesPerFrame)
{
    LoggerCapture log;
    OverlayWorker o;
    // Tracker costs are sums divided by the frame count: 30 / 6 = 5 and 12 / 6 = 2. The detector's
    // cost is divided by its own number of runs, 9 / 3 = 3, since it does not run on each frame.
    o.tracker->preprocessCost = 30;
    o.tracker->regModelCost = 12;
    o.detector->totalInferMs = 9;
    o.detector->inferCount = 3;
    o.w.frameCount = 6;
    o.w.displayTrackerCost();
    const auto records = log.take();
    EXPECT_EQ(countLogLines(records, "TrackingWorker", " avg preprocess cost: 5.000000 ms"), 1u);
    EXPECT_EQ(countLogLines(records, "TrackingWorker", " avg reg model cost: 2.000000 ms"), 1u);
    EXPECT_EQ(countLogLines(records, "TrackingWorker", " avg det cost: 3.000000 ms"), 1u);
    EXPECT_EQ(countLogLines(records, "TrackingWorker", " avg feat gpu2cpu cost: 0.000000 ms"), 1u);
    // Before the first frame the averages are divisions by zero.
    o.w.frameCount = 0;
    // 30 / 0 gives inf because the division is done in floating point; with integers it would be
    // undefined.
    o.w.displayTrackerCost();
    EXPECT_TRUE(log.saw(" avg preprocess cost: inf ms"));
}

// ---------------------------------------------------------------------------
// The selection loops in their OpenCV windows.

QWidget* windowTitled(const QString& title)
{
    // Qt also lists hidden top-level widgets, hence the visibility check. Null means that the
    // window is not open yet, and the script's actions then try again on the next tick.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

// Plays the actions one by one, each when its window is there, from a timer
// that runs inside the loops' own event processing.
class Script {
public:
    // At 40 ms per tick an action fires about 160 ms after it first sees its window.
    static constexpr int kSettleTicks = 5;
    using Action = std::function<bool()>; // true when done
    // The timer starts here but fires only while events are processed, so a script is created
    // right before the blocking call it is to drive. The lambda holds `this`, so the object must
    // stay where it is.
    explicit Script(std::vector<Action> actions)
        : actions(std::move(actions))
    {
        timer.setInterval(40);
        // `this->actions` is needed: the bare name would mean the constructor's parameter, which
        // has already been moved from. A tick plays at most one action.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (next < this->actions.size() && this->actions[next]())
                ++next;
            // A script that cannot go on must not hang the test: after 20 s the
            // loops are ended (the test then fails on what it checks).
            if (++ticks > 500) {
                // This repeats on later ticks, because ending the view loop with Return can open
                // the ROI selector, which then needs its own Escape.
                if (QWidget* roi = windowTitled("ROI selector"))
                    QTest::keyClick(roi, Qt::Key_Escape);
                else if (QWidget* view = windowTitled("tracking"))
                    QTest::keyClick(view, Qt::Key_Return);
            }
        });
        timer.start();
    }
    // Each action waits until its window has been shown for a few ticks, so
    // that the loop behind it is reading keys.
    static Action key(const char* window, Qt::Key k, const char* shot = nullptr)
    {
        // The count is shared because std::function copies its lambda, and a captured plain int
        // would be constant inside it. Each action has its own count, so two keys sent to the same
        // window are also spaced by the settling time.
        auto seen = std::make_shared<int>(0);
        return [=] {
            QWidget* w = windowTitled(window);
            if (!w || ++*seen < kSettleTicks)
                return false;
            // The picture is taken before the key is sent, since the key may close the window.
            if (shot)
                saveShot(shot, w);
            QTest::keyClick(w, k);
            return true;
        };
    }
    // Drags from `a` to `b` (image pixels) in the ROI selector's picture.
    static Action drag(cv::Point a, cv::Point b)
    {
        auto seen = std::make_shared<int>(0);
        return [=] {
            QWidget* w = windowTitled("ROI selector");
            if (!w || ++*seen < kSettleTicks)
                return false;
            // OpenCV's Qt window shows its picture in a QGraphicsView, and the mouse events have
            // to go to that view's viewport, not to the window.
            auto* view = w->findChild<QGraphicsView*>();
            if (!view)
                return false;
            QWidget* port = view->viewport();
            QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(a.x, a.y));
            // Four even steps to the end point: from x = 200 to 280 the moves are at 220, 240, 260
            // and 280. The events are built by hand so that they carry the left button as held,
            // which makes the movement a drag.
            for (int k = 1; k <= 4; ++k) {
                QMouseEvent move(QEvent::MouseMove, QPointF(a.x + (b.x - a.x) * k / 4.0, a.y + (b.y - a.y) * k / 4.0),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(port, &move);
            }
            QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, QPoint(b.x, b.y));
            saveShot("tracking_select_roi", w);
            return true;
        };
    }
    // Number of actions completed. The tests compare it with the length of the script to be sure
    // that all of it was played and the loop did not end early.
    size_t next = 0;
    int ticks = 0;
    std::vector<Action> actions;
    // Declared last and so destroyed first: no tick can reach actions that are already gone.
    QTimer timer;
};

class SelectionGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a context.
        ASSERT_TRUE(gl.isValid()) << gl.error();
        // Gives a pointer into the string without copying it. The model strings are members of the
        // fixture, so the bytes outlive the call and the worker.
        auto buf = [](std::string& b) {
            return std::make_pair(reinterpret_cast<unsigned char*>(&b[0]), static_cast<long>(b.size()));
        };
        const std::vector<std::pair<unsigned char*, long>> buffers { buf(search), buf(templ), buf(cls), buf(det) };
        ASSERT_EQ(w.init("stark-lightning", buffers, 32.f, 45.f, 480, 240, 100.f), 0);
        auto t = std::make_unique<ColourTracker>(vetest::isClipObjectPixel);
        tracker = t.get();
        // init() has built its own models from the tiny networks, so the colour-based ones can
        // replace them only afterwards.
        w.tracker = std::move(t);
        w.detector = std::make_unique<ColourDetector>(vetest::isClipObjectPixel, 0);
        vetest::TrackingClipOptions o;
        o.width = 960;
        o.height = 480;
        // The object stands still at yaw 0 and pitch 0 and is never hidden, so the same panorama
        // serves for all selections.
        o.path = [](int) { return vetest::ClipPose { 0, 0, false }; };
        panorama = trackingtest::upload(vetest::TrackingClip(o).equirectangular(0));
    }

    // Declared first and so destroyed last: the worker and the panorama texture are released while
    // the context still exists.
    vetest::GlTestContext gl;
    std::string search = trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f });
    std::string templ = trackingmodels::templateNet();
    std::string cls = trackingmodels::classifier();
    std::string det = trackingmodels::detector({});
    TrackingWorker w;
    ColourTracker* tracker = nullptr;
    Texture panorama;
};

TEST_F(SelectionGl, SelectingABoxStartsATrackingRun)
{
    // D turns the view, the first Return accepts it and opens the ROI selector, and the second
    // Return confirms the dragged box of 80 x 60 pixels.
    Script script({ Script::key("tracking", Qt::Key_D, "tracking_select_view"), Script::key("tracking", Qt::Key_Return),
        Script::drag({ 200, 90 }, { 280, 150 }), Script::key("ROI selector", Qt::Key_Return) });
    w.selectBbox(panorama);
    EXPECT_EQ(script.next, 4u);
    EXPECT_NEAR(w.yaw / kDeg, 358.0, 1e-3);
    // A few pixels of tolerance, because the drag is given in widget coordinates and the box comes
    // back in image pixels.
    EXPECT_NEAR(w.curBbox.x, 200, 3);
    EXPECT_NEAR(w.curBbox.y, 90, 3);
    EXPECT_NEAR(w.curBbox.width, 80, 4);
    EXPECT_NEAR(w.curBbox.height, 60, 4);
    EXPECT_EQ(w.frameCount, 1);
    EXPECT_EQ(w.lastBbox, w.curBbox);
    EXPECT_EQ(tracker->templates, 1);
    EXPECT_EQ(w.resetCount, 0);
    EXPECT_TRUE(tracker->useClassifier);
    EXPECT_EQ(w.trackFrame.at<cv::Vec3b>(w.curBbox.y + w.curBbox.height / 2, w.curBbox.x), cv::Vec3b(255, 0, 0));
    saveShot("tracking_selected", w.trackFrame);

    // A second selection is a reset.
    Script again({ Script::key("tracking", Qt::Key_Return), Script::drag({ 100, 60 }, { 160, 120 }),
        Script::key("ROI selector", Qt::Key_Return) });
    // The first script is still alive here but has played all its actions, so it sends nothing
    // more in this loop unless its time limit runs out.
    w.selectBbox(panorama);
    EXPECT_EQ(w.frameCount, 2);
    EXPECT_EQ(w.resetCount, 1);
    EXPECT_EQ(tracker->templates, 2);
}

TEST_F(SelectionGl, CancelledSelectionKeepsThePreviousTarget)
{
    // Stands for a run in progress. Yaw and viewRotation are set together so that the matrix
    // compared later is the one that belongs to the angles.
    w.frameCount = 7;
    w.curBbox = w.lastBbox = cv::Rect(200, 100, 40, 30);
    w.yaw = static_cast<float>(10 * kDeg);
    GeoTransform::eulerAngles2Rotation(w.roll, w.pitch, w.yaw, w.viewRotation);
    const cv::Matx33d before = w.viewRotation;
    LoggerCapture log;
    Script script({ Script::key("tracking", Qt::Key_A), Script::key("tracking", Qt::Key_Return),
        Script::key("ROI selector", Qt::Key_C, "tracking_select_cancel") });
    w.selectBbox(panorama);
    EXPECT_EQ(script.next, 3u);
    EXPECT_EQ(w.curBbox, cv::Rect(200, 100, 40, 30));
    EXPECT_EQ(w.frameCount, 7);
    EXPECT_EQ(w.resetCount, 0);
    EXPECT_EQ(tracker->templates, 0);
    // The A key had turned the view before the cancel, so this shows that the orientation is put
    // back and not merely left alone.
    EXPECT_LT(cv::norm(w.viewRotation - before, cv::NORM_INF), 1e-9);
    EXPECT_TRUE(log.saw("the selection was cancelled"));

    // The same in the second loop, which also switches to the crop-based step.
    Script v2({ Script::key("tracking", Qt::Key_Return), Script::key("ROI selector", Qt::Key_Escape) });
    w.selectBboxV2(panorama);
    EXPECT_EQ(w.curBbox, cv::Rect(200, 100, 40, 30));
    EXPECT_EQ(tracker->templates, 0);
    // The switch to the crop-based step stays on even though the selection was cancelled.
    EXPECT_TRUE(w.useInternalV2);
}

TEST_F(SelectionGl, PauseKeyEndsWithoutSelecting)
{
    // W takes the pitch from 0 to -2 degrees, then N leaves the loop before any ROI selector
    // opens. Unlike a cancelled selection, this path does not turn the view back.
    Script script({ Script::key("tracking", Qt::Key_W), Script::key("tracking", Qt::Key_N) });
    w.selectBbox(panorama);
    EXPECT_TRUE(w.debugPaused);
    EXPECT_EQ(w.frameCount, 0);
    EXPECT_EQ(tracker->templates, 0);
    EXPECT_NEAR(w.pitch / kDeg, -2.0, 1e-3); // the view keeps its steered orientation
}

TEST_F(SelectionGl, LoopsRefuseWithoutTheAllInOneSetUp)
{
    LoggerCapture log;
    // No script is needed: without init() both loops must return at once, one log line per call,
    // instead of opening a window and waiting for keys.
    TrackingWorker bare;
    bare.selectBbox(panorama);
    bare.selectBboxV2(panorama);
    EXPECT_EQ(countLogLines(
                  log.take(), "TrackingWorker", " TrackingWorker has not been initialized! Pleaze initialize first!"),
        2u);
    // selectBboxV2 has to refuse before it switches the step, so a refused call leaves the flag
    // alone.
    EXPECT_FALSE(bare.useInternalV2);
}

} // namespace
