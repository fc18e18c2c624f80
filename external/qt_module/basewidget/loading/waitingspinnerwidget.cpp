/*
 * Paints a ring of fading spokes and turns it by moving the brightest spoke one place per timer
 * tick. start() shows the widget and runs the timer, rotate() advances the counter and repaints
 * only the ring, and paintEvent() works out each spoke's opacity from its distance behind the
 * counter. In cover mode the widget takes its parent's size and paints a background over it;
 * otherwise its size is fixed to the ring. A start() that disables the parent needs a stop() to
 * enable it again.
 */
#include "external/qt_module/basewidget/loading/waitingspinnerwidget.h"
#include "external/qt_module/basewidget/widget/translucency.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace velmor {

WaitingSpinnerWidget::WaitingSpinnerWidget(
    QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning, bool coverMode)
    : QWidget(parent)
    , m_coverMode(coverMode)
    , m_centerOnParent(centerOnParent)
    , m_disableParentWhenSpinning(disableParentWhenSpinning)
{
    initialize();
}

WaitingSpinnerWidget::WaitingSpinnerWidget(
    Qt::WindowModality modality, QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning, bool coverMode)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_coverMode(coverMode)
    , m_centerOnParent(centerOnParent)
    , m_disableParentWhenSpinning(disableParentWhenSpinning)
{
    setWindowModality(modality);
    setTranslucentBackground(this);
    initialize();
}

void WaitingSpinnerWidget::initialize()
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    updateSize();
    updateTimer();
    hide();
    // Fills the parent in cover mode only; otherwise the fixed size from updateSize() holds
    // against this call.
    if (parentWidget())
        resize(parentWidget()->size());
}

void WaitingSpinnerWidget::setNumberOfLines(int lines)
{
    m_numberOfLines = lines;
    // The old position could lie beyond a smaller number of spokes.
    m_currentCounter = 0;
    updateTimer();
}

void WaitingSpinnerWidget::setLineLength(int length)
{
    m_lineLength = length;
    updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int width)
{
    m_lineWidth = width;
    updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int radius)
{
    m_innerRadius = radius;
    updateSize();
}

void WaitingSpinnerWidget::setRoundness(double roundness)
{
    // A percentage of half the spoke's sides, as it is drawn with Qt::RelativeSize: 0 gives square
    // corners, 100 fully round ends.
    m_roundness = qBound(0.0, roundness, 100.0);
}

void WaitingSpinnerWidget::setLoadingColor(const QColor& color)
{
    m_color = color;
}

void WaitingSpinnerWidget::setBackroungColor(const QColor& color)
{
    m_background = color;
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutionsPerSecond)
{
    m_revolutionsPerSecond = revolutionsPerSecond;
    updateTimer();
}

void WaitingSpinnerWidget::setTrailFadePercentage(double trail)
{
    m_trailFadePercentage = trail;
}

void WaitingSpinnerWidget::setMinimumTrailOpacity(double minimumTrailOpacity)
{
    m_minimumTrailOpacity = minimumTrailOpacity;
}

void WaitingSpinnerWidget::setCenterPoint(const QPoint& point)
{
    // Used in cover mode only. A negative coordinate makes spinnerCentre() take the middle of the
    // widget instead.
    m_centerPoint = point;
}

void WaitingSpinnerWidget::updateSize()
{
    if (m_coverMode)
        return;
    const int size = (m_innerRadius + m_lineLength) * 2;
    setFixedSize(size, size);
}

void WaitingSpinnerWidget::updateTimer()
{
    // A ring without spokes or without turning has nothing to animate: keep
    // a slow tick instead of dividing by zero.
    const double ticksPerSecond = m_numberOfLines * m_revolutionsPerSecond;
    // 20 spokes at one turn per second give 50 ms. Above 1000 ticks per second the interval
    // truncates to 0, which fires as often as the event loop allows.
    m_timer->setInterval(ticksPerSecond > 0.0 ? int(1000.0 / ticksPerSecond) : 1000);
}

void WaitingSpinnerWidget::updatePosition()
{
    if (parentWidget() && m_centerOnParent)
        move(parentWidget()->width() / 2 - width() / 2, parentWidget()->height() / 2 - height() / 2);
}

void WaitingSpinnerWidget::start()
{
    if (QWidget* parent = parentWidget()) {
        resize(parent->size());
        if (m_centerOnParent)
            move(parent->width() / 2 - width() / 2, parent->height() / 2 - height() / 2);
    }
    m_isSpinning = true;
    raise();
    show();
    // A disabled child still paints and its timer still ticks, so the ring goes on turning inside
    // the disabled parent.
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(false);
    // A second start() while the ring turns leaves its position alone.
    if (!m_timer->isActive()) {
        m_timer->start();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::stop()
{
    m_isSpinning = false;
    hide();
    // The parent is enabled whatever its state was before start(), since that state is not kept.
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(true);
    if (m_timer->isActive()) {
        m_timer->stop();
        m_currentCounter = 0;
    }
}

void WaitingSpinnerWidget::rotate()
{
    ++m_currentCounter;
    if (m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;
    // Limits the repaint to the ring, so a large cover is not painted again on every tick.
    update(spinnerRect());
}

QPointF WaitingSpinnerWidget::spinnerCentre() const
{
    if (m_coverMode) {
        return m_centerPoint.x() >= 0 && m_centerPoint.y() >= 0 ? QPointF(m_centerPoint)
                                                                : QPointF(width() / 2.0, height() / 2.0);
    }
    const int radius = m_innerRadius + m_lineLength;
    return QPointF(radius, radius);
}

QRect WaitingSpinnerWidget::spinnerRect() const
{
    const int radius = m_innerRadius + m_lineLength;
    const QPointF centre = spinnerCentre();
    // A spoke reaches the radius along the ring and half its width across
    // it; the antialiased edge takes a pixel or two more.
    const int reach = int(std::ceil(std::hypot(double(radius), m_lineWidth / 2.0))) + 2;
    // For radius 31 and line width 2 the reach is 32 + 2 = 34 and the square is 70 pixels wide
    // before it is clipped to the widget.
    return QRect(int(std::floor(centre.x())) - reach, int(std::floor(centre.y())) - reach, 2 * reach + 2, 2 * reach + 2)
        .intersected(rect());
}

int WaitingSpinnerWidget::lineCountDistanceFromPrimary(int line, int current, int totalNrOfLines)
{
    // Counts how many ticks ago the spoke was the brightest. With 20 spokes and the counter at 1,
    // spoke 18 gives -17 + 20 = 3. Both indexes have to lie within 0 to total - 1, as the total is
    // added only once.
    int distance = current - line;
    if (distance < 0)
        distance += totalNrOfLines;
    return distance;
}

QColor WaitingSpinnerWidget::currentLineColor(
    int distance, int totalNrOfLines, double trailFadePerc, double minOpacity, QColor color)
{
    if (distance == 0)
        return color;
    const double minAlphaF = minOpacity / 100.0;
    // 20 spokes at 70 percent give ceil(13.3) = 14. From opaque to a minimum of 15 percent, each
    // step then takes 0.85 / 15, about 0.057: spoke 14 keeps about 0.21 and those beyond it get
    // 0.15. The + 1 below also avoids dividing by zero when the threshold is 0.
    const int threshold = int(std::ceil((totalNrOfLines - 1) * trailFadePerc / 100.0));
    if (distance > threshold) {
        color.setAlphaF(qBound(0.0, minAlphaF, 1.0));
    } else {
        const double alphaDiff = color.alphaF() - minAlphaF;
        const double gradient = alphaDiff / double(threshold + 1);
        color.setAlphaF(qBound(0.0, color.alphaF() - gradient * distance, 1.0));
    }
    return color;
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent*)
{
    // Nothing here watches the parent's size, so the position is brought up to date at each paint.
    updatePosition();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (m_currentCounter >= m_numberOfLines)
        m_currentCounter = 0;
    painter.setPen(Qt::NoPen);
    if (m_coverMode && parentWidget())
        painter.fillRect(QRect(0, 0, parentWidget()->width(), parentWidget()->height()), m_background);
    for (int i = 0; i < m_numberOfLines; ++i) {
        // Each spoke starts from the untouched coordinates; without the save and restore the turns
        // and shifts would add up.
        painter.save();
        painter.translate(spinnerCentre());
        // Angles grow clockwise because y points down: of 20 spokes, number 5 is turned by 90
        // degrees and points downwards.
        painter.rotate(qreal(i) * 360.0 / qreal(m_numberOfLines));
        painter.translate(m_innerRadius, 0);
        const int distance = lineCountDistanceFromPrimary(i, m_currentCounter, m_numberOfLines);
        painter.setBrush(
            currentLineColor(distance, m_numberOfLines, m_trailFadePercentage, m_minimumTrailOpacity, m_color));
        // Drawn along the turned x axis from the inner radius outwards; the negative y centres the
        // spoke on that axis.
        painter.drawRoundedRect(
            QRect(0, -(m_lineWidth / 2), m_lineLength, m_lineWidth), m_roundness, m_roundness, Qt::RelativeSize);
        painter.restore();
    }
}

void WaitingSpinnerWidget::mousePressEvent(QMouseEvent* event)
{
    // An accepted mouse event is not passed on to the parent, so clicks on the spinner stop here.
    // The three handlers below do the same.
    event->accept();
}

void WaitingSpinnerWidget::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void WaitingSpinnerWidget::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void WaitingSpinnerWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace velmor
