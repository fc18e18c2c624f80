// The import panel's media list as it fills: 10, 100, 500 and 1,000 photo
// items listed the way an import or a project's open lists them (one item
// after another, the event loop running between two), each then given its
// 480 x 240 thumbnail as the thumbnail stitcher delivers it. Printed per
// size: the GUI thread's processor time per item (listing, layout and
// thumbnail; the project saves the thumbnails owe included), the picture a
// cell keeps, and the resident memory each item adds to the process (the
// store's own copy of the thumbnail, 338 KB, included). Flat figures from 10
// to 1,000 items mean a cost linear in the items.
#include "app/import/importedlistwidget.h"
#include "app/import/importwidget.h"
#include "app/import/importwidgetcell.h"
#include "app/project/data/datamanager.h"
#include "app/project/projectmanager.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "importfiles/importfiles.h"
#include "support/peakmemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>

namespace fx = vetest::importfiles;

namespace {

SourceInfo photo(int i)
{
    SourceInfo info;
    info.setFilename(QStringLiteral("/nowhere/IMG_%1.jpg").arg(i, 5, 10, QChar('0')));
    info.stream_files = { QStringList { info.file_name } };
    info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    info.source_index = DataManager::instance()->getRenderConfigCount();
    return info;
}

struct Fill {
    double msPerItem = 0; // GUI thread, processor time: listing
    double thumbMsPerItem = 0; // and the thumbnails
    double wallMsPerItem = 0;
    double kbPerItem = 0;
    double pictureKb = 0; // what a cell's picture keeps
};

double threadMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Lists `n` photos in a fresh panel one after another, then gives each its
// thumbnail as the stitcher does once the items are listed.
Fill fillPanel(int n)
{
    DataManager::instance()->clear();
    ProjectManager::instance()->createNewProjData();
    malloc_trim(0);
    const long before = fixtures::statusKilobytes("VmRSS");
    Fill fill;
    {
        auto owned = std::make_unique<ImportWidget>();
        ImportWidget& panel = *owned;
        panel.setLostCheckInterval(3600000);
        panel.resize(286, 900);
        panel.show();
        QTest::qWaitForWindowExposed(&panel);
        const cv::Mat picture(240, 480, CV_8UC3, cv::Scalar(40, 90, 140));
        QElapsedTimer t;
        t.start();
        const double cpu = threadMs();
        std::vector<SourceInfo> listed;
        for (int i = 0; i < n; ++i) {
            SourceInfo info = photo(i);
            RenderConfig config;
            config.source_info = info;
            DataManager::instance()->addRenderConfig(config, false);
            panel.onSourceFileAdded(info);
            QApplication::processEvents();
            listed.push_back(info);
        }
        fill.msPerItem = (threadMs() - cpu) / n;
        const double thumbCpu = threadMs();
        for (SourceInfo& info : listed) {
            info.thumbnail = picture.clone();
            panel.onIconStitchFinished(info, false);
            QApplication::processEvents();
        }
        QApplication::processEvents();
        const QPixmap& shown = panel.cellOfSource(n - 1)->thumbnail()->picture();
        fill.pictureKb = double(shown.width()) * shown.height() * shown.depth() / 8 / 1024;
        if (panel.listWidget()->count() != n) {
            std::fprintf(stderr, "%d of %d items listed\n", panel.listWidget()->count(), n);
        }
        malloc_trim(0);
        fill.kbPerItem = double(fixtures::statusKilobytes("VmRSS") - before) / n;
        // The thumbnails' save still owed is made as the panel ends.
        owned.reset();
        fill.thumbMsPerItem = (threadMs() - thumbCpu) / n;
        fill.wallMsPerItem = double(t.nsecsElapsed()) / 1e6 / n;
    }
    DataManager::instance()->clear();
    return fill;
}

void BM_MediaListFill(benchmark::State& state)
{
    const int n = int(state.range(0));
    Fill last;
    for (auto _ : state) {
        last = fillPanel(n);
        state.SetIterationTime(last.wallMsPerItem * n / 1000.0);
    }
    state.counters["list_ms_per_item"] = last.msPerItem;
    state.counters["thumbnail_ms_per_item"] = last.thumbMsPerItem;
    state.counters["KB_per_item"] = last.kbPerItem;
    state.counters["cell_picture_KB"] = last.pictureKb;
    std::printf("media list of %4d photos: GUI thread %6.3f ms per item listed, %6.3f ms per thumbnail; cell "
                "picture %.1f KB, resident %7.1f KB per item\n",
        n, last.msPerItem, last.thumbMsPerItem, last.pictureKb, last.kbPerItem);
}
BENCHMARK(BM_MediaListFill)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same photos dropped on the panel as files and imported in one run
// (the store's probe answered at once, as a fast reader would): the GUI
// thread's time per item from the drop until the run drained.
void BM_MediaListImportRun(benchmark::State& state)
{
    const int n = int(state.range(0));
    static QTemporaryDir dir;
    static QStringList files;
    const std::string product = VePublicFunc::isDremi360Project() ? "DREMI+360" : "Orvane+Tarvo";
    while (files.size() < n) {
        const QString f
            = dir.path() + QStringLiteral("/IMG_20240101_%1_00_001.jpg").arg(files.size(), 6, 10, QChar('0'));
        if (!fx::writePhoto(f.toStdString(), 64, 32, product)) {
            state.SkipWithError("cannot write the photos");
            return;
        }
        files << f;
    }
    DataManager* dm = DataManager::instance();
    const QMetaObject::Connection probe = QObject::connect(
        dm, &DataManager::sourceFileAdded, dm,
        [](SourceInfo&, int, QString, QStringList, QStringList, bool& ok) { ok = true; }, Qt::DirectConnection);
    for (auto _ : state) {
        dm->clear();
        ProjectManager::instance()->createNewProjData();
        ImportWidget panel;
        panel.setLostCheckInterval(3600000);
        panel.resize(286, 900);
        panel.show();
        QTest::qWaitForWindowExposed(&panel);
        QSignalSpy drained(&panel, &ImportWidget::importDrained);
        const double cpu = threadMs();
        QElapsedTimer t;
        t.start();
        panel.onDragFiles(files.mid(0, n));
        if (!QTest::qWaitFor([&] { return drained.count() > 0; }, 600000) || panel.listWidget()->count() != n) {
            state.SkipWithError("the run did not list every photo");
            break;
        }
        const double guiMs = threadMs() - cpu;
        const double wallMs = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(wallMs / 1000.0);
        state.counters["gui_ms_per_item"] = guiMs / n;
        std::printf("import run of %4d photos: GUI thread %6.3f ms per item (wall %6.3f)\n", n, guiMs / n, wallMs / n);
        QThreadPool::globalInstance()->waitForDone();
    }
    QObject::disconnect(probe);
    dm->clear();
}
BENCHMARK(BM_MediaListImportRun)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    velmor::VeLanguageManager* lang = velmor::VeLanguageManager::instance();
    lang->setLanguagePath(VeApplication::editionLanguageFolder());
    lang->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    fillPanel(10); // the first panel loads the style sheets and resources
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
