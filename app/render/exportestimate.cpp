#include "app/render/exportestimate.h"

#include "app/project/data/exportrates.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"
#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"
#include "media_io/ffmpeg/ffmpegencoder.h"
#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/outputstream.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

const char* kModule = "ExportEstimate";

// Quality-based encoders spend bits by content: without a sample, at most this
// share of the source's own bits per pixel at each level (H.264, H.265).
constexpr double kShareOfSource[2][3] = { { 1.25, 0.5, 0.2 }, { 5.0 / 3.0, 5.0 / 7.0, 2.0 / 7.0 } };
// Sound: up to 384 kbit/s a stereo pair when the source does not say.
constexpr double kSoundBytesPerPair = 48000.0;
// Container, index, camera box and an encoder that overshoots its rate.
constexpr double kMarginFactor = 1.2;
// The sample: this many frames of the source, drawn at the export's own
// pixel density, in a window of at most this size.
constexpr int kSampleFrames = 8;
// The last frames a quality-based encoder writes before it ends are cheaper
// than the frames of a stream that goes on: they are left out of the measure.
constexpr int kSampleTailFrames = 2;
constexpr int kSampleWidth = 640;
constexpr int kSampleHeight = 320;

// Bytes per output pixel of a key frame and of the frames between key frames,
// as the export's encoder writes the source's picture.
struct Sample {
    double keyBytesPerPixel = 0.0;
    double otherBytesPerPixel = 0.0;
    bool valid() const { return keyBytesPerPixel > 0.0; }
};

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

// Up to `count` pictures of the file (from its middle when `middle`), as the
// decoder gives them, added to `pictures`.
void decodePictures(const QString& path, int count, bool middle, std::vector<FramePtr>& pictures)
{
    // Opened as the reader opens imported media: a local regular file, read
    // by a media demuxer only.
    AVDictionary* options = nullptr;
    std::string why;
    const std::string target = velmor::ffmpeg::FFmpegReaderVideo::localMediaTarget(
        QFile::encodeName(path).toStdString(), &options, &why);
    AVFormatContext* opened = nullptr;
    const int ret = target.empty() ? -1 : avformat_open_input(&opened, target.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        logW(kModule, __FUNCTION__, __LINE__, "%s could not be opened for a sample %s\n", path.toUtf8().constData(),
            why.c_str());
        return;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return;
    }
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        return;
    }
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[index]->codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return;
    }
    if (middle && format->duration > 0) {
        // Content from the middle rather than the first moments of a recording.
        av_seek_frame(format.get(), -1, format->duration / 2, AVSEEK_FLAG_BACKWARD);
    }
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return;
    }
    auto receive = [&] {
        while (int(pictures.size()) < count && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            pictures.push_back(std::move(frame));
            frame.reset(av_frame_alloc());
            if (!frame) {
                return;
            }
        }
    };
    // A bounded read: a damaged file gives fewer pictures, never a long walk.
    for (int packets = 0; int(pictures.size()) < count && frame && packets < 50 * count; ++packets) {
        if (av_read_frame(format.get(), packet.get()) < 0) {
            avcodec_send_packet(decoder.get(), nullptr);
            receive();
            break;
        }
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
}

// Up to `count` pictures from the middle of a stream's first file on, through
// the files that follow when one ends first.
std::vector<FramePtr> decodePictures(const QStringList& files, int count)
{
    std::vector<FramePtr> pictures;
    for (int i = 0; i < files.size() && int(pictures.size()) < count; ++i) {
        decodePictures(files.at(i), count - int(pictures.size()), i == 0, pictures);
    }
    return pictures;
}

// A window of the picture drawn at `width` x `height` (the export's pixel
// density, with the bilinear sampling of the renderer), at the middle of the
// first lens; BGR.
cv::Mat sampleWindow(const AVFrame& picture, int width, int height, int windowWidth, int windowHeight)
{
    std::unique_ptr<SwsContext, ScalerCloser> converter(
        sws_getContext(picture.width, picture.height, AVPixelFormat(picture.format), picture.width, picture.height,
            AV_PIX_FMT_BGR24, SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!converter) {
        return cv::Mat();
    }
    cv::Mat bgr(picture.height, picture.width, CV_8UC3);
    uint8_t* planes[1] = { bgr.data };
    const int strides[1] = { int(bgr.step[0]) };
    if (sws_scale(converter.get(), picture.data, picture.linesize, 0, picture.height, planes, strides)
        != picture.height) {
        return cv::Mat();
    }
    // Two lenses side by side: the middle of the first.
    const int centreX = width >= 2 * height ? width / 4 : width / 2;
    const int x = std::clamp(centreX - windowWidth / 2, 0, width - windowWidth);
    const int y = (height - windowHeight) / 2;
    const double sx = double(picture.width) / width, sy = double(picture.height) / height;
    const int left = std::max(0, int(std::floor(x * sx))), top = std::max(0, int(std::floor(y * sy)));
    const int right = std::min(picture.width, int(std::ceil((x + windowWidth) * sx)));
    const int bottom = std::min(picture.height, int(std::ceil((y + windowHeight) * sy)));
    if (right <= left || bottom <= top) {
        return cv::Mat();
    }
    cv::Mat window;
    cv::resize(bgr(cv::Rect(left, top, right - left, bottom - top)), window, cv::Size(windowWidth, windowHeight), 0, 0,
        cv::INTER_LINEAR);
    return window;
}

// Encodes a few frames of the source as the export's encoder would write them
// (its codec, quality `crf` or ProRes flavour and settings, at the export's
// pixel density) and measures what a key frame and the frames between take.
Sample encodeSample(const OutputInfo& output, const SourceInfo& source, int crf)
{
    Sample sample;
    QStringList files { source.file_name };
    if (!source.stream_files.isEmpty() && !source.stream_files.first().isEmpty()) {
        files = source.stream_files.first();
    }
    // Lens files of their own each fill a share of the output's width.
    const int streams = std::max(1, int(source.stream_files.size()));
    const int width = std::max(2, output.width / streams);
    const int height = output.height;
    const int windowWidth = std::min(width, kSampleWidth) & ~1;
    const int windowHeight = std::min(height, kSampleHeight) & ~1;
    if (files.first().isEmpty() || windowWidth < 16 || windowHeight < 16) {
        return sample;
    }
    const std::vector<FramePtr> pictures = decodePictures(files, kSampleFrames);
    if (pictures.empty()) {
        return sample;
    }
    using namespace velmor::ffmpeg;
    auto stream = std::make_shared<OutputStream>();
    stream->mediaType = AVMEDIA_TYPE_VIDEO;
    stream->config.mediaType = AVMEDIA_TYPE_VIDEO;
    stream->set(WIDTH, windowWidth);
    stream->set(HEIGHT, windowHeight);
    stream->set(FPS, output.fps > 0.0 ? output.fps : 30.0);
    if (output.videoCodec == OutputInfo::CODEC_PRORES) {
        stream->set(CODEC_NAME, "prores");
        stream->set(PRORES_CODEC_TYPE, exportrates::proResCodecType(output.prores));
        stream->set(PRORES_PIXEL_FORMAT, exportrates::kProRes8BitLayout);
    } else {
        stream->set(CODEC_NAME, output.videoCodec == OutputInfo::CODEC_H265 ? "libx265" : "libx264");
        stream->set(PRESET, exportrates::kQualityPreset);
        stream->set(CRF, crf);
        stream->set(QP, crf);
    }
    WriterConfig config;
    config.deviceMode = DEVICE_CPU;
    config.threadCount = 0;
    FFmpegEncoder encoder;
    // Stream headers apart from the pictures, as the file's index holds them.
    if (encoder.openEncoder(config, stream, 0, true) < 0) {
        logW(kModule, __FUNCTION__, __LINE__, "no sample encoder for %s\n", stream->config.codecName.c_str());
        return sample;
    }
    for (const FramePtr& picture : pictures) {
        auto unit = std::make_shared<AVData>();
        unit->mediaType = AVMEDIA_TYPE_VIDEO;
        unit->image = sampleWindow(*picture, width, height, windowWidth, windowHeight);
        if (unit->image.empty() || !encoder.encode(unit)) {
            break;
        }
    }
    encoder.flushEncoder();
    std::vector<std::pair<bool, double>> packets; // key, bytes
    while (std::shared_ptr<AVData> unit = encoder.popBuffer()) {
        if (unit->packet) {
            packets.emplace_back((unit->packet->flags & AV_PKT_FLAG_KEY) != 0, double(unit->packet->size));
        }
    }
    encoder.release();
    double keyBytes = 0.0, otherBytes = 0.0;
    int keys = 0, others = 0;
    const size_t measured
        = packets.size() > size_t(kSampleTailFrames + 2) ? packets.size() - kSampleTailFrames : packets.size();
    for (size_t i = 0; i < measured; ++i) {
        (packets[i].first ? keyBytes : otherBytes) += packets[i].second;
        ++(packets[i].first ? keys : others);
    }
    const double pixels = double(windowWidth) * double(windowHeight);
    if (keys > 0) {
        sample.keyBytesPerPixel = keyBytes / keys / pixels;
        sample.otherBytesPerPixel = others > 0 ? otherBytes / others / pixels : sample.keyBytesPerPixel;
    }
    return sample;
}

std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& sampleObserver()
{
    static std::function<void()> observer;
    return observer;
}

// How an estimate treats a sample it has not kept: encodes it, or notes that
// it is missing and goes on without it.
struct SampleUse {
    bool encode = true;
    bool missing = false;
};

// Samples are kept by source file and export settings: the checks of a run
// ask for the same task's estimate more than once.
Sample cachedSample(const OutputInfo& output, const SourceInfo& source, int crf, SampleUse& use)
{
    const QString file = !source.stream_files.isEmpty() && !source.stream_files.first().isEmpty()
        ? source.stream_files.first().first()
        : source.file_name;
    const QFileInfo info(file);
    const QString key = QStringLiteral("%1|%2|%3|%4x%5|%6|%7.%8|%9|%10")
                            .arg(info.absoluteFilePath())
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(output.width)
                            .arg(output.height)
                            .arg(output.videoCodec)
                            .arg(crf)
                            .arg(output.prores)
                            .arg(output.fps)
                            .arg(source.stream_files.size());
    // One thread encodes a sample; another that asks for it meanwhile waits
    // for its answer instead of encoding it again.
    static std::mutex mutex;
    static std::condition_variable kept;
    static QHash<QString, Sample> samples;
    static QSet<QString> encoding;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const auto found = samples.constFind(key);
            if (found != samples.constEnd()) {
                return found.value();
            }
            if (!use.encode || !encoding.contains(key)) {
                break;
            }
            kept.wait(lock);
        }
        if (!use.encode) {
            use.missing = true;
            return Sample();
        }
        encoding.insert(key);
    }
    std::function<void()> observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        observer = sampleObserver();
    }
    if (observer) {
        observer();
    }
    // Whatever way the encoding ends, the waiters are let go.
    struct Done {
        const QString& key;
        ~Done()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                encoding.remove(key);
            }
            kept.notify_all();
        }
    } done { key };
    const Sample sample = encodeSample(output, source, crf);
    std::lock_guard<std::mutex> lock(mutex);
    if (samples.size() > 256) {
        samples.clear();
    }
    samples.insert(key, sample);
    return sample;
}

// The source's bits per pixel and frame over all its files: what its camera
// or encoder needed for this content; 0 when unknown.
double sourceBitsPerPixel(const SourceInfo& source)
{
    QStringList files;
    for (const QStringList& group : source.stream_files) {
        files += group;
    }
    if (files.isEmpty() && !source.file_name.isEmpty()) {
        files << source.file_name;
    }
    // Each lens file of its own holds a whole picture per frame.
    const double streams = std::max(1, int(source.stream_files.size()));
    const double pixels = double(source.frame_width) * double(source.frame_height) * streams;
    if (files.isEmpty() || pixels <= 0.0 || source.frame_count <= 0) {
        return 0.0;
    }
    double bytes = 0.0;
    for (const QString& name : files) {
        const QFileInfo file(name);
        if (!file.exists()) {
            return 0.0;
        }
        bytes += double(file.size());
    }
    const double frames = source.isInterval() ? double(files.size()) : double(source.frame_count);
    return bytes * 8.0 / frames / pixels;
}

// Video bytes of the export's `frames` frames.
double videoBytes(const OutputInfo& output, const SourceInfo& source, double frames, SampleUse& use)
{
    const double pixels = double(output.width) * double(output.height);
    const double fps = output.fps > 0.0 ? output.fps : source.video_fps;
    if (pixels <= 0.0 || fps <= 0.0) {
        return 0.0;
    }
    const double seconds = frames / fps;
    const bool proRes = output.videoCodec == OutputInfo::CODEC_PRORES;
    if (!proRes && output.videoCodec != OutputInfo::CODEC_H264 && output.videoCodec != OutputInfo::CODEC_H265) {
        return 0.0;
    }
    // What a sample of the source encoded at `crf` (or the ProRes flavour)
    // tells: a key frame every group of pictures and the frames between; 0
    // without a sample.
    auto sampled = [&](int crf) {
        if (!source.isVideo2()) {
            return 0.0;
        }
        const Sample sample = cachedSample(output, source, crf, use);
        if (!sample.valid()) {
            return 0.0;
        }
        const double keys = std::ceil(frames / double(velmor::ffmpeg::defaultStreamConfig.gopSize));
        return (keys * sample.keyBytesPerPixel + (frames - keys) * sample.otherBytesPerPixel) * pixels;
    };
    if (!proRes && (output.bitrateType < 0 || output.bitrateType > 2)) {
        // A chosen rate; the encoder may peak 30% above it. A picture that
        // needs less even at the encoder's finest quantiser gets less.
        const double chosen = double(output.bitrate) * 1048576.0 * 1.3 / 8.0 * seconds;
        const double finest = sampled(velmor::ffmpeg::defaultStreamConfig.qMin);
        return finest > 0.0 ? std::min(chosen, finest) : chosen;
    }
    // A quality level or a ProRes flavour: the encoder spends what the picture
    // needs, which a sample of the source encoded so tells best.
    if (const double bytes = sampled(exportrates::qualityCrf(output.bitrateType))) {
        return bytes;
    }
    if (proRes) {
        return exportrates::proResBytesPerSecond1080(output.prores) * pixels * fps / (1920.0 * 1080.0 * 30.0) * seconds;
    }
    // No sample: the level's rate, held to a share of the source's own bits
    // per pixel.
    const int level = output.bitrateType;
    double rate = exportrates::levelBitrate(level, double(output.width), double(output.height), fps);
    const double bpp = sourceBitsPerPixel(source);
    if (bpp > 0.0) {
        const int codec = output.videoCodec == OutputInfo::CODEC_H265 ? 1 : 0;
        rate = std::min(rate, bpp * kShareOfSource[codec][level] * pixels * fps);
    }
    return rate / 8.0 * seconds;
}

qint64 estimate(const OutputInfo& output, const RenderConfig& config, SampleUse& use)
{
    if (output.outputType != OutputInfo::OUTPUT_VIDEO) {
        // Photos: by their own size and format.
        return VePublicFunc::getOutputSize(output, config, 0);
    }
    const SourceInfo& source = config.source_info;
    const qint64 frames = qint64(config.end_frm_idx) - config.start_frm_idx + 1;
    const double rate = source.video_fps > 0.0 ? source.video_fps : output.fps;
    if (frames <= 0 || rate <= 0.0) {
        return 0;
    }
    const double seconds = double(frames) / rate;
    // The export writes its frames at its own rate.
    const double video = videoBytes(output, source, output.fps > 0.0 ? seconds * output.fps : double(frames), use);
    if (video <= 0.0) {
        return 0;
    }
    double sound = 0.0;
    if (source.audio_stream && !output.muteAudio) {
        // The writer encodes at the source stream's rate.
        const double bitRate = double(source.audio_stream->config.audioBitRate);
        sound = bitRate > 0.0 ? bitRate / 8.0
                              : kSoundBytesPerPair * (source.has_ambisonic && output.ambisonicAudio ? 2.0 : 1.0);
    }
    return qint64((video + seconds * sound) * kMarginFactor) + kExportEstimateFixedBytes;
}

} // namespace

qint64 estimateExportBytes(const OutputInfo& output, const RenderConfig& config)
{
    SampleUse use;
    return estimate(output, config, use);
}

bool exportEstimateIsKept(const OutputInfo& output, const RenderConfig& config)
{
    SampleUse use;
    use.encode = false;
    estimate(output, config, use);
    return !use.missing;
}

void setExportSampleObserver(std::function<void()> observer)
{
    std::lock_guard<std::mutex> lock(observerMutex());
    sampleObserver() = std::move(observer);
}
