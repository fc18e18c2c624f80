// The crash report offered at start-up after a run that did not end cleanly:
// a headline, a hint, an optional e-mail field, a text field and Send; the log
// of the failed run (the newest log but one: the newest is the current run's)
// and the machine description go with the report.
#pragma once

#include "app/feedback/abstractfeedbackwidget.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

class CrashFeedbackWidgetPrivate;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
namespace velmor {
class TitleBar;
}

class CrashFeedbackWidgetPrivate {
public:
    explicit CrashFeedbackWidgetPrivate(AbstractFeedbackWidget* owner)
        : owner(owner)
    {
    }
    // The log to send: the newest but one by creation time, the only one when
    // there is one; empty when the folder is missing or holds none.
    QString getLatestFile(const QString& folder) const;
    AbstractFeedbackWidget* owner;
};

class CrashFeedbackWidget : public AbstractFeedbackWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit CrashFeedbackWidget(QWidget* parent = nullptr);
    ~CrashFeedbackWidget() override;

    void createZipFile() override;
    void onLanguageChange() override;
    const CrashFeedbackWidgetPrivate& privatePart() const { return *d; }

    // Start-up of the application shell, before the splash screen: when the
    // previous run did not end cleanly and the edition offers crash reports,
    // runs the crash report modally (without a parent). True when it was shown.
    static bool offerAfterUncleanExit(bool previousRunEndedCleanly);

    // The dialog's own caption with its close button, shown only where no
    // window manager frames the dialog.
    velmor::TitleBar* titleBar() const { return captionBar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<CrashFeedbackWidgetPrivate> d;
    QWidget* widgetContainer = nullptr;
    QLabel* labTitle = nullptr;
    QLabel* labTips = nullptr;
    QLabel* labEmails = nullptr;
    QLineEdit* lineEdit = nullptr;
    QLabel* labDetails = nullptr;
    QTextEdit* textEdit = nullptr;
    QLabel* labStatus = nullptr;
    QPushButton* btnSend = nullptr;
    velmor::TitleBar* captionBar = nullptr;
};
