// Calibration driver: refines a rig from the frames it captured (work modes,
// frame preparation, optional centre fit, refinement iterations, match
// statistics), and a run of the same from a folder of images.
#pragma once

#include "ve_calib/calib/calibration_stats.h"

#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace velmor {
namespace opencv {
class Camera;
class Rig;
} // namespace opencv

class VelmorCalibration {
public:
    using ProgressCallback = void (*)(int);
    static void setProgressCallback(ProgressCallback callback);

    // True when every iteration ran and every refinement succeeded; a failed
    // refinement fails the call and leaves `stats` and `result` untouched.
    static bool doCalibration(std::vector<cv::Mat> frames, Stats& stats, opencv::Rig rig, opencv::Rig& result,
        std::string workMode, std::string workMethod, std::string cacheDir, bool fitCenter, bool useNvidiaDevice,
        bool checkAbnormalFrames, bool cacheFullyWarped);

    // Folder run: images of `workFolder`, the initial rig from a file or a
    // folder of "initial_<w>x<h>.xml" rigs, results next to the images.
    static bool doCalibration(std::string workFolder, std::string rigName, std::string rigOutName, std::string workMode,
        std::string workMethod, std::string outName, bool fitCenter, bool useNvidiaDevice, bool checkAbnormalFrames,
        bool cacheFullyWarped, bool skipCalibration);

    // Roll of the first lens from near-horizontal straight edges in a narrow
    // view along its axis; turns the rig's first camera by it when found.
    static bool calcLensRotation(const cv::Mat& image, opencv::Rig& rig, float& angle);

    // The roll from Hough line normals (radians): the mean of those within
    // 20 degrees of horizontal, minus 90. False when none is.
    static bool rollFromLineNormals(const std::vector<float>& thetas, float& angle);

    // Moves the camera's principal point onto a fitted circle centre (x, y)
    // when it lies less than 200 pixels away in x and in y; logs the centre
    // taken, or (shownX, shownY) as skipped. True when taken.
    static bool takeFittedCentre(opencv::Camera& camera, double x, double y, double shownX, double shownY);

    // True when a frame shows almost no edges in either lower lens area.
    static bool isAbnormalFrame(const cv::Mat& frame);
};

void splitFrames(cv::Mat frame, std::vector<cv::Mat>& out);
void yorth_splitIfNeeded(std::vector<cv::Mat>& frames);
void evenCameraPositions(opencv::Rig& rig, bool flag);
void saveStatsToFile(std::string path, opencv::Rig rig, Stats stats);
std::string WStringToString(const std::wstring& text);

} // namespace velmor
