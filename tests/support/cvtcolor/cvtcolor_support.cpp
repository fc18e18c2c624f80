/*
 * Gives the colour conversion tests a reference made with libswscale, along with test pictures, an
 * error measure and OpenGL helpers. swsToRgb and swsFromRgb describe cv::Mat planes as pointers
 * and strides and share convert, which sets matrix and range for either direction. Deep formats
 * use 16-bit RGB, others 8-bit. knownColourBlocks supplies pictures, and psnr8 scores two results
 * against each other.
 */
#include "cvtcolor/cvtcolor_support.h"

// Must be defined before the GL headers, which declare the extension functions only when it is
// set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace vetest {

// The GL formats follow from the Mat's type. If creation or upload fails, the caller gets a
// default-constructed texture.
velmor::Texture uploadTexture(const cv::Mat& img, unsigned filter)
{
    velmor::Texture t;
    GLenum internal = 0, format = 0, type = 0;
    velmor::getGLParamsFromMatType(img.type(), internal, format, type, false);
    if (!t.init(GL_TEXTURE_2D, img.cols, img.rows, internal, format, type, GL_CLAMP_TO_EDGE, filter) || !t.setData(img))
        return velmor::Texture();
    return t;
}

velmor::FrameBuffer makeTarget(int cols, int rows, unsigned internalFormat, unsigned format, unsigned type)
{
    velmor::FrameBuffer fb;
    if (!fb.init(GL_TEXTURE_2D, cols, rows, internalFormat, format, type, GL_CLAMP_TO_EDGE, GL_NEAREST))
        return velmor::FrameBuffer();
    return fb;
}

// 1 selects BT.2020 and 2 BT.601; any other value falls back to BT.709.
int swsColorspace(int colorSpace)
{
    return colorSpace == 1 ? SWS_CS_BT2020 : colorSpace == 2 ? SWS_CS_ITU601 : SWS_CS_ITU709;
}

namespace {

bool convert(const uint8_t* const src[4], const int srcStride[4], AVPixelFormat srcFmt, uint8_t* const dst[4],
    const int dstStride[4], AVPixelFormat dstFmt, int w, int h, int colorSpace, bool fullRange, bool toRgb)
{
    // Source and target have the same size, so only the format changes and subsampled chroma is
    // resampled.
    SwsContext* c = sws_getContext(
        w, h, srcFmt, w, h, dstFmt, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!c)
        return false;
    const int* table = sws_getCoefficients(swsColorspace(colorSpace));
    // RGB is always full range; the YUV side takes the asked range.
    const int srcRange = toRgb ? int(fullRange) : 1;
    const int dstRange = toRgb ? 1 : int(fullRange);
    // Brightness 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point,
    // leaves the picture unadjusted.
    sws_setColorspaceDetails(c, table, srcRange, table, dstRange, 0, 1 << 16, 1 << 16);
    const int rows = sws_scale(c, src, srcStride, 0, h, dst, dstStride);
    sws_freeContext(c);
    // sws_scale returns the number of rows written, so a short or negative result counts as
    // failure.
    return rows == h;
}

} // namespace

bool swsToRgb(const std::vector<cv::Mat>& planes, int pixFmt, int colorSpace, bool fullRange, cv::Mat& rgb)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pixFmt));
    if (!d || planes.empty())
        return false;
    const bool deep = d->comp[0].depth > 8;
    const bool packed422 = pixFmt == AV_PIX_FMT_YUYV422 || pixFmt == AV_PIX_FMT_UYVY422;
    // Packed 4:2:2 takes two bytes per pixel, however the Mat groups them: 1280 columns of one
    // channel, 640 of two or 320 of four all give a width of 640.
    const int w = packed422 ? planes[0].cols * planes[0].channels() / 2 : planes[0].cols, h = planes[0].rows;
    rgb.create(h, w, deep ? CV_16UC3 : CV_8UC3);
    const uint8_t* src[4] = {};
    int srcStride[4] = {};
    for (size_t i = 0; i < planes.size() && i < 4; ++i) {
        src[i] = planes[i].data;
        srcStride[i] = int(planes[i].step[0]);
    }
    uint8_t* dst[4] = { rgb.data };
    int dstStride[4] = { int(rgb.step[0]) };
    return convert(src, srcStride, AVPixelFormat(pixFmt), dst, dstStride, deep ? AV_PIX_FMT_RGB48LE : AV_PIX_FMT_RGB24,
        w, h, colorSpace, fullRange, true);
}

bool swsFromRgb(const cv::Mat& rgb, int pixFmt, int colorSpace, bool fullRange, std::vector<cv::Mat>& planes)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(pixFmt));
    if (!d)
        return false;
    const int w = rgb.cols, h = rgb.rows;
    const int depth = d->comp[0].depth > 8 ? CV_16U : CV_8U;
    planes.clear();
    const int count = av_pix_fmt_count_planes(AVPixelFormat(pixFmt));
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    for (int i = 0; i < count; ++i) {
        const bool chroma = i > 0 && !(d->flags & AV_PIX_FMT_FLAG_RGB);
        // Rounds up, so an odd width of 5 with halved chroma still gets 3 chroma columns.
        const int pw = chroma ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
        const int ph = chroma ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
        // Packed formats keep every component in plane 0.
        const int elems = (count == 1) ? d->nb_components : 1;
        int cols = pw;
        // These formats have three components but store two bytes per pixel, so they are caught
        // before the general packed case multiplies by the component count.
        if (count == 1 && (pixFmt == AV_PIX_FMT_UYVY422 || pixFmt == AV_PIX_FMT_YUYV422)) {
            cols = 2 * w;
        } else if (count == 2 && i == 1) {
            // For NV12 at 64x32 the second plane has 32 * 2 = 64 columns and 16 rows.
            cols = pw * 2; // interleaved chroma
        } else if (count == 1) {
            cols = pw * elems;
        }
        planes.emplace_back(ph, cols, CV_MAKETYPE(depth, 1));
        // The pointer stays valid when the vector grows, because moving a Mat header does not move
        // its pixel buffer.
        dst[i] = planes.back().data;
        dstStride[i] = int(planes.back().step[0]);
    }
    const uint8_t* src[4] = { rgb.data };
    int srcStride[4] = { int(rgb.step[0]) };
    return convert(src, srcStride, rgb.depth() == CV_16U ? AV_PIX_FMT_RGB48LE : AV_PIX_FMT_RGB24, dst, dstStride,
        AVPixelFormat(pixFmt), w, h, colorSpace, fullRange, false);
}

// Blocks at the right and bottom edges are cut to fit. The colour index runs on from row to row
// and repeats after 12 blocks. block must be positive, or the loops do not advance.
cv::Mat knownColourBlocks(int width, int height, bool deep, int block)
{
    static const cv::Vec3b colours[] = {
        { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 }, { 0, 0, 0 }, { 128, 128, 128 },
        { 255, 255, 0 }, { 0, 255, 255 }, { 200, 30, 120 }, { 20, 90, 200 }, { 240, 180, 60 }, { 60, 60, 20 },
    };
    const int count = int(sizeof(colours) / sizeof(colours[0]));
    cv::Mat rgb(height, width, CV_8UC3);
    int n = 0;
    for (int y = 0; y < height; y += block)
        for (int x = 0; x < width; x += block)
            rgb(cv::Rect(x, y, std::min(block, width - x), std::min(block, height - y))).setTo(colours[n++ % count]);
    if (!deep)
        return rgb;
    cv::Mat out;
    // 257 maps the 8-bit range exactly onto 16 bits: 255 becomes 65535 and 128 becomes 32896.
    rgb.convertTo(out, CV_16UC3, 257.0);
    return out;
}

// The peak is 255, so both inputs should hold 8-bit values, with equal size and type. Identical
// pictures give 99 instead of infinity; a mean squared error of 1 gives about 48.1 dB.
double psnr8(const cv::Mat& a, const cv::Mat& b)
{
    const double mse = cv::norm(a, b, cv::NORM_L2SQR) / double(a.total() * a.channels());
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace vetest
