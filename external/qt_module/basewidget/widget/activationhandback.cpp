#include "external/qt_module/basewidget/widget/activationhandback.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace velmor {

namespace {

const char kObjectName[] = "velmor_activationHandBack";

// Windows that can be the active one: not menus, tool tips or splash screens.
bool takesPart(const QWidget* widget)
{
    if (!widget || !widget->isWindow()) {
        return false;
    }
    switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

class ActivationHandBack : public QObject {
public:
    explicit ActivationHandBack(QObject* parent)
        : QObject(parent)
    {
        setObjectName(QLatin1String(kObjectName));
    }

    // Follows the native window of `widget`; `before` was active when it
    // was shown.
    void watch(QWidget* widget, QWidget* before)
    {
        QWindow* window = widget->windowHandle();
        if (!window) {
            return;
        }
        auto it = m_windows.find(window);
        if (it == m_windows.end()) {
            it = m_windows.insert(window, Watched());
            // Emitted while the window is still on screen, before the
            // display is told to take it away.
            connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
                if (!visible) {
                    hiding(window);
                }
            });
            connect(window, &QObject::destroyed, this, [this, window] { m_windows.remove(window); });
        }
        it->widget = widget;
        it->before = before;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event of a window comes before the window reaches the
        // screen, while the one it covers is still the active window.
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (takesPart(widget)) {
                QWidget* active = QApplication::activeWindow();
                watch(widget, active != widget ? active : nullptr);
            }
        }
        return false;
    }

private:
    struct Watched {
        QPointer<QWidget> widget;
        QPointer<QWidget> before;
    };

    void hiding(QWindow* window)
    {
        // The application has already let go of its active window by now
        // (it does so first when a window hides); the display's focus has
        // not moved yet.
        const Watched watched = m_windows.value(window);
        QWidget* widget = watched.widget;
        if (!widget) {
            return;
        }
        QWidget* next = successor(widget, watched.before);
        if (!next) {
            return;
        }
        // Handed back when this window has the keys, and also when the
        // application already counts the successor as active: on a busy
        // display the focus events lag behind, and the display may still
        // give the keys to this window, which loses them as it goes.
        QWindow* focus = QGuiApplication::focusWindow();
        if (!focus || (focus != window && focus != next->windowHandle())) {
            return;
        }
        next->activateWindow();
    }

    // The window to take over from `widget`: the one active before it (or,
    // gone meanwhile, the one active before that, and so on), else the
    // window of its parent or of a parent further up.
    QWidget* successor(QWidget* widget, QWidget* before) const
    {
        QWidget* candidate = before;
        for (int step = 0; candidate && step < 64; ++step) {
            if (candidate != widget && candidate->isVisible()) {
                return candidate;
            }
            QWindow* window = candidate->windowHandle();
            candidate = window ? m_windows.value(window).before.data() : nullptr;
        }
        for (QWidget* parent = widget->parentWidget(); parent; parent = parent->window()->parentWidget()) {
            QWidget* top = parent->window();
            if (top != widget && top->isVisible()) {
                return top;
            }
        }
        return nullptr;
    }

    QHash<QWindow*, Watched> m_windows;
};

} // namespace

void installActivationHandBack()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || isActivationHandBackInstalled()) {
        return;
    }
    auto* handBack = new ActivationHandBack(app);
    app->installEventFilter(handBack);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && takesPart(widget)) {
            handBack->watch(widget, nullptr);
        }
    }
}

bool isActivationHandBackInstalled()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->findChild<QObject*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
}

} // namespace velmor
