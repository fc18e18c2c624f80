// The first size estimate of an 8K H.265 two-lens recording (7680 x 3840,
// both lenses side by side, grain and a slow pan, 120 Mbit/s) exported to 8K
// H.265 at the high quality level, and of a ProRes export of it at 3840 x
// 1920: the time the export queue waits for the estimate's sample before a
// task starts. The process runs on two cores (VE_BENCH_CORES overrides), as a
// small machine would; every iteration is a first estimate (the file's time
// is changed, so nothing kept from the iteration before is used). libx265's
// workers leave cores chosen from within the process: an H.265 figure holds
// for two cores only when the bench runs in a cpuset of two (a cgroup's), and
// the row says so otherwise.
//
// The peer, timed once for each recording before its rows, is FFmpeg's own
// command decoding the whole recording on the same cores (`ffmpeg -threads 2
// -i <file> -f null -`): the counters give its time and the estimate's time
// as a share of it.
//
// The same estimate of ten-minute 8K and 5.7K recordings (18,000 frames,
// H.265 at 24 Mbit/s at 8K and as many bits a pixel at 5.7K), to H.265 and to
// H.264: the time a sample takes over a long source, where the moments lie
// minutes apart. They are made cheaply, without encoding ten minutes: two
// seconds of the scene are encoded once and their packets laid end to end,
// each copy stamped on from where the one before ends, into one file whose
// index holds every frame. FFmpeg's decoding of all of one takes long (half
// an hour at 8K on two cores).
//
// The first estimate of three seconds of a 1920 x 960 recording exported
// whole at its size, to H.264, H.265 and ProRes: the time a user waits for
// the estimate of a short clip. A range this short is sampled whole, coded
// as the export codes it, so these rows have a second peer: FFmpeg's command
// coding the recording at the export's size with its codec, preset,
// quality, groups of pictures and picture types (`-f null`), the least such
// a sample can take.
//
// Three ranges of one ten-minute 1920 x 960 recording (a hand-held walk,
// thirty seconds of it laid end to end), exported at their size to H.264 and
// H.265: its first three seconds, its first thirty and all of it. The
// sample's time and memory grow with what it codes, not with the range, so
// thirty seconds take no longer than ten minutes. Each row also gives the
// peak memory the estimate added to the process (`peak_MB`: its resident
// high-water mark, reset before each estimate, over what it held before; run
// a row alone for its figure, --benchmark_filter=Walk/ThirtySecondsH264).
// VE_BENCH_RUNS sets how many runs the sample codes at once (99: every
// moment's, as the estimate did before it held them to the cores and to its
// memory).
//
// The recordings are made once into the temporary folder and kept there
// (ve_bench_estimate/), each before the first row that needs it starts
// timing; remove them to make them again.

#include "app/project/data/exportrates.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/render/exportestimate.h"
#include "fisheyeclip/fisheye_clip.h"
#include "media_io/ffmpeg/avdata.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr int kLens = 3840, kFrames = 30;
// The ten-minute recording: copies of a piece of two groups of pictures.
constexpr int kPieceFrames = 60, kLongFrames = 10 * 60 * 30;

QString benchFolder()
{
    const QString folder = QDir::tempPath() + "/ve_bench_estimate";
    QDir().mkpath(folder);
    return folder;
}

// The scene (grain, a slow pan) through two lenses `lens` pixels square, of
// `frames` frames at `megabits` a second (at 8K; as many bits a pixel at
// other sizes), made into `file` once.
void makeRecording(const QString& file, int frames, double megabits, int lens = kLens)
{
    if (QFileInfo::exists(file)) {
        return;
    }
    std::printf("making the %d x %d recording once (%s)...\n", 2 * lens, lens, file.toUtf8().constData());
    vetest::FisheyeClipSpec spec;
    spec.lensSize = lens;
    spec.frames = frames;
    spec.grain = 3.0;
    spec.panDegreesPerFrame = 0.3;
    spec.encoder = "libx265";
    spec.bitsPerPixel = megabits * 1e6 / (7680.0 * 3840.0 * 30.0);
    spec.gop = 30;
    std::string error;
    if (!vetest::writeFisheyeClip(
            (file + ".part").toStdString(), vetest::landscapePanorama(2 * lens, lens), spec, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    QFile::rename(file + ".part", file);
}

const QString& recording()
{
    static const QString path = [] {
        const QString file = benchFolder() + "/two_lens_8k_h265.mp4";
        makeRecording(file, kFrames, 120.0);
        return file;
    }();
    return path;
}

[[noreturn]] void giveUp(const char* what, const QString& file)
{
    std::fprintf(stderr, "%s: %s\n", what, file.toUtf8().constData());
    std::exit(1);
}

// The piece's video packets copied end to end into `file` until it holds
// `frames` frames, each copy's time stamps moved on by the piece's length.
void layEndToEnd(const QString& piece, const QString& file, int frames)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, QFile::encodeName(piece).constData(), nullptr, nullptr) < 0
        || avformat_find_stream_info(in, nullptr) < 0) {
        giveUp("the piece does not open", piece);
    }
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        giveUp("the piece has no video", piece);
    }
    const AVStream* source = in->streams[video];
    std::vector<AVPacket*> packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video) {
            packets.push_back(av_packet_clone(packet));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (packets.empty()) {
        giveUp("the piece has no pictures", piece);
    }
    const QByteArray part = QFile::encodeName(file + ".part");
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", part.constData()) < 0) {
        giveUp("no MP4 muxer", file);
    }
    AVStream* stream = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(stream->codecpar, source->codecpar);
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    stream->avg_frame_rate = source->avg_frame_rate;
    if (avio_open(&out->pb, part.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) {
        giveUp("the long recording cannot be written", file);
    }
    const int64_t frameTicks = av_rescale_q(1, av_inv_q(source->avg_frame_rate), source->time_base);
    const int64_t pieceTicks = frameTicks * int64_t(packets.size());
    const int copies = (frames + int(packets.size()) - 1) / int(packets.size());
    for (int k = 0; k < copies; ++k) {
        for (const AVPacket* p : packets) {
            AVPacket* copy = av_packet_clone(p);
            copy->stream_index = 0;
            copy->pts += k * pieceTicks;
            copy->dts += k * pieceTicks;
            av_packet_rescale_ts(copy, source->time_base, stream->time_base);
            if (av_interleaved_write_frame(out, copy) < 0) {
                giveUp("a packet was not written", file);
            }
            av_packet_free(&copy);
        }
    }
    if (av_write_trailer(out) < 0) {
        giveUp("the long recording was not finished", file);
    }
    avio_closep(&out->pb);
    avformat_free_context(out);
    for (AVPacket*& p : packets) {
        av_packet_free(&p);
    }
    avformat_close_input(&in);
    QFile::rename(file + ".part", file);
}

// Ten minutes of the scene, its piece of kPieceFrames laid end to end.
QString tenMinutesAt(int lens, const QString& name)
{
    const QString file = benchFolder() + "/two_lens_" + name + "_h265_ten_minutes.mp4";
    if (!QFileInfo::exists(file)) {
        const QString piece = benchFolder() + "/two_lens_" + name + "_h265_piece.mp4";
        makeRecording(piece, kPieceFrames, 24.0, lens);
        std::printf("laying the piece end to end into ten minutes (%s)...\n", file.toUtf8().constData());
        layEndToEnd(piece, file, kLongFrames);
    }
    return file;
}

const QString& tenMinuteRecording()
{
    static const QString path = tenMinutesAt(kLens, "8k");
    return path;
}

// A camera's 5.7K: two lenses of 2880.
constexpr int kLens57 = 2880;

const QString& tenMinuteRecording57()
{
    static const QString path = tenMinutesAt(kLens57, "5.7k");
    return path;
}

// Every thread of the process (and those it starts later) on the first
// `count` cores it may use; false when that leaves it fewer than it had.
// libx265's workers leave such a set (each asks for every core of its NUMA
// node): an H.265 figure holds for `count` cores only in a cpuset of as many
// (a cgroup's), where no thread can leave them.
bool keepToCores(int count)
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
    return CPU_COUNT(&chosen) < CPU_COUNT(&allowed);
}

struct Task {
    OutputInfo output;
    RenderConfig config;
};

// The recording in `file` of two lenses `lens` pixels square, exported whole
// to a panorama of its own size.
Task twoLensTask(const QString& file, int frames, int lens)
{
    Task t;
    SourceInfo& s = t.config.source_info;
    s.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    s.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_360;
    s.lens_count = 2;
    s.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    s.setFilename(file);
    s.stream_files = { { file } };
    s.video_fps = 30.0;
    s.frame_count = frames;
    s.frame_width = 2 * lens;
    s.frame_height = lens;
    s.lens_width = lens;
    s.lens_height = lens;
    s.rig = vetest::fisheyeClipRig(lens);
    t.config.start_frm_idx = 0;
    t.config.end_frm_idx = frames - 1;
    t.output.outputType = OutputInfo::OUTPUT_VIDEO;
    t.output.videoCodec = OutputInfo::CODEC_H265;
    t.output.bitrateType = 0;
    t.output.width = 2 * lens;
    t.output.height = lens;
    t.output.fps = 30.0;
    t.output.muteAudio = true;
    return t;
}

Task eightKTask(const QString& file = recording(), int frames = kFrames)
{
    return twoLensTask(file, frames, kLens);
}

int g_cores = 2;
bool g_narrowed = false; // the process was held to fewer cores than it had

// Seconds FFmpeg's command takes with `arguments` on the bench's cores;
// negative when it could not run.
double timedFFmpeg(const std::string& arguments)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -threads " + std::to_string(g_cores) + " "
        + arguments + " > /dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1.0;
}

// Seconds FFmpeg's command takes to decode the whole recording in `file`,
// timed once per recording; negative when it could not run.
double peerDecodeSeconds(const QString& file)
{
    static std::map<QString, double> known;
    const auto found = known.find(file);
    if (found != known.end()) {
        return found->second;
    }
    std::printf("timing FFmpeg's command decoding %s...\n", file.toUtf8().constData());
    return known[file] = timedFFmpeg("-i '" + file.toStdString() + "' -f null -");
}

// Seconds FFmpeg's command takes to code the whole recording in `file` as
// `output` codes it (its size, codec, the CPU encoders' preset and quality,
// libx265's pool held to the cores; ProRes by its flavour) without writing
// it, timed once per recording and output; negative when it could not run.
double peerTranscodeSeconds(const QString& file, const OutputInfo& output)
{
    std::string codec;
    if (output.videoCodec == OutputInfo::CODEC_PRORES) {
        // prores_ks's profiles: 0 Proxy, 1 LT, 2 422, 3 HQ.
        static const char* const profiles[] = { "3", "2", "1", "0" };
        codec = std::string("prores_ks -profile:v ")
            + profiles[output.prores >= 0 && output.prores <= 3 ? output.prores : 0];
    } else {
        // The export's groups of pictures, quantisers and no B pictures, as
        // its encoder is opened (FFmpeg's own would code B pictures and
        // groups four times as long, which cost less to code).
        const velmor::ffmpeg::StreamConfig& opened = velmor::ffmpeg::defaultStreamConfig;
        const std::string gop = std::to_string(opened.gopSize), b = std::to_string(opened.maxBFrames);
        codec = std::string(output.videoCodec == OutputInfo::CODEC_H265 ? "libx265" : "libx264") + " -preset "
            + exportrates::kQualityPreset + " -crf " + std::to_string(exportrates::qualityCrf(output.bitrateType))
            + " -g " + gop + " -keyint_min " + gop + " -bf " + b + " -qmin " + std::to_string(opened.qMin)
            + " -qmax " + std::to_string(opened.qMax);
        if (output.videoCodec == OutputInfo::CODEC_H265) {
            codec += " -x265-params log-level=error:pools=" + std::to_string(g_cores) + ":keyint=" + gop
                + ":min-keyint=" + gop + ":bframes=" + b;
        }
    }
    const std::string key = file.toStdString() + "|" + codec;
    static std::map<std::string, double> known;
    const auto found = known.find(key);
    if (found != known.end()) {
        return found->second;
    }
    std::printf("timing FFmpeg's command coding %s with %s...\n", file.toUtf8().constData(), codec.c_str());
    return known[key] = timedFFmpeg("-i '" + file.toStdString() + "' -an -s " + std::to_string(output.width) + "x"
               + std::to_string(output.height) + " -c:v " + codec + " -f null -");
}

// The process's resident memory now and its high-water mark, in bytes
// (/proc/self/status); and the mark reset to what it holds now.
long statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::atol(line.c_str() + length) * 1024L;
        }
    }
    return 0;
}

void resetPeakMemory()
{
    // What the heap kept of the rows before goes back first: the row's peak
    // is then what it takes, not what it reuses.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The first estimate of `task`, beside FFmpeg's decoding of its whole
// recording (and, for a range sampled whole, its coding of it).
void firstEstimate(benchmark::State& state, const Task& task, bool transcodePeer = false, bool decodePeer = true)
{
    const QString& source = task.config.source_info.file_name;
    const double peerSeconds = decodePeer ? peerDecodeSeconds(source) : 0.0;
    const double transcodeSeconds = transcodePeer ? peerTranscodeSeconds(source, task.output) : 0.0;
    const QByteArray file = QFile::encodeName(source);
    long stamp = 1000000;
    qint64 bytes = 0;
    double estimateSeconds = 0.0;
    double peakBytes = 0.0;
    for (auto _ : state) {
        // A new file time: the sample kept from before is not this file's.
        const timeval times[2] = { { stamp, 0 }, { stamp, 0 } };
        ++stamp;
        utimes(file.constData(), times);
        resetPeakMemory();
        const long before = statusBytes("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        bytes = estimateExportBytes(task.output, task.config);
        estimateSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peakBytes = std::max(peakBytes, double(statusBytes("VmHWM:") - before));
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["estimate_MB"] = double(bytes) / 1e6;
    state.counters["peak_MB"] = peakBytes / 1e6;
    std::string label;
    if (task.config.end_frm_idx + 1 == kLongFrames) {
        label = "ten minutes, 18000 frames";
    }
    if (peerSeconds > 0.0) {
        state.counters["ffmpeg_decode_s"] = peerSeconds;
        state.counters["ratio_to_ffmpeg"] = estimateSeconds / double(state.iterations()) / peerSeconds;
    } else if (decodePeer) {
        label += std::string(label.empty() ? "" : "; ") + "ffmpeg's command did not run: no ratio";
    }
    if (transcodeSeconds > 0.0) {
        state.counters["ffmpeg_code_s"] = transcodeSeconds;
        state.counters["ratio_to_ffmpeg_code"] = estimateSeconds / double(state.iterations()) / transcodeSeconds;
    } else if (transcodePeer) {
        label += std::string(label.empty() ? "" : "; ") + "ffmpeg's coding command did not run: no ratio to it";
    }
    if (g_narrowed && task.output.videoCodec == OutputInfo::CODEC_H265) {
        label += std::string(label.empty() ? "" : "; ") + "libx265's workers ran beyond the " + std::to_string(g_cores)
            + " cores: run in a cpuset of " + std::to_string(g_cores) + " for that figure";
    }
    label += std::string(label.empty() ? "" : "; ") + std::to_string(bytes) + " B";
    state.SetLabel(label);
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

void BM_FirstEstimate8KTenMinutesH265(benchmark::State& state)
{
    firstEstimate(state, eightKTask(tenMinuteRecording(), kLongFrames));
}

// The same recording to H.264, whose windows are coded with the rows around
// them and a wider search.
void BM_FirstEstimate8KTenMinutesH264(benchmark::State& state)
{
    Task t = eightKTask(tenMinuteRecording(), kLongFrames);
    t.output.videoCodec = OutputInfo::CODEC_H264;
    firstEstimate(state, t);
}

// Ten minutes of a camera's 5.7K, to H.265 and to H.264.
void BM_FirstEstimate57KTenMinutesH265(benchmark::State& state)
{
    firstEstimate(state, twoLensTask(tenMinuteRecording57(), kLongFrames, kLens57));
}

void BM_FirstEstimate57KTenMinutesH264(benchmark::State& state)
{
    Task t = twoLensTask(tenMinuteRecording57(), kLongFrames, kLens57);
    t.output.videoCodec = OutputInfo::CODEC_H264;
    firstEstimate(state, t);
}

// A short clip: three seconds of a hand-held walk through two lenses of 960
// (1920 x 960, both side by side) at a camera's H.264 rate, exported whole
// to 1920 x 960: a range a user exports a few seconds of, whose estimate is
// waited for in proportion.
constexpr int kShortLens = 960, kShortFrames = 90;

const QString& shortClip()
{
    static const QString path = [] {
        const QString file = benchFolder() + "/two_lens_1920_h264_three_seconds.mp4";
        if (!QFileInfo::exists(file)) {
            std::printf("making the three-second 1920 x 960 clip once (%s)...\n", file.toUtf8().constData());
            vetest::FisheyeClipSpec spec;
            spec.lensSize = kShortLens;
            spec.frames = kShortFrames;
            spec.grain = 2.0;
            spec.handHeldDegrees = 0.4;
            std::string error;
            if (!vetest::writeFisheyeClip((file + ".part").toStdString(),
                    vetest::landscapePanorama(2 * kShortLens, kShortLens), spec, &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                std::exit(1);
            }
            QFile::rename(file + ".part", file);
        }
        return file;
    }();
    return path;
}

// The short clip exported to `codec` (ProRes 422 for ProRes).
Task shortTask(int codec)
{
    Task t = twoLensTask(shortClip(), kShortFrames, kShortLens);
    t.output.videoCodec = codec;
    t.output.prores = 1;
    return t;
}

void BM_FirstEstimateThreeSecondsH264(benchmark::State& state)
{
    firstEstimate(state, shortTask(OutputInfo::CODEC_H264), true);
}

void BM_FirstEstimateThreeSecondsH265(benchmark::State& state)
{
    firstEstimate(state, shortTask(OutputInfo::CODEC_H265), true);
}

void BM_FirstEstimateThreeSecondsProRes(benchmark::State& state)
{
    firstEstimate(state, shortTask(OutputInfo::CODEC_PRORES), true);
}

// The ten-minute 1920 x 960 recording: thirty seconds of a hand-held walk
// (at a camera's H.264 rate) laid end to end.
constexpr int kWalkFrames = 30 * 30;

const QString& tenMinuteWalk()
{
    static const QString path = [] {
        const QString file = benchFolder() + "/two_lens_1920_h264_walk_ten_minutes.mp4";
        if (!QFileInfo::exists(file)) {
            const QString piece = benchFolder() + "/two_lens_1920_h264_walk_piece.mp4";
            if (!QFileInfo::exists(piece)) {
                std::printf("making the thirty-second 1920 x 960 walk once (%s)...\n", piece.toUtf8().constData());
                vetest::FisheyeClipSpec spec;
                spec.lensSize = kShortLens;
                spec.frames = kWalkFrames;
                spec.grain = 2.0;
                spec.handHeldDegrees = 0.4;
                spec.panDegreesPerFrame = 0.1;
                std::string error;
                if (!vetest::writeFisheyeClip((piece + ".part").toStdString(),
                        vetest::landscapePanorama(2 * kShortLens, kShortLens), spec, &error)) {
                    std::fprintf(stderr, "%s\n", error.c_str());
                    std::exit(1);
                }
                QFile::rename(piece + ".part", piece);
            }
            std::printf("laying the walk end to end into ten minutes (%s)...\n", file.toUtf8().constData());
            layEndToEnd(piece, file, kLongFrames);
        }
        return file;
    }();
    return path;
}

// Frames 0 to `frames` - 1 of the ten-minute walk exported to `codec`.
Task walkRange(int frames, int codec)
{
    Task t = twoLensTask(tenMinuteWalk(), kLongFrames, kShortLens);
    t.config.end_frm_idx = frames - 1;
    t.output.videoCodec = codec;
    return t;
}

void BM_Walk(benchmark::State& state, int frames, int codec)
{
    firstEstimate(state, walkRange(frames, codec), false, false);
}

// The recordings are made before the rows that need them start timing (once:
// they are kept in the folder).
const bool kPrepared = [] {
    const char* cores = std::getenv("VE_BENCH_CORES");
    g_cores = cores ? std::max(1, std::atoi(cores)) : 2;
    g_narrowed = keepToCores(g_cores);
    // VE_BENCH_RUNS: the sample's runs coded at once (0: as the estimate
    // chooses).
    if (const char* runs = std::getenv("VE_BENCH_RUNS")) {
        setExportSampleRunsAtOnce(std::atoi(runs));
    }
    return true;
}();

} // namespace

BENCHMARK(BM_FirstEstimateThreeSecondsH264)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimateThreeSecondsH265)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimateThreeSecondsProRes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Walk, ThreeSecondsH264, 90, OutputInfo::CODEC_H264)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Walk, ThreeSecondsH265, 90, OutputInfo::CODEC_H265)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Walk, ThirtySecondsH264, kWalkFrames, OutputInfo::CODEC_H264)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Walk, ThirtySecondsH265, kWalkFrames, OutputInfo::CODEC_H265)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Walk, TenMinutesH264, kLongFrames, OutputInfo::CODEC_H264)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Walk, TenMinutesH265, kLongFrames, OutputInfo::CODEC_H265)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_FirstEstimate8KH265)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimate8KToProRes4K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimate8KTenMinutesH265)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimate8KTenMinutesH264)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimate57KTenMinutesH265)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstEstimate57KTenMinutesH264)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
