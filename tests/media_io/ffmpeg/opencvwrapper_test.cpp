/*
 * Checks the conversions between FFmpeg frames and cv::Mat in both directions, plus the free
 * functions that pack and unpack YUV rows. The decode tests build a unit with a synthetic frame,
 * run makeVideoMat on it and read the planes or the packed image the call leaves in the unit. The
 * encode tests start from Mats in the unit, run makeAVFrame and look at the frame's pointers and
 * strides. Expected values come from a closed formula, from known limited-range codes, or from
 * swscale or OpenCV run on the same input. Where a test points a frame at memory the frame does
 * not own, it clears or restores those pointers before the unit goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/opencvwrapper.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

using namespace velmor::ffmpeg;

namespace {

// A decoded-looking unit with a frame of the given format whose every sample
// is a function of its plane, row and column.
std::shared_ptr<AVData> makeUnit(AVPixelFormat format, int w, int h, int codec = AV_CODEC_ID_H264)
{
    // Marks the unit as decoded, because makeVideoMat turns down a unit whose decoded flag is 0.
    // The sample values are left for the caller to fill in.
    auto unit = std::make_shared<AVData>();
    unit->codecId = codec;
    unit->decoded = 1;
    unit->frame = av_frame_alloc();
    unit->frame->format = format;
    unit->frame->width = w;
    unit->frame->height = h;
    // Alignment 0 lets FFmpeg choose the row alignment for the CPU, so linesize can be larger than
    // the picture's row and callers must step by it. This is an EXPECT because an ASSERT returns
    // without a value and cannot compile in a function that returns one.
    EXPECT_GE(av_frame_get_buffer(unit->frame, 0), 0);
    return unit;
}

// The modulo keeps the result within 0-1023, the range of a 10-bit sample. For plane 1, row 3,
// column 7 it gives 211 + 111 + 91 = 413. The different multipliers make a swapped plane, row or
// column show up as a wrong value.
uint16_t sample10(int plane, int r, int c)
{
    return static_cast<uint16_t>((plane * 211 + r * 37 + c * 13) % 1024);
}

// Writes sample10 into each plane of a 16-bit frame. cw and ch are the chroma size in pixels;
// plane 0 takes its size from the frame. With shifted set, the ten bits go to the top of the
// 16-bit word, as P010 stores them: 413 becomes 26432.
void fill10(AVFrame* f, int planes, int cw, int ch, bool shifted)
{
    for (int p = 0; p < planes; ++p) {
        const int w = p == 0 ? f->width : cw;
        const int h = p == 0 ? f->height : ch;
        // The second of two planes holds interleaved chroma pairs, so a row has twice as many
        // values as pixels. The column given to sample10 then counts single values, not pairs.
        const int comps = (planes == 2 && p == 1) ? 2 : 1;
        for (int r = 0; r < h; ++r) {
            // linesize counts bytes, so the row offset is added to the byte pointer before the
            // cast to 16-bit samples.
            auto* row = reinterpret_cast<uint16_t*>(f->data[p] + r * f->linesize[p]);
            for (int c = 0; c < w * comps; ++c) {
                const uint16_t v = sample10(p, r, c);
                row[c] = shifted ? static_cast<uint16_t>(v << 6) : v;
            }
        }
    }
}

} // namespace

// Checks that planar 8-bit output is a view and not a copy: each plane Mat must start at the
// frame's own data pointer, and the luma step must equal the frame's linesize, padding included.
// Such Mats are valid only while the frame's buffer lives.
TEST(OpencvWrapper, Yuv420pPlanesShareTheFrame)
{
    auto unit = makeUnit(AV_PIX_FMT_YUV420P, 1920, 1080);
    OpencvWrapper w;
    // The cast names the SwsContext* form of the call. PackedBgrAtEightAndTenBits passes a
    // SwsContext** instead, and a bare nullptr would convert to either.
    ASSERT_TRUE(w.makeVideoMat(unit, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
    EXPECT_EQ(unit->pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(unit->planeY.size(), cv::Size(1920, 1080));
    EXPECT_EQ(unit->planeU.size(), cv::Size(960, 540));
    EXPECT_EQ(unit->planeV.size(), cv::Size(960, 540));
    EXPECT_EQ(unit->planeY.type(), CV_8UC1);
    EXPECT_EQ(unit->planeY.data, unit->frame->data[0]);
    EXPECT_EQ(unit->planeU.data, unit->frame->data[1]);
    EXPECT_EQ(unit->planeV.data, unit->frame->data[2]);
    EXPECT_EQ(unit->planeY.step[0], static_cast<size_t>(unit->frame->linesize[0]));
    EXPECT_TRUE(unit->image.empty());
}

// Runs both 10-bit layouts through combinations of bitDepthMode and sampleScaling. Mode 1 must
// give 8-bit planes. Mode 0 must give 16-bit planes, holding 0-1023 with sampleScaling 0 and the
// value times 64 with sampleScaling 1. The result must not depend on whether the source kept its
// bits low (planar) or high (P010).
TEST(OpencvWrapper, TenBitPlanesByDepthAndScaling)
{
    struct Case {
        AVPixelFormat format;
        int bitDepthMode, sampleScaling;
        int expectedDepth;
        // expected value of a stored 10-bit sample v
        int (*value)(int v);
    };
    // Sample 413 traced through the rows: 8-bit output gives 413 / 4 = 103.25, so 103; scaled
    // 16-bit gives 26432; unscaled gives 413 even for P010, whose stored word is 26432. The 8-bit
    // formulas do not clamp, so they need compared samples below 1022, which would round to 256.
    // The positions compared below meet that; recheck it when changing the size or the steps.
    const Case cases[] = {
        { AV_PIX_FMT_YUV420P10LE, 1, 1, CV_8U, [](int v) { return cvRound(v / 4.0); } },
        { AV_PIX_FMT_YUV420P10LE, 0, 1, CV_16U, [](int v) { return v * 64; } },
        { AV_PIX_FMT_YUV420P10LE, 0, 0, CV_16U, [](int v) { return v; } },
        { AV_PIX_FMT_P010LE, 0, 0, CV_16U, [](int v) { return v; } },
        { AV_PIX_FMT_P010LE, 0, 1, CV_16U, [](int v) { return v << 6; } },
        { AV_PIX_FMT_P010LE, 1, 1, CV_8U, [](int v) { return cvRound((v << 6) / 256.0); } },
    };
    const int W = 48;
    const int H = 20;
    for (const Case& c : cases) {
        const bool twoPlane = c.format == AV_PIX_FMT_P010LE;
        auto unit = makeUnit(c.format, W, H);
        fill10(unit->frame, twoPlane ? 2 : 3, W / 2, H / 2, twoPlane);
        OpencvWrapper w;
        w.bitDepthMode = c.bitDepthMode;
        w.sampleScaling = c.sampleScaling;
        ASSERT_TRUE(w.makeVideoMat(unit, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
        SCOPED_TRACE(::testing::Message()
            << "format " << c.format << " depth " << c.bitDepthMode << " scaling " << c.sampleScaling);
        ASSERT_EQ(unit->planeY.depth(), c.expectedDepth);
        ASSERT_EQ(unit->planeY.size(), cv::Size(W, H));
        // Reads a single value by its index in the row, ignoring channels. On the two-channel
        // planeUV, index 7 is therefore the second value of pair 3, which matches how fill10
        // numbered it.
        auto at = [&](const cv::Mat& m, int r, int col) {
            return m.depth() == CV_8U ? static_cast<int>(m.ptr<uint8_t>(r)[col])
                                      : static_cast<int>(m.ptr<uint16_t>(r)[col]);
        };
        // Steps of 3 and 5 are odd, so even and odd rows and columns both get sampled without
        // comparing every pixel.
        for (int r = 0; r < H; r += 3) {
            for (int col = 0; col < W; col += 5) {
                ASSERT_EQ(at(unit->planeY, r, col), c.value(sample10(0, r, col))) << r << "," << col;
            }
        }
        if (twoPlane) {
            ASSERT_EQ(unit->planeUV.channels(), 2);
            ASSERT_EQ(unit->planeUV.size(), cv::Size(W / 2, H / 2));
            EXPECT_EQ(at(unit->planeUV, 3, 7), c.value(sample10(1, 3, 7)));
            EXPECT_TRUE(unit->planeU.empty());
        } else {
            ASSERT_EQ(unit->planeV.size(), cv::Size(W / 2, H / 2));
            EXPECT_EQ(at(unit->planeU, 4, 9), c.value(sample10(1, 4, 9)));
            EXPECT_EQ(at(unit->planeV, 9, 23), c.value(sample10(2, 9, 23)));
        }
    }
}

// Converts a picture that is white above and black below to packed BGR, in 8 and 10 bits, and
// checks the value range and the reuse of the scaler held by the caller.
TEST(OpencvWrapper, PackedBgrAtEightAndTenBits)
{
    // Limited-range white and black rows: exact extremes after conversion.
    for (bool deep : { false, true }) {
        auto unit = makeUnit(deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P, 64, 32);
        AVFrame* f = unit->frame;
        for (int p = 0; p < 3; ++p) {
            const int h = p == 0 ? 32 : 16;
            const int wdt = p == 0 ? 64 : 32;
            for (int r = 0; r < h; ++r) {
                // Only luma changes between the halves. Chroma stays at its neutral code, 128 or
                // 512, so the result is grey and all three BGR channels should agree. The edge at
                // luma row 16 falls on chroma row 8.
                const bool white = (p == 0) && r < 16;
                // 16 and 235 are the limited-range codes for black and white in 8 bits; 64 and 940
                // are the same levels in 10 bits.
                const int y = deep ? (white ? 940 : 64) : (white ? 235 : 16);
                const int v = p == 0 ? y : (deep ? 512 : 128);
                for (int col = 0; col < wdt; ++col) {
                    if (deep) {
                        reinterpret_cast<uint16_t*>(f->data[p] + r * f->linesize[p])[col] = static_cast<uint16_t>(v);
                    } else {
                        f->data[p][r * f->linesize[p] + col] = static_cast<uint8_t>(v);
                    }
                }
            }
        }
        OpencvWrapper w;
        // Layout 1 requests the packed picture in unit->image. With sampleScaling 0 the deep
        // picture keeps 10-bit values in its 16-bit channels, which is why the upper bound below
        // is 1023 and not 65472.
        w.outputLayout = 1;
        w.sampleScaling = 0;
        SwsContext* cache = nullptr;
        // Passing the address lets the call create the scaler and store it in cache. From then on
        // the test owns it and must free it with sws_freeContext.
        ASSERT_TRUE(w.makeVideoMat(unit, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, &cache));
        ASSERT_NE(cache, nullptr);
        const cv::Mat& img = unit->image;
        ASSERT_EQ(img.size(), cv::Size(64, 32));
        ASSERT_EQ(img.type(), deep ? CV_16UC3 : CV_8UC3);
        double lo;
        double hi;
        // A colour conversion, not a copy: white lands within swscale's
        // rounding of full scale, and 10-bit values never exceed 1023.
        cv::minMaxLoc(img.reshape(1), &lo, &hi);
        EXPECT_LE(hi, deep ? 1023 : 255);
        EXPECT_EQ(lo, 0);
        cv::Mat top;
        // Rows 2 to 13 lie inside the white half and stay clear of the edge at row 16, so vertical
        // filtering cannot mix black into them. reshape(1) turns the three channels into one,
        // since minMaxLoc accepts only single-channel data when positions may be asked for.
        img(cv::Rect(0, 2, 64, 12)).reshape(1).convertTo(top, CV_32S);
        cv::minMaxLoc(top, &lo, &hi);
        EXPECT_GE(lo, deep ? 1016 : 253);
        // The cached scaler is reused for a second frame of the same shape.
        SwsContext* before = cache;
        ASSERT_TRUE(w.makeVideoMat(unit, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, &cache));
        EXPECT_EQ(cache, before);
        sws_freeContext(cache);
    }
}

// Packed pictures are the pixels swscale makes in a frame of FFmpeg's own
// (padded) layout, whether or not the width lets the rows be written in place.
TEST(OpencvWrapper, PackedBgrMatchesSwscaleIntoItsOwnFrame)
{
    // The widths give BGR24 rows of 192, 210 and 144 bytes, and twice that for BGR48. 192 is a
    // multiple of 64, 144 only of 16, and 210 not even of 4, so they cover tight rows that do and
    // do not meet common alignments.
    for (const bool deep : { false, true }) {
        for (const int width : { 64, 70, 48 }) {
            const AVPixelFormat format = deep ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
            auto unit = makeUnit(format, width, 10);
            for (int p = 0; p < 3; ++p) {
                const int rows = p == 0 ? 10 : 5;
                const int cols = p == 0 ? width : width / 2;
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) {
                        const uint16_t v = sample10(p, r, c);
                        if (deep) {
                            reinterpret_cast<uint16_t*>(unit->frame->data[p] + r * unit->frame->linesize[p])[c] = v;
                        } else {
                            // Dropping the two low bits brings the 10-bit pattern into a byte: 413
                            // is stored as 103.
                            unit->frame->data[p][r * unit->frame->linesize[p] + c] = static_cast<uint8_t>(v >> 2);
                        }
                    }
                }
            }
            const AVPixelFormat target = deep ? AV_PIX_FMT_BGR48LE : AV_PIX_FMT_BGR24;
            // Source and target sizes are equal, so the scaler only converts colour and upsamples
            // chroma.
            SwsContext* scaler
                = sws_getContext(width, 10, format, width, 10, target, SWS_BICUBIC, nullptr, nullptr, nullptr);
            ASSERT_NE(scaler, nullptr);
            // The stream is tagged BT.709 limited range: swscale must be told so.
            int* inv = nullptr;
            int* table = nullptr;
            int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
            // Reads the current settings first, so that the call below can hand back the target
            // table, target range, brightness, contrast and saturation unchanged and alter only
            // the source matrix and source range.
            ASSERT_GE(sws_getColorspaceDetails(
                          scaler, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation),
                0);
            // The 0 after the BT.709 coefficients marks the source as limited range. This has to
            // happen before the reference is made, because the colour settings decide every output
            // value.
            ASSERT_GE(sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 0, table, dstRange,
                          brightness, contrast, saturation),
                0);
            AVFrame* expected = av_frame_alloc();
            expected->format = target;
            expected->width = width;
            expected->height = 10;
            ASSERT_GE(av_frame_get_buffer(expected, 0), 0);
            ASSERT_GE(
                sws_scale(scaler, unit->frame->data, unit->frame->linesize, 0, 10, expected->data, expected->linesize),
                0);
            // This Mat only wraps the frame's memory, with linesize as its step, so expected must
            // stay allocated until the comparison is done.
            const cv::Mat reference(
                10, width, deep ? CV_16UC3 : CV_8UC3, expected->data[0], static_cast<size_t>(expected->linesize[0]));

            OpencvWrapper w;
            w.outputLayout = 1;
            // Hands over the very scaler that made the reference, so a difference can come only
            // from how the wrapper feeds it or where it writes the rows.
            ASSERT_TRUE(w.makeVideoMat(unit, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, scaler));
            ASSERT_EQ(unit->image.size(), reference.size());
            ASSERT_EQ(unit->image.type(), reference.type());
            EXPECT_TRUE(unit->image.isContinuous());
            // The infinity norm is the largest difference of any channel value, so 0 demands an
            // exact match. It honours each Mat's step, so padding in the reference rows is not
            // compared.
            EXPECT_EQ(cv::norm(unit->image, reference, cv::NORM_INF), 0.0) << width << (deep ? " deep" : "");
            av_frame_free(&expected);
            sws_freeContext(scaler);
        }
    }
}

// ProRes frames from the platform decoder carry v210 rows: a frame whose rows
// are too short for that (plain 4:2:2 rows, or under six pixels) is refused
// rather than read past its end.
TEST(OpencvWrapper, V210FramesNeedRowsLongEnough)
{
    OpencvWrapper w;
    w.outputLayout = 1;
    auto plain = makeUnit(AV_PIX_FMT_UYVY422, 480, 2, AV_CODEC_ID_PRORES); // 960-byte rows, 1,280 needed
    // Guards the premise of the case: v210 stores 48 pixels in 128 bytes, so 480 pixels need 10 *
    // 128 = 1280 bytes. If FFmpeg's padding ever reached that, the refusal below would no longer
    // be tested.
    ASSERT_LT(plain->frame->linesize[0], 1280);
    EXPECT_FALSE(w.makeVideoMat(plain, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
    EXPECT_TRUE(plain->image.empty());

    auto narrow = makeUnit(AV_PIX_FMT_UYVY422, 4, 2, AV_CODEC_ID_PRORES);
    EXPECT_FALSE(w.makeVideoMat(narrow, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));

    // Rows allocated for 640 pixels hold the v210 groups of 480.
    auto v210 = makeUnit(AV_PIX_FMT_UYVY422, 640, 2, AV_CODEC_ID_PRORES);
    // 640 pixels at 2 bytes each give 1280 bytes, just what 480 pixels of v210 take.
    ASSERT_GE(v210->frame->linesize[0], 1280);
    // Clears both rows so that the conversion reads defined data. Only the size and type of the
    // result are checked, not its colours.
    memset(v210->frame->data[0], 0, size_t(v210->frame->linesize[0]) * 2);
    // Narrows the picture after allocation. The buffer and linesize stay as they were, so the row
    // is now long enough for its declared width.
    v210->frame->width = 480;
    ASSERT_TRUE(w.makeVideoMat(v210, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
    EXPECT_EQ(v210->image.size(), cv::Size(480, 2));
    EXPECT_EQ(v210->image.type(), CV_16UC3);
}

// Covers input that has no pixels to offer: an undecoded unit and one without a frame must return
// false, while a hardware surface must return true and yet leave the Mats empty.
TEST(OpencvWrapper, UnusableFramesAndHardwareSurfaces)
{
    OpencvWrapper w;
    auto notDecoded = makeUnit(AV_PIX_FMT_YUV420P, 16, 16);
    notDecoded->decoded = 0;
    EXPECT_FALSE(w.makeVideoMat(notDecoded, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
    auto noFrame = std::make_shared<AVData>();
    noFrame->decoded = 1;
    EXPECT_FALSE(w.makeVideoMat(noFrame, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));

    // Sixteen bytes stand behind a frame that claims 3840x1920, so the call must take the format
    // as its cue and not read pixels through data[0]. FFmpeg keeps the surface handle of a
    // VideoToolbox frame in data[3].
    uint8_t surface[16] = { 0 };
    auto hw = std::make_shared<AVData>();
    hw->decoded = 1;
    hw->frame = av_frame_alloc();
    hw->frame->format = AV_PIX_FMT_VIDEOTOOLBOX;
    hw->frame->width = 3840;
    hw->frame->height = 1920;
    hw->frame->data[3] = surface;
    hw->frame->data[0] = surface;
    EXPECT_TRUE(w.makeVideoMat(hw, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
    EXPECT_TRUE(hw->image.empty() && hw->planeY.empty());
    EXPECT_EQ(hw->pixelFormat, AV_PIX_FMT_VIDEOTOOLBOX);
    // The pointers refer to an array on this test's stack, which the frame does not own, so they
    // are removed before the unit is destroyed.
    hw->frame->data[0] = nullptr;
    hw->frame->data[3] = nullptr;

    // An 8-bit frame whose padded rows are much wider than the picture is
    // still 8-bit: the depth comes from the format.
    auto narrow = makeUnit(AV_PIX_FMT_YUV420P, 4, 4);
    // Guards the premise: a 4-pixel row of at least 8 bytes would look like two bytes per sample
    // if depth were worked out as linesize divided by width.
    ASSERT_GE(narrow->frame->linesize[0], 8);
    ASSERT_TRUE(w.makeVideoMat(narrow, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
    EXPECT_EQ(narrow->planeY.depth(), CV_8U);
    EXPECT_EQ(narrow->planeU.size(), cv::Size(2, 2));
}

// Checks that raw 32-bit pictures come out as BGRA for both channel orders, for both padded and
// tight rows, and for top-down and bottom-up storage, without altering the source frame.
TEST(OpencvWrapper, RawBgraAndRgbaPictures)
{
    // Five pixels leave padded rows; sixteen fill FFmpeg's aligned rows exactly,
    // so the picture can use the frame's own memory.
    const int H = 3;
    for (const int W : { 5, 16 })
        for (AVPixelFormat format : { AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA }) {
            for (bool flipped : { false, true }) {
                auto unit = makeUnit(format, W, H, AV_CODEC_ID_RAWVIDEO);
                AVFrame* f = unit->frame;
                for (int r = 0; r < H; ++r) {
                    for (int c = 0; c < W; ++c) {
                        uint8_t* px = f->data[0] + r * f->linesize[0] + 4 * c;
                        // The first byte encodes the position: row 2, column 3 gives 23. It is
                        // blue in BGRA and red in RGBA, so the expected pixel has 23 in front for
                        // the first and in third place for the second.
                        px[0] = static_cast<uint8_t>(r * 10 + c);
                        px[1] = 100;
                        px[2] = 200;
                        px[3] = 255;
                    }
                }
                uint8_t* base = f->data[0];
                const int stride = f->linesize[0];
                if (flipped) {
                    // Bottom-up rows: data[0] points at the last stored row.
                    std::vector<uint8_t> copy(base, base + H * stride);
                    for (int r = 0; r < H; ++r) {
                        // Reverses the stored rows, going through a copy because source and target
                        // overlap. Together with the negative linesize set below, logical row r
                        // still reads the same pixels, so the expected picture does not change.
                        std::memcpy(base + (H - 1 - r) * stride, copy.data() + r * stride, stride);
                    }
                    f->data[0] = base + (H - 1) * stride;
                    // With a negative stride, row 2 starts at data[0] - 2 * stride, which is base
                    // again for a height of 3.
                    f->linesize[0] = -stride;
                }
                OpencvWrapper w;
                ASSERT_TRUE(w.makeVideoMat(unit, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
                ASSERT_EQ(unit->image.type(), CV_8UC4);
                ASSERT_EQ(unit->image.size(), cv::Size(W, H));
                // Taken by value, so it still holds the first result after the second conversion
                // has replaced or rewritten the image.
                const cv::Vec4b px = unit->image.at<cv::Vec4b>(2, 3);
                if (format == AV_PIX_FMT_BGRA) {
                    EXPECT_EQ(px, cv::Vec4b(23, 100, 200, 255));
                } else {
                    EXPECT_EQ(px, cv::Vec4b(200, 100, 23, 255));
                }
                // The frame keeps its own pixels: converting it again (a repeated
                // frame) gives the same picture.
                const int stored = flipped ? H - 1 - 2 : 2;
                // Catches a red-blue swap done in the frame's own memory, which would leave 200
                // here and make the second conversion swap the channels back. In the flipped case
                // logical row 2 is stored row 0.
                EXPECT_EQ(base[stored * stride + 4 * 3], 23);
                ASSERT_TRUE(w.makeVideoMat(unit, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
                EXPECT_EQ(unit->image.at<cv::Vec4b>(2, 3), px);
                // Puts back the pointer and stride that the allocation gave, so the frame is left
                // as makeUnit built it.
                f->data[0] = base;
                f->linesize[0] = stride;
            }
        }
}

TEST(OpencvWrapper, PlanesRoundTripThroughEncoderFrame)
{
    // Planes pointed into a frame by makeAVFrame come back bit-exact.
    struct Case {
        AVPixelFormat format;
        int depth;
    };
    // Sends random planes through makeAVFrame and back through makeVideoMat, once in 8 and once in
    // 10 bits, and requires every sample to survive.
    for (const Case& c : { Case { AV_PIX_FMT_YUV420P, CV_8U }, Case { AV_PIX_FMT_YUV420P10LE, CV_16U } }) {
        auto src = std::make_shared<AVData>();
        src->frame = av_frame_alloc();
        src->width = 32;
        src->height = 16;
        src->pixelFormat = c.format;
        // A fixed seed makes each run use the same samples, so a failure can be repeated.
        cv::RNG rng(7);
        src->planeY = cv::Mat(16, 32, c.depth);
        src->planeU = cv::Mat(8, 16, c.depth);
        src->planeV = cv::Mat(8, 16, c.depth);
        for (cv::Mat* m : { &src->planeY, &src->planeU, &src->planeV }) {
            // The upper bound of a uniform integer fill is exclusive, so these limits give 0-255
            // and 0-1023.
            rng.fill(*m, cv::RNG::UNIFORM, 0, c.depth == CV_8U ? 256 : 1024);
        }
        OpencvWrapper w;
        w.makeAVFrame(src, AVCOL_SPC_BT709, false);
        ASSERT_EQ(src->frame->format, c.format);
        // The frame borrows the plane's memory instead of copying it, so the Mats must outlive any
        // use of the frame.
        ASSERT_EQ(src->frame->data[0], src->planeY.data);

        auto back = std::make_shared<AVData>();
        back->decoded = 1;
        // The clone is read by a separate unit and wrapper, so nothing but the frame itself
        // carries the samples over. av_frame_clone shares reference-counted buffers and copies the
        // pixels when a frame has none.
        back->frame = av_frame_clone(src->frame);
        ASSERT_NE(back->frame, nullptr);
        OpencvWrapper reader;
        // Keeps 10-bit samples at their stored value. With scaling on they would come back
        // multiplied by 64 and the comparison would fail.
        reader.sampleScaling = 0;
        ASSERT_TRUE(reader.makeVideoMat(back, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, static_cast<SwsContext*>(nullptr)));
        EXPECT_EQ(cv::norm(back->planeY, src->planeY, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(back->planeU, src->planeU, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(back->planeV, src->planeV, cv::NORM_INF), 0);
        // The Mats still own this memory, so the frame must let go of it before the unit is
        // destroyed.
        for (int i = 0; i < 4; ++i) {
            src->frame->data[i] = nullptr;
        }
    }
}

// Checks where makeAVFrame puts the plane pointers and strides for each target format when the
// unit holds one contiguous picture, then the inputs for which it must leave the frame without
// planes.
TEST(OpencvWrapper, EncoderFramePlaneTable)
{
    struct Case {
        AVPixelFormat format;
        int type; // of the prepared picture
        int rows; // per height
        // Byte offsets of planes 1 and 2 from plane 0; -1 means the offset is not checked. l0 to
        // l2 are the strides in bytes, 0 for an unused plane.
        ptrdiff_t off1, off2;
        int l0, l1, l2;
    };
    const int w = 1920;
    const int h = 1080;
    const ptrdiff_t wh = w * h;
    // Worked for wh = 2,073,600: in YUV420P the first chroma plane takes wh / 4 bytes, so the
    // second starts at 2,592,000. With 16-bit samples everything doubles: luma takes 4,147,200
    // bytes and the second chroma plane starts at 5,184,000. The 10-bit chroma stride is w because
    // 960 samples take 1920 bytes.
    const Case cases[] = {
        { AV_PIX_FMT_NV12, CV_8UC3, 1, wh, -1, w, w, 0 },
        { AV_PIX_FMT_YUV420P, CV_8UC3, 1, wh, wh + wh / 4, w, w / 2, w / 2 },
        { AV_PIX_FMT_BGR0, CV_8UC3, 1, -1, -1, 4 * w, 0, 0 },
        { AV_PIX_FMT_P010LE, CV_16UC1, 3, 2 * wh, -1, 2 * w, 2 * w, 0 },
        { AV_PIX_FMT_YUV420P10LE, CV_16UC1, 3, 2 * wh, 2 * wh + wh / 2, 2 * w, w, w },
    };
    for (const Case& c : cases) {
        auto unit = std::make_shared<AVData>();
        unit->frame = av_frame_alloc();
        unit->width = w;
        unit->height = h;
        unit->pixelFormat = c.format;
        // The 8-bit rows start from a BGR picture of the real height, which makeAVFrame has to
        // convert. The 16-bit rows start from data already laid out as 4:2:0, where luma plus
        // chroma take 1080 * 3 / 2 = 1620 rows.
        unit->image = cv::Mat(c.type == CV_8UC3 ? h : h * c.rows / 2, w, c.type, cv::Scalar::all(0));
        OpencvWrapper wr;
        wr.makeAVFrame(unit, AVCOL_SPC_BT709, false);
        AVFrame* f = unit->frame;
        SCOPED_TRACE(c.format);
        // Compared after the call, because a conversion replaces unit->image and the frame must
        // point at the new picture.
        ASSERT_EQ(f->data[0], unit->image.data);
        EXPECT_EQ(f->width, w);
        EXPECT_EQ(f->format, c.format);
        if (c.off1 >= 0) {
            EXPECT_EQ(f->data[1] - f->data[0], c.off1);
        }
        if (c.off2 >= 0) {
            EXPECT_EQ(f->data[2] - f->data[0], c.off2);
        }
        EXPECT_EQ(f->linesize[0], c.l0);
        EXPECT_EQ(f->linesize[1], c.l1);
        EXPECT_EQ(f->linesize[2], c.l2);
        // The picture's Mat owns the memory, so the borrowed pointers are cleared before the unit
        // goes away.
        for (auto& d : f->data) {
            d = nullptr;
        }
    }

    // A picture too small for the declared size leaves the planes unset.
    auto small = std::make_shared<AVData>();
    small->frame = av_frame_alloc();
    small->width = 64;
    small->height = 64;
    small->pixelFormat = AV_PIX_FMT_P010LE;
    // 64x64 in P010 needs 96 rows of 64 samples; 8x8 falls far short, so pointing planes into it
    // would reach past its end.
    small->image = cv::Mat(8, 8, CV_16UC1);
    OpencvWrapper wr;
    wr.makeAVFrame(small, AVCOL_SPC_BT709, false);
    EXPECT_EQ(small->frame->data[0], nullptr);
    // An odd-sized picture cannot become 4:2:0: no planes, no exception.
    for (AVPixelFormat format : { AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P }) {
        auto odd = std::make_shared<AVData>();
        odd->frame = av_frame_alloc();
        odd->width = 15;
        odd->height = 9;
        odd->pixelFormat = format;
        odd->image = cv::Mat(9, 15, CV_8UC3, cv::Scalar::all(50));
        wr.makeAVFrame(odd, AVCOL_SPC_BT709, false);
        EXPECT_EQ(odd->frame->data[0], nullptr);
        // Still three channels: the picture must be left unconverted when the conversion is
        // refused.
        EXPECT_EQ(odd->image.channels(), 3);
    }
    // With hardware set nothing at all happens.
    auto hw = std::make_shared<AVData>();
    hw->frame = av_frame_alloc();
    hw->planeY = cv::Mat(4, 4, CV_8U);
    hw->width = 4;
    hw->pixelFormat = AV_PIX_FMT_GRAY8;
    // The last argument selects hardware. Even the frame's width must stay at the 0 that
    // av_frame_alloc gives, although the unit declares 4.
    wr.makeAVFrame(hw, AVCOL_SPC_BT709, true);
    EXPECT_EQ(hw->frame->data[0], nullptr);
    EXPECT_EQ(hw->frame->width, 0);
}

// Uses OpenCV's own I420 conversion as the reference. Luma must match byte for byte, and the NV12
// chroma must be the two I420 chroma planes woven together.
TEST(OpencvWrapper, Nv12MatchesI420WithInterleavedChroma)
{
    cv::Mat bgr(16, 24, CV_8UC3);
    cv::RNG(3).fill(bgr, cv::RNG::UNIFORM, 0, 256);
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    cv::Mat input = bgr.clone();
    cv::Mat nv12;
    bgr_to_yuv_NV12(input, nv12);
    ASSERT_EQ(nv12.size(), cv::Size(24, 24));
    // A 24x16 picture has 384 luma bytes and 96 samples in each chroma plane. I420 puts Cb at 384
    // and Cr at 480, while NV12 puts pair i at 384 + 2 * i, Cb first.
    const int n = 24 * 16 / 4;
    EXPECT_EQ(std::memcmp(nv12.data, i420.data, 24 * 16), 0);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(nv12.data[24 * 16 + 2 * i], i420.data[24 * 16 + i]);
        ASSERT_EQ(nv12.data[24 * 16 + 2 * i + 1], i420.data[24 * 16 + n + i]);
    }
}

// Checks the byte order Cb, Y, Cr, Y on flat colours, where chroma is the neutral 128 and luma is
// 16 for black and 235 for white, then the limits on what gets written.
TEST(OpencvWrapper, TwoVuyValues)
{
    // Black pair, white pair; an odd width must not write past its row.
    const unsigned char black[6] = { 0, 0, 0, 0, 0, 0 };
    unsigned char out[4];
    rgb22vuy(black, 1, 2, 6, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int> { 128, 16, 128, 16 }));
    const unsigned char white[6] = { 255, 255, 255, 255, 255, 255 };
    rgb22vuy(white, 1, 2, 6, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int> { 128, 235, 128, 235 }));
    const unsigned char three[9] = { 0 };
    unsigned char guarded[8];
    // Three pixels take 2 bytes each, so bytes 0 to 5 belong to the row. The last pixel writes
    // only its Cb and Y at 4 and 5, and the guard value at 6 must survive.
    std::memset(guarded, 0xAB, sizeof(guarded));
    rgb22vuy(three, 1, 3, 9, guarded);
    EXPECT_EQ(guarded[6], 0xAB);
    EXPECT_EQ(guarded[4], 128);
    EXPECT_EQ(guarded[5], 16);
    unsigned char untouched = 0x55;
    // With zero rows nothing may be written, not even the first byte.
    rgb22vuy(black, 0, 2, 6, &untouched);
    EXPECT_EQ(untouched, 0x55);
}

TEST(OpencvWrapper, V210PackingAndUnpacking)
{
    const unsigned short black[18] = { 0 };
    unsigned int words[4] = { 0 };
    rgb2v210(black, 1, 6, 6, 18, 4, words);
    // Each 32-bit word holds three 10-bit fields, lowest bits first. Four words carry six pixels
    // in the order Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y. For black each chroma field is 512 and each
    // luma field 64.
    EXPECT_EQ(words[0], 512u + (64u << 10) + (512u << 20));
    EXPECT_EQ(words[1], 64u + (512u << 10) + (64u << 20));
    EXPECT_EQ(words[2], 512u + (64u << 10) + (512u << 20));
    EXPECT_EQ(words[3], 64u + (512u << 10) + (64u << 20));

    // Limited-range black and white unpack to 0 and 1023 (scaled by 64), whatever the matrix.
    auto flat = [](unsigned y, unsigned c) {
        return std::vector<unsigned int> { c + (y << 10) + (c << 20), y + (c << 10) + (y << 20),
            c + (y << 10) + (c << 20), y + (c << 10) + (y << 20) };
    };
    unsigned short bgr[18] = { 0 };
    // Neutral chroma cancels the colour terms of the matrix, so each of these spaces must give the
    // same grey.
    for (AVColorSpace space : { AVCOL_SPC_BT709, AVCOL_SPC_BT470BG, AVCOL_SPC_BT2020_NCL, AVCOL_SPC_UNSPECIFIED }) {
        std::vector<unsigned int> black = flat(64, 512);
        v2102rgb(black.data(), 1, 6, bgr, space, AVCOL_RANGE_MPEG);
        for (unsigned short s : bgr)
            EXPECT_EQ(s, 0) << space;
        std::vector<unsigned int> white = flat(940, 512);
        // An unspecified range must be read as limited: luma 940 has to reach 1023, stored as 1023
        // * 64 = 65472.
        v2102rgb(white.data(), 1, 6, bgr, space, AVCOL_RANGE_UNSPECIFIED);
        for (unsigned short s : bgr)
            EXPECT_EQ(s, 1023 * 64) << space;
        std::vector<unsigned int> fullWhite = flat(1023, 512);
        v2102rgb(fullWhite.data(), 1, 6, bgr, space, AVCOL_RANGE_JPEG);
        for (unsigned short s : bgr)
            EXPECT_EQ(s, 1023 * 64) << space;
    }
    // Extremes are clamped to 10 bits before the scaling, never wrap.
    unsigned int extreme[4] = { 0u + (1023u << 10) + (1023u << 20), 1023u, 1023u << 20, 1023u << 10 };
    v2102rgb(extreme, 1, 6, bgr, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
    for (unsigned short s : bgr) {
        EXPECT_LE(s, 1023 * 64);
        // A multiple of 64 shows the clamp came before the scaling. Clamping the scaled value to
        // 16 bits would give 65535, which leaves a remainder of 63.
        EXPECT_EQ(s % 64, 0);
    }
}

TEST(OpencvWrapper, PackersUseTheTaggedMatrixAndTenBitRange)
{
    // Pure primaries packed to v210 and 2vuy and unpacked again come back, and the codes are
    // those of the BT.709 limited range: Y 64-940 (16-235), chroma 64-960 (16-240).
    struct Case {
        unsigned short bgr[3];
        int y10, cb10, cr10; // BT.709 limited-range codes
    };
    // The codes follow from the BT.709 weights. Red has luma 64 + 876 * 0.2126 = 250 and reaches
    // the top of Cr at 512 + 448 = 960. The triples are in BGR order, so red is the last value.
    const Case cases[] = {
        { { 0, 0, 1023 }, 250, 409, 960 }, // red
        { { 0, 1023, 0 }, 691, 167, 105 }, // green
        { { 1023, 0, 0 }, 127, 960, 471 }, // blue
        { { 1023, 1023, 1023 }, 940, 512, 512 }, // white
        { { 0, 0, 0 }, 64, 512, 512 }, // black
    };
    for (const Case& c : cases) {
        unsigned short row[18];
        for (int k = 0; k < 6; ++k)
            std::copy(c.bgr, c.bgr + 3, row + 3 * k);
        unsigned int words[4] = { 0 };
        rgb2v210(row, 1, 6, 6, 18, 4, words);
        // The first word carries Cb in its low ten bits, then the first Y, then Cr, so this one
        // word is enough to check all three codes of a flat colour.
        EXPECT_NEAR(int((words[0] >> 10) & 0x3FF), c.y10, 1);
        EXPECT_NEAR(int(words[0] & 0x3FF), c.cb10, 1);
        EXPECT_NEAR(int((words[0] >> 20) & 0x3FF), c.cr10, 1);
        unsigned short back[18] = { 0 };
        v2102rgb(words, 1, 6, back, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
        // The unpacked value carries the factor 64, which the division removes. The tolerance
        // allows for limited range having only 876 luma steps for 1023 levels, plus rounding in
        // both directions.
        for (int i = 0; i < 18; ++i)
            EXPECT_NEAR(back[i] / 64, row[i], 3) << i;

        unsigned char bgr8[6];
        // Scales the 10-bit colour to a byte: 1023 / 4 gives 255. The expected codes shrink by the
        // same factor, so luma 940 becomes 235.
        for (int k = 0; k < 2; ++k)
            for (int ch = 0; ch < 3; ++ch)
                bgr8[3 * k + ch] = static_cast<unsigned char>(c.bgr[ch] / 4);
        unsigned char vuy[4];
        rgb22vuy(bgr8, 1, 2, 6, vuy);
        EXPECT_NEAR(vuy[1], c.y10 / 4.0, 1);
        EXPECT_NEAR(vuy[0], c.cb10 / 4.0, 1);
        EXPECT_NEAR(vuy[2], c.cr10 / 4.0, 1);
    }
}

TEST(OpencvWrapper, Yuv420FromBgrFollowsMatrixAndRange)
{
    // Each 2x2 block one colour: the planes must hold the codes of the requested matrix and range,
    // the same as swscale makes with those details.
    cv::Mat bgr(4, 6, CV_8UC3);
    const cv::Vec3b colours[6]
        = { { 0, 0, 255 }, { 0, 255, 0 }, { 255, 0, 0 }, { 255, 255, 255 }, { 0, 0, 0 }, { 40, 200, 90 } };
    // Lays the six colours out as three blocks across and two down. Since each block is exactly
    // one chroma sample, averaging within it cannot change its colour.
    for (int i = 0; i < 6; ++i)
        bgr(cv::Rect(2 * (i % 3), 2 * (i / 3), 2, 2)).setTo(colours[i]);
    struct Case {
        AVColorSpace space;
        AVColorRange range;
    };
    for (const Case c : { Case { AVCOL_SPC_BT709, AVCOL_RANGE_MPEG }, Case { AVCOL_SPC_BT709, AVCOL_RANGE_JPEG },
             Case { AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG }, Case { AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG } }) {
        // The reference is 4:4:4 with point sampling, so each pixel keeps its own chroma and
        // neighbouring blocks do not bleed into each other.
        SwsContext* sws
            = sws_getContext(6, 4, AV_PIX_FMT_BGR24, 6, 4, AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        const int full = c.range == AVCOL_RANGE_JPEG ? 1 : 0;
        // The source is full-range RGB, hence the 1; the target gets the case's matrix and range.
        // Contrast and saturation are 16.16 fixed point, so 1 << 16 means unchanged. The
        // AVColorSpace values used here equal the SWS_CS numbers of the same matrices, which is
        // why they can go straight to sws_getCoefficients.
        ASSERT_GE(sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(c.space),
                      full, 0, 1 << 16, 1 << 16),
            0);
        cv::Mat ref[3] = { cv::Mat(4, 6, CV_8U), cv::Mat(4, 6, CV_8U), cv::Mat(4, 6, CV_8U) };
        const uint8_t* src[1] = { bgr.data };
        const int srcStride[1] = { int(bgr.step[0]) };
        uint8_t* dst[3] = { ref[0].data, ref[1].data, ref[2].data };
        const int dstStride[3] = { 6, 6, 6 };
        sws_scale(sws, src, srcStride, 0, 4, dst, dstStride);
        sws_freeContext(sws);
        for (bool nv12 : { false, true }) {
            cv::Mat out;
            bgrToYuv420(bgr, out, nv12, c.space, c.range);
            // The output is one channel: 4 luma rows and 2 rows' worth of chroma, 36 bytes in all.
            ASSERT_EQ(out.size(), cv::Size(6, 6));
            for (int i = 0; i < 6; ++i) {
                const int x = 2 * (i % 3);
                const int y = 2 * (i / 3);
                EXPECT_NEAR(out.at<uint8_t>(y, x), ref[0].at<uint8_t>(y, x), 1) << i;
                // q is the block's chroma index, counted after 24 luma bytes. For q = 4, I420 has
                // Cb at 28 and Cr at 34, while NV12 has them side by side at 32 and 33.
                const int q = (y / 2) * 3 + x / 2;
                const int cb = nv12 ? out.data[24 + 2 * q] : out.data[24 + q];
                const int cr = nv12 ? out.data[24 + 2 * q + 1] : out.data[24 + 6 + q];
                EXPECT_NEAR(cb, ref[1].at<uint8_t>(y, x), 1) << i << " space " << c.space << " nv12 " << nv12;
                EXPECT_NEAR(cr, ref[2].at<uint8_t>(y, x), 1) << i << " space " << c.space << " nv12 " << nv12;
            }
        }
    }
}

// Packs random 10-bit planes into v210 and reads each field back, for 4:2:0 and 4:2:2 input.
// Samples must arrive unchanged, since this is a repacking and not a colour conversion.
TEST(OpencvWrapper, PlanarToV210KeepsTenBitSamples)
{
    // Width 10 is not a multiple of 6: the last group is padded with zeros.
    for (bool is420 : { false, true }) {
        const int W = 10;
        const int H = 4;
        cv::Mat y(H, W, CV_16U);
        cv::Mat u(is420 ? H / 2 : H, W / 2, CV_16U);
        cv::Mat v(u.size(), CV_16U);
        cv::RNG rng(11);
        rng.fill(y, cv::RNG::UNIFORM, 0, 1024);
        rng.fill(u, cv::RNG::UNIFORM, 0, 1024);
        rng.fill(v, cv::RNG::UNIFORM, 0, 1024);
        cv::Mat out;
        if (is420) {
            yuv420planar_to_v210(y, u, v, out);
        } else {
            yuv422planar_to_v210(y, u, v, out);
        }
        ASSERT_EQ(out.rows, H);
        // A block of 48 pixels is 8 groups of 6, each taking 4 words, so the row is 32 words wide
        // although only 10 pixels hold picture.
        ASSERT_EQ(out.cols, 32); // one 48-pixel block
        // Picks one 10-bit field, slot 0 being the lowest. The mask comes after the shift, so sign
        // bits dragged in from a negative int are dropped.
        auto field = [&](int r, int word, int slot) {
            return static_cast<int>((out.at<int>(r, word) >> (10 * slot)) & 0x3FF);
        };
        for (int r = 0; r < H; ++r) {
            // 4:2:0 has half as many chroma rows, so each one must serve two output rows: rows 2
            // and 3 both use chroma row 1.
            const int cr = is420 ? r / 2 : r;
            for (int g = 0; g < 2; ++g) {
                // Fields beyond the picture must be zero. In group 1, k = 4 would be pixel 10 of a
                // 10-pixel row, so Y(4) and Y(5) expect 0, as do U(2) and V(2).
                auto Y = [&](int k) { return 6 * g + k < W ? y.at<uint16_t>(r, 6 * g + k) : 0; };
                auto U = [&](int k) { return 3 * g + k < W / 2 ? u.at<uint16_t>(cr, 3 * g + k) : 0; };
                auto V = [&](int k) { return 3 * g + k < W / 2 ? v.at<uint16_t>(cr, 3 * g + k) : 0; };
                const int w0 = 4 * g;
                EXPECT_EQ(field(r, w0, 0), U(0));
                EXPECT_EQ(field(r, w0, 1), Y(0));
                EXPECT_EQ(field(r, w0, 2), V(0));
                EXPECT_EQ(field(r, w0 + 1, 0), Y(1));
                EXPECT_EQ(field(r, w0 + 1, 1), U(1));
                EXPECT_EQ(field(r, w0 + 1, 2), Y(2));
                EXPECT_EQ(field(r, w0 + 2, 0), V(1));
                EXPECT_EQ(field(r, w0 + 2, 1), Y(3));
                EXPECT_EQ(field(r, w0 + 2, 2), U(2));
                EXPECT_EQ(field(r, w0 + 3, 0), Y(4));
                EXPECT_EQ(field(r, w0 + 3, 1), V(2));
                EXPECT_EQ(field(r, w0 + 3, 2), Y(5));
            }
            // Word 8 opens the third group, which lies wholly beyond the picture, so the block's
            // padding must be zero as well.
            EXPECT_EQ(out.at<int>(r, 8), 0);
        }
    }
}

TEST(OpencvWrapper, ProResEncoderFrameFromPackedPictures)
{
    // 16-bit BGR becomes v210 rows padded to 48 pixels; 8-bit becomes 2vuy.
    auto deep = std::make_shared<AVData>();
    deep->frame = av_frame_alloc();
    deep->codecId = AV_CODEC_ID_PRORES;
    deep->width = 50;
    deep->height = 2;
    deep->pixelFormat = AV_PIX_FMT_YUV422P10LE;
    deep->image = cv::Mat(2, 50, CV_16UC3, cv::Scalar::all(0));
    OpencvWrapper w;
    w.makeAVFrame(deep, AVCOL_SPC_BT709, false);
    ASSERT_EQ(deep->image.type(), CV_32SC1);
    // 50 pixels round up to 96, two blocks of 48. That makes 16 groups of 4 words, so 64 columns
    // and a stride of 256 bytes.
    EXPECT_EQ(deep->image.cols, 96 / 6 * 4);
    EXPECT_EQ(deep->frame->data[0], deep->image.data);
    EXPECT_EQ(deep->frame->linesize[0], 64 * 4);
    // Reads the second row to show that rows start at the padded stride. The fields are those of
    // black: Cb 512, Y 64, Cr 512.
    EXPECT_EQ(static_cast<unsigned>(deep->image.at<int>(1, 0)), 512u + (64u << 10) + (512u << 20));

    auto eight = std::make_shared<AVData>();
    eight->frame = av_frame_alloc();
    eight->codecId = AV_CODEC_ID_PRORES;
    eight->width = 4;
    eight->height = 2;
    eight->pixelFormat = AV_PIX_FMT_UYVY422;
    eight->image = cv::Mat(2, 4, CV_8UC3, cv::Scalar::all(0));
    w.makeAVFrame(eight, AVCOL_SPC_BT709, false);
    // The converted picture has one channel and 2 bytes per pixel, so 4 pixels make 8 columns.
    // Byte 1 of a row is the first pixel's luma, 16 for black.
    ASSERT_EQ(eight->image.size(), cv::Size(8, 2));
    EXPECT_EQ(eight->image.at<uint8_t>(1, 1), 16);
    EXPECT_EQ(eight->frame->linesize[0], 8);
    // Both frames borrow the memory of their unit's image, so the pointers are cleared before the
    // units are destroyed.
    for (AVData* u : { deep.get(), eight.get() }) {
        u->frame->data[0] = nullptr;
    }
}
