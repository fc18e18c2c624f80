/*
 * Builds the crash report dialog, keeps its texts in step with the interface language and runs it
 * modally at start-up. The constructor lays out the form at fixed positions and connects Send to
 * the base class, which is handed functions that read the two input fields. When the report is
 * packed, createZipFile picks the log and passes it to the base class. The caption bar is created
 * hidden, and each show decides whether it is needed and how tall the dialog must be.
 */
#include "app/feedback/crashfeedbackwidget.h"

#include "app/feedback/reportform.h"
#include "app/veapplication.h"
#include "external/qt_module/basewidget/titlebar/titlebar.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Shared by all instances in the process, so the delayed raise in showEvent happens for the first
// dialog shown and not again.
bool firstShowDone = false;
constexpr int kTitleBarHeight = 40;
} // namespace

QString CrashFeedbackWidgetPrivate::getLatestFile(const QString& folder) const
{
    QFileInfoList list = owner->getFileInfoList(folder);
    if (list.isEmpty())
        return QString();
    // Sorts oldest first; files with equal creation times keep the order in which getFileInfoList
    // returned them.
    std::stable_sort(list.begin(), list.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return AbstractFeedbackWidget::creationTime(a) < AbstractFeedbackWidget::creationTime(b);
    });
    // With logs A, B and C from oldest to newest, the size is 3 and index 1 picks B. A single log
    // gives index 0.
    return list.at(list.size() >= 2 ? list.size() - 2 : 0).absoluteFilePath();
}

CrashFeedbackWidget::CrashFeedbackWidget(QWidget* parent)
    : AbstractFeedbackWidget(parent)
    , d(std::make_shared<CrashFeedbackWidgetPrivate>(this))
{
    setObjectName(QStringLiteral("CrashFeedbackWidget"));
    widgetContainer = reportform::container(this);
    // The dialogs' caption: title and close button, shown where no window
    // manager frames the dialog (showEvent).
    captionBar = new velmor::TitleBar(this);
    captionBar->setObjectName(QStringLiteral("titlebar"));
    captionBar->setFixedHeight(kTitleBarHeight);
    captionBar->init(false, false, 25, 25);
    captionBar->setFlags(velmor::TitleBar::EM_TITLE | velmor::TitleBar::EM_CLOSE);
    captionBar->resetClosefunc([this] { close(); });
    captionBar->hide();
    // The cast needs the dialog's layout to be a QVBoxLayout by now. Index 0 puts the caption
    // above the form.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, captionBar);
    labTitle = reportform::label(widgetContainer, "labTitle", QRect(20, 9, 460, 22), false);
    labTips = reportform::label(widgetContainer, "labTips", QRect(20, 33, 460, 24), true);
    labEmails = reportform::label(widgetContainer, "labEmails", QRect(20, 70, 460, 21), true);
    lineEdit = reportform::lineEdit(widgetContainer, QRect(20, 93, 460, 24));
    labDetails = reportform::label(widgetContainer, "labDetails", QRect(20, 127, 460, 21), true);
    textEdit = reportform::textEdit(widgetContainer, QRect(20, 150, 460, 98));
    labStatus = reportform::statusLine(widgetContainer);
    btnSend = reportform::sendButton(widgetContainer, QRect(380, 274, 100, 24));
    connect(btnSend, &QPushButton::clicked, this, [this] {
        // The fields are passed as functions, so their text is read when startSend calls them, not
        // when the connection is made.
        startSend(
            btnSend, labStatus, [this] { return lineEdit->text().toUtf8(); },
            [this] { return textEdit->toPlainText().toUtf8(); });
    });
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Fills in the first texts. It touches the caption bar and every label, field and button, so
    // it must come after all of them are created.
    onLanguageChange();
    setStyleSheet(reportform::styleSheet(QStringLiteral("crashfeedbackwidget")));
}

CrashFeedbackWidget::~CrashFeedbackWidget()
{
    // Waits while the members of this class still exist; they are destroyed after this body.
    waitForZipTask();
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void CrashFeedbackWidget::createZipFile()
{
    // With no log in the folder the path passed on is empty.
    zipLogFile(d->getLatestFile(getLogFilePath()), "crash feedback");
}

void CrashFeedbackWidget::onLanguageChange()
{
    velmor::VeLanguageManager* language = velmor::VeLanguageManager::instance();
    setWindowTitle(language->getValue(QStringLiteral("Feedback_Title")));
    captionBar->setTitleText(windowTitle());
    labTitle->setText(reportform::headline(QStringLiteral("Crash_Feedback_Title")));
    labTips->setText(language->getValue(QStringLiteral("Crash_Feedback_Tips")));
    labEmails->setText(reportform::caption(QStringLiteral("Feedback_Email")));
    lineEdit->setPlaceholderText(language->getValue(QStringLiteral("Feedback_LineEdit")));
    labDetails->setText(reportform::caption(QStringLiteral("Feedback_Suggestion")));
    textEdit->setPlaceholderText(language->getValue(QStringLiteral("Crash_Feedback_TextEdit")));
    btnSend->setText(language->getValue(QStringLiteral("Feedback_Send")));
    // An empty status line stays empty, so a language change does not make a failure message
    // appear.
    if (!labStatus->text().isEmpty())
        labStatus->setText(language->getValue(QStringLiteral("Feedback_Send_Failed")));
}

void CrashFeedbackWidget::showEvent(QShowEvent* event)
{
    // A window manager's frame offers the close; without one, the dialog's
    // own caption does, above the unchanged form.
    const bool own = !velmor::isWindowManagerRunning();
    captionBar->setVisible(own);
    // The caption's 40 pixels are added to the height, so the form below keeps its full size.
    setFixedSize(reportform::kFormWidth, reportform::kFormHeight + (own ? kTitleBarHeight : 0));
    AbstractFeedbackWidget::showEvent(event);
    if (firstShowDone)
        return;
    firstShowDone = true;
    // With this as context object, the call is dropped if the dialog is destroyed within the 500
    // ms.
    QTimer::singleShot(500, this, [this] {
        raise();
        activateWindow();
    });
}

bool CrashFeedbackWidget::offerAfterUncleanExit(bool previousRunEndedCleanly)
{
    if (previousRunEndedCleanly || !VeApplication::editionOffersCrashFeedback())
        return false;
    QPointer<CrashFeedbackWidget> dialog = new CrashFeedbackWidget(nullptr);
    // Blocks until the dialog closes. Its result is ignored: true means that the dialog was shown,
    // not that a report was sent.
    dialog->exec();
    return true;
}
