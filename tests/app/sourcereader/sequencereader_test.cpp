// Stream reading thread: segments on one time line, single-frame and range
// requests, the drop flag, start delays, speed-up drops, pacing against a
// slow consumer, cancel, and audio units that are refused.

#include "app/sourcereader/reader.h"
#include "app/sourcereader/sequencereader.h"
#include "sourcereader_fixtures.h"

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using srtest::drawnIndex;
using velmor::ffmpeg::AVData;

namespace {

// Drives a SequenceReader in its own thread and checks the jobs it sends back. A test opens
// generated files, queues requests with appendJob and polls until the collected jobs or stop
// reports show that the request has ended. The pictures carry a number, so what was decoded can be
// compared with the cur_idx the reader gave it. A video export waits for setRenderProgress from
// its consumer, so most long exports here report progress from the onJob hook, while single-frame
// previews need no report.
constexpr int kSegmentFrames = 100;

// The function-local static is built by the first get() and lives until the process ends, so the
// temporary directory outlasts the tests that read from it. The files are shared, so a test that
// damages or rewrites one would break the others.
struct Segments {
    static Segments& get()
    {
        static Segments s;
        return s;
    }
    QTemporaryDir dir;
    QStringList files;
    QString withAudio;

private:
    Segments()
    {
        for (int i = 0; i < 2; ++i) {
            vetest::TestVideoSpec spec;
            spec.width = 64;
            spec.height = 32;
            spec.frames = kSegmentFrames;
            spec.gop = 25;
            spec.audio = false;
            // The drawn numbers run on from file to file: 0 to 99 in the first, 100 to 199 in the
            // second. A drawn number is therefore the index on the joined time line, and a frame
            // taken from the wrong file is off by 100.
            spec.firstIndex = i * kSegmentFrames;
            files << QString::fromStdString(
                srtest::writeVideo(dir.path().toStdString(), "seg" + std::to_string(i) + ".mp4", spec));
        }
        vetest::TestVideoSpec spec;
        spec.width = 64;
        spec.height = 32;
        // 30 frames make one second at 30 fps. The audio flag keeps its default here, and the
        // audio test depends on that default giving the file a sound stream.
        spec.frames = 30;
        withAudio = QString::fromStdString(srtest::writeVideo(dir.path().toStdString(), "sound.mp4", spec));
    }
};

// A started stream reader with its output collected.
struct Stream {
    // Pass false to queue jobs before the thread exists to take them, then call run().
    explicit Stream(bool start = true)
        : reader(new SequenceReader(0))
    {
        // A direct connection runs the lambda in the thread that emits, at the moment of the
        // signal. The hook therefore sees the reader's state as it was when the job was handed
        // over, which the pacing test measures.
        QObject::connect(reader.get(), &SequenceReader::seqReaderFrameReady, reader.get(),
            [this](QSharedPointer<RenderJob> job, int) {
                got.job(job);
                // The hook is called without a lock and normally from the reader's thread. Assign
                // it before queuing the request whose frames it must see, and let it share only
                // data that may be used from two threads.
                if (onJob) {
                    onJob(job);
                }
            },
            Qt::DirectConnection);
        QObject::connect(reader.get(), &SequenceReader::readerStopped, reader.get(),
            [this](QSharedPointer<RenderJob> job, int) { got.stop(job); }, Qt::DirectConnection);
        QObject::connect(reader.get(), &SequenceReader::readerError, reader.get(),
            [this](int, QString message) {
                std::lock_guard<std::mutex> lock(got.mutex);
                got.errors.push_back(message);
            },
            Qt::DirectConnection);
        if (start) {
            run();
        }
    }
    // The reader's thread calls into `got` and `onJob`: it ends before they go.
    ~Stream() { reader.reset(); }
    // The connected lambdas hold `this`, so a copied or moved Stream would leave them writing into
    // the old object. Deleting the copy operations also keeps the compiler from supplying a move.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    void run()
    {
        // Moves the thread object into the thread it controls, so that queued calls to it run
        // there and not in the test's thread. It must come before start(), while the test's thread
        // still owns the object.
        reader->moveToThread(reader.get());
        reader->start();
    }
    bool open(const QStringList& files)
    {
        return reader->openReader(files, 0, SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::DECODE_DEVICE_CPU);
    }
    // Declared first, so by default it would be destroyed last, after onJob and got. The reset in
    // the destructor reverses that order.
    std::unique_ptr<SequenceReader> reader;
    srtest::Collected got;
    std::function<void(const QSharedPointer<RenderJob>&)> onJob;
};

// Both ends are included: 50 to 149 asks for 100 frames, and start equal to end asks for one.
QSharedPointer<RenderJob> request(RenderJob::JobType type, int start, int end, bool canDrop = false)
{
    RenderConfig config;
    // With the same rate for time line and source, one timeline index is one file frame, so the
    // tests can compare the two without conversion.
    config.fps = 30.0;
    config.source_info.timestamp_fps = 30.0;
    QSharedPointer<RenderJob> job = RenderJob::makeRenderJob(config, OutputInfo(), start, end, type, canDrop);
    job->cur_idx = start;
    return job;
}

// Returns the timeline indices of the video units in order of arrival, leaving out audio and jobs
// without data. With checkDrawn it also compares the picture: for a shift of 15, the job at index
// 5 must show 20.
std::vector<int> videoIndices(const std::vector<QSharedPointer<RenderJob>>& jobs, bool checkDrawn, int shift = 0)
{
    std::vector<int> out;
    for (const auto& job : jobs) {
        if (job->avData && job->avData->mediaType == 0) {
            if (checkDrawn) {
                // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns
                // void. All mismatches of a run are reported, not just the first.
                EXPECT_EQ(drawnIndex(*job->avData), job->cur_idx + shift) << "timeline " << job->cur_idx;
            }
            out.push_back(job->cur_idx);
        }
    }
    return out;
}

// Includes `last` when the steps land on it and is empty when last is below first. The step must
// be positive, or the loop would not end.
std::vector<int> span(int first, int last, int step = 1)
{
    std::vector<int> v;
    for (int i = first; i <= last; i += step) {
        v.push_back(i);
    }
    return v;
}

} // namespace

TEST(SequenceReader, SegmentsShareOneTimeLine)
{
    Stream s;
    QMap<QString, EM_IMPORT_ERROR_CODE> errors;
    ASSERT_TRUE(s.open(Segments::get().files));
    const SequenceReader& r = *s.reader;
    EXPECT_EQ(r.m_sourceInfo.frame_count, 2 * kSegmentFrames);
    // 200 frames at 30 fps last 6.667 s. The tolerance is less than a third of one frame's 0.033
    // s, so a miscounted frame would fail.
    EXPECT_NEAR(r.m_sourceInfo.duration, 2 * kSegmentFrames / 30.0, 0.01);
    EXPECT_EQ(r.m_segmentStartFrames, (std::vector<int64_t> { 0, kSegmentFrames }));
    // The pairs lie on both sides of the boundary (99 and 100) and of the end: 199 is the last
    // index, and 200 belongs to no segment.
    for (const auto& c : std::vector<std::pair<int, int>> { { 0, 0 }, { 99, 0 }, { 100, 1 }, { 150, 1 }, { 199, 1 },
             { 200, -1 } }) {
        EXPECT_EQ(r.getReaderIdx(c.first), c.second) << c.first;
    }
    ASSERT_TRUE(r.getFirstVideoStream());
    EXPECT_FALSE(r.getFirstAudioStream());

    // One frame from the second segment, then one from the first again.
    for (const int frame : { 150, 20, 199 }) {
        // Counted before the request is queued, because the reader's thread may deliver the job
        // before appendJob returns. A later count could include it and the wait would time out.
        const size_t before = s.got.jobsCopy().size();
        s.reader->appendJob(request(RenderJob::JOB_PREVIEW, frame, frame));
        ASSERT_TRUE(srtest::waitFor([&] { return s.got.jobsCopy().size() > before; }));
        const auto job = s.got.jobsCopy().back();
        ASSERT_TRUE(job->avData);
        EXPECT_EQ(drawnIndex(*job->avData), frame);
        // Integer division picks the file: 150 / 100 is 1, 20 / 100 is 0.
        EXPECT_EQ(job->renderConfig.source_info.file_name, Segments::get().files[frame / kSegmentFrames]);
    }
    // An index past the stream ends with a stop report, for one frame and for a range.
    s.reader->appendJob(request(RenderJob::JOB_PREVIEW, 250, 250));
    // The wait wants exactly one, so it also shows that the three served previews sent no stop
    // report of their own.
    ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
    s.reader->appendJob(request(RenderJob::JOB_EXPORT, 250, 260));
    ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 2; }));
}

TEST(SequenceReader, RangeAcrossTheSegmentBoundaryEndsOnce)
{
    Stream s;
    ASSERT_TRUE(s.open(Segments::get().files));
    // Reports a frame as rendered as soon as it is delivered, so the reader's pacing does not hold
    // the export up.
    s.onJob = [&](const QSharedPointer<RenderJob>& job) { s.reader->setRenderProgress(job->cur_idx); };
    s.reader->appendJob(request(RenderJob::JOB_EXPORT, 50, 149));
    ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
    // waitFor returns at the first stop report. The pause gives a second one, for instance one per
    // segment, time to arrive and fail the count.
    QThread::msleep(50);
    EXPECT_EQ(videoIndices(s.got.jobsCopy(), true), span(50, 149));
    EXPECT_EQ(s.got.stopCount(), 1u);
    EXPECT_TRUE(s.got.errors.empty());
}

TEST(SequenceReader, OnlyTheLastOfSeveralDroppableJobsIsServed)
{
    for (const bool twoJobs : { true, false }) {
        // The thread starts after the jobs are queued. Otherwise it could serve the first before
        // the second was there to replace it.
        Stream s(false);
        ASSERT_TRUE(s.open(Segments::get().files));
        if (twoJobs) {
            s.reader->appendJob(request(RenderJob::JOB_PREVIEW, 10, 10, true));
        }
        s.reader->appendJob(request(RenderJob::JOB_PREVIEW, 120, 120, true));
        s.run();
        ASSERT_TRUE(srtest::waitFor([&] { return !s.got.jobsCopy().empty(); }));
        // Gives the dropped job time to turn up if it was served after all. The round with one job
        // shows that a droppable job with nothing behind it is still served.
        QThread::msleep(100);
        const auto jobs = s.got.jobsCopy();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(drawnIndex(*jobs[0]->avData), 120);
    }
}

TEST(SequenceReader, StartDelayShiftsTheFileFrames)
{
    struct Case {
        float delay;
        int start, end;
        int shift; // file frame - timeline index
        int firstIndex;
    };
    // 0.5 s at 30 fps is 15 frames; a negative delay never reads before frame 0.
    for (const Case& c : { Case { 0.5f, 0, 20, 15, 0 }, Case { -0.5f, 15, 30, -15, 15 } }) {
        SCOPED_TRACE(c.delay);
        Stream s;
        s.reader->m_streamDelay = c.delay;
        ASSERT_TRUE(s.open(Segments::get().files));
        EXPECT_EQ(s.reader->delayFrames(), c.shift);
        s.onJob = [&](const QSharedPointer<RenderJob>& job) { s.reader->setRenderProgress(job->cur_idx); };
        s.reader->appendJob(request(RenderJob::JOB_EXPORT, c.start, c.end));
        ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
        const std::vector<int> seen = videoIndices(s.got.jobsCopy(), true, c.shift);
        ASSERT_FALSE(seen.empty());
        // With the delay of -0.5 s the range starts at 15, which is file frame 0. With 0.5 s it
        // starts at timeline 0 and file frame 15, and ends at timeline 20 with file frame 35.
        EXPECT_EQ(seen.front(), c.firstIndex);
        EXPECT_EQ(seen.back(), c.end);

        s.reader->appendJob(request(RenderJob::JOB_PREVIEW, 5, 5));
        // The list already holds the export's jobs, so the wait looks at the type of the last one.
        // The earlier check that frames were seen guarantees that back() has an element.
        ASSERT_TRUE(srtest::waitFor([&] { return s.got.jobsCopy().back()->jobType == RenderJob::JOB_PREVIEW; }));
        // Index 5 becomes file frame 20 for the positive delay. For the negative one 5 - 15 is
        // -10, which is held at 0.
        EXPECT_EQ(drawnIndex(*s.got.jobsCopy().back()->avData), std::max(0, 5 + c.shift));
    }
}

TEST(SequenceReader, SpeedUpKeepsEveryNthFrameInItsEffect)
{
    struct Case {
        RenderConfig::SpeedEffect effect;
        std::vector<int> expected;
    };
    // The effect covers 100 to 199 with ratio 4. Frames 90 to 99 lie before it and all stay; from
    // 100 on every fourth stays, so 100, 104 and 108, as 112 is past the end of the request.
    std::vector<int> fast = span(90, 99);
    for (int i : { 100, 104, 108 }) {
        fast.push_back(i);
    }
    // A ratio of 0 from a damaged project is taken as 1.
    for (const Case& c : { Case { { 2, 4, 100, 199 }, fast }, Case { { 2, 0, 100, 199 }, span(90, 110) },
             Case { { 1, 2, 100, 199 }, span(90, 110) } }) {
        Stream s;
        ASSERT_TRUE(s.open(Segments::get().files));
        s.onJob = [&](const QSharedPointer<RenderJob>& job) { s.reader->setRenderProgress(job->cur_idx); };
        auto job = request(RenderJob::JOB_EXPORT, 90, 110);
        // Set before appendJob, since the running thread may take the job up at once.
        job->renderConfig.speed_effects = { c.effect };
        s.reader->appendJob(job);
        ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
        EXPECT_EQ(videoIndices(s.got.jobsCopy(), true), c.expected);
    }
}

TEST(SequenceReader, ExportStaysOneFrameAheadOfASlowConsumer)
{
    // A consumer that renders one frame in 2 ms, and one that also stalls on
    // the last frames of the first segment: the reader's hold carries over
    // into the next segment (it used to start that one afresh and hand over
    // a frame three ahead of the one rendered).
    struct Case {
        const char* name;
        // From this index to the end of the first segment the consumer takes 100 ms a frame; here
        // that is 97, 98 and 99. With -1 it does not stall.
        int stallFrom;
    };
    for (const Case c : { Case { "steady", -1 }, Case { "stalls at the segment end", kSegmentFrames - 3 } }) {
        SCOPED_TRACE(c.name);
        Stream s;
        ASSERT_TRUE(s.open(Segments::get().files));
        std::atomic<int64_t> worstLead { 0 };
        s.onJob = [&](const QSharedPointer<RenderJob>& job) {
            // Distance between the frame being delivered and the last one reported as rendered:
            // frame 52 delivered while 50 is the last report gives 2.
            const int64_t lead = job->cur_idx - s.reader->m_render_idx;
            int64_t worst = worstLead;
            // Raises the maximum without a lock. When the exchange fails it reloads `worst`, so
            // the loop ends once the stored value is at least `lead`.
            while (lead > worst && !worstLead.compare_exchange_weak(worst, lead)) {
            }
        };
        s.reader->appendJob(request(RenderJob::JOB_EXPORT, 0, 2 * kSegmentFrames - 1));
        size_t rendered = 0;
        size_t worstBacklog = 0;
        // The wait condition is itself the consumer: one call renders at most one frame and then
        // reports it, in the test's thread.
        ASSERT_TRUE(srtest::waitFor([&] {
            // Read before the jobs are copied. In the other order the last frames could arrive
            // between the two reads, and the loop would end with frames still unrendered.
            const bool stopped = s.got.stopCount() == 1;
            const auto jobs = s.got.jobsCopy();
            worstBacklog = std::max(worstBacklog, jobs.size() - rendered);
            if (rendered < jobs.size()) {
                const int frame = jobs[rendered]->cur_idx;
                const bool stall = c.stallFrom >= 0 && frame >= c.stallFrom && frame < kSegmentFrames;
                QThread::msleep(stall ? 100 : 2);
                s.reader->setRenderProgress(frame);
                ++rendered;
            }
            return stopped && rendered == jobs.size();
        }));
        // All 200 frames arrive, so the reader holds back for a slow consumer without dropping
        // any.
        EXPECT_EQ(rendered, size_t(2 * kSegmentFrames));
        // The frame in hand and at most one more decoded ahead of it.
        EXPECT_LE(worstLead.load(), 2);
        EXPECT_LE(worstBacklog, 3u);
    }
}

TEST(SequenceReader, CancelEndsTheRequestWithoutAStopReport)
{
    Stream s;
    ASSERT_TRUE(s.open(Segments::get().files));
    s.reader->appendJob(request(RenderJob::JOB_EXPORT, 0, 199));
    // Nobody reports progress: the reader holds after a frame or two.
    ASSERT_TRUE(srtest::waitFor([&] { return !s.got.jobsCopy().empty(); }));
    s.reader->cancel();
    s.reader->clearQueue();
    QThread::msleep(50);
    EXPECT_EQ(s.got.stopCount(), 0u);
    // Cancelling must not release the hold in a way that lets the rest of the 200 frames through.
    EXPECT_LE(s.got.jobsCopy().size(), 3u);
    // The stream serves the next request.
    s.onJob = [&](const QSharedPointer<RenderJob>& job) { s.reader->setRenderProgress(job->cur_idx); };
    s.reader->appendJob(request(RenderJob::JOB_EXPORT, 10, 12));
    // The count goes from zero to one, so this report belongs to the second request alone.
    ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
}

TEST(SequenceReader, AudioThroughTheRangeAndRefusedChannelCounts)
{
    Stream s;
    // Set before openReader, so that this reader opens for sound. The loop below then accepts no
    // video unit, although the source is a video file.
    s.reader->m_readVideo = false;
    s.reader->m_readAudio = true;
    ASSERT_TRUE(s.reader->openReader(
        QStringList { Segments::get().withAudio }, 0, SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::DECODE_DEVICE_CPU));
    ASSERT_TRUE(s.reader->getFirstAudioStream());
    // No hook is set here, so the sound of the whole range must come through without a progress
    // report.
    s.reader->appendJob(request(RenderJob::JOB_PLAY, 0, 29));
    ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
    int64_t samples = 0;
    for (const auto& job : s.got.jobsCopy()) {
        ASSERT_EQ(job->avData->mediaType, 1);
        ASSERT_TRUE(job->avData->frame);
        EXPECT_EQ(job->avData->frame->format, AV_SAMPLE_FMT_FLT);
        EXPECT_EQ(job->avData->frame->ch_layout.nb_channels, 2);
        // nb_samples counts samples per channel, so stereo does not double the sum.
        samples += job->avData->frame->nb_samples;
    }
    // One second of 48 kHz sound, in whole units.
    EXPECT_GT(samples, 40000);
    EXPECT_LT(samples, 60000);

    // Five channels are refused, not written past the buffers.
    const size_t before = s.got.jobsCopy().size();
    auto unit = std::make_shared<AVData>();
    unit->mediaType = 1;
    unit->seconds = 0.1;
    unit->frame = av_frame_alloc();
    unit->frame->format = AV_SAMPLE_FMT_FLT;
    unit->frame->nb_samples = 1024;
    unit->frame->sample_rate = 48000;
    av_channel_layout_default(&unit->frame->ch_layout, 5);
    // The buffer size is worked out from the format, sample count and channel layout, so these
    // must be set first.
    ASSERT_EQ(av_frame_get_buffer(unit->frame, 0), 0);
    // Called in the test's thread, and the connections are direct, so a job sent from here would
    // be in the list on return and no wait is needed.
    s.reader->subreaderFrameReady(unit, 0);
    EXPECT_EQ(s.got.jobsCopy().size(), before);
}

TEST(SequenceReader, StillSeriesAndBrackets)
{
    QTemporaryDir dir;
    QStringList series;
    for (int i = 0; i < 90; ++i) {
        const QString path = dir.path() + QString("/frame%1.png").arg(i, 3, 10, QChar('0'));
        // The still's number goes into its blue channel. PNG keeps it exactly, so it can be
        // compared without tolerance; it must stay below 256.
        cv::Mat frame(16, 32, CV_8UC3, cv::Scalar(i, 0, 0));
        ASSERT_TRUE(cv::imwrite(path.toStdString(), frame));
        series << path;
    }
    {
        Stream s;
        ASSERT_TRUE(s.reader->openReader(series, 0, SourceInfo::MEDIA_TYPE_INTERVAL, SourceInfo::DECODE_DEVICE_CPU));
        EXPECT_EQ(s.reader->m_sourceInfo.frame_count, 90);
        // 90 stills count as 3 s, which is 30 a second.
        EXPECT_DOUBLE_EQ(s.reader->m_sourceInfo.duration, 3.0);
        s.onJob = [&](const QSharedPointer<RenderJob>& job) { s.reader->setRenderProgress(job->cur_idx); };
        s.reader->appendJob(request(RenderJob::JOB_EXPORT, 40, 49));
        ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
        const auto jobs = s.got.jobsCopy();
        ASSERT_EQ(jobs.size(), 10u);
        for (const auto& job : jobs) {
            EXPECT_EQ(job->avData->image.at<cv::Vec3b>(0, 0)[0], job->cur_idx);
        }
    }
    {
        // A bracket of three: a preview decodes the first exposure, an export all three.
        const QStringList bracket = series.mid(10, 3);
        Stream s;
        ASSERT_TRUE(s.reader->openReader(bracket, 0, SourceInfo::MEDIA_TYPE_IMAGE_BRACKET, SourceInfo::DECODE_DEVICE_CPU));
        s.reader->appendJob(request(RenderJob::JOB_PREVIEW, 0, 0));
        ASSERT_TRUE(srtest::waitFor([&] { return s.got.jobsCopy().size() == 1; }));
        ASSERT_EQ(s.got.jobsCopy()[0]->avDatas.size(), 1u);
        EXPECT_EQ(s.got.jobsCopy()[0]->avDatas[0]->image.at<cv::Vec3b>(0, 0)[0], 10);
        s.reader->appendJob(request(RenderJob::JOB_EXPORT, 0, 0));
        ASSERT_TRUE(srtest::waitFor([&] { return s.got.stopCount() == 1; }));
        const auto jobs = s.got.jobsCopy();
        // The list still holds the preview, so the export added exactly one job, with its
        // exposures together in avDatas.
        ASSERT_EQ(jobs.size(), 2u);
        ASSERT_EQ(jobs[1]->avDatas.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(jobs[1]->avDatas[size_t(k)]->image.at<cv::Vec3b>(0, 0)[0], 10 + k);
        }
    }
}
