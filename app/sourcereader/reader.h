#pragma once
// Reads one input stream of an item into decoded units: one frame by its
// timeline index (readAt) or a range handed on unit by unit through
// subreaderFrameReady (readRangeToStitch). Videos go through the FFmpeg video
// reader, stills through the image codecs or OpenCV. getSourceInfo probes the
// files of a stream into the reader's SourceInfo without decoding.

#include "app/project/data/importerrorcode.h"
#include "app/project/data/sourceinfo.h"
#include "media_io/metadata/videoinfo.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor {
namespace ffmpeg {
class AVData;
class FFmpegReaderVideo;
} // namespace ffmpeg
} // namespace velmor

class Reader : public QObject {
    Q_OBJECT
public:
    using pAVData = std::shared_ptr<velmor::ffmpeg::AVData>;

    // Render waits (1 ms each) while the pipeline shows no work, after which
    // the range ends with an error report. While the pipeline is working
    // (see setPipelineActivity) the reader waits without a limit.
    static constexpr int kVideoWaitLimit = 20000;
    static constexpr int kIntervalWaitLimit = 150000;
    // Tells whether the pipeline behind the reader is alive and working on
    // what it was handed; any thread.
    using ActivityProbe = std::function<bool()>;

    Reader();
    ~Reader() override;

    [[nodiscard]] bool openReader(const QStringList& files, int sourceIndex, int subIndex, SourceInfo::MediaType media,
        SourceInfo::VideoDecodeDevice device, SourceInfo::VideoDecodeOutput output);
    [[nodiscard]] bool openFFmpegReader(const std::string& path);
    [[nodiscard]] bool getSourceInfo(const QStringList& files, int sourceIndex, SourceInfo::MediaType media,
        QMap<QString, EM_IMPORT_ERROR_CODE>& errors);
    pAVData readAt(int frame);
    // `continuing`: the range goes on from the previous segment of the same
    // time line, so a render wait set by that segment's last frame holds
    // for this one's first.
    void readRangeToStitch(int start, int end, bool continuing = false);
    void reset();
    void closeFFmpeg();

    // The device the automatic choice (7) resolves to: software decoding for
    // files with several video tracks on an Intel processor, else the
    // platform's hardware decoder (which falls back to software when absent).
    static SourceInfo::VideoDecodeDevice resolveAutoDevice(const std::string& processor, int videoTrackCount);
    // Lens layout of a video by its frame size, container rate and track count.
    static void videoLayout(int width, int height, double fps, int videoTracks, SourceInfo::SourceLayout& layout,
        int& lensWidth, int& lensHeight);
    // Lens layout of a still by its aspect.
    static void stillLayout(
        int width, int height, SourceInfo::SourceLayout& layout, int& lensWidth, int& lensHeight);
    // Bit-depth class of a RAW white level.
    static int bitDepthFromWhiteLevel(double whiteLevel);

    SourceInfo m_sourceInfo;
    velmor::VideoInfo m_videoInfo;
    std::atomic<bool> m_readAudio { true };
    std::atomic<bool> m_readVideo { true };
    std::atomic<bool> m_cancelRequested { false };
    std::atomic<bool> m_renderWait { false };
    int m_subIndex = 0;
    std::vector<int> m_videoTracks;
    int m_videoTrackCount = 1;
    int m_lastIndex = -1;
    pAVData m_lastUnit;
    int m_videoWaitLimit = kVideoWaitLimit;
    int m_intervalWaitLimit = kIntervalWaitLimit;

    // Any thread: the probe the render waits consult (null: none, every wait counts).
    void setPipelineActivity(std::shared_ptr<const ActivityProbe> probe);

    // The open video reader (null before the first video open).
    velmor::ffmpeg::FFmpegReaderVideo* videoReader() const { return m_videoReader.get(); }

public slots:
    void cancel();

signals:
    void subreaderFrameReady(std::shared_ptr<velmor::ffmpeg::AVData> unit, int subIndex);
    void subreaderFinished(int subIndex);
    // A range that ended early: its decoder could not be (re)opened, the file
    // broke off with a read error, or the renderer stalled past the wait limit.
    // No subreaderFinished follows.
    void readerError(int subIndex, QString message);

private:
    pAVData readStill(int frame);
    bool pairTracks(pAVData& unit);
    // Waits while the renderer lags; false when `limit` waits passed without
    // the pipeline working.
    bool renderWait(int limit);
    bool pipelineWorking() const;
    bool decoderLost() const;

    QMutex m_readerMutex;
    std::shared_ptr<velmor::ffmpeg::FFmpegReaderVideo> m_videoReader;
    std::deque<pAVData> m_firstTrackUnits;
    std::deque<pAVData> m_secondTrackUnits;
    std::shared_ptr<const ActivityProbe> m_activity; // std::atomic_load / atomic_store
};
