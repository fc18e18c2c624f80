// Read-back of rendered frames on Mesa: the encoder's 4:2:0 layouts of a frame
// of known colours against libswscale (8-bit) and the exact studio codes
// (10-bit), the ProRes layouts through the
// read-back buffers, their rotation, release and re-initialisation without
// leaks, and the CPU conversions of photos, screenshots and thumbnails.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/processor/framereadback.h"
#include "cvtcolor/cvtcolor_support.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl/cvtcolorengine.h"

#include <string>
#include <thread>
#include <vector>

namespace {

class FrameReadbackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

constexpr int kBlock = 16;

// A rendered frame: the picture (R first) in an RGB framebuffer of BGR pixels.
velmor::FrameBuffer renderedFrame(const cv::Mat& rgb)
{
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    velmor::FrameBuffer fb;
    const bool deep = rgb.depth() == CV_16U;
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, rgb.cols, rgb.rows, deep ? GL_RGB16 : GL_RGB8, GL_BGR,
        deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_TRUE(fb.setData(bgr));
    return fb;
}

double sampleAt(const cv::Mat& m, int y, int x)
{
    return m.depth() == CV_16U ? double(m.at<uint16_t>(y, x)) : double(m.at<uint8_t>(y, x));
}

// Largest difference between a plane of the read-back layout and swscale's
// plane, over samples whose pixels lie inside a colour block (`sub` 2 for chroma).
double planeError(const cv::Mat& got, const cv::Mat& want, int sub, int interleave)
{
    double worst = 0;
    for (int y = 0; y < want.rows; ++y)
        for (int x = 0; x < want.cols; ++x) {
            const int px = (x / interleave) * sub, py = y * sub;
            if (px % kBlock < 2 || px % kBlock > kBlock - 4 || py % kBlock < 2 || py % kBlock > kBlock - 4)
                continue;
            worst = std::max(worst, std::abs(sampleAt(got, y, x) - sampleAt(want, y, x)));
        }
    return worst;
}

// The exact 10-bit studio planes (Y 64 + 876 Y', Cb and Cr 512 + 896 E',
// BT.709) of a 16-bit RGB picture (R first), 4:2:0 with each chroma sample of
// its block's top-left pixel (compared inside blocks of one colour only).
std::vector<cv::Mat> exactTenBitPlanes(const cv::Mat& rgb)
{
    std::vector<cv::Mat> planes { cv::Mat(rgb.rows, rgb.cols, CV_16UC1), cv::Mat(rgb.rows / 2, rgb.cols / 2, CV_16UC1),
        cv::Mat(rgb.rows / 2, rgb.cols / 2, CV_16UC1) };
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const cv::Vec3d e = cv::Vec3d(rgb.at<cv::Vec3w>(y, x)) / 65535.0;
            const double luma = 0.2126 * e[0] + 0.7152 * e[1] + 0.0722 * e[2];
            planes[0].at<uint16_t>(y, x) = cv::saturate_cast<uint16_t>(64.0 + 876.0 * luma);
            if (x % 2 == 0 && y % 2 == 0) {
                planes[1].at<uint16_t>(y / 2, x / 2) = cv::saturate_cast<uint16_t>(512.0 + 896.0 * (e[2] - luma) / 1.8556);
                planes[2].at<uint16_t>(y / 2, x / 2) = cv::saturate_cast<uint16_t>(512.0 + 896.0 * (e[0] - luma) / 1.5748);
            }
        }
    return planes;
}

TEST_F(FrameReadbackTest, FourTwoZeroLayoutsMatchSwscale)
{
    const int w = 128, h = 64;
    struct Case {
        const char* name;
        EncoderReadback::Layout layout;
        bool deep;
        int fmt;
        double tolerance;
    } cases[] = {
        { "I420 8-bit", EncoderReadback::LAYOUT_I420, false, AV_PIX_FMT_YUV420P, 1.0 },
        { "NV12 8-bit", EncoderReadback::LAYOUT_NV12, false, AV_PIX_FMT_NV12, 1.0 },
        // Against the exact 10-bit codes (libswscale's from 16-bit RGB are
        // the 8-bit ones times about 1023 / 255: white 943, not 940). Two
        // 10-bit codes (half an 8-bit level): the shader library's BT.709
        // matrix is the rounded one.
        { "I420 10-bit codes", EncoderReadback::LAYOUT_I420, true, AV_PIX_FMT_YUV420P10LE, 2.0 },
    };
    for (const auto& c : cases) {
        const cv::Mat rgb = vetest::knownColourBlocks(w, h, c.deep);
        velmor::FrameBuffer frame = renderedFrame(rgb);
        std::vector<cv::Mat> want;
        if (c.deep) {
            want = exactTenBitPlanes(rgb);
        } else {
            ASSERT_TRUE(vetest::swsFromRgb(rgb, c.fmt, 0, false, want)) << c.name;
        }
        EncoderReadback readback;
        ASSERT_TRUE(readback.init(c.layout, w, h, c.deep)) << c.name;
        cv::Mat image;
        ASSERT_TRUE(readback.read(frame, true, image)) << c.name;
        ASSERT_EQ(image.size(), cv::Size(w, h * 3 / 2)) << c.name;
        ASSERT_EQ(image.depth(), c.deep ? CV_16U : CV_8U) << c.name;
        ASSERT_TRUE(image.isContinuous());
        const cv::Mat y = image.rowRange(0, h);
        EXPECT_LE(planeError(y, want[0], 1, 1), c.tolerance) << c.name << " Y";
        if (c.layout == EncoderReadback::LAYOUT_NV12) {
            const cv::Mat uv = image.rowRange(h, h * 3 / 2);
            EXPECT_LE(planeError(uv, want[1], 2, 2), c.tolerance) << c.name << " UV";
        } else {
            // U then V, each W/2 x H/2, one after the other.
            const cv::Mat chroma(h, w / 2, image.type(), image.ptr(h));
            const cv::Mat u = chroma.rowRange(0, h / 2), v = chroma.rowRange(h / 2, h);
            EXPECT_LE(planeError(u, want[1], 2, 1), c.tolerance) << c.name << " U";
            EXPECT_LE(planeError(v, want[2], 2, 1), c.tolerance) << c.name << " V";
        }
    }
}

// 8-bit frames are drawn four samples per pixel into a buffer a quarter as
// wide and come back in the one-channel layout, byte for byte as the one-sample
// engine draws them; a 16-bit frame read into 8-bit samples takes the
// one-sample buffer, and the next 8-bit frame the four-sample one again.
TEST_F(FrameReadbackTest, EightBitFramesAreDrawnFourSamplesPerPixel)
{
    const int w = 128, h = 64;
    for (const auto layout : { EncoderReadback::LAYOUT_I420, EncoderReadback::LAYOUT_NV12 }) {
        SCOPED_TRACE(int(layout));
        EncoderReadback readback;
        ASSERT_TRUE(readback.init(layout, w, h, false));
        EXPECT_EQ(readback.encodeBuffer().format(), static_cast<GLenum>(GL_RGBA));
        EXPECT_EQ(readback.encodeBuffer().width(), w / 4);
        const cv::Mat rgb = vetest::knownColourBlocks(w, h, false);
        velmor::FrameBuffer frame = renderedFrame(rgb);
        cv::Mat image;
        ASSERT_TRUE(readback.read(frame, true, image));
        ASSERT_EQ(image.size(), cv::Size(w, h * 3 / 2));
        ASSERT_EQ(image.type(), CV_8UC1);
        ASSERT_TRUE(image.isContinuous());
        // The one-sample draw of the same frame.
        velmor::CvtColorEngine engine("cvtcolor");
        ASSERT_TRUE(engine.initGeometry(layout == EncoderReadback::LAYOUT_NV12 ? velmor::CvtColorEngine::RGBToNV12
                                                                                : velmor::CvtColorEngine::RGBToI420));
        velmor::FrameBuffer one = vetest::makeTarget(w, h * 3 / 2, GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        ASSERT_TRUE(engine.drawGeometry(frame.texture(), one, 1.0f, false, velmor::CvtColorEngine::BT709));
        EXPECT_EQ(cv::norm(image, one.getData(), cv::NORM_INF), 0.0);

        velmor::FrameBuffer deep = renderedFrame(vetest::knownColourBlocks(w, h, true));
        cv::Mat fromDeep;
        ASSERT_TRUE(readback.read(deep, false, fromDeep));
        EXPECT_EQ(readback.encodeBuffer().format(), static_cast<GLenum>(GL_RED));
        ASSERT_EQ(fromDeep.size(), image.size());
        ASSERT_EQ(fromDeep.type(), CV_8UC1);
        EXPECT_LE(cv::norm(fromDeep, image, cv::NORM_INF), 1.0); // the same colours, one level of rounding

        cv::Mat again;
        ASSERT_TRUE(readback.read(frame, true, again));
        EXPECT_EQ(readback.encodeBuffer().format(), static_cast<GLenum>(GL_RGBA));
        EXPECT_EQ(cv::norm(again, image, cv::NORM_INF), 0.0);
    }
}

TEST_F(FrameReadbackTest, ReadBackBuffersTakeTurnsAndImagesOwnTheirPixels)
{
    const int w = 64, h = 32;
    EncoderReadback readback;
    ASSERT_TRUE(readback.init(EncoderReadback::LAYOUT_I420, w, h, false));
    cv::Mat rgb = vetest::knownColourBlocks(w, h, false);
    velmor::FrameBuffer frame = renderedFrame(rgb);
    std::vector<cv::Mat> images;
    std::vector<int> indexes;
    for (int i = 0; i < 4; ++i) {
        indexes.push_back(readback.pboIndex());
        cv::Mat image;
        ASSERT_TRUE(readback.read(frame, true, image));
        images.push_back(image);
    }
    EXPECT_EQ(indexes, (std::vector<int> { 0, 1, 2, 0 }));
    // Each image is a separate copy: writing one leaves the next unchanged.
    images[0].setTo(0);
    EXPECT_GT(cv::norm(images[1], cv::NORM_L1), 0.0);
    EXPECT_EQ(cv::norm(images[1], images[3], cv::NORM_INF), 0.0);
    // A frame of another size is refused.
    velmor::FrameBuffer other = renderedFrame(vetest::knownColourBlocks(32, 32, false));
    cv::Mat refused;
    EXPECT_FALSE(readback.read(other, true, refused));
    EXPECT_TRUE(refused.empty());
}

// Frames handed to the writer take their blocks from the pool and give them
// back when the writer lets go: the bytes of each frame are those of a plain
// read of the encoder buffer, also in a block that held an earlier frame;
// frames still held never share a block.
TEST_F(FrameReadbackTest, FramesReuseTheBlocksTheWriterGaveBack)
{
    const int w = 64, h = 32;
    struct Case {
        const char* name;
        EncoderReadback::Layout layout;
        bool deep;
    } cases[] = {
        { "planar, four samples per pixel", EncoderReadback::LAYOUT_I420, false },
        { "semi-planar, 16-bit", EncoderReadback::LAYOUT_NV12, true },
        { "ProRes 10-bit words", EncoderReadback::LAYOUT_PRORES_10, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePool::shared().trim();
        EncoderReadback readback;
        ASSERT_TRUE(readback.init(c.layout, w, h, c.deep));
        // Two different frames, so a reused block must be written over whole.
        velmor::FrameBuffer frames[2] = { renderedFrame(vetest::knownColourBlocks(w, h, c.deep)),
            renderedFrame(255 - vetest::knownColourBlocks(w, h, c.deep)) };
        auto plain = [&]() {
            cv::Mat m = readback.encodeBuffer().getData();
            return m.channels() == 4 ? m.reshape(1, m.rows) : m;
        };
        std::vector<cv::Mat> held;
        std::vector<cv::Mat> expected;
        for (int i = 0; i < 3; ++i) {
            cv::Mat image;
            ASSERT_TRUE(readback.read(frames[i % 2], true, image));
            const cv::Mat want = plain();
            ASSERT_EQ(image.size(), want.size());
            ASSERT_EQ(image.type(), want.type());
            EXPECT_EQ(cv::norm(image, want, cv::NORM_INF), 0.0) << "frame " << i;
            for (const cv::Mat& other : held)
                EXPECT_NE(other.datastart, image.datastart) << "frame " << i << " shares a block still held";
            held.push_back(image);
            expected.push_back(want.clone());
        }
        // The writer lets go of the first frame (and of a view of it last):
        // its block is taken again by the next frame, whose bytes are its own.
        const uchar* firstBlock = held[0].datastart;
        cv::Mat view = held[0].rowRange(1, 3);
        held[0].release();
        cv::Mat early;
        ASSERT_TRUE(readback.read(frames[1], true, early));
        EXPECT_NE(early.datastart, firstBlock) << "a block was taken while a view of it was still held";
        EXPECT_EQ(cv::norm(view, expected[0].rowRange(1, 3), cv::NORM_INF), 0.0);
        view.release();
        early.release();
        cv::Mat again;
        ASSERT_TRUE(readback.read(frames[1], true, again));
        EXPECT_TRUE(again.datastart == firstBlock || again.datastart == early.datastart);
        EXPECT_EQ(cv::norm(again, plain(), cv::NORM_INF), 0.0);
        // The frames still held kept their own bytes.
        for (size_t i = 1; i < held.size(); ++i)
            EXPECT_EQ(cv::norm(held[i], expected[i], cv::NORM_INF), 0.0) << "frame " << i;
        EXPECT_GE(FramePool::shared().blocksReused(), 1u);
    }
    FramePool::shared().trim();
}

// The next export of the same layout and size keeps the encoder buffer and
// the read-back buffers, and reads its frames as a fresh read-back does;
// another layout, size, depth or matrix makes them again.
TEST_F(FrameReadbackTest, SameExportGeometryKeepsTheEncoderObjects)
{
    const int w = 64, h = 32;
    velmor::FrameBuffer frame = renderedFrame(vetest::knownColourBlocks(w, h, false));
    EncoderReadback kept;
    ASSERT_TRUE(kept.init(EncoderReadback::LAYOUT_I420, w, h, false));
    const unsigned target = kept.encodeBuffer().name();
    const auto names = kept.pboNames();
    cv::Mat first;
    ASSERT_TRUE(kept.read(frame, true, first));
    ASSERT_TRUE(kept.init(EncoderReadback::LAYOUT_I420, w, h, false));
    EXPECT_EQ(kept.encodeBuffer().name(), target);
    EXPECT_TRUE(kept.pboNames() == names);
    cv::Mat again;
    ASSERT_TRUE(kept.read(frame, true, again));
    EncoderReadback fresh;
    ASSERT_TRUE(fresh.init(EncoderReadback::LAYOUT_I420, w, h, false));
    cv::Mat want;
    ASSERT_TRUE(fresh.read(frame, true, want));
    EXPECT_EQ(cv::norm(again, want, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(first, want, cv::NORM_INF), 0.0);
    struct Case {
        const char* name;
        EncoderReadback::Layout layout;
        int width, height;
        bool deep, bt2020;
    } cases[] = {
        { "other layout", EncoderReadback::LAYOUT_NV12, w, h, false, false },
        { "other size", EncoderReadback::LAYOUT_NV12, 2 * w, h, false, false },
        { "other depth", EncoderReadback::LAYOUT_NV12, 2 * w, h, true, false },
        { "other matrix", EncoderReadback::LAYOUT_NV12, 2 * w, h, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kept.init(c.layout, c.width, c.height, c.deep, c.bt2020));
        EXPECT_EQ(kept.layout(), c.layout);
        // Made again: the frames of the new geometry read as a fresh read-back reads them.
        velmor::FrameBuffer other = renderedFrame(vetest::knownColourBlocks(c.width, c.height, false));
        cv::Mat got, plain;
        ASSERT_TRUE(kept.read(other, true, got));
        EncoderReadback reference;
        ASSERT_TRUE(reference.init(c.layout, c.width, c.height, c.deep, c.bt2020));
        ASSERT_TRUE(reference.read(other, true, plain));
        EXPECT_EQ(got.size(), plain.size());
        EXPECT_EQ(got.type(), plain.type());
        EXPECT_EQ(cv::norm(got, plain, cv::NORM_INF), 0.0);
    }
}

TEST(FramePoolTest, KeepsAFewFreeBlocksOfTheLastSize)
{
    FramePool pool(2);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(pool.make(30, 40, CV_8UC1));
    EXPECT_EQ(pool.blocksMade(), 4u);
    frames.clear();
    // No more than two blocks wait; the others are freed.
    EXPECT_EQ(pool.freeBlocks(), 2u);
    const cv::Mat same = pool.make(40, 30, CV_8UC1);
    EXPECT_EQ(pool.blocksReused(), 1u);
    EXPECT_EQ(pool.freeBlocks(), 1u);
    // A frame of another size frees the blocks of the old size.
    cv::Mat other = pool.make(30, 40, CV_16UC1);
    EXPECT_EQ(pool.freeBlocks(), 0u);
    EXPECT_EQ(pool.blocksMade(), 5u);
    // A block given back on another thread comes back to the pool; copies
    // made of it by OpenCV are the default allocator's.
    const cv::Mat copy = other.clone();
    EXPECT_NE(copy.u->currAllocator, static_cast<const cv::MatAllocator*>(&pool));
    std::thread([m = std::move(other)]() mutable { m.release(); }).join();
    EXPECT_EQ(pool.freeBlocks(), 1u);
    pool.trim();
    EXPECT_EQ(pool.freeBlocks(), 0u);
    // A matrix on the caller's memory is left to the caller.
    std::vector<uint8_t> mine(64);
    {
        cv::Mat wrapped;
        wrapped.allocator = &pool;
        const int sizes[2] = { 8, 8 };
        wrapped.u = pool.allocate(2, sizes, CV_8UC1, mine.data(), nullptr, cv::ACCESS_RW, cv::USAGE_DEFAULT);
        EXPECT_TRUE(wrapped.u->flags & cv::UMatData::USER_ALLOCATED);
        pool.deallocate(wrapped.u);
        wrapped.u = nullptr;
    }
    EXPECT_EQ(pool.freeBlocks(), 0u);
}

TEST_F(FrameReadbackTest, ProResLayoutsReadThroughTheBuffersAsDrawn)
{
    const int w = 112, h = 32; // not a multiple of 48: the packed row is padded
    struct Case {
        EncoderReadback::Layout layout;
        cv::Size size;
        int type;
    } cases[] = {
        { EncoderReadback::LAYOUT_PRORES_8, { 224, 32 }, CV_8UC1 },
        { EncoderReadback::LAYOUT_PRORES_10, { 96, 32 }, CV_32SC1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncoderReadback::bufferSize(c.layout, w, h), c.size);
        EncoderReadback readback;
        ASSERT_TRUE(readback.init(c.layout, w, h, true));
        velmor::FrameBuffer frame = renderedFrame(vetest::knownColourBlocks(w, h, true));
        cv::Mat image;
        ASSERT_TRUE(readback.read(frame, true, image));
        ASSERT_EQ(image.size(), c.size);
        ASSERT_EQ(image.type(), c.type);
        // The same words as a direct read of the encoder buffer.
        const cv::Mat direct = readback.encodeBuffer().getData();
        ASSERT_EQ(direct.type(), c.type);
        EXPECT_EQ(cv::norm(image, direct, cv::NORM_INF), 0.0);
        EXPECT_GT(cv::norm(image, cv::NORM_L1), 0.0);
    }
}

TEST(EncoderLayout, ChoiceTable)
{
    struct Case {
        int codec;
        bool highBit;
        int profile;
        int outputSpace;
        bool alt;
        EncoderReadback::Layout layout;
    } cases[] = {
        { 0, false, 0, 0, false, EncoderReadback::LAYOUT_I420 },
        { 1, true, 1, 0, false, EncoderReadback::LAYOUT_I420 },
        { 0, false, 0, 0, true, EncoderReadback::LAYOUT_NV12 },
        { 2, true, 0, 0, false, EncoderReadback::LAYOUT_PRORES_10 },
        { 2, true, 1, 1, false, EncoderReadback::LAYOUT_PRORES_10 },
        { 2, true, 1, 0, false, EncoderReadback::LAYOUT_PRORES_8 },
        { 2, false, 0, 1, false, EncoderReadback::LAYOUT_PRORES_8 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncoderReadback::layoutFor(c.codec, c.highBit, c.profile, c.outputSpace, c.alt), c.layout)
            << c.codec << " " << c.highBit << " " << c.profile << " " << c.outputSpace << " " << c.alt;
    }
    EXPECT_EQ(EncoderReadback::bufferSize(EncoderReadback::LAYOUT_I420, 3840, 1920), cv::Size(3840, 2880));
    EXPECT_EQ(EncoderReadback::bufferSize(EncoderReadback::LAYOUT_PRORES_10, 3840, 1920), cv::Size(2560, 1920));
}

// Live GL names among the first few thousand of each kind.
struct LiveObjects {
    int buffers = 0, textures = 0, framebuffers = 0;
    bool operator==(const LiveObjects& o) const
    {
        return buffers == o.buffers && textures == o.textures && framebuffers == o.framebuffers;
    }
};
LiveObjects countLive()
{
    LiveObjects n;
    for (GLuint name = 1; name < 4096; ++name) {
        n.buffers += glIsBuffer(name) ? 1 : 0;
        n.textures += glIsTexture(name) ? 1 : 0;
        n.framebuffers += glIsFramebuffer(name) ? 1 : 0;
    }
    return n;
}

TEST_F(FrameReadbackTest, RepeatedInitAndReleaseLeaveNoObjectsBehind)
{
    const int w = 64, h = 32;
    velmor::FrameBuffer frame = renderedFrame(vetest::knownColourBlocks(w, h, false));
    EncoderReadback readback;
    // The two conversion engines are made on first use and kept: make both first.
    for (auto layout : { EncoderReadback::LAYOUT_I420, EncoderReadback::LAYOUT_PRORES_10 })
        ASSERT_TRUE(readback.init(layout, w, h, false));
    readback.release();
    const LiveObjects before = countLive();
    for (int i = 0; i < 10; ++i) {
        const auto layout = i % 2 ? EncoderReadback::LAYOUT_NV12 : EncoderReadback::LAYOUT_PRORES_10;
        ASSERT_TRUE(readback.init(layout, w, h, i % 3 == 0));
        cv::Mat image;
        ASSERT_TRUE(readback.read(frame, true, image));
        // Re-initialising without a release in between frees the old objects too.
        ASSERT_TRUE(readback.init(EncoderReadback::LAYOUT_I420, w, h, false));
        readback.release();
    }
    const auto names = readback.pboNames();
    EXPECT_EQ(names[0] + names[1] + names[2], 0u);
    EXPECT_EQ(readback.encodeBuffer().name(), 0u);
    const LiveObjects after = countLive();
    EXPECT_TRUE(after == before) << "buffers " << before.buffers << " -> " << after.buffers << ", textures "
                                 << before.textures << " -> " << after.textures << ", framebuffers "
                                 << before.framebuffers << " -> " << after.framebuffers;
}

TEST(FrameReadbackCpu, PhotoScreenshotAndThumbnailConversions)
{
    cv::Mat deep(2, 2, CV_16UC3, cv::Scalar(65535, 257, 0));
    cv::Mat jpeg = deep.clone();
    convertPhotoForFormat(jpeg, 0);
    EXPECT_EQ(jpeg.type(), CV_8UC3);
    EXPECT_EQ(jpeg.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 1, 0));
    for (int format : { 1, 2, 8 }) {
        cv::Mat kept = deep.clone();
        convertPhotoForFormat(kept, format);
        EXPECT_EQ(kept.type(), CV_16UC3) << format;
    }
    const cv::Mat shot = screenshotImage(cv::Mat(1, 1, CV_16UC3, cv::Scalar(65535, 512, 255)));
    EXPECT_EQ(shot.type(), CV_8UC3);
    EXPECT_EQ(shot.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 2, 1));

    struct Case {
        int camera, lensWidth, lensHeight;
        bool single;
        cv::Size size;
    } cases[] = {
        { 1, 3040, 3040, false, { 480, 240 } },
        { 1, 3040, 3040, true, { 240, 240 } },
        { 5, 3840, 3840, false, { 480, 240 } },
        { 5, 3840, 2160, false, { 480, 135 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thumbnailSize(c.camera, c.lensWidth, c.lensHeight, c.single), c.size) << c.camera;
    }
    const cv::Mat thumb = makeThumbnail(cv::Mat(960, 1920, CV_16UC3, cv::Scalar(65535, 0, 0)), { 480, 240 });
    EXPECT_EQ(thumb.size(), cv::Size(480, 240));
    EXPECT_EQ(thumb.type(), CV_8UC3);
    EXPECT_EQ(thumb.at<cv::Vec3b>(120, 240), cv::Vec3b(255, 0, 0));
}

// RAW stills are linear: TIFF photos and thumbnails are gamma-encoded (2.2),
// other formats and media are not.
TEST(FrameReadbackCpu, RawPhotosAndThumbnailsAreGammaEncoded)
{
    const cv::Mat linear(2, 2, CV_16UC3, cv::Scalar(16384, 65535, 0));
    const double encoded = 65535.0 * std::pow(16384.0 / 65535.0, 1.0 / 2.2);
    cv::Mat tiff = linear.clone();
    encodeRawPhoto(tiff, true, 2);
    EXPECT_NEAR(tiff.at<cv::Vec3w>(1, 1)[0], encoded, 1.0);
    EXPECT_EQ(tiff.at<cv::Vec3w>(1, 1)[1], 65535);
    EXPECT_EQ(tiff.at<cv::Vec3w>(1, 1)[2], 0);
    for (auto c : { std::make_pair(true, 4), std::make_pair(true, 8), std::make_pair(false, 2) }) {
        cv::Mat kept = linear.clone();
        encodeRawPhoto(kept, c.first, c.second);
        EXPECT_EQ(cv::norm(kept, linear, cv::NORM_INF), 0.0) << c.first << " " << c.second;
    }
    const cv::Mat rawThumb
        = makeThumbnail(cv::Mat(960, 1920, CV_16UC3, cv::Scalar(16384, 16384, 16384)), { 480, 240 }, true);
    EXPECT_NEAR(rawThumb.at<cv::Vec3b>(120, 240)[0], encoded / 256.0, 1.0);
    const cv::Mat plainThumb
        = makeThumbnail(cv::Mat(960, 1920, CV_16UC3, cv::Scalar(16384, 16384, 16384)), { 480, 240 });
    EXPECT_EQ(plainThumb.at<cv::Vec3b>(120, 240)[0], 64);
}

} // namespace
