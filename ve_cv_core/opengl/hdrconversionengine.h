#pragma once
// velmor::HdrConversionEngine: draws a texture into a framebuffer while
// converting its transfer characteristic -- HLG, PQ and the camera's log curve
// to SDR, HLG or PQ (the functions of velmor::glsl::kHdrTransfer) -- and clamps
// negative components to 0. Mode 0 (and any unknown mode) is a plain copy.
// The render thread converts log sources to HLG before grading and HLG to SDR
// at the end; the preview uses it as its display copy.
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/constantprograms.h"

namespace velmor {

class Texture;
class FrameBuffer;

class HdrConversionEngine {
public:
    // Passed straight to the program's `hdr_type`.
    enum HdrConversionType : int {
        HDR_CONVERSION_NONE = 0,
        HDR_CONVERSION_HLG_TO_SDR = 1,
        HDR_CONVERSION_HLG_TO_PQ = 2,
        HDR_CONVERSION_LOG_TO_HLG = 3,
        HDR_CONVERSION_LOG_TO_SDR = 4,
        HDR_CONVERSION_LOG_TO_PQ = 5,
    };
    // The luminance scale both callers pass.
    static constexpr float kDefaultLuminanceScale = 125.0f;

    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit HdrConversionEngine(std::string name);
    virtual ~HdrConversionEngine();
    HdrConversionEngine(const HdrConversionEngine&) = delete;
    HdrConversionEngine& operator=(const HdrConversionEngine&) = delete;

    // Builds the program and the quad; a second call rebuilds them. False (error
    // logged) when the program does not build or `external` asks for external
    // images, which desktop core OpenGL cannot sample.
    [[nodiscard]] bool initGeometry(bool external = false);
    // Draws `texture` (read through its own texture matrix) into `target`,
    // leaving the target bound. False (nothing drawn, error logged) without a
    // program, or when the target or the texture holds no GL object.
    [[nodiscard]] bool drawGeometry(
        Texture texture, FrameBuffer target, HdrConversionType type, float luminanceScale = kDefaultLuminanceScale);

    const std::string& name() const { return name_; }

private:
    std::string name_;
    ShaderProgram program_;
    // The same program with the conversion fixed, one build per conversion used.
    ConstantUniformPrograms conversions_;
    VertexArrayObject quad_;
};

} // namespace velmor
