/*
 * Warps a texture by drawing a grid whose texture coordinates come from two pixel maps.
 * initGeometry turns the maps into a mesh through makeWarpMesh, builds the program on first use
 * and uploads the mesh; drawGeometry can then be called for any number of images. Calling
 * initGeometry again replaces the warp and keeps the program. A refused call changes neither, so
 * drawing goes on with the last good mesh.
 */
#include "ve_cv_core/opengl/zelkostabilizeengine.h"

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/reprojectionprograms.h"
#include "ve_cv_core/opengl/reprojectionuniforms.h"

namespace velmor {

namespace {
constexpr const char* kModule = "ZELKOStabilizeEngine";
// Bound on the nodes of one mesh (a 16K image at a step of 1 has far fewer).
constexpr long long kMaxNodes = 1LL << 28;
} // namespace

ZELKOStabilizeEngine::ZELKOStabilizeEngine(std::string name)
    : name_(std::move(name))
{
    glsl::registerReprojectionPrograms();
}

ZELKOStabilizeEngine::~ZELKOStabilizeEngine()
{
    mesh_.destroy();
    program_.destroy();
}

VertexMesh ZELKOStabilizeEngine::makeWarpMesh(
    const std::vector<float>& mapX, const std::vector<float>& mapY, int cols, int rows, int step)
{
    VertexMesh mesh = makeGridMesh(cols, rows, true);
    const long long nodes = static_cast<long long>(cols) * rows;
    // The maps are read by node number below, so both need at least cols * rows values. Longer
    // maps are accepted and their tail is ignored. An empty index list is how callers recognise a
    // refusal.
    if (mesh.indices.empty() || step < 1 || nodes > kMaxNodes || static_cast<long long>(mapX.size()) < nodes
        || static_cast<long long>(mapY.size()) < nodes) {
        mesh.vertices.clear();
        mesh.indices.clear();
        return mesh;
    }
    // Pixels between the first and the last node. Five columns at a step of 8 span 32 pixels, so a
    // map value of 16 becomes texture coordinate 0.5. At least two columns and a step of 1 or more
    // keep the divisor above zero.
    const float spanX = static_cast<float>(static_cast<long long>(step) * (cols - 1));
    const float spanY = static_cast<float>(static_cast<long long>(step) * (rows - 1));
    for (size_t n = 0; n < static_cast<size_t>(nodes); ++n) {
        // Each vertex takes five floats, x, y, z and then the two texture coordinates, so offsets
        // 3 and 4 overwrite what makeGridMesh put there.
        mesh.vertices[n * 5 + 3] = mapX[n] / spanX;
        mesh.vertices[n * 5 + 4] = mapY[n] / spanY;
    }
    return mesh;
}

bool ZELKOStabilizeEngine::initGeometry(std::vector<float> mapX, std::vector<float> mapY, int cols, int rows, int step)
{
    // The mesh is checked before any GL work, so bad maps cost nothing and disturb nothing.
    const VertexMesh mesh = makeWarpMesh(mapX, mapY, cols, rows, step);
    if (mesh.indices.empty()) {
        logE(kModule, "initGeometry", __LINE__,
            "%s: maps of %zu and %zu values refused for %d x %d nodes at a step of %d; the previous mesh stays",
            name_.c_str(), mapX.size(), mapY.size(), cols, rows, step);
        return false;
    }
    if (program_.programId() == 0) {
        const glsl::LibraryProgram text = glsl::zelkoStabilizeProgram();
        ShaderProgram program;
        if (!program.loadShaders(text.vertex, text.fragment)) {
            logE(kModule, "initGeometry", __LINE__, "%s: program does not build: %s", name_.c_str(),
                program.log().c_str());
            return false;
        }
        program_ = program;
        program_.bind();
        program_.setUniformValue("texture0", 0);
        program_.release();
    }
    mesh_.bind();
    mesh_.init(mesh);
    mesh_.release();
    // Set last and never cleared, so drawGeometry works from the first success on, even after
    // later refusals.
    hasMesh_ = true;
    VE_GL_CHECK(kModule, "initGeometry");
    return true;
}

bool ZELKOStabilizeEngine::drawGeometry(Texture texture, FrameBuffer target)
{
    if (!hasMesh_) {
        logE(kModule, "drawGeometry", __LINE__, "%s: no mesh yet (initGeometry first)", name_.c_str());
        return false;
    }
    if (!texture.isValid() || target.name() == 0) {
        logE(kModule, "drawGeometry", __LINE__, "%s: the texture or the target has no GL object, nothing drawn",
            name_.c_str());
        return false;
    }
    // The program samples unit 0, so this unit is made active before the bind.
    glActiveTexture(GL_TEXTURE0);
    texture.bind();
    target.bindBuffer(false);
    mesh_.bind();
    program_.bind();
    setTextureMatrixAndIdentity(program_, texture);
    mesh_.draw();
    program_.release();
    mesh_.release();
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

} // namespace velmor
