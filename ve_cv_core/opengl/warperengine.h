#pragma once
// velmor::WarperEngine: resamples one source image into a frame buffer under a
// change of projection. Both sides are velmor::ProjectionParams records (kinds
// 0 camera lens, 1 planar, 2 equirectangular, 3 cylindrical); the destination
// may blend toward a second kind. With the quad mesh the mapping runs per
// fragment (with a mip level for equirectangular sources); with the grid it
// runs per vertex, and triangles across the longitude border of an
// equirectangular source are split so both sides are drawn.
//
// Source textures are 2-D textures (texture type 0); other targets (external
// images) cannot be sampled here and are refused.
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/projectionparams.h"

namespace velmor {

class Texture;
class FrameBuffer;

class WarperEngine {
public:
    // Needs a current OpenGL 3.3 context for everything but construction.
    explicit WarperEngine(std::string name);
    virtual ~WarperEngine();
    WarperEngine(const WarperEngine&) = delete;
    WarperEngine& operator=(const WarperEngine&) = delete;

    // Stores use_quad, builds the program for the stored types and the mesh: the
    // full-screen quad, or a grid of grid_columns columns and
    // (int)(grid_columns / aspect_ratio) rows. False (logged) when the program
    // does not build; a grid of fewer than two columns or rows is empty (logged)
    // and draws nothing.
    [[nodiscard]] bool initGeometry(bool use_quad, float aspect_ratio, int grid_columns);
    // Builds the program for the mesh kind and the two types; stores neither.
    // False (logged, previous program kept) for a texture type other than 0, an
    // interpolation type outside 0..2, or a program that does not build.
    [[nodiscard]] bool initShader(int interpolation_type, int texture_type);
    // Renders `texture` (source record `src`) into `target` (destination record
    // `dst`). False (logged) and nothing drawn before initGeometry, for a
    // texture that is not 2-D or has no GL object, a target without one, or an
    // interpolation type whose program does not build.
    [[nodiscard]] bool drawGeometry(Texture texture, FrameBuffer target, ProjectionParams src, ProjectionParams dst,
        int interpolation_type, float opacity, bool disable_blend, bool use_circle_limit, bool y_flip);

    const std::string& name() const { return name_; }
    int interpolationType() const { return interpolation_type_; }
    int textureType() const { return texture_type_; }
    bool quadMesh() const { return use_quad_; }
    const ShaderProgram& program() const { return program_; }
    const VertexMesh& mesh() const { return mesh_.mesh(); }

    // The grid of initGeometry (positions only).
    static VertexMesh makeGrid(float aspect_ratio, int grid_columns);

private:
    std::string name_;
    int interpolation_type_ = 0;
    int texture_type_ = 0;
    bool use_quad_ = false;
    bool geometry_ = false;
    ShaderProgram program_;
    VertexArrayObject mesh_;
};

} // namespace velmor
