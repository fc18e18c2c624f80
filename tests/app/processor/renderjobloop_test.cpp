// The render thread's job loop without GPU: queue collapse, end markers,
// re-initialisation, frame decimation, playback and writer pacing, cancel.
#include "app/processor/renderjobloop.h"
#include "app/project/data/renderjob.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the render job loop against a recording substitute for the GPU stages and checks which
// frames come out. A test builds jobs with makeJob, queues them with appendJob and calls process
// once per posted event; the loop calls back into FakeStages, which logs a kind and a number under
// a mutex. Tests about blocking run process on a second thread and watch the log or an atomic flag
// from the test thread. Where a loop is built, its stages are declared first, so they outlive the
// loop that holds a raw pointer to them.
QSharedPointer<RenderJob> makeJob(
    RenderJob::JobType type, int cur, bool canDrop = false, int first = 0, int last = 100, int source = 7)
{
    auto job = QSharedPointer<RenderJob>::create();
    job->jobType = type;
    job->start_idx = first;
    job->cur_idx = cur;
    job->end_idx = last;
    job->canDrop = canDrop;
    job->renderConfig.source_info.source_index = source;
    job->renderConfig.source_info.video_fps = 30.0;
    job->renderConfig.fps = 30.0;
    job->renderConfig.dst_width = 1920;
    job->renderConfig.dst_height = 960;
    return job;
}

// Records what the loop asks of the GPU side.
class FakeStages : public RenderJobStages {
public:
    void initRenderWorker(RenderJob& job) override { record("init", job.cur_idx); }
    void prepareJob(RenderJob& job) override { record("prepare", job.cur_idx); }
    void render(RenderJob& job) override
    {
        // Logged before the hook runs, so the frame already shows up in the log while a hook is
        // still busy.
        record("render", job.cur_idx);
        if (onRender) {
            onRender(job);
        }
    }
    void getRenderData(RenderJob& job) override { record("read", job.cur_idx); }
    void finishFrame(RenderJob& job) override { record("finish", job.cur_idx); }
    void jobFinished(QSharedPointer<RenderJob> job) override
    {
        // record() has released the mutex by the time the hook runs, so a hook may read the log
        // without deadlocking.
        record("done", job->cur_idx);
        if (onFinished) {
            onFinished(job);
        }
    }
    // Logs the percentage, not the frame, so frames("progress") yields values such as 15 and 75.
    void updateRenderProgress(QSharedPointer<RenderJob>, int percent) override { record("progress", percent); }
    void setRenderProgress(int frame) override { record("frame", frame); }
    // With no predicate set, no frame is dropped.
    bool dropFrame(const RenderJob& job) override { return dropping && dropping(job); }

    // Returns a copy made under the lock, so a test can poll it while process() is still logging
    // on another thread. Entries of one kind keep their call order; the order between kinds is not
    // visible here.
    std::vector<std::string> calls(const std::string& kind)
    {
        QMutexLocker lock(&mutex);
        std::vector<std::string> out;
        for (const auto& c : log) {
            if (c.first == kind) {
                out.push_back(std::to_string(c.second));
            }
        }
        return out;
    }
    // Takes no lock of its own: calls() locks the mutex, and QMutex is not recursive, so locking
    // here as well would deadlock.
    std::vector<int> frames(const std::string& kind)
    {
        std::vector<int> out;
        for (const auto& s : calls(kind)) {
            out.push_back(std::stoi(s));
        }
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        log.clear();
    }

    // The hooks are not covered by the mutex. Set them before the first process() call; they run
    // on whichever thread calls it.
    std::function<void(RenderJob&)> onRender;
    std::function<bool(const RenderJob&)> dropping;
    std::function<void(QSharedPointer<RenderJob>)> onFinished;

private:
    void record(const char* kind, int value)
    {
        QMutexLocker lock(&mutex);
        log.emplace_back(kind, value);
    }
    // Guards log only.
    QMutex mutex;
    std::vector<std::pair<std::string, int>> log;
};

// Polls `done` for up to 20 s; true once it holds.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns at once without
    // sleeping.
    while (!done()) {
        if (timer.elapsed() > 20000) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One row of the queue table: the droppable flags of the queued jobs and the frames expected out.
struct QueueCase {
    const char* name;
    std::vector<bool> dropFlags; // one job per entry, frame = position
    std::vector<int> taken; // frames taken by successive dequeues until empty
};

// A droppable job is skipped as long as another job waits behind it. For { true, false, true },
// job 0 gives way to job 1, job 1 may not be dropped, and job 2 is droppable but last, so 1 and 2
// are taken.
TEST(RenderJobLoopQueue, DropCollapseTable)
{
    const QueueCase cases[] = {
        { "drop drop keep", { true, true, false }, { 2 } },
        { "lone dropped job is kept", { true }, { 0 } },
        { "keep drop keep", { false, true, false }, { 0, 2 } },
        { "all dropped keeps the newest", { true, true, true }, { 2 } },
        { "none dropped", { false, false, false }, { 0, 1, 2 } },
        { "drop keep drop", { true, false, true }, { 1, 2 } },
        { "empty", {}, {} },
    };
    for (const auto& c : cases) {
        FakeStages stages;
        RenderJobLoop loop(&stages);
        // All jobs are queued before the first dequeue, because whether one is skipped depends on
        // what is waiting behind it.
        for (size_t i = 0; i < c.dropFlags.size(); ++i) {
            loop.appendJob(makeJob(RenderJob::JOB_PREVIEW, static_cast<int>(i), c.dropFlags[i]));
        }
        std::vector<int> taken;
        // An empty queue gives a null pointer, which ends the loop; for the "empty" row the body
        // never runs.
        while (auto job = loop.takeNextJob()) {
            taken.push_back(job->cur_idx);
        }
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(loop.queueSize(), 0) << c.name;
    }
}

TEST(RenderJobLoopQueue, EachPostedCallRendersAtMostOneJobAndEmptyCallsReturnAtOnce)
{
    FakeStages stages;
    RenderJobLoop loop(&stages);
    for (int i = 0; i < 3; ++i) {
        loop.appendJob(makeJob(RenderJob::JOB_PREVIEW, i, true));
    }
    // Three posted calls: the first renders the newest job, the other two find nothing.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 3; ++i) {
        loop.process();
    }
    // Jobs 0 and 1 were superseded by job 2, so they are neither rendered nor handed on.
    EXPECT_EQ(stages.frames("render"), std::vector<int>({ 2 }));
    EXPECT_EQ(stages.frames("done"), std::vector<int>({ 2 }));
    // Nothing here waits; the bound only leaves room for a loaded machine.
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST(RenderJobLoop, EndMarkerIsHandedOnAtOnceAndChangesNoState)
{
    FakeStages stages;
    RenderJobLoop loop(&stages);
    // Gives the loop a known state, frame 4 of item 7. The marker below carries frame 99 and item
    // 8, so anything it leaked into that state would show.
    loop.appendJob(makeJob(RenderJob::JOB_PREVIEW, 4));
    loop.process();
    // Forgets the preview's calls, so the checks below see only what the marker caused.
    stages.clear();

    // A writer that never writes would hold an export frame: the end marker must not wait.
    auto end = makeJob(RenderJob::JOB_END, 99, false, 0, 100, 8);
    loop.appendJob(end);
    QElapsedTimer timer;
    timer.start();
    loop.process();
    // The writer wait never ends by itself; the bound only leaves room for a
    // loaded machine.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(stages.frames("done"), std::vector<int>({ 99 }));
    EXPECT_TRUE(stages.calls("render").empty());
    EXPECT_TRUE(stages.calls("init").empty());
    EXPECT_TRUE(stages.calls("progress").empty());
    EXPECT_EQ(loop.lastFrame(), 4);
    EXPECT_EQ(loop.lastJobType(), RenderJob::JOB_PREVIEW);
    EXPECT_EQ(loop.sourceId(), 7);
    EXPECT_EQ(loop.pacedFrame(), 4);
}

TEST(RenderJobLoop, StagesRunInOrderWithProgress)
{
    FakeStages stages;
    RenderJobLoop loop(&stages);
    loop.appendJob(makeJob(RenderJob::JOB_PREVIEW, 0));
    loop.process();
    // One job reports progress twice, 15 and then 75 percent.
    EXPECT_EQ(stages.frames("progress"), std::vector<int>({ 15, 75 }));
    EXPECT_EQ(stages.frames("frame"), std::vector<int>({ 0 }));
    // Frame 0 is also the first frame of its range, which is why the worker is set up here.
    EXPECT_EQ(stages.frames("init").size(), 1u);
    EXPECT_EQ(stages.frames("prepare").size(), 1u);
    EXPECT_EQ(stages.frames("read").size(), 1u);
    EXPECT_EQ(stages.frames("finish").size(), 1u);
}

// One row describes the second job given to a fresh loop; first is its start_idx and cur its
// cur_idx.
struct InitCase {
    const char* name;
    RenderJob::JobType type;
    int source;
    int cur;
    int first;
    const char* request; // screenshot path
    int dstWidth;
    bool expectInit;
};

// An ordinary job sets the worker up again when its item changes or when it is the first frame of
// its range, as with cur 10 and first 10. A JOB_REFRESH is exempt from the first-frame rule: at
// frame 0 of range 0 it needs a screenshot path or a changed output width.
TEST(RenderJobLoop, ReinitialisationTable)
{
    // After a preview of item 7 at frame 0 (first frame 0) with output 1920 x 960.
    const InitCase cases[] = {
        { "same item, not first frame", RenderJob::JOB_PREVIEW, 7, 5, 0, "", 1920, false },
        { "same item, first frame", RenderJob::JOB_PREVIEW, 7, 0, 0, "", 1920, true },
        { "other item", RenderJob::JOB_PREVIEW, 8, 5, 0, "", 1920, true },
        { "new range of the same item", RenderJob::JOB_EXPORT, 7, 10, 10, "", 1920, true },
        { "re-render, same size, no request", RenderJob::JOB_REFRESH, 7, 0, 0, "", 1920, false },
        { "re-render with a screenshot request", RenderJob::JOB_REFRESH, 7, 0, 0, "/tmp/shot.jpg", 1920, true },
        { "re-render at another output size", RenderJob::JOB_REFRESH, 7, 0, 0, "", 1280, true },
    };
    for (const auto& c : cases) {
        FakeStages stages;
        RenderJobLoop loop(&stages);
        loop.appendJob(makeJob(RenderJob::JOB_PREVIEW, 0));
        loop.process();
        // The checks below compare totals of 1 or 2, which only mean something if the first job
        // accounted for exactly one setup.
        ASSERT_EQ(loop.initCount(), 1);
        auto job = makeJob(c.type, c.cur, false, c.first, 100, c.source);
        job->screenshotPath = c.request;
        job->renderConfig.dst_width = c.dstWidth;
        loop.appendJob(job);
        loop.process();
        EXPECT_EQ(loop.initCount(), c.expectInit ? 2 : 1) << c.name;
        // Both jobs are rendered whether or not the second one caused a setup.
        EXPECT_EQ(stages.frames("render").size(), 2u) << c.name;
    }
}

TEST(RenderJobLoop, DecimationStepTable)
{
    const std::pair<double, int> cases[] = {
        { 30.0, 10 },
        { 29.97, 10 },
        { 60.0, 20 },
        { 25.0, 8 },
        { 4.5, 2 },
        { 3.0, 1 },
        { 1.4, 1 },
        { 0.0, 1 },
        { -1.0, 1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RenderJobLoop::decimationStep(c.first), c.second) << c.first;
    }
}

TEST(RenderJobLoop, ThreeFramesPerSecondRendersEveryStepAndThePlaybackEnd)
{
    for (RenderJob::JobType type : { RenderJob::JOB_PREVIEW, RenderJob::JOB_PLAY }) {
        FakeStages stages;
        RenderJobLoop loop(&stages);
        for (int frame = 100; frame <= 129; ++frame) {
            auto job = makeJob(type, frame, false, 100, 129);
            // This type value turns decimation on. The step follows the item's 30 fps, not the
            // output rate set below: 30 / 3 = 10, hence frames 100, 110 and 120.
            job->renderConfig.em_videoType = 11;
            // A fast timer keeps playback pacing short.
            job->renderConfig.fps = 1000.0;
            loop.appendJob(job);
            loop.process();
        }
        std::vector<int> expected { 100, 110, 120 };
        // Frame 129 is off the step, but playback still renders the last frame of its range;
        // preview does not.
        if (type == RenderJob::JOB_PLAY) {
            expected.push_back(129);
        }
        EXPECT_EQ(stages.frames("render"), expected) << type;
        EXPECT_EQ(stages.frames("done"), expected) << type;
        // Every frame, rendered or not, is reported.
        EXPECT_EQ(stages.frames("frame").size(), 30u) << type;
    }
    // Bias estimation renders every frame.
    FakeStages stages;
    RenderJobLoop loop(&stages);
    // With a step of 10, frames 0 to 4 would yield only frame 0, so five renders show that bias
    // estimation switches decimation off.
    loop.setBiasEstimating(true);
    for (int frame = 0; frame < 5; ++frame) {
        auto job = makeJob(RenderJob::JOB_PREVIEW, frame, false, 0, 4);
        job->renderConfig.em_videoType = 11;
        loop.appendJob(job);
        loop.process();
    }
    EXPECT_EQ(stages.frames("render").size(), 5u);
}

TEST(RenderJobLoop, DroppedFramesAreReportedButNeitherRenderedNorHandedOn)
{
    FakeStages stages;
    // Keeps multiples of three: of frames 0 to 6, frames 1, 2, 4 and 5 are dropped.
    stages.dropping = [](const RenderJob& job) { return job.cur_idx % 3 != 0; };
    RenderJobLoop loop(&stages);
    for (int frame = 0; frame < 7; ++frame) {
        auto job = makeJob(RenderJob::JOB_PLAY, frame, false, 0, 6);
        job->renderConfig.fps = 1000.0;
        loop.appendJob(job);
        loop.process();
    }
    EXPECT_EQ(stages.frames("render"), std::vector<int>({ 0, 3, 6 }));
    EXPECT_EQ(stages.frames("done"), std::vector<int>({ 0, 3, 6 }));
    EXPECT_EQ(stages.frames("frame"), std::vector<int>({ 0, 1, 2, 3, 4, 5, 6 }));
    // A range's first frame still sets the worker up.
    EXPECT_EQ(stages.frames("init"), std::vector<int>({ 0 }));
}

// Playback normally ticks at the item's rate. Type 3 uses the output rate instead, 1000 / 25 = 40
// ms; type 11 runs at 3 per second, or at 120 while bias is estimated.
TEST(RenderJobLoop, PlaybackRateTable)
{
    struct Case {
        double itemFps;
        double outputFps;
        int videoType;
        bool bias;
        double intervalMs;
    } cases[] = {
        { 29.97, 30.0, 0, false, 1000.0 / 29.97 },
        { 60.0, 30.0, 0, false, 1000.0 / 60.0 },
        { 60.0, 25.0, 3, false, 40.0 },
        { 29.97, 30.0, 11, false, 1000.0 / 3.0 },
        { 29.97, 30.0, 11, true, 1000.0 / 120.0 },
    };
    for (const auto& c : cases) {
        FakeStages stages;
        RenderJobLoop loop(&stages);
        loop.setBiasEstimating(c.bias);
        auto job = makeJob(RenderJob::JOB_PLAY, 0);
        job->renderConfig.source_info.video_fps = c.itemFps;
        job->renderConfig.fps = c.outputFps;
        job->renderConfig.em_videoType = c.videoType;
        EXPECT_NEAR(1000.0 / RenderJobLoop::playbackRate(*job, c.bias), c.intervalMs, 1e-6);
        // Skips the 333 ms row, whose rate was already checked above, so the test does not sit
        // through a long tick.
        if (c.intervalMs < 100.0) {
            loop.appendJob(job);
            loop.process();
            EXPECT_NEAR(loop.playbackInterval(), c.intervalMs, 1e-3);
            // The meter is sized by the rounded output rate, not by the playback rate: the 60 fps
            // item with 30 fps output gives 30.
            EXPECT_EQ(loop.meterSize(), static_cast<int>(std::lround(c.outputFps)));
        }
    }
}

TEST(RenderJobLoop, PlaybackIsPacedByTheTimer)
{
    FakeStages stages;
    RenderJobLoop loop(&stages);
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < 6; ++frame) {
        auto job = makeJob(RenderJob::JOB_PLAY, frame, false, 0, 10);
        job->renderConfig.source_info.video_fps = 50.0; // 20 ms ticks
        loop.appendJob(job);
        loop.process();
    }
    // Each frame waits for the next tick: six frames take at least five intervals.
    EXPECT_GE(timer.elapsed(), 5 * 20 - 5);
    EXPECT_EQ(stages.frames("done").size(), 6u);
    EXPECT_EQ(loop.meterCount(), 6);
}

TEST(RenderJobLoop, ExportStaysAtMostOneFrameAheadOfASlowWriter)
{
    FakeStages stages;
    RenderJobLoop loop(&stages);
    // Guards handed, which the render side fills and the writer thread empties.
    QMutex queueMutex;
    std::deque<int> handed;
    std::atomic<bool> stop { false };
    // Starts below any frame number, so "nothing written yet" cannot be mistaken for frame 0.
    std::atomic<int> written { -2 };
    std::vector<int> writtenWhenHanded;
    stages.onFinished = [&](QSharedPointer<RenderJob> job) {
        // Sampled before the frame is queued, so the writer cannot yet have written this very
        // frame.
        writtenWhenHanded.push_back(written.load());
        QMutexLocker lock(&queueMutex);
        handed.push_back(job->cur_idx);
    };
    std::thread writer([&] {
        while (!stop.load()) {
            int frame = -1;
            {
                // The lock ends with this block, so the slow write below does not hold up the
                // handing on of frames.
                QMutexLocker lock(&queueMutex);
                if (!handed.empty()) {
                    frame = handed.front();
                    handed.pop_front();
                }
            }
            if (frame < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
            // Must come before setWriterProgress(): that call can release the loop at once, and
            // the next hand-over would then sample an outdated value.
            written.store(frame);
            loop.setWriterProgress(frame);
        }
    });
    const int frames = 12;
    for (int frame = 0; frame < frames; ++frame) {
        loop.appendJob(makeJob(RenderJob::JOB_EXPORT, frame, false, 0, frames - 1));
        loop.process();
    }
    stop.store(true);
    // The writer uses the loop and locals of this test, so it has to end before they are
    // destroyed.
    writer.join();
    ASSERT_EQ(writtenWhenHanded.size(), static_cast<size_t>(frames));
    // Frame k is handed on only once the writer has written frame k - 2: at most
    // the previous frame and this one are in flight.
    int waited = 0;
    // Starts at 2 because frames 0 and 1 have no frame k - 2 to wait for.
    for (int k = 2; k < frames; ++k) {
        EXPECT_GE(writtenWhenHanded[k], k - 2) << "frame " << k;
        waited += writtenWhenHanded[k] >= 0;
    }
    EXPECT_GT(waited, 0);
}

TEST(RenderJobLoop, CancelEndsTheWriterWaitAtOnceAndANewExportIsPacedAgain)
{
    FakeStages stages;
    RenderJobLoop loop(&stages);
    loop.appendJob(makeJob(RenderJob::JOB_EXPORT, 0, false, 0, 10));
    // The first frame of the export returns although no writer has reported anything.
    loop.process();
    // The writer never reports: frame 1 waits for it.
    loop.appendJob(makeJob(RenderJob::JOB_EXPORT, 1, false, 0, 10));
    // Stays queued behind the blocked frame, to show that cancelling also empties the queue.
    loop.appendJob(makeJob(RenderJob::JOB_EXPORT, 2, false, 0, 10));
    std::atomic<bool> returned { false };
    std::thread render([&] {
        loop.process();
        returned.store(true);
    });
    // Frame 1 has been rendered and now waits for the writer, which never
    // reports: without the cancel the call would never return.
    ASSERT_TRUE(waitUntil([&] { return stages.frames("finish") == std::vector<int>({ 0, 1 }); }));
    // Leaves time for a loop that does not wait to return and be caught by the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()) << "frame 1 should wait for the writer";
    QElapsedTimer timer;
    timer.start();
    loop.cancelRendering(); // waits for the running call
    render.join();
    EXPECT_TRUE(returned.load());
    // The wait polls every millisecond; the bound only leaves room for a
    // loaded machine to schedule the two threads.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(loop.isCancelled());
    EXPECT_EQ(loop.queueSize(), 0);
    // The frame whose wait was cut short is still handed on; frame 2, still in the queue, is not.
    EXPECT_EQ(stages.frames("done"), std::vector<int>({ 0, 1 }));

    // A new export range starts paced: its second frame waits for the writer again.
    loop.appendJob(makeJob(RenderJob::JOB_EXPORT, 20, false, 20, 30, 9));
    loop.process();
    // Processing a new job after the cancel clears the cancelled state.
    EXPECT_FALSE(loop.isCancelled());
    loop.appendJob(makeJob(RenderJob::JOB_EXPORT, 21, false, 20, 30, 9));
    // Still true from the first thread; without the reset the check that frame 21 is waiting would
    // fail.
    returned.store(false);
    std::thread second([&] {
        loop.process();
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(returned.load());
    // This report is what releases frame 21; without it the join below would block.
    loop.setWriterProgress(20);
    second.join();
    EXPECT_TRUE(returned.load());
}

TEST(RenderJobLoop, CancelEndsThePlaybackWait)
{
    FakeStages stages;
    RenderJobLoop loop(&stages);
    // One frame every ten seconds: the first tick comes after one interval,
    // so only the cancel can end the wait early.
    auto job = makeJob(RenderJob::JOB_PLAY, 0);
    // 1000 / 0.1 gives an interval of 10000 ms.
    job->renderConfig.source_info.video_fps = 0.1;
    loop.appendJob(job);
    // Started before the thread, so it covers the whole call. The 5000 ms bound is half an
    // interval, which a call ended by its tick could not meet.
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::atomic<bool> returned { false };
    std::thread render([&] {
        loop.process();
        returned.store(true);
    });
    // Cancel once the frame is rendered and waits for its tick.
    ASSERT_TRUE(waitUntil([&] { return stages.frames("finish") == std::vector<int>({ 0 }); }));
    EXPECT_FLOAT_EQ(loop.playbackInterval(), 10000.0f);
    EXPECT_FALSE(returned.load());
    loop.cancelRendering();
    render.join();
    EXPECT_LT(sinceStart.elapsed(), 5000) << "the call ended with the tick, not with the cancel";
    EXPECT_TRUE(loop.isCancelled());
    // As with the writer wait, a cancelled playback wait still hands on the frame already
    // rendered.
    EXPECT_EQ(stages.frames("done"), std::vector<int>({ 0 }));
}

} // namespace
