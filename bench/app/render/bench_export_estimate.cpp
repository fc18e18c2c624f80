// The first size estimate of an 8K H.265 two-lens recording (7680 x 3840,
// both lenses side by side, grain and a slow pan, 120 Mbit/s) exported to 8K
// H.265 at the high quality level, and of a ProRes export of it at 3840 x
// 1920: the time the export queue waits for the estimate's sample before a
// task starts. The process runs on two cores (VE_BENCH_CORES overrides), as a
// small machine would; every iteration is a first estimate (the file's time
// is changed, so nothing kept from the iteration before is used).
//
// The peer, timed in the same loop and alternating with the estimate, is
// FFmpeg's own command decoding the whole recording on the same cores
// (`ffmpeg -threads 2 -i <file> -f null -`): the counters give its time and
// the estimate's time as a share of it.
//
// The recording is made once into the temporary folder and kept there
// (ve_bench_estimate/); remove it to make it again.

#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/render/exportestimate.h"
#include "fisheyeclip/fisheye_clip.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kLens = 3840, kFrames = 30;

const QString& recording()
{
    static const QString path = [] {
        const QString folder = QDir::tempPath() + "/ve_bench_estimate";
        QDir().mkpath(folder);
        const QString file = folder + "/two_lens_8k_h265.mp4";
        if (!QFileInfo::exists(file)) {
            std::printf("making the 8K recording once (%s)...\n", file.toUtf8().constData());
            vetest::FisheyeClipSpec spec;
            spec.lensSize = kLens;
            spec.frames = kFrames;
            spec.grain = 3.0;
            spec.panDegreesPerFrame = 0.3;
            spec.encoder = "libx265";
            spec.bitsPerPixel = 120e6 / (7680.0 * 3840.0 * 30.0);
            spec.gop = 30;
            std::string error;
            if (!vetest::writeFisheyeClip(
                    (file + ".part").toStdString(), vetest::landscapePanorama(7680, 3840), spec, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                std::exit(1);
            }
            QFile::rename(file + ".part", file);
        }
        return file;
    }();
    return path;
}

// Every thread of the process (and those it starts later) on the first
// `count` cores it may use.
void keepToCores(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            const int tid = std::atoi(entry->d_name);
            if (tid > 0) {
                sched_setaffinity(tid, sizeof(chosen), &chosen);
            }
        }
        closedir(tasks);
    }
}

struct Task {
    OutputInfo output;
    RenderConfig config;
};

Task eightKTask()
{
    Task t;
    SourceInfo& s = t.config.source_info;
    s.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    s.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_360;
    s.lens_count = 2;
    s.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    s.setFilename(recording());
    s.stream_files = { { recording() } };
    s.video_fps = 30.0;
    s.frame_count = kFrames;
    s.frame_width = 2 * kLens;
    s.frame_height = kLens;
    s.lens_width = kLens;
    s.lens_height = kLens;
    s.rig = vetest::fisheyeClipRig(kLens);
    t.config.start_frm_idx = 0;
    t.config.end_frm_idx = kFrames - 1;
    t.output.outputType = OutputInfo::OUTPUT_VIDEO;
    t.output.videoCodec = OutputInfo::CODEC_H265;
    t.output.bitrateType = 0;
    t.output.width = 2 * kLens;
    t.output.height = kLens;
    t.output.fps = 30.0;
    t.output.muteAudio = true;
    return t;
}

int g_cores = 2;

// Seconds FFmpeg's command takes to decode the whole recording; negative when
// it could not run.
double peerDecodeSeconds()
{
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -threads " + std::to_string(g_cores)
        + " -i '" + recording().toStdString() + "' -f null - > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1.0;
}

void firstEstimate(benchmark::State& state, const Task& task)
{
    const QByteArray file = QFile::encodeName(recording());
    long stamp = 1000000;
    qint64 bytes = 0;
    double estimateSeconds = 0.0, peerSeconds = 0.0;
    bool peerRan = true;
    for (auto _ : state) {
        // A new file time: the sample kept from before is not this file's.
        const timeval times[2] = { { stamp, 0 }, { stamp, 0 } };
        ++stamp;
        utimes(file.constData(), times);
        const auto start = std::chrono::steady_clock::now();
        bytes = estimateExportBytes(task.output, task.config);
        estimateSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(bytes);
        state.PauseTiming();
        const double peer = peerDecodeSeconds();
        peerRan = peerRan && peer > 0.0;
        peerSeconds += peer;
        state.ResumeTiming();
    }
    state.counters["estimate_MB"] = double(bytes) / 1e6;
    if (peerRan && peerSeconds > 0.0) {
        state.counters["ffmpeg_decode_s"] = peerSeconds / double(state.iterations());
        state.counters["ratio_to_ffmpeg"] = estimateSeconds / peerSeconds;
    } else {
        state.SetLabel("ffmpeg's command did not run: no ratio");
    }
}

void BM_FirstEstimate8KH265(benchmark::State& state)
{
    firstEstimate(state, eightKTask());
}

void BM_FirstEstimate8KToProRes4K(benchmark::State& state)
{
    Task t = eightKTask();
    t.output.videoCodec = OutputInfo::CODEC_PRORES;
    t.output.prores = 1;
    t.output.width = kLens;
    t.output.height = kLens / 2;
    firstEstimate(state, t);
}

const bool kPrepared = [] {
    recording();
    const char* cores = std::getenv("VE_BENCH_CORES");
    g_cores = cores ? std::max(1, std::atoi(cores)) : 2;
    keepToCores(g_cores);
    return true;
}();

} // namespace

BENCHMARK(BM_FirstEstimate8KH265)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimate8KToProRes4K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
