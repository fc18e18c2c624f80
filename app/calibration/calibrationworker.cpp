/*
 * Supplies what calibration workers share: the progress callback, access to the current item's
 * metadata and the mapping from a camera serial to its folder. A serial goes from metadata through
 * serialText to folderOfSerial, which checks it before any path is built or created.
 */
#include "app/calibration/calibrationworker.h"

#include "app/project/data/datamanager.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

CalibrationWorker::CalibrationWorker(QObject* parent)
    : QObject(parent)
{
}

CalibrationWorker::~CalibrationWorker() = default;

void CalibrationWorker::setProgress(ProgressCallback callback)
{
    m_progress = std::move(callback);
}

bool CalibrationWorker::output(QString outputPath)
{
    Q_UNUSED(outputPath);
    return true;
}

QString CalibrationWorker::calibrationRoot()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty()) {
        return QString();
    }
    return data + QStringLiteral("/calibration");
}

bool CalibrationWorker::isValidSerial(const QString& serial)
{
    // Anchored, so the whole serial must match: "AB-12" passes, while "", ".." and "a/b" fail. The
    // expression is built once and reused.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
    return pattern.match(serial).hasMatch();
}

QString CalibrationWorker::serialText(const std::string& serial)
{
    // Going through c_str() cuts the text at the first NUL, so a padded "AB12\0\0" becomes "AB12".
    return QString::fromLatin1(serial.c_str());
}

// The metadata pointer is checked here, so callers may dereference it after a true result.
bool CalibrationWorker::currentConfigWithMetadata(RenderConfig& config)
{
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        qWarning() << "calibration: no current item";
        return false;
    }
    if (config.source_info.metadata.isNull()) {
        qWarning() << "metadata is nullptr";
        return false;
    }
    return true;
}

// Writes serial only on success; after false it still holds the caller's earlier value.
bool CalibrationWorker::currentSerial(QString& serial)
{
    RenderConfig config;
    if (!currentConfigWithMetadata(config)) {
        return false;
    }
    serial = serialText(config.source_info.metadata->serialNumber);
    return true;
}

QString CalibrationWorker::folderOfSerial(const QString& serial)
{
    if (!isValidSerial(serial)) {
        qWarning() << QStringLiteral("calibration serial:%1 cannot name a folder").arg(serial);
        return QString();
    }
    const QString root = calibrationRoot();
    if (root.isEmpty()) {
        qWarning() << "calibration: no application data location";
        return QString();
    }
    // The two-argument arg() fills both places in one pass, so a "%2" inside the root path would
    // not be replaced by the serial.
    const QString path = QStringLiteral("%1/%2").arg(root, serial);
    if (!QDir(path).exists()) {
        qDebug() << QStringLiteral("calibration path:%1 is not exists create it").arg(path);
        // mkpath also creates missing parents, so the calibration root need not exist beforehand.
        if (!QDir().mkpath(path)) {
            qWarning() << QStringLiteral("calibration path:%1 cannot be created").arg(path);
        }
    }
    return path;
}
