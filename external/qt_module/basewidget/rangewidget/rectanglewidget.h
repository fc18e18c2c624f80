// Painted widgets of the preview and timeline: RectangleWidget (a range bar
// with two handles and a coloured band between them, dragged by its owner's
// rules), RubberWidget (the translucent selection frame with bracket corners)
// and RotationWidget (a picture turning while shown, with optional text).
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <memory>

class QTimer;

namespace velmor {

class RectangleWidget;

// State of one RectangleWidget together with its hit tests. The two handle positions are measured
// from opposite ends, so a widget that grows takes its right handle along.
class RectangleWidgetPrivate {
public:
    explicit RectangleWidgetPrivate(RectangleWidget* owner)
        : q(owner)
    {
    }
    bool inLeftHandleArea(const QPointF& point) const;
    bool inRightHandleArea(const QPointF& point) const;
    bool inHandleMiddleArea(const QPointF& point) const;
    bool selectHandle(const QPointF& point);

    // The widget that holds this object; the hit tests need its current width.
    RectangleWidget* q;
    // Bounds for the centre of a dragged handle, in the parent's coordinates. Both pairs apply,
    // and on each side the tighter one counts.
    double limitLower = 0.0;
    double limitUpper = 0.0;
    double posLower = 0.0;
    double posUpper = 0.0;
    // Set by a press on a handle and cleared by the left release; without it, moves change just
    // the cursor.
    bool pressed = false;
    bool leftSelected = false;
    bool rightSelected = false;
    // Armed by a press and cleared at release. The owner can clear one during a drag to hold that
    // handle.
    bool leftMovable = false;
    bool rightMovable = false;
    bool showHandles = true;
    // Least distance between the handle centres while dragging, before the range limits are
    // applied.
    double minGap = 1.0;
    double leftPos = -1.0; // left edge of the left handle
    double rightPos = -1.0; // distance from the right end to the right handle's right edge
    // Positions at the press. Moves add their whole offset to these instead of summing small
    // steps, so no error builds up.
    double storedLeft = -1.0;
    double storedRight = -1.0;
    // Positions before the latest move, restored when the owner forbids it.
    double previousLeft = -1.0;
    double previousRight = -1.0;
    // Handle centres at the press in the parent's coordinates, unlike pressX, which is in the
    // widget's own.
    double rightCenterAtPress = -1.0;
    double leftCenterAtPress = -1.0;
    double pressX = -1.0;
    int handleWidth = 2;
    // Corner radius as a percentage of half the handle's sides, not in pixels, because it is drawn
    // with Qt::RelativeSize.
    int handleBorder = 1;
    QColor bandColor = QColor(58, 192, 189, 64);
    QColor handleColor = QColor(69, 164, 161, 255);
};

class RectangleWidget : public QWidget {
    Q_OBJECT
public:
    explicit RectangleWidget(QWidget* parent = nullptr);

    void setBackground(const QColor& color);
    void setHandleColor(const QColor& color);
    void setHandleWidth(int width);
    void setHandleBorder(int border);
    void setLeftHandlePixmap(const QPixmap& pixmap);
    void setRightHandlePixmap(const QPixmap& pixmap);
    QPixmap leftHandlePixmap() const { return m_leftPixmap; }
    void showHandle(bool show);
    void setPosRange(double left, double right);
    void setPosMinMaxRange(double min, double max);
    void updateHandleAndPos(double left, double right, double minGap);
    void setLeftHandleMove(bool movable);
    void setRightHandleMove(bool movable);
    QPoint getCenterPoint() const;
    // Entries for events the owner receives in its own coordinates.
    bool mouseMove(QPoint parentPoint, QMouseEvent* event);
    bool mouseReleased(QPoint parentPoint, QMouseEvent* event);
    void paintBackground(QPainter* painter, const QColor& color, const QRect& rect);
    void paintHandle(QPainter* painter, const QColor& handleColour, const QColor& bandColour, const QRect& rect);

    // Read-only view for the owner; the reference must not outlive the widget.
    const RectangleWidgetPrivate& state() const { return *d; }

signals:
    // Here pressed tells whether the spot lay between the handles, not whether a button is down.
    void dataSource(int source, bool pressed);
    void dragHandlePressed(bool isLeftHandle, double xPos);
    // For the right handle xPos is the distance from the right end, as in the two signals around
    // it.
    void dragHandleMove(bool isLeftHandle, double xPos);
    void dragHandleRelease(bool isLeftHandle, double xPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int dataSourceNumber() const;

    std::shared_ptr<RectangleWidgetPrivate> d;
    QPixmap m_leftPixmap;
    QPixmap m_rightPixmap;
};

class RubberWidgetPrivate {
public:
    QWidget* q = nullptr;
    QColor background = QColor(58, 192, 189, 128);
    QColor edge = QColor(29, 214, 183, 255);
    int maxCorner = 40;
    int minCorner = 8;
};

class RubberWidget : public QWidget {
    Q_OBJECT
public:
    explicit RubberWidget(QWidget* parent = nullptr);
    void setBackground(QColor color);
    void setEdgeColor(QColor color);
    // Corner length for a width: w / 12 within [8, 40].
    int cornerLength() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<RubberWidgetPrivate> d;
};

class RotationWidgetPrivate {
public:
    // QTimer is only declared in this header. That is enough because the state is created in the
    // .cpp file, where the type is complete and the shared pointer's deleter is fixed.
    std::unique_ptr<QTimer> timer;
    int angle = 0;
    int pixelSize = 33;
    // Milliseconds between ticks; with 13 degrees per tick this makes a little more than one turn
    // a second.
    int interval = 33;
    int step = 13;
    QString text;
    QPixmap pixmap;
    bool bold = true;
    QWidget* q = nullptr;
};

class RotationWidget : public QWidget {
    Q_OBJECT
public:
    explicit RotationWidget(QWidget* parent = nullptr);
    ~RotationWidget() override;
    void setPixmap(const QPixmap& pixmap);
    void setText(const QString& text);
    void setPixelSize(int size);
    void setBold(bool bold);
    // Milliseconds per tick, applied to a running timer as well.
    void setInternal(int ms);
    // Degrees added per tick; a negative number turns the picture counter-clockwise.
    void setOffset(int degrees);
    int angle() const { return d->angle; }
    bool isTurning() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<RotationWidgetPrivate> d;
};

} // namespace velmor
