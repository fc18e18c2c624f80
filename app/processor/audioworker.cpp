/*
 * Takes decoded sound units from a locked queue one at a time, converts them with the view's
 * rotation where the source calls for it, and passes the result on by signal or to the playback
 * device. appendJob() posts process() events; each takes the oldest unit to processUnit(), and
 * playback goes on to play(). m_mutex is held along that whole path, so setCurRotation() and
 * cancelStitching() wait for the unit in hand. JOB_END belongs last in a stream, because it drains
 * and closes the converter.
 */
#include "app/processor/audioworker.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "base/velog.h"
#include "external/qt_module/audiodevice/audiodevice/zaudiodevice.h"
#include "media_io/ffmpeg/ambisonichelper.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/outputstream.h"

#include <QAudioFormat>
#include <QMetaObject>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

namespace {
const char* kModule = "AudioWorker";
// Samples of each converted unit when the source does not tell its own: AAC's.
constexpr int kConvertedUnit = 1024;

// Sound without an audio stream description counts as needing no conversion, and processUnit()
// relies on this when it dereferences audio_stream to open the converter.
bool convertedSource(const RenderJob& job)
{
    const SourceInfo& info = job.renderConfig.source_info;
    return (info.media_kind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO || info.has_ambisonic) && info.audio_stream;
}

// Sample size (bits) and type of an FFmpeg sample format.
void playbackFormatOf(int format, int& size, QAudioFormat::SampleType& type)
{
    // Planar and packed variants share a case because playbackBytes() interleaves planar data
    // before output.
    switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        size = 8;
        type = QAudioFormat::UnSignedInt;
        return;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        size = 16;
        type = QAudioFormat::SignedInt;
        return;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        size = 32;
        type = QAudioFormat::SignedInt;
        return;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        size = 32;
        type = QAudioFormat::Float;
        return;
    default:
        size = 64;
        type = QAudioFormat::Float;
        return;
    }
}
} // namespace

AudioWorker::AudioWorker()
    : m_converter(std::make_unique<velmor::ffmpeg::AmbisonicHelper>())
    , m_settings(std::make_unique<velmor::ffmpeg::AmbisonicConfig>())
    , m_device(new ZAudioDevice(QString(), this))
{
    m_device->setMinBufferDuration(1.0f);
    m_device->setMaxBufferDuration(5.0f);
    m_sampleType = int(QAudioFormat::Float);
}

AudioWorker::~AudioWorker()
{
    delete m_device;
    m_device = nullptr;
    logW(kModule, __FUNCTION__, __LINE__, "AudioWorker destroy\n");
    m_queue.clear();
    m_current.reset();
    m_converter->release();
}

bool AudioWorker::rotationReceived() const
{
    QMutexLocker lock(&m_mutex);
    return m_rotationReceived;
}

int AudioWorker::queuedJobs()
{
    QMutexLocker lock(&m_mutex);
    return m_queue.size();
}

int AudioWorker::noiseLimitDb() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->noiseAttenuationLimitDb;
}

bool AudioWorker::converterOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_converter->isOpen();
}

int AudioWorker::noiseLimitFor(int mediaKind, int level)
{
    if (mediaKind == SourceInfo::ORVANE_MEDIA_ZELKO_STEREO) {
        return -40;
    }
    switch (level) {
    case 1:
        return -10;
    case 2:
        return -20;
    case 3:
        return -40;
    default:
        return 0;
    }
}

QByteArray AudioWorker::playbackBytes(const AVFrame* frame)
{
    if (!frame || !frame->data[0] || frame->nb_samples <= 0) {
        return {};
    }
    const AVSampleFormat format = AVSampleFormat(frame->format);
    const int bytes = av_get_bytes_per_sample(format);
    const int channels = frame->ch_layout.nb_channels;
    if (bytes <= 0 || channels <= 0) {
        return {};
    }
    const int samples = frame->nb_samples;
    // 1024 samples of planar float stereo take 1024 * 2 * 4 = 8192 bytes.
    QByteArray out(samples * channels * bytes, 0);
    if (!av_sample_fmt_is_planar(format)) {
        std::memcpy(out.data(), frame->data[0], size_t(out.size()));
        return out;
    }
    // data[] holds just the first AV_NUM_DATA_POINTERS planes, so channels beyond them are
    // reachable only through extended_data.
    if (channels > AV_NUM_DATA_POINTERS && !frame->extended_data) {
        return {};
    }
    char* dst = out.data();
    for (int s = 0; s < samples; ++s) {
        for (int c = 0; c < channels; ++c) {
            std::memcpy(dst, frame->extended_data[c] + size_t(s) * size_t(bytes), size_t(bytes));
            dst += bytes;
        }
    }
    return out;
}

void AudioWorker::init()
{
    m_device->updateDevices();
}

void AudioWorker::appendJob(QSharedPointer<RenderJob> job)
{
    if (!job) {
        return;
    }
    int posts = 0;
    {
        QMutexLocker lock(&m_mutex);
        // An export's end comes after the render worker's own (every view of
        // the export sent before it), a playback's when reading ends: sound
        // still waiting for a view goes with the one it has, then the
        // converter is drained.
        const bool end = job->jobType == RenderJob::JOB_END;
        m_queue.append(job);
        // The oldest unit decides whether the queue has to wait, whatever kind the new one is.
        const auto& first = m_queue.first();
        if (first->renderConfig.source_info.has_ambisonic) {
            // Units held back for the first view got no post of their own, so one is made for each
            // unit waiting: with three held back, the fourth append posts four. Surplus posts find
            // the queue empty in process() and return.
            posts = (m_rotationReceived || end) ? m_queue.size() : 0;
        } else {
            posts = 1;
        }
    }
    for (int i = 0; i < posts; ++i) {
        QMetaObject::invokeMethod(this, "process", Qt::QueuedConnection);
    }
}

void AudioWorker::process()
{
    // The lock stays held while processUnit() emits its signals, and this mutex is not recursive:
    // a directly connected slot that called queuedJobs() or another locking method would deadlock.
    QMutexLocker lock(&m_mutex);
    if (m_queue.isEmpty()) {
        return;
    }
    m_current = m_queue.takeFirst();
    const QSharedPointer<RenderJob> job = m_current;
    processUnit(job);
    m_current.reset();
}

void AudioWorker::processUnit(const QSharedPointer<RenderJob>& job)
{
    using namespace velmor::ffmpeg;
    if (job->jobType == RenderJob::JOB_END) {
        if (m_converter->isOpen()) {
            // The converter's remaining frames go out ahead of the end marker, labelled JOB_EXPORT
            // so that they are not taken for the marker they are made from.
            for (AVFrame* frame : m_converter->flush()) {
                auto unit = std::make_shared<AVData>();
                unit->streamIndex = 1;
                unit->mediaType = 1;
                unit->frame = frame;
                auto copy = RenderJob::makeRenderJob(job, unit);
                copy->jobType = RenderJob::JOB_EXPORT;
                emit processAudioFinished(copy);
            }
            m_converter->release();
        }
        m_device->stop();
        logW(kModule, __FUNCTION__, __LINE__, "AudioWorker END_STITCH\n");
        emit processAudioFinished(job);
        // Four-microphone sound of the next stream has to wait for a view of its own; m_rotation
        // keeps its last value until then.
        m_rotationReceived = false;
        return;
    }
    const std::shared_ptr<AVData>& unit = job->avData;
    // A muted unit stops here, so neither the writer nor the device receives it. The end marker
    // was handled above and gets through even when sound is muted.
    if (!unit || !unit->frame || job->outputInfo.muteAudio) {
        return;
    }
    const bool playback = job->jobType == RenderJob::JOB_PLAY;
    const AVFrame* toPlay = unit->frame;
    // Declared outside the branch so that the converted unit lives until play() has used its frame
    // through toPlay.
    std::shared_ptr<AVData> converted;
    if (convertedSource(*job)) {
        const RenderConfig& config = job->renderConfig;
        const SourceInfo& info = config.source_info;
        const int limit = noiseLimitFor(info.media_kind, config.noise_reduction_level);
        // A change of noise settings closes the converter, so that the block below opens it again
        // with the new values.
        if (limit != m_settings->noiseAttenuationLimitDb || config.wind_noise_reduction != m_settings->preFilterOn) {
            m_converter->release();
            *m_settings = AmbisonicConfig();
            m_settings->noiseAttenuationLimitDb = limit;
            m_settings->preFilterOn = config.wind_noise_reduction;
        }
        m_settings->micVariant = info.media_kind == SourceInfo::ORVANE_MEDIA_TARVO_MAX_360 ? 1 : 0;
        // Four channels are produced only for an export that asks for ambisonic sound; playback
        // gets two even if the job asks for it.
        const int outChannels = job->outputInfo.ambisonicAudio && !playback ? 4 : 2;
        if (!m_converter->isOpen()) {
            const StreamConfig& stream = info.audio_stream->config;
            // Converted sound comes out in whole units of the source's coding
            // (the first unit in may be cut to the range's start).
            const AVCodecParameters* par = info.audio_stream->codecParameters;
            const int unitSize = par && par->frame_size > 0 ? par->frame_size : kConvertedUnit;
            if (!m_converter->open(
                    stream.channelLayout.nb_channels, outChannels, stream.sampleRate, unitSize, *m_settings)) {
                m_converter->release();
            }
        }
        // If opening failed, playback falls through with toPlay still on the source frame, while
        // an export reports the failure.
        if (m_converter->isOpen()) {
            AVFrame* out = m_converter->process(unit->frame, m_rotation, 0);
            if (!out) {
                return;
            }
            converted = std::make_shared<AVData>();
            converted->streamIndex = 1;
            converted->mediaType = 1;
            converted->frame = out;
            if (!playback) {
                emit processAudioFinished(RenderJob::makeRenderJob(job, converted));
            }
            toPlay = out;
        } else if (!playback) {
            // The export's sound would be incomplete: the export fails.
            logE(kModule, __FUNCTION__, __LINE__, "sound converter could not be opened for frame %d\n", job->cur_idx);
            emit processAudioFailed(QStringLiteral("sound converter could not be opened"));
            return;
        }
    } else {
        // Unconverted jobs are passed on for playback as well as for export, whereas converted
        // sound is emitted for exports only.
        emit processAudioFinished(job);
    }
    if (playback) {
        play(job, toPlay);
    }
}

void AudioWorker::play(const QSharedPointer<RenderJob>&, const AVFrame* frame)
{
    if (!frame || !frame->data[0] || !DataManager::instance()->getProgramConfig().sound) {
        return;
    }
    int size = 0;
    QAudioFormat::SampleType type = QAudioFormat::Float;
    playbackFormatOf(frame->format, size, type);
    const int channels = frame->ch_layout.nb_channels;
    // The device is set up again only when the format differs from the last one played. The
    // remembered size, channels and rate start at -1, so the first frame passes this test.
    if (size != m_sampleSize || channels != m_channels || frame->sample_rate != m_sampleRate || int(type) != m_sampleType) {
        m_sampleSize = size;
        m_channels = channels;
        m_sampleRate = frame->sample_rate;
        m_sampleType = int(type);
        m_device->init(size, channels, frame->sample_rate, type, QString());
    }
    m_device->start();
    m_device->output(playbackBytes(frame));
}

// Waits for the unit in hand, then discards the rest, without flushing the converter. process()
// events already posted find the queue empty and return.
void AudioWorker::cancelStitching()
{
    logD(kModule, __FUNCTION__, __LINE__, "cancelStitching\n");
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    m_rotationReceived = false;
    m_converter->release();
    m_device->stop();
}

// Posts nothing itself: sound held back for the first view starts moving at the next appendJob().
// The rotation applies to units processed from then on.
void AudioWorker::setCurRotation(std::array<float, 3> rotation)
{
    QMutexLocker lock(&m_mutex);
    m_rotation = rotation;
    m_rotationReceived = true;
}
