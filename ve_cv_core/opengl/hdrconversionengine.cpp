/*
 * Draws a texture through a quad into a framebuffer with a transfer conversion selected by
 * uniforms. initGeometry builds a general program and registers the same sources with
 * conversions_, from which drawGeometry asks for a variant with the conversion and the matrix case
 * fixed. When no variant is returned, the general program does the job from the uniforms.
 */
#include "ve_cv_core/opengl/hdrconversionengine.h"

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {
const char* const kModule = "HdrConversionEngine";
}

HdrConversionEngine::HdrConversionEngine(std::string name)
    : name_(std::move(name))
{
}

HdrConversionEngine::~HdrConversionEngine()
{
    quad_.destroy();
    program_.destroy();
    conversions_.destroy();
}

bool HdrConversionEngine::initGeometry(bool external)
{
    logD(kModule, "initGeometry", __LINE__, "%s init geometry\n", name_.c_str());
    if (external) {
        // Dropping an earlier program makes later draws fail their input check instead of running
        // on the previous setup.
        program_.destroy();
        logE(kModule, "initGeometry", __LINE__, "%s: external-image textures cannot be sampled on this platform",
            name_.c_str());
        return false;
    }
    const glsl::LibraryProgram p = glsl::hdrConversionProgram();
    if (!buildQuadProgram(kModule, name_, p, program_, quad_))
        return false;
    conversions_.setSources(p.vertex, p.fragment, { "hdr_type", "whole_texture" }, [](ShaderProgram& s) {
        s.setUniformValue("texture0", 0);
    });
    return true;
}

bool HdrConversionEngine::drawGeometry(
    Texture texture, FrameBuffer target, HdrConversionType type, float luminanceScale)
{
    if (!checkDrawInputs(kModule, "drawGeometry", name_, program_, quad_, target, &texture))
        return false;
    glActiveTexture(GL_TEXTURE0);
    texture.bind();
    target.bindBuffer(false);
    // The program built for this conversion: the others are not run for every pixel.
    const int whole = texture.textureMatrix == cv::Matx44f::eye() ? 1 : 0;
    // The values follow the order of the names given to setSources: HLG to SDR with an identity
    // matrix asks for { 1, 1 }, and a matrix that differs from the identity in one element puts 0
    // in second place.
    ShaderProgram* fixed = conversions_.get({ static_cast<int>(type), whole });
    ShaderProgram& program = fixed ? *fixed : program_;
    quad_.bind();
    program.bind();
    // Set whichever program was picked, because the general one has no fixed values to fall back
    // on.
    program.setUniformValue("hdr_type", static_cast<int>(type));
    program.setUniformValue("whole_texture", whole);
    program.setUniformValue("uLuminanceScale", luminanceScale);
    setTextureMatrices(program, texture);
    quad_.draw();
    program.release();
    quad_.release();
    return !VE_GL_CHECK(kModule, "drawGeometry");
}

} // namespace velmor
