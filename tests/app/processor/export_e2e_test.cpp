// The whole export pipeline: DataManager::startStitch on the real
// FrameworkCore (reader, render, writer and audio threads, the preview's
// context from the test) exports a camera clip; the file is read back by
// ffprobe (frames, duration, spherical side data, sound samples) and by the
// box parser (camera tags, movie time). A cancel keeps its frames in a
// playable file beside the final name, with one cancel report; a write failure
// is reported as a failure and leaves no file, and so is a source that cannot
// be read to its end; an earlier file of the name survives both to the byte; a
// slow renderer is waited for. The file takes its name when finished.

#include "app/processor/audioworker.h"
#include "app/processor/frameworkcore.h"
#include "app/processor/renderworker.h"
#include "app/processor/trackingrun.h"
#include "app/processor/writerworker.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/exportfailure.h"
#include "app/project/data/renderjob.h"
#include "app/sourcereader/sourcereader.h"
#include "app/vesignaler.h"
#include "base/stuckwork.h"
#include "camerafile/camerafile.h"
#include "camerafile/camerafile_video.h"
#include "exportpipeline.h"
#include "exportprobe.h"
#include "fisheyepair/fisheye_pair.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "support/gl_test_context.h"
#include "support/importedsource/importedsource.h"
#include "tests/support/pictures/hostilepictures.h"
#include "tests/support/heldwork.h"
#include "tests/support/pictures/largepictures.h"
#include "videofixture/videofixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace cf = vetest::camerafile;

namespace {

constexpr int kFrames = 45;

using exporttest::Pipeline;

using exporttest::waitFor;

std::string writeClip(const QTemporaryDir& dir, int frames = kFrames)
{
    vetest::TestVideoSpec spec;
    spec.width = 256;
    spec.height = 128;
    spec.frames = frames;
    spec.audio = true;
    const std::string path = dir.path().toStdString() + "/clip" + std::to_string(frames) + ".mp4";
    std::string error;
    EXPECT_TRUE(vetest::writeTestVideo(path, spec, &error)) << error;
    const std::string timeTag
        = cf::tag("VIDEO_CAPTIME", "CHAR", 32, std::string("2023-05-01 12:00:00") + std::string(13, '\0'));
    EXPECT_TRUE(cf::appendBoxes(path,
        cf::box("vfix",
            cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"), timeTag, cf::textTag("SW_VER", "1.2.7.0") }))));
    return path;
}

struct Export {
    RenderConfig config;
    OutputInfo output;
};

// The export of a recording of one file or of the files it was split into.
Export prepareExport(const QStringList& files, const QString& folder, const QString& name, int frames)
{
    Export e;
    SourceInfo info;
    EXPECT_TRUE(vetest::importSource(files, "clip", info));
    e.config.source_info = info;
    e.config.start_frm_idx = 0;
    e.config.end_frm_idx = frames - 1;
    e.config.dst_width = 256;
    e.config.dst_height = 128;
    e.output.taskId = name;
    e.output.outputType = OutputInfo::OUTPUT_VIDEO;
    e.output.videoCodec = OutputInfo::CODEC_H264;
    e.output.width = 256;
    e.output.height = 128;
    e.output.fps = 30.0;
    e.output.outputFolder = folder;
    e.output.fileName = name;
    return e;
}

Export prepareExport(const std::string& clip, const QString& folder, const QString& name, int frames = kFrames)
{
    return prepareExport(QStringList { QString::fromStdString(clip) }, folder, name, frames);
}

struct Reports {
    QSignalSpy finished { DataManager::instance(), &DataManager::stitchFinished };
    QSignalSpy canceled { DataManager::instance(), &DataManager::stitchingCanceled };
    QSignalSpy failed { DataManager::instance(), &DataManager::stitchFailed };
    int total() const { return finished.count() + canceled.count() + failed.count(); }
};

// Exports frames first..last of `clip` (a recording of `frames` frames) as
// `name`.mp4 into `folder` and waits for its report: the file's path, empty
// (with a failure noted) unless the export finished.
// `tweak` changes the export's settings before it starts.
QString exportRange(const QStringList& files, const QString& folder, const char* name, int frames, int first, int last,
    const std::function<void(Export&)>& tweak = {})
{
    Export e = prepareExport(files, folder, name, frames);
    e.config.start_frm_idx = first;
    e.config.end_frm_idx = last;
    if (tweak) {
        tweak(e);
    }
    Reports reports;
    DataManager::instance()->startStitch(e.config, e.output);
    if (!waitFor([&] { return reports.total() > 0; }) || reports.finished.count() != 1) {
        ADD_FAILURE() << "the export " << name << " did not finish";
        return {};
    }
    return folder + "/" + name + ".mp4";
}

QString exportRange(const std::string& clip, const QString& folder, const char* name, int frames, int first, int last,
    const std::function<void(Export&)>& tweak = {})
{
    return exportRange(QStringList { QString::fromStdString(clip) }, folder, name, frames, first, last, tweak);
}

} // namespace

TEST(ExportPipeline, ClipExportsCompleteWithMetadataAndSound)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    const std::string clip = writeClip(dir);
    Export e = prepareExport(clip, dir.path(), "full");
    Reports reports;
    DataManager::instance()->startStitch(e.config, e.output);
    ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
    // Nothing more arrives afterwards.
    waitFor([] { return false; }, 300);
    ASSERT_EQ(reports.finished.count(), 1);
    EXPECT_EQ(reports.total(), 1);
    EXPECT_EQ(reports.finished.first().at(0).toString(), "full");
    EXPECT_FALSE(DataManager::instance()->isStitchStarting());

    const std::string out = dir.path().toStdString() + "/full.mp4";
    const exporttest::Probe probe = exporttest::probe(out);
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    EXPECT_EQ(probe.videoFrames, kFrames);
    EXPECT_NEAR(probe.videoDuration, kFrames / 30.0, 1 / 30.0);
    EXPECT_EQ(probe.width, 256);
    EXPECT_EQ(probe.height, 128);
    EXPECT_TRUE(probe.sideData.contains("Spherical Mapping")) << probe.sideData.join(",").toStdString();
    EXPECT_EQ(probe.projection, "equirectangular");
    ASSERT_EQ(probe.audioStreams, 1);
    const exporttest::Probe source = exporttest::probe(clip);
    ASSERT_TRUE(source.ok);
    EXPECT_NEAR(double(probe.audioSamples), double(source.audioSamples), 1024.0);

    const velmor::Box fix = velmor::BoxParser::parseBox(out, "vfix");
    ASSERT_TRUE(fix.found());
    // A known camera: PRODUCT; its version tag copied; a 360 panorama of that camera is stitched.
    ASSERT_TRUE(fix.tags.count("PRODUCT"));
    ASSERT_TRUE(fix.tags.count("SW_VER"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fix.tags.at("SW_VER")->data()), 7), "1.2.7.0");
    const velmor::Box mvhd = velmor::BoxParser::seekBox(out, "mvhd", 0, 999);
    ASSERT_TRUE(mvhd.found());
    EXPECT_EQ(velmor::BoxParser::getBoxContent(mvhd, 12).substr(4, 4), std::string("\xE0\x75\x5A\x40", 4));
}

// A recording whose first picture is stamped past zero (copied through a
// list of files, which delays the pictures by the sound's priming, 0.021 s)
// exports every frame of its range: the whole of it, and a stretch from its
// middle, frames counted by ffprobe.
TEST(ExportPipeline, ARecordingStampedPastZeroExportsEveryFrameOfTheRange)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    const std::string clip = writeClip(dir, 30);
    const QString list = dir.path() + "/list.txt";
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("file '%1'\n").arg(QString::fromStdString(clip)).toUtf8());
    }
    const QString late = dir.path() + "/late.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", late });
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
    QProcess start;
    start.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time", "-of", "csv=p=0", late });
    ASSERT_TRUE(start.waitForFinished(60000));
    ASSERT_GT(QString::fromUtf8(start.readAllStandardOutput()).trimmed().toDouble(), 0.5 / 30.0);
    const exporttest::Probe source = exporttest::probe(late.toStdString());
    ASSERT_TRUE(source.ok) << source.error.toStdString();
    ASSERT_EQ(source.videoFrames, 30);

    struct Range {
        const char* name;
        int first, last;
    };
    for (const Range& r : { Range { "whole", 0, 29 }, Range { "middle", 10, 19 } }) {
        SCOPED_TRACE(r.name);
        const QString out = exportRange(late.toStdString(), dir.path(), r.name, 30, r.first, r.last);
        ASSERT_FALSE(out.isEmpty());
        const exporttest::Probe probe = exporttest::probe(out.toStdString());
        ASSERT_TRUE(probe.ok) << probe.error.toStdString();
        EXPECT_EQ(probe.videoFrames, r.last - r.first + 1);
    }
}

namespace {

// The output of the ffmpeg tool run with `args` (empty when it fails).
QByteArray ffmpegOutput(const QStringList& args)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList { "-v", "error" } + args);
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        ADD_FAILURE() << ffmpeg.readAllStandardError().toStdString();
        return {};
    }
    return ffmpeg.readAllStandardOutput();
}

// An export of frames first..last of a recording that beeps while the
// frames of `beepFrames` flash (none of them where it has no sound): as many
// frames; one sound track of `channels` channels as long as them (to the
// encoder's last unit) at `rate` samples a second; the flashes where the
// recording has them; every beep starting with its flash to 2 ms, read back
// from the file by the ffmpeg tool (the first channel: W of four, the left
// of two). Returns the track's first channel in `firstChannel` when asked.
void expectSoundInStep(const QString& out, int first, int last, const std::vector<int>& beepFrames, int channels,
    std::vector<float>* firstChannel = nullptr, int rate = 48000)
{
    const int kRate = rate, kPerFrame = kRate / 30;
    const int frames = last - first + 1;
    const exporttest::Probe probe = exporttest::probe(out.toStdString());
    ASSERT_TRUE(probe.ok) << probe.error.toStdString();
    ASSERT_EQ(probe.videoFrames, frames);
    ASSERT_EQ(probe.audioStreams, 1);
    EXPECT_EQ(probe.audioChannels, channels);
    ASSERT_EQ(probe.audioRate, rate);
    EXPECT_GE(probe.audioSamples, frames * kPerFrame) << "the sound ends before the pictures";
    EXPECT_LT(probe.audioSamples, frames * kPerFrame + 1024);

    const QByteArray luma = ffmpegOutput({ "-i", out, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "gray", "-" });
    const int pixels = probe.width * probe.height;
    ASSERT_EQ(luma.size(), qint64(frames) * pixels);
    // A flash is white all over (235); no part of a drawn index is brighter than 200.
    std::vector<int> flashes, expected;
    for (int f = 0; f < frames; ++f) {
        const cv::Mat picture(1, pixels, CV_8UC1, const_cast<char*>(luma.constData()) + qint64(f) * pixels);
        if (cv::mean(picture)[0] > 220.0) {
            flashes.push_back(f);
        }
    }
    for (const int b : beepFrames) {
        if (b >= first && b <= last) {
            expected.push_back(b - first);
        }
    }
    ASSERT_EQ(flashes, expected);

    const QByteArray pcm
        = ffmpegOutput({ "-i", out, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-f", "f32le", "-" });
    const float* sound = reinterpret_cast<const float*>(pcm.constData());
    const size_t count = size_t(pcm.size()) / sizeof(float);
    const std::vector<long> beeps = vetest::beepOnsets(sound, count, kPerFrame);
    ASSERT_EQ(beeps.size(), flashes.size()) << ::testing::PrintToString(beeps);
    for (size_t k = 0; k < beeps.size(); ++k) {
        EXPECT_NEAR(double(beeps[k]), double(flashes[k] * kPerFrame), 2.0 * kRate / 1000.0)
            << "the beep of the flash in frame " << flashes[k];
    }
    if (firstChannel) {
        firstChannel->assign(sound, sound + count);
    }
}

// Gives `clip` the camera's tags with its two lenses (side by side, `height`
// pixels each): an unstitched camera recording, whose four microphones go
// through the converter.
bool tagAsLensPair(const std::string& clip, int height)
{
    const velmor::opencv::Rig rig = vetest::fisheyeRig(height);
    std::string rigText;
    for (size_t i = 0; i < rig.cams.size(); ++i) {
        rigText += rig.cams[i].toString(int8_t(i), false) + " ";
    }
    return cf::appendBoxes(
        clip, cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo"), cf::textTag("RIG", rigText) })));
}

} // namespace

// Recordings whose sound starts 1.5 s before their first picture, or half a
// second after it, beeping while a frame flashes: the export has the sound
// of the whole range, as long as its frames (to the encoder's last unit),
// silent where the recording has no sound yet, and every beep starts with
// its flash (to a millisecond or two; half a frame off before), read back
// from the file by the ffmpeg tool, from the first frame and from the middle.
TEST(ExportPipeline, SoundThatStartsBeforeOrAfterThePicturesIsExportedWholeAndInStep)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    struct Recording {
        const char* name;
        double firstPicture, firstSound;
    };
    struct Range {
        const char* name;
        int first, last;
    };
    for (const Recording& rec : { Recording { "early_sound", 1.5, 0.0 }, Recording { "late_sound", 0.0, 0.5 } }) {
        SCOPED_TRACE(rec.name);
        vetest::TestVideoSpec spec;
        spec.width = 256;
        spec.height = 128;
        spec.frames = 120;
        spec.firstPictureSeconds = rec.firstPicture;
        spec.firstSoundSeconds = rec.firstSound;
        spec.beepFrames = { 20, 40, 75, 100 }; // all after the late sound's start
        const std::string clip = dir.path().toStdString() + "/" + rec.name + ".mp4";
        std::string error;
        ASSERT_TRUE(vetest::writeTestVideo(clip, spec, &error)) << error;
        ASSERT_TRUE(cf::appendBoxes(clip, cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo") }))));
        for (const Range& r : { Range { "from_the_start", 0, 89 }, Range { "from_the_middle", 30, 119 } }) {
            SCOPED_TRACE(r.name);
            const QString name = QString::fromLatin1(rec.name) + "_" + r.name;
            const QString out
                = exportRange(clip, dir.path(), name.toLatin1().constData(), spec.frames, r.first, r.last);
            ASSERT_FALSE(out.isEmpty());
            ASSERT_NO_FATAL_FAILURE(expectSoundInStep(out, r.first, r.last, spec.beepFrames, 2));
        }
    }
}

// Four-channel recordings (the four microphones as 4.0), exported through
// the ambisonic converter to four channels and to stereo, beeping while a
// frame flashes: sound that starts with the picture, exported from frame 0,
// 15, 30 and 45 (the range's first and last sound units cut to it), and one
// frame of it, the first and the 61st (its sound all held for the view of a
// frame not yet rendered when the reading ends), and from frame 20, a key
// frame that beeps (its beep on the sound's first sample: 4.4 ms late when
// the sound's decoder began cold on the unit holding it); sound
// that starts 1.5 s before the picture or half a second after it (silence
// before it, ending in a unit cut short); and sound whose units leave out
// 1.024 s (their time stamps jump), from before it (a beep on each side of
// it) and from inside it. Each export (45 frames unless one) has sound as
// long as its pictures, every beep starting with its flash to 2 ms, silent
// over the gap.
TEST(ExportPipeline, FourChannelSoundOfAnyRangeIsExportedWholeAndInStep)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    struct Recording {
        const char* name;
        double firstPicture, firstSound, gapAt, gapLength;
        std::vector<std::pair<int, int>> ranges; // first frame, frames
    };
    const Recording recordings[] = {
        // One frame first: the pipeline's first export renders its frame slowest.
        { "with_the_picture", 0.0, 0.0, 0.0, 0.0,
            { { 0, 1 }, { 60, 1 }, { 0, 45 }, { 15, 45 }, { 20, 45 }, { 30, 45 }, { 45, 45 } } },
        { "early_sound", 1.5, 0.0, 0.0, 0.0, { { 0, 45 }, { 30, 45 } } },
        { "late_sound", 0.0, 0.5, 0.0, 0.0, { { 0, 45 }, { 30, 45 } } },
        { "gap", 0.0, 0.0, 0.8, 1.024, { { 15, 45 }, { 30, 45 } } },
    };
    constexpr int kFramesOf = 90, kRate = 48000;
    for (const Recording& rec : recordings) {
        SCOPED_TRACE(rec.name);
        vetest::TestVideoSpec spec;
        spec.width = 256;
        spec.height = 128;
        spec.frames = kFramesOf;
        spec.channels = 4;
        spec.gop = 10; // key frames 0, 10, 20, ...
        spec.container = "mov"; // its sound entry tells the four channels (an MP4's says two)
        spec.firstPictureSeconds = rec.firstPicture;
        spec.firstSoundSeconds = rec.firstSound;
        spec.soundGapSeconds = rec.gapAt;
        spec.soundGapLength = rec.gapLength;
        spec.beepFrames = { 20, 57, 70 }; // after the late sound's start, none in the gap (frames 24 to 54)
        const std::string clip = dir.path().toStdString() + "/" + rec.name + ".mov";
        std::string error;
        ASSERT_TRUE(vetest::writeTestVideo(clip, spec, &error)) << error;
        ASSERT_TRUE(tagAsLensPair(clip, spec.height));
        SourceInfo info;
        ASSERT_TRUE(vetest::importSource(QString::fromStdString(clip), "clip", info));
        ASSERT_TRUE(info.has_ambisonic) << "the recording goes through the four-channel path";
        for (const auto& [first, count] : rec.ranges) {
            for (const bool ambisonic : { true, false }) {
                const int last = first + count - 1; // no beep starts where a range ends
                const QString name = QStringLiteral("%1_%2_from_%3_%4")
                                         .arg(QString::fromLatin1(rec.name))
                                         .arg(count)
                                         .arg(first)
                                         .arg(ambisonic ? "ambisonic" : "stereo");
                SCOPED_TRACE(name.toStdString());
                // Stitched without flow: the sound is what is looked at.
                const QString out = exportRange(
                    clip, dir.path(), name.toLatin1().constData(), kFramesOf, first, last, [&](Export& e) {
                        e.output.ambisonicAudio = ambisonic;
                        e.config.optical_flow_on = e.config.with_optical_flow_on = false;
                    });
                ASSERT_FALSE(out.isEmpty());
                std::vector<float> sound;
                ASSERT_NO_FATAL_FAILURE(
                    expectSoundInStep(out, first, last, spec.beepFrames, ambisonic ? 4 : 2, &sound));
                // Silence over the gap (its edges left to the coding's spread).
                const double from = rec.gapAt - first / 30.0 + 0.03, to = from + rec.gapLength - 0.06;
                float loudest = 0.f;
                for (long k = std::max(0L, long(from * kRate)); rec.gapLength > 0 && k < long(to * kRate)
                     && k < long(sound.size());
                     ++k) {
                    loudest = std::max(loudest, std::fabs(sound[size_t(k)]));
                }
                EXPECT_LT(loudest, 0.01f) << "sound in the gap";
            }
        }
    }
}

// A recording the camera split into two files, cut on a key frame at 3.0 s
// (frame 90), each file beeping with its own flashes, at 48 and 44.1 kHz:
// the export has the sound of its range across the cut as long as its
// pictures, every beep starting with its flash to 2 ms on both sides of the
// cut (a file's sound read a frame past its last picture put every later
// beep a frame late), for the whole recording, a range across the cut, one
// ending on the second file's first frame and one within the second file.
TEST(ExportPipeline, SoundAcrossTheFilesOfASplitRecordingStaysInStepWithItsPictures)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    struct File {
        int frames;
        std::vector<int> beepFrames; // the file's own frames
    };
    const File files[] = { { 90, { 20, 70 } }, { 60, { 10, 40 } } };
    struct Range {
        const char* name;
        int first, last;
    };
    const Range ranges[] = {
        { "whole", 0, 149 },
        { "across_the_cut", 45, 134 },
        { "to_the_second_file_s_first_frame", 60, 90 },
        { "within_the_second_file", 95, 149 },
    };
    for (const int rate : { 48000, 44100 }) {
        SCOPED_TRACE(rate);
        QStringList paths;
        std::vector<int> beeps; // on the recording's time line
        int frames = 0;
        for (const File& file : files) {
            vetest::TestVideoSpec spec;
            spec.width = 256;
            spec.height = 128;
            spec.frames = file.frames;
            spec.gop = 30;
            spec.sampleRate = rate;
            spec.firstIndex = frames;
            spec.beepFrames = file.beepFrames;
            const std::string path = dir.path().toStdString() + "/part" + std::to_string(paths.size()) + "_"
                + std::to_string(rate) + ".mp4";
            std::string error;
            ASSERT_TRUE(vetest::writeTestVideo(path, spec, &error)) << error;
            ASSERT_TRUE(
                cf::appendBoxes(path, cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo") }))));
            paths << QString::fromStdString(path);
            for (const int b : file.beepFrames) {
                beeps.push_back(frames + b);
            }
            frames += file.frames;
        }
        for (const Range& r : ranges) {
            SCOPED_TRACE(r.name);
            const QString name = QStringLiteral("%1_%2").arg(QString::fromLatin1(r.name)).arg(rate);
            const QString out = exportRange(paths, dir.path(), name.toLatin1().constData(), frames, r.first, r.last);
            ASSERT_FALSE(out.isEmpty());
            ASSERT_NO_FATAL_FAILURE(expectSoundInStep(out, r.first, r.last, beeps, 2, nullptr, rate));
        }
    }
}

// A range that ends before its recording's sound begins has a sound track
// all the same: silence as long as its pictures, however far the sound
// begins: a second after the range; a hundred seconds after the first
// picture, in a recording whose pictures go on to it (the sound reader meets
// no sound before it has passed the range by 96 s); and a hundred seconds
// after the first picture of a recording of four seconds, its two or four
// channels to as many in the export.
TEST(ExportPipeline, ARangeBeforeTheSoundBeginsHasASilentTrackAsLongAsItsPictures)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    struct Recording {
        const char* name;
        int frames;
        double firstSound, soundSeconds; // the sound's length: below 0, to the last picture's end
        int channels;
        int first, last;
    };
    const Recording recordings[] = {
        { "a_second_later", 60, 1.0, -1.0, 2, 5, 24 }, // sound from frame 30 on
        { "a_hundred_seconds_later", 3060, 100.0, -1.0, 2, 0, 119 }, // sound from frame 3000 on
        { "after_the_pictures", 120, 100.0, 2.0, 2, 0, 119 },
        { "four_channels_after_the_pictures", 120, 100.0, 2.0, 4, 0, 119 },
    };
    for (const Recording& rec : recordings) {
        SCOPED_TRACE(rec.name);
        vetest::TestVideoSpec spec;
        spec.width = 256;
        spec.height = 128;
        spec.frames = rec.frames;
        spec.gop = 30;
        spec.firstSoundSeconds = rec.firstSound;
        spec.soundSeconds = rec.soundSeconds;
        spec.channels = rec.channels;
        // A beep in the sound's first second, never in the range.
        spec.beepFrames = { int(rec.firstSound * 30) + 10 };
        const bool four = rec.channels == 4;
        spec.container = four ? "mov" : "mp4"; // a MOV's sound entry tells the four channels
        const std::string clip = dir.path().toStdString() + "/" + rec.name + "." + (four ? "mov" : "mp4");
        std::string error;
        ASSERT_TRUE(vetest::writeTestVideo(clip, spec, &error)) << error;
        if (four) {
            ASSERT_TRUE(tagAsLensPair(clip, spec.height));
        } else {
            ASSERT_TRUE(
                cf::appendBoxes(clip, cf::box("vfix", cf::tagBlock({ cf::textTag("PRODUCT", "Orvane+Tarvo") }))));
        }
        const exporttest::Probe source = exporttest::probe(clip);
        ASSERT_TRUE(source.ok) << source.error.toStdString();
        ASSERT_EQ(source.audioStreams, 1) << "the recording has its sound";
        const QString out
            = exportRange(clip, dir.path(), rec.name, spec.frames, rec.first, rec.last, [&](Export& e) {
                  e.output.ambisonicAudio = four;
                  e.config.optical_flow_on = e.config.with_optical_flow_on = false;
              });
        ASSERT_FALSE(out.isEmpty());
        std::vector<float> sound;
        ASSERT_NO_FATAL_FAILURE(
            expectSoundInStep(out, rec.first, rec.last, spec.beepFrames, rec.channels, &sound));
        ASSERT_FALSE(sound.empty());
        float loudest = 0.f;
        for (const float v : sound) {
            loudest = std::max(loudest, std::fabs(v));
        }
        EXPECT_LT(loudest, 1e-3f);
    }
}

// An export of a name that already holds a complete file: a cancelled one
// keeps its frames beside it under a partial name, a failed one leaves
// nothing; the earlier file is the same to the byte after both.
TEST(ExportPipeline, AnEarlierFileSurvivesACancelledAndAFailedExportOfItsName)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    QTemporaryDir dir;
    const std::string clip = writeClip(dir);
    const QString same = dir.path() + "/same.mp4";
    QByteArray earlier;
    {
        Export e = prepareExport(clip, dir.path(), "same");
        Reports reports;
        DataManager::instance()->startStitch(e.config, e.output);
        ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
        ASSERT_EQ(reports.finished.count(), 1);
        QFile file(same);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        earlier = file.readAll();
        ASSERT_GT(earlier.size(), 0);
    }
    auto workingLeft = [&] {
        return !QDir(dir.path()).entryList({ "*.writing" }, QDir::Files | QDir::Hidden).isEmpty();
    };
    auto unchanged = [&] {
        QFile file(same);
        return file.open(QIODevice::ReadOnly) && file.readAll() == earlier;
    };
    {
        // A long clip, so that the cancel surely comes before its end.
        const std::string longClip = writeClip(dir, 300);
        Export e = prepareExport(longClip, dir.path(), "same", 300);
        Reports reports;
        QSignalSpy progress(DataManager::instance(), &DataManager::setWriterProgress);
        DataManager::instance()->startStitch(e.config, e.output);
        ASSERT_TRUE(waitFor([&] { return progress.count() >= 5 || reports.total() > 0; }));
        DataManager::instance()->stopStitch();
        ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
        waitFor([] { return false; }, 500);
        EXPECT_EQ(reports.canceled.count(), 1);
        EXPECT_EQ(reports.total(), 1);
        EXPECT_TRUE(unchanged());
        const exporttest::Probe probe = exporttest::probe(dir.path().toStdString() + "/same (partial).mp4");
        ASSERT_TRUE(probe.ok) << probe.error.toStdString();
        EXPECT_GE(probe.videoFrames, 5);
        EXPECT_LT(probe.videoFrames, 300);
        EXPECT_FALSE(workingLeft());
    }
    {
        // The rendered frames do not fit the output size: the writer fails.
        Export e = prepareExport(clip, dir.path(), "same");
        e.output.width = 128;
        e.output.height = 64;
        Reports reports;
        DataManager::instance()->startStitch(e.config, e.output);
        ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
        waitFor([] { return false; }, 500);
        EXPECT_EQ(reports.failed.count(), 1);
        EXPECT_EQ(reports.total(), 1);
        EXPECT_TRUE(unchanged());
        QString detail;
        EXPECT_EQ(exportfailure::take(e.output.taskId, &detail), exportfailure::WriteFailed);
        EXPECT_EQ(detail, dir.path() + "/same.mp4");
        EXPECT_FALSE(workingLeft());
        // Nothing but the earlier file and the cancelled frames beside the source clips.
        QStringList outputs = QDir(dir.path()).entryList({ "*.mp4" }, QDir::Files, QDir::Name);
        outputs = outputs.filter(QRegularExpression("^same"));
        EXPECT_EQ(outputs, (QStringList { "same (partial).mp4", "same.mp4" }));
    }
    {
        // A missing output folder: nothing is read, the task is told, the pending flag cleared.
        Export e = prepareExport(clip, dir.path() + "/missing", "nowhere");
        Reports reports;
        DataManager::instance()->startStitch(e.config, e.output);
        ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
        EXPECT_EQ(reports.failed.count(), 1);
        EXPECT_TRUE(waitFor([] { return !DataManager::instance()->isStitchStarting(); }, 5000));
        EXPECT_EQ(exportfailure::take(e.output.taskId), exportfailure::FolderGone);
    }
}

TEST(ExportPipeline, CoordinatorWiring)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    // 23 connections of their own plus the render worker's three tracking
    // slots; detection and bias estimation are not there yet.
    EXPECT_GE(p.core->connectionCount(), 26);
    EXPECT_LE(p.core->connectionCount(), 28);
    ASSERT_TRUE(p.core->sourceReader() && p.core->renderWorker() && p.core->writerWorker() && p.core->audioWorker());
    EXPECT_EQ(p.core->writerWorker()->thread(), p.core->writerWorker());
    EXPECT_TRUE(waitFor([&] { return p.core->renderWorker()->isInitialized(); }, 30000));
}

// DataManager's tracking signals reach the run on the render thread: a start
// records a new segment at the item's current frame, stop and exit change the
// run's state, and a start on the last frame is refused.
TEST(ExportPipeline, TrackingSignalsDriveTheRenderThreadsRun)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();
    ASSERT_TRUE(waitFor([&] { return render->isInitialized(); }, 30000));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string clip = writeClip(dir);
    Export e = prepareExport(clip, dir.path(), "tracked");
    const int frames = static_cast<int>(e.config.source_info.frame_count);
    ASSERT_GT(frames, 6);
    DataManager* dm = DataManager::instance();
    dm->clear();
    e.config.cur_frm_idx = 5;
    dm->addRenderConfig(e.config, false);
    QSignalSpy ended(dm, &DataManager::trackingEnded);

    emit dm->startTracking(cv::Rect_<int>(3, 4, 20, 10));
    ASSERT_TRUE(waitFor([&] { return render->trackingState() == trackingrun::Starting; }, 10000));
    RenderConfig stored = dm->getCurRenderConfig();
    ASSERT_EQ(stored.track_segments.size(), 1u);
    EXPECT_EQ(stored.track_segments[0].start_idx, 5);
    EXPECT_EQ(stored.track_segments[0].valid_start_idx, 5);
    EXPECT_EQ(stored.track_segments[0].preprare_bbox, cv::Rect(3, 4, 20, 10));

    emit dm->stopTracking();
    EXPECT_TRUE(waitFor([&] { return render->trackingState() == trackingrun::Stopping; }, 10000));
    emit dm->exitTracking();
    EXPECT_TRUE(waitFor([&] { return render->trackingState() == trackingrun::Idle; }, 10000));
    EXPECT_EQ(ended.count(), 0);
    dm->stopStitch();

    // On the last frame nothing is left to track: refused, the user interface told.
    stored = dm->getCurRenderConfig();
    stored.cur_frm_idx = frames - 1;
    dm->updateCurRenderConfig(stored, false, false);
    emit dm->startTracking(cv::Rect_<int>(3, 4, 20, 10));
    ASSERT_TRUE(waitFor([&] { return ended.count() > 0; }, 10000));
    EXPECT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_EQ(render->trackingState(), trackingrun::Idle);
    EXPECT_EQ(dm->getCurRenderConfig().track_segments.size(), 1u);
    waitFor([] { return false; }, 300);
    dm->clear();
}

TEST(ExportPipeline, SoundIsRoutedByJobTypeAndOutput)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    AudioWorker* audio = p.core->audioWorker();
    std::atomic<int> handed { 0 }, ends { 0 };
    QObject::connect(
        audio, &AudioWorker::processAudioFinished, audio,
        [&](QSharedPointer<RenderJob> job) { ++(job->jobType == RenderJob::JOB_END ? ends : handed); },
        Qt::DirectConnection);
    // Playback sound belongs to the current item; an export's to the item it exports.
    DataManager* dm = DataManager::instance();
    dm->clear();
    RenderConfig playing;
    playing.source_info.uuid = QStringLiteral("playing");
    playing.source_info.source_index = 0;
    dm->addRenderConfig(playing, false);
    auto sound = [](RenderJob::JobType type, int outputType, const char* uuid = "playing") {
        OutputInfo out;
        out.outputType = outputType;
        RenderConfig config;
        config.source_info.uuid = QString::fromLatin1(uuid);
        auto job = RenderJob::makeRenderJob(config, out, 0, 10, type, false);
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->mediaType = 1;
        unit->frame = av_frame_alloc();
        unit->frame->format = AV_SAMPLE_FMT_FLT;
        unit->frame->sample_rate = 48000;
        unit->frame->nb_samples = 1024;
        av_channel_layout_default(&unit->frame->ch_layout, 2);
        EXPECT_EQ(av_frame_get_buffer(unit->frame, 0), 0);
        job->avData = unit;
        return job;
    };
    struct Case {
        const char* name;
        RenderJob::JobType type;
        int output;
        int handed;
        const char* uuid;
    };
    const Case cases[] = {
        { "preview frame", RenderJob::JOB_PREVIEW, OutputInfo::OUTPUT_VIDEO, 0, "playing" },
        { "re-render", RenderJob::JOB_REFRESH, OutputInfo::OUTPUT_VIDEO, 0, "playing" },
        { "playback", RenderJob::JOB_PLAY, OutputInfo::OUTPUT_VIDEO, 1, "playing" },
        { "playback of an item left", RenderJob::JOB_PLAY, OutputInfo::OUTPUT_VIDEO, 0, "left" },
        { "video export", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_VIDEO, 1, "exported" },
        { "photo export", RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_IMAGE, 0, "exported" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handed = 0;
        auto job = sound(c.type, c.output, c.uuid);
        QMetaObject::invokeMethod(
            p.core.get(), "readerFrameReady", Qt::QueuedConnection, Q_ARG(QSharedPointer<RenderJob>, job));
        waitFor([&] { return handed.load() >= 1; }, c.handed ? 10000 : 300);
        EXPECT_EQ(handed.load(), c.handed);
    }
    // The end of reading reaches the audio worker for a video output only
    // (an export's after the render worker has passed it).
    struct End {
        RenderJob::JobType type;
        int output;
    };
    for (const End& e : { End { RenderJob::JOB_PLAY, OutputInfo::OUTPUT_IMAGE },
             End { RenderJob::JOB_PLAY, OutputInfo::OUTPUT_VIDEO },
             End { RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_IMAGE },
             End { RenderJob::JOB_EXPORT, OutputInfo::OUTPUT_VIDEO } }) {
        SCOPED_TRACE(e.type == RenderJob::JOB_PLAY ? "playback" : "export");
        const int output = e.output;
        ends = 0;
        auto end = sound(e.type, output);
        end->avData.reset();
        QMetaObject::invokeMethod(
            p.core.get(), "readerFinished", Qt::QueuedConnection, Q_ARG(QSharedPointer<RenderJob>, end));
        const bool video = output == OutputInfo::OUTPUT_VIDEO;
        // The coordinator marks the job first; on a loaded machine that can
        // take longer than the short wait for an end that must not come.
        waitFor([&] { return end->jobType == RenderJob::JOB_END; }, 10000);
        waitFor([&] { return ends.load() >= 1; }, video ? 10000 : 300);
        EXPECT_EQ(ends.load(), video ? 1 : 0);
        EXPECT_EQ(end->jobType, RenderJob::JOB_END);
    }
    dm->clear();
}

namespace {

// Wraps the render worker's layout renderer: `before(frame)` runs on the render
// thread before each export frame is drawn (a delay, a damaged source, ...).
void hookRenderer(RenderWorker* render, std::function<void(int)> before)
{
    RenderWorker::LayoutRenderer inner = render->layoutRenderer();
    render->setLayoutRenderer(
        [inner, before](RenderJob& job, velmor::RingFrameBuffer& lenses, velmor::FrameBuffer& out) {
            if (job.jobType == RenderJob::JOB_EXPORT) {
                before(job.cur_idx);
            }
            return inner(job, lenses, out);
        });
}

// The working file an export writes before the file takes its final name.
bool workingFileLeft(const QString& folder)
{
    return !QDir(folder).entryList({ "*.writing" }, QDir::Files | QDir::Hidden).isEmpty();
}

} // namespace

// A render thread that takes longer than the readers' idle limit for its
// frames is waited for as long as it works: the export is complete. A
// pipeline that stops working (here: said so by its activity probe) makes the
// reader give up, and the export then fails: no finish report, nothing under
// its name (only a complete export takes it), no working file left.
TEST(ExportPipeline, ReadersWaitForAWorkingRendererAndAStallFailsTheExport)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();
    ASSERT_TRUE(waitFor([&] { return render->isInitialized(); }, 30000));
    constexpr int frames = 12;
    QTemporaryDir dir;
    const std::string clip = writeClip(dir, frames);
    // Three slow frames, each six times the readers' idle limit.
    p.core->sourceReader()->setIdleLimits(200, 200);
    hookRenderer(render, [](int frame) {
        if (frame < 3) {
            QThread::msleep(1200);
        }
    });
    struct Case {
        const char* name;
        bool pipelineSaysWorking; // false: the probe reports a stopped pipeline
        bool finished;
    };
    const Case cases[] = {
        { "slow but working", true, true },
        { "stalled", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.pipelineSaysWorking) {
            p.core->sourceReader()->setPipelineActivity([] { return false; });
        }
        const QString name = c.finished ? "slow" : "stalled";
        Export e = prepareExport(clip, dir.path(), name, frames);
        Reports reports;
        DataManager::instance()->startStitch(e.config, e.output);
        ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
        waitFor([] { return false; }, 500);
        EXPECT_EQ(reports.total(), 1);
        EXPECT_EQ(reports.finished.count(), c.finished ? 1 : 0);
        EXPECT_EQ(reports.failed.count(), c.finished ? 0 : 1);
        const QString path = dir.path() + "/" + name + ".mp4";
        if (c.finished) {
            const exporttest::Probe probe = exporttest::probe(path.toStdString());
            ASSERT_TRUE(probe.ok) << probe.error.toStdString();
            EXPECT_EQ(probe.videoFrames, frames);
        } else {
            EXPECT_FALSE(QFile::exists(path));
        }
        EXPECT_FALSE(workingFileLeft(dir.path()));
    }
}

// A source file that breaks off while it is being exported (cut short on the
// disk after the reader opened it) fails the export instead of finishing it
// with the frames read so far: no file is left, and the queue learns why.
TEST(ExportPipeline, ASourceThatBreaksOffMidwayFailsTheExport)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();
    ASSERT_TRUE(waitFor([&] { return render->isInitialized(); }, 30000));
    constexpr int frames = 60;
    QTemporaryDir dir;
    const std::string clip = writeClip(dir, frames);
    const auto size = std::filesystem::file_size(clip);
    std::atomic<bool> cut { false };
    hookRenderer(render, [&](int frame) {
        if (frame == 10 && !cut.exchange(true)) {
            std::filesystem::resize_file(clip, size / 2);
        }
    });
    Export e = prepareExport(clip, dir.path(), "broken", frames);
    Reports reports;
    DataManager::instance()->startStitch(e.config, e.output);
    ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
    waitFor([] { return false; }, 500);
    ASSERT_TRUE(cut.load());
    EXPECT_EQ(reports.finished.count(), 0);
    EXPECT_EQ(reports.failed.count(), 1);
    EXPECT_EQ(reports.total(), 1);
    EXPECT_FALSE(QFile::exists(dir.path() + "/broken.mp4"));
    EXPECT_FALSE(workingFileLeft(dir.path()));
    QString detail;
    EXPECT_EQ(exportfailure::take(e.output.taskId, &detail), exportfailure::SourceEndsEarly);
    EXPECT_EQ(detail, QString::fromStdString(clip));
}

// While an export runs, its file exists only under a hidden working name in
// the output folder; the final name appears when it is finished. A working
// file left by an earlier export of the same output (a killed process) is
// removed when that output is written again.
TEST(ExportPipeline, FileTakesItsNameWhenFinished)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    RenderWorker* render = p.core->renderWorker();
    ASSERT_TRUE(waitFor([&] { return render->isInitialized(); }, 30000));
    constexpr int frames = 8;
    QTemporaryDir dir;
    const std::string clip = writeClip(dir, frames);
    const QString final = dir.path() + "/named.mp4";
    const QString working = dir.path() + "/.named.mp4.writing";
    {
        // What a killed export leaves behind: the start of a movie as the
        // muxer writes it (its file type box, its padding box and the media
        // data's header), then frames without an index.
        QFile stale(working);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        const QByteArray start(
            "\0\0\0\x20" "ftypisom\0\0\x02\0isomiso2avc1mp41" "\0\0\0\x08" "free" "\0\0\0\0" "mdat", 48);
        ASSERT_EQ(stale.write(start + "stale frames"), 60);
    }
    std::atomic<int> seenFinal { 0 }, seenWorking { 0 };
    hookRenderer(render, [&](int frame) {
        if (frame == 4) {
            seenFinal = QFile::exists(final) ? 1 : 2;
            QFile file(working);
            seenWorking = file.open(QIODevice::ReadOnly) && !file.readAll().contains("stale frames") ? 1 : 2;
        }
    });
    Export e = prepareExport(clip, dir.path(), "named", frames);
    Reports reports;
    DataManager::instance()->startStitch(e.config, e.output);
    ASSERT_TRUE(waitFor([&] { return reports.total() > 0; }));
    ASSERT_EQ(reports.finished.count(), 1);
    EXPECT_EQ(seenFinal.load(), 2); // not there while writing
    EXPECT_EQ(seenWorking.load(), 1); // the export's own working file, not the stale one
    EXPECT_EQ(exporttest::probe(final.toStdString()).videoFrames, frames);
    EXPECT_FALSE(QFile::exists(working));
}

// Logos within the 8192 x 8192 rule past the ordinary picture budget, made
// here (a 6000 x 6000 PNG, an 8000 x 6000 JPEG photo), are drawn at the
// nadir of the exported video: a frame read back by ffmpeg shows their
// colour over the lowest 30 degrees. A stored logo that became a picture past
// the rule leaves the export finished without it, and the renderer reports
// it (with its size) for the user, once.
TEST(ExportPipeline, LargeLogosAreDrawnIntoTheExportAndOneTooLargeIsReported)
{
    Pipeline p;
    ASSERT_TRUE(p.gl.isValid()) << p.gl.error();
    constexpr int frames = 6;
    QTemporaryDir dir;
    const std::string clip = writeClip(dir, frames);
    const QString png = dir.filePath("logo6000.png");
    const QString jpeg = dir.filePath("photo8000x6000.jpg");
    ASSERT_TRUE(fixtures::writeLogoPng6000(png, QColor(255, 0, 0)));
    ASSERT_TRUE(fixtures::writePhotoJpeg8000x6000(jpeg, QColor(0, 0, 255)));
    // Reported on the render thread, received on this one.
    QList<QList<QVariant>> reads;
    QObject receiver;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_logoRead, &receiver,
        [&](const QString& path, int fault, const QSize& size) { reads.append({ path, fault, size }); });

    // The middle frame of an export, as BGR pixels.
    auto frameOf = [&](const QString& video) {
        const QString still = video + ".png";
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
            { "-v", "error", "-y", "-i", video, "-vf", "select=eq(n\\,3)", "-frames:v", "1", still });
        EXPECT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0)
            << ffmpeg.readAllStandardError().toStdString();
        return cv::imread(still.toStdString(), cv::IMREAD_COLOR);
    };
    auto exportWith = [&](const QString& logo, const QString& name) {
        Export e = prepareExport(clip, dir.path(), name, frames);
        e.config.logo_path = logo.toStdString();
        e.config.logo_fov = 60.0f;
        e.config.logo_is_top = false;
        Reports reports;
        DataManager::instance()->startStitch(e.config, e.output);
        EXPECT_TRUE(waitFor([&] { return reports.total() > 0; }));
        EXPECT_EQ(reports.finished.count(), 1) << name.toStdString();
        return frameOf(dir.filePath(name + ".mp4"));
    };
    // 128 rows span 180 degrees: the logo's disc reaches 30 degrees from the
    // nadir (21 rows); the lowest 16 rows are all logo.
    const cv::Mat plain = exportWith(QString(), "plain");
    ASSERT_FALSE(plain.empty());
    const struct {
        const char* name;
        QString logo;
        cv::Scalar bgr;
        QSize size;
    } cases[] = { { "png", png, cv::Scalar(0, 0, 255), QSize(6000, 6000) },
        { "jpeg", jpeg, cv::Scalar(255, 0, 0), QSize(8000, 6000) } };
    for (const auto& c : cases) {
        const cv::Mat frame = exportWith(c.logo, QString::fromLatin1(c.name));
        ASSERT_FALSE(frame.empty()) << c.name;
        const cv::Scalar nadir = cv::mean(frame.rowRange(frame.rows - 16, frame.rows));
        EXPECT_LE(cv::norm(nadir - c.bgr), 40.0) << c.name << ": " << nadir;
        // Above the logo the picture is the one exported without it.
        const cv::Scalar above = cv::mean(frame.rowRange(0, frame.rows - 28));
        EXPECT_LE(cv::norm(above - cv::mean(plain.rowRange(0, plain.rows - 28))), 4.0) << c.name;
        ASSERT_TRUE(waitFor([&] { return !reads.isEmpty(); }, 5000));
        const QList<QVariant> read = reads.takeLast();
        EXPECT_EQ(read.at(0).toString(), c.logo);
        EXPECT_EQ(read.at(1).toInt(), 0) << c.name;
        EXPECT_EQ(read.at(2).toSize(), c.size);
    }

    // The photo's file became a picture past the rule.
    reads.clear();
    {
        QFile f(jpeg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(fixtures::pngClaiming(12000, 12000));
    }
    const cv::Mat without = exportWith(jpeg, "grown");
    ASSERT_FALSE(without.empty());
    EXPECT_LE(cv::norm(cv::mean(without) - cv::mean(plain)), 4.0) << "finished, without the logo";
    waitFor([] { return false; }, 300);
    ASSERT_EQ(reads.count(), 1);
    EXPECT_EQ(reads.at(0).at(0).toString(), jpeg);
    EXPECT_EQ(reads.at(0).at(1).toInt(), 4) << "past the side rule";
    EXPECT_EQ(reads.at(0).at(2).toSize(), QSize(12000, 12000));
}

// The writer's thread is stuck in a write (a share that stopped answering)
// as the pipeline goes: the teardown leaves the writer behind after the grace
// time. Every pipeline's writer reports its progress through the store, and
// the next pipeline's render worker paces its exports by it. Let go, the
// writer left behind writes its frame but reports nothing: the next render
// worker's pace stays its own writer's. Its thread then ends.
namespace {

// Starts an export named `name` whose writer's thread stops where the
// test's hook holds it (`held` entered), and ends the export's pipeline
// meanwhile: the teardown leaves the writer behind after the grace time.
// Null, with a failure, when it was not left behind.
WriterWorker* writerLeftBehind(
    const std::string& clip, const QString& folder, const QString& name, const std::shared_ptr<vetest::HeldWork>& held)
{
    WriterWorker* writer = nullptr;
    const int stuckBefore = velmor::stuckwork::count();
    {
        Pipeline p;
        EXPECT_TRUE(p.gl.isValid()) << p.gl.error();
        if (!p.gl.isValid()) {
            return nullptr;
        }
        writer = p.core->writerWorker();
        Export e = prepareExport(clip, folder, name);
        DataManager::instance()->startStitch(e.config, e.output);
        EXPECT_TRUE(waitFor([&] { return held->entered.load(); }, 120000)) << "the writer never reached its hold";
    }
    // Left behind, the writer is never freed: it may be looked at after.
    EXPECT_GT(velmor::stuckwork::count(), stuckBefore) << "the stuck writer was not left behind";
    return held->entered.load() && velmor::stuckwork::count() > stuckBefore ? writer : nullptr;
}

// Lets the held writer go and takes the writer's test hooks away, whichever
// way a test ends.
struct ResetHooks {
    std::shared_ptr<vetest::HeldWork> held;
    ~ResetHooks()
    {
        held->release = true;
        WriterWorker::setWriteFaultForTests({});
        WriterWorker::setBeforeFinalNameForTests({});
    }
};

} // namespace

TEST(ExportPipeline, AWriterLeftBehindReportsNoProgressToTheNextPipeline)
{
    QTemporaryDir dir;
    const std::string clip = writeClip(dir);
    // Shared with the writer's thread, which ends after the test body.
    const auto held = std::make_shared<vetest::HeldWork>();
    const ResetHooks reset { held };
    constexpr int kHeldFrame = 3;
    WriterWorker::setWriteFaultForTests([held](int frame) {
        if (frame == kHeldFrame && !held->entered.load()) {
            held->hold(); // the writer's thread alone asks: once
        }
        return 0;
    });
    DataManager* dm = DataManager::instance();
    WriterWorker* writer = writerLeftBehind(clip, dir.path(), "held", held);
    ASSERT_TRUE(writer);

    Pipeline next;
    ASSERT_TRUE(next.gl.isValid()) << next.gl.error();
    RenderWorker* render = next.core->renderWorker();
    const int pace = render->writerProgress();
    QObject context;
    std::atomic<int> reported { 0 };
    std::atomic<int> written { 0 };
    QObject::connect(dm, &DataManager::setWriterProgress, &context, [&reported](int) { ++reported; }, Qt::DirectConnection);
    QObject::connect(
        writer, &WriterWorker::writeFrameFinished, &context, [&written](QSharedPointer<RenderJob>) { ++written; },
        Qt::DirectConnection);
    held->release = true;
    ASSERT_TRUE(waitFor([&] { return held->left.load(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return written.load() > 0; }, 10000)) << "the held frame was not written";
    EXPECT_TRUE(waitFor([&] { return writer->isFinished(); }, 10000)) << "the writer's thread runs on";
    waitFor([] { return false; }, 300);
    QObject::disconnect(writer, nullptr, &context, nullptr);
    EXPECT_EQ(reported.load(), 0) << "the writer left behind reported its progress through the store";
    EXPECT_EQ(render->writerProgress(), pace) << "the next pipeline's render worker took the progress of the writer left behind";
}

// The writer left behind is held as its finished export is about to take
// its name, and another file takes that name meanwhile: let go, the export
// is kept under a numbered name as usual, but the writer tells the queue
// nothing of it. A name noted under the task's identifier would be taken by
// the next run of the same task, whose row would then name this file.
TEST(ExportPipeline, AWriterLeftBehindNotesNothingForTheQueue)
{
    QTemporaryDir dir;
    const std::string clip = writeClip(dir);
    const auto held = std::make_shared<vetest::HeldWork>();
    const ResetHooks reset { held };
    WriterWorker::setBeforeFinalNameForTests([held](const QString&) { held->hold(); });
    const QString task = QStringLiteral("named-meanwhile");
    WriterWorker* writer = writerLeftBehind(clip, dir.path(), task, held);
    ASSERT_TRUE(writer);
    const QString finalPath = dir.path() + "/" + task + ".mp4";
    {
        QFile other(finalPath);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("another export");
    }
    held->release = true;
    ASSERT_TRUE(waitFor([&] { return held->left.load(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return writer->isFinished(); }, 10000)) << "the writer's thread runs on";
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(QFile::exists(dir.path() + "/" + task + "(1).mp4")) << "the finished export was not kept";
    const QString noted = exportfailure::takeWrittenAs(task);
    EXPECT_TRUE(noted.isEmpty()) << "the writer left behind told the queue its file: " << noted.toStdString();
    QString detail;
    EXPECT_EQ(exportfailure::take(task, &detail), exportfailure::Unknown) << detail.toStdString();
}
