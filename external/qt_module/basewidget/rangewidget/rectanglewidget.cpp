/*
 * Implements three painted widgets, of which RectangleWidget holds nearly all the logic. A left
 * press there picks a handle and records the positions at that moment; each drag move then works
 * out the new position from that record, limits it, stores it and emits it, and the release ends
 * the drag. The owner answers these signals, for instance by forbidding a handle to move, and can
 * pass in events it received itself through mouseMove and mouseReleased. RubberWidget only paints
 * a frame, and RotationWidget turns a picture with a timer tied to its show and hide events.
 */
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace velmor {

bool RectangleWidgetPrivate::inLeftHandleArea(const QPointF& point) const
{
    return showHandles && leftPos <= point.x() && point.x() <= leftPos + handleWidth;
}

bool RectangleWidgetPrivate::inRightHandleArea(const QPointF& point) const
{
    // rightPos counts from the right end: at width 200 with rightPos 20 and a handle 10 wide, the
    // handle covers 170 to 180, both edges included.
    const double w = q->width();
    return showHandles && w - rightPos - handleWidth <= point.x() && point.x() <= w - rightPos;
}

bool RectangleWidgetPrivate::inHandleMiddleArea(const QPointF& point) const
{
    const double w = q->width();
    // Strict comparisons keep this area apart from the handles, whose edges belong to them. Only x
    // is tested, so a caller that may pass a point outside the widget must check rect() itself.
    return leftPos + handleWidth < point.x() && point.x() < w - rightPos - handleWidth;
}

bool RectangleWidgetPrivate::selectHandle(const QPointF& point)
{
    leftSelected = false;
    rightSelected = false;
    if (!showHandles)
        return false;
    // Where the handles overlap, the left one wins, so at most one of the two flags is set.
    if (inLeftHandleArea(point))
        leftSelected = true;
    else if (inRightHandleArea(point))
        rightSelected = true;
    return leftSelected || rightSelected;
}

RectangleWidget::RectangleWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<RectangleWidgetPrivate>(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Moves must arrive without a button held, or the cursor could not change when hovering over a
    // handle.
    setMouseTracking(true);
}

void RectangleWidget::setBackground(const QColor& color)
{
    d->bandColor = color;
}

void RectangleWidget::setHandleColor(const QColor& color)
{
    d->handleColor = color;
}

void RectangleWidget::setHandleWidth(int width)
{
    d->handleWidth = width;
}

void RectangleWidget::setHandleBorder(int border)
{
    d->handleBorder = border;
}

void RectangleWidget::setLeftHandlePixmap(const QPixmap& pixmap)
{
    m_leftPixmap = pixmap;
    // The left picture sets the width of both handles, and the right picture is scaled to it. A
    // null picture keeps the width and brings back the drawn handle.
    if (!pixmap.isNull())
        d->handleWidth = pixmap.width();
}

void RectangleWidget::setRightHandlePixmap(const QPixmap& pixmap)
{
    m_rightPixmap = pixmap;
}

void RectangleWidget::showHandle(bool show)
{
    d->showHandles = show;
    update();
}

// The bounds are shifted by half the handle width as it is at this call, halved as an integer (5
// gives 2). Set the width or the left picture first, since a later change doesn't adjust them.
// Until setPosMinMaxRange has been called too, the zero defaults pin a dragged handle to the lower
// bound.
void RectangleWidget::setPosRange(double left, double right)
{
    d->posLower = left - d->handleWidth / 2;
    d->posUpper = right - d->handleWidth / 2;
}

void RectangleWidget::setPosMinMaxRange(double min, double max)
{
    d->limitLower = min - d->handleWidth / 2;
    d->limitUpper = max - d->handleWidth / 2;
}

// Places both handles, right being a distance from the right end. It also replaces the positions a
// running drag adds its offset to, so a call in the middle of a drag changes where the next move
// lands.
void RectangleWidget::updateHandleAndPos(double left, double right, double minGap)
{
    d->leftPos = left;
    d->rightPos = right;
    d->storedLeft = left;
    d->storedRight = right;
    d->minGap = minGap;
}

void RectangleWidget::setLeftHandleMove(bool movable)
{
    d->leftMovable = movable;
    // Takes back the latest move. A slot on dragHandleMove can thus refuse the step just made, and
    // the handle then stays put until it is allowed again or a new press arms it.
    if (!movable)
        d->leftPos = d->previousLeft;
}

void RectangleWidget::setRightHandleMove(bool movable)
{
    d->rightMovable = movable;
    if (!movable)
        d->rightPos = d->previousRight;
}

QPoint RectangleWidget::getCenterPoint() const
{
    // Halfway between the outer edges of the handles: width 201, leftPos 20 and rightPos 40 give
    // (20 + 160) / 2 = 90.
    return QPoint(int((d->leftPos + (width() - 1 - d->rightPos)) / 2), height() / 2);
}

int RectangleWidget::dataSourceNumber() const
{
    // A dynamic property set from outside; without it the number is 0.
    return property("dataSource").toInt();
}

void RectangleWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const double x = qRound(event->localPos().x());
        const QPointF point(x, event->localPos().y());
        if (d->showHandles && d->selectHandle(point)) {
            const int hw = d->handleWidth;
            // The centres are kept in the parent's coordinates, as are the drag limits. A widget
            // at x 100, 200 wide, with leftPos 30, rightPos 20 and handles 10 wide gives 135 and
            // 275.
            d->leftCenterAtPress = this->x() + d->leftPos + hw / 2;
            d->rightCenterAtPress = this->x() + width() - d->rightPos - hw / 2;
            d->pressX = x;
            d->pressed = true;
            // Each press arms both handles again, which ends any ban from an earlier drag.
            d->leftMovable = true;
            d->rightMovable = true;
            d->storedLeft = d->previousLeft = d->leftPos;
            d->storedRight = d->previousRight = d->rightPos;
            setCursor(Qt::SplitHCursor);
            const bool left = d->leftSelected;
            // The fraction is cut off, so listeners get whole pixels here and at release, but not
            // during moves.
            emit dragHandlePressed(left, double(int(left ? d->leftPos : d->rightPos)));
            event->accept();
            return;
        }
        if (d->inHandleMiddleArea(point)) {
            unsetCursor();
            emit dataSource(dataSourceNumber(), true);
        } else {
            emit dataSource(dataSourceNumber(), false);
        }
    }
    // Presses that hit no handle go to the base class, which ignores them so that the parent gets
    // them as well.
    QWidget::mousePressEvent(event);
}

void RectangleWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF point(qRound(event->localPos().x()), event->localPos().y());
    if (d->showHandles && (d->inLeftHandleArea(point) || d->inRightHandleArea(point)))
        setCursor(Qt::SplitHCursor);
    else if (!d->pressed)
        unsetCursor();
    // The base class ignores the event, so the accept() for a drag has to come after this call.
    QWidget::mouseMoveEvent(event);
    if (!(event->buttons() & Qt::LeftButton) || !d->pressed)
        return;

    // Whole offset since the press, added to the centre at the press. With a left centre of 135
    // and leftPos 30, a press at 33 moved to 53 gives c = 155, and newPos becomes 30 + (155 - 135)
    // = 50.
    double c = point.x() - d->pressX + (d->leftSelected ? d->leftCenterAtPress : d->rightCenterAtPress);
    // The gap is applied before the range, so the range has the last word and may leave less than
    // minGap between the centres.
    if (d->leftSelected)
        c = qMin(c, d->rightCenterAtPress - d->minGap);
    else if (d->rightSelected)
        c = qMax(c, d->leftCenterAtPress + d->minGap);
    const double lower = qMax(d->limitLower, d->posLower);
    const double upper = qMin(d->posUpper, d->limitUpper);
    c = qMax(qMin(c, upper), lower); // the lower bound wins when they cross

    double newPos = -1.0;
    if (d->leftSelected) {
        newPos = d->storedLeft + (c - d->leftCenterAtPress);
        if (d->leftMovable) {
            newPos = qMax(newPos, 0.0);
            d->previousLeft = d->leftPos;
            d->leftPos = newPos;
        }
    } else if (d->rightSelected) {
        // The sign is reversed because rightPos grows to the left: a centre going from 275 to 265
        // turns 20 into 30.
        newPos = d->storedRight + (d->rightCenterAtPress - c);
        if (d->rightMovable) {
            d->previousRight = d->rightPos;
            d->rightPos = newPos;
        }
    }
    // Sent even when the handle is not movable, so the owner still learns where the pointer wants
    // it. The new position is stored before this, which is what lets a slot revert it.
    emit dragHandleMove(d->leftSelected, newPos);
    event->accept();
}

void RectangleWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A press arms both flags, so forbidding just the dragged handle still announces the release;
    // it stays silent if both were forbidden. The signal must precede the resets below, since it
    // reads leftSelected.
    if ((d->leftMovable || d->rightMovable) && d->pressed) {
        const bool left = d->leftSelected;
        emit dragHandleRelease(left, double(int(left ? d->leftPos : d->rightPos)));
    }
    d->pressed = false;
    d->leftSelected = d->rightSelected = false;
    d->leftMovable = d->rightMovable = false;
    event->accept();
    // Without its own cursor a widget reports its parent's, so the attribute is tested before the
    // shape.
    if (testAttribute(Qt::WA_SetCursor) && cursor().shape() == Qt::SplitHCursor)
        unsetCursor();
}

// Returns true when the point is on a handle. The widget is then raised, so that the handle lies
// above overlapping siblings and gets the press that may follow.
bool RectangleWidget::mouseMove(QPoint parentPoint, QMouseEvent*)
{
    const QPoint point = mapFromParent(parentPoint);
    if (!rect().contains(point) || !d->showHandles || (!d->inLeftHandleArea(point) && !d->inRightHandleArea(point)))
        return false;
    setCursor(Qt::SplitHCursor);
    raise();
    return true;
}

bool RectangleWidget::mouseReleased(QPoint parentPoint, QMouseEvent* event)
{
    const QPoint point = mapFromParent(parentPoint);
    if (!rect().contains(point) || !d->inHandleMiddleArea(point))
        return false;
    raise();
    emit dataSource(dataSourceNumber(), true);
    unsetCursor();
    // The event is optional; callers may pass null.
    if (event)
        event->accept();
    return true;
}

void RectangleWidget::paintBackground(QPainter* painter, const QColor& color, const QRect& rect)
{
    painter->save();
    painter->setPen(QPen(color, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter->setBrush(color);
    painter->fillRect(rect, color);
    painter->restore();
}

void RectangleWidget::paintHandle(
    QPainter* painter, const QColor& handleColour, const QColor& bandColour, const QRect& rect)
{
    const int hw = d->handleWidth;
    const int h = rect.height();
    const double w = rect.width();
    painter->setPen(Qt::NoPen);
    painter->setBrush(bandColour);
    // The band runs from the middle of one handle to the middle of the other, and the handles
    // painted later cover its ends. Width 200, leftPos 30, rightPos 20 and handles of 10 give a
    // band from 35 to 175.
    painter->drawRect(QRectF(d->leftPos + hw / 2, 0, (w - d->rightPos - hw) - d->leftPos, h));
    if (!d->showHandles)
        return;
    painter->setPen(QPen(handleColour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(handleColour);
    const QRect leftRect(int(d->leftPos), 0, hw, h);
    const QRect rightRect(int(w - d->rightPos - hw), 0, hw, h);
    if (!m_leftPixmap.isNull())
        painter->drawPixmap(leftRect, m_leftPixmap);
    else
        painter->drawRoundedRect(leftRect, d->handleBorder, d->handleBorder, Qt::RelativeSize);
    if (!m_rightPixmap.isNull())
        painter->drawPixmap(rightRect, m_rightPixmap);
    else
        painter->drawRoundedRect(rightRect, d->handleBorder, d->handleBorder, Qt::RelativeSize);
}

void RectangleWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintBackground(&painter, QColor(0, 0, 0, 0), rect());
    paintHandle(&painter, d->handleColor, d->bandColor, rect());
}

RubberWidget::RubberWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<RubberWidgetPrivate>())
{
    d->q = this;
    setAttribute(Qt::WA_TranslucentBackground);
}

void RubberWidget::setBackground(QColor color)
{
    d->background = color;
}

void RubberWidget::setEdgeColor(QColor color)
{
    d->edge = color;
}

int RubberWidget::cornerLength() const
{
    const int byWidth = width() / 12;
    // Width 240 gives 20, width 60 gives 5 and is raised to 8, and width 600 gives 50 and is cut
    // to 40.
    return byWidth >= d->maxCorner ? d->maxCorner : qMax(byWidth, d->minCorner);
}

void RubberWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = width();
    const int h = height();
    const int c = cornerLength();
    // Each corner is an arc of radius r continued by straight strokes out to c; c = 20 gives r =
    // 6.
    const int r = c / 3;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(d->edge, 4, Qt::SolidLine, Qt::SquareCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
    // this is the top left quarter.
    painter.drawArc(QRect(0, 0, 2 * r, 2 * r), 90 * 16, 90 * 16);
    painter.drawArc(QRect(w - 2 * r, 0, 2 * r, 2 * r), 0, 90 * 16);
    painter.drawArc(QRect(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 270 * 16, 90 * 16);
    painter.drawArc(QRect(0, h - 2 * r, 2 * r, 2 * r), 180 * 16, 90 * 16);
    painter.setPen(QPen(d->edge, 6, Qt::SolidLine, Qt::SquareCap));
    painter.drawLine(0, c, 0, r);
    painter.drawLine(r, 0, c, 0);
    painter.drawLine(w - c, 0, w - r, 0);
    painter.drawLine(w, r, w, c);
    painter.drawLine(w, h - c, w, h - r);
    painter.drawLine(w - r, h, w - c, h);
    painter.drawLine(c, h, r, h);
    painter.drawLine(0, h - r, 0, h - c);
    painter.setPen(Qt::NoPen);
    painter.setBrush(d->background);
    // The inset keeps the background off the outermost two pixels of the brackets.
    painter.drawRect(QRect(2, 2, w - 4, h - 4));
}

RotationWidget::RotationWidget(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<RotationWidgetPrivate>())
{
    d->q = this;
    d->timer = std::make_unique<QTimer>();
    d->timer->setInterval(d->interval);
    QObject::connect(
        d->timer.get(), &QTimer::timeout, this,
        [this] {
            // The angle isn't wrapped; rotation repeats every 360 degrees anyway, and hiding the
            // widget sets it back to 0.
            d->angle += d->step;
            update();
        },
        Qt::DirectConnection);
}

RotationWidget::~RotationWidget()
{
    d->timer->stop();
}

void RotationWidget::setPixmap(const QPixmap& pixmap)
{
    d->pixmap = pixmap;
    update();
}

void RotationWidget::setText(const QString& text)
{
    d->text = text;
    update();
}

void RotationWidget::setPixelSize(int size)
{
    d->pixelSize = size;
    update();
}

void RotationWidget::setBold(bool bold)
{
    d->bold = bold;
    update();
}

void RotationWidget::setInternal(int ms)
{
    d->interval = ms;
    d->timer->setInterval(ms);
}

void RotationWidget::setOffset(int degrees)
{
    d->step = degrees;
}

bool RotationWidget::isTurning() const
{
    return d->timer->isActive();
}

// The timer runs only while the widget is shown, so a hidden one costs no ticks, and each showing
// starts upright.
void RotationWidget::showEvent(QShowEvent* event)
{
    d->angle = 0;
    d->timer->start();
    update();
    QWidget::showEvent(event);
}

void RotationWidget::hideEvent(QHideEvent* event)
{
    d->angle = 0;
    d->timer->stop();
    QWidget::hideEvent(event);
}

void RotationWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int cx = width() / 2;
    const int cy = height() / 2;
    // Moving the origin to the centre and back makes the picture turn about its middle instead of
    // the top left corner.
    painter.translate(cx, cy);
    painter.rotate(d->angle);
    painter.translate(-cx, -cy);
    if (!d->pixmap.isNull())
        painter.drawPixmap(rect(), d->pixmap);
    // Back to plain coordinates, so the text stays upright while the picture turns.
    painter.resetTransform();
    if (!d->text.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(d->pixelSize);
        font.setWeight(d->bold ? QFont::Bold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, d->text);
    }
}

} // namespace velmor
