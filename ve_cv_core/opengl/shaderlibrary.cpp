/*
 * Holds GLSL snippets as strings, joins them into complete shader programs and compiles those as a
 * check. Every joined text starts with kHeader, then come the functions a later snippet calls,
 * then a body with main(), because GLSL needs a name declared before it is used. fetchVariant and
 * samplerPairDeclarations pick the snippets that differ by interpolation and texture type, under
 * function and sampler names that stay the same. selfTest builds the programs from libraryPrograms
 * together with those that engines added through registerProgram. The registered list is shared
 * state behind a mutex.
 */
#include "ve_cv_core/opengl/shaderlibrary.h"

#include <mutex>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {
namespace glsl {

// Has to come first in a program, since #version may be preceded only by blanks and comments.
// calcTextCoord drops z and w without dividing, so the matrices should be affine. Uniforms start
// at zero after linking, so until textMatx is uploaded every coordinate becomes (0, 0).
const char* const kHeader = R"(#version 330 core
precision highp float;
uniform mat4 textMatx[2];
vec2 calcTextCoord(vec2 origTextCoord, int textMatxID)
{
    vec4 t = textMatx[textMatxID] * vec4(origTextCoord, 0.0, 1.0);
    return t.xy;
}
)";

// Both statements end in a newline, so a body can be appended directly.
const char* const kBodyPrecision = "precision highp int; \nprecision highp float; \n";

// Takes aPos as clip coordinates with w = 1, so no camera matrix is involved. It has no #version
// line of its own and needs kHeader in front.
const char* const kPassThroughQuadVertex = R"(precision highp int; 
precision highp float; 
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aTexCoord;
out vec2 TexCoord;
void main()
{
    TexCoord = aTexCoord;
    gl_Position = vec4(aPos, 1.0);
}
)";

// Expects kHeader and a declaration of texture0 before it. Unset uniforms are harmless here: scale
// 0 counts as 1, and alpha 0 leaves the sampled alpha as it is, so alpha 0 does not hide the quad.
// The flip comes before the texture matrix, so it mirrors the quad's coordinates and not the
// transformed ones. scale multiplies the alpha channel too; with scale 2 and alpha 0.5 the sampled
// alpha ends up unchanged.
const char* const kPlainQuadFragment = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform int vflip;
uniform float scale;
uniform float alpha;
void main()
{
    vec2 coord = TexCoord;
    if (vflip == 1)
        coord.y = 1.0 - coord.y;
    float s = scale > 0.0 ? scale : 1.0;
    color = texture(texture0, calcTextCoord(coord, 0)) * s;
    if (alpha > 0.0)
        color.a *= alpha;
}
)";

// The sampler declarations are separate from the functions so that a program adds just the ones
// its body names. The type has to match the texture's format: integer textures need usampler2D,
// and normalized or float ones need sampler2D.
const char* const kSamplerTexture_0Float = "uniform sampler2D texture_0;\n";
const char* const kSamplerTexture_1Float = "uniform sampler2D texture_1;\n";
const char* const kSamplerTexture_0Uint = "uniform usampler2D texture_0;\n";
const char* const kSamplerTexture_1Uint = "uniform usampler2D texture_1;\n";
const char* const kSamplerTexture0Float = "uniform sampler2D texture0;\n";
const char* const kSamplerTexturePairFloat = "uniform sampler2D texture0; uniform sampler2D texture1;\n";

// Integer textures cannot be filtered by the hardware: the mean of a vertical
// and a horizontal two-tap interpolation from the texel under the point.
const char* const kIntegerBilinearFilter = R"(
uvec4 textureBilinear(highp usampler2D tex, vec2 coords)
{
    ivec2 size = textureSize(tex, 0);
    vec2 p = coords * vec2(size);
    vec2 w = fract(p);
    ivec2 base = ivec2(floor(p));
    ivec2 last = size - ivec2(1);
    vec4 top = clamp(vec4(texelFetch(tex, clamp(base, ivec2(0), last), 0)), 0.0, 65535.0);
    vec4 bottom = clamp(vec4(texelFetch(tex, clamp(base + ivec2(0, 1), ivec2(0), last), 0)), 0.0, 65535.0);
    vec4 left = top;
    vec4 right = clamp(vec4(texelFetch(tex, clamp(base + ivec2(1, 0), ivec2(0), last), 0)), 0.0, 65535.0);
    vec4 sum = top * (1.0 - w.y) + bottom * w.y + left * (1.0 - w.x) + right * w.x;
    // Rounded, so that a flat image stays exactly flat.
    uvec4 result = uvec4(clamp(sum * 0.5 + 0.5, 0.0, 65535.0));
    result.a = 65535u;
    return result;
}
)";

const char* const kBicubicFilter = R"(
uniform float A_adjust;
void cubic(float x, out float coeffs[4])
{
    float A = -0.75 - A_adjust;
    float x1 = x + 1.0;
    float y = 1.0 - x;
    coeffs[0] = ((A * x1 - 5.0 * A) * x1 + 8.0 * A) * x1 - 4.0 * A;
    coeffs[1] = ((A + 2.0) * x - (A + 3.0)) * x * x + 1.0;
    coeffs[2] = ((A + 2.0) * y - (A + 3.0)) * y * y + 1.0;
    coeffs[3] = 1.0 - coeffs[0] - coeffs[1] - coeffs[2];
}
mat4 bicubic(float coeffx[4], float coeffy[4])
{
    mat4 m;
    for (int k1 = 0; k1 < 4; ++k1)
        for (int k2 = 0; k2 < 4; ++k2)
            m[k1][k2] = coeffx[k1] * coeffy[k2];
    return m;
}
vec4 textureBicubic(highp sampler2D tex, vec2 coords)
{
    vec2 size = vec2(textureSize(tex, 0));
    vec2 p = coords * size - 0.5;
    vec2 f = fract(p);
    vec2 base = p - f;
    float cx[4];
    float cy[4];
    cubic(f.x, cx);
    cubic(f.y, cy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += texture(tex, (base + vec2(float(j) - 0.5, float(i) - 0.5)) / size) * (cx[j] * cy[i]);
    return sum;
}
vec4 textureBicubicMipmap(highp sampler2D tex, vec2 coords, float mipmap_level)
{
    vec2 size = vec2(textureSize(tex, 0));
    vec2 p = coords * size - 0.5;
    vec2 f = fract(p);
    vec2 base = p - f;
    float cx[4];
    float cy[4];
    cubic(f.x, cx);
    cubic(f.y, cy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += textureLod(tex, (base + vec2(float(j) - 0.5, float(i) - 0.5)) / size, mipmap_level) * (cx[j] * cy[i]);
    return sum;
}
uvec4 textureBicubicUint(highp usampler2D tex, vec2 coords)
{
    vec2 size = vec2(textureSize(tex, 0));
    vec2 p = coords * size - 0.5;
    vec2 f = fract(p);
    vec2 base = p - f;
    float cx[4];
    float cy[4];
    cubic(f.x, cx);
    cubic(f.y, cy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += vec4(texture(tex, (base + vec2(float(j) - 0.5, float(i) - 0.5)) / size)) * (cx[j] * cy[i]);
    // The kernel's negative lobes can undershoot 0; unsigned conversion of a negative is undefined.
    return uvec4(max(sum, vec4(0.0)));
}
)";

// Box average over area_x_scale_int by area_y_scale_int texels, where 0 counts as 4. When both
// scales are at most 2, a single fetch is used instead. The first `scale` taps weigh 1 / scale and
// the others 0, so a scale must not exceed 4: at 5, the four weights of 0.2 would add up to only
// 0.8. The start offset centres the taps on the point: scale 4 gives -1.5, -0.5, 0.5, 1.5 and
// scale 3 gives -1, 0, 1. textureAreaBigBlur uses 16 equal weights and spreads the taps by
// span_ratio; 2.0 puts them at -3, -1, 1 and 3 texels.
const char* const kAreaFilter = R"(
uniform int area_x_scale_int;
uniform int area_y_scale_int;
void area_onedim(int scale_x, out float coeffs[4])
{
    for (int i = 0; i < 4; ++i)
        coeffs[i] = i < scale_x ? 1.0 / float(scale_x) : 0.0;
}
void area_twodims(float coeffx[4], float coeffy[4], out float coeffs[16])
{
    for (int k1 = 0; k1 < 4; ++k1)
        for (int k2 = 0; k2 < 4; ++k2)
            coeffs[4 * k1 + k2] = coeffy[k1] * coeffx[k2];
}
vec4 textureArea(highp sampler2D tex, vec2 coords)
{
    int sx = area_x_scale_int == 0 ? 4 : area_x_scale_int;
    int sy = area_y_scale_int == 0 ? 4 : area_y_scale_int;
    if (sx <= 2 && sy <= 2)
        return texture(tex, coords);
    vec2 size = vec2(textureSize(tex, 0));
    vec2 p = coords * size;
    float cx[4];
    float cy[4];
    float w[16];
    area_onedim(sx, cx);
    area_onedim(sy, cy);
    area_twodims(cx, cy, w);
    vec2 start = vec2(1.0 - float(sx + 1) / 2.0, 1.0 - float(sy + 1) / 2.0);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += texture(tex, (p + start + vec2(float(j), float(i))) / size) * w[4 * i + j];
    return sum;
}
uvec4 textureAreaUint(highp usampler2D tex, vec2 coords)
{
    int sx = area_x_scale_int == 0 ? 4 : area_x_scale_int;
    int sy = area_y_scale_int == 0 ? 4 : area_y_scale_int;
    if (sx <= 2 && sy <= 2)
        return texture(tex, coords);
    vec2 size = vec2(textureSize(tex, 0));
    vec2 p = coords * size;
    float cx[4];
    float cy[4];
    float w[16];
    area_onedim(sx, cx);
    area_onedim(sy, cy);
    area_twodims(cx, cy, w);
    vec2 start = vec2(1.0 - float(sx + 1) / 2.0, 1.0 - float(sy + 1) / 2.0);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += vec4(texture(tex, (p + start + vec2(float(j), float(i))) / size)) * w[4 * i + j];
    return uvec4(max(sum, vec4(0.0)));
}
vec4 textureAreaBigBlur(highp sampler2D tex, vec2 coords, float span_ratio)
{
    vec2 size = vec2(textureSize(tex, 0));
    vec2 p = coords * size;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += texture(tex, (p + (vec2(-1.5, -1.5) + vec2(float(j), float(i))) * span_ratio) / size) * 0.0625;
    return sum;
}
)";

// Each factor is the transpose of the usual right-handed rotation by its angle;
// transpose(mat3(...)) lets the rows read as written.
const char* const kRotationFunctions = R"(
mat3 rotationMatrixZ(float r)
{
    float c = cos(r), s = sin(r);
    return transpose(mat3(c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0));
}
mat3 rotationMatrixX(float p)
{
    float c = cos(p), s = sin(p);
    return transpose(mat3(1.0, 0.0, 0.0, 0.0, c, s, 0.0, -s, c));
}
mat3 rotationMatrixY(float y)
{
    float c = cos(y), s = sin(y);
    return transpose(mat3(c, 0.0, -s, 0.0, 1.0, 0.0, s, 0.0, c));
}
mat3 rotationAngleToMatrixYawPitchRoll(float roll, float pitch, float yaw)
{
    return rotationMatrixZ(roll) * rotationMatrixX(pitch) * rotationMatrixY(yaw);
}
mat3 rotationAngleToMatrix(float roll, float pitch, float yaw)
{
    return rotationMatrixY(yaw) * rotationMatrixX(pitch) * rotationMatrixZ(roll);
}
)";

// The Project functions turn a direction into image coordinates, and the Reproject functions go
// back using transpose(R) as the inverse, so R has to be a pure rotation. Past thetaThreshold the
// camera projections keep 1% of the excess angle: with threshold 1.6, 2.6 becomes 1.61, while the
// unreduced 2.6 is returned in z for the caller to test. undistort_scale runs 20 steps with
// weights falling from 1.0 to 0.05, and returns early at angle 0, where its final division would
// be 0 / 0. planarProject2Pixel answers (-5, -5) for points behind its viewpoint.
const char* const kLensProjectionFunctions = R"(
float distort_scale(float theta, float k1, float k2, float k3, float k4)
{
    float t2 = theta * theta;
    return 1.0 + k1 * t2 + k2 * t2 * t2 + k3 * t2 * t2 * t2 + k4 * t2 * t2 * t2 * t2;
}
float distort(float theta, float k1, float k2, float k3, float k4)
{
    return theta * distort_scale(theta, k1, k2, k3, k4);
}
float undistort_scale(float theta_d, float k1, float k2, float k3, float k4)
{
    if (theta_d == 0.0 || (k1 == 0.0 && k2 == 0.0 && k3 == 0.0 && k4 == 0.0))
        return 1.0;
    float theta = theta_d;
    for (int i = 0; i < 20; ++i) {
        float d = distort_scale(theta, k1, k2, k3, k4);
        theta = theta - (d * theta - theta_d) / d * float(20 - i) / 20.0;
    }
    return theta / theta_d;
}
float undistort(float theta, float k1, float k2, float k3, float k4)
{
    return theta * undistort_scale(theta, k1, k2, k3, k4);
}
vec3 fisheyeProject2Pixel(vec3 Point3, mat3 R, float cx, float cy, float focal, float distortion[4], float thetaThreshold)
{
    vec3 q = R * Point3;
    float l = length(q.xy);
    float theta = atan(l, q.z);
    float t = theta > thetaThreshold ? thetaThreshold + (theta - thetaThreshold) * 0.01 : theta;
    float r = focal * distort(t, distortion[0], distortion[1], distortion[2], distortion[3]);
    vec2 dir = l > 0.0 ? q.xy / l : vec2(0.0);
    return vec3(cx + r * dir.x, cy + r * dir.y, theta);
}
vec3 fisheyeReproject2Point(vec2 coords, mat3 R, float cx, float cy, float focal, float distortion[4])
{
    vec2 d = coords - vec2(cx, cy);
    float rho = length(d);
    float theta = undistort(rho / focal, distortion[0], distortion[1], distortion[2], distortion[3]);
    vec3 ray = rho > 0.0 ? vec3(sin(theta) * d.x / rho, sin(theta) * d.y / rho, cos(theta)) : vec3(0.0, 0.0, cos(theta));
    return transpose(R) * ray;
}
vec3 rectilinearCameraProject2Pixel(vec3 Point3, mat3 R, float cx, float cy, float focal, float distortion[4], float thetaThreshold)
{
    vec3 q = R * Point3;
    float l = length(q.xy);
    float theta = atan(l, q.z);
    float t = theta > thetaThreshold ? thetaThreshold + (theta - thetaThreshold) * 0.01 : theta;
    float r = focal * tan(distort(t, distortion[0], distortion[1], distortion[2], distortion[3]));
    vec2 dir = l > 0.0 ? q.xy / l : vec2(0.0);
    return vec3(cx + r * dir.x, cy + r * dir.y, theta);
}
vec3 rectilinearCameraReproject2Point(vec2 coords, mat3 R, float cx, float cy, float focal, float distortion[4])
{
    vec2 d = coords - vec2(cx, cy);
    float rho = length(d);
    float theta = undistort(atan(rho / focal), distortion[0], distortion[1], distortion[2], distortion[3]);
    vec3 ray = rho > 0.0 ? vec3(sin(theta) * d.x / rho, sin(theta) * d.y / rho, cos(theta)) : vec3(0.0, 0.0, cos(theta));
    return transpose(R) * ray;
}
float dist(vec3 p)
{
    return length(p);
}
vec4 c_l_intersection(vec3 o, vec3 s, vec3 t, float r)
{
    vec3 v = (t - s) / length(t - s);
    vec3 op = o - s;
    float b = dot(op, v);
    float delta = 4.0 * (b * b - dot(op, op) + r * r);
    float w = delta;
    delta = max(delta, 0.0);
    float dd = sqrt(delta);
    vec3 p1 = s + (b + dd / 2.0) * v;
    vec3 p2 = s + (b + dd / 2.0 - dd) * v;
    bool first = (p1.z >= p2.z && t.z >= s.z) || (p1.z <= p2.z && t.z <= s.z);
    return vec4(first ? p1 : p2, w);
}
vec2 splitFov(float fov, float ratio)
{
    if (ratio >= 1.0)
        return vec2(fov, 2.0 * atan(tan(fov / 2.0) / ratio));
    return vec2(2.0 * atan(tan(fov / 2.0) * ratio), fov);
}
vec4 planarReproject2Point(vec2 coords, float pos_offset, float fov, float ratio, mat3 rotation, mat3 self_rotation)
{
    vec2 hv = splitFov(fov, ratio);
    vec3 p = vec3(coords.x * tan(hv.x / 2.0) * (1.0 - pos_offset), coords.y * tan(hv.y / 2.0) * (1.0 - pos_offset), 0.0);
    p = self_rotation * p;
    p.z += 1.0;
    vec4 hit = c_l_intersection(vec3(0.0), vec3(0.0, 0.0, pos_offset), p, 1.0);
    return vec4(transpose(rotation) * hit.xyz, hit.w);
}
vec2 planarProject2Pixel(vec3 Point, float pos_offset, float fov, float ratio, mat3 R, mat3 self_rotation)
{
    vec3 q = R * Point;
    q.z += 1.0;
    vec3 qs = transpose(self_rotation) * q;
    float X = qs.x;
    float Y = qs.y;
    float Z = qs.z - 1.0;
    bool behind = pos_offset > -1.01 ? Z < pos_offset + 0.0001 : Z < 0.0000001;
    if (behind)
        return vec2(-5.0, -5.0);
    vec2 hv = splitFov(fov, ratio);
    return vec2(X / tan(hv.x / 2.0) / (Z - pos_offset), Y / tan(hv.y / 2.0) / (Z - pos_offset));
}
vec3 rectilinearReproject2Point(float x, float y, float fov, float ratio)
{
    vec2 hv = splitFov(fov, ratio);
    return normalize(vec3(x * tan(hv.x / 2.0), y * tan(hv.y / 2.0), 1.0));
}
vec3 equiReproject2Point(vec2 coords, mat3 R, vec2 h_fov, vec2 v_fov, bool is_horizontal)
{
    float a = coords.x * (h_fov.y - h_fov.x) + h_fov.x;
    float b = coords.y * (v_fov.y - v_fov.x) + v_fov.x;
    vec3 v = is_horizontal ? vec3(sin(b) * sin(a), -cos(b), sin(b) * cos(a))
                           : vec3(-cos(a), sin(a) * sin(b), sin(a) * cos(b));
    return transpose(R) * v;
}
vec2 equiProject2Pixel(vec3 Point, mat3 R, vec2 h_fov, vec2 v_fov, bool is_horizontal)
{
    vec3 q = R * Point;
    float len = length(q);
    float a;
    float b;
    if (is_horizontal) {
        a = -atan(-q.x, q.z);
        float c = len > 0.0 ? clamp(q.y / len, -1.0, 1.0) : 0.0;
        b = 3.14159265359 - acos(c);
    } else {
        b = -atan(-q.y, q.z);
        float c = len > 0.0 ? clamp(q.x / len, -1.0, 1.0) : 0.0;
        a = 3.14159265359 - acos(c);
    }
    return vec2((a - h_fov.x) / (h_fov.y - h_fov.x), (b - v_fov.x) / (v_fov.y - v_fov.x));
}
vec3 cylindricalReproject2Point(vec2 coords, mat3 R, float fov, float ratio, bool is_horizontal)
{
    vec3 v;
    if (is_horizontal) {
        float h = fov;
        float vf = 2.0 * atan(h * 1.73205080757 / 3.14159265359 / ratio);
        v = vec3(sin(coords.x * h / 2.0), coords.y * tan(vf / 2.0), cos(coords.x * h / 2.0));
    } else {
        float vf = fov;
        float h = 2.0 * atan(vf * 1.73205080757 / 3.14159265359 * ratio);
        v = vec3(coords.x * tan(h / 2.0), sin(coords.y * vf / 2.0), cos(coords.y * vf / 2.0));
    }
    return transpose(R) * normalize(v);
}
vec2 cylindricalProject2Pixel(vec3 Point, mat3 R, float fov, float ratio, bool is_horizontal)
{
    vec3 q = R * Point;
    if (is_horizontal) {
        float h = fov;
        float vf = 2.0 * atan(h * 1.73205080757 / 3.14159265359 / ratio);
        float a = -atan(-q.x, q.z);
        float t = q.y / sqrt(q.x * q.x + q.z * q.z);
        return vec2((a + h / 2.0) / h, (t - tan(-vf / 2.0)) / (tan(vf / 2.0) - tan(-vf / 2.0)));
    }
    float vf = fov;
    float h = 2.0 * atan(vf * 1.73205080757 / 3.14159265359 * ratio);
    float t = q.x / sqrt(q.y * q.y + q.z * q.z);
    float b = -atan(-q.y / q.z);
    return vec2((t - tan(-h / 2.0)) / (tan(h / 2.0) - tan(-h / 2.0)), (b + vf / 2.0) / vf);
}
vec3 slerp(vec3 start, vec3 end, float percent)
{
    float d = dot(start, end);
    float theta = acos(clamp(d, -1.0, 1.0)) * percent;
    vec3 rel = end - start * d;
    float len = length(rel);
    if (len <= 0.0)
        return start;
    vec3 u = rel / len;
    return start * cos(theta) + u * sin(theta);
}
vec4 projectorReprojectOne(int mode, vec2 coord, float fov, float pos_offset, float dst_ratio, vec2 equi_h_fov, vec2 equi_v_fov)
{
    mat3 I = mat3(1.0);
    if (mode == 1)
        return planarReproject2Point(coord, pos_offset, fov, dst_ratio, I, I);
    if (mode == 2)
        return vec4(equiReproject2Point((coord + 1.0) / 2.0, I, equi_h_fov, equi_v_fov, true), 0.0);
    if (mode == 3)
        return vec4(cylindricalReproject2Point(coord, I, fov, dst_ratio, true), 0.0);
    return vec4(0.0);
}
vec4 projectorsReproject2Point(vec2 coord, int proj_mode_0, int proj_mode_1, float projection_weight, float fov,
                               float pos_offset, float dst_ratio, vec2 equi_h_fov, vec2 equi_v_fov)
{
    vec4 p0 = projectorReprojectOne(proj_mode_0, coord, fov, pos_offset, dst_ratio, equi_h_fov, equi_v_fov);
    if (proj_mode_1 > 0 && projection_weight > 0.0 && proj_mode_1 != proj_mode_0) {
        vec4 p1 = projectorReprojectOne(proj_mode_1, coord, fov, pos_offset, dst_ratio, equi_h_fov, equi_v_fov);
        return vec4(slerp(p0.xyz, p1.xyz, projection_weight), p0.w);
    }
    return p0;
}
)";

// A byte flow texture stores (flow + 50) * 4, a float one the flow itself; the
// engines set the two scale uniforms by the texture's type.
const char* const kSeamFlowFunctions = R"(
uniform float flow_scale_minval;
uniform float flow_scale_multiplier;
float decodeFlow(sampler2D tex, vec2 at)
{
    return textureLod(tex, at, 0.0).r * 255.0 / flow_scale_multiplier + flow_scale_minval;
}
// The angle (radians) the corrected lens (roll A, focal scale g) gives to the
// pixel where the uncorrected lens sees its boundary `thr` at azimuth `idx` degrees.
float correctedFieldThreshold(float idx, float thr, mat3 R, mat3 A, float cx, float cy, float focal, float g,
                              float distortion[4])
{
    vec3 e = transpose(rotationAngleToMatrix(radians(idx), thr, 0.0)) * vec3(0.0, 0.0, 1.0);
    vec2 b = fisheyeProject2Pixel(e, mat3(1.0), cx, cy, focal, distortion, thr).xy;
    vec3 X = fisheyeReproject2Point(b, A * R, cx, cy, focal * g, distortion);
    vec3 Y = (A * R) * X;
    return atan(length(Y.xy), Y.z);
}
)";

// returnBlendingW takes its angles in degrees but max_transition_distance in radians. The result
// is 1 below the band, 0 above it and 0.5 at its centre. A band wider than the maximum is trimmed
// equally at both ends: feather 20 allows pi * 0.04 = 0.126 radians, about 7.2 degrees, so a band
// of 80 to 100 shrinks to about 86.4 to 93.6. A negative maximum turns the trimming off. A higher
// power steepens the middle; feather 20 gives 4.4. If both distances are 0, as at the centre with
// feather 0, the early 0.5 avoids dividing by zero.
const char* const kSeamBlendingFunctions = R"(
float returnMaxTransitionDistance(float feather)
{
    return 3.14159265359 * (feather / 100.0) * (feather / 100.0);
}
float returnBlendingPower(float feather)
{
    return 2.0 + (100.0 - feather) / 100.0 * 3.0;
}
float returnBlendingW(float theta_0, float theta_center, float theta_range, float max_transition_distance, float blending_power)
{
    float t = radians(theta_0);
    float low = radians(theta_center) - radians(theta_range);
    float up = radians(theta_center) + radians(theta_range);
    if (t > up)
        return 0.0;
    float black = max(t - low, 0.0);
    float white = max(up - t, 0.0);
    if (max_transition_distance >= 0.0 && black + white > max_transition_distance) {
        float e = (black + white - max_transition_distance) / 2.0;
        if (black < e)
            return 1.0;
        if (white < e)
            return 0.0;
        black -= e;
        white -= e;
    }
    float bp = pow(black, blending_power);
    float wp = pow(white, blending_power);
    if (bp + wp <= 0.0)
        return 0.5;
    return ((wp - bp) / (bp + wp) + 1.0) / 2.0;
}
)";

// Multiplies by the shading gain in linear light: texture_gamma_inv decodes, the gain is applied,
// texture_gamma encodes again, and alpha passes through. The (n - 1) / n and 0.5 / n terms map 0
// and 1 to the centres of the first and last texels, so the tables are not read at their edges.
// Both curves use the width of texture_gamma, so the two have to be equally wide. With
// use_clip_strength the gain fades towards 1 in bright pixels: a maximum channel of 0.5 gives
// strength 0.75, which turns a gain of 1.4 into 1.3.
const char* const kLensShading = R"(
uniform sampler2D texture_map_0;
uniform sampler2D texture_map_1;
uniform sampler2D texture_gamma;
uniform sampler2D texture_gamma_inv;
uniform int use_clip_strength;
vec4 lens_shading(vec4 color, vec2 coord, int index)
{
    vec2 n0 = vec2(textureSize(texture_map_0, 0));
    vec2 n1 = vec2(textureSize(texture_map_1, 0));
    vec3 shade0 = texture(texture_map_0, coord * (n0 - 1.0) / n0 + 0.5 / n0).rgb;
    vec3 shade1 = texture(texture_map_1, coord * (n1 - 1.0) / n1 + 0.5 / n1).rgb;
    float clipStrength = 1.0;
    if (use_clip_strength == 1) {
        float m = max(color.r, max(color.g, color.b));
        clipStrength = max(1.0 - m * m, 0.0);
    }
    float g = float(textureSize(texture_gamma, 0).x);
    vec3 c = color.rgb * (g - 1.0) / g + 0.5 / g;
    vec3 lin = vec3(texture(texture_gamma_inv, vec2(c.r, 0.5)).r, texture(texture_gamma_inv, vec2(c.g, 0.5)).r,
                    texture(texture_gamma_inv, vec2(c.b, 0.5)).r);
    vec3 shade = index == 0 ? shade0 : shade1;
    lin *= vec3(1.0) + (shade - vec3(1.0)) * clipStrength;
    vec3 e = lin * (g - 1.0) / g + 0.5 / g;
    return vec4(texture(texture_gamma, vec2(e.r, 0.5)).r, texture(texture_gamma, vec2(e.g, 0.5)).r,
                texture(texture_gamma, vec2(e.b, 0.5)).r, color.a);
}
)";

// Three alternative corrections that leave alpha untouched. The linear one divides by rgb_gain, so
// no component may be 0. Histogram matching looks up Y, U and V separately, in textures 0 to 2 for
// camera 0 and 3 to 5 for camera 1, whose entries are on a 0 to 255 scale; another index only
// makes the trip to YUV and back. The indices are written out because GLSL 3.30 requires constant
// indices for sampler arrays. The exponential one computes x * c + y * c * c + z: (1.2, -0.2,
// 0.01) turns 0.5 into 0.56, and (1, 0, 0) only clamps.
const char* const kColorCorrection = R"(
uniform sampler2D texture_hist[6];
vec3 rgb2yuv_fullswing(vec3 rgb)
{
    return vec3(0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b,
                0.5 - 0.168736 * rgb.r - 0.331264 * rgb.g + 0.5 * rgb.b,
                0.5 + 0.5 * rgb.r - 0.418688 * rgb.g - 0.081312 * rgb.b);
}
vec3 yuv2rgb_fullswing(vec3 yuv)
{
    return vec3(yuv.x + 1.402 * (yuv.z - 0.5),
                yuv.x - 0.3441 * (yuv.y - 0.5) - 0.7141 * (yuv.z - 0.5),
                yuv.x + 1.7720 * (yuv.y - 0.5));
}
vec4 colorCorrectionLinear(vec4 color_in, vec3 rgb_gain)
{
    return vec4(color_in.rgb / rgb_gain, color_in.a);
}
vec4 colorCorrectionHistogramMatching(vec4 color_in, int cam_idx)
{
    vec3 yuv = rgb2yuv_fullswing(color_in.rgb);
    if (cam_idx == 0) {
        yuv = vec3(texture(texture_hist[0], vec2(yuv.x, 0.5)).r, texture(texture_hist[1], vec2(yuv.y, 0.5)).r,
                   texture(texture_hist[2], vec2(yuv.z, 0.5)).r) / 255.0;
    } else if (cam_idx == 1) {
        yuv = vec3(texture(texture_hist[3], vec2(yuv.x, 0.5)).r, texture(texture_hist[4], vec2(yuv.y, 0.5)).r,
                   texture(texture_hist[5], vec2(yuv.z, 0.5)).r) / 255.0;
    }
    return vec4(yuv2rgb_fullswing(yuv), color_in.a);
}
vec4 colorCorrectionExponential(vec4 color_in, vec3 r_expGain, vec3 g_expGain, vec3 b_expGain)
{
    vec3 c = color_in.rgb;
    return vec4(clamp(r_expGain.x * c.r + r_expGain.y * c.r * c.r + r_expGain.z, 0.0, 1.0),
                clamp(g_expGain.x * c.g + g_expGain.y * c.g * c.g + g_expGain.z, 0.0, 1.0),
                clamp(b_expGain.x * c.b + b_expGain.y * c.b * c.b + b_expGain.z, 0.0, 1.0), color_in.a);
}
)";

// Each matrix is written row by row into the mat3 constructor and applied as
// transpose(matrix) * vector.
const char* const kColorSpace = R"(
uniform int is_full_swing;
uniform int color_space;
const mat3 bt709_rgb2yuv = mat3(0.213, 0.715, 0.072, -0.114257813, -0.384765625, 0.499023438, 0.499023438, -0.453125, -0.045898438);
const mat3 bt709_yuv2rgb = mat3(1.0, 0.000789165, 1.577260924, 1.0, -0.187488839, -0.469761632, 1.0, 1.859533718, -0.001069579);
const mat3 bt2020_rgb2yuv = mat3(0.263, 0.678, 0.059, -0.139921722, -0.360078278, 0.5, 0.5, -0.459882583, -0.040117417);
const mat3 bt2020_yuv2rgb = mat3(1.0, 0.000272258, 1.47407619, 1.0, -0.163883224, -0.571861646, 1.0, 1.882054611, 0.000680645);
const mat3 bt601_pelvo_rgb2yuv = mat3(0.298828125, 0.5869140625, 0.1142578125, -0.1689453125, -0.3310546875, 0.5, 0.5, -0.4189453125, -0.0810546875);
const mat3 bt601_pelvo_yuv2rgb = mat3(1.0, -0.0013, 1.4019, 1.0, -0.3443, -0.7140, 1.0, 1.7716, 0.0010);
vec3 yuv2rgb(vec3 yuv, int is_full_swing, int color_space)
{
    vec3 c = yuv - vec3(0.0, 0.5, 0.5);
    if (is_full_swing == 0) {
        c.x = (c.x - 16.0 / 255.0) * 255.0 / 219.0;
        c.yz = c.yz * 255.0 / 224.0;
    }
    if (color_space == 1)
        return transpose(bt2020_yuv2rgb) * c;
    if (color_space == 2)
        return transpose(bt601_pelvo_yuv2rgb) * c;
    return transpose(bt709_yuv2rgb) * c;
}
vec3 rgb2yuv(vec3 rgb, int is_full_swing, int color_space)
{
    vec3 yuv;
    if (color_space == 1)
        yuv = transpose(bt2020_rgb2yuv) * rgb;
    else if (color_space == 2)
        yuv = transpose(bt601_pelvo_rgb2yuv) * rgb;
    else
        yuv = transpose(bt709_rgb2yuv) * rgb;
    if (is_full_swing == 0) {
        yuv.x = yuv.x * 219.0 / 255.0 + 16.0 / 255.0;
        yuv.yz = yuv.yz * 224.0 / 255.0;
    }
    return yuv + vec3(0.0, 0.5, 0.5);
}
// 10-bit limited range: Y 64-940, chroma 64-960 around 512.
ivec3 rgb2yuv_int10(vec3 rgb, int is_full_swing, int color_space)
{
    vec3 yuv = rgb2yuv(rgb, 1, color_space);
    if (is_full_swing == 0)
        return ivec3(floor(vec3(64.0 + yuv.x * 876.0, 512.0 + (yuv.yz - 0.5) * 896.0) + 0.5));
    return ivec3(floor(yuv * 1023.0 + 0.5));
}
vec3 yuv2rgb_int10(ivec3 iyuv, int is_full_swing, int color_space)
{
    if (is_full_swing == 0)
        return yuv2rgb(vec3((float(iyuv.x) - 64.0) / 876.0, (vec2(iyuv.yz) - 512.0) / 896.0 + 0.5), 1, color_space);
    return yuv2rgb(vec3(iyuv) / 1023.0, is_full_swing, color_space);
}
)";

// u2020To709Matrix is listed column by column and applied directly, unlike the row-wise matrices
// of kColorSpace; each of its rows sums to about 1, so white stays white. inverseHLG and hlgFunc
// undo each other, and their two branches meet where signal 0.5 corresponds to linear 1.0. tonemap
// divides by hable(4.8), so an input of 4.8 becomes 1. linearToPQ returns 1 for a value equal to
// its divider. Log input reaches SDR or PQ by way of HLG, so a change to the HLG functions alters
// those paths too. uLuminanceScale affects only the SDR results, and left at 0 it makes them
// black.
const char* const kHdrTransfer = R"(
uniform float uLuminanceScale;
const mat3 u2020To709Matrix = mat3(1.6604913, -0.12455124, -0.018150784,
                                   -0.5876407, 1.1328993, -0.10057861,
                                   -0.072850406, -0.008349083, 1.1187289);
vec3 gamma(vec3 rgb)
{
    // pow() of a negative is undefined; out-of-gamut negatives become black.
    return pow(max(rgb, vec3(0.0)), vec3(1.0 / 2.2));
}
vec3 hable(vec3 x)
{
    const float A = 0.15;
    const float B = 0.50;
    const float C = 0.10;
    const float D = 0.20;
    const float E = 0.02;
    const float F = 0.30;
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
}
vec3 tonemap(vec3 rgb)
{
    return hable(rgb) / hable(vec3(4.8));
}
float inverseHLG(float channel)
{
    const float a = 0.17883277;
    const float b = 0.28466892;
    const float c = 0.55991073;
    if (channel <= 0.5)
        return 4.0 * channel * channel;
    return exp((channel - c) / a) + b;
}
vec3 bt2020Tobt709(vec3 rgb)
{
    return u2020To709Matrix * rgb;
}
vec3 hlgToLinear(vec3 color)
{
    vec3 lin = vec3(inverseHLG(color.r), inverseHLG(color.g), inverseHLG(color.b));
    float ys = 2000.0 * (0.2627 * lin.r + 0.6780 * lin.g + 0.0593 * lin.b);
    return lin * pow(max(ys, 0.0), 0.2);
}
float hlgFunc(float in_val)
{
    const float a = 0.17883277;
    const float b = 0.28466892;
    const float c = 0.55991073;
    if (in_val < 0.0)
        return 0.0;
    if (in_val <= 1.0)
        return 0.5 * sqrt(in_val);
    return a * log(in_val - b) + c;
}
vec3 linearToHlg(vec3 color)
{
    return vec3(hlgFunc(color.r), hlgFunc(color.g), hlgFunc(color.b));
}
vec3 linearToPQ(vec3 rgb, float divider)
{
    const float m1 = 2610.0 / 16384.0;
    const float m2 = 2523.0 / 4096.0 * 128.0;
    const float c1 = 3424.0 / 4096.0;
    const float c2 = 2413.0 / 4096.0 * 32.0;
    const float c3 = 2392.0 / 4096.0 * 32.0;
    vec3 xm = pow(max(rgb / divider, vec3(0.0)), vec3(m1));
    return pow((c1 + c2 * xm) / (1.0 + c3 * xm), vec3(m2));
}
float logDecodingFunc(float in_val)
{
    const float c = 47.28711236;
    const float Rt = 0.01;
    const float R0 = -0.05641088;
    const float g = 0.08550479;
    const float d = 0.69336945;
    const float beta = 0.00964052;
    float Pt = c * (Rt - R0) * (Rt - R0);
    if (in_val < 0.0)
        return in_val;
    if (in_val < Pt)
        return sqrt(in_val / c) + R0;
    return exp2((in_val - d) / g) - beta;
}
vec3 logToLinear(vec3 rgb)
{
    return vec3(logDecodingFunc(rgb.r), logDecodingFunc(rgb.g), logDecodingFunc(rgb.b));
}
vec3 hlgToSdr(vec3 rgb)
{
    return gamma(bt2020Tobt709(tonemap(hlgToLinear(rgb) / 1000.0 * uLuminanceScale)));
}
vec3 hlgToPq(vec3 rgb)
{
    return linearToPQ(hlgToLinear(rgb), 1000.0);
}
vec3 logToHlg(vec3 rgb)
{
    return linearToHlg(logToLinear(rgb));
}
vec3 logToSdr(vec3 rgb)
{
    return hlgToSdr(logToHlg(rgb));
}
vec3 logToPq(vec3 rgb)
{
    return hlgToPq(logToHlg(rgb));
}
)";

// rgb2lab linearizes with applyGamma, goes through XYZ and returns (b, a, L), with L from 0 to 100
// for white. Channel order matters: unless reverse_rb is 1 the input is read as (B, G, R), which
// is also the order lab2rgb returns. xyz2lab divides by the white point and lab2xyz leaves its
// result relative to it, so xyz2rgb multiplies by 0.950456 and 1.088754 first; feeding it absolute
// XYZ would scale twice. The linear branches near black also take negative values, so the pow
// calls never see them.
const char* const kLabColor = R"(
float gammaThreshold = 809.0 / 20000.0;
float gammaInvThreshold = 7827.0 / 2500000.0;
float gammaLowScale = 323.0 / 25.0;
float gammaPower = 12.0 / 5.0;
float gammaXshift = 11.0 / 200.0;
float applyGamma(float x)
{
    return x <= gammaThreshold ? x / gammaLowScale : pow((x + gammaXshift) / (1.0 + gammaXshift), gammaPower);
}
float applyInvGamma(float x)
{
    return x <= gammaInvThreshold ? x * gammaLowScale : pow(x, 1.0 / gammaPower) * (1.0 + gammaXshift) - gammaXshift;
}
vec3 rgb2xyz(vec3 rgb)
{
    vec3 c = vec3(applyGamma(rgb.x), applyGamma(rgb.y), applyGamma(rgb.z));
    return vec3(dot(vec3(0.412453, 0.357580, 0.180423), c), dot(vec3(0.212671, 0.715160, 0.072169), c),
                dot(vec3(0.019334, 0.119193, 0.950227), c));
}
float labCubeRoot(float t)
{
    return t > 0.008856 ? pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0;
}
// Returns (b, a, L).
vec3 xyz2lab(vec3 xyz)
{
    float fx = labCubeRoot(xyz.x / 0.950456);
    float fy = labCubeRoot(xyz.y);
    float fz = labCubeRoot(xyz.z / 1.088754);
    float L = xyz.y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * xyz.y;
    return vec3(200.0 * (fy - fz), 500.0 * (fx - fy), L);
}
// Takes (b, a, L); returns XYZ relative to the white point.
vec3 lab2xyz(vec3 bal)
{
    float fy = (bal.z + 16.0) / 116.0;
    float y = bal.z > 903.3 * 0.008856 ? fy * fy * fy : bal.z / 903.3;
    float fx = bal.y / 500.0 + fy;
    float fz = fy - bal.x / 200.0;
    float x = fx * fx * fx > 0.008856 ? fx * fx * fx : (116.0 * fx - 16.0) / 903.3;
    float z = fz * fz * fz > 0.008856 ? fz * fz * fz : (116.0 * fz - 16.0) / 903.3;
    return vec3(x, y, z);
}
vec3 xyz2rgb(vec3 xyz)
{
    vec3 c = vec3(xyz.x * 0.950456, xyz.y, xyz.z * 1.088754);
    vec3 lin = vec3(dot(vec3(3.240479, -1.53715, -0.498535), c), dot(vec3(-0.969256, 1.875991, 0.041556), c),
                    dot(vec3(0.055648, -0.204043, 1.057311), c));
    return vec3(applyInvGamma(lin.x), applyInvGamma(lin.y), applyInvGamma(lin.z));
}
vec3 rgb2lab(vec3 rgb, int reverse_rb)
{
    return xyz2lab(rgb2xyz(reverse_rb == 1 ? rgb : rgb.zyx));
}
// Takes (b, a, L); returns (B, G, R).
vec3 lab2rgb(vec3 bal)
{
    return xyz2rgb(lab2xyz(bal)).zyx;
}
)";

// Gives the hardware lookup the names shared by the other variants, so a body can call
// fetchTexture without knowing the interpolation. The mipmap function passes its level explicitly,
// so it does not depend on derivatives.
const char* const kFetchPlainFloat = R"(
vec4 fetchTexture(highp sampler2D tex, vec2 coords)
{
    return texture(tex, coords);
}
vec4 fetchTextureMipmap(highp sampler2D tex, vec2 coords, float mipmap_level)
{
    return textureLod(tex, coords, mipmap_level);
}
)";

// Returns raw integers, so the caller has to convert and scale them. There is no mipmap function
// for integer samplers.
const char* const kFetchPlainUint = R"(
uvec4 fetchTexture(highp usampler2D tex, vec2 coords)
{
    return texture(tex, coords);
}
)";

// Needs kBicubicFilter earlier in the text, which also brings in the A_adjust uniform.
const char* const kFetchBicubicFloat = R"(
vec4 fetchTexture(highp sampler2D tex, vec2 coords)
{
    return textureBicubic(tex, coords);
}
vec4 fetchTextureMipmap(highp sampler2D tex, vec2 coords, float mipmap_level)
{
    return textureBicubicMipmap(tex, coords, mipmap_level);
}
)";

// Also relies on kBicubicFilter. The weighted sum is cut down to whole numbers on conversion, so
// 99.9 becomes 99.
const char* const kFetchBicubicUint = R"(
uvec4 fetchTexture(highp usampler2D tex, vec2 coords)
{
    return textureBicubicUint(tex, coords);
}
)";

// Needs kAreaFilter before it. Unlike the other two float variants it defines no
// fetchTextureMipmap, so a body that calls that function must get it from kFetchAreaLevelFallback.
const char* const kFetchAreaFloat = R"(
vec4 fetchTexture(highp sampler2D tex, vec2 coords)
{
    return textureArea(tex, coords);
}
)";

// Needs kAreaFilter before it, and takes the same two scale uniforms as the float variant.
const char* const kFetchAreaUint = R"(
uvec4 fetchTexture(highp usampler2D tex, vec2 coords)
{
    return textureAreaUint(tex, coords);
}
)";

// Add this after kAreaFilter when an area program asks for a mipmap level; the level is ignored.
// Combining it with kFetchPlainFloat or kFetchBicubicFloat would define the same function twice
// and fail to compile.
const char* const kFetchAreaLevelFallback = R"(
vec4 fetchTextureMipmap(highp sampler2D tex, vec2 coords, float mipmap_level)
{
    return textureArea(tex, coords);
}
)";

// Returns a pointer to one of the constant texts above, which the caller does not own, or null for
// an unsupported pair. Appending null to a std::string is undefined, so callers have to stay in
// range or test the result.
const char* fetchVariant(int interpolation_type, int texture_type)
{
    // Rows follow interpolation_type (0 plain, 1 bicubic, 2 area) and columns texture_type (0
    // float, 1 unsigned integer). A new type needs a row or column here and a wider check below.
    static const char* const table[3][2] = { { kFetchPlainFloat, kFetchPlainUint },
        { kFetchBicubicFloat, kFetchBicubicUint }, { kFetchAreaFloat, kFetchAreaUint } };
    // Both selectors are checked before they are used as indices, negative values included.
    if (interpolation_type < 0 || interpolation_type > 2 || !isSupportedTextureType(texture_type))
        return nullptr;
    return table[interpolation_type][texture_type];
}

// The sampler names are the same for both types, so only the fetch functions and the handling of
// their results differ in a body.
const char* samplerPairDeclarations(int texture_type)
{
    if (texture_type == 0)
        return "uniform sampler2D texture_0;\nuniform sampler2D texture_1;\n";
    if (texture_type == 1)
        return "uniform usampler2D texture_0;\nuniform usampler2D texture_1;\n";
    // Null marks an unsupported type here as it does in fetchVariant.
    return nullptr;
}

// The accepted values have to match the columns of the table in fetchVariant and the branches of
// samplerPairDeclarations.
bool isSupportedTextureType(int texture_type)
{
    return texture_type == 0 || texture_type == 1;
}

namespace {

// Created on first use, which C++ makes thread-safe, so a program can be registered even while
// other static objects are still being initialized.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

// Hands out the shared vector itself, so registryMutex() has to be held for as long as the
// reference or an iterator into it is used.
std::vector<LibraryProgram>& registry()
{
    // Built on first use for the same reason as the mutex.
    static std::vector<LibraryProgram> programs;
    return programs;
}

// A body that calls the sampling functions of a selector pair, so that every
// one of them is compiled, type-checked and linked.
std::string samplingBody(int interpolation_type, int texture_type)
{
    std::string body = kBodyPrecision;
    // calcTextCoord and the correction functions are not declared here; they come from the
    // snippets placed in front.
    body += "in vec2 TexCoord;\nout vec4 color;\nuniform vec3 rgb_gain0;\n";
    body += "void main()\n{\n    vec2 c = calcTextCoord(TexCoord, 0);\n";
    // The two branches differ because fetchTexture returns vec4 for float samplers and uvec4 for
    // integer ones, and GLSL does not convert between these implicitly when initializing a vec4
    // from a uvec4 sum with floats.
    if (texture_type == 0) {
        body += "    vec4 s = fetchTexture(texture_0, c) + fetchTexture(texture_1, c);\n";
        // The area variant has no fetchTextureMipmap, and its fallback is not part of this
        // program, so the call would not compile for type 2.
        if (interpolation_type != 2)
            body += "    s += fetchTextureMipmap(texture_0, c, 1.0);\n";
        // textureAreaBigBlur accepts only sampler2D, so this call belongs to the float branch.
        body += "    s += textureAreaBigBlur(texture_0, c, 2.0);\n";
    } else {
        // textureBilinear works on a 0 to 65535 scale, so the division brings its result to 0 to
        // 1. The function comes from kIntegerBilinearFilter, which is added for texture type 1
        // alone.
        body += "    vec4 s = vec4(fetchTexture(texture_0, c)) + vec4(textureBilinear(texture_1, c)) / 65535.0;\n";
    }
    // The constants matter only as arguments of the right type, since selfTest builds the program
    // without drawing. Feeding each result into the next and finally into color keeps the calls
    // part of the output.
    body += "    s = colorCorrectionLinear(s, rgb_gain0);\n"
            "    s = colorCorrectionHistogramMatching(s, 1);\n"
            "    s = colorCorrectionExponential(s, vec3(1.0, 0.0, 0.0), vec3(1.0, 0.0, 0.0), vec3(1.0, 0.0, 0.0));\n"
            "    s = lens_shading(s, c, 0);\n"
            "    color = s;\n}\n";
    return body;
}

// Chains the projection, rotation and blending functions so that one vertex shader type-checks
// them together. The modes 1 and 2 with weight 0.5 take the slerp path, and the equirectangular
// and cylindrical calls use both orientations between them. The results are multiplied by 0.0,
// which for finite values leaves TexCoord equal to aTexCoord.
std::string geometryVertexBody()
{
    // The explicit std::string is needed because two C string pointers cannot be joined with +.
    return std::string(kBodyPrecision) + R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aTexCoord;
out vec2 TexCoord;
uniform float distortion_[4];
uniform mat3 R0;
void main()
{
    vec4 p = projectorsReproject2Point(aPos.xy, 1, 2, 0.5, 1.5, 0.0, 2.0, vec2(-3.14, 3.14), vec2(0.0, 3.14));
    mat3 r = rotationAngleToMatrix(0.1, 0.2, 0.3) * rotationAngleToMatrixYawPitchRoll(0.3, 0.2, 0.1);
    vec3 uv = fisheyeProject2Pixel(r * p.xyz, R0, 100.0, 100.0, 80.0, distortion_, 1.6);
    vec3 back = fisheyeReproject2Point(uv.xy, R0, 100.0, 100.0, 80.0, distortion_);
    vec3 rect = rectilinearCameraProject2Pixel(back, R0, 50.0, 50.0, 40.0, distortion_, 1.0);
    vec3 rback = rectilinearCameraReproject2Point(rect.xy, R0, 50.0, 50.0, 40.0, distortion_);
    vec2 e = equiProject2Pixel(rback, R0, vec2(-3.14, 3.14), vec2(0.0, 3.14), false);
    vec2 cy = cylindricalProject2Pixel(cylindricalReproject2Point(e, R0, 1.5, 2.0, false), R0, 1.5, 2.0, true);
    vec2 pl = planarProject2Pixel(rectilinearReproject2Point(cy.x, cy.y, 1.2, 0.5), 0.2, 1.2, 0.5, R0, R0);
    float w = returnBlendingW(dist(back) * 90.0, 90.0, 10.0, returnMaxTransitionDistance(50.0), returnBlendingPower(50.0));
    TexCoord = aTexCoord + pl * 0.0 + vec2(w, 0.0) * 0.0;
    gl_Position = vec4(aPos, 1.0);
}
)";
}

// Passes a colour through the 8-bit and 10-bit YUV conversions and the four HDR paths. It relies
// on kColorSpace for the is_full_swing and color_space uniforms, and on a declared texture0.
std::string colourFragmentBody()
{
    return std::string(kBodyPrecision) + R"(in vec2 TexCoord;
out vec4 color;
void main()
{
    vec4 s = texture(texture0, calcTextCoord(TexCoord, 0));
    vec3 rgb = yuv2rgb(rgb2yuv(s.rgb, is_full_swing, color_space), is_full_swing, color_space);
    rgb += yuv2rgb_int10(rgb2yuv_int10(rgb, 0, 2), 0, 2);
    rgb += hlgToSdr(rgb) + hlgToPq(rgb) + logToSdr(rgb) + logToPq(rgb);
    color = vec4(rgb, s.a);
}
)";
}

} // namespace

// Builds the texts afresh on each call: one plain quad, six sampling programs, one for geometry
// and one for colour, followed by those of enginePrograms. No OpenGL call is made at this point;
// compiling is left to selfTest.
std::vector<LibraryProgram> libraryPrograms()
{
    // Shared by the programs whose interest lies in the fragment stage. Its output TexCoord has to
    // match the input of the same name and type there.
    const std::string quadVertex = std::string(kHeader) + kPassThroughQuadVertex;
    std::vector<LibraryProgram> programs;
    programs.push_back(
        { "plain textured quad", quadVertex, std::string(kHeader) + kSamplerTexture0Float + kPlainQuadFragment });
    // The bounds cover exactly the pairs that fetchVariant supports, so neither it nor
    // samplerPairDeclarations can return null in the concatenation below.
    for (int texture_type = 0; texture_type <= 1; ++texture_type)
        for (int interpolation_type = 0; interpolation_type <= 2; ++interpolation_type) {
            // The filters precede the fetch functions that call them, and the samplers can follow
            // those functions because they receive the sampler as a parameter. The samplers still
            // have to come before the body, which uses them by name.
            std::string fragment = std::string(kHeader) + kBicubicFilter + kAreaFilter + kColorCorrection + kLensShading
                + fetchVariant(interpolation_type, texture_type) + samplerPairDeclarations(texture_type);
            // Added before the body, which calls textureBilinear in its integer branch.
            if (texture_type == 1)
                fragment += kIntegerBilinearFilter;
            fragment += samplingBody(interpolation_type, texture_type);
            // The selector values go into the name so that a failure message tells which
            // combination broke.
            programs.push_back({ "sampling interpolation_type " + std::to_string(interpolation_type) + " texture_type "
                    + std::to_string(texture_type),
                quadVertex, fragment });
        }
    // kSeamFlowFunctions comes last of the four because correctedFieldThreshold calls both the
    // lens and the rotation functions. The plain fragment only completes the program, so that it
    // can be linked.
    programs.push_back({ "geometry functions",
        std::string(kHeader) + kSeamBlendingFunctions + kLensProjectionFunctions + kRotationFunctions
            + kSeamFlowFunctions + geometryVertexBody(),
        std::string(kHeader) + kSamplerTexture0Float + kPlainQuadFragment });
    // The fragment body comes after both function snippets, as it calls into each of them.
    programs.push_back({ "colour space and HDR transfer", quadVertex,
        std::string(kHeader) + kSamplerTexture0Float + kColorSpace + kHdrTransfer + colourFragmentBody() });
    const std::vector<LibraryProgram> engines = enginePrograms();
    programs.insert(programs.end(), engines.begin(), engines.end());
    return programs;
}

// Stores a copy, so the caller's object may go away afterwards. Duplicates are not detected: a
// program registered twice is built twice by selfTest, and callers have to make sure they register
// once.
void registerProgram(const LibraryProgram& program)
{
    // Guards the vector against registration from another thread and against selfTest copying it
    // at the same time.
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(program);
}

// Compiles and links each known program and returns true only if all of them build. It needs a
// current OpenGL context on the calling thread. Programs registered after the list has been copied
// are not covered by that run.
bool selfTest(std::string* report)
{
    std::vector<LibraryProgram> programs = libraryPrograms();
    {
        // The lock is held only for the copy. Compiling takes far longer, and engines can go on
        // registering meanwhile without disturbing the loop.
        std::lock_guard<std::mutex> lock(registryMutex());
        programs.insert(programs.end(), registry().begin(), registry().end());
    }
    bool ok = true;
    for (const LibraryProgram& p : programs) {
        ShaderProgram program;
        // A failure does not end the loop, so one run reports every program that does not build.
        if (!program.loadShaders(p.vertex, p.fragment, p.geometry)) {
            ok = false;
            logE("velmor::glsl", "selfTest", __LINE__, "program \"%s\" does not build: %s", p.name.c_str(),
                program.log().c_str());
            // Appends one entry per failure and leaves earlier content of the string in place. A
            // null report is allowed; the failures then go only to the log.
            if (report)
                *report += p.name + ": " + program.log() + "\n";
        }
        // Reached after success and failure alike, so each program is released and destroyed
        // before the next one is made.
        program.release();
        program.destroy();
    }
    // The count includes the registered programs, and is logged only when nothing failed.
    if (ok)
        logI("velmor::glsl", "selfTest", __LINE__, "%d shader programs build", static_cast<int>(programs.size()));
    return ok;
}

} // namespace glsl
} // namespace velmor
