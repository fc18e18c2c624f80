#pragma once
// A real window manager (openbox) on the test's own display, for the cases
// that must hold with one as without. Only on a display of the test's own
// (scripts/own-display.sh says so): on a shared one it would manage the
// windows of every test beside. It manages the windows shown after it
// starts, so the cases that want it run in a process of their own
// (VE_WINDOW_MANAGER_CASES=1, set by the test's second entry), apart from
// the cases without one. Ends with the object.

#include "external/qt_module/basewidget/widget/windowmanager.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

namespace vetest {

class WindowManagerProcess {
public:
    // Why no window manager could be started (empty once one runs).
    QString unavailable;

    WindowManagerProcess()
    {
        if (qgetenv("VE_WINDOW_MANAGER_CASES") != "1") {
            unavailable = QStringLiteral("the window-manager cases run in a process of their own");
            return;
        }
        if (qgetenv("VE_OWN_DISPLAY") != "1") {
            unavailable = QStringLiteral("not on a display of the test's own");
            return;
        }
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty()) {
            unavailable = QStringLiteral("openbox is not installed (scripts/install-deps.sh)");
            return;
        }
        m_process.setProgram(program);
        m_process.setArguments({ QStringLiteral("--sm-disable") });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // It announces itself on the root window once it manages the screen.
        if (!m_process.waitForStarted(10000)
            || !QTest::qWaitFor([] { return velmor::isWindowManagerRunning(); }, 20000)) {
            unavailable = QStringLiteral("openbox did not start");
        }
    }
    ~WindowManagerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    WindowManagerProcess(const WindowManagerProcess&) = delete;
    WindowManagerProcess& operator=(const WindowManagerProcess&) = delete;

private:
    QProcess m_process;
};

} // namespace vetest
