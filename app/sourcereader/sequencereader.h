#pragma once
// One input stream of the current item on a thread of its own: a queue of
// read requests served one at a time through a Reader, segment files of a
// split video chained on one time line, a start delay, the speed effects of
// the item's configuration and the pacing against the pipeline's progress.

#include "app/project/data/importerrorcode.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"
#include "app/project/data/sourceinfo.h"
#include "app/sourcereader/audiospeed.h"
#include "media_io/metadata/videoinfo.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class Reader;
namespace velmor {
namespace ffmpeg {
class AVData;
class OutputStream;
} // namespace ffmpeg
} // namespace velmor

class SequenceReader : public QThread {
    Q_OBJECT
public:
    explicit SequenceReader(int streamIndex);
    ~SequenceReader() override;

    [[nodiscard]] bool openReader(
        const QStringList& files, int sourceIndex, SourceInfo::MediaType media, SourceInfo::VideoDecodeDevice device);
    [[nodiscard]] bool getSourceInfo(const QStringList& files, int sourceIndex, SourceInfo::MediaType media,
        QMap<QString, EM_IMPORT_ERROR_CODE>& errors);
    void appendJob(QSharedPointer<RenderJob> job);
    void clearQueue();
    int queuedJobs();
    int getReaderIdx(int frame) const;
    std::shared_ptr<velmor::ffmpeg::OutputStream> getFirstVideoStream() const { return m_videoStream; }
    std::shared_ptr<velmor::ffmpeg::OutputStream> getFirstAudioStream() const { return m_audioStream; }
    void release();
    void reset();
    void setRenderProgress(int frame);

    // Rounded frame shift of the start delay (halves away from zero).
    int delayFrames() const;
    // The step of the audio speed change for a configuration and speed effect.
    static double audioStep(const RenderConfig& config, const RenderConfig::SpeedEffect& effect);

    SourceInfo m_sourceInfo;
    std::vector<SourceInfo> m_segmentInfos;
    std::vector<velmor::VideoInfo> m_segmentVideoInfos;
    std::atomic<bool> m_readAudio { true };
    std::atomic<bool> m_readVideo { true };
    std::vector<int64_t> m_segmentFrameCounts;
    std::vector<int64_t> m_segmentStartFrames;
    std::vector<double> m_segmentDurations;
    std::vector<double> m_segmentStartTimes;
    float m_streamDelay = 0.f;
    std::atomic<int64_t> m_frm_idx { -1 };
    std::atomic<int64_t> m_render_idx { -1 };

    Reader* reader() const { return m_reader.data(); }
    // The pipeline-activity probe and idle limits (0 or below: the defaults)
    // of this stream's reader, now and whenever it is made anew.
    void setPipelineActivity(std::shared_ptr<const std::function<bool()>> probe, int videoWaits, int intervalWaits);

public slots:
    void process();
    void cancel();
    void subreaderFinished(int segment);
    void subreaderFrameReady(std::shared_ptr<velmor::ffmpeg::AVData> unit, int segment);
    void subreaderError(int segment, QString message);

signals:
    void seqReaderFrameReady(QSharedPointer<RenderJob> job, int streamIndex);
    void readerStopped(QSharedPointer<RenderJob> job, int streamIndex);
    void readerError(int streamIndex, QString message);

protected:
    void run() override;

private:
    bool readAt(const QSharedPointer<RenderJob>& job);
    void readRangeToStitch(const QSharedPointer<RenderJob>& job);
    bool openSegment(int segment);
    int64_t localEnd(int segment, int64_t endIndex) const;
    void handleAudio(const std::shared_ptr<velmor::ffmpeg::AVData>& unit, int segment,
        const QSharedPointer<RenderJob>& job);
    void ensureReader();
    void applyActivity();

    QSharedPointer<RenderJob> m_requestJob;
    QMutex m_jobMutex;
    const int m_streamIndex;
    std::atomic<bool> m_quit { false };
    std::atomic<bool> m_cancelRequested { false };
    std::atomic<bool> m_busy { false };
    QList<QSharedPointer<RenderJob>> m_jobs;
    QSharedPointer<Reader> m_reader;
    std::shared_ptr<velmor::ffmpeg::OutputStream> m_audioStream;
    std::shared_ptr<velmor::ffmpeg::OutputStream> m_videoStream;
    // Guards the decision to hold the reader (the frame read, the progress
    // reported, the speed effect in force and the reader's wait flag): taken
    // apart, a progress report from the render thread could clear a wait that
    // the reader set after the report had looked at its frame, and the reader
    // ran a frame further ahead than it may.
    QMutex m_progressMutex;
    RenderConfig::SpeedEffect m_speedEffect;
    int m_sampleSize = 4;
    AudioSpeedState m_audio;
    bool m_stopReported = false;
    QMutex m_activityMutex; // guards the three below
    std::shared_ptr<const std::function<bool()>> m_activity;
    int m_videoWaits = 0;
    int m_intervalWaits = 0;
};
