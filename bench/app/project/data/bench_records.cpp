// Cost of copying an edit configuration that holds a ten-minute tracking
// segment (one tracked view per frame at 30 fps) and 50 key frames, and of
// making frame jobs from it, against copying the same tracking data as bare
// bytes. "ratio" is the record's time over the bare copy's, and
// "per_frame_budget" the share of one 30 fps frame interval that one
// operation takes.
#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/avdata.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Ten minutes at 30 fps give 18,000 frames, so the valid frame indices run from 0 to 17,999.
constexpr int kFrames = 10 * 60 * 30;
constexpr int kKeyFrames = 50;
constexpr double kFrameInterval = 1.0 / 30.0;

RenderConfig longConfig()
{
    RenderConfig config;
    RenderConfig::TrackingSegment segment;
    segment.start_idx = 0;
    // End indices are inclusive, hence the minus one: the segment spans exactly as many frames as
    // trackframes holds.
    segment.end_idx = kFrames - 1;
    segment.valid_start_idx = 0;
    segment.valid_end_idx = kFrames - 1;
    segment.preprare_bbox = cv::Rect(100, 100, 200, 150);
    segment.trackframes.resize(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        segment.trackframes[i].frm_idx = i;
        segment.trackframes[i].main_view.yaw = float(i % 360);
    }
    // The segment goes in by copy, so it has to be filled completely before this line.
    config.track_segments.push_back(segment);
    for (int i = 0; i < kKeyFrames; ++i) {
        RenderConfig::KeyFrame key;
        // Key frames fall every 18,000 / 50 = 360 frames, the last at 49 * 360 = 17,640, inside
        // the segment. Odd ones go to keyframes and even ones to keyframes_equi, so each list gets
        // 25, in ascending order and 720 frames apart.
        key.frm_idx = i * (kFrames / kKeyFrames);
        key.main_view.pitch = float(i);
        (i % 2 ? config.keyframes : config.keyframes_equi).push_back(key);
    }
    config.source_info.setFilenames({ "/media/VID_0001_01.mp4", "/media/VID_0001_02.mp4" });
    config.source_info.stream_files = { { "/media/VID_0001_01.mp4" }, { "/media/VID_0001_02.mp4" } };
    config.source_info.lost_frames = { 10, 20, 30 };
    config.lut_files = QStringList { "a.cube", "b.cube", "c.cube" };
    return config;
}

// Bytes of the tracking segment and key frames, the least any copy must move.
size_t payloadBytes(const RenderConfig& config)
{
    // Reads the first segment without a check, so the configuration must hold at least one. File
    // names, lost frames and LUT names are not counted.
    return config.track_segments[0].trackframes.size() * sizeof(RenderConfig::TrackingFrame)
        + (config.keyframes.size() + config.keyframes_equi.size()) * sizeof(RenderConfig::KeyFrame);
}

// Mean time of one memcpy of the given size. Both buffers are allocated and filled before the
// clock starts, so the figure holds no allocation or first-touch page cost, whereas a record's
// copy that allocates pays for it.
double bareCopySeconds(size_t bytes)
{
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes);
    constexpr int kRounds = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

// Takes the summed time of all iterations, so it must be called after the state loop has ended. An
// operation of 1 ms gives a per_frame_budget of 0.001 * 30 = 0.03, or 3 % of a frame interval.
void report(benchmark::State& state, double seconds, double bare)
{
    const double perOp = seconds / double(state.iterations());
    state.counters["ratio"] = perOp / bare;
    state.counters["per_frame_budget"] = perOp / kFrameInterval;
}

template <typename Op> void timed(benchmark::State& state, const RenderConfig& config, Op op)
{
    // Measured ahead of the state loop, so the 200 reference copies stay out of the benchmark's
    // own time.
    const double bare = bareCopySeconds(payloadBytes(config));
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Whatever op creates locally is destroyed before it returns, so the time covers releasing
        // the copy or job as well as making it.
        op();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, total, bare);
}

void BM_BareTrackingBytes(benchmark::State& state)
{
    const RenderConfig config = longConfig();
    const size_t bytes = payloadBytes(config);
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    // The library expects the total over all iterations; both factors are widened to 64 bits
    // before they are multiplied.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_BareTrackingBytes)->Unit(benchmark::kMicrosecond);

void BM_CopyRenderConfig(benchmark::State& state)
{
    const RenderConfig config = longConfig();
    timed(state, config, [&] {
        RenderConfig copy = config;
        benchmark::DoNotOptimize(copy.track_segments.data());
    });
}
BENCHMARK(BM_CopyRenderConfig)->Unit(benchmark::kMicrosecond);

void BM_MakeRequestJob(benchmark::State& state)
{
    const RenderConfig config = longConfig();
    const OutputInfo output;
    timed(state, config, [&] {
        auto job = RenderJob::makeRenderJob(config, output, 0, kFrames - 1, RenderJob::JOB_EXPORT, false);
        benchmark::DoNotOptimize(job.data());
    });
}
BENCHMARK(BM_MakeRequestJob)->Unit(benchmark::kMicrosecond);

void BM_CloneJobPerUnit(benchmark::State& state)
{
    const RenderConfig config = longConfig();
    // The request job and the unit are made once, outside the timed part: each iteration pays only
    // for deriving a job from them, to be compared with building one from the configuration in
    // BM_MakeRequestJob.
    const auto request = RenderJob::makeRenderJob(config, OutputInfo(), 0, kFrames - 1, RenderJob::JOB_EXPORT, false);
    const auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    timed(state, config, [&] {
        auto job = RenderJob::makeRenderJob(request, unit);
        benchmark::DoNotOptimize(job.data());
    });
}
BENCHMARK(BM_CloneJobPerUnit)->Unit(benchmark::kMicrosecond);

} // namespace
