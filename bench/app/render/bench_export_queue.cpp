// The process's memory over a long export queue: one pipeline (as the
// studio's, made once with the preview's context) runs export after export
// of a short clip of half the export's width, each preceded by its size
// estimate; both are started from the thread pool, as the queue starts them.
//
//   bench_export_queue [exports] [width] [allocator] [trim]   (default: 100 1920 studio keep)
//
// `width` is the export's (an equirectangular frame of half its height). The
// allocator is bounded to the "studio"'s arenas (as its start-up bounds
// them), left "plain" (glibc's defaults: an arena per thread that allocates
// while the others are busy, the sliding mapping threshold) or "tuned" (two
// arenas, blocks from 1 MB mapped for themselves). With "trim" the free pages
// of every arena are given back after each export (malloc_trim), which tells
// memory held in use from pages the allocator keeps.
//
// Prints per export the resident memory, the heap in use (every arena and
// the directly mapped blocks) and the threads; then the growth per export
// (median of the slopes between every two exports) over the first and the
// second half of the exports after the tenth: a queue that levels off grows
// in the second half by next to nothing.

#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "app/render/exportestimate.h"
#include "base/allocatorarenas.h"
#include "exportpipeline.h"
#include "processmemory.h"
#include "support/gl_test_context.h"
#include "support/importedsource/importedsource.h"
#include "videofixture/videofixture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using pipelinememory::slopeMbPerCycle;
using pipelinememory::snapshot;
using pipelinememory::Snapshot;

constexpr int kFrames = 10;

} // namespace

int main(int argc, char** argv)
{
    const int exports = argc > 1 ? std::max(12, std::atoi(argv[1])) : 100;
    const int width = argc > 2 ? std::max(64, std::atoi(argv[2]) & ~15) : 1920;
    const std::string allocator = argc > 3 ? argv[3] : "studio";
    const bool trim = argc > 4 && std::string(argv[4]) == "trim";
    if (allocator == "tuned") {
        pipelinememory::tuneAllocator();
    } else if (allocator == "studio") {
        velmor::boundAllocatorArenas();
    } else if (allocator != "plain") {
        std::fprintf(stderr, "usage: %s [exports] [width] [studio|plain|tuned] [trim|keep]\n", argv[0]);
        return 2;
    }
    // The allocator is set before the application's threads.
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string clip = pipelinememory::writeCycleClip(dir.path().toStdString(), kFrames, width / 2, width / 4);
    if (clip.empty()) {
        return 1;
    }
    exporttest::Pipeline pipeline;
    if (!pipeline.gl.isValid()) {
        std::fprintf(stderr, "%s\n", pipeline.gl.error().c_str());
        return 1;
    }
    // The source is probed by the pipeline's reader, as the import does.
    SourceInfo info;
    if (!vetest::importSource(QString::fromStdString(clip), "clip", info)) {
        std::fprintf(stderr, "the clip could not be imported\n");
        return 1;
    }
    DataManager* dm = DataManager::instance();
    int finished = 0, failed = 0;
    QObject::connect(dm, &DataManager::stitchFinished, [&](QString) { ++finished; });
    QObject::connect(dm, &DataManager::stitchFailed, [&](QString) { ++failed; });
    const Snapshot start = snapshot();
    std::printf("%d exports at %d x %d, %s allocator%s; at start: resident %ld kB, heap %ld kB, %d threads\n", exports,
        width, width / 2, allocator.c_str(), trim ? ", trimmed" : "", start.residentKb, start.heapKb, start.threads);
    std::vector<long> heap, resident;
    for (int n = 0; n < exports; ++n) {
        pipelinememory::CycleExport e
            = pipelinememory::cycleExport(info, kFrames, width, width / 2, QString("queued%1").arg(n), dir.path());
        RenderConfig& config = e.config;
        OutputInfo& output = e.output;
        // Both codecs at every quality level, as a mixed queue has them.
        output.videoCodec = n % 2 ? OutputInfo::CODEC_H265 : OutputInfo::CODEC_H264;
        output.bitrateType = n % 3;
        const qint64 estimate
            = QtConcurrent::run([output, config] { return estimateExportBytes(output, config); }).result();
        const int before = finished + failed;
        QtConcurrent::run([config, output]() mutable { DataManager::instance()->startStitch(config, output); });
        const bool ok = exporttest::waitFor([&] { return finished + failed > before; }) && failed == 0;
        QFile::remove(dir.path() + "/" + output.fileName + ".mp4");
        if (trim) {
            malloc_trim(0);
        }
        const Snapshot s = snapshot();
        std::printf("export %3d %s: estimate %8lld, resident %7ld kB, heap %7ld kB, %d threads\n", n,
            ok ? "ok    " : "FAILED", (long long)estimate, s.residentKb, s.heapKb, s.threads);
        std::fflush(stdout);
        if (!ok) {
            return 1;
        }
        if (n >= 10) {
            heap.push_back(s.heapKb);
            resident.push_back(s.residentKb);
        }
    }
    const size_t half = heap.size() / 2;
    auto part = [](const std::vector<long>& v, size_t from, size_t to) {
        return std::vector<long>(v.begin() + long(from), v.begin() + long(to));
    };
    std::printf("per export, exports 10 to %zu: resident %.3f MB, heap %.3f MB\n", 10 + half,
        slopeMbPerCycle(part(resident, 0, half)), slopeMbPerCycle(part(heap, 0, half)));
    std::printf("per export, exports %zu to %d: resident %.3f MB, heap %.3f MB\n", 10 + half, exports - 1,
        slopeMbPerCycle(part(resident, half, resident.size())), slopeMbPerCycle(part(heap, half, heap.size())));
    return 0;
}
