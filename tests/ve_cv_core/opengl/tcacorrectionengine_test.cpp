// TCACorrectionEngine: lens-type choice and coefficient rows, the radii of
// the polynomial, the pass on the GPU against a CPU mirror, and a lens image
// whose red and blue were spread by the lens type's polynomial coming back
// with the three channels' edges in one place.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "engine_support.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl/tcacorrectionengine.h"

using velmor::TCACorrectionEngine;

namespace {

// Radius at which the channel of a pixel at radius r lies (the pass's formula, in double).
double channelRadius(double r, double focal, const float k[4])
{
    const double t = std::atan(r / focal);
    const double tc = k[0] * std::pow(t, 7) + k[1] * std::pow(t, 5) + k[2] * std::pow(t, 3) + k[3] * t;
    return std::tan(tc) * focal;
}

velmor::opencv::Camera tcaLens(double focal, double cx, double cy, int w, int h)
{
    velmor::opencv::Camera c;
    c.fx = c.fy = focal;
    c.cx = cx;
    c.cy = cy;
    c.width = w;
    c.height = h;
    return c;
}

class TcaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        engine = std::make_unique<TCACorrectionEngine>("tca");
        ASSERT_TRUE(engine->initGeometry());
    }
    void TearDown() override { engine.reset(); }
    vetest::GlTestContext gl;
    std::unique_ptr<TCACorrectionEngine> engine;
};

} // namespace

TEST(TcaLensType, ChosenByCameraAndLensCoefficients)
{
    const cv::Vec4d matched(0.024709, -0.00511, -0.00916, 0.001575);
    struct Case {
        int camera;
        cv::Vec4d d;
        int want;
    };
    const std::vector<Case> cases = {
        { 1, {}, 1 },
        { 6, {}, 5 },
        { 0, {}, 0 },
        { 2, {}, 0 },
        { 3, {}, 0 },
        { 4, {}, 0 },
        { 5, {}, 0 },
        { 7, {}, 0 },
        { 8, {}, 0 },
        { -1, {}, 0 },
        { 1, matched, 4 },
        { 6, matched, 4 },
        { 8, matched, 4 },
        { 1, matched + cv::Vec4d(0.9e-5, -0.9e-5, 0.9e-5, -0.9e-5), 4 }, // strictly within 1e-5
        { 1, matched + cv::Vec4d(0, 0, 1e-5 * 1.0001, 0), 1 }, // one coefficient off by 1e-5 or more
        { 7, matched + cv::Vec4d(-2e-5, 0, 0, 0), 0 },
    };
    for (const Case& c : cases) {
        velmor::opencv::Camera cam;
        cam.D = c.d;
        EXPECT_EQ(TCACorrectionEngine::getLensType(velmor::OrvaneType(c.camera), cam), c.want)
            << "camera " << c.camera << " D " << c.d;
    }
}

TEST_F(TcaTest, CoefficientRowsAndRadii)
{
    float r[4], b[4];
    engine->getDistortionParams(TCACorrectionEngine::LensType(2), r, b);
    EXPECT_EQ(cv::Vec4f(r), cv::Vec4f(-0.009170671f, 0.015138176f, -0.009207447f, 1.00261f));
    EXPECT_EQ(cv::Vec4f(b), cv::Vec4f(-0.006441113f, 0.0076662647f, -0.0008357152f, 0.998859f));
    for (int outside : { 0, 6, -3 }) {
        engine->getDistortionParams(TCACorrectionEngine::LensType(outside), r, b);
        EXPECT_EQ(cv::Vec4f(r), cv::Vec4f(0, 0, 0, 1)) << outside;
        EXPECT_EQ(cv::Vec4f(b), cv::Vec4f(0, 0, 0, 1)) << outside;
    }
    engine->getDistortionParams(TCACorrectionEngine::LENS_TYPE_KESTRA, r, b);
    EXPECT_NEAR(channelRadius(1000, 1000, r), 1000.09, 0.005);
    EXPECT_NEAR(channelRadius(1000, 1000, b), 1000.90, 0.005);
    EXPECT_NEAR(channelRadius(500, 1000, r), 499.86, 0.005);
    EXPECT_NEAR(channelRadius(500, 1000, b), 500.45, 0.005);
}

TEST_F(TcaTest, PassMatchesTheCpuMirror)
{
    // A smooth colour pattern; the principal point off-centre.
    const int w = 48, h = 40;
    cv::Mat src(h, w, CV_32FC4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.at<cv::Vec4f>(y, x)
                = cv::Vec4f(0.5f + 0.4f * std::sin(0.31f * x + 0.17f * y), 0.5f + 0.4f * std::cos(0.23f * y),
                    0.5f + 0.4f * std::sin(0.2f * x * 0.7f - 0.4f * y), 0.25f + 0.01f * x);
    const velmor::opencv::Camera cam = tcaLens(12.0, 20.5, 18.0, w, h);
    const float kr[4] = { 0.02f, -0.05f, 0.03f, 1.01f }, kb[4] = { -0.03f, 0.04f, -0.02f, 0.985f };
    velmor::FrameBuffer out = vetest::targetOf(w, h, CV_32FC4);
    ASSERT_TRUE(engine->drawGeometry(vetest::textureOf(src), out, cam, kr, kb));
    const cv::Mat got = out.getData();
    double worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x + 0.5 - cam.cx, dy = y + 0.5 - cam.cy, rad = std::hypot(dx, dy);
            const double sr = rad > 0 ? channelRadius(rad, cam.fx, kr) / rad : kr[3];
            const double sb = rad > 0 ? channelRadius(rad, cam.fx, kb) / rad : kb[3];
            // Mat channels: 0 blue, 1 green, 2 red, 3 alpha.
            const double red = vetest::bicubicSample(src, (cam.cx + dx * sr) / w, (cam.cy + dy * sr) / h)[2];
            const double blue = vetest::bicubicSample(src, (cam.cx + dx * sb) / w, (cam.cy + dy * sb) / h)[0];
            const cv::Vec4f g = got.at<cv::Vec4f>(y, x);
            const cv::Vec4f s = src.at<cv::Vec4f>(y, x);
            worst = std::max({ worst, std::abs(g[2] - red), std::abs(g[0] - blue) });
            EXPECT_NEAR(g[1], s[1], 1e-5) << x << "," << y; // green never moves
            EXPECT_NEAR(g[3], s[3], 1e-5) << x << "," << y; // the source alpha
        }
    EXPECT_LT(worst, 2e-3);

    // The identity row leaves the image as it is, and so does the pixel on the principal point.
    ASSERT_TRUE(engine->drawGeometry(vetest::textureOf(src), out, cam, TCACorrectionEngine::LENS_TYPE_NONE));
    EXPECT_LT(cv::norm(out.getData(), src, cv::NORM_INF), 5e-5);
    const velmor::opencv::Camera centred = tcaLens(12.0, 20.5, 18.5, w, h); // pixel (20, 18) sits on it
    const float k1[4] = { 0, 0, 0, 1 }, k2[4] = { 0.5f, 0.5f, 0.5f, 1 };
    ASSERT_TRUE(engine->drawGeometry(vetest::textureOf(src), out, centred, k2, k1));
    const cv::Vec4f centre = out.getData().at<cv::Vec4f>(18, 20);
    for (int c = 0; c < 4; ++c) {
        EXPECT_FALSE(std::isnan(centre[c]));
        EXPECT_NEAR(centre[c], src.at<cv::Vec4f>(18, 20)[c], 5e-5) << c;
    }
}

TEST_F(TcaTest, SpreadChannelsComeBackAligned)
{
    // Rings with soft edges at radii 200 and 240 around the centre of a 512 x 512
    // lens image of focal 80 (field angles of about 1.2 radians, where the
    // polynomial moves red and blue by one to four pixels).
    const int n = 512;
    const double focal = 80, cx = 256.5, cy = 256.5;
    const double edges[2] = { 200, 240 };
    auto ideal = [&](double r) {
        // Bright inside the first edge and outside the second, dark between.
        const double inside = 0.5 - 0.5 * std::tanh((r - edges[0]) / 1.5);
        const double outside = 0.5 + 0.5 * std::tanh((r - edges[1]) / 1.5);
        return 0.1 + 0.8 * (inside + outside);
    };
    float kr[4], kb[4];
    engine->getDistortionParams(TCACorrectionEngine::LENS_TYPE_KESTRA, kr, kb);
    // The lens put the light of the ideal radius s at channelRadius(s): invert it by bisection.
    auto sourceRadius = [&](double rho, const float k[4]) {
        double lo = 0, hi = 2 * rho + 1;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (channelRadius(mid, focal, k) < rho ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    cv::Mat img(n, n, CV_32FC4);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            img.at<cv::Vec4f>(y, x) = cv::Vec4f(
                float(ideal(sourceRadius(r, kb))), float(ideal(r)), float(ideal(sourceRadius(r, kr))), 1.0f);
        }
    // The first crossing of the level 0.5 outward from `from` along row 256 (the centre row).
    auto crossing = [&](const cv::Mat& m, int channel, double from) {
        const float level = 0.5f;
        for (int x = int(from); x + 1 < n; ++x) {
            const float a = m.at<cv::Vec4f>(256, x)[channel], b = m.at<cv::Vec4f>(256, x + 1)[channel];
            if ((a - level) * (b - level) <= 0 && a != b)
                return x + 0.5 + (level - a) / (b - a) - cx;
        }
        return -1.0;
    };
    for (double e : edges) {
        const double green = crossing(img, 1, cx + e - 15);
        ASSERT_NEAR(green, e, 0.1);
        // Before the pass the channels are visibly apart ...
        EXPECT_GT(std::abs(crossing(img, 2, cx + e - 15) - green), 0.75) << e;
        EXPECT_GT(std::abs(crossing(img, 0, cx + e - 15) - green), 1.25) << e;
    }
    velmor::FrameBuffer out = vetest::targetOf(n, n, CV_32FC4);
    ASSERT_TRUE(engine->drawGeometry(
        vetest::textureOf(img), out, tcaLens(focal, cx, cy, n, n), TCACorrectionEngine::LENS_TYPE_KESTRA));
    const cv::Mat got = out.getData();
    for (double e : edges) {
        // ... and after it they meet within a quarter pixel.
        const double green = crossing(got, 1, cx + e - 15);
        EXPECT_NEAR(crossing(got, 2, cx + e - 15), green, 0.25) << e;
        EXPECT_NEAR(crossing(got, 0, cx + e - 15), green, 0.25) << e;
    }
}

TEST_F(TcaTest, RefusesWhatCannotBeDrawn)
{
    cv::Mat src(4, 4, CV_32FC4, cv::Scalar::all(0.5));
    velmor::FrameBuffer out = vetest::targetOf(4, 4, CV_32FC4);
    EXPECT_FALSE(
        engine->drawGeometry(velmor::Texture(), out, tcaLens(10, 2, 2, 4, 4), TCACorrectionEngine::LENS_TYPE_KESTRA));
    EXPECT_FALSE(engine->drawGeometry(
        vetest::textureOf(src), velmor::FrameBuffer(), tcaLens(10, 2, 2, 4, 4), TCACorrectionEngine::LENS_TYPE_KESTRA));
    EXPECT_FALSE(engine->drawGeometry(
        vetest::textureOf(src), out, tcaLens(0, 2, 2, 4, 4), TCACorrectionEngine::LENS_TYPE_KESTRA));
    TCACorrectionEngine idle("idle");
    EXPECT_FALSE(
        idle.drawGeometry(vetest::textureOf(src), out, tcaLens(10, 2, 2, 4, 4), TCACorrectionEngine::LENS_TYPE_KESTRA));
}
