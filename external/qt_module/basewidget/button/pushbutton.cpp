#include "external/qt_module/basewidget/button/pushbutton.h"

#include <QCursor>
#include <QToolTip>

#include "external/qt_module/basewidget/label/label.h"

namespace velmor {

PushButton::PushButton(QWidget* parent)
    : QPushButton(parent)
{
    setMouseTracking(true);
}

void PushButton::setQssState(int state)
{
    if (state == m_qssState)
        return;
    m_qssState = state;
    repolish(this);
}

void PushButton::hideEvent(QHideEvent* event)
{
    if (testAttribute(Qt::WA_UnderMouse)) {
        setAttribute(Qt::WA_UnderMouse, false);
        update();
    }
    QPushButton::hideEvent(event);
}

ToolTipButton::ToolTipButton(QWidget* parent)
    : PushButton(parent)
{
}

void ToolTipButton::setTipText(const QString& text)
{
    m_tipText = text;
}

void ToolTipButton::enterEvent(QEvent* event)
{
    if (!m_tipText.isEmpty())
        QToolTip::showText(QCursor::pos(), m_tipText);
    PushButton::enterEvent(event);
}

} // namespace velmor
