#pragma once
// The shared GLSL snippet library from which every engine program is
// assembled, by plain concatenation: the header first, then the function
// snippets and sampler declarations a body needs (each before its first use),
// then the body. Engine-specific bodies start with kBodyPrecision.
//
// Selectors of engines with variable sampling:
//   interpolation_type: 0 hardware filtering, 1 bicubic, 2 area
//   texture_type:       0 sampler2D, 1 usampler2D (16-bit integer samples),
//                       2 external images -- desktop core GLSL has no external
//                       sampler, so the library offers no variant for it and
//                       engines must upload such images as 2-D textures.
#include <string>
#include <utility>
#include <vector>

namespace velmor {
namespace glsl {

// "#version 330 core", default float precision, `textMatx` (two mat4) and
// calcTextCoord(origTextCoord, textMatxID).
extern const char* const kHeader;
// The two precision lines every engine body starts with.
extern const char* const kBodyPrecision;
// Pass-through quad vertex text: aPos (location 0), aTexCoord (location 1) -> TexCoord.
extern const char* const kPassThroughQuadVertex;
// Plain quad fragment text (needs a `texture0` declaration in front): vflip, scale, alpha.
extern const char* const kPlainQuadFragment;

// Sampler declarations.
extern const char* const kSamplerTexture_0Float; // uniform sampler2D texture_0;
extern const char* const kSamplerTexture_1Float; // uniform sampler2D texture_1;
extern const char* const kSamplerTexture_0Uint; // uniform usampler2D texture_0;
extern const char* const kSamplerTexture_1Uint; // uniform usampler2D texture_1;
extern const char* const kSamplerTexture0Float; // uniform sampler2D texture0;
extern const char* const kSamplerTexturePairFloat; // uniform sampler2D texture0; uniform sampler2D texture1;

// Filters and function libraries.
extern const char* const kIntegerBilinearFilter; // textureBilinear
extern const char* const kBicubicFilter; // A_adjust; cubic, bicubic, textureBicubic(Mipmap|Uint)
extern const char* const kAreaFilter; // area_*_scale_int; area_onedim, area_twodims, textureArea(Uint|BigBlur)
extern const char* const kRotationFunctions; // rotationAngleToMatrixYawPitchRoll, rotationAngleToMatrix
extern const char* const kLensProjectionFunctions; // distort_scale ... projectorsReproject2Point
// Seam flow decoding (flow_scale_minval, flow_scale_multiplier; decodeFlow) and
// correctedFieldThreshold, the usable half field of a lens under the averaged
// flow's focal and roll correction. Needs kLensProjectionFunctions and
// kRotationFunctions in front.
extern const char* const kSeamFlowFunctions;
extern const char* const kSeamBlendingFunctions; // returnMaxTransitionDistance, returnBlendingPower, returnBlendingW
extern const char* const kLensShading; // lens_shading and its maps and gamma tables
// Colour functions.
extern const char* const kColorCorrection; // texture_hist[6]; full-range YUV, linear/histogram/exponential correction
extern const char* const kColorSpace; // is_full_swing, color_space; yuv2rgb, rgb2yuv and the 10-bit forms
extern const char* const kHdrTransfer; // uLuminanceScale; HLG, PQ, log curve, Hable tone mapping
// sRGB gamma, XYZ and Lab (applyGamma ... rgb2lab, lab2rgb), the GLSL twin of
// ve_cv_core/opengl/labcolor.h. Lab travels as (b, a, L); rgb2lab(rgb,
// reverse_rb) reads rgb as stored when reverse_rb is 1 and reversed (b, g, r)
// otherwise; lab2rgb returns (B, G, R).
extern const char* const kLabColor;

// Fetch variants (fetchTexture, and fetchTextureMipmap for plain and bicubic sampler2D).
extern const char* const kFetchPlainFloat;
extern const char* const kFetchPlainUint;
extern const char* const kFetchBicubicFloat;
extern const char* const kFetchBicubicUint;
extern const char* const kFetchAreaFloat;
extern const char* const kFetchAreaUint;
// fetchTextureMipmap for the area filter, which has no mip-level form: reads level 0.
extern const char* const kFetchAreaLevelFallback;

// The fetch variant for the selectors; nullptr for a combination without one
// (interpolation above 2, or a texture type other than 0 and 1).
const char* fetchVariant(int interpolation_type, int texture_type);
// "texture_0" and "texture_1" declarations for a texture type; nullptr when unsupported.
const char* samplerPairDeclarations(int texture_type);
// True for the texture types this platform can compile (0 and 1).
bool isSupportedTextureType(int texture_type);

// One complete program of the library, as the self-test compiles it.
struct LibraryProgram {
    LibraryProgram(std::string name_ = std::string(), std::string vertex_ = std::string(),
        std::string fragment_ = std::string(), std::string geometry_ = std::string())
        : name(std::move(name_))
        , vertex(std::move(vertex_))
        , fragment(std::move(fragment_))
        , geometry(std::move(geometry_))
    {
    }
    std::string name;
    std::string vertex;
    std::string fragment;
    std::string geometry; // empty: no geometry stage
};

// Every program composition the library offers: the plain textured quad, the
// sampling fragment stage for each supported selector pair with the colour and
// lens-shading functions, the geometry vertex stage, the colour-space/HDR stage,
// and the programs of the copy, grid and YUV/ProRes conversion engines.
std::vector<LibraryProgram> libraryPrograms();
// Adds a program to the start-up self-test (engines register their own compositions).
void registerProgram(const LibraryProgram& program);
// Compiles and links every library and registered program with the current
// context. False when any fails; `report` (optional) names each failure with the
// driver's log. Needs a current OpenGL 3.3 context.
[[nodiscard]] bool selfTest(std::string* report = nullptr);

} // namespace glsl
} // namespace velmor
