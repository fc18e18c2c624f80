/*
 * Compresses packed 4:2:2 pictures (2vuy or v210) into ProRes 422 frames with FFmpeg's prores_ks
 * encoder. init builds a complete session and installs it only when each step has succeeded;
 * encode needs that session. Each encode call unpacks the picture into 10-bit planes, resizes them
 * if the coded size differs, sends the frame and copies the resulting packet to the caller's
 * buffer. The frames and the packet are reused from call to call. The bit budget query opens a
 * temporary encoder of its own and leaves the session alone.
 */
#include "media_io/ffmpeg/proresencoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>

namespace {

// prores_ks profile names by flavour; null for codes that are not ProRes 422 flavours.
const char* profileOf(uint32_t codecType)
{
    switch (codecType) {
    case proresFourcc("apco"):
        return "proxy";
    case proresFourcc("apcs"):
        return "lt";
    case proresFourcc("apcn"):
        return "standard";
    case proresFourcc("apch"):
        return "hq";
    default:
        return nullptr;
    }
}

// The FFmpeg free functions used by the first three deleters take the address of the pointer and
// null it, here just the deleter's own copy. sws_freeContext takes the pointer itself.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Building the word from bytes gives the same value on any host byte order and needs no alignment
// of the source row.
inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

// The compression session: a prores_ks context, the unpacked source picture and, when the coded
// size differs from the source size, a scaler.
class ProResSession {
public:
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVFrame, FrameDeleter> planar; // source size, yuv422p10le
    std::unique_ptr<AVFrame, FrameDeleter> coded; // coded size when scaling
    std::unique_ptr<SwsContext, ScaleDeleter> scaler;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    // Counts in ticks of the codec time base. It advances before the send, so a timestamp is not
    // reused even when the send fails.
    int64_t nextPts = 0;
};

// Defaulted here, after ProResSession is complete, so that m_session is destroyed where the full
// type is known.
ProResEncoder::ProResEncoder() = default;
ProResEncoder::~ProResEncoder() = default;

// Returns -1 for a non-positive width or an unsupported format, which init uses as its format
// check. v210 packs six pixels into 16 bytes and a partial group takes a whole one: 1280 pixels
// need 214 groups, or 3424 bytes. Padding to 48 pixels is accepted but not required.
long ProResEncoder::minimumBytesPerRow(uint32_t pixelFormat, int width)
{
    if (width <= 0)
        return -1;
    if (pixelFormat == proresFourcc("2vuy"))
        return 2L * width;
    if (pixelFormat == proresFourcc("v210"))
        return (long(width) + 5) / 6 * 16;
    return -1;
}

// Reads back the budget prores_ks picks for this flavour and size, without encoding anything.
// Returns 0 on any failure; init treats a budget of 0 as the encoder's own choice.
int ProResEncoder::flavourBitsPerMacroblock(uint32_t codecType, int width, int height)
{
    const char* profile = profileOf(codecType);
    const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
    // An odd width is refused because 4:2:2 stores one chroma pair for two pixels.
    if (!profile || !codec || width <= 0 || height <= 0 || (width & 1) != 0)
        return 0;
    std::unique_ptr<AVCodecContext, CodecDeleter> c(avcodec_alloc_context3(codec));
    if (!c)
        return 0;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV422P10LE;
    c->time_base = AVRational { 1, 30 };
    c->thread_count = 1;
    int64_t bits = 0;
    // The encoder works its budget out as it opens.
    if (av_opt_set(c->priv_data, "profile", profile, 0) < 0 || avcodec_open2(c.get(), codec, nullptr) < 0
        || av_opt_get_int(c->priv_data, "bits_per_mb", 0, &bits) < 0)
        return 0;
    return int(bits);
}

// status carries the first error through the steps below, each of which runs only while it is 0,
// so all failures meet at one exit and the local session frees whatever was built.
bool ProResEncoder::init(const SourceFormat& source, const EncodeFormat& encode)
{
    // The old session goes first, so after a failed init encode reports an error instead of using
    // outdated settings.
    m_session.reset();
    const char* profile = profileOf(encode.codecType);
    int status = 0;
    auto session = std::make_unique<ProResSession>();
    const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
    // The source width may be odd, since encode handles a lone last column; the coded width may
    // not.
    if (!profile || minimumBytesPerRow(source.pixelFormat, source.width) < 0 || source.height <= 0 || encode.width <= 0
        || encode.height <= 0 || (encode.width & 1) != 0) {
        status = AVERROR(EINVAL);
    } else if (!codec) {
        status = AVERROR_ENCODER_NOT_FOUND;
    } else {
        session->codec.reset(avcodec_alloc_context3(codec));
        session->planar.reset(av_frame_alloc());
        session->packet.reset(av_packet_alloc());
        if (!session->codec || !session->planar || !session->packet) {
            status = AVERROR(ENOMEM);
        }
    }
    if (status == 0) {
        AVCodecContext* c = session->codec.get();
        c->width = encode.width;
        c->height = encode.height;
        c->pix_fmt = AV_PIX_FMT_YUV422P10LE;
        c->time_base = AVRational { 1, 30 };
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVColorSpace(encode.colorSpace);
        c->color_primaries = AVColorPrimaries(encode.colorPrimaries);
        c->color_trc = AVColorTransferCharacteristic(encode.colorTransfer);
        // Slice threads only: a frame comes out of the call that took it in.
        c->thread_type = FF_THREAD_SLICE;
        // Zero lets FFmpeg choose the number of threads.
        c->thread_count = 0;
        // Private options have to be set before avcodec_open2, because the encoder derives its
        // tables and budget while opening.
        status = av_opt_set(c->priv_data, "profile", profile, 0);
        if (status == 0 && encode.bitsPerMacroblock > 0)
            status = av_opt_set_int(c->priv_data, "bits_per_mb", encode.bitsPerMacroblock, 0);
        if (status == 0)
            status = avcodec_open2(c, codec, nullptr);
    }
    if (status == 0) {
        // Format and size must be set before the buffer is requested. FFmpeg may pad the rows, so
        // encode steps by linesize and not by width.
        AVFrame* p = session->planar.get();
        p->format = AV_PIX_FMT_YUV422P10LE;
        p->width = source.width;
        p->height = source.height;
        status = av_frame_get_buffer(p, 0);
    }
    // Both sides of the scaler use the same pixel format, so it only resizes. With equal sizes
    // scaler and coded stay null, and encode sends the planar frame directly.
    if (status == 0 && (source.width != encode.width || source.height != encode.height)) {
        session->coded.reset(av_frame_alloc());
        session->scaler.reset(sws_getContext(source.width, source.height, AV_PIX_FMT_YUV422P10LE, encode.width,
            encode.height, AV_PIX_FMT_YUV422P10LE, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!session->coded || !session->scaler) {
            status = AVERROR(ENOMEM);
        } else {
            session->coded->format = AV_PIX_FMT_YUV422P10LE;
            session->coded->width = encode.width;
            session->coded->height = encode.height;
            status = av_frame_get_buffer(session->coded.get(), 0);
        }
    }
    if (status != 0) {
        std::printf("Encoder create error %d\n", status);
        std::fflush(stdout);
        return false;
    }
    m_source = source;
    m_encode = encode;
    m_session = std::move(session);
    return true;
}

// size stays 0 on every failure. The destination must have room for bytesPerRow times the source
// height, the limit applied to the packet below.
bool ProResEncoder::encode(char* picture, int bytesPerRow, char* destination, unsigned long& size)
{
    size = 0;
    if (!picture || bytesPerRow < minimumBytesPerRow(m_source.pixelFormat, m_source.width) || !destination) {
        std::printf("Cannot create input buffer\n");
        std::fflush(stdout);
        return false;
    }
    // A failed init leaves m_source from an earlier success, so the row check above can pass
    // without a session.
    if (!m_session) {
        std::printf("Encode frame failed %d\n", AVERROR(EINVAL));
        std::fflush(stdout);
        return false;
    }
    ProResSession& s = *m_session;
    // The encoder may still hold a reference to the previous picture's buffer. This gives the
    // frame a buffer of its own before the planes are overwritten.
    int status = av_frame_make_writable(s.planar.get());
    if (status == 0) {
        AVFrame* f = s.planar.get();
        const int w = m_source.width;
        for (int row = 0; row < m_source.height; ++row) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(picture) + size_t(row) * size_t(bytesPerRow);
            uint16_t* y = reinterpret_cast<uint16_t*>(f->data[0] + size_t(row) * size_t(f->linesize[0]));
            uint16_t* cb = reinterpret_cast<uint16_t*>(f->data[1] + size_t(row) * size_t(f->linesize[1]));
            uint16_t* cr = reinterpret_cast<uint16_t*>(f->data[2] + size_t(row) * size_t(f->linesize[2]));
            if (m_source.pixelFormat == proresFourcc("2vuy")) {
                // Each four bytes are Cb Y Cr Y for two pixels. Shifting left by 2 turns 8-bit
                // codes into 10-bit ones: 16 becomes 64 and 235 becomes 940.
                for (int x = 0; x < w; x += 2) {
                    const uint8_t* q = in + 2 * x;
                    cb[x / 2] = uint16_t(q[0] << 2);
                    y[x] = uint16_t(q[1] << 2);
                    if (x + 1 < w) {
                        cr[x / 2] = uint16_t(q[2] << 2);
                        y[x + 1] = uint16_t(q[3] << 2);
                    } else {
                        // With an odd width the row may end after the last Cb and Y: 3 pixels take
                        // 6 bytes, so q[2] would be byte 6, past the row. Cr gets the neutral
                        // 10-bit value instead.
                        cr[x / 2] = 512;
                    }
                }
            } else {
                // v210: Cb0 Y0 Cr0 | Y1 Cb2 Y2 | Cr2 Y3 Cb4 | Y4 Cr4 Y5, per six pixels.
                for (int x = 0; x < w; x += 6) {
                    const uint8_t* q = in + size_t(x / 6) * 16;
                    uint16_t v[12];
                    for (int k = 0; k < 4; ++k) {
                        const uint32_t word = le32(q + 4 * k);
                        // Samples fill a word from its low bits up, ten bits each; the top two
                        // bits are unused.
                        v[3 * k] = uint16_t(word & 0x3ff);
                        v[3 * k + 1] = uint16_t((word >> 10) & 0x3ff);
                        v[3 * k + 2] = uint16_t((word >> 20) & 0x3ff);
                    }
                    // In stream order luma takes the odd positions, while Cb and Cr alternate on
                    // the even ones.
                    const uint16_t ys[6] = { v[1], v[3], v[5], v[7], v[9], v[11] };
                    const uint16_t cbs[3] = { v[0], v[4], v[8] };
                    const uint16_t crs[3] = { v[2], v[6], v[10] };
                    // The last group may be partial. For width 1280 it starts at x = 1278 and
                    // stores two luma samples and one chroma pair. All 16 bytes are still read,
                    // which the rounded-up row minimum covers.
                    for (int k = 0; k < 6 && x + k < w; ++k)
                        y[x + k] = ys[k];
                    for (int k = 0; k < 3 && x + 2 * k < w; ++k) {
                        cb[x / 2 + k] = cbs[k];
                        cr[x / 2 + k] = crs[k];
                    }
                }
            }
        }
    }
    AVFrame* toEncode = s.planar.get();
    if (status == 0 && s.scaler) {
        status = av_frame_make_writable(s.coded.get());
        if (status == 0)
            status = sws_scale_frame(s.scaler.get(), s.coded.get(), s.planar.get());
        // Success may be reported as a positive value, while the steps below test for exactly 0.
        status = status < 0 ? status : 0;
        toEncode = s.coded.get();
    }
    if (status == 0) {
        toEncode->pts = s.nextPts++;
        // The frame header carries the colour tags of the frame, not of the context.
        toEncode->color_range = AVCOL_RANGE_MPEG;
        toEncode->colorspace = AVColorSpace(m_encode.colorSpace);
        toEncode->color_primaries = AVColorPrimaries(m_encode.colorPrimaries);
        toEncode->color_trc = AVColorTransferCharacteristic(m_encode.colorTransfer);
        status = avcodec_send_frame(s.codec.get(), toEncode);
    }
    if (status != 0) {
        std::printf("Encode frame failed %d\n", status);
        std::fflush(stdout);
        return false;
    }
    // One packet is expected for each frame sent. A request for more input also counts as a
    // failure here.
    status = avcodec_receive_packet(s.codec.get(), s.packet.get());
    if (status != 0) {
        std::printf("encode error %d\n", status);
        std::fflush(stdout);
        return false;
    }
    // The limit is the size of the uncompressed input: 5120-byte v210 rows and 1080 lines allow
    // 5529600 bytes. A larger packet is dropped whole, never truncated.
    const unsigned long capacity = (unsigned long)bytesPerRow * (unsigned long)m_source.height;
    const unsigned long length = (unsigned long)s.packet->size;
    bool done = false;
    if (length <= capacity) {
        std::memcpy(destination, s.packet->data, length);
        size = length;
        done = true;
    } else {
        std::printf("compressed frame of %lu bytes does not fit %lu\n", length, capacity);
        std::fflush(stdout);
    }
    // Releases the packet's data in both outcomes, leaving the packet itself ready for the next
    // call.
    av_packet_unref(s.packet.get());
    return done;
}
