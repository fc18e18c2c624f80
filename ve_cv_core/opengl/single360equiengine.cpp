/*
 * Draws one fisheye lens image into an equirectangular frame with a full-screen quad, mapping each
 * fragment's ray back to a lens pixel. initGeometry compiles the program and uploads the quad,
 * prepareParameters copies the lens model into members, and drawGeometry sends those members as
 * uniforms and draws, so both setup calls must have succeeded before a draw. They can come in
 * either order, since one works on GL objects and the other on plain members. A later
 * prepareParameters changes the lens for following draws without a rebuild.
 */
#include "ve_cv_core/opengl/single360equiengine.h"

#include <cmath>

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/shaderlibrary.h"
#include "ve_cv_core/opengl/stitch360engine.h"

namespace velmor {

namespace {

constexpr const char* kModule = "Single360EquiEngine";

// Carries its own lens projection: beyond the threshold the pixel is (0, 0)
// (no compression of the angle as in the stitch's projection).
const char* const kSingleLensFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform sampler2D texture_0;
uniform vec3 rgb_gain;
uniform int color_correction_type;
uniform float cx_;
uniform float cy_;
uniform float focal_;
uniform float fov_;
uniform float distortion_[4];
uniform mat3 R;
uniform mat3 stabR;
uniform int lens_flip_;
uniform int src_width_;
uniform int src_height_;
uniform int interpolation;
const float PI = 3.14159265359;
float polynomial(float t)
{
    float t2 = t * t;
    return 1.0 + distortion_[0] * t2 + distortion_[1] * t2 * t2 + distortion_[2] * t2 * t2 * t2
        + distortion_[3] * t2 * t2 * t2 * t2;
}
float undistortAngle(float theta_d)
{
    if (theta_d == 0.0)
        return 0.0;
    float theta = theta_d;
    for (int i = 0; i < 20; ++i) {
        float d = polynomial(theta);
        theta = theta - (d * theta - theta_d) / d * float(20 - i) / 20.0;
    }
    return theta;
}
void main()
{
    float longitude = (2.0 * TexCoord.x - 1.0) * PI;
    float polar = TexCoord.y * PI;
    vec3 X = vec3(sin(polar) * sin(longitude), -cos(polar), sin(polar) * cos(longitude));
    vec3 Q = stabR * X;
    float thr = fov_ / 360.0 * PI;
    vec3 q = R * Q;
    float l = length(q.xy);
    float theta = atan(l, q.z);
    vec2 pixel = vec2(0.0);
    if (theta <= thr) {
        float r = focal_ * theta * polynomial(theta);
        pixel = vec2(cx_, cy_) + (l > 0.0 ? r * q.xy / l : vec2(0.0));
    }
    float rad = distance(pixel, vec2(cx_, cy_));
    float theta2 = undistortAngle(rad / focal_);
    if (lens_flip_ == 1 || lens_flip_ == 3)
        pixel.y = float(src_height_) - pixel.y;
    if (lens_flip_ == 2 || lens_flip_ == 3)
        pixel.x = float(src_width_) - pixel.x;
    pixel /= vec2(float(src_width_), float(src_height_));
    color = vec4(0.0, 0.0, 0.0, 1.0);
    if (theta2 < thr) {
        vec2 at = calcTextCoord(pixel, 0);
        color = interpolation == 0 ? texture(texture_0, at) : textureBicubic(texture_0, at);
    }
    if (color_correction_type == 1 && rgb_gain.r > 0.0 && rgb_gain.g > 0.0 && rgb_gain.b > 0.0)
        color.rgb /= rgb_gain;
}
)";

} // namespace

Single360EquiEngine::Single360EquiEngine(std::string name)
    : name_(std::move(name))
{
}

Single360EquiEngine::~Single360EquiEngine()
{
    mesh_.destroy();
    program_.destroy();
}

// Joins the pieces in dependency order: GLSL wants functions declared before use, and the body
// calls calcTextCoord and textureBicubic without defining them. The body turns TexCoord into a
// ray: (0.5, 0.5) gives longitude 0 and polar angle PI / 2, so the frame centre looks along +z.
// The ray is turned by stabR, then by R, and projected with r = focal * theta * polynomial(theta).
std::string Single360EquiEngine::fragmentText()
{
    return std::string(glsl::kHeader) + glsl::kBicubicFilter + kSingleLensFragmentBody;
}

bool Single360EquiEngine::initGeometry()
{
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    // Built in a local first, so a failed build returns with the previous program_ still in place.
    ShaderProgram program;
    if (!program.loadShaders(std::string(glsl::kHeader) + glsl::kPassThroughQuadVertex, fragmentText())) {
        logE(kModule, "initGeometry", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    program_.destroy();
    program_ = program;
    program_.bind();
    // Sampler uniforms hold texture unit numbers and stay with the program, so setting them once
    // is enough; drawGeometry has to bind the lens to unit 0 and the hist textures to units 1 to
    // 3.
    program_.setUniformValue("texture_0", 0);
    program_.setUniformValue("texture_hist[0]", 1);
    program_.setUniformValue("texture_hist[1]", 2);
    program_.setUniformValue("texture_hist[2]", 3);
    program_.release();
    // Five floats per vertex, split 3 + 2 by layout_: position, then TexCoord. The first vertex is
    // the bottom right corner (1, -1, 0) with TexCoord (1, 0); the two triangles share the
    // diagonal from vertex 1 to vertex 3.
    vertices_ = { 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1, -1, -1, 0, 0, 0 };
    indices_ = { 0, 1, 3, 1, 2, 3 };
    layout_ = { 3, 2 };
    mesh_.bind();
    mesh_.init(VertexMesh { vertices_, indices_, layout_ });
    mesh_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return true;
}

bool Single360EquiEngine::prepareParameters(opencv::Camera camera)
{
    // Checked before a member is written, so a refused camera leaves the earlier lens in use. fov
    // is tested too because the shader's cut-off angle comes from it: 200 degrees gives 200 / 360
    // * PI = 1.745 rad, which is 100 degrees from the axis.
    if (!isUsableLens(camera) || !std::isfinite(camera.fov)) {
        logE(kModule, "prepareParameters", __LINE__, "%s: unusable lens: focal %f, centre %f %f, image %d x %d",
            name_.c_str(), camera.fx, camera.cx, camera.cy, camera.width, camera.height);
        return false;
    }
    cx_ = static_cast<float>(camera.cx);
    cy_ = static_cast<float>(camera.cy);
    focal_ = static_cast<float>(camera.fx);
    fov_ = static_cast<float>(camera.fov);
    R = cv::Matx33f(camera.R);
    for (int i = 0; i < 4; ++i)
        distortion_[i] = static_cast<float>(camera.D[i]);
    lens_flip_ = camera.lens_flip;
    src_width_ = camera.width;
    src_height_ = camera.height;
    prepared_ = true;
    return true;
}

bool Single360EquiEngine::drawGeometry(Texture texture, FrameBuffer target, std::array<Texture, 3> hist_textures,
    cv::Matx33d stab, LensColor lens_color, int color_correction_type, int interpolation)
{
    if (program_.programId() == 0 || !prepared_) {
        logE(kModule, "drawGeometry", __LINE__, "%s: not set up (initGeometry and prepareParameters first)",
            name_.c_str());
        return false;
    }
    if (texture.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__, "%s: lens texture of target 0x%x cannot be sampled here, nothing drawn",
            name_.c_str(), texture.target());
        return false;
    }
    glActiveTexture(GL_TEXTURE0);
    texture.bind();
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE1 + i);
        hist_textures[i].bind();
    }
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    lens_color_ = lens_color;
    mesh_.bind();
    program_.bind();
    // The shader divides by the gains when color_correction_type is 1 and the three are above 0,
    // so a zero gain leaves the colour as sampled instead of dividing by zero.
    program_.setUniformValue("rgb_gain", lensColorDivisors(lens_color_));
    program_.setUniformValue("color_correction_type", color_correction_type);
    program_.setUniformValue("cx_", cx_);
    program_.setUniformValue("cy_", cy_);
    program_.setUniformValue("focal_", focal_);
    program_.setUniformValue("fov_", fov_);
    program_.setUniformValueArray("distortion_", distortion_.data(), 4, 1);
    // cv::Matx stores rows and a GLSL mat3 columns, hence the transpose flag on both matrices.
    program_.setUniformValue("R", R, true);
    program_.setUniformValue("stabR", cv::Matx33f(stab), true);
    // 1 mirrors y, 2 mirrors x, 3 both, before scaling to 0..1: with 3, pixel (100, 50) of a 1000
    // x 800 image becomes (900, 750).
    program_.setUniformValue("lens_flip_", lens_flip_);
    program_.setUniformValue("src_width_", src_width_);
    program_.setUniformValue("src_height_", src_height_);
    program_.setUniformValue("interpolation", interpolation);
    setTextureMatrices(program_, texture);
    mesh_.draw();
    program_.release();
    mesh_.release();
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

} // namespace velmor
