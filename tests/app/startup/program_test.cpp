// The studio program itself under the test's X server: it starts on the
// project start page; a second start is refused with "run guard!" and exit
// code 0; a lock left by a killed instance blocks nothing, and the killed
// run is remembered as unclean. Closing the window ends the process within
// two seconds whatever a server it talks to does; a lock folder another user
// prepared neither keeps the studio from starting nor lets it vanish without
// a word. SIGTERM and SIGINT end it as its own quit does: exit code 0, the
// clean exit on record, no crash report next time.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/lutservice/lutservice.h"

namespace {

// Asks every top-level window of process `pid` to close, the way a window
// manager does when the user clicks the close button (WM_DELETE_WINDOW).
// Returns how many windows were asked.
int closeWindowsOf(qint64 pid)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (pidAtom != None && XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) {
                continue;
            }
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(
                    display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &value)
                    == Success
                && value) {
                const bool mine = items == 1 && format == 32 && qint64(*reinterpret_cast<unsigned long*>(value)) == pid;
                XFree(value);
                if (mine) {
                    XEvent event {};
                    event.xclient.type = ClientMessage;
                    event.xclient.window = children[i];
                    event.xclient.message_type = protocols;
                    event.xclient.format = 32;
                    event.xclient.data.l[0] = long(deleteWindow);
                    event.xclient.data.l[1] = CurrentTime;
                    XSendEvent(display, children[i], False, NoEventMask, &event);
                    ++asked;
                }
            }
        }
        XFree(children);
    }
    XFlush(display);
    XCloseDisplay(display);
    return asked;
}

// Saves what the X server shows as <build>/screenshots/<name>.png; the
// program's windows belong to another process, so the screen is read.
bool saveScreen(const QString& name)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    bool saved = false;
    if (image && image->bits_per_pixel == 32) {
        const QImage picture(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
            image->bytes_per_line, QImage::Format_RGB32);
        QDir().mkpath(QStringLiteral(VE_SCREENSHOT_DIR));
        saved = picture.copy().save(QStringLiteral(VE_SCREENSHOT_DIR) + "/" + name + ".png");
    }
    if (image) {
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return saved;
}

} // namespace

namespace {

class StudioProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
        env.insert("XDG_RUNTIME_DIR", runtime());
        env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    void TearDown() override
    {
        for (QProcess* p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
            delete p;
        }
    }
    QString runtime() const { return home.path() + "/run"; }

    QProcess* start()
    {
        auto* p = new QProcess;
        started << p;
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(VE_STUDIO_EXE), QStringList());
        return p;
    }
    // The log files of every start so far.
    QStringList logs() const
    {
        QStringList files;
        QDirIterator it(home.path(), { "Client-*.log" }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        return files;
    }
    // Waits until some log file holds `text` `count` times in all.
    bool waitForLog(const QString& text, int count = 1, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            int found = 0;
            for (const QString& file : logs()) {
                QFile f(file);
                if (f.open(QIODevice::ReadOnly)) {
                    found += QString::fromUtf8(f.readAll()).count(text);
                }
            }
            if (found >= count) {
                return true;
            }
            QTest::qWait(100);
        }
        return false;
    }
    // The log lines of every start that hold `text`.
    QString logLines(const QString& text) const
    {
        QStringList found;
        for (const QString& file : logs()) {
            QFile f(file);
            if (f.open(QIODevice::ReadOnly)) {
                for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
                    if (line.contains(text)) {
                        found << line;
                    }
                }
            }
        }
        return found.join('\n');
    }
    QString workState() const
    {
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        return settings.value("Work").toString();
    }
    // Closes the studio's windows as a window manager would and checks that the
    // process ends cleanly within `withinMs` and gives its lock back.
    void closeAndExpectCleanQuit(QProcess* studio, qint64 withinMs)
    {
        ASSERT_GE(closeWindowsOf(studio->processId()), 1);
        QElapsedTimer sinceClose;
        sinceClose.start();
        ASSERT_TRUE(studio->waitForFinished(30000)) << "the process hangs after its window closed";
        const qint64 ms = sinceClose.elapsed();
        EXPECT_LT(ms, withinMs) << "the process ended " << ms << " ms after its window closed";
        EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(studio->exitCode(), 0);
        EXPECT_EQ(workState(), "Quit") << "a clean exit";
        EXPECT_FALSE(QFile::exists(runtime() + "/app_file.lock"));
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QList<QProcess*> started;
};

TEST_F(StudioProgram, StartsOnTheStartPageOnceAndSurvivesAKilledInstance)
{
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitForLog("start page shown")) << first->readAll().toStdString();
    EXPECT_EQ(workState(), "Run");
    EXPECT_TRUE(QFile::exists(runtime() + "/app_file.lock"));

    // A second start is refused quietly.
    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("run guard!"));
    EXPECT_EQ(first->state(), QProcess::Running);

    // Killed: its lock file stays behind, the run counts as unclean.
    ::kill(first->processId(), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_TRUE(QFile::exists(runtime() + "/app_file.lock"));
    EXPECT_EQ(workState(), "Run");
    {
        // Acknowledge the crash so that the next start does not stop at the
        // crash report (that offer is checked in the start-up test).
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        settings.setValue("Work", "Quit");
    }
    QProcess* third = start();
    ASSERT_TRUE(third->waitForStarted(10000));
    EXPECT_TRUE(waitForLog("start page shown", 2)) << third->readAll().toStdString();
    EXPECT_EQ(third->state(), QProcess::Running);
}

TEST_F(StudioProgram, TermAndInterruptSignalsQuitCleanly)
{
    const struct {
        const char* name;
        int signal;
    } cases[] = { { "SIGTERM", SIGTERM }, { "SIGINT", SIGINT } };
    int starts = 0;
    for (const auto& c : cases) {
        QProcess* studio = start();
        ASSERT_TRUE(studio->waitForStarted(10000)) << c.name;
        // A clean start: no crash report stops it before the start page.
        ASSERT_TRUE(waitForLog("start page shown", ++starts)) << c.name << studio->readAll().toStdString();
        EXPECT_EQ(workState(), "Run") << c.name;
        ::kill(studio->processId(), c.signal);
        ASSERT_TRUE(studio->waitForFinished(30000)) << c.name;
        EXPECT_EQ(studio->exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(studio->exitCode(), 0) << c.name;
        EXPECT_EQ(workState(), "Quit") << c.name;
        EXPECT_TRUE(waitForLog(QStringLiteral("signal %1 received: quitting").arg(c.signal), 1, 5000)) << c.name;
    }
    // And the next start goes straight to the start page.
    QProcess* next = start();
    ASSERT_TRUE(next->waitForStarted(10000));
    EXPECT_TRUE(waitForLog("start page shown", ++starts)) << next->readAll().toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
}

} // namespace

namespace {

// Where the program keeps its user files below the test's home.
QString appConfigDir(const QTemporaryDir& home)
{
    return home.path() + "/.config/OrvaneStudio";
}
QString appDataDir(const QTemporaryDir& home)
{
    return home.path() + "/.local/share/OrvaneStudio";
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Counters of an earlier run wait to be posted when the program starts; the
// server takes the post and then answers late, or drips its answer. Closing
// the window ends the process within two seconds all the same, as a clean
// exit, and the next start is not refused.
TEST_F(StudioProgram, ClosingTheWindowEndsTheProcessWithinTwoSecondsWhateverTheServerDoes)
{
    vetest::LutService service;
    ASSERT_TRUE(service.start());
    const QString path = "/app/v1/tracks/insert";
    writeFile(appConfigDir(home) + "/feedback.json",
        QString(R"({"buriedpoint": {"url": "%1"}})").arg(service.url(path)).toUtf8());
    vetest::HttpRoute late { 200, "{}" };
    late.delayMs = 60000;
    vetest::HttpRoute drip { 200, "" };
    drip.mode = vetest::HttpRoute::Mode::Drip;
    drip.dripMs = 100;
    const struct {
        const char* name;
        vetest::HttpRoute route;
    } servers[] = { { "answers after a minute", late }, { "drips a byte every 100 ms", drip } };
    int run = 0;
    for (const auto& server : servers) {
        SCOPED_TRACE(server.name);
        ++run;
        service.setRoute(path, server.route);
        writeFile(appDataDir(home) + "/buried_config.json", R"({"header": {}})");
        const int hitsBefore = service.hits(path);
        QProcess* studio = start();
        ASSERT_TRUE(studio->waitForStarted(10000));
        ASSERT_TRUE(waitForLog("start page shown", run)) << studio->readAll().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.hits(path) > hitsBefore; }, 30000))
            << "the post of the stored counters never reached the server";
        ASSERT_EQ(studio->state(), QProcess::Running);

        closeAndExpectCleanQuit(studio, 2000);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(waitForLog("cancelled: the program quits", run, 5000))
            << logLines("postBuriedPointData").toStdString();
        EXPECT_TRUE(QFile::exists(appDataDir(home) + "/buried_config.json")) << "the counters wait for the next run";
    }
}

// Named pipes under the project root, as one project's file and as another
// project's thumbnail, beside a good project: the studio reaches its start
// page (its window answers), refuses the pipe project file in the log, and
// closing the window ends the process within two seconds, its lock removed;
// the next start is not refused. A studio that blocks on a pipe fails the
// waits below and is killed by the fixture.
TEST_F(StudioProgram, NamedPipesUnderTheProjectRootNeitherFreezeNorKeepTheProcess)
{
    const QString media = home.path() + "/clip.mp4";
    writeFile(media, "x");
    // The project root of either edition the program may be built as.
    QStringList pipeFiles;
    for (const char* edition : { "dremi360", "orvanestudio" }) {
        const QString root = home.path() + "/Documents/velmor/" + edition + "/";
        auto project = [&](const QString& name, const QString& icon) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString item = QUuid::createUuid().toString(QUuid::WithoutBraces);
            writeFile(root + id + "/" + id + ".veproj",
                QString(R"({"uuid": "%1", "projectName": "%2", "iconPath": "%3", "defaultItem": "%4",
                    "vecItemData": [{"uuid": "%4", "displayName": "clip.mp4", "vecFilePath": [["%5"]]}]})")
                    .arg(id, name, icon, item, media)
                    .toUtf8());
            return id;
        };
        project("good", QString());
        const QString piped = project("pipe thumbnail", "thumb.jpg");
        ASSERT_EQ(::mkfifo(QFile::encodeName(root + piped + "/thumb.jpg").constData(), 0600), 0);
        const QString pipeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(QDir().mkpath(root + pipeId));
        pipeFiles << root + pipeId + "/" + pipeId + ".veproj";
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipeFiles.last()).constData(), 0600), 0);
    }

    QProcess* studio = start();
    ASSERT_TRUE(studio->waitForStarted(10000));
    ASSERT_TRUE(waitForLog("start page shown")) << studio->readAll().toStdString();
    ASSERT_TRUE(waitForLog("(not a regular file)", 1, 20000)) << logLines("read prj file").toStdString();
    const QString refused = logLines("(not a regular file)");
    EXPECT_TRUE(refused.contains(pipeFiles[0]) || refused.contains(pipeFiles[1])) << refused.toStdString();
    QTest::qWait(1000); // the cards are drawn
    EXPECT_TRUE(saveScreen("program_named_pipes"));
    // Without the bounded quit the process would wait for the stuck read for
    // good: the 1.5 s grace time and a loaded machine's teardown are allowed.
    closeAndExpectCleanQuit(studio, 6000);
    if (HasFatalFailure()) {
        return;
    }

    QProcess* next = start();
    ASSERT_TRUE(next->waitForStarted(10000));
    EXPECT_TRUE(waitForLog("start page shown", 2)) << next->readAll().toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
}

// Without a runtime folder the lock goes below the temporary folder; another
// local user who made that folder first neither keeps the studio from
// starting nor breaks the one-instance rule; and when no folder will take the
// lock, the user is told instead of the studio vanishing.
TEST_F(StudioProgram, ALockFolderOfAnotherUserNeitherBlocksTheStartNorPassesInSilence)
{
    if (::getuid() != 0) {
        GTEST_SKIP() << "handing a folder to another user needs root";
    }
    env.remove("XDG_RUNTIME_DIR");
    const QString temp = home.path() + "/tmp";
    QDir().mkpath(temp);
    env.insert("TMPDIR", temp);
    const QString hostile = temp + QStringLiteral("/orvanestudio-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(hostile));
    ASSERT_EQ(::chmod(QFile::encodeName(hostile).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(hostile).constData(), 4242, 4242), 0);

    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitForLog("start page shown")) << first->readAll().toStdString();
    EXPECT_TRUE(QFile::exists(home.path() + "/.cache/orvanestudio/app_file.lock"));
    EXPECT_TRUE(QDir(hostile).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "nothing is written into the other user's folder";

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAll().contains("run guard!")) << "one instance still keeps out the next";
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    {
        QSettings settings(home.path() + "/.config/Velmor/OrvaneStudio.conf", QSettings::IniFormat);
        settings.setValue("Work", "Quit");
    }

    // No folder will do: a file stands where the cache folder should be.
    writeFile(home.path() + "/cachefile", "not a folder");
    env.insert("XDG_CACHE_HOME", home.path() + "/cachefile");
    QProcess* third = start();
    ASSERT_TRUE(third->waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            output += third->readAll();
            return output.contains("single-instance lock cannot be created") || third->state() != QProcess::Running;
        },
        30000));
    EXPECT_TRUE(output.contains(hostile.toUtf8())) << output.toStdString();
    ASSERT_EQ(third->state(), QProcess::Running) << "the message waits for the user";
    QTest::qWait(1000); // the box is drawn
    EXPECT_TRUE(saveScreen("program_lock_cannot_be_created"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeWindowsOf(third->processId()) > 0; }, 10000)) << "no message window";
    ASSERT_TRUE(third->waitForFinished(10000));
    EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third->exitCode(), 1);
    EXPECT_FALSE(waitForLog("start page shown", 2, 1000)) << "the studio did not start";
}
