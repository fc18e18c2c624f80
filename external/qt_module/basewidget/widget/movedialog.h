// A frameless, translucent dialog dragged from anywhere on it, with the same
// painted shadow as MoveWidget.
#pragma once

#include <QDialog>
#include <QPixmap>

#include "external/qt_module/basewidget/widget/movewidget.h"

namespace velmor {

class MoveDialog : public QDialog {
    Q_OBJECT
public:
    explicit MoveDialog(QWidget* parent = nullptr);

    void setShadowWidth(int width);
    void setShadowPixmap(const QPixmap& pixmap, int left, int top, int right, int bottom);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint m_pressPoint;
    bool m_pressed = false;
    FramelessShadow m_shadow;
};

} // namespace velmor
