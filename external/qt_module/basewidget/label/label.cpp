#include "external/qt_module/basewidget/label/label.h"

#include <QMouseEvent>
#include <QStyle>

namespace velmor {

void repolish(QWidget* widget)
{
    if (!widget)
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

Label::Label(QWidget* parent)
    : QLabel(parent)
{
}

void Label::setQssState(int state)
{
    if (state == m_qssState)
        return;
    m_qssState = state;
    repolish(this);
}

void Label::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

} // namespace velmor
