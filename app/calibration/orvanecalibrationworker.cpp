#include "app/calibration/orvanecalibrationworker.h"

#include "app/project/data/calibrationticket.h"
#include "app/project/data/datamanager.h"
#include "app/veapplication.h"
#include "base/worksession.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <utility>

namespace {

constexpr int kPollMs = 100;
// A rig in text form is a few hundred bytes per lens.
constexpr qint64 kMaxCacheFileBytes = 1024 * 1024;

// The item's metadata is shared by every copy of its configuration, the
// render thread's frame among them: the item gets a new record holding `rig`,
// and the old one stays as it is for whoever still works with it.
void publishRig(RenderConfig& stored, const velmor::opencv::Rig& rig)
{
    auto fresh = QSharedPointer<velmor::OrvaneMetadata>::create(*stored.source_info.metadata);
    fresh->rig = rig;
    stored.source_info.metadata = fresh;
}

// The uuids of the items whose camera has the serial.
QStringList itemsOfSerial(DataManager* store, const std::string& serial)
{
    QStringList uuids;
    const int count = store->getRenderConfigCount();
    for (int i = 0; i < count; ++i) {
        const RenderConfig config = store->getRenderConfigByIndex(i);
        const auto& metadata = config.source_info.metadata;
        if (!metadata.isNull() && metadata->serialNumber == serial && !config.source_info.uuid.isEmpty()) {
            uuids.append(config.source_info.uuid);
        }
    }
    return uuids;
}

} // namespace

class OrvaneCalibrationWorkerPrivate {
public:
    explicit OrvaneCalibrationWorkerPrivate(OrvaneCalibrationWorker* owner)
        : q(owner)
    {
    }

    void init()
    {
        DataManager* store = DataManager::instance();
        QObject::connect(
            store, &DataManager::calibrationFinished, q,
            [](bool ok) {
                // Logged only: each request learns its own outcome from its ticket.
                qDebug() << QStringLiteral("calibration finished result:%1")
                                .arg(ok ? QStringLiteral("success") : QStringLiteral("failed"));
            },
            Qt::QueuedConnection);
        QObject::connect(
            store, &DataManager::updateCalibrationProgress, q,
            [this](int progress) {
                qDebug() << QStringLiteral("calibraiton update progress:%1").arg(progress);
                if (q->m_progress) {
                    q->m_progress(progress);
                }
            },
            Qt::QueuedConnection);
    }

    // Waits in steps of kPollMs for the request's own outcome. It ends early,
    // unanswered, when the request's job is let go of (the ticket given up),
    // or when the work is no longer wanted: the editor it was started in
    // closed, or the page that asked went. On the worker's own thread the
    // queued progress reports are delivered meanwhile.
    CalibrationTicket::Outcome waitOutcome(const CalibrationTicket& ticket, const QString& folder)
    {
        const bool ownThread = QThread::currentThread() == q->thread();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs.load());
        for (;;) {
            const CalibrationTicket::Outcome outcome = ticket.wait(ownThread ? 0 : kPollMs);
            if (outcome == CalibrationTicket::Outcome::GivenUp) {
                qWarning() << QStringLiteral("calibrationPath:%1 the calibration request ended unanswered").arg(folder);
            }
            if (outcome != CalibrationTicket::Outcome::Waiting) {
                return outcome;
            }
            if (!velmor::worksession::stillWanted()) {
                qWarning() << QStringLiteral("calibrationPath:%1 the calibration is no longer wanted: "
                                             "its editor or page has closed")
                                  .arg(folder);
                return CalibrationTicket::Outcome::GivenUp;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                qWarning() << QStringLiteral("calibrationPath:%1 no calibration outcome within %2 ms")
                                  .arg(folder)
                                  .arg(timeLimitMs.load());
                return CalibrationTicket::Outcome::Waiting;
            }
            if (ownThread) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
                QThread::msleep(kPollMs);
            }
        }
    }

    OrvaneCalibrationWorker* q;
    std::atomic<int> timeLimitMs { 15 * 60 * 1000 };
};

OrvaneCalibrationWorker::OrvaneCalibrationWorker(QObject* parent)
    : CalibrationWorker(parent)
    , d(std::make_shared<OrvaneCalibrationWorkerPrivate>(this))
{
    d->init();
}

OrvaneCalibrationWorker::~OrvaneCalibrationWorker() = default;

void OrvaneCalibrationWorker::setTimeLimit(int milliseconds)
{
    d->timeLimitMs.store(milliseconds);
}

int OrvaneCalibrationWorker::timeLimit() const
{
    return d->timeLimitMs.load();
}

QString OrvaneCalibrationWorker::calibrationPath(QString serial) const
{
    return folderOfSerial(serial);
}

QString OrvaneCalibrationWorker::calibrationPath() const
{
    QString serial;
    if (!currentSerial(serial)) {
        return QString();
    }
    return calibrationPath(serial);
}

QString OrvaneCalibrationWorker::calibrationFile(QString serial) const
{
    const QString folder = calibrationPath(serial);
    if (folder.isEmpty()) {
        return QString();
    }
    return QStringLiteral("%1/%2_refined.xml").arg(folder, serial);
}

QString OrvaneCalibrationWorker::calibrationFile() const
{
    QString serial;
    if (!currentSerial(serial)) {
        return QString();
    }
    return calibrationFile(serial);
}

QString OrvaneCalibrationWorker::cachePath() const
{
    const QString folder = calibrationPath();
    return folder.isEmpty() ? QString() : QStringLiteral("%1/cache").arg(folder);
}

QString OrvaneCalibrationWorker::calibrationCacheFile() const
{
    const QString cache = cachePath();
    return cache.isEmpty() ? QString() : QStringLiteral("%1/refined.txt").arg(cache);
}

bool OrvaneCalibrationWorker::start()
{
    // The session the run belongs to from here on: what it writes lands
    // there only, whenever the outcome comes.
    const velmor::worksession::Scope session(velmor::worksession::ofThisThread());
    const QString folder = calibrationPath();
    qDebug() << QStringLiteral("calibrationPath:%1 start calibration...").arg(folder);
    if (folder.isEmpty()) {
        // Without a folder the request would be an ordinary re-render and no
        // outcome would ever come.
        qWarning() << "calibration refused: the current item has no calibration folder";
        return false;
    }
    DataManager* store = DataManager::instance();
    if (store->getCurJobType() == RenderJob::JOB_PLAY) {
        qWarning() << "calibration refused: playback is running";
        return false;
    }
    // The item being calibrated: the user may open another one before the
    // outcome comes, and the result is this item's camera's.
    RenderConfig calibrated;
    if (!currentConfigWithMetadata(calibrated)) {
        return false;
    }
    const QString uuid = calibrated.source_info.uuid;
    const auto ticket = std::make_shared<CalibrationTicket>();
    store->startPreviewCalibration(folder, CalibrationTicket::promise(ticket));
    const CalibrationTicket::Outcome outcome = d->waitOutcome(*ticket, folder);
    if (outcome == CalibrationTicket::Outcome::Waiting || outcome == CalibrationTicket::Outcome::GivenUp) {
        return false;
    }
    qDebug() << QStringLiteral("calibrationPath:%1 calibration finished...").arg(folder);
    if (outcome != CalibrationTicket::Outcome::Accepted) {
        return false;
    }
    if (!velmor::worksession::stillWanted()) {
        qWarning() << QStringLiteral("calibrationPath:%1 the result is not applied: its editor or page has closed")
                          .arg(folder);
        return false;
    }

    RenderConfig current;
    if (!store->tryGetRenderConfigByUuid(uuid, current) || current.source_info.metadata.isNull()) {
        qWarning() << "calibration: the calibrated item is no longer in the project";
        return false;
    }
    // Each item gets what the calibration changed of it, edited in place
    // under the store lock: the rig file, and for the other items of the same
    // camera the refined rig; their other settings stay as the store holds them.
    const QString file = calibrationFile(serialText(current.source_info.metadata->serialNumber));
    store->editRenderConfigByUuid(
        current.source_info.uuid, [&file](RenderConfig& stored) { stored.rig_fn = file; }, true, false);

    const std::string serial = current.source_info.metadata->serialNumber;
    const velmor::opencv::Rig refined = current.source_info.metadata->rig;
    for (const QString& uuid : itemsOfSerial(store, serial)) {
        if (uuid == current.source_info.uuid) {
            continue;
        }
        store->editRenderConfigByUuid(
            uuid,
            [&](RenderConfig& stored) {
                if (stored.source_info.metadata.isNull() || stored.source_info.metadata->serialNumber != serial
                    || stored.source_info.isSingleMedia()) {
                    return;
                }
                stored.rig_fn = file;
                publishRig(stored, refined);
            },
            false, true);
    }
    return true;
}

bool OrvaneCalibrationWorker::reset()
{
    const QString path = calibrationPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qWarning() << QStringLiteral("calibration path:%1 is not exists").arg(path);
        return false;
    }
    if (!QDir(path).removeRecursively()) {
        qWarning() << QStringLiteral("remove calibration path:%1 failed").arg(path);
        return false;
    }
    qDebug() << QStringLiteral("remove calibration path:%1 success").arg(path);

    DataManager* store = DataManager::instance();
    RenderConfig current;
    if (!currentConfigWithMetadata(current)) {
        return false;
    }
    const std::string serial = current.source_info.metadata->serialNumber;
    const bool vr180 = VeApplication::isVR180Enable();
    const bool reversed = VeApplication::isVR180Reversed();
    // The items' own rigs come back, each published as a new metadata record
    // (playback may be rendering one of them this very moment).
    for (const QString& uuid : itemsOfSerial(store, serial)) {
        store->editRenderConfigByUuid(
            uuid,
            [&](RenderConfig& stored) {
                if (stored.source_info.metadata.isNull() || stored.source_info.metadata->serialNumber != serial) {
                    return;
                }
                stored.rig_fn = QString();
                velmor::opencv::Rig rig = stored.source_info.rig;
                if (stored.source_info.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_VR180 && vr180
                    && rig.cams.size() >= 2) {
                    rig.cams[1].R = rig.cams[0].R;
                    if (reversed) {
                        std::swap(rig.cams[0], rig.cams[1]);
                    }
                    rig.cams[0].T = cv::Vec3d(0, 0, 0);
                    rig.cams[0].C = cv::Vec3d(0, 0, 0);
                    rig.cams[1].T = cv::Vec3d(-6.5, 0, 0);
                    rig.cams[1].C = cv::Vec3d(6.5, 0, 0);
                }
                publishRig(stored, rig);
            },
            false, true);
    }
    const int index = current.source_info.source_index;
    velmor::worksession::startOnPool({}, [store, index]() { store->startPreview(index, -1, false, false); });
    return true;
}

bool OrvaneCalibrationWorker::output(QString outputPath)
{
    if (outputPath.isEmpty()) {
        qWarning() << "outputPath is empty";
        return false;
    }
    if (!QFileInfo::exists(outputPath)) {
        qWarning() << QStringLiteral("outputPath:%1 is not exists").arg(outputPath);
        return false;
    }
    const QString source = calibrationCacheFile();
    if (source.isEmpty() || !QFileInfo(source).isFile()) {
        qWarning() << QStringLiteral("calibration cache file:%1 is not exists").arg(source);
        return false;
    }
    const QString destination = QStringLiteral("%1/%2").arg(outputPath, QFileInfo(source).fileName());
    // Written beside its name and renamed over the old file, so a failed
    // copy leaves the old file in place and a link at the name is replaced,
    // never written through.
    bool ok = false;
    QFile in(source);
    if (in.size() <= kMaxCacheFileBytes && in.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = in.readAll();
        ok = bytes.size() == in.size()
            && velmor::writeBytesToFile(
                QFile::encodeName(destination).toStdString(), bytes.constData(), size_t(bytes.size()), false);
    }
    if (ok) {
        qDebug() << QStringLiteral("calibraiton cache file:%1 copy to new file:%2 success").arg(source, destination);
    } else {
        qWarning() << QStringLiteral("calibraiton cache file:%1 copy to new file:%2 failed").arg(source, destination);
    }
    return ok;
}
