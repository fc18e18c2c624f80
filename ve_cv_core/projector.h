// Projections: the abstract projector, its pose, whole-image operations, and
// the factory that builds projectors from observation descriptions.
#pragma once

#include "ve_cv_core/velmor.pb.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace cv {
class Mat;
}

namespace google {
namespace protobuf {
template <typename Element> class RepeatedField;
}
} // namespace google

namespace velmor {

class Datum;

// Pose of a projection: a world point p maps into the projection frame as R·p + T.
struct Extrinsics {
    std::vector<float> rotation { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    std::vector<float> translation { 0, 0, 0 };

    void forwardRT(float& x, float& y, float& z) const;
    // For a unit ray p of the projection frame: the world point on the unit
    // sphere around the world origin seen along it. False (p unchanged) when
    // the ray misses that sphere, which can only happen for |T| > 1.
    bool backwardRT(float& x, float& y, float& z) const;
    // -(Rᵀ·T), or 0, 0, 0 unless R holds 9 values and T 3.
    std::vector<float> center() const;
};

class Projector {
public:
    virtual bool initFromProto(const ObservationParameter& param) = 0;
    virtual bool forward2Pixel(float x, float y, float z, float& u, float& v) const = 0;
    virtual bool project2Pixel(float x, float y, float z, float& u, float& v) const = 0;
    virtual bool backward2Point(float u, float v, float& x, float& y, float& z) const = 0;
    virtual bool reproject2Point(float u, float v, float& x, float& y, float& z) const = 0;
    // Whole-image operations; rows run in parallel. points: 3 floats per
    // pixel; mask: 8-bit, one byte per pixel.
    virtual void forward2Pixel(const Datum& points, Datum& mask, Datum& mapX, Datum& mapY) const;
    virtual void backward2Point(Datum& mask, Datum& points) const;
    virtual std::vector<float> getRotation() const { return extrinsics.rotation; }
    virtual std::vector<float> getTranslation() const { return extrinsics.translation; }
    virtual void cropFov2Rect(
        float& hMin, float& hMax, float& vMin, float& vMax, int& left, int& right, int& top, int& bottom)
        = 0;
    virtual void updateParameters() = 0;
    virtual void setFov(float hMin, float hMax, float vMin, float vMax) = 0;
    virtual void cropByRoi(std::vector<int32_t> roi) { (void)roi; }

    std::vector<float> center() const { return extrinsics.center(); }

    ObservationParameter parameter;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> roi;
    std::vector<int32_t> fullRange;
    Extrinsics extrinsics;
    std::vector<float> hFov;
    std::vector<float> vFov;
    float focalX = 0;
    float focalY = 0;

protected:
    Projector() = default;
    // Windows (in degrees), size, focal lengths and pose into the kind's own
    // parameter message.
    template <typename Message> void writeLayout(Message* p) const;
    // Both windows and the region are set (an initialised window-based layout).
    bool hasLayout() const { return hFov.size() >= 2 && vFov.size() >= 2 && roi.size() >= 4; }
    // Clamps an angular window (radians) to the projector's own; false, and
    // nothing changed, when the projector has no usable window.
    bool clampToFov(float& hMin, float& hMax, float& vMin, float& vMax) const
    {
        if (!hasLayout())
            return false;
        hMin = std::max(hFov[0], hMin);
        hMax = std::min(hFov[1], hMax);
        vMin = std::max(vFov[0], vMin);
        vMax = std::min(vFov[1], vMax);
        return true;
    }
    // Size and pose from the kind's own parameter message; missing rotation
    // and translation values are the identity's.
    template <typename Message> void readSizeAndPose(const Message& p);
    // Size and focal lengths of a window-based layout from the size w x h,
    // the windows H and V (two angles each, or none) and the given focal
    // lengths F (padded to two). Per axis: with a size and a window the focal
    // length spans the window over the size; with a size alone it is the
    // given one; with a window and a positive given focal length the size
    // follows. A window's span is its angle difference, or, for a tangent
    // axis, the difference of the angles' tangents. With keepWindows a window
    // that was read becomes hFov or vFov. An axis without a positive focal
    // length takes the other's; okX and okY tell which had one. False when
    // both sizes are missing or neither axis has a focal length.
    bool fitLayout(int w, int h, const std::vector<float>& H, const std::vector<float>& V, std::vector<float>& F,
        bool tangentX, bool tangentY, bool keepWindows, bool& okX, bool& okY);
    Projector(const Projector&) = default;
    Projector& operator=(const Projector&) = default;
    ~Projector() = default; // always destroyed as its concrete class
};

class ProjectorCreator {
public:
    explicit ProjectorCreator(ObservationParameter_ObservationType type);
    virtual std::shared_ptr<Projector> create() = 0;

protected:
    ~ProjectorCreator() = default;
};

template <typename T> class ProjectorCreatorImpl final : public ProjectorCreator {
public:
    explicit ProjectorCreatorImpl(ObservationParameter_ObservationType type)
        : ProjectorCreator(type)
    {
    }
    std::shared_ptr<Projector> create() override { return std::shared_ptr<T>(new T()); }
};

// Small vector geometry of points, lines, planes and spheres.
struct P {
    double x = 0, y = 0, z = 0;
    P() = default;
    P(double x_, double y_, double z_)
        : x(x_)
        , y(y_)
        , z(z_)
    {
    }
    static P c_l_intersection(const P& centre, const P& a, const P& b, double radius);
    static P p_l_intersection(const P& planePoint, const P& planeNormal, const P& linePoint, const P& lineDirection);
    static double dot(const P& a, const P& b);
    static double dist(const P& a);
};

class ProjectorFactory {
public:
    using Table = std::map<ObservationParameter_ObservationType, ProjectorCreator*>;

    static void registerImpl(ObservationParameter_ObservationType type, ProjectorCreator* creator);
    static Table& getTable(bool skipBuiltIns);
    static std::shared_ptr<Projector> makeProjector(ObservationParameter_ObservationType type);
    // The projector is returned even when the description was unusable.
    static std::shared_ptr<Projector> makeProjector(const ObservationParameter& param);
    static std::shared_ptr<Projector> clone(const std::shared_ptr<Projector>& projector);

    // Six rectilinear face projectors of a VELMOR_3x2 cubemap projector.
    static void splitFaces(const std::shared_ptr<Projector>& cubemap, std::vector<std::shared_ptr<Projector>>& faces);
    // Six views sharing the image's pixels, in cell order.
    static void splitFaces(const cv::Mat& image, std::vector<cv::Mat>& faces, CubemapParameter_CubemapType type);
    // The equirectangular description of columns start..end, re-centred.
    static ObservationParameter makeXRangeParameter(const ObservationParameter& param, int start, int end);
};

namespace projection {

// All values of the field, then the default's values from the field's count on.
std::vector<float> padded(const google::protobuf::RepeatedField<float>& field, const std::vector<float>& def);
// Degrees to radians (and back), value by value in double precision.
std::vector<float> toRadians(const std::vector<float>& degrees);
void setDegrees(google::protobuf::RepeatedField<float>* field, const std::vector<float>& radians);
void setValues(google::protobuf::RepeatedField<float>* field, const std::vector<float>& values);
// Nearest integer, halves away from zero.
int32_t roundHalfAway(float t);

} // namespace projection

template <typename Message> void Projector::readSizeAndPose(const Message& p)
{
    width = static_cast<int32_t>(p.width());
    height = static_cast<int32_t>(p.height());
    extrinsics.rotation = projection::padded(p.rotation(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 });
    extrinsics.translation = projection::padded(p.translation(), { 0, 0, 0 });
}

template <typename Message> void Projector::writeLayout(Message* p) const
{
    projection::setDegrees(p->mutable_h_fov(), hFov);
    projection::setDegrees(p->mutable_v_fov(), vFov);
    p->set_width(static_cast<float>(width));
    p->set_height(static_cast<float>(height));
    projection::setValues(p->mutable_focal(), { focalX, focalY });
    projection::setValues(p->mutable_rotation(), extrinsics.rotation);
    projection::setValues(p->mutable_translation(), extrinsics.translation);
}

} // namespace velmor
