/*
 * Drags, maximises, restores and paints frameless windows. A left press in the title area records
 * cursor and window positions, and moves with the button held shift the window from that record.
 * On a maximised window the drag first waits for a long enough pull, calls the subclass's
 * restore() and starts a new record. Painting goes through FramelessShadow, whose result tells
 * paintEvent whether a plain border is still to be considered.
 */
#include "external/qt_module/basewidget/widget/movewidget.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "external/qt_module/basewidget/widget/translucency.h"
#include <cmath>
#include <cstdlib>

namespace velmor {

QPoint roundedPos(const QMouseEvent* event)
{
    return event->localPos().toPoint();
}
QPoint roundedGlobalPos(const QMouseEvent* event)
{
    return event->screenPos().toPoint();
}

void FramelessShadow::setPixmap(
    const QPixmap& picture, int leftBorder, int topBorder, int rightBorder, int bottomBorder)
{
    pixmap = picture;
    left = leftBorder;
    top = topBorder;
    right = rightBorder;
    bottom = bottomBorder;
}

bool FramelessShadow::paint(QWidget* widget) const
{
    // A window left opaque for want of a compositor shows no shadow: its
    // mask leaves the shadow's margin out.
    if (isOpaqueWithoutCompositor(widget))
        return true;
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = widget->width();
    const int h = widget->height();
    if (!pixmap.isNull()) {
        const int pw = pixmap.width();
        const int ph = pixmap.height();
        // Borders keep their pixel size and the middle parts stretch: a 60 pixel wide picture with
        // side borders of 20 leaves 20 to spread over 360 in a 400 pixel wide window. The clamp
        // stops oversized borders from giving negative sizes.
        const int midW = std::max(0, pw - left - right);
        const int midH = std::max(0, ph - top - bottom);
        const int dstMidW = std::max(0, w - left - right);
        const int dstMidH = std::max(0, h - top - bottom);
        // corners
        painter.drawPixmap(QRect(0, 0, left, top), pixmap, QRect(0, 0, left, top));
        painter.drawPixmap(QRect(w - right, 0, right, top), pixmap, QRect(pw - right, 0, right, top));
        painter.drawPixmap(QRect(0, h - bottom, left, bottom), pixmap, QRect(0, ph - bottom, left, bottom));
        painter.drawPixmap(
            QRect(w - right, h - bottom, right, bottom), pixmap, QRect(pw - right, ph - bottom, right, bottom));
        // edges
        painter.drawPixmap(QRect(left, 0, dstMidW, top), pixmap, QRect(left, 0, midW, top));
        painter.drawPixmap(QRect(left, h - bottom, dstMidW, bottom), pixmap, QRect(left, ph - bottom, midW, bottom));
        painter.drawPixmap(QRect(0, top, left, dstMidH), pixmap, QRect(0, top, left, midH));
        painter.drawPixmap(QRect(w - right, top, right, dstMidH), pixmap, QRect(pw - right, top, right, midH));
        // middle
        painter.drawPixmap(QRect(left, top, dstMidW, dstMidH), pixmap, QRect(left, top, midW, midH));
        return true;
    }
    if (width > 2) {
        // Outlines step outwards one pixel at a time. Width 30 gives ten, from inset 30 at alpha
        // 128 through inset 29 at 88 to inset 21 at 8. From the twelfth on alpha would be
        // negative, so wider shadows skip those.
        const int s = width;
        for (int i = 0; i < s / 3; ++i) {
            const int alpha = 128 - static_cast<int>(40 * std::sqrt(static_cast<double>(i)));
            if (alpha < 0)
                continue;
            QPainterPath path;
            path.setFillRule(Qt::WindingFill);
            path.addRect(QRectF(s - i, s - i, w - 2 * (s - i), h - 2 * (s - i)));
            painter.setPen(QPen(QColor(0, 0, 0, alpha), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
        }
        return true;
    }
    return false;
}

bool MoveWidget::isWindowMaximised(const QWidget* widget)
{
    return widget->isMaximized() || widget->isFullScreen() || widget->property("isExtraSreenMax").toBool();
}

MoveWidget::MoveWidget(QWidget* parent)
    : QWidget(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

void MoveWidget::setShadowWidth(int width)
{
    m_shadow.width = width;
}

void MoveWidget::setShadowPixmap(const QPixmap& pixmap, int left, int top, int right, int bottom)
{
    m_shadow.setPixmap(pixmap, left, top, right, bottom);
}

void MoveWidget::setTitleRect(const QRect& rect)
{
    m_titleRect = rect;
}

void MoveWidget::titlePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = roundedPos(event);
    if (m_titleRect.isValid() && !m_titleRect.contains(pos))
        return;
    // Ordinary drags use the global point and the window position, since local positions shift as
    // the window moves; the local point measures the pull on a maximised window.
    m_pressPoint = pos;
    m_pressGlobal = roundedGlobalPos(event);
    m_positionAtPress = this->pos();
    m_pressed = true;
}

void MoveWidget::titleMove(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint global = roundedGlobalPos(event);
    if (!isWindowMaximised(this)) {
        move(m_positionAtPress + (global - m_pressGlobal));
        return;
    }
    // Read before restore() changes the window's size. A pull of 6 across and 5 down adds up to 11
    // and restores; 5 and 5 does not.
    const QPoint pos = roundedPos(event);
    const QPoint delta = pos - m_pressPoint;
    if (std::abs(delta.x()) + std::abs(delta.y()) < kPullOffDistance)
        return;
    restore();
    // Centre the restored window on the cursor, inside the screen's
    // available area.
    QScreen* screen = QGuiApplication::screenAt(global);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    m_centreOffset
        = QPoint(static_cast<int>(std::lround(width() / 2.0)), static_cast<int>(std::lround(height() / 2.0)));
    int x = area.x() + pos.x() - m_centreOffset.x();
    int y = area.y() + pos.y() - m_centreOffset.y();
    // QRect's right() is x + width - 1, hence the added 1: a 1920 wide area at 0 lets an 800 wide
    // window reach x 1120. The left and top limits come last, so they win for a window larger than
    // the area.
    if (x + width() > area.right() + 1)
        x = area.right() + 1 - width();
    if (y + height() > area.bottom() + 1)
        y = area.bottom() + 1 - height();
    if (x < area.x())
        x = area.x();
    if (y < area.y())
        y = area.y();
    move(x, y);
    // Later moves count from the restored place; with the old record the window would jump.
    m_pressGlobal = QCursor::pos();
    m_positionAtPress = QPoint(x, y);
}

void MoveWidget::titleRelease(QMouseEvent*)
{
    m_pressed = false;
}

void MoveWidget::mousePressEvent(QMouseEvent* event)
{
    titlePress(event);
}
void MoveWidget::mouseMoveEvent(QMouseEvent* event)
{
    titleMove(event);
}
void MoveWidget::mouseReleaseEvent(QMouseEvent* event)
{
    titleRelease(event);
}

void MoveWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click arrives here instead of in mousePressEvent, so it starts
    // no drag.
    if (event->button() != Qt::LeftButton)
        return;
    if (m_titleRect.isValid() && !m_titleRect.contains(roundedPos(event)))
        return;
    if (property("isExtraSreenMax").toBool())
        restore();
    else
        showMax();
    setCursor(Qt::ArrowCursor);
}

void MoveWidget::paintEvent(QPaintEvent*)
{
    if (m_shadow.paint(this))
        return;
    // Widths 1 and 2 without a pixmap get neither rings nor border.
    if (m_shadow.width <= 0) {
        QPainter painter(this);
        painter.setPen(QColor(QStringLiteral("#202020")));
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }
}

NoMoveWidget::NoMoveWidget(QWidget* parent)
    : QWidget(parent)
{
}

void NoMoveWidget::mousePressEvent(QMouseEvent* event)
{
    // An ignored press would travel up to the parent and could start its drag. QWidget hands
    // double clicks to mousePressEvent by default, so those stop here too.
    event->accept();
}

} // namespace velmor
