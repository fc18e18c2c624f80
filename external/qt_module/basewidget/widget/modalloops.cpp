#include "external/qt_module/basewidget/widget/modalloops.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace velmor {

namespace {

const char kModalLoopWatchName[] = "velmor_modalLoopWatch";

// A window that may run a loop of its own while shown: a modal window (a
// dialog's exec() makes it modal before it shows it) or a pop-up (a menu's
// exec(), a combo box's or a completer's list).
bool mayRunALoop(const QWidget* widget)
{
    return widget && widget->isWindow()
        && (widget->windowType() == Qt::Popup || widget->isModal() || widget->testAttribute(Qt::WA_ShowModal));
}

int loopLevel()
{
    return QThread::currentThread()->loopLevel();
}

class ModalLoopWatch : public QObject {
public:
    explicit ModalLoopWatch(QObject* parent)
        : QObject(parent)
    {
        setObjectName(QLatin1String(kModalLoopWatchName));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A dialog's exec() shows it first and then enters its loop: the
        // level at its show is the level its caller runs at.
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (mayRunALoop(widget)) {
                note(widget, loopLevel());
            }
        }
        return false;
    }

    void note(QWidget* widget, int level)
    {
        for (Shown& shown : m_shown) {
            if (shown.widget == widget) {
                shown.level = level;
                return;
            }
        }
        m_shown.append(Shown { widget, level });
    }

    bool inside()
    {
        const int level = loopLevel();
        bool below = false;
        for (int i = m_shown.size() - 1; i >= 0; --i) {
            const Shown& shown = m_shown.at(i);
            // Gone, or hidden with the caller back at (or below) the level it
            // was shown at: whatever loop it ran has returned.
            if (!shown.widget || (!shown.widget->isVisible() && level <= shown.level)) {
                m_shown.removeAt(i);
                continue;
            }
            below |= shown.level < level;
        }
        return below;
    }

private:
    struct Shown {
        QPointer<QWidget> widget;
        int level = 0;
    };
    QList<Shown> m_shown;
};

ModalLoopWatch* watch()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app ? app->findChild<ModalLoopWatch*>(QLatin1String(kModalLoopWatchName), Qt::FindDirectChildrenOnly) : nullptr;
}

// Ends one window; true when it is off the screen afterwards.
bool end(QWidget* window)
{
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->reject();
    } else {
        window->close();
    }
    if (window->isVisible()) {
        // A dialog that refuses its rejection (busy) still lets its loop go:
        // hiding a dialog ends its exec().
        window->hide();
    }
    return !window->isVisible();
}

} // namespace

void installModalLoopWatch()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || watch()) {
        return;
    }
    auto* created = new ModalLoopWatch(app);
    app->installEventFilter(created);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && mayRunALoop(widget)) {
            created->note(widget, 0);
        }
    }
}

bool insideModalLoop()
{
    ModalLoopWatch* w = watch();
    return w && w->inside();
}

int endModalWindows()
{
    int ended = 0;
    // Pop-ups first (a completer's list over a file dialog), then the modal
    // windows from the top of the stack down. Each pass takes one window off
    // the screen; the bound keeps a window that will not go from looping.
    for (int pass = 0; pass < 64; ++pass) {
        QWidget* top = QApplication::activePopupWidget();
        if (!top) {
            top = QApplication::activeModalWidget();
        }
        if (!top) {
            break;
        }
        if (!end(top)) {
            break;
        }
        ++ended;
    }
    // Modal windows that are not on the modal stack's top (shown by others
    // while blocked) and pop-ups not active.
    // (Held by guards: ending one may delete another.)
    QList<QPointer<QWidget>> rest;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        rest << widget;
    }
    for (const QPointer<QWidget>& widget : rest) {
        if (widget && widget->isVisible() && mayRunALoop(widget) && end(widget)) {
            ++ended;
        }
    }
    return ended;
}

} // namespace velmor
