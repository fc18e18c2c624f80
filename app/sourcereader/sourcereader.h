#pragma once
// The decode stage of the pipeline: one SequenceReader thread per input
// stream of the current item, the lens frames of a dual-file video joined by
// their timeline index, one end report per request; and, on the caller's
// thread, probing a newly added item and opening an item's files.

#include "app/project/data/renderjob.h"
#include "app/project/data/sourceinfo.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CallGate;
class SequenceReader;
namespace velmor {
namespace ffmpeg {
class OutputStream;
} // namespace ffmpeg
} // namespace velmor

class SourceReader : public QThread {
    Q_OBJECT
public:
    // 0 for the services that asked for a stop.
    using ServiceName = int;

    SourceReader();
    ~SourceReader() override;

    QSharedPointer<SequenceReader> prepareReader(int index);
    std::shared_ptr<velmor::ffmpeg::OutputStream> getFirstAudioStream(int index);
    // The readers of the open item (a copy of the guarded list).
    QList<QSharedPointer<SequenceReader>> readers();

    // Whether the graphics adapters' names make a large item of the top model
    // decode on the processor instead of the NVIDIA decoder.
    static bool nvidiaAdapterForcesCpu(const std::vector<std::string>& adapterNames);
    // Start time in milliseconds after "V_S_PTS=" in a text; 0 when absent or unreadable.
    static uint64_t parseStartPts(const std::string& text);
    // Graphics adapter names; empty here unless a test sets them.
    static void setAdapterNames(const std::vector<std::string>& names);

    // Any thread: the stream readers (those open and those opened later)
    // wait for a lagging pipeline as long as `working` says it is alive and
    // working, and give up after their idle limit (render waits of 1 ms)
    // only when it is not.
    void setPipelineActivity(std::function<bool()> working);
    // The probe the stream readers are given; each reader keeps it while it
    // reads (also one left behind by the pipeline's teardown). Null: none.
    std::shared_ptr<const std::function<bool()>> pipelineActivity() const;
    // Any thread: the idle limits of the stream readers (those open and those
    // opened later); 0 or below keeps the readers' defaults.
    void setIdleLimits(int videoWaits, int intervalWaits);
    // Connects the data manager's direct requests (probing an added item,
    // opening an item's files), made on the caller's thread (the GUI or a pool
    // thread), through the gate the destructor closes first. Returns the
    // number of connections made.
    int connectStoreRequests();
    // Any thread: the owner leaves this reader behind (its thread is stuck;
    // it is never freed). The data manager's direct requests and progress
    // reports, which outlive it, no longer reach it (the next pipeline's
    // requests are answered by that pipeline's reader alone); a call inside
    // is not waited for.
    void leaveBehind();

signals:
    void finished();
    void fileOpenFinished(bool ok, SourceInfo info);
    void stitchingStopped(int service);
    void continuousPreviewStopped(int service);
    void readerFrameReady(QSharedPointer<RenderJob> job);
    void readerFinished(QSharedPointer<RenderJob> job);
    // Sent before readerFinished when a stream of the request ended with an
    // error (damaged file, decoder that cannot reopen, stalled renderer):
    // the request did not run to its end. The other streams are cancelled and
    // the end is reported at once.
    void readerFailed(QSharedPointer<RenderJob> job, QString message);

public slots:
    void readerError(int index, QString message);
    void seqReaderFrameReady(QSharedPointer<RenderJob> job, int index);
    void readerStopped(QSharedPointer<RenderJob> job, int index);
    void onSourceFileAdded(
        SourceInfo& info, int sourceIndex, QString rigPath, QStringList varFiles, QStringList sidecarFiles, bool& ok);
    void openReader(SourceInfo& info);
    void previewAt(QSharedPointer<RenderJob> job);
    void release();
    void setRenderProgress(int frame);
    void cancelStitching(bool unused);
    void cancelContinuousPreview();
    void startStitching(QSharedPointer<RenderJob> job);
    void continuousPreview(QSharedPointer<RenderJob> job);

public:
    // Cancels the stream readers' running reads and drops their queued
    // requests. Called on the reader's own thread, or once that has ended.
    void cancelReaders();

private:
    void startRequest();
    // Opens one reader per stream of the item (and one for its sound); m_readersMutex held.
    void openStreams(SourceInfo& info);
    static int inputStreams(const QSharedPointer<RenderJob>& job);
    void releaseSoundOnlyWaits();

    // The direct calls from other threads (progress reports, the data manager's
    // requests) pass it; the destructor closes it first.
    std::shared_ptr<CallGate> m_callGate;
    std::atomic<bool> m_stop { false };
    QMutex m_readersMutex; // guards m_readers and m_openedFiles
    QList<QSharedPointer<SequenceReader>> m_readers;
    QList<QStringList> m_openedFiles;
    // Given to every stream reader as it is made (std::atomic_load / atomic_store).
    std::shared_ptr<const std::function<bool()>> m_activity;
    std::atomic<int> m_videoIdleLimit { 0 };
    std::atomic<int> m_intervalIdleLimit { 0 };
    void applyActivity(SequenceReader& reader) const;
    int m_stoppedReaders = 0;
    QSet<int> m_stoppedIndices;
    QString m_failure; // first stream error of the running request
    bool m_endReported = false; // the running request's end was reported
    QList<QSharedPointer<RenderJob>> m_cam1_buffer;
    QList<QSharedPointer<RenderJob>> m_cam2_buffer;
};
