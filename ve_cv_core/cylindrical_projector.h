// Cylindrical panorama views (CYLINDRICAL): angle along the circumference,
// tangent along the axis; the axis is y (horizontal) or x (vertical).
#pragma once

#include "ve_cv_core/projector.h"

namespace velmor {

class CylindricalProjector final : public Projector {
public:
    bool initFromProto(const ObservationParameter& param) override;
    bool initFromProto(const CylindricalParameter& p);
    bool makeHorizontalProjector(
        int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal);
    bool makeVerticalProjector(
        int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal);
    bool makeProjector(
        int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal, bool horizontal);

    bool forward2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool backward2Point(float u, float v, float& x, float& y, float& z) const override;
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override;
    using Projector::backward2Point;
    using Projector::forward2Pixel;
    void cropFov2Rect(
        float& hMin, float& hMax, float& vMin, float& vMax, int& left, int& right, int& top, int& bottom) override;
    void updateParameters() override;
    // Narrows the windows and recomputes size, roi and the description, with
    // each axis mapped as the variant maps it.
    void setFov(float hMin, float hMax, float vMin, float vMax) override;

    bool horizontal = true;
};

} // namespace velmor
