#include "media_io/ffmpeg/opencvwrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/velog.h"
#include "media_io/ffmpeg/avdata.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velmor {
namespace ffmpeg {

namespace {

const char* kModule = "OpencvWrapper";
// Same size in and out, so the filter only matters for chroma upsampling.
const int kScaleFlags = SWS_BICUBIC;

void logFFmpegError(const char* function, int line, int code)
{
    logE(kModule, function, line, "FFmpeg Error %d: %s\n", code, avErrorText(code).c_str());
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

int roundInt(float value)
{
    return static_cast<int>(std::round(value));
}

bool isFullRangeFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P
        || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// The matrix and range a frame is converted with: the frame's own, else the stream's, else BT.709
// limited range.
AVColorSpace effectiveSpace(const AVFrame* frame, AVColorSpace stream)
{
    const AVColorSpace own = frame != nullptr ? frame->colorspace : AVCOL_SPC_UNSPECIFIED;
    const AVColorSpace s = own != AVCOL_SPC_UNSPECIFIED ? own : stream;
    return s == AVCOL_SPC_UNSPECIFIED || s == AVCOL_SPC_RGB || s == AVCOL_SPC_RESERVED ? AVCOL_SPC_BT709 : s;
}

AVColorRange effectiveRange(const AVFrame* frame, AVColorRange stream)
{
    if (frame != nullptr && isFullRangeFormat(frame->format))
        return AVCOL_RANGE_JPEG;
    const AVColorRange own = frame != nullptr ? frame->color_range : AVCOL_RANGE_UNSPECIFIED;
    const AVColorRange r = own != AVCOL_RANGE_UNSPECIFIED ? own : stream;
    return r == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

// Tells swscale the matrix and range of a YUV source (it assumes BT.601 otherwise); RGB output is full range.
bool setSourceColours(SwsContext* ctx, const AVFrame* src, AVColorRange range, AVColorSpace space)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 || desc->nb_components < 3) {
        return true;
    }
    const int* wanted = sws_getCoefficients(effectiveSpace(src, space));
    const int wantedRange = effectiveRange(src, range) == AVCOL_RANGE_JPEG ? 1 : 0;
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0;
    int dstRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    if (sws_getColorspaceDetails(ctx, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) < 0) {
        return false;
    }
    if (inv != nullptr && std::memcmp(inv, wanted, 4 * sizeof(int)) == 0 && srcRange == wantedRange) {
        return true; // a cached scaler already set up for this frame
    }
    return sws_setColorspaceDetails(ctx, wanted, wantedRange, table, dstRange, brightness, contrast, saturation) >= 0;
}

// Converts the unit's frame to a packed BGR24 or BGR48LE picture in image, with the frame's matrix and range.
bool scaleToBgr(AVData& unit, AVPixelFormat target, AVColorRange range, AVColorSpace space, SwsContext* scaler,
    SwsContext** cachedScaler)
{
    const AVFrame* src = unit.frame;
    const int w = src->width;
    const int h = src->height;
    SwsContext* owned = nullptr;
    SwsContext* ctx = scaler;
    if (ctx == nullptr) {
        if (cachedScaler != nullptr) {
            *cachedScaler = sws_getCachedContext(*cachedScaler, w, h, static_cast<AVPixelFormat>(src->format), w, h,
                target, kScaleFlags, nullptr, nullptr, nullptr);
            ctx = *cachedScaler;
        } else {
            owned = sws_getContext(
                w, h, static_cast<AVPixelFormat>(src->format), w, h, target, kScaleFlags, nullptr, nullptr, nullptr);
            ctx = owned;
        }
    }
    if (ctx == nullptr || !setSourceColours(ctx, src, range, space)) {
        if (owned != nullptr) {
            sws_freeContext(owned);
        }
        logFFmpegError(__FUNCTION__, __LINE__, AVERROR(EINVAL));
        return false;
    }
    const int type = target == AV_PIX_FMT_BGR48LE ? CV_16UC3 : CV_8UC3;
    cv::Mat picture(h, w, type);
    uint8_t* rows[4] = { picture.data, nullptr, nullptr, nullptr };
    int strides[4] = { static_cast<int>(picture.step[0]), 0, 0, 0 };
    // The picture's memory is 64-byte aligned; with a width that is a multiple
    // of 16 pixels every row starts on a 16-byte boundary, and swscale writes
    // the rows straight into it. Other widths need the padded rows of a frame
    // of FFmpeg's own layout (the vector code's results differ without them),
    // and are copied from there.
    FramePtr padded;
    int ret = 0;
    if (w % 16 != 0) {
        padded.reset(av_frame_alloc());
        ret = padded ? 0 : AVERROR(ENOMEM);
        if (ret == 0) {
            padded->format = target;
            padded->width = w;
            padded->height = h;
            ret = av_frame_get_buffer(padded.get(), 0);
        }
        if (ret >= 0) {
            rows[0] = padded->data[0];
            strides[0] = padded->linesize[0];
        }
    }
    if (ret >= 0) {
        ret = sws_scale(ctx, src->data, src->linesize, 0, h, rows, strides);
    }
    if (owned != nullptr) {
        sws_freeContext(owned);
    }
    if (ret < 0) {
        logFFmpegError(__FUNCTION__, __LINE__, ret);
        return false;
    }
    if (padded) {
        cv::Mat(h, w, type, padded->data[0], static_cast<size_t>(padded->linesize[0])).copyTo(picture);
    }
    unit.image = picture;
    return true;
}

// The matrix a stream's colour space tag names; untagged and unknown streams are BT.709.
void lumaWeights(AVColorSpace space, float& kr, float& kb)
{
    switch (space) {
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        kr = 0.2627f;
        kb = 0.0593f;
        break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        kr = 0.299f;
        kb = 0.114f;
        break;
    case AVCOL_SPC_SMPTE240M:
        kr = 0.212f;
        kb = 0.087f;
        break;
    case AVCOL_SPC_FCC:
        kr = 0.30f;
        kb = 0.11f;
        break;
    default:
        kr = 0.2126f;
        kb = 0.0722f;
        break;
    }
}

// Offsets and spans of Y and chroma codes at a bit depth: limited range puts black at 16 << (bits - 8),
// white at 235 << (bits - 8) and the chroma extremes at 16 and 240 << (bits - 8); full range spans every code.
struct CodeRange {
    float top; // largest code
    float yOffset;
    float ySpan;
    float cOffset;
    float cSpan;
};

CodeRange codeRange(int bits, bool fullRange)
{
    const float top = float((1 << bits) - 1);
    const float step = float(1 << (bits - 8));
    if (fullRange)
        return { top, 0.f, top, 128.f * step, top };
    return { top, 16.f * step, 219.f * step, 128.f * step, 224.f * step };
}

} // namespace

YuvMatrix YuvMatrix::forward(AVColorSpace space, AVColorRange range, int bits)
{
    float kr;
    float kb;
    lumaWeights(space, kr, kb);
    const float kg = 1.f - kr - kb;
    const CodeRange c = codeRange(bits, range == AVCOL_RANGE_JPEG);
    const float ys = c.ySpan / c.top;
    const float cb = c.cSpan / c.top / (2.f * (1.f - kb));
    const float cr = c.cSpan / c.top / (2.f * (1.f - kr));
    // Rows Y, Cb, Cr over the columns R, G, B.
    return { { { kr * ys, kg * ys, kb * ys }, { -kr * cb, -kg * cb, (1.f - kb) * cb },
                 { (1.f - kr) * cr, -kg * cr, -kb * cr } },
        { c.yOffset, c.cOffset, c.cOffset } };
}

YuvMatrix YuvMatrix::inverse(AVColorSpace space, AVColorRange range, int bits)
{
    float kr;
    float kb;
    lumaWeights(space, kr, kb);
    const float kg = 1.f - kr - kb;
    const CodeRange c = codeRange(bits, range == AVCOL_RANGE_JPEG);
    const float ys = c.top / c.ySpan;
    const float cs = c.top / c.cSpan;
    // Rows R, G, B over the columns Y, Cb, Cr (after the offsets are taken off).
    return { { { ys, 0.f, 2.f * (1.f - kr) * cs },
                 { ys, -2.f * (1.f - kb) * kb / kg * cs, -2.f * (1.f - kr) * kr / kg * cs },
                 { ys, 2.f * (1.f - kb) * cs, 0.f } },
        { c.yOffset, c.cOffset, c.cOffset } };
}

namespace {

bool isHardwareFormat(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0;
}

void packV210Group(const int y[6], const int cb[3], const int cr[3], unsigned int* out)
{
    auto c = [](int v) { return static_cast<unsigned int>(std::clamp(v, 0, 1023)); };
    out[0] = c(cb[0]) | (c(y[0]) << 10) | (c(cr[0]) << 20);
    out[1] = c(y[1]) | (c(cb[1]) << 10) | (c(y[2]) << 20);
    out[2] = c(cr[1]) | (c(y[3]) << 10) | (c(cb[2]) << 20);
    out[3] = c(y[4]) | (c(cr[2]) << 10) | (c(y[5]) << 20);
}

void unpackV210Group(const unsigned int* in, int y[6], int cb[3], int cr[3])
{
    auto f = [](unsigned int word, int shift) { return static_cast<int>((word >> shift) & 0x3FF); };
    cb[0] = f(in[0], 0);
    y[0] = f(in[0], 10);
    cr[0] = f(in[0], 20);
    y[1] = f(in[1], 0);
    cb[1] = f(in[1], 10);
    y[2] = f(in[1], 20);
    cr[1] = f(in[2], 0);
    y[3] = f(in[2], 10);
    cb[2] = f(in[2], 20);
    y[4] = f(in[3], 0);
    cr[2] = f(in[3], 10);
    y[5] = f(in[3], 20);
}

} // namespace

bool OpencvWrapper::makeVideoMat(
    std::shared_ptr<AVData>& unit, AVColorRange range, AVColorSpace space, SwsContext* scaler)
{
    return makeVideoMatImpl(unit, range, space, scaler, nullptr);
}

bool OpencvWrapper::makeVideoMat(
    std::shared_ptr<AVData>& unit, AVColorRange range, AVColorSpace space, SwsContext** cachedScaler)
{
    return makeVideoMatImpl(unit, range, space, nullptr, cachedScaler);
}

bool OpencvWrapper::makeVideoMatImpl(std::shared_ptr<AVData>& unit, AVColorRange range, AVColorSpace space,
    SwsContext* scaler, SwsContext** cachedScaler)
{
    if (!unit || unit->decoded == 0 || unit->frame == nullptr || unit->frame->data[0] == nullptr) {
        return false;
    }
    AVFrame* frame = unit->frame;
    const int w = frame->width;
    const int h = frame->height;
    unit->pixelFormat = frame->format;
    if (isHardwareFormat(frame->format)) {
        return true; // hardware surfaces are handed on as they are
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (desc == nullptr || w <= 0 || h <= 0) {
        return false;
    }
    // The sample depth comes from the format, not from the line size, which
    // may carry padding.
    const bool deep = desc->comp[0].depth > 8;
    const int codec = unit->codecId;

    if (codec == AV_CODEC_ID_RAWVIDEO || codec == AV_CODEC_ID_PNG || codec == AV_CODEC_ID_GIF) {
        if (frame->format == AV_PIX_FMT_BGRA || frame->format == AV_PIX_FMT_RGBA) {
            const int stride = frame->linesize[0];
            cv::Mat picture;
            if (stride < 0) {
                // data[0] already points at the top row; rows go up in memory.
                picture.create(h, w, CV_8UC4);
                for (int r = 0; r < h; ++r) {
                    std::memcpy(picture.ptr(r), frame->data[0] + static_cast<ptrdiff_t>(r) * stride,
                        static_cast<size_t>(w) * 4);
                }
            } else {
                picture = cv::Mat(h, w, CV_8UC4, frame->data[0], static_cast<size_t>(stride));
            }
            if (frame->format == AV_PIX_FMT_RGBA) {
                // Into new memory: the frame's buffer may be shared (the reader keeps the
                // last frame to repeat it) and keeps its RGBA pixels.
                cv::Mat bgra;
                cv::cvtColor(picture, bgra, cv::COLOR_RGBA2BGRA);
                unit->image = bgra;
            } else {
                unit->image = stride < 0 || stride == 4 * w ? picture : picture.clone();
            }
            return true;
        }
        return scaleToBgr(*unit, AV_PIX_FMT_BGR24, range, space, scaler, cachedScaler);
    }

    if (codec == AV_CODEC_ID_PRORES && frame->format == AV_PIX_FMT_UYVY422) {
        // The platform decoder hands ProRes out as v210 rows.
        const int words = frame->linesize[0] / 4;
        if (outputLayout == 1) {
            // Every row must hold the 16 bytes of each group of six pixels it is unpacked from.
            if (w < 6 || frame->linesize[0] < (w + 5) / 6 * 16) {
                logE(kModule, __FUNCTION__, __LINE__, "rows of %d bytes hold no v210 picture %d pixels wide\n",
                    frame->linesize[0], w);
                return false;
            }
            cv::Mat picture(h, w, CV_16UC3);
            for (int r = 0; r < h; ++r) {
                v2102rgb(
                    reinterpret_cast<unsigned int*>(frame->data[0] + static_cast<ptrdiff_t>(r) * frame->linesize[0]), 1,
                    w, picture.ptr<unsigned short>(r), effectiveSpace(frame, space), effectiveRange(frame, range));
            }
            unit->image = picture;
        } else {
            unit->image = cv::Mat(h, words, CV_32SC1, frame->data[0], static_cast<size_t>(frame->linesize[0]));
        }
        return true;
    }

    if (outputLayout == 1) {
        const bool out16 = (deep && bitDepthMode == 0) || bitDepthMode == 2;
        if (!scaleToBgr(*unit, out16 ? AV_PIX_FMT_BGR48LE : AV_PIX_FMT_BGR24, range, space, scaler, cachedScaler)) {
            return false;
        }
        if (out16 && deep && sampleScaling != 1) {
            // Back to 10-bit values: a shift, so that 65535 gives 1023.
            cv::Mat& img = unit->image;
            for (int r = 0; r < img.rows; ++r) {
                unsigned short* p = img.ptr<unsigned short>(r);
                for (int i = 0; i < img.cols * 3; ++i) {
                    p[i] = static_cast<unsigned short>(p[i] >> 6);
                }
            }
        }
        return true;
    }
    if (outputLayout != 0) {
        return true;
    }

    // YUV planes as the decoder made them.
    const int depth = deep ? CV_16U : CV_8U;
    const int cw = AV_CEIL_RSHIFT(w, desc->log2_chroma_w);
    const int ch = AV_CEIL_RSHIFT(h, desc->log2_chroma_h);
    const cv::Mat luma(h, w, CV_MAKETYPE(depth, 1), frame->data[0], static_cast<size_t>(frame->linesize[0]));
    if (desc->nb_components >= 3 && frame->data[1] != nullptr && frame->data[2] != nullptr
        && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        const cv::Mat u(ch, cw, CV_MAKETYPE(depth, 1), frame->data[1], static_cast<size_t>(frame->linesize[1]));
        const cv::Mat v(ch, cw, CV_MAKETYPE(depth, 1), frame->data[2], static_cast<size_t>(frame->linesize[2]));
        if (deep && bitDepthMode == 1) {
            luma.convertTo(unit->planeY, CV_8U, 1.0 / 4.0);
            u.convertTo(unit->planeU, CV_8U, 1.0 / 4.0);
            v.convertTo(unit->planeV, CV_8U, 1.0 / 4.0);
        } else if (deep && sampleScaling == 1) {
            unit->planeY = luma * 64.0;
            unit->planeU = u * 64.0;
            unit->planeV = v * 64.0;
        } else {
            unit->planeY = luma;
            unit->planeU = u;
            unit->planeV = v;
        }
        return true;
    }
    if (desc->nb_components >= 3 && frame->data[1] != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        const cv::Mat uv(ch, cw, CV_MAKETYPE(depth, 2), frame->data[1], static_cast<size_t>(frame->linesize[1]));
        if (deep && bitDepthMode == 1) {
            luma.convertTo(unit->planeY, CV_8U, 1.0 / 256.0);
            uv.convertTo(unit->planeUV, CV_8UC2, 1.0 / 256.0);
        } else if (!deep || sampleScaling == 1) {
            unit->planeY = luma;
            unit->planeUV = uv;
        } else {
            unit->planeY = luma / 64.0;
            unit->planeUV = uv / 64.0;
        }
        return true;
    }
    // Single-plane layouts (grey, packed YUV or RGB): the first plane as luma.
    unit->planeY = luma;
    return true;
}

void OpencvWrapper::makeAVFrame(std::shared_ptr<AVData>& unit, AVColorSpace space, bool hardware, AVColorRange range)
{
    if (!unit || unit->frame == nullptr || hardware) {
        return;
    }
    AVFrame* frame = unit->frame;
    const int w = unit->width;
    const int h = unit->height;
    if (unit->image.empty()) {
        if (unit->planeY.empty() || unit->codecId == AV_CODEC_ID_PRORES) {
            return;
        }
        frame->data[0] = unit->planeY.data;
        frame->linesize[0] = static_cast<int>(unit->planeY.step[0]);
        if (!unit->planeU.empty()) {
            frame->data[1] = unit->planeU.data;
            frame->linesize[1] = static_cast<int>(unit->planeU.step[0]);
        }
        if (!unit->planeV.empty()) {
            frame->data[2] = unit->planeV.data;
            frame->linesize[2] = static_cast<int>(unit->planeV.step[0]);
        }
        if (!unit->planeUV.empty()) {
            frame->data[1] = unit->planeUV.data;
            frame->linesize[1] = static_cast<int>(unit->planeUV.step[0]);
        }
    } else if (unit->codecId == AV_CODEC_ID_PRORES) {
        cv::Mat& img = unit->image;
        if (img.type() == CV_16UC3) {
            const int padded = (img.cols + 47) / 48 * 48;
            cv::Mat words(img.rows, padded / 6 * 4, CV_32SC1, cv::Scalar(0));
            rgb2v210(img.ptr<unsigned short>(), img.rows, img.cols, padded, static_cast<int>(img.step[0] / 2),
                static_cast<int>(words.step[0] / 4), reinterpret_cast<unsigned int*>(words.data), space);
            img = words;
        } else if (img.type() == CV_8UC3) {
            cv::Mat bytes(img.rows, 2 * img.cols, CV_8UC1, cv::Scalar(0));
            rgb22vuy(img.data, img.rows, img.cols, static_cast<int>(img.step[0]), bytes.data, space);
            img = bytes;
        }
        frame->data[0] = img.data;
        frame->linesize[0] = static_cast<int>(img.step[0]);
    } else {
        cv::Mat& img = unit->image;
        const int format = unit->pixelFormat;
        const bool toYuv420 = format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_YUV420P;
        if (img.channels() > 1 && toYuv420 && ((img.cols | img.rows) & 1) != 0) {
            // 4:2:0 needs even sizes; OpenCV would throw on an odd one.
            logE(kModule, __FUNCTION__, __LINE__, "cannot convert a %dx%d picture to 4:2:0\n", img.cols, img.rows);
            frame->width = w;
            frame->height = h;
            frame->format = unit->pixelFormat;
            return;
        }
        if (img.channels() > 1) {
            if (format == AV_PIX_FMT_BGR0) {
                cv::cvtColor(img, img, cv::COLOR_BGR2BGRA);
            } else if (toYuv420 && img.type() == CV_8UC3) {
                // With the matrix and range the stream is tagged with.
                cv::Mat out;
                bgrToYuv420(img, out, format == AV_PIX_FMT_NV12, space, range);
                img = out;
            }
        }
        if (!img.isContinuous()) {
            img = img.clone();
        }
        // The plane table below needs this many bytes in the picture.
        size_t needed = 0;
        const size_t wh = static_cast<size_t>(std::max(w, 0)) * static_cast<size_t>(std::max(h, 0));
        switch (format) {
        case AV_PIX_FMT_YUV420P:
            needed = wh + wh / 2;
            break;
        case AV_PIX_FMT_NV12:
            needed = wh + wh / 2;
            break;
        case AV_PIX_FMT_YUV420P10LE:
            needed = 3 * wh;
            break;
        case AV_PIX_FMT_BGR0:
            needed = 4 * wh;
            break;
        case AV_PIX_FMT_P010LE:
            needed = 3 * wh;
            break;
        default:
            break;
        }
        if (needed == 0 || img.total() * img.elemSize() < needed) {
            if (needed != 0) {
                logE(kModule, __FUNCTION__, __LINE__, "picture of %dx%d too small for a %dx%d frame\n", img.cols,
                    img.rows, w, h);
            }
        } else {
            uint8_t* start = img.data;
            switch (format) {
            case AV_PIX_FMT_YUV420P:
                frame->data[0] = start;
                frame->data[1] = start + wh;
                frame->data[2] = start + wh + wh / 4;
                frame->linesize[0] = w;
                frame->linesize[1] = w / 2;
                frame->linesize[2] = w / 2;
                break;
            case AV_PIX_FMT_NV12:
                frame->data[0] = start;
                frame->data[1] = start + wh;
                frame->linesize[0] = w;
                frame->linesize[1] = w;
                break;
            case AV_PIX_FMT_YUV420P10LE:
                frame->data[0] = start;
                frame->data[1] = start + 2 * wh;
                frame->data[2] = start + 2 * wh + wh / 2;
                frame->linesize[0] = 2 * w;
                frame->linesize[1] = w;
                frame->linesize[2] = w;
                break;
            case AV_PIX_FMT_BGR0:
                frame->data[0] = start;
                frame->linesize[0] = 4 * w;
                break;
            case AV_PIX_FMT_P010LE:
                frame->data[0] = start;
                frame->data[1] = start + 2 * wh;
                frame->linesize[0] = 2 * w;
                frame->linesize[1] = 2 * w;
                break;
            default:
                break;
            }
        }
    }
    frame->width = w;
    frame->height = h;
    frame->format = unit->pixelFormat;
}

void bgr_to_yuv_NV12(cv::Mat& bgr, cv::Mat& out)
{
    cv::cvtColor(bgr, out, cv::COLOR_BGR2YUV_I420);
    if (!out.isContinuous()) {
        out = out.clone();
    }
    const size_t n = out.total() / 6;
    uint8_t* cb = out.data + 4 * n;
    const uint8_t* cr = cb + n;
    std::vector<uint8_t> interleaved(2 * n);
    for (size_t i = 0; i < n; ++i) {
        interleaved[2 * i] = cb[i];
        interleaved[2 * i + 1] = cr[i];
    }
    std::memcpy(cb, interleaved.data(), interleaved.size());
}

void bgrToYuv420(const cv::Mat& bgr, cv::Mat& out, bool nv12, AVColorSpace space, AVColorRange range)
{
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols % 2 == 0 && bgr.rows % 2 == 0);
    const YuvMatrix m = YuvMatrix::forward(space, range, 8);
    // Rows Y, Cb, Cr over the columns B, G, R and the offset.
    const cv::Matx34f k(m.k[0][2], m.k[0][1], m.k[0][0], m.offset[0], m.k[1][2], m.k[1][1], m.k[1][0], m.offset[1],
        m.k[2][2], m.k[2][1], m.k[2][0], m.offset[2]);
    const int w = bgr.cols;
    const int h = bgr.rows;
    out.create(h * 3 / 2, w, CV_8UC1);
    cv::Mat luma(h, w, CV_8UC1, out.data);
    cv::transform(bgr, luma, cv::Matx14f(k.row(0)));
    // Chroma of each 2x2 block from the block's mean colour.
    cv::Mat mean;
    bgr.convertTo(mean, CV_32FC3);
    cv::resize(mean, mean, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
    cv::Mat chromaF;
    cv::transform(
        mean, chromaF, cv::Matx<float, 2, 4>(k(1, 0), k(1, 1), k(1, 2), k(1, 3), k(2, 0), k(2, 1), k(2, 2), k(2, 3)));
    uint8_t* planes = out.data + static_cast<size_t>(w) * static_cast<size_t>(h);
    if (nv12) {
        cv::Mat interleaved(h / 2, w / 2, CV_8UC2, planes);
        chromaF.convertTo(interleaved, CV_8UC2);
    } else {
        cv::Mat chroma;
        chromaF.convertTo(chroma, CV_8UC2);
        const size_t quarter = static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2);
        cv::Mat split[2] = { cv::Mat(h / 2, w / 2, CV_8UC1, planes), cv::Mat(h / 2, w / 2, CV_8UC1, planes + quarter) };
        cv::split(chroma, split);
    }
}

void rgb22vuy(const unsigned char* bgr, int height, int width, int step, unsigned char* out, AVColorSpace space)
{
    if (bgr == nullptr || out == nullptr || width <= 0 || height <= 0) {
        return;
    }
    const YuvMatrix m = YuvMatrix::forward(space, AVCOL_RANGE_MPEG, 8);
    auto clamp8 = [](float v) { return static_cast<unsigned char>(std::clamp(roundInt(v), 0, 255)); };
    const size_t outStep = static_cast<size_t>(width) * 2;
    for (int r = 0; r < height; ++r) {
        const unsigned char* src = bgr + static_cast<ptrdiff_t>(r) * step;
        unsigned char* dst = out + static_cast<size_t>(r) * outStep;
        for (int j = 0; j < width; ++j) {
            const float b = src[3 * j];
            const float g = src[3 * j + 1];
            const float rr = src[3 * j + 2];
            dst[2 * j + 1] = clamp8(m.k[0][0] * rr + m.k[0][1] * g + m.k[0][2] * b + m.offset[0]);
            if (j % 2 == 0) {
                dst[2 * j] = clamp8(m.k[1][0] * rr + m.k[1][1] * g + m.k[1][2] * b + m.offset[1]);
                if (j + 1 < width) {
                    dst[2 * j + 2] = clamp8(m.k[2][0] * rr + m.k[2][1] * g + m.k[2][2] * b + m.offset[2]);
                }
            }
        }
    }
}

void rgb2v210(const unsigned short* bgr, int height, int width, int paddedWidth, int srcStride, int dstStride,
    unsigned int* out, AVColorSpace space)
{
    if (bgr == nullptr || out == nullptr || height < 1 || paddedWidth < 6) {
        return;
    }
    const YuvMatrix m = YuvMatrix::forward(space, AVCOL_RANGE_MPEG, 10);
    const int groups = paddedWidth / 6;
    for (int r = 0; r < height; ++r) {
        const unsigned short* src = bgr + static_cast<ptrdiff_t>(r) * srcStride;
        unsigned int* dst = out + static_cast<ptrdiff_t>(r) * dstStride;
        for (int g = 0; g < groups; ++g) {
            int y[6];
            int cb[3];
            int cr[3];
            for (int k = 0; k < 6; ++k) {
                const int px = g * 6 + k;
                float b = 0.f;
                float gg = 0.f;
                float rr = 0.f;
                if (px < width) {
                    b = src[3 * px];
                    gg = src[3 * px + 1];
                    rr = src[3 * px + 2];
                }
                y[k] = roundInt(m.k[0][0] * rr + m.k[0][1] * gg + m.k[0][2] * b + m.offset[0]);
                if (k % 2 == 0) {
                    cb[k / 2] = roundInt(m.k[1][0] * rr + m.k[1][1] * gg + m.k[1][2] * b + m.offset[1]);
                    cr[k / 2] = roundInt(m.k[2][0] * rr + m.k[2][1] * gg + m.k[2][2] * b + m.offset[2]);
                }
            }
            packV210Group(y, cb, cr, dst + 4 * g);
        }
    }
}

void v2102rgb(unsigned int* v210, int height, int width, unsigned short* bgr, AVColorSpace space, AVColorRange range)
{
    if (v210 == nullptr || bgr == nullptr || width < 6 || height < 1) {
        return;
    }
    const YuvMatrix m = YuvMatrix::inverse(space, range, 10);
    const int groups = (width + 5) / 6;
    for (int r = 0; r < height; ++r) {
        const unsigned int* row = v210 + (static_cast<int64_t>(width) * r / 6) * 4;
        unsigned short* dst = bgr + static_cast<ptrdiff_t>(r) * width * 3;
        for (int g = 0; g < groups; ++g) {
            int y[6];
            int cb[3];
            int cr[3];
            unpackV210Group(row + 4 * g, y, cb, cr);
            for (int k = 0; k < 6; ++k) {
                const int px = g * 6 + k;
                if (px >= width) {
                    break;
                }
                const float yy = static_cast<float>(y[k]) - m.offset[0];
                const float u = static_cast<float>(cb[k / 2]) - m.offset[1];
                const float v = static_cast<float>(cr[k / 2]) - m.offset[2];
                const float R = m.k[0][0] * yy + m.k[0][1] * u + m.k[0][2] * v;
                const float G = m.k[1][0] * yy + m.k[1][1] * u + m.k[1][2] * v;
                const float B = m.k[2][0] * yy + m.k[2][1] * u + m.k[2][2] * v;
                // Out-of-range results are clamped to 10 bits before scaling.
                auto store = [](float value) {
                    return static_cast<unsigned short>(std::clamp(roundInt(value), 0, 1023) * 64);
                };
                dst[3 * px] = store(B);
                dst[3 * px + 1] = store(G);
                dst[3 * px + 2] = store(R);
            }
        }
    }
}

static void planarToV210(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v, cv::Mat& out, bool chroma420)
{
    if (y.empty() || y.type() != CV_16UC1 || u.type() != CV_16UC1 || v.type() != CV_16UC1) {
        out.release();
        return;
    }
    const int width = y.cols;
    const int words = (width + 47) / 48 * 48 * 2 / 3;
    out = cv::Mat(y.rows, words, CV_32SC1, cv::Scalar(0));
    for (int i = 0; i < y.rows; ++i) {
        const int ci = chroma420 ? i / 2 : i;
        const unsigned short* yr = y.ptr<unsigned short>(i);
        const unsigned short* ur = ci < u.rows ? u.ptr<unsigned short>(ci) : nullptr;
        const unsigned short* vr = ci < v.rows ? v.ptr<unsigned short>(ci) : nullptr;
        unsigned int* dst = out.ptr<unsigned int>(i);
        for (int j = 0, g = 0; j < width; j += 6, ++g) {
            // Samples beyond the row (a width that is not a multiple of 6) are 0.
            int yy[6];
            int cb[3];
            int cr[3];
            for (int k = 0; k < 6; ++k) {
                yy[k] = j + k < width ? yr[j + k] : 0;
            }
            for (int k = 0; k < 3; ++k) {
                const int c = j / 2 + k;
                cb[k] = (ur != nullptr && c < u.cols) ? ur[c] : 0;
                cr[k] = (vr != nullptr && c < v.cols) ? vr[c] : 0;
            }
            packV210Group(yy, cb, cr, dst + 4 * g);
        }
    }
}

void yuv422planar_to_v210(cv::Mat y, cv::Mat u, cv::Mat v, cv::Mat& out)
{
    planarToV210(y, u, v, out, false);
}

void yuv420planar_to_v210(cv::Mat y, cv::Mat u, cv::Mat v, cv::Mat& out)
{
    planarToV210(y, u, v, out, true);
}

} // namespace ffmpeg
} // namespace velmor
