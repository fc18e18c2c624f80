// Whole-export throughput: a two-lens H.264 camera clip (3840 x 1920, both
// lenses side by side, AAC sound, the camera's tag block with its rig) exported
// through the real pipeline (reader, render worker stitching on the GPU, audio
// worker, writer encoding H.264 at CRF 17 "veryfast") to a 3840 x 1920
// equirectangular MP4, with the seam flow off and on, side by side with
//   ffmpeg -i clip.mp4 -vf v360=dfisheye:e:ih_fov=200:iv_fov=200 -c:v libx264 -preset veryfast -crf 17
// on the same input and the same (automatic) thread count. Every output is read
// back with ffprobe -count_frames; a rate is printed only for a file that holds
// every frame asked for (a short file is reported as such, never timed). Prints
// frames per second of each and the ratio ours / ffmpeg, and for ours the time
// from the start to the first rendered frame and the time per later frame.
//
//   bench_export [frames]      (default 30)

#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/renderjob.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegwritervideo.h"
#include "media_io/ffmpeg/outputstream.h"
#include "ve_cv_core/camera/camera.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QProcess>
#include <QStringList>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr int kLens = 1920, kW = 3840, kH = 1920;

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[size_t(i)] = char((v >> (8 * i)) & 0xff);
    }
    return s;
}

std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[size_t(i)] = char((v >> (8 * (3 - i))) & 0xff);
    }
    return s;
}

// One camera text tag in its on-disk form.
std::string textTag(const std::string& name, const std::string& text)
{
    std::string tag = name;
    tag.resize(32, '\0');
    std::string type = "CHAR";
    type.resize(8, '\0');
    return tag + type + le32(uint32_t(text.size())) + text;
}

velmor::opencv::Camera lens(double yawDeg, velmor::opencv::Camera::LensFlip flip)
{
    velmor::opencv::Camera c;
    c.width = kLens;
    c.height = kLens;
    c.fov = 200;
    c.lens_type = velmor::opencv::Camera::FTHETA;
    c.distortion_type = velmor::opencv::Camera::THETA_DISTORTION;
    const double t = 100 * M_PI / 180;
    const double f = 0.47 * kLens / t;
    const cv::Matx33d K(f, 0, kLens / 2.0, 0, f, kLens / 2.0, 0, 0, 1);
    c.set_KD(K, cv::Vec4d::all(0), cv::Vec4d::all(0));
    const double y = yawDeg * M_PI / 180;
    const cv::Matx33d R(std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y));
    c.set_RT(R, cv::Vec3d(0, 0, 0));
    c.lens_flip = flip;
    return c;
}

bool writeClip(const std::string& path, int frames)
{
    using namespace velmor::ffmpeg;
    FFmpegWriterVideo writer;
    if (!writer.open(path, WriterConfig(), "")) {
        return false;
    }
    auto video = writer.addVideoStream();
    video->set(CODEC_NAME, "libx264");
    video->set(WIDTH, kW);
    video->set(HEIGHT, kH);
    video->set(FPS, 30.0);
    video->set(CRF, 17);
    video->set(PRESET, "veryfast");
    auto audio = writer.addAudioStream();
    audio->config.sampleRate = 48000;
    if (writer.openOutputIO(false) < 0) {
        return false;
    }
    cv::Mat frame(kH, kW, CV_8UC3);
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < kH; ++y) {
            cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
            for (int x = 0; x < kW; ++x) {
                const bool cell = (((x + 4 * i) / 64) + (y / 64)) % 2 == 0;
                row[x] = cv::Vec3b(uchar(x * 255 / kW), uchar(y * 255 / kH), cell ? 200 : 60);
            }
        }
        if (!(writer << frame)) {
            return false;
        }
    }
    for (int k = 0; k < frames * 1600 / 1024 + 1; ++k) {
        AVFrame* f = av_frame_alloc();
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = 48000;
        f->nb_samples = 1024;
        av_channel_layout_default(&f->ch_layout, 2);
        if (av_frame_get_buffer(f, 0) < 0) {
            return false;
        }
        for (int c = 0; c < 2; ++c) {
            float* p = reinterpret_cast<float*>(f->data[c]);
            for (int s = 0; s < 1024; ++s) {
                p[s] = 0.2f * std::sin(2.f * float(M_PI) * 440.f * float(k * 1024 + s) / 48000.f);
            }
        }
        if (!writer.encode(f, k + 1, -1.0, 1)) {
            return false;
        }
    }
    if (!writer.release()) {
        return false;
    }
    const std::string rig = lens(0, velmor::opencv::Camera::NO_FLIP).toString(0, false) + " "
        + lens(180, velmor::opencv::Camera::BOTH_XY).toString(1, false) + " ";
    const std::string tags = le32(3) + textTag("PRODUCT", "Orvane+Tarvo") + textTag("SW_VER", "1.2.7.0")
        + textTag("RIG", rig);
    FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        return false;
    }
    const std::string box = be32(uint32_t(tags.size() + 8)) + "vfix" + tags;
    const bool ok = std::fwrite(box.data(), 1, box.size(), file) == box.size();
    std::fclose(file);
    return ok;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

struct ExportTimes {
    double seconds = -1.0; // whole export, or negative when it did not finish
    double firstFrame = -1.0; // start to the first rendered frame
    double perFrame = -1.0; // each later frame, on average
};

ExportTimes exportOnce(const SourceInfo& info, int frames, bool flow, const QString& folder, const QString& name)
{
    RenderConfig config;
    config.source_info = info;
    config.start_frm_idx = 0;
    config.end_frm_idx = frames - 1;
    config.dst_width = kW;
    config.dst_height = kH;
    config.proj_mode = RenderConfig::PROJECTION_EQUIRECTANGULAR;
    config.optical_flow_on = flow;
    config.lens_cover_mode = 0;
    config.lsc_mode = 0;
    OutputInfo output;
    output.taskId = name;
    output.outputType = OutputInfo::OUTPUT_VIDEO;
    output.videoCodec = OutputInfo::CODEC_H264;
    output.bitrateType = 0;
    output.width = kW;
    output.height = kH;
    output.fps = 30.0;
    output.outputFolder = folder;
    output.fileName = name;
    int done = 0;
    bool finished = false;
    auto c1 = QObject::connect(DataManager::instance(), &DataManager::stitchFinished, [&](QString) {
        finished = true;
        ++done;
    });
    auto c2 = QObject::connect(DataManager::instance(), &DataManager::stitchFailed, [&](QString) { ++done; });
    QElapsedTimer t;
    t.start();
    // The render thread reports each frame it has finished (a direct call on that thread).
    std::atomic<qint64> first { -1 }, last { -1 };
    std::atomic<int> rendered { 0 };
    auto c3 = QObject::connect(DataManager::instance(), &DataManager::setRenderProgress, [&](int) {
        const qint64 now = t.nsecsElapsed();
        qint64 none = -1;
        first.compare_exchange_strong(none, now);
        last.store(now);
        ++rendered;
    });
    DataManager::instance()->startStitch(config, output);
    waitFor([&] { return done > 0; }, 3600 * 1000);
    ExportTimes times;
    times.seconds = finished ? double(t.nsecsElapsed()) / 1e9 : -1.0;
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    if (first.load() >= 0) {
        times.firstFrame = double(first.load()) / 1e9;
    }
    if (rendered.load() > 1) {
        times.perFrame = double(last.load() - first.load()) / 1e9 / (rendered.load() - 1);
    }
    return times;
}

double ffmpegOnce(const QString& clip, const QString& out)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("ffmpeg", { "-v", "error", "-y", "-i", clip, "-vf", "v360=dfisheye:e:ih_fov=200:iv_fov=200", "-c:v",
                          "libx264", "-preset", "veryfast", "-crf", "17", "-c:a", "aac", out });
    if (!p.waitForFinished(3600 * 1000) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        return -1.0;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

// Video frames that ffprobe decodes from the first video stream of `path`, or -1
// when it cannot be read.
int countFrames(const QString& path)
{
    QProcess p;
    p.start("ffprobe", { "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", path });
    if (!p.waitForFinished(600 * 1000) || p.exitCode() != 0) {
        return -1;
    }
    // The count is the first line; streams with side data (the spherical
    // mapping of an export) print it on the lines after.
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    bool ok = false;
    const int n = lines.isEmpty() ? -1 : lines.first().section(',', 0, 0).trimmed().toInt(&ok);
    if (!ok) {
        std::fprintf(stderr, "ffprobe gave no frame count for %s: %s\n", path.toUtf8().constData(),
            out.toUtf8().constData());
        return -1;
    }
    return n;
}

// One row of the table. Returns the frames per second, or 0 when the run did not
// produce a complete file (then no rate is printed for it).
double report(const char* label, double seconds, const QString& path, int frames)
{
    const int written = seconds > 0 ? countFrames(path) : -1;
    if (seconds <= 0) {
        std::printf("%-26s %10s %10s   did not finish\n", label, "-", "-");
        return 0.0;
    }
    if (written != frames) {
        std::printf("%-26s %10.2f %10s   SHORT FILE: %d of %d frames, no rate\n", label, seconds, "-", written, frames);
        return 0.0;
    }
    const double fps = frames / seconds;
    std::printf("%-26s %10.2f %10.2f   %d frames\n", label, seconds, fps, written);
    return fps;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext preview;
    preview.setFormat(format);
    if (!preview.create()) {
        std::fprintf(stderr, "no OpenGL 3.3 context\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString clip = dir.path() + "/VID_bench.mp4";
    std::printf("writing a %d-frame %dx%d two-lens clip ...\n", frames, kW, kH);
    if (!writeClip(clip.toStdString(), frames)) {
        std::fprintf(stderr, "clip could not be written\n");
        return 1;
    }

    FrameworkCore core;
    core.moveToThread(&core);
    core.start();
    core.init(&preview);

    SourceInfo info;
    info.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    info.uuid = "bench";
    info.setFilename(clip);
    info.stream_files = { QStringList { clip } };
    bool ok = false;
    emit DataManager::instance()->sourceFileAdded(info, 0, QString(), {}, {}, ok);
    if (!ok || info.lens_count != 2) {
        std::fprintf(stderr, "clip not imported as a two-lens camera clip\n");
        return 1;
    }
    info.decode_device = SourceInfo::DECODE_DEVICE_CPU;

    const ExportTimes flowOff = exportOnce(info, frames, false, dir.path(), "flow_off");
    const ExportTimes flowOn = exportOnce(info, frames, true, dir.path(), "flow_on");
    const double peer = ffmpegOnce(clip, dir.path() + "/v360.mp4");

    std::printf("\n%-26s %10s %10s\n", "export 3840x1920 H.264", "seconds", "fps");
    const double off = report("ours, flow off", flowOff.seconds, dir.path() + "/flow_off.mp4", frames);
    const double on = report("ours, flow on", flowOn.seconds, dir.path() + "/flow_on.mp4", frames);
    const double ref = report("ffmpeg v360 + libx264", peer, dir.path() + "/v360.mp4", frames);
    for (const auto& row : { std::make_pair("flow off", flowOff), std::make_pair("flow on", flowOn) }) {
        if (row.second.firstFrame >= 0 && row.second.perFrame >= 0) {
            std::printf("ours, %-8s first frame rendered %.2f s after the start, then %.3f s per frame\n", row.first,
                row.second.firstFrame, row.second.perFrame);
        }
    }
    if (ref > 0) {
        std::printf("ffmpeg v360 + libx264: %.3f s per frame, its start-up included\n", 1.0 / ref);
    }
    int status = 0;
    if (ref > 0 && off > 0 && on > 0) {
        std::printf(
            "ratio ours / ffmpeg: flow off %.2f, flow on %.2f (aim: flow off 1.0, flow on 0.7)\n", off / ref, on / ref);
    } else {
        std::printf("no ratio: a run did not write every frame\n");
        status = 2;
    }

    emit DataManager::instance()->destroyWorkers(true);
    QObject::disconnect(&core, nullptr, nullptr, nullptr);
    QObject::disconnect(DataManager::instance(), nullptr, &core, nullptr);
    core.quit();
    core.wait();
    return status;
}
