#pragma once
// The program's entry: the single-instance guard, the screen-scaling choice,
// the application object with its start-up, and the event loop.

#include <QString>
#include <QStringList>

class QWidget;

namespace velmor {
class RunGuard;
}

namespace studio {

// The single-instance lock: "app_file.lock" in the user's runtime folder
// (XDG_RUNTIME_DIR) when that is a folder of this user's that no one else can
// write to; else in "orvanestudio-<uid>" under the temporary folder, made for
// this user alone; when that name is taken by someone else (or a link, or
// open to others), in "orvanestudio" of the user's cache folder. Empty when
// no folder will do, with the reasons in `error`.
QString runGuardLockPath(QString* error = nullptr);

// Shows `text` in a message box of its own (no application object may exist
// yet), logs it and returns the exit code 1.
int showStartFailure(int argc, char** argv, const QString& text);

// Width in pixels of the X server's default screen, asked before the
// application object exists; 0 when no X server answers.
int displayWidthBeforeApplication();

// High-DPI scaling from a main-display width of 1920 on.
bool useHighDpiScaling(int screenWidth);

// The end of the event loop: cancels every network request
// (velmor::NetworkQuit) and waits up to `graceMs` for the thread pool's tasks
// while events are still delivered, so that the application object's end
// does not wait for a server. False when tasks are still running then.
bool endNetworkWork(int graceMs);

// The end's wait for the project saves still being written: its first call
// puts what is not on disk on the record that the next start tells (each
// save taken off as it lands) and starts the end's one wait
// (ProjectManager::finishSaves), later calls wait for what is left of it.
// With `tell` while the application still shows windows, the wait shows a
// window naming the projects being saved and ends early on a quit signal,
// and the saves that failed are told in a message box (then taken off the
// record). Gives the saves that failed and were not told before.
QStringList finishProjectSaves(bool tell);
// A quit signal that ends the studio at once (its GUI thread did not take
// the one before up within the grace) keeps the end's record first.
void keepTheEndsRecordFirst();
// At start-up: tells what the end of the last run did not save (what the
// disk holds of it now is not told); whether there was anything.
bool tellEditsLostLastRun(QWidget* parent = nullptr);
// A start that finds the single-instance lock taken: when the studio holding
// it is at its end saving projects, a message box says so (an application
// object is made for it when none exists); else "run guard!" is logged and
// nothing is shown. The exit code, 0.
int tellStillRunning(int argc, char** argv);

// For tasks still running after endNetworkWork: the application object's end
// (which would wait for them without limit) ends the process instead, with
// `exitCode`, once the studio's own objects are gone and `guard` (which must
// outlive the application object) is released. Nothing happens when the
// tasks have ended by then.
void endWithoutWaitingForPool(velmor::RunGuard* guard, int exitCode);
// The same without a word, for work that a teardown wait leaves behind later
// (velmor::stuckwork): nothing happens when nothing is left behind.
void endWithoutStuckWork(velmor::RunGuard* guard, int exitCode);

// main(): returns the process exit code.
int run(int argc, char** argv);

} // namespace studio
