/*
 * Renders one lens image of a rig into the view described by StitchParams, with a program that
 * maps each fragment of a quad back to the lens. Control runs from initGeometry, which calls
 * initShader and then uploads the quad, to drawGeometry, which loads the chosen camera through
 * prepareParameters and sends the lens and view uniforms. The lens members are working state of
 * the current draw, so switching cameras between draws takes just another camera_index.
 */
#include "ve_cv_core/opengl/singlefisheyewarper.h"

#include "base/velog.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/reprojectionprograms.h"
#include "ve_cv_core/opengl/reprojectionuniforms.h"
#include "ve_cv_core/opengl/stitchparams.h"

namespace velmor {

namespace {

// Log lines carry this tag rather than the class name; search the logs for this string.
constexpr const char* kModule = "Fisheye2CylindricalWarper";

} // namespace

SingleFisheyeWarper::SingleFisheyeWarper(std::string name)
    : name_(std::move(name))
{
    glsl::registerReprojectionPrograms();
}

SingleFisheyeWarper::~SingleFisheyeWarper()
{
    quad_.destroy();
    program_.destroy();
}

// Replaces program_ after a successful build, so a refused type or failed build leaves the earlier
// one usable. Called alone it does not enable drawing: drawGeometry also needs geometry_, which
// initGeometry sets.
bool SingleFisheyeWarper::initShader(int unused, int texture_type)
{
    (void)unused;
    if (texture_type != 0) {
        logE(kModule, "initShader", __LINE__,
            "%s: texture type %d (external images) cannot be sampled here; upload lens images as 2-D textures",
            name_.c_str(), texture_type);
        return false;
    }
    const glsl::LibraryProgram text = glsl::singleFisheyeProgram();
    ShaderProgram program;
    if (!program.loadShaders(text.vertex, text.fragment)) {
        logE(kModule, "initShader", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    program_.destroy();
    program_ = program;
    program_.bind();
    program_.setUniformValue("texture0", 0);
    program_.release();
    return true;
}

bool SingleFisheyeWarper::initGeometry(int width, int height, int grid, int texture_type)
{
    (void)width;
    (void)height;
    (void)grid;
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    if (!initShader(0, texture_type))
        return false;
    // Stored after initShader succeeds, so textureType() keeps describing the program in use when
    // a later call fails.
    texture_type_ = texture_type;
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    geometry_ = true;
    VE_GL_CHECK(kModule, "initGeometry");
    return true;
}

void SingleFisheyeWarper::prepareParameters(const opencv::Camera& camera)
{
    R = cv::Matx33f(camera.R);
    for (int i = 0; i < 4; ++i)
        distortion_[i] = static_cast<float>(camera.D[i]);
    cx_ = static_cast<float>(camera.cx);
    cy_ = static_cast<float>(camera.cy);
    focal_ = static_cast<float>(camera.fx);
    lens_flip_ = camera.lens_flip;
    src_width_ = camera.width;
    src_height_ = camera.height;
    // Truncates towards zero: a 199.9 degree lens is stored as 199, and drawGeometry then sends a
    // cut-off of 99.5 degrees from the axis.
    fov_ = static_cast<int>(camera.fov);
}

bool SingleFisheyeWarper::drawGeometry(Texture texture, FrameBuffer target, StitchParams params, int camera_index)
{
    if (!geometry_ || program_.programId() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: initGeometry first", name_.c_str());
        return false;
    }
    if (!texture.isValid() || texture.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: lens texture (name %u, target 0x%x) cannot be sampled here, nothing drawn", name_.c_str(),
            texture.name(), texture.target());
        return false;
    }
    if (target.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: target frame buffer has no GL object, nothing drawn",
            name_.c_str());
        return false;
    }
    // Guards the indexing of cams below: a rig of two cameras accepts 0 and 1, an empty rig
    // refuses every index.
    if (camera_index < 0 || static_cast<size_t>(camera_index) >= params.rig.cams.size()) {
        logE(kModule, "drawGeometry", __LINE__, "%s: camera %d not in a rig of %zu cameras, nothing drawn",
            name_.c_str(), camera_index, params.rig.cams.size());
        return false;
    }
    const bool trilinear = texture.filter() == GL_LINEAR_MIPMAP_LINEAR;
    // A texture with mipmap filtering is held to level 0 for this draw, so its coarser levels take
    // no part in sampling. Texture parameters belong to the texture object, not to the unit or the
    // program, so the limit would outlast the draw if it were not lifted again below.
    if (trilinear) {
        texture.bind();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    texture.bind();
    target.bindBuffer(false);
    quad_.bind();
    program_.bind();
    // Has to precede the uniform calls, which read the members it fills; values set by hand on the
    // public members are overwritten here.
    prepareParameters(params.rig.cams[static_cast<size_t>(camera_index)]);
    const ProjectionParams& out = params.output;
    const bool rolling = rollingShutterActive(params);
    program_.setUniformValue("cx", cx_);
    program_.setUniformValue("cy", cy_);
    program_.setUniformValue("focal", focal_);
    program_.setUniformValueArray("distortion", distortion_.data(), 4, 1);
    program_.setUniformValue("R", R, true);
    program_.setUniformValue("fov_thresh_", static_cast<float>(fov_) * 0.5f);
    program_.setUniformValue("pos_offset", out.pos_offset);
    program_.setUniformValue("input_y_flip", params.y_flip ? 1 : 0);
    program_.setUniformValue("lens_flip", lens_flip_);
    program_.setUniformValue("src_width", src_width_);
    program_.setUniformValue("src_height", src_height_);
    program_.setUniformValue("rotation", cv::Matx33f(out.rotation), true);
    // Sent on both paths, since a uniform keeps its value from the previous draw; the matrices
    // follow when the flag is 1.
    program_.setUniformValue("use_rolling_shutter", rolling ? 1 : 0);
    if (rolling)
        setRollingShutterMatrices(program_, params.rs_matrices);
    program_.setUniformValue("proj_mode", static_cast<int>(out.projection));
    program_.setUniformValue("proj_mode_1", static_cast<int>(out.projection_2));
    program_.setUniformValue("projection_weight", out.projection_weight);
    program_.setUniformValue("output_equi_h_fov", degreesToRadians(out.equi_h_fov));
    program_.setUniformValue("output_equi_v_fov", degreesToRadians(out.equi_v_fov));
    program_.setUniformValue("display_fov", out.fov);
    program_.setUniformValue("ratio", out.ratio);
    setTextureMatrixAndIdentity(program_, texture);
    quad_.draw();
    program_.release();
    quad_.release();
    // Puts the maximum level at a fixed 4, whatever limit the texture had on entry.
    if (trilinear) {
        texture.bind();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 4);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    }
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

} // namespace velmor
