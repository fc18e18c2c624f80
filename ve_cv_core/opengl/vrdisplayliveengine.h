#pragma once
// velmor::VRDisplayLiveEngine: an equirectangular panorama drawn as a view of
// the sphere (planar with the crystal-ball fade, re-oriented equirectangular,
// or cylindrical), turned by the view rotation. The projection runs at the
// vertices of a regular grid; triangles whose corners fall on both sides of
// the panorama's longitude border are split so that each side is drawn from
// its own edge of the panorama.
#include <string>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;
struct StitchParams;

class VRDisplayLiveEngine {
public:
    explicit VRDisplayLiveEngine(std::string name);
    virtual ~VRDisplayLiveEngine();
    VRDisplayLiveEngine(const VRDisplayLiveEngine&) = delete;
    VRDisplayLiveEngine& operator=(const VRDisplayLiveEngine&) = delete;

    // Builds the program and a grid of `grid` columns and height * grid / width
    // rows for a width x height target. False (logged) when the program does
    // not build; sizes giving fewer than two columns or rows leave an empty
    // mesh (logged) that draws nothing.
    [[nodiscard]] bool initGeometry(int width, int height, int grid);
    // Sets the uniforms from the record and draws into the bound frame buffer
    // from the texture bound on unit 0. False (logged) before initGeometry.
    [[nodiscard]] bool draw(StitchParams params);
    // Binds texture on unit 0 and target, then draws. False (logged) and
    // nothing drawn for a texture or a target without a GL object.
    [[nodiscard]] bool drawGeometry(Texture texture, FrameBuffer target, StitchParams params);

    // R = Rz(a) * Rx(b) * Ry(c), angles in radians, sines and cosines in single
    // precision, products in double precision; R is row-major.
    static void eulerToRotationMatrix(float a, float b, float c, cv::Matx33d& R);
    // The grid of initGeometry (positions and texture coordinates).
    static VertexMesh makeGrid(int width, int height, int grid);

    const ShaderProgram& program() const { return program_; }
    const VertexMesh& mesh() const { return mesh_.mesh(); }

private:
    std::string name_;
    ShaderProgram program_;
    VertexArrayObject mesh_;
};

} // namespace velmor
