#pragma once
// velmor::SlicePreprocessEngine: prepares the two overlap slices for the seam
// flow, on the GPU at flow resolution. It draws
// - the gradient image of one slice: a Sobel edge strength (the larger of the
//   two directions, capped at 1) averaged over the 4 x 4 source texels behind
//   each output pixel, 0 where the average is not above 15/255;
// - the motion weight map of the seam: per pixel, the larger luma change of
//   the two lenses against the previous slices, on the 8-bit scale divided by
//   10, squared and capped at a maximum weight.
// Left means slice 0 (lens 0), right slice 1 (lens 1).
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;

class SlicePreprocessEngine {
public:
    // Needs a current OpenGL 3.3 context for everything but construction.
    explicit SlicePreprocessEngine(std::string name);
    virtual ~SlicePreprocessEngine();
    SlicePreprocessEngine(const SlicePreprocessEngine&) = delete;
    SlicePreprocessEngine& operator=(const SlicePreprocessEngine&) = delete;

    // Builds both programs and their quads. False (logged) when a program does not build.
    [[nodiscard]] bool initGeometry();
    // The weight map of the current and previous slices into target.
    void drawWeightmap(
        Texture left, Texture right, Texture lastLeft, Texture lastRight, FrameBuffer target, float maxWeight);
    // The gradient image of source into target.
    void drawGradient(Texture source, FrameBuffer target);

    const std::string& name() const { return name_; }

    static std::string vertexText();
    static std::string weightFragmentText();
    static std::string gradientFragmentText();
    // Adds both programs to the shader self-test (once; the constructor does it).
    static void registerPrograms();

private:
    ShaderProgram weightProgram_;
    ShaderProgram gradientProgram_;
    std::string name_;
    VertexArrayObject weightQuad_;
    VertexArrayObject gradientQuad_;
};

} // namespace velmor
