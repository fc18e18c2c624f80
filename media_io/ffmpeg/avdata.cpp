/*
 * Provides the media unit and stream descriptions that carry packets, frames, pictures and codec
 * settings, along with small conversions to FFmpeg's values. An AVData may hold a packet, an
 * FFmpeg frame and OpenCV pictures, and its methods shift its time, trim its sound, copy it or
 * join two pictures side by side. Copies of a unit share their sample and pixel buffers by
 * reference, which is why changes to the data first obtain a buffer of their own. StreamConfig and
 * InputStream write out their copy operations because a channel layout can own memory.
 */
#include "media_io/ffmpeg/avdata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/velog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

// Forwards FFmpeg's messages to the program's log. FFmpeg's levels grow with verbosity, so the
// comparison drops everything chattier than informational messages. FFmpeg may call this from
// several threads, and the buffer is therefore local; longer messages are cut to 1023 characters.
void FFmpegLogFunc(void* /*avcl*/, int level, const char* fmt, va_list args)
{
    if (level > AV_LOG_INFO || fmt == nullptr) {
        return;
    }
    char buffer[1024] = { 0 };
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    logO(1, "%s", buffer);
}

namespace velmor {
namespace ffmpeg {

std::string getDeviceStr(DeviceMode mode)
{
    switch (mode) {
    case DEVICE_CPU:
        return "cpu";
    case DEVICE_NVIDIA:
        return "nvidia gpu";
    case DEVICE_INTEL_QSV:
        return "intel qsv";
    case DEVICE_AMD:
        return "amd gpu";
    case DEVICE_VIDEOTOOLBOX:
        return "videotoolbox";
    case DEVICE_DXVA:
        return "dxva";
    default:
        return "unknown";
    }
}

// Every colour space other than BT.2020 is treated as BT.709, including unknown values. BT.2020 is
// mapped to its non-constant-luminance matrix.
int toFFmpegColorSpace(ColorSpace space)
{
    return space == COLOR_SPACE_BT2020 ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
}

int toFFmpegColorTransferCharacteristics(ColorTransferCharacteristics transfer)
{
    // ARIB STD-B67 is FFmpeg's name for the HLG curve.
    if (transfer == COLOR_TRC_HLG) {
        return AVCOL_TRC_ARIB_STD_B67;
    }
    if (transfer == COLOR_TRC_BT2020_10) {
        return AVCOL_TRC_BT2020_10;
    }
    return AVCOL_TRC_BT709;
}

int toFFmpegColorPrimaries(ColorPrimaries primaries)
{
    return primaries == COLOR_PRIMARIES_BT2020 ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
}

// FFmpeg keeps one log callback for the whole process. The once_flag lets any number of threads
// call this while the callback is installed a single time.
void initAvlogCallback()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&FFmpegLogFunc); });
}

std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = { 0 };
    // For an unknown code av_strerror() still writes a generic text, so its result needs no check.
    av_strerror(code, text, sizeof(text));
    return text;
}

// Halves move away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
int64_t roundHalfAway(double value)
{
    return static_cast<int64_t>(std::round(value));
}

// Prefers the display matrix and falls back to the "rotate" tag. A missing stream, or one with
// neither source, counts as unrotated.
int streamRotation(const AVStream* stream)
{
    if (stream == nullptr) {
        return 0;
    }
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers, so a shorter block is not read.
    if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
        // The display matrix turns counter-clockwise; the rotation is the clockwise angle.
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        // The angle is not a number when the matrix cannot be inverted; the tag is tried in that
        // case.
        if (!std::isnan(angle)) {
            // The remainder keeps the sign of the angle, so negative results are moved up by a
            // full turn. A matrix angle of 90 counter-clockwise gives -90 and then 270, while one
            // of -90 gives 90.
            const int degrees = static_cast<int>(std::lround(-angle)) % 360;
            return degrees < 0 ? degrees + 360 : degrees;
        }
    }
    // Older demuxers exported the angle as a tag.
    if (const AVDictionaryEntry* rotate = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        return std::atoi(rotate->value);
    }
    return 0;
}

// Uses the average rate first and the demuxer's base rate second. A zero denominator marks a rate
// as unset and would otherwise divide by zero; 0 is returned when neither is known. A rate of
// 30000/1001 gives about 29.97.
float streamFrameRate(const AVStream* stream)
{
    if (stream == nullptr) {
        return 0.f;
    }
    if (stream->avg_frame_rate.den != 0) {
        return static_cast<float>(av_q2d(stream->avg_frame_rate));
    }
    if (stream->r_frame_rate.den != 0) {
        return static_cast<float>(av_q2d(stream->r_frame_rate));
    }
    return 0.f;
}

// ---------------------------------------------------------------- AVData

AVData::AVData() = default;

AVData::~AVData()
{
    release();
    pairedData.reset();
}

// Frees the packet and the frame but leaves the OpenCV pictures alone. FFmpeg's free functions set
// the pointers to null, so calling this again does nothing.
void AVData::release()
{
    if (packet != nullptr) {
        av_packet_free(&packet);
    }
    if (frame != nullptr) {
        av_frame_free(&frame);
    }
}

// Drops the decoded side of the unit, frame and pictures, while the packet stays. Releasing a
// cv::Mat gives up one reference only, so a copy sharing the pixels keeps them.
void AVData::releaseFrame()
{
    if (frame != nullptr) {
        av_frame_free(&frame);
    }
    image.release();
    planeY.release();
    planeU.release();
    planeV.release();
    planeUV.release();
}

// Picks the time stamp that shiftPts() and setTs() change. The frame wins when the unit holds
// both, and the packet's stamp then stays as it is; with neither, the callers do nothing.
static int64_t* ptsField(AVData& unit)
{
    if (unit.frame != nullptr) {
        return &unit.frame->pts;
    }
    if (unit.packet != nullptr) {
        return &unit.packet->pts;
    }
    return nullptr;
}

// Half a second in a time base of 1/90000 becomes 45000 ticks. A zero numerator marks an unset
// time base and gives 0 instead of a division by zero.
static int64_t secondsToTicks(double seconds, AVRational timeBase)
{
    if (timeBase.num == 0) {
        return 0;
    }
    return roundHalfAway(seconds * timeBase.den / timeBase.num);
}

void AVData::shiftPts(double secondsToAdd)
{
    // The cast selects the tick overload explicitly. int64_t is plain long on some platforms, and
    // a long argument would be ambiguous between the double and long long versions.
    shiftPts(static_cast<long long>(secondsToTicks(secondsToAdd, timeBase)));
}

void AVData::shiftPts(long long ticks)
{
    if (int64_t* field = ptsField(*this)) {
        *field += ticks;
    }
}

void AVData::setTs(double secondsToSet)
{
    if (int64_t* field = ptsField(*this)) {
        *field = secondsToTicks(secondsToSet, timeBase);
    }
}

// Trims an audio unit to the part between `from` and `to`, in seconds on the same scale as the
// unit's `seconds`, and returns the samples kept. For a unit at 1.0 s with 1024 samples at 48000
// Hz and bounds of 1.01 and 2, the cut is 480 and 544 samples remain. On a result of 0 the sample
// count and times are unchanged, so the caller has to discard the unit itself.
int AVData::keepSoundWithin(double from, double to)
{
    AVFrame* f = frame;
    // Written as a negation so that a bound that is not a number is refused as well.
    if (f == nullptr || f->nb_samples <= 0 || f->sample_rate <= 0 || f->data[0] == nullptr || !(to > from)) {
        return 0;
    }
    const int n = f->nb_samples;
    const double rate = double(f->sample_rate);
    // The sample nearest each bound (a unit's own time is rounded to its
    // time base, which need not count samples); bounds far off, or infinite,
    // are clamped to the unit before rounding.
    const int cut = int(std::llround(std::min(double(n), std::max(0.0, (from - seconds) * rate))));
    const int last = int(std::llround(std::min(double(n), std::max(0.0, (to - seconds) * rate))));
    const int keep = last - cut;
    if (keep <= 0) {
        return 0;
    }
    if (cut > 0) {
        // Cloned frames share their sample buffers, and moving samples in place would change the
        // clones too. This call copies the data if it is shared, which can replace the plane
        // pointers, so they are read only afterwards.
        if (av_frame_make_writable(f) < 0) {
            return 0;
        }
        const AVSampleFormat format = AVSampleFormat(f->format);
        const int channels = f->ch_layout.nb_channels;
        const size_t bytes = size_t(av_get_bytes_per_sample(format));
        if (av_sample_fmt_is_planar(format)) {
            for (int c = 0; c < channels; ++c) {
                // Source and destination overlap whenever more is kept than cut, which rules out
                // memcpy. extended_data also reaches planes beyond the fixed number that data[]
                // can hold.
                std::memmove(f->extended_data[c], f->extended_data[c] + size_t(cut) * bytes, size_t(keep) * bytes);
            }
        } else {
            const size_t step = bytes * size_t(std::max(1, channels));
            std::memmove(f->data[0], f->data[0] + size_t(cut) * step, size_t(keep) * step);
        }
        // The start moves by the samples removed, converted to the unit's time base: 480 samples
        // at 48000 Hz are 10 ticks of 1/1000. The frame's stamps, the unit's pts and its seconds
        // all have to move together.
        const int64_t ticks = timeBase.num > 0 ? av_rescale_q(cut, AVRational { 1, f->sample_rate }, timeBase) : 0;
        if (f->pts != AV_NOPTS_VALUE) {
            f->pts += ticks;
        }
        if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
            f->best_effort_timestamp += ticks;
        }
        if (pts >= 0) {
            pts += ticks;
        }
        seconds += double(cut) / rate;
    }
    // Cutting the end needs no copying, only a lower count; the samples behind it stay in the
    // buffer unused.
    f->nb_samples = keep;
    return keep;
}

// Copies the description and, on request, the frame with its pictures or the packet. A part left
// out stays empty in the copy, as does a part this unit does not have.
std::shared_ptr<AVData> AVData::copyData(bool withFrame, bool withPacket) const
{
    auto copy = std::make_shared<AVData>();
    copy->streamIndex = streamIndex;
    copy->mediaType = mediaType;
    copy->codecId = codecId;
    copy->timeBase = timeBase;
    copy->seconds = seconds;
    copy->frameIndex = frameIndex;
    copy->sampleFormat = sampleFormat;
    copy->decoded = decoded;
    copy->pixelFormat = pixelFormat;
    copy->width = width;
    copy->height = height;
    copy->clockTicks = clockTicks;
    if (withFrame) {
        if (frame != nullptr) {
            // The clone is a new AVFrame that refers to the same data buffers, and the cv::Mat
            // assignments below likewise share pixels. Writing to pixels in place would show in
            // both units.
            copy->frame = av_frame_clone(frame);
        }
        copy->image = image;
        copy->planeY = planeY;
        copy->planeU = planeU;
        copy->planeV = planeV;
        copy->planeUV = planeUV;
    }
    if (withPacket && packet != nullptr) {
        copy->packet = av_packet_clone(packet);
    }
    return copy;
}

// Puts b to the right of a: two planes of 1920x1080 become one of 3840x1080. Both must agree in
// size and element type.
static bool mergePlane(cv::Mat& a, const cv::Mat& b)
{
    if (b.rows != a.rows || b.cols != a.cols || b.type() != a.type()) {
        logE("velmor::ffmpeg::AVData", __FUNCTION__, __LINE__,
            "cannot merge pictures of %dx%d type %d and %dx%d type %d\n", a.cols, a.rows, a.type(), b.cols, b.rows,
            b.type());
        return false;
    }
    // This second header keeps the old pixels alive while a receives a new buffer. Other units
    // sharing the old buffer keep their picture unchanged.
    const cv::Mat kept = a;
    const int c = kept.cols;
    const int r = kept.rows;
    a = cv::Mat(r, 2 * c, kept.type());
    kept.copyTo(a(cv::Rect(0, 0, c, r)));
    b.copyTo(a(cv::Rect(c, 0, c, r)));
    return true;
}

// Joins b's picture to the right of a's, changing only a. A packed image takes precedence over
// planes, and a unit with neither has nothing to join and counts as success.
bool mergeAVDatas(const std::shared_ptr<AVData>& a, const std::shared_ptr<AVData>& b)
{
    if (!a || !b) {
        return false;
    }
    if (!a->image.empty()) {
        return mergePlane(a->image, b->image);
    }
    if (a->planeY.empty()) {
        return true;
    }
    // Check every plane before changing any, so a mismatch leaves a intact.
    auto same = [](const cv::Mat& x, const cv::Mat& y) {
        return x.rows == y.rows && x.cols == y.cols && x.type() == y.type();
    };
    // A filled U plane means separate U and V planes; otherwise the chroma is expected interleaved
    // in planeUV. Two units with luma only also pass the comparison, since their empty UV planes
    // match.
    const bool three = !a->planeU.empty();
    bool ok = same(a->planeY, b->planeY)
        && (three ? same(a->planeU, b->planeU) && same(a->planeV, b->planeV) : same(a->planeUV, b->planeUV));
    if (!ok) {
        logE("velmor::ffmpeg::AVData", __FUNCTION__, __LINE__, "cannot merge units with different plane sizes\n");
        return false;
    }
    ok = mergePlane(a->planeY, b->planeY);
    if (three) {
        ok = mergePlane(a->planeU, b->planeU) && ok;
        ok = mergePlane(a->planeV, b->planeV) && ok;
    } else if (!a->planeUV.empty()) {
        ok = mergePlane(a->planeUV, b->planeUV) && ok;
    }
    return ok;
}

// ---------------------------------------------------------------- StreamConfig

StreamConfig::StreamConfig()
{
    channelLayout = AVChannelLayout {};
    av_channel_layout_default(&channelLayout, 2);
}

StreamConfig::StreamConfig(const StreamConfig& other)
{
    // The assignment below releases the current layout before copying, so the layout must hold a
    // valid empty value first.
    channelLayout = AVChannelLayout {};
    *this = other;
}

// Copies field by field because a plain copy of the layout would leave two objects owning one
// custom channel map. A field added to the class has to be added here too, or copies will silently
// lack it.
StreamConfig& StreamConfig::operator=(const StreamConfig& other)
{
    // Without this test, self-assignment would clear the layout before copying from it.
    if (this == &other) {
        return *this;
    }
    index = other.index;
    mediaType = other.mediaType;
    codecId = other.codecId;
    timeBase = other.timeBase;
    codecName = other.codecName;
    pixelFormat = other.pixelFormat;
    highBitDepth = other.highBitDepth;
    colorSpace = other.colorSpace;
    colorTransfer = other.colorTransfer;
    colorPrimaries = other.colorPrimaries;
    fullRange = other.fullRange;
    width = other.width;
    height = other.height;
    frameRate = other.frameRate;
    gopSize = other.gopSize;
    qMin = other.qMin;
    qMax = other.qMax;
    maxBFrames = other.maxBFrames;
    preset = other.preset;
    profile = other.profile;
    level = other.level;
    tune = other.tune;
    bitRate = other.bitRate;
    minRate = other.minRate;
    maxRate = other.maxRate;
    bufferSize = other.bufferSize;
    crf = other.crf;
    qp = other.qp;
    sampleAspectRatio = other.sampleAspectRatio;
    stereoMode = other.stereoMode;
    projection = other.projection;
    for (int i = 0; i < 10; ++i) {
        masteringDisplay[i] = other.masteringDisplay[i];
    }
    hasLuminance = other.hasLuminance;
    hasPrimaries = other.hasPrimaries;
    proresCodecType = other.proresCodecType;
    proresPixelFormat = other.proresPixelFormat;
    audioCodecName = other.audioCodecName;
    sampleRate = other.sampleRate;
    av_channel_layout_uninit(&channelLayout);
    if (av_channel_layout_copy(&channelLayout, &other.channelLayout) < 0) {
        // If the layout cannot be copied, the standard layout for the same number of channels
        // takes its place, which keeps the channel count right even if the channel order is lost.
        av_channel_layout_default(&channelLayout, other.channelLayout.nb_channels);
    }
    audioBitRate = other.audioBitRate;
    return *this;
}

StreamConfig::~StreamConfig()
{
    av_channel_layout_uninit(&channelLayout);
}

// ---------------------------------------------------------------- InputStream

InputStream::InputStream()
{
    // Starts with an empty layout, whereas a new StreamConfig starts with stereo.
    channelLayout = AVChannelLayout {};
}

InputStream::InputStream(const InputStream& other)
{
    channelLayout = AVChannelLayout {};
    *this = other;
}

InputStream& InputStream::operator=(const InputStream& other)
{
    if (this == &other) {
        return *this;
    }
    index = other.index;
    stream = other.stream;
    mediaType = other.mediaType;
    codecId = other.codecId;
    codecName = other.codecName;
    timeBase = other.timeBase;
    codecContext = other.codecContext;
    swsContext = other.swsContext;
    swrContext = other.swrContext;
    frameRate = other.frameRate;
    rotation = other.rotation;
    sampleRate = other.sampleRate;
    av_channel_layout_uninit(&channelLayout);
    if (av_channel_layout_copy(&channelLayout, &other.channelLayout) < 0) {
        // A failed copy leaves the layout empty with no channels, rather than substituting a
        // standard one as StreamConfig does.
        channelLayout = AVChannelLayout {};
    }
    return *this;
}

InputStream::~InputStream()
{
    // The layout is the only member released by hand here; the stream and context members are not
    // explicitly freed.
    av_channel_layout_uninit(&channelLayout);
}

} // namespace ffmpeg
} // namespace velmor
