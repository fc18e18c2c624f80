// RawEngine: copies, crops, area resampling, blending and refusals, drawn on
// Mesa and compared with the source pixels or OpenCV.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/engineprograms.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

using velmor::FrameBuffer;
using velmor::RawEngine;
using velmor::Texture;

namespace {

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

Texture upload(const cv::Mat& img, GLenum filter)
{
    Texture t;
    GLenum internal = 0, format = 0, type = 0;
    velmor::getGLParamsFromMatType(img.type(), internal, format, type, false);
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, img.cols, img.rows, internal, format, type, GL_CLAMP_TO_EDGE, filter));
    EXPECT_TRUE(t.setData(img));
    return t;
}

FrameBuffer target(int cols, int rows, int type, cv::Scalar clear = cv::Scalar::all(0))
{
    FrameBuffer fb;
    GLenum internal = 0, format = 0, gltype = 0;
    velmor::getGLParamsFromMatType(type, internal, format, gltype, false);
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, cols, rows, internal, format, gltype, GL_CLAMP_TO_EDGE, GL_NEAREST));
    fb.clearColor(float(clear[0]), float(clear[1]), float(clear[2]), float(clear[3]));
    return fb;
}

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
        for (const GLenum filter : { GLenum(GL_NEAREST), GLenum(GL_LINEAR) }) {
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
    const Case cases[] = {
        { 0, 0, 0.5f, 1, cv::Rect(0, 0, 32, 40) },
        { 0.5f, 0, 0.5f, 1, cv::Rect(32, 0, 32, 40) },
        { 0, 0, 1, 0.5f, cv::Rect(0, 0, 64, 20) },
        { 0, 0.5f, 1, 0.5f, cv::Rect(0, 20, 64, 20) },
    };
    for (const Case& c : cases) {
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
    ASSERT_TRUE(engine->drawGeometry(own, right, velmor::getTextureMatrixFromRect(0.5f, 0, 0.5f, 1)));
    EXPECT_EQ(maxDiff(right.getData(), src(cv::Rect(32, 0, 32, 40))), 0);
}

TEST_F(RawEngineTest, AreaFactorsMatchOpenCvAreaResampling)
{
    const cv::Mat src = noise(72, 96, CV_8UC4, 11);
    const Texture tex = upload(src, GL_LINEAR);
    for (const int factor : { 3, 4 }) {
        FrameBuffer out = target(src.cols / factor, src.rows / factor, CV_8UC4);
        ASSERT_TRUE(engine->drawGeometry(tex, out, cv::Matx44f::eye(), false, factor));
        cv::Mat want;
        cv::resize(src, want, out.getData().size(), 0, 0, cv::INTER_AREA);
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
    const Case cases[] = {
        { 1, 1, cv::Vec4b(0, 100, 200, 255) },
        { 1, 0.5f, cv::Vec4b(100, 100, 100, 191) }, // half coverage; alpha 0.5*0.5 + 1*0.5
        { 1, 0, cv::Vec4b(0, 100, 200, 255) }, // 0: the texel's alpha unchanged
        { 0, 1, under }, // transparent black leaves the target as it was
    };
    for (const Case& c : cases) {
        FrameBuffer out = target(8, 8, CV_8UC4, cv::Scalar(under[2], under[1], under[0], under[3]) / 255.0);
        ASSERT_TRUE(engine->drawGeometry(tex, out, cv::Matx44f::eye(), false, -1, c.scale, c.alpha));
        const cv::Vec4b got = out.getData().at<cv::Vec4b>(3, 3);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], c.want[k], 1) << "scale " << c.scale << " alpha " << c.alpha << " channel " << k;
    }

    const cv::Mat rows = noise(6, 4, CV_8UC4, 3);
    FrameBuffer flipped = target(4, 6, CV_8UC4);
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
    glActiveTexture(GL_TEXTURE0);
    tex.bind();
    out.bindBuffer(false);
    ASSERT_TRUE(engine->draw(cv::Matx44f::eye(), false, 1, 1));
    EXPECT_EQ(maxDiff(out.getData(), src), 0);

    RawEngine display("display");
    const velmor::glsl::LibraryProgram p = velmor::glsl::displayGammaProgram();
    ASSERT_TRUE(display.initGeometry(false, p.vertex, p.fragment));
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
    LoggerCapture cap;
    EXPECT_FALSE(engine->drawGeometry(tex, FrameBuffer()));
    EXPECT_EQ(cv::countNonZero(bound.getData().reshape(1)), 0);

    // A texture without a GL object, and a rectangle texture (external-image path).
    FrameBuffer out = target(8, 8, CV_8UC4);
    EXPECT_FALSE(engine->drawGeometry(Texture(), out));
    Texture rect;
    ASSERT_TRUE(
        rect.init(GL_TEXTURE_RECTANGLE, 8, 8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
    EXPECT_FALSE(engine->drawGeometry(rect, out));
    EXPECT_EQ(cv::countNonZero(out.getData().reshape(1)), 0);

    // External images cannot be asked for; a broken caller text is an error too.
    RawEngine external("external");
    EXPECT_FALSE(external.initGeometry(true));
    // A 2-D texture switches such an engine back to the rgb program, which copies.
    EXPECT_TRUE(external.drawGeometry(tex, out));
    EXPECT_EQ(external.inputKind(), 0);
    EXPECT_EQ(maxDiff(out.getData(), src), 0);
    RawEngine broken("broken");
    EXPECT_FALSE(broken.initGeometry(false, "", std::string(velmor::glsl::kHeader) + "void main() { nothing; }\n"));
    EXPECT_FALSE(broken.draw(cv::Matx44f::eye(), false, 1, 1));

    int errors = 0;
    for (const auto& r : cap.take())
        errors += r->level == velmor::LogDefine::Error;
    EXPECT_GE(errors, 6);
}

TEST(EnginePrograms, EveryEngineCompositionIsInTheLibrarySelfTest)
{
    std::vector<std::string> names;
    for (const auto& p : velmor::glsl::libraryPrograms())
        names.push_back(p.name);
    auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    for (const std::string n : { "RawEngine copy", "RawEngine display gamma", "GridEngine grid" })
        EXPECT_TRUE(has(n)) << n;
    for (int mode = 1; mode <= 8; ++mode)
        EXPECT_EQ(has("CvtColorEngine mode " + std::to_string(mode)), mode != 5) << mode;
    for (int mode = 1; mode <= 3; ++mode)
        EXPECT_TRUE(has("CvtColorProResEngine mode " + std::to_string(mode))) << mode;
    EXPECT_TRUE(velmor::glsl::cvtColorProgram(5).fragment.empty());
    EXPECT_TRUE(velmor::glsl::cvtColorProgram(9).fragment.empty());
    EXPECT_TRUE(velmor::glsl::proResProgram(0).fragment.empty());
}
