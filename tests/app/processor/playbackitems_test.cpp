// Playback frames keep the item they were read for, on the real FrameworkCore
// (reader, render and audio threads, the preview's context from the test):
// item A plays, and while some of its frames are still on their way to the
// coordinator the user opens item B. Those frames are neither stitched with
// B's configuration nor handed over as B's frames, so B's stored frame index
// stays where B was opened.

#include "app/processor/frameworkcore.h"
#include "app/processor/renderworker.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "app/sourcereader/sourcereader.h"
#include "base/stuckwork.h"
#include "exportpipeline.h"
#include "media_io/ffmpeg/avdata.h"
#include "support/importedsource/importedsource.h"
#include "videofixture/videofixture.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using exporttest::Pipeline;
using exporttest::waitFor;

const QString kItemA = QStringLiteral("item-a");
const QString kItemB = QStringLiteral("item-b");
constexpr int kOpenedAt = 5; // B's stored frame

std::string writeClip(const QTemporaryDir& dir, const std::string& name, int frames)
{
    vetest::TestVideoSpec spec;
    spec.width = 256;
    spec.height = 128;
    spec.frames = frames;
    spec.audio = true;
    const std::string path = dir.path().toStdString() + "/" + name + ".mp4";
    std::string error;
    EXPECT_TRUE(vetest::writeTestVideo(path, spec, &error)) << error;
    return path;
}

RenderConfig item(const std::string& clip, const QString& uuid, int index, int frame)
{
    RenderConfig config;
    EXPECT_TRUE(vetest::importSource(QString::fromStdString(clip), uuid, config.source_info));
    config.source_info.source_index = index;
    config.cur_frm_idx = frame;
    config.start_frm_idx = 0;
    config.end_frm_idx = int(config.source_info.frame_count) - 1;
    return config;
}

struct Frame {
    RenderJob::JobType type;
    QString uuid;
    int frame;
    int storedFrameOfB; // B's stored frame index when the frame was handed over
};

// What went where: frames rendered (render thread) and handed over by the store (GUI thread).
struct Trace {
    QMutex mutex;
    std::vector<Frame> rendered;
    std::vector<Frame> handed;
};

} // namespace

TEST(PlaybackItems, FramesOfAnItemLeftWhileTheyWereOnTheirWayAreNotTheNewItems)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    DataManager* dm = DataManager::instance();
    dm->clear();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RenderConfig a = item(writeClip(dir, "clip_a", 240), kItemA, 0, 0);
    const RenderConfig b = item(writeClip(dir, "clip_b", 30), kItemB, 1, kOpenedAt);
    dm->addRenderConfig(a, false);
    dm->addRenderConfig(b, false);

    Trace trace;
    RenderWorker* render = p.core->renderWorker();
    const RenderWorker::LayoutRenderer inner = render->layoutRenderer();
    render->setLayoutRenderer(
        [inner, &trace](RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out) {
            {
                QMutexLocker lock(&trace.mutex);
                trace.rendered.push_back({ job.jobType, job.renderConfig.source_info.uuid, job.cur_idx, -1 });
            }
            return inner(job, lenses, out);
        });
    QObject context;
    QObject::connect(dm, &DataManager::stitchFrameFinished, &context, [&](QSharedPointer<RenderJob> job) {
        if (!job || !job->avData || job->jobType == RenderJob::JOB_END) {
            return;
        }
        const int storedFrameOfB = dm->getRenderConfigByIndex(1).cur_frm_idx;
        QMutexLocker lock(&trace.mutex);
        trace.handed.push_back({ job->jobType, job->renderConfig.source_info.uuid, job->cur_idx, storedFrameOfB });
    });
    const auto handed = [&](const QString& uuid, RenderJob::JobType type) {
        QMutexLocker lock(&trace.mutex);
        int n = 0;
        for (const Frame& f : trace.handed) {
            n += f.uuid == uuid && f.type == type;
        }
        return n;
    };
    // Picture frames of A's playback the reader has sent to the coordinator.
    std::atomic<int> read { 0 };
    QObject::connect(
        p.core->sourceReader(), &SourceReader::readerFrameReady, &context,
        [&read](QSharedPointer<RenderJob> job) {
            if (job && job->jobType == RenderJob::JOB_PLAY && job->avData && job->avData->mediaType == 0
                && job->renderConfig.source_info.uuid == kItemA) {
                ++read;
            }
        },
        Qt::DirectConnection);

    // A is opened and plays.
    ASSERT_TRUE(waitFor([&] { return render->isInitialized(); }, 30000));
    dm->startPreview(0, 0, false, true);
    ASSERT_TRUE(waitFor([&] { return handed(kItemA, RenderJob::JOB_PREVIEW) >= 1; }, 60000));
    dm->startContinuousPreview(0);
    ASSERT_TRUE(waitFor([&] { return handed(kItemA, RenderJob::JOB_PLAY) >= 3; }, 60000));

    // The coordinator is held while more of A's frames are read: they wait in
    // its queue, on their way, when B is opened.
    QSemaphore entered;
    QSemaphore gate;
    QMetaObject::invokeMethod(
        p.core.get(),
        [&] {
            entered.release();
            gate.acquire();
        },
        Qt::QueuedConnection);
    struct Release {
        QSemaphore& gate;
        ~Release() { gate.release(); } // never leaves the coordinator held, even when an assertion fails
    } release { gate };
    ASSERT_TRUE(entered.tryAcquire(1, 30000));
    const int before = read.load();
    waitFor([&] { return read.load() - before >= 2; }, 20000);
    const int inFlight = read.load() - before;
    ASSERT_GE(inFlight, 1) << "no frame of A was on its way";
    dm->startPreview(1, -1, false, true);
    gate.release();
    ASSERT_TRUE(waitFor([&] { return handed(kItemB, RenderJob::JOB_PREVIEW) >= 1; }, 60000));
    waitFor([] { return false; }, 500);

    std::printf("[ frames   ] %d of A's frames on their way when B was opened\n", inFlight);
    QMutexLocker lock(&trace.mutex);
    for (const Frame& f : trace.handed) {
        SCOPED_TRACE(testing::Message() << "handed over: type " << int(f.type) << ", item " << f.uuid.toStdString()
                                        << ", frame " << f.frame);
        // B's frame index moves only with B's own frame.
        EXPECT_EQ(f.storedFrameOfB, kOpenedAt);
        if (f.uuid == kItemB) {
            EXPECT_EQ(f.type, RenderJob::JOB_PREVIEW);
            EXPECT_EQ(f.frame, kOpenedAt);
        }
    }
    for (const Frame& f : trace.rendered) {
        // Nothing read for A is stitched with B's configuration.
        EXPECT_FALSE(f.uuid == kItemB && f.type == RenderJob::JOB_PLAY) << "frame " << f.frame;
    }
    EXPECT_EQ(dm->getRenderConfigByIndex(1).cur_frm_idx, kOpenedAt);
    lock.unlock();
    dm->stopStitch();
    waitFor([] { return false; }, 300);
    dm->clear();
}

// A stream reader the pipeline's teardown leaves behind (stuck on a read)
// keeps the probe of the render worker it was given. Once the teardown has
// freed the render worker, the probe answers "not working" without reaching
// it: the reader's wait for the pipeline ends instead of calling into freed
// memory.
TEST(PipelineTeardown, AReaderLeftBehindNoLongerAsksTheFreedRenderWorker)
{
    std::shared_ptr<const std::function<bool()>> probe;
    std::weak_ptr<const std::function<bool()>> held;
    {
        Pipeline p;
        ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
        probe = p.core->sourceReader()->pipelineActivity();
        ASSERT_TRUE(probe && *probe);
        EXPECT_FALSE((*probe)()) << "an idle render thread is not working";
        held = probe;
    }
    // The pipeline and its render worker are gone; a reader holding the probe asks on.
    ASSERT_FALSE(held.expired());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_FALSE((*probe)()) << "ask " << i;
    }
}

// The stream reader's thread is stuck (a read the system does not end) as
// the pipeline goes: the teardown leaves it behind after the grace time. The
// store's requests (probing an added item, opening an item's files) no
// longer reach it: without a pipeline no probe is connected (the import
// panel then waits for the next pipeline instead of refusing every item),
// and an item opened by the next pipeline is opened by that pipeline's
// reader alone, never also by the stuck one.
TEST(PipelineTeardown, AReaderLeftBehindNoLongerTakesTheStoresRequests)
{
    // Shared with the reader's thread, which ends after the test body.
    struct Held {
        std::atomic<bool> entered { false };
        std::atomic<bool> release { false };
        std::atomic<bool> left { false };
    };
    const auto held = std::make_shared<Held>();
    struct Release {
        std::shared_ptr<Held> held;
        ~Release() { held->release = true; }
    } release { held };
    DataManager* dm = DataManager::instance();
    const int stuckBefore = velmor::stuckwork::count();
    SourceReader* stuck = nullptr;
    {
        Pipeline p;
        ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
        ASSERT_TRUE(dm->isSourceProbeConnected());
        stuck = p.core->sourceReader();
        QMetaObject::invokeMethod(
            p.core->sourceReader(),
            [held] {
                held->entered = true;
                QElapsedTimer waited;
                waited.start();
                while (!held->release.load() && waited.elapsed() < 60000) {
                    QThread::msleep(5);
                }
                held->left = true;
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(waitFor([&] { return held->entered.load(); }, 10000)) << "the reader's thread was not reached";
    }
    // Left behind, the reader is never freed: it may be looked at below.
    ASSERT_GT(velmor::stuckwork::count(), stuckBefore) << "the stuck reader was not left behind";
    EXPECT_FALSE(dm->isSourceProbeConnected()) << "the store still probes through the reader left behind";

    // The next pipeline opens an item: its own reader answers, and only it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        Pipeline next;
        ASSERT_TRUE(next.gl.isValid()) << next.gl.error();
        SourceInfo info = item(writeClip(dir, "clip_after", 12), kItemA, 0, 0).source_info;
        emit dm->openReader(info);
        EXPECT_FALSE(next.core->sourceReader()->readers().isEmpty()) << "the next pipeline's reader did not open it";
        EXPECT_TRUE(stuck->readers().isEmpty()) << "the reader left behind opened the item too";
    }
    held->release = true;
    EXPECT_TRUE(waitFor([&] { return held->left.load(); }, 10000));
}
