// The driver of AI target tracking. Each tracked frame it renders a reduced
// perspective view of the 360 or single-lens frame around the current view
// direction (one third of the frame's pixels in each direction), lets the
// single-object tracker find the target there, checks the result, re-finds a
// lost target with the object detector and turns the view toward the target.
// The render worker reads the orientation back as Euler angles and a matrix.
//
// All calls but initModel come from the render thread with its OpenGL context
// current; the worker has no thread and no lock of its own. Its state is kept
// in public fields (the set-up, the per-frame loop, the orientation control and
// the developer tools share them by name).
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/velmor.pb.h"
#include "ve_tracking/geotransform.h"

namespace velmor {

class WarperEngine;
class Stitch360BackwardMeshEngine;
class SingleFisheyeWarper;
class VRDisplayLiveEngine;
class RawEngine;

namespace sotTracker {
class Tracker;
}
namespace objectionDetection {
class Detection;
}

struct TrackInfo {
    cv::Rect curBbox { 0, 0, 0, 0 };
    cv::Rect trackerBbox { 0, 0, 0, 0 };
    cv::Rect prevBbox { 0, 0, 0, 0 };
    bool lost = false;
    float score = 0.f;
};

// The planar description of a view of width x height whose field of view
// `fov` (degrees) applies to the longer side, with `center_pos` and no rotation.
void describePlanarView(ObservationParameter& view, int width, int height, float fov, float centerPos);

// Box overlap: intersection over union in single precision (0 for boxes with a
// side below 1, or a union below the double epsilon).
float boxIou(const cv::Rect& a, const cv::Rect& b);

// Blends a corrected box `current` toward the box it replaced; a coverage of at
// least `threshold` keeps `current`. A corrected box with a zero side is
// handled (its size quotient counts as 0).
cv::Rect smoothFusion(cv::Rect previous, cv::Rect current, float threshold);

class TrackingWorker {
public:
    TrackingWorker();
    ~TrackingWorker();
    TrackingWorker(const TrackingWorker&) = delete;
    TrackingWorker& operator=(const TrackingWorker&) = delete;

    // ---- models and GL set-up -------------------------------------------------
    void releaseModelResources();
    void releaseGL();
    void initModel(const std::vector<std::pair<unsigned char*, long>>& buffers, float confidenceThreshold,
        float highConfidenceThreshold, bool useStarkLightning, int backendType);
    // Reads the files; unlike the buffer form, the detector's file is kept.
    void initModel(std::vector<std::string> paths, float confidenceThreshold, float highConfidenceThreshold,
        bool useStarkLightning, int backendType);
    // Takes ready-made models (tools and tests with stand-in networks). False,
    // logged, when either is missing or models are already loaded.
    bool initModel(std::unique_ptr<sotTracker::Tracker> readyTracker,
        std::unique_ptr<objectionDetection::Detection> readyDetector, const std::string& name,
        float highConfidenceThreshold);
    void initGL(int width, int height, float fps, float fov, float centerPos, bool useStarkLightning);
    bool initFinished();
    void init(std::string name, std::vector<std::string> paths, float confidenceThreshold,
        float highConfidenceThreshold, int width, int height, float fov);
    int init(std::string name, const std::vector<std::pair<unsigned char*, long>>& buffers, float confidenceThreshold,
        float highConfidenceThreshold, int width, int height, float fov);

    // ---- accessors ------------------------------------------------------------
    void getEulerAnglesDeg(float& outRoll, float& outPitch, float& outYaw);
    void getRotationMatx(cv::Matx33d& out);
    cv::Rect getCurBbox();
    void setTextureDepth(int depth) { textureDepth = depth; }
    int getFrameCount() const { return frameCount; }
    cv::Mat getOutputFrame() const { return trackFrame; }
    TrackInfo& getTrackInfo();
    void setDebugPath(std::string path) { debugPath = std::move(path); }
    void debugCVMat(const cv::Mat& image, const std::string& name);

    // ---- view and box geometry ------------------------------------------------
    cv::Mat getCurrentTrackFrame(const std::array<Texture, 2>& textures, const StitchParams& params,
        cv::Matx33d rotation, bool singleLens, bool fromEquirect);
    void bboxProjection(float width, float height, cv::Matx33d R1, float fov1, float pos1, cv::Matx33d R2, float fov2,
        float pos2, cv::Rect& box);
    void bboxTransform(const float& fovFrom, const float& fovTo, const cv::Rect& in, cv::Rect& out);
    cv::Rect bboxScale(cv::Rect box, int factor);
    void prepareVRDiaplayParam(cv::Matx33d R, float fov, float ratio, float pos);

    // ---- target set-up --------------------------------------------------------
    void setBbox(const std::array<Texture, 2>& textures, const StitchParams& params, cv::Matx33d rotation, cv::Rect box,
        bool fromEquirect);
    void setBboxSingleMedia(const std::array<Texture, 2>& textures, const StitchParams& params, cv::Matx33d rotation,
        cv::Rect box, bool fromEquirect);
    void calcOrientWithBbox(cv::Rect box, bool useUserView);
    void calcOrientWithBboxSingleMedia(cv::Rect box, bool useUserView);
    void modifyFov();

    // ---- detector refinement and proposals -------------------------------------
    bool modifyTrackBox(cv::Mat frame, cv::Rect& box);
    int initialTemplateDetection(const cv::Mat& frame, cv::Rect& box);
    void fusionBbox(cv::Rect a, cv::Rect b, cv::Rect& out);
    std::vector<cv::Rect> getPreSelectedTarget(cv::Mat frame, float fov, float posOffset);
    bool getFrameDetection(cv::Mat& frame, cv::Rect& box);
    int getFrameDetectionV2(cv::Mat& frame, cv::Rect_<int>& box);

    // ---- per-frame loop -------------------------------------------------------
    int calcOrientByTrackPanoramaMedia(const std::array<Texture, 2>& textures, const StitchParams& params,
        cv::Matx33d rotation, int reorientPasses, int trackAttempts, bool fromEquirect);
    int calcOrientByTrackSingleMedia(const std::array<Texture, 2>& textures, const StitchParams& params,
        cv::Matx33d rotation, int trackAttempts, bool fromEquirect);
    void calcOrientInternal(cv::Rect_<int>& searchRegion, int attempt);
    void calcOrientInternalV2();
    int trackingWithSearchRegion(cv::Rect_<int>& searchRegion, int attempt);
    int setBboxToImageCenter(sotTracker::Tracker* target, cv::Rect_<int>& box);
    int detectionProcess(cv::Mat& frame, cv::Rect_<int>& box, bool periodic);
    void exceptionProcess();
    void checkBboxAbnormal(cv::Rect_<int> box, bool strict);
    bool needReorient();
    // Lost steps between detector searches while the target is lost: half the
    // frame rate, at least 1 (an unknown or tiny rate would divide by zero).
    int lostDetectionPeriod() const { return std::max(1, fps / 2); }

    // ---- orientation control ---------------------------------------------------
    int postProcess();
    void bboxSmooth();
    void updateOrientParamsWithBboxCenter(int dx, int dy, bool useUserView);
    void updateOrientParamsSingleMedia(int dx, int dy, bool useUserView);
    void updateOrientParamsWithBboxCenterV2(float dx, float dy);
    void orientSlerp();
    void calcOrientWithBboxV2();
    void syncProjectorFov();

    // ---- search-region mode ------------------------------------------------------
    // A step on the stitched panorama of the frame: the tracker looks in a
    // square region rendered around the view direction (levels 1 to
    // attempts - 1 try larger, smaller and the four neighbouring regions when
    // level 0 fails), the detector re-finds the target in the enlarged region,
    // and the view is rendered in the new direction into trackFrame.
    void calcOrientByTracking(Texture& panorama, int attempts);
    // The per-frame loop's step on a panorama texture, with its own detection
    // cadence (detectionInterval steps) and the timing statistics.
    void calcOrientByTrackingV2(Texture& panorama, int reorientPasses, int trackAttempts);
    void calcOrientInternal(int level);
    void calcOrientByDetectionInternal();
    // Renders the region of `level` into `out`; false (logged, `out` left
    // empty) when the box or the tracker name give no usable region or the
    // region cannot be drawn.
    bool updateSearchRegion(Texture& panorama, cv::Mat& out, int level);
    // Side of the region of `level` in tracking-view pixels for a box of that
    // width and height; 0 or 1 for a box without area or an unknown tracker.
    int calcSearchRegionSize(cv::Rect box, int level);
    void adjustSearchRegion(float& factor, int level);
    // Size factor of a search level: 1.8 for level 1, 0.6 for level 2, else 1.
    static float searchLevelFactor(int level);

    // ---- developer tools ------------------------------------------------------------
    // Interactive selection in an OpenCV window "tracking": A/D/W/S steer the
    // view, Enter selects a box with the ROI selector, N (selectBbox only)
    // leaves without selecting. A cancelled selection keeps the previous target.
    void selectBbox(Texture& panorama);
    void selectBboxV2(Texture& panorama);
    // Overlays on trackFrame with a status line in the log.
    void displayInfo();
    void displayInfoV2(double fps, double avgFps, int mode);
    void displayTrackerCost();
    // `value` printed with six decimals, cut (not rounded) `digits` characters
    // after the point.
    static std::string formatFloatValue(double value, int digits);
    // One steering key (low byte of a waitKey code) applied to the view
    // angles; true for Enter. `allowPause` lets N set debugPaused.
    bool applySteeringKey(int key, bool allowPause);

    // ---- models and detection --------------------------------------------------
    std::unique_ptr<sotTracker::Tracker> tracker;
    std::string trackerName;
    std::unique_ptr<objectionDetection::Detection> detector;
    std::map<int, std::string> classNames { { 0, "person" }, { 15, "dog" }, { 16, "dog" }, { 32, "ball" } };
    std::string targetClass;
    cv::Rect detectedTargetBbox { 0, 0, 0, 0 };
    float bestIou = 0.f;
    float nearestDistance = 10000.f;
    int bestIouIndex = 0;
    int nearestIndex = -1;
    cv::Rect detectionBbox { 0, 0, 0, 0 };
    cv::Rect shownDetectionBbox { 0, 0, 0, 0 };
    int detectionState = 0;
    float highConfidence = 0.f;
    int framesSinceDetection = 0;
    int detectionInterval = 150;

    // ---- view geometry ----------------------------------------------------------
    int downscale = 1;
    int trackWidth = 0, trackHeight = 0;
    int searchSize = 0;
    int fps = 0;
    float baseFov = 0.f;
    float trackFov = 0.f;
    float centerPos = 0.f;
    float zoomRatio = 1.f;
    ObservationParameter trackView;
    ObservationParameter singleView;
    ObservationParameter searchView;
    bool singleMedia = false;
    bool needRecenter = true;
    float singleFov = 0.f, singleCenterPos = 0.f;
    float userFov = 0.f, userCenterPos = 0.f;
    float roll = 0.f, pitch = 0.f, yaw = 0.f;
    cv::Matx33d viewRotation = cv::Matx33d::zeros();
    cv::Matx33d userRotation = cv::Matx33d::zeros();
    cv::Matx33d searchRotation = cv::Matx33d::zeros();
    Eigen::Quaterniond curOrient = Eigen::Quaterniond::Identity();
    Eigen::Quaterniond prevOrient = Eigen::Quaterniond::Identity();
    StitchParams singleStitchParams;
    StitchParams vrDisplayParams;

    // ---- boxes and tracking state ------------------------------------------------
    cv::Rect curBbox { 0, 0, 0, 0 };
    cv::Rect lastBbox { 0, 0, 0, 0 };
    cv::Rect centerBbox { 0, 0, 0, 0 };
    cv::Rect templateBbox { 0, 0, 0, 0 };
    cv::Rect lastSearchRegion { 0, 0, 0, 0 };
    bool tracking = true;
    bool redetected = true;
    bool bboxAbnormal = false;
    bool useInternalV2 = false;
    int frameCount = 0;
    int lostFrames = 0;
    int resetCount = 0;
    float searchScale = 1.f;
    float searchOffsetX = 0.f, searchOffsetY = 0.f;
    int searchRegionSize = 0;
    float searchRegionScale = 0.f, detectionRegionScale = 0.f;

    // ---- images and GPU objects ----------------------------------------------------
    cv::Mat trackFrame;
    cv::Mat templateFrame;
    cv::Mat searchRegionFrame, detectionRegionFrame;
    int textureDepth = 5121; // GL_UNSIGNED_BYTE
    std::shared_ptr<WarperEngine> warperEngine;
    std::shared_ptr<Stitch360BackwardMeshEngine> stitchEngine;
    std::shared_ptr<SingleFisheyeWarper> fisheyeWarper;
    std::shared_ptr<VRDisplayLiveEngine> vrDisplayEngine;
    std::shared_ptr<RawEngine> rawEngine;
    FrameBuffer trackFrameBuffer;
    FrameBuffer searchFrameBuffer;
    Texture searchTexture;
    bool enginesPending = true;

    // ---- reporting and developer support -----------------------------------------------
    TrackInfo trackInfo;
    std::string debugPath;
    bool debugPaused = false;
    bool showTrackerBox = true;
    int fpsFrames = 0;
    double curFps = 0, avgFps = 0, totalTime = 0;

    bool modelInited = false;
    bool glInited = false;
    bool initialized = false;

private:
    // True when the tracker and the detector are loaded; otherwise logs an
    // error naming `operation`. Every entry point that uses them asks first.
    bool modelsReady(const char* operation) const;
    // The GL resources a step renders with are there (logged otherwise).
    bool viewReady(const char* operation) const;
    // BGRA (or RGBA) read-back into a BGR trackFrame, by textureDepth.
    void toTrackFrame(const cv::Mat& rendered);
    // Map of a detection found in a crop at (ox, oy) to frame pixels.
    static cv::Rect mapDetection(int x1, int y1, int x2, int y2, int ox, int oy, int cols, int rows);
    // The class name of a detector label, empty when the label is not in the table.
    std::string className(int label) const;
    void recentreCenterBbox();
    // Counters, last box, dynamic template and the tracker's first crop of a new target.
    void startTarget();
    // The detector's check of a held target every 2 x fps steps: -1 not due,
    // 0 confirmed (centerBbox, curBbox and the tracker's box take the
    // detection), 1 not confirmed.
    int verifyHeldTarget();
    // The detector's search for a lost target every lostDetectionPeriod() lost
    // steps; true when it was re-found (boxes and tracker updated, held).
    bool searchLostTarget();
    bool loadTracker(bool useStarkLightning, int backendType);
    // The all-in-one set-up from buffers or from files (exactly one is given).
    int setUp(std::string name, const std::vector<std::pair<unsigned char*, long>>* buffers,
        const std::vector<std::string>* paths, float confidenceThreshold, float highConfidenceThreshold, int width,
        int height, float fov);
    // Turns the view through (dx, dy) of `view` (a planar description whose
    // rotation is written first); false when the point does not map.
    bool orientThrough(ObservationParameter& view, float dx, float dy);
    void setOrientation(float r, float p, float y);
    // Shrinks a region image to the search size on the GPU (plain-texture
    // engine) and reads it back; empty on failure.
    cv::Mat shrinkToSearchImage(const cv::Mat& region);
    // Renders `panorama` in the view direction (baseFov, the view's aspect)
    // into trackFrameBuffer and reads it into trackFrame; false when it cannot.
    bool renderViewFromPanorama(Texture& panorama);
    // The engines of the all-in-one set-up and the models are there (logged otherwise).
    bool searchModeReady(const char* operation) const;
    // The selection loop shared by both tools; false when it ended without a box.
    bool runSelectionLoop(Texture& panorama, bool allowPause, cv::Mat& selectedFrame);
    // The detector's outcome on trackFrame (drawn once), or the failure text.
    void drawDetectionOutcome(bool withLabel);
};

} // namespace velmor
