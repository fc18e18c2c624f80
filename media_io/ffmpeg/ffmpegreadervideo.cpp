// Opening and closing of FFmpegReaderVideo: demuxer, decoders, device choice.
#include "media_io/ffmpeg/ffmpegreadervideo.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "media_io/ffmpeg/ffmpegreadervideo_p.h"
#include "media_io/ffmpeg/opencvwrapper.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_common/std_utils/regularfile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace velmor {
namespace ffmpeg {

using namespace reader_detail;

namespace {

// Demuxers an imported file may be read with. Playlists, concat scripts,
// image sequences and the like are left out: they open further files.
const char* kFileFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,h264,hevc,png_pipe,jpeg_pipe,"
                           "wav,aac,mp3,flac,ogg";

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Frees the dictionary on every way out of a scope. FFmpeg's open calls take the entries they
// recognise out of it and leave the others behind, so something may be left to free even after a
// success.
struct DictGuard {
    AVDictionary* dict = nullptr;
    ~DictGuard() { av_dict_free(&dict); }
};

} // namespace

// ---------------------------------------------------------------- ReaderConfig

FFmpegReaderVideo::ReaderConfig::ReaderConfig()
{
    audioChannelLayout = AVChannelLayout {};
}

// The layout has to be zeroed before the assignment, because operator= first uninitialises the
// layout it replaces and would otherwise work on indeterminate memory.
FFmpegReaderVideo::ReaderConfig::ReaderConfig(const ReaderConfig& other)
{
    audioChannelLayout = AVChannelLayout {};
    *this = other;
}

// Copies field by field, because a custom channel layout owns a heap-allocated channel map that
// two configurations must not share. A new field of ReaderConfig has to be added here too, or
// copies silently lose it; open() and setReaderConfig() both store their argument through this
// operator.
FFmpegReaderVideo::ReaderConfig& FFmpegReaderVideo::ReaderConfig::operator=(const ReaderConfig& other)
{
    // Without this check a self-assignment would free the custom channel map before copying from
    // it.
    if (this == &other) {
        return *this;
    }
    readLostFrames = other.readLostFrames;
    paddingEmptyFrames = other.paddingEmptyFrames;
    decodeDevice = other.decodeDevice;
    rawFrames = other.rawFrames;
    outputLayout = other.outputLayout;
    bitDepthMode = other.bitDepthMode;
    sampleScaling = other.sampleScaling;
    skipNvidiaProbe = other.skipNvidiaProbe;
    resampleAudio = other.resampleAudio;
    audioSampleRate = other.audioSampleRate;
    av_channel_layout_uninit(&audioChannelLayout);
    if (other.audioChannelLayout.order == AV_CHANNEL_ORDER_CUSTOM) {
        if (av_channel_layout_copy(&audioChannelLayout, &other.audioChannelLayout) < 0) {
            // When the map cannot be allocated, the copy ends with an all-zero layout instead of a
            // half-filled one; the other fields are still copied.
            audioChannelLayout = AVChannelLayout {};
        }
    } else {
        audioChannelLayout = other.audioChannelLayout; // plain value, may be all zero
    }
    audioSampleFormat = other.audioSampleFormat;
    decodeThreads = other.decodeThreads;
    captureDeviceNumber = other.captureDeviceNumber;
    tryVideoToolbox = other.tryVideoToolbox;
    gpuIndex = other.gpuIndex;
    frameRelease = other.frameRelease;
    interruptTimeoutMs = other.interruptTimeoutMs;
    return *this;
}

FFmpegReaderVideo::ReaderConfig::~ReaderConfig()
{
    if (audioChannelLayout.order == AV_CHANNEL_ORDER_CUSTOM) {
        av_channel_layout_uninit(&audioChannelLayout);
    }
}

// ---------------------------------------------------------------- reader

FFmpegReaderVideo::FFmpegReaderVideo()
{
    avformat_network_init();
    // Capture inputs such as "dshow" are found by av_find_input_format() only after this
    // registration, and openDemuxer() relies on it.
    avdevice_register_all();
    initAvlogCallback();
}

FFmpegReaderVideo::~FFmpegReaderVideo()
{
    release();
}

// The converter keeps copies of four of the settings, so a living one must be updated along with
// config. Decoders already open are not touched: a new decodeDevice or decodeThreads does not
// change them.
void FFmpegReaderVideo::setReaderConfig(ReaderConfig newConfig)
{
    config = newConfig;
    if (converter) {
        converter->outputLayout = config.outputLayout;
        converter->bitDepthMode = config.bitDepthMode;
        converter->sampleScaling = config.sampleScaling;
        converter->frameRelease = config.frameRelease;
    }
}

// Makes the converter from the current config if there is none. release() drops it, so after a
// release the next open() builds one with the settings given to that call.
void FFmpegReaderVideo::ensureConverter()
{
    if (!converter) {
        converter = std::make_shared<OpencvWrapper>();
        converter->outputLayout = config.outputLayout;
        converter->bitDepthMode = config.bitDepthMode;
        converter->sampleScaling = config.sampleScaling;
        converter->frameRelease = config.frameRelease;
    }
}

// Only forgets the previous input and frees no FFmpeg decoder or demuxer by itself, so release()
// has to come first when something is open. The first-stream indices go back to -1, the value by
// which openInputStreams() recognises the first video and the first audio stream.
void FFmpegReaderVideo::resetReadingState()
{
    inputStreams.clear();
    endOfStream = false;
    canRead = true;
    draining = false;
    targetReached = true;
    seekTarget = 0;
    streamCount = 0;
    videoCount = 0;
    audioCount = 0;
    videoIndices.clear();
    audioIndices.clear();
    firstVideoIndex = -1;
    firstAudioIndex = -1;
    lastPushedIndex = -1;
    fakeMode = false;
    lastError = 0;
    damagedUnits = 0;
    lastVideo.reset();
    std::lock_guard<std::recursive_mutex> lock(buffersMutex);
    buffers.clear();
}

// Lists the devices in the order openInputStreams() tries them for each stream. With DEVICE_NVIDIA
// preferred and tryVideoToolbox set, the list is NVIDIA, VideoToolbox, CPU; with no preference and
// tryVideoToolbox off, it is the CPU alone.
void FFmpegReaderVideo::buildDeviceList()
{
    deviceList.clear();
    if (config.decodeDevice != DEVICE_NO_PREFERENCE) {
        deviceList.push_back(config.decodeDevice);
    }
    if (config.tryVideoToolbox && config.decodeDevice != DEVICE_VIDEOTOOLBOX) {
        deviceList.push_back(DEVICE_VIDEOTOOLBOX);
    }
    // The CPU always ends the list, once.
    if (deviceList.empty() || deviceList.back() != DEVICE_CPU) {
        deviceList.push_back(DEVICE_CPU);
    }
}

// Gives 1 when the requested device is the one in use and 2 when another one took over.
// DEVICE_NO_PREFERENCE is not a device that gets tried, so opening with it ends in 2.
int FFmpegReaderVideo::openResult()
{
    if (usedDevice == config.decodeDevice) {
        return 1;
    }
    if (usedDevice == DEVICE_CPU) {
        config.rawFrames = false; // the converter must make pictures from software frames
    }
    return 2;
}

// On success formatContext is open. On each failure it is null again, which is why open() can
// return at once without calling release().
bool FFmpegReaderVideo::openDemuxer(const std::string& path, AVDictionary** options)
{
    formatContext = avformat_alloc_context();
    if (formatContext == nullptr) {
        logE(kModule, __FUNCTION__, __LINE__, "Cannot open input file %s\n", path.c_str());
        return false;
    }
    // Must be in place before avformat_open_input(), which may already block while connecting or
    // probing.
    formatContext->interrupt_callback.callback = &FFmpegReaderVideo::interruptCallBack;
    formatContext->interrupt_callback.opaque = this;
    // -1 means the clock is not running; the first interrupt callback starts it. The time limit
    // therefore covers the whole FFmpeg call that follows, not each single read within it.
    startTick = -1;
    timeoutMs = 3000.f;

    const AVInputFormat* inputFormat = nullptr;
    std::string target = path;
    // Holds the checked file's descriptor until this function returns, so that the target naming
    // it is still valid while avformat_open_input() opens it.
    UniqueFd checked;
    if (startsWith(path, "video=")) {
        // A null inputFormat lets FFmpeg probe the format; only a capture device names its demuxer
        // outright.
        inputFormat = av_find_input_format("dshow");
        if (inputFormat == nullptr) {
            // Capture devices are a Windows input; there is none here.
            avformat_free_context(formatContext);
            formatContext = nullptr;
            logE(kModule, __FUNCTION__, __LINE__, "Cannot open input file %s\n", path.c_str());
            logFFmpegError(__FUNCTION__, __LINE__, AVERROR_DEMUXER_NOT_FOUND);
            return false;
        }
    } else if (!startsWith(path, "rtsp://")) {
        std::string why;
        // Only local files pass through here and get the protocol and format whitelists; capture
        // devices and RTSP addresses keep the options set by open().
        target = localMediaTarget(path, options, checked, &why);
        if (target.empty()) {
            avformat_free_context(formatContext);
            formatContext = nullptr;
            logE(kModule, __FUNCTION__, __LINE__, "Cannot open input file %s: %s\n", path.c_str(), why.c_str());
            return false;
        }
    }
    int ret = avformat_open_input(&formatContext, target.c_str(), inputFormat, options);
    startTick = -1;
    if (ret < 0) {
        logE(kModule, __FUNCTION__, __LINE__, "Cannot open input file %s\n", path.c_str());
        logFFmpegError(__FUNCTION__, __LINE__, ret);
        formatContext = nullptr; // freed by avformat_open_input
        return false;
    }
    return true;
}

// Returns the name FFmpeg is to open, or an empty string with the reason in `why` when the file is
// refused. The caller owns `checked` and must keep it open until FFmpeg has opened that name.
std::string FFmpegReaderVideo::localMediaTarget(
    const std::string& path, AVDictionary** options, UniqueFd& checked, std::string* why)
{
    // Limits FFmpeg to plain files, so that a file's content cannot make it reach for the network
    // or another protocol.
    av_dict_set(options, "protocol_whitelist", "file", 0);
    av_dict_set(options, "format_whitelist", kFileFormats, 0);
    // No interrupt callback reaches FFmpeg's open of a named pipe: FFmpeg
    // opens the file checked here through its descriptor, never the path,
    // which may hold something else by now.
    checked.reset(openRegularFileForReading(startsWith(path, "file:") ? path.c_str() + 5 : path.c_str(), why));
    // The "file:" prefix was cut off for the check above, as it belongs to FFmpeg's naming and not
    // to the path; it is put back for the target.
    if (!checked) {
        return std::string();
    }
    return "file:" + checked.path();
}

// Returns 1 or 2 on success (see openResult()), -1 when the input cannot be opened, -2 when its
// streams cannot be analysed and -3 when a stream has no working decoder or there is neither video
// nor audio. After -2 and -3 everything is released again.
int FFmpegReaderVideo::open(std::string path, ReaderConfig newConfig, std::string debugPath)
{
    const clock_t begin = clock();
    config = newConfig;
    debugConfig = FFmpegDebugger::DebugConfig {};
    debugConfig.configPath = debugPath;
    if (!debugPath.empty()) {
        FFmpegDebugger::getDebugConfig(debugConfig);
    }

    // With readLostFrames set, the count stored in the file replaces the caller's
    // paddingEmptyFrames.
    if (config.readLostFrames) {
        VideoInfo info;
        BoxParser::getLostFrameCount(path, info);
        // A count from the file; a negative one would make every placeholder a repeat.
        config.paddingEmptyFrames = std::max(0, info.lostFrameCount);
    }
    // Has to run before resetReadingState(): release() finds the decoders to free by walking
    // inputStreams, which the reset empties.
    if (formatContext != nullptr || opened) {
        release();
    }
    resetReadingState();
    buildDeviceList();
    url = path;
    liveThreaded = false;

    DictGuard options;
    if (startsWith(path, "video=")) {
        av_dict_set(&options.dict, "rtbufsize", "200M", 0);
        av_dict_set(&options.dict, "probesize", "10M", 0);
        av_dict_set(&options.dict, "audio_buffer_size", "80", 0);
    }
    // Tells apart capture devices of the same name; a negative number leaves the choice to FFmpeg.
    if (config.captureDeviceNumber >= 0) {
        av_dict_set_int(&options.dict, "video_device_number", config.captureDeviceNumber, 0);
    }
    if (startsWith(path, "rtsp://")) {
        // Socket I/O time-out in microseconds ("stimeout" before FFmpeg 5).
        av_dict_set(&options.dict, "timeout", "1000000", 0);
        av_dict_set(&options.dict, "rtsp_transport", "tcp", 0);
        av_dict_set(&options.dict, "buffer_size", "200000000", 0);
        // Makes the reading thread start at the end of open(); for files and capture devices it
        // stays off.
        liveThreaded = true;
    }
    if (!openDemuxer(path, &options.dict)) {
        return -1;
    }
    // Restarts the time limit for the analysis, so that time spent opening the input does not
    // count against it.
    startTick = -1;
    int ret = avformat_find_stream_info(formatContext, nullptr);
    startTick = -1;
    if (ret < 0) {
        logE(kModule, __FUNCTION__, __LINE__, "Cannot find stream information for %s\n", path.c_str());
        logFFmpegError(__FUNCTION__, __LINE__, ret);
        release();
        return -2;
    }
    ensureConverter();
    // May read packets from the input, as some hardware decoders are tried on real data.
    opened = openInputStreams();
    if (!opened) {
        release();
        return -3;
    }
    endOfStream = false;
    canRead = true;
    draining = false;
    av_dump_format(formatContext, 0, path.c_str(), 0);
    // Started last, when the streams and decoders are complete and this function no longer reads
    // from the demuxer. keepReading must be true before the thread exists, since an earlier
    // release() leaves it false.
    if (liveThreaded && !packetThread.joinable()) {
        keepReading = true;
        packetThread = std::thread(&FFmpegReaderVideo::read_packets, this);
    }
    logD(kModule, __FUNCTION__, __LINE__, "open device elapse: %ld", static_cast<long>(clock() - begin));
    return openResult();
}

// Builds one InputStream and one buffer for each stream of the container, data and subtitle
// streams included, so that positions in both lists equal FFmpeg's stream indices. One audio or
// video stream without a decoder makes the whole opening fail.
bool FFmpegReaderVideo::openInputStreams()
{
    if (formatContext == nullptr) {
        return false;
    }
    streamCount = static_cast<int32_t>(formatContext->nb_streams);
    bool allDecoded = true;
    for (int i = 0; i < streamCount; ++i) {
        AVStream* st = formatContext->streams[i];
        auto input = std::make_shared<InputStream>();
        input->index = i;
        input->stream = st;

        // Duration repair from the stream's metadata or the container.
        if (st->duration < 1) {
            // The suffix flag also accepts keys that merely begin with "duration", such as
            // "DURATION-eng" in Matroska files; the lookup ignores case.
            const AVDictionaryEntry* entry = av_dict_get(st->metadata, "duration", nullptr, AV_DICT_IGNORE_SUFFIX);
            int64_t us = 0;
            if (entry != nullptr && av_parse_time(&us, entry->value, 1) >= 0) {
                // av_parse_time() gives microseconds, while the stream counts in its time base:
                // "00:00:10.5" is 10,500,000 us and becomes 10,500 at a time base of 1/1000.
                st->duration = av_rescale_q(us, AVRational { 1, 1000000 }, st->time_base);
            }
            // Last resort is the container's overall duration, also in microseconds. An unknown
            // one is negative and fails the test, leaving the stream's value as it was.
            if (st->duration < 1 && formatContext->duration > 0) {
                st->duration = av_rescale_q(formatContext->duration, AVRational { 1, 1000000 }, st->time_base);
            }
        }
        input->rotation = streamRotation(st);

        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            // No decoder is needed here, but the empty slot keeps the buffers of later streams at
            // their own index.
            buffers.emplace_back();
        } else {
            AVCodecContext* context = nullptr;
            int accepted = -1;
            for (int device : deviceList) {
                if (st->codecpar->codec_id == AV_CODEC_ID_PRORES && device != DEVICE_CPU) {
                    continue; // ProRes is decoded on the CPU only
                }
                // A fresh dictionary for each device, because avcodec_open2() removes the entries
                // it uses and CPU threading options must not reach a hardware decoder.
                DictGuard options;
                if (device == DEVICE_CPU) {
                    // 0 lets FFmpeg choose the thread count and a number above 1 is passed on.
                    // With 1 neither option is set, which leaves the decoder at its default of a
                    // single thread.
                    if (config.decodeThreads == 0) {
                        av_dict_set(&options.dict, "threads", "auto", 0);
                    } else if (config.decodeThreads > 1) {
                        av_dict_set_int(&options.dict, "threads", config.decodeThreads, 0);
                    }
                    if (config.decodeThreads != 1) {
                        av_dict_set(&options.dict, "thread_type", "frame", 0);
                    }
                }
                bool ok = false;
                context = openCodecContext(
                    ok, i, st->codecpar->codec_id, static_cast<DeviceMode>(device), st->codecpar, &options.dict);
                if (!ok) {
                    continue;
                }
                // A hardware decoder may open without error and still be unable to decode this
                // stream, so it has to prove itself on a packet. skipNvidiaProbe spares NVIDIA
                // that trial; Quick Sync, the CPU and audio are accepted once open.
                const bool probe = type == AVMEDIA_TYPE_VIDEO
                    && (device == DEVICE_VIDEOTOOLBOX || device == DEVICE_DXVA
                        || (device == DEVICE_NVIDIA && config.skipNvidiaProbe == 0));
                if (probe && !tryDecodeWithCtx(*input, context, static_cast<DeviceMode>(device))) {
                    // tryDecodeWithCtx frees the context it rejects.
                    context = nullptr;
                    // The rejected device must go as well: openCodecContext() attaches whatever
                    // hwDevices holds for the stream, so the CPU decoder tried next would
                    // otherwise be given this hardware device.
                    auto hw = hwDevices.find(i);
                    if (hw != hwDevices.end() && hw->second != nullptr) {
                        av_buffer_unref(&hw->second);
                        hw->second = nullptr;
                    }
                    continue;
                }
                accepted = device;
                break;
            }
            if (accepted < 0) {
                logE(kModule, __FUNCTION__, __LINE__, "no decoder could be opened for stream %d\n", i);
                allDecoded = false;
                // Goes on so that every stream without a decoder is logged, though the result is
                // already settled.
                continue;
            }
            // Stays true up to and including the first video stream, as firstVideoIndex is set
            // further down. An audio stream ahead of it may set usedDevice for a while, but the
            // first video stream overwrites it and later streams leave it alone.
            if (firstVideoIndex == -1) {
                usedDevice = accepted;
                logD(kModule, __FUNCTION__, __LINE__, "Video decode device: %s\n",
                    getDeviceStr(static_cast<DeviceMode>(accepted)).c_str());
            }
            input->codecContext = context;
            if (type == AVMEDIA_TYPE_AUDIO) {
                input->sampleRate = context->sample_rate;
                av_channel_layout_uninit(&input->channelLayout);
                // A deep copy, because the decoder context owns its layout and may be freed or
                // reconfigured independently of the stream entry.
                if (av_channel_layout_copy(&input->channelLayout, &context->ch_layout) < 0) {
                    input->channelLayout = AVChannelLayout {};
                }
                audioIndices.push_back(i);
                if (firstAudioIndex == -1) {
                    firstAudioIndex = i;
                }
                buffers.emplace_back();
                ++audioCount;
            } else {
                input->frameRate = streamFrameRate(st);
                videoIndices.push_back(i);
                if (firstVideoIndex == -1) {
                    firstVideoIndex = i;
                }
                buffers.emplace_back();
                ++videoCount;
            }
        }
        input->mediaType = type;
        input->codecId = st->codecpar->codec_id;
        input->codecName = avcodec_get_name(st->codecpar->codec_id);
        input->timeBase = st->time_base;
        inputStreams.push_back(input);
    }
    if (!allDecoded) {
        return false;
    }
    return audioCount > 0 || videoCount > 0;
}

// Opens one decoder on one device. With `ok` true the caller owns the returned context; otherwise
// null is returned, the context is freed and no device made by this call stays in hwDevices. For
// audio the device is ignored, so the first device in the list is accepted if the decoder opens.
AVCodecContext* FFmpegReaderVideo::openCodecContext(bool& ok, int streamIndex, AVCodecID codecId, DeviceMode device,
    AVCodecParameters* parameters, AVDictionary** options)
{
    ok = false;
    if (parameters == nullptr) {
        return nullptr;
    }
    const bool video = parameters->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool audio = parameters->codec_type == AVMEDIA_TYPE_AUDIO;
    std::string name;
    const AVCodec* codec = nullptr;
    if (audio) {
        codec = avcodec_find_decoder(codecId);
    } else if (video) {
        // Only H.264 and HEVC have decoders chosen by name, as NVIDIA and Quick Sync use separate
        // ones. VideoToolbox and DXVA work through the ordinary decoder with a hardware device
        // attached.
        if (codecId == AV_CODEC_ID_H264) {
            name = device == DEVICE_NVIDIA ? "h264_cuvid" : device == DEVICE_INTEL_QSV ? "h264_qsv" : "h264";
        } else if (codecId == AV_CODEC_ID_HEVC) {
            name = device == DEVICE_NVIDIA ? "hevc_cuvid" : device == DEVICE_INTEL_QSV ? "hevc_qsv" : "hevc";
        }
        codec = name.empty() ? avcodec_find_decoder(codecId) : avcodec_find_decoder_by_name(name.c_str());
    }

    if (video && device != DEVICE_CPU) {
        AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
        std::string deviceName;
        if (name.find("qsv") != std::string::npos) {
            type = AV_HWDEVICE_TYPE_QSV;
        } else if (name.find("cuvid") != std::string::npos) {
            type = AV_HWDEVICE_TYPE_CUDA;
            deviceName = std::to_string(config.gpuIndex);
        } else if (device == DEVICE_VIDEOTOOLBOX) {
            type = AV_HWDEVICE_TYPE_VIDEOTOOLBOX;
        } else if (device == DEVICE_DXVA) {
            type = AV_HWDEVICE_TYPE_DXVA2;
        }
        AVBufferRef* hw = nullptr;
        // Another codec on NVIDIA or Quick Sync ends here: VP9 leaves `name` empty, so no type is
        // found, ENOSYS is reported and the caller moves on to its next device.
        int ret = type == AV_HWDEVICE_TYPE_NONE
            ? AVERROR(ENOSYS)
            : av_hwdevice_ctx_create(&hw, type, deviceName.empty() ? nullptr : deviceName.c_str(), nullptr, 0);
        if (ret < 0) {
            const std::string text = avErrorText(ret);
            logD(kModule, __FUNCTION__, __LINE__, "%s\n", text.c_str());
            logE(kModule, __FUNCTION__, __LINE__, "could not open hardware acceleration device for stream %d: %s\n",
                streamIndex, name.c_str());
            return nullptr;
        }
        // An entry from an earlier attempt for this stream gives up its reference before being
        // replaced, or that device would leak.
        auto old = hwDevices.find(streamIndex);
        if (old != hwDevices.end() && old->second != nullptr) {
            av_buffer_unref(&old->second);
        }
        hwDevices[streamIndex] = hw;
    }
    // For the failures below: removes the stream's device so that a later attempt does not pick it
    // up.
    auto dropDevice = [&] {
        auto it = hwDevices.find(streamIndex);
        if (it != hwDevices.end() && it->second != nullptr) {
            av_buffer_unref(&it->second);
            it->second = nullptr;
        }
    };
    if (codec == nullptr) {
        logE(kModule, __FUNCTION__, __LINE__, "Failed to find codec %s.\n", name.c_str());
        dropDevice();
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr || avcodec_parameters_to_context(context, parameters) < 0) {
        logE(kModule, __FUNCTION__, __LINE__, "Could not open codec\n");
        avcodec_free_context(&context);
        dropDevice();
        return nullptr;
    }
    auto hw = hwDevices.find(streamIndex);
    if (video && hw != hwDevices.end() && hw->second != nullptr) {
        // DXVA alone gets a callback of ours, which insists on a DXVA2 surface; the other devices
        // keep FFmpeg's default choice of format.
        if (device == DEVICE_DXVA) {
            context->get_format = &FFmpegReaderVideo::get_hw_format;
        }
        // The context takes a reference of its own and drops it when freed; the one in hwDevices
        // is released separately.
        context->hw_device_ctx = av_buffer_ref(hw->second);
    }
    if (formatContext != nullptr && streamIndex >= 0 && streamIndex < static_cast<int>(formatContext->nb_streams)) {
        // Tells the decoder the unit of the packets' timestamps, which the codec parameters do not
        // carry.
        context->pkt_timebase = formatContext->streams[streamIndex]->time_base;
    }
    int ret = avcodec_open2(context, codec, options);
    if (ret < 0) {
        logE(kModule, __FUNCTION__, __LINE__, "Could not open codec\n");
        logFFmpegError(__FUNCTION__, __LINE__, ret);
        avcodec_free_context(&context);
        dropDevice();
        return nullptr;
    }
    logD(kModule, __FUNCTION__, __LINE__, "Decoding multi-thread type: %d\n", context->active_thread_type);
    if (codec->pix_fmts != nullptr) {
        logO(1, "[ffmepg reader] supported pixel format index: ");
        for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            logO(1, "%d ", static_cast<int>(*f));
        }
        logO(1, "\n");
    }
    ok = true;
    return context;
}

// Tries the decoder on the stream's next packet. On false the context has been freed here and the
// caller must forget its pointer; on true the caller still owns it.
bool FFmpegReaderVideo::tryDecodeWithCtx(InputStream& stream, AVCodecContext* context, DeviceMode device)
{
    if (formatContext == nullptr || context == nullptr) {
        avcodec_free_context(&context);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    // Skips packets of other streams until one of this stream comes. End of file, a read error, a
    // time-out or a packet that could not be allocated all reject the decoder.
    while (true) {
        startTick = -1;
        const int ret = packet ? av_read_frame(formatContext, packet) : AVERROR(ENOMEM);
        startTick = -1;
        if (ret < 0) {
            logE(kModule, __FUNCTION__, __LINE__, "av_read_frame fail");
            av_packet_free(&packet);
            avcodec_free_context(&context);
            return false;
        }
        if (packet->stream_index == stream.index) {
            break;
        }
        av_packet_unref(packet);
    }
    bool result = false;
    int round = 0;
    bool decided = false;
    // Success needs a usable frame in the tenth round; earlier ones only have their format
    // checked. A decoder that returns nothing in rounds 0 to 2 and frames in rounds 3 to 9 passes,
    // while one still asking for input in round 9 leaves the loop undecided and fails.
    for (; round < 10 && !decided; ++round) {
        AVFrame* frame = av_frame_alloc();
        // Takes a waiting frame first and feeds the decoder only when it has none. The same packet
        // is sent each time, as the test is whether frames come out, not what they show.
        int ret = avcodec_receive_frame(context, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            avcodec_send_packet(context, packet);
            ret = avcodec_receive_frame(context, frame);
        }
        if (ret >= 0) {
            bool formatOk = true;
            // FFmpeg can quietly fall back to software decoding, which shows only in the frame's
            // pixel format. NVIDIA frames are not checked for this.
            if (device == DEVICE_VIDEOTOOLBOX) {
                formatOk = frame->format == AV_PIX_FMT_VIDEOTOOLBOX;
            } else if (device == DEVICE_DXVA) {
                formatOk = frame->format == AV_PIX_FMT_DXVA2_VLD || frame->format == AV_PIX_FMT_D3D11VA_VLD
                    || frame->format == AV_PIX_FMT_D3D11;
            }
            av_frame_free(&frame);
            if (!formatOk) {
                logE(kModule, __FUNCTION__, __LINE__, "hardware decoder failed and automatically changed pix_fmt");
                decided = true;
                result = false;
            } else if (round == 9) {
                decided = true;
                result = true;
            }
        } else if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            av_frame_free(&frame);
        } else {
            const std::string text = avErrorText(ret);
            logE(kModule, "ve_avcodec_decode", __LINE__, "error: %s\n", text.c_str());
            logE(kModule, "ve_avcodec_decode", __LINE__, "Error sending a packet for decoding. \n %s\n", text.c_str());
            av_frame_free(&frame);
            decided = true;
            result = false;
        }
    }
    // The loop has already counted past the deciding round, hence the subtraction: a decision in
    // round 9 leaves `round` at 10 and logs 9. Ten undecided rounds log 10.
    logD(kModule, __FUNCTION__, __LINE__, "try decode: %d success: %d\n", decided ? round - 1 : 10, result ? 1 : 0);
    av_packet_free(&packet);
    if (!result) {
        avcodec_free_context(&context);
    }
    return result;
}

// The decoder calls this with the formats it can produce, ended by AV_PIX_FMT_NONE. Returning NONE
// when no DXVA2 surface is offered makes it fail instead of continuing with software frames.
AVPixelFormat FFmpegReaderVideo::get_hw_format(AVCodecContext* /*context*/, const AVPixelFormat* formats)
{
    for (const AVPixelFormat* p = formats; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
        logD(kModule, __FUNCTION__, __LINE__, "search for fmts: %d\n", static_cast<int>(*p));
        if (*p == AV_PIX_FMT_DXVA2_VLD) {
            return *p;
        }
    }
    logE(kModule, __FUNCTION__, __LINE__, "Failed to get HW surface format.\n");
    return AV_PIX_FMT_NONE;
}

// FFmpeg calls this repeatedly while it may block, and 1 makes it abort. With a limit of 3,000 ms
// and a first call at 10,000, a call at 13,000 still returns 0 and one at 13,001 returns 1.
int FFmpegReaderVideo::interruptCallBack(void* opaque)
{
    auto* reader = static_cast<FFmpegReaderVideo*>(opaque);
    if (reader == nullptr) {
        return 0;
    }
    const int64_t now = nowMs();
    if (reader->startTick == -1) {
        reader->startTick = now;
    }
    const float elapsed = static_cast<float>(now - reader->startTick);
    if (elapsed <= reader->timeoutMs) {
        return 0;
    }
    logD(kModule, __FUNCTION__, __LINE__, "interruptCallBack timeout: %f ms!\n", static_cast<double>(elapsed));
    // Stops the clock, so that the next FFmpeg call gets the full time again.
    reader->startTick = -1;
    return 1;
}

// Tests decoding, by opening the cuvid decoder on the GPU named by config.gpuIndex and closing it
// again. The reader's own streams and devices are not touched.
bool FFmpegReaderVideo::supportNVENCDecoder(bool h264)
{
    const AVCodec* codec = avcodec_find_decoder_by_name(h264 ? "h264_cuvid" : "hevc_cuvid");
    if (codec == nullptr) {
        return false;
    }
    AVBufferRef* hw = nullptr;
    const std::string deviceName = std::to_string(config.gpuIndex);
    if (av_hwdevice_ctx_create(&hw, AV_HWDEVICE_TYPE_CUDA, deviceName.c_str(), nullptr, 0) < 0) {
        return false;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    bool ok = false;
    if (context != nullptr) {
        context->hw_device_ctx = av_buffer_ref(hw);
        ok = avcodec_open2(context, codec, nullptr) >= 0;
    }
    avcodec_free_context(&context);
    av_buffer_unref(&hw);
    return ok;
}

// Can be called at any time, also twice or before any open(), since each step accepts what is
// empty or null. It takes apiMutex, which is not recursive, so a caller must not hold that lock.
void FFmpegReaderVideo::release()
{
    std::lock_guard<std::mutex> lock(apiMutex);
    opened = false;
    // The thread has to be told to stop and joined before anything below is freed, because it
    // works on this reader's state.
    keepReading = false;
    if (packetThread.joinable()) {
        packetThread.join();
    }
    {
        std::lock_guard<std::mutex> queueLock(packetQueueMutex);
        packetQueue.clear();
    }
    for (auto& input : inputStreams) {
        avcodec_free_context(&input->codecContext);
        // Takes the pointer by value and cannot clear it, unlike the other free calls here, so it
        // is set to null by hand.
        sws_freeContext(input->swsContext);
        input->swsContext = nullptr;
        swr_free(&input->swrContext);
    }
    inputStreams.clear();
    for (auto& hw : hwDevices) {
        av_buffer_unref(&hw.second);
    }
    hwDevices.clear();
    // Comes after the stream entries are gone, because their `stream` pointers refer to memory the
    // format context owns. It also sets formatContext to null, which open() checks.
    avformat_close_input(&formatContext);
    lastVideo.reset();
    {
        std::lock_guard<std::recursive_mutex> bufferLock(buffersMutex);
        buffers.clear();
    }
    {
        std::lock_guard<std::mutex> fedLock(fedQueuesMutex);
        fedQueues.clear();
    }
    converter.reset();
}

} // namespace ffmpeg
} // namespace velmor
