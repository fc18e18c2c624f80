#pragma once
// Driving modal windows the way a user meets them: acting on one once its
// exec() has shown it, keys sent as the keyboard sends them, and the whole
// screen saved (pop-ups such as a completion list are windows of their own).

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vetest {

// Runs `act` once on the first visible modal window of type `Window` that
// shows (polled, so it runs inside the window's own loop).
template <typename Window = QWidget>
void whenModalShown(std::function<void(Window*)> act)
{
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* modal = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        act(modal);
    });
    poll->start();
}

// A key as the keyboard sends it: to the active pop-up, else to the focus
// widget, else to the active window. False when no window takes it.
inline bool pressAsKeyboard(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* to = QApplication::activePopupWidget();
    if (!to) {
        to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    }
    if (!to) {
        return false;
    }
    QTest::keyClick(to, key, modifiers);
    return true;
}

// Saves the whole screen as <build>/screenshots/<name>.png once what is
// pending is painted.
inline void saveScreen(const QString& name)
{
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(VE_SCREENSHOT_DIR));
    QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral(VE_SCREENSHOT_DIR "/") + name + ".png");
}

} // namespace vetest
