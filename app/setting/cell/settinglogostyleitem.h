#pragma once
// An attribute-list row offering six logo styles as picture radio buttons:
// none, four built-in styles and the user's own picture. A choice is reported
// as s_attribChanged(0, index, 0).

#include "app/setting/attrib/attribitembase.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QMap>
#include <QString>
#include <functional>

class QLabel;
namespace myWidget {
class PixmapRadioButton;
}

class SettingLogoStyleItem : public myWidget::AttribItemBase, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit SettingLogoStyleItem(QWidget* parent = nullptr);
    ~SettingLogoStyleItem() override;

    QString getCurrentFile() const;
    void setCurrentFile(const QString& file);
    void setCustomFile(const QString& file);
    int currentIndex() const { return m_index; }
    QString customFile() const { return m_customFile; }
    myWidget::PixmapRadioButton* radio(int index) const { return m_radios.value(index); }

    void onLanguageChange() override;

    // Where the custom-logo dialog gets its answer; tests replace it.
    using FilePicker = std::function<QString(QWidget* parent)>;
    static void setFilePicker(FilePicker picker);

public slots:
    void slot_customRadioClick();

private:
    void choose(int index);

    QString m_customFile;
    int m_index = -1;
    QMap<int, myWidget::PixmapRadioButton*> m_radios;
    QMap<int, QLabel*> m_labels;
    QLabel* m_comment = nullptr;
    QString m_styleFiles[4];
};
