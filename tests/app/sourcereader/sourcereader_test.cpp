// Source reading thread: lens frames joined by timeline index, audio passed
// through, one end report per request, the reader list kept across opens,
// and a dual-file export read end to end with the frame indices drawn in.

#include "app/project/data/datamanager.h"
#include "app/sourcereader/sequencereader.h"
#include "app/sourcereader/sourcereader.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/metadata/boxparser.h"
#include "sourcereader_fixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/channel_layout.h>
}

using srtest::drawnIndex;
using velmor::ffmpeg::AVData;

namespace {

// Tests SourceReader at three levels: its slots fed with jobs built by hand, its static rules
// called with tables, and whole generated files. A file test imports with onSourceFileAdded, which
// fills in delays and frame count, then opens the readers with openReader, and an export begins
// with startStitching. The hand-built jobs state through stream_files how many lenses there are,
// and that decides whether a picture waits for a partner. In the threaded exports, reports come
// from other threads, so the results are atomic or locked and are declared before the reader, to
// be destroyed after it.
QSharedPointer<RenderJob> frameJob(int streams, int cur, int kind = 0)
{
    RenderConfig config;
    for (int i = 0; i < streams; ++i) {
        config.source_info.stream_files.append(QStringList { QString("lens%1.mp4").arg(i) });
    }
    auto unit = std::make_shared<AVData>();
    // Kind 0 is a picture and 1 is sound, which goes through without a partner.
    unit->mediaType = kind;
    unit->frameIndex = cur;
    auto job = RenderJob::makeRenderJob(config, OutputInfo(), cur, cur, RenderJob::JOB_EXPORT, false);
    job->avData = unit;
    job->cur_idx = cur;
    return job;
}

// Has no lock, so it suits tests that call the reader's slots directly and get the reports in
// their own thread.
struct Output {
    std::vector<QSharedPointer<RenderJob>> frames;
    int finished = 0;
    int failed = 0;
};

// Connections without a receiver object run in the emitting thread, so `out` is up to date when
// the slot call returns. It is held by reference and must exist for as long as the reader may
// report.
void collect(SourceReader& reader, Output& out)
{
    QObject::connect(&reader, &SourceReader::readerFrameReady, [&](QSharedPointer<RenderJob> j) { out.frames.push_back(j); });
    QObject::connect(&reader, &SourceReader::readerFinished, [&](QSharedPointer<RenderJob>) { ++out.finished; });
    QObject::connect(&reader, &SourceReader::readerFailed, [&](QSharedPointer<RenderJob>, QString) { ++out.failed; });
}

} // namespace

TEST(SourceReaderPairing, LensFramesMeetByTimelineIndex)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> arrivals; // stream, timeline index
        // Timeline indices in the order in which the pairs are sent.
        std::vector<int> paired;
    };
    // In the first case stream 1 has 0, 1 and 2 waiting when frame 0 of stream 0 arrives, so one
    // pair goes out and two frames stay behind. In the last case frame 1 of stream 0 finds 2
    // waiting, not 1, and is dropped; frame 2 then still finds its partner.
    const Case cases[] = {
        { "stream 1 first", { { 1, 0 }, { 1, 1 }, { 1, 2 }, { 0, 0 } }, { 0 } },
        { "alternating", { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 }, { 1, 2 }, { 0, 2 } }, { 0, 1, 2 } },
        // A frame of stream 0 was lost to a damaged packet: its partner is dropped, not shifted.
        { "lost in stream 0", { { 0, 0 }, { 0, 1 }, { 0, 3 }, { 1, 0 }, { 1, 1 }, { 1, 2 }, { 1, 3 }, { 1, 4 }, { 0, 4 } },
            { 0, 1, 3, 4 } },
        { "lost in stream 1", { { 1, 0 }, { 1, 2 }, { 0, 0 }, { 0, 1 }, { 0, 2 } }, { 0, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceReader reader;
        Output out;
        collect(reader, out);
        std::map<std::pair<int, int>, std::shared_ptr<AVData>> units;
        for (const auto& a : c.arrivals) {
            auto job = frameJob(2, a.second);
            // Kept under stream and index, so the check below can compare the very objects and not
            // just their numbers.
            units[a] = job->avData;
            reader.seqReaderFrameReady(job, a.first);
        }
        std::vector<int> paired;
        for (const auto& job : out.frames) {
            paired.push_back(job->cur_idx);
            // Stream 0's unit is the main one and stream 1's hangs on it as pairedData, whichever
            // of them arrived first.
            EXPECT_EQ(job->avData, units[std::make_pair(0, job->cur_idx)]);
            EXPECT_EQ(job->avData->pairedData, units[std::make_pair(1, job->cur_idx)]);
        }
        EXPECT_EQ(paired, c.paired);
    }
}

TEST(SourceReaderPairing, SingleStreamsAndAudioPassCancelDropsUntilTheNextStart)
{
    SourceReader reader;
    Output out;
    collect(reader, out);
    // Three units that need no partner: a picture from a one-lens source, and sound of a two-lens
    // source arriving on stream 0 and on stream 2.
    reader.seqReaderFrameReady(frameJob(1, 0), 0);
    reader.seqReaderFrameReady(frameJob(2, 0, 1), 0);
    reader.seqReaderFrameReady(frameJob(2, 0, 1), 2);
    EXPECT_EQ(out.frames.size(), 3u);
    EXPECT_FALSE(out.frames[0]->avData->pairedData);

    reader.cancelStitching(false);
    // Both a picture that needs no partner and one that would wait for one arrive after the
    // cancel. The count must stay at three.
    reader.seqReaderFrameReady(frameJob(1, 1), 0);
    reader.seqReaderFrameReady(frameJob(2, 1), 1);
    EXPECT_EQ(out.frames.size(), 3u);
    // A new start ends the dropping, so the next single picture is passed on as the fourth.
    reader.startStitching(frameJob(1, 0));
    reader.seqReaderFrameReady(frameJob(1, 2), 0);
    EXPECT_EQ(out.frames.size(), 4u);
}

TEST(SourceReaderRules, NvidiaAdapterOverride)
{
    struct Case {
        // Order matters: the first adapter with NVIDIA in its name decides, and later ones are not
        // looked at.
        std::vector<std::string> adapters;
        bool force;
    };
    // The vendor is matched without regard to case, and both vendor and model must fit: 2070
    // forces the CPU for an NVIDIA name but not for an AMD one. An empty list forces nothing.
    const Case cases[] = {
        { {}, false },
        { { "NVIDIA GeForce RTX 2070 SUPER" }, true },
        { { "nvidia Quadro T1000" }, true },
        { { "NVIDIA RTX 4000 Ada Generation" }, false }, // "Ada" is tested before "RTX 4000"
        { { "NVIDIA Quadro RTX 4000" }, true },
        { { "NVIDIA GeForce RTX 3080" }, false },
        { { "AMD Radeon 2070" }, false },
        { { "Intel UHD 630", "NVIDIA GeForce GTX 1650" }, true },
        { { "NVIDIA GeForce RTX 3080", "NVIDIA GeForce RTX 2080" }, false }, // the first NVIDIA adapter decides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceReader::nvidiaAdapterForcesCpu(c.adapters), c.force)
            << (c.adapters.empty() ? std::string("none") : c.adapters.front());
    }
}

TEST(SourceReaderRules, StartTimeDigits)
{
    struct Case {
        std::string text;
        uint64_t pts;
    };
    // The value ends at a space, a zero byte or the end of the text. Anything but digits inside it
    // gives 0, so 12a4 is not read as 12, and a number too large for 64 bits gives 0 rather than a
    // wrapped value. The explicit length 15 keeps the zero byte and what follows it in the string.
    const Case cases[] = { { "V_S_PTS=1000 V_E_PTS=2000 ", 1000 }, { "xx V_S_PTS=1040", 1040 },
        { "V_S_PTS=12a4 ", 0 }, { "V_S_PTS= ", 0 }, { "", 0 }, { "V_E_PTS=5 ", 0 },
        { "V_S_PTS=99999999999999999999999 ", 0 }, { std::string("V_S_PTS=77\0rest", 15), 77 } };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceReader::parseStartPts(c.text), c.pts) << c.text;
    }
}

namespace {

// Lens 0 starts one frame (40 ms at 30 fps) before lens 1. Each lens file is
// split into two 20-frame segments. A frame shows the instant it saw, counted
// on lens 1's time line plus one, so lens 0 frame k+1 and lens 1 frame k show
// the same number.
struct DualFile {
    // Removes the files when the object goes, so a DualFile must outlive the reader that has them
    // open.
    QTemporaryDir dir;
    QStringList lens0, lens1;

    // damageLens1 spoils picture data in the first segment of lens 1; its second segment and both
    // files of lens 0 stay intact.
    explicit DualFile(bool damageLens1)
    {
        const std::string d = dir.path().toStdString();
        for (int lens = 0; lens < 2; ++lens) {
            for (int seg = 0; seg < 2; ++seg) {
                vetest::TestVideoSpec spec;
                spec.width = 64;
                spec.height = 32;
                spec.frames = 20;
                spec.gop = 6;
                // Just lens 0 has sound, so the open source has three readers: two for pictures
                // and one for sound.
                spec.audio = lens == 0;
                // Lens 0 starts its files at 0 and 20, lens 1 at 1 and 21. Lens 0 frame 1 and lens
                // 1 frame 0 thus both show 1.
                spec.firstIndex = seg * 20 + (lens == 1 ? 1 : 0);
                const std::string path = srtest::writeVideo(
                    d, "lens" + std::to_string(lens) + "_" + std::to_string(seg) + ".mp4", spec);
                // The start time sits in the first segment alone and counts for the whole lens.
                if (seg == 0) {
                    const std::string pts = lens == 0 ? "1000" : "1040";
                    EXPECT_TRUE(vetest::camerafile::appendBoxes(path,
                        vetest::camerafile::box("vvar", "V_S_PTS=" + pts + " V_E_PTS=9999 ")));
                }
                if (lens == 1 && seg == 0 && damageLens1) {
                    // The spot is taken from the middle of the media data, away from the file's
                    // index, so the file can still be opened and the damage shows up in decoding.
                    const velmor::Box mdat = velmor::BoxParser::seekBox(path, "mdat");
                    EXPECT_TRUE(mdat.found());
                    EXPECT_TRUE(vetest::damageFile(path, mdat.offset + mdat.size / 2, 64));
                }
                (lens == 0 ? lens0 : lens1) << QString::fromStdString(path);
            }
        }
    }
};

} // namespace

TEST(SourceReaderDualFile, ExportAcrossTheSegmentBoundaryKeepsThePairsAligned)
{
    for (const bool damaged : { false, true }) {
        SCOPED_TRACE(damaged ? "damaged lens 1" : "intact");
        DualFile files(damaged);
        // The readers' threads report into these: they outlive the reader,
        // whose end stops those threads.
        std::mutex mutex;
        std::vector<QSharedPointer<RenderJob>> video;
        int audio = 0;
        std::atomic<int> finished { 0 }, failed { 0 };
        SourceReader reader;
        reader.start();

        SourceInfo info;
        info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        info.stream_files = { files.lens0, files.lens1 };
        info.uuid = "dual";
        bool ok = false;
        // Called directly, so `info` and `ok` are filled in on return.
        reader.onSourceFileAdded(info, 4, QString(), {}, {}, ok);
        ASSERT_TRUE(ok);
        // The import reads what it needs and leaves no stream reader open.
        EXPECT_TRUE(reader.readers().isEmpty());
        ASSERT_EQ(info.stream_delays.size(), 2u);
        // The lens that started earlier gets the delay, 1040 - 1000 = 40 ms, and the later one
        // gets none.
        EXPECT_NEAR(info.stream_delays[0], 0.04, 1e-6);
        EXPECT_FLOAT_EQ(info.stream_delays[1], 0.f);
        EXPECT_EQ(info.imu_frame_offset, 1);
        // 40 ms at 30 fps is 1.2 frames, taken as one whole frame. Lens 0 skips its first, so 39
        // of its 40 frames have a partner.
        EXPECT_EQ(info.frame_count, 39);
        EXPECT_EQ(info.stream_files.size(), 2);
        // The caller's own uuid must survive the import, which writes into the same record.
        EXPECT_EQ(info.uuid, QString("dual"));

        info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
        reader.openReader(info);
        const auto opened = reader.readers();
        ASSERT_EQ(opened.size(), 3); // two lenses and the sound of lens 0
        EXPECT_TRUE(info.audio_stream);
        EXPECT_EQ(info.decode_device, SourceInfo::DECODE_DEVICE_CPU);
        // The same files again keep the open readers, and a fresh record of
        // them still learns their streams.
        reader.openReader(info);
        // Compares the reader objects themselves: a second open of the same files must not build
        // new ones.
        EXPECT_EQ(reader.readers().first(), opened.first());
        SourceInfo again = info;
        // Emptied to show that openReader fills the stream records even when it has nothing to
        // open.
        again.audio_stream.reset();
        again.video_stream.reset();
        reader.openReader(again);
        EXPECT_EQ(reader.readers().first(), opened.first());
        EXPECT_EQ(again.audio_stream, info.audio_stream);
        EXPECT_EQ(again.video_stream, info.video_stream);

        QObject::connect(&reader, &SourceReader::readerFrameReady, &reader,
            [&](QSharedPointer<RenderJob> job) {
                std::lock_guard<std::mutex> lock(mutex);
                // Pictures alone drive the progress. Sound is merely counted, as its units do not
                // stand for rendered frames.
                if (job->avData->mediaType == 0) {
                    video.push_back(job);
                    // The store's progress report reaches the stream readers.
                    emit DataManager::instance()->setRenderProgress(job->cur_idx);
                } else {
                    ++audio;
                }
            },
            Qt::DirectConnection);
        QObject::connect(&reader, &SourceReader::readerFinished, &reader,
            [&](QSharedPointer<RenderJob>) { ++finished; }, Qt::DirectConnection);
        QObject::connect(&reader, &SourceReader::readerFailed, &reader,
            [&](QSharedPointer<RenderJob>, QString) { ++failed; }, Qt::DirectConnection);

        RenderConfig config;
        config.source_info = info;
        config.fps = 30.0;
        // 0 to 38 with both ends included, which are the 39 paired frames.
        auto job = RenderJob::makeRenderJob(config, OutputInfo(), 0, 38, RenderJob::JOB_EXPORT, false);
        // Queued, so startStitching runs from the event loop of the thread the reader belongs to,
        // not inside this call. The argument type must be known to Qt's meta-object system for
        // this to work.
        QMetaObject::invokeMethod(&reader, "startStitching", Qt::QueuedConnection, Q_ARG(QSharedPointer<RenderJob>, job));
        ASSERT_TRUE(srtest::waitFor([&] { return finished.load() == 1; }));
        // Three streams come to their end but one report is allowed. The pause gives a surplus one
        // time to arrive.
        QThread::msleep(50);
        EXPECT_EQ(finished.load(), 1);
        EXPECT_EQ(failed.load(), 0);

        std::lock_guard<std::mutex> lock(mutex); // the readers write `video` and `audio`
        EXPECT_GT(audio, 0);
        int previous = -1;
        int readable = 0;
        int concealed = 0;
        for (const auto& pair : video) {
            ASSERT_TRUE(pair->avData->pairedData);
            // Strictly rising, so a pair sent twice or out of order fails. Gaps are allowed here,
            // because a damaged picture may be missing.
            EXPECT_GT(pair->cur_idx, previous);
            previous = pair->cur_idx;
            const int a = drawnIndex(*pair->avData);
            const int b = drawnIndex(*pair->avData->pairedData);
            // Lens 0 is intact in both rounds, so its number must fit without exception: the
            // one-frame delay makes timeline index k show k + 1.
            EXPECT_EQ(a, pair->cur_idx + 1) << "timeline " << pair->cur_idx;
            if (b == pair->cur_idx + 1) {
                ++readable;
            } else {
                // A picture of the damaged group may show what the decoder
                // concealed it with; the next segment must be in step again.
                EXPECT_TRUE(damaged) << "timeline " << pair->cur_idx;
                EXPECT_LT(pair->cur_idx, 20) << "timeline " << pair->cur_idx;
                ++concealed;
            }
        }
        if (damaged) {
            // Pictures may be lost to the damage, but most of the 39 pairs must still come out.
            EXPECT_GE(video.size(), 30u);
            // Key frames come every 6 frames, so the damage should not reach beyond one such
            // group.
            EXPECT_LE(concealed, 6);
        } else {
            EXPECT_EQ(video.size(), 39u);
            EXPECT_EQ(readable, 39);
            EXPECT_EQ(previous, 38);
        }
        // The thread must have ended before this round's locals go. wait() blocks until it has,
        // after quit() has asked its event loop to stop.
        reader.release();
        reader.quit();
        reader.wait();
    }
}

TEST(SourceReaderOpen, FourChannelSoundIsAmbisonicStereoIsNot)
{
    QTemporaryDir dir;
    struct Case {
        int channels;
        int height;
        bool ambisonic;
    };
    // A 2:1 file of no known camera is a combined panorama: its sound is not taken as ambisonic.
    for (const Case& c : { Case { 4, 48, true }, Case { 2, 48, false }, Case { 4, 32, false } }) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, height " << c.height);
        vetest::TestVideoSpec spec;
        spec.width = 64;
        // The width is 64, so height 32 makes the 2:1 picture and 48 does not.
        spec.height = c.height;
        spec.frames = 10;
        spec.channels = c.channels;
        // The directory is shared by the cases, so the name holds both channels and height;
        // channels alone would give the two four-channel files the same name.
        const std::string path
            = srtest::writeVideo(dir.path().toStdString(), "sound" + std::to_string(c.channels) + "_" + std::to_string(c.height) + ".mp4", spec);
        SourceReader reader;
        SourceInfo info;
        info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        info.stream_files = { QStringList { QString::fromStdString(path) } };
        bool ok = false;
        // The reader's thread is not started in this test: import and open are plain calls in the
        // test's thread.
        reader.onSourceFileAdded(info, 0, QString(), {}, {}, ok);
        ASSERT_TRUE(ok);
        info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
        reader.openReader(info);
        // The picture stream and the sound stream each have a reader.
        const auto readers = reader.readers();
        ASSERT_EQ(readers.size(), 2);
        EXPECT_TRUE(readers[0]->m_readVideo);
        EXPECT_FALSE(readers[0]->m_readAudio);
        EXPECT_FALSE(readers[1]->m_readVideo);
        EXPECT_TRUE(readers[1]->m_readAudio);
        ASSERT_TRUE(info.audio_stream && info.audio_stream->codecParameters);
        EXPECT_EQ(info.has_ambisonic, c.ambisonic);
        // The layout in the stream's parameters must agree with the flag, while the number of
        // channels stays as it was in the file.
        EXPECT_EQ(info.audio_stream->codecParameters->ch_layout.order == AV_CHANNEL_ORDER_AMBISONIC, c.ambisonic);
        EXPECT_EQ(info.audio_stream->codecParameters->ch_layout.nb_channels, c.channels);
        // release() makes the next open start again.
        reader.release();
        reader.openReader(info);
        EXPECT_NE(reader.readers().first(), readers.first());
    }
}

TEST(SourceReaderDualFile, ASegmentThatBreaksEndsTheExportWithAnErrorReport)
{
    DualFile files(false);
    std::atomic<int> pairs { 0 }, finished { 0 }, failed { 0 }; // outlive the reader's threads
    SourceReader reader;
    reader.start();
    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.stream_files = { files.lens0, files.lens1 };
    bool ok = false;
    reader.onSourceFileAdded(info, 0, QString(), {}, {}, ok);
    ASSERT_TRUE(ok);
    info.decode_device = SourceInfo::DECODE_DEVICE_CPU;
    reader.openReader(info);
    // The second segment of lens 1 is damaged after the import.
    ASSERT_TRUE(vetest::truncateFile(files.lens1[1].toStdString(), 64));

    QObject::connect(&reader, &SourceReader::readerFrameReady, &reader,
        [&](QSharedPointer<RenderJob> job) {
            if (job->avData->mediaType == 0) {
                ++pairs;
                // The progress goes straight to the reader here, from the thread that delivers the
                // pair. Without it the export would be held by its pacing and might not reach the
                // broken segment.
                reader.setRenderProgress(job->cur_idx);
            }
        },
        Qt::DirectConnection);
    QObject::connect(&reader, &SourceReader::readerFinished, &reader, [&](QSharedPointer<RenderJob>) { ++finished; },
        Qt::DirectConnection);
    QObject::connect(&reader, &SourceReader::readerFailed, &reader,
        [&](QSharedPointer<RenderJob>, QString message) {
            // The message must name the stream that broke, which is lens 1, and not one that was
            // cancelled because of it.
            EXPECT_TRUE(message.contains("stream 1")) << message.toStdString();
            EXPECT_EQ(finished.load(), 0); // the failure comes before the end report
            ++failed;
        },
        Qt::DirectConnection);
    RenderConfig config;
    config.source_info = info;
    auto job = RenderJob::makeRenderJob(config, OutputInfo(), 0, 38, RenderJob::JOB_EXPORT, false);
    QMetaObject::invokeMethod(&reader, "startStitching", Qt::QueuedConnection, Q_ARG(QSharedPointer<RenderJob>, job));
    // Well before the render-wait limit: the other streams are cancelled at once.
    ASSERT_TRUE(srtest::waitFor([&] { return finished.load() == 1; }, 10000));
    QThread::msleep(50);
    EXPECT_EQ(finished.load(), 1);
    // A failed export sends one failure and then still one end report, so a consumer that waits
    // for the end is not left hanging.
    EXPECT_EQ(failed.load(), 1);
    // The first segment was read in pairs; nothing after the break.
    EXPECT_GE(pairs.load(), 18);
    EXPECT_LT(pairs.load(), 39);
    reader.quit();
    reader.wait();
}

TEST(SourceReaderDualFile, StartTimesOfTheLensFiles)
{
    struct Case {
        const char* name;
        std::string pts0, pts1; // empty: no key in the file
        // Expected delay of lens 0 in seconds. It is 0 when lens 1 started first, as the delay
        // then belongs to lens 1.
        float delay0;
        int64_t frames;
    };
    // 1040 - 1000 is 40 ms, one whole frame, which leaves 9 of 10. 2000 - 1900 is 100 ms, three
    // frames, which leaves 7. If either time is missing or unreadable the lenses count as started
    // together, with all 10 frames kept. In the last case the delay is held at the clip's own 10 /
    // 30 s, which leaves none.
    const Case cases[] = {
        { "lens 0 first", "1000", "1040", 0.04f, 9 },
        { "lens 1 first", "2000", "1900", 0.f, 7 },
        { "no keys", "", "", 0.f, 10 },
        { "one key missing", "1000", "", 0.f, 10 },
        { "unreadable digits", "10x0", "1040", 0.f, 10 },
        // Farther apart than the clip is long: clamped, never a negative count.
        { "far apart", "1000", "90000000", 10 / 30.0f, 0 },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lenses;
        for (int lens = 0; lens < 2; ++lens) {
            vetest::TestVideoSpec spec;
            spec.width = 64;
            spec.height = 48;
            spec.frames = 10;
            spec.audio = false;
            // The case name is part of the file name, because all cases write into one directory.
            const std::string path = srtest::writeVideo(
                dir.path().toStdString(), std::string(c.name) + std::to_string(lens) + ".mp4", spec);
            const std::string& pts = lens == 0 ? c.pts0 : c.pts1;
            // Without a start time the box is still written, holding just the end key, so the case
            // tests a missing key and not a missing box.
            ASSERT_TRUE(vetest::camerafile::appendBoxes(path,
                vetest::camerafile::box("vvar", pts.empty() ? std::string("V_E_PTS=5 ") : "V_S_PTS=" + pts + " ")));
            lenses << QString::fromStdString(path);
        }
        SourceReader reader;
        SourceInfo info;
        info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        info.stream_files = { QStringList { lenses[0] }, QStringList { lenses[1] } };
        bool ok = false;
        reader.onSourceFileAdded(info, 0, QString(), {}, {}, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(info.stream_delays.size(), 2u);
        EXPECT_NEAR(info.stream_delays[0], c.delay0, 1e-6);
        EXPECT_EQ(info.frame_count, c.frames);
        // Matters most for the clamped case, where the delay uses up the whole clip.
        EXPECT_GE(info.duration, 0.0);
    }
}
