// The studio's own start-up in this process (temporary home), then two
// photo projects made through the editor (10 and 500 camera photos):
//  - the open of each from the start page until every item is listed and the
//    first frame shown: the GUI thread's processor time and the wall time;
//    then, once every item has its thumbnail and the saves are written, the
//    resident memory in the editor, what an item adds to it (against the
//    10-photo project) and the bytes of the thumbnails the store keeps;
//  - ten rounds of opening the 10-photo project and going back to the start
//    page: the resident memory on the start page after each round, and the
//    tenth round's against the first.
// Run: xvfb-run -a bench_app_editor_rounds  (photos: BENCH_PHOTOS=n for the large project)
#include "app/import/importedlistwidget.h"
#include "app/import/importwidget.h"
#include "app/mainwindow/mainwindow.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectlistmodel.h"
#include "app/project/projectmanager.h"
#include "app/project/projectwidget.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "importfiles/importfiles.h"
#include "studio_home.h"
#include "support/peakmemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <set>

namespace fx = vetest::importfiles;

namespace {

MainWindow* editor()
{
    return qobject_cast<MainWindow*>(VeApplication::instance()->getMainWindow());
}

ProjectWidget* startPage()
{
    return qobject_cast<ProjectWidget*>(VeApplication::instance()->getProjectWidget());
}

double guiThreadMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double rssMb()
{
    return fixtures::statusKilobytes("VmRSS") / 1024.0;
}

// The allocator's bytes in use (all arenas): steadier than the resident
// memory, which keeps what the arenas freed.
double heapMb()
{
#ifdef __GLIBC__
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
#else
    return 0;
#endif
}

// Back on the start page with its cards, the editor's work wound down.
bool backToStartPage()
{
    if (editor()) {
        editor()->onProjectBtnClicked();
    }
    ProjectWidget* page = startPage();
    const bool back
        = QTest::qWaitFor([&] { return !editor() && page->isVisible() && page->listModel()->rowCount() > 0; }, 120000);
    QThreadPool::globalInstance()->waitForDone(60000);
    QTest::qWait(1500);
    return back;
}

// Once every item of the editor's `n` has its thumbnail and the saves are
// written: the bytes of the distinct thumbnail buffers the store keeps.
double settledThumbnailBytes(int n)
{
    DataManager* dm = DataManager::instance();
    std::set<const uchar*> buffers;
    double bytes = 0;
    const bool all = QTest::qWaitFor(
        [&] {
            buffers.clear();
            bytes = 0;
            for (int i = 0; i < n; ++i) {
                const cv::Mat t = dm->getRenderConfigByIndex(i).source_info.thumbnail;
                if (t.empty()) {
                    return false;
                }
                if (buffers.insert(t.datastart).second) {
                    bytes += double(t.dataend - t.datastart);
                }
            }
            return true;
        },
        120000);
    if (!all) {
        std::printf("  not every item has its thumbnail after 2 minutes\n");
    }
    QThreadPool::globalInstance()->waitForDone(60000);
    ProjectManager::waitForSaves(60000);
    QTest::qWait(1500);
    return bytes;
}

// A project of `n` camera photos made through the editor; its identifier.
QUuid makeProject(const QString& folder, int n)
{
    startPage()->onNewProjectBtnClicked();
    if (!QTest::qWaitFor([] { return editor() && editor()->isVisible(); }, 30000)) {
        return QUuid();
    }
    const std::string product = VePublicFunc::isDremi360Project() ? "DREMI+360" : "Orvane+Tarvo";
    QStringList photos;
    for (int i = 0; i < n; ++i) {
        const QString f = folder + QStringLiteral("/IMG_20240101_%1_00_001.jpg").arg(i, 6, 10, QChar('0'));
        if (!fx::writePhoto(f.toStdString(), 960, 480, product)) {
            return QUuid();
        }
        photos << f;
    }
    QSignalSpy drained(editor()->importWidget(), &ImportWidget::importDrained);
    editor()->importWidget()->onDragFiles(photos);
    if (!QTest::qWaitFor([&] { return drained.count() > 0; }, 1800000)
        || DataManager::instance()->getRenderConfigCount() != n) {
        return QUuid();
    }
    const QUuid id = ProjectManager::instance()->curProjDataCopy().uuid;
    return backToStartPage() ? id : QUuid();
}

struct Open {
    bool ok = false;
    double guiMs = 0;
    double wallMs = 0;
};

// Opens the project from its card until all `n` items are listed and a frame is shown.
Open openProject(const QUuid& id, int n)
{
    Open open;
    ProjectWidget* page = startPage();
    int row = -1;
    for (int r = 0; r < page->listModel()->rowCount(); ++r) {
        if (page->listModel()->index(r, 0).data(ProjectListModel::UuidRole).toUuid() == id) {
            row = r;
        }
    }
    if (row < 0) {
        return open;
    }
    QSignalSpy frames(DataManager::instance(), &DataManager::stitchFrameFinished);
    const double gui = guiThreadMs();
    QElapsedTimer wall;
    wall.start();
    page->onItemDoubleClicked(page->listModel()->index(row, 0));
    open.ok = QTest::qWaitFor(
        [&] {
            return editor() && editor()->importWidget() && editor()->importWidget()->listWidget()->count() == n
                && frames.count() > 0;
        },
        1800000);
    open.wallMs = double(wall.nsecsElapsed()) / 1e6;
    open.guiMs = guiThreadMs() - gui;
    return open;
}

QUuid g_small;
QUuid g_large;
int g_largeCount = 500;
double g_smallEditorMb = 0; // the editor with the 10-photo project, once settled
double g_smallHeapMb = 0;

void BM_OpenPhotoProject(benchmark::State& state)
{
    const int n = state.range(0) == 10 ? 10 : g_largeCount;
    const QUuid id = n == 10 ? g_small : g_large;
    if (id.isNull()) {
        state.SkipWithError("the project could not be made");
        return;
    }
    for (auto _ : state) {
        const double startPageMb = rssMb();
        const Open open = openProject(id, n);
        if (!open.ok) {
            state.SkipWithError("the project did not open");
            break;
        }
        state.SetIterationTime(open.wallMs / 1000.0);
        state.counters["gui_ms"] = open.guiMs;
        state.counters["gui_ms_per_item"] = open.guiMs / n;
        std::printf("open of %d photos: GUI thread %.0f ms (%.2f ms per item), wall %.0f ms\n", n, open.guiMs,
            open.guiMs / n, open.wallMs);
        state.PauseTiming();
        const double thumbnailBytes = settledThumbnailBytes(n);
        const double editorMb = rssMb();
        const double heap = heapMb();
        state.counters["editor_MB"] = editorMb;
        state.counters["thumbnail_KB_per_item"] = thumbnailBytes / 1024.0 / n;
        if (n == 10) {
            g_smallEditorMb = editorMb;
            g_smallHeapMb = heap;
        }
        std::printf("  memory: start page %.0f MB, editor %.0f MB (heap in use %.0f MB); the store's thumbnails "
                    "%.0f KB per item\n",
            startPageMb, editorMb, heap, thumbnailBytes / 1024.0 / n);
        if (n != 10 && g_smallEditorMb > 0) {
            const double residentPerItem = (editorMb - g_smallEditorMb) / (n - 10);
            const double heapPerItem = (heap - g_smallHeapMb) / (n - 10);
            state.counters["MB_per_item"] = residentPerItem;
            state.counters["heap_MB_per_item"] = heapPerItem;
            std::printf("  an item costs %.2f MB resident, %.2f MB of heap (against the editor with 10 photos)\n",
                residentPerItem, heapPerItem);
        }
        backToStartPage();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPhotoProject)->Arg(10)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenAndBackRounds(benchmark::State& state)
{
    if (g_small.isNull()) {
        state.SkipWithError("the project could not be made");
        return;
    }
    constexpr int kRounds = 10;
    for (auto _ : state) {
        double first = 0;
        double last = 0;
        for (int round = 1; round <= kRounds; ++round) {
            if (!openProject(g_small, 10).ok || !backToStartPage()) {
                state.SkipWithError("a round failed");
                return;
            }
            last = rssMb();
            if (round == 1) {
                first = last;
            }
            std::printf("round %2d: start page %.0f MB\n", round, last);
        }
        state.counters["first_MB"] = first;
        state.counters["tenth_MB"] = last;
        state.counters["growth_MB"] = last - first;
        std::printf(
            "after %d rounds: %.0f MB, %.0f MB over the first round's start page\n", kRounds, last, last - first);
    }
}
BENCHMARK(BM_OpenAndBackRounds)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchhome::useHome(home.path());
    if (qEnvironmentVariableIsSet("BENCH_PHOTOS")) {
        g_largeCount = qEnvironmentVariableIntValue("BENCH_PHOTOS");
    }
    VeApplication app(argc, argv);
    app.createServices();
    if (!app.init()) {
        return 1;
    }
    std::printf("start page: %.0f MB\n", rssMb());
    QTemporaryDir small;
    QTemporaryDir large;
    g_small = makeProject(small.path(), 10);
    g_large = makeProject(large.path(), g_largeCount);
    std::printf("projects made: start page %.0f MB\n", rssMb());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
