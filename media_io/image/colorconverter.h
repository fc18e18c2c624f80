// Pixel colour conversions shared by the still-image codecs and the writer:
// interleaved RGB <-> planar I420 in 8 or 10 bits (ColorConverter), and
// alpha, bit-depth and depth-code helpers on OpenCV images (ColorHandler).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace cv {
class Mat;
}

namespace velmor {

struct int32_3
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
};

class ColorConverterPrivate;

class ColorConverter
{
public:
    // 0 is 8-bit; any other value (1 by convention) is 10-bit.
    enum BitDepth { BitDepth8 = 0, BitDepth10 = 1 };
    // 0 BT.709, 1 BT.2020; any other value selects BT.601.
    enum ColorSpace { BT709 = 0, BT2020 = 1, BT601 = 2 };

    ColorConverter();
    virtual ~ColorConverter();

    // Interleaved R,G,B samples (bytes, or 16-bit little-endian words for
    // 10-bit) to Y, then U, then V planes; chroma of each 2x2 block is that of
    // its top-left pixel.
    static std::vector<uint8_t> rgbToYuv420(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                                            bool fullRange, int bitDepth, int colorSpace);
    // The inverse, with nearest chroma.
    static std::vector<uint8_t> yuv420ToRgb(const std::vector<uint8_t>& yuv, int32_t width, int32_t height,
                                            bool fullRange, int bitDepth, int colorSpace);

private:
    std::shared_ptr<ColorConverterPrivate> d_ptr;
};

class ColorConverterPrivate
{
public:
    explicit ColorConverterPrivate(ColorConverter* q);
    void init() {}

    static void rgbToYuv(const int32_3* rgb, int32_3* yuv, int colorSpace, int bitDepth, bool fullRange);
    // Also rewrites yuv: full range, chroma offset removed.
    static void yuvToRgb(int32_3* yuv, int32_3* rgb, int colorSpace, int bitDepth, bool fullRange);
    static void fullToStudio(int32_3* yuv, int bitDepth);
    static void studioToFull(int32_3* yuv, int bitDepth);

private:
    ColorConverter* q_ptr;
};

class ColorHandlerPrivate;

class ColorHandler
{
public:
    ColorHandler();
    virtual ~ColorHandler();

    static cv::Mat rgbaToRgb(const cv::Mat& mat);
    static cv::Mat rgbToRgba(const cv::Mat& mat);
    static cv::Mat convert16BitTo8Bit(const cv::Mat& mat);
    static cv::Mat convert8BitTo16Bit(const cv::Mat& mat);
    static cv::Mat convert16BitTo10Bit(const cv::Mat& mat);
    static cv::Mat convert10BitTo16Bit(const cv::Mat& mat);
    static int32_t fromCvDepth(int32_t depth);
    static int32_t toCvDepth(int32_t bitDepth);

private:
    std::shared_ptr<ColorHandlerPrivate> d_ptr;
};

class ColorHandlerPrivate
{
public:
    explicit ColorHandlerPrivate(ColorHandler* q);
    void init() {}

private:
    ColorHandler* q_ptr;
};

} // namespace velmor
