// Writes short H.264 and H.265 MP4 files and a ProRes MOV with the studio's writer, then reads
// them back with the studio's box parser, FFmpeg's decoders and the ffprobe tool.
#include "media_io/ffmpeg/ffmpegencoder.h"
#include "media_io/ffmpeg/ffmpegmuxer.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/mp4_box_kit.h"
#include "media_io/ffmpeg/mp4additions.h"
#include "media_io/ffmpeg/proresencoder.h"
#include "media_io/ffmpeg/sphericalxml.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace velmor::ffmpeg;
using velmor::BoxParser;

namespace {

// Runs a command and returns its standard output; `status` gets the exit status.
std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    const int s = pclose(p);
    if (status)
        *status = s;
    return out;
}

// ffprobe must read the file, and ffmpeg must decode every stream of it without a message.
void expectToolsDecode(const std::string& path)
{
    int status = -1;
    const std::string errors = run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0) << path;
    EXPECT_EQ(errors, "") << path;
}

std::string probe(const std::string& path, const std::string& what)
{
    return run("ffprobe -v error " + what + " -of default=nw=1 '" + path + "' 2>&1");
}

cv::Mat testPicture(int w, int h, int k, int type = CV_8UC3)
{
    cv::Mat m(h, w, type);
    const double scale = m.depth() == CV_16U ? 4.0 : 1.0; // 10-bit values in 16-bit samples
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v[3] = { double((x + 3 * k) % 256), double((y * 2) % 256), double((x + y + 10 * k) % 256) };
            if (m.depth() == CV_16U)
                m.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(v[0] * scale), ushort(v[1] * scale), ushort(v[2] * scale));
            else
                m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(v[0]), uchar(v[1]), uchar(v[2]));
        }
    return m;
}

// One AAC-ready unit of interleaved 16-bit samples, `channels` channels.
std::shared_ptr<AVData> audioUnit(int streamIndex, int channels, int samples, int64_t firstSample, int rate = 48000)
{
    auto unit = std::make_shared<AVData>();
    unit->streamIndex = streamIndex;
    unit->mediaType = AVMEDIA_TYPE_AUDIO;
    unit->seconds = double(firstSample) / rate;
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&f->ch_layout, channels);
    f->sample_rate = rate;
    f->nb_samples = samples;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    int16_t* d = reinterpret_cast<int16_t*>(f->data[0]);
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            d[i * channels + c] = int16_t(8000 * std::sin(0.05 * double(firstSample + i) * (c + 1)));
    unit->frame = f;
    return unit;
}

// Frames and their time stamps as FFmpeg's demuxer and decoder see them.
struct Decoded {
    int frames = 0;
    std::vector<int64_t> pts;
    AVRational timeBase { 0, 1 };
    int width = 0, height = 0;
    int64_t audioSamples = 0;
};

Decoded decodeAll(const std::string& path)
{
    Decoded out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    std::vector<AVCodecContext*> decoders(fmt->nb_streams, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodec* dec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
        decoders[i] = avcodec_alloc_context3(dec);
        avcodec_parameters_to_context(decoders[i], fmt->streams[i]->codecpar);
        avcodec_open2(decoders[i], dec, nullptr);
    }
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0)
        out.timeBase = fmt->streams[video]->time_base;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](unsigned s) {
        while (avcodec_receive_frame(decoders[s], frame) == 0) {
            if (int(s) == video) {
                ++out.frames;
                out.pts.push_back(frame->pts);
                out.width = frame->width;
                out.height = frame->height;
            } else {
                out.audioSamples += frame->nb_samples;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        const unsigned s = unsigned(pkt->stream_index);
        avcodec_send_packet(decoders[s], pkt);
        av_packet_unref(pkt);
        drain(s);
    }
    for (unsigned s = 0; s < fmt->nb_streams; ++s) {
        avcodec_send_packet(decoders[s], nullptr);
        drain(s);
        avcodec_free_context(&decoders[s]);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return out;
}

// Frame numbers and times of every video frame, as the studio's own reader decodes them.
struct ReadBack {
    int opened = 0;
    std::vector<int64_t> indices;
    std::vector<double> seconds;
    int width = 0;
    bool clean = false;
};

ReadBack readWithStudioReader(const std::string& path)
{
    ReadBack out;
    FFmpegReaderVideo reader;
    out.opened = reader.open(path, FFmpegReaderVideo::ReaderConfig {}, "");
    if (out.opened <= 0)
        return out;
    std::shared_ptr<AVData> unit;
    while (reader.readVideoFrame(unit, true, false)) {
        out.indices.push_back(unit->frameIndex);
        out.seconds.push_back(unit->seconds);
        out.width = unit->planeY.cols;
    }
    out.clean = reader.isEndOfStream() && !reader.endedWithError();
    return out;
}

std::string boxBytes(const std::string& path, const std::string& type, int occurrence = 0)
{
    const velmor::Box b = BoxParser::seekBox(path, type, occurrence);
    if (!b.found())
        return {};
    velmor::Box copy = b;
    copy.path = path;
    return BoxParser::getBoxContent(copy);
}

std::map<std::string, std::string> equirect()
{
    return { { "ProjectionType", "equirectangular" }, { "StereoMode", "mono" } };
}

} // namespace

class WriterRoundTrip : public ::testing::Test {
protected:
    vetest::camerafile::TempDir dir;
};

TEST_F(WriterRoundTrip, H264At2997WithAmbisonicAudioAndCameraBox)
{
    const std::string path = dir.path() + "/export.mp4";
    FFmpegWriterVideo writer;
    WriterConfig cfg;
    cfg.customBoxes = { { "vfix", 1024 } };
    ASSERT_TRUE(writer.open("  " + path, cfg, ""));
    EXPECT_EQ(writer.outputFormatName(), "mp4");
    auto video = writer.addVideoStream();
    video->set(WIDTH, 192);
    video->set(HEIGHT, 96);
    video->set(FPS, 29.97);
    video->set(PRESET, "ultrafast");
    video->set(PROJECTION, 1);
    auto audio = writer.addAudioStream();
    audio->set(SAMPLE_RATE, 48000);
    audio->set(CHANNELS, 4);
    audio->set(AUDIO_CODEC_NAME, "not-an-encoder"); // MP4 audio is always AAC
    ASSERT_EQ(writer.openOutputIO(false), 1);

    const int frames = 12;
    for (int k = 0; k < frames; ++k)
        ASSERT_TRUE(writer << testPicture(192, 96, k));
    // 0.4 s of four-channel audio in units that do not divide the AAC frame size.
    int64_t sample = 0;
    while (sample < 19200) {
        auto unit = audioUnit(1, 4, 480, sample);
        ASSERT_TRUE(writer.encode(unit));
        sample += 480;
    }
    // One second of statistics: 12 frames over 12 frame durations.
    EXPECT_NEAR(writer.getFirstVideoFPS(), 29.97, 0.01);
    EXPECT_GT(writer.getOverallBitrate(), writer.muxer->getStreamBitrate(0));
    int width = 0, height = 0;
    writer.getFirstVideoResolution(width, height);
    EXPECT_EQ(width, 192);
    EXPECT_EQ(height, 96);
    const std::string spherical = velmor::getSphericalString(equirect(), 1024);
    writer.muxer->sphericalXml = spherical;
    ASSERT_TRUE(writer.release());
    EXPECT_TRUE(writer.release()); // a second release does nothing

    // Top level: ... mdat, vfix (1,024 zero bytes), moov.
    const velmor::Box vfix = BoxParser::seekBox(path, "vfix");
    const velmor::Box moov = BoxParser::seekBox(path, "moov");
    ASSERT_TRUE(vfix.found());
    ASSERT_TRUE(moov.found());
    EXPECT_EQ(vfix.size, 1032u);
    EXPECT_EQ(vfix.offset + vfix.size, moov.offset);
    EXPECT_EQ(boxBytes(path, "vfix"), std::string(1024, '\0'));

    // The camera's tag block goes into the reserved box and reads back; one that would spill
    // into moov is refused.
    const std::string block = vetest::camerafile::tagBlock(
        { vetest::camerafile::textTag("SW_VER", "v1.2.3"), vetest::camerafile::u32Tag("FPS", 30) });
    ASSERT_TRUE(Mp4Additions::fillTopLevelBox(path, "vfix", block));
    const velmor::Box parsed = BoxParser::parseBox(path, "vfix");
    ASSERT_EQ(parsed.tags.count("SW_VER"), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parsed.tags.at("SW_VER")->data()), 6), "v1.2.3");
    const std::string longBlock
        = vetest::camerafile::tagBlock({ vetest::camerafile::textTag("SW_VER", std::string(1200, 'v')) });
    EXPECT_FALSE(Mp4Additions::fillTopLevelBox(path, "vfix", longBlock));
    EXPECT_EQ(BoxParser::seekBox(path, "moov").offset, moov.offset);
    EXPECT_EQ(boxBytes(path, "vfix").substr(0, block.size()), block);

    // The blank uuid box of the video track holds the spherical XML byte for byte.
    const std::string uuid = boxBytes(path, "uuid");
    ASSERT_EQ(uuid.size(), 1016u);
    EXPECT_EQ(uuid, spherical.substr(0, 1016));
    EXPECT_FALSE(BoxParser::seekBox(path, "uuid", 1).found()); // one video track, one box

    // SA3D follows esds in the four-channel mp4a entry.
    const std::string file = mp4kit::readFile(path);
    const mp4kit::Found audioTrak = mp4kit::find(file, { "moov", "trak" }, 1);
    const std::string a = file.substr(audioTrak.offset, size_t(audioTrak.size));
    const mp4kit::Found entry = mp4kit::find(a, { "trak", "mdia", "minf", "stbl", "stsd", "mp4a" });
    ASSERT_TRUE(entry.ok());
    const auto kids = mp4kit::childTypes(a, entry, "mp4a");
    ASSERT_GE(kids.size(), 2u);
    EXPECT_EQ(kids[0], "esds");
    EXPECT_EQ(kids[1], "SA3D");
    const mp4kit::Found sa3d = mp4kit::find(a, { "trak", "mdia", "minf", "stbl", "stsd", "mp4a", "SA3D" });
    EXPECT_EQ(a.substr(sa3d.offset, 36), Mp4Additions::makeSA3DBox(4));

    // Durations patched for 29.97: time scale 30000, 12 frames of 1001 ticks.
    const std::string mvhd = boxBytes(path, "mvhd");
    EXPECT_EQ(mp4kit::rd32(mvhd, 12), 30000u);
    const std::string tkhd = boxBytes(path, "tkhd");
    EXPECT_EQ(mp4kit::rd32(tkhd, 20), 12u * 1001u);
    EXPECT_EQ(mp4kit::rd32(boxBytes(path, "edts"), 16), 12u * 1001u);
    const uint32_t audioDuration = mp4kit::rd32(boxBytes(path, "tkhd", 1), 20);
    EXPECT_NEAR(double(audioDuration), 0.4 * 30000, 0.03 * 30000); // all 0.4 s of audio, within AAC framing
    EXPECT_EQ(mp4kit::rd32(mvhd, 16), std::max(12u * 1001u, audioDuration));

    // The studio's box parser reads the video facts.
    const velmor::VideoInfo info = BoxParser::getVideoInfo(path);
    EXPECT_EQ(info.width, 192);
    EXPECT_EQ(info.height, 96);
    EXPECT_EQ(info.frameCount, frames);
    EXPECT_NEAR(info.fps, 29.97, 0.01);
    ASSERT_FALSE(info.framePts.empty());
    ASSERT_EQ(info.framePts[0].size(), size_t(frames));
    for (int k = 0; k < frames; ++k)
        EXPECT_EQ(info.framePts[0][size_t(k)], int64_t(k) * 1001);
    EXPECT_EQ(info.audioChannels, 4);

    // FFmpeg decodes every frame at the written times; the tools agree.
    const Decoded d = decodeAll(path);
    EXPECT_EQ(d.frames, frames);
    EXPECT_EQ(d.timeBase.den, 30000);
    for (int k = 0; k < d.frames; ++k)
        EXPECT_EQ(d.pts[size_t(k)], int64_t(k) * 1001);
    EXPECT_GE(d.audioSamples, 19200);
    const ReadBack r = readWithStudioReader(path);
    EXPECT_EQ(r.opened, 1);
    EXPECT_TRUE(r.clean);
    ASSERT_EQ(r.indices.size(), size_t(frames));
    for (int k = 0; k < frames; ++k) {
        EXPECT_EQ(r.indices[size_t(k)], k);
        EXPECT_NEAR(r.seconds[size_t(k)], k * 1001.0 / 30000.0, 1e-6);
    }
    EXPECT_EQ(r.width, 192);
    expectToolsDecode(path);
    const std::string streams = probe(path, "-show_entries stream=codec_name,channels:stream_side_data=projection");
    EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=aac"), std::string::npos) << streams;
    EXPECT_NE(streams.find("channels=4"), std::string::npos) << streams;
    EXPECT_NE(streams.find("projection=equirectangular"), std::string::npos) << streams;
}

TEST_F(WriterRoundTrip, H265At25HasNoPatchAndHvc1Tag)
{
    const std::string path = dir.path() + "/export265.mp4";
    FFmpegWriterVideo writer;
    ASSERT_TRUE(writer.open(path, WriterConfig {}, "mp4"));
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "libx265");
    video->set(WIDTH, 128);
    video->set(HEIGHT, 64);
    video->set(FPS, 25.0);
    video->set(PRESET, "ultrafast");
    video->set(CRF, 30);
    video->set(STEREO_MODE, 3);
    video->set(PROJECTION, 2);
    ASSERT_EQ(writer.openOutputIO(false), 1);
    for (int k = 0; k < 6; ++k) {
        cv::Mat bgr = testPicture(128, 64, k);
        ASSERT_TRUE(writer.encode(bgr, k, -1.0, 0));
    }
    ASSERT_TRUE(writer.release());
    // 25 fps: the muxer's own time scale and durations stay.
    EXPECT_EQ(mp4kit::rd32(boxBytes(path, "mvhd"), 12), 1000u);
    EXPECT_TRUE(BoxParser::seekBox(path, "uuid").found());
    EXPECT_EQ(boxBytes(path, "uuid"), std::string(1016, '\0')); // no XML given: the box stays blank
    const Decoded d = decodeAll(path);
    EXPECT_EQ(d.frames, 6);
    expectToolsDecode(path);
    const std::string s = probe(
        path, "-show_entries stream=codec_name,codec_tag_string:stream_side_data=side_data_type,type,projection");
    EXPECT_NE(s.find("codec_name=hevc"), std::string::npos) << s;
    EXPECT_NE(s.find("codec_tag_string=hvc1"), std::string::npos) << s;
    EXPECT_NE(s.find("side_data_type=Stereo 3D\ntype=top and bottom"), std::string::npos) << s;
    EXPECT_NE(s.find("projection=tiled equirectangular"), std::string::npos) << s;
}

TEST_F(WriterRoundTrip, ProResMovFlavourAndTags)
{
    const std::string path = dir.path() + "/export.MOV";
    FFmpegWriterVideo writer;
    ASSERT_TRUE(writer.open(path, WriterConfig {}, ""));
    EXPECT_EQ(writer.outputFormatName(), "MOV");
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "prores");
    video->set(WIDTH, 96);
    video->set(HEIGHT, 48);
    video->set(FPS, 23.976);
    video->set(PRORES_CODEC_TYPE, int(proresFourcc("apcs")));
    video->set(PRORES_PIXEL_FORMAT, int(proresFourcc("v210")));
    auto audio = writer.addAudioStream();
    audio->set(SAMPLE_RATE, 48000);
    audio->set(CHANNELS, 4);
    ASSERT_EQ(writer.openOutputIO(false), 1);
    const int frames = 5;
    for (int k = 0; k < frames; ++k)
        ASSERT_TRUE(writer << testPicture(96, 48, k, CV_16UC3));
    for (int64_t sample = 0; sample < 9600; sample += 960) {
        auto unit = audioUnit(1, 4, 960, sample);
        ASSERT_TRUE(writer.encode(unit));
    }
    // A picture of another size is refused, not read out of bounds.
    EXPECT_FALSE(writer << testPicture(64, 48, 0, CV_16UC3));
    EXPECT_FALSE(writer << testPicture(96, 48, 0, CV_8UC3)); // not the chosen 10-bit layout
    ASSERT_TRUE(writer.release());

    const velmor::VideoInfo info = BoxParser::getVideoInfo(path);
    EXPECT_EQ(info.frameCount, frames);
    EXPECT_EQ(mp4kit::rd32(boxBytes(path, "mvhd"), 12), 24000u);
    EXPECT_EQ(mp4kit::rd32(boxBytes(path, "tkhd"), 20), uint32_t(frames * 1001));
    const Decoded d = decodeAll(path);
    EXPECT_EQ(d.frames, frames);
    EXPECT_EQ(d.width, 96);
    const ReadBack r = readWithStudioReader(path);
    EXPECT_GT(r.opened, 0);
    EXPECT_TRUE(r.clean);
    ASSERT_EQ(r.indices.size(), size_t(frames));
    EXPECT_NEAR(r.seconds.back(), (frames - 1) * 1001.0 / 24000.0, 1e-6);
    expectToolsDecode(path);
    // QuickTime audio: the SA3D box sits in 'wave', right after esds.
    const std::string file = mp4kit::readFile(path);
    const mp4kit::Found audioTrak = mp4kit::find(file, { "moov", "trak" }, 1);
    const std::string a = file.substr(audioTrak.offset, size_t(audioTrak.size));
    const mp4kit::Found wave = mp4kit::find(a, { "trak", "mdia", "minf", "stbl", "stsd", "mp4a", "wave" });
    ASSERT_TRUE(wave.ok());
    const auto kids = mp4kit::childTypes(a, wave, "wave");
    const auto esds = std::find(kids.begin(), kids.end(), "esds");
    ASSERT_NE(esds, kids.end());
    ASSERT_NE(esds + 1, kids.end());
    EXPECT_EQ(*(esds + 1), "SA3D");
    const std::string s = probe(path, "-show_entries stream=codec_name,codec_tag_string,profile:stream_tags=encoder");
    EXPECT_NE(s.find("codec_name=prores"), std::string::npos) << s;
    EXPECT_NE(s.find("codec_tag_string=apcs"), std::string::npos) << s;
    EXPECT_NE(s.find("profile=LT"), std::string::npos) << s;
    EXPECT_NE(s.find("Apple ProRes 422 LT"), std::string::npos) << s;
}

TEST_F(WriterRoundTrip, BadStreamIndicesAndOrderAreRefused)
{
    const std::string path = dir.path() + "/two.mp4";
    FFmpegWriterVideo writer;
    ASSERT_TRUE(writer.open(path, WriterConfig {}, ""));
    auto video = writer.addVideoStream();
    video->set(WIDTH, 64);
    video->set(HEIGHT, 32);
    video->set(PRESET, "ultrafast");
    writer.addAudioStream();
    // No encoder is open yet: nothing to stamp a unit for.
    EXPECT_FALSE(writer << testPicture(64, 32, 0));
    ASSERT_EQ(writer.openOutputIO(false), 1);

    auto unit = writer.makeAVData(0, -1.0, 0);
    ASSERT_TRUE(unit);
    unit->image = testPicture(64, 32, 0);
    unit->streamIndex = 3;
    EXPECT_FALSE(writer.encode(unit));
    // A packet for a stream the file does not have is an error, not a success.
    auto packet = std::make_shared<AVData>();
    packet->packet = av_packet_alloc();
    packet->streamIndex = 5;
    EXPECT_EQ(writer.muxer->writePacket(packet), AVERROR(EINVAL));
    EXPECT_FALSE(writer.writePacket(packet));
    packet->streamIndex = -1;
    EXPECT_FALSE(writer.writePacket(packet));
    auto empty = std::make_shared<AVData>();
    EXPECT_NE(writer.muxer->writePacket(empty), 0);
    // Planes that do not match the encoder are refused.
    EXPECT_FALSE(writer.encode(cv::Mat(32, 64, CV_8UC1), cv::Mat(8, 8, CV_8UC1), cv::Mat(8, 8, CV_8UC1), -1, -1.0, 0));
    EXPECT_TRUE(writer.encode(cv::Mat(32, 64, CV_8UC1, cv::Scalar(100)), cv::Mat(16, 32, CV_8UC1, cv::Scalar(128)),
        cv::Mat(16, 32, CV_8UC1, cv::Scalar(128)), -1, -1.0, 0));
    // A ready frame of another size or layout is refused; a matching one is taken over.
    AVFrame* wrong = av_frame_alloc();
    wrong->format = AV_PIX_FMT_YUV420P;
    wrong->width = 32;
    wrong->height = 16;
    ASSERT_EQ(av_frame_get_buffer(wrong, 0), 0);
    EXPECT_FALSE(writer.encode(wrong, -1, -1.0, 0));
    AVFrame* right = av_frame_alloc();
    right->format = AV_PIX_FMT_YUV420P;
    right->width = 64;
    right->height = 32;
    ASSERT_EQ(av_frame_get_buffer(right, 0), 0);
    ASSERT_EQ(av_frame_make_writable(right), 0);
    for (int p = 0; p < 3; ++p)
        memset(right->data[p], p == 0 ? 90 : 128, size_t(right->linesize[p]) * size_t(p == 0 ? 32 : 16));
    EXPECT_TRUE(writer.encode(right, -1, -1.0, 0));
    ASSERT_TRUE(writer.release());
    EXPECT_EQ(decodeAll(path).frames, 2);
}

TEST(FFmpegEncoderAudio, LastPartialBufferIsEncodedAndStampedByItsFirstSample)
{
    auto stream = std::make_shared<OutputStream>();
    stream->mediaType = AVMEDIA_TYPE_AUDIO;
    stream->set(SAMPLE_RATE, 48000);
    FFmpegEncoder encoder;
    ASSERT_EQ(encoder.openEncoder(WriterConfig {}, stream, 0, true), 1);
    ASSERT_EQ(encoder.context()->frame_size, 1024);
    // 480-sample units: the buffer crosses unit boundaries, and 5,000 samples end in a partial frame.
    std::vector<int64_t> pts;
    std::vector<int64_t> durations;
    auto take = [&] {
        while (auto p = encoder.popBuffer()) {
            pts.push_back(p->packet->pts);
            durations.push_back(p->packet->duration);
        }
    };
    int64_t sample = 0;
    while (sample < 5000) {
        const int n = int(std::min<int64_t>(480, 5000 - sample));
        auto unit = audioUnit(0, 2, n, sample);
        ASSERT_TRUE(encoder.encode(unit));
        take();
        sample += n;
    }
    encoder.flushEncoder();
    take();
    // Five frames went in (4 x 1,024 + 904): the encoder's priming frame and five more come out,
    // each stamped with the time of its first sample.
    ASSERT_EQ(pts.size(), 6u);
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_EQ(pts[i], int64_t(i) * 1024 - 1024) << i;
    int64_t total = 0;
    for (int64_t d : durations)
        total += d;
    EXPECT_GE(total, 5000 + 1024 - 1024);

    // Sample formats the buffer does not handle fail.
    auto odd = audioUnit(0, 2, 480, 0);
    odd->frame->format = AV_SAMPLE_FMT_S32;
    FFmpegEncoder other;
    ASSERT_EQ(other.openEncoder(WriterConfig {}, stream, 0, true), 1);
    EXPECT_FALSE(other.encode(odd));
}

TEST(FFmpegEncoderVideo, OpeningRules)
{
    struct Case {
        std::string codecName;
        int device;
        int highBitDepth;
        int pixelFormat;
        int expected;
        std::string chosenName;
        int chosenFormat;
    };
    const Case cases[] = {
        { "libx264", DEVICE_CPU, 0, -1, 1, "libx264", AV_PIX_FMT_YUV420P },
        { "libx264", DEVICE_CPU, 1, -1, 1, "libx264", AV_PIX_FMT_YUV420P10LE },
        { "libx265", DEVICE_VIDEOTOOLBOX, 0, -1, 2, "libx265", AV_PIX_FMT_YUV420P }, // no such device here
        { "libx264", DEVICE_NO_PREFERENCE, 0, -1, 2, "libx264", AV_PIX_FMT_YUV420P },
        { "libx264", DEVICE_CPU, 1, AV_PIX_FMT_YUV444P, 1, "libx264", AV_PIX_FMT_YUV444P },
        { "no-such-encoder", DEVICE_CPU, 0, -1, -2, "", 0 },
    };
    for (const Case& c : cases) {
        auto stream = std::make_shared<OutputStream>();
        stream->mediaType = AVMEDIA_TYPE_VIDEO;
        stream->set(CODEC_NAME, c.codecName);
        stream->set(WIDTH, 64);
        stream->set(HEIGHT, 32);
        stream->set(HIGH_BIT_DEPTH, c.highBitDepth);
        stream->set(PIXEL_FORMAT, c.pixelFormat);
        stream->set(PRESET, "ultrafast");
        WriterConfig cfg;
        cfg.deviceMode = c.device;
        FFmpegEncoder encoder;
        EXPECT_EQ(encoder.openEncoder(cfg, stream, 0, true), c.expected) << c.codecName << " on " << c.device;
        if (c.expected < 0)
            continue;
        EXPECT_EQ(stream->config.codecName, c.chosenName);
        EXPECT_EQ(int(encoder.context()->pix_fmt), c.chosenFormat);
        EXPECT_EQ(encoder.writerConfiguration().deviceMode, DEVICE_CPU);
        ASSERT_NE(stream->codecParameters, nullptr);
        EXPECT_EQ(stream->codecId, int(encoder.context()->codec_id));
        // Three pictures without times or indices: 0, 1 and 2 frame durations.
        std::vector<int64_t> pts;
        for (int k = 0; k < 3; ++k) {
            auto unit = encoder.makeAVData(-1, -1.0);
            if (c.chosenFormat == AV_PIX_FMT_YUV420P) {
                unit->image = testPicture(64, 32, k);
            } else {
                // Planar input in the encoder's layout; packed BGR converts to 8-bit 4:2:0 only.
                unit->image = testPicture(64, 32, k);
                EXPECT_FALSE(encoder.encode(unit));
                unit = encoder.makeAVData(-1, -1.0);
                const bool deep = c.chosenFormat == AV_PIX_FMT_YUV420P10LE;
                const int type = deep ? CV_16UC1 : CV_8UC1;
                const int cw = deep ? 32 : 64, ch = deep ? 16 : 32;
                unit->planeY = cv::Mat(32, 64, type, cv::Scalar(deep ? 400 + k : 100 + k));
                unit->planeU = cv::Mat(ch, cw, type, cv::Scalar(deep ? 512 : 128));
                unit->planeV = cv::Mat(ch, cw, type, cv::Scalar(deep ? 512 : 128));
                if (deep) {
                    auto tooDeep = encoder.makeAVData(-1, -1.0);
                    tooDeep->planeY = cv::Mat(32, 64, type, cv::Scalar(40000)); // full 16-bit range
                    tooDeep->planeU = unit->planeU;
                    tooDeep->planeV = unit->planeV;
                    tooDeep->frameIndex = 7;
                    EXPECT_FALSE(encoder.encode(tooDeep));
                }
            }
            ASSERT_TRUE(encoder.encode(unit));
            EXPECT_EQ(unit->frameIndex, k);
            EXPECT_EQ(unit->frame->pts, av_rescale_q(k, av_d2q(1 / 29.97, 65536), encoder.context()->time_base));
        }
        encoder.flushEncoder();
        encoder.flushEncoder(); // a second flush does nothing
        size_t packets = 0;
        while (encoder.popBuffer())
            ++packets;
        EXPECT_EQ(packets, 3u);
    }
}

// Pictures handed over as the caller's planes are copied into the encoder's
// pooled blocks, which the codec keeps by reference: the stream is the one
// the codec makes from the caller's planes directly, packet for packet, for
// each kind of picture; the caller may overwrite its planes once encode()
// returned.
TEST(FFmpegEncoderVideo, PooledPicturesGiveTheSameStream)
{
    constexpr int w = 96, h = 64, frames = 6;
    struct Case {
        const char* name;
        int highBitDepth;
        int pixelFormat;
        int planes; // 0 packed BGR picture, 2 Y + UV, 3 Y + U + V
    } cases[] = {
        { "8-bit planar", 0, -1, 3 },
        { "10-bit planar", 1, -1, 3 },
        { "8-bit semi-planar", 0, AV_PIX_FMT_NV12, 2 },
        { "BGR picture", 0, -1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto encodeAll = [&](bool pooled, int64_t& pooledCount) {
            auto stream = std::make_shared<OutputStream>();
            stream->mediaType = AVMEDIA_TYPE_VIDEO;
            stream->set(CODEC_NAME, "libx264");
            stream->set(WIDTH, w);
            stream->set(HEIGHT, h);
            stream->set(HIGH_BIT_DEPTH, c.highBitDepth);
            stream->set(PIXEL_FORMAT, c.pixelFormat);
            stream->set(PRESET, "veryfast");
            stream->set(CRF, 17);
            FFmpegEncoder encoder;
            encoder.setPooledPictures(pooled);
            std::vector<std::string> packets;
            // One picture at a time: libx264 coding several at once codes
            // other bytes now and then on a busy machine, however its
            // pictures came (1 stream of these in 15 to 30 beside busy
            // loops, pooled or not; none in 150 on one thread).
            WriterConfig oneAtATime;
            oneAtATime.threadCount = 1;
            if (encoder.openEncoder(oneAtATime, stream, 0, true) != 1)
                return packets;
            const bool deep = c.highBitDepth != 0;
            const int type = deep ? CV_16UC1 : CV_8UC1;
            cv::RNG rng(7);
            for (int k = 0; k < frames; ++k) {
                auto unit = encoder.makeAVData(-1, -1.0);
                cv::Mat y(h, w, type), u(h / 2, w / 2, type), v(h / 2, w / 2, type), uv(h / 2, w / 2, CV_MAKETYPE(type, 2));
                for (cv::Mat* m : { &y, &u, &v, &uv })
                    rng.fill(*m, cv::RNG::UNIFORM, 16 * (deep ? 4 : 1), 235 * (deep ? 4 : 1));
                if (c.planes == 0) {
                    unit->image = testPicture(w, h, k);
                    rng.fill(unit->image(cv::Rect(0, 0, w / 2, h / 2)), cv::RNG::UNIFORM, 0, 256);
                } else {
                    unit->planeY = y;
                    if (c.planes == 2) {
                        unit->planeUV = uv;
                    } else {
                        unit->planeU = u;
                        unit->planeV = v;
                    }
                }
                if (!encoder.encode(unit))
                    return std::vector<std::string>();
                // The caller's memory is its own again.
                for (cv::Mat* m : { &y, &u, &v, &uv })
                    m->setTo(0);
                unit->image.setTo(0);
            }
            encoder.flushEncoder();
            while (auto p = encoder.popBuffer())
                packets.emplace_back(reinterpret_cast<const char*>(p->packet->data), size_t(p->packet->size));
            pooledCount = encoder.pooledPictureCount();
            return packets;
        };
        int64_t pooledCount = -1, plainCount = -1;
        const std::vector<std::string> pooled = encodeAll(true, pooledCount);
        const std::vector<std::string> plain = encodeAll(false, plainCount);
        ASSERT_EQ(plain.size(), size_t(frames));
        EXPECT_EQ(pooledCount, frames);
        EXPECT_EQ(plainCount, 0);
        ASSERT_EQ(pooled.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i)
            EXPECT_TRUE(pooled[i] == plain[i]) << "packet " << i << " differs";
    }
}

TEST_F(WriterRoundTrip, FragmentedFileKeepsItsFragmentsReadable)
{
    const std::string path = dir.path() + "/fragmented.mp4";
    FFmpegWriterVideo writer;
    WriterConfig cfg;
    cfg.fragmented = true;
    cfg.customBoxes = { { "vfix", 1024 } };
    ASSERT_TRUE(writer.open(path, cfg, ""));
    auto video = writer.addVideoStream();
    video->set(WIDTH, 96);
    video->set(HEIGHT, 48);
    video->set(PRESET, "ultrafast");
    video->set(GOP_SIZE, 4); // several fragments
    ASSERT_EQ(writer.openOutputIO(false), 1);
    const int frames = 12;
    for (int k = 0; k < frames; ++k)
        ASSERT_TRUE(writer << testPicture(96, 48, k));
    writer.muxer->sphericalXml = velmor::getSphericalString(equirect(), 1024);
    ASSERT_TRUE(writer.release());
    EXPECT_TRUE(BoxParser::isFragMP4(path));
    EXPECT_FALSE(BoxParser::seekBox(path, "vfix").found()); // no reserved box in fragmented files
    EXPECT_EQ(boxBytes(path, "uuid").substr(0, 16), velmor::getSphericalString(equirect(), 0).substr(0, 16));
    const Decoded d = decodeAll(path);
    EXPECT_EQ(d.frames, frames);
    for (int k = 0; k < d.frames; ++k)
        EXPECT_EQ(d.pts[size_t(k)], av_rescale_q(k, AVRational { 100, 2997 }, d.timeBase));
    expectToolsDecode(path);
}

TEST_F(WriterRoundTrip, AudioOnlyFileHasNoUuidBox)
{
    const std::string path = dir.path() + "/audio.mp4";
    FFmpegWriterVideo writer;
    ASSERT_TRUE(writer.open(path, WriterConfig {}, ""));
    auto audio = writer.addAudioStream();
    audio->set(SAMPLE_RATE, 48000);
    ASSERT_EQ(writer.openOutputIO(false), 1);
    for (int64_t sample = 0; sample < 4800; sample += 480) {
        auto unit = audioUnit(0, 2, 480, sample);
        ASSERT_TRUE(writer.encode(unit));
    }
    // Without a video stream there is nothing to stamp a picture for.
    EXPECT_FALSE(writer << testPicture(16, 16, 0));
    writer.muxer->sphericalXml = "not written anywhere";
    ASSERT_TRUE(writer.release());
    EXPECT_FALSE(BoxParser::seekBox(path, "uuid").found());
    EXPECT_EQ(mp4kit::readFile(path).find("SA3D"), std::string::npos); // two channels
    EXPECT_GE(decodeAll(path).audioSamples, 4800);
    expectToolsDecode(path);
}

TEST_F(WriterRoundTrip, LiveWritingRepairsAndDropsFaultyTimes)
{
    const std::string path = dir.path() + "/live.mp4";
    FFmpegMuxer muxer;
    WriterConfig cfg;
    cfg.live = true;
    ASSERT_TRUE(muxer.open(path, cfg, ""));
    auto stream = muxer.addVideoStream();
    stream->set(WIDTH, 64);
    stream->set(HEIGHT, 32);
    stream->set(FPS, 25.0);
    stream->set(PRESET, "ultrafast");
    stream->set(GOP_SIZE, 1); // every packet a key frame, so any subset decodes
    FFmpegEncoder encoder;
    ASSERT_EQ(encoder.openEncoder(cfg, stream, 0, muxer.wantsGlobalHeader()), 1);
    ASSERT_TRUE(muxer.openStreams(false));
    std::vector<std::shared_ptr<AVData>> packets;
    for (int k = 0; k < 3; ++k) {
        auto unit = encoder.makeAVData(k, -1.0);
        unit->image = testPicture(64, 32, k);
        ASSERT_TRUE(encoder.encode(unit));
    }
    encoder.flushEncoder();
    while (auto p = encoder.popBuffer())
        packets.push_back(p);
    ASSERT_EQ(packets.size(), 3u);
    // Times 100, 100, 99 in the stream's time base: written at 0 and 1, the third dropped.
    const int64_t times[3] = { 100, 100, 99 };
    for (int k = 0; k < 3; ++k) {
        packets[size_t(k)]->timeBase = stream->timeBase;
        packets[size_t(k)]->packet->pts = times[k];
        packets[size_t(k)]->packet->dts = times[k];
        EXPECT_EQ(muxer.writePacket(packets[size_t(k)]), 0);
    }
    // Release drops what the writing thread has not taken yet: wait until it has taken all.
    for (int i = 0; i < 2000 && muxer.pendingLivePackets() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(muxer.pendingLivePackets(), 0u);
    ASSERT_TRUE(muxer.release());
    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(avformat_find_stream_info(fmt, nullptr) >= 0, true);
    std::vector<int64_t> written;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        written.push_back(pkt->pts);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    EXPECT_EQ(written, (std::vector<int64_t> { 0, 1 }));
    // After release the writer accepts nothing more.
    EXPECT_NE(muxer.writePacket(packets[0]), 0);
}

TEST(FFmpegEncoderVideo, EncoderOptionsFromSettings)
{
    struct Case {
        std::string codecName;
        int crf;
        int stereoMode;
        const char* option;
        std::string expected; // substring of the option's value after opening
    };
    const Case cases[] = {
        { "libx264", 22, 0, "crf", "22.0" },
        { "libx264", 0, 0, "level", "5.2" },
        { "libx264", 0, 2, "x264opts", "frame-packing=3" },
        { "libx265", 22, 0, "x265-params", "crf=22" },
        { "libx265", 0, 0, "x265-params", "keyint=60:min-keyint=60" },
        // A CRF keeps the key-frame interval, and the encoder's pool is the writer's thread count.
        { "libx265", 22, 0, "x265-params", "keyint=60:min-keyint=60:pools=2:frame-threads=1:crf=22" },
    };
    for (const Case& c : cases) {
        auto stream = std::make_shared<OutputStream>();
        stream->mediaType = AVMEDIA_TYPE_VIDEO;
        stream->set(CODEC_NAME, c.codecName);
        stream->set(WIDTH, 64);
        stream->set(HEIGHT, 32);
        stream->set(CRF, c.crf);
        stream->set(STEREO_MODE, c.stereoMode);
        stream->set(PRESET, "ultrafast");
        FFmpegEncoder encoder;
        ASSERT_EQ(encoder.openEncoder(WriterConfig {}, stream, 0, true), 1) << c.codecName;
        uint8_t* value = nullptr;
        ASSERT_GE(av_opt_get(encoder.context()->priv_data, c.option, 0, &value), 0) << c.option;
        EXPECT_NE(std::string(reinterpret_cast<char*>(value)).find(c.expected), std::string::npos)
            << c.codecName << " " << c.option << " = " << value;
        av_free(value);
    }
}

TEST_F(WriterRoundTrip, FailedProResFrameIsAnErrorNotAnEmptyPacket)
{
    const std::string path = dir.path() + "/tiny.mov";
    FFmpegWriterVideo writer;
    ASSERT_TRUE(writer.open(path, WriterConfig {}, ""));
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "prores");
    video->set(WIDTH, 96);
    video->set(HEIGHT, 2);
    video->set(FPS, 25.0);
    video->set(PRORES_CODEC_TYPE, int(proresFourcc("apch")));
    video->set(PRORES_PIXEL_FORMAT, int(proresFourcc("v210")));
    ASSERT_EQ(writer.openOutputIO(false), 1);
    // Two rows of noise compress to more than the two rows of v210 they came from: the frame
    // does not fit its packet buffer.
    cv::Mat noise(2, 96, CV_16UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(1024));
    EXPECT_FALSE(writer << noise);
    EXPECT_TRUE(writer << cv::Mat(2, 96, CV_16UC3, cv::Scalar(400, 500, 600)));
    ASSERT_TRUE(writer.release());
    const Decoded d = decodeAll(path);
    EXPECT_EQ(d.frames, 1);
    EXPECT_EQ(BoxParser::getVideoInfo(path).frameCount, 1);
    expectToolsDecode(path);
}

namespace {

// Six bars: red, green, blue, white, grey and black, in BGR.
const cv::Vec3d kBars[6] = { { 0, 0, 1 }, { 0, 1, 0 }, { 1, 0, 0 }, { 1, 1, 1 }, { 0.5, 0.5, 0.5 }, { 0, 0, 0 } };

cv::Mat colourBars(int w, int h, int type)
{
    const double top = CV_MAT_DEPTH(type) == CV_16U ? 1023.0 : 255.0;
    cv::Mat m(h, w, type);
    const int bar = w / 6;
    for (int i = 0; i < 6; ++i)
        m(cv::Rect(i * bar, 0, i == 5 ? w - 5 * bar : bar, h)).setTo(cv::Scalar(kBars[i] * top));
    return m;
}

} // namespace

TEST_F(WriterRoundTrip, ExportedColoursDecodeAsWrittenByTheirTags)
{
    // Players convert with the matrix and range the stream is tagged with; FFmpeg does the same.
    struct Case {
        const char* name;
        const char* codec;
        uint32_t prores; // pixel layout of a ProRes export, 0 for none
        int fullRange;
    };
    const Case cases[] = {
        { "h264", "libx264", 0, 0 },
        { "h264full", "libx264", 0, 1 },
        { "h265", "libx265", 0, 0 },
        { "prores2vuy", "prores", proresFourcc("2vuy"), 0 },
        { "proresv210", "prores", proresFourcc("v210"), 0 },
    };
    const int W = 384, H = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/" + c.name + (c.prores != 0 ? ".mov" : ".mp4");
        FFmpegWriterVideo writer;
        ASSERT_TRUE(writer.open(path, WriterConfig {}, ""));
        auto video = writer.addVideoStream();
        video->set(CODEC_NAME, c.codec);
        video->set(WIDTH, W);
        video->set(HEIGHT, H);
        video->set(FPS, 25.0);
        video->set(FULL_RANGE, c.fullRange);
        const bool deep = c.prores == proresFourcc("v210");
        if (c.prores != 0) {
            video->set(PRORES_CODEC_TYPE, int(proresFourcc("apch")));
            video->set(PRORES_PIXEL_FORMAT, int(c.prores));
        } else {
            video->set(PRESET, "ultrafast");
            video->set(CRF, 4);
        }
        ASSERT_EQ(writer.openOutputIO(false), 1);
        const cv::Mat bars = colourBars(W, H, deep ? CV_16UC3 : CV_8UC3);
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(writer << bars);
        ASSERT_TRUE(writer.release());

        const std::string tags = probe(path, "-show_entries stream=color_space,color_range");
        EXPECT_NE(tags.find("color_space=bt709"), std::string::npos) << tags;
        EXPECT_NE(tags.find(c.fullRange ? "color_range=pc" : "color_range=tv"), std::string::npos) << tags;
        const std::string rgb
            = run("ffmpeg -nostdin -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
        ASSERT_EQ(rgb.size(), size_t(W * H * 3));
        const cv::Mat decoded(H, W, CV_8UC3, const_cast<char*>(rgb.data()));
        const int bar = W / 6;
        for (int i = 0; i < 6; ++i) {
            const cv::Vec3b got = decoded.at<cv::Vec3b>(H / 2, i * bar + bar / 2);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], kBars[i][ch] * 255.0, 5.0) << "bar " << i << " channel " << ch;
        }
        // The studio's reader converts with the same tags.
        FFmpegReaderVideo reader;
        FFmpegReaderVideo::ReaderConfig config;
        config.outputLayout = 1;
        config.bitDepthMode = 1;
        ASSERT_GT(reader.open(path, config, ""), 0);
        std::shared_ptr<AVData> unit;
        ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
        ASSERT_EQ(unit->image.type(), CV_8UC3);
        for (int i = 0; i < 6; ++i) {
            const cv::Vec3b got = unit->image.at<cv::Vec3b>(H / 2, i * bar + bar / 2);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], kBars[i][ch] * 255.0, 5.0) << "studio reader, bar " << i << " channel " << ch;
        }
    }
}

TEST_F(WriterRoundTrip, FailedPacketWriteFailsTheEncode)
{
    // Every write to /dev/full fails (no space): once the output buffer is
    // handed to the file, the encode that wrote the packet must fail.
    if (FILE* probe = std::fopen("/dev/full", "wb"))
        std::fclose(probe);
    else
        GTEST_SKIP() << "no /dev/full here";
    FFmpegWriterVideo writer;
    ASSERT_TRUE(writer.open("/dev/full", WriterConfig {}, "matroska"));
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "libx264");
    video->set(WIDTH, 256);
    video->set(HEIGHT, 256);
    video->set(PRESET, "ultrafast");
    video->set(CRF, 1);
    video->set(GOP_SIZE, 1);
    ASSERT_EQ(writer.openOutputIO(false), 1); // the header stays in the output buffer
    cv::Mat noise(256, 256, CV_8UC3);
    bool failed = false;
    for (int k = 0; k < 60 && !failed; ++k) {
        cv::randu(noise, 0, 256);
        failed = !writer.encode(noise, k, -1.0, 0);
    }
    EXPECT_TRUE(failed) << "60 frames of noise were written to a full device";
    (void)writer.release();
}

TEST_F(WriterRoundTrip, TwoVideoTracksEachGetABlankUuidBoxAndUnitsFindTheVideo)
{
    const std::string path = dir.path() + "/twolens.mp4";
    FFmpegWriterVideo writer;
    ASSERT_TRUE(writer.open(path, WriterConfig {}, "mp4"));
    auto audio = writer.addAudioStream(); // audio first: stream 0
    audio->set(SAMPLE_RATE, 48000);
    for (int v = 0; v < 2; ++v) {
        auto video = writer.addVideoStream();
        video->set(WIDTH, 64);
        video->set(HEIGHT, 32);
        video->set(PRESET, "ultrafast");
    }
    ASSERT_EQ(writer.openOutputIO(false), 1);
    // A unit for "any stream" is stamped for the first video stream, not the audio.
    auto unit = writer.makeAVData(0, -1.0, -1);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->streamIndex, 1);
    EXPECT_EQ(unit->mediaType, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(unit->width, 64);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(writer.encode(testPicture(64, 32, k), k, -1.0, 1));
        ASSERT_TRUE(writer.encode(testPicture(64, 32, k + 5), k, -1.0, 2));
    }
    for (int64_t sample = 0; sample < 4800; sample += 960) {
        auto sound = audioUnit(0, 2, 960, sample);
        ASSERT_TRUE(writer.encode(sound));
    }
    ASSERT_TRUE(writer.release());
    const std::string file = mp4kit::readFile(path);
    int videoTracks = 0;
    for (int t = 0; t < 3; ++t) {
        const mp4kit::Found trak = mp4kit::find(file, { "moov", "trak" }, t);
        ASSERT_TRUE(trak.ok()) << t;
        const std::string bytes = file.substr(trak.offset, size_t(trak.size));
        const bool video = bytes.find("vide") != std::string::npos;
        const size_t uuid = bytes.find("uuid");
        if (!video) {
            EXPECT_EQ(uuid, std::string::npos) << "audio track " << t;
            continue;
        }
        ++videoTracks;
        ASSERT_NE(uuid, std::string::npos) << "video track " << t;
        EXPECT_EQ(mp4kit::rd32(bytes, uuid - 4), 8u + 1016u) << t;
        EXPECT_EQ(bytes.substr(uuid + 4, 1016), std::string(1016, '\0')) << t;
    }
    EXPECT_EQ(videoTracks, 2);
    EXPECT_EQ(decodeAll(path).frames, 3);
}

// Four-channel ambisonic sound in ACN order (W, Y, Z, X, as the converter
// makes it) is stored in the order the track's spatial-audio box describes:
// decoded by ffmpeg, ACN component k is found in track channel map[k] of the
// box, for planar and interleaved frames alike (the interleaved ones are
// converted to the encoder's planar samples channel by channel). Four channels
// that are not ambisonic (a plain 4.0 layout) are stored as they come.
TEST_F(WriterRoundTrip, AmbisonicComponentsLieWhereTheSpatialAudioBoxSays)
{
    const double amplitude[4] = { 0.4, 0.1, 0.2, 0.3 }; // by ACN component W, Y, Z, X
    struct Case {
        const char* name;
        AVSampleFormat format;
        bool ambisonic;
    };
    const Case cases[] = {
        { "planar", AV_SAMPLE_FMT_FLTP, true },
        { "interleaved", AV_SAMPLE_FMT_FLT, true },
        { "plain 4.0", AV_SAMPLE_FMT_FLTP, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/sound_" + std::to_string(&c - cases) + ".mp4";
        FFmpegWriterVideo writer;
        ASSERT_TRUE(writer.open(path, WriterConfig(), ""));
        auto audio = writer.addAudioStream();
        audio->set(SAMPLE_RATE, 48000);
        // The stream is a four-channel AAC track (as the export makes it from the camera's
        // 4.0 sound); the frames say whether they hold ambisonic components.
        const AVChannelLayout track = AV_CHANNEL_LAYOUT_4POINT0;
        av_channel_layout_uninit(&audio->config.channelLayout);
        ASSERT_EQ(av_channel_layout_copy(&audio->config.channelLayout, &track), 0);
        AVChannelLayout layout = track;
        if (c.ambisonic) {
            layout = AVChannelLayout {};
            layout.order = AV_CHANNEL_ORDER_AMBISONIC;
            layout.nb_channels = 4;
        }
        ASSERT_EQ(writer.openOutputIO(false), 1);
        const int samples = 1024;
        for (int k = 0; k < 40; ++k) {
            auto unit = std::make_shared<AVData>();
            unit->streamIndex = 0;
            unit->mediaType = AVMEDIA_TYPE_AUDIO;
            unit->seconds = double(k * samples) / 48000.0;
            AVFrame* f = av_frame_alloc();
            f->format = c.format;
            ASSERT_EQ(av_channel_layout_copy(&f->ch_layout, &layout), 0);
            f->sample_rate = 48000;
            f->nb_samples = samples;
            ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
            for (int i = 0; i < samples; ++i) {
                const double tone = std::sin(2.0 * M_PI * 440.0 * double(k * samples + i) / 48000.0);
                for (int ch = 0; ch < 4; ++ch) {
                    const float v = float(amplitude[ch] * tone);
                    if (c.format == AV_SAMPLE_FMT_FLTP) {
                        reinterpret_cast<float*>(f->extended_data[ch])[i] = v;
                    } else {
                        reinterpret_cast<float*>(f->data[0])[4 * i + ch] = v;
                    }
                }
            }
            unit->frame = f;
            ASSERT_TRUE(writer.encode(unit));
        }
        ASSERT_TRUE(writer.release());

        // The box's channel map, as written.
        const std::string file = mp4kit::readFile(path);
        const size_t at = file.find("SA3D");
        ASSERT_NE(at, std::string::npos);
        int map[4];
        for (int k = 0; k < 4; ++k) {
            map[k] = int(mp4kit::rd32(file, at + 16 + 4 * size_t(k)));
        }
        EXPECT_EQ(std::vector<int>(map, map + 4), (std::vector<int> { 0, 2, 3, 1 }));

        int status = -1;
        const std::string pcm
            = run("ffmpeg -nostdin -v error -i '" + path + "' -f f32le -acodec pcm_f32le - 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        const size_t frames = pcm.size() / (4 * sizeof(float));
        ASSERT_GT(frames, 20000u);
        const float* d = reinterpret_cast<const float*>(pcm.data());
        double energy[4] = { 0, 0, 0, 0 };
        for (size_t i = 4096; i + 4096 < frames; ++i) {
            for (int ch = 0; ch < 4; ++ch) {
                energy[ch] += double(d[4 * i + size_t(ch)]) * d[4 * i + size_t(ch)];
            }
        }
        const double n = double(frames - 8192);
        for (int k = 0; k < 4; ++k) {
            // Ambisonic: component k in track channel map[k]; plain: channel k as given.
            const int channel = c.ambisonic ? map[k] : k;
            EXPECT_NEAR(std::sqrt(energy[channel] / n), amplitude[k] / std::sqrt(2.0), 0.02)
                << "component " << k << " in track channel " << channel;
        }
    }
}

// A file bound to end within a length (as an export whose disk is nearly full
// is) ends within it with its trailer and index, however little room beyond
// the index of what it holds the bound leaves the frames the encoder still
// holds and the sound queued with them: the packets that do not fit are left out from the first one on, the
// file reads back whole with as many frames as the muxer says it kept, and
// the tools decode it. Room held past the end on its volume is given back
// when it is finished.
TEST_F(WriterRoundTrip, AFileBoundToALengthEndsWithinItAndReadsBack)
{
    constexpr int w = 192, h = 96, frames = 70, boundAt = 50;
    for (const int64_t room :
        { int64_t(0), int64_t(8 << 10), int64_t(60 << 10), int64_t(200 << 10), int64_t(64 << 20) }) {
        SCOPED_TRACE(room);
        const std::string path = dir.path() + "/bound" + std::to_string(room) + ".mp4";
        FFmpegWriterVideo writer;
        WriterConfig cfg;
        cfg.customBoxes = { { "vfix", 1024 } };
        ASSERT_TRUE(writer.open(path, cfg, "mp4"));
        auto video = writer.addVideoStream();
        video->set(WIDTH, w);
        video->set(HEIGHT, h);
        video->set(FPS, 30.0);
        auto audio = writer.addAudioStream();
        audio->set(SAMPLE_RATE, 48000);
        audio->set(CHANNELS, 4);
        ASSERT_EQ(writer.openOutputIO(false), 1);
        FFmpegMuxer& muxer = *writer.muxer;
        ASSERT_EQ(muxer.holdRoomAhead(4 << 20), 0) << "this volume holds room ahead of a file";
        int64_t bound = 0;
        for (int k = 0; k < frames; ++k) {
            if (k == boundAt) {
                bound = muxer.lengthToCome() + FFmpegMuxer::indexBytesFor(muxer.packetsWritten().packets) + room;
                muxer.endWithin(bound);
            }
            cv::Mat noise(h, w, CV_8UC3);
            cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
            ASSERT_TRUE(writer << noise);
            auto unit = audioUnit(1, 4, 1600, int64_t(k) * 1600);
            ASSERT_TRUE(writer.encode(unit));
        }
        muxer.customBoxContents = { "tags" };
        ASSERT_TRUE(writer.release());
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_LE(int64_t(st.st_size), bound) << "the file passed its bound";
        EXPECT_LE(int64_t(st.st_blocks) * 512, int64_t(st.st_size) + (64 << 10)) << "the room held was not given back";
        const Mp4Index index = Mp4Additions::readBack(path);
        ASSERT_TRUE(index.problem.empty()) << index.problem;
        EXPECT_EQ(index.videoSamples, muxer.finishedVideoPackets());
        EXPECT_GE(index.videoSamples, 1);
        EXPECT_LE(index.videoSamples, frames);
        EXPECT_EQ(muxer.packetsDropped() > 0, index.videoSamples < frames);
        if (room == 0) {
            EXPECT_LT(index.videoSamples, boundAt) << "the held frames did not fit, yet are in the file";
        } else if (room > bound) {
            EXPECT_EQ(index.videoSamples, frames) << "a bound with room for all cut the file";
        }
        std::printf("room %lld: %lld frames kept\n", (long long)room, (long long)index.videoSamples);
        EXPECT_EQ(probe(path, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"),
            "nb_read_frames=" + std::to_string(index.videoSamples) + "\n");
        expectToolsDecode(path);
        const std::string bytes = mp4kit::readFile(path);
        EXPECT_NE(bytes.find("vfix"), std::string::npos);
    }
}

// An export's working file is made anew (never through a link) and handed to
// the muxer, which writes that very file whatever is put at its name after:
// a link to a user's file there, a dangling link or a link to a named pipe is
// neither written through nor created, and the file made reads back whole.
// A muxer handed no file never opens its name through a link.
TEST_F(WriterRoundTrip, TheWorkingFileHandedOverIsWrittenWhateverStandsAtItsName)
{
    const std::string outside = dir.path() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    const std::string notes = "the user's own notes\n";
    struct Attack {
        const char* name;
        std::string target; // what the link at the working name names
        bool (*untouched)(const std::string& target, const std::string& notes);
    };
    const Attack attacks[] = {
        { "link to a file outside", outside + "/notes.txt",
            [](const std::string& t, const std::string& n) {
                std::FILE* f = std::fopen(t.c_str(), "rb");
                char buf[64] = {};
                const size_t got = f ? std::fread(buf, 1, sizeof(buf), f) : 0;
                if (f)
                    std::fclose(f);
                return std::string(buf, got) == n;
            } },
        { "dangling link", outside + "/made.mp4",
            [](const std::string& t, const std::string&) {
                struct stat st;
                return ::lstat(t.c_str(), &st) != 0;
            } },
        { "link to a named pipe", outside + "/pipe",
            [](const std::string& t, const std::string&) {
                struct stat st;
                return ::lstat(t.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
            } },
    };
    std::FILE* f = std::fopen(attacks[0].target.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs(notes.c_str(), f);
    std::fclose(f);
    ASSERT_EQ(::mkfifo(attacks[2].target.c_str(), 0600), 0);

    int n = 0;
    for (const Attack& attack : attacks) {
        for (const bool handed : { true, false }) {
            SCOPED_TRACE(std::string(attack.name) + (handed ? ", file handed over" : ", no file handed over"));
            const std::string stem = dir.path() + "/clip" + std::to_string(n++);
            const std::string working = "." + stem.substr(dir.path().size() + 1) + ".mp4.writing";
            const std::string path = dir.path() + "/" + working;
            const std::string made = stem + ".made.mp4";
            velmor::UniqueFd fd;
            if (handed) {
                fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
                ASSERT_TRUE(fd);
                ASSERT_EQ(::rename(path.c_str(), made.c_str()), 0); // its name goes to the link
            }
            ASSERT_EQ(::symlink(attack.target.c_str(), path.c_str()), 0);
            FFmpegWriterVideo writer;
            ASSERT_TRUE(writer.open(path, WriterConfig {}, "mp4"));
            if (handed)
                writer.muxer->writeInto(fd.get());
            auto video = writer.addVideoStream();
            video->set(WIDTH, 64);
            video->set(HEIGHT, 32);
            video->set(PRESET, "ultrafast");
            const int opened = writer.openOutputIO(false);
            if (handed) {
                EXPECT_EQ(opened, 1);
                for (int k = 0; k < 3; ++k)
                    EXPECT_TRUE(writer << testPicture(64, 32, k));
                EXPECT_TRUE(writer.release());
                EXPECT_EQ(probe(made, "-count_frames -select_streams v -show_entries stream=nb_read_frames"),
                    "nb_read_frames=3\n");
            } else {
                EXPECT_LT(opened, 0) << "opened through the link";
                writer.release();
            }
            EXPECT_TRUE(attack.untouched(attack.target, notes)) << "written through the link";
            struct stat st;
            EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        }
    }
}
