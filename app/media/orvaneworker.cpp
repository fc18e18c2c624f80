/*
 * Supplies the name rules, folder listing and run selection that the camera workers build on, and
 * acts as the plain worker that treats a file as an item of its own. A grouping call fetches the
 * folder listing, collects files named like the pick, sorts them and lets selectRun keep the
 * consecutive indices around the pick; the index readers are virtual, so each family decides where
 * its number stands. The latest listing is kept between calls and guarded by a mutex. The pending
 * list belongs to the caller and shrinks as files are assigned to items or removed.
 */
#include "app/media/orvaneworker.h"

#include "app/media/folderlisting_p.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

OrvaneWorker::OrvaneWorker(QObject* parent)
    : QObject(parent)
{
}

OrvaneWorker::~OrvaneWorker() = default;

// Ends at the first dot while suffix starts after the last one: "a.b.MP4" has the base name "a"
// and the suffix "MP4".
QString OrvaneWorker::baseName(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// Keeps the letter case, so callers choose whether case matters.
QString OrvaneWorker::suffix(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString OrvaneWorker::folder(const QString& path)
{
    return QFileInfo(path).path();
}

QString OrvaneWorker::folderWithSlash(const QString& path)
{
    QString dir = folder(path);
    // The root folder already ends in a slash.
    if (!dir.endsWith(QLatin1Char('/'))) {
        dir += QLatin1Char('/');
    }
    return dir;
}

// Text shorter than n comes back whole, not empty.
QString OrvaneWorker::chopEnd(const QString& text, int n)
{
    return text.size() < n ? text : text.left(text.size() - n);
}

QList<QStringList> OrvaneWorker::getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias)
{
    Q_UNUSED(lostMedias);
    return { QStringList { path } };
}

// Compares exact strings. The lock covers the whole search because values() hands out the list
// itself.
bool OrvaneWorker::pendingContains(velmor::PbMutexList<QString>& list, const QString& path)
{
    std::lock_guard<std::mutex> lock(list.mutex());
    const std::vector<QString>& values = list.values();
    return std::find(values.begin(), values.end(), path) != values.end();
}

void OrvaneWorker::pendingRemoveAll(velmor::PbMutexList<QString>& list, const QString& path)
{
    std::lock_guard<std::mutex> lock(list.mutex());
    std::vector<QString>& values = list.values();
    // Removes every occurrence, so a file queued twice does not come up again.
    values.erase(std::remove(values.begin(), values.end(), path), values.end());
}

// Two sets are equal only with the same files in the same order, so callers must name the files of
// a set in a fixed order.
void OrvaneWorker::appendLostOnce(velmor::PbMutexList<QStringList>& lost, const QStringList& files)
{
    bool listed = false;
    {
        std::lock_guard<std::mutex> lock(lost.mutex());
        const std::vector<QStringList>& values = lost.values();
        listed = std::find(values.begin(), values.end(), files) != values.end();
    }
    // The lock has been released by now; append runs outside it.
    if (!listed) {
        lost.append(files);
    }
}

// Makes one item of each file in the first group that is still pending. A path repeated in the
// group gives one item, as the first pass removes it from the pending list.
QList<QList<QStringList>> OrvaneWorker::getSingleList(
    const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    QList<QList<QStringList>> items;
    if (mediaList.isEmpty()) {
        qWarning().noquote() << "getSingleList"
                             << "mediaList is empty";
        return items;
    }
    for (const QString& path : mediaList.first()) {
        if (!pendingContains(refMediaList, path)) {
            continue;
        }
        pendingRemoveAll(refMediaList, path);
        items.append(QList<QStringList> { QStringList { path } });
    }
    return items;
}

// Null stands for "nothing to group", either because the picked file is gone or because its folder
// lists nothing. Callers must test it before use.
std::shared_ptr<const FolderListing> OrvaneWorker::listPickedFolder(const QString& path) const
{
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "getMediaList" << QStringLiteral("media:%1 is not exists").arg(path);
        return nullptr;
    }
    std::shared_ptr<const FolderListing> listing = folderListing(path);
    if (listing->infos().isEmpty()) {
        qDebug().noquote() << "getMediaList"
                           << "fileInfoList is empty";
        return nullptr;
    }
    return listing;
}

// Returns true when the caller should go on with its own splitting. On false, items is the
// finished result: empty for empty input, or one item per file when the first path does not end in
// MP4, as with photos.
bool OrvaneWorker::beginFamilySingleList(const QList<QStringList>& mediaList,
    velmor::PbMutexList<QString>& refMediaList, QList<QList<QStringList>>& items)
{
    items.clear();
    if (mediaList.isEmpty()) {
        qWarning().noquote() << "getSingleList"
                             << "mediaList is empty";
        return false;
    }
    if (mediaList.first().isEmpty()) {
        qWarning().noquote() << "getSingleList"
                             << "firstMedias is empty";
        return false;
    }
    if (!mediaList.first().first().toUpper().endsWith(QLatin1String("MP4"))) {
        // The class name switches off virtual dispatch. A plain call would reach the override that
        // called this method and recurse without end.
        items = OrvaneWorker::getSingleList(mediaList, refMediaList);
        return false;
    }
    return true;
}

void OrvaneWorker::removeWithProxies(const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    // The names are made first; the pending list is then swept once, under
    // its lock for that one pass, which no file-system call lengthens.
    QSet<QString> leaving;
    for (const QStringList& group : mediaList) {
        for (const QString& path : group) {
            leaving.insert(path);
            // Virtual: a family without proxies returns an empty name, which is not added.
            const QString proxy = getProxyName(path);
            if (!proxy.isEmpty()) {
                leaving.insert(proxy);
            }
        }
    }
    std::lock_guard<std::mutex> lock(refMediaList.mutex());
    std::vector<QString>& values = refMediaList.values();
    values.erase(std::remove_if(values.begin(), values.end(), [&leaving](const QString& path) {
        return leaving.contains(path);
    }), values.end());
}

QList<QList<QStringList>> OrvaneWorker::getCombineList(
    const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    if (mediaList.isEmpty()) {
        qWarning().noquote() << "getCombineList"
                             << "mediaList is empty";
        return {};
    }
    removeWithProxies(mediaList, refMediaList);
    // The whole list of groups becomes one item.
    return { mediaList };
}

void OrvaneWorker::removeMedias(const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    if (mediaList.isEmpty()) {
        qWarning().noquote() << "removeMedias"
                             << "mediaList is empty";
        return;
    }
    if (refMediaList.size() == 0) {
        qWarning().noquote() << "removeMedias"
                             << "refMediaList is empty";
        return;
    }
    removeWithProxies(mediaList, refMediaList);
}

int OrvaneWorker::getIndex(const QString& path) const
{
    Q_UNUSED(path);
    return -1;
}

QString OrvaneWorker::getProxyName(const QString& path) const
{
    Q_UNUSED(path);
    return QString();
}

int OrvaneWorker::getImageIndex(const QString& path) const
{
    Q_UNUSED(path);
    return -1;
}

// Keeps the order of first appearance and drops repeats. selectRun treats positions here as
// positions in the sorted paths, so the paths have to be sorted before this call.
QList<int> OrvaneWorker::getIndexList(const QStringList& paths) const
{
    QList<int> indexes;
    for (const QString& path : paths) {
        const int index = getIndex(path);
        if (!indexes.contains(index)) {
            indexes.append(index);
        }
    }
    return indexes;
}

QList<int> OrvaneWorker::getImageIndexList(const QStringList& paths) const
{
    QList<int> indexes;
    for (const QString& path : paths) {
        const int index = getImageIndex(path);
        if (!indexes.contains(index)) {
            indexes.append(index);
        }
    }
    return indexes;
}

// "O360_..._000012" gives 12. A last field that is no number gives 0 and a missing file -1;
// operation only labels the warning.
int OrvaneWorker::lastFieldIndex(const QString& path, const char* operation) const
{
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << operation << QStringLiteral("media:%1 is not exists").arg(path);
        return -1;
    }
    const QStringList fields = baseName(path).split(QLatin1Char('_'));
    bool ok = false;
    const int index = fields.last().toInt(&ok, 10);
    return ok ? index : 0;
}

// Sorts by base name, computed once per path. Text order equals number order only because the
// indices are padded with zeros to one width: "000009" comes before "000010", but "9" would come
// after "10".
void OrvaneWorker::sortMedias(QStringList& paths) const
{
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        keyed.emplace_back(baseName(path), path);
    }
    // Stable, so files that differ only in suffix keep their listing order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    paths.clear();
    for (auto& entry : keyed) {
        paths.append(std::move(entry.second));
    }
}

bool OrvaneWorker::isPhotoMedia(const QString& path) const
{
    static const QSet<QString> photoSuffixes { QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("dng"), QStringLiteral("heic"), QStringLiteral("avif"),
        QStringLiteral("jxl") };
    return photoSuffixes.contains(suffix(path).toLower());
}

std::shared_ptr<const FolderListing> OrvaneWorker::folderListing(const QString& path) const
{
    const QString dirPath = folder(path);
    const bool readable = QFileInfo(dirPath).isReadable();
    // A folder that cannot be read is reported, not opened up: importing
    // never changes the permissions of the user's folders.
    if (!readable) {
        qDebug().noquote() << "getFileInfoList" << QStringLiteral("dirPath:%1 is not readable").arg(dirPath);
    }
    qDebug().noquote() << "getFileInfoList"
                       << QStringLiteral("dirPath:%1 is %2").arg(dirPath, readable ? "readable" : "not readable");
    std::shared_ptr<const FolderListing> listing;
    {
        // The lock covers only the copying of the pointer; a folder read never happens under it.
        std::lock_guard<std::mutex> lock(m_listingMutex);
        listing = m_listing;
    }
    if (!listing || !listing->isCurrent(dirPath, path)) {
        // Replacing the kept listing does not disturb callers that still hold the old one, since
        // they share its ownership. The result is never null.
        listing = std::make_shared<const FolderListing>(dirPath);
        std::lock_guard<std::mutex> lock(m_listingMutex);
        m_listing = listing;
    }
    qDebug().noquote() << "getFileInfoList"
                       << QStringLiteral("dirPath:%1 fileInfoList size:%2").arg(dirPath).arg(listing->infos().size());
    return listing;
}

QFileInfoList OrvaneWorker::getFileInfoList(const QString& path) const
{
    // Returned by value, so the list stays valid after the kept listing is dropped.
    return folderListing(path)->infos();
}

void OrvaneWorker::dropFolderListing()
{
    std::lock_guard<std::mutex> lock(m_listingMutex);
    m_listing.reset();
}

// Picks the files whose path has the same length and exact suffix as the picked one and whose base
// name contains stem, leaving out proxies. Equal length keeps index fields at one width: for
// "..._000012.MP4" it accepts "..._000013.MP4" but not "..._000013_01.MP4".
QStringList OrvaneWorker::collectCandidates(
    const QFileInfoList& fileInfoList, const QString& picked, const QString& stem) const
{
    const QString pickedSuffix = suffix(picked);
    QStringList candidates;
    std::shared_ptr<const FolderListing> listing;
    {
        std::lock_guard<std::mutex> lock(m_listingMutex);
        listing = m_listing;
    }
    // The kept listing answers from its index: the same files in the same
    // order as the scan below.
    if (listing && !fileInfoList.isEmpty() && listing->infos().size() == fileInfoList.size()
        && &listing->infos().at(0) == &fileInfoList.at(0)) {
        // The address of the first entry shows that the caller's list is the kept one, since
        // unmodified copies of a Qt list share their storage. Equal sizes alone would not prove
        // it.
        for (int i : listing->entriesContaining(stem, picked.size(), pickedSuffix)) {
            const FolderListing::Entry& entry = listing->entries().at(i);
            if (!entry.base.contains(QLatin1String("proxy"))) {
                candidates.append(entry.path);
            }
        }
        return candidates;
    }
    QSet<QString> seen;
    for (const QFileInfo& info : fileInfoList) {
        const QString path = info.filePath();
        if (path.size() != picked.size() || suffix(path) != pickedSuffix) {
            continue;
        }
        const QString base = baseName(path);
        if (!base.contains(stem) || base.contains(QLatin1String("proxy"))) {
            continue;
        }
        if (!seen.contains(path)) {
            seen.insert(path);
            candidates.append(path);
        }
    }
    return candidates;
}

// Walks outward from the picked index while the neighbours differ by exactly one. With indices 3,
// 4, 5, 7 and 5 picked, p is 2, s moves to 0 and e stays at 2 because 7 is not 6, so the first
// three files are returned.
QList<QStringList> OrvaneWorker::selectRun(
    const QStringList& sorted, const QList<int>& indexList, int curIndex, const char* operation) const
{
    if (indexList.isEmpty()) {
        qWarning().noquote() << operation << "indexList is empty";
        return {};
    }
    const int p = indexList.indexOf(curIndex);
    // Happens when the picked file itself was not among the candidates.
    if (p < 0) {
        qWarning().noquote() << operation << "indexList:" << indexList << "not contains curIndex:" << curIndex;
        return {};
    }
    int s = p;
    while (s > 0 && indexList.at(s - 1) == curIndex - (p - s + 1)) {
        --s;
    }
    int e = p;
    while (e + 1 < indexList.size() && indexList.at(e + 1) == curIndex + (e + 1 - p)) {
        ++e;
    }
    // Positions of the index list stand for positions of the sorted list; a
    // list with repeated indices is shorter, never longer.
    e = std::min(e, int(sorted.size()) - 1);
    if (s > e) {
        return {};
    }
    return { sorted.mid(s, e - s + 1) };
}

QList<QStringList> OrvaneWorker::getImageList(const QFileInfoList& fileInfoList, const QString& path)
{
    const QString base = baseName(path);
    // Fits both the six-digit index and the form of five digits plus "H", which are equally long.
    const QString stem = chopEnd(base, 6);
    QStringList candidates;
    // A name such as "..._000012(1)" has no readable index and stays alone instead of joining the
    // series.
    if (base.endsWith(QLatin1Char(')'))) {
        candidates.append(path);
    } else {
        candidates = collectCandidates(fileInfoList, path, stem);
    }
    sortMedias(candidates);
    const QList<int> indexList = getImageIndexList(candidates);
    return selectRun(candidates, indexList, getImageIndex(path), "getImageList");
}
