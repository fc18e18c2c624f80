/*
 * Stitches two fisheye frames into one output by drawing a regular grid whose vertices are output
 * positions. For each vertex the shader works out the viewing ray, its place in both lens frames
 * and a blend weight; the fragment stage samples and mixes the lenses. initGeometry comes first
 * and supplies the mesh and texture type; drawGeometry then picks, or compiles on first use, a
 * program holding just the stages the record needs. Where it can, it records the vertex outputs,
 * sorts the triangles by contributing lens and draws each group with its own program; otherwise
 * the grid is drawn in one piece. GL work needs a current context.
 */
#include "ve_cv_core/opengl/stitch360engine.h"

#include <cmath>
#include <cstdint>
#include <mutex>

#include "base/velog.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/shaderlibrary.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/projector.h"

namespace velmor {

namespace {

constexpr const char* kModule = "Stitch360BackwardMeshEngine";
// One entry per degree of azimuth. It has to equal the array size of fovs_0 and fovs_1 in the
// vertex text, which clamps its index to 0..359.
constexpr int kFieldValues = 360;

// The per-vertex mapping. Angles in degrees unless named otherwise.
const char* const kStitchVertexBody = R"(precision highp int; 
precision highp float; 
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_texcoord;
out vec2 TexCoord_0;
out vec2 TexCoord_1;
out float weight_out;
out float weight_crystalball;
out float mipmap_level;

uniform int y_flip;
uniform int proj_mode_0;
uniform int proj_mode_1;
uniform float projection_weight;
uniform float h_fov_;
uniform float pos_offset_;
uniform float dst_ratio_;
uniform vec2 output_equi_h_fov_;
uniform vec2 output_equi_v_fov_;
uniform float smooth_param_;
uniform int src_width;
uniform int src_height;
uniform int dst_width;
uniform int dst_height;
uniform int use_mipmap;
uniform mat3 stabR;
uniform float fovs_0[360];
uniform float fovs_1[360];
uniform mat3 R0;
uniform mat3 R1;
uniform float distortion0_[4];
uniform float distortion1_[4];
uniform float cx0_;
uniform float cy0_;
uniform float cx1_;
uniform float cy1_;
uniform float focal0_;
uniform float focal1_;
uniform int lens_flip_0_;
uniform int lens_flip_1_;
uniform int src_width_;
uniform int src_height_;
uniform int use_rolling_shutter;
uniform mat3 rs_matrices[80];
uniform int orvane_type;
uniform float focal_param_bottom;
uniform float blending_center;
uniform int use_shell_optimization;
uniform float feather;
uniform int use_optical_flow;
uniform int use_dynamic_stitch;
uniform int use_dynamic_stitch_twice;
uniform sampler2D texture_flowu;
uniform sampler2D texture_flowv;
uniform sampler2D texture_flowinvu;
uniform sampler2D texture_flowinvv;
uniform sampler2D texture_avg_u;
uniform sampler2D texture_avg_v;
uniform sampler2D texture_avg_invu;
uniform sampler2D texture_avg_invv;
uniform mat3 overlap_R_;
uniform float overlap_width_;
uniform float overlap_height_;
uniform vec2 overlap_h_fov_;
uniform vec2 overlap_v_fov_;
uniform int overlap_vertical_;

const float PI = 3.14159265359;

vec2 lensPixel(vec3 X, mat3 R, float cx, float cy, float focal, float distortion[4], float thr)
{
    return fisheyeProject2Pixel(X, R, cx, cy, focal, distortion, thr).xy;
}

// Seam centre c0 (lens 0), c1 = 180 - c0, and the half width of the blend band.
vec3 seam(float fov0, float fov1, float bc)
{
    float c0 = max(min((fov0 - fov1) / 2.0 + 90.0 + bc, fov0 - 1.0), 180.0 - fov1 + 1.0);
    float range = max((fov0 + fov1 - 180.0) / 2.0 - abs(bc), 1.0);
    if (use_shell_optimization == 0) {
        c0 = 90.0;
        range = 20.0;
    }
    return vec3(c0, 180.0 - c0, range);
}

float blendWeight(float theta_0, float theta_1, vec3 s)
{
    float mtd = returnMaxTransitionDistance(feather);
    float power = returnBlendingPower(feather);
    float d0 = returnBlendingW(theta_0, s.x, s.z, mtd, power);
    float d1 = returnBlendingW(theta_1, s.y, s.z, mtd, power);
    return d0 + d1 > 0.0 ? d0 / (d0 + d1) : 0.5;
}

mat3 rollingShutter(float sensor_row)
{
    float row = clamp(sensor_row * 80.0 / float(src_height_), 0.0, 79.0);
    float f = row >= 79.0 ? 0.0 : fract(row);
    return (1.0 - f) * rs_matrices[int(floor(row))] + f * rs_matrices[int(ceil(row))];
}

vec2 edgeShift(vec2 uv, float cx, float cy, float m, float slope, float limit, float divisor)
{
    float a = degrees(atan(abs(uv.y - cy), abs(uv.x - cx)));
    float r = distance(uv, vec2(cx, cy));
    float r_max = float(src_width_) / 2.0 / 1.155;
    float r_m = float(src_width_) / 2.0 / m;
    float r_min = r_m - 0.45 * (r_max - r_m);
    float p = (cx - uv.x) - (cy - uv.y) / slope;
    float q = (cx - uv.x) + (cy - uv.y) / slope;
    if (a < limit && r > r_min && r < r_max && p > r_min && q > r_min)
        uv.x += (min(p, q) - r_min) / divisor;
    return uv;
}

vec2 normalised(vec2 uv, int flip)
{
    if (flip == 1 || flip == 3)
        uv.y = float(src_height_) - uv.y;
    if (flip == 2 || flip == 3)
        uv.x = float(src_width_) - uv.x;
    return uv / vec2(float(src_width_), float(src_height_));
}

// The ray of an output position. A plain equirectangular output (no blend
// toward a second kind) needs only its own projection.
vec4 outputRay(vec2 position)
{
#if VE_GENERAL_OUTPUT
    return projectorsReproject2Point(position, proj_mode_0, proj_mode_1, projection_weight, h_fov_ / (180.0 / PI),
                                     pos_offset_, dst_ratio_, output_equi_h_fov_, output_equi_v_fov_);
#else
    return vec4(equiReproject2Point((position + 1.0) / 2.0, mat3(1.0), output_equi_h_fov_, output_equi_v_fov_, true), 0.0);
#endif
}

void main()
{
    gl_Position = vec4(a_position, 1.0);
    if (y_flip == 1)
        gl_Position.y = -gl_Position.y;

    vec4 P = outputRay(a_position.xy);
    weight_crystalball = P.w < 0.0 ? max(1.0 + P.w * smooth_param_, 0.0) : 1.0;

    mipmap_level = 0.0;
#if VE_MIPMAP
    if (use_mipmap == 1 && dst_width > 0 && src_width > 0) {
        vec4 P2 = outputRay(a_position.xy + vec2(2.0 / float(dst_width), 0.0));
        float zoom = length(P.xyz - P2.xyz) / (PI / float(src_width) * 220.0 / 180.0);
        mipmap_level = zoom > 0.0 ? max(0.0, log2(zoom) - 0.5) : 0.0;
    }
#endif

    vec3 Q = stabR * P.xyz;
    float fai = degrees(atan(Q.x, Q.y));
    float theta_0 = degrees(asin(-clamp(Q.z, -1.0, 1.0))) + 90.0;
    float theta_1 = degrees(asin(clamp(Q.z, -1.0, 1.0))) + 90.0;
    // Clamped: a degenerate ray must not index past the tables.
    int idx = clamp(int(mod(floor(fai + 360.0), 360.0)), 0, 359);

    float fov0 = fovs_0[idx];
    float fov1 = fovs_1[idx];
    float thr0 = fov0 / 180.0 * PI;
    float thr1 = fov1 / 180.0 * PI;

    vec2 uv0 = lensPixel(Q, R0, cx0_, cy0_, focal0_, distortion0_, thr0);
    vec2 uv1 = lensPixel(Q, R1, cx1_, cy1_, focal1_, distortion1_, thr1);
    vec3 Q0 = Q;
    vec3 Q1 = Q;
    mat3 M0 = mat3(1.0);
    mat3 M1 = mat3(1.0);

#if VE_ROLLING_SHUTTER
    if (use_rolling_shutter == 1) {
        float y0 = (lens_flip_0_ == 1 || lens_flip_0_ == 3) ? float(src_height_) - uv0.y : uv0.y;
        float y1 = (lens_flip_1_ == 1 || lens_flip_1_ == 3) ? float(src_height_) - uv1.y : uv1.y;
        M0 = rollingShutter(y0);
        M1 = rollingShutter(y1);
        Q0 = transpose(M0) * Q;
        Q1 = transpose(M1) * Q;
        uv0 = lensPixel(Q0, R0, cx0_, cy0_, focal0_, distortion0_, thr0);
        uv1 = lensPixel(Q1, R1, cx1_, cy1_, focal1_, distortion1_, thr1);
    }
#endif

    float fpb = focal_param_bottom;
    vec2 band = orvane_type == 0 ? vec2(2.0, 10.0) : (fpb == 0.0 ? vec2(5.0, 20.0) : vec2(45.0, 65.0));
    float bottom_weight = 0.0;
    if (abs(fai) <= band.y && theta_0 > 80.0 && theta_0 < 100.0)
        bottom_weight = min(max(band.y - abs(fai), 0.0) / (band.y - band.x), 1.0);
    float bc = blending_center * bottom_weight;

    vec3 s = seam(fov0, fov1, bc);
    if (fpb != 0.0)
        s = vec3(90.0, 90.0, max(s.z, 8.0));
    weight_out = blendWeight(theta_0, theta_1, s);

#if VE_LENS_COVER
    if (fpb != 0.0 && bottom_weight > 0.01) {
        uv0 = lensPixel(Q0, R0, cx0_, cy0_, focal0_ * (1.0 + (1.0 - weight_out) * bottom_weight * fpb), distortion0_, thr0);
        uv1 = lensPixel(Q1, R1, cx1_, cy1_, focal1_ * (1.0 + weight_out * bottom_weight * fpb), distortion1_, thr1);
    }
#endif

#if VE_FLOW
    if (use_optical_flow == 1) {
        float g0 = 1.0;
        float g1 = 1.0;
        mat3 A0 = mat3(1.0);
        mat3 A1 = mat3(1.0);
        if (use_dynamic_stitch == 1 || use_dynamic_stitch_twice == 1) {
            vec2 at = vec2(0.0, 1.0 - (float(idx) + fract(fai + 360.0)) / 359.0);
            float au = decodeFlow(texture_avg_u, at);
            float av = decodeFlow(texture_avg_v, at);
            float aiu = decodeFlow(texture_avg_invu, at);
            // Lens weights fall from 1 at 100 degrees to 0 at 45 and 155
            // degrees and stay at 0 beyond, rather than turning the
            // correction round.
            float w0 = theta_0 > 45.0 ? max(1.0 - abs(theta_0 - 100.0) / (100.0 - 45.0), 0.0) : 0.0;
            float w1 = theta_1 > 45.0 ? max(1.0 - abs(theta_1 - 100.0) / (100.0 - 45.0), 0.0) : 0.0;
            g0 = abs(au) >= 2.0 ? 1.0 - 0.001068 * w0 * au : 1.0 - 0.001068 / 2.0 * w0 * au * abs(au);
            g1 = abs(aiu) >= 2.0 ? 1.0 + 0.001068 * w1 * aiu : 1.0 + 0.001068 / 2.0 * w1 * aiu * abs(aiu);
            A0 = rotationAngleToMatrixYawPitchRoll(0.27 * av * PI / 180.0 * w0, 0.0, 0.0);
            A1 = rotationAngleToMatrixYawPitchRoll(0.27 * av * PI / 180.0 * w1, 0.0, 0.0);
            thr0 = correctedFieldThreshold(float(idx), thr0, R0, A0, cx0_, cy0_, focal0_, g0, distortion0_);
            thr1 = correctedFieldThreshold(float(idx), thr1, R1, A1, cx1_, cy1_, focal1_, g1, distortion1_);
            s = seam(degrees(thr0), degrees(thr1), bc);
            weight_out = blendWeight(theta_0, theta_1, s);
        }
        vec2 o = equiProject2Pixel(Q, overlap_R_, overlap_h_fov_, overlap_v_fov_, overlap_vertical_ == 0);
        bool inside = o.x >= 0.0 && o.x <= 1.0 && o.y >= 0.0 && o.y <= 1.0;
        if (use_dynamic_stitch == 1 && use_dynamic_stitch_twice == 0) {
            uv0 = lensPixel(Q0, A0 * R0, cx0_, cy0_, focal0_ * g0, distortion0_, thr0);
            uv1 = lensPixel(Q1, A1 * R1, cx1_, cy1_, focal1_ * g1, distortion1_, thr1);
        } else if (inside) {
            float u = decodeFlow(texture_flowu, o);
            float v = decodeFlow(texture_flowv, o);
            float iu = decodeFlow(texture_flowinvu, o);
            float iv = decodeFlow(texture_flowinvv, o);
            vec2 o0 = o - vec2(u / overlap_width_, v / overlap_height_) * (1.0 - weight_out);
            vec2 o1 = o - vec2(iu / overlap_width_, iv / overlap_height_) * weight_out;
            vec3 W0 = transpose(M0) * equiReproject2Point(o0, overlap_R_, overlap_h_fov_, overlap_v_fov_, overlap_vertical_ == 0);
            vec3 W1 = transpose(M1) * equiReproject2Point(o1, overlap_R_, overlap_h_fov_, overlap_v_fov_, overlap_vertical_ == 0);
            uv0 = lensPixel(W0, A0 * R0, cx0_, cy0_, focal0_ * g0 * (1.0 + (1.0 - weight_out) * bottom_weight * fpb),
                            distortion0_, thr0);
            uv1 = lensPixel(W1, A1 * R1, cx1_, cy1_, focal1_ * g1 * (1.0 + weight_out * bottom_weight * fpb),
                            distortion1_, thr1);
        } else if (use_dynamic_stitch_twice == 1) {
            uv0 = lensPixel(Q0, A0 * R0, cx0_, cy0_, focal0_ * g0, distortion0_, thr0);
            uv1 = lensPixel(Q1, A1 * R1, cx1_, cy1_, focal1_ * g1, distortion1_, thr1);
        }
    }

#endif

#if VE_EDGE_SHIFT
    if (orvane_type == 0) {
        uv0 = edgeShift(uv0, cx0_, cy0_, 1.175, 500.0 / 30.0, 11.4, 1.2);
        uv1 = edgeShift(uv1, cx1_, cy1_, 1.198, 550.0 / 30.0, 12.5, 1.85);
    }
#endif

    TexCoord_0 = normalised(uv0, lens_flip_0_);
    TexCoord_1 = normalised(uv1, lens_flip_1_);
}
)";

// Inputs and uniforms both fragment bodies declare (some read by neither).
const char* const kFragmentInputs = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord_0;
in vec2 TexCoord_1;
in float weight_out;
in float weight_crystalball;
in float mipmap_level;
uniform vec3 rgb_gain0;
uniform vec3 rgb_gain1;
uniform int color_correction_type;
uniform int interpolation_type;
uniform vec3 r_expGain0;
uniform vec3 g_expGain0;
uniform vec3 b_expGain0;
uniform int do_lens_shading;
)";

// A lens with no share at a fragment is not sampled and counts as zero. With weight 0.25 and
// corrected values 0.8 and 0.4 the blend is 0.2 + 0.3 = 0.5, which the fade then scales. The
// colour matrix works on the mixed colour, and alpha is fixed at 1. A change here has to be
// repeated in the two single-lens bodies below, or the regions of a split draw would no longer
// match.
const char* const kFloatFragmentBody = R"(out vec4 color;
uniform mat3 colorMatrix;
void main()
{
    vec4 color0 = weight_out > 0.0 ? fetchTextureMipmap(texture_0, calcTextCoord(TexCoord_0, 0), mipmap_level) : vec4(0.0);
    vec4 color1 = weight_out < 1.0 ? fetchTextureMipmap(texture_1, calcTextCoord(TexCoord_1, 1), mipmap_level) : vec4(0.0);
    color0 = colorCorrectionLinear(color0, rgb_gain0);
    color1 = colorCorrectionLinear(color1, rgb_gain1);
    vec4 blend = (color0 * weight_out + color1 * (1.0 - weight_out)) * weight_crystalball;
    color = vec4(colorMatrix * blend.rgb, 1.0);
}
)";

// Body for integer textures, which GL cannot filter, so the bilinear mix is done in the shader.
// Values are kept within 0..65535, since converting a negative float to uint is undefined in GLSL.
// Unlike the float body it samples both lenses at each fragment and applies no fade, mip level or
// colour matrix.
const char* const kUintFragmentBody = R"(out uvec4 color;
void main()
{
    vec4 color0 = clamp(vec4(textureBilinear(texture_0, calcTextCoord(TexCoord_0, 0))), 0.0, 65535.0);
    vec4 color1 = clamp(vec4(textureBilinear(texture_1, calcTextCoord(TexCoord_1, 1))), 0.0, 65535.0);
    color0 = colorCorrectionLinear(color0, rgb_gain0);
    color1 = colorCorrectionLinear(color1, rgb_gain1);
    vec4 blend = clamp(color0 * weight_out + color1 * (1.0 - weight_out), 0.0, 65535.0);
    color = uvec4(uvec3(blend.rgb), 65535u);
}
)";

// Region bodies of a split draw. Over a triangle whose corners all have weight
// exactly 1 the float body's lens-1 colour is the zero it selects there, and
// the same holds for lens 0 at weight 0: these bodies are the float body with
// that selection made, so they give the float body's values without sampling
// the lens that does not contribute.
const char* const kLensZeroFragmentBody = R"(out vec4 color;
uniform mat3 colorMatrix;
void main()
{
    vec4 color0 = weight_out > 0.0 ? fetchTextureMipmap(texture_0, calcTextCoord(TexCoord_0, 0), mipmap_level) : vec4(0.0);
    vec4 color1 = vec4(0.0);
    color0 = colorCorrectionLinear(color0, rgb_gain0);
    color1 = colorCorrectionLinear(color1, rgb_gain1);
    vec4 blend = (color0 * weight_out + color1 * (1.0 - weight_out)) * weight_crystalball;
    color = vec4(colorMatrix * blend.rgb, 1.0);
}
)";

// Mirror of the lens-0 body for triangles whose corners all have weight 0. The zero of lens 0
// still passes through the colour correction, which is why drawGeometry checks the gains before it
// allows a split.
const char* const kLensOneFragmentBody = R"(out vec4 color;
uniform mat3 colorMatrix;
void main()
{
    vec4 color0 = vec4(0.0);
    vec4 color1 = weight_out < 1.0 ? fetchTextureMipmap(texture_1, calcTextCoord(TexCoord_1, 1), mipmap_level) : vec4(0.0);
    color0 = colorCorrectionLinear(color0, rgb_gain0);
    color1 = colorCorrectionLinear(color1, rgb_gain1);
    vec4 blend = (color0 * weight_out + color1 * (1.0 - weight_out)) * weight_crystalball;
    color = vec4(colorMatrix * blend.rgb, 1.0);
}
)";

// The recorded vertex outputs, in this order: position (4 floats), the two
// lens coordinates (2 + 2), the lens-0 weight, the fade and the mip level.
const std::vector<std::string> kRecordedOutputs
    = { "gl_Position", "TexCoord_0", "TexCoord_1", "weight_out", "weight_crystalball", "mipmap_level" };
// 4 + 2 + 2 + 1 + 1 + 1 floats per vertex. A change to the recorded outputs has to be followed
// here, in kRecordWeight and in the attribute offsets of prepareRegions.
constexpr int kRecordFloats = 11;
// weight_out follows the position and both coordinate pairs: 4 + 2 + 2 = 8.
constexpr int kRecordWeight = 8;

// Hands the recorded values on unchanged, so the region draws do not repeat the costly mapping.
// The eleven floats arrive as attributes of 4, 4 and 3; the flip is already part of the recorded
// position.
const char* const kRegionVertexText = R"(#version 330 core
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec4 a_coords;
layout(location = 2) in vec3 a_weights;
out vec2 TexCoord_0;
out vec2 TexCoord_1;
out float weight_out;
out float weight_crystalball;
out float mipmap_level;
void main()
{
    gl_Position = a_position;
    TexCoord_0 = a_coords.xy;
    TexCoord_1 = a_coords.zw;
    weight_out = a_weights.x;
    weight_crystalball = a_weights.y;
    mipmap_level = a_weights.z;
}
)";

// The place in this list is the texture unit. drawGeometry binds its textures in the same order,
// so an entry moved here has to move there too.
const char* const kSamplerUnits[] = { "texture_0", "texture_1", "texture_flowu", "texture_flowv", "texture_flowinvu",
    "texture_flowinvv", "texture_hist[0]", "texture_hist[1]", "texture_hist[2]", "texture_hist[3]", "texture_hist[4]",
    "texture_hist[5]", "texture_avg_u", "texture_avg_v", "texture_avg_invu", "texture_avg_invv", "texture_map_0",
    "texture_map_1", "texture_gamma", "texture_gamma_inv" };

// Needed once after each link, because sampler values belong to the program object and survive
// later draws.
void setSamplerUnits(ShaderProgram& program)
{
    program.bind();
    for (int unit = 0; unit < 20; ++unit)
        program.setUniformValue(kSamplerUnits[unit], unit);
    program.release();
}

// Everything of the fragment text but the body; empty for an unsupported pair.
std::string fragmentPrefix(int interpolation_type, int texture_type)
{
    const char* fetch = glsl::fetchVariant(interpolation_type, texture_type);
    const char* samplers = glsl::samplerPairDeclarations(texture_type);
    // The empty text is the signal callers test: initShader refuses the pair and
    // regionFragmentText passes the emptiness on.
    if (!fetch || !samplers)
        return std::string();
    // The header leads because GLSL allows only comments and white space ahead of the #version
    // line.
    std::string text = std::string(glsl::kHeader) + glsl::kBicubicFilter + glsl::kAreaFilter + glsl::kColorCorrection
        + glsl::kLensShading + fetch;
    if (interpolation_type == 2 && texture_type == 0)
        text += glsl::kFetchAreaLevelFallback;
    text += samplers;
    if (texture_type == 1)
        text += glsl::kIntegerBilinearFilter;
    text += kFragmentInputs;
    return text;
}

// A division by each gain turns the zero of an unused lens into zero only for
// gains that are finite, not zero and have a finite inverse; other gains keep
// the draw in one piece.
bool splitSafeGains(const std::array<cv::Vec3f, 2>& gains)
{
    // isnormal turns down zero, infinity, NaN and subnormal values in one test. The inverse needs
    // its own test: a gain of 2e38 is normal, but its inverse 5e-39 is subnormal, so such a draw
    // is not split.
    for (const cv::Vec3f& g : gains)
        for (int c = 0; c < 3; ++c)
            if (!std::isnormal(g[c]) || !std::isnormal(1.f / g[c]))
                return false;
    return true;
}

bool usableCamera(const opencv::Camera& c, int index)
{
    if (isUsableLens(c))
        return true;
    logE(kModule, "prepareParameters", __LINE__,
        "camera %d unusable: focal %f, centre %f %f, image %d x %d (or non-finite distortion or rotation)", index, c.fx,
        c.cx, c.cy, c.width, c.height);
    return false;
}

// Just these four filters read levels beyond the base image. The answer chooses the mipmap stage
// of the vertex program and sets its use_mipmap switch.
bool hasMipmaps(const Texture& t)
{
    const GLenumT f = t.filter();
    return f == GL_NEAREST_MIPMAP_NEAREST || f == GL_LINEAR_MIPMAP_NEAREST || f == GL_NEAREST_MIPMAP_LINEAR
        || f == GL_LINEAR_MIPMAP_LINEAR;
}

cv::Matx33f toFloat(const cv::Matx33d& m)
{
    return cv::Matx33f(m);
}

} // namespace

// Rejects values that would spread NaN or infinity through the projection, or make the shader
// divide by a zero image size. The first four distortion coefficients are looked at, the ones
// prepareParameters copies.
bool isUsableLens(const opencv::Camera& c)
{
    bool ok
        = std::isfinite(c.fx) && c.fx > 0 && std::isfinite(c.cx) && std::isfinite(c.cy) && c.width > 0 && c.height > 0;
    for (int i = 0; i < 4; ++i)
        ok = ok && std::isfinite(c.D[i]);
    for (int i = 0; i < 9; ++i)
        ok = ok && std::isfinite(c.R.val[i]);
    return ok;
}

Stitch360BackwardMeshEngine::Stitch360BackwardMeshEngine(std::string name)
    : name_(std::move(name))
{
    registerPrograms();
}

// Deletes programs, buffers and vertex arrays, which GL can do only while a context owning them is
// current.
Stitch360BackwardMeshEngine::~Stitch360BackwardMeshEngine()
{
    mesh_.destroy();
    dropPrograms();
    releaseRegions();
}

// Lays a grid over the whole output with rows in proportion to its height. A 1920 x 960 target
// with 200 columns gets 960 * 200 / 1920 = 100 rows, so 20000 vertices and 99 * 199 * 2 = 39402
// triangles. Sizes that allow no grid return a mesh without vertices or indices, which callers
// recognise by the empty index list.
VertexMesh Stitch360BackwardMeshEngine::makeBackwardMesh(int width, int height, int cols)
{
    VertexMesh mesh;
    mesh.attributeSizes = { 3 };
    if (width <= 0 || height <= 0)
        return mesh;
    // The product of height and columns may exceed an int, so it is formed in 64 bits and bounded
    // before it is narrowed.
    const long long rowsWide = static_cast<long long>(height) * cols / width;
    // Two vertices a side at least: the spacing divides by (count - 1).
    if (cols < 2 || rowsWide < 2 || rowsWide > (1 << 20))
        return mesh;
    const int rows = static_cast<int>(rowsWide);
    mesh.vertices.reserve(static_cast<size_t>(rows) * cols * 3);
    mesh.indices.reserve(static_cast<size_t>(rows - 1) * (cols - 1) * 6);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Columns and rows run from -1 to 1 inclusive: with five columns, column 1 lies at 1 /
            // 4 * 2 - 1 = -0.5. The shader uses these numbers both as clip position and as the
            // output position whose ray it looks up.
            const float x = static_cast<float>(c) / static_cast<float>(cols - 1) * 2.f - 1.f;
            const float y = static_cast<float>(r) / static_cast<float>(rows - 1) * 2.f - 1.f;
            mesh.vertices.insert(mesh.vertices.end(), { x, y, 0.f });
            if (r > 0 && c > 0) {
                // The test for r and c above zero keeps these unsigned subtractions from wrapping.
                // With five columns, vertex (1, 1) has C = 6, L = 5, U = 1 and UL = 0, giving
                // triangles 0 1 5 and 1 6 5. Both turn the same way and share the edge from U to
                // L.
                const uint32_t C = static_cast<uint32_t>(r * cols + c), L = C - 1, U = C - static_cast<uint32_t>(cols),
                               UL = U - 1;
                mesh.indices.insert(mesh.indices.end(), { UL, U, L, U, C, L });
            }
        }
    return mesh;
}

// Assembles the mapping: output ray, turn by stabR, azimuth and angle from each lens axis, field
// table lookup, projection into both lenses, then the blend weight and the optional corrections. A
// cleared bit removes its stage from the text, except that the general-output bit chooses between
// two ray functions. Stages that are compiled in still obey their run-time uniforms, so the
// program with all features also serves as the full build that initShader tries first.
std::string Stitch360BackwardMeshEngine::vertexText(int features)
{
    // The feature switches go right after the version line.
    static const std::string version = "#version 330 core\n";
    const std::string header = glsl::kHeader;
    std::string defines;
    defines += "#define VE_FLOW " + std::to_string((features & kFeatureFlow) ? 1 : 0) + "\n";
    defines += "#define VE_ROLLING_SHUTTER " + std::to_string((features & kFeatureRollingShutter) ? 1 : 0) + "\n";
    defines += "#define VE_EDGE_SHIFT " + std::to_string((features & kFeatureEdgeShift) ? 1 : 0) + "\n";
    defines += "#define VE_MIPMAP " + std::to_string((features & kFeatureMipmap) ? 1 : 0) + "\n";
    defines += "#define VE_GENERAL_OUTPUT " + std::to_string((features & kFeatureGeneralOutput) ? 1 : 0) + "\n";
    defines += "#define VE_LENS_COVER " + std::to_string((features & kFeatureLensCover) ? 1 : 0) + "\n";
    // The header's own version line is cut off when it starts with the same 18 characters, since a
    // second #version after the defines would not compile.
    return version + defines + header.substr(header.compare(0, version.size(), version) == 0 ? version.size() : 0)
        + glsl::kSeamBlendingFunctions + glsl::kLensProjectionFunctions + glsl::kRotationFunctions
        + glsl::kSeamFlowFunctions + kStitchVertexBody;
}

// Type 0 writes floats and the other supported type unsigned integers, so the colour format of the
// target has to match the texture type of the lenses.
std::string Stitch360BackwardMeshEngine::fragmentText(int interpolation_type, int texture_type)
{
    const std::string text = fragmentPrefix(interpolation_type, texture_type);
    if (text.empty())
        return text;
    return text + (texture_type == 0 ? kFloatFragmentBody : kUintFragmentBody);
}

// The region numbers are the corner classes of drawSplit: 0 mixes both lenses, 1 shows lens 0 and
// 2 lens 1. The prefix is taken for float textures, as integer lenses are not split.
std::string Stitch360BackwardMeshEngine::regionFragmentText(int interpolation_type, int region)
{
    const std::string text = fragmentPrefix(interpolation_type, 0);
    if (text.empty() || region < 0 || region > 2)
        return std::string();
    const char* const bodies[] = { kFloatFragmentBody, kLensZeroFragmentBody, kLensOneFragmentBody };
    return text + bodies[region];
}

std::string Stitch360BackwardMeshEngine::regionVertexText()
{
    return kRegionVertexText;
}

// Registers the two extremes, no features and all features, for each pairing of two texture types
// with three interpolation types: 12 programs, then 4 region programs. call_once lets several
// engines, even on different threads, run the constructor without entering the list twice.
void Stitch360BackwardMeshEngine::registerPrograms()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int t = 0; t <= 1; ++t)
            for (int i = 0; i <= 2; ++i)
                for (int features : { 0, static_cast<int>(kAllFeatures) })
                    glsl::registerProgram({ "Stitch360BackwardMesh interpolation_type " + std::to_string(i)
                            + " texture_type " + std::to_string(t) + " features " + std::to_string(features),
                        vertexText(features), fragmentText(i, t) });
        // Region 0 needs no entry for its fragment text: that is the float body registered above.
        for (int i = 0; i <= 1; ++i)
            for (int region = 1; region <= 2; ++region)
                glsl::registerProgram({ "Stitch360BackwardMesh interpolation_type " + std::to_string(i) + " region "
                        + std::to_string(region),
                    regionVertexText(), regionFragmentText(i, region) });
    });
}

// The result tells whether the program was built. A target that yields no mesh is logged as a
// warning and does not change the result.
bool Stitch360BackwardMeshEngine::initGeometry(int width, int height, int cols, int texture_type)
{
    logD(kModule, "initGeometry", __LINE__, "%s engine init geometry\n", name_.c_str());
    if (!glsl::isSupportedTextureType(texture_type)) {
        logE(kModule, "initGeometry", __LINE__,
            "%s: texture type %d (external images) cannot be sampled here; upload lens images as 2-D textures",
            name_.c_str(), texture_type);
        return false;
    }
    // Kept even if the build below fails: the next draw finds no programs and tries again with
    // this type.
    texture_type_ = texture_type;
    const bool ok = initShader(interpolation_type_, texture_type_);
    const VertexMesh mesh = makeBackwardMesh(width, height, cols);
    if (mesh.indices.empty())
        logW(kModule, "initGeometry", __LINE__, "%s: no mesh for %d x %d with %d columns", name_.c_str(), width, height,
            cols);
    mesh_.bind();
    mesh_.init(mesh);
    mesh_.release();
    VE_GL_CHECK(kModule, "initGeometry");
    return ok;
}

// Builds the program with all stages first, so a text that does not compile shows up here and not
// at some later draw. Smaller variants follow on demand.
bool Stitch360BackwardMeshEngine::initShader(int interpolation_type, int texture_type)
{
    logD(kModule, "initShader", __LINE__,
        "Stitch360BackwardMeshEngine initShader: interpolation_type: %d, texture_type: %d", interpolation_type,
        texture_type);
    if (fragmentText(interpolation_type, texture_type).empty()) {
        logE(kModule, "initShader", __LINE__, "%s: no program for interpolation type %d with texture type %d",
            name_.c_str(), interpolation_type, texture_type);
        return false;
    }
    // Built in a local object, so a failure leaves the existing programs and the interpolation
    // type recorded for them unchanged.
    ShaderProgram program;
    if (!buildProgram(kAllFeatures, interpolation_type, texture_type, program))
        return false;
    // Every cached variant was compiled for the former pair of types, so they all go together. The
    // region programs are not touched here; prepareRegions compares their interpolation type and
    // rebuilds them itself.
    dropPrograms();
    programs_[kAllFeatures] = program;
    programInterpolation_ = interpolation_type;
    programTextureType_ = texture_type;
    current_ = kAllFeatures;
    return true;
}

bool Stitch360BackwardMeshEngine::buildProgram(
    int features, int interpolation_type, int texture_type, ShaderProgram& program)
{
    // Programs of float lenses also record their vertex outputs for the split draw.
    if (texture_type == 0)
        program.setFeedbackVaryings(kRecordedOutputs);
    // The list of recorded outputs takes effect at link time, so it has to be set before this
    // call.
    if (!program.loadShaders(vertexText(features), fragmentText(interpolation_type, texture_type))) {
        logE(kModule, "initShader", __LINE__, "%s: program does not build: %s", name_.c_str(), program.log().c_str());
        return false;
    }
    setSamplerUnits(program);
    VE_GL_CHECK(kModule, "initShader");
    return true;
}

// Looks up the program for a feature set and compiles it on first use, which makes the first draw
// with a new combination slower. The pointer leads into programs_ and is dead after dropPrograms.
// A failed build stores nothing, so the next draw with the same features tries again.
ShaderProgram* Stitch360BackwardMeshEngine::variant(int features)
{
    auto it = programs_.find(features);
    if (it == programs_.end()) {
        ShaderProgram program;
        if (!buildProgram(features, programInterpolation_, programTextureType_, program))
            return nullptr;
        it = programs_.emplace(features, program).first;
    }
    current_ = features;
    return &it->second;
}

void Stitch360BackwardMeshEngine::dropPrograms()
{
    for (auto& p : programs_)
        p.second.destroy();
    programs_.clear();
    // No feature set has the key -1, so program() returns its empty program until a new one is
    // built.
    current_ = -1;
}

const ShaderProgram& Stitch360BackwardMeshEngine::program() const
{
    // Gives callers a valid reference even before the first build, when no entry matches current_.
    static const ShaderProgram none;
    const auto it = programs_.find(current_);
    return it == programs_.end() ? none : it->second;
}

// Checks everything before writing the first member, so a refused record leaves the values of the
// last accepted one in place. Image width and height are read from camera 0 and serve both lenses
// in the shader.
bool Stitch360BackwardMeshEngine::prepareParameters(opencv::Rig rig, std::shared_ptr<Projector> projector)
{
    if (rig.cams.size() < 2) {
        logE(kModule, "prepareParameters", __LINE__, "%s: the rig has %zu cameras, two are needed", name_.c_str(),
            rig.cams.size());
        return false;
    }
    // Both ranges are read as pairs below, and the shader divides flow offsets by the width and
    // height, so neither may be zero.
    if (!projector || projector->hFov.size() < 2 || projector->vFov.size() < 2 || projector->width <= 0
        || projector->height <= 0) {
        logE(kModule, "prepareParameters", __LINE__, "%s: no usable overlap projection", name_.c_str());
        return false;
    }
    const std::vector<float> rotation = projector->getRotation();
    if (rotation.size() < 9) {
        logE(kModule, "prepareParameters", __LINE__, "%s: the overlap projection has no rotation", name_.c_str());
        return false;
    }
    const opencv::Camera& c0 = rig.cams[0];
    const opencv::Camera& c1 = rig.cams[1];
    if (!usableCamera(c0, 0) || !usableCamera(c1, 1))
        return false;
    cx0_ = static_cast<float>(c0.cx);
    cy0_ = static_cast<float>(c0.cy);
    focal0_ = static_cast<float>(c0.fx);
    cx1_ = static_cast<float>(c1.cx);
    cy1_ = static_cast<float>(c1.cy);
    focal1_ = static_cast<float>(c1.fx);
    R0 = toFloat(c0.R);
    R1 = toFloat(c1.R);
    for (int i = 0; i < 4; ++i) {
        distortion0_[i] = static_cast<float>(c0.D[i]);
        distortion1_[i] = static_cast<float>(c1.D[i]);
    }
    lens_flip_0_ = c0.lens_flip;
    lens_flip_1_ = c1.lens_flip;
    src_width_ = c0.width;
    src_height_ = c0.height;
    overlap_width_ = static_cast<float>(projector->width);
    overlap_height_ = static_cast<float>(projector->height);
    overlap_h_fov_ = { { projector->hFov[0], projector->hFov[1] } };
    overlap_v_fov_ = { { projector->vFov[0], projector->vFov[1] } };
    for (int i = 0; i < 9; ++i)
        overlap_R_.val[i] = rotation[i];
    // A projection of another kind counts as vertical, which the shader reads as overlap_vertical_
    // different from 0.
    overlap_vertical_ = projector->parameter.observation_type() == ObservationParameter::EQUIRECTANGULAR
        ? projector->parameter.equirectangular_parameter().vertical()
        : true;
    return true;
}

bool Stitch360BackwardMeshEngine::drawGeometry(
    Texture texture_0, Texture texture_1, FrameBuffer target, StitchParams params)
{
    if (texture_0.target() != GL_TEXTURE_2D && texture_1.target() != GL_TEXTURE_2D) {
        logE(kModule, "drawGeometry", __LINE__,
            "%s: lens textures of target 0x%x and 0x%x: external images cannot be sampled here, nothing drawn",
            name_.c_str(), texture_0.target(), texture_1.target());
        return false;
    }
    // An empty cache means that an earlier build failed or was never made. The new type is
    // remembered only after success, so a type that does not build is tried again at the next draw
    // and not taken as current.
    if (params.interpolation_type != interpolation_type_ || programs_.empty()) {
        logD(kModule, "drawGeometry", __LINE__, "Re-init Stitch360BackwardMeshEngine shaders");
        if (!initShader(params.interpolation_type, texture_type_))
            return false;
        interpolation_type_ = params.interpolation_type;
    }
    // This check and the next run before the textures and the target are bound, so a refused
    // record does not touch the target.
    if (!fieldTablesUsable(params, kModule, name_))
        return false;
    if (!prepareParameters(params.rig, params.overlap_projector))
        return false;

    // With the lens cover on, the focal length near azimuth 0 shrinks by up to 6.1 percent, shared
    // out by the blend weight: at weight 0.5 and full effect each lens is scaled by 1 - 0.5 *
    // 0.061 = 0.9695. params is this call's own copy, so switching the flow off does not reach the
    // caller. It has to happen before the feature set is formed.
    float fpb = 0.f;
    if (params.lens_cover_on) {
        params.use_optical_flow = false;
        fpb = -0.061f;
    }

    // Units follow kSamplerUnits: flow on 2 to 5, the six histogram textures on 6 to 11, averaged
    // flow on 12 to 15, then shading maps and gamma tables.
    bindTextureUnit(0, texture_0);
    bindTextureUnit(1, texture_1);
    bindTextureUnit(2, params.flow_u);
    bindTextureUnit(3, params.flow_v);
    bindTextureUnit(4, params.flow_inv_u);
    bindTextureUnit(5, params.flow_inv_v);
    for (int i = 0; i < 6; ++i)
        bindTextureUnit(6 + i, params.hist_textures[i]);
    bindTextureUnit(12, params.avg_flow_u);
    bindTextureUnit(13, params.avg_flow_v);
    bindTextureUnit(14, params.avg_flow_inv_u);
    bindTextureUnit(15, params.avg_flow_inv_v);
    bindTextureUnit(16, params.lens_shading_map_0);
    bindTextureUnit(17, params.lens_shading_map_1);
    bindTextureUnit(18, params.gamma_lut);
    bindTextureUnit(19, params.gamma_inv_lut);
    // Leaves unit 0 active, so a later bind cannot replace a texture on one of the higher units by
    // accident.
    glActiveTexture(GL_TEXTURE0);

    // The program without the stages this draw does not use.
    const bool rollingShutter = rollingShutterActive(params);
    const bool mipmaps = hasMipmaps(texture_0) || hasMipmaps(texture_1);
    // The short ray function serves projection 2 when no different second kind is mixed in. The
    // negated comparison also counts a NaN weight as no mixing.
    const ProjectionParams& out = params.output;
    const bool plainEquirectangular
        = out.projection == 2 && (out.projection_2 <= 0 || out.projection_2 == 2 || !(out.projection_weight > 0.f));
    // Each distinct value selects its own program. Six bits allow 64 sets, but the lens cover has
    // switched the flow off above, so at most 48 of them occur.
    const int features = (params.use_optical_flow ? kFeatureFlow : 0) | (rollingShutter ? kFeatureRollingShutter : 0)
        | (params.orvane_type == 0 ? kFeatureEdgeShift : 0) | (mipmaps ? kFeatureMipmap : 0)
        | (plainEquirectangular ? 0 : kFeatureGeneralOutput) | (fpb != 0.f ? kFeatureLensCover : 0);
    ShaderProgram* program = variant(features);
    if (!program)
        return false;
    ShaderProgram& program_ = *program;

    // Worked out once, so the gains tested before a split are the very ones the programs receive.
    const std::array<cv::Vec3f, 2> gains = stitchLensDivisors(params);
    // Shared by the one-piece draw and the split, which runs it for the recording program and
    // again for each region it draws, because uniforms belong to a program. The program passed in
    // has to be bound already; the parameter hides the outer program_.
    const auto uniforms = [&](ShaderProgram& program_) {
    program_.setUniformValue("rgb_gain0", gains[0]);
    program_.setUniformValue("rgb_gain1", gains[1]);
    // The nine numbers come in the order blue, green, red, three each, and just the first set is
    // used. Without a set the uniforms keep what the program last held.
    if (!params.exp_gains.empty()) {
        const std::array<double, 9>& e = params.exp_gains.front();
        program_.setUniformValue(
            "b_expGain0", static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]));
        program_.setUniformValue(
            "g_expGain0", static_cast<float>(e[3]), static_cast<float>(e[4]), static_cast<float>(e[5]));
        program_.setUniformValue(
            "r_expGain0", static_cast<float>(e[6]), static_cast<float>(e[7]), static_cast<float>(e[8]));
    }
    program_.setUniformValue("y_flip", params.y_flip ? 1 : 0);
    program_.setUniformValue("orvane_type", params.orvane_type);
    program_.setUniformValue("use_optical_flow", params.use_optical_flow ? 1 : 0);
    program_.setUniformValue("use_dynamic_stitch", params.use_dynamic_stitch ? 1 : 0);
    program_.setUniformValue("use_dynamic_stitch_twice", params.use_dynamic_stitch_twice ? 1 : 0);
    program_.setUniformValue("do_lens_shading", params.do_lens_shading ? 1 : 0);
    program_.setUniformValue("use_clip_strength", 1);
    // The type of flow_u alone picks the pair of scale values; no other flow texture is asked.
    const bool byteFlow = params.flow_u.type() == GL_UNSIGNED_BYTE;
    program_.setUniformValue("flow_scale_minval", byteFlow ? -50.f : 0.f);
    program_.setUniformValue("flow_scale_multiplier", byteFlow ? 4.f : 255.f);
    program_.setUniformValue("cx0_", cx0_);
    program_.setUniformValue("cx1_", cx1_);
    program_.setUniformValue("cy0_", cy0_);
    program_.setUniformValue("cy1_", cy1_);
    program_.setUniformValue("focal0_", focal0_);
    program_.setUniformValue("focal1_", focal1_);
    program_.setUniformValueArray("distortion0_", distortion0_.data(), 4, 1);
    program_.setUniformValueArray("distortion1_", distortion1_.data(), 4, 1);
    program_.setUniformValue("R0", R0, true);
    program_.setUniformValue("R1", R1, true);
    program_.setUniformValue("stabR", toFloat(params.output.rotation), true);
    // A short list of matrices would be read past its end: the correction is off then.
    program_.setUniformValue("use_rolling_shutter", rollingShutter ? 1 : 0);
    // The shader mixes the two matrices around a sensor row: in an image 2000 rows high, row 1010
    // falls at 1010 * 80 / 2000 = 40.4 and takes 0.6 of matrix 40 and 0.4 of matrix 41. From 79 on
    // the last matrix is used alone, so the index stays in the array.
    if (rollingShutter)
        program_.setUniformValueMatrixArray(
            "rs_matrices", params.rs_matrices.data(), StitchParams::kRollingShutterBands, 3, 3, false);
    program_.setUniformValue("overlap_width_", overlap_width_);
    program_.setUniformValue("overlap_height_", overlap_height_);
    program_.setUniformValue("overlap_h_fov_", overlap_h_fov_[0], overlap_h_fov_[1]);
    program_.setUniformValue("overlap_v_fov_", overlap_v_fov_[0], overlap_v_fov_[1]);
    program_.setUniformValue("overlap_vertical_", overlap_vertical_ ? 1 : 0);
    program_.setUniformValue("overlap_R_", overlap_R_, true);
    program_.setUniformValue("lens_flip_0_", lens_flip_0_);
    program_.setUniformValue("lens_flip_1_", lens_flip_1_);
    program_.setUniformValue("src_width_", src_width_);
    program_.setUniformValue("src_height_", src_height_);
    const ProjectionParams& o = params.output;
    program_.setUniformValue("proj_mode_0", o.projection);
    program_.setUniformValue("proj_mode_1", o.projection_2);
    program_.setUniformValue("projection_weight", o.projection_weight);
    // The ranges go over in radians, while h_fov_ below is sent in degrees and converted by the
    // shader.
    auto radians = [](float degrees) { return static_cast<float>(degrees / 180.0 * 3.141592653589793); };
    program_.setUniformValue("output_equi_h_fov_", radians(o.equi_h_fov[0]), radians(o.equi_h_fov[1]));
    program_.setUniformValue("output_equi_v_fov_", radians(o.equi_v_fov[0]), radians(o.equi_v_fov[1]));
    program_.setUniformValue("h_fov_", o.fov);
    program_.setUniformValue("pos_offset_", o.pos_offset);
    program_.setUniformValue("dst_ratio_", o.ratio);
    // The shader multiplies this by the negative fourth component of the ray and adds 1, not going
    // below 0. A parameter of 3 is sent as 2, so a component of -0.25 fades to 0.5 and one of -0.5
    // to black.
    program_.setUniformValue("smooth_param_", o.smooth_param / 3.f * 2.f);
    program_.setUniformValue("focal_param_bottom", fpb);
    // These four sizes come from the output record, unlike src_width_ and src_height_, which come
    // from camera 0. The widths set the mip level: a source 2200 wide counts 0.1 degree a pixel
    // over 220 degrees, and output neighbours 0.4 degree apart give a zoom of 4 and a level of
    // log2(4) - 0.5 = 1.5.
    program_.setUniformValue("src_width", o.src_width);
    program_.setUniformValue("src_height", o.src_height);
    program_.setUniformValue("dst_width", o.dst_width);
    program_.setUniformValue("dst_height", o.dst_height);
    // Without mipmaps every level reads the base image: the level is not worked out.
    program_.setUniformValue("use_mipmap", mipmaps ? 1 : 0);
    // The azimuth is wrapped before the lookup, so -0.5 degrees reads entry 359 and -90 reads
    // entry 270.
    program_.setUniformValueArray("fovs_0", params.lens_fovs[0].data(), kFieldValues, 1);
    program_.setUniformValueArray("fovs_1", params.lens_fovs[1].data(), kFieldValues, 1);
    // Off, the seam lies at 90 degrees with a half width of 20. On, the field tables place it:
    // fields of 104 and 96 degrees with a blending centre of 0 give 94 degrees for lens 0, 86 for
    // lens 1 and a half width of 10. A non-zero focal_param_bottom then moves the seam back to 90
    // and keeps the half width at 8 or more.
    program_.setUniformValue("use_shell_optimization", params.use_shell_optimization ? 1 : 0);
    program_.setUniformValue("feather", params.feather);
    // Shifts the seam just near azimuth 0 and close to the plane between the lenses, with theta_0
    // between 80 and 100. For orvane_type 0 the shift is full up to 2 degrees and gone at 10, so
    // at 6 degrees half of it applies.
    program_.setUniformValue("blending_center", params.blending_center);
    program_.setUniformValue("colorMatrix", params.colorMatrix, true);
    setTextureMatrices(program_, texture_0, &texture_1);
    };

    // Bound only now, when nothing can refuse the draw any more.
    target.bindBuffer(false);
    // drawSplit stands last because it does the drawing itself. It returns false only before its
    // first visible triangle, so the one-piece draw below can take over without painting anything
    // twice.
    const bool split = splitDraw_ && texture_type_ == 0 && splitSafeGains(gains) && drawSplit(program_, uniforms);
    if (!split) {
        mesh_.bind();
        program_.bind();
        uniforms(program_);
        mesh_.draw();
        // A one-piece draw is reported as if every triangle belonged to the mixed region.
        lastRegionTriangles_ = { { static_cast<int>(mesh_.mesh().indices.size() / 3), 0, 0 } };
    }
    program_.release();
    mesh_.release();
    VE_GL_CHECK(kModule, "drawGeometry");
    return true;
}

// Creates the region programs, buffers and vertex array on first use and renews the programs after
// a change of interpolation type. False sends the caller back to the one-piece draw.
bool Stitch360BackwardMeshEngine::prepareRegions()
{
    // After one failed build each later call ends here, so the compile is not repeated at every
    // frame.
    if (regionsBroken_)
        return false;
    if (regionInterpolation_ != programInterpolation_) {
        for (ShaderProgram& p : regionPrograms_)
            p.destroy();
        // Marks the set as not usable until all three programs stand; the current type is recorded
        // only after the loop.
        regionInterpolation_ = -1;
        for (int region = 0; region < 3; ++region) {
            ShaderProgram& p = regionPrograms_[static_cast<size_t>(region)];
            if (!p.loadShaders(regionVertexText(), regionFragmentText(programInterpolation_, region))) {
                logE(kModule, "drawGeometry", __LINE__, "%s: region program %d does not build, drawing in one piece: %s",
                    name_.c_str(), region, p.log().c_str());
                for (ShaderProgram& q : regionPrograms_)
                    q.destroy();
                regionsBroken_ = true;
                return false;
            }
            setSamplerUnits(p);
        }
        regionInterpolation_ = programInterpolation_;
    }
    // The three names are made and deleted together, so testing one of them is enough.
    if (recordBuffer_ == 0) {
        GLuint names[2] = { 0, 0 };
        glGenBuffers(2, names);
        recordBuffer_ = names[0];
        regionIndices_ = names[1];
        GLuint array = 0;
        glGenVertexArrays(1, &array);
        regionArray_ = array;
        glBindVertexArray(regionArray_);
        glBindBuffer(GL_ARRAY_BUFFER, recordBuffer_);
        // 11 floats of 4 bytes make 44 bytes a vertex; the attributes start at bytes 0, 16 and 32,
        // in the order the outputs are recorded.
        const GLsizei stride = kRecordFloats * 4;
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, nullptr);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(4 * 4));
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(8 * 4));
        for (GLuint i = 0; i < 3; ++i)
            glEnableVertexAttribArray(i);
        // The index buffer binding is part of the vertex array's state, so it is made while the
        // array is bound. The array buffer can be unbound afterwards, since each attribute pointer
        // has already noted its buffer.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, regionIndices_);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Fresh buffers hold nothing: the zero count makes drawSplit allocate storage and the
        // empty classes make it fill the index buffer.
        recordVertices_ = 0;
        cornerClass_.clear();
    }
    return !VE_GL_CHECK(kModule, "prepareRegions");
}

void Stitch360BackwardMeshEngine::releaseRegions()
{
    for (ShaderProgram& p : regionPrograms_)
        p.destroy();
    regionInterpolation_ = -1;
    if (recordBuffer_ != 0) {
        const GLuint names[2] = { recordBuffer_, regionIndices_ };
        glDeleteBuffers(2, names);
        const GLuint array = regionArray_;
        glDeleteVertexArrays(1, &array);
    }
    // With the names back at zero a second call deletes nothing, and prepareRegions can create the
    // objects anew.
    recordBuffer_ = regionIndices_ = regionArray_ = 0;
    recordVertices_ = 0;
    cornerClass_.clear();
}

// Runs the mapping once per vertex, reads the weights back, groups the triangles by contributing
// lens and draws each group with the matching region program. The target has to be bound by the
// caller. Grid triangles do not overlap, so drawing them group by group does not alter the
// picture.
bool Stitch360BackwardMeshEngine::drawSplit(ShaderProgram& stage, const std::function<void(ShaderProgram&)>& uniforms)
{
    const VertexMesh& mesh = mesh_.mesh();
    const size_t vertices = mesh.vertices.size() / 3;
    if (vertices == 0 || mesh.indices.empty() || !prepareRegions())
        return false;
    GLint recording = 0;
    // Asks the linked program itself how many outputs it records. With any other number the buffer
    // would not have the layout read below.
    glGetProgramiv(stage.programId(), GL_TRANSFORM_FEEDBACK_VARYINGS, &recording);
    if (recording != static_cast<GLint>(kRecordedOutputs.size()))
        return false;
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(vertices) * kRecordFloats * 4;
    // Storage is kept from draw to draw while the vertex count stays the same. A new count means a
    // new mesh, so the remembered classes are dropped to force a regrouping.
    if (vertices != recordVertices_) {
        glBindBuffer(GL_ARRAY_BUFFER, recordBuffer_);
        glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_DYNAMIC_COPY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        recordVertices_ = vertices;
        cornerClass_.clear();
    }

    // The vertex stage once per vertex, its outputs recorded, nothing drawn.
    mesh_.bind();
    stage.bind();
    uniforms(stage);
    // Stops the points before rasterisation, so the target stays as it is. It has to be disabled
    // again below, or the region draws would show nothing either.
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, recordBuffer_);
    // Points give one record per vertex in mesh order, so record v belongs to vertex v and the
    // mesh's own indices stay valid for the recorded buffer.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertices));
    glEndTransformFeedback();
    // The buffer is detached from the feedback point because it serves next as a source of vertex
    // attributes, and GL leaves using it for both at once undefined.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glDisable(GL_RASTERIZER_DISCARD);

    // Corner classes: 1 weight exactly 1, 2 exactly 0, 0 anything else.
    glBindBuffer(GL_ARRAY_BUFFER, recordBuffer_);
    // Mapping for reading waits until the GPU has written the records, which is the price of the
    // split at each draw.
    const auto* record = static_cast<const float*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, bytes, GL_MAP_READ_BIT));
    if (!record) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        logE(kModule, "drawGeometry", __LINE__, "%s: recorded vertex outputs cannot be read, drawing in one piece",
            name_.c_str());
        return false;
    }
    std::vector<uint8_t> classes(vertices);
    for (size_t v = 0; v < vertices; ++v) {
        // Vertex 2, for example, has its weight at float 2 * 11 + 8 = 30.
        const float w = record[v * kRecordFloats + kRecordWeight];
        // The exact comparison is intended: when one lens contributes nothing, the shader's
        // quotient is exactly 1 or 0. A weight a hair away, or NaN, falls into class 0, where both
        // lenses are available.
        classes[v] = w == 1.f ? 1 : w == 0.f ? 2 : 0;
    }
    // Has to come before the region draws, as GL refuses to draw from a buffer that is still
    // mapped.
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Bound before the upload below, because the element buffer target refers to the bound vertex
    // array; with the mesh's array still bound the data would land in the mesh's index buffer.
    glBindVertexArray(regionArray_);
    // While the classes stay the same, the index buffer and the counts of an earlier draw are used
    // again.
    if (classes != cornerClass_) {
        // Triangles grouped by region, each group in the mesh's order.
        std::array<std::vector<uint32_t>, 3> groups;
        for (auto& g : groups)
            g.reserve(mesh.indices.size());
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            // A triangle joins a single-lens region only if its three corners agree. Corners 1, 1,
            // 0 or 1, 2, 1 have weights that vary across the triangle and go to region 0, which
            // samples both lenses.
            const uint8_t k = classes[a] == classes[b] && classes[b] == classes[c] ? classes[a] : 0;
            groups[k].insert(groups[k].end(), { a, b, c });
        }
        std::vector<uint32_t> grouped;
        grouped.reserve(mesh.indices.size());
        // The groups are laid one after another in region order, the order in which the draw loop
        // below steps through the buffer.
        for (size_t k = 0; k < 3; ++k) {
            grouped.insert(grouped.end(), groups[k].begin(), groups[k].end());
            regionTriangles_[k] = static_cast<int>(groups[k].size() / 3);
        }
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(grouped.size() * 4), grouped.data(),
            GL_DYNAMIC_DRAW);
        // Remembered only after the upload, so the stored classes describe what the index buffer
        // holds.
        cornerClass_ = std::move(classes);
    }
    // Counts indices, not bytes or triangles. With 100 triangles in region 0, region 1 starts at
    // index 300 and so at byte 1200.
    size_t first = 0;
    for (size_t k = 0; k < 3; ++k) {
        const int triangles = regionTriangles_[k];
        // An empty region is passed over without binding its program or sending uniforms, and the
        // offset stays where it is.
        if (triangles == 0)
            continue;
        ShaderProgram& program = regionPrograms_[k];
        program.bind();
        uniforms(program);
        glDrawElements(GL_TRIANGLES, triangles * 3, GL_UNSIGNED_INT,
            reinterpret_cast<const void*>(static_cast<uintptr_t>(first) * 4));
        first += static_cast<size_t>(triangles) * 3;
        program.release();
    }
    glBindVertexArray(0);
    lastRegionTriangles_ = regionTriangles_;
    return true;
}

} // namespace velmor
