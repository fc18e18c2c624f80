// Encode throughput of 3840 x 1920 panoramas through the studio's video writer,
// with libx264 and libx265 at the default stream settings (preset, rate control
// and GOP as a new output stream has them) and the writer's default threads.
#include "media_io/ffmpeg/ffmpegwritervideo.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmor::ffmpeg;

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 1920;
constexpr int kFrames = 8;

// A moving synthetic panorama: smooth gradients plus a little noise, so the encoder has real work.
std::vector<cv::Mat> pictures()
{
    std::vector<cv::Mat> out;
    cv::RNG rng(11);
    for (int k = 0; k < kFrames; ++k) {
        cv::Mat m(kHeight, kWidth, CV_8UC3);
        for (int y = 0; y < kHeight; ++y) {
            cv::Vec3b* row = m.ptr<cv::Vec3b>(y);
            for (int x = 0; x < kWidth; ++x)
                row[x] = cv::Vec3b(uchar((x + 8 * k) >> 4), uchar(y >> 3), uchar((x + y + 16 * k) >> 5));
        }
        cv::Mat noise(kHeight, kWidth, CV_8UC3);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 8);
        m += noise;
        out.push_back(m);
    }
    return out;
}

void encode(benchmark::State& state, const char* codec, int threads)
{
    static const std::vector<cv::Mat> frames = pictures();
    const std::string path = "/tmp/bench_encode_" + std::to_string(getpid()) + ".mp4";
    for (auto _ : state) {
        FFmpegWriterVideo writer;
        WriterConfig cfg;
        if (threads >= 0)
            cfg.threadCount = threads;
        if (!writer.open(path, cfg, "")) {
            state.SkipWithError("open failed");
            break;
        }
        auto video = writer.addVideoStream();
        video->set(CODEC_NAME, codec);
        video->set(WIDTH, kWidth);
        video->set(HEIGHT, kHeight);
        if (writer.openOutputIO(false) < 0) {
            state.SkipWithError("encoder failed");
            break;
        }
        for (const cv::Mat& f : frames)
            if (!(writer << f)) {
                state.SkipWithError("encode failed");
                break;
            }
        writer.release();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["fps"] = benchmark::Counter(double(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

} // namespace

// Writer defaults (two encoder threads), then all cores.
BENCHMARK_CAPTURE(encode, x264_default, "libx264", -1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(encode, x264_auto_threads, "libx264", 0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(encode, x265_default, "libx265", -1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(encode, x265_auto_threads, "libx265", 0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
