// The sRGB/XYZ/Lab functions on the processor against OpenCV and their GLSL
// twin against the processor, and HdrConversionEngine's modes on the GPU
// against a double-precision mirror of the transfer functions.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine_support.h"
#include "glsl_harness.h"
#include "hdr_reference.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/constantprograms.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"
#include "ve_cv_core/opengl/hdrconversionengine.h"
#include "ve_cv_core/opengl/labcolor.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

using velmor::HdrConversionEngine;
using namespace vetest::hdrref;

namespace {

std::vector<cv::Vec3f> colourCube(int steps)
{
    std::vector<cv::Vec3f> out;
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b)
                out.emplace_back(float(r) / (steps - 1), float(g) / (steps - 1), float(b) / (steps - 1));
    out.emplace_back(0.04045f, 0.0031308f, 0.5f);
    out.emplace_back(0.03f, 0.9f, 0.001f);
    return out;
}

// sRGB (IEC 61966-2-1) to CIE Lab against the D65 white, in double precision.
cv::Vec3d labReference(const cv::Vec3f& rgb)
{
    double lin[3];
    for (int c = 0; c < 3; ++c)
        lin[c] = rgb[c] <= 0.04045 ? rgb[c] / 12.92 : std::pow((rgb[c] + 0.055) / 1.055, 2.4);
    const double X = 0.412453 * lin[0] + 0.357580 * lin[1] + 0.180423 * lin[2];
    const double Y = 0.212671 * lin[0] + 0.715160 * lin[1] + 0.072169 * lin[2];
    const double Z = 0.019334 * lin[0] + 0.119193 * lin[1] + 0.950227 * lin[2];
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    const double L = Y > 0.008856 ? 116.0 * std::cbrt(Y) - 16.0 : 903.3 * Y;
    return { L, 500.0 * (f(X / 0.950456) - f(Y)), 200.0 * (f(Y) - f(Z / 1.088754)) };
}

} // namespace

TEST(LabColor, MatchesOpenCvAndKnownColours)
{
    const std::vector<cv::Vec3f> cube = colourCube(9);
    cv::Mat rgb(1, int(cube.size()), CV_32FC3, const_cast<cv::Vec3f*>(cube.data()));
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    for (size_t i = 0; i < cube.size(); ++i) {
        const cv::Vec3f mine = velmor::rgb2lab(cube[i]);
        const cv::Vec3f theirs = lab.at<cv::Vec3f>(0, int(i));
        // OpenCV's float path interpolates tables (its Lab comes in steps of
        // 1/128, and its sRGB curve is a spline that drifts near black), so it
        // is held to 1e-2; the textbook formulas in double precision to 1e-3.
        if (i + 2 < cube.size())
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(mine[c], theirs[c], 1e-2) << cube[i] << " component " << c;
        const cv::Vec3d exact = labReference(cube[i]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mine[c], exact[c], 1e-3) << cube[i] << " component " << c;
        // The pair round-trips.
        const cv::Vec3f back = velmor::lab2rgb(mine);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[c], cube[i][c], 3e-5) << cube[i];
    }
    struct Known {
        cv::Vec3f rgb, lab;
        float tol;
    };
    for (const Known& k : { Known { { 1, 1, 1 }, { 100, 0, 0 }, 2e-3f }, Known { { 0, 0, 0 }, { 0, 0, 0 }, 1e-6f },
             Known { { 1, 0, 0 }, { 53.241f, 80.094f, 67.202f }, 2e-3f },
             Known { { 0, 0, 1 }, { 32.296f, 79.187f, -107.862f }, 2e-3f } }) {
        const cv::Vec3f lab = velmor::rgb2lab(k.rgb);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(lab[c], k.lab[c], k.tol) << k.rgb << " component " << c;
    }
    // The thresholds themselves take the linear branches.
    EXPECT_FLOAT_EQ(velmor::applyGamma(0.04045f), 0.04045f / 12.92f);
    EXPECT_FLOAT_EQ(velmor::applyInvGamma(0.0031308f), 0.0031308f * 12.92f);
    EXPECT_GT(velmor::applyGamma(0.0405f), 0.04045f / 12.92f);
}

TEST(LabColor, GlslTwinMatchesTheProcessor)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    const std::vector<cv::Vec3f> cube = colourCube(6);
    std::vector<vetest::GlslCase> cases;
    for (const cv::Vec3f& c : cube)
        for (float reverse : { 0.f, 1.f })
            cases.push_back({ cv::Vec4f(c[0], c[1], c[2], reverse), {}, {}, {} });
    const auto lab
        = vetest::runGlsl(velmor::glsl::kLabColor, "result = vec4(rgb2lab(in0.rgb, int(in0.a)), 0.0);", cases);
    // lab2rgb of the CPU Lab of each colour, given as (b, a, L).
    std::vector<vetest::GlslCase> labCases;
    for (const cv::Vec3f& c : cube) {
        const cv::Vec3f l = velmor::rgb2lab(c);
        labCases.push_back({ cv::Vec4f(l[2], l[1], l[0], 0), {}, {}, {} });
    }
    const auto rgb = vetest::runGlsl(velmor::glsl::kLabColor,
        "result = vec4(lab2rgb(in0.xyz), applyGamma(in0.z / 100.0) + applyInvGamma(in0.z / 100.0));", labCases);
    ASSERT_TRUE(lab.ok && rgb.ok) << lab.error << rgb.error;
    for (size_t i = 0; i < cases.size(); ++i) {
        const cv::Vec4f in = cases[i][0];
        // reverse_rb 0 reads the texel's channels in reversed order.
        const cv::Vec3f fed = in[3] == 1.f ? cv::Vec3f(in[0], in[1], in[2]) : cv::Vec3f(in[2], in[1], in[0]);
        const cv::Vec3f want = velmor::rgb2lab(fed);
        const cv::Vec4f got = lab.results[i];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[2 - c], want[c], 1e-4 * std::max(1.0f, std::abs(want[c]))) << fed << " component " << c;
    }
    for (size_t i = 0; i < cube.size(); ++i) {
        const cv::Vec4f got = rgb.results[i];
        const float L = labCases[i][0][2];
        for (int c = 0; c < 3; ++c) // (B, G, R)
            EXPECT_NEAR(got[2 - c], cube[i][c], 1e-4) << cube[i];
        EXPECT_NEAR(got[3], velmor::applyGamma(L / 100.f) + velmor::applyInvGamma(L / 100.f), 1e-5);
    }
}

namespace {

class HdrConversionEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// Mat pixels are (b, g, r, a).
cv::Vec4f bgra(const cv::Vec3d& rgb, double a)
{
    return cv::Vec4f(float(rgb[2]), float(rgb[1]), float(rgb[0]), float(a));
}

} // namespace

TEST_F(HdrConversionEngineTest, ModesMatchTheTransferFunctions)
{
    HdrConversionEngine engine("HdrConversionEngine");
    ASSERT_TRUE(engine.initGeometry(false));
    // The telling points (HLG 0.5, the log joint, white, black) and colours,
    // negatives among them, each with its own alpha.
    const std::vector<cv::Vec3d> colours = { { 0.5, 0.5, 0.5 }, { kLogPt, kLogPt, kLogPt }, { 1, 1, 1 }, { 0, 0, 0 },
        { 0.25, 0.75, 0.1 }, { 0.9, 0.05, 0.6 }, { -0.2, 0.3, 0.8 }, { 0.6, 0.6, 0.2 } };
    cv::Mat src(1, int(colours.size()), CV_32FC4);
    for (size_t i = 0; i < colours.size(); ++i)
        src.at<cv::Vec4f>(0, int(i)) = bgra(colours[i], 0.1 + 0.1 * double(i));
    velmor::Texture tex = vetest::textureOf(src);
    velmor::FrameBuffer out = vetest::targetOf(src.cols, 1, CV_32FC4);

    const float scale = 125.0f;
    auto clamp0 = [](cv::Vec3d v) {
        for (int c = 0; c < 3; ++c)
            v[c] = std::max(v[c], 0.0);
        return v;
    };
    struct Mode {
        int type;
        std::function<cv::Vec3d(const cv::Vec3d&)> ref;
        double tol;
    };
    const std::vector<Mode> modes = {
        { 0, [](const cv::Vec3d& c) { return c; }, 0.0 },
        { 1, [&](const cv::Vec3d& c) { return hlgToSdrRef(c, scale); }, 5e-4 },
        { 2, [](const cv::Vec3d& c) { return hlgToPqRef(c); }, 2e-5 },
        { 3, [](const cv::Vec3d& c) { return logToHlgRef(c); }, 2e-5 },
        { 4, [&](const cv::Vec3d& c) { return hlgToSdrRef(logToHlgRef(c), scale); }, 5e-4 },
        { 5, [](const cv::Vec3d& c) { return hlgToPqRef(logToHlgRef(c)); }, 2e-5 },
        { 9, [](const cv::Vec3d& c) { return c; }, 0.0 }, // unknown modes copy
    };
    for (const Mode& m : modes) {
        ASSERT_TRUE(engine.drawGeometry(tex, out, HdrConversionEngine::HdrConversionType(m.type), scale));
        const cv::Mat got = out.getData();
        for (size_t i = 0; i < colours.size(); ++i) {
            const cv::Vec4f g = got.at<cv::Vec4f>(0, int(i));
            const cv::Vec4f want = bgra(clamp0(m.ref(colours[i])), src.at<cv::Vec4f>(0, int(i))[3]);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(g[c], want[c], m.tol * std::max(1.0, std::abs(double(want[c]))) + 1e-7)
                    << "mode " << m.type << " colour " << i << " channel " << c;
        }
    }
    // The telling values themselves: HLG 0.5 decodes to 1 (to 12 * 1/12 of the
    // scale), the log joint decodes to 0.01, and 4.8 tone-maps to 1.
    EXPECT_NEAR(inverseHlgRef(0.5), 1.0, 1e-12);
    EXPECT_NEAR(logDecodeRef(kLogPt), 0.01, 1e-6);
    EXPECT_NEAR(tonemapRef(4.8), 1.0, 1e-12);
    EXPECT_NEAR(hableRef(4.8), 0.558756, 1e-6);

    // HLG to PQ ignores the luminance scale; HLG to SDR follows it.
    ASSERT_TRUE(engine.drawGeometry(tex, out, HdrConversionEngine::HDR_CONVERSION_HLG_TO_PQ, 10.0f));
    const cv::Mat pq = out.getData();
    EXPECT_NEAR(pq.at<cv::Vec4f>(0, 4)[1], float(hlgToPqRef(colours[4])[1]), 2e-5);
    ASSERT_TRUE(engine.drawGeometry(tex, out, HdrConversionEngine::HDR_CONVERSION_HLG_TO_SDR, 10.0f));
    EXPECT_NEAR(out.getData().at<cv::Vec4f>(0, 4)[1], float(hlgToSdrRef(colours[4], 10.0)[1]), 5e-4);
}

TEST_F(HdrConversionEngineTest, ReadsThroughTheTextureMatrix)
{
    HdrConversionEngine engine("display");
    ASSERT_TRUE(engine.initGeometry());
    cv::Mat src(4, 4, CV_32FC4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src.at<cv::Vec4f>(y, x) = cv::Vec4f(0.1f * x, 0.1f * y, 0.5f, 1.0f);
    velmor::Texture tex = vetest::textureOf(src);
    tex.textureMatrix = velmor::getTextureMatrixFromRect(0.5f, 0.5f, 0.5f, 0.5f);
    velmor::FrameBuffer out = vetest::targetOf(2, 2, CV_32FC4);
    ASSERT_TRUE(engine.drawGeometry(tex, out, HdrConversionEngine::HDR_CONVERSION_NONE));
    const cv::Mat got = out.getData();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(got.at<cv::Vec4f>(y, x), src.at<cv::Vec4f>(y + 2, x + 2)) << x << "," << y;
}

TEST_F(HdrConversionEngineTest, RefusalsAreErrorsTheCallerSees)
{
    LoggerCapture cap;
    cv::Mat src(2, 2, CV_32FC4, cv::Scalar::all(0.5));
    velmor::Texture tex = vetest::textureOf(src);
    velmor::FrameBuffer out = vetest::targetOf(2, 2, CV_32FC4);
    HdrConversionEngine engine("hdr");
    EXPECT_FALSE(engine.drawGeometry(tex, out, HdrConversionEngine::HDR_CONVERSION_NONE)); // before initGeometry
    EXPECT_FALSE(engine.initGeometry(true)); // external images
    EXPECT_FALSE(engine.drawGeometry(tex, out, HdrConversionEngine::HDR_CONVERSION_NONE));
    ASSERT_TRUE(engine.initGeometry(false));
    EXPECT_FALSE(engine.drawGeometry(tex, velmor::FrameBuffer(), HdrConversionEngine::HDR_CONVERSION_NONE));
    EXPECT_FALSE(engine.drawGeometry(velmor::Texture(), out, HdrConversionEngine::HDR_CONVERSION_NONE));
    const std::string log = vetest::loggedText(cap);
    EXPECT_NE(log.find("external"), std::string::npos) << log;
    EXPECT_NE(log.find("holds no GL object"), std::string::npos) << log;
}

namespace {

// The conversion main as it was before whole textures skipped the texture
// matrix: every lookup went through calcTextCoord.
const char* const kMatrixLookupMain = R"(precision highp int; 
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

// Draws `texture` into `target` the way the engine drew before: the program
// with the conversion fixed, the texture's own matrix, no blend.
void drawThroughMatrix(velmor::Texture texture, velmor::FrameBuffer target, int type, float scale)
{
    using namespace velmor::glsl;
    const std::string fragment = std::string(kHeader) + kSamplerTexture0Float + kHdrTransfer + kMatrixLookupMain;
    velmor::ShaderProgram program;
    ASSERT_TRUE(program.loadShaders(quadVertexSource(), withConstantUniforms(fragment, { { "hdr_type", type } })))
        << program.log();
    velmor::VertexArrayObject quad;
    quad.bind();
    quad.init(velmor::makeQuadMesh());
    quad.release();
    glActiveTexture(GL_TEXTURE0);
    texture.bind();
    target.bindBuffer(false);
    quad.bind();
    program.bind();
    program.setUniformValue("texture0", 0);
    program.setUniformValue("uLuminanceScale", scale);
    velmor::setTextureMatrices(program, texture);
    quad.draw();
    program.release();
    quad.release();
    glFinish();
    quad.destroy();
    program.destroy();
}

} // namespace

// The render thread's conversions of a whole frame read it without the
// identity texture matrix: every stored value is that of the lookup through
// the matrix, for each conversion, into the half-float ring and a float
// target, on a 3840 x 1920 frame and on the telling values; a sub-rectangle
// still goes through the matrix.
TEST_F(HdrConversionEngineTest, WholeFramesStoreWhatTheMatrixLookupStored)
{
    HdrConversionEngine engine("HdrConversionEngine");
    ASSERT_TRUE(engine.initGeometry(false));
    // A stitched frame as the ring holds it (half floats, a little below 0 and above 1) ...
    cv::Mat frame(1920, 3840, CV_32FC3);
    cv::RNG(74).fill(frame, cv::RNG::UNIFORM, -0.05, 1.1);
    // ... and the telling values on an odd size: both sides of each joint,
    // the ends of the half-float range and what is not a number.
    const float special[] = { 0.0f, -0.0f, 0.5f, 0.49999f, 0.50001f, float(kLogPt), 0.2085f, 0.2086f, 1.0f, 12.0f,
        -1.0f, 65504.0f, 6.0e-8f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
    cv::Mat edges(23, 37, CV_32FC3);
    cv::RNG(75).fill(edges, cv::RNG::UNIFORM, 0.0, 1.0);
    const int n = int(sizeof(special) / sizeof(special[0]));
    for (int i = 0; i < n * n; ++i)
        edges.at<cv::Vec3f>(i / 37, i % 37) = cv::Vec3f(special[i % n], special[i / n], special[(i * 7) % n]);

    struct Input {
        const char* name;
        cv::Mat pixels;
        bool subRectangle;
    };
    const Input inputs[] = { { "3840x1920 frame", frame, false }, { "telling values", edges, false },
        { "sub-rectangle", edges, true } };
    struct Target {
        const char* name;
        GLenum internal, format, type;
    };
    const Target targets[] = { { "half-float ring", GL_RGB16F, GL_BGR, GL_HALF_FLOAT },
        { "float", GL_RGBA32F, GL_BGRA, GL_FLOAT } };
    for (const Input& in : inputs) {
        velmor::Texture tex;
        ASSERT_TRUE(tex.initFromMatHalfFloat(in.pixels));
        if (in.subRectangle)
            tex.textureMatrix = velmor::getTextureMatrixFromRect(0.25f, 0.5f, 0.5f, 0.5f);
        const int w = in.subRectangle ? in.pixels.cols / 2 : in.pixels.cols;
        const int h = in.subRectangle ? in.pixels.rows / 2 : in.pixels.rows;
        for (const Target& t : targets) {
            for (int type = 0; type <= 5; ++type) {
                const std::string what = std::string(in.name) + ", " + t.name + ", type " + std::to_string(type);
                velmor::FrameBuffer got, want;
                ASSERT_TRUE(got.init(GL_TEXTURE_2D, w, h, t.internal, t.format, t.type, GL_CLAMP_TO_EDGE, GL_LINEAR));
                ASSERT_TRUE(want.init(GL_TEXTURE_2D, w, h, t.internal, t.format, t.type, GL_CLAMP_TO_EDGE, GL_LINEAR));
                ASSERT_TRUE(engine.drawGeometry(
                    tex, got, HdrConversionEngine::HdrConversionType(type), HdrConversionEngine::kDefaultLuminanceScale))
                    << what;
                drawThroughMatrix(tex, want, type, HdrConversionEngine::kDefaultLuminanceScale);
                const cv::Mat a = got.getData(), b = want.getData();
                ASSERT_FALSE(a.empty()) << what;
                ASSERT_EQ(a.total() * a.elemSize(), b.total() * b.elemSize()) << what;
                EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * a.elemSize()), 0) << what;
                EXPECT_GT(cv::norm(a, cv::NORM_L1), 0.0) << what;
            }
        }
    }
}
