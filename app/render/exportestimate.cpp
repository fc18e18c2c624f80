#include "app/render/exportestimate.h"

#include "app/project/data/exportrates.h"
#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "app/vepublicfunc.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Quality-based encoders spend bits by content: at most this share of the
// source's own bits per pixel at each level (H.264, H.265).
constexpr double kShareOfSource[2][3] = { { 1.25, 0.5, 0.2 }, { 5.0 / 3.0, 5.0 / 7.0, 2.0 / 7.0 } };
// Sound: up to 384 kbit/s a stereo pair.
constexpr double kSoundBytesPerPair = 48000.0;
// Container, index, camera box and an encoder that overshoots its rate.
constexpr double kMarginFactor = 1.2;
constexpr double kMarginBytes = 256.0 * 1024.0;

// The source's bits per pixel and frame: what its camera or encoder needed
// for this content; 0 when unknown.
double sourceBitsPerPixel(const SourceInfo& source)
{
    const QFileInfo file(source.file_name);
    const double pixels = double(source.frame_width) * double(source.frame_height);
    if (source.file_name.isEmpty() || !file.exists() || pixels <= 0.0 || source.frame_count <= 0) {
        return 0.0;
    }
    const double frames = source.isInterval() ? 1.0 : double(source.frame_count);
    return double(file.size()) * 8.0 / frames / pixels;
}

// Video bits per second of the export.
double videoBitrate(const OutputInfo& output, const SourceInfo& source)
{
    const double pixels = double(output.width) * double(output.height);
    const double fps = output.fps > 0.0 ? output.fps : source.video_fps;
    if (pixels <= 0.0 || fps <= 0.0) {
        return 0.0;
    }
    if (output.videoCodec == OutputInfo::CODEC_PRORES) {
        return exportrates::proResBytesPerSecond1080(output.prores) * 8.0 * pixels * fps / (1920.0 * 1080.0 * 30.0);
    }
    if (output.videoCodec != OutputInfo::CODEC_H264 && output.videoCodec != OutputInfo::CODEC_H265) {
        return 0.0;
    }
    if (output.bitrateType < 0 || output.bitrateType > 2) {
        // A chosen rate; the encoder may peak 30% above it.
        return double(output.bitrate) * 1048576.0 * 1.3;
    }
    const int level = output.bitrateType;
    const double nominal = exportrates::levelBitrate(level, double(output.width), double(output.height), fps);
    const double bpp = sourceBitsPerPixel(source);
    if (bpp <= 0.0) {
        return nominal;
    }
    const int codec = output.videoCodec == OutputInfo::CODEC_H265 ? 1 : 0;
    return std::min(nominal, bpp * kShareOfSource[codec][level] * pixels * fps);
}

} // namespace

qint64 estimateExportBytes(const OutputInfo& output, const RenderConfig& config)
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
    const double video = videoBitrate(output, source) / 8.0;
    if (video <= 0.0) {
        return 0;
    }
    double sound = 0.0;
    if (source.audio_stream && !output.muteAudio) {
        sound = kSoundBytesPerPair * (source.has_ambisonic && output.ambisonicAudio ? 2.0 : 1.0);
    }
    return qint64(seconds * (video + sound) * kMarginFactor + kMarginBytes);
}
