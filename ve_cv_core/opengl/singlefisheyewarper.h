#pragma once
// velmor::SingleFisheyeWarper: the image of one fisheye lens rendered into a
// planar, equirectangular or cylindrical view (or a blend of two), turned by
// the view rotation, with the optional per-row rolling-shutter correction and
// the lens flip. Directions beyond half the lens's field of view are opaque
// black. One full-screen quad; the mapping runs per fragment.
//
// Lens textures are 2-D textures (texture type 0); external images cannot be
// sampled here and are refused.
#include <array>
#include <string>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;
struct StitchParams;
namespace opencv {
class Camera;
}

class SingleFisheyeWarper {
public:
    explicit SingleFisheyeWarper(std::string name);
    virtual ~SingleFisheyeWarper();
    SingleFisheyeWarper(const SingleFisheyeWarper&) = delete;
    SingleFisheyeWarper& operator=(const SingleFisheyeWarper&) = delete;

    // Stores the texture type, builds the program and the quad. width, height
    // and grid are not used. False (logged) for a texture type other than 0 or
    // a program that does not build.
    [[nodiscard]] bool initGeometry(int width, int height, int grid, int texture_type);
    // Builds the program for the texture type (0 only); the first argument is unused.
    [[nodiscard]] bool initShader(int unused, int texture_type);
    // Renders the lens image of rig camera `camera_index` of the record into
    // target. False (logged) and nothing drawn before initGeometry, for a
    // texture that is not 2-D, a target without a GL object, or a camera index
    // the rig does not have.
    [[nodiscard]] bool drawGeometry(Texture texture, FrameBuffer target, StitchParams params, int camera_index);
    // Loads the lens members from one camera (every draw reloads them).
    void prepareParameters(const opencv::Camera& camera);

    const ShaderProgram& program() const { return program_; }
    int textureType() const { return texture_type_; }

    cv::Matx33f R = cv::Matx33f::zeros();
    std::array<float, 4> distortion_ { { 0, 0, 0, 0 } };
    float cx_ = 0, cy_ = 0, focal_ = 0;
    int lens_flip_ = 0;
    int src_width_ = 0, src_height_ = 0;
    int fov_ = 0; // degrees, truncated

private:
    std::string name_;
    int texture_type_ = 0;
    ShaderProgram program_;
    VertexArrayObject quad_;
    bool geometry_ = false;
};

} // namespace velmor
