// The application's service object: display-scale texts, adapter texts,
// the launch and editor counters in "user.ini", and the LUT copy that
// replaces same-named files whatever their case.
#include "app/config.h"
#include "app/feedback/feedbackmanager.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/project/projectmanager.h"
#include "app/quitsignals.h"
#include "app/studiomain.h"
#include "app/veapplication.h"
#include "app/veapplicationobj.h"
#include "app/veversion.h"
#include "base/runguard.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "widgetkit/contrast.h"
#include "widgetkit/windowmanagerprocess.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A slow disk for the files under the folder named by VE_SLOW_UNLINK: each
// removal there takes VE_SLOW_UNLINK_MS. Calls through the C library's
// unlink (Qt's file removal among them) come here first.
extern "C" int unlink(const char* path)
{
    using Unlink = int (*)(const char*);
    static const Unlink real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
    const char* slow = std::getenv("VE_SLOW_UNLINK");
    const char* named = path; // declared never null, yet a caller may pass one
    if (slow && *slow && named && std::strstr(named, slow)) {
        const char* ms = std::getenv("VE_SLOW_UNLINK_MS");
        ::usleep(static_cast<useconds_t>((ms ? std::atoi(ms) : 500) * 1000));
    }
    return real(path);
}

namespace {

class AppObjTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldHome = qgetenv("HOME");
        oldData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
        QStandardPaths::setTestModeEnabled(false);
    }
    void TearDown() override
    {
        qputenv("HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldData);
    }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir home;
    QByteArray oldHome, oldData;
};

TEST_F(AppObjTest, DisplayScaleAndAdapterTexts)
{
    VeApplicationObj obj;
    const std::vector<std::pair<double, QString>> cases = { { 96, "100%" }, { 120, "125%" }, { 144, "150%" },
        { 168, "175%" }, { 192, "200%" }, { 110, "" }, { 144.5, "" } };
    for (const auto& c : cases) {
        EXPECT_EQ(obj.dpiScaleText(c.first), c.second) << c.first;
    }
    EXPECT_EQ(VeApplicationObj::gpuMemoryText({ { "A", 4096 }, { "B", 2048 } }), "A_4096MB/B_2048MB");
    EXPECT_EQ(VeApplicationObj::gpuMemoryText({}), "");
    // The start time went into the usage record at construction.
    EXPECT_FALSE(FeedbackManager::instance()->getBuriedPointParam().detail.Software_Start_time.isEmpty());
}

TEST_F(AppObjTest, LaunchAndEditorCountersGrowInUserIni)
{
    VeApplicationObj obj;
    obj.saveSystemMsg();
    EXPECT_EQ(FeedbackManager::instance()->getBuriedPointParam().global.Launch_First_True_Click, "1");
    obj.saveSystemMsg();
    EXPECT_EQ(FeedbackManager::instance()->getBuriedPointParam().global.Launch_First_True_Click, "2");
    for (int i = 1; i <= 3; ++i) {
        obj.saveEnterMainwindowCount();
        EXPECT_EQ(FeedbackManager::instance()->getBuriedPointParam().global.EditorPage_Loading_Success_Click,
            QString::number(i));
    }
    QSettings ini(VeApplicationObj::userIniPath(), QSettings::IniFormat);
    EXPECT_TRUE(VeApplicationObj::userIniPath().startsWith(home.path()));
    EXPECT_EQ(ini.value(VE_VERSION_NAME).toInt(), 3);
    EXPECT_EQ(ini.value("mainwindow").toInt(), 4);
    // Another version starts again at 1 under its own key.
    ini.remove(VE_VERSION_NAME);
    ini.setValue("0.9.0.0", 7);
    ini.sync();
    obj.saveSystemMsg();
    EXPECT_EQ(FeedbackManager::instance()->getBuriedPointParam().global.Launch_First_True_Click, "1");
    const BuriedPointParam p = FeedbackManager::instance()->getBuriedPointParam();
    EXPECT_EQ(p.header.version, VE_VERSION_NAME);
    EXPECT_EQ(p.detail.Version, VE_VERSION_NAME);
    EXPECT_EQ(p.header.mac, p.detail.Mac_Address);
}

TEST_F(AppObjTest, LutCopyReplacesSameNamesWhateverTheirCase)
{
    QTemporaryDir source;
    const QString target = home.path() + "/user-luts";
    write(source.path() + "/Film.cube", "new film");
    write(source.path() + "/Look.Cube", "look");
    write(target + "/film.CUBE", "old film");
    write(target + "/Other.cube", "other");
    VeApplicationObjPrivate::copyFileWithCoverage(
        { source.path() + "/Film.cube", source.path() + "/Look.Cube" }, target);
    QStringList names = QDir(target).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(names, (QStringList { "Film.cube", "Look.Cube", "Other.cube" }));
    EXPECT_EQ(read(target + "/Film.cube"), "new film");
    EXPECT_EQ(read(target + "/Other.cube"), "other");

    // Without the program's LUT folder the user folder is still made.
    ASSERT_FALSE(QFileInfo::exists(VeApplicationObj::systemLutFolder()));
    VeApplicationObj obj;
    obj.doSystemLutsFileCopy();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QFileInfo(VeApplicationObj::userLutFolder()).isDir());
    EXPECT_TRUE(VeApplicationObj::userLutFolder().startsWith(home.path()));
}

TEST_F(AppObjTest, HighDpiFromNineteenTwentyAndTheLockInTheRuntimeFolder)
{
    EXPECT_TRUE(studio::useHighDpiScaling(1920));
    EXPECT_TRUE(studio::useHighDpiScaling(3840));
    EXPECT_FALSE(studio::useHighDpiScaling(1919));
    EXPECT_FALSE(studio::useHighDpiScaling(0)); // no X server

    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    const QString runtime = home.path() + "/run";
    QDir().mkpath(runtime);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    EXPECT_EQ(studio::runGuardLockPath(), runtime + "/app_file.lock");
    // No runtime folder: a folder of this user's own, closed to others.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString fallback = studio::runGuardLockPath();
    EXPECT_TRUE(fallback.endsWith("/app_file.lock"));
    EXPECT_FALSE(fallback.startsWith(runtime));
    const QFileInfo folder(QFileInfo(fallback).absolutePath());
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions()
            & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup),
        QFileDevice::Permissions());
    qputenv("XDG_RUNTIME_DIR", old);
}

// Where the lock goes, for folders another local user may have prepared. The
// tests run as root, so "another user" is a folder handed to another uid.
TEST_F(AppObjTest, LockFolderRefusesFoldersOthersControl)
{
    if (::getuid() != 0) {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const uid_t other = 4242;
    enum class Where { Runtime, Temp, Cache, Nowhere };
    struct Case {
        const char* name;
        std::function<void(const QString& runtime, const QString& tempLock, const QString& cache)> prepare;
        Where expected;
    };
    const auto privateDir = [](const QString& path) {
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    };
    const std::vector<Case> cases = {
        { "private runtime folder", [&](const QString& r, const QString&, const QString&) { privateDir(r); },
            Where::Runtime },
        { "runtime folder others may write to",
            [&](const QString& r, const QString&, const QString&) {
                privateDir(r);
                ::chmod(QFile::encodeName(r).constData(), 0777);
            },
            Where::Temp },
        { "runtime folder of another user",
            [&](const QString& r, const QString&, const QString&) {
                privateDir(r);
                ASSERT_EQ(::chown(QFile::encodeName(r).constData(), other, other), 0);
            },
            Where::Temp },
        { "runtime folder is a link to a private folder",
            [&](const QString& r, const QString&, const QString&) {
                privateDir(r + "-target");
                ASSERT_TRUE(QFile::link(r + "-target", r));
            },
            Where::Temp },
        { "temporary lock folder made by another user",
            [&](const QString&, const QString& t, const QString&) {
                privateDir(t);
                ASSERT_EQ(::chown(QFile::encodeName(t).constData(), other, other), 0);
            },
            Where::Cache },
        { "temporary lock folder is a link another user planted",
            [&](const QString&, const QString& t, const QString&) {
                privateDir(t + "-elsewhere");
                ASSERT_TRUE(QFile::link(t + "-elsewhere", t));
            },
            Where::Cache },
        { "temporary lock folder of this user, open to others, is closed",
            [&](const QString&, const QString& t, const QString&) {
                privateDir(t);
                ::chmod(QFile::encodeName(t).constData(), 0777);
            },
            Where::Temp },
        { "no folder will do",
            [&](const QString&, const QString& t, const QString& c) {
                privateDir(t);
                ASSERT_EQ(::chown(QFile::encodeName(t).constData(), other, other), 0);
                write(c, "a file where the cache folder should be");
            },
            Where::Nowhere },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const QString runtime = base.path() + "/run";
        const QString temp = base.path() + "/tmp";
        const QString cache = base.path() + "/cache";
        QDir().mkpath(temp);
        const QString tempLock = temp + QStringLiteral("/orvanestudio-%1").arg(::getuid());
        const bool withRuntime = c.expected == Where::Runtime || QString(c.name).startsWith("runtime");
        c.prepare(runtime, tempLock, cache);
        if (withRuntime) {
            qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        qputenv("TMPDIR", temp.toLocal8Bit());
        qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
        QString error;
        const QString lock = studio::runGuardLockPath(&error);
        switch (c.expected) {
        case Where::Runtime:
            EXPECT_EQ(lock, runtime + "/app_file.lock");
            break;
        case Where::Temp:
            EXPECT_EQ(lock, tempLock + "/app_file.lock");
            break;
        case Where::Cache:
            EXPECT_EQ(lock, cache + "/orvanestudio/app_file.lock");
            break;
        case Where::Nowhere:
            EXPECT_TRUE(lock.isEmpty()) << lock.toStdString();
            EXPECT_TRUE(error.contains(tempLock)) << error.toStdString();
            EXPECT_TRUE(error.contains("owned by another user")) << error.toStdString();
            break;
        }
        if (!lock.isEmpty()) {
            // The folder used is this user's alone, and the guard works in it.
            struct stat st;
            const QByteArray folder = QFile::encodeName(QFileInfo(lock).absolutePath());
            ASSERT_EQ(::lstat(folder.constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, ::getuid());
            EXPECT_EQ(st.st_mode & 0077, 0u);
            velmor::RunGuard guard(lock.toStdString());
            EXPECT_TRUE(guard.isOpen());
            EXPECT_TRUE(guard.tryToRun());
        }
    }
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    qputenv("TMPDIR", oldTmp);
    qputenv("XDG_CACHE_HOME", oldCache);
    if (oldTmp.isEmpty()) {
        qunsetenv("TMPDIR");
    }
    if (oldCache.isEmpty()) {
        qunsetenv("XDG_CACHE_HOME");
    }
    if (oldRuntime.isEmpty()) {
        qunsetenv("XDG_RUNTIME_DIR");
    }
}

// The studio's end with a pool task stuck in a call the system never ends
// (the open of a named pipe no one writes to), played in a process of its
// own by the test below: the grace wait gives up, and the application
// object's end (the test program's QApplication, as the studio's) ends the
// process instead of waiting for the task.
TEST(StudioQuit, StuckTaskChild)
{
    const QByteArray lock = qgetenv("VE_STUCK_QUIT_LOCK");
    const QByteArray pipe = qgetenv("VE_STUCK_QUIT_PIPE");
    if (lock.isEmpty() || pipe.isEmpty()) {
        GTEST_SKIP() << "run by StudioQuit.EndsWithinTheGraceTimeWithAStuckTask";
    }
    static velmor::RunGuard guard(lock.toStdString()); // outlives the application object, as in the studio
    ASSERT_TRUE(guard.tryToRun());
    QThreadPool::globalInstance()->start([pipe] {
        const int fd = ::open(pipe.constData(), O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
        }
    });
    EXPECT_FALSE(studio::endNetworkWork(300)) << "the task was stuck";
    studio::endWithoutWaitingForPool(&guard, 7);
}

// Whether a child's one test passed, as Google Test prints it. The logger's
// thread writes its records to the same stdout, and one may come between the
// two parts of that line: its records are taken out first.
bool childPassed(const QString& output)
{
    static const QRegularExpression record(QStringLiteral(
        "\\x1b\\[[0-9;]+m\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\[.*?\\x1b\\[0m\\n?"),
        QRegularExpression::DotMatchesEverythingOption);
    return QString(output).remove(record).contains(QStringLiteral("[  PASSED  ] 1 test"));
}

// Runs the test `filter` of this program in a process of its own with
// `env` added; should it hang, `pipe` is opened for writing after 30 s, which
// ends what is stuck on it. False (with the output) when it hung.
bool runChild(
    QProcess& child, const QString& filter, const QMap<QString, QString>& env, const QByteArray& pipe, QString& output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.constBegin(); it != env.constEnd(); ++it) {
        environment.insert(it.key(), it.value());
    }
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=" + filter });
    if (!child.waitForStarted(10000)) {
        return false;
    }
    const bool ended = child.waitForFinished(30000);
    if (!ended) {
        const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
        if (!child.waitForFinished(10000)) {
            child.kill();
            child.waitForFinished(10000);
        }
    }
    output = QString::fromLocal8Bit(child.readAll());
    return ended;
}

// The process above ends within its grace time plus its own start and end,
// with the studio's exit code, and its single-instance lock is free again.
// Should it hang, the stuck task is freed and the test fails.
TEST(StudioQuit, EndsWithinTheGraceTimeWithAStuckTask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lock = dir.filePath("app_file.lock");
    const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    QProcess child;
    QString output;
    const bool ended = runChild(child, "StudioQuit.StuckTaskChild",
        { { "VE_STUCK_QUIT_LOCK", lock }, { "VE_STUCK_QUIT_PIPE", QString::fromLocal8Bit(pipe) } }, pipe, output);
    ASSERT_TRUE(ended) << "the process waited for its stuck task\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 7) << output.toStdString();
    EXPECT_TRUE(childPassed(output)) << output.toStdString();
    EXPECT_TRUE(output.contains("the process ends without them")) << output.toStdString();
    EXPECT_FALSE(QFile::exists(lock)) << "the lock file is removed";
    velmor::RunGuard next(lock.toStdString());
    EXPECT_TRUE(next.tryToRun()) << "a next start runs";
}

} // namespace

namespace {

// The same with a thread that a teardown wait left behind (as the pipeline's
// writer thread stuck on the open of a named pipe) while the pool is idle:
// the application object's end still ends the process, and the log's last
// lines are written out first.
TEST(StudioQuit, StuckThreadChild)
{
    const QByteArray lock = qgetenv("VE_STUCK_THREAD_LOCK");
    const QByteArray pipe = qgetenv("VE_STUCK_THREAD_PIPE");
    const QByteArray logFolder = qgetenv("VE_STUCK_THREAD_LOG");
    if (lock.isEmpty() || pipe.isEmpty() || logFolder.isEmpty()) {
        GTEST_SKIP() << "run by StudioQuit.EndsWithAThreadLeftBehindAndKeepsTheLogsLastLines";
    }
    velog_output_to_file(logFolder.constData(), "child.log", 1, 1u << 20);
    static velmor::RunGuard guard(lock.toStdString()); // outlives the application object, as in the studio
    ASSERT_TRUE(guard.tryToRun());
    QThread* thread = QThread::create([pipe] {
        const int fd = ::open(pipe.constData(), O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
        }
    });
    thread->start(); // left behind, never freed
    EXPECT_FALSE(velmor::stuckwork::waitForThread(thread, "the test's thread"));
    EXPECT_TRUE(studio::endNetworkWork(300)) << "no pool task runs";
    studio::endWithoutStuckWork(&guard, 9);
    logI("Test", "StuckThreadChild", __LINE__, "the test's last line\n");
}

TEST(StudioQuit, EndsWithAThreadLeftBehindAndKeepsTheLogsLastLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString lock = dir.filePath("app_file.lock");
    const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("log")));
    QProcess child;
    QString output;
    const bool ended = runChild(child, "StudioQuit.StuckThreadChild",
        { { "VE_STUCK_THREAD_LOCK", lock }, { "VE_STUCK_THREAD_PIPE", QString::fromLocal8Bit(pipe) },
            { "VE_STUCK_THREAD_LOG", dir.filePath("log") } },
        pipe, output);
    ASSERT_TRUE(ended) << "the process waited for its stuck thread\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 9) << output.toStdString();
    EXPECT_TRUE(childPassed(output)) << output.toStdString();
    EXPECT_FALSE(QFile::exists(lock)) << "the lock file is removed";
    QString log;
    for (const QFileInfo& file : QDir(dir.filePath("log")).entryInfoList(QDir::Files)) {
        QFile f(file.absoluteFilePath());
        if (f.open(QIODevice::ReadOnly)) {
            log += QString::fromUtf8(f.readAll());
        }
    }
    EXPECT_TRUE(log.contains("the test's thread still runs after")) << log.toStdString();
    EXPECT_TRUE(log.contains("the test's last line")) << log.toStdString();
    EXPECT_TRUE(log.contains("the process ends without them")) << "the log's last line is kept\n" << log.toStdString();
}

} // namespace

namespace {

// The studio's end with a project save still being written: an item of
// 20,000 tracked views (saved on the project's writer thread, slowed here to
// a few seconds a save) edited twice, and the end begun at once, in a process
// of its own, after work was left behind earlier in the run ("stuck"), with
// the start page's scan waiting for the save ("scan"), or with nothing else
// running ("none"). "full" and "told" end with the save failing for the
// system's reason (a full disk, or where no small disk can be mounted, a
// file size limit): "told" as the studio's end after its event loop (told
// in a message box), "full" as the application object's own end (kept for
// the next start). "next" is the next start: it tells what the last run
// could not save.
constexpr int kQuitSavesViews = 20000;
constexpr int kQuitSavesExit = 5;
// The end's wait in the cases of a last save longer than it, which scale
// the studio's 30 s down: a save of 45 s is one of 1.5 waits, one of 75 s
// of 2.5 waits.
constexpr int kQuitSavesWaitMs = 4000;

// The text of the labels of `window`.
QString labelsOf(QWidget* window)
{
    QString text;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            text += label->text() + "\n";
        }
    }
    return text;
}

// How the text of a box stands out from its ground as drawn, printed after
// `what`: "<what> CONTRAST <ratio> <text colour> ON <ground colour>", and
// whether the box is the studio's own ("<what> KIND studio") or another.
void printLegibility(const char* what, QWidget* box)
{
    auto* own = qobject_cast<velmor::VeMessageBox*>(box);
    QLabel* text = own ? own->textLabel() : nullptr;
    if (!text) {
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!text && label->isVisible() && !label->text().isEmpty()) {
                text = label;
            }
        }
    }
    if (text) {
        const QImage picture = box->grab().toImage();
        const qreal scale = picture.devicePixelRatio();
        const QRect local(text->mapTo(box, QPoint(0, 0)), text->size());
        const QRect area(QPoint(qRound(local.x() * scale), qRound(local.y() * scale)),
            QSize(qRound(local.width() * scale), qRound(local.height() * scale)));
        const vetest::TextContrast c = vetest::textContrast(picture, area);
        std::printf("%s CONTRAST %.2f %s ON %s\n", what, c.ratio, c.text.name().toUtf8().constData(),
            c.ground.name().toUtf8().constData());
    }
    std::printf("%s KIND %s\n", what, own ? "studio" : box->metaObject()->className());
    std::fflush(stdout);
}

// Under a window manager, until it has framed `box` (on a busy machine the
// frame comes after the box is first shown) and the box stands where it
// goes by its frame: a box is measured framed.
void waitUntilFramed(const QWidget* box)
{
    if (velmor::isWindowManagerRunning()) {
        // Bounded well within the end's own bound: a box the manager leaves
        // unframed is measured as it stands.
        const auto* own = qobject_cast<const velmor::VeMessageBox*>(box);
        QTest::qWaitFor(
            [box, own] { return !velmor::VeMessageBox::frameOf(box).isNull() && !(own && own->framePending()); },
            2000);
    }
}

// Closes the next modal box once it is shown, after printing its title and
// text and saving its picture at `shot`. The end's notice while it waits
// for the last saves is printed once (its picture beside `shot`) and left
// open.
void catchBox(const QString& shot)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto noticed = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, shot, noticed] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible()) {
            return;
        }
        if (box->objectName() == "QuitSavingNotice") {
            if (!*noticed) {
                *noticed = true;
                std::printf("NOTICE %s: %s\nEND NOTICE\n", box->windowTitle().toUtf8().constData(),
                    labelsOf(box).toUtf8().constData());
                std::fflush(stdout);
                printLegibility("NOTICE", box);
                QWidget* studio = nullptr;
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() == "StudioWindow" && top->isVisible()) {
                        studio = top;
                    }
                }
                if (studio) {
                    // Where it stands: over the studio's window it belongs to.
                    waitUntilFramed(box);
                    const QRect at = box->frameGeometry();
                    const QRect over = studio->frameGeometry();
                    std::printf("NOTICE AT %d,%d %dx%d OVER %d,%d %dx%d\n", at.x(), at.y(), at.width(), at.height(),
                        over.x(), over.y(), over.width(), over.height());
                    std::fflush(stdout);
                }
                if (!shot.isEmpty()) {
                    // The screen, the notice over the window it belongs to.
                    const QString picture = QString(shot).replace(".png", "_notice.png");
                    if (studio) {
                        // Drawn on the screen first.
                        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
                        box->repaint();
                        QCoreApplication::processEvents();
                        const QRect area = studio->frameGeometry().united(box->frameGeometry());
                        box->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(picture);
                    } else {
                        box->grab().save(picture);
                    }
                }
                const QPoint place = box->pos();
                QTest::keyClick(box, Qt::Key_Escape);
                std::printf("NOTICE AFTER ESCAPE %s\n", box->isVisible() ? "shown" : "gone");
                box->close(); // as a window manager's close button
                std::printf("NOTICE AFTER CLOSE %s\n", box->isVisible() ? "shown" : "gone");
                std::printf("NOTICE PLACE %s\n", box->pos() == place ? "kept" : "moved");
                std::fflush(stdout);
            }
            return;
        }
        std::printf("TOLD %s\n%s\nEND TOLD\n", box->windowTitle().toUtf8().constData(),
            labelsOf(box).toUtf8().constData());
        waitUntilFramed(box);
        const QRect told = box->frameGeometry();
        std::printf("TOLD AT %d,%d %dx%d\n", told.x(), told.y(), told.width(), told.height());
        std::fflush(stdout);
        printLegibility("TOLD", box);
        if (!shot.isEmpty()) {
            box->grab().save(shot);
        }
        timer->stop();
        timer->deleteLater();
        if (qEnvironmentVariableIsSet("VE_QUIT_SAVES_KEEP_BOX")) {
            return; // left to the user, who does not answer it
        }
        if (auto* dialog = qobject_cast<QDialog*>(box)) {
            dialog->done(0);
        } else {
            box->close();
        }
    });
    timer->start();
}

// The studio's texts in `language` (the saved choice when none is given),
// as its start loads them.
void loadLanguage(const QByteArray& language)
{
    // The edition's style sheets, as the studio's start sets them: the end's
    // windows are drawn as the user sees them.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QString sheet;
        for (const QString& name : VeApplication::editionStyleSheets()) {
            sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
        }
        app->setStyleSheet(sheet);
    }
    auto* manager = velmor::VeLanguageManager::instance();
    manager->setProject(VeApplication::editionLanguageProject());
    manager->setLanguagePath(VeApplication::editionLanguageFolder());
    manager->initLanguage();
    if (language == "German") {
        manager->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_GERMAN);
    } else {
        manager->switchLanguage(velmor::VeLanguageManager::EM_LANGUAGE_ENGLISH);
    }
}

// A file system of 1 MiB on `folder`, for this process alone; else a
// limit on the size of the files this process writes. The cause the
// system then gives a write that does not fit.
QString smallDiskOr1MiBFiles(const QString& folder)
{
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
        && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") == 0) {
        return QString::fromLocal8Bit(std::strerror(ENOSPC));
    }
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return QString::fromLocal8Bit(std::strerror(EFBIG));
}

TEST(StudioQuitSaves, Child)
{
    const QByteArray which = qgetenv("VE_QUIT_SAVES_CASE");
    const QByteArray lock = qgetenv("VE_QUIT_SAVES_LOCK");
    if (which.isEmpty() || lock.isEmpty()) {
        GTEST_SKIP() << "run by the StudioQuitSaves cases";
    }
    const QString shot = QString::fromLocal8Bit(qgetenv("VE_QUIT_SAVES_SHOT"));
    loadLanguage(qgetenv("VE_QUIT_SAVES_LANGUAGE"));
    if (which == "again") {
        // Another start of the studio while this case's first child ends;
        // with VE_QUIT_SAVES_AGAIN_ON_CUE, made ready and then started on a
        // line of its input, so that it starts within the first's wait.
        if (qEnvironmentVariableIsSet("VE_QUIT_SAVES_AGAIN_ON_CUE")) {
            std::printf("AGAIN READY\n");
            std::fflush(stdout);
            for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
            }
        }
        catchBox(shot);
        char name[] = "OrvaneStudio";
        char* argv[] = { name, nullptr };
        std::printf("AGAIN EXIT %d\n", studio::run(1, argv));
        return;
    }
    if (which == "next") {
        catchBox(shot);
        if (!studio::tellEditsLostLastRun()) {
            std::printf("NOTHING TOLD\n");
        }
        return;
    }
    static velmor::RunGuard guard(lock.toStdString()); // outlives the application object, as in the studio
    ASSERT_TRUE(guard.tryToRun());
    const QString root = ProjectDataSerialize::documentsDataFolder();
    ASSERT_TRUE(QDir().mkpath(root));
    if (which == "full" || which == "told") {
        std::printf("CAUSE %s\n", smallDiskOr1MiBFiles(root).toUtf8().constData());
    }
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    pm->getCurProjData().projectName = QStringLiteral("Harbour at dusk");
    // The writer thread takes a few seconds a save, past every grace time;
    // in the cases of the end's own wait, the last save takes longer than
    // that wait ("late", "cut", "term", "kill"): its item file is written
    // in VE_QUIT_SAVES_WRITE_MS (its first piece, which holds the edit,
    // waits that long).
    static std::atomic<int> writeMs { 250 };
    static std::atomic<bool> itemFileOnly { false };
    static std::atomic<int> syncMs { 0 };
    static std::atomic<int> filesWritten { 0 };
    ProjectDataSerialize::setWriterForTest([](QIODevice& file, const QByteArray& bytes) {
        if (file.pos() == 0) {
            ++filesWritten;
        }
        const bool slowed = !itemFileOnly || (file.pos() == 0 && bytes.contains("\"seam_width\""));
        if (slowed && QThread::currentThread() != QCoreApplication::instance()->thread()) {
            QThread::msleep(writeMs.load());
        }
        return file.write(bytes) == bytes.size();
    });
    // With VE_QUIT_SAVES_SYNC_MS, the sync of every item file written after
    // the first save takes that long (a slow disk), the writes themselves
    // at the disk's pace.
    // With VE_QUIT_SAVES_KILL_AT, the process is killed as the file whose
    // name ends so is synced: ".jpg", an item's first thumbnail, after the
    // save's files are in place; ".veproj", the project file, before any is.
    static const QByteArray killAt = qgetenv("VE_QUIT_SAVES_KILL_AT");
    static std::atomic<bool> killArmed { false };
    ProjectDataSerialize::setSyncForTest([](const QString& path) {
        if (syncMs.load() > 0 && path.endsWith(".json")) {
            QThread::msleep(syncMs.load());
        }
        if (killArmed.load() && !killAt.isEmpty() && path.endsWith(QString::fromLatin1(killAt))) {
            std::printf("KILLED AT %s\n", path.toUtf8().constData());
            std::fflush(stdout);
            ::kill(::getpid(), SIGKILL);
        }
    });
    // "cut" with VE_QUIT_SAVES_SYNC_MS: the last save held in its syncs.
    // "hangup": quit by a signal (of any kind) as "term" is, the end's wait
    // then running its course. "landed": the last edit on disk before the
    // quit ("landed") or still being written as it begins ("flight"), then
    // the quit's own save and the application object's own one after the
    // wait, as the studio makes them.
    // "stuckgui": quit by a signal while the GUI thread is stuck.
    // "landing": the end begins with the last save in flight, killed at one
    // of its files (VE_QUIT_SAVES_KILL_AT). "unedited": as "cut", with
    // another project, never edited, whose project file is saved again (as
    // its open and the way back save it) behind the last save.
    const bool endsWaiting = which == "late" || which == "cut" || which == "term" || which == "kill"
        || which == "hangup" || which == "landed" || which == "flight" || which == "stuckgui" || which == "landing"
        || which == "unedited";
    ProjectData unedited;
    // With VE_QUIT_SAVES_ITEMS, a project of that many items, whose last
    // edit is a logo change of its second.
    const int itemCount = std::max(1, qEnvironmentVariableIntValue("VE_QUIT_SAVES_ITEMS"));
    std::vector<RenderConfig> items;
    DataManager::instance()->clear();
    for (int i = 0; i < itemCount; ++i) {
        RenderConfig c;
        c.source_info.uuid = QUuid::createUuid().toString();
        c.source_info.source_index = i;
        c.source_info.file_name = root + (i == 0 ? QStringLiteral("harbour.mp4") : QStringLiteral("pier%1.mp4").arg(i));
        c.source_info.stream_files = { { c.source_info.file_name } };
        c.track_segments = { RenderConfig::TrackingSegment() };
        c.track_segments[0].trackframes.resize(i == 0 ? kQuitSavesViews : 10);
        c.seam_width = 1;
        DataManager::instance()->addRenderConfig(c, true);
        items.push_back(c);
    }
    if (endsWaiting) {
        ASSERT_TRUE(ProjectManager::waitForSaves(30000)) << "the first save is on disk";
        if (which == "unedited") {
            ProjectData pier;
            pier.uuid = QUuid::createUuid();
            pier.projectName = QStringLiteral("Pier at noon");
            pier.createTime = pier.lastModifyTime = QDateTime::currentDateTime().addDays(-1);
            QJsonObject json = ProjectDataSerialize().serialProjectData(pier);
            const QString id = pier.uuid.toString(QUuid::WithoutBraces);
            ASSERT_TRUE(ProjectDataSerialize().writeJsonToFile(json, root + id, id + ".veproj"));
            pm->parseLocalExistProj();
            unedited = pm->getProjDataByUUid(pier.uuid);
            ASSERT_EQ(unedited.uuid, pier.uuid);
        }
        const int givenWriteMs = qEnvironmentVariableIntValue("VE_QUIT_SAVES_WRITE_MS");
        const int givenWaitMs = qEnvironmentVariableIntValue("VE_QUIT_SAVES_WAIT_MS");
        const int givenSyncMs = qEnvironmentVariableIntValue("VE_QUIT_SAVES_SYNC_MS");
        writeMs = givenWriteMs > 0 ? givenWriteMs : givenSyncMs > 0 ? 0 : 120000;
        syncMs = givenSyncMs;
        itemFileOnly = true;
        ProjectManager::setEndSaveWaitForTest(givenWaitMs > 0 ? givenWaitMs : 60000);
    }
    const int edited = itemCount > 1 ? 1 : 0;
    RenderConfig& c = items[size_t(edited)];
    if (itemCount > 1) {
        c.logo_path = (root + "harbour-logo.png").toStdString(); // the last edit
        DataManager::instance()->editRenderConfigByUuid(
            c.source_info.uuid, [&c](RenderConfig& r) { r.logo_path = c.logo_path; }, false, true);
    } else {
        c.seam_width = 9; // the last edit, queued behind the first save
        if (!killAt.isEmpty()) {
            // With the item's first thumbnail, written after the files.
            c.source_info.thumbnail = cv::Mat(16, 16, CV_8UC3, cv::Scalar(40, 90, 160));
            killArmed = true;
        }
        DataManager::instance()->updateCurRenderConfig(c, false, true);
    }
    ASSERT_TRUE(ProjectManager::savesPending());
    if (which == "unedited") {
        pm->udpateOneProjData(unedited, unedited.uuid); // the same again, behind the last save
    }
    const int filesBeforeTheEdit = filesWritten.load();
    const QUuid item(c.source_info.uuid);
    std::printf("ITEM FILE %s\n",
        (pm->curProjFolder() + "/renderconfig/" + item.toString(QUuid::WithoutBraces) + ".json").toUtf8().constData());
    for (const RenderConfig& other : items) {
        std::printf("PROJECT ITEM FILE %s\n",
            (pm->curProjFolder() + "/renderconfig/" + QUuid(other.source_info.uuid).toString(QUuid::WithoutBraces)
                + ".json")
                .toUtf8()
                .constData());
    }
    std::fflush(stdout);
    if (which == "stuck") {
        velmor::stuckwork::note("the test's earlier work");
    } else if (which == "scan") {
        QThreadPool::globalInstance()->start([] { ProjectManager::instance()->parseLocalExistProj(); });
    } else if (which == "told") {
        // The studio's quit signals; after the quit a signal quits nothing.
        QuitSignals quitSignals([](int) {});
        catchBox(shot);
        studio::finishProjectSaves(true); // as the studio's run does after its event loop
        // The editor's teardown saves the same edit again, and it fails
        // again: told once all the same.
        DataManager::instance()->saveProjectData();
        ProjectManager::waitForSaves(30000);
    } else if (which == "landed" || which == "flight") {
        QuitSignals quitSignals([](int) {});
        if (which == "landed") {
            ASSERT_TRUE(ProjectManager::waitForSaves(60000)) << "the last edit is on disk before the quit";
        }
        const int filesOfTheEdit = filesWritten.load() - filesBeforeTheEdit;
        catchBox(shot);
        DataManager::instance()->saveProjectData(); // the quit's own save
        std::printf("END BEGINS\n");
        std::fflush(stdout);
        // The end's record, kept as the studio's end keeps it, each state
        // printed as it is kept (a kill at any moment leaves the last).
        static QElapsedTimer sinceTheEnd;
        sinceTheEnd.start();
        ProjectManager::recordAtEnd([](const QStringList& lines, const QStringList& saving) {
            Config::instance()->keepUnsavedEdits(lines, saving);
            std::printf("RECORD %d: %s\nRECORD KEPT %lld ms into the end\n", int(lines.size()),
                lines.join(" | ").toUtf8().constData(), static_cast<long long>(sinceTheEnd.elapsed()));
            std::fflush(stdout);
        });
        studio::finishProjectSaves(true);
        std::printf("WAIT ENDED\n");
        DataManager::instance()->saveProjectData(); // the application object's own save, past the wait
        std::fflush(stdout);
        // The end's last step, which the application object's end would
        // take: what is to be written of the copies is known then.
        ProjectManager::stopSaves();
        std::printf("FILES WRITTEN FOR THE EDIT %d, AT THE END %d\n", filesOfTheEdit,
            filesWritten.load() - filesBeforeTheEdit - filesOfTheEdit);
        std::fflush(stdout);
    } else if (endsWaiting) {
        // The studio's end after its event loop, the quit signals handled
        // as in the studio: "term", "kill", "hangup" and "stuckgui" quit on
        // a signal first (each signal taken up is printed).
        studio::keepTheEndsRecordFirst();
        QuitSignals quitSignals([](int number) {
            std::printf("QUIT ON SIGNAL %d\n", number);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        // With VE_QUIT_SAVES_WINDOW, a window of the studio's size stands
        // away from the screen's centre, as the start page may.
        std::unique_ptr<QWidget> studioWindow;
        if (qEnvironmentVariableIsSet("VE_QUIT_SAVES_WINDOW")) {
            studioWindow = std::make_unique<QWidget>();
            studioWindow->setObjectName("StudioWindow");
            QPalette dark = studioWindow->palette();
            dark.setColor(QPalette::Window, QColor(0x1F, 0x1F, 0x1F));
            studioWindow->setPalette(dark);
            studioWindow->setAutoFillBackground(true);
            studioWindow->setGeometry(40, 60, 1008, 620);
            studioWindow->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(studioWindow.get()));
        }
        if (which == "term" || which == "kill" || which == "hangup" || which == "stuckgui") {
            // With VE_QUIT_SAVES_BUSY_MS, the GUI thread is busy that long
            // once ready (signals that come meanwhile wait for it).
            const int busyMs = which == "stuckgui" ? 60000 : qEnvironmentVariableIntValue("VE_QUIT_SAVES_BUSY_MS");
            QTimer::singleShot(0, [busyMs] {
                std::printf("READY\n");
                std::fflush(stdout);
                if (busyMs > 0) {
                    QThread::msleep(static_cast<unsigned long>(busyMs)); // takes up no signal meanwhile
                }
            });
            QCoreApplication::exec();
        }
        if (qEnvironmentVariableIsSet("VE_QUIT_SAVES_QUIT_COPY")) {
            // The quit's own save, as the studio's quit makes it: a copy of
            // the last edit, queued behind its save.
            DataManager::instance()->saveProjectData();
        }
        catchBox(shot);
        std::printf("END BEGINS\n");
        std::fflush(stdout);
        studio::finishProjectSaves(true);
        std::printf("WAIT ENDED\n");
        std::printf("SAVING AT END: %s\n", Config::instance()->savingAtEnd().join(" | ").toUtf8().constData());
        std::printf("UNSAVED AT END: %s\n", Config::instance()->unsavedEdits().join(" | ").toUtf8().constData());
        std::fflush(stdout);
        if (which == "late") {
            // The process lives on past the wait (a long teardown) while the
            // last save lands.
            ASSERT_TRUE(ProjectManager::waitForSaves(60000));
        }
    }
    if (studio::endNetworkWork(300)) {
        studio::endWithoutStuckWork(&guard, kQuitSavesExit);
    } else {
        studio::endWithoutWaitingForPool(&guard, kQuitSavesExit);
    }
}

// Runs one case of the child above with a home of `home`; its output.
QString runQuitSavesCase(const QTemporaryDir& home, const char* which, int* exitCode, const QString& shot = {},
    const QString& language = {})
{
    const QByteArray pipe = QFile::encodeName(home.filePath("pipe"));
    if (!QFileInfo::exists(home.filePath("pipe"))) {
        EXPECT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    }
    QProcess child;
    QString output;
    const bool ended = runChild(child, "StudioQuitSaves.Child",
        { { "VE_QUIT_SAVES_CASE", which }, { "VE_QUIT_SAVES_LOCK", home.filePath("app_file.lock") },
            { "VE_QUIT_SAVES_SHOT", shot }, { "HOME", home.path() }, { "XDG_CONFIG_HOME", home.filePath(".config") },
            { "XDG_RUNTIME_DIR", home.path() }, { "VE_QUIT_SAVES_LANGUAGE", language } },
        pipe, output);
    EXPECT_TRUE(ended) << which << " hung\n" << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << which << "\n" << output.toStdString();
    *exitCode = child.exitCode();
    return output;
}

// Where the pictures of the end's windows go.
QString screenshotFolder()
{
    const QString folder = QStringLiteral(VE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder;
}

// What follows `marker` on its line of `output`.
QString afterMarker(const QString& output, const QString& marker)
{
    const int at = output.indexOf(marker);
    if (at < 0) {
        return QString();
    }
    const int end = output.indexOf('\n', at);
    return output.mid(at + marker.size(), end < 0 ? -1 : end - at - marker.size()).trimmed();
}

// The box a child printed as `what` ("NOTICE", "TOLD") is the studio's own,
// its text legible on its ground (a ratio of at least 3; grey text on the
// plain light box read 1.7 to 2.3).
void expectLegibleStudioBox(const QString& output, const char* what)
{
    const QString kind = QString(what) + " KIND ";
    const QString contrast = QString(what) + " CONTRAST ";
    EXPECT_EQ(afterMarker(output, kind), "studio") << output.toStdString();
    const QString measured = afterMarker(output, contrast);
    ASSERT_FALSE(measured.isEmpty()) << output.toStdString();
    EXPECT_GE(measured.section(' ', 0, 0).toDouble(), 3.0) << what << ": " << measured.toStdString();
    std::printf("%s box: contrast %s\n", what, measured.toUtf8().constData());
}

// The last edit is on disk whatever else the end finds running.
TEST(StudioQuitSaves, TheLastEditIsOnDiskWhateverElseRunsAtTheEnd)
{
    const struct {
        const char* which;
        std::vector<int> exitCodes; // the scan may have ended by the time the save is written
    } cases[] = {
        { "stuck", { kQuitSavesExit } },
        { "scan", { 0, kQuitSavesExit } },
        { "none", { 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        int exitCode = -1;
        const QString output = runQuitSavesCase(home, c.which, &exitCode);
        EXPECT_NE(std::find(c.exitCodes.begin(), c.exitCodes.end(), exitCode), c.exitCodes.end())
            << exitCode << "\n"
            << output.toStdString();
        EXPECT_TRUE(childPassed(output)) << output.toStdString();
        const QString itemFile = afterMarker(output, "ITEM FILE ");
        ASSERT_FALSE(itemFile.isEmpty()) << output.toStdString();
        RenderConfig back;
        ProjectDataDeserialize reader;
        if (!reader.readRenderConfigFile(
                back, QFileInfo(itemFile).absolutePath() + "/", QFileInfo(itemFile).fileName())) {
            ADD_FAILURE() << "the save was cut: " << reader.errorString().toStdString() << "\n" << output.toStdString();
            continue;
        }
        EXPECT_EQ(back.seam_width, 9) << "the last edit is the one on disk";
        EXPECT_EQ(back.track_segments.size(), 1u);
        EXPECT_EQ(back.track_segments.empty() ? 0 : back.track_segments[0].trackframes.size(), size_t(kQuitSavesViews));
        int nextExit = -1;
        EXPECT_TRUE(runQuitSavesCase(home, "next", &nextExit).contains("NOTHING TOLD")) << "nothing was lost";
    }
}

// A save that fails at the end is told with the system's cause: in a
// message box when the studio's event loop has ended, and at the next
// start when the application object's end met it; and told once.
TEST(StudioQuitSaves, ASaveThatFailsAtTheEndIsToldWithItsCause)
{
    const QString shots = screenshotFolder();
    const struct {
        const char* which;
        bool toldAtTheEnd;
    } cases[] = { { "told", true }, { "full", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        int exitCode = -1;
        const QString output
            = runQuitSavesCase(home, c.which, &exitCode, shots + "/quit_saves_" + c.which + "_told.png");
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        const QString cause = afterMarker(output, "CAUSE ");
        ASSERT_FALSE(cause.isEmpty()) << output.toStdString();
        int nextExit = -1;
        const QString next = runQuitSavesCase(home, "next", &nextExit, shots + "/quit_saves_next_start.png");
        const QString told = c.toldAtTheEnd ? output : next;
        const QString toldText = told.mid(told.indexOf("TOLD "));
        EXPECT_TRUE(told.contains("TOLD ")) << output.toStdString() << next.toStdString();
        EXPECT_TRUE(toldText.contains("Harbour at dusk")) << toldText.toStdString();
        EXPECT_TRUE(toldText.contains("harbour.mp4")) << "which edits: " << toldText.toStdString();
        EXPECT_TRUE(toldText.contains(cause)) << cause.toStdString() << "\n" << toldText.toStdString();
        EXPECT_FALSE(toldText.contains("write failed")) << toldText.toStdString();
        expectLegibleStudioBox(told, "TOLD");
        // The last save holds the edits of the one before it: one line.
        EXPECT_EQ(toldText.left(toldText.indexOf("END TOLD")).count("Project \"Harbour at dusk\""), 1)
            << toldText.toStdString();
        if (c.toldAtTheEnd) {
            EXPECT_TRUE(next.contains("NOTHING TOLD")) << "told once\n" << next.toStdString();
        } else {
            EXPECT_FALSE(output.contains("TOLD ")) << output.toStdString();
            EXPECT_TRUE(runQuitSavesCase(home, "next", &nextExit).contains("NOTHING TOLD")) << "told once";
        }
    }
}

// One case of the child above, started and watched while it runs: its
// output read as it comes.
class LiveQuitSavesCase {
public:
    // With `ignored` (signal names: "HUP INT"), started from a shell that
    // ignores them, as nohup or a background job starts it.
    LiveQuitSavesCase(const QTemporaryDir& home, const char* which, const QString& shot = {},
        const QMap<QString, QString>& more = {}, const QString& ignored = {})
        : m_which(which)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = more.constBegin(); it != more.constEnd(); ++it) {
            environment.insert(it.key(), it.value());
        }
        environment.insert("VE_QUIT_SAVES_CASE", which);
        environment.insert("VE_QUIT_SAVES_LOCK", home.filePath("app_file.lock"));
        environment.insert("VE_QUIT_SAVES_SHOT", shot);
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        environment.insert("XDG_RUNTIME_DIR", home.path());
        m_child.setProcessEnvironment(environment);
        m_child.setProcessChannelMode(QProcess::MergedChannels);
        if (ignored.isEmpty()) {
            // Started as from a terminal's foreground, whatever this test
            // was started as (a background job ignores SIGINT and SIGQUIT,
            // and the studio keeps them ignored).
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGQUIT, SIG_DFL);
            m_child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=StudioQuitSaves.Child" });
        } else {
            m_child.start("/bin/sh",
                { "-c", "trap '' " + ignored + "; exec \"$0\" \"$@\"", QCoreApplication::applicationFilePath(),
                    "--gtest_filter=StudioQuitSaves.Child" });
        }
        EXPECT_TRUE(m_child.waitForStarted(10000)) << which;
    }
    ~LiveQuitSavesCase()
    {
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(10000);
        }
    }
    // Waits up to `ms` for `marker` in the output; whether it came.
    bool waitFor(const QString& marker, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_output.contains(marker)) {
            if (clock.elapsed() > ms || m_child.state() == QProcess::NotRunning) {
                m_output += QString::fromLocal8Bit(m_child.readAll());
                return m_output.contains(marker);
            }
            m_child.waitForReadyRead(100);
            m_output += QString::fromLocal8Bit(m_child.readAll());
        }
        return true;
    }
    void signal(int number) { ::kill(pid_t(m_child.processId()), number); }
    // Waits up to `ms` until the signal `number` sent to the process is no
    // longer pending (delivered: a second one sent now is not merged with
    // it); whether it was.
    bool delivered(int number, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            QFile status(QStringLiteral("/proc/%1/status").arg(m_child.processId()));
            if (!status.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QByteArray text = status.readAll();
            const int at = text.indexOf("ShdPnd:");
            if (at < 0) {
                return false;
            }
            const QByteArray mask = text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed();
            if ((mask.toULongLong(nullptr, 16) & (1ULL << (number - 1))) == 0) {
                return true;
            }
            QThread::usleep(200);
        } while (clock.elapsed() < ms);
        return false;
    }
    void cue() { m_child.write("\n"); }
    // Waits up to `ms` for the end; whether it ended.
    bool finish(int ms)
    {
        const bool ended = m_child.state() == QProcess::NotRunning || m_child.waitForFinished(ms);
        m_output += QString::fromLocal8Bit(m_child.readAll());
        return ended;
    }
    QProcess& process() { return m_child; }
    const QString& output() const { return m_output; }

private:
    const char* m_which;
    QProcess m_child;
    QString m_output;
};

// The edit on disk in the item file named in `output`: its seam width, or
// -1 when the file cannot be read.
int seamWidthOnDisk(const QString& output)
{
    const QString itemFile = afterMarker(output, "ITEM FILE ");
    RenderConfig back;
    ProjectDataDeserialize reader;
    if (itemFile.isEmpty()
        || !reader.readRenderConfigFile(
            back, QFileInfo(itemFile).absolutePath() + "/", QFileInfo(itemFile).fileName())) {
        return -1;
    }
    return back.seam_width;
}

// The end's wait is one, bounded, and in sight, and only what is not on
// disk as the process ends is told lost. Saves of 45 s and 75 s against the
// studio's 30 s, scaled down ("cut": the process ends within about one
// wait, not after three; its edit is told at the next start exactly when
// the file does not hold it, and never as the studio ends), and one that
// lands after the wait while the process still runs ("late": on disk, told
// to nobody). The wait's window names the project being saved, and a studio
// started during it says that the last one is still saving.
TEST(StudioQuitSaves, TheEndWaitsOnceAndTellsOnlyWhatIsNotOnDisk)
{
    // Its second entry runs under a window manager, which frames the wait's
    // window after it was first placed: Escape and the manager's close leave
    // it where it stands.
    std::unique_ptr<vetest::WindowManagerProcess> manager;
    if (qgetenv("VE_WINDOW_MANAGER_CASES") == "1") {
        manager = std::make_unique<vetest::WindowManagerProcess>();
        if (!manager->unavailable.isEmpty()) {
            GTEST_SKIP() << manager->unavailable.toStdString();
        }
    }
    const QString shots = screenshotFolder();
    const struct {
        const char* which;
        const char* name;
        int writeMs;
        int waitMs;
        bool startAgain;
        bool overWindow = false; // a window of the studio's stands away from the screen's centre
    } cases[] = {
        { "cut", "45s", kQuitSavesWaitMs * 3 / 2, kQuitSavesWaitMs, true, true },
        { "cut", "75s", kQuitSavesWaitMs * 5 / 2, kQuitSavesWaitMs, true },
        { "late", "late", 1500, 1000, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool cut = std::strcmp(c.which, "cut") == 0;
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QElapsedTimer clock;
        QMap<QString, QString> environment { { "VE_QUIT_SAVES_WRITE_MS", QString::number(c.writeMs) },
            { "VE_QUIT_SAVES_WAIT_MS", QString::number(c.waitMs) } };
        if (c.overWindow) {
            environment.insert("VE_QUIT_SAVES_WINDOW", "1");
        }
        LiveQuitSavesCase child(home, c.which, shots + "/quit_saves_" + c.name + ".png", environment);
        // The second start is made ready beforehand: a start under load
        // may take longer than the scaled-down wait.
        std::unique_ptr<LiveQuitSavesCase> again;
        if (c.startAgain) {
            again = std::make_unique<LiveQuitSavesCase>(home, "again",
                shots + "/quit_saves_" + c.name + "_second_start.png",
                QMap<QString, QString> { { "VE_QUIT_SAVES_AGAIN_ON_CUE", "1" } });
            ASSERT_TRUE(again->waitFor("AGAIN READY", 30000)) << again->output().toStdString();
        }
        ASSERT_TRUE(child.waitFor("END BEGINS", 30000)) << child.output().toStdString();
        clock.start();
        if (again) {
            ASSERT_TRUE(child.waitFor("END NOTICE", 30000)) << child.output().toStdString();
            again->cue();
            ASSERT_TRUE(again->finish(30000)) << again->output().toStdString();
            EXPECT_TRUE(again->output().contains("AGAIN EXIT 0")) << again->output().toStdString();
            EXPECT_TRUE(again->output().contains("TOLD DREMI 360 Studio\nThe studio is still saving the last "
                                                 "edits of \"Harbour at dusk\" as it closes."))
                << again->output().toStdString();
            expectLegibleStudioBox(again->output(), "TOLD");
        }
        ASSERT_TRUE(child.finish(60000)) << child.output().toStdString();
        const qint64 endMs = clock.elapsed();
        const QString output = child.output();
        EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_TRUE(childPassed(output)) << output.toStdString();
        const QString notice = output.mid(output.indexOf("NOTICE "));
        EXPECT_TRUE(output.contains("NOTICE ")) << "the wait is in sight\n" << output.toStdString();
        EXPECT_TRUE(output.contains("NOTICE AFTER ESCAPE shown")) << output.toStdString();
        EXPECT_TRUE(output.contains("NOTICE AFTER CLOSE shown")) << output.toStdString();
        EXPECT_TRUE(output.contains("NOTICE PLACE kept")) << output.toStdString();
        EXPECT_TRUE(notice.startsWith("NOTICE DREMI 360 Studio: Saving the last edits of \"Harbour at dusk\""))
            << notice.toStdString();
        expectLegibleStudioBox(output, "NOTICE");
        if (c.overWindow) {
            // Centred on the studio's window, inside it.
            int at[4] = {};
            int over[4] = {};
            const QByteArray where = afterMarker(output, "NOTICE AT ").toUtf8();
            ASSERT_EQ(std::sscanf(where.constData(), "%d,%d %dx%d OVER %d,%d %dx%d", &at[0], &at[1], &at[2], &at[3],
                          &over[0], &over[1], &over[2], &over[3]),
                8)
                << output.toStdString();
            const QRect box(at[0], at[1], at[2], at[3]);
            const QRect window(over[0], over[1], over[2], over[3]);
            EXPECT_TRUE(window.contains(box)) << output.toStdString();
            EXPECT_LE((box.center() - window.center()).manhattanLength(), 4) << output.toStdString();
            if (again) {
                // The refused start's box over the same window, not at the
                // screen's centre.
                int told[4] = {};
                const QByteArray toldAt = afterMarker(again->output(), "TOLD AT ").toUtf8();
                ASSERT_EQ(std::sscanf(toldAt.constData(), "%d,%d %dx%d", &told[0], &told[1], &told[2], &told[3]), 4)
                    << again->output().toStdString();
                const QRect second(told[0], told[1], told[2], told[3]);
                EXPECT_TRUE(window.contains(second)) << again->output().toStdString();
                EXPECT_LE((second.center() - window.center()).manhattanLength(), 4) << again->output().toStdString();
            }
        }
        EXPECT_FALSE(output.contains("TOLD ")) << "nothing is told lost as the studio ends\n" << output.toStdString();
        int nextExit = -1;
        const QString next = runQuitSavesCase(home, "next", &nextExit);
        const int onDisk = seamWidthOnDisk(output);
        ASSERT_TRUE(onDisk == 1 || onDisk == 9) << "the item file is whole: " << onDisk;
        std::printf("%s: the last edit %s on disk as the process ended, %lld ms into the end\n", c.name,
            onDisk == 9 ? "was" : "was not", static_cast<long long>(endMs));
        // Told at the next start exactly when the last edit is not on disk.
        if (onDisk == 1) {
            EXPECT_TRUE(next.contains("TOLD ")) << next.toStdString();
            EXPECT_TRUE(next.contains("Harbour at dusk") && next.contains("harbour.mp4")) << next.toStdString();
            EXPECT_TRUE(next.contains("The last run of the studio ended before these edits were saved:"))
                << next.toStdString();
        } else {
            EXPECT_TRUE(next.contains("NOTHING TOLD")) << "an edit on disk is not told lost\n" << next.toStdString();
        }
        if (cut) {
            // One wait: three of a bound each would outlast the longer save.
            EXPECT_LT(endMs, 2 * c.waitMs) << output.toStdString();
            if (c.writeMs >= 2 * c.waitMs) {
                EXPECT_EQ(onDisk, 1) << "the process ended before the last save could land";
            }
        } else {
            EXPECT_EQ(onDisk, 9) << "the last save landed";
        }
    }
}

// A second quit signal during the end's wait ends it at once, and SIGKILL
// ends the process: either way the next start tells the edit that is not
// on disk. A studio started during the wait says that the last one is still
// saving, with the project's name, instead of ending without a word.
TEST(StudioQuitSaves, AnEndCutShortDuringTheWaitIsToldAtTheNextStart)
{
    const QString shots = screenshotFolder();
    for (const char* which : { "term", "kill" }) {
        SCOPED_TRACE(which);
        const bool term = std::strcmp(which, "term") == 0;
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        LiveQuitSavesCase child(home, which, shots + "/quit_saves_" + which + ".png");
        ASSERT_TRUE(child.waitFor("READY", 30000)) << child.output().toStdString();
        child.signal(SIGTERM); // the quit
        ASSERT_TRUE(child.waitFor("END NOTICE", 30000)) << child.output().toStdString();
        if (!term) {
            int againExit = -1;
            const QString again = runQuitSavesCase(home, "again", &againExit, shots + "/quit_saves_second_start.png");
            EXPECT_TRUE(again.contains("AGAIN EXIT 0")) << again.toStdString();
            EXPECT_TRUE(again.contains("TOLD DREMI 360 Studio\nThe studio is still saving the last edits of "
                                       "\"Harbour at dusk\" as it closes."))
                << again.toStdString();
        }
        QElapsedTimer clock;
        clock.start();
        child.signal(term ? SIGTERM : SIGKILL);
        ASSERT_TRUE(child.finish(30000)) << child.output().toStdString();
        const QString output = child.output();
        if (term) {
            // The wait (a minute here) is cut short by the signal, and the
            // process ends by itself.
            EXPECT_LT(clock.elapsed(), 30000) << output.toStdString();
            EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << output.toStdString();
            EXPECT_TRUE(output.contains("WAIT ENDED")) << output.toStdString();
        } else {
            EXPECT_EQ(child.process().exitStatus(), QProcess::CrashExit) << output.toStdString();
        }
        EXPECT_EQ(seamWidthOnDisk(output), 1) << "the last save is not on disk";
        int nextExit = -1;
        const QString next = runQuitSavesCase(home, "next", &nextExit, shots + "/quit_saves_" + which + "_next.png");
        EXPECT_TRUE(next.contains("TOLD ")) << output.toStdString() << next.toStdString();
        EXPECT_TRUE(next.contains("Harbour at dusk") && next.contains("harbour.mp4")) << next.toStdString();
        EXPECT_TRUE(runQuitSavesCase(home, "next", &nextExit).contains("NOTHING TOLD")) << "told once";
    }
}

// A quit signal while the end's message of a failed save is open, not
// answered, ends the process at once (it does not wait for the answer); the
// save not told is then told at the next start.
TEST(StudioQuitSaves, ASignalAtTheEndsMessageEndsTheProcessAndTheNextStartTellsIt)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    LiveQuitSavesCase child(home, "told", {}, { { "VE_QUIT_SAVES_KEEP_BOX", "1" } });
    ASSERT_TRUE(child.waitFor("END TOLD", 30000)) << child.output().toStdString();
    child.signal(SIGTERM);
    ASSERT_TRUE(child.finish(10000)) << "the message kept the process\n" << child.output().toStdString();
    EXPECT_EQ(child.process().exitStatus(), QProcess::CrashExit) << child.output().toStdString();
    int nextExit = -1;
    const QString next = runQuitSavesCase(home, "next", &nextExit);
    EXPECT_TRUE(next.contains("TOLD ")) << next.toStdString();
    EXPECT_TRUE(next.contains("Harbour at dusk") && next.contains(afterMarker(child.output(), "CAUSE ")))
        << next.toStdString();
}

// Leftovers of saves cut short in the item folder of the project whose item
// file is named in `output`.
QStringList leftoversBeside(const QString& output)
{
    const QString folder = QFileInfo(afterMarker(output, "ITEM FILE ")).absolutePath();
    return QDir(folder).entryList({ ".*.tmp" }, QDir::Files | QDir::Hidden);
}

// Opens the project of the home `home` as the studio's start page does, in
// this process; whether it opened.
bool openProjectOf(const QTemporaryDir& home)
{
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    ProjectManager* pm = ProjectManager::instance();
    pm->parseLocalExistProj();
    const QVector<ProjectData> known = pm->vecExistProjData();
    const bool opened = known.size() == 1 && pm->loadCurProjDataAndRenderConfig(known.first().uuid);
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    return opened;
}

// A last save held in the syncs of its files past the end's wait (scaled
// down: a wait of 2 s for the studio's 30 s), ten runs: the end never aborts
// (the writer thread holds nothing of the GUI's, and it is stopped before the
// process's teardown, or the process ends before it), the item file is
// whole, and the next start tells the edit exactly when it is not on disk,
// once. A save held past the end's last grace ends the process without it;
// what it left beside the files goes at the next open.
TEST(StudioQuitEnd, ASaveHeldInItsSyncsPastTheWaitIsCutAndToldNeverAnAbort)
{
    constexpr int kWaitMs = 2000;
    const struct {
        const char* name;
        int syncMs;
        int runs;
    } cases[] = {
        { "held 1.5 waits", kWaitMs * 3 / 2, 4 },
        { "held just past the wait", kWaitMs + 200, 4 },
        { "held past the end's last grace", kWaitMs + kWaitMs / 10 + 6000, 2 },
    };
    for (const auto& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run + 1));
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            LiveQuitSavesCase child(home, "cut", {},
                { { "VE_QUIT_SAVES_SYNC_MS", QString::number(c.syncMs) },
                    { "VE_QUIT_SAVES_WAIT_MS", QString::number(kWaitMs) } });
            ASSERT_TRUE(child.waitFor("END BEGINS", 60000)) << child.output().toStdString();
            ASSERT_TRUE(child.finish(60000)) << child.output().toStdString();
            const QString output = child.output();
            EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << output.toStdString();
            EXPECT_TRUE(child.process().exitCode() == 0 || child.process().exitCode() == kQuitSavesExit)
                << child.process().exitCode() << "\n"
                << output.toStdString();
            EXPECT_FALSE(output.contains("QPixmap")) << output.toStdString();
            const int onDisk = seamWidthOnDisk(output);
            ASSERT_TRUE(onDisk == 1 || onDisk == 9) << "the item file is whole: " << onDisk;
            if (c.syncMs > kWaitMs + kWaitMs / 10 + 3000) {
                EXPECT_EQ(onDisk, 1) << "the process ended before the save could land";
                EXPECT_TRUE(output.contains("quit: a project save is still being written; the process ends without it"))
                    << output.toStdString();
            }
            int nextExit = -1;
            const QString next = runQuitSavesCase(home, "next", &nextExit);
            if (onDisk == 1) {
                EXPECT_TRUE(next.contains("TOLD ") && next.contains("harbour.mp4")) << next.toStdString();
            } else {
                EXPECT_TRUE(next.contains("NOTHING TOLD")) << "an edit on disk is not told lost\n"
                                                           << next.toStdString();
            }
            EXPECT_TRUE(runQuitSavesCase(home, "next", &nextExit).contains("NOTHING TOLD")) << "told once";
            if (!leftoversBeside(output).isEmpty()) {
                EXPECT_TRUE(openProjectOf(home));
                EXPECT_TRUE(leftoversBeside(output).isEmpty())
                    << "the open removes the leftovers: " << leftoversBeside(output).join(", ").toStdString();
            }
        }
    }
}

// The last edit on disk before the quit on a slow disk ("landed"), or
// written within the end's wait ("flight"), is not told lost at the next
// start: the quit's own save and the application object's own one after
// the wait are copies of it, and they write no file. The end's record names
// the edit only while it is not on disk: its first state (a kill right
// after the quit) not once it landed, the quit's copy compared with the
// disk first, and while it is still being written, until it lands.
TEST(StudioQuitEnd, AnEditOnDiskByTheEndIsNotToldLostAndItsCopiesWriteNothing)
{
    for (const char* which : { "landed", "flight" }) {
        SCOPED_TRACE(which);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // The studio's own end: a wait of 30 s, the copies compared with
        // the disk within its 3 s grace.
        LiveQuitSavesCase child(home, which, {},
            { { "VE_QUIT_SAVES_WRITE_MS", "2000" },
                { "VE_QUIT_SAVES_WAIT_MS", QString::number(ProjectManager::kEndSaveWaitMs) } });
        ASSERT_TRUE(child.finish(90000)) << child.output().toStdString();
        const QString output = child.output();
        EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_TRUE(childPassed(output)) << output.toStdString();
        EXPECT_EQ(seamWidthOnDisk(output), 9);
        // Its item file and the project file; nothing for the copies.
        const QString written = afterMarker(output, "FILES WRITTEN FOR THE EDIT ");
        const QStringList counts = written.split(", AT THE END ");
        ASSERT_EQ(counts.size(), 2) << output.toStdString();
        EXPECT_EQ(counts[0].toInt() + counts[1].toInt(), 2) << written.toStdString();
        if (std::strcmp(which, "landed") == 0) {
            EXPECT_EQ(counts[1].toInt(), 0) << written.toStdString();
        }
        QStringList records;
        for (const QString& line : output.split('\n')) {
            if (line.startsWith("RECORD ") && !line.startsWith("RECORD KEPT ")) {
                records << line;
            }
        }
        std::printf("%s: the end's first record kept %s ms into the end\n", which,
            afterMarker(output, "RECORD KEPT ").section(' ', 0, 0).toUtf8().constData());
        ASSERT_FALSE(records.isEmpty()) << output.toStdString();
        if (std::strcmp(which, "landed") == 0) {
            // The end's first state (what a kill right after the quit
            // leaves) and its last.
            EXPECT_TRUE(records.first().startsWith("RECORD 0:")) << "a copy of what is on disk is on the record\n"
                                                                 << output.toStdString();
            EXPECT_TRUE(records.last().startsWith("RECORD 0:")) << output.toStdString();
        } else {
            EXPECT_TRUE(records.first().startsWith("RECORD 1:") && records.first().contains("harbour.mp4"))
                << "the edit being written is on the record\n"
                << records.join('\n').toStdString();
            EXPECT_TRUE(records.last().startsWith("RECORD 0:")) << records.join('\n').toStdString();
        }
        int nextExit = -1;
        const QString next = runQuitSavesCase(home, "next", &nextExit);
        EXPECT_TRUE(next.contains("NOTHING TOLD")) << "an edit on disk is not told lost\n" << next.toStdString();
    }
}

// SIGHUP (a closed terminal) and SIGQUIT end the studio as its quit does:
// the end's wait for the save in flight, then a normal exit. The edit is on
// disk when the save lands within the wait, else told at the next start.
TEST(StudioQuitEnd, AHangUpOrAQuitSignalKeepsTheLastEditOrTellsIt)
{
    const struct {
        int signal;
        const char* name;
        int writeMs;
        int waitMs;
    } cases[] = {
        { SIGHUP, "SIGHUP, the save lands", 1000, 8000 },
        { SIGHUP, "SIGHUP, the save outlives the wait", 8000, 2000 },
        { SIGQUIT, "SIGQUIT, the save lands", 1000, 8000 },
        { SIGQUIT, "SIGQUIT, the save outlives the wait", 8000, 2000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        LiveQuitSavesCase child(home, "hangup", {},
            { { "VE_QUIT_SAVES_WRITE_MS", QString::number(c.writeMs) },
                { "VE_QUIT_SAVES_WAIT_MS", QString::number(c.waitMs) } });
        ASSERT_TRUE(child.waitFor("READY", 60000)) << child.output().toStdString();
        child.signal(c.signal);
        ASSERT_TRUE(child.finish(60000)) << child.output().toStdString();
        const QString output = child.output();
        EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << "ended by the signal\n"
                                                                      << output.toStdString();
        EXPECT_TRUE(output.contains("WAIT ENDED")) << output.toStdString();
        const int onDisk = seamWidthOnDisk(output);
        EXPECT_EQ(onDisk, c.writeMs < c.waitMs ? 9 : 1);
        int nextExit = -1;
        const QString next = runQuitSavesCase(home, "next", &nextExit);
        if (onDisk == 9) {
            EXPECT_TRUE(next.contains("NOTHING TOLD")) << next.toStdString();
        } else {
            EXPECT_TRUE(next.contains("TOLD ") && next.contains("harbour.mp4")) << next.toStdString();
        }
    }
}

// One logo change in a project of three items writes that item's file only:
// killed while it is held (the quit's own copy of it waiting behind), the
// next start names that item and no other.
TEST(StudioQuitEnd, OneLogoChangeIsTheOneItemNamedAfterAKill)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    LiveQuitSavesCase child(
        home, "kill", {}, { { "VE_QUIT_SAVES_ITEMS", "3" }, { "VE_QUIT_SAVES_QUIT_COPY", "1" } });
    ASSERT_TRUE(child.waitFor("READY", 60000)) << child.output().toStdString();
    child.signal(SIGTERM); // the quit
    ASSERT_TRUE(child.waitFor("END NOTICE", 60000)) << child.output().toStdString();
    child.signal(SIGKILL);
    ASSERT_TRUE(child.finish(30000)) << child.output().toStdString();
    int nextExit = -1;
    const QString next = runQuitSavesCase(home, "next", &nextExit);
    const QString told = next.mid(next.indexOf("TOLD "));
    EXPECT_TRUE(told.contains("its edits of pier1.mp4 made")) << next.toStdString();
    EXPECT_FALSE(told.contains("harbour.mp4")) << next.toStdString();
    EXPECT_FALSE(told.contains("pier2.mp4")) << next.toStdString();
}

// Two quit signals back to back (a closing terminal sends two hang-ups;
// Ctrl+C pressed twice) with a save in flight are one quit: the end waits
// for the save, which lands, and nothing is told (were the second to come
// only once the end's wait began, it would cut the wait, and the edit would
// be told at the next start). Never the signal's own death before the end's
// record exists.
TEST(StudioQuitEnd, TwoQuitSignalsBackToBackAreOneQuit)
{
    const struct {
        int signal;
        const char* name;
    } kinds[] = { { SIGHUP, "SIGHUP" }, { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" } };
    constexpr int kRuns = 2;
    int kept = 0;
    for (const auto& k : kinds) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(k.name) + ", run " + std::to_string(run + 1));
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            // Both come while the GUI thread is busy (a paint, an edit):
            // the first is not taken up yet as the second comes.
            LiveQuitSavesCase child(home, "hangup", {},
                { { "VE_QUIT_SAVES_WRITE_MS", "1000" }, { "VE_QUIT_SAVES_WAIT_MS", "20000" },
                    { "VE_QUIT_SAVES_BUSY_MS", "300" } });
            ASSERT_TRUE(child.waitFor("READY", 60000)) << child.output().toStdString();
            child.signal(k.signal);
            EXPECT_TRUE(child.delivered(k.signal, 1000)); // else the kernel merges the second with it
            child.signal(k.signal);
            ASSERT_TRUE(child.finish(60000)) << child.output().toStdString();
            const QString output = child.output();
            EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << "ended by the signal\n"
                                                                          << output.toStdString();
            EXPECT_TRUE(output.contains("WAIT ENDED")) << output.toStdString();
            EXPECT_EQ(output.count("QUIT ON SIGNAL"), 1) << "handed on once\n" << output.toStdString();
            const int onDisk = seamWidthOnDisk(output);
            ASSERT_TRUE(onDisk == 1 || onDisk == 9) << "the item file is whole: " << onDisk;
            int nextExit = -1;
            const QString next = runQuitSavesCase(home, "next", &nextExit);
            if (onDisk == 9) {
                EXPECT_TRUE(next.contains("NOTHING TOLD")) << next.toStdString();
                ++kept;
            } else {
                EXPECT_TRUE(next.contains("TOLD ") && next.contains("harbour.mp4")) << next.toStdString();
            }
        }
    }
    std::printf("two signals back to back: the edit kept %d of %d times, told the others\n", kept,
        int(std::size(kinds)) * kRuns);
}

// A studio started with SIGHUP and SIGINT ignored (nohup, a background job)
// keeps them ignored: a hang-up and an interrupt quit nothing, the SIGTERM
// after them quits it as its quit does.
TEST(StudioQuitEnd, SignalsIgnoredAsTheStudioStartsStayIgnored)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    LiveQuitSavesCase child(home, "hangup", {},
        { { "VE_QUIT_SAVES_WRITE_MS", "200" }, { "VE_QUIT_SAVES_WAIT_MS", "20000" } }, "HUP INT");
    ASSERT_TRUE(child.waitFor("READY", 60000)) << child.output().toStdString();
    child.signal(SIGHUP);
    child.signal(SIGINT);
    child.signal(SIGTERM);
    ASSERT_TRUE(child.finish(60000)) << child.output().toStdString();
    const QString output = child.output();
    EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("QUIT ON SIGNAL %1").arg(SIGTERM))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("QUIT ON SIGNAL %1\n").arg(SIGHUP))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("QUIT ON SIGNAL %1\n").arg(SIGINT))) << output.toStdString();
    EXPECT_EQ(seamWidthOnDisk(output), 9);
}

// A studio whose GUI thread takes up no signal (stuck) is ended by a quit
// signal once the one before has waited past the grace, not before, and the
// end's record is kept first: the next start tells the edit in flight.
TEST(StudioQuitEnd, AStuckStudioEndsOnASignalPastTheGraceWithTheRecordKept)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    LiveQuitSavesCase child(home, "stuckgui", {}, { { "VE_QUIT_SAVES_WAIT_MS", "20000" } });
    ASSERT_TRUE(child.waitFor("READY", 60000)) << child.output().toStdString();
    QElapsedTimer clock;
    clock.start();
    // The user insists: a signal every half second, for 20 s at most.
    while (child.process().state() != QProcess::NotRunning && clock.elapsed() < 20000) {
        child.signal(SIGTERM);
        child.process().waitForFinished(500);
    }
    const qint64 endedMs = clock.elapsed();
    ASSERT_TRUE(child.finish(10000)) << child.output().toStdString();
    const QString output = child.output();
    EXPECT_EQ(child.process().exitStatus(), QProcess::CrashExit) << output.toStdString();
    EXPECT_GE(endedMs, QuitSignals::kTakeUpGraceMs) << output.toStdString();
    EXPECT_LT(endedMs, QuitSignals::kTakeUpGraceMs + QuitSignals::kBeforeEndingMs + 2000) << output.toStdString();
    EXPECT_FALSE(output.contains("QUIT ON SIGNAL")) << output.toStdString();
    EXPECT_EQ(seamWidthOnDisk(output), 1);
    int nextExit = -1;
    const QString next = runQuitSavesCase(home, "next", &nextExit);
    EXPECT_TRUE(next.contains("TOLD ") && next.contains("harbour.mp4")) << next.toStdString();
    std::printf("a stuck studio ended %lld ms after the first signal\n", static_cast<long long>(endedMs));
}

// The record follows the disk: killed as the last save's first thumbnail
// is synced (its files are in place), the next start tells nothing; killed
// as its project file is staged (nothing in place yet), it tells the edit.
TEST(StudioQuitEnd, AKillAtTheLandingTellsExactlyWhatIsNotOnDisk)
{
    const struct {
        const char* at;
        int onDisk;
    } cases[] = { { ".jpg", 9 }, { ".veproj", 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        LiveQuitSavesCase child(home, "landing", {},
            { { "VE_QUIT_SAVES_WRITE_MS", "1000" }, { "VE_QUIT_SAVES_WAIT_MS", "20000" },
                { "VE_QUIT_SAVES_KILL_AT", c.at } });
        ASSERT_TRUE(child.finish(60000)) << child.output().toStdString();
        const QString output = child.output();
        EXPECT_EQ(child.process().exitStatus(), QProcess::CrashExit) << output.toStdString();
        EXPECT_TRUE(output.contains("KILLED AT ")) << output.toStdString();
        EXPECT_EQ(seamWidthOnDisk(output), c.onDisk) << output.toStdString();
        int nextExit = -1;
        const QString next = runQuitSavesCase(home, "next", &nextExit);
        if (c.onDisk == 9) {
            EXPECT_TRUE(next.contains("NOTHING TOLD")) << "an edit on disk is not told lost\n" << next.toStdString();
        } else {
            EXPECT_TRUE(next.contains("TOLD ") && next.contains("its edits of harbour.mp4")) << next.toStdString();
        }
    }
}

// A project only opened, never edited, whose project file's save waits
// behind another project's save that outlasts the end, is not on the end's
// record: nothing of it is lost. The other project's edit is.
TEST(StudioQuitEnd, AnUneditedProjectBesideASlowSaveIsNeverToldLost)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    LiveQuitSavesCase child(home, "unedited", {}, { { "VE_QUIT_SAVES_WAIT_MS", "2000" } });
    ASSERT_TRUE(child.finish(60000)) << child.output().toStdString();
    const QString output = child.output();
    EXPECT_TRUE(output.contains("WAIT ENDED")) << output.toStdString();
    EXPECT_EQ(afterMarker(output, "SAVING AT END:"), "Harbour at dusk") << output.toStdString();
    const QString unsaved = afterMarker(output, "UNSAVED AT END:");
    EXPECT_TRUE(unsaved.contains("harbour.mp4")) << output.toStdString();
    EXPECT_FALSE(unsaved.contains("Pier at noon")) << output.toStdString();
    EXPECT_EQ(seamWidthOnDisk(output), 1);
    int nextExit = -1;
    const QString next = runQuitSavesCase(home, "next", &nextExit);
    EXPECT_TRUE(next.contains("TOLD ") && next.contains("harbour.mp4")) << next.toStdString();
    EXPECT_FALSE(next.contains("Pier at noon")) << next.toStdString();
}

// Every language file of every brand has the end's texts, the names of
// the projects in those that name them.
TEST(StudioQuitSaves, EveryLanguageHasTheEndsTexts)
{
    const struct {
        const char* key;
        bool namesProjects;
    } keys[] = { { "Quit_Unsaved_Edits", false }, { "Quit_Edits_Lost_Last_Run", false },
        { "Quit_Saving_Notice", true }, { "Quit_Still_Saving", true } };
    int files = 0;
    for (const char* brand : { "orvane", "quindle" }) {
        QDir folder(QStringLiteral(":/language/language/") + brand);
        for (const QString& name : folder.entryList({ "*.lan" }, QDir::Files)) {
            SCOPED_TRACE((QString(brand) + "/" + name).toStdString());
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QMap<QString, QString> values;
            for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
                const int equals = line.indexOf('=');
                if (equals > 0) {
                    values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
                }
            }
            for (const auto& k : keys) {
                const QString value = values.value(k.key);
                EXPECT_FALSE(value.isEmpty()) << k.key;
                EXPECT_EQ(value.contains("%1"), k.namesProjects) << k.key << ": " << value.toStdString();
            }
            ++files;
        }
    }
    EXPECT_GE(files, 22) << "eleven languages of each brand";
}

// The end's messages are the studio's texts in its language, titled with
// the edition's name.
TEST(StudioQuitSaves, TheEndsMessagesSpeakTheStudiosLanguage)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    int exitCode = -1;
    runQuitSavesCase(home, "full", &exitCode);
    const QString next = runQuitSavesCase(
        home, "next", &exitCode, screenshotFolder() + "/quit_saves_next_start_german.png", QStringLiteral("German"));
    EXPECT_TRUE(
        next.contains("TOLD DREMI 360 Studio\nDie letzte Sitzung des Studios endete, bevor diese Bearbeitungen "
                      "gespeichert waren:"))
        << next.toStdString();
    EXPECT_TRUE(next.contains("Harbour at dusk")) << next.toStdString();
}

// The end on a slow disk with a project deleted on the start page just
// before the quit: the removal of its folder is written by the project's
// writer thread, and the end waits for it. That wait holds no edit of the
// user's and named no project, so it was out of sight: the studio lived on
// for seconds with no window. It is shown now, and the removal lands.
TEST(StudioQuitRemoval, Child)
{
    const QByteArray lock = qgetenv("VE_QUIT_REMOVAL_LOCK");
    if (lock.isEmpty()) {
        GTEST_SKIP() << "run by StudioQuitRemoval.TheEndsWaitForADeletedProjectsFolderIsInSight";
    }
    loadLanguage(QByteArray());
    static velmor::RunGuard guard(lock.toStdString()); // outlives the application object, as in the studio
    ASSERT_TRUE(guard.tryToRun());
    const QString root = ProjectDataSerialize::documentsDataFolder();
    ASSERT_TRUE(QDir().mkpath(root));
    ProjectManager* pm = ProjectManager::instance();
    pm->createNewProjData();
    pm->getCurProjData().projectName = QStringLiteral("Pier at noon");
    RenderConfig c;
    c.source_info.uuid = QUuid::createUuid().toString();
    c.source_info.source_index = 0;
    c.source_info.file_name = root + QStringLiteral("pier.mp4");
    c.source_info.stream_files = { { c.source_info.file_name } };
    DataManager::instance()->clear();
    DataManager::instance()->addRenderConfig(c, true);
    ASSERT_TRUE(ProjectManager::waitForSaves(30000));
    const QUuid deleted = pm->curProjUuid();
    const QString folder = pm->curProjFolder();
    for (int i = 0; i < 3; ++i) { // what a project folder holds beside its files
        QFile thumbnail(folder + QStringLiteral("/thumbnail%1.jpg").arg(i));
        ASSERT_TRUE(thumbnail.open(QIODevice::WriteOnly));
        thumbnail.write("jpg");
    }
    DataManager::instance()->clear();
    pm->createNewProjData(); // another project opened
    pm->parseLocalExistProj();
    std::printf("FOLDER %s\n", folder.toUtf8().constData());
    std::fflush(stdout);
    // The disk stalls on each file of the deleted folder.
    qputenv("VE_SLOW_UNLINK", QFileInfo(folder).fileName().toUtf8());
    pm->deleteLocalProj({ deleted });
    catchBox(QString());
    QElapsedTimer waited;
    waited.start();
    studio::finishProjectSaves(true); // as the studio's run does after its event loop
    std::printf("WAIT ENDED %lld ms, FOLDER %s\n", static_cast<long long>(waited.elapsed()),
        QFileInfo::exists(folder) ? "left" : "removed");
    std::fflush(stdout);
    if (studio::endNetworkWork(300)) {
        studio::endWithoutStuckWork(&guard, kQuitSavesExit);
    } else {
        studio::endWithoutWaitingForPool(&guard, kQuitSavesExit);
    }
}

TEST(StudioQuitRemoval, TheEndsWaitForADeletedProjectsFolderIsInSight)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray pipe = QFile::encodeName(home.filePath("pipe"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    QProcess child;
    QString output;
    const bool ended = runChild(child, "StudioQuitRemoval.Child",
        { { "VE_QUIT_REMOVAL_LOCK", home.filePath("app_file.lock") }, { "HOME", home.path() },
            { "XDG_CONFIG_HOME", home.filePath(".config") }, { "XDG_RUNTIME_DIR", home.path() },
            { "VE_SLOW_UNLINK_MS", "500" } },
        pipe, output);
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_TRUE(childPassed(output)) << output.toStdString();
    // It waited for the removal (several stalled files), in sight.
    long long waitedMs = -1;
    char where[16] = {};
    const QByteArray ended2 = afterMarker(output, "WAIT ENDED ").toUtf8();
    ASSERT_EQ(std::sscanf(ended2.constData(), "%lld ms, FOLDER %15s", &waitedMs, where), 2) << output.toStdString();
    EXPECT_GE(waitedMs, 1000) << "the removal was waited for";
    EXPECT_STREQ(where, "removed");
    EXPECT_TRUE(output.contains("NOTICE DREMI 360 Studio: Saving the project…")) << "the wait was out of sight\n"
                                                                                 << output.toStdString();
    EXPECT_TRUE(output.contains("quit: waiting for the project files still being written")) << output.toStdString();
}

} // namespace
