/*
 * Turns captured frames and a starting rig into a refined rig with match statistics. Frames are
 * checked and resized, the rig is scaled to them, lens centres can be fitted from the image
 * circles, and then FeatureCalibration matches and refines in one or two passes, each starting
 * from the rig the last one produced. The work mode string picks the frame layout, matching spaces
 * and refinement flags. The refined rig is scaled back to the size of the first frame as it came
 * in, and the caller's outputs are written only after every pass has succeeded.
 */
#include "ve_calib/calib/velmor_calibration.h"

#include "base/velog.h"
#include "base/winsysteminfo.h"
#include "ve_calib/calib/feature_calibration.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/schema_data.h"
#include "ve_cv_core/utils/files.h"
#include "ve_cv_core/utils/fisheye_circle.h"
#include "ve_cv_core/utils/geometry_helpers.h"
#include "ve_cv_core/utils/progress.h"
#include "ve_cv_core/warper.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>

namespace velmor {

namespace {

constexpr const char* kSource = "ve_calib/calib/velmor_calibration";
#define VC_LOG(...) printf_output(kSource, __func__, __LINE__, __VA_ARGS__)
constexpr const char* kSeparator = "----------------------------------------------------------------\n";

// One callback serves every calibration in the process; while it is null, report() does nothing.
VelmorCalibration::ProgressCallback g_progress = nullptr;

// The fraction is cut off, not rounded: 27.5 reaches the callback as 27.
void report(float total)
{
    if (g_progress)
        g_progress(static_cast<int>(total));
}

double msSince(int64 ticks)
{
    return static_cast<double>(cv::getTickCount() - ticks) * 1000.0 / cv::getTickFrequency();
}

// In these modes both cameras share frames[0], so the second camera's principal point is counted
// from the left edge of the whole frame. The comparison is exact; a string that matches no known
// mode takes the branches for one frame per camera.
bool isSplitMode(const std::string& mode)
{
    return mode == "2lens" || mode == "2lens_3d";
}

bool isThreeLensMode(const std::string& mode)
{
    return mode == "3lens" || mode == "3lens_sfm" || mode == "3lens_mix";
}

void printCentres(const opencv::Rig& rig)
{
    for (const cv::Vec3d& c : rig.centers())
        std::cout << "[" << c[0] << ", " << c[1] << ", " << c[2] << "]" << std::endl;
}

} // namespace

// Replaces the principal point only when the fit lies less than 200 pixels from the current one on
// both axes; focal lengths stay. A NaN fit fails the comparison and is skipped too. x and y are in
// the camera's own coordinates, while shownX and shownY serve only the log line of a skipped fit.
bool VelmorCalibration::takeFittedCentre(opencv::Camera& camera, double x, double y, double shownX, double shownY)
{
    const double cx = camera.K(0, 2), cy = camera.K(1, 2);
    if (std::fabs(cx - x) < 200.0 && std::fabs(cy - y) < 200.0) {
        camera.set_Intrinsics(camera.K(0, 0), camera.K(1, 1), x, y);
        VC_LOG("fitted center: [%.2f, %.2f]\n", x, y);
        return true;
    }
    VC_LOG("fitted center: [%.2f, %.2f], skipped\n", shownX, shownY);
    return false;
}

void VelmorCalibration::setProgressCallback(ProgressCallback callback)
{
    g_progress = callback;
}

// Looks for texture in the bottom quarter of the frame, left and right halves separately; one flat
// half is enough to make the frame abnormal. An empty frame counts as abnormal, and the size check
// keeps both strips at least one pixel wide and high.
bool VelmorCalibration::isAbnormalFrame(const cv::Mat& frame)
{
    const int w = frame.cols, h = frame.rows;
    if (w < 2 || h < 4)
        return true;
    const int top = (3 * h) / 4;
    for (const cv::Rect strip : { cv::Rect(0, top, w / 2, h / 4), cv::Rect(w / 2, top, w / 2, h / 4) }) {
        cv::Mat edges, grey;
        // This is the mixed x and y derivative, so it answers to corners and slanted detail rather
        // than to straight horizontal or vertical edges. Depth -1 keeps the source depth: in 8-bit
        // frames negative responses saturate to 0 and are not counted.
        cv::Sobel(frame(strip), edges, -1, 1, 1, 3, 1, 0);
        if (edges.channels() == 3)
            cv::cvtColor(edges, grey, cv::COLOR_BGR2GRAY);
        else if (edges.channels() == 4)
            cv::cvtColor(edges, grey, cv::COLOR_BGRA2GRAY);
        else
            grey = edges;
        // At least 2% of the strip must respond above 2. For a 3840x1920 frame a strip is
        // 1920x480, or 921600 pixels, so fewer than 18432 responding pixels make it abnormal.
        const int count = cv::countNonZero(grey > 2);
        if (static_cast<double>(strip.height) * (static_cast<double>(strip.width) * 0.02) > count)
            return true;
    }
    return false;
}

// frames and rig are taken by value, so resizing, scaling and refining work on local copies. Every
// failure returns false before result and stats are assigned, which leaves the caller's values as
// they were.
bool VelmorCalibration::doCalibration(std::vector<cv::Mat> frames, Stats& stats, opencv::Rig rig, opencv::Rig& result,
    std::string workMode, std::string workMethod, std::string cacheDir, bool fitCenter, bool useNvidiaDevice,
    bool checkAbnormalFrames, bool cacheFullyWarped)
{
    // 1. Start.
    const bool device = useNvidiaDevice && WinSystemInfo::instance()->isNvidaGpu();
    VC_LOG("- use NVIDIA device: %d\n", device ? 1 : 0);
    VC_LOG("- work mode: %s\n", workMode.c_str());
    VC_LOG("- work method: %s\n", workMethod.c_str());
    VC_LOG("%s", kSeparator);
    reportTotalProcess(-1);
    report(0);
    const auto wallStart = std::chrono::system_clock::now();
    int64 ticks = cv::getTickCount();
    if (frames.empty() || frames[0].empty()) {
        VC_LOG("no frames loaded\n");
        return false;
    }
    // Kept before any splitting or resizing, because the refined rig is scaled back to this size
    // at the end.
    const int entryWidth = frames[0].cols, entryHeight = frames[0].rows;

    // 2. Frame preparation.
    if (isThreeLensMode(workMode)) {
        // Must come before the resize: a 3:1 strip stretched to 4320x2160 would have ratio 2 and
        // no longer be recognised.
        yorth_splitIfNeeded(frames);
        for (cv::Mat& f : frames)
            if (!f.empty())
                cv::resize(f, f, cv::Size(4320, 2160), 0, 0, cv::INTER_LINEAR);
    } else if (workMode == "2lens") {
        // A 7680x3840 frame becomes 3840x1920, while one exactly 5760 wide keeps its size.
        for (cv::Mat& f : frames)
            if (f.cols > 5760 || f.rows > 5760)
                cv::resize(f, f, cv::Size(f.cols / 2, f.rows / 2), 0, 0, cv::INTER_LINEAR);
    }
    VC_LOG("loading images takes %.2f ms\n", msSince(ticks));
    VC_LOG("%s", kSeparator);

    // 3. Frames and rig.
    if (frames.empty()) {
        VC_LOG("no frames loaded\n");
        return false;
    }
    if (rig.cams.empty()) {
        VC_LOG("the rig has no camera\n");
        return false;
    }
    if (isSplitMode(workMode) && rig.cams.size() < 2) {
        VC_LOG("work mode %s needs a rig of two cameras\n", workMode.c_str());
        return false;
    }

    // 4. Abnormal frames.
    bool allAbnormal = true;
    for (const cv::Mat& f : frames)
        allAbnormal = allAbnormal && isAbnormalFrame(f);
    if (checkAbnormalFrames && allAbnormal) {
        VC_LOG("Frame abnormal!\n");
        return false;
    }
    VC_LOG("%d frames to calibrate\n", static_cast<int>(frames.size()));
    VC_LOG("%s", kSeparator);

    // 6. The rig in the frames' size.
    if (frames[0].cols != rig.cams[0].width || frames[0].rows != rig.cams[0].height)
        CameraFactory::scaleRigBySize(rig, frames[0].cols, frames[0].rows, false);

    // 7. Centre fit.
    if (fitCenter) {
        // The rig already has the frames' size at this point, so fitted centres and intrinsics are
        // in the same pixels.
        ticks = cv::getTickCount();
        if (isSplitMode(workMode)) {
            std::vector<cv::Mat> halves;
            splitFrames(frames[0], halves);
            const opencv::Circle fa = opencv::fitCircularFisheye(halves[0], 0.5f);
            takeFittedCentre(rig.cams[0], fa[0], fa[1], fa[0], fa[1]);
            const opencv::Circle fb = opencv::fitCircularFisheye(halves[1], 0.5f);
            // The circle is found in the second half's own coordinates, so half the full frame
            // width is added: with a width of 3840, a fit at x = 950 becomes 2870.
            takeFittedCentre(rig.cams[1], static_cast<double>(fb[0]) + rig.cams[0].width / 2, fb[1], fb[0], fb[1]);
        } else {
            for (size_t k = 0; k < rig.cams.size(); ++k) {
                // With fewer frames than cameras, the remaining cameras keep the centres they came
                // with.
                if (k >= frames.size()) {
                    VC_LOG("no frame for camera %d: its centre is not fitted\n", static_cast<int>(k));
                    continue;
                }
                const opencv::Circle c = opencv::fitCircularFisheye(frames[k], 0.5f);
                takeFittedCentre(rig.cams[k], c[0], c[1], c[0], c[1]);
            }
        }
        VC_LOG("fitting center takes %.2f ms\n", msSince(ticks));
        VC_LOG("%s", kSeparator);
    }

    // 8.
    float progress = 5;
    reportTotalProcess(progress);
    report(progress);
    VC_LOG("%s", kSeparator);

    // 9, 10.
    FeatureCalibration calibration;
    if (!cacheDir.empty())
        calibration.setCacheDir(cacheDir);
    const bool sixLens = workMode == "6lens";
    // Only "6lens" runs a single pass, with scheme 4 and separate focal lengths; all other modes
    // run two passes with scheme 0 and a shared focal length.
    const int iterations = sixLens ? 1 : 2;
    const int scheme = sixLens ? 4 : 0;
    const bool shareFocal = !sixLens;
    const int tripleOption = sixLens ? 1 : 0;
    const bool stereo = workMode == "2lens_3d";
    // The passes share the range from 5 to 95. With two passes span is 45, so the first reports
    // 7.25 once its spaces are ready, 27.5 after matching and 50 when done; the second ends at 95.
    const float span = 90.f / static_cast<float>(iterations);
    const float a = 0.05f * span, b = 0.5f * span;
    opencv::Rig refined = result;

    // 11. Iterations.
    for (int k = 0; k < iterations; ++k) {
        VC_LOG("iteration #%d\n", k);
        if (sixLens)
            evenCameraPositions(rig, true);
        calibration.setCameraRig(rig, false);
        const int64 t0 = cv::getTickCount();
        // Captures and matching spaces belong to the rig of one pass. Without clearing both, the
        // second pass would start with those of the first still in place.
        calibration.clearCapturedImage();
        calibration.feature_matcher_.spaces.clear();
        if (workMode == "2lens") {
            calibration.prepareMatchingSpace(opencv::H_MIDDLE_BAND, {}, "", device, 0);
        } else if (stereo) {
            calibration.prepareMatchingSpace(opencv::STEREO_PAIR, { 0, 1 }, "sfm", device, 0);
        } else if (workMode == "3lens" || workMode == "3lens_sfm") {
            calibration.prepareMatchingSpace(opencv::STEREO_PAIR, { 0, 2 }, "sfm", device, 0);
            calibration.prepareMatchingSpace(opencv::H_MIDDLE_BAND, { 0, 1 }, "sfm", device, 0);
        } else if (workMode == "3lens_mix") {
            calibration.prepareMatchingSpace(opencv::STEREO_PAIR, { 1, 2 }, "sfm", device, 0);
            calibration.prepareMatchingSpace(opencv::H_MIDDLE_BAND, { 1, 0 }, "equi", device, 0);
        } else {
            calibration.prepareMatchingSpace(opencv::SEQ_2X, {}, "", device, 0);
            calibration.prepareMatchingSpace(opencv::SEQ_3X, {}, "", device, tripleOption);
        }
        reportAdditionalProcess(a);
        report(progress + a);

        if (isSplitMode(workMode))
            calibration.addCapturedImage(frames[0], true);
        else if (isThreeLensMode(workMode))
            calibration.addCapturedImage3Lens(frames, true);
        else
            calibration.addCapturedImage(frames, true);
        calibration.cacheMatchingSpaceWarpers("_iter" + std::to_string(k));
        VC_LOG("matching takes %.2f ms\n", msSince(t0));
        VC_LOG("%s", kSeparator);
        reportAdditionalProcess(b);
        report(progress + b);
        VC_LOG("%s", kSeparator);

        if (cacheFullyWarped)
            calibration.cacheFullyWarpedFrames(device, false);
        ticks = cv::getTickCount();
        // The last two flags, constrainPrincipals and lockFocal, are set only for "2lens_3d"; the
        // first camera is fixed in every mode. A failure in the second pass also discards what the
        // first one refined.
        if (!calibration.refineCameras_SfM(k, scheme, shareFocal, true, false, stereo, stereo)) {
            VC_LOG("refinement failed in iteration #%d: no rig is written\n", k);
            return false;
        }
        VC_LOG("refinement takes %.2f ms\n", msSince(ticks));
        VC_LOG("%s", kSeparator);
        ticks = cv::getTickCount();
        calibration.calcXYStatsOnEqui(false);
        VC_LOG("calculating stats takes %.2f ms\n", msSince(ticks));
        VC_LOG("%s", kSeparator);

        progress += span;
        reportTotalProcess(progress);
        report(progress);
        VC_LOG("%s", kSeparator);

        // Every camera takes the lens type of camera 0, and the rig then becomes the starting
        // point of the next pass.
        calibration.getCameraRig(refined, false);
        for (opencv::Camera& c : refined.cams)
            c.lens_type = rig.cams[0].lens_type;
        rig = refined;
    }

    // 12-16.
    CameraFactory::scaleRigBySize(refined, entryWidth, entryHeight, false);
    ticks = cv::getTickCount();
    if (!cacheDir.empty()) {
        calibration.updateMatchingSpaceWarpers();
        if (cacheFullyWarped)
            calibration.cacheFullyWarpedFrames(device, true);
        for (size_t i = 0; i < refined.cams.size(); ++i)
            VC_LOG("%s\n", refined.cams[i].toString(static_cast<int8_t>(i), true).c_str());
    }
    result = refined;
    stats = calibration.stats_;
    VC_LOG("saving to file takes %.2f ms\n", msSince(ticks));
    VC_LOG("%s", kSeparator);
    const double wallMs
        = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - wallStart).count();
    VC_LOG("[cpu timer] calibration %.2f ms\n", wallMs);
    reportTotalProcess(100);
    report(100);
    return true;
}

// Appends to out, so a caller that reads halves 0 and 1 must pass an empty vector. A 3840x1920
// frame is cut left and right; 1920x3840 fails the strict test and is cut top and bottom. An odd
// last column or row is dropped.
void splitFrames(cv::Mat frame, std::vector<cv::Mat>& out)
{
    const int w = frame.cols, h = frame.rows;
    if (w > h / 2) {
        out.push_back(frame(cv::Rect(0, 0, w / 2, h)).clone());
        out.push_back(frame(cv::Rect(w / 2, 0, w / 2, h)).clone());
    } else {
        out.push_back(frame(cv::Rect(0, 0, w, h / 2)).clone());
        out.push_back(frame(cv::Rect(0, h / 2, w, h / 2)).clone());
    }
}

// Acts only on a single image whose ratio is within 0.1 of 3. A 6480x2160 strip gives three
// 2160-pixel squares and leaves as two 4320x2160 images, both starting with the first square. Any
// other input stays unchanged.
void yorth_splitIfNeeded(std::vector<cv::Mat>& frames)
{
    if (frames.size() != 1 || frames[0].rows <= 0)
        return;
    const float ratio = static_cast<float>(frames[0].cols) / static_cast<float>(frames[0].rows);
    const float difference = std::fabs(ratio - 3.f);
    if (static_cast<double>(difference) >= 0.1)
        return;
    const cv::Mat strip = frames[0];
    const int d = strip.cols / 3;
    const cv::Mat p0 = strip(cv::Rect(0, 0, d, strip.rows)).clone();
    const cv::Mat p1 = strip(cv::Rect(d, 0, d, strip.rows)).clone();
    const cv::Mat p2 = strip(cv::Rect(2 * d, 0, d, strip.rows)).clone();
    cv::Mat a, b;
    cv::hconcat(p0, p1, a);
    cv::hconcat(p0, p2, b);
    frames = { a, b };
}

// Changes the rig in place and logs the centres before and after, so the shift can be read from
// the output.
void evenCameraPositions(opencv::Rig& rig, bool flag)
{
    VC_LOG("original camera centers\n");
    printCentres(rig);
    VC_LOG("%s", kSeparator);
    CameraFactory::evenCameraPositionsOnRig(rig, flag);
    VC_LOG("evened camera centers\n");
    printCentres(rig);
    VC_LOG("%s", kSeparator);
}

} // namespace velmor
