/*
 * Runs the update cycle in two stages that meet in one shared private object. A check sends a GET
 * whose finished reply comes back through the event loop, is validated field by field and is
 * stored as the announcement (size, digests, address). A download then runs on a pool thread,
 * hashes the bytes while writing them and sets the verified flag that update() needs before it
 * hands out the path. The order is init(), check, download, update(); the check runs init() itself
 * when there is no network manager yet. Signals of a running download are emitted from the pool
 * thread.
 */
#include "external/qt_module/updateworker/updateworker.h"

#include "base/winsysteminfo.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"
#include "ve_common/std_utils/wholenumber.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>
#include <atomic>
#include <future>

namespace velmor {

namespace {
// Built-in check address; "update"."post_url" of the configuration replaces it.
const char* const kDefaultCheckAddress = "https://service.velmor.example/app/v1/check/update";
// The name is fixed, so a new download overwrites the previous package and init() can find a
// leftover.
const char* const kPackageName = "update.pkg";
// Also caps what is read of a configuration file; JSON cut off at this length fails to parse and
// counts as broken.
constexpr qint64 kMaxCheckReply = 1024 * 1024;
// Larger announcements are refused as hostile.
constexpr qint64 kMaxPackageSize = qint64(1) << 40;

// Accepts lowercase digits only, because the digests are later compared as text with toHex(),
// which writes lowercase: "ab" passes for length 2, "AB" does not.
bool isHex(const QString& text, int length)
{
    if (text.size() != length)
        return false;
    for (const QChar c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}
// TLS 1.2 or later with the server's certificate verified; redirects are not
// followed (a redirect could leave HTTPS).
QNetworkRequest verifiedRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
    // With this policy a 3xx reply ends without a network error, so both users of the request must
    // test the HTTP status themselves.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}
} // namespace

// State shared by the object and its pool task. The task holds its own shared_ptr, so this
// outlives the last line of the task even when the UpdateWorker is already being destroyed.
class UpdateWorkerPrivate {
public:
    explicit UpdateWorkerPrivate(UpdateWorker* q)
        : q(q)
    {
    }
    ~UpdateWorkerPrivate() { delete manager; }

    // Not owned. The pool task emits signals through it, which is why ~UpdateWorker() waits for
    // the task.
    UpdateWorker* q;
    QNetworkAccessManager* manager = nullptr;
    // Empty after a configuration with an empty "post_url"; the built-in address then stands in
    // for it.
    QString checkAddress;
    QString title;
    QString platform;
    QString language;
    QString announcedMd5;
    QString announcedSha256;
    QString downloadAddress;
    QString updateFolder;
    QString appName;
    // 0 until a check has stored an announcement; download() refuses to start on that.
    qint64 announcedSize = 0;
    int ignoredVersion = 0;
    int currentVersion = 0;
    // Atomic because the owner sets it while the download loop on the pool thread polls it.
    std::atomic<bool> stop { false };
    // True only after a download passed the size and digest tests; a new announcement or a new
    // download clears it.
    std::atomic<bool> verified { false };
    QString tenantId;
    QString userConfig;
    QString shippedConfig;
    int stallTimeoutMs = 15000;
    // Invalid until the first download is started, so valid() has to be asked before any wait.
    std::shared_future<void> task;

    QString getUpdateFile() const { return QString::fromLatin1(kPackageName); }
    // The two-argument arg() replaces both markers in one pass, so a "%2" inside the folder name
    // is left alone.
    QString packagePath() const { return QStringLiteral("%1/%2").arg(updateFolder, getUpdateFile()); }
    void init();
    void loadConfig();
    QJsonObject readConfigRoot(bool* ok) const;
    void handleReply(QNetworkReply* reply);
    void runDownload(const std::function<void(int)>& progress);
    void finishDownload(UpdateWorker::EM_UPDATE_ERROR_TYPE error);
};

// Returns the root object of the first file that opens and parses, the user copy before the
// shipped one. The files are not merged: a user copy without an "update" section hides the one in
// the shipped file. When neither is usable the result is an empty object and `ok` is false.
QJsonObject UpdateWorkerPrivate::readConfigRoot(bool* ok) const
{
    *ok = false;
    for (const QString& path : { userConfig, shippedConfig }) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << QStringLiteral("config file:%1 open failed").arg(path);
            continue;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxCheckReply), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qWarning().noquote() << "parse json failed" << path;
            continue;
        }
        *ok = true;
        return doc.object();
    }
    return {};
}

// Runs after init() has set the built-in values, so each early return or absent key leaves those
// in force.
void UpdateWorkerPrivate::loadConfig()
{
    bool ok = false;
    const QJsonObject root = readConfigRoot(&ok);
    if (!ok) {
        qWarning().noquote() << "update config: none readable, built-in values kept";
        return;
    }
    const QJsonValue update = root.value("update");
    if (!update.isObject())
        return;
    const QJsonObject obj = update.toObject();
    // An absent key keeps the address, while an empty or non-string value clears it, which again
    // leads to the built-in one.
    if (obj.contains("post_url")) {
        const QString address = obj.value("post_url").toString();
        if (address.isEmpty())
            checkAddress.clear();
        else if (UpdateWorker::isAllowedAddress(address))
            checkAddress = address;
        else
            qWarning().noquote() << "update config: check address refused (HTTPS only):" << address;
    }
    if (obj.contains("ignore_version")) {
        int32_t v = 0;
        ignoredVersion = wholeInt32(obj.value("ignore_version").toDouble(0), v) ? v : 0;
    }
}

void UpdateWorkerPrivate::init()
{
    // Queued delivery from the pool thread looks the argument type up by name, and the signal
    // spells it with its namespace, so both spellings are registered.
    qRegisterMetaType<UpdateWorker::EM_UPDATE_ERROR_TYPE>("UpdateWorker::EM_UPDATE_ERROR_TYPE");
    qRegisterMetaType<UpdateWorker::EM_UPDATE_ERROR_TYPE>("velmor::UpdateWorker::EM_UPDATE_ERROR_TYPE");
    checkAddress = QString::fromLatin1(kDefaultCheckAddress);
    platform = QStringLiteral("Linux");
    if (language.isEmpty())
        language = QStringLiteral("US");
    appName = QCoreApplication::applicationName();
    // Must be set before packagePath() is called, which builds on this folder.
    updateFolder = q->getUpdatePath();
    const QString leftover = packagePath();
    // A package from an earlier run has no announcement in memory to be checked against, so it is
    // removed.
    if (QFileInfo::exists(leftover)) {
        qInfo().noquote() << QStringLiteral("updateFile:%1 exists remove it").arg(leftover);
        QFile::remove(leftover);
    }
    // init() may run again; the old manager goes first so that a single one stays connected.
    delete manager;
    manager = new QNetworkAccessManager;
    manager->setTransferTimeout(stallTimeoutMs);
    // With `q` as context the handler runs in its thread and is disconnected when it is destroyed.
    QObject::connect(
        manager, &QNetworkAccessManager::finished, q, [this](QNetworkReply* reply) { handleReply(reply); },
        Qt::QueuedConnection);
    loadConfig();
}

// Ends in exactly one signal: checkFailed, showLatestDialog or showUpdateDialog.
void UpdateWorkerPrivate::handleReply(QNetworkReply* reply)
{
    // Scheduled first so that every return below is covered; the reply stays readable until
    // control is back in the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QString reason = reply->errorString();
        qWarning().noquote() << "update check failed:" << reason;
        emit q->checkFailed(reason);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // One byte more than allowed is asked for, so an oversized body shows itself: 1,048,577 bytes
    // read is above the limit of 1,048,576.
    const QByteArray body = reply->read(kMaxCheckReply + 1);
    if (status < 200 || status > 299 || body.size() > kMaxCheckReply) {
        qWarning().noquote() << "update check failed: status" << status << "body bytes" << body.size();
        emit q->checkFailed(QStringLiteral("HTTP %1").arg(status));
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning().noquote() << "update check failed: reply is no JSON object";
        emit q->checkFailed(QStringLiteral("no JSON object"));
        return;
    }
    const QJsonObject obj = doc.object();
    qDebug().noquote() << "update network access finished result content:"
                       << QJsonDocument(obj).toJson(QJsonDocument::Compact);
    const QJsonValue codeValue = obj.value("version_code");
    int32_t code = -1;
    // A version sent as a string, such as "12", is refused here, as are fractions and negative
    // numbers.
    if (!codeValue.isDouble() || !wholeInt32(codeValue.toDouble(), code) || code < 0) {
        qWarning().noquote() << "update check failed: version_code missing or not a whole number";
        emit q->checkFailed(QStringLiteral("version_code"));
        return;
    }
    if (!UpdateWorker::isNewer(currentVersion, code)) {
        emit q->showLatestDialog();
        return;
    }
    bool sizeOk = false;
    // Going through QVariant accepts the size as a JSON number or as a decimal string; a missing
    // key leaves sizeOk false.
    const qint64 size = obj.value("size").toVariant().toLongLong(&sizeOk);
    const QString md5 = obj.value("md5").toString().trimmed();
    const QString sha256 = obj.value("sha256").toString().trimmed();
    const QString uri = obj.value("release_uri").toString();
    QString problem;
    if (!sizeOk || size <= 0 || size > kMaxPackageSize)
        problem = QStringLiteral("size");
    else if (!isHex(sha256, 64))
        problem = QStringLiteral("sha256");
    else if (!md5.isEmpty() && !isHex(md5, 32))
        problem = QStringLiteral("md5");
    else if (!UpdateWorker::isAllowedAddress(uri))
        problem = QStringLiteral("release_uri");
    if (!problem.isEmpty()) {
        qWarning().noquote() << "update check failed: announcement refused, bad" << problem;
        emit q->checkFailed(problem);
        return;
    }
    // Stored only once all fields have passed, so a refused reply never leaves half of a new
    // announcement mixed with an older one.
    announcedSize = size;
    announcedMd5 = md5;
    announcedSha256 = sha256;
    downloadAddress = uri;
    // A file already in the folder was checked against the previous digests, so it no longer
    // counts as verified.
    verified = false;
    const QString text = QStringLiteral("%1 %2 Update\n").arg(appName, obj.value("version_name").toString())
        + obj.value("description").toString();
    // Sent for a skipped version too; the first argument tells the receiver, which decides whether
    // to show anything.
    emit q->showUpdateDialog(code == ignoredVersion, code, text);
}

// Last step of a download that ran to an outcome. The file is removed and the flag set before the
// signal, so a slot calling update() already sees the final state.
void UpdateWorkerPrivate::finishDownload(UpdateWorker::EM_UPDATE_ERROR_TYPE error)
{
    if (error != UpdateWorker::EM_NO_ERROR) {
        const bool removed = QFile::remove(packagePath());
        qWarning().noquote() << "update download refused, error" << int(error) << "package removed:" << removed;
    }
    verified = (error == UpdateWorker::EM_NO_ERROR);
    emit q->downloadStateChanged(false, error);
}

// Body of the pool task. Reads the reply in a polling loop, hashes and writes each piece, then
// judges the whole. `progress` is called on this thread, not on the caller's.
void UpdateWorkerPrivate::runDownload(const std::function<void(int)>& progress)
{
    const QString path = packagePath();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << QStringLiteral("file:%1 open failed").arg(path);
        emit q->downloadStateChanged(false, UpdateWorker::EM_PATH_NOT_WRITABLE);
        return;
    }
    emit q->downloadStateChanged(true, UpdateWorker::EM_NO_ERROR);

    // A manager can be used only in the thread it lives in, so the one made by init() cannot serve
    // here.
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(verifiedRequest(QUrl(downloadAddress)));

    QCryptographicHash sha(QCryptographicHash::Sha256);
    QCryptographicHash md5(QCryptographicHash::Md5);
    qint64 written = 0;
    bool tooLong = false;
    bool failed = false;
    bool writeFailed = false;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    for (;;) {
        if (stop) {
            qInfo().noquote() << QStringLiteral("file:%1 stop download").arg(path);
            break;
        }
        // This thread has no event loop of its own; without this call the reply would neither
        // receive data nor finish.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QByteArray bytes = reply->readAll();
        if (!bytes.isEmpty()) {
            sinceProgress.restart();
            // Bytes still allowed. With 1,000 announced and 900 written, a piece of 300 is cut to
            // 100 and tooLong is set. The cast to int is reached only when room is below the size
            // of the piece, so it cannot overflow.
            const qint64 room = announcedSize - written;
            const QByteArray part = bytes.size() > room ? bytes.left(int(room)) : bytes;
            tooLong = bytes.size() > room;
            if (file.write(part) != part.size()) {
                qWarning().noquote() << QStringLiteral("readSize:%1 is not equal to writeSize").arg(part.size());
                writeFailed = true;
                break;
            }
            sha.addData(part);
            md5.addData(part);
            written += part.size();
            // 512 of 2,048 bytes gives 25. The divisor is above 0 because download() checked it.
            if (progress)
                progress(int(float(written) * 100.0f / float(announcedSize)));
            if (tooLong) {
                qWarning().noquote()
                    << QStringLiteral("file:%1 longer than announced size %2, stopped").arg(path).arg(announcedSize);
                break;
            }
            // The end of the reply is looked at only after an empty read, so data that arrived
            // together with the end is not lost.
            continue;
        }
        if (reply->isFinished()) {
            if (reply->error() != QNetworkReply::NoError) {
                qWarning().noquote()
                    << QStringLiteral("file:%1 download error code:%2").arg(path).arg(int(reply->error()));
                failed = true;
            } else {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // A redirect such as 302 carries no network error and is caught here.
                if (status < 200 || status > 299) {
                    qWarning().noquote() << QStringLiteral("file:%1 download HTTP status:%2").arg(path).arg(status);
                    failed = true;
                } else {
                    qInfo().noquote() << QStringLiteral("file:%1 download finished").arg(path);
                }
            }
            break;
        }
        // Counts from the last received bytes, not from the start, so a slow but steady transfer
        // may take any time.
        if (sinceProgress.elapsed() > stallTimeoutMs) {
            qWarning().noquote() << QStringLiteral("file:%1 download stalled for %2 ms").arg(path).arg(stallTimeoutMs);
            failed = true;
            break;
        }
        // Keeps the loop from spinning while nothing arrives.
        QThread::msleep(20);
    }
    file.close();
    reply->abort();
    delete reply;

    // Tested before any outcome, so a stop that comes in after the last byte still discards the
    // file. No downloadStateChanged is emitted on this path.
    if (stop) {
        const bool removed = QFile::remove(path);
        qInfo().noquote() << "download finished but is stop download remove update file:"
                          << (removed ? "true" : "false");
        return;
    }
    // A failed write to the disk is reported under the same code as a failed transfer.
    if (failed || writeFailed) {
        finishDownload(UpdateWorker::EM_NETWORK_ERROR);
        return;
    }
    const QString gotSha = QString::fromLatin1(sha.result().toHex());
    const QString gotMd5 = QString::fromLatin1(md5.result().toHex());
    // tooLong is needed beside the length test: for 1,200 bytes sent against 1,000 announced,
    // written stops at 1,000 and looks right. The MD5 counts only when one was announced.
    if (tooLong || written != announcedSize || gotSha != announcedSha256
        || (!announcedMd5.isEmpty() && gotMd5 != announcedMd5)) {
        qWarning().noquote() << QStringLiteral("file:%1 refused: %2 of %3 bytes, sha256 %4, md5 %5")
                                    .arg(path)
                                    .arg(written)
                                    .arg(announcedSize)
                                    .arg(gotSha, gotMd5);
        finishDownload(UpdateWorker::EM_INVALID_PACKAGE);
        return;
    }
    finishDownload(UpdateWorker::EM_NO_ERROR);
}

UpdateWorker::UpdateWorker(QObject* parent)
    : QObject(parent)
    , d(std::make_shared<UpdateWorkerPrivate>(this))
{
    d->userConfig = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/config.json";
    d->shippedConfig = QCoreApplication::applicationDirPath() + "/../Resources/config.json";
}

UpdateWorker::~UpdateWorker()
{
    // The flag must be set before the wait, or the wait would last for the rest of the transfer.
    d->stop = true;
    if (d->task.valid())
        d->task.wait();
}

void UpdateWorker::setConfigFiles(const QString& userFile, const QString& shippedFile)
{
    d->userConfig = userFile;
    d->shippedConfig = shippedFile;
}

void UpdateWorker::setStallTimeout(int ms)
{
    d->stallTimeoutMs = ms;
    // Before init() there is no manager; init() then applies the stored value to the one it
    // creates.
    if (d->manager)
        d->manager->setTransferTimeout(ms);
}

void UpdateWorker::init()
{
    d->init();
}

QString UpdateWorker::checkAddress() const
{
    return d->checkAddress.isEmpty() ? QString::fromLatin1(kDefaultCheckAddress) : d->checkAddress;
}

void UpdateWorker::checkSoftwareVersion()
{
    if (!d->manager)
        init();
    if (d->checkAddress.isEmpty())
        d->checkAddress = QString::fromLatin1(kDefaultCheckAddress);
    const QString param = "title=" + d->title + "&p=" + d->platform + "&language=" + d->language;
    qDebug().noquote() << "check for update param:" << param;
    QUrl url(d->checkAddress);
    // Replaces any query that the configured address already had.
    url.setQuery(param, QUrl::TolerantMode);
    QNetworkRequest request = verifiedRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    if (!d->tenantId.isEmpty())
        request.setRawHeader("Tenant-ID", d->tenantId.toUtf8());
    // The answer arrives later in handleReply() through the manager's finished signal.
    QNetworkReply* reply = d->manager->get(request);
    // A reply larger than any real announcement is cut off.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Aborting finishes the reply with an error, so the user of the class gets checkFailed.
        if (received > kMaxCheckReply)
            reply->abort();
    });
}

void UpdateWorker::setIgnoreVersion(int code)
{
    // A broken user copy is kept as it is (nothing recorded); a missing one
    // starts from the shipped file.
    if (QFileInfo::exists(d->userConfig)) {
        QFile current(d->userConfig);
        const bool opened = current.open(QIODevice::ReadOnly);
        // A file that does not open is parsed as empty, which is no object, and so takes the same
        // way out as broken JSON.
        const QJsonDocument doc = QJsonDocument::fromJson(opened ? current.read(kMaxCheckReply) : QByteArray());
        if (!doc.isObject()) {
            qWarning().noquote() << "json parse failed, ignored version not recorded" << d->userConfig;
            return;
        }
    }
    bool ok = false;
    QJsonObject root = d->readConfigRoot(&ok);
    // Other keys of the section, and of the root, are carried over into the written file.
    QJsonObject update = root.value("update").toObject();
    // The user copy hides the shipped file once it exists, so a new section also records the
    // address in use.
    if (!root.value("update").isObject())
        update.insert("post_url", d->checkAddress);
    update.insert("ignore_version", code);
    root.insert("update", update);
    QDir().mkpath(QFileInfo(d->userConfig).absolutePath());
    // Writes to a temporary file that replaces the real one in commit(), so a failed write leaves
    // the old configuration intact.
    QSaveFile file(d->userConfig);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << QStringLiteral("config file:%1 open failed").arg(d->userConfig);
        return;
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!file.commit())
        qWarning().noquote() << QStringLiteral("config file:%1 write failed").arg(d->userConfig);
}

// Gives the value loadConfig() last took from the file, 0 before that.
int UpdateWorker::ignoredVersion() const
{
    return d->ignoredVersion;
}
void UpdateWorker::setTitle(const QString& title)
{
    d->title = title;
}
QString UpdateWorker::getTitle() const
{
    return d->title;
}

// Stored in the settings for later runs, where init() reads it back, and applied at once to this
// one.
void UpdateWorker::setUpdatePath(const QString& folder)
{
    QSettings settings("Velmor", QCoreApplication::applicationName());
    settings.setValue("UpdatePath", folder);
    d->updateFolder = folder;
}

QString UpdateWorker::getUpdatePath() const
{
    QSettings settings("Velmor", QCoreApplication::applicationName());
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/update";
    return settings.value("UpdatePath", fallback).toString();
}

void UpdateWorker::setVersion(int code)
{
    d->currentVersion = code;
}
int UpdateWorker::getVersion() const
{
    return d->currentVersion;
}
void UpdateWorker::setLanguage(const QString& language)
{
    d->language = language;
}
QString UpdateWorker::getLanguage() const
{
    return d->language;
}
void UpdateWorker::setTenantId(const QString& id)
{
    d->tenantId = id;
}

// Uses the size from the last announcement, so it says something about space only after a
// successful check. download() does not call it.
UpdateWorker::EM_UPDATE_ERROR_TYPE UpdateWorker::checkCondition() const
{
    const QFileInfo info(d->updateFolder);
    if (d->updateFolder.isEmpty() || !info.isDir())
        return EM_PATH_NOT_EXISTS;
    if (!QtCommonFunction::isWritable(d->updateFolder))
        return EM_PATH_NOT_WRITABLE;
    const double free = double(WinSystemInfo::getFreeSpace(d->updateFolder.toStdString()));
    // Asks for more than 1.4 times the package: for 1,000 bytes, 1,400 free is still refused.
    if (free <= 1.4 * double(d->announcedSize))
        return EM_NO_SPACE;
    return EM_NO_ERROR;
}

void UpdateWorker::download(std::function<void(int)> progress)
{
    // A wait of zero merely polls. Two tasks at once would write the same file and share one stop
    // flag.
    if (d->task.valid() && d->task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        qWarning().noquote() << "update download already running";
        return;
    }
    // Reset only after the test above; earlier it would cancel a stop meant for the task still
    // running.
    d->stop = false;
    d->verified = false;
    if (!isAllowedAddress(d->downloadAddress) || d->announcedSize <= 0 || d->announcedSha256.isEmpty()) {
        qWarning().noquote() << "update download refused: no valid announcement" << d->downloadAddress;
        emit downloadStateChanged(false, EM_NETWORK_ERROR);
        return;
    }
    // Held by shared_ptr because a promise cannot be copied, while a task stored as std::function
    // must be.
    auto promise = std::make_shared<std::promise<void>>();
    d->task = promise->get_future().share();
    std::shared_ptr<UpdateWorkerPrivate> priv = d;
    QThreadPool::globalInstance()->start([priv, progress, promise] {
        priv->runDownload(progress);
        // Comes last: it releases ~UpdateWorker(), after which the task must not touch `q`.
        promise->set_value();
    });
}

void UpdateWorker::stopDownload()
{
    // Returns at once; the loop sees the flag on its next round and removes the partial file.
    d->stop = true;
}

QString UpdateWorker::packagePath() const
{
    return d->packagePath();
}

QString UpdateWorker::update() const
{
    const QString path = d->packagePath();
    qDebug().noquote() << QStringLiteral("update file:%1").arg(path);
    if (!d->verified || !QFileInfo::exists(path)) {
        qWarning().noquote() << QStringLiteral("update file:%1 is not exists or not verified").arg(path);
        return {};
    }
    // A length other than the announced one shows that the file was altered after its check.
    if (QFileInfo(path).size() != d->announcedSize) {
        qWarning().noquote() << QStringLiteral("update file:%1 changed since it was verified").arg(path);
        return {};
    }
    qInfo().noquote() << "update package ready for the user:" << path;
    return path;
}

bool UpdateWorker::isNewer(int current, int code)
{
    // Equal codes are not newer: 5 against 5 leads to showLatestDialog.
    return code > current;
}

bool UpdateWorker::isAllowedAddress(const QString& address)
{
    // One rule for the configured check address, the announced package address and the start of a
    // download.
    return QtCommonFunction::isServiceAddressAllowed(address);
}

} // namespace velmor
