#pragma once
// velmor::RawEngine: draws one texture into a framebuffer through the
// full-frame quad -- the general copy, crop and resample pass. The texture is
// read through a texture matrix (whole texture or a rectangle of it), optionally
// flipped vertically, multiplied by a colour scale, given an alpha factor,
// sampled with its own filter or the area (box) filter, and blended over the
// target (output * a + target * (1 - a)).
//
// A draw whose output covers the target fully (a source without an alpha
// channel, scale 1, alpha factor 1 or none, the texture's own filter, no
// border colour) into a normalised fixed-point target is made without the
// blend, which would store the same values; a whole unflipped texture is then
// drawn with a program that only looks the texel up.
//
// Only 2-D textures are drawn: desktop core OpenGL has no external-image
// sampler, so the "yuv input" kind (2) is refused with a logged error.
#include <string>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/constantprograms.h"

namespace velmor {

class Texture;
class FrameBuffer;

class RawEngine {
public:
    // Needs a current OpenGL 3.3 context; creates no GL object.
    explicit RawEngine(std::string name);
    virtual ~RawEngine();
    RawEngine(const RawEngine&) = delete;
    RawEngine& operator=(const RawEngine&) = delete;

    // Builds the program and the quad. Empty texts mean the default copy
    // program; caller texts (for example the display program) replace it.
    // False, with an error logged, when the program does not build or
    // `external` asks for external images.
    [[nodiscard]] bool initGeometry(
        bool external = false, std::string vertexText = std::string(), std::string fragmentText = std::string());
    // Builds the program of an input kind (0 rgb input; 2 external images, not
    // available here) from the given texts or the defaults.
    [[nodiscard]] bool initShader(int kind, std::string vertexText, std::string fragmentText);

    // Draws `texture` into `target`. `matrix` equal to the identity means the
    // texture's own texture matrix; an `areaFactor` above 0 box-filters with that
    // factor on both axes. False (nothing drawn, error logged) when the target or
    // the texture holds no GL object, the texture is not 2-D, or there is no program.
    [[nodiscard]] bool drawGeometry(Texture texture, FrameBuffer target, const cv::Matx44f& matrix = cv::Matx44f::eye(),
        bool vflip = false, int areaFactor = -1, float scale = 1.0f, float alpha = 1.0f);
    // Draws the texture bound to unit 0 into the framebuffer and viewport bound by the caller.
    [[nodiscard]] bool draw(const cv::Matx44f& matrix, bool vflip, float scale, float alpha);

    int inputKind() const { return kind_; }
    const std::string& name() const { return name_; }
    GLuintT programId() const { return program_.programId(); }

    // Whether a drawGeometry with these arguments is drawn without the blend
    // (and, with `plain`, by the lookup-only program).
    bool drawsOpaque(const Texture& texture, const FrameBuffer& target, const cv::Matx44f& matrix, bool vflip,
        int areaFactor, float scale, float alpha, bool* plain = nullptr) const;

private:
    void drawQuad(const cv::Matx44f& first, bool vflip, float scale, float alpha, int interpolation, int areaFactor,
        bool blend = true);
    bool drawPlain();

    ShaderProgram program_;
    // The same texts with the filter choice fixed, one build per filter used.
    ConstantUniformPrograms filters_;
    // The lookup-only copy; built at its first use, for the default texts only.
    ShaderProgram plain_;
    bool plainTried_ = false;
    bool defaultTexts_ = false;
    int kind_ = 0;
    std::string name_;
    VertexArrayObject quad_;
};

} // namespace velmor
