// The writer worker on real files: a video export read back by ffprobe and
// the box parser (frames, sound, spherical data, camera tags, movie time),
// cancel and write failure beside an earlier file, working files of killed,
// stalled and unnamed exports, a folder lost or made read-only while writing,
// a disk that fills (on a small file system of its own), two exports of one
// name, refused output, and a stitched JPEG with its comment, GPano XMP and
// filtered EXIF.

#include "app/processor/writerworker.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/exportfailure.h"
#include "app/project/data/renderjob.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "dngfixture/dngfixture.h"
#include "dropcapabilities.h"
#include "exportprobe.h"
#include "ext4volume.h"
#include "fatvolume.h"
#include "fileattributes.h"
#include "inchild.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/mp4additions.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/imageparser.h"
#include "media_io/image/metadatahelper.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "smalldisk.h"
#include "soundstream.h"
#include "unfinishedwrite.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cf = vetest::camerafile;

namespace {

constexpr int kW = 128, kH = 64;

std::string writeSource(const QTemporaryDir& dir, const std::string& name, const std::vector<std::string>& tags)
{
    const std::string path = dir.path().toStdString() + "/" + name;
    cf::EncodedVideoSpec spec;
    spec.frames = 3;
    std::string error;
    EXPECT_TRUE(cf::encodeTestVideo(path, spec, &error)) << error;
    EXPECT_TRUE(cf::appendBoxes(path, cf::box("vfix", cf::tagBlock(tags))));
    return path;
}

QSharedPointer<RenderJob> exportJob(const std::string& source, const QString& folder, int channels = 2)
{
    RenderConfig config;
    SourceInfo& info = config.source_info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    info.metadata->type = velmor::ORVANE_TYPE_TARVO;
    info.metadata->videoInfo.fixBox = velmor::BoxParser::parseBox(source, "vfix");
    info.file_name = QString::fromStdString(source);
    info.stream_files = { QStringList { info.file_name } };
    info.video_fps = 30.0;
    info.video_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    info.audio_stream = vetest::soundStream(channels);
    info.has_ambisonic = channels == 4;
    config.start_frm_idx = 0;
    config.end_frm_idx = 9;
    config.dst_width = kW;
    config.dst_height = kH;
    OutputInfo out;
    out.taskId = "task-1";
    out.outputType = OutputInfo::OUTPUT_VIDEO;
    out.videoCodec = OutputInfo::CODEC_H264;
    out.width = kW;
    out.height = kH;
    out.fps = 30.0;
    out.outputFolder = folder;
    out.fileName = "export";
    return RenderJob::makeRenderJob(config, out, 0, 9, RenderJob::JOB_EXPORT, false);
}

// A 200 x 100 JPEG export of the photo `source` (may be empty) into `folder`.
QSharedPointer<RenderJob> photoExportJob(const std::string& source, const QString& folder)
{
    RenderConfig config;
    config.source_info.media_type = SourceInfo::MEDIA_TYPE_IMAGE;
    config.source_info.media_kind = SourceInfo::ORVANE_MEDIA_TARVO_360;
    config.source_info.metadata->type = velmor::ORVANE_TYPE_TARVO;
    config.source_info.file_name = QString::fromStdString(source);
    config.dst_width = 200;
    config.dst_height = 100;
    OutputInfo out;
    out.taskId = "photo";
    out.outputType = OutputInfo::OUTPUT_IMAGE;
    out.imageFormat = OutputInfo::IMAGE_JPEG;
    out.width = 200;
    out.height = 100;
    out.outputFolder = folder;
    out.fileName = "pano";
    return RenderJob::makeRenderJob(config, out, 0, 0, RenderJob::JOB_EXPORT, false);
}

// A file holding "frames" in `folder`, last written an hour ago when `old`.
bool leaveFile(const QString& folder, const QString& name, bool old)
{
    QFile file(folder + "/" + name);
    if (!file.open(QIODevice::WriteOnly) || file.write("frames") != 6 || !file.flush()) {
        return false; // flushed before the time is set: a later write would set it anew
    }
    return !old || file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

// What an export killed midway leaves under its working name: the start of a
// movie as the studio's muxer writes it (its file type box, a padding box,
// then the media data's header), and frames without an index.
const QByteArray kKilledExport
    = QByteArray("\0\0\0\x1c" "ftypisom\0\0\x02\0isomiso2mp41" "\0\0\0\x08" "free" "\0\0\0\0" "mdat", 44)
    + "frames";

// Such a file as `name` in `folder`, last written an hour ago when `old`.
bool leaveWorkingFile(const QString& folder, const QString& name, bool old)
{
    QFile file(folder + "/" + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(kKilledExport) != kKilledExport.size() || !file.flush()) {
        return false;
    }
    return !old || file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

// Frame i of the export: a gradient moved by i, in the encoder's I420 layout.
QSharedPointer<RenderJob> frameJob(const QSharedPointer<RenderJob>& job, int i)
{
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->mediaType = 0;
    auto frame = RenderJob::makeRenderJob(job, unit);
    frame->cur_idx = i;
    cv::Mat bgr(kH, kW, CV_8UC3);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar((x + i) * 2), uchar(y * 4), 128);
        }
    }
    cv::cvtColor(bgr, frame->image, cv::COLOR_BGR2YUV_I420);
    return frame;
}

QSharedPointer<RenderJob> soundJob(const QSharedPointer<RenderJob>& job, int k, int channels = 2, int samples = 1024)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = 48000;
    f->nb_samples = samples;
    av_channel_layout_default(&f->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    for (int c = 0; c < channels; ++c) {
        float* p = reinterpret_cast<float*>(f->data[c]);
        for (int s = 0; s < samples; ++s) {
            p[s] = 0.1f * std::sin(0.05f * float(k * 1024 + s) * float(c + 1));
        }
    }
    f->pts = k * 1024;
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->mediaType = 1;
    unit->streamIndex = 5; // the reader's numbering; the writer uses its own stream
    unit->frame = f;
    unit->timeBase = { 1, 48000 };
    auto sound = RenderJob::makeRenderJob(job, unit);
    return sound;
}

QSharedPointer<RenderJob> endJob(const QSharedPointer<RenderJob>& job)
{
    auto end = RenderJob::makeRenderJob(job, nullptr);
    end->jobType = RenderJob::JOB_END;
    return end;
}

} // namespace

TEST(WriterWorker, VideoExportIsCompleteWithCameraTagsAndMovieTime)
{
    QTemporaryDir dir;
    const std::string timeTag = cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0'));
    const std::string sw = cf::textTag("SW_VER", "1.2.7.0");
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1"), timeTag, sw });
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    QSignalSpy canceled(&writer, &WriterWorker::stitchCanceled);
    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
    QSignalSpy written(&writer, &WriterWorker::writeFrameFinished);
    QSignalSpy progress(DataManager::instance(), &DataManager::setWriterProgress);

    auto job = exportJob(source, dir.path());
    // Before the output is prepared every job is dropped.
    writer.appendJob(frameJob(job, 0));
    EXPECT_EQ(written.count(), 0);
    ASSERT_TRUE(writer.prepareOutput(job));
    EXPECT_FALSE(writer.isStopped());
    // No platform encoder here: the CPU encoder, recorded in both copies.
    EXPECT_EQ(writer.encodeDevice(), 0);
    EXPECT_EQ(job->outputInfo.encodeDevice, 0);
    EXPECT_EQ(writer.outputInfo().fileSuffix, ".mp4");
    EXPECT_EQ(writer.captureTime(), "2023-05-01 12:00:00");
    EXPECT_TRUE(writer.isStitched());

    for (int i = 0; i < 10; ++i) {
        writer.appendJob(frameJob(job, i));
        for (int k = i * 3 / 2; k < (i + 1) * 3 / 2; ++k) {
            writer.appendJob(soundJob(job, k));
        }
    }
    // Other job types are skipped.
    auto preview = frameJob(job, 3);
    preview->jobType = RenderJob::JOB_PLAY;
    writer.appendJob(preview);
    EXPECT_EQ(written.count(), 10);
    ASSERT_EQ(progress.count(), 10);
    EXPECT_EQ(progress.last().at(0).toInt(), 9);
    writer.appendJob(endJob(job));
    EXPECT_EQ(finished.count(), 0); // the first marker only counts
    writer.appendJob(endJob(job));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toString(), "task-1");
    EXPECT_TRUE(writer.isStopped());
    // A late cancel changes nothing.
    writer.cancelStitching(true);
    EXPECT_EQ(canceled.count(), 0);
    EXPECT_EQ(failed.count(), 0);

    const std::string out = writer.outputInfo().outputFileUtf8;
    EXPECT_EQ(out, dir.path().toStdString() + "/export.mp4");
    const exporttest::Probe p = exporttest::probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.videoFrames, 10);
    EXPECT_NEAR(p.videoDuration, 10 / 30.0, 1 / 30.0);
    EXPECT_EQ(p.videoCodec, "h264");
    // The CPU encoder at the quality of rate type 0 (x264 records its settings in the stream).
    EXPECT_NE(cf::readFile(out).find("crf=17.0"), std::string::npos);
    EXPECT_TRUE(p.sideData.contains("Spherical Mapping")) << p.sideData.join(",").toStdString();
    EXPECT_EQ(p.projection, "equirectangular");
    EXPECT_EQ(p.audioStreams, 1);
    EXPECT_EQ(p.audioChannels, 2);
    EXPECT_NEAR(double(p.audioSamples), 15 * 1024.0, 1024.0);

    const velmor::Box fix = velmor::BoxParser::parseBox(out, "vfix");
    ASSERT_TRUE(fix.found());
    EXPECT_EQ(fix.tags.size(), 4u);
    ASSERT_TRUE(fix.tags.count("PRODUCT"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fix.tags.at("PRODUCT")->data())),
        velmor::OrvaneParser::orvaneTypeToStr(velmor::ORVANE_TYPE_TARVO));
    ASSERT_TRUE(fix.tags.count("SW_VER"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fix.tags.at("SW_VER")->data()), 7), "1.2.7.0");
    EXPECT_TRUE(fix.tags.count("STITCHED") && fix.tags.count("FOV"));

    const velmor::Box mvhd = velmor::BoxParser::seekBox(out, "mvhd", 0, 999);
    ASSERT_TRUE(mvhd.found());
    const std::string head = velmor::BoxParser::getBoxContent(mvhd, 12);
    ASSERT_EQ(head.size(), 12u);
    EXPECT_EQ(head.substr(4, 8), std::string("\xE0\x75\x5A\x40\xE0\x75\x5A\x40", 8));
}

// The final name only ever holds a complete export. Each ending meets an
// earlier complete file of the export's name: a cancel and a failure (a frame
// that does not fit, a disk that fills) alike keep the frames written before
// it beside it under a partial name; the earlier file stays to the byte, no
// working file is left, and the queue learns why a failure failed.
TEST(WriterWorker, OnlyACompleteExportTakesTheFinalName)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "Interval_20230501_102030_000001.mp4", { cf::textTag("SN", "A1") });
    struct Case {
        const char* name;
        enum { Cancel, BadFrame, DiskFull } ending;
        exportfailure::Cause cause;
    };
    const Case cases[] = {
        { "cancel", Case::Cancel, exportfailure::Unknown },
        { "bad frame", Case::BadFrame, exportfailure::WriteFailed },
        { "disk full", Case::DiskFull, exportfailure::DiskFull },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + "/" + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(folder));
        // An earlier complete export of the same name.
        QByteArray earlier;
        {
            WriterWorker first;
            auto job = exportJob(source, folder);
            job->outputInfo.muteAudio = true;
            ASSERT_TRUE(first.prepareOutput(job));
            for (int i = 0; i < 10; ++i) {
                first.appendJob(frameJob(job, i));
            }
            first.cancelStitching(false);
            QFile file(folder + "/export.mp4");
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            earlier = file.readAll();
            ASSERT_EQ(exporttest::probe((folder + "/export.mp4").toStdString()).videoFrames, 10);
        }
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        QSignalSpy canceled(&writer, &WriterWorker::stitchCanceled);
        QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
        QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
        auto job = exportJob(source, folder);
        job->outputInfo.muteAudio = true;
        ASSERT_TRUE(writer.prepareOutput(job));
        // From the file name: the recording time of an interval.
        EXPECT_EQ(writer.captureTime(), "2023-05-01 10:20:30");
        if (c.ending == Case::DiskFull) {
            // The file system refuses the sixth frame as a full disk does.
            WriterWorker::setWriteFaultForTests([](int frame) { return frame == 5 ? ENOSPC : 0; });
        }
        for (int i = 0; i < 5; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        if (c.ending == Case::Cancel) {
            writer.cancelStitching(true);
            EXPECT_EQ(canceled.count(), 1);
            writer.cancelStitching(true);
            EXPECT_EQ(canceled.count(), 1);
            EXPECT_EQ(failed.count(), 0);
        } else {
            auto bad = frameJob(job, 5);
            if (c.ending == Case::BadFrame) {
                bad->image = cv::Mat(10, 10, CV_8UC1, cv::Scalar(0));
            }
            writer.appendJob(bad);
            WriterWorker::setWriteFaultForTests({});
            EXPECT_EQ(writeFailed.count(), 1);
            writer.appendJob(frameJob(job, 6)); // dropped: the export is over
            // The coordinator's answer to the failure.
            writer.cancelStitching(false);
            EXPECT_EQ(failed.count(), 1);
            EXPECT_EQ(canceled.count(), 0);
        }
        EXPECT_EQ(finished.count(), 0);
        QString detail;
        exportfailure::Leftover left;
        EXPECT_EQ(exportfailure::take("task-1", &detail, &left), c.cause);
        EXPECT_TRUE(left.finishedPath.isEmpty()) << "no finished video to tell of";
        if (c.cause == exportfailure::DiskFull) {
            EXPECT_EQ(detail, folder);
        } else if (c.cause == exportfailure::WriteFailed) {
            EXPECT_EQ(detail, folder + "/export.mp4");
        }
        // The earlier file, to the byte.
        QFile kept(folder + "/export.mp4");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll() == earlier);
        QStringList others = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        others.removeAll("export.mp4");
        // The frames written before the end, playable, beside it.
        EXPECT_EQ(others, QStringList { "export (partial).mp4" });
        const std::string partial = (folder + "/export (partial).mp4").toStdString();
        const exporttest::Probe p = exporttest::probe(partial);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.videoFrames, 5);
        EXPECT_EQ(p.audioStreams, 0);
        // Not stitched tags: the camera box holds PRODUCT and the stitched pair; no SW_VER in the source.
        const velmor::Box fix = velmor::BoxParser::parseBox(partial, "vfix");
        EXPECT_EQ(fix.tags.size(), 3u);
    }
}

// The GPX track of an export is one of its files: one that cannot be
// written fails the export with the cause (a full disk: the device refuses
// the write as one does; a folder in its place), and only a written one lets
// it finish. The video, complete under its name, is kept, and the queue
// learns where.
// The track beside a finished video: written, or, when it cannot be (a
// folder in its place, a disk that is full once the video took its name),
// the export fails with the track's cause and the video stays whole. A link
// at the track's name (here to a device that refuses every write) is no
// cause: the track replaces the link, and the device is never written.
TEST(WriterWorker, AGpxTrackThatCannotBeWrittenFailsTheExportWithItsCause)
{
    QTemporaryDir dir;
    const std::string timeTag
        = cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0'));
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1"), timeTag });
    struct Case {
        const char* name;
        std::function<bool(const QString& gpx)> prepare;
        exportfailure::Cause cause; // Unknown: the export finishes
        bool detailIsFolder;
        bool smallDisk; // on a file system of its own that is full before the track
    };
    const Case cases[] = {
        { "written", [](const QString&) { return true; }, exportfailure::Unknown, false, false },
        { "link to a device",
            [](const QString& gpx) { return ::symlink("/dev/full", QFile::encodeName(gpx).constData()) == 0; },
            exportfailure::Unknown, false, false },
        { "folder in its place", [](const QString& gpx) { return QDir().mkpath(gpx); }, exportfailure::WriteFailed,
            false, false },
        { "full disk", [](const QString&) { return true; }, exportfailure::DiskFull, true, true },
    };
    auto run = [&](const Case& c, const QString& folder) {
        const QString gpx = folder + "/export.GPX";
        ASSERT_TRUE(c.prepare(gpx));
        struct HoldReset {
            ~HoldReset() { WriterWorker::setBeforeFinalNameForTests({}); }
        } reset;
        if (c.smallDisk) {
            // Another program takes what is left of the disk once the video is written.
            WriterWorker::setBeforeFinalNameForTests([folder](const QString&) {
                QFile filler(folder + "/filler");
                if (filler.open(QIODevice::WriteOnly)) {
                    const QByteArray block(4096, 'f');
                    while (filler.write(block) == block.size() && filler.flush()) { }
                }
            });
        }
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
        auto job = exportJob(source, folder);
        job->outputInfo.muteAudio = true;
        job->outputInfo.useGpx = true;
        ASSERT_TRUE(writer.prepareOutput(job));
        ASSERT_EQ(writer.captureTime(), "2023-05-01 12:00:00");
        for (int i = 0; i < 3; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        writer.cancelStitching(false);
        QString detail;
        exportfailure::Leftover left;
        const exportfailure::Cause cause = exportfailure::take("task-1", &detail, &left);
        EXPECT_EQ(cause, c.cause);
        EXPECT_EQ(exporttest::probe((folder + "/export.mp4").toStdString()).videoFrames, 3) << "the video is kept";
        if (c.cause == exportfailure::Unknown) {
            EXPECT_EQ(finished.count(), 1);
            EXPECT_EQ(failed.count(), 0);
            // Never read through the link: the device gives zeros without end.
            ASSERT_TRUE(QFileInfo(gpx).isFile() && !QFileInfo(gpx).isSymLink());
            EXPECT_NE(cf::readFile(gpx.toStdString()).find("<gpx"), std::string::npos);
            return;
        }
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(detail.toStdString(), (c.detailIsFolder ? folder : gpx).toStdString())
            << "the failure names what it concerns";
        EXPECT_EQ(left.finishedPath.toStdString(), (folder + "/export.mp4").toStdString()) << "the video is whole";
        EXPECT_TRUE(left.keptPath.isEmpty());
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            EXPECT_TRUE(name == "export.mp4" || name == "filler" || (name == "export.GPX" && QFileInfo(gpx).isDir()))
                << "left beside the video: " << name.toStdString();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + "/" + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(folder));
        if (!c.smallDisk) {
            run(c, folder);
            continue;
        }
        const fixtures::SmallDiskRun ran
            = fixtures::onSmallDisk(QFile::encodeName(folder).toStdString(), "size=4m", [&] { run(c, folder); });
        if (ran == fixtures::SmallDiskRun::NoSmallDisk) {
            std::printf("the full disk case is left out: a small tmpfs cannot be mounted here\n");
            continue;
        }
        EXPECT_EQ(ran, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
    }
    struct stat device { };
    EXPECT_EQ(::stat("/dev/full", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode)) << "the device behind the link was replaced";
}

// Sound in units of several sizes (a range's first and last unit are cut
// to the range) follows on from the samples before it: the export finishes
// with all of its sound, read back by ffprobe.
TEST(WriterWorker, SoundUnitsOfSeveralSizesFollowOnInTheExport)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
    auto job = exportJob(source, dir.path());
    ASSERT_TRUE(writer.prepareOutput(job));
    // 30 frames, a second: 48,000 samples in units of 1,024, the first cut
    // in two and the last short (it begins an encoder unit of its own).
    constexpr int kFrames = 30, kSamples = 48000;
    std::vector<int> units { 704, 320 };
    units.insert(units.end(), 45, 1024);
    units.push_back(896);
    ASSERT_EQ(std::accumulate(units.begin(), units.end(), 0), kSamples);
    size_t next = 0;
    for (int i = 0; i < kFrames; ++i) {
        writer.appendJob(frameJob(job, i));
        for (; next < units.size() && next * kFrames < size_t(i + 1) * units.size(); ++next) {
            writer.appendJob(soundJob(job, int(next), 2, units[next]));
        }
    }
    writer.appendJob(endJob(job));
    writer.appendJob(endJob(job));
    EXPECT_EQ(failed.count(), 0);
    ASSERT_EQ(finished.count(), 1);
    const exporttest::Probe p = exporttest::probe((dir.path() + "/export.mp4").toStdString());
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.videoFrames, kFrames);
    ASSERT_EQ(p.audioStreams, 1);
    // The encoder's last unit is filled up with silence.
    EXPECT_GE(p.audioSamples, kSamples);
    EXPECT_LT(p.audioSamples, kSamples + 1024);
}

// Partial names never replace one another.
TEST(WriterWorker, PartialNamesAreFree)
{
    QTemporaryDir dir;
    const QString final = dir.path() + "/clip.mp4";
    EXPECT_EQ(WriterWorker::partialPathFor(final), dir.path() + "/clip (partial).mp4");
    for (const QString& taken : { QString("/clip (partial).mp4"), QString("/clip (partial)(1).mp4") }) {
        QFile file(dir.path() + taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(WriterWorker::partialPathFor(final), dir.path() + "/clip (partial)(2).mp4");
}

// Working files of exports killed midway are removed by the next export into
// their folder; one still being written (by another studio) is left alone,
// and so is any other hidden file.
TEST(WriterWorker, TheNextExportRemovesWorkingFilesOfKilledOnes)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::pair<const char*, bool> files[] = {
        { ".killed.mp4.writing", true }, // an old export of another name: removed
        { ".export.mp4.writing", true }, // this export's own name: replaced
        { ".fresh.mp4.writing", false }, // written a moment ago: kept
        { ".settings", false }, // not a working file: kept
    };
    for (const auto& f : files) {
        const bool old = QLatin1String(f.first) != QLatin1String(".fresh.mp4.writing");
        ASSERT_TRUE(QString(f.first).endsWith(".writing") ? leaveWorkingFile(folder, f.first, old)
                                                          : leaveFile(folder, f.first, old));
    }
    WriterWorker writer;
    auto job = exportJob(source, folder);
    job->outputInfo.muteAudio = true;
    ASSERT_TRUE(writer.prepareOutput(job));
    // What the killed exports left is gone (this export's own working file
    // now stands under its name); the rest is as it was.
    for (const auto& f : files) {
        QFile file(folder + "/" + f.first);
        const QByteArray was = QString(f.first).endsWith(".writing") ? kKilledExport : QByteArray("frames");
        const bool leftAsItWas = file.open(QIODevice::ReadOnly) && file.readAll() == was;
        EXPECT_EQ(leftAsItWas, !f.second) << f.first;
    }
    EXPECT_FALSE(QFile::exists(folder + "/.killed.mp4.writing"));
    writer.appendJob(frameJob(job, 0));
    writer.cancelStitching(false);
    EXPECT_EQ(exporttest::probe((folder + "/export.mp4").toStdString()).videoFrames, 1);
}

// A named pipe at this export's working name (a folder synced from another
// machine, a hostile archive) is no working file of a killed export: it is
// neither waited on nor removed, and the export takes the next free working
// name. A watchdog opens the pipe after a while, so an open that waits on it
// fails the test instead of hanging it.
TEST(WriterWorker, APipeAtTheWorkingNameIsNeverWaitedOn)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray pipe = QFile::encodeName(folder + "/.export.mp4.writing");
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0) << std::strerror(errno);
    std::atomic<bool> done { false };
    std::atomic<bool> freed { false };
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            QThread::msleep(50);
        }
        if (!done.load()) {
            freed = true;
            const int fd = ::open(pipe.constData(), O_RDWR | O_NONBLOCK); // lets a blocked open return
            QThread::msleep(200);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    });
    WriterWorker writer;
    auto job = exportJob(source, folder);
    job->outputInfo.muteAudio = true;
    const bool prepared = writer.prepareOutput(job);
    done = true;
    watchdog.join();
    EXPECT_FALSE(freed.load()) << "the export waited on the pipe at its working name";
    ASSERT_TRUE(prepared);
    writer.appendJob(frameJob(job, 0));
    writer.cancelStitching(false);
    EXPECT_EQ(exporttest::probe((folder + "/export.mp4").toStdString()).videoFrames, 1);
    struct stat st;
    ASSERT_EQ(::lstat(pipe.constData(), &st), 0) << "the pipe was removed";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(WriterWorker, APhotoExportRemovesWorkingFilesOfKilledExportsToo)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    ASSERT_TRUE(leaveWorkingFile(folder, ".killed.mp4.writing", true));
    ASSERT_TRUE(leaveWorkingFile(folder, ".fresh.mp4.writing", false));
    // And what a photo killed while it was written beside its name left.
    const QString beside = QString::fromStdString(
        fixtures::leaveUnfinishedWrite(QFile::encodeName(folder + "/pano.jpg").toStdString(), "half a photo"));
    ASSERT_FALSE(beside.isEmpty());
    ASSERT_TRUE(leaveFile(beside, "pano.jpg", true));
    const struct timespec anHourAgo[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(beside).constData(), anHourAgo, 0), 0);
    WriterWorker writer;
    ASSERT_TRUE(writer.prepareOutput(photoExportJob(std::string(), folder)));
    EXPECT_FALSE(QFile::exists(folder + "/.killed.mp4.writing"));
    EXPECT_TRUE(QFile::exists(folder + "/.fresh.mp4.writing")) << "a working file still being written stays";
    EXPECT_FALSE(QFileInfo::exists(beside)) << "a killed photo's folder stays";
}

namespace {

// A soundless export of `source` named `name` into `folder`.
QSharedPointer<RenderJob> namedExportJob(const std::string& source, const QString& folder, const QString& name)
{
    auto job = exportJob(source, folder);
    job->outputInfo.muteAudio = true;
    job->outputInfo.fileName = name;
    job->outputInfo.taskId = name;
    return job;
}

// How a soundless export of `frames` frames of `source` named `name` into
// `folder` ended: the times it was told finished and failed.
struct ExportEnd {
    int finished = 0;
    int failed = 0;
};
ExportEnd exportFrames(const std::string& source, const QString& folder, const QString& name, int frames)
{
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
    auto job = namedExportJob(source, folder, name);
    if (writer.prepareOutput(job)) {
        for (int i = 0; i < frames; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        writer.cancelStitching(false);
    }
    return { int(finished.count()), int(failed.count()) };
}

// Expects a soundless export of `source` as "export.mp4" into `folder` to be
// refused before it encodes a frame, the queue told the name was refused
// for `cause`.
void expectRefusedBeforeEncoding(const std::string& source, const QString& folder, int cause)
{
    {
        WriterWorker writer;
        QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
        EXPECT_FALSE(writer.prepareOutput(namedExportJob(source, folder, "export")))
            << "the video would be encoded to be refused at its name";
        EXPECT_EQ(failed.count(), 1);
    }
    QString detail;
    exportfailure::Leftover left;
    EXPECT_EQ(exportfailure::take("export", &detail, &left), exportfailure::WriteFailed);
    EXPECT_EQ(detail, folder + "/export.mp4");
    EXPECT_EQ(left.nameRefusal.toStdString(), std::strerror(cause));
}

// Makes a file look as if it had not changed for an hour.
bool makeOld(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

} // namespace

// A user's own hidden folders and files named and shaped like what exports
// leave (a folder of drafts, a journal, notes named as a movie's working file,
// a folder holding the one photo its name tells, a file at this very
// export's working name), fresh, ten minutes and a year old, outlive a photo
// and a video export into their folder as they were; what the studio itself
// left there (a photo killed while written, the working file of an export
// killed midway, copied from a real one) goes.
TEST(WriterWorker, AUsersHiddenFoldersAndFilesOutliveEveryExport)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder));
    auto setAge = [](const QString& path, int age) {
        const struct timespec then[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - age, 0 } };
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), then, AT_SYMLINK_NOFOLLOW) == 0;
    };
    // Every file of the user's, with what it holds.
    std::vector<std::pair<QString, QByteArray>> mine;
    auto leaveMine = [&](const QString& path, int age) {
        QFile file(path);
        const QByteArray text = "the user's own " + QFileInfo(path).fileName().toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            return false;
        }
        file.close();
        mine.emplace_back(path, text);
        return setAge(path, age);
    };
    for (const int age : { 0, 600, 365 * 24 * 3600 }) {
        const QString n = QString::number(age);
        const QString drafts = folder + "/.novel" + n + ".writing-drafts";
        const QString photo = folder + "/.pano" + n + ".jpg.writing-a1B2c3";
        ASSERT_TRUE(QDir().mkpath(drafts) && QDir().mkpath(photo));
        ASSERT_TRUE(leaveMine(drafts + "/chapter1.txt", age) && leaveMine(drafts + "/chapter2.txt", age));
        ASSERT_TRUE(leaveMine(photo + "/pano" + n + ".jpg", age));
        ASSERT_EQ(::chmod(QFile::encodeName(photo).constData(), 0700), 0);
        ASSERT_TRUE(setAge(drafts, age) && setAge(photo, age));
        ASSERT_TRUE(leaveMine(folder + "/.journal" + n + ".writing", age));
        ASSERT_TRUE(leaveMine(folder + "/.notes" + n + ".mp4.writing", age));
    }
    ASSERT_TRUE(leaveMine(folder + "/.export.mp4.writing", 365 * 24 * 3600));

    // The studio's own: a photo killed while written, and a copy of the
    // working file of an export still being written (frames, no index).
    const QString killedPhoto = QString::fromStdString(
        fixtures::leaveUnfinishedWrite(QFile::encodeName(folder + "/pano.jpg").toStdString(), "half a photo"));
    ASSERT_FALSE(killedPhoto.isEmpty());
    ASSERT_TRUE(setAge(killedPhoto + "/pano.jpg", 3600) && setAge(killedPhoto, 3600));
    const QString killedExport = folder + "/.killed.mp4.writing";
    {
        WriterWorker writer;
        auto job = namedExportJob(source, folder, "running");
        ASSERT_TRUE(writer.prepareOutput(job));
        for (int i = 0; i < 3; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        ASSERT_TRUE(QFile::copy(folder + "/.running.mp4.writing", killedExport));
        writer.cancelStitching(false);
    }
    ASSERT_TRUE(setAge(killedExport, 3600));

    auto mineAsItWas = [&] {
        for (const auto& f : mine) {
            QFile file(f.first);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == f.second)
                << f.first.toStdString() << " was removed or changed";
        }
    };
    {
        SCOPED_TRACE("a photo export");
        WriterWorker writer;
        ASSERT_TRUE(writer.prepareOutput(photoExportJob(std::string(), folder)));
        mineAsItWas();
        EXPECT_FALSE(QFileInfo::exists(killedPhoto)) << "the killed photo's folder stays";
        EXPECT_FALSE(QFileInfo::exists(killedExport)) << "the killed export's working file stays";
    }
    {
        SCOPED_TRACE("a video export");
        EXPECT_EQ(exportFrames(source, folder, "export", 1).finished, 1);
        EXPECT_EQ(exporttest::probe((folder + "/export.mp4").toStdString()).videoFrames, 1);
        mineAsItWas();
    }
}

// A working file is locked for its export's whole life: the clean-up of
// another export leaves it alone however long its export stalls (here an hour
// without a change), and so it does with one another process holds (a second
// open file, whose lock contends with the clean-up's); once let go, the next
// clean-up removes it.
TEST(WriterWorker, TheCleanUpLeavesWorkingFilesThatAnExportHolds)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder));
    WriterWorker stalled;
    QSignalSpy stalledFinished(&stalled, &WriterWorker::stitchFinished);
    auto job = namedExportJob(source, folder, "stalled");
    ASSERT_TRUE(stalled.prepareOutput(job));
    for (int i = 0; i < 3; ++i) {
        stalled.appendJob(frameJob(job, i));
    }
    const QString working = folder + "/.stalled.mp4.writing";
    ASSERT_TRUE(makeOld(working));
    const QString held = folder + "/.held.mp4.writing";
    ASSERT_TRUE(leaveWorkingFile(folder, ".held.mp4.writing", true));
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    {
        WriterWorker other;
        auto otherJob = namedExportJob(source, folder, "other");
        ASSERT_TRUE(other.prepareOutput(otherJob));
        EXPECT_TRUE(QFile::exists(working)) << "the stalled export's file was taken from under it";
        EXPECT_TRUE(QFile::exists(held)) << "a file another process holds was removed";
        other.appendJob(frameJob(otherJob, 0));
        other.cancelStitching(false);
    }
    // The stalled export goes on and ends complete.
    for (int i = 3; i < 10; ++i) {
        stalled.appendJob(frameJob(job, i));
    }
    stalled.cancelStitching(false);
    EXPECT_EQ(stalledFinished.count(), 1);
    EXPECT_EQ(exporttest::probe((folder + "/stalled.mp4").toStdString()).videoFrames, 10);

    ::close(holder);
    WriterWorker next;
    auto nextJob = namedExportJob(source, folder, "next");
    ASSERT_TRUE(next.prepareOutput(nextJob));
    EXPECT_FALSE(QFile::exists(held)) << "a working file nobody holds any more stays";
    next.appendJob(frameJob(nextJob, 0));
    next.cancelStitching(false);
    const QStringList left = QDir(folder).entryList({ QStringLiteral("*.writing") }, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

// In a folder anyone may write, a photo or a video export over a file of
// another user's, or over a read-only file of the user's own, leaves that
// file as it was, as writing it in place would: the photo fails, and so
// does the video, before a frame is encoded, the queue told why the name was
// refused and nothing left beside it. Run in a child without the
// capabilities that let the superuser write any file, so permissions count
// as their bits say.
TEST(WriterWorker, AnExportNeverReplacesAFileTheUserMayNotWrite)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another owner are made by the superuser";
    }
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    constexpr uid_t kOtherUser = 65534;
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
    };
    const Case cases[] = {
        { "another user's file", kOtherUser, 0644 },
        { "the user's read-only file", 0, 0444 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + "/" + QString::number(&c - cases);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        for (const char* name : { "pano.jpg", "export.mp4" }) {
            const QByteArray path = QFile::encodeName(folder + "/" + name);
            ASSERT_TRUE(leaveFile(folder, name, false));
            ASSERT_EQ(::chown(path.constData(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        }
        auto asItWas = [&](const char* name) {
            const QByteArray path = QFile::encodeName(folder + "/" + name);
            struct stat st { };
            EXPECT_EQ(::lstat(path.constData(), &st), 0);
            EXPECT_EQ(st.st_uid, c.owner) << name;
            EXPECT_EQ(st.st_mode & 07777, c.mode) << name;
            EXPECT_EQ(cf::readFile(path.toStdString()), "frames") << name << " was replaced";
        };
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            [&] {
                ASSERT_TRUE(vetest::dropFileCapabilities());
                {
                    WriterWorker writer;
                    QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
                    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
                    auto job = photoExportJob(std::string(), folder);
                    ASSERT_TRUE(writer.prepareOutput(job));
                    auto photo = RenderJob::makeRenderJob(job, std::make_shared<velmor::ffmpeg::AVData>());
                    photo->avData->mediaType = 0;
                    photo->image = cv::Mat(100, 200, CV_8UC3, cv::Scalar(50, 100, 150));
                    writer.appendJob(photo);
                    EXPECT_EQ(writeFailed.count(), 1) << "the photo was reported written";
                    writer.cancelStitching(false);
                    EXPECT_EQ(failed.count(), 1);
                    asItWas("pano.jpg");
                }
                expectRefusedBeforeEncoding(source, folder, EACCES);
                EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                    (QStringList { "export.mp4", "pano.jpg" }));
                asItWas("export.mp4");
            }();
            std::fflush(nullptr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in the child, see above";
    }
    // The superuser, who may write another user's file in place, replaces
    // it, and it stays theirs as a write in place would leave it.
    const QString folder = dir.path() + "/theirs";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray theirs = QFile::encodeName(folder + "/export.mp4");
    ASSERT_TRUE(leaveFile(folder, "export.mp4", false));
    ASSERT_EQ(::chown(theirs.constData(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(theirs.constData(), 0604), 0);
    EXPECT_EQ(exportFrames(source, folder, "export", 1).finished, 1);
    EXPECT_EQ(exporttest::probe(theirs.toStdString()).videoFrames, 1);
    struct stat st { };
    ASSERT_EQ(::lstat(theirs.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// An append-only or an immutable file under the video's name, which neither
// a write into it nor its replacement may change (whoever asks), refuses the
// export before a frame is encoded, with its cause, and stays as it was.
TEST(WriterWorker, AVideoOntoAnAppendOnlyOrImmutableFileIsRefusedBeforeItIsEncoded)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "inode flags are given by the superuser";
    }
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    struct Case {
        const char* name;
        int flag;
    };
    const Case cases[] = { { "append-only", FS_APPEND_FL }, { "immutable", FS_IMMUTABLE_FL } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + "/" + c.name;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(leaveFile(folder, "export.mp4", false));
        const std::string path = (folder + "/export.mp4").toStdString();
        const vetest::InodeFlag flag(path, c.flag);
        if (!flag.made) {
            GTEST_SKIP() << "no inode flags on this volume: " << std::strerror(errno);
        }
        expectRefusedBeforeEncoding(source, folder, EPERM);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "export.mp4" });
        EXPECT_EQ(cf::readFile(path), "frames");
    }
}

namespace {

// A 200 x 100 photo of its own colour.
cv::Mat photoPicture(int i = 0)
{
    return cv::Mat(100, 200, CV_8UC3, cv::Scalar(50 + 20 * i, 100, 150));
}

// Exports `frames` (a photo each, empty for one that cannot be encoded) as
// the photos of the export `job` (and `lenses`' pictures as its lens photos
// where it is unstitched): whether they were written and the export
// finished.
bool exportPhotos(const QSharedPointer<RenderJob>& job, const std::vector<cv::Mat>& frames,
    const std::vector<cv::Mat>& lenses = {})
{
    WriterWorker writer;
    QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    if (!writer.prepareOutput(job)) {
        return false;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        auto photo = RenderJob::makeRenderJob(job, std::make_shared<velmor::ffmpeg::AVData>());
        photo->avData->mediaType = 0;
        photo->cur_idx = job->start_idx + int(i);
        photo->image = frames[i];
        if (lenses.size() == 2) {
            photo->lensImage0 = lenses[0];
            photo->lensImage1 = lenses[1];
        }
        writer.appendJob(photo);
    }
    writer.cancelStitching(false);
    return writeFailed.count() == 0 && finished.count() == 1;
}

// Exports a 200 x 100 photo as "pano.jpg" into `folder`: whether it was
// written and the export finished.
bool exportPhoto(const QString& folder)
{
    return exportPhotos(photoExportJob(std::string(), folder), { photoPicture() });
}

// The export of the frames of a video as the JPEG photos `names` (in
// `folder`), one a frame.
QSharedPointer<RenderJob> sequenceExportJob(const QString& folder, const QString& name, const QStringList& names)
{
    auto job = photoExportJob(std::string(), folder);
    job->renderConfig.source_info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    job->outputInfo.taskId = name;
    job->outputInfo.fileName = name;
    for (const QString& each : names) {
        job->outputInfo.sequenceFiles.append(folder + "/" + each);
    }
    return job;
}

// Whether the file at `path` holds a 200 x 100 JPEG.
bool holdsThePhoto(const QString& path)
{
    const cv::Mat read = cv::imread(QFile::encodeName(path).toStdString());
    return read.cols == 200 && read.rows == 100;
}

} // namespace

// An append-only folder (`chattr +a`) on an ext4 volume (of its own, or the
// test folder's volume where none can be mounted) lets nothing in it be
// renamed or removed. A video to a new name is written there without a name
// and linked under it when done, and one cancelled keeps its frames under
// the name that says so; so is a photo to a new name, and one that fails
// leaves no file. A re-export over a video or a photo there, and a sequence
// or an unstitched photo one of whose names is taken, is refused before
// anything is encoded or made, with its cause, and so is any export into an immutable
// folder; a folder made immutable while a video is written fails the export
// with that cause. Nothing is left beside them in any case.
TEST(WriterWorker, AnAppendOnlyFolderTakesNewExportsAndRefusesReExportsBeforeEncoding)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString volume = dir.path() + "/volume";
    ASSERT_TRUE(QDir().mkpath(volume));
    const fixtures::SmallDiskRun run = fixtures::withAppendOnlyFolders(QFile::encodeName(volume).toStdString(),
        QFile::encodeName(dir.path() + "/volume.img").toStdString(), 16 << 10, [&] {
            const QString folder = volume + "/exports";
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(leaveFile(folder, "export.mp4", false));
            ASSERT_TRUE(fixtures::makeAppendOnly(QFile::encodeName(folder).toStdString()))
                << "no append-only folder here: " << std::strerror(errno);
            auto entries = [&] {
                return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
            };
            // A new name.
            EXPECT_EQ(exportFrames(source, folder, "fresh", 10).finished, 1);
            const exporttest::Probe fresh = exporttest::probe((folder + "/fresh.mp4").toStdString());
            EXPECT_TRUE(fresh.ok) << fresh.error.toStdString();
            EXPECT_EQ(fresh.videoFrames, 10);
            EXPECT_EQ(entries(), (QStringList { "export.mp4", "fresh.mp4" }));
            // Cancelled: its frames under the name that says so.
            {
                WriterWorker writer;
                QSignalSpy canceled(&writer, &WriterWorker::stitchCanceled);
                auto job = namedExportJob(source, folder, "cut");
                ASSERT_TRUE(writer.prepareOutput(job));
                for (int i = 0; i < 4; ++i) {
                    writer.appendJob(frameJob(job, i));
                }
                writer.cancelStitching(true);
                EXPECT_EQ(canceled.count(), 1);
            }
            EXPECT_EQ(exporttest::probe((folder + "/cut (partial).mp4").toStdString()).videoFrames, 4);
            EXPECT_EQ(entries(), (QStringList { "cut (partial).mp4", "export.mp4", "fresh.mp4" }));
            // A re-export, refused before a frame is encoded.
            expectRefusedBeforeEncoding(source, folder, EPERM);
            EXPECT_EQ(cf::readFile((folder + "/export.mp4").toStdString()), "frames");
            EXPECT_EQ(entries(), (QStringList { "cut (partial).mp4", "export.mp4", "fresh.mp4" }));
            // A photo to a new name, then again over it.
            EXPECT_TRUE(exportPhoto(folder));
            EXPECT_TRUE(holdsThePhoto(folder + "/pano.jpg"));
            const std::string photo = cf::readFile((folder + "/pano.jpg").toStdString());
            EXPECT_FALSE(exportPhoto(folder));
            QString detail;
            exportfailure::Leftover left;
            exportfailure::take("photo", &detail, &left);
            EXPECT_EQ(cf::readFile((folder + "/pano.jpg").toStdString()), photo);
            EXPECT_EQ(entries(), (QStringList { "cut (partial).mp4", "export.mp4", "fresh.mp4", "pano.jpg" }))
                << "something was left beside the exports";
            // A photo that fails (a picture of seven channels, which no
            // JPEG holds), and an unstitched one
            // whose second lens fails: the failed ones leave no file at all,
            // the others are whole.
            {
                auto broken = photoExportJob(std::string(), folder);
                broken->outputInfo.taskId = broken->outputInfo.fileName = "broken";
                EXPECT_FALSE(exportPhotos(broken, { cv::Mat(cv::Mat::zeros(100, 200, CV_8UC(7))) }));
                auto lenses = photoExportJob(std::string(), folder);
                lenses->outputInfo.taskId = lenses->outputInfo.fileName = "lenses";
                lenses->outputInfo.unstitchedPano = true;
                EXPECT_FALSE(exportPhotos(
                    lenses, { photoPicture() }, { photoPicture(1), cv::Mat(cv::Mat::zeros(100, 200, CV_8UC(7))) }));
                exportfailure::take("broken", &detail, &left);
                exportfailure::take("lenses", &detail, &left);
            }
            EXPECT_TRUE(holdsThePhoto(folder + "/lenses.jpg"));
            EXPECT_TRUE(holdsThePhoto(folder + "/lenses_cam0.jpg"));
            const QStringList before = { "cut (partial).mp4", "export.mp4", "fresh.mp4", "lenses.jpg",
                "lenses_cam0.jpg", "pano.jpg" };
            EXPECT_EQ(entries(), before) << "a failed photo left a file";
            // A sequence over a taken name is refused with its cause before
            // its first frame: nothing is written (the frames before the
            // taken one could not be removed again).
            ASSERT_TRUE(leaveFile(folder, "seq_1.jpg", false));
            {
                WriterWorker writer;
                QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
                EXPECT_FALSE(writer.prepareOutput(sequenceExportJob(folder, "seq", { "seq_0.jpg", "seq_1.jpg", "seq_2.jpg" })));
                EXPECT_EQ(failed.count(), 1);
            }
            EXPECT_EQ(exportfailure::take("seq", &detail, &left), exportfailure::WriteFailed);
            EXPECT_EQ(detail, folder + "/seq_1.jpg");
            EXPECT_EQ(left.nameRefusal.toStdString(), std::strerror(EPERM));
            EXPECT_EQ(cf::readFile((folder + "/seq_1.jpg").toStdString()), "frames");
            EXPECT_EQ(entries(), QStringList(before) << "seq_1.jpg") << "a frame was written";
            // So is an unstitched photo whose lens photo's name is taken.
            ASSERT_TRUE(leaveFile(folder, "mine_cam1.jpg", false));
            {
                auto lenses = photoExportJob(std::string(), folder);
                lenses->outputInfo.taskId = lenses->outputInfo.fileName = "mine";
                lenses->outputInfo.unstitchedPano = true;
                EXPECT_FALSE(exportPhotos(lenses, { photoPicture() }, { photoPicture(1), photoPicture(2) }));
            }
            EXPECT_EQ(exportfailure::take("mine", &detail, &left), exportfailure::WriteFailed);
            EXPECT_EQ(detail, folder + "/mine_cam1.jpg");
            QStringList now = QStringList(before) << "mine_cam1.jpg" << "seq_1.jpg";
            now.sort();
            EXPECT_EQ(entries(), now);
            // A sequence to new names takes them all.
            EXPECT_TRUE(exportPhotos(sequenceExportJob(folder, "run", { "run_0.jpg", "run_1.jpg", "run_2.jpg" }),
                { photoPicture(0), photoPicture(1), photoPicture(2) }));
            for (const char* name : { "/run_0.jpg", "/run_1.jpg", "/run_2.jpg" }) {
                EXPECT_TRUE(holdsThePhoto(folder + name)) << name;
            }
            // Made immutable while a video is written there, the folder takes
            // no name for it: the export fails with that cause, and nothing
            // is left (nor told to be kept anywhere).
            const QString sealed = volume + "/sealed";
            ASSERT_TRUE(QDir().mkpath(sealed));
            ASSERT_TRUE(fixtures::makeAppendOnly(QFile::encodeName(sealed).toStdString()));
            {
                WriterWorker writer;
                QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
                auto job = namedExportJob(source, sealed, "sealed");
                ASSERT_TRUE(writer.prepareOutput(job));
                for (int i = 0; i < 3; ++i) {
                    writer.appendJob(frameJob(job, i));
                }
                const vetest::InodeFlag immutable(QFile::encodeName(sealed).toStdString(), FS_IMMUTABLE_FL);
                ASSERT_TRUE(immutable.made) << std::strerror(errno);
                writer.cancelStitching(false);
                EXPECT_EQ(failed.count(), 1);
            }
            EXPECT_EQ(exportfailure::take("sealed", &detail, &left), exportfailure::FolderReadOnly);
            EXPECT_EQ(detail, sealed);
            EXPECT_TRUE(left.keptPath.isEmpty()) << left.keptPath.toStdString();
            EXPECT_TRUE(QDir(sealed).isEmpty());
            // An immutable folder takes nothing, refused before a frame is encoded.
            const QString locked = volume + "/locked";
            ASSERT_TRUE(QDir().mkpath(locked));
            const vetest::InodeFlag immutable(QFile::encodeName(locked).toStdString(), FS_IMMUTABLE_FL);
            ASSERT_TRUE(immutable.made) << std::strerror(errno);
            expectRefusedBeforeEncoding(source, locked, EPERM);
            EXPECT_FALSE(exportPhoto(locked));
            exportfailure::take("photo", &detail, &left);
            EXPECT_TRUE(QDir(locked).isEmpty());
        });
    if (run == fixtures::SmallDiskRun::NoSmallDisk) {
        GTEST_SKIP() << "no append-only folder can be made here (see the reason above)";
    }
    EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
}

// A re-export keeps what the file it replaces had. In a team's folder
// (set-group-id, 2775) a team mate's photo and video (0664), which the user
// may write by the group, are written as the truncating open of before
// wrote them: into the file, which stays the mate's with its group, mode and
// attributes. The user's own photo and video, with an ACL entry for a
// mate and an attribute, are replaced by files that have both.
TEST(WriterWorker, AReExportKeepsTheOwnerAclAndAttributesOfTheFileItReplaces)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another owner are made by the superuser";
    }
    constexpr uid_t kUser = 4101, kMate = 4102;
    constexpr gid_t kTeam = 4200, kUsersOwn = 4201;
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    const QString team = dir.path() + "/team";
    const QByteArray teamName = QFile::encodeName(team);
    ASSERT_TRUE(QDir().mkpath(team));
    ASSERT_EQ(::chown(teamName.constData(), kMate, kTeam), 0);
    ASSERT_EQ(::chmod(teamName.constData(), 02775), 0);
    for (const char* name : { "pano.jpg", "export.mp4" }) {
        const std::string path = (team + "/" + name).toStdString();
        ASSERT_TRUE(leaveFile(team, name, false));
        ASSERT_EQ(::chown(path.c_str(), kMate, kTeam), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
        ASSERT_TRUE(vetest::setAttribute(path, "user.comment", "the mate's")) << std::strerror(errno);
    }
    EXPECT_TRUE(vetest::passesInChild([&] {
        ASSERT_TRUE(vetest::becomeUser(kUser, kUsersOwn, { kUsersOwn, kTeam })) << std::strerror(errno);
        EXPECT_TRUE(exportPhoto(team));
        EXPECT_TRUE(holdsThePhoto(team + "/pano.jpg"));
        EXPECT_EQ(exportFrames(source, team, "export", 3).finished, 1);
        EXPECT_EQ(exporttest::probe((team + "/export.mp4").toStdString()).videoFrames, 3);
        for (const char* name : { "pano.jpg", "export.mp4" }) {
            SCOPED_TRACE(name);
            const std::string path = (team + "/" + name).toStdString();
            struct stat st { };
            EXPECT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kMate);
            EXPECT_EQ(st.st_gid, kTeam);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
            EXPECT_EQ(vetest::attributeOf(path, "user.comment"), "the mate's");
        }
        EXPECT_EQ(QDir(team).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList { "export.mp4", "pano.jpg" }));
    })) << "a case failed in the child, see above";

    const QString mine = dir.path() + "/mine";
    ASSERT_TRUE(QDir().mkpath(mine));
    const std::string acl = vetest::aclValue({ { vetest::kAclUserObj, 6, vetest::kAclNoId },
        { vetest::kAclUser, 4, kMate }, { vetest::kAclGroupObj, 4, vetest::kAclNoId },
        { vetest::kAclMask, 4, vetest::kAclNoId }, { vetest::kAclOther, 0, vetest::kAclNoId } });
    std::map<std::string, ino_t> before;
    for (const char* name : { "pano.jpg", "export.mp4" }) {
        const std::string path = (mine + "/" + name).toStdString();
        ASSERT_TRUE(leaveFile(mine, name, false));
        ASSERT_TRUE(vetest::setAttribute(path, "system.posix_acl_access", acl)) << std::strerror(errno);
        ASSERT_TRUE(vetest::setAttribute(path, "user.comment", "taken at dawn")) << std::strerror(errno);
        struct stat st { };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        before[name] = st.st_ino;
    }
    EXPECT_TRUE(exportPhoto(mine));
    EXPECT_TRUE(holdsThePhoto(mine + "/pano.jpg"));
    EXPECT_EQ(exportFrames(source, mine, "export", 3).finished, 1);
    EXPECT_EQ(exporttest::probe((mine + "/export.mp4").toStdString()).videoFrames, 3);
    for (const char* name : { "pano.jpg", "export.mp4" }) {
        SCOPED_TRACE(name);
        const std::string path = (mine + "/" + name).toStdString();
        struct stat st { };
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_NE(st.st_ino, before[name]) << "written in place, not replaced";
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(vetest::attributeOf(path, "system.posix_acl_access"), acl);
        EXPECT_EQ(vetest::attributeOf(path, "user.comment"), "taken at dawn");
    }
}

// The sweep of what killed exports left takes only what the studio's own
// muxer began: the working files of killed H.264, H.265 and ProRes exports
// (copied from running ones) go; another program's movie, a camera's movie
// (its index first) and a HEIF photo under such names stay, however old.
// And a photo paused before its commit, as old as a leftover, keeps its
// folder through another export's sweep and then takes its name.
TEST(WriterWorker, TheSweepTakesOnlyWhatTheStudiosMuxerBeganAndNothingAWriterHolds)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Codec {
        const char* name;
        int codec;
    };
    const Codec codecs[] = { { "h264", OutputInfo::CODEC_H264 }, { "h265", OutputInfo::CODEC_H265 },
        { "prores", OutputInfo::CODEC_PRORES } };
    QStringList killed;
    for (const Codec& c : codecs) {
        SCOPED_TRACE(c.name);
        WriterWorker writer;
        auto job = namedExportJob(source, folder, QString("running-") + c.name);
        job->outputInfo.videoCodec = c.codec;
        ASSERT_TRUE(writer.prepareOutput(job));
        const QString suffix = writer.outputInfo().fileSuffix;
        const QString working = folder + "/.running-" + c.name + suffix + ".writing";
        for (int i = 0; i < 3; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        const QString copy = folder + "/.killed-" + c.name + suffix + ".writing";
        ASSERT_TRUE(QFile::copy(working, copy));
        ASSERT_GT(QFileInfo(copy).size(), 0) << "nothing was written yet";
        killed << copy;
        writer.cancelStitching(true);
    }
    const std::pair<const char*, QByteArray> others[] = {
        { ".holiday.mp4.writing",
            QByteArray("\0\0\0\x18" "ftypmp42\0\0\0\0" "isommp42" "\0\0\0\x08" "mdat", 32) + "frames" },
        { ".camera.mp4.writing",
            QByteArray("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41" "\0\0\0\x08" "moov", 40) + "index" },
        { ".IMG_0042.mov.writing", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0" "mif1heic" "\0\0\0\x08" "meta", 32) },
    };
    for (const auto& o : others) {
        QFile file(folder + "/" + o.first);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(o.second) == o.second.size());
    }
    for (const QString& f : QDir(folder).entryList({ QStringLiteral(".*.writing") }, QDir::Files | QDir::Hidden)) {
        ASSERT_TRUE(makeOld(folder + "/" + f));
    }
    velmor::FileBeside paused(QFile::encodeName(folder + "/paused.jpg").toStdString());
    ASSERT_EQ(paused.open(), 0);
    ASSERT_EQ(paused.writeWhole("a photo", 7), 0);
    const QString pausedFolder = QFileInfo(QString::fromStdString(paused.path())).path();
    const struct timespec anHourAgo[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 3600, 0 } };
    for (const QString& p : { QString::fromStdString(paused.path()), pausedFolder }) {
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), anHourAgo, 0), 0);
    }

    EXPECT_TRUE(exportPhoto(folder));
    for (const QString& k : killed) {
        EXPECT_FALSE(QFile::exists(k)) << k.toStdString() << ": a killed export's working file stays";
    }
    for (const auto& o : others) {
        QFile file(folder + "/" + o.first);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == o.second) << o.first << " was removed";
    }
    EXPECT_TRUE(QFileInfo::exists(pausedFolder)) << "a paused write lost its folder";
    std::string why;
    EXPECT_EQ(paused.commit(&why), 0) << why;
    EXPECT_EQ(cf::readFile((folder + "/paused.jpg").toStdString()), "a photo");
}

// A complete export whose final name cannot be taken (here a folder stands
// there) fails saying where the finished file is; that file is never taken
// by a later clean-up, however old, nor by a later export of the same name,
// which writes under a working name of its own.
TEST(WriterWorker, AFinishedExportThatCannotTakeItsNameIsKeptAndSaidWhere)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(folder + "/export.mp4"));
    const QString kept = folder + "/.export.mp4.writing";
    {
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
        auto job = namedExportJob(source, folder, "export");
        ASSERT_TRUE(writer.prepareOutput(job));
        for (int i = 0; i < 10; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        writer.cancelStitching(false);
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(failed.count(), 1);
        QString detail;
        EXPECT_EQ(exportfailure::take("export", &detail), exportfailure::FinishedNotNamed);
        EXPECT_EQ(detail, kept);
    }
    ASSERT_EQ(exporttest::probe(kept.toStdString()).videoFrames, 10);
    ASSERT_TRUE(makeOld(kept));
    QFile before(kept);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray finishedBytes = before.readAll();
    before.close();

    ASSERT_TRUE(QDir(folder).rmdir("export.mp4"));
    for (const QString name : { QString("other"), QString("export") }) {
        SCOPED_TRACE(name.toStdString());
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        auto job = namedExportJob(source, folder, name);
        ASSERT_TRUE(writer.prepareOutput(job));
        for (int i = 0; i < 4; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        writer.cancelStitching(false);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(exporttest::probe((folder + "/" + name + ".mp4").toStdString()).videoFrames, 4);
        QFile after(kept);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly)) << "the finished file was removed";
        EXPECT_TRUE(after.readAll() == finishedBytes);
    }
}

// A folder removed while a video is written ends the export within a few
// seconds of writing (the folder is checked every 2 s; the bound here leaves
// room for a loaded machine), with the cause for the queue.
TEST(WriterWorker, AFolderRemovedEndsTheExportWithinSeconds)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/gone";
    ASSERT_TRUE(QDir().mkpath(folder));
    WriterWorker writer;
    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
    QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
    auto job = namedExportJob(source, folder, "export");
    ASSERT_TRUE(writer.prepareOutput(job));
    for (int i = 0; i < 5; ++i) {
        writer.appendJob(frameJob(job, i));
    }
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QElapsedTimer clock;
    clock.start();
    for (int i = 5; writeFailed.isEmpty() && clock.elapsed() < 20000; ++i) {
        writer.appendJob(frameJob(job, i));
        QThread::msleep(20);
    }
    EXPECT_EQ(writeFailed.count(), 1) << "still writing " << clock.elapsed() << " ms after the folder was lost";
    writer.cancelStitching(false);
    EXPECT_EQ(failed.count(), 1);
    QString detail;
    EXPECT_EQ(exportfailure::take("export", &detail), exportfailure::FolderGone);
    EXPECT_EQ(detail, folder);
}

namespace {

// Frame i of a `w` x `h` export whose picture is noise (different in every
// frame), which the encoders cannot make much smaller than it is: a few
// frames fill a small disk.
QSharedPointer<RenderJob> noiseFrameJob(const QSharedPointer<RenderJob>& job, int i, int w, int h)
{
    auto frame = frameJob(job, i);
    frame->image.create(h * 3 / 2, w, CV_8UC1);
    cv::RNG rng(static_cast<uint64_t>(1000 + i));
    rng.fill(frame->image, cv::RNG::UNIFORM, 16, 240);
    return frame;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 freeBytes(const QString& folder)
{
    struct statvfs volume { };
    return ::statvfs(QFile::encodeName(folder).constData(), &volume) == 0
        ? qint64(volume.f_bavail) * qint64(volume.f_frsize)
        : -1;
}

} // namespace

// A disk that fills during an export, on a real small file system (a tmpfs
// mounted in a mount namespace of a child process, gone with it): an export
// that writes until its volume would no longer hold the next frames and the
// file's index ends there as a cancel ends it: the index is written, its
// frames stay as a playable partial file, read back by ffprobe, and the disk
// is not left full. Another program that takes the rest of the disk cannot
// take the room held ahead of the file: the export still ends with a
// playable part. On a volume that holds no room ahead, where a write fails
// for want of space all the same, the file without an index, which nothing
// can read, is removed, and the queue is told so. An earlier finished file of
// the same name stays to the byte throughout.
TEST(WriterWorker, AFullDiskLeavesAPlayableFileOrNone)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString folder = dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr int w = 256, h = 128;
    auto noiseExport = [&](const QString& name) {
        auto job = namedExportJob(source, folder, name);
        job->outputInfo.width = w;
        job->outputInfo.height = h;
        job->renderConfig.dst_width = w;
        job->renderConfig.dst_height = h;
        return job;
    };
    const fixtures::SmallDiskRun run = fixtures::onSmallDisk(QFile::encodeName(folder).toStdString(), "size=16m", [&] {
        [&] {
            // The earlier finished export of the same name.
            {
                WriterWorker first;
                auto job = noiseExport("export");
                ASSERT_TRUE(first.prepareOutput(job));
                for (int i = 0; i < 6; ++i) {
                    first.appendJob(noiseFrameJob(job, i, w, h));
                }
                first.cancelStitching(false);
            }
            const QString earlierPath = folder + "/export.mp4";
            const QByteArray earlier = bytesOf(earlierPath);
            ASSERT_EQ(exporttest::probe(earlierPath.toStdString()).videoFrames, 6);

            // On a volume that holds room ahead of a file (as tmpfs and the
            // usual disks do) and on one whose free space is only watched.
            for (const bool holdsRoom : { true, false }) {
                SCOPED_TRACE(holdsRoom ? "room held ahead" : "free space watched");
                WriterWorker::VolumeTraits traits;
                traits.holdsRoomAhead = holdsRoom;
                WriterWorker::setVolumeTraitsForTests(traits);
                {
                    SCOPED_TRACE("nearly full");
                    WriterWorker writer;
                    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
                    QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
                    auto job = noiseExport("export");
                    ASSERT_TRUE(writer.prepareOutput(job));
                    int handed = 0;
                    for (; writeFailed.isEmpty() && handed < 2000; ++handed) {
                        writer.appendJob(noiseFrameJob(job, handed, w, h));
                    }
                    ASSERT_EQ(writeFailed.count(), 1) << "16 MB held " << handed << " frames of noise";
                    writer.cancelStitching(false); // the coordinator's answer
                    EXPECT_EQ(failed.count(), 1);
                    QString detail;
                    exportfailure::Leftover left;
                    EXPECT_EQ(exportfailure::take("export", &detail, &left), exportfailure::DiskNearlyFull);
                    EXPECT_EQ(detail, folder);
                    const QString partial = folder + "/export (partial).mp4";
                    EXPECT_EQ(left.keptPath, partial);
                    EXPECT_FALSE(left.unplayableRemoved);
                    EXPECT_GT(left.keptFrames, 0);
                    EXPECT_EQ(left.keptFrames, handed - 1) << "the frame that would not fit is not written";
                    const exporttest::Probe p = exporttest::probe(partial.toStdString());
                    ASSERT_TRUE(p.ok) << p.error.toStdString();
                    EXPECT_EQ(p.videoFrames, left.keptFrames);
                    // Uniform content is costed as it comes: the export does not end long before the disk is full.
                    EXPECT_GT(QFileInfo(partial).size() + earlier.size(), qint64(16 << 20) * 95 / 100);
                    EXPECT_GT(freeBytes(folder), 0) << "the disk was left full";
                    EXPECT_TRUE(bytesOf(earlierPath) == earlier);
                    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                        (QStringList { "export (partial).mp4", "export.mp4" }));
                    ASSERT_TRUE(QFile::remove(partial));
                }
                {
                    SCOPED_TRACE("full all of a sudden");
                    WriterWorker writer;
                    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
                    QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
                    auto job = noiseExport("export");
                    ASSERT_TRUE(writer.prepareOutput(job));
                    int handed = 0;
                    for (; handed < 3; ++handed) {
                        writer.appendJob(noiseFrameJob(job, handed, w, h));
                    }
                    // Another program takes what is left of the disk, between two
                    // looks at it (every 2 s while plenty is free): the next
                    // writes fail for want of space, and so does the index.
                    {
                        QFile filler(folder + "/filler");
                        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
                        const QByteArray block(4096, 'f');
                        while (filler.write(block) == block.size() && filler.flush()) { }
                    }
                    ASSERT_LT(freeBytes(folder), 4096);
                    for (; writeFailed.isEmpty() && handed < 2000; ++handed) {
                        writer.appendJob(noiseFrameJob(job, handed, w, h));
                    }
                    ASSERT_EQ(writeFailed.count(), 1);
                    writer.cancelStitching(false);
                    EXPECT_EQ(failed.count(), 1);
                    QString detail;
                    exportfailure::Leftover left;
                    const exportfailure::Cause cause = exportfailure::take("export", &detail, &left);
                    EXPECT_TRUE(cause == exportfailure::DiskFull || cause == exportfailure::DiskNearlyFull) << cause;
                    EXPECT_EQ(detail, folder);
                    EXPECT_TRUE(bytesOf(earlierPath) == earlier);
                    if (holdsRoom) {
                        // The room held ahead of the file was not the other
                        // program's to take: the export ends before it runs
                        // out, and its frames so far are kept playable.
                        EXPECT_EQ(cause, exportfailure::DiskNearlyFull);
                        EXPECT_FALSE(left.unplayableRemoved);
                        const QString partial = folder + "/export (partial).mp4";
                        EXPECT_EQ(left.keptPath, partial);
                        const exporttest::Probe p = exporttest::probe(partial.toStdString());
                        ASSERT_TRUE(p.ok) << p.error.toStdString();
                        EXPECT_GE(left.keptFrames, 3);
                        EXPECT_EQ(p.videoFrames, left.keptFrames);
                        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                            (QStringList { "export (partial).mp4", "export.mp4", "filler" }));
                        ASSERT_TRUE(QFile::remove(partial));
                    } else {
                        EXPECT_EQ(cause, exportfailure::DiskFull) << "not ended before it ran out of space";
                        EXPECT_TRUE(left.unplayableRemoved);
                        EXPECT_TRUE(left.keptPath.isEmpty()) << left.keptPath.toStdString();
                        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                            (QStringList { "export.mp4", "filler" }));
                    }
                    ASSERT_TRUE(QFile::remove(folder + "/filler"));
                }
            }
            WriterWorker::setVolumeTraitsForTests({});
        }();
    });
    if (run == fixtures::SmallDiskRun::NoSmallDisk) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (see the reason above)";
    }
    EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
}

// Two exports of one name: one that was held (a suspended process, a slow
// share) while another of the same name finished never takes that file's
// name; it is kept under a numbered one, and the queue learns which. Held
// before it ends or right at its rename, alike; and alike when the other
// export replaced a file that was there before both began. A re-export over
// a file that was there before it began, and is still the same, replaces it.
TEST(WriterWorker, AnExportHeldWhileAnotherOfItsNameFinishesKeepsBothFiles)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    struct Case {
        const char* name;
        bool earlierFile; // a file of the name was there before the held export began
        enum { Nobody, BeforeTheEnd, AtTheRename } other; // when the other export of the name finishes
    };
    const Case cases[] = {
        { "finished before the end", false, Case::BeforeTheEnd },
        { "finished at the rename", false, Case::AtTheRename },
        { "replaced an earlier file", true, Case::BeforeTheEnd },
        { "replaced an earlier file at the rename", true, Case::AtTheRename },
        { "re-export", true, Case::Nobody },
    };
    struct HoldReset {
        ~HoldReset() { WriterWorker::setBeforeFinalNameForTests({}); }
    } holdReset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + "/" + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString final = folder + "/export.mp4";
        if (c.earlierFile) {
            ASSERT_TRUE(leaveFile(folder, "export.mp4", true));
        }
        // The other export: 3 frames, another task of the same name.
        QByteArray others;
        auto runOther = [&] {
            WriterWorker other;
            QSignalSpy finished(&other, &WriterWorker::stitchFinished);
            auto job = namedExportJob(source, folder, "export");
            job->outputInfo.taskId = "other";
            ASSERT_TRUE(other.prepareOutput(job));
            for (int i = 0; i < 3; ++i) {
                other.appendJob(frameJob(job, i));
            }
            other.cancelStitching(false);
            EXPECT_EQ(finished.count(), 1);
            EXPECT_TRUE(exportfailure::takeWrittenAs("other").isEmpty()) << "the other export took its own name";
            others = bytesOf(final);
        };

        WriterWorker held;
        QSignalSpy finished(&held, &WriterWorker::stitchFinished);
        QSignalSpy failed(&held, &WriterWorker::stitchFailed);
        auto job = namedExportJob(source, folder, "export");
        job->outputInfo.taskId = "held";
        ASSERT_TRUE(held.prepareOutput(job));
        for (int i = 0; i < 7; ++i) {
            held.appendJob(frameJob(job, i));
        }
        if (c.other == Case::BeforeTheEnd) {
            runOther();
        }
        std::atomic<bool> armed { c.other == Case::AtTheRename };
        WriterWorker::setBeforeFinalNameForTests([&](const QString& path) {
            if (path == final && armed.exchange(false)) {
                runOther();
            }
        });
        held.cancelStitching(false);
        WriterWorker::setBeforeFinalNameForTests({});
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(failed.count(), 0);
        const QString writtenAs = exportfailure::takeWrittenAs("held");
        if (c.other == Case::Nobody) {
            EXPECT_TRUE(writtenAs.isEmpty()) << writtenAs.toStdString();
            EXPECT_EQ(exporttest::probe(final.toStdString()).videoFrames, 7);
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList { "export.mp4" });
            continue;
        }
        EXPECT_EQ(writtenAs, folder + "/export(1).mp4");
        EXPECT_EQ(held.outputInfo().outputFile, folder + "/export(1).mp4");
        EXPECT_EQ(exporttest::probe((folder + "/export(1).mp4").toStdString()).videoFrames, 7);
        // The other export's file, to the byte.
        ASSERT_FALSE(others.isEmpty());
        EXPECT_TRUE(bytesOf(final) == others);
        EXPECT_EQ(exporttest::probe(final.toStdString()).videoFrames, 3);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { "export(1).mp4", "export.mp4" }));
    }
}

TEST(WriterWorker, RefusedOutputAcceptsNothing)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    WriterWorker writer;
    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
    QSignalSpy errors(&writer, &WriterWorker::serviceError);
    QSignalSpy written(&writer, &WriterWorker::writeFrameFinished);
    auto job = exportJob(source, dir.path() + "/missing/folder");
    EXPECT_FALSE(writer.prepareOutput(job));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().at(1).toString(), "Open video writer failed.");
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(exportfailure::take("task-1"), exportfailure::FolderGone);
    EXPECT_TRUE(writer.isStopped());
    EXPECT_FALSE(writer.hasOpenWriter());
    writer.appendJob(frameJob(job, 0));
    EXPECT_EQ(written.count(), 0);
    EXPECT_FALSE(QDir(dir.path() + "/missing").exists());

    // An existing file at the output path is replaced.
    std::ofstream(dir.path().toStdString() + "/export.mp4") << "old bytes";
    auto again = exportJob(source, dir.path());
    ASSERT_TRUE(writer.prepareOutput(again));
    writer.appendJob(frameJob(again, 0));
    writer.cancelStitching(false);
    EXPECT_EQ(exporttest::probe(dir.path().toStdString() + "/export.mp4").videoFrames, 1);
}

// An export that failed may still have frames and end marks on their way
// from the render and sound threads when the queue starts the next one: none
// of them reaches the next file, which gets its own frames only and ends at
// its own end marks.
TEST(WriterWorker, LateJobsOfAnEarlierExportStayOutOfTheNextFile)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    auto first = exportJob(source, dir.path());
    first->outputInfo.fileName = "first";
    ASSERT_TRUE(writer.prepareOutput(first));
    writer.appendJob(frameJob(first, 0));

    auto next = exportJob(source, dir.path());
    next->outputInfo.taskId = "task-2";
    next->outputInfo.fileName = "next";
    ASSERT_TRUE(writer.prepareOutput(next));
    writer.appendJob(frameJob(first, 1));
    writer.appendJob(soundJob(first, 0));
    writer.appendJob(endJob(first));
    writer.appendJob(endJob(first));
    EXPECT_EQ(finished.count(), 0);
    for (int i = 0; i < 3; ++i) {
        writer.appendJob(frameJob(next, i));
    }
    writer.appendJob(soundJob(next, 0));
    writer.appendJob(endJob(next));
    writer.appendJob(endJob(next));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toString(), "task-2");
    const exporttest::Probe p = exporttest::probe(dir.path().toStdString() + "/next.mp4");
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.videoFrames, 3);
}

TEST(WriterWorker, FourChannelSoundKeptForAmbisonicExportAndStereoOtherwise)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    for (const bool ambisonic : { true, false }) {
        WriterWorker writer;
        auto job = exportJob(source, dir.path(), 4);
        job->outputInfo.ambisonicAudio = ambisonic;
        job->outputInfo.fileName = ambisonic ? "ambi" : "stereo";
        ASSERT_TRUE(writer.prepareOutput(job));
        writer.appendJob(frameJob(job, 0));
        writer.appendJob(soundJob(job, 0, ambisonic ? 4 : 2));
        writer.appendJob(endJob(job));
        writer.appendJob(endJob(job));
        const std::string out = writer.outputInfo().outputFileUtf8;
        const exporttest::Probe p = exporttest::probe(out);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.audioChannels, ambisonic ? 4 : 2);
        // The spatial-audio box sits in the sound sample entry, below the box walk's reach.
        EXPECT_EQ(cf::readFile(out).find("SA3D") != std::string::npos, ambisonic);
    }
}

TEST(WriterWorker, StitchedJpegCarriesCommentPanoramaXmpAndFilteredExif)
{
    velmor::MetadataHelper::initExiv2();
    QTemporaryDir dir;
    // A source photo with EXIF the export keeps and entries it filters.
    const std::string src = dir.path().toStdString() + "/photo.jpg";
    ASSERT_TRUE(cv::imwrite(src, cv::Mat(32, 64, CV_8UC3, cv::Scalar(10, 20, 30))));
    {
        auto image = Exiv2::ImageFactory::open(src);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Maker";
        exif["Exif.Image.ImageDescription"] = "old description";
        exif["Exif.Photo.UserComment"] = "charset=Ascii SN=XYZ SW_VER=3.1.4";
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 100);
        image->setExifData(exif);
        image->writeMetadata();
    }
    auto job = photoExportJob(src, dir.path());
    job->outputInfo.unstitchedPano = true;

    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    QSignalSpy progress(DataManager::instance(), &DataManager::updateRenderProgress);
    ASSERT_TRUE(writer.prepareOutput(job));
    EXPECT_EQ(writer.outputInfo().fileSuffix, ".jpg");
    auto photo = RenderJob::makeRenderJob(job, std::make_shared<velmor::ffmpeg::AVData>());
    photo->avData->mediaType = 0;
    photo->image = cv::Mat(100, 200, CV_8UC3, cv::Scalar(50, 100, 150));
    photo->lensImage0 = cv::Mat(100, 100, CV_8UC3, cv::Scalar(1, 2, 3));
    photo->lensImage1 = cv::Mat(100, 100, CV_8UC3, cv::Scalar(4, 5, 6));
    writer.appendJob(photo);
    ASSERT_EQ(progress.count(), 3);
    EXPECT_EQ(progress.at(0).at(1).toInt(), 85);
    EXPECT_EQ(progress.at(1).at(1).toInt(), 95);
    EXPECT_EQ(progress.at(2).at(1).toInt(), 100);
    // The end: the first job without an image.
    auto end = RenderJob::makeRenderJob(job, nullptr);
    end->jobType = RenderJob::JOB_END;
    writer.appendJob(end);
    EXPECT_EQ(finished.count(), 1);

    const std::string path = dir.path().toStdString() + "/pano.jpg";
    EXPECT_TRUE(QFile::exists(dir.path() + "/pano_cam0.jpg"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/pano_cam1.jpg"));
    velmor::ImageParser parser;
    ASSERT_TRUE(parser.parse(path));
    EXPECT_STREQ(parser.exifValue("Exif.Image.Make").c_str(), "Maker");
    EXPECT_NE(parser.exifValue("Exif.Image.ImageDescription"), "old description");
    EXPECT_EQ(parser.exifValue("Exif.Image.ImageWidth"), "200");
    EXPECT_EQ(parser.exifValue("Exif.Image.ImageLength"), "100");
    // The rebuilt comment (the reader keeps the character-set header on the first key).
    const std::string comment = parser.exifValue("Exif.Photo.UserComment");
    const std::string expected = "PRODUCT=" + velmor::OrvaneParser::orvaneTypeToStr(velmor::ORVANE_TYPE_TARVO)
        + " SW_VER=3.1.4 STITCHED=1 FOV=360";
    ASSERT_GE(comment.size(), expected.size());
    EXPECT_EQ(comment.substr(comment.size() - expected.size()), expected);
    EXPECT_EQ(parser.userComment("SW_VER"), "3.1.4");
    EXPECT_EQ(parser.userComment("STITCHED"), "1");
    EXPECT_EQ(parser.userComment("FOV"), "360");
    EXPECT_EQ(parser.userComment("SN"), "");
    EXPECT_EQ(parser.xmpValue("Xmp.GPano.FullPanoWidthPixels"), "200");
    EXPECT_EQ(parser.xmpValue("Xmp.GPano.ProjectionType"), "equirectangular");
    EXPECT_EQ(cv::imread(path).cols, 200);
}

TEST(WriterWorker, ProResAndHdrOutputs)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    {
        // ProRes 422 HQ in MOV from the packed 4:2:2 words the render worker reads back.
        WriterWorker writer;
        auto job = exportJob(source, dir.path());
        job->outputInfo.videoCodec = OutputInfo::CODEC_PRORES;
        job->outputInfo.prores = 0;
        job->outputInfo.muteAudio = true;
        job->outputInfo.fileName = "prores";
        ASSERT_TRUE(writer.prepareOutput(job));
        EXPECT_EQ(writer.outputInfo().fileSuffix, ".MOV");
        EXPECT_EQ(writer.outputInfo().videoEncoder, "prores");
        for (int i = 0; i < 3; ++i) {
            auto frame = frameJob(job, i);
            cv::Mat uyvy(kH, 2 * kW, CV_8UC1);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < 2 * kW; ++x) {
                    uyvy.at<uchar>(y, x) = (x % 2) ? uchar(16 + (x / 2 + i) % 200) : uchar(128);
                }
            }
            frame->image = uyvy;
            writer.appendJob(frame);
        }
        writer.appendJob(endJob(job));
        writer.appendJob(endJob(job));
        const exporttest::Probe p = exporttest::probe(dir.path().toStdString() + "/prores.MOV");
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.videoCodec, "prores");
        EXPECT_EQ(p.codecTag, "apch");
        EXPECT_EQ(p.videoFrames, 3);
    }
    {
        // HLG: 10-bit BT.2020 in studio levels, from 16-bit planes holding 10-bit codes; no
        // mastering-display data (that describes a PQ master: tools took such files for HDR10).
        WriterWorker writer;
        auto job = exportJob(source, dir.path());
        job->renderConfig.output_color_space = 2;
        job->outputInfo.muteAudio = true;
        job->outputInfo.fileName = "hlg";
        ASSERT_TRUE(writer.prepareOutput(job));
        for (int i = 0; i < 3; ++i) {
            auto frame = frameJob(job, i);
            cv::Mat deep;
            frame->image.convertTo(deep, CV_16U, 4.0);
            frame->image = deep;
            writer.appendJob(frame);
        }
        writer.appendJob(endJob(job));
        writer.appendJob(endJob(job));
        const exporttest::Probe p = exporttest::probe(dir.path().toStdString() + "/hlg.mp4");
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.videoFrames, 3);
        EXPECT_EQ(p.pixFmt, "yuv420p10le");
        EXPECT_EQ(p.colorTransfer, "arib-std-b67");
        EXPECT_EQ(p.colorPrimaries, "bt2020");
        EXPECT_EQ(p.colorRange, "tv");
        EXPECT_FALSE(p.sideData.contains("Mastering display metadata")) << p.sideData.join(",").toStdString();
    }
}

namespace {

constexpr int kCalmFrames = 40, kBusyFrames = 40;

// Frame i of a `w` x `h` recording that is calm for its first kCalmFrames
// frames (a gradient drifting by a pixel a frame, which the encoder makes
// next to nothing of) and busy after (noise in every frame): the frames the
// encoder holds back when the picture turns busy cost many times what the
// frames written so far did.
QSharedPointer<RenderJob> calmThenBusyFrameJob(const QSharedPointer<RenderJob>& job, int i, int w, int h)
{
    if (i >= kCalmFrames) {
        return noiseFrameJob(job, i, w, h);
    }
    auto frame = frameJob(job, i);
    frame->image.create(h * 3 / 2, w, CV_8UC1);
    frame->image.setTo(cv::Scalar(128));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            frame->image.at<uchar>(y, x) = uchar(16 + ((x + i) * 200 / w + y) % 200);
        }
    }
    return frame;
}

// A soundless `w` x `h` export named `name`.
QSharedPointer<RenderJob> sizedExportJob(
    const std::string& source, const QString& folder, const QString& name, int w, int h)
{
    auto job = namedExportJob(source, folder, name);
    job->outputInfo.width = w;
    job->outputInfo.height = h;
    job->renderConfig.dst_width = w;
    job->renderConfig.dst_height = h;
    return job;
}

// What an export into `folder` of the calm-then-busy recording ended with.
struct CalmThenBusyRun {
    int failedCount = 0, finishedCount = 0, handed = 0;
    exportfailure::Cause cause = exportfailure::Unknown;
    QString detail;
    exportfailure::Leftover left;
};

// Whether the volume holds no more for the file at `path` than its length
// (with a few blocks to spare): no room held past its end is left behind.
bool holdsNoRoomPastItsEnd(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0
        && qint64(st.st_blocks) * 512 <= qint64(st.st_size) + (64 << 10);
}

CalmThenBusyRun exportCalmThenBusy(const std::string& source, const QString& folder, int w, int h, int codec)
{
    CalmThenBusyRun run;
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
    QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
    auto job = sizedExportJob(source, folder, "walk", w, h);
    job->outputInfo.muteAudio = false; // with its sound, which goes in beside the frames
    job->outputInfo.videoCodec = codec;
    EXPECT_TRUE(writer.prepareOutput(job));
    for (; writeFailed.isEmpty() && run.handed < kCalmFrames + kBusyFrames; ++run.handed) {
        writer.appendJob(calmThenBusyFrameJob(job, run.handed, w, h));
        for (int k = run.handed * 3 / 2; k < (run.handed + 1) * 3 / 2; ++k) {
            writer.appendJob(soundJob(job, k));
        }
    }
    writer.cancelStitching(false); // the end of the range, or the coordinator's answer to the failure
    run.failedCount = failed.count();
    run.finishedCount = finished.count();
    run.cause = exportfailure::take("walk", &run.detail, &run.left);
    return run;
}

} // namespace

// A recording whose picture gets busier (a calm start, then movement)
// exported with its sound, by either encoder, into a disk with room for 30%,
// 50% and 70% of it, and for all of it: the export ends before the disk runs out, and what the encoder still
// held goes in as far as the disk takes it, so each keeps a playable part
// whose frame count the queue is told exactly (ffprobe counts the same),
// with at least the calm start and a fair share of the room; one that fits is
// finished whole. The disk is not left full and no working file stays.
TEST(WriterWorker, ACalmThenBusyExportKeepsAPlayablePartOnADiskOfAnySize)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    constexpr int w = 256, h = 128, total = kCalmFrames + kBusyFrames;
    // Both encoders, each holding back frames of its own look-ahead.
    for (const int codec : { int(OutputInfo::CODEC_H264), int(OutputInfo::CODEC_H265) }) {
        SCOPED_TRACE(codec == OutputInfo::CODEC_H264 ? "H.264" : "H.265");
        // The whole export, on a disk with room to spare, for its size.
        const QString roomy = dir.path() + QStringLiteral("/roomy%1").arg(codec);
        ASSERT_TRUE(QDir().mkpath(roomy));
        const CalmThenBusyRun whole = exportCalmThenBusy(source, roomy, w, h, codec);
        ASSERT_EQ(whole.finishedCount, 1);
        ASSERT_EQ(exporttest::probe((roomy + "/walk.mp4").toStdString()).videoFrames, total);
        const qint64 size = QFileInfo(roomy + "/walk.mp4").size();
        ASSERT_GT(size, 512 << 10) << "the busy part fills a disk";

        for (const int percent : { 30, 50, 70, 130 }) {
            SCOPED_TRACE(percent);
            const QString folder = dir.path() + QStringLiteral("/room%1_%2").arg(percent).arg(codec);
            ASSERT_TRUE(QDir().mkpath(folder));
            const qint64 room = size * percent / 100;
            const std::string options = "size=" + std::to_string(room);
            const fixtures::SmallDiskRun run = fixtures::onSmallDisk(
                QFile::encodeName(folder).toStdString(), options.c_str(), [&] {
                    [&] {
                        const CalmThenBusyRun r = exportCalmThenBusy(source, folder, w, h, codec);
                        const QStringList files
                            = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
                        if (percent > 100) {
                            EXPECT_EQ(r.finishedCount, 1);
                            EXPECT_EQ(r.failedCount, 0);
                            const exporttest::Probe p = exporttest::probe((folder + "/walk.mp4").toStdString());
                            EXPECT_EQ(p.videoFrames, total);
                            EXPECT_EQ(p.audioStreams, 1);
                            EXPECT_EQ(files, QStringList { "walk.mp4" });
                            EXPECT_TRUE(holdsNoRoomPastItsEnd(folder + "/walk.mp4"));
                            return;
                        }
                        EXPECT_EQ(r.finishedCount, 0);
                        ASSERT_EQ(r.failedCount, 1);
                        EXPECT_EQ(r.cause, exportfailure::DiskNearlyFull) << "ended before it ran out of space";
                        EXPECT_EQ(r.detail, folder);
                        EXPECT_FALSE(r.left.unplayableRemoved);
                        const QString partial = folder + "/walk (partial).mp4";
                        ASSERT_EQ(r.left.keptPath, partial);
                        const exporttest::Probe p = exporttest::probe(partial.toStdString());
                        ASSERT_TRUE(p.ok) << p.error.toStdString();
                        EXPECT_EQ(p.videoFrames, r.left.keptFrames) << "the frame count the queue is told";
                        EXPECT_EQ(p.audioStreams, 1);
                        std::printf("%s, room for %d%%: %d of the %d frames handed are kept\n",
                            codec == OutputInfo::CODEC_H264 ? "H.264" : "H.265", percent, r.left.keptFrames, r.handed);
                        EXPECT_GE(r.left.keptFrames, kCalmFrames);
                        EXPECT_LT(r.left.keptFrames, r.handed);
                        EXPECT_GT(QFileInfo(partial).size(), room / 2)
                            << "the part kept takes a fair share of the room";
                        EXPECT_GT(freeBytes(folder), 0) << "the disk was left full";
                        EXPECT_TRUE(holdsNoRoomPastItsEnd(partial));
                        EXPECT_EQ(files, QStringList { "walk (partial).mp4" });
                    }();
                });
            if (run == fixtures::SmallDiskRun::NoSmallDisk) {
                GTEST_SKIP() << "a small tmpfs cannot be mounted here (see the reason above)";
            }
            EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
        }
    }
}

namespace {

// Frame i of a `w` x `h` recording whose key frames cost several times what
// the frames between them do: a still, detailed scene (the same noise in
// every frame) with a band of movement (fresh noise in a quarter of the
// rows, moving down a little every frame): a key frame costs about four of
// the others, as in footage of a calm scene.
QSharedPointer<RenderJob> stillSceneFrameJob(const QSharedPointer<RenderJob>& job, int i, int w, int h)
{
    auto frame = frameJob(job, i);
    frame->image.create(h * 3 / 2, w, CV_8UC1);
    cv::RNG scene(7);
    scene.fill(frame->image, cv::RNG::UNIFORM, 16, 240);
    const int band = h / 4, top = (i * 4) % (h - band);
    cv::Mat moving = frame->image.rowRange(top, top + band);
    cv::RNG rng(static_cast<uint64_t>(5000 + i));
    rng.fill(moving, cv::RNG::UNIFORM, 16, 240);
    return frame;
}

} // namespace

// The still scene with its moving band, exported by either encoder at its
// quality level, and at a chosen rate, onto a disk with room for 30% and 50% of it, which holds
// room ahead of the file or has its free space watched: the frames the
// encoder holds back are costed at what the frames between key frames cost,
// not at the first key frame's size, so the export goes on until the disk
// is nearly full and keeps about that share of its frames, in a partial
// file that plays (ffprobe counts the frames the queue is told).
TEST(WriterWorker, AnExportWithRoomForPartOfItKeepsAboutThatShareOfItsFrames)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    constexpr int w = 480, h = 240, total = 240;
    struct Encoding {
        const char* name;
        int codec, bitrateType, mbits;
    };
    auto exportInto = [&](const QString& folder, const Encoding& encoding, int* handed) {
        WriterWorker writer;
        QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
        auto job = sizedExportJob(source, folder, "still", w, h);
        job->outputInfo.videoCodec = encoding.codec;
        job->outputInfo.bitrateType = encoding.bitrateType;
        job->outputInfo.bitrate = encoding.mbits;
        EXPECT_TRUE(writer.prepareOutput(job));
        for (*handed = 0; writeFailed.isEmpty() && *handed < total; ++*handed) {
            writer.appendJob(stillSceneFrameJob(job, *handed, w, h));
        }
        writer.cancelStitching(false);
    };
    // At a quality level (which sets no rate) and at a chosen rate.
    const Encoding encodings[] = {
        { "H.264", OutputInfo::CODEC_H264, 0, 0 },
        { "H.265", OutputInfo::CODEC_H265, 0, 0 },
        { "H.264 at 6 Mbit/s", OutputInfo::CODEC_H264, 3, 6 },
    };
    for (const Encoding& encoding : encodings) {
        const char* codecName = encoding.name;
        SCOPED_TRACE(codecName);
        const int codec = int(&encoding - encodings);
        const QString roomy = dir.path() + QStringLiteral("/roomy%1").arg(codec);
        ASSERT_TRUE(QDir().mkpath(roomy));
        int handed = 0;
        exportInto(roomy, encoding, &handed);
        ASSERT_EQ(exporttest::probe((roomy + "/still.mp4").toStdString()).videoFrames, total);
        const qint64 size = QFileInfo(roomy + "/still.mp4").size();
        for (const int percent : { 30, 50 }) {
            SCOPED_TRACE(percent);
            const QString folder = dir.path() + QStringLiteral("/part%1_%2").arg(percent).arg(codec);
            ASSERT_TRUE(QDir().mkpath(folder));
            const qint64 room = size * percent / 100;
            const std::string options = "size=" + std::to_string(room);
            const fixtures::SmallDiskRun run
                = fixtures::onSmallDisk(QFile::encodeName(folder).toStdString(), options.c_str(), [&] {
                      // On a volume that holds room ahead of a file (tmpfs,
                      // the usual disks) and on one whose free space is only
                      // watched (a FAT volume through FUSE).
                      for (const bool holdsRoom : { true, false }) {
                          SCOPED_TRACE(holdsRoom ? "room held ahead" : "free space watched");
                          WriterWorker::VolumeTraits traits;
                          traits.holdsRoomAhead = holdsRoom;
                          WriterWorker::setVolumeTraitsForTests(traits);
                          [&] {
                              int given = 0;
                              exportInto(folder, encoding, &given);
                              QString detail;
                              exportfailure::Leftover left;
                              ASSERT_EQ(exportfailure::take("still", &detail, &left), exportfailure::DiskNearlyFull);
                              const QString partial = folder + "/still (partial).mp4";
                              ASSERT_EQ(left.keptPath, partial);
                              const exporttest::Probe p = exporttest::probe(partial.toStdString());
                              ASSERT_TRUE(p.ok) << p.error.toStdString();
                              EXPECT_EQ(p.videoFrames, left.keptFrames);
                              const qint64 kept = QFileInfo(partial).size();
                              std::printf("%s, %s, room for %d%% of %lld bytes: %d of %d frames kept in %lld bytes\n",
                                  codecName, holdsRoom ? "room held" : "free space watched", percent,
                                  static_cast<long long>(size), left.keptFrames, total, static_cast<long long>(kept));
                              // The key frame and the index take their part of
                              // the room: about that share of the frames, and
                              // most of the room, are kept.
                              EXPECT_GE(left.keptFrames * 100 * 4, total * percent * 3);
                              EXPECT_LT(left.keptFrames * 100, total * percent);
                              EXPECT_GT(kept, room * 3 / 4) << "the room left unused";
                              EXPECT_GT(freeBytes(folder), 0) << "the disk was left full";
                              EXPECT_TRUE(QFile::remove(partial));
                          }();
                          WriterWorker::setVolumeTraitsForTests({});
                      }
                  });
            if (run == fixtures::SmallDiskRun::NoSmallDisk) {
                GTEST_SKIP() << "a small tmpfs cannot be mounted here (see the reason above)";
            }
            EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
        }
    }
}

namespace {

// Expects the export "calm" into `folder` to have ended before its disk
// filled, keeping its frames in a partial file that plays and holds the
// frames the queue is told (ffprobe counts them): what was left in `left`.
void expectAPlayablePart(const QString& folder, exportfailure::Leftover* left)
{
    QString detail;
    ASSERT_EQ(exportfailure::take("calm", &detail, left), exportfailure::DiskNearlyFull);
    ASSERT_EQ(left->keptPath, folder + "/calm (partial).mp4") << "nothing was kept";
    const exporttest::Probe p = exporttest::probe(left->keptPath.toStdString());
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.videoFrames, left->keptFrames);
}

// Frame i of a `w` x `h` recording of a calm scene as a camera sees it: soft
// light over fine, still detail, and one corner in which something moves
// (fresh detail in every frame). Its key frames cost a small part of the
// picture's bytes and the frames between them a few times less, as in
// footage.
QSharedPointer<RenderJob> calmCornerFrameJob(const QSharedPointer<RenderJob>& job, int i, int w, int h)
{
    auto frame = frameJob(job, i);
    frame->image.create(h * 3 / 2, w, CV_8UC1);
    frame->image.setTo(cv::Scalar(128));
    cv::Mat luma = frame->image.rowRange(0, h);
    cv::Mat detail(h, w, CV_16SC1), wide;
    cv::RNG(17).fill(detail, cv::RNG::UNIFORM, -2, 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            detail.at<short>(y, x) += short(40 + x * 120 / w + y * 60 / h);
        }
    }
    detail.convertTo(luma, CV_8UC1);
    const int side = h / 2;
    cv::Mat corner = luma(cv::Rect(w - side, h - side, side, side));
    cv::RNG(static_cast<uint64_t>(9000 + i)).fill(corner, cv::RNG::UNIFORM, 60, 100);
    return frame;
}

} // namespace

// Disks with room for a few frames of an export of a calm scene whose key
// frames cost far less than a quarter of the picture: room for 10% of it at
// either encoder's quality level, and for 30% at a chosen rate, on a volume
// that holds room ahead and on one whose free space is watched. Before the
// first key frame reaches the file its size is not known, and the frames the
// encoder holds back take no room of their own: the export goes on until
// the disk is nearly full and keeps about that share of its frames, in a
// partial file that plays (ffprobe counts the frames the queue is told).
TEST(WriterWorker, AnExportWithRoomForAFewFramesKeepsThem)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    constexpr int w = 1920, h = 960;
    struct Case {
        const char* name;
        int codec, bitrateType, mbits, percent, total;
    };
    const Case cases[] = {
        { "H.264, room for 10%", OutputInfo::CODEC_H264, 0, 0, 10, 90 },
        { "H.265, room for 10%", OutputInfo::CODEC_H265, 0, 0, 10, 90 },
        { "H.264 at 6 Mbit/s, room for 30%", OutputInfo::CODEC_H264, 3, 6, 30, 150 },
    };
    auto exportInto = [&](const QString& folder, const Case& c) {
        WriterWorker writer;
        QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
        auto job = sizedExportJob(source, folder, "calm", w, h);
        job->outputInfo.videoCodec = c.codec;
        job->outputInfo.bitrateType = c.bitrateType;
        job->outputInfo.bitrate = c.mbits;
        EXPECT_TRUE(writer.prepareOutput(job));
        for (int i = 0; writeFailed.isEmpty() && i < c.total; ++i) {
            writer.appendJob(calmCornerFrameJob(job, i, w, h));
        }
        writer.cancelStitching(false);
    };
    struct TraitsReset {
        ~TraitsReset() { WriterWorker::setVolumeTraitsForTests({}); }
    } reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int index = int(&c - cases);
        const QString roomy = dir.path() + QStringLiteral("/roomy%1").arg(index);
        ASSERT_TRUE(QDir().mkpath(roomy));
        exportInto(roomy, c);
        ASSERT_EQ(exporttest::probe((roomy + "/calm.mp4").toStdString()).videoFrames, c.total);
        const qint64 size = QFileInfo(roomy + "/calm.mp4").size();
        const QString folder = dir.path() + QStringLiteral("/few%1").arg(index);
        ASSERT_TRUE(QDir().mkpath(folder));
        const qint64 room = size * c.percent / 100;
        const std::string options = "size=" + std::to_string(room);
        const fixtures::SmallDiskRun run
            = fixtures::onSmallDisk(QFile::encodeName(folder).toStdString(), options.c_str(), [&] {
                  for (const bool holdsRoom : { true, false }) {
                      SCOPED_TRACE(holdsRoom ? "room held ahead" : "free space watched");
                      WriterWorker::VolumeTraits traits;
                      traits.holdsRoomAhead = holdsRoom;
                      WriterWorker::setVolumeTraitsForTests(traits);
                      [&] {
                          exportInto(folder, c);
                          exportfailure::Leftover left;
                          expectAPlayablePart(folder, &left);
                          if (::testing::Test::HasFatalFailure()) {
                              return;
                          }
                          const QString partial = left.keptPath;
                          const qint64 kept = QFileInfo(partial).size();
                          std::printf("%s, %s, room for %d%% of %lld bytes: %d of %d frames kept in %lld bytes\n",
                              c.name, holdsRoom ? "room held" : "free space watched", c.percent,
                              static_cast<long long>(size), left.keptFrames, c.total, static_cast<long long>(kept));
                          // The first key frame (several frames' worth) and the
                          // index take more than their share of so little room:
                          // at least a third of that share of the frames, and
                          // most of the room, are kept. Frames differ in size,
                          // so a few past that share of the frames may fit.
                          EXPECT_GE(left.keptFrames * 100 * 3, c.total * c.percent);
                          EXPECT_LE(left.keptFrames * 100 * 10, c.total * c.percent * 11);
                          EXPECT_GT(kept * 3, room * 2) << "the room left unused";
                          EXPECT_GT(freeBytes(folder), 0) << "the disk was left full";
                          EXPECT_TRUE(QFile::remove(partial));
                      }();
                      WriterWorker::setVolumeTraitsForTests({});
                  }
              });
        if (run == fixtures::SmallDiskRun::NoSmallDisk) {
            GTEST_SKIP() << "a small tmpfs cannot be mounted here (see the reason above)";
        }
        EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
    }
}

namespace {

// How many of the frames of the finished export at `path` fit in `room`
// bytes with the file's boxes (the packets in the file's order, read by
// ffprobe, an index of a few frames and the studio's own boxes).
int framesThatFit(const QString& path, qint64 room)
{
    QString error;
    const QJsonObject info = exporttest::runJson(
        { "-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of", "json", path }, &error);
    constexpr qint64 kBoxes = 16 << 10;
    qint64 used = kBoxes;
    int frames = 0;
    for (const QJsonValue& packet : info.value("packets").toArray()) {
        used += packet.toObject().value("size").toString().toLongLong();
        if (used > room) {
            break;
        }
        ++frames;
    }
    return frames;
}

// Fills the volume of `folder` up to `room` free bytes.
bool leaveRoom(const QString& folder, qint64 room)
{
    const qint64 free = freeBytes(folder);
    const int fd = ::open(QFile::encodeName(folder + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool filled = fd >= 0 && free > room && ::fallocate(fd, 0, 0, free - room) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return filled && freeBytes(folder) <= room;
}

} // namespace

// Disks with room for 5% and 10% of an export of a calm scene (its first key
// frame alone takes half of the smaller room), a tmpfs and an ext4 volume
// filled up to that room by another file, keep as many of the frames that
// fit (as the finished export's packets tell): a volume that keeps what a
// request for more room than it has could get (ext4) gives it back, and the
// export goes on as on one that keeps nothing of it (tmpfs), in a partial
// file that plays (ffprobe counts the frames the queue is told), and the
// disk is not left full. The ext4 volume keeps no blocks for the superuser
// (which the tests run as, and which may write into them although they are
// not counted free).
TEST(WriterWorker, AnExportWithRoomForAFewFramesKeepsWhatFitsOnExt4AsOnTmpfs)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    constexpr int w = 1920, h = 960, total = 200;
    auto exportInto = [&](const QString& folder) {
        WriterWorker writer;
        QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
        auto job = sizedExportJob(source, folder, "calm", w, h);
        EXPECT_TRUE(writer.prepareOutput(job));
        for (int i = 0; writeFailed.isEmpty() && i < total; ++i) {
            writer.appendJob(calmCornerFrameJob(job, i, w, h));
        }
        writer.cancelStitching(false);
    };
    const QString roomy = dir.path() + "/roomy";
    ASSERT_TRUE(QDir().mkpath(roomy));
    exportInto(roomy);
    ASSERT_EQ(exporttest::probe((roomy + "/calm.mp4").toStdString()).videoFrames, total);
    const qint64 size = QFileInfo(roomy + "/calm.mp4").size();
    struct Volume {
        const char* name;
        bool ext4;
    };
    for (const Volume volume : { Volume { "tmpfs", false }, Volume { "ext4", true } }) {
        for (const int percent : { 5, 10 }) {
            SCOPED_TRACE(std::string(volume.name) + ", room for " + std::to_string(percent) + "%");
            const qint64 room = size * percent / 100;
            const int fit = framesThatFit(roomy + "/calm.mp4", room);
            ASSERT_GE(fit, 3) << "the room holds too few frames to tell";
            const QString folder = dir.path() + QStringLiteral("/%1-%2").arg(volume.name).arg(percent);
            ASSERT_TRUE(QDir().mkpath(folder));
            auto body = [&] {
                ASSERT_TRUE(leaveRoom(folder, room)) << std::strerror(errno);
                exportInto(folder);
                exportfailure::Leftover left;
                expectAPlayablePart(folder, &left);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                std::printf("%s, room for %d%% of %lld bytes: %d of the %d frames that fit kept\n", volume.name,
                    percent, static_cast<long long>(size), left.keptFrames, fit);
                EXPECT_GE(left.keptFrames * 3, fit * 2);
                EXPECT_LE(left.keptFrames, fit);
                EXPECT_GT(freeBytes(folder), 0) << "the disk was left full";
            };
            const std::string at = QFile::encodeName(folder).toStdString();
            const fixtures::SmallDiskRun run = volume.ext4
                ? fixtures::onExt4Volume(at, QFile::encodeName(folder + ".img").toStdString(), 32 << 10,
                    { "-m", "0" }, body)
                : fixtures::onSmallDisk(at, ("size=" + std::to_string(room + (1 << 20))).c_str(), body);
            if (run == fixtures::SmallDiskRun::NoSmallDisk) {
                GTEST_SKIP() << "no " << volume.name << " volume of its own here (see the reason above)";
            }
            EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
        }
    }
}

// A volume that holds no room ahead of a file, or reports no size at all
// (some FUSE drivers give 0 blocks), never ends an export that fits: without
// a size its free space tells nothing, and only a failed write ends it.
TEST(WriterWorker, AVolumeThatReportsNoSizeEndsAnExportOnlyAtAFailedWrite)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    struct Case {
        const char* name;
        WriterWorker::VolumeTraits traits;
    };
    const Case cases[] = {
        { "room held, no size", { true, false } },
        { "free space watched, no size", { false, false } },
        { "free space watched", { false, true } },
    };
    struct TraitsReset {
        ~TraitsReset() { WriterWorker::setVolumeTraitsForTests({}); }
    } reset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterWorker::setVolumeTraitsForTests(c.traits);
        const QString folder = dir.path() + "/" + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(folder));
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
        auto job = namedExportJob(source, folder, "export");
        ASSERT_TRUE(writer.prepareOutput(job));
        for (int i = 0; i < 12; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        EXPECT_EQ(writeFailed.count(), 0);
        writer.cancelStitching(false);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(exporttest::probe((folder + "/export.mp4").toStdString()).videoFrames, 12);
    }
}

// A folder made read-only while a video is written takes no new name, but
// the open working file still takes the frames: the export is written to its
// end (across more than one look at the folder, every 2 s), kept under its
// working name with everything a finished one carries (the spherical-video
// block, the camera box's tags, the recording time), and the queue is told
// that it is finished and where it is, not only that the folder is
// read-only. Made read-only by its permissions (in a child process without
// the capabilities that let the superuser write anywhere), or by a read-only
// mount over it, which refuses every open of the file by its path (in a child
// process with mounts of its own).
TEST(WriterWorker, AFolderMadeReadOnlyMidExportGetsTheWholeExportKeptAndNamed)
{
    QTemporaryDir dir;
    const std::string timeTag
        = cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0'));
    const std::string source
        = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1"), timeTag, cf::textTag("SW_VER", "1.2.7.0") });
    auto exportIntoClosingFolder = [&](const QString& folder, bool byMount) {
        const QString working = folder + "/.export.mp4.writing";
        const QByteArray f = QFile::encodeName(folder);
        if (!byMount) {
            ASSERT_TRUE(vetest::dropFileCapabilities());
        }
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
        QSignalSpy writeFailed(&writer, &WriterWorker::writeFrameFailed);
        auto job = namedExportJob(source, folder, "export");
        ASSERT_TRUE(writer.prepareOutput(job));
        int frames = 0;
        for (; frames < 5; ++frames) {
            writer.appendJob(frameJob(job, frames));
        }
        if (byMount) {
            ASSERT_EQ(::mount(f.constData(), f.constData(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
            ASSERT_EQ(::mount(nullptr, f.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
            EXPECT_LT(::open(QFile::encodeName(working).constData(), O_RDWR | O_CLOEXEC), 0)
                << "the file still opens by its path for writing";
        } else {
            ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        ASSERT_NE(::access(f.constData(), W_OK), 0);
        QElapsedTimer clock;
        clock.start();
        for (; clock.elapsed() < 4500 && writeFailed.isEmpty(); ++frames) {
            writer.appendJob(frameJob(job, frames));
            QThread::msleep(20);
        }
        EXPECT_EQ(writeFailed.count(), 0) << "the export ended " << clock.elapsed() << " ms after the folder closed";
        writer.appendJob(endJob(job));
        writer.appendJob(endJob(job));
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(failed.count(), 1);
        QString detail;
        exportfailure::Leftover left;
        EXPECT_EQ(exportfailure::take("export", &detail, &left), exportfailure::FinishedNotNamed)
            << "told it is finished";
        EXPECT_EQ(detail, working) << "and where";
        EXPECT_EQ(left.nameRefusal.toStdString(), std::strerror(byMount ? EROFS : EACCES)) << "and why not named";
        EXPECT_TRUE(left.keptPath.isEmpty()) << "not as a part of it";
        const std::string kept = working.toStdString();
        const exporttest::Probe p = exporttest::probe(kept);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.videoFrames, frames);
        EXPECT_EQ(p.projection, "equirectangular");
        const std::string bytes = cf::readFile(kept);
        EXPECT_NE(bytes.find("<GSpherical:Spherical>true</GSpherical:Spherical>"), std::string::npos)
            << "no spherical-video block";
        // The box reader goes by the suffix: a copy named as a video.
        const std::string copy = (dir.path() + (byMount ? "/mounted.mp4" : "/closed.mp4")).toStdString();
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        const velmor::Box fix = velmor::BoxParser::parseBox(copy, "vfix");
        ASSERT_TRUE(fix.found());
        EXPECT_EQ(fix.tags.size(), 4u);
        EXPECT_TRUE(fix.tags.count("PRODUCT") && fix.tags.count("SW_VER") && fix.tags.count("STITCHED"));
        const velmor::Box mvhd = velmor::BoxParser::seekBox(copy, "mvhd", 0, 999);
        ASSERT_TRUE(mvhd.found());
        EXPECT_EQ(
            velmor::BoxParser::getBoxContent(mvhd, 12).substr(4, 8), std::string("\xE0\x75\x5A\x40\xE0\x75\x5A\x40", 8))
            << "the recording time";
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { ".export.mp4.writing" });
    };
    {
        SCOPED_TRACE("permissions");
        const QString folder = dir.path() + "/closed";
        ASSERT_TRUE(QDir().mkpath(folder));
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            exportIntoClosingFolder(folder, false);
            std::fflush(nullptr);
            ::_exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in the child, see above";
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { ".export.mp4.writing" });
        EXPECT_GT(exporttest::probe((folder + "/.export.mp4.writing").toStdString()).videoFrames, 5);
    }
    {
        SCOPED_TRACE("read-only mount");
        const QString folder = dir.path() + "/mounted";
        ASSERT_TRUE(QDir().mkpath(folder));
        const fixtures::SmallDiskRun run = fixtures::onSmallDisk(
            QFile::encodeName(folder).toStdString(), "size=64m", [&] { exportIntoClosingFolder(folder, true); });
        if (run == fixtures::SmallDiskRun::NoSmallDisk) {
            GTEST_SKIP() << "no mounts of its own here (see the reason above)";
        }
        EXPECT_EQ(run, fixtures::SmallDiskRun::Passed) << "the case failed in the child, see above";
    }
}

// A finished file is read back from its volume before the export says it is
// finished, under its working name and again under the name it took: one
// whose index the volume lost, or that it cut short, is never reported
// finished; nothing can read it, so it is removed and the queue is told. An
// earlier file of the name stays to the byte (it gets its name back when the
// new file fails under it).
TEST(WriterWorker, AFinishedFileThatDoesNotReadBackIsNeverReportedFinished)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    struct Damage {
        const char* name;
        std::function<bool(const QString& path)> damage;
    };
    const Damage damages[] = {
        { "index lost",
            [](const QString& path) {
                // As a driver that put the index where the file has zeros.
                std::string bytes = cf::readFile(path.toStdString());
                const size_t moov = bytes.rfind("moov");
                if (moov == std::string::npos || moov < 4) {
                    return false;
                }
                std::fill(bytes.begin() + long(moov - 4), bytes.begin() + long(moov + 4), '\0');
                std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << bytes;
                return true;
            } },
        { "cut short", [](const QString& path) { return QFile(path).resize(QFileInfo(path).size() * 2 / 3); } },
    };
    struct HookReset {
        ~HookReset() { WriterWorker::setBeforeReadBackForTests({}); }
    } reset;
    struct Case {
        const Damage& damage;
        bool underItsName;
    };
    std::vector<Case> cases;
    for (const Damage& d : damages) {
        for (const bool underItsName : { false, true }) {
            cases.push_back({ d, underItsName });
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage.name);
        SCOPED_TRACE(c.underItsName ? "under its name" : "under its working name");
        const QString folder = dir.path() + "/" + QString::fromLatin1(c.damage.name).replace(' ', '_')
            + (c.underItsName ? "_named" : "");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(leaveFile(folder, "export.mp4", true));
        const QByteArray earlier = bytesOf(folder + "/export.mp4");
        bool damaged = false;
        WriterWorker::setBeforeReadBackForTests([&](const QString& path) {
            if (path.endsWith("/export.mp4") == c.underItsName) {
                damaged = c.damage.damage(path);
            }
        });
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
        auto job = namedExportJob(source, folder, "export");
        ASSERT_TRUE(writer.prepareOutput(job));
        for (int i = 0; i < 10; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        writer.cancelStitching(false);
        WriterWorker::setBeforeReadBackForTests({});
        ASSERT_TRUE(damaged);
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(failed.count(), 1);
        QString detail;
        exportfailure::Leftover left;
        EXPECT_EQ(exportfailure::take("export", &detail, &left), exportfailure::WriteFailed);
        EXPECT_TRUE(left.unplayableRemoved);
        EXPECT_TRUE(left.keptPath.isEmpty());
        EXPECT_TRUE(left.finishedPath.isEmpty());
        EXPECT_TRUE(bytesOf(folder + "/export.mp4") == earlier);
        EXPECT_EQ(
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "export.mp4" });
    }
}

// An export onto a vfat volume served by the FUSE driver fusefat (a card
// read on a machine whose kernel has no vfat driver), 30 frames from frame 0
// with sound: under a new name, over an earlier file of the name, and with
// four-channel sound (its spatial-sound box in the index), on a small FAT16
// volume and on a FAT32 one of larger clusters. It is reported finished, and
// after the volume is unmounted and mounted again the file under its final
// name reads back whole (ffprobe, the index, the camera box beside it). Such
// a driver keeps a file's state with each open of it: through an open that
// read the file, or wrote it, a write from inside the file past its end (the
// rewrite of the movie box at the file's end) lands in the wrong place.
TEST(WriterWorker, AnExportOntoAFatVolumeThroughFuseReadsBackAfterAMountAgain)
{
    QTemporaryDir dir;
    const std::string source
        = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1"), cf::textTag("SW_VER", "1.2.7.0") });
    struct Case {
        const char* name;
        bool earlier; // a file of the name is there before
        int channels;
        int megabytes; // of the volume: 32 makes FAT16 of 2 KiB clusters, 600 FAT32 of 4 KiB ones
    };
    const Case cases[] = {
        { "new name", false, 2, 32 },
        { "over an earlier file", true, 2, 32 },
        { "four-channel sound", false, 4, 32 },
        { "new name on FAT32", false, 2, 600 },
        { "over an earlier file on FAT32", true, 2, 600 },
        { "four-channel sound on FAT32", false, 4, 600 },
    };
    constexpr int kFrames = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.path() + "/" + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(folder));
        const std::string image = (folder + ".img").toStdString();
        const QString final = folder + "/export.mp4";
        const fixtures::FatRun run = fixtures::onFatVolume(
            QFile::encodeName(folder).toStdString(), image, c.megabytes,
            [&] {
                if (c.earlier) {
                    ASSERT_TRUE(leaveFile(folder, "export.mp4", true));
                }
                WriterWorker writer;
                QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
                QSignalSpy failed(&writer, &WriterWorker::stitchFailed);
                auto job = exportJob(source, folder, c.channels);
                job->outputInfo.fileName = "export";
                job->outputInfo.taskId = "export";
                job->outputInfo.ambisonicAudio = c.channels == 4;
                ASSERT_TRUE(writer.prepareOutput(job));
                for (int i = 0; i < kFrames; ++i) {
                    writer.appendJob(frameJob(job, i));
                    for (int k = i * 3 / 2; k < (i + 1) * 3 / 2; ++k) {
                        writer.appendJob(soundJob(job, k, c.channels));
                    }
                }
                writer.cancelStitching(false);
                QString detail;
                exportfailure::Leftover left;
                EXPECT_EQ(exportfailure::take("export", &detail, &left), exportfailure::Unknown)
                    << detail.toStdString();
                EXPECT_EQ(failed.count(), 0);
                EXPECT_EQ(finished.count(), 1);
                EXPECT_EQ(writer.outputInfo().outputFile, final);
                EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                    QStringList { "export.mp4" });
            },
            [&] {
                const std::string out = final.toStdString();
                const velmor::ffmpeg::Mp4Index index = velmor::ffmpeg::Mp4Additions::readBack(out);
                EXPECT_EQ(index.problem, "");
                EXPECT_EQ(index.videoSamples, kFrames);
                const exporttest::Probe p = exporttest::probe(out);
                ASSERT_TRUE(p.ok) << p.error.toStdString();
                EXPECT_EQ(p.videoFrames, kFrames);
                EXPECT_EQ(p.projection, "equirectangular");
                EXPECT_EQ(p.audioStreams, 1);
                EXPECT_EQ(p.audioChannels, c.channels);
                EXPECT_EQ(cf::readFile(out).find("SA3D") != std::string::npos, c.channels == 4);
                const velmor::Box fix = velmor::BoxParser::parseBox(out, "vfix");
                ASSERT_TRUE(fix.found()) << "no camera box";
                EXPECT_EQ(fix.tags.size(), 4u);
                EXPECT_TRUE(fix.tags.count("PRODUCT") && fix.tags.count("SW_VER") && fix.tags.count("STITCHED"));
            });
        if (run == fixtures::FatRun::NoFatVolume) {
            GTEST_SKIP() << "no vfat volume through FUSE here (see the reason above)";
        }
        EXPECT_EQ(run, fixtures::FatRun::Passed) << "the case failed in the child, see above";
    }
}

// A finished export whose name was taken meanwhile takes the first free
// number of its base name, also when its name is a numbered one already (a
// task the queue renamed "same(1)"): never a number on a number.
TEST(WriterWorker, NumberedNamesTakeTheNextFreeNumberOfTheBaseName)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList there;
        const char* expected;
    };
    const Case cases[] = {
        { "same.mp4", { "same.mp4" }, "same(1).mp4" },
        { "same(1).mp4", { "same.mp4", "same(1).mp4" }, "same(2).mp4" },
        { "same(1).mp4", { "same(1).mp4", "same(2).mp4" }, "same(3).mp4" },
        { "same(12).MOV", { "same(12).MOV" }, "same(1).MOV" },
        { "take(1)(2).mp4", { "take(1)(2).mp4" }, "take(1)(1).mp4" },
        { "(1).mp4", { "(1).mp4" }, "(1)(1).mp4" },
        { "same (1).mp4", { "same (1).mp4" }, "same (2).mp4" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        for (const QString& name : c.there) {
            ASSERT_TRUE(leaveFile(dir.path(), name, false));
        }
        EXPECT_EQ(WriterWorker::numberedPathFor(dir.path() + "/" + c.name).toStdString(),
            (dir.path() + "/" + c.expected).toStdString());
    }
}

namespace {

// The names in `folder`, hidden ones too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// A photo, and each of its lens files, is written beside its name and renamed
// over it, metadata and all, in every kind: a link at the name (to a user's
// file outside the folder, to nothing there, to a device that takes no
// write) is replaced by the photo, and what it named stays as it was; the
// photos read back whole with their comment and panorama XMP, and nothing is
// left beside them.
TEST(WriterWorker, PhotoExportsReplaceLinksAtTheirNamesAndNeverWriteThroughThem)
{
    velmor::MetadataHelper::initExiv2();
    QTemporaryDir dir;
    const QString base = dir.path();
    // The sources: a photo with EXIF of its own, and a DNG template for DNG exports.
    const std::string photo = base.toStdString() + "/photo.jpg";
    ASSERT_TRUE(cv::imwrite(photo, cv::Mat(32, 64, CV_8UC3, cv::Scalar(10, 20, 30))));
    {
        auto image = Exiv2::ImageFactory::open(photo);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Maker";
        image->setExifData(exif);
        image->writeMetadata();
    }
    const std::string templateDng = base.toStdString() + "/template.dng";
    ASSERT_TRUE(vetest::writeMosaicDng(templateDng, cv::Mat(64, 64, CV_16UC1, cv::Scalar(1000)), { 0.5, 1.0, 0.6 }));

    struct Kind {
        int format;
        const char* suffix;
        int type; // of the pictures handed over
        bool metadata; // read back by the studio's parser
    };
    const Kind kinds[] = {
        { OutputInfo::IMAGE_JPEG, ".jpg", CV_8UC3, true },
        { OutputInfo::IMAGE_PNG, ".png", CV_8UC3, true },
        { OutputInfo::IMAGE_TIFF, ".tiff", CV_8UC3, true },
        { OutputInfo::IMAGE_BMP, ".bmp", CV_8UC3, false }, // a kind that holds no metadata
        { OutputInfo::IMAGE_HEIC, ".heic", CV_8UC3, true },
        { OutputInfo::IMAGE_AVIF, ".avif", CV_8UC3, true },
        { OutputInfo::IMAGE_JXL, ".jxl", CV_8UC3, true },
        { OutputInfo::IMAGE_EXR, ".exr", CV_32FC3, false },
        { OutputInfo::IMAGE_DNG, ".dng", CV_16UC3, true },
    };
    for (const Kind& k : kinds) {
        const QString suffix = QString::fromLatin1(k.suffix);
        SCOPED_TRACE(k.suffix);
        const QString folder = base + "/out" + suffix.mid(1);
        const QString outside = base + "/outside" + suffix.mid(1);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(outside));
        {
            QFile notes(outside + "/notes.txt");
            ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
            notes.write("the user's notes");
        }
        const QString names[3] = { "pano" + suffix, "pano_cam0" + suffix, "pano_cam1" + suffix };
        const QString targets[3] = { outside + "/notes.txt", outside + "/made" + suffix, "/dev/full" };
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(::symlink(QFile::encodeName(targets[i]).constData(),
                          QFile::encodeName(folder + "/" + names[i]).constData()),
                0);
        }

        auto job = photoExportJob(k.format == OutputInfo::IMAGE_DNG ? templateDng : photo, folder);
        job->outputInfo.imageFormat = k.format;
        job->outputInfo.unstitchedPano = true;
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        QSignalSpy failed(&writer, &WriterWorker::writeFrameFailed);
        ASSERT_TRUE(writer.prepareOutput(job));
        ASSERT_EQ(writer.outputInfo().fileSuffix, suffix);
        auto shot = RenderJob::makeRenderJob(job, std::make_shared<velmor::ffmpeg::AVData>());
        shot->avData->mediaType = 0;
        const double scale = k.type == CV_32FC3 ? 1.0 / 255 : k.type == CV_16UC3 ? 257 : 1;
        cv::Mat(100, 200, CV_8UC3, cv::Scalar(50, 100, 150)).convertTo(shot->image, k.type, scale);
        cv::Mat(100, 100, CV_8UC3, cv::Scalar(1, 2, 3)).convertTo(shot->lensImage0, k.type, scale);
        cv::Mat(100, 100, CV_8UC3, cv::Scalar(4, 5, 6)).convertTo(shot->lensImage1, k.type, scale);
        writer.appendJob(shot);
        auto end = RenderJob::makeRenderJob(job, nullptr);
        end->jobType = RenderJob::JOB_END;
        writer.appendJob(end);
        if (k.format == OutputInfo::IMAGE_HEIC || k.format == OutputInfo::IMAGE_AVIF) {
            if (failed.count() == 1 && finished.isEmpty()) {
                std::printf("%s is left out: this libheif build has no encoder for it\n", k.suffix);
                continue;
            }
        }
        EXPECT_EQ(failed.count(), 0);
        ASSERT_EQ(finished.count(), 1);

        EXPECT_EQ(entriesOf(folder), QStringList({ names[0], names[1], names[2] })) << "something was left beside";
        EXPECT_EQ(entriesOf(outside), QStringList { "notes.txt" }) << "a dangling link's target was made";
        EXPECT_EQ(cf::readFile((outside + "/notes.txt").toStdString()), "the user's notes");
        struct stat device { };
        EXPECT_EQ(::stat("/dev/full", &device), 0);
        EXPECT_TRUE(S_ISCHR(device.st_mode));
        for (const QString& name : names) {
            SCOPED_TRACE(name.toStdString());
            const QString path = folder + "/" + name;
            if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink()) {
                ADD_FAILURE() << "the link still stands"; // and is never read through
                continue;
            }
            const std::string bytes = cf::readFile(path.toStdString());
            if (k.format == OutputInfo::IMAGE_EXR) {
                EXPECT_EQ(bytes.substr(0, 4), std::string("\x76\x2f\x31\x01", 4)) << "no OpenEXR file";
            }
            if (!k.metadata) {
                continue;
            }
            velmor::ImageParser parser;
            ASSERT_TRUE(parser.parse(path.toStdString()));
            EXPECT_EQ(parser.userComment("STITCHED"), "1");
            EXPECT_EQ(parser.userComment("FOV"), "360");
            if (name == names[0]) {
                EXPECT_EQ(parser.xmpValue("Xmp.GPano.ProjectionType"), "equirectangular");
            }
            if (k.format == OutputInfo::IMAGE_JPEG) {
                EXPECT_EQ(parser.exifValue("Exif.Image.Make"), std::string("Maker\0", 6));
            }
        }
        if (k.format != OutputInfo::IMAGE_EXR && k.format != OutputInfo::IMAGE_DNG) {
            const std::string first = (folder + "/" + names[0]).toStdString();
            const cv::Mat back = k.format == OutputInfo::IMAGE_BMP
                ? cv::imread(first)
                : velmor::ImageCodecManager::instance()->decode(first);
            EXPECT_EQ(back.cols, 200);
            EXPECT_EQ(back.rows, 100);
        }
    }
}

// A symbolic link at a video's working name is no working file of a killed
// export: pointing at nothing (whose target the export would make and write
// the whole video into) or at a user's file, it is neither followed, written
// nor removed, and the export takes the next free working name. An export
// folder that is itself a link (the user chose it so) takes the video and
// the photo as any other.
TEST(WriterWorker, LinksAtTheWorkingNameArePassedOverAndAFolderThatIsALinkWorks)
{
    QTemporaryDir dir;
    const std::string source = writeSource(dir, "source.mp4", { cf::textTag("SN", "A1") });
    const QString outside = dir.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(leaveFile(outside, "notes.txt", true));
    const QString real = dir.path() + "/real";
    ASSERT_TRUE(QDir().mkpath(real));
    const QString chosen = dir.path() + "/chosen";
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(chosen).constData()), 0);
    const struct {
        const char* name;
        QString folder;
        QString linkTo; // empty: no link at the working name
    } cases[] = {
        { "dangling link", dir.path() + "/dangling", outside + "/made.mp4" },
        { "link to a user's file", dir.path() + "/user", outside + "/notes.txt" },
        { "folder that is a link", chosen, QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        const QString link = c.folder + "/.export.mp4.writing";
        if (!c.linkTo.isEmpty()) {
            ASSERT_EQ(::symlink(QFile::encodeName(c.linkTo).constData(), QFile::encodeName(link).constData()), 0);
            // As old as a killed export's leftover, so the clean-up looks at it too.
            const QByteArray name = QFile::encodeName(link);
            const struct timespec old[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 3600, 0 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), old, AT_SYMLINK_NOFOLLOW), 0);
        }
        WriterWorker writer;
        QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
        auto job = exportJob(source, c.folder);
        job->outputInfo.muteAudio = true;
        ASSERT_TRUE(writer.prepareOutput(job));
        for (int i = 0; i < 3; ++i) {
            writer.appendJob(frameJob(job, i));
        }
        writer.cancelStitching(false);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(exporttest::probe((c.folder + "/export.mp4").toStdString()).videoFrames, 3);
        EXPECT_EQ(entriesOf(outside), QStringList { "notes.txt" }) << "the video was written outside the folder";
        EXPECT_EQ(cf::readFile((outside + "/notes.txt").toStdString()), "frames");
        if (!c.linkTo.isEmpty()) {
            EXPECT_EQ(QFileInfo(link).symLinkTarget(), c.linkTo) << "the link was removed or replaced";
            EXPECT_EQ(entriesOf(c.folder), (QStringList { ".export.mp4.writing", "export.mp4" }));
        }
    }
    EXPECT_EQ(entriesOf(real), QStringList { "export.mp4" });

    auto job = photoExportJob(std::string(), chosen);
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    ASSERT_TRUE(writer.prepareOutput(job));
    auto shot = RenderJob::makeRenderJob(job, std::make_shared<velmor::ffmpeg::AVData>());
    shot->avData->mediaType = 0;
    shot->image = cv::Mat(100, 200, CV_8UC3, cv::Scalar(50, 100, 150));
    writer.appendJob(shot);
    auto end = RenderJob::makeRenderJob(job, nullptr);
    end->jobType = RenderJob::JOB_END;
    writer.appendJob(end);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(entriesOf(real), (QStringList { "export.mp4", "pano.jpg" }));
    EXPECT_EQ(cv::imread((real + "/pano.jpg").toStdString()).cols, 200);
    EXPECT_EQ(QFileInfo(chosen).symLinkTarget(), real);
}
