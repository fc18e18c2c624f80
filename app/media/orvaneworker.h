#pragma once
// Base of the camera-family media workers, and the worker of every file that
// no file-name pattern claims: such a file is one media item on its own. It
// also carries the steps the families share: listing the picked file's
// folder, collecting the files of one recording, sorting them, turning names
// into index numbers, picking the run of consecutive indices around the picked
// file and building single or combined media items.
//
// Shapes: a media list (QList<QStringList>) holds groups of full paths that
// belong together; an item list (QList<QList<QStringList>>) holds one media
// list per import task. Workers keep no state between calls and never change
// a file; they report trouble by a log line and an empty result.

#include "base/pbmutexlist.h"

#include <QFileInfoList>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

class FolderListing;

// The private part of a camera-family worker: only a back pointer, since no
// worker keeps state between calls.
template <typename Owner> class MediaWorkerPrivate {
public:
    explicit MediaWorkerPrivate(Owner* owner)
        : q(owner)
    {
    }
    void init() { }
    Owner* q;
};

class OrvaneWorker : public QObject {
    Q_OBJECT
public:
    explicit OrvaneWorker(QObject* parent = nullptr);
    ~OrvaneWorker() override;

    // One group holding only the picked path.
    virtual QList<QStringList> getMediaList(const QString& path, velmor::PbMutexList<QStringList>& lostMedias);
    // One item per file of the first group that is still pending; those files
    // leave the pending list.
    virtual QList<QList<QStringList>> getSingleList(
        const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList);
    // One item, the whole media list; its files and their proxies leave the
    // pending list.
    virtual QList<QList<QStringList>> getCombineList(
        const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList);
    // The removals of getCombineList without an item.
    virtual void removeMedias(const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList);
    // Per-file name rules of a family: segment index, proxy path, photo index.
    virtual int getIndex(const QString& path) const;
    virtual QString getProxyName(const QString& path) const;
    virtual int getImageIndex(const QString& path) const;
    virtual QList<int> getImageIndexList(const QStringList& paths) const;
    // The photo series around the picked photo in its folder's listing.
    virtual QList<QStringList> getImageList(const QFileInfoList& fileInfoList, const QString& path);

    // Ascending by base name, in plain UTF-16 order.
    void sortMedias(QStringList& paths) const;
    bool isPhotoMedia(const QString& path) const;
    QList<int> getIndexList(const QStringList& paths) const;
    // Every file of the picked path's folder (not recursive), unsorted.
    QFileInfoList getFileInfoList(const QString& path) const;
    // Forgets the folder listing kept between picks (the end of an import run).
    void dropFolderListing();

    // Name parts: base name up to the first ".", suffix after the last ".",
    // folder without the file name, and the folder with a final "/".
    static QString baseName(const QString& path);
    static QString suffix(const QString& path);
    static QString folder(const QString& path);
    static QString folderWithSlash(const QString& path);
    // The text without its last n characters; the whole text when shorter than n.
    static QString chopEnd(const QString& text, int n);

protected:
    // The listing of the picked path's folder, with its lookups: the one kept
    // from an earlier pick while the folder is unchanged and holds the
    // picked file, else a new one.
    std::shared_ptr<const FolderListing> folderListing(const QString& path) const;

    // Files of the listing whose base name contains the stem and not "proxy",
    // whose full path is as long as the picked one and whose suffix equals the
    // picked one's; listing order, each path once.
    QStringList collectCandidates(const QFileInfoList& fileInfoList, const QString& picked, const QString& stem) const;
    // The candidates at the run of consecutive indices around curIndex, as one
    // group; empty (with a warning under the operation's name) when the
    // index list is empty or lacks curIndex.
    QList<QStringList> selectRun(
        const QStringList& sorted, const QList<int>& indexList, int curIndex, const char* operation) const;
    // The last "_" field of the base name as a number (0 when it is none);
    // -1 with a warning when the file does not exist.
    int lastFieldIndex(const QString& path, const char* operation) const;

    // The picked file's folder listing, for a family's media list: null
    // (with a log line) when the file does not exist or the listing is empty.
    std::shared_ptr<const FolderListing> listPickedFolder(const QString& path) const;

    // The checks that open a family's single list: false, with items set to
    // the answer, when the media list is empty, its first group is empty or
    // it is no MP4 list (then the base single list answers).
    bool beginFamilySingleList(const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList,
        QList<QList<QStringList>>& items);

    // Single steps on the shared lists, each under the list's own lock.
    static bool pendingContains(velmor::PbMutexList<QString>& list, const QString& path);
    static void pendingRemoveAll(velmor::PbMutexList<QString>& list, const QString& path);
    // Appends the file set unless an equal one is listed; the test and the
    // append are two locked steps.
    static void appendLostOnce(velmor::PbMutexList<QStringList>& lost, const QStringList& files);

private:
    mutable std::mutex m_listingMutex;
    mutable std::shared_ptr<const FolderListing> m_listing;

    void removeWithProxies(const QList<QStringList>& mediaList, velmor::PbMutexList<QString>& refMediaList);
};
