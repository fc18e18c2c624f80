/*
 * Draws a caller's mesh with a caller's program, setting nothing of its own beyond texture0 on
 * unit 0. initGeometry comes first, as it fills the program and the vertex array that drawing
 * needs. drawGeometry binds texture and target and then takes the same path as draw.
 */
#include "ve_cv_core/opengl/meshengine.h"

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {

MeshEngine::MeshEngine(std::string name)
    : name_(std::move(name))
{
}

MeshEngine::~MeshEngine()
{
    vertexArray_.destroy();
    shaderProgram.destroy();
}

bool MeshEngine::initGeometry(const VertexMesh& mesh, std::string vertexText, std::string fragmentText)
{
    // A caller may pass mesh() back in to upload it again; the test skips copying the record onto
    // itself.
    if (&mesh != &mesh_)
        mesh_ = mesh;
    logD("MeshEngine", "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    if (vertexText.empty())
        vertexText = std::string(glsl::kHeader) + glsl::kPassThroughQuadVertex;
    if (fragmentText.empty())
        fragmentText = std::string(glsl::kHeader) + "uniform sampler2D texture0;" + glsl::kPlainQuadFragment;
    bool ok = true;
    // A built program is kept, so a later call only replaces the mesh; after a failed build the
    // next call tries again.
    if (shaderProgram.programId() == 0) {
        ok = shaderProgram.loadShaders(vertexText, fragmentText);
        if (ok) {
            shaderProgram.bind();
            shaderProgram.setUniformValue("texture0", 0);
            shaderProgram.release();
        } else {
            logE("MeshEngine", "initGeometry", __LINE__, "%s: program does not build", name_.c_str());
        }
    }
    vertexArray_.bind();
    vertexArray_.init(mesh_);
    vertexArray_.release();
    return ok;
}

void MeshEngine::draw()
{
    draw(shaderProgram);
}

void MeshEngine::draw(ShaderProgram& program)
{
    if (program.programId() == 0 || vertexArray_.name() == 0) {
        logE("MeshEngine", "draw", __LINE__, "%s: nothing to draw (program or mesh missing)", name_.c_str());
        return;
    }
    vertexArray_.bind();
    program.bind();
    vertexArray_.draw();
    program.release();
    vertexArray_.release();
}

void MeshEngine::drawGeometry(Texture texture, FrameBuffer target)
{
    texture.bind();
    target.bindBuffer(false);
    draw();
}

} // namespace velmor
