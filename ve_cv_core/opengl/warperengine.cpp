/*
 * Resamples a texture from one projection to another by drawing either a full-screen quad or a
 * grid with a program that matches the mesh kind. initGeometry comes first: it fixes the mesh
 * kind, builds the program through initShader and uploads the mesh. Each drawGeometry call checks
 * its inputs, rebuilds the program if the interpolation type has changed, sets the uniforms of
 * both sides and draws. The stored interpolation type changes only after a successful rebuild,
 * which keeps it in step with the program drawGeometry uses.
 */
#include "ve_cv_core/opengl/warperengine.h"

#include <algorithm>
#include <cmath>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/reprojectionprograms.h"
#include "ve_cv_core/opengl/reprojectionuniforms.h"

namespace velmor {

namespace {

constexpr const char* kModule = "WarperEngine";
constexpr double kPi = 3.141592653589793;

// Uploads the lens calibration of one side. The prefix is put before each uniform name, so the
// same code fills the source and the destination set. The program must be bound, since uniforms
// are set on the current program.
void setCamera(ShaderProgram& program, const char* prefix, const opencv::Camera& c)
{
    const std::string p(prefix);
    program.setUniformValue((p + "cam_width").c_str(), static_cast<int>(c.width));
    program.setUniformValue((p + "cam_height").c_str(), static_cast<int>(c.height));
    program.setUniformValue((p + "cx").c_str(), static_cast<float>(c.cx));
    program.setUniformValue((p + "cy").c_str(), static_cast<float>(c.cy));
    // Only fx is passed on; the shader gets a single focal length for both axes.
    program.setUniformValue((p + "focal").c_str(), static_cast<float>(c.fx));
    const float d[4] = { static_cast<float>(c.D[0]), static_cast<float>(c.D[1]), static_cast<float>(c.D[2]),
        static_cast<float>(c.D[3]) };
    program.setUniformValueArray((p + "distortion").c_str(), d, 4, 1);
    program.setUniformValue((p + "lens_flip").c_str(), static_cast<int>(c.lens_flip));
    program.setUniformValue((p + "lens_type").c_str(), static_cast<int>(c.lens_type));
    // Degrees to radians: a lens of 180 degrees arrives as about 3.1416.
    program.setUniformValue((p + "camera_fov").c_str(), static_cast<float>(static_cast<float>(c.fov) / 180.0 * kPi));
    program.setUniformValue((p + "camera_rotation").c_str(), cv::Matx33f(c.R), true);
}

// The projection uniforms of one side ("src_" or "dst_").
void setProjection(ShaderProgram& program, const char* prefix, const ProjectionParams& r)
{
    const std::string p(prefix);
    program.setUniformValue((p + "ratio").c_str(), r.ratio);
    program.setUniformValue((p + "projection").c_str(), static_cast<int>(r.projection));
    program.setUniformValue((p + "rotation").c_str(), cv::Matx33f(r.rotation), true);
    program.setUniformValue((p + "self_rotation").c_str(), cv::Matx33f(r.self_rotation), true);
    // The projection's own field of view, in radians like camera_fov and the equirectangular
    // extents, so all the angles set in these two helpers share one unit.
    program.setUniformValue((p + "fov").c_str(), static_cast<float>(r.fov * kPi / 180.0));
    program.setUniformValue((p + "equi_h_fov").c_str(), degreesToRadians(r.equi_h_fov));
    program.setUniformValue((p + "equi_v_fov").c_str(), degreesToRadians(r.equi_v_fov));
    program.setUniformValue((p + "pos_offset").c_str(), r.pos_offset);
}

} // namespace

WarperEngine::WarperEngine(std::string name)
    : name_(std::move(name))
{
    glsl::registerReprojectionPrograms();
}

WarperEngine::~WarperEngine()
{
    mesh_.destroy();
    program_.destroy();
}

VertexMesh WarperEngine::makeGrid(float aspect_ratio, int grid_columns)
{
    // A ratio of 2 with 64 columns gives 32 rows. Zero, negative and NaN ratios fail the
    // comparison and give 0 rows, which ends in an empty mesh.
    const float rowsF = aspect_ratio > 0.f ? static_cast<float>(grid_columns) / aspect_ratio : 0.f;
    // A bound on the rows keeps a tiny ratio from asking for an unbounded mesh.
    const int rows = std::isfinite(rowsF) && rowsF < 65536.f ? static_cast<int>(rowsF) : 0;
    return makeGridMesh(grid_columns, rows, false);
}

bool WarperEngine::initShader(int interpolation_type, int texture_type)
{
    logD(kModule, "initShader", __LINE__, "WarperEngine initShader: interpolation_type: %d, texture_type: %d",
        interpolation_type, texture_type);
    // use_quad_ selects the program family, so it has to be set before this call; initGeometry
    // does that.
    const glsl::LibraryProgram text = use_quad_ ? glsl::warperQuadProgram(interpolation_type, texture_type)
                                                : glsl::warperGridProgram(interpolation_type, texture_type);
    // An empty fragment text means that the library has no program for this pair of types.
    // Returning here leaves program_ as it was.
    if (text.fragment.empty()) {
        logE(kModule, "initShader", __LINE__,
            "%s: no program for interpolation type %d and texture type %d (external images cannot be sampled "
            "here; upload them as 2-D textures)",
            name_.c_str(), interpolation_type, texture_type);
        return false;
    }
    // The new program is built beside the old one, which is destroyed only once the build has
    // succeeded.
    ShaderProgram program;
    if (!program.loadShaders(text.vertex, text.fragment, text.geometry)) {
        logE(kModule, "initShader", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    program_.destroy();
    program_ = program;
    program_.bind();
    program_.setUniformValue("texture_0", 0);
    program_.release();
    return true;
}

bool WarperEngine::initGeometry(bool use_quad, float aspect_ratio, int grid_columns)
{
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    // Must precede initShader, which reads use_quad_ to choose between the quad and the grid
    // program.
    use_quad_ = use_quad;
    // Set even if the build below fails. A later drawGeometry then gets past its first check and
    // tries the build again while program_ has no id.
    geometry_ = true;
    // The program of the old mesh kind does not fit the new mesh.
    program_.destroy();
    // The result is kept until the end rather than returned at once, so the mesh is replaced even
    // when the program does not build.
    const bool ok = initShader(interpolation_type_, texture_type_);
    const VertexMesh mesh = use_quad ? makeQuadMesh() : makeGrid(aspect_ratio, grid_columns);
    if (mesh.indices.empty())
        logW(kModule, "initGeometry", __LINE__, "%s: no grid for aspect ratio %f and %d columns; nothing is drawn",
            name_.c_str(), aspect_ratio, grid_columns);
    mesh_.bind();
    mesh_.init(mesh);
    mesh_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return ok;
}

// All refusals come before the first GL state change, so a call that returns false leaves the
// bindings and the target untouched by this function's own drawing steps.
bool WarperEngine::drawGeometry(Texture texture, FrameBuffer target, ProjectionParams src, ProjectionParams dst,
    int interpolation_type, float opacity, bool disable_blend, bool use_circle_limit, bool y_flip)
{
    if (!geometry_) {
        logE(kModule, "drawGeometry", __LINE__, "%s: initGeometry first", name_.c_str());
        return false;
    }
    if (!texture.isValid() || texture.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: source texture (name %u, target 0x%x) cannot be sampled here, nothing drawn", name_.c_str(),
            texture.name(), texture.target());
        return false;
    }
    if (target.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: target frame buffer has no GL object, nothing drawn",
            name_.c_str());
        return false;
    }
    // Switching the interpolation type costs a program build, so callers that alternate between
    // types pay for it on each change. If type 0 is active and type 5 is asked for, initShader
    // refuses, the stored type stays 0, and the next call with 0 draws with the kept program.
    if (interpolation_type != interpolation_type_ || program_.programId() == 0) {
        if (!initShader(interpolation_type, texture_type_))
            return false;
        interpolation_type_ = interpolation_type;
    }
    // The sampler was set to unit 0 when the program was built, so that unit must be active before
    // the texture is bound.
    glActiveTexture(GL_TEXTURE0);
    texture.bind();
    target.bindBuffer(false);
    mesh_.bind();
    program_.bind();
    setCamera(program_, "src_", src.camera);
    setCamera(program_, "dst_", dst.camera);
    program_.setUniformValue("src_width", static_cast<int>(src.src_width));
    program_.setUniformValue("src_height", static_cast<int>(src.src_height));
    setProjection(program_, "src_", src);
    program_.setUniformValue("dst_width", static_cast<int>(dst.dst_width));
    program_.setUniformValue("dst_height", static_cast<int>(dst.dst_height));
    setProjection(program_, "dst_", dst);
    program_.setUniformValue("dst_projection_2", static_cast<int>(dst.projection_2));
    program_.setUniformValue("dst_projection_weight", dst.projection_weight);
    // Opacity is a percentage: 50 becomes 0.5.
    program_.setUniformValue("opacity", opacity / 100.f);
    program_.setUniformValue("use_circle_limit", use_circle_limit ? 1 : 0);
    program_.setUniformValue("y_flip", y_flip ? 1 : 0);
    // Only the four mipmap filters make GL read the smaller levels. With a plain nearest or linear
    // filter the shader is told not to choose a level of detail.
    const GLenum filter = texture.filter();
    const bool mipmapped = filter == GL_NEAREST_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_NEAREST
        || filter == GL_NEAREST_MIPMAP_LINEAR || filter == GL_LINEAR_MIPMAP_LINEAR;
    program_.setUniformValue("use_level_of_detail", mipmapped ? 1 : 0);
    setTextureMatrixAndIdentity(program_, texture);
    // Culling left on by earlier drawing could drop triangles whose winding comes out reversed. It
    // is not turned on again afterwards.
    glDisable(GL_CULL_FACE);
    if (disable_blend) {
        glDisable(GL_BLEND);
    } else {
        // Ordinary alpha blending over what the target already holds: a fragment with alpha 0.25
        // contributes a quarter and the old colour three quarters.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    mesh_.draw();
    program_.release();
    mesh_.release();
    // Blending ends up off whichever branch ran. A caller that had it enabled must enable it
    // again.
    glDisable(GL_BLEND);
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

} // namespace velmor
