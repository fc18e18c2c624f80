#pragma once
// SIGTERM (logout, `kill`) and SIGINT (Ctrl+C in a terminal) end the studio
// the way its own quit does. The handlers only write the signal's number into
// a pipe; the event loop reads it and calls the owner's function on the GUI
// thread, where quitting is safe. Each handler runs once: a second signal of
// the same kind ends the process at once, as without the studio's handling.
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

private:
    void readPending();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
    int m_pipe[2] = { -1, -1 };
    bool m_installed = false;
    struct sigaction m_previousTerm {};
    struct sigaction m_previousInt {};
};
