// The metadata read of a photo from outside (ImageParser::parse: the still's
// EXIF, the import's photo metadata, the export's source metadata) over
// JPEGs of many segments: 100,000 empty ones of each kind (400 KB), and 62 MB
// of full-size ones of each kind, with the signatures that make the reader
// keep them (a colour profile's and a Photoshop block's pieces are joined).
// Each case reports its time per read and, from one read in a child process,
// the growth of the peak resident memory ("peak_MB"). Before the reader
// measured them, the 62 MB of colour-profile or Photoshop pieces took 24-27 s
// and 120 MB; now they are refused, and the most that is read (128 full-size
// pieces) is timed.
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

std::string writeCase(int marker, int count, size_t contentBytes)
{
    fixtures::Bytes content = signature(marker);
    while (content.size() < contentBytes) {
        content.push_back(uint8_t('a' + content.size() % 26));
    }
    if (contentBytes == 0) {
        content.clear();
    }
    const fixtures::Bytes bytes = fixtures::withSegmentsHolding(fixtures::tinyJpeg(), marker, count, content);
    char name[96];
    std::snprintf(name, sizeof name, "/tmp/bench_exif_%x_%d_%zu_%d.jpg", marker, count, contentBytes, int(getpid()));
    FILE* file = std::fopen(name, "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::abort();
    }
    std::fclose(file);
    return name;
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

// range(0): the marker; range(1): segments; range(2): content bytes of each.
void BM_ParseMetadataOfManySegments(benchmark::State& state)
{
    velog_disable_module("velmor::ImageParser");
    const std::string path = writeCase(int(state.range(0)), int(state.range(1)), size_t(state.range(2)));
    state.counters["peak_MB"] = peakGrowthMb(path);
    for (auto _ : state) {
        velmor::ImageParser parser;
        benchmark::DoNotOptimize(parser.parse(path));
    }
    std::remove(path.c_str());
}
// 100,000 empty segments (400 KB); 946 full-size ones (62 MB).
BENCHMARK(BM_ParseMetadataOfManySegments)
    ->ArgsProduct({ { 0xFE, 0xE1, 0xE2, 0xED }, { 100000 }, { 0 } })
    ->ArgsProduct({ { 0xFE, 0xE1, 0xE2, 0xED }, { 946 }, { 65533 } })
    ->ArgsProduct({ { 0xE2, 0xED }, { 128 }, { 65533 } }) // the most that is read
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
