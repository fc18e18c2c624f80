/*
 * Turns mouse positions into slider values and back, and paints several slider styles.
 * AbstractSlider handles the mouse, the timer and the signals, and leaves the mapping to
 * calculationPos and the look to paintSlider and paintHandle in the classes below. Handlers call
 * calculationPos, which stores handle position and value together; onTimeOut then repaints and
 * announces a changed value, either on timer ticks or directly on each move. Setting a value from
 * code takes the opposite path, from value to handle position, and emits no signal.
 */
#include "external/qt_module/basewidget/slider/abstractslider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace velmor {

AbstractSlider::AbstractSlider(QWidget* parent)
    : QWidget(parent)
{
    m_timer.setInterval(m_interval);
    connect(&m_timer, &QTimer::timeout, this, &AbstractSlider::onTimeOut);
    setFocusPolicy(Qt::ClickFocus);
}

void AbstractSlider::setRange(int a, int b)
{
    m_min = qMin(a, b);
    m_max = qMax(a, b);
}

// The argument is also an output: with a range of 0 to 100, a caller passing 130 finds 100 in its
// variable. The handle isn't placed here; the setValue of the horizontal and vertical classes does
// that after this call.
void AbstractSlider::setValue(int& v)
{
    if (v < m_min)
        v = m_min;
    if (v > m_max)
        v = m_max;
    m_value = v;
}

int AbstractSlider::value()
{
    return m_value;
}

void AbstractSlider::setInterval(int ms)
{
    m_interval = ms;
    m_timer.setInterval(ms);
}

int AbstractSlider::doubleToInt(double value)
{
    // Rounds halves away from zero, since the cast alone would cut toward it: 2.5 gives 3 and -2.5
    // gives -3.
    return int(value > 0 ? value + 0.5 : value - 0.5);
}

void AbstractSlider::onTimeOut()
{
    // Repaints at once instead of queueing, so the handle is already drawn at its new place when
    // the slots run.
    repaint();
    if (m_value != m_lastValue) {
        m_lastValue = m_value;
        emit sigSliderValueChange(m_value);
    }
}

void AbstractSlider::mousePressEvent(QMouseEvent* event)
{
    // By default Qt passes a double click on to this handler too; the type test filters it out.
    if (event->type() != QEvent::MouseButtonPress || event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // The position is taken before the signal below, so a slot on sigSliderPress already reads the
    // new value.
    calculationPos(event->pos());
    event->accept();
    if (m_timedAnnounce)
        m_timer.start();
    emit sigSliderPress();
}

void AbstractSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    calculationPos(event->pos());
    // With the timer in use, moves just store the value, and the next tick paints and announces
    // it.
    if (!m_timedAnnounce)
        onTimeOut();
    event->accept();
}

void AbstractSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Cleared before onTimeOut repaints, so the handle is drawn in its released colour.
    m_pressed = false;
    calculationPos(event->pos());
    event->accept();
    if (m_timedAnnounce)
        m_timer.stop();
    onTimeOut();
    // Sent at every left release, changed value or not, and after any value change signal.
    emit sigSliderRelease(m_value);
}

void AbstractSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The groove goes first so that the handle lies on top of it.
    paintSlider(&painter);
    if (m_showHandle)
        paintHandle(&painter);
}

// Horizontal: values map from the minimum over the width left of the
// handle. A range without span or a widget no wider than its handle keeps
// the handle at the left end and the value at the minimum.

AbstractHSlider::AbstractHSlider(QWidget* parent)
    : AbstractSlider(parent)
    , m_pressHandleColor(m_handleColor)
    , m_hoverHandleColor(m_handleColor)
{
}

void AbstractHSlider::setValue(int& v)
{
    AbstractSlider::setValue(v);
    const int room = width() - handleExtent();
    // With a minimum of 0, a range of 100 and 200 pixels of room, 30 puts the handle at 60.
    m_sliderPos = range() > 0 && room > 0 ? int(double(v - m_min) * room / range()) : 0;
    update();
}

int AbstractHSlider::calculationPos(QPoint pos)
{
    const int room = width() - handleExtent();
    // Must return before the division by room below.
    if (room <= 0) {
        m_sliderPos = 0;
        m_value = m_min;
        return m_value;
    }
    const int x = qBound(0, pos.x(), room);
    m_sliderPos = x;
    // The product is formed in 64 bits, since position times range can exceed int. With room 200
    // and a range of 100 from 0, x 50 gives 25.
    m_value = m_min + int(double(qint64(x) * range()) / room);
    return m_value;
}

void AbstractHSlider::paintHandle(QPainter* painter)
{
    const int s = m_handleSize;
    QColor color = m_handleColor;
    // Disabled comes before pressed, and pressed before hover, as a pressed handle is usually
    // hovered as well.
    if (!isEnabled())
        color = m_disableColor;
    else if (m_pressed)
        color = m_pressHandleColor;
    else if (m_hover)
        color = m_hoverHandleColor;
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(QRect(m_sliderPos, (height() - s) / 2, s, s));
}

void AbstractHSlider::enterEvent(QEvent* event)
{
    m_hover = true;
    update();
    AbstractSlider::enterEvent(event);
}

void AbstractHSlider::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    AbstractSlider::leaveEvent(event);
}

// Vertical: the top is the maximum.

AbstractVSlider::AbstractVSlider(QWidget* parent)
    : AbstractSlider(parent)
{
}

void AbstractVSlider::setValue(int& v)
{
    AbstractSlider::setValue(v);
    const int room = height() - handleExtent();
    // The fraction is inverted because y grows downward: room 200 and a range of 100 from 0 put 25
    // at 150. Without a span the handle goes to the bottom, the place of the minimum.
    m_sliderPos = range() > 0 && room > 0 ? int((1.0 - double(v - m_min) / range()) * room) : qMax(0, room);
    update();
}

int AbstractVSlider::calculationPos(QPoint pos)
{
    const int room = height() - handleExtent();
    if (room <= 0) {
        m_sliderPos = 0;
        m_value = m_min;
        return m_value;
    }
    const int y = qBound(0, pos.y(), room);
    m_sliderPos = y;
    // Reverse of setValue: y 0 gives the maximum and y equal to room the minimum; with room 200
    // and a range of 100 from 0, y 50 gives 75.
    m_value = m_min + int(range() * (1.0 - double(y) / room));
    return m_value;
}

void AbstractVSlider::paintHandle(QPainter* painter)
{
    const int s = m_handleSize;
    painter->setPen(Qt::NoPen);
    painter->setBrush(isEnabled() ? m_handleColor : m_disableColor);
    painter->drawEllipse(QRect((width() - s) / 2, m_sliderPos, s, s));
}

SliderOneSection::SliderOneSection(QWidget* parent)
    : AbstractHSlider(parent)
{
}

void SliderOneSection::paintSlider(QPainter* painter)
{
    const int g = m_grooveHeight;
    const int top = (height() - g) / 2;
    painter->fillRect(QRect(0, top, width(), g), m_grooveColor);
    // The fill ends at the left edge of the handle, which paintEvent then draws over the groove.
    painter->fillRect(QRect(0, top, m_sliderPos, g), isEnabled() ? m_fillColor : m_disableColor);
}

SliderTwoSection::SliderTwoSection(QWidget* parent)
    : AbstractHSlider(parent)
{
}

void SliderTwoSection::setValue(int& v)
{
    // Centred on zero: no clamping. The value is stored so that value() and
    // the next announcement agree with the handle.
    m_value = v;
    const int room = width() - handleExtent();
    // Zero sits in the middle: with a range of 100 and room 200, 0 goes to 100 and -25 to 50.
    // Values should stay within half the range on either side; 60 would give 220, past the room.
    m_sliderPos = range() > 0 && room > 0 ? int((range() / 2.0 + v) * room / range()) : 0;
    update();
}

int SliderTwoSection::calculationPos(QPoint pos)
{
    // Called for the bounded handle position; the value it stores is replaced below by the centred
    // one.
    AbstractHSlider::calculationPos(pos);
    const int room = width() - handleExtent();
    if (room <= 0)
        return m_value;
    // With a range of 100 and room 200, a handle at 150 gives -50 + 75 = 25.
    m_value = int(-range() / 2.0 + double(range()) * m_sliderPos / room);
    return m_value;
}

void SliderTwoSection::paintSlider(QPainter* painter)
{
    const int g = m_grooveHeight;
    const int top = (height() - g) / 2;
    const int half = width() / 2;
    painter->fillRect(QRect(0, top, width(), g), m_grooveColor);
    const QColor color = isEnabled() ? m_fillColor : m_grooveColor;
    // The fill reaches from the middle toward the handle, to the right for positive values and to
    // the left for negative ones.
    if (m_sliderPos > half)
        painter->fillRect(QRect(half, top, m_sliderPos - half, g), color);
    else
        painter->fillRect(QRect(m_sliderPos, top, half - m_sliderPos, g), color);
}

RoundHSlider::RoundHSlider(QWidget* parent)
    : AbstractHSlider(parent)
{
    m_showHandle = false;
}

void RoundHSlider::paintSlider(QPainter* painter)
{
    const int r = m_radius;
    QPainterPath shape;
    // The circles overlap the rectangle; the default odd-even rule would leave holes where they
    // do.
    shape.setFillRule(Qt::WindingFill);
    shape.addEllipse(QRectF(0, 0, 2 * r, 2 * r));
    shape.addRect(QRectF(r, 0, width() - 2 * r, height()));
    shape.addEllipse(QRectF(width() - 2 * r, 0, 2 * r, 2 * r));
    painter->setPen(Qt::NoPen);
    painter->fillPath(shape, QColor(255, 255, 255, 64));
    painter->save();
    // Clipping gives the plain fill rectangle the rounded ends; restore() lifts the clip again.
    painter->setClipPath(shape);
    painter->fillRect(QRect(0, 0, m_sliderPos, height()), m_handleColor);
    painter->restore();
}

VSlider::VSlider(QWidget* parent)
    : AbstractVSlider(parent)
{
}

void VSlider::paintSlider(QPainter* painter)
{
    const int g = m_grooveWidth;
    const int left = (width() - g) / 2;
    painter->fillRect(QRect(left, 0, g, height()), m_grooveColor);
    // Filled from the handle down to the bottom, because the minimum is there.
    painter->fillRect(QRect(left, m_sliderPos, g, height() - m_sliderPos), isEnabled() ? m_fillColor : m_disableColor);
}

RoundVSlider::RoundVSlider(QWidget* parent)
    : AbstractVSlider(parent)
{
    m_showHandle = false;
}

namespace {
QPainterPath roundVShape(int w, int h, int r)
{
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    shape.addEllipse(QRectF(0, 0, 2 * r, 2 * r));
    shape.addRect(QRectF(0, r, w, h - 2 * r));
    shape.addEllipse(QRectF(0, h - 2 * r, w, 2 * r));
    return shape;
}
} // namespace

// Fills from fillTop to the bottom inside the rounded shape. The bar with gears uses it too when
// it has at most one gear.
void RoundVSlider::paintRoundBar(QPainter* painter, int fillTop)
{
    const QPainterPath shape = roundVShape(width(), height(), m_radius);
    painter->setPen(Qt::NoPen);
    painter->fillPath(shape, QColor(0x80, 0x80, 0x80));
    painter->save();
    painter->setClipPath(shape);
    painter->fillRect(QRect(0, fillTop, width(), height() - fillTop), m_handleColor);
    painter->restore();
}

void RoundVSlider::paintSlider(QPainter* painter)
{
    paintRoundBar(painter, m_sliderPos);
}

RoundGearVSlider::RoundGearVSlider(QWidget* parent)
    : RoundVSlider(parent)
{
}

void RoundGearVSlider::setValue(int& v)
{
    AbstractVSlider::setValue(v);
    const int h = height();
    // Measured over the full height, replacing the position the base class derived from the room
    // left by a handle.
    const int y = range() > 0 ? int((1.0 - double(v - m_min) / range()) * h) : h;
    m_sliderPos = y;
    // Snaps to a gear, which may change m_value but not v: with four gears, height 200 and a range
    // of 0 to 100, 60 makes value() return 75 while the caller's variable stays 60.
    calculationPos(QPoint(0, y));
    update();
}

int RoundGearVSlider::calculationPos(QPoint pos)
{
    const int h = height();
    if (h <= 0)
        return m_value;
    const int y = qBound(0, pos.y(), h);
    m_sliderPos = y;
    if (m_gearCount < 1) {
        // Without gears the bar is continuous.
        m_gearTop = y;
        m_value = m_min + int((1.0 - double(y) / h) * range());
        return m_value;
    }
    const int n = m_gearCount;
    const int step = h / n;
    const int rest = h % n;
    // Filled height at y. The loop goes from the top gear down and takes the first whose lower
    // edge lies below that height, which rounds up to a whole gear. Height 200 with four gears and
    // y 75 gives 125: 150 is too high, 100 fits, so m_gearTop is 50, or 75 on a range of 0 to 100.
    const int above = int((1.0 - double(y) / h) * h);
    for (int k = 0; k < n; ++k) {
        if (step * (n - 1 - k) < above) {
            // Pixels left over by the division go above the top gear, so the lowest gear ends
            // exactly at the bottom.
            m_gearTop = rest + k * step;
            m_value = m_min + int((1.0 - double(m_gearTop) / h) * range());
            break;
        }
    }
    return m_value;
}

void RoundGearVSlider::paintSlider(QPainter* painter)
{
    const int n = m_gearCount;
    if (n <= 1) {
        paintRoundBar(painter, m_sliderPos);
        return;
    }
    const int w = width();
    const int h = height();
    const int step = h / n;
    const QPainterPath shape = roundVShape(w, h, m_radius);
    painter->setPen(Qt::NoPen);
    painter->fillPath(shape, QColor(0x80, 0x80, 0x80));
    painter->setPen(QColor(18, 18, 18, 51));
    // Faint separators for the empty part; the fill painted next covers those below its top.
    for (int i = 1; i < n; ++i)
        painter->drawLine(0, i * step, w, i * step);
    painter->save();
    painter->setClipPath(shape);
    painter->fillRect(QRect(0, m_gearTop, w, h - m_gearTop), Qt::white);
    // The lowest gear is painted grey over the white fill, so it stands out from the others.
    painter->fillRect(QRect(0, h - step, w, step), QColor(0xb2, 0xb2, 0xb2));
    painter->restore();
    painter->setPen(QColor(0x12, 0x12, 0x12));
    for (int i = 1; i < n; ++i) {
        // Separators from the top of the fill downward are drawn again in a dark colour, now over
        // the fill.
        if (i * step >= m_gearTop)
            painter->drawLine(0, i * step, w, i * step);
    }
}

} // namespace velmor
