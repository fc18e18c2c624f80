#pragma once
// SIGTERM (logout, `kill`), SIGINT (Ctrl+C in a terminal), SIGHUP (the
// terminal closed, an ssh session dropped) and SIGQUIT (Ctrl+\ in a
// terminal) end the studio the way its own quit does, the last edits saved.
// The handlers only write the signal's number into a pipe; the event loop
// reads it and calls the owner's function on the GUI thread, where quitting
// is safe. Every signal the event loop takes up is handed on (the end's wait
// for the last saves keeps taking them up). One that comes while the one
// before it is still not taken up is the same quit (a closing terminal sends
// two hang-ups at once), unless the one before has waited longer than
// kTakeUpGraceMs (the GUI thread is stuck): the process then ends at once,
// as without the studio's handling, the end's record kept first
// (setBeforeEndingAtOnce). One that comes once the end's wait is over ends
// the process at once too (what is lost is on the record by then). A signal
// ignored as the studio starts (nohup, a background job's SIGINT and
// SIGQUIT) stays ignored.
#include <QObject>

#include <functional>
#include <signal.h>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; `onSignal` gets the signal's number.
    explicit QuitSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    // Puts the earlier handlers back.
    ~QuitSignals() override;

    // False when the pipe or a handler could not be set up (logged).
    bool isInstalled() const { return m_installed; }
    // How many signals were taken up in this process so far.
    static int received();
    // How many quit signals came so far, taken up or not: the end's wait
    // is cut by one that comes after it began (not by one of the quit that
    // began it, taken up late).
    static int arrived();
    // Signals that come within kBurstMs of the one before are one quit:
    // it is handed on once.
    static constexpr int kBurstMs = 250;
    // How long a signal may wait for the GUI thread before the next one
    // ends the process at once.
    static constexpr int kTakeUpGraceMs = 3000;
    // What runs before a signal ends the process at once (off the GUI
    // thread, which may be stuck; up to kBeforeEndingMs): the end's record.
    static void setBeforeEndingAtOnce(std::function<void()> keep);
    static constexpr int kBeforeEndingMs = 5000;
    // From now on a quit signal ends the process at once, as without the
    // studio's handling (past the end's wait, nothing is left to quit).
    static void endAtOnceFromNowOn();

private:
    void readPending();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
    int m_pipe[2] = { -1, -1 };
    bool m_installed = false;
    int m_lastBurst = -1; // the burst of signals handed on last
    struct sigaction m_previousTerm {};
    struct sigaction m_previousInt {};
    struct sigaction m_previousHup {};
    struct sigaction m_previousQuit {};
};
