// Base of the two report dialogs (crash report and user feedback): the report
// endpoint (`feedback` entry of "feedback.json"), the machine description
// "pcconfig.txt", the lookup of log files, the archive built on a pool thread
// and its upload as one multipart form POST.
//
// Nothing is sent before the user presses Send. A report that the service
// accepted (2xx) closes the dialog, which then deletes itself and the archive;
// a failed one keeps the dialog, the typed text and the archive, shows a line
// and lets the user send again. While a report is built or sent, Send does
// nothing more. The dialog never goes away under its running archive task.
#pragma once

#include <QDialog>
#include <QFileInfoList>
#include <QString>
#include <functional>
#include <memory>

class QDateTime;
class QFileInfo;

class AbstractFeedbackWidgetPrivate;
class QPushButton;
class QLabel;

class AbstractFeedbackWidget : public QDialog {
    Q_OBJECT
public:
    explicit AbstractFeedbackWidget(QWidget* parent = nullptr);
    ~AbstractFeedbackWidget() override;

    // Builds the report archive and records its path (setArchivePath); runs
    // on a pool thread and touches nothing of the dialog but the path.
    virtual void createZipFile() = 0;

    // Writes "pcconfig.txt" in the application data location; its full path.
    QString createPcConfigFile() const;
    // The application data location + "/log/".
    QString getLogFilePath() const;
    // Every "*.log" file below `folder`, subfolders included; empty when the
    // folder does not exist.
    QFileInfoList getFileInfoList(const QString& folder) const;
    // The log file below `folder` created last; empty when there is none.
    QString getNewestFile(const QString& folder) const;
    // Sends one report (returns at once). Ignored while one is on its way.
    void post(const QByteArray& user, const QByteArray& description, const QString& archivePath);

    QString url() const;
    QString archivePath() const;
    bool isBusy() const;

    // Files of "feedback.json" for dialogs made from now on (tests and
    // embedding programs); empty strings restore the standard places.
    static void setConfigFiles(const QString& userCopy, const QString& shipped);
    // Transfer time-out of the upload, for dialogs made from now on (3,000 ms).
    static void setTransferTimeout(int ms);
    // Creation time of a file (its birth time where the file system keeps
    // one, else the time of its last status change).
    static QDateTime creationTime(const QFileInfo& info);
    // Largest log copied into a report; a longer log is cut to its end.
    static constexpr qint64 kMaxLogBytes = 16 * 1024 * 1024;
    // Copies at most the last kMaxLogBytes of `from` to `to`.
    static bool copyLogTail(const QString& from, const QString& to);

signals:
    // The service's answer to a report: accepted (2xx) or not.
    void reportFinished(bool accepted);

protected:
    // The Send step shared by both dialogs: builds the archive on a pool
    // thread (once; a failed report is sent again with the same archive),
    // then posts it with the two fields read at that moment.
    void startSend(QPushButton* sendButton, QLabel* statusLine, const std::function<QByteArray()>& user,
        const std::function<QByteArray()>& description);
    // Waits for a running archive task; subclasses call it first in their
    // destructor, before their own part goes.
    void waitForZipTask();
    void setArchivePath(const QString& path);
    // Builds the archive of one log file: work folder named after the log in
    // the application data location, the log (its last kMaxLogBytes) and
    // "pcconfig.txt" in it, zipped beside it, the folder removed.
    void zipLogFile(const QString& logFile, const char* what);

private:
    void onReply(class QNetworkReply* reply);
    std::shared_ptr<AbstractFeedbackWidgetPrivate> d;
};
