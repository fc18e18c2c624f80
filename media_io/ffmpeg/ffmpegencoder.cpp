/*
 * Compresses pictures and sound through libavcodec, or through a separate ProRes session when the
 * codec is "prores", and collects the finished packets in a queue. openEncoder chooses and opens a
 * codec for one stream; encode then works out the time stamp, checks or builds the frame and
 * passes it to encodeAvFrame, while sound for codecs with a fixed frame size is first regrouped in
 * audioBuffer. Packets land in packetQueue, guarded by queueMutex, and popBuffer hands them out
 * oldest first. Codecs hold packets back, so flushEncoder has to run before the last ones are
 * popped, and both have to come before release, which empties the queue. The functions at the end
 * tell how many threads libx264 and libx265 choose on their own, by coding one small picture and
 * reading the settings text from the output.
 */
#include "media_io/ffmpeg/ffmpegencoder.h"

#include "base/velog.h"
#include "media_io/ffmpeg/opencvwrapper.h"
#include "media_io/ffmpeg/proresencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif
#include <unistd.h>

namespace velmor {
namespace ffmpeg {

namespace {

const char* const kTag = "FFmpegEncoder";

// Evaluates its argument twice, so give it a variable that holds the code and not a call with side
// effects.
#define LOG_FFMPEG_ERROR(code)                                                                                         \
    logE(kTag, __FUNCTION__, __LINE__, "FFmpeg Error %d: %s\n", (code), avErrorText(code).c_str())

// Indexed by DeviceMode, so the order must follow the enum from DEVICE_CPU (0) to
// DEVICE_MEDIACODEC (5). DEVICE_DXVA and DEVICE_NO_PREFERENCE have no entry; openVideoCodecContext
// checks for that before it reads the table.
const char* const kH264Names[6]
    = { "libx264", "h264_nvenc", "h264_qsv", "h264_amf", "h264_videotoolbox", "h264_mediacodec" };
const char* const kH265Names[6]
    = { "libx265", "hevc_nvenc", "hevc_qsv", "hevc_amf", "hevc_videotoolbox", "hevc_mediacodec" };

// CPU, DXVA and "no preference" have no device type here and give NONE, which
// openVideoCodecContext treats as a device that could not be opened.
AVHWDeviceType deviceTypeOf(int mode)
{
    switch (mode) {
    case DEVICE_NVIDIA:
        return AV_HWDEVICE_TYPE_CUDA;
    case DEVICE_INTEL_QSV:
        return AV_HWDEVICE_TYPE_QSV;
    case DEVICE_AMD:
        return AV_HWDEVICE_TYPE_DXVA2;
    case DEVICE_VIDEOTOOLBOX:
        return AV_HWDEVICE_TYPE_VIDEOTOOLBOX;
    case DEVICE_MEDIACODEC:
        return AV_HWDEVICE_TYPE_MEDIACODEC;
    default:
        return AV_HWDEVICE_TYPE_NONE;
    }
}

bool contains(const std::string& s, const char* part)
{
    return s.find(part) != std::string::npos;
}

// An audio frame of `capacity` samples whose nb_samples counts the samples filled so far.
AVFrame* allocAudioFrame(int format, const AVChannelLayout& layout, int rate, int capacity, int& code)
{
    AVFrame* f = av_frame_alloc();
    if (!f) {
        code = AVERROR(ENOMEM);
        return nullptr;
    }
    // av_frame_get_buffer sizes the allocation from format, layout and nb_samples, so these are
    // set first. nb_samples therefore leaves here equal to the capacity; encodeFrameWithBuffer
    // sets it to 0 before it starts to fill the frame.
    f->format = format;
    f->sample_rate = rate;
    f->nb_samples = capacity;
    code = av_channel_layout_copy(&f->ch_layout, &layout);
    if (code >= 0)
        code = av_frame_get_buffer(f, 0);
    if (code < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    return f;
}

// Makes `f` writable while keeping its first `filled` samples and its capacity.
int makeAudioWritable(AVFrame*& f, int capacity)
{
    // The codec may still hold a reference to the samples sent last, and writing into them would
    // change sound that is not coded yet. av_frame_make_writable would not do here: it allocates
    // for nb_samples, which is the fill count, and the room up to the capacity would be lost.
    if (av_frame_is_writable(f))
        return 0;
    int code = 0;
    AVFrame* fresh = allocAudioFrame(f->format, f->ch_layout, f->sample_rate, capacity, code);
    if (!fresh)
        return code;
    const int filled = f->nb_samples;
    av_samples_copy(
        fresh->extended_data, f->extended_data, 0, 0, filled, f->ch_layout.nb_channels, AVSampleFormat(f->format));
    fresh->nb_samples = filled;
    fresh->pts = f->pts;
    av_frame_free(&f);
    f = fresh;
    return 0;
}

// Four-channel first-order ambisonics is stored in the file as W, X, Y, Z:
// the order that the spatial-audio box written for every four-channel track
// describes (its channel map 0, 2, 3, 1 gives, for each ACN component, the
// track channel holding it). Track channel i holds ACN component kAcnOf[i].
constexpr int kAcnOfTrackChannel[4] = { 0, 3, 1, 2 };

// A frame in ACN order (W, Y, Z, X) copied into the track order; null for any
// other frame (or when the copy cannot be made, `code` then < 0). The copy is
// labelled with the track's own four-channel layout, so that a sample-format
// conversion takes channel i to track channel i: the box tells which component
// each of them holds.
AVFrame* ambisonicToTrackOrder(const AVFrame* in, const AVChannelLayout& track, int& code)
{
    // Zero with a null result means that no reordering was needed; a negative code means that it
    // failed. encode tells the two cases apart by this value, so it must be cleared before the
    // early return.
    code = 0;
    if (!in || in->ch_layout.order != AV_CHANNEL_ORDER_AMBISONIC || in->ch_layout.nb_channels != 4
        || track.nb_channels != 4)
        return nullptr;
    AVFrame* out = allocAudioFrame(in->format, track, in->sample_rate, in->nb_samples, code);
    if (!out)
        return nullptr;
    code = av_frame_copy_props(out, in);
    if (code < 0) {
        av_frame_free(&out);
        return nullptr;
    }
    const AVSampleFormat format = AVSampleFormat(in->format);
    const int bytes = av_get_bytes_per_sample(format);
    // Planar sound is moved a whole channel at a time: track channel 1 (X) takes input plane 3.
    if (av_sample_fmt_is_planar(format)) {
        for (int c = 0; c < 4; ++c)
            std::memcpy(out->extended_data[c], in->extended_data[kAcnOfTrackChannel[c]],
                size_t(bytes) * size_t(in->nb_samples));
    } else {
        const uint8_t* src = in->extended_data[0];
        uint8_t* dst = out->extended_data[0];
        // Interleaved sound is moved sample by sample. With 2-byte samples, s = 1 and c = 1 write
        // at byte (4 + 1) * 2 = 10 and read from byte (4 + 3) * 2 = 14.
        for (int s = 0; s < in->nb_samples; ++s)
            for (int c = 0; c < 4; ++c)
                std::memcpy(dst + size_t(4 * s + c) * size_t(bytes),
                    src + size_t(4 * s + kAcnOfTrackChannel[c]) * size_t(bytes), size_t(bytes));
    }
    return out;
}

bool isPacked(const cv::Mat& m)
{
    return !m.empty();
}

} // namespace

FFmpegEncoder::FFmpegEncoder()
{
    // A starting value until openEncoder replaces writerConfig as a whole.
    writerConfig.threadCount = 2;
}

// release returns at once when the encoder is not open, for example after a failed openEncoder, so
// what such an attempt left behind is freed here. After a full release the same calls meet null
// pointers, which FFmpeg's free functions accept.
FFmpegEncoder::~FFmpegEncoder()
{
    release();
    clearBuffer();
    avcodec_free_context(&codecContext);
    av_frame_free(&audioBuffer);
    av_frame_free(&resampledFrame);
    swr_free(&resampler);
    av_buffer_unref(&hwFramesContext);
    av_buffer_unref(&hwDeviceContext);
}

// Opens the encoder for one stream and fills the stream's codecId and codecParameters for the
// muxer. Returns 1 when opened as asked, 2 when a hardware device was asked for but the CPU is
// used, -2 without a stream or a usable codec, and -3 when the parameters could not be copied. The
// stream's own config is passed on for writing: its codecName becomes the encoder name that was
// chosen.
int FFmpegEncoder::openEncoder(WriterConfig cfg, std::shared_ptr<OutputStream> stream, int index, bool global)
{
    if (!stream) {
        logE(kTag, __FUNCTION__, __LINE__, "no output stream\n");
        return -2;
    }
    // Reopening flushes the former codec and drops what is still queued, so packets of the former
    // session have to be popped before this call.
    if (opened)
        release();
    frameCounter = 0;
    audioSamplesCounted = 0;
    globalHeader = global;
    config = stream->config;
    writerConfig = cfg;
    streamIndex = index;
    flushed = false;
    opened = false;
    proresReady = false;
    audioTemplate.reset();
    converter = std::make_shared<OpencvWrapper>();
    // release does nothing when the last attempt ended with -3, yet that attempt left an open
    // context behind; it is freed here.
    avcodec_free_context(&codecContext);

    int result = 1;
    if (stream->mediaType == AVMEDIA_TYPE_AUDIO) {
        openAudioCodecContext(&codecContext, stream->config);
    } else if (stream->mediaType == AVMEDIA_TYPE_VIDEO) {
        const int mode = writerConfig.deviceMode;
        bool ok = false;
        // NVIDIA is tried first, then QSV. deviceMode is changed after a success, so that later
        // decisions in encode see the real device; during the attempts it still holds "no
        // preference".
        if (mode == DEVICE_NO_PREFERENCE) {
            if (openVideoCodecContext(&codecContext, DEVICE_NVIDIA, stream->config)) {
                writerConfig.deviceMode = DEVICE_NVIDIA;
                ok = true;
            } else {
                // A CUDA device made before the NVIDIA encoder failed is no device for QSV.
                av_buffer_unref(&hwDeviceContext);
                if (openVideoCodecContext(&codecContext, DEVICE_INTEL_QSV, stream->config)) {
                    writerConfig.deviceMode = DEVICE_INTEL_QSV;
                    ok = true;
                }
            }
        } else if (mode >= DEVICE_NVIDIA && mode <= DEVICE_DXVA) {
            ok = openVideoCodecContext(&codecContext, DeviceMode(mode), stream->config);
        }
        // A plain CPU request also comes through here, because ok stays false for it. Mode 0 gives
        // hardwareAsked = false and result 1; mode 7 with both attempts failed gives true and
        // result 2.
        if (!ok) {
            const bool hardwareAsked = writerConfig.deviceMode != DEVICE_CPU;
            // Set before the CPU attempt because configVideoEncoder reads it: with a hardware mode
            // still in place it would choose NV12 or P010 for the software encoder. hardwareAsked
            // has to be read before this.
            writerConfig.deviceMode = DEVICE_CPU;
            if (hardwareAsked)
                logD(kTag, __FUNCTION__, __LINE__, "Hardware encode failed, changed to CPU\n");
            // openVideoCodecContext attaches whatever hwDeviceContext exists, so a device left
            // from the failed attempt would end up on the CPU codec.
            av_buffer_unref(&hwDeviceContext);
            openVideoCodecContext(&codecContext, DEVICE_CPU, stream->config);
            result = hardwareAsked ? 2 : 1;
        }
    }
    // The sound and CPU attempts are judged by the context alone: both leave it null unless the
    // codec opened. A stream that is neither sound nor picture ends here too.
    if (!codecContext) {
        logE(kTag, __FUNCTION__, __LINE__, "Could not open the codec. \n");
        return -2;
    }
    // Copied a second time because opening the codec may have changed codecName in the stream's
    // config.
    config = stream->config;
    stream->codecId = codecContext->codec_id;
    avcodec_parameters_free(&stream->codecParameters);
    stream->codecParameters = avcodec_parameters_alloc();
    const int code = stream->codecParameters ? avcodec_parameters_from_context(stream->codecParameters, codecContext)
                                             : AVERROR(ENOMEM);
    if (code < 0) {
        logE(kTag, __FUNCTION__, __LINE__, "Could not copy the stream parameters\n");
        LOG_FFMPEG_ERROR(code);
        // Half-filled parameters would let the muxer write a header for a
        // stream whose encoder is not open.
        avcodec_parameters_free(&stream->codecParameters);
        return -3;
    }
    opened = true;
    return result;
}

bool FFmpegEncoder::openVideoCodecContext(AVCodecContext** out, DeviceMode mode, StreamConfig& settings)
{
    *out = nullptr;
    // Written as !(x > 0) so that a NaN rate is refused along with zero and negative ones;
    // configVideoEncoder divides by it.
    if (!(settings.frameRate > 0) || settings.width <= 0 || settings.height <= 0) {
        logE(kTag, __FUNCTION__, __LINE__, "invalid picture settings: %d x %d at %f fps\n", settings.width,
            settings.height, settings.frameRate);
        return false;
    }
    // An existing device is reused, which is why openEncoder drops it between attempts with
    // different modes. gpuIndex picks the card for CUDA; other types get null and open their
    // default device.
    if (mode != DEVICE_CPU && !hwDeviceContext) {
        const AVHWDeviceType type = deviceTypeOf(mode);
        const std::string name = std::to_string(writerConfig.gpuIndex);
        if (type == AV_HWDEVICE_TYPE_NONE
            || av_hwdevice_ctx_create(
                   &hwDeviceContext, type, type == AV_HWDEVICE_TYPE_CUDA ? name.c_str() : nullptr, nullptr, 0)
                < 0) {
            logE(kTag, __FUNCTION__, __LINE__, "could not open hardware acceleration device! Wrong device? \n");
            av_buffer_unref(&hwDeviceContext);
            return false;
        }
    }
    // The name may be one that a failed attempt wrote back, so it is matched by parts.
    // "h264_nvenc" contains "264" and becomes libx264 for the CPU; "hevc_nvenc" has no "265" in
    // it, hence the extra test for "hevc". Names of other codecs, such as "prores", pass through
    // unchanged.
    std::string name = settings.codecName;
    if (mode > DEVICE_MEDIACODEC) {
        logE(kTag, __FUNCTION__, __LINE__, "Encoder not found for %s\n", name.c_str());
    } else if (contains(name, "264")) {
        name = kH264Names[mode];
    } else if (contains(name, "265") || contains(name, "hevc")) {
        name = kH265Names[mode];
    }
    // A codecId other than 0 wins over the name and takes FFmpeg's own choice of encoder for that
    // id. configVideoEncoder therefore goes by the name of the codec found, not by codecName.
    const AVCodec* codec = settings.codecId != 0 ? avcodec_find_encoder(AVCodecID(settings.codecId))
                                                 : avcodec_find_encoder_by_name(name.c_str());
    if (!codec) {
        logE(kTag, __FUNCTION__, __LINE__, "Encoder not found for %s\n", name.c_str());
        return false;
    }
    settings.codecName = name;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        logE(kTag, __FUNCTION__, __LINE__, "Could not alloc an encoding context\n");
        return false;
    }
    ctx->codec_type = codec->type;
    AVDictionary* options = nullptr;
    configVideoEncoder(ctx, settings, &options);
    // Hardware encoders get one thread whatever was configured. For the CPU, 0 means "auto" and
    // another count is passed on as it is.
    if (mode != DEVICE_CPU || writerConfig.threadCount == 1)
        av_dict_set(&options, "threads", "1", 0);
    else if (writerConfig.threadCount == 0)
        av_dict_set(&options, "threads", "auto", 0);
    else
        av_dict_set(&options, "threads", std::to_string(writerConfig.threadCount).c_str(), 0);
    // The context gets a reference of its own, so hwDeviceContext can be released independently of
    // it.
    if (hwDeviceContext)
        ctx->hw_device_ctx = av_buffer_ref(hwDeviceContext);
    // Puts the parameter sets into extradata instead of the packets, where containers such as MP4
    // expect them. It has to be set before the codec is opened.
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // avcodec_open2 takes out the options it knows and leaves the others in the dictionary without
    // failing, so "x265-params" may be set for other encoders too. The dictionary still has to be
    // freed, whatever the result.
    const int code = avcodec_open2(ctx, codec, &options);
    av_dict_free(&options);
    if (code < 0) {
        logE(kTag, __FUNCTION__, __LINE__, "Cannot open codec for %s with w=%d, h=%d, qf=%f. \n", name.c_str(),
            ctx->width, ctx->height, double(ctx->b_quant_factor));
        LOG_FFMPEG_ERROR(code);
        avcodec_free_context(&ctx);
        return false;
    }
    *out = ctx;
    return true;
}

// Fills an unopened context and the option dictionary; the caller opens the codec and frees the
// dictionary. It also sets the ProRes members, by which the rest of the class knows which way
// pictures go.
void FFmpegEncoder::configVideoEncoder(AVCodecContext* ctx, StreamConfig& s, AVDictionary** options)
{
    const AVCodec* codec = ctx->codec;
    const std::string name = codec ? codec->name : s.codecName;
    // One tick of the time base is one picture: 29.97 gives a rate of 2997/100 and a time base of
    // 100/2997. Packet durations of 1 elsewhere depend on this.
    ctx->framerate = av_d2q(s.frameRate, 65536);
    ctx->time_base = av_d2q(1.0 / s.frameRate, 65536);
    ctx->width = s.width;
    ctx->height = s.height;
    ctx->gop_size = s.gopSize;
    // libx265 takes its settings as one list and ignores "threads": without a pool size it
    // starts a worker per core and runs frames in parallel, which on a loaded machine
    // oversubscribes it and, on pictures only a few block rows high, gains nothing.
    // Left to itself, libx265 counts the machine's cores, not those the studio may run on: on
    // fewer (a set it was started on, a container's share) its pool is as large as those, and it
    // codes as many pictures at once as on a machine of that many cores, as libx264 does.
    std::string x265Params = "keyint=" + std::to_string(s.gopSize) + ":min-keyint=" + std::to_string(s.gopSize);
    // A fixed thread count is used as the pool size: 3 gives "pools=3". On automatic, a pool is
    // named when fewer cores are allowed than are online: 8 of 64 gives "pools=8". If they are
    // equal, or coresAllowed returned 0 for unknown, pool stays 0 and libx265 decides.
    int pool = writerConfig.threadCount;
    if (pool <= 0 && name == "libx265") {
        const int allowed = coresAllowed();
        pool = allowed > 0 && allowed < sysconf(_SC_NPROCESSORS_ONLN) ? allowed : 0;
    }
    if (pool > 0)
        x265Params += ":pools=" + std::to_string(pool);
    // x265AutoFrameThreads relies on the same limit of 256 rows when it groups heights, so the two
    // have to change together.
    if (writerConfig.threadCount == 1 || writerConfig.onePictureAtATime || s.height < 256)
        x265Params += ":frame-threads=1";
    if (writerConfig.slices > 0) {
        x265Params += ":slices=" + std::to_string(writerConfig.slices);
        ctx->slices = writerConfig.slices;
    }

    // True as well while "no preference" is being tried, since deviceMode is then still 7; those
    // attempts get hardware pixel formats as they should.
    const bool hardware = writerConfig.deviceMode != DEVICE_CPU;
    // The first format the encoder lists serves as its default, with planar 4:2:0 for an encoder
    // that lists none. A pixelFormat set by the caller beats highBitDepth, and that beats the
    // default.
    const AVPixelFormat first = codec && codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (s.pixelFormat != -1)
        ctx->pix_fmt = AVPixelFormat(s.pixelFormat);
    else if (s.highBitDepth)
        ctx->pix_fmt = name == "prores" ? first : hardware ? AV_PIX_FMT_P010LE : AV_PIX_FMT_YUV420P10LE;
    else
        ctx->pix_fmt = hardware ? AV_PIX_FMT_NV12 : first;
    logO(1, "Supported pix_fmts:");
    for (int i = 0; codec && codec->pix_fmts && codec->pix_fmts[i] != AV_PIX_FMT_NONE && i < 20; ++i)
        logO(1, "%d ", int(codec->pix_fmts[i]));
    logO(1, "\nEncoder pix_fmt: %d\n", int(ctx->pix_fmt));

    // A proresPixelFormat above 0 is the switch for the ProRes path: picturesFit, encode,
    // encodeAvFrame and flushEncoder test it, not the codec name. Hence the other branch sets it
    // back to -1.
    if (name == "prores") {
        // The packed 4:2:2 pictures the converter makes go to the ProRes class; without a
        // chosen layout and flavour, 10-bit "v210" and the standard flavour are taken.
        proresPixelFormat = s.proresPixelFormat > 0 ? s.proresPixelFormat : int(proresFourcc("v210"));
        proresCodecType = s.proresCodecType > 0 ? s.proresCodecType : int(proresFourcc("apcn"));
        // Makes encodeAvFrame set up the session again at the next picture, with the layout and
        // flavour chosen here.
        proresReady = false;
    } else {
        proresPixelFormat = -1;
        ctx->qmin = s.qMin;
        ctx->qmax = s.qMax;
    }
    ctx->max_b_frames = s.maxBFrames;
    ctx->bit_rate = s.bitRate;
    ctx->rc_max_rate = s.maxRate;
    ctx->rc_min_rate = s.minRate;
    ctx->rc_buffer_size = int(s.bufferSize);

    // Without a qp, NVENC runs at constant bit rate and follows bit_rate; a qp of 1 or more is
    // passed on instead, and no rate control mode is named.
    if (contains(name, "nvenc")) {
        if (s.qp < 1)
            av_dict_set(options, "rc", "cbr", 0);
        else
            av_dict_set(options, "qp", std::to_string(s.qp).c_str(), 0);
    }
    const AVCodecID id = codec ? codec->id : AV_CODEC_ID_NONE;
    // A crf of 0 counts as not set. libx264 takes it as an option of its own, while libx265 gets
    // it inside its parameter list, so it must be added before that list is stored below.
    if (id == AV_CODEC_ID_H264) {
        if (s.crf > 0 && contains(name, "x264"))
            av_dict_set(options, "crf", std::to_string(s.crf).c_str(), 0);
        if (!contains(name, "nvenc") && !s.level.empty())
            av_dict_set(options, "level", s.level.c_str(), 0);
    } else if (id == AV_CODEC_ID_HEVC) {
        if (s.crf > 0 && name == "libx265")
            x265Params += ":crf=" + std::to_string(s.crf);
    }
    // The caller's parameters go last, so that they override an entry with the same key made
    // above, such as keyint or pools.
    if (!writerConfig.x265Params.empty())
        x265Params += ":" + writerConfig.x265Params;
    av_dict_set(options, "x265-params", x265Params.c_str(), 0);
    if (!s.profile.empty())
        av_dict_set(options, "profile", s.profile.c_str(), 0);
    if (!s.preset.empty())
        av_dict_set(options, "preset", s.preset.c_str(), 0);
    if (!s.tune.empty())
        av_dict_set(options, "tune", s.tune.c_str(), 0);
    if (!writerConfig.x264Params.empty() && name == "libx264")
        av_dict_set(options, "x264-params", writerConfig.x264Params.c_str(), 0);
    if (s.stereoMode == 2 && name == "libx264")
        av_dict_set(options, "x264opts", "frame-packing=3", 0);

    ctx->field_order = AV_FIELD_PROGRESSIVE;
    // ProRes is limited range only.
    ctx->color_range = s.fullRange == 1 && name != "prores" ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    ctx->colorspace = AVColorSpace(toFFmpegColorSpace(ColorSpace(s.colorSpace)));
    ctx->color_trc = AVColorTransferCharacteristic(
        toFFmpegColorTransferCharacteristics(ColorTransferCharacteristics(s.colorTransfer)));
    ctx->color_primaries = AVColorPrimaries(toFFmpegColorPrimaries(ColorPrimaries(s.colorPrimaries)));
}

// Opens the sound encoder by codecId or, when that is 0, by name, falling back to the default
// settings' name and then to "aac". The output context stays null on failure, which is how
// openEncoder notices.
bool FFmpegEncoder::openAudioCodecContext(AVCodecContext** out, StreamConfig& s)
{
    *out = nullptr;
    const std::string name = !s.audioCodecName.empty()
        ? s.audioCodecName
        : (!defaultStreamConfig.audioCodecName.empty() ? defaultStreamConfig.audioCodecName : std::string("aac"));
    const AVCodec* codec
        = s.codecId != 0 ? avcodec_find_encoder(AVCodecID(s.codecId)) : avcodec_find_encoder_by_name(name.c_str());
    if (!codec) {
        logE(kTag, __FUNCTION__, __LINE__, "Encoder not found for %s\n", name.c_str());
        return false;
    }
    // Must come before configAudioEncoder, which divides by the sample rate and builds a layout
    // from the channel count.
    if (s.sampleRate <= 0 || s.channelLayout.nb_channels <= 0) {
        logE(kTag, __FUNCTION__, __LINE__, "invalid audio settings: %d Hz, %d channels\n", s.sampleRate,
            s.channelLayout.nb_channels);
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        logE(kTag, __FUNCTION__, __LINE__, "Could not alloc an encoding context\n");
        return false;
    }
    ctx->codec_type = codec->type;
    configAudioEncoder(ctx, s);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    const int code = avcodec_open2(ctx, codec, &options);
    av_dict_free(&options);
    if (code < 0) {
        logE(kTag, __FUNCTION__, __LINE__, "Cannot open audio codec for %s with channels=%d, qf=%f. \n", name.c_str(),
            ctx->ch_layout.nb_channels, double(ctx->b_quant_factor));
        LOG_FFMPEG_ERROR(code);
        avcodec_free_context(&ctx);
        return false;
    }
    *out = ctx;
    return true;
}

void FFmpegEncoder::configAudioEncoder(AVCodecContext* ctx, StreamConfig& s)
{
    ctx->sample_rate = s.sampleRate;
    // At 48000 Hz this is 1/48000, so a time stamp is a sample number. encode and
    // encodeFrameWithBuffer add sample counts straight to time stamps and depend on it.
    ctx->time_base = av_d2q(1.0 / s.sampleRate, 65536);
    // The encoder's first listed format is taken; sound that arrives in another one is converted
    // by swrAudioFrame just before it is sent.
    ctx->sample_fmt = ctx->codec && ctx->codec->sample_fmts ? ctx->codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    av_channel_layout_uninit(&ctx->ch_layout);
    // A layout whose count was set on its own (the CHANNELS key keeps the old mask) is not a
    // valid layout: take the default layout of that many channels.
    if (av_channel_layout_check(&s.channelLayout))
        av_channel_layout_copy(&ctx->ch_layout, &s.channelLayout);
    else
        av_channel_layout_default(&ctx->ch_layout, s.channelLayout.nb_channels);
    ctx->bit_rate = s.audioBitRate;
    if (globalHeader)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

// Makes a unit without frame or packet that carries the stream index, codec data and time base.
// encodeAvFrame uses it as the pattern for the packets that come out.
std::shared_ptr<AVData> FFmpegEncoder::makeAVData(int64_t frameIndex, double seconds)
{
    auto unit = std::make_shared<AVData>();
    unit->streamIndex = streamIndex;
    unit->frameIndex = frameIndex;
    unit->seconds = seconds;
    if (codecContext) {
        unit->mediaType = codecContext->codec_type;
        unit->width = codecContext->width;
        unit->height = codecContext->height;
        unit->pixelFormat = codecContext->codec_type == AVMEDIA_TYPE_VIDEO ? int(codecContext->pix_fmt) : -1;
        unit->codecId = codecContext->codec_id;
        unit->timeBase = codecContext->time_base;
    }
    return unit;
}

// Codes one unit. True means that the codec took it, not that a packet is ready: none or several
// may have joined the queue. The unit is changed on the way: it gets its time base and perhaps a
// frame number, and its frame may be created or replaced, which it then owns.
bool FFmpegEncoder::encode(std::shared_ptr<AVData>& unit)
{
    if (!unit || !opened || !codecContext) {
        logE(kTag, __FUNCTION__, __LINE__, "encoder not open or no unit\n");
        return false;
    }
    const bool audio = codecContext->codec_type == AVMEDIA_TYPE_AUDIO;
    // Refused pictures take no frame number.
    if (!audio && !unit->frame && !picturesFit(unit))
        return false;
    int64_t pts = 0;
    // A time in seconds wins over the frame number. It goes through whole microseconds: 1.0 s at
    // 29.97 fps is 1000000 µs, or 29.97 ticks, and becomes time stamp 30.
    if (unit->seconds >= 0) {
        pts = av_rescale_q(
            roundHalfAway(unit->seconds * 1000000.0), AVRational { 1, 1000000 }, codecContext->time_base);
    } else {
        // An index below 1, so the default -1 and also 0, takes the next number from frameCounter.
        // An index of 1 or more is used as given and does not move the counter.
        const bool counted = unit->frameIndex < 1;
        if (counted) {
            unit->frameIndex = frameCounter++;
        }
        // Counted sound follows on from the samples before it: its units
        // need not be of one size (a range's first and last are cut to it).
        if (audio)
            pts = counted ? audioSamplesCounted : unit->frameIndex * (unit->frame ? unit->frame->nb_samples : 0);
        else
            pts = av_rescale_q(unit->frameIndex, av_d2q(1.0 / config.frameRate, 65536), codecContext->time_base);
    }
    // The time stamp just computed is in codec ticks. The unit made next has the same time base,
    // so the rescaling in encodeAvFrame leaves the value as it is.
    unit->timeBase = codecContext->time_base;
    std::shared_ptr<AVData> out = makeAVData(unit->frameIndex, unit->seconds);

    if (audio) {
        if (!unit->frame) {
            logE(kTag, __FUNCTION__, __LINE__, "audio unit without a frame\n");
            return false;
        }
        int code = 0;
        // Done before the sound is buffered or resampled, because from here on the channels are
        // matched by position. The reordered copy takes the place of the unit's frame.
        if (AVFrame* stored = ambisonicToTrackOrder(unit->frame, codecContext->ch_layout, code)) {
            av_frame_free(&unit->frame);
            unit->frame = stored;
        } else if (code < 0) {
            LOG_FFMPEG_ERROR(code);
            return false;
        }
        unit->frame->pts = pts;
        // The next counted unit starts where this one ends: units of 1000 and 500 samples get 0
        // and 1000, and a third would get 1500.
        audioSamplesCounted = pts + unit->frame->nb_samples;
        // Codecs with a fixed frame size need the sound cut into such pieces first. Those that
        // report 0 or accept variable sizes get the frame as it comes.
        if (codecContext->frame_size != 0 && !(codecContext->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            return encodeFrameWithBuffer(unit);
        return encodeAvFrame(out, unit->frame);
    }

    if (!unit->frame) {
        AVFrame* frame = av_frame_alloc();
        if (!frame) {
            logE(kTag, __FUNCTION__, __LINE__, "Alloc AvFrame failed\n");
            return false;
        }
        // The size and format have to be on the unit before the converter runs, since it builds
        // the frame from the unit.
        unit->frame = frame;
        unit->width = codecContext->width;
        unit->height = codecContext->height;
        unit->pixelFormat = codecContext->pix_fmt;
        unit->codecId = codecContext->codec_id;
        converter->makeAVFrame(
            unit, codecContext->colorspace, writerConfig.deviceMode == DEVICE_NVIDIA, codecContext->color_range);
        if (pooledPictures && proresPixelFormat <= 0 && writerConfig.deviceMode != DEVICE_NVIDIA)
            intoPooledFrame(unit->frame);
    } else if (unit->frame->width != codecContext->width || unit->frame->height != codecContext->height
        || (proresPixelFormat <= 0 && unit->frame->format != codecContext->pix_fmt)) {
        // A ready frame must match the encoder: encoders read it with their own size and layout.
        logE(kTag, __FUNCTION__, __LINE__, "frame %d x %d format %d does not match the encoder's %d x %d format %d\n",
            unit->frame->width, unit->frame->height, unit->frame->format, codecContext->width, codecContext->height,
            int(codecContext->pix_fmt));
        return false;
    }
    // Set last, as the frame may have been made or swapped for a pooled one just above.
    unit->frame->pts = pts;
    return encodeAvFrame(out, unit->frame);
}

// Moves a frame whose pixels are not reference counted into a block from a pool. libavcodec would
// otherwise allocate and copy for such a frame at each send; a pooled block comes back for reuse
// once the codec lets go of it. On false the frame is untouched and can still be encoded, so
// encode ignores the result.
bool FFmpegEncoder::intoPooledFrame(AVFrame*& frame)
{
    // A frame that already has a buffer can be held by the codec as it is and needs no copy.
    if (!frame || frame->buf[0] || !frame->data[0] || frame->width <= 0 || frame->height <= 0)
        return false;
    constexpr int kAlign = 64;
    const AVPixelFormat format = AVPixelFormat(frame->format);
    // Includes the padding of lines to 64 bytes. NV12 at 1920 x 1080 needs none and takes 1920 *
    // 1080 * 3 / 2 = 3110400 bytes. The pool hands out blocks of one size, so another size calls
    // for a new pool.
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, kAlign);
    if (size <= 0)
        return false;
    if (!picturePool || picturePoolSize != size) {
        // Blocks still held by the codec are freed when it lets go of them.
        av_buffer_pool_uninit(&picturePool);
        picturePool = av_buffer_pool_init(size_t(size), nullptr);
        picturePoolSize = picturePool ? size : 0;
        if (!picturePool)
            return false;
    }
    AVFrame* pooled = av_frame_alloc();
    if (!pooled)
        return false;
    pooled->format = frame->format;
    pooled->width = frame->width;
    pooled->height = frame->height;
    // The frame owns the block through buf[0], so av_frame_free gives it back to the pool, also on
    // the failure path below.
    pooled->buf[0] = av_buffer_pool_get(picturePool);
    const bool ok = pooled->buf[0]
        && av_image_fill_arrays(
               pooled->data, pooled->linesize, pooled->buf[0]->data, format, frame->width, frame->height, kAlign)
            >= 0
        && av_frame_copy(pooled, frame) >= 0 && av_frame_copy_props(pooled, frame) >= 0;
    if (!ok) {
        av_frame_free(&pooled);
        return false;
    }
    // The old frame goes after its pixels and properties have been copied; until then a failure
    // can leave the caller's frame in place.
    av_frame_free(&frame);
    frame = pooled;
    ++pooledCount;
    return true;
}

// Tells whether a unit without a ready frame can be converted for the open encoder. encode asks
// before it takes a frame number, so a refused picture leaves no gap in the count.
bool FFmpegEncoder::picturesFit(const std::shared_ptr<AVData>& unit) const
{
    // The pictures must match the encoder: the converter computes plane addresses from the
    // encoder's size and format.
    const int w = codecContext->width, h = codecContext->height;
    const bool prores = proresPixelFormat > 0;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(codecContext->pix_fmt);
    const int depth = desc && desc->comp[0].depth > 8 ? CV_16U : CV_8U;
    bool valid = false;
    // A packed image takes precedence: when there is one, the planes are not looked at. It must
    // have exactly the encoder's size and three channels, 16-bit for ProRes "v210" and 8-bit
    // otherwise.
    if (isPacked(unit->image)) {
        // Packed BGR is converted for the 8-bit layouts and for ProRes only.
        const int cvDepth = unit->image.depth();
        const AVPixelFormat f = codecContext->pix_fmt;
        const bool converts = f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_BGR0;
        valid = unit->image.cols == w && unit->image.rows == h && unit->image.channels() == 3
            && (prores ? (cvDepth == (proresPixelFormat == int(proresFourcc("v210")) ? CV_16U : CV_8U))
                       : (converts && cvDepth == CV_8U));
    } else if (!prores && !unit->planeY.empty() && desc) {
        // Chroma sizes are rounded up: a 4:2:0 picture 1919 wide needs 960 chroma columns, not
        // 959. Planes may be larger than needed, as the test is for at least this size.
        const int cw = AV_CEIL_RSHIFT(w, desc->log2_chroma_w), ch = AV_CEIL_RSHIFT(h, desc->log2_chroma_h);
        auto fits = [&](const cv::Mat& m, int cols, int rows, int channels) {
            return !m.empty() && m.cols >= cols && m.rows >= rows && m.channels() == channels && m.depth() == depth;
        };
        const bool twoPlanes = av_pix_fmt_count_planes(codecContext->pix_fmt) == 2;
        valid = fits(unit->planeY, w, h, 1)
            && (twoPlanes ? fits(unit->planeUV, cw, ch, 2)
                          : (fits(unit->planeU, cw, ch, 1) && fits(unit->planeV, cw, ch, 1)));
        // Samples beyond the format's depth (e.g. full-range 16-bit into 10-bit) are refused:
        // some encoders abort on them.
        const int bits = desc->comp[0].depth;
        // For a 10-bit planar format the limit is (1 << 10) - 1 = 1023, so one sample of 1024
        // refuses the picture. With two planes the interleaved chroma is simply checked twice.
        if (valid && depth == CV_16U && bits < 16) {
            const double limit = double((1 << bits) - 1);
            for (const cv::Mat* m : { &unit->planeY, twoPlanes ? &unit->planeUV : &unit->planeU,
                     twoPlanes ? &unit->planeUV : &unit->planeV }) {
                double lo = 0, hi = 0;
                // minMaxLoc takes single-channel data, so interleaved chroma is viewed as one
                // channel; reshape does not copy the samples.
                cv::minMaxLoc(m->reshape(1), &lo, &hi);
                // p010 keeps its 10 bits in the high bits of each sample.
                const double allowed = codecContext->pix_fmt == AV_PIX_FMT_P010LE ? 65535.0 : limit;
                valid = valid && hi <= allowed;
            }
        }
    }
    if (!valid)
        logE(kTag, __FUNCTION__, __LINE__, "pictures of frame %lld do not match the encoder's %d x %d %s\n",
            (long long)unit->frameIndex, w, h, desc ? desc->name : "?");
    return valid;
}

// Sends one frame and queues the packets that are ready. The frame's time stamp is read in out's
// time base and rewritten in the codec's. Units of other media types than picture and sound are
// refused.
bool FFmpegEncoder::encodeAvFrame(std::shared_ptr<AVData>& out, AVFrame* frame)
{
    if (!out || out->mediaType > AVMEDIA_TYPE_AUDIO || !codecContext)
        return false;
    const bool audio = out->mediaType == AVMEDIA_TYPE_AUDIO;
    if (audio && frame) {
        // The result is either the frame itself or resampledFrame, which belongs to the encoder,
        // so it must not be freed here.
        frame = swrAudioFrame(frame);
        if (!frame)
            return false;
    }
    if (!out->packet)
        out->packet = av_packet_alloc();
    if (frame)
        frame->pts = av_rescale_q(frame->pts, out->timeBase, codecContext->time_base);

    if (!audio && proresPixelFormat > 0) {
        if (!frame || !frame->data[0] || frame->linesize[0] <= 0)
            return false;
        // The session is created at the first picture and kept. If that fails, proresReady stays
        // false and the next picture tries again.
        if (!proresReady) {
            if (!proresEncoder)
                proresEncoder = std::make_unique<ProResEncoder>();
            if (!proresEncoder->init({ uint32_t(proresPixelFormat), frame->width, frame->height },
                    { uint32_t(proresCodecType), frame->width, frame->height, int(codecContext->colorspace),
                        int(codecContext->color_primaries), int(codecContext->color_trc) })) {
                logE(kTag, __FUNCTION__, __LINE__, "ProRes session could not be created for %d x %d\n", frame->width,
                    frame->height);
                return false;
            }
            proresReady = true;
        }
        // The packet first gets the size of the raw picture, for instance 5120 bytes a line * 1080
        // rows = 5529600, and is cut to the bytes really written after compression.
        const int capacity = frame->linesize[0] * frame->height;
        int code = av_new_packet(out->packet, capacity);
        if (code < 0) {
            LOG_FFMPEG_ERROR(code);
            return false;
        }
        unsigned long compressed = 0;
        const bool ok = proresEncoder->encode(reinterpret_cast<char*>(frame->data[0]), frame->linesize[0],
            reinterpret_cast<char*>(out->packet->data), compressed);
        logD(kTag, __FUNCTION__, __LINE__, "ret prores Mac: %d, compressed_size: %d\n", ok ? 1 : 0, int(compressed));
        if (!ok || compressed == 0) {
            // A lost frame is an error, not an empty packet in the file.
            logE(
                kTag, __FUNCTION__, __LINE__, "ProRes compression failed for frame %lld\n", (long long)out->frameIndex);
            av_packet_unref(out->packet);
            return false;
        }
        av_shrink_packet(out->packet, int(compressed));
        // ProRes codes each picture on its own, so decoding order equals display order and dts can
        // be the same as pts. For the same reason the packet is marked as a key frame.
        out->packet->pts = frame->pts;
        out->packet->dts = frame->pts;
        out->packet->flags |= AV_PKT_FLAG_KEY;
        out->packet->stream_index = streamIndex;
        out->packet->duration = 1;
        out->decoded = 1;
        std::lock_guard<std::mutex> lock(queueMutex);
        packetQueue.push_back(out);
        return true;
    }

    const int code = avcodec_send_frame(codecContext, frame);
    if (code < 0 && code != AVERROR(EAGAIN) && code != AVERROR_EOF) {
        logE(kTag, __FUNCTION__, __LINE__, "Error encoding video frame");
        LOG_FFMPEG_ERROR(code);
        logE(kTag, __FUNCTION__, __LINE__, "Error encoding %s frame:\n", audio ? "audio" : "video");
        LOG_FFMPEG_ERROR(code);
        return false;
    }
    // Taking packets out after a send makes room in the codec for the next frame. They go into
    // copies of out, so on this path out itself is not queued.
    receivePackets(out);
    if (out->decoded == 0)
        out->packet->pts = -1;
    return true;
}

// Moves finished packets from the codec to the queue. With `enough` above 0 it stops once the
// queue holds that many and leaves the rest in the codec. The lock is held just for the check and
// the append, so another thread can pop while the codec works.
bool FFmpegEncoder::receivePackets(const std::shared_ptr<AVData>& templ, size_t enough)
{
    const bool video = codecContext->codec_type == AVMEDIA_TYPE_VIDEO;
    for (;;) {
        if (enough > 0) {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (packetQueue.size() >= enough)
                return true;
        }
        // Each packet needs a unit of its own, as one frame may yield several. Frame number and
        // seconds come from the pattern; with a codec that delays its output they may belong to a
        // later frame than the packet, whose own pts is the reliable time.
        std::shared_ptr<AVData> copy = templ->copyData(false, false);
        copy->packet = av_packet_alloc();
        if (!copy->packet)
            return false;
        const int code = avcodec_receive_packet(codecContext, copy->packet);
        // Both codes are normal ends: EAGAIN means that the codec wants more input first, EOF that
        // it has been drained.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return true;
        if (code < 0) {
            logE(kTag, __FUNCTION__, __LINE__, "Error during encoding\n");
            return false;
        }
        copy->decoded = 1;
        copy->packet->stream_index = streamIndex;
        // One tick is one picture. Sound packets keep the duration the encoder gave them.
        if (video)
            copy->packet->duration = 1;
        std::lock_guard<std::mutex> lock(queueMutex);
        packetQueue.push_back(copy);
    }
}

// Regroups sound into frames of the codec's size and sends each full one. With a size of 1024 and
// units of 1500 samples, the first unit sends 1024 and keeps 476; the second adds 548 to fill that
// frame and keeps 952. What remains after the last unit is sent by flushEncoder.
bool FFmpegEncoder::encodeFrameWithBuffer(std::shared_ptr<AVData>& unit)
{
    AVFrame* in = unit ? unit->frame : nullptr;
    if (!in || unit->mediaType > AVMEDIA_TYPE_AUDIO)
        return false;
    // An empty frame is no error; there is just nothing to add.
    if (in->nb_samples <= 0)
        return true;
    const int capacity = codecContext->frame_size;
    const int channels = in->ch_layout.nb_channels;
    const AVSampleFormat format = AVSampleFormat(in->format);
    if (format != AV_SAMPLE_FMT_S16 && format != AV_SAMPLE_FMT_FLT && format != AV_SAMPLE_FMT_FLTP) {
        logD(kTag, __FUNCTION__, __LINE__, "not handled format for audio buffer\n");
        logD(kTag, __FUNCTION__, __LINE__, "putAudioBuffer read %d.\n", audioBuffer ? audioBuffer->nb_samples : 0);
        return false;
    }
    // Kept beyond this call, because flushEncoder needs a pattern for the last partial frame when
    // there is no unit at hand.
    audioTemplate = makeAVData(unit->frameIndex, unit->seconds);
    const int64_t start = in->pts;
    int read = 0;
    while (read < in->nb_samples) {
        int code = 0;
        if (!audioBuffer) {
            audioBuffer = allocAudioFrame(format, in->ch_layout, in->sample_rate, capacity, code);
            if (!audioBuffer) {
                logE(kTag, __FUNCTION__, __LINE__, "get audio buffer failed");
                LOG_FFMPEG_ERROR(code);
                logD(kTag, __FUNCTION__, __LINE__, "putAudioBuffer read %d.\n", 0);
                return false;
            }
            audioBuffer->nb_samples = 0;
        }
        // One buffer cannot mix formats or channel counts, so samples that differ from those
        // already waiting are refused.
        if (audioBuffer->format != format || audioBuffer->ch_layout.nb_channels != channels) {
            logE(kTag, __FUNCTION__, __LINE__, "audio layout changed within the stream\n");
            return false;
        }
        // Checked in each round: when no conversion was needed, the codec was given this very
        // buffer and may still hold it.
        if ((code = makeAudioWritable(audioBuffer, capacity)) < 0) {
            LOG_FFMPEG_ERROR(code);
            return false;
        }
        // The buffer's time is that of its first sample.
        if (audioBuffer->nb_samples == 0)
            audioBufferPts = start + read;
        // Takes what fits or what is left, whichever is less. With 476 of 1024 filled and 1500 at
        // hand that is 548.
        const int n = std::min(capacity - audioBuffer->nb_samples, in->nb_samples - read);
        av_samples_copy(
            audioBuffer->extended_data, in->extended_data, audioBuffer->nb_samples, read, n, channels, format);
        audioBuffer->nb_samples += n;
        read += n;
        if (audioBuffer->nb_samples == capacity && !encodeBufferedAudio(capacity))
            return false;
    }
    return true;
}

// Sends the first `samples` samples of audioBuffer, which must exist and hold that many. The
// buffer counts as empty afterwards even when encoding failed, so the same sound is not sent
// twice.
bool FFmpegEncoder::encodeBufferedAudio(int samples)
{
    audioBuffer->nb_samples = samples;
    audioBuffer->pts = audioBufferPts;
    std::shared_ptr<AVData> out = audioTemplate ? audioTemplate->copyData(false, false) : makeAVData(-1, -1.0);
    // audioBufferPts is in codec ticks, so the unit has to say the same or encodeAvFrame would
    // rescale it.
    out->timeBase = codecContext->time_base;
    const bool ok = encodeAvFrame(out, audioBuffer);
    audioBuffer->nb_samples = 0;
    if (!ok)
        logD(kTag, __FUNCTION__, __LINE__, "putAudioBuffer read %d.\n", samples);
    return ok;
}

// Returns the frame in the encoder's sample format: the same frame if it matches already,
// otherwise resampledFrame, which is valid until the next call. Null means failure.
AVFrame* FFmpegEncoder::swrAudioFrame(AVFrame* frame)
{
    if (!frame)
        return nullptr;
    if (frame->format == codecContext->sample_fmt)
        return frame;
    int code = 0;
    // Set up once from the first frame that needs it and kept until release, so later frames must
    // have the same format, layout and rate.
    if (!resampler) {
        code = swr_alloc_set_opts2(&resampler, &codecContext->ch_layout, codecContext->sample_fmt,
            codecContext->sample_rate, &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate, 0,
            nullptr);
        if (code < 0 || !resampler) {
            logE(kTag, __FUNCTION__, __LINE__, "Could not allocate re-sampler context\n");
            swr_free(&resampler);
            return nullptr;
        }
        if ((code = swr_init(resampler)) < 0) {
            logE(kTag, __FUNCTION__, __LINE__, "Failed to initialize the resampling context\n");
            LOG_FFMPEG_ERROR(code);
            swr_free(&resampler);
            return nullptr;
        }
    }
    const bool variable = codecContext->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    // Room for one codec frame, or 88200 samples when the codec has no fixed size, and in either
    // case at least as much as the input holds.
    const int capacity
        = std::max(variable || codecContext->frame_size == 0 ? 88200 : codecContext->frame_size, frame->nb_samples);
    // The codec may still hold the last converted frame; overwriting it would change sound not
    // coded yet, so a new one is made then.
    if (!resampledFrame || !av_frame_is_writable(resampledFrame) || resampledFrame->nb_samples < capacity) {
        av_frame_free(&resampledFrame);
        resampledFrame = allocAudioFrame(
            codecContext->sample_fmt, codecContext->ch_layout, codecContext->sample_rate, capacity, code);
        if (!resampledFrame) {
            logE(kTag, __FUNCTION__, __LINE__, "get audio buffer failed\n");
            LOG_FFMPEG_ERROR(code);
            logE(kTag, __FUNCTION__, __LINE__, "Alloc swr buffer failed\n");
            return nullptr;
        }
    }
    const int converted = swr_convert(resampler, resampledFrame->extended_data, capacity,
        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        logE(kTag, __FUNCTION__, __LINE__, "Error while converting\n");
        LOG_FFMPEG_ERROR(converted);
        return nullptr;
    }
    resampledFrame->nb_samples = converted;
    resampledFrame->pts = frame->pts;
    return resampledFrame;
}

// Null means that nothing is waiting now, not that the stream has ended: the codec may still hold
// packets until flushEncoder.
std::shared_ptr<AVData> FFmpegEncoder::popBuffer()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    if (packetQueue.empty())
        return nullptr;
    std::shared_ptr<AVData> unit = packetQueue.front();
    packetQueue.pop_front();
    return unit;
}

bool FFmpegEncoder::pushBuffer(std::shared_ptr<AVData>& unit)
{
    if (!unit)
        return false;
    std::lock_guard<std::mutex> lock(queueMutex);
    packetQueue.push_back(unit);
    return true;
}

void FFmpegEncoder::clearBuffer()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    packetQueue.clear();
}

size_t FFmpegEncoder::queuedPackets()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return packetQueue.size();
}

// Sends the remaining sound, tells the codec that the input has ended and queues what it held
// back. It works once per opening: later calls return at once, also when `enough` ended the first
// one early. ProRes has nothing to flush, since each picture is compressed when it is given.
void FFmpegEncoder::flushEncoder(size_t enough)
{
    if (proresPixelFormat > 0 || flushed || !codecContext)
        return;
    // The last partial audio buffer is encoded too: an export keeps all its audio.
    if (codecContext->codec_type == AVMEDIA_TYPE_AUDIO && audioBuffer && audioBuffer->nb_samples > 0) {
        int samples = audioBuffer->nb_samples;
        const int caps = codecContext->codec->capabilities;
        // Codecs that cannot take a short last frame get it padded with silence: 476 samples of
        // 1024 are followed by 548 silent ones and sent as 1024. The buffer must be writable
        // first, as the silence is written into it.
        if (!(caps & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            && makeAudioWritable(audioBuffer, codecContext->frame_size) == 0) {
            av_samples_set_silence(audioBuffer->extended_data, samples, codecContext->frame_size - samples,
                audioBuffer->ch_layout.nb_channels, AVSampleFormat(audioBuffer->format));
            samples = codecContext->frame_size;
        }
        if (!encodeBufferedAudio(samples))
            logE(kTag, __FUNCTION__, __LINE__, "the last %d audio samples could not be encoded\n", samples);
    }
    // A null frame switches the codec to draining, after which it takes no more input. The
    // remaining sound therefore has to be sent before this.
    const int code = avcodec_send_frame(codecContext, nullptr);
    if (code >= 0) {
        // Drained packets carry frame number -1 and no seconds; their time is in the packet's pts.
        std::shared_ptr<AVData> templ = makeAVData(-1, -1.0);
        receivePackets(templ, enough);
    }
    flushed = true;
    logD(kTag, __FUNCTION__, __LINE__, "flushEncoder done\n");
}

// Closes the session and returns the object to a state in which openEncoder can be called again.
// Does nothing when not open.
void FFmpegEncoder::release()
{
    if (!opened)
        return;
    // Has to come first, as it needs the codec and the sound buffers freed below. The packets it
    // yields are dropped on the next line; to keep them, call flushEncoder and pop them before
    // release.
    flushEncoder();
    clearBuffer();
    av_buffer_unref(&hwFramesContext);
    av_buffer_unref(&hwDeviceContext);
    avcodec_free_context(&codecContext);
    av_frame_free(&audioBuffer);
    av_frame_free(&resampledFrame);
    swr_free(&resampler);
    audioTemplate.reset();
    av_buffer_pool_uninit(&picturePool);
    picturePoolSize = 0;
    // flushEncoder tests this without looking at the media type, and opening a sound codec does
    // not set it. Left above 0, it would keep the sound of a later session from being flushed.
    proresPixelFormat = -1;
    opened = false;
}

// Codes one grey picture with an open 8-bit planar 4:2:0 codec and returns extradata and packets
// as raw bytes. libx264 and libx265 write their settings as text into the stream, either among the
// headers or with the first picture, so both are gathered. The codec is drained afterwards and
// takes no more pictures.
std::string settingsTextOfOnePicture(AVCodecContext* ctx)
{
    std::string text;
    if (ctx->extradata) {
        text.assign(reinterpret_cast<const char*>(ctx->extradata), size_t(ctx->extradata_size));
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (frame && packet) {
        frame->format = ctx->pix_fmt;
        frame->width = ctx->width;
        frame->height = ctx->height;
        if (av_frame_get_buffer(frame, 0) >= 0) {
            for (int i = 0; i < 3; ++i) {
                // Chroma planes have half the rows; the callers pass even heights, so the division
                // is exact. The value 128 gives mid-grey in all three planes.
                const int rows = i == 0 ? frame->height : frame->height / 2;
                std::memset(frame->data[i], 128, size_t(frame->linesize[i]) * size_t(rows));
            }
            frame->pts = 0;
            // Ending the input right after the one picture makes the codec give it out without
            // waiting for more.
            if (avcodec_send_frame(ctx, frame) >= 0 && avcodec_send_frame(ctx, nullptr) >= 0) {
                while (avcodec_receive_packet(ctx, packet) >= 0) {
                    text.append(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
                    av_packet_unref(packet);
                }
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    return text;
}

namespace {

// The number after " `name`=" in `text`; 0 when absent.
int settingIn(const std::string& text, const std::string& name)
{
    // The leading space keeps "threads" from matching inside "lookahead_threads=" or
    // "frame-threads=". From " threads=12 " atoi reads 12 and stops at the blank.
    const std::string key = " " + name + "=";
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

// What `measure` gives for `key`, measured once per process (`encoder` names
// it in the log when it gives nothing, and 1 stands for it).
template <typename Measure>
int measuredOnce(std::mutex& mutex, std::map<std::pair<int, int>, int>& known, std::pair<int, int> key,
    const char* encoder, Measure measure)
{
    {
        // The lock is not held while measuring, which opens a codec and takes time. Two threads
        // may then measure the same key at once; both store their result and the map stays
        // consistent.
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = known.find(key);
        if (it != known.end()) {
            return it->second;
        }
    }
    int threads = measure();
    // The substitute 1 is stored as well, so a failed measurement is not repeated for that key.
    if (threads <= 0) {
        logW(kTag, __FUNCTION__, __LINE__, "%s did not tell its threads at %d rows\n", encoder, key.first);
        threads = 1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    known[key] = threads;
    return threads;
}

} // namespace

// Tells how many threads libx264 takes on "auto" for pictures of this height, by opening it for a
// picture 16 columns wide. The result is kept per height and number of allowed cores, so it is
// measured again when the process may use other cores.
int x264AutoFrameThreads(int height)
{
    static std::mutex mutex;
    static std::map<std::pair<int, int>, int> known;
    // 4:2:0 needs an even height: 1081 becomes 1080, and anything below 16 becomes 16.
    height = std::max(16, height & ~1);
    // x264 counts the cores the calling thread may run on.
    return measuredOnce(mutex, known, { height, coresAllowed() }, "libx264", [height] {
        int threads = 0;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "threads", "auto", 0);
        av_dict_set(&options, "preset", "ultrafast", 0);
        if (ctx) {
            ctx->width = 16;
            ctx->height = height;
            ctx->pix_fmt = AV_PIX_FMT_YUV420P;
            ctx->time_base = AVRational { 1, 30 };
            ctx->framerate = AVRational { 30, 1 };
            if (avcodec_open2(ctx, codec, &options) >= 0) {
                threads = settingIn(settingsTextOfOnePicture(ctx), "threads");
            }
        }
        av_dict_free(&options);
        avcodec_free_context(&ctx);
        return threads;
    });
}

// Tells how many pictures libx265 codes at once on automatic settings. It goes through
// FFmpegEncoder itself, so that the count reflects the parameters configVideoEncoder passes in
// real use.
int x265AutoFrameThreads(int height)
{
    static std::mutex mutex;
    static std::map<std::pair<int, int>, int> known;
    // Below 256 rows the writer codes one picture at a time; above, libx265's
    // count does not hang on the height.
    const int rows = std::min(std::max(16, height & ~1), 256);
    // Heights of 1080 and 2160 are both measured as 256 rows and share one entry. 240 rows get an
    // entry of their own, where configVideoEncoder asks for one frame thread.
    return measuredOnce(mutex, known, { rows, coresAllowed() }, "libx265", [rows] {
        auto stream = std::make_shared<OutputStream>();
        stream->mediaType = AVMEDIA_TYPE_VIDEO;
        stream->config.mediaType = AVMEDIA_TYPE_VIDEO;
        stream->set(CODEC_NAME, std::string("libx265"));
        // Wide enough for several blocks across: libx265 counts its frame
        // threads otherwise for a picture of one block column, coded without
        // wavefronts.
        stream->set(WIDTH, 256);
        stream->set(HEIGHT, rows);
        stream->set(PRESET, std::string("ultrafast"));
        WriterConfig config;
        config.deviceMode = DEVICE_CPU;
        config.threadCount = 0;
        FFmpegEncoder encoder;
        // A result of 1 means opened on the CPU as asked. Anything else yields 0, which
        // measuredOnce logs and replaces by 1.
        if (encoder.openEncoder(config, stream, 0, true) != 1) {
            return 0;
        }
        return settingIn(settingsTextOfOnePicture(encoder.context()), "frame-threads");
    });
}

// Gives the vertical motion range, in rows, that goes with a number of frame threads. A picture
// may refer to one that another thread is still coding, so motion must not reach further than the
// rows already finished there.
int x264ThreadMotionRows(int height, int threads, int searchRange)
{
    // With one thread there is no picture in progress to wait for, and the result is 0.
    if (threads <= 1) {
        return 0;
    }
    // Half of the rows the threads' pictures leave between them (each
    // thread's lead is its share of the picture, less a margin of 24 rows
    // for the filters), at least the search's range, rounded up to end
    // 8 rows short of a whole block row.
    constexpr int kThreadLead = 24;
    // For 1080 rows, 12 threads and a range of 16: 1104 / 12 = 92, less 24 is 68, and half of it
    // is 34. With many threads on a low picture the term falls below the search range, which then
    // applies: 240 rows and 12 threads give -1, so 16.
    const int rows = std::max(((height + kThreadLead) / threads - kThreadLead) / 2, searchRange);
    // (-24) & 15 is 8, so the bound is 8 rows past a multiple of 16. 34 rows give 32 + 8 = 40,
    // which is enough; 44 rows also give 40 first, which is too little, and the step below makes
    // it 56.
    int bound = (rows & ~15) + ((-kThreadLead) & 15);
    if (bound < rows) {
        bound += 16;
    }
    return bound;
}

// Number of cores the calling thread may run on, from its affinity mask. 0 means unknown, on other
// systems than Linux or when the query fails, so callers must not take it for a count.
int coresAllowed()
{
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    return 0;
}

} // namespace ffmpeg
} // namespace velmor
