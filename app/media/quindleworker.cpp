/*
 * Groups the picked file with its neighbours and turns such a group into single import items. A
 * video pick first goes from proxy to source, and everything after that works on the source path,
 * while a photo pick goes to getImageList with the same folder listing. Videos and photos share
 * the collect, sort, index and select steps and differ in how a run is accepted.
 */
#include "app/media/quindleworker.h"

#include "app/media/folderlisting_p.h"

#include <QDebug>
#include <QFileInfo>

class QuindleWorkerPrivate : public MediaWorkerPrivate<QuindleWorker> {
public:
    using MediaWorkerPrivate::MediaWorkerPrivate;
};

QuindleWorker::QuindleWorker(QObject* parent)
    : OrvaneWorker(parent)
    , d(std::make_shared<QuindleWorkerPrivate>(this))
{
    d->init();
}

QuindleWorker::~QuindleWorker() = default;

QString QuindleWorker::getSourceName(const QString& path) const
{
    const QString base = baseName(path);
    if (!base.contains(QLatin1String("_proxy"))) {
        return path;
    }
    QString source = base;
    // "CLIP_0001_proxy.mp4" becomes "CLIP_0001.mp4"; the folder and the suffix keep their
    // spelling.
    source.remove(QLatin1String("_proxy"));
    return folder(path) + QLatin1Char('/') + source + QLatin1Char('.') + suffix(path);
}

QString QuindleWorker::getProxyName(const QString& path) const
{
    return folderWithSlash(path) + baseName(path) + QLatin1String("_proxy.") + suffix(path);
}

int QuindleWorker::getIndex(const QString& path) const
{
    return lastFieldIndex(path, "getIndex");
}

int QuindleWorker::getImageIndex(const QString& path) const
{
    return lastFieldIndex(path, "getImageIndex");
}

QList<QStringList> QuindleWorker::getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias)
{
    const std::shared_ptr<const FolderListing> folderFiles = listPickedFolder(path);
    if (!folderFiles) {
        return {};
    }
    const QFileInfoList& listing = folderFiles->infos();
    if (isPhotoMedia(path)) {
        return getImageList(listing, path);
    }
    // The proxy's video is looked up among the listed names, its suffix's
    // letter case ignored.
    const QString wanted = getSourceName(path);
    const QString source = folderFiles->resolve(wanted);
    if (!QFileInfo::exists(source)) {
        qWarning().noquote() << "getMediaList" << QStringLiteral("source media:%1 is not exists").arg(source);
        // The entry holds the missing video's path, not the proxy's, so picking the same proxy
        // again later finds an equal entry and adds none.
        appendLostOnce(lostMedias, { source });
        return {};
    }
    // Candidates must have a path as long as the given one, so the source is passed: a proxy's
    // path is six characters longer and would not match the videos.
    QStringList candidates = collectCandidates(listing, source, chopEnd(baseName(source), 6));
    sortMedias(candidates);
    return selectRun(candidates, getIndexList(candidates), getIndex(source), "getMediaList");
}

QList<QList<QStringList>> QuindleWorker::getSingleList(
    const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList)
{
    QList<QList<QStringList>> items;
    if (!beginFamilySingleList(mediaList, refMediaList, items)) {
        return items;
    }
    const QStringList& first = mediaList.first();
    for (const QString& path : first) {
        const QString proxy = getProxyName(path);
        // One pending half is enough, and both are removed below, so a video picked together with
        // its proxy gives one item. That item names the video even when just the proxy was
        // pending.
        if (!pendingContains(refMediaList, path) && !pendingContains(refMediaList, proxy)) {
            continue;
        }
        pendingRemoveAll(refMediaList, path);
        pendingRemoveAll(refMediaList, proxy);
        items.append(QList<QStringList> { QStringList { path } });
    }
    return items;
}

QList<QStringList> QuindleWorker::getImageList(const QFileInfoList& fileInfoList, const QString& path)
{
    QStringList candidates = collectCandidates(fileInfoList, path, chopEnd(baseName(path), 6));
    sortMedias(candidates);
    const QList<QStringList> run
        = selectRun(candidates, getImageIndexList(candidates), getImageIndex(path), "getImageList");
    // This test must come before first(), which needs a non-empty list. Here the picked photo is
    // not returned alone either.
    if (run.isEmpty()) {
        return {};
    }
    // Only a pair is a photo pair; any other run leaves the picked photo alone.
    if (run.first().size() == 2) {
        return run;
    }
    return { QStringList { path } };
}
