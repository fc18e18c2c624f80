/*
 * Converts colours between RGB and YUV, for single pixels and for whole planar 4:2:0 buffers, and
 * changes channel count or sample depth of cv::Mat pictures. Both the pixel calls and the buffer
 * loops go through forwardPixel and inversePixel, so they share matrices, rounding and clamping.
 * Limited range is a separate step: it follows the forward matrix and precedes the inverse one.
 * The cv::Mat half is independent of this and runs on OpenCV. Unusable input yields an empty
 * result or leaves the output untouched.
 */
#include "media_io/image/colorconverter.h"

#include "base/velog.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace velmor {

namespace {

const char* const kConverterTag = "velmor::ColorConverter";
const char* const kHandlerTag = "velmor::ColorHandler";

// Indexed as [output component][input component]. In the forward tables below the Y row adds up to
// 1 and the U and V rows to 0, apart from float rounding, so a grey pixel keeps its level as Y and
// lands on neutral chroma. Changed coefficients must keep these sums or greys take on a tint.
struct Matrix3
{
    float m[3][3];
};

// Forward matrices (full range, before offsets): rows Y, U, V; columns R, G, B.
const Matrix3 kForward709 = {{{0.213f, 0.715f, 0.072f},
                              {-0.1142578125f, -0.384765625f, 0.4990234375f},
                              {0.4990234375f, -0.453125f, -0.0458984375f}}};
const Matrix3 kForward2020 = {{{0.263f, 0.678f, 0.059f},
                               {-0.139921725f, -0.360078275f, 0.5f},
                               {0.5f, -0.459882587f, -0.0401174165f}}};
const Matrix3 kForward601 = {{{0.299f, 0.587f, 0.114f}, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.419f, -0.081f}}};

// Inverse matrices: rows R, G, B; columns U, V (Y has the coefficient 1).
struct Inverse
{
    float m[3][2];
};
const Inverse kInverse709 = {{{0.000789164973f, 1.57726097f},
                              {-0.187488839f, -0.46976164f},
                              {1.85953367f, -0.00106957904f}}};
const Inverse kInverse2020 = {{{0.00027225801f, 1.47407615f},
                               {-0.163883224f, -0.571861625f},
                               {1.88205457f, 0.000680644996f}}};
const Inverse kInverse601 = {{{0.f, 1.4075f}, {-0.3455f, -0.7169f}, {1.799f, 0.f}}};

// A colour space that is neither BT709 nor BT2020 falls back to BT.601. inverseMatrix falls back
// the same way, so a round trip with an unknown value still uses a matching pair.
const Matrix3& forwardMatrix(int colorSpace)
{
    if (colorSpace == ColorConverter::BT709)
        return kForward709;
    if (colorSpace == ColorConverter::BT2020)
        return kForward2020;
    return kForward601;
}

const Inverse& inverseMatrix(int colorSpace)
{
    if (colorSpace == ColorConverter::BT709)
        return kInverse709;
    if (colorSpace == ColorConverter::BT2020)
        return kInverse2020;
    return kInverse601;
}

// The numbers that depend on bit depth: the highest code, the code of neutral chroma, the
// limited-range black, and the bytes one sample takes in a buffer.
struct DepthParams
{
    int32_t maxValue;
    int32_t chromaOffset;
    int32_t blackLevel;
    int sampleSize;
};

// Every depth other than BitDepth8 is treated as 10-bit in two-byte samples, so passing 16 here
// does not give 16-bit scaling.
DepthParams depthParams(int bitDepth)
{
    if (bitDepth == ColorConverter::BitDepth8)
        return {255, 128, 16, 1};
    return {1023, 512, 64, 2};
}

inline int32_t clampTo(int32_t v, int32_t maxValue)
{
    return v < 0 ? 0 : (v > maxValue ? maxValue : v);
}

// Single-precision rounding, halves away from zero.
inline int32_t roundf32(float v)
{
    return static_cast<int32_t>(std::round(v));
}

// The index counts samples, not bytes. Two-byte samples are put together low byte first, so the
// buffer is little-endian on any host and needs no alignment: bytes 0xff 0x03 read as 1023.
inline int32_t readSample(const uint8_t* base, size_t index, int sampleSize)
{
    if (sampleSize == 1)
        return base[index];
    return static_cast<int32_t>(base[2 * index]) | (static_cast<int32_t>(base[2 * index + 1]) << 8);
}

// Only the low 8 or 16 bits are kept, so an out-of-range value would wrap around. Callers pass
// values that forwardPixel or inversePixel has already clamped.
inline void writeSample(uint8_t* base, size_t index, int sampleSize, int32_t v)
{
    if (sampleSize == 1) {
        base[index] = static_cast<uint8_t>(v);
    } else {
        base[2 * index] = static_cast<uint8_t>(v & 0xff);
        base[2 * index + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
    }
}

// The products are cut toward zero before the chroma offset is added; adding it first would round
// negative chroma differently. In 8-bit BT.709, red (255, 0, 0) gives Y 54, U -29 + 128 = 99 and V
// 127 + 128 = 255. In limited range these become 62, 103 and 240.
inline void forwardPixel(int32_t r, int32_t g, int32_t b, const Matrix3& k, const DepthParams& p, bool fullRange,
                         int bitDepth, int32_3* out)
{
    const float fr = static_cast<float>(r);
    const float fg = static_cast<float>(g);
    const float fb = static_cast<float>(b);
    int32_t y = static_cast<int32_t>((k.m[0][0] * fr + k.m[0][1] * fg) + k.m[0][2] * fb);
    int32_t u = static_cast<int32_t>((k.m[1][0] * fr + k.m[1][1] * fg) + k.m[1][2] * fb);
    int32_t v = static_cast<int32_t>((k.m[2][0] * fr + k.m[2][1] * fg) + k.m[2][2] * fb);
    u += p.chromaOffset;
    v += p.chromaOffset;
    // RGB codes within the depth's range stay inside the limits by themselves. The clamp matters
    // for larger inputs, such as two-byte samples above 1023.
    out->x = clampTo(y, p.maxValue);
    out->y = clampTo(u, p.maxValue);
    out->z = clampTo(v, p.maxValue);
    if (!fullRange)
        ColorConverterPrivate::fullToStudio(out, bitDepth);
}

// Uses yuv as working space: afterwards it holds full-range values with the chroma offset taken
// off. The limited-range triple 62, 103, 240 (8-bit BT.709) expands to 54, 99, 255, then the
// chroma becomes -29 and 127, and the result is (254, 0, 0), one code short of the original red.
inline void inversePixel(int32_3* yuv, const Inverse& k, const DepthParams& p, bool fullRange, int bitDepth,
                         int32_3* out)
{
    if (!fullRange)
        ColorConverterPrivate::studioToFull(yuv, bitDepth);
    yuv->y -= p.chromaOffset;
    yuv->z -= p.chromaOffset;
    const float y = static_cast<float>(yuv->x);
    const float u = static_cast<float>(yuv->y);
    const float v = static_cast<float>(yuv->z);
    // Limited-range codes outside the nominal span expand past the full range, for example Y 255
    // to 278 in 8 bits. Nothing before this clamp limits them.
    out->x = clampTo(static_cast<int32_t>((y + k.m[0][0] * u) + k.m[0][1] * v), p.maxValue);
    out->y = clampTo(static_cast<int32_t>((y + k.m[1][0] * u) + k.m[1][1] * v), p.maxValue);
    out->z = clampTo(static_cast<int32_t>((y + k.m[2][0] * u) + k.m[2][1] * v), p.maxValue);
}

} // namespace

ColorConverter::ColorConverter() : d_ptr(std::make_shared<ColorConverterPrivate>(this))
{
    d_ptr->init();
}

ColorConverter::~ColorConverter() = default;

ColorConverterPrivate::ColorConverterPrivate(ColorConverter* q) : q_ptr(q) {}

void ColorConverterPrivate::rgbToYuv(const int32_3* rgb, int32_3* yuv, int colorSpace, int bitDepth, bool fullRange)
{
    if (!rgb) {
        logW(kConverterTag, "rgbToYuv", __LINE__, "rgb is nullptr");
        return;
    }
    if (!yuv) {
        logW(kConverterTag, "rgbToYuv", __LINE__, "yuv is nullptr");
        return;
    }
    // The RGB values are passed by value before yuv is written, so both pointers may refer to the
    // same triple.
    forwardPixel(rgb->x, rgb->y, rgb->z, forwardMatrix(colorSpace), depthParams(bitDepth), fullRange, bitDepth, yuv);
}

// Changes the caller's yuv as well as rgb, because inversePixel works in it. Pass a copy if the
// YUV triple is needed afterwards.
void ColorConverterPrivate::yuvToRgb(int32_3* yuv, int32_3* rgb, int colorSpace, int bitDepth, bool fullRange)
{
    if (!yuv) {
        logW(kConverterTag, "yuvToRgb", __LINE__, "yuv is nullptr");
        return;
    }
    if (!rgb) {
        logW(kConverterTag, "yuvToRgb", __LINE__, "rgb is nullptr");
        return;
    }
    inversePixel(yuv, inverseMatrix(colorSpace), depthParams(bitDepth), fullRange, bitDepth, rgb);
}

namespace {

// Limited range: Y from black to 235 << (bits - 8), chroma 16 .. 240 << (bits - 8), over the full codes.
struct StudioSpans
{
    float black;
    float ySpan;
    float cSpan;
    float top;
};

// The spans are the 8-bit ones scaled by the black level: step is 1 for 8 bits and 4 for 10 bits,
// which gives 219 and 224, or 876 and 896. Chroma starts at the same code as black, so 10-bit
// chroma runs from 64 to 64 + 896 = 960.
StudioSpans studioSpans(int bitDepth)
{
    const DepthParams p = depthParams(bitDepth);
    const float step = static_cast<float>(p.blackLevel) / 16.f;
    return {static_cast<float>(p.blackLevel), 219.f * step, 224.f * step, static_cast<float>(p.maxValue)};
}

} // namespace

// Rewrites the triple in place and expects chroma with its offset already added. In 8 bits Y 255
// becomes 235, and neutral chroma 128 becomes 128.44, rounded to 128.
void ColorConverterPrivate::fullToStudio(int32_3* yuv, int bitDepth)
{
    if (!yuv) {
        logW(kConverterTag, "fullToStudio", __LINE__, "yuv is nullptr");
        return;
    }
    const StudioSpans s = studioSpans(bitDepth);
    yuv->x = roundf32(s.black + static_cast<float>(yuv->x) * s.ySpan / s.top);
    yuv->y = roundf32(s.black + static_cast<float>(yuv->y) * s.cSpan / s.top);
    yuv->z = roundf32(s.black + static_cast<float>(yuv->z) * s.cSpan / s.top);
}

// The inverse of fullToStudio, without clamping. Rounding is essential for greys: chroma 128
// expands to 112 * 255 / 224 = 127.5 and must become 128, the offset inversePixel subtracts.
// Cutting it to 127 would tint every grey pixel.
void ColorConverterPrivate::studioToFull(int32_3* yuv, int bitDepth)
{
    if (!yuv) {
        logW(kConverterTag, "studioToFull", __LINE__, "yuv is nullptr");
        return;
    }
    const StudioSpans s = studioSpans(bitDepth);
    yuv->x = roundf32((static_cast<float>(yuv->x) - s.black) * s.top / s.ySpan);
    yuv->y = roundf32((static_cast<float>(yuv->y) - s.black) * s.top / s.cSpan);
    yuv->z = roundf32((static_cast<float>(yuv->z) - s.black) * s.top / s.cSpan);
}

// Returns the Y plane, then U, then V, without row padding. Input is packed with three samples per
// pixel, in two-byte little-endian form when the depth is not 8.
std::vector<uint8_t> ColorConverter::rgbToYuv420(const std::vector<uint8_t>& rgb, int32_t width, int32_t height,
                                                 bool fullRange, int bitDepth, int colorSpace)
{
    if (width <= 0 || height <= 0)
        return {};
    const DepthParams p = depthParams(bitDepth);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (rgb.size() < pixels * 3 * p.sampleSize) {
        // A short buffer would be read past its end.
        logW(kConverterTag, "rgbToYuv420", __LINE__, "rgb size:%zu is less than %dx%d pixels", rgb.size(), width,
             height);
        return {};
    }
    const size_t n = pixels * p.sampleSize;
    // Sizes are in bytes. An 8-bit 4x2 picture takes 8 + 2 + 2. With odd sides the chroma planes
    // are larger than what is written: 5x5 reserves 6 bytes each but fills 2 x 2, and the rest
    // stays 0.
    std::vector<uint8_t> out(n + 2 * (n / 4), 0);
    uint8_t* yPlane = out.data();
    uint8_t* uPlane = yPlane + n;
    uint8_t* vPlane = uPlane + n / 4;
    const int32_t halfW = width / 2;
    const int32_t halfH = height / 2;
    const Matrix3& k = forwardMatrix(colorSpace);
    const uint8_t* src = rgb.data();

#pragma omp parallel for schedule(static)
    // Rows can run in parallel because each writes its own part of the Y plane, and a chroma row
    // is written by one even picture row only.
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t col = 0; col < width; ++col) {
            const size_t idx = static_cast<size_t>(col) + static_cast<size_t>(width) * row;
            int32_3 yuv;
            forwardPixel(readSample(src, idx * 3, p.sampleSize), readSample(src, idx * 3 + 1, p.sampleSize),
                         readSample(src, idx * 3 + 2, p.sampleSize), k, p, fullRange, bitDepth, &yuv);
            writeSample(yPlane, idx, p.sampleSize, yuv.x);
            // Odd widths or heights have no chroma sample for the last column/row.
            if ((row & 1) == 0 && (col & 1) == 0 && row / 2 < halfH && col / 2 < halfW) {
                // Chroma comes from the top-left pixel of each 2x2 block alone; the other three
                // pixels are not averaged in.
                const size_t c = static_cast<size_t>(halfW) * (row / 2) + col / 2;
                writeSample(uPlane, c, p.sampleSize, yuv.y);
                writeSample(vPlane, c, p.sampleSize, yuv.z);
            }
        }
    }
    return out;
}

// Expects the plane layout rgbToYuv420 produces. The plane starts are derived from the buffer's
// length, so extra bytes at the end would shift where U and V are read.
std::vector<uint8_t> ColorConverter::yuv420ToRgb(const std::vector<uint8_t>& yuv, int32_t width, int32_t height,
                                                 bool fullRange, int bitDepth, int colorSpace)
{
    if (width <= 0 || height <= 0)
        return {};
    const DepthParams p = depthParams(bitDepth);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t len = yuv.size();
    const int32_t halfW = width / 2;
    const int32_t halfH = height / 2;
    const size_t chromaNeeded = static_cast<size_t>(halfW) * halfH * p.sampleSize;
    // Y is the first two thirds, U the next sixth, V the rest. An odd-sized
    // buffer (as rgbToYuv420 makes for odd sizes) is not split by thirds: its
    // Y plane is width x height samples and the chroma planes share the rest.
    size_t yLen = 2 * len / 3;
    size_t uLen = len / 6;
    // For 5x5 in 8 bits the buffer has 37 bytes and two thirds of it is 24, one short of the 25 Y
    // samples. The split then becomes 25, 6 and 6, just as rgbToYuv420 laid it out.
    if (yLen < pixels * p.sampleSize && len >= pixels * p.sampleSize) {
        yLen = pixels * p.sampleSize;
        uLen = (len - yLen) / 2;
    }
    const size_t vLen = len - yLen - uLen;
    // Each plane is checked by itself, which keeps all reads in the loop below inside the buffer.
    // The chroma need is zero when a side is one pixel long.
    if (yLen < pixels * p.sampleSize || uLen < chromaNeeded || vLen < chromaNeeded) {
        logW(kConverterTag, "yuv420ToRgb", __LINE__, "yuv size:%zu is less than %dx%d pixels", len, width, height);
        return {};
    }
    std::vector<uint8_t> out(pixels * 3 * p.sampleSize, 0);
    const uint8_t* yPlane = yuv.data();
    const uint8_t* uPlane = yPlane + yLen;
    const uint8_t* vPlane = uPlane + uLen;
    const Inverse& k = inverseMatrix(colorSpace);
    uint8_t* dst = out.data();

#pragma omp parallel for schedule(static)
    for (int32_t row = 0; row < height; ++row) {
        // The last row/column of an odd-sized image reuses the chroma before it.
        const int32_t cRow = std::min(row / 2, std::max(halfH - 1, 0));
        for (int32_t col = 0; col < width; ++col) {
            const size_t idx = static_cast<size_t>(col) + static_cast<size_t>(width) * row;
            int32_3 in;
            in.x = readSample(yPlane, idx, p.sampleSize);
            if (halfW > 0 && halfH > 0) {
                const int32_t cCol = std::min(col / 2, halfW - 1);
                const size_t c = static_cast<size_t>(halfW) * cRow + cCol;
                in.y = readSample(uPlane, c, p.sampleSize);
                in.z = readSample(vPlane, c, p.sampleSize);
            } else {
                // A picture one pixel wide or high has no chroma samples. The neutral code gives
                // grey in both ranges, since studioToFull maps it back to itself.
                in.y = in.z = p.chromaOffset;
            }
            int32_3 rgb;
            inversePixel(&in, k, p, fullRange, bitDepth, &rgb);
            writeSample(dst, idx * 3, p.sampleSize, rgb.x);
            writeSample(dst, idx * 3 + 1, p.sampleSize, rgb.y);
            writeSample(dst, idx * 3 + 2, p.sampleSize, rgb.z);
        }
    }
    return out;
}

ColorHandler::ColorHandler() : d_ptr(std::make_shared<ColorHandlerPrivate>(this))
{
    d_ptr->init();
}

ColorHandler::~ColorHandler() = default;

ColorHandlerPrivate::ColorHandlerPrivate(ColorHandler* q) : q_ptr(q) {}

namespace {

// Checks storage width, not number type, so signed and half-float samples pass too. The caller
// hands in its own name so that the warning points at it.
bool is16Bit(const cv::Mat& mat, const char* function)
{
    const int depth = mat.depth();
    if (depth == CV_16U || depth == CV_16S || depth == CV_16F)
        return true;
    logW(kHandlerTag, function, __LINE__, "mat depth:%d bitDepth:%d is not 16", depth, ColorHandler::fromCvDepth(depth));
    return false;
}

// Divides each channel and keeps the source's depth; integer results are rounded and saturated.
// Scalar::all matters, as a plain Scalar(divisor) would set the first channel only and leave 0 for
// the others. A divisor below 1 is used to multiply.
cv::Mat divided(const cv::Mat& mat, double divisor)
{
    cv::Mat out;
    cv::divide(mat, cv::Scalar::all(divisor), out);
    return out;
}

} // namespace

cv::Mat ColorHandler::rgbaToRgb(const cv::Mat& mat)
{
    if (mat.empty()) {
        logW(kHandlerTag, "rgbaToRgb", __LINE__, "mat is empty");
        return {};
    }
    if (mat.channels() != 4) {
        logW(kHandlerTag, "rgbaToRgb", __LINE__, "mats channels:%d is not 4", mat.channels());
        return {};
    }
    cv::Mat out;
    // Only the fourth channel is dropped and the order of the others is kept, so this serves RGBA
    // and BGRA alike.
    cv::cvtColor(mat, out, cv::COLOR_BGRA2BGR);
    return out;
}

cv::Mat ColorHandler::rgbToRgba(const cv::Mat& mat)
{
    if (mat.empty()) {
        logW(kHandlerTag, "rgbToRgba", __LINE__, "mat is empty");
        return {};
    }
    if (mat.channels() != 3) {
        logW(kHandlerTag, "rgbToRgba", __LINE__, "mats channels:%d is not 3", mat.channels());
        return {};
    }
    cv::Mat out;
    // OpenCV fills the new alpha with the opaque value of the depth: 255, 65535, or 1 for floating
    // point.
    cv::cvtColor(mat, out, cv::COLOR_BGR2BGRA);
    return out;
}

cv::Mat ColorHandler::convert16BitTo8Bit(const cv::Mat& mat)
{
    if (mat.empty()) {
        logW(kHandlerTag, "convert16BitTo8Bit", __LINE__, "mat is empty");
        return {};
    }
    if (!is16Bit(mat, "convert16BitTo8Bit"))
        return {};
    cv::Mat out;
    // For unsigned samples 65535 / 256 rounds to 256, which still fits the 16-bit intermediate.
    // The conversion to CV_8U then saturates it to 255.
    divided(mat, 256.0).convertTo(out, CV_8U);
    return out;
}

cv::Mat ColorHandler::convert8BitTo16Bit(const cv::Mat& mat)
{
    if (mat.empty()) {
        logW(kHandlerTag, "convert8BitTo16Bit", __LINE__, "mat is empty");
        return {};
    }
    const int depth = mat.depth();
    if (depth != CV_8U && depth != CV_8S) {
        logW(kHandlerTag, "convert8BitTo16Bit", __LINE__, "mat depth:%d bitDepth:%d is not 8", depth,
             fromCvDepth(depth));
        return {};
    }
    cv::Mat wide;
    // Widening must come before the scaling, or the products would saturate at 255. It also turns
    // negative CV_8S samples into 0.
    mat.convertTo(wide, CV_16U);
    // Dividing by 1/256 multiplies by 256, so 255 becomes 65280 and not 65535.
    return divided(wide, 0.00390625);
}

cv::Mat ColorHandler::convert16BitTo10Bit(const cv::Mat& mat)
{
    if (mat.empty()) {
        logW(kHandlerTag, "convert16BitTo10Bit", __LINE__, "mat is empty");
        return {};
    }
    if (!is16Bit(mat, "convert16BitTo10Bit"))
        return {};
    // The samples stay in 16-bit storage with the smaller code in the low bits: 32768 becomes 512.
    return divided(mat, 64.0);
}

cv::Mat ColorHandler::convert10BitTo16Bit(const cv::Mat& mat)
{
    if (mat.empty()) {
        logW(kHandlerTag, "convert10BitTo16Bit", __LINE__, "mat is empty");
        return {};
    }
    if (!is16Bit(mat, "convert10BitTo16Bit"))
        return {};
    // Dividing by 1/64 multiplies by 64: 1023 becomes 65472. Unsigned input above 1023 saturates
    // at 65535.
    return divided(mat, 0.015625);
}

int32_t ColorHandler::fromCvDepth(int32_t depth)
{
    // Indexed by OpenCV's depth codes, CV_8U (0) to CV_16F (7), so the order of the entries must
    // follow them.
    static const int32_t kBits[] = {8, 8, 16, 16, 32, 32, 64, 16};
    if (depth < 0 || depth > 7)
        return -1;
    return kBits[depth];
}

// Not a full inverse of fromCvDepth: signed and half-float depths come back as the unsigned type
// of the same width. Other widths, 10 and 32 among them, give -1.
int32_t ColorHandler::toCvDepth(int32_t bitDepth)
{
    if (bitDepth == 8)
        return CV_8U;
    if (bitDepth == 16)
        return CV_16U;
    return -1;
}

} // namespace velmor
