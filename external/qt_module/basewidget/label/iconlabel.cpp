#include "external/qt_module/basewidget/label/iconlabel.h"

#include <QPainter>

namespace velmor {

IconLabel::IconLabel(QWidget* parent)
    : QWidget(parent)
{
}

void IconLabel::setPixmap(const QPixmap& pixmap)
{
    if ((pixmap.isNull() && m_pixmap.isNull()) || pixmap.cacheKey() == m_pixmap.cacheKey())
        return;
    m_pixmap = pixmap;
    emit pixmapChanged(m_pixmap);
}

void IconLabel::setDefaultPixmap(const QPixmap& pixmap)
{
    m_defaultPixmap = pixmap;
}

void IconLabel::paintEvent(QPaintEvent*)
{
    const QPixmap& shown = m_pixmap.isNull() ? m_defaultPixmap : m_pixmap;
    if (shown.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), shown);
}

} // namespace velmor
