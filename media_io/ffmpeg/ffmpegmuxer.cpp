/*
 * Writes encoded packets of several streams into one container through libavformat. The order of
 * calls is open, the add...Stream calls, openStreams once the streams have their codec parameters,
 * writePacket for each unit, and release. openStreams settles the time bases that writePacket
 * converts to. Packets are then written on the caller's thread or, in live mode, queued under a
 * mutex for a thread started by open. release writes the trailer, patches MP4/MOV files with boxes
 * the linked muxer did not take, and clears the per-stream state. Running tallies and the header's
 * size feed the length bound and the disk room held ahead.
 */
#include "media_io/ffmpeg/ffmpegmuxer.h"

#include "base/velog.h"
#include "media_io/ffmpeg/mp4additions.h"
#include "media_io/ffmpeg/proresencoder.h"
#include "ve_common/std_utils/regularfile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace ffmpeg {

namespace {

const char* const kTag = "FFmpegMuxer";

// `code` is expanded twice, so pass a variable and not a call. As a macro it logs the function and
// line where it is used.
#define LOG_FFMPEG_ERROR(code)                                                                                         \
    logE(kTag, __FUNCTION__, __LINE__, "FFmpeg Error %d: %s\n", (code), avErrorText(code).c_str())

// A string of nothing but white space comes back empty.
std::string trimLeading(const std::string& s)
{
    const size_t at = s.find_first_not_of(" \t\n\v\f\r");
    return at == std::string::npos ? std::string() : s.substr(at);
}

// "clip.mov" gives "mov". A path without a dot comes back whole; when that names no muxer, open
// falls through to its next attempt.
std::string extensionOf(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Tests the name the file was asked for, in these exact spellings, and steers the header options.
// isMovFamily tests the muxer really in use, which can differ after a fallback in open.
bool isMp4OrMov(const std::string& name)
{
    return name == "MP4" || name == "mp4" || name == "MOV" || name == "mov";
}

// Muxers of the MP4/MOV family, which our container additions serve.
bool isMovFamily(const char* name)
{
    static const char* const family[] = { "mov", "mp4", "3gp", "3g2", "psp", "ipod", "ismv", "f4v" };
    for (const char* f : family)
        if (name && std::strcmp(name, f) == 0)
            return true;
    return false;
}

// Pairs a ProRes four-character code with the encoder name written into the stream's metadata.
struct ProResName {
    const char* code;
    const char* encoder;
};
const ProResName kProResNames[] = {
    { "apch", "Apple ProRes 422 HQ" },
    { "apcn", "Apple ProRes 422" },
    { "apco", "Apple ProRes 422 Proxy" },
    { "apcs", "Apple ProRes 422 LT" },
};

// The cast relies on each code being exactly four characters and a terminator, which makes it an
// array of five. An unknown type gives null, and openStreams then sets neither the ProRes tag nor
// the encoder name.
const ProResName* proresNameOf(int codecType)
{
    for (const ProResName& n : kProResNames)
        if (uint32_t(codecType) == proresFourcc(*reinterpret_cast<const char(*)[5]>(n.code)))
            return &n;
    return nullptr;
}

// Nearest fraction with terms up to 65536: the frame time of 25 fps, 0.04, becomes 1/25.
AVRational toRational(double v)
{
    return av_d2q(v, 65536);
}

} // namespace

FFmpegMuxer::FFmpegMuxer()
{
    initAvlogCallback();
}

FFmpegMuxer::~FFmpegMuxer()
{
    // Normally released by the writer; never leave the thread or the context behind.
    release();
}

// Tries three ways to a muxer: the given name or extension, then libavformat's own guess from the
// URL, then plain MP4. False means none gave a context. No file is opened here; openStreams does
// that.
bool FFmpegMuxer::open(std::string path, WriterConfig config, std::string name)
{
    // A second open finishes the earlier output first. release also drops its streams, so streams
    // for the new file are added after this call.
    if (formatContext)
        release();
    writerConfig = config;
    url = trimLeading(path);
    formatName = name.empty() ? extensionOf(url) : name;
    int code = avformat_alloc_output_context2(
        &formatContext, nullptr, formatName.empty() ? nullptr : formatName.c_str(), url.c_str());
    if (code < 0 || !formatContext) {
        logD(kTag, __FUNCTION__, __LINE__, "avformat_alloc_output_context2 error: %d %s\n", code,
            avErrorText(code).c_str());
        code = avformat_alloc_output_context2(&formatContext, nullptr, nullptr, url.c_str());
    }
    if (code < 0 || !formatContext)
        code = avformat_alloc_output_context2(&formatContext, nullptr, "mp4", url.c_str());
    if (code < 0 || !formatContext) {
        logE(kTag, __FUNCTION__, __LINE__, "Could not create output context\n");
        formatContext = nullptr;
        return false;
    }
    // The thread may start before the header exists: writePacket refuses packets until
    // headerWritten is set, so the queue stays empty and the thread only sleeps.
    if (writerConfig.live) {
        running = true;
        if (!writerThread.joinable())
            writerThread = std::thread(&FFmpegMuxer::writePackets, this);
    }
    return true;
}

// The per-stream lists grow together, so one index serves them all. openStreams creates the
// AVStreams in the same order, which makes that index the container's stream index too. Adding to
// one list without the others would break the lookups in writePacket.
std::shared_ptr<OutputStream> FFmpegMuxer::appendStream()
{
    auto s = std::make_shared<OutputStream>();
    streams.push_back(s);
    packetSizes.emplace_back();
    packetTimes.emplace_back();
    packetKeys.emplace_back();
    lastDurations.push_back(0);
    writtenPackets.emplace_back();
    return s;
}

// Returns the shared stream so that its config and codecParameters can be filled in before
// openStreams reads them.
std::shared_ptr<OutputStream> FFmpegMuxer::addVideoStream()
{
    auto s = appendStream();
    s->mediaType = AVMEDIA_TYPE_VIDEO;
    s->config.mediaType = AVMEDIA_TYPE_VIDEO;
    return s;
}

std::shared_ptr<OutputStream> FFmpegMuxer::addAudioStream()
{
    auto s = appendStream();
    s->mediaType = AVMEDIA_TYPE_AUDIO;
    s->config.mediaType = AVMEDIA_TYPE_AUDIO;
    return s;
}

void FFmpegMuxer::addExistingStream(std::shared_ptr<OutputStream> source)
{
    appendStream()->copyFrom(source);
}

// Meaningful between open and openStreams, when the encoders are set up: such a container wants
// the codec headers in the extradata and not in the packets. False when no output is open.
bool FFmpegMuxer::wantsGlobalHeader() const
{
    return formatContext && formatContext->oformat && (formatContext->oformat->flags & AVFMT_GLOBALHEADER);
}

// Creates the container's streams, opens the file and writes the header, in that order. On failure
// headerWritten stays false, so release closes what was opened and writes no trailer. `dump`
// prints libavformat's summary of the output.
bool FFmpegMuxer::openStreams(bool dump)
{
    if (!formatContext) {
        logE(kTag, __FUNCTION__, __LINE__, "no output context\n");
        return false;
    }
    AVDictionary* options = nullptr;
    for (size_t i = 0; i < streams.size(); ++i) {
        OutputStream& out = *streams[i];
        StreamConfig& cfg = out.config;
        AVStream* st = avformat_new_stream(formatContext, nullptr);
        if (!st) {
            logE(kTag, __FUNCTION__, __LINE__, "Failed allocating video stream\n");
            av_dict_free(&options);
            return false;
        }
        // The AVStream belongs to formatContext. This pointer is borrowed, and release sets it to
        // null once the context is freed.
        out.stream = st;
        out.index = int(formatContext->nb_streams) - 1;
        cfg.index = out.index;
        if (!out.codecParameters) {
            logE(kTag, __FUNCTION__, __LINE__, "Codec parameters missing for stream %d", int(i));
            av_dict_free(&options);
            return false;
        }
        int code = avcodec_parameters_copy(st->codecpar, out.codecParameters);
        if (code < 0) {
            LOG_FFMPEG_ERROR(code);
            av_dict_free(&options);
            return false;
        }
        // This is a wish: the muxer may choose another time base while writing the header, so the
        // one in force is read back afterwards. Sound at 48000 Hz asks for 1/48000.
        st->time_base = out.mediaType == AVMEDIA_TYPE_AUDIO && cfg.sampleRate > 0 ? AVRational { 1, cfg.sampleRate }
                                                                                  : toRational(1.0 / cfg.frameRate);
        // The tag copied with the codec parameters may come from another container, so 0 lets the
        // muxer pick its own. HEVC is tagged hvc1, which Apple players expect. ProRes replaces
        // this tag further down.
        st->codecpar->codec_tag
            = (cfg.codecName.find("hevc") != std::string::npos || cfg.codecName.find("265") != std::string::npos)
            ? MKTAG('h', 'v', 'c', '1')
            : 0;
        const ProResName* prores = cfg.codecName == "prores" ? proresNameOf(cfg.proresCodecType) : nullptr;
        if (prores)
            av_dict_set(&st->metadata, "encoder", prores->encoder, 0);
        if (out.mediaType == AVMEDIA_TYPE_VIDEO) {
            // The MOV muxer writes stereo and spherical boxes only at this compliance level or a
            // laxer one. The level is only ever lowered, so a laxer setting stays.
            if ((cfg.stereoMode != 0 || cfg.projection != 0)
                && formatContext->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL)
                formatContext->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
            if (cfg.stereoMode != 0) {
                AVStereo3D* stereo = av_stereo3d_alloc();
                if (stereo) {
                    // 1 is flat, 2 is side by side, and any other non-zero mode counts as top and
                    // bottom.
                    stereo->type = cfg.stereoMode == 1 ? AV_STEREO3D_2D
                        : cfg.stereoMode == 2          ? AV_STEREO3D_SIDEBYSIDE
                                                       : AV_STEREO3D_TOPBOTTOM;
                    // The stream owns the block once this succeeds; on failure it is still ours
                    // and must be freed. The two side data blocks below follow the same rule.
                    if (av_stream_add_side_data(
                            st, AV_PKT_DATA_STEREO3D, reinterpret_cast<uint8_t*>(stereo), sizeof(*stereo))
                        < 0)
                        av_free(stereo);
                }
            }
            if (cfg.projection != 0) {
                size_t size = 0;
                AVSphericalMapping* sphere = av_spherical_alloc(&size);
                if (sphere) {
                    if (cfg.projection == 1) {
                        sphere->projection = AV_SPHERICAL_EQUIRECTANGULAR;
                    } else {
                        sphere->projection = AV_SPHERICAL_EQUIRECTANGULAR_TILE;
                        // The bounds are 0.32 fixed-point shares of the full width: 0x3FFFFFFF is
                        // just under a quarter. Cutting that off left and right leaves the middle
                        // half, a 180 degree picture.
                        sphere->bound_left = 0x3FFFFFFF;
                        sphere->bound_right = 0x3FFFFFFF;
                    }
                    if (av_stream_add_side_data(st, AV_PKT_DATA_SPHERICAL, reinterpret_cast<uint8_t*>(sphere), size)
                        < 0)
                        av_free(sphere);
                }
            }
            if (cfg.hasLuminance || cfg.hasPrimaries) {
                AVMasteringDisplayMetadata* md = av_mastering_display_metadata_alloc();
                if (md) {
                    // Ten values in a fixed order: x and y of three primaries, x and y of the
                    // white point, then the lowest and highest luminance. For p = 2 the loop reads
                    // m[4] and m[5].
                    const double* m = cfg.masteringDisplay;
                    for (int p = 0; p < 3; ++p) {
                        md->display_primaries[p][0] = toRational(m[2 * p]);
                        md->display_primaries[p][1] = toRational(m[2 * p + 1]);
                    }
                    md->white_point[0] = toRational(m[6]);
                    md->white_point[1] = toRational(m[7]);
                    md->min_luminance = toRational(m[8]);
                    md->max_luminance = toRational(m[9]);
                    // Both halves are filled in whichever was given, so these flags tell a reader
                    // which of them to believe.
                    md->has_luminance = cfg.hasLuminance;
                    md->has_primaries = cfg.hasPrimaries;
                    if (av_stream_add_side_data(
                            st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, reinterpret_cast<uint8_t*>(md), sizeof(*md))
                        < 0)
                        av_free(md);
                }
            }
        } else if (out.mediaType == AVMEDIA_TYPE_AUDIO) {
            // Four channels or more ask for the spatial sound box, so stereo sets "0". The key is
            // one per file, and a later audio stream replaces the value.
            av_dict_set(&options, "write_SA3D", cfg.channelLayout.nb_channels >= 4 ? "1" : "0", 0);
        }
        // Zero means not configured, for this and the two colour fields below: the value copied
        // from the codec parameters then stays.
        if (cfg.colorSpace != 0)
            st->codecpar->color_space = AVColorSpace(toFFmpegColorSpace(ColorSpace(cfg.colorSpace)));
        if (cfg.colorTransfer != 0)
            st->codecpar->color_trc = AVColorTransferCharacteristic(
                toFFmpegColorTransferCharacteristics(ColorTransferCharacteristics(cfg.colorTransfer)));
        if (cfg.colorPrimaries != 0)
            st->codecpar->color_primaries
                = AVColorPrimaries(toFFmpegColorPrimaries(ColorPrimaries(cfg.colorPrimaries)));
        // Both places get the same ratio because the header writer compares them and refuses a
        // video stream where they clearly differ.
        st->sample_aspect_ratio = cfg.sampleAspectRatio;
        st->codecpar->sample_aspect_ratio = cfg.sampleAspectRatio;
        // The ProRes flavours share one codec id and are told apart by this tag, so it has to come
        // after the general choice above.
        if (out.mediaType == AVMEDIA_TYPE_VIDEO && prores)
            st->codecpar->codec_tag = MKTAG(prores->code[0], prores->code[1], prores->code[2], prores->code[3]);

        if (out.mediaType == AVMEDIA_TYPE_VIDEO) {
            if (firstVideoIndex == -1)
                firstVideoIndex = out.index;
            videoIndices.push_back(out.index);
            ++videoCount;
        } else if (out.mediaType == AVMEDIA_TYPE_AUDIO) {
            if (firstAudioIndex == -1)
                firstAudioIndex = out.index;
            audioIndices.push_back(out.index);
            ++audioCount;
        }
        ++streamCount;
    }

    if (dump)
        av_dump_format(formatContext, 0, url.c_str(), 1);
    // Muxers with AVFMT_NOFILE do their own input and output, RTSP for one, and must not be given
    // a pb.
    if (!(formatContext->oformat->flags & AVFMT_NOFILE)) {
        // The open of a named pipe for writing waits for a reader for good:
        // only a new file, a regular one or a device is written. A local file
        // is opened without waiting and checked as opened, and FFmpeg opens
        // that very file through the descriptor, never the path again.
        // The descriptor stays open until release, which finishes the file
        // through it (a folder made read-only meanwhile refuses an open by path).
        std::string why;
        std::string target = url;
        fileFd.reset();
        // Anything with "://" goes to FFmpeg as it is, and fileFd stays empty. "file:clip.mp4" is
        // treated as the local path "clip.mp4".
        if (url.find("://") == std::string::npos) {
            const std::string local = url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
            // A descriptor handed in is reopened without O_CREAT, since its file already exists. A
            // path may create the file, and O_NOFOLLOW makes the open fail if its last part is a
            // symbolic link. Both ways empty the file.
            fileFd.reset(givenFile >= 0
                    ? openFileForWriting(descriptorPath(givenFile).c_str(), O_RDWR | O_TRUNC, &why, false)
                    : openFileForWriting(local.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, &why));
            // The given descriptor serves one open; a later openStreams goes by the path again.
            givenFile = -1;
            if (!fileFd) {
                logE(kTag, __FUNCTION__, __LINE__, "Could not open output file '%s': %s", url.c_str(), why.c_str());
                av_dict_free(&options);
                return false;
            }
            target = "file:" + fileFd.path();
        }
        const int code = avio_open(&formatContext->pb, target.c_str(), AVIO_FLAG_WRITE);
        if (code < 0) {
            logE(kTag, __FUNCTION__, __LINE__, "Could not open output file '%s'", url.c_str());
            LOG_FFMPEG_ERROR(code);
            av_dict_free(&options);
            return false;
        }
    }
    if (isMp4OrMov(formatName) && !streams.empty()) {
        const double fps = streams[0]->config.frameRate;
        fractionalFps = fps != std::floor(fps);
        if (fractionalFps) {
            // Rates such as 29.97 are counted in 1001ths: 29.97 * 1001 + 0.9 = 30000.87, cut to
            // 30000. The 0.9 lifts rounded rates that fall just short, while an exact 30000/1001
            // also stays at 30000. The first stream's rate decides for the file.
            trackTimescale = int(fps * 1001 + 0.9);
            av_dict_set(&options, "video_track_timescale", std::to_string(trackTimescale).c_str(), 0);
        }
    }
    // Fragments starting at key frames, with an empty movie box up front, keep the part already
    // written playable if the writing stops early.
    if (writerConfig.fragmented && isMp4OrMov(formatName))
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
    // RTP then travels inside the RTSP connection and loses no packets as UDP may.
    if (formatName == "rtsp" || formatName == "RTSP")
        av_opt_set(formatContext->priv_data, "rtsp_transport", "tcp", 0);
    // Box options are numbered from 1: the first box becomes custom_box_name1 and
    // custom_box_content_length1.
    for (size_t n = 0; n < writerConfig.customBoxes.size(); ++n) {
        const std::string ordinal = std::to_string(n + 1);
        av_dict_set(&options, ("custom_box_name" + ordinal).c_str(), writerConfig.customBoxes[n].name.c_str(), 0);
        av_dict_set_int(
            &options, ("custom_box_content_length" + ordinal).c_str(), writerConfig.customBoxes[n].contentLength, 0);
    }
    const int code = avformat_write_header(formatContext, &options);
    if (code < 0) {
        logE(kTag, __FUNCTION__, __LINE__, "Error writing header\n");
        LOG_FFMPEG_ERROR(code);
        av_dict_free(&options);
        return false;
    }
    // The header writer leaves the options the linked muxer does not know; ours are among them
    // and are carried out after the trailer.
    writeSA3D = -1;
    customBoxes.clear();
    // Stays -1 when no audio stream set the option, or when the linked muxer took it for itself.
    if (const AVDictionaryEntry* e = av_dict_get(options, "write_SA3D", nullptr, 0))
        writeSA3D = std::atoi(e->value);
    // Each slot gets an entry, blank where no box was left over, so a box keeps its number as its
    // position in the list.
    for (int n = 1; n <= Mp4Additions::kMaxCustomBoxes; ++n) {
        const AVDictionaryEntry* name
            = av_dict_get(options, ("custom_box_name" + std::to_string(n)).c_str(), nullptr, 0);
        const AVDictionaryEntry* length
            = av_dict_get(options, ("custom_box_content_length" + std::to_string(n)).c_str(), nullptr, 0);
        CustomBox box;
        box.name = name ? name->value : "";
        // A negative length, or one too large for an int such as 3000000000, becomes 0.
        const long long len = length ? std::atoll(length->value) : 0;
        box.contentLength = len < 0 || len > 2147483647LL ? 0 : int(len);
        customBoxes.push_back(box);
    }
    av_dict_free(&options);

    // In microseconds, so 0.8 s: while interleaving, libavformat gathers packets of one stream
    // into chunks of about this length.
    formatContext->max_chunk_duration = 800000;
    if (fractionalFps && formatContext->nb_streams > 0)
        formatContext->streams[0]->time_base.den = trackTimescale;
    // Only now are the time bases final. A 25 fps track that asked for 1/25 typically ends up at
    // 1/12800 in MP4, and writePacket has to convert to that.
    for (auto& s : streams)
        s->timeBase = s->stream->time_base;
    // The output position right after the header is the base to which lengthToCome adds the
    // packets' bytes.
    headerBytes = bytesWritten();
    heldUpTo = 0;
    lengthBound = 0;
    dropping = false;
    droppedPackets = 0;
    finishedVideo = 0;
    headerWritten = true;
    return true;
}

// Keeps about the last second of packets of stream `i` for the bitrate and frame rate queries. The
// three lists are changed together, so equal positions describe the same packet.
void FFmpegMuxer::recordStatistics(int i, int64_t pts, int64_t duration, int size, bool key)
{
    auto& times = packetTimes[size_t(i)];
    auto& sizes = packetSizes[size_t(i)];
    auto& keys = packetKeys[size_t(i)];
    // The span is last time minus first, which needs rising times, so a step back starts the
    // window afresh.
    if (!times.empty() && pts < times.back()) {
        times.clear();
        sizes.clear();
        keys.clear();
    }
    sizes.push_back(size);
    times.push_back(pts);
    keys.push_back(key);
    lastDurations[size_t(i)] = duration;
    // At most one packet leaves per call. With steps of 512 at 1/12800, 26 packets span exactly
    // one second and stay; the 27th makes it 1.04 s and pushes out the first.
    const AVRational tb = streams[size_t(i)]->timeBase;
    if (tb.num > 0 && tb.den > 0
        && av_rescale_q(times.back() - times.front(), tb, AVRational { 1, 1000000 }) > 1000000) {
        times.pop_front();
        sizes.pop_front();
        keys.pop_front();
    }
}

// Returns 0 when the packet was taken or left out because of the length bound, 1 when live output
// has stopped, and a negative AVERROR otherwise. The packet's times are converted in place, so the
// same unit must not be passed twice.
int FFmpegMuxer::writePacket(std::shared_ptr<AVData>& unit)
{
    if (!unit || !unit->packet) {
        logE(kTag, __FUNCTION__, __LINE__, "no packet to write\n");
        return AVERROR(EINVAL);
    }
    if (unit->streamIndex < 0 || size_t(unit->streamIndex) >= streams.size()) {
        logE(kTag, __FUNCTION__, __LINE__, "packet for stream %d, the file has %d streams\n", unit->streamIndex,
            int(streams.size()));
        return AVERROR(EINVAL);
    }
    if (!headerWritten || !formatContext) {
        logE(kTag, __FUNCTION__, __LINE__, "packet before the header\n");
        return AVERROR(EINVAL);
    }
    OutputStream& out = *streams[size_t(unit->streamIndex)];
    AVPacket* pkt = unit->packet;
    // Time 3 at 1/25 becomes 1536 at 1/12800.
    av_packet_rescale_ts(pkt, unit->timeBase, out.timeBase);
    pkt->stream_index = unit->streamIndex;
    // Encoders without reordering give dts = pts; keep an encoder's own decoding times.
    if (pkt->dts == AV_NOPTS_VALUE)
        pkt->dts = pkt->pts;
    // Read now because av_interleaved_write_frame takes over the packet's data and leaves the
    // packet blank, while the tallies below still need these values.
    const int64_t pts = pkt->pts;
    const int64_t duration = pkt->duration;
    const int64_t size = pkt->size;
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    if (!writerConfig.live && lengthBound > 0) {
        // Past the bound the file is cut short here: this packet and every
        // later one are left out, and the trailer and index still fit.
        const PacketTally all = packetsWritten();
        // Sums the length so far, this packet and the index including its entry. Once set, the
        // flag holds even for a smaller packet that would fit, so the file gets no gaps.
        dropping = dropping || lengthToCome() + size + indexBytesFor(all.packets + 1) > lengthBound;
        if (dropping) {
            if (droppedPackets++ == 0)
                logW(kTag, __FUNCTION__, __LINE__, "%s ends within %lld bytes: the packets from here on are left out\n",
                    url.c_str(), (long long)lengthBound);
            return 0;
        }
    }
    recordStatistics(unit->streamIndex, pts, duration, pkt->size, key);

    if (writerConfig.live) {
        // The thread has ended after a failed write, or the queue ran over.
        if (!running)
            return 1;
        std::lock_guard<std::mutex> lock(queueMutex);
        if (unit->mediaType == AVMEDIA_TYPE_AUDIO) {
            liveQueue.push_front(unit);
        } else if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
            unit->releaseFrame();
            liveQueue.push_front(unit);
        }
        // A full queue ends the live output for good: the oldest packet goes, the thread leaves
        // its loop, and later calls return 1.
        if (liveQueue.size() > 10000) {
            logD(kTag, __FUNCTION__, __LINE__, "write buffer is full for 10000 packets, drop frame\n");
            liveQueue.pop_back();
            running = false;
            return 1;
        }
        if (unit->frameIndex % 100 == 1)
            logD(kTag, __FUNCTION__, __LINE__, "write buffer have %d packets\n", int(liveQueue.size()));
        return 0;
    }

    const bool audio = out.mediaType == AVMEDIA_TYPE_AUDIO;
    logV(kTag, __FUNCTION__, __LINE__, "av_interleaved_write_frame %s pts: %d, size: %d\n", audio ? "audio" : "video",
        int(pts), pkt->size);
    // libavformat may hold the packet back to order the streams by decoding time, so success does
    // not mean its bytes are in the file yet.
    const int code = av_interleaved_write_frame(formatContext, pkt);
    if (code < 0) {
        logE(kTag, __FUNCTION__, __LINE__, "Write %s packet failed:\n", audio ? "audio" : "video");
        LOG_FFMPEG_ERROR(code);
        return code;
    }
    // End of the packet written last, in the stream's own time base; release turns it into the
    // track duration.
    out.endPts = pts + duration;
    // Only this direct path counts packets; in live mode the tallies stay at zero.
    PacketTally& tally = writtenPackets[size_t(unit->streamIndex)];
    ++tally.packets;
    tally.bytes += size;
    if (key) {
        ++tally.keyPackets;
        tally.keyBytes += size;
    }
    return 0;
}

// Body of the live thread. It shifts each kind of stream to start near zero, forces rising times
// and writes. Packets still queued when `running` goes false are not written.
void FFmpegMuxer::writePackets()
{
    int64_t lastVideo = -2, lastAudio = -2, videoOffset = 0, audioOffset = 0;
    while (running) {
        std::shared_ptr<AVData> unit;
        {
            // The lock covers only the taking of one unit, so writePacket never waits for a slow
            // network write.
            std::lock_guard<std::mutex> lock(queueMutex);
            if (!liveQueue.empty()) {
                // writePacket puts new units at the front, so the back holds the oldest.
                unit = liveQueue.back();
                liveQueue.pop_back();
            }
        }
        if (!unit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        AVPacket* pkt = unit->packet;
        if (unit->mediaType == AVMEDIA_TYPE_VIDEO) {
            if (videoOffset == 0)
                videoOffset = pkt->pts;
            pkt->pts -= videoOffset;
        } else if (unit->mediaType == AVMEDIA_TYPE_AUDIO) {
            if (audioOffset == 0) {
                audioOffset = pkt->pts;
                pkt->pts = 0;
            } else {
                pkt->pts -= audioOffset;
            }
        }
        if (!pkt->data) {
            logD(kTag, __FUNCTION__, __LINE__, "Packet buffer empty! Skip.\n");
            continue;
        }
        if (pkt->pts < 0) {
            logD(kTag, __FUNCTION__, __LINE__, "find fault packet to drop.\n");
            continue;
        }
        // From here on stream 0 is taken as the video and any other stream as sound, so live
        // output needs its video stream added first.
        if (pkt->stream_index != 0) {
            pkt->pts += liveAudioDelay;
            // Times must rise strictly, or the muxer refuses the packet. After 500, a packet at
            // 498 is moved to 501.
            if (pkt->pts <= lastAudio) {
                logD(kTag, __FUNCTION__, __LINE__,
                    "\n[writer] audio fault pts: last_pts_a %lld, dat->packet->pts %lld\n", (long long)lastAudio,
                    (long long)pkt->pts);
                pkt->pts = lastAudio + 1;
            }
            if (pkt->size <= 0) {
                logD(kTag, __FUNCTION__, __LINE__, "find fault audio packet->\n");
                continue;
            }
            lastAudio = pkt->pts;
        } else {
            if (pkt->pts <= lastVideo) {
                logD(kTag, __FUNCTION__, __LINE__,
                    "\n[writer] video fault pts: last_pts_v %lld, dat->packet->pts %lld, size %d\n",
                    (long long)lastVideo, (long long)pkt->pts, pkt->size);
                pkt->pts = lastVideo + 1;
            }
            if (pkt->size <= 0) {
                logD(kTag, __FUNCTION__, __LINE__, "find fault video packet to drop.\n");
                continue;
            }
            lastVideo = pkt->pts;
        }
        // Decoding times follow the display times, so live units have to arrive in display order.
        pkt->dts = pkt->pts;
        const bool audio = pkt->stream_index != 0;
        const int code = av_interleaved_write_frame(formatContext, pkt);
        if (code < 0) {
            logD(kTag, __FUNCTION__, __LINE__, "Write %s packet failed.\n", audio ? "audio" : "video");
            logE(kTag, __FUNCTION__, __LINE__, "Write %s packet failed:\n", audio ? "audio" : "video");
            LOG_FFMPEG_ERROR(code);
            // Tells writePacket that nobody drains the queue any more.
            running = false;
            return;
        }
    }
}

// Finishes the file and resets the object for another open. Returns true when nothing is open, so
// a repeated call does nothing, and false when the trailer, the additions or the sync failed.
bool FFmpegMuxer::release()
{
    if (!formatContext)
        return true;
    // The thread uses formatContext, so it is joined before anything is freed. The join comes
    // before the lock, because the thread takes that mutex itself. Packets still queued are
    // discarded.
    if (writerConfig.live || writerThread.joinable()) {
        running = false;
        if (writerThread.joinable())
            writerThread.join();
        std::lock_guard<std::mutex> lock(queueMutex);
        liveQueue.clear();
    }
    bool ok = true;
    const bool hasFile = !(formatContext->oformat->flags & AVFMT_NOFILE);
    if (headerWritten) {
        // Writes out the packets held for interleaving and then the index. libavformat allows it
        // only after a successful header.
        int code = av_write_trailer(formatContext);
        if (code < 0) {
            logE(kTag, __FUNCTION__, __LINE__, "Error writing trailer\n");
            LOG_FFMPEG_ERROR(code);
            ok = false;
        }
        // Closing flushes FFmpeg's buffer, so the additions below find the whole file. Our own
        // descriptor stays open for them.
        if (hasFile)
            avio_closep(&formatContext->pb);
        // Saved before the tallies are cleared, so the count outlives release; openStreams resets
        // it.
        if (!streams.empty() && firstVideoIndex >= 0)
            finishedVideo = writtenPackets[size_t(firstVideoIndex)].packets;
        if (ok && hasFile && isMovFamily(formatContext->oformat->name)) {
            Mp4AdditionOptions additions;
            additions.writeSA3D = writeSA3D;
            additions.customBoxes = customBoxes;
            for (const auto& s : streams)
                if (s->mediaType == AVMEDIA_TYPE_AUDIO)
                    additions.audioChannels.push_back(s->config.channelLayout.nb_channels);
            if (fractionalFps) {
                additions.movieTimescale = trackTimescale;
                for (const auto& s : streams) {
                    // One entry per stream, -1 for those without a duration. Sound ending at 96000
                    // in 1/48000 gives 60000 at a timescale of 30000.
                    const bool media = s->mediaType == AVMEDIA_TYPE_VIDEO || s->mediaType == AVMEDIA_TYPE_AUDIO;
                    additions.trackDurations.push_back(media && s->timeBase.num > 0
                            ? av_rescale_q(s->endPts, s->timeBase, AVRational { 1, trackTimescale })
                            : -1);
                }
            }
            additions.fillUuid = true;
            additions.uuidContent = sphericalXml;
            additions.customBoxContents = customBoxContents;
            additions.movieTime = movieTime;
            // Works through the held descriptor where there is one; output opened by URL has none
            // and goes by its address.
            const bool added
                = fileFd ? Mp4Additions::apply(fileFd.get(), url, additions) : Mp4Additions::apply(url, additions);
            if (!added) {
                logE(kTag, __FUNCTION__, __LINE__, "container additions failed for %s\n", url.c_str());
                ok = false;
            }
        }
    } else if (hasFile && formatContext->pb) {
        avio_closep(&formatContext->pb);
    }
    if (fileFd) {
        // The room held past the end goes back to the volume, and the file
        // reaches its volume before anyone is told it is finished.
        struct stat st { };
        // Cutting a file to its own length changes no data but frees the blocks allocated past its
        // end. The size is read here because the additions may have changed it.
        if (heldUpTo > 0 && (::fstat(fileFd.get(), &st) != 0 || ::ftruncate(fileFd.get(), st.st_size) != 0))
            logW(kTag, __FUNCTION__, __LINE__, "the room held past the end of %s could not be given back: %s\n",
                url.c_str(), std::strerror(errno));
        // EINVAL and EROFS come from special files, such as devices, that cannot be synced, so
        // they do not count as failures.
        if (headerWritten && ::fdatasync(fileFd.get()) != 0 && errno != EINVAL && errno != EROFS) {
            logE(kTag, __FUNCTION__, __LINE__, "%s did not reach its volume: %s\n", url.c_str(), std::strerror(errno));
            ok = false;
        }
        fileFd.reset();
    }
    heldUpTo = 0;
    lengthBound = 0;
    dropping = false;
    avformat_free_context(formatContext);
    formatContext = nullptr;
    // Others may still share these stream objects, so the pointer into the freed context must not
    // stay behind.
    for (auto& s : streams) {
        avcodec_parameters_free(&s->codecParameters);
        s->stream = nullptr;
    }
    streams.clear();
    packetSizes.clear();
    packetTimes.clear();
    packetKeys.clear();
    lastDurations.clear();
    writtenPackets.clear();
    videoIndices.clear();
    audioIndices.clear();
    streamCount = videoCount = audioCount = 0;
    firstVideoIndex = firstAudioIndex = -1;
    headerWritten = false;
    fractionalFps = false;
    trackTimescale = -1;
    return ok;
}

// Leaves both arguments untouched before the header or without a video stream, so the caller
// should set them first.
void FFmpegMuxer::getFirstVideoResolution(int& width, int& height) const
{
    if (!headerWritten || firstVideoIndex < 0 || !formatContext)
        return;
    const AVCodecParameters* par = formatContext->streams[firstVideoIndex]->codecpar;
    width = par->width;
    height = par->height;
}

// Counts the last packet's duration too: 25 packets of 1/25 s span 1 s and not 0.96 s. Returns 0
// for a bad index or an empty window.
double FFmpegMuxer::spanSeconds(int i) const
{
    if (i < 0 || size_t(i) >= packetTimes.size() || packetTimes[size_t(i)].empty())
        return 0;
    const auto& t = packetTimes[size_t(i)];
    const AVRational tb = streams[size_t(i)]->timeBase;
    if (tb.num <= 0 || tb.den <= 0)
        return 0;
    return double(av_rescale_q(t.back() + lastDurations[size_t(i)] - t.front(), tb, AVRational { 1, 1000000 })) / 1e6;
}

// Bits per second over the recent window: 125000 bytes in 1 s give 1000000. A positive span also
// proves the index valid for the lookup below.
double FFmpegMuxer::getStreamBitrate(int index) const
{
    const double span = spanSeconds(index);
    if (span <= 0)
        return 0;
    int64_t bytes = 0;
    for (int64_t s : packetSizes[size_t(index)])
        bytes += s;
    return 8.0 * double(bytes) / span;
}

double FFmpegMuxer::getOverallBitrate() const
{
    double sum = 0;
    for (size_t i = 0; i < streams.size(); ++i)
        sum += getStreamBitrate(int(i));
    return sum;
}

double FFmpegMuxer::getStreamFPS(int index) const
{
    const double span = spanSeconds(index);
    return span <= 0 ? 0 : double(packetTimes[size_t(index)].size()) / span;
}

double FFmpegMuxer::getFirstVideoFPS() const
{
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i]->mediaType == AVMEDIA_TYPE_VIDEO)
            return getStreamFPS(int(i));
    return 0;
}

size_t FFmpegMuxer::pendingLivePackets()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return liveQueue.size();
}

// A negative index sums up all streams; one past the end gives an empty tally.
FFmpegMuxer::PacketTally FFmpegMuxer::packetsWritten(int index) const
{
    if (index >= 0)
        return size_t(index) < writtenPackets.size() ? writtenPackets[size_t(index)] : PacketTally();
    PacketTally all;
    for (const PacketTally& t : writtenPackets) {
        all.packets += t.packets;
        all.bytes += t.bytes;
        all.keyPackets += t.keyPackets;
        all.keyBytes += t.keyBytes;
    }
    return all;
}

// Counts what has reached FFmpeg's output, its buffer included, but not packets held back for
// interleaving.
int64_t FFmpegMuxer::bytesWritten() const
{
    if (!formatContext || !formatContext->pb)
        return 0;
    const int64_t at = avio_tell(formatContext->pb);
    return at < 0 ? 0 : at;
}

// Estimates the size of a coming packet, preferably from those between key frames. A window of
// 9000 (key), 1000 and 1200 bytes gives 1100. 0 means too little is known.
int64_t FFmpegMuxer::recentPacketBytes(int index) const
{
    if (index < 0 || size_t(index) >= packetSizes.size() || packetSizes[size_t(index)].empty())
        return 0;
    const auto& sizes = packetSizes[size_t(index)];
    const auto& keys = packetKeys[size_t(index)];
    int64_t between = 0, betweenCount = 0, all = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        all += sizes[k];
        if (!keys[k]) {
            between += sizes[k];
            ++betweenCount;
        }
    }
    if (betweenCount > 0)
        return between / betweenCount;
    // A last second of key frames alone (its statistics start again where
    // the times go back, as reordered frames make them): the frames between
    // key frames as written so far; a stream of nothing but key frames costs
    // what they do.
    const PacketTally& tally = writtenPackets[size_t(index)];
    if (tally.packets > tally.keyPackets)
        return (tally.bytes - tally.keyBytes) / (tally.packets - tally.keyPackets);
    // A single key frame says little about what follows, so it gives 0; from two on, their average
    // in the window is used.
    return tally.keyPackets > 1 || sizes.size() > 1 ? all / int64_t(sizes.size()) : 0;
}

// 1000 packets are reckoned at 65536 + 64000 = 129536 bytes. Negative counts are taken as 0.
int64_t FFmpegMuxer::indexBytesFor(int64_t packets)
{
    // The movie box's fixed part with our additions (blank uuid, reserved
    // camera box, spatial sound) and, per packet, its entries in the sample
    // tables (size, time, offset, sync and reordering) and the few bytes a
    // packet's units grow by in the container's layout.
    constexpr int64_t kBase = 64 << 10;
    constexpr int64_t kPerPacket = 64;
    return kBase + kPerPacket * std::max<int64_t>(0, packets);
}

// Either figure can lag: the output position misses packets held for interleaving, and the sum
// misses what the container adds around them. The larger one is used.
int64_t FFmpegMuxer::lengthToCome() const
{
    return std::max(bytesWritten(), headerBytes + packetsWritten().bytes);
}

// Room held past the end is not part of this size. Output without a descriptor falls back to the
// estimate.
int64_t FFmpegMuxer::lengthOnVolume() const
{
    struct stat st { };
    return fileFd && ::fstat(fileFd.get(), &st) == 0 ? int64_t(st.st_size) : lengthToCome();
}

// Makes sure `bytes` of disk space past the present length belong to the file. Returns 0 or an
// errno value; EOPNOTSUPP covers live output, output without a descriptor and calls before the
// header.
int FFmpegMuxer::holdRoomAhead(int64_t bytes)
{
    if (!fileFd || writerConfig.live || !headerWritten)
        return EOPNOTSUPP;
    const int64_t length = lengthToCome();
    const int64_t want = length + std::max<int64_t>(0, bytes);
    if (want <= heldUpTo)
        return 0;
    // Only the missing part is asked for. With 60 MB held, a length of 20 MB and 50 MB wanted
    // ahead, just 60 to 70 MB is allocated.
    const int64_t from = std::max(length, heldUpTo);
    // Allocated past the end without changing the file's length: the file
    // grows into it, and what is left is given back at release.
    struct stat before { };
    const bool known = ::fstat(fileFd.get(), &before) == 0;
    int code = 0;
    do {
        code = ::fallocate(fileFd.get(), FALLOC_FL_KEEP_SIZE, off_t(from), off_t(want - from)) == 0 ? 0 : errno;
    } while (code == EINTR);
    if (code == 0) {
        heldUpTo = want;
        return code;
    }
    // A volume may keep what a call that failed could get (ext4 keeps all
    // it found free): that goes back, the room held before is held again,
    // and the volume is as it was before the call, as others leave it.
    struct stat after { };
    // More blocks than before the failed call mean that part of the request was kept.
    if (known && ::fstat(fileFd.get(), &after) == 0 && after.st_blocks > before.st_blocks) {
        // The truncation also drops the room held earlier, so that stretch, from the file's end to
        // heldUpTo, is allocated again.
        const int64_t end = std::max<int64_t>(heldUpTo, after.st_size);
        if (::ftruncate(fileFd.get(), after.st_size) != 0
            || (end > after.st_size
                && ::fallocate(fileFd.get(), FALLOC_FL_KEEP_SIZE, off_t(after.st_size), off_t(end - after.st_size))
                    != 0)) {
            logW(kTag, __FUNCTION__, __LINE__, "the room held past the end of %s could not be held again: %s\n",
                url.c_str(), std::strerror(errno));
            // Nothing past the end counts as held now, so a later call asks for it anew.
            heldUpTo = after.st_size;
        }
    }
    // The caller gets the first failure's code, whether or not the earlier room could be restored.
    return code;
}

// Shrinks as the file grows into the room, and is never negative.
int64_t FFmpegMuxer::roomHeldAhead() const
{
    return std::max<int64_t>(0, heldUpTo - lengthToCome());
}

// 0 or less lifts the bound. openStreams resets it, so set it after that call.
void FFmpegMuxer::endWithin(int64_t bytes)
{
    lengthBound = std::max<int64_t>(0, bytes);
}

// Call it after openStreams, when the audio stream's index and time base are known; until then the
// delay is counted in microseconds. 0.25 s at 1/48000 becomes 12000.
void FFmpegMuxer::setLiveAudioDelay(double seconds)
{
    const int idx = firstAudioIndex;
    AVRational tb { 1, 1000000 };
    if (idx >= 0 && size_t(idx) < streams.size() && streams[size_t(idx)]->timeBase.num > 0)
        tb = streams[size_t(idx)]->timeBase;
    liveAudioDelay = int64_t(std::llround(seconds * tb.den / tb.num));
}

} // namespace ffmpeg
} // namespace velmor
