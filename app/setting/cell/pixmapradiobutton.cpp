/*
 * Paints the whole button itself instead of leaving it to the style: a filled ellipse, then the
 * picture clipped to it, then the ring if checked. The setters store their value and call
 * update(), so the change shows at the next paint.
 */
#include "app/setting/cell/pixmapradiobutton.h"

#include <QPainter>
#include <QPainterPath>

namespace myWidget {

PixmapRadioButton::PixmapRadioButton(QWidget* parent)
    : QRadioButton(parent)
{
}

void PixmapRadioButton::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

void PixmapRadioButton::setBorderColor(const QColor& color)
{
    m_border = color;
    update();
}

void PixmapRadioButton::setPixmap(const QPixmap& pixmap, QSize size)
{
    m_pixmap = pixmap;
    m_size = size;
    update();
}

// The target's shape decides which side is cut. For a 400x200 picture and a 72x72 target the
// aspects are 1 and 2, so the width shrinks to 200 and the result is (100, 0, 200, 200). Empty
// sizes return early, which keeps the divisions below from meeting a zero height.
QRect PixmapRadioButton::sourceRect(const QSize& picture, const QSize& target)
{
    if (picture.isEmpty() || target.isEmpty()) {
        return QRect(QPoint(0, 0), picture);
    }
    const double aspect = double(target.width()) / target.height();
    const double own = double(picture.width()) / picture.height();
    int sw = picture.width();
    int sh = picture.height();
    if (aspect >= own) {
        sh = int(sw / aspect);
    } else {
        sw = int(sh * aspect);
    }
    return QRect((picture.width() - sw) / 2, (picture.height() - sh) / 2, sw, sh);
}

bool PixmapRadioButton::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void PixmapRadioButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

    const QPoint centre((width() - 1) / 2, (height() - 1) / 2);
    QPainterPath outline;
    outline.addEllipse(QPointF(centre), width() / 2, height() / 2);
    painter.fillPath(outline, m_background);

    if (!m_pixmap.isNull() && m_size.isValid() && !m_size.isEmpty()) {
        const QRect target(
            (width() - m_size.width()) / 2, (height() - m_size.height()) / 2, m_size.width(), m_size.height());
        // The clip holds for the picture alone; restore() lifts it before the ring is drawn.
        painter.save();
        painter.setClipPath(outline);
        painter.drawPixmap(target, m_pixmap, sourceRect(m_pixmap.size(), m_size));
        painter.restore();
    }

    if (isChecked()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_border, 2));
        // The radius is reduced to fit the pen: at 72 pixels wide it is 34, and the 2-pixel pen
        // reaches 35 from the centre, still inside the widget.
        painter.drawEllipse(QPointF(centre), (width() - 4) / 2, (height() - 4) / 2);
    }
}

} // namespace myWidget
