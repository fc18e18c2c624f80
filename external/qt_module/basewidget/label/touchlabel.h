// A Label that proposes new values of the number it shows when dragged
// sideways or turned with the wheel; the receiver of valueChanged sets the
// text.
#pragma once

#include <memory>

#include "external/qt_module/basewidget/label/label.h"

namespace velmor {

class TouchLabelPrivate;

class TouchLabel : public Label {
    Q_OBJECT
public:
    explicit TouchLabel(QWidget* parent = nullptr);
    explicit TouchLabel(double step, QWidget* parent = nullptr);
    ~TouchLabel() override;

    void setStep(double step);
    double getStep() const;
    void setHorizontalCursorPixmap(const QPixmap& pixmap);
    QPixmap getHorizontalCursorPixmap() const;
    void setVerticalCursorPixmap(const QPixmap& pixmap);
    QPixmap getVerticalCursorPixmap() const;

signals:
    void startDrag();
    // changeType: 0 while dragging, 1 at the end of a drag, 2 from the wheel.
    void valueChanged(double value, int changeType);
    void clicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::shared_ptr<TouchLabelPrivate> d;
};

} // namespace velmor
