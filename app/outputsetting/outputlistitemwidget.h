#pragma once
// One row of the export settings dialog's list: an icon and a translated
// text, drawn selected or not by the style sheet.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QWidget>

namespace velmor {
class Label;
}

class OutputListItemWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit OutputListItemWidget(QWidget* parent = nullptr);
    OutputListItemWidget(const QString& iconObjectName, const QString& textKey, QWidget* parent, bool selected);
    ~OutputListItemWidget() override;

    void setSelected(bool selected);
    void setIconObjectName(const QString& name);
    void setText(const QString& textKey);
    void onLanguageChange() override;

    velmor::Label* iconLabel() const { return m_iconLabel; }
    velmor::Label* textLabel() const { return m_textLabel; }
    QWidget* container() const { return m_container; }

private:
    QString m_textKey;
    QWidget* m_container;
    velmor::Label* m_iconLabel;
    velmor::Label* m_textLabel;
};
