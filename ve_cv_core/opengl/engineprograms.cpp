#include "ve_cv_core/opengl/engineprograms.h"

#include <string>

#include "ve_cv_core/opengl/superhdrengines.h"

namespace velmor {
namespace glsl {

const char* const kRawCopyFragment = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
in vec2 TexCoord;
out vec4 color;
uniform int vflip;
uniform float scale;
uniform float alpha;
uniform int interpolation;
void main()
{
    vec2 coord = TexCoord;
    if (vflip == 1)
        coord.y = 1.0 - coord.y;
    vec2 c = calcTextCoord(coord, 0);
    vec4 s;
    if (interpolation == 1)
        s = textureBicubic(texture0, c);
    else if (interpolation == 2)
        s = textureArea(texture0, c);
    else
        s = texture(texture0, c);
    color = s * scale;
    if (alpha > 0.0)
        color.a *= alpha;
}
)";

// The copy fragment when nothing but the lookup remains: the whole texture
// (identity matrix), unflipped, the texture's own filter, scale and alpha 1.
// The identity matrix maps each coordinate onto itself exactly, so the texel
// read is the one the full fragment reads.
const char* const kPlainCopyFragment = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
in vec2 TexCoord;
out vec4 color;
void main()
{
    color = texture(texture0, TexCoord);
}
)";

const char* const kDisplayGammaFragment = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
in vec2 TexCoord;
out vec4 color;
void main()
{
    vec3 c = max(texture(texture0, TexCoord).rgb, vec3(0.0));
    color = vec4(pow(c, vec3(0.42)), 1.0);
}
)";

// Columns and rows count from the bottom-left corner of the drawn area; the
// remainders below are of non-negative offsets only.
const char* const kGridFragment = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform int mode;
uniform int grid_h_width;
uniform int grid_v_width;
uniform int centered;
uniform int grid_h_num;
uniform int grid_v_num;
uniform int line_width;
uniform vec3 line_color;
uniform vec3 line_color_mid;
uniform int dst_width;
uniform int dst_height;
uniform int dpi;
void main()
{
    int x = int(round(TexCoord.x * float(dst_width) - 0.5));
    int y = int(round(TexCoord.y * float(dst_height) - 0.5));
    int ox = x;
    int oy = y;
    if (centered == 1 && mode == 0) {
        int cx = int(round(0.5 * float(dst_width) - 0.5));
        int cy = int(round(0.5 * float(dst_height) - 0.5));
        ox = abs(cx - x);
        oy = abs(cy - y);
    }
    int hw;
    int vw;
    if (mode == 0) {
        hw = grid_h_width * dpi;
        vw = grid_v_width * dpi;
    } else {
        hw = (dst_width / grid_h_num) * dpi;
        vw = (dst_height / grid_v_num) * dpi;
    }
    int lw = line_width * dpi;
    int low = (lw + 1) / 2 - 1;
    int high_x = hw - lw / 2;
    int high_y = vw - lw / 2;
    bool vline = ox % hw <= low || ox % hw >= high_x;
    bool hline = oy % vw <= low || oy % vw >= high_y;
    bool left = ox < hw / 2;
    bool right = ox > dst_width - hw / 2;
    bool bottom = oy < vw / 2;
    bool top = oy > dst_height - vw / 2;
    bool corner = (left || right) && (bottom || top);
    if (!vline && !hline)
        discard;
    if (mode == 1 && (((left || right) && !hline) || ((bottom || top) && !vline) || corner))
        discard;
    color = (ox == 0 || oy == 0) ? vec4(line_color_mid, 1.0) : vec4(line_color, 1.0);
}
)";

namespace {

const char* const kCvtSwapRedBlue = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
in vec2 TexCoord;
out vec4 color;
void main()
{
    color = texture(texture0, TexCoord).bgra;
}
)";

// Decoding programs divide the samples by `scale` (0 or below acts as 1).
// `code_max` is the largest code of the samples after that division (255 for
// 8-bit planes, 1023 for 10-bit codes, 65535 for 16-bit ones): the chroma centre
// and the studio levels are exact codes (128, 16 at 8 bits; 512, 64 at 10 bits),
// not 0.5 and 16/255. codes_to_yuv turns such samples into the form yuv2rgb takes.
const char* const kCodesToYuv = R"(
uniform float code_max;
vec3 codes_to_yuv(vec3 v, int full)
{
    float m = code_max > 0.0 ? code_max : 255.0;
    float k = (m + 1.0) / 256.0;
    vec3 c = v * m;
    if (full == 1)
        return vec3(v.x, (c.yz - 128.0 * k) / m + 0.5);
    return vec3((c.x - 16.0 * k) / (255.0 * k) + 16.0 / 255.0, (c.yz - 128.0 * k) / (255.0 * k) + 0.5);
}
)";
const char* const kCvtPlanarToRgb = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2D texture2;
uniform float scale;
in vec2 TexCoord;
out vec4 color;
void main()
{
    float s = scale > 0.0 ? scale : 1.0;
    vec3 yuv = vec3(texture(texture0, TexCoord).r, texture(texture1, TexCoord).r, texture(texture2, TexCoord).r) / s;
    color = vec4(yuv2rgb(codes_to_yuv(yuv, is_full_swing), is_full_swing, color_space), 1.0);
}
)";

// A one-channel UV plane holds U and V in alternate columns, W wide and H/2 high.
const char* const kCvtNv12ToRgb = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform sampler2D texture1;
uniform sampler2DRect texture0_rect;
uniform sampler2DRect texture1_rect;
uniform float scale;
uniform int is_rect;
uniform int is_uv_onechannel;
in vec2 TexCoord;
out vec4 color;
void main()
{
    vec3 yuv;
    if (is_rect == 1) {
        yuv.x = texture(texture0_rect, TexCoord * vec2(textureSize(texture0_rect))).r;
        yuv.yz = texture(texture1_rect, TexCoord * vec2(textureSize(texture1_rect))).rg;
    } else if (is_uv_onechannel == 1) {
        ivec2 size = textureSize(texture0, 0);
        ivec2 uvSize = textureSize(texture1, 0);
        int c = int(round(TexCoord.x * float(size.x) - 0.5));
        int r = int(round(TexCoord.y * float(size.y) - 0.5));
        int uc = clamp(2 * (c / 2), 0, max(uvSize.x - 2, 0));
        int ur = clamp(r / 2, 0, uvSize.y - 1);
        yuv.x = texture(texture0, TexCoord).r;
        yuv.y = texelFetch(texture1, ivec2(uc, ur), 0).r;
        yuv.z = texelFetch(texture1, ivec2(min(uc + 1, uvSize.x - 1), ur), 0).r;
    } else {
        yuv.x = texture(texture0, TexCoord).r;
        yuv.yz = texture(texture1, TexCoord).rg;
    }
    float s = scale > 0.0 ? scale : 1.0;
    color = vec4(yuv2rgb(codes_to_yuv(yuv / s, is_full_swing), is_full_swing, color_space), 1.0);
}
)";

// Packed 4:2:2 as a two-channel texture: luma in the first channel, U (even
// columns) and V (odd columns) in the second.
const char* const kCvtYuyvToRgb = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
in vec2 TexCoord;
out vec4 color;
void main()
{
    ivec2 size = textureSize(texture0, 0);
    int c = clamp(int(round(TexCoord.x * float(size.x) - 0.5)), 0, size.x - 1);
    int r = clamp(int(round(TexCoord.y * float(size.y) - 0.5)), 0, size.y - 1);
    int even = c - c % 2;
    vec3 yuv;
    yuv.x = texture(texture0, TexCoord).r;
    yuv.y = texelFetch(texture0, ivec2(even, r), 0).g;
    yuv.z = texelFetch(texture0, ivec2(min(even + 1, size.x - 1), r), 0).g;
    color = vec4(yuv2rgb(codes_to_yuv(yuv, is_full_swing), is_full_swing, color_space), 1.0);
}
)";

// 4:2:0 in one channel, W x 1.5H: the Y plane, then the chroma rows of the
// layout, whose piece (in front of this text) says for target column c of chroma
// row k where to sample the input and whether the sample is U. Output divided by
// `scale`. Chroma is moved by `chroma_shift` from the colour space library's
// centre 0.5: by half a code on 8-bit targets, whose centre is the exact code
// 128 (0.5 is code 127.5 there).
const char* const kCvtRgbTo420 = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform float scale;
uniform float chroma_shift;
in vec2 TexCoord;
out vec4 color;
void main()
{
    ivec2 size = textureSize(texture0, 0);
    int c = int(round(TexCoord.x * float(size.x) - 0.5));
    int r = int(round(TexCoord.y * 1.5 * float(size.y) - 0.5));
    float value;
    if (r < size.y) {
        value = rgb2yuv(texture(texture0, vec2(TexCoord.x, TexCoord.y * 1.5)).rgb, is_full_swing, color_space).x;
    } else {
        bool isU;
        vec2 at = chromaSite(size, c, r - size.y, isU);
        vec3 yuv = rgb2yuv(texture(texture0, at).rgb, is_full_swing, color_space);
        value = (isU ? yuv.y : yuv.z) + chroma_shift;
    }
    float s = scale > 0.0 ? scale : 1.0;
    color = vec4(value / s, 0.0, 0.0, 1.0);
}
)";

// The same layout four samples to a pixel, in R, G, B and A: the target is a
// quarter as wide (W a multiple of 4), so its bytes read back in the same order
// as the one-channel image. Every sample is computed exactly as above: luma from
// the input texel at its centre, chroma from the layout's site; where the layout
// takes U and V of a pair of samples from one site (`kChromaPairs`), that site
// is read and converted once for both.
// `rows` 0 decides per row; 1 draws luma rows only and 2 chroma rows only, for
// draws limited to those rows: built with it a constant, the program keeps only
// the one way (the rasteriser would otherwise run both for every pixel).
const char* const kCvtRgbTo420Packed = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform float scale;
uniform float chroma_shift;
uniform int rows;
in vec2 TexCoord;
out vec4 color;
void main()
{
    ivec2 size = textureSize(texture0, 0);
    int c0 = 4 * int(round(TexCoord.x * float(size.x / 4) - 0.5));
    int r = int(round(TexCoord.y * 1.5 * float(size.y) - 0.5));
    vec4 value;
    if (rows == 1 || (rows == 0 && r < size.y)) {
        for (int i = 0; i < 4; ++i)
            value[i] = rgb2yuv(texelFetch(texture0, ivec2(c0 + i, r), 0).rgb, is_full_swing, color_space).x;
    } else if (kChromaPairs) {
        for (int i = 0; i < 4; i += 2) {
            bool isU;
            vec2 at = chromaSite(size, c0 + i, r - size.y, isU);
            vec3 yuv = rgb2yuv(texture(texture0, at).rgb, is_full_swing, color_space);
            value[i] = yuv.y + chroma_shift;
            value[i + 1] = yuv.z + chroma_shift;
        }
    } else {
        vec2 at[4];
        bool isU[4];
        chromaSites4(size, c0, r - size.y, at, isU);
        for (int i = 0; i < 4; ++i) {
            vec3 yuv = rgb2yuv(texture(texture0, at[i]).rgb, is_full_swing, color_space);
            value[i] = (isU[i] ? yuv.y : yuv.z) + chroma_shift;
        }
    }
    float s = scale > 0.0 ? scale : 1.0;
    color = value / s;
}
)";

// Planar: the U plane and the V plane of (W/2) x (H/2) samples each, stored row
// after row (two chroma rows per target row). A chroma sample is taken at the
// centre of the even input column, halfway between its two input rows.
const char* const kI420ChromaSite = R"(
const bool kChromaPairs = false;
vec2 chromaSite(ivec2 size, int c, int k, out bool isU)
{
    int chromaWidth = size.x / 2;
    int planeSize = chromaWidth * (size.y / 2);
    int index = k * size.x + c;
    isU = index < planeSize;
    if (!isU)
        index -= planeSize;
    int q = index / chromaWidth;
    int j = index - q * chromaWidth;
    return vec2((2.0 * float(j) + 0.5) / float(size.x), (2.0 * float(q) + 1.0) / float(size.y));
}
// The sites of samples c0 .. c0 + 3 of chroma row k (c0 a multiple of 4), with
// one division: each next sample is the next column, the next chroma row after
// the last column, and the V plane's first sample after the U plane's last
// (the planes hold whole rows). Same (j, q) and so the same sites as above.
void chromaSites4(ivec2 size, int c0, int k, out vec2 at[4], out bool isU[4])
{
    int chromaWidth = size.x / 2;
    int chromaRows = size.y / 2;
    int planeSize = chromaWidth * chromaRows;
    int index = k * size.x + c0;
    bool u = index < planeSize;
    if (!u)
        index -= planeSize;
    int q = index / chromaWidth;
    int j = index - q * chromaWidth;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            ++j;
            if (j == chromaWidth) {
                j = 0;
                ++q;
                if (u && q == chromaRows) {
                    u = false;
                    q = 0;
                }
            }
        }
        isU[i] = u;
        at[i] = vec2((2.0 * float(j) + 0.5) / float(size.x), (2.0 * float(q) + 1.0) / float(size.y));
    }
}
)";

// Semi-planar: H/2 rows of U (even columns) and V (odd columns), each 2 x 2
// block's chroma from its first pixel: U at an even column and V after it share
// their site.
const char* const kNv12ChromaSite = R"(
const bool kChromaPairs = true;
vec2 chromaSite(ivec2 size, int c, int k, out bool isU)
{
    isU = c % 2 == 0;
    return vec2((float(c - c % 2) + 0.5) / float(size.x), (2.0 * float(k) + 0.5) / float(size.y));
}
void chromaSites4(ivec2 size, int c0, int k, out vec2 at[4], out bool isU[4])
{
    for (int i = 0; i < 4; ++i)
        at[i] = chromaSite(size, c0 + i, k, isU[i]);
}
)";

// Packed 4:2:2 Y0 U Y1 V in one channel, 2W x H, with its own BT.601 limited-swing
// formulas; both pixels of a pair are sampled at their texel centres.
const char* const kCvtRgbToYuyv = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform float scale;
in vec2 TexCoord;
out vec4 color;
void main()
{
    ivec2 size = textureSize(texture0, 0);
    float W = float(size.x);
    int c = int(round(TexCoord.x * 2.0 * W - 0.5));
    int p = c / 4;
    vec3 p1 = texture(texture0, vec2((2.0 * float(p) + 0.5) / W, TexCoord.y)).rgb;
    vec3 p2 = texture(texture0, vec2((2.0 * float(p) + 1.5) / W, TexCoord.y)).rgb;
    float y0 = 0.257 * p1.r + 0.504 * p1.g + 0.098 * p1.b + 16.0 / 255.0;
    float u = ((-0.148 * p1.r - 0.291 * p1.g + 0.439 * p1.b) + (-0.148 * p2.r - 0.291 * p2.g + 0.439 * p2.b)) / 2.0
        + 128.0 / 255.0;
    float y1 = 0.257 * p2.r + 0.504 * p2.g + 0.098 * p2.b + 16.0 / 255.0;
    float v = ((0.439 * p1.r - 0.368 * p1.g - 0.071 * p1.b) + (0.439 * p2.r - 0.368 * p2.g - 0.071 * p2.b)) / 2.0
        + 128.0 / 255.0;
    int k = c % 4;
    float value = clamp(k == 0 ? y0 : k == 1 ? u : k == 2 ? y1 : v, 0.0, 1.0);
    float s = scale > 0.0 ? scale : 1.0;
    color = vec4(value / s, 0.0, 0.0, 1.0);
}
)";

// UYVY: bytes U(p0) Y(p0) V(p0) Y(p1) per pixel pair, chroma of the even pixel.
// Source pixels are fetched by index, so the row is never resampled.
const char* const kProResPack8 = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture1;
uniform int dst_width;
uniform int dst_height;
in vec2 TexCoord;
out vec4 color;
void main()
{
    ivec2 size = textureSize(texture1, 0);
    int xpos = max(int(round(TexCoord.x * float(dst_width) - 0.5)), 0);
    int row = clamp(int(TexCoord.y * float(size.y)), 0, size.y - 1);
    int k = xpos % 4;
    int pixel = min(2 * (xpos / 4) + (k == 3 ? 1 : 0), size.x - 1);
    vec3 yuv = rgb2yuv(texelFetch(texture1, ivec2(pixel, row), 0).rgb, is_full_swing, color_space);
    // Chroma on the exact centre code 128 of the 8-bit target (the colour
    // space library's 0.5 is code 127.5).
    yuv.yz += 128.0 / 255.0 - 0.5;
    color = vec4(k == 0 ? yuv.y : k == 2 ? yuv.z : yuv.x, 0.0, 0.0, 1.0);
}
)";

// v210: four words per six pixels, fields in bits 0-9, 10-19, 20-29, bits 30-31
// zero. The row holds the W source pixels, then zero codes up to the padded width.
// Codes are clamped to 0..1023 so that none spills into the next field.
const char* const kProResPack10 = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture1;
uniform int dst_width;
uniform int dst_height;
in vec2 TexCoord;
out ivec4 color;
ivec3 codesAt(int i, int row, int width)
{
    if (i >= width)
        return ivec3(0);
    vec3 rgb = texelFetch(texture1, ivec2(i, row), 0).rgb;
    return clamp(rgb2yuv_int10(rgb, is_full_swing, color_space), ivec3(0), ivec3(1023));
}
void main()
{
    ivec2 size = textureSize(texture1, 0);
    int xpos = max(int(round(TexCoord.x * float(dst_width) - 0.5)), 0);
    int row = clamp(int(TexCoord.y * float(size.y)), 0, size.y - 1);
    int g = (xpos / 4) * 6;
    int k = xpos % 4;
    ivec3 f;
    if (k == 0) {
        ivec3 p0 = codesAt(g, row, size.x);
        f = ivec3(p0.y, p0.x, p0.z);
    } else if (k == 1) {
        ivec3 p2 = codesAt(g + 2, row, size.x);
        f = ivec3(codesAt(g + 1, row, size.x).x, p2.y, p2.x);
    } else if (k == 2) {
        ivec3 p2 = codesAt(g + 2, row, size.x);
        f = ivec3(p2.z, codesAt(g + 3, row, size.x).x, codesAt(g + 4, row, size.x).y);
    } else {
        ivec3 p4 = codesAt(g + 4, row, size.x);
        f = ivec3(p4.x, p4.z, codesAt(g + 5, row, size.x).x);
    }
    color = ivec4(f.x | (f.y << 10) | (f.z << 20), 0, 0, 1);
}
)";

// v210 words (one signed 32-bit texel each) to RGB, `dst_width` pixels; the two
// top bits of every word are ignored.
const char* const kProResUnpack10 = R"(precision highp int; 
precision highp float; 
uniform isampler2D texture1;
uniform int dst_width;
uniform int dst_height;
in vec2 TexCoord;
out vec4 color;
ivec3 fields(int g, int row, ivec2 size)
{
    int word = texelFetch(texture1, ivec2(min(g, size.x - 1), row), 0).r & 0x3FFFFFFF;
    return ivec3(word & 1023, (word >> 10) & 1023, (word >> 20) & 1023);
}
void main()
{
    ivec2 size = textureSize(texture1, 0);
    int xpos = clamp(int(round(TexCoord.x * float(dst_width) - 0.5)), 0, max(dst_width - 1, 0));
    int row = clamp(int(TexCoord.y * float(size.y)), 0, size.y - 1);
    int g = (xpos / 6) * 4;
    int k = xpos % 6;
    ivec3 w0 = fields(g, row, size);
    ivec3 w1 = fields(g + 1, row, size);
    ivec3 w2 = fields(g + 2, row, size);
    ivec3 w3 = fields(g + 3, row, size);
    ivec3 yuv;
    if (k == 0)
        yuv = ivec3(w0.y, w0.x, w0.z);
    else if (k == 1)
        yuv = ivec3(w1.x, w0.x, w0.z);
    else if (k == 2)
        yuv = ivec3(w1.z, w1.y, w2.x);
    else if (k == 3)
        yuv = ivec3(w2.y, w1.y, w2.x);
    else if (k == 4)
        yuv = ivec3(w3.x, w2.z, w3.y);
    else
        yuv = ivec3(w3.z, w2.z, w3.y);
    color = vec4(yuv2rgb_int10(yuv, is_full_swing, color_space), 1.0);
}
)";

} // namespace

std::string quadVertexSource()
{
    return std::string(kHeader) + kPassThroughQuadVertex;
}

LibraryProgram rawCopyProgram()
{
    return { "RawEngine copy", quadVertexSource(),
        std::string(kHeader) + kBicubicFilter + kAreaFilter + kRawCopyFragment };
}

LibraryProgram plainCopyProgram()
{
    return { "RawEngine plain copy", quadVertexSource(), std::string(kHeader) + kPlainCopyFragment };
}

LibraryProgram displayGammaProgram()
{
    return { "RawEngine display gamma", quadVertexSource(), std::string(kHeader) + kDisplayGammaFragment };
}

LibraryProgram gridProgram()
{
    return { "GridEngine grid", quadVertexSource(), std::string(kHeader) + kGridFragment };
}

LibraryProgram cvtColorProgram(int mode)
{
    static const char* const bodies[9] = { nullptr, kCvtSwapRedBlue, kCvtPlanarToRgb, kCvtNv12ToRgb, kCvtYuyvToRgb,
        nullptr, kCvtRgbTo420, kCvtRgbTo420, kCvtRgbToYuyv };
    if (mode < 0 || mode > 8 || !bodies[mode])
        return { "CvtColorEngine mode " + std::to_string(mode), std::string(), std::string() };
    std::string fragment = kHeader;
    if (mode != 1)
        fragment += kColorSpace;
    if (mode == 6 || mode == 7)
        fragment += mode == 6 ? kI420ChromaSite : kNv12ChromaSite;
    if (mode >= 2 && mode <= 4)
        fragment += kCodesToYuv;
    fragment += bodies[mode];
    return { "CvtColorEngine mode " + std::to_string(mode), quadVertexSource(), fragment };
}

LibraryProgram cvtColorMatrixProgram(int mode)
{
    LibraryProgram p = cvtColorProgram(mode);
    p.name = "CvtColorEngine mode " + std::to_string(mode) + " through a texture matrix";
    if (mode != 2 && mode != 3)
        return { p.name, std::string(), std::string() };
    // The body reads the planes at the matrix's image of TexCoord, computed as
    // the plain copy computes it.
    std::string& f = p.fragment;
    const size_t open = f.find('{', f.find("void main()"));
    std::string body = f.substr(open + 1);
    for (size_t at = body.find("TexCoord"); at != std::string::npos; at = body.find("TexCoord", at + 10))
        body.replace(at, 8, "frameCoord");
    f = f.substr(0, open + 1) + "\n    vec2 frameCoord = calcTextCoord(TexCoord, 0);" + body;
    return p;
}

LibraryProgram cvtColorPackedProgram(int mode)
{
    if (mode != 6 && mode != 7)
        return { "CvtColorEngine packed mode " + std::to_string(mode), std::string(), std::string() };
    return { "CvtColorEngine packed mode " + std::to_string(mode), quadVertexSource(),
        std::string(kHeader) + kColorSpace + (mode == 6 ? kI420ChromaSite : kNv12ChromaSite) + kCvtRgbTo420Packed };
}

LibraryProgram proResProgram(int mode)
{
    static const char* const bodies[4] = { nullptr, kProResPack8, kProResPack10, kProResUnpack10 };
    if (mode < 1 || mode > 3)
        return { "CvtColorProResEngine mode " + std::to_string(mode), std::string(), std::string() };
    return { "CvtColorProResEngine mode " + std::to_string(mode), quadVertexSource(),
        std::string(kHeader) + kColorSpace + bodies[mode] };
}

std::vector<LibraryProgram> enginePrograms()
{
    std::vector<LibraryProgram> programs { rawCopyProgram(), plainCopyProgram(), displayGammaProgram(), gridProgram() };
    for (int mode = 1; mode <= 8; ++mode)
        if (!cvtColorProgram(mode).fragment.empty())
            programs.push_back(cvtColorProgram(mode));
    for (int mode = 6; mode <= 7; ++mode)
        programs.push_back(cvtColorPackedProgram(mode));
    for (int mode = 2; mode <= 3; ++mode)
        programs.push_back(cvtColorMatrixProgram(mode));
    for (int mode = 1; mode <= 3; ++mode)
        programs.push_back(proResProgram(mode));
    for (const LibraryProgram& p : correctionPrograms())
        programs.push_back(p);
    for (LibraryProgram& p : superHdrPrograms())
        programs.push_back(std::move(p));
    return programs;
}

} // namespace glsl
} // namespace velmor
