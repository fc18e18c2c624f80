#pragma once
// Usable field of view of the cameras' fisheye lenses: per camera type a
// table of the full field of view by angle around the lens, the per-degree
// boundary in each lens image, the corrections of the lens-cover modes, and a
// detector of fitted lens protectors.
//
// Angle around the lens: degree d and polar angle t name the lens-frame
// direction (sin t sin d, sin t cos d, cos t); d = 0 points along +y, 90 along +x.

#include "ve_cv_core/camera/rig.h"

#include <QMetaType>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include <array>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace velmor {

enum LensCoverMode : int {
    NORMAL = 0, // bare lenses
    DIVE_MODE = 1, // the "Dive Mode" stitching mode
    LENS_PROTECTORS = 2, // protective covers over the lenses
};
// Any other mode value (the render configuration's default is -1) acts as NORMAL.

struct CameraInfo {
    // Per lens, 360 points: the nominal field-of-view boundary, point i at degree i.
    std::vector<std::vector<cv::Point_<float>>> fovPoints;
    // The same points pulled onto the image border where they lie outside it.
    std::vector<std::vector<cv::Point_<float>>> validFovPoints;
    // Per lens, the half field of view in degrees at each degree, from the table.
    std::vector<std::array<float, 360>> fovAngles;
    // Per lens, the angle of each valid point from the lens axis, capped.
    std::vector<std::array<float, 360>> validFovAngles;
    float focalScale = 1.0f;
    cv::Matx<double, 1, 4> distortion = cv::Matx<double, 1, 4>::zeros();
};

// Focal-length scale of a lens-cover mode.
float queryFocalParam(int cameraType, int mode);
// The distortion to use in a mode: two known calibrations are replaced under lens protectors.
cv::Matx<double, 1, 4> queryDistortion(const cv::Matx<double, 1, 4>& distortion, int cameraType, int mode);
// Degrees taken off the maximum half field of view.
float queryFovDiff(int cameraType, int mode);
// The type's (angle around the lens, full field of view) table, degrees.
std::vector<std::pair<float, float>> queryFovByCameraType(int cameraType);
// Full field of view at an angle around a lens (the second lens of types 4, 6
// and 7 reads the table mirrored); 200 where the table has no value.
float queryFovAtAngle(float angle, int cameraType, int lensIndex);
// LENS_PROTECTORS or NORMAL, judged from one 8-bit 3-channel frame of the
// rig's first lens. The frame is only read; when markers is given it receives
// a copy of the frame with the examined points circled (red dark, white
// bright, blue at a colour jump).
LensCoverMode queryLensCoverMode(
    const cv::Mat& image, int cameraType, opencv::Rig rig, bool strict, cv::Mat* markers = nullptr);
// Fills fovPoints and fovAngles of every lens of the rig.
void prepareCameraFov(CameraInfo& info, opencv::Rig rig, int cameraType);
// Fills focalScale, distortion, validFovPoints and validFovAngles from an
// earlier prepareCameraFov on the same record.
void updateCameraFov(CameraInfo& info, opencv::Rig rig, int cameraType, int mode);

} // namespace velmor

// Intersection of the unbounded line through a and b with the one through c
// and d; false (out untouched) when they are parallel.
bool intersection(
    cv::Point_<float> a, cv::Point_<float> b, cv::Point_<float> c, cv::Point_<float> d, cv::Point_<float>& out);

Q_DECLARE_METATYPE(velmor::CameraInfo)
