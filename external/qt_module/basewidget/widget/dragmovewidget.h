// A MoveWidget that can also be resized by eight edge and corner zones, with
// the matching cursor over each.
#pragma once

#include "external/qt_module/basewidget/widget/movewidget.h"

namespace velmor {

enum WindowStretchRectState {
    StretchNone = 0,
    StretchTopLeft = 1,
    StretchTop = 2,
    StretchTopRight = 3,
    StretchRight = 4,
    StretchBottomRight = 5,
    StretchBottom = 6,
    StretchBottomLeft = 7,
    StretchLeft = 8,
};

class DragMoveWidget : public MoveWidget {
    Q_OBJECT
public:
    explicit DragMoveWidget(QWidget* parent = nullptr);

    void setSupportStretch(bool on);
    void setStrechWidth(int width);
    void setStrechHeight(int height);
    void setStrechAdjust(int left, int top, int right, int bottom);
    void calculateCurrentStrechRect();
    void setIgnoreMouseEvent(bool ignore);
    // Mouse events forwarded from elsewhere, in this widget's coordinates.
    void mouseEvent(QMouseEvent* event);

    void onMousePressEvent(QMouseEvent* event);
    // True when the title drag may run next.
    bool onMouseMoveEvent(QMouseEvent* event);
    void onMouseReleaseEvent(QMouseEvent* event);
    WindowStretchRectState getCurrentStretchState(const QPoint& point) const;
    void updateMouseStyle(WindowStretchRectState state);
    void updateWindowSize();

    WindowStretchRectState currentStretchState() const { return m_state; }
    bool isResizing() const { return m_resizing; }
    // The zone's rectangle (inclusive corners), for tests and overlays.
    QRect zoneRect(WindowStretchRectState state) const;

    static constexpr int kMinimumWidth = 300;
    static constexpr int kMinimumHeight = 250;

public slots:
    void mouseLeave();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint m_resizePressGlobal;
    QPoint m_resizeCurrentGlobal;
    QRect m_topLeft, m_bottomLeft, m_topRight, m_bottomRight, m_top, m_right, m_bottom, m_left;
    QRect m_geometryAtPress;
    WindowStretchRectState m_state = StretchNone;
    bool m_resizing = false;
    bool m_ignoreMouse = false;
    int m_stretchWidth = -1;
    int m_stretchHeight = -1;
    int m_adjustLeft = 0;
    int m_adjustTop = 0;
    int m_adjustRight = 0;
    int m_adjustBottom = 0;
};

} // namespace velmor
