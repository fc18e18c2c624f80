/*
 * Keeps the settings of one output stream and fills them from a decoded input or from another
 * output. The set overloads each write config fields for the keys they handle, and the argument's
 * type picks the overload. The copyFrom overloads duplicate codec parameters through
 * replaceParameters, so this object holds its own copy, which the destructor frees. For an input
 * source, mediaType must be set first, because a mismatch leaves the stream unchanged.
 */
#include "media_io/ffmpeg/outputstream.h"

#include <algorithm>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace velmor {
namespace ffmpeg {

namespace {

// Sets the channel count, keeping order and mask. A custom layout's channel
// map must hold an entry per channel (FFmpeg reads that many when the layout
// is copied or checked): it grows with the count, the new channels unknown.
void setChannelCount(AVChannelLayout& layout, int count)
{
    // Shrinking needs no new map, since surplus entries are not read. Other layout orders have no
    // map to grow.
    if (layout.order == AV_CHANNEL_ORDER_CUSTOM && count > layout.nb_channels) {
        // A null map has no entries to keep, so filling starts at 0. Growing from 2 to 6 channels
        // keeps entries 0 and 1 and fills 2 to 5.
        const int kept = layout.u.map != nullptr ? std::max(layout.nb_channels, 0) : 0;
        // The result goes to a separate pointer because a failed reallocation leaves the old block
        // valid and still owned by the layout.
        auto* map
            = static_cast<AVChannelCustom*>(av_realloc_array(layout.u.map, size_t(count), sizeof(AVChannelCustom)));
        if (map == nullptr) {
            return; // the count stays as it was
        }
        for (int i = kept; i < count; ++i) {
            map[i] = AVChannelCustom {};
            map[i].id = AV_CHAN_UNKNOWN;
        }
        layout.u.map = map;
    }
    layout.nb_channels = count;
}

} // namespace

OutputStream::OutputStream() = default;

OutputStream::~OutputStream()
{
    avcodec_parameters_free(&codecParameters);
}

// Values are stored as given. FPS is not handled here: 30 selects this overload and is ignored,
// while 30.0 reaches the double form.
void OutputStream::set(ConfigKeys key, int value)
{
    StreamConfig& c = config;
    switch (key) {
    case BIT_RATE:
        c.bitRate = value;
        break;
    case MIN_RATE:
        c.minRate = value;
        break;
    case MAX_RATE:
        c.maxRate = value;
        break;
    case BUFFER_SIZE:
        c.bufferSize = value;
        break;
    case CRF:
        c.crf = value;
        break;
    case QP:
        c.qp = value;
        break;
    case PRORES_PIXEL_FORMAT:
        c.proresPixelFormat = value;
        break;
    case PRORES_CODEC_TYPE:
        c.proresCodecType = value;
        break;
    case HIGH_BIT_DEPTH:
        c.highBitDepth = value;
        break;
    case PIXEL_FORMAT:
        c.pixelFormat = value;
        break;
    case WIDTH:
        c.width = value;
        break;
    case HEIGHT:
        c.height = value;
        break;
    case GOP_SIZE:
        c.gopSize = value;
        break;
    case Q_MIN:
        c.qMin = value;
        break;
    case Q_MAX:
        c.qMax = value;
        break;
    case MAX_B_FRAMES:
        c.maxBFrames = value;
        break;
    case STEREO_MODE:
        c.stereoMode = value;
        break;
    case PROJECTION:
        c.projection = value;
        break;
    case SAMPLE_RATE:
        c.sampleRate = value;
        break;
    case AUDIO_BIT_RATE:
        c.audioBitRate = value;
        break;
    case CHANNELS:
        setChannelCount(c.channelLayout, value);
        break;
    case COLOR_SPACE:
        c.colorSpace = value;
        break;
    case COLOR_TRANSFER:
        c.colorTransfer = value;
        break;
    case COLOR_PRIMARIES:
        c.colorPrimaries = value;
        break;
    case FULL_RANGE:
        c.fullRange = value;
        break;
    default:
        break;
    }
}

// Takes rates and buffer sizes beyond 32 bits. MIN_RATE is handled by the int form alone. A plain
// long converts equally well to int, long long and double, so such a call is ambiguous and needs a
// cast.
void OutputStream::set(ConfigKeys key, long long value)
{
    switch (key) {
    case BIT_RATE:
        config.bitRate = value;
        break;
    case MAX_RATE:
        config.maxRate = value;
        break;
    case BUFFER_SIZE:
        config.bufferSize = value;
        break;
    case AUDIO_BIT_RATE:
        config.audioBitRate = value;
        break;
    default:
        break;
    }
}

// A fractional maximum rate is truncated toward zero, so 1999.9 is stored as 1999.
void OutputStream::set(ConfigKeys key, double value)
{
    if (key == FPS) {
        config.frameRate = value;
    } else if (key == MAX_RATE) {
        config.maxRate = static_cast<int64_t>(value);
    }
}

// Text is kept unparsed. Rate keys are ignored here, so a rate given as text has to go through
// cvtBitrate and then a numeric overload.
void OutputStream::set(ConfigKeys key, const std::string& value)
{
    switch (key) {
    case PRESET:
        config.preset = value;
        break;
    case PROFILE:
        config.profile = value;
        break;
    case LEVEL:
        config.level = value;
        break;
    case TUNE:
        config.tune = value;
        break;
    case CODEC_NAME:
        config.codecName = value;
        break;
    case AUDIO_CODEC_NAME:
        config.audioCodecName = value;
        break;
    default:
        break;
    }
}

void OutputStream::set(ConfigKeys key, AVRational value)
{
    if (key == SAMPLE_ASPECT_RATIO) {
        config.sampleAspectRatio = value;
    }
}

// The suffix is replaced by zeros in the text before parsing: "2500k" becomes "2500000". Scaling
// the text, not the number, lets std::stoi catch overflow: "3000M" becomes 3000000000 and throws.
int OutputStream::cvtBitrate(std::string text)
{
    std::string zeros;
    if (!text.empty()) {
        const char last = text.back();
        if (last == 'K' || last == 'k') {
            zeros = "000";
        } else if (last == 'M' || last == 'm') {
            zeros = "000000";
        }
        if (!zeros.empty()) {
            text.pop_back();
        }
    }
    // A bare suffix is a text without digits, not zero.
    if (!zeros.empty() && text.find_first_of("0123456789") == std::string::npos) {
        throw std::invalid_argument("cvtBitrate: no digits");
    }
    // Empty text also ends here, and std::stoi rejects it with std::invalid_argument.
    return std::stoi(text + zeros);
}

// Completes a deep copy before freeing the target, so a failed allocation or copy leaves the old
// parameters in place.
static void replaceParameters(AVCodecParameters*& target, const AVCodecParameters* source)
{
    AVCodecParameters* copy = avcodec_parameters_alloc();
    if (copy == nullptr || avcodec_parameters_copy(copy, source) < 0) {
        avcodec_parameters_free(&copy);
        return;
    }
    avcodec_parameters_free(&target);
    target = copy;
}

void OutputStream::copyFrom(const std::shared_ptr<InputStream>& input)
{
    if (!input || input->mediaType != mediaType) {
        return;
    }
    // An input without a stream still supplies its other settings; just the steps that need
    // parameters are skipped.
    const AVCodecParameters* inputParameters = input->stream != nullptr ? input->stream->codecpar : nullptr;
    if (mediaType == AVMEDIA_TYPE_AUDIO) {
        config.sampleRate = input->sampleRate;
        // The layout is copied into a local first, so a failure keeps the current one. The plain
        // assignment then hands any channel map over to config, which is why the local is not
        // uninitialised afterwards.
        AVChannelLayout copy {};
        if (av_channel_layout_copy(&copy, &input->channelLayout) >= 0) {
            av_channel_layout_uninit(&config.channelLayout);
            config.channelLayout = copy;
        }
        // An unspecified order carries a count but no speaker positions. It becomes a native
        // layout: front centre for one channel, left and right for two.
        if (config.channelLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
            const int channels = config.channelLayout.nb_channels;
            config.channelLayout.order = AV_CHANNEL_ORDER_NATIVE;
            config.channelLayout.u.mask = channels == 1 ? AV_CH_FRONT_CENTER : AV_CH_LAYOUT_STEREO;
        }
        // The id goes into config; this overload does not touch the codecId member.
        config.codecId = input->codecId;
    } else if (mediaType == AVMEDIA_TYPE_VIDEO) {
        config.frameRate = input->frameRate;
        // Size, codec id and pixel format come from the decoder context. Without one they keep
        // their earlier values, though the frame rate is still taken.
        if (input->codecContext != nullptr) {
            config.width = input->codecContext->width;
            config.height = input->codecContext->height;
            config.codecId = input->codecContext->codec_id;
            config.pixelFormat = input->codecContext->pix_fmt;
            // The matrix tag alone selects all three colour settings. Without parameters they stay
            // as they were.
            if (inputParameters != nullptr) {
                // An untagged input is taken as BT.709 rather than marked HDR.
                if (inputParameters->color_space == AVCOL_SPC_BT709
                    || inputParameters->color_space == AVCOL_SPC_UNSPECIFIED) {
                    config.colorSpace = COLOR_SPACE_BT709;
                    config.colorTransfer = COLOR_TRC_BT709;
                    config.colorPrimaries = COLOR_PRIMARIES_BT709;
                } else {
                    config.colorSpace = COLOR_SPACE_BT2020;
                    config.colorTransfer = COLOR_TRC_HLG;
                    config.colorPrimaries = COLOR_PRIMARIES_BT2020;
                }
            }
        }
    }
    if (inputParameters != nullptr) {
        replaceParameters(codecParameters, inputParameters);
    }
    timeBase = input->timeBase;
}

// Takes over mediaType instead of requiring a match. If the other stream has no codec parameters,
// this one keeps its own.
void OutputStream::copyFrom(const std::shared_ptr<OutputStream>& other)
{
    if (!other || other.get() == this) {
        return;
    }
    if (other->codecParameters != nullptr) {
        replaceParameters(codecParameters, other->codecParameters);
    }
    config = other->config;
    mediaType = other->mediaType;
    codecId = other->codecId;
    timeBase = other->timeBase;
}

} // namespace ffmpeg
} // namespace velmor
