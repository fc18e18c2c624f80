// Closing the editor tears the preview's pipeline down with the view: the
// main window deletes its preview view, whose destructor stops and joins the
// reader, render, sound and writer threads. Whatever the pipeline is doing at
// that moment (playing a clip, reading the first frame of a newly opened
// item, nothing), the view must go at once and the process must live on.
// Each case starts its own view (and so its own pipeline) on a camera clip.

#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "app/vesignaler.h"
#include "cameraclip/cameraclip.h"
#include "tests/app/preview/clipitem.h"
#include "stills/stillfixtures.h"
#include "widgetkit/widgetkit_fixtures.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A clip long enough that its playback is still running when the view goes
// (240 frames at 30 frames per second).
constexpr int kLens = 240, kFrames = 240;

const std::string& clipPath()
{
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.path().toStdString() + "/VID_20230501_120000.mp4";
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

} // namespace

TEST_P(PreviewCloseTest, TheViewGoesAtOnceWhateverThePipelineIsDoing)
{
    const CloseCase c = GetParam();
    const std::string clip = clipPath();

    // The editor's arrangement: the view is a child of the window that is deleted.
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<PreviewOpenglWidget> view = new PreviewOpenglWidget(window);
    layout->addWidget(view);
    window->resize(640, 400);
    window->show();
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
