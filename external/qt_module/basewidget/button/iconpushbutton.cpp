#include "external/qt_module/basewidget/button/iconpushbutton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>

#include "external/qt_module/basewidget/label/label.h"

namespace velmor {

namespace {
enum { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
}

IconPushButton::IconPushButton(QWidget* parent)
    : QWidget(parent)
    , m_iconLabel(new Label(this))
    , m_textLabel(new Label(this))
    , m_container(new QWidget(this))
{
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setFixedSize(18, 18);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_container->setObjectName(QStringLiteral("container"));
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* inner = new QHBoxLayout(m_container);
    inner->setSpacing(6);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_iconLabel);
    inner->addWidget(m_textLabel);
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_container);

    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    m_textLabel->setQssState(kNormal);
    m_iconLabel->setQssState(kNormal);
}

void IconPushButton::setText(const QString& text)
{
    m_text = text;
    const int available = width() - m_iconLabel->width();
    m_textLabel->setText(m_textLabel->fontMetrics().elidedText(text, Qt::ElideRight, available));
}

void IconPushButton::setBtnEnabel(bool enabled)
{
    m_enabled = enabled;
}

void IconPushButton::applyState(int state)
{
    m_textLabel->setQssState(state);
    m_iconLabel->setQssState(state);
}

void IconPushButton::focusInEvent(QFocusEvent* event)
{
    applyState(m_enabled ? kNormal : kDisabled);
    QWidget::focusInEvent(event);
}

void IconPushButton::focusOutEvent(QFocusEvent* event)
{
    applyState(m_enabled ? kNormal : kDisabled);
    QWidget::focusOutEvent(event);
}

void IconPushButton::enterEvent(QEvent* event)
{
    applyState(m_enabled ? kHover : kDisabled);
    QWidget::enterEvent(event);
}

void IconPushButton::leaveEvent(QEvent* event)
{
    applyState(m_enabled ? kNormal : kDisabled);
    QWidget::leaveEvent(event);
}

void IconPushButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->type() == QEvent::MouseButtonPress)
        applyState(m_enabled ? kPressed : kDisabled);
    QWidget::mousePressEvent(event);
}

void IconPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (m_enabled) {
            applyState(kNormal);
            emit btnClicked();
        } else {
            applyState(kDisabled);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void IconPushButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        m_enabled = isEnabled();
        applyState(m_enabled ? kNormal : kDisabled);
    }
    QWidget::changeEvent(event);
}

} // namespace velmor
