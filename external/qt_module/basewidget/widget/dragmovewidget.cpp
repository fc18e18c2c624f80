/*
 * Turns mouse moves over the border of a frameless window into a resize, and leaves the other
 * moves to the title drag inherited from MoveWidget. A move without the left button looks up the
 * zone under the pointer and keeps it in m_state; a press there records the pointer and the
 * geometry; further moves compute a new geometry from these two until the release clears the zone.
 * The zones are stored rectangles, so they have to be recalculated after the size changes. Events
 * arrive through the widget's own handlers or, forwarded, through mouseEvent().
 */
#include "external/qt_module/basewidget/widget/dragmovewidget.h"

#include <QMouseEvent>
#include <algorithm>

#include "base/velog.h"

namespace velmor {

namespace {
const char* kModule = "velmor::DragMoveWidget";

// A rectangle from its inclusive corners.
QRect span(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}
} // namespace

DragMoveWidget::DragMoveWidget(QWidget* parent)
    : MoveWidget(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setMouseTracking(true);
}

// Children get the same tracking because a widget without it receives moves only while a button is
// down, and the zone lookup needs moves with no button. Only children that exist at the time of
// the call are reached.
void DragMoveWidget::setSupportStretch(bool on)
{
    setMouseTracking(on);
    const auto children = findChildren<QWidget*>();
    for (QWidget* child : children)
        child->setMouseTracking(on);
    // One missing minimum is enough to replace both: a minimum of 500 by 0 becomes 300 by 250.
    if (on && (minimumWidth() <= 0 || minimumHeight() <= 0))
        setMinimumSize(kMinimumWidth, kMinimumHeight);
}

// Stored only; the zones take it up at the next calculateCurrentStrechRect(). Zero or less selects
// the default of 3 pixels.
void DragMoveWidget::setStrechWidth(int width)
{
    m_stretchWidth = width;
}
void DragMoveWidget::setStrechHeight(int height)
{
    m_stretchHeight = height;
}

void DragMoveWidget::setStrechAdjust(int left, int top, int right, int bottom)
{
    m_adjustLeft = left;
    m_adjustTop = top;
    m_adjustRight = right;
    m_adjustBottom = bottom;
    calculateCurrentStrechRect();
}

// Lays the zones out inside the widget, moved inwards by the adjust margins. With a width of 400,
// no margins and the default of 3, R is 399, so the right zones cover x 396 to 398 and the top
// zone x 3 to 396. The edge zones thus share a pixel line with the corners at their right or lower
// end.
void DragMoveWidget::calculateCurrentStrechRect()
{
    const int W = m_stretchWidth <= 0 ? 3 : m_stretchWidth;
    const int H = m_stretchHeight <= 0 ? 3 : m_stretchHeight;
    const int l = m_adjustLeft;
    const int t = m_adjustTop;
    const int R = width() - 1 - m_adjustRight;
    const int B = height() - 1 - m_adjustBottom;
    m_topLeft = span(l, t, l + W - 1, t + H - 1);
    m_topRight = span(R - W, t, R - 1, t + H - 1);
    m_bottomRight = span(R - W, B - H, R - 1, B - 1);
    m_bottomLeft = span(l, B - H, l + W - 1, B - 1);
    m_top = span(l + W, t, R - W, t + H - 1);
    m_right = span(R - W, t + H, R - 1, B - H);
    m_bottom = span(l + W, B - H, R - W, B - 1);
    m_left = span(l, t + H, l + W - 1, B - H);
}

QRect DragMoveWidget::zoneRect(WindowStretchRectState state) const
{
    switch (state) {
    case StretchTopLeft:
        return m_topLeft;
    case StretchTop:
        return m_top;
    case StretchTopRight:
        return m_topRight;
    case StretchRight:
        return m_right;
    case StretchBottomRight:
        return m_bottomRight;
    case StretchBottom:
        return m_bottom;
    case StretchBottomLeft:
        return m_bottomLeft;
    case StretchLeft:
        return m_left;
    default:
        return QRect();
    }
}

void DragMoveWidget::setIgnoreMouseEvent(bool ignore)
{
    m_ignoreMouse = ignore;
}

WindowStretchRectState DragMoveWidget::getCurrentStretchState(const QPoint& point) const
{
    // Corners come before edges, so a point in both counts as the corner: in a 400 pixel wide
    // widget with default zones, x 396 at the top is StretchTopRight, not StretchTop.
    const std::pair<const QRect*, WindowStretchRectState> order[] = {
        { &m_topLeft, StretchTopLeft },
        { &m_topRight, StretchTopRight },
        { &m_bottomRight, StretchBottomRight },
        { &m_bottomLeft, StretchBottomLeft },
        { &m_top, StretchTop },
        { &m_right, StretchRight },
        { &m_bottom, StretchBottom },
        { &m_left, StretchLeft },
    };
    for (const auto& zone : order) {
        if (zone.first->contains(point))
            return zone.second;
    }
    return StretchNone;
}

void DragMoveWidget::updateMouseStyle(WindowStretchRectState state)
{
    switch (state) {
    case StretchTopLeft:
    case StretchBottomRight:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case StretchTopRight:
    case StretchBottomLeft:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case StretchTop:
    case StretchBottom:
        setCursor(Qt::SizeVerCursor);
        break;
    case StretchLeft:
    case StretchRight:
        setCursor(Qt::SizeHorCursor);
        break;
    default:
        setCursor(Qt::ArrowCursor);
        break;
    }
}

// Relies on the zone found by the last move; the press does no lookup of its own.
void DragMoveWidget::onMousePressEvent(QMouseEvent* event)
{
    if (isWindowMaximised(this) || m_state == StretchNone || event->button() != Qt::LeftButton)
        return;
    m_resizing = true;
    m_resizePressGlobal = roundedGlobalPos(event);
    m_geometryAtPress = geometry();
}

bool DragMoveWidget::onMouseMoveEvent(QMouseEvent* event)
{
    if (!m_resizing) {
        // With the left button held but no resize running, the zone stays as it was, so a title
        // drag that crosses a border does not turn into a resize.
        if (isWindowMaximised(this) || (event->buttons() & Qt::LeftButton))
            return true;
        m_state = getCurrentStretchState(roundedPos(event));
        updateMouseStyle(m_state);
        return true;
    }
    if (isWindowMaximised(this))
        return true;
    m_resizeCurrentGlobal = roundedGlobalPos(event);
    updateWindowSize();
    // False keeps the title drag from moving the window during a resize.
    return false;
}

void DragMoveWidget::onMouseReleaseEvent(QMouseEvent*)
{
    if (isWindowMaximised(this))
        return;
    m_resizing = false;
    // The size may have changed since the zones were last laid out.
    calculateCurrentStrechRect();
    mouseLeave();
}

void DragMoveWidget::updateWindowSize()
{
    // Each step starts from the geometry at the press, not the current one, so the result depends
    // only on the total pointer distance, and a window held at its minimum follows again once the
    // pointer comes back.
    const QRect g = m_geometryAtPress;
    const int dx = m_resizeCurrentGlobal.x() - m_resizePressGlobal.x();
    const int dy = m_resizeCurrentGlobal.y() - m_resizePressGlobal.y();
    const int minW = minimumWidth() > 0 ? minimumWidth() : kMinimumWidth;
    const int minH = minimumHeight() > 0 ? minimumHeight() : kMinimumHeight;
    int left = g.left();
    int top = g.top();
    int w = g.width();
    int h = g.height();
    switch (m_state) {
    case StretchTopLeft:
    case StretchBottomLeft:
    case StretchLeft:
        w = std::max(minW, g.width() - dx);
        // The right edge stays fixed, also at the minimum. From left 100 and width 400 (right
        // 499), a dx of 150 asks for 250; a minimum of 300 gives width 300 and left 200.
        left = g.right() - w + 1;
        break;
    case StretchTopRight:
    case StretchRight:
    case StretchBottomRight:
        w = std::max(minW, g.width() + dx);
        break;
    default:
        break;
    }
    switch (m_state) {
    case StretchTopLeft:
    case StretchTop:
    case StretchTopRight:
        h = std::max(minH, g.height() - dy);
        top = g.bottom() - h + 1;
        break;
    case StretchBottomRight:
    case StretchBottom:
    case StretchBottomLeft:
        h = std::max(minH, g.height() + dy);
        break;
    default:
        break;
    }
    setGeometry(left, top, w, h);
}

void DragMoveWidget::mouseLeave()
{
    m_state = StretchNone;
    setCursor(Qt::ArrowCursor);
    logD(kModule, "mouseLeave", __LINE__, "void DragMoveWidget::mouseLeave()");
}

// Runs the resize handling alone, without the title drag and whatever setIgnoreMouseEvent() says.
void DragMoveWidget::mouseEvent(QMouseEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        onMousePressEvent(event);
        break;
    case QEvent::MouseButtonRelease:
        onMouseReleaseEvent(event);
        break;
    case QEvent::MouseMove:
        onMouseMoveEvent(event);
        break;
    default:
        break;
    }
}

void DragMoveWidget::showEvent(QShowEvent* event)
{
    calculateCurrentStrechRect();
    MoveWidget::showEvent(event);
}

void DragMoveWidget::mousePressEvent(QMouseEvent* event)
{
    if (!m_ignoreMouse) {
        onMousePressEvent(event);
        titlePress(event);
    } else if (m_state == StretchNone) {
        // While the widget ignores its own mouse events, m_state is kept by the forwarded ones;
        // the title drag runs only when they have found no zone.
        titlePress(event);
    }
}

void DragMoveWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_ignoreMouse) {
        if (onMouseMoveEvent(event))
            titleMove(event);
    } else if (m_state == StretchNone) {
        titleMove(event);
    }
}

void DragMoveWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_ignoreMouse) {
        onMouseReleaseEvent(event);
        titleRelease(event);
    } else if (m_state == StretchNone) {
        titleRelease(event);
    }
}

} // namespace velmor
