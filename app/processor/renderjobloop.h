#pragma once
// The render thread's job loop without its GPU work: the job queue with drop
// collapse, the per-job decisions (re-initialisation, frame decimation, end
// markers), playback pacing against a timer, export pacing against the
// writer's progress, cancel and the frame-rate meter. The GPU steps are
// called through RenderJobStages, which the render worker implements (and
// tests replace).

#include <QList>
#include <QMutex>
#include <QSharedPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct RenderJob;

namespace velmor {
class PbTimer;
} // namespace velmor

// The steps of one job that need the render context or the rest of the
// application. Each runs on the render thread inside RenderJobLoop::process.
class RenderJobStages {
public:
    virtual ~RenderJobStages() = default;
    // Per-item and per-range GPU set-up (lens-flip rotation, tables, geometry).
    virtual void initRenderWorker(RenderJob& job) = 0;
    // Defaults from the camera metadata and the still preparation.
    virtual void prepareJob(RenderJob& job) = 0;
    // Uploads, renders and reads back one frame; `job` is never an end marker.
    virtual void render(RenderJob& job) = 0;
    virtual void getRenderData(RenderJob& job) = 0;
    // After rendering: hands the output buffer to non-export jobs and finishes the GL queue.
    virtual void finishFrame(RenderJob& job) = 0;
    // The job is done: hand it on (signal renderFrameFinished).
    virtual void jobFinished(QSharedPointer<RenderJob> job) = 0;
    // Progress reports (DataManager::updateRenderProgress / setRenderProgress).
    virtual void updateRenderProgress(QSharedPointer<RenderJob> job, int percent) = 0;
    virtual void setRenderProgress(int frame) = 0;
    // A frame the render path skips without rendering or handing it on (the
    // frames between a tracking run's steps).
    virtual bool dropFrame(const RenderJob&) { return false; }
};

class RenderJobLoop {
public:
    explicit RenderJobLoop(RenderJobStages* stages);
    ~RenderJobLoop();
    RenderJobLoop(const RenderJobLoop&) = delete;
    RenderJobLoop& operator=(const RenderJobLoop&) = delete;

    // Any thread. Queues the job; the caller posts one process() per job.
    void appendJob(QSharedPointer<RenderJob> job);
    // The job loop body: takes the next job (collapsing dropped ones), runs it
    // and paces. Returns at once when nothing waits.
    void process();
    // Any thread: stops the writer and playback waits, empties the queue and
    // waits for a running process() to end.
    void cancelRendering();
    // The same, waiting for a running process() at most `ms` (for good when
    // negative): false when it still runs then.
    bool cancelRenderingWithin(int ms);
    // Writer's thread: the index of the last frame it wrote.
    void setWriterProgress(int frame) { m_writerProgress.store(frame); }

    // Dequeue step of process(): while two or more jobs wait and the first may
    // be dropped, the first is discarded; the first remaining one is taken.
    // Null when the queue is empty.
    QSharedPointer<RenderJob> takeNextJob();
    int queueSize() const;
    // Any thread: a job is being processed (rendered, read back or waiting for
    // the writer) or waits in the queue.
    bool isWorking() const { return m_working.load() || queueSize() > 0; }
    // The job being processed (render thread, inside process()).
    QSharedPointer<RenderJob> currentJob() const { return m_curJob; }

    // Frame decimation of the 3-frames-per-second type: every step-th frame
    // from the range's first is rendered. Never below 1.
    static int decimationStep(double videoFps);
    // Playback timer rate in frames per second for a job.
    static double playbackRate(const RenderJob& job, bool biasEstimating);

    void setBiasEstimating(bool on) { m_biasEstimating.store(on); }
    bool biasEstimating() const { return m_biasEstimating.load(); }
    bool isCancelled() const { return m_cancelled.load(); }
    int writerProgress() const { return m_writerProgress.load(); }
    int pacedFrame() const { return m_pacedFrame.load(); }
    int lastFrame() const { return m_lastFrame; }
    int lastJobType() const { return m_lastJobType; }
    int sourceId() const { return m_sourceId; }
    // Interval of the playback timer while it runs, else 0.
    float playbackInterval() const;
    // Frames counted by the frame-rate meter since the last initialisation and its ring size.
    int meterCount() const { return m_meterCount; }
    int meterSize() const { return static_cast<int>(m_meterTicks.size()); }
    // Number of initRenderWorker calls made (skipped ones not counted).
    int initCount() const { return m_initCount; }

private:
    void initRenderWorker(RenderJob& job);
    void paceExport();
    void tickMeter();

    RenderJobStages* m_stages;
    QMutex m_curJobMutex;
    QSharedPointer<RenderJob> m_curJob;
    mutable QMutex m_queueMutex;
    QList<QSharedPointer<RenderJob>> m_jobQueue;

    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_working { false };
    std::atomic<bool> m_playbackWait { false };
    std::atomic<bool> m_biasEstimating { false };
    std::atomic<int> m_writerProgress { -2 };
    std::atomic<int> m_pacedFrame { -1 };
    int m_lastFrame = 0;
    int m_lastJobType = 0;
    int m_sourceId = -1;
    int32_t m_lastDstWidth = 0;
    int32_t m_lastDstHeight = 0;
    bool m_haveLast = false;
    int m_initCount = 0;

    std::unique_ptr<velmor::PbTimer> m_playbackTimer;
    std::vector<int64_t> m_meterTicks;
    int m_meterCount = 0;
};
