// Camera model of the bundle-adjustment rig calibration and its JSON rig
// file (one object per camera).
#pragma once

#include <Eigen/Core>
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace velmor {
namespace surround360 {

class Camera {
public:
    enum class Type : int32_t { FTHETA = 0, RECTILINEAR = 1 };

    using Vector2 = Eigen::Vector2d;
    using Vector3 = Eigen::Vector3d;
    using Matrix3 = Eigen::Matrix3d;

    Type type;
    Vector3 origin;
    Matrix3 rotation; // rows: right, up, backward (-forward)
    Vector2 resolution;
    Vector2 principal;
    Eigen::Vector4d distortion;
    Vector2 focal; // the calibration keeps focal.y() == -focal.x()
    double fovLimit; // cos(fov)·|cos(fov)|
    std::string id;
    std::string group;

    Camera(Type type, const Vector2& resolution, const Vector2& focal);
    // Reads one camera object of the JSON rig file. Throws cv::Exception for a
    // failed assertion, nlohmann::json exceptions for missing members or
    // values of the wrong kind, std::out_of_range for short arrays.
    explicit Camera(const nlohmann::json& json);
    nlohmann::json serialize() const;

    // Orientation from three directions; cv::Exception (-215) when right,
    // up, forward are not right-handed or not unitary within 0.001.
    void setRotation(const Vector3& forward, const Vector3& up, const Vector3& right);
    void setRotation(const Vector3& forward, const Vector3& up);
    // From a rotation vector (angle · axis).
    void setRotation(const Vector3& rotationVector);
    Vector3 getRotation() const;

    Vector3 forward() const { return -rotation.row(2).transpose(); }
    Vector3 up() const { return rotation.row(1).transpose(); }
    Vector3 right() const { return rotation.row(0).transpose(); }

    void setDefaultFov();
    bool isDefaultFov() const;
    void setFov(double radians);
    double getFov() const;

    void setScalarFocal(double f);
    double getScalarFocal() const;

    // Prints "could not read JSON file: <path>" and returns no cameras when
    // the file cannot be read or parsed.
    static std::vector<Camera> loadRig(const std::string& path);
    static void saveRig(const std::string& path, const std::vector<Camera>& cameras);

    // Projection of the calibration. Frames: pixel; sensor = (pixel -
    // principal) / focal; camera (x right, y up, z backward: the camera looks
    // along -z); rig, with camera = rotation · (rig - origin). The radial
    // polynomial is r · (1 + d0 r² + d1 r⁴ + d2 r⁶ + d3 r⁸), r the angle from
    // the axis (FTHETA) or its tangent (RECTILINEAR). Nothing allocates.
    Vector2 pixelToSensor(const Vector2& pixel) const;
    Vector2 sensorToPixel(const Vector2& sensor) const;
    // Unit ray of a sensor point; (0, 0, -1) at the sensor origin.
    Vector3 sensorToCamera(const Vector2& sensor) const;
    // No front test: callers exclude points behind the camera with isInsideFov.
    // A direction straight behind an FTHETA camera has no finite position.
    Vector2 cameraToSensor(const Vector3& camera) const;
    Vector3 rigToCamera(const Vector3& rig) const;
    Vector3 pixelToRig(const Vector2& pixel, double distance) const;
    Vector2 rigToPixel(const Vector3& rig) const;
    // 0 <= x < width and 0 <= y < height; non-finite pixels are outside.
    bool isInsideImage(const Vector2& pixel) const;
    // Within the field of view (fovLimit; -1 no limit, 0 the front half-space).
    bool isInsideFov(const Vector3& rig) const;
    // isInsideFov and the point's pixel inside the image.
    bool sees(const Vector3& rig) const;

private:
    double defaultFovLimit() const;
};

struct Ray {
    Camera::Vector3 origin;
    Camera::Vector3 direction;
};

double cross2(const Camera::Vector2& a, const Camera::Vector2& b);
// Midway between the closest points of two rays; parameters that are not
// finite (parallel rays) or, with forwardOnly, negative become 10^6.
Camera::Vector3 midpoint(const Ray& a, const Ray& b, bool forwardOnly);

} // namespace surround360
} // namespace velmor
