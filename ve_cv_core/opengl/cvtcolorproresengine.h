#pragma once
// velmor::CvtColorProResEngine: moves frames between RGB textures and the packed
// 4:2:2 layouts of the ProRes path, limited-range BT.709:
//   pack 8-bit  -> UYVY bytes, one 8-bit texel per byte, 2W texels a row;
//   pack 10-bit -> v210 words, one 32-bit integer texel per word,
//                  ceil(W/48)*32 texels a row (the W pixels, then zero codes);
//   unpack 10-bit: v210 words -> RGB of W pixels.
// Chroma of a pixel pair comes from its even pixel. Codes are clamped to
// 0..1023, and the two top bits of a word are ignored when unpacking.
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;

class CvtColorProResEngine {
public:
    enum CvtProResMode { ProResNone = 0, ProResPack8 = 1, ProResPack10 = 2, ProResUnpack10 = 3 };

    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit CvtColorProResEngine(std::string name);
    virtual ~CvtColorProResEngine();
    CvtColorProResEngine(const CvtColorProResEngine&) = delete;
    CvtColorProResEngine& operator=(const CvtColorProResEngine&) = delete;

    // Builds the mode's program and the quad unless already built; ProResNone drops
    // the program. False (error logged) when the program does not build.
    [[nodiscard]] bool initGeometry(CvtProResMode mode);

    // Converts `input` into `output`; `dst_width` must be the output's width in
    // texels. Packing wants an RGB input of W pixels and an output as wide as
    // packedWidth(mode, W); unpacking an integer input holding at least the v210
    // words of `dst_width` pixels. `colorSpace` is the matrix of the YUV codes
    // (0 BT.709, 1 BT.2020, as the conversion engine's colour spaces): packing
    // must use the one the stream is flagged with. False (nothing drawn, error
    // logged) otherwise.
    [[nodiscard]] bool drawGeometry(Texture input, FrameBuffer output, int dst_width, int dst_height, int colorSpace = 0);

    // Texels of one packed row for W pixels: 2W (8-bit), ceil(W/48)*32 (10-bit),
    // W for unpacking; 0 for ProResNone.
    static int packedWidth(CvtProResMode mode, int width);
    // Creates the target of a mode for a W x H frame: the packed layout's
    // single-channel framebuffer (GL_R8, or GL_R32I with nearest filtering), or
    // for unpacking an RGB framebuffer of W x H (16 bits per channel when `deep`).
    [[nodiscard]] static bool initTarget(FrameBuffer& target, CvtProResMode mode, int width, int height, bool deep);

    CvtProResMode mode() const { return mode_; }
    GLuintT programId() const { return program_.programId(); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    CvtProResMode mode_ = ProResNone;
    ShaderProgram program_;
    VertexArrayObject quad_;
};

} // namespace velmor
