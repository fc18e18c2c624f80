// The start page's cards: 10 and 1,000 projects, each with its 480 x 240
// thumbnail, listed as a scan lists them (one record after another, then one
// change of the model) until every thumbnail is read. Printed per size: the
// pixels a card keeps (its picture's bytes), the resident memory a card adds
// to the process, and the model changes the listing took.
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectlistmodel.h"
#include "support/peakmemory.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr int kMaxProjects = 1000;

// The projects' records, each with a thumbnail file in its own folder.
QVector<ProjectData> writeProjects(int n)
{
    QVector<ProjectData> records;
    const QString root = ProjectDataSerialize::documentsDataFolder();
    for (int i = 0; i < n; ++i) {
        ProjectData record;
        record.uuid = QUuid::createUuid();
        record.projectName = QStringLiteral("Project %1").arg(i);
        record.projectStatus = 0;
        record.iconPath = QStringLiteral("thumbnail.jpg");
        const QString folder = root + record.uuid.toString(QUuid::WithoutBraces);
        QDir().mkpath(folder);
        QImage picture(480, 240, QImage::Format_RGB32);
        picture.fill(QColor(20 + i % 200, 90, 140));
        QPainter(&picture).fillRect(100, 60, 280, 120, Qt::white);
        picture.save(folder + QStringLiteral("/thumbnail.jpg"), "JPG", 90);
        records.append(record);
    }
    return records;
}

void BM_StartPageCards(benchmark::State& state)
{
    static const QVector<ProjectData> all = writeProjects(kMaxProjects);
    const int n = int(state.range(0));
    const QVector<ProjectData> records = all.mid(0, n);
    for (auto _ : state) {
        malloc_trim(0);
        const long before = fixtures::statusKilobytes("VmRSS");
        ProjectListModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy pictures(&model, &QAbstractItemModel::dataChanged);
        for (const ProjectData& record : records) {
            model.queueProjData(record);
        }
        model.addQueued();
        if (!QTest::qWaitFor([&] { return pictures.count() >= n; }, 120000)) {
            state.SkipWithError("not every thumbnail was read");
            return;
        }
        QApplication::processEvents();
        malloc_trim(0);
        const double kbPerCard = double(fixtures::statusKilobytes("VmRSS") - before) / n;
        qint64 pixels = 0;
        for (const ProjectListData& row : model.allData()) {
            pixels += qint64(row.pixmap.width()) * row.pixmap.height() * row.pixmap.depth() / 8;
        }
        const double pictureKb = double(pixels) / 1024.0 / n;
        const QSize size = model.allData().first().pixmap.size();
        state.counters["picture_KB_per_card"] = pictureKb;
        state.counters["RSS_KB_per_card"] = kbPerCard;
        state.counters["model_changes"] = double(resets.count() + inserts.count());
        std::printf("%4d cards: picture %dx%d, %.1f KB a card; resident %.1f KB a card; %d model change(s)\n", n,
            size.width(), size.height(), pictureKb, kbPerCard, resets.count() + inserts.count());
    }
}
BENCHMARK(BM_StartPageCards)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
