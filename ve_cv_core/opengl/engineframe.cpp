/*
 * Supplies the vertex data, program setup and per-draw helpers that engines share.
 * buildQuadProgram is the setup step: it loads the shaders, then fills the vertex array from
 * makeQuadMesh. Before a draw, checkDrawInputs looks for zero object names, while bindTextureUnit
 * and setTextureMatrices supply the inputs. No state is kept here; it all lives in the objects the
 * caller passes in.
 */
#include "ve_cv_core/opengl/engineframe.h"

#include <algorithm>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {

VertexMesh makeQuadMesh()
{
    VertexMesh mesh;
    mesh.vertices = { 1, 1, 0, 1, 1, 1, -1, 0, 1, 0, -1, -1, 0, 0, 0, -1, 1, 0, 0, 1 };
    // Both triangles run clockwise, whereas makeGridMesh's run counter-clockwise, which matters if
    // face culling is enabled.
    mesh.indices = { 0, 1, 3, 1, 2, 3 };
    mesh.attributeSizes = { 3, 2 };
    return mesh;
}

VertexMesh makeGridMesh(int cols, int rows, bool texCoords)
{
    VertexMesh mesh;
    mesh.attributeSizes = texCoords ? std::vector<int> { 3, 2 } : std::vector<int> { 3 };
    // Returning here also keeps the divisions by cols - 1 and rows - 1 below from dividing by
    // zero.
    if (cols < 2 || rows < 2)
        return mesh;
    mesh.vertices.reserve(static_cast<size_t>(cols) * rows * (texCoords ? 5 : 3));
    mesh.indices.reserve(static_cast<size_t>(cols - 1) * (rows - 1) * 6);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float s = static_cast<float>(c) / static_cast<float>(cols - 1);
            const float t = static_cast<float>(r) / static_cast<float>(rows - 1);
            mesh.vertices.insert(mesh.vertices.end(), { s * 2.f - 1.f, t * 2.f - 1.f, 0.f });
            if (texCoords)
                mesh.vertices.insert(mesh.vertices.end(), { s, t });
            // From the second row and column on, each vertex n closes the cell to its lower left,
            // and a is the vertex below n. With 3 columns, r = 1 and c = 1 give n = 4 and a = 1,
            // so the triangles are 0 1 3 and 1 4 3.
            if (r > 0 && c > 0) {
                const uint32_t n = static_cast<uint32_t>(r * cols + c), a = n - static_cast<uint32_t>(cols);
                mesh.indices.insert(mesh.indices.end(), { a - 1, a, n - 1, a, n, n - 1 });
            }
        }
    return mesh;
}

void bindTextureUnit(int unit, Texture& texture)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    if (texture.isValid())
        texture.bind();
    else
        glBindTexture(GL_TEXTURE_2D, 0);
}

void setTextureMatrices(ShaderProgram& program, const Texture& first, const Texture* second)
{
    // Both slots are uploaded on every call, so a second matrix from an earlier draw cannot linger
    // in the program.
    float m[32] = {};
    std::copy(first.textureMatrix.val, first.textureMatrix.val + 16, m);
    if (second)
        std::copy(second->textureMatrix.val, second->textureMatrix.val + 16, m + 16);
    program.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
}

bool buildQuadProgram(const char* module, const std::string& engine, const glsl::LibraryProgram& p,
    ShaderProgram& program, VertexArrayObject& quad)
{
    if (!program.loadShaders(p.vertex, p.fragment)) {
        logE(module, "initGeometry", __LINE__, "%s: program does not build", engine.c_str());
        return false;
    }
    program.bind();
    // A sampler's unit is stored in the program, so setting it once here, while bound, lasts for
    // later draws.
    program.setUniformValue("texture0", 0);
    program.release();
    quad.bind();
    quad.init(makeQuadMesh());
    quad.release();
    // Loaded shaders alone do not decide the result: the GL check after the quad's upload does
    // too.
    return !VE_GL_CHECK(module, "initGeometry");
}

bool checkDrawInputs(const char* module, const char* function, const std::string& engine, const ShaderProgram& program,
    const VertexArrayObject& quad, const FrameBuffer& target, const Texture* input)
{
    const char* missing = nullptr;
    // Only the first failing test is reported. A null input skips both texture tests.
    if (program.programId() == 0 || quad.name() == 0)
        missing = "no program or quad (initGeometry failed or not called)";
    else if (target.name() == 0)
        missing = "the target framebuffer holds no GL object";
    else if (input && input->name() == 0)
        missing = "the input texture holds no GL object";
    else if (input && input->target() != GL_TEXTURE_2D)
        missing = "the input texture is not 2-D (external images are not available)";
    if (!missing)
        return true;
    logE(module, function, __LINE__, "%s: %s; nothing drawn", engine.c_str(), missing);
    return false;
}

} // namespace velmor
