/*
 * Runs FFmpegReaderVideo on small generated clips and compares what comes out with numbers drawn
 * into the pictures. As a picture shows its own index, a wrong picture can be told from a wrong
 * label: drawnIndex reads the one, frameIndex holds the other. The usual path is open, an optional
 * seek, then readVideoFrame, or readNextFrame with the units popped from per-stream buffers.
 * Videos owns the shared clips and their folder, so tests that damage a clip work on a copy.
 * Broken, silent and swapped inputs check that the reader fails or recovers without blocking.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/mp4_box_kit.h"
#include "support/pipeswap/pipeswap.h"
#include "videofixture/videofixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

using namespace velmor::ffmpeg;
using vetest::TestVideoSpec;

namespace {

// The fixture videos, written once for the whole program.
struct Videos {
    // The folder also takes the copies and extra clips that single tests write, so they disappear
    // together with the shared ones.
    std::string dir;
    std::map<std::string, std::string> paths;
    std::map<std::string, TestVideoSpec> specs;

    // The local static is built at the first call, by whichever test comes first, and destroyed
    // when the program exits. Encoding errors in the constructor are therefore reported under that
    // first test.
    static Videos& get()
    {
        static Videos videos;
        return videos;
    }

    // Fields not set here keep the defaults of TestVideoSpec, and the tests below count on them:
    // 45 frames of 224 x 112 at 30 frames a second, for example.
    Videos()
    {
        dir = vetest::makeTempDir("readertest");
        TestVideoSpec h264b; // H.264 with B-frames and AAC
        h264b.maxBFrames = 2;
        add("h264", h264b);
        TestVideoSpec hevc;
        hevc.videoCodec = "libx265";
        hevc.frameRate = AVRational { 30000, 1001 };
        add("hevc", hevc);
        TestVideoSpec openGop; // CRA key frames every 30 frames with leading B-frames
        openGop.videoCodec = "libx265";
        openGop.audio = false;
        openGop.frames = 75;
        openGop.gop = 30;
        openGop.maxBFrames = 4;
        openGop.openGop = true;
        add("hevcOpenGop", openGop);
        TestVideoSpec prores;
        prores.container = "mov";
        prores.videoCodec = "prores_ks";
        prores.frames = 20;
        prores.audio = false;
        add("prores", prores);
        TestVideoSpec twoStreams;
        twoStreams.videoStreams = 2;
        twoStreams.frames = 20;
        add("two", twoStreams);
        TestVideoSpec camera; // placeholders and AAC trailers
        camera.aacTrailer = true;
        // These frame numbers become placeholder packets without a picture. The mkv clip is copied
        // from this spec and has the same two gaps.
        camera.placeholders = { 5, 6 };
        add("camera", camera);
        TestVideoSpec padded;
        padded.audio = false;
        padded.placeholders = { 1, 2, 3 };
        add("padded", padded);
        TestVideoSpec noted = padded; // the camera notes its lost frames
        noted.comment = "LOST_FRAME_CNT:48/45 ";
        add("noted", noted);
        TestVideoSpec mkv = camera; // no stream durations
        mkv.container = "matroska";
        mkv.audio = false;
        add("mkv", mkv);
        TestVideoSpec faststart;
        faststart.faststart = true;
        faststart.frames = 30;
        add("faststart", faststart);
    }

    ~Videos()
    {
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor that runs at program exit.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void add(const std::string& name, const TestVideoSpec& spec)
    {
        // A Matroska file goes without a suffix: the reader tells containers
        // by their content, and the studio names no such files.
        const std::string path = dir + "/" + name
            + (spec.container == "mov"             ? ".mov"
                    : spec.container == "matroska" ? ""
                                                   : ".mp4");
        std::string error;
        // A failed write is reported but does not stop the others. The path and spec are still
        // recorded, so that a later lookup succeeds and the test using the clip fails at its open.
        if (!vetest::writeTestVideo(path, spec, &error)) {
            ADD_FAILURE() << name << ": " << error;
        }
        paths[name] = path;
        specs[name] = spec;
    }

    // An unknown name throws std::out_of_range instead of adding an empty path, as the map's index
    // operator would.
    const std::string& path(const std::string& name) { return paths.at(name); }
};

FFmpegReaderVideo::ReaderConfig defaultConfig()
{
    FFmpegReaderVideo::ReaderConfig c;
    // One thread keeps FFmpeg's frame threading off, which would hold back additional pictures.
    // The fed-packet test, whose decoder is not drained, depends on getting most of its pictures
    // out.
    c.decodeThreads = 1;
    return c;
}

// The index drawn into a decoded unit, whatever its picture layout.
int drawnIndex(const AVData& unit, int* stream = nullptr)
{
    // Planar output fills planeY and packed output fills image, so the filled one tells the
    // layout. A unit with neither, such as a raw frame, gives -1, which matches no frame index.
    if (!unit.planeY.empty()) {
        return vetest::readFrameIndex(unit.planeY, stream);
    }
    if (!unit.image.empty()) {
        return vetest::readFrameIndexBgr(unit.image, stream);
    }
    return -1;
}

std::string copyOf(const std::string& name, const std::string& as)
{
    // The shared clips are used by many tests, so damage goes into a copy. Overwriting lets a test
    // run again in the same process, when its copy is already there.
    const std::string target = Videos::get().dir + "/" + as;
    std::filesystem::copy_file(Videos::get().path(name), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

void writeText(const std::string& path, const std::string& text)
{
    // Binary mode keeps the bytes unchanged. The temporary stream closes at the end of the
    // statement, so the text is in the file before the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(FFmpegReaderVideo, OpensAndDescribesAVideoWithSound)
{
    FFmpegReaderVideo reader;
    ASSERT_EQ(reader.open(Videos::get().path("h264"), defaultConfig(), ""), 1);
    EXPECT_EQ(reader.getUsedDevice(), DEVICE_CPU);
    EXPECT_EQ(reader.getVideoStreamCount(), 1);
    EXPECT_EQ(reader.getFirstVideoStreamIndex(), 0);
    EXPECT_EQ(reader.getFirstVideoCodec(), AV_CODEC_ID_H264);
    EXPECT_FLOAT_EQ(reader.getFirstVideoFPS(), 30.f);
    EXPECT_EQ(reader.getFirstVideoNbFrames(), 45);
    // Durations are in milliseconds: 45 frames at 30 a second last 1500.
    EXPECT_NEAR(reader.getFirstVideoDuration(), 1500.0, 1.0);
    // The tolerance is wider than for the picture because AAC comes in whole frames of 1024
    // samples, about 21 ms each at 48000 Hz, and the encoder adds priming.
    EXPECT_NEAR(reader.getFirstAudioDuration(), 1500.0, 50.0);
    int w = 0;
    int h = 0;
    reader.getFirstVideoResolution(w, h);
    EXPECT_EQ(w, 224);
    EXPECT_EQ(h, 112);
    std::vector<int> video;
    // Filled beforehand to show that the call replaces the contents of the vector and does not
    // append to them.
    std::vector<int> audio { 7, 7 };
    reader.getVideoStreamIndices(video);
    reader.getAudioStreamIndices(audio);
    EXPECT_EQ(video, std::vector<int> { 0 });
    EXPECT_EQ(audio, std::vector<int> { 1 });
    ASSERT_TRUE(reader.getFirstAudioStream());
    EXPECT_EQ(reader.getFirstAudioStream()->sampleRate, 48000);
    EXPECT_EQ(reader.getFirstAudioStream()->channelLayout.nb_channels, 2);
    ASSERT_TRUE(reader.getFirstVideoStream());
    EXPECT_EQ(reader.getFirstVideoStream()->codecName, "h264");
    EXPECT_EQ(reader.getAllStreams().size(), 2u);
    // Opening decodes nothing into the buffers. Stream 9 does not exist, and asking about it is
    // allowed: it counts as empty.
    EXPECT_TRUE(reader.isBufferEmpty(0));
    EXPECT_TRUE(reader.isBufferEmpty(9));
}

TEST(FFmpegReaderVideo, DecodesEveryFrameInOrder)
{
    // Exact picture planes for each codec, including 10-bit ProRes.
    // One decoder thread, and frame threads with FFmpeg's own count.
    for (const auto& run : std::vector<std::pair<const char*, int>> {
             { "h264", 1 }, { "hevc", 1 }, { "prores", 1 }, { "h264", 0 }, { "hevc", 3 } }) {
        const char* name = run.first;
        SCOPED_TRACE(::testing::Message() << name << " threads " << run.second);
        const TestVideoSpec& spec = Videos::get().specs.at(name);
        FFmpegReaderVideo reader;
        auto config = defaultConfig();
        config.decodeThreads = run.second;
        config.sampleScaling = 0;
        ASSERT_GE(reader.open(Videos::get().path(name), config, ""), 1);
        reader.startBeforeFrameIdx(0, true, false);
        std::shared_ptr<AVData> unit;
        int count = 0;
        while (reader.readVideoFrame(unit, true, false)) {
            // The label and the drawn number are checked separately. A reader that dropped a
            // picture but numbered the rest without a gap would pass this check and fail the next.
            ASSERT_EQ(unit->frameIndex, count);
            ASSERT_EQ(drawnIndex(*unit), count);
            ASSERT_EQ(unit->planeY.cols, spec.width);
            ++count;
        }
        // The full count also covers the pictures a decoder still holds when the file runs out, as
        // with B-frames or several threads: they come out only if the decoder is drained.
        EXPECT_EQ(count, spec.frames);
        EXPECT_TRUE(reader.isEndOfStream());
        EXPECT_FALSE(reader.endedWithError()) << reader.getLastError();
        // Stays at the end until a seek.
        EXPECT_FALSE(reader.readNextFrame(true, true, true, true));
    }
}

TEST(FFmpegReaderVideo, RotationComesFromTheDisplayMatrix)
{
    for (int degrees : { 0, 90, 180, 270 }) {
        SCOPED_TRACE(degrees);
        TestVideoSpec spec;
        spec.frames = 3;
        spec.audio = false;
        spec.rotation = degrees;
        const std::string path = Videos::get().dir + "/rotated" + std::to_string(degrees) + ".mp4";
        ASSERT_TRUE(vetest::writeTestVideo(path, spec));
        if (degrees == 90) {
            // As a phone writes a portrait clip.
            const std::string file = mp4kit::readFile(path);
            // The box type is found by its text, so the payload starts 4 bytes further on. In a
            // version 0 header the matrix starts 40 bytes into the payload, with its entries in
            // the order a, b, u, c, d. That puts b at 44 and c at 52, both in 16.16 fixed point,
            // where 0x10000 is 1.0.
            const size_t tkhd = file.find("tkhd");
            ASSERT_NE(tkhd, std::string::npos);
            EXPECT_EQ(int32_t(mp4kit::rd32(file, tkhd + 4 + 44)), 0x10000);
            EXPECT_EQ(int32_t(mp4kit::rd32(file, tkhd + 4 + 52)), -0x10000);
        }
        FFmpegReaderVideo reader;
        ASSERT_GE(reader.open(path, defaultConfig(), ""), 1);
        ASSERT_TRUE(reader.getFirstVideoStream());
        EXPECT_EQ(reader.getFirstVideoStream()->rotation, degrees);
        // Listing the streams by path is a second way to the rotation and has to agree with the
        // opened reader.
        const auto streams = reader.getStreams(path);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]->rotation, degrees);
    }
}

TEST(FFmpegReaderVideo, ExactSeeksLandOnTheAskedFrame)
{
    // Around and across the key frames every 10 frames, forwards and back.
    // The open-GOP clip's leading pictures 26-29 and 56-59 come after their key frame in decoding order.
    const long targets[] = { 0, 9, 10, 11, 44, 23, 19, 20, 1, 26, 29, 27, 30, 59, 56, 31 };
    for (const char* name : { "h264", "hevc", "prores", "hevcOpenGop" }) {
        const TestVideoSpec& spec = Videos::get().specs.at(name);
        // The targets are visited in turn on one reader, with and without reopening the file for
        // the seek, so a state left over from the previous target would show.
        for (bool reopen : { false, true }) {
            FFmpegReaderVideo reader;
            ASSERT_GE(reader.open(Videos::get().path(name), defaultConfig(), ""), 1);
            for (long target : targets) {
                // The list serves clips of different lengths: prores, with 20 frames, uses the
                // targets up to 19, and only the 75-frame open-GOP clip reaches 56 and 59.
                if (target >= spec.frames) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << name << " frame " << target << " reopen " << reopen);
                reader.startBeforeFrameIdx(target, true, reopen);
                std::shared_ptr<AVData> unit;
                // The first picture handed out must already be the target, so those decoded on the
                // way from the key frame have to be dropped. For frame 29 of the open-GOP clip,
                // starting at key frame 30 is not enough: its leading pictures may refer to
                // pictures before it.
                ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
                EXPECT_EQ(unit->frameIndex, target);
                EXPECT_EQ(drawnIndex(*unit), target);
                // The next frame follows on.
                if (target + 1 < spec.frames) {
                    ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
                    EXPECT_EQ(drawnIndex(*unit), target + 1);
                }
            }
        }
    }
}

TEST(FFmpegReaderVideo, SeeksByTimeAndAfterTheEnd)
{
    FFmpegReaderVideo reader;
    ASSERT_EQ(reader.open(Videos::get().path("h264"), defaultConfig(), ""), 1);
    std::shared_ptr<AVData> unit;
    // Read to the end first: a seek must bring the reader back.
    while (reader.readNextFrame(true, true, true, true)) {
        // Popping as it goes keeps a whole clip of decoded units from piling up in the buffers.
        while (reader.popBufferSequential()) { }
    }
    ASSERT_TRUE(reader.isEndOfStream());
    ASSERT_TRUE(reader.startFromSeconds(0.7, true));
    ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
    // 0.7 s at 30 frames a second is frame 21, which starts exactly there, so it belongs to the
    // result.
    EXPECT_EQ(drawnIndex(*unit), 21);
    EXPECT_NEAR(unit->seconds, 0.7, 1e-6);
    // Beyond the end: clamped to the duration, nothing is left to show.
    ASSERT_TRUE(reader.startFromSeconds(1e6, true));
    // Running out of units after such a seek is an ordinary end, not an error.
    EXPECT_FALSE(reader.readVideoFrame(unit, true, false));
    EXPECT_TRUE(reader.isEndOfStream());
    EXPECT_FALSE(reader.endedWithError());
    // A negative target keeps every unit from the start.
    ASSERT_TRUE(reader.startFromSeconds(-5, true));
    ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
    EXPECT_EQ(drawnIndex(*unit), 0);
    // Time of the last video packet before a moment (no B-frames here).
    FFmpegReaderVideo plain;
    ASSERT_EQ(plain.open(Videos::get().path("padded"), defaultConfig(), ""), 1);
    // Frame 30 starts at exactly 1.0 s and is not before it, so the answer is frame 29, at 29/30
    // s.
    EXPECT_NEAR(plain.lastVideoTimeBefore(1.0), 29.0 / 30.0, 1e-6);
    EXPECT_TRUE(plain.seekTime(0.5));
}

TEST(FFmpegReaderVideo, FrameAndTimeConversions)
{
    FFmpegReaderVideo reader;
    ASSERT_EQ(reader.open(Videos::get().path("h264"), defaultConfig(), ""), 1);
    const AVRational tb = reader.getFirstVideoStream()->timeBase;
    // One second is written as 1000000 microseconds and rescaled to the stream's own time base,
    // which depends on the container and is therefore read from the stream.
    EXPECT_EQ(reader.SecondsToPTS(1.0, 0), av_rescale_q(1000000, AVRational { 1, 1000000 }, tb));
    // tb.den ticks of tb.num / tb.den seconds each make tb.num seconds.
    EXPECT_DOUBLE_EQ(reader.PTSToSeconds(tb.den, 0), static_cast<double>(tb.num));
    EXPECT_DOUBLE_EQ(reader.FrameNbToSeconds(90, 0), 3.0);
    // 1.05 s is 31.5 frames, and the half is rounded away from zero on both sides. Truncation
    // would give 31 and -31.
    EXPECT_EQ(reader.SecondsToFrameNb(1.05, 0), 32);
    EXPECT_EQ(reader.SecondsToFrameNb(-1.05, 0), -32);
    // A stream index outside the file, too high or negative, gives zero and not a failure.
    EXPECT_EQ(reader.SecondsToPTS(1.0, 5), 0);
    EXPECT_EQ(reader.PTSToSeconds(100, -1), 0.0);
    reader.setFirstVideoFPS(0.f);
    // Without a rate a frame has no time, and the result is the frame number negated: a value
    // below zero, which no real frame has.
    EXPECT_DOUBLE_EQ(reader.FrameNbToSeconds(90, 0), -90.0);
    // With no frame rate a frame seek starts at 0 and keeps every unit.
    reader.startBeforeFrameIdx(30, true, false);
    std::shared_ptr<AVData> unit;
    ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
    EXPECT_EQ(drawnIndex(*unit), 0);
}

TEST(FFmpegReaderVideo, AudioIsResampledWithContinuousTimeStamps)
{
    struct Case {
        int rate, format; // requested
        int expectRate;
    };
    // A rate of -1 keeps the rate of the file, 48000. The second case changes both the rate and
    // the sample format.
    for (const Case& c : { Case { -1, AV_SAMPLE_FMT_FLT, 48000 }, Case { 44100, AV_SAMPLE_FMT_S16, 44100 } }) {
        SCOPED_TRACE(c.rate);
        FFmpegReaderVideo reader;
        auto config = defaultConfig();
        config.resampleAudio = true;
        config.audioSampleRate = c.rate;
        config.audioSampleFormat = c.format;
        ASSERT_EQ(reader.open(Videos::get().path("h264"), config, ""), 1);
        reader.startBeforeFrameIdx(0, true, false);
        int64_t samples = 0;
        double expectedSeconds = 0.0;
        int units = 0;
        // The flags are, in order: take video, take audio, decode video, decode audio. With the
        // first and third off, only decoded sound arrives, as the first check in the loop
        // confirms.
        while (reader.readNextFrame(false, true, false, true)) {
            while (auto unit = reader.popBufferSequential()) {
                ASSERT_EQ(unit->mediaType, AVMEDIA_TYPE_AUDIO);
                ASSERT_NE(unit->frame, nullptr);
                EXPECT_EQ(unit->frame->format, c.format);
                EXPECT_EQ(unit->sampleFormat, c.format);
                EXPECT_EQ(unit->frame->sample_rate, c.expectRate);
                EXPECT_EQ(unit->frame->ch_layout.nb_channels, 2);
                // Sound has no frame number, so the field stays 0; audio units are placed by their
                // seconds.
                EXPECT_EQ(unit->frameIndex, 0);
                // Each unit starts where the previous input frame ended.
                EXPECT_NEAR(unit->seconds, expectedSeconds, 1e-6) << units;
                // The step follows the input, not the output: an AAC frame is 1024 samples at
                // 48000 Hz, about 21.33 ms. At 44100 Hz that is 940.8 samples, so a clock built
                // from whole output samples or from the wrong rate would drift away from the
                // expected time.
                expectedSeconds = unit->seconds + 1024.0 / 48000.0;
                samples += unit->frame->nb_samples;
                ++units;
            }
        }
        EXPECT_FALSE(reader.endedWithError());
        // 1.5 s of 1024-sample frames at 48000 Hz is about 70 units; 60 leaves room for what the
        // decoder or resampler keeps.
        EXPECT_GT(units, 60);
        // 1.5 s of sound (plus the encoder's priming), at the output rate.
        EXPECT_NEAR(static_cast<double>(samples) / c.expectRate, 1.5, 0.1);
        // After opening, the config holds the rate really in use: the -1 of the first case has
        // become 48000.
        EXPECT_EQ(reader.getReaderConfig().audioSampleRate, c.expectRate);
    }
}

TEST(FFmpegReaderVideo, CameraPlaceholdersAndAacTrailers)
{
    FFmpegReaderVideo reader;
    auto config = defaultConfig();
    ASSERT_EQ(reader.open(Videos::get().path("camera"), config, ""), 1);
    reader.startBeforeFrameIdx(0, true, false);
    std::vector<int> drawn;
    std::vector<int64_t> indices;
    std::vector<int64_t> trailers;
    while (reader.readNextFrame(true, true, true, true)) {
        while (auto unit = reader.popBufferSequential()) {
            if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
                // The drawn number and the unit's index are kept in separate lists because they
                // differ at a lost frame: unit 5 shows picture 4.
                drawn.push_back(drawnIndex(*unit));
                indices.push_back(unit->frameIndex);
            } else {
                trailers.push_back(unit->trailerTimestamp);
                EXPECT_EQ(unit->decoded, 1);
            }
        }
    }
    EXPECT_FALSE(reader.endedWithError());
    // A placeholder still produces a unit, so the two lost frames do not shorten the clip.
    ASSERT_EQ(drawn.size(), 45u);
    // Frames 5 and 6 were lost: frame 4 is shown again, at their times.
    EXPECT_EQ(drawn[4], 4);
    EXPECT_EQ(drawn[5], 4);
    EXPECT_EQ(drawn[6], 4);
    EXPECT_EQ(drawn[7], 7);
    // The indices run on without a gap over the repeated pictures, which keeps picture and sound
    // in step.
    for (size_t i = 0; i < indices.size(); ++i) {
        EXPECT_EQ(indices[i], static_cast<int64_t>(i));
    }
    // Packet n carries n × 256; the encoder's priming packet gives no sound.
    ASSERT_GT(trailers.size(), 50u);
    // The first sound comes from packet 0 or packet 1, depending on whether the priming packet
    // gives any, so its value is 0 or 256. The loop then checks the steps of 256 from wherever it
    // starts.
    EXPECT_LE(trailers[0], 256);
    for (size_t i = 1; i < trailers.size(); ++i) {
        ASSERT_EQ(trailers[i], trailers[0] + static_cast<int64_t>(i) * 256) << i;
    }

    // The padding at the start is skipped, not shown; the frame count leaves it out.
    FFmpegReaderVideo padded;
    // The number is given by the caller here. Frames 1 to 3 of this clip are placeholders, and 45
    // less 3 leaves the 42 expected below.
    config.paddingEmptyFrames = 3;
    ASSERT_EQ(padded.open(Videos::get().path("padded"), config, ""), 1);
    EXPECT_EQ(padded.getFirstVideoNbFrames(), 42);
    EXPECT_EQ(padded.getFirstVideoPaddingEmptyFrames(), 3);
    padded.startBeforeFrameIdx(0, true, false);
    std::shared_ptr<AVData> unit;
    std::vector<int> seen;
    while (padded.readVideoFrame(unit, true, false)) {
        seen.push_back(drawnIndex(*unit));
    }
    ASSERT_EQ(seen.size(), 42u);
    EXPECT_EQ(seen[0], 0);
    // After picture 0 comes picture 4. Were the placeholders treated as lost frames, picture 0
    // would be shown three more times and the count would be 45.
    EXPECT_EQ(seen[1], 4);
    EXPECT_FALSE(padded.endedWithError());

    // The count can come from the file's own note instead.
    FFmpegReaderVideo noted;
    auto fromFile = defaultConfig();
    fromFile.readLostFrames = true;
    ASSERT_EQ(noted.open(Videos::get().path("noted"), fromFile, ""), 1);
    // The note in the file reads 48/45, and the difference is the 3 frames of padding.
    EXPECT_EQ(noted.getFirstVideoPaddingEmptyFrames(), 3);
    EXPECT_EQ(noted.getFirstVideoNbFrames(), 42);
    seen.clear();
    noted.startBeforeFrameIdx(0, true, false);
    while (noted.readVideoFrame(unit, true, false)) {
        seen.push_back(drawnIndex(*unit));
    }
    EXPECT_EQ(seen.size(), 42u);
}

TEST(FFmpegReaderVideo, TwoVideoStreams)
{
    FFmpegReaderVideo reader;
    ASSERT_EQ(reader.open(Videos::get().path("two"), defaultConfig(), ""), 1);
    EXPECT_EQ(reader.getVideoStreamCount(), 2);
    int w = 0;
    int h = 0;
    // The last argument selects how the two 224 x 112 pictures are put together: 1 adds the
    // widths, 2 adds the heights, and 0 gives the size of one picture alone.
    reader.getVideoResolution(w, h, 1);
    EXPECT_EQ(w, 448);
    EXPECT_EQ(h, 112);
    reader.getVideoResolution(w, h, 2);
    EXPECT_EQ(w, 224);
    EXPECT_EQ(h, 224);
    reader.getVideoResolution(w, h, 0);
    EXPECT_EQ(w, 224);
    EXPECT_EQ(h, 112);

    // Both streams: buffers are handed out stream 0 first.
    reader.startBeforeFrameIdx(0, true, false);
    // Nothing is popped during these calls, so that units of both streams are waiting when the
    // order of popping is checked.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(reader.readNextFrame(true, false, true, false));
    }
    ASSERT_FALSE(reader.isBufferEmpty(0));
    ASSERT_FALSE(reader.isBufferEmpty(1));
    bool sawSecond = false;
    while (auto unit = reader.popBufferSequential()) {
        int stream = -1;
        // The picture shows its stream as well as its index, so a unit filed under the wrong
        // stream is noticed even when its frame number fits.
        EXPECT_EQ(drawnIndex(*unit, &stream), unit->frameIndex);
        EXPECT_EQ(stream, unit->streamIndex);
        if (unit->streamIndex == 1) {
            sawSecond = true;
        } else {
            EXPECT_FALSE(sawSecond) << "stream 0 unit after a stream 1 unit";
        }
    }

    // Equal areas: the first wins; the other is dropped by the demuxer.
    reader.enableLargestVideoStream();
    // Seeking after the change of streams starts both the file and the buffers again from frame 0.
    reader.startBeforeFrameIdx(0, true, false);
    int units = 0;
    while (reader.readNextFrame(true, false, true, false)) {
        while (auto unit = reader.popBufferSequential()) {
            EXPECT_EQ(unit->streamIndex, 0);
            ++units;
        }
    }
    // 20 is the length of one stream; with both still enabled there would be 40 units.
    EXPECT_EQ(units, 20);
    // No result is checked for these switches: the reader, now at its end, only has to accept
    // them.
    reader.enableVideoStreams(true);
    reader.enableFirstAudioStream();
    reader.enableDataStreams(false);
}

TEST(FFmpegReaderVideo, PackedPicturesAndSixteenBitPlanes)
{
    struct Case {
        const char* name;
        int layout, depthMode;
        int expectType;
    };
    // Depth mode 0 keeps the depth of the source, 16-bit samples for the 10-bit ProRes clip and
    // 8-bit for H.264. Mode 1 brings ProRes down to 8 bits, and mode 2 leaves an 8-bit source at
    // 8.
    const Case cases[] = {
        { "h264", 1, 0, CV_8UC3 },
        { "prores", 1, 0, CV_16UC3 },
        { "prores", 1, 1, CV_8UC3 },
        { "prores", 0, 0, CV_16UC1 },
        { "h264", 0, 2, CV_8UC1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " layout " << c.layout << " depth " << c.depthMode);
        FFmpegReaderVideo reader;
        auto config = defaultConfig();
        config.outputLayout = c.layout;
        config.bitDepthMode = c.depthMode;
        ASSERT_GE(reader.open(Videos::get().path(c.name), config, ""), 1);
        reader.startBeforeFrameIdx(12, true, false);
        std::shared_ptr<AVData> unit;
        ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
        // Layout 1 delivers one packed picture in image, while layout 0 delivers separate planes,
        // of which the luma plane is checked.
        const cv::Mat& picture = c.layout == 1 ? unit->image : unit->planeY;
        EXPECT_EQ(picture.type(), c.expectType);
        EXPECT_EQ(drawnIndex(*unit), 12);
    }
    // Raw frames: no pictures at all.
    FFmpegReaderVideo raw;
    auto config = defaultConfig();
    config.rawFrames = true;
    ASSERT_EQ(raw.open(Videos::get().path("h264"), config, ""), 1);
    std::shared_ptr<AVData> unit;
    ASSERT_TRUE(raw.readVideoFrame(unit, true, false));
    // The decoded frame is handed over as it is, and the conversion to pictures is left out.
    EXPECT_TRUE(unit->planeY.empty() && unit->image.empty());
    EXPECT_NE(unit->frame, nullptr);
}

TEST(FFmpegReaderVideo, UnavailableDeviceFallsBackToTheProcessor)
{
    // No hardware decoder exists here: every device choice ends on the CPU.
    const std::pair<const char*, DeviceMode> cases[] = {
        { "h264", DEVICE_VIDEOTOOLBOX },
        { "hevc", DEVICE_DXVA },
        { "h264", DEVICE_AMD },
        { "hevc", DEVICE_NVIDIA },
        { "prores", DEVICE_VIDEOTOOLBOX },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " device " << c.second);
        FFmpegReaderVideo reader;
        auto config = defaultConfig();
        config.decodeDevice = c.second;
        config.rawFrames = true;
        // The result 2 means opened, but not on the device asked for. Callers that test for
        // exactly 1 would take this for a failure.
        ASSERT_EQ(reader.open(Videos::get().path(c.first), config, ""), 2);
        EXPECT_EQ(reader.getUsedDevice(), DEVICE_CPU);
        // Raw output was asked for together with the device and is switched off by the fallback.
        // That is why the first unit below has a picture whose index can be read.
        EXPECT_FALSE(reader.getReaderConfig().rawFrames);
        std::shared_ptr<AVData> unit;
        ASSERT_TRUE(reader.readVideoFrame(unit, true, false));
        EXPECT_EQ(drawnIndex(*unit), 0);
    }
    FFmpegReaderVideo reader;
    auto config = defaultConfig();
    // This option is only a wish: ending on the processor still counts as a plain success, 1 and
    // not 2.
    config.tryVideoToolbox = true;
    EXPECT_EQ(reader.open(Videos::get().path("h264"), config, ""), 1);
}

TEST(FFmpegReaderVideo, DamagedInputEndsWithAnError)
{
    const std::string dir = Videos::get().dir;
    // Cut in the middle of the picture data (moov first): reading ends early
    // and says why.
    const std::string cut = copyOf("faststart", "cut.mp4");
    const auto size = std::filesystem::file_size(cut);
    // 60 percent keeps the whole index, which stands at the front of this clip, and loses the
    // later samples. The file therefore opens normally and the damage shows only while reading.
    ASSERT_TRUE(vetest::truncateFile(cut, size * 6 / 10));
    {
        FFmpegReaderVideo reader;
        ASSERT_EQ(reader.open(cut, defaultConfig(), ""), 1);
        std::shared_ptr<AVData> unit;
        int frames = 0;
        while (reader.readVideoFrame(unit, true, false)) {
            ++frames;
        }
        EXPECT_TRUE(reader.isEndOfStream());
        EXPECT_LT(frames, 30);
        EXPECT_TRUE(reader.endedWithError());
        // The loop above ends the same way for a cut file and a complete one; only the error tells
        // them apart.
        EXPECT_EQ(reader.getLastError(), AVERROR_INVALIDDATA);
    }
    // The intact file ends cleanly.
    {
        FFmpegReaderVideo reader;
        ASSERT_EQ(reader.open(Videos::get().path("faststart"), defaultConfig(), ""), 1);
        std::shared_ptr<AVData> unit;
        int frames = 0;
        while (reader.readVideoFrame(unit, true, false)) {
            ++frames;
        }
        // The comparison run: the same clip uncut gives its 30 frames and no error, so the failure
        // above comes from the cut.
        EXPECT_EQ(frames, 30);
        EXPECT_FALSE(reader.endedWithError());
    }
    // Scrambled picture data: frames are bridged, and the damage is reported.
    const std::string scrambled = copyOf("faststart", "scrambled.mp4");
    // The copy has the same size as the cut clip had, so the damage covers the stretch from 50 to
    // 75 percent, behind the index. Sample positions stay valid and only their contents are
    // spoiled.
    ASSERT_TRUE(vetest::damageFile(scrambled, size / 2, size / 4));
    {
        FFmpegReaderVideo reader;
        ASSERT_EQ(reader.open(scrambled, defaultConfig(), ""), 1);
        std::shared_ptr<AVData> unit;
        while (reader.readVideoFrame(unit, true, true)) { }
        EXPECT_TRUE(reader.isEndOfStream());
        // Reaching the end does not clear the error: a caller that only looks for the end would
        // miss that pictures were bridged.
        EXPECT_TRUE(reader.endedWithError());
        EXPECT_GT(reader.getDamagedUnitCount(), 0);
    }
}

TEST(FFmpegReaderVideo, HostileFilesAreRefused)
{
    const std::string dir = Videos::get().dir;
    // moov at the end and cut off: nothing to describe the streams.
    const std::string noIndex = copyOf("h264", "noindex.mp4");
    // Without faststart the index is written last, so cutting the file in half removes it.
    ASSERT_TRUE(vetest::truncateFile(noIndex, std::filesystem::file_size(noIndex) / 2));
    writeText(dir + "/empty.mp4", "");
    writeText(dir + "/garbage.mp4", std::string(4096, '\x5a'));
    // A concat script and a playlist named like videos, pointing at a good
    // video: opening them must not read it.
    writeText(dir + "/concat.mp4", "ffconcat version 1.0\nfile 'h264.mp4'\n");
    writeText(dir + "/playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.5,\nh264.mp4\n#EXT-X-ENDLIST\n");
    // The last two are not paths at all: one uses FFmpeg's concat protocol on a good clip and the
    // other has the form of a capture device name.
    const std::string names[] = { noIndex, dir + "/empty.mp4", dir + "/garbage.mp4", dir + "/concat.mp4",
        dir + "/playlist.mp4", dir + "/missing.mp4",
        "concat:" + Videos::get().path("h264") + "|" + Videos::get().path("h264"), "video=Some Camera" };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        FFmpegReaderVideo reader;
        EXPECT_LT(reader.open(name, defaultConfig(), ""), 0);
        // After a failed open the reader must still answer these calls, with false or null, as it
        // has no streams to work on.
        EXPECT_FALSE(reader.readNextFrame(true, true, true, true));
        std::shared_ptr<AVData> unit;
        EXPECT_FALSE(reader.readVideoFrame(unit, true, true));
        EXPECT_FALSE(reader.seekFrame(3));
        EXPECT_FALSE(reader.getFirstVideoStream());
        // A failed reader can open a good file afterwards.
        EXPECT_EQ(reader.open(Videos::get().path("hevc"), defaultConfig(), ""), 1);
    }
    // "file:" in front of a plain path is accepted.
    FFmpegReaderVideo reader;
    EXPECT_EQ(reader.open("file:" + Videos::get().path("hevc"), defaultConfig(), ""), 1);
}

TEST(FFmpegReaderVideo, FedPacketsDecodeWithoutDemuxer)
{
    TestVideoSpec spec;
    spec.frames = 15;
    std::vector<vetest::EncodedPacket> packets;
    std::string error;
    ASSERT_TRUE(vetest::encodeVideoPackets(spec, packets, &error)) << error;
    StreamConfig stream;
    stream.mediaType = AVMEDIA_TYPE_VIDEO;
    stream.codecId = AV_CODEC_ID_H264;
    // The time base is one frame long, so a packet's pts is at the same time its frame number.
    stream.timeBase = AVRational { 1, 30 };
    stream.frameRate = 30;
    stream.width = spec.width;
    stream.height = spec.height;
    FFmpegReaderVideo reader;
    // An empty name is refused, and the same object then has to accept fed streams.
    ASSERT_EQ(reader.open("", defaultConfig(), ""), -1);
    ASSERT_EQ(reader.openFakeStream({ stream }, defaultConfig(), ""), 1);
    EXPECT_EQ(reader.getUrl(), "fake");
    EXPECT_FALSE(reader.readNextFrame(true, false, true, false)); // nothing fed yet
    // Running out of fed packets is not the end, because more may be added at any time. Callers
    // have to tell a pause from an end with this call, as readNextFrame returns false for both.
    EXPECT_FALSE(reader.isEndOfStream());
    reader.addFakePacket(0, packets[0].data.data(), static_cast<int>(packets[0].data.size()), 1); // no such stream
    // A packet for stream 1, which was not declared, is dropped and must not turn up in stream 0.
    EXPECT_FALSE(reader.readNextFrame(true, false, true, false));
    for (const auto& p : packets) {
        // The cast is needed because the call takes a pointer to writable bytes, while the packets
        // are visited as const.
        reader.addFakePacket(p.pts, const_cast<uint8_t*>(p.data.data()), static_cast<int>(p.data.size()), 0);
    }
    std::vector<int> seen;
    while (reader.readNextFrame(true, false, true, false)) {
        while (auto unit = reader.popBufferSequential()) {
            seen.push_back(drawnIndex(*unit));
            EXPECT_EQ(unit->frameIndex, static_cast<int64_t>(seen.size() - 1));
        }
    }
    EXPECT_FALSE(reader.isEndOfStream());
    // With no end of stream the decoder is not drained, so fewer than the 15 pictures fed may come
    // out. Those that do must run on from 0 without a gap.
    ASSERT_GE(seen.size(), 10u); // the decoder may hold the last frames back
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], static_cast<int>(i));
    }

    // An empty fed packet for frame 5 stands for a lost frame: frame 4 again.
    spec.placeholders = { 5 };
    spec.placeholderSize = 0;
    ASSERT_TRUE(vetest::encodeVideoPackets(spec, packets, &error)) << error;
    // Opening again on the same reader starts afresh; a packet or picture left from the first run
    // would spoil the indices checked below.
    ASSERT_EQ(reader.openFakeStream({ stream }, defaultConfig(), ""), 1);
    for (const auto& p : packets) {
        // An empty vector may return any pointer from data(), so the lost frame is passed as an
        // explicit null with size 0.
        reader.addFakePacket(
            p.pts, p.data.empty() ? nullptr : const_cast<uint8_t*>(p.data.data()), static_cast<int>(p.data.size()), 0);
    }
    seen.clear();
    std::vector<int64_t> indices;
    while (reader.readNextFrame(true, false, true, false)) {
        while (auto unit = reader.popBufferSequential()) {
            seen.push_back(drawnIndex(*unit));
            indices.push_back(unit->frameIndex);
        }
    }
    // Eight units are enough for the checks below, which look no further than index 6.
    ASSERT_GE(seen.size(), 8u);
    EXPECT_EQ(seen[4], 4);
    EXPECT_EQ(seen[5], 4);
    EXPECT_EQ(indices[5], 5);
    EXPECT_EQ(seen[6], 6);
}

TEST(FFmpegReaderVideo, BufferOperations)
{
    FFmpegReaderVideo reader;
    ASSERT_EQ(reader.open(Videos::get().path("h264"), defaultConfig(), ""), 1);
    std::shared_ptr<AVData> none;
    // A null unit is refused even for an existing stream, and so is a good unit for stream 5,
    // which this file lacks.
    EXPECT_FALSE(reader.pushBuffer(0, none));
    auto unit = std::make_shared<AVData>();
    EXPECT_FALSE(reader.pushBuffer(5, unit));
    EXPECT_FALSE(reader.popBuffer(5));
    EXPECT_FALSE(reader.popBuffer(-1));
    EXPECT_FALSE(reader.cacheDataUnit(nullptr));
    // cacheDataUnit takes no stream argument and files the unit under its own streamIndex. That
    // must be set first; here it names the audio stream.
    unit->streamIndex = 1;
    EXPECT_TRUE(reader.cacheDataUnit(unit));
    // The same object comes back, and taking it leaves the buffer of stream 1 empty.
    EXPECT_EQ(reader.popBufferLatest(), unit);
    EXPECT_TRUE(reader.isBufferEmpty(1));
    // Clearing the buffer of a stream that does not exist must do nothing.
    reader.clearBuffer(42);
    // Only packets: units without frames, times from the packets.
    reader.startBeforeFrameIdx(0, true, false);
    // Both decode flags are off, so the packet itself becomes the unit, marked as not decoded.
    ASSERT_TRUE(reader.readNextFrame(true, false, false, false));
    auto packetOnly = reader.popBuffer(0);
    ASSERT_TRUE(packetOnly);
    EXPECT_EQ(packetOnly->decoded, 0);
    EXPECT_NE(packetOnly->packet, nullptr);
    // Draining a decoder leaves it usable after a seek.
    reader.clearDecoder(0);
    // An FFmpeg decoder that has been drained takes no more packets until it is flushed, so the
    // seek has to do that before reading goes on.
    reader.startBeforeFrameIdx(5, true, false);
    std::shared_ptr<AVData> frame;
    ASSERT_TRUE(reader.readVideoFrame(frame, true, false));
    EXPECT_EQ(drawnIndex(*frame), 5);
}

TEST(FFmpegReaderVideo, StreamListingWithoutDecoders)
{
    FFmpegReaderVideo reader;
    auto streams = reader.getStreams(Videos::get().path("two"));
    // Two video streams and the sound, in file order. No decoder is opened for a listing, hence
    // the null codec context.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0]->codecName, "h264");
    EXPECT_EQ(streams[0]->codecContext, nullptr);
    EXPECT_FLOAT_EQ(streams[1]->frameRate, 30.f);
    EXPECT_EQ(streams[2]->mediaType, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(streams[2]->sampleRate, 48000);
    EXPECT_TRUE(reader.getStreams(Videos::get().dir + "/missing.mp4").empty());
}

TEST(FFmpegReaderVideo, SilentNetworkSourceDoesNotHang)
{
    // A server that takes the connection but never answers: the open gives
    // up (socket time-out or interrupt callback) instead of blocking.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, and getsockname reads back which it was. A fixed
    // port could already be taken on the machine running the test.
    address.sin_port = 0;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Listening is enough for the client to connect, as the system completes the handshake itself.
    // accept is not called, so the request sent afterwards gets no answer.
    ASSERT_EQ(::listen(server, 4), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live";
    FFmpegReaderVideo reader;
    auto config = defaultConfig();
    // Short, to keep the test quick: the open is expected to give up by itself, and this is one of
    // the limits that can end it.
    config.interruptTimeoutMs = 500;
    EXPECT_EQ(reader.open(url, config, ""), -1);
    EXPECT_FALSE(reader.readNextFrame(true, true, true, true));
    ::close(server);
}

TEST(FFmpegReaderVideo, DurationFromMetadataAndEmptyPlaceholders)
{
    // Matroska keeps durations only as "DURATION" tags; its placeholder
    // blocks stand for lost frames as in MP4.
    FFmpegReaderVideo reader;
    ASSERT_EQ(reader.open(Videos::get().path("mkv"), defaultConfig(), ""), 1);
    // The tolerance of 40 ms is a little more than one frame, which lasts about 33 ms.
    EXPECT_NEAR(reader.getFirstVideoDuration(), 1500.0, 40.0);
    reader.startBeforeFrameIdx(0, true, false);
    std::vector<int> drawn;
    std::shared_ptr<AVData> unit;
    while (reader.readVideoFrame(unit, true, false)) {
        drawn.push_back(drawnIndex(*unit));
    }
    EXPECT_FALSE(reader.endedWithError());
    ASSERT_EQ(drawn.size(), 45u);
    EXPECT_EQ(drawn[5], 4);
    EXPECT_EQ(drawn[6], 4);
    EXPECT_EQ(drawn[7], 7);
}

TEST(FFmpegReaderVideo, DurationFallsBackToTheContainer)
{
    // The same Matroska file with its per-track duration tags renamed: the
    // stream has no duration of its own, the segment still has one.
    const std::string path = copyOf("mkv", "untagged");
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The inner block above has closed the input stream, so the file can be rewritten further
    // down.
    int renamed = 0;
    for (size_t at = bytes.find("DURATION"); at != std::string::npos; at = bytes.find("DURATION", at + 8)) {
        // Only the last letter changes, giving "DURATIOX". The length stays the same, so the sizes
        // and positions stored in the Matroska file remain right.
        bytes[at + 7] = 'X';
        ++renamed;
    }
    // Without this check a file that held no such tag would pass the test without the fallback
    // being tried.
    ASSERT_GT(renamed, 0);
    writeText(path, bytes);
    FFmpegReaderVideo reader;
    ASSERT_EQ(reader.open(path, defaultConfig(), ""), 1);
    EXPECT_NEAR(reader.getFirstVideoDuration(), 1500.0, 40.0);
    const auto streams = reader.getStreams(path);
    ASSERT_FALSE(streams.empty());
    ASSERT_NE(streams[0]->stream, nullptr);
    EXPECT_GT(streams[0]->stream->duration, 0);
}

TEST(FFmpegReaderVideo, NoDecoderForAnyStream)
{
    StreamConfig unknown;
    unknown.mediaType = AVMEDIA_TYPE_VIDEO;
    unknown.codecId = AV_CODEC_ID_NONE;
    unknown.timeBase = AVRational { 1, 30 };
    unknown.frameRate = 30;
    FFmpegReaderVideo reader;
    // -3 says that the streams are known but none of them can be decoded. A data stream alone,
    // tried below, gives the same.
    EXPECT_EQ(reader.openFakeStream({ unknown }, defaultConfig(), ""), -3);
    EXPECT_FALSE(reader.readNextFrame(true, true, true, true));
    StreamConfig data;
    data.mediaType = AVMEDIA_TYPE_DATA;
    EXPECT_EQ(reader.openFakeStream({ data }, defaultConfig(), ""), -3);
}

namespace {

// One `width` x `height` picture encoded by FFmpeg's PNG encoder: a whole PNG file.
std::string pngPicture(int width, int height)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::string png;
    // A failed step leaves png empty, which the caller checks by its size. The three frees at the
    // end accept null, so they serve all outcomes.
    if (c && frame && packet) {
        c->width = width;
        c->height = height;
        c->pix_fmt = AV_PIX_FMT_RGB24;
        c->time_base = AVRational { 1, 25 };
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = width;
        frame->height = height;
        if (avcodec_open2(c, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
            // Rows are addressed by linesize, which FFmpeg may make larger than the 3 bytes per
            // pixel need, 120 for a width of 40.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width * 3; ++x)
                    frame->data[0][y * frame->linesize[0] + x] = uint8_t(x + y);
            // The null frame tells the encoder that no more pictures follow, so the packet can be
            // fetched at once even if the encoder was holding it back.
            if (avcodec_send_frame(c, frame) == 0 && avcodec_send_frame(c, nullptr) == 0
                && avcodec_receive_packet(c, packet) == 0)
                png.assign(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return png;
}

// `png` as the one frame of a movie's PNG track.
bool writePngMovie(const std::string& path, const std::string& png, int width, int height)
{
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mov", path.c_str()) < 0)
        return false;
    AVStream* st = avformat_new_stream(oc, nullptr);
    bool ok = st != nullptr;
    if (ok) {
        // Only a proposal: writing the header may choose another time base. The packet's time
        // stamps are 0, which is the same moment in either.
        st->time_base = AVRational { 1, 25 };
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_PNG;
        st->codecpar->width = width;
        st->codecpar->height = height;
        // The output has to be open before the header is written, and the header before any
        // packet.
        ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    }
    AVPacket* packet = av_packet_alloc();
    if (ok && packet && av_new_packet(packet, int(png.size())) == 0) {
        std::memcpy(packet->data, png.data(), png.size());
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->pts = packet->dts = 0;
        packet->duration = 1;
        packet->stream_index = 0;
        // The interleaving call takes over the packet's data, and av_packet_free then frees only
        // the emptied packet. The trailer writes the index without which the movie could not be
        // opened.
        ok = av_interleaved_write_frame(oc, packet) >= 0 && av_write_trailer(oc) >= 0;
    }
    av_packet_free(&packet);
    // pb stays null when the output could not be opened. Closing it writes out what is still
    // buffered, so the movie is complete on disk when the function returns.
    if (oc->pb)
        avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

} // namespace

// A PNG picture's size comes from its own header, read through the file the
// reader opened and checked: a named pipe put at the path right after the
// check is never opened (an open of it would wait for good), and a PNG track
// inside a movie keeps the size its movie gives, the movie's first bytes
// being no PNG header.
TEST(FFmpegReaderVideo, APngPicturesSizeIsReadFromTheCheckedFile)
{
    const std::string png = pngPicture(40, 24);
    // The first 24 bytes of a PNG reach to the end of its width and height: 8 of signature, 8 of
    // chunk length and type, and 4 for each number.
    ASSERT_GT(png.size(), 24u);
    const std::string picture = Videos::get().dir + "/still.png";
    writeText(picture, png);
    const std::string movie = Videos::get().dir + "/pngtrack.mov";
    ASSERT_TRUE(writePngMovie(movie, png, 40, 24));
    const std::string plainMovie = Videos::get().dir + "/pngtrack_plain.mov";
    ASSERT_TRUE(writePngMovie(plainMovie, png, 40, 24));
    // The movie is written twice so that the unswapped case has a path of its own, which no pipe
    // has taken the place of.
    const struct {
        std::string path;
        bool swapped;
    } cases[] = { { picture, true }, { movie, true }, { plainMovie, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.swapped ? " swapped" : ""));
        vetest::PipeSwap swap(c.path);
        ASSERT_TRUE(swap.ok());
        FFmpegReaderVideo reader;
        std::vector<std::shared_ptr<InputStream>> streams;
        bool listed = false;
        if (c.swapped)
            swap.arm();
        // Opening a pipe for reading waits until somebody opens it for writing. The watchdog
        // limits that to ten seconds and turns a hang into a failed check.
        const bool inTime = vetest::callWithWatchdog(
            [&] {
                streams = reader.getStreams(c.path);
                return !streams.empty();
            },
            swap.pipe(), listed, std::chrono::seconds(10));
        swap.disarm();
        EXPECT_TRUE(inTime) << "the reader waited on the pipe put at the path";
        // Shows that the swap took place where it was armed, and only there. Otherwise the swapped
        // cases could pass without a pipe ever being at the path.
        EXPECT_EQ(swap.swaps() >= 1, c.swapped);
        ASSERT_TRUE(listed);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]->codecId, AV_CODEC_ID_PNG);
        ASSERT_NE(streams[0]->stream, nullptr);
        // The picture and the movies were all made as 40 x 24, so the same size is due whether it
        // comes from the PNG header or from the movie.
        EXPECT_EQ(streams[0]->stream->codecpar->width, 40);
        EXPECT_EQ(streams[0]->stream->codecpar->height, 24);
    }
}
