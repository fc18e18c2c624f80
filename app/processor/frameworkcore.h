#pragma once
// The hub of the processing pipeline. It creates the reading, writing,
// rendering and audio threads, wires them to each other and to the data
// manager, and routes every job between them: requests to the reader or the
// render worker, decoded video to the render worker, decoded sound to the
// audio worker, rendered frames and sound to the writer or back to the data
// manager for display. Its own work is opening the export's file through the
// writer and stopping the render worker on a cancel.
//
// The owner constructs it, moves it onto its own thread, starts that thread
// and calls init() on the GUI thread with the preview's context.

#include <QSharedPointer>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>

class QOpenGLContext;
class SourceReader;
class RenderWorker;
class WriterWorker;
class AudioWorker;
namespace velmor {
class ReplyChannel;
}
struct RenderJob;

class FrameworkCore : public QThread {
    Q_OBJECT
public:
    FrameworkCore();
    ~FrameworkCore() override;

    // GUI thread, once: creates, connects and starts the workers.
    void init(QOpenGLContext* context);
    // GUI thread: the owner leaves the hub behind (its own thread is stuck,
    // and it is never freed) instead of destroying it. Its workers, which the
    // stuck thread may still call, are left behind with it as the destructor
    // leaves a stuck one: they take none of the store's requests and report
    // nothing to it from here on (the next pipeline's workers alone answer),
    // and their threads are asked to end. What the hub's thread still does
    // once it is let go reaches neither the workers nor the store.
    void leaveBehind();

    SourceReader* sourceReader() const { return m_reader; }
    RenderWorker* renderWorker() const { return m_render; }
    WriterWorker* writerWorker() const { return m_writer; }
    AudioWorker* audioWorker() const { return m_audio; }
    // Connections init() made among the workers and with the data manager.
    int connectionCount() const { return m_connections; }

signals:
    void stitchFrameFinished(QSharedPointer<RenderJob> render_job);

public slots:
    void readerFrameReady(QSharedPointer<RenderJob> render_job);
    void readerFinished(QSharedPointer<RenderJob> render_job);
    void renderFrameFinished(QSharedPointer<RenderJob> render_job);
    void audioFrameFinished(QSharedPointer<RenderJob> render_job);
    void writeFrameFinished(QSharedPointer<RenderJob> render_job);
    void writeFrameFailed();
    // The export's sound could not be converted: the export fails.
    void audioFrameFailed(QString reason);
    // A source stream of the export ended before its range did (damaged file,
    // decoder lost, pipeline stalled): the export fails.
    void readerFailed(QSharedPointer<RenderJob> render_job, QString message);
    void previewAt(QSharedPointer<RenderJob> render_job);
    void previewUpdate(QSharedPointer<RenderJob> render_job);
    void continuousPreview(QSharedPointer<RenderJob> render_job);
    void startStitching(QSharedPointer<RenderJob> render_job);
    void cancelStitching(QSharedPointer<RenderJob> render_job);

protected:
    // Drops the queued calls of its slots once the hub is left behind.
    bool event(QEvent* event) override;

private:
    // Steps 1 to 4 of a cancel; the writer's flag tells a cancel from a failure.
    void stopWorkers(bool canceled);
    bool count(bool connected);

    SourceReader* m_reader = nullptr;
    RenderWorker* m_render = nullptr;
    WriterWorker* m_writer = nullptr;
    AudioWorker* m_audio = nullptr;
    // Guards the readers' probe of the render worker (closed before the
    // worker is freed).
    std::shared_ptr<velmor::ReplyChannel> m_renderProbe;
    int m_connections = 0;
    // The end of an export's reading, handed to the audio worker once the
    // render worker has passed it (coordinator's thread only).
    QSharedPointer<RenderJob> m_exportEnd;
    // Set by leaveBehind(): no queued call reaches a slot from then on.
    std::atomic<bool> m_leftBehind { false };
    // The session of the export last started (0 before any), shared with the
    // store's relays of the writer's reports, which may outlive this hub.
    std::shared_ptr<std::atomic<std::uint64_t>> m_exportSession = std::make_shared<std::atomic<std::uint64_t>>(0);
};
