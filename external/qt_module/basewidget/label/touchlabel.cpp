#include "external/qt_module/basewidget/label/touchlabel.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace velmor {

class TouchLabelPrivate {
public:
    explicit TouchLabelPrivate(TouchLabel* owner)
        : q(owner)
    {
    }
    QCursor dragCursor() const
    {
        if (horizontalPixmap.isNull())
            return QCursor(Qt::SizeHorCursor);
        return QCursor(horizontalPixmap, horizontalPixmap.width() / 2, horizontalPixmap.height() / 2);
    }
    QCursor wheelCursor() const
    {
        if (verticalPixmap.isNull())
            return QCursor(Qt::SizeVerCursor);
        return QCursor(verticalPixmap, verticalPixmap.width() / 2, verticalPixmap.height() / 2);
    }
    static bool sameCursor(const QCursor& a, const QCursor& b)
    {
        if (a.shape() != b.shape())
            return false;
        return a.shape() != Qt::BitmapCursor || a.pixmap().cacheKey() == b.pixmap().cacheKey();
    }
    double number() const { return q->text().toDouble(); }

    double step = 0.0;
    bool dragging = false;
    QPoint lastGlobal;
    QPixmap horizontalPixmap;
    QPixmap verticalPixmap;
    TouchLabel* q;
};

TouchLabel::TouchLabel(QWidget* parent)
    : TouchLabel(0.0, parent)
{
}

TouchLabel::TouchLabel(double step, QWidget* parent)
    : Label(parent)
    , d(std::make_shared<TouchLabelPrivate>(this))
{
    d->step = step;
}

TouchLabel::~TouchLabel() = default;

void TouchLabel::setStep(double step)
{
    d->step = step;
}
double TouchLabel::getStep() const
{
    return d->step;
}
void TouchLabel::setHorizontalCursorPixmap(const QPixmap& pixmap)
{
    d->horizontalPixmap = pixmap;
}
QPixmap TouchLabel::getHorizontalCursorPixmap() const
{
    return d->horizontalPixmap;
}
void TouchLabel::setVerticalCursorPixmap(const QPixmap& pixmap)
{
    d->verticalPixmap = pixmap;
}
QPixmap TouchLabel::getVerticalCursorPixmap() const
{
    return d->verticalPixmap;
}

void TouchLabel::enterEvent(QEvent* event)
{
    setCursor(d->dragCursor());
    Label::enterEvent(event);
}

void TouchLabel::leaveEvent(QEvent* event)
{
    setCursor(Qt::BlankCursor);
    Label::leaveEvent(event);
}

void TouchLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->type() != QEvent::MouseButtonDblClick) {
        d->lastGlobal = event->globalPos();
        d->dragging = false;
    }
    event->accept();
}

void TouchLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    const QCursor drag = d->dragCursor();
    if (!TouchLabelPrivate::sameCursor(cursor(), drag))
        setCursor(drag);
    if (!d->dragging)
        emit startDrag();
    d->dragging = true;
    const double change = (event->globalPos().x() - d->lastGlobal.x()) * d->step;
    d->lastGlobal = event->globalPos();
    emit valueChanged(d->number() + change, 0);
    event->accept();
}

void TouchLabel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (!d->dragging) {
        emit clicked();
    } else {
        d->dragging = false;
        emit valueChanged(d->number(), 1);
    }
}

void TouchLabel::wheelEvent(QWheelEvent* event)
{
    const QCursor wheel = d->wheelCursor();
    if (!TouchLabelPrivate::sameCursor(cursor(), wheel))
        setCursor(wheel);
    if (event->angleDelta().y() > 0)
        emit valueChanged(d->number() + d->step, 2);
    else
        emit valueChanged(d->number() - d->step, 2);
    event->accept();
}

} // namespace velmor
