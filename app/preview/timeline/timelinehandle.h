#pragma once
// The play head: a narrow button dragged along the timeline whose centre
// stays within the range the timeline bar gives it.

#include <QPoint>

#include <memory>

#include "external/qt_module/basewidget/button/pushbutton.h"

class TimelineHandlePrivate;

class TimelineHandle : public velmor::PushButton {
    Q_OBJECT
public:
    explicit TimelineHandle(QWidget* parent = nullptr);
    ~TimelineHandle() override;

    // Keeps the handle's centre within [min, max] while it is dragged.
    void setPosRange(int min, int max);
    int minX() const;
    int maxX() const;

signals:
    void movePos(const QPoint& topLeft);
    void movePosFinish(const QPoint& topLeft);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<TimelineHandlePrivate> d;
};
