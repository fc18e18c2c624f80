/*
 * Checks a grid record and passes it as uniforms to a shader program that draws one quad over the
 * target. initGeometry must run first with a current GL context, since draw refuses to work
 * without a program id and a vertex array. drawGeometry binds the framebuffer and hands over to
 * draw, which applies isDrawable before it touches GL state.
 */
#include "ve_cv_core/opengl/gridengine.h"

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {

namespace {
const char* const kModule = "GridEngine";
}

// Cells below one device pixel are refused. In mode 0 a width of 72 at dpi 2 gives 144 device
// pixels and passes, while a width of 0 fails; in other modes an area 1920 wide takes 1 to 1920
// cells across.
bool isDrawable(const GridConfig& c)
{
    if (c.dst_width <= 0 || c.dst_height <= 0 || c.dpi <= 0 || c.line_width < 0)
        return false;
    if (c.mode == 0)
        return c.grid_h_width * c.dpi >= 1 && c.grid_v_width * c.dpi >= 1;
    return c.grid_h_num >= 1 && c.grid_h_num <= c.dst_width && c.grid_v_num >= 1 && c.grid_v_num <= c.dst_height;
}

GridEngine::GridEngine(std::string name)
    : name_(std::move(name))
{
}

// GL names are freed here, so the context that owns them must still be current.
GridEngine::~GridEngine()
{
    quad_.destroy();
    program_.destroy();
}

bool GridEngine::initGeometry()
{
    logD(kModule, "initGeometry", __LINE__, "%s  engine init geometry\n", name_.c_str());
    const glsl::LibraryProgram p = glsl::gridProgram();
    const bool ok = program_.loadShaders(p.vertex, p.fragment);
    // The quad is still built after a failed program; the failure reaches the caller through the
    // result.
    if (!ok)
        logE(kModule, "initGeometry", __LINE__, "%s: grid program does not build", name_.c_str());
    program_.release();
    quad_.bind();
    quad_.init(makeQuadMesh());
    quad_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return ok;
}

bool GridEngine::draw(const GridConfig& c)
{
    if (program_.programId() == 0 || quad_.name() == 0) {
        logE(kModule, "draw", __LINE__, "%s: no program or quad (initGeometry failed or not called)", name_.c_str());
        return false;
    }
    if (!isDrawable(c)) {
        logE(kModule, "draw", __LINE__,
            "%s: grid of mode %d, cells %dx%d / %dx%d, line %d, dpi %d does not fit an area of %dx%d", name_.c_str(),
            c.mode, c.grid_h_width, c.grid_v_width, c.grid_h_num, c.grid_v_num, c.line_width, c.dpi, c.dst_width,
            c.dst_height);
        return false;
    }
    quad_.bind();
    program_.bind();
    program_.setUniformValue("mode", c.mode);
    program_.setUniformValue("grid_h_width", c.grid_h_width);
    program_.setUniformValue("grid_v_width", c.grid_v_width);
    program_.setUniformValue("centered", c.centered ? 1 : 0);
    program_.setUniformValue("grid_h_num", c.grid_h_num);
    program_.setUniformValue("grid_v_num", c.grid_v_num);
    program_.setUniformValue("line_width", c.line_width);
    program_.setUniformValue("line_color", c.line_color);
    program_.setUniformValue("line_color_mid", c.line_color_mid);
    program_.setUniformValue("dst_width", c.dst_width);
    program_.setUniformValue("dst_height", c.dst_height);
    program_.setUniformValue("dpi", c.dpi);
    quad_.draw();
    program_.release();
    quad_.release();
    // VE_GL_CHECK is true when GL has reported an error, hence the negation.
    return !VE_GL_CHECK(kModule, "draw");
}

bool GridEngine::drawGeometry(FrameBuffer& target, const GridConfig& config)
{
    if (target.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: target framebuffer holds no GL object; nothing drawn",
            name_.c_str());
        return false;
    }
    // The target stays bound afterwards, also when draw refuses the record.
    target.bindBuffer(false);
    return draw(config);
}

} // namespace velmor
