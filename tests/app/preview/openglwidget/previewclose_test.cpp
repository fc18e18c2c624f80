// Closing the editor tears the preview's pipeline down with the view: the
// main window deletes its preview view, whose destructor stops and joins the
// reader, render, sound and writer threads. Whatever the pipeline is doing at
// that moment (playing a clip, reading the first frame of a newly opened
// item, nothing), the view must go at once and the process must live on.
// Each case starts its own view (and so its own pipeline) on a camera clip.

#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/processor/frameworkcore.h"
#include "app/processor/renderworker.h"
#include "app/processor/writerworker.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "app/sourcereader/sourcereader.h"
#include "app/vesignaler.h"
#include "base/stuckwork.h"
#include "cameraclip/cameraclip.h"
#include "tests/app/preview/clipitem.h"
#include "tests/support/heldwork.h"
#include "stills/stillfixtures.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A clip long enough that its playback is still running when the view goes
// (240 frames at 30 frames per second).
constexpr int kLens = 240, kFrames = 240;

const std::string& clipPath()
{
    // In the program's own folder, which goes before the process ends even
    // when it ends without its destructors (work left behind).
    static const std::string path = [] {
        const std::string p = ::testing::TempDir() + "VID_20230501_120000.mp4";
        const bool written = vetest::writePanoramaCameraClip(p, vetest::syntheticPanorama(2 * kLens, kLens), kLens, kFrames);
        EXPECT_TRUE(written) << p;
        return p;
    }();
    return path;
}

enum class Moment { Playing, RightAfterOpening, Idle };

struct CloseCase {
    const char* name;
    Moment moment;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class PreviewCloseTest : public ::testing::TestWithParam<CloseCase> {
};

// The editor's arrangement: the view is a child of the window that is
// deleted. Shown; the window is the caller's.
QWidget* showView(PreviewOpenglWidget*& view)
{
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new PreviewOpenglWidget(window);
    layout->addWidget(view);
    window->resize(640, 400);
    window->show();
    return window;
}

} // namespace

TEST_P(PreviewCloseTest, TheViewGoesAtOnceWhateverThePipelineIsDoing)
{
    const CloseCase c = GetParam();
    const std::string clip = clipPath();

    PreviewOpenglWidget* shown = nullptr;
    QWidget* window = showView(shown);
    const QPointer<PreviewOpenglWidget> view = shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(view->frameworkCore()) << "the view starts the pipeline";

    RenderConfig item = previewfx::importClipItem(clip);
    ASSERT_EQ(item.source_info.frame_count, kFrames);
    item.dst_width = 2 * kLens;
    item.dst_height = kLens;
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(item, false);
    VeSignaler::instance()->setMediaEmpty(false);

    DataManager::instance()->startPreview(0, 0, false, true);
    if (c.moment != Moment::RightAfterOpening) {
        ASSERT_TRUE(vetest::waitForEvents([&] { return view->shownFrameCount() >= 1; }, 120000));
    }
    if (c.moment == Moment::Playing) {
        const int shown = view->shownFrameCount();
        DataManager::instance()->startContinuousPreview(0);
        ASSERT_TRUE(vetest::waitForEvents([&] { return view->shownFrameCount() >= shown + 3; }, 120000));
        ASSERT_EQ(DataManager::instance()->getCurJobType(), RenderJob::JOB_PLAY);
        // Far from the clip's end: the reader still has most of the range to read.
        ASSERT_LT(view->shownFrameCount(), kFrames / 2);
    }
    vetest::saveScreenshot(window, QStringLiteral("preview_close_%1").arg(QString::fromLatin1(c.name)));

    // A close that deadlocks never returns: the watchdog ends the test as failed.
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return closed; })) {
            std::fprintf(stderr, "FAILED: %s: closing the view hung on the pipeline's threads\n", c.name);
            std::fflush(stderr);
            std::_Exit(1);
        }
    });
    QElapsedTimer closing;
    closing.start();
    delete window;
    const double seconds = double(closing.elapsed()) / 1000.0;
    {
        std::lock_guard<std::mutex> lock(m);
        closed = true;
    }
    cv.notify_one();
    watchdog.join();
    std::printf("[ measured ] %s: the view went in %.2f s\n", c.name, seconds);
    EXPECT_TRUE(view.isNull());
    // A reader that was left reading waits for render progress that no longer
    // comes, and gave up only after tens of seconds (its 20 s limit); half of
    // that leaves a loaded machine room to tear the pipeline down.
    EXPECT_LT(seconds, 10.0) << "closing hung on the pipeline's threads";

    // What was still queued for the gone pipeline is dropped without harm.
    vetest::waitForEvents([] { return false; }, 300);
    DataManager::instance()->clear();
    VeSignaler::instance()->setMediaEmpty(true);
}

INSTANTIATE_TEST_SUITE_P(Moments, PreviewCloseTest,
    ::testing::Values(CloseCase { "playing", Moment::Playing },
        CloseCase { "right_after_opening", Moment::RightAfterOpening }, CloseCase { "idle", Moment::Idle }),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// The pipeline's own thread is stuck (in the open of an export's file on a
// share that stopped answering, say) as the editor closes: the view leaves the
// whole pipeline behind after the grace time. Its workers are left behind
// with it: the store's requests (probing an added item, opening an item's
// files, the writer's progress) no longer reach its reader and render worker,
// so a next editor's pipeline alone answers them, and their threads end. Let
// go, the pipeline's thread ends too and runs nothing it was sent meanwhile.
TEST(PreviewLeftBehind, APipelineLeftBehindTakesNoMoreOfTheStoresRequests)
{
    const std::string clip = clipPath();
    PreviewOpenglWidget* view = nullptr;
    QWidget* window = showView(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    FrameworkCore* core = view->frameworkCore();
    ASSERT_TRUE(core) << "the view starts the pipeline";
    DataManager* dm = DataManager::instance();
    const RenderConfig item = previewfx::importClipItem(clip);
    ASSERT_GT(item.source_info.frame_count, 0);
    ASSERT_TRUE(dm->isSourceProbeConnected());

    // Shared with the pipeline's thread, which ends after the test body.
    const auto held = std::make_shared<vetest::HeldWork>();
    const vetest::LetGoAtEnd letGo { held };
    const auto runs = std::make_shared<std::atomic<int>>(0);
    QMetaObject::invokeMethod(core, [held] { held->hold(); }, Qt::QueuedConnection);
    ASSERT_TRUE(vetest::waitForEvents([&] { return held->entered.load(); }, 10000)) << "the pipeline's thread was not reached";
    // Queued behind the stuck call: never to run once the pipeline is left behind.
    QMetaObject::invokeMethod(core, [runs] { ++*runs; }, Qt::QueuedConnection);

    // Left behind, the pipeline and its workers are never freed: they may be looked at below.
    SourceReader* reader = core->sourceReader();
    RenderWorker* render = core->renderWorker();
    WriterWorker* writer = core->writerWorker();
    const int stuckBefore = velmor::stuckwork::count();
    delete window;
    ASSERT_GT(velmor::stuckwork::count(), stuckBefore) << "the stuck pipeline was not left behind";

    EXPECT_FALSE(dm->isSourceProbeConnected()) << "the store still probes through the reader left behind";
    SourceInfo info = item.source_info;
    emit dm->openReader(info);
    EXPECT_TRUE(reader->readers().isEmpty()) << "the reader left behind opened the item";
    const int progress = render->writerProgress();
    emit dm->setWriterProgress(progress + 41);
    EXPECT_EQ(render->writerProgress(), progress) << "the render worker left behind took the writer's progress";
    // Its workers' threads end; the pipeline's own is held.
    EXPECT_TRUE(vetest::waitForEvents([&] { return reader->isFinished() && render->isFinished() && writer->isFinished(); },
        30000))
        << "a worker of the pipeline left behind runs on";

    held->release = true;
    EXPECT_TRUE(vetest::waitForEvents([&] { return held->left.load() && core->isFinished(); }, 30000))
        << "the pipeline's thread did not end once let go";
    EXPECT_EQ(runs->load(), 0) << "a call queued to the pipeline left behind ran";
    dm->clear();
}

// The render thread is in a frame that takes longer than the grace time (a
// slow machine compiling the first frame's shaders) as the editor closes: the
// view leaves the render worker behind and frees the rest of the pipeline.
// Let go, the frame ends on a worker whose reader, writer, sound worker, hub
// and view are gone: it reaches none of them, and its thread ends.
TEST(PreviewLeftBehind, ARenderFrameThatOutlivesTheViewEndsWithoutHarm)
{
    const std::string clip = clipPath();
    PreviewOpenglWidget* view = nullptr;
    QWidget* window = showView(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    FrameworkCore* core = view->frameworkCore();
    ASSERT_TRUE(core) << "the view starts the pipeline";
    RenderWorker* render = core->renderWorker();
    ASSERT_TRUE(render);

    // Shared with the render thread, which ends its frame after the view is gone.
    const auto held = std::make_shared<vetest::HeldWork>();
    const vetest::LetGoAtEnd letGo { held };
    const auto frames = std::make_shared<std::atomic<int>>(0);
    const RenderWorker::LayoutRenderer draw = render->layoutRenderer();
    render->setLayoutRenderer(
        [held, frames, draw](RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out) {
            if (frames->fetch_add(1) == 0) {
                held->hold();
            }
            return draw ? draw(job, lenses, out) : true;
        });

    RenderConfig item = previewfx::importClipItem(clip);
    ASSERT_GT(item.source_info.frame_count, 0);
    item.dst_width = 2 * kLens;
    item.dst_height = kLens;
    DataManager* dm = DataManager::instance();
    dm->clear();
    dm->addRenderConfig(item, false);
    VeSignaler::instance()->setMediaEmpty(false);
    dm->startPreview(0, 0, false, true);
    ASSERT_TRUE(vetest::waitForEvents([&] { return held->entered.load(); }, 120000)) << "no frame was drawn";

    const int stuckBefore = velmor::stuckwork::count();
    delete window;
    ASSERT_GT(velmor::stuckwork::count(), stuckBefore) << "the render thread was not left behind";

    held->release = true;
    // Left behind, the worker is never freed: its thread may be looked at.
    EXPECT_TRUE(vetest::waitForEvents([&] { return held->left.load() && render->isFinished(); }, 30000))
        << "the render thread left behind runs on";
    // What it queued meanwhile is delivered (and dropped) without harm.
    vetest::waitForEvents([] { return false; }, 500);
    dm->clear();
    VeSignaler::instance()->setMediaEmpty(true);
}
