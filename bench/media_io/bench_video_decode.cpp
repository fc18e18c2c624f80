// Decode throughput of the video reader on 3840x1920 clips (H.264, H.265),
// with one decoder thread and with FFmpeg's automatic thread count. The
// counter "fps" is decoded frames per second of wall time.
#include <benchmark/benchmark.h>

#include <cstdio>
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
    for (auto _ : state) {
        reader.startBeforeFrameIdx(0, true, false);
        std::shared_ptr<AVData> unit;
        while (reader.readVideoFrame(unit, true, false)) {
            ++frames;
        }
        benchmark::DoNotOptimize(unit);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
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
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_DecodeH264)->Apply(decodeCases);
BENCHMARK(BM_DecodeH265)->Apply(decodeCases);
