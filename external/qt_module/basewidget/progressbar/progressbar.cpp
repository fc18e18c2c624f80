/*
 * Maps values to filled pixel widths and back for two painted bars, through the shared helpers
 * fillFor and valueFor. In ProgressBar the mouse handlers move the bar at once through applyX,
 * while onTimeOut announces the result on a timer that a press starts and a release stops.
 * ProgressBarCell has no mouse handlers: positions come in through calculate, which signals the
 * value found there. Painting works from the stored fill width, so whatever changes a value or the
 * width has to refresh that too.
 */
#include "external/qt_module/basewidget/progressbar/progressbar.h"

#include <QDebug>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace velmor {

namespace {
// Pixels of a value on a bar of that width. Values map from the minimum; a
// range without span shows an empty bar.
int fillFor(int value, int min, int max, int width)
{
    const int span = max - min;
    if (span <= 0)
        return 0;
    // Widened before multiplying, so a large value times the width can't overflow int. The
    // division truncates: 33 of 0 to 100 at width 250 fills 82 pixels, and valueFor turns 82 back
    // into 32.
    return int(qint64(value - min) * width / span);
}

// The value at a filled width; a zero-width bar stands at its minimum.
int valueFor(int filled, int min, int max, int width)
{
    if (width <= 0)
        return min;
    return min + int(qint64(max - min) * filled / width);
}
} // namespace

ProgressBar::ProgressBar(QWidget* parent, bool interactive)
    : QWidget(parent)
    , m_interactive(interactive)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &ProgressBar::onTimeOut);
}

void ProgressBar::setRange(int min, int max)
{
    m_min = min;
    m_max = max;
}

void ProgressBar::setValue(int value)
{
    // If the range is crossed, the maximum wins here and fillFor then returns 0.
    value = qMin(qMax(value, m_min), m_max);
    m_value = value;
    m_filled = fillFor(value, m_min, m_max, width());
    update();
}

int ProgressBar::getValue() const
{
    return m_value;
}

void ProgressBar::setValueTextVisible(bool visible)
{
    m_valueTextVisible = visible;
    update();
}

void ProgressBar::setValueTextAlignment(Qt::Alignment alignment)
{
    m_valueAlignment = alignment;
    update();
}

void ProgressBar::setValueTextPixelSize(int pixels)
{
    m_valuePixelSize = qMax(1, pixels);
    update();
}

void ProgressBar::setValueColor(const QColor& color)
{
    m_valueColor = color;
    update();
}

void ProgressBar::setBackgroundColor(const QColor& color)
{
    m_ground = color;
    update();
}

void ProgressBar::setForegroundColor(const QColor& color)
{
    m_fill = color;
    update();
}

void ProgressBar::applyX(int x)
{
    // The full width is a legal position, so the maximum can be reached: at width 200 over 0 to
    // 100, x 50 gives 25 and x 200 gives 100.
    x = qBound(0, x, qMax(0, width()));
    m_filled = x;
    m_value = valueFor(x, m_min, m_max, width());
    update();
}

void ProgressBar::calculationPos(QPoint pos)
{
    applyX(pos.x());
}

void ProgressBar::mousePressEvent(QMouseEvent* event)
{
    if (!m_interactive || !(event->buttons() & Qt::LeftButton))
        return;
    applyX(qRound(event->localPos().x()));
    event->accept();
    // Nothing is announced yet; that waits for the first tick, or for the release if it comes
    // sooner.
    m_timer.start();
}

void ProgressBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_interactive || !(event->buttons() & Qt::LeftButton))
        return;
    applyX(qRound(event->localPos().x()));
    event->accept();
}

void ProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    // The released button is no longer part of buttons(), so button() is tested here.
    if (!m_interactive || event->button() != Qt::LeftButton)
        return;
    applyX(qRound(event->localPos().x()));
    event->accept();
    m_timer.stop();
    // Called directly so that the final value goes out even when a click is shorter than one tick.
    onTimeOut();
}

void ProgressBar::onTimeOut()
{
    // Ticks while the pointer rests emit nothing. The start value of -1 lets a first drag to 0
    // count as a change.
    if (m_value != m_lastAnnounced) {
        m_lastAnnounced = m_value;
        emit valueChanged(m_value);
    }
}

void ProgressBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_filled = fillFor(m_value, m_min, m_max, width());
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), m_ground);
    // A disabled bar shows its ground without the fill, but still its text.
    if (isEnabled())
        painter.fillRect(QRect(0, 0, m_filled, height()), m_fill);
    if (m_valueTextVisible) {
        QFont font = painter.font();
        font.setPixelSize(m_valuePixelSize);
        painter.setFont(font);
        painter.setPen(m_valueColor);
        painter.drawText(rect(), int(m_valueAlignment), QString::number(m_value) + QLatin1Char('%'));
    }
}

ProgressBarCell::ProgressBarCell(QWidget* parent)
    : QWidget(parent)
{
}

void ProgressBarCell::setRange(int a, int b)
{
    m_min = qMin(a, b);
    m_max = qMax(a, b);
}

void ProgressBarCell::setValue(int value)
{
    if (value == m_value)
        return;
    m_value = value;
    // Only the fill is clamped: 150 on a range of 0 to 100 fills the whole width, while value()
    // returns 150.
    const int clamped = qBound(m_min, value, m_max);
    m_filled = fillFor(clamped, m_min, m_max, width());
    update();
}

void ProgressBarCell::setAlphaValue(int alpha)
{
    m_alpha = alpha;
}

void ProgressBarCell::calculate(int x)
{
    x = qBound(0, x, qMax(0, width()));
    m_filled = x;
    qDebug() << "posX:" << x;
    const int target = valueFor(m_filled, m_min, m_max, width());
    qDebug() << "iTargetValue:" << target;
    emit sigValueChange(target);
}

void ProgressBarCell::painSlider(QPainter* painter)
{
    QColor ground(255, 255, 255);
    ground.setAlpha(qBound(0, m_alpha, 255));
    painter->fillRect(rect(), ground);
    // The gradient spans the whole widget, not the filled part, so a given spot keeps its colour
    // as the bar grows.
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, QColor(0x68, 0xd4, 0x86));
    gradient.setColorAt(1, QColor(0xda, 0x6b, 0x55));
    painter->setBrush(gradient);
    painter->setPen(QPen(QBrush(gradient), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    if (m_filled > 0) // an empty bar shows only its ground
        painter->drawRect(QRect(0, 0, m_filled, height()));
}

void ProgressBarCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painSlider(&painter);
}

} // namespace velmor
