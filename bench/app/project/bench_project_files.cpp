// One autosave of a 20-item project whose first item holds a 20-minute
// tracking segment (36,000 tracked frames), against writing the same bytes
// with one plain file write ("ratio" is the save's time over the plain
// write's; the aim is an autosave under 50 ms), and a scan of 200 projects.
// Then the longest tracked item, a two-hour recording at 60 frames a second
// (430,000 tracked views), saved and read back, and hostile files read to
// their refusal, and the scan of eight such project files, each in a child
// whose peak memory ("peak_MiB", the child's largest resident set) is
// reported with the time. Then the reader's speed by what an item file
// holds (MB a second of one core), and the open of a project whose items
// take the open's whole frame budget, or pass it, with its peak memory.
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// Runs `work` in a child; its largest resident set in MiB, -1 when it
// failed or died.
double childPeakMiB(const std::function<bool()>& work)
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {
    };
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return double(usage.ru_maxrss) / 1024.0;
}

constexpr int kLongTrackedFrames = 430000;

RenderConfig longTrackedItem()
{
    RenderConfig c;
    c.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    RenderConfig::TrackingSegment s;
    s.end_idx = s.valid_end_idx = kLongTrackedFrames - 1;
    s.trackframes.resize(kLongTrackedFrames);
    for (int f = 0; f < kLongTrackedFrames; ++f) {
        s.trackframes[f].frm_idx = f;
        s.trackframes[f].main_view.yaw = float(f % 3600) * 0.1f - 180.0f;
        s.trackframes[f].main_view.pitch = float(f % 97) * -0.37f;
    }
    c.track_segments.push_back(s);
    return c;
}

// The save of a project whose one item is tracked over two hours (the
// writer's work) and what the project manager's caller waits for of it,
// and the open of that item file.
void BM_LongTrackedItemSaveAndOpen(benchmark::State& state)
{
    ensureGuiApplication();
    TempHome home;
    ProjectData project;
    project.uuid = QUuid::createUuid();
    project.projectName = "bench";
    velmor::PbMutexList<RenderConfig> configs;
    configs.append(longTrackedItem());
    const QString id = project.uuid.toString(QUuid::WithoutBraces);
    const QString dir = ProjectDataSerialize::documentsDataFolder() + id + "/renderconfig";
    const QString name = configs.values()[0].source_info.uuid + ".json";
    double saveSeconds = 0;
    double openSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ProjectDataSerialize().saveProjData(project, configs));
        auto t1 = std::chrono::steady_clock::now();
        RenderConfig back;
        benchmark::DoNotOptimize(ProjectDataDeserialize().readRenderConfigFile(back, dir, name));
        auto t2 = std::chrono::steady_clock::now();
        saveSeconds += std::chrono::duration<double>(t1 - t0).count();
        openSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["save_ms"] = 1000.0 * saveSeconds / state.iterations();
    state.counters["open_ms"] = 1000.0 * openSeconds / state.iterations();
    state.counters["file_MB"] = double(QFileInfo(dir + "/" + name).size()) / 1e6;
    // What the store's caller (the GUI thread) waits for when the project
    // manager saves it: the copy handed to the writer thread.
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    const auto t0 = std::chrono::steady_clock::now();
    pm->saveCurProjData(configs);
    const auto t1 = std::chrono::steady_clock::now();
    ProjectManager::waitForSaves(120000);
    state.counters["caller_ms"] = 1000.0 * std::chrono::duration<double>(t1 - t0).count();
    state.counters["save_peak_MiB"] = childPeakMiB([&] { return ProjectDataSerialize().saveProjData(project, configs); });
    state.counters["open_peak_MiB"] = childPeakMiB([&] {
        RenderConfig back;
        return ProjectDataDeserialize().readRenderConfigFile(back, dir, name);
    });
}
BENCHMARK(BM_LongTrackedItemSaveAndOpen)->Unit(benchmark::kMillisecond)->Iterations(2);

// Eight openings of items 300 ms apart, as the editor marks each item opened
// the project's current one, while the save of the item tracked over two
// hours is being written: the longest an opening held its caller (the GUI
// thread; the aim is under 100 ms whatever the save takes), and the save's
// time.
void BM_ItemOpeningsWhileALongSaveIsWritten(benchmark::State& state)
{
    ensureGuiApplication();
    TempHome home;
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    pm->createNewProjData();
    pm->parseLocalExistProj();
    velmor::PbMutexList<RenderConfig> configs;
    configs.append(longTrackedItem());
    RenderConfig other;
    other.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    configs.append(other);
    const QString items[] = { configs.values()[0].source_info.uuid, other.source_info.uuid };
    double longestMs = 0;
    double saveMs = 0;
    for (auto _ : state) {
        const auto saved = std::chrono::steady_clock::now();
        pm->saveCurProjData(configs);
        for (int opening = 0; opening < 8; ++opening) {
            const auto t0 = std::chrono::steady_clock::now();
            pm->setCurSourceItem(items[opening % 2]);
            const auto t1 = std::chrono::steady_clock::now();
            longestMs = std::max(longestMs, 1000.0 * std::chrono::duration<double>(t1 - t0).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ProjectManager::waitForSaves(300000);
        saveMs += 1000.0 * std::chrono::duration<double>(std::chrono::steady_clock::now() - saved).count();
    }
    state.counters["longest_opening_ms"] = longestMs;
    state.counters["save_ms"] = saveMs / state.iterations();
}
BENCHMARK(BM_ItemOpeningsWhileALongSaveIsWritten)->Unit(benchmark::kMillisecond)->Iterations(3);

// Hostile files read to their refusal: a 16 MiB project file of four
// million one-letter paths (the tree budget), and item files of a 100 MB
// junk array of one-letter texts and of 2 M empty frames.
void BM_HostileFilesRefused(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& head, const QByteArray& element, qint64 count) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(head);
        QByteArray run;
        for (int i = 0; i < 65536; ++i) {
            run += element;
            run += ',';
        }
        for (qint64 i = 0; i + 65536 <= count; i += 65536) {
            f.write(run);
        }
        f.write(element + "]}");
    };
    const qint64 kind = state.range(0);
    QString name;
    if (kind == 0) {
        name = "paths.veproj";
        write(name, "{\"vecItemData\": [{\"vecFilePath\": [[", "\"a\"", 4000000);
    } else if (kind == 1) {
        name = "junk.json";
        write(name, "{\"junk\": [", "\"a\"", 100LL * 1000 * 1000 / 4);
    } else {
        name = "frames.json";
        write(name, "{\"keyframes\": [", "{}", ProjectDataDeserialize::kMaxViewFrames + 1);
    }
    const qint64 bytes = QFileInfo(dir.filePath(name)).size();
    const auto read = [&] {
        ProjectDataDeserialize reader;
        if (kind == 0) {
            QJsonObject json;
            return !reader.readJsonFromFile(json, dir.path(), name);
        }
        RenderConfig config;
        return !reader.readRenderConfigFile(config, dir.path(), name);
    };
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(read());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["refused_ms"] = 1000.0 * seconds / state.iterations();
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["peak_MiB"] = childPeakMiB(read);
}
BENCHMARK(BM_HostileFilesRefused)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// The start page's scan of eight project folders holding one 16 MiB
// project file of four million one-letter paths each.
void BM_ScanEightHostileProjects(benchmark::State& state)
{
    ensureGuiApplication();
    TempHome home;
    const QString root = ProjectDataSerialize::documentsDataFolder();
    QByteArray text = "{\"projectName\": \"paths\", \"vecItemData\": [{\"vecFilePath\": [[\"a\"";
    for (int i = 1; i < 4000000; ++i) {
        text += ",\"a\"";
    }
    text += "]]}]}";
    for (int i = 0; i < 8; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDir().mkpath(root + id);
        QFile f(root + id + "/" + id + ".veproj");
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ProjectManager::instance()->parseLocalExistProj();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(ProjectManager::instance()->vecExistProjData().size());
    }
    state.counters["scan_ms"] = 1000.0 * seconds / state.iterations();
    state.counters["peak_MiB"] = childPeakMiB([] {
        ProjectManager::instance()->parseLocalExistProj();
        return ProjectManager::instance()->vecExistProjData().size() == 8;
    });
}
BENCHMARK(BM_ScanEightHostileProjects)->Unit(benchmark::kMillisecond)->Iterations(1);

// The reading of one item file of some 100 MB, by what it holds: the
// studio's own tracked views with the long numbers a float's shortest
// decimal text gives ("-174.91876220703125"), the same views with whole
// numbers ("12"), and empty key frames ("{}"); "MB_per_s" is the file's
// bytes over the time of its read, "frames_per_s" the frames read.
void BM_ItemFileReadSpeed(benchmark::State& state)
{
    ensureGuiApplication();
    TempHome home;
    const qint64 kind = state.range(0);
    const QString dir = home.dir.path();
    const QString name = "item.json";
    qint64 frames = 0;
    if (kind == 2) {
        frames = ProjectDataDeserialize::kMaxViewFrames;
        QFile f(dir + "/" + name);
        f.open(QIODevice::WriteOnly);
        QByteArray text = "{\"keyframes\": [{}";
        for (qint64 i = 1; i < frames; ++i) {
            text += ",{}";
        }
        f.write(text + "]}");
    } else {
        frames = 200000;
        RenderConfig c;
        c.source_info.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        RenderConfig::TrackingSegment s;
        s.trackframes.resize(size_t(frames));
        quint64 random = 1;
        for (qint64 f = 0; f < frames; ++f) {
            RenderConfig::MainViewParams& v = s.trackframes[size_t(f)].main_view;
            s.trackframes[size_t(f)].frm_idx = int(f);
            if (kind == 0) {
                // A tracked view's angles as the tracker leaves them: every
                // one a float without a short decimal form.
                const auto next = [&random](float from, float to) {
                    random = random * 6364136223846793005ULL + 1442695040888963407ULL;
                    return from + (to - from) * float(random >> 40) / float(1 << 24);
                };
                v.yaw = next(-180.0f, 180.0f);
                v.pitch = next(-90.0f, 90.0f);
                v.roll = next(-10.0f, 10.0f);
                v.fov = next(60.0f, 120.0f);
                v.center_pos = next(-1.0f, 0.0f);
                v.projection_weight = next(0.0f, 1.0f);
                v.smooth_param = next(0.0f, 40.0f);
            } else {
                v.yaw = float(f % 360);
                v.fov = 110.0f;
                v.smooth_param = 20.0f;
            }
        }
        c.track_segments.push_back(s);
        ProjectData project;
        project.uuid = QUuid::createUuid();
        velmor::PbMutexList<RenderConfig> configs;
        configs.append(c);
        ProjectDataSerialize().saveProjData(project, configs);
        const QString written
            = ProjectDataSerialize::projectFolder(project) + "/renderconfig/" + c.source_info.uuid + ".json";
        QFile::rename(written, dir + "/" + name);
    }
    const qint64 bytes = QFileInfo(dir + "/" + name).size();
    double seconds = 0;
    bool ok = true;
    for (auto _ : state) {
        RenderConfig back;
        const auto t0 = std::chrono::steady_clock::now();
        ok = ProjectDataDeserialize().readRenderConfigFile(back, dir, name) && ok;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (!ok) {
        state.SkipWithError("the item file was not read back");
    }
    const double each = seconds / double(state.iterations());
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["read_ms"] = 1000.0 * each;
    state.counters["MB_per_s"] = each > 0 ? double(bytes) / 1e6 / each : 0;
    state.counters["frames_per_s"] = each > 0 ? double(frames) / each : 0;
}
BENCHMARK(BM_ItemFileReadSpeed)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The open of a project of N items of 2,097,152 empty key frames each (some
// 6.3 MB a file, 80 MB once read): 4 take the open's whole frame budget and
// open; 5 and 64 pass it and are refused where it ends. "peak_MiB" is the
// child's largest resident set for the open.
void BM_OpenAtTheFrameBudget(benchmark::State& state)
{
    ensureGuiApplication();
    TempHome home;
    const int items = int(state.range(0));
    ProjectData project;
    project.uuid = QUuid::createUuid();
    project.projectName = "frames";
    velmor::PbMutexList<RenderConfig> configs;
    for (int i = 0; i < items; ++i) {
        ProjectItemData item;
        item.uuid = QUuid::createUuid();
        project.vecItemData.append(item);
        RenderConfig c;
        c.source_info.uuid = item.uuid.toString(QUuid::WithoutBraces);
        configs.append(c);
    }
    ProjectDataSerialize().saveProjData(project, configs);
    QByteArray text = "{\"keyframes\": [{}";
    for (qint64 i = 1; i < ProjectDataDeserialize::kMaxViewFrames; ++i) {
        text += ",{}";
    }
    text += "]}";
    const QString folder = ProjectDataSerialize::projectFolder(project) + "/renderconfig/";
    for (const ProjectItemData& item : project.vecItemData) {
        QFile f(folder + item.uuid.toString(QUuid::WithoutBraces) + ".json");
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    const ProjectManager::LoadResult known = pm->knownForLoad(project.uuid);
    double seconds = 0;
    bool opened = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const ProjectManager::LoadResult read = ProjectManager::readProject(known.record);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        opened = read.ok;
    }
    state.counters["opened"] = opened ? 1 : 0;
    state.counters["open_ms"] = 1000.0 * seconds / double(state.iterations());
    state.counters["peak_MiB"] = childPeakMiB([&] {
        ProjectManager::readProject(known.record);
        return true;
    });
}
BENCHMARK(BM_OpenAtTheFrameBudget)->Arg(4)->Arg(5)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
