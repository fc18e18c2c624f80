/*
 * Builds the media list of one picked video from its folder: files that share the stem are
 * collected, sorted, turned into index numbers and cut to the run around the pick. The order
 * matters, because selectRun gets the index list beside the sorted names it was made from.
 */
#include "app/media/orvanezelkoworker.h"

#include <QDebug>
#include <QFileInfo>

class OrvaneZelkoWorkerPrivate : public MediaWorkerPrivate<OrvaneZelkoWorker> {
public:
    using MediaWorkerPrivate::MediaWorkerPrivate;
};

OrvaneZelkoWorker::OrvaneZelkoWorker(QObject* parent)
    : OrvaneWorker(parent)
    , d(std::make_shared<OrvaneZelkoWorkerPrivate>(this))
{
    d->init();
}

OrvaneZelkoWorker::~OrvaneZelkoWorker() = default;

QList<QStringList> OrvaneZelkoWorker::getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias)
{
    if (!QFileInfo::exists(path)) {
        qWarning().noquote() << "getMediaList" << QStringLiteral("media:%1 is not exists").arg(path);
        return {};
    }
    if (isPhotoMedia(path)) {
        return OrvaneWorker::getMediaList(path, lostMedias);
    }
    // For a base name "REC_A_07" the stem is "REC_A" and getIndex gives 7, so "REC_A_06" counts as
    // a candidate.
    const QString stem = chopEnd(baseName(path), 3);
    const QFileInfoList listing = getFileInfoList(path);
    if (listing.isEmpty()) {
        qDebug().noquote() << "getMediaList"
                           << "fileInfoList is empty";
        return {};
    }
    QStringList candidates = collectCandidates(listing, path, stem);
    sortMedias(candidates);
    return selectRun(candidates, getIndexList(candidates), getIndex(path), "getMediaList");
}

int OrvaneZelkoWorker::getIndex(const QString& path) const
{
    return lastFieldIndex(path, "getIndex");
}
