#pragma once
// Background maker of the media list's thumbnails: each queued item's first
// picture (the photo, or frame 0 of a video) stitched into a small
// equirectangular panorama (two 180-degree views for VR180, one hemisphere
// for a single lens, a plain resize for a panorama or a stereo-model frame)
// and levelled by its IMU. A thumbnail saved with the project is read instead.
// The work runs on a thread of the stitcher's own, so that the global thread
// pool stays free for the import and preview tasks.

#include "app/project/data/sourceinfo.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class IconStitcherPrivate;

class IconStitcher : public QObject {
    Q_OBJECT
public:
    explicit IconStitcher(QObject* parent = nullptr);
    // Drops the waiting tasks without signals and waits for the task in
    // progress, for a grace time: a task still running then is left behind
    // and reports nothing more.
    ~IconStitcher() override;

    void addTask(const SourceInfo& info);
    void deleteTask(const SourceInfo& info);
    void bringTaskToHead(const QString& uuid);
    // Number of waiting tasks.
    int pendingCount() const;

    // Thumbnail size of an item: 480 wide; 480 high for single-lens items, the
    // frame's height scaled and halved for the stereo model, else 240.
    static QSize thumbnailSize(const SourceInfo& info);
    // The saved thumbnail file of an item of the current project.
    static QString thumbnailFile(const QString& itemUuid);
    // Renders the thumbnail into info.thumbnail on the calling thread; false
    // when no picture could be read. Throws on a failure of the libraries.
    static bool renderThumbnail(SourceInfo& info, int width, int height);
    // Called on the stitcher's thread before it reads an item's files (tests
    // hold it there as a folder that answers slowly would). Empty: none.
    static void setReadObserver(std::function<void(const SourceInfo&)> observer);

signals:
    void iconStitchStart(const SourceInfo& sourceInfo);
    void iconStitchFinished(const SourceInfo& sourceInfo, bool fromThumbFile);
    void iconStitchFailed(const SourceInfo& sourceInfo);

private:
    std::shared_ptr<IconStitcherPrivate> d;
};
