// The colour snippets (full-range YUV and lens colour correction, video colour
// spaces, HDR transfer) on grids of inputs against CPU references.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/core.hpp>

#include "glsl_harness.h"
#include "hdr_reference.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace glsl = velmor::glsl;
using vetest::GlslCase;
using V3 = cv::Vec3d;
using namespace vetest::hdrref;
using M3 = cv::Matx33d;

namespace {

class ColorFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// The two vectors arrive in the shader as in0 and in1, and the remaining two inputs are zero.
GlslCase in(cv::Vec4f a, cv::Vec4f b = {})
{
    return { a, b, {}, {} };
}

// Rows as tabulated: output component = row . input.
const M3 kRgb2Yuv[3] = { M3(0.213, 0.715, 0.072, -0.114257813, -0.384765625, 0.499023438, 0.499023438, -0.453125,
                             -0.045898438),
    M3(0.263, 0.678, 0.059, -0.139921722, -0.360078278, 0.5, 0.5, -0.459882583, -0.040117417),
    M3(0.298828125, 0.5869140625, 0.1142578125, -0.1689453125, -0.3310546875, 0.5, 0.5, -0.4189453125, -0.0810546875) };
// The index is the color_space value given to the shader, as in kRgb2Yuv. These are rounded
// inverses. The last one has only four decimals, which is why the tests allow more error for space
// 2.
const M3 kYuv2Rgb[3]
    = { M3(1.0, 0.000789165, 1.577260924, 1.0, -0.187488839, -0.469761632, 1.0, 1.859533718, -0.001069579),
          M3(1.0, 0.000272258, 1.47407619, 1.0, -0.163883224, -0.571861646, 1.0, 1.882054611, 0.000680645),
          M3(1.0, -0.0013, 1.4019, 1.0, -0.3443, -0.7140, 1.0, 1.7716, 0.0010) };

// Limited range scales first and then shifts, so white gives 219/255 + 16/255 = 235/255. Chroma is
// scaled while still centred on 0, before 0.5 is added, so grey stays at 0.5 in both ranges.
V3 rgb2yuvRef(V3 rgb, int full, int cs)
{
    V3 yuv = kRgb2Yuv[cs] * rgb;
    if (!full) {
        yuv[0] = yuv[0] * 219 / 255 + 16.0 / 255;
        yuv[1] *= 224.0 / 255;
        yuv[2] *= 224.0 / 255;
    }
    return yuv + V3(0, 0.5, 0.5);
}

// The steps of rgb2yuvRef are undone in reverse order: the chroma offset first, then the range,
// then the matrix. A Y of 235/255 becomes (219/255) * 255/219 = 1.
V3 yuv2rgbRef(V3 yuv, int full, int cs)
{
    V3 c = yuv - V3(0, 0.5, 0.5);
    if (!full) {
        c[0] = (c[0] - 16.0 / 255) * 255 / 219;
        c[1] *= 255.0 / 224;
        c[2] *= 255.0 / 224;
    }
    return kYuv2Rgb[cs] * c;
}

// The chroma coefficients of each row add up to zero, so any grey gives exactly 0.5 in both chroma
// components, and white gives 1, 0.5, 0.5.
V3 fullswingYuvRef(V3 c)
{
    return V3(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2], 0.5 - 0.168736 * c[0] - 0.331264 * c[1] + 0.5 * c[2],
        0.5 + 0.5 * c[0] - 0.418688 * c[1] - 0.081312 * c[2]);
}
// These coefficients are rounded, so the result is close to the input of fullswingYuvRef but not
// equal to it. Nothing is clamped, and components may leave 0 to 1.
V3 fullswingRgbRef(V3 y)
{
    return V3(y[0] + 1.402 * (y[2] - 0.5), y[0] - 0.3441 * (y[1] - 0.5) - 0.7141 * (y[2] - 0.5),
        y[0] + 1.7720 * (y[1] - 0.5));
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: a wanted value of 20
// with tol 1e-6 allows 2e-5. The fourth component is left to the caller, since the shaders often
// carry another result in it.
void expectNear3(const cv::Vec4f& got, const V3& want, double tol, const std::string& what)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tol * std::max(1.0, std::abs(want[c]))) << what << " component " << c;
}

// Five steps per channel give 125 colours, including black, white and the pure primaries, where
// clamps and range limits show first.
std::vector<GlslCase> colourGrid()
{
    std::vector<GlslCase> cases;
    const float steps[] = { 0.f, 0.07f, 0.5f, 0.93f, 1.f };
    for (float r : steps)
        for (float g : steps)
            for (float b : steps)
                cases.push_back(in({ r, g, b, 0.25f }));
    return cases;
}

} // namespace

TEST_F(ColorFunctionsTest, ColourSpacesMatchTheMatricesAndRoundTrip)
{
    const auto cases = colourGrid();
    // The round trip on the CPU: exact up to the rounding of the tabulated matrices.
    for (int cs = 0; cs < 3; ++cs)
        for (int full = 0; full < 2; ++full)
            for (const GlslCase& c : cases) {
                const V3 rgb(c[0][0], c[0][1], c[0][2]);
                const V3 back = yuv2rgbRef(rgb2yuvRef(rgb, full, cs), full, cs);
                // The references are tested against each other before the shader is. An error here
                // means a wrong table or formula on the CPU side, not in the GLSL.
                EXPECT_LT(cv::norm(back - rgb, cv::NORM_INF), cs == 2 ? 5e-5 : 1e-6) << cs << " " << full;
            }
    for (int cs = 0; cs < 3; ++cs)
        for (int full = 0; full < 2; ++full) {
            SCOPED_TRACE(testing::Message() << "colour space " << cs << " full " << full);
            const auto run = vetest::runGlsl(glsl::kColorSpace,
                "vec3 yuv = rgb2yuv(in0.rgb, is_full_swing, color_space);\n"
                "vec3 back = yuv2rgb(yuv, is_full_swing, color_space);\n"
                "result = vec4(yuv, distance(back, in0.rgb));",
                cases, [&](velmor::ShaderProgram& p) {
                    p.setUniformValue("is_full_swing", full);
                    p.setUniformValue("color_space", cs);
                });
            ASSERT_TRUE(run.ok) << run.error;
            for (size_t i = 0; i < cases.size(); ++i) {
                const V3 rgb(cases[i][0][0], cases[i][0][1], cases[i][0][2]);
                expectNear3(run.results[i], rgb2yuvRef(rgb, full, cs), 2e-6, "rgb2yuv");
                // The shader puts the YUV triple into the first three components and the distance
                // after its own round trip into the fourth, so one run checks both directions.
                EXPECT_LT(run.results[i][3], cs == 2 ? 6e-5 : 5e-6);
            }
        }

    // Limited range: white at 235, black at 16 and neutral chroma, in 10 bits too.
    const auto edges = vetest::runGlsl(glsl::kColorSpace,
        "vec3 w = rgb2yuv(vec3(1.0), 0, 0);\n"
        "ivec3 b0 = rgb2yuv_int10(vec3(0.0), 1, 0);\n"
        "ivec3 b1 = rgb2yuv_int10(vec3(0.0), 0, 0);\n"
        "ivec3 w1 = rgb2yuv_int10(vec3(1.0), 1, 0);\n"
        "result = vec4(w.x, abs(w.y - 0.5) + abs(w.z - 0.5), float(b0.x * 10000 + b1.x),\n"
        "              float(w1.x * 10000 + b1.y));",
        { in({}) });
    ASSERT_TRUE(edges.ok) << edges.error;
    EXPECT_NEAR(edges.results[0][0], 235.0 / 255, 1e-3);
    EXPECT_LT(edges.results[0][1], 1e-3);
    // Two integer codes share one float as first * 10000 + second. The largest such value here,
    // 10230512, is below 2^24, so a float holds it exactly and EXPECT_EQ is allowed.
    EXPECT_EQ(edges.results[0][2], 64.f); // full-range black 0, limited-range black 64
    EXPECT_EQ(edges.results[0][3], 1023.f * 10000 + 512);

    // 10-bit limited range has its own codes: white 940, chroma extremes 64 and 960, neutral 512;
    // red, green and blue come back through the inverse.
    const auto ten = vetest::runGlsl(glsl::kColorSpace,
        "int cs = int(in0.x);\n"
        "ivec3 w = rgb2yuv_int10(vec3(1.0), 0, cs);\n"
        "ivec3 b = rgb2yuv_int10(vec3(0.0, 0.0, 1.0), 0, cs);\n"
        "ivec3 r = rgb2yuv_int10(vec3(1.0, 0.0, 0.0), 0, cs);\n"
        "vec3 back = yuv2rgb_int10(rgb2yuv_int10(vec3(0.2, 0.9, 0.4), 0, cs), 0, cs);\n"
        "if (in0.y > 0.5)\n"
        "    result = vec4(float(w.z), float(rgb2yuv_int10(vec3(0.0), 0, cs).x), distance(back, vec3(0.2, 0.9, 0.4)), "
        "0.0);\n"
        "else\n"
        "    result = vec4(float(w.x), float(w.y), float(b.y), float(r.z));",
        { in({ 0.f, 0.f }), in({ 1.f, 0.f }), in({ 2.f, 0.f }), in({ 0.f, 1.f }), in({ 1.f, 1.f }), in({ 2.f, 1.f }) });
    ASSERT_TRUE(ten.ok) << ten.error;
    // The six inputs are the three colour spaces with in0.y = 0, then the same three with in0.y =
    // 1, so results[cs] and results[cs + 3] belong to the same space.
    for (int cs = 0; cs < 3; ++cs) {
        EXPECT_NEAR(ten.results[cs][0], 940.f, 0.5f) << cs;
        EXPECT_NEAR(ten.results[cs][1], 512.f, 0.5f) << cs;
        // The chroma peaks get one code of slack. In space 0 the largest chroma factor is
        // 0.499023438, and 512 + 0.499023438 * 896 is about 959.1, which rounds to 959 and not
        // 960.
        EXPECT_NEAR(ten.results[cs][2], 960.f, 1.f) << cs;
        EXPECT_NEAR(ten.results[cs][3], 960.f, 1.f) << cs;
        EXPECT_NEAR(ten.results[cs + 3][0], 512.f, 0.5f) << cs;
        EXPECT_NEAR(ten.results[cs + 3][1], 64.f, 0.5f) << cs;
        // The colour passes through integer codes. Limited-range Y has 940 - 64 = 876 steps, about
        // 0.0011 each, so an error of that order is unavoidable.
        EXPECT_LT(ten.results[cs + 3][2], 3e-3) << cs;
    }

    // Limited-range Y 16/255 and 235/255 with neutral chroma decode to black and white in every space.
    const auto decode = vetest::runGlsl(glsl::kColorSpace,
        "int cs = int(in0.x);\n"
        "vec3 k = yuv2rgb(vec3(16.0 / 255.0, 0.5, 0.5), 0, cs);\n"
        "vec3 w = yuv2rgb(vec3(235.0 / 255.0, 0.5, 0.5), 0, cs);\n"
        "vec3 i10 = yuv2rgb_int10(ivec3(940, 512, 512), 0, cs);\n"
        "result = vec4(length(k), distance(w, vec3(1.0)), distance(i10, vec3(1.0)), 0.0);",
        { in({ 0, 0, 0, 0 }), in({ 1, 0, 0, 0 }), in({ 2, 0, 0, 0 }) });
    ASSERT_TRUE(decode.ok) << decode.error;
    for (const auto& r : decode.results) {
        EXPECT_LT(r[0], 1e-6);
        EXPECT_LT(r[1], 1e-5);
        EXPECT_LT(r[2], 5e-3);
    }
}

TEST_F(ColorFunctionsTest, FullRangeYuvAndLensCorrections)
{
    const auto cases = colourGrid();
    const auto run = vetest::runGlsl(glsl::kColorCorrection,
        "vec3 yuv = rgb2yuv_fullswing(in0.rgb);\n"
        "result = vec4(yuv, distance(yuv2rgb_fullswing(yuv), in0.rgb));",
        cases);
    ASSERT_TRUE(run.ok) << run.error;
    for (size_t i = 0; i < cases.size(); ++i) {
        const V3 rgb(cases[i][0][0], cases[i][0][1], cases[i][0][2]);
        expectNear3(run.results[i], fullswingYuvRef(rgb), 2e-6, "rgb2yuv_fullswing");
        // The pair is not an exact inverse, so the shader's round-trip error is compared with the
        // error the same coefficients give on the CPU, and only then held below a fixed limit.
        const V3 back = fullswingRgbRef(fullswingYuvRef(rgb));
        EXPECT_NEAR(run.results[i][3], cv::norm(back - rgb), 2e-5);
        EXPECT_LT(run.results[i][3], 2e-3); // the rounded coefficients are inverse to about 1e-4
    }

    // The gains vary with the colour: the first runs from 0.5 to 1.5, the third from 1 to 2. None
    // reaches zero, which matters because the linear correction divides by them.
    std::vector<GlslCase> gains;
    for (const GlslCase& c : cases)
        gains.push_back(in(c[0], { 0.5f + c[0][2], 1.25f, 2.0f - c[0][0], 0 }));
    const auto lin = vetest::runGlsl(glsl::kColorCorrection, "result = colorCorrectionLinear(in0, in1.xyz);", gains);
    const auto expo = vetest::runGlsl(glsl::kColorCorrection,
        "result = colorCorrectionExponential(in0, vec3(1.5, -0.4, 0.05),\n"
        "                                    vec3(0.9, 0.2, -0.1), vec3(2.0, 0.0, -0.5));",
        gains);
    ASSERT_TRUE(lin.ok && expo.ok) << lin.error << expo.error;
    for (size_t i = 0; i < gains.size(); ++i) {
        const cv::Vec4f c = gains[i][0], g = gains[i][1];
        expectNear3(lin.results[i], V3(c[0] / g[0], c[1] / g[1], c[2] / g[2]), 1e-6, "linear");
        // A quadratic with an offset, clamped to 0..1. The grid reaches both limits: red at 1
        // gives 1.5 - 0.4 + 0.05 = 1.15 and is cut to 1, while blue at 0 gives -0.5 and is raised
        // to 0.
        auto q = [](double x, double a, double b, double k) {
            return std::min(1.0, std::max(0.0, a * x + b * x * x + k));
        };
        expectNear3(expo.results[i], V3(q(c[0], 1.5, -0.4, 0.05), q(c[1], 0.9, 0.2, -0.1), q(c[2], 2.0, 0.0, -0.5)),
            1e-6, "exponential");
    }
}

TEST_F(ColorFunctionsTest, HistogramMatchingReadsTheTablesOfItsLens)
{
    // Tables 0..2 map everything to 10, tables 3..5 to 200, 100, 150 (values 0..255).
    std::vector<velmor::Texture> tables(6);
    // Each table is constant, so the result shows which tables were read, whatever index the
    // colour leads to. Three different values for the second lens also reveal swapped components.
    const float values[6] = { 10, 10, 10, 200, 100, 150 };
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(tables[k].init(GL_TEXTURE_2D, 256, 1, GL_R32F, GL_RED, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
        ASSERT_TRUE(tables[k].setData(cv::Mat(1, 256, CV_32FC1, cv::Scalar(values[k]))));
    }
    std::vector<GlslCase> cases;
    for (int cam : { 0, 1, 2 })
        cases.push_back(in({ 0.2f, 0.6f, 0.4f, 0.5f }, { float(cam), 0, 0, 0 }));
    const auto run = vetest::runGlsl(glsl::kColorCorrection,
        "result = colorCorrectionHistogramMatching(in0, int(in1.x));", cases, [&](velmor::ShaderProgram& p) {
            for (int k = 0; k < 6; ++k) {
                // The tables occupy texture units 4 to 9, and each sampler in the array has to be
                // given the number of the unit its table is bound to.
                glActiveTexture(GL_TEXTURE4 + k);
                tables[k].bind();
                const std::string name = "texture_hist[" + std::to_string(k) + "]";
                p.setUniformValue(name.c_str(), 4 + k);
            }
        });
    ASSERT_TRUE(run.ok) << run.error;
    // The table values are read as YUV codes, divided by 255 and converted back to RGB. For the
    // first lens red is expected at about -0.607, so the result must not be clamped.
    expectNear3(run.results[0], fullswingRgbRef(V3(10, 10, 10) / 255.0), 1e-6, "lens 0");
    expectNear3(run.results[1], fullswingRgbRef(V3(200, 100, 150) / 255.0), 1e-6, "lens 1");
    // Lens index 2 has no tables. The colour then only goes to YUV and back, and the expected
    // value includes the small error of that round trip.
    expectNear3(run.results[2], fullswingRgbRef(fullswingYuvRef(V3(0.2, 0.6, 0.4))), 1e-6, "other lens index");
}

TEST_F(ColorFunctionsTest, HdrTransferFunctions)
{
    const auto points = vetest::runGlsl(glsl::kHdrTransfer,
        "result = vec4(inverseHLG(0.5), hlgFunc(1.0), linearToPQ(vec3(10000.0), 10000.0).x,\n"
        "              tonemap(vec3(4.8)).x);",
        { in({}) });
    ASSERT_TRUE(points.ok) << points.error;
    EXPECT_NEAR(points.results[0][0], 1.0, 1e-6);
    EXPECT_NEAR(points.results[0][1], 0.5, 1e-6);
    EXPECT_NEAR(points.results[0][2], 1.0, 1e-5);
    EXPECT_NEAR(points.results[0][3], 1.0, 1e-6);
    // From here on the CPU references are checked at known points, so that a shared mistake in
    // shader and reference is less likely to pass unnoticed.
    EXPECT_NEAR(tonemapRef(1.0), 0.395, 5e-4);
    EXPECT_NEAR(inverseHlgRef(1.0), 12.0, 1e-5);
    EXPECT_NEAR(hlgFuncRef(12.0), 1.0, 1e-5);
    EXPECT_NEAR(kLogPt, 0.2085555, 1e-6);

    // Per-channel curves on a grid, including negatives and the curve joints.
    std::vector<GlslCase> scalars;
    for (float v : { -0.2f, 0.f, 0.1f, 0.2085555f, 0.25f, 0.5f, 0.5001f, 0.75f, 1.f, 1.5f, 6.f, 12.f })
        scalars.push_back(in({ v, 0, 0, 0 }));
    const auto curves = vetest::runGlsl(glsl::kHdrTransfer,
        "result = vec4(inverseHLG(in0.x), hlgFunc(in0.x), logDecodingFunc(in0.x),\n"
        "              tonemap(vec3(in0.x)).x);",
        scalars);
    ASSERT_TRUE(curves.ok) << curves.error;
    for (size_t i = 0; i < scalars.size(); ++i) {
        // The value is taken back from the case instead of the list, so the reference starts from
        // the same single-precision number as the shader.
        const double v = scalars[i][0][0];
        const auto& r = curves.results[i];
        EXPECT_NEAR(r[0], inverseHlgRef(v), 2e-6 * std::max(1.0, inverseHlgRef(v))) << v;
        EXPECT_NEAR(r[1], hlgFuncRef(v), 2e-6) << v;
        if (v <= 1.5) { // the log curve's input range; beyond it single precision overflows
            EXPECT_NEAR(r[2], logDecodeRef(v), 2e-5 * std::max(1.0, std::abs(logDecodeRef(v)))) << v;
        }
        if (v >= 0) {
            EXPECT_NEAR(r[3], tonemapRef(v), 2e-6) << v;
        }
    }
    // The log curve at its joint takes the exponential branch.
    EXPECT_NEAR(logDecodeRef(kLogPt), std::exp2((kLogPt - kLogD) / kLogG) - kLogBeta, 1e-12);

    // The conversion chains on a colour grid, with a luminance scale.
    const auto cases = colourGrid();
    const float scale = 3.5f;
    // Each chain gives up one channel so that four of them fit into a single result. The checks
    // below must pick the same channels: green, blue, red, green.
    const auto chains = vetest::runGlsl(glsl::kHdrTransfer,
        "result = vec4(hlgToSdr(in0.rgb).g, hlgToPq(in0.rgb).b, logToSdr(in0.rgb).r,\n"
        "              logToPq(in0.rgb).g);",
        cases, [&](velmor::ShaderProgram& p) { p.setUniformValue("uLuminanceScale", scale); });
    // A second run returns all three channels of hlgToSdr, as the packed one carries only its
    // green.
    const auto sdr = vetest::runGlsl(glsl::kHdrTransfer, "result = vec4(hlgToSdr(in0.rgb), 0.0);", cases,
        [&](velmor::ShaderProgram& p) { p.setUniformValue("uLuminanceScale", scale); });
    ASSERT_TRUE(chains.ok && sdr.ok) << chains.error << sdr.error;
    for (size_t i = 0; i < cases.size(); ++i) {
        const V3 rgb(cases[i][0][0], cases[i][0][1], cases[i][0][2]);
        // The log chains go through HLG: the colour is first converted to h, then h takes the same
        // two paths as an HLG input. The luminance scale enters the SDR references only, so the PQ
        // results must not depend on the uniform.
        const V3 s = hlgToSdrRef(rgb, scale), pq = hlgToPqRef(rgb), h = logToHlgRef(rgb);
        const V3 ls = hlgToSdrRef(h, scale), lp = hlgToPqRef(h);
        const auto& r = chains.results[i];
        // The display gamma (power 1/2.2) magnifies float rounding near black: 5e-4 is 0.13 of an 8-bit step.
        EXPECT_NEAR(r[0], s[1], 5e-4) << i;
        EXPECT_NEAR(r[1], pq[2], 2e-5) << i;
        EXPECT_NEAR(r[2], ls[0], 5e-4) << i;
        EXPECT_NEAR(r[3], lp[1], 2e-5) << i;
        expectNear3(sdr.results[i], s, 5e-4, "hlgToSdr");
        for (int c = 0; c < 3; ++c)
            EXPECT_FALSE(std::isnan(sdr.results[i][c])); // out-of-gamut negatives clamp instead of NaN
    }
}
