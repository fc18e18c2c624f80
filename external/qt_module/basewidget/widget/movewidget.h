// Frameless top-level widget dragged by a title area, maximised or restored
// by a double click on it and pulled off the maximised state by dragging; it
// paints its own drop shadow or border. NoMoveWidget is a child area whose
// presses never start a drag.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace velmor {

// The painted shadow of the frameless windows: a nine-part pixmap cut by its
// four border widths, else rings fading outwards for a width over 2.
struct FramelessShadow {
    void setPixmap(const QPixmap& picture, int leftBorder, int topBorder, int rightBorder, int bottomBorder);
    // Paints over the whole widget; false when neither form applies.
    bool paint(QWidget* widget) const;

    int width = 30;
    QPixmap pixmap;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class MoveWidget : public QWidget {
    Q_OBJECT
public:
    explicit MoveWidget(QWidget* parent = nullptr);

    void setShadowWidth(int width);
    void setShadowPixmap(const QPixmap& pixmap, int left, int top, int right, int bottom);
    // Invalid (the default): the whole widget is the drag area.
    void setTitleRect(const QRect& rect);
    QRect titleRect() const { return m_titleRect; }

    virtual void restore() = 0;
    virtual void showMax() = 0;

    // Maximised, full screen, or maximised by a title bar ("isExtraSreenMax").
    static bool isWindowMaximised(const QWidget* widget);
    // Distance (|dx| + |dy|) a drag of a maximised window must reach before
    // it restores the window.
    static constexpr int kPullOffDistance = 11;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    void titlePress(QMouseEvent* event);
    void titleMove(QMouseEvent* event);
    void titleRelease(QMouseEvent* event);

private:
    QPoint m_pressPoint;
    QPoint m_centreOffset;
    QPoint m_pressGlobal;
    QPoint m_positionAtPress;
    bool m_pressed = false;
    FramelessShadow m_shadow;
    QRect m_titleRect;
};

class NoMoveWidget : public QWidget {
    Q_OBJECT
public:
    explicit NoMoveWidget(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Shared painting of the frameless windows' shadow: a nine-part pixmap, or
// rings fading outwards for a width over 2. Returns false when neither
// applies.
bool paintFramelessShadow(
    QWidget* widget, const QPixmap& pixmap, int left, int top, int right, int bottom, int shadowWidth);

// Event positions rounded to the nearest integer.
QPoint roundedPos(const QMouseEvent* event);
QPoint roundedGlobalPos(const QMouseEvent* event);

} // namespace velmor
