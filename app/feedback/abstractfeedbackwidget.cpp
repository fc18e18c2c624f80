#include "app/feedback/abstractfeedbackwidget.h"

#include "app/feedback/serviceconfig.h"
#include "app/vepublicfunc.h"
#include "app/veversion.h"
#include "base/winsysteminfo.h"
#include "external/qt_module/basewidget/velanguagemanager.h"
#include "external/qt_module/qt_utils/regularqfile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>
#include <future>

namespace {

const char* const kDefaultUrl = "https://service.velmor.example/log/v2/collect";

struct ReportDefaults {
    QMutex mutex;
    QString userConfig;
    QString shippedConfig;
    int transferTimeoutMs = 3000;
};

ReportDefaults& defaults()
{
    static ReportDefaults values;
    return values;
}

QString appDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// A file name safe inside the quoted filename of a Content-Disposition header.
QString headerSafe(QString name)
{
    name.remove(QLatin1Char('"'));
    name.remove(QLatin1Char('\r'));
    name.remove(QLatin1Char('\n'));
    return name;
}

} // namespace

class AbstractFeedbackWidgetPrivate {
public:
    ~AbstractFeedbackWidgetPrivate()
    {
        delete manager; // pending replies go with it
        if (!archivePath.isEmpty() && QFileInfo::exists(archivePath)) {
            const bool removed = QFile::remove(archivePath);
            qDebug().noquote() << "~AbstractFeedbackWidgetPrivate"
                               << QStringLiteral("remove feedback config file:%1 result:%2")
                                      .arg(archivePath, removed ? QStringLiteral("success") : QStringLiteral("failed"));
        }
    }

    void init(int transferTimeoutMs, const velmor::ServiceConfigFiles& files)
    {
        url = velmor::loadServiceUrl(files, QStringLiteral("feedback"), url);
        qInfo().noquote() << "init" << QStringLiteral("feedback url:%1").arg(url);
        manager = new QNetworkAccessManager();
        manager->setTransferTimeout(transferTimeoutMs);
        QObject::connect(
            manager, &QNetworkAccessManager::finished, owner, [this](QNetworkReply* r) { onReply(r); },
            Qt::QueuedConnection);
    }

    void onReply(QNetworkReply* reply);

    AbstractFeedbackWidget* owner = nullptr;
    QNetworkAccessManager* manager = nullptr;
    QString url = QString::fromLatin1(kDefaultUrl);
    QString archivePath; // handed over by the dialog's destructor

    // The archive's path, written by the pool task and read on the GUI thread.
    mutable QMutex archiveMutex;
    QString archive;
    bool archiveBuilt = false;
    std::shared_future<void> zipTask;
    bool busy = false; // building or sending one report
    QPointer<QNetworkReply> reply;
    QPointer<QPushButton> sendButton;
    QPointer<QLabel> statusLine;
};

void AbstractFeedbackWidgetPrivate::onReply(QNetworkReply* r)
{
    r->deleteLater();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QVariant reason = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    if (status.isValid())
        qDebug().noquote() << "feedback status code=" << status.toInt();
    if (reason.isValid())
        qDebug().noquote() << "feedback reason=" << reason.toString();
    const int code = status.toInt();
    const bool accepted = r->error() == QNetworkReply::NoError && code >= 200 && code < 300;
    if (r->error() != QNetworkReply::NoError)
        qDebug().noquote() << "feedback Failed: " << r->errorString();
    else if (!accepted)
        qDebug().noquote() << "feedback Failed: HTTP status" << code;
    else
        qDebug().noquote() << "feedback Success: " << QString::fromUtf8(r->readAll().left(4096));
    reply = nullptr;
    busy = false;
    emit owner->reportFinished(accepted);
    if (accepted) {
        owner->close();
        return;
    }
    // Nothing is lost: the dialog, its fields and the archive stay for another try.
    if (statusLine)
        statusLine->setText(velmor::VeLanguageManager::instance()->getValue(QStringLiteral("Feedback_Send_Failed")));
    if (sendButton)
        sendButton->setEnabled(true);
}

AbstractFeedbackWidget::AbstractFeedbackWidget(QWidget* parent)
    : QDialog(parent)
    , d(std::make_shared<AbstractFeedbackWidgetPrivate>())
{
    d->owner = this;
    velmor::ServiceConfigFiles files = velmor::ServiceConfigFiles::standard();
    int timeout;
    {
        ReportDefaults& values = defaults();
        QMutexLocker lock(&values.mutex);
        if (!values.userConfig.isEmpty() || !values.shippedConfig.isEmpty())
            files = { values.userConfig, values.shippedConfig };
        timeout = values.transferTimeoutMs;
    }
    d->init(timeout, files);
    setAttribute(Qt::WA_DeleteOnClose);
}

AbstractFeedbackWidget::~AbstractFeedbackWidget()
{
    waitForZipTask();
    d->archivePath = archivePath();
}

void AbstractFeedbackWidget::setConfigFiles(const QString& userCopy, const QString& shipped)
{
    ReportDefaults& values = defaults();
    QMutexLocker lock(&values.mutex);
    values.userConfig = userCopy;
    values.shippedConfig = shipped;
}

void AbstractFeedbackWidget::setTransferTimeout(int ms)
{
    ReportDefaults& values = defaults();
    QMutexLocker lock(&values.mutex);
    values.transferTimeoutMs = ms > 0 ? ms : 3000;
}

QString AbstractFeedbackWidget::url() const
{
    return d->url;
}

QString AbstractFeedbackWidget::archivePath() const
{
    QMutexLocker lock(&d->archiveMutex);
    return d->archive;
}

void AbstractFeedbackWidget::setArchivePath(const QString& path)
{
    QMutexLocker lock(&d->archiveMutex);
    d->archive = path;
}

bool AbstractFeedbackWidget::isBusy() const
{
    return d->busy;
}

QString AbstractFeedbackWidget::createPcConfigFile() const
{
    const QString path = appDataLocation() + QStringLiteral("/pcconfig.txt");
    QDir().mkpath(appDataLocation());
    const velmor::SystemMsg msg = velmor::WinSystemInfo::instance()->getSystemMsg();
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Config"));
    settings.setValue(QStringLiteral("operating_system"), QString::fromStdString(msg.osInfo));
    settings.setValue(QStringLiteral("CPU"), QString::fromStdString(msg.cpuInfo));
    settings.setValue(QStringLiteral("CPU_memory"), QString::fromStdString(msg.memoryInfo));
    settings.setValue(QStringLiteral("graphics_card"), QString::fromStdString(msg.gpuInfo));
    settings.endGroup();
    settings.sync();
    return path;
}

QString AbstractFeedbackWidget::getLogFilePath() const
{
    return appDataLocation() + QStringLiteral("/log/");
}

QFileInfoList AbstractFeedbackWidget::getFileInfoList(const QString& folder) const
{
    QFileInfoList list;
    if (!QFileInfo(folder).isDir())
        return list;
    // Links are not followed: only the logs themselves go into a report.
    QDirIterator it(folder, { QStringLiteral("*.log") }, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        list.append(it.fileInfo());
    }
    return list;
}

QDateTime AbstractFeedbackWidget::creationTime(const QFileInfo& info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.metadataChangeTime();
}

QString AbstractFeedbackWidget::getNewestFile(const QString& folder) const
{
    QFileInfoList list = getFileInfoList(folder);
    if (list.isEmpty())
        return QString();
    std::stable_sort(list.begin(), list.end(),
        [](const QFileInfo& a, const QFileInfo& b) { return creationTime(a) < creationTime(b); });
    return list.last().absoluteFilePath();
}

bool AbstractFeedbackWidget::copyLogTail(const QString& from, const QString& to)
{
    // A regular file only, opened without waiting and checked as opened: the
    // open of a named pipe in the log folder would wait for good, and the
    // dialog waits for this copy before it goes.
    std::string why;
    QFile in;
    if (!velmor::openRegularQFile(in, from, &why)) {
        qWarning().noquote() << "feedback: the log" << from << "is not copied:" << QString::fromStdString(why);
        return false;
    }
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 size = in.size();
    if (size > kMaxLogBytes && !in.seek(size - kMaxLogBytes))
        return false;
    QByteArray chunk;
    while (!(chunk = in.read(1 << 16)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

void AbstractFeedbackWidget::zipLogFile(const QString& logFile, const char* what)
{
    if (logFile.isEmpty() || !QFileInfo::exists(logFile)) {
        qDebug().noquote()
            << "createZipFile"
            << QStringLiteral("can not execute %1 newestLogFilePath:%2").arg(QString::fromLatin1(what), logFile);
        return;
    }
    const QFileInfo log(logFile);
    const QString work = appDataLocation() + QLatin1Char('/') + log.completeBaseName();
    // A work folder left by an interrupted report would add its files.
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    copyLogTail(logFile, work + QLatin1Char('/') + log.fileName());
    const QString pcConfig = createPcConfigFile();
    if (QFileInfo::exists(pcConfig)) {
        QFile::remove(work + QStringLiteral("/pcconfig.txt"));
        QFile::rename(pcConfig, work + QStringLiteral("/pcconfig.txt"));
    }
    const QString zip = work + QStringLiteral(".zip");
    VePublicFunc::compressDir(zip, work, true);
    setArchivePath(zip);
    qDebug().noquote() << "feedback config file:" << zip;
    QDir(work).removeRecursively();
}

void AbstractFeedbackWidget::waitForZipTask()
{
    if (d->zipTask.valid())
        d->zipTask.wait();
}

void AbstractFeedbackWidget::startSend(QPushButton* sendButton, QLabel* statusLine,
    const std::function<QByteArray()>& user, const std::function<QByteArray()>& description)
{
    if (d->busy)
        return; // one report at a time: a second click sends nothing more
    d->busy = true;
    d->sendButton = sendButton;
    d->statusLine = statusLine;
    if (sendButton)
        sendButton->setEnabled(false);
    if (statusLine)
        statusLine->clear();
    if (d->archiveBuilt) {
        post(user(), description(), archivePath());
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    d->zipTask = done->get_future().share();
    AbstractFeedbackWidget* dialog = this;
    QPointer<AbstractFeedbackWidget> guard(this);
    QThreadPool::globalInstance()->start([dialog, guard, done, user, description] {
        // The dialog waits for this task before it goes, so it is alive here.
        dialog->createZipFile();
        QMetaObject::invokeMethod(
            dialog,
            [guard, user, description] {
                if (!guard)
                    return;
                guard->d->archiveBuilt = true;
                guard->post(user(), description(), guard->archivePath());
            },
            Qt::QueuedConnection);
        done->set_value();
    });
}

void AbstractFeedbackWidget::post(const QByteArray& user, const QByteArray& description, const QString& archive)
{
    if (d->reply)
        return; // a report is already on its way
    d->busy = true;
    const QUrl address(d->url, QUrl::TolerantMode);
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qDebug().noquote() << "post"
                       << "feedback post url:" << address.toString();

    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto addText = [body](const char* name, const QByteArray& value) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value);
        body->append(part);
    };
    addText("title",
        VePublicFunc::isQuindleProject() ? QByteArrayLiteral("Quindle Studio") : QByteArrayLiteral("StudioOV"));
    addText("platform", QByteArrayLiteral("Linux"));
    // Without an archive (no log found) the report goes without a file part.
    if (!archive.isEmpty() && QFileInfo(archive).isFile()) {
        auto* file = new QFile(archive, body);
        if (file->open(QIODevice::ReadOnly)) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                QStringLiteral("form-data; name=\"file\"; filename=\"%1\"")
                    .arg(headerSafe(QFileInfo(archive).fileName())));
            part.setBodyDevice(file);
            body->append(part);
        }
    }
    addText("version", QByteArrayLiteral(VE_VERSION_NAME));
    addText("fault_type", QByteArray());
    addText("device", QByteArray());
    addText("user", user);
    addText("description", description);
    QNetworkReply* reply = d->manager->post(request, body);
    body->setParent(reply);
    d->reply = reply;
}
