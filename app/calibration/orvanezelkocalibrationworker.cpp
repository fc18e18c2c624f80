#include "app/calibration/orvanezelkocalibrationworker.h"

#include "app/project/data/datamanager.h"
#include "base/worksession.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

#include <atomic>

namespace {

// Kept of each output stream for the log; the failure texts are searched in
// the whole stream as it arrives.
constexpr int kLogBytes = 64 * 1024;

// Reads what a stream has now: appends it to `kept` up to kLogBytes and
// searches the failure texts in it together with the tail of the previous
// chunk (a text may straddle two chunks).
void takeChunk(const QByteArray& chunk, QByteArray& kept, QByteArray& tail, bool* failureSeen)
{
    if (chunk.isEmpty()) {
        return;
    }
    if (kept.size() < kLogBytes) {
        kept += chunk.left(kLogBytes - kept.size());
    }
    if (failureSeen) {
        // Text up to the first NUL byte, as the tool's output is read.
        const QByteArray window = tail + chunk;
        for (const QString& text : OrvaneZelkoCalibrationWorker::failureTexts()) {
            if (window.contains(text.toLatin1())) {
                *failureSeen = true;
            }
        }
        tail = window.right(64);
    }
}

} // namespace

class OrvaneZelkoCalibrationWorkerPrivate {
public:
    explicit OrvaneZelkoCalibrationWorkerPrivate(OrvaneZelkoCalibrationWorker* owner)
        : q(owner)
    {
    }

    void init() { }

    OrvaneZelkoCalibrationWorker* q;
    mutable QMutex toolMutex;
    QString toolPath;
    std::atomic<int> timeLimitMs { 15 * 60 * 1000 };
};

OrvaneZelkoCalibrationWorker::OrvaneZelkoCalibrationWorker(QObject* parent)
    : CalibrationWorker(parent)
    , d(std::make_shared<OrvaneZelkoCalibrationWorkerPrivate>(this))
{
    d->init();
}

OrvaneZelkoCalibrationWorker::~OrvaneZelkoCalibrationWorker() = default;

QString OrvaneZelkoCalibrationWorker::toolName()
{
    return QStringLiteral("Test.CalibSfm");
}

const QStringList& OrvaneZelkoCalibrationWorker::failureTexts()
{
    static const QStringList texts { QStringLiteral("is not a valid image file"),
        QStringLiteral("cache process failed"), QStringLiteral("calibration process failed"),
        QStringLiteral("no enough feature points") };
    return texts;
}

QString OrvaneZelkoCalibrationWorker::toolPath() const
{
    QMutexLocker locker(&d->toolMutex);
    if (!d->toolPath.isEmpty()) {
        return d->toolPath;
    }
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + toolName();
}

void OrvaneZelkoCalibrationWorker::setToolPath(const QString& path)
{
    QMutexLocker locker(&d->toolMutex);
    d->toolPath = path;
}

void OrvaneZelkoCalibrationWorker::setTimeLimit(int milliseconds)
{
    d->timeLimitMs.store(milliseconds);
}

int OrvaneZelkoCalibrationWorker::timeLimit() const
{
    return d->timeLimitMs.load();
}

QString OrvaneZelkoCalibrationWorker::calibrationPath(QString serial) const
{
    return folderOfSerial(serial);
}

QString OrvaneZelkoCalibrationWorker::calibrationPath() const
{
    QString serial;
    if (!currentSerial(serial)) {
        return QString();
    }
    return calibrationPath(serial);
}

QString OrvaneZelkoCalibrationWorker::calibrationFile(QString serial) const
{
    const QString folder = calibrationPath(serial);
    if (folder.isEmpty()) {
        return QString();
    }
    return QStringLiteral("%1/refined_%2.txt").arg(folder, serial);
}

QString OrvaneZelkoCalibrationWorker::calibrationFile() const
{
    QString serial;
    if (!currentSerial(serial)) {
        return QString();
    }
    return calibrationFile(serial);
}

QString OrvaneZelkoCalibrationWorker::calibrationStatusFile(int index) const
{
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
    if (config.source_info.metadata.isNull()) {
        return QString();
    }
    const QString serial = serialText(config.source_info.metadata->serialNumber);
    const QString folder = calibrationPath();
    if (folder.isEmpty() || !isValidSerial(serial)) {
        return QString();
    }
    return QStringLiteral("%1/refined_status_%2.txt").arg(folder, serial);
}

QString OrvaneZelkoCalibrationWorker::calibrationStatusFile() const
{
    return calibrationStatusFile(DataManager::instance()->getCurSourceInfoIndex());
}

bool OrvaneZelkoCalibrationWorker::start()
{
    // The run belongs to the session of the work that started it: once that
    // or its owner is gone the tool is stopped, and the rig file name lands
    // in that session only.
    const velmor::worksession::Scope session(velmor::worksession::ofThisThread());
    RenderConfig config;
    if (!currentConfigWithMetadata(config)) {
        return false;
    }
    const QString outputFile = calibrationFile();
    const QString statusFile = calibrationStatusFile(DataManager::instance()->getCurSourceInfoIndex());
    const QString media = config.source_info.file_name;
    if (outputFile.isEmpty() || statusFile.isEmpty() || media.isEmpty()) {
        qWarning() << "calibration: no calibration folder or media file for the current item";
        return false;
    }
    const QString program = toolPath();
    const QFileInfo programInfo(program);
    if (!programInfo.isAbsolute() || !programInfo.isFile() || !programInfo.isExecutable()) {
        qWarning() << QStringLiteral("calibration tool:%1 is not an executable file").arg(program);
        return false;
    }
    const QStringList arguments { QStringLiteral("-work_img"), media, QStringLiteral("-output_txt"), outputFile,
        QStringLiteral("-stats_txt"), statusFile };
    qDebug() << "start";
    qDebug() << "calibration execute command:"
             << QStringLiteral("%1 -work_img \"%2\" -output_txt \"%3\" -stats_txt \"%4\"")
                    .arg(program, media, outputFile, statusFile);

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted()) {
        qWarning() << QStringLiteral("calibration tool:%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    process.closeWriteChannel();

    QByteArray out, err, outTail, errTail;
    bool failureSeen = false;
    bool timedOut = false;
    bool unwanted = false;
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(100);
        takeChunk(process.readAllStandardOutput(), out, outTail, &failureSeen);
        takeChunk(process.readAllStandardError(), err, errTail, nullptr);
        if (process.state() == QProcess::NotRunning) {
            break;
        }
        timedOut = clock.elapsed() > d->timeLimitMs.load();
        unwanted = !velmor::worksession::stillWanted();
        if (timedOut || unwanted) {
            process.kill();
            process.waitForFinished(5000);
            break;
        }
    }
    takeChunk(process.readAllStandardOutput(), out, outTail, &failureSeen);
    takeChunk(process.readAllStandardError(), err, errTail, nullptr);
    qDebug() << "calibration execute finished error:" << QString::fromLatin1(err.constData());
    qDebug() << "calibration execute finished output:" << QString::fromLatin1(out.constData());

    bool ok = !failureSeen;
    if (unwanted) {
        qWarning() << "calibration tool stopped: its editor or page has closed";
        ok = false;
    } else if (timedOut) {
        qWarning()
            << QStringLiteral("calibration tool ran longer than %1 ms and was stopped").arg(d->timeLimitMs.load());
        ok = false;
    } else if (process.exitStatus() != QProcess::NormalExit) {
        qWarning() << "calibration tool crashed";
        ok = false;
    } else if (process.exitCode() != 0) {
        qWarning() << QStringLiteral("calibration tool exited with status %1").arg(process.exitCode());
        ok = false;
    }
    if (ok) {
        velmor::opencv::Rig rig;
        if (!rig.loadTxt(outputFile.toUtf8().toStdString()) || rig.cams.empty()) {
            qWarning() << QStringLiteral("calibration tool left no readable rig in %1").arg(outputFile);
            ok = false;
        }
    }
    if (ok) {
        // Into the item the tool ran for (the user may have opened another
        // one meanwhile), and only its rig file: its other settings stay as
        // the store holds them now.
        DataManager::instance()->editRenderConfigByUuid(
            config.source_info.uuid, [&outputFile](RenderConfig& stored) { stored.rig_fn = outputFile; }, false, false);
    }
    return ok;
}

bool OrvaneZelkoCalibrationWorker::reset()
{
    const QString path = calibrationPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qWarning() << QStringLiteral("calibration path:%1 is not exists").arg(path);
        return false;
    }
    if (!QDir(path).removeRecursively()) {
        qWarning() << QStringLiteral("calibration path:%1 remove failed").arg(path);
        return false;
    }
    qDebug() << QStringLiteral("calibration path:%1 remove success").arg(path);
    RenderConfig config;
    if (!currentConfigWithMetadata(config)) {
        return false;
    }
    DataManager* store = DataManager::instance();
    store->editRenderConfigByUuid(
        config.source_info.uuid, [](RenderConfig& stored) { stored.rig_fn = QString(); }, false, false);
    const int index = config.source_info.source_index;
    velmor::worksession::startOnPool({}, [store, index]() { store->startPreview(index, -1, false, false); });
    return true;
}
