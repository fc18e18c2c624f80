#pragma once
// velmor::Stitch360BackwardMeshEngine: the final 360-degree frame of a
// dual-fisheye camera from its two lens images in one draw. A regular grid of
// vertices covers the output (the backward mesh); per vertex the program finds
// the output ray, turns it by the stabilisation rotation and projects it into
// each lens (rolling shutter, per-azimuth usable field, seam blend weight,
// lens-cover focal, optical-flow seam alignment); per fragment it samples both
// lenses and blends them. Float lens textures are drawn by region: the vertex
// outputs are recorded once, and triangles where one lens has weight exactly
// 0 are drawn without sampling it (on a software renderer both sides of a
// per-pixel choice cost their full price).
//
// Lens 0 is camera 0 of the rig, looks along +z and is sampled from texture_0;
// lens 1 is camera 1, looks along -z, texture_1. Lens textures are plain 2-D
// textures (texture type 0) or unsigned-integer textures of 16-bit samples
// (texture type 1); other targets (external images) are refused.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <string>

#include <opencv2/core/matx.hpp>

#include "ve_cv_core/opengl-objects/shaderprogram.h"

namespace velmor {

class Texture;
class FrameBuffer;
class Projector;
struct StitchParams;
namespace opencv {
class Camera;
class Rig;
} // namespace opencv

// Finite, positive focal length, finite principal point, distortion and
// rotation, and an image with pixels: a lens model the programs can use.
bool isUsableLens(const opencv::Camera& camera);

class Stitch360BackwardMeshEngine {
public:
    // Needs a current OpenGL 3.3 context for everything but construction.
    explicit Stitch360BackwardMeshEngine(std::string name);
    virtual ~Stitch360BackwardMeshEngine();
    Stitch360BackwardMeshEngine(const Stitch360BackwardMeshEngine&) = delete;
    Stitch360BackwardMeshEngine& operator=(const Stitch360BackwardMeshEngine&) = delete;

    // Stores the texture type, builds the program for it and the stored
    // interpolation type, and uploads a backward mesh of `cols` columns over a
    // width x height output. False (logged) when the type is not 0 or 1 or the
    // program does not build.
    [[nodiscard]] bool initGeometry(int width, int height, int cols, int texture_type);
    // Builds the program of an interpolation type (0 hardware, 1 bicubic,
    // 2 area) and a texture type (0 float, 1 16-bit unsigned) and binds its
    // samplers to their units. Stores neither. False (logged) for another pair
    // or when the program does not build.
    [[nodiscard]] bool initShader(int interpolation_type, int texture_type);
    // Lens and overlap members from cameras 0 and 1 of the rig and the overlap
    // projector. False (logged, members unchanged) for fewer than two cameras,
    // non-finite or non-positive intrinsics, a lens image without pixels, or
    // an overlap projector without its ranges and rotation.
    [[nodiscard]] bool prepareParameters(opencv::Rig rig, std::shared_ptr<Projector> projector);
    // Draws one stitched frame into target. False (logged) and nothing drawn
    // when the textures are not 2-D, the interpolation type is unknown,
    // prepareParameters refuses the record's rig or projector, or the record
    // lacks two field tables of 360 values.
    [[nodiscard]] bool drawGeometry(Texture texture_0, Texture texture_1, FrameBuffer target, StitchParams params);

    const std::string& name() const { return name_; }
    int interpolationType() const { return interpolation_type_; }
    int textureType() const { return texture_type_; }
    // The program of the last draw (or of initShader).
    const ShaderProgram& program() const;

    // The backward mesh: cols x ((height * cols) / width) vertices spanning
    // -1..1, row 0 at the bottom, two triangles per cell; empty when either
    // count is below 2.
    static VertexMesh makeBackwardMesh(int width, int height, int cols);
    // Stages of the vertex program that a draw may leave out: a program is
    // built (and kept) for each combination a draw needs, so that the stages
    // a frame does not use cost nothing.
    enum Feature {
        kFeatureFlow = 1, // optical-flow seam alignment and dynamic stitch
        kFeatureRollingShutter = 2,
        kFeatureEdgeShift = 4, // lens-edge shift of camera model 0
        kFeatureMipmap = 8, // mip level of the lens fetch
        kFeatureGeneralOutput = 16, // output kinds other than plain equirectangular, and blends
        kFeatureLensCover = 32, // lens-cover focal change near the bottom
        kAllFeatures = 63,
    };
    // The assembled program texts (empty fragment text for an unsupported pair).
    static std::string vertexText(int features = kAllFeatures);
    static std::string fragmentText(int interpolation_type, int texture_type);
    // Adds every supported program of the engine to the shader self-test
    // (once; the constructor does it).
    static void registerPrograms();

    // Lens and overlap members, as the program gets them.
    cv::Matx33f R0 = cv::Matx33f::zeros(), R1 = cv::Matx33f::zeros();
    std::array<float, 4> distortion0_ { { 0, 0, 0, 0 } }, distortion1_ { { 0, 0, 0, 0 } };
    float cx0_ = 0, cy0_ = 0, cx1_ = 0, cy1_ = 0;
    float focal0_ = 0, focal1_ = 0;
    int lens_flip_0_ = 0, lens_flip_1_ = 0;
    int src_width_ = 0, src_height_ = 0;
    cv::Matx33f overlap_R_ = cv::Matx33f::zeros();
    float overlap_width_ = 0, overlap_height_ = 0;
    std::array<float, 2> overlap_h_fov_ { { 0, 0 } }, overlap_v_fov_ { { 0, 0 } };
    bool overlap_vertical_ = true;

    // Fragment texts of the float body for the regions of a split draw: 0 both
    // lenses (the float body itself), 1 lens 0 alone (weight exactly 1),
    // 2 lens 1 alone (weight exactly 0). Empty for another pair of types.
    static std::string regionFragmentText(int interpolation_type, int region);
    // The vertex text of a split draw's regions: it hands the recorded outputs
    // of the stitch vertex stage to the fragment stage unchanged.
    static std::string regionVertexText();
    // Float lens textures are drawn split by region (the default) or, when
    // off, the whole mesh with the float body; both give the same frame.
    void setSplitDraw(bool on) { splitDraw_ = on; }
    // Triangles of the last draw per region (as regionFragmentText), or all in
    // region 0 when the draw was not split.
    std::array<int, 3> lastRegionTriangles() const { return lastRegionTriangles_; }

private:
    bool buildProgram(int features, int interpolation_type, int texture_type, ShaderProgram& program);
    ShaderProgram* variant(int features);
    void dropPrograms();
    // The split draw of float lens textures: the vertex stage runs once per
    // vertex with its outputs recorded, the triangles are grouped by the
    // weights at their corners, and each group is drawn with the fragment
    // text of its region, so that a lens whose weight is exactly 0 or 1 over a
    // whole triangle is never sampled there. False (nothing drawn) when the
    // split cannot be set up; the caller then draws the mesh in one go.
    bool drawSplit(ShaderProgram& stage, const std::function<void(ShaderProgram&)>& uniforms);
    bool prepareRegions();
    void releaseRegions();

    std::string name_;
    int interpolation_type_ = 0;
    int texture_type_ = 0;
    // Programs by feature set, all of one interpolation and texture type.
    std::map<int, ShaderProgram> programs_;
    int programInterpolation_ = 0;
    int programTextureType_ = 0;
    int current_ = -1;
    VertexArrayObject mesh_;

    // Split draw: region programs of programInterpolation_ (built on first
    // use), the buffer of recorded vertex outputs, the vertex array reading
    // it with the grouped triangle list, and the corner classes the list was
    // grouped by.
    std::array<ShaderProgram, 3> regionPrograms_;
    int regionInterpolation_ = -1;
    bool splitDraw_ = true;
    bool regionsBroken_ = false;
    unsigned recordBuffer_ = 0, regionArray_ = 0, regionIndices_ = 0;
    size_t recordVertices_ = 0;
    std::vector<uint8_t> cornerClass_;
    std::array<int, 3> regionTriangles_ { { 0, 0, 0 } };
    std::array<int, 3> lastRegionTriangles_ { { 0, 0, 0 } };
};

} // namespace velmor
