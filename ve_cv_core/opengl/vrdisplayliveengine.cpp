/*
 * Pairs one shader program with one grid mesh and reprojects a panorama by drawing that grid.
 * initGeometry must succeed first: it builds the program, points its sampler at texture unit 0 and
 * uploads the grid. drawGeometry then binds the texture and the target and hands over to draw,
 * which turns the output record of StitchParams into uniforms and issues the draw. The program and
 * the mesh stay in place between draws, so a new view needs new uniforms only.
 */
#include "ve_cv_core/opengl/vrdisplayliveengine.h"

#include <cmath>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/reprojectionprograms.h"
#include "ve_cv_core/opengl/reprojectionuniforms.h"
#include "ve_cv_core/opengl/stitchparams.h"

namespace velmor {

namespace {
constexpr const char* kModule = "VRDisplayLiveEngine";
}

VRDisplayLiveEngine::VRDisplayLiveEngine(std::string name)
    : name_(std::move(name))
{
    glsl::registerReprojectionPrograms();
}

VRDisplayLiveEngine::~VRDisplayLiveEngine()
{
    mesh_.destroy();
    program_.destroy();
}

VertexMesh VRDisplayLiveEngine::makeGrid(int width, int height, int grid)
{
    // The product is formed in 64 bits so that height * grid cannot overflow an int. A 1920 x 1080
    // target with 64 columns gives 1080 * 64 / 1920 = 36 rows; a width of zero or less gives 0
    // rows instead of a division by zero.
    const long long rows = width > 0 ? static_cast<long long>(height) * grid / width : 0;
    return makeGridMesh(grid, rows > 0 && rows < 65536 ? static_cast<int>(rows) : 0, true);
}

bool VRDisplayLiveEngine::initGeometry(int width, int height, int grid)
{
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    const glsl::LibraryProgram text = glsl::vrDisplayLiveProgram();
    // Built in a local first: when the build fails, program_ and the mesh are still those of the
    // last successful call.
    ShaderProgram program;
    if (!program.loadShaders(text.vertex, text.fragment, text.geometry)) {
        logE(kModule, "initGeometry", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    program_.destroy();
    program_ = program;
    program_.bind();
    program_.setUniformValue("texture0", 0);
    program_.release();
    const VertexMesh mesh = makeGrid(width, height, grid);
    if (mesh.indices.empty())
        logW(kModule, "initGeometry", __LINE__, "%s: no grid for %d x %d with %d columns; nothing is drawn",
            name_.c_str(), width, height, grid);
    mesh_.bind();
    mesh_.init(mesh);
    mesh_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return true;
}

bool VRDisplayLiveEngine::draw(StitchParams params)
{
    if (program_.programId() == 0) {
        logE(kModule, "draw", __LINE__, "%s: initGeometry first", name_.c_str());
        return false;
    }
    const ProjectionParams& out = params.output;
    mesh_.bind();
    program_.bind();
    // fov goes in as stored, while the two equirectangular extents below are converted to radians
    // first.
    program_.setUniformValue("horizontal_fov", out.fov);
    program_.setUniformValue("display_ratio", out.ratio);
    program_.setUniformValue("pos_offset", out.pos_offset);
    // Two thirds of the stored value reach the shader, so 0.75 becomes 0.5.
    program_.setUniformValue("smooth_param", out.smooth_param / 3.f * 2.f);
    program_.setUniformValue("rotation", cv::Matx33f(out.rotation), true);
    program_.setUniformValue("output_equi_h_fov", degreesToRadians(out.equi_h_fov));
    program_.setUniformValue("output_equi_v_fov", degreesToRadians(out.equi_v_fov));
    program_.setUniformValue("proj_mode", static_cast<int>(out.projection));
    mesh_.draw();
    program_.release();
    mesh_.release();
    VE_GL_CHECK(kModule, "draw");
    return true;
}

bool VRDisplayLiveEngine::drawGeometry(Texture texture, FrameBuffer target, StitchParams params)
{
    if (!texture.isValid() || target.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: the panorama or the target has no GL object, nothing drawn",
            name_.c_str());
        return false;
    }
    texture.bind();
    target.bindBuffer(false);
    return draw(params);
}

void VRDisplayLiveEngine::eulerToRotationMatrix(float a, float b, float c, cv::Matx33d& R)
{
    // The arguments are floats, so the float overloads of sin and cos run and their results are
    // widened to double only afterwards.
    const double sa = std::sin(a), ca = std::cos(a);
    const double sb = std::sin(b), cb = std::cos(b);
    const double sc = std::sin(c), cc = std::cos(c);
    R = cv::Matx33d(ca * cc - sa * sb * sc, -sa * cb, ca * sc + sa * sb * cc, //
        sa * cc + ca * sb * sc, ca * cb, sa * sc - ca * sb * cc, //
        -cb * sc, sb, cb * cc);
}

} // namespace velmor
