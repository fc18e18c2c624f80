#include "app/mainwindow/contianerwidget.h"

#include <QMouseEvent>

ContianerWidget::ContianerWidget(QWidget* parent)
    : QWidget(parent)
{
}

void ContianerWidget::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void ContianerWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
