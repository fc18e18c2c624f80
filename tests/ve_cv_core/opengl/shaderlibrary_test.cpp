// The sampling, geometry and blending snippets run on a grid of inputs and are
// compared with CPU references of the same formulas.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/core.hpp>

#include "glsl_harness.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/shaderprogram.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

namespace glsl = velmor::glsl;
using vetest::GlslCase;

namespace {

// GoogleTest builds a new fixture for each test, so each test gets its own GL context. An invalid
// context is a fatal failure in SetUp, and GoogleTest then skips the test body. Textures local to
// a body are destroyed before gl, so their context outlives them.
class ShaderLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// Packs the inputs of one shader run. The four vectors arrive in the snippets as in0 to in3, and
// on the CPU side cases[i][k][c] is component c of in<k>. Vectors left out are zero.
GlslCase shaderIn(cv::Vec4f a, cv::Vec4f b = {}, cv::Vec4f c = {}, cv::Vec4f d = {})
{
    return { a, b, c, d };
}

using M3 = cv::Matx33d;
using V3 = cv::Vec3d;

// ---- CPU references -------------------------------------------------------

void cubicRef(double x, double adjust, double w[4])
{
    // A is the sharpness constant of the cubic kernel. x is the fraction past the base texel, x1
    // the distance to the tap before it and y the distance to the tap after it. With A = -0.75 and
    // x = 0.25, x1 is 1.25 and w[0] comes to -0.10546875.
    const double A = -0.75 - adjust, x1 = x + 1, y = 1 - x;
    w[0] = ((A * x1 - 5 * A) * x1 + 8 * A) * x1 - 4 * A;
    w[1] = ((A + 2) * x - (A + 3)) * x * x + 1;
    w[2] = ((A + 2) * y - (A + 3)) * y * y + 1;
    // The last weight is the remainder, so the four add up to 1 whatever rounding the first three
    // carry.
    w[3] = 1 - w[0] - w[1] - w[2];
}

// M3 is filled row by row, so this is the transpose of the usual counter-clockwise matrix: (1, 0,
// 0) goes to (cos r, -sin r, 0). rx and ry use the same sign convention, and changing one of them
// alone breaks every factor product built from the three.
M3 rz(double r)
{
    return M3(std::cos(r), std::sin(r), 0, -std::sin(r), std::cos(r), 0, 0, 0, 1);
}
M3 rx(double p)
{
    return M3(1, 0, 0, 0, std::cos(p), std::sin(p), 0, -std::sin(p), std::cos(p));
}
M3 ry(double y)
{
    return M3(std::cos(y), 0, -std::sin(y), 0, 1, 0, std::sin(y), 0, std::cos(y));
}

// The factor between an angle and its distorted angle. It holds even powers of t alone, so it is 1
// at t = 0 and has no division there.
double distortScaleRef(double t, const double k[4])
{
    const double t2 = t * t;
    return 1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2;
}
double distortRef(double t, const double k[4])
{
    return t * distortScaleRef(t, k);
}
// Inverts distortRef by a damped fixed-point iteration. There is no closed form, so the result is
// approximate; LensPolynomialAndItsInverse bounds its error for two coefficient sets.
double undistortRef(double td, const double k[4])
{
    if (td == 0 || (k[0] == 0 && k[1] == 0 && k[2] == 0 && k[3] == 0))
        return td;
    double t = td;
    for (int i = 0; i < 20; ++i) {
        const double d = distortScaleRef(t, k);
        // With weight w = (20 - i) / 20 this equals (1 - w) * t + w * td / d. The first pass jumps
        // straight to td / d, and the last one moves by just 5 percent, which damps oscillation
        // around the root.
        t = t - (d * t - td) / d * (20 - i) / 20.0;
    }
    return t;
}

// Returns the pixel position and, as third value, the uncompressed angle from the lens axis. p
// must not lie on that axis: l would be 0 and q / l undefined, which is why the axis case is
// tested with literal values instead.
V3 fisheyeProjectRef(const V3& p, const M3& R, double cx, double cy, double f, const double k[4], double thr)
{
    const V3 q = R * p;
    const double l = std::hypot(q[0], q[1]);
    // atan2 with the z component keeps angles beyond 90 degrees apart from those in front of the
    // lens, which an arc tangent of l / z would fold together.
    const double theta = std::atan2(l, q[2]);
    // Past the threshold the angle grows at a hundredth of its rate: with thr = 1.2, theta = 1.5
    // gives t = 1.203.
    const double t = theta > thr ? thr + (theta - thr) * 0.01 : theta;
    const double r = f * distortRef(t, k);
    return V3(cx + r * q[0] / l, cy + r * q[1] / l, theta);
}

// h and v are the angle ranges that the fractions cx and cy run through: h = (-pi, pi) and cx =
// 0.3 give a = -0.4 pi. In the horizontal layout b is the polar angle from -y; in the vertical one
// a is the polar angle from -x and b turns about the x axis.
V3 equiReprojectRef(double cx, double cy, const M3& R, cv::Vec2d h, cv::Vec2d v, bool horizontal)
{
    const double a = cx * (h[1] - h[0]) + h[0], b = cy * (v[1] - v[0]) + v[0];
    const V3 d = horizontal ? V3(std::sin(b) * std::sin(a), -std::cos(b), std::sin(b) * std::cos(a))
                            : V3(-std::cos(a), std::sin(a) * std::sin(b), std::sin(a) * std::cos(b));
    // The transpose is the inverse of a rotation, so this takes the direction from the lens frame
    // back to the frame the projection starts from.
    return R.t() * d;
}

// Weight of one side of a seam at t0 degrees: 1 below c - range, 0 above c + range, with a smooth
// fall between. maxT limits the width of the fall in radians, and a negative maxT switches that
// limit off. p sets the steepness.
double blendingWRef(double t0, double c, double range, double maxT, double p)
{
    const double t = t0 * CV_PI / 180, low = (c - range) * CV_PI / 180, up = (c + range) * CV_PI / 180;
    if (t > up)
        return 0;
    double black = std::max(t - low, 0.0), white = std::max(up - t, 0.0);
    if (maxT >= 0 && black + white > maxT) {
        // Cuts the same amount off both ends so that the fall stays centred on c. A range of 10
        // degrees spans 0.349 rad; with maxT = 0.283, e is 0.033 rad, about 1.9 degrees, and the
        // fall runs from c - 8.1 to c + 8.1 degrees.
        const double e = (black + white - maxT) / 2;
        if (black < e)
            return 1;
        if (white < e)
            return 0;
        black -= e;
        white -= e;
    }
    const double bp = std::pow(black, p), wp = std::pow(white, p);
    if (bp + wp <= 0) // both ends cut away at the very centre: half and half, not 0/0
        return 0.5;
    // This is wp / (bp + wp). Five degrees from the low end and fifteen from the high one, with p
    // = 5, the ratio is 3^5 = 243 to 1, so the weight is 243 / 244, or 0.996.
    return ((wp - bp) / (bp + wp) + 1) / 2;
}

// Uploads a row-major 3x3 so that GLSL's product equals the CPU product.
std::string mat3Literal(const M3& m)
{
    // The GLSL constructor fills column by column while m.val runs row by row, so the listed
    // matrix comes out transposed and has to be turned back.
    std::string s = "transpose(mat3(";
    for (int i = 0; i < 9; ++i)
        s += std::to_string(m.val[i]) + (i < 8 ? ", " : "))");
    return s;
}

// The order in which the three u(rng) calls run is unspecified, so the matrix for a given seed may
// differ between compilers. The tests may rely on it being a rotation, not on its particular
// angles.
M3 randomRotation(std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    return rz(u(rng)) * rx(u(rng)) * ry(u(rng));
}

// Apply this before both the CPU reference and mat3Literal. Printing a value already rounded to
// six decimals gives the same digits again, so both sides then work with one matrix.
M3 parseBack(const M3& m)
{
    // std::to_string keeps six decimals: reference the matrix the shader actually gets.
    M3 r;
    for (int i = 0; i < 9; ++i)
        r.val[i] = std::stod(std::to_string(m.val[i]));
    return r;
}

// Takes columns first, whereas the cv::Mat constructor wants rows first. The same seed gives the
// same image on each run.
cv::Mat randomFloatImage(int cols, int rows, unsigned seed)
{
    cv::Mat m(rows, cols, CV_32FC4);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
}

velmor::Texture floatTexture(const cv::Mat& rgba, GLenum filter)
{
    velmor::Texture t;
    // These are EXPECT checks because the fatal ASSERT macros return without a value and cannot be
    // used in a function that returns a texture. The 32-bit float format stores the texels
    // unquantised, so the references can read them from the cv::Mat.
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, rgba.cols, rgba.rows, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, filter));
    EXPECT_TRUE(t.setData(rgba));
    return t;
}

// Repeats the edge texels outside the image, as GL_CLAMP_TO_EDGE does. Anything that is not 32-bit
// float is read as four 16-bit unsigned channels, so m must be CV_32FC4 or CV_16UC4.
cv::Vec4d texelClamped(const cv::Mat& m, int x, int y)
{
    x = std::min(std::max(x, 0), m.cols - 1);
    y = std::min(std::max(y, 0), m.rows - 1);
    if (m.depth() == CV_32F)
        return cv::Vec4d(m.at<cv::Vec4f>(y, x));
    return cv::Vec4d(m.at<cv::Vec4w>(y, x));
}

// Hardware bilinear lookup with clamp-to-edge, at a position in texel units.
cv::Vec4d bilinearRef(const cv::Mat& m, double px, double py)
{
    // Texel centres lie at half positions. px = 3.5 gives u = 3 and fx = 0, which is texel 3
    // alone.
    const double u = px - 0.5, v = py - 0.5;
    // floor rather than a plain cast, because a cast rounds towards zero: px = 0.2 gives u = -0.3,
    // which must start at texel -1 with fx = 0.7.
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    return texelClamped(m, x0, y0) * (1 - fx) * (1 - fy) + texelClamped(m, x0 + 1, y0) * fx * (1 - fy)
        + texelClamped(m, x0, y0 + 1) * (1 - fx) * fy + texelClamped(m, x0 + 1, y0 + 1) * fx * fy;
}

// u and v are normalised coordinates and may lie outside 0 to 1, since the taps are clamped one by
// one. The 4x4 taps run from bx - 1 to bx + 2, so weight 0 of cubicRef belongs to the texel before
// the base one.
cv::Vec4d bicubicRef(const cv::Mat& m, double u, double v, double adjust)
{
    const double px = u * m.cols - 0.5, py = v * m.rows - 0.5;
    const double bx = std::floor(px), by = std::floor(py);
    double wx[4], wy[4];
    cubicRef(px - bx, adjust, wx);
    cubicRef(py - by, adjust, wy);
    cv::Vec4d sum;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += texelClamped(m, int(bx) - 1 + j, int(by) - 1 + i) * (wx[j] * wy[i]);
    return sum;
}

cv::Vec4d areaRef(const cv::Mat& m, double u, double v, int sx, int sy, bool nearest)
{
    // A span of 0 stands for 4.
    sx = sx == 0 ? 4 : sx;
    sy = sy == 0 ? 4 : sy;
    const double px = u * m.cols, py = v * m.rows;
    double cx[4], cy[4];
    for (int i = 0; i < 4; ++i) {
        // There are four taps per axis and those past the span weigh nothing. A span above 4 still
        // has four taps of 1 / span each, so the weights then add up to less than 1: for a span of
        // 5 they give 0.8.
        cx[i] = i < sx ? 1.0 / sx : 0;
        cy[i] = i < sy ? 1.0 / sy : 0;
    }
    cv::Vec4d sum;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Puts the weighted taps one texel apart and centred on px. A span of 4 gives offsets
            // -1.5, -0.5, 0.5 and 1.5, a span of 3 gives -1, 0 and 1. From px = 2 a span of 4
            // therefore reads the texel centres 0.5 to 3.5.
            const double tx = px + 1 - (sx + 1) / 2.0 + j, ty = py + 1 - (sy + 1) / 2.0 + i;
            const cv::Vec4d s
                = nearest ? texelClamped(m, int(std::floor(tx)), int(std::floor(ty))) : bilinearRef(m, tx, ty);
            sum += s * (cx[j] * cy[i]);
        }
    return sum;
}

// n limits the check to the first components, for shaders that put something else in the last one.
// A mismatch does not end the test, so all components and later cases are still reported.
void expectNear(const cv::Vec4f& got, const cv::Vec4d& want, double tol, const std::string& what, int n = 4)
{
    for (int c = 0; c < n; ++c)
        EXPECT_NEAR(got[c], want[c], tol) << what << " component " << c;
}

} // namespace

TEST_F(ShaderLibraryTest, EveryProgramOfTheLibraryBuildsAndABrokenOneIsReported)
{
    std::string report;
    // This has to run before the broken program is registered below, because selfTest() fails from
    // then on.
    EXPECT_TRUE(glsl::selfTest(&report)) << report;
    EXPECT_GE(glsl::libraryPrograms().size(), 9u);

    // Every selector pair this platform supports has a fetch variant; the others none.
    for (int i = 0; i <= 2; ++i)
        for (int t = 0; t <= 1; ++t)
            EXPECT_NE(glsl::fetchVariant(i, t), nullptr);
    EXPECT_EQ(glsl::fetchVariant(3, 0), nullptr);
    EXPECT_EQ(glsl::fetchVariant(0, 2), nullptr);
    EXPECT_EQ(glsl::fetchVariant(-1, 0), nullptr);
    EXPECT_EQ(glsl::samplerPairDeclarations(2), nullptr);

    // A broken engine program makes the self-test fail and names it.
    glsl::registerProgram({ "broken test program", std::string(glsl::kHeader) + glsl::kPassThroughQuadVertex,
        std::string(glsl::kHeader) + "out vec4 color;\nvoid main() { color = fetchTexture(); }\n" });
    // Without the clear, text left from the first self-test could satisfy the search for the name.
    report.clear();
    EXPECT_FALSE(glsl::selfTest(&report));
    EXPECT_NE(report.find("broken test program"), std::string::npos) << report;
}

TEST_F(ShaderLibraryTest, CalcTextCoordAppliesTheTextureMatrices)
{
    // The two corners fix the offset and scale of each matrix. The third point has unequal
    // coordinates and so shows up swapped axes.
    const std::vector<GlslCase> cases
        = { shaderIn({ 0, 0, 0, 0 }), shaderIn({ 1, 1, 0, 0 }), shaderIn({ 0.25f, 0.75f, 0, 0 }) };
    const auto run = vetest::runGlsl(
        "", "result = vec4(calcTextCoord(in0.xy, 0), calcTextCoord(in0.xy, 1));", cases, [](velmor::ShaderProgram& p) {
            velmor::Texture a, b;
            // The textures here merely carry a matrix; no image is created for them. The arguments
            // act as x, y, width and height: (0.25, 0.75) becomes (0.25, 0.5 + 0.75 * 0.5) =
            // (0.25, 0.875) here, and (0.5 + 0.25 * 0.5, 0.75) = (0.625, 0.75) with the matrix of
            // b.
            a.textureMatrix = velmor::getTextureMatrixFromRect(0, 0.5f, 1, 0.5f);
            b.textureMatrix = velmor::getTextureMatrixFromRect(0.5f, 0, 0.5f, 1);
            float m[32];
            // Both matrices go back to back into one array, so the index passed to calcTextCoord
            // picks the first or the second 16 values.
            std::copy(a.textureMatrix.val, a.textureMatrix.val + 16, m);
            std::copy(b.textureMatrix.val, b.textureMatrix.val + 16, m + 16);
            p.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
        });
    // The check must be fatal: results is indexed right after it, and a failed run may not have
    // filled it.
    ASSERT_TRUE(run.ok) << run.error;
    expectNear(run.results[0], { 0, 0.5, 0.5, 0 }, 1e-6, "origin");
    expectNear(run.results[1], { 1, 1, 1, 1 }, 1e-6, "corner");
    expectNear(run.results[2], { 0.25, 0.875, 0.625, 0.75 }, 1e-6, "inside");
}

TEST_F(ShaderLibraryTest, CubicWeightsMatchTheKernel)
{
    std::vector<GlslCase> cases;
    const float fractions[] = { 0.f, 0.25f, 0.5f, 0.75f, 0.9f, 0.999f };
    for (float f : fractions)
        cases.push_back(shaderIn({ f, 0, 0, 0 }));
    // The two settings give A = -0.75 and A = -1.
    for (double adjust : { 0.0, 0.25 }) {
        const auto run = vetest::runGlsl(glsl::kBicubicFilter,
            "float c[4]; cubic(in0.x, c); result = vec4(c[0], c[1], c[2], c[3]);", cases,
            [adjust](velmor::ShaderProgram& p) { p.setUniformValue("A_adjust", adjust); });
        ASSERT_TRUE(run.ok) << run.error;
        for (size_t i = 0; i < cases.size(); ++i) {
            double w[4];
            cubicRef(cases[i][0][0], adjust, w);
            expectNear(run.results[i], { w[0], w[1], w[2], w[3] }, 1e-6, "cubic");
            const cv::Vec4f& r = run.results[i];
            // Checks the sum of the shader's own weights, since a sum other than 1 would brighten
            // or darken the whole image.
            EXPECT_NEAR(r[0] + r[1] + r[2] + r[3], 1.0, 1e-6);
        }
        // Literal values for A = -0.75 pin the kernel independently of cubicRef, which would
        // otherwise be free to share a mistake with the shader. At f = 0 the base texel has all
        // the weight.
        if (adjust == 0.0) {
            expectNear(run.results[0], { 0, 1, 0, 0 }, 1e-7, "f=0");
            expectNear(run.results[1], { -0.10546875, 0.87890625, 0.26171875, -0.03515625 }, 1e-6, "f=0.25");
            expectNear(run.results[2], { -0.09375, 0.59375, 0.59375, -0.09375 }, 1e-6, "f=0.5");
        }
    }
    // bicubic(): element [k1][k2] = cx[k1] * cy[k2].
    const auto outer = vetest::runGlsl(glsl::kBicubicFilter,
        "float a[4] = float[4](1.0, 2.0, 3.0, 4.0); float b[4] = float[4](5.0, 6.0, 7.0, 8.0);"
        "mat4 m = bicubic(a, b); result = vec4(m[0][1], m[2][3], m[3][0], m[1][1]);",
        { shaderIn({}) });
    ASSERT_TRUE(outer.ok) << outer.error;
    // 1*6, 3*8, 4*5 and 2*6. A transposed matrix would give 2*5 = 10 in the first place, and the
    // small integers are exact in float, so the tolerance can be 0.
    expectNear(outer.results[0], { 6, 24, 20, 12 }, 0, "outer product");
}

TEST_F(ShaderLibraryTest, BicubicSamplingMatchesTheReference)
{
    const cv::Mat img = randomFloatImage(9, 7, 3);
    velmor::Texture tex = floatTexture(img, GL_LINEAR);
    std::vector<GlslCase> cases;
    std::mt19937 rng(5);
    // The range reaches a tenth of the image beyond each edge, so clamped taps are covered as
    // well.
    std::uniform_real_distribution<float> u(-0.1f, 1.1f);
    for (int i = 0; i < 40; ++i)
        cases.push_back(shaderIn({ u(rng), u(rng), 0, 0 }));
    cases.push_back(shaderIn({ (3 + 0.5f) / 9, (2 + 0.5f) / 7, 0, 0 })); // a texel centre returns the texel
    // The mipmap form at level 0 must equal the plain form bit for bit. Any difference replaces
    // the result by -100, which no reference value comes near, so one run checks both functions.
    const std::string body = "result = textureBicubic(tex, in0.xy);\n"
                             "vec4 level0 = textureBicubicMipmap(tex, in0.xy, 0.0);\n"
                             "if (any(notEqual(level0, result))) result = vec4(-100.0);";
    const auto run = vetest::runGlsl(
        std::string(glsl::kBicubicFilter) + "uniform sampler2D tex;\n", body, cases, [&](velmor::ShaderProgram& p) {
            // The sampler uniform holds the number of the texture unit, so its 4 must match
            // GL_TEXTURE4. The unit has to be made active before the bind, which acts on the
            // active unit.
            glActiveTexture(GL_TEXTURE4);
            tex.bind();
            p.setUniformValue("tex", 4);
        });
    ASSERT_TRUE(run.ok) << run.error;
    for (size_t i = 0; i < cases.size(); ++i)
        expectNear(
            run.results[i], bicubicRef(img, cases[i][0][0], cases[i][0][1], 0), 2e-5, "case " + std::to_string(i));
    expectNear(run.results.back(), texelClamped(img, 3, 2), 1e-6, "texel centre");

    // Integer form: summed in float, never below zero, truncated.
    cv::Mat ints(6, 8, CV_16UC4);
    // The first two channels alternate between the ends of the 16-bit range in opposite phase.
    // Where clamping repeats an edge texel, the negative outer weights can take the sum below
    // zero, so the floor at zero is exercised.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
            ints.at<cv::Vec4w>(r, c) = ((r + c) % 2) ? cv::Vec4w(65535, 0, 1000, 7) : cv::Vec4w(0, 65535, 3000, 9);
    ints.at<cv::Vec4w>(0, 0) = cv::Vec4w(0, 0, 0, 0);
    velmor::Texture itex;
    ASSERT_TRUE(
        itex.init(GL_TEXTURE_2D, 8, 6, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, GL_CLAMP_TO_EDGE, GL_LINEAR));
    ASSERT_TRUE(itex.setData(ints));
    std::vector<GlslCase> icases;
    for (int i = 0; i < 30; ++i)
        icases.push_back(shaderIn({ u(rng), u(rng), 0, 0 }));
    const auto irun = vetest::runGlsl(std::string(glsl::kBicubicFilter) + "uniform highp usampler2D itex;\n",
        "result = vec4(textureBicubicUint(itex, in0.xy));", icases, [&](velmor::ShaderProgram& p) {
            glActiveTexture(GL_TEXTURE4);
            itex.bind();
            p.setUniformValue("itex", 4);
        });
    ASSERT_TRUE(irun.ok) << irun.error;
    for (size_t i = 0; i < icases.size(); ++i) {
        // The reference clamps at zero before it rounds down, in the order the shader is expected
        // to follow. The tolerance of 1 is for sums close to an integer, where a last-bit
        // difference in float moves the truncated value by one.
        cv::Vec4d ref = bicubicRef(ints, icases[i][0][0], icases[i][0][1], 0);
        for (int c = 0; c < 4; ++c)
            ref[c] = std::floor(std::max(ref[c], 0.0));
        expectNear(irun.results[i], ref, 1.0, "uint case " + std::to_string(i));
    }
}

TEST_F(ShaderLibraryTest, AreaSamplingMatchesTheReference)
{
    const cv::Mat img = randomFloatImage(16, 12, 11);
    velmor::Texture tex = floatTexture(img, GL_LINEAR);
    struct Scale {
        int sx, sy;
    };
    // Covers 0 as another way to say 4, unequal spans per axis, spans above the four taps, and
    // spans up to 2, which take the plain lookup.
    const Scale scales[] = { { 4, 4 }, { 0, 0 }, { 3, 3 }, { 3, 1 }, { 1, 3 }, { 5, 6 }, { 2, 2 }, { 1, 1 } };
    // Output pixel centres of a 4x (and 3x) reduction, so every tap lands on texel centres or corners.
    std::vector<GlslCase> cases;
    // The first centre is u = 0.125, or 2 in texels, so a span of 4 reads the centres 0.5 to 3.5.
    // The second grid starts at 1.5, where a span of 3 reads 0.5, 1.5 and 2.5.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            cases.push_back(shaderIn({ (x + 0.5f) / 4, (y + 0.5f) / 3, 0, 0 }));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            cases.push_back(shaderIn({ (3 * x + 1.5f) / 16, (3 * y + 1.5f) / 12, 0, 0 }));
    for (const Scale& s : scales) {
        SCOPED_TRACE(testing::Message() << "scale " << s.sx << "x" << s.sy);
        const auto run = vetest::runGlsl(std::string(glsl::kAreaFilter) + "uniform sampler2D tex;\n",
            "result = textureArea(tex, in0.xy);\n"
            "result.a = texture(tex, in0.xy).a;", // plain lookup for comparison
            cases, [&](velmor::ShaderProgram& p) {
                glActiveTexture(GL_TEXTURE4);
                tex.bind();
                p.setUniformValue("tex", 4);
                p.setUniformValue("area_x_scale_int", s.sx);
                p.setUniformValue("area_y_scale_int", s.sy);
            });
        ASSERT_TRUE(run.ok) << run.error;
        for (size_t i = 0; i < cases.size(); ++i) {
            const double u = cases[i][0][0], v = cases[i][0][1];
            // With both spans at 2 or less the expected result is one bilinear lookup at the point
            // itself. One longer span, as in 3x1, is enough to bring back the full tap pattern.
            const bool plain = (s.sx == 0 ? 4 : s.sx) <= 2 && (s.sy == 0 ? 4 : s.sy) <= 2;
            const cv::Vec4d want = plain ? bilinearRef(img, u * 16, v * 12) : areaRef(img, u, v, s.sx, s.sy, false);
            // Alpha was overwritten with the plain lookup, so three channels are compared. The
            // tolerance is wider than in the bicubic test because GL implementations may hold the
            // fraction of their linear filter in few bits.
            expectNear(run.results[i], want, 2e-3, "case " + std::to_string(i), 3);
        }
    }

    // The big blur with a span of 1 is the 4x4 box.
    const auto blur = vetest::runGlsl(std::string(glsl::kAreaFilter) + "uniform sampler2D tex;\n",
        "result = textureAreaBigBlur(tex, in0.xy, 1.0) - textureArea(tex, in0.xy);", cases,
        [&](velmor::ShaderProgram& p) {
            glActiveTexture(GL_TEXTURE4);
            tex.bind();
            p.setUniformValue("tex", 4);
            p.setUniformValue("area_x_scale_int", 4);
            p.setUniformValue("area_y_scale_int", 4);
        });
    ASSERT_TRUE(blur.ok) << blur.error;
    // Both functions run in one shader and just their difference comes back, so it must vanish in
    // all four channels without a CPU reference.
    for (const cv::Vec4f& r : blur.results)
        expectNear(r, { 0, 0, 0, 0 }, 1e-6, "big blur");

    // Integer textures are read texel by texel.
    cv::Mat ints(12, 16, CV_16UC4);
    cv::RNG rng(2);
    // The upper bound is exclusive, so 65536 covers the full 16-bit range.
    rng.fill(ints, cv::RNG::UNIFORM, 0, 65536);
    velmor::Texture itex;
    ASSERT_TRUE(itex.init(
        GL_TEXTURE_2D, 16, 12, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    ASSERT_TRUE(itex.setData(ints));
    // Random points; a case whose tap sits within a hair of a texel edge is not compared,
    // since nearest lookup there depends on the last bit of the coordinate.
    std::vector<GlslCase> icases;
    std::mt19937 g(21);
    std::uniform_real_distribution<float> uu(0.f, 1.f);
    for (int i = 0; i < 60; ++i)
        icases.push_back(shaderIn({ uu(g), uu(g), 0, 0 }));
    // t is in texel units, where whole numbers are the borders between texels.
    auto nearEdge = [](double t) { return std::abs(t - std::round(t)) < 1e-3; };
    for (const Scale& s : { Scale { 4, 4 }, Scale { 3, 1 }, Scale { 2, 2 } }) {
        const auto run = vetest::runGlsl(std::string(glsl::kAreaFilter) + "uniform highp usampler2D itex;\n",
            "result = vec4(textureAreaUint(itex, in0.xy));", icases, [&](velmor::ShaderProgram& p) {
                glActiveTexture(GL_TEXTURE4);
                itex.bind();
                p.setUniformValue("itex", 4);
                p.setUniformValue("area_x_scale_int", s.sx);
                p.setUniformValue("area_y_scale_int", s.sy);
            });
        ASSERT_TRUE(run.ok) << run.error;
        int compared = 0;
        for (size_t i = 0; i < icases.size(); ++i) {
            const double u = icases[i][0][0], v = icases[i][0][1];
            const bool plain = s.sx <= 2 && s.sy <= 2;
            bool skip = false;
            for (int j = 0; j < 4; ++j) {
                // Repeats the tap positions of areaRef, or the single lookup point in the plain
                // case, and must change together with them. Taps of zero weight are tested too,
                // which can merely skip a case more than needed.
                skip = skip || nearEdge(u * 16 + (plain ? 0 : 1 - (s.sx + 1) / 2.0 + j));
                skip = skip || nearEdge(v * 12 + (plain ? 0 : 1 - (s.sy + 1) / 2.0 + j));
            }
            if (skip)
                continue;
            ++compared;
            cv::Vec4d want = plain ? texelClamped(ints, int(std::floor(u * 16)), int(std::floor(v * 12)))
                                   : areaRef(ints, u, v, s.sx, s.sy, true);
            // An average that should be a whole number can come out a hair below it in double, as
            // with weights of 1/3. The small addition keeps floor from dropping it by one.
            for (int c = 0; c < 4; ++c)
                want[c] = std::floor(want[c] + 1e-6);
            expectNear(run.results[i], want, 1.0, "uint case " + std::to_string(i));
        }
        // Makes sure the skipping above cannot quietly empty the test: more than 40 of the 60
        // points must really be compared.
        EXPECT_GT(compared, 40);
    }
}

TEST_F(ShaderLibraryTest, IntegerBilinearFilterMatchesTheReference)
{
    cv::Mat ints(5, 7, CV_16UC4);
    cv::RNG rng(9);
    rng.fill(ints, cv::RNG::UNIFORM, 0, 65536);
    velmor::Texture itex;
    ASSERT_TRUE(
        itex.init(GL_TEXTURE_2D, 7, 5, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    ASSERT_TRUE(itex.setData(ints));
    velmor::Texture flat;
    ASSERT_TRUE(
        flat.init(GL_TEXTURE_2D, 3, 3, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    // On a constant image each filter position must give back exactly the same colour. Its alpha
    // of 99 shows that the filter returns 65535 there and not the texel's own alpha.
    ASSERT_TRUE(flat.setData(cv::Mat(3, 3, CV_16UC4, cv::Scalar(1234, 40000, 7, 99))));

    std::vector<GlslCase> cases;
    std::mt19937 g(1);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (int i = 0; i < 40; ++i)
        cases.push_back(shaderIn({ u(g), u(g), 0, 0 }));
    // The constant-image check is folded into the same run: a wrong value sets the result to -1,
    // which fails the comparison below.
    const auto run = vetest::runGlsl(std::string(glsl::kIntegerBilinearFilter)
            + "uniform highp usampler2D itex;\nuniform highp usampler2D flatTex;\n",
        "result = vec4(textureBilinear(itex, in0.xy));\n"
        "uvec4 f = textureBilinear(flatTex, in0.xy);\n"
        "if (f != uvec4(1234u, 40000u, 7u, 65535u)) result = vec4(-1.0);",
        cases, [&](velmor::ShaderProgram& p) {
            glActiveTexture(GL_TEXTURE4);
            itex.bind();
            glActiveTexture(GL_TEXTURE5);
            flat.bind();
            p.setUniformValue("itex", 4);
            p.setUniformValue("flatTex", 5);
        });
    ASSERT_TRUE(run.ok) << run.error;
    for (size_t i = 0; i < cases.size(); ++i) {
        // There is no half-texel shift here, unlike in bilinearRef: a position of exactly bx
        // yields texel bx alone.
        const double px = cases[i][0][0] * 7, py = cases[i][0][1] * 5;
        const int bx = int(std::floor(px)), by = int(std::floor(py));
        const double wx = px - bx, wy = py - by;
        const cv::Vec4d top = texelClamped(ints, bx, by), bottom = texelClamped(ints, bx, by + 1),
                        right = texelClamped(ints, bx + 1, by);
        // The mean of a vertical and a horizontal blend that share the texel top, so the diagonal
        // neighbour plays no part. At wx = wy = 0.5 top counts one half, and bottom and right one
        // quarter each.
        cv::Vec4d want = (top * (1 - wy) + bottom * wy + top * (1 - wx) + right * wx) * 0.5;
        // The colours are rounded to the nearest integer, not truncated as in the bicubic and area
        // forms.
        for (int c = 0; c < 3; ++c)
            want[c] = std::floor(want[c] + 0.5);
        want[3] = 65535;
        expectNear(run.results[i], want, 1.0, "case " + std::to_string(i));
    }
}

TEST_F(ShaderLibraryTest, RotationFunctionsMatchTheFactorProducts)
{
    std::vector<GlslCase> cases;
    std::mt19937 g(4);
    // The angles go slightly past a half turn each way, so all four quadrants and the wrap are
    // covered.
    std::uniform_real_distribution<float> a(-3.2f, 3.2f), v(-1.f, 1.f);
    for (int i = 0; i < 24; ++i)
        cases.push_back(shaderIn({ a(g), a(g), a(g), 0 }, { v(g), v(g), v(g), 0 }));
    const auto run = vetest::runGlsl(
        glsl::kRotationFunctions, "result.xyz = rotationAngleToMatrix(in0.x, in0.y, in0.z) * in1.xyz;", cases);
    const auto ypr = vetest::runGlsl(glsl::kRotationFunctions,
        "result.xyz = rotationAngleToMatrixYawPitchRoll(in0.x, in0.y, in0.z) * in1.xyz;", cases);
    ASSERT_TRUE(run.ok && ypr.ok) << run.error << ypr.error;
    for (size_t i = 0; i < cases.size(); ++i) {
        const double r = cases[i][0][0], p = cases[i][0][1], y = cases[i][0][2];
        const V3 vec(cases[i][1][0], cases[i][1][1], cases[i][1][2]);
        // The rightmost factor acts first: a1 turns by r, then p, then y, and a2 in the opposite
        // order. Rotations about different axes do not commute, so swapping the two functions or
        // any factors makes the random cases fail.
        const V3 a1 = ry(y) * rx(p) * rz(r) * vec, a2 = rz(r) * rx(p) * ry(y) * vec;
        expectNear(run.results[i], { a1[0], a1[1], a1[2], 0 }, 1e-5, "rotationAngleToMatrix");
        expectNear(ypr.results[i], { a2[0], a2[1], a2[2], 0 }, 1e-5, "rotationAngleToMatrixYawPitchRoll");
    }
}

TEST_F(ShaderLibraryTest, LensPolynomialAndItsInverse)
{
    // The first set bends the angle more strongly, and the fixed number of iterations is allowed a
    // larger error for it, 1e-5 against 1e-8.
    const double k1[4] = { -0.1, 0.02, -0.003, 0.0002 }, k2[4] = { -0.02, 0.003, -0.0005, 0.00002 };
    // The CPU form of the same iteration meets the stated accuracy.
    for (double t = 0; t <= 1.7; t += 0.01) {
        EXPECT_NEAR(undistortRef(distortRef(t, k1), k1), t, 1e-5) << t;
        EXPECT_NEAR(undistortRef(distortRef(t, k2), k2), t, 1e-8) << t;
    }
    std::vector<GlslCase> cases;
    for (int i = 0; i <= 34; ++i)
        cases.push_back(shaderIn({ i * 0.05f, 0, 0, 0 }));
    for (const double* k : { k1, k2 }) {
        // The coefficients have at most five decimals, so the six that std::to_string writes lose
        // nothing and no parsing back is needed.
        const std::string ks = std::to_string(k[0]) + ", " + std::to_string(k[1]) + ", " + std::to_string(k[2]) + ", "
            + std::to_string(k[3]);
        const auto run = vetest::runGlsl(glsl::kLensProjectionFunctions,
            "float d = distort(in0.x, " + ks
                + ");\n"
                  "result = vec4(d, undistort(d, "
                + ks + "), distort_scale(in0.x, " + ks + "), undistort_scale(0.0, " + ks + "));",
            cases);
        ASSERT_TRUE(run.ok) << run.error;
        for (size_t i = 0; i < cases.size(); ++i) {
            const double t = cases[i][0][0];
            EXPECT_NEAR(run.results[i][0], distortRef(t, k), 2e-6);
            EXPECT_NEAR(run.results[i][1], t, 2e-5) << t;
            EXPECT_NEAR(run.results[i][2], distortScaleRef(t, k), 2e-6);
            // At angle 0 a quotient of undistorted and distorted angle would be 0/0. The function
            // has to give the limit, and exactly 1.
            EXPECT_EQ(run.results[i][3], 1.f);
        }
    }
}

TEST_F(ShaderLibraryTest, FisheyeAndRectilinearLensesProjectAndReprojectConsistently)
{
    std::mt19937 g(7);
    const M3 R = parseBack(randomRotation(g));
    // The same numbers stand as kk in the GLSL prelude below. Both must be changed together, or
    // shader and references describe different lenses.
    const double k[4] = { -0.05, 0.01, -0.001, 0.0001 };
    const std::string prelude
        = std::string(glsl::kLensProjectionFunctions) + "const float kk[4] = float[4](-0.05, 0.01, -0.001, 0.0001);\n";
    const std::string Rs = mat3Literal(R);
    std::vector<GlslCase> cases;
    std::uniform_real_distribution<float> v(-1.f, 1.f);
    for (int i = 0; i < 48; ++i) {
        // Directions within about 80 degrees of the lens axis, so the rectilinear lens sees them.
        V3 d = R.t() * V3(v(g) * 0.8, v(g) * 0.8, 1.0 + 0.3 * v(g));
        // The dot product with the reprojected direction is 1 just for unit vectors, so the input
        // has to be normalised. The widest direction, (0.8, 0.8, 0.7) in the lens frame, lies
        // about 58 degrees or 1.02 rad off the axis.
        d = cv::normalize(d);
        cases.push_back(shaderIn({ float(d[0]), float(d[1]), float(d[2]), 0 }));
    }
    const auto fish = vetest::runGlsl(prelude,
        "mat3 R = " + Rs
            + ";\n"
              "vec3 px = fisheyeProject2Pixel(in0.xyz, R, 960.0, 960.0, 600.0, kk, 1.2);\n"
              "vec3 back = fisheyeReproject2Point(px.xy, R, 960.0, 960.0, 600.0, kk);\n"
              "result = vec4(px, dot(back, in0.xyz));",
        cases);
    ASSERT_TRUE(fish.ok) << fish.error;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The reference starts from the rounded float values the shader received, not from the
        // double direction they were made of.
        const V3 p(cases[i][0][0], cases[i][0][1], cases[i][0][2]);
        const V3 want = fisheyeProjectRef(p, R, 960, 960, 600, k, 1.2);
        expectNear(fish.results[i], { want[0], want[1], want[2], 0 }, 5e-3, "fisheye", 3);
        // The reprojection takes no threshold argument and so has no means to undo the compression
        // beyond it.
        if (want[2] <= 1.2) { // inside the threshold the reprojection returns the direction
            EXPECT_NEAR(fish.results[i][3], 1.0, 1e-5) << i;
        }
    }

    // Beyond the lens threshold (1.2 rad, about 69 degrees) the angle is compressed a
    // hundredfold: directions out to 110 degrees land just outside the threshold circle.
    std::vector<GlslCase> wide;
    for (double deg = 60; deg <= 110; deg += 5) {
        // phi is used in radians, so it winds around the axis several times and spreads the
        // directions over all sides. The angle travels along in the fourth component for the
        // radius checks, where the shader ignores it.
        const double a = deg * CV_PI / 180, phi = 0.3 * deg;
        const V3 local(std::sin(a) * std::cos(phi), std::sin(a) * std::sin(phi), std::cos(a));
        const V3 d = R.t() * local;
        wide.push_back(shaderIn({ float(d[0]), float(d[1]), float(d[2]), float(a) }));
    }
    const auto beyond = vetest::runGlsl(prelude,
        "mat3 R = " + Rs
            + ";\n"
              "result = vec4(fisheyeProject2Pixel(in0.xyz, R, 960.0, 960.0, 600.0, kk, 1.2), 0.0);",
        wide);
    ASSERT_TRUE(beyond.ok) << beyond.error;
    // The radius at which compression starts: 600 * 1.1354, about 681 pixels.
    const double rThreshold = 600 * distortRef(1.2, k);
    for (size_t i = 0; i < wide.size(); ++i) {
        const V3 p(wide[i][0][0], wide[i][0][1], wide[i][0][2]);
        const double angle = wide[i][0][3];
        const V3 want = fisheyeProjectRef(p, R, 960, 960, 600, k, 1.2);
        expectNear(beyond.results[i], { want[0], want[1], want[2], 0 }, 5e-3, "beyond the threshold", 3);
        const double r = std::hypot(beyond.results[i][0] - 960, beyond.results[i][1] - 960);
        if (angle > 1.2) {
            EXPECT_GT(r, rThreshold - 1e-2) << angle;
            // At 110 degrees the angle is 1.92 rad, so the compressed excess is 600 * 0.01 * 0.72
            // = 4.3 pixels. The factor 1.5 leaves room for the slope of the lens polynomial, and
            // 1e-2 for float rounding.
            EXPECT_LT(r, rThreshold + 600 * 0.01 * (angle - 1.2) * 1.5 + 1e-2) << angle;
        }
    }

    const auto rect = vetest::runGlsl(prelude,
        "mat3 R = " + Rs
            + ";\n"
              "vec3 px = rectilinearCameraProject2Pixel(in0.xyz, R, 640.0, 480.0, 500.0, kk, 1.5);\n"
              "vec3 back = rectilinearCameraReproject2Point(px.xy, R, 640.0, 480.0, 500.0, kk);\n"
              "result = vec4(px, dot(back, in0.xyz));",
        cases);
    ASSERT_TRUE(rect.ok) << rect.error;
    for (size_t i = 0; i < cases.size(); ++i) {
        const V3 p(cases[i][0][0], cases[i][0][1], cases[i][0][2]);
        const V3 q = R * p;
        const double l = std::hypot(q[0], q[1]), theta = std::atan2(l, q[2]);
        // The rectilinear radius is the tangent of the distorted angle, which needs that angle to
        // stay below 90 degrees. The cases also stay below the threshold of 1.5 passed to the
        // shader, so the reference has no compression step.
        const double r = 500 * std::tan(distortRef(theta, k));
        expectNear(rect.results[i], { 640 + r * q[0] / l, 480 + r * q[1] / l, theta, 0 }, 5e-3, "rectilinear", 3);
        EXPECT_NEAR(rect.results[i][3], 1.0, 1e-5) << i;
    }

    // The principal point reprojects onto the lens axis; the axis projects onto it.
    const auto axis = vetest::runGlsl(prelude,
        "mat3 R = " + Rs
            + ";\n"
              "vec3 a = fisheyeReproject2Point(vec2(960.0, 960.0), R, 960.0, 960.0, 600.0, kk);\n"
              "vec3 px = fisheyeProject2Pixel(a, R, 960.0, 960.0, 600.0, kk, 1.2);\n"
              "result = vec4(px.xy, px.z, dot(a, transpose(R) * vec3(0.0, 0.0, 1.0)));",
        { shaderIn({}) });
    ASSERT_TRUE(axis.ok) << axis.error;
    expectNear(axis.results[0], { 960, 960, 0, 1 }, 1e-3, "axis");
}

TEST_F(ShaderLibraryTest, PanoramicProjectionsRoundTrip)
{
    std::mt19937 g(8);
    const M3 R = parseBack(randomRotation(g));
    const std::string Rs = mat3Literal(R);
    // The margins keep the points off the ends of the ranges. With a full turn from -pi to pi both
    // ends are one direction, and at a pole the horizontal position is lost, so a round trip need
    // not return the starting coordinate there.
    std::uniform_real_distribution<float> u(0.02f, 0.98f), s(-0.95f, 0.95f);
    std::vector<GlslCase> cases;
    for (int i = 0; i < 48; ++i)
        cases.push_back(shaderIn({ u(g), u(g), s(g), s(g) }));
    // Each result component is an error that should be 0, so one run covers all pairs. The
    // cylindrical pair takes coordinates from -1 to 1 but returns 0 to 1, hence the (in0.zw + 1.0)
    // / 2.0. rectilinearReproject2Point takes no rotation, so transpose(R) cancels the R inside
    // planarProject2Pixel. A negative pl.w adds 1, far above the tolerance.
    const std::string body = "mat3 R = " + Rs
        + ";\n"
          "vec2 hf = vec2(-3.14159265, 3.14159265); vec2 vf = vec2(0.0, 3.14159265);\n"
          "vec2 eh = equiProject2Pixel(equiReproject2Point(in0.xy, R, hf, vf, true), R, hf, vf, true);\n"
          "vec2 hv = vec2(0.3, 2.5); vec2 vv = vec2(0.2, 2.9);\n"
          "vec2 ev = equiProject2Pixel(equiReproject2Point(in0.xy, R, hv, vv, false), R, hv, vv, false);\n"
          "vec2 ch = cylindricalProject2Pixel(cylindricalReproject2Point(in0.zw, R, 2.0, 1.6, true), R, 2.0, 1.6, "
          "true);\n"
          "vec2 cv = cylindricalProject2Pixel(cylindricalReproject2Point(in0.zw, R, 1.4, 0.7, false), R, 1.4, 0.7, "
          "false);\n"
          "vec4 pl = planarReproject2Point(in0.zw, 0.3, 1.6, 1.5, R, mat3(1.0));\n"
          "vec2 pp = planarProject2Pixel(pl.xyz, 0.3, 1.6, 1.5, R, mat3(1.0));\n"
          "vec2 rl = planarProject2Pixel(transpose(R) * rectilinearReproject2Point(in0.z, in0.w, 1.2, 0.6), 0.0, 1.2, "
          "0.6, R, mat3(1.0));\n"
          "result = vec4(0.0);\n"
          "result.x = distance(eh, in0.xy);\n"
          "result.y = distance(ev, in0.xy);\n"
          "result.z = max(distance(ch, (in0.zw + 1.0) / 2.0), distance(cv, (in0.zw + 1.0) / 2.0));\n"
          "result.w = max(max(distance(pp, in0.zw), distance(rl, in0.zw)), abs(length(pl.xyz) - 1.0)) + (pl.w < 0.0 ? "
          "1.0 : 0.0);";
    const auto run = vetest::runGlsl(glsl::kLensProjectionFunctions, body, cases);
    ASSERT_TRUE(run.ok) << run.error;
    for (size_t i = 0; i < cases.size(); ++i)
        // Single-precision trigonometry: about 1e-4 of the image width at worst.
        expectNear(run.results[i], { 0, 0, 0, 0 }, 1.5e-4, "round trip case " + std::to_string(i));

    // The equirectangular direction against the CPU formula, and the -y pole at b = 0.
    const auto dir = vetest::runGlsl(glsl::kLensProjectionFunctions,
        "mat3 R = " + Rs
            + ";\n"
              "result.xyz = equiReproject2Point(in0.xy, R, vec2(-3.14159265, 3.14159265), vec2(0.0, 3.14159265), in0.z "
              "> 0.0);",
        { shaderIn({ 0.3f, 0.6f, 1, 0 }), shaderIn({ 0.3f, 0.6f, -1, 0 }), shaderIn({ 0.7f, 0.0f, 1, 0 }) });
    ASSERT_TRUE(dir.ok) << dir.error;
    const V3 a = equiReprojectRef(0.3, 0.6, R, { -CV_PI, CV_PI }, { 0, CV_PI }, true);
    const V3 b = equiReprojectRef(0.3, 0.6, R, { -CV_PI, CV_PI }, { 0, CV_PI }, false);
    // With cy = 0 the polar angle b is 0 and sin b removes a from the formula, so the 0.7 given as
    // cx has no influence.
    const V3 pole = R.t() * V3(0, -1, 0);
    expectNear(dir.results[0], { a[0], a[1], a[2], 0 }, 2e-6, "horizontal", 3);
    expectNear(dir.results[1], { b[0], b[1], b[2], 0 }, 2e-6, "vertical", 3);
    expectNear(dir.results[2], { pole[0], pole[1], pole[2], 0 }, 2e-6, "pole", 3);
}

TEST_F(ShaderLibraryTest, PlanarViewEdgeCasesAndSphereIntersection)
{
    // The field of view splits by the aspect ratio: a wide view keeps the
    // horizontal angle, a tall one the vertical; the edge directions land on
    // the image edges (coordinates +-1).
    for (const float ratio : { 2.0f, 1.0f, 0.5f }) {
        const double fov = 1.6;
        // For ratio 2 the horizontal angle stays 1.6 and the vertical one is 2 * atan(tan(0.8) /
        // 2) = 0.95. The tangents are divided, not the angles, because the image plane is flat.
        const double h = ratio >= 1 ? fov : 2 * std::atan(std::tan(fov / 2) * ratio);
        const double v = ratio >= 1 ? 2 * std::atan(std::tan(fov / 2) / ratio) : fov;
        const auto edges = vetest::runGlsl(glsl::kLensProjectionFunctions,
            "result.xy = planarProject2Pixel(vec3(sin(in0.x), 0.0, cos(in0.x)), 0.0, 1.6, in0.z, mat3(1.0), "
            "mat3(1.0));\n"
            "result.zw = planarProject2Pixel(vec3(0.0, sin(in0.y), cos(in0.y)), 0.0, 1.6, in0.z, mat3(1.0), "
            "mat3(1.0));",
            { shaderIn({ float(h / 2), float(v / 2), ratio, 0 }) });
        ASSERT_TRUE(edges.ok) << edges.error;
        expectNear(edges.results[0], { 1, 0, 0, 1 }, 2e-5, "ratio " + std::to_string(ratio));
    }

    // The miss line stays at x = 2 and cannot touch the unit sphere, which a negative w reports.
    // The other two lines start inside it at z = 0.5; the point returned must lie on the side of
    // the second point, so z is positive for hit and negative for back.
    const std::string body
        = "vec2 behind = planarProject2Pixel(vec3(0.0, 0.0, -1.0), 0.0, 1.6, 1.0, mat3(1.0), mat3(1.0));\n"
          "vec2 behindFar = planarProject2Pixel(vec3(0.0, 0.0, -1.0), -2.0, 1.6, 1.0, mat3(1.0), mat3(1.0));\n"
          "vec4 miss = c_l_intersection(vec3(0.0), vec3(2.0, 0.0, 0.0), vec3(2.0, 1.0, 0.5), 1.0);\n"
          "vec4 hit = c_l_intersection(vec3(0.0), vec3(0.0, 0.0, 0.5), vec3(0.1, 0.0, 1.0), 1.0);\n"
          "vec4 back = c_l_intersection(vec3(0.0), vec3(0.0, 0.0, 0.5), vec3(0.1, 0.0, 0.0), 1.0);\n"
          "result = vec4(behind.x + behind.y, behindFar.x, miss.w < 0.0 ? 1.0 : 0.0, 0.0);\n"
          "if (abs(length(hit.xyz) - 1.0) > 1e-5 || hit.z < 0.0 || abs(length(back.xyz) - 1.0) > 1e-5 || back.z > 0.0) "
          "result.w = 1.0;\n"
          "if (dist(vec3(3.0, 4.0, 0.0)) != 5.0) result.w = 2.0;";
    const auto run = vetest::runGlsl(glsl::kLensProjectionFunctions, body, { shaderIn({}) });
    ASSERT_TRUE(run.ok) << run.error;
    // The sum of both coordinates. The value lies far outside the visible range of -1 to 1, so a
    // direction behind the viewer cannot land in the image.
    EXPECT_EQ(run.results[0][0], -10.f);
    EXPECT_EQ(run.results[0][1], -5.f); // a viewpoint outside the sphere still sees nothing behind itself
    EXPECT_EQ(run.results[0][2], 1.f);
    EXPECT_EQ(run.results[0][3], 0.f);

    // Morphing between projections: weight 0 is the first projection, 1 the second, all on the unit sphere.
    std::vector<GlslCase> cases;
    for (float w : { 0.f, 0.5f, 1.f })
        cases.push_back(shaderIn({ 0.4f, -0.3f, w, 0 }));
    const auto morph = vetest::runGlsl(glsl::kLensProjectionFunctions,
        "vec2 hf = vec2(-3.14159265, 3.14159265); vec2 vf = vec2(0.0, 3.14159265);\n"
        "vec4 m = projectorsReproject2Point(in0.xy, 1, 2, in0.z, 1.6, 0.0, 2.0, hf, vf);\n"
        "vec3 planar = planarReproject2Point(in0.xy, 0.0, 1.6, 2.0, mat3(1.0), mat3(1.0)).xyz;\n"
        "vec3 equi = equiReproject2Point((in0.xy + 1.0) / 2.0, mat3(1.0), hf, vf, true);\n"
        "vec4 only = projectorsReproject2Point(in0.xy, 2, 0, 0.7, 1.6, 0.0, 2.0, hf, vf);\n"
        "result = vec4(distance(m.xyz, planar), distance(m.xyz, equi), length(m.xyz), distance(only.xyz, equi) + "
        "abs(only.w));",
        cases);
    ASSERT_TRUE(morph.ok) << morph.error;
    EXPECT_NEAR(morph.results[0][0], 0, 1e-6);
    EXPECT_NEAR(morph.results[2][1], 0, 1e-4);
    EXPECT_NEAR(morph.results[1][0], morph.results[1][1], 1e-4); // halfway along the great circle
    // The unit length is checked at each weight, since a straight blend of two directions would be
    // shorter halfway. The fourth value covers a second projection of 0: despite the weight 0.7
    // the first one must come back unchanged, with w = 0.
    for (const auto& r : morph.results) {
        EXPECT_NEAR(r[2], 1.0, 1e-5);
        EXPECT_NEAR(r[3], 0.0, 1e-6);
    }
}

TEST_F(ShaderLibraryTest, SeamBlendingWeights)
{
    struct Case {
        float theta, centre, range, feather;
    };
    std::vector<Case> table;
    // Steps of 2.5 are exact in float, so theta really reaches 90 and the equality test below
    // finds it. Each feather gives 17 rows.
    for (float feather : { 0.f, 30.f, 100.f })
        for (float theta = 70.f; theta <= 110.f; theta += 2.5f)
            table.push_back({ theta, 90.f, 10.f, feather });
    table.push_back({ 90.f, 90.f, 0.f, 50.f }); // zero range at the centre
    std::vector<GlslCase> cases;
    for (const Case& c : table)
        cases.push_back(shaderIn({ c.theta, c.centre, c.range, c.feather }));
    const auto run = vetest::runGlsl(glsl::kSeamBlendingFunctions,
        "float m = returnMaxTransitionDistance(in0.w);\n"
        "float p = returnBlendingPower(in0.w);\n"
        "result = vec4(returnBlendingW(in0.x, in0.y, in0.z, m, p), m, p,\n"
        "              returnBlendingW(in0.x, in0.y, in0.z, -1.0, p));",
        cases);
    ASSERT_TRUE(run.ok) << run.error;
    // The last row has a range of 0 and is checked on its own after the loop.
    for (size_t i = 0; i < table.size() - 1; ++i) {
        const Case& c = table[i];
        // The allowed width grows with the square of the feather: 0 leaves a hard step, 30 gives
        // 0.283 rad, and 100 gives pi, which is wider than the 20 degree fall and so cuts nothing.
        const double maxT = CV_PI * (c.feather / 100.0) * (c.feather / 100.0);
        // The power runs from 5 at feather 0 down to 2 at feather 100; a feather of 30 gives 4.1.
        const double p = 2 + (100 - c.feather) / 100.0 * 3;
        EXPECT_NEAR(run.results[i][0], blendingWRef(c.theta, c.centre, c.range, maxT, p), 1e-5) << c.theta;
        EXPECT_NEAR(run.results[i][1], maxT, 1e-6);
        EXPECT_NEAR(run.results[i][2], p, 1e-6);
        // The fourth component is the weight without a width limit, so its fall spans the full 80
        // to 100 degrees. That makes the exact values 1, 0.5 and 0 below hold for each feather.
        EXPECT_NEAR(run.results[i][3], blendingWRef(c.theta, c.centre, c.range, -1, p), 1e-5);
        if (c.theta == 90.f) {
            EXPECT_NEAR(run.results[i][3], 0.5, 1e-6);
        }
        if (c.theta < 80.f) {
            EXPECT_EQ(run.results[i][3], 1.f);
        }
        if (c.theta > 100.f) {
            EXPECT_EQ(run.results[i][3], 0.f);
        }
    }
    EXPECT_NEAR(run.results.back()[3], 0.5, 1e-6); // no division by zero
    EXPECT_FLOAT_EQ(run.results[0][2], 5.f); // power 5 at feather 0
}

TEST_F(ShaderLibraryTest, LensShadingGoesThroughTheGammaTables)
{
    // Nearest-filtered tables make the reference exact: index = round(c * (N - 1)).
    const int G = 16;
    cv::Mat gammaRow(1, G, CV_32FC4), invRow(1, G, CV_32FC4);
    for (int i = 0; i < G; ++i) {
        const float x = i / float(G - 1);
        // gammaRow takes linear values to encoded ones and invRow goes the other way. Both are
        // indexed by their input from 0 to 1 over G entries.
        gammaRow.at<cv::Vec4f>(0, i) = cv::Vec4f::all(std::pow(x, 1 / 2.2f));
        invRow.at<cv::Vec4f>(0, i) = cv::Vec4f::all(std::pow(x, 2.2f));
    }
    // Maps of nearly one value, and maps whose every texel differs (a shift of
    // the sampling point away from the texel centres then picks other texels).
    cv::Mat flat0(2, 3, CV_32FC4, cv::Scalar(1.5, 1.0, 0.5, 1)), flat1(4, 4, CV_32FC4, cv::Scalar(0.8, 2.0, 1.0, 1));
    flat0.at<cv::Vec4f>(1, 2) = cv::Vec4f(1.2f, 1.1f, 1.0f, 1);
    cv::Mat varied0(2, 3, CV_32FC4), varied1(4, 4, CV_32FC4);
    for (cv::Mat* m : { &varied0, &varied1 })
        for (int r = 0; r < m->rows; ++r)
            for (int c = 0; c < m->cols; ++c)
                m->at<cv::Vec4f>(r, c) = cv::Vec4f(0.5f + 0.25f * c, 0.6f + 0.3f * r, 1.9f - 0.2f * (r + c), 1);
    const std::pair<cv::Mat, cv::Mat> mapSets[] = { { flat0, flat1 }, { varied0, varied1 } };
    for (const auto& [map0, map1] : mapSets) {
        velmor::Texture g = floatTexture(gammaRow, GL_NEAREST), gi = floatTexture(invRow, GL_NEAREST),
                        m0 = floatTexture(map0, GL_NEAREST), m1 = floatTexture(map1, GL_NEAREST);
        std::vector<GlslCase> cases;
        std::mt19937 rng(12);
        std::uniform_real_distribution<float> u(0.f, 1.f);
        // The third component of in1 alternates between 0 and 1, so both shading maps are used
        // within one run.
        for (int i = 0; i < 32; ++i)
            cases.push_back(shaderIn({ u(rng), u(rng), u(rng), u(rng) }, { u(rng), u(rng), float(i % 2), 0 }));
        for (int clip : { 0, 1 }) {
            const auto run = vetest::runGlsl(glsl::kLensShading, "result = lens_shading(in0, in1.xy, int(in1.z));",
                cases, [&](velmor::ShaderProgram& p) {
                    velmor::Texture* ts[4] = { &m0, &m1, &g, &gi };
                    const char* names[4] = { "texture_map_0", "texture_map_1", "texture_gamma", "texture_gamma_inv" };
                    // names[k] and ts[k] must stay in the same order, since the index also gives
                    // the unit, 4 to 7.
                    for (int k = 0; k < 4; ++k) {
                        glActiveTexture(GL_TEXTURE4 + k);
                        ts[k]->bind();
                        p.setUniformValue(names[k], 4 + k);
                    }
                    p.setUniformValue("use_clip_strength", clip);
                });
            ASSERT_TRUE(run.ok) << run.error;
            for (size_t i = 0; i < cases.size(); ++i) {
                const cv::Vec4f col = cases[i][0];
                const float cx = cases[i][1][0], cy = cases[i][1][1];
                const cv::Mat& map = cases[i][1][2] == 0 ? map0 : map1;
                // Coordinates 0 and 1 fall on the centres of the first and last texel, not on the
                // image edges. With three columns cx = 0.6 gives floor(0.6 * 2 + 0.5) = 1.
                const int mx = std::min(int(std::floor(cx * (map.cols - 1) + 0.5f)), map.cols - 1);
                const int my = std::min(int(std::floor(cy * (map.rows - 1) + 0.5f)), map.rows - 1);
                const cv::Vec4f shade = map.at<cv::Vec4f>(my, mx);
                const float mx3 = std::max(col[0], std::max(col[1], col[2]));
                // With clipping on, the correction fades as the brightest channel nears 1 and so
                // protects highlights. A brightest channel of 0.5 leaves a strength of 0.75.
                const float strength = clip ? std::max(1 - mx3 * mx3, 0.f) : 1.f;
                cv::Vec4d want;
                for (int c = 0; c < 3; ++c) {
                    const int li = std::min(int(std::floor(col[c] * (G - 1) + 0.5f)), G - 1);
                    // The shading factor acts on the linear value. For a grey of 0.5, li is 8 and
                    // the table gives 0.251; a shade of 1.5 at strength 0.75 is a factor of 1.375,
                    // so lin is 0.345, gi2 is 5 and the output is 0.607.
                    const float lin = invRow.at<cv::Vec4f>(0, li)[0] * (1 + (shade[c] - 1) * strength);
                    // A shade above 1 can push lin past 1, so the index has to be held inside the
                    // table, as clamp-to-edge does on the GPU.
                    const int gi2 = std::min(std::max(int(std::floor(lin * (G - 1) + 0.5f)), 0), G - 1);
                    want[c] = gammaRow.at<cv::Vec4f>(0, gi2)[0];
                }
                // Alpha goes through neither the tables nor the shading map.
                want[3] = col[3];
                expectNear(run.results[i], want, 1e-6, "case " + std::to_string(i) + " clip " + std::to_string(clip));
            }
        }
    }
}
