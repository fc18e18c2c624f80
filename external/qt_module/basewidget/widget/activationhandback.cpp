#include "external/qt_module/basewidget/widget/activationhandback.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace velmor {

namespace {

const char kObjectName[] = "velmor_activationHandBack";

// Windows that can be the active one: not menus, tool tips, splash screens
// or notices shown without taking the keys.
bool takesPart(const QWidget* widget)
{
    if (!widget || !widget->isWindow() || widget->testAttribute(Qt::WA_ShowWithoutActivating)
        || (widget->windowFlags() & (Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput))) {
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

// A window's name in the log: its class and object name.
QString nameOf(const QWidget* widget)
{
    if (!widget) {
        return QStringLiteral("none");
    }
    const QString name = widget->objectName();
    const QString kind = QString::fromLatin1(widget->metaObject()->className());
    return name.isEmpty() || name == kind ? kind : kind + QLatin1Char(' ') + name;
}

// Whether `window` is `ancestor` or one of its own windows (a tool window or
// dialog it is the parent of, at any depth): those go with it.
bool belongsTo(const QWidget* window, const QWidget* ancestor)
{
    for (const QWidget* w = window; w; w = w->parentWidget()) {
        if (w == ancestor) {
            return true;
        }
    }
    return false;
}

class ActivationHandBack : public QObject {
public:
    explicit ActivationHandBack(QObject* parent)
        : QObject(parent)
    {
        setObjectName(QLatin1String(kObjectName));
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &ActivationHandBack::focusMoved);
    }

    // Follows the native window of `widget`; `before` was active (or about
    // to be, having been handed the keys) when it was shown.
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
            // display is told to take it away; also when the window is
            // destroyed while shown.
            connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
                if (!visible) {
                    hiding(window);
                }
            });
            connect(window, &QObject::destroyed, this, [this, window] { forget(window); });
        }
        it->widget = widget;
        it->before = before;
        it->shown = ++m_shows;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event of a window comes before the window reaches the
        // screen, while the one it covers is still the active window.
        if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (takesPart(widget)) {
                QWidget* active = QApplication::activeWindow();
                if (!active && m_pending && m_pending->isVisible()) {
                    active = m_pending; // handed the keys, the display has not said so yet
                }
                if (!active) {
                    active = popupOf(QGuiApplication::focusWindow());
                    if (active && (active == widget || !active->isVisible())) {
                        active = nullptr;
                    }
                }
                watch(widget, active != widget ? active : nullptr);
                qDebug().noquote() << QStringLiteral("keys: %1 shown over %2").arg(nameOf(widget), nameOf(active));
                if (m_homeless && !active) {
                    takeHomelessKeys(widget);
                }
            }
        }
        return false;
    }

    // No window of the studio has the keys yet: the first one shown takes them.
    void startWithoutKeys() { m_homeless = true; }

private:
    struct Watched {
        QPointer<QWidget> widget;
        QPointer<QWidget> before;
        quint64 shown = 0; // when it was last shown, in the order of shows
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
        QWindow* focus = QGuiApplication::focusWindow();
        // The window has the keys, or was handed them and the display has
        // not said so yet (the focus events come after a round trip), or a
        // pop-up of it has them.
        const bool hasKeys = focus == window || (m_pending == widget && (!focus || !focus->isVisible()))
            || popupOf(focus) == widget;
        if (m_pending == widget) {
            m_pending = nullptr;
        }
        QWidget* next = successor(widget, watched.before);
        // Handed back when this window has the keys, and also when the
        // application already counts the successor as active: on a busy
        // display the focus events lag behind, and the display may still
        // give the keys to this window, which loses them as it goes.
        if (next && (hasKeys || focus == next->windowHandle())) {
            qInfo().noquote() << QStringLiteral("keys: %1 goes, %2 takes them").arg(nameOf(widget), nameOf(next));
            handTo(next);
            return;
        }
        if (hasKeys && !next) {
            qInfo().noquote() << QStringLiteral("keys: %1 goes with them; no window of the studio is left to take them")
                                     .arg(nameOf(widget));
            // No window of the studio is left to take them: the next one it
            // shows (in place of this one) does.
            m_homeless = true;
        }
    }

    // The window whose pop-up has the keys when `focus` is one: a menu, a
    // combo box's list or a name field's completion list. The display
    // counts a pop-up as a window of its own that takes the keys from the
    // window it belongs to (the application then has no active window),
    // and gives them back when it closes; for the hand-back they stay with
    // that window, the last one of the studio the display gave them to.
    QWidget* popupOf(QWindow* focus) const
    {
        if (!focus || m_windows.contains(focus) || m_recent.isEmpty()) {
            return nullptr;
        }
        QWidget* popup = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == focus) {
                popup = top;
                break;
            }
        }
        if (!popup || takesPart(popup)) {
            return nullptr;
        }
        return m_recent.first();
    }

    // The window to take over from `widget`, the first of these still on
    // screen: one shown in its place (while it was active, the newest
    // first); the one active before it (or, gone meanwhile, the one active
    // before that, and so on); the window of its parent or of a parent
    // further up; the one handed the keys last; the one that had them last;
    // the one shown last. Never `widget` nor a window of its own, which go
    // with it.
    QWidget* successor(QWidget* widget, QWidget* before) const
    {
        const auto eligible = [widget](QWidget* candidate) {
            return candidate && candidate->isVisible() && !belongsTo(candidate, widget);
        };
        // The eligible window shown last of those `among` takes.
        const auto newestShown = [this, &eligible](const auto& among) {
            QWidget* found = nullptr;
            quint64 newest = 0;
            for (const Watched& w : m_windows) {
                if (among(w) && w.shown > newest && eligible(w.widget)) {
                    found = w.widget;
                    newest = w.shown;
                }
            }
            return found;
        };
        if (QWidget* inPlace = newestShown([widget](const Watched& w) { return w.before == widget; })) {
            return inPlace;
        }
        QWidget* candidate = before;
        for (int step = 0; candidate && step < 64; ++step) {
            if (eligible(candidate)) {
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
        if (eligible(m_pending)) {
            return m_pending;
        }
        for (const QPointer<QWidget>& recent : m_recent) {
            if (eligible(recent)) {
                return recent;
            }
        }
        // A window shown while no window of the studio had the keys (the
        // editor opened while the start page's activation was still on its
        // way) is in place of none: the window shown last takes them.
        return newestShown([](const Watched&) { return true; });
    }

    void handTo(QWidget* next)
    {
        // The display says nothing more to a window that has the keys
        // already: it is not waited for.
        m_pending = QGuiApplication::focusWindow() == next->windowHandle() ? nullptr : next;
        m_homeless = false;
        next->activateWindow();
    }

    // A window shown while the keys went with a window that left nobody to
    // take them gets them, once it is on screen, unless another window has
    // taken them meanwhile.
    void takeHomelessKeys(QWidget* widget)
    {
        QPointer<QWidget> shown(widget);
        QTimer::singleShot(0, this, [this, shown] {
            if (shown && shown->isVisible() && m_homeless && !QApplication::activeWindow()) {
                qInfo().noquote() << QStringLiteral("keys: %1, shown after the last window went with them, takes them")
                                         .arg(nameOf(shown));
                handTo(shown);
            }
        });
    }

    void focusMoved(QWindow* window)
    {
        if (!window) {
            return;
        }
        const Watched watched = m_windows.value(window);
        QWidget* widget = watched.widget;
        qDebug().noquote() << QStringLiteral("keys: the display gives them to %1").arg(nameOf(widget));
        if (!widget) {
            return;
        }
        m_homeless = false;
        if (m_pending == widget) {
            m_pending = nullptr;
        }
        if (!widget->isVisible()) {
            // Asked for (a click on the window) and given only after the
            // window went: they go on as from a window that hides with them.
            if (QWidget* next = successor(widget, watched.before)) {
                qInfo().noquote() << QStringLiteral("keys: given to %1 after it went, %2 takes them")
                                         .arg(nameOf(widget), nameOf(next));
                handTo(next);
            } else {
                m_homeless = true;
            }
            return;
        }
        m_recent.removeAll(QPointer<QWidget>(widget));
        m_recent.prepend(widget);
        // Windows that went are dropped; a few dozen are plenty.
        m_recent.removeAll(QPointer<QWidget>());
        while (m_recent.size() > 32) {
            m_recent.removeLast();
        }
    }

    // A window destroyed (its widget deleted, shown or not): the windows
    // shown while it was active now count the one active before it as
    // theirs, as for a window that hid, so that the keys still find their
    // way back along them.
    void forget(QWindow* window)
    {
        const Watched gone = m_windows.take(window);
        if (!gone.widget) {
            return;
        }
        for (Watched& w : m_windows) {
            if (w.before == gone.widget) {
                w.before = gone.before;
            }
        }
    }

    QHash<QWindow*, Watched> m_windows;
    quint64 m_shows = 0;
    // The windows that had the keys, the last one first.
    QList<QPointer<QWidget>> m_recent;
    // The window last handed the keys, until the display gives them to a window.
    QPointer<QWidget> m_pending;
    // The keys went with a window and no window of the studio took them.
    bool m_homeless = false;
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
    bool shown = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && takesPart(widget)) {
            handBack->watch(widget, nullptr);
            shown = true;
        }
    }
    // At a fresh start no window of the studio has the keys, and without a
    // window manager none is given them: the first one shown takes them.
    if (!shown && !QApplication::activeWindow()) {
        handBack->startWithoutKeys();
    }
}

bool isActivationHandBackInstalled()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->findChild<QObject*>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
}

} // namespace velmor
