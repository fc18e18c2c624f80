#include "ve_cv_core/opengl/colorcurveengine.h"

#include <mutex>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {

const char* const kModule = "ColorCurveEngine";

const char* const kCurveBody = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform sampler2D texture_color_curve;
uniform sampler2D texture_strength_mask;
uniform int use_strength_mask;
in vec2 TexCoord;
out vec4 color;
void main()
{
    vec4 input_color = texture(texture0, TexCoord);
    float strength = 1.0;
    if (use_strength_mask == 1)
        strength = texture(texture_strength_mask, TexCoord).x;
    vec4 adjusted = vec4(texture(texture_color_curve, vec2(input_color.r, 0.5)).r,
        texture(texture_color_curve, vec2(input_color.g, 0.5)).g,
        texture(texture_color_curve, vec2(input_color.b, 0.5)).b, 1.0);
    color = adjusted * strength + input_color * (1.0 - strength);
}
)";

bool setTexture(Texture& texture, const cv::Mat& image, const char* what, const std::string& name)
{
    if (image.empty()) {
        texture.release(true);
        return true;
    }
    if (!texture.initFromMat(image) || texture.name() == 0) {
        logE(kModule, "setResources", __LINE__, "%s: the %s image (%dx%d, type %d) cannot become a texture",
            name.c_str(), what, image.cols, image.rows, image.type());
        texture.release(true);
        return false;
    }
    return true;
}

} // namespace

glsl::LibraryProgram ColorCurveEngine::program()
{
    return { "ColorCurveEngine curves", glsl::quadVertexSource(),
        std::string(glsl::kHeader) + glsl::kBicubicFilter + kCurveBody };
}

void ColorCurveEngine::registerPrograms()
{
    static std::once_flag once;
    std::call_once(once, [] { glsl::registerProgram(program()); });
}

ColorCurveEngine::ColorCurveEngine(std::string name)
    : name_(std::move(name))
{
    registerPrograms();
}

ColorCurveEngine::~ColorCurveEngine()
{
    quad_.destroy();
    curve_.release(true);
    mask_.release(true);
    program_.destroy();
}

bool ColorCurveEngine::initGeometry()
{
    logD(kModule, "initGeometry", __LINE__, "%s init geometry\n", name_.c_str());
    const glsl::LibraryProgram p = program();
    const bool ok = program_.loadShaders(p.vertex, p.fragment);
    if (!ok) {
        logE(kModule, "initGeometry", __LINE__, "%s: curve program does not build", name_.c_str());
    } else {
        program_.bind();
        program_.setUniformValue("texture0", 0);
        program_.setUniformValue("texture_color_curve", 1);
        program_.setUniformValue("texture_strength_mask", 2);
        program_.release();
    }
    quad_.destroy();
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return ok;
}

bool ColorCurveEngine::setResources(cv::Mat curve, cv::Mat mask)
{
    const bool curveOk = setTexture(curve_, curve, "curve", name_);
    const bool maskOk = setTexture(mask_, mask, "strength-mask", name_);
    return curveOk && maskOk;
}

bool ColorCurveEngine::drawGeometry(Texture src, FrameBuffer dst)
{
    if (program_.programId() == 0 || quad_.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: no program (initGeometry failed or not called)", name_.c_str());
        return false;
    }
    if (curve_.name() == 0 || src.name() == 0 || dst.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: no curve, source or target; nothing drawn", name_.c_str());
        return false;
    }
    glActiveTexture(GL_TEXTURE0);
    src.bind();
    glActiveTexture(GL_TEXTURE1);
    curve_.bind();
    glActiveTexture(GL_TEXTURE2);
    if (mask_.name() != 0)
        mask_.bind();
    else
        glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    dst.bindBuffer(false);
    quad_.bind();
    program_.bind();
    program_.setUniformValue("use_strength_mask", mask_.name() != 0 ? 1 : 0);
    quad_.draw();
    program_.release();
    quad_.release();
    return !VE_GL_CHECK(kModule, "drawGeometry");
}

} // namespace velmor
