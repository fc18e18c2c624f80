// Bundle adjustment of a camera rig: the model (cameras, keypoints, image
// pairs with matches), the refinement passes on Ceres, outlier removal, trace
// triangulation, reprojection errors and their diagnostic renders.
//
// The calibration options are process-wide gflags variables. The refinement
// entry points take the process-wide calibration lock (CalibrationRunLock):
// a second calibration on another thread is refused with a log line.
#pragma once

#include "ve_cv_core/camera/calibration_camera.h"

#include <gflags/gflags_declare.h>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cv {
class Mat;
class KeyPoint;
class DMatch;
template <typename T> class Point_;
} // namespace cv

namespace ceres {
class Problem;
}

namespace velmor {
class CameraParameter;

namespace surround360 {
namespace detail {
struct ParameterBlocks;
}

DECLARE_string(json);
DECLARE_string(output_json);
DECLARE_string(frames);
DECLARE_string(matches);
DECLARE_int64(point_count);
DECLARE_double(point_stddev);
DECLARE_int64(pass_count);
DECLARE_double(outlier_factor);
DECLARE_bool(robust);
DECLARE_bool(unit_test);
DECLARE_bool(force_in_front);
DECLARE_double(debug_matches_overlap);
DECLARE_double(debug_error_scale);
DECLARE_bool(lock_focal);
DECLARE_bool(constrain_focal);
DECLARE_bool(share_focal);
DECLARE_bool(lock_principals);
DECLARE_bool(constrain_principals);
DECLARE_bool(lock_positions);
DECLARE_bool(shared_distortion);
DECLARE_bool(lock_distortion);
DECLARE_double(perturb_positions);
DECLARE_double(perturb_rotations);
DECLARE_double(perturb_principals);
DECLARE_int64(experiments);
DECLARE_bool(discard_outside_fov);
DECLARE_bool(save_debug_images);
DECLARE_string(solver);
DECLARE_bool(fix_firstcam);

struct Keypoint {
    Camera::Vector2 position = Camera::Vector2::Zero();
    double scale = 0;
    double orientation = 0;
    int index = -1; // trace number, -1 for none
};

struct Overlap {
    std::array<std::string, 2> images;
    std::vector<std::pair<int64_t, int64_t>> matches;
    std::string label;
    bool enabled = true;
};

struct Trace {
    Camera::Vector3 position = Camera::Vector3::Zero();
    std::vector<std::pair<std::string, int>> references;
};

using KeypointMap = std::unordered_map<std::string, std::vector<Keypoint>>;

// One step of a calibration scheme: which parameter groups a pass frees.
struct CalibSchemeStep {
    int focal = 0;
    int principal = 0;
    int position = 0; // all but the first two cameras
    int rotation = 0;
    int distortion = 0;
    int focalShared = 0; // with the share_focal option: one focal per group
};

// Limits of what the JSON loaders accept.
struct CalibrationInputLimits {
    static constexpr size_t kMaxImages = 4096;
    static constexpr size_t kMaxKeypointsPerImage = 1000000;
    static constexpr size_t kMaxOverlaps = 65536;
    static constexpr size_t kMaxMatchesPerOverlap = 1000000;
    static constexpr uintmax_t kMaxDocumentBytes = 512ull << 20;
};

// Process-wide lock of one calibration at a time. Re-entrant on the thread
// that holds it; another thread's attempt fails (owns() false) and is logged.
class CalibrationRunLock {
public:
    explicit CalibrationRunLock(const char* who);
    ~CalibrationRunLock();
    CalibrationRunLock(const CalibrationRunLock&) = delete;
    CalibrationRunLock& operator=(const CalibrationRunLock&) = delete;
    bool owns() const { return owned || nested; }

private:
    bool owned = false;
    bool nested = false;
};

class FBCalibration {
public:
    std::unordered_map<std::string, int> cameraIndex;
    std::unordered_map<std::string, int> groupIndex;
    std::vector<Camera> cameras;
    std::vector<Camera> refinedCameras;
    KeypointMap keypointMap;
    std::vector<Overlap> overlaps;
    int schemeCount = 0;
    std::vector<CalibSchemeStep> calibScheme;
    std::vector<std::vector<int>> cameraMasks;

    FBCalibration();
    ~FBCalibration();

    // --- model and inputs ---
    void buildCameraIndexMaps(const std::vector<Camera>& cams);
    void setCameraIndex(const std::string& name, int index);
    bool hasCameraIndex(const std::string& imagePath) const;
    // Camera of an image: its folder's name, or the whole name when it has no
    // folder; an unknown camera gives 0 (and is remembered as 0).
    int getCameraIndex(const std::string& imagePath);

    // Keypoint document {"images": {name: [{"x","y","scale","orientation"}]}}.
    // Images of unknown cameras are skipped. Wrong kinds, missing keys and
    // oversized arrays fail with a log line and leave `out` empty.
    [[nodiscard]] bool loadKeypointMap(const nlohmann::json& document, KeypointMap& out) const;
    // Overlap document {"all_matches": [{"image1","image2","matches":[{"idx1","idx2"}]}]}.
    // Overlaps of unknown cameras are skipped; an image without keypoints in
    // `keypoints` or an index outside its keypoints fails like a wrong kind.
    [[nodiscard]] bool loadOverlaps(
        const nlohmann::json& document, const KeypointMap& keypoints, std::vector<Overlap>& out) const;
    // Reads and parses a JSON file of bounded size; false and a log line on failure.
    [[nodiscard]] static bool readJsonFile(const std::string& path, nlohmann::json& document);

    // fov: the angle from the optical axis in radians. Throws cv::Exception
    // when the rotation is not a rotation within 0.001.
    void addCamera(Camera::Type type, const Camera::Vector2& resolution, const Camera::Vector3& position,
        const Camera::Matrix3& rotation, const Camera::Vector2& principal, double focal, double fov,
        const Eigen::Vector4d& distortion, int group);
    // From a schema message; its fov is the full field of view in degrees
    // (0: not set). False with a log line for values that make no camera.
    [[nodiscard]] bool addCamera(const CameraParameter& message, int group);

    int addKeypoints(const std::string& image, const std::vector<cv::Point_<float>>& points);
    int addKeypoints(const std::string& image, const std::vector<cv::KeyPoint>& keypoints);
    void addMatches(const std::string& image1, const std::string& image2,
        const std::vector<std::pair<int, int>>& matches, int offset1, int offset2, const std::string& label);
    void addMatches(int camera1, int camera2, const std::vector<cv::Point_<float>>& points1,
        const std::vector<cv::Point_<float>>& points2, const std::vector<cv::DMatch>& matches);
    void addMatches(int camera1, int camera2, const std::vector<cv::KeyPoint>& keypoints1,
        const std::vector<cv::KeyPoint>& keypoints2, const std::vector<cv::DMatch>& matches);

    void enableOverlap(const std::string& image1, const std::string& image2);
    void disableOverlap(const std::string& image1, const std::string& image2);
    void enableOverlapsAll();
    void disableOverlapsAll();

    // --- scheme-driven refinement ---
    int setupCalibScheme_SfM(int mode, int iteration);
    // Resets refinedCameras from cameras and runs pass_count passes. False
    // when a solve failed or another calibration is running.
    [[nodiscard]] bool refineCameras_SfM();
    // One pass on copies of the keypoints and overlaps. False when the solve failed.
    [[nodiscard]] bool refine(std::vector<Camera>& cams, KeypointMap keypoints, std::vector<Overlap> pairs, int pass,
        const std::string& debugFolder);
    void getRefinedCameras(std::vector<CameraParameter>& out) const;
    // The RMSE report of refinedCameras against cameras.
    std::string rmseReport() const;

    // --- lens-pair schemes ---
    [[nodiscard]] bool refine2Cameras_Equi();
    [[nodiscard]] bool refine2Lens(
        std::vector<Camera>& cams, KeypointMap keypoints, std::vector<Overlap> pairs, int pass, const std::string&);
    [[nodiscard]] bool refine2Cameras_3Lens(std::vector<int> fixed, bool keep);
    [[nodiscard]] bool refine3Lens(std::vector<Camera>& cams, KeypointMap keypoints, std::vector<Overlap> pairs,
        std::vector<int> fixed, int pass, const std::string&);

    // --- traces and outliers ---
    void triangulateTraces(std::vector<Trace>& traces, const KeypointMap& keypoints, const std::vector<Camera>& cams);
    void removeOutliers(std::vector<Overlap>& pairs, const KeypointMap& keypoints, const std::vector<Trace>& traces,
        const std::vector<Camera>& cams, double factor);

    // --- reprojection errors and renders ---
    // One error per match (RMS of the two pixel distances); NaN where a
    // match cannot be seen by both cameras (discard_outside_fov).
    std::vector<double> reprojectionErrors(const Overlap& overlap, const KeypointMap& keypoints,
        const std::vector<Trace>& traces, const std::vector<Camera>& cams);
    cv::Mat renderOverlap(const Overlap& overlap, const KeypointMap& keypoints, const std::vector<Trace>& traces,
        const std::vector<Camera>& cams);
    void showMatches(const std::vector<Camera>& cams, const KeypointMap& keypoints, const std::vector<Overlap>& pairs,
        const std::vector<Trace>& traces, const std::string& folder, int pass);
    void showReprojections(
        const std::vector<Camera>& cams, const KeypointMap& keypoints, const std::vector<Trace>& traces, double scale);

private:
    // The frame of every entry point: the calibration lock, group "0" on
    // camera 0, refinedCameras reset from cameras (with resetRefined), then
    // pass_count passes; stops at the first failed pass or exception.
    bool runPasses(const char* who, bool resetRefined, const std::function<bool(int pass)>& runPass);
    // End of a pass: holds the first camera (fix_firstcam, when asked), solves,
    // writes the blocks back and, on the last pass, draws the reprojections.
    bool finishPass(ceres::Problem& problem, detail::ParameterBlocks& blocks, std::vector<Camera>& cams,
        const std::function<int(int)>& focalOf, const std::function<int(int)>& distortionOf,
        const KeypointMap& keypoints, const std::vector<Trace>& traces, int pass, bool holdFirstCamera,
        bool drawReprojections);
    // Traces of a pass: three triangulations with two outlier removals between.
    std::vector<Trace> prepareTraces(std::vector<Camera>& cams, KeypointMap& keypoints, std::vector<Overlap>& pairs);
    // getCameraIndex, checked against the camera count (std::out_of_range).
    int cameraOfImage(const std::string& image, size_t cameraCount);
    Overlap& findOrAddOverlap(const std::string& image1, const std::string& image2, const std::string& label);
};

// Camera key of an image name: the name of its parent folder ("" for none).
std::string cameraKeyOf(const std::string& imagePath);

Camera cameraFromParameters(const Camera& base, const Camera::Vector3& position, const Camera::Vector3& rotation,
    const Camera::Vector2& principal, double focal, const Eigen::Vector4d& distortion);

// Solves a prepared problem with the calibration's settings. False when Ceres
// reports a failure or leaves no usable solution (logged with its report).
[[nodiscard]] bool solveProblem(ceres::Problem& problem);
// The solver threads actually used: the smaller of the request (16) and the
// hardware threads, unless the cap is lifted (for measuring the cost of
// asking for more threads than cores).
int calibrationSolverThreads();
void setCalibrationSolverThreads(int requested, bool capToHardware);
// Solver iterations of every solveProblem call so far, for measurements.
int64_t calibrationSolverIterations();

// Triangulates one rig point from (camera, pixel) observations.
Camera::Vector3 triangulatePoint(const std::vector<std::pair<const Camera*, Camera::Vector2>>& observations);

std::vector<Trace> buildMatchTraces(const std::vector<Overlap>& pairs);
std::vector<Trace> assembleTraces(KeypointMap& keypoints, const std::vector<Overlap>& pairs);
bool isSameFrameOverlap(const Overlap& overlap);

// Visible fraction of camera b in camera a on a 10 x 10 grid of a's pixels.
double overlapFraction(const Camera& a, const Camera& b);
cv::Mat blend(const cv::Mat& a, const cv::Mat& b);
cv::Mat projectImageBetweenCamerasNearest(const Camera& a, const Camera& b, const cv::Mat& imageB);

// The two residuals of the direction of a matched pair (polar angle and
// azimuth about the rig's z axis), for tests and the lens-pair passes.
void directionResiduals(const Camera& a, const Camera& b, const Camera::Vector2& keypointA,
    const Camera::Vector2& keypointB, double residuals[2]);

} // namespace surround360
} // namespace velmor
