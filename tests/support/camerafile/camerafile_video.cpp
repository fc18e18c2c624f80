/*
 * Encodes a short synthetic video into an MP4 with FFmpeg, and appends raw bytes to an existing
 * file. encodeTestVideo prepares muxer, encoder and stream in the order the libraries need, then
 * passes frames one at a time to encodeAndWrite, which moves the finished packets into the muxer.
 * A last call with a null frame empties the encoder before the trailer is written. The contexts,
 * the frame and the packet sit in unique_ptrs with matching deleters, so an early return through
 * fail releases whatever exists by then.
 */
#include "support/camerafile/camerafile_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <fstream>
#include <memory>

namespace vetest {
namespace camerafile {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* c) const
    {
        // avformat_free_context does not close the output file, so that happens first. pb is still
        // null when setup stopped before avio_open.
        if (c && c->pb) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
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

// Returns false in all cases, so a caller can report and leave in one statement. FFmpeg's own text
// is added only for a negative code.
bool fail(std::string* error, const std::string& step, int code = 0)
{
    if (error) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        if (code < 0) {
            av_strerror(code, text, sizeof(text));
        }
        *error = step + (code < 0 ? std::string(": ") + text : std::string());
    }
    return false;
}

// Sends a frame (or null to drain) and writes every packet that comes out.
int encodeAndWrite(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVFrame* frame, AVPacket* packet)
{
    int ret = avcodec_send_frame(codec, frame);
    if (ret < 0) {
        return ret;
    }
    for (;;) {
        ret = avcodec_receive_packet(codec, packet);
        // EAGAIN means the encoder wants another frame, EOF that draining is complete; both end
        // the loop as success.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return 0;
        }
        if (ret < 0) {
            return ret;
        }
        // Must precede the rescale: at 30 fps with a stream time base of 1/15360, this 1 becomes
        // 512.
        if (packet->duration == 0) {
            packet->duration = 1; // one frame in the codec's time base
        }
        // avformat_write_header may replace the stream's time base, so it is read from the stream
        // here, not assumed equal to the codec's.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        ret = av_interleaved_write_frame(format, packet);
        if (ret < 0) {
            return ret;
        }
    }
}

} // namespace

bool encodeTestVideo(const std::string& path, const EncodedVideoSpec& spec, std::string* error)
{
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* encoder = avcodec_find_encoder_by_name(spec.encoder.c_str());
    if (!encoder) {
        return fail(error, "no encoder " + spec.encoder);
    }
    AVFormatContext* rawFormat = nullptr;
    int ret = avformat_alloc_output_context2(&rawFormat, nullptr, "mp4", path.c_str());
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if (ret < 0 || !format) {
        return fail(error, "output context", ret);
    }
    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(encoder));
    if (!codec) {
        return fail(error, "codec context");
    }
    codec->width = spec.width;
    codec->height = spec.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which lets the loop below use the frame index as pts.
    codec->time_base = AVRational { 1, spec.fps };
    codec->framerate = AVRational { spec.fps, 1 };
    codec->gop_size = spec.gop;
    codec->max_b_frames = 0;
    // Has to be set before avcodec_open2, so that the codec headers land in extradata, where the
    // MP4 muxer looks for them.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* codecOptions = nullptr;
    if (spec.encoder == "libx264") {
        av_dict_set(&codecOptions, "preset", "ultrafast", 0);
        // Without scene-cut detection key frames follow gop alone: 10 frames with a gop of 5 give
        // key frames at 0 and 5.
        av_dict_set(&codecOptions, "x264-params", "scenecut=0", 0);
    }
    ret = avcodec_open2(codec.get(), encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (ret < 0) {
        return fail(error, "open encoder", ret);
    }
    AVStream* stream = avformat_new_stream(format.get(), nullptr);
    if (!stream) {
        return fail(error, "new stream");
    }
    stream->time_base = codec->time_base;
    // Copied after the encoder is opened, because opening fills in the extradata.
    ret = avcodec_parameters_from_context(stream->codecpar, codec.get());
    if (ret < 0) {
        return fail(error, "stream parameters", ret);
    }
    ret = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        return fail(error, "open " + path, ret);
    }
    AVDictionary* muxOptions = nullptr;
    if (spec.fragmented) {
        av_dict_set(&muxOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    ret = avformat_write_header(format.get(), &muxOptions);
    av_dict_free(&muxOptions);
    if (ret < 0) {
        return fail(error, "write header", ret);
    }

    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!frame || !packet) {
        return fail(error, "frame or packet");
    }
    frame->format = codec->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    ret = av_frame_get_buffer(frame.get(), 0);
    if (ret < 0) {
        return fail(error, "frame buffer", ret);
    }
    for (int i = 0; i < spec.frames; ++i) {
        // The encoder may still hold a reference to the previous picture; this gives the frame its
        // own buffer before it is overwritten.
        ret = av_frame_make_writable(frame.get());
        if (ret < 0) {
            return fail(error, "writable frame", ret);
        }
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                // Rows are linesize bytes apart, which can exceed the width. Pixel (10, 3) of
                // frame 2 gets 10 + 6 + 8 = 24; larger sums wrap at 256.
                frame->data[0][y * frame->linesize[0] + x] = uint8_t((x + y * 2 + i * 4) & 0xFF);
            }
        }
        for (int y = 0; y < spec.height / 2; ++y) {
            for (int x = 0; x < spec.width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + x);
                frame->data[2][y * frame->linesize[2] + x] = uint8_t(64 + y + i);
            }
        }
        frame->pts = i;
        ret = encodeAndWrite(codec.get(), format.get(), stream, frame.get(), packet.get());
        if (ret < 0) {
            return fail(error, "encode frame", ret);
        }
    }
    ret = encodeAndWrite(codec.get(), format.get(), stream, nullptr, packet.get());
    if (ret < 0) {
        return fail(error, "drain encoder", ret);
    }
    ret = av_write_trailer(format.get());
    if (ret < 0) {
        return fail(error, "write trailer", ret);
    }
    return true;
}

bool appendBoxes(const std::string& path, const std::string& boxes)
{
    // Append mode leaves existing bytes in place. If the open fails, the write does nothing and
    // the result is false.
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file.write(boxes.data(), static_cast<std::streamsize>(boxes.size()));
    return static_cast<bool>(file);
}

} // namespace camerafile
} // namespace vetest
