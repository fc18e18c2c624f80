// Program texts of the per-lens correction passes (lens shading, transverse
// chromatic aberration, purple-fringe removal) and of the HDR transfer
// conversion, and their compositions.
#include <string>

#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {
namespace glsl {

namespace {

// Needs `texture0` and the transfer library in front. `whole_texture` 1: the
// texture matrix is the identity, which maps each coordinate onto itself, so
// the lookup skips it.
const char* const kHdrConversionMain = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform int hdr_type;
uniform int whole_texture;
void main()
{
    vec4 s = texture(texture0, whole_texture == 1 ? TexCoord : calcTextCoord(TexCoord, 0));
    vec3 rgb = s.rgb;
    if (hdr_type == 1)
        rgb = hlgToSdr(rgb);
    else if (hdr_type == 2)
        rgb = hlgToPq(rgb);
    else if (hdr_type == 3)
        rgb = logToHlg(rgb);
    else if (hdr_type == 4)
        rgb = logToSdr(rgb);
    else if (hdr_type == 5)
        rgb = logToPq(rgb);
    color = vec4(max(rgb, vec3(0.0)), s.a);
}
)";

// Needs the bicubic library in front. Red and blue are taken from the radii
// at which the lens imaged them; on the principal point itself the ratio of
// radii is its limit, k4.
const char* const kTcaCorrectionMain = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform float cx;
uniform float cy;
uniform float focal;
uniform float distortion_r[4];
uniform float distortion_b[4];
in vec2 TexCoord;
out vec4 color;
float tcaAngle(float t, float k[4])
{
    float t2 = t * t;
    return ((k[0] * t2 + k[1]) * t2 + k[2]) * t2 * t + k[3] * t;
}
void main()
{
    vec2 size = vec2(textureSize(texture0, 0));
    vec4 c0 = texture(texture0, TexCoord);
    vec2 centre = vec2(cx, cy);
    vec2 d = TexCoord * size - centre;
    float r = length(d);
    float ratio_r = distortion_r[3];
    float ratio_b = distortion_b[3];
    if (r > 0.0) {
        float theta = atan(r / focal);
        ratio_r = tan(tcaAngle(theta, distortion_r)) * focal / r;
        ratio_b = tan(tcaAngle(theta, distortion_b)) * focal / r;
    }
    float red = textureBicubic(texture0, (centre + d * ratio_r) / size).r;
    float blue = textureBicubic(texture0, (centre + d * ratio_b) / size).b;
    color = vec4(red, c0.g, blue, c0.a);
}
)";

// Table lookups are centred on the texels of the table they read, so that
// level i/(N-1) lands on entry i. The tables are one-dimensional textures: a
// row of N texels filtered along its length only (the lookup of a 2-D table of
// one row at its centre line gives the same value, at twice the texel reads).
// The clip factor is kept within 0..1 for pixels brighter than 1.
const char* const kLensShadingMain = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform sampler2D texture_map;
uniform sampler1D texture_gamma;
uniform sampler1D texture_gamma_inv;
uniform float offset[2];
uniform float strength;
uniform int use_clip_strength;
uniform int use_gamma;
in vec2 TexCoord;
out vec4 color;
float tableLookup(sampler1D table, float x)
{
    float n = float(textureSize(table, 0));
    return texture(table, x * (n - 1.0) / n + 0.5 / n).r;
}
void main()
{
    vec4 c = texture(texture0, TexCoord);
    vec2 n = vec2(textureSize(texture_map, 0));
    vec2 m = TexCoord + vec2(offset[0], offset[1]);
    m = m * (n - 1.0) / n + 0.5 / n;
    vec3 g = texture(texture_map, m).rgb;
    float k = max(c.r, max(c.g, c.b));
    float clip_factor = use_clip_strength == 1 ? clamp(1.0 - k * k, 0.0, 1.0) : 1.0;
    vec3 gain = vec3(1.0) + (g - vec3(1.0)) * clip_factor * strength;
    vec3 rgb;
    if (use_gamma == 1) {
        vec3 lin = vec3(tableLookup(texture_gamma_inv, c.r), tableLookup(texture_gamma_inv, c.g),
                        tableLookup(texture_gamma_inv, c.b)) * gain;
        rgb = vec3(tableLookup(texture_gamma, lin.r), tableLookup(texture_gamma, lin.g),
                   tableLookup(texture_gamma, lin.b));
    } else {
        rgb = c.rgb * gain;
    }
    color = vec4(rgb, c.a);
}
)";

// Vertex stage of both defringe programs.
const char* const kDefringeVertex = R"(precision highp int; 
precision highp float; 
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aTexCoord;
out vec2 TexCoord;
void main()
{
    gl_Position = vec4(aPos.x, aPos.y, -1.0, 1.0);
    TexCoord = aTexCoord;
}
)";

// The colour preparation both defringe programs analyse: per-channel gain,
// colour matrix (rows give outputs) and display gamma, clipped to 0..1.
// use_gamma is 1 when |gamma_val - 1| >= 0.001 (the gamma step is taken).
const char* const kDefringePrepare = R"(
uniform float gamma_val;
uniform int use_gamma;
uniform vec3 gain_val;
uniform mat3 cc_matrix;
vec3 prepareColour(vec3 c)
{
    c = clamp(c * gain_val, 0.0, 1.0);
    c = clamp(cc_matrix * c, 0.0, 1.0);
    if (use_gamma == 1)
        c = pow(c, vec3(1.0 / gamma_val));
    return c;
}
)";

// Edge program: how far the pixel and its four neighbours depart from the
// blurred (small) frame; the second largest of the five distances.
const char* const kDefringeEdgeHead = R"(precision highp int; 
precision highp float; 
uniform sampler2D text_src;
uniform sampler2D text_src_small;
uniform float scale;
in vec2 TexCoord;
out vec4 color;
void main()
{
    vec2 o = scale / vec2(textureSize(text_src, 0));
    vec3 s = prepareColour(texture(text_src_small, TexCoord).rgb);
    float e[5];
    e[0] = distance(prepareColour(texture(text_src, TexCoord).rgb), s);
    e[1] = distance(prepareColour(texture(text_src, TexCoord + vec2(o.x, 0.0)).rgb), s);
    e[2] = distance(prepareColour(texture(text_src, TexCoord - vec2(o.x, 0.0)).rgb), s);
    e[3] = distance(prepareColour(texture(text_src, TexCoord + vec2(0.0, o.y)).rgb), s);
    e[4] = distance(prepareColour(texture(text_src, TexCoord - vec2(0.0, o.y)).rgb), s);
)";

// The edge value of both edge programs: the second largest of the five
// distances (a small sort of the five), as grey.
const char* const kDefringeEdgeSort = R"(    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4 - i; ++j)
            if (e[j] > e[j + 1]) {
                float t = e[j];
                e[j] = e[j + 1];
                e[j + 1] = t;
            }
    color = vec4(vec3(e[3]), 1.0);
}
)";

// The edge program for frames whose reduced image is read at its texel
// centres (all that take the Lab pass): the same distances with the pixel and
// its four neighbours fetched as texels (clamped to the frame), as the
// filtered reads at those centres return them; the edge scale is 1.
const char* const kDefringeEdgeTexelHead = R"(precision highp int; 
precision highp float; 
uniform sampler2D text_src;
uniform sampler2D text_src_small;
in vec2 TexCoord;
out vec4 color;
void main()
{
    ivec2 here = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(text_src, 0) - ivec2(1);
    vec3 s = prepareColour(texture(text_src_small, TexCoord).rgb);
    float e[5];
    e[0] = distance(prepareColour(texelFetch(text_src, here, 0).rgb), s);
    e[1] = distance(prepareColour(texelFetch(text_src, min(here + ivec2(1, 0), last), 0).rgb), s);
    e[2] = distance(prepareColour(texelFetch(text_src, max(here - ivec2(1, 0), ivec2(0)), 0).rgb), s);
    e[3] = distance(prepareColour(texelFetch(text_src, min(here + ivec2(0, 1), last), 0).rgb), s);
    e[4] = distance(prepareColour(texelFetch(text_src, max(here - ivec2(0, 1), ivec2(0)), 0).rgb), s);
)";

// The defringe programs' declarations: the samplers both forms read (the form
// over the Lab pass adds its two after these), then the parameters.
const char* const kDefringeSamplers = R"(precision highp int; 
precision highp float; 
uniform sampler2D text_src;
uniform sampler2D text_edge;
uniform sampler2D text_chroma_weight_map;
)";

const char* const kDefringeLabSamplers = R"(uniform sampler2D text_lab;
uniform sampler2D text_lab_raw;
)";

const char* const kDefringeParameters = R"(uniform float thresh;
uniform float scale;
uniform int purple_only;
uniform int use_chroma_weight_map;
uniform int sample_map[68];
uniform float luma_thresh;
uniform float hue_thresh_low;
uniform float hue_thresh_high;
uniform float min_a;
uniform float max_b;
uniform float ab_norm;
uniform mat3 cc_matrix_inverse;
uniform int cc_invertible;
uniform int is_log;
uniform int fill_color_neighbourhood;
uniform int use_chroma_similarity;
uniform int reverse_rb;
in vec2 TexCoord;
out vec4 color;
)";

// Whether a pixel is a fringe candidate and its thresholds, from its Lab
// colour as analysed (`lab`) and as it is (`lab0`).
const char* const kDefringeClassify = R"(    float C = length(lab.xy);
    bool coloured = C > 4.0;
    if (use_chroma_weight_map == 1) {
        coloured = coloured
            && texture(text_chroma_weight_map, vec2(lab0.y / 200.0 + 0.5, lab0.x / 200.0 + 0.5)).r > 0.5;
    } else if (purple_only == 1) {
        float hue = lab.x / lab.y;
        coloured = coloured && hue > hue_thresh_low && hue < hue_thresh_high && lab.y > min_a && lab.x < max_b
            && C > ab_norm;
    }
    float E = min(10.0 + C / 4.0, thresh);
    float S = min(C / 4.0, 30.0);
    float F = max(luma_thresh - C / 4.0, 35.0);
)";

// Defringe program: a coloured pixel on an edge with bright neutral pixels
// close by keeps its lightness and takes the chroma of its non-edge
// neighbours (or none). Lab travels as (b, a, L). A colour matrix without an
// inverse (cc_invertible 0) leaves every pixel as it is. The samples are read
// from the full-size image (level 0): the loop runs only for some pixels, and
// a level chosen from derivatives there would depend on what the neighbouring
// pixels did (a mipmapped lens ring gave blurred samples to some pixels).
const char* const kDefringeMainStart = R"(vec3 labOf(vec3 c)
{
    return rgb2lab(prepareColour(c), reverse_rb);
}
vec3 analysed(vec3 c)
{
    return is_log == 1 ? logToHlg(c) : c;
}
void main()
{
    vec2 o = 1.0 / vec2(textureSize(text_src, 0));
    vec4 t = texture(text_src, TexCoord);
    vec3 lab = labOf(analysed(t.rgb));
    vec3 lab0 = labOf(t.rgb);
)";

const char* const kDefringeMainRest = R"(    bool onEdge = texture(text_edge, TexCoord).r * 255.0 > E;
    color = vec4(t.rgb, 1.0);
    if (!coloured || !onEdge || cc_invertible == 0)
        return;
    int bright = 0;
    int similar = 0;
    int count = 0;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 34; ++i) {
        vec2 p = TexCoord + vec2(float(sample_map[2 * i]), float(sample_map[2 * i + 1])) * o * scale;
        vec3 u = textureLod(text_src, p, 0.0).rgb;
        vec3 ul = labOf(analysed(u));
        if (ul.z > F && abs(ul.y) < 20.0 && abs(ul.x) < 20.0)
            ++bright;
        bool isSimilar = distance(ul.xy, lab.xy) < S;
        if (isSimilar)
            ++similar;
        if (texture(text_edge, p).r * 255.0 < E || !isSimilar) {
            sum += labOf(u);
            ++count;
        }
    }
    if (bright < 2 || (use_chroma_similarity == 1 && similar >= 10))
        return;
)";

// The rebuild of a corrected pixel, shared by both forms of the defringe
// program: the fill colour from the accumulated samples, at most as saturated
// as the pixel, with its lightness, back to the input's colour.
const char* const kDefringeRebuild = R"(    vec3 fill = count > 0 ? sum / float(count) : vec3(0.0);
    fill.xy /= max(length(fill.xy) / C, 1.0);
    vec3 bal = fill_color_neighbourhood == 1 && count > 4 ? vec3(fill.xy, lab0.z) : vec3(0.0, 0.0, lab0.z);
    vec3 c = lab2rgb(bal);
    if (reverse_rb == 1)
        c = c.zyx;
    c = max(c, vec3(0.0));
    if (use_gamma == 1)
        c = pow(c, vec3(gamma_val));
    c = cc_matrix_inverse * c;
    color = vec4(c / gain_val, 1.0);
}
)";

// Lab pass of the defringe: the (b, a, L) Lab of each texel's prepared colour,
// analysed through the log-to-HLG curve when is_log is 1, into a float
// target of the input's size, so that the defringe program fetches the
// values of its 34 samples instead of converting each sample again.
// The pixel as it is also goes to a second target when one is attached (the
// defringe's output, which the rebuild draw then overwrites where it corrects).
const char* const kDefringeLabMain = R"(precision highp int; 
precision highp float; 
uniform sampler2D text_src;
uniform int is_log;
uniform int reverse_rb;
in vec2 TexCoord;
layout(location = 0) out vec4 color;
layout(location = 1) out vec4 kept;
void main()
{
    vec3 c = texture(text_src, TexCoord).rgb;
    kept = vec4(c, 1.0);
    if (is_log == 1)
        c = logToHlg(c);
    color = vec4(rgb2lab(prepareColour(c), reverse_rb), 1.0);
}
)";

// The defringe's rebuild draw, over the Lab pass's values, writes only the
// pixels it rebuilds (the others are discarded and keep the colour the Lab
// pass wrote; a software rasteriser stops a block of pixels once all are
// discarded). text_lab holds the Lab of the analysed colour of each input
// texel, text_lab_raw (read when is_log is 1) that of the unconverted colour.
// The samples sit on input texels (pixel + offset times scale, clamped to
// the frame); the edge map is still read at the sample's texture coordinate,
// as it is smaller than the input.
const char* const kDefringeFromLabStart = R"(void main()
{
    ivec2 size = textureSize(text_src, 0);
    vec2 o = 1.0 / vec2(size);
    ivec2 here = ivec2(gl_FragCoord.xy);
    // A coloured pixel (C > 4) has E >= min(11, thresh): one below that is
    // not on an edge, whatever its colour; most pixels end here.
    float edgeHere = texture(text_edge, TexCoord).r * 255.0;
    if (edgeHere <= min(11.0, thresh))
        discard;
    vec3 lab = texelFetch(text_lab, here, 0).xyz;
    vec3 lab0 = is_log == 1 ? texelFetch(text_lab_raw, here, 0).xyz : lab;
)";

const char* const kDefringeFromLabRest = R"(    bool onEdge = edgeHere > E;
    if (!coloured || !onEdge || cc_invertible == 0)
        discard;
    int step = int(scale);
    int bright = 0;
    int similar = 0;
    int count = 0;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 34; ++i) {
        ivec2 d = ivec2(sample_map[2 * i], sample_map[2 * i + 1]);
        vec2 p = TexCoord + vec2(float(d.x), float(d.y)) * o * scale;
        ivec2 at = clamp(here + d * step, ivec2(0), size - ivec2(1));
        vec3 ul = texelFetch(text_lab, at, 0).xyz;
        if (ul.z > F && abs(ul.y) < 20.0 && abs(ul.x) < 20.0)
            ++bright;
        bool isSimilar = distance(ul.xy, lab.xy) < S;
        if (isSimilar)
            ++similar;
        if (texture(text_edge, p).r * 255.0 < E || !isSimilar) {
            sum += is_log == 1 ? texelFetch(text_lab_raw, at, 0).xyz : ul;
            ++count;
        }
    }
    if (bright < 2 || (use_chroma_similarity == 1 && similar >= 10))
        discard;
)";

// The defringe's shrink by 4 straight from an 8-bit lens image analysed at
// full size (whose 1:1 reduced copy would hold the same bytes): the copy
// program's 4 x 4 area average with the same coordinates, weights and order,
// read from level 0 (a mipmapped lens ring would otherwise be read at a
// smaller level, which the reduced copy does not have).
const char* const kDefringeShrinkMain = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
in vec2 TexCoord;
out vec4 color;
void main()
{
    vec2 c = calcTextCoord(TexCoord, 0);
    vec2 size = vec2(textureSize(texture0, 0));
    vec2 p = c * size;
    vec2 start = vec2(-1.5, -1.5);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += textureLod(texture0, (p + start + vec2(float(j), float(i))) / size, 0.0) * 0.0625;
    color = sum;
}
)";

} // namespace

LibraryProgram defringeShrinkProgram()
{
    return { "Defringer shrink", quadVertexSource(), std::string(kHeader) + kDefringeShrinkMain };
}

LibraryProgram hdrConversionProgram()
{
    return { "HdrConversionEngine", quadVertexSource(),
        std::string(kHeader) + kSamplerTexture0Float + kHdrTransfer + kHdrConversionMain };
}

LibraryProgram tcaCorrectionProgram()
{
    return { "TCACorrectionEngine", quadVertexSource(), std::string(kHeader) + kBicubicFilter + kTcaCorrectionMain };
}

LibraryProgram lensShadingProgram()
{
    return { "LensShadingEngine", quadVertexSource(), std::string(kHeader) + kBicubicFilter + kLensShadingMain };
}

LibraryProgram defringeEdgeProgram()
{
    return { "Defringer edge", std::string(kHeader) + kDefringeVertex,
        std::string(kHeader) + kLabColor + kDefringePrepare + kDefringeEdgeHead + kDefringeEdgeSort };
}

LibraryProgram defringeEdgeTexelProgram()
{
    return { "Defringer edge by texels", std::string(kHeader) + kDefringeVertex,
        std::string(kHeader) + kLabColor + kDefringePrepare + kDefringeEdgeTexelHead + kDefringeEdgeSort };
}

LibraryProgram defringeProgram()
{
    return { "Defringer defringe", std::string(kHeader) + kDefringeVertex,
        std::string(kHeader) + kLabColor + kHdrTransfer + kDefringePrepare + kDefringeSamplers + kDefringeParameters
            + kDefringeMainStart + kDefringeClassify + kDefringeMainRest + kDefringeRebuild };
}

LibraryProgram defringeLabProgram()
{
    return { "Defringer Lab", std::string(kHeader) + kDefringeVertex,
        std::string(kHeader) + kLabColor + kHdrTransfer + kDefringePrepare + kDefringeLabMain };
}

LibraryProgram defringeFromLabProgram()
{
    return { "Defringer defringe from Lab", std::string(kHeader) + kDefringeVertex,
        std::string(kHeader) + kLabColor + kDefringePrepare + kDefringeSamplers + kDefringeLabSamplers
            + kDefringeParameters + kDefringeFromLabStart + kDefringeClassify + kDefringeFromLabRest
            + kDefringeRebuild };
}

std::vector<LibraryProgram> correctionPrograms()
{
    return { hdrConversionProgram(), tcaCorrectionProgram(), lensShadingProgram(), defringeEdgeProgram(),
        defringeProgram(), defringeEdgeTexelProgram(), defringeLabProgram(), defringeFromLabProgram(),
        defringeShrinkProgram() };
}

} // namespace glsl
} // namespace velmor
