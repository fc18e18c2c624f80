/*
 * Runs one thread per input stream of the open item and merges what those threads deliver into a
 * single sequence of frames and one end report per request. Opening builds the stream readers
 * under m_readersMutex; a request resets the shared state and queues a job on each reader. Their
 * frames, errors and stops come back as queued signals on this object's thread, where dual-file
 * video frames are paired before being passed on. Render progress takes the opposite way, from the
 * reporting thread straight to the readers. The end is reported when all readers have stopped, or
 * at the first stop after an error.
 */
#include "app/sourcereader/sourcereader.h"

#include "app/project/data/datamanager.h"
#include "app/sourcereader/reader.h"
#include "app/sourcereader/sequencereader.h"
#include "base/callgate.h"
#include "base/velog.h"
#include "base/winsysteminfo.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QDebug>
#include <QMutexLocker>

#include <limits>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

const char* const kModule = "SourceReader";

std::mutex g_adapterMutex;
std::vector<std::string> g_adapterNames;
// A flag of its own, so that an empty list that was set counts as set and is not replaced by the
// system's adapters.
bool g_adapterNamesSet = false;

std::vector<std::string> adapterNames()
{
    // Held while the system is asked too, so a list being set at the same moment is seen either
    // wholly or not at all.
    std::lock_guard<std::mutex> lock(g_adapterMutex);
    if (g_adapterNamesSet) {
        return g_adapterNames;
    }
    std::vector<std::string> names;
    for (const velmor::GpuInfo& gpu : velmor::WinSystemInfo::instance()->getSystemInfo().gpus) {
        names.push_back(gpu.name);
    }
    return names;
}

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

SourceReader::SourceReader()
    : m_callGate(std::make_shared<CallGate>())
{
    // Queued signals copy their arguments into an event, which needs the type registered under the
    // name spelled in the signal signatures.
    qRegisterMetaType<QSharedPointer<RenderJob>>("QSharedPointer<RenderJob>");
    // A QThread object belongs to the thread that created it. After this move the stream readers'
    // queued signals are handled by this thread's own event loop, one after the other, so pairing
    // and end counting need no lock among themselves.
    moveToThread(this);
    // The pipeline's progress paces the stream readers from the reporting
    // thread (any render thread, through the one data manager), which may
    // report while this reader is being destroyed: the report passes the gate
    // the destructor closes first.
    CallGate::connectDirect(
        m_callGate, DataManager::instance(), &DataManager::setRenderProgress, this, &SourceReader::setRenderProgress);
}

int SourceReader::connectStoreRequests()
{
    DataManager* dm = DataManager::instance();
    // The call must be direct: the store passes references (the record, the ok flag) that have to
    // be filled in before its emit returns.
    const QMetaObject::Connection added
        = CallGate::connectDirect(m_callGate, dm, &DataManager::sourceFileAdded, this, &SourceReader::onSourceFileAdded);
    const QMetaObject::Connection open
        = CallGate::connectDirect(m_callGate, dm, &DataManager::openReader, this, &SourceReader::openReader);
    // A connection converts to true when it was made, so 2 means both requests are served.
    return (added ? 1 : 0) + (open ? 1 : 0);
}

void SourceReader::leaveBehind()
{
    m_callGate->shut();
}

SourceReader::~SourceReader()
{
    logW(kModule, "~SourceReader", __LINE__, "SourceReader destroy\n");
    // No progress report reaches the readers from here on (one already inside is waited for).
    m_callGate->close();
    // The event loop has to end before the buffers are cleared, because the queued frame slots
    // append to them on this thread.
    quit();
    wait();
    m_cam1_buffer.clear();
    m_cam2_buffer.clear();
    // The stream readers are joined without the list's lock: the render
    // thread's progress report takes it, and a stream reader may still wait
    // for that report.
    QList<QSharedPointer<SequenceReader>> readers;
    {
        QMutexLocker lock(&m_readersMutex);
        readers.swap(m_readers);
    }
    readers.clear();
}

void SourceReader::setAdapterNames(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(g_adapterMutex);
    g_adapterNames = names;
    g_adapterNamesSet = true;
}

// The first NVIDIA adapter in the list decides alone; other makes are skipped, and with no NVIDIA
// adapter the answer is false. The make is compared in lower case, the model parts in the name as
// it was given.
bool SourceReader::nvidiaAdapterForcesCpu(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        std::string lower = name;
        // Taken as unsigned char because std::tolower is undefined for negative values, which a
        // plain char may hold for non-ASCII letters.
        std::transform(
            lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!has(lower, "nvidia")) {
            continue;
        }
        for (const char* model : { "2080", "2070", "2060", "2050", "1660", "1650", "1630", "T400", "T600", "T1000" }) {
            if (has(name, model)) {
                return true;
            }
        }
        // Must come before the RTX list, since both generations share numbers: "NVIDIA RTX 4000
        // Ada Generation" ends here with false, while "Quadro RTX 4000" with NVIDIA in its name
        // goes on and gives true.
        if (has(name, "Ada")) {
            return false;
        }
        for (const char* model : { "RTX 3000", "RTX 4000", "RTX 5000", "RTX 6000", "RTX 8000" }) {
            if (has(name, model)) {
                return true;
            }
        }
        return false;
    }
    return false;
}

void SourceReader::setPipelineActivity(std::function<bool()> working)
{
    // Stored before the lock is taken, so no reader misses the probe. openReader holds the lock
    // while it makes readers: one made after the store loads the new probe itself, and one made
    // before it is already in the list when this loop gets the lock.
    std::atomic_store(&m_activity, std::make_shared<const std::function<bool()>>(std::move(working)));
    QMutexLocker lock(&m_readersMutex);
    for (const auto& reader : m_readers) {
        applyActivity(*reader);
    }
}

std::shared_ptr<const std::function<bool()>> SourceReader::pipelineActivity() const
{
    return std::atomic_load(&m_activity);
}

void SourceReader::setIdleLimits(int videoWaits, int intervalWaits)
{
    // Same order as for the probe: values first, then the open readers, so a reader being made
    // meanwhile gets them one way or the other.
    m_videoIdleLimit.store(videoWaits);
    m_intervalIdleLimit.store(intervalWaits);
    QMutexLocker lock(&m_readersMutex);
    for (const auto& reader : m_readers) {
        applyActivity(*reader);
    }
}

void SourceReader::applyActivity(SequenceReader& sequence) const
{
    sequence.setPipelineActivity(std::atomic_load(&m_activity), m_videoIdleLimit.load(), m_intervalIdleLimit.load());
}

QSharedPointer<SequenceReader> SourceReader::prepareReader(int index)
{
    // Deleted with its last reference: the destructor stops and joins the thread.
    QSharedPointer<SequenceReader> reader(new SequenceReader(index));
    // Given before the thread starts, so the reader never runs without the current probe and
    // limits.
    applyActivity(*reader);
    connect(reader.data(), &SequenceReader::readerError, this, &SourceReader::readerError, Qt::QueuedConnection);
    connect(reader.data(), &SequenceReader::seqReaderFrameReady, this, &SourceReader::seqReaderFrameReady,
        Qt::QueuedConnection);
    connect(reader.data(), &SequenceReader::readerStopped, this, &SourceReader::readerStopped, Qt::QueuedConnection);
    // The reader's own queued slots then run in its thread, not in the one that prepared it.
    reader->moveToThread(reader.data());
    reader->start();
    return reader;
}

QList<QSharedPointer<SequenceReader>> SourceReader::readers()
{
    QMutexLocker lock(&m_readersMutex);
    return m_readers;
}

std::shared_ptr<velmor::ffmpeg::OutputStream> SourceReader::getFirstAudioStream(int /*index*/)
{
    const auto list = readers();
    return list.isEmpty() ? nullptr : list.first()->getFirstAudioStream();
}

int SourceReader::inputStreams(const QSharedPointer<RenderJob>& job)
{
    return job ? job->renderConfig.source_info.stream_files.size() : 0;
}

void SourceReader::readerError(int index, QString message)
{
    qDebug() << "source #" << index << " error: " << message;
    // Only the first error of a request is kept; cancelling the other streams may raise more, and
    // these must not replace the cause.
    if (!m_failure.isEmpty() || m_endReported) {
        return;
    }
    m_failure = QStringLiteral("stream %1: %2").arg(index).arg(message);
    // The request cannot complete: the other streams stop now instead of
    // waiting for partners that will not come. The failing stream's own stop
    // report follows and ends the request.
    const auto list = readers();
    for (int i = 0; i < list.size(); ++i) {
        if (i != index) {
            list[i]->cancel();
            list[i]->clearQueue();
        }
    }
}

void SourceReader::seqReaderFrameReady(QSharedPointer<RenderJob> job, int index)
{
    // Frames already queued when the request was cancelled still arrive here and end at this
    // check.
    if (m_stop || !job || !job->avData) {
        return;
    }
    // Only units of media type 0 from an item with two or more files wait for a partner;
    // everything else goes on at once.
    if (inputStreams(job) < 2 || job->avData->mediaType != 0) {
        emit readerFrameReady(job);
        return;
    }
    (index == 0 ? m_cam1_buffer : m_cam2_buffer).append(job);
    logV(kModule, __FUNCTION__, __LINE__,
        "seqReaderFrameReady %d, m_cam1_buffer size: %d, m_cam2_buffer size: %d frm_idx: %d\n", index,
        int(m_cam1_buffer.size()), int(m_cam2_buffer.size()), int(job->avData->frameIndex));
    // Lens frames meet by their timeline index; a frame whose partner has
    // already passed (lost to a damaged packet in the other file) is dropped.
    while (!m_cam1_buffer.isEmpty() && !m_cam2_buffer.isEmpty()) {
        // Relies on each buffer being in ascending cur_idx order. With 10, 11 waiting on one side
        // and 11 on the other, 10 is dropped and the next round joins the two 11s. The loop ends
        // with at least one side empty.
        QSharedPointer<RenderJob> first = m_cam1_buffer.first();
        QSharedPointer<RenderJob> second = m_cam2_buffer.first();
        if (first->cur_idx == second->cur_idx) {
            m_cam1_buffer.removeFirst();
            m_cam2_buffer.removeFirst();
            // Only the job of lens 0 travels on and carries the other lens's data; the second job
            // is let go here.
            first->avData->pairedData = second->avData;
            emit readerFrameReady(first);
        } else if (first->cur_idx < second->cur_idx) {
            logW(kModule, __FUNCTION__, __LINE__, "lens 0 frame %d has no partner; dropped\n", first->cur_idx);
            m_cam1_buffer.removeFirst();
        } else {
            logW(kModule, __FUNCTION__, __LINE__, "lens 1 frame %d has no partner; dropped\n", second->cur_idx);
            m_cam2_buffer.removeFirst();
        }
    }
}

void SourceReader::readerStopped(QSharedPointer<RenderJob> job, int index)
{
    if (m_endReported) {
        return;
    }
    // Counts one stop per stream: an item with two lens files and a sound reader needs three
    // before its normal end. After a failure the first stop is enough, and m_endReported makes the
    // later ones return above.
    ++m_stoppedReaders;
    m_stoppedIndices.insert(index);
    releaseSoundOnlyWaits();
    if (!m_failure.isEmpty()) {
        logE(kModule, __FUNCTION__, __LINE__, "reading ended early: %s\n", m_failure.toUtf8().constData());
        m_endReported = true;
        m_stop = true; // frames of the cancelled streams still on their way are dropped
        m_cam1_buffer.clear();
        m_cam2_buffer.clear();
        emit readerFailed(job, m_failure);
        emit readerFinished(job);
    } else if (m_stoppedReaders == readers().size()) {
        qDebug() << "reader stopped";
        m_endReported = true;
        emit readerFinished(job);
    }
}

// Once every picture stream has ended the request, no further progress
// report will come: the sound-only streams read on to their end instead of
// waiting for the pipeline (and timing out into an error report).
void SourceReader::releaseSoundOnlyWaits()
{
    const auto list = readers();
    for (int i = 0; i < list.size(); ++i) {
        // A picture stream still running will bring more progress reports, so the sound must stay
        // paced by them.
        if (list[i]->m_readVideo && !m_stoppedIndices.contains(i)) {
            return;
        }
    }
    for (int i = 0; i < list.size(); ++i) {
        if (!m_stoppedIndices.contains(i)) {
            // No frame number lies beyond the largest int, so a wait for progress is satisfied up
            // to the end of the sound. Repeating it at a later stop changes nothing.
            list[i]->setRenderProgress(std::numeric_limits<int>::max());
        }
    }
}

void SourceReader::startRequest()
{
    // The whole reset has to come before jobs are queued: with m_stop still set from a cancelled
    // request, the first frames would be dropped, and with m_endReported set the end would go
    // unreported.
    m_stop = false;
    m_stoppedReaders = 0;
    m_stoppedIndices.clear();
    m_endReported = false;
    m_failure.clear();
    m_cam1_buffer.clear();
    m_cam2_buffer.clear();
}

void SourceReader::previewAt(QSharedPointer<RenderJob> job)
{
    qDebug() << "SourceReader::previewAt";
    startRequest();
    const auto list = readers();
    for (int i = 0; i < list.size(); ++i) {
        // Stream 0 works on the caller's job itself; the others get a job with an AVData of their
        // own, so that two lenses do not fill the same one and can be paired afterwards.
        list[i]->appendJob(i == 0 ? job : RenderJob::makeRenderJob(job, std::make_shared<velmor::ffmpeg::AVData>()));
    }
}

void SourceReader::continuousPreview(QSharedPointer<RenderJob> job)
{
    const auto list = readers();
    // Without readers nobody would ever report a stop, so the request state is left as it is.
    if (list.isEmpty()) {
        return;
    }
    startRequest();
    for (const auto& reader : list) {
        reader->appendJob(job);
    }
}

void SourceReader::startStitching(QSharedPointer<RenderJob> job)
{
    if (job) {
        qDebug() << "read source" << job->start_idx << " -> " << job->end_idx;
    }
    startRequest();
    for (const auto& reader : readers()) {
        reader->appendJob(job);
    }
}

void SourceReader::cancelReaders()
{
    for (const auto& reader : readers()) {
        // Cancel ends the running read, clearing the queue keeps the next one from starting. Stop
        // reports are still counted afterwards, as readerStopped does not look at m_stop.
        reader->cancel();
        reader->clearQueue();
    }
    m_cam1_buffer.clear();
    m_cam2_buffer.clear();
    m_stop = true;
}

void SourceReader::cancelContinuousPreview()
{
    qDebug() << "stitching canceled";
    cancelReaders();
    // Sent as soon as the cancel is requested; the stream threads may still be finishing their
    // reads.
    emit continuousPreviewStopped(0);
}

void SourceReader::cancelStitching(bool /*unused*/)
{
    qDebug() << "stitching canceled";
    cancelReaders();
    emit stitchingStopped(0);
}

void SourceReader::release()
{
    QMutexLocker lock(&m_readersMutex);
    for (const auto& reader : m_readers) {
        reader->release();
    }
    // The released readers stay in the list, but with the file list forgotten the next openReader
    // for the same files builds new ones instead of reusing them.
    m_openedFiles.clear();
}

void SourceReader::setRenderProgress(int frame)
{
    // Goes over a copy of the list, so the lock is not held during the calls and the shared
    // pointers keep each reader alive meanwhile.
    for (const auto& reader : readers()) {
        reader->setRenderProgress(frame);
    }
}

void SourceReader::openStreams(SourceInfo& info)
{
    m_readers.clear();
    const int cameraType = info.metadata ? int(info.metadata->type) : -1;
    // The limit is exclusive: a height of 3840 keeps its decoder. The adapters are queried last,
    // only for items that meet the first two conditions.
    if (cameraType == velmor::ORVANE_TYPE_TARVO_MAX && info.frame_height > 3840
        && nvidiaAdapterForcesCpu(adapterNames())) {
        info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
        logW(kModule, "openReader", __LINE__, "decode device changed from Nvidia to CPU!\n");
    }
    for (int i = 0; i < info.stream_files.size(); ++i) {
        QSharedPointer<SequenceReader> reader = prepareReader(i);
        // Appended even if opening fails below, because a reader's position in the list must equal
        // its stream index: readerError and releaseSoundOnlyWaits find readers by it.
        m_readers.append(reader);
        // Sound is left to the separate reader made after this loop, so picture streams deliver
        // none.
        reader->m_readAudio = false;
        // The delay list may be shorter than the file list; streams without an entry keep a delay
        // of 0.
        if (size_t(i) < info.stream_delays.size()) {
            reader->m_streamDelay = info.stream_delays[size_t(i)];
        }
        if (!reader->openReader(info.stream_files[i], info.source_index, info.media_type, info.decode_device)) {
            logW(kModule, "openReader", __LINE__, "stream %d does not open\n", i);
        }
    }
    if (info.media_type == SourceInfo::MEDIA_TYPE_VIDEO && !info.stream_files.isEmpty()) {
        const bool metadataAudio = info.metadata && !info.metadata->videoInfo.audioStreamIdx.empty();
        const bool fileAudio = !m_readers.isEmpty() && m_readers.first()->getFirstAudioStream();
        if (metadataAudio || fileAudio) {
            // The sound reader takes the index after the last picture stream, 2 for a dual-file
            // item. It reads the first file and therefore uses that file's delay as well.
            QSharedPointer<SequenceReader> reader = prepareReader(m_readers.size());
            m_readers.append(reader);
            reader->m_readVideo = false;
            reader->m_readAudio = true;
            if (!info.stream_delays.empty()) {
                reader->m_streamDelay = info.stream_delays.front();
            }
            if (!reader->openReader(info.stream_files[0], info.source_index, info.media_type, info.decode_device)) {
                logW(kModule, "openReader", __LINE__, "audio stream does not open\n");
            }
        }
    }
}

void SourceReader::openReader(SourceInfo& info)
{
    QMutexLocker lock(&m_readersMutex);
    // The same files again keep the open readers; the record still gets their stream facts.
    const bool reuse = info.stream_files == m_openedFiles && !m_readers.isEmpty();
    if (!reuse) {
        openStreams(info);
    }
    if (m_readers.isEmpty()) {
        // An empty reader list is never reused, so the next call tries to open again even for the
        // same files.
        m_openedFiles = info.stream_files;
        return;
    }
    const int cameraType = info.metadata ? int(info.metadata->type) : -1;
    SequenceReader* first = m_readers.first().data();
    if (cameraType == velmor::ORVANE_TYPE_BRESK && info.media_type == SourceInfo::MEDIA_TYPE_VIDEO && first->reader()
        && first->reader()->videoReader()) {
        first->reader()->videoReader()->setFirstVideoFPS(29.97f);
    }
    // Taken back from the first reader also when the readers are reused, since the caller's record
    // may be a fresh one that never went through openStreams.
    info.decode_device = first->m_sourceInfo.decode_device;
    info.bit_depth = first->m_sourceInfo.bit_depth;
    info.is_prores = first->m_sourceInfo.is_prores;
    info.audio_stream = first->getFirstAudioStream();
    info.video_stream = first->getFirstVideoStream();
    m_openedFiles = info.stream_files;

    info.has_ambisonic = false;
    if (info.audio_stream && info.audio_stream->codecParameters) {
        // A reference on purpose: the change below lands in the stream's shared codec parameters,
        // so whoever reads the stream later sees the ambisonic layout.
        AVChannelLayout& layout = info.audio_stream->codecParameters->ch_layout;
        const bool stitched = info.metadata && info.metadata->stitched;
        // A stream opened before is already marked ambisonic.
        const bool quad = (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask == 0x107)
            || layout.order == AV_CHANNEL_ORDER_AMBISONIC;
        // Mask 0x107 is 0x100 + 4 + 2 + 1, four speaker bits (front left, right, centre and back
        // centre), which agrees with the four channels asked for here. Stitched items keep their
        // layout as it is.
        if (!stitched && layout.nb_channels == 4 && quad) {
            info.has_ambisonic = true;
            // First-order ambisonics: four ambisonic channels, no others.
            layout.order = AV_CHANNEL_ORDER_AMBISONIC;
            layout.u.mask = 0;
        }
    }
}
