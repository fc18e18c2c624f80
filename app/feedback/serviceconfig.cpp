#include "app/feedback/serviceconfig.h"

#include "external/qt_module/qt_utils/qtcommonfunction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmor {

namespace {

constexpr qint64 kMaxConfigBytes = 1024 * 1024;

void saveConfig(const QString& path, const QString& entry, const QJsonObject& root)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "saveConfig" << QStringLiteral("%1 config:%2 open failed").arg(entry, path);
        return;
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!file.commit())
        qWarning().noquote() << "saveConfig" << QStringLiteral("%1 config:%2 write failed").arg(entry, path);
}

} // namespace

ServiceConfigFiles ServiceConfigFiles::standard()
{
    return { QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/feedback.json",
        QCoreApplication::applicationDirPath() + "/../Resources/feedback.json" };
}

QString loadServiceUrl(const ServiceConfigFiles& files, const QString& entry, const QString& defaultUrl)
{
    QJsonObject root;
    bool found = false;
    for (const QString& path : { files.user, files.shipped }) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "initConfig" << QStringLiteral("%1 config:%2 open failed").arg(entry, path);
            return defaultUrl;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxConfigBytes));
        if (!doc.isObject()) {
            qWarning().noquote() << "initConfig" << QStringLiteral("%1 config:%2 parse json failed").arg(entry, path);
            if (path == files.user)
                return defaultUrl; // the user's file is never overwritten
            continue;
        }
        root = doc.object();
        found = true;
        break;
    }
    if (!found)
        qInfo().noquote() << "initConfig"
                          << QStringLiteral("%1 config:%2 is not exists create it").arg(entry, files.user);
    const QJsonValue value = root.value(entry);
    if (!value.isObject()) {
        if (found)
            qInfo().noquote() << "initConfig" << QStringLiteral("%1 param is inValid").arg(entry);
        root.insert(entry, QJsonObject { { "url", defaultUrl } });
        saveConfig(files.user, entry, root);
        return defaultUrl;
    }
    const QJsonValue url = value.toObject().value("url");
    if (!url.isString())
        return defaultUrl;
    if (!QtCommonFunction::isServiceAddressAllowed(url.toString())) {
        qWarning().noquote() << "initConfig" << QStringLiteral("%1 url refused (HTTPS only):").arg(entry)
                             << url.toString();
        return defaultUrl;
    }
    return url.toString();
}

} // namespace velmor
