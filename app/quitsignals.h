#pragma once
// SIGTERM (logout, `kill`), SIGINT (Ctrl+C in a terminal), SIGHUP (the
// terminal closed, an ssh session dropped) and SIGQUIT (Ctrl+\ in a
// terminal) end the studio the way its own quit does, the last edits saved.
// The handlers only write the signal's number into a pipe; the event loop
// reads it and calls the owner's function on the GUI thread, where quitting
// is safe. Every signal the event loop takes up is
// handed on (the end's wait for the last saves keeps taking them up); one
// that comes while the one before it is still not taken up (the GUI thread
// is stuck), or once the end's wait is over, ends the process at once, as
// without the studio's handling.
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
    // From now on a quit signal ends the process at once, as without the
    // studio's handling (past the end's wait, nothing is left to quit).
    static void endAtOnceFromNowOn();

private:
    void readPending();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
    int m_pipe[2] = { -1, -1 };
    bool m_installed = false;
    struct sigaction m_previousTerm {};
    struct sigaction m_previousInt {};
    struct sigaction m_previousHup {};
    struct sigaction m_previousQuit {};
};
