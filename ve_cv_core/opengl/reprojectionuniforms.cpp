/*
 * Converts angle pairs and packs matrices into the uniform arrays of whichever shader program the
 * caller passes.
 */
#include "ve_cv_core/opengl/reprojectionuniforms.h"

#include <algorithm>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/stitchparams.h"

namespace velmor {

cv::Vec2f degreesToRadians(const cv::Vec2f& degrees)
{
    constexpr double kPi = 3.141592653589793;
    return cv::Vec2f(static_cast<float>(degrees[0] / 180.0 * kPi), static_cast<float>(degrees[1] / 180.0 * kPi));
}

void setRollingShutterMatrices(ShaderProgram& program, const std::vector<float>& matrices)
{
    // The division drops an incomplete last matrix: 20 floats give 2 matrices, fewer than 9 give
    // none.
    const int count = std::min(static_cast<int>(matrices.size() / 9), StitchParams::kRollingShutterBands);
    if (count > 0)
        program.setUniformValueMatrixArray("rs_matrices", matrices.data(), count, 3, 3, false);
}

void setTextureMatrixAndIdentity(ShaderProgram& program, const Texture& texture)
{
    float m[32] = {};
    std::copy(texture.textureMatrix.val, texture.textureMatrix.val + 16, m);
    // Indices 16, 21, 26 and 31 are the diagonal of the second matrix.
    m[16] = m[21] = m[26] = m[31] = 1.f;
    program.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
}

} // namespace velmor
