// Mouse and hover events sent straight to a widget, with the button state
// that QTest's helpers do not always carry on moves.
#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace vetest {

// Delivery is synchronous: the widget's handlers have run by the time this returns, so a test can
// check the result at once. The position is in the widget's own coordinates.
inline void sendMouse(
    QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF local(pos);
    const QPointF global(widget->mapToGlobal(pos));
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget* widget, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    // Qt reports the buttons as they are after the event, so a press includes its own button and a
    // release leaves it out.
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, button);
}

inline void dragTo(QWidget* widget, const QPoint& pos, Qt::MouseButtons buttons = Qt::LeftButton)
{
    // A move changes no button; the ones held are given only in the state.
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

inline void hover(QWidget* widget, const QPoint& pos)
{
    // Qt passes on a move without buttons only to a widget with mouse tracking on.
    dragTo(widget, pos, Qt::NoButton);
}

inline void release(QWidget* widget, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

inline void doubleClick(QWidget* widget, const QPoint& pos)
{
    // Sends the double-click event alone, without the press and release that come before it from a
    // real mouse.
    sendMouse(widget, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
}

inline void enter(QWidget* widget, const QPoint& pos = QPoint(1, 1))
{
    QEnterEvent event(pos, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

inline void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

inline void wheel(QWidget* widget, int deltaY)
{
    const QPointF pos(2, 2);
    // The delta is in eighths of a degree: 120 is one notch of a common wheel, positive away from
    // the user.
    QWheelEvent event(pos, widget->mapToGlobal(QPoint(2, 2)), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace vetest
