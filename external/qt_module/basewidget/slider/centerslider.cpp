/*
 * Implements three independent sliders that treat the pointer in different ways. CenterSlider maps
 * x to a value itself, announces it and paints translucent bands around an area without a band
 * colour of its own. ClickSlider moves a QSlider to the pointer before the normal press handling,
 * then lets drag moves through at the pace of a timer. TwoIconSlider leaves value and range to its
 * ProgressBar and passes on the bar's signal.
 */
#include "external/qt_module/basewidget/slider/centerslider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

#include "external/qt_module/basewidget/progressbar/progressbar.h"

namespace velmor {

CenterSlider::CenterSlider(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
}

void CenterSlider::setRange(int min, int max)
{
    m_min = min;
    m_max = max;
}

// A value outside the range is dropped, not clamped. As nothing is emitted, a valueChange handler
// may call this without starting a loop.
void CenterSlider::setValue(int value)
{
    if (value < m_min || value > m_max || value == m_value)
        return;
    m_value = value;
    update();
}

void CenterSlider::setSliderHalfSize(int halfSize)
{
    m_halfSize = halfSize;
}

void CenterSlider::setTitle(QString title)
{
    m_title = std::move(title);
}

void CenterSlider::calculationPos(QPoint pos)
{
    const int room = width() - 2 * m_halfSize;
    if (room <= 0)
        return; // no room for a handle: nothing to pick
    // The pointer marks the middle of the handle, hence the shift by half its size. Positions
    // beyond either end are ignored, so a fast drag past the edge keeps the last value picked.
    const double t = double(pos.x() - m_halfSize) / room;
    if (t < 0.0 || t > 1.0)
        return;
    // Truncates towards zero: in -100 to 100, t = 0.25 gives -50, while -0.6 and 0.6 both become
    // 0.
    m_value = int(t * (m_max - m_min) + m_min);
    emit valueChange(m_value);
    update();
}

void CenterSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && event->button() == Qt::LeftButton)
        calculationPos(QPoint(qRound(event->localPos().x()), 0));
    event->accept();
}

void CenterSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        calculationPos(QPoint(qRound(event->localPos().x()), 0));
    event->accept();
}

void CenterSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        update();
    event->accept();
}

void CenterSlider::enterEvent(QEvent* event)
{
    m_hover = true;
    QWidget::enterEvent(event);
}

void CenterSlider::leaveEvent(QEvent* event)
{
    m_hover = false;
    QWidget::leaveEvent(event);
}

void CenterSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // A QWidget subclass with its own paintEvent must draw this primitive for a style sheet
    // background to appear; the translucent bands then go on top.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    const int w = width();
    const int h = height();
    const int m = m_halfSize;
    const int half = w / 2;
    const int span = m_max - m_min;
    // A range without span keeps the handle at the left end.
    const int d = span > 0 && w > 2 * m ? int(qint64(w - 2 * m) * (m_value - m_min) / span) : 0;
    const QColor outer(0, 0, 0, int(m_outerAlpha * 255));
    const QColor inner(0, 0, 0, int(m_innerAlpha * 255));
    const QColor handle(0, 0, 0, int(m_handleAlpha * 255));
    // The bands must meet without overlapping, since translucent black painted twice would be
    // darker. Empty or reversed spans are skipped.
    auto band = [&](int from, int to, const QColor& color) {
        if (to > from)
            painter.fillRect(QRect(from, 0, to - from, h), color);
    };
    // Here d is the left edge of the handle. With w = 204, m = 2 and the default range, -50 gives
    // d = 50 and the inner band 54 to 102; 0 gives d = 100 and no inner band; 50 gives d = 150 and
    // the inner band 102 to 150.
    if (w * 0.5 - 2 * m > d) {
        band(0, d, outer);
        band(d, d + 2 * m, handle);
        band(d + 2 * m, half, inner);
        band(half, w, outer);
    } else if (d < w * 0.5 + 2 * m) {
        band(0, d, outer);
        band(d, d + 2 * m, handle);
        band(d + 2 * m, w, outer);
    } else {
        band(0, half, outer);
        band(half, d, inner);
        band(d, d + 2 * m, handle);
        band(d + 2 * m, w, outer);
    }

    const QColor textColor = m_hover ? QColor(Qt::white) : QColor(0xba, 0xba, 0xba);
    painter.setPen(textColor);
    painter.setFont(font());
    painter.drawText(QRect(10, 0, w - 20, h), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    painter.drawText(QRect(half, 0, half - 10, h), Qt::AlignRight | Qt::AlignVCenter, QString::number(m_value));

    painter.setPen(QPen(textColor, 1));
    // Multiplying instead of adding up keeps a fractional spacing from drifting. The spacing must
    // be positive or the loop does not end.
    for (int i = 0; i * m_tickSpacing < w; ++i) {
        const int x = int(i * m_tickSpacing);
        painter.drawLine(x, 0, x, i % 5 == 0 ? 5 : 3);
    }
}

ClickSlider::ClickSlider(QWidget* parent)
    : QSlider(parent)
{
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, &ClickSlider::onTimeOut);
}

void ClickSlider::onTimeOut()
{
    m_moveAllowed = true;
}

// The handle jumps before QSlider sees the press, so QSlider finds it under the pointer and starts
// a drag instead of a page step. Vertical positions are inverted because y grows downwards: y = 50
// of 200 in 0 to 100 gives 75.
void ClickSlider::mousePressEvent(QMouseEvent* event)
{
    m_timer.start();
    float ratio = 0.0f;
    if (orientation() == Qt::Horizontal)
        ratio = width() > 0 ? float(event->pos().x()) / float(width()) : 0.0f;
    else
        ratio = height() > 0 ? 1.0f - float(event->pos().y()) / float(height()) : 0.0f;
    const int value = int(float(maximum() - minimum()) * ratio + float(minimum()));
    setValue(value);
    emit sig_mouse_press(value);
    QSlider::mousePressEvent(event);
}

void ClickSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Each timeout permits one move; the moves in between are swallowed without reaching QSlider.
    if (!m_moveAllowed)
        return;
    m_moveAllowed = false;
    QSlider::mouseMoveEvent(event);
}

void ClickSlider::mouseReleaseEvent(QMouseEvent* event)
{
    m_timer.stop();
    emit sig_mouse_release();
    QSlider::mouseReleaseEvent(event);
}

TwoIconSlider::TwoIconSlider(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->setSpacing(10);
    auto* left = new QLabel(this);
    left->setObjectName(QStringLiteral("leftIcon"));
    left->setFixedSize(30, 30);
    m_bar = new ProgressBar(this, true);
    m_bar->setObjectName(QStringLiteral("slider"));
    m_bar->setFixedSize(180, 16);
    auto* right = new QLabel(this);
    right->setObjectName(QStringLiteral("rightIcon"));
    right->setFixedSize(30, 30);
    layout->addWidget(left);
    layout->addWidget(m_bar);
    layout->addWidget(right);
    setFixedSize(320, 30);
    connect(m_bar, &ProgressBar::valueChanged, this, &TwoIconSlider::valueChanged);
}

void TwoIconSlider::setRange(int min, int max)
{
    m_bar->setRange(min, max);
}

void TwoIconSlider::setValue(int value)
{
    m_bar->setValue(value);
}

int TwoIconSlider::value() const
{
    return m_bar->getValue();
}

// Accepting the press keeps clicks beside the bar from reaching the parent widget.
void TwoIconSlider::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void TwoIconSlider::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace velmor
