#include "media_io/ffmpeg/ffmpegencoder.h"

#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/outputstream.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex logMutex;
std::string logged;

void keepLog(void*, int, const char* format, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> lock(logMutex);
    logged += line;
}

// The bound libx264 itself reports for pictures `height` rows high coded on
// `threads` frame threads with the export's search, read from its own debug
// log; -1 when it says none, -2 when it does not open.
int boundX264Reports(int height, int threads)
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logged.clear();
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return -2;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = 64;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational { 1, 30 };
    ctx->framerate = AVRational { 30, 1 };
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", std::to_string(threads).c_str(), 0);
    av_dict_set(&options, "preset", "veryfast", 0);
    // Vectors as long as the format allows: the bound of the picture's level
    // (512 rows from level 3.1, fewer on this narrow picture's) out of the way.
    av_dict_set(&options, "x264-params", "mvrange=8192", 0);
    const int opened = avcodec_open2(ctx, codec, &options);
    av_dict_free(&options);
    avcodec_free_context(&ctx);
    if (opened < 0) {
        return -2;
    }
    std::lock_guard<std::mutex> lock(logMutex);
    const size_t at = logged.find("using mv_range_thread = ");
    return at == std::string::npos ? -1 : std::atoi(logged.c_str() + at + 24);
}

// The cores this process may run on.
cpu_set_t allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    return set;
}

// Runs `work` on a thread that may run on `cores` of the process's own cores
// only; false when the thread could not be held to them.
template <typename Work> bool onCores(int cores, Work work)
{
    bool held = false;
    std::thread worker([&] {
        const cpu_set_t allowed = allowedCores();
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0, taken = 0; i < CPU_SETSIZE && taken < cores; ++i) {
            if (CPU_ISSET(i, &allowed)) {
                CPU_SET(i, &set);
                ++taken;
            }
        }
        held = sched_setaffinity(0, sizeof(set), &set) == 0;
        if (held) {
            work();
        }
    });
    worker.join();
    return held;
}

// What x264AutoFrameThreads measures on a thread that may run on `cores` of
// the process's own cores only.
int autoThreadsOnCores(int height, int cores)
{
    int threads = -1;
    onCores(cores, [&] { threads = velmor::ffmpeg::x264AutoFrameThreads(height); });
    return threads;
}

// The number after `key` in the settings text libx265 writes into its
// stream's headers or first picture ("... frame-threads=N ... numa-pools=N
// ..."); -1 when absent.
int settingIn(const std::string& text, const std::string& key)
{
    const size_t at = text.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 2);
}

// The settings libx265 ran with for the export (the writer leaving the
// thread count to the encoder), opened on a thread that may run on `cores`
// of the process's own cores: the text of its stream's headers and first
// picture.
std::string x265SettingsOnCores(int cores)
{
    std::string text;
    onCores(cores, [&] {
        auto stream = std::make_shared<velmor::ffmpeg::OutputStream>();
        stream->mediaType = AVMEDIA_TYPE_VIDEO;
        stream->set(velmor::ffmpeg::CODEC_NAME, std::string("libx265"));
        stream->set(velmor::ffmpeg::WIDTH, 256);
        stream->set(velmor::ffmpeg::HEIGHT, 256);
        stream->set(velmor::ffmpeg::PRESET, std::string("ultrafast"));
        velmor::ffmpeg::WriterConfig config;
        config.threadCount = 0;
        velmor::ffmpeg::FFmpegEncoder encoder;
        if (encoder.openEncoder(config, stream, 0, true) != 1) {
            return;
        }
        text = velmor::ffmpeg::settingsTextOfOnePicture(encoder.context());
    });
    return text;
}

} // namespace

// The bound worked out for the export's frame threads is the one libx264
// holds its motion vectors to, at every export size and thread count the
// studio meets (an x264 that works it out otherwise shows here first).
TEST(X264Threads, MotionBoundIsTheOneX264Reports)
{
    av_log_set_callback(&keepLog);
    av_log_set_level(AV_LOG_DEBUG);
    const int heights[] = { 720, 1024, 1920, 2880, 3840 };
    const int threadCounts[] = { 2, 3, 6, 16, 22, 48 };
    for (const int height : heights) {
        for (const int threads : threadCounts) {
            SCOPED_TRACE("height " + std::to_string(height) + ", threads " + std::to_string(threads));
            const int reported = boundX264Reports(height, threads);
            ASSERT_NE(reported, -2) << "libx264 does not open";
            EXPECT_EQ(velmor::ffmpeg::x264ThreadMotionRows(height, threads), reported);
        }
    }
    av_log_set_callback(&av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    // One thread: no other picture is under way, nothing bounds the vectors.
    EXPECT_EQ(velmor::ffmpeg::x264ThreadMotionRows(3840, 1), 0);
}

// libx264's own choice of threads, read back from what it wrote: one and a
// half a core, at most one for every two block rows of the picture, as many
// as the calling thread may run on decides, whatever was measured before on
// a thread allowed more or fewer.
TEST(X264Threads, AutoThreadCountIsWhatX264Chooses)
{
    cpu_set_t allowed = allowedCores();
    const int cores = CPU_COUNT(&allowed);
    ASSERT_GE(cores, 1);
    EXPECT_EQ(autoThreadsOnCores(1920, 1), 1);
    if (cores >= 2) {
        EXPECT_EQ(autoThreadsOnCores(1920, 2), 3);
        // 64 rows are four block rows: two threads at most.
        EXPECT_EQ(autoThreadsOnCores(64, 2), 2);
    }
    EXPECT_EQ(autoThreadsOnCores(1920, 1), 1);
    EXPECT_EQ(autoThreadsOnCores(3840, cores), std::min(cores * 3 / 2, 120));
}

// libx265 left to choose its own threads counts the machine's cores, not
// those the studio may run on: held to fewer, it codes as a machine of that
// many cores does (one picture at a time on one or two, as libx264 counts
// them), and on all of them as it would of its own accord.
TEST(X265Threads, PoolFollowsTheCoresTheStudioMayRunOn)
{
    cpu_set_t allowed = allowedCores();
    const int cores = CPU_COUNT(&allowed);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (const int held : { 1, 2 }) {
        if (held > cores) {
            continue;
        }
        SCOPED_TRACE("held to " + std::to_string(held) + " of " + std::to_string(online) + " cores");
        const std::string text = x265SettingsOnCores(held);
        ASSERT_NE(settingIn(text, "frame-threads"), -1) << "libx265 wrote no settings";
        EXPECT_EQ(settingIn(text, "frame-threads"), 1);
        if (held < online) {
            EXPECT_EQ(settingIn(text, "numa-pools"), held);
        }
    }
    if (cores == online) {
        // Free to run anywhere: no pool is named, libx265 sizes its own.
        EXPECT_EQ(settingIn(x265SettingsOnCores(cores), "numa-pools"), -1);
    }
}

// What the size estimate takes for the export's frame threads is what libx265
// runs with: one picture at a time on two or three cores, two on four to
// seven, three on eight to fifteen (its own rule), and on all the cores
// allowed what it writes into its stream.
TEST(X265Threads, AutoFrameThreadsIsWhatX265Chooses)
{
    cpu_set_t allowed = allowedCores();
    const int cores = CPU_COUNT(&allowed);
    for (const auto& [held, threads] : { std::pair { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 7, 2 }, { 8, 3 } }) {
        if (held > cores) {
            continue;
        }
        SCOPED_TRACE("held to " + std::to_string(held) + " cores");
        int measured = -1;
        onCores(held, [&] { measured = velmor::ffmpeg::x265AutoFrameThreads(1920); });
        EXPECT_EQ(measured, threads);
    }
    EXPECT_EQ(velmor::ffmpeg::x265AutoFrameThreads(3840), settingIn(x265SettingsOnCores(cores), "frame-threads"));
    EXPECT_EQ(velmor::ffmpeg::x265AutoFrameThreads(128), 1) << "short pictures are coded one at a time";
}

namespace {

struct CodedPicture {
    std::string bytes;
    bool key = false;
    bool operator==(const CodedPicture& o) const { return bytes == o.bytes && key == o.key; }
};

// Each coded picture of `pictures` of a moving, grainy scene (256 x 256 unless
// given) that cuts to another at picture `cut`, in the order they come out.
// The encoder is drained once all are given, whole (`enough` 0) or until that
// many pictures are out.
std::vector<CodedPicture> codedPictures(const std::string& codec, const velmor::ffmpeg::WriterConfig& config,
    int pictures, int cut, size_t enough, cv::Size size = cv::Size(256, 256))
{
    using namespace velmor::ffmpeg;
    auto stream = std::make_shared<OutputStream>();
    stream->mediaType = AVMEDIA_TYPE_VIDEO;
    stream->config.mediaType = AVMEDIA_TYPE_VIDEO;
    stream->set(CODEC_NAME, codec);
    stream->set(WIDTH, size.width);
    stream->set(HEIGHT, size.height);
    stream->set(FPS, 30.0);
    stream->set(PRESET, std::string("veryfast"));
    stream->set(CRF, 23);
    stream->set(QP, 23);
    FFmpegEncoder encoder;
    if (encoder.openEncoder(config, stream, 0, true) != 1) {
        return {};
    }
    uint32_t seed = 12345;
    for (int p = 0; p < pictures; ++p) {
        auto unit = std::make_shared<AVData>();
        unit->mediaType = AVMEDIA_TYPE_VIDEO;
        unit->planeY = cv::Mat(size, CV_8UC1);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int cell = p < cut ? 16 : 5;
                const int pattern = ((x + 5 * p) / cell + (y + 3 * p) / cell) % 2 ? (p < cut ? 180 : 30) : 60;
                unit->planeY.at<uint8_t>(y, x) = uint8_t(pattern + int(seed >> 28));
            }
        }
        unit->planeU = cv::Mat(size / 2, CV_8UC1, cv::Scalar(110 + p));
        unit->planeV = cv::Mat(size / 2, CV_8UC1, cv::Scalar(140));
        if (!encoder.encode(unit)) {
            return {};
        }
    }
    encoder.flushEncoder(enough);
    std::vector<CodedPicture> coded;
    while (std::shared_ptr<AVData> unit = encoder.popBuffer()) {
        if (unit->packet) {
            coded.push_back(
                { std::string(reinterpret_cast<const char*>(unit->packet->data), size_t(unit->packet->size)),
                    (unit->packet->flags & AV_PKT_FLAG_KEY) != 0 });
        }
    }
    encoder.release();
    return coded;
}

} // namespace

// A drain that stops once enough pictures are out gives those pictures as a
// whole drain codes them (pictures are coded in turn, without B pictures) and
// codes none after them, on one thread and on several pictures at once; the
// encoder then closes with the rest uncoded. libx265, held to groups of the
// stream's length, starts no group of its own where the scene cuts (the size
// estimate drops the pictures after those it measures on that ground).
TEST(FFmpegEncoderFlush, ADrainStoppedEarlyGivesTheFirstPicturesAsAWholeOne)
{
    struct Case {
        const char* name;
        std::string codec;
        int threads;
        bool onePicture;
        std::string x265Params;
    };
    const Case cases[] = {
        { "x264, one thread", "libx264", 1, true, "" },
        { "x264, frame threads", "libx264", 3, false, "" },
        { "x265, one picture at a time", "libx265", 2, true, "" },
        { "x265, two pictures at once", "libx265", 2, false, "frame-threads=2" },
    };
    constexpr int kPictures = 30;
    constexpr int kCut = 12;
    constexpr size_t kEnough = 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmor::ffmpeg::WriterConfig config;
        config.deviceMode = velmor::ffmpeg::DEVICE_CPU;
        config.threadCount = c.threads;
        config.onePictureAtATime = c.onePicture;
        config.x265Params = c.x265Params;
        const std::vector<CodedPicture> whole = codedPictures(c.codec, config, kPictures, kCut, 0);
        const std::vector<CodedPicture> early = codedPictures(c.codec, config, kPictures, kCut, kEnough);
        ASSERT_EQ(whole.size(), size_t(kPictures)) << "the encoder did not open or code every picture";
        EXPECT_GE(early.size(), kEnough);
        EXPECT_LT(early.size(), whole.size()) << "the drain did not stop";
        for (size_t i = 0; i < early.size() && i < whole.size(); ++i) {
            EXPECT_TRUE(early[i] == whole[i]) << "picture " << i << " was coded otherwise";
        }
        EXPECT_TRUE(whole.front().key);
        const auto started = std::count_if(whole.begin() + 1, whole.end(), [](const CodedPicture& p) { return p.key; });
        if (c.codec == "libx265") {
            EXPECT_EQ(started, 0) << "libx265 started a group of its own";
        } else {
            // The cut is one an encoder left to start groups starts one at.
            EXPECT_GT(started, 0) << "libx264 saw no cut";
        }
    }
}

// libx265 codes the same bytes whatever the size of its pool of workers, one
// picture at a time and two at once, on a strip a few block rows high as the
// size estimate codes its windows (which gives each run its share of the
// machine's cores).
TEST(FFmpegEncoderFlush, Libx265CodesTheSameBytesWithAnyPoolOfWorkers)
{
    const cv::Size strip(1024, 320);
    constexpr int kPictures = 20;
    const std::pair<const char*, std::string> settings[] = {
        { "one picture at a time", "me=umh:merange=64" },
        { "two pictures at once", "frame-threads=2:me=umh" },
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.first);
        std::vector<CodedPicture> first;
        for (const int pool : { 2, 3, 5, 9 }) {
            SCOPED_TRACE("a pool of " + std::to_string(pool));
            velmor::ffmpeg::WriterConfig config;
            config.deviceMode = velmor::ffmpeg::DEVICE_CPU;
            config.threadCount = pool;
            config.onePictureAtATime = s.second.find("frame-threads") == std::string::npos;
            config.x265Params = s.second;
            const std::vector<CodedPicture> coded = codedPictures("libx265", config, kPictures, 12, 0, strip);
            ASSERT_EQ(coded.size(), size_t(kPictures)) << "the encoder did not open or code every picture";
            if (first.empty()) {
                first = coded;
                continue;
            }
            for (size_t i = 0; i < coded.size(); ++i) {
                EXPECT_TRUE(coded[i] == first[i]) << "picture " << i << " was coded otherwise";
            }
        }
    }
}
