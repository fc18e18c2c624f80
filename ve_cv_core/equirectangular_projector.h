// Longitude-latitude panoramas (EQUIRECTANGULAR) and one eye of an
// omni-directional stereo panorama (ODS_EQUIRECTANGULAR).
#pragma once

#include "ve_cv_core/projector.h"

namespace velmor {

// Shares the layout and the inverse mapping between the two panorama kinds. Derived classes supply
// project2Pixel and updateParameters, which forward2Pixel, setFov and cropByRoi reach through
// virtual calls.
class EquirectangularProjectorBase : public Projector {
public:
    bool forward2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool backward2Point(float u, float v, float& x, float& y, float& z) const override;
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override;
    using Projector::backward2Point;
    using Projector::forward2Pixel;
    // Clamps the given window to the current one in place and returns its edges in pixels relative
    // to roi; without a layout the arguments stay unchanged.
    void cropFov2Rect(
        float& hMin, float& hMax, float& vMin, float& vMax, int& left, int& right, int& top, int& bottom) override;
    void setFov(float hMin, float hMax, float vMin, float vMax) override;
    void cropByRoi(std::vector<int32_t> roi) override;

    bool makeHorizontalProjector(
        int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal);
    bool makeVerticalProjector(
        int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal);

    // Selects the axis that carries the full turn: x when true, y when false. Set it before making
    // a layout, since setFov reads it.
    bool horizontal = true;

protected:
    EquirectangularProjectorBase() = default;
    ~EquirectangularProjectorBase() = default;
    bool makeLayout(int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal,
        bool horizontalWindows);
};

class EquirectangularProjector final : public EquirectangularProjectorBase {
public:
    bool initFromProto(const ObservationParameter& param) override;
    bool initFromProto(const EquirectangularParameter& ep);
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override;
    void updateParameters() override;
    bool makeProjector(
        int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal, bool horizontal);
};

// Moves a point along the horizontal perpendicular of its direction, to the side ifLeft selects,
// before taking its angles.
class ODSEquirectangularProjector final : public EquirectangularProjectorBase {
public:
    bool initFromProto(const ObservationParameter& param) override;
    bool initFromProto(const OdsParameter& op);
    // Always the horizontal layout, shifted sideways by the viewing circle.
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override;
    void updateParameters() override;
    bool makeProjector(
        int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal, bool horizontal);
    // Returns kViewRadius whatever the angle and the eye.
    float return_view_radius_by_angle(float angle, int eye) const;

    // In the unit of the points, since it is added to their coordinates.
    static constexpr float kViewRadius = 3.25f;
    bool ifLeft = false;
};

} // namespace velmor
