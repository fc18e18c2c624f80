// The space estimate against real exports. Each case makes a source the way
// a camera records it (noisy or smooth synthetic footage at a camera's rate,
// or a recording split into several files), exports it for real through the
// studio's writer (decoded, drawn at the export's size, encoded at the
// export's codec, quality level or rate, with its sound), and holds the
// estimate to between 1 and 2 times the file's size. The frames are few and
// small: the quality levels' bits per pixel do not depend on the size.

#include "app/processor/writerworker.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"
#include "app/render/exportestimate.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "media_io/metadata/boxparser.h"
#include "soundstream.h"
#include "videofixture/videofixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFps = 30;

// Frame i of a scene: soft light and a few bright shapes drifting across it;
// noisy footage adds a sensor's grain (new in every frame).
cv::Mat sceneFrame(int width, int height, int i, bool noisy)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double light = 0.5 + 0.3 * std::sin(6.0 * u + 0.05 * i) * std::cos(4.0 * v);
            row[x] = cv::Vec3b(uchar(60 + 120 * light), uchar(80 + 100 * v), uchar(200 * light));
        }
    }
    for (int k = 0; k < 4; ++k) {
        const cv::Point centre(int(width * (0.2 + 0.2 * k)) + 2 * i, int(height * (0.3 + 0.1 * k)));
        cv::circle(frame, centre, height / 8, cv::Scalar(30 + 50 * k, 220 - 40 * k, 90), cv::FILLED, cv::LINE_AA);
    }
    cv::GaussianBlur(frame, frame, cv::Size(3, 3), 0.0);
    if (noisy) {
        cv::Mat grain(frame.size(), CV_16SC3);
        cv::theRNG().state = uint64_t(1234 + i);
        cv::randn(grain, 0.0, 5.0);
        cv::Mat wide;
        frame.convertTo(wide, CV_16SC3);
        wide += grain;
        wide.convertTo(frame, CV_8UC3);
    }
    return frame;
}

// A camera recording of the scene: H.264 at a camera's rate for its size
// (60 Mbit/s at 3840 x 1920 and 30 fps).
std::string recordScene(const std::string& path, int width, int height, int frames, bool noisy)
{
    using namespace velmor::ffmpeg;
    FFmpegWriterVideo writer;
    WriterConfig config;
    config.threadCount = 0;
    EXPECT_TRUE(writer.open(path, config, "mp4"));
    std::shared_ptr<OutputStream> video = writer.addVideoStream();
    const long long rate = (long long)(60e6 * width * height / (3840.0 * 1920.0));
    video->set(CODEC_NAME, "libx264");
    video->set(WIDTH, width);
    video->set(HEIGHT, height);
    video->set(FPS, double(kFps));
    video->set(PRESET, "veryfast");
    video->set(BIT_RATE, rate);
    video->set(MAX_RATE, rate);
    video->set(BUFFER_SIZE, rate);
    EXPECT_GE(writer.openOutputIO(false), 1);
    for (int i = 0; i < frames; ++i) {
        EXPECT_TRUE(writer << sceneFrame(width, height, i, noisy));
    }
    EXPECT_TRUE(writer.release());
    return path;
}

// A recording split into `count` files of `frames` frames each, by the
// fixture builder that writes camera segments.
QStringList recordSegments(const QString& folder, int count, int frames)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        vetest::TestVideoSpec spec;
        spec.width = 320;
        spec.height = 160;
        spec.frames = frames;
        spec.gop = 10;
        spec.audio = false;
        spec.firstIndex = i * frames;
        const std::string path = folder.toStdString() + "/seg_" + std::to_string(i) + ".mp4";
        std::string error;
        EXPECT_TRUE(vetest::writeTestVideo(path, spec, &error)) << error;
        files << QString::fromStdString(path);
    }
    return files;
}

// Sound unit k (1024 samples): voices and hiss on every channel.
QSharedPointer<RenderJob> soundJob(const QSharedPointer<RenderJob>& job, int k, int channels)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = 48000;
    f->nb_samples = 1024;
    av_channel_layout_default(&f->ch_layout, channels);
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    cv::RNG rng(uint64_t(99 + k));
    for (int c = 0; c < channels; ++c) {
        float* p = reinterpret_cast<float*>(f->data[c]);
        for (int s = 0; s < 1024; ++s) {
            const double t = double(k * 1024 + s) / 48000.0;
            p[s] = float(0.2 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * t) + rng.gaussian(0.02));
        }
    }
    f->pts = k * 1024;
    auto unit = std::make_shared<velmor::ffmpeg::AVData>();
    unit->mediaType = 1;
    unit->frame = f;
    unit->timeBase = { 1, 48000 };
    return RenderJob::makeRenderJob(job, unit);
}

struct Case {
    const char* name;
    enum Footage { Noisy, Smooth, Split3, Split10 } footage;
    int sourceWidth;
    int frames; // of each file
    int width, height; // the export's
    int codec; // OutputInfo::CODEC_*
    int level; // 0-2 quality, 3 chosen rate
    int rateOrFlavour; // Mbit/s of a chosen rate, ProRes flavour
    int channels; // sound: 0 none, 2 stereo, 4 ambisonic
};

struct RealFile {
    qint64 bytes = 0; // the whole file
    qint64 media = 0; // its pictures and sound (the content of its media box)
};

// Exports the source through the writer and measures the file.
RealFile exportForReal(const Case& c, const RenderConfig& config, const OutputInfo& output, const QStringList& files)
{
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    const int frames = int(config.end_frm_idx - config.start_frm_idx + 1);
    auto job = RenderJob::makeRenderJob(config, output, 0, frames - 1, RenderJob::JOB_EXPORT, false);
    EXPECT_TRUE(writer.prepareOutput(job));
    int index = 0, units = 0;
    for (const QString& file : files) {
        cv::VideoCapture capture(file.toStdString(), cv::CAP_FFMPEG);
        EXPECT_TRUE(capture.isOpened()) << file.toStdString();
        cv::Mat picture;
        while (capture.read(picture)) {
            auto unit = std::make_shared<velmor::ffmpeg::AVData>();
            unit->mediaType = 0;
            auto frame = RenderJob::makeRenderJob(job, unit);
            frame->cur_idx = index;
            cv::Mat drawn;
            cv::resize(picture, drawn, cv::Size(output.width, output.height), 0, 0, cv::INTER_LINEAR);
            if (output.videoCodec == OutputInfo::CODEC_PRORES) {
                frame->image = drawn;
            } else {
                cv::cvtColor(drawn, frame->image, cv::COLOR_BGR2YUV_I420);
            }
            writer.appendJob(frame);
            ++index;
            for (; c.channels > 0 && units * 1024 < index * 48000 / kFps; ++units) {
                writer.appendJob(soundJob(job, units, c.channels));
            }
        }
    }
    EXPECT_EQ(index, frames);
    writer.cancelStitching(false);
    EXPECT_EQ(finished.count(), 1);
    RealFile real;
    real.bytes = QFileInfo(writer.outputInfo().outputFile).size();
    const velmor::Box media = velmor::BoxParser::seekBox(writer.outputInfo().outputFileUtf8, "mdat", 0, 0);
    EXPECT_TRUE(media.found());
    real.media = qint64(media.size - media.headerSize);
    return real;
}

} // namespace

TEST(ExportEstimateSizes, EstimatesHoldBetweenOnceAndTwiceTheRealFile)
{
    using O = OutputInfo;
    const Case cases[] = {
        // Noisy footage at a camera's rate: the quality levels keep the grain.
        { "noisy H.264 level 0, same size", Case::Noisy, 480, 8, 480, 240, O::CODEC_H264, 0, 0, 0 },
        { "noisy H.264 level 0, half size", Case::Noisy, 480, 8, 240, 120, O::CODEC_H264, 0, 0, 0 },
        { "noisy H.264 level 0, upscaled", Case::Noisy, 320, 4, 1280, 640, O::CODEC_H264, 0, 0, 0 },
        { "noisy H.264 level 1", Case::Noisy, 480, 8, 480, 240, O::CODEC_H264, 1, 0, 0 },
        { "noisy H.264 level 2", Case::Noisy, 480, 8, 480, 240, O::CODEC_H264, 2, 0, 0 },
        { "noisy H.265 level 0", Case::Noisy, 480, 8, 480, 240, O::CODEC_H265, 0, 0, 0 },
        { "noisy H.265 level 2, half size", Case::Noisy, 480, 8, 240, 120, O::CODEC_H265, 2, 0, 0 },
        // Smooth footage: the levels take far less than their nominal rates.
        { "smooth H.264 level 0", Case::Smooth, 480, 8, 480, 240, O::CODEC_H264, 0, 0, 0 },
        { "smooth H.264 level 1", Case::Smooth, 480, 8, 480, 240, O::CODEC_H264, 1, 0, 0 },
        { "smooth H.264 level 2", Case::Smooth, 480, 8, 480, 240, O::CODEC_H264, 2, 0, 0 },
        { "smooth H.265 level 1", Case::Smooth, 480, 8, 480, 240, O::CODEC_H265, 1, 0, 0 },
        // A chosen rate and the ProRes flavours.
        { "noisy H.264 at 2 Mbit/s", Case::Noisy, 480, 60, 480, 240, O::CODEC_H264, 3, 2, 0 },
        { "smooth H.264 at 2 Mbit/s", Case::Smooth, 480, 30, 480, 240, O::CODEC_H264, 3, 2, 0 },
        { "noisy ProRes 422 HQ", Case::Noisy, 480, 8, 480, 240, O::CODEC_PRORES, 0, 0, 0 },
        { "smooth ProRes 422", Case::Smooth, 480, 8, 480, 240, O::CODEC_PRORES, 0, 1, 0 },
        { "noisy ProRes 422 Proxy", Case::Noisy, 480, 8, 480, 240, O::CODEC_PRORES, 0, 3, 0 },
        // Sound beside the picture.
        { "smooth H.264 level 1, stereo", Case::Smooth, 480, 30, 480, 240, O::CODEC_H264, 1, 0, 2 },
        { "smooth H.264 level 1, ambisonic", Case::Smooth, 480, 30, 480, 240, O::CODEC_H264, 1, 0, 4 },
        // A recording split into several files.
        { "3 files, level 1", Case::Split3, 320, 6, 320, 160, O::CODEC_H264, 1, 0, 0 },
        { "10 files, level 1", Case::Split10, 320, 4, 320, 160, O::CODEC_H264, 1, 0, 0 },
        { "10 files, level 0, H.265", Case::Split10, 320, 4, 320, 160, O::CODEC_H265, 0, 0, 0 },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder
            = dir.path() + "/" + QString::fromLatin1(c.name).replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        ASSERT_TRUE(QDir().mkpath(folder));
        QStringList files;
        int sourceHeight = c.sourceWidth / 2;
        if (c.footage == Case::Split3 || c.footage == Case::Split10) {
            files = recordSegments(folder, c.footage == Case::Split3 ? 3 : 10, c.frames);
            sourceHeight = 160;
        } else {
            files << QString::fromStdString(recordScene((folder + "/source.mp4").toStdString(), c.sourceWidth,
                sourceHeight, c.frames, c.footage == Case::Noisy));
        }
        RenderConfig config;
        SourceInfo& source = config.source_info;
        source.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
        source.setFilename(files.first());
        source.stream_files = { files };
        source.video_fps = kFps;
        source.frame_count = int64_t(c.frames) * files.size();
        source.frame_width = c.sourceWidth;
        source.frame_height = sourceHeight;
        if (c.channels > 0) {
            source.audio_stream = vetest::soundStream(c.channels);
            source.has_ambisonic = c.channels == 4;
        }
        config.start_frm_idx = 0;
        config.end_frm_idx = int(source.frame_count) - 1;
        config.dst_width = c.width;
        config.dst_height = c.height;
        OutputInfo output;
        output.taskId = QString::fromLatin1(c.name);
        output.outputType = OutputInfo::OUTPUT_VIDEO;
        output.videoCodec = c.codec;
        output.bitrateType = c.level;
        output.bitrate = c.rateOrFlavour;
        output.prores = c.rateOrFlavour;
        output.width = c.width;
        output.height = c.height;
        output.fps = kFps;
        output.muteAudio = c.channels == 0;
        output.ambisonicAudio = c.channels == 4;
        output.outputFolder = folder;
        output.fileName = "export";

        const qint64 estimate = estimateExportBytes(output, config);
        const RealFile real = exportForReal(c, config, output, files);
        ASSERT_GT(real.media, 0);
        EXPECT_GE(estimate, real.bytes);
        // Pictures and sound against the estimate without its fixed allowance
        // for the index, boxes and headers, which dwarf the media of files
        // this short.
        const double ratio = double(estimate - kExportEstimateFixedBytes) / double(real.media);
        std::printf("%-36s media %9lld  estimate %9lld  ratio %.2f\n", c.name, (long long)real.media,
            (long long)(estimate - kExportEstimateFixedBytes), ratio);
        EXPECT_GE(ratio, 1.0);
        EXPECT_LE(ratio, 2.0);
    }
}
