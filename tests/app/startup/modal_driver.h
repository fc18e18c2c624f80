#pragma once
// Answers the studio's modal windows as they open, and finds its windows,
// for the tests that run the program's own start-up code in their process.

#include "app/mainwindow/mainwindow.h"
#include "app/project/projectwidget.h"
#include "app/veapplication.h"
#include "tests/support/test_exit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace startuptest {

// Answers modal windows as they open, by the first handler that takes them.
class ModalDriver : public QObject {
public:
    using Handler = std::function<bool(QWidget*)>;
    explicit ModalDriver(QList<Handler> handlers)
        : m_handlers(std::move(handlers))
    {
        m_timer.setInterval(25);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == m_busy) {
                return;
            }
            for (const Handler& handler : m_handlers) {
                m_busy = modal;
                const bool taken = handler(modal);
                m_busy = nullptr;
                if (taken) {
                    return;
                }
            }
        });
        m_timer.start();
    }

private:
    QList<Handler> m_handlers;
    QTimer m_timer;
    QWidget* m_busy = nullptr;
};

// Before the application object is made: the studio's home, settings, data,
// cache and runtime folders all lie under `base`, the test's own folder,
// which outlives the application object and so goes even when the program
// ends without its destructors (work left behind).
inline void useHomeUnder(const QString& base)
{
    vetest::removeAtEarlyEnd(base);
    QDir().mkpath(base + "/run");
    QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", base.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (base + "/.local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (base + "/.cache").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (base + "/run").toLocal8Bit());
}

inline VeApplication* app()
{
    return VeApplication::instance();
}

// The start page and the editor while they exist (null otherwise).
inline ProjectWidget* startPage()
{
    return qobject_cast<ProjectWidget*>(app()->getProjectWidget());
}

inline MainWindow* editor()
{
    return qobject_cast<MainWindow*>(app()->getMainWindow());
}

} // namespace startuptest
