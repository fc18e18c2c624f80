// The dual-fisheye stitch and the single-lens equirectangular engine against
// ground truth: a known picture rendered on the CPU into the two lenses of a
// known rig, stitched back on the GPU and compared with the picture.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/shaderlibrary.h"
#include "ve_cv_core/opengl/single360equiengine.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

using namespace velmor;

namespace {

constexpr int kW = 1024, kH = 512, kLens = 640;
constexpr double kDeg = M_PI / 180.0;

cv::Matx33d rotY(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
}
cv::Matx33d rotX(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    return cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c);
}

const cv::Mat& picture()
{
    static const cv::Mat p = [] {
        cv::Mat bgr = vetest::syntheticPanorama(kW, kH), bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }();
    return p;
}

const vetest::FisheyePair& plainPair()
{
    static const vetest::FisheyePair pair = [] {
        vetest::FisheyePairOptions o;
        o.lensSize = kLens;
        return vetest::renderFisheyePair(picture(), o);
    }();
    return pair;
}

Texture upload(const cv::Mat& image, bool mipmaps = false)
{
    Texture t;
    const bool wide = image.depth() == CV_16U;
    const GLenum filter = wide ? GL_NEAREST : (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, image.cols, image.rows, wide ? GL_RGBA16UI : GL_RGBA8,
        wide ? GL_BGRA_INTEGER : GL_BGRA, wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, filter));
    EXPECT_TRUE(t.setData(image));
    return t;
}

FrameBuffer output(bool wide = false, int width = kW, int height = kH)
{
    FrameBuffer fb;
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, width, height, wide ? GL_RGBA16UI : GL_RGBA8, wide ? GL_BGRA_INTEGER : GL_BGRA,
        wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
    return fb;
}

StitchParams baseParams(const vetest::FisheyePair& pair)
{
    static const StitchSliceObservation slice = prepareStitch360_Equi(1066, 400, 20);
    StitchParams p;
    p.rig = pair.rig;
    p.overlap_projector = slice.projector;
    p.output.projection = 2;
    p.output.src_width = kLens;
    p.output.src_height = kLens;
    p.output.dst_width = kW;
    p.output.dst_height = kH;
    p.lens_fovs = pair.lensFovs;
    p.orvane_type = 1; // a camera model without the lens-edge shift
    return p;
}

class StitchEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }

    // Stitches the pair with the record and reads the frame back (row 0 at the top).
    cv::Mat stitch(
        const vetest::FisheyePair& pair, const StitchParams& params, int textureType = 0, bool mipmaps = false)
    {
        Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
        EXPECT_TRUE(engine.initGeometry(kW, kH, 480, textureType));
        FrameBuffer fb = output(textureType == 1);
        EXPECT_TRUE(engine.drawGeometry(upload(pair.lenses[0], mipmaps), upload(pair.lenses[1], mipmaps), fb, params));
        return fb.getData();
    }

    vetest::GlTestContext gl;
};

// Prints a measured quality figure into the test log and returns it.
double measured(const std::string& what, double value)
{
    std::printf("[ measured ] %s: %.2f\n", what.c_str(), value);
    return value;
}

// Mean absolute error per row in `n` columns each side of a column boundary.
double seamStep(const cv::Mat& out, const cv::Mat& truth, int boundary, int n)
{
    double sum = 0;
    int rows = 0;
    for (int y = 0; y < out.rows; ++y) {
        const double polar = (y + 0.5) / out.rows * 180;
        if (polar < 30 || polar > 150)
            continue;
        double side[2] = { 0, 0 };
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < n; ++k) {
                const int x = s == 0 ? boundary - 1 - k : boundary + k;
                const cv::Vec4b a = out.at<cv::Vec4b>(y, x), b = truth.at<cv::Vec4b>(y, x);
                for (int c = 0; c < 3; ++c)
                    side[s] += std::abs(a[c] - b[c]) / (3.0 * n);
            }
        sum += std::fabs(side[0] - side[1]);
        ++rows;
    }
    return sum / rows;
}

} // namespace

TEST(BackwardMesh, SizesAndCorners)
{
    struct Case {
        int width, height, cols, rows;
    } cases[] = { { 1920, 960, 480, 240 }, { 1000, 333, 480, 159 }, { 1024, 512, 256, 128 }, { 1000, 1, 480, 0 },
        { 100, 50, 1, 0 }, { 0, 50, 480, 0 } };
    for (const Case& c : cases) {
        const VertexMesh m = Stitch360BackwardMeshEngine::makeBackwardMesh(c.width, c.height, c.cols);
        SCOPED_TRACE(c.height);
        if (c.rows == 0) {
            EXPECT_TRUE(m.vertices.empty());
            EXPECT_TRUE(m.indices.empty());
            continue;
        }
        ASSERT_EQ(m.vertices.size(), static_cast<size_t>(c.cols) * c.rows * 3);
        EXPECT_EQ(m.indices.size(), static_cast<size_t>(c.cols - 1) * (c.rows - 1) * 6);
        EXPECT_EQ(m.attributeSizes, std::vector<int> { 3 });
        EXPECT_EQ(m.vertices[0], -1.f);
        EXPECT_EQ(m.vertices[1], -1.f);
        EXPECT_EQ(m.vertices[m.vertices.size() - 3], 1.f);
        EXPECT_EQ(m.vertices[m.vertices.size() - 2], 1.f);
        // First cell: UL, U, L, U, C, L with C the first vertex of row 1, column 1.
        const uint32_t C = static_cast<uint32_t>(c.cols + 1);
        EXPECT_EQ(std::vector<uint32_t>(m.indices.begin(), m.indices.begin() + 6),
            (std::vector<uint32_t> { 0, 1, C - 1, 1, C, C - 1 }));
    }
}

TEST_F(StitchEngineTest, EveryProgramBuilds)
{
    Stitch360BackwardMeshEngine::registerPrograms();
    std::string report;
    EXPECT_TRUE(glsl::selfTest(&report)) << report;
    Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
    for (int t = 0; t <= 1; ++t)
        for (int i = 0; i <= 2; ++i)
            EXPECT_TRUE(engine.initShader(i, t)) << i << " " << t;
    // No fetch for these: an error, and the built program stays.
    EXPECT_FALSE(engine.initShader(3, 0));
    EXPECT_FALSE(engine.initShader(0, 2));
    EXPECT_NE(engine.program().programId(), 0u);
    EXPECT_FALSE(engine.initGeometry(kW, kH, 480, 2));
}

TEST_F(StitchEngineTest, StitchedPairGivesBackThePicture)
{
    // Hardware and bicubic fetches, from mipmapped lenses (the program works
    // out the level) and plain ones, and the 16-bit integer body.
    for (int interpolation : { 0, 1, 10, 11 }) {
        StitchParams p = baseParams(plainPair());
        p.interpolation_type = interpolation % 10;
        const cv::Mat out = stitch(plainPair(), p, 0, interpolation >= 10);
        ASSERT_EQ(out.size(), picture().size());
        EXPECT_GE(measured("PSNR, interpolation " + std::to_string(interpolation % 10)
                          + (interpolation >= 10 ? ", mipmaps" : ""),
                      vetest::psnrInBand(out, picture(), 30, 150)),
            35.0);
    }
    cv::Mat wide;
    picture().convertTo(wide, CV_16U, 257.0);
    vetest::FisheyePairOptions o;
    o.lensSize = kLens;
    const vetest::FisheyePair widePair = vetest::renderFisheyePair(wide, o);
    const cv::Mat out = stitch(widePair, baseParams(widePair), 1);
    ASSERT_EQ(out.type(), CV_16UC4);
    // The integer body filters by the mean of two one-axis interpolations, a softer filter.
    EXPECT_GE(measured("PSNR, 16-bit", vetest::psnrInBand(out, wide, 30, 150)), 33.0);
}

TEST_F(StitchEngineTest, SeamIsContinuousAndLensesAgree)
{
    const cv::Mat out = stitch(plainPair(), baseParams(plainPair()));
    // The lens boundary runs down the columns at longitude -90 and +90.
    EXPECT_LT(measured("seam step at -90", seamStep(out, picture(), kW / 4, 12)), 2.0);
    EXPECT_LT(measured("seam step at +90", seamStep(out, picture(), 3 * kW / 4, 12)), 2.0);

    // Each lens alone, as the unstitched export draws it.
    for (int interpolation : { 0, 5 }) {
        cv::Mat alone[2];
        for (int k = 0; k < 2; ++k) {
            Single360EquiEngine engine("Single360EquiEngine");
            ASSERT_TRUE(engine.initGeometry());
            opencv::Camera cam = plainPair().rig.cams[k];
            cam.fov = 200;
            ASSERT_TRUE(engine.prepareParameters(cam));
            FrameBuffer fb = output();
            ASSERT_TRUE(engine.drawGeometry(
                upload(plainPair().lenses[k]), fb, {}, cv::Matx33d::eye(), LensColor(), 0, interpolation));
            alone[k] = fb.getData();
        }
        // Where both lenses see (within 95 degrees of each axis), they agree.
        cv::Mat both(kH, kW, CV_8U, cv::Scalar(0));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double lon = ((x + 0.5) / kW * 360 - 180) * kDeg, pol = (y + 0.5) / kH * M_PI;
                const double z = std::sin(pol) * std::cos(lon);
                both.at<uchar>(y, x) = std::fabs(z) < std::cos(85 * kDeg) ? 255 : 0;
            }
        EXPECT_GT(cv::countNonZero(both), kW * kH / 20);
        EXPECT_GE(measured("lens agreement, interpolation " + std::to_string(interpolation),
                      vetest::psnrInBand(alone[0], alone[1], 30, 150, both)),
            40.0);
        // And each is the picture where its lens sees.
        for (int k = 0; k < 2; ++k)
            EXPECT_GE(measured("lens " + std::to_string(k) + " alone",
                          vetest::psnrInBand(alone[k], picture(), 30, 150, both)),
                35.0);
        // Beyond 100 degrees from a lens's axis its frame is black with alpha 1.
        const cv::Vec4b behind0 = alone[0].at<cv::Vec4b>(kH / 2, 2), behind1 = alone[1].at<cv::Vec4b>(kH / 2, kW / 2);
        EXPECT_EQ(behind0, cv::Vec4b(0, 0, 0, 255));
        EXPECT_EQ(behind1, cv::Vec4b(0, 0, 0, 255));
    }
}

TEST_F(StitchEngineTest, TurnsAndGainsGiveThePictureAsTheCpuDoes)
{
    const cv::Matx33d stab = rotY(25) * rotX(8);
    const cv::Matx33d shutter = rotY(-4) * rotX(3);
    vetest::FisheyePairOptions tinted;
    tinted.lensSize = kLens;
    // Lens 0 recorded with expo 0.8, red 1.1, blue 0.9; lens 1 with expo 0.9, red 0.95, blue 1.05.
    tinted.recordedGains = { { cv::Vec3f(0.72f, 0.8f, 0.88f), cv::Vec3f(0.945f, 0.9f, 0.855f) } };
    const vetest::FisheyePair tintedPair = vetest::renderFisheyePair(picture(), tinted);
    LensColor c0, c1;
    c0.expo = 0.8;
    c0.rb_gain = { { 1.1, 0.9 } };
    c1.expo = 0.9;
    c1.rb_gain = { { 0.95, 1.05 } };

    cv::Mat flipped;
    cv::flip(picture(), flipped, 0);
    struct Case {
        const char* name;
        const vetest::FisheyePair* pair;
        std::function<void(StitchParams&)> set;
        cv::Mat expected;
    } cases[] = {
        { "stabilisation", &plainPair(), [&](StitchParams& p) { p.output.rotation = stab; },
            vetest::turnEquirectangular(picture(), stab) },
        { "rolling shutter", &plainPair(),
            [&](StitchParams& p) {
                p.use_rolling_shutter = true;
                const cv::Matx33f m(shutter);
                for (int i = 0; i < StitchParams::kRollingShutterBands; ++i)
                    p.rs_matrices.insert(p.rs_matrices.end(), m.val, m.val + 9);
            },
            // The matrices go to the program as stored, so the program's
            // transpose of a matrix is the row-major matrix itself.
            vetest::turnEquirectangular(picture(), shutter) },
        { "lens gains", &tintedPair,
            [&](StitchParams& p) {
                p.lens_colors = { c0, c1 };
            },
            picture() },
        { "flipped output", &plainPair(), [&](StitchParams& p) { p.y_flip = true; }, flipped },
    };
    for (const Case& c : cases) {
        StitchParams p = baseParams(*c.pair);
        const cv::Mat untouched = stitch(*c.pair, p);
        c.set(p);
        const cv::Mat out = stitch(*c.pair, p);
        const double match = measured(c.name, vetest::psnrInBand(out, c.expected, 30, 150));
        EXPECT_GE(match, 33.0) << c.name;
        // The effect is real: without it the frame is far from the expectation.
        EXPECT_LT(vetest::psnrInBand(untouched, c.expected, 30, 150), match - 8) << c.name;
    }
}

TEST_F(StitchEngineTest, ProgramValuesFromTheRecord)
{
    // Gains, flow decoding and the lens-cover switch as the program gets them.
    Texture byteFlow, floatFlow;
    ASSERT_TRUE(byteFlow.initFromMat(cv::Mat(4, 4, CV_8UC1, cv::Scalar(200))));
    ASSERT_TRUE(floatFlow.initFromMat(cv::Mat(4, 4, CV_32FC1, cv::Scalar(3))));
    LensColor strong;
    strong.expo = 2;
    strong.rb_gain = { { 1.5, 0.5 } };
    struct Case {
        std::vector<LensColor> colors;
        const Texture* flow;
        bool cover;
        cv::Vec3f gain0;
        float minval, multiplier;
        int opticalFlow;
        float fpb;
    } cases[] = {
        { { strong, LensColor() }, &byteFlow, false, { 3, 2, 1 }, -50, 4, 1, 0 },
        { { strong }, &floatFlow, false, { 1, 1, 1 }, 0, 255, 1, 0 },
        { { strong, strong, strong }, &floatFlow, true, { 1, 1, 1 }, 0, 255, 0, -0.061f },
    };
    for (const Case& c : cases) {
        Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
        ASSERT_TRUE(engine.initGeometry(64, 32, 16, 0));
        StitchParams p = baseParams(plainPair());
        p.lens_colors = c.colors;
        p.flow_u = *c.flow;
        p.use_optical_flow = true;
        p.lens_cover_on = c.cover;
        FrameBuffer fb;
        ASSERT_TRUE(fb.init(GL_TEXTURE_2D, 64, 32, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
        Texture lens = upload(cv::Mat(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
        ASSERT_TRUE(engine.drawGeometry(lens, lens, fb, p));
        EXPECT_TRUE(p.use_optical_flow); // the caller's record is untouched
        const GLuint prog = engine.program().programId();
        float gain[3], minval = 0, multiplier = 0, fpb;
        glGetUniformfv(prog, glGetUniformLocation(prog, "rgb_gain0"), gain);
        glGetUniformfv(prog, glGetUniformLocation(prog, "focal_param_bottom"), &fpb);
        EXPECT_EQ(cv::Vec3f(gain[0], gain[1], gain[2]), c.gain0);
        EXPECT_FLOAT_EQ(fpb, c.fpb);
        // Without optical flow the draw's program has no flow stage at all.
        const GLint flowAt = glGetUniformLocation(prog, "use_optical_flow");
        int flow = 0;
        if (flowAt >= 0)
            glGetUniformiv(prog, flowAt, &flow);
        EXPECT_EQ(flow, c.opticalFlow);
        if (c.opticalFlow) {
            glGetUniformfv(prog, glGetUniformLocation(prog, "flow_scale_minval"), &minval);
            glGetUniformfv(prog, glGetUniformLocation(prog, "flow_scale_multiplier"), &multiplier);
            EXPECT_EQ(minval, c.minval);
            EXPECT_EQ(multiplier, c.multiplier);
        }
    }
}

TEST_F(StitchEngineTest, UnusableInputsDrawNothing)
{
    Texture rect;
    ASSERT_TRUE(
        rect.init(GL_TEXTURE_RECTANGLE, 8, 8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    struct Case {
        const char* name;
        std::function<void(StitchParams&)> spoil;
        bool rectangles;
    } cases[] = {
        { "one camera", [](StitchParams& p) { p.rig.cams.resize(1); }, false },
        { "no overlap projector", [](StitchParams& p) { p.overlap_projector.reset(); }, false },
        { "one field table", [](StitchParams& p) { p.lens_fovs.resize(1); }, false },
        { "short field table", [](StitchParams& p) { p.lens_fovs[1].resize(359); }, false },
        { "field not a number", [](StitchParams& p) { p.lens_fovs[0][17] = std::nanf(""); }, false },
        { "field beyond a hemisphere", [](StitchParams& p) { p.lens_fovs[1][200] = 181.f; }, false },
        { "focal not a number", [](StitchParams& p) { p.rig.cams[0].fx = std::nan(""); }, false },
        { "infinite distortion", [](StitchParams& p) { p.rig.cams[1].D[2] = INFINITY; }, false },
        { "lens image without pixels", [](StitchParams& p) { p.rig.cams[0].width = 0; }, false },
        { "unknown interpolation", [](StitchParams& p) { p.interpolation_type = 4; }, false },
        { "external images", [](StitchParams&) {}, true },
    };
    for (const Case& c : cases) {
        Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
        ASSERT_TRUE(engine.initGeometry(64, 32, 16, 0));
        StitchParams p = baseParams(plainPair());
        c.spoil(p);
        FrameBuffer fb;
        ASSERT_TRUE(fb.init(GL_TEXTURE_2D, 64, 32, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
        fb.clearColor(0.2f, 0.4f, 0.6f, 1.f);
        Texture lens = upload(cv::Mat(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
        EXPECT_FALSE(engine.drawGeometry(c.rectangles ? rect : lens, c.rectangles ? rect : lens, fb, p)) << c.name;
        const cv::Mat after = fb.getData();
        EXPECT_EQ(after.at<cv::Vec4b>(16, 32), cv::Vec4b(153, 102, 51, 255)) << c.name;
    }
}

TEST_F(StitchEngineTest, FieldTableOfEachAzimuthMovesTheSeam)
{
    // Lens 1 recorded at half brightness and no colour correction: the frame
    // shows which lens each pixel came from. Narrowing lens 0's field at
    // azimuths 90..100 (the rows 80..90 degrees from the top at longitude +90)
    // pulls the seam toward lens 0 there only.
    vetest::FisheyePairOptions o;
    o.lensSize = kLens;
    o.recordedGains = { { cv::Vec3f(1, 1, 1), cv::Vec3f(0.5f, 0.5f, 0.5f) } };
    const vetest::FisheyePair pair = vetest::renderFisheyePair(picture(), o);
    StitchParams p = baseParams(pair);
    p.lens_fovs.assign(2, std::vector<float>(360, 97.f));
    for (int d = 90; d <= 100; ++d)
        p.lens_fovs[0][d] = 80.f;
    const cv::Mat out = stitch(pair, p);
    p.lens_fovs[0].assign(360, 97.f);
    const cv::Mat even = stitch(pair, p);
    const int column = static_cast<int>((86.0 + 180) / 360 * kW); // longitude 86: 4 degrees inside lens 0
    auto share = [&](const cv::Mat& frame, double polarFrom, double polarTo) {
        double ratio = 0;
        int n = 0;
        for (int y = 0; y < kH; ++y) {
            const double polar = (y + 0.5) / kH * 180;
            if (polar < polarFrom || polar > polarTo)
                continue;
            const cv::Vec4b a = frame.at<cv::Vec4b>(y, column), b = picture().at<cv::Vec4b>(y, column);
            ratio += (a[0] + a[1] + a[2] + 1.0) / (b[0] + b[1] + b[2] + 1.0);
            ++n;
        }
        return ratio / n;
    };
    EXPECT_LT(share(out, 82, 88), 0.6); // lens 1 there
    EXPECT_GT(share(out, 65, 75), 0.8); // lens 0 elsewhere
    EXPECT_GT(share(out, 95, 105), 0.8);
    EXPECT_GT(share(even, 82, 88), 0.8);
}

TEST_F(StitchEngineTest, FlowMovesTheSeamBandOnly)
{
    // Zero flow (byte 200 decodes to 0 pixels), with and without the dynamic
    // stitch, gives back the picture; a flow of 8 pixels changes the blend
    // band around the lens boundary and nothing else.
    const StitchSliceObservation slice = prepareStitch360_Equi(1066, 400, 20);
    auto flowTexture = [&](const cv::Mat& value) {
        Texture t;
        EXPECT_TRUE(t.initFromMat(value));
        return t;
    };
    const Texture zero = flowTexture(cv::Mat(slice.height, slice.width, CV_8UC1, cv::Scalar(200)));
    const Texture zeroAverage = flowTexture(cv::Mat(360, 1, CV_8UC1, cv::Scalar(200)));
    const Texture eight = flowTexture(cv::Mat(slice.height, slice.width, CV_32FC1, cv::Scalar(8.f)));
    const Texture none = flowTexture(cv::Mat(slice.height, slice.width, CV_32FC1, cv::Scalar(0.f)));

    StitchParams p = baseParams(plainPair());
    const cv::Mat plain = stitch(plainPair(), p);
    p.use_optical_flow = true;
    p.flow_u = p.flow_v = p.flow_inv_u = p.flow_inv_v = zero;
    p.avg_flow_u = p.avg_flow_v = p.avg_flow_inv_u = p.avg_flow_inv_v = zeroAverage;
    for (bool dynamic : { false, true }) {
        p.use_dynamic_stitch = dynamic;
        p.use_dynamic_stitch_twice = false;
        EXPECT_GE(measured(std::string("zero flow, dynamic ") + (dynamic ? "on" : "off"),
                      vetest::psnrInBand(stitch(plainPair(), p), plain, 30, 150)),
            45.0);
    }
    p.use_dynamic_stitch = false;
    p.flow_u = eight;
    p.flow_v = p.flow_inv_u = p.flow_inv_v = none;
    const cv::Mat moved = stitch(plainPair(), p);
    cv::Mat band(kH, kW, CV_8U), outside(kH, kW, CV_8U);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double lon = std::fabs((x + 0.5) / kW * 360 - 180);
            band.at<uchar>(y, x) = std::fabs(lon - 90) < 6 ? 255 : 0;
            outside.at<uchar>(y, x) = std::fabs(lon - 90) > 12 ? 255 : 0;
        }
    EXPECT_LT(measured("8-pixel flow, seam band", vetest::psnrInBand(moved, plain, 30, 150, band)), 40.0);
    EXPECT_GE(measured("8-pixel flow, elsewhere", vetest::psnrInBand(moved, plain, 30, 150, outside)), 50.0);
}

TEST_F(StitchEngineTest, SingleLensGainsCentreAndRefusals)
{
    // A flat grey lens: the frame's centre looks along +z, into lens 0.
    opencv::Camera cam = plainPair().rig.cams[0];
    cam.fov = 200;
    const cv::Mat grey(kLens, kLens, CV_8UC4, cv::Scalar(120, 120, 120, 255));
    LensColor color;
    color.expo = 1.2;
    color.rb_gain = { { 1.1, 0.9 } };
    struct Case {
        int type;
        cv::Vec3f divisor; // blue, green, red
    } cases[] = { { 0, { 1, 1, 1 } }, { 2, { 1, 1, 1 } }, { 1, { 1.08f, 1.2f, 1.32f } } };
    for (const Case& c : cases) {
        Single360EquiEngine engine("Single360EquiEngine");
        ASSERT_TRUE(engine.initGeometry());
        ASSERT_TRUE(engine.prepareParameters(cam));
        FrameBuffer fb = output();
        ASSERT_TRUE(engine.drawGeometry(upload(grey), fb, {}, cv::Matx33d::eye(), color, c.type, 0));
        const GLuint prog = engine.program().programId();
        float gain[3];
        glGetUniformfv(prog, glGetUniformLocation(prog, "rgb_gain"), gain);
        EXPECT_NEAR(gain[0], 1.32, 1e-5);
        EXPECT_NEAR(gain[1], 1.2, 1e-5);
        EXPECT_NEAR(gain[2], 1.08, 1e-5);
        const cv::Vec4b centre = fb.getData().at<cv::Vec4b>(kH / 2, kW / 2);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(centre[ch], 120 / c.divisor[ch], 1.0) << c.type << " " << ch;
    }
    Single360EquiEngine engine("Single360EquiEngine");
    FrameBuffer fb = output();
    EXPECT_FALSE(engine.drawGeometry(upload(grey), fb, {}, cv::Matx33d::eye(), color, 0, 0)); // not set up
    ASSERT_TRUE(engine.initGeometry());
    cam.fx = -1;
    EXPECT_FALSE(engine.prepareParameters(cam));
    cam.fx = 100;
    cam.cy = std::nan("");
    EXPECT_FALSE(engine.prepareParameters(cam));
    EXPECT_FALSE(engine.drawGeometry(upload(grey), fb, {}, cv::Matx33d::eye(), color, 0, 0));
}

TEST_F(StitchEngineTest, SmallOutputsReadCoarserLevels)
{
    // A 256 x 128 frame from 640-pixel lenses: about four lens pixels a frame
    // pixel. With mipmaps the program reads a coarser level and the frame is
    // close to the picture reduced by area; without, the stripes alias.
    constexpr int w = 256, h = 128;
    cv::Mat reduced;
    cv::resize(picture(), reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    double quality[2];
    for (int mip = 0; mip < 2; ++mip) {
        Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
        ASSERT_TRUE(engine.initGeometry(w, h, 128, 0));
        StitchParams p = baseParams(plainPair());
        p.output.dst_width = w;
        p.output.dst_height = h;
        FrameBuffer fb = output(false, w, h);
        ASSERT_TRUE(engine.drawGeometry(
            upload(plainPair().lenses[0], mip == 1), upload(plainPair().lenses[1], mip == 1), fb, p));
        quality[mip] = measured(
            mip ? "reduced, mipmaps" : "reduced, base level only", vetest::psnrInBand(fb.getData(), reduced, 30, 150));
    }
    EXPECT_GT(quality[1], quality[0] + 2.0);
    EXPECT_GE(quality[1], 28.0);
}

TEST_F(StitchEngineTest, OneEngineFollowsTheStagesEachDrawNeeds)
{
    // One engine, draws alternating with and without rolling shutter and with a
    // change of interpolation: each frame is right, and the programs of the
    // stage sets are kept rather than rebuilt.
    const cv::Matx33d shutter = rotY(-4) * rotX(3);
    StitchParams plain = baseParams(plainPair());
    StitchParams turned = plain;
    turned.use_rolling_shutter = true;
    const cv::Matx33f m(shutter);
    for (int i = 0; i < StitchParams::kRollingShutterBands; ++i)
        turned.rs_matrices.insert(turned.rs_matrices.end(), m.val, m.val + 9);
    const cv::Mat turnedPicture = vetest::turnEquirectangular(picture(), shutter);
    Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
    ASSERT_TRUE(engine.initGeometry(kW, kH, 480, 0));
    const Texture lens0 = upload(plainPair().lenses[0]), lens1 = upload(plainPair().lenses[1]);
    GLuint programs[2] = { 0, 0 };
    for (int pass = 0; pass < 4; ++pass) {
        const bool rs = pass % 2 == 1;
        FrameBuffer fb = output();
        ASSERT_TRUE(engine.drawGeometry(lens0, lens1, fb, rs ? turned : plain));
        EXPECT_GE(vetest::psnrInBand(fb.getData(), rs ? turnedPicture : picture(), 30, 150), 35.0) << pass;
        if (pass < 2)
            programs[pass] = engine.program().programId();
        else
            EXPECT_EQ(engine.program().programId(), programs[pass % 2]) << pass;
    }
    EXPECT_NE(programs[0], programs[1]);
    plain.interpolation_type = 1;
    FrameBuffer fb = output();
    ASSERT_TRUE(engine.drawGeometry(lens0, lens1, fb, plain));
    EXPECT_EQ(engine.interpolationType(), 1);
    EXPECT_GE(vetest::psnrInBand(fb.getData(), picture(), 30, 150), 40.0);
}

TEST_F(StitchEngineTest, RollingShutterRowsTurnEachSensorRowBackToTheFrameCentre)
{
    // A camera turning while its sensors are read out, top row of each stored
    // lens image first: each row saw the picture from its own orientation
    // R(b), b the row's band position as the stitch computes it. The row
    // table holds R(c)^T R(b) per band as the rolling-shutter solve gives it,
    // c the frame's centre; stitched with it, every row is turned back to
    // where the centre looked. The same table transposed (the rows turned the
    // other way) or no correction leave the shutter's wobble in.
    const cv::Matx33d centre = vetest::readoutSweep(39.5);
    vetest::FisheyePairOptions o;
    o.lensSize = kLens;
    o.readoutTurn = vetest::readoutSweepTurn();
    const vetest::FisheyePair shuttered = vetest::renderFisheyePair(picture(), o);
    const cv::Mat truth = vetest::turnEquirectangular(picture(), centre);
    const auto cases = vetest::readoutSweepCases(38.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StitchParams p = baseParams(shuttered);
        p.use_rolling_shutter = c.correct;
        p.rs_matrices = rollingShutterTable(vetest::readoutSweepRows(c.inverse));
        const double quality = measured(c.name, vetest::psnrInBand(stitch(shuttered, p), truth, 30, 150));
        EXPECT_GE(quality, c.atLeast);
        EXPECT_LT(quality, c.below);
    }
}

TEST_F(StitchEngineTest, LensEdgeShiftOfCameraModelZeroStaysNearTheHorizontalAxis)
{
    // Camera model 0 shifts lens samples in a thin ring near each lens's edge,
    // close to the image's horizontal axis on the side of smaller u: for both
    // lenses that is the lens boundary at the horizon, longitude -90 for lens 0
    // and +90 for lens 1. Everything else is as for another model. A picture
    // of fine vertical stripes shows a shift along the longitude there.
    cv::Mat stripes(kH, kW, CV_8UC4);
    for (int x = 0; x < kW; ++x)
        stripes.col(x).setTo((x / 3) % 2 ? cv::Scalar(200, 180, 160, 255) : cv::Scalar(40, 60, 80, 255));
    cv::GaussianBlur(stripes, stripes, cv::Size(3, 3), 0.8);
    vetest::FisheyePairOptions o;
    o.lensSize = kLens;
    const vetest::FisheyePair pair = vetest::renderFisheyePair(stripes, o);
    StitchParams p = baseParams(pair);
    p.orvane_type = 1;
    const cv::Mat other = stitch(pair, p);
    p.orvane_type = 0;
    const cv::Mat model0 = stitch(pair, p);
    cv::Mat window[2], outside(kH, kW, CV_8U, cv::Scalar(255));
    for (int k = 0; k < 2; ++k) {
        window[k] = cv::Mat(kH, kW, CV_8U, cv::Scalar(0));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double lon = (x + 0.5) / kW * 360 - 180, polar = (y + 0.5) / kH * 180;
                if (std::fabs(lon - (k == 0 ? -90 : 90)) < 15 && std::fabs(polar - 90) < 20) {
                    window[k].at<uchar>(y, x) = 255;
                    outside.at<uchar>(y, x) = 0;
                }
            }
        EXPECT_LT(measured("edge shift, window of lens " + std::to_string(k),
                      vetest::psnrInBand(model0, other, 0, 180, window[k])),
            50.0);
    }
    EXPECT_GE(measured("edge shift, elsewhere", vetest::psnrInBand(model0, other, 0, 180, outside)), 60.0);
}

TEST_F(StitchEngineTest, PlanarOutputLooksThroughAFlatView)
{
    // A 90-degree square planar view from the centre: pixel (i, j) looks along
    // (x, y, 1) with x, y the pixel centre in -1..1 (y downwards).
    constexpr int n = 256;
    cv::Mat rays(n, n, CV_32FC3);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const cv::Vec3f r((i + 0.5f) / n * 2 - 1, (j + 0.5f) / n * 2 - 1, 1.f);
            rays.at<cv::Vec3f>(j, i) = r / cv::norm(r);
        }
    const cv::Mat expected = vetest::samplePicture(picture(), rays);
    StitchParams p = baseParams(plainPair());
    p.output.projection = 1;
    p.output.fov = 90;
    p.output.ratio = 1;
    p.output.pos_offset = 0;
    p.output.dst_width = n;
    p.output.dst_height = n;
    Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
    ASSERT_TRUE(engine.initGeometry(n, n, 128, 0));
    FrameBuffer fb = output(false, n, n);
    ASSERT_TRUE(engine.drawGeometry(upload(plainPair().lenses[0]), upload(plainPair().lenses[1]), fb, p));
    EXPECT_GE(measured("planar view", vetest::psnrInBand(fb.getData(), expected, 0, 180)), 35.0);
}

TEST_F(StitchEngineTest, RegionsDrawTheFrameOfTheWholeMesh)
{
    // Drawn by region (each lens sampled only where its weight is not exactly
    // 0 over a whole triangle) or in one piece, the frame is the same to the
    // last bit of a float target; the regions cover the mesh, and a frame with
    // a seam band has triangles of all three.
    const StitchSliceObservation slice = prepareStitch360_Equi(1066, 400, 20);
    auto texture = [](const cv::Mat& value) {
        Texture t;
        EXPECT_TRUE(t.initFromMat(value));
        return t;
    };
    const Texture flow = texture(cv::Mat(slice.height, slice.width, CV_32FC1, cv::Scalar(6.f)));
    const Texture average = texture(cv::Mat(360, 1, CV_8UC1, cv::Scalar(212)));
    const cv::Matx33f shutter(rotY(-4) * rotX(3));
    LensColor strong;
    strong.expo = 2;
    strong.rb_gain = { { 1.5, 0.5 } };
    LensColor dark;
    dark.expo = 0;
    struct Case {
        const char* name;
        std::function<void(StitchParams&)> set;
        bool mipmaps;
        bool split; // all three regions drawn
    } cases[] = {
        { "plain", [](StitchParams&) {}, false, true },
        { "mipmapped lenses", [](StitchParams&) {}, true, true },
        { "bicubic", [](StitchParams& p) { p.interpolation_type = 1; }, true, true },
        { "narrow seam", [](StitchParams& p) { p.use_shell_optimization = true; p.feather = 40.f; }, false, true },
        { "camera model 0", [](StitchParams& p) { p.orvane_type = 0; }, false, true },
        { "lens colours", [&](StitchParams& p) { p.lens_color_on = 1; p.lens_colors = { strong, LensColor() }; },
            false, true },
        { "rolling shutter",
            [&](StitchParams& p) {
                p.use_rolling_shutter = true;
                for (int i = 0; i < StitchParams::kRollingShutterBands; ++i)
                    p.rs_matrices.insert(p.rs_matrices.end(), shutter.val, shutter.val + 9);
            },
            false, true },
        { "seam flow, dynamic",
            [&](StitchParams& p) {
                p.use_optical_flow = true;
                p.use_dynamic_stitch = true;
                p.flow_u = p.flow_v = p.flow_inv_u = p.flow_inv_v = flow;
                p.avg_flow_u = p.avg_flow_v = p.avg_flow_inv_u = p.avg_flow_inv_v = average;
            },
            true, true },
        { "lens cover", [](StitchParams& p) { p.lens_cover_on = true; }, false, true },
        { "turned planar view",
            [](StitchParams& p) {
                p.output.projection = 1;
                p.output.fov = 120.f;
                p.output.rotation = rotY(80) * rotX(20);
            },
            false, true },
        // A lens gain of 0 would turn the unused lens's zero into a NaN: drawn in one piece.
        { "gain of zero", [&](StitchParams& p) { p.lens_color_on = 1; p.lens_colors = { dark, strong }; }, false,
            false },
    };
    for (const Case& c : cases) {
        StitchParams p = baseParams(plainPair());
        c.set(p);
        const Texture lens0 = upload(plainPair().lenses[0], c.mipmaps), lens1 = upload(plainPair().lenses[1], c.mipmaps);
        cv::Mat frames[2];
        std::array<int, 3> regions[2];
        for (int split = 0; split < 2; ++split) {
            Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
            ASSERT_TRUE(engine.initGeometry(kW, kH, 480, 0));
            engine.setSplitDraw(split == 1);
            FrameBuffer fb;
            ASSERT_TRUE(fb.init(GL_TEXTURE_2D, kW, kH, GL_RGBA32F, GL_BGRA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
            fb.clearColor(0.1f, 0.2f, 0.3f, 0.4f);
            // Twice: the second draw reuses the grouping of the first.
            ASSERT_TRUE(engine.drawGeometry(lens0, lens1, fb, p)) << c.name;
            ASSERT_TRUE(engine.drawGeometry(lens0, lens1, fb, p)) << c.name;
            frames[split] = fb.getData();
            regions[split] = engine.lastRegionTriangles();
        }
        const int triangles = 2 * 479 * (480 * kH / kW - 1);
        EXPECT_EQ(regions[0][0], triangles) << c.name;
        EXPECT_EQ(regions[1][0] + regions[1][1] + regions[1][2], triangles) << c.name;
        if (c.split) {
            EXPECT_GT(regions[1][0], 0) << c.name;
            EXPECT_GT(regions[1][1], triangles / 4) << c.name;
            EXPECT_GT(regions[1][2], triangles / 4) << c.name;
        } else {
            EXPECT_EQ(regions[1][0], triangles) << c.name;
        }
        ASSERT_EQ(frames[0].type(), frames[1].type()) << c.name;
        ASSERT_EQ(frames[0].size(), frames[1].size()) << c.name;
        EXPECT_EQ(std::memcmp(frames[0].data, frames[1].data, frames[0].total() * frames[0].elemSize()), 0) << c.name;
    }
}
