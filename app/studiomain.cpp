#include "app/studiomain.h"

#include "app/config.h"
#include "app/project/projectmanager.h"
#include "app/project/saverecord.h"
#include "app/quitsignals.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "base/allocatorarenas.h"
#include "base/runguard.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/qt_utils/networkquit.h"
#include "ve_common/std_utils/filestream.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRect>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QThreadPool>
#include <X11/Xlib.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace studio {

namespace {

using velmor::stuckwork::kQuitGraceMs;

// How long the end waits for files that hold no edit of the user's before it
// shows that it waits (a copy of what is on disk already is compared in less).
constexpr int kUnnamedWaitShownMs = 400;

// A folder the lock may live in: a real folder (no link), this user's own,
// that nobody else may write to. `why` says what is wrong otherwise.
bool isPrivateFolder(const QString& folder, QString* why)
{
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("not a folder");
        return false;
    }
    if (st.st_uid != ::getuid()) {
        *why = QStringLiteral("owned by another user (uid %1)").arg(st.st_uid);
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = QStringLiteral("writable by other users");
        return false;
    }
    return true;
}

// Makes `folder` for this user alone when it is missing; a folder of this
// user's own that others could read is closed to them.
bool makePrivateFolder(const QString& folder, QString* why)
{
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 0077) != 0) {
        ::chmod(path.constData(), 0700);
    }
    return isPrivateFolder(folder, why);
}

} // namespace

QString runGuardLockPath(QString* error)
{
    const QString lockName = QStringLiteral("/app_file.lock");
    QString why;
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty()) {
        if (isPrivateFolder(runtime, &why)) {
            return runtime + lockName;
        }
        qWarning().noquote() << "run guard: runtime folder" << runtime << "refused:" << why;
    }
    // Without a usable runtime folder: a folder of this user's own under the
    // temporary folder, and when someone else holds that name, one in the
    // user's cache folder (the same one at every start, so that one instance
    // still keeps out the next).
    QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        cache = QDir::homePath() + QStringLiteral("/.cache");
    }
    const QStringList candidates = { QDir::tempPath() + QStringLiteral("/orvanestudio-%1").arg(::getuid()),
        cache + QStringLiteral("/orvanestudio") };
    QStringList refused;
    for (const QString& folder : candidates) {
        if (makePrivateFolder(folder, &why)) {
            return folder + lockName;
        }
        qWarning().noquote() << "run guard: lock folder" << folder << "refused:" << why;
        refused << folder + QStringLiteral(" (") + why + QStringLiteral(")");
    }
    if (error) {
        *error = refused.join(QStringLiteral(", "));
    }
    return QString();
}

namespace {

// Where the studio at its end records the place of its window on screen,
// beside the single-instance lock: a start refused meanwhile shows its box
// over that window, not at the screen's centre. Empty without a lock folder.
QString windowRecordPath()
{
    const QString lock = runGuardLockPath();
    return lock.isEmpty() ? QString() : QFileInfo(lock).absolutePath() + QStringLiteral("/app_window");
}

void recordWindowPlace()
{
    const QWidget* window = velmor::VeMessageBox::ownerWindow();
    const QString path = windowRecordPath();
    if (path.isEmpty()) {
        return;
    }
    if (!window) {
        QFile::remove(path); // an earlier run's place is not this one's
        return;
    }
    // Its frame on screen, and the window manager's frame around it (which
    // the refused start's box will have as well).
    const QRect frame = window->frameGeometry();
    const QMargins margins = velmor::VeMessageBox::frameOf(window);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                          .arg(frame.x())
                          .arg(frame.y())
                          .arg(frame.width())
                          .arg(frame.height())
                          .arg(margins.left())
                          .arg(margins.top())
                          .arg(margins.right())
                          .arg(margins.bottom())
                          .toLatin1())
            < 0
        || !file.commit()) {
        qWarning().noquote() << "quit: the place of the window cannot be recorded in " + path;
    }
}

// The running studio's window as it recorded it, and the frame around it
// (none where the record gives none); null when there is none.
QRect recordedWindowPlace(QMargins* margins)
{
    *margins = QMargins();
    QFile file(windowRecordPath());
    if (file.fileName().isEmpty() || file.size() > 256 || !file.open(QIODevice::ReadOnly)) {
        return QRect();
    }
    const QStringList values = QString::fromLatin1(file.readAll()).simplified().split(QLatin1Char(' '));
    if (values.size() != 4 && values.size() != 8) {
        return QRect();
    }
    int numbers[8] = {};
    for (int i = 0; i < values.size(); ++i) {
        bool ok = false;
        numbers[i] = values.at(i).toInt(&ok);
        if (!ok) {
            return QRect();
        }
    }
    const QRect place(numbers[0], numbers[1], numbers[2], numbers[3]);
    // A frame wider than a tenth of the window is none a manager drew.
    const QMargins frame(numbers[4], numbers[5], numbers[6], numbers[7]);
    if (std::min({ numbers[4], numbers[5], numbers[6], numbers[7] }) >= 0
        && (frame.left() + frame.right()) * 10 < place.width() && (frame.top() + frame.bottom()) * 10 < place.height()) {
        *margins = frame;
    }
    return place.width() > 0 && place.height() > 0 && place.width() < 100000 && place.height() < 100000 ? place
                                                                                                        : QRect();
}

} // namespace

bool endNetworkWork(int graceMs)
{
    // Once the application object goes, no thread gets events any more and
    // its destructor waits for the pool's tasks without end: a request still
    // waiting then would keep the hidden process (and the lock) for good.
    velmor::NetworkQuit::quit();
    if (!QThreadPool::globalInstance()->waitForDone(graceMs)) {
        qInfo().noquote() << QStringLiteral("quit: background tasks still running after %1 ms").arg(graceMs);
        return false;
    }
    return true;
}

namespace {

velmor::VeLanguageManager* language()
{
    return velmor::VeLanguageManager::instance();
}

QString quoted(const QStringList& names)
{
    QStringList each;
    for (const QString& name : names) {
        each << QLatin1Char('"') + name + QLatin1Char('"'); // as the end's other lines name a project
    }
    return each.join(QStringLiteral(", "));
}

void tellUnsaved(const QString& opening, const QStringList& lines, QWidget* parent)
{
    VePublicFunc::tip(VeApplication::editionOpenGLBoxTitle(),
        opening + QStringLiteral("\n\n") + lines.join(QStringLiteral("\n\n")), velmor::EM_MESSAGEBOX_ICON_ERROR,
        language()->getValue(QStringLiteral("Ok")), parent);
}

// From the end's first step on, what is not on disk is kept for the next
// start (with the lines of an earlier run not told yet), each save taken off
// as it lands: however the process ends from here, the next start tells
// what it lost.
void recordTheEnd()
{
    const QStringList earlier = Config::instance()->unsavedEdits();
    ProjectManager::recordAtEnd([earlier](const QStringList& lines, const QStringList& saving) {
        Config::instance()->keepUnsavedEdits(earlier + lines, saving);
    });
}

// Refuses the close of the window it watches.
class KeepOpen : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The end's wait with a box of the studio's own that names the projects
// being saved, over the window it belongs to, modal (the windows behind it
// answer nothing), taking up events meanwhile. A quit signal that comes
// during the wait ends it at once: what is not saved is on the record
// already (one that came before it, taken up late, is of the quit that began
// it). Whether every save is written.
bool waitWithNotice()
{
    // Over the studio's window on screen (the start page, or the editor as
    // it goes), not at the screen's centre.
    velmor::VeMessageBox notice(velmor::VeMessageBox::ownerWindow());
    notice.setObjectName(QStringLiteral("QuitSavingNotice"));
    notice.setTitleText(VeApplication::editionOpenGLBoxTitle());
    notice.setWindowModality(Qt::ApplicationModal);
    notice.setWindowFlags((notice.windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint
        & ~Qt::WindowContextHelpButtonHint);
    notice.setIconQss(velmor::EM_MESSAGEBOX_ICON_INFORMATION);
    notice.setButtonVisible(false, false, false); // it goes by itself once the saves are written
    QStringList shown;
    QElapsedTimer waited;
    waited.start();
    const auto showNames = [&] {
        const QStringList names = ProjectManager::projectsBeingSaved();
        if (names.isEmpty()) {
            // Files are still being written with no edit of the user's in
            // them (the folder of a project deleted on the start page,
            // removed on a slow disk): a wait that lasts is shown as well,
            // so that the studio never waits out of sight.
            if (!notice.isVisible() && waited.elapsed() >= kUnnamedWaitShownMs) {
                notice.setText(language()->getValue(QStringLiteral("ProjectWidget_Saving")));
                qInfo().noquote() << "quit: waiting for the project files still being written";
                notice.show();
            }
            return;
        }
        if (names != shown) {
            shown = names;
            notice.setText(language()->getValue(QStringLiteral("Quit_Saving_Notice")).arg(quoted(names)));
            qInfo().noquote() << QStringLiteral("quit: saving the last edits of ") + names.join(QStringLiteral(", "));
            // Shown once it has a project to name: a save whose files hold
            // it already (the quit's copy of an edit on disk) shows nothing.
            notice.show();
        }
    };
    // Neither Escape nor a window manager's close takes it away while the
    // saves are written, and it stays where it stands: placed again, it
    // would be centred by its frame, which a window manager adds after the
    // first placement (the window would jump by half the frame's height).
    KeepOpen keepOpen;
    notice.installEventFilter(&keepOpen);
    QObject::connect(&notice, &QDialog::rejected, &notice, [&notice] {
        notice.setAttribute(Qt::WA_Moved, true);
        notice.show();
    });
    showNames();
    const int arrivedBefore = QuitSignals::arrived();
    return ProjectManager::finishSaves([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (QuitSignals::arrived() != arrivedBefore) {
            qWarning().noquote() << "quit: a quit signal during the wait for the last saves; the studio ends now, "
                                    "what is not saved is told at the next start";
            return false;
        }
        showNames();
        return true;
    });
}

} // namespace

QStringList finishProjectSaves(bool tell)
{
    recordTheEnd();
    const bool windows
        = tell && qobject_cast<QApplication*>(QCoreApplication::instance()) && !QCoreApplication::closingDown();
    if (windows) {
        recordWindowPlace();
    }
    const int arrivedBefore = QuitSignals::arrived();
    const bool written
        = windows && ProjectManager::savesPending() ? waitWithNotice() : ProjectManager::finishSaves();
    // Nothing is waited for any more: a quit signal from now on (at a
    // message below, or a teardown that hangs) ends the process at once;
    // what is not told is on the record for the next start.
    QuitSignals::endAtOnceFromNowOn();
    const bool cutShort = QuitSignals::arrived() != arrivedBefore;
    if (!written) {
        for (const QString& name : ProjectManager::projectsBeingSaved()) {
            logW("Quit", __FUNCTION__, __LINE__, "still being saved as the wait ends: %s; told at the next start "
                 "unless written before the process ends\n", name.toUtf8().constData());
        }
    }
    // What failed is on the record until it has been told; once told, the
    // same edits failing again (the teardown's save) are not told again.
    const QStringList failed = ProjectManager::takeUnsaved();
    for (const QString& line : failed) {
        logW("Quit", __FUNCTION__, __LINE__, "%s\n", line.toUtf8().constData());
    }
    if (windows && !cutShort && !failed.isEmpty()) {
        tellUnsaved(language()->getValue(QStringLiteral("Quit_Unsaved_Edits")), failed, nullptr);
        ProjectManager::toldUnsaved();
    }
    return failed;
}

void keepTheEndsRecordFirst()
{
    QuitSignals::setBeforeEndingAtOnce(recordTheEnd);
}

bool tellEditsLostLastRun(QWidget* parent)
{
    // What the last run kept, checked against the disk: an edit its files
    // hold is not lost, however the run ended.
    const QStringList lost = SaveRecord::stillLost(Config::instance()->takeUnsavedEdits());
    if (lost.isEmpty()) {
        return false;
    }
    tellUnsaved(language()->getValue(QStringLiteral("Quit_Edits_Lost_Last_Run")), lost, parent);
    return true;
}

int tellStillRunning(int argc, char** argv)
{
    qInfo().noquote() << "run guard!";
    const QStringList saving = Config::instance()->savingAtEnd();
    if (saving.isEmpty()) {
        return 0;
    }
    qInfo().noquote() << "the running studio is at its end, still saving " + saving.join(QStringLiteral(", "));
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) {
        own = std::make_unique<QApplication>(argc, argv);
    }
    language()->setProject(VeApplication::editionLanguageProject());
    language()->setLanguagePath(VeApplication::editionLanguageFolder());
    language()->initLanguage();
    // The studio's own box: the edition's style sheets as its start sets them.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QString sheet;
        for (const QString& name : VeApplication::editionStyleSheets()) {
            sheet += velmor::VeQssManager::instance()->getQssByFileName(name);
        }
        app->setStyleSheet(sheet);
    }
    // Over the running studio's window, where the user looks (it recorded
    // its place as its end began); at the screen's centre without it.
    velmor::VeMessageBox box;
    box.setObjectName(QStringLiteral("StillSavingBox"));
    box.setTitleText(VeApplication::editionOpenGLBoxTitle());
    box.setIconQss(velmor::EM_MESSAGEBOX_ICON_INFORMATION);
    box.setText(language()->getValue(QStringLiteral("Quit_Still_Saving")).arg(quoted(saving)));
    box.setButtonFlag(velmor::VeMessageBox::EM_MESSAGEBOX_BUTTON_OK);
    box.setOkBtnText(language()->getValue(QStringLiteral("Ok")));
    box.addBtnLeftStretch();
    QMargins frame;
    const QRect running = recordedWindowPlace(&frame);
    if (running.isValid()) {
        box.placeOver(running, frame);
    }
    box.exec();
    return 0;
}

namespace {

// What the end of the application object needs when work is stuck.
velmor::RunGuard* g_stuckGuard = nullptr;
int g_stuckExitCode = 0;

// Runs as the application object goes, after the studio's own objects (the
// project written, the work state recorded, the log closed) and before Qt
// waits for the pool without limit. The saves handed to the project's writer
// thread (the editor's last one among them) are finished first, within what
// is left of the end's one wait, whatever else is stuck; what is not saved
// stays on the record for the next start. Pool tasks still running, or threads a teardown wait left behind,
// then end the process here.
void endWithoutStuckTasks()
{
    finishProjectSaves(false);
    // The project's writer thread rests before the teardown goes on, or the
    // process ends here: it never runs into the teardown. What it cut is on
    // the record.
    const bool savesRest = ProjectManager::stopSaves();
    velmor::RunGuard* guard = g_stuckGuard;
    g_stuckGuard = nullptr;
    if (!guard || (savesRest && QThreadPool::globalInstance()->waitForDone(0) && !velmor::stuckwork::any())) {
        return; // nothing is stuck: the normal end
    }
    if (!savesRest) {
        logW("Quit", __FUNCTION__, __LINE__, "a project save is still being written; the process ends without "
             "it, what it holds is told at the next start\n");
        std::fprintf(stderr, "quit: a project save is still being written; the process ends without it\n");
    } else {
        logW("Quit", __FUNCTION__, __LINE__, "background tasks cannot be cancelled; the process ends without them\n");
        std::fprintf(stderr, "quit: background tasks cannot be cancelled; the process ends without them\n");
    }
    // The log's queue is written out first, so that its last lines are kept.
    velog_flush();
    guard->release();
    std::fflush(nullptr);
    ::_exit(g_stuckExitCode);
}

} // namespace

void endWithoutStuckWork(velmor::RunGuard* guard, int exitCode)
{
    if (!QCoreApplication::instance()) {
        return;
    }
    g_stuckGuard = guard;
    g_stuckExitCode = exitCode;
    qRemovePostRoutine(endWithoutStuckTasks); // once per application object
    qAddPostRoutine(endWithoutStuckTasks);
}

void endWithoutWaitingForPool(velmor::RunGuard* guard, int exitCode)
{
    if (!QCoreApplication::instance()) {
        return;
    }
    qInfo().noquote() << "quit: the process ends without waiting for the background tasks still running";
    endWithoutStuckWork(guard, exitCode);
}

int showStartFailure(int argc, char** argv, const QString& text)
{
    qCritical().noquote() << text;
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Orvane Studio"), text, QMessageBox::Ok);
    box.exec();
    return 1;
}

int displayWidthBeforeApplication()
{
    errno = 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        // The system's last answer on the way: a socket that is not there or
        // refuses, or, when the server itself closed the connection while
        // it was being set up, what the last read found (no error, or none
        // waiting yet).
        const int error = errno;
        const char* name = std::getenv("DISPLAY");
        qWarning().noquote() << QStringLiteral("display: \"%1\" cannot be reached; the system's last answer: %2")
                                    .arg(QString::fromLocal8Bit(name ? name : ""),
                                        QString::fromLocal8Bit(std::strerror(error)));
        return 0;
    }
    const int width = DisplayWidth(display, DefaultScreen(display));
    XCloseDisplay(display);
    return width;
}

bool useHighDpiScaling(int screenWidth)
{
    return screenWidth >= 1920;
}

int run(int argc, char** argv)
{
    // Before any thread: a queue of exports then levels off.
    velmor::boundAllocatorArenas();
    QString lockError;
    const QString lockPath = runGuardLockPath(&lockError);
    velmor::RunGuard guard(lockPath.toStdString());
    if (!guard.isOpen()) {
        // Not knowing whether another instance runs is no reason to vanish.
        return showStartFailure(argc, argv,
            QStringLiteral("The studio cannot start: its single-instance lock cannot be created: %1")
                .arg(lockPath.isEmpty() ? lockError
                                        : lockPath + QStringLiteral(" (") + QString::fromStdString(guard.openError())
                            + QStringLiteral(")")));
    }
    if (!guard.tryToRun()) {
        return tellStillRunning(argc, argv);
    }
    // Held by the process itself, dropped only as it ends: whatever the end
    // still does after the studio's own teardown (the destructors, the exit
    // handlers, a wait in them), no second studio starts beside it.
    guard.holdUntilExit();
    // A run ended by force leaves its names behind: no studio is saving now.
    Config::instance()->forgetSavingAtEnd();
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
    const int width = displayWidthBeforeApplication();
    qInfo().noquote() << "screenWidth = " + QString::number(width);
    if (useHighDpiScaling(width)) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    }
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    int result = 0;
    keepTheEndsRecordFirst();
    {
        VeApplication app(argc, argv);
        app.createServices();
        // Files the last run was writing into in place get back what they held, before anything is written.
        velmor::putBackUnfinishedWritesInPlace(QFile::encodeName(QStandardPaths::writableLocation(
            QStandardPaths::GenericConfigLocation) + QStringLiteral("/Velmor/writes-in-place")).toStdString());
        if (app.init()) {
            result = app.exec();
        }
        // The saves handed over by the quit are written before the process
        // may end without destructors (the end's one wait, in sight); one
        // that failed is told now.
        finishProjectSaves(true);
        if (!endNetworkWork(kQuitGraceMs)) {
            // A task that cannot be cancelled (a read the system does not
            // end) is left behind rather than waited for without limit.
            endWithoutWaitingForPool(&guard, result);
        } else {
            // The windows' teardown waits for their threads a grace time
            // each; what they leave behind ends the process the same way.
            endWithoutStuckWork(&guard, result);
        }
        // The application object goes here: it records the clean exit and
        // closes the log. The process then ends normally (or, with stuck
        // work, right after that, the lock released first).
    }
    guard.release();
    return result;
}

} // namespace studio
