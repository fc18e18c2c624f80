#pragma once
// velmor::StereoFisheyeWarper: the two side-by-side fisheye lenses of a stereo
// (VR180) camera rendered into the stereo output: left lens, right lens, both
// side by side, or both blended half and half, in planar, equirectangular or
// cylindrical projection. Adds a parallax shift between the views, a
// correction of the parallax toward the side borders (a disparity table built
// from the lens baseline), border masks that blend in the other lens near the
// inner edges of the views, per-lens colour gains and an upside-down turn.
//
// Each lens uses its own coefficients, image size and field of view. Lens
// textures are 2-D textures; external images cannot be sampled here.
#include <array>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl-objects/texture.h"

namespace velmor {

class FrameBuffer;
struct StitchParams;
namespace opencv {
class Camera;
}

class StereoFisheyeWarper {
public:
    static constexpr int kBorderMaskSize = 960;
    static constexpr int kTableSize = 91;

    explicit StereoFisheyeWarper(std::string name);
    virtual ~StereoFisheyeWarper();
    StereoFisheyeWarper(const StereoFisheyeWarper&) = delete;
    StereoFisheyeWarper& operator=(const StereoFisheyeWarper&) = delete;

    // Builds the program, the quad and the two border masks; the arguments are
    // unused. False (logged) when the program does not build or a mask cannot
    // be uploaded.
    [[nodiscard]] bool initGeometry(int width, int height, int grid);
    // Renders rig cameras 0 and 1 of the record into target. False (logged)
    // and nothing drawn before initGeometry, for textures that are not 2-D, a
    // target without a GL object, or a rig of fewer than two cameras.
    [[nodiscard]] bool drawGeometry(Texture texture_0, Texture texture_1, FrameBuffer target, StitchParams params);
    // Loads the lens members from two cameras (every draw reloads them).
    void prepareParameters(const opencv::Camera& lens0, const opencv::Camera& lens1);

    // Disparity change in degrees for azimuths 0..90 of a point at `distance`
    // seen from lenses whose centres have the x components x0 and x1 (in
    // hundredths of the distance unit); entry 0 is 0.
    static std::array<float, kTableSize> borderParallaxTable(float distance, double x0, double x1);
    // The left (half ellipse at the right edge) or right (at the left edge)
    // border mask: 960 x 960, 8-bit, 0 outside, rising by 10 a city-block step inside.
    static cv::Mat borderMask(bool left);

    const ShaderProgram& program() const { return program_; }
    float tableDistance() const { return table_distance_; }
    const std::array<float, kTableSize>& table() const { return table_; }
    const Texture& leftMask() const { return left_mask_; }
    const Texture& rightMask() const { return right_mask_; }

    std::array<cv::Matx33f, 2> R { { cv::Matx33f::zeros(), cv::Matx33f::zeros() } };
    std::array<std::array<float, 4>, 2> distortion_ {};
    std::array<float, 4> principal_ { { 0, 0, 0, 0 } }; // cx0, cy0, cx1, cy1
    std::array<float, 2> focal_ { { 0, 0 } };
    std::array<int, 2> lens_flip_ { { 0, 0 } };
    std::array<int, 2> src_width_ { { 0, 0 } }, src_height_ { { 0, 0 } };
    std::array<int, 2> fov_ { { 0, 0 } }; // degrees, truncated

private:
    std::string name_;
    ShaderProgram program_;
    VertexArrayObject quad_;
    float table_distance_ = -1.f;
    std::array<float, kTableSize> table_ {};
    Texture left_mask_, right_mask_;
    bool geometry_ = false;
};

} // namespace velmor
