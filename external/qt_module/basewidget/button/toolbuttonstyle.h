// A proxy style for a QToolButton that puts the button's icon just to the
// left of its centred text.
#pragma once

#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>

class QToolButton;

namespace velmor {

class ToolButtonStyle : public QProxyStyle {
public:
    ToolButtonStyle(QToolButton* button, const QSize& iconSize);

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
        const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
    void drawItemPixmap(QPainter* painter, const QRect& rect, int alignment, const QPixmap& pixmap) const override;
    void drawStyle(QPainter* painter) const;

private:
    QToolButton* m_button;
    QSize m_iconSize;
    mutable QString m_text;
    mutable QPixmap m_pixmap;
    mutable QRect m_textRect;
    mutable int m_flags = 0;
    mutable int m_pendingPixmapTop = 0;
    mutable bool m_enabled = true;
    mutable QPalette m_palette;
    mutable QPalette::ColorRole m_role = QPalette::NoRole;
};

} // namespace velmor
