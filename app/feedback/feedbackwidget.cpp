#include "app/feedback/feedbackwidget.h"

#include "app/feedback/feedbackmanager.h"
#include "app/feedback/reportform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

class FeedbackWidgetPrivate {
public:
    explicit FeedbackWidgetPrivate(FeedbackWidget* owner)
        : owner(owner)
    {
    }
    void init()
    {
        FeedbackWidget* w = owner;
        QObject::connect(w->btnSend, &QPushButton::clicked, w, [w] {
            w->startSend(
                w->btnSend, w->labStatus, [w] { return w->lineEdit->text().toUtf8(); },
                [w] { return w->textEdit->toPlainText().toUtf8(); });
        });
    }
    FeedbackWidget* owner;
};

FeedbackWidget::FeedbackWidget(QWidget* parent)
    : AbstractFeedbackWidget(parent)
    , d(std::make_shared<FeedbackWidgetPrivate>(this))
{
    setObjectName(QStringLiteral("FeedbackWidget"));
    widgetContainer = reportform::container(this);
    labQuestion = reportform::label(widgetContainer, "labQuestion", QRect(20, 10, 460, 22), false);
    labEmail = reportform::label(widgetContainer, "labEmail", QRect(20, 40, 460, 21), false);
    lineEdit = reportform::lineEdit(widgetContainer, QRect(20, 63, 460, 24));
    labSuggestion = reportform::label(widgetContainer, "labSuggestion", QRect(20, 97, 460, 21), false);
    textEdit = reportform::textEdit(widgetContainer, QRect(20, 120, 460, 130));
    labStatus = reportform::statusLine(widgetContainer);
    btnSend = reportform::sendButton(widgetContainer, QRect(380, 276, 100, 24));
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    setStyleSheet(reportform::styleSheet(QStringLiteral("feedbackwidget")));
}

FeedbackWidget::~FeedbackWidget()
{
    waitForZipTask();
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void FeedbackWidget::createZipFile()
{
    zipLogFile(getNewestFile(getLogFilePath()), "feedback");
}

void FeedbackWidget::onLanguageChange()
{
    velmor::VeLanguageManager* language = velmor::VeLanguageManager::instance();
    setWindowTitle(language->getValue(QStringLiteral("Feedback_Title")));
    labQuestion->setText(reportform::headline(QStringLiteral("Feedback_Tips")));
    labEmail->setText(reportform::caption(QStringLiteral("Feedback_Email")));
    lineEdit->setPlaceholderText(language->getValue(QStringLiteral("Feedback_LineEdit")));
    labSuggestion->setText(reportform::caption(QStringLiteral("Feedback_Suggestion")));
    textEdit->setPlaceholderText(language->getValue(QStringLiteral("Feedback_TextEdit")));
    btnSend->setText(language->getValue(QStringLiteral("Feedback_Send")));
    if (!labStatus->text().isEmpty())
        labStatus->setText(language->getValue(QStringLiteral("Feedback_Send_Failed")));
}

void FeedbackWidget::openFromHelpMenu(QWidget* mainWindow)
{
    FeedbackManager* usage = FeedbackManager::instance();
    usage->setFeedbackClickedCount(usage->getFeedbackClickedCount() + 1);
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, false);
    QPointer<FeedbackWidget> dialog = new FeedbackWidget(mainWindow);
    dialog->exec();
    usage->setTimerStatusChange(FeedbackManager::EM_EDITOR_PAGE, true);
}
