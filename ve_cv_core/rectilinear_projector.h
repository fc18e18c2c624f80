// Pinhole views (RECTILINEAR) and views of the unit sphere from a centre on
// the z axis onto a posed image plane (PLANAR).
#pragma once

#include "ve_cv_core/projector.h"

namespace velmor {

// The base declares once the mapping, cropping and window overrides that both projections share,
// and leaves to the two final classes the steps in which they differ: loading from a message, the
// project2Pixel and reproject2Point pair, updateParameters and the rounding in corner(). Each
// final class loads either from the general ObservationParameter or from its own message type.
class TangentProjectorBase : public Projector {
public:
    // Declaring an overload here hides the other overloads of that name in Projector, so the using
    // declarations below bring them back for callers that hold one of these types.
    bool forward2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool backward2Point(float u, float v, float& x, float& y, float& z) const override;
    using Projector::backward2Point;
    using Projector::forward2Pixel;
    bool makeProjector(int w, int h, std::vector<float>& hWin, std::vector<float>& vWin, std::vector<float>& focal);
    void cropFov2Rect(
        float& hMin, float& hMax, float& vMin, float& vMax, int& left, int& right, int& top, int& bottom) override;
    void setFov(float hMin, float hMax, float vMin, float vMax) override;

protected:
    TangentProjectorBase() = default;
    // Protected, so outside code cannot delete a projector through a pointer to this intermediate
    // class.
    ~TangentProjectorBase() = default;
    // How the region's first corner is rounded from its tangent position.
    virtual int32_t corner(float t) const = 0;
};

class RectilinearProjector final : public TangentProjectorBase {
public:
    bool initFromProto(const ObservationParameter& param) override;
    bool initFromProto(const RectilinearParameter& p);
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override;
    void updateParameters() override;

protected:
    int32_t corner(float t) const override;
};

class PlanarProjector final : public TangentProjectorBase {
public:
    bool initFromProto(const ObservationParameter& param) override;
    bool initFromProto(const PlanarParameter& p);
    bool project2Pixel(float x, float y, float z, float& u, float& v) const override;
    bool reproject2Point(float u, float v, float& x, float& y, float& z) const override;
    void updateParameters() override;

    float centerPos = 0;
    Extrinsics selfExtrinsics;

protected:
    int32_t corner(float t) const override;
};

} // namespace velmor
