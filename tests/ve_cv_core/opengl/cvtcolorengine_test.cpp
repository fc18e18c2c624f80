// CvtColorEngine on Mesa against libswscale on the same pictures: decoding of
// planar and semi-planar 4:2:0 (8 bits, and 10 bits in 16-bit samples), encoding
// into the I420 and NV12 layouts, the packed 4:2:2 modes, rectangle textures,
// refusals, and an H.264 export of packed frames decoded again by FFmpeg.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "cvtcolor/cvtcolor_support.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"

using velmor::CvtColorEngine;
using velmor::FrameBuffer;
using velmor::Texture;
using vetest::makeTarget;
using vetest::uploadTexture;

namespace {

class CvtColorEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

const char* const kSpaces[] = { "BT.709", "BT.2020", "BT.601" };

// 4:2:0 planes: luma noise per pixel, chroma constant over blocks of 4 x 4 chroma
// samples, all within the swing's range. Samples hold `bits` bits.
struct Planes {
    cv::Mat y, u, v;
};

Planes makePlanes(int w, int h, int bits, bool full, unsigned seed)
{
    const int depth = bits > 8 ? CV_16U : CV_8U;
    const int k = 1 << (bits - 8);
    const int yLo = full ? 0 : 16 * k, yHi = full ? 255 * k : 235 * k;
    const int cLo = full ? 0 : 16 * k, cHi = full ? 255 * k : 240 * k;
    cv::RNG rng(seed);
    Planes p;
    cv::Mat y(h, w, CV_32S), u(h / 2, w / 2, CV_32S), v(h / 2, w / 2, CV_32S);
    rng.fill(y, cv::RNG::UNIFORM, yLo, yHi + 1);
    for (int by = 0; by < h / 2; by += 4)
        for (int bx = 0; bx < w / 2; bx += 4) {
            const cv::Rect r(bx, by, std::min(4, w / 2 - bx), std::min(4, h / 2 - by));
            u(r).setTo(rng.uniform(cLo, cHi + 1));
            v(r).setTo(rng.uniform(cLo, cHi + 1));
        }
    y.convertTo(p.y, depth);
    u.convertTo(p.u, depth);
    v.convertTo(p.v, depth);
    return p;
}

// Whether a luma pixel lies inside a block of constant chroma, away from where
// chroma siting and interpolation differ between implementations.
bool chromaInterior(int x, int y)
{
    return x % 8 >= 2 && x % 8 <= 5 && y % 8 >= 2 && y % 8 <= 5;
}

// Largest difference, in 8-bit levels, between an RGBA16 read-back (B, G, R, A) and a
// libswscale RGB picture (R first, 8 or 16 bits), over the pixels `use` accepts.
double rgbError(const cv::Mat& bgra16, const cv::Mat& rgb, const std::function<bool(int, int)>& use)
{
    const double toLevels = rgb.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
    double worst = 0;
    for (int yy = 0; yy < rgb.rows; ++yy)
        for (int xx = 0; xx < rgb.cols; ++xx) {
            if (!use(xx, yy))
                continue;
            const cv::Vec4w g = bgra16.at<cv::Vec4w>(yy, xx);
            for (int c = 0; c < 3; ++c) {
                const double want = rgb.depth() == CV_16U ? rgb.at<cv::Vec3w>(yy, xx)[c] : rgb.at<cv::Vec3b>(yy, xx)[c];
                worst = std::max(worst, std::abs(g[2 - c] / 257.0 - want * toLevels));
            }
        }
    return worst;
}

FrameBuffer rgba16Target(int w, int h)
{
    return makeTarget(w, h, GL_RGBA16, GL_BGRA, GL_UNSIGNED_SHORT);
}

} // namespace

TEST_F(CvtColorEngineTest, DecodedPlanesMatchSwscaleInEverySwingMatrixAndLayout)
{
    const int w = 64, h = 48;
    enum Layout { ThreePlanes, UvOneChannel, UvTwoChannels };
    CvtColorEngine planar("cvtcolor"), semi("cvtcolor");
    ASSERT_TRUE(planar.initGeometry(CvtColorEngine::PlanarToRGB));
    ASSERT_TRUE(semi.initGeometry(CvtColorEngine::NV12ToRGB));
    unsigned seed = 1;
    for (const int bits : { 8, 10 })
        for (const bool full : { true, false })
            for (int cs = 0; cs < 3; ++cs) {
                const Planes p = makePlanes(w, h, bits, full, ++seed);
                cv::Mat want;
                ASSERT_TRUE(vetest::swsToRgb(
                    { p.y, p.u, p.v }, bits > 8 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P, cs, full, want));
                // 10-bit codes in 16-bit samples: the scale brings them back to 0..1.
                const float scale = bits > 8 ? 1023.0f / 65535.0f : 1.0f;
                const auto space = CvtColorEngine::ColorSpace(cs);
                for (const Layout layout : { ThreePlanes, UvOneChannel, UvTwoChannels }) {
                    FrameBuffer out = rgba16Target(w, h);
                    bool drawn = false;
                    if (layout == ThreePlanes) {
                        drawn = planar.drawGeometry(
                            uploadTexture(p.y), uploadTexture(p.u), uploadTexture(p.v), out, scale, full, space);
                    } else if (layout == UvOneChannel) {
                        cv::Mat uv(h / 2, w, p.u.type());
                        for (int r = 0; r < h / 2; ++r)
                            for (int c = 0; c < w / 2; ++c) {
                                if (bits > 8) {
                                    uv.at<ushort>(r, 2 * c) = p.u.at<ushort>(r, c);
                                    uv.at<ushort>(r, 2 * c + 1) = p.v.at<ushort>(r, c);
                                } else {
                                    uv.at<uchar>(r, 2 * c) = p.u.at<uchar>(r, c);
                                    uv.at<uchar>(r, 2 * c + 1) = p.v.at<uchar>(r, c);
                                }
                            }
                        drawn
                            = semi.drawGeometry(uploadTexture(p.y), uploadTexture(uv), out, scale, full, space, false);
                    } else {
                        cv::Mat uv;
                        cv::merge(std::vector<cv::Mat> { p.u, p.v }, uv);
                        drawn
                            = semi.drawGeometry(uploadTexture(p.y), uploadTexture(uv), out, scale, full, space, false);
                    }
                    ASSERT_TRUE(drawn);
                    EXPECT_LE(rgbError(out.getData(), want, chromaInterior), 2.0)
                        << bits << "-bit " << (full ? "full" : "limited") << " " << kSpaces[cs] << " layout " << layout;
                }
            }
}

TEST_F(CvtColorEngineTest, EncodedLayoutsMatchSwscaleInEverySwingAndMatrix)
{
    const int w = 64, h = 48;
    // Block colours with grey noise: the noise moves luma only, so chroma stays
    // constant inside each block whatever the chroma filter.
    cv::Mat rgb8(h, w, CV_8UC3);
    cv::RNG rng(3);
    for (int by = 0; by < h; by += 8)
        for (int bx = 0; bx < w; bx += 8)
            rgb8(cv::Rect(bx, by, 8, 8))
                .setTo(cv::Scalar(rng.uniform(40, 215), rng.uniform(40, 215), rng.uniform(40, 215)));
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const int n = rng.uniform(-15, 16);
            cv::Vec3b& px = rgb8.at<cv::Vec3b>(yy, xx);
            for (int c = 0; c < 3; ++c)
                px[c] = cv::saturate_cast<uchar>(px[c] + n);
        }
    cv::Mat rgb16;
    rgb8.convertTo(rgb16, CV_16U, 257.0);

    CvtColorEngine i420("cvtcolor"), nv12("cvtcolor");
    ASSERT_TRUE(i420.initGeometry(CvtColorEngine::RGBToI420));
    ASSERT_TRUE(nv12.initGeometry(CvtColorEngine::RGBToNV12));
    for (const bool deep : { false, true })
        for (const bool full : { true, false })
            for (int cs = 0; cs < 3; ++cs) {
                const cv::Mat& src = deep ? rgb16 : rgb8; // R first: the texture is uploaded as BGR
                cv::Mat bgr;
                cv::cvtColor(src, bgr, cv::COLOR_RGB2BGR);
                std::vector<cv::Mat> ref;
                ASSERT_TRUE(vetest::swsFromRgb(src, deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P, cs, full, ref));
                // Reference and result in 8-bit levels.
                const double refLevels = deep ? 255.0 / 1023.0 : 1.0;
                for (const bool semiPlanar : { false, true }) {
                    // 16-bit planar output carries 10-bit codes; 16-bit semi-planar spans 16 bits.
                    const float scale = deep && !semiPlanar ? 65535.0f / 1023.0f : 1.0f;
                    const double outLevels = !deep ? 1.0 : semiPlanar ? 255.0 / 65535.0 : 255.0 / 1023.0;
                    FrameBuffer out = deep ? makeTarget(w, h * 3 / 2, GL_R16, GL_RED, GL_UNSIGNED_SHORT)
                                           : makeTarget(w, h * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
                    CvtColorEngine& engine = semiPlanar ? nv12 : i420;
                    ASSERT_TRUE(
                        engine.drawGeometry(uploadTexture(bgr), out, scale, full, CvtColorEngine::ColorSpace(cs)));
                    cv::Mat packed;
                    out.getData().convertTo(packed, CV_64F, outLevels);
                    ASSERT_EQ(packed.rows, h * 3 / 2);
                    const std::string what = std::string(semiPlanar ? "NV12 " : "I420 ") + (deep ? "16-bit " : "8-bit ")
                        + (full ? "full " : "limited ") + kSpaces[cs];
                    cv::Mat refY;
                    ref[0].convertTo(refY, CV_64F, refLevels);
                    EXPECT_LE(cv::norm(packed.rowRange(0, h), refY, cv::NORM_INF), 2.0) << what << " luma";
                    // Chroma samples (j, q), compared inside the 4 x 4 blocks of constant colour.
                    const double* chroma = packed.ptr<double>(h);
                    double worst = 0;
                    for (int q = 0; q < h / 2; ++q)
                        for (int j = 0; j < w / 2; ++j) {
                            if (q % 4 == 0 || q % 4 == 3 || j % 4 == 0 || j % 4 == 3)
                                continue;
                            double gu, gv;
                            if (semiPlanar) {
                                gu = chroma[q * w + 2 * j];
                                gv = chroma[q * w + 2 * j + 1];
                            } else {
                                gu = chroma[q * (w / 2) + j];
                                gv = chroma[(h / 2) * (w / 2) + q * (w / 2) + j];
                            }
                            const double ru = (deep ? ref[1].at<ushort>(q, j) : ref[1].at<uchar>(q, j)) * refLevels;
                            const double rv = (deep ? ref[2].at<ushort>(q, j) : ref[2].at<uchar>(q, j)) * refLevels;
                            worst = std::max({ worst, std::abs(gu - ru), std::abs(gv - rv) });
                        }
                    EXPECT_LE(worst, 2.0) << what << " chroma";
                }
            }
}

// The 4:2:0 encoders drawn four samples per pixel into an 8-bit four-channel
// target a quarter as wide read back as exactly the bytes of the one-channel
// target, for both layouts, every swing and matrix, on noise (every pixel
// differs from its neighbours) and on a frame of the export's size. 16-bit
// frames and targets keep one sample per pixel: their luma is filtered at the
// interpolated pixel centre, which four samples per pixel do not reproduce
// to the last code.
TEST_F(CvtColorEngineTest, FourSamplesPerPixelGiveTheOneChannelBytes)
{
    struct Size {
        int w, h;
    };
    const Size sizes[] = { { 8, 2 }, { 52, 18 }, { 256, 128 }, { 3840, 1920 } };
    CvtColorEngine i420("cvtcolor"), nv12("cvtcolor");
    ASSERT_TRUE(i420.initGeometry(CvtColorEngine::RGBToI420));
    ASSERT_TRUE(nv12.initGeometry(CvtColorEngine::RGBToNV12));
    cv::RNG rng(74);
    for (const Size& size : sizes) {
        const int w = size.w, h = size.h;
        const bool big = w > 1000;
        {
            cv::Mat bgr(h, w, CV_8UC3);
            rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
            const Texture src = uploadTexture(bgr);
            for (const bool semiPlanar : { false, true })
                for (const bool full : { true, false })
                    for (int cs = 0; cs < 3; ++cs) {
                        if (big && cs != 0)
                            continue;
                        const std::string what = std::to_string(w) + "x" + std::to_string(h)
                            + (semiPlanar ? " NV12 " : " I420 ") + (full ? "full " : "limited ") + kSpaces[cs];
                        CvtColorEngine& engine = semiPlanar ? nv12 : i420;
                        int pw = 0, ph = 0;
                        ASSERT_TRUE(CvtColorEngine::packedTargetSize(engine.mode(), w, h, pw, ph)) << what;
                        EXPECT_EQ(pw * 4, w);
                        EXPECT_EQ(ph, h * 3 / 2);
                        FrameBuffer one = makeTarget(w, h * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
                        FrameBuffer four = makeTarget(pw, ph, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
                        ASSERT_TRUE(engine.drawGeometry(src, one, 1.0f, full, CvtColorEngine::ColorSpace(cs))) << what;
                        ASSERT_TRUE(engine.drawGeometry(src, four, 1.0f, full, CvtColorEngine::ColorSpace(cs)))
                            << what;
                        const cv::Mat a = one.getData();
                        const cv::Mat b = four.getData();
                        ASSERT_EQ(b.type(), CV_8UC4) << what;
                        ASSERT_TRUE(a.isContinuous() && b.isContinuous());
                        const cv::Mat flat = b.reshape(1, b.rows);
                        ASSERT_EQ(flat.size(), a.size()) << what;
                        EXPECT_EQ(cv::norm(a, flat, cv::NORM_INF), 0.0) << what;
                        EXPECT_GT(cv::norm(flat, cv::NORM_L1), 0.0) << what;
                    }
        }
    }
    // No four-sample target for a width that is not a multiple of 4 or for
    // another mode; a quarter-width target for such a width or for a 16-bit
    // frame, and a 16-bit four-channel target, are refused with a logged error.
    int pw = -1, ph = -1;
    EXPECT_FALSE(CvtColorEngine::packedTargetSize(CvtColorEngine::RGBToI420, 18, 4, pw, ph));
    EXPECT_EQ(pw, 0);
    EXPECT_FALSE(CvtColorEngine::packedTargetSize(CvtColorEngine::RGBToYUYV, 16, 4, pw, ph));
    struct Refused {
        const char* name;
        int w;
        int inputType;
        unsigned internalFormat, type;
    };
    const Refused refused[] = { { "width 18", 18, CV_8UC3, GL_RGBA8, GL_UNSIGNED_BYTE },
        { "16-bit frame", 16, CV_16UC3, GL_RGBA8, GL_UNSIGNED_BYTE },
        { "16-bit samples", 16, CV_8UC3, GL_RGBA16, GL_UNSIGNED_SHORT } };
    for (const Refused& r : refused) {
        const cv::Mat input(4, r.w, r.inputType, cv::Scalar::all(100));
        FrameBuffer narrow = makeTarget(r.w / 4, 6, r.internalFormat, GL_RGBA, r.type);
        LoggerCapture cap;
        EXPECT_FALSE(i420.drawGeometry(uploadTexture(input), narrow, 1.0f, true, CvtColorEngine::BT709)) << r.name;
        EXPECT_FALSE(cap.take().empty()) << r.name;
    }
}

// The four-sample encoders draw luma rows and chroma rows apart (each with a
// program that only computes its own rows, semi-planar U and V of a pair from
// one read of their site). Every byte equals the one-channel engine's, over a
// target filled with a marker beforehand (so a row left undrawn shows), for
// sizes whose U plane ends inside a pixel (12 x 6, 20 x 10) or whose chroma
// rows do not start at a pixel (36 x 14, 1004 x 502), on noise, on extreme
// codes only and on codes next to the extremes. A caller's own scissor box
// still limits the draw, and the scissor state is left as found.
TEST_F(CvtColorEngineTest, RowsDrawnApartGiveTheOneChannelBytes)
{
    struct Size {
        int w, h;
    };
    const Size sizes[] = { { 4, 2 }, { 12, 6 }, { 20, 10 }, { 36, 14 }, { 1004, 502 }, { 3840, 1920 } };
    struct Input {
        const char* name;
        std::function<void(cv::Mat&, cv::RNG&)> fill;
    };
    const Input inputs[] = {
        { "noise", [](cv::Mat& m, cv::RNG& rng) { rng.fill(m, cv::RNG::UNIFORM, 0, 256); } },
        { "extremes",
            [](cv::Mat& m, cv::RNG& rng) {
                rng.fill(m, cv::RNG::UNIFORM, 0, 2);
                m *= 255;
            } },
        { "next to the extremes",
            [](cv::Mat& m, cv::RNG& rng) {
                cv::Mat pick(m.size(), m.type());
                rng.fill(pick, cv::RNG::UNIFORM, 0, 4);
                const uchar codes[] = { 0, 1, 254, 255 };
                for (size_t i = 0; i < m.total() * m.channels(); ++i)
                    m.data[i] = codes[pick.data[i]];
            } },
    };
    CvtColorEngine i420("cvtcolor"), nv12("cvtcolor");
    ASSERT_TRUE(i420.initGeometry(CvtColorEngine::RGBToI420));
    ASSERT_TRUE(nv12.initGeometry(CvtColorEngine::RGBToNV12));
    cv::RNG rng(7474);
    for (const Size& size : sizes)
        for (const Input& input : inputs) {
            const int w = size.w, h = size.h;
            const bool big = w > 1000;
            cv::Mat bgr(h, w, CV_8UC3);
            input.fill(bgr, rng);
            const Texture src = uploadTexture(bgr);
            for (const bool semiPlanar : { false, true })
                for (const bool full : { true, false })
                    for (int cs = 0; cs < 3; ++cs) {
                        if (big && cs != (full ? 0 : 2))
                            continue;
                        const std::string what = std::to_string(w) + "x" + std::to_string(h) + " " + input.name
                            + (semiPlanar ? " NV12 " : " I420 ") + (full ? "full " : "limited ") + kSpaces[cs];
                        CvtColorEngine& engine = semiPlanar ? nv12 : i420;
                        int pw = 0, ph = 0;
                        ASSERT_TRUE(CvtColorEngine::packedTargetSize(engine.mode(), w, h, pw, ph)) << what;
                        FrameBuffer one = makeTarget(w, h * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
                        FrameBuffer four = makeTarget(pw, ph, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
                        four.clearColor(0.37f, 0.37f, 0.37f, 0.37f);
                        ASSERT_TRUE(engine.drawGeometry(src, one, 1.0f, full, CvtColorEngine::ColorSpace(cs))) << what;
                        ASSERT_TRUE(engine.drawGeometry(src, four, 1.0f, full, CvtColorEngine::ColorSpace(cs)))
                            << what;
                        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST)) << what;
                        const cv::Mat a = one.getData();
                        const cv::Mat b = four.getData();
                        ASSERT_TRUE(a.isContinuous() && b.isContinuous() && b.type() == CV_8UC4) << what;
                        const cv::Mat flat = b.reshape(1, b.rows);
                        ASSERT_EQ(flat.size(), a.size()) << what;
                        EXPECT_EQ(cv::countNonZero(a != flat), 0) << what;
                    }
        }

    // A scissor box set by the caller: only its pixels are drawn (the marker
    // stays elsewhere), as with one draw; the box and the switch stay as set.
    cv::Mat bgr(10, 20, CV_8UC3);
    rng.fill(bgr, cv::RNG::UNIFORM, 0, 256);
    for (CvtColorEngine* engine : { &i420, &nv12 }) {
        FrameBuffer one = makeTarget(20, 15, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        FrameBuffer four = makeTarget(5, 15, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        four.clearColor(0.37f, 0.37f, 0.37f, 0.37f);
        ASSERT_TRUE(engine->drawGeometry(uploadTexture(bgr), one, 1.0f, false, CvtColorEngine::BT709));
        glEnable(GL_SCISSOR_TEST);
        glScissor(1, 8, 3, 4); // luma rows 8 and 9, chroma rows 10 and 11
        const bool drawn = engine->drawGeometry(uploadTexture(bgr), four, 1.0f, false, CvtColorEngine::BT709);
        GLint box[4] = { 0, 0, 0, 0 };
        glGetIntegerv(GL_SCISSOR_BOX, box);
        const bool stillOn = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        glDisable(GL_SCISSOR_TEST);
        ASSERT_TRUE(drawn);
        EXPECT_TRUE(stillOn);
        EXPECT_EQ(cv::Vec4i(box[0], box[1], box[2], box[3]), cv::Vec4i(1, 8, 3, 4));
        const cv::Mat a = one.getData();
        const cv::Mat flat = four.getData().reshape(1, 15);
        const uchar marker = flat.at<uchar>(0, 0);
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 20; ++c) {
                const bool inside = r >= 8 && r < 12 && c >= 4 && c < 16;
                const uchar expected = inside ? a.at<uchar>(r, c) : marker;
                ASSERT_EQ(flat.at<uchar>(r, c), expected) << "row " << r << " column " << c;
            }
        EXPECT_NE(marker, a.at<uchar>(8, 4));
    }
}

TEST_F(CvtColorEngineTest, LayoutFactsOfTheEncoders)
{
    // White, 16-bit planar output with the 10-bit scale: luma 1023 in full swing, not 65535.
    const cv::Mat white(4, 6, CV_16UC3, cv::Scalar::all(65535));
    CvtColorEngine engine("cvtcolor");
    ASSERT_TRUE(engine.initGeometry(CvtColorEngine::RGBToI420));
    FrameBuffer out = makeTarget(6, 6, GL_R16, GL_RED, GL_UNSIGNED_SHORT);
    ASSERT_TRUE(engine.drawGeometry(uploadTexture(white), out, 65535.0f / 1023.0f, true, CvtColorEngine::BT709));
    const cv::Mat packed = out.getData();
    EXPECT_EQ(packed.at<ushort>(0, 0), 1023);
    EXPECT_EQ(packed.at<ushort>(3, 5), 1023);
    EXPECT_NEAR(packed.at<ushort>(4, 0), 512, 1); // U of a grey
    EXPECT_NEAR(packed.at<ushort>(5, 5), 512, 1); // last V sample

    // Studio swing in deeper samples: the 8-bit studio codes times 2^(n-8),
    // as the 10-bit and 16-bit formats define them (10 bits: Y 64-940, chroma
    // 64-960 around 512), not the 8-bit values scaled to 1023 or 65535
    // (878.6 Y' + 64.2 and 511.5 + 898.6 E' at 10 bits). BT.2020 matrix.
    struct Flat {
        const char* name;
        cv::Scalar bgr;
        double y, u, v; // exact 8-bit studio codes
    } flats[] = {
        { "black", { 0, 0, 0 }, 16, 128, 128 },
        { "white", { 65535, 65535, 65535 }, 235, 128, 128 },
        { "red", { 0, 0, 65535 }, 16 + 219 * 0.263, 128 - 224 * 0.139921722, 240 },
        { "blue", { 65535, 0, 0 }, 16 + 219 * 0.059, 240, 128 - 224 * 0.040117417 },
    };
    for (const Flat& f : flats)
        for (const int bits : { 10, 16 }) {
            SCOPED_TRACE(std::string(f.name) + (bits == 10 ? " 10-bit codes" : " 16-bit codes"));
            FrameBuffer deep = makeTarget(6, 6, GL_R16, GL_RED, GL_UNSIGNED_SHORT);
            ASSERT_TRUE(engine.drawGeometry(uploadTexture(cv::Mat(4, 6, CV_16UC3, f.bgr)), deep,
                bits == 10 ? 65535.0f / 1023.0f : 1.0f, false, CvtColorEngine::BT2020));
            const cv::Mat codes = deep.getData();
            const double unit = bits == 10 ? 4.0 : 256.0;
            // Luma, the first U and the last V sample.
            EXPECT_NEAR(codes.at<ushort>(0, 0), f.y * unit, 0.5 + 1e-6);
            EXPECT_NEAR(codes.at<ushort>(4, 0), f.u * unit, 0.5 + 1e-6);
            EXPECT_NEAR(codes.at<ushort>(5, 5), f.v * unit, 0.5 + 1e-6);
        }

    // 10-bit codes written and read back by the decoder give the colours
    // again, within the codes' rounding (at most about a luma code, 75 of
    // 65535): the decoder reads 10-bit studio codes as the formats define them.
    CvtColorEngine decoder("cvtcolor");
    ASSERT_TRUE(decoder.initGeometry(CvtColorEngine::PlanarToRGB));
    double worst = 0;
    for (const cv::Scalar& bgr : { cv::Scalar(49151, 49151, 49151), cv::Scalar(13107, 32768, 52428),
             cv::Scalar(58982, 6553, 39321), cv::Scalar(3276, 62258, 26214) })
        for (int cs = 0; cs < 3; ++cs) {
            FrameBuffer codes = makeTarget(4, 6, GL_R16, GL_RED, GL_UNSIGNED_SHORT);
            ASSERT_TRUE(engine.drawGeometry(uploadTexture(cv::Mat(4, 4, CV_16UC3, bgr)), codes, 65535.0f / 1023.0f,
                false, CvtColorEngine::ColorSpace(cs)));
            const cv::Mat layout = codes.getData();
            // Y 4 x 4, then U and V 2 x 2 each, one after the other.
            const cv::Mat chroma(4, 2, CV_16UC1, const_cast<uchar*>(layout.ptr(4)));
            FrameBuffer rgb = rgba16Target(4, 4);
            ASSERT_TRUE(decoder.drawGeometry(uploadTexture(layout.rowRange(0, 4).clone()),
                uploadTexture(chroma.rowRange(0, 2).clone()), uploadTexture(chroma.rowRange(2, 4).clone()), rgb,
                1023.0f / 65535.0f, false, CvtColorEngine::ColorSpace(cs)));
            const cv::Vec4w back = rgb.getData().at<cv::Vec4w>(1, 1); // B, G, R, A
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(double(back[k]) - bgr[k]));
        }
    std::printf("[ measured ] 10-bit codes there and back: largest error %.0f of 65535\n", worst);
    EXPECT_LE(worst, 75.0);

    // Odd chroma rows (H/2 = 3): the U plane ends in the middle of a target row and V
    // follows it at once. Left half red, right half blue.
    cv::Mat halves(6, 4, CV_8UC3, cv::Scalar(0, 0, 255));
    halves(cv::Rect(2, 0, 2, 6)).setTo(cv::Scalar(255, 0, 0));
    FrameBuffer odd = makeTarget(4, 9, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(engine.drawGeometry(uploadTexture(halves), odd, 1.0f, true, CvtColorEngine::BT709));
    const cv::Mat layout = odd.getData();
    const uchar* c = layout.ptr<uchar>(6); // 6 U samples, then 6 V samples
    for (int i = 0; i < 6; ++i) {
        const bool left = i % 2 == 0; // chroma column 0 is red, column 1 blue
        EXPECT_NEAR(c[i], left ? 99 : 255, 2) << "U " << i; // U of red 0.5 - 0.114 (full swing)
        EXPECT_NEAR(c[6 + i], left ? 255 : 116, 2) << "V " << i;
    }
}

TEST_F(CvtColorEngineTest, PackedFourTwoTwoAndSwappedChannels)
{
    const int w = 64, h = 16;
    // Colours constant over 8-pixel runs.
    cv::Mat rgb(h, w, CV_8UC3);
    cv::RNG rng(8);
    for (int yy = 0; yy < h; ++yy)
        for (int bx = 0; bx < w; bx += 8)
            rgb(cv::Rect(bx, yy, 8, 1))
                .setTo(cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);

    // Mode 8 against swscale's yuyv422 (its own BT.601 limited-swing formulas).
    CvtColorEngine enc("cvtcolor");
    ASSERT_TRUE(enc.initGeometry(CvtColorEngine::RGBToYUYV));
    FrameBuffer packed = makeTarget(2 * w, h, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(enc.drawGeometryYUYV(uploadTexture(bgr), packed, 1.0f, true, CvtColorEngine::BT709));
    std::vector<cv::Mat> ref;
    ASSERT_TRUE(vetest::swsFromRgb(rgb, AV_PIX_FMT_YUYV422, 2, false, ref));
    const cv::Mat got = packed.getData();
    double worst = 0;
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < 2 * w; ++xx) {
            const int pixel = xx / 2;
            if (xx % 2 == 1 && (pixel % 8 == 0 || pixel % 8 == 7))
                continue; // chroma next to a colour change
            worst = std::max(worst, std::abs(double(got.at<uchar>(yy, xx)) - ref[0].at<uchar>(yy, xx)));
        }
    EXPECT_LE(worst, 2.0);

    // Both pixels of a pair are sampled at their centres: black beside white keeps its luma.
    cv::Mat pairs(2, 4, CV_8UC3, cv::Scalar::all(0));
    pairs.col(1).setTo(cv::Scalar::all(255));
    pairs.col(3).setTo(cv::Scalar::all(255));
    FrameBuffer pairOut = makeTarget(8, 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(enc.drawGeometry(uploadTexture(pairs), pairOut, 1.0f, true, CvtColorEngine::BT709));
    const cv::Mat p = pairOut.getData();
    EXPECT_NEAR(p.at<uchar>(0, 0), 16, 1);
    EXPECT_NEAR(p.at<uchar>(0, 2), 235, 1);
    EXPECT_NEAR(p.at<uchar>(1, 4), 16, 1);
    EXPECT_NEAR(p.at<uchar>(1, 6), 235, 1);

    // Mode 4 decodes swscale's yuyv422 bytes (as a two-channel texture) like swscale does.
    CvtColorEngine dec("cvtcolor");
    ASSERT_TRUE(dec.initGeometry(CvtColorEngine::YUYVToRGB));
    for (int cs = 0; cs < 3; ++cs) {
        std::vector<cv::Mat> yuyv;
        ASSERT_TRUE(vetest::swsFromRgb(rgb, AV_PIX_FMT_YUYV422, cs, false, yuyv));
        cv::Mat want;
        ASSERT_TRUE(vetest::swsToRgb({ yuyv[0] }, AV_PIX_FMT_YUYV422, cs, false, want));
        FrameBuffer out = rgba16Target(w, h);
        ASSERT_TRUE(
            dec.drawGeometry(uploadTexture(yuyv[0].reshape(2)), out, 1.0f, false, CvtColorEngine::ColorSpace(cs)));
        EXPECT_LE(rgbError(out.getData(), want, [](int x, int) { return x % 8 != 0 && x % 8 != 7; }), 2.0)
            << kSpaces[cs];
    }

    // Mode 1 exchanges red and blue and keeps alpha.
    cv::Mat bgra(3, 5, CV_8UC4);
    cv::randu(bgra, 0, 256);
    CvtColorEngine swap("cvtcolor");
    ASSERT_TRUE(swap.initGeometry(CvtColorEngine::SwapRedBlue));
    FrameBuffer swapped = makeTarget(5, 3, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(swap.drawGeometry(uploadTexture(bgra, GL_NEAREST), swapped, 1.0f, true, CvtColorEngine::BT709));
    cv::Mat wantSwap;
    cv::cvtColor(bgra, wantSwap, cv::COLOR_BGRA2RGBA);
    EXPECT_EQ(cv::norm(swapped.getData(), wantSwap, cv::NORM_INF), 0);
}

TEST_F(CvtColorEngineTest, RectanglePlanesGiveTheSameFrameAsTwoDimensionalOnes)
{
    const int w = 48, h = 32;
    const Planes p = makePlanes(w, h, 8, false, 77);
    cv::Mat uv;
    cv::merge(std::vector<cv::Mat> { p.u, p.v }, uv);
    Texture yRect, uvRect;
    ASSERT_TRUE(yRect.init(GL_TEXTURE_RECTANGLE, w, h, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    ASSERT_TRUE(yRect.setData(p.y));
    ASSERT_TRUE(
        uvRect.init(GL_TEXTURE_RECTANGLE, w / 2, h / 2, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    ASSERT_TRUE(uvRect.setData(uv));
    CvtColorEngine engine("cvtcolor");
    ASSERT_TRUE(engine.initGeometry(CvtColorEngine::NV12ToRGB));
    FrameBuffer viaRect = rgba16Target(w, h), via2d = rgba16Target(w, h);
    ASSERT_TRUE(engine.drawGeometry(yRect, uvRect, viaRect, 1.0f, false, CvtColorEngine::BT709, true));
    ASSERT_TRUE(
        engine.drawGeometry(uploadTexture(p.y), uploadTexture(uv), via2d, 1.0f, false, CvtColorEngine::BT709, false));
    EXPECT_LE(cv::norm(viaRect.getData(), via2d.getData(), cv::NORM_INF), 257.0);
    // The frame is really there: it matches swscale inside the chroma blocks.
    cv::Mat want;
    ASSERT_TRUE(vetest::swsToRgb({ p.y, p.u, p.v }, AV_PIX_FMT_YUV420P, 0, false, want));
    EXPECT_LE(rgbError(viaRect.getData(), want, chromaInterior), 2.0);
}

TEST_F(CvtColorEngineTest, ModesAreBuiltOnceAndUnfitCallsAreRefused)
{
    CvtColorEngine engine("cvtcolor");
    EXPECT_EQ(engine.mode(), CvtColorEngine::NotSet);
    ASSERT_TRUE(engine.initGeometry(CvtColorEngine::RGBToI420));
    const unsigned program = engine.programId();
    ASSERT_TRUE(engine.initGeometry(CvtColorEngine::RGBToI420));
    EXPECT_EQ(engine.programId(), program); // the same mode is not rebuilt

    LoggerCapture cap;
    const cv::Mat even(48, 64, CV_8UC3, cv::Scalar::all(128));
    FrameBuffer target = makeTarget(64, 72, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
    target.clearColor(0, 0, 0, 0);
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    const Case cases[] = {
        { "odd width",
            [&] {
                return engine.drawGeometry(uploadTexture(cv::Mat(48, 63, CV_8UC3)),
                    makeTarget(63, 72, GL_R8, GL_RED, GL_UNSIGNED_BYTE), 1, true, CvtColorEngine::BT709);
            } },
        { "odd height",
            [&] {
                return engine.drawGeometry(uploadTexture(cv::Mat(47, 64, CV_8UC3)),
                    makeTarget(64, 70, GL_R8, GL_RED, GL_UNSIGNED_BYTE), 1, true, CvtColorEngine::BT709);
            } },
        { "target of the wrong size",
            [&] {
                return engine.drawGeometry(uploadTexture(even), makeTarget(64, 48, GL_R8, GL_RED, GL_UNSIGNED_BYTE), 1,
                    true, CvtColorEngine::BT709);
            } },
        { "target without a GL object",
            [&] { return engine.drawGeometry(uploadTexture(even), FrameBuffer(), 1, true, CvtColorEngine::BT709); } },
        { "texture without a GL object",
            [&] { return engine.drawGeometry(Texture(), target, 1, true, CvtColorEngine::BT709); } },
        { "two planes for a one-texture mode",
            [&] {
                return engine.drawGeometry(
                    uploadTexture(even), uploadTexture(even), target, 1, true, CvtColorEngine::BT709, false);
            } },
        { "three planes for a one-texture mode",
            [&] {
                return engine.drawGeometry(uploadTexture(even), uploadTexture(even), uploadTexture(even), target, 1,
                    true, CvtColorEngine::BT709);
            } },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(cv::countNonZero(target.getData()), 0); // nothing was drawn anywhere

    // External images are not available, nor modes outside the list.
    EXPECT_FALSE(engine.initGeometry(CvtColorEngine::ExternalToVideoRange));
    EXPECT_FALSE(engine.initGeometry(CvtColorEngine::CvtMode(9)));
    EXPECT_EQ(engine.mode(), CvtColorEngine::RGBToI420); // a refused mode leaves the built one
    CvtColorEngine fresh("cvtcolor");
    EXPECT_FALSE(fresh.drawGeometry(uploadTexture(even), target, 1, true, CvtColorEngine::BT709));
    int errors = 0;
    for (const auto& r : cap.take())
        errors += r->level == velmor::LogDefine::Error;
    EXPECT_GE(errors, 10);

    // Switching modes builds the new program.
    ASSERT_TRUE(engine.initGeometry(CvtColorEngine::RGBToNV12));
    EXPECT_EQ(engine.mode(), CvtColorEngine::RGBToNV12);
    ASSERT_TRUE(engine.drawGeometry(uploadTexture(even), target, 1, true, CvtColorEngine::BT709));
    int w = 0, h = 0;
    CvtColorEngine::targetSize(CvtColorEngine::RGBToYUYV, 10, 6, w, h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 6);
}

namespace {

// A smooth moving picture (R first): gradients and a disc that moves with k.
cv::Mat exportPicture(int w, int h, int k)
{
    cv::Mat m(h, w, CV_8UC3);
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx)
            m.at<cv::Vec3b>(yy, xx) = cv::Vec3b(uchar(40 + xx * 170 / w), uchar(30 + yy * 180 / h),
                uchar(130 + 60 * std::sin((xx + yy + 4 * k) * 0.05)));
    cv::circle(m, cv::Point(40 + 12 * k, h / 2), 30, cv::Scalar(230, 60, 40), cv::FILLED, cv::LINE_AA);
    return m;
}

struct DecodedVideo {
    std::vector<cv::Mat> rgb; // R first
    std::string codec;
};

// Decodes every frame and converts it to RGB with the given matrix and range.
DecodedVideo decodeToRgb(const std::string& path, int colorSpace, bool fullRange)
{
    DecodedVideo out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodec* dec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(c, fmt->streams[index]->codecpar);
        out.codec = dec ? dec->name : "";
        if (avcodec_open2(c, dec, nullptr) == 0) {
            AVPacket* pkt = av_packet_alloc();
            AVFrame* f = av_frame_alloc();
            auto drain = [&] {
                while (avcodec_receive_frame(c, f) == 0) {
                    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
                    const int depth = d->comp[0].depth > 8 ? CV_16U : CV_8U;
                    std::vector<cv::Mat> planes;
                    for (int i = 0; i < av_pix_fmt_count_planes(AVPixelFormat(f->format)); ++i) {
                        const int pw = i ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
                        const int ph = i ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
                        planes.push_back(cv::Mat(ph, pw, CV_MAKETYPE(depth, 1), f->data[i], size_t(f->linesize[i])));
                    }
                    cv::Mat rgb;
                    if (vetest::swsToRgb(planes, f->format, colorSpace, fullRange, rgb)) {
                        if (rgb.depth() == CV_16U)
                            rgb.convertTo(rgb, CV_8U, 1.0 / 257.0);
                        out.rgb.push_back(rgb.clone());
                    }
                }
            };
            while (av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == index && avcodec_send_packet(c, pkt) == 0)
                    drain();
                av_packet_unref(pkt);
            }
            avcodec_send_packet(c, nullptr);
            drain();
            av_frame_free(&f);
            av_packet_free(&pkt);
        }
        avcodec_free_context(&c);
    }
    avformat_close_input(&fmt);
    return out;
}

} // namespace

TEST_F(CvtColorEngineTest, PackedFramesEncodeToH264ThatFfmpegDecodesBack)
{
    using namespace velmor::ffmpeg;
    const int w = 256, h = 128, frames = 6;
    for (const bool semiPlanar : { false, true }) {
        const std::string path = ::testing::TempDir() + (semiPlanar ? "cvt_nv12.mp4" : "cvt_i420.mp4");
        CvtColorEngine engine("cvtcolor");
        ASSERT_TRUE(engine.initGeometry(semiPlanar ? CvtColorEngine::RGBToNV12 : CvtColorEngine::RGBToI420));
        FrameBuffer packedTarget = makeTarget(w, h * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        // The render thread's ring of three pack buffers.
        std::vector<velmor::PixelBufferObject> ring(3);
        for (auto& pbo : ring)
            ASSERT_TRUE(pbo.init(velmor::PixelBufferObject::Type::Pack, uint64_t(w) * h * 3 / 2));

        FFmpegWriterVideo writer;
        ASSERT_TRUE(writer.open(path, WriterConfig {}, "mp4"));
        auto video = writer.addVideoStream();
        video->set(WIDTH, w);
        video->set(HEIGHT, h);
        video->set(FPS, 25.0);
        video->set(PRESET, "ultrafast");
        video->set(CRF, 16);
        if (semiPlanar)
            video->set(PIXEL_FORMAT, int(AV_PIX_FMT_NV12));
        ASSERT_EQ(writer.openOutputIO(false), 1);
        std::vector<cv::Mat> sources;
        for (int k = 0; k < frames; ++k) {
            sources.push_back(exportPicture(w, h, k));
            cv::Mat bgr;
            cv::cvtColor(sources.back(), bgr, cv::COLOR_RGB2BGR);
            ASSERT_TRUE(engine.drawGeometry(uploadTexture(bgr), packedTarget, 1.0f, false, CvtColorEngine::BT709));
            const cv::Mat packed = packedTarget.getData(ring[size_t(k) % ring.size()]);
            ASSERT_EQ(packed.rows, h * 3 / 2);
            const cv::Mat y = packed.rowRange(0, h).clone();
            if (semiPlanar) {
                const cv::Mat uv = packed.rowRange(h, h * 3 / 2).clone().reshape(2, h / 2);
                ASSERT_TRUE(writer.encode(y, uv, k, -1.0, 0));
            } else {
                // The chroma rows hold the U plane, then the V plane, each (W/2) x (H/2) samples.
                cv::Mat chroma = packed.rowRange(h, h * 3 / 2).clone();
                const cv::Mat uPlane = cv::Mat(h / 2, w / 2, CV_8UC1, chroma.ptr(0)).clone();
                const cv::Mat vPlane = cv::Mat(h / 2, w / 2, CV_8UC1, chroma.ptr(0) + (w / 2) * (h / 2)).clone();
                ASSERT_TRUE(writer.encode(y, uPlane, vPlane, k, -1.0, 0));
            }
        }
        for (auto& pbo : ring)
            pbo.destroy();
        ASSERT_TRUE(writer.release());

        const DecodedVideo d = decodeToRgb(path, 0, false);
        EXPECT_EQ(d.codec, "h264");
        ASSERT_EQ(d.rgb.size(), size_t(frames)) << path;
        for (int k = 0; k < frames; ++k) {
            const double p = vetest::psnr8(d.rgb[size_t(k)], sources[size_t(k)]);
            // What 4:2:0 alone costs this picture: libswscale there and back, no codec.
            std::vector<cv::Mat> planes;
            cv::Mat back;
            ASSERT_TRUE(vetest::swsFromRgb(sources[size_t(k)], AV_PIX_FMT_YUV420P, 0, false, planes));
            ASSERT_TRUE(vetest::swsToRgb(planes, AV_PIX_FMT_YUV420P, 0, false, back));
            const double subsamplingOnly = vetest::psnr8(back, sources[size_t(k)]);
            EXPECT_GT(p, 32.0) << (semiPlanar ? "NV12" : "I420") << " frame " << k;
            EXPECT_GT(p, subsamplingOnly - 2.0) << (semiPlanar ? "NV12" : "I420") << " frame " << k;
        }
        std::remove(path.c_str());
    }
}
