#pragma once
// velmor::SliceWarpingEngine: one overlap slice of the dual-fisheye stitch. The
// band of the sphere along the seam between the two lenses is resampled from
// both lens frames into a caller-supplied equirectangular slice projection.
// Slice 0 shows the band as lens 0 sees it (lens 1 fills in where a ray lies
// beyond lens 0's usable field), slice 1 as lens 1 sees it. Everything the
// stitch applies to the lens images applies here too: intrinsics and each
// lens's own four fisheye coefficients, rotations, flips, the per-azimuth
// field tables, rolling shutter, lens shading and, optionally, the focal and
// roll correction of the averaged flow of earlier frames.
//
// Lens frames are plain 2-D textures; external images cannot be sampled on
// this platform and are refused.
#include <memory>
#include <string>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;
class Projector;
struct StitchParams;

class SliceWarpingEngine {
public:
    // Needs a current OpenGL 3.3 context for everything but construction.
    explicit SliceWarpingEngine(std::string name);
    virtual ~SliceWarpingEngine();
    SliceWarpingEngine(const SliceWarpingEngine&) = delete;
    SliceWarpingEngine& operator=(const SliceWarpingEngine&) = delete;

    // Builds the slice program and a grid of `grid` vertex columns over a
    // width x height target (rows = height * grid / width). False (logged)
    // when the program does not build or the grid has fewer than two columns
    // or rows. `yuvInput` asks for external lens images, which this platform
    // cannot sample: refused.
    [[nodiscard]] bool initGeometry(int width, int height, int grid, bool yuvInput);
    // Draws slice idx (0 or 1; anything else draws slice 1) of the lens frames
    // into target, in the projection of sliceProjector. False (logged) and
    // nothing drawn when the frames are not 2-D textures, the engine has no
    // mesh, the rig has fewer than two usable lenses, the projector is not an
    // equirectangular one with ranges and a rotation, the record lacks two
    // field tables of 360 values, or the rolling-shutter list is short while
    // the correction is on (it is then switched off, the draw goes on).
    [[nodiscard]] bool drawGeometry(Texture tex0, Texture tex1, FrameBuffer target, int idx,
        std::shared_ptr<Projector> sliceProjector, StitchParams params, bool useAvgFlow, bool grayOutput);

    const std::string& name() const { return name_; }
    const ShaderProgram& program() const { return program_; }
    const VertexMesh& mesh() const { return mesh_.mesh(); }

    static std::string vertexText();
    static std::string fragmentText();
    // Adds the slice program to the shader self-test (once; the constructor does it).
    static void registerPrograms();

private:
    std::string name_;
    ShaderProgram program_;
    VertexArrayObject mesh_;
};

} // namespace velmor
