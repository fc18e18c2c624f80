/*
 * Reads one input stream on a thread of its own and turns queued jobs into frames for the
 * consumer. The loop maps a job's time line frame to a segment (one file of a split video), which
 * a single reader opens and decodes. The reader's signals arrive as direct calls on this thread,
 * where units get their time line index and are passed on; a segment's end opens the next one from
 * inside that call. Progress reports and the position of the latest unit share a mutex and
 * together set or clear the flag that holds the reader back.
 */
#include "app/sourcereader/sequencereader.h"

#include "app/sourcereader/reader.h"
#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/outputstream.h"

#include <QDebug>
#include <QMutexLocker>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>

using velmor::ffmpeg::AVData;
using pAVData = std::shared_ptr<AVData>;

namespace {

const char* const kModule = "SequenceReader";

// Halves go away from zero on both sides, so a negative delay shifts by as many frames as the same
// positive one: 2.5 gives 3 and -2.5 gives -3.
int64_t roundAway(double value)
{
    return int64_t(std::llround(value));
}

bool isMultiSource(SourceInfo::MediaType type)
{
    return SourceInfo::isMediaMultiSource(type);
}

// Units of these types carry a frame index or a time; subreaderFrameReady passes units of other
// types on without computing a position or pacing the reader.
bool isTimeline(SourceInfo::MediaType type)
{
    return type == SourceInfo::MEDIA_TYPE_VIDEO || type == SourceInfo::MEDIA_TYPE_INTERVAL
        || type == SourceInfo::MEDIA_TYPE_RAW_INTERVAL;
}

// A speed effect as it is applied: ratios below 1 would divide by zero or
// run backwards, so they count as 1.
RenderConfig::SpeedEffect sanitized(RenderConfig::SpeedEffect effect)
{
    if ((effect.speed_mode == 1 || effect.speed_mode == 2) && effect.speed_ratio < 1) {
        logW(kModule, "speedEffect", __LINE__, "speed ratio %d of frames %d-%d taken as 1\n", effect.speed_ratio,
            effect.start_idx, effect.end_idx);
        effect.speed_ratio = 1;
    }
    return effect;
}

} // namespace

SequenceReader::SequenceReader(int streamIndex)
    : m_streamIndex(streamIndex)
{
}

SequenceReader::~SequenceReader()
{
    // Both flags must be set before the wait: the first ends the job loop, the second keeps a
    // finished segment from chaining to the next.
    m_quit = true;
    // A range still being read ends at its next check instead of waiting for
    // a consumer that is going away.
    m_cancelRequested = true;
    if (m_reader) {
        m_reader->cancel();
    }
    // quit() only ends an event loop, which run() does not start, so the thread really leaves
    // through m_quit. wait() then keeps the members alive until run() has returned.
    quit();
    wait();
}

void SequenceReader::run()
{
    process();
}

void SequenceReader::ensureReader()
{
    if (m_reader) {
        return;
    }
    m_reader = QSharedPointer<Reader>::create();
    // The reader emits from inside its read calls on this stream's thread.
    connect(
        m_reader.data(), &Reader::subreaderFinished, this, &SequenceReader::subreaderFinished, Qt::DirectConnection);
    connect(m_reader.data(), &Reader::subreaderFrameReady, this, &SequenceReader::subreaderFrameReady,
        Qt::DirectConnection);
    connect(m_reader.data(), &Reader::readerError, this, &SequenceReader::subreaderError, Qt::DirectConnection);
    // A probe or limits set before the reader existed were only stored; this hands them over.
    applyActivity();
}

void SequenceReader::setPipelineActivity(
    std::shared_ptr<const std::function<bool()>> probe, int videoWaits, int intervalWaits)
{
    {
        QMutexLocker lock(&m_activityMutex);
        m_activity = std::move(probe);
        m_videoWaits = videoWaits;
        m_intervalWaits = intervalWaits;
    }
    // applyActivity locks the same mutex, so the block above has to release it first.
    if (m_reader) {
        applyActivity();
    }
}

// Needs an existing reader. A limit of zero or less selects the reader's own default.
void SequenceReader::applyActivity()
{
    QMutexLocker lock(&m_activityMutex);
    m_reader->setPipelineActivity(m_activity);
    m_reader->m_videoWaitLimit = m_videoWaits > 0 ? m_videoWaits : Reader::kVideoWaitLimit;
    m_reader->m_intervalWaitLimit = m_intervalWaits > 0 ? m_intervalWaits : Reader::kIntervalWaitLimit;
}

// Builds the stream's time line. Each video file becomes a segment whose start is the sum of those
// before it: files of 300 and 200 frames at 30 fps start at frames 0 and 300, at 0 s and 10 s, and
// total 500 frames. Stills form a single segment over the whole file list.
bool SequenceReader::getSourceInfo(
    const QStringList& files, int sourceIndex, SourceInfo::MediaType media, QMap<QString, EM_IMPORT_ERROR_CODE>& errors)
{
    ensureReader();
    m_sourceInfo.setFilenames(files);
    m_sourceInfo.media_type = media;
    m_sourceInfo.stream_files.append(files);
    m_sourceInfo.source_index = sourceIndex;
    m_sourceInfo.frame_count = 0;
    m_sourceInfo.duration = 0.0;
    m_sourceInfo.lost_frames.clear();
    m_segmentInfos.clear();
    m_segmentVideoInfos.clear();
    m_segmentStartFrames.clear();
    m_segmentStartTimes.clear();
    m_segmentFrameCounts.clear();
    m_segmentDurations.clear();

    if (media == SourceInfo::MEDIA_TYPE_VIDEO) {
        const size_t n = size_t(files.size());
        // The vectors stay parallel to the file list, so a segment number is also a file index. A
        // file that fails its probe keeps its place with zero frames, and getReaderIdx passes over
        // it.
        m_segmentInfos.resize(n);
        m_segmentVideoInfos.resize(n);
        m_segmentStartFrames.assign(n, 0);
        m_segmentStartTimes.assign(n, 0.0);
        m_segmentFrameCounts.assign(n, 0);
        m_segmentDurations.assign(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            QMap<QString, EM_IMPORT_ERROR_CODE> own;
            if (!m_reader->getSourceInfo(QStringList { files[int(i)] }, int(i), media, own)) {
                errors[files[int(i)]] = EM_IMPORT_META_ERROR;
                continue;
            }
            const SourceInfo& segment = m_reader->m_sourceInfo;
            m_segmentInfos[i] = segment;
            m_segmentVideoInfos[i] = m_reader->m_videoInfo;
            m_segmentStartFrames[i] = m_sourceInfo.frame_count;
            m_segmentStartTimes[i] = m_sourceInfo.duration;
            m_segmentFrameCounts[i] = segment.frame_count;
            m_segmentDurations[i] = segment.duration;
            m_sourceInfo.frame_count += segment.frame_count;
            m_sourceInfo.duration += segment.duration;
            m_sourceInfo.lost_frames.insert(
                m_sourceInfo.lost_frames.end(), segment.lost_frames.begin(), segment.lost_frames.end());
            // Sizes, rates, layout and depth of the whole stream come from the first file; the
            // later ones add only frames, time and lost frames.
            if (i == 0) {
                m_sourceInfo.display_width = segment.display_width;
                m_sourceInfo.display_height = segment.display_height;
                m_sourceInfo.lens_width = segment.lens_width;
                m_sourceInfo.lens_height = segment.lens_height;
                m_sourceInfo.frame_width = segment.frame_width;
                m_sourceInfo.frame_height = segment.frame_height;
                m_sourceInfo.video_fps = segment.video_fps;
                m_sourceInfo.record_fps = segment.record_fps;
                m_sourceInfo.timestamp_fps = segment.timestamp_fps;
                m_sourceInfo.source_layout = segment.source_layout;
                m_sourceInfo.bit_depth = segment.bit_depth;
                m_sourceInfo.color_profile = segment.color_profile;
            }
        }
        return errors.isEmpty();
    }

    m_segmentInfos.resize(1);
    m_segmentVideoInfos.resize(1);
    const bool ok = m_reader->getSourceInfo(files, 0, media, errors);
    if (ok) {
        const SourceInfo& r = m_reader->m_sourceInfo;
        m_sourceInfo.exif_values = r.exif_values;
        m_sourceInfo.dng_info = r.dng_info;
        m_sourceInfo.dng_infos = r.dng_infos;
        m_sourceInfo.video_fps = r.video_fps;
        m_sourceInfo.record_fps = r.record_fps;
        m_sourceInfo.frame_count = r.frame_count;
        m_sourceInfo.display_width = r.display_width;
        m_sourceInfo.display_height = r.display_height;
        m_sourceInfo.lens_width = r.lens_width;
        m_sourceInfo.lens_height = r.lens_height;
        m_sourceInfo.frame_width = r.frame_width;
        m_sourceInfo.frame_height = r.frame_height;
        m_sourceInfo.source_layout = r.source_layout;
        m_sourceInfo.bit_depth = r.bit_depth;
        m_sourceInfo.color_profile = r.color_profile;
        m_sourceInfo.metadata = r.metadata;
        // The reader's probe sets no duration for stills, so it is derived here: 90 frames at 30
        // fps last 3 s.
        if ((media == SourceInfo::MEDIA_TYPE_INTERVAL || media == SourceInfo::MEDIA_TYPE_RAW_INTERVAL)
            && m_sourceInfo.video_fps > 0) {
            m_sourceInfo.duration = double(m_sourceInfo.frame_count) / m_sourceInfo.video_fps;
        }
        m_segmentInfos[0] = r;
    }
    // After a failed probe the frame count is still the 0 set at the top, so no frame maps to this
    // segment.
    m_segmentStartFrames.assign(1, 0);
    m_segmentStartTimes.assign(1, 0.0);
    m_segmentFrameCounts.assign(1, m_sourceInfo.frame_count);
    m_segmentDurations.assign(1, m_sourceInfo.duration);
    return ok && errors.isEmpty();
}

bool SequenceReader::openReader(
    const QStringList& files, int sourceIndex, SourceInfo::MediaType media, SourceInfo::VideoDecodeDevice device)
{
    m_sourceInfo.decode_device = device;
    if (files.isEmpty()) {
        return false;
    }
    // Probe errors stay in this local map; the result of opening the reader decides what the
    // caller gets.
    QMap<QString, EM_IMPORT_ERROR_CODE> own;
    (void)getSourceInfo(files, sourceIndex, media, own);
    // The probe appended the stream's files; the first group is the one read.
    m_sourceInfo.stream_files = QList<QStringList> { files };

    // The job loop needs this mutex to take a job, so none is started while the reader is being
    // switched to the new files.
    QMutexLocker lock(&m_jobMutex);
    m_reader->m_readVideo = bool(m_readVideo);
    m_reader->m_readAudio = bool(m_readAudio);
    if (media == SourceInfo::MEDIA_TYPE_VIDEO && !m_segmentInfos.empty()) {
        // The probe went through the files with this same reader and left it describing the last
        // one. The first segment's data must be back in place before that file is opened.
        m_reader->m_sourceInfo = m_segmentInfos[0];
        m_reader->m_videoInfo = m_segmentVideoInfos[0];
        m_reader->m_videoTracks.assign(
            m_segmentVideoInfos[0].videoStreamIdx.begin(), m_segmentVideoInfos[0].videoStreamIdx.end());
        m_reader->m_videoTrackCount = int(m_reader->m_videoTracks.size());
    } else if (!m_segmentInfos.empty()) {
        m_reader->m_sourceInfo = m_segmentInfos[0];
    }
    m_reader->m_sourceInfo.media_type = media;
    const bool ok = m_reader->openReader(files, sourceIndex, 0, media, device, SourceInfo::DECODE_OUTPUT_DEFAULT);
    if (ok) {
        // The values are read back after opening because openSegment passes this decode device on
        // for the later segments.
        m_sourceInfo.decode_device = m_reader->m_sourceInfo.decode_device;
        m_sourceInfo.is_prores = m_reader->m_sourceInfo.is_prores;
        m_sourceInfo.bit_depth = m_reader->m_sourceInfo.bit_depth;
        if (media == SourceInfo::MEDIA_TYPE_VIDEO && m_reader->videoReader()) {
            if (auto audio = m_reader->videoReader()->getFirstAudioStream()) {
                m_audioStream = std::make_shared<velmor::ffmpeg::OutputStream>();
                m_audioStream->mediaType = 1;
                m_audioStream->copyFrom(audio);
            }
            if (auto video = m_reader->videoReader()->getFirstVideoStream()) {
                m_videoStream = std::make_shared<velmor::ffmpeg::OutputStream>();
                m_videoStream->mediaType = 0;
                m_videoStream->copyFrom(video);
            }
        }
    }
    return ok;
}

void SequenceReader::appendJob(QSharedPointer<RenderJob> job)
{
    QMutexLocker lock(&m_jobMutex);
    m_jobs.append(job);
}

// Drops only waiting jobs; the one being read has left the queue already and is stopped by
// cancel().
void SequenceReader::clearQueue()
{
    QMutexLocker lock(&m_jobMutex);
    m_jobs.clear();
}

int SequenceReader::queuedJobs()
{
    QMutexLocker lock(&m_jobMutex);
    return m_jobs.size();
}

// Finds the first segment that ends after the frame. With segments of 300 and 200 frames, 299
// gives 0, 300 gives 1 and 500 gives -1. Callers clamp negative frames to 0 beforehand.
int SequenceReader::getReaderIdx(int frame) const
{
    for (size_t i = 0; i < m_segmentStartFrames.size(); ++i) {
        if (m_segmentStartFrames[i] + m_segmentFrameCounts[i] > frame) {
            return int(i);
        }
    }
    return -1;
}

void SequenceReader::release()
{
    if (m_reader) {
        m_reader->closeFFmpeg();
    }
    QMutexLocker lock(&m_jobMutex);
    m_sourceInfo.reset();
}

// Unlike release(), this leaves the decoder open and forgets only the stream's description.
void SequenceReader::reset()
{
    QMutexLocker lock(&m_jobMutex);
    m_sourceInfo.reset();
}

// The result is added to a time line frame to get the file frame and subtracted on the way back. A
// delay of 0.5 s at 29.97 fps is 14.985 frames and rounds to 15.
int SequenceReader::delayFrames() const
{
    return int(roundAway(double(m_streamDelay) * m_sourceInfo.video_fps));
}

// Stops the running job and blocks the caller until it ends, for at most about 2 s (200 steps of
// 10 ms). The flag has to stay set during the wait, since subreaderFinished tests it before
// opening another segment.
void SequenceReader::cancel()
{
    m_cancelRequested = true;
    if (m_reader) {
        m_reader->cancel();
    }
    for (int i = 0; i < 200 && m_busy; ++i) {
        QThread::msleep(10);
        // A range that chains to its next segment starts the reader afresh,
        // which clears the reader's flag: cancel it again until the job ends.
        if (m_reader) {
            m_reader->cancel();
        }
        if (i == 99 || i == 199) {
            qDebug() << "wait for reader to stop";
        }
    }
    m_cancelRequested = false;
}

void SequenceReader::process()
{
    qDebug() << "[Reader] start";
    QThread::currentThread()->setPriority(QThread::HighPriority);
    while (!m_quit) {
        QSharedPointer<RenderJob> job;
        {
            QMutexLocker lock(&m_jobMutex);
            if (m_jobs.isEmpty()) {
                m_busy = false;
            } else {
                // A cancel meant for an earlier job must not end the one taken now. The busy flag
                // changes under the same lock as the queue.
                m_cancelRequested = false;
                m_busy = true;
                // Outdated jobs are skipped while a newer one waits: of three droppable jobs only
                // the last is read. A job that may not be dropped ends the skipping, and the last
                // job in the queue is kept in any case.
                while (m_jobs.size() >= 2 && m_jobs.first() && m_jobs.first()->canDrop) {
                    qDebug() << "SequenceReader ignore 1 job";
                    m_jobs.removeFirst();
                }
                job = m_jobs.takeFirst();
            }
        }
        if (!job) {
            // The idle loop polls once per millisecond; appendJob does not wake it.
            QThread::msleep(1);
            continue;
        }
        switch (job->jobType) {
        case RenderJob::JOB_PREVIEW:
            if (m_readVideo) {
                // readAt writes the media type into this object for multi-source stills, so it
                // must exist before the call.
                job->avData = std::make_shared<AVData>();
                qDebug() << "SequenceReader readAt";
                if (readAt(job)) {
                    qDebug() << "readAt success:" << job->cur_idx;
                    emit seqReaderFrameReady(job, m_streamIndex);
                } else {
                    qDebug() << "readAt failed: job->cur_idx:" << job->cur_idx;
                    emit readerStopped(job, m_streamIndex);
                }
            }
            break;
        case RenderJob::JOB_PLAY:
        case RenderJob::JOB_EXPORT:
            qDebug() << "SequenceReader readRangeToStitch";
            // Returns when the range is over, including the segments chained on from inside it, so
            // the busy flag covers them all.
            readRangeToStitch(job);
            break;
        default:
            break;
        }
        m_busy = false;
    }
    qDebug() << "[Reader] finished";
}

// Makes the given segment the one the reader holds. Sizes, tracks and video info are replaced
// before opening because all segments share one reader.
bool SequenceReader::openSegment(int segment)
{
    if (segment < 0 || size_t(segment) >= m_segmentInfos.size() || m_sourceInfo.stream_files.isEmpty()) {
        return false;
    }
    const QStringList& files = m_sourceInfo.stream_files.first();
    if (segment >= files.size()) {
        return false;
    }
    const SourceInfo::MediaType media = m_sourceInfo.media_type;
    if (media != SourceInfo::MEDIA_TYPE_VIDEO) {
        // Stills keep the whole file list open.
        return true;
    }
    // An open decoder is kept when it already holds this segment. The index is compared as well as
    // the name, so a file listed twice is still told apart.
    if (m_reader->m_sourceInfo.file_name == files[segment] && m_reader->m_subIndex == segment
        && m_reader->videoReader()) {
        return true;
    }
    m_reader->m_sourceInfo = m_segmentInfos[size_t(segment)];
    m_reader->m_videoInfo = m_segmentVideoInfos[size_t(segment)];
    m_reader->m_videoTracks.assign(
        m_reader->m_videoInfo.videoStreamIdx.begin(), m_reader->m_videoInfo.videoStreamIdx.end());
    m_reader->m_videoTrackCount = int(m_reader->m_videoTracks.size());
    return m_reader->openReader(QStringList { files[segment] }, m_sourceInfo.source_index, segment, media,
        m_sourceInfo.decode_device, SourceInfo::DECODE_OUTPUT_DEFAULT);
}

bool SequenceReader::readAt(const QSharedPointer<RenderJob>& job)
{
    if (!job || m_segmentStartFrames.empty() || !m_reader) {
        return false;
    }
    // The start delay shifts the whole stream: the frame may lie in the next segment.
    const int shifted = std::max(0, job->cur_idx + (isMultiSource(m_sourceInfo.media_type) ? 0 : delayFrames()));
    const int segment = getReaderIdx(shifted);
    if (segment < 0 || !openSegment(segment)) {
        return false;
    }
    // A wait set during an earlier range must not carry over to a single frame, for which no
    // progress report is due.
    m_reader->m_renderWait = false;
    const SourceInfo::MediaType media = m_sourceInfo.media_type;
    if (isMultiSource(media)) {
        // Pairs deliver one unit per file, other multi-source stills a single one. They go into
        // avDatas, while avData only marks the job as a picture.
        const int count = media == SourceInfo::MEDIA_TYPE_IMAGE_PAIR || media == SourceInfo::MEDIA_TYPE_RAW_PAIR
            ? int(m_reader->m_sourceInfo.file_names_utf8.size())
            : 1;
        for (int k = 0; k < count; ++k) {
            job->avDatas.push_back(m_reader->readAt(k));
        }
        job->avData->mediaType = 0;
    } else {
        // The reader counts from the start of its file: frame 310 in a segment that starts at 300
        // is read as frame 10.
        job->avData = m_reader->readAt(int(shifted - m_segmentStartFrames[size_t(segment)]));
    }
    if (segment < m_sourceInfo.stream_files.value(0).size()) {
        job->renderConfig.source_info.file_name = m_sourceInfo.stream_files.value(0)[segment];
    }
    return bool(job->avData);
}

// Converts a file frame of the whole stream into one of this segment. For a segment of 200 frames
// starting at 300, an end of 350 gives 50 and an end of 700 gives 199. Callers clamp a negative
// result to 0.
int64_t SequenceReader::localEnd(int segment, int64_t endIndex) const
{
    // At most the segment's own last frame: the sound of a segment read a
    // frame past it runs a frame over its pictures, and every later
    // segment's sound comes that much late.
    const int64_t start = m_segmentStartFrames[size_t(segment)];
    const int64_t count = m_segmentFrameCounts[size_t(segment)];
    return std::min(endIndex - start, count - 1);
}

void SequenceReader::readRangeToStitch(const QSharedPointer<RenderJob>& job)
{
    if (!job) {
        return;
    }
    // With progress at -1, frame 0 goes out without a wait and frame 1 raises it (-1 < 0), so the
    // consumer has to report before the reader runs further ahead.
    m_render_idx = -1;
    // Samples left from an earlier range would otherwise sound at the start of this one.
    m_audio.clear();
    m_requestJob = job;
    // Guards the end of the range: whichever path reports readerStopped sets it first, and later
    // finish or error signals then report no second stop.
    m_stopReported = false;
    const int d = isMultiSource(m_sourceInfo.media_type) ? 0 : delayFrames();
    const int segment = getReaderIdx(std::max(0, job->start_idx + d));
    if (segment < 0 || !m_reader || !openSegment(segment)) {
        logW(kModule, __FUNCTION__, __LINE__, "stream %d: no readable segment for frame %d\n", m_streamIndex,
            job->start_idx);
        m_stopReported = true;
        emit readerStopped(job, m_streamIndex);
        return;
    }
    const SourceInfo::MediaType media = m_sourceInfo.media_type;
    // Multi-source stills have no range to walk: all files go out in one job, followed at once by
    // the stop.
    if (isMultiSource(media)) {
        QSharedPointer<RenderJob> out = RenderJob::makeRenderJob(job, std::make_shared<AVData>());
        const int count = int(m_reader->m_sourceInfo.file_names_utf8.size());
        for (int k = 0; k < count; ++k) {
            out->avDatas.push_back(m_reader->readAt(k));
        }
        out->avData = std::make_shared<AVData>();
        out->avData->mediaType = 0;
        emit seqReaderFrameReady(out, m_streamIndex);
        m_stopReported = true;
        emit readerStopped(m_requestJob, m_streamIndex);
        return;
    }
    // Both ends become frames of this segment's file. With a delay of 5 frames and a segment
    // starting at 300, a start index of 310 is read from frame 15.
    const int64_t first = std::max<int64_t>(0, job->start_idx + d - m_segmentStartFrames[size_t(segment)]);
    const int64_t last = std::max<int64_t>(0, localEnd(segment, int64_t(job->end_idx) + d));
    m_reader->readRangeToStitch(int(first), int(last));
}

void SequenceReader::subreaderError(int segment, QString message)
{
    logE(kModule, __FUNCTION__, __LINE__, "stream %d segment %d: %s\n", m_streamIndex, segment,
        message.toUtf8().constData());
    emit readerError(m_streamIndex, message);
    // The reader sends no finished signal after an error, so the stop is reported from here,
    // unless that has been done.
    if (!m_stopReported && m_requestJob) {
        m_stopReported = true;
        emit readerStopped(m_requestJob, m_streamIndex);
    }
}

void SequenceReader::subreaderFinished(int segment)
{
    if (m_stopReported) {
        return;
    }
    if (m_cancelRequested || !m_requestJob) {
        m_stopReported = true;
        emit readerStopped(m_requestJob, m_streamIndex);
        return;
    }
    // Segment ends are file frames: the start delay moves them like the first one.
    const int64_t shiftedEnd = int64_t(m_requestJob->end_idx) + delayFrames();
    const int endSegment = getReaderIdx(int(std::max<int64_t>(0, shiftedEnd)));
    // The end lies in a later segment, so the range goes on there. This runs inside the reader's
    // own finished signal, and the next segment's read is nested in it.
    if (endSegment > segment) {
        const int next = segment + 1;
        const int64_t end = std::max<int64_t>(0, localEnd(next, shiftedEnd));
        // Segments share one time line: the pipeline's progress so far still
        // holds in the next segment (forgetting it here made the reader wait
        // for a report the consumer had already sent).
        if (m_cancelRequested) {
            return;
        }
        if (openSegment(next)) {
            // The wait the last frame set still holds: starting the segment
            // afresh let the reader hand the next frame to a consumer still
            // two frames behind.
            m_reader->readRangeToStitch(0, int(end), true);
        } else {
            logE(kModule, __FUNCTION__, __LINE__, "stream %d: segment %d does not open\n", m_streamIndex, next);
            emit readerError(m_streamIndex, QStringLiteral("segment %1 does not open").arg(next));
            m_stopReported = true;
            emit readerStopped(m_requestJob, m_streamIndex);
        }
        return;
    }
    m_stopReported = true;
    emit readerStopped(m_requestJob, m_streamIndex);
}

// Factor by which the sound is resampled: below 1 it is stretched, otherwise compressed. An output
// of 30 fps from a timestamp rate of 120 gives 0.25; a speed ratio of 4 then makes it 0.0625 in
// mode 1 and 1 in mode 2. With a missing rate it starts from 1.
double SequenceReader::audioStep(const RenderConfig& config, const RenderConfig::SpeedEffect& effect)
{
    const double tsfps = config.source_info.timestamp_fps;
    double step = tsfps > 0 && config.fps > 0 ? config.fps / tsfps : 1.0;
    if (effect.speed_mode == 1) {
        step *= double(1.0f / float(std::max(1, effect.speed_ratio)));
    } else if (effect.speed_mode == 2) {
        step *= std::max(1, effect.speed_ratio);
    }
    return step;
}

void SequenceReader::subreaderFrameReady(std::shared_ptr<velmor::ffmpeg::AVData> unit, int segment)
{
    // A null unit ends the range, with the stop reported once.
    if (!unit) {
        if (!m_stopReported) {
            m_stopReported = true;
            emit readerStopped(m_requestJob, m_streamIndex);
        }
        qDebug() << "SequenceReader dat == nullptr!";
        return;
    }
    QSharedPointer<RenderJob> job = RenderJob::makeRenderJob(m_requestJob, unit);
    if (!job) {
        return;
    }
    // The request's flags travel with its frames to the preview (the seek
    // gate's sync flag, the DNG notice, a newly opened item).
    job->seek = m_requestJob->seek;
    job->rawTip = m_requestJob->rawTip;
    job->itemOpened = m_requestJob->itemOpened;
    if (!isTimeline(m_sourceInfo.media_type)) {
        emit seqReaderFrameReady(job, m_streamIndex);
        return;
    }
    // A segment number outside the time line is treated as the first segment.
    const size_t seg = segment >= 0 && size_t(segment) < m_segmentStartFrames.size() ? size_t(segment) : 0;
    // Reverses the shift made when the range was started: file frame 10 of a segment starting at
    // 300, with a delay of 5 frames, is time line frame 305.
    job->cur_idx = int(m_segmentStartFrames[seg] + unit->frameIndex - delayFrames());

    RenderConfig::SpeedEffect speedEffect { 0, 1, 0, 0 };
    // Both ends of an effect are inclusive, and the first match wins where effects overlap.
    for (const RenderConfig::SpeedEffect& effect : job->renderConfig.speed_effects) {
        if (effect.start_idx <= job->cur_idx && job->cur_idx <= effect.end_idx) {
            speedEffect = sanitized(effect);
            break;
        }
    }
    // Mode 2 hands on only one frame in speed_ratio, so reported progress moves in steps of that
    // size. Without the extra room the reader would wait on frames that are never delivered.
    const int extra = speedEffect.speed_mode == 2 ? speedEffect.speed_ratio : 0;

    if (unit->mediaType == 0) {
        {
            QMutexLocker lock(&m_progressMutex);
            m_speedEffect = speedEffect;
            m_frm_idx = job->cur_idx;
            // With progress at 9, frame 10 passes and frame 11 sets the wait. The flag is set
            // before the frame is emitted, so a report that this frame brings about can still
            // clear it.
            if (m_render_idx < job->cur_idx - 1 - extra) {
                m_reader->m_renderWait = true;
            }
        }
        // Counted from the start of the effect: from 100 with ratio 4, frames 100, 104 and 108
        // pass. sanitized() has made the ratio at least 1, so the modulo cannot divide by zero.
        if (speedEffect.speed_mode == 2 && (job->cur_idx - speedEffect.start_idx) % speedEffect.speed_ratio != 0) {
            return;
        }
        emit seqReaderFrameReady(job, m_streamIndex);
        return;
    }
    {
        QMutexLocker lock(&m_progressMutex);
        m_speedEffect = speedEffect;
    }
    handleAudio(unit, int(seg), job);
}

void SequenceReader::handleAudio(const pAVData& unit, int segment, const QSharedPointer<RenderJob>& job)
{
    const double fps = m_sourceInfo.video_fps > 0 ? m_sourceInfo.video_fps : 30.0;
    // File time becomes stream time, changed in the unit itself: 2 s into a segment starting at 10
    // s, with a delay of 0.5 s, is 11.5 s.
    unit->seconds += m_segmentStartTimes[size_t(segment)] - double(m_streamDelay);
    // Outside an export, sound may run about a second ahead of the consumer. At 30 fps with
    // progress at 300, sound at 12 s is frame 360, and 360 - 30 > 300 sets the wait.
    const int64_t allowance = job->jobType == RenderJob::JOB_EXPORT ? 1 : int64_t(fps);
    RenderConfig::SpeedEffect speedEffect;
    {
        // Decided together with the progress reports: a report that came
        // between the test and the flag would otherwise leave the sound
        // stream waiting for a report that already came.
        QMutexLocker lock(&m_progressMutex);
        m_frm_idx = int64_t(unit->seconds * fps);
        const int extra = m_speedEffect.speed_mode == 2 ? m_speedEffect.speed_ratio : 0;
        if (m_frm_idx - allowance - extra > m_render_idx) {
            m_reader->m_renderWait = true;
        }
        speedEffect = m_speedEffect;
    }
    AVFrame* in = unit->frame;
    // Tested after the pacing above, so a unit without samples still moves the position.
    if (!in || !in->data[0] || in->nb_samples <= 0) {
        return;
    }
    const int channels = in->ch_layout.nb_channels;
    // The samples are read as interleaved floats from the first data plane, which holds for the
    // packed float format only.
    if (channels < 1 || channels > AudioSpeedState::kMaxChannels || in->format != AV_SAMPLE_FMT_FLT) {
        logW(kModule, __FUNCTION__, __LINE__, "audio of %d channels, format %d not handled; unit dropped\n", channels,
            in->format);
        return;
    }
    m_audio.append(reinterpret_cast<const float*>(in->data[0]), size_t(in->nb_samples) * size_t(channels), channels);
    const double step = audioStep(job->renderConfig, speedEffect);
    const int m = in->nb_samples;
    // Output units are as long as the input unit, so one input may yield none or several; samples
    // not yet used stay in m_audio for the next call.
    const int units = audioUnitsReady(m_audio, step, m);
    for (int u = 0; u < units; ++u) {
        AVFrame* frame = av_frame_alloc();
        if (!frame) {
            return;
        }
        frame->format = in->format;
        frame->sample_rate = in->sample_rate;
        frame->nb_samples = m;
        // FFmpeg sizes the buffer from format, sample count and channel layout, so all three have
        // to be set before it is requested.
        if (av_channel_layout_copy(&frame->ch_layout, &in->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
            logE(kModule, __FUNCTION__, __LINE__, "no audio buffer of %d samples\n", m);
            av_frame_free(&frame);
            return;
        }
        float* out = reinterpret_cast<float*>(frame->data[0]);
        if (step < 1.0) {
            stretchAudio(m_audio, step, channels, m, out);
        } else {
            compressAudio(m_audio, step, channels, m, out);
        }
        auto produced = std::make_shared<AVData>();
        produced->frame = frame;
        produced->seconds = -1.0;
        produced->codecContext = unit->codecContext;
        produced->timeBase = unit->timeBase;
        produced->sampleFormat = unit->sampleFormat;
        produced->decoded = 1;
        produced->streamIndex = 1;
        produced->mediaType = 1;
        QSharedPointer<RenderJob> outJob = RenderJob::makeRenderJob(job, unit);
        outJob->avData = produced;
        emit seqReaderFrameReady(outJob, m_streamIndex);
    }
}

// Called with the frame the consumer has reached. It takes the same mutex as the tests that set
// the wait, so a report cannot slip in between a test and its flag.
void SequenceReader::setRenderProgress(int frame)
{
    logV(kModule, __FUNCTION__, __LINE__, "Reader %d progress: m_render_idx: %d, cur: %d m_frm_idx: %d\n",
        m_streamIndex, int(m_render_idx), frame, int(m_frm_idx));
    QMutexLocker lock(&m_progressMutex);
    m_render_idx = frame;
    int64_t allowance = m_readVideo ? 1 : int64_t(m_sourceInfo.video_fps);
    if (m_speedEffect.speed_mode == 2) {
        allowance += m_speedEffect.speed_ratio;
    }
    // Clears the wait once the consumer has caught up: with frame 11 handed on, a report of 9
    // leaves it set (10 > 9) and a report of 10 releases it. A stream read for sound alone is
    // given a second's worth of frames instead of one.
    if (m_frm_idx - allowance <= frame && m_reader) {
        m_reader->m_renderWait = false;
    }
}
