// Conversions between FFmpeg frames and the OpenCV images of a media unit,
// and between packed BGR and the NV12, 2vuy and v210 YUV layouts.
#pragma once

#include <memory>

#include <opencv2/core/mat.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace velmor {
namespace ffmpeg {

class AVData;

class OpencvWrapper {
public:
    OpencvWrapper() = default;
    // The arguments are not used; the fields keep their defaults.
    OpencvWrapper(bool, int, bool) { }

    // Fills the unit's images from its decoded frame. Pictures are converted
    // with the matrix and range the frame declares, else range and space (the
    // stream's), else BT.709 limited range; scaler may be null (one is made
    // for the call when a packed picture needs it).
    bool makeVideoMat(std::shared_ptr<AVData>& unit, AVColorRange range, AVColorSpace space, SwsContext* scaler);
    // The same, keeping the scaler in *cachedScaler between calls (it is
    // remade when the frame's size or format changes). The caller frees it.
    bool makeVideoMat(std::shared_ptr<AVData>& unit, AVColorRange range, AVColorSpace space, SwsContext** cachedScaler);

    // Points the unit's frame at its images, converting a packed picture into
    // the layout of the unit's pixelFormat first, with the matrix of space and
    // the given range (ProRes layouts are always limited range); with
    // hardware nothing is done. The frame does not own the memory.
    void makeAVFrame(
        std::shared_ptr<AVData>& unit, AVColorSpace space, bool hardware, AVColorRange range = AVCOL_RANGE_MPEG);

    int reserved = 0;
    int outputLayout = 0; // 0 YUV planes, 1 packed BGR, other: no pictures
    int bitDepthMode = 0; // 0 follow the source, 1 always 8-bit, 2 always 16-bit
    int sampleScaling = 1; // 16-bit samples: 1 full range, else 10-bit values
    int frameRelease = -1;

private:
    bool makeVideoMatImpl(std::shared_ptr<AVData>& unit, AVColorRange range, AVColorSpace space, SwsContext* scaler,
        SwsContext** cachedScaler);
};

// A YUV <-> RGB conversion of one matrix, range and bit depth. forward() maps R, G, B codes
// (0 .. 2^bits - 1) to Y, Cb, Cr codes as k * rgb + offset; inverse() maps Y, Cb, Cr codes to
// R, G, B as k * (yuv - offset). Untagged and unknown matrices are BT.709, any range but full is limited.
struct YuvMatrix {
    float k[3][3] = {};
    float offset[3] = {};
    static YuvMatrix forward(AVColorSpace space, AVColorRange range, int bits);
    static YuvMatrix inverse(AVColorSpace space, AVColorRange range, int bits);
};

// 8-bit BGR (even sizes) to one single-channel image of rows * 3 / 2: the Y plane, then the Cb and
// Cr planes (I420) or interleaved Cb Cr (NV12), in the given matrix and range. Chroma is the mean of
// each 2x2 block.
void bgrToYuv420(const cv::Mat& bgr, cv::Mat& out, bool nv12, AVColorSpace space, AVColorRange range);
// BGR (8-bit, 3 channels) to NV12: one single-channel image of rows * 3 / 2.
void bgr_to_yuv_NV12(cv::Mat& bgr, cv::Mat& out);
// 8-bit BGR rows of step bytes to 2vuy rows of width * 2 bytes, limited range, in the given matrix.
void rgb22vuy(const unsigned char* bgr, int height, int width, int step, unsigned char* out,
    AVColorSpace space = AVCOL_SPC_BT709);
// 16-bit BGR holding 10-bit values to v210 rows of dstStride words, limited range, in the given matrix.
void rgb2v210(const unsigned short* bgr, int height, int width, int paddedWidth, int srcStride, int dstStride,
    unsigned int* out, AVColorSpace space = AVCOL_SPC_BT709);
// v210 (rows without padding) in the given matrix and range to 16-bit BGR, samples scaled by 64.
void v2102rgb(unsigned int* v210, int height, int width, unsigned short* bgr, AVColorSpace space, AVColorRange range);
// 16-bit planar YUV holding 10-bit values to v210 rows padded to 48 pixels.
void yuv422planar_to_v210(cv::Mat y, cv::Mat u, cv::Mat v, cv::Mat& out);
void yuv420planar_to_v210(cv::Mat y, cv::Mat u, cv::Mat v, cv::Mat& out);

} // namespace ffmpeg
} // namespace velmor
