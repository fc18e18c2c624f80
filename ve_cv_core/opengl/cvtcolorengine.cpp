#include "ve_cv_core/opengl/cvtcolorengine.h"

#include <algorithm>
#include <cmath>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {
const char* const kModule = "CvtColorEngine";
}

CvtColorEngine::CvtColorEngine(std::string name)
    : name_(std::move(name))
{
}

CvtColorEngine::~CvtColorEngine()
{
    quad_.destroy();
    program_.destroy();
    packedProgram_.destroy();
    matrixProgram_.destroy();
    fixedEncoders_.destroy();
    fixedPackedEncoders_.destroy();
}

void CvtColorEngine::targetSize(CvtMode mode, int width, int height, int& targetWidth, int& targetHeight)
{
    targetWidth = targetHeight = 0;
    if (mode == RGBToI420 || mode == RGBToNV12) {
        targetWidth = width;
        targetHeight = height / 2 * 3;
    } else if (mode == RGBToYUYV) {
        targetWidth = 2 * width;
        targetHeight = height;
    }
}

bool CvtColorEngine::packedTargetSize(CvtMode mode, int width, int height, int& targetWidth, int& targetHeight)
{
    targetWidth = targetHeight = 0;
    if ((mode != RGBToI420 && mode != RGBToNV12) || width <= 0 || width % 4 != 0)
        return false;
    targetWidth = width / 4;
    targetHeight = height / 2 * 3;
    return true;
}

bool CvtColorEngine::buildProgram(ShaderProgram& program, const char* what, int mode, bool packed)
{
    const glsl::LibraryProgram p = packed ? glsl::cvtColorPackedProgram(mode)
        : &program == &matrixProgram_     ? glsl::cvtColorMatrixProgram(mode)
                                          : glsl::cvtColorProgram(mode);
    if (p.fragment.empty()) {
        logE(kModule, what, __LINE__, "%s: no conversion mode %d", name_.c_str(), mode);
        return false;
    }
    if (!program.loadShaders(p.vertex, p.fragment)) {
        logE(kModule, what, __LINE__, "%s: program of mode %d%s does not build", name_.c_str(), mode,
            packed ? " (four samples per pixel)" : "");
        return false;
    }
    auto samplers = [](ShaderProgram& s) {
        s.setUniformValue("texture0", 0);
        s.setUniformValue("texture1", 1);
        s.setUniformValue("texture2", 2);
        s.setUniformValue("texture0_rect", 3);
        s.setUniformValue("texture1_rect", 4);
    };
    program.bind();
    samplers(program);
    program.release();
    if (mode == RGBToI420 || mode == RGBToNV12)
    {
        if (packed)
            fixedPackedEncoders_.setSources(p.vertex, p.fragment, { "color_space", "rows" }, samplers);
        else
            fixedEncoders_.setSources(p.vertex, p.fragment, { "color_space" }, samplers);
    }
    return true;
}

bool CvtColorEngine::initGeometry(CvtMode mode)
{
    if (mode == mode_ && (mode == NotSet || program_.programId() != 0))
        return true;
    if (mode == NotSet) {
        program_.destroy();
        packedProgram_.destroy();
        matrixProgram_.destroy();
        fixedEncoders_.destroy();
        fixedPackedEncoders_.destroy();
        mode_ = NotSet;
        return true;
    }
    if (mode == ExternalToVideoRange) {
        logE(kModule, "initGeometry", __LINE__, "%s: mode 5 needs external-image samplers, not available here",
            name_.c_str());
        return false;
    }
    if (glsl::cvtColorProgram(int(mode)).fragment.empty()) {
        logE(kModule, "initGeometry", __LINE__, "%s: no conversion mode %d", name_.c_str(), int(mode));
        return false;
    }
    // The previous programs go either way: drawing with them would convert the wrong layout.
    program_.destroy();
    packedProgram_.destroy();
    matrixProgram_.destroy();
    fixedEncoders_.destroy();
    fixedPackedEncoders_.destroy();
    mode_ = NotSet;
    if (!buildProgram(program_, "initGeometry", int(mode), false))
        return false;
    mode_ = mode;
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    return !VE_GL_CHECK(kModule, "initGeometry");
}

bool CvtColorEngine::ready(const char* function, const FrameBuffer& dst)
{
    if (program_.programId() == 0 || quad_.name() == 0) {
        logE(kModule, function, __LINE__, "%s: no program (initGeometry failed or not called)", name_.c_str());
        return false;
    }
    if (dst.name() == 0) {
        logE(kModule, function, __LINE__, "%s: target framebuffer holds no GL object; nothing drawn", name_.c_str());
        return false;
    }
    return true;
}

bool CvtColorEngine::drawGeometry(
    Texture y, Texture uv, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace, bool isRect)
{
    if (!ready("drawGeometry", dst))
        return false;
    const GLenum target = isRect ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    if (mode_ != NV12ToRGB || y.name() == 0 || uv.name() == 0 || y.target() != target || uv.target() != target) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: two planes (%s textures) do not fit mode %d or hold no GL object; nothing drawn", name_.c_str(),
            isRect ? "rectangle" : "2-D", int(mode_));
        return false;
    }
    glActiveTexture(GLenum(isRect ? GL_TEXTURE4 : GL_TEXTURE1));
    uv.bind();
    glActiveTexture(GLenum(isRect ? GL_TEXTURE3 : GL_TEXTURE0));
    y.bind();
    dst.bindBuffer(false);
    const bool ok = drawBound(scale, fullSwing, colorSpace, isRect, uv.format() == GL_RED);
    glActiveTexture(GL_TEXTURE0);
    return ok;
}

bool CvtColorEngine::drawGeometry(
    Texture y, Texture u, Texture v, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace)
{
    if (!ready("drawGeometry", dst))
        return false;
    if (mode_ != PlanarToRGB || y.name() == 0 || u.name() == 0 || v.name() == 0 || y.target() != GL_TEXTURE_2D
        || u.target() != GL_TEXTURE_2D || v.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: three planes do not fit mode %d or hold no GL object; nothing drawn", name_.c_str(), int(mode_));
        return false;
    }
    glActiveTexture(GL_TEXTURE2);
    v.bind();
    glActiveTexture(GL_TEXTURE1);
    u.bind();
    glActiveTexture(GL_TEXTURE0);
    y.bind();
    dst.bindBuffer(false);
    return drawBound(scale, fullSwing, colorSpace, false, false);
}

bool CvtColorEngine::drawThroughMatrix(Texture y, Texture u, Texture v, FrameBuffer dst, const cv::Matx44f& matrix,
    float scale, bool fullSwing, ColorSpace colorSpace)
{
    if (!ready("drawThroughMatrix", dst))
        return false;
    const bool planar = mode_ == PlanarToRGB;
    if ((mode_ != PlanarToRGB && mode_ != NV12ToRGB) || y.name() == 0 || u.name() == 0 || y.target() != GL_TEXTURE_2D
        || u.target() != GL_TEXTURE_2D || (planar && (v.name() == 0 || v.target() != GL_TEXTURE_2D))) {
        logE(kModule, "drawThroughMatrix", __LINE__,
            "%s: the planes do not fit mode %d, are not 2-D or hold no GL object; nothing drawn", name_.c_str(),
            int(mode_));
        return false;
    }
    if (matrixProgram_.programId() == 0 && !buildProgram(matrixProgram_, "drawThroughMatrix", int(mode_), false))
        return false;
    if (planar) {
        glActiveTexture(GL_TEXTURE2);
        v.bind();
    }
    glActiveTexture(GL_TEXTURE1);
    u.bind();
    glActiveTexture(GL_TEXTURE0);
    y.bind();
    dst.bindBuffer(false);
    float m[32];
    std::copy(matrix.val, matrix.val + 16, m);
    const cv::Matx44f eye = cv::Matx44f::eye();
    std::copy(eye.val, eye.val + 16, m + 16);
    matrixProgram_.bind();
    matrixProgram_.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
    matrixProgram_.release();
    return drawBound(matrixProgram_, scale, fullSwing, colorSpace, false, !planar && u.format() == GL_RED);
}

bool CvtColorEngine::drawGeometry(Texture src, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace)
{
    if (!ready("drawGeometry", dst))
        return false;
    const bool oneTexture
        = mode_ == SwapRedBlue || mode_ == YUYVToRGB || mode_ == RGBToI420 || mode_ == RGBToNV12 || mode_ == RGBToYUYV;
    if (!oneTexture || src.name() == 0 || src.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: one 2-D texture does not fit mode %d or holds no GL object; nothing drawn", name_.c_str(), int(mode_));
        return false;
    }
    if ((mode_ == RGBToI420 || mode_ == RGBToNV12) && (src.width() % 2 != 0 || src.height() % 2 != 0)) {
        logE(kModule, "drawGeometry", __LINE__, "%s: 4:2:0 output needs an even size, not %dx%d", name_.c_str(),
            src.width(), src.height());
        return false;
    }
    if (mode_ == RGBToYUYV && src.width() % 2 != 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: 4:2:2 output needs an even width, not %d", name_.c_str(),
            src.width());
        return false;
    }
    int tw = 0, th = 0;
    targetSize(mode_, src.width(), src.height(), tw, th);
    int pw = 0, ph = 0;
    // 8-bit RGBA only (a BGRA read-back would swap the samples of each
    // pixel), from 8-bit frames only: the luma of a deeper frame is filtered at
    // the interpolated pixel centre, which only one sample per pixel
    // reproduces to the last code.
    const bool fourChannels = dst.format() == GL_RGBA && dst.type() == GL_UNSIGNED_BYTE;
    const bool packed = fourChannels && src.type() == GL_UNSIGNED_BYTE
        && packedTargetSize(mode_, src.width(), src.height(), pw, ph) && dst.width() == pw && dst.height() == ph;
    if (!packed && tw > 0 && (dst.width() != tw || dst.height() != th)) {
        logE(kModule, "drawGeometry", __LINE__, "%s: mode %d draws %dx%d from %dx%d, the target is %dx%d",
            name_.c_str(), int(mode_), tw, th, src.width(), src.height(), dst.width(), dst.height());
        return false;
    }
    if (packed && packedProgram_.programId() == 0 && !buildProgram(packedProgram_, "drawGeometry", int(mode_), true))
        return false;
    float drawScale = scale;
    if (mode_ == RGBToI420 || mode_ == RGBToNV12)
        encoderCodes(dst.type(), fullSwing, drawScale, encodeChromaShift_);
    glActiveTexture(GL_TEXTURE0);
    src.bind();
    dst.bindBuffer(false);
    // The encoders' matrix is fixed in a program of their own: the other
    // matrices are then not run for every sample. (The swing stays a switch:
    // fixed, the compiler fuses the full-swing arithmetic into other roundings.)
    if (packed) {
        // Luma rows and chroma rows drawn apart, each by a program that only
        // computes its own rows (same arithmetic as the program that decides
        // per row, which draws when these are not available).
        // A caller's own scissor box is kept: then one draw as before.
        const bool scissored = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        ShaderProgram* luma = scissored ? nullptr : fixedPackedEncoders_.get({ int(colorSpace), 1 });
        ShaderProgram* chroma = luma ? fixedPackedEncoders_.get({ int(colorSpace), 2 }) : nullptr;
        if (chroma) {
            GLint box[4] = { 0, 0, 0, 0 };
            glGetIntegerv(GL_SCISSOR_BOX, box);
            glEnable(GL_SCISSOR_TEST);
            glScissor(0, 0, dst.width(), src.height());
            bool ok = drawBound(*luma, drawScale, fullSwing, colorSpace, false, false);
            glScissor(0, src.height(), dst.width(), dst.height() - src.height());
            ok = drawBound(*chroma, drawScale, fullSwing, colorSpace, false, false) && ok;
            glScissor(box[0], box[1], box[2], box[3]);
            glDisable(GL_SCISSOR_TEST);
            return ok;
        }
        ShaderProgram* general = fixedPackedEncoders_.get({ int(colorSpace), 0 });
        return drawBound(general ? *general : packedProgram_, drawScale, fullSwing, colorSpace, false, false);
    }
    ShaderProgram* fixed = fixedEncoders_.get({ int(colorSpace) });
    return drawBound(fixed ? *fixed : program_, drawScale, fullSwing, colorSpace, false, false);
}

bool CvtColorEngine::drawGeometryYUYV(Texture src, FrameBuffer dst, float scale, bool fullSwing, ColorSpace colorSpace)
{
    return drawGeometry(std::move(src), std::move(dst), scale, fullSwing, colorSpace);
}

bool CvtColorEngine::draw(float scale, bool fullSwing, ColorSpace colorSpace, bool isRect, bool uvOneChannel)
{
    if (program_.programId() == 0 || quad_.name() == 0) {
        logE(kModule, "draw", __LINE__, "%s: no program (initGeometry failed or not called)", name_.c_str());
        return false;
    }
    return drawBound(scale, fullSwing, colorSpace, isRect, uvOneChannel);
}

// The scale and chroma shift of the 4:2:0 encoders for a target whose samples
// carry n-bit codes: its largest stored value (255 or 65535) divided by the
// caller's `scale` is m = 2^n - 1 (8-bit samples: 255; 16-bit samples: 1023,
// 10-bit codes, at the scale 65535 / 1023, and 65535 at the scale 1).
// Studio-swing codes are the 8-bit codes times 2^(n-8) (at 10 bits Y 64-940,
// chroma 64-960 around 512): the library's values, 8-bit codes / 255, are
// drawn so that 1.0 lands on 255 * 2^(n-8), not on m (which put 10-bit luma at
// 878.6 Y' + 64.2 and chroma at 511.5 + 898.6 E'), and chroma moves half an
// 8-bit code up to its centre 128 * 2^(n-8). Full-swing codes span 0..m, chroma
// half a code up to its centre 2^(n-1). On 8-bit targets both come to the
// arithmetic they had. A scale that gives no such m draws as given (chroma
// half a code up on 8-bit targets, on the library's centre on deeper ones).
void CvtColorEngine::encoderCodes(unsigned type, bool fullSwing, float& scale, float& chromaShift)
{
    const bool bytes = type == GL_UNSIGNED_BYTE;
    const double stored = bytes ? 255.0 : 65535.0;
    const long m = std::lround(stored / double(scale > 0.0f ? scale : 1.0f));
    chromaShift = bytes ? 0.5f / 255.0f : 0.0f;
    if (m < 255 || m > 65535 || (m & (m + 1)) != 0)
        return;
    if (fullSwing) {
        chromaShift = 0.5f / float(m);
        return;
    }
    chromaShift = 0.5f / 255.0f;
    if (!bytes)
        scale = float(stored * 256.0 / (255.0 * double(m + 1)));
}

// Largest code of the luma samples once divided by `scale`: the bit size of the
// texture on the luma unit gives 2^n - 1; a scale below 1 marks fewer bits
// carried in wider samples (10-bit codes, also when shifted up by 6 bits).
float CvtColorEngine::decodedCodeMax(bool isRect, float scale)
{
    GLint bits = 8;
    glActiveTexture(isRect ? GL_TEXTURE3 : GL_TEXTURE0);
    glGetTexLevelParameteriv(isRect ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &bits);
    glActiveTexture(GL_TEXTURE0);
    if (bits <= 0 || bits > 16)
        bits = 8;
    double m = double((1u << bits) - 1u);
    if (scale > 0.0f && scale < 1.0f) {
        long codes = std::lround(m * double(scale));
        while (codes > 1 && (codes & (codes + 1)) != 0 && codes % 2 == 0)
            codes /= 2;
        m = double(codes);
    }
    return float(m);
}

bool CvtColorEngine::drawBound(float scale, bool fullSwing, ColorSpace colorSpace, bool isRect, bool uvOneChannel)
{
    return drawBound(program_, scale, fullSwing, colorSpace, isRect, uvOneChannel);
}

bool CvtColorEngine::drawBound(
    ShaderProgram& program, float scale, bool fullSwing, ColorSpace colorSpace, bool isRect, bool uvOneChannel)
{
    quad_.bind();
    program.bind();
    program.setUniformValue("scale", scale);
    program.setUniformValue("is_rect", isRect ? 1 : 0);
    program.setUniformValue("color_space", int(colorSpace));
    program.setUniformValue("is_full_swing", fullSwing ? 1 : 0);
    program.setUniformValue("is_uv_onechannel", uvOneChannel ? 1 : 0);
    program.setUniformValue("rows", 0);
    program.setUniformValue("chroma_shift", encodeChromaShift_);
    if (mode_ == PlanarToRGB || mode_ == NV12ToRGB || mode_ == YUYVToRGB)
        program.setUniformValue("code_max", decodedCodeMax(isRect, scale));
    quad_.draw();
    program.release();
    quad_.release();
    return !VE_GL_CHECK(kModule, "draw");
}

} // namespace velmor
