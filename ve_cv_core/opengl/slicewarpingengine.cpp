/*
 * Renders one overlap slice for the lens chosen by idx, filling the parts beyond that lens's
 * usable field from the other lens. Rays, lens projection, rolling-shutter turn and mip level are
 * worked out per grid vertex; the fragment stage picks the lens from interpolated angles, samples
 * it and optionally applies lens shading and grey conversion. initGeometry must first build the
 * program and the grid. drawGeometry then takes the slice geometry from the Projector, and the
 * lenses, field tables and flow maps from StitchParams, storing none of them in the engine.
 */
#include "ve_cv_core/opengl/slicewarpingengine.h"

#include <mutex>

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/shaderlibrary.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/projector.h"

namespace velmor {

namespace {

constexpr const char* kModule = "SliceWarpingEngine";
// One field value per whole degree of azimuth; must equal the array size of fovs_0 and fovs_1 in
// the vertex shader. An azimuth of -90 degrees reads entry 270, and -0.5 gives floor(359.5) = 359.
constexpr int kFieldValues = 360;

// Per vertex: the slice ray, its polar angle from each lens axis, the usable
// field of each lens at its azimuth (optionally under the averaged-flow focal
// and roll correction) and its pixel in each lens.
const char* const kSliceVertexBody = R"(precision highp int; 
precision highp float; 
layout(location = 0) in vec3 a_position;
out vec2 uv0_out;
out vec2 uv1_out;
out float theta0_out;
out float theta1_out;
out float fov0_out;
out float fov1_out;
out float mipmap_level;

uniform int lens_flip_0;
uniform int lens_flip_1;
uniform int src_width;
uniform int src_height;
uniform float cx0;
uniform float cy0;
uniform float cx1;
uniform float cy1;
uniform float focal0;
uniform float focal1;
uniform float distortion0[4];
uniform float distortion1[4];
uniform mat3 R_cam0;
uniform mat3 R_cam1;
uniform float fovs_0[360];
uniform float fovs_1[360];
uniform int dst_width;
uniform int dst_height;
uniform mat3 R_slice;
uniform int is_horizontal;
uniform vec2 h_fov;
uniform vec2 v_fov;
uniform int orvane_type;
uniform int use_rolling_shutter;
uniform mat3 rs_matrices[80];
uniform int use_avgFlow;
uniform sampler2D texture_avg_u;
uniform sampler2D texture_avg_v;
uniform sampler2D texture_avg_invu;
uniform sampler2D texture_avg_invv;

const float PI = 3.14159265359;

mat3 rollingShutter(float y, int flip)
{
    float s = (flip == 1 || flip == 3) ? float(src_height) - y : y;
    float row = clamp(s * 80.0 / float(src_height), 0.0, 79.0);
    float f = row >= 79.0 ? 0.0 : fract(row);
    return (1.0 - f) * rs_matrices[int(floor(row))] + f * rs_matrices[int(ceil(row))];
}

vec2 flipped(vec2 uv, int flip)
{
    if (flip == 1 || flip == 3)
        uv.y = float(src_height) - uv.y;
    if (flip == 2 || flip == 3)
        uv.x = float(src_width) - uv.x;
    return uv / vec2(float(src_width), float(src_height));
}

void main()
{
    gl_Position = vec4(a_position.xy, 0.0, 1.0);
    vec2 at = (a_position.xy + 1.0) / 2.0;
    vec3 P = equiReproject2Point(at, R_slice, h_fov, v_fov, is_horizontal == 1);
    vec3 P2 = equiReproject2Point(at + vec2(1.0 / float(dst_width), 0.0), R_slice, h_fov, v_fov, is_horizontal == 1);
    float zoom = length(P - P2) / (PI / float(src_width) * 220.0 / 180.0);
    mipmap_level = zoom > 0.0 ? max(0.0, log2(zoom)) : 0.0;

    float fai = degrees(atan(P.x, P.y));
    float theta0 = degrees(asin(-clamp(P.z, -1.0, 1.0))) + 90.0;
    float theta1 = degrees(asin(clamp(P.z, -1.0, 1.0))) + 90.0;
    // Clamped: a degenerate ray must not index past the tables.
    int fov_idx = clamp(int(mod(floor(fai + 360.0), 360.0)), 0, 359);
    float fov0 = fovs_0[fov_idx];
    float fov1 = fovs_1[fov_idx];

    float g0 = 1.0;
    float g1 = 1.0;
    mat3 A0 = mat3(1.0);
    mat3 A1 = mat3(1.0);
    if (use_avgFlow == 1) {
        vec2 t = vec2(0.0, 1.0 - float(fov_idx) / 359.0);
        float avg_u = decodeFlow(texture_avg_u, t);
        float avg_v = decodeFlow(texture_avg_v, t);
        float avg_invu = decodeFlow(texture_avg_invu, t);
        // 1 at 100 degrees from the lens axis, 0 at 45 degrees and below; held
        // at 0 beyond 155 degrees rather than turning the correction round.
        float w0 = theta0 > 45.0 ? max(1.0 - abs(theta0 - 100.0) / (100.0 - 45.0), 0.0) : 0.0;
        float w1 = theta1 > 45.0 ? max(1.0 - abs(theta1 - 100.0) / (100.0 - 45.0), 0.0) : 0.0;
        g0 = abs(avg_u) >= 2.0 ? 1.0 - 0.001068 * w0 * avg_u : 1.0 - 0.001068 / 2.0 * w0 * avg_u * abs(avg_u);
        g1 = abs(avg_invu) >= 2.0 ? 1.0 + 0.001068 * w1 * avg_invu
                                  : 1.0 + 0.001068 / 2.0 * w1 * avg_invu * abs(avg_invu);
        A0 = rotationAngleToMatrixYawPitchRoll(0.27 * avg_v * PI / 180.0 * w0, 0.0, 0.0);
        A1 = rotationAngleToMatrixYawPitchRoll(0.27 * avg_v * PI / 180.0 * w1, 0.0, 0.0);
        fov0 = degrees(correctedFieldThreshold(float(fov_idx), radians(fov0), R_cam0, A0, cx0, cy0, focal0, g0,
                                               distortion0));
        fov1 = degrees(correctedFieldThreshold(float(fov_idx), radians(fov1), R_cam1, A1, cx1, cy1, focal1, g1,
                                               distortion1));
    }

    float limit = radians(100.0);
    vec2 uv0 = fisheyeProject2Pixel(P, A0 * R_cam0, cx0, cy0, focal0 * g0, distortion0, limit).xy;
    vec2 uv1 = fisheyeProject2Pixel(P, A1 * R_cam1, cx1, cy1, focal1 * g1, distortion1, limit).xy;
    if (use_rolling_shutter == 1) {
        vec3 P0 = transpose(rollingShutter(uv0.y, lens_flip_0)) * P;
        vec3 P1 = transpose(rollingShutter(uv1.y, lens_flip_1)) * P;
        uv0 = fisheyeProject2Pixel(P0, A0 * R_cam0, cx0, cy0, focal0 * g0, distortion0, limit).xy;
        uv1 = fisheyeProject2Pixel(P1, A1 * R_cam1, cx1, cy1, focal1 * g1, distortion1, limit).xy;
    }
    uv0_out = flipped(uv0, lens_flip_0);
    uv1_out = flipped(uv1, lens_flip_1);
    theta0_out = theta0;
    theta1_out = theta1;
    fov0_out = fov0;
    fov1_out = fov1;
}
)";

// idx 0 prefers lens 0, other values lens 1. With idx 0 and a field of 95 degrees, a fragment 90
// degrees off lens 0's axis samples lens 0 and one at 97 samples lens 1; an angle equal to the
// field goes to the other lens. textureLod takes the level from the vertex stage, so the jump in
// coordinates where the lens changes cannot disturb the mip choice.
const char* const kSliceFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 uv0_out;
in vec2 uv1_out;
in float theta0_out;
in float theta1_out;
in float fov0_out;
in float fov1_out;
in float mipmap_level;
out vec4 color;
uniform int idx;
uniform int do_lens_shading;
uniform int gray_output;
void main()
{
    bool first = idx == 0 ? theta0_out < fov0_out : !(theta1_out < fov1_out);
    vec4 c = first ? textureLod(texture0, calcTextCoord(uv0_out, 0), mipmap_level)
                   : textureLod(texture1, calcTextCoord(uv1_out, 1), mipmap_level);
    if (do_lens_shading == 1)
        c = lens_shading(c, first ? uv0_out : uv1_out, first ? 0 : 1);
    if (gray_output == 1) {
        float g = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        color = vec4(g, g, g, 1.0);
    } else {
        color = vec4(c.rgb, 1.0);
    }
}
)";

} // namespace

SliceWarpingEngine::SliceWarpingEngine(std::string name)
    : name_(std::move(name))
{
    registerPrograms();
}

SliceWarpingEngine::~SliceWarpingEngine()
{
    mesh_.destroy();
    program_.destroy();
}

// The body uses equiReproject2Point, fisheyeProject2Pixel, decodeFlow and others that the pieces
// ahead of it must define, so it goes last. Its mip level compares the distance between
// neighbouring output rays with the angle taken for one source pixel: a ratio of 4 gives log2(4) =
// level 2, and ratios below 1 stay at level 0.
std::string SliceWarpingEngine::vertexText()
{
    return std::string(glsl::kHeader) + glsl::kLensProjectionFunctions + glsl::kRotationFunctions
        + glsl::kSeamFlowFunctions + kSliceVertexBody;
}

// The body uses texture0, texture1, calcTextCoord and lens_shading without declaring them, so the
// library pieces have to stay in front of it.
std::string SliceWarpingEngine::fragmentText()
{
    return std::string(glsl::kHeader) + glsl::kSamplerTexturePairFloat + glsl::kAreaFilter + glsl::kLensShading
        + kSliceFragmentBody;
}

void SliceWarpingEngine::registerPrograms()
{
    static std::once_flag once;
    std::call_once(once, [] { glsl::registerProgram({ "SliceWarping", vertexText(), fragmentText() }); });
}

bool SliceWarpingEngine::initGeometry(int width, int height, int grid, bool yuvInput)
{
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry, yuvInput=%d\n", name_.c_str(), yuvInput ? 1 : 0);
    if (yuvInput) {
        logE(kModule, "initGeometry", __LINE__,
            "%s: external lens images cannot be sampled here; upload them as 2-D textures", name_.c_str());
        return false;
    }
    // A failed build returns before program_ is touched.
    ShaderProgram program;
    if (!program.loadShaders(vertexText(), fragmentText())) {
        logE(kModule, "initGeometry", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    program_.destroy();
    program_ = program;
    program_.bind();
    // The position in this list is the texture unit, and drawGeometry binds by the same numbers;
    // reorder or extend both together, along with the loop bound.
    static const char* const units[] = { "texture0", "texture1", "texture_avg_u", "texture_avg_v", "texture_avg_invu",
        "texture_avg_invv", "texture_map_0", "texture_map_1", "texture_gamma", "texture_gamma_inv" };
    for (int unit = 0; unit < 10; ++unit)
        program_.setUniformValue(units[unit], unit);
    program_.release();
    VE_GL_CHECK(kModule, "initGeometry");

    // The slice grid has the layout of the stitch's backward mesh.
    const VertexMesh mesh = Stitch360BackwardMeshEngine::makeBackwardMesh(width, height, grid);
    mesh_.bind();
    mesh_.init(mesh);
    mesh_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    // Tested after mesh_.init so that mesh_ holds the empty grid too: drawGeometry looks at the
    // same index list and refuses until a later call supplies a usable grid.
    if (mesh.indices.empty()) {
        logE(kModule, "initGeometry", __LINE__, "%s: no slice grid for %d x %d with %d columns", name_.c_str(), width,
            height, grid);
        return false;
    }
    return true;
}

// The checks return before a texture, target or program is bound here, so a refused draw leaves
// the target's content as it was. After them come the texture units, then the uniforms, which need
// program_ bound, then the draw.
bool SliceWarpingEngine::drawGeometry(Texture tex0, Texture tex1, FrameBuffer target, int idx,
    std::shared_ptr<Projector> sliceProjector, StitchParams params, bool useAvgFlow, bool grayOutput)
{
    if (tex0.target() != GL_TEXTURE_2D || tex1.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: lens frames of target 0x%x and 0x%x: only 2-D textures can be sampled here, nothing drawn",
            name_.c_str(), tex0.target(), tex1.target());
        return false;
    }
    if (program_.programId() == 0 || mesh_.mesh().indices.empty()) {
        logE(kModule, "drawGeometry", __LINE__, "%s: initGeometry has not built the program and grid", name_.c_str());
        return false;
    }
    // The size test has to stay first: short-circuiting keeps cams[0] and cams[1] from being read
    // in a smaller rig.
    if (params.rig.cams.size() < 2 || !isUsableLens(params.rig.cams[0]) || !isUsableLens(params.rig.cams[1])) {
        logE(kModule, "drawGeometry", __LINE__, "%s: the rig needs two usable lenses (it has %zu cameras)",
            name_.c_str(), params.rig.cams.size());
        return false;
    }
    // A null projector yields an empty vector here, and the test below begins with the pointer for
    // the same reason. Nine values are required because the 3 x 3 copy further down reads that
    // many.
    const std::vector<float> rotation = sliceProjector ? sliceProjector->getRotation() : std::vector<float>();
    if (!sliceProjector || sliceProjector->hFov.size() < 2 || sliceProjector->vFov.size() < 2
        || sliceProjector->width <= 0 || sliceProjector->height <= 0 || rotation.size() < 9
        || sliceProjector->parameter.observation_type() != ObservationParameter::EQUIRECTANGULAR) {
        logE(kModule, "drawGeometry", __LINE__, "%s: no usable equirectangular slice projection", name_.c_str());
        return false;
    }
    // Without both tables every ray would fall to the other lens (or keep the
    // last frame's fields): refused.
    if (!fieldTablesUsable(params, kModule, name_))
        return false;
    const opencv::Camera& c0 = params.rig.cams[0];
    const opencv::Camera& c1 = params.rig.cams[1];

    bindTextureUnit(0, tex0);
    bindTextureUnit(1, tex1);
    // Without averaged flow, units 2 to 5 keep whatever was bound; the vertex shader samples them
    // when use_avgFlow is 1.
    if (useAvgFlow) {
        bindTextureUnit(2, params.avg_flow_u);
        bindTextureUnit(3, params.avg_flow_v);
        bindTextureUnit(4, params.avg_flow_inv_u);
        bindTextureUnit(5, params.avg_flow_inv_v);
    }
    bindTextureUnit(6, params.lens_shading_map_0);
    bindTextureUnit(7, params.lens_shading_map_1);
    bindTextureUnit(8, params.gamma_lut);
    bindTextureUnit(9, params.gamma_inv_lut);

    target.bindBuffer(false);
    glActiveTexture(GL_TEXTURE0);
    mesh_.bind();
    program_.bind();

    program_.setUniformValue("idx", idx);
    program_.setUniformValue("lens_flip_0", c0.lens_flip);
    program_.setUniformValue("lens_flip_1", c1.lens_flip);
    // One source size, taken from lens 0, normalises the pixels of both lenses, so the two images
    // must have the same dimensions.
    program_.setUniformValue("src_width", c0.width);
    program_.setUniformValue("src_height", c0.height);
    program_.setUniformValue("cx0", static_cast<float>(c0.cx));
    program_.setUniformValue("cy0", static_cast<float>(c0.cy));
    program_.setUniformValue("cx1", static_cast<float>(c1.cx));
    program_.setUniformValue("cy1", static_cast<float>(c1.cy));
    program_.setUniformValue("focal0", static_cast<float>(c0.fx));
    program_.setUniformValue("focal1", static_cast<float>(c1.fx));
    // Each lens its own coefficients.
    float d0[4], d1[4];
    for (int i = 0; i < 4; ++i) {
        d0[i] = static_cast<float>(c0.D[i]);
        d1[i] = static_cast<float>(c1.D[i]);
    }
    // Sent as four single floats to match the float[4] arrays in the shader.
    program_.setUniformValueArray("distortion0", d0, 4, 1);
    program_.setUniformValueArray("distortion1", d1, 4, 1);
    // Matx is stored by rows, mat3 by columns; without the transpose a rotation would arrive as
    // its inverse.
    program_.setUniformValue("R_cam0", cv::Matx33f(c0.R), true);
    program_.setUniformValue("R_cam1", cv::Matx33f(c1.R), true);
    program_.setUniformValueArray("fovs_0", params.lens_fovs[0].data(), kFieldValues, 1);
    program_.setUniformValueArray("fovs_1", params.lens_fovs[1].data(), kFieldValues, 1);
    // The shader steps 1 / dst_width across the slice to find the neighbouring ray for the mip
    // level.
    program_.setUniformValue("dst_width", sliceProjector->width);
    program_.setUniformValue("dst_height", sliceProjector->height);
    cv::Matx33f slice;
    // val runs row by row, so getRotation() has to deliver the nine values in row order.
    for (int i = 0; i < 9; ++i)
        slice.val[i] = rotation[i];
    program_.setUniformValue("R_slice", slice, true);
    const bool vertical = sliceProjector->parameter.equirectangular_parameter().vertical();
    program_.setUniformValue("is_horizontal", vertical ? 0 : 1);
    program_.setUniformValue("h_fov", sliceProjector->hFov[0], sliceProjector->hFov[1]);
    program_.setUniformValue("v_fov", sliceProjector->vFov[0], sliceProjector->vFov[1]);
    program_.setUniformValue("orvane_type", params.orvane_type);
    // With rolling shutter on, the shader projects the ray once to learn its source row, turns the
    // ray for that row and projects again. Row 100 of 3200 falls at 100 * 80 / 3200 = 2.5, which
    // blends bands 2 and 3 half and half; for a lens flipped in y the row is mirrored back first.
    const bool rollingShutter = rollingShutterActive(params);
    program_.setUniformValue("use_rolling_shutter", rollingShutter ? 1 : 0);
    // The row table in column order (rollingShutterTable), loaded as it is:
    // the program's mat3 of a band is the row rotation R(centre)^T R(row), and
    // each ray is turned by its transpose before it reaches a lens.
    if (rollingShutter)
        program_.setUniformValueMatrixArray(
            "rs_matrices", params.rs_matrices.data(), StitchParams::kRollingShutterBands, 3, 3, false);
    setTextureMatrices(program_, tex0, &tex1);
    // Averaged flow adjusts focal length and roll, most strongly at 100 degrees from the lens
    // axis: at 72.5 degrees the weight is 1 - 27.5 / 55 = 0.5. For avg_u = 4 and weight 1, lens
    // 0's focal factor is 1 - 0.001068 * 4 = 0.9957. Below a magnitude of 2 the effect shrinks
    // with the square of the flow, and the two formulas meet at 2.
    program_.setUniformValue("use_avgFlow", useAvgFlow ? 1 : 0);
    // The scale is picked from avg_flow_u and serves the other flow maps as well, so they must
    // share its data type.
    const bool byteFlow = params.avg_flow_u.type() == GL_UNSIGNED_BYTE;
    program_.setUniformValue("flow_scale_minval", byteFlow ? -50.f : 0.f);
    program_.setUniformValue("flow_scale_multiplier", byteFlow ? 4.f : 255.f);
    program_.setUniformValue("do_lens_shading", params.do_lens_shading ? 1 : 0);
    program_.setUniformValue("use_clip_strength", 1);
    // Grey is computed after lens shading and written equally to r, g and b, so a reader of the
    // slice can take whichever of these channels it likes.
    program_.setUniformValue("gray_output", grayOutput ? 1 : 0);

    mesh_.draw();
    program_.release();
    mesh_.release();
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

} // namespace velmor
