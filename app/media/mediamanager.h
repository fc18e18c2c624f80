#pragma once
// Decides from a camera file's name which camera family it belongs to, hands
// it to that family's worker, and groups the files one recording left in the
// folder into media items for the import panel. It also keeps the lost-media
// list: file sets a worker expected (a lens pair missing a file, say) and did
// not find complete. Used by one thread at a time, the import task's.

#include "base/pbmutexlist.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class MediaManagerPrivate;

class MediaManager : public QObject {
    Q_OBJECT
public:
    explicit MediaManager(QObject* parent = nullptr);
    ~MediaManager() override;

    // The picked file's groups of full paths; empty when nothing could be grouped.
    QList<QStringList> getMediaList(const QString& path);
    // Split, combined or removed by the worker of the latest getMediaList;
    // the files taken leave refMediaList.
    QList<QList<QStringList>> getSingleList(
        const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList);
    QList<QList<QStringList>> getCombineList(
        const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList);
    void removeMedias(const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList);

    void resetLostMedias();
    QList<QStringList> getLostMedias();

    // The camera family of a file name (name and extension, no folder): 1 the
    // 8K model, 2 the third-generation and OEM cameras, 3 the stereo model,
    // 4 the second brand; -1 when no pattern claims it.
    int getMatchType(const QString& fileName) const;

private:
    std::shared_ptr<MediaManagerPrivate> d;
};
