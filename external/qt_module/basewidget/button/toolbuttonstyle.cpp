#include "external/qt_module/basewidget/button/toolbuttonstyle.h"

#include <QToolButton>

namespace velmor {

ToolButtonStyle::ToolButtonStyle(QToolButton* button, const QSize& iconSize)
    : QProxyStyle()
    , m_button(button)
    , m_iconSize(iconSize)
{
}

void ToolButtonStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
    const QString& text, QPalette::ColorRole textRole) const
{
    m_text = text;
    m_textRect = rect;
    m_flags = flags | Qt::AlignHCenter | Qt::AlignVCenter;
    m_enabled = enabled;
    m_palette = pal;
    m_role = textRole;
    drawStyle(painter);
}

void ToolButtonStyle::drawItemPixmap(QPainter* painter, const QRect& rect, int, const QPixmap& pixmap) const
{
    m_pixmap = pixmap;
    m_pendingPixmapTop = rect.top();
    drawStyle(painter);
}

void ToolButtonStyle::drawStyle(QPainter* painter) const
{
    if (!painter || !m_button)
        return;
    if (m_pendingPixmapTop != 0) {
        if (m_textRect.top() != m_pendingPixmapTop)
            return;
        m_pendingPixmapTop = 0;
        const QRect textRect = itemTextRect(m_button->fontMetrics(), m_textRect, m_flags, m_enabled, m_text);
        QRect iconRect;
        iconRect.setLeft(textRect.left() - m_iconSize.width() - 8);
        iconRect.setRight(textRect.right() - textRect.width());
        iconRect.setTop(m_textRect.top());
        iconRect.setBottom(m_textRect.bottom());
        QProxyStyle::drawItemPixmap(painter, iconRect, Qt::AlignCenter, m_pixmap);
    }
    QProxyStyle::drawItemText(painter, m_textRect, m_flags, m_palette, m_enabled, m_text, m_role);
}

} // namespace velmor
