/*
 * Encodes drawn frames and generated tones with FFmpeg, and reads the drawn frame numbers back
 * from decoded pictures. writeTestVideo encodes each track completely into a packet list, sets up
 * the streams, then merges the lists by decoding time and writes them to the muxer. Encoder time
 * stamps start from the track's own zero, and the start times of picture and sound are added only
 * while merging and writing. drawFrameIndex and readFrameIndex share one cell layout and must
 * change together. The remaining functions give packets without a container, find beeps in decoded
 * sound, damage files and make folders.
 */
#include "videofixture/videofixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vetest {

namespace {

// 12 value bits (10 for the index, 2 for the stream) and two reference cells.
constexpr int kValueBits = 12;
constexpr int kCells = kValueBits + 2;

// The FFmpeg free functions take the address of a pointer and null it; in these deleters that is
// only the local copy, which unique_ptr doesn't mind.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Returns false in every case, so that a caller can report and leave in one statement. FFmpeg's
// own text is added only for a negative code; the default 0 leaves `what` alone.
bool fail(std::string* error, const std::string& what, int code = 0)
{
    if (error != nullptr) {
        char text[AV_ERROR_MAX_STRING_SIZE] = { 0 };
        if (code < 0) {
            av_strerror(code, text, sizeof(text));
        }
        *error = what + (code < 0 ? std::string(": ") + text : std::string());
    }
    return false;
}

// The 10-bit format stores each sample in 16 bits, which is why flash and drawFrameIndex look at
// the depth before they write.
AVPixelFormat videoPixelFormat(const TestVideoSpec& spec)
{
    return spec.videoCodec == "prores_ks" ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P;
}

// With `globalHeader` the parameter sets go into the extradata, where toAvcc looks for them;
// without it they stay in the packets, so the stream can be decoded with no container.
CodecPtr openVideoEncoder(const TestVideoSpec& spec, bool globalHeader, std::string* error)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.videoCodec.c_str());
    if (codec == nullptr) {
        fail(error, "no encoder " + spec.videoCodec);
        return nullptr;
    }
    CodecPtr c(avcodec_alloc_context3(codec));
    c->width = spec.width;
    c->height = spec.height;
    c->pix_fmt = videoPixelFormat(spec);
    // One tick is one frame (1/30 s at 30 fps), so a frame's number serves directly as its pts.
    c->time_base = av_inv_q(spec.frameRate);
    c->framerate = spec.frameRate;
    c->gop_size = spec.gop;
    c->max_b_frames = spec.maxBFrames;
    c->thread_count = 1;
    if (globalHeader) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    if (spec.videoCodec == "libx264") {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "crf", "18", 0);
        // Scene cut detection would add key frames where the picture jumps, for instance at a
        // flash; without it they keep to the distance set by `gop`.
        av_dict_set(&options, "x264-params", "scenecut=0:log=-1", 0);
    } else if (spec.videoCodec == "libx265") {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "crf", "18", 0);
        const std::string params = "log-level=none:scenecut=0:bframes=" + std::to_string(spec.maxBFrames)
            + ":keyint=" + std::to_string(spec.gop) + ":min-keyint=" + std::to_string(spec.gop)
            + (spec.openGop ? ":open-gop=1" : "");
        av_dict_set(&options, "x265-params", params.c_str(), 0);
    }
    const int ret = avcodec_open2(c.get(), codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
    // not the opening succeeded.
    av_dict_free(&options);
    if (ret < 0) {
        fail(error, "cannot open encoder " + spec.videoCodec, ret);
        return nullptr;
    }
    return c;
}

CodecPtr openAudioEncoder(const TestVideoSpec& spec, std::string* error)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) {
        fail(error, "no AAC encoder");
        return nullptr;
    }
    CodecPtr c(avcodec_alloc_context3(codec));
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = spec.sampleRate;
    av_channel_layout_default(&c->ch_layout, spec.channels);
    c->bit_rate = 128000;
    // One tick is one sample, so encodeAudio can use the number of a frame's first sample as its
    // pts.
    c->time_base = AVRational { 1, spec.sampleRate };
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int ret = avcodec_open2(c.get(), codec, nullptr);
    if (ret < 0) {
        fail(error, "cannot open AAC encoder", ret);
        return nullptr;
    }
    return c;
}

// Collects every packet the encoder gives for one frame (or the flush).
bool encode(AVCodecContext* c, AVFrame* frame, std::vector<PacketPtr>& out, std::string* error)
{
    // A null frame starts the flush. EAGAIN below means that the encoder wants more input, EOF
    // that the flush is complete; both end the loop as success, and a call may well add no packet
    // at all.
    int ret = avcodec_send_frame(c, frame);
    if (ret < 0) {
        return fail(error, "send frame", ret);
    }
    while (true) {
        PacketPtr p(av_packet_alloc());
        ret = avcodec_receive_packet(c, p.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return true;
        }
        if (ret < 0) {
            return fail(error, "receive packet", ret);
        }
        out.push_back(std::move(p));
    }
}

// Makes the luma plane white (the chroma planes, drawn neutral, stay).
void flash(AVFrame* frame)
{
    const bool deep = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format))->comp[0].depth > 8;
    for (int y = 0; y < frame->height; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < frame->width; ++x) {
            if (deep) {
                // 235 is white in 8-bit limited range; two more bits make it 940 in 10-bit. The
                // reference cells are overwritten too, so readFrameIndex finds no contrast and
                // returns -1 for such a frame.
                reinterpret_cast<uint16_t*>(row)[x] = 235 << 2;
            } else {
                row[x] = 235;
            }
        }
    }
}

// Placeholder frames never reach the encoder. Their numbers are still used up, so with frame 3 as
// a placeholder the encoder sees the pts 0, 1, 2, 4 and the list has a packet for each time.
bool encodeVideo(
    const TestVideoSpec& spec, AVCodecContext* c, int stream, std::vector<PacketPtr>& out, std::string* error)
{
    for (int i = 0; i < spec.frames; ++i) {
        const bool placeholder
            = std::find(spec.placeholders.begin(), spec.placeholders.end(), i) != spec.placeholders.end();
        if (placeholder) {
            PacketPtr p(av_packet_alloc());
            av_new_packet(p.get(), spec.placeholderSize);
            std::memset(p->data, 0, static_cast<size_t>(spec.placeholderSize));
            p->pts = p->dts = i;
            p->duration = 1;
            out.push_back(std::move(p));
            continue;
        }
        FramePtr f(av_frame_alloc());
        f->format = c->pix_fmt;
        f->width = c->width;
        f->height = c->height;
        if (av_frame_get_buffer(f.get(), 0) < 0) {
            return fail(error, "frame buffer");
        }
        // The drawn number counts from `firstIndex`, but the pts below starts at 0: with
        // firstIndex 100, the frame with pts 2 shows 102.
        drawFrameIndex(f.get(), spec.firstIndex + i, stream);
        if (std::find(spec.beepFrames.begin(), spec.beepFrames.end(), i) != spec.beepFrames.end()) {
            flash(f.get());
        }
        f->pts = i;
        if (!encode(c, f.get(), out, error)) {
            return false;
        }
    }
    // The encoder may still hold back frames here; without the flush the last pictures would be
    // missing.
    if (!encode(c, nullptr, out, error)) {
        return false;
    }
    // Placeholders went in at their own time; keep decoding order.
    std::stable_sort(out.begin(), out.end(), [](const PacketPtr& a, const PacketPtr& b) { return a->dts < b->dts; });
    return true;
}

bool encodeAudio(const TestVideoSpec& spec, AVCodecContext* c, std::vector<PacketPtr>& out, std::string* error)
{
    // By default the sound ends with the last picture: 45 frames at 30 fps, both starts at 0, give
    // 1.5 s, or 72000 samples at 48 kHz.
    const double seconds = spec.soundSeconds >= 0
        ? spec.soundSeconds
        : spec.firstPictureSeconds + spec.frames / av_q2d(spec.frameRate) - spec.firstSoundSeconds;
    const int64_t total = std::llround(seconds * spec.sampleRate);
    // Takes a time in the recording and finds the picture shown then. At 30 fps with pictures from
    // 0 on, t = 0.18 gives 5.4, so frame 5 decides.
    auto beeping = [&](double t) {
        const double frame = (t - spec.firstPictureSeconds) * av_q2d(spec.frameRate);
        return std::find(spec.beepFrames.begin(), spec.beepFrames.end(), int(std::floor(frame)))
            != spec.beepFrames.end();
    };
    const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    for (int64_t start = 0; start < total; start += frameSize) {
        FramePtr f(av_frame_alloc());
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        // The last frame may be short: 72000 samples in frames of 1024 leave 320 for the 71st.
        // Only the last one may be, as the encoder expects full frames before it.
        f->nb_samples = static_cast<int>(std::min<int64_t>(frameSize, total - start));
        if (av_frame_get_buffer(f.get(), 0) < 0) {
            return fail(error, "audio buffer");
        }
        for (int ch = 0; ch < spec.channels; ++ch) {
            auto* samples = reinterpret_cast<float*>(f->data[ch]);
            for (int s = 0; s < f->nb_samples; ++s) {
                // Counting from the recording's zero instead of the first sample keeps beeps on
                // their pictures when the sound starts early or late.
                const double t = spec.firstSoundSeconds + static_cast<double>(start + s) / spec.sampleRate;
                if (spec.beepFrames.empty()) {
                    // Each channel has its own pitch, 440 Hz for the first and 880 Hz for the
                    // second, so swapped channels can be told apart.
                    samples[s] = static_cast<float>(0.25 * std::sin(2 * M_PI * 440.0 * (ch + 1) * t));
                } else {
                    samples[s] = beeping(t) ? static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * t)) : 0.f;
                }
            }
        }
        f->pts = start;
        if (!encode(c, f.get(), out, error)) {
            return false;
        }
    }
    if (!encode(c, nullptr, out, error)) {
        return false;
    }
    if (spec.soundGapLength > 0) {
        // Whole packets are dropped after encoding and the others keep their pts, which makes the
        // gap. The small tolerance puts a packet that begins exactly on an edge on the right side
        // despite rounding: at the start it is dropped, at the end it is kept.
        const auto inGap = [&](const PacketPtr& p) {
            const double t = spec.firstSoundSeconds + av_q2d(c->time_base) * double(p->pts);
            return t >= spec.soundGapSeconds - 1e-9 && t < spec.soundGapSeconds + spec.soundGapLength - 1e-9;
        };
        out.erase(std::remove_if(out.begin(), out.end(), inGap), out.end());
    }
    if (spec.aacTrailer) {
        // Numbering follows the removal of the gap, so the numbers run on without a jump even
        // where the time stamps have one. Packet 3 carries 768, stored as 00 00 00 00 00 00 03 00.
        int64_t n = 0;
        for (PacketPtr& p : out) {
            const int size = p->size;
            PacketPtr longer(av_packet_alloc());
            av_new_packet(longer.get(), size + 11);
            // Carries time stamps, duration and flags over; the later sorting and writing rely on
            // them.
            av_packet_copy_props(longer.get(), p.get());
            std::memcpy(longer->data, p->data, static_cast<size_t>(size));
            longer->data[size] = 0x40;
            longer->data[size + 1] = 0x84;
            longer->data[size + 2] = 0x00;
            AV_WB64(longer->data + size + 3, static_cast<uint64_t>(n * 256));
            ++n;
            p = std::move(longer);
        }
    }
    return true;
}

// Splits an Annex B byte stream into its NAL units.
std::vector<std::pair<const uint8_t*, size_t>> nalUnits(const uint8_t* data, size_t size)
{
    std::vector<std::pair<const uint8_t*, size_t>> units;
    size_t i = 0;
    auto startCode
        = [&](size_t at) { return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1; };
    while (i < size && !startCode(i)) {
        ++i;
    }
    while (i < size) {
        i += 3;
        size_t end = i;
        while (end < size && !startCode(end)) {
            ++end;
        }
        size_t trimmed = end;
        // Zeros are trimmed only where another start code follows; at the end of the buffer they
        // are kept. In 00 00 00 01 67 AA 00 00 00 01 68 the next start code is found at offset 7,
        // and the zero at offset 6 is cut, which leaves 67 AA.
        while (trimmed > i && data[trimmed - 1] == 0 && end < size) {
            --trimmed; // the zero byte of a four-byte start code
        }
        units.emplace_back(data + i, trimmed - i);
        i = end;
    }
    return units;
}

// Length-prefixed H.264, as camera files store it; placeholders stay as they are.
void toLengthPrefixed(AVPacket* p)
{
    // Neither form holds a start code, so conversion would turn four zero bytes into an empty
    // packet.
    if (p->size == 0 || (p->size == 4 && AV_RB32(p->data) == 0)) {
        return;
    }
    std::vector<uint8_t> out;
    for (const auto& nal : nalUnits(p->data, static_cast<size_t>(p->size))) {
        const uint32_t n = static_cast<uint32_t>(nal.second);
        // The length is big-endian and excludes its own four bytes: a unit of 300 bytes gets 00 00
        // 01 2C in front.
        out.push_back(static_cast<uint8_t>(n >> 24));
        out.push_back(static_cast<uint8_t>(n >> 16));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), nal.first, nal.first + nal.second);
    }
    PacketPtr copy(av_packet_alloc());
    av_new_packet(copy.get(), static_cast<int>(out.size()));
    std::memcpy(copy->data, out.data(), out.size());
    // The properties must be copied before the unref, which resets them in `p` together with the
    // data.
    av_packet_copy_props(copy.get(), p);
    av_packet_unref(p);
    av_packet_move_ref(p, copy.get());
}

// avcC record from Annex B SPS and PPS.
bool toAvcc(AVCodecParameters* par)
{
    const uint8_t* sps = nullptr;
    size_t spsSize = 0;
    const uint8_t* pps = nullptr;
    size_t ppsSize = 0;
    for (const auto& nal : nalUnits(par->extradata, static_cast<size_t>(par->extradata_size))) {
        if (nal.second == 0) {
            continue;
        }
        // The low five bits of the first byte are the H.264 unit type: 7 is an SPS, 8 a PPS. If
        // there are several of a kind, the last one is used.
        if ((nal.first[0] & 0x1F) == 7) {
            sps = nal.first;
            spsSize = nal.second;
        } else if ((nal.first[0] & 0x1F) == 8) {
            pps = nal.first;
            ppsSize = nal.second;
        }
    }
    if (sps == nullptr || pps == nullptr || spsSize < 4) {
        return false;
    }
    // Bytes 1 to 3 of the SPS are profile, compatibility flags and level, hence the minimum of
    // four bytes above. The low bits of 0xFF announce 4-byte lengths, which must match
    // toLengthPrefixed, and those of 0xE1 announce one SPS.
    std::vector<uint8_t> avcc
        = { 1, sps[1], sps[2], sps[3], 0xFF, 0xE1, static_cast<uint8_t>(spsSize >> 8), static_cast<uint8_t>(spsSize) };
    avcc.insert(avcc.end(), sps, sps + spsSize);
    avcc.push_back(1);
    avcc.push_back(static_cast<uint8_t>(ppsSize >> 8));
    avcc.push_back(static_cast<uint8_t>(ppsSize));
    avcc.insert(avcc.end(), pps, pps + ppsSize);
    // `sps` and `pps` point into this extradata, so it can be freed only now that both are copied.
    // FFmpeg requires the zeroed padding behind the new block.
    av_freep(&par->extradata);
    par->extradata = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, avcc.data(), avcc.size());
    par->extradata_size = static_cast<int>(avcc.size());
    return true;
}

} // namespace

// Needs an 8-bit or 10-bit planar frame with buffers already allocated and a width of at least 14
// pixels, one for each cell.
void drawFrameIndex(AVFrame* frame, int index, int stream)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const bool deep = desc->comp[0].depth > 8;
    const int shift = deep ? 2 : 0;
    const int w = frame->width;
    const int h = frame->height;
    // Ten bits of index and two of stream: index 5 in stream 1 gives 1029. Higher indices wrap, so
    // 1030 is drawn as 6.
    const int value = (index & 0x3FF) | ((stream & 3) << 10);
    const int cellW = w / kCells;
    const int patternH = h * 3 / 4;
    auto put = [&](int plane, int x, int y, int v) {
        uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
        if (deep) {
            reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v << shift);
        } else {
            row[x] = static_cast<uint8_t>(v);
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v;
            if (y < patternH) {
                // Cell 0 on the left holds the lowest bit. The clamp gives leftover columns to the
                // last cell: at width 230 a cell is 16 wide, and x = 229 would otherwise fall into
                // a cell 14 that doesn't exist.
                const int cell = std::min(x / cellW, kCells - 1);
                bool bright;
                if (cell < kValueBits) {
                    bright = ((value >> cell) & 1) != 0;
                } else {
                    bright = cell == kValueBits; // reference: bright, then dark
                }
                v = bright ? 200 : 40;
            } else {
                v = 60 + ((x + 3 * index) % 120); // moving gradient
            }
            put(0, x, y, v);
        }
    }
    // Rounds up, so that the last chroma column or row of an odd-sized picture is filled too.
    const int cw = AV_CEIL_RSHIFT(w, desc->log2_chroma_w);
    const int ch = AV_CEIL_RSHIFT(h, desc->log2_chroma_h);
    for (int plane = 1; plane <= 2; ++plane) {
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                put(plane, x, y, 128);
            }
        }
    }
}

// Cell positions come from the picture's own size, so a scaled picture can be read, but a cropped
// or turned one can't. Below 56 columns a cell would have fewer than four pixels.
int readFrameIndex(const cv::Mat& luma, int* stream)
{
    if (luma.empty() || luma.channels() != 1 || luma.cols < kCells * 4) {
        return -1;
    }
    cv::Mat grey;
    luma.convertTo(grey, CV_64F);
    const int cellW = luma.cols / kCells;
    const int patternH = luma.rows * 3 / 4;
    auto cellMean = [&](int cell) {
        // Averages only the middle half of a cell in both directions, away from edges blurred by
        // compression or scaling. In a 224 x 112 picture, cell 0 is read from columns 4 to 11 and
        // rows 21 to 62.
        const cv::Rect inner(cell * cellW + cellW / 4, patternH / 4, cellW / 2, patternH / 2);
        return cv::mean(grey(inner))[0];
    };
    const double bright = cellMean(kValueBits);
    const double dark = cellMean(kValueBits + 1);
    // A ratio works for 8-bit and 16-bit samples alike. Drawn levels of 200 and 40 pass easily,
    // while an evenly lit picture fails.
    if (bright <= dark * 1.5) {
        return -1;
    }
    // Measuring the threshold in the same picture allows for changed brightness: 200 and 40 give
    // 120, and 180 and 60 give 120 as well, but 100 and 20 give 60.
    const double threshold = (bright + dark) / 2;
    int value = 0;
    for (int bit = 0; bit < kValueBits; ++bit) {
        if (cellMean(bit) > threshold) {
            value |= 1 << bit;
        }
    }
    if (stream != nullptr) {
        *stream = value >> 10;
    }
    return value & 0x3FF;
}

int readFrameIndexBgr(const cv::Mat& bgr, int* stream)
{
    if (bgr.empty() || bgr.channels() < 3) {
        return -1;
    }
    std::vector<cv::Mat> channels;
    cv::split(bgr, channels);
    return readFrameIndex(channels[1], stream); // green follows luma closely
}

bool encodeVideoPackets(const TestVideoSpec& spec, std::vector<EncodedPacket>& packets, std::string* error)
{
    CodecPtr c = openVideoEncoder(spec, false, error);
    if (!c) {
        return false;
    }
    std::vector<PacketPtr> out;
    if (!encodeVideo(spec, c.get(), 0, out, error)) {
        return false;
    }
    // Cleared only after encoding has succeeded, so a failure leaves the caller's list as it was.
    packets.clear();
    for (const PacketPtr& p : out) {
        EncodedPacket e;
        e.pts = p->pts;
        e.dts = p->dts;
        e.duration = p->duration;
        e.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        e.data.assign(p->data, p->data + p->size);
        packets.push_back(std::move(e));
    }
    return true;
}

bool writeTestVideo(const std::string& path, const TestVideoSpec& spec, std::string* error)
{
    AVFormatContext* oc = nullptr;
    int ret = avformat_alloc_output_context2(&oc, nullptr, spec.container.c_str(), path.c_str());
    if (ret < 0 || oc == nullptr) {
        return fail(error, "no muxer " + spec.container, ret);
    }
    // Closes the output and frees the context on every return below, including the successful one,
    // where the trailer is already written.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(oc, [](AVFormatContext* s) {
        if (s->pb != nullptr) {
            avio_closep(&s->pb);
        }
        avformat_free_context(s);
    });

    struct Track {
        CodecPtr codec;
        AVStream* stream = nullptr;
        std::vector<PacketPtr> packets;
    };
    std::vector<Track> tracks;
    // Each stream is encoded anew with its own number in the picture, so a reader that picks the
    // wrong stream can be found out.
    for (int v = 0; v < spec.videoStreams; ++v) {
        Track t;
        t.codec = openVideoEncoder(spec, true, error);
        if (!t.codec || !encodeVideo(spec, t.codec.get(), v, t.packets, error)) {
            return false;
        }
        tracks.push_back(std::move(t));
    }
    if (spec.audio) {
        Track t;
        t.codec = openAudioEncoder(spec, error);
        if (!t.codec || !encodeAudio(spec, t.codec.get(), t.packets, error)) {
            return false;
        }
        tracks.push_back(std::move(t));
    }
    for (Track& t : tracks) {
        t.stream = avformat_new_stream(oc, nullptr);
        avcodec_parameters_from_context(t.stream->codecpar, t.codec.get());
        t.stream->time_base = t.codec->time_base;
        if (spec.rotation != 0 && &t == &tracks.front()) {
            uint8_t* matrix = av_stream_new_side_data(t.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
            if (matrix == nullptr) {
                return fail(error, "no memory for the display matrix");
            }
            // The matrix of a clip shown turned clockwise: a portrait phone clip has (0, 1, -1, 0) for 90.
            av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), double(spec.rotation));
        }
        if (t.codec->codec_id == AV_CODEC_ID_H264) {
            // Store length-prefixed NAL units ourselves, so that the muxer
            // keeps placeholder packets byte for byte.
            if (!toAvcc(t.stream->codecpar)) {
                // Reached when the extradata has no SPS or PPS. The packets are converted only
                // after the header, since both must describe the same storage form.
                return fail(error, "no SPS/PPS in the H.264 headers");
            }
            for (PacketPtr& p : t.packets) {
                toLengthPrefixed(p.get());
            }
        }
        if (t.codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            t.stream->avg_frame_rate = spec.frameRate;
        }
    }
    if (!spec.comment.empty()) {
        av_dict_set(&oc->metadata, "comment", spec.comment.c_str(), 0);
    }
    ret = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        return fail(error, "cannot create " + path, ret);
    }
    AVDictionary* options = nullptr;
    if (spec.faststart) {
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    // Streams, metadata and the open output must be complete before this call. The muxer may
    // replace a stream's time_base here, so packets can be rescaled only afterwards.
    ret = avformat_write_header(oc, &options);
    av_dict_free(&options);
    if (ret < 0) {
        return fail(error, "write header", ret);
    }
    // Merge the tracks by decoding time.
    struct Item {
        double time;
        size_t track;
        size_t index;
    };
    std::vector<Item> order;
    for (size_t t = 0; t < tracks.size(); ++t) {
        for (size_t i = 0; i < tracks[t].packets.size(); ++i) {
            const bool video = tracks[t].codec->codec_type == AVMEDIA_TYPE_VIDEO;
            // Seconds make the tracks comparable: video dts 15 at 1/30 and audio dts 24000 at
            // 1/48000 both give 0.5. The stable sort then keeps the track added first, the video,
            // in front.
            order.push_back({ av_q2d(tracks[t].codec->time_base) * tracks[t].packets[i]->dts
                    + (video ? spec.firstPictureSeconds : spec.firstSoundSeconds),
                t, i });
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const Item& a, const Item& b) { return a.time < b.time; });
    for (const Item& item : order) {
        Track& t = tracks[item.track];
        AVPacket* p = t.packets[item.index].get();
        p->stream_index = t.stream->index;
        // With a stream time base of 1/15360, for example, dts 15 at 1/30 becomes 7680.
        av_packet_rescale_ts(p, t.codec->time_base, t.stream->time_base);
        const double first
            = t.codec->codec_type == AVMEDIA_TYPE_VIDEO ? spec.firstPictureSeconds : spec.firstSoundSeconds;
        if (first > 0) {
            // The start time is added in the stream's units, so it must follow the rescaling. A
            // start of 0.5 s is 500000 microseconds, or 7680 ticks of 1/15360.
            const int64_t late
                = av_rescale_q(std::llround(first * 1000000.0), AVRational { 1, 1000000 }, t.stream->time_base);
            p->pts += late;
            p->dts += late;
        }
        // Takes over the packet's data and leaves `p` blank, so its time stamps can't be read
        // after this.
        ret = av_interleaved_write_frame(oc, p);
        if (ret < 0) {
            return fail(error, "write packet", ret);
        }
    }
    // Flushes packets the muxer still holds for interleaving and completes the file, so it must
    // run before the guard closes the output.
    ret = av_write_trailer(oc);
    if (ret < 0) {
        return fail(error, "write trailer", ret);
    }
    return true;
}

std::vector<long> beepOnsets(const float* sound, size_t count, long gap)
{
    std::vector<long> onsets;
    long last = -1;
    for (size_t k = 0; k < count; ++k) {
        if (std::fabs(sound[k]) > 0.1f) {
            // `last` moves with every loud sample, so the quiet moments where the tone crosses
            // zero don't split a beep as long as `gap` is longer. With gap 100, loud samples at
            // 10, 12 and 500 give the onsets 10 and 500.
            if (last < 0 || long(k) - last > gap) {
                onsets.push_back(long(k));
            }
            last = long(k);
        }
    }
    return onsets;
}

bool damageFile(const std::string& path, uint64_t offset, uint64_t count)
{
    // Opening for reading as well as writing keeps the existing contents and fails for a missing
    // file instead of creating one.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
        return false;
    }
    file.seekp(static_cast<std::streamoff>(offset));
    for (uint64_t i = 0; i < count; ++i) {
        // The bytes depend only on their position in the damaged stretch (17, 168, 63 and so on),
        // so each run damages a file in the same way.
        file.put(static_cast<char>((i * 151 + 17) & 0xFF));
    }
    return static_cast<bool>(file);
}

std::string makeTempDir(const std::string& name)
{
    std::error_code ec;
    // The process id keeps test programs that run side by side apart. Within one process, a second
    // call with the same name empties the folder of the first.
    const auto base = std::filesystem::temp_directory_path(ec) / ("ve_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(base, ec);
    std::filesystem::create_directories(base, ec);
    return base.string();
}

} // namespace vetest
