// Program texts of the per-lens correction passes (lens shading, transverse
// chromatic aberration, purple-fringe removal) and of the HDR transfer
// conversion, and their compositions.
#include <string>

#include "ve_cv_core/opengl/engineprograms.h"

namespace velmor {
namespace glsl {

namespace {

// Needs `texture0` and the transfer library in front.
const char* const kHdrConversionMain = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform int hdr_type;
void main()
{
    vec4 s = texture(texture0, calcTextCoord(TexCoord, 0));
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
// level i/(N-1) lands on entry i. The clip factor is kept within 0..1 for
// pixels brighter than 1.
const char* const kLensShadingMain = R"(precision highp int; 
precision highp float; 
uniform sampler2D texture0;
uniform sampler2D texture_map;
uniform sampler2D texture_gamma;
uniform sampler2D texture_gamma_inv;
uniform float offset[2];
uniform float strength;
uniform int use_clip_strength;
uniform int use_gamma;
in vec2 TexCoord;
out vec4 color;
float tableLookup(sampler2D table, float x)
{
    float n = float(textureSize(table, 0).x);
    return texture(table, vec2(x * (n - 1.0) / n + 0.5 / n, 0.5)).r;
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

} // namespace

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

std::vector<LibraryProgram> correctionPrograms()
{
    return { hdrConversionProgram(), tcaCorrectionProgram(), lensShadingProgram() };
}

} // namespace glsl
} // namespace velmor
