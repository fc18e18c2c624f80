// The space estimate against real exports. Each case records a scene the way
// a two-lens camera does (both fisheye lenses side by side, a sensor's grain,
// the camera panning or still, at a camera's bit rate; a recording split into
// files whose content differs, grain that rises within a group of pictures,
// one recording whose content changes: calm, then busy, or busy for a short
// stretch, a calm minute with three busy seconds; a flat, screen-like
// graphic), exports it through the studio's renderer and writer (the
// pictures turned into RGB lens images by the matrix the stream is tagged
// with and mipmapped, as the render worker uploads them, stitched into the
// equirectangular frame by the stitch engine, converted by the finishing's
// colour passes where the export changes the source's colour space (an HLG
// recording to SDR), read back in the encoder's layout, encoded by the writer
// at the export's codec, quality, rate or ProRes flavour, with its sound) and
// holds the estimate to between 1 and 1.5 times the file's size. The exports
// of one recording at one size are written from the same stitched frames,
// each by its own writer.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "app/processor/framereadback.h"
#include "app/processor/writerworker.h"
#include "app/project/data/colorpasses.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/project/data/renderjob.h"
#include "app/render/exportestimate.h"
#include "app/render/samplecolour.h"
#include "fisheyeclip/fisheye_clip.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegencoder.h"
#include "media_io/metadata/boxparser.h"
#include "sameestimate.h"
#include "soundstream.h"
#include "support/gl_test_context.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"
#include "ve_cv_core/opengl/hdrconversionengine.h"
#include "ve_cv_core/opengl/stitch360engine.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/stitch_mesh.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFps = 30;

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

// The scenes a recording's files show.
enum class Scene {
    GrainyPan, // a landscape, panning, with a sensor's grain
    StaticLightGrain, // the landscape, the camera still, light grain
    CalmFrontBusyBack, // open sea ahead of lens 0, foliage behind, still
    BusyFrontCalmBack,
    Calm, // open sea alone, still, light grain
    Busy, // foliage alone, still, grain
    GrainRising, // the landscape, still, its grain rising within a group of pictures
    CalmThenBusy, // open sea, then (from `from` to `until`) foliage with its grain
    SpeedingPan, // the landscape with a sensor's grain, the camera's pan speeding up
    HandHeld, // the landscape with a sensor's grain, the camera in hand: turn and tilt wander
    HandHeldFast, // the same, walking: the camera turns and tilts several degrees a frame
    StillCorner, // the landscape, the camera still, light grain, foliage moving in one corner
    Flashing, // the landscape, still, light grain, lit by a light that flashes
    Sunset, // the landscape, the camera in hand, its light fading to a fifth
    NoisyNight, // the landscape at a quarter of its light, the camera in hand, heavy grain
    FlatGraphic, // a screen-like graphic: flat panels, sharp edges, text-like strokes, no grain
    HlgPan, // an HLG camera's 10-bit recording of the landscape, panning, with grain
    Fireworks, // fireworks at night: sparse bright sparks flying over a near-black sky
    Fog, // the landscape in fog: soft, pale, of little contrast, panning slowly, light grain
    SmallThing, // the calm sea, still, a small ball moving across a plain wall ahead of lens 0
};

struct Clip {
    Scene scene;
    int frames;
    int from = 0, until = -1; // CalmThenBusy: the busy frames (-1: to the end)
    int period = 0, times = 1; // ... and again every `period` frames, `times` times in all
    double bitsPerPixel = 0.0; // the camera's rate (0: the clips' own)
    int fps = kFps;
    int gop = 30; // key frames this many frames apart (1: every frame one)
    int bitDepth = 8; // 8, or 10 (a log camera's 4:2:0 in 10 bits)
};

// A recording of `frames` frames of `scene` as a camera of another kind
// writes it.
Clip cameraClip(Scene scene, int frames, int fps = kFps, int gop = 30, int bitDepth = 8)
{
    Clip clip { scene, frames };
    clip.fps = fps;
    clip.gop = gop;
    clip.bitDepth = bitDepth;
    return clip;
}

struct Case {
    const char* name;
    std::vector<Clip> files; // one recording, in order
    int lens; // source lens size
    int width, height; // the export's
    int codec; // OutputInfo::CODEC_*
    int level; // 0-2 quality, 3 chosen rate
    int rateOrFlavour; // Mbit/s of a chosen rate, ProRes flavour
    int channels = 0; // sound: 0 none, 2 stereo, 4 ambisonic
    int colorSpace = 0; // 0 SDR, 1 log (10-bit stream)
    const char* sourceEncoder = "libx264";
    int exportFrames = 0; // the export's range: the first frames of the recording (0: all of it)
    int profile = 0; // the source's colour profile: 0 standard, 1 log, 2 HLG
};

void writeClip(const QString& path, const Clip& clip, int lens, const char* encoder);

// The recording's frame rate (its first file's).
int fpsOf(const Case& c)
{
    return c.files.empty() ? kFps : c.files.front().fps;
}

// Lenses of at least this many pixels make the big pictures, whose recording
// takes a third of the tables' parts that export them.
constexpr int kBigLens = 1920;

// The folder the big pictures' recordings are kept in between the tables'
// parts, or empty when they are not kept. Each part is a process of this
// same executable, and the parts that export big pictures run one at a time
// (their test's resource lock) and change none of their files; a recording
// is the same file every time it is made (see writeFisheyeClip), so one made
// by another part of this very executable is the one this part would make.
// The folder below VE_ESTIMATE_BIG_CLIPS is named after the executable's
// identity (size, time and file number), and the folders of earlier builds
// are removed.
QString bigClipFolder()
{
    static const QString folder = []() -> QString {
        const QString root = QString::fromLocal8Bit(qgetenv("VE_ESTIMATE_BIG_CLIPS"));
        struct stat self { };
        if (root.isEmpty() || ::stat("/proc/self/exe", &self) != 0) {
            return QString();
        }
        const QString name = QStringLiteral("%1-%2.%3-%4")
                                 .arg(qint64(self.st_size))
                                 .arg(qint64(self.st_mtim.tv_sec))
                                 .arg(qint64(self.st_mtim.tv_nsec))
                                 .arg(quint64(self.st_ino));
        QDir dir(root);
        if (!dir.mkpath(name)) {
            return QString();
        }
        for (const QString& other : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            if (other != name) {
                QDir(dir.filePath(other)).removeRecursively();
            }
        }
        return dir.filePath(name);
    }();
    return folder;
}

// Records a file of the scene (kept per scene and size: several cases share
// one; a big picture's is kept for the other parts, see bigClipFolder).
QString recordClip(const QString& folder, const Clip& clip, int lens, const char* encoder)
{
    static QMap<QString, QString> made;
    const QString key = QStringLiteral("%1_%2_%3_%4_%5_%6_%7_%8_%9_%10_%11_%12")
                            .arg(int(clip.scene))
                            .arg(clip.frames)
                            .arg(lens)
                            .arg(encoder)
                            .arg(clip.from)
                            .arg(clip.until)
                            .arg(clip.period)
                            .arg(clip.times)
                            .arg(clip.bitsPerPixel)
                            .arg(clip.fps)
                            .arg(clip.gop)
                            .arg(clip.bitDepth);
    if (made.contains(key)) {
        return made.value(key);
    }
    const QString kept = lens >= kBigLens ? bigClipFolder() : QString();
    const QString path = (kept.isEmpty() ? folder : kept) + "/" + key + ".mp4";
    const QFileInfo found(path);
    if (kept.isEmpty()) {
        writeClip(path, clip, lens, encoder);
    } else if (!found.isFile() || found.isSymLink()) {
        // Written whole under a name of its own, then named: a part that
        // is stopped midway leaves no recording under the kept name.
        const QString part = path + ".part-" + QString::number(QCoreApplication::applicationPid());
        QFile::remove(part);
        writeClip(part, clip, lens, encoder);
        EXPECT_TRUE(QFileInfo(part).size() > 0 && ::rename(QFile::encodeName(part), QFile::encodeName(path)) == 0)
            << path.toStdString();
    }
    made.insert(key, path);
    return path;
}

// Writes a file of the scene at `path`.
void writeClip(const QString& path, const Clip& clip, int lens, const char* encoder)
{
    const int pw = 2 * lens, ph = lens;
    vetest::FisheyeClipSpec spec;
    spec.lensSize = lens;
    spec.frames = clip.frames;
    spec.fps = clip.fps;
    spec.gop = clip.gop;
    spec.bitDepth = clip.bitDepth;
    spec.encoder = encoder;
    spec.seed = unsigned(int(clip.scene) + 1);
    if (clip.bitsPerPixel > 0.0) {
        spec.bitsPerPixel = clip.bitsPerPixel;
    }
    cv::Mat picture;
    switch (clip.scene) {
    case Scene::SpeedingPan:
        spec.panSpeedUpDegrees = 1.5;
        [[fallthrough]];
    case Scene::GrainyPan:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 4.0;
        spec.panDegreesPerFrame = 1.0;
        break;
    case Scene::StaticLightGrain:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 1.2;
        break;
    case Scene::HandHeld:
    case Scene::HandHeldFast:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 2.0;
        spec.handHeldDegrees = clip.scene == Scene::HandHeld ? 0.4 : 1.5;
        break;
    case Scene::Sunset:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 2.0;
        spec.handHeldDegrees = 0.4;
        spec.fadeTo = 0.2;
        break;
    case Scene::NoisyNight:
        vetest::landscapePanorama(pw, ph).convertTo(picture, -1, 0.25);
        spec.grain = 6.0;
        spec.handHeldDegrees = 0.4;
        break;
    case Scene::StillCorner:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 1.2;
        spec.cornerScene = vetest::busyPanorama(pw, ph);
        spec.cornerDegreesPerFrame = 0.5;
        break;
    case Scene::Flashing:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 1.2;
        spec.flashPeriod = 20;
        spec.flashFrames = 4;
        spec.flashGain = 1.6;
        break;
    case Scene::FlatGraphic:
        picture = vetest::flatGraphicPanorama(pw, ph);
        break;
    case Scene::HlgPan:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 3.0;
        spec.panDegreesPerFrame = 1.0;
        spec.hlg = true;
        spec.bitDepth = 10;
        break;
    case Scene::Fireworks:
        picture = cv::Mat(ph, pw, CV_8UC3, cv::Scalar(6, 4, 4));
        spec.grain = 0.8;
        spec.fireworkShells = 8;
        break;
    case Scene::Fog: {
        cv::Mat soft;
        cv::GaussianBlur(vetest::landscapePanorama(pw, ph), soft, cv::Size(), double(ph) / 60.0);
        cv::addWeighted(soft, 0.35, cv::Mat(ph, pw, CV_8UC3, cv::Scalar(205, 205, 200)), 0.65, 0.0, picture);
        spec.grain = 1.5;
        spec.panDegreesPerFrame = 0.3;
        break;
    }
    case Scene::SmallThing: {
        // The corner's patch is a plain wall with a ball every patch's
        // width along it: as the patch drifts, a ball crosses the wall.
        picture = vetest::calmPanorama(pw, ph);
        cv::Mat wall(ph, pw, CV_8UC3, cv::Scalar(150, 160, 170));
        const int radius = std::max(2, ph / 40);
        for (int x = pw / 12; x < pw; x += pw / 6) {
            cv::circle(wall, cv::Point(x, ph / 2 + ph / 8), radius, cv::Scalar(30, 60, 230), cv::FILLED, cv::LINE_AA);
        }
        spec.grain = 1.0;
        spec.cornerScene = wall;
        spec.cornerDegreesPerFrame = 1.5;
        break;
    }
    case Scene::CalmFrontBusyBack:
        picture = vetest::frontAndBack(vetest::calmPanorama(pw, ph), vetest::busyPanorama(pw, ph));
        spec.grain = 1.5;
        break;
    case Scene::BusyFrontCalmBack:
        picture = vetest::frontAndBack(vetest::busyPanorama(pw, ph), vetest::calmPanorama(pw, ph));
        spec.grain = 1.5;
        break;
    case Scene::Calm:
        picture = vetest::calmPanorama(pw, ph);
        spec.grain = 1.0;
        break;
    case Scene::Busy:
        picture = vetest::busyPanorama(pw, ph);
        spec.grain = 3.0;
        break;
    case Scene::GrainRising:
        picture = vetest::landscapePanorama(pw, ph);
        spec.grain = 0.5;
        spec.laterGrain = 6.0;
        spec.laterFrom = 4;
        break;
    case Scene::CalmThenBusy:
        picture = vetest::calmPanorama(pw, ph);
        spec.grain = 1.0;
        spec.laterScene = vetest::busyPanorama(pw, ph);
        spec.laterGrain = 3.0;
        spec.laterFrom = clip.from;
        spec.laterUntil = clip.until;
        spec.laterPeriod = clip.period;
        spec.laterTimes = clip.times;
        break;
    }
    std::string error;
    EXPECT_TRUE(vetest::writeFisheyeClip(path.toStdString(), picture, spec, &error)) << error;
}

struct RealFile {
    qint64 bytes = 0; // the whole file
    qint64 media = 0; // its pictures and sound (the content of its media box)
    int started = -1; // the groups of pictures its encoder started besides the first
};

// The key frames of the video in `path` besides its first, read from its
// packets; -1 where it cannot be read.
int startedGroupsOf(const QString& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return -1;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    if (video < 0 || !packet) {
        av_packet_free(&packet);
        return -1;
    }
    int keys = 0;
    while (av_read_frame(format, packet) >= 0) {
        keys += packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return keys - 1;
}

// The renderer's side of an export: the lens images uploaded as the render
// worker uploads them (mipmapped), stitched at the export's size and read back
// in the encoder's layout. One stitched frame is read back in as many layouts
// as the exports of it ask for.
class Renderer {
public:
    Renderer(const RenderConfig& config, const OutputInfo& output, bool deep)
        : m_engine("Stitch360BackwardMesh")
        , m_passes(colorPassesFor(config.source_info.color_profile, config.output_color_space, false, false))
        , m_deep(deep)
        , m_config(config)
        , m_width(output.width)
        , m_height(output.height)
    {
        const SourceInfo& source = config.source_info;
        const int lens = source.lens_width;
        // A deep source's lens images hold 16 bits a sample, as the render
        // worker uploads them.
        const bool deepSource = source.bit_depth > 0;
        for (velmor::Texture& t : m_lenses) {
            EXPECT_TRUE(t.init(GL_TEXTURE_2D, lens, lens, deepSource ? GL_RGB16 : GL_RGB, GL_BGR,
                deepSource ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR));
        }
        EXPECT_TRUE(m_engine.initGeometry(output.width, output.height, 480, 0));
        if (converting()) {
            // The render thread's ring of half floats, finished by the
            // conversion program into the output frame.
            EXPECT_TRUE(m_frame.init(GL_TEXTURE_2D, output.width, output.height, GL_RGB16F, GL_BGR, GL_HALF_FLOAT,
                GL_CLAMP_TO_EDGE, GL_LINEAR));
            EXPECT_TRUE(m_hdr.initGeometry(false));
        }
        EXPECT_TRUE(m_output.init(GL_TEXTURE_2D, output.width, output.height, deep ? GL_RGB16 : GL_RGB, GL_BGR,
            deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR));
        static const velmor::StitchSliceObservation slice = velmor::prepareStitch360_Equi(1066, 400, 20);
        m_params.rig = source.rig;
        m_params.overlap_projector = slice.projector;
        m_params.output.projection = 2;
        m_params.output.src_width = lens;
        m_params.output.src_height = lens;
        m_params.output.dst_width = output.width;
        m_params.output.dst_height = output.height;
        m_params.lens_fovs.assign(2, std::vector<float>(360, 97.0f));
        m_params.orvane_type = 1;
    }

    // Stitches one source frame (both lenses side by side).
    void draw(const cv::Mat& frame)
    {
        const int lens = frame.rows;
        for (int k = 0; k < 2; ++k) {
            const cv::Mat image = frame.colRange(k * lens, (k + 1) * lens).clone();
            EXPECT_TRUE(m_lenses[size_t(k)].setData(image));
        }
        if (converting()) {
            EXPECT_TRUE(m_engine.drawGeometry(m_lenses[0], m_lenses[1], m_frame, m_params));
            const auto type = m_passes.logToHlg
                ? (m_passes.outputConversion == 1 ? velmor::HdrConversionEngine::HDR_CONVERSION_LOG_TO_SDR
                                                  : velmor::HdrConversionEngine::HDR_CONVERSION_LOG_TO_HLG)
                : velmor::HdrConversionEngine::HDR_CONVERSION_HLG_TO_SDR;
            EXPECT_TRUE(m_hdr.drawGeometry(m_frame.texture(), m_output, type, 125.0f));
        } else {
            EXPECT_TRUE(m_engine.drawGeometry(m_lenses[0], m_lenses[1], m_output, m_params));
        }
        m_read.clear();
    }

    // The encoder's picture of the frame drawn last, for `codec` (each
    // layout read back once).
    cv::Mat read(int codec)
    {
        const int layout = int(EncoderReadback::layoutFor(
            codec, m_deep, m_config.source_info.color_profile, m_config.output_color_space, false));
        cv::Mat& image = m_read[layout];
        if (image.empty()) {
            std::unique_ptr<EncoderReadback>& readback = m_readbacks[layout];
            if (!readback) {
                readback = std::make_unique<EncoderReadback>();
                EXPECT_TRUE(readback->init(EncoderReadback::Layout(layout), m_width, m_height, m_deep,
                    m_config.output_color_space != 0));
            }
            cv::Mat read;
            EXPECT_TRUE(readback->read(m_output, true, read));
            image = read.clone();
        }
        return image.clone();
    }

private:
    // The finishing's colour passes convert the stitched frame.
    bool converting() const { return m_passes.logToHlg || m_passes.outputConversion == 1; }

    velmor::Stitch360BackwardMeshEngine m_engine;
    velmor::HdrConversionEngine m_hdr { "HdrConversionEngine" };
    ColorPasses m_passes;
    std::array<velmor::Texture, 2> m_lenses;
    velmor::FrameBuffer m_frame, m_output;
    std::map<int, std::unique_ptr<EncoderReadback>> m_readbacks;
    std::map<int, cv::Mat> m_read; // the frame drawn last, by layout
    velmor::StitchParams m_params;
    bool m_deep;
    RenderConfig m_config;
    int m_width, m_height;
};

// The pictures of a recording as the render worker turns them into its lens
// textures: decoded and converted to RGB of 8 bits (16 for a deeper source)
// by the matrix the stream is tagged with (BT.709 unless it says BT.601 or
// BT.2020) and its range, chroma read bilinearly.
class SourcePictures {
public:
    explicit SourcePictures(const QString& path)
    {
        if (avformat_open_input(&m_format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0
            || avformat_find_stream_info(m_format, nullptr) < 0) {
            ADD_FAILURE() << "the recording does not open: " << path.toStdString();
            return;
        }
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_stream < 0 || !codec) {
            ADD_FAILURE() << "no pictures in " << path.toStdString();
            return;
        }
        m_decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(m_decoder, m_format->streams[m_stream]->codecpar);
        m_decoder->thread_count = 1;
        EXPECT_EQ(avcodec_open2(m_decoder, codec, nullptr), 0);
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~SourcePictures()
    {
        sws_freeContext(m_scaler);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
    }

    // The next picture as BGR (16 bits a sample for a source of more than
    // 8); false at the end.
    bool read(cv::Mat& bgr)
    {
        while (m_decoder) {
            const int got = avcodec_receive_frame(m_decoder, m_frame);
            if (got == 0) {
                convert(bgr);
                av_frame_unref(m_frame);
                return true;
            }
            if (got != AVERROR(EAGAIN)) {
                return false;
            }
            if (av_read_frame(m_format, m_packet) < 0) {
                avcodec_send_packet(m_decoder, nullptr);
                continue;
            }
            if (m_packet->stream_index == m_stream) {
                avcodec_send_packet(m_decoder, m_packet);
            }
            av_packet_unref(m_packet);
        }
        return false;
    }

private:
    void convert(cv::Mat& bgr)
    {
        const int w = m_frame->width, h = m_frame->height;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(m_frame->format));
        const bool deep = desc && desc->comp[0].depth > 8;
        m_scaler = sws_getCachedContext(m_scaler, w, h, AVPixelFormat(m_frame->format), w, h,
            deep ? AV_PIX_FMT_BGR48LE : AV_PIX_FMT_BGR24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
            nullptr, nullptr);
        const int space = m_frame->colorspace == AVCOL_SPC_BT470BG || m_frame->colorspace == AVCOL_SPC_SMPTE170M
            ? SWS_CS_ITU601
            : m_frame->colorspace == AVCOL_SPC_BT2020_NCL || m_frame->colorspace == AVCOL_SPC_BT2020_CL ? SWS_CS_BT2020
                                                                                                         : SWS_CS_ITU709;
        const int full = m_frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(
            m_scaler, sws_getCoefficients(space), full, sws_getCoefficients(space), 1, 0, 1 << 16, 1 << 16);
        bgr.create(h, w, deep ? CV_16UC3 : CV_8UC3);
        uint8_t* dst[4] = { bgr.data };
        const int stride[4] = { int(bgr.step[0]) };
        EXPECT_EQ(sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, h, dst, stride), h);
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    int m_stream = -1;
};

// One export of a recording: its case, settings and writer.
struct Export {
    const Case* c = nullptr;
    RenderConfig config;
    OutputInfo output;
};

// The frames of an export's range (each starts at the recording's first).
int framesOf(const Export& e)
{
    return int(e.config.end_frm_idx - e.config.start_frm_idx + 1);
}

// Exports the recording through the renderer and the writers and measures
// the files: every export of `exports` (all of one recording, picture size
// and depth, each its first frames) is written from the same stitched
// frames, each read back in its encoder's layout and encoded by its own
// writer, with its own sound.
std::vector<RealFile> exportForReal(const std::vector<Export>& exports, const QStringList& files)
{
    const Export& first = exports.front();
    const bool deep = first.config.output_color_space != 0;
    Renderer renderer(first.config, first.output, deep);
    int frames = 0;
    for (const Export& e : exports) {
        frames = std::max(frames, framesOf(e));
    }
    struct Writing {
        std::unique_ptr<WriterWorker> writer;
        std::unique_ptr<QSignalSpy> finished;
        QSharedPointer<RenderJob> job;
        int units = 0;
    };
    std::vector<Writing> writing(exports.size());
    for (size_t i = 0; i < exports.size(); ++i) {
        Writing& w = writing[i];
        w.writer = std::make_unique<WriterWorker>();
        w.finished = std::make_unique<QSignalSpy>(w.writer.get(), &WriterWorker::stitchFinished);
        w.job = RenderJob::makeRenderJob(
            exports[i].config, exports[i].output, 0, framesOf(exports[i]) - 1, RenderJob::JOB_EXPORT, false);
        EXPECT_TRUE(w.writer->prepareOutput(w.job));
    }
    int index = 0;
    for (const QString& file : files) {
        SourcePictures pictures(file);
        cv::Mat picture;
        while (index < frames && pictures.read(picture)) {
            renderer.draw(picture);
            for (size_t i = 0; i < exports.size(); ++i) {
                const Case& c = *exports[i].c;
                Writing& w = writing[i];
                if (index >= framesOf(exports[i])) {
                    continue;
                }
                auto unit = std::make_shared<velmor::ffmpeg::AVData>();
                unit->mediaType = 0;
                auto frame = RenderJob::makeRenderJob(w.job, unit);
                frame->cur_idx = index;
                frame->image = renderer.read(c.codec);
                w.writer->appendJob(frame);
                for (; c.channels > 0 && w.units * 1024 < (index + 1) * 48000 / fpsOf(c); ++w.units) {
                    w.writer->appendJob(soundJob(w.job, w.units, c.channels));
                }
            }
            ++index;
        }
    }
    EXPECT_EQ(index, frames);
    std::vector<RealFile> real(exports.size());
    for (size_t i = 0; i < exports.size(); ++i) {
        Writing& w = writing[i];
        w.writer->cancelStitching(false);
        EXPECT_EQ(w.finished->count(), 1) << exports[i].c->name;
        real[i].bytes = QFileInfo(w.writer->outputInfo().outputFile).size();
        const velmor::Box media = velmor::BoxParser::seekBox(w.writer->outputInfo().outputFileUtf8, "mdat", 0, 0);
        EXPECT_TRUE(media.found()) << exports[i].c->name;
        real[i].media = qint64(media.size - media.headerSize);
        real[i].started = startedGroupsOf(w.writer->outputInfo().outputFile);
    }
    return real;
}

// The export of case `c` from the recording `files` (`frames` frames in all)
// into `folder`, as the render queue describes it.
void describeExport(const Case& c, const QStringList& files, int frames, const QString& folder, RenderConfig& config,
    OutputInfo& output)
{
    SourceInfo& source = config.source_info;
    source.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    source.media_kind = SourceInfo::ORVANE_MEDIA_ORVANE_360;
    source.lens_count = 2;
    source.source_layout = SourceInfo::SOURCE_LAYOUT_SIDE_BY_SIDE;
    source.setFilenames(files);
    source.file_name = files.first();
    source.stream_files = { files };
    source.video_fps = fpsOf(c);
    source.bit_depth = c.files.empty() || c.files.front().bitDepth <= 8 ? 0 : 1;
    source.color_profile = c.profile;
    source.frame_count = frames;
    source.frame_width = 2 * c.lens;
    source.frame_height = c.lens;
    source.lens_width = c.lens;
    source.lens_height = c.lens;
    source.rig = vetest::fisheyeClipRig(c.lens);
    if (c.channels > 0) {
        source.audio_stream = vetest::soundStream(c.channels);
        source.has_ambisonic = c.channels == 4;
    }
    config.start_frm_idx = 0;
    config.end_frm_idx = (c.exportFrames > 0 ? c.exportFrames : frames) - 1;
    config.dst_width = c.width;
    config.dst_height = c.height;
    config.output_color_space = c.colorSpace;
    output.taskId = QString::fromLatin1(c.name);
    output.outputType = OutputInfo::OUTPUT_VIDEO;
    output.videoCodec = c.codec;
    output.bitrateType = c.level;
    output.bitrate = c.rateOrFlavour;
    output.prores = c.rateOrFlavour;
    output.width = c.width;
    output.height = c.height;
    output.fps = fpsOf(c);
    output.muteAudio = c.channels == 0;
    output.ambisonicAudio = c.channels == 4;
    output.outputFolder = folder;
    output.fileName = "export";
}

// Exports each case's recording for real and holds its estimate to between
// `low` and `high` times the file (the recordings are kept for the whole
// program: several cases share one). The cases of one recording, picture
// size and depth are exported together from the same stitched frames.
// `wholeFile`: the whole estimate is held to `high` times the whole file
// too (the container's allowance weighed by the file). `groups`: each case's
// sample counts the groups of pictures its export starts of its own accord
// on the whole picture (its strip of windows started some), and counts as
// many as the export's file holds.
void expectEstimatesHold(const std::vector<Case>& cases, double low = 1.0, double high = 1.5, bool wholeFile = false,
    bool groups = false)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    static QTemporaryDir dir;
    struct Row {
        Export e;
        QStringList files;
        qint64 estimate = 0;
        std::vector<std::pair<int, int>> groups; // the windows' and the whole picture's, by run
    };
    std::vector<Row> rows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder
            = dir.path() + "/" + QString::fromLatin1(c.name).replace(QRegularExpression("[^A-Za-z0-9]"), "_");
        ASSERT_TRUE(QDir().mkpath(folder));
        Row row;
        int frames = 0;
        for (const Clip& clip : c.files) {
            row.files << recordClip(dir.path(), clip, c.lens, c.sourceEncoder);
            frames += clip.frames;
        }
        row.e.c = &c;
        describeExport(c, row.files, frames, folder, row.e.config, row.e.output);
        if (groups) {
            setExportSampleGroupsObserver([&row](int windows, int whole) { row.groups.emplace_back(windows, whole); });
        }
        row.estimate = estimateExportBytes(row.e.output, row.e.config);
        setExportSampleGroupsObserver(nullptr);
        rows.push_back(std::move(row));
    }
    std::vector<bool> done(rows.size(), false);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (done[i]) {
            continue;
        }
        // The rows exported from the same frames as this one.
        std::vector<size_t> group;
        for (size_t j = i; j < rows.size(); ++j) {
            const Case &a = *rows[i].e.c, &b = *rows[j].e.c;
            if (!done[j] && rows[j].files == rows[i].files && a.lens == b.lens && a.width == b.width
                && a.height == b.height && a.colorSpace == b.colorSpace && a.profile == b.profile) {
                group.push_back(j);
                done[j] = true;
            }
        }
        std::vector<Export> exports;
        for (const size_t j : group) {
            exports.push_back(rows[j].e);
        }
        const std::vector<RealFile> real = exportForReal(exports, rows[i].files);
        for (size_t k = 0; k < group.size(); ++k) {
            const Row& row = rows[group[k]];
            SCOPED_TRACE(row.e.c->name);
            ASSERT_GT(real[k].media, 0);
            EXPECT_GE(double(row.estimate), low * double(real[k].bytes));
            // Within what its folder's room is held to without an estimate.
            if (const qint64 most = exportBytesAtMost(row.e.output, row.e.config)) {
                EXPECT_LT(real[k].bytes, most);
            }
            // The container's allowance covers what the file holds beside
            // its pictures and sound (its index, boxes and headers).
            const qint64 container = exportContainerBytes(row.e.output, row.e.config, double(real[k].media));
            EXPECT_GE(container, real[k].bytes - real[k].media) << "the index and boxes beside the media";
            // Pictures and sound against the estimate without that
            // allowance, which dwarfs the media of the shortest files; where
            // the file is held whole, the whole estimate against it too.
            const double ratio = double(row.estimate - container) / double(real[k].media);
            const double whole = double(row.estimate) / double(real[k].bytes);
            std::printf("%-42s media %9lld  estimate %9lld  ratio %.2f  beside %6lld of %6lld  whole %.2f\n",
                row.e.c->name, (long long)real[k].media, (long long)(row.estimate - container), ratio,
                (long long)(real[k].bytes - real[k].media), (long long)container, whole);
            EXPECT_GE(ratio, low);
            EXPECT_LE(ratio, high);
            if (wholeFile) {
                EXPECT_LE(whole, high);
            }
            if (groups) {
                // One run stands for the whole export: its whole picture's
                // groups are the export's, however many the windows started.
                ASSERT_EQ(row.groups.size(), 1u);
                std::printf("%-42s groups started: windows %d, whole picture %d, export %d\n", row.e.c->name,
                    row.groups.front().first, row.groups.front().second, real[k].started);
                EXPECT_GT(row.groups.front().first, 0);
                EXPECT_EQ(row.groups.front().second, real[k].started);
            }
        }
    }
}

} // namespace

TEST(ExportEstimateSizes, EstimatesHoldBetweenOnceAndOneAndAHalfTimesTheRenderedExport)
{
    using O = OutputInfo;
    const std::vector<Clip> pan { { Scene::GrainyPan, 12 } };
    // Two seconds: over a shorter export an encoder's buffer lets it go well
    // beyond a chosen rate.
    const std::vector<Clip> longPan { { Scene::GrainyPan, 60 } };
    const std::vector<Clip> still { { Scene::StaticLightGrain, 12 } };
    const std::vector<Clip> calmAhead { { Scene::CalmFrontBusyBack, 10 } };
    const std::vector<Clip> busyAhead { { Scene::BusyFrontCalmBack, 10 } };
    // One recording in three files of unequal length: calm, busy and moving.
    const std::vector<Clip> calmFirst { { Scene::Calm, 12 }, { Scene::Busy, 6 }, { Scene::GrainyPan, 8 } };
    const std::vector<Clip> busyFirst { { Scene::Busy, 6 }, { Scene::Calm, 12 }, { Scene::GrainyPan, 8 } };
    // One file whose grain rises within its one group of pictures: a moment
    // is sampled there, not at the group's key frame.
    const std::vector<Clip> grainRising { { Scene::GrainRising, 24 } };
    const std::vector<Clip> speedingPan { { Scene::SpeedingPan, 12 } };
    const std::vector<Clip> calm { { Scene::Calm, 12 } };
    const std::vector<Clip> flat { { Scene::FlatGraphic, 6 } };
    const std::vector<Case> cases = {
        // A grainy pan: the renderer keeps the grain, the levels pay for it.
        { "grainy pan, H.264 level 0", pan, 480, 960, 480, O::CODEC_H264, 0, 0 },
        { "grainy pan, H.265 level 0", pan, 480, 960, 480, O::CODEC_H265, 0, 0 },
        { "grainy pan, H.265 level 1", pan, 480, 960, 480, O::CODEC_H265, 1, 0 },
        { "grainy pan, H.265 level 0, log", pan, 480, 960, 480, O::CODEC_H265, 0, 0, 0, 1 },
        { "grainy pan, H.264 level 1, ambisonic", pan, 480, 960, 480, O::CODEC_H264, 1, 0, 4 },
        { "grainy pan, H.265 level 0, half size", pan, 960, 960, 480, O::CODEC_H265, 0, 0 },
        { "grainy pan, H.265 source, level 2", pan, 480, 960, 480, O::CODEC_H265, 2, 0, 0, 0, "libx265" },
        { "grainy pan at 1 Mbit/s", longPan, 240, 480, 240, O::CODEC_H264, 3, 1 },
        // A still scene with light grain.
        { "still scene, H.265 level 0", still, 480, 960, 480, O::CODEC_H265, 0, 0 },
        // The lenses facing different content, both ways round.
        { "calm ahead, busy behind, H.265 level 0", calmAhead, 480, 960, 480, O::CODEC_H265, 0, 0 },
        { "busy ahead, calm behind, H.265 level 0", busyAhead, 480, 960, 480, O::CODEC_H265, 0, 0 },
        // A split recording whose files differ, either file first.
        { "calm file first, H.264 level 1", calmFirst, 480, 960, 480, O::CODEC_H264, 1, 0 },
        { "busy file first, H.264 level 1", busyFirst, 480, 960, 480, O::CODEC_H264, 1, 0 },
        { "grain rising in one group, H.264 level 0", grainRising, 480, 960, 480, O::CODEC_H264, 0, 0 },
        // ProRes at a full frame size (half of each recording: every frame
        // is a picture of its own).
        { "grainy pan, ProRes 422 HQ", pan, 960, 1920, 960, O::CODEC_PRORES, 0, 0, 0, 0, "libx264", 6 },
        { "still scene, ProRes 422", still, 960, 1920, 960, O::CODEC_PRORES, 0, 1, 0, 0, "libx264", 6 },
        { "grainy pan, ProRes 422 Proxy", pan, 960, 1920, 960, O::CODEC_PRORES, 0, 3, 0, 0, "libx264", 6 },
        // A pan that speeds up and a calm sea: ProRes fills its flavour's
        // budget on either.
        { "speeding pan, ProRes 422", speedingPan, 960, 1920, 960, O::CODEC_PRORES, 0, 1, 0, 0, "libx264", 6 },
        { "calm sea, ProRes 422", calm, 960, 1920, 960, O::CODEC_PRORES, 0, 1, 0, 0, "libx264", 6 },
        // A flat, sharp picture (a screen-like graphic): ProRes codes it in
        // a fraction of its flavour's budget.
        { "flat graphic, ProRes 422 HQ", flat, 960, 1920, 960, O::CODEC_PRORES, 0, 0 },
        { "flat graphic, ProRes 422", flat, 960, 1920, 960, O::CODEC_PRORES, 0, 1 },
        { "flat graphic, ProRes 422 Proxy", flat, 960, 1920, 960, O::CODEC_PRORES, 0, 3 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

// The sample's pictures take the export's colour passes: the HLG signal of
// a BT.2020 recording's codes, turned to SDR by the conversion program the
// render thread's finishing draws, read back as BT.709 codes, against the
// sample's conversion of the same codes (its table, and the functions it is
// made of): within a code of the 8-bit output.
TEST(ExportEstimateSizes, SamplesTakeTheExportsColourConversion)
{
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    RenderConfig config;
    config.source_info.color_profile = 2;
    config.output_color_space = 0;
    const std::shared_ptr<const SampleColour> colour = SampleColour::forExport(config, 1, false, 10, 8);
    ASSERT_TRUE(colour);
    // Nothing to convert where the output keeps the source's colour space.
    config.output_color_space = 2;
    EXPECT_FALSE(SampleColour::forExport(config, 1, false, 10, 10));
    config.output_color_space = 0;
    config.source_info.color_profile = 0;
    EXPECT_FALSE(SampleColour::forExport(config, 1, false, 10, 8));

    // HLG signals over the whole cube, dark and grey ones among them, as
    // BT.2020 studio-range 10-bit codes.
    std::vector<cv::Vec3f> rgbs, codes;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                cv::Vec3f c(r / 5.0f, g / 5.0f, b / 5.0f);
                const float y = 0.2627f * c[0] + 0.6780f * c[1] + 0.0593f * c[2];
                const cv::Vec3f yuv(std::round(64.0f + 876.0f * y), std::round(512.0f + 896.0f * (c[2] - y) / 1.8814f),
                    std::round(512.0f + 896.0f * (c[0] - y) / 1.4746f));
                // The signal the codes stand for, as the source's matrix reads them.
                const float yy = (yuv[0] - 64.0f) / 876.0f, cb = (yuv[1] - 512.0f) / 896.0f,
                            cr = (yuv[2] - 512.0f) / 896.0f;
                c = cv::Vec3f(std::clamp(yy + 0.000272258f * cb + 1.47407619f * cr, 0.0f, 1.0f),
                    std::clamp(yy - 0.163883224f * cb - 0.571861646f * cr, 0.0f, 1.0f),
                    std::clamp(yy + 1.882054611f * cb + 0.000680645f * cr, 0.0f, 1.0f));
                rgbs.push_back(c);
                codes.push_back(yuv);
            }
        }
    }
    cv::Mat source(1, int(rgbs.size()), CV_32FC4);
    for (size_t i = 0; i < rgbs.size(); ++i) {
        source.at<cv::Vec4f>(0, int(i)) = cv::Vec4f(rgbs[i][2], rgbs[i][1], rgbs[i][0], 1.0f);
    }
    velmor::Texture texture;
    ASSERT_TRUE(texture.initFromMat(source));
    velmor::FrameBuffer target;
    ASSERT_TRUE(
        target.init(GL_TEXTURE_2D, source.cols, 1, GL_RGBA32F, GL_BGRA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_NEAREST));
    velmor::HdrConversionEngine engine("HdrConversionEngine");
    ASSERT_TRUE(engine.initGeometry(false));
    ASSERT_TRUE(engine.drawGeometry(texture, target, velmor::HdrConversionEngine::HDR_CONVERSION_HLG_TO_SDR, 125.0f));
    const cv::Mat drawn = target.getData();
    ASSERT_EQ(drawn.cols, source.cols);
    // One luma pixel with its chroma: the table's conversion of a plane.
    for (size_t i = 0; i < rgbs.size(); ++i) {
        SCOPED_TRACE(i);
        const cv::Vec4f d = drawn.at<cv::Vec4f>(0, int(i));
        cv::Vec3f sdr(d[2], d[1], d[0]);
        for (int k = 0; k < 3; ++k) {
            sdr[k] = std::round(std::clamp(sdr[k], 0.0f, 1.0f) * 255.0f) / 255.0f;
        }
        const float y = 0.213f * sdr[0] + 0.715f * sdr[1] + 0.072f * sdr[2];
        const cv::Vec3f want(16.0f + 219.0f * y,
            128.0f + 224.0f * (-0.114257813f * sdr[0] - 0.384765625f * sdr[1] + 0.499023438f * sdr[2]),
            128.0f + 224.0f * (0.499023438f * sdr[0] - 0.453125f * sdr[1] - 0.045898438f * sdr[2]));
        const cv::Vec3f exact = colour->exact(codes[i]);
        const std::array<cv::Mat, 3> table = colour->apply(cv::Mat(1, 1, CV_32F, cv::Scalar(codes[i][0])),
            cv::Mat(1, 1, CV_32F, cv::Scalar(codes[i][1])), cv::Mat(1, 1, CV_32F, cv::Scalar(codes[i][2])));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(exact[k], want[k], 0.6) << "plane " << k;
            EXPECT_NEAR(double(table[size_t(k)].at<uint8_t>(0, 0)), want[k], 1.6) << "plane " << k;
        }
    }
}

namespace {

// The media bytes of `pictures` (the encoder's layout, one a frame) written
// by the export's writer as the export of `e` writes its frames.
qint64 writtenBytes(const Export& e, const std::vector<cv::Mat>& pictures)
{
    WriterWorker writer;
    QSignalSpy finished(&writer, &WriterWorker::stitchFinished);
    auto job = RenderJob::makeRenderJob(e.config, e.output, 0, int(pictures.size()) - 1, RenderJob::JOB_EXPORT, false);
    EXPECT_TRUE(writer.prepareOutput(job));
    for (size_t i = 0; i < pictures.size(); ++i) {
        auto unit = std::make_shared<velmor::ffmpeg::AVData>();
        unit->mediaType = 0;
        auto frame = RenderJob::makeRenderJob(job, unit);
        frame->cur_idx = int(i);
        frame->image = pictures[i].clone();
        writer.appendJob(frame);
    }
    writer.cancelStitching(false);
    EXPECT_EQ(finished.count(), 1);
    const velmor::Box media = velmor::BoxParser::seekBox(writer.outputInfo().outputFileUtf8, "mdat", 0, 0);
    return media.found() ? qint64(media.size - media.headerSize) : 0;
}

// The mean of the absolute differences of two planes of one size.
double meanDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat fa, fb, d;
    a.convertTo(fa, CV_32F);
    b.convertTo(fb, CV_32F);
    cv::absdiff(fa, fb, d);
    return cv::mean(d)[0];
}

} // namespace

// The sample's pictures are the export's: the same frames of a recording
// drawn through the sample's path (as an export this small is sampled:
// whole) and through the export's (the renderer's lens images, stitch,
// colour passes and read-back) are the same pictures within the rounding of
// the renderer's 8-bit lens images, and the export's writer codes either to
// within a tenth of the other's bytes. A grainy pan, a calm sea (whose flat
// chroma, written by the read-back half a code below its centre, rounded to
// codes either side and cost the export's pictures a third more than the
// sample's) and an HLG camera's recording turned to SDR (whose sample drawn
// without the export's colour passes differs from the export's pictures by
// many codes).
TEST(ExportEstimateSizes, SamplePicturesAreTheExportsPictures)
{
    using O = OutputInfo;
    vetest::GlTestContext gl;
    ASSERT_TRUE(gl.isValid()) << gl.error();
    struct Reset {
        ~Reset()
        {
            setExportSamplePictureObserver(nullptr);
            setExportSampleRunsAtOnce(0);
        }
    } reset;
    setExportSampleRunsAtOnce(1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Clip pan { Scene::GrainyPan, 12 };
    const Clip hlg = cameraClip(Scene::HlgPan, 12, kFps, 30, 10);
    const Clip calm { Scene::Calm, 12 };
    const std::vector<Case> cases = {
        { "grainy pan, H.264 level 0", { pan }, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "calm sea, H.264 level 0", { calm }, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "HLG 10-bit pan to SDR, H.265 level 0", { hlg }, 240, 480, 240, O::CODEC_H265, 0, 0, 0, 0, "libx265", 0, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.path() + "/" + QString::number(int(c.files.front().scene)) + ".mp4";
        writeClip(file, c.files.front(), c.lens, c.sourceEncoder);
        Export e;
        e.c = &c;
        describeExport(c, { file }, c.files.front().frames, dir.path(), e.config, e.output);
        std::vector<std::array<cv::Mat, 3>> sampled;
        setExportSamplePictureObserver([&](const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
            sampled.push_back({ y.clone(), u.clone(), v.clone() });
        });
        ASSERT_GT(estimateExportBytes(e.output, e.config), kExportEstimateFixedBytes);
        setExportSamplePictureObserver(nullptr);
        ASSERT_EQ(int(sampled.size()), c.files.front().frames);

        Renderer renderer(e.config, e.output, false);
        SourcePictures pictures(file);
        std::vector<cv::Mat> exported, drawn;
        cv::Mat picture;
        const int w = c.width, h = c.height;
        for (size_t i = 0; i < sampled.size() && pictures.read(picture); ++i) {
            SCOPED_TRACE(i);
            renderer.draw(picture);
            const cv::Mat image = renderer.read(c.codec);
            ASSERT_EQ(image.size(), cv::Size(w, h * 3 / 2));
            exported.push_back(image);
            const std::array<cv::Mat, 3>& s = sampled[i];
            ASSERT_EQ(s[0].size(), cv::Size(w, h));
            ASSERT_EQ(s[1].size(), cv::Size(w / 2, h / 2));
            EXPECT_LT(meanDifference(s[0], image.rowRange(0, h)), 1.5) << "luma";
            EXPECT_LT(meanDifference(s[1], image.rowRange(h, h + h / 4).reshape(1, h / 2)), 2.0) << "blue";
            EXPECT_LT(meanDifference(s[2], image.rowRange(h + h / 4, h * 3 / 2).reshape(1, h / 2)), 2.0) << "red";
            cv::Mat same;
            cv::vconcat(std::vector<cv::Mat> { s[0], s[1].reshape(1, h / 4), s[2].reshape(1, h / 4) }, same);
            drawn.push_back(same);
        }
        ASSERT_EQ(exported.size(), sampled.size());
        const qint64 exportBytes = writtenBytes(e, exported), sampleBytes = writtenBytes(e, drawn);
        std::printf("%-42s export's pictures %lld B, sample's %lld B\n", c.name, (long long)exportBytes,
            (long long)sampleBytes);
        ASSERT_GT(exportBytes, 0);
        EXPECT_NEAR(double(sampleBytes) / double(exportBytes), 1.0, 0.1);
    }
}

// Footage whose pictures the export changes or spreads thinly: an HLG
// camera's 10-bit recording (H.265 Main10, BT.2020, arib-std-b67), panning
// with grain, exported to SDR H.265 at the finest level (the export's
// conversion and tone mapping give its pictures more contrast, and its grain
// more bits, than the source's codes hold), and fireworks at night, sparse
// bright sparks flying over the whole of a near-black sky, in H.265 level 1.
// The estimate lands within 1 and 1.5 times the file.
TEST(ExportEstimateSizes, EstimatesHoldOnHlgToSdrAndFireworks)
{
    using O = OutputInfo;
    const std::vector<Clip> hlg { cameraClip(Scene::HlgPan, 36, kFps, 30, 10) };
    const std::vector<Clip> fireworks { { Scene::Fireworks, 60 } };
    const std::vector<Clip> hlgBig { cameraClip(Scene::HlgPan, 12, kFps, 30, 10) };
    const std::vector<Clip> fireworksBig { { Scene::Fireworks, 30 } };
    const std::vector<Case> cases = {
        { "HLG 10-bit pan to SDR, H.265 level 0", hlg, 960, 1920, 960, O::CODEC_H265, 0, 0, 0, 0, "libx265", 0, 2 },
        { "fireworks at night, H.265 level 1", fireworks, 960, 1920, 960, O::CODEC_H265, 1, 0 },
        { "HLG 10-bit pan to SDR at 4K, H.265 level 0", hlgBig, 1920, 3840, 1920, O::CODEC_H265, 0, 0, 0, 0, "libx265",
            0, 2 },
        { "fireworks at night at 4K, H.265 level 1", fireworksBig, 1920, 3840, 1920, O::CODEC_H265, 1, 0 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

// Recordings whose content changes where no evenly spread moment sees it:
// calm, then busy for its last sixth; a busy file between two calm ones; a
// short busy stretch in a long calm recording, away from the middle and at
// it. The source's index shows where the bytes go; the estimate lands within
// 1 and 1.5 times the file (a change of content that one stretch's run sees
// is not counted again as the next stretch's key frame).
TEST(ExportEstimateSizes, EstimatesHoldWhereTheContentChanges)
{
    using O = OutputInfo;
    const std::vector<Clip> busyEnd { { Scene::CalmThenBusy, 120, 100 } };
    const std::vector<Clip> busyMiddleFile { { Scene::Calm, 60 }, { Scene::Busy, 30 }, { Scene::Calm, 60 } };
    const std::vector<Clip> busyStretch { { Scene::CalmThenBusy, 180, 110, 125 } };
    const std::vector<Clip> busyStretchInTheMiddle { { Scene::CalmThenBusy, 180, 86, 101 } };
    const std::vector<Case> cases = {
        { "calm, busy at the end, H.264 level 1", busyEnd, 240, 480, 240, O::CODEC_H264, 1, 0 },
        { "calm, busy at the end, H.265 level 0", busyEnd, 240, 480, 240, O::CODEC_H265, 0, 0 },
        { "a busy file between calm ones, H.264 level 0", busyMiddleFile, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "a short busy stretch, H.264 level 0", busyStretch, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "a short busy stretch in the middle, H.264 level 0", busyStretchInTheMiddle, 240, 480, 240, O::CODEC_H264, 0,
            0 },
        { "a short busy stretch at 2 Mbit/s", busyStretch, 240, 480, 240, O::CODEC_H264, 3, 2 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

// Recordings made as cameras make them of what moves and what does not,
// longer than a sample takes whole: a hand-held walk (the camera's turn and
// tilt wandering from frame to frame), a still, lightly grainy scene, one
// with something moving in a corner, a flashing light, and a calm, lightly
// grainy sea at twice the size (its whole range, and its first 100 frames,
// which are sampled whole). The estimate lands within 1 and 1.5 times the
// file, so that the queue neither refuses an export that fits nor starts one
// far larger than its figure.
TEST(ExportEstimateSizes, EstimatesHoldOnHandHeldStillAndFlashingPictures)
{
    using O = OutputInfo;
    const std::vector<Clip> walk { { Scene::HandHeld, 240 } };
    const std::vector<Clip> fastWalk { { Scene::HandHeldFast, 240 } };
    const std::vector<Clip> still { { Scene::StaticLightGrain, 240 } };
    const std::vector<Clip> corner { { Scene::StillCorner, 240 } };
    const std::vector<Clip> flashing { { Scene::Flashing, 240 } };
    const std::vector<Clip> calm { { Scene::Calm, 240 } };
    const std::vector<Case> cases = {
        { "hand-held walk, H.264 level 0", walk, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "hand-held walk, H.265 level 1", walk, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "hand-held walk, H.264 level 2", walk, 240, 480, 240, O::CODEC_H264, 2, 0 },
        { "fast hand-held walk, H.264 level 0", fastWalk, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "fast hand-held walk, H.265 level 1", fastWalk, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "still scene, H.264 level 0", still, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "still scene, H.265 level 1", still, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "still scene, moving corner, H.264 level 0", corner, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "still scene, moving corner, H.265 level 1", corner, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "flashing light, H.264 level 0", flashing, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "flashing light, H.265 level 1", flashing, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "calm sea, lightly grainy, H.264 level 0", calm, 480, 960, 480, O::CODEC_H264, 0, 0 },
        { "calm sea, lightly grainy, H.265 level 0", calm, 480, 960, 480, O::CODEC_H265, 0, 0 },
        { "calm sea, first 100 frames, H.264 level 0", calm, 480, 960, 480, O::CODEC_H264, 0, 0, 0, 0, "libx264",
            100 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

// Scenes where little changes from frame to frame, so that what the file
// holds beside its pictures (its index, boxes and sound) weighs most: a
// still scene with something moving in a corner at the coarsest level, a
// still scene whose key frames lie 600 frames apart, fog panning slowly,
// and a small ball crossing a plain wall in a calm, still scene, with its
// sound. Each export is a few seconds at 960 x 480; the estimate lands
// within 1 and 1.5 times the whole file.
TEST(ExportEstimateSizes, EstimatesHoldWhereLittleChanges)
{
    using O = OutputInfo;
    const std::vector<Clip> corner { { Scene::StillCorner, 90 } };
    const std::vector<Clip> farKeys { cameraClip(Scene::StaticLightGrain, 150, kFps, 600) };
    const std::vector<Clip> fog { { Scene::Fog, 90 } };
    const std::vector<Clip> small { { Scene::SmallThing, 90 } };
    const std::vector<Case> cases = {
        { "still scene, moving corner, H.264 level 2", corner, 480, 960, 480, O::CODEC_H264, 2, 0 },
        { "key frames 600 apart, H.264 level 0, 960x480", farKeys, 480, 960, 480, O::CODEC_H264, 0, 0 },
        { "fog, H.265 level 1", fog, 480, 960, 480, O::CODEC_H265, 1, 0 },
        { "small moving object, H.264 level 1, stereo", small, 480, 960, 480, O::CODEC_H264, 1, 0, 2 },
        { "small moving object, H.264 level 1", small, 480, 960, 480, O::CODEC_H264, 1, 0 },
        { "small moving object, H.265 level 1", small, 480, 960, 480, O::CODEC_H265, 1, 0 },
    };
    expectEstimatesHold(cases, 1.0, 1.5, true);
}

// Recordings of other cameras and other light: a log camera's 10 bits, a
// camera writing every frame as a key frame, one at 120 frames a second, one
// whose key frames lie 600 frames apart (the source's index then shows
// little of what its pictures cost), a sunset's fading light and a noisy
// night, each walked through by hand. The estimate lands within 1 and 1.5
// times the file.
TEST(ExportEstimateSizes, EstimatesHoldOnOtherCamerasAndLight)
{
    using O = OutputInfo;
    const std::vector<Clip> tenBit { cameraClip(Scene::HandHeld, 180, kFps, 30, 10) };
    const std::vector<Clip> intra { cameraClip(Scene::HandHeld, 180, kFps, 1) };
    const std::vector<Clip> fast { cameraClip(Scene::HandHeld, 240, 120, 120) };
    const std::vector<Clip> farKeys { cameraClip(Scene::StaticLightGrain, 660, kFps, 600) };
    const std::vector<Clip> sunset { cameraClip(Scene::Sunset, 180) };
    const std::vector<Clip> night { cameraClip(Scene::NoisyNight, 180) };
    const std::vector<Case> cases = {
        { "10-bit source, H.264 level 0", tenBit, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "10-bit source, H.265 level 1", tenBit, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "intra-only source, H.264 level 0", intra, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "120 fps, H.264 level 0", fast, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "key frames 600 apart, H.264 level 0", farKeys, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "key frames 600 apart, H.265 level 1", farKeys, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "sunset, H.264 level 0", sunset, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "sunset, H.265 level 1", sunset, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "noisy night, H.264 level 0", night, 240, 480, 240, O::CODEC_H264, 0, 0 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

// A hand-held walk recorded and exported at 2K, 4K, 5.7K and 8K (a second
// or less each: the sample then takes the range whole, and what it holds to
// is its windows of the big picture): the estimate lands within 1 and 1.5
// times the file.
TEST(ExportEstimateSizes, EstimatesHoldFrom2KTo8K)
{
    using O = OutputInfo;
    const std::vector<Case> cases = {
        { "hand-held walk at 2K, H.264 level 0", { { Scene::HandHeld, 36 } }, 1024, 2048, 1024, O::CODEC_H264, 0, 0 },
        { "hand-held walk at 4K, H.265 level 1", { { Scene::HandHeld, 24 } }, 1920, 3840, 1920, O::CODEC_H265, 1, 0 },
        { "hand-held walk at 5.7K, H.265 level 0", { { Scene::HandHeld, 16 } }, 2880, 5760, 2880, O::CODEC_H265, 0,
            0 },
        { "hand-held walk at 8K, H.265 level 2", { { Scene::HandHeld, 12 } }, 3840, 7680, 3840, O::CODEC_H265, 2, 0 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

// The same walk exported as H.264 from 4K to 8K, where x264 follows the
// camera's motion from block to block across the whole picture, farther
// than a window's own blocks carry it, and where what it writes depends on
// the machine: with many frame threads its vectors reach only a few rows
// down (at 8K nearly twice the file on 15 cores as on 2), and where it starts
// a group of pictures of its own accord turns on its threads too (the 5.7K
// walk starts one at frame 14 on 8 cores and none on 2). The estimate counts
// the export's groups on the whole picture, follows both and lands within 1
// and 1.5 times the file on any machine.
TEST(ExportEstimateSizes, EstimatesHoldForH264From4KTo8K)
{
    using O = OutputInfo;
    const std::vector<Case> cases = {
        { "hand-held walk at 4K, H.264 level 1", { { Scene::HandHeld, 24 } }, 1920, 3840, 1920, O::CODEC_H264, 1, 0 },
        { "hand-held walk at 5.7K, H.264 level 0", { { Scene::HandHeld, 16 } }, 2880, 5760, 2880, O::CODEC_H264, 0, 0 },
        { "hand-held walk at 8K, H.264 level 2", { { Scene::HandHeld, 12 } }, 3840, 7680, 3840, O::CODEC_H264, 2, 0 },
    };
    expectEstimatesHold(cases, 1.0, 1.5, false, true);
}

// ProRes at 4K, where the sample is still the export's whole picture (a
// strip of windows standing for it cost the graphic a sixth more than its
// export): a hand-held walk, whose grain fills the flavour's budget, and a
// flat, screen-like graphic, which takes half of it. The estimate lands
// within 1 and 1.5 times the file.
TEST(ExportEstimateSizes, EstimatesHoldForProResAt4K)
{
    using O = OutputInfo;
    const std::vector<Clip> walk { { Scene::HandHeld, 24 } };
    const std::vector<Clip> flat { { Scene::FlatGraphic, 6 } };
    const std::vector<Case> cases = {
        { "hand-held walk at 4K, ProRes 422", walk, 1920, 3840, 1920, O::CODEC_PRORES, 0, 1, 0, 0, "libx264", 6 },
        { "flat graphic at 4K, ProRes 422 HQ", flat, 1920, 3840, 1920, O::CODEC_PRORES, 0, 0 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

// A calm minute with three busy seconds, together or a second at a time
// spread over it (the camera's rate, 1 bit a pixel, covers the calm sea's
// grain): the busy frames count for their length, not for the share of the
// range a moment stands for, even where the source's index shows a busy
// second only by its key frame, and the calm frames for the groups of
// pictures the encoder starts in them of its own accord. The estimate lands
// within 1 and 1.5 times the file.
TEST(ExportEstimateSizes, EstimatesHoldOverACalmMinuteWithBusySeconds)
{
    using O = OutputInfo;
    const std::vector<Clip> together { { Scene::CalmThenBusy, 1800, 1200, 1290, 0, 1, 1.0 } };
    const std::vector<Clip> apart { { Scene::CalmThenBusy, 1800, 400, 430, 500, 3, 1.0 } };
    const std::vector<Case> cases = {
        { "a calm minute, three busy seconds, H.264 level 0", together, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "a calm minute, three busy seconds, H.265 level 0", together, 240, 480, 240, O::CODEC_H265, 0, 0 },
        { "a calm minute, three busy seconds apart, H.265 level 0", apart, 240, 480, 240, O::CODEC_H265, 0, 0 },
    };
    expectEstimatesHold(cases, 1.0, 1.5);
}

namespace {

// Every core the process may run on kept busy, twice over, for as long as it
// lives (held to a few of the machine's cores, the cores it is held to).
class BusyMachine {
public:
    BusyMachine()
    {
        const int allowed = velmor::ffmpeg::coresAllowed();
        const int cores = allowed > 0 ? allowed : int(std::max(1u, std::thread::hardware_concurrency()));
        for (int i = 0; i < 2 * cores; ++i) {
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyMachine()
    {
        m_stop = true;
        for (std::thread& t : m_threads) {
            t.join();
        }
    }

private:
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The same recording and settings give the same estimate however busy the
// machine is, and a recording made on a busy machine is the same file: a
// short busy stretch in a calm recording, its estimate at a quality level
// and at a chosen rate, once on a quiet machine and once with every core
// taken twice over (the recording touched in between, so that the estimate
// samples it anew).
TEST(ExportEstimateSizes, SameRecordingSameEstimateWhateverTheLoad)
{
    using O = OutputInfo;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Clip clip { Scene::CalmThenBusy, 180, 110, 125 };
    const QString quiet = dir.path() + "/quiet.mp4", loaded = dir.path() + "/loaded.mp4";
    writeClip(quiet, clip, 240, "libx264");
    {
        BusyMachine busy;
        writeClip(loaded, clip, 240, "libx264");
    }
    const QByteArray recorded = contentOf(quiet);
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_TRUE(recorded == contentOf(loaded)) << "a busy machine recorded another file";

    const std::vector<Case> cases = {
        { "short busy stretch, H.264 level 0", { clip }, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "short busy stretch, H.265 level 1", { clip }, 240, 480, 240, O::CODEC_H265, 1, 0 },
        { "short busy stretch at 2 Mbit/s", { clip }, 240, 480, 240, O::CODEC_H264, 3, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderConfig config;
        OutputInfo output;
        describeExport(c, { quiet }, clip.frames, dir.path(), config, output);
        const qint64 calm = estimateExportBytes(output, config);
        ASSERT_GT(calm, kExportEstimateFixedBytes);
        QFile file(quiet);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QDateTime touched = file.fileTime(QFileDevice::FileModificationTime).addSecs(-3600);
        ASSERT_TRUE(file.setFileTime(touched, QFileDevice::FileModificationTime));
        file.close();
        ASSERT_FALSE(exportEstimateIsKept(output, config));
        qint64 underLoad = 0;
        {
            BusyMachine busy;
            underLoad = estimateExportBytes(output, config);
        }
        expectSameEstimate(underLoad, calm, "under load");
    }
}

// A sample's runs are coded several at once where the machine has the cores
// for it: each measures its own moment, and the estimate is what the same
// runs give coded one at a time. A recording of three files (the runs of a
// worker move from one file to the next), at a quality level of each codec;
// the files are touched in between, so that the estimate samples them anew.
TEST(ExportEstimateSizes, RunsCodedAtOnceGiveWhatTheyGiveOneAtATime)
{
    using O = OutputInfo;
    struct Reset {
        ~Reset() { setExportSampleRunsAtOnce(0); }
    } reset;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<Clip> clips { { Scene::Calm, 60 }, { Scene::Busy, 30 }, { Scene::Calm, 60 } };
    QStringList files;
    for (const Clip& clip : clips) {
        files << recordClip(dir.path(), clip, 240, "libx264");
    }
    const std::vector<Case> cases = {
        { "a busy file between calm ones, H.264 level 0", clips, 240, 480, 240, O::CODEC_H264, 0, 0 },
        { "a busy file between calm ones, H.265 level 1", clips, 240, 480, 240, O::CODEC_H265, 1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderConfig config;
        OutputInfo output;
        describeExport(c, files, 150, dir.path(), config, output);
        std::vector<qint64> estimates;
        for (const int atOnce : { 1, 4, 2 }) {
            setExportSampleRunsAtOnce(atOnce);
            for (const QString& path : files) {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                const QDateTime touched = file.fileTime(QFileDevice::FileModificationTime).addSecs(-60);
                ASSERT_TRUE(file.setFileTime(touched, QFileDevice::FileModificationTime));
            }
            ASSERT_FALSE(exportEstimateIsKept(output, config));
            estimates.push_back(estimateExportBytes(output, config));
        }
        ASSERT_GT(estimates.front(), kExportEstimateFixedBytes);
        expectSameEstimate(estimates[1], estimates[0], "four runs at once");
        expectSameEstimate(estimates[2], estimates[0], "two runs at once");
    }
}
