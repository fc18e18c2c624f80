// A 20-item project opened from the start page to its first preview frame:
// the studio's own start-up runs in this process (temporary home), the
// project is made once through the editor (20 camera clips imported), and
// each iteration goes back to the start page and opens it again, timing the
// double click to the first rendered frame.
#include "app/config.h"
#include "app/import/importwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectwidget.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/button/toolbutton.h"
#include "importfiles/importfiles.h"
#include "studio_home.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

namespace fx = vetest::importfiles;

namespace {

// Drives the application through its own widgets on the GUI thread, with QTest::qWaitFor turning
// the event loop until each step shows its effect. The editor left open by the making of the
// project, or by the previous iteration, is closed at the start of the next one, before the clock
// starts.
constexpr int kItems = 20;

// Null while there is no editor window, which the waits below use as the sign of being back on the
// start page. Ask again after each step instead of keeping the pointer.
MainWindow* editor()
{
    return qobject_cast<MainWindow*>(VeApplication::instance()->getMainWindow());
}

ProjectWidget* startPage()
{
    return qobject_cast<ProjectWidget*>(VeApplication::instance()->getProjectWidget());
}

// Leaves the editor open with the new project. True needs both the drained import and all kItems
// in the store, so a clip that was refused counts as a failure.
bool makeProject(const QString& folder)
{
    ProjectWidget* page = startPage();
    page->onNewProjectBtnClicked();
    if (!QTest::qWaitFor([] { return editor() && editor()->isVisible(); }, 30000)) {
        return false;
    }
    QStringList clips;
    for (int i = 0; i < kItems; ++i) {
        // The number is padded to two digits: i = 7 gives 07, so the names differ and sort in the
        // order of i.
        const QString clip = folder + QStringLiteral("/D360_20240101_1200%1_000001.mp4").arg(i, 2, 10, QChar('0'));
        if (!fx::writeFisheyeClip(clip.toStdString(), fx::knownPanorama(), 240, 3)) {
            return false;
        }
        clips << clip;
    }
    // The spy is set up before the files are dropped, so a signal sent during that call is counted
    // too.
    QSignalSpy drained(editor()->importWidget(), &ImportWidget::importDrained);
    editor()->importWidget()->onDragFiles(clips);
    return QTest::qWaitFor([&] { return drained.count() > 0; }, 300000)
        && DataManager::instance()->getRenderConfigCount() == kItems;
}

void BM_OpenTwentyItemProjectToFirstFrame(benchmark::State& state)
{
    // Static like the result, so the clips stay on disk for every later open.
    static QTemporaryDir clips;
    static bool made = makeProject(clips.path());
    if (!made) {
        state.SkipWithError("the project could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (editor()) {
            editor()->onProjectBtnClicked();
        }
        ProjectWidget* page = startPage();
        QTest::qWaitFor([&] { return !editor() && page->isVisible() && page->listModel()->rowCount() > 0; }, 60000);
        // Created after the return to the start page, so frames of the earlier editor session do
        // not end the wait.
        QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        page->onItemDoubleClicked(page->listModel()->index(0, 0));
        const bool shown = QTest::qWaitFor([&] { return frames.count() > 0; }, 120000);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        // A first frame is not enough: the store must also hold all 20 items again.
        if (!shown || DataManager::instance()->getRenderConfigCount() != kItems) {
            state.SkipWithError("the reopened project showed no frame");
            break;
        }
    }
}
BENCHMARK(BM_OpenTwentyItemProjectToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Declared before the application and so destroyed after it; the home is also switched before
    // the application object is constructed.
    QTemporaryDir home;
    benchhome::useHome(home.path());
    VeApplication app(argc, argv);
    app.createServices();
    if (!app.init()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
