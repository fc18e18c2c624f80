/*
 * Composes two eye images into one view with a single full-quad draw. The program and the quad are
 * made once by initGeometry, which also ties the two samplers to texture units 0 and 1; each
 * drawGeometry call then binds its textures to those units and sets the remaining uniforms anew. A
 * draw before initGeometry is refused because the program id is still 0.
 */
#include "ve_cv_core/opengl/studiozelkoeditengine.h"

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/reprojectionprograms.h"

namespace velmor {

namespace {
constexpr const char* kModule = "StudioZELKOEditEngine";
}

StudioZELKOEditEngine::StudioZELKOEditEngine(std::string name)
    : name_(std::move(name))
{
    glsl::registerReprojectionPrograms();
}

StudioZELKOEditEngine::~StudioZELKOEditEngine()
{
    quad_.destroy();
    program_.destroy();
}

bool StudioZELKOEditEngine::initGeometry()
{
    const glsl::LibraryProgram text = glsl::zelkoEditProgram();
    // Built in a local first: when the new text does not build, the method returns before program_
    // is touched, so an earlier program stays in use.
    ShaderProgram program;
    if (!program.loadShaders(text.vertex, text.fragment)) {
        logE(kModule, "initGeometry", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    program_.destroy();
    program_ = program;
    // Uniform values go to the bound program, and they stay with it; setting the samplers here
    // once is enough for later draws.
    program_.bind();
    program_.setUniformValue("texture0", 0);
    program_.setUniformValue("texture1", 1);
    program_.release();
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return true;
}

bool StudioZELKOEditEngine::drawGeometry(Texture first, Texture second, FrameBuffer target, int mode,
    float parallaxSlider, float locatingSlider, float pe_ratio, bool use_lens_color, std::vector<LensColor> lens_colors)
{
    if (program_.programId() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: initGeometry first", name_.c_str());
        return false;
    }
    if (!first.isValid() || !second.isValid() || target.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: an eye texture or the target has no GL object, nothing drawn",
            name_.c_str());
        return false;
    }
    glActiveTexture(GL_TEXTURE0);
    first.bind();
    glActiveTexture(GL_TEXTURE1);
    second.bind();
    target.bindBuffer(false);
    // Unit 0 is made active again so that texture binds after this draw do not land on unit 1 by
    // accident.
    glActiveTexture(GL_TEXTURE0);
    quad_.bind();
    program_.bind();
    program_.setUniformValue("mode", mode);
    program_.setUniformValue("parallaxSlider", parallaxSlider);
    program_.setUniformValue("locatingSlider", locatingSlider);
    program_.setUniformValue("pe_ratio", pe_ratio);
    // Unit gains are uploaded even when lens colour is off. A uniform keeps its last value, so
    // skipping the upload would leave the gains of an earlier draw in force.
    cv::Vec3f gain0(1.f, 1.f, 1.f), gain1(1.f, 1.f, 1.f);
    if (use_lens_color && lens_colors.size() == 2) {
        gain0 = lensColorDivisors(lens_colors[0]);
        gain1 = lensColorDivisors(lens_colors[1]);
    }
    program_.setUniformValue("rgb_gain0", gain0);
    program_.setUniformValue("rgb_gain1", gain1);
    quad_.draw();
    program_.release();
    quad_.release();
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

} // namespace velmor
