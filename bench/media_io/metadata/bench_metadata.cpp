// Throughput of the camera metadata readers on a synthetic two-hour
// recording at 30 fps: 216,000 frames with an irregular sample table, a key
// frame a second, per-frame camera time stamps and a GPS fix a second.
#include "base/velog.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/gpsinfo.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"

#include <benchmark/benchmark.h>

namespace cf = vetest::camerafile;

namespace {

constexpr uint32_t kFrames = 216000;

const std::string& recordingPath()
{
    static cf::TempDir dir;
    static const std::string path = [] {
        velog_disable_module("box_parser"); // the warnings of the damaged INFO text are not measured
        cf::MovieSpec spec;
        cf::TrackSpec video = cf::videoTrack(5760, 2880, 30000, 0, 0);
        video.stts.clear();
        for (uint32_t i = 0; i < kFrames / 4; ++i) {
            video.stts.push_back({ 3, 1001 });
            video.stts.push_back({ 1, 1000 + i % 3 });
        }
        for (uint32_t f = 1; f <= kFrames; f += 30) {
            video.syncSamples.push_back(f);
        }
        spec.tracks = { video, cf::audioTrack(48000, kFrames * 48000 / 30 / 1024) };
        std::vector<uint64_t> pts;
        std::vector<cf::GpsRecord> gps;
        for (uint32_t i = 0; i < kFrames; ++i) {
            pts.push_back(uint64_t(i) * 33367 / 1000 + (i % 97 == 0 ? 34 : 0));
        }
        for (uint32_t s = 0; s < kFrames / 30; ++s) {
            gps.push_back({ s * 1000, 48.0 + s * 1e-5, 11.0 + s * 2e-5, 500.0 + (s % 50) });
        }
        spec.vfix = cf::tagBlock({ cf::textTag("VIDEO_RESOLUTION", "5760x2880@29.97") });
        spec.vvar = cf::tagBlock(
            { cf::u64ArrayTag("PTS", pts), cf::tag("GPS", "U8", int32_t(4 + gps.size() * 28), cf::gpsTagData(gps)),
                cf::textTag("INFO", "V_S_PTS=1 V_FPS=29.97") });
        spec.mdat64 = true;
        spec.mdatBytes = 64 << 20; // the walk must seek over it, not read it
        return dir.write("long.mp4", cf::movie(spec));
    }();
    return path;
}

void BM_SeekBehindMdat(benchmark::State& state)
{
    const std::string& path = recordingPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::BoxParser::seekBox(path, "vvar", 0, 0));
    }
}
BENCHMARK(BM_SeekBehindMdat);

void BM_VideoInfo(benchmark::State& state)
{
    const std::string& path = recordingPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::BoxParser::getVideoInfo(path));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_VideoInfo)->Unit(benchmark::kMillisecond);

void BM_VelmorVideoInfo(benchmark::State& state)
{
    const std::string& path = recordingPath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::BoxParser::getVelmorVideoInfo(path, true, true));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_VelmorVideoInfo)->Unit(benchmark::kMillisecond);

void BM_GpsLookupPerFrame(benchmark::State& state)
{
    const velmor::VideoInfo info = velmor::BoxParser::getVelmorVideoInfo(recordingPath(), true, false);
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::GPSInfoHandle::getGpsInfoBySec(info.gpsInfos, t));
        t = t > 7200 ? 0 : t + 1 / 30.0;
    }
}
BENCHMARK(BM_GpsLookupPerFrame);

void BM_DouglasPeucker(benchmark::State& state)
{
    const velmor::VideoInfo info = velmor::BoxParser::getVelmorVideoInfo(recordingPath(), true, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::GPSInfoHandle::douglasPeucker(info.gpsInfos, 5));
    }
}
BENCHMARK(BM_DouglasPeucker)->Unit(benchmark::kMillisecond);

// A block of a million one-byte tags (45 MB): the parse ends at the cap of
// tags a block may hold.
void BM_ParseManyTinyTags(benchmark::State& state)
{
    std::string block = cf::le32(1000000);
    for (int i = 0; i < 1000000; ++i) {
        block += cf::u8Tag("T" + std::to_string(i), uint8_t(i));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::BoxParser::parseTags(block));
    }
}
BENCHMARK(BM_ParseManyTinyTags)->Unit(benchmark::kMillisecond);

// 32 video tracks whose key-frame tables each claim just under 64 MiB, in a
// sparse file: the first table is read, the rest are refused from the file's
// budget before they are read.
void BM_VideoInfoOfSparseKeyFrameTables(benchmark::State& state)
{
    static cf::TempDir dir;
    const std::string path = dir.path() + "/keys.mp4";
    if (!cf::writeSparseKeyFrameTables(path, 32, ((64u << 20) - 8) / 4 - 1)) {
        state.SkipWithError("the sparse file could not be written");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmor::BoxParser::getVideoInfo(path));
    }
}
BENCHMARK(BM_VideoInfoOfSparseKeyFrameTables)->Unit(benchmark::kMillisecond);

// range(0) video tracks whose time-to-sample tables (stts) each claim just
// under 64 MiB of zero runs, in a sparse file: what the frame stamps of all
// tracks cost to read.
void BM_FrameStampsOfSparseTimeTables(benchmark::State& state)
{
    static cf::TempDir dir;
    const std::string path = dir.path() + "/times" + std::to_string(state.range(0)) + ".mp4";
    if (!cf::writeSparseTables(path, int(state.range(0)), "stts", ((64u << 20) - 8) / 8 - 1)) {
        state.SkipWithError("the sparse file could not be written");
        return;
    }
    for (auto _ : state) {
        velmor::VideoInfo info;
        velmor::BoxParser::getFramePTS(path, info);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_FrameStampsOfSparseTimeTables)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
