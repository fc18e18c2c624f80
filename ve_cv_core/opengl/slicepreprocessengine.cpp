/*
 * Runs two independent full-screen passes over slice textures: one compares current and previous
 * slices to make a weight map, the other turns one slice into an edge image. initGeometry must
 * succeed before either draw, as it builds both programs and fixes the sampler units that the
 * draws bind to. The draws return no status and do not check that setup themselves. The passes
 * share the vertex text and the build helper but have their own program and quad.
 */
#include "ve_cv_core/opengl/slicepreprocessengine.h"

#include <mutex>

#include "base/velog.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/glfunctions.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace velmor {

namespace {

constexpr const char* kModule = "SlicePreprocessEngine";

// Example: luma moving by 20/255 in one lens and 5/255 in the other gives diff = 20 / 10 = 2 and
// weight 4, or 3 when max_weight is 3. Weights can exceed 1 once a change passes 10/255, and a
// normalised fixed-point colour target would clamp them at 1.
const char* const kWeightFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform sampler2D texture_l;
uniform sampler2D texture_r;
uniform sampler2D texture_l_last;
uniform sampler2D texture_r_last;
uniform float max_weight;
float luma(vec4 c)
{
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}
void main()
{
    float l = luma(texture(texture_l, TexCoord));
    float r = luma(texture(texture_r, TexCoord));
    float l_last = luma(texture(texture_l_last, TexCoord));
    float r_last = luma(texture(texture_r_last, TexCoord));
    float diff = max(abs(l - l_last), abs(r - r_last)) * 255.0 / 10.0;
    float weight = min(diff * diff, max_weight);
    color = vec4(weight, weight, weight, 1.0);
}
)";

// Each texel adds at most 1 to a sum divided by 16. One texel at full strength gives 1/16 =
// 0.0625, just above 15/255 = 0.0588, and is kept; at strength 0.9 it gives 0.056 and becomes 0.
// Offsets are in source texels, so the area read does not depend on the target size.
const char* const kGradientFragmentBody = R"(precision highp int; 
precision highp float; 
in vec2 TexCoord;
out vec4 color;
uniform sampler2D texture0;
float luma(vec2 at)
{
    vec4 c = texture(texture0, at);
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}
void main()
{
    vec2 t = 1.0 / vec2(textureSize(texture0, 0));
    float sum = 0.0;
    for (int m = -1; m <= 2; ++m)
        for (int n = -1; n <= 2; ++n) {
            vec2 c = TexCoord + vec2(float(n) * t.x, float(m) * t.y);
            float L[9];
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    L[(i + 1) * 3 + (j + 1)] = luma(c + vec2(float(j) * t.x, float(i) * t.y));
            float sx = L[0] + 2.0 * L[3] + L[6] - L[2] - 2.0 * L[5] - L[8];
            float sy = L[0] + 2.0 * L[1] + L[2] - L[6] - 2.0 * L[7] - L[8];
            sum += min(max(abs(sx), abs(sy)), 1.0);
        }
    float avg = sum / 16.0;
    float g = avg > 15.0 / 255.0 ? avg : 0.0;
    color = vec4(g, g, g, 1.0);
}
)";

// Compiles into a local and swaps it in on success, so a failure leaves target as it was. The what
// argument goes into the log text.
bool build(ShaderProgram& target, const std::string& fragment, const std::string& name, const char* what)
{
    ShaderProgram program;
    if (!program.loadShaders(SlicePreprocessEngine::vertexText(), fragment)) {
        logE(kModule, "initGeometry", __LINE__, "%s: %s program does not build: %s", name.c_str(), what,
            program.log().c_str());
        return false;
    }
    target.destroy();
    target = program;
    return true;
}

} // namespace

SlicePreprocessEngine::SlicePreprocessEngine(std::string name)
    : name_(std::move(name))
{
    registerPrograms();
}

SlicePreprocessEngine::~SlicePreprocessEngine()
{
    weightQuad_.destroy();
    gradientQuad_.destroy();
    weightProgram_.destroy();
    gradientProgram_.destroy();
}

std::string SlicePreprocessEngine::vertexText()
{
    return std::string(glsl::kHeader) + glsl::kPassThroughQuadVertex;
}

std::string SlicePreprocessEngine::weightFragmentText()
{
    return std::string(glsl::kHeader) + glsl::kBicubicFilter + glsl::kAreaFilter + kWeightFragmentBody;
}

std::string SlicePreprocessEngine::gradientFragmentText()
{
    return std::string(glsl::kHeader) + glsl::kBicubicFilter + glsl::kAreaFilter + kGradientFragmentBody;
}

// The static flag is shared by the process, so engines constructed on several threads still
// register each program once. Registration and initGeometry take their text from the same
// functions, so the registered text is the one that gets built.
void SlicePreprocessEngine::registerPrograms()
{
    static std::once_flag once;
    std::call_once(once, [] {
        glsl::registerProgram({ "SlicePreprocess weight map", vertexText(), weightFragmentText() });
        glsl::registerProgram({ "SlicePreprocess gradient", vertexText(), gradientFragmentText() });
    });
}

bool SlicePreprocessEngine::initGeometry()
{
    logD(kModule, "initGeometry", __LINE__, "%s  engine init geometry\n", name_.c_str());
    // Stops at the first failure. If the gradient program fails, the weight program has already
    // been replaced and its sampler units are not yet assigned, so draw only after a true result.
    if (!build(weightProgram_, weightFragmentText(), name_, "weight-map")
        || !build(gradientProgram_, gradientFragmentText(), name_, "gradient"))
        return false;
    weightProgram_.bind();
    weightProgram_.setUniformValue("texture_l", 0);
    weightProgram_.setUniformValue("texture_r", 1);
    weightProgram_.setUniformValue("texture_l_last", 2);
    weightProgram_.setUniformValue("texture_r_last", 3);
    weightProgram_.release();
    gradientProgram_.bind();
    gradientProgram_.setUniformValue("texture0", 0);
    gradientProgram_.release();
    for (VertexArrayObject* quad : { &weightQuad_, &gradientQuad_ }) {
        quad->bind();
        quad->init(makeQuadMesh());
        quad->release();
    }
    VE_GL_CHECK(kModule, "initGeometry");
    return true;
}

void SlicePreprocessEngine::drawWeightmap(
    Texture left, Texture right, Texture lastLeft, Texture lastRight, FrameBuffer target, float maxWeight)
{
    target.bindBuffer(false);
    // Array order is unit order and must match the sampler numbers set in initGeometry.
    Texture* inputs[] = { &left, &right, &lastLeft, &lastRight };
    for (int unit = 0; unit < 4; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        inputs[unit]->bind();
    }
    // Makes unit 0 active again, so that later plain bind() calls land there.
    glActiveTexture(GL_TEXTURE0);
    weightQuad_.bind();
    weightProgram_.bind();
    weightProgram_.setUniformValue("max_weight", maxWeight);
    weightQuad_.draw();
    weightProgram_.release();
    weightQuad_.release();
}

void SlicePreprocessEngine::drawGradient(Texture source, FrameBuffer target)
{
    target.bindBuffer(false);
    glActiveTexture(GL_TEXTURE0);
    source.bind();
    gradientQuad_.bind();
    gradientProgram_.bind();
    gradientQuad_.draw();
    gradientProgram_.release();
    gradientQuad_.release();
}

} // namespace velmor
