#pragma once
// The editor's configuration store and signal hub. It holds one RenderConfig
// per imported item (the position is the item's index everywhere), the current
// item, the media-list selection, the pipeline's current job type and the
// preview switches; it makes the jobs that start preview, playback and export,
// and writes GPX tracks. Its operations run on the calling thread.
//
// Every write (item edits, publications, saves, the start operations and the
// hand-over of a finished job) lands in the session of the work on the
// calling thread (base/worksession.h): the write of work started before the
// editor last closed is dropped with a log line, even when the project open
// now holds the same items. clear() ends the session.
//
// Locks, always taken in this order: a landing of the session, the store lock
// (held by the item getters and updaters and by every start operation), the
// list lock inside renderConfigs, the stabiliser cache locks.

#include "app/project/data/outputinfo.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"
#include "base/pbmutexlist.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <opencv2/core/types.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmor {
class StabilizeHandle;
class ImuStabGaussian;
struct OrvaneMetadata;
struct ImuInfo;
} // namespace velmor

// The media-list filter of the import panel.
enum EM_RENDER_SELECTED_TYPE : int32_t {
    RENDER_SELECTED_ALL = 0,
    RENDER_SELECTED_VIDEO = 1, // media types 2, 7, 8
    RENDER_SELECTED_PHOTO = 2, // every other media type
};
Q_DECLARE_METATYPE(EM_RENDER_SELECTED_TYPE)

class DataManager : public QObject {
    Q_OBJECT
public:
    // Saves the project from the whole configuration list; installed by the
    // project manager. The hook locks the list itself.
    using ProjectSaveHook = std::function<void(velmor::PbMutexList<RenderConfig>&)>;

    static DataManager* instance();

    static void setProjectSaveHook(ProjectSaveHook hook);

    // ---- Items ----
    int getRenderConfigCount();
    int getCurSourceInfoIndex() const { return curSourceInfoIndex.load(); }
    // Appends an item and makes it current (its SourceInfo's source_index).
    void addRenderConfig(const RenderConfig& config, bool save);
    // The current item's configuration; throws std::out_of_range without one.
    RenderConfig getCurRenderConfig();
    // The same without the exception: false, and config untouched, when no item is current.
    bool tryGetCurRenderConfig(RenderConfig& config);
    // A default configuration for an index outside the list.
    RenderConfig getRenderConfigByIndex(int index);
    // First entry whose uuid equals the text; -1 when none.
    int getRenderConfigIndexByUuid(const QString& uuid);
    // The configuration of the item with the uuid; false, and config
    // untouched, when no item has it (or it is empty).
    bool tryGetRenderConfigByUuid(const QString& uuid, RenderConfig& config);
    // Stores an edit of the current item; with refresh re-renders the current
    // frame on the global thread pool; saves with refresh or save. Without a
    // current item nothing is stored, rendered or saved.
    // A whole configuration written over the same item (same uuid) from a
    // copy taken before the item's camera metadata or IMU record was last
    // replaced (an older camera_generation) keeps the entry's records, so a
    // stale copy cannot undo a publication (below); a write from a current
    // copy takes its records, and one bringing new records makes every older
    // copy stale.
    void updateCurRenderConfig(const RenderConfig& config, bool refresh, bool save);
    void updateRenderConfig(const RenderConfig& config, int index, bool save);
    // Edits the item with the uuid in place under the store lock, so edits of
    // other fields made meanwhile are kept. With refresh re-renders the current
    // frame when the item is current; saves with refresh or save. False, and
    // nothing stored, when no item has the uuid (or it is empty). An edit that
    // puts in a new metadata or IMU record advances the item's camera_generation.
    bool editRenderConfigByUuid(
        const QString& uuid, const std::function<void(RenderConfig&)>& edit, bool refresh, bool save);
    // An item's camera metadata and IMU record are values: every copy of its
    // configuration (jobs, pages, the render thread's frame) shares them and
    // keeps the one it took for as long as it works on it, so once an item is
    // in the store they are never changed in place. A writer publishes a
    // changed copy instead: `change` runs on a copy of the item's current
    // record (a fresh one when it has none), which then replaces the entry's
    // under the store lock. The copy shares the record's sample arrays and
    // tables and is made outside the lock, so a publication costs the same
    // for any clip length and keeps no reader of the store waiting. Should
    // another record be published for the item meanwhile, `change` runs again
    // on that one (so it only sets what it changes). Returns the published
    // record; null, and nothing changed, when no item has the uuid. Saves with save.
    QSharedPointer<velmor::OrvaneMetadata> publishMetadata(
        const QString& uuid, const std::function<void(velmor::OrvaneMetadata&)>& change, bool save);
    QSharedPointer<velmor::ImuInfo> publishImuInfo(
        const QString& uuid, const std::function<void(velmor::ImuInfo&)>& change, bool save);
    // Turns the entry into an empty slot (default configuration), keeping the
    // indices of later items, and gives it fresh stabiliser caches.
    void resetRenderConfig(int index, bool save);
    void updateCurFrameIndex(long frame);
    void saveProjectData();
    // Empties the store when the editor closes and ends its session (see
    // above); waits for a start operation still running on another thread,
    // so none writes into the emptied list.
    void clear();

    // Whether the source reader's probe is connected to sourceFileAdded (the pipeline is up).
    bool isSourceProbeConnected() const;

    // ---- Selection, job type, switches ----
    void setSelectedType(EM_RENDER_SELECTED_TYPE type) { selectedType.store(type); }
    EM_RENDER_SELECTED_TYPE getSelectedType() const { return selectedType.load(); }
    void setSelectedIndex(QList<int>& indices);
    QList<int> getSelectedIndex() const { return selectedIndex; }
    RenderJob::JobType getCurJobType() const { return curJobType.load(); }
    void setCurJobType(RenderJob::JobType type);
    void setProgramConfig(const ProgramConfig& config);
    void updateProgramConfig(const ProgramConfig& config, bool refresh);
    ProgramConfig getProgramConfig() const;

    // ---- Start operations ----
    bool canStartPreview(int index);
    void startPreview(int index, long frame, bool rawTip, bool opened);
    void startPreviewAt(long frame, bool seek);
    void startPreviewUpdate();
    void startPreviewScreenShot(QString path, int width, int height);
    void startPreviewCalibration(QString path);
    // The same, the outcome answered through `answer` (a request the store
    // does not send lets go of it unanswered).
    void startPreviewCalibration(QString path, std::shared_ptr<CalibrationTicket::Promise> answer);
    void startContinuousPreview(int start);
    void startRangePreview(int start, int end);
    void startStitch(RenderConfig& config, const OutputInfo& output);
    // Cancels an export or stops playback. Waits first while an export is
    // starting, at most getStitchStartTimeout() ms.
    void stopStitch();
    // An export frame was rendered, or the export's writer or reading failed
    // or ended: the export is no longer starting.
    void setStitchStarted();
    bool isStitchStarting() const { return stitchStarting.load(); }
    void setStitchStartTimeout(int ms) { stitchStartTimeoutMs.store(ms); }
    int getStitchStartTimeout() const { return stitchStartTimeoutMs.load(); }

    // The hand-over of a finished job on the store's thread: a job with a
    // decoded unit that is neither an export nor an end marker advances the
    // current frame and carries the current configuration when it is a frame
    // of the current item (same uuid); a frame of another item keeps its own
    // snapshot and changes no slot. Then stitchFrameFinished is emitted,
    // unless the job's session has ended or its editor is closing (dropped
    // with a log line: the widgets it was made for may be gone).
    void handOverFinishedJob(QSharedPointer<RenderJob> job);

    // ---- Stabiliser caches (render thread) ----
    // The stereo model's stabiliser of the item; null (and a warning) for an index outside the list.
    QSharedPointer<velmor::StabilizeHandle> getZELKOStabilizer(int index);
    // A Gaussian stabiliser of the item for the configuration: the oldest
    // processed one that matches (single-lens items: output projection and
    // horizon flag; other items: any), else the newest unprocessed one handed
    // out for the same settings, else a new one, which the caller processes.
    // Null (and a warning) for an index outside the list.
    QSharedPointer<velmor::ImuStabGaussian> getFisheyeStabilizer(int index, const RenderConfig& config);

    // ---- GPX ----
    // Writes the GPS track of the item for frames [startFrame, endFrame]
    // (negative: the track's start, end) as a GPX 1.1 file. False (logged,
    // the cause as an errno value through `error`) when the file cannot be
    // created or not be written whole; a cut-off file is not left behind.
    static bool writeGPXFile(
        const SourceInfo& info, const std::string& path, int startFrame, int endFrame, int* error = nullptr);

signals:
    void sourceFileAdded(
        SourceInfo& info, int index, QString path, QStringList files, QStringList companions, bool& ok);
    void openReader(SourceInfo& info);
    void previewAt(QSharedPointer<RenderJob> job);
    void previewUpdate(QSharedPointer<RenderJob> job);
    void continuousPreview(QSharedPointer<RenderJob> job);
    void startStitching(QSharedPointer<RenderJob> job);
    void cancelStitching(QSharedPointer<RenderJob> job);
    void destroyWorkers(bool all);
    void setRenderProgress(int frame);
    void setWriterProgress(int frame);
    void stitchFrameFinished(QSharedPointer<RenderJob> job);
    void updateRenderProgress(QSharedPointer<RenderJob> job, int frame);
    void updateCalibrationProgress(int progress);
    void calibrationFinished(bool ok);
    void stitchingCanceled(QString taskId);
    void stitchFinished(QString taskId);
    // The export ended without a complete output (writing, sound or opening failed).
    void stitchFailed(QString taskId);
    void readerFinished(QSharedPointer<RenderJob> job);
    void singleMediaAdjustmentChanged();
    void curJobTypeChange(RenderJob::JobType type);
    void selectIndexChanged(const QList<int>& indices);
    void ZELKOImuProcessStarted();
    void ZELKOImuProcessFinished();
    void startTracking(cv::Rect_<int> box);
    void stopTracking();
    void exitTracking();
    void startDetection();
    void detectionFinished(std::vector<cv::Rect_<int>> boxes);
    void trackingSuccess(cv::Rect_<int> box);
    void trackingEnded(bool ok);
    void enterAITrackStage();
    void leaveAITrackStage();
    void startVisualBiasEstimation();
    void visualBiasEstimationProgress(float progress);
    void visualBiasEstimationFinished(bool ok);

public slots:
    void onTrackingEnded();

private:
    DataManager();

    // Both need the store lock held by the caller.
    void saveProjectLocked();
    void changeJobType(RenderJob::JobType type);
    // Copy of the current entry under the list lock; false without one.
    bool copyCurrentLocked(RenderConfig& config);
    // Writes config over the entry at index (store lock held), keeping the
    // entry's published camera records when it is the same item.
    bool setEntryLocked(int index, const RenderConfig& config);
    void startPreviewUpdateRequest(const QString& screenshotPath, int width, int height,
        const QString& calibrationFolder, std::shared_ptr<CalibrationTicket::Promise> answer, bool canDrop,
        const char* name);
    void startPlayback(int start, int end, bool checkEnd, const char* name);
    // The writers' bodies, once landed in the caller's session.
    void updateCurLanded(const RenderConfig& config, bool refresh, bool save);
    bool editByUuidLanded(const QString& uuid, const std::function<void(RenderConfig&)>& edit, bool refresh, bool save);
    void startPreviewLanded(int index, long frame, bool rawTip, bool opened);
    void startPreviewAtLanded(long frame, bool seek);
    void startUpdateLanded(const QString& screenshotPath, int width, int height, const QString& calibrationFolder,
        std::shared_ptr<CalibrationTicket::Promise> answer, bool canDrop, const char* name);
    void startPlaybackLanded(int start, int end, bool checkEnd, const char* name);
    void startStitchLanded(RenderConfig& config, const OutputInfo& output);
    template <typename Record>
    QSharedPointer<Record> publishRecord(const QString& uuid, QSharedPointer<Record> SourceInfo::*slot,
        const std::function<void(Record&)>& change, bool save, const char* name);
    void resetCachesAt(int index);
    void clearCaches();
    void forgetRequests(const std::vector<QSharedPointer<velmor::ImuStabGaussian>>& dropped);

    velmor::PbMutexList<RenderConfig> renderConfigs;
    velmor::PbMutexList<QSharedPointer<velmor::StabilizeHandle>> zelkoStabilizers;
    velmor::PbMutexList<velmor::PbMutexList<QSharedPointer<velmor::ImuStabGaussian>>> fisheyeStabilizers;
    // The settings each not yet processed Gaussian stabiliser was handed out
    // for, so that a stabiliser the renderer never manages to process is
    // handed out again instead of a new one per frame. Taken last.
    std::mutex requestMutex;
    QHash<const velmor::ImuStabGaussian*, int> requestKeys;
    std::atomic<int> curSourceInfoIndex { -1 };
    std::atomic<RenderJob::JobType> curJobType { RenderJob::JOB_PREVIEW };
    std::atomic<bool> stitchStarting { false };
    std::atomic<int> stitchStartTimeoutMs { 60000 };
    std::atomic<EM_RENDER_SELECTED_TYPE> selectedType { RENDER_SELECTED_ALL };
    QList<int> selectedIndex;
    mutable std::mutex programConfigMutex; // the render and audio threads copy the switches
    ProgramConfig programConfig;
    QMutex mutex; // the store lock
};
