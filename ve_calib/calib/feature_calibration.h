// Feature calibration front end: holds a rig's cameras as schema messages,
// hands captured frames to the warped-space matcher, feeds its matches to the
// bundle adjustment, runs one of the refinement recipes and measures how well
// the refined cameras bring matched points together.
#pragma once

#include "ve_calib/calib/calibration_stats.h"
#include "ve_cv_core/matching/warping_matcher.h"

#include <string>
#include <vector>

namespace velmor {
namespace opencv {
class Rig;
}
namespace surround360 {
class FBCalibration;
}

class FeatureCalibration {
public:
    FeatureCalibration();
    ~FeatureCalibration();

    void prepareMatchingSpace(
        opencv::MATCHING_FLAG flag, std::vector<int> cameras, std::string name, bool buildMapGpu, int skipMiddle);
    void addCamera(const CameraParameter& camera);
    void clearCamera();
    void setCameraRig(const opencv::Rig& rig, bool resetTranslation);
    void getCameraRig(opencv::Rig& rig, bool zeroTranslation) const;
    void setCommonObservation(const ObservationParameter& observation);
    bool setCommonObservation(std::string text);
    void updateMatchingSpaceWarpers();
    void cacheMatchingSpaceWarpers(std::string suffix);

    // One frame of two cameras side by side. The frame is copied before the
    // halves are turned upright by their cameras' lens flips; the caller's
    // pixels never change.
    void addCapturedImage(const cv::Mat& frame, bool match);
    void addCapturedImage(const std::vector<cv::Mat>& images, bool match);
    // One side-by-side image per matching space (exactly two). A call with
    // another count is refused with a log line.
    void addCapturedImage3Lens(const std::vector<cv::Mat>& src_imgs, bool match);
    void clearCapturedImage();

    // Manual point matches from "<a>_<b>.txt" files (camera numbers from 1,
    // lines "x0 y0 x1 y1"). A file whose name does not give two different
    // cameras of the rig, or with a line that is not four numbers, is refused
    // with a log line and adds nothing. False when any file was refused or
    // nothing has been captured yet.
    bool loadManualMatches(std::string folder);
    void addMatches2fbCalib(surround360::FBCalibration& calibration);

    // Refinement recipes; false when the bundle adjustment failed (the
    // cameras are then left as they were).
    bool refineCameras_SfM(int iteration, int scheme, bool shareFocal, bool fixFirstCamera, bool constrainFocal,
        bool constrainPrincipals, bool lockFocal);
    bool refine2Cameras_Equi();
    bool refine2Cameras_3Lens();
    bool refine2Cameras_3Lens_sfm();

    // Match statistics on an equirectangular projection (pixel or parallax mode).
    void calcXYStatsOnEqui(bool parallax);
    void saveStatsToFile(std::string path) const;

    void setCacheDir(std::string folder);
    void cacheFullyWarpedFrames(bool buildMapGpu, bool refined);
    void calibrate2LensWithSingleImage(const cv::Mat& image, const opencv::Rig& rig, std::string text, int value);

    Stats stats_;
    int32_t camera_count_ = 0;
    int32_t refine_mode_ = 0;
    std::vector<CameraParameter> cameras_;
    opencv::WarpingMatcher feature_matcher_;
    std::string cache_dir_;
    std::vector<opencv::ImageMode> image_modes_;
    std::vector<std::vector<cv::Mat>> captured_images_;
    bool lens_flips_applied_ = false;

private:
    bool writeBackRefined(const surround360::FBCalibration& calibration);
    // A new model with the cameras and every stored match; false (logged)
    // when there is no match to refine on.
    bool newCalibration(surround360::FBCalibration& calibration, const char* recipe);
};

// The figures of the match statistics, pair by pair: positions on a target
// panorama `width` pixels wide. Pixel mode sums the differences, parallax
// mode counts pairs whose horizontal difference (the shorter way round the
// seam) is below -0.5 and middle-latitude pairs (rows 480 to 1440) whose
// vertical difference exceeds 7.5.
class MatchStatsAccumulator {
public:
    MatchStatsAccumulator(int width, bool parallax);
    void add(float xa, float ya, float xb, float yb);
    // Writes the first eight fields of `stats`.
    void finish(Stats& stats) const;

private:
    int width_;
    bool parallax_;
    float t1_, t2_;
    Stats counts_;
    float sumX_ = 0, sumY_ = 0;
    int countX_ = 0, countY_ = 0;
};

// Image name of camera `camera` of result list `group` in the bundle adjustment.
std::string calibrationImageName(int group, int camera);

// The principal point's offset from the nearest of a frame's centre and the
// centres of its two halves (x), and from the frame's middle row (y).
float principalOffsetX(float cx, int width);
float principalOffsetY(float cy, int height);

} // namespace velmor
