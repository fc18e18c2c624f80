// CvtColorProResEngine on Mesa: UYVY and v210 packing against libswscale and
// FFmpeg's v210 encoder, code limits, unpacking, refusals, and a ProRes MOV of
// packed frames decoded again by FFmpeg.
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

#include <cstdio>
#include <functional>

#include "cvtcolor/cvtcolor_support.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/proresencoder.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/cvtcolorproresengine.h"

using velmor::CvtColorProResEngine;
using velmor::FrameBuffer;
using velmor::Texture;
using vetest::uploadTexture;

namespace {

// Holds a GL context per test. If the context is not valid, the fatal assert in SetUp keeps the
// test body from running at all. As a member of the fixture, gl outlives the textures,
// framebuffers and engines that are locals of a test body, so their destructors still find the
// context.
class ProResEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

// Colour runs of eight pixels with grey noise (R first), 8 or 16 bits.
cv::Mat runsPicture(int w, int h, int depth, unsigned seed)
{
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    // The last run is cut to w - x, so a width that is not a multiple of eight stays inside the
    // Mat.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 8)
            m(cv::Rect(x, y, std::min(8, w - x), 1))
                .setTo(cv::Scalar(rng.uniform(30, 226), rng.uniform(30, 226), rng.uniform(30, 226)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // One offset is drawn per pixel and added to all three channels, which moves luma but
            // leaves colour differences unchanged. Chroma is therefore flat inside a run, and
            // different subsampling filters can only disagree near its ends. Runs lie in 30..225
            // and n in -12..12, so results stay in 18..237 and saturation never distorts the
            // noise.
            const int n = rng.uniform(-12, 13);
            cv::Vec3b& p = m.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c)
                p[c] = cv::saturate_cast<uchar>(p[c] + n);
        }
    // 257 maps the 8-bit range exactly onto 16 bits: 255 * 257 = 65535. Dividing by 257 elsewhere
    // in these tests undoes it.
    if (depth == CV_16U)
        m.convertTo(m, CV_16U, 257.0);
    return m;
}

// Takes R-first pixels and swaps them before the upload, so the tests can keep one channel order
// for their sources and for libswscale. Works for both 8-bit and 16-bit pictures.
Texture rgbTexture(const cv::Mat& rgb)
{
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return uploadTexture(bgr);
}

// Fields of one v210 word.
struct Fields {
    // a is bits 0-9, b bits 10-19, c bits 20-29, and top the two unused bits 30-31.
    int a, b, c, top;
};
Fields fields(uint32_t w)
{
    // w is unsigned, so the last shift brings in zeros and top is 0..3; a signed word with bit 31
    // set could give a negative value.
    return { int(w & 1023), int((w >> 10) & 1023), int((w >> 20) & 1023), int(w >> 30) };
}

// v210 words of a row as (Y, U, V) codes per pixel position of the padded row.
std::vector<cv::Vec3i> unpackRow(const uint32_t* words, int groups)
{
    // Four words carry six pixels, so the caller must supply groups * 4 readable words.
    std::vector<cv::Vec3i> px(size_t(groups) * 6);
    for (int g = 0; g < groups; ++g) {
        const Fields w0 = fields(words[4 * g]), w1 = fields(words[4 * g + 1]), w2 = fields(words[4 * g + 2]),
                     w3 = fields(words[4 * g + 3]);
        // The twelve fields run U0 Y0 V0, Y1 U2 Y2, V2 Y3 U4, Y4 V4 Y5. Each chroma pair belongs
        // to two pixels, so the odd pixel repeats the U and V of the even one before it. The third
        // pair straddles words 2 and 3: U4 is w2.c and V4 is w3.b.
        cv::Vec3i* p = &px[size_t(g) * 6];
        p[0] = { w0.b, w0.a, w0.c };
        p[1] = { w1.a, w0.a, w0.c };
        p[2] = { w1.c, w1.b, w2.a };
        p[3] = { w2.b, w1.b, w2.a };
        p[4] = { w3.a, w2.c, w3.b };
        p[5] = { w3.c, w2.c, w3.b };
    }
    return px;
}

// FFmpeg's v210 encoder on the 4:2:2 planes libswscale makes from the same RGB.
std::vector<uint8_t> ffmpegV210(const cv::Mat& rgb16)
{
    std::vector<cv::Mat> planes;
    // Every failure in this function yields an empty vector, which the caller notices through its
    // size check.
    if (!vetest::swsFromRgb(rgb16, AV_PIX_FMT_YUV422P10LE, 0, false, planes))
        return {};
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_V210);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = rgb16.cols;
    c->height = rgb16.rows;
    c->pix_fmt = AV_PIX_FMT_YUV422P10LE;
    c->time_base = { 1, 25 };
    std::vector<uint8_t> out;
    if (avcodec_open2(c, codec, nullptr) == 0) {
        AVFrame* f = av_frame_alloc();
        f->width = c->width;
        f->height = c->height;
        f->format = c->pix_fmt;
        // The frame only borrows the plane memory: no buf is set, so av_frame_free leaves the
        // pixels alone and planes must live until the packet is out. Strides are passed in bytes,
        // taken from each Mat's own step.
        for (int i = 0; i < 3; ++i) {
            f->data[i] = planes[size_t(i)].data;
            f->linesize[i] = int(planes[size_t(i)].step[0]);
        }
        AVPacket* pkt = av_packet_alloc();
        // One frame in gives one packet out, since v210 has no frame delay; no flush is needed.
        // The bytes are copied before the packet is freed.
        if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, pkt) == 0)
            out.assign(pkt->data, pkt->data + pkt->size);
        av_packet_free(&pkt);
        av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return out;
}

// Runs one whole packing pass: target sized for the mode, program for the mode, draw, readback.
// The mode is given to initTarget and initGeometry but not to drawGeometry, which works with what
// initGeometry last set up, so both must be given the same one. Any refused step gives an empty
// Mat.
cv::Mat pack(CvtColorProResEngine& engine, CvtColorProResEngine::CvtProResMode mode, const cv::Mat& rgb)
{
    FrameBuffer out;
    if (!CvtColorProResEngine::initTarget(out, mode, rgb.cols, rgb.rows, false))
        return cv::Mat();
    // The width passed on is the target's own, counted in packed texels (words for 10 bits, bytes
    // for 8), not the picture's width in pixels.
    if (!engine.initGeometry(mode) || !engine.drawGeometry(rgbTexture(rgb), out, out.width(), out.height()))
        return cv::Mat();
    return out.getData();
}

} // namespace

TEST_F(ProResEngineTest, V210MatchesFfmpegsEncoderWithThePaddingOfEachRow)
{
    CvtColorProResEngine engine("cvtcolor");
    // 1920 is a multiple of 48 and has no padding; 1000 is padded to 1008 pixels, so only it
    // exercises the padding check below.
    for (const int width : { 1920, 1000 }) {
        const int h = 4;
        const cv::Mat rgb = runsPicture(width, h, CV_16U, unsigned(width));
        const cv::Mat words = pack(engine, CvtColorProResEngine::ProResPack10, rgb);
        ASSERT_EQ(words.type(), CV_32SC1);
        // Rows are padded to blocks of 48 pixels, eight groups or 128 bytes each. For 1000: 1047 /
        // 48 = 21 blocks, 168 groups, 672 words. For 1920: 40 blocks, 320 groups, 1280 words.
        const int groups = (width + 47) / 48 * 8; // six-pixel groups of the padded row
        ASSERT_EQ(words.cols, groups * 4);
        EXPECT_EQ(words.cols, width == 1920 ? 1280 : 672);
        const std::vector<uint8_t> ref = ffmpegV210(rgb);
        // Catches an empty result from the encoder too, and so guards the row pointers computed
        // from ref.data() below. It also shows that both sides pad rows alike, without which the
        // rows could not be compared at the same offsets.
        ASSERT_EQ(ref.size(), size_t(words.cols) * 4 * h);
        int worstY = 0, worstC = 0, paddingDiffers = 0, topBits = 0;
        for (int y = 0; y < h; ++y) {
            const uint32_t* mine = reinterpret_cast<const uint32_t*>(words.ptr(y));
            const uint32_t* theirs = reinterpret_cast<const uint32_t*>(ref.data() + size_t(y) * words.cols * 4);
            // Summed over whole rows, padding words included, because unpackRow drops these bits
            // and would hide a stray one.
            for (int i = 0; i < words.cols; ++i)
                topBits += int(mine[i] >> 30);
            const auto a = unpackRow(mine, groups), b = unpackRow(theirs, groups);
            for (int x = 0; x < groups * 6; ++x) {
                if (x >= width) { // beyond the picture: zero codes, as FFmpeg writes
                    // Two conditions are needed: equality with FFmpeg alone would accept any
                    // shared value, and zero alone would not tie the result to the reference.
                    paddingDiffers += a[size_t(x)] != b[size_t(x)] || a[size_t(x)] != cv::Vec3i(0, 0, 0);
                    continue;
                }
                worstY = std::max(worstY, std::abs(a[size_t(x)][0] - b[size_t(x)][0]));
                if (x % 8 != 0 && x % 8 != 7) // chroma next to a colour change depends on the filter
                    for (int c = 1; c < 3; ++c)
                        worstC = std::max(worstC, std::abs(a[size_t(x)][c] - b[size_t(x)][c]));
            }
        }
        EXPECT_LE(worstY, 4) << width; // one 8-bit level
        EXPECT_LE(worstC, 4) << width;
        EXPECT_EQ(paddingDiffers, 0) << width;
        EXPECT_EQ(topBits, 0) << width;
    }
}

TEST_F(ProResEngineTest, UyvyMatchesSwscale)
{
    CvtColorProResEngine engine("cvtcolor");
    for (const int width : { 1920, 1000 }) {
        const int h = 4;
        const cv::Mat rgb = runsPicture(width, h, CV_8U, unsigned(width) + 1);
        const cv::Mat bytes = pack(engine, CvtColorProResEngine::ProResPack8, rgb);
        ASSERT_EQ(bytes.type(), CV_8UC1);
        // This is the check that catches a refused pack: an empty Mat also reports type CV_8UC1,
        // but has no columns.
        ASSERT_EQ(bytes.cols, 2 * width);
        std::vector<cv::Mat> ref;
        ASSERT_TRUE(vetest::swsFromRgb(rgb, AV_PIX_FMT_UYVY422, 0, false, ref));
        int worstY = 0, worstC = 0;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < 2 * width; ++i) {
                const int d = std::abs(int(bytes.at<uchar>(y, i)) - int(ref[0].at<uchar>(y, i)));
                // Bytes run U Y V Y, two per pixel, so odd i is luma and i / 2 is the pixel: byte
                // 5 is the luma of pixel 2.
                const int pixel = i / 2;
                if (i % 2 == 1)
                    worstY = std::max(worstY, d);
                else if (pixel % 8 != 0 && pixel % 8 != 7 && pixel % 8 != 6)
                    worstC = std::max(worstC, d);
            }
        EXPECT_LE(worstY, 2) << width;
        EXPECT_LE(worstC, 2) << width;
    }
}

TEST_F(ProResEngineTest, CodeLimitsAndClamping)
{
    CvtColorProResEngine engine("cvtcolor");
    // Limited-range BT.709: black 64 and white 940 in 10 bits, 16 and 235 in 8; neutral chroma.
    cv::Mat bw(2, 6, CV_16UC3, cv::Scalar::all(0));
    // Six pixels fill exactly one v210 group, so unpackRow needs only the first four words of each
    // row, although the packed row is padded further.
    bw.row(1).setTo(cv::Scalar::all(65535));
    const cv::Mat words = pack(engine, CvtColorProResEngine::ProResPack10, bw);
    for (int y = 0; y < 2; ++y) {
        const auto px = unpackRow(reinterpret_cast<const uint32_t*>(words.ptr(y)), 1);
        for (int x = 0; x < 6; ++x) {
            // The 10-bit codes are the 8-bit ones times four: 16 gives 64, 235 gives 940 and
            // neutral 128 gives 512. Grey input must leave both chroma codes exactly neutral.
            EXPECT_EQ(px[size_t(x)][0], y == 0 ? 64 : 940) << x;
            EXPECT_EQ(px[size_t(x)][1], 512) << x;
            EXPECT_EQ(px[size_t(x)][2], 512) << x;
        }
    }
    cv::Mat bw8;
    bw.convertTo(bw8, CV_8U, 1.0 / 257.0);
    const cv::Mat bytes = pack(engine, CvtColorProResEngine::ProResPack8, bw8);
    // Column 1 is the luma byte of the first pixel and column 0 its U byte; row 0 is black and row
    // 1 white.
    EXPECT_EQ(bytes.at<uchar>(0, 1), 16);
    EXPECT_EQ(bytes.at<uchar>(1, 1), 235);
    EXPECT_EQ(bytes.at<uchar>(1, 0), 128);

    // Values outside 0..1 (a float frame) are clamped to the code range, never spilling
    // into the neighbouring field.
    cv::Mat wild(1, 6, CV_32FC3);
    const float values[6] = { 1.6f, -0.7f, 3.0f, -2.0f, 1.2f, 0.5f };
    // Red comes from values[x] and blue from values[5 - x], while green alternates between 2 and
    // -1. Neighbouring pixels thus push luma past opposite ends of the range, and each chroma pair
    // is driven by the same extremes.
    for (int x = 0; x < 6; ++x)
        wild.at<cv::Vec3f>(0, x) = cv::Vec3f(values[x], x % 2 ? -1.0f : 2.0f, values[5 - x]);
    Texture t;
    // A float texture keeps values outside 0..1, which normalised 8-bit or 16-bit formats cannot
    // hold. The data goes up as GL_RGB straight from the Mat, so channel 0 is red here without the
    // swap done in rgbTexture.
    ASSERT_TRUE(t.init(GL_TEXTURE_2D, 6, 1, GL_RGB32F, GL_RGB, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    ASSERT_TRUE(t.setData(wild));
    FrameBuffer out;
    ASSERT_TRUE(CvtColorProResEngine::initTarget(out, CvtColorProResEngine::ProResPack10, 6, 1, false));
    ASSERT_TRUE(engine.initGeometry(CvtColorProResEngine::ProResPack10));
    ASSERT_TRUE(engine.drawGeometry(t, out, out.width(), 1));
    const cv::Mat clamped = out.getData();
    for (int i = 0; i < 4; ++i) {
        // The third field ends at bit 29, so a code above 1023 there would show up in bits 30-31.
        // The cast to unsigned comes before the shift to keep the sign bit from spreading.
        const uint32_t w = uint32_t(clamped.at<int>(0, i));
        EXPECT_EQ(w >> 30, 0u) << i;
    }
    const auto px = unpackRow(reinterpret_cast<const uint32_t*>(clamped.ptr(0)), 1);
    // Worked with BT.709 weights: 0.2126 * 1.6 + 0.7152 * 2 + 0.0722 * 0.5 is about 1.81, and 64 +
    // 876 * 1.81 is near 1650, which needs eleven bits. The second pixel gives about -0.78, a code
    // far below zero.
    EXPECT_EQ(px[0][0], 1023); // luma of (1.6, 2, 0.5), well above white
    EXPECT_EQ(px[1][0], 0); // luma of (-0.7, -1, 1.2), well below black
    // Staying within 0..1023 is certain for any 10-bit field, so the range checks say little
    // alone; seeing both end codes shows that the extremes were clamped and not wrapped round.
    bool sawZero = false, sawTop = false;
    for (const auto& p : px)
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(p[c], 0);
            EXPECT_LE(p[c], 1023);
            sawZero |= p[c] == 0;
            sawTop |= p[c] == 1023;
        }
    EXPECT_TRUE(sawZero);
    EXPECT_TRUE(sawTop);
}

TEST_F(ProResEngineTest, UnpackingRestoresTheFrameAtItsOwnWidth)
{
    const int w = 1000, h = 8;
    const cv::Mat rgb = runsPicture(w, h, CV_16U, 4);
    CvtColorProResEngine packer("cvtcolor"), unpacker("cvtcolor");
    const cv::Mat words = pack(packer, CvtColorProResEngine::ProResPack10, rgb);
    ASSERT_FALSE(words.empty());
    ASSERT_TRUE(unpacker.initGeometry(CvtColorProResEngine::ProResUnpack10));
    for (const bool topBitsSet : { false, true }) {
        // Cloned so that the second pass can set bits without altering words, which both passes
        // start from.
        cv::Mat input = words.clone();
        if (topBitsSet) // bits 30-31 carry nothing and must be ignored
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < input.cols; ++x)
                    input.at<int>(y, x) = int(uint32_t(input.at<int>(y, x)) | 0xC0000000u);
        Texture packed;
        ASSERT_TRUE(packed.initFromMat(input));
        FrameBuffer out;
        ASSERT_TRUE(CvtColorProResEngine::initTarget(out, CvtColorProResEngine::ProResUnpack10, w, h, true));
        // The input is 672 words wide and holds 1008 pixels, so the picture's width cannot be
        // derived from it. Passing w = 1000 is what leaves out the eight padding pixels.
        ASSERT_TRUE(unpacker.drawGeometry(packed, out, w, h));
        const cv::Mat bgr = out.getData();
        ASSERT_EQ(bgr.cols, w);
        ASSERT_EQ(bgr.rows, h);
        cv::Mat back;
        // The readback is B first while the source is R first. The loop below reads both as Vec3w,
        // so it depends on the target giving 16-bit pixels.
        cv::cvtColor(bgr, back, cv::COLOR_BGR2RGB);
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (x % 8 == 0 || x % 8 == 7)
                    continue; // odd pixels take the chroma of the even one before them
                // Dividing by 257 expresses the error in 8-bit levels, so the limit of 1.5 covers
                // chroma and luma rounding in ten bits.
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst,
                        std::abs(double(back.at<cv::Vec3w>(y, x)[c]) - double(rgb.at<cv::Vec3w>(y, x)[c])) / 257.0);
            }
        EXPECT_LE(worst, 1.5) << (topBitsSet ? "top bits set" : "clean words");
    }
}

TEST_F(ProResEngineTest, ModesAreBuiltOnceAndUnfitCallsAreRefused)
{
    CvtColorProResEngine engine("cvtcolor");
    // ProResNone is accepted as a mode but builds nothing: the call succeeds and the program id
    // stays 0.
    EXPECT_TRUE(engine.initGeometry(CvtColorProResEngine::ProResNone));
    EXPECT_EQ(engine.programId(), 0u);
    ASSERT_TRUE(engine.initGeometry(CvtColorProResEngine::ProResUnpack10));
    const unsigned program = engine.programId();
    // A second call with the same mode must keep the program, so calling initGeometry before every
    // frame costs no rebuild.
    ASSERT_TRUE(engine.initGeometry(CvtColorProResEngine::ProResUnpack10));
    EXPECT_EQ(engine.programId(), program);
    // The table of cases below draws with this mode, so it must be the last one set up before
    // them.
    ASSERT_TRUE(engine.initGeometry(CvtColorProResEngine::ProResPack10));

    LoggerCapture cap;
    const cv::Mat rgb(2, 96, CV_8UC3, cv::Scalar::all(100));
    FrameBuffer packed10, packed8, rgbOut;
    ASSERT_TRUE(CvtColorProResEngine::initTarget(packed10, CvtColorProResEngine::ProResPack10, 96, 2, false));
    ASSERT_TRUE(CvtColorProResEngine::initTarget(packed8, CvtColorProResEngine::ProResPack8, 96, 2, false));
    ASSERT_TRUE(CvtColorProResEngine::initTarget(rgbOut, CvtColorProResEngine::ProResUnpack10, 96, 2, false));
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    // For 96 pixels a v210 row is 143 / 48 = 2 blocks, or 64 words. Hence 63 is one word short,
    // while 64 is right and leaves the other argument as the reason for refusal. An input of 40
    // pixels would need only 32 words.
    const Case cases[] = {
        { "dst_width not the output's", [&] { return engine.drawGeometry(rgbTexture(rgb), packed10, 63, 2); } },
        { "output without a GL object", [&] { return engine.drawGeometry(rgbTexture(rgb), FrameBuffer(), 64, 2); } },
        { "10-bit words into an 8-bit target",
            [&] { return engine.drawGeometry(rgbTexture(rgb), packed8, packed8.width(), 2); } },
        { "input of another width",
            [&] { return engine.drawGeometry(rgbTexture(rgb.colRange(0, 40)), packed10, 64, 2); } },
        { "integer input to pack",
            [&] { return engine.drawGeometry(packed10.texture(), packed10, packed10.width(), 2); } },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.call()) << c.what;
    // The remaining checks on this engine concern unpacking, where the roles swap: the input must
    // be integer words and the output a colour target.
    ASSERT_TRUE(engine.initGeometry(CvtColorProResEngine::ProResUnpack10));
    EXPECT_FALSE(engine.drawGeometry(rgbTexture(rgb), rgbOut, 96, 2)) << "colour input to unpack";
    EXPECT_FALSE(engine.drawGeometry(packed10.texture(), packed10, packed10.width(), 2)) << "integer output of unpack";
    CvtColorProResEngine fresh("cvtcolor");
    EXPECT_FALSE(fresh.drawGeometry(rgbTexture(rgb), packed8, packed8.width(), 2)) << "nothing built";
    int errors = 0;
    for (const auto& r : cap.take())
        errors += r->level == velmor::LogDefine::Error;
    // Eight draws were refused: five from the table, two for unpacking and one on the fresh
    // engine. The bound is a minimum, so a refusal may log more than one error.
    EXPECT_GE(errors, 8);
    // packedWidth counts texels, not bytes: 21 blocks of 32 words for v210, and two bytes per
    // pixel with no padding for UYVY.
    EXPECT_EQ(CvtColorProResEngine::packedWidth(CvtColorProResEngine::ProResPack10, 1000), 672);
    EXPECT_EQ(CvtColorProResEngine::packedWidth(CvtColorProResEngine::ProResPack8, 1000), 2000);
}

TEST_F(ProResEngineTest, PackedFramesMakeAProResMovThatFfmpegDecodes)
{
    using namespace velmor::ffmpeg;
    const int w = 1000, h = 96, frames = 3;
    for (const bool tenBit : { true, false }) {
        const std::string path = ::testing::TempDir() + (tenBit ? "packed_v210.mov" : "packed_2vuy.mov");
        const auto mode = tenBit ? CvtColorProResEngine::ProResPack10 : CvtColorProResEngine::ProResPack8;
        CvtColorProResEngine engine("cvtcolor");
        ASSERT_TRUE(engine.initGeometry(mode));
        FrameBuffer target;
        ASSERT_TRUE(CvtColorProResEngine::initTarget(target, mode, w, h, false));
        std::vector<velmor::PixelBufferObject> ring(3);
        // Texels are 4-byte words for v210 and single bytes for UYVY: 672 * 4 = 2688 or 2000 * 1 =
        // 2000 bytes a row. Each pixel buffer must hold h such rows.
        const int rowBytes = target.width() * (tenBit ? 4 : 1);
        for (auto& pbo : ring)
            ASSERT_TRUE(pbo.init(velmor::PixelBufferObject::Type::Pack, uint64_t(rowBytes) * h));

        FFmpegWriterVideo writer;
        ASSERT_TRUE(writer.open(path, WriterConfig {}, ""));
        auto video = writer.addVideoStream();
        video->set(CODEC_NAME, "prores");
        video->set(WIDTH, w);
        video->set(HEIGHT, h);
        video->set(FPS, 25.0);
        video->set(PRORES_CODEC_TYPE, int(proresFourcc("apch")));
        // This setting must agree with the mode used for packing, as it names the byte layout that
        // the frames below really carry.
        video->set(PRORES_PIXEL_FORMAT, int(proresFourcc(tenBit ? "v210" : "2vuy")));
        ASSERT_GT(writer.openOutputIO(false), 0);
        std::vector<cv::Mat> sources;
        for (int k = 0; k < frames; ++k) {
            cv::Mat rgb(h, w, CV_8UC3);
            // Blue rises by 20 per frame and the disc moves by 100 pixels, so pictures in the
            // wrong order fail. Blue alone being 20 off gives a mean squared error of 400 / 3 over
            // three channels, about 27 dB, well under the 36 dB required.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    rgb.at<cv::Vec3b>(y, x)
                        = cv::Vec3b(uchar(30 + x * 190 / w), uchar(40 + y * 170 / h), uchar(100 + 20 * k));
            cv::circle(rgb, cv::Point(200 + 100 * k, h / 2), 30, cv::Scalar(220, 50, 60), cv::FILLED, cv::LINE_AA);
            sources.push_back(rgb);
            cv::Mat input = rgb;
            // The 10-bit mode gets a 16-bit picture, while sources keeps the 8-bit one for the
            // final comparison.
            if (tenBit)
                rgb.convertTo(input, CV_16U, 257.0);
            ASSERT_TRUE(engine.drawGeometry(rgbTexture(input), target, target.width(), h));
            // The buffers are used in turn, k modulo 3.
            const cv::Mat packed = target.getData(ring[size_t(k) % ring.size()]);
            ASSERT_FALSE(packed.empty());
            AVFrame* f = av_frame_alloc();
            f->width = w;
            f->height = h;
            // For v210 the format names a planar layout, but the frame holds packed words in
            // data[0] alone, with a stride of 2688 bytes. Code that reads it as three planes would
            // go wrong.
            f->format = tenBit ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_UYVY422;
            // The frame gets a reference-counted buffer of its own, so its pixels do not depend on
            // the target or the pixel buffer, both of which are reused by later frames.
            f->buf[0] = av_buffer_alloc(size_t(rowBytes) * h);
            ASSERT_NE(f->buf[0], nullptr);
            f->data[0] = f->buf[0]->data;
            f->linesize[0] = rowBytes;
            // Copied row by row because the Mat's step need not equal rowBytes.
            for (int y = 0; y < h; ++y)
                std::memcpy(f->data[0] + size_t(y) * rowBytes, packed.ptr(y), size_t(rowBytes));
            ASSERT_TRUE(writer.encode(f, k, -1.0, 0));
        }
        for (auto& pbo : ring)
            pbo.destroy();
        // The file is opened for reading only after this, since a MOV can be read back only once
        // its index has been written.
        ASSERT_TRUE(writer.release());

        // FFmpeg decodes the file; its pictures, converted as limited-range BT.709, give the sources back.
        AVFormatContext* fmt = nullptr;
        ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
        ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
        const AVStream* s = fmt->streams[0];
        EXPECT_EQ(s->codecpar->codec_id, AV_CODEC_ID_PRORES);
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
        AVCodecContext* c = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(c, s->codecpar);
        ASSERT_EQ(avcodec_open2(c, dec, nullptr), 0);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        int decoded = 0;
        while (av_read_frame(fmt, pkt) >= 0) {
            // The decoder is not flushed at the end of the file: ProRes frames are coded
            // independently, so each packet gives its picture without waiting for later ones.
            if (avcodec_send_packet(c, pkt) == 0)
                while (avcodec_receive_frame(c, f) == 0) {
                    // Protects the index into sources below if the file yields more pictures than
                    // were written.
                    ASSERT_LT(decoded, frames);
                    ASSERT_EQ(f->width, w);
                    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
                    std::vector<cv::Mat> planes;
                    for (int i = 0; i < 3; ++i) {
                        // Only chroma is narrowed, rounding up: 1000 >> 1 = 500 for 4:2:2. Every
                        // plane has the full height h, which holds for 4:2:2 and 4:4:4 but not for
                        // 4:2:0.
                        const int pw = i ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
                        // These Mats wrap the decoder's memory without copying it, so they are
                        // valid only until f is reused by the next avcodec_receive_frame; the
                        // conversion has to happen inside this loop.
                        planes.push_back(cv::Mat(h, pw, CV_16UC1, f->data[i], size_t(f->linesize[i])));
                    }
                    cv::Mat rgb16, rgb8;
                    ASSERT_TRUE(vetest::swsToRgb(planes, f->format, 0, false, rgb16));
                    rgb16.convertTo(rgb8, CV_8U, 1.0 / 257.0);
                    // ProRes is lossy and chroma is halved in width, so the match is judged by
                    // PSNR and not by exact values.
                    EXPECT_GT(vetest::psnr8(rgb8, sources[size_t(decoded)]), 36.0)
                        << (tenBit ? "v210" : "2vuy") << " frame " << decoded;
                    ++decoded;
                }
            av_packet_unref(pkt);
        }
        // The loop alone would pass on a file with no pictures, or too few; this equality catches
        // that.
        EXPECT_EQ(decoded, frames);
        av_frame_free(&f);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
        avformat_close_input(&fmt);
        std::remove(path.c_str());
    }
}
