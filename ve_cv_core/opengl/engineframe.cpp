#include "ve_cv_core/opengl/engineframe.h"

#include <algorithm>

#include "ve_cv_core/opengl-objects/texture.h"

namespace velmor {

VertexMesh makeQuadMesh()
{
    VertexMesh mesh;
    mesh.vertices = { 1, 1, 0, 1, 1, 1, -1, 0, 1, 0, -1, -1, 0, 0, 0, -1, 1, 0, 0, 1 };
    mesh.indices = { 0, 1, 3, 1, 2, 3 };
    mesh.attributeSizes = { 3, 2 };
    return mesh;
}

void setTextureMatrices(ShaderProgram& program, const Texture& first, const Texture* second)
{
    float m[32] = {};
    std::copy(first.textureMatrix.val, first.textureMatrix.val + 16, m);
    if (second)
        std::copy(second->textureMatrix.val, second->textureMatrix.val + 16, m + 16);
    program.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
}

} // namespace velmor
