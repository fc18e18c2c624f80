/*
 * Assembles the GLSL texts of the reprojection engines from shared library pieces and hands them
 * to the program registry; nothing is compiled here. The quad warpers work the mapping out per
 * pixel, while the grid warper and the live display do it per mesh vertex and let
 * kSeamSplitGeometry mend triangles that cross the u = 0/1 seam. A stage text starts with kHeader,
 * followed by library functions and then the body that calls them, since GLSL wants a declaration
 * before its use. registerReprojectionPrograms publishes the whole set.
 */
#include "ve_cv_core/opengl/reprojectionprograms.h"

#include <mutex>
#include <string>

#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {
namespace glsl {

// Mends triangles with corners on both sides of the u seam, where plain interpolation would run
// backwards across the image. A corner is odd when its u is more than 0.75 from both others. With
// u 0.95, 0.98 and 0.05, corner 2 is odd: the first copy moves it to 1.05, the second moves the
// others to -0.05 and -0.02. At a given pixel the copies differ by 1 in u, and the fragment stage
// discards the one outside 0..1. An undivided triangle gets seam_copy 0, which exempts it from
// that discard.
const char* const kSeamSplitGeometry = R"(precision highp int; 
precision highp float; 
layout(triangles) in;
layout(triangle_strip, max_vertices = 6) out;
in vec2 TexCoord_v[];
in float point_valid_v[];
in float weight_crystalball_v[];
out vec2 TexCoord;
out float point_valid;
out float weight_crystalball;
flat out int seam_copy;
void emitCorner(int i, bool moved, int copy)
{
    vec2 t = TexCoord_v[i];
    if (moved)
        t.x += t.x > 0.5 ? -1.0 : 1.0;
    gl_Position = gl_in[i].gl_Position;
    TexCoord = t;
    point_valid = point_valid_v[i];
    weight_crystalball = weight_crystalball_v[i];
    seam_copy = copy;
    EmitVertex();
}
void main()
{
    int odd = -1;
    for (int i = 0; i < 3; ++i) {
        float u = TexCoord_v[i].x;
        if (abs(u - TexCoord_v[(i + 1) % 3].x) > 0.75 && abs(u - TexCoord_v[(i + 2) % 3].x) > 0.75)
            odd = i;
    }
    if (odd < 0) {
        for (int i = 0; i < 3; ++i)
            emitCorner(i, false, 0);
        EndPrimitive();
        return;
    }
    for (int i = 0; i < 3; ++i)
        emitCorner(i, i == odd, 1);
    EndPrimitive();
    for (int i = 0; i < 3; ++i)
        emitCorner(i, i != odd, 1);
    EndPrimitive();
}
)";

namespace {

// The mapping of WarperEngine: destination position -> world direction ->
// source position, for the four kinds (0 camera lens, 1 planar,
// 2 equirectangular, 3 cylindrical). Needs the lens and projection library.
const char* const kWarperMapping = R"(
uniform int src_cam_width;
uniform int src_cam_height;
uniform float src_cx;
uniform float src_cy;
uniform float src_focal;
uniform float src_distortion[4];
uniform int src_lens_flip;
uniform int src_lens_type;
uniform float src_camera_fov;
uniform mat3 src_camera_rotation;
uniform int dst_cam_width;
uniform int dst_cam_height;
uniform float dst_cx;
uniform float dst_cy;
uniform float dst_focal;
uniform float dst_distortion[4];
uniform int dst_lens_flip;
uniform int dst_lens_type;
uniform float dst_camera_fov;
uniform mat3 dst_camera_rotation;
uniform int src_width;
uniform int src_height;
uniform float src_ratio;
uniform int src_projection;
uniform mat3 src_rotation;
uniform mat3 src_self_rotation;
uniform float src_fov;
uniform vec2 src_equi_h_fov;
uniform vec2 src_equi_v_fov;
uniform float src_pos_offset;
uniform int dst_width;
uniform int dst_height;
uniform float dst_ratio;
uniform int dst_projection;
uniform int dst_projection_2;
uniform float dst_projection_weight;
uniform mat3 dst_rotation;
uniform mat3 dst_self_rotation;
uniform float dst_fov;
uniform vec2 dst_equi_h_fov;
uniform vec2 dst_equi_v_fov;
uniform float dst_pos_offset;
vec3 warperKindDirection(int kind, vec2 p, inout float weight)
{
    vec2 z = 2.0 * p - 1.0;
    if (kind == 0) {
        vec2 px = p * vec2(float(dst_cam_width), float(dst_cam_height));
        if (dst_lens_flip == 1 || dst_lens_flip == 3)
            px.y = float(dst_cam_height) - px.y;
        if (dst_lens_flip == 2 || dst_lens_flip == 3)
            px.x = float(dst_cam_width) - px.x;
        if (dst_lens_type == 0)
            return fisheyeReproject2Point(px, dst_camera_rotation, dst_cx, dst_cy, dst_focal, dst_distortion);
        return rectilinearCameraReproject2Point(px, dst_camera_rotation, dst_cx, dst_cy, dst_focal, dst_distortion);
    }
    if (kind == 1) {
        vec4 r = planarReproject2Point(z, dst_pos_offset, dst_fov, dst_ratio, dst_rotation, dst_self_rotation);
        weight = r.w < 0.0 ? max(1.0 + 45.0 * r.w, 0.0) : 1.0;
        return r.xyz;
    }
    if (kind == 2)
        return equiReproject2Point(p, dst_rotation, dst_equi_h_fov, dst_equi_v_fov, true);
    if (kind == 3)
        return cylindricalReproject2Point(z, dst_rotation, dst_fov, dst_ratio, true);
    return vec3(0.0, 0.0, 1.0);
}
vec3 warperDestinationDirection(vec2 p, out float weight)
{
    weight = 1.0;
    vec3 d0 = warperKindDirection(dst_projection, p, weight);
    if (dst_projection_2 > 0) {
        vec3 d1 = warperKindDirection(dst_projection_2, p, weight);
        return slerp(d0, d1, dst_projection_weight);
    }
    return d0;
}
vec2 warperSourcePosition(vec3 d, out float valid)
{
    valid = 1.0;
    if (src_projection == 0) {
        vec3 r = src_lens_type == 0
            ? fisheyeProject2Pixel(d, src_camera_rotation, src_cx, src_cy, src_focal, src_distortion, src_camera_fov)
            : rectilinearCameraProject2Pixel(d, src_camera_rotation, src_cx, src_cy, src_focal, src_distortion,
                src_camera_fov);
        valid = (src_camera_fov - r.z) / 5.0 + 0.5;
        vec2 px = r.xy;
        if (src_lens_flip == 1 || src_lens_flip == 3)
            px.y = float(src_cam_height) - px.y;
        if (src_lens_flip == 2 || src_lens_flip == 3)
            px.x = float(src_cam_width) - px.x;
        return px / vec2(float(src_cam_width), float(src_cam_height));
    }
    if (src_projection == 1)
        return (planarProject2Pixel(d, src_pos_offset, src_fov, src_ratio, src_rotation, src_self_rotation) + 1.0) / 2.0;
    if (src_projection == 2)
        return equiProject2Pixel(d, src_rotation, src_equi_h_fov, src_equi_v_fov, true);
    if (src_projection == 3)
        return cylindricalProject2Pixel(d, src_rotation, src_fov, src_ratio, true);
    return vec2(-10.0);
}
)";

// Draw switches of the WarperEngine fragment stages and the circle limit: a
// position passes when it lies in the circle centred in the texture whose
// diameter is the texture's shorter side.
const char* const kWarperDrawSwitches = R"(
uniform float opacity;
uniform int use_circle_limit;
uniform int y_flip;
bool is_in_circle(vec2 coord, vec2 size)
{
    if (use_circle_limit != 1)
        return true;
    vec2 px = coord * size;
    return distance(px, size * 0.5) <= min(size.x, size.y) * 0.5;
}
)";

// The level of detail is worked out only for a source with mip levels
// (`use_level_of_detail`); any other source is read at its base level anyway.
const char* const kWarperQuadFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform int use_level_of_detail;
void main()
{
    vec2 p = TexCoord;
    if (y_flip == 1)
        p.y = 1.0 - p.y;
    float weight;
    vec3 d = warperDestinationDirection(p, weight);
    float valid;
    vec2 uv = warperSourcePosition(d, valid);
    float level = 0.0;
    if (use_level_of_detail == 1 && (dst_projection == 1 || dst_projection == 2) && src_projection == 2) {
        vec2 z = 2.0 * p - 1.0 + vec2(2.0 / float(dst_width), 0.0);
        vec3 n = projectorsReproject2Point(z, dst_projection, dst_projection_2, dst_projection_weight, dst_fov,
            dst_pos_offset, dst_ratio, dst_equi_h_fov, dst_equi_v_fov).xyz;
        float s = length(dst_rotation * d - n);
        float a = 2.0 * 3.14159265359 / float(src_width);
        level = max(0.0, log2(s / a) - 0.5);
    }
    vec2 at = calcTextCoord(uv, 0);
    bool inside = uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0;
    vec4 c = vec4(0.0);
    if (src_projection == 2 || (inside && valid > 0.5 && is_in_circle(at, vec2(textureSize(texture_0, 0))))) {
        vec4 s = fetchTextureMipmap(texture_0, at, level);
        c = vec4(s.rgb, opacity * s.a);
    }
    if (!inside)
        c = vec4(0.0);
    color = c * weight;
}
)";

// Runs the whole mapping per vertex; between vertices the source position is interpolated
// linearly, so the mesh must be fine enough for the lens. aPos is both the clip position and, as
// (aPos.xy + 1) / 2, the destination position: (0, 0) gives (0.5, 0.5). For a camera source, valid
// is (src_camera_fov - r.z) / 5 + 0.5: a limit of 100 and r.z 97.5 give 1.0, while r.z 100 gives
// 0.5, the fragment stage's threshold. The slope lets the edge fall between vertices.
const char* const kWarperGridVertexBody = R"(precision highp int; 
precision highp float; 
layout(location = 0) in vec3 aPos;
out vec2 TexCoord_v;
out float point_valid_v;
out float weight_crystalball_v;
void main()
{
    gl_Position = vec4(aPos, 1.0);
    float weight;
    vec3 d = warperDestinationDirection((aPos.xy + 1.0) / 2.0, weight);
    float valid;
    TexCoord_v = warperSourcePosition(d, valid);
    point_valid_v = valid;
    weight_crystalball_v = weight;
}
)";

// Reads the source at the interpolated position. The seam test discards instead of writing zero,
// because the other copy holds this pixel's colour and could be overwritten. y_flip mirrors the
// source position. An equirectangular source (2) is read without the inside, validity and circle
// tests; other kinds give zero where one fails. opacity scales only alpha, whereas
// weight_crystalball fades all four channels. src_projection is declared here because
// kWarperMapping isn't part of this stage; in the linked program it is the same uniform as the
// vertex stage's.
const char* const kWarperGridFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
in float point_valid;
in float weight_crystalball;
flat in int seam_copy;
out vec4 color;
uniform int src_projection;
void main()
{
    vec2 p = TexCoord;
    if (seam_copy == 1 && (p.x < 0.0 || p.x > 1.0))
        discard;
    if (y_flip == 1)
        p.y = 1.0 - p.y;
    vec2 at = calcTextCoord(p, 0);
    bool inside = p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0;
    vec4 c = vec4(0.0);
    if (src_projection == 2
        || (inside && point_valid > 0.5 && is_in_circle(at, vec2(textureSize(texture_0, 0))))) {
        vec4 s = fetchTexture(texture_0, at);
        c = vec4(s.rgb, opacity * s.a);
    }
    color = c * weight_crystalball;
}
)";

// The rolling-shutter table (80 matrices, one per band of 1/80 of the lens
// height, uploaded as stored) and the matrix of a lens row: the two bands
// around it blended linearly; the row counts from the other edge for a lens
// whose rows are mirrored.
const char* const kRollingShutterTable = R"(
uniform mat3 rs_matrices[80];
mat3 rollingShutterMatrix(float y, int flip, int height)
{
    float row = (flip == 1 || flip == 3) ? float(height) - y : y;
    float b = clamp(row * 80.0 / float(height), 0.0, 79.0);
    float f = b >= 79.0 ? 0.0 : fract(b);
    return (1.0 - f) * rs_matrices[int(floor(b))] + f * rs_matrices[int(ceil(b))];
}
)";

// Maps each output pixel to a direction, turns it by rotation and projects it into the fisheye
// image; pixels past fov_thresh_ become opaque black. Angles arrive in degrees and are used in
// radians. The rolling-shutter matrix depends on the lens row, so the direction is projected once
// for the row, turned by the transposed matrix and projected again. That lookup mirrors the row
// itself, so lens_flip is applied to px afterwards: with src_height 3000 and px.y 600 the band is
// 600 * 80 / 3000 = 16, or 2400 * 80 / 3000 = 64 for mirrored rows.
const char* const kSingleFisheyeFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform float cx;
uniform float cy;
uniform float focal;
uniform float distortion[4];
uniform mat3 R;
uniform float fov_thresh_;
uniform float pos_offset;
uniform int input_y_flip;
uniform int lens_flip;
uniform int src_width;
uniform int src_height;
uniform mat3 rotation;
uniform int use_rolling_shutter;
uniform int proj_mode;
uniform int proj_mode_1;
uniform float projection_weight;
uniform vec2 output_equi_h_fov;
uniform vec2 output_equi_v_fov;
uniform float display_fov;
uniform float ratio;
const float PI = 3.14159265359;
void main()
{
    vec2 uv = TexCoord;
    if (input_y_flip == 1)
        uv.y = 1.0 - uv.y;
    float t = fov_thresh_ / 180.0 * PI;
    vec3 p = projectorsReproject2Point(2.0 * uv - 1.0, proj_mode, proj_mode_1, projection_weight,
        display_fov / (180.0 / PI), pos_offset, ratio, output_equi_h_fov, output_equi_v_fov).xyz;
    vec3 q = rotation * p;
    vec3 r = fisheyeProject2Pixel(q, R, cx, cy, focal, distortion, t);
    bool outside = r.z > t;
    vec2 px = r.xy;
    if (use_rolling_shutter == 1) {
        q = transpose(rollingShutterMatrix(px.y, lens_flip, src_height)) * q;
        px = fisheyeProject2Pixel(q, R, cx, cy, focal, distortion, t).xy;
    }
    if (lens_flip == 1 || lens_flip == 3)
        px.y = float(src_height) - px.y;
    if (lens_flip == 2 || lens_flip == 3)
        px.x = float(src_width) - px.x;
    px /= vec2(float(src_width), float(src_height));
    color = outside ? vec4(0.0, 0.0, 0.0, 1.0) : texture(texture0, calcTextCoord(px, 0));
}
)";

// Each lens has its own coefficients, image size and field of view.
const char* const kStereoFisheyeFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D border_mask_left;
uniform sampler2D border_mask_right;
uniform vec3 rgb_gain0;
uniform vec3 rgb_gain1;
uniform float cx0_;
uniform float cy0_;
uniform float cx1_;
uniform float cy1_;
uniform float focal0_;
uniform float focal1_;
uniform float distortion0_[4];
uniform float distortion1_[4];
uniform mat3 R0;
uniform mat3 R1;
uniform float fov_thresh0_;
uniform float fov_thresh1_;
uniform float pos_offset_;
uniform int lens_flip_0_;
uniform int lens_flip_1_;
uniform int src_width0_;
uniform int src_height0_;
uniform int src_width1_;
uniform int src_height1_;
uniform int proj_mode;
uniform int sub_mode;
uniform int upside_down;
uniform float parallax_param;
uniform vec2 output_equi_h_fov0_;
uniform vec2 output_equi_h_fov1_;
uniform vec2 output_equi_v_fov0_;
uniform vec2 output_equi_v_fov1_;
uniform float border_parallax_distance;
uniform float border_parallax_table[91];
uniform int use_border_mask;
uniform mat3 rotation;
uniform int use_rolling_shutter;
uniform float display_fov;
uniform float ratio;
const float PI = 3.14159265359;
mat3 yawTurn(float a)
{
    return rotationAngleToMatrixYawPitchRoll(0.0, 0.0, a);
}
vec2 lensPosition(vec2 px, int flip, int width, int height)
{
    if (flip == 1 || flip == 3)
        px.y = float(height) - px.y;
    if (flip == 2 || flip == 3)
        px.x = float(width) - px.x;
    return px / vec2(float(width), float(height));
}
void main()
{
    vec2 uv = TexCoord;
    if (upside_down == 1)
        uv = vec2(1.0) - uv;
    float t0 = fov_thresh0_ / 180.0 * PI;
    float t1 = fov_thresh1_ / 180.0 * PI;
    float P = parallax_param * PI / 36.0;
    bool rightHalf = uv.x >= 0.5;
    vec2 half_pos = rightHalf ? vec2(2.0 * uv.x - 1.0, uv.y) : vec2(2.0 * uv.x, uv.y);
    mat3 I = mat3(1.0);
    vec3 p = vec3(0.0, 0.0, 1.0);
    float f = display_fov / 180.0 * PI;
    if (proj_mode == 1) {
        vec2 pos = 2.0 * uv - 1.0;
        mat3 turn = I;
        if (sub_mode == 2) {
            pos = rightHalf ? vec2(4.0 * uv.x - 3.0, 2.0 * uv.y - 1.0) : vec2(4.0 * uv.x - 1.0, 2.0 * uv.y - 1.0);
            turn = rightHalf ? yawTurn(P) : yawTurn(-P);
        }
        p = planarReproject2Point(pos, pos_offset_, f, ratio, turn, I).xyz;
    } else if (proj_mode == 2) {
        if (sub_mode == 2 || sub_mode == 3) {
            if (rightHalf)
                p = equiReproject2Point(half_pos, I, output_equi_h_fov1_ + vec2(P), output_equi_v_fov1_, true);
            else
                p = equiReproject2Point(half_pos, I, output_equi_h_fov0_ - vec2(P), output_equi_v_fov0_, true);
        } else {
            p = equiReproject2Point(uv, I, output_equi_h_fov0_, output_equi_v_fov0_, true);
        }
    } else if (proj_mode == 3) {
        vec2 pos = sub_mode == 2 ? half_pos : uv;
        p = cylindricalReproject2Point(2.0 * pos - 1.0, I, f, ratio, true);
    }
    mat3 turn0 = I;
    mat3 turn1 = I;
    if (proj_mode == 1 && sub_mode == 3) {
        turn0 = yawTurn(P);
        turn1 = yawTurn(-P);
    }
    vec3 q = rotation * p;
    vec3 q0 = rotation * turn0 * p;
    vec3 q1 = rotation * turn1 * p;
    bool outside = atan(sqrt(q.x * q.x + q.y * q.y), q.z) > t0;
    vec2 px0 = fisheyeProject2Pixel(q0, R0, cx0_, cy0_, focal0_, distortion0_, t0).xy;
    vec2 px1 = fisheyeProject2Pixel(q1, R1, cx1_, cy1_, focal1_, distortion1_, t1).xy;
    if (use_rolling_shutter == 1) {
        q0 = transpose(rollingShutterMatrix(px0.y, lens_flip_0_, src_height0_)) * q0;
        q1 = transpose(rollingShutterMatrix(px1.y, lens_flip_1_, src_height1_)) * q1;
        px0 = fisheyeProject2Pixel(q0, R0, cx0_, cy0_, focal0_, distortion0_, t0).xy;
        px1 = fisheyeProject2Pixel(q1, R1, cx1_, cy1_, focal1_, distortion1_, t1).xy;
    }
    bool leftView = sub_mode == 0 || (sub_mode == 2 && !rightHalf);
    if (border_parallax_distance > 0.0) {
        float w = degrees(atan(q.x, q.z));
        int n = int(round(clamp(abs(w), 0.0, 90.0)));
        float a = radians(border_parallax_table[n] / 2.0);
        mat3 turn = leftView ? yawTurn(a) : yawTurn(-a);
        px0 = fisheyeProject2Pixel(q0, R0 * turn, cx0_, cy0_, focal0_, distortion0_, t0).xy;
        px1 = fisheyeProject2Pixel(q1, R1 * turn, cx1_, cy1_, focal1_, distortion1_, t1).xy;
    }
    vec2 n0 = lensPosition(px0, lens_flip_0_, src_width0_, src_height0_);
    vec2 n1 = lensPosition(px1, lens_flip_1_, src_width1_, src_height1_);
    float s = leftView ? 0.0 : 1.0;
    if (use_border_mask == 1 && proj_mode == 2) {
        vec2 mp = sub_mode == 2 ? half_pos : uv;
        s = leftView ? texture(border_mask_left, mp).r : 1.0 - texture(border_mask_right, mp).r;
    }
    if (sub_mode == 3)
        s = 0.5;
    vec4 c0 = vec4(0.0, 0.0, 0.0, 1.0);
    vec4 c1 = vec4(0.0, 0.0, 0.0, 1.0);
    if (s < 1.0) {
        c0 = texture(texture0, n0);
        c0.rgb /= rgb_gain0;
    }
    if (s > 0.0) {
        c1 = texture(texture1, n1);
        c1.rgb /= rgb_gain1;
    }
    color = outside ? vec4(0.0, 0.0, 0.0, 1.0) : c0 * (1.0 - s) + c1 * s;
}
)";

// Shows two textures side by side (modes 0, 3), one above the other (1) or mixed half and half (4,
// 5). Where x is split, n is 1 and stretch 2 widens half the output to a full texture. In modes 0,
// 1 and 4, S zooms both axes so that the shift shows no edge: mode 0 with P = 0.2 has S = 1.25,
// and the left half reads x 0.2 to 1 of texture0, the right half 0 to 0.8 of texture1. A negative
// P swaps these ranges. |P| must stay below 1 and no gain may be 0, as both end in a divisor.
const char* const kZelkoEditFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform int mode;
uniform float parallaxSlider;
uniform float locatingSlider;
uniform float pe_ratio;
uniform vec3 rgb_gain0;
uniform vec3 rgb_gain1;
vec4 corrected(vec4 c, vec3 gain)
{
    return vec4(c.rgb / gain, c.a);
}
void main()
{
    float x = TexCoord.x;
    float y = TexCoord.y;
    float P = parallaxSlider;
    float L = locatingSlider;
    float E = pe_ratio;
    float S = 1.0 / (1.0 - abs(P));
    float n = (mode == 1 || mode == 4 || mode == 5) ? 0.0 : 1.0;
    float stretch = exp2(n);
    vec2 first = vec2(x, y);
    vec2 second = vec2(x, y);
    if (mode == 0 || mode == 1 || mode == 4) {
        first.y = mode == 1 ? (y - 0.25) * 2.0 / S + 0.5 : (y - 0.5) / S + 0.5;
        second.y = mode == 1 ? (y - 0.75) * 2.0 / S + 0.5 : (y - 0.5) / S + 0.5;
        if (P < 0.0) {
            first.x = x * stretch / S;
            second.x = 1.0 - (1.0 - x) * stretch / S;
        } else {
            first.x = 1.0 - (1.0 - x - 0.5 * n) * stretch / S;
            second.x = (x - 0.5 * n) * stretch / S;
        }
    } else if (mode == 3 || mode == 5) {
        float D1 = P > 0.0 ? (1.0 - E) / 2.0 * (L + (1.0 - L) * P) : (1.0 - E) / 2.0 * (L + (1.0 + L) * P);
        float D2 = P > 0.0 ? (1.0 - E) / 2.0 * (L - (1.0 + L) * P) : (1.0 - E) / 2.0 * (L - (1.0 - L) * P);
        first.x = (x * stretch - 0.5) * E + 0.5 + D1;
        second.x = (x * stretch - 0.5) * E - E * n + 0.5 + D2;
    }
    if (mode == 4 || mode == 5)
        color = 0.5 * corrected(texture(texture0, first), rgb_gain0)
            + 0.5 * corrected(texture(texture1, second), rgb_gain1);
    else if (mode == 0 || mode == 3)
        color = x < 0.5 ? corrected(texture(texture0, first), rgb_gain0)
                        : corrected(texture(texture1, second), rgb_gain1);
    else if (mode == 1)
        color = y < 0.5 ? corrected(texture(texture0, first), rgb_gain0)
                        : corrected(texture(texture1, second), rgb_gain1);
    else
        color = corrected(texture(texture1, x < 0.5 ? first : second), rgb_gain1);
}
)";

// Turns each mesh vertex into a viewing direction, applies rotation and finds where that direction
// lies in an equirectangular source. proj_mode must be 1, 2 or 3; otherwise p stays zero, which
// has no direction. In planar mode a negative r.w fades the edge: with smooth_param 30, r.w =
// -0.01 gives weight 1 - 0.3 = 0.7, and from -1/30 downwards it is 0. point_valid_v is fixed at 1
// but can't be dropped, because kSeamSplitGeometry takes it as an input.
const char* const kVrDisplayVertexBody = R"(precision highp int; 
precision highp float; 
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec2 a_texcoord;
out vec2 TexCoord_v;
out float point_valid_v;
out float weight_crystalball_v;
uniform float horizontal_fov;
uniform float display_ratio;
uniform float pos_offset;
uniform float smooth_param;
uniform mat3 rotation;
uniform vec2 output_equi_h_fov;
uniform vec2 output_equi_v_fov;
uniform int proj_mode;
const float tempPI = 3.14159265359;
void main()
{
    gl_Position = vec4(a_position, 1.0);
    float fov = horizontal_fov / (180.0 / tempPI);
    mat3 eye = mat3(1.0);
    vec3 p = vec3(0.0);
    float weight = 1.0;
    vec2 st = a_texcoord;
    if (proj_mode == 1) {
        vec4 r = planarReproject2Point(2.0 * st - 1.0, pos_offset, fov, display_ratio, eye, eye);
        p = r.xyz;
        if (r.w < 0.0)
            weight = max(1.0 + r.w * smooth_param, 0.0);
    } else if (proj_mode == 2) {
        p = equiReproject2Point(st, eye, output_equi_h_fov, output_equi_v_fov, true);
    } else if (proj_mode == 3) {
        p = cylindricalReproject2Point(2.0 * st - 1.0, eye, fov, display_ratio, true);
    }
    TexCoord_v = equiProject2Pixel(rotation * p, eye, output_equi_h_fov, output_equi_v_fov, true);
    point_valid_v = 1.0;
    weight_crystalball_v = weight;
}
)";

// A seam copy outside 0..1 in u is discarded, not painted, because the other copy of the same
// triangle supplies that pixel. An undivided triangle has no such partner, so its outside pixels
// are written as transparent zero, as are those outside in v. The weight scales alpha along with
// the colour.
const char* const kVrDisplayFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
in float point_valid;
in float weight_crystalball;
flat in int seam_copy;
out vec4 color;
uniform sampler2D texture0;
void main()
{
    bool outside = TexCoord.x < 0.0 || TexCoord.x > 1.0 || TexCoord.y < 0.0 || TexCoord.y > 1.0;
    if (seam_copy == 1 && (TexCoord.x < 0.0 || TexCoord.x > 1.0))
        discard;
    color = outside ? vec4(0.0) : texture(texture0, TexCoord) * weight_crystalball;
}
)";

std::string quadVertex()
{
    return std::string(kHeader) + kPassThroughQuadVertex;
}

} // namespace

// Works the mapping out for each pixel, independent of mesh spacing. For a texture_type other than
// 0, or when fetchVariant returns null, the result has a name and vertex text but an empty
// fragment. Callers must test for that: MeshEngine::initGeometry, for instance, takes an empty
// text as the plain textured quad.
LibraryProgram warperQuadProgram(int interpolation_type, int texture_type)
{
    LibraryProgram p;
    p.name = "WarperEngine quad interpolation_type " + std::to_string(interpolation_type) + " texture_type "
        + std::to_string(texture_type);
    p.vertex = quadVertex();
    const char* fetch = fetchVariant(interpolation_type, texture_type);
    if (texture_type != 0 || !fetch)
        return p;
    // The body calls fetchTextureMipmap, so type 2 also gets kFetchAreaLevelFallback, which the
    // grid variant, calling only fetchTexture, leaves out. The body's level compares the step to
    // the next pixel, s, with the source's angle per texel, a: src_width 4000 gives a = 2 * PI /
    // 4000, and s = 4 * a gives log2(4) - 0.5 = 1.5. The max keeps a magnified source at level 0.
    p.fragment = std::string(kHeader) + kLensProjectionFunctions + kRotationFunctions + kBicubicFilter + kAreaFilter
        + fetch + (interpolation_type == 2 ? kFetchAreaLevelFallback : "") + kWarperDrawSwitches
        + kSamplerTexture_0Float + kWarperMapping + kWarperQuadFragmentBody;
    return p;
}

// Puts the mapping in the vertex stage, which is cheap per pixel but only as exact as the mesh is
// fine. The vertex text is filled in even when the fetch variant is missing; fragment and geometry
// then stay empty.
LibraryProgram warperGridProgram(int interpolation_type, int texture_type)
{
    LibraryProgram p;
    p.name = "WarperEngine grid interpolation_type " + std::to_string(interpolation_type) + " texture_type "
        + std::to_string(texture_type);
    p.vertex
        = std::string(kHeader) + kLensProjectionFunctions + kRotationFunctions + kWarperMapping + kWarperGridVertexBody;
    const char* fetch = fetchVariant(interpolation_type, texture_type);
    if (texture_type != 0 || !fetch)
        return p;
    p.fragment = std::string(kHeader) + kBicubicFilter + kAreaFilter + fetch + kWarperDrawSwitches
        + kSamplerTexture_0Float + kWarperGridFragmentBody;
    // This stage is required: it turns the vertex outputs ending in _v into the inputs the
    // fragment body reads. Without it TexCoord, point_valid and weight_crystalball would have no
    // source and the program wouldn't link.
    p.geometry = std::string(kHeader) + kSeamSplitGeometry;
    return p;
}

// The braces fill name, vertex and fragment in that order and leave geometry unset. The fragment
// body uses texture0 without declaring it, so the sampler text has to be in front;
// kRollingShutterTable supplies rollingShutterMatrix.
LibraryProgram singleFisheyeProgram()
{
    return { "SingleFisheyeWarper", quadVertex(),
        std::string(kHeader) + kSamplerTexture0Float + kLensProjectionFunctions + kRollingShutterTable
            + kSingleFisheyeFragmentBody };
}

// Both lenses are projected for each pixel and s picks between them: 0 reads only texture0, 1 only
// texture1, and sub_mode 3 mixes them at 0.5. With proj_mode 1 and sub_mode 2 each output half is
// a full view: uv.x 0.25 and 0.75 both give pos.x 0, the centre. parallax_param 1 makes P = PI /
// 36, or 5 degrees, applied with opposite signs to the two views. The body declares its own
// samplers, so no sampler text is joined in.
LibraryProgram stereoFisheyeProgram()
{
    return { "StereoFisheyeWarper", quadVertex(),
        std::string(kHeader) + kLensProjectionFunctions + kRotationFunctions + kRollingShutterTable
            + kStereoFisheyeFragmentBody };
}

// Modes 3 and 5 slide a window of width E: with E = 0.8 and P = L = 0, the left half of mode 3
// reads x 0.1 to 0.9. For P and L within -1..1 and E within 0..1, the shifts stay within (1 - E) /
// 2, which keeps the window inside the texture. Any other mode, such as 2, shows texture1 alone
// over the whole output.
LibraryProgram zelkoEditProgram()
{
    return { "StudioZELKOEditEngine", quadVertex(), std::string(kHeader) + kZelkoEditFragmentBody };
}

LibraryProgram vrDisplayLiveProgram()
{
    LibraryProgram p { "VRDisplayLiveEngine", std::string(kHeader) + kLensProjectionFunctions + kVrDisplayVertexBody,
        std::string(kHeader) + kVrDisplayFragmentBody };
    // The vertex outputs carry the same names as the grid warper's, which is why the same seam
    // stage fits.
    p.geometry = std::string(kHeader) + kSeamSplitGeometry;
    return p;
}

// No reprojection happens here: the fragment is a plain lookup of texture0, with the same body
// MeshEngine uses for an empty fragment text.
LibraryProgram zelkoStabilizeProgram()
{
    return { "ZELKOStabilizeEngine", quadVertex(), std::string(kHeader) + kSamplerTexture0Float + kPlainQuadFragment };
}

std::vector<LibraryProgram> reprojectionPrograms()
{
    std::vector<LibraryProgram> programs;
    // Texture type 0 is the only one that yields a fragment, so the loop varies just the
    // interpolation: 3 * 2 warper programs, and with the five below 11 in all.
    for (int i = 0; i <= 2; ++i) {
        programs.push_back(warperQuadProgram(i, 0));
        programs.push_back(warperGridProgram(i, 0));
    }
    programs.push_back(singleFisheyeProgram());
    programs.push_back(stereoFisheyeProgram());
    programs.push_back(zelkoEditProgram());
    programs.push_back(vrDisplayLiveProgram());
    programs.push_back(zelkoStabilizeProgram());
    return programs;
}

void registerReprojectionPrograms()
{
    static std::once_flag once;
    // Repeated or concurrent calls register the set once, and a concurrent caller waits until it
    // is done. If the lambda throws, the flag stays unset and the next call starts over from the
    // first program.
    std::call_once(once, [] {
        for (const LibraryProgram& p : reprojectionPrograms())
            registerProgram(p);
    });
}

} // namespace glsl
} // namespace velmor
