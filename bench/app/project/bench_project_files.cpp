// One autosave of a 20-item project whose first item holds a 20-minute
// tracking segment (36,000 tracked frames), against writing the same bytes
// with one plain file write ("ratio" is the save's time over the plain
// write's; the aim is an autosave under 50 ms), and a scan of 200 projects.
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kItems = 20;
constexpr int kTrackedFrames = 36000;

struct TempHome {
    TempHome()
    {
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toLocal8Bit());
    }
    QTemporaryDir dir;
};

// Project records hold thumbnails (pixmaps), which need a GUI application.
void ensureGuiApplication()
{
    static int argc = 1;
    static char name[] = "bench_app_project_files";
    static char* argv[] = { name, nullptr };
    if (!QGuiApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static QGuiApplication app(argc, argv);
    }
}

velmor::PbMutexList<RenderConfig> projectItems()
{
    velmor::PbMutexList<RenderConfig> configs;
    for (int i = 0; i < kItems; ++i) {
        RenderConfig c;
        c.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (i == 0) {
            RenderConfig::TrackingSegment s;
            s.end_idx = s.valid_end_idx = kTrackedFrames - 1;
            s.trackframes.resize(kTrackedFrames);
            for (int f = 0; f < kTrackedFrames; ++f) {
                s.trackframes[f].frm_idx = f;
                s.trackframes[f].main_view.yaw = float(f % 360) + 0.25f;
            }
            c.track_segments.push_back(s);
        }
        configs.append(c);
    }
    return configs;
}

void BM_AutosaveTwentyItems(benchmark::State& state)
{
    ensureGuiApplication();
    TempHome home;
    ProjectData project;
    project.uuid = QUuid::createUuid();
    project.projectName = "bench";
    velmor::PbMutexList<RenderConfig> configs = projectItems();
    // The peer: the same JSON bytes written with one plain write per file.
    qint64 bytes = 0;
    QVector<QByteArray> texts;
    for (RenderConfig& c : configs.values()) {
        texts.append(QJsonDocument(ProjectDataSerialize().serialRenderConfig(c)).toJson());
        bytes += texts.back().size();
    }
    double saveSeconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ProjectDataSerialize().saveProjData(project, configs));
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < texts.size(); ++i) {
            QFile f(home.dir.path() + QStringLiteral("/plain%1.json").arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(texts[i]);
        }
        auto t2 = std::chrono::steady_clock::now();
        saveSeconds += std::chrono::duration<double>(t1 - t0).count();
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["save_ms"] = 1000.0 * saveSeconds / state.iterations();
    state.counters["ratio"] = plainSeconds > 0 ? saveSeconds / plainSeconds : 0;
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_AutosaveTwentyItems)->Unit(benchmark::kMillisecond);

void BM_ScanTwoHundredProjects(benchmark::State& state)
{
    ensureGuiApplication();
    TempHome home;
    const QString root = ProjectDataSerialize::documentsDataFolder();
    for (int i = 0; i < 200; ++i) {
        ProjectData p;
        p.uuid = QUuid::createUuid();
        p.projectName = QStringLiteral("p%1").arg(i);
        p.lastModifyTime = QDateTime::currentDateTime().addSecs(-i);
        ProjectItemData item;
        item.uuid = QUuid::createUuid();
        item.vecFilePath = { { root + "missing.mp4" } };
        p.vecItemData = { item, item, item };
        QJsonObject json = ProjectDataSerialize().serialProjectData(p);
        const QString id = p.uuid.toString(QUuid::WithoutBraces);
        ProjectDataSerialize().writeJsonToFile(json, root + id, id + ".veproj");
    }
    for (auto _ : state) {
        ProjectManager::instance()->parseLocalExistProj();
        benchmark::DoNotOptimize(ProjectManager::instance()->vecExistProjData().size());
    }
}
BENCHMARK(BM_ScanTwoHundredProjects)->Unit(benchmark::kMillisecond);

} // namespace
