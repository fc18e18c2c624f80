/*
 * Keeps the run's usage record in memory, writes it to the counter file and posts that file to the
 * service. Changes of the record mark it dirty under the mutex and are written about a second
 * later, while click counts and the quit are written at once. One-second timers in the manager's
 * thread count the time spent on pages, and quitProgram copies the totals into the record. The
 * post blocks its calling thread, releases the mutex while it waits for the network, and deletes
 * the file after a success if its content is still what was sent.
 */
#include "app/feedback/feedbackmanager.h"

#include "app/feedback/feedbackimp.h"
#include "app/feedback/serviceconfig.h"
#include "external/qt_module/qt_utils/networkquit.h"
#include "external/qt_module/qt_utils/qtcommonfunction.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {
const char* const kDefaultUrl = "https://service.velmor.example/app/v1/tracks/insert";
// quitProgram parses Software_Start_time with this format, so whoever sets that field must write
// it the same way; otherwise the stay is recorded as "0".
const char* const kStamp = "yyyy-MM-dd hh:mm:ss";
// The whole post may take this many transfer time-outs.
constexpr int kPostDeadlineFactor = 4;
// Changes of the record within this time are written to its file together.
constexpr int kSaveDelayMs = 1000;

bool allowedUrl(const QString& address)
{
    return velmor::QtCommonFunction::isServiceAddressAllowed(address);
}
} // namespace

// Held through a shared pointer so that a delayed write, which keeps a weak one, can tell whether
// the manager still exists.
class FeedbackManagerPrivate {
public:
    FeedbackManager* owner = nullptr;
    FeedBackImp* store = nullptr;
    // Guards the record and the counter file: callers change the record from
    // the GUI thread and the import worker, the start-up post reads and
    // deletes the file from a pool thread.
    mutable QMutex mutex;
    BuriedPointParam record;
    // Keyed by the EM_TIMER_TYPE value. Filled in the constructor and not changed afterwards; the
    // timers are children of the manager.
    QMap<int, QTimer*> timers;
    QString url = QString::fromLatin1(kDefaultUrl);
    int websiteClicks = 0;
    int updateClicks = 0;
    int feedbackClicks = 0;
    int faqClicks = 0;
    int editorSeconds = 0;
    int renderParameterSeconds = 0;
    int renderTaskSeconds = 0;
    QString userConfig;
    QString shippedConfig;
    // Limits the reachability test and the transfer, and is multiplied for the whole wait: 3000 ms
    // allows 12000 ms in all.
    int postTimeoutMs = 3000;

    // A click count or the quit is written at once (with whatever is pending).
    void save()
    {
        // Set first because flushLocked does nothing for a clean record. A delayed write still
        // outstanding then finds the flag cleared and writes nothing.
        dirty = true;
        flushLocked();
    }
    // A change of the record (an import changes it once an item, and each
    // write holds every item imported so far) is written once for every
    // change made within kSaveDelayMs. Whatever reads the file first writes
    // what is pending (flushLocked), and so does the manager's end. Called
    // with `mutex` held, as is flushLocked.
    void saveSoon()
    {
        // A write is already due and will include this change. The delay is not restarted: changes
        // at 0, 300 and 900 ms are written together at about 1000 ms, so a steady stream of
        // changes cannot postpone the write for ever.
        if (dirty)
            return;
        dirty = true;
        const std::weak_ptr<FeedbackManagerPrivate> self = weakSelf;
        // The caller may be a worker thread without an event loop, where a timer would not fire,
        // so the timer is started in the owner's thread.
        QMetaObject::invokeMethod(
            owner,
            [self] {
                QTimer::singleShot(kSaveDelayMs, [self] {
                    // Fails once the manager is gone, and then there is nothing left to write
                    // because the destructor has flushed. The mutex is taken here since the
                    // caller's lock was released long ago.
                    if (const auto d = self.lock()) {
                        QMutexLocker lock(&d->mutex);
                        d->flushLocked();
                    }
                });
            },
            Qt::QueuedConnection);
    }
    void flushLocked()
    {
        if (!dirty)
            return;
        dirty = false;
        store->saveJsonToConfig(record);
    }
    bool dirty = false;
    std::weak_ptr<FeedbackManagerPrivate> weakSelf;
};

FeedbackManager* FeedbackManager::instance()
{
    const velmor::ServiceConfigFiles files = velmor::ServiceConfigFiles::standard();
    // Constructed once, by the first call, so file paths worked out in later calls have no effect.
    // The thread of that first call becomes the manager's thread and needs a running event loop
    // for the timers, delayed writes and callbacks.
    static FeedbackManager manager(files.user, files.shipped);
    return &manager;
}

FeedbackManager::FeedbackManager(const QString& userConfig, const QString& shippedConfig, QObject* parent)
    : QObject(parent)
    , d(std::make_shared<FeedbackManagerPrivate>())
{
    d->owner = this;
    // Must be set before the first change of the record: with an empty weak pointer the delayed
    // write would do nothing.
    d->weakSelf = d;
    d->userConfig = userConfig;
    d->shippedConfig = shippedConfig;
    // The user's file is listed before the shipped one, and the built-in address is passed along
    // as the last argument.
    d->url = velmor::loadServiceUrl({ userConfig, shippedConfig }, QStringLiteral("buriedpoint"), d->url);
    qInfo().noquote() << "init" << QStringLiteral("buriedpoint url:%1").arg(d->url);
    d->store = new FeedBackImp(this);
    // Creates one timer for each value between the two ends, so the page types must stay
    // consecutive, with these two as first and last.
    for (int key = EM_EDITOR_PAGE; key <= EM_RENDER_TASK_PAGE; ++key) {
        auto* timer = new QTimer(this);
        timer->setInterval(1000);
        connect(timer, &QTimer::timeout, this, &FeedbackManager::onTimeOut);
        d->timers.insert(key, timer);
    }
}

FeedbackManager::~FeedbackManager()
{
    // Writes what is still waiting for its delay. The store is a child object and is deleted after
    // this body, so it can still be used here.
    QMutexLocker lock(&d->mutex);
    d->flushLocked();
}

BuriedPointParam FeedbackManager::getBuriedPointParam() const
{
    // The copy is made under the lock, so the caller gets a consistent record that later changes
    // do not touch.
    QMutexLocker lock(&d->mutex);
    return d->record;
}

void FeedbackManager::setBuriedPointParam(const BuriedPointParam& param)
{
    QMutexLocker lock(&d->mutex);
    d->record = param;
    d->saveSoon();
}

void FeedbackManager::updateBuriedPointParam(const std::function<void(BuriedPointParam&)>& change)
{
    QMutexLocker lock(&d->mutex);
    // Runs with the mutex held, which is not recursive: the function must not call a method of
    // this manager that locks, or it waits for itself. It should also be short, as other callers
    // wait meanwhile.
    change(d->record);
    d->saveSoon();
}

// Generates a setter and a getter for each menu counter. The setter takes the new total, not an
// increment, and mirrors it as text in the record: setFaqClickedCount(3) sets faqClicks to 3 and
// Menu_FAQ_Click to "3", then writes the file.
#define VE_CLICK_COUNTER(Name, member, field)                                                                          \
    void FeedbackManager::set##Name##ClickedCount(int count)                                                           \
    {                                                                                                                  \
        QMutexLocker lock(&d->mutex);                                                                                  \
        d->member = count;                                                                                             \
        d->record.global.field = QString::number(count);                                                               \
        d->save();                                                                                                     \
    }                                                                                                                  \
    int FeedbackManager::get##Name##ClickedCount() const                                                               \
    {                                                                                                                  \
        return d->member;                                                                                              \
    }
VE_CLICK_COUNTER(Website, websiteClicks, Menu_OfficialWebsite_Click)
VE_CLICK_COUNTER(Update, updateClicks, Menu_Update_Click)
VE_CLICK_COUNTER(Feedback, feedbackClicks, Menu_Feedback_Click)
VE_CLICK_COUNTER(Faq, faqClicks, Menu_FAQ_Click)
#undef VE_CLICK_COUNTER

void FeedbackManager::setTimerStatusChange(EM_TIMER_TYPE type, bool start)
{
    // A QTimer may be started and stopped only in its own thread, so the request is queued there.
    // It takes effect when that thread's event loop runs, so isTimerActive can still give the old
    // state right after this call.
    QMetaObject::invokeMethod(
        this,
        [this, type, start] {
            QTimer* timer = d->timers.value(int(type), nullptr);
            if (!timer)
                return;
            if (start)
                timer->start();
            else
                timer->stop();
        },
        Qt::QueuedConnection);
}

bool FeedbackManager::isTimerActive(EM_TIMER_TYPE type) const
{
    // An unknown type has no timer and counts as inactive.
    const QTimer* timer = d->timers.value(int(type), nullptr);
    return timer && timer->isActive();
}

void FeedbackManager::onTimeOut()
{
    // Finds the page by the timer that fired; any other sender gives -1 and counts nothing. Only
    // full seconds count, since starting a timer begins a new interval: a visit of 2.7 seconds
    // adds 2.
    const int key = d->timers.key(qobject_cast<QTimer*>(sender()), -1);
    if (key == EM_EDITOR_PAGE)
        ++d->editorSeconds;
    else if (key == EM_RENDER_PARAMETER_PAGE)
        ++d->renderParameterSeconds;
    else if (key == EM_RENDER_TASK_PAGE)
        ++d->renderTaskSeconds;
}

int FeedbackManager::staySeconds(EM_TIMER_TYPE type) const
{
    switch (type) {
    case EM_EDITOR_PAGE:
        return d->editorSeconds;
    case EM_RENDER_PARAMETER_PAGE:
        return d->renderParameterSeconds;
    case EM_RENDER_TASK_PAGE:
        return d->renderTaskSeconds;
    }
    // Reached for a value outside the three page types.
    return 0;
}

void FeedbackManager::quitProgram()
{
    // Called in the manager's thread, this stops the timers at once, before the totals are read
    // below; from another thread the stop is queued.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (QTimer* timer : qAsConst(d->timers))
                timer->stop();
        },
        Qt::AutoConnection);
    QMutexLocker lock(&d->mutex);
    d->record.page.Editor_Page_Stay = QString::number(d->editorSeconds);
    d->record.page.Render_Parameter_Page_Stay = QString::number(d->renderParameterSeconds);
    d->record.page.Render_Task_Page_Stay = QString::number(d->renderTaskSeconds);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime start = QDateTime::fromString(d->record.detail.Software_Start_time, kStamp);
    QSettings counts(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/user.ini", QSettings::IniFormat);
    // The file holds the number for the next quit. The first quit finds no entry, reports 1 and
    // stores 2; the second reports 2 and stores 3.
    const int n = counts.value("normalquit", 1).toInt();
    counts.setValue("normalquit", n + 1);
    d->record.detail.Software_Close_time = now.toString(kStamp);
    // An empty or malformed start time makes start invalid, and the stay is then "0".
    d->record.page.Software_Stay = start.isValid() ? getPassSecond(now, start) : QStringLiteral("0");
    d->record.global.Software_Close_Click = QString::number(n);
    // Written at once, because the event loop may not run long enough for a delayed write when the
    // program ends.
    d->save();
}

void FeedbackManager::postBuriedPointData(std::function<void()> callback)
{
    // Every way out of this method calls this once, on success as on failure, so the callback
    // tells that the attempt is over and not how it went. It is queued to the manager's thread,
    // whatever thread the post runs in, and an empty function is accepted.
    const auto runCallback = [this, callback] {
        QMetaObject::invokeMethod(
            this,
            [callback] {
                if (callback)
                    callback();
            },
            Qt::QueuedConnection);
    };
    const QUrl url(d->url);
    // Checked before any network access, so a refused address is not even probed.
    if (!allowedUrl(d->url)) {
        qWarning().noquote() << "postBuriedPointData"
                             << "url refused:" << d->url;
        runCallback();
        return;
    }
    // A port given in the address wins; without one, https gives 443 and any other scheme 80.
    const quint16 port = quint16(url.port(url.scheme() == "https" ? 443 : 80));
    if (!velmor::QtCommonFunction::networkNormal(url.host(), port, d->postTimeoutMs)) {
        qWarning().noquote() << "postBuriedPointData"
                             << "network is abnormal";
        runCallback();
        return;
    }
    QByteArray sent;
    {
        // Flushing and reading under one lock makes the bytes include the latest changes, with no
        // write in between. The lock ends with this block, so the record can still be changed
        // during the network wait.
        QMutexLocker lock(&d->mutex);
        d->flushLocked();
        sent = d->store->getJsonDataFromConfig();
    }
    // Covers a missing file as well as one that cannot be read or is too large.
    if (sent.isEmpty()) {
        qWarning().noquote() << "postBuriedPointData"
                             << "nothing to post";
        runCallback();
        return;
    }
    if (velmor::NetworkQuit::quitting()) {
        qWarning().noquote() << "postBuriedPointData"
                             << "cancelled: the program quits - counter file kept";
        runCallback();
        return;
    }
    // Created here rather than kept as a member, because a network manager must be used in the
    // thread it belongs to and this method may run in a pool thread.
    QNetworkAccessManager manager;
    manager.setTransferTimeout(d->postTimeoutMs);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Redirects are not followed, so the data goes to the address checked above and nowhere else.
    // A 302 reply then falls outside 200 to 299 and the file is kept.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qDebug().noquote() << "postBuriedPointData"
                       << "post buried url:" << d->url;
    // The body is the Base64 form of the file, so "{}" travels as "e30=". The raw bytes stay in
    // sent for the comparison after the reply. The reply is declared after its manager and so is
    // destroyed before it.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, sent.toBase64()));
    // The wait ends with the reply, after a time-out of its own (a server
    // that keeps sending a trickle never trips the transfer time-out), or
    // at once when the program quits.
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    // Aborting makes the reply emit finished, which ends the loop through the connection above.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&reply] { reply->abort(); });
    // The lower bound keeps the interval positive: a time-out of 0 or less gives 4 ms.
    deadline.start(std::max(1, d->postTimeoutMs) * kPostDeadlineFactor);
    bool cancelled = false;
    const velmor::NetworkQuit::Watch watch(&loop, [&] {
        cancelled = true;
        reply->abort();
    });
    // A quit() sent to a loop that is not yet running is lost, so the loop must not be entered
    // when the reply has already finished or the cancel has already come.
    if (!reply->isFinished() && !cancelled)
        loop.exec();
    deadline.stop();
    // Without any HTTP reply the attribute is empty and the status becomes 0, which counts as a
    // failure below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qDebug().noquote() << "buried point post status code:" << status;
    if (cancelled) {
        qWarning().noquote() << "postBuriedPointData"
                             << "cancelled: the program quits - counter file kept";
    } else if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        qWarning().noquote() << "postBuriedPointData"
                             << "network reply error:" << reply->errorString() << "status" << status
                             << "- counter file kept";
    } else {
        qDebug().noquote() << "buried point post success";
        // Only what was sent goes: a file rewritten meanwhile by this run stays.
        QMutexLocker lock(&d->mutex);
        // Pending changes are written first so that the comparison sees them: a click counted
        // during the post makes the bytes differ and the file stays. The lock is held until after
        // the delete, so no write can slip in between.
        d->flushLocked();
        if (d->store->getJsonDataFromConfig() == sent)
            d->store->deleteJsonConfig();
        else
            qInfo().noquote() << "postBuriedPointData"
                              << "counter file changed since it was sent, kept";
    }
    reply->abort();
    reply.reset();
    runCallback();
}

QString FeedbackManager::url() const
{
    return d->url;
}
void FeedbackManager::setPostTimeout(int ms)
{
    // Read by each post as it runs; set it before starting one.
    d->postTimeoutMs = ms;
}
bool FeedbackManager::isJsonConfigExist() const
{
    QMutexLocker lock(&d->mutex);
    // Although the method is const, it may write the file: a change still waiting for its delay
    // makes the file exist, and the answer is then true.
    d->flushLocked();
    return d->store->isJsonConfigExist();
}
bool FeedbackManager::deleteJsonConfig() const
{
    // A delayed write already scheduled finds nothing to do after this. The record in memory is
    // kept, so the next change writes a new file with all of it.
    QMutexLocker lock(&d->mutex);
    // What was changed before the delete goes with the file.
    d->dirty = false;
    return d->store->deleteJsonConfig();
}
BuriedPointParam FeedbackManager::parseJsonFromConfig() const
{
    QMutexLocker lock(&d->mutex);
    // Makes the file current before it is read back. The result comes from the file and not from
    // memory, so it holds defaults where the file has nothing usable.
    d->flushLocked();
    return d->store->parseJsonFromConfig();
}
QString FeedbackManager::getPassTime(const QDateTime& later, const QDateTime& earlier)
{
    return FeedBackImp::getPassTime(later, earlier);
}
QString FeedbackManager::getPassSecond(const QDateTime& later, const QDateTime& earlier)
{
    return FeedBackImp::getPassSecond(later, earlier);
}
