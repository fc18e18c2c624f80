#pragma once
// velmor::ZELKOStabilizeEngine: one lens image of the stereo camera model
// warped through a coarse grid mesh whose texture coordinates come from two
// maps (the source x and y, in pixels, that each grid node shows); the GPU
// interpolates the warp inside each triangle.
#include <string>
#include <vector>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;

class ZELKOStabilizeEngine {
public:
    explicit ZELKOStabilizeEngine(std::string name);
    virtual ~ZELKOStabilizeEngine();
    ZELKOStabilizeEngine(const ZELKOStabilizeEngine&) = delete;
    ZELKOStabilizeEngine& operator=(const ZELKOStabilizeEngine&) = delete;

    // Builds the program (once) and replaces the mesh by the warp of the two
    // maps: cols x rows nodes every `step` pixels, node (r, c) at element
    // r * cols + c. False (logged), previous mesh kept, for fewer than two
    // columns or rows, a step below 1, maps shorter than rows x cols, or a
    // program that does not build.
    [[nodiscard]] bool initGeometry(std::vector<float> mapX, std::vector<float> mapY, int cols, int rows, int step);
    // Draws texture through the current mesh into target. False (logged) and
    // nothing drawn before a successful initGeometry, or for a texture or
    // target without a GL object.
    [[nodiscard]] bool drawGeometry(Texture texture, FrameBuffer target);

    // The warp mesh: positions (x, y, 0) and texture coordinates (map x / (step
    // * (cols - 1)), map y / (step * (rows - 1))). Empty when the arguments are refused.
    static VertexMesh makeWarpMesh(
        const std::vector<float>& mapX, const std::vector<float>& mapY, int cols, int rows, int step);

    const ShaderProgram& program() const { return program_; }
    const VertexMesh& mesh() const { return mesh_.mesh(); }

private:
    std::string name_;
    ShaderProgram program_;
    VertexArrayObject mesh_;
    bool hasMesh_ = false;
};

} // namespace velmor
