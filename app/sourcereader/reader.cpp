#include "app/sourcereader/reader.h"

#include "base/velog.h"
#include "base/winsysteminfo.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/utils/files.h"

#include <QDebug>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using velmor::ffmpeg::AVData;
using velmor::ffmpeg::FFmpegReaderVideo;

namespace {

const char* const kModule = "Reader";

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isFile();
}

// Entries of the ascending list below `frame`.
int countBelow(const std::vector<int32_t>& sorted, int frame)
{
    return int(std::lower_bound(sorted.begin(), sorted.end(), frame) - sorted.begin());
}

bool contains(const std::vector<int32_t>& sorted, int frame)
{
    return std::binary_search(sorted.begin(), sorted.end(), frame);
}

bool isStill(SourceInfo::MediaType type)
{
    switch (type) {
    case SourceInfo::MEDIA_TYPE_IMAGE:
    case SourceInfo::MEDIA_TYPE_RAW:
    case SourceInfo::MEDIA_TYPE_RAW_BURST:
    case SourceInfo::MEDIA_TYPE_IMAGE_BRACKET:
    case SourceInfo::MEDIA_TYPE_RAW_BRACKET:
    case SourceInfo::MEDIA_TYPE_INTERVAL:
    case SourceInfo::MEDIA_TYPE_RAW_INTERVAL:
    case SourceInfo::MEDIA_TYPE_IMAGE_PAIR:
    case SourceInfo::MEDIA_TYPE_RAW_PAIR:
        return true;
    default:
        return false;
    }
}

// `samples` samples of silence shaped as the decoded sound unit `like`
// (format, rate, channels), its first sample at `seconds`; null when no
// buffer can be had.
Reader::pAVData silenceLike(const AVData& like, int samples, double seconds)
{
    const AVFrame* shape = like.frame;
    auto unit = std::make_shared<AVData>();
    unit->frame = av_frame_alloc();
    AVFrame* f = unit->frame;
    if (f == nullptr || shape == nullptr) {
        return nullptr;
    }
    f->format = shape->format;
    f->sample_rate = shape->sample_rate;
    f->nb_samples = samples;
    if (av_channel_layout_copy(&f->ch_layout, &shape->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
        return nullptr;
    }
    av_samples_set_silence(f->extended_data, 0, samples, f->ch_layout.nb_channels, AVSampleFormat(f->format));
    unit->mediaType = like.mediaType;
    unit->codecId = like.codecId;
    unit->codecContext = like.codecContext;
    unit->timeBase = like.timeBase;
    unit->sampleFormat = like.sampleFormat;
    unit->decoded = 1;
    unit->frameIndex = 0;
    unit->seconds = seconds;
    f->pts = std::llround(seconds * double(like.timeBase.den) / double(std::max(1, like.timeBase.num)));
    unit->pts = f->pts;
    return unit;
}


// The sound of one audio-only range as it is handed on: how far it has got
// (in samples from the range's start) and the shape of the recording's sound
// for the silence it needs. Positions count the samples handed on, so that
// stamps rounded to a coarse time base neither add nor drop sound.
class RangeSound {
public:
    RangeSound(double start, double end)
        : m_start(start)
        , m_end(end)
    {
    }

    // The recording's sound shape (format, rate, channels, time base), from
    // its first unit, or from its stream when no unit came.
    void takeShapeOf(const AVData& unit)
    {
        if (m_shape || unit.frame == nullptr || unit.frame->sample_rate <= 0) {
            return;
        }
        m_shape = silenceLike(unit, 1, 0.0);
        if (!m_shape) {
            return;
        }
        m_rate = unit.frame->sample_rate;
        m_unit = std::max(kSilenceUnit, unit.frame->nb_samples);
        m_total = std::max<int64_t>(0, std::llround((m_end - m_start) * m_rate));
        // A gap within a millisecond, or within a tick of the time base, is
        // the stamps' rounding, not missing sound.
        const AVRational tb = unit.timeBase;
        const int64_t tick = tb.num > 0 && tb.den > 0 ? av_rescale_rnd(m_rate, tb.num, tb.den, AV_ROUND_UP) : 0;
        m_tolerance = std::max<int64_t>(m_rate / 1000, tick + 1);
    }

    void takeShapeOf(const AVStream* stream)
    {
        if (m_shape || stream == nullptr || stream->codecpar == nullptr || stream->codecpar->sample_rate <= 0) {
            return;
        }
        AVData like;
        like.mediaType = 1;
        like.timeBase = stream->time_base;
        like.codecId = stream->codecpar->codec_id;
        like.sampleFormat = AV_SAMPLE_FMT_FLT;
        like.frame = av_frame_alloc();
        if (like.frame == nullptr) {
            return;
        }
        like.frame->format = AV_SAMPLE_FMT_FLT;
        like.frame->sample_rate = stream->codecpar->sample_rate;
        if (av_channel_layout_copy(&like.frame->ch_layout, &stream->codecpar->ch_layout) < 0) {
            return;
        }
        takeShapeOf(like);
    }

    // The next unit of silence from where the sound has got to towards
    // `until` (at most the range's end); null once it is there, to within
    // the stamps' rounding where sound follows within the range.
    Reader::pAVData silenceUntil(double until)
    {
        if (!m_shape) {
            return nullptr;
        }
        const int64_t target = std::min<int64_t>(m_total, std::llround((until - m_start) * m_rate));
        const int64_t gap = target - m_samples;
        if (gap <= 0 || (target < m_total && gap <= m_tolerance)) {
            return nullptr;
        }
        const int samples = int(std::min<int64_t>(gap, m_unit));
        Reader::pAVData silence = silenceLike(*m_shape, samples, at());
        if (silence) {
            silence->streamIndex = 1;
            m_samples += samples;
        }
        return silence;
    }

    // Lays `unit` on the range: from its own time, or from where the sound
    // has got to when it reaches back over sound handed on (or before the
    // range), to the range's end; false when nothing of it is left.
    bool place(AVData& unit)
    {
        AVFrame* f = unit.frame;
        if (f == nullptr || f->nb_samples <= 0 || !m_shape || f->sample_rate != m_rate) {
            return false;
        }
        const int64_t from = std::llround((unit.seconds - m_start) * m_rate);
        const double cut = from < m_samples - m_tolerance || from < 0 ? at() : unit.seconds;
        if (cut > unit.seconds && unit.keepSoundWithin(cut, std::numeric_limits<double>::infinity()) <= 0) {
            return false;
        }
        const int64_t left = m_total - m_samples;
        if (left <= 0) {
            return false;
        }
        f->nb_samples = int(std::min<int64_t>(f->nb_samples, left));
        m_samples += f->nb_samples;
        return true;
    }

    bool complete() const { return m_shape && m_samples >= m_total; }

private:
    // Samples of each unit of silence, or more when the recording's are larger.
    static constexpr int kSilenceUnit = 1024;

    double at() const { return m_start + double(m_samples) / double(m_rate); }

    const double m_start, m_end;
    Reader::pAVData m_shape; // one sample of silence shaped as the recording's sound
    int m_rate = 0;
    int m_unit = kSilenceUnit;
    int64_t m_total = 0; // the range's samples
    int64_t m_samples = 0; // samples handed on
    int64_t m_tolerance = 0;
};

} // namespace

Reader::Reader() = default;

Reader::~Reader()
{
    QMutexLocker lock(&m_readerMutex);
    if (m_videoReader) {
        m_videoReader->release();
    }
}

void Reader::cancel()
{
    m_cancelRequested = true;
}

void Reader::reset()
{
    QMutexLocker lock(&m_readerMutex);
    m_sourceInfo.reset();
}

void Reader::closeFFmpeg()
{
    QMutexLocker lock(&m_readerMutex);
    if (m_videoReader) {
        m_videoReader->release();
    }
    m_lastIndex = -1;
    m_lastUnit.reset();
}

bool Reader::decoderLost() const
{
    return !m_videoReader || m_videoReader->getAllStreams().empty();
}

SourceInfo::VideoDecodeDevice Reader::resolveAutoDevice(const std::string& processor, int videoTrackCount)
{
    if (processor.find("Intel") != std::string::npos && videoTrackCount > 1) {
        return SourceInfo::DECODE_DEVICE_CPU;
    }
    return SourceInfo::DECODE_DEVICE_PLATFORM;
}

bool Reader::openReader(const QStringList& files, int sourceIndex, int subIndex, SourceInfo::MediaType media,
    SourceInfo::VideoDecodeDevice device, SourceInfo::VideoDecodeOutput output)
{
    QMutexLocker lock(&m_readerMutex);
    m_sourceInfo.setFilenames(files);
    m_sourceInfo.source_index = sourceIndex;
    qDebug() << "open reader #" << sourceIndex << " for " << (files.isEmpty() ? QString() : files.first());
    if (!isRegularFile(m_sourceInfo.file_name)) {
        return false;
    }
    m_subIndex = subIndex;
    m_lastIndex = -1;
    m_lastUnit.reset();
    if (media != SourceInfo::MEDIA_TYPE_VIDEO) {
        return true;
    }
    if (m_videoReader) {
        m_videoReader->release();
    } else {
        m_videoReader = std::make_shared<FFmpegReaderVideo>();
    }
    m_sourceInfo.decode_device = device;
    m_sourceInfo.decode_output = output;
    return openFFmpegReader(m_sourceInfo.file_name_utf8);
}

bool Reader::openFFmpegReader(const std::string& path)
{
    if (!m_videoReader) {
        m_videoReader = std::make_shared<FFmpegReaderVideo>();
    }
    SourceInfo::VideoDecodeDevice device = m_sourceInfo.decode_device;
    if (device == SourceInfo::DECODE_DEVICE_AUTO) {
        const int tracks = m_videoInfo.videoStreamIdx.empty() ? m_videoTrackCount : int(m_videoInfo.videoStreamIdx.size());
        device = resolveAutoDevice(velmor::WinSystemInfo::instance()->getSystemMsg().cpuInfo, tracks);
    }
    FFmpegReaderVideo::ReaderConfig config;
    config.readLostFrames = false;
    config.paddingEmptyFrames = 0;
    config.decodeDevice = static_cast<velmor::ffmpeg::DeviceMode>(device);
    config.rawFrames = device == SourceInfo::DECODE_DEVICE_PLATFORM;
    config.outputLayout = m_sourceInfo.decode_output == SourceInfo::DECODE_OUTPUT_ALTERNATE ? 1
        : device == SourceInfo::DECODE_DEVICE_NVIDIA                                        ? 3
                                                                                            : 0;
    config.bitDepthMode = 0;
    config.sampleScaling = 1;
    // Audio leaves the reader as packed 32-bit float at the stream's own rate and layout.
    config.resampleAudio = true;
    config.audioSampleRate = -1;
    config.audioSampleFormat = AV_SAMPLE_FMT_FLT;
    config.decodeThreads = 0;
    const int result = m_videoReader->open(path, config, std::string());
    if (result < 0) {
        logE(kModule, __FUNCTION__, __LINE__, "cannot open video %s: %d\n", path.c_str(), result);
        return false;
    }
    if (m_videoReader->getFirstVideoCodec() == AV_CODEC_ID_PRORES) {
        m_sourceInfo.is_prores = true;
        m_sourceInfo.bit_depth = 1;
    }
    if (result == 2) {
        config.rawFrames = false;
        config.outputLayout = 0;
        m_videoReader->setReaderConfig(config);
    }
    m_sourceInfo.decode_device = static_cast<SourceInfo::VideoDecodeDevice>(m_videoReader->getUsedDevice());
    return true;
}

Reader::pAVData Reader::readStill(int frame)
{
    if (frame < 0 || size_t(frame) >= m_sourceInfo.file_names_utf8.size()) {
        return nullptr;
    }
    const std::string& file = m_sourceInfo.file_names_utf8[size_t(frame)];
    cv::Mat image;
    if (SourceInfo::isMediaRaw(m_sourceInfo.media_type)) {
        // The undeveloped sensor image: the render worker develops it.
        velmor::DNGHelper dng;
        const velmor::DNGConfig config { false, 1, velmor::GAINMAP_MULTIPLY, 1.0f, true, true, true, true, true };
        if (!dng.loadDNG(file, image, config)) {
            logE(kModule, __FUNCTION__, __LINE__, "RAW still %s could not be read\n", file.c_str());
            image.release();
        }
    } else if (m_sourceInfo.isBmff()) {
        image = velmor::ImageCodecManager::instance()->decode(file);
    } else {
        // A header that claims more than a still may take is not decoded.
        image = velmor::opencv::decodeImage(velmor::readImageToBuffer(file), cv::IMREAD_UNCHANGED, file);
    }
    if (image.empty()) {
        return nullptr;
    }
    if (!SourceInfo::isMediaRaw(m_sourceInfo.media_type) && image.cols % 4 != 0 && image.cols >= 4) {
        cv::Mat trimmed;
        cv::resize(image, trimmed, cv::Size(image.cols / 4 * 4, image.rows), 0, 0, cv::INTER_LINEAR);
        image = trimmed;
    }
    auto unit = std::make_shared<AVData>();
    unit->image = image;
    unit->width = image.cols;
    unit->height = image.rows;
    unit->mediaType = 0;
    unit->frameIndex = frame;
    unit->decoded = 1;
    m_lastUnit = unit;
    return unit;
}

bool Reader::pairTracks(pAVData& unit)
{
    if (m_videoTracks.size() != 2) {
        return true;
    }
    if (unit->streamIndex == m_videoTracks[0]) {
        m_firstTrackUnits.push_back(unit);
    } else if (unit->streamIndex == m_videoTracks[1]) {
        m_secondTrackUnits.push_back(unit);
    }
    unit.reset();
    if (m_firstTrackUnits.empty() || m_secondTrackUnits.empty()) {
        return false;
    }
    unit = m_firstTrackUnits.front();
    unit->pairedData = m_secondTrackUnits.front();
    m_firstTrackUnits.pop_front();
    m_secondTrackUnits.pop_front();
    return true;
}

Reader::pAVData Reader::readAt(int frame)
{
    if (isStill(m_sourceInfo.media_type)) {
        return readStill(frame);
    }
    if (!m_videoReader || !m_readVideo) {
        return nullptr;
    }
    if (decoderLost() && !openFFmpegReader(m_sourceInfo.file_name_utf8)) {
        return nullptr;
    }
    const int fileFrame = frame - countBelow(m_sourceInfo.lost_frames, frame);
    if (fileFrame == m_lastIndex && m_lastUnit) {
        return m_lastUnit;
    }
    int keyBefore = -1;
    if (!m_videoInfo.keyFrameIdx.empty()) {
        for (const int64_t key : m_videoInfo.keyFrameIdx.front()) {
            if (key < fileFrame) {
                keyBefore = std::max(keyBefore, int(key));
            }
        }
    }
    if (keyBefore >= 0 && keyBefore <= m_lastIndex && m_lastIndex < fileFrame) {
        qDebug() << "read frame without seeking" << fileFrame;
    } else {
        qDebug() << "reader seek frame " << fileFrame;
        // A picture alone: no sound is read, so the seek needs no sound
        // decoded before the key frame either.
        m_videoReader->enableAudioStreams(false);
        m_videoReader->startBeforeFrameIdx(fileFrame, true, false);
    }
    m_firstTrackUnits.clear();
    m_secondTrackUnits.clear();

    pAVData current;
    pAVData unit;
    bool ok = false;
    while ((ok = m_videoReader->readVideoFrame(unit, true, false))) {
        if (!unit) {
            continue;
        }
        pAVData candidate = unit;
        unit.reset();
        if (!pairTracks(candidate)) {
            continue;
        }
        current = candidate;
        if (current->frameIndex >= fileFrame) {
            break;
        }
    }
    if (ok && current) {
        qDebug() << "reader query frame " << fileFrame << " -> " << current->frameIndex;
        m_lastIndex = int(current->frameIndex);
    } else {
        qWarning().noquote() << "readVideoFrame failed " << fileFrame << " -> "
                             << (current ? QString::number(current->frameIndex) : QString("EMPTY"));
    }
    if (current && current->decoded) {
        m_lastUnit = current;
        return current;
    }
    if (m_lastUnit && m_lastUnit->decoded) {
        return m_lastUnit;
    }
    return nullptr;
}

void Reader::setPipelineActivity(std::shared_ptr<const ActivityProbe> probe)
{
    std::atomic_store(&m_activity, std::move(probe));
}

bool Reader::pipelineWorking() const
{
    const std::shared_ptr<const ActivityProbe> probe = std::atomic_load(&m_activity);
    return probe && *probe && (*probe)();
}

bool Reader::renderWait(int limit)
{
    // A slow frame (the first of an export builds its GPU resources, a loaded
    // machine renders slowly) is waited for as long as the pipeline works on
    // it; only a pipeline that stopped working ends the range.
    int idle = 0;
    long waits = 0;
    while (!m_cancelRequested && m_renderWait) {
        if (idle >= limit) {
            logE(kModule, "readRangeToStitch", __LINE__, "Reader timeout!\n");
            return false;
        }
        QThread::msleep(1);
        ++waits;
        idle = pipelineWorking() ? 0 : idle + 1;
        if (waits % 2000 == 0) {
            std::printf("reader waiting for render\n");
            std::fflush(stdout);
        }
    }
    return true;
}

void Reader::readRangeToStitch(int start, int end, bool continuing)
{
    const SourceInfo::MediaType type = m_sourceInfo.media_type;
    if (type == SourceInfo::MEDIA_TYPE_IMAGE || type == SourceInfo::MEDIA_TYPE_RAW
        || type == SourceInfo::MEDIA_TYPE_RAW_BURST) {
        if (pAVData unit = readAt(start)) {
            unit->mediaType = 0;
            emit subreaderFrameReady(unit, m_subIndex);
        }
        emit subreaderFinished(m_subIndex);
        return;
    }

    bool timedOut = false;
    if (type == SourceInfo::MEDIA_TYPE_INTERVAL || type == SourceInfo::MEDIA_TYPE_RAW_INTERVAL) {
        if (start > end) {
            return;
        }
        m_cancelRequested = false;
        if (!continuing) {
            m_renderWait = false;
        }
        for (int i = start; i <= end && !m_cancelRequested && !timedOut; ++i) {
            pAVData unit = readAt(i);
            if (!unit) {
                break;
            }
            timedOut = !renderWait(m_intervalWaitLimit);
            emit subreaderFrameReady(unit, m_subIndex);
        }
    } else {
        if (!m_videoReader) {
            emit readerError(m_subIndex, QStringLiteral("no video decoder"));
            return;
        }
        if (decoderLost() && !openFFmpegReader(m_sourceInfo.file_name_utf8)) {
            emit readerError(m_subIndex, QStringLiteral("cannot reopen the video decoder"));
            return;
        }
        if (start > end) {
            return;
        }
        const std::vector<int32_t>& lost = m_sourceInfo.lost_frames;
        int fileStart = start;
        bool skipFirstCopy = false;
        if (m_readVideo && !lost.empty()) {
            fileStart = start - countBelow(lost, start);
            skipFirstCopy = contains(lost, start - 1);
        }
        // The sound is read, and decoded from a unit before the range, only when asked for.
        m_videoReader->enableAudioStreams(m_readAudio);
        m_videoReader->startBeforeFrameIdx(fileStart, true, false);
        m_firstTrackUnits.clear();
        m_secondTrackUnits.clear();
        m_cancelRequested = false;
        if (!continuing) {
            m_renderWait = false;
        }
        const double fps = m_sourceInfo.video_fps > 0 ? m_sourceInfo.video_fps : 30.0;
        const double firstPicture = m_videoReader->firstFrameSeconds();
        const double rangeStart = double(start) / fps, rangeEnd = double(end + 1) / fps;
        // The sound of an audio-only range is laid on the range sample by
        // sample: each unit at its own time, silence where the recording has
        // none (before late sound, over a gap between its units, after its
        // end, or the whole range when its sound begins later), a unit that
        // reaches back over sound already handed on cut there.
        RangeSound sound(rangeStart, rangeEnd);
        auto fillSilence = [&](double until) {
            for (pAVData silence = sound.silenceUntil(until); silence && !m_cancelRequested && !timedOut;
                 silence = sound.silenceUntil(until)) {
                emit subreaderFrameReady(silence, m_subIndex);
                timedOut = !renderWait(m_videoWaitLimit);
            }
        };
        bool done = false;
        int64_t lastHanded = -1;
        while (!done && !m_cancelRequested) {
            if (!m_videoReader->readNextFrame(m_readVideo, m_readAudio, true, true)) {
                // End of file, or a read error before the end of the range.
                if (m_videoReader->getLastError() != 0 && lastHanded < end && !m_cancelRequested) {
                    emit readerError(m_subIndex,
                        QStringLiteral("read error %1 before frame %2").arg(m_videoReader->getLastError()).arg(end));
                    return;
                }
                break;
            }
            while (pAVData unit = m_videoReader->popBufferSequential()) {
                if (!timedOut && !renderWait(m_videoWaitLimit)) {
                    timedOut = true;
                }
                if (unit->mediaType != 0) {
                    // Sound is reckoned on the pictures' time line, from the
                    // first picture's time (frame 0): a recording's sound may
                    // begin before its first picture.
                    unit->seconds -= firstPicture;
                    if (!m_readVideo) {
                        // Sound ends an audio-only range where its last frame
                        // ends, cut to the sample; with video the video frames
                        // end it (the container may interleave sound well
                        // ahead of the pictures).
                        if (done) {
                            continue;
                        }
                        sound.takeShapeOf(*unit);
                        fillSilence(unit->seconds);
                        if (!sound.place(*unit)) {
                            done = sound.complete();
                            continue;
                        }
                        done = sound.complete();
                    }
                    unit->streamIndex = 1;
                    if (!m_cancelRequested) {
                        emit subreaderFrameReady(unit, m_subIndex);
                    }
                    continue;
                }
                if (m_cancelRequested) {
                    continue;
                }
                if (!pairTracks(unit)) {
                    continue;
                }
                unit->streamIndex = 0;
                if (unit->frameIndex < fileStart) {
                    continue;
                }
                const int64_t fileIndex = unit->frameIndex;
                for (const int32_t entry : lost) {
                    if (unit->frameIndex == entry) {
                        if (skipFirstCopy) {
                            skipFirstCopy = false;
                        } else if (pAVData copy = unit->copyData(true, false)) {
                            copy->image = unit->image.clone();
                            copy->planeY = unit->planeY.clone();
                            copy->planeU = unit->planeU.clone();
                            copy->planeV = unit->planeV.clone();
                            copy->planeUV = unit->planeUV.clone();
                            copy->pairedData = unit->pairedData;
                            emit subreaderFrameReady(copy, m_subIndex);
                        }
                    }
                    if (unit->frameIndex >= entry) {
                        unit->frameIndex += 1;
                        unit->seconds += 1.0 / fps;
                    }
                }
                // readAt compares file frame numbers with this.
                m_lastIndex = int(fileIndex);
                m_lastUnit = unit;
                lastHanded = unit->frameIndex;
                emit subreaderFrameReady(unit, m_subIndex);
                if (unit->frameIndex >= end) {
                    done = true;
                }
            }
            if (timedOut) {
                break;
            }
        }
        if (!m_readVideo && m_readAudio && !m_cancelRequested && !timedOut) {
            // The recording's sound ended before the range did, or begins
            // after it: silence to the range's end (as long as its pictures).
            if (const auto audio = m_videoReader->getFirstAudioStream()) {
                sound.takeShapeOf(audio->stream);
            }
            fillSilence(rangeEnd);
        }
    }
    if (m_cancelRequested) {
        qDebug() << "stitching canceled";
        return;
    }
    if (timedOut) {
        emit readerError(m_subIndex, QStringLiteral("Reader timeout!"));
        return;
    }
    qDebug() << "stitching finished";
    emit subreaderFinished(m_subIndex);
}
