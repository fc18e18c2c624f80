#pragma once
// velmor::ColorCurveEngine: per-channel tone curves on the GPU, blended with
// the unchanged input by an optional greyscale strength mask. The curves come
// as a small image whose red, green and blue are the outputs of the red,
// green and blue curves, indexed by the input value along its width (read at
// its middle row, linearly filtered, clamped at the ends).
//
// Sampler units: texture0 0, texture_color_curve 1, texture_strength_mask 2.
#include <string>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {

class FrameBuffer;

class ColorCurveEngine {
public:
    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit ColorCurveEngine(std::string name);
    virtual ~ColorCurveEngine();
    ColorCurveEngine(const ColorCurveEngine&) = delete;
    ColorCurveEngine& operator=(const ColorCurveEngine&) = delete;

    // Builds (again) the curve program and the quad. False (logged) when the program does not build.
    [[nodiscard]] bool initGeometry();
    // An empty image removes that texture; otherwise the texture is made from
    // the image (its type decides the texture format). False (logged) when a
    // texture cannot be made.
    [[nodiscard]] bool setResources(cv::Mat curve, cv::Mat mask);
    // Draws `src` through the curves into `dst`, at full strength without a
    // mask. False (logged, nothing drawn) without a program, a curve, a source or a target.
    [[nodiscard]] bool drawGeometry(Texture src, FrameBuffer dst);

    const Texture& curveTexture() const { return curve_; }
    const Texture& maskTexture() const { return mask_; }
    const std::string& name() const { return name_; }
    GLuintT programId() const { return program_.programId(); }

    static glsl::LibraryProgram program();
    // Adds the program to the library self-test (once per process).
    static void registerPrograms();

private:
    Texture curve_;
    Texture mask_;
    std::string name_;
    ShaderProgram program_;
    VertexArrayObject quad_;
};

} // namespace velmor
