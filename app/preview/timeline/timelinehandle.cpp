/*
 * Turns a left-button drag into a horizontal move of the button, clamped to a stored range. The
 * press records where the button was grabbed, moves shift it and emit movePos, and the release
 * emits movePosFinish; one pressed flag ties the three together. setPosRange must run before a
 * drag, since both limits start at 0 and would hold the button at x 0.
 */
#include "app/preview/timeline/timelinehandle.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <cstdlib>

#include "base/velog.h"

class TimelineHandlePrivate {
public:
    explicit TimelineHandlePrivate(TimelineHandle* owner)
        : q(owner)
    {
    }
    TimelineHandle* q;
    int minX = 0;
    int maxX = 0;
    bool pressed = false;
    QPoint pressPos;
};

TimelineHandle::TimelineHandle(QWidget* parent)
    : velmor::PushButton(parent)
    , d(std::make_shared<TimelineHandlePrivate>(this))
{
    setFixedSize(10, 109);
    setMouseTracking(true);
}

TimelineHandle::~TimelineHandle() = default;

void TimelineHandle::setPosRange(int min, int max)
{
    // Limits are kept for the left edge, not the centre: with a width of 10, a range of 20 to 820
    // is stored as 15 to 815.
    d->minX = min - width() / 2;
    d->maxX = max - width() / 2;
}

int TimelineHandle::minX() const
{
    return d->minX;
}

int TimelineHandle::maxX() const
{
    return d->maxX;
}

void TimelineHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The base press handling below emits pressed().
        d->pressPos = event->pos();
        d->pressed = true;
        setQssState(1);
    }
    velmor::PushButton::mousePressEvent(event);
}

void TimelineHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !d->pressed) {
        velmor::PushButton::mouseMoveEvent(event);
        return;
    }
    if (QScreen* screen = QGuiApplication::screenAt(event->globalPos())) {
        const QRect available = screen->availableGeometry();
        if (std::abs(event->x()) >= available.width() || std::abs(event->y()) >= available.height()) {
            logW("TimelineHandle", __FUNCTION__, __LINE__,
                "handle mouse move point x:%d y:%d is out of range width:%d height:%d\n", event->x(), event->y(),
                available.width(), available.height());
            event->ignore();
            return;
        }
    }
    // Event coordinates are relative to the button, so the grab offset stays constant while it
    // moves: at x 100, grabbed at 3 with the cursor now at 8, it goes to 105.
    int x = this->x() + event->x() - d->pressPos.x();
    x = std::max(std::min(x, d->maxX), d->minX);
    move(x, y());
    emit movePos(pos());
    event->accept();
}

void TimelineHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && d->pressed) {
        // Cleared before the signal, so a directly connected slot runs with the drag already over.
        d->pressed = false;
        emit movePosFinish(pos());
        setQssState(0);
    }
    velmor::PushButton::mouseReleaseEvent(event);
}
