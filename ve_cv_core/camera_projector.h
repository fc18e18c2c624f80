// Projector of one physical lens (observation type CAMERA).
#pragma once

#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/projector.h"

namespace velmor {

class CameraProjector final : public Projector {
public:
    CameraProjector() = default;

    bool initFromProto(const ObservationParameter& param) override;
    bool initFromProto(const CameraParameter& cp);
    bool forward2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool backward2Point(float u, float v, float& x, float& y, float& z) const override;
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override;
    using Projector::backward2Point;
    using Projector::forward2Pixel;
    // These three overrides do nothing: crop, update and field requests leave the lens as
    // initFromProto built it.
    void cropFov2Rect(float&, float&, float&, float&, int&, int&, int&, int&) override { }
    void updateParameters() override { }
    void setFov(float, float, float, float) override { }

    virtual int32_t getCameraWidth() const { return camera.width; }
    virtual int32_t getCameraHeight() const { return camera.height; }

    // Filled by initFromProto, which also copies R and T into extrinsics; changing them on this
    // member afterwards leaves forward2Pixel and backward2Point on the old pose.
    opencv::Camera camera;
};

} // namespace velmor
