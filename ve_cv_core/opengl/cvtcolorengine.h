#pragma once
// velmor::CvtColorEngine: YUV <-> RGB conversion on the GPU, one program per
// conversion mode. Decoding turns a frame held as two or three plane textures
// (or one packed 4:2:2 texture) into an RGB framebuffer; encoding packs a
// finished RGB frame into the encoder's planar or semi-planar 4:2:0 (or packed
// 4:2:2) layout, drawn as one single-channel image that one read-back delivers.
// The 8-bit 4:2:0 layouts can also be drawn four samples per pixel into an
// RGBA target a quarter as wide: the same bytes in the same order, for a
// quarter of the fragments.
//
// Sampler units are fixed: texture0 0, texture1 1, texture2 2, texture0_rect 3,
// texture1_rect 4. Mode 5 (external images to video range) needs an
// external-image sampler, which desktop core OpenGL does not have: asking for
// it is a logged error.
#include <string>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/constantprograms.h"

namespace velmor {

class Texture;
class FrameBuffer;

class CvtColorEngine {
public:
    enum CvtMode {
        NotSet = 0,
        SwapRedBlue = 1, // RGB -> RGB, red and blue exchanged
        PlanarToRGB = 2, // Y, U, V planes -> RGB
        NV12ToRGB = 3, // Y plane + UV plane (one channel interleaved, or two channels) -> RGB
        YUYVToRGB = 4, // packed 4:2:2 as a two-channel texture -> RGB
        ExternalToVideoRange = 5, // external image -> video-range RGB (not available here)
        RGBToI420 = 6, // RGB -> one channel W x 1.5H: Y, U, V planes
        RGBToNV12 = 7, // RGB -> one channel W x 1.5H: Y plane, interleaved UV rows
        RGBToYUYV = 8, // RGB -> one channel 2W x H: Y0 U Y1 V
    };
    // Matrices of the colour-space functions (uniform color_space).
    enum ColorSpace { BT709 = 0, BT2020 = 1, BT601 = 2 };

    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit CvtColorEngine(std::string name);
    virtual ~CvtColorEngine();
    CvtColorEngine(const CvtColorEngine&) = delete;
    CvtColorEngine& operator=(const CvtColorEngine&) = delete;

    // Builds the mode's program (and the quad) unless it is already built. False
    // (error logged, previous program gone) when the program does not build, and
    // for mode 5 and values outside 0-8. NotSet drops the program.
    [[nodiscard]] bool initGeometry(CvtMode mode);

    // Two planes (mode 3). With `isRect` the planes are rectangle textures on units
    // 3 and 4, addressed in texels; a one-channel (GL_RED) UV texture is read as
    // interleaved U, V columns, a two-channel one from its first two components.
    [[nodiscard]] bool drawGeometry(
        Texture y, Texture uv, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace, bool isRect);
    // Three planes (mode 2).
    [[nodiscard]] bool drawGeometry(
        Texture y, Texture u, Texture v, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace);
    // Modes 2 and 3 with 2-D planes, read through a texture matrix: the target
    // pixel at TexCoord converts the planes at matrix * TexCoord, computed as
    // the plain copy computes the coordinate it reads a texture at. A
    // rectangle of a frame is converted straight into a target of its own.
    // `v` is the V plane of mode 2 and not read in mode 3 (then `u` is the UV plane).
    [[nodiscard]] bool drawThroughMatrix(Texture y, Texture u, Texture v, FrameBuffer dst, const cv::Matx44f& matrix,
        float scale, bool fullSwing, ColorSpace colorSpace);
    // One texture (modes 1, 4, 6, 7, 8). Modes 6 and 7 need an RGB input of even
    // width and height W x H and a one-channel W x 1.5H target, or (W a multiple
    // of 4, 8-bit input) an 8-bit RGBA (W/4) x 1.5H target that holds the same
    // samples four to a pixel; mode 8 a 2W x H target.
    [[nodiscard]] bool drawGeometry(Texture src, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace);
    // The one-texture draw, named for mode 4.
    [[nodiscard]] bool drawGeometryYUYV(
        Texture src, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace);
    // Draws with the textures and framebuffer the caller has bound.
    [[nodiscard]] bool draw(float scale, bool fullSwing, ColorSpace colorSpace, bool isRect, bool uvOneChannel);

    CvtMode mode() const { return mode_; }
    GLuintT programId() const { return program_.programId(); }
    const std::string& name() const { return name_; }

    // Size of the target a mode draws from a W x H input (0 x 0 for decoding modes,
    // whose target may have any size).
    static void targetSize(CvtMode mode, int width, int height, int& targetWidth, int& targetHeight);
    // Size of the four-channel target of modes 6 and 7 for a W x H input; false
    // (0 x 0) when the mode has none or W is not a multiple of 4.
    static bool packedTargetSize(CvtMode mode, int width, int height, int& targetWidth, int& targetHeight);

private:
    bool ready(const char* function, const FrameBuffer& dst);
    bool drawBound(float scale, bool fullSwing, ColorSpace colorSpace, bool isRect, bool uvOneChannel);
    bool drawBound(
        ShaderProgram& program, float scale, bool fullSwing, ColorSpace colorSpace, bool isRect, bool uvOneChannel);
    bool buildProgram(ShaderProgram& program, const char* what, int mode, bool packed);
    static float decodedCodeMax(bool isRect, float scale);
    // The scale and chroma shift the 4:2:0 encoders draw with into a target of
    // samples of `type` for the caller's `scale` (see the definition).
    static void encoderCodes(unsigned type, bool fullSwing, float& scale, float& chromaShift);

    CvtMode mode_ = NotSet;
    // How far the 4:2:0 encoders move chroma from the colour space library's
    // centre (set by drawGeometry for its target).
    float encodeChromaShift_ = 0.0f;
    std::string name_;
    ShaderProgram program_;
    ShaderProgram packedProgram_; // modes 6 and 7, four samples per pixel; built at its first draw
    ShaderProgram matrixProgram_; // modes 2 and 3 through a texture matrix; built at its first draw
    // Modes 6 and 7 with the matrix fixed, one build per matrix used.
    ConstantUniformPrograms fixedEncoders_, fixedPackedEncoders_;
    VertexArrayObject quad_;
};

} // namespace velmor
