// The pipeline's memory over repeated starts and stops: FrameworkCore made,
// used for a short export and torn down again and again on one preview
// context, as the editor's preview does at every opening. In a process of its
// own, so that no earlier test's threads and allocator arenas blur the figure.
// What a cycle keeps is read from the allocator (bytes still allocated) and
// from resident memory, as growth per cycle over several cycles after a
// warm-up, so that neither a loaded machine nor the timing of the threads'
// frees decides the result.

#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "base/velog.h"
#include "exportpipeline.h"
#include "processmemory.h"
#include "support/gl_test_context.h"
#include "support/importedsource/importedsource.h"
#include "videofixture/videofixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string writeClip(const QTemporaryDir& dir, int frames)
{
    vetest::TestVideoSpec spec;
    spec.width = 256;
    spec.height = 128;
    spec.frames = frames;
    spec.audio = true;
    const std::string path = dir.path().toStdString() + "/clip.mp4";
    std::string error;
    EXPECT_TRUE(vetest::writeTestVideo(path, spec, &error)) << error;
    return path;
}

// A 3840 x 1920 H.264 export of the whole clip into `folder`.
void prepareExport(const std::string& clip, const QString& folder, const QString& name, int frames,
    RenderConfig& config, OutputInfo& output)
{
    SourceInfo info;
    EXPECT_TRUE(vetest::importSource(QString::fromStdString(clip), "clip", info));
    config.source_info = info;
    config.start_frm_idx = 0;
    config.end_frm_idx = frames - 1;
    config.dst_width = output.width = 3840;
    config.dst_height = output.height = 1920;
    output.taskId = name;
    output.outputType = OutputInfo::OUTPUT_VIDEO;
    output.videoCodec = OutputInfo::CODEC_H264;
    output.fps = 30.0;
    output.outputFolder = folder;
    output.fileName = name;
}

} // namespace

using pipelinememory::slopeMbPerCycle;
using pipelinememory::snapshot;
using pipelinememory::Snapshot;

// Starting and stopping the pipeline on the same preview context (as every
// opening of the editor's preview does) frees the render thread's GPU engines
// and their objects each time: resident memory stays flat over repeated
// cycles, each with a short export at 3840 x 1920.
TEST(PipelineMemory, RepeatedPipelineCyclesKeepMemoryFlat)
{
    // Every cycle starts new threads; with an allocator arena per thread the
    // freed memory of each would stay mapped and hide what is kept for good.
    mallopt(M_ARENA_MAX, 2);
    // Large blocks (frames, textures) are mapped for themselves and given back
    // when freed. With the allocator's sliding threshold a freed frame raises
    // it, the next frames then come from the arena and stay there as free but
    // resident pages: resident memory flipped between two levels 45 MB apart
    // from one cycle to the next while the heap did not move.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    vetest::GlTestContext preview;
    ASSERT_TRUE(preview.isValid()) << preview.error();
    QTemporaryDir dir;
    constexpr int frames = 2;
    const std::string clip = writeClip(dir, frames);
    auto cycle = [&](int n) {
        auto core = std::make_unique<FrameworkCore>();
        core->moveToThread(core.get());
        core->start();
        core->init(preview.context());
        RenderConfig config;
        OutputInfo output;
        prepareExport(clip, dir.path(), QString("cycle%1").arg(n), frames, config, output);
        QSignalSpy finishedSpy(DataManager::instance(), &DataManager::stitchFinished);
        QSignalSpy failedSpy(DataManager::instance(), &DataManager::stitchFailed);
        DataManager::instance()->startStitch(config, output);
        const bool finished = exporttest::waitFor([&] { return finishedSpy.count() + failedSpy.count() > 0; })
            && finishedSpy.count() == 1;
        // The owner's teardown (as the preview widget does it).
        emit DataManager::instance()->destroyWorkers(true);
        QObject::disconnect(core.get(), nullptr, nullptr, nullptr);
        QObject::disconnect(DataManager::instance(), nullptr, core.get(), nullptr);
        core->quit();
        core->wait();
        core.reset();
        return finished;
    };
    // Each worker that goes logs whether it went without freeing its engines.
    std::atomic<int> destroyed { 0 }, leaked { 0 };
    velog_output_to_callback([&](const char* line) {
        const std::string text(line);
        destroyed += text.find("RenderWorker destroy") != std::string::npos ? 1 : 0;
        leaked += text.find("destroyed without shutDown") != std::string::npos ? 1 : 0;
    });
    struct CallbackOff {
        ~CallbackOff()
        {
            velog_flush();
            velog_output_to_callback({});
        }
    } callbackOff;
    // Without the engines freed on the render thread the program's heap grew
    // by 4.9 MB a cycle here (resident memory by 4.3 to 6.4 MB); with them
    // it grows by about 0.02 MB.
    constexpr int kWarm = 2, kCycles = 6;
    constexpr double kFlatHeapMb = 1.0, kFlatResidentMb = 2.0;
    for (int n = 0; n < kWarm; ++n) {
        ASSERT_TRUE(cycle(n));
    }
    const Snapshot first = snapshot();
    std::vector<long> heap { first.heapKb }, resident { first.residentKb };
    Snapshot last = first;
    for (int n = kWarm; n < kWarm + kCycles; ++n) {
        ASSERT_TRUE(cycle(n));
        last = snapshot();
        heap.push_back(last.heapKb);
        resident.push_back(last.residentKb);
        std::printf("[ cycle %d  ] heap %ld kB, resident %ld kB, %d threads\n", n, last.heapKb, last.residentKb,
            last.threads);
    }
    ASSERT_GT(first.heapKb, 0);
    ASSERT_GT(first.residentKb, 0);
    const double heapMb = slopeMbPerCycle(heap);
    const double residentMb = slopeMbPerCycle(resident);
    std::printf("[ measured ] over %d pipeline cycles: heap %.3f MB and resident memory %.3f MB per cycle\n", kCycles,
        heapMb, residentMb);
    EXPECT_LT(heapMb, kFlatHeapMb);
    EXPECT_LT(residentMb, kFlatResidentMb);
    // Every thread a cycle starts has ended with it (a thread of a shared
    // pool may still be on its way out).
    EXPECT_LE(last.threads, first.threads + 1);
    velog_flush();
    EXPECT_EQ(destroyed.load(), kWarm + kCycles);
    EXPECT_EQ(leaked.load(), 0);
}
