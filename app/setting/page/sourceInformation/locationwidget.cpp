/*
 * Shows a file path as a link-like button and reveals the file on a click. The full path stays in
 * m_path, while the button carries only a text fitted to its width. A new path and each resize
 * both go through showPath, which fits the text again from the full path, so a widened row regains
 * what was cut. The caption follows the language manager, with which the widget is registered for
 * its whole life.
 */
#include "app/setting/page/sourceInformation/locationwidget.h"

#include "app/vepublicfunc.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LocationWidget::LocationWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LocationWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(228, 40);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(40);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(1);
    layout->setContentsMargins(0, 0, 0, 0);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("locationLabel"));
    m_caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_caption->setMinimumSize(30, 20);
    m_caption->setMaximumHeight(20);
    layout->addWidget(m_caption);
    m_value = new QPushButton(this);
    m_value->setObjectName(QStringLiteral("locationValueLabel"));
    m_value->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(m_value);

    m_caption->setStyleSheet(QStringLiteral("QLabel{border: 0px; background: transparent; font-size: 12px; color: "
                                            "#BABABA;} QLabel:disabled{border: 0px; background: transparent; color: "
                                            "#474747;}"));
    m_value->setStyleSheet(QStringLiteral(
        "QPushButton{text-align: left; border: 0px; text-decoration: underline; background: transparent; font-size: "
        "12px; color: #45A4A1;} QPushButton:disabled{text-align: left; border: 0px; text-decoration: underline; "
        "background: transparent; font-size: 12px; color: rgba(46, 102, 99, 0.5);}"));
    m_value->setCursor(Qt::PointingHandCursor);
    connect(m_value, &QPushButton::clicked, this, &LocationWidget::locateFile);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Registering does not fill the caption by itself here, so the first text is set by a direct
    // call.
    onLanguageChange();
}

LocationWidget::~LocationWidget()
{
    // Ends the registration made in the constructor, so that the manager does not go on notifying
    // a destroyed widget.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void LocationWidget::onLanguageChange()
{
    m_caption->setText(QStringLiteral("%1: ").arg(
        velmor::VeLanguageManager::instance()->getValue(QStringLiteral("Setting_Information_Location"))));
    m_caption->adjustSize();
}

void LocationWidget::setLocationPath(const QString& path)
{
    // An empty path changes nothing: the previous path stays shown and remains the target of a
    // click.
    if (path.isEmpty()) {
        return;
    }
    m_path = path;
    showPath();
}

void LocationWidget::showPath()
{
    // The tooltip keeps the full path readable when the button's text is shortened.
    m_value->setToolTip(m_path);
    m_value->setText(resizeDisplayText(m_path, m_value));
}

QString LocationWidget::resizeDisplayText(const QString& text, QWidget* widget)
{
    if (!widget) {
        return text;
    }
    const QFontMetrics metrics(widget->font());
    // The text is measured in the widget's own font against its whole width. At 100 pixels, a text
    // 150 wide is cut with an ellipsis at the right, while one of exactly 100 is returned whole.
    // Without a widget there is no width to fit, so the text comes back unchanged.
    if (metrics.horizontalAdvance(text) > widget->width()) {
        return metrics.elidedText(text, Qt::ElideRight, widget->width());
    }
    return text;
}

void LocationWidget::resizeEvent(QResizeEvent* event)
{
    if (!m_path.isEmpty()) {
        showPath();
    }
    QWidget::resizeEvent(event);
}

// Existence is checked at the moment of the click, since the file may have been moved or deleted
// after the path was set. In that case the click does nothing.
void LocationWidget::locateFile()
{
    // The folder is opened through the desktop services; the path never
    // enters a command line.
    if (QFileInfo::exists(m_path)) {
        VePublicFunc::locateFile(m_path);
    }
}
