/*
 * Builds a row from an icon label and a text label inside a container, and expresses the selected
 * state through values the style sheet can match. The row stores the text's key, not the
 * translated text, so each language change can look it up again. It registers with the language
 * manager on construction and unregisters on destruction.
 */
#include "app/outputsetting/outputlistitemwidget.h"

#include "external/qt_module/basewidget/label/label.h"

#include <QHBoxLayout>
#include <QStyle>

OutputListItemWidget::OutputListItemWidget(QWidget* parent)
    : QWidget(parent)
{
    // Clicks pass through to the view underneath, so the list that hosts the row handles the
    // selection itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("container"));
    auto* row = new QHBoxLayout(m_container);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    m_iconLabel = new velmor::Label(m_container);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setFixedSize(20, 20);
    m_textLabel = new velmor::Label(m_container);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    row->addWidget(m_iconLabel);
    row->addWidget(m_textLabel, 1);
    outer->addWidget(m_container);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // The key is still empty here, so the label starts blank; the other constructor sets the key
    // and calls this again.
    onLanguageChange();
}

OutputListItemWidget::OutputListItemWidget(
    const QString& iconObjectName, const QString& textKey, QWidget* parent, bool selected)
    : OutputListItemWidget(parent)
{
    setIconObjectName(iconObjectName);
    m_textKey = textKey;
    onLanguageChange();
    setSelected(selected);
}

OutputListItemWidget::~OutputListItemWidget()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void OutputListItemWidget::setSelected(bool selected)
{
    m_iconLabel->setQssState(selected ? 1 : 0);
    m_textLabel->setQssState(selected ? 1 : 0);
    m_container->setObjectName(selected ? QStringLiteral("container_selected") : QStringLiteral("container"));
    // A new object name does not make Qt apply the style sheet rules again; unpolish and polish
    // force that.
    m_container->style()->unpolish(m_container);
    m_container->style()->polish(m_container);
    m_container->update();
}

void OutputListItemWidget::setIconObjectName(const QString& name)
{
    m_iconLabel->setObjectName(name);
}

void OutputListItemWidget::setText(const QString& textKey)
{
    m_textKey = textKey;
    onLanguageChange();
}

void OutputListItemWidget::onLanguageChange()
{
    m_textLabel->setText(m_textKey.isEmpty() ? QString() : velmor::VeLanguageManager::instance()->getValue(m_textKey));
}
