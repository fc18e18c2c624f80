// Result caches of slow per-item results.
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "app/veversion.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QThreadPool>

#include <map>

namespace {

QMutex g_cacheMutex;
std::multimap<QString, eCacheType> g_busy;
std::function<QString()> g_projectFolder;

const char* kindFolder(eCacheType type)
{
    switch (type) {
    case Dng2Jpg:
        return "Dng2Jpg";
    case Dng2JpgDenoised:
        return "Dng2JpgDenoised";
    case StabEnhance:
        return "StabEnhance";
    case AIDenoise:
        return "AIDenoise";
    }
    return nullptr;
}

bool busyLocked(const QString& key, eCacheType type)
{
    const auto range = g_busy.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == type) {
            return true;
        }
    }
    return false;
}

QString projectFolder()
{
    std::function<QString()> provider;
    {
        QMutexLocker lock(&g_cacheMutex);
        provider = g_projectFolder;
    }
    return provider ? provider() : QString();
}

eChacheErrorCode writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside the target and renamed over it once complete: a failed
    // or interrupted write never leaves a short result behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "cache file not opened for writing: " + path;
        return CacheWriteFailed;
    }
    const QByteArray header = QStringLiteral("Ver.%1.").arg(VePublicFunc::getVersionValue(VE_VERSION_NAME)).toUtf8();
    if (file.write(header) != header.size() || file.write(data) != data.size() || !file.commit()) {
        file.cancelWriting();
        qWarning().noquote() << "cache file not written: " + path;
        return CacheWriteFailed;
    }
    return CacheSuccess;
}

} // namespace

void VePublicFunc::setCacheProjectFolderProvider(std::function<QString()> provider)
{
    QMutexLocker lock(&g_cacheMutex);
    g_projectFolder = std::move(provider);
}

int VePublicFunc::getVersionValue(const QString& version)
{
    const QStringList parts = version.split('.');
    const int weights[4] = { 1000000, 10000, 100, 1 };
    int value = 0;
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        value += parts[i].toInt() * weights[i];
    }
    return value;
}

QString VePublicFunc::getCacheFileName(const QString& key, eCacheType type)
{
    const char* folder = kindFolder(type);
    const QString project = projectFolder();
    // The key names a file inside the kind's folder, never a path.
    if (!folder || project.isEmpty() || key.isEmpty() || key.contains('/') || key.contains('\\') || key == "."
        || key == "..") {
        return QString();
    }
    return QStringLiteral("%1/cache/%2/%3.%4").arg(project, folder, key, QString());
}

bool VePublicFunc::isCacheBusy(const QString& key, eCacheType type)
{
    QMutexLocker lock(&g_cacheMutex);
    return busyLocked(key, type);
}

void VePublicFunc::setCacheBusy(const QString& key, eCacheType type, bool busy)
{
    QMutexLocker lock(&g_cacheMutex);
    if (busy) {
        g_busy.emplace(key, type);
        return;
    }
    const auto range = g_busy.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == type) {
            g_busy.erase(it);
            return;
        }
    }
}

QByteArray VePublicFunc::readCache(const QString& key, eCacheType type, eChacheErrorCode& error)
{
    if (isCacheBusy(key, type)) {
        error = CacheBusy;
        return QByteArray();
    }
    error = CacheSuccess;
    const QString path = getCacheFileName(key, type);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return QByteArray();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = CacheReadFailed;
        return QByteArray();
    }
    const QByteArray content = file.readAll();
    if (content.isEmpty()) {
        if (file.error() != QFileDevice::NoError) {
            error = CacheReadFailed;
        }
        return QByteArray();
    }
    if (!content.startsWith("Ver.")) {
        return QByteArray();
    }
    // "Ver." digits "." payload; the digits run to the next dot, so version
    // values of any length read back.
    const int dot = content.indexOf('.', 4);
    if (dot < 0 || dot > 4 + 12) {
        qWarning().noquote() << "cache file shorter than its header, ignored: " + path;
        error = CacheReadFailed;
        return QByteArray();
    }
    bool ok = false;
    const qlonglong version = content.mid(4, dot - 4).toLongLong(&ok);
    const int minimum = [type] {
        VeApplication* app = VeApplication::instance();
        return app && type >= 0 && type < 4 ? app->m_cacheMinVersion[static_cast<size_t>(type)] : 0;
    }();
    if (ok && version > 0 && minimum > 0 && version < minimum) {
        return QByteArray();
    }
    return content.mid(dot + 1);
}

bool VePublicFunc::writeCache(const QByteArray& data, const QString& key, eCacheType type, bool async)
{
    const QString path = getCacheFileName(key, type);
    {
        // Test and mark in one step: a second writer of the same result
        // neither removes nor replaces the file being written.
        QMutexLocker lock(&g_cacheMutex);
        if (busyLocked(key, type)) {
            return false;
        }
        g_busy.emplace(key, type);
    }
    if (!path.isEmpty()) {
        QFile::remove(path); // no stale result is read while the new one is written
    }
    const auto task = [path, key, type, data, async]() {
        const eChacheErrorCode outcome = path.isEmpty() ? CacheWriteFailed : writeFile(path, data);
        setCacheBusy(key, type, false);
        if (async) {
            emit VeSignaler::instance()->sig_cacheWriteComplete(key, type, outcome);
        }
        return outcome;
    };
    if (async) {
        QThreadPool::globalInstance()->start([task]() { task(); });
        return true;
    }
    return task() == CacheSuccess;
}

void VePublicFunc::removeCache(const QString& key)
{
    for (eCacheType type : { Dng2Jpg, Dng2JpgDenoised, StabEnhance, AIDenoise }) {
        const QString path = getCacheFileName(key, type);
        if (!path.isEmpty()) {
            QFile::remove(path);
        }
    }
}

void VePublicFunc::removeAllCache()
{
    const QString project = projectFolder();
    if (!project.isEmpty()) {
        QDir(project + "/cache").removeRecursively();
    }
}

void VePublicFunc::removeCurrentCache()
{
    DataManager* store = DataManager::instance();
    RenderConfig config;
    if (store->getRenderConfigCount() == 0 || !store->tryGetCurRenderConfig(config)) {
        return;
    }
    config.use_visual_stab = false;
    itemedit::storeFields(config, false, false, &RenderConfig::use_visual_stab);
    const int index = config.source_info.source_index;
    if (index >= 0) {
        QThreadPool::globalInstance()->start([store, index]() { store->startPreview(index, -1, false, false); });
    }
}
