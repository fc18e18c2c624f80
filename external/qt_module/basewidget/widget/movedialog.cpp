/*
 * Moves a frameless dialog by the left button and paints its shadow. A press records the local
 * point that each move brings back under the cursor, until the release clears the drag.
 */
#include "external/qt_module/basewidget/widget/movedialog.h"

#include <QMouseEvent>

#include "external/qt_module/basewidget/widget/translucency.h"

namespace velmor {

MoveDialog::MoveDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Translucent with its shadow on a composited desktop, else opaque and
    // clipped to its content.
    setTranslucentBackground(this);
}

void MoveDialog::setShadowWidth(int width)
{
    m_shadow.width = width;
}

void MoveDialog::setShadowPixmap(const QPixmap& pixmap, int left, int top, int right, int bottom)
{
    m_shadow.setPixmap(pixmap, left, top, right, bottom);
}

void MoveDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressPoint = roundedPos(event);
    m_pressed = true;
}

void MoveDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton) || property("isExtraSreenMax").toBool())
        return;
    // The dialog moves by the cursor's drift from the pressed point: at x 100, pressed at 40 and
    // now at 55, it goes to 115.
    move(pos() + roundedPos(event) - m_pressPoint);
}

void MoveDialog::mouseReleaseEvent(QMouseEvent*)
{
    m_pressed = false;
}

void MoveDialog::paintEvent(QPaintEvent*)
{
    m_shadow.paint(this);
}

} // namespace velmor
