/*
 * Prepares gain and gamma textures for one lens, then draws the lens image through a program that
 * applies them. initGeometry replaces empty or refused tables with defaults, uploads them and sets
 * up a general program and the sources of its fixed variants. drawGeometry binds the image to unit
 * 0, the gain map to 1, gamma to 2 and inverse gamma to 3, and picks a variant by its two
 * switches. These unit numbers must agree with the sampler values set in initGeometry.
 */
#include "ve_cv_core/opengl/lensshadingengine.h"

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"
#include "ve_cv_core/opengl/lensshadingtables.h"

namespace velmor {

namespace {

const char* const kModule = "LensShadingEngine";

// The table itself, or its default when it is empty or fails its check.
cv::Mat checked(const cv::Mat& table, bool valid, const std::string& why, const char* what, const std::string& engine,
    bool& accepted, cv::Mat (*fallback)())
{
    // An empty table is a request for the default, so it leaves accepted as it is.
    if (table.empty())
        return fallback();
    if (valid)
        return table;
    // Cleared here and not set again by a later good table, so one refusal among the three is
    // remembered.
    accepted = false;
    logE(kModule, "initGeometry", __LINE__, "%s: %s refused (%s); the neutral default is used", engine.c_str(), what,
        why.c_str());
    return fallback();
}

} // namespace

// Width and height must not be 0; drawGeometry checks this first. A centre at a quarter of the
// width gives x = 0.25, and a flip around Y turns that into -0.25. BOTH_XY meets both conditions
// below and negates both axes.
cv::Vec2f lensShadingOffset(const opencv::Camera& camera)
{
    float x = static_cast<float>(0.5 - camera.cx / camera.width);
    float y = static_cast<float>(0.5 - camera.cy / camera.height);
    if (camera.lens_flip == opencv::Camera::AROUND_X || camera.lens_flip == opencv::Camera::BOTH_XY)
        y = -y;
    if (camera.lens_flip == opencv::Camera::AROUND_Y || camera.lens_flip == opencv::Camera::BOTH_XY)
        x = -x;
    return { x, y };
}

bool LensShadingEngine::Table::upload(const cv::Mat& row)
{
    GLenumT internalFormat = 0, format = 0, type = 0;
    getGLParamsFromMatType(row.type(), internalFormat, format, type, false);
    // A matrix type without a GL format leaves internalFormat at 0 and is refused before a texture
    // is made.
    if (row.rows != 1 || row.cols < 1 || internalFormat == 0)
        return false;
    const cv::Mat data = row.isContinuous() ? row : row.clone();
    // A repeated upload refills the existing texture, so its name is not lost.
    if (name == 0)
        glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_1D, name);
    // GL's default minification filter expects mipmaps; with level 0 alone the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage1D(GL_TEXTURE_1D, 0, static_cast<GLint>(internalFormat), data.cols, 0, format, type, data.data);
    glBindTexture(GL_TEXTURE_1D, 0);
    return !VE_GL_CHECK(kModule, "upload");
}

void LensShadingEngine::Table::bind(int unit)
{
    // The unit stays active afterwards, so a caller that goes on to work with unit 0 must select
    // it again.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_1D, name);
}

void LensShadingEngine::Table::destroy()
{
    if (name != 0)
        glDeleteTextures(1, &name);
    // A zero name makes a second destroy do nothing and a later upload create a new texture.
    name = 0;
}

LensShadingEngine::LensShadingEngine(std::string name)
    : name_(std::move(name))
{
}

LensShadingEngine::~LensShadingEngine()
{
    quad_.destroy();
    program_.destroy();
    fixed_.destroy();
    gamma_.destroy();
    inverseGamma_.destroy();
}

bool LensShadingEngine::initGeometry(cv::Mat gainMap, cv::Mat inverseGamma, cv::Mat gamma)
{
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    tablesAccepted_ = true;
    std::string why;
    // The empty case counts as valid because the check itself would refuse an empty matrix, and
    // that would be logged as an error.
    bool valid = gainMap.empty() || isValidGainMap(gainMap, &why);
    gainMap = checked(gainMap, valid, why, "gain map", name_, tablesAccepted_, defaultGainMap);
    valid = inverseGamma.empty() || isValidShadingTable(inverseGamma, false, &why);
    inverseGamma
        = checked(inverseGamma, valid, why, "inverse-gamma table", name_, tablesAccepted_, defaultInverseGammaTable);
    // The true lets the gamma table be 8-bit as well as float; the inverse table above must be
    // float.
    valid = gamma.empty() || isValidShadingTable(gamma, true, &why);
    gamma = checked(gamma, valid, why, "gamma table", name_, tablesAccepted_, defaultGammaTable);

    if (!gainMap_.initFromMat(gainMap) || !inverseGamma_.upload(inverseGamma) || !gamma_.upload(gamma)) {
        logE(kModule, "initGeometry", __LINE__, "%s: the tables cannot be uploaded", name_.c_str());
        return false;
    }
    const glsl::LibraryProgram shading = glsl::lensShadingProgram();
    fixed_.setSources(shading.vertex, shading.fragment, { "use_gamma", "use_clip_strength" }, [](ShaderProgram& p) {
        p.setUniformValue("texture0", 0);
        p.setUniformValue("texture_map", 1);
        p.setUniformValue("texture_gamma", 2);
        p.setUniformValue("texture_gamma_inv", 3);
    });
    if (!buildQuadProgram(kModule, name_, shading, program_, quad_))
        return false;
    // The general program needs the same sampler units as the variants, since drawGeometry may
    // fall back to it.
    program_.bind();
    program_.setUniformValue("texture_map", 1);
    program_.setUniformValue("texture_gamma", 2);
    program_.setUniformValue("texture_gamma_inv", 3);
    program_.release();
    return !VE_GL_CHECK(kModule, "initGeometry");
}

bool LensShadingEngine::drawGeometry(Texture source, FrameBuffer target, const opencv::Camera& camera, bool useGamma,
    bool useClipStrength, float strength)
{
    if (!checkDrawInputs(kModule, "drawGeometry", name_, program_, quad_, target, &source))
        return false;
    if (camera.width <= 0 || camera.height <= 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: lens of %d x %d pixels; nothing drawn", name_.c_str(),
            camera.width, camera.height);
        return false;
    }
    glActiveTexture(GL_TEXTURE0);
    source.bind();
    glActiveTexture(GL_TEXTURE1);
    gainMap_.bind();
    gamma_.bind(2);
    inverseGamma_.bind(3);
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    // The program built for these switches: the way not taken is not run for every pixel.
    ShaderProgram* fixed = fixed_.get({ useGamma ? 1 : 0, useClipStrength ? 1 : 0 });
    ShaderProgram& program = fixed ? *fixed : program_;
    quad_.bind();
    program.bind();
    const cv::Vec2f offset = lensShadingOffset(camera);
    program.setUniformValueArray("offset", offset.val, 2, 1);
    program.setUniformValue("strength", strength);
    program.setUniformValue("use_clip_strength", useClipStrength ? 1 : 0);
    program.setUniformValue("use_gamma", useGamma ? 1 : 0);
    quad_.draw();
    program.release();
    quad_.release();
    return !VE_GL_CHECK(kModule, "drawGeometry");
}

} // namespace velmor
