// The tracking worker's developer tools: interactive target selection in
// OpenCV windows, diagnostic overlays on the tracking view, the tracker's cost
// log and a number formatter.
#include "ve_tracking/trackingworker.h"

#include <cmath>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "ve_tracking/detection.h"
#include "ve_tracking/tracker.h"
#include "ve_tracking/trackingworker_p.h"

namespace velmor {

using trackingdetail::kPi;
using trackingdetail::kTag;

namespace {

// imshow creates the window under this name on first use, and the same name keeps later frames in
// that one window.
constexpr const char* kViewWindow = "tracking";
constexpr const char* kRoiWindow = "ROI selector";
// Character code of carriage return, which applySteeringKey takes as the Enter key.
constexpr int kEnter = 13;

// These scalars follow OpenCV's blue, green, red order, so red is (0, 0, 255) and blue is (255, 0,
// 0).
const cv::Scalar kGreen(50, 170, 50);
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kPale(240, 255, 240);
const cv::Scalar kRegion(0, 255, 0);
const cv::Scalar kPredicted(255, 125, 255);
const cv::Scalar kDetection(255, 20, 100);

void text(cv::Mat& image, const std::string& s, cv::Point at, const cv::Scalar& colour)
{
    cv::putText(image, s, at, cv::FONT_HERSHEY_COMPLEX, 0.75, colour, 2, cv::LINE_8);
}

void box(cv::Mat& image, const cv::Rect& r, const cv::Scalar& colour)
{
    cv::rectangle(image, r, colour, 2, 1);
}

// Returns the caption for a detection outcome and writes to dx how far left of the right image
// edge it starts; the two longer outlier captions need 400 pixels instead of 300. For a state
// outside 1 to 4 it returns null and leaves dx as it was, so the caller has to test the pointer
// first.
const char* detectionText(int state, int& dx)
{
    switch (state) {
    case 1:
        dx = 300;
        return "iou match";
    case 2:
        dx = 300;
        return "distance match";
    case 3:
        dx = 400;
        return "outlier distance match";
    case 4:
        dx = 400;
        return "outlier similarity match";
    default:
        return nullptr;
    }
}

// A re-selection starts the tracker's template over: patch zeros, mask ones.
void clearTemplate(sotTracker::Tracker& t)
{
    // Size and type are read from the matrices already there, so the template keeps its shape and
    // only its contents start over.
    t.templatePatch = cv::Mat::zeros(t.templatePatch.size(), t.templatePatch.type());
    t.templateMask = cv::Mat::ones(t.templateMask.size(), t.templateMask.type());
}

// The selection tools refuse to run before the all-in-one set-up.
bool refusedBeforeSetUp(bool initialized, const char* operation)
{
    // The sense is inverted: true tells the caller to stop, and the error has then been logged
    // under its operation name.
    if (initialized)
        return false;
    logE(kTag, operation, __LINE__, " TrackingWorker has not been initialized! Pleaze initialize first!\n");
    return true;
}

} // namespace

// Cuts the text instead of rounding it: std::to_string(29.976) gives "29.976000", and two digits
// keep "29.97". Zero digits leave the point ("29."), and negative counts are treated as zero.
// to_string writes six decimals, so a larger count returns those six without padding.
std::string TrackingWorker::formatFloatValue(double value, int digits)
{
    const std::string s = std::to_string(value);
    const size_t dot = s.find('.');
    const size_t keep = digits < 0 ? 0 : static_cast<size_t>(digits);
    if (dot == std::string::npos)
        return s.substr(0, keep);
    return s.substr(0, dot + 1 + keep);
}

// Applies one key to the orientation and returns true only for Enter. A and D change yaw, W and S
// change pitch, each by pi / 90, that is 2 degrees. setOrientation runs even when no key matched,
// so the loop can call this on every turn.
bool TrackingWorker::applySteeringKey(int key, bool allowPause)
{
    const float step = static_cast<float>(kPi / 90.0);
    // With roll beyond pi and a negative yaw the pitch steps swap sign, so W raises pitch instead
    // of lowering it. It is read before the switch, because A and D change yaw.
    const bool flipped = std::fabs(roll) > static_cast<float>(kPi) && yaw < 0.f;
    bool enter = false;
    // waitKey returns -1 when no key was pressed; masked, that becomes 255, which matches no case.
    switch (key & 0xFF) {
    case 'A':
    case 'a':
        yaw += step;
        break;
    case 'D':
    case 'd':
        yaw -= step;
        break;
    case 'W':
    case 'w':
        pitch += flipped ? step : -step;
        break;
    case 'S':
    case 's':
        pitch += flipped ? -step : step;
        break;
    case 'N':
    case 'n':
        if (allowPause)
            debugPaused = true;
        break;
    case kEnter:
        enter = true;
        break;
    default:
        break;
    }
    // Wraps at the lower end only: from 0, one press of D gives about -0.035, which is stored as
    // about 6.248.
    if (yaw < 0.f)
        yaw += static_cast<float>(2 * kPi);
    setOrientation(roll, pitch, yaw);
    return enter;
}

// Lets the user steer the view until Enter and then draw a box on it. Returns true only when a box
// was drawn; on false curBbox is unchanged. A pause leaves the view where it was steered, while a
// cancelled selection restores the orientation from before the loop.
bool TrackingWorker::runSelectionLoop(Texture& panorama, bool allowPause, cv::Mat& selectedFrame)
{
    renderViewFromPanorama(panorama);
    cv::imshow(kViewWindow, trackFrame);
    // The target in place before the loop, kept when no box is selected.
    const float r0 = roll, p0 = pitch, y0 = yaw;
    for (;;) {
        // The wait of up to 30 ms also gives OpenCV time to paint the window and collect key
        // presses.
        const int key = cv::waitKey(30);
        const bool enter = applySteeringKey(key, allowPause);
        renderViewFromPanorama(panorama);
        cv::imshow(kViewWindow, trackFrame.clone());
        if (enter || (allowPause && debugPaused))
            break;
    }
    if (allowPause && debugPaused)
        return false;
    // Cloned so that later drawing on trackFrame does not reach the picture the caller builds its
    // template from.
    selectedFrame = trackFrame.clone();
    const cv::Rect selected = cv::selectROI(kRoiWindow, selectedFrame.clone(), false, false);
    cv::destroyWindow(kRoiWindow);
    // A cancelled selectROI returns an empty rectangle. The view is rendered again after the
    // orientation is restored, since trackFrame still shows the steered direction.
    if (selected.width < 1 || selected.height < 1) {
        logW(kTag, "selectBbox", __LINE__, " the selection was cancelled: the previous target is kept\n");
        setOrientation(r0, p0, y0);
        renderViewFromPanorama(panorama);
        return false;
    }
    curBbox = selected;
    return true;
}

// Picks a target by hand and starts the tracker on it, either for the first time or as a reset
// when frames were already counted. A refusal, pause or cancelled selection returns before the
// tracker is touched.
void TrackingWorker::selectBbox(Texture& panorama)
{
    if (refusedBeforeSetUp(initialized, "selectBbox") || !searchModeReady("selectBbox"))
        return;
    // A pause left over from an earlier call would end the selection loop on its first turn.
    debugPaused = false;
    lostFrames = 0;
    cv::Mat copy;
    if (!runSelectionLoop(panorama, true, copy))
        return;
    box(trackFrame, curBbox, kBlue);

    const float factor = trackerName == "nanotrack" ? 0.f : 2.f;
    // setSearchBbox works on this separate rectangle, so curBbox still holds the drawn box for the
    // calls below.
    cv::Rect search = curBbox;
    if (frameCount > 0) {
        clearTemplate(*tracker);
        frameCount += 1;
        lastBbox = curBbox;
        logI(kTag, "selectBbox", __LINE__, " initial bbox: %d %d %d %d\n", curBbox.x, curBbox.y, curBbox.width,
            curBbox.height);
        tracker->setSearchBbox(copy, search, factor, 1.f, 0.f, 0.f);
        resetCount += 1;
    } else {
        // Counting from 1 sends the next selection into the reset branch above, even if no frame
        // has been tracked in between.
        frameCount = 1;
        lastBbox = curBbox;
        tracker->setSearchBbox(copy, search, factor, 1.f, 0.f, 0.f);
        fpsFrames = 0;
        totalTime = 0;
    }
    // Runs before initTemplate, so if detection adjusts curBbox, the template is built from the
    // adjusted box. lastBbox keeps the box as drawn.
    initialTemplateDetection(copy, curBbox);
    // nanotrack uses the classifier only for the class "person"; with another tracker it is on
    // whatever the class.
    tracker->useClassifier = targetClass == "person" || trackerName != "nanotrack";
    tracker->initTemplate(copy, curBbox);
    curFps = avgFps = 0;
}

// Selection for the search-region mode, without pausing. Unlike selectBbox it leaves frameCount,
// the reset count and the speed totals alone, and calls setSearchBbox only while no frame has been
// counted.
void TrackingWorker::selectBboxV2(Texture& panorama)
{
    if (refusedBeforeSetUp(initialized, "selectBboxV2") || !searchModeReady("selectBboxV2"))
        return;
    useInternalV2 = true;
    // calcOrientInternal and calcOrientByDetectionInternal draw their regions from this member,
    // not from an argument.
    searchTexture = panorama;
    cv::Mat copy;
    if (!runSelectionLoop(panorama, false, copy))
        return;
    const float factor = trackerName == "nanotrack" ? 0.f : 2.f;
    if (frameCount > 0) {
        clearTemplate(*tracker);
    } else {
        lastBbox = curBbox;
        cv::Rect search = curBbox;
        tracker->setSearchBbox(copy, search, factor, 1.f, 0.f, 0.f);
    }
    initialTemplateDetection(copy, curBbox);
    tracker->initTemplate(copy, curBbox);
}

// Draws the diagnostics straight onto trackFrame, so a clean picture has to be copied beforehand.
// The last step, drawDetectionOutcome, also consumes the detection state.
void TrackingWorker::displayInfo()
{
    if (!tracker || trackFrame.empty()) {
        logE(kTag, "displayInfo", __LINE__, " no tracker or no tracking view to draw on\n");
        return;
    }
    cv::Mat& F = trackFrame;
    const int W = F.cols;
    const bool started = frameCount != 0;
    const cv::Rect T = tracker->bbox, P = tracker->predictedBbox;
    logI(kTag, "displayInfo", __LINE__, " frame: %d, FPS: %.2f, AVGFPS: %.2f; Score: %.2f; norm_bbox: %d %d %d %d\n",
        started ? frameCount : 0, started ? curFps : 0.0, started ? avgFps : 0.0, tracker->score * 100.0, T.x, T.y,
        T.width, T.height);
    text(F, started ? "fps : " + formatFloatValue(curFps, 2) : "fps : 0.0", { 100, 50 }, kGreen);
    text(F, started ? "avg fps : " + formatFloatValue(avgFps, 2) : "avg fps : 0.0", { 100, 100 }, kGreen);
    if (!targetClass.empty())
        text(F, targetClass, { W - 300, 200 }, kRed);
    if (lostFrames > 0)
        text(F, "stay", { curBbox.x + 10, curBbox.y - 20 }, kRed);
    text(F, "frame : " + std::to_string(frameCount), { 300, 100 }, kGreen);
    box(F, lastSearchRegion, kRegion);
    text(F, "SR", { lastSearchRegion.x + 20, lastSearchRegion.y + 20 }, kRegion);
    box(F, P, kPredicted);
    text(F, "Pred", { P.x + 20, P.y + 20 }, kPredicted);
    if (showTrackerBox)
        text(F, "TK", { P.x + 20, P.y + 20 }, kPredicted);

    const std::string score = "score : " + formatFloatValue(tracker->score * 100.0, 2);
    // The tracker's own box is added only when it differs from the predicted one, which has
    // already been drawn.
    const bool extra = showTrackerBox && P != T;
    // A lost target takes precedence over the tracking flag: it shows curBbox, the box being held,
    // where the other two branches show the tracker's box.
    if (lostFrames > 0) {
        text(F, score, { 100, 150 }, kRed);
        if (extra)
            box(F, curBbox, kRed);
    } else if (tracking) {
        text(F, score, { 100, 150 }, kGreen);
        if (extra) {
            box(F, T, kBlue);
            text(F, "TK_norm", { T.x + 20, T.y + 20 }, kBlue);
        }
    } else {
        text(F, score, { 100, 150 }, kRed);
        if (extra) {
            box(F, T, kRed);
            text(F, "TK_norm", { T.x + 20, T.y + 20 }, kRed);
        }
    }
    text(F, "lost_frames: " + std::to_string(lostFrames) + ", reset count: " + std::to_string(resetCount),
        { W - 400, 50 }, kPale);
    text(F, "Press Esc to stop", { W - 300, 100 }, kPale);
    text(F, "Press R or r to reset ", { W - 300, 150 }, kPale);

    drawDetectionOutcome(showTrackerBox);
}

// Variant that takes the speeds from the caller and shows the target box in the middle of the
// view. The hint about resetting appears only for mode 1.
void TrackingWorker::displayInfoV2(double currentFps, double averageFps, int mode)
{
    if (!tracker || trackFrame.empty()) {
        logE(kTag, "displayInfoV2", __LINE__, " no tracker or no tracking view to draw on\n");
        return;
    }
    cv::Mat& F = trackFrame;
    const int W = F.cols;
    // Only the size of curBbox is used, not its position. In a view 640 wide, a box of 100 starts
    // at 320 - 50 = 270; a box of 800 would start at -80, so it is moved to 0 and cut to 640.
    int x = static_cast<int>(trackWidth / 2.f - curBbox.width / 2.f);
    int y = static_cast<int>(trackHeight / 2.f - curBbox.height / 2.f);
    x = x > 0 ? x : 0;
    y = y > 0 ? y : 0;
    const cv::Rect C(x, y, std::min(trackWidth - x, curBbox.width), std::min(trackHeight - y, curBbox.height));
    logI(kTag, "displayInfoV2", __LINE__, " frame: %d, FPS: %.2f, AVGFPS: %.2f; Score: %.2f; norm_bbox: %d %d %d %d\n",
        frameCount, currentFps, averageFps, tracker->score * 100.0, C.x, C.y, C.width, C.height);
    text(F, "fps : " + formatFloatValue(currentFps, 2), { 100, 50 }, kGreen);
    text(F, "avg fps : " + formatFloatValue(averageFps, 2), { 100, 100 }, kGreen);
    const std::string score = "score : " + formatFloatValue(tracker->score * 100.0, 2);
    const cv::Scalar& colour = tracking ? kGreen : kRed;
    box(F, C, tracking ? kBlue : kRed);
    text(F, score, { 100, 150 }, colour);
    text(F, "Press Esc to stop", { W - 300, 100 }, kPale);
    if (mode == 1)
        text(F, "Press R or r to reset ", { W - 300, 150 }, kPale);
    drawDetectionOutcome(false);
}

// Writes the detection result onto the view. While the target is not tracked it reports a failure
// and returns, leaving detectionState for a later call; otherwise it draws the box and caption of
// an outcome from 1 to 4.
void TrackingWorker::drawDetectionOutcome(bool withLabel)
{
    cv::Mat& F = trackFrame;
    const int W = F.cols;
    if (!tracking) {
        // Once framesSinceDetection reaches the interval the failure is labelled as one of the
        // regular, periodic detection.
        text(F, framesSinceDetection < detectionInterval ? "detection fail" : "regular detection fail",
            { W - 400, 250 }, kRed);
        return;
    }
    int dx = 0;
    const char* outcome = detectionText(detectionState, dx);
    if (!outcome)
        return;
    box(F, shownDetectionBbox, kDetection);
    text(F, outcome, { W - dx, 250 }, kRed);
    if (withLabel)
        text(F, "DT", { shownDetectionBbox.x + 20, shownDetectionBbox.y + 20 }, kDetection);
    // Each outcome is shown once.
    detectionState = 0;
}

void TrackingWorker::displayTrackerCost()
{
    if (!tracker || !detector) {
        logE(kTag, "displayTrackerCost", __LINE__, " no tracker or detector: no costs\n");
        return;
    }
    // The tracker's costs are totals, averaged here over frameCount. As a double it keeps the
    // fraction, and a count of zero logs inf or nan instead of trapping.
    const double n = frameCount;
    const char* fn = "displayTrackerCost";
    const sotTracker::Tracker& t = *tracker;
    logI(kTag, fn, __LINE__, " \n");
    logI(kTag, fn, __LINE__, " avg preprocess cost: %f ms\n", t.preprocessCost / n);
    logI(kTag, fn, __LINE__, " avg load var cost: %f ms\n", t.loadVarCost / n);
    logI(kTag, fn, __LINE__, " avg reg model cost: %f ms\n", t.regModelCost / n);
    logI(kTag, fn, __LINE__, " avg cls model cost: %f ms\n", t.clsModelCost / n);
    logI(kTag, fn, __LINE__, " avg postprocess cost: %f ms\n", t.postprocessCost / n);
    logI(kTag, fn, __LINE__, " avg inner track cost: %f ms\n", t.innerTrackCost / n);
    logI(kTag, fn, __LINE__, " avg transpose image cost: %f ms\n", t.transposeCost / n);
    logI(kTag, fn, __LINE__, " avg feat gpu2cpu cost: %f ms\n", t.featGpu2CpuCost / n);
    // Detection does not run on each frame, so its total is divided by the detector's own run
    // count.
    logI(kTag, fn, __LINE__, " avg det cost: %f ms\n", detector->totalInferMs / detector->inferCount);
    logI(kTag, fn, __LINE__, " \n");
}

} // namespace velmor
