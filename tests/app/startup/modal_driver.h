#pragma once
// Answers the studio's modal windows as they open, and finds its windows,
// for the tests that run the program's own start-up code in their process.

#include "app/mainwindow/mainwindow.h"
#include "app/project/projectwidget.h"
#include "app/veapplication.h"

#include <QApplication>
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
