// Per-lens corrections in the input ring on Mesa: a known vignetting undone by
// lens shading (each lens with its own gain map), a known lateral colour
// fringe of a RAW frame put back on the green edge, the input ring's filter
// following the colour-fetch switch, and a purple fringe along a bright edge
// removed while a frame without fringes keeps its pixels. Also the rules: lens
// count, lens-shading camera, filter switch.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "app/processor/lenscorrectionpasses.h"
#include "app/project/data/renderconfig.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/lensshadingtables.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl/tcacorrectionengine.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <cmath>

namespace {

velmor::opencv::Camera cameraOf(int width, int height, double cx, double cy, double fx = 100.0)
{
    velmor::opencv::Camera c;
    c.width = width;
    c.height = height;
    c.cx = cx;
    c.cy = cy;
    c.fx = c.fy = fx;
    return c;
}

QSharedPointer<velmor::OrvaneMetadata> metadataWith(int cameras, const velmor::opencv::Camera& camera)
{
    auto m = QSharedPointer<velmor::OrvaneMetadata>::create();
    m->hasRig = cameras > 0;
    m->rig.num_cams = cameras;
    m->rig.cams.assign(size_t(cameras), camera);
    return m;
}

TEST(LensCorrectionRules, LensCount)
{
    SourceInfo info;
    EXPECT_EQ(correctedLensCount(info), 0); // no metadata
    info.metadata = metadataWith(3, cameraOf(100, 100, 50, 50));
    EXPECT_EQ(correctedLensCount(info), 2); // at most two
    info.metadata = metadataWith(1, cameraOf(100, 100, 50, 50));
    EXPECT_EQ(correctedLensCount(info), 1);
    info.metadata = metadataWith(2, cameraOf(100, 100, 50, 50));
    info.metadata->stitched = true;
    EXPECT_EQ(correctedLensCount(info), 1); // already stitched: one image
    info.metadata = metadataWith(0, cameraOf(100, 100, 50, 50));
    EXPECT_EQ(correctedLensCount(info), 0);
}

TEST(LensCorrectionRules, LensShadingCamera)
{
    const auto rig = cameraOf(3840, 1920, 1000.0, 900.0);
    // The stereo model: 3840 wide becomes 1920 before scaling to the lens
    // image (here the same size, so no scaling); lens 1 moves left by 1920.
    auto c0 = lensShadingCamera(rig, 0, true, 0, 1920, 1920);
    auto c1 = lensShadingCamera(rig, 1, true, 0, 1920, 1920);
    EXPECT_EQ(c0.width, 1920);
    EXPECT_DOUBLE_EQ(c0.cx, 1000.0);
    EXPECT_DOUBLE_EQ(c1.cx, 1000.0 - 1920.0);
    // Scaled to a lens image half that size.
    auto half = lensShadingCamera(rig, 0, true, 0, 960, 960);
    EXPECT_EQ(half.width, 960);
    EXPECT_DOUBLE_EQ(half.cx, 500.0);
    // Own per-lens gain maps: centred on the image.
    auto centred = lensShadingCamera(rig, 1, false, 2, 3840, 1920);
    EXPECT_DOUBLE_EQ(centred.cx, 1920.0);
    EXPECT_DOUBLE_EQ(centred.cy, 960.0);
    // One map (or the camera's built-in one): the rig's own centre.
    auto own = lensShadingCamera(rig, 1, false, 1, 3840, 1920);
    EXPECT_DOUBLE_EQ(own.cx, 1000.0);
    EXPECT_DOUBLE_EQ(own.cy, 900.0);
}

TEST(LensCorrectionRules, FetchFilterSwitch)
{
    EXPECT_EQ(fetchFilterSwitch(true, false), unsigned(GL_NEAREST));
    EXPECT_EQ(fetchFilterSwitch(false, true), unsigned(GL_LINEAR));
    EXPECT_EQ(fetchFilterSwitch(true, true), 0u);
    EXPECT_EQ(fetchFilterSwitch(false, false), 0u);
}

// Piecewise-linear table lookup as the engine reads its 1-D tables.
float lookup(const cv::Mat& table, float x)
{
    const int n = table.cols;
    const float p = std::min(std::max(x, 0.0f), 1.0f) * float(n - 1);
    const int i = std::min(int(p), n - 2);
    const float f = p - float(i);
    return table.at<float>(0, i) * (1.0f - f) + table.at<float>(0, i + 1) * f;
}

// Bilinear value of a small gain map at texture position (u, v), cell centres on 0 and 1.
float mapAt(const cv::Mat& map, float u, float v)
{
    const float x = u * float(map.cols - 1), y = v * float(map.rows - 1);
    const int x0 = std::min(int(x), map.cols - 2), y0 = std::min(int(y), map.rows - 2);
    const float fx = x - float(x0), fy = y - float(y0);
    auto g = [&](int r, int c) { return map.at<cv::Vec3f>(r, c)[1]; };
    return (g(y0, x0) * (1 - fx) + g(y0, x0 + 1) * fx) * (1 - fy)
        + (g(y0 + 1, x0) * (1 - fx) + g(y0 + 1, x0 + 1) * fx) * fy;
}

class LensCorrectorTest : public ::testing::Test {
protected:
    static constexpr int kW = 96, kH = 96;
    void SetUp() override
    {
        ASSERT_TRUE(gl.isValid()) << gl.error();
        ASSERT_TRUE(corrector.init());
    }
    void makeRing(int w, int h, GLenum filter = GL_LINEAR_MIPMAP_LINEAR)
    {
        ASSERT_TRUE(ring.init(3, GL_TEXTURE_2D, w, h, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, filter));
    }
    // Puts a picture under tag `lens`.
    void put(int lens, const cv::Mat& bgr)
    {
        velmor::Texture t;
        ASSERT_TRUE(t.initFromMat(bgr));
        ASSERT_TRUE(copy.initGeometry());
        ASSERT_TRUE(copy.drawGeometry(t, ring.getFrameBufferToRender(lens)));
        t.release();
    }
    cv::Mat get(int lens) { return ring.getCurFrameBuffer(lens).getData(); }
    GLint filterOf(GLuint texture)
    {
        GLint f = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &f);
        return f;
    }

    vetest::GlTestContext gl;
    LensCorrector corrector;
    velmor::RingFrameBuffer ring;
    velmor::RawEngine copy { "raw" };
};

TEST_F(LensCorrectorTest, LensShadingUndoesAKnownVignettingWithEachLensOwnMap)
{
    makeRing(kW, kH);
    // Lens 0: gains rising from 1 at the centre to 3 at the corners; lens 1: 1.5 everywhere.
    cv::Mat map0(3, 3, CV_32FC3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const float g = 1.0f + 1.0f * float(std::abs(r - 1) + std::abs(c - 1));
            map0.at<cv::Vec3f>(r, c) = cv::Vec3f(g, g, g);
        }
    cv::Mat map1(3, 3, CV_32FC3, cv::Scalar::all(1.5));
    RenderConfig config;
    SourceInfo& info = config.source_info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.lens_width = kW;
    info.lens_height = kH;
    info.metadata = metadataWith(2, cameraOf(kW, kH, 10.0, 70.0)); // the centre is ignored with own maps
    info.metadata->gainMaps = { map0, map1 };
    config.lsc_mode = 1;
    ASSERT_TRUE(corrector.prepareItem(info, kW, kH));

    // A flat surface of linear value 0.1 seen through the vignetting of lens 0's map.
    const cv::Mat inv = velmor::defaultInverseGammaTable(), gam = velmor::defaultGammaTable();
    ASSERT_EQ(inv.type(), CV_32FC1);
    ASSERT_EQ(gam.type(), CV_32FC1);
    cv::Mat shaded(kH, kW, CV_8UC3), flat(kH, kW, CV_8UC3, cv::Scalar::all(90));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float g = mapAt(map0, (x + 0.5f) / kW, (y + 0.5f) / kH);
            shaded.at<cv::Vec3b>(y, x) = cv::Vec3b::all(cv::saturate_cast<uchar>(255.0f * lookup(gam, 0.1f / g)));
        }
    put(0, shaded);
    put(1, flat);
    // Raw media never get the pass here; switched off neither.
    config.lsc_mode = 0;
    EXPECT_EQ(corrector.run(config, ring, 2, LensCorrectionState()).shadingPasses, 0);
    config.lsc_mode = 1;
    info.media_type = SourceInfo::MEDIA_TYPE_RAW;
    EXPECT_EQ(corrector.run(config, ring, 2, LensCorrectionState()).shadingPasses, 0);
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    LensCorrectionState notPending;
    notPending.rawPending = false;
    EXPECT_EQ(corrector.run(config, ring, 2, notPending).shadingPasses, 0);
    EXPECT_EQ(cv::norm(get(0), shaded, cv::NORM_INF), 0.0);

    EXPECT_EQ(corrector.run(config, ring, 2, LensCorrectionState()).shadingPasses, 2);
    const cv::Mat out0 = get(0), out1 = get(1);
    double worst = 0;
    for (int l = 0; l < 2; ++l) {
        const cv::Mat& in = l == 0 ? shaded : flat;
        const cv::Mat& out = l == 0 ? out0 : out1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The engine's formula: gain weakened by 1 - k^2 of the brightest channel, in linear light.
                const float c = in.at<cv::Vec3b>(y, x)[1] / 255.0f;
                const float g = l == 0 ? mapAt(map0, (x + 0.5f) / kW, (y + 0.5f) / kH) : 1.5f;
                const float gain = 1.0f + (g - 1.0f) * std::max(0.0f, 1.0f - c * c);
                const float expected = 255.0f * lookup(gam, lookup(inv, c) * gain);
                worst = std::max(worst, std::abs(double(out.at<cv::Vec3b>(y, x)[1]) - expected));
            }
    }
    EXPECT_LE(worst, 2.5);
    // The fall-off is gone: the spread of lens 0's levels shrinks several times.
    auto spread = [](const cv::Mat& m) {
        cv::Mat g;
        cv::extractChannel(m, g, 1);
        double lo = 0, hi = 0;
        cv::minMaxLoc(g, &lo, &hi);
        return hi - lo;
    };
    EXPECT_GT(spread(shaded), 30.0);
    EXPECT_LT(spread(out0), spread(shaded) / 4.0) << spread(shaded) << " -> " << spread(out0);
}

TEST_F(LensCorrectorTest, AberrationCorrectionPutsRedAndBlueBackOnTheGreenEdge)
{
    const int w = 256, h = 256;
    makeRing(w, h);
    const auto camera = cameraOf(w, h, 128.0, 128.0, 20.0);
    RenderConfig config;
    SourceInfo& info = config.source_info;
    info.media_type = SourceInfo::MEDIA_TYPE_RAW;
    info.metadata = metadataWith(1, camera);
    info.metadata->type = velmor::ORVANE_TYPE_KESTRA;
    // A disc of radius 100 whose red and blue edges sit where the lens puts them.
    velmor::TCACorrectionEngine tca("probe");
    float red[4], blue[4];
    tca.getDistortionParams(velmor::TCACorrectionEngine::LENS_TYPE_KESTRA, red, blue);
    auto moved = [&](const float* k, double r) {
        const double t = std::atan(r / camera.fx);
        const double tc = k[0] * std::pow(t, 7) + k[1] * std::pow(t, 5) + k[2] * std::pow(t, 3) + k[3] * t;
        return std::tan(tc) * camera.fx;
    };
    const double r0 = 100.0, rRed = moved(red, r0), rBlue = moved(blue, r0);
    ASSERT_GT(std::abs(rRed - r0), 3.0);
    ASSERT_GT(std::abs(rBlue - r0), 3.0);
    cv::Mat fringed(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x + 0.5 - camera.cx, y + 0.5 - camera.cy);
            fringed.at<cv::Vec3b>(y, x) = cv::Vec3b(r < rBlue ? 255 : 0, r < r0 ? 255 : 0, r < rRed ? 255 : 0);
        }
    put(0, fringed);
    auto mismatched = [](const cv::Mat& m) {
        int n = 0;
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                const cv::Vec3b p = m.at<cv::Vec3b>(y, x);
                n += std::abs(p[2] - p[1]) > 96 || std::abs(p[0] - p[1]) > 96;
            }
        return n;
    };
    // Developed media and cameras without known aberration are left alone.
    info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    EXPECT_EQ(corrector.run(config, ring, 1, LensCorrectionState()).aberrationPasses, 0);
    info.media_type = SourceInfo::MEDIA_TYPE_RAW;
    info.metadata->type = velmor::ORVANE_TYPE_TARVO;
    EXPECT_EQ(corrector.run(config, ring, 1, LensCorrectionState()).aberrationPasses, 0);
    info.metadata->type = velmor::ORVANE_TYPE_KESTRA;

    const int before = mismatched(fringed);
    EXPECT_EQ(corrector.run(config, ring, 1, LensCorrectionState()).aberrationPasses, 1);
    const int after = mismatched(get(0));
    EXPECT_GT(before, 2000);
    EXPECT_LT(after, before / 10) << before << " -> " << after;
}

TEST_F(LensCorrectorTest, InputRingFilterFollowsTheColourFetchSwitch)
{
    makeRing(kW, kH);
    cv::Mat a(kH, kW, CV_8UC3, cv::Scalar(10, 20, 30)), b(kH, kW, CV_8UC3, cv::Scalar(200, 100, 50));
    put(0, a);
    put(1, b);
    RenderConfig config;
    auto filters = [&] {
        return std::vector<GLint> { filterOf(ring.getTexture(0).name()), filterOf(ring.getTexture(1).name()),
            filterOf(ring.getAvailableFrameBuffer().texture().name()) };
    };
    LensCorrectionState on;
    on.fetching = true;
    EXPECT_EQ(corrector.run(config, ring, 2, on).filterSwitchedTo, unsigned(GL_NEAREST));
    EXPECT_EQ(filters(), std::vector<GLint>(3, GL_NEAREST));
    // The lens images survived the switch.
    EXPECT_EQ(cv::norm(get(0), a, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(get(1), b, cv::NORM_INF), 0.0);
    // Kept on: nothing further.
    on.wasFetching = true;
    EXPECT_EQ(corrector.run(config, ring, 2, on).filterSwitchedTo, 0u);
    LensCorrectionState off;
    off.wasFetching = true;
    EXPECT_EQ(corrector.run(config, ring, 2, off).filterSwitchedTo, unsigned(GL_LINEAR));
    EXPECT_EQ(filters(), std::vector<GLint>(3, GL_LINEAR));
    EXPECT_EQ(cv::norm(get(0), a, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(get(1), b, cv::NORM_INF), 0.0);
}

TEST_F(LensCorrectorTest, DefringingRemovesAPurpleFringeAndKeepsACleanFrame)
{
    const int w = 128, h = 64;
    makeRing(w, h);
    RenderConfig config;
    SourceInfo& info = config.source_info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.metadata = metadataWith(2, cameraOf(w, h, 64, 32));
    ASSERT_TRUE(corrector.prepareItem(info, w, h));
    // Lens 0: a bright sky over a dark ground with a purple band on the edge;
    // lens 1: a smooth grey ramp without edges.
    cv::Mat fringe(h, w, CV_8UC3, cv::Scalar(40, 40, 40));
    fringe.rowRange(0, h / 2).setTo(cv::Scalar(250, 250, 250));
    fringe.rowRange(h / 2, h / 2 + 3).setTo(cv::Scalar(200, 40, 170)); // B, G, R: purple
    cv::Mat ramp(h, w, CV_8UC3);
    for (int x = 0; x < w; ++x)
        ramp.col(x).setTo(cv::Scalar::all(40 + x));
    put(0, fringe);
    put(1, ramp);
    auto purple = [](const cv::Mat& m) {
        double worst = 0;
        for (int y = h / 2; y < h / 2 + 3; ++y)
            for (int x = 8; x < w - 8; ++x) {
                const cv::Vec3b p = m.at<cv::Vec3b>(y, x);
                worst = std::max(worst, double(std::min(p[0], p[2])) - double(p[1]));
            }
        return worst;
    };
    // Off: nothing runs.
    EXPECT_EQ(corrector.run(config, ring, 2, LensCorrectionState()).defringePasses, 0);
    config.defringe_on = true;
    // Not while a gyroscope bias is estimated.
    LensCorrectionState bias;
    bias.biasEstimating = true;
    EXPECT_EQ(corrector.run(config, ring, 2, bias).defringePasses, 0);
    EXPECT_GT(purple(get(0)), 100.0);
    // Two frames in a row (the second with an unchanged map).
    for (int frame = 0; frame < 2; ++frame) {
        put(0, fringe);
        put(1, ramp);
        EXPECT_EQ(corrector.run(config, ring, 2, LensCorrectionState()).defringePasses, 2) << frame;
        EXPECT_LT(purple(get(0)), 30.0) << frame;
        // Sky and ground away from the edge, and the whole clean lens, keep their pixels.
        EXPECT_LE(cv::norm(get(0).rowRange(0, h / 2 - 8), fringe.rowRange(0, h / 2 - 8), cv::NORM_INF), 3.0);
        EXPECT_LE(cv::norm(get(0).rowRange(h / 2 + 12, h), fringe.rowRange(h / 2 + 12, h), cv::NORM_INF), 3.0);
        EXPECT_LE(cv::norm(get(1), ramp, cv::NORM_INF), 3.0) << frame;
    }
}

} // namespace
