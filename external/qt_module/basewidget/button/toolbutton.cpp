#include "external/qt_module/basewidget/button/toolbutton.h"

#include <QHBoxLayout>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include "external/qt_module/basewidget/label/label.h"

namespace velmor {

class ToolButtonPrivate {
public:
    explicit ToolButtonPrivate(ToolButton* owner)
        : q(owner)
        , iconLabel(new Label(owner))
        , textLabel(new Label(owner))
        , forward(new QPropertyAnimation)
        , backward(new QPropertyAnimation)
        , group(new QSequentialAnimationGroup)
    {
        forward->setLoopCount(1);
        backward->setLoopCount(1);
        // The group owns both animations once they are added.
        group->addAnimation(forward);
        group->addAnimation(backward);
    }
    ~ToolButtonPrivate()
    {
        delete group; // deletes the two animations
        delete iconLabel;
        delete textLabel;
    }

    ToolButton* q;
    Label* iconLabel;
    Label* textLabel;
    QPropertyAnimation* forward;
    QPropertyAnimation* backward;
    QSequentialAnimationGroup* group;
    QColor background = Qt::white;
    QColor border = Qt::white;
    QMap<int, QColor> backgrounds;
    QMap<int, QColor> borders;
    int radius = 2;
    int borderWidth = 1;
    QString iconName = QStringLiteral("iconLabel");
    QString textName = QStringLiteral("textLabel");
    QHBoxLayout* layout = nullptr;
};

ToolButton::ToolButton(QWidget* parent, bool iconFirst)
    : QWidget(parent)
    , d(std::make_shared<ToolButtonPrivate>(this))
{
    // Only now, with the private part in place, may the animations read the
    // property.
    for (QPropertyAnimation* animation : { d->forward, d->backward }) {
        animation->setTargetObject(this);
        animation->setPropertyName("backgroundColor");
    }
    d->iconLabel->setObjectName(d->iconName);
    d->iconLabel->setFixedSize(24, 24);
    d->textLabel->setObjectName(d->textName);
    d->textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    d->iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    d->textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_StyledBackground);
    d->layout = new QHBoxLayout(this);
    d->layout->setContentsMargins(0, 0, 0, 0);
    d->layout->setSpacing(0);
    d->layout->addStretch();
    if (iconFirst) {
        d->layout->addWidget(d->iconLabel);
        d->layout->addWidget(d->textLabel);
    } else {
        d->layout->addWidget(d->textLabel);
        d->layout->addWidget(d->iconLabel);
    }
    d->layout->addStretch();
}

ToolButton::~ToolButton() = default;

void ToolButton::setColor(int state, const QColor& color)
{
    d->backgrounds[state] = color;
    if (state == EM_NORMAL)
        d->background = color;
}

QColor ToolButton::getColor(int state) const
{
    return d->backgrounds.value(state);
}

void ToolButton::setBorderColor(int state, const QColor& color)
{
    d->borders[state] = color;
    if (state == EM_NORMAL)
        d->border = color;
}

QColor ToolButton::getBorderColor(int state) const
{
    return d->borders.value(state);
}
void ToolButton::setBorderRadius(int radius)
{
    d->radius = radius;
}
int ToolButton::getBorderRadius() const
{
    return d->radius;
}
void ToolButton::setBorderWidth(int width)
{
    d->borderWidth = width;
}
int ToolButton::getBorderWidth() const
{
    return d->borderWidth;
}
void ToolButton::setText(const QString& text)
{
    d->textLabel->setText(text);
}
QString ToolButton::getText() const
{
    return d->textLabel->text();
}
void ToolButton::setIconSize(const QSize& size)
{
    d->iconLabel->setFixedSize(size);
}
void ToolButton::setLayoutMargins(int left, int top, int right, int bottom)
{
    d->layout->setContentsMargins(left, top, right, bottom);
}
void ToolButton::setLayoutSpacing(int spacing)
{
    d->layout->setSpacing(spacing);
}

void ToolButton::setIconLabelObjName(const QString& name)
{
    d->iconName = name;
    d->iconLabel->setObjectName(name);
}

void ToolButton::setTextLabelObjName(const QString& name)
{
    d->textName = name;
    d->textLabel->setObjectName(name);
}

void ToolButton::applyState(int state)
{
    d->group->stop();
    d->iconLabel->setQssState(state);
    d->textLabel->setQssState(state);
    d->background = d->backgrounds.value(state);
    d->border = d->borders.value(state);
    update();
}

void ToolButton::setEnabled(bool enabled)
{
    applyState(enabled ? EM_NORMAL : EM_DISABLED);
    QWidget::setEnabled(enabled);
}

void ToolButton::setDisabled(bool disabled)
{
    setEnabled(!disabled);
}

void ToolButton::startAnimation(const QColor& from, const QColor& to, int ms)
{
    d->group->stop();
    d->forward->setDuration(ms);
    d->forward->setStartValue(from);
    d->forward->setEndValue(to);
    d->backward->setDuration(ms);
    d->backward->setStartValue(to);
    d->backward->setEndValue(from);
    d->group->start();
}

void ToolButton::setBackgroundColor(const QColor& color)
{
    d->background = color;
    update();
}

QColor ToolButton::getBackgroundColor() const
{
    return d->background;
}
QColor ToolButton::currentBorderColor() const
{
    return d->border;
}
Label* ToolButton::iconLabel() const
{
    return d->iconLabel;
}
Label* ToolButton::textLabel() const
{
    return d->textLabel;
}
bool ToolButton::isAnimating() const
{
    return d->group->state() == QAbstractAnimation::Running;
}

void ToolButton::enterEvent(QEvent* event)
{
    if (isEnabled())
        applyState(EM_HOVER);
    QWidget::enterEvent(event);
}

void ToolButton::leaveEvent(QEvent* event)
{
    if (isEnabled())
        applyState(EM_NORMAL);
    QWidget::leaveEvent(event);
}

void ToolButton::mousePressEvent(QMouseEvent* event)
{
    if (isEnabled())
        applyState(EM_PRESSED);
    event->accept();
}

void ToolButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!isEnabled())
        return;
    applyState(EM_NORMAL);
    emit clicked();
}

void ToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A state whose colour was never set paints nothing for that part.
    painter.setPen(Qt::NoPen);
    painter.setBrush(d->background.isValid() ? QBrush(d->background) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(QRect(0, 0, width(), height()), d->radius, d->radius);
    if (!d->border.isValid() || d->borderWidth <= 0)
        return;
    painter.setPen(QPen(d->border, d->borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRoundedRect(QRect(0, 0, width() - d->borderWidth, height() - d->borderWidth), d->radius, d->radius);
}

} // namespace velmor
