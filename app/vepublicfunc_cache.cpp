// Result caches of slow per-item results.
#include "app/project/data/datamanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/projectdatadeserialize.h"
#include "app/project/data/projectdataserialize.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "app/veversion.h"
#include "base/worksession.h"
#include "external/qt_module/qt_utils/regularqfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

#include <cerrno>
#include <map>
#include <string>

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

// What real cache files hold: a developed still of the image kinds is its
// 16-bit RGB pixels, 552 MiB for the widest stills (13888 x 6944); the
// bias lists of "StabEnhance" take some 100 bytes per estimate and 21
// estimates per range of 20 frames, a range every 30 s after the first two
// minutes, about 2 MiB for ten hours of video (the cap of an item file holds
// eight times that).
constexpr qint64 kMaxImageCacheBytes = 560LL * 1024 * 1024;
constexpr qint64 kMaxListCacheBytes = 16LL * 1024 * 1024;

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

// Where a result is kept: the project folder, the kind's folder inside it
// and the file. Empty for an unknown kind, no project or a key that is no name.
struct Place {
    QString project;
    QString folder; // "cache/<kind>"
    QString path;
};

Place placeOf(const QString& key, eCacheType type)
{
    const char* folder = kindFolder(type);
    const QString project = projectFolder();
    // The key names a file inside the kind's folder, never a path (nor one
    // with a NUL, which the file system name would end at).
    if (!folder || project.isEmpty() || !ProjectDataDeserialize::isPlainFileName(key)) {
        return Place();
    }
    const QString kind = QString::fromLatin1(folder);
    return { project, QStringLiteral("cache/") + kind,
        QStringLiteral("%1/cache/%2/%3.%4").arg(project, kind, key, QString()) };
}

// Whether the kind's folder is the project's own (made when `make`): a
// symbolic link in place of "cache" or of the kind's folder (a project
// received as an archive or through a synced folder) is never written, read
// or removed through, and is left as it is; said once per place in the log.
bool inProject(const Place& place, bool make)
{
    QString why;
    if (ProjectDataSerialize::isOwnFolder(place.project, place.folder, make, &why)) {
        return true;
    }
    if (!why.isEmpty()) {
        static QSet<QString> told;
        QMutexLocker lock(&g_cacheMutex);
        if (!told.contains(place.project + why)) {
            told.insert(place.project + why);
            qWarning().noquote() << "result cache not used in " + place.project + ": " + why
                    + "; nothing is written, read or removed through it, and it is kept as it is";
        }
    }
    return false;
}

// Removes the folder `path` with what it holds, but no symbolic link in it
// (nor what one names): a link stays as it is, and with it the folders that
// hold it. False when something stayed.
bool removeOwnTree(const QString& path)
{
    bool all = true;
    const QFileInfoList entries
        = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) {
            qWarning().noquote() << "result cache: " + entry.filePath() + " is a symbolic link, kept as it is";
            all = false;
        } else if (entry.isDir()) {
            all = removeOwnTree(entry.filePath()) && all;
        } else {
            all = QFile::remove(entry.filePath()) && all;
        }
    }
    return QDir().rmdir(path) && all;
}

eChacheErrorCode writeFile(const Place& place, const QByteArray& data)
{
    if (place.path.isEmpty() || !inProject(place, true)) {
        return CacheWriteFailed;
    }
    // Written beside the target and renamed over it once complete: a failed
    // or interrupted write never leaves a short result behind, and a link at
    // the file's place is not written through.
    const QByteArray header = QStringLiteral("Ver.%1.").arg(VePublicFunc::getVersionValue(VE_VERSION_NAME)).toUtf8();
    QString error;
    if (!ProjectDataSerialize::writeOwnFile(
            place.path,
            [&](QIODevice& file) { return file.write(header) == header.size() && file.write(data) == data.size(); },
            &error)) {
        qWarning().noquote() << "cache file not written: " + place.path + " (" + error + ")";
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
    return placeOf(key, type).path;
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
    const Place place = placeOf(key, type);
    const QString& path = place.path;
    if (path.isEmpty() || !inProject(place, false)) {
        return QByteArray(); // nothing cached (or only through a link, not read)
    }
    // Only a regular file, and not through a link: a named pipe in its place
    // would hold the reading thread for good.
    std::string why;
    QFile file;
    if (!velmor::openOwnRegularQFile(file, path, &why)) {
        if (errno == ENOENT) {
            return QByteArray();
        }
        qWarning().noquote() << "cache file not read: " + path + " (" + QString::fromStdString(why) + ")";
        error = CacheReadFailed;
        return QByteArray();
    }
    // A larger file is none this program wrote (a hostile project, a
    // damaged disk): not read into memory, and kept as it is; the result is
    // made afresh.
    const qint64 size = file.size();
    const qint64 cap = maxCacheFileBytes(type);
    if (size > cap) {
        qWarning().noquote() << QStringLiteral("cache file %1 is larger than %2 MiB (%3 bytes): not read, made afresh")
                                    .arg(path, QString::number(cap / (1024 * 1024)), QString::number(size));
        return QByteArray();
    }
    // No more than its size when opened: a file that grows meanwhile is cut
    // there (a payload of the wrong length is no cache to its reader).
    QByteArray content(static_cast<int>(size), Qt::Uninitialized);
    const qint64 got = file.read(content.data(), size);
    if (got < 0) {
        qWarning().noquote() << "cache file not read: " + path + " (" + file.errorString() + ")";
        error = CacheReadFailed;
        return QByteArray();
    }
    content.resize(static_cast<int>(got));
    if (content.isEmpty()) {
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
    // In place: a copy would hold the payload twice.
    content.remove(0, dot + 1);
    return content;
}

qint64 VePublicFunc::maxCacheFileBytes(eCacheType type)
{
    return type == StabEnhance ? kMaxListCacheBytes : kMaxImageCacheBytes;
}

bool VePublicFunc::writeCache(const QByteArray& data, const QString& key, eCacheType type, bool async)
{
    // The project folder is the one open now: a result of work started
    // before the editor last closed is written into none (the project opened
    // again holds the same item keys), neither now nor when the written file
    // lands on the pool below.
    const velmor::worksession::Id session = velmor::worksession::ofThisThread();
    if (!velmor::worksession::land(session, "a result cache file", [] {})) {
        return false;
    }
    const Place place = placeOf(key, type);
    {
        // Test and mark in one step: a second writer of the same result
        // neither removes nor replaces the file being written.
        QMutexLocker lock(&g_cacheMutex);
        if (busyLocked(key, type)) {
            return false;
        }
        g_busy.emplace(key, type);
    }
    if (!place.path.isEmpty() && inProject(place, false)) {
        QFile::remove(place.path); // no stale result is read while the new one is written
    }
    const auto task = [place, key, type, data, async, session]() {
        eChacheErrorCode outcome = CacheWriteFailed;
        velmor::worksession::land(session, "a result cache file", [&] { outcome = writeFile(place, data); });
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
        const Place place = placeOf(key, type);
        if (!place.path.isEmpty() && inProject(place, false)) {
            QFile::remove(place.path);
        }
    }
}

void VePublicFunc::removeAllCache()
{
    const QString project = projectFolder();
    if (project.isEmpty()) {
        return;
    }
    // A link in place of the cache folder is not emptied: what it names lies
    // out of the project. A link inside it stays too.
    QString why;
    if (!ProjectDataSerialize::isOwnFolder(project, QStringLiteral("cache"), false, &why)) {
        if (!why.isEmpty()) {
            qWarning().noquote() << "result cache of " + project + " not removed: " + why
                    + "; nothing is removed through it, and it is kept as it is";
        }
        return;
    }
    removeOwnTree(project + "/cache");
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
        velmor::worksession::startOnPool({}, [store, index]() { store->startPreview(index, -1, false, false); });
    }
}
