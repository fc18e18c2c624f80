/*
 * Converts frames on the GPU by drawing one quad with a program chosen by mode. initGeometry has
 * to succeed first, since it builds the program and the quad that drawGeometry uses. packedWidth
 * is the single rule for row widths: initTarget sizes the packed outputs with it and drawGeometry
 * refuses a packed output of another width. A refused draw returns before any texture, framebuffer
 * or program is bound.
 */
#include "ve_cv_core/opengl/cvtcolorproresengine.h"

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {
const char* const kModule = "CvtColorProResEngine";

// GL leaves the result undefined when an integer texture is read through a float sampler or the
// reverse, so drawGeometry sorts textures with this test first.
bool isIntegerFormat(GLenum format)
{
    return format == GL_RED_INTEGER || format == GL_RG_INTEGER || format == GL_RGB_INTEGER || format == GL_RGBA_INTEGER;
}
} // namespace

CvtColorProResEngine::CvtColorProResEngine(std::string name)
    : name_(std::move(name))
{
}

CvtColorProResEngine::~CvtColorProResEngine()
{
    quad_.destroy();
    program_.destroy();
}

int CvtColorProResEngine::packedWidth(CvtProResMode mode, int width)
{
    switch (mode) {
    case ProResPack8:
        return 2 * width;
    case ProResPack10:
        // Each started group of 48 pixels takes 32 words: 1920 pixels give 40 groups and 1280
        // texels, 1280 pixels give 27 groups and 864 texels.
        return (width + 47) / 48 * 32;
    case ProResUnpack10:
        return width;
    default:
        return 0;
    }
}

bool CvtColorProResEngine::initTarget(FrameBuffer& target, CvtProResMode mode, int width, int height, bool deep)
{
    switch (mode) {
    case ProResPack8:
        return target.init(GL_TEXTURE_2D, packedWidth(mode, width), height, GL_R8, GL_RED, GL_UNSIGNED_BYTE,
            GL_CLAMP_TO_EDGE, GL_NEAREST);
    case ProResPack10:
        // Integer textures cannot be filtered: with a linear filter this one would be incomplete
        // and unreadable by a sampler.
        return target.init(GL_TEXTURE_2D, packedWidth(mode, width), height, GL_R32I, GL_RED_INTEGER, GL_INT,
            GL_CLAMP_TO_EDGE, GL_NEAREST);
    case ProResUnpack10:
        // 16 bits per channel keep the 1024 levels of a 10-bit code apart; 8 bits would merge
        // about four into one.
        return target.init(GL_TEXTURE_2D, width, height, deep ? GL_RGB16 : GL_RGB8, GL_BGR,
            deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR);
    default:
        logE(kModule, "initTarget", __LINE__, "no target for mode %d", int(mode));
        return false;
    }
}

bool CvtColorProResEngine::initGeometry(CvtProResMode mode)
{
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    if (mode == mode_ && (mode == ProResNone || program_.programId() != 0))
        return true;
    program_.destroy();
    // The mode stays ProResNone until the new program has loaded, so a failed build is not taken
    // for a finished one and the next call tries again.
    mode_ = ProResNone;
    if (mode == ProResNone)
        return true;
    const glsl::LibraryProgram p = glsl::proResProgram(int(mode));
    if (p.fragment.empty()) {
        logE(kModule, "initGeometry", __LINE__, "%s: no ProRes mode %d", name_.c_str(), int(mode));
        return false;
    }
    if (!program_.loadShaders(p.vertex, p.fragment)) {
        logE(kModule, "initGeometry", __LINE__, "%s: program of mode %d does not build", name_.c_str(), int(mode));
        return false;
    }
    program_.bind();
    // The sampler keeps this value for the program's life; drawGeometry relies on it when it binds
    // the input to unit 0.
    program_.setUniformValue("texture1", 0);
    program_.release();
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    mode_ = mode;
    return !VE_GL_CHECK(kModule, "initGeometry");
}

bool CvtColorProResEngine::drawGeometry(Texture input, FrameBuffer output, int dst_width, int dst_height, int colorSpace)
{
    // The first condition that fails names the refusal. Unpacking asks only for the words that
    // carry pixels, 4 for each started group of 6: a width of 1280 needs 214 groups, or 856
    // texels, although a padded packed row has 864.
    const char* refusal = nullptr;
    if (program_.programId() == 0 || quad_.name() == 0)
        refusal = "no program (initGeometry failed or not called)";
    else if (output.name() == 0 || input.name() == 0)
        refusal = "input or output holds no GL object";
    else if (input.target() != GL_TEXTURE_2D)
        refusal = "input is not a 2-D texture";
    else if (dst_width != output.width() || dst_width <= 0)
        refusal = "dst_width is not the output's width";
    else if (mode_ == ProResUnpack10
        && (!isIntegerFormat(input.format()) || input.width() < (dst_width + 5) / 6 * 4
            || isIntegerFormat(output.format())))
        refusal = "unpacking needs an integer input holding the row's words and a colour output";
    else if (mode_ != ProResUnpack10 && isIntegerFormat(input.format()))
        refusal = "packing needs a colour input";
    else if (mode_ == ProResPack10 && (output.format() != GL_RED_INTEGER || output.internalFormat() != GL_R32I))
        refusal = "10-bit packing needs a GL_R32I output";
    else if (mode_ == ProResPack8 && isIntegerFormat(output.format()))
        refusal = "8-bit packing needs a normalised output";
    else if (mode_ != ProResUnpack10 && dst_width != packedWidth(mode_, input.width()))
        refusal = "the output's width is not the packed width of the input";
    if (refusal) {
        logE(kModule, "drawGeometry", __LINE__, "%s (mode %d, input %dx%d, output %dx%d, dst_width %d): %s",
            name_.c_str(), int(mode_), input.width(), input.height(), output.width(), output.height(), dst_width,
            refusal);
        return false;
    }
    glActiveTexture(GL_TEXTURE0);
    input.bind();
    output.bindBuffer(false);
    quad_.bind();
    program_.bind();
    program_.setUniformValue("dst_width", dst_width);
    program_.setUniformValue("dst_height", dst_height);
    // Any value other than 1 selects matrix 0, so a colour space the programs do not offer ends up
    // as BT.709.
    program_.setUniformValue("color_space", colorSpace == 1 ? 1 : 0);
    program_.setUniformValue("is_full_swing", 0);
    quad_.draw();
    program_.release();
    quad_.release();
    return !VE_GL_CHECK(kModule, "drawGeometry");
}

} // namespace velmor
