/*
 * Checks the media unit that carries a packet, a decoded frame and OpenCV planes, then the helpers
 * around it: device names, colour mappings, the stream configuration and the FFmpeg log bridge.
 * The unit tests fill a unit by hand, call one operation and read back the same fields, so they
 * pin down which fields an operation moves, shares, resets or leaves alone. Timing checks tie
 * seconds, time base ticks and sample positions together. The log test reads its lines only after
 * the logger has been flushed and its callback detached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/velog.h"

#include "media_io/ffmpeg/avdata.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

using namespace velmor::ffmpeg;

// Most unset numbers read -1, but decoded starts at 0 and sampleFormat at 1, so a test for a
// negative value does not reveal that these two were never filled in.
TEST(AVData, NewUnitHasDocumentedDefaults)
{
    auto unit = std::make_shared<AVData>();
    EXPECT_EQ(unit->seconds, -1.0);
    EXPECT_EQ(unit->frameIndex, -1);
    EXPECT_EQ(unit->pts, -1);
    EXPECT_EQ(unit->trailerTimestamp, -1);
    EXPECT_EQ(unit->decoded, 0);
    EXPECT_EQ(unit->pixelFormat, -1);
    EXPECT_EQ(unit->sampleFormat, 1);
    EXPECT_EQ(unit->width, -1);
    EXPECT_EQ(unit->height, -1);
    EXPECT_EQ(unit->packet, nullptr);
    EXPECT_EQ(unit->frame, nullptr);
    EXPECT_EQ(unit->codecContext, nullptr);
    EXPECT_TRUE(unit->image.empty() && unit->planeY.empty() && unit->planeU.empty() && unit->planeV.empty()
        && unit->planeUV.empty());
}

// Seconds become ticks by dividing by the time base: 0.5 s at 1/90000 is 45000, added to the start
// of 100 for 45100. The halves show the rounding: 1.25 s at 1/2 is 2.5 ticks and gives 3, while
// -1.25 s gives -3, where truncation would give 2 and -2.
TEST(AVData, ShiftAndSetRoundHalfAwayFromZero)
{
    struct Case {
        AVRational tb;
        bool shift;
        double seconds;
        int64_t start;
        int64_t expected;
    };
    const Case cases[] = {
        { { 1, 90000 }, true, 0.5, 100, 45100 }, { { 1, 90000 }, false, -0.00001, 7, -1 },
        { { 1, 2 }, false, 1.25, 0, 3 }, { { 1, 2 }, false, -1.25, 0, -3 },
        { { 1001, 30000 }, true, 1.0, 0, 30 }, // 29.97 ticks rounded
    };
    for (const Case& c : cases) {
        auto unit = std::make_shared<AVData>();
        unit->timeBase = c.tb;
        unit->packet = av_packet_alloc();
        unit->packet->pts = c.start;
        // Shifting adds to the start value, setting discards it: -0.00001 s is -0.9 ticks, which
        // gives -1 whatever the start of 7 was.
        if (c.shift) {
            unit->shiftPts(c.seconds);
        } else {
            unit->setTs(c.seconds);
        }
        EXPECT_EQ(unit->packet->pts, c.expected) << c.seconds;
    }
}

TEST(AVData, FrameTimeStampWinsOverPacket)
{
    auto unit = std::make_shared<AVData>();
    unit->packet = av_packet_alloc();
    unit->packet->pts = 10;
    unit->frame = av_frame_alloc();
    unit->frame->pts = 20;
    // An integer argument counts ticks and not seconds, so 20 becomes 25. Only the frame moves
    // when both are present; the packet keeps its 10.
    unit->shiftPts(5LL);
    EXPECT_EQ(unit->frame->pts, 25);
    EXPECT_EQ(unit->packet->pts, 10);
    // Without packet or frame nothing happens (and nothing crashes).
    auto empty = std::make_shared<AVData>();
    empty->shiftPts(1.0);
    empty->setTs(1.0);
}

// Each field gets a value different from its default, so that a field the copy forgets shows up as
// -1 or 0 rather than passing by chance.
TEST(AVData, CopyDataSharesPicturesAndResetsPerUnitFields)
{
    auto unit = std::make_shared<AVData>();
    unit->streamIndex = 3;
    unit->mediaType = AVMEDIA_TYPE_VIDEO;
    unit->codecId = AV_CODEC_ID_H264;
    unit->timeBase = AVRational { 1, 25 };
    unit->seconds = 1.5;
    unit->frameIndex = 37;
    unit->pts = 99;
    unit->trailerTimestamp = 256;
    unit->decoded = 1;
    unit->pixelFormat = AV_PIX_FMT_YUV420P;
    unit->width = 64;
    unit->height = 32;
    unit->clockTicks = 1234;
    unit->frame = av_frame_alloc();
    unit->frame->format = AV_PIX_FMT_GRAY8;
    unit->frame->width = 16;
    unit->frame->height = 8;
    // The buffer is reference counted, which is what later lets a copy point at the same pixels
    // and keep them alive on its own.
    ASSERT_GE(av_frame_get_buffer(unit->frame, 0), 0);
    unit->packet = av_packet_alloc();
    ASSERT_GE(av_new_packet(unit->packet, 16), 0);
    unit->image = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    unit->pairedData = std::make_shared<AVData>();

    // With both flags off the copy keeps the description of the stream and picture and the
    // position in seconds and frames. The tick time stamps fall back to -1, and the frame, packet,
    // image and paired unit stay behind.
    auto bare = unit->copyData(false, false);
    EXPECT_EQ(bare->streamIndex, 3);
    EXPECT_EQ(bare->codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(bare->timeBase.den, 25);
    EXPECT_EQ(bare->seconds, 1.5);
    EXPECT_EQ(bare->frameIndex, 37);
    EXPECT_EQ(bare->decoded, 1);
    EXPECT_EQ(bare->pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(bare->width, 64);
    EXPECT_EQ(bare->clockTicks, 1234);
    EXPECT_EQ(bare->pts, -1);
    EXPECT_EQ(bare->trailerTimestamp, -1);
    EXPECT_EQ(bare->frame, nullptr);
    EXPECT_EQ(bare->packet, nullptr);
    EXPECT_TRUE(bare->image.empty());
    EXPECT_FALSE(bare->pairedData);

    auto full = unit->copyData(true, true);
    ASSERT_NE(full->frame, nullptr);
    EXPECT_EQ(full->frame->data[0], unit->frame->data[0]); // by reference
    // Equal data pointers mean that the image is shared too, so drawing into one unit's image
    // changes the other's.
    EXPECT_EQ(full->image.data, unit->image.data);
    ASSERT_NE(full->packet, nullptr);
    EXPECT_EQ(full->packet->size, 16);
    // The copy outlives the source's buffers.
    unit->release();
    // Releasing drops the frame and packet but not the image, which needs separate handling if its
    // memory must go as well.
    EXPECT_EQ(unit->frame, nullptr);
    EXPECT_EQ(unit->packet, nullptr);
    EXPECT_FALSE(unit->image.empty());
    // The write goes through the copy's own reference after the source has let go. Had the copy
    // borrowed the pointer without a reference, this would touch freed memory.
    full->frame->data[0][0] = 7;
    EXPECT_EQ(full->frame->data[0][0], 7);
}

// The planes go together with the frame, while the compressed packet remains available.
TEST(AVData, ReleaseFrameKeepsPacket)
{
    auto unit = std::make_shared<AVData>();
    unit->packet = av_packet_alloc();
    unit->frame = av_frame_alloc();
    unit->planeY = cv::Mat(2, 2, CV_8U);
    unit->planeUV = cv::Mat(1, 1, CV_8UC2);
    unit->releaseFrame();
    EXPECT_EQ(unit->frame, nullptr);
    EXPECT_NE(unit->packet, nullptr);
    EXPECT_TRUE(unit->planeY.empty());
    EXPECT_TRUE(unit->planeUV.empty());
}

TEST(AVData, MergePutsSecondPictureToTheRight)
{
    auto a = std::make_shared<AVData>();
    auto b = std::make_shared<AVData>();
    a->image = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(10, 20, 30));
    b->image = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(40, 50, 60));
    // One odd pixel breaks the uniform colour, so a shifted or mirrored copy cannot pass. It
    // belongs at row 5, column 1920 + 7 = 1927 of the joined picture.
    b->image.at<cv::Vec3b>(5, 7) = cv::Vec3b(1, 2, 3);
    // A deep copy is needed here: a plain cv::Mat copy shares its pixels and would equal b->image
    // even if the merge had altered them.
    const cv::Mat bBefore = b->image.clone();
    ASSERT_TRUE(mergeAVDatas(a, b));
    ASSERT_EQ(a->image.cols, 3840);
    ASSERT_EQ(a->image.rows, 1080);
    // The infinity norm is the largest difference of any element, so 0 means the right half
    // matches exactly.
    EXPECT_EQ(cv::norm(a->image(cv::Rect(1920, 0, 1920, 1080)), b->image, cv::NORM_INF), 0);
    EXPECT_EQ(a->image.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(cv::norm(bBefore, b->image, cv::NORM_INF), 0);
}

TEST(AVData, MergeJoinsEveryPlaneOfTheLayout)
{
    // Three-plane and two-plane YUV.
    for (bool three : { true, false }) {
        auto a = std::make_shared<AVData>();
        auto b = std::make_shared<AVData>();
        a->planeY = cv::Mat(8, 16, CV_16U, cv::Scalar(1));
        b->planeY = cv::Mat(8, 16, CV_16U, cv::Scalar(2));
        if (three) {
            a->planeU = cv::Mat(4, 8, CV_16U, cv::Scalar(3));
            a->planeV = cv::Mat(4, 8, CV_16U, cv::Scalar(4));
            b->planeU = cv::Mat(4, 8, CV_16U, cv::Scalar(5));
            b->planeV = cv::Mat(4, 8, CV_16U, cv::Scalar(6));
        } else {
            a->planeUV = cv::Mat(4, 8, CV_16UC2, cv::Scalar(3, 4));
            b->planeUV = cv::Mat(4, 8, CV_16UC2, cv::Scalar(5, 6));
        }
        ASSERT_TRUE(mergeAVDatas(a, b));
        EXPECT_EQ(a->planeY.cols, 32);
        // Row 7, column 31 is the last pixel of the second picture, and column 15 below is the
        // last column of the first, so the seam lies exactly at 16.
        EXPECT_EQ(a->planeY.at<uint16_t>(7, 31), 2);
        EXPECT_EQ(a->planeY.at<uint16_t>(0, 15), 1);
        if (three) {
            EXPECT_EQ(a->planeU.size(), cv::Size(16, 4));
            // A 6 here also shows that the planes were not mixed up: the second unit's U plane
            // would have given 5.
            EXPECT_EQ(a->planeV.at<uint16_t>(3, 15), 6);
            EXPECT_TRUE(a->planeUV.empty());
        } else {
            EXPECT_EQ(a->planeUV.size(), cv::Size(16, 4));
            // Column 8 is the first one of the second half, counted in UV pairs and not in single
            // values. The extra parentheses keep the commas of the template arguments from
            // splitting the macro's arguments.
            EXPECT_EQ((a->planeUV.at<cv::Vec<uint16_t, 2>>(0, 8)), (cv::Vec<uint16_t, 2>(5, 6)));
        }
    }
}

// A first unit without pictures counts as success and stays empty, even though the second has one.
// A size mismatch returns false.
TEST(AVData, MergeLeavesUnitAloneWithoutPicturesOrOnMismatch)
{
    auto a = std::make_shared<AVData>();
    auto b = std::make_shared<AVData>();
    b->image = cv::Mat(4, 4, CV_8UC3);
    EXPECT_TRUE(mergeAVDatas(a, b));
    EXPECT_TRUE(a->image.empty());
    EXPECT_TRUE(a->planeY.empty());

    // A second lens of another size would be copied out of bounds.
    a->planeY = cv::Mat(8, 8, CV_8U, cv::Scalar(1));
    a->planeUV = cv::Mat(4, 4, CV_8UC2, cv::Scalar(1, 1));
    b->image.release();
    b->planeY = cv::Mat(8, 8, CV_8U, cv::Scalar(2));
    // The luma planes match and only the chroma height differs, 2 rows against 4. The first unit's
    // luma must still be 8 wide afterwards, so a refusal may not leave it half joined.
    b->planeUV = cv::Mat(2, 4, CV_8UC2, cv::Scalar(2, 2));
    EXPECT_FALSE(mergeAVDatas(a, b));
    EXPECT_EQ(a->planeY.cols, 8);
    EXPECT_EQ(a->planeUV.cols, 4);
}

// A sound unit cut to a stretch of time keeps the samples within it, in
// order, in either layout, and its time moves to its first kept sample;
// one that does not reach into the stretch is left as it was.
TEST(AVData, SoundKeptWithinAStretchOfTime)
{
    // At 1000 samples per second one sample lasts a millisecond, so 2.025 s falls on sample 25 of
    // a unit starting at 2.0 s.
    constexpr int kRate = 1000, kSamples = 100, kChannels = 2;
    struct Case {
        const char* name;
        double from, to; // the unit spans 2.0 .. 2.1 s
        int first, kept; // the first sample kept, how many (0: left alone)
    };
    // In "both cut" the bounds lie at samples 10 and 90.4; the latter rounds to 90, which leaves
    // 80. The last two cases only touch the unit, starting at its end or ending at its start, and
    // such contact keeps nothing.
    const Case cases[] = {
        { "whole", 1.0, 3.0, 0, 100 },
        { "start cut", 2.025, 3.0, 25, 75 },
        { "end cut", 0.0, 2.06, 0, 60 },
        { "both cut", 2.010, 2.0904, 10, 80 }, // bounds to the nearest sample
        { "open end", 2.05, std::numeric_limits<double>::infinity(), 50, 50 },
        { "before the stretch", 2.1, 3.0, 0, 0 },
        { "after the stretch", 1.0, 2.0, 0, 0 },
    };
    for (const AVSampleFormat format : { AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLTP }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (format == AV_SAMPLE_FMT_FLT ? ", packed" : ", planar"));
            AVData unit;
            // The time base differs from the sample rate on purpose: one sample is 48000 / 1000 =
            // 48 ticks. With 25 samples cut, the time stamp becomes 96000 + 25 * 48 = 97200, which
            // is 2.025 s again.
            unit.timeBase = { 1, 48000 };
            unit.seconds = 2.0;
            unit.pts = 96000;
            unit.frame = av_frame_alloc();
            unit.frame->format = format;
            unit.frame->sample_rate = kRate;
            unit.frame->nb_samples = kSamples;
            unit.frame->pts = 96000;
            av_channel_layout_default(&unit.frame->ch_layout, kChannels);
            ASSERT_EQ(av_frame_get_buffer(unit.frame, 0), 0);
            // Sample s of channel ch holds s + 1000 * ch.
            auto sampleAt = [&](int s, int ch) {
                // Packed sound has all channels interleaved in the first buffer, planar sound has
                // one buffer per channel. The pointer is fetched on every call because the cut may
                // change it.
                const float* data
                    = reinterpret_cast<const float*>(unit.frame->extended_data[format == AV_SAMPLE_FMT_FLT ? 0 : ch]);
                return format == AV_SAMPLE_FMT_FLT ? data[s * kChannels + ch] : data[s];
            };
            for (int ch = 0; ch < kChannels; ++ch) {
                float* data = reinterpret_cast<float*>(unit.frame->extended_data[format == AV_SAMPLE_FMT_FLT ? 0 : ch]);
                for (int s = 0; s < kSamples; ++s) {
                    (format == AV_SAMPLE_FMT_FLT ? data[s * kChannels + ch] : data[s]) = float(s + 1000 * ch);
                }
            }
            EXPECT_EQ(unit.keepSoundWithin(c.from, c.to), c.kept);
            // A return of 0 means the unit was left alone, not emptied, so all 100 samples and the
            // old times are expected.
            const int kept = c.kept > 0 ? c.kept : kSamples;
            ASSERT_EQ(unit.frame->nb_samples, kept);
            const int first = c.kept > 0 ? c.first : 0;
            for (int ch = 0; ch < kChannels; ++ch) {
                // Each value encodes both sample and channel, so checking the two ends catches a
                // wrong offset as well as swapped channels: "end cut" must end in 1059 on the
                // second channel.
                EXPECT_EQ(sampleAt(0, ch), float(first + 1000 * ch));
                EXPECT_EQ(sampleAt(kept - 1, ch), float(first + kept - 1 + 1000 * ch));
            }
            EXPECT_DOUBLE_EQ(unit.seconds, 2.0 + first / double(kRate));
            EXPECT_EQ(unit.frame->pts, 96000 + first * 48);
            EXPECT_EQ(unit.pts, 96000 + first * 48);
        }
    }
}

TEST(StreamVocabulary, DeviceTextsAndColourMappings)
{
    // The numbers 5, 7 and 42 check that values without a name of their own give "unknown" and not
    // a neighbour's text.
    const std::pair<int, const char*> devices[] = { { 0, "cpu" }, { 1, "nvidia gpu" }, { 2, "intel qsv" },
        { 3, "amd gpu" }, { 4, "videotoolbox" }, { 5, "unknown" }, { 6, "dxva" }, { 7, "unknown" }, { 42, "unknown" } };
    for (const auto& d : devices) {
        EXPECT_EQ(getDeviceStr(static_cast<DeviceMode>(d.first)), d.second) << d.first;
    }
    EXPECT_EQ(toFFmpegColorSpace(COLOR_SPACE_BT2020), AVCOL_SPC_BT2020_NCL);
    EXPECT_EQ(toFFmpegColorSpace(COLOR_SPACE_UNSET), AVCOL_SPC_BT709);
    EXPECT_EQ(toFFmpegColorSpace(COLOR_SPACE_BT709), AVCOL_SPC_BT709);
    // The bare numbers are FFmpeg's own constants: 1 is BT.709, 18 is HLG, 14 is 10-bit BT.2020
    // transfer and 9 is BT.2020 primaries. Unset or unmatched input falls back to 1.
    EXPECT_EQ(toFFmpegColorTransferCharacteristics(COLOR_TRC_UNSET), 1);
    EXPECT_EQ(toFFmpegColorTransferCharacteristics(COLOR_TRC_HLG), 18);
    EXPECT_EQ(toFFmpegColorTransferCharacteristics(COLOR_TRC_BT2020_10), 14);
    EXPECT_EQ(toFFmpegColorPrimaries(COLOR_PRIMARIES_BT2020), 9);
    EXPECT_EQ(toFFmpegColorPrimaries(static_cast<ColorPrimaries>(5)), 1);
}

TEST(StreamVocabulary, StreamConfigDefaultsAndDeepCopyOfLayout)
{
    const StreamConfig& d = defaultStreamConfig;
    EXPECT_EQ(d.mediaType, -1);
    EXPECT_EQ(d.timeBase.num, 1);
    EXPECT_EQ(d.timeBase.den, 90000);
    EXPECT_EQ(d.codecName, "libx264");
    EXPECT_EQ(d.audioCodecName, "aac");
    EXPECT_EQ(d.sampleRate, 44100);
    EXPECT_EQ(d.audioBitRate, 256000);
    EXPECT_EQ(d.channelLayout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(d.channelLayout.nb_channels, 2);
    EXPECT_EQ(d.channelLayout.u.mask, AV_CH_LAYOUT_STEREO);

    StreamConfig custom;
    // The default layout is cleared before its union is reused, because the same storage holds a
    // mask in native order and a map pointer in custom order.
    av_channel_layout_uninit(&custom.channelLayout);
    // FFmpeg 5.1 has no custom-layout initialiser: build the map by hand.
    custom.channelLayout.order = AV_CHANNEL_ORDER_CUSTOM;
    custom.channelLayout.nb_channels = 3;
    // The map has to come from FFmpeg's allocator, since av_channel_layout_uninit frees a custom
    // map with the matching function.
    custom.channelLayout.u.map = static_cast<AVChannelCustom*>(av_calloc(3, sizeof(AVChannelCustom)));
    ASSERT_NE(custom.channelLayout.u.map, nullptr);
    custom.channelLayout.u.map[2].id = AV_CHAN_LOW_FREQUENCY;
    custom.preset = "fast";
    StreamConfig copy(custom);
    // Changing the source after copying exposes a shallow copy, which would read the front left
    // channel below and leave two configurations owning one map.
    custom.channelLayout.u.map[2].id = AV_CHAN_FRONT_LEFT;
    ASSERT_EQ(copy.channelLayout.order, AV_CHANNEL_ORDER_CUSTOM);
    EXPECT_NE(copy.channelLayout.u.map, custom.channelLayout.u.map);
    EXPECT_EQ(copy.channelLayout.u.map[2].id, AV_CHAN_LOW_FREQUENCY);
    EXPECT_EQ(copy.preset, "fast");
    // Assignment is a separate path from the copy constructor, as it replaces a layout that the
    // target already holds.
    StreamConfig assigned;
    assigned = copy;
    EXPECT_EQ(assigned.channelLayout.nb_channels, 3);
}

namespace {
// FFmpegLogFunc takes a va_list like any FFmpeg log callback, so this wrapper builds one from
// ordinary arguments. The null pointer stands for a message without a context.
void callLogFunc(int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    FFmpegLogFunc(nullptr, level, fmt, args);
    va_end(args);
}
} // namespace

TEST(StreamVocabulary, FFmpegMessagesReachTheLogAboveVerbose)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    velog_set_level(0);
    velog_output_to_callback([&](const char* line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
    });
    // FFmpeg's levels grow as messages get less important: verbose is 40, warning 24 and error 16.
    // The first message must be dropped and the next two must pass.
    callLogFunc(AV_LOG_VERBOSE, "verbose-%d\n", 40);
    callLogFunc(AV_LOG_ERROR, "decoder-error-%d\n", 16);
    const std::string longText(3000, 'x');
    callLogFunc(AV_LOG_WARNING, "%s", longText.c_str());
    // The flush comes first so that pending messages can still reach the callback. Detaching
    // follows because the callback refers to local variables that end with this test.
    velog_flush();
    velog_output_to_callback(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    bool sawError = false;
    size_t longest = 0;
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("verbose-40"), std::string::npos);
        sawError = sawError || l.find("decoder-error-16") != std::string::npos;
        if (l.find("xxx") != std::string::npos) {
            // Only the x characters are counted, so a prefix added by the logger does not enter
            // the length.
            longest = std::max(longest, static_cast<size_t>(std::count(l.begin(), l.end(), 'x')));
        }
    }
    EXPECT_TRUE(sawError);
    // One byte of the buffer goes to the terminating zero, which leaves 1023 of the 3000
    // characters.
    EXPECT_EQ(longest, 1023u); // cut to the 1,024-byte buffer
}
