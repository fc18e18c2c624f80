#pragma once
// velmor::ColorAdjustEngine: colour grading of a frame on the GPU in one
// full-frame pass that applies, in this order, the technical LUT slot, the
// creative LUT slot (each blended with the unprocessed colour by its own
// strength) and the grading grid's 32^3 table, with the maximum-luminance
// scale dividing the input and multiplying the result.
//
// Sampler units: texture0 0, color_lut 1, color_lut_tech 2, color_lut_tech1D 3,
// color_lut_create 4, color_lut_create1D 5. Tables travel as half floats, only
// at the first draw after they changed. A source in GL_RGB or GL_RGBA pixel
// format holds blue first (an OpenCV picture) and has its first and third
// components exchanged before any lookup.
#include <cstdint>
#include <string>
#include <vector>

#include "ve_cv_core/color/coloradjust.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {

class Texture;
class FrameBuffer;

class ColorAdjustEngine {
public:
    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit ColorAdjustEngine(std::string name);
    virtual ~ColorAdjustEngine();
    ColorAdjustEngine(const ColorAdjustEngine&) = delete;
    ColorAdjustEngine& operator=(const ColorAdjustEngine&) = delete;

    // Builds the program, the quad and the five tables' textures; the grid
    // starts as the identity. False (logged) when the program does not build.
    [[nodiscard]] bool initGeometry();
    // Draws `src` through the grading program into `dst`. False (logged,
    // nothing drawn) without a program, a source or a target.
    [[nodiscard]] bool drawGeometry(Texture src, FrameBuffer dst, float techStrength, float createStrength);

    // Positive, finite scales only; anything else is logged and ignored.
    void updateMaxLuminance(float scale);
    // Hands the grading parameters to the grid and rebuilds its table when
    // they changed by more than 0.01 (or a curve changed).
    void updateColor(std::vector<float> params);
    // One entry (0..11) of the parameter vector; an index outside is logged and ignored.
    void updateColor(float value, int index);
    // Selects and reads a LUT file into a slot. False when the file cannot be
    // read (the slot is then empty) or its table does not fit this GPU's
    // texture limits (the slot is then not applied); logged either way.
    [[nodiscard]] bool updateColorLUT(std::string path, ColorAdjust::importlut_type slot, float strength);

    ColorAdjust& colorAdjust() { return colorAdjust_; }
    const std::vector<float>& parameters() const { return parameters_; }
    float maxLuminanceScale() const { return maxLuminanceScale_; }
    const std::string& name() const { return name_; }
    GLuintT programId() const { return program_.programId(); }

    // The grading program, as the engine and the library self-test compile it.
    static glsl::LibraryProgram program();
    // Adds the program to the library self-test (once per process).
    static void registerPrograms();

private:
    struct Slot {
        GLuintT texture3D = 0;
        GLuintT texture1D = 0;
        std::vector<uint16_t> half;
        int type = 0; // table kind of `half`
        int size = 0;
        int index = 0; // what the program applies: the uploaded kind, 0 for none
    };
    void convertTables(bool slots);
    bool slotFits(const Slot& slot, const char* which, const char* function) const;
    void uploadSlot(Slot& slot, const char* which);

    ColorAdjust colorAdjust_;
    GLuintT gridTexture_ = 0;
    Slot tech_;
    Slot create_;
    std::vector<float> parameters_;
    float maxLuminanceScale_ = 1.0f;
    std::string name_;
    ShaderProgram program_;
    VertexArrayObject quad_;
    bool texturesDirty_ = true;
    std::vector<uint16_t> gridHalf_;
    int gridVersion_ = -1;
    int max3DSize_ = 0;
    int max2DSize_ = 0;
};

// Float table -> half floats for upload: values beyond the half range are
// limited to +-65504 first, NaN stays NaN.
void convertToHalf(const std::vector<float>& in, std::vector<uint16_t>& out);

} // namespace velmor
