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
        program_.destroy();
        filters_.destroy();
        logE(kModule, "initShader", __LINE__, "%s: external-image textures cannot be sampled on this platform",
            name_.c_str());
        return false;
    }
    const glsl::LibraryProgram defaults = glsl::rawCopyProgram();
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
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    texture.bind();
    const cv::Matx44f first = matrix == cv::Matx44f::eye() ? texture.textureMatrix : matrix;
    drawQuad(first, vflip, scale, alpha, areaFactor > 0 ? 2 : 0, areaFactor);
    return !VE_GL_CHECK(kModule, "drawGeometry");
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
    const cv::Matx44f& first, bool vflip, float scale, float alpha, int interpolation, int areaFactor)
{
    // The program built for this filter: the others are not run for every pixel.
    ShaderProgram* fixed = filters_.get({ interpolation });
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
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    program.setUniformValue("vflip", vflip ? 1 : 0);
    float m[32];
    std::copy(first.val, first.val + 16, m);
    const cv::Matx44f eye = cv::Matx44f::eye();
    std::copy(eye.val, eye.val + 16, m + 16);
    program.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
    quad_.draw();
    glDisable(GL_BLEND);
    program.release();
    quad_.release();
}

} // namespace velmor
