// The export's size estimate follows the export's own settings: its trimmed
// duration, its bit rate or quality, its size, its sound; the source only
// tells how much the content needs at a quality level, never more than the
// level's rate.
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/render/exportestimate.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegmuxer.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/ffmpeg/sphericalxml.h"
#include "media_io/metadata/boxparser.h"
#include "sameestimate.h"
#include "truncatefile.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "videofixture/videofixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A 10 s, 30 fps, 3840 x 1920 clip of `bytes` on disk, exported whole to a
// 1920 x 1080 H.264 file at a chosen 20 Mbit/s.
struct Export {
    OutputInfo output;
    RenderConfig config;
};

Export clipExport(const QTemporaryDir& dir, qint64 bytes)
{
    const QString path = dir.path() + QStringLiteral("/clip_%1.mp4").arg(bytes);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(bytes));
    Export e;
    SourceInfo& source = e.config.source_info;
    source.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    source.file_name = path;
    source.video_fps = 30.0;
    source.frame_count = 300;
    source.frame_width = 3840;
    source.frame_height = 1920;
    e.config.start_frm_idx = 0;
    e.config.end_frm_idx = 299;
    e.output.outputType = OutputInfo::OUTPUT_VIDEO;
    e.output.videoCodec = OutputInfo::CODEC_H264;
    e.output.width = 1920;
    e.output.height = 1080;
    e.output.fps = 30.0;
    e.output.bitrateType = 3;
    e.output.bitrate = 20;
    e.output.muteAudio = false;
    return e;
}

// The video packets of `from` copied into a new MP4 `to` whose header gives
// its pictures as `width` x `height` (0: as `from` gives them).
bool remuxVideo(const std::string& from, const std::string& to, int width = 0, int height = 0)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    bool done = false;
    AVFormatContext* out = nullptr;
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && avformat_alloc_output_context2(&out, nullptr, "mp4", to.c_str()) >= 0) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(stream->codecpar, in->streams[video]->codecpar);
        stream->codecpar->codec_tag = 0;
        stream->codecpar->width = width > 0 ? width : stream->codecpar->width;
        stream->codecpar->height = height > 0 ? height : stream->codecpar->height;
        stream->time_base = in->streams[video]->time_base;
        stream->avg_frame_rate = in->streams[video]->avg_frame_rate;
        done = avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
        AVPacket* packet = av_packet_alloc();
        while (done && av_read_frame(in, packet) >= 0) {
            if (packet->stream_index == video) {
                packet->stream_index = 0;
                av_packet_rescale_ts(packet, in->streams[video]->time_base, stream->time_base);
                done = av_interleaved_write_frame(out, packet) >= 0;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        done = done && av_write_trailer(out) >= 0;
        avio_closep(&out->pb);
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    return done;
}

// A 512 x 256 recording of `frames` frames, in groups of 30.
vetest::TestVideoSpec smallClip(int frames)
{
    vetest::TestVideoSpec spec;
    spec.width = 512;
    spec.height = 256;
    spec.frames = frames;
    spec.gop = 30;
    return spec;
}

// The recording `spec` in `path`, exported whole at its size to H.264 at a
// quality level.
Export qualityExport(const QTemporaryDir& dir, const std::string& path, const vetest::TestVideoSpec& spec)
{
    Export e = clipExport(dir, 1 << 20);
    SourceInfo& source = e.config.source_info;
    source.file_name = QString::fromStdString(path);
    source.setFilenames({ source.file_name });
    source.stream_files = { { source.file_name } };
    source.frame_count = spec.frames;
    source.frame_width = spec.width;
    source.frame_height = spec.height;
    e.config.end_frm_idx = spec.frames - 1;
    e.output.width = spec.width;
    e.output.height = spec.height;
    e.output.bitrateType = 1;
    return e;
}

double ratio(const Export& a, const Export& b)
{
    return double(estimateExportBytes(a.output, a.config)) / double(estimateExportBytes(b.output, b.config));
}

} // namespace

TEST(ExportEstimate, FollowsTheExportsOwnSettings)
{
    QTemporaryDir dir;
    const Export base = clipExport(dir, 100 << 20);
    const qint64 baseBytes = estimateExportBytes(base.output, base.config);
    // 10 s at 20 Mbit/s is 25 MB: the estimate has a margin, not a multiple.
    EXPECT_GT(baseBytes, 25 << 20);
    EXPECT_LT(baseBytes, 50 << 20);
    // The margin over the chosen rate is taken once (twice it would be 1.69
    // times the rate's bytes).
    EXPECT_LT(baseBytes, qint64(1.5 * (25 << 20)));

    struct Case {
        const char* name;
        std::function<void(Export&)> change;
        double low, high; // estimate / base estimate
    };
    const Case cases[] = {
        { "half the range", [](Export& e) { e.config.end_frm_idx = 149; }, 0.48, 0.52 },
        { "twice the bit rate", [](Export& e) { e.output.bitrate = 40; }, 1.95, 2.05 },
        // A chosen rate is the export's own, whatever the source file weighs.
        { "a tiny source file", [&dir](Export& e) { e = clipExport(dir, 1 << 20); }, 0.99, 1.01 },
        { "sound",
            [](Export& e) { e.config.source_info.audio_stream = std::make_shared<velmor::ffmpeg::OutputStream>(); },
            1.005, 1.05 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export e = base;
        c.change(e);
        const double r = ratio(e, base);
        EXPECT_GT(r, c.low);
        EXPECT_LT(r, c.high);
    }
    // Muted sound takes no room.
    Export muted = base;
    muted.config.source_info.audio_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    muted.output.muteAudio = true;
    EXPECT_EQ(estimateExportBytes(muted.output, muted.config), baseBytes);
    // Nothing to export, or no codec rate: nothing estimated.
    Export empty = base;
    empty.config.end_frm_idx = -1;
    EXPECT_EQ(estimateExportBytes(empty.output, empty.config), 0);
}

TEST(ExportEstimate, QualityLevelsScaleWithTheOutputAndTheContent)
{
    QTemporaryDir dir;
    // A lightly and a heavily compressed source of the same clip.
    Export light = clipExport(dir, 5 << 20);
    Export heavy = clipExport(dir, 400 << 20);
    for (Export* e : { &light, &heavy }) {
        e->output.bitrateType = 0;
    }
    // Content that needed few bits needs few at the quality level too; rich
    // content is held at the level's rate.
    EXPECT_LT(ratio(light, heavy), 0.5);
    const qint64 heavyBytes = estimateExportBytes(heavy.output, heavy.config);
    Export richer = clipExport(dir, 800 << 20);
    richer.output.bitrateType = 0;
    EXPECT_EQ(estimateExportBytes(richer.output, richer.config), heavyBytes);
    // An upscaled export of a small source is estimated by its own size.
    Export up = light;
    up.output.width = 7680;
    up.output.height = 3840;
    EXPECT_GT(ratio(up, light), 10.0);
    // Lower levels take less.
    Export lower = heavy;
    lower.output.bitrateType = 2;
    EXPECT_LT(ratio(lower, heavy), 0.7);
    // Without a sample (a file no decoder opens), ProRes by its flavour's rate
    // and the output size.
    Export proRes = light;
    proRes.output.videoCodec = OutputInfo::CODEC_PRORES;
    proRes.output.prores = 0;
    Export proxy = proRes;
    proxy.output.prores = 3;
    EXPECT_GT(ratio(proRes, proxy), 4.0);
    EXPECT_GT(estimateExportBytes(proRes.output, proRes.config), qint64(10) * 28835840);
}

// Without a sample of the picture (a source no decoder opens), a quality
// level is held to the source's own rate, taken from all of its files: a
// recording split into ten files weighs what one file of their total does,
// and a longer recording takes more.
// The sample is read as imported media is: a named pipe in a source's place
// is never opened (FFmpeg's open of one waits for good).
TEST(ExportEstimate, ANamedPipeInTheSourcesPlaceIsNotWaitedOn)
{
    QTemporaryDir dir;
    Export e = clipExport(dir, 20 << 20);
    const QString pipe = dir.path() + QStringLiteral("/pipe.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    SourceInfo& source = e.config.source_info;
    source.setFilenames({ pipe });
    source.file_name = pipe;
    source.stream_files = { { pipe } };
    e.output.bitrateType = 1;
    auto estimate = std::async(std::launch::async, [&] { return estimateExportBytes(e.output, e.config); });
    if (estimate.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the blocked open go, so that the test fails instead of hanging.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "the estimate waited on the named pipe";
    }
    EXPECT_GT(estimate.get(), kExportEstimateFixedBytes);
}

TEST(ExportEstimate, ASplitRecordingWeighsAllItsFiles)
{
    QTemporaryDir dir;
    const Export whole = clipExport(dir, 20 << 20);
    auto split = [&](int count, qint64 bytes, int frames) {
        Export e = whole;
        QStringList files;
        for (int i = 0; i < count; ++i) {
            const QString path = dir.path() + QStringLiteral("/split%1_%2_%3.mp4").arg(count).arg(frames).arg(i);
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            EXPECT_TRUE(file.resize(bytes / count));
            files << path;
        }
        SourceInfo& source = e.config.source_info;
        source.setFilenames(files);
        source.file_name = files.first();
        source.stream_files = { files };
        source.frame_count = frames;
        e.config.end_frm_idx = frames - 1;
        e.output.bitrateType = 1;
        return e;
    };
    Export one = whole;
    one.output.bitrateType = 1;
    const qint64 oneBytes = estimateExportBytes(one.output, one.config);
    EXPECT_NEAR(double(estimateExportBytes(split(10, 20 << 20, 300).output, split(10, 20 << 20, 300).config)),
        double(oneBytes), double(oneBytes) * 0.01);
    // Three times the files and the frames: three times the export.
    const Export longer = split(10, 60 << 20, 900);
    EXPECT_NEAR(double(estimateExportBytes(longer.output, longer.config) - kExportEstimateFixedBytes),
        3.0 * double(oneBytes - kExportEstimateFixedBytes), double(oneBytes) * 0.03);
}

// A recording cut short whose index still lists every picture (its index
// ahead of its pictures, as a camera writes it): the moments and stretches
// the index places past the cut read nothing, and the estimate answers from
// what the file holds, without a long walk.
TEST(ExportEstimate, ARecordingCutShortIsEstimatedFromWhatItHolds)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/cut.mp4";
    vetest::TestVideoSpec spec = smallClip(240);
    spec.faststart = true;
    std::string error;
    ASSERT_TRUE(vetest::writeTestVideo(path, spec, &error)) << error;
    const Export e = qualityExport(dir, path, spec);
    const qint64 whole = estimateExportBytes(e.output, e.config);
    EXPECT_GT(whole, kExportEstimateFixedBytes);
    ASSERT_TRUE(vetest::truncateFile(path, QFileInfo(e.config.source_info.file_name).size() * 2 / 5));
    auto estimate = std::async(std::launch::async, [e] { return estimateExportBytes(e.output, e.config); });
    ASSERT_EQ(estimate.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const qint64 cut = estimate.get();
    EXPECT_GT(cut, kExportEstimateFixedBytes);
    // The range is the export's: the pictures that were read stand for it all.
    EXPECT_GT(double(cut), 0.2 * double(whole));
}

// A recording whose header gives another picture size than its pictures have
// is sampled at its pictures' own: its estimate is that of the same pictures
// under a header that tells their size. In a split recording whose files are
// of two sizes, each file is sampled at its own, whichever file's header the
// sample was planned for first.
TEST(ExportEstimate, AHeaderGivingAnotherPictureSizeIsSampledAtThePictures)
{
    QTemporaryDir dir;
    const std::string made = dir.path().toStdString() + "/made.mp4";
    vetest::TestVideoSpec spec = smallClip(120);
    spec.audio = false;
    std::string error;
    ASSERT_TRUE(vetest::writeTestVideo(made, spec, &error)) << error;
    const std::string told = dir.path().toStdString() + "/told.mp4";
    const std::string wrong = dir.path().toStdString() + "/wrong.mp4";
    ASSERT_TRUE(remuxVideo(made, told));
    ASSERT_TRUE(remuxVideo(made, wrong, 1024, 512));
    Export t = qualityExport(dir, told, spec), w = qualityExport(dir, wrong, spec);
    t.output.muteAudio = w.output.muteAudio = true;
    const qint64 byTold = estimateExportBytes(t.output, t.config);
    EXPECT_GT(byTold, kExportEstimateFixedBytes);
    EXPECT_EQ(estimateExportBytes(w.output, w.config), byTold);

    vetest::TestVideoSpec larger = smallClip(120);
    larger.width = 1024;
    larger.height = 512;
    larger.audio = false;
    const std::string big = dir.path().toStdString() + "/big.mp4";
    ASSERT_TRUE(vetest::writeTestVideo(big, larger, &error)) << error;
    auto splitOf = [&](const std::string& first) {
        Export e = qualityExport(dir, first, spec);
        SourceInfo& source = e.config.source_info;
        const QStringList files { QString::fromStdString(first), QString::fromStdString(big) };
        source.setFilenames(files);
        source.stream_files = { files };
        source.frame_count = 2 * spec.frames;
        e.config.end_frm_idx = 2 * spec.frames - 1;
        e.output.muteAudio = true;
        return e;
    };
    // Planned first for 512 x 256 (then the larger file's moments again), or
    // for 1024 x 512 (then the first file's moments again).
    const Export byFirst = splitOf(told), byLarger = splitOf(wrong);
    const qint64 split = estimateExportBytes(byFirst.output, byFirst.config);
    EXPECT_GT(split, byTold);
    EXPECT_EQ(estimateExportBytes(byLarger.output, byLarger.config), split);
}

namespace {

// The bytes libx264 or libx265 writes for `frames` pictures of uniform noise
// in every plane (`width` x `height`, 4:2:0, 8 bits) at the finest quantiser
// the studio allows: the most any picture of that size costs.
qint64 noiseBytes(const char* encoder, int width, int height, int frames)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) {
        return -1;
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational { 1, 30 };
    ctx->framerate = AVRational { 30, 1 };
    ctx->gop_size = 60;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "threads", "1", 0);
    const std::string qMin = std::to_string(velmor::ffmpeg::defaultStreamConfig.qMin);
    if (std::string(encoder) == "libx265") {
        av_dict_set(&options, "x265-params", ("log-level=error:qp=" + qMin).c_str(), 0);
    } else {
        av_dict_set(&options, "qp", qMin.c_str(), 0);
    }
    qint64 bytes = -1;
    if (avcodec_open2(ctx, codec, &options) >= 0) {
        bytes = 0;
        AVFrame* frame = av_frame_alloc();
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        const bool buffered = av_frame_get_buffer(frame, 0) >= 0;
        AVPacket* packet = av_packet_alloc();
        cv::RNG rng(7);
        auto drain = [&] {
            while (avcodec_receive_packet(ctx, packet) >= 0) {
                bytes += packet->size;
                av_packet_unref(packet);
            }
        };
        for (int i = 0; buffered && i < frames && av_frame_make_writable(frame) >= 0; ++i) {
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        frame->data[p][y * frame->linesize[p] + x] = uint8_t(rng.uniform(0, 256));
                    }
                }
            }
            frame->pts = i;
            avcodec_send_frame(ctx, frame);
            drain();
        }
        avcodec_send_frame(ctx, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
    av_dict_free(&options);
    avcodec_free_context(&ctx);
    return bytes;
}

} // namespace

// What an export can take at most, known at once: its pictures uncoded with
// a margin, its sound and the allowance, which noise in every plane at the
// finest quantiser (larger than its samples) stays within in H.264 and
// H.265, with room; none for ProRes, photos or an empty range. More frames,
// ten bits or sound take more.
TEST(ExportEstimate, ThePicturesUncodedBoundWhatAnExportTakes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Export e = clipExport(dir, 8 << 20);
    e.output.width = 256;
    e.output.height = 128;
    e.config.end_frm_idx = 11;
    e.output.muteAudio = true;
    for (const char* encoder : { "libx264", "libx265" }) {
        SCOPED_TRACE(encoder);
        e.output.videoCodec = std::string(encoder) == "libx265" ? OutputInfo::CODEC_H265 : OutputInfo::CODEC_H264;
        const qint64 most = exportBytesAtMost(e.output, e.config);
        const qint64 noise = noiseBytes(encoder, 256, 128, 12);
        ASSERT_GT(noise, 0);
        EXPECT_GE(most - kExportEstimateFixedBytes, qint64(256 * 128 * 3 / 2 * 12)) << "under the pictures uncoded";
        EXPECT_LT(double(noise), 0.85 * double(most - kExportEstimateFixedBytes)) << noise << " of " << most;
    }
    const qint64 eight = exportBytesAtMost(e.output, e.config);
    Export longer = e;
    longer.config.end_frm_idx = 23;
    EXPECT_NEAR(double(exportBytesAtMost(longer.output, longer.config) - kExportEstimateFixedBytes),
        2.0 * double(eight - kExportEstimateFixedBytes), 2.0);
    Export tenBit = e;
    tenBit.config.output_color_space = 1;
    tenBit.config.source_info.bit_depth = 10;
    EXPECT_GT(exportBytesAtMost(tenBit.output, tenBit.config), eight);
    Export sound = e;
    sound.output.muteAudio = false;
    sound.config.source_info.audio_stream = std::make_shared<velmor::ffmpeg::OutputStream>();
    EXPECT_GT(exportBytesAtMost(sound.output, sound.config), eight);
    Export prores = e;
    prores.output.videoCodec = OutputInfo::CODEC_PRORES;
    EXPECT_EQ(exportBytesAtMost(prores.output, prores.config), 0);
    Export photo = e;
    photo.output.outputType = OutputInfo::OUTPUT_IMAGE;
    EXPECT_EQ(exportBytesAtMost(photo.output, photo.config), 0);
    Export none = e;
    none.config.end_frm_idx = -1;
    EXPECT_EQ(exportBytesAtMost(none.output, none.config), 0);
}

// A recording of a file a lens: the sample draws each of its pictures from a
// picture of each lens's file decoded in step (a run holds one of each at a
// time), the same estimate whether its runs are coded one at a time or two
// at once. A second lens's file that ends before the first's ends the runs
// there, and the estimate still answers.
TEST(ExportEstimate, ARecordingOfAFileALensIsSampledFromBothInStep)
{
    QTemporaryDir dir;
    const vetest::TestVideoSpec spec = smallClip(240);
    const std::string first = dir.path().toStdString() + "/lens0.mp4";
    std::string error;
    ASSERT_TRUE(vetest::writeTestVideo(first, spec, &error)) << error;
    vetest::TestVideoSpec other = spec;
    other.firstIndex = 1000;
    const std::string second = dir.path().toStdString() + "/lens1.mp4";
    ASSERT_TRUE(vetest::writeTestVideo(second, other, &error)) << error;
    vetest::TestVideoSpec shorter = other;
    shorter.frames = 60;
    const std::string cut = dir.path().toStdString() + "/lens1_short.mp4";
    ASSERT_TRUE(vetest::writeTestVideo(cut, shorter, &error)) << error;
    struct Reset {
        ~Reset()
        {
            setExportSampleRunsAtOnce(0);
            setExportSamplePictureObserver(nullptr);
        }
    } reset;
    // The sample's pictures drawn, each of both lenses side by side.
    std::atomic<int> drawn { 0 }, wide { 0 };
    setExportSamplePictureObserver([&](const cv::Mat& y, const cv::Mat&, const cv::Mat&) {
        ++drawn;
        wide += y.cols == 2 * spec.width ? 1 : 0;
    });
    auto lenses = [&](const std::string& lens1) {
        Export e = qualityExport(dir, first, spec);
        SourceInfo& source = e.config.source_info;
        source.lens_count = 2;
        source.stream_files = { { source.file_name }, { QString::fromStdString(lens1) } };
        e.output.width = 2 * spec.width;
        return e;
    };
    const Export both = lenses(second);
    std::vector<qint64> estimates;
    std::vector<int> pictures;
    for (const int atOnce : { 1, 2 }) {
        drawn = 0;
        setExportSampleRunsAtOnce(atOnce);
        // A new file time: the sample is taken anew.
        QFile file(QString::fromStdString(second));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(
            file.fileTime(QFileDevice::FileModificationTime).addSecs(-60 * atOnce), QFileDevice::FileModificationTime));
        file.close();
        ASSERT_FALSE(exportEstimateIsKept(both.output, both.config));
        estimates.push_back(estimateExportBytes(both.output, both.config));
        pictures.push_back(drawn);
        EXPECT_TRUE(exportEstimateIsKept(both.output, both.config));
    }
    EXPECT_GT(pictures[0], 0);
    EXPECT_EQ(pictures[1], pictures[0]);
    EXPECT_EQ(wide, pictures[0] + pictures[1]) << "pictures of one lens";
    EXPECT_GT(estimates[0], kExportEstimateFixedBytes);
    EXPECT_LE(estimates[0], exportBytesAtMost(both.output, both.config));
    expectSameEstimate(estimates[1], estimates[0], "two runs at once");
    const Export ending = lenses(cut);
    drawn = 0;
    const qint64 endingBytes = estimateExportBytes(ending.output, ending.config);
    // The runs within the shorter file's frames are drawn; those past its end stop at once.
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, pictures[0]);
    EXPECT_GT(endingBytes, kExportEstimateFixedBytes);
    EXPECT_LE(endingBytes, exportBytesAtMost(ending.output, ending.config));
}

// The container's allowance weighs the file: a 1,000-frame export with its
// sound, written by the studio's writer (pictures with B-frames, whose shown
// times the index holds picture by picture, the camera box, the spherical
// description), holds more beside its media than the fixed part alone, and
// the allowance covers it; a short export's allowance is a few KB, not a
// long export's.
TEST(ExportEstimate, TheContainerAllowanceCoversALongExportsIndex)
{
    using namespace velmor::ffmpeg;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/long.mp4";
    constexpr int kFrames = 1000;
    {
        FFmpegWriterVideo writer;
        WriterConfig cfg;
        cfg.customBoxes = { { "vfix", 1024 } };
        ASSERT_TRUE(writer.open(path, cfg, ""));
        auto video = writer.addVideoStream();
        video->set(CODEC_NAME, "libx264");
        video->set(WIDTH, 192);
        video->set(HEIGHT, 96);
        video->set(FPS, 30.0);
        video->set(PRESET, "veryfast");
        video->set(MAX_B_FRAMES, 3);
        video->set(PROJECTION, 1);
        auto audio = writer.addAudioStream();
        audio->set(SAMPLE_RATE, 48000);
        audio->set(CHANNELS, 2);
        ASSERT_EQ(writer.openOutputIO(false), 1);
        cv::RNG rng(7);
        cv::Mat picture(96, 192, CV_8UC3);
        std::vector<int16_t> samples(1600 * 2);
        for (int k = 0; k < kFrames; ++k) {
            rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
            ASSERT_TRUE(writer << picture);
            AVFrame* f = av_frame_alloc();
            f->format = AV_SAMPLE_FMT_S16;
            av_channel_layout_default(&f->ch_layout, 2);
            f->sample_rate = 48000;
            f->nb_samples = 1600;
            ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
            int16_t* d = reinterpret_cast<int16_t*>(f->data[0]);
            for (int i = 0; i < 1600 * 2; ++i) {
                d[i] = int16_t(rng.uniform(-8000, 8000));
            }
            auto unit = std::make_shared<velmor::ffmpeg::AVData>();
            unit->streamIndex = 1;
            unit->mediaType = AVMEDIA_TYPE_AUDIO;
            unit->seconds = double(k) / 30.0;
            unit->frame = f;
            ASSERT_TRUE(writer.encode(unit));
        }
        writer.muxer->sphericalXml
            = velmor::getSphericalString({ { "ProjectionType", "equirectangular" }, { "StereoMode", "mono" } }, 1024);
        ASSERT_TRUE(writer.release());
    }
    const qint64 bytes = QFileInfo(QString::fromStdString(path)).size();
    const velmor::Box media = velmor::BoxParser::seekBox(path, "mdat", 0, 0);
    ASSERT_TRUE(media.found());
    const qint64 mediaBytes = qint64(media.size - media.headerSize);
    const qint64 beside = bytes - mediaBytes;

    // The same export as the queue describes it.
    QTemporaryDir other;
    Export e = clipExport(other, 1 << 20);
    e.config.end_frm_idx = kFrames - 1;
    e.config.source_info.frame_count = kFrames;
    auto sound = std::make_shared<velmor::ffmpeg::OutputStream>();
    sound->mediaType = 1;
    sound->config.mediaType = 1;
    sound->config.sampleRate = 48000;
    e.config.source_info.audio_stream = sound;
    const qint64 allowance = exportContainerBytes(e.output, e.config, double(mediaBytes));
    std::printf("1,000 frames with sound: %lld bytes beside the media, allowance %lld\n", (long long)beside,
        (long long)allowance);
    EXPECT_GT(beside, kExportEstimateFixedBytes) << "the index grows with the frames";
    EXPECT_GE(allowance, beside);
    EXPECT_LT(allowance, 4 * beside) << "weighed by the file";

    // Twelve frames without sound: the fixed part and twelve frames' entries.
    Export shortExport = e;
    shortExport.config.end_frm_idx = 11;
    shortExport.output.muteAudio = true;
    const qint64 shortAllowance = exportContainerBytes(shortExport.output, shortExport.config, 1.0e5);
    EXPECT_GE(shortAllowance, kExportEstimateFixedBytes);
    EXPECT_LT(shortAllowance, 16 * 1024);
    // Nothing to estimate, nothing allowed.
    Export empty = e;
    empty.config.end_frm_idx = -1;
    EXPECT_EQ(exportContainerBytes(empty.output, empty.config, 0.0), 0);
}

// A source whose sound stream the export's reader opens only when it runs
// (its metadata lists the stream): the estimate counts the sound the export
// writes, and none when the export is muted.
TEST(ExportEstimate, SoundTheMetadataListsIsCounted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Export e = clipExport(dir, 8 << 20);
    e.config.source_info.metadata = QSharedPointer<velmor::OrvaneMetadata>::create();
    const qint64 silent = estimateExportBytes(e.output, e.config);
    ASSERT_GT(silent, 0);
    e.config.source_info.metadata->videoInfo.audioStreamIdx = { 1 };
    const qint64 withSound = estimateExportBytes(e.output, e.config);
    // Ten seconds of sound at 256 kbit/s at least.
    EXPECT_GE(withSound - silent, 10 * 256000 / 8);
    e.output.muteAudio = true;
    EXPECT_EQ(estimateExportBytes(e.output, e.config), silent);
}
