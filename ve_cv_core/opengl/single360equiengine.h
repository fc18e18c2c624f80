#pragma once
// velmor::Single360EquiEngine: one fisheye lens drawn alone into a full
// equirectangular frame (360 x 180 degrees), turned by the stabilisation
// rotation and divided by the lens's colour gains. Directions outside the
// lens's field of view stay black (alpha 1). Used for unstitched exports.
#include <array>
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/lenscolor.h"

namespace velmor {

class Texture;
class FrameBuffer;
namespace opencv {
class Camera;
}

class Single360EquiEngine {
public:
    explicit Single360EquiEngine(std::string name);
    virtual ~Single360EquiEngine();
    Single360EquiEngine(const Single360EquiEngine&) = delete;
    Single360EquiEngine& operator=(const Single360EquiEngine&) = delete;

    // Builds the program and uploads the quad; false (logged) when the program does not build.
    [[nodiscard]] bool initGeometry();
    // Takes the lens model; false (logged, members unchanged) for non-finite or
    // non-positive intrinsics or a lens image without pixels.
    [[nodiscard]] bool prepareParameters(opencv::Camera camera);
    // Draws the lens into target. color_correction_type 1 divides by the lens
    // colour's gains; interpolation 0 samples with the hardware filter, any
    // other value bicubically. False (logged) and nothing drawn for a texture
    // that is not 2-D or before initGeometry / prepareParameters succeeded.
    [[nodiscard]] bool drawGeometry(Texture texture, FrameBuffer target, std::array<Texture, 3> hist_textures,
        cv::Matx33d stab, LensColor lens_color, int color_correction_type, int interpolation);

    const ShaderProgram& program() const { return program_; }
    const LensColor& lensColor() const { return lens_color_; }
    static std::string fragmentText();

    cv::Matx33f R = cv::Matx33f::zeros();
    std::array<float, 4> distortion_ { { 0, 0, 0, 0 } };
    float cx_ = 0, cy_ = 0, focal_ = 0, fov_ = 0;
    int lens_flip_ = 0;
    int src_width_ = 0, src_height_ = 0;

private:
    std::string name_;
    std::vector<float> vertices_;
    std::vector<uint32_t> indices_;
    std::vector<int> layout_;
    LensColor lens_color_;
    ShaderProgram program_;
    VertexArrayObject mesh_;
    bool prepared_ = false;
};

} // namespace velmor
