// The audio worker on its own thread: pass-through sound, muted jobs, four-
// microphone sound waiting for the first view rotation, conversion to four
// or two channels, draining at the end marker (and sound still waiting for
// a view when it comes), a converter that cannot open,
// a cancel; quiet peaky sound exported as stereo raised without clipping;
// and the playback byte layout and noise limits.

#include "app/processor/audioworker.h"
#include "app/processor/processormetatypes.h"
#include "app/project/data/recordmetatypes.h"
#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/ambisonichelper.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/outputstream.h"
#include "support/soundfield/soundfield.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <mutex>

namespace {

AVFrame* makeFrame(AVSampleFormat format, int channels, int samples, int64_t pts)
{
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->sample_rate = 48000;
    f->nb_samples = samples;
    av_channel_layout_default(&f->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    const int bytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int c = 0; c < channels; ++c) {
        for (int s = 0; s < samples; ++s) {
            uint8_t* p = planar ? f->extended_data[c] + s * bytes : f->data[0] + (s * channels + c) * bytes;
            if (format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP) {
                const float v = 0.2f * std::sin(0.01f * float(pts + s) * float(c + 1));
                std::memcpy(p, &v, 4);
            } else {
                const int16_t v = int16_t(c * 1000 + s);
                std::memcpy(p, &v, 2);
            }
        }
    }
    f->pts = pts;
    return f;
}

QSharedPointer<RenderJob> soundJob(int channels, bool fourMics, RenderJob::JobType type, int k, bool ambisonic = false)
{
    RenderConfig config;
    config.source_info.has_ambisonic = fourMics;
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    auto stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    stream->config.sampleRate = 48000;
    av_channel_layout_uninit(&stream->config.channelLayout);
    av_channel_layout_default(&stream->config.channelLayout, channels);
    config.source_info.audio_stream = stream;
    OutputInfo out;
    out.ambisonicAudio = ambisonic;
    auto base = RenderJob::makeRenderJob(config, out, 0, 100, type, false);
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->mediaType = 1;
    unit->frame = makeFrame(AV_SAMPLE_FMT_FLT, channels, 1024, k * 1024);
    auto job = RenderJob::makeRenderJob(base, unit);
    job->cur_idx = k;
    return job;
}

QSharedPointer<RenderJob> endOf(const QSharedPointer<RenderJob>& job)
{
    auto end = RenderJob::makeRenderJob(job, nullptr);
    end->jobType = RenderJob::JOB_END;
    return end;
}

struct Worker {
    AudioWorker worker;
    std::mutex mutex;
    std::vector<QSharedPointer<RenderJob>> out;
    int failures = 0;
    Worker()
    {
        registerRecordMetaTypes();
        registerProcessorMetaTypes();
        QObject::connect(&worker, &AudioWorker::processAudioFinished, &worker,
            [this](QSharedPointer<RenderJob> job) {
                std::lock_guard<std::mutex> lock(mutex);
                out.push_back(job);
            },
            Qt::DirectConnection);
        QObject::connect(&worker, &AudioWorker::processAudioFailed, &worker,
            [this](QString) {
                std::lock_guard<std::mutex> lock(mutex);
                ++failures;
            },
            Qt::DirectConnection);
        worker.moveToThread(&worker);
        worker.start();
    }
    ~Worker()
    {
        worker.quit();
        worker.wait();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return out.size();
    }
    void turn(ViewAngleArray angles)
    {
        QMetaObject::invokeMethod(&worker, [this, angles] { worker.setCurRotation(angles); }, Qt::QueuedConnection);
    }
    // The samples of the converted units handed on before the last job (the
    // end marker): export units of `channels` channels in sound stream 1,
    // each a job of its own, not `source`'s.
    int convertedSamples(int channels, const QSharedPointer<RenderJob>& source)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int samples = 0;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            const auto& job = out[i];
            EXPECT_EQ(job->jobType, RenderJob::JOB_EXPORT);
            if (!job->avData || !job->avData->frame) {
                ADD_FAILURE() << "unit " << i << " carries no sound";
                continue;
            }
            EXPECT_EQ(job->avData->frame->ch_layout.nb_channels, channels);
            EXPECT_EQ(job->avData->streamIndex, 1);
            EXPECT_NE(job, source);
            samples += job->avData->frame->nb_samples;
        }
        return samples;
    }
    // Waits until the worker's queue is empty and its event queue has run.
    void settle()
    {
        for (int i = 0; i < 400 && worker.queuedJobs() > 0; ++i) {
            QThread::msleep(5);
        }
        QMetaObject::invokeMethod(&worker, [] {}, Qt::BlockingQueuedConnection);
    }
};

} // namespace

TEST(AudioWorker, NoiseLimitsAndPlaybackBytes)
{
    struct Case {
        int kind, level, limit;
    };
    for (const Case& c : { Case { 7, 0, -40 }, Case { 7, 1, -40 }, Case { 5, 0, 0 }, Case { 5, 1, -10 },
             Case { 5, 2, -20 }, Case { 5, 3, -40 }, Case { 5, 4, 0 } }) {
        EXPECT_EQ(AudioWorker::noiseLimitFor(c.kind, c.level), c.limit) << c.kind << " " << c.level;
    }
    // Planar sound is interleaved sample by sample, every plane nb_samples long.
    AVFrame* planar = makeFrame(AV_SAMPLE_FMT_S16P, 2, 5, 0);
    const QByteArray b = AudioWorker::playbackBytes(planar);
    ASSERT_EQ(b.size(), 5 * 2 * 2);
    const int16_t* s = reinterpret_cast<const int16_t*>(b.constData());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s[2 * i], i);
        EXPECT_EQ(s[2 * i + 1], 1000 + i);
    }
    av_frame_free(&planar);
    // Packed sound as it is, without the frame's padding.
    AVFrame* packed = makeFrame(AV_SAMPLE_FMT_FLT, 2, 7, 0);
    EXPECT_EQ(AudioWorker::playbackBytes(packed).size(), 7 * 2 * 4);
    av_frame_free(&packed);
    EXPECT_TRUE(AudioWorker::playbackBytes(nullptr).isEmpty());
}

TEST(AudioWorker, PlainSoundPassesAndMutedSoundStops)
{
    Worker w;
    auto a = soundJob(2, false, RenderJob::JOB_EXPORT, 0);
    auto b = soundJob(2, false, RenderJob::JOB_EXPORT, 1);
    b->outputInfo.muteAudio = true;
    w.worker.appendJob(a);
    w.worker.appendJob(b);
    w.worker.appendJob(endOf(a));
    w.settle();
    ASSERT_EQ(w.count(), 2u);
    EXPECT_EQ(w.out[0], a); // the same job, not a copy
    EXPECT_EQ(w.out[1]->jobType, RenderJob::JOB_END);
}

TEST(AudioWorker, FourMicrophoneSoundWaitsForTheViewAndIsConverted)
{
    for (const bool ambisonic : { true, false }) {
        SCOPED_TRACE(ambisonic ? "ambisonic" : "stereo");
        Worker w;
        std::vector<QSharedPointer<RenderJob>> jobs;
        for (int k = 0; k < 6; ++k) {
            jobs.push_back(soundJob(4, true, RenderJob::JOB_EXPORT, k, ambisonic));
        }
        w.worker.appendJob(jobs[0]);
        w.worker.appendJob(jobs[1]);
        w.settle();
        EXPECT_EQ(w.count(), 0u);
        EXPECT_EQ(w.worker.queuedJobs(), 2);
        // The first rotation, then another unit: all waiting units go, in order.
        w.turn({ 10.f, 0.f, 0.f });
        w.settle();
        EXPECT_TRUE(w.worker.rotationReceived());
        for (int k = 2; k < 6; ++k) {
            w.worker.appendJob(jobs[size_t(k)]);
        }
        w.worker.appendJob(endOf(jobs[0]));
        w.settle();
        ASSERT_GE(w.count(), 2u);
        const int samples = w.convertedSamples(ambisonic ? 4 : 2, jobs[0]);
        // Every input sample comes out (the last frame padded), before the end marker.
        EXPECT_GE(samples, 6 * 1024);
        EXPECT_LT(samples, 7 * 1024 + 1024);
        EXPECT_EQ(w.out.back()->jobType, RenderJob::JOB_END);
        EXPECT_FALSE(w.worker.rotationReceived());
        EXPECT_FALSE(w.worker.converterOpen());
        EXPECT_EQ(w.failures, 0);
    }
}

// The end comes before any view (a range of one frame, 1600 samples: a
// whole unit and a cut one, read before its frame was rendered): the waiting
// sound goes with the view there is, every sample of it, converted, before
// the end. A cancel empties the queue of sound still waiting.
TEST(AudioWorker, EndBeforeAnyViewLetsTheWaitingSoundGoWholeAndCancelEmptiesTheQueue)
{
    for (const bool ambisonic : { true, false }) {
        SCOPED_TRACE(ambisonic ? "ambisonic" : "stereo");
        Worker w;
        auto a = soundJob(4, true, RenderJob::JOB_EXPORT, 0, ambisonic);
        auto b = soundJob(4, true, RenderJob::JOB_EXPORT, 1, ambisonic);
        b->avData->frame->nb_samples = 576;
        w.worker.appendJob(a);
        w.worker.appendJob(b);
        QMetaObject::invokeMethod(&w.worker, [] {}, Qt::BlockingQueuedConnection);
        EXPECT_EQ(w.count(), 0u) << "sound went before a view or the end came";
        w.worker.appendJob(endOf(a));
        w.settle();
        ASSERT_GE(w.count(), 2u);
        EXPECT_EQ(w.convertedSamples(ambisonic ? 4 : 2, a), 1600);
        EXPECT_EQ(w.out.back()->jobType, RenderJob::JOB_END);
        EXPECT_FALSE(w.worker.converterOpen());
        EXPECT_FALSE(w.worker.rotationReceived());

        const size_t before = w.count();
        w.worker.appendJob(soundJob(4, true, RenderJob::JOB_EXPORT, 2, ambisonic));
        EXPECT_EQ(w.worker.queuedJobs(), 1);
        QMetaObject::invokeMethod(&w.worker, "cancelStitching", Qt::QueuedConnection);
        w.settle();
        EXPECT_EQ(w.worker.queuedJobs(), 0);
        EXPECT_EQ(w.count(), before);
        EXPECT_EQ(w.failures, 0);
    }
}

TEST(AudioWorker, ConverterThatCannotOpenFailsTheExport)
{
    Worker w;
    // Three microphones: no converter setup takes them.
    w.turn({ 0.f, 0.f, 0.f });
    w.settle();
    w.worker.appendJob(soundJob(3, true, RenderJob::JOB_EXPORT, 0));
    w.settle();
    EXPECT_EQ(w.failures, 1);
    EXPECT_EQ(w.count(), 0u);
    // Playback of the same sound is played unprocessed, nothing fails.
    w.worker.appendJob(soundJob(3, true, RenderJob::JOB_PLAY, 1));
    w.settle();
    EXPECT_EQ(w.failures, 1);
}

TEST(AudioWorker, NoiseSettingsReopenTheConverter)
{
    Worker w;
    w.turn({ 0.f, 0.f, 0.f });
    w.settle();
    auto a = soundJob(4, true, RenderJob::JOB_PLAY, 0);
    a->renderConfig.noise_reduction_level = 2;
    w.worker.appendJob(a);
    w.settle();
    EXPECT_EQ(w.worker.noiseLimitDb(), -20);
    EXPECT_TRUE(w.worker.converterOpen());
    auto b = soundJob(4, true, RenderJob::JOB_PLAY, 1);
    b->renderConfig.noise_reduction_level = 3;
    w.worker.appendJob(b);
    w.settle();
    EXPECT_EQ(w.worker.noiseLimitDb(), -40);
    // Converted playback sound is played, never handed on.
    EXPECT_EQ(w.count(), 0u);
}

TEST(AudioWorker, StereoExportOfQuietPeakySoundIsRaisedWithoutClipping)
{
    using namespace soundfield;
    // Three seconds of speech-like sound at -30 dBFS rms, peaks some 20 dB
    // above it, from 20 degrees left, exported as stereo with the view turned
    // 40 degrees: the default gain stage raises it toward -8 dBFS, and used to
    // push its peaks past full scale.
    const int total = 3 * 48000;
    const std::vector<float> speech = speechLike(total, -30);
    const Direction from { 20, 0 };
    Worker w;
    w.turn({ 40.f, 0.f, 0.f });
    w.settle();
    QSharedPointer<RenderJob> first;
    for (int k = 0; (k + 1) * 1024 <= total; ++k) {
        auto job = soundJob(4, true, RenderJob::JOB_EXPORT, k);
        float* d = reinterpret_cast<float*>(job->avData->frame->data[0]);
        for (int i = 0; i < 1024; ++i)
            for (int m = 0; m < 4; ++m)
                d[i * 4 + m] = capsule(m, from, speech[size_t(k * 1024 + i)]);
        if (!first)
            first = job;
        w.worker.appendJob(job);
    }
    w.worker.appendJob(endOf(first));
    w.settle();
    ASSERT_EQ(w.failures, 0);
    std::vector<float> left, right;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        for (const auto& job : w.out) {
            if (job->jobType != RenderJob::JOB_EXPORT)
                continue;
            const AVFrame* f = job->avData->frame;
            ASSERT_EQ(f->ch_layout.nb_channels, 2);
            ASSERT_EQ(f->format, AV_SAMPLE_FMT_FLTP);
            const float* l = reinterpret_cast<const float*>(f->data[0]);
            const float* r = reinterpret_cast<const float*>(f->data[1]);
            left.insert(left.end(), l, l + f->nb_samples);
            right.insert(right.end(), r, r + f->nb_samples);
        }
    }
    ASSERT_GE(left.size(), size_t(total - 1024));
    EXPECT_LE(std::max(peakOf(left), peakOf(right)), double(velmor::ffmpeg::AmbisonicCapture::kLimiterCeiling) + 1e-6);
    // The balance of the two cardioids is that of a source 60 degrees left.
    double u[3];
    unitVector({ from.azimuthDeg + 40, 0 }, u);
    EXPECT_NEAR(dbfs(rmsOf(left) / rmsOf(right)), dbfs((1 + u[1]) / (1 - u[1])), 0.2);
    // Raised toward the target: left plus right is the omnidirectional part.
    std::vector<float> omni(left.size());
    for (size_t i = 0; i < omni.size(); ++i)
        omni[i] = left[i] + right[i];
    EXPECT_GT(dbfs(rmsOf(omni, 48000)) - (-30), 12.0);
}
