/*
 * Runs the GPU passes of exposure fusion and tone mapping, one program per engine object at a
 * time. An init method builds the program of its pass through build() and sets the uniforms that
 * stay fixed; the draw method of the same pass then goes through run(), which checks the GL
 * objects and decides how to draw when the target is also an input. The actual drawing is done by
 * drawQuad. Engines may share a scratch pool for in-place draws, and its buffers serve one draw at
 * a time.
 */
#include "ve_cv_core/opengl/superhdrengines.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"

namespace velmor {

namespace {

const char* const kModule = "SuperHDREngines";

// Every fragment text starts like this.
const char* const kFusionFragmentInputs = R"(precision highp int; 
precision highp float; 
in vec2 TexCoords;
out vec4 FragColor;
)";

const char* const kPreProcessTwoFragment = R"(uniform sampler2D inputTexture_1;
uniform sampler2D inputTexture_2;
uniform float x0;
uniform float y0;
uniform float radius0;
uniform float x1;
uniform float y1;
uniform float radius1;
uniform int vConcat;
uniform float borderSize;
uniform float maskValue;
void main()
{
    vec2 T = vec2(textureSize(inputTexture_1, 0));
    float B = borderSize;
    float u = TexCoords.x;
    float v = TexCoords.y;
    vec2 s;
    bool first;
    if (vConcat == 0) {
        vec2 P = vec2(T.x + B, T.y + 2.0 * B);
        vec2 o = vec2(B) / P;
        first = u < 0.5;
        if (first)
            s = vec2((2.0 * u - o.x) * P.x / T.x, (v - o.y) * P.y / T.y);
        else
            s = vec2((2.0 * u - 1.0) * P.x / T.x, (v - o.y) * P.y / T.y);
    } else {
        vec2 P = vec2(T.x + 2.0 * B, T.y + B);
        vec2 o = vec2(B) / P;
        first = v < 0.5;
        if (first)
            s = vec2((u - o.x) * P.x / T.x, (2.0 * v - o.y) * P.y / T.y);
        else
            s = vec2((u - o.x) * P.x / T.x, (2.0 * v - 1.0) * P.y / T.y);
    }
    vec3 circle = first ? vec3(x0, y0, radius0) : vec3(x1, y1, radius1);
    float d = length(s - circle.xy);
    if (d > circle.z)
        FragColor = vec4(maskValue, maskValue, maskValue, 1.0);
    else
        FragColor = first ? texture(inputTexture_1, s) : texture(inputTexture_2, s);
}
)";

// The single-lens form has the border on all four sides, so P is T + 2 * borderSize. With T = 100
// and a border of 10, the output is 120 wide and its pixel edge 10 maps to s = (10/120 - 10/120) *
// 1.2 = 0, the image's own edge.
const char* const kPreProcessOneFragment = R"(uniform sampler2D inputTexture_1;
uniform float x0;
uniform float y0;
uniform float radius0;
uniform float borderSize;
uniform float maskValue;
void main()
{
    vec2 T = vec2(textureSize(inputTexture_1, 0));
    vec2 P = T + vec2(2.0 * borderSize);
    vec2 o = vec2(borderSize) / P;
    vec2 s = (TexCoords - o) * P / T;
    if (length(s - vec2(x0, y0)) > radius0)
        FragColor = vec4(maskValue, maskValue, maskValue, 1.0);
    else
        FragColor = texture(inputTexture_1, s);
}
)";

// Negative samples would give an undefined power; the fusion's inputs are not negative.
const char* const kGammaFragment = R"(uniform sampler2D inputTexture;
uniform float gamma;
void main()
{
    vec3 c = max(texture(inputTexture, TexCoords).rgb, vec3(0.0));
    FragColor = vec4(pow(c, vec3(1.0 / gamma)), 1.0);
}
)";

// One fetch per output pixel, so how many source texels contribute to a reduced image depends on
// the filter of the input texture.
const char* const kResizeFragment = R"(uniform sampler2D inputTexture;
void main()
{
    FragColor = texture(inputTexture, calcTextCoord(TexCoords, 0));
}
)";

// Undoes the border of the one-lens pre-processing. For a texture 120 wide with a border of 10, C
// is 100, and TexCoords 0 and 1 land on 10/120 and 110/120.
const char* const kCropFragment = R"(uniform sampler2D inputTexture;
uniform float borderSize;
void main()
{
    vec2 T = vec2(textureSize(inputTexture, 0));
    vec2 C = T - vec2(2.0 * borderSize);
    vec2 s = TexCoords * C / T + vec2(borderSize) / T;
    FragColor = texture(inputTexture, s);
}
)";

// The Mertens quality of the image sample at TexCoords: contrast of the grey
// level (blue weighted 0.299, as the CPU fusion and OpenCV's fusion of BGR
// data do), saturation as the spread of the channels, well-exposedness.
const char* const kWeightFunction = R"(uniform float contrastWeight;
uniform float saturationWeight;
uniform float wellexpWeight;
float weightGrey(vec4 x)
{
    return 0.299 * x.b + 0.587 * x.g + 0.114 * x.r;
}
float weightPower(float f, float w)
{
    if (f == 0.0)
        return w == 0.0 ? 1.0 : 0.0;
    return pow(f, w);
}
float mertensWeight(sampler2D image)
{
    vec2 p = vec2(1.0) / vec2(textureSize(image, 0));
    vec4 c = texture(image, TexCoords);
    // Neighbours summed in pairs first: a flat patch gives exactly 0.
    float vertical = weightGrey(texture(image, TexCoords + vec2(0.0, p.y)))
        + weightGrey(texture(image, TexCoords - vec2(0.0, p.y)));
    float horizontal = weightGrey(texture(image, TexCoords - vec2(p.x, 0.0)))
        + weightGrey(texture(image, TexCoords + vec2(p.x, 0.0)));
    float contrast = abs((vertical + horizontal) - 4.0 * weightGrey(c));
    float m = (c.r + c.g + c.b) / 3.0;
    float saturation = sqrt((c.r - m) * (c.r - m) + (c.g - m) * (c.g - m) + (c.b - m) * (c.b - m));
    vec3 e = c.rgb - vec3(0.5);
    float wellExposed = exp(-e.r * e.r / 0.08) * exp(-e.g * e.g / 0.08) * exp(-e.b * e.b / 0.08);
    return weightPower(contrast, contrastWeight) * weightPower(saturation, saturationWeight)
        * weightPower(wellExposed, wellexpWeight) + 1e-12;
}
)";

// Adds this image's weight to the sum so far. The 1e-12 inside mertensWeight keeps the sum above
// zero where contrast, saturation or exposure vanish, which the later division needs; the target
// format must be able to hold so small a value.
const char* const kWeightSumFragment = R"(uniform sampler2D inputTexture;
uniform sampler2D inputTexture_sum;
void main()
{
    vec4 s = texture(inputTexture_sum, TexCoords);
    FragColor = vec4(vec3(mertensWeight(inputTexture)) + s.rgb, 1.0);
}
)";

// The weight is computed again from the image instead of being stored by the sum pass. The three
// exponents must therefore equal those of the sum pass, or the normalised weights do not add up to
// 1. Weights 0.2 and 0.6 have the sum 0.8 and become 0.25 and 0.75.
const char* const kWeightNormFragment = R"(uniform sampler2D inputTexture_0;
uniform sampler2D inputTexture_1;
void main()
{
    float s = texture(inputTexture_1, TexCoords).r;
    FragColor = vec4(vec3(mertensWeight(inputTexture_0) / s), 1.0);
}
)";

// Blurs with the 5x5 kernel 1 4 6 4 1 (16 per axis, 256 in all) and halves the size. The target
// must measure (S + 1) / 2 per axis; A is twice that, so output pixel x is centred on source texel
// 2x for odd sizes as well. With S = 5 the target has 3 pixels: x = 1 has TexCoords 0.5, and 0.5 *
// 6/5 - 0.1 = 0.5 is the centre of texel 2.
const char* const kGaussianFragment = R"(uniform sampler2D inputTexture;
void main()
{
    ivec2 S = textureSize(inputTexture, 0);
    vec2 p = vec2(1.0) / vec2(S);
    vec2 A = vec2(((S + ivec2(1)) / 2) * 2);
    vec2 c = TexCoords * (A / vec2(S)) - 0.5 * p;
    float k[5] = float[](1.0, 4.0, 6.0, 4.0, 1.0);
    vec4 sum = vec4(0.0);
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
            sum += k[i + 2] * k[j + 2] * texture(inputTexture, c + vec2(float(i) * p.x, float(j) * p.y));
    FragColor = sum / 256.0;
}
)";

// The expansion of the coarser `inputTexture` at this pixel of `dstTexture`'s size.
const char* const kExpandFunction = R"(uniform sampler2D inputTexture;
uniform sampler2D dstTexture;
void axisTaps(int q, out vec3 offsets, out vec3 weights)
{
    if (q == 0) {
        offsets = vec3(-1.0, 0.0, 1.0);
        weights = vec3(0.125, 0.75, 0.125);
    } else {
        offsets = vec3(0.0, 1.0, 0.0);
        weights = vec3(0.5, 0.5, 0.0);
    }
}
vec4 expandCoarse()
{
    vec2 D = vec2(textureSize(dstTexture, 0));
    vec2 S = vec2(textureSize(inputTexture, 0));
    vec2 p = vec2(1.0) / S;
    ivec2 d = ivec2(floor(TexCoords * D));
    ivec2 s = d / 2;
    ivec2 q = d - s * 2;
    vec2 c = (vec2(s) + 0.5) / S;
    vec3 ox, wx, oy, wy;
    axisTaps(q.x, ox, wx);
    axisTaps(q.y, oy, wy);
    vec4 up = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            up += wx[i] * wy[j] * texture(inputTexture, c + vec2(ox[i] * p.x, oy[j] * p.y));
    return up;
}
)";

// Detail lost by the reduction: the fine level minus the expanded coarse one. Per axis the
// expansion weighs 1/8, 3/4, 1/8 at even pixels and 1/2, 1/2 at odd ones, each set adding up to 1,
// so a flat area gives 0. Results can be negative, so the target needs a signed or floating-point
// format.
const char* const kLaplacianFragment = R"(void main()
{
    vec4 dst = texture(dstTexture, TexCoords);
    FragColor = vec4(dst.rgb - expandCoarse().rgb, 1.0);
}
)";

// Exact counterpart of the Laplacian pass, which holds only while both use the same expandCoarse:
// a fine value 0.7 over an expansion of 0.5 is stored as 0.2 and comes back as 0.5 + 0.2.
const char* const kResidualUpFragment = R"(void main()
{
    vec4 dst = texture(dstTexture, TexCoords);
    FragColor = vec4(dst.rgb + expandCoarse().rgb, 1.0);
}
)";

// Accumulates in the shader, not by GL blending. Only the red channel of the weight is used. Alpha
// grows by 1 with each image added; the collapse step ignores it and writes 1.
const char* const kResidualFragment = R"(uniform sampler2D inputTexture;
uniform sampler2D weightTexture;
uniform sampler2D inputTexture_2;
void main()
{
    vec4 color = texture(inputTexture, TexCoords);
    vec4 weight = texture(weightTexture, TexCoords);
    vec4 acc = texture(inputTexture_2, TexCoords);
    FragColor = vec4(color.rgb * weight.r, 1.0) + acc;
}
)";

// A reference level or scale that is not positive would give NaN; the
// handle never passes one, the guards keep the pass finite all the same.
const char* const kToneMappingFragment = R"(uniform sampler2D inputTexture;
uniform float gammaLinearRGB;
uniform float mergedMinRefined;
uniform float mergedMaxRefined;
uniform float gamma;
uniform float refHist;
uniform float maxValue;
uniform int bLinearRGB;
void main()
{
    vec4 c = texture(inputTexture, calcTextCoord(TexCoords, 0));
    vec3 x = min(max(c.rgb, vec3(mergedMinRefined)), vec3(mergedMaxRefined)) - vec3(mergedMinRefined);
    x = max(x, vec3(0.0));
    float ref = refHist > 0.0 ? refHist : 1e-6;
    vec3 y = pow(vec3(1.0) - exp(-pow(x, vec3(gamma)) / ref), vec3(1.0 / gamma));
    vec3 out_ = y / (maxValue > 0.0 ? maxValue : 1.0);
    if (bLinearRGB != 0)
        out_ = pow(out_, vec3(gammaLinearRGB));
    FragColor = vec4(out_, 1.0);
}
)";

// The library's quad vertex stage, its varying named as the fusion passes read it.
std::string vertexText()
{
    // Renames the varying in both its declaration and its assignment. The replaced strings must
    // match the library text exactly: a line that is not found is left as it is, and the fragment
    // stage's TexCoords would then have no matching output at link time.
    std::string text = glsl::kPassThroughQuadVertex;
    for (const char* line : { "out vec2 TexCoord;", "    TexCoord = aTexCoord;" }) {
        const size_t at = text.find(line);
        if (at != std::string::npos)
            text.replace(at, std::strlen(line), line[0] == 'o' ? "out vec2 TexCoords;" : "    TexCoords = aTexCoord;");
    }
    return std::string(glsl::kHeader) + text;
}

std::string fragmentText(const char* library, const char* body)
{
    // The order matters because GLSL needs a declaration before its use: header, precision and
    // inputs, then the shared functions, then main. The expansion functions declare inputTexture
    // and dstTexture themselves, so their bodies do not; mertensWeight takes its sampler as an
    // argument, and its bodies declare their own.
    std::string text = std::string(glsl::kHeader) + kFusionFragmentInputs;
    if (library)
        text += library;
    return text + body;
}

// Parts of one pass: name for log lines and program lists, library for functions shared between
// passes (null when the body needs none), body with main().
struct PassText {
    const char* name;
    const char* library;
    const char* body;
};

// Indexed by the pass (None excluded), in the order of the enumeration.
const PassText kPassTexts[] = {
    { "two-lens pre-processing", nullptr, kPreProcessTwoFragment },
    { "one-lens pre-processing", nullptr, kPreProcessOneFragment },
    { "gamma correction", nullptr, kGammaFragment },
    { "resize", nullptr, kResizeFragment },
    { "crop", nullptr, kCropFragment },
    { "Gaussian reduction", nullptr, kGaussianFragment },
    { "Laplacian level", kExpandFunction, kLaplacianFragment },
    { "weighted accumulation", nullptr, kResidualFragment },
    { "collapse step", kExpandFunction, kResidualUpFragment },
    { "weight sum", kWeightFunction, kWeightSumFragment },
    { "weight normalisation", kWeightFunction, kWeightNormFragment },
    { "tone mapping", nullptr, kToneMappingFragment },
};

} // namespace

namespace glsl {
std::vector<LibraryProgram> superHdrPrograms()
{
    // Assembled with the same two functions as build(), so the listed texts are the ones the
    // engine draws with.
    std::vector<LibraryProgram> programs;
    for (const PassText& p : kPassTexts)
        programs.push_back({ std::string("SuperHDREngines ") + p.name, vertexText(), fragmentText(p.library, p.body) });
    return programs;
}
} // namespace glsl

// ---------------------------------------------------------------------------

FrameBuffer SuperHDRScratch::acquire(int width, int height, GLenumT internalFormat, GLenumT format, GLenumT type)
{
    // Keeps one buffer per combination of internal format, format and type. The result may be
    // larger than asked for, so the caller has to set the viewport itself. A second request for
    // the same formats can return the same buffer, or release it to make a larger one; a result is
    // thus good only until the next such call.
    for (FrameBuffer& fb : buffers_)
        if (fb.internalFormat() == internalFormat && fb.format() == format && fb.type() == type) {
            if (fb.width() >= width && fb.height() >= height)
                return fb;
            // Grows to the larger of old and new on each axis, so that callers alternating between
            // shapes do not reallocate every time: holding 800x400 and asked for 400x600, it
            // becomes 800x600. The old contents are lost.
            const int w = std::max(width, fb.width()), h = std::max(height, fb.height());
            fb.release(true);
            // fb refers to the element in the list, so the replacement, or the empty buffer after
            // a failure, takes the old one's place.
            fb = FrameBuffer();
            if (!fb.init(GL_TEXTURE_2D, w, h, internalFormat, format, type, GL_CLAMP_TO_EDGE, GL_NEAREST)) {
                logE(kModule, "acquire", __LINE__, "scratch buffer of %dx%d cannot be created", w, h);
                fb.release(true);
                fb = FrameBuffer();
            }
            return fb;
        }
    FrameBuffer fb;
    if (!fb.init(GL_TEXTURE_2D, width, height, internalFormat, format, type, GL_CLAMP_TO_EDGE, GL_NEAREST)) {
        logE(kModule, "acquire", __LINE__, "scratch buffer of %dx%d cannot be created", width, height);
        fb.release(true);
        return FrameBuffer();
    }
    // Stored only after a successful init, so a failed request adds no entry to the list.
    buffers_.push_back(fb);
    return fb;
}

void SuperHDRScratch::release()
{
    for (FrameBuffer& fb : buffers_)
        fb.release(true);
    buffers_.clear();
}

size_t SuperHDRScratch::bytes() const
{
    size_t total = 0;
    // The cast comes before the multiplication, so the product is computed in size_t and not in
    // int. A pixel size below 1 counts as one byte. A 1000x500 buffer of 8-byte pixels adds
    // 4,000,000.
    for (const FrameBuffer& fb : buffers_)
        total += static_cast<size_t>(fb.width()) * fb.height() * std::max(1, glPixelSize(fb.format(), fb.type()));
    return total;
}

// ---------------------------------------------------------------------------

SuperHDREngines::SuperHDREngines(std::string name)
    : name_(std::move(name))
{
}

// Deleting GL objects needs their context to be current, so the engine must be destroyed while it
// is.
SuperHDREngines::~SuperHDREngines()
{
    quad_.destroy();
    program_.destroy();
}

bool SuperHDREngines::hasTextureBarrier()
{
    // Tells only whether the barrier function was found. An engine in InPlaceMode::Copy does not
    // use it even then.
    return textureBarrierFunction() != nullptr;
}

// Common part of the init methods. It returns with the program still bound, on which they rely:
// they set their own uniforms next and release it afterwards. The unit given for each sampler must
// equal the position of that texture in the input list of the matching draw method.
bool SuperHDREngines::build(Pass pass, const std::vector<std::pair<const char*, int>>& samplers)
{
    // The table has no entry for Pass::None, hence the shift by one.
    const PassText& text = kPassTexts[static_cast<int>(pass) - 1];
    pass_ = pass;
    const bool ok = program_.loadShaders(vertexText(), fragmentText(text.library, text.body));
    if (!ok)
        logE(kModule, "build", __LINE__, "%s: %s program does not build", name_.c_str(), text.name);
    program_.bind();
    for (const auto& s : samplers)
        program_.setUniformValue(s.first, s.second);
    // The quad does not depend on the pass, so it is made on the first init and kept when the
    // engine is set up for another pass.
    if (quad_.name() == 0) {
        quad_.bind();
        quad_.init(makeQuadMesh(), GL_STATIC_DRAW);
    }
    quad_.release();
    VE_GL_CHECK(kModule, "build");
    return ok;
}

bool SuperHDREngines::initPreProcessForFishEye()
{
    const bool ok = build(Pass::PreProcessTwo, { { "inputTexture_1", 0 }, { "inputTexture_2", 1 } });
    program_.release();
    return ok;
}

bool SuperHDREngines::initPreProcessForOneFishEye()
{
    const bool ok = build(Pass::PreProcessOne, { { "inputTexture_1", 0 } });
    program_.release();
    return ok;
}

bool SuperHDREngines::initGammaCorrection(float gamma)
{
    const bool ok = build(Pass::Gamma, { { "inputTexture", 0 } });
    // Fixed for the life of the program: drawGammaCorrection sets no uniforms, so another gamma
    // needs another init.
    program_.setUniformValue("gamma", gamma);
    program_.release();
    return ok;
}

bool SuperHDREngines::initResizeImage()
{
    const bool ok = build(Pass::Resize, { { "inputTexture", 0 } });
    program_.release();
    return ok;
}

bool SuperHDREngines::initCropImage(float borderSize)
{
    const bool ok = build(Pass::Crop, { { "inputTexture", 0 } });
    program_.setUniformValue("borderSize", borderSize);
    program_.release();
    return ok;
}

bool SuperHDREngines::initGuassianPyr()
{
    const bool ok = build(Pass::Gaussian, { { "inputTexture", 0 } });
    program_.release();
    return ok;
}

bool SuperHDREngines::initLaplacianPyr()
{
    // Unit 0 is the coarser level and unit 1 the finer one, matching the order in
    // drawLaplacianPyr.
    const bool ok = build(Pass::Laplacian, { { "inputTexture", 0 }, { "dstTexture", 1 } });
    program_.release();
    return ok;
}

bool SuperHDREngines::initResidualPyr()
{
    const bool ok = build(Pass::Residual, { { "inputTexture", 0 }, { "weightTexture", 1 }, { "inputTexture_2", 2 } });
    program_.release();
    return ok;
}

bool SuperHDREngines::initResidualPyrUp()
{
    const bool ok = build(Pass::ResidualUp, { { "inputTexture", 0 }, { "dstTexture", 1 } });
    program_.release();
    return ok;
}

bool SuperHDREngines::initWeightSum(float contrastWeight, float saturationWeight, float wellexpWeight)
{
    const bool ok = build(Pass::WeightSum, { { "inputTexture", 0 }, { "inputTexture_sum", 1 } });
    // These exponents have to be the ones given to initWeightNorm. An exponent of 0 turns its
    // measure off, since weightPower then returns 1 even for a measure of 0.
    program_.setUniformValue("contrastWeight", contrastWeight);
    program_.setUniformValue("saturationWeight", saturationWeight);
    program_.setUniformValue("wellexpWeight", wellexpWeight);
    program_.release();
    return ok;
}

bool SuperHDREngines::initWeightNorm(float contrastWeight, float saturationWeight, float wellexpWeight)
{
    const bool ok = build(Pass::WeightNorm, { { "inputTexture_0", 0 }, { "inputTexture_1", 1 } });
    program_.setUniformValue("contrastWeight", contrastWeight);
    program_.setUniformValue("saturationWeight", saturationWeight);
    program_.setUniformValue("wellexpWeight", wellexpWeight);
    program_.release();
    return ok;
}

bool SuperHDREngines::initToneMappingProcess(float gammaLinearRGB)
{
    const bool ok = build(Pass::ToneMapping, { { "inputTexture", 0 } });
    program_.setUniformValue("gammaLinearRGB", gammaLinearRGB);
    program_.release();
    return ok;
}

// ---------------------------------------------------------------------------

void SuperHDREngines::drawQuad(
    const std::vector<Texture*>& inputs, FrameBuffer& target, const std::function<void()>& uniforms)
{
    // Input i goes to texture unit i, which is what the sampler numbers set in build() refer to.
    for (size_t i = 0; i < inputs.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        inputs[i]->bind();
    }
    glActiveTexture(GL_TEXTURE0);
    target.bindBuffer(false);
    quad_.bind();
    program_.bind();
    // Only the first two inputs hand over a texture matrix; the accumulation pass has a third
    // input, which is read at plain TexCoords.
    setTextureMatrices(program_, *inputs.front(), inputs.size() > 1 ? inputs[1] : nullptr);
    // Called while the program is bound, since the uniform setters act on the bound program.
    if (uniforms)
        uniforms();
    // Passes write finished values, sums included. Blending left on by earlier code would mix them
    // with the old contents of the target.
    glDisable(GL_BLEND);
    quad_.draw();
    program_.release();
    quad_.release();
}

// inPlace names the one input that may share its texture with the target, and is null for passes
// that must not draw in place. Only an input read at the written texel alone qualifies; the passes
// that look at neighbours do so in their other inputs.
void SuperHDREngines::run(std::vector<Texture*> inputs, FrameBuffer target, const Texture* inPlace,
    const std::function<void()>& uniforms, const char* function)
{
    if (program_.programId() == 0 || quad_.name() == 0) {
        logE(kModule, function, __LINE__, "%s: pass not initialised; nothing drawn", name_.c_str());
        return;
    }
    if (target.name() == 0) {
        logE(kModule, function, __LINE__, "%s: target framebuffer holds no GL object; nothing drawn", name_.c_str());
        return;
    }
    for (Texture* t : inputs)
        if (t->name() == 0) {
            logE(kModule, function, __LINE__, "%s: an input texture holds no GL object; nothing drawn", name_.c_str());
            return;
        }
    // Compares GL names and not objects, so two Texture objects for the same GL texture are
    // recognised as an in-place draw.
    const bool inPlaceDraw = inPlace && inPlace->name() == target.texture().name();
    if (!inPlaceDraw) {
        drawQuad(inputs, target, uniforms);
        VE_GL_CHECK(kModule, function);
        return;
    }
    // Copy mode takes the scratch route even where a barrier exists.
    TextureBarrierFunction barrier = inPlaceMode_ == InPlaceMode::Copy ? nullptr : textureBarrierFunction();
    if (barrier) {
        // Each fragment reads only the texel it writes, once: defined after a barrier.
        barrier();
        drawQuad(inputs, target, uniforms);
        VE_GL_CHECK(kModule, function);
        return;
    }
    if (!scratch_)
        scratch_ = std::make_shared<SuperHDRScratch>();
    const int w = target.width(), h = target.height();
    // The same formats as the target, so the values reach it through the blit without conversion.
    FrameBuffer scratch = scratch_->acquire(w, h, target.internalFormat(), target.format(), target.type());
    if (scratch.name() == 0) {
        logE(kModule, function, __LINE__, "%s: no scratch buffer for an in-place draw; nothing drawn", name_.c_str());
        return;
    }
    // The scratch buffer can be larger than the target; the viewport confines the draw to the w x
    // h corner that is copied back.
    scratch.setViewport(0, 0, w, h);
    drawQuad(inputs, scratch, uniforms);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scratch.name());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.name());
    // Source and destination rectangles are equal, so this is a texel-for-texel copy with no
    // filtering.
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The blit left different framebuffers bound for reading and drawing; this ends the route with
    // the target bound, as the direct draw does.
    target.bindBuffer(false);
    VE_GL_CHECK(kModule, function);
}

void SuperHDREngines::drawPreProcessForFishEye(Texture& lens0, Texture& lens1, float x0, float y0, float radius0,
    float x1, float y1, float radius1, bool vConcat, float borderSize, float maskValue, FrameBuffer& out)
{
    // The lambda captures by reference, which holds because run() calls it before returning. No
    // in-place input is named: the shader samples at shifted positions, so out must not be either
    // lens texture.
    run(
        { &lens0, &lens1 }, out, nullptr,
        [&] {
            program_.setUniformValue("x0", x0);
            program_.setUniformValue("y0", y0);
            program_.setUniformValue("radius0", radius0);
            program_.setUniformValue("x1", x1);
            program_.setUniformValue("y1", y1);
            program_.setUniformValue("radius1", radius1);
            program_.setUniformValue("vConcat", vConcat ? 1 : 0);
            program_.setUniformValue("borderSize", borderSize);
            program_.setUniformValue("maskValue", maskValue);
        },
        "drawPreProcessForFishEye");
}

void SuperHDREngines::drawPreProcessForOneFishEye(
    Texture& lens, float x0, float y0, float radius0, float borderSize, float maskValue, FrameBuffer& out)
{
    run(
        { &lens }, out, nullptr,
        [&] {
            program_.setUniformValue("x0", x0);
            program_.setUniformValue("y0", y0);
            program_.setUniformValue("radius0", radius0);
            program_.setUniformValue("borderSize", borderSize);
            program_.setUniformValue("maskValue", maskValue);
        },
        "drawPreProcessForOneFishEye");
}

void SuperHDREngines::drawGammaCorrection(Texture& in, FrameBuffer& out)
{
    // May write over its own input, as each fragment reads just its own texel.
    run({ &in }, out, &in, nullptr, "drawGammaCorrection");
}

void SuperHDREngines::drawWeightSum(Texture& image, Texture& sum, FrameBuffer sumOut)
{
    // sumOut may be the framebuffer of sum itself, so one texture can carry the running total over
    // the images. It must hold zeros before the first one. The image must be another texture,
    // since its neighbours are read.
    run({ &image, &sum }, sumOut, &sum, nullptr, "drawWeightSum");
}

void SuperHDREngines::drawWeightNorm(Texture& image, Texture& sum, FrameBuffer& weightOut)
{
    // To be drawn after the sum holds the weights of all images. weightOut must be neither input,
    // because run() is not told to look for that case.
    run({ &image, &sum }, weightOut, nullptr, nullptr, "drawWeightNorm");
}

void SuperHDREngines::drawGuassianPyr(Texture& level, FrameBuffer next)
{
    // next should measure half of level, rounded up: 5x5 goes to 3x3. It must not be level itself,
    // which is read over 5x5 texels.
    run({ &level }, next, nullptr, nullptr, "drawGuassianPyr");
}

void SuperHDREngines::drawLaplacianPyr(Texture& next, Texture& level, FrameBuffer& levelOut)
{
    // levelOut may replace level, but next must still hold its Gaussian image. When a pyramid is
    // converted in place, the finest level therefore comes first: level 0 needs level 1 before
    // level 1 is overwritten.
    run({ &next, &level }, levelOut, &level, nullptr, "drawLaplacianPyr");
}

void SuperHDREngines::drawResidualPyr(Texture& laplacian, Texture& weight, Texture& blend, FrameBuffer blendOut)
{
    // Called once per image and level. blend must start at zero, and the weight must cover the
    // same area as the Laplacian level because both are read at the same coordinates.
    run({ &laplacian, &weight, &blend }, blendOut, &blend, nullptr, "drawResidualPyr");
}

void SuperHDREngines::drawResidualPyrUp(Texture& coarse, Texture& fine, FrameBuffer& fineOut)
{
    // Collapsing runs from the coarsest level to the finest: coarse has to be complete already, as
    // its sum is expanded into the next one.
    run({ &coarse, &fine }, fineOut, &fine, nullptr, "drawResidualPyrUp");
}

void SuperHDREngines::drawCropImage(Texture& in, int width, int height, FrameBuffer out)
{
    if (width <= 0 || height <= 0) {
        logE(kModule, "drawCropImage", __LINE__, "%s: crop of %dx%d refused", name_.c_str(), width, height);
        return;
    }
    // For a one-to-one copy the size must be that of the input less twice the border given to
    // initCropImage, such as 100x100 for a 120x120 input with a border of 10. Other sizes rescale
    // the region.
    out.setViewport(0, 0, width, height);
    run({ &in }, out, nullptr, nullptr, "drawCropImage");
}

void SuperHDREngines::drawResizeImage(Texture& in, float width, float height, FrameBuffer out)
{
    // The output is a quarter of the region per axis, rounded down: a width of 1003 gives 250.
    // width and height describe the source region, not the result.
    const int w = static_cast<int>(width * 0.25f), h = static_cast<int>(height * 0.25f);
    if (w <= 0 || h <= 0 || in.width() <= 0 || in.height() <= 0) {
        // A zero viewport would leave the target's previous viewport in force.
        logE(kModule, "drawResizeImage", __LINE__, "%s: resize of a %gx%g region refused (under 4 pixels)",
            name_.c_str(), width, height);
        return;
    }
    out.setViewport(0, 0, w, h);
    // The caller's texture is changed for the draw, since drawQuad takes the matrix from it, and
    // restored below. Without that, later passes would read only the region. A width of 800 in a
    // 1000-wide texture selects the fraction 0.8.
    const cv::Matx44f saved = in.textureMatrix;
    in.textureMatrix = getTextureMatrixFromRect(0, 0, width / in.width(), height / in.height());
    run({ &in }, out, nullptr, nullptr, "drawResizeImage");
    in.textureMatrix = saved;
}

void SuperHDREngines::drawToneMappingProcess(Texture& in, float mergedMinRefined, float mergedMaxRefined, float gamma,
    float refHist, FrameBuffer out, float border, float maxValue, bool quarter, bool bLinearRGB)
{
    // The region is the input less two borders, but it starts at the texture's origin. This fits
    // an image that drawCropImage put at 0, 0 of a larger texture. For 1020x520 with a border of
    // 10 it is 1000x500.
    const double regionW = in.width() - 2.0 * border, regionH = in.height() - 2.0 * border;
    if (regionW <= 0 || regionH <= 0) {
        logE(kModule, "drawToneMappingProcess", __LINE__, "%s: border %g leaves no region of %dx%d", name_.c_str(),
            border, in.width(), in.height());
        return;
    }
    // Only the quarter-size draw sets a viewport here, 250x125 for a 1000x500 region; otherwise
    // the one already held for the target stays as the caller left it.
    if (quarter) {
        const int w = static_cast<int>(regionW * 0.25), h = static_cast<int>(regionH * 0.25);
        if (w <= 0 || h <= 0) {
            logE(kModule, "drawToneMappingProcess", __LINE__, "%s: quarter-size region under one pixel refused",
                name_.c_str());
            return;
        }
        out.setViewport(0, 0, w, h);
    }
    const cv::Matx44f saved = in.textureMatrix;
    in.textureMatrix = getTextureMatrixFromRect(
        0, 0, static_cast<float>(regionW / in.width()), static_cast<float>(regionH / in.height()));
    run(
        { &in }, out, nullptr,
        [&] {
            // The shader clamps to these two limits, subtracts the lower one and applies the curve
            // (1 - exp(-x^gamma / refHist))^(1 / gamma), then divides by maxValue. With limits 0
            // and 1 and both gamma and refHist 1, the top input gives 1 - exp(-1), about 0.632; a
            // maxValue of 0.632 brings that to 1.
            program_.setUniformValue("mergedMinRefined", mergedMinRefined);
            program_.setUniformValue("mergedMaxRefined", mergedMaxRefined);
            program_.setUniformValue("gamma", gamma);
            program_.setUniformValue("refHist", refHist);
            program_.setUniformValue("maxValue", maxValue);
            program_.setUniformValue("bLinearRGB", bLinearRGB ? 1 : 0);
        },
        "drawToneMappingProcess");
    in.textureMatrix = saved;
}

} // namespace velmor
