#pragma once
// The editor area's holder (and the start page's): presses and double clicks
// on it stop here and do not reach the window's own move handling.

#include <QWidget>

class ContianerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ContianerWidget(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
