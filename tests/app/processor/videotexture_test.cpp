// Upload of decoded units and the lens split on Mesa: YUV frames of known
// colours (8 and 10 bits, limited and full range, three matrices, planar and
// semi-planar) against libswscale's decoding of the same planes; the range and
// matrix come from the frame; ready RGB pictures; ProRes sizing; the split.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <opencv2/core.hpp>

#include "app/processor/lenssplit.h"
#include "app/processor/videotexture.h"
#include "cvtcolor/cvtcolor_support.h"
#include "media_io/ffmpeg/avdata.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl/rawengine.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

class VideoTextureTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

constexpr int kBlock = 16;

// Largest difference in 8-bit levels between the BGR read-back and swscale's
// RGB (R first) inside the colour blocks, away from their edges.
double blockError(const cv::Mat& bgr, const cv::Mat& rgb)
{
    const double toLevels = rgb.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
    const double gotLevels = bgr.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
    double worst = 0;
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            if (x % kBlock < 3 || x % kBlock > kBlock - 4 || y % kBlock < 3 || y % kBlock > kBlock - 4)
                continue;
            for (int c = 0; c < 3; ++c) {
                const double want = rgb.depth() == CV_16U ? rgb.at<cv::Vec3w>(y, x)[c] : rgb.at<cv::Vec3b>(y, x)[c];
                const double got
                    = bgr.depth() == CV_16U ? bgr.at<cv::Vec3w>(y, x)[2 - c] : bgr.at<cv::Vec3b>(y, x)[2 - c];
                worst = std::max(worst, std::abs(got * gotLevels - want * toLevels));
            }
        }
    return worst;
}

// The frame's colours by the matrix formulas in double precision, R first,
// 0..1, from 4:2:0 planes (planar, or luma + interleaved chroma) of `bits` bits.
cv::Mat exactDecode(const std::vector<cv::Mat>& planes, int bits, bool full, int space)
{
    const double kr[] = { 0.2126, 0.2627, 0.299 }, kb[] = { 0.0722, 0.0593, 0.114 };
    const double r = kr[space], b = kb[space], g = 1.0 - r - b;
    const double k = double(1 << (bits - 8)), m = double((1 << bits) - 1);
    auto sample = [](const cv::Mat& p, int y, int x) {
        return p.depth() == CV_16U ? double(p.at<uint16_t>(y, x)) : double(p.at<uint8_t>(y, x));
    };
    const cv::Mat& luma = planes[0];
    cv::Mat out(luma.rows, luma.cols, CV_64FC3);
    for (int y = 0; y < luma.rows; ++y)
        for (int x = 0; x < luma.cols; ++x) {
            const double Y = sample(luma, y, x);
            double U, V;
            if (planes.size() == 2) {
                U = sample(planes[1], y / 2, 2 * (x / 2));
                V = sample(planes[1], y / 2, 2 * (x / 2) + 1);
            } else {
                U = sample(planes[1], y / 2, x / 2);
                V = sample(planes[2], y / 2, x / 2);
            }
            const double yy = full ? Y / m : (Y - 16 * k) / (219 * k);
            const double cb = full ? (U - 128 * k) / m : (U - 128 * k) / (224 * k);
            const double cr = full ? (V - 128 * k) / m : (V - 128 * k) / (224 * k);
            const double R = yy + 2 * (1 - r) * cr, B = yy + 2 * (1 - b) * cb;
            const double G = (yy - r * R - b * B) / g;
            out.at<cv::Vec3d>(y, x) = cv::Vec3d(std::clamp(R, 0.0, 1.0), std::clamp(G, 0.0, 1.0), std::clamp(B, 0.0, 1.0));
        }
    return out;
}

// Largest difference, as a fraction of full scale, between the BGR read-back and
// an exact RGB (R first, 0..1) inside the colour blocks.
double exactError(const cv::Mat& bgr, const cv::Mat& exact)
{
    const double full = bgr.depth() == CV_16U ? 65535.0 : 255.0;
    double worst = 0;
    for (int y = 0; y < exact.rows; ++y)
        for (int x = 0; x < exact.cols; ++x) {
            if (x % kBlock < 3 || x % kBlock > kBlock - 4 || y % kBlock < 3 || y % kBlock > kBlock - 4)
                continue;
            for (int c = 0; c < 3; ++c) {
                const double got = bgr.depth() == CV_16U ? bgr.at<cv::Vec3w>(y, x)[2 - c] : bgr.at<cv::Vec3b>(y, x)[2 - c];
                worst = std::max(worst, std::abs(got / full - exact.at<cv::Vec3d>(y, x)[c]));
            }
        }
    return worst;
}

// A decoded unit as the reader hands it on: planes and a frame stating range and matrix.
std::shared_ptr<velmor::ffmpeg::AVData> makeUnit(
    const std::vector<cv::Mat>& planes, int pixFmt, int range, int colorspace)
{
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->frame = av_frame_alloc();
    unit->frame->format = pixFmt;
    unit->frame->color_range = AVColorRange(range);
    unit->frame->colorspace = AVColorSpace(colorspace);
    unit->pixelFormat = pixFmt;
    unit->planeY = planes[0];
    if (planes.size() == 2) {
        unit->planeUV = planes[1];
    } else {
        unit->planeU = planes[1];
        unit->planeV = planes[2];
    }
    return unit;
}

int avSpace(int space)
{
    return space == 1 ? AVCOL_SPC_BT2020_NCL : space == 2 ? AVCOL_SPC_BT470BG : AVCOL_SPC_BT709;
}

TEST_F(VideoTextureTest, KnownColoursMatchSwscaleInEveryDepthRangeMatrixAndLayout)
{
    const int w = 128, h = 64;
    struct Layout {
        const char* name;
        int fmt8, fmt10;
    } layouts[] = { { "planar", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE }, { "semi-planar", AV_PIX_FMT_NV12, -1 } };
    for (const auto& layout : layouts)
        for (int bits : { 8, 10 })
            for (bool full : { false, true })
                for (int space : { 0, 1, 2 })
                    for (bool shifted : { false, true }) {
                        const int fmt = bits == 8 ? layout.fmt8 : layout.fmt10;
                        if (fmt < 0 || (shifted && bits == 8))
                            continue;
                        const std::string label = std::string(layout.name) + " " + std::to_string(bits) + " bit "
                            + (full ? "full" : "limited") + " matrix " + std::to_string(space)
                            + (shifted ? " (codes x64)" : "");
                        const cv::Mat rgb = vetest::knownColourBlocks(w, h, bits > 8);
                        std::vector<cv::Mat> planes;
                        ASSERT_TRUE(vetest::swsFromRgb(rgb, fmt, space, full, planes)) << label;
                        cv::Mat reference;
                        ASSERT_TRUE(vetest::swsToRgb(planes, fmt, space, full, reference)) << label;
                        std::vector<cv::Mat> uploaded = planes;
                        if (shifted)
                            for (auto& p : uploaded) {
                                cv::Mat scaled; // new pixels: the planes above stay as they are
                                p.convertTo(scaled, p.type(), 64.0);
                                p = scaled;
                            }

                        VideoTexture texture;
                        // The worker's default range is full: the frame's own flag must win.
                        ASSERT_TRUE(texture.initFramebuffer(
                            w, h, bits > 8, true, false, false, velmor::Texture::IOType::Default, false))
                            << label;
                        texture.highBitScale = shifted ? 1023.0f * 64.0f / 65535.0f : 1023.0f / 65535.0f;
                        const auto unit = makeUnit(
                            uploaded, fmt, full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG, avSpace(space));
                        ASSERT_TRUE(texture.initFromAVData(unit)) << label;
                        EXPECT_EQ(texture.lastFullSwing(), full) << label;
                        EXPECT_EQ(texture.lastColorSpace(), space) << label;
                        const cv::Mat got = texture.frameBuffer.getData();
                        ASSERT_EQ(got.size(), rgb.size()) << label;
                        EXPECT_EQ(got.depth(), bits > 8 ? CV_16U : CV_8U) << label;
                        // Within one code of the exact formulas at 8 bits, and within one and a half
                        // at 10 bits (the shader library's BT.709 matrix is the rounded one, which
                        // moves saturated colours by up to 1.3 10-bit codes); within one 8-bit level
                        // of libswscale at 8 bits (its 10-bit path rounds coarser).
                        EXPECT_LE(exactError(got, exactDecode(planes, bits, full, space)),
                            (bits == 8 ? 1.0 : 1.5) / ((1 << bits) - 1))
                            << label;
                        EXPECT_LE(blockError(got, reference), bits == 8 ? 1.0 : 1.5) << label;
                    }
}

TEST_F(VideoTextureTest, FrameWithoutRangeUsesTheDefaultAndJpegFormatsAreFull)
{
    const int w = 64, h = 32;
    const cv::Mat rgb = vetest::knownColourBlocks(w, h, false);
    struct Case {
        const char* name;
        int fmt;
        bool defaultFull;
        bool expectFull;
    } cases[] = {
        { "unspecified, default full", AV_PIX_FMT_YUV420P, true, true },
        { "unspecified, default limited", AV_PIX_FMT_YUV420P, false, false },
        { "yuvj420p", AV_PIX_FMT_YUVJ420P, false, true },
    };
    for (const auto& c : cases) {
        std::vector<cv::Mat> planes;
        ASSERT_TRUE(vetest::swsFromRgb(rgb, AV_PIX_FMT_YUV420P, 0, c.expectFull, planes));
        cv::Mat reference;
        ASSERT_TRUE(vetest::swsToRgb(planes, AV_PIX_FMT_YUV420P, 0, c.expectFull, reference));
        VideoTexture texture;
        ASSERT_TRUE(
            texture.initFramebuffer(w, h, false, c.defaultFull, false, false, velmor::Texture::IOType::Default, false));
        auto unit = makeUnit(planes, c.fmt, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED);
        ASSERT_TRUE(texture.initFromAVData(unit)) << c.name;
        EXPECT_EQ(texture.lastFullSwing(), c.expectFull) << c.name;
        EXPECT_LE(blockError(texture.frameBuffer.getData(), reference), 1.0) << c.name;
    }
}

TEST_F(VideoTextureTest, ReadyPictureBypassesConversionAndNullUnitKeepsTheFrame)
{
    const int w = 64, h = 32;
    VideoTexture texture;
    ASSERT_TRUE(texture.initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
    cv::Mat bgr = vetest::knownColourBlocks(w, h, false);
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->image = bgr;
    ASSERT_TRUE(texture.initFromAVData(unit));
    EXPECT_EQ(cv::norm(texture.frameBuffer.getData(), bgr, cv::NORM_INF), 0.0);
    ASSERT_TRUE(texture.initFromAVData(nullptr));
    EXPECT_EQ(cv::norm(texture.frameBuffer.getData(), bgr, cv::NORM_INF), 0.0);
}

TEST_F(VideoTextureTest, ProResSourcesAreSizedToWholePackedGroups)
{
    struct Case {
        int width, height, fbWidth, fbHeight;
    } cases[] = { { 96, 48, 96, 48 }, { 100, 50, 144, 72 }, { 3850, 1925, 3888, 1944 } };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoTexture::proResWidth(c.width), c.fbWidth);
        if (c.width > 1000)
            continue; // the size rule alone; no need for a 4K buffer
        VideoTexture texture;
        ASSERT_TRUE(texture.initFramebuffer(
            c.width, c.height, true, true, false, false, velmor::Texture::IOType::Default, true));
        EXPECT_EQ(texture.frameBuffer.width(), c.fbWidth);
        EXPECT_EQ(texture.frameBuffer.height(), c.fbHeight);
    }
    EXPECT_EQ(VideoTexture::proResWidth(3840), 3840);
}

TEST_F(VideoTextureTest, RepeatedUploadsAndReleaseKeepOneSetOfObjects)
{
    const int w = 64, h = 32;
    const cv::Mat rgb = vetest::knownColourBlocks(w, h, false);
    std::vector<cv::Mat> planes;
    ASSERT_TRUE(vetest::swsFromRgb(rgb, AV_PIX_FMT_YUV420P, 0, false, planes));
    VideoTexture texture;
    ASSERT_TRUE(texture.initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
    ASSERT_TRUE(texture.initFromAVData(makeUnit(planes, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709)));
    const unsigned yName = texture.yTexture.name();
    ASSERT_TRUE(texture.initFromAVData(makeUnit(planes, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709)));
    EXPECT_EQ(texture.yTexture.name(), yName) << "same-sized planes reuse their texture";
    texture.release();
    EXPECT_EQ(texture.frameBuffer.name(), 0u);
    EXPECT_EQ(texture.yTexture.name(), 0u);
    EXPECT_EQ(texture.uvTexture.name(), 0u);
    EXPECT_EQ(texture.vTexture.name(), 0u);
    // Sized again after a release, the upload works as before.
    ASSERT_TRUE(texture.initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
    ASSERT_TRUE(texture.initFromAVData(makeUnit(planes, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709)));
    EXPECT_GT(cv::norm(texture.frameBuffer.getData(), cv::NORM_L1), 0.0);
}

// The split of a two-lens frame whose halves have different colours: which half lands under which tag.
TEST_F(VideoTextureTest, SplitPutsTheExpectedHalfUnderEachTag)
{
    const int w = 64, h = 32;
    velmor::RawEngine raw("raw");
    ASSERT_TRUE(raw.initGeometry());
    struct Case {
        const char* name;
        int layout;
        int cameraType;
        bool vr180;
        // BGR of tag 0 and tag 1
        cv::Vec3b tag0, tag1;
    } cases[] = {
        { "top-bottom", 2, 1, false, { 0, 0, 255 }, { 255, 0, 0 } },
        { "top-bottom, VR180 reversed", 2, 1, true, { 255, 0, 0 }, { 0, 0, 255 } },
        { "side by side", 1, 1, false, { 0, 255, 0 }, { 255, 255, 255 } },
        { "side by side, camera 0", 1, 0, false, { 255, 255, 255 }, { 0, 255, 0 } },
    };
    for (const auto& c : cases) {
        // Top-bottom: upper red, lower blue; side by side: left green, right white.
        cv::Mat frame(h, w, CV_8UC3);
        if (c.layout == 2) {
            frame(cv::Rect(0, 0, w, h / 2)).setTo(cv::Vec3b(0, 0, 255));
            frame(cv::Rect(0, h / 2, w, h / 2)).setTo(cv::Vec3b(255, 0, 0));
        } else {
            frame(cv::Rect(0, 0, w / 2, h)).setTo(cv::Vec3b(0, 255, 0));
            frame(cv::Rect(w / 2, 0, w / 2, h)).setTo(cv::Vec3b(255, 255, 255));
        }
        VideoTexture texture;
        ASSERT_TRUE(texture.initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->image = frame;
        ASSERT_TRUE(texture.initFromAVData(unit));
        const int lw = c.layout == 1 ? w / 2 : w, lh = c.layout == 2 ? h / 2 : h;
        velmor::RingFrameBuffer ring;
        ASSERT_TRUE(ring.init(3, GL_TEXTURE_2D, lw, lh, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
        const auto draws = lensSplitLayout(false, c.layout, c.cameraType, 2, 1, c.vr180, c.vr180);
        ASSERT_TRUE(drawLensSplit(raw, { texture.frameBuffer.texture() }, ring, draws)) << c.name;
        const cv::Mat lens0 = ring.getData(0), lens1 = ring.getData(1);
        ASSERT_FALSE(lens0.empty());
        ASSERT_FALSE(lens1.empty());
        // Whole lens images of one colour: no bleeding from the other half.
        EXPECT_EQ(cv::norm(lens0, cv::Mat(lh, lw, CV_8UC3, cv::Scalar(c.tag0)), cv::NORM_INF), 0.0) << c.name;
        EXPECT_EQ(cv::norm(lens1, cv::Mat(lh, lw, CV_8UC3, cv::Scalar(c.tag1)), cv::NORM_INF), 0.0) << c.name;
    }
}

} // namespace
