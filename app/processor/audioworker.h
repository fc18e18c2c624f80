#pragma once
// The sound of playback and export jobs, on a thread of its own. Sound of
// four-microphone sources (and of the stereo camera's videos) goes through
// the ambisonic converter, turned with the view the render worker reports;
// other sound passes unchanged. Export units go back to the coordinator for
// the writer; playback units are played through the playback device while
// the preview's sound switch is on. Four-microphone sound waits for the
// first view of its stream; the end marker (an export's handed over once
// the render worker has passed its own) lets what still waits go with the
// last view and drains the converter. One unit per posted process() call; no polling.

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QThread>

#include <array>
#include <memory>

struct RenderJob;
class ZAudioDevice;
struct AVFrame;
namespace velmor {
namespace ffmpeg {
class AmbisonicHelper;
struct AmbisonicConfig;
} // namespace ffmpeg
} // namespace velmor

class AudioWorker : public QThread {
    Q_OBJECT
public:
    AudioWorker();
    ~AudioWorker() override;

    // Coordinator's thread: queues a unit and schedules its processing.
    void appendJob(QSharedPointer<RenderJob> job);

    // State for tests.
    bool rotationReceived() const;
    int queuedJobs();
    int noiseLimitDb() const;
    bool converterOpen() const;
    ZAudioDevice* playbackDevice() const { return m_device; }

    // Noise attenuation limit of a source: -40 dB for the stereo camera,
    // else by level (1: -10, 2: -20, 3: -40, other: none).
    static int noiseLimitFor(int mediaKind, int level);
    // The bytes handed to the playback device for a decoded frame: planar
    // formats interleaved sample by sample over every channel (nb_samples per
    // plane), packed formats as they are; empty for a frame without samples.
    static QByteArray playbackBytes(const AVFrame* frame);

signals:
    void processAudioFinished(QSharedPointer<RenderJob> job);
    // Export sound could not be converted: the export cannot be complete.
    void processAudioFailed(QString reason);

public slots:
    void init();
    void process();
    void cancelStitching();
    void setCurRotation(std::array<float, 3> rotation);

private:
    void processUnit(const QSharedPointer<RenderJob>& job);
    void play(const QSharedPointer<RenderJob>& job, const AVFrame* frame);

    std::unique_ptr<velmor::ffmpeg::AmbisonicHelper> m_converter;
    std::unique_ptr<velmor::ffmpeg::AmbisonicConfig> m_settings;
    std::array<float, 3> m_rotation { 0.f, 0.f, 0.f };
    bool m_rotationReceived = false;
    ZAudioDevice* m_device = nullptr; // child of this object
    QList<QSharedPointer<RenderJob>> m_queue;
    QSharedPointer<RenderJob> m_current;
    mutable QMutex m_mutex; // the queue; held while one unit is processed
    int m_sampleSize = -1;
    int m_channels = -1;
    int m_sampleRate = -1;
    int m_sampleType = -1;
};
