/*
 * Copies a texture into a framebuffer through a full-frame quad and uses a cheaper program where
 * the pixels come out the same. initGeometry builds the program and the quad first; drawGeometry
 * then checks its arguments, asks drawsOpaque whether blending can be left out, and goes to
 * drawPlain or, failing that, to drawQuad. draw skips those choices and leaves binding texture and
 * target to the caller. The samplers read unit 0, and blending is off after a finished draw.
 */
#include "ve_cv_core/opengl/rawengine.h"

#include <algorithm>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {
const char* const kModule = "RawEngine";
constexpr int kExternalKind = 2;

// Formats without an alpha channel: every lookup answers alpha 1 exactly.
bool alphaIsOne(GLenumT internalFormat)
{
    switch (internalFormat) {
    case GL_RED:
    case GL_R8:
    case GL_R16:
    case GL_R16F:
    case GL_R32F:
    case GL_RG:
    case GL_RG8:
    case GL_RG16:
    case GL_RG16F:
    case GL_RG32F:
    case GL_RGB:
    case GL_RGB8:
    case GL_RGB16:
    case GL_RGB16F:
    case GL_RGB32F:
        return true;
    default:
        return false;
    }
}

// Normalised fixed-point colour storage. Blending an output of alpha 1 into it
// (output * 1 + target * 0, clamped to 0..1 first) stores the output itself; in
// a float target the old contents would still count where they are not finite.
bool fixedPoint(GLenumT internalFormat, GLenumT type)
{
    switch (internalFormat) {
    case GL_R8:
    case GL_R16:
    case GL_RG8:
    case GL_RG16:
    case GL_RGB8:
    case GL_RGB16:
    case GL_RGBA8:
    case GL_RGBA16:
        return true;
    case GL_RED:
    case GL_RG:
    case GL_RGB:
    case GL_RGBA:
        // An unsized format doesn't tell how it is stored, so the pixel type decides: GL_RGBA with
        // GL_UNSIGNED_BYTE counts as fixed point, GL_RGBA with GL_FLOAT doesn't.
        return type == GL_UNSIGNED_BYTE || type == GL_UNSIGNED_SHORT;
    default:
        return false;
    }
}
} // namespace

RawEngine::RawEngine(std::string name)
    : name_(std::move(name))
{
}

RawEngine::~RawEngine()
{
    quad_.destroy();
    program_.destroy();
    filters_.destroy();
    plain_.destroy();
}

bool RawEngine::initGeometry(bool external, std::string vertexText, std::string fragmentText)
{
    logD(kModule, "initGeometry", __LINE__, "%s  engine init geometry\n", name_.c_str());
    kind_ = external ? kExternalKind : 0;
    const bool ok = initShader(kind_, std::move(vertexText), std::move(fragmentText));
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return ok;
}

bool RawEngine::initShader(int kind, std::string vertexText, std::string fragmentText)
{
    logD(kModule, "initShader", __LINE__, "%s", kind == kExternalKind ? "yuv input" : "rgb input");
    if (kind == kExternalKind) {
        // Dropping the old programs makes draw() refuse instead of drawing with the program of the
        // previous kind.
        program_.destroy();
        filters_.destroy();
        logE(kModule, "initShader", __LINE__, "%s: external-image textures cannot be sampled on this platform",
            name_.c_str());
        return false;
    }
    const glsl::LibraryProgram defaults = glsl::rawCopyProgram();
    // Has to be read before the defaults are filled in below. drawsOpaque relies on it, since the
    // output alpha of caller texts isn't known here.
    defaultTexts_ = vertexText.empty() && fragmentText.empty();
    if (vertexText.empty())
        vertexText = defaults.vertex;
    if (fragmentText.empty())
        fragmentText = defaults.fragment;
    if (!program_.loadShaders(vertexText, fragmentText)) {
        logE(kModule, "initShader", __LINE__, "%s: program does not build", name_.c_str());
        return false;
    }
    program_.bind();
    program_.setUniformValue("texture0", 0);
    program_.release();
    filters_.setSources(vertexText, fragmentText, { "interpolation" },
        [](ShaderProgram& p) { p.setUniformValue("texture0", 0); });
    return true;
}

bool RawEngine::drawGeometry(Texture texture, FrameBuffer target, const cv::Matx44f& matrix, bool vflip, int areaFactor,
    float scale, float alpha)
{
    if (target.name() == 0 || texture.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: %s holds no GL object; nothing drawn", name_.c_str(),
            target.name() == 0 ? "target framebuffer" : "texture");
        return false;
    }
    if (texture.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__, "%s: texture target 0x%x is not 2-D; external images are not available",
            name_.c_str(), texture.target());
        return false;
    }
    // After a refused external set-up the engine falls back to the default copy program, dropping
    // any caller texts. kind_ is reset before the build, so a failed one isn't repeated at each
    // draw.
    if (kind_ != 0) {
        kind_ = 0;
        if (!initShader(kind_, std::string(), std::string()))
            return false;
    }
    if (program_.programId() == 0 || quad_.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: no program or quad (initGeometry failed or not called)",
            name_.c_str());
        return false;
    }
    bool plain = false;
    const bool opaque = drawsOpaque(texture, target, matrix, vflip, areaFactor, scale, alpha, &plain);
    // Unit 0 has to be active before the texture is bound, because the programs' texture0 points
    // there.
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    texture.bind();
    // drawPlain returns false when its program didn't build, and the full program then makes the
    // same copy.
    if (!(plain && drawPlain())) {
        // An identity matrix stands for the texture's own one, so a caller can't use it to undo a
        // texture's crop here; draw() takes its matrix as given.
        const cv::Matx44f first = matrix == cv::Matx44f::eye() ? texture.textureMatrix : matrix;
        drawQuad(first, vflip, scale, alpha, areaFactor > 0 ? 2 : 0, areaFactor, !opaque);
    }
    // A GL error also gives false, though the draw calls were already issued.
    return !VE_GL_CHECK(kModule, "drawGeometry");
}

// Example: a GL_RGB8 source into a GL_RGBA8 target with scale 1 and alpha 1 gives output alpha 1 *
// 1 * 1 = 1, so blending is left out; alpha 0.5 gives 0.5 and needs it. A border colour can carry
// its own alpha, hence the wrap test.
bool RawEngine::drawsOpaque(const Texture& texture, const FrameBuffer& target, const cv::Matx44f& matrix, bool vflip,
    int areaFactor, float scale, float alpha, bool* plain) const
{
    // Output alpha = texel alpha (1) * scale * (alpha factor, or 1 for none).
    const bool opaque = defaultTexts_ && areaFactor <= 0 && scale == 1.0f && (alpha == 1.0f || alpha <= 0.0f)
        && alphaIsOne(texture.internalFormat()) && texture.wrap() != GL_CLAMP_TO_BORDER
        && fixedPoint(target.texture().internalFormat(), target.texture().type());
    if (plain) {
        const cv::Matx44f first = matrix == cv::Matx44f::eye() ? texture.textureMatrix : matrix;
        *plain = opaque && !vflip && first == cv::Matx44f::eye();
    }
    return opaque;
}

bool RawEngine::drawPlain()
{
    // The flag is set before the build, so a failure is logged once and later draws go straight to
    // the full program.
    if (!plainTried_) {
        plainTried_ = true;
        const glsl::LibraryProgram p = glsl::plainCopyProgram();
        if (plain_.loadShaders(p.vertex, p.fragment)) {
            plain_.bind();
            plain_.setUniformValue("texture0", 0);
            plain_.release();
        } else {
            plain_.destroy();
            logE(kModule, "drawPlain", __LINE__, "%s: the plain copy program does not build; the full one is used",
                name_.c_str());
        }
    }
    if (plain_.programId() == 0)
        return false;
    quad_.bind();
    plain_.bind();
    glDisable(GL_BLEND);
    quad_.draw();
    plain_.release();
    quad_.release();
    return true;
}

bool RawEngine::draw(const cv::Matx44f& matrix, bool vflip, float scale, float alpha)
{
    if (program_.programId() == 0 || quad_.name() == 0) {
        logE(kModule, "draw", __LINE__, "%s: no program or quad (initGeometry failed or not called)", name_.c_str());
        return false;
    }
    drawQuad(matrix, vflip, scale, alpha, 0, 0);
    return !VE_GL_CHECK(kModule, "draw");
}

void RawEngine::drawQuad(
    const cv::Matx44f& first, bool vflip, float scale, float alpha, int interpolation, int areaFactor, bool blend)
{
    // The program built for this filter: the others are not run for every pixel.
    ShaderProgram* fixed = filters_.get({ interpolation });
    // Without a fixed build program_ serves, picking its filter from the interpolation uniform set
    // below.
    ShaderProgram& program = fixed ? *fixed : program_;
    quad_.bind();
    program.bind();
    program.setUniformValue("interpolation", interpolation);
    if (interpolation == 2) {
        program.setUniformValue("area_x_scale_int", areaFactor);
        program.setUniformValue("area_y_scale_int", areaFactor);
    }
    program.setUniformValue("scale", scale);
    program.setUniformValue("alpha", alpha);
    if (blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    program.setUniformValue("vflip", vflip ? 1 : 0);
    float m[32];
    // Slot 0 holds the texture matrix and slot 1 the identity. cv::Matx stores rows first while
    // GLSL reads columns first, so the upload asks for the transpose.
    std::copy(first.val, first.val + 16, m);
    const cv::Matx44f eye = cv::Matx44f::eye();
    std::copy(eye.val, eye.val + 16, m + 16);
    program.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
    quad_.draw();
    // Leaves blending off, as drawPlain does, so that the next pass doesn't inherit it.
    glDisable(GL_BLEND);
    program.release();
    quad_.release();
}

} // namespace velmor
