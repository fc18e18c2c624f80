// Reader: probing videos and stills, single-frame reads with and without
// seeking, range reads with lost frames, two tracks, cancel, stalls and
// damaged files.

#include "app/sourcereader/reader.h"
#include "sourcereader_fixtures.h"

#include "media_io/ffmpeg/avdata.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "dngfixture/dngfixture.h"

#include <cmath>
#include <fstream>
#include <numeric>

using srtest::drawnIndex;
using velmor::ffmpeg::AVData;

namespace {

class Files {
public:
    static Files& get()
    {
        static Files files;
        return files;
    }
    QTemporaryDir dir;
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    std::string h264, hevc10, prores, twoTracks, bframes;

private:
    Files()
    {
        const std::string d = dir.path().toStdString();
        vetest::TestVideoSpec spec;
        spec.frames = 45;
        spec.gop = 10;
        h264 = srtest::writeVideo(d, "h264.mp4", spec);
        vetest::TestVideoSpec b = spec;
        b.maxBFrames = 2;
        b.audio = false;
        bframes = srtest::writeVideo(d, "bframes.mp4", b);
        vetest::TestVideoSpec h = spec;
        h.videoCodec = "libx265";
        h.frames = 12;
        h.audio = false;
        h.width = 128;
        h.height = 64;
        hevc10 = srtest::writeVideo(d, "hevc.mp4", h);
        vetest::TestVideoSpec p = spec;
        p.videoCodec = "prores_ks";
        p.container = "mov";
        p.frames = 5;
        p.audio = false;
        prores = srtest::writeVideo(d, "prores.mov", p);
        vetest::TestVideoSpec t = spec;
        t.videoStreams = 2;
        t.frames = 12;
        t.audio = false;
        twoTracks = srtest::writeVideo(d, "two.mp4", t);
    }
};

QStringList one(const std::string& path)
{
    return QStringList { QString::fromStdString(path) };
}

struct Range {
    std::vector<std::shared_ptr<AVData>> units;
    int finished = 0;
    std::vector<QString> errors;
};

Range readRange(Reader& reader, int start, int end, const std::function<void(Reader&, const AVData&)>& onUnit = {})
{
    Range range;
    QObject::connect(&reader, &Reader::subreaderFrameReady, [&](std::shared_ptr<AVData> unit, int) {
        range.units.push_back(unit);
        if (onUnit) {
            onUnit(reader, *unit);
        }
    });
    QObject::connect(&reader, &Reader::subreaderFinished, [&](int) { ++range.finished; });
    QObject::connect(&reader, &Reader::readerError, [&](int, QString message) { range.errors.push_back(message); });
    reader.readRangeToStitch(start, end);
    QObject::disconnect(&reader, nullptr, nullptr, nullptr);
    return range;
}

// The first channel of a range's sound units, and the time of the first.
void firstChannel(const Range& range, int rate, std::vector<float>& sound, double& firstSeconds)
{
    for (const auto& unit : range.units) {
        ASSERT_NE(unit->mediaType, 0);
        ASSERT_TRUE(unit->frame);
        ASSERT_EQ(unit->frame->format, AV_SAMPLE_FMT_FLT);
        ASSERT_EQ(unit->frame->sample_rate, rate);
        if (sound.empty()) {
            firstSeconds = unit->seconds;
        }
        const int channels = unit->frame->ch_layout.nb_channels;
        const float* samples = reinterpret_cast<const float*>(unit->frame->data[0]);
        for (int k = 0; k < unit->frame->nb_samples; ++k) {
            sound.push_back(samples[k * channels]);
        }
    }
}

bool openVideo(Reader& reader, const std::string& path)
{
    QMap<QString, EM_IMPORT_ERROR_CODE> errors;
    if (!reader.getSourceInfo(one(path), 0, SourceInfo::MEDIA_TYPE_VIDEO, errors)) {
        return false;
    }
    reader.m_sourceInfo.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    return reader.openReader(one(path), 0, 0, SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::DECODE_DEVICE_CPU,
        SourceInfo::DECODE_OUTPUT_DEFAULT);
}

// The ffmpeg tool's answer for the first video stream of `path`: its
// start time and its frames counted by decoding; a negative count when it
// fails.
struct Probed {
    double start = 0.0;
    long long frames = -1;
};

Probed probeVideo(const std::string& path)
{
    QProcess p;
    p.start("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=start_time,nb_read_frames",
            "-of", "csv=p=0", QString::fromStdString(path) });
    Probed probed;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        return probed;
    }
    const QStringList fields = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(',');
    if (fields.size() == 2) {
        probed.start = fields[0].toDouble();
        probed.frames = fields[1].toLongLong();
    }
    return probed;
}

// Rewrites `from` into `to` with the ffmpeg tool's stream copy; `before`
// goes ahead of the input (its demuxer), `after` ahead of the output.
bool remux(const std::string& from, const std::string& to, const QStringList& before, const QStringList& after)
{
    QProcess p;
    p.start("ffmpeg",
        QStringList { "-v", "error", "-y" } + before + QStringList { "-i", QString::fromStdString(from), "-c", "copy" }
            + after + QStringList { QString::fromStdString(to) });
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

} // namespace

TEST(ReaderLayout, VideoLayoutByFrameSizeRateAndTracks)
{
    struct Case {
        int w, h;
        double fps;
        int tracks;
        SourceInfo::SourceLayout layout;
        int lensW, lensH;
    };
    const Case cases[] = {
        { 5760, 2880, 29.97, 1, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, 2880, 2880 },
        { 3840, 1920, 60, 1, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, 1920, 1920 },
        { 3840, 1920, 60, 2, SourceInfo::SOURCE_LAYOUT_SINGLE, 3840, 3840 },
        { 2880, 1440, 50, 1, SourceInfo::SOURCE_LAYOUT_SINGLE, 2880, 2880 },
        { 2880, 1440, 30, 1, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, 1440, 1440 },
        { 1440, 2880, 59.94, 1, SourceInfo::SOURCE_LAYOUT_SINGLE, 2880, 2880 },
        { 1920, 1920, 60, 1, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, 1920, 1920 },
        { 1920, 1920, 30, 1, SourceInfo::SOURCE_LAYOUT_SINGLE, 1920, 1920 },
        { 1000, 3000, 30, 1, SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM, 1000, 1500 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "@" << c.fps << " tracks " << c.tracks);
        SourceInfo::SourceLayout layout = SourceInfo::SOURCE_LAYOUT_SINGLE;
        int w = 0, h = 0;
        Reader::videoLayout(c.w, c.h, c.fps, c.tracks, layout, w, h);
        EXPECT_EQ(layout, c.layout);
        EXPECT_EQ(w, c.lensW);
        EXPECT_EQ(h, c.lensH);
    }
}

TEST(ReaderLayout, StillLayoutBitDepthAndDeviceRules)
{
    struct Still {
        int w, h;
        SourceInfo::SourceLayout layout;
        int lensW, lensH;
    };
    for (const Still& c : { Still { 4000, 3000, SourceInfo::SOURCE_LAYOUT_SINGLE, 4000, 3000 },
             Still { 7680, 3840, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE, 3840, 3840 },
             Still { 2000, 3800, SourceInfo::SOURCE_LAYOUT_TOP_BOTTOM, 2000, 1900 } }) {
        SourceInfo::SourceLayout layout;
        int w = 0, h = 0;
        Reader::stillLayout(c.w, c.h, layout, w, h);
        EXPECT_EQ(layout, c.layout) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.lensW);
        EXPECT_EQ(h, c.lensH);
    }
    const std::pair<double, int> levels[] = { { 512, 0 }, { 513, 1 }, { 2048, 1 }, { 4095, 2 }, { 32768, 3 },
        { 65535, 4 } };
    for (const auto& level : levels) {
        EXPECT_EQ(Reader::bitDepthFromWhiteLevel(level.first), level.second) << level.first;
    }
    // Device 7: software for several tracks on an Intel processor, else the platform decoder.
    EXPECT_EQ(Reader::resolveAutoDevice("Intel(R) Core(TM) i7-9750H Cores: 6", 1), SourceInfo::DECODE_DEVICE_PLATFORM);
    EXPECT_EQ(Reader::resolveAutoDevice("Intel(R) Core(TM) i7-9750H Cores: 6", 2), SourceInfo::DECODE_DEVICE_CPU);
    EXPECT_EQ(Reader::resolveAutoDevice("AMD Ryzen 7 Cores: 8", 2), SourceInfo::DECODE_DEVICE_PLATFORM);
    EXPECT_EQ(Reader::resolveAutoDevice("", 1), SourceInfo::DECODE_DEVICE_PLATFORM);
}

TEST(ReaderProbe, VideosOfEachCodec)
{
    Files& f = Files::get();
    Reader reader;
    QMap<QString, EM_IMPORT_ERROR_CODE> errors;
    ASSERT_TRUE(reader.getSourceInfo(one(f.h264), 3, SourceInfo::MEDIA_TYPE_VIDEO, errors));
    EXPECT_TRUE(errors.isEmpty());
    const SourceInfo& info = reader.m_sourceInfo;
    EXPECT_EQ(info.frame_count, 45);
    EXPECT_DOUBLE_EQ(info.video_fps, 30.0);
    EXPECT_DOUBLE_EQ(info.record_fps, 30.0);
    EXPECT_DOUBLE_EQ(info.timestamp_fps, 30.0);
    EXPECT_NEAR(info.duration, 1.5, 0.01);
    EXPECT_EQ(info.frame_width, 224);
    EXPECT_EQ(info.source_layout, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE);
    EXPECT_EQ(info.lens_width, 112);
    EXPECT_EQ(info.bit_depth, 0);
    EXPECT_EQ(info.color_profile, 0);
    EXPECT_TRUE(info.lost_frames.empty());
    EXPECT_EQ(reader.m_videoTrackCount, 1);

    ASSERT_TRUE(reader.getSourceInfo(one(f.hevc10), 0, SourceInfo::MEDIA_TYPE_VIDEO, errors));
    EXPECT_EQ(reader.m_sourceInfo.frame_count, 12);

    ASSERT_TRUE(reader.getSourceInfo(one(f.twoTracks), 0, SourceInfo::MEDIA_TYPE_VIDEO, errors));
    EXPECT_EQ(reader.m_videoTrackCount, 2);

    // ProRes is marked when it is opened: 10-bit class.
    ASSERT_TRUE(openVideo(reader, f.prores));
    EXPECT_TRUE(reader.m_sourceInfo.is_prores);
    EXPECT_EQ(reader.m_sourceInfo.bit_depth, 1);
    EXPECT_EQ(reader.m_sourceInfo.decode_device, SourceInfo::DECODE_DEVICE_CPU);
    ASSERT_TRUE(reader.readAt(4));
    EXPECT_EQ(drawnIndex(*reader.readAt(4)), 4);

    // The automatic choice asks for the platform decoder; without one the
    // reader falls back to software decoding and says so.
    Reader automatic;
    ASSERT_TRUE(automatic.getSourceInfo(one(f.h264), 0, SourceInfo::MEDIA_TYPE_VIDEO, errors));
    ASSERT_TRUE(automatic.openReader(one(f.h264), 0, 0, SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::DECODE_DEVICE_AUTO,
        SourceInfo::DECODE_OUTPUT_DEFAULT));
    EXPECT_EQ(automatic.m_sourceInfo.decode_device, SourceInfo::DECODE_DEVICE_CPU);
    auto unit = automatic.readAt(9);
    ASSERT_TRUE(unit);
    EXPECT_EQ(drawnIndex(*unit), 9);
}

TEST(ReaderProbe, RefusedFilesGiveImportErrorOne)
{
    Files& f = Files::get();
    const std::string garbage = f.path("garbage.mp4");
    std::ofstream(garbage, std::ios::binary) << std::string(5000, '\x5a');
    const std::string cut = f.path("cut.mp4");
    QFile::copy(QString::fromStdString(f.h264), QString::fromStdString(cut));
    ASSERT_TRUE(vetest::truncateFile(cut, 600));
    const std::string empty = f.path("empty.jpg");
    std::ofstream(empty, std::ios::binary) << "";
    const std::string raw = f.path("still.dng");
    std::ofstream(raw, std::ios::binary) << std::string(100, 'x');

    struct Case {
        std::string path;
        SourceInfo::MediaType media;
    };
    const Case cases[] = { { f.path("missing.mp4"), SourceInfo::MEDIA_TYPE_VIDEO },
        { garbage, SourceInfo::MEDIA_TYPE_VIDEO }, { cut, SourceInfo::MEDIA_TYPE_VIDEO },
        { empty, SourceInfo::MEDIA_TYPE_IMAGE }, { garbage, SourceInfo::MEDIA_TYPE_IMAGE },
        { raw, SourceInfo::MEDIA_TYPE_RAW } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Reader reader;
        QMap<QString, EM_IMPORT_ERROR_CODE> errors;
        EXPECT_FALSE(reader.getSourceInfo(one(c.path), 0, c.media, errors));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors.value(QString::fromStdString(c.path)), EM_IMPORT_META_ERROR);
    }
}

TEST(ReaderProbe, StillsAndIntervalSeries)
{
    Files& f = Files::get();
    cv::Mat picture(40, 1921, CV_8UC3, cv::Scalar(10, 200, 30));
    const std::string jpeg = f.path("wide.jpg");
    ASSERT_TRUE(cv::imwrite(jpeg, picture));
    Reader reader;
    QMap<QString, EM_IMPORT_ERROR_CODE> errors;
    ASSERT_TRUE(reader.getSourceInfo(one(jpeg), 0, SourceInfo::MEDIA_TYPE_IMAGE, errors));
    EXPECT_EQ(reader.m_sourceInfo.frame_width, 1921);
    EXPECT_EQ(reader.m_sourceInfo.frame_count, 1);
    EXPECT_EQ(reader.m_sourceInfo.source_layout, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE);
    auto unit = reader.readAt(0);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->image.cols, 1920);
    EXPECT_EQ(unit->image.rows, 40);
    EXPECT_EQ(unit->mediaType, 0);
    EXPECT_TRUE(unit->decoded);

    QStringList series;
    for (int i = 0; i < 4; ++i) {
        const std::string path = f.path("series" + std::to_string(i) + ".png");
        cv::Mat frame(32, 64, CV_8UC3, cv::Scalar(i * 40, 0, 0));
        ASSERT_TRUE(cv::imwrite(path, frame));
        series << QString::fromStdString(path);
    }
    ASSERT_TRUE(reader.getSourceInfo(series, 0, SourceInfo::MEDIA_TYPE_INTERVAL, errors));
    EXPECT_EQ(reader.m_sourceInfo.frame_count, 4);
    EXPECT_DOUBLE_EQ(reader.m_sourceInfo.video_fps, 30.0);
    EXPECT_DOUBLE_EQ(reader.m_sourceInfo.record_fps, 30.0);
    ASSERT_TRUE(reader.openReader(series, 0, 0, SourceInfo::MEDIA_TYPE_INTERVAL, SourceInfo::DECODE_DEVICE_CPU,
        SourceInfo::DECODE_OUTPUT_DEFAULT));
    ASSERT_TRUE(reader.readAt(3));
    EXPECT_EQ(reader.readAt(3)->image.at<cv::Vec3b>(0, 0)[0], 120);
    EXPECT_FALSE(reader.readAt(4));
    const Range range = readRange(reader, 1, 3);
    ASSERT_EQ(range.units.size(), 3u);
    EXPECT_EQ(range.units[0]->image.at<cv::Vec3b>(0, 0)[0], 40);
    EXPECT_EQ(range.finished, 1);
}

TEST(ReaderRead, SingleFramesWithAndWithoutSeeking)
{
    Files& f = Files::get();
    for (const std::string& path : { f.h264, f.bframes }) {
        SCOPED_TRACE(path);
        Reader reader;
        ASSERT_TRUE(openVideo(reader, path));
        for (const int frame : { 0, 44, 5, 6, 7, 25, 12, 13, 13, 40, 3, 19, 20, 21 }) {
            auto unit = reader.readAt(frame);
            ASSERT_TRUE(unit) << frame;
            EXPECT_EQ(drawnIndex(*unit), frame);
            EXPECT_EQ(unit->frameIndex, frame);
        }
        // Asking again for the frame in hand decodes nothing.
        auto again = reader.readAt(21);
        EXPECT_EQ(again.get(), reader.readAt(21).get());
        reader.m_readVideo = false;
        EXPECT_FALSE(reader.readAt(2));
    }
}

// Files whose first picture is stamped past zero (a copy through a list of
// files delays the video by the sound's priming; a file without an edit list
// shows its B-frames' delay): frames are numbered from the first picture, so
// a range from frame 0 starts with it and ends with the last, and every
// frame read on its own is the one asked for.
TEST(ReaderRead, FramesCountFromTheFirstPictureWhenItIsStampedPastZero)
{
    Files& f = Files::get();
    const std::string list = f.path("list.txt");
    {
        std::ofstream out(list);
        out << "file '" << f.h264 << "'\n";
    }
    struct Case {
        const char* name;
        std::string source;
        QStringList before, after;
    };
    const Case cases[] = {
        { "copied through a list", list, { "-f", "concat", "-safe", "0" }, {} },
        { "B-frames without an edit list", f.bframes, {}, { "-use_editlist", "0" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = f.path(std::string("late_") + (c.after.isEmpty() ? "list" : "noedit") + ".mp4");
        ASSERT_TRUE(remux(c.source, path, c.before, c.after));
        const Probed probed = probeVideo(path);
        ASSERT_EQ(probed.frames, 45);
        // The fixture is what it stands for: its first picture at least half a frame late.
        ASSERT_GT(probed.start, 0.5 / 30.0);

        Reader reader;
        ASSERT_TRUE(openVideo(reader, path));
        reader.m_readAudio = false;
        const Range range = readRange(reader, 0, 44);
        std::vector<int> indexes, drawn;
        for (const auto& unit : range.units) {
            if (unit->mediaType == 0) {
                indexes.push_back(int(unit->frameIndex));
                drawn.push_back(drawnIndex(*unit));
            }
        }
        std::vector<int> expected(45);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(indexes, expected);
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(range.finished, 1);
        EXPECT_TRUE(range.errors.empty());
        for (const int frame : { 0, 44, 20, 1, 31 }) {
            auto unit = reader.readAt(frame);
            ASSERT_TRUE(unit) << frame;
            EXPECT_EQ(drawnIndex(*unit), frame);
            EXPECT_EQ(unit->frameIndex, frame);
        }
    }
}

// Recordings whose sound starts 1.5 s before their first picture, or half a
// second after it, beeping during a few frames: the sound of a range is
// reckoned from the first picture's time, as its frames are. It is as long
// as the range's frames, to the sample, whichever frame the range starts
// at; it starts on the range's first frame (the sound unit that straddles
// it is cut there, not skipped whole; sound that begins later comes after
// as much silence), and every beep begins where its frame does, also one
// on a range's first frame when that is a key frame (the sound decoder,
// cold after the seek, faded the unit it began with in: 7.9 ms late).
TEST(ReaderRead, SoundOfARangeCoversItInStepWithThePicturesWhereverItStarts)
{
    QTemporaryDir dir;
    constexpr int kRate = 48000, kPerFrame = kRate / 30;
    struct Recording {
        const char* name;
        double firstPicture, firstSound;
    };
    for (const Recording& rec : { Recording { "early_sound", 1.5, 0.0 }, Recording { "late_sound", 0.0, 0.5 } }) {
        SCOPED_TRACE(rec.name);
        vetest::TestVideoSpec spec;
        spec.frames = 180;
        spec.gop = 10;
        spec.width = 128;
        spec.height = 64;
        spec.firstPictureSeconds = rec.firstPicture;
        spec.firstSoundSeconds = rec.firstSound;
        spec.beepFrames = { 10, 40, 75, 100, 118, 149, 170 };
        const std::string path = srtest::writeVideo(dir.path().toStdString(), std::string(rec.name) + ".mp4", spec);
        const Probed probed = probeVideo(path);
        ASSERT_EQ(probed.frames, 180);
        ASSERT_NEAR(probed.start, rec.firstPicture, 0.001) << "the fixture is what it stands for";

        struct Case {
            int first, last;
        };
        for (const Case c : { Case { 0, 89 }, Case { 0, 149 }, Case { 30, 119 }, Case { 40, 89 }, Case { 45, 45 } }) {
            SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
            Reader reader;
            ASSERT_TRUE(openVideo(reader, path));
            reader.m_readVideo = false;
            reader.m_readAudio = true;
            const Range range = readRange(reader, c.first, c.last);
            EXPECT_EQ(range.finished, 1);
            EXPECT_TRUE(range.errors.empty());
            std::vector<float> sound;
            double firstSeconds = 0.0;
            ASSERT_NO_FATAL_FAILURE(firstChannel(range, kRate, sound, firstSeconds));
            // On the pictures' time line, from the range's first frame to the end of its last.
            EXPECT_NEAR(firstSeconds, c.first / 30.0, 0.5 / kRate);
            EXPECT_NEAR(double(sound.size()), double((c.last - c.first + 1) * kPerFrame), 1.0);
            // Each beep the recording has where its frame begins (to a
            // millisecond; the sound's coding smears an onset by less),
            // none elsewhere.
            std::vector<long> expected;
            for (const int frame : spec.beepFrames) {
                if (frame >= c.first && frame <= c.last && rec.firstPicture + frame / 30.0 > rec.firstSound) {
                    expected.push_back(long(frame - c.first) * kPerFrame);
                }
            }
            const std::vector<long> found = vetest::beepOnsets(sound.data(), sound.size(), kPerFrame);
            ASSERT_EQ(found.size(), expected.size());
            for (size_t k = 0; k < found.size(); ++k) {
                EXPECT_NEAR(double(found[k]), double(expected[k]), kRate / 1000.0) << "beep " << k;
            }
        }
    }
}

// A recording whose sound units leave out 1.024 s (their time stamps jump
// over it), and one whose sound begins two seconds after its first picture:
// the sound of a range is as long as its frames wherever the gap falls in it
// (ranges over it, from before it, from inside it), silent in the gap, and
// the beeps after it begin where their frames do; a range that ends before
// the late sound begins has sound too, all of it silence.
TEST(ReaderRead, SoundOverAGapOrBeforeItBeginsIsSilenceOfItsLength)
{
    QTemporaryDir dir;
    constexpr int kRate = 48000, kPerFrame = kRate / 30;
    struct Recording {
        const char* name;
        double firstSound, gapAt, gapLength;
    };
    struct Case {
        int first, last;
    };
    const Recording gap { "gap", 0.0, 1.5, 1.024 }, late { "late", 2.0, 0.0, 0.0 };
    for (const Recording& rec : { gap, late }) {
        SCOPED_TRACE(rec.name);
        vetest::TestVideoSpec spec;
        spec.frames = 150;
        spec.gop = 10;
        spec.width = 128;
        spec.height = 64;
        spec.firstSoundSeconds = rec.firstSound;
        spec.soundGapSeconds = rec.gapAt;
        spec.soundGapLength = rec.gapLength;
        spec.beepFrames = { 10, 40, 100, 118, 140 }; // none in the gap
        const std::string path = srtest::writeVideo(dir.path().toStdString(), std::string(rec.name) + ".mp4", spec);
        ASSERT_EQ(probeVideo(path).frames, 150);
        const std::vector<Case> cases = rec.gapLength > 0
            ? std::vector<Case> { { 0, 149 }, { 30, 119 }, { 50, 119 } }
            : std::vector<Case> { { 0, 44 }, { 30, 59 }, { 30, 119 } };
        for (const Case c : cases) {
            SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
            Reader reader;
            ASSERT_TRUE(openVideo(reader, path));
            reader.m_readVideo = false;
            reader.m_readAudio = true;
            const Range range = readRange(reader, c.first, c.last);
            EXPECT_EQ(range.finished, 1);
            EXPECT_TRUE(range.errors.empty());
            std::vector<float> sound;
            double firstSeconds = 0.0;
            ASSERT_NO_FATAL_FAILURE(firstChannel(range, kRate, sound, firstSeconds));
            EXPECT_NEAR(firstSeconds, c.first / 30.0, 0.5 / kRate);
            ASSERT_NEAR(double(sound.size()), double((c.last - c.first + 1) * kPerFrame), 1.0);
            // Where the recording has no sound, the range has silence.
            const double silentFrom = rec.gapLength > 0 ? rec.gapAt : 0.0;
            const double silentTo = rec.gapLength > 0 ? rec.gapAt + rec.gapLength : rec.firstSound;
            for (size_t k = 0; k < sound.size(); ++k) {
                const double t = c.first / 30.0 + double(k) / kRate;
                if (t >= silentFrom && t < silentTo) {
                    ASSERT_LT(std::fabs(sound[k]), 0.01f) << "sound at " << t << " s";
                }
            }
            std::vector<long> expected;
            for (const int frame : spec.beepFrames) {
                if (frame > c.first && frame <= c.last && frame / 30.0 > rec.firstSound) {
                    expected.push_back(long(frame - c.first) * kPerFrame);
                }
            }
            const std::vector<long> found = vetest::beepOnsets(sound.data(), sound.size(), kPerFrame);
            ASSERT_EQ(found.size(), expected.size());
            for (size_t k = 0; k < found.size(); ++k) {
                EXPECT_NEAR(double(found[k]), double(expected[k]), kRate / 1000.0) << "beep " << k;
            }
        }
    }
}

TEST(ReaderRead, LostFramesAreFilledWithTheNextFrame)
{
    Files& f = Files::get();
    Reader reader;
    ASSERT_TRUE(openVideo(reader, f.h264));
    reader.m_sourceInfo.lost_frames = { 5 };
    reader.m_readAudio = false;
    EXPECT_EQ(drawnIndex(*reader.readAt(5)), 5);
    EXPECT_EQ(drawnIndex(*reader.readAt(6)), 5);
    EXPECT_EQ(drawnIndex(*reader.readAt(7)), 6);

    Range from0 = readRange(reader, 0, 10);
    std::vector<std::pair<int, int>> seen; // timeline index, drawn index
    for (const auto& unit : from0.units) {
        seen.emplace_back(int(unit->frameIndex), drawnIndex(*unit));
    }
    const std::vector<std::pair<int, int>> expected { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 5 },
        { 6, 5 }, { 7, 6 }, { 8, 7 }, { 9, 8 }, { 10, 9 } };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(from0.finished, 1);

    Range from6 = readRange(reader, 6, 8);
    ASSERT_GE(from6.units.size(), 1u);
    EXPECT_EQ(from6.units[0]->frameIndex, 6);
    EXPECT_EQ(drawnIndex(*from6.units[0]), 5);
    int copies = 0;
    for (const auto& unit : from6.units) {
        copies += drawnIndex(*unit) == 5;
    }
    EXPECT_EQ(copies, 1);
}

TEST(ReaderRead, RangeHandsOnVideoAndAudioThenFinishesOnce)
{
    Files& f = Files::get();
    Reader reader;
    ASSERT_TRUE(openVideo(reader, f.h264));
    const Range range = readRange(reader, 10, 30);
    std::vector<int> video;
    int audio = 0;
    for (const auto& unit : range.units) {
        if (unit->mediaType == 0) {
            EXPECT_EQ(drawnIndex(*unit), unit->frameIndex);
            EXPECT_EQ(unit->streamIndex, 0);
            video.push_back(int(unit->frameIndex));
        } else {
            EXPECT_EQ(unit->streamIndex, 1);
            ASSERT_TRUE(unit->frame);
            ++audio;
        }
    }
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front(), 10);
    EXPECT_EQ(video.back(), 30);
    for (size_t i = 1; i < video.size(); ++i) {
        EXPECT_EQ(video[i], video[i - 1] + 1);
    }
    EXPECT_GT(audio, 0);
    EXPECT_EQ(range.finished, 1);
    EXPECT_TRUE(range.errors.empty());
}

TEST(ReaderRead, TwoTrackFileCarriesThePartnerOfTheSameInstant)
{
    Files& f = Files::get();
    Reader reader;
    ASSERT_TRUE(openVideo(reader, f.twoTracks));
    const Range range = readRange(reader, 0, 11);
    int pairs = 0;
    for (const auto& unit : range.units) {
        if (unit->mediaType != 0) {
            continue;
        }
        ASSERT_TRUE(unit->pairedData);
        int stream0 = -1, stream1 = -1;
        EXPECT_EQ(drawnIndex(*unit, &stream0), unit->frameIndex);
        EXPECT_EQ(drawnIndex(*unit->pairedData, &stream1), unit->frameIndex);
        EXPECT_EQ(stream0, 0);
        EXPECT_EQ(stream1, 1);
        ++pairs;
    }
    EXPECT_EQ(pairs, 12);
    auto single = reader.readAt(7);
    ASSERT_TRUE(single && single->pairedData);
    EXPECT_EQ(drawnIndex(*single->pairedData), 7);
}

TEST(ReaderRead, CancelStallAndLostDecoderEndWithoutAFinishReport)
{
    Files& f = Files::get();
    {
        // Cancel during the range: nothing more after the unit in hand, no finish.
        Reader reader;
        ASSERT_TRUE(openVideo(reader, f.h264));
        reader.m_readAudio = false;
        const Range range = readRange(reader, 0, 44, [](Reader& r, const AVData& unit) {
            if (unit.frameIndex == 3) {
                r.cancel();
            }
        });
        EXPECT_EQ(range.finished, 0);
        EXPECT_TRUE(range.errors.empty());
        EXPECT_LE(range.units.size(), 5u);
    }
    {
        // A renderer that never catches up: the range ends with an error, not as finished.
        Reader reader;
        ASSERT_TRUE(openVideo(reader, f.h264));
        reader.m_readAudio = false;
        reader.m_videoWaitLimit = 30;
        const Range range = readRange(reader, 0, 44, [](Reader& r, const AVData&) { r.m_renderWait = true; });
        EXPECT_EQ(range.finished, 0);
        ASSERT_EQ(range.errors.size(), 1u);
        EXPECT_EQ(range.errors[0], QString("Reader timeout!"));
        EXPECT_LT(range.units.size(), 45u);
    }
    {
        // The file went away and the decoder was released: an error report, never silence.
        const std::string copy = Files::get().path("gone.mp4");
        QFile::copy(QString::fromStdString(f.h264), QString::fromStdString(copy));
        Reader reader;
        ASSERT_TRUE(openVideo(reader, copy));
        reader.closeFFmpeg();
        QFile::remove(QString::fromStdString(copy));
        const Range range = readRange(reader, 0, 10);
        EXPECT_EQ(range.finished, 0);
        EXPECT_EQ(range.errors.size(), 1u);
        EXPECT_TRUE(range.units.empty());
        EXPECT_FALSE(reader.readAt(3));
    }
}

TEST(ReaderRead, DamagedVideoNeverCrashes)
{
    Files& f = Files::get();
    const std::string damaged = f.path("damaged.mp4");
    QFile::copy(QString::fromStdString(f.h264), QString::fromStdString(damaged));
    const auto size = QFileInfo(QString::fromStdString(damaged)).size();
    ASSERT_TRUE(vetest::damageFile(damaged, uint64_t(size / 3), 400));
    Reader reader;
    QMap<QString, EM_IMPORT_ERROR_CODE> errors;
    if (reader.getSourceInfo(one(damaged), 0, SourceInfo::MEDIA_TYPE_VIDEO, errors)
        && reader.openReader(one(damaged), 0, 0, SourceInfo::MEDIA_TYPE_VIDEO, SourceInfo::DECODE_DEVICE_CPU,
            SourceInfo::DECODE_OUTPUT_DEFAULT)) {
        const Range range = readRange(reader, 0, 44);
        // Either the whole range or an error report: exactly one end.
        EXPECT_EQ(range.finished + int(range.errors.size()), 1);
        for (int frame : { 40, 2, 20 }) {
            (void)reader.readAt(frame);
        }
    } else {
        EXPECT_EQ(errors.value(QString::fromStdString(damaged)), EM_IMPORT_META_ERROR);
    }
}

// RAW stills: every file's DNG record, the bit-depth class of the white level,
// the layout by aspect, and the undeveloped sensor image read back.
TEST(ReaderProbe, RawStillsGiveTheirRecordsAndSensorImages)
{
    Files& f = Files::get();
    vetest::DngFixture dng;
    dng.width = 96;
    dng.height = 40;
    dng.withPreview = false;
    dng.white = { 4095 };
    dng.samples = vetest::fixtureSamples(dng.width, dng.height, 1, 0, 4095, 3);
    dng.asShotNeutral = { 0.5, 1.0, 0.625 };
    const std::string first = f.path("raw_a.dng"), second = f.path("raw_b.dng");
    ASSERT_TRUE(vetest::writeDngFixture(first, dng));
    dng.asShotNeutral = { 0.4, 1.0, 0.8 };
    ASSERT_TRUE(vetest::writeDngFixture(second, dng));

    Reader reader;
    QMap<QString, EM_IMPORT_ERROR_CODE> errors;
    const QStringList files { QString::fromStdString(first), QString::fromStdString(second) };
    ASSERT_TRUE(reader.getSourceInfo(files, 2, SourceInfo::MEDIA_TYPE_RAW_INTERVAL, errors));
    const SourceInfo& info = reader.m_sourceInfo;
    ASSERT_EQ(info.dng_infos.size(), 2u);
    EXPECT_EQ(info.dng_info.width, 96);
    EXPECT_EQ(info.dng_info.whiteLevel, 4095);
    EXPECT_EQ(info.bit_depth, 2);
    EXPECT_FLOAT_EQ(info.dng_infos[1].cameraNeutralR, 0.4f);
    EXPECT_EQ(info.dng_info.bayerPattern, velmor::BAYER_RGGB);
    EXPECT_EQ(info.frame_width, 96);
    EXPECT_EQ(info.source_layout, SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE);
    EXPECT_EQ(info.lens_width, 48);
    EXPECT_EQ(info.frame_count, 2);

    // The sensor image, scaled to the full 16-bit range, undeveloped and not trimmed.
    auto unit = reader.readAt(1);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->image.type(), CV_16UC1);
    ASSERT_EQ(unit->image.size(), cv::Size(96, 40));
    for (int i : { 0, 17, 96 * 40 - 1 }) {
        EXPECT_NEAR(unit->image.at<uint16_t>(i / 96, i % 96), dng.samples[size_t(i)] * 65535.0 / 4095.0, 1.0) << i;
    }
    EXPECT_FALSE(reader.readAt(2));

    // One unreadable file of several: each bad file has its entry, the item is refused.
    const std::string bad = f.path("raw_bad.dng");
    std::ofstream(bad, std::ios::binary) << std::string(300, 'y');
    QMap<QString, EM_IMPORT_ERROR_CODE> more;
    Reader other;
    EXPECT_FALSE(other.getSourceInfo(
        QStringList { QString::fromStdString(first), QString::fromStdString(bad), QString::fromStdString(bad) + "x" },
        0, SourceInfo::MEDIA_TYPE_RAW_BURST, more));
    EXPECT_EQ(more.size(), 2);
    EXPECT_EQ(more.value(QString::fromStdString(bad)), EM_IMPORT_META_ERROR);
    EXPECT_FALSE(more.contains(QString::fromStdString(first)));
}
