/*
 * Dresses the cover-mode spinner as an overlay that takes its parent's size and hangs a caption
 * and a button below the centre. Both start hidden, and whichever has been shown is placed again
 * on every resize and show, so a position set by hand lasts only until then. A click on the button
 * hides it and then runs the stored action.
 */
#include "external/qt_module/basewidget/loading/ezloadingwidget.h"

#include <QLabel>
#include <QPushButton>

namespace velmor {

EZLoadingWidget::EZLoadingWidget(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning)
    : WaitingSpinnerWidget(parent, centerOnParent, disableParentWhenSpinning, true)
{
    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("color:white; background-color:transparent;"));
    m_label->setFixedWidth(300);
    m_label->setAlignment(Qt::AlignHCenter);
    m_label->hide();
    m_button = new QPushButton(this);
    m_button->setStyleSheet(QStringLiteral("color:white; background-color:transparent;"));
    m_button->setFixedSize(80, 30);
    m_button->hide();
    connect(m_button, &QPushButton::clicked, this, [this] {
        // Hidden before the action runs, so an action that shows the button again is not undone.
        // Without an action the click only hides it; calling an empty std::function would throw.
        m_button->hide();
        if (m_action)
            m_action();
    });
    setRoundness(70);
    setMinimumTrailOpacity(15);
    setTrailFadePercentage(70);
    setNumberOfLines(20);
    setLineLength(13);
    setLineWidth(2);
    setInnerRadius(18);
    setRevolutionsPerSecond(1);
    setLoadingColor(QColor(69, 164, 161));
}

void EZLoadingWidget::setLabelText(const QString& text)
{
    m_label->setText(text);
}

void EZLoadingWidget::setButtonText(const QString& text)
{
    m_button->setText(text);
}

void EZLoadingWidget::showLabel()
{
    m_label->show();
}

void EZLoadingWidget::showButton(bool show)
{
    m_button->setVisible(show);
}

void EZLoadingWidget::clearLabelText()
{
    m_label->clear();
    m_label->hide();
}

void EZLoadingWidget::clearButtonText()
{
    m_button->setText(QString());
    m_button->hide();
}

void EZLoadingWidget::setLabelPos(const QPoint& pos)
{
    m_label->move(pos);
    m_label->show();
}

void EZLoadingWidget::setButtonPos(const QPoint& pos)
{
    m_button->move(pos);
    m_button->show();
}

void EZLoadingWidget::setButtonColor(const QColor& color)
{
    // The later declaration wins over the earlier colour, so the rest of the style stays. Pure red
    // appends "color:#ff0000;", and any alpha is dropped.
    m_button->setStyleSheet(m_button->styleSheet() + QStringLiteral("color:%1;").arg(color.name()));
}

void EZLoadingWidget::doWhenBtnClick(std::function<void()> action)
{
    m_action = std::move(action);
}

QPoint EZLoadingWidget::labelPos() const
{
    return QPoint(
        (width() - 1) / 2 - m_label->width() / 2, (height() - 1) / 2 + m_label->height() + m_button->height());
}

QPoint EZLoadingWidget::buttonPos() const
{
    // In a 400 by 300 overlay the 80 by 30 button lands at x = 199 - 40 = 159 and y = 149 + 30 +
    // 30 = 209.
    return QPoint((width() - 1) / 2 - m_button->width() / 2, (height() - 1) / 2 + m_button->height() + 30);
}

void EZLoadingWidget::updatePos()
{
    // Asks isHidden() rather than isVisible(): a label shown while the overlay itself is hidden is
    // not visible yet but still needs its place.
    if (!m_label->isHidden()) {
        m_label->move(labelPos());
        m_label->show();
    }
    if (!m_button->isHidden()) {
        m_button->move(buttonPos());
        m_button->show();
    }
}

void EZLoadingWidget::resizeEvent(QResizeEvent* event)
{
    // This resize sends a nested resize event, which ends there because resizing to the size
    // already held does nothing.
    if (parentWidget())
        resize(parentWidget()->size());
    updatePos();
    WaitingSpinnerWidget::resizeEvent(event);
}

void EZLoadingWidget::showEvent(QShowEvent* event)
{
    if (m_label->isVisible())
        m_label->move(labelPos());
    if (m_button->isVisible())
        m_button->move(buttonPos());
    WaitingSpinnerWidget::showEvent(event);
}

} // namespace velmor
