// Start-up: the studio program from its launch to the first painted start
// page (with 20 projects on disk; the program's own log line marks the page
// shown, the first paint follows in the same event-loop turn), and the start
// page alone from construction to its first painted card list.
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"
#include "app/project/projectwidget.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

namespace {

// Measures the start page twice over: built inside this process, and as part of the whole program
// run as a child. Both work on a temporary home filled with projects by the same helper, which
// changes this process's environment; the child inherits it. In the process a signal and a paint
// event end the timing, while for the child its log files are searched until the expected line
// appears.
constexpr int kProjects = 20;

// The variables are set before the data folder is asked for, so that the projects land in the
// temporary home. dir is initialised before the constructor's body runs, although it is declared
// below it.
struct Home {
    Home()
    {
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/.config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (dir.path() + "/.local/share").toLocal8Bit());
        const QString root = ProjectDataSerialize::documentsDataFolder();
        for (int i = 0; i < kProjects; ++i) {
            ProjectData p;
            p.uuid = QUuid::createUuid();
            p.projectName = QStringLiteral("Project %1").arg(i);
            // Each project is one second older than the one before, from 0 to 19 seconds back, so
            // no two share a time.
            p.lastModifyTime = QDateTime::currentDateTime().addSecs(-i);
            QJsonObject json = ProjectDataSerialize().serialProjectData(p);
            const QString id = p.uuid.toString(QUuid::WithoutBraces);
            // The id names both the folder and the file in it. root is joined to it with no
            // separator added here.
            ProjectDataSerialize().writeJsonToFile(json, root + id, id + ".veproj");
        }
    }
    QTemporaryDir dir;
};

// Counts paints of a widget.
class PaintWatch : public QObject {
public:
    // Stays set after the first paint. Returning false lets the event go on to the widget, which
    // still paints.
    bool eventFilter(QObject*, QEvent* event) override
    {
        painted |= event->type() == QEvent::Paint;
        return false;
    }
    bool painted = false;
};

void BM_StartPageToFirstPaintedCards(benchmark::State& state)
{
    Home home;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Listens before init, so a scan that ends early is not missed.
        QSignalSpy done(ProjectManager::instance(), &ProjectManager::s_parseLocalExistProjComplete);
        ProjectWidget page;
        PaintWatch watch;
        page.init();
        page.show();
        QTest::qWaitFor([&] { return done.count() > 0; }, 20000);
        QCoreApplication::processEvents();
        // Watching starts after the scan has ended, so a paint of the still empty list does not
        // count. The list may already be painted by then, so update asks for one more paint to
        // wait for.
        page.listWidget()->viewport()->installEventFilter(&watch);
        page.listWidget()->viewport()->update();
        QTest::qWaitFor([&] { return watch.painted; }, 20000);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (page.listModel()->rowCount() != kProjects) {
            state.SkipWithError("the scan did not list every project");
        }
    }
}
BENCHMARK(BM_StartPageToFirstPaintedCards)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProgramLaunchToStartPage(benchmark::State& state)
{
    for (auto _ : state) {
        // A new home for each launch, so the line in an earlier launch's log cannot be found
        // again.
        Home home;
        QDir().mkpath(home.dir.path() + "/run");
        QProcess studio;
        // Taken after Home has set its variables, so the child gets the temporary home as well.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", home.dir.path() + "/run");
        studio.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        studio.start(QStringLiteral(VE_STUDIO_EXE), QStringList());
        bool shown = false;
        // Ends when the line is found, after 60 seconds, or as soon as the program has exited.
        while (!shown && t.elapsed() < 60000 && studio.state() != QProcess::NotRunning) {
            // QDir::Hidden lets the search enter folders such as .config and .local.
            QDirIterator it(
                home.dir.path(), { "Client-*.log" }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile log(it.next());
                shown |= log.open(QIODevice::ReadOnly) && log.readAll().contains("start page shown");
            }
            // Turns the event loop, through which QProcess learns of an exit. The pause and the
            // search set how finely the launch is timed.
            QTest::qWait(5);
        }
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        studio.kill();
        // The program is waited for so that it is gone before its home folder is removed.
        studio.waitForFinished(10000);
        if (!shown) {
            state.SkipWithError("the start page was not shown");
        }
    }
}
BENCHMARK(BM_ProgramLaunchToStartPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
