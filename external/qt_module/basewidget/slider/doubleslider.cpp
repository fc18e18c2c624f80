/*
 * Lets the user choose a lower and an upper value by dragging two handles over a strip. Painting
 * turns the values into handle rectangles and stores them; the mouse handlers test the pointer
 * against these stored rectangles, so hits follow the last paint. m_grabbed links press, move, key
 * and release and tells which value changes. The setters for both values store and announce
 * without clamping or repainting, so the handlers limit the value first and call update
 * afterwards.
 */
#include "external/qt_module/basewidget/slider/doubleslider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <cmath>

namespace velmor {

namespace {
// Changes up to this size are neither stored nor announced.
constexpr double kValueEpsilon = 0.0001;
constexpr double kTogetherEpsilon = 0.001;
constexpr int kGrabDistance = 8;
} // namespace

DoubleSlider::DoubleSlider(QWidget* parent)
    : QWidget(parent)
{
    // Moves without a pressed button are needed to switch the cursor near a handle.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void DoubleSlider::setRange(double min, double max)
{
    m_minRange = min;
    m_maxRange = max;
}

// Stores both values as given: no signal, no clamping and no repaint. The caller provides values
// inside the range with the lower one first.
void DoubleSlider::setSelectedValue(double minValue, double maxValue)
{
    m_minValue = minValue;
    m_maxValue = maxValue;
}

void DoubleSlider::setSingleStep(double step)
{
    m_step = step;
}

void DoubleSlider::setListenKeyEvent(bool listen)
{
    m_listenKeys = listen;
}

void DoubleSlider::setHandleColor(const QColor& color)
{
    m_handleColor = color;
}

void DoubleSlider::setSelectedColor(const QColor& color)
{
    m_selectedColor = color;
}

void DoubleSlider::setUnSelectedColor(const QColor& color)
{
    m_unselectedColor = color;
}

void DoubleSlider::setDisableColor(const QColor& color)
{
    m_disabledColor = color;
}

void DoubleSlider::setBorderColor(const QColor& color)
{
    m_borderColor = color;
}

void DoubleSlider::setStartHandlePixmap(const QPixmap& pixmap)
{
    m_startPixmap = pixmap;
}

void DoubleSlider::setEndHandlePixmap(const QPixmap& pixmap)
{
    m_endPixmap = pixmap;
}

void DoubleSlider::setHandleWidth(int width)
{
    m_handleWidth = width;
}

// A start pixmap decides the width, then a positive configured width, then 4 px.
int DoubleSlider::minHandleWidth() const
{
    if (!m_startPixmap.isNull())
        return m_startPixmap.width();
    return m_handleWidth > 0 ? m_handleWidth : 4;
}

int DoubleSlider::maxHandleWidth() const
{
    if (!m_endPixmap.isNull())
        return m_endPixmap.width();
    return m_handleWidth > 0 ? m_handleWidth : 4;
}

// The value is stored before the signal goes out, so a slot that reads it back sees the new one.
void DoubleSlider::setMinValue(double val)
{
    if (std::fabs(val - m_minValue) > kValueEpsilon) {
        m_minValue = val;
        emit minValueChanged(val);
    }
}

void DoubleSlider::setMaxValue(double val)
{
    if (std::fabs(val - m_maxValue) > kValueEpsilon) {
        m_maxValue = val;
        emit maxValueChanged(val);
    }
}

void DoubleSlider::setLabel(QString label)
{
    m_label = std::move(label);
    update();
}

void DoubleSlider::paintColoredRect(QRect rect, QColor color, QPainter* painter)
{
    painter->fillRect(rect, QBrush(color));
}

void DoubleSlider::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    paintValueLabel(&painter);
}

void DoubleSlider::paintValueLabel(QPainter* painter)
{
    const int w = width();
    const int h = height();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(Qt::black);
    painter->setFont(QFont(QStringLiteral("Arial"), 12));
    const QFontMetrics metrics = painter->fontMetrics();
    const int textWidth = metrics.horizontalAdvance(m_label);
    painter->drawText(QRect(w / 2 - textWidth / 2, 0, textWidth, metrics.height()), Qt::AlignLeft, m_label);

    // A range without span selects all of it.
    const double span = rangeValue();
    const int xMin = span > 0 ? int((m_minValue - m_minRange) * w / span) : 0;
    const int xMax = span > 0 ? int((m_maxValue - m_minRange) * w / span) : w;
    // The lower handle extends to the right of its position and the upper one to the left. For 25
    // to 75 in a range of 0 to 100 and w = 400, 4 px handles cover 100 to 104 and 296 to 300. The
    // limit keeps the lower handle visible when its value is at the maximum.
    const int left = qMin(xMin, w - minHandleWidth());
    const int right = qMin(xMax, w);

    if (!isEnabled()) {
        paintColoredRect(rect(), m_disabledColor, painter);
        // A disabled slider leaves the stored handle rectangles untouched and reports no
        // positions.
        return;
    }
    paintColoredRect(rect(), m_unselectedColor, painter);
    paintColoredRect(QRect(left + 4, 0, right - left, h), m_selectedColor, painter);

    const QRect minHandle(left, 0, minHandleWidth(), h);
    const QRect maxHandle(right - maxHandleWidth(), 0, maxHandleWidth(), h);
    // The signals leave from within painting, and only when a rectangle differs from the last one
    // painted. The members are updated afterwards, so the new rectangle is the one in the
    // argument.
    if (minHandle != m_minHandle)
        emit minHandlePosChange(minHandle);
    if (maxHandle != m_maxHandle)
        emit maxHandlePosChange(maxHandle);
    m_minHandle = minHandle;
    m_maxHandle = maxHandle;

    // Without a border colour no border is drawn.
    if (m_borderColor.isValid()) {
        paintColoredRect(QRect(left + minHandleWidth(), 0, right - left, 1), m_borderColor, painter);
        paintColoredRect(QRect(left + minHandleWidth(), h - 1, right - left, 1), m_borderColor, painter);
    }
    if (!m_startPixmap.isNull())
        painter->drawPixmap(minHandle, m_startPixmap);
    else
        paintColoredRect(minHandle, m_handleColor, painter);
    if (!m_endPixmap.isNull())
        painter->drawPixmap(maxHandle, m_endPixmap);
    else
        paintColoredRect(maxHandle, m_handleColor, painter);
}

void DoubleSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int x = qRound(event->localPos().x());
    // Distances are measured to the left edge of each handle. The lower handle is tested first and
    // wins when both are in reach.
    if (std::abs(x - m_minHandle.left()) < kGrabDistance) {
        m_grabbed = MinHandle;
        setCursor(Qt::SizeHorCursor);
        emit rangePressPressed(true);
    } else if (std::abs(x - m_maxHandle.left()) < kGrabDistance) {
        m_grabbed = MaxHandle;
        setCursor(Qt::SizeHorCursor);
        emit rangePressPressed(false);
    } else {
        m_grabbed = NoHandle;
    }
    // Two handles lying together at an end can always be pulled apart.
    if (std::fabs(m_minValue - m_maxValue) < kTogetherEpsilon) {
        if (std::fabs(m_minValue - m_minRange) < kTogetherEpsilon)
            m_grabbed = MaxHandle;
        else if (std::fabs(m_maxValue - m_maxRange) < kTogetherEpsilon)
            m_grabbed = MinHandle;
    }
    // A grabbed handle keeps the drag on this widget.
    if (m_grabbed == NoHandle)
        event->ignore();
    else
        event->accept();
    update();
}

void DoubleSlider::mouseMoveEvent(QMouseEvent* event)
{
    const int x = qRound(event->localPos().x());
    const bool nearHandle
        = std::abs(x - m_minHandle.left()) <= kGrabDistance || std::abs(x - m_maxHandle.left()) <= kGrabDistance;
    if (nearHandle) {
        if (cursor().shape() != Qt::SizeHorCursor)
            setCursor(Qt::SizeHorCursor);
    } else if (m_grabbed == NoHandle) {
        // During a drag the resize cursor stays even when the pointer is away from both handles.
        unsetCursor();
    }
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if (m_grabbed == NoHandle) {
        event->ignore();
        update();
        return;
    }
    const int w = width();
    // Inverse of the mapping used for painting: x = 120 of 400 in a range of 0 to 100 gives 30.
    // Without width it falls back to the lower end.
    const double f = w > 0 ? rangeValue() * x / w + m_minRange : m_minRange;
    // Crossing the other handle passes the grab on, which keeps the lower value from exceeding the
    // upper one. Pulled below the lower value, the upper handle stops and the lower one follows
    // from the next move; pulled above the upper value, the lower handle lets the upper one move
    // at once.
    if (m_grabbed == MaxHandle) {
        if (f < m_minValue) {
            m_grabbed = MinHandle;
        } else {
            setMaxValue(qMin(f, m_maxRange));
        }
        emit rangePressMoveing(false, m_maxValue);
    } else {
        if (f > m_maxValue) {
            m_grabbed = MaxHandle;
            setMaxValue(qMin(qMax(f, m_minValue), m_maxRange));
        } else {
            setMinValue(qMin(qMax(f, m_minRange), m_maxValue));
        }
        emit rangePressMoveing(true, m_minValue);
    }
    event->accept();
    update();
}

void DoubleSlider::releaseGrab()
{
    m_grabbed = NoHandle;
    // Without the attribute test, cursor() could return a shape inherited from the parent, which
    // is not this widget's to remove.
    if (testAttribute(Qt::WA_SetCursor) && cursor().shape() == Qt::SizeHorCursor)
        unsetCursor();
}

void DoubleSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The release is reported before releaseGrab clears m_grabbed, which names the handle
    // concerned.
    if (m_grabbed == MinHandle) {
        emit rangePressRelease(true, m_minValue);
        event->accept();
    } else if (m_grabbed == MaxHandle) {
        emit rangePressRelease(false, m_maxValue);
        event->accept();
    } else {
        event->ignore();
    }
    releaseGrab();
}

// Leaving ends a drag and reports its release. Clearing m_grabbed keeps a later button release
// from reporting it again.
void DoubleSlider::leaveEvent(QEvent*)
{
    if (m_grabbed == MinHandle)
        emit rangePressRelease(true, m_minValue);
    else if (m_grabbed == MaxHandle)
        emit rangePressRelease(false, m_maxValue);
    else
        unsetCursor();
    m_grabbed = NoHandle;
    update();
}

// Arrow keys act only while a handle is grabbed; other keys go to QWidget. A step stops at the
// other value: from 74 with an upper value of 75 and a step of 5, the lower value becomes 75.
void DoubleSlider::keyPressEvent(QKeyEvent* event)
{
    const bool arrow = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    if (!m_listenKeys || !arrow || m_grabbed == NoHandle) {
        QWidget::keyPressEvent(event);
        if (m_listenKeys)
            update();
        return;
    }
    const double delta = event->key() == Qt::Key_Right ? m_step : -m_step;
    if (m_grabbed == MaxHandle)
        setMaxValue(qMin(qMax(m_maxValue + delta, m_minValue), m_maxRange));
    else
        setMinValue(qMin(qMax(m_minValue + delta, m_minRange), m_maxValue));
    event->accept();
    update();
}

} // namespace velmor
