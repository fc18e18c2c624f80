// Reading, decoding and buffering of FFmpegReaderVideo.
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "media_io/ffmpeg/ffmpegreadervideo.h"
#include "media_io/ffmpeg/ffmpegreadervideo_p.h"
#include "media_io/ffmpeg/opencvwrapper.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace velmor {
namespace ffmpeg {

using namespace reader_detail;

namespace {
// Turns packets into AVData units that are decoded, measured against the seek target, converted
// and queued per stream. readNextFrame() takes a packet from readPacket(), or in live mode from
// the queue that read_packets() fills, and hands it to processPacket(), which decodes, drops what
// lies before the target and pushes the rest into the stream's buffer. When packets run out,
// drain() collects the frames the decoders still hold. The steps share one result code: 1 carry
// on, -1 nothing to deliver for this packet, 0 stop reading. Callers fetch the units with the pop
// methods after each successful read.
int64_t framePts(const AVFrame* frame)
{
    return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
}

int64_t packetPts(const AVPacket* packet)
{
    return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
}
} // namespace

// Every call is logged, but only the first code is kept, so getLastError() names the earliest
// failure and not one that followed from it.
void FFmpegReaderVideo::noteError(int code, const char* what)
{
    const std::string text = avErrorText(code);
    logE(kModule, __FUNCTION__, __LINE__, "%s (%s) in %s\n", what, text.c_str(), url.c_str());
    if (lastError == 0) {
        lastError = code;
    }
}

// Returns null for an index out of range, including the -1 that stands for no first video or audio
// stream, so callers test the result and not the index.
std::shared_ptr<InputStream> FFmpegReaderVideo::streamAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(inputStreams.size())) {
        return nullptr;
    }
    return inputStreams[static_cast<size_t>(index)];
}

// Copies the stream's identity onto the unit. drain() and clearDecoder() use it on units without a
// packet, which decodePacket() could not match to a decoder otherwise. An unknown stream leaves
// the unit as it was.
void FFmpegReaderVideo::setStream(std::shared_ptr<AVData>& unit, int streamIndex)
{
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (!unit || !input) {
        return;
    }
    unit->streamIndex = streamIndex;
    unit->mediaType = input->mediaType;
    unit->codecId = input->codecId;
    unit->codecContext = input->codecContext;
    unit->timeBase = input->timeBase;
}

// Cuts an 11-byte trailer off AAC packets: three marker bytes, then a 64-bit big-endian timestamp.
// In a 200-byte packet the marker sits at bytes 189 to 191 and the timestamp at 192 to 199, and
// 189 bytes go on to the decoder. Without a trailer the timestamp stays -1.
void FFmpegReaderVideo::checkAacTrailer(AVData& unit) const
{
    unit.trailerTimestamp = -1;
    AVPacket* p = unit.packet;
    // Twelve bytes is the least that leaves one byte of audio once the trailer is gone.
    if (unit.codecId != AV_CODEC_ID_AAC || p == nullptr || p->data == nullptr || p->size < 12) {
        return;
    }
    const uint8_t* tail = p->data + p->size - 11;
    if (tail[0] == 0x40 && tail[1] == 0x84 && tail[2] == 0x00) {
        unit.trailerTimestamp = static_cast<int64_t>(AV_RB64(tail + 3));
        p->size -= 11;
    }
}

// Runs when the demuxer reports a normal end of file, since a failed read or a file cut short can
// look the same from there.
void FFmpegReaderVideo::checkTruncation()
{
    if (formatContext == nullptr || formatContext->pb == nullptr) {
        return;
    }
    if (formatContext->pb->error < 0 && formatContext->pb->error != AVERROR_EOF) {
        noteError(formatContext->pb->error, "read error in input");
        return;
    }
    const int64_t fileSize = avio_size(formatContext->pb);
    // Inputs that cannot tell their size, such as live streams, cannot be checked.
    if (fileSize <= 0) {
        return;
    }
    // The sample tables say where every sample lies; one beyond the end of
    // the file means the file was cut short.
    for (const auto& input : inputStreams) {
        if (input->codecContext == nullptr || input->stream == nullptr) {
            continue;
        }
        const int count = avformat_index_get_entries_count(input->stream);
        // Looks at no more than the last eight index entries: with 100 entries, 99 down to 92. An
        // entry at byte 9000 with 2000 bytes needs 11000, so a file of 10000 bytes is reported.
        for (int i = count - 1; i >= 0 && i >= count - 8; --i) {
            const AVIndexEntry* e = avformat_index_get_entry(input->stream, i);
            if (e != nullptr && e->pos + e->size > fileSize) {
                noteError(AVERROR_INVALIDDATA, "input ends before its last sample: the file is truncated");
                return;
            }
        }
    }
}

// Delivers one packet labelled with its stream. A demuxer failure of either kind, end or error,
// clears canRead, so later calls return false at once without touching the demuxer.
bool FFmpegReaderVideo::readPacket(std::shared_ptr<AVData>& unit)
{
    if (formatContext == nullptr || !canRead) {
        return false;
    }
    if (fakeMode) {
        std::lock_guard<std::mutex> lock(fedQueuesMutex);
        std::shared_ptr<AVData> fed;
        // The lowest stream index with a waiting unit is served first; timestamps play no part in
        // the choice.
        for (auto& queue : fedQueues) {
            if (!queue.empty()) {
                fed = queue.front();
                queue.pop_front();
                break;
            }
        }
        // A fed unit without data has already left its queue here and is reported just like an
        // empty queue.
        if (!fed || fed->packet == nullptr || fed->packet->data == nullptr) {
            return false;
        }
        unit = fed;
    } else {
        if (!unit) {
            unit = std::make_shared<AVData>();
        }
        timeoutMs = static_cast<float>(config.interruptTimeoutMs);
        // The caller may pass a unit that was used before, so its old packet is freed before a new
        // one takes its place.
        av_packet_free(&unit->packet);
        unit->packet = av_packet_alloc();
        int ret = unit->packet ? av_read_frame(formatContext, unit->packet) : AVERROR(ENOMEM);
        startTick = -1;
        if (ret < 0) {
            canRead = false;
            unit->release();
            if (ret == AVERROR_EOF) {
                logI(kModule, __FUNCTION__, __LINE__, "end of input %s\n", url.c_str());
                checkTruncation();
            } else {
                logFFmpegError(__FUNCTION__, __LINE__, ret);
                noteError(ret, "demuxer read failed");
            }
            return false;
        }
        // A corrupt packet is counted but still passed on, because the decoder may get a usable
        // picture from it.
        if (unit->packet->flags & AV_PKT_FLAG_CORRUPT) {
            ++damagedUnits;
            logW(kModule, __FUNCTION__, __LINE__, "corrupt packet in stream %d at dts %lld\n",
                unit->packet->stream_index, static_cast<long long>(unit->packet->dts));
        }
    }
    const int index = unit->packet->stream_index;
    if (streamAt(index)) {
        setStream(unit, index);
    } else {
        // A packet from a stream that is not in inputStreams gets an unknown type, which
        // readNextFrame() lets through without decoding or buffering it.
        unit->streamIndex = index;
        unit->mediaType = AVMEDIA_TYPE_UNKNOWN;
    }
    checkAacTrailer(*unit);
    return true;
}

// Fills packetQueue for the live mode of readNextFrame() until keepReading is cleared or a read
// fails.
void FFmpegReaderVideo::read_packets()
{
    while (keepReading) {
        bool full = false;
        {
            std::lock_guard<std::mutex> lock(packetQueueMutex);
            // At 50 waiting packets reading pauses, which bounds memory when the consumer is slow.
            // The lock is released before the sleep so that the consumer can take packets
            // meanwhile.
            full = packetQueue.size() >= 50;
        }
        if (full) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            continue;
        }
        auto unit = std::make_shared<AVData>();
        if (!readPacket(unit)) {
            break;
        }
        std::lock_guard<std::mutex> lock(packetQueueMutex);
        packetQueue.push_back(unit);
    }
    keepReading = false;
}

// Recognises video packets of 0 or 4 bytes with a known, nonzero dts as frames without a picture.
// They must not reach the decoder: FFmpeg takes an empty packet as the signal to drain or as an
// invalid argument. Units made by drain() carry no packet and never match.
bool FFmpegReaderVideo::isPlaceholder(const AVData& unit) const
{
    const AVPacket* p = unit.packet;
    return !draining && unit.mediaType == AVMEDIA_TYPE_VIDEO && p != nullptr && (p->size == 0 || p->size == 4)
        && p->dts != 0 && p->dts != AV_NOPTS_VALUE;
}

// The dts, in the stream's time base, up to which placeholders are dropped and not filled. With 5
// padding frames at 25 fps it is 0.2 s, or 18000 in a time base of 1/90000. An unknown frame rate
// turns a positive setting into a negative limit, so later placeholders are filled.
int64_t FFmpegReaderVideo::placeholderLimit(const InputStream& stream) const
{
    const double fps = stream.frameRate > 0 ? stream.frameRate : -1.0;
    const double seconds = config.paddingEmptyFrames / fps;
    return av_rescale_q(static_cast<int64_t>(seconds * 1000000.0), AVRational { 1, 1000000 }, stream.timeBase);
}

// Gives the unit the last video frame again, one duration later. Returns 1 when the unit has a
// frame, -1 for a placeholder that comes before any picture, which is merely passed over, and 0
// when nothing can be repeated.
int FFmpegReaderVideo::repeatLastFrame(std::shared_ptr<AVData>& unit, bool placeholder)
{
    if (!lastVideo) {
        return placeholder ? -1 : 0;
    }
    if (lastVideo->frame == nullptr) {
        return 0;
    }
    av_frame_unref(unit->frame);
    // Takes another reference to the same picture data; no pixels are copied.
    if (av_frame_ref(unit->frame, lastVideo->frame) < 0) {
        return 0;
    }
    int64_t duration = unit->packet != nullptr ? unit->packet->duration : 0;
    // Without a packet duration one frame period is used, cut to whole ticks: 30 fps in a time
    // base of 1/1000 gives 33.
    if (duration <= 0) {
        std::shared_ptr<InputStream> input = streamAt(unit->streamIndex);
        if (input && input->frameRate > 0 && input->timeBase.num > 0) {
            duration = static_cast<int64_t>(1.0 / input->frameRate / av_q2d(input->timeBase));
        }
    }
    // decodePacket() stores the repeated frame as the new lastVideo, so a run of repeats keeps
    // moving on: 3000, 3033, 3066.
    unit->frame->pts = lastVideo->frame->pts + duration;
    unit->frame->pkt_dts = unit->frame->pts;
    unit->decoded = 1;
    return 1;
}

// Sends the unit's packet and takes at most one frame back. A result of 1 does not promise a
// frame: unit->decoded tells whether one came. A unit without a packet asks the decoder to drain.
int FFmpegReaderVideo::decodePacket(std::shared_ptr<AVData>& unit)
{
    if (!unit || !opened || (unit->mediaType != AVMEDIA_TYPE_VIDEO && unit->mediaType != AVMEDIA_TYPE_AUDIO)) {
        return 0;
    }
    std::shared_ptr<InputStream> input = streamAt(unit->streamIndex);
    if (!input || input->codecContext == nullptr) {
        return 0;
    }
    if (unit->frame == nullptr) {
        unit->frame = av_frame_alloc();
        if (unit->frame == nullptr) {
            logE(kModule, __FUNCTION__, __LINE__, "Alloc frame failed\n");
            return 0;
        }
    }
    AVCodecContext* context = input->codecContext;
    bool gotFrame = false;
    if (isPlaceholder(*unit)) {
        logD(kModule, __FUNCTION__, __LINE__, "find empty frame at %d, %lld\n", unit->streamIndex,
            static_cast<long long>(unit->packet->dts));
        if (unit->packet->dts <= placeholderLimit(*input)) {
            return -1;
        }
        const int r = repeatLastFrame(unit, true);
        if (r < 1) {
            return r;
        }
        gotFrame = true;
    } else {
        // The packet goes in before a frame is asked for: asking first would
        // leave this unit's packet unsent whenever the decoder still held a
        // frame (a packet that gave two), and the next frames would break.
        int sent = avcodec_send_packet(context, unit->packet);
        int ret = 0;
        // EAGAIN means the decoder's output is full. Taking one frame makes room for the packet,
        // so this unit then carries a frame that belongs to an earlier packet.
        if (sent == AVERROR(EAGAIN)) {
            ret = avcodec_receive_frame(context, unit->frame);
            sent = avcodec_send_packet(context, unit->packet);
            if (sent == AVERROR(EAGAIN)) {
                ++damagedUnits;
                logE(kModule, __FUNCTION__, __LINE__, "decoder of stream %d refused a packet\n", unit->streamIndex);
            }
        } else {
            ret = avcodec_receive_frame(context, unit->frame);
        }
        // A send error counts only if no frame came out either. AVERROR_EOF is left out because
        // drain() sends an empty packet for each frame it wants, and every send after the first
        // returns that code while frames still follow.
        if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN)
            && (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)) {
            ret = sent; // the packet itself was refused
        }
        if (ret >= 0) {
            unit->decoded = 1;
            gotFrame = true;
            // Later steps read the time from pts, so a frame without one gets FFmpeg's best
            // estimate here.
            unit->frame->pts = framePts(unit->frame);
        } else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
            const std::string text = avErrorText(ret);
            logE(kModule, "ve_avcodec_decode", __LINE__, "error: %s\n", text.c_str());
            logE(kModule, "ve_avcodec_decode", __LINE__, "Error sending a packet for decoding. \n %s\n", text.c_str());
            logE(kModule, __FUNCTION__, __LINE__, "Decoding %d failed\n", unit->mediaType);
            logFFmpegError(__FUNCTION__, __LINE__, ret);
            ++damagedUnits;
            // Only video is bridged. An audio error leaves the unit undecoded and reading goes on
            // with the next packet.
            if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
                // Bridge the moment with the last good frame.
                const int r = repeatLastFrame(unit, false);
                if (r < 1) {
                    noteError(ret, "video decoding failed before any frame");
                    return r;
                }
                gotFrame = true;
            }
        }
    }
    // The decoder needs more packets or is empty, or an audio packet failed; unit->decoded is
    // still 0.
    if (!gotFrame) {
        return 1;
    }
    if (unit->mediaType == AVMEDIA_TYPE_AUDIO && config.resampleAudio) {
        return resampleAudio(unit, *input);
    }
    unit->sampleFormat = context->sample_fmt;
    if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
        // Keep a reference of our own: consumers may release the unit's frame.
        auto keep = std::make_shared<AVData>();
        keep->frame = av_frame_clone(unit->frame);
        // If the clone fails, the older lastVideo stays available for repeats.
        if (keep->frame != nullptr) {
            lastVideo = keep;
        }
    }
    return 1;
}

// Replaces the unit's frame with one in the configured output format. The resampler is made on a
// stream's first decoded frame and kept in the stream, because it holds samples over from one
// frame to the next. A return of 0 ends reading.
int FFmpegReaderVideo::resampleAudio(std::shared_ptr<AVData>& unit, InputStream& stream)
{
    AVFrame* in = unit->frame;
    AVChannelLayout inLayout {};
    // A frame without a usable channel layout takes the one from its decoder.
    if (av_channel_layout_copy(&inLayout, &in->ch_layout) < 0 || inLayout.nb_channels < 1) {
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_copy(&inLayout, &stream.codecContext->ch_layout);
    }
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
        // Mono or stereo masks for one or two channels, FFmpeg's default
        // layout for more (a stereo mask cannot describe them).
        const int channels = inLayout.nb_channels;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_default(&inLayout, channels);
    }
    const int inRate = in->sample_rate > 0 ? in->sample_rate : stream.codecContext->sample_rate;
    const AVSampleFormat inFormat = static_cast<AVSampleFormat>(in->format);

    AVChannelLayout& outLayout = config.audioChannelLayout;
    if (stream.swrContext == nullptr) {
        // The first decoded frame settles the output format for every stream.
        if (outLayout.nb_channels <= 0) {
            av_channel_layout_uninit(&outLayout);
            av_channel_layout_copy(&outLayout, &inLayout);
        } else if (outLayout.order == AV_CHANNEL_ORDER_UNSPEC) {
            const int channels = outLayout.nb_channels;
            av_channel_layout_default(&outLayout, channels);
        }
        // A negative rate or format means "as the input". The value found is written back into
        // config, so streams that come later are converted to the same output.
        if (config.audioSampleRate < 0) {
            config.audioSampleRate = stream.codecContext->sample_rate;
        }
        if (config.audioSampleFormat < 0) {
            config.audioSampleFormat = stream.stream->codecpar->format;
        }
        int ret
            = swr_alloc_set_opts2(&stream.swrContext, &outLayout, static_cast<AVSampleFormat>(config.audioSampleFormat),
                config.audioSampleRate, &inLayout, inFormat, inRate, 0, nullptr);
        if (ret >= 0) {
            ret = swr_init(stream.swrContext);
        }
        if (ret < 0) {
            av_channel_layout_uninit(&inLayout);
            swr_free(&stream.swrContext);
            logE(kModule, __FUNCTION__, __LINE__, "swr_init failed\n");
            noteError(ret, "audio resampler could not be made");
            return 0;
        }
    }
    AVFrame* out = av_frame_alloc();
    int ret = out ? 0 : AVERROR(ENOMEM);
    if (ret == 0) {
        out->format = config.audioSampleFormat;
        out->sample_rate = config.audioSampleRate;
        ret = av_channel_layout_copy(&out->ch_layout, &outLayout);
        // swr_convert_frame() compares the frame with the resampler's settings, so the frame must
        // carry the same completed layout the resampler was made with.
        av_channel_layout_uninit(&in->ch_layout);
        av_channel_layout_copy(&in->ch_layout, &inLayout);
        // Room for the samples the resampler still holds plus this frame, rounded up so that none
        // is left out: 1024 samples from 44100 to 48000 Hz with no delay need 1114.6, so 1115. The
        // conversion then sets the number really written.
        out->nb_samples = static_cast<int>(av_rescale_rnd(
            swr_get_delay(stream.swrContext, inRate) + in->nb_samples, config.audioSampleRate, inRate, AV_ROUND_UP));
    }
    av_channel_layout_uninit(&inLayout);
    if (ret >= 0) {
        ret = av_frame_get_buffer(out, 0);
        if (ret < 0) {
            const std::string text = avErrorText(ret);
            logE(kModule, __FUNCTION__, __LINE__, "get audio buffer failed: %s\n", text.c_str());
        }
    }
    if (ret >= 0) {
        ret = swr_convert_frame(stream.swrContext, out, in);
        if (ret < 0) {
            const std::string text = avErrorText(ret);
            logE(kModule, __FUNCTION__, __LINE__, "swr_convert_frame failed: %s\n", text.c_str());
        }
    }
    if (ret < 0) {
        av_frame_free(&out);
        noteError(ret, "audio conversion failed");
        return 0;
    }
    // Timestamps are copied unscaled: they stay in the stream's time base, which unit->timeBase
    // still describes, even if the sample rate has changed.
    out->pts = in->pts;
    out->pkt_dts = in->pkt_dts;
    out->pkt_duration = in->pkt_duration;
    out->pkt_size = in->pkt_size;
    av_frame_free(&unit->frame);
    unit->frame = out;
    unit->sampleFormat = config.audioSampleFormat;
    return 1;
}

// Tells whether the unit lies before the seek target. It also fills in seconds and frameIndex,
// which processPacket() and retrySeekEarlier() are given afterwards, so it has to run even when no
// seek is pending.
bool FFmpegReaderVideo::isSkipped(std::shared_ptr<AVData>& unit)
{
    if (!unit) {
        return false;
    }
    std::shared_ptr<InputStream> input = streamAt(unit->streamIndex);
    const double target = seekTarget < 0 ? 0 : seekTarget;
    // The decoded frame's time comes before the packet's, since a decoder that reorders may return
    // a frame of another packet. With neither, the unit counts as being at 0 seconds.
    const int64_t ts = unit->frame != nullptr ? framePts(unit->frame)
        : unit->packet != nullptr             ? packetPts(unit->packet)
                                              : AV_NOPTS_VALUE;
    unit->seconds = ts == AV_NOPTS_VALUE ? 0.0 : av_q2d(unit->timeBase) * static_cast<double>(ts);
    if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
        const float fps = input ? input->frameRate : 0.f;
        // Counted from the first frame's time: at 25 fps with a start of 1.4 s, a picture at 2.0 s
        // is frame 15.
        unit->frameIndex = roundHalfAway(fps * (unit->seconds - firstFrameSeconds()));
        std::shared_ptr<InputStream> first = streamAt(firstVideoIndex);
        // Half a frame of tolerance absorbs rounded timestamps. At 25 fps and a target of 2.0 s
        // the limit is 1.98 s: a picture at 1.99 s is kept, one at 1.96 s is skipped.
        const double half = (first && first->frameRate > 0) ? 0.5 / first->frameRate : 0.0;
        return target > 0 && unit->seconds < target - half;
    }
    if (unit->mediaType == AVMEDIA_TYPE_AUDIO) {
        unit->frameIndex = 0;
        // A decoded unit that reaches past the target is kept from it on
        // (processPacket cuts what comes before): sound skipped a whole unit
        // at a time would start up to a unit late and lead its pictures.
        const AVFrame* f = unit->frame;
        const double length = f != nullptr && unit->decoded != 0 && f->sample_rate > 0
            ? double(f->nb_samples) / double(f->sample_rate)
            : 0.0;
        // For decoded sound the end decides: 1024 samples at 48000 Hz last 21.3 ms, so with a
        // target of 2.0 s a unit from 1.97 s is skipped and one from 1.99 s is kept. The 0.0001 s
        // drops a unit that ends right at the target. Undecoded packets are judged by their start.
        return target > 0 && (length > 0 ? unit->seconds + length < target + 0.0001 : unit->seconds < target - 0.0001);
    }
    return false;
}

// Takes one unit from packet to buffer. With decode false the packet itself is queued. Skipped
// units return 1 like kept ones, so callers look at targetReached to learn whether the target has
// been met.
int FFmpegReaderVideo::processPacket(std::shared_ptr<AVData>& unit, bool decode)
{
    if (!unit) {
        return 0;
    }
    if (decode) {
        unit->decoded = 0;
        const int r = decodePacket(unit);
        if (r < 1) {
            return r;
        }
        if (unit->decoded == 0) {
            return 1;
        }
    }
    std::shared_ptr<InputStream> input = streamAt(unit->streamIndex);
    if (isSkipped(unit)) {
        if (!targetReached) {
            // What was buffered for this stream earlier also lies before the target and would
            // otherwise be handed out first.
            clearBuffer(unit->streamIndex);
        }
    } else {
        if (retrySeekEarlier(*unit)) {
            return -1; // the frames come again from an earlier key frame
        }
        targetReached = true;
        const bool video = unit->mediaType == AVMEDIA_TYPE_VIDEO;
        // The unit that straddles the target loses its early part: from 1.99 s with a target of
        // 2.0 s, the first 10 ms go.
        if (decode && !video && seekTarget > 0 && unit->seconds < seekTarget) {
            unit->keepSoundWithin(seekTarget, std::numeric_limits<double>::infinity());
        }
        auto hw = hwDevices.find(unit->streamIndex);
        const bool hasDevice = hw != hwDevices.end() && hw->second != nullptr;
        // Copies the picture from device to system memory, which has to happen before
        // makeVideoMat() runs. VideoToolbox and DXVA frames stay on the device when raw frames are
        // asked for; NVIDIA frames are copied either way.
        if (decode && video && hasDevice && unit->frame != nullptr
            && ((!config.rawFrames && (usedDevice == DEVICE_VIDEOTOOLBOX || usedDevice == DEVICE_DXVA)
                    && unit->codecId != AV_CODEC_ID_RAWVIDEO && unit->codecId != AV_CODEC_ID_PNG)
                || usedDevice == DEVICE_NVIDIA)) {
            AVFrame* soft = av_frame_alloc();
            if (soft != nullptr && av_hwframe_transfer_data(soft, unit->frame, 0) >= 0) {
                // The transfer moves picture data only, so the time and packet size are carried
                // over by hand. If it fails, the unit keeps its device frame.
                soft->pts = unit->frame->pts;
                soft->pkt_size = unit->frame->pkt_size;
                av_frame_free(&unit->frame);
                unit->frame = soft;
            } else {
                av_frame_free(&soft);
                logE(kModule, __FUNCTION__, __LINE__, "Error transferring the data to system memory\n");
            }
        }
        if (decode && video && !config.rawFrames && converter && input) {
            const AVCodecParameters* par = input->stream != nullptr ? input->stream->codecpar : nullptr;
            const AVColorRange range = par != nullptr ? par->color_range : AVCOL_RANGE_UNSPECIFIED;
            const AVColorSpace space = par != nullptr ? par->color_space : AVCOL_SPC_UNSPECIFIED;
            if (!converter->makeVideoMat(unit, range, space, &input->swsContext)) {
                noteError(AVERROR(EINVAL), "frame conversion failed");
                return 0;
            }
        }
        // Remembered for popBufferLatest().
        lastPushedIndex = unit->streamIndex;
        if (!pushBuffer(unit->streamIndex, unit)) {
            noteError(AVERROR_BUG, "no buffer for the stream of a decoded unit");
            return 0;
        }
    }
    // The buffer holds a pointer to this same unit, so the values set here reach the queued unit
    // too. The index is worked out from the final frame's own pts.
    if (decode && unit->frame != nullptr && input) {
        const int64_t pts = framePts(unit->frame);
        const double sinceFirst = av_q2d(unit->timeBase) * static_cast<double>(pts) - firstFrameSeconds();
        unit->frameIndex = unit->mediaType == AVMEDIA_TYPE_VIDEO ? roundHalfAway(input->frameRate * sinceFirst) : 0;
        unit->pts = pts;
    }
    auto hw = hwDevices.find(unit->streamIndex);
    // Frees the frame once conversion is done, for the queued unit as well. lastVideo has its own
    // reference, so repeatLastFrame() still works.
    if (!config.rawFrames && usedDevice == DEVICE_NVIDIA && hw != hwDevices.end() && hw->second != nullptr
        && config.frameRelease > 0 && unit->frame != nullptr) {
        av_frame_free(&unit->frame);
    }
    return 1;
}

// Fetches what the decoders hold after the last packet. It always returns true; the answer for the
// caller is in result. Each call stops at the first frame delivered at or past the target, and the
// next call resumes with the same decoder.
bool FFmpegReaderVideo::drain(bool withVideo, bool withAudio, bool decodeVideo, bool decodeAudio, bool& result)
{
    // From here on units have no packet, and isPlaceholder() is switched off.
    draining = true;
    if (streamCount == 0 && inputStreams.empty()) {
        endOfStream = true;
        result = false;
        return true;
    }
    for (const auto& input : inputStreams) {
        const bool wanted = (input->mediaType == AVMEDIA_TYPE_VIDEO && withVideo && decodeVideo)
            || (input->mediaType == AVMEDIA_TYPE_AUDIO && withAudio && decodeAudio);
        if (!wanted || input->codecContext == nullptr) {
            continue;
        }
        while (true) {
            auto unit = std::make_shared<AVData>();
            setStream(unit, input->index);
            const int r = processPacket(unit, true);
            if (r == -1) {
                // An exact seek started again earlier: reading goes on from there.
                result = true;
                return true;
            }
            // No frame means this decoder is empty, so the next stream is tried; only a failure
            // ends everything.
            if (r == 0 || unit->decoded == 0) {
                if (r == 0) {
                    endOfStream = true;
                    result = false;
                    return true;
                }
                break;
            }
            // Until the target is reached the frames are being skipped, so the loop goes on to the
            // next one.
            if (targetReached) {
                result = true;
                return true;
            }
        }
    }
    {
        // Units may still wait in the buffers. The end is declared only when the caller has popped
        // them all, so none is lost.
        std::lock_guard<std::recursive_mutex> lock(buffersMutex);
        for (const auto& buffer : buffers) {
            if (!buffer.empty()) {
                result = true;
                return true;
            }
        }
    }
    endOfStream = true;
    result = false;
    return true;
}

// Reads on until there is something to report. True does not guarantee a new buffered unit:
// undecoded audio and other stream types also return true, so callers must accept an empty pop.
// False is final only if endOfStream is set.
bool FFmpegReaderVideo::readNextFrame(bool withVideo, bool withAudio, bool decodeVideo, bool decodeAudio)
{
    while (true) {
        if (endOfStream) {
            return false;
        }
        auto unit = std::make_shared<AVData>();
        bool gotPacket = false;
        if (liveThreaded) {
            if (keepReading) {
                std::lock_guard<std::mutex> lock(packetQueueMutex);
                if (packetQueue.empty()) {
                    return false; // not the end: the caller asks again later
                }
                unit = packetQueue.front();
                packetQueue.erase(packetQueue.begin());
                gotPacket = true;
            }
        } else {
            gotPacket = readPacket(unit);
            // An empty feed is not the end: more packets may be added, and draining now would make
            // the decoders refuse them.
            if (!gotPacket && fakeMode) {
                return false;
            }
        }
        if (!gotPacket) {
            bool result = false;
            drain(withVideo, withAudio, decodeVideo, decodeAudio, result);
            return result;
        }

        int r = 0;
        if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
            // Written before the withVideo test, so the dump also holds packets the caller does
            // not want.
            if (debugConfig.write_stream && unit->packet != nullptr) {
                const std::string file
                    = FFmpegDebugger::generateStreamFn(debugConfig.write_stream_dir, url, unit->streamIndex, "h264");
                debugger.writeH264StreamToFile(file, *unit->packet);
            }
            if (!withVideo) {
                continue;
            }
            r = processPacket(unit, decodeVideo);
        } else if (unit->mediaType == AVMEDIA_TYPE_AUDIO) {
            if (!withAudio) {
                continue;
            }
            r = processPacket(unit, decodeAudio);
        } else {
            return true;
        }
        if (r == -1) {
            continue;
        }
        if (r == 0) {
            endOfStream = true;
            return false;
        }
        if (targetReached) {
            // The decoder took the packet but has no picture yet, as happens when frames are
            // reordered, so it needs more packets.
            if (withVideo && decodeVideo && unit->mediaType == AVMEDIA_TYPE_VIDEO && unit->decoded == 0) {
                continue;
            }
            return true;
        }
        if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
            continue;
        }
        return true;
    }
}

// Pops one unit per read and drops all but decoded pictures. When it returns false, unit may still
// hold the last one dropped.
bool FFmpegReaderVideo::readVideoFrame(std::shared_ptr<AVData>& unit, bool decode, bool withAudio)
{
    while (!endOfStream) {
        if (!readNextFrame(true, withAudio, decode, false)) {
            return false;
        }
        std::shared_ptr<AVData> taken = popBufferSequential();
        if (taken) {
            unit = taken;
            if (unit->mediaType == AVMEDIA_TYPE_VIDEO && unit->decoded == 1) {
                return true;
            }
        }
    }
    return false;
}

// Queues the shared pointer, not a copy. An index without a buffer gives false, which
// processPacket() treats as an internal error.
bool FFmpegReaderVideo::pushBuffer(int streamIndex, std::shared_ptr<AVData>& unit)
{
    std::lock_guard<std::recursive_mutex> lock(buffersMutex);
    if (!unit || streamIndex < 0 || streamIndex >= static_cast<int>(buffers.size())) {
        return false;
    }
    buffers[static_cast<size_t>(streamIndex)].push_back(unit);
    return true;
}

std::shared_ptr<AVData> FFmpegReaderVideo::popBuffer(int streamIndex)
{
    std::lock_guard<std::recursive_mutex> lock(buffersMutex);
    if (streamIndex < 0 || streamIndex >= static_cast<int>(buffers.size())) {
        return nullptr;
    }
    auto& buffer = buffers[static_cast<size_t>(streamIndex)];
    if (buffer.empty()) {
        return nullptr;
    }
    std::shared_ptr<AVData> unit = buffer.front();
    buffer.pop_front();
    return unit;
}

// Takes from the lowest stream index that has units, not by time: with video in stream 0 and audio
// in stream 1, all waiting video goes first.
std::shared_ptr<AVData> FFmpegReaderVideo::popBufferSequential()
{
    std::lock_guard<std::recursive_mutex> lock(buffersMutex);
    for (auto& buffer : buffers) {
        if (!buffer.empty()) {
            std::shared_ptr<AVData> unit = buffer.front();
            buffer.pop_front();
            return unit;
        }
    }
    return nullptr;
}

// "Latest" refers to the stream pushed to last; from it the oldest unit is taken. Before any push
// the index is -1 and the result is null.
std::shared_ptr<AVData> FFmpegReaderVideo::popBufferLatest()
{
    return popBuffer(lastPushedIndex);
}

bool FFmpegReaderVideo::isBufferEmpty(int streamIndex)
{
    std::lock_guard<std::recursive_mutex> lock(buffersMutex);
    if (streamIndex < 0 || streamIndex >= static_cast<int>(buffers.size())) {
        return true;
    }
    return buffers[static_cast<size_t>(streamIndex)].empty();
}

void FFmpegReaderVideo::clearBuffer(int streamIndex)
{
    std::lock_guard<std::recursive_mutex> lock(buffersMutex);
    if (streamIndex >= 0 && streamIndex < static_cast<int>(buffers.size())) {
        buffers[static_cast<size_t>(streamIndex)].clear();
    }
}

// Empties the queues but keeps one per stream, so stream indices stay valid for pushBuffer().
void FFmpegReaderVideo::clearAllBuffers()
{
    std::lock_guard<std::recursive_mutex> lock(buffersMutex);
    for (auto& buffer : buffers) {
        buffer.clear();
    }
}

// Queues a unit as it is, without decoding or comparing it with the seek target.
bool FFmpegReaderVideo::cacheDataUnit(std::shared_ptr<AVData> unit)
{
    if (!unit) {
        return false;
    }
    lastPushedIndex = unit->streamIndex;
    return pushBuffer(unit->streamIndex, unit);
}

// Drains the decoder with units that have no packet, discards the frames and then flushes it.
// lastVideo still follows the discarded pictures, since decodePacket() updates it.
void FFmpegReaderVideo::clearDecoder(int streamIndex)
{
    std::shared_ptr<InputStream> input = streamAt(streamIndex);
    if (!input || input->codecContext == nullptr) {
        return;
    }
    // The limit of 1000 ends the loop even if a decoder goes on returning frames.
    for (int guard = 0; guard < 1000; ++guard) {
        auto unit = std::make_shared<AVData>();
        setStream(unit, streamIndex);
        if (decodePacket(unit) < 1 || unit->decoded == 0) {
            break;
        }
    }
    // A drained decoder takes no packets until it is flushed.
    avcodec_flush_buffers(input->codecContext);
}

} // namespace ffmpeg
} // namespace velmor
