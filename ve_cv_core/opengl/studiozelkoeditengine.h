#pragma once
// velmor::StudioZELKOEditEngine: the edit and output view of the stereo camera
// model from its two eye images: side by side or top and bottom with the
// parallax framing (mode 0, 1), the second eye alone (2), side by side with the
// locating window (3), or both eyes laid over each other with either framing
// (4, 5). Any other mode shows the second eye. Each eye may be divided by its
// lens's colour gains.
#include <string>
#include <vector>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/lenscolor.h"

namespace velmor {

class Texture;
class FrameBuffer;

class StudioZELKOEditEngine {
public:
    explicit StudioZELKOEditEngine(std::string name);
    virtual ~StudioZELKOEditEngine();
    StudioZELKOEditEngine(const StudioZELKOEditEngine&) = delete;
    StudioZELKOEditEngine& operator=(const StudioZELKOEditEngine&) = delete;

    // Builds the program and the quad. False (logged) when the program does not build.
    [[nodiscard]] bool initGeometry();
    // Composes the view into target. The gains apply when use_lens_color is set
    // and exactly two records are given. False (logged) and nothing drawn before
    // initGeometry or for a texture or target without a GL object.
    [[nodiscard]] bool drawGeometry(Texture first, Texture second, FrameBuffer target, int mode, float parallaxSlider,
        float locatingSlider, float pe_ratio, bool use_lens_color, std::vector<LensColor> lens_colors);

    const ShaderProgram& program() const { return program_; }

private:
    std::string name_;
    ShaderProgram program_;
    VertexArrayObject quad_;
};

} // namespace velmor
