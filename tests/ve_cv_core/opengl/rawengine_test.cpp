// RawEngine: copies, crops, area resampling, blending and refusals, drawn on
// Mesa and compared with the source pixels or OpenCV.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>

#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/constantprograms.h"
#include "ve_cv_core/opengl/engineframe.h"
#include "ve_cv_core/opengl/engineprograms.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

using velmor::FrameBuffer;
using velmor::RawEngine;
using velmor::Texture;

namespace {

// The engine is created only after the context has been checked, and released in TearDown while
// the context still exists. TearDown also runs after a failed SetUp, where resetting the empty
// pointer does nothing.
class RawEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        engine = std::make_unique<RawEngine>("raw");
        ASSERT_TRUE(engine->initGeometry());
    }
    void TearDown() override { engine.reset(); }
    vetest::GlTestContext gl;
    std::unique_ptr<RawEngine> engine;
};

// The fixed seed makes runs repeatable. The upper bound of the fill is exclusive for integers, so
// 256 and 65536 cover the full 8-bit and 16-bit ranges.
cv::Mat noise(int rows, int cols, int type, unsigned seed = 5)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, m.depth() == CV_16U ? 65536 : 256);
    if (m.channels() == 4) { // opaque, so that blending over the target copies
        std::vector<cv::Mat> planes;
        cv::split(m, planes);
        planes[3].setTo(cv::Scalar::all(m.depth() == CV_16U ? 65535 : 255));
        cv::merge(planes, m);
    }
    return m;
}

// Builds a texture whose formats follow from the matrix type, so the tests only choose pixels and
// filter. It returns a value, which rules out ASSERT; a failed init is recorded and the texture is
// returned anyway.
Texture upload(const cv::Mat& img, GLenum filter)
{
    Texture t;
    GLenum internal = 0, format = 0, type = 0;
    velmor::getGLParamsFromMatType(img.type(), internal, format, type, false);
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, img.cols, img.rows, internal, format, type, GL_CLAMP_TO_EDGE, filter));
    EXPECT_TRUE(t.setData(img));
    return t;
}

// The clear colour is in red, green, blue, alpha order with 1.0 as full intensity, unlike the BGRA
// bytes of the images. Callers holding BGRA bytes have to reorder and divide by 255.
FrameBuffer target(int cols, int rows, int type, cv::Scalar clear = cv::Scalar::all(0))
{
    FrameBuffer fb;
    GLenum internal = 0, format = 0, gltype = 0;
    velmor::getGLParamsFromMatType(type, internal, format, gltype, false);
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, cols, rows, internal, format, gltype, GL_CLAMP_TO_EDGE, GL_NEAREST));
    fb.clearColor(float(clear[0]), float(clear[1]), float(clear[2]), float(clear[3]));
    return fb;
}

// A mismatch in size or type returns a huge difference, because cv::norm would throw on it. The
// exact and near-exact comparisons then fail with a readable number.
double maxDiff(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

} // namespace

TEST_F(RawEngineTest, IdentityCopyIsExactForEightAndSixteenBitFrames)
{
    for (const int type : { CV_8UC4, CV_8UC3, CV_16UC3 }) {
        // With equal sizes every lookup falls on a texel centre, where linear filtering gives the
        // neighbours zero weight, so both filters must be exact.
        for (const GLenum filter : { GLenum(GL_NEAREST), GLenum(GL_LINEAR) }) {
            // A row of 53 three-byte pixels has 159 bytes, not a multiple of GL's default row
            // alignment of four, so a wrong alignment on upload or readback would skew the image.
            const cv::Mat src = noise(37, 53, type);
            FrameBuffer out = target(src.cols, src.rows, type);
            ASSERT_TRUE(engine->drawGeometry(upload(src, filter), out));
            EXPECT_EQ(maxDiff(out.getData(), src), 0) << "type " << type << " filter " << filter;
        }
    }
}

TEST_F(RawEngineTest, HalfFrameMatricesCutTheStereoHalves)
{
    const cv::Mat src = noise(40, 64, CV_8UC4);
    const Texture tex = upload(src, GL_LINEAR);
    struct Case {
        float x, y, w, h;
        cv::Rect part; // in GL row order: image row 0 is the bottom row
    };
    // The first four numbers are fractions of the texture, the rectangle the same area in pixels:
    // x = 0.5 of 64 columns is column 32, and w = 0.5 is 32 columns.
    const Case cases[] = {
        { 0, 0, 0.5f, 1, cv::Rect(0, 0, 32, 40) },
        { 0.5f, 0, 0.5f, 1, cv::Rect(32, 0, 32, 40) },
        { 0, 0, 1, 0.5f, cv::Rect(0, 0, 64, 20) },
        { 0, 0.5f, 1, 0.5f, cv::Rect(0, 20, 64, 20) },
    };
    for (const Case& c : cases) {
        // The target has exactly the size of the cut, so lookups hit texel centres despite the
        // linear filter. For the right half, column 0 looks up 0.5 + 0.5 * (0.5 / 32), which is
        // position 32.5 of 64, the centre of column 32.
        FrameBuffer out = target(c.part.width, c.part.height, CV_8UC4);
        ASSERT_TRUE(engine->drawGeometry(tex, out, velmor::getTextureMatrixFromRect(c.x, c.y, c.w, c.h)));
        EXPECT_EQ(maxDiff(out.getData(), src(c.part)), 0) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }

    // The identity matrix means the texture's own matrix; any other matrix replaces it.
    Texture own = tex;
    own.textureMatrix = velmor::getTextureMatrixFromRect(0, 0, 0.5f, 1);
    FrameBuffer left = target(32, 40, CV_8UC4);
    ASSERT_TRUE(engine->drawGeometry(own, left));
    EXPECT_EQ(maxDiff(left.getData(), src(cv::Rect(0, 0, 32, 40))), 0);
    FrameBuffer right = target(32, 40, CV_8UC4);
    // Multiplying the two matrices would select a slice a quarter of the texture wide, so an exact
    // right half proves that the argument replaced the texture's matrix.
    ASSERT_TRUE(engine->drawGeometry(own, right, velmor::getTextureMatrixFromRect(0.5f, 0, 0.5f, 1)));
    EXPECT_EQ(maxDiff(right.getData(), src(cv::Rect(32, 0, 32, 40))), 0);
}

TEST_F(RawEngineTest, AreaFactorsMatchOpenCvAreaResampling)
{
    const cv::Mat src = noise(72, 96, CV_8UC4, 11);
    const Texture tex = upload(src, GL_LINEAR);
    // Both factors divide 96 and 72 without remainder, so each output pixel is the mean of a whole
    // block: 9 texels for factor 3 (32x24 output), 16 for factor 4 (24x18).
    for (const int factor : { 3, 4 }) {
        FrameBuffer out = target(src.cols / factor, src.rows / factor, CV_8UC4);
        ASSERT_TRUE(engine->drawGeometry(tex, out, cv::Matx44f::eye(), false, factor));
        cv::Mat want;
        cv::resize(src, want, out.getData().size(), 0, 0, cv::INTER_AREA);
        // One step of tolerance, since the shader and OpenCV may round the same mean differently.
        EXPECT_LE(maxDiff(out.getData(), want), 1.0) << "factor " << factor;
    }
    // Without the area filter a 3x reduction is one filtered lookup: far from the box mean.
    FrameBuffer plain = target(32, 24, CV_8UC4);
    ASSERT_TRUE(engine->drawGeometry(tex, plain, cv::Matx44f::eye(), false, -1));
    cv::Mat want;
    cv::resize(src, want, cv::Size(32, 24), 0, 0, cv::INTER_AREA);
    EXPECT_GT(maxDiff(plain.getData(), want), 20.0);
}

TEST_F(RawEngineTest, BlendingScaleAlphaAndFlip)
{
    const cv::Vec4b under(200, 100, 0, 255);
    const cv::Mat src(8, 8, CV_8UC4, cv::Scalar(0, 100, 200, 255));
    const Texture tex = upload(src, GL_NEAREST);
    struct Case {
        float scale, alpha;
        cv::Vec4b want; // BGRA
    };
    // With alpha 0.5, blue is 0 * 0.5 + 200 * 0.5 = 100 and red 200 * 0.5 + 0 * 0.5 = 100. With
    // scale 0 the texel's alpha becomes 0 as well, so the target keeps its full weight.
    const Case cases[] = {
        { 1, 1, cv::Vec4b(0, 100, 200, 255) },
        { 1, 0.5f, cv::Vec4b(100, 100, 100, 191) }, // half coverage; alpha 0.5*0.5 + 1*0.5
        { 1, 0, cv::Vec4b(0, 100, 200, 255) }, // 0: the texel's alpha unchanged
        { 0, 1, under }, // transparent black leaves the target as it was
    };
    for (const Case& c : cases) {
        // Swaps the BGRA bytes into the red-first order of the clear colour and scales them to
        // 0..1.
        FrameBuffer out = target(8, 8, CV_8UC4, cv::Scalar(under[2], under[1], under[0], under[3]) / 255.0);
        ASSERT_TRUE(engine->drawGeometry(tex, out, cv::Matx44f::eye(), false, -1, c.scale, c.alpha));
        // Source and target are flat colours, so a single pixel stands for the whole image.
        const cv::Vec4b got = out.getData().at<cv::Vec4b>(3, 3);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], c.want[k], 1) << "scale " << c.scale << " alpha " << c.alpha << " channel " << k;
    }

    const cv::Mat rows = noise(6, 4, CV_8UC4, 3);
    FrameBuffer flipped = target(4, 6, CV_8UC4);
    // The noise has full alpha, so the blend acts as a copy and the flipped rows can be compared
    // exactly.
    ASSERT_TRUE(engine->drawGeometry(upload(rows, GL_NEAREST), flipped, cv::Matx44f::eye(), true));
    cv::Mat want;
    cv::flip(rows, want, 0);
    EXPECT_EQ(maxDiff(flipped.getData(), want), 0);
}

TEST_F(RawEngineTest, DrawUsesWhatTheCallerBoundAndTheDisplayProgramLiftsShadows)
{
    const cv::Mat src = noise(10, 12, CV_8UC4, 9);
    Texture tex = upload(src, GL_NEAREST);
    FrameBuffer out = target(12, 10, CV_8UC4);
    // draw() receives no texture and no target, so both are bound here. The unit is selected first
    // because bind() acts on the active one.
    glActiveTexture(GL_TEXTURE0);
    tex.bind();
    out.bindBuffer(false);
    ASSERT_TRUE(engine->draw(cv::Matx44f::eye(), false, 1, 1));
    EXPECT_EQ(maxDiff(out.getData(), src), 0);

    RawEngine display("display");
    const velmor::glsl::LibraryProgram p = velmor::glsl::displayGammaProgram();
    ASSERT_TRUE(display.initGeometry(false, p.vertex, p.fragment));
    // The alpha of 10 is deliberately low: the result must still be 255, so the source's alpha
    // must not reach the output.
    const cv::Mat grey(4, 4, CV_8UC4, cv::Scalar(64, 128, 16, 10));
    FrameBuffer lifted = target(4, 4, CV_8UC4);
    ASSERT_TRUE(display.drawGeometry(upload(grey, GL_NEAREST), lifted));
    const cv::Vec4b got = lifted.getData().at<cv::Vec4b>(1, 1);
    const double in[3] = { 64, 128, 16 };
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], std::pow(in[k] / 255.0, 0.42) * 255.0, 1.0) << k;
    EXPECT_EQ(got[3], 255);
}

TEST_F(RawEngineTest, UnusableInputsAndTargetsAreRefusedAndLogged)
{
    const cv::Mat src = noise(8, 8, CV_8UC4);
    const Texture tex = upload(src, GL_NEAREST);

    // A target without a GL object: nothing lands in the framebuffer bound before.
    FrameBuffer bound = target(8, 8, CV_8UC4);
    bound.bindBuffer(false);
    // Capturing starts before the first refused call, so that the count at the end includes them
    // all.
    LoggerCapture cap;
    EXPECT_FALSE(engine->drawGeometry(tex, FrameBuffer()));
    EXPECT_EQ(cv::countNonZero(bound.getData().reshape(1)), 0);

    // A texture without a GL object, and a rectangle texture (external-image path).
    FrameBuffer out = target(8, 8, CV_8UC4);
    EXPECT_FALSE(engine->drawGeometry(Texture(), out));
    Texture rect;
    // Creating the rectangle texture must succeed; otherwise the refusal below would only repeat
    // the case of a texture without a GL object.
    ASSERT_TRUE(
        rect.init(GL_TEXTURE_RECTANGLE, 8, 8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
    EXPECT_FALSE(engine->drawGeometry(rect, out));
    EXPECT_EQ(cv::countNonZero(out.getData().reshape(1)), 0);

    // External images cannot be asked for; a broken caller text is an error too.
    RawEngine external("external");
    EXPECT_FALSE(external.initGeometry(true));
    // A 2-D texture switches such an engine back to the rgb program, which copies.
    EXPECT_TRUE(external.drawGeometry(tex, out));
    // The failed request for external input must not stick: after drawing a 2-D texture the engine
    // reports kind 0.
    EXPECT_EQ(external.inputKind(), 0);
    EXPECT_EQ(maxDiff(out.getData(), src), 0);
    RawEngine broken("broken");
    EXPECT_FALSE(broken.initGeometry(false, "", std::string(velmor::glsl::kHeader) + "void main() { nothing; }\n"));
    // An engine whose init failed has to report failure from draw() as well.
    EXPECT_FALSE(broken.draw(cv::Matx44f::eye(), false, 1, 1));

    int errors = 0;
    for (const auto& r : cap.take())
        errors += r->level == velmor::LogDefine::Error;
    // Six calls above are refused: three drawGeometry calls, the external init, the broken init
    // and the broken draw. The bound is a minimum, so a refusal may log more than one error.
    EXPECT_GE(errors, 6);
}

// Plain TEST without the fixture: only program names and shader texts are looked at, so no GL
// context is needed.
TEST(EnginePrograms, EveryEngineCompositionIsInTheLibrarySelfTest)
{
    std::vector<std::string> names;
    for (const auto& p : velmor::glsl::libraryPrograms())
        names.push_back(p.name);
    auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    for (const std::string n : { "RawEngine copy", "RawEngine plain copy", "RawEngine display gamma", "GridEngine grid" })
        EXPECT_TRUE(has(n)) << n;
    // Mode 5 is the gap in the range 1 to 8: it must be missing from the list, and the other seven
    // must be present.
    for (int mode = 1; mode <= 8; ++mode)
        EXPECT_EQ(has("CvtColorEngine mode " + std::to_string(mode)), mode != 5) << mode;
    for (int mode = 1; mode <= 3; ++mode)
        EXPECT_TRUE(has("CvtColorProResEngine mode " + std::to_string(mode))) << mode;
    // Modes without a program are signalled by an empty fragment text. Checked are the gap at 5, 9
    // just above the colour range and 0 just below the ProRes range.
    EXPECT_TRUE(velmor::glsl::cvtColorProgram(5).fragment.empty());
    EXPECT_TRUE(velmor::glsl::cvtColorProgram(9).fragment.empty());
    EXPECT_TRUE(velmor::glsl::proResProgram(0).fragment.empty());
}

namespace {

// The copy as every draw made it before opaque draws skipped the blend: the
// full copy fragment with the texture's own filter, the texture matrices,
// flip, scale and alpha as uniforms, blended over the target.
void drawBlended(Texture texture, FrameBuffer out, const cv::Matx44f& matrix, bool vflip, int areaFactor,
    float scale, float alpha)
{
    const velmor::glsl::LibraryProgram p = velmor::glsl::rawCopyProgram();
    // The filter choice is compiled in as a constant: an area factor of 3 selects 2, while -1
    // selects 0, the texture's own filter.
    const int interpolation = areaFactor > 0 ? 2 : 0;
    velmor::ShaderProgram program;
    // ASSERT leaves only this helper, not the calling test, which goes on to compare the target
    // without this draw.
    ASSERT_TRUE(program.loadShaders(
        p.vertex, velmor::glsl::withConstantUniforms(p.fragment, { { "interpolation", interpolation } })));
    velmor::VertexArrayObject quad;
    quad.bind();
    quad.init(velmor::makeQuadMesh());
    quad.release();
    glActiveTexture(GL_TEXTURE0);
    out.bindBuffer(false);
    texture.bind();
    quad.bind();
    program.bind();
    program.setUniformValue("texture0", 0);
    program.setUniformValue("area_x_scale_int", areaFactor);
    program.setUniformValue("area_y_scale_int", areaFactor);
    program.setUniformValue("scale", scale);
    program.setUniformValue("alpha", alpha);
    glEnable(GL_BLEND);
    // The source is weighted by its alpha and the target by the rest, so at alpha 1 nothing of the
    // target remains. That is the property that lets an opaque draw do without blending.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    program.setUniformValue("vflip", vflip ? 1 : 0);
    // Follows the engine's rule for matrices: identity stands for the texture's own matrix.
    // Without this the case with its own half matrix would compare different image areas.
    const cv::Matx44f first = matrix == cv::Matx44f::eye() ? texture.textureMatrix : matrix;
    // Room for two 4x4 matrices of 16 floats, stored row by row: the texture matrix first, then an
    // identity in the second slot.
    float m[32];
    std::copy(first.val, first.val + 16, m);
    const cv::Matx44f eye = cv::Matx44f::eye();
    std::copy(eye.val, eye.val + 16, m + 16);
    program.setUniformValueMatrixArray("textMatx", m, 2, 4, 4, true);
    quad.draw();
    // Blending is state of the context, not of the program, so leaving it on would carry over into
    // the engine draws of the following cases.
    glDisable(GL_BLEND);
    program.release();
    quad.release();
    glFinish();
    // Program and quad are built anew on each call, so they are destroyed here once glFinish has
    // waited for the draw.
    quad.destroy();
    program.destroy();
}

// A frame as the render ring holds it after a stitch: half floats, some below 0 and above 1.
cv::Mat hdrFrame(int rows, int cols, unsigned seed)
{
    cv::Mat m(rows, cols, CV_32FC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, -0.1, 1.2);
    // Exact codes and their midpoints, where a rounding difference would show.
    for (int i = 0; i < std::min(cols, 512); ++i)
        m.at<cv::Vec3f>(0, i) = cv::Vec3f(float(i / 2) / 255.0f + (i % 2) * 0.5f / 255.0f,
            float(i) / 65535.0f, i % 3 == 0 ? 1.0f : 0.0f);
    return m;
}

} // namespace

// Draws that cover the target fully are made without the blend (and a whole,
// unflipped texture by the lookup-only program): the stored bytes are those
// of the blended draw, in every format the render thread copies between.
TEST_F(RawEngineTest, OpaqueDrawsStoreWhatTheBlendedDrawStored)
{
    enum Source { RGB8, RGB16, RGB16F, RGBA8 };
    struct Case {
        const char* name;
        Source source;
        GLenum filter;
        GLenum wrap;
        cv::Size sourceSize;
        int targetType; // OpenCV type of the target; CV_16FC3 for a half-float target
        cv::Size targetSize;
        cv::Matx44f matrix;
        bool ownHalf; // the texture's own matrix selects its right half
        bool vflip;
        int areaFactor;
        float scale, alpha;
        // opaque means drawn without blending; plain means the lookup-only program is used too. In
        // the table plain occurs only together with opaque.
        bool opaque, plain; // the way the engine is expected to take
    };
    const cv::Matx44f eye = cv::Matx44f::eye();
    const cv::Matx44f right = velmor::getTextureMatrixFromRect(0.5f, 0, 0.5f, 1);
    const cv::Matx44f lower = velmor::getTextureMatrixFromRect(0, 0.5f, 1, 0.5f);
    const GLenum lin = GL_LINEAR, mip = GL_LINEAR_MIPMAP_LINEAR, edge = GL_CLAMP_TO_EDGE;
    // The opaque rows share a source without alpha, clamped edges, an 8-bit or 16-bit integer
    // target, no area filter, scale 1 and alpha 1 or 0. Selecting a half or flipping keeps a row
    // opaque but not plain. The blended rows each break one of these conditions. In the border row
    // the last column looks up 0.5 + 0.5 * 63.5 / 64, position 63.75 of 64, past the last texel
    // centre at 63.5, so the border colour is mixed in.
    const Case cases[] = {
        { "output copy, 3840x1920 half floats to 8 bits", RGB16F, lin, edge, { 3840, 1920 }, CV_8UC3, { 3840, 1920 },
            eye, false, false, -1, 1, 1, true, true },
        { "output copy to 16 bits", RGB16F, lin, edge, { 97, 61 }, CV_16UC3, { 97, 61 }, eye, false, false, -1, 1, 1,
            true, true },
        { "output copy resized", RGB16F, lin, edge, { 200, 100 }, CV_8UC3, { 131, 77 }, eye, false, false, -1, 1, 1,
            true, true },
        { "lens split, right half of an 8-bit frame", RGB8, lin, edge, { 256, 128 }, CV_8UC3, { 128, 128 }, right,
            false, false, -1, 1, 1, true, false },
        { "lens split, lower half of a 16-bit frame", RGB16, lin, edge, { 128, 256 }, CV_16UC3, { 128, 128 }, lower,
            false, false, -1, 1, 1, true, false },
        { "texture's own half matrix", RGB8, lin, edge, { 256, 128 }, CV_8UC3, { 128, 128 }, eye, true, false, -1, 1,
            1, true, false },
        { "flipped", RGB8, lin, edge, { 64, 48 }, CV_8UC3, { 64, 48 }, eye, false, true, -1, 1, 1, true, false },
        { "mipmapped lenses reduced", RGB8, mip, edge, { 256, 256 }, CV_8UC3, { 100, 100 }, eye, false, false, -1, 1, 1,
            true, true },
        { "mipmapped 16-bit lenses reduced", RGB16, mip, edge, { 256, 256 }, CV_16UC3, { 90, 90 }, eye, false, false,
            -1, 1, 1, true, true },
        { "alpha factor 0 keeps the texel alpha", RGB8, lin, edge, { 64, 48 }, CV_8UC3, { 64, 48 }, eye, false, false,
            -1, 1, 0, true, true },
        { "source with alpha: blended", RGBA8, lin, edge, { 64, 48 }, CV_8UC4, { 64, 48 }, eye, false, false, -1, 1, 1,
            false, false },
        { "scale below 1: blended", RGB8, lin, edge, { 64, 48 }, CV_8UC3, { 64, 48 }, eye, false, false, -1, 0.5f, 1,
            false, false },
        { "alpha factor 0.5: blended", RGB8, lin, edge, { 64, 48 }, CV_8UC3, { 64, 48 }, eye, false, false, -1, 1, 0.5f,
            false, false },
        { "area filter: blended", RGB8, lin, edge, { 96, 72 }, CV_8UC3, { 32, 24 }, eye, false, false, 3, 1, 1, false,
            false },
        { "border colour: blended", RGB8, lin, GL_CLAMP_TO_BORDER, { 64, 48 }, CV_8UC3, { 64, 48 }, right, false,
            false, -1, 1, 1, false, false },
        { "half-float target: blended", RGB8, lin, edge, { 64, 48 }, CV_16FC3, { 64, 48 }, eye, false, false, -1, 1, 1,
            false, false },
        { "float target: blended", RGB16F, lin, edge, { 64, 48 }, CV_32FC4, { 64, 48 }, eye, false, false, -1, 1, 1,
            false, false },
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        // Gives every case its own pixels, while source and target noise stay reproducible from
        // the same number.
        ++seed;
        Texture tex;
        if (c.source == RGB16F) {
            ASSERT_TRUE(tex.initFromMatHalfFloat(hdrFrame(c.sourceSize.height, c.sourceSize.width, seed))) << c.name;
            // Makes sure the case really tests half floats and not some other format chosen during
            // upload.
            ASSERT_EQ(tex.internalFormat(), GLenum(GL_RGB16F)) << c.name;
        } else {
            const int type = c.source == RGB8 ? CV_8UC3 : c.source == RGB16 ? CV_16UC3 : CV_8UC4;
            cv::Mat img(c.sourceSize, type);
            // A three-channel texture has no alpha and reads as alpha 1, which makes those rows
            // candidates for the opaque path. The RGBA8 row gets random alpha, so skipping its
            // blend would change the result.
            cv::RNG(seed).fill(img, cv::RNG::UNIFORM, 0, type == CV_16UC3 ? 65536 : 256);
            GLenum internal = 0, format = 0, gltype = 0;
            velmor::getGLParamsFromMatType(type, internal, format, gltype, false);
            ASSERT_TRUE(tex.init(GL_TEXTURE_2D, img.cols, img.rows, internal, format, gltype, c.wrap, c.filter))
                << c.name;
            ASSERT_TRUE(tex.setData(img)) << c.name;
        }
        // The matrix argument of such a case is the identity, so the half can only come from the
        // texture itself.
        if (c.ownHalf)
            tex.textureMatrix = right;
        // Both targets start from the same noise, which a blend that kept any of it would show.
        auto makeTarget = [&]() {
            FrameBuffer fb;
            GLenum internal = 0, format = 0, gltype = 0;
            const bool half = c.targetType == CV_16FC3;
            // A half-float target is requested as 32-bit float type plus the half flag, since the
            // noise is also made in 32-bit floats and narrowed just before upload.
            velmor::getGLParamsFromMatType(half ? CV_32FC3 : c.targetType, internal, format, gltype, half);
            EXPECT_TRUE(fb.init(GL_TEXTURE_2D, c.targetSize.width, c.targetSize.height, internal, format, gltype,
                GL_CLAMP_TO_EDGE, GL_NEAREST));
            cv::Mat under(c.targetSize, half ? CV_32FC3 : c.targetType);
            // The generator is constructed anew from the same seed on each call, so both targets
            // begin with identical bytes.
            cv::RNG(seed + 100).fill(under, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(c.targetType) == CV_16U ? 65536 : 256);
            if (under.depth() == CV_32F)
                under /= 255.0;
            if (half)
                under.convertTo(under, CV_16F);
            EXPECT_TRUE(fb.texture().setData(under));
            return fb;
        };
        FrameBuffer got = makeTarget(), want = makeTarget();
        bool plain = false;
        // Checks the engine's decision before the draw. Equal pixels alone would not reveal a case
        // that silently took the blended way.
        EXPECT_EQ(engine->drawsOpaque(tex, got, c.matrix, c.vflip, c.areaFactor, c.scale, c.alpha, &plain), c.opaque)
            << c.name;
        EXPECT_EQ(plain, c.plain) << c.name;
        ASSERT_TRUE(engine->drawGeometry(tex, got, c.matrix, c.vflip, c.areaFactor, c.scale, c.alpha)) << c.name;
        drawBlended(tex, want, c.matrix, c.vflip, c.areaFactor, c.scale, c.alpha);
        const cv::Mat a = got.getData(), b = want.getData();
        ASSERT_FALSE(a.empty()) << c.name;
        // Equal byte counts are required before memcmp, which would otherwise read past the
        // smaller image.
        ASSERT_EQ(a.total() * a.elemSize(), b.total() * b.elemSize()) << c.name;
        // Comparing bytes is stricter than comparing numbers for the float targets: 0.0 and -0.0
        // would count as different.
        EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * a.elemSize()), 0) << c.name;
        // Two black images would also be equal, so the result must contain something.
        EXPECT_GT(cv::norm(a, cv::NORM_L1), 0.0) << c.name;
    }

    // Caller texts (the display program) are never replaced by the plain copy.
    RawEngine display("display");
    const velmor::glsl::LibraryProgram p = velmor::glsl::displayGammaProgram();
    ASSERT_TRUE(display.initGeometry(false, p.vertex, p.fragment));
    const Texture rgb = upload(noise(8, 8, CV_8UC3), GL_LINEAR);
    // Source, target, matrix and factors all meet the conditions of the opaque rows above, so the
    // refusal can only come from the caller's own shader texts.
    EXPECT_FALSE(display.drawsOpaque(rgb, target(8, 8, CV_8UC3), cv::Matx44f::eye(), false, -1, 1, 1));
}
