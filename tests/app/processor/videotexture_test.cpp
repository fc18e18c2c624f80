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

constexpr int kTextureBlock = 16;

// Largest difference in 8-bit levels between the BGR read-back and swscale's
// RGB (R first) inside the colour blocks, away from their edges.
double blockError(const cv::Mat& bgr, const cv::Mat& rgb)
{
    const double toLevels = rgb.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
    const double gotLevels = bgr.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
    double worst = 0;
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            if (x % kTextureBlock < 3 || x % kTextureBlock > kTextureBlock - 4 || y % kTextureBlock < 3
                || y % kTextureBlock > kTextureBlock - 4)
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
            if (x % kTextureBlock < 3 || x % kTextureBlock > kTextureBlock - 4 || y % kTextureBlock < 3
                || y % kTextureBlock > kTextureBlock - 4)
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

namespace {

// The lens images of one frame (its planes) split by `layout`, by the two
// roads: converted into the frame buffer and copied (`direct` false), or
// converted straight into the lens images. Read back tag by tag.
std::vector<cv::Mat> splitLenses(const std::vector<std::vector<cv::Mat>>& streamPlanes, int pixFmt, int range,
    int space, const std::vector<LensSplitDraw>& draws, bool direct, bool& pendingSeen)
{
    const cv::Mat& y0 = streamPlanes[0][0];
    const bool deep = y0.depth() == CV_16U;
    std::vector<std::unique_ptr<VideoTexture>> streams;
    std::vector<velmor::Texture> textures;
    pendingSeen = false;
    for (const auto& planes : streamPlanes) {
        auto t = std::make_unique<VideoTexture>();
        EXPECT_TRUE(t->initFramebuffer(planes[0].cols, planes[0].rows, deep, true, planes.size() == 2, false,
            velmor::Texture::IOType::Default, false));
        EXPECT_TRUE(t->initFromAVData(makeUnit(planes, pixFmt, range, space), direct));
        pendingSeen = pendingSeen || t->conversionPending();
        textures.push_back(t->frameBuffer.texture());
        streams.push_back(std::move(t));
    }
    int lw = 0, lh = 0;
    for (const LensSplitDraw& d : draws) {
        lw = std::max(lw, int(std::lround(d.width * streamPlanes[size_t(d.stream)][0].cols)));
        lh = std::max(lh, int(std::lround(d.height * streamPlanes[size_t(d.stream)][0].rows)));
    }
    velmor::RingFrameBuffer ring;
    EXPECT_TRUE(ring.init(3, GL_TEXTURE_2D, lw, lh, deep ? GL_RGB16 : GL_RGB, GL_BGR,
        deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR));
    bool pending = true;
    for (auto& t : streams)
        pending = pending && t->conversionPending();
    if (pending) {
        EXPECT_TRUE(drawLensSplit(
            [&](int stream, velmor::FrameBuffer target, const cv::Matx44f& matrix) {
                return streams[size_t(stream)]->drawConverted(target, matrix);
            },
            int(streams.size()), ring, draws));
    } else {
        for (auto& t : streams)
            EXPECT_TRUE(t->finishConversion());
        velmor::RawEngine raw("raw");
        EXPECT_TRUE(raw.initGeometry());
        EXPECT_TRUE(drawLensSplit(raw, textures, ring, draws));
    }
    std::vector<cv::Mat> lenses;
    for (const LensSplitDraw& d : draws)
        lenses.push_back(ring.getData(d.tag));
    return lenses;
}

} // namespace

// Converting the decoded planes straight into the lens images gives the bytes
// of converting the frame and copying its halves, for every 8-bit layout of
// planes, range, matrix and split, on noise (every texel differs from its
// neighbours) at the export's size and at sizes whose halves are odd; 16-bit
// planes (filtered at interpolated centres) keep the two passes.
TEST_F(VideoTextureTest, PlanesConvertedIntoTheLensImagesGiveTheCopiedHalves)
{
    struct Case {
        const char* name;
        int width, height;
        int planes; // 3 planar, 2 luma + interleaved chroma
        bool deep;
        int range, space;
        int layout, camera, streams; // lensSplitLayout's source layout, camera type and stream count
        bool direct; // the planes are drawn converted into the lenses
    } cases[] = {
        { "export size, planar, side by side", 3840, 1920, 3, false, AVCOL_RANGE_MPEG, 0, 1, 1, 1, true },
        { "planar, side by side, lens 0 on the right", 1440, 720, 3, false, AVCOL_RANGE_MPEG, 0, 1, 0, 1, true },
        { "planar, full range, BT.601, top and bottom", 1000, 1000, 3, false, AVCOL_RANGE_JPEG, 2, 2, 1, 1, true },
        { "semi-planar, BT.2020, side by side", 2880, 1440, 2, false, AVCOL_RANGE_MPEG, 1, 1, 1, 1, true },
        { "semi-planar, odd halves", 1004, 502, 2, false, AVCOL_RANGE_JPEG, 0, 1, 1, 1, true },
        { "one stream per lens", 640, 640, 3, false, AVCOL_RANGE_MPEG, 0, 0, 1, 2, true },
        { "already one picture (whole frame)", 1280, 640, 3, false, AVCOL_RANGE_MPEG, 0, -1, 1, 1, true },
        { "16-bit planes keep two passes", 960, 480, 3, true, AVCOL_RANGE_MPEG, 0, 1, 1, 1, false },
    };
    cv::RNG rng(74);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int type = c.deep ? CV_16UC1 : CV_8UC1;
        const int pixFmt = c.planes == 2 ? AV_PIX_FMT_NV12 : c.deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
        std::vector<std::vector<cv::Mat>> streams;
        for (int s = 0; s < c.streams; ++s) {
            std::vector<cv::Mat> planes;
            planes.emplace_back(c.height, c.width, type);
            if (c.planes == 2) {
                planes.emplace_back(c.height / 2, c.width, type);
            } else {
                planes.emplace_back(c.height / 2, c.width / 2, type);
                planes.emplace_back(c.height / 2, c.width / 2, type);
            }
            for (cv::Mat& p : planes)
                rng.fill(p, cv::RNG::UNIFORM, 0, c.deep ? 1024 * 64 : 256);
            streams.push_back(planes);
        }
        const auto draws = lensSplitLayout(
            c.layout < 0, std::max(c.layout, 0), c.camera, c.streams, c.streams, false, false);
        ASSERT_FALSE(draws.empty());
        bool copiedPending = true, directPending = false;
        const std::vector<cv::Mat> copied
            = splitLenses(streams, pixFmt, c.range, avSpace(c.space), draws, false, copiedPending);
        const std::vector<cv::Mat> direct
            = splitLenses(streams, pixFmt, c.range, avSpace(c.space), draws, true, directPending);
        EXPECT_FALSE(copiedPending);
        EXPECT_EQ(directPending, c.direct);
        ASSERT_EQ(copied.size(), direct.size());
        for (size_t i = 0; i < copied.size(); ++i) {
            ASSERT_FALSE(copied[i].empty());
            ASSERT_EQ(copied[i].size(), direct[i].size());
            cv::Mat diff;
            cv::absdiff(copied[i], direct[i], diff);
            EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "lens " << i << " differs";
            // Noise in, noise out: the lens is not a flat copy of nothing.
            cv::Scalar mean, dev;
            cv::meanStdDev(copied[i].reshape(1), mean, dev);
            EXPECT_GT(dev[0], 10.0 * (c.deep ? 256 : 1)) << "lens " << i;
        }
    }
}

// Planes left for the split still give the converted frame to a later reader
// (a re-render splits the frame of the last upload again), and a new upload
// replaces planes that were never converted.
TEST_F(VideoTextureTest, WaitingPlanesAreConvertedForALaterReader)
{
    const int w = 256, h = 128;
    cv::RNG rng(5);
    auto planes = [&]() {
        std::vector<cv::Mat> p { cv::Mat(h, w, CV_8UC1), cv::Mat(h / 2, w / 2, CV_8UC1), cv::Mat(h / 2, w / 2, CV_8UC1) };
        for (cv::Mat& m : p)
            rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        return p;
    };
    const auto first = planes(), second = planes();
    VideoTexture plain, waiting;
    for (VideoTexture* t : { &plain, &waiting })
        ASSERT_TRUE(t->initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
    ASSERT_TRUE(waiting.initFromAVData(makeUnit(first, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709), true));
    ASSERT_TRUE(waiting.initFromAVData(makeUnit(second, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709), true));
    ASSERT_TRUE(waiting.conversionPending());
    ASSERT_TRUE(plain.initFromAVData(makeUnit(second, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709)));
    EXPECT_FALSE(plain.conversionPending());
    ASSERT_TRUE(waiting.finishConversion());
    EXPECT_FALSE(waiting.conversionPending());
    EXPECT_EQ(cv::norm(waiting.frameBuffer.getData(), plain.frameBuffer.getData(), cv::NORM_INF), 0.0);
    // Nothing waits any more: a direct draw is refused, a ready picture leaves nothing waiting.
    velmor::FrameBuffer target;
    ASSERT_TRUE(target.init(GL_TEXTURE_2D, w, h, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_FALSE(waiting.drawConverted(target, cv::Matx44f::eye()));
    ASSERT_TRUE(waiting.initFromAVData(makeUnit(first, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709), true));
    auto picture = std::make_shared<velmor::ffmpeg::AVData>();
    picture->image = cv::Mat(h, w, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(waiting.initFromAVData(picture, true));
    EXPECT_FALSE(waiting.conversionPending());
    EXPECT_EQ(waiting.frameBuffer.getData().at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
}

// The frame buffer of a geometry made before is kept by the next job of that
// geometry and holds each new frame as a fresh one would; another size or
// depth makes it again.
TEST_F(VideoTextureTest, SameGeometryKeepsItsFrameBuffer)
{
    const int w = 128, h = 64;
    cv::RNG rng(9);
    auto planes = [&](int width, int height) {
        std::vector<cv::Mat> p { cv::Mat(height, width, CV_8UC1), cv::Mat(height / 2, width / 2, CV_8UC1),
            cv::Mat(height / 2, width / 2, CV_8UC1) };
        for (cv::Mat& m : p)
            rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        return p;
    };
    auto unit = [](const std::vector<cv::Mat>& p) {
        return makeUnit(p, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709);
    };
    VideoTexture kept;
    ASSERT_TRUE(kept.initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
    ASSERT_TRUE(kept.initFromAVData(unit(planes(w, h))));
    const unsigned name = kept.frameBuffer.name();
    ASSERT_NE(name, 0u);
    ASSERT_TRUE(kept.initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
    EXPECT_EQ(kept.frameBuffer.name(), name);
    const auto next = planes(w, h);
    ASSERT_TRUE(kept.initFromAVData(unit(next)));
    VideoTexture fresh;
    ASSERT_TRUE(fresh.initFramebuffer(w, h, false, true, false, false, velmor::Texture::IOType::Default, false));
    ASSERT_TRUE(fresh.initFromAVData(unit(next)));
    EXPECT_EQ(cv::norm(kept.frameBuffer.getData(), fresh.frameBuffer.getData(), cv::NORM_INF), 0.0);
    struct Case {
        int width, height;
        bool highBit;
        GLenum internal;
    } cases[] = { { 2 * w, h, false, GL_RGB }, { 2 * w, h, true, GL_RGB16 } };
    for (const Case& c : cases) {
        ASSERT_TRUE(kept.initFramebuffer(
            c.width, c.height, c.highBit, true, false, false, velmor::Texture::IOType::Default, false));
        EXPECT_EQ(kept.frameBuffer.width(), c.width);
        EXPECT_EQ(kept.frameBuffer.height(), c.height);
        EXPECT_EQ(kept.frameBuffer.internalFormat(), c.internal);
    }
}
