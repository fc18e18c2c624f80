// ColorCurveEngine on Mesa: per-channel curves against the CPU interpolation
// of the curve image, with and without a strength mask, and the engine's
// refusals and rebuilds.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>

#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/colorcurveengine.h"
#include "ve_cv_core/opengl/shaderlibrary.h"

using velmor::ColorCurveEngine;
using velmor::FrameBuffer;
using velmor::Texture;

namespace {

// RGBA float picture (red first), random colours.
cv::Mat picture(int cols, int rows)
{
    // The fixed seed repeats the same picture on each call. The fill covers all four channels, so
    // alpha has to be set to 1 afterwards.
    cv::Mat m(rows, cols, CV_32FC4);
    cv::RNG rng(8);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            m.at<cv::Vec4f>(y, x)[3] = 1.0f;
    return m;
}

Texture upload(const cv::Mat& rgba)
{
    Texture t;
    EXPECT_TRUE(
        t.init(GL_TEXTURE_2D, rgba.cols, rgba.rows, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    EXPECT_TRUE(t.setData(rgba));
    return t;
}

// A curve image of n entries (one row, OpenCV channel order blue, green, red)
// from one function per RGB channel.
cv::Mat curveImage(int n, float (*r)(float), float (*g)(float), float (*b)(float))
{
    // Entry 0 is the function at 0 and the last entry the function at 1, so n must be at least 2.
    // The parameters are plain function pointers, which means that only lambdas without captures
    // can be passed.
    cv::Mat m(1, n, CV_32FC3);
    for (int i = 0; i < n; ++i) {
        const float x = float(i) / (n - 1);
        m.at<cv::Vec3f>(0, i) = cv::Vec3f(b(x), g(x), r(x));
    }
    return m;
}

// What linear filtering of the curve row gives at input v (texel centres at (i + 0.5) / n).
float sampleCurve(const cv::Mat& curve, int channel, float v)
{
    // With n = 4 and v = 0.5, p is 1.5, so entries 1 and 2 are mixed half and half. At v = 1, p
    // would be 3.5 and is held at 3. That is clamping to the edge: inputs within half a texel of
    // either end return the end entry.
    const int n = curve.cols;
    const float p = std::min(float(n - 1), std::max(0.0f, v * n - 0.5f));
    const int i0 = static_cast<int>(std::floor(p));
    const int i1 = std::min(n - 1, i0 + 1);
    const float f = p - i0;
    return curve.at<cv::Vec3f>(0, i0)[channel] * (1 - f) + curve.at<cv::Vec3f>(0, i1)[channel] * f;
}

// The context is declared before the engine and so outlives it, and TearDown releases the engine
// earlier still, while its GL objects can be deleted.
class ColorCurveEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        engine = std::make_unique<ColorCurveEngine>("ColorCurveEngine");
        ASSERT_TRUE(engine->initGeometry());
    }
    void TearDown() override { engine.reset(); }
    cv::Mat draw(const cv::Mat& rgba)
    {
        FrameBuffer out;
        EXPECT_TRUE(
            out.init(GL_TEXTURE_2D, rgba.cols, rgba.rows, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
        EXPECT_TRUE(engine->drawGeometry(upload(rgba), out));
        return out.getData();
    }
    vetest::GlTestContext gl;
    std::unique_ptr<ColorCurveEngine> engine;
};

} // namespace

TEST_F(ColorCurveEngineTest, CurvesMatchTheirCpuInterpolation)
{
    const cv::Mat pic = picture(40, 30);
    // Each channel gets a different curve, so a mix-up of channels shows up as a large error
    // instead of cancelling out.
    const cv::Mat curve = curveImage(
        64, [](float x) { return x * x; }, [](float x) { return std::sqrt(x); }, [](float x) { return 1.0f - x; });
    ASSERT_TRUE(engine->setResources(curve, cv::Mat()));
    const cv::Mat drawn = draw(pic);
    double worst = 0;
    for (int y = 0; y < pic.rows; ++y)
        for (int x = 0; x < pic.cols; ++x)
            for (int c = 0; c < 3; ++c) {
                // The picture has red first and the curve image blue first, hence 2 - c: red, c =
                // 0, reads component 2 of the curve.
                const float want = sampleCurve(curve, 2 - c, pic.at<cv::Vec4f>(y, x)[c]);
                worst = std::max(worst, std::fabs(double(drawn.at<cv::Vec4f>(y, x)[c]) - want));
            }
    EXPECT_LT(worst, 1.0 / 255.0);
}

TEST_F(ColorCurveEngineTest, CentredCurveReturnsItsInputInsideItsRange)
{
    const int n = 16;
    cv::Mat curve(1, n, CV_32FC3);
    // Each entry holds the coordinate of its own texel centre, so linear filtering returns the
    // input. For 0.4, p is 5.9, and 0.1 * 0.34375 + 0.9 * 0.40625 gives 0.4 again.
    for (int i = 0; i < n; ++i)
        curve.at<cv::Vec3f>(0, i) = cv::Vec3f::all((i + 0.5f) / n);
    ASSERT_TRUE(engine->setResources(curve, cv::Mat()));
    cv::Mat pic(1, 5, CV_32FC4);
    const float inputs[5] = { 0.0f, 0.5f / n, 0.4f, 1.0f - 0.5f / n, 1.0f };
    // Beyond the outer texel centres the result stops at the end entries: 0 becomes 0.03125 and 1
    // becomes 0.96875.
    const float expected[5] = { 0.5f / n, 0.5f / n, 0.4f, 1.0f - 0.5f / n, 1.0f - 0.5f / n };
    for (int i = 0; i < 5; ++i)
        pic.at<cv::Vec4f>(0, i) = cv::Vec4f(inputs[i], inputs[i], inputs[i], 1.0f);
    const cv::Mat drawn = draw(pic);
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(drawn.at<cv::Vec4f>(0, i)[c], expected[i], 2e-3f) << "input " << inputs[i];
}

TEST_F(ColorCurveEngineTest, StrengthMaskBlendsWithTheInput)
{
    // Inversion curve; mask of three bands at a quarter of the frame's resolution.
    const cv::Mat curve = curveImage(
        256, [](float x) { return 1.0f - x; }, [](float x) { return 1.0f - x; }, [](float x) { return 1.0f - x; });
    // The mask is 12 x 6 for a 48 x 24 picture, so one mask pixel covers 4 x 4 picture pixels and
    // the bands start at columns 0, 16 and 32.
    cv::Mat mask(6, 12, CV_8UC1);
    mask.colRange(0, 4).setTo(0);
    mask.colRange(4, 8).setTo(128);
    mask.colRange(8, 12).setTo(255);
    ASSERT_TRUE(engine->setResources(curve, mask));
    EXPECT_NE(engine->maskTexture().name(), 0u);
    const cv::Mat pic = picture(48, 24);
    const cv::Mat drawn = draw(pic);
    struct Band {
        int x;
        float strength;
    };
    // Columns 4, 24 and 44 lie well inside their bands, so the way the mask is filtered at the
    // band edges has no influence on the expected values.
    for (const Band& b : { Band { 4, 0.0f }, Band { 24, 128.0f / 255.0f }, Band { 44, 1.0f } })
        for (int y = 2; y < 22; y += 5)
            for (int c = 0; c < 3; ++c) {
                const float in = pic.at<cv::Vec4f>(y, b.x)[c];
                const float curved = sampleCurve(curve, 2 - c, in);
                EXPECT_NEAR(drawn.at<cv::Vec4f>(y, b.x)[c], curved * b.strength + in * (1 - b.strength), 4e-3f)
                    << "strength " << b.strength;
            }

    // Without the mask the curve applies everywhere.
    ASSERT_TRUE(engine->setResources(curve, cv::Mat()));
    // An empty mask must release the earlier one, not leave it in place.
    EXPECT_EQ(engine->maskTexture().name(), 0u);
    const cv::Mat full = draw(pic);
    // Column 4 lay in the band of strength 0, where a leftover mask would return the input
    // unchanged. Finding the curve's value there shows that the mask is really gone.
    EXPECT_NEAR(full.at<cv::Vec4f>(5, 4)[0], sampleCurve(curve, 2, pic.at<cv::Vec4f>(5, 4)[0]), 4e-3f);
}

TEST_F(ColorCurveEngineTest, ResourcesComeAndGoAndDrawsNeedThem)
{
    LoggerCapture capture;
    const cv::Mat pic = picture(8, 8);
    FrameBuffer out;
    ASSERT_TRUE(out.init(GL_TEXTURE_2D, 8, 8, GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    EXPECT_FALSE(engine->drawGeometry(upload(pic), out)); // no curve yet

    // All 32 entries are equal, so the output does not depend on the picture and each channel can
    // be checked against one constant.
    cv::Mat curve8(1, 32, CV_8UC3, cv::Scalar(10, 20, 30));
    ASSERT_TRUE(engine->setResources(curve8, cv::Mat()));
    EXPECT_NE(engine->curveTexture().name(), 0u);
    // An empty curve is a valid request that clears the texture: the call succeeds, and it is the
    // next draw that gets refused.
    ASSERT_TRUE(engine->setResources(cv::Mat(), cv::Mat()));
    EXPECT_EQ(engine->curveTexture().name(), 0u);
    EXPECT_FALSE(engine->drawGeometry(upload(pic), out));
    ASSERT_TRUE(engine->setResources(curve8, cv::Mat()));
    // An 8-bit BGR image: red reads its third channel.
    const cv::Mat drawn = draw(pic);
    EXPECT_NEAR(drawn.at<cv::Vec4f>(3, 3)[0], 30.0f / 255.0f, 1e-3f);
    EXPECT_NEAR(drawn.at<cv::Vec4f>(3, 3)[2], 10.0f / 255.0f, 1e-3f);

    // initGeometry again rebuilds and keeps drawing.
    ASSERT_TRUE(engine->initGeometry());
    EXPECT_NE(engine->programId(), 0u);
    // No setResources call comes between the rebuild and this draw, so the curve set earlier has
    // to survive initGeometry.
    EXPECT_NEAR(draw(pic).at<cv::Vec4f>(3, 3)[1], 20.0f / 255.0f, 1e-3f);

    ColorCurveEngine fresh("fresh");
    EXPECT_FALSE(fresh.drawGeometry(upload(pic), out));
    std::string report;
    EXPECT_TRUE(velmor::glsl::selfTest(&report)) << report;
}
