#include "media_io/ffmpeg/ffmpegencoder.h"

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
#include <mutex>
#include <string>
#include <thread>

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

// What x264AutoFrameThreads measures on a thread that may run on `cores` of
// the process's own cores only.
int autoThreadsOnCores(int height, int cores)
{
    int threads = -1;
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
        if (sched_setaffinity(0, sizeof(set), &set) == 0) {
            threads = velmor::ffmpeg::x264AutoFrameThreads(height);
        }
    });
    worker.join();
    return threads;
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
