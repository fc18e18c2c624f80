// Conversions between the runtime lens and rig models and the parameter
// schema, lens observations, rig cropping and rescaling, field radii.
#pragma once

#include "ve_cv_core/velmor.pb.h"

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include <vector>

namespace velmor {
namespace opencv {
// Forward declarations are enough because the header uses both models only by reference; code that
// calls these methods still needs the full definitions.
class Camera;
class Rig;
} // namespace opencv

// Every method is static and the class holds no data, so nothing carries over between calls;
// results leave through the return value or a non-const reference argument.
class CameraFactory {
public:
    static void cvtCameraOpenCV2Proto(const opencv::Camera& camera, CameraParameter& msg);
    static void cvtProto2CameraOpenCV(const CameraParameter& msg, opencv::Camera& camera);
    static void cvtRigOpenCV2Proto(const opencv::Rig& rig, RigParameter& msg);
    static void cvtProto2RigOpenCV(const RigParameter& msg, opencv::Rig& rig);

    static void updateCameraFrameSize(CameraParameter& msg, const cv::Size& size);
    static void updateRigFrameSize(RigParameter& msg, const cv::Size& size);
    static void updateCameraKD(opencv::Camera& camera);

    // The two overloads differ in the lens form they accept, schema message or runtime model; both
    // take the lens as const and return a new observation by value.
    static ObservationParameter makeObservation(const CameraParameter& camera, float normDistance);
    static ObservationParameter makeObservation(const opencv::Camera& camera, float normDistance);
    static ObservationParameter makeIntermediateObservation(const CameraParameter& a, const CameraParameter& b,
        int width, int height, ObservationParameter_ObservationType type);

    static void evenCameraPositionsOnRig(opencv::Rig& rig, bool forceVertical);
    // This form has a bool result beside the matrix it delivers in out; the one-argument form
    // below can return only the matrix.
    static bool getRigRotation(opencv::Rig& rig, cv::Matx33d& out);
    static cv::Matx33d getRigRotation(opencv::Rig& rig);

    static void cropCameraBySize(opencv::Camera& camera, int x, int y, int width, int height);
    static void cropCameraBySize(opencv::Camera& camera, const cv::Rect& rect);
    // The rig versions return a bool where the camera versions return nothing, so a caller has a
    // result to check here.
    static bool cropRigBySize(opencv::Rig& rig, int x, int y, int width, int height);
    static bool cropRigBySize(opencv::Rig& rig, const cv::Rect& rect);
    static void scaleCameraBySize(opencv::Camera& camera, int width, int height, bool widthRatioOnly);
    static void scaleCameraBySize(opencv::Camera& camera, const cv::Size& size, bool widthRatioOnly);
    static bool scaleRigBySize(opencv::Rig& rig, int width, int height, bool widthRatioOnly);
    static bool scaleRigBySize(opencv::Rig& rig, const cv::Size& size, bool widthRatioOnly);
    // These overloads edit the schema message in place, so a caller holding only a CameraParameter
    // needs no runtime Camera.
    static void scaleCameraBySize(CameraParameter& camera, int width, int height, bool widthRatioOnly);
    static void scaleCameraBySize(CameraParameter& camera, const cv::Size& size, bool widthRatioOnly);

    // Image radius at which the lens sees a direction `angle` degrees off its axis.
    static float getRadiusForFOV(const opencv::Camera& camera, float angle);
    static std::vector<float> getRadiusForFOV(const opencv::Camera& camera, const std::vector<float>& angles);
};

} // namespace velmor
