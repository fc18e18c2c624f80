#pragma once
// Uniform uploads the reprojection engines share.
#include <vector>

#include <opencv2/core/matx.hpp>

namespace velmor {

class ShaderProgram;
class Texture;

// A pair of angles in degrees as radians (each value / 180 * pi in double
// precision, rounded to float).
cv::Vec2f degreesToRadians(const cv::Vec2f& degrees);
// `rs_matrices`: nine floats a matrix as stored (column order, see
// rollingShutterTable), uploaded without transposition, at most the program's
// 80 matrices.
void setRollingShutterMatrices(ShaderProgram& program, const std::vector<float>& matrices);
// `textMatx`: the texture's own matrix, then the identity. The program must be bound.
void setTextureMatrixAndIdentity(ShaderProgram& program, const Texture& texture);

} // namespace velmor
