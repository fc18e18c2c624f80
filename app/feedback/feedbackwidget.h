// The user feedback dialog of the Help menu: a question, an optional e-mail
// field, a text field and Send; the newest log and the machine description
// go with the report.
#pragma once

#include "app/feedback/abstractfeedbackwidget.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

class FeedbackWidgetPrivate;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

class FeedbackWidget : public AbstractFeedbackWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit FeedbackWidget(QWidget* parent = nullptr);
    ~FeedbackWidget() override;

    void createZipFile() override;
    void onLanguageChange() override;

    // The Help menu's feedback entry of the editor window: counts the click in
    // the usage counters, pauses the editor's stay timer and runs the dialog
    // modally over `mainWindow`.
    static void openFromHelpMenu(QWidget* mainWindow);

private:
    friend class FeedbackWidgetPrivate;
    std::shared_ptr<FeedbackWidgetPrivate> d;
    QWidget* widgetContainer = nullptr;
    QLabel* labQuestion = nullptr;
    QLabel* labEmail = nullptr;
    QLineEdit* lineEdit = nullptr;
    QLabel* labSuggestion = nullptr;
    QTextEdit* textEdit = nullptr;
    QLabel* labStatus = nullptr;
    QPushButton* btnSend = nullptr;
};
