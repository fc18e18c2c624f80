#pragma once
// The About box: logo, product name, version, web address, company and rights
// lines, and a link to the licence file of the libraries the program uses.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDialog>

class QLabel;
class QWidget;
namespace velmor {
class TitleBar;
}

class AboutDialog : public QDialog, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    void onLanguageChange() override;

    // "../Licenses/license.txt" beside the executable's folder.
    static QString licenseFilePath();

    QLabel* nameLabel() const;
    QLabel* versionLabel() const;
    QLabel* webLabel() const;
    QLabel* companyLabel() const;
    QLabel* rightsLabel() const;
    QLabel* licenseLabel() const;
    QWidget* lowerLines() const;

public slots:
    void slot_linkActivated(const QString& link);

private:
    struct Form;
    Form* m_ui;
};
