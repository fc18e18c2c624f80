// The metadata read of a photo from outside (ImageParser::parse: the still's
// EXIF, the import's photo metadata, the export's source metadata) over
// JPEGs of many segments: 100,000 empty ones of each kind (400 KB), and 62 MB
// of full-size ones of each kind, with the signatures that make the reader
// keep them (a colour profile's and a Photoshop block's pieces are joined).
// Each case reports its time per read and, from one read in a child process,
// the growth of the peak resident memory ("peak_MB"). Before the reader
// measured them, the 62 MB of colour-profile or Photoshop pieces took 24-27 s
// and 120 MB; now they are refused, and the most that is read (128 full-size
// pieces) is timed. PNGs of many compressed text chunks, which the reader
// inflates one by one (10,000 took it 3.6 s), are measured too: past 64
// text chunks they are refused, and 64 of the largest it inflates are timed.
#include "base/velog.h"
#include "media_io/image/imageparser.h"
#include "support/pictures/picturebombs.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// What each kind of segment starts with for the reader to keep it.
fixtures::Bytes signature(int marker)
{
    const char* text = "";
    size_t length = 0;
    switch (marker) {
    case 0xE1:
        text = "http://ns.adobe.com/xap/1.0/";
        length = std::strlen(text) + 1;
        break;
    case 0xE2:
        text = "ICC_PROFILE\0\1\xff"; // the first of 255 pieces, never the last
        length = 14;
        break;
    case 0xED:
        text = "Photoshop 3.0";
        length = std::strlen(text) + 1;
        break;
    default:
        break;
    }
    return fixtures::Bytes(text, text + length);
}

fixtures::Bytes jpegCase(int marker, int count, size_t contentBytes)
{
    fixtures::Bytes content = signature(marker);
    while (content.size() < contentBytes) {
        content.push_back(uint8_t('a' + content.size() % 26));
    }
    if (contentBytes == 0) {
        content.clear();
    }
    return fixtures::withSegmentsHolding(fixtures::tinyJpeg(), marker, count, content);
}

long peakKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The growth of the peak resident memory over one read, in MB, read in a child.
double peakGrowthMb(const std::string& path)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        const long before = peakKb();
        velmor::ImageParser parser;
        parser.parse(path);
        const long grown = peakKb() - before;
        (void)!write(pipeEnds[1], &grown, sizeof grown);
        _exit(0);
    }
    close(pipeEnds[1]);
    long grown = -1024;
    (void)!read(pipeEnds[0], &grown, sizeof grown);
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return double(grown) / 1024.0;
}

// Times the metadata read of `bytes` written to a file and reports its peak.
void measureParse(benchmark::State& state, const fixtures::Bytes& bytes, const char* suffix)
{
    velog_disable_module("velmor::ImageParser");
    const std::string path = "/tmp/bench_exif_" + std::to_string(getpid()) + suffix;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::abort();
    }
    std::fclose(file);
    state.counters["peak_MB"] = peakGrowthMb(path);
    for (auto _ : state) {
        velmor::ImageParser parser;
        benchmark::DoNotOptimize(parser.parse(path));
    }
    std::remove(path.c_str());
}

// range(0): the marker; range(1): segments; range(2): content bytes of each.
void BM_ParseMetadataOfManySegments(benchmark::State& state)
{
    measureParse(state, jpegCase(int(state.range(0)), int(state.range(1)), size_t(state.range(2))), ".jpg");
}
// 100,000 empty segments (400 KB); 946 full-size ones (62 MB).
BENCHMARK(BM_ParseMetadataOfManySegments)
    ->ArgsProduct({ { 0xFE, 0xE1, 0xE2, 0xED }, { 100000 }, { 0 } })
    ->ArgsProduct({ { 0xFE, 0xE1, 0xE2, 0xED }, { 946 }, { 65533 } })
    ->ArgsProduct({ { 0xE2, 0xED }, { 128 }, { 65533 } }) // the most that is read
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A PNG's compressed text chunks: range(0) chunks inflating to range(1) bytes each.
void BM_ParseMetadataOfPngTextChunks(benchmark::State& state)
{
    measureParse(state, fixtures::pngWithTextBombs(16, 16, int(state.range(0)), size_t(state.range(1))), ".png");
}
BENCHMARK(BM_ParseMetadataOfPngTextChunks)
    ->Args({ 100, 8 << 20 })
    ->Args({ 64, 64 << 10 }) // the most that is read
    ->Args({ 64, 120 << 10 })
    ->Args({ 1000, 64 << 10 })
    ->Args({ 3000, 64 << 10 })
    ->Args({ 10000, 64 << 10 })
    ->Args({ 10000, 0 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
