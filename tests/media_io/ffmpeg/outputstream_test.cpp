/*
 * Checks how an output stream's settings are filled: from defaults, from key and value setters,
 * from bit rate texts, and by copying an input stream or another output stream. Each test builds
 * its own OutputStream and reads its public config back, so no state passes from one test to the
 * next. Before copyFrom takes an input, the stream's mediaType must be set, as an input of another
 * type is ignored. The input copies run on real libavformat and libavcodec objects, which
 * InputFixture creates or holds and frees at the end of the scope.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "media_io/ffmpeg/outputstream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

using namespace velmor::ffmpeg;

TEST(OutputStream, NewStreamStartsWithSharedDefaults)
{
    OutputStream s;
    EXPECT_EQ(s.config.codecName, "libx264");
    EXPECT_EQ(s.config.width, 1920);
    EXPECT_EQ(s.config.height, 1080);
    EXPECT_DOUBLE_EQ(s.config.frameRate, 29.97);
    EXPECT_EQ(s.config.gopSize, 60);
    EXPECT_EQ(s.config.qMin, 10);
    EXPECT_EQ(s.config.qMax, 51);
    // -1 equals FFmpeg's AV_PIX_FMT_NONE. A default of 0 would already name a real format,
    // AV_PIX_FMT_YUV420P.
    EXPECT_EQ(s.config.pixelFormat, -1);
    EXPECT_EQ(s.config.level, "5.2");
    EXPECT_EQ(s.config.sampleAspectRatio.num, 1);
    EXPECT_EQ(s.config.sampleAspectRatio.den, 1);
    EXPECT_EQ(s.config.proresCodecType, -1);
    EXPECT_EQ(s.config.proresPixelFormat, -1);
    EXPECT_EQ(s.codecParameters, nullptr);
    EXPECT_EQ(s.stream, nullptr);
    EXPECT_EQ(s.endPts, 0);
}

// The C++ type of the value picks the overload, and each overload silently drops keys it doesn't
// handle. The literals therefore matter: 5, 7LL, 3.5 and std::string("10") reach four different
// forms, and a wrong pairing leaves the old value in place without an error.
TEST(OutputStream, EachSetterFormStoresOnlyItsKeys)
{
    OutputStream s;
    s.set(BIT_RATE, -1);
    EXPECT_EQ(s.config.bitRate, -1);
    // 3000000000 is above the int limit of 2147483647, so BIT_RATE is accepted by the 64-bit form
    // as well as by the int form used for -1.
    s.set(BIT_RATE, 3000000000LL);
    EXPECT_EQ(s.config.bitRate, 3000000000LL);
    s.set(MAX_RATE, 1.3 * 20971520);
    EXPECT_EQ(s.config.maxRate, 27262976);
    // Real rates are truncated, not rounded: 1.9 is stored as 1.
    s.set(MAX_RATE, 1.9);
    EXPECT_EQ(s.config.maxRate, 1);
    s.set(MIN_RATE, 5);
    s.set(MIN_RATE, 7LL); // the 64-bit form leaves MIN_RATE alone
    EXPECT_EQ(s.config.minRate, 5);
    s.set(FPS, 60); // integer form ignores FPS and CODEC_NAME
    s.set(CODEC_NAME, 5);
    EXPECT_DOUBLE_EQ(s.config.frameRate, 29.97);
    EXPECT_EQ(s.config.codecName, "libx264");
    s.set(FPS, 59.94);
    EXPECT_DOUBLE_EQ(s.config.frameRate, 59.94);
    s.set(WIDTH, 3.5); // real form ignores WIDTH
    EXPECT_EQ(s.config.width, 1920);
    s.set(CODEC_NAME, std::string("libx265"));
    s.set(WIDTH, std::string("10")); // no conversion of texts
    EXPECT_EQ(s.config.codecName, "libx265");
    EXPECT_EQ(s.config.width, 1920);
    s.set(SAMPLE_ASPECT_RATIO, AVRational { 4, 3 });
    s.set(PRESET, AVRational { 1, 2 });
    EXPECT_EQ(s.config.sampleAspectRatio.num, 4);
    EXPECT_EQ(s.config.preset, "");
    // MKBETAG yields an unsigned value; the cast makes it an exact match for the int form.
    s.set(PRORES_CODEC_TYPE, static_cast<int>(MKBETAG('a', 'p', 'c', 'h')));
    EXPECT_EQ(s.config.proresCodecType, static_cast<int>(MKBETAG('a', 'p', 'c', 'h')));
    s.set(AUDIO_BIT_RATE, 128000);
    EXPECT_EQ(s.config.audioBitRate, 128000);
}

TEST(OutputStream, ChannelsChangesOnlyTheCount)
{
    OutputStream s;
    // With a native layout only the number is overwritten; the order and the stereo mask stay as
    // the defaults set them.
    s.set(CHANNELS, 4);
    EXPECT_EQ(s.config.channelLayout.nb_channels, 4);
    EXPECT_EQ(s.config.channelLayout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(s.config.channelLayout.u.mask, AV_CH_LAYOUT_STEREO);

    // A custom layout keeps its order and named channels; its map grows with
    // the count, so copies and checks never read past it.
    OutputStream custom;
    // Resets the default layout before its fields are filled by hand. The layout owns its map and
    // FFmpeg releases it with av_free, so the map has to come from an av_ allocator such as
    // av_calloc.
    av_channel_layout_uninit(&custom.config.channelLayout);
    AVChannelLayout& layout = custom.config.channelLayout;
    layout.order = AV_CHANNEL_ORDER_CUSTOM;
    layout.nb_channels = 2;
    layout.u.map = static_cast<AVChannelCustom*>(av_calloc(2, sizeof(AVChannelCustom)));
    ASSERT_NE(layout.u.map, nullptr);
    custom.config.channelLayout.u.map[0].id = AV_CHAN_FRONT_LEFT;
    custom.config.channelLayout.u.map[1].id = AV_CHAN_FRONT_RIGHT;
    custom.set(CHANNELS, 6);
    const AVChannelLayout& grown = custom.config.channelLayout;
    ASSERT_EQ(grown.order, AV_CHANNEL_ORDER_CUSTOM);
    ASSERT_EQ(grown.nb_channels, 6);
    EXPECT_EQ(grown.u.map[1].id, AV_CHAN_FRONT_RIGHT);
    // New entries must be set to AV_CHAN_UNKNOWN explicitly. Zero is the value of
    // AV_CHAN_FRONT_LEFT, so a merely zeroed map would name four more front left channels.
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(grown.u.map[i].id, AV_CHAN_UNKNOWN) << i;
    const StreamConfig copy = custom.config;
    ASSERT_EQ(copy.channelLayout.nb_channels, 6);
    EXPECT_EQ(copy.channelLayout.u.map[5].id, AV_CHAN_UNKNOWN);
    custom.set(CHANNELS, 1);
    EXPECT_EQ(custom.config.channelLayout.nb_channels, 1);
    EXPECT_EQ(custom.config.channelLayout.u.map[0].id, AV_CHAN_FRONT_LEFT);
}

// A text is a whole number, with leading blanks and a sign allowed, then an optional k or m in
// either case. The suffixes are decimal: 64k is 64 x 1000 = 64000, not 65536. A text without
// digits throws invalid_argument.
TEST(OutputStream, BitRateTexts)
{
    const std::pair<const char*, int> cases[] = {
        { "64k", 64000 },
        { "8M", 8000000 },
        { "2500", 2500 },
        { "15m", 15000000 },
        { " -3K", -3000 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputStream::cvtBitrate(c.first), c.second) << c.first;
    }
    EXPECT_THROW(OutputStream::cvtBitrate("k"), std::invalid_argument);
    EXPECT_THROW(OutputStream::cvtBitrate(""), std::invalid_argument);
    // 3000 alone fits an int, but 3000 x 1000000 = 3000000000 does not, so the range check has to
    // cover the product and not just the parsed number.
    EXPECT_THROW(OutputStream::cvtBitrate("3000M"), std::out_of_range);
}

namespace {
// An input stream over a real container stream, as a reader would make it.
struct InputFixture {
    AVFormatContext* ctx = avformat_alloc_context();
    std::shared_ptr<InputStream> input = std::make_shared<InputStream>();
    AVCodecContext* codec = nullptr;
    InputFixture(int mediaType)
    {
        // The new stream belongs to ctx and is freed with it; input->stream only borrows it and is
        // valid no longer than the fixture.
        AVStream* st = avformat_new_stream(ctx, nullptr);
        st->codecpar->codec_type = static_cast<AVMediaType>(mediaType);
        input->stream = st;
        input->mediaType = mediaType;
        input->timeBase = AVRational { 1, 48000 };
    }
    ~InputFixture()
    {
        // Audio cases never set codec; avcodec_free_context accepts a pointer to null.
        avcodec_free_context(&codec);
        avformat_free_context(ctx);
    }
};
} // namespace

TEST(OutputStream, CopyFromMonoInputWithoutOrder)
{
    InputFixture in(AVMEDIA_TYPE_AUDIO);
    in.input->sampleRate = 48000;
    in.input->codecId = AV_CODEC_ID_AAC;
    // One channel with no order given is turned into the native mono layout, whose mask is the
    // front centre channel alone.
    in.input->channelLayout.order = AV_CHANNEL_ORDER_UNSPEC;
    in.input->channelLayout.nb_channels = 1;
    in.input->stream->codecpar->sample_rate = 48000;
    OutputStream s;
    s.mediaType = AVMEDIA_TYPE_AUDIO;
    s.copyFrom(in.input);
    EXPECT_EQ(s.config.sampleRate, 48000);
    EXPECT_EQ(s.config.channelLayout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(s.config.channelLayout.u.mask, AV_CH_FRONT_CENTER);
    EXPECT_EQ(s.config.channelLayout.nb_channels, 1);
    EXPECT_EQ(s.config.codecId, AV_CODEC_ID_AAC);
    EXPECT_EQ(s.timeBase.den, 48000);
    ASSERT_NE(s.codecParameters, nullptr);
    EXPECT_EQ(s.codecParameters->sample_rate, 48000);
    // A second copy replaces the parameters rather than leaking them.
    s.copyFrom(in.input);
    EXPECT_NE(s.codecParameters, nullptr);
}

TEST(OutputStream, CopyFromVideoInputSetsColourDescription)
{
    struct Case {
        AVColorSpace in;
        int space, transfer, primaries;
    };
    // Transfer and primaries are derived from the input's colour space, as the inputs set nothing
    // else. The results are not FFmpeg's own numbers: AVCOL_SPC_BT2020_NCL is 9 there and becomes
    // 2, while AVCOL_SPC_UNSPECIFIED is 2 there and is treated like BT.709, giving 1.
    const Case cases[] = {
        { AVCOL_SPC_BT2020_NCL, 2, 3, 2 },
        { AVCOL_SPC_BT709, 1, 1, 1 },
        { AVCOL_SPC_UNSPECIFIED, 1, 1, 1 },
    };
    for (const Case& c : cases) {
        InputFixture in(AVMEDIA_TYPE_VIDEO);
        in.input->frameRate = 25.f;
        // For video, the size, codec id and pixel format are read from the codec context, whereas
        // the audio test gets by without one. The fixture's codec member keeps ownership;
        // input->codecContext points to the same object.
        in.codec = avcodec_alloc_context3(nullptr);
        in.codec->width = 640;
        in.codec->height = 320;
        in.codec->codec_id = AV_CODEC_ID_HEVC;
        in.codec->pix_fmt = AV_PIX_FMT_YUV420P10LE;
        in.input->codecContext = in.codec;
        in.input->stream->codecpar->color_space = c.in;
        OutputStream s;
        s.mediaType = AVMEDIA_TYPE_VIDEO;
        s.copyFrom(in.input);
        EXPECT_DOUBLE_EQ(s.config.frameRate, 25.0);
        EXPECT_EQ(s.config.width, 640);
        EXPECT_EQ(s.config.height, 320);
        EXPECT_EQ(s.config.codecId, AV_CODEC_ID_HEVC);
        EXPECT_EQ(s.config.pixelFormat, AV_PIX_FMT_YUV420P10LE);
        EXPECT_EQ(s.config.colorSpace, c.space) << c.in;
        EXPECT_EQ(s.config.colorTransfer, c.transfer) << c.in;
        EXPECT_EQ(s.config.colorPrimaries, c.primaries) << c.in;
    }
}

TEST(OutputStream, CopyFromIgnoresMismatchAndNull)
{
    InputFixture in(AVMEDIA_TYPE_AUDIO);
    in.input->sampleRate = 8000;
    OutputStream s;
    s.mediaType = AVMEDIA_TYPE_VIDEO;
    s.copyFrom(in.input);
    // The typed empty pointers select the input and the output overload in turn; a bare nullptr
    // would fit both and not compile.
    s.copyFrom(std::shared_ptr<InputStream>());
    s.copyFrom(std::shared_ptr<OutputStream>());
    EXPECT_EQ(s.config.sampleRate, 44100);
    EXPECT_EQ(s.codecParameters, nullptr);
    EXPECT_EQ(s.timeBase.num, 0);
}

// Copying from an output stream takes the description but not the position: index and endPts keep
// their own values. Here dst has no mediaType set beforehand and receives the source's.
TEST(OutputStream, CopyFromOtherOutputStream)
{
    auto src = std::make_shared<OutputStream>();
    src->index = 5;
    src->endPts = 77;
    src->mediaType = AVMEDIA_TYPE_VIDEO;
    src->codecId = AV_CODEC_ID_H264;
    src->timeBase = AVRational { 1, 30000 };
    src->codecParameters = avcodec_parameters_alloc();
    src->codecParameters->width = 320;
    src->set(PRESET, std::string("slow"));
    src->config.masteringDisplay[9] = 1200;
    src->config.hasLuminance = true;
    OutputStream dst;
    dst.copyFrom(src);
    EXPECT_EQ(dst.index, 0);
    EXPECT_EQ(dst.endPts, 0);
    EXPECT_EQ(dst.mediaType, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(dst.codecId, AV_CODEC_ID_H264);
    EXPECT_EQ(dst.timeBase.den, 30000);
    ASSERT_NE(dst.codecParameters, nullptr);
    // A different pointer with the same width shows a deep copy, so changing one stream's
    // parameters later does not alter the other's.
    EXPECT_NE(dst.codecParameters, src->codecParameters);
    EXPECT_EQ(dst.codecParameters->width, 320);
    EXPECT_EQ(dst.config.preset, "slow");
    EXPECT_EQ(dst.config.masteringDisplay[9], 1200);
    EXPECT_TRUE(dst.config.hasLuminance);
}

TEST(WriterConfig, Defaults)
{
    WriterConfig c;
    EXPECT_EQ(c.deviceMode, DEVICE_CPU);
    EXPECT_EQ(c.threadCount, 2);
    EXPECT_EQ(c.gpuIndex, 0);
    EXPECT_FALSE(c.live);
    EXPECT_FALSE(c.fragmented);
    EXPECT_TRUE(c.customBoxes.empty());
}
