// The modal prompt offering a new version: the current version, the release
// notes (plain text, read-only) and a row of caller-defined buttons.
#pragma once

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

class QHBoxLayout;
class QLabel;
class QTextEdit;

struct UpdateBtn {
    UpdateBtn(
        const QString& text, const QString& propertyName, const QString& propertyValue, std::function<void()> action)
        : propertyName(propertyName)
        , propertyValue(propertyValue)
        , text(text)
        , action(std::move(action))
    {
    }
    QString propertyName;
    QString propertyValue;
    QString text;
    std::function<void()> action;
};

class UpdateDialog : public QDialog, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // Shows the prompt modally; each button runs its action, then closes it.
    static void custom(
        const QString& version, const QString& text, const QList<UpdateBtn>& buttons, QWidget* parent = nullptr);

    void setVersionText(const QString& version);
    // Release notes are shown as plain text: markup from the service is not
    // rendered.
    void setNotes(const QString& text);
    void addButtonList(const QList<UpdateBtn>& buttons);
    void addButton(
        const QString& text, const QString& propertyName, const QString& propertyValue, std::function<void()> action);
    void addBtnLeftStretch();
    void onLanguageChange() override;

private:
    QLabel* versionLabel = nullptr;
    QTextEdit* textEdit = nullptr;
    QHBoxLayout* buttonRow = nullptr;
};
