// The seam stage against ground truth: overlap slices of a rendered lens pair
// against the CPU warp of the lenses, the pre-process stage against its
// definition, the flow of a pair with a near object (parallax) against the
// object's known disparity, and the stitched seam with that flow and with the
// lens colours estimated from the slices against the scene seen from the rig
// centre.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/color/color_calculator.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/flowcalculator.h"
#include "ve_cv_core/opengl/shaderlibrary.h"
#include "ve_cv_core/opengl/slicepreprocessengine.h"
#include "ve_cv_core/opengl/slicewarpingengine.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"
#include "ve_cv_core/projector.h"
#include "ve_cv_core/warper.h"

using namespace velmor;

namespace {

constexpr int kW = 1024, kH = 512, kLens = 640;

const StitchSliceObservation& slice()
{
    static const StitchSliceObservation s = prepareStitch360_Equi(1066, 400, 20);
    return s;
}

cv::Mat picture(double scale = 1.0)
{
    cv::Mat bgr = vetest::syntheticPanorama(kW, kH), bgra;
    if (scale != 1.0)
        bgr.convertTo(bgr, -1, scale);
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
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

const vetest::ParallaxOptions& parallaxOptions()
{
    static const vetest::ParallaxOptions o = [] {
        vetest::ParallaxOptions p;
        p.pair.lensSize = kLens;
        return p;
    }();
    return o;
}

const vetest::FisheyePair& parallaxPair()
{
    static const vetest::FisheyePair pair = vetest::renderParallaxPair(picture(), parallaxOptions());
    return pair;
}

Texture upload(const cv::Mat& image)
{
    Texture t;
    EXPECT_TRUE(t.init(
        GL_TEXTURE_2D, image.cols, image.rows, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_TRUE(t.setData(image));
    return t;
}

Texture uploadFloat(const cv::Mat& field)
{
    Texture t;
    EXPECT_TRUE(t.initFromMat(field));
    return t;
}

FrameBuffer target(
    int width, int height, GLenum internal = GL_RGBA8, GLenum format = GL_BGRA, GLenum type = GL_UNSIGNED_BYTE)
{
    FrameBuffer fb;
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, width, height, internal, format, type, GL_CLAMP_TO_EDGE, GL_LINEAR));
    return fb;
}

StitchParams baseParams(const vetest::FisheyePair& pair)
{
    StitchParams p;
    p.rig = pair.rig;
    p.overlap_projector = slice().projector;
    p.output.projection = 2;
    p.output.src_width = kLens;
    p.output.src_height = kLens;
    p.output.dst_width = kW;
    p.output.dst_height = kH;
    p.lens_fovs = pair.lensFovs;
    p.orvane_type = 1;
    p.use_dynamic_stitch = false;
    p.use_dynamic_stitch_twice = false;
    return p;
}

double measured(const std::string& what, double value)
{
    std::printf("[ measured ] %s: %.3f\n", what.c_str(), value);
    return value;
}

// The angle (degrees) of the output pixel's ray from the seam plane between
// the lenses: output pixel (i, j) looks along longitude a and polar angle b
// (from -y) of the record's equirectangular output, direction
// (sin b sin a, -cos b, sin b cos a); lens 0 looks along +z.
double seamAngle(int x, int y)
{
    const double a = ((x + 0.5) / kW * 360 - 180) * M_PI / 180, b = (y + 0.5) / kH * M_PI;
    return std::asin(std::sin(b) * std::cos(a)) * 180 / M_PI;
}

// Output pixels whose angle from the seam plane lies in [from, to] degrees
// (signed: positive on lens 0's side), away from the poles.
cv::Mat seamSide(double from, double to)
{
    cv::Mat m(kH, kW, CV_8U, cv::Scalar(0));
    for (int y = kH / 6; y < kH * 5 / 6; ++y)
        for (int x = 0; x < kW; ++x) {
            const double s = seamAngle(x, y);
            if (s >= from && s <= to)
                m.at<uchar>(y, x) = 255;
        }
    return m;
}

// The slice geometry on the CPU, as the programs use it: slice coordinates
// (0..1 across, 0..1 along) to a rig ray and back.
struct SliceGeometry {
    cv::Matx33d R;
    double h0, h1, v0, v1;

    SliceGeometry()
    {
        const std::vector<float> r = slice().projector->getRotation();
        for (int i = 0; i < 9; ++i)
            R.val[i] = r[i];
        h0 = slice().projector->hFov[0];
        h1 = slice().projector->hFov[1];
        v0 = slice().projector->vFov[0];
        v1 = slice().projector->vFov[1];
    }
    cv::Vec3d ray(double x, double y) const
    {
        const double a = x * (h1 - h0) + h0, b = y * (v1 - v0) + v0;
        return R.t() * cv::Vec3d(-std::cos(a), std::sin(a) * std::sin(b), std::sin(a) * std::cos(b));
    }
    cv::Point2d coords(const cv::Vec3d& p) const
    {
        const cv::Vec3d q = R * p;
        const double b = -std::atan2(-q[1], q[2]);
        const double a = M_PI - std::acos(std::max(-1.0, std::min(1.0, q[0] / cv::norm(q))));
        return cv::Point2d((a - h0) / (h1 - h0), (b - v0) / (v1 - v0));
    }
};

// True when slice `lens` shows its own lens along the rig ray P.
bool ownLens(const vetest::FisheyePair& pair, int lens, const cv::Vec3d& P)
{
    const double fai = std::atan2(P[0], P[1]) * 180 / M_PI;
    const int fovIdx = static_cast<int>(std::fmod(std::floor(fai + 360), 360.0));
    const double theta0 = std::asin(-P[2]) * 180 / M_PI + 90;
    return lens == 0 ? theta0 < pair.lensFovs[0][fovIdx] : 180 - theta0 < pair.lensFovs[1][fovIdx];
}

// The gradient stage on the CPU: 16 taps of a 3 x 3 Sobel on the luma of a
// linearly filtered, edge-clamped source, each capped at 1, averaged, and 0
// unless above 15/255.
cv::Mat gradientReference(const cv::Mat& source, int width, int height)
{
    auto luma = [&](double u, double v) {
        const double x = u * source.cols - 0.5, y = v * source.rows - 0.5;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        auto at = [&](int xx, int yy) {
            const cv::Vec4b p = source.at<cv::Vec4b>(
                std::max(0, std::min(source.rows - 1, yy)), std::max(0, std::min(source.cols - 1, xx)));
            return (0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]) / 255.0;
        };
        return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0))
            + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
    };
    const double tx = 1.0 / source.cols, ty = 1.0 / source.rows;
    cv::Mat out(height, width, CV_32F);
    for (int oy = 0; oy < height; ++oy)
        for (int ox = 0; ox < width; ++ox) {
            const double u = (ox + 0.5) / width, v = (oy + 0.5) / height;
            double sum = 0;
            for (int m = -1; m <= 2; ++m)
                for (int n = -1; n <= 2; ++n) {
                    const double cu = u + n * tx, cv_ = v + m * ty;
                    double L[3][3];
                    for (int i = -1; i <= 1; ++i)
                        for (int j = -1; j <= 1; ++j)
                            L[i + 1][j + 1] = luma(cu + j * tx, cv_ + i * ty);
                    const double sx = L[0][0] + 2 * L[1][0] + L[2][0] - L[0][2] - 2 * L[1][2] - L[2][2];
                    const double sy = L[0][0] + 2 * L[0][1] + L[0][2] - L[2][0] - 2 * L[2][1] - L[2][2];
                    sum += std::min(std::max(std::fabs(sx), std::fabs(sy)), 1.0);
                }
            const double avg = sum / 16;
            out.at<float>(oy, ox) = avg > 15.0 / 255.0 ? static_cast<float>(avg) : 0.f;
        }
    return out;
}

class SeamEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }

    // Slice idx of the pair drawn at width x height (rows in GL order).
    cv::Mat drawSlice(const vetest::FisheyePair& pair, int idx, int width, int height, bool gray = false, int grid = 16)
    {
        SliceWarpingEngine engine("SliceWarpingEngine");
        EXPECT_TRUE(engine.initGeometry(width, height, grid, false));
        FrameBuffer fb = target(width, height);
        EXPECT_TRUE(engine.drawGeometry(
            upload(pair.lenses[0]), upload(pair.lenses[1]), fb, idx, slice().projector, baseParams(pair), false, gray));
        return fb.getData();
    }

    // The render worker's seam flow: slices at 416 x 4264, their gradients at
    // flow resolution, and the flow of the gradients (u, v, inverse u, inverse v).
    std::array<cv::Mat, 4> seamFlow(const vetest::FisheyePair& pair, std::array<cv::Mat, 2>* gradients = nullptr)
    {
        const int fw = slice().width, fh = slice().height;
        SliceWarpingEngine warp("SliceWarpingEngine");
        EXPECT_TRUE(warp.initGeometry(4 * fw, 4 * fh, 16, false));
        SlicePreprocessEngine pre("SlicePreprocessEngine");
        EXPECT_TRUE(pre.initGeometry());
        std::array<cv::Mat, 2> g;
        for (int idx = 0; idx < 2; ++idx) {
            FrameBuffer big = target(4 * fw, 4 * fh);
            EXPECT_TRUE(warp.drawGeometry(upload(pair.lenses[0]), upload(pair.lenses[1]), big, idx, slice().projector,
                baseParams(pair), false, false));
            FrameBuffer small = target(fw, fh, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
            pre.drawGradient(big.texture(), small);
            g[idx] = small.getData();
        }
        if (gradients)
            *gradients = g;
        FlowCalculator flow;
        flow.setInputParams(fw, fh, false, FlowCalculator::PRESET_MEDIUM);
        std::array<cv::Mat, 4> fields;
        flow.updateFlow(g[0], g[1], fields, true, cv::Mat());
        return fields;
    }

    vetest::GlTestContext gl;
};

} // namespace

TEST_F(SeamEngineTest, ProgramsBuildAndTheGridHasItsShape)
{
    SliceWarpingEngine::registerPrograms();
    SlicePreprocessEngine::registerPrograms();
    std::string report;
    EXPECT_TRUE(glsl::selfTest(&report)) << report;

    struct Case {
        int width, height, grid;
        bool yuv, ok;
        size_t vertices, triangles;
    } cases[] = {
        { 416, 4264, 16, false, true, 16 * 164, 15 * 163 * 2 }, { 104, 1066, 16, false, true, 16 * 164, 15 * 163 * 2 },
        { 416, 4264, 16, true, false, 0, 0 }, // external images: refused
        { 416, 4264, 1, false, false, 0, 0 }, // one column
        { 4264, 1066, 16, false, true, 16 * 4, 15 * 3 * 2 }, { 4264, 100, 16, false, false, 0, 0 }, // a single row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " grid " + std::to_string(c.grid));
        SliceWarpingEngine engine("SliceWarpingEngine");
        EXPECT_EQ(engine.initGeometry(c.width, c.height, c.grid, c.yuv), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(engine.mesh().vertices.size(), c.vertices * 3);
        EXPECT_EQ(engine.mesh().indices.size(), c.triangles * 3);
    }
}

TEST_F(SeamEngineTest, SlicesMatchTheCpuWarpOfTheLenses)
{
    const vetest::FisheyePair& pair = plainPair();
    const int w = slice().width, h = slice().height;
    ASSERT_EQ(w, 104);
    ASSERT_EQ(h, 1066);
    // Each lens warped into the slice on the CPU.
    cv::Mat warped[2];
    for (int k = 0; k < 2; ++k) {
        Warper warper;
        ASSERT_TRUE(
            warper.initFromObservations(CameraFactory::makeObservation(pair.rig.cams[k], -1), slice().observation));
        warper.buildWarpingTable(Options());
        // The projector's lens position p is the texel position p + 0.5 (the
        // fixture kit's convention): the warp tables are moved by half a texel.
        const cv::Mat x = warper.xmap.readonly_mat() + 0.5, y = warper.ymap.readonly_mat() + 0.5;
        cv::remap(pair.lenses[k], warped[k], x, y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        ASSERT_EQ(warped[k].size(), cv::Size(w, h));
    }
    // Which lens each slice pixel shows: its own unless the ray lies beyond
    // its usable field at that azimuth.
    const SliceGeometry geometry;
    for (int idx = 0; idx < 2; ++idx) {
        cv::Mat gpu = drawSlice(pair, idx, w, h);
        cv::Mat cpu(h, w, CV_8UC4);
        cv::Mat seen(h, w, CV_8U, cv::Scalar(255));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const cv::Vec3d P = geometry.ray((x + 0.5) / w, (y + 0.5) / h);
                const double fai = std::atan2(P[0], P[1]) * 180 / M_PI;
                const int fovIdx = static_cast<int>(std::fmod(std::floor(fai + 360), 360.0));
                const double theta0 = std::asin(-P[2]) * 180 / M_PI + 90, theta1 = 180 - theta0;
                const bool first = idx == 0 ? theta0 < pair.lensFovs[0][fovIdx] : !(theta1 < pair.lensFovs[1][fovIdx]);
                cpu.at<cv::Vec4b>(y, x) = warped[first ? 0 : 1].at<cv::Vec4b>(y, x);
                // Pixels next to the switch between lenses may fall either way.
                const double margin = 0.25;
                if (std::fabs(theta0 - pair.lensFovs[0][fovIdx]) < margin
                    || std::fabs(theta1 - pair.lensFovs[1][fovIdx]) < margin)
                    seen.at<uchar>(y, x) = 0;
            }
        EXPECT_GE(measured("slice " + std::to_string(idx) + " against the CPU warp (dB)",
                      vetest::psnrInBand(gpu, cpu, 0, 180, seen)),
            40.0);
        // The two slices differ: each shows its own lens.
        if (idx == 1) {
            const cv::Mat other = drawSlice(pair, 0, w, h);
            EXPECT_GT(cv::norm(other, gpu, cv::NORM_L1) / (w * h), 0.5);
        }
    }
}

TEST_F(SeamEngineTest, SliceRefusalsDrawNothing)
{
    const vetest::FisheyePair& pair = plainPair();
    SliceWarpingEngine engine("SliceWarpingEngine");
    ASSERT_TRUE(engine.initGeometry(104, 1066, 16, false));
    const Texture lens0 = upload(pair.lenses[0]), lens1 = upload(pair.lenses[1]);
    struct Case {
        const char* what;
        std::function<void(StitchParams&, std::shared_ptr<Projector>&)> change;
    } cases[] = {
        { "no field tables", [](StitchParams& p, std::shared_ptr<Projector>&) { p.lens_fovs.clear(); } },
        { "one field table", [](StitchParams& p, std::shared_ptr<Projector>&) { p.lens_fovs.resize(1); } },
        { "short field table", [](StitchParams& p, std::shared_ptr<Projector>&) { p.lens_fovs[1].resize(359); } },
        { "a field of 0 degrees", [](StitchParams& p, std::shared_ptr<Projector>&) { p.lens_fovs[0][17] = 0; } },
        { "a field beyond 180 degrees",
            [](StitchParams& p, std::shared_ptr<Projector>&) { p.lens_fovs[1][300] = 181; } },
        { "one camera", [](StitchParams& p, std::shared_ptr<Projector>&) { p.rig.cams.resize(1); } },
        { "zero focal", [](StitchParams& p, std::shared_ptr<Projector>&) { p.rig.cams[1].fx = 0; } },
        { "no projector", [](StitchParams&, std::shared_ptr<Projector>& s) { s.reset(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StitchParams p = baseParams(pair);
        std::shared_ptr<Projector> projector = slice().projector;
        c.change(p, projector);
        FrameBuffer fb = target(104, 1066);
        fb.clearColor(0.2f, 0.4f, 0.6f, 1.f);
        EXPECT_FALSE(engine.drawGeometry(lens0, lens1, fb, 0, projector, p, false, false));
        const cv::Mat out = fb.getData();
        cv::Mat diff;
        cv::absdiff(out, cv::Scalar(out.at<cv::Vec4b>(0, 0)), diff);
        EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
    }
}

TEST_F(SeamEngineTest, EachLensUsesItsOwnCoefficientsAndGreyOutputIsLuma)
{
    const vetest::FisheyePair& pair = plainPair();
    const cv::Mat colour = drawSlice(pair, 1, 104, 1066);
    const cv::Mat gray = drawSlice(pair, 1, 104, 1066, true);
    // Grey output: the luma in all three channels.
    double worst = 0;
    for (int y = 0; y < colour.rows; ++y)
        for (int x = 0; x < colour.cols; ++x) {
            const cv::Vec4b c = colour.at<cv::Vec4b>(y, x), g = gray.at<cv::Vec4b>(y, x);
            const double luma = 0.299 * c[2] + 0.587 * c[1] + 0.114 * c[0];
            worst = std::max(worst, std::fabs(luma - g[0]));
            EXPECT_EQ(g[0], g[1]);
            EXPECT_EQ(g[1], g[2]);
        }
    EXPECT_LE(worst, 1.5);
    // Lens 1 drawn with lens 0's coefficients no longer matches: the slice
    // of the true model is sharper against the picture than a swapped one.
    vetest::FisheyePair swapped = pair;
    for (int i = 0; i < 4; ++i)
        swapped.rig.cams[1].D[i] = pair.rig.cams[0].D[i];
    const cv::Mat wrong = drawSlice(swapped, 1, 104, 1066);
    EXPECT_GT(measured("slice 1 with lens 0's coefficients, mean change",
                  cv::norm(wrong, colour, cv::NORM_L1) / (104.0 * 1066 * 4)),
        1.0);
}

TEST_F(SeamEngineTest, AveragedFlowCorrectsTheLensModels)
{
    const vetest::FisheyePair& pair = plainPair();
    SliceWarpingEngine engine("SliceWarpingEngine");
    ASSERT_TRUE(engine.initGeometry(104, 1066, 16, false));
    const Texture lens0 = upload(pair.lenses[0]), lens1 = upload(pair.lenses[1]);
    auto table = [](const cv::Mat& values) { return uploadFloat(values); };
    Texture zeroByte;
    ASSERT_TRUE(zeroByte.initFromMat(cv::Mat(360, 1, CV_8UC1, cv::Scalar(200)))); // (0 + 50) * 4
    const Texture zero = table(cv::Mat(360, 1, CV_32FC1, cv::Scalar(0.f)));
    const Texture five = table(cv::Mat(360, 1, CV_32FC1, cv::Scalar(5.f)));
    auto draw = [&](bool average, const Texture& u, const Texture& v) {
        StitchParams p = baseParams(pair);
        p.avg_flow_u = u;
        p.avg_flow_v = v;
        p.avg_flow_inv_u = u;
        p.avg_flow_inv_v = zero;
        FrameBuffer fb = target(104, 1066);
        EXPECT_TRUE(engine.drawGeometry(lens0, lens1, fb, 0, slice().projector, p, average, false));
        return fb.getData();
    };
    const cv::Mat plain = draw(false, zero, zero);
    // A zero average, stored as bytes or as floats, changes nothing.
    EXPECT_GE(measured("zero byte average against none (dB)",
                  vetest::psnrInBand(draw(true, zeroByte, zeroByte), plain, 0, 180)),
        50.0);
    EXPECT_GE(vetest::psnrInBand(draw(true, zero, zero), plain, 0, 180), 50.0);
    // Five pixels of average flow across the seam scale the focal lengths,
    // and along it turn the lenses: both move the slice.
    EXPECT_LT(measured("5 px average across (dB)", vetest::psnrInBand(draw(true, five, zero), plain, 0, 180)), 35.0);
    EXPECT_LT(measured("5 px average along (dB)", vetest::psnrInBand(draw(true, zero, five), plain, 0, 180)), 35.0);
}

TEST_F(SeamEngineTest, RollingShutterAndLensShadingAsTheLensModelSays)
{
    const vetest::FisheyePair& pair = plainPair();
    SliceWarpingEngine engine("SliceWarpingEngine");
    ASSERT_TRUE(engine.initGeometry(104, 1066, 16, false));
    const Texture lens0 = upload(pair.lenses[0]), lens1 = upload(pair.lenses[1]);
    auto draw = [&](const StitchParams& p) {
        FrameBuffer fb = target(104, 1066);
        EXPECT_TRUE(engine.drawGeometry(lens0, lens1, fb, 0, slice().projector, p, false, false));
        return fb.getData();
    };
    // Eighty equal rolling-shutter matrices, each M's nine floats read row
    // by row: the table's column order of M^T, the row rotation whose
    // inverse the programs apply, so every ray is turned by M before it
    // reaches a lens: the same as lens rotations R * M without the
    // correction.
    const double a = 1.5 * M_PI / 180;
    const cv::Matx33d M(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
    StitchParams rolling = baseParams(pair);
    rolling.use_rolling_shutter = true;
    for (int k = 0; k < StitchParams::kRollingShutterBands; ++k)
        for (int i = 0; i < 9; ++i)
            rolling.rs_matrices.push_back(static_cast<float>(M.val[i]));
    StitchParams turned = baseParams(pair);
    for (int k = 0; k < 2; ++k)
        turned.rig.cams[k].R = pair.rig.cams[k].R * M;
    const cv::Mat plain = draw(baseParams(pair));
    const cv::Mat withShutter = draw(rolling);
    EXPECT_GE(
        measured("rolling shutter against turned lenses (dB)", vetest::psnrInBand(withShutter, draw(turned), 0, 180)),
        45.0);
    EXPECT_LT(vetest::psnrInBand(withShutter, plain, 0, 180), 35.0);
    // A short matrix list switches the correction off.
    rolling.rs_matrices.resize(9 * 79);
    EXPECT_GE(vetest::psnrInBand(draw(rolling), plain, 0, 180), 60.0);

    // Lens shading through identity gamma tables: a map of 1 changes nothing,
    // a map of 0.8 on lens 0 darkens the part of slice 0 that lens 0 draws.
    auto ramp = [] {
        cv::Mat t(1, 256, CV_32FC1);
        for (int i = 0; i < 256; ++i)
            t.at<float>(0, i) = i / 255.f;
        return uploadFloat(t);
    };
    auto map = [](float v) { return uploadFloat(cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(v))); };
    StitchParams shading = baseParams(pair);
    shading.do_lens_shading = true;
    shading.gamma_lut = ramp();
    shading.gamma_inv_lut = ramp();
    shading.lens_shading_map_0 = map(1.f);
    shading.lens_shading_map_1 = map(1.f);
    EXPECT_GE(measured("unit shading map (dB)", vetest::psnrInBand(draw(shading), plain, 0, 180)), 45.0);
    shading.lens_shading_map_0 = map(0.8f);
    const cv::Mat darker = draw(shading);
    EXPECT_LT(cv::mean(darker)[1], cv::mean(plain)[1] - 5);
}

TEST_F(SeamEngineTest, RollingShutterRowsTurnEachSensorRowBackToTheFrameCentre)
{
    // A camera turning while its sensors are read out, top row of each
    // stored lens image first (lens 1 is stored turned over, so its readout
    // runs the other way along the seam). Drawn with the rows the
    // rolling-shutter solve gives, R(c)^T R(b) per band, both overlap slices
    // show what they show for a global-shutter camera held where the
    // readout's middle looked; the rows turned the other way, or none, leave
    // the shutter's wobble in. The seam runs round each lens near the edge
    // of its field, from close to the top of the stored image to close to
    // its bottom, so the slices see most of the readout.
    vetest::FisheyePairOptions o;
    o.lensSize = kLens;
    o.worldTurn = vetest::readoutSweep(39.5);
    const vetest::FisheyePair global = vetest::renderFisheyePair(picture(), o);
    o.readoutTurn = vetest::readoutSweepTurn();
    const vetest::FisheyePair shuttered = vetest::renderFisheyePair(picture(), o);
    const int w = slice().width, h = slice().height;
    // Compared where the slice looks 30 degrees or more from the poles: the
    // picture's fine rays there alias differently in each lens sampling.
    const SliceGeometry geometry;
    cv::Mat awayFromPoles(h, w, CV_8U, cv::Scalar(0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3d P = geometry.ray((x + 0.5) / w, (y + 0.5) / h);
            awayFromPoles.at<uchar>(y, x) = std::fabs(P[1]) < std::cos(30 * M_PI / 180) ? 255 : 0;
        }
    SliceWarpingEngine engine("SliceWarpingEngine");
    ASSERT_TRUE(engine.initGeometry(w, h, 16, false));
    const Texture lenses[2] = { upload(shuttered.lenses[0]), upload(shuttered.lenses[1]) };
    const auto cases = vetest::readoutSweepCases(36.0);
    for (int idx = 0; idx < 2; ++idx) {
        const cv::Mat truth = drawSlice(global, idx, w, h);
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + ", slice " + std::to_string(idx);
            SCOPED_TRACE(name);
            StitchParams p = baseParams(shuttered);
            p.use_rolling_shutter = c.correct;
            p.rs_matrices = rollingShutterTable(vetest::readoutSweepRows(c.inverse));
            FrameBuffer fb = target(w, h);
            ASSERT_TRUE(engine.drawGeometry(lenses[0], lenses[1], fb, idx, slice().projector, p, false, false));
            const double quality = measured(name, vetest::psnrInBand(fb.getData(), truth, 0, 180, awayFromPoles));
            EXPECT_GE(quality, c.atLeast);
            EXPECT_LT(quality, c.below);
        }
    }
}

TEST_F(SeamEngineTest, PreprocessWeightAndGradientFollowTheirDefinitions)
{
    SlicePreprocessEngine engine("SlicePreprocessEngine");
    ASSERT_TRUE(engine.initGeometry());
    auto grey = [](int w, int h, int level) { return cv::Mat(h, w, CV_8UC4, cv::Scalar(level, level, level, 255)); };
    // Weight map: the larger of the two lenses' luma changes, squared after
    // dividing by 10 levels, capped.
    struct WeightCase {
        int l, r, lastL, lastR;
        float cap;
        double expected;
    } weights[] = {
        { 100, 100, 100, 100, 0.4f, 0.0 }, // identical
        { 110, 100, 100, 100, 0.4f, 0.4 }, // 10 levels: 1, capped
        { 110, 100, 100, 100, 1.0f, 1.0 }, { 105, 100, 100, 100, 1.0f, 0.25 }, // 5 levels
        { 100, 97, 100, 100, 1.0f, 0.09 }, // the right lens alone
        { 103, 104, 100, 100, 1.0f, 0.16 }, // the larger, not the sum
    };
    for (const WeightCase& c : weights) {
        FrameBuffer fb = target(26, 60, GL_R32F, GL_RED, GL_FLOAT);
        engine.drawWeightmap(upload(grey(26, 60, c.l)), upload(grey(26, 60, c.r)), upload(grey(26, 60, c.lastL)),
            upload(grey(26, 60, c.lastR)), fb, c.cap);
        const cv::Mat w = fb.getData();
        double lo, hi;
        cv::minMaxLoc(w, &lo, &hi);
        EXPECT_NEAR(lo, c.expected, 0.01) << c.l << " " << c.r;
        EXPECT_NEAR(hi, c.expected, 0.01) << c.l << " " << c.r;
    }
    // Gradient: a flat slice gives 0; a vertical step edge gives its Sobel
    // strength averaged over the 4 x 4 texels behind each output pixel.
    {
        FrameBuffer fb = target(26, 60, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        engine.drawGradient(upload(grey(104, 240, 128)), fb);
        EXPECT_EQ(cv::countNonZero(fb.getData()), 0);
    }
    // Against the definition on the CPU, with the source sampled as the
    // render worker's linear textures are: a step edge and a smooth texture.
    cv::Mat edge = grey(104, 240, 60);
    edge.colRange(52, 104).setTo(cv::Scalar(100, 100, 100, 255));
    cv::Mat texture(240, 104, CV_8UC4);
    cv::RNG rng(5);
    cv::Mat small(30, 13, CV_8UC4);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, texture, texture.size(), 0, 0, cv::INTER_CUBIC);
    for (const cv::Mat& source : { edge, texture }) {
        FrameBuffer fb = target(26, 60, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        engine.drawGradient(upload(source), fb);
        const cv::Mat g = fb.getData();
        const cv::Mat expected = gradientReference(source, 26, 60);
        double worst = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 26; ++x)
                worst = std::max(worst, std::fabs(g.at<uchar>(y, x) - expected.at<float>(y, x) * 255.0));
        EXPECT_LE(worst, 1.5);
        EXPECT_GT(cv::countNonZero(g), 20);
    }
    // The step's columns: column 12 centres on the step, its taps at 51 and
    // 52 see 20 and 40 levels of the linearly filtered step (Sobel 4 * 20 /
    // 255 and 4 * 40 / 255), four rows each, of 16 taps; column 13 only the
    // 20 levels at 53.
    FrameBuffer fb = target(26, 60, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    engine.drawGradient(upload(edge), fb);
    const cv::Mat g = fb.getData();
    EXPECT_NEAR(g.at<uchar>(30, 12), (4 * 20 + 4 * 40) * 4 / 16.0, 1.5);
    EXPECT_NEAR(g.at<uchar>(30, 13), 4 * 20 * 4 / 16.0, 1.5);
    EXPECT_EQ(g.at<uchar>(30, 5), 0);
    // A weaker step falls at or below 15/255 on average and is written as 0.
    cv::Mat faint = grey(104, 240, 60);
    faint.colRange(52, 104).setTo(cv::Scalar(63, 63, 63, 255));
    engine.drawGradient(upload(faint), fb);
    EXPECT_EQ(cv::countNonZero(fb.getData()), 0);
}

TEST_F(SeamEngineTest, FlowRecoversTheNearObjectsDisparity)
{
    const vetest::ParallaxOptions& o = parallaxOptions();
    const vetest::FisheyePair& pair = parallaxPair();
    const std::array<cv::Mat, 4> f = seamFlow(pair);
    const int w = slice().width, h = slice().height;
    const SliceGeometry geometry;
    // For each direction: the slice pixels whose ray meets the object, well
    // inside it, and where the same point lands in the other slice.
    for (int dir = 0; dir < 2; ++dir) {
        const int from = dir == 0 ? 0 : 1, to = 1 - from;
        std::vector<double> errU, errV, truthU;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const cv::Vec3d P = geometry.ray((x + 0.5) / w, (y + 0.5) / h);
                cv::Vec3d X;
                if (!vetest::hitNearObject(o.object, vetest::lensCentre(from, o.baseline), P, X))
                    continue;
                vetest::NearObject inner = o.object;
                inner.halfWidth -= 0.06;
                inner.halfHeight -= 0.03;
                cv::Vec3d unused;
                if (!vetest::hitNearObject(inner, vetest::lensCentre(from, o.baseline), P, unused))
                    continue;
                const cv::Vec3d Q = X - vetest::lensCentre(to, o.baseline);
                // Both slices must show their own lens there (beyond its
                // usable field a slice shows the other lens).
                if (!ownLens(pair, from, P) || !ownLens(pair, to, Q / cv::norm(Q)))
                    continue;
                const cv::Point2d q = geometry.coords(Q);
                const double u = q.x * w - (x + 0.5), v = q.y * h - (y + 0.5);
                errU.push_back(std::fabs(f[2 * dir].at<float>(y, x) - u));
                errV.push_back(std::fabs(f[2 * dir + 1].at<float>(y, x) - v));
                truthU.push_back(u);
            }
        ASSERT_GT(errU.size(), 500u);
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
            return v[v.size() / 2];
        };
        const std::string name = dir == 0 ? "forward" : "backward";
        const double disparity = median(truthU);
        measured(name + " true disparity across the seam (px)", disparity);
        EXPECT_GT(std::fabs(disparity), 4.0); // the fixture has real parallax
        EXPECT_LT(measured(name + " median error across (px)", median(errU)), 0.5);
        EXPECT_LT(measured(name + " median error along (px)", median(errV)), 0.5);
    }
}

TEST_F(SeamEngineTest, FlowStitchBeatsThePlainBlendWhereTheObjectCrossesTheSeam)
{
    const vetest::FisheyePair& pair = parallaxPair();
    const cv::Mat truth = vetest::renderParallaxTruth(picture(), parallaxOptions());
    const std::array<cv::Mat, 4> f = seamFlow(pair);

    auto stitch = [&](bool flow) {
        StitchParams p = baseParams(pair);
        p.use_optical_flow = flow;
        p.flow_u = uploadFloat(f[0]);
        p.flow_v = uploadFloat(f[1]);
        p.flow_inv_u = uploadFloat(f[2]);
        p.flow_inv_v = uploadFloat(f[3]);
        Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
        EXPECT_TRUE(engine.initGeometry(kW, kH, 480, 0));
        FrameBuffer fb = target(kW, kH);
        EXPECT_TRUE(engine.drawGeometry(upload(pair.lenses[0]), upload(pair.lenses[1]), fb, p));
        return fb.getData();
    };
    const cv::Mat plain = stitch(false), aligned = stitch(true);

    // The object where it crosses the seam band (where the truth differs
    // from the scene without the object), and the rest of the band.
    vetest::ParallaxOptions far = parallaxOptions();
    far.object.distance = 1e9;
    cv::Mat diff, object;
    cv::absdiff(vetest::renderParallaxTruth(picture(), far), truth, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGRA2GRAY);
    cv::dilate(diff > 0, object, cv::Mat(), cv::Point(-1, -1), 4);
    // Across the seam the flow stitch moves each lens's picture of the object
    // part of the way to the other's; in the middle of the blend band both
    // meet where the rig centre sees the object (the truth).
    // The flow spreads a few pixels beyond the object's edges: the rest of
    // the band keeps clear of them.
    cv::Mat near;
    cv::dilate(object, near, cv::Mat(), cv::Point(-1, -1), 12);
    const cv::Mat objectBand = object & seamSide(-3.1, 1.9), rest = seamSide(-8, 8) & (near == 0);
    ASSERT_GT(cv::countNonZero(objectBand), 400);
    const double objectPlain = vetest::psnrInBand(plain, truth, 0, 180, objectBand);
    const double objectFlow = vetest::psnrInBand(aligned, truth, 0, 180, objectBand);
    const double restPlain = vetest::psnrInBand(plain, truth, 0, 180, rest);
    const double restFlow = vetest::psnrInBand(aligned, truth, 0, 180, rest);
    measured("object at the seam, plain blend (dB)", objectPlain);
    measured("object at the seam, flow (dB)", objectFlow);
    measured("rest of the seam band, plain blend (dB)", restPlain);
    measured("rest of the seam band, flow (dB)", restFlow);
    EXPECT_GE(objectFlow - objectPlain, 1.5);
    // No worse elsewhere: within the flow's small noise on the far background.
    EXPECT_GE(restFlow, restPlain - 0.25);
}

TEST_F(SeamEngineTest, LensColoursFromTheSlicesRemoveTheSeamStep)
{
    struct Case {
        const char* what;
        cv::Vec3f gains0;
    } cases[] = {
        { "lens 0 brighter by 10 %", cv::Vec3f(1.1f, 1.1f, 1.1f) },
        { "lens 0 with a red cast of 4 %", cv::Vec3f(1.f, 1.f, 1.04f) },
    };
    const cv::Mat pic = picture(0.75);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vetest::FisheyePairOptions o;
        o.lensSize = kLens;
        o.recordedGains[0] = c.gains0;
        const vetest::FisheyePair pair = vetest::renderFisheyePair(pic, o);
        cv::Mat slices[2];
        for (int idx = 0; idx < 2; ++idx)
            cv::cvtColor(drawSlice(pair, idx, 104, 1066), slices[idx], cv::COLOR_BGRA2BGR);
        ColorCalculator calculator;
        const std::vector<LensColor> colors = calculator.updateColor(slices[0], slices[1], true, 8);
        ASSERT_EQ(colors.size(), 2u);

        // Per side of the seam, outside the blend band, the ratio of the
        // stitched frame to the picture, per channel; the step is their
        // difference in levels of the picture's mean.
        auto step = [&](const std::vector<LensColor>& lensColors) {
            StitchParams p = baseParams(pair);
            p.lens_colors = lensColors;
            Stitch360BackwardMeshEngine engine("Stitch360BackwardMesh");
            EXPECT_TRUE(engine.initGeometry(kW, kH, 480, 0));
            FrameBuffer fb = target(kW, kH);
            EXPECT_TRUE(engine.drawGeometry(upload(pair.lenses[0]), upload(pair.lenses[1]), fb, p));
            const cv::Mat out = fb.getData();
            const cv::Mat sides[2] = { seamSide(10, 18), seamSide(-18, -10) };
            double worst = 0;
            for (int ch = 0; ch < 3; ++ch) {
                double ratio[2], level = 0;
                for (int side = 0; side < 2; ++side) {
                    double a = 0, b = 0;
                    int n = 0;
                    for (int y = 0; y < kH; ++y)
                        for (int x = 0; x < kW; ++x)
                            if (sides[side].at<uchar>(y, x)) {
                                a += out.at<cv::Vec4b>(y, x)[ch];
                                b += pic.at<cv::Vec4b>(y, x)[ch];
                                ++n;
                            }
                    ratio[side] = a / b;
                    level += b / n / 2;
                }
                worst = std::max(worst, std::fabs(ratio[0] - ratio[1]) * level);
            }
            return worst;
        };
        const double before = measured(std::string(c.what) + ", seam step before (levels)", step({}));
        const double after = measured(std::string(c.what) + ", seam step after (levels)", step(colors));
        EXPECT_GT(before, 1.5);
        EXPECT_LT(after, 1.0);
    }
}
