// Decode throughput of the video reader on 3840x1920 clips (H.264, H.265),
// with one decoder thread, four, and FFmpeg's automatic thread count, against
// the ffmpeg tool decoding the same clip with the same threads (to packed BGR
// when the reader makes packed BGR). Counters: the reader's and the tool's
// frames per second of wall time and their ratio (above 1: the reader is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "videofixture/videofixture.h"

namespace {

constexpr int kFrames = 30;

const std::string& clip(const std::string& codec)
{
    static std::map<std::string, std::string> paths;
    auto it = paths.find(codec);
    if (it != paths.end()) {
        return it->second;
    }
    // The clips live in a temporary folder removed when the program ends.
    struct TempDir {
        std::string path = vetest::makeTempDir("bench_decode");
        ~TempDir()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const TempDir temp;
    const std::string& dir = temp.path;
    vetest::TestVideoSpec spec;
    spec.videoCodec = codec;
    spec.width = 3840;
    spec.height = 1920;
    spec.frames = kFrames;
    spec.gop = 30;
    spec.audio = false;
    const std::string path = dir + "/" + codec + ".mp4";
    std::string error;
    if (!vetest::writeTestVideo(path, spec, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    }
    return paths[codec] = path;
}

// Seconds the ffmpeg tool takes to decode the clip with that many threads (0: automatic).
double toolSeconds(const std::string& path, int threads, bool bgr)
{
    const std::string command = "ffmpeg -nostdin -v error -threads " + std::to_string(threads) + " -i '" + path
        + "'" + (bgr ? " -pix_fmt bgr24" : "") + " -f null - 2>/dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? s : -1.0;
}

void decodeClip(benchmark::State& state, const std::string& codec)
{
    using velmor::ffmpeg::AVData;
    using velmor::ffmpeg::FFmpegReaderVideo;
    const std::string& path = clip(codec);
    FFmpegReaderVideo::ReaderConfig config;
    config.decodeThreads = static_cast<int>(state.range(0)); // 1 single, n threads, 0 automatic
    config.outputLayout = static_cast<int>(state.range(1)); // 0 YUV planes, 1 packed BGR
    FFmpegReaderVideo reader;
    if (reader.open(path, config, "") < 1) {
        state.SkipWithError("cannot open the clip");
        return;
    }
    // One untimed pass: frame threads set up their contexts on first use.
    {
        reader.startBeforeFrameIdx(0, true, false);
        std::shared_ptr<AVData> unit;
        while (reader.readVideoFrame(unit, true, false)) { }
    }
    int64_t frames = 0;
    double readerTime = 0;
    double toolTime = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        reader.startBeforeFrameIdx(0, true, false);
        std::shared_ptr<AVData> unit;
        while (reader.readVideoFrame(unit, true, false)) {
            ++frames;
        }
        benchmark::DoNotOptimize(unit);
        const double r = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        readerTime += r;
        state.SetIterationTime(r);
        const double t = toolSeconds(path, config.decodeThreads, config.outputLayout == 1);
        if (t < 0) {
            state.SkipWithError("the ffmpeg tool failed");
            break;
        }
        toolTime += t;
    }
    if (readerTime > 0 && toolTime > 0) {
        state.counters["fps"] = static_cast<double>(frames) / readerTime;
        state.counters["ffmpeg_fps"] = static_cast<double>(state.iterations()) * kFrames / toolTime;
        state.counters["ratio"] = toolTime / readerTime;
    }
}

void BM_DecodeH264(benchmark::State& state)
{
    decodeClip(state, "libx264");
}
void BM_DecodeH265(benchmark::State& state)
{
    decodeClip(state, "libx265");
}

} // namespace

// Decoder threads (0: automatic) and whether packed BGR pictures are made.
void decodeCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "threads", "bgr" })->Args({ 1, 0 })->Args({ 4, 0 })->Args({ 0, 0 })->Args({ 0, 1 });
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

BENCHMARK(BM_DecodeH264)->Apply(decodeCases);
BENCHMARK(BM_DecodeH265)->Apply(decodeCases);
