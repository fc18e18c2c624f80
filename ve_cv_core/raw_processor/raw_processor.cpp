/*
 * Develops a 16-bit mosaic, or an image that already has three channels, into a 16-bit colour
 * image. applyPreProcess runs the chain: white balance, demosaic, baseline exposure, gain map and
 * colour correction; each step can also be called by itself. A step that refuses its input logs it
 * and either copies src or leaves dst as it was, which is why the chain checks its input first and
 * the demosaiced image again. applyTCAcorrection stands apart: it warps two of the mosaic's colour
 * planes in place, through the maps that createXYmaps keeps in the object. Row loops go through
 * forEachRow, so the results do not depend on the number of threads.
 */
#include "ve_cv_core/raw_processor/raw_processor.h"

#include "base/velog.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace velmor {

namespace {

constexpr const char* kTag = "RawProcessor";
// Below this many pixels the loops run on the calling thread: handing rows
// to the pool would cost more than the work.
constexpr size_t kParallelSamples = 64 * 1024;

// Rows [0, count) through OpenCV's thread pool, the one pool every step of
// the development shares (the demosaics and colour steps of OpenCV run on it
// too); on the calling thread when `parallel` is false. Each row is written by
// one call, so the split never changes a result.
template <class Body>
void forEachRow(int count, bool parallel, Body&& body)
{
    if (!parallel || count < 2) {
        for (int r = 0; r < count; ++r) {
            body(r);
        }
        return;
    }
    // parallel_for_ returns after all rows are done, so the body may capture the caller's locals
    // by reference. Rows run in no fixed order: a body must not rely on another row's output, and
    // dst must be allocated before the call.
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            body(r);
        }
    });
}

// Linear sRGB to CIE XYZ (D65), rows X, Y, Z, columns R, G, B.
constexpr double kSrgbToXyz[3][3] = {
    { 0.4124564, 0.3575761, 0.1804375 },
    { 0.2126729, 0.7151522, 0.0721750 },
    { 0.0193339, 0.1191920, 0.9503041 },
};

// Positions of the red and blue sites inside the 2x2 cell; -1 when the layout
// has none.
struct CellSites {
    int redRow = -1, redCol = -1, blueRow = -1, blueCol = -1;
};

// For GBRG the cell is G B over R G, which puts red at row 1, column 0 and blue at row 0, column
// 1. Layouts without a mosaic give -1 throughout, which matches no row or column parity.
CellSites cellSites(BayerPatternType pattern)
{
    switch (pattern) {
    case BAYER_GBRG:
        return { 1, 0, 0, 1 };
    case BAYER_GRBG:
        return { 0, 1, 1, 0 };
    case BAYER_BGGR:
        return { 1, 1, 0, 0 };
    case BAYER_RGGB:
        return { 0, 0, 1, 1 };
    default:
        return {};
    }
}

// OpenCV names a layout by the second and third pixel of its second row, so the names differ from
// ours: RGGB has G B G B there and is called BayerBG.
int bilinearCode(BayerPatternType pattern)
{
    switch (pattern) {
    case BAYER_GBRG:
        return cv::COLOR_BayerGR2BGR;
    case BAYER_GRBG:
        return cv::COLOR_BayerGB2BGR;
    case BAYER_RGGB:
        return cv::COLOR_BayerBG2BGR;
    case BAYER_BGGR:
    default:
        return cv::COLOR_BayerRG2BGR;
    }
}

// False for NaN, infinity, zero and negative values alike, so a value that passes can be used as a
// gain or a divisor.
bool positiveFinite(double v)
{
    return std::isfinite(v) && v > 0.0;
}

// Source index and weight of the next source sample for each destination
// position of a bilinear stretch, as cv::resize computes them.
struct LinearTaps {
    std::vector<int> index;
    std::vector<float> weight;
};

// A destination sample is s[index] * (1 - weight) + s[index + 1] * weight. Stretching 2 samples to
// 4 puts the centres at -0.25, 0.25, 0.75 and 1.25, which gives index 0, 0, 0, 1 and weight 0,
// 0.25, 0.75, 0.
LinearTaps linearTaps(int srcSize, int dstSize)
{
    LinearTaps taps;
    taps.index.resize(size_t(dstSize));
    taps.weight.resize(size_t(dstSize));
    const double ratio = double(srcSize) / double(dstSize);
    for (int d = 0; d < dstSize; ++d) {
        float f = float((d + 0.5) * ratio - 0.5);
        int i = int(std::floor(f));
        f -= float(i);
        if (i < 0) {
            i = 0;
            f = 0.f;
        }
        // The last index gets weight 0. Callers still read index + 1 and must clamp it to the
        // source.
        if (i >= srcSize - 1) {
            i = srcSize - 1;
            f = 0.f;
        }
        taps.index[size_t(d)] = i;
        taps.weight[size_t(d)] = f;
    }
    return taps;
}

} // namespace

// The low bit gives the parity for negative positions too (-1 & 1 is 1), so the lookup stays
// inside the table.
unsigned fc(const unsigned table[2][2], int row, int col)
{
    return table[row & 1][col & 1];
}

RawProcessor::RawProcessor() = default;
RawProcessor::~RawProcessor() = default;

// Scales red and blue against a green gain of 1. Each output sample depends just on the input
// sample at the same place, so src and dst may share pixels. A refused call logs and leaves dst as
// it was.
void RawProcessor::applyRBGain(
    cv::Mat src, cv::Mat& dst, BayerPatternType pattern, float rGain, float bGain, bool normalize)
{
    if (!positiveFinite(rGain) || !positiveFinite(bGain)) {
        logD(kTag, "applyRBGain", __LINE__, "[ERROR] applyRBGain failed! gains %g and %g are not positive numbers\n",
            double(rGain), double(bGain));
        return;
    }
    // The red gain alone decides the divisor. Gains 2 and 1.5 give n = 2 and factors 1, 0.5 and
    // 0.75 for red, green and blue, so nothing grows. Gains 0.8 and 0.6 give n = 0.6 and factors
    // 1.33, 1.67 and 1, so nothing shrinks but bright samples can reach the limit.
    const float n = normalize ? (rGain > 1.f ? std::max(rGain, bGain) : std::min(rGain, bGain)) : 1.f;
    if (src.channels() == 3) {
        // The channels are in BGR order, so the blue factor comes first.
        cv::multiply(src, cv::Scalar(bGain / n, 1.f / n, rGain / n), dst, 1.0, src.type());
        return;
    }
    if (pattern == BAYER_UNKNOWN) {
        logD(kTag, "applyRBGain", __LINE__, "[ERROR] applyRBGain failed! Bayer pattern unknown\n");
        return;
    }
    if (src.type() != CV_16UC1 && src.type() != CV_32FC1) {
        logD(kTag, "applyRBGain", __LINE__, "[Warning] applyRBGain skipped, mosaic type %d is not 16-bit or float\n",
            src.type());
        return;
    }
    // Every sample is written, the last row and column of an odd-sized
    // mosaic included.
    dst.create(src.size(), src.type());
    const CellSites sites = cellSites(pattern);
    const float rn = rGain / n;
    const float bn = bGain / n;
    const int rows = src.rows;
    const int cols = src.cols;
    const bool isFloat = src.depth() == CV_32F;

    // One call handles a pair of rows, that is one row of cells. Rounding up covers an odd last
    // row: 5 rows make 3 pairs, and the inner limit stops the third pair after row 4.
    forEachRow((rows + 1) / 2, size_t(src.total()) >= kParallelSamples, [&](int pair) {
        for (int r = 2 * pair; r < std::min(rows, 2 * pair + 2); ++r) {
            const int cellRow = r & 1;
            // A row without red sites gets -1, which c & 1 never equals; the same holds for blue.
            // This also sends every sample of a layout without sites down the green path.
            const int redCol = sites.redRow == cellRow ? sites.redCol : -1;
            const int blueCol = sites.blueRow == cellRow ? sites.blueCol : -1;
            if (isFloat) {
                const float* in = src.ptr<float>(r);
                float* out = dst.ptr<float>(r);
                for (int c = 0; c < cols; ++c) {
                    const float v = in[c];
                    const int cc = c & 1;
                    out[c] = cc == redCol ? v * rn : (cc == blueCol ? v * bn : v / n);
                }
            } else {
                const uint16_t* in = src.ptr<uint16_t>(r);
                uint16_t* out = dst.ptr<uint16_t>(r);
                for (int c = 0; c < cols; ++c) {
                    const float v = float(in[c]);
                    const int cc = c & 1;
                    if (cc == redCol || cc == blueCol) {
                        // Limited before the cast because converting a float beyond 65535 to
                        // uint16_t is undefined. Adding 0.5 rounds to the nearest value.
                        const float g = std::min(65535.f, std::max(0.f, v * (cc == redCol ? rn : bn)));
                        out[c] = uint16_t(g + 0.5f);
                    } else {
                        // Green is cut, not rounded: 2.5 becomes 2 here, while a red or blue 2.5
                        // becomes 3.
                        out[c] = uint16_t(std::min(65535.f, v / n));
                    }
                }
            }
        }
    });
}

// Leaves dst alone when it refuses the input. applyPreProcess passes an empty dst and recognises
// the refusal by its still being empty.
void RawProcessor::bilinearDemosaic(cv::Mat src, cv::Mat& dst, BayerPatternType pattern)
{
    if (pattern == BAYER_UNKNOWN) {
        logD(kTag, "bilinearDemosaic", __LINE__, "[ERROR] bilinearDemosaic failed! Bayer pattern unknown\n");
        return;
    }
    if (src.channels() > 1) {
        logD(
            kTag, "bilinearDemosaic", __LINE__, "[Warning] bilinearDemosaic unnecessary, input is not bayer pattern\n");
        return;
    }
    if (src.rows < 2 || src.cols < 2) {
        logD(kTag, "bilinearDemosaic", __LINE__, "[ERROR] bilinearDemosaic failed! mosaic %dx%d has no whole cell\n",
            src.cols, src.rows);
        return;
    }
    cv::demosaicing(src, dst, bilinearCode(pattern));
}

// Each EV doubles the samples: at ev = 1 a sample of 20000 becomes 40000, and one of 40000 stops
// at 65535. src and dst may be the same image, since samples are treated independently and create
// keeps a buffer of matching size and type.
void RawProcessor::applyBaselineExposure(cv::Mat src, cv::Mat& dst, float ev)
{
    const double factor = std::pow(2.0, double(ev));
    if (src.depth() == CV_16U) {
        // Row by row in 16 bits: the same float product, limit and rounding
        // as the float path below, without a full-frame float image.
        const float k = float(factor);
        dst.create(src.size(), src.type());
        const int rows = src.rows;
        const int count = src.cols * src.channels();
        forEachRow(rows, size_t(src.total()) >= kParallelSamples, [&](int r) {
            const uint16_t* in = src.ptr<uint16_t>(r);
            uint16_t* out = dst.ptr<uint16_t>(r);
            int i = 0;
#if CV_SIMD128
            // v_round rounds half to even like cvRound; std::min(x, top) is
            // v_min(top, x) lane by lane (a product that is not a number
            // stays one and becomes 0, as in the scalar loop).
            const cv::v_float32x4 vk = cv::v_setall_f32(k), top = cv::v_setall_f32(65535.f);
            // Takes eight samples at a time while a full group is left; the scalar loop then
            // finishes the row from the same i, or does the whole row without SIMD.
            for (; i + 8 <= count; i += 8) {
                cv::v_uint32x4 lo, hi;
                // Widened to 32 bits first, since the conversion to float takes signed 32-bit
                // lanes; values up to 65535 read the same as signed.
                cv::v_expand(cv::v_load(in + i), lo, hi);
                const cv::v_float32x4 a = cv::v_min(top, cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo)) * vk);
                const cv::v_float32x4 b = cv::v_min(top, cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi)) * vk);
                cv::v_store(out + i, cv::v_pack_u(cv::v_round(a), cv::v_round(b)));
            }
#endif
            for (; i < count; ++i) {
                out[i] = cv::saturate_cast<uint16_t>(std::min(float(in[i]) * k, 65535.f));
            }
        });
        return;
    }
    // Other depths go through a float copy. The limit of 65535 applies to them as well, and the
    // last conversion saturates to the range of src's type.
    cv::Mat f;
    src.convertTo(f, CV_32F, factor);
    cv::min(f, 65535.0, f);
    f.convertTo(dst, src.type());
}

// Either multiplies by the map or applies it with highlight protection. `value` is the normaliser
// unless the mode takes the map's maximum. `scale` does not multiply the pixels; it just enters
// the measure of how close a pixel is to full scale. Without a usable map, src is copied.
void RawProcessor::applyGainmap(
    cv::Mat src, cv::Mat& dst, cv::Mat gainmap, GainmapProcessMode mode, float value, float scale)
{
    if (mode == GAINMAP_NONE || gainmap.empty()) {
        src.copyTo(dst);
        return;
    }
    if (gainmap.channels() != 1 && gainmap.channels() != 3) {
        logD(kTag, "applyGainmap", __LINE__, "[ERROR] applyGainmap skipped, gain map has %d channels\n",
            gainmap.channels());
        src.copyTo(dst);
        return;
    }
    cv::Mat map3;
    gainmap.convertTo(map3, CV_32F);
    if (map3.channels() == 1) {
        // A single-channel map is repeated three times, so the code below handles one layout and
        // all channels get the same gain.
        cv::cvtColor(map3, map3, cv::COLOR_GRAY2BGR);
    }
    if (mode == GAINMAP_MULTIPLY) {
        cv::Mat g;
        // The map is stretched to the image's size and multiplied in float. cv::multiply needs
        // matching channel counts, so src must have three channels in this mode. The conversion
        // back saturates.
        cv::resize(map3, g, src.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat f;
        src.convertTo(f, CV_32F);
        cv::multiply(f, g, f);
        f.convertTo(dst, src.type());
        return;
    }

    float g0 = value;
    if (mode == GAINMAP_PROTECT_MAX) {
        double maxGain = 0.0;
        // reshape(1) presents the three channels as one, so the maximum is taken over all of them
        // and a single normaliser serves the whole image.
        cv::minMaxLoc(map3.reshape(1), nullptr, &maxGain);
        g0 = float(maxGain);
    }
    if (src.type() != CV_16UC3) {
        logD(kTag, "applyGainmap", __LINE__, "[ERROR] applyGainmap failed! image type %d is not 16-bit BGR\n",
            src.type());
        return;
    }
    // The normaliser is a divisor below, so zero, negative or non-finite values must not get past
    // here.
    if (!positiveFinite(g0)) {
        logD(kTag, "applyGainmap", __LINE__, "[ERROR] applyGainmap skipped, normaliser %g is not positive\n",
            double(g0));
        src.copyTo(dst);
        return;
    }
    dst.create(src.size(), CV_16UC3);
    const int rows = src.rows;
    const int cols = src.cols;
    // The map stretched bilinearly over the image as cv::resize does (pixel
    // centres aligned, edges clamped): each map row is stretched across once,
    // and every image row blends two of those rows.
    const LinearTaps colTaps = linearTaps(map3.cols, cols);
    const LinearTaps rowTaps = linearTaps(map3.rows, rows);
    // Holds one stretched row per map row, not per image row, so a coarse map needs little memory
    // however tall the image is.
    cv::Mat stretched(map3.rows, cols, CV_32FC3);
    for (int my = 0; my < map3.rows; ++my) {
        const cv::Vec3f* m = map3.ptr<cv::Vec3f>(my);
        cv::Vec3f* o = stretched.ptr<cv::Vec3f>(my);
        for (int x = 0; x < cols; ++x) {
            const int x0 = colTaps.index[size_t(x)];
            // At the right edge x1 falls back to x0, which keeps the read inside the map row.
            const int x1 = std::min(x0 + 1, map3.cols - 1);
            const float fx = colTaps.weight[size_t(x)];
            o[x] = m[x0] * (1.f - fx) + m[x1] * fx;
        }
    }
    forEachRow(rows, size_t(src.total()) >= kParallelSamples, [&](int r) {
        const cv::Vec<uint16_t, 3>* in = src.ptr<cv::Vec<uint16_t, 3>>(r);
        const int y0 = rowTaps.index[size_t(r)];
        const int y1 = std::min(y0 + 1, map3.rows - 1);
        const float fy = rowTaps.weight[size_t(r)];
        const cv::Vec3f* g0Row = stretched.ptr<cv::Vec3f>(y0);
        const cv::Vec3f* g1Row = stretched.ptr<cv::Vec3f>(y1);
        cv::Vec<uint16_t, 3>* out = dst.ptr<cv::Vec<uint16_t, 3>>(r);
        int c = 0;
#if CV_SIMD128
        // Eight pixels at a time, the same operations in the same order as
        // the per-pixel loop below (so the same results): std::min(a, b) is
        // v_min(b, a) and std::max(a, b) is v_max(b, a) lane by lane.
        {
            const cv::v_float32x4 one = cv::v_setall_f32(1.f), top = cv::v_setall_f32(65535.f);
            const cv::v_float32x4 zero = cv::v_setzero_f32(), vScale = cv::v_setall_f32(scale);
            const cv::v_float32x4 vG0 = cv::v_setall_f32(g0), a0 = cv::v_setall_f32(1.f - fy),
                                  a1 = cv::v_setall_f32(fy);
            const uint16_t* inS = reinterpret_cast<const uint16_t*>(in);
            uint16_t* outS = reinterpret_cast<uint16_t*>(out);
            const float* g0S = reinterpret_cast<const float*>(g0Row);
            const float* g1S = reinterpret_cast<const float*>(g1Row);
            for (; c + 8 <= cols; c += 8) {
                cv::v_uint16x8 p16[3];
                cv::v_load_deinterleave(inS + 3 * c, p16[0], p16[1], p16[2]);
                cv::v_float32x4 p[2][3], gain[2][3];
                for (int k = 0; k < 3; ++k) {
                    cv::v_uint32x4 lo, hi;
                    cv::v_expand(p16[k], lo, hi);
                    p[0][k] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo));
                    p[1][k] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi));
                }
                // h selects the lower or upper four of the eight pixels. The stretched rows hold
                // three floats per pixel, hence the offset of 3 * (c + 4 * h).
                for (int h = 0; h < 2; ++h) {
                    cv::v_float32x4 ga[3], gb[3];
                    cv::v_load_deinterleave(g0S + 3 * (c + 4 * h), ga[0], ga[1], ga[2]);
                    cv::v_load_deinterleave(g1S + 3 * (c + 4 * h), gb[0], gb[1], gb[2]);
                    for (int k = 0; k < 3; ++k) {
                        gain[h][k] = ga[k] * a0 + gb[k] * a1;
                    }
                }
                cv::v_int32x4 o[2][3];
                for (int h = 0; h < 2; ++h) {
                    cv::v_float32x4 m = zero;
                    for (int k = 0; k < 3; ++k) {
                        m = cv::v_max(cv::v_min(vScale * p[h][k], top), m);
                    }
                    const cv::v_float32x4 t = m / top;
                    const cv::v_float32x4 w = one - t * t;
                    for (int k = 0; k < 3; ++k) {
                        const cv::v_float32x4 v = p[h][k] * (one + w * (gain[h][k] / vG0 - one));
                        // Truncates like the cast in the per-pixel loop. Rounding here would make
                        // a pixel's value depend on whether it fell into a group of eight or into
                        // the rest of the row.
                        o[h][k] = cv::v_trunc(cv::v_max(cv::v_min(v, top), zero));
                    }
                }
                cv::v_store_interleave(outS + 3 * c, cv::v_pack_u(o[0][0], o[1][0]), cv::v_pack_u(o[0][1], o[1][1]),
                    cv::v_pack_u(o[0][2], o[1][2]));
            }
        }
#endif
        // Continues where the eight-pixel loop stopped, so it handles up to seven pixels, or the
        // whole row without SIMD.
        for (; c < cols; ++c) {
            const cv::Vec<uint16_t, 3> p = in[c];
            const cv::Vec3f gain = g0Row[c] * (1.f - fy) + g1Row[c] * fy;
            float m = 0.f;
            for (int k = 0; k < 3; ++k) {
                m = std::max(m, std::min(65535.f, scale * float(p[k])));
            }
            const float t = m / 65535.f;
            // The weight falls from 1 at black to 0 at full scale, so the brightest pixels keep
            // their value and colour. With t = 0.5 the weight is 0.75, and a normalised gain of
            // 0.8 turns into a factor of 1 + 0.75 * (0.8 - 1) = 0.85.
            const float w = 1.f - t * t;
            for (int k = 0; k < 3; ++k) {
                const float v = float(p[k]) * (1.f + w * (gain[k] / g0 - 1.f));
                out[c][k] = uint16_t(std::max(0.f, std::min(65535.f, v)));
            }
        }
    });
}

// Turns an XYZ-to-camera matrix into the matrix from camera to linear sRGB, returned transposed;
// applyColorCorrection transposes it back. A matrix without nine values gives the identity.
cv::Matx33f RawProcessor::cameraToRgbPseudoInverse(const std::vector<double>& colorMatrix)
{
    if (colorMatrix.size() != 9) {
        return cv::Matx33f::eye();
    }
    // Camera from linear sRGB, rows normalised to sum 1.
    double c[3][3];
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) {
            c[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) {
                c[i][j] += colorMatrix[size_t(i * 3 + k)] * kSrgbToXyz[k][j];
            }
            sum += c[i][j];
        }
        // With rows that sum to 1, equal R, G and B give equal camera values, so white-balanced
        // greys stay grey. A row of 0.4, 0.8, 0.4 becomes 0.25, 0.5, 0.25. A row whose sum is not
        // clearly positive, or not a number, is set to zero.
        for (int j = 0; j < 3; ++j) {
            c[i][j] = sum > 1e-5 ? c[i][j] / sum : 0.0;
        }
    }
    // Pseudo-inverse (C^T C)^-1 C^T by elimination without row exchanges.
    double w[3][6];
    // The left half holds C^T C and the right half the identity. Reducing the left half to the
    // identity turns the right half into the inverse.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            w[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) {
                w[i][j] += c[k][i] * c[k][j];
            }
            w[i][j + 3] = i == j ? 1.0 : 0.0;
        }
    }
    // A pivot this small is not divided by, so a singular matrix causes no division by zero. The
    // result is then no true inverse, but the function still returns.
    const double pivotFloor = double(1e-5f);
    for (int p = 0; p < 3; ++p) {
        const double d = w[p][p];
        if (std::fabs(d) > pivotFloor) {
            for (int j = 0; j < 6; ++j) {
                w[p][j] /= d;
            }
        }
        for (int r = 0; r < 3; ++r) {
            if (r == p) {
                continue;
            }
            // Copied before the loop, because the loop overwrites w[r][p] itself when j reaches p.
            const double f = w[r][p];
            for (int j = 0; j < 6; ++j) {
                w[r][j] -= w[p][j] * f;
            }
        }
    }
    double pinv[3][3]; // P[i][j] = sum_k A[j][k] C[i][k]
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pinv[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) {
                pinv[i][j] += w[j][k + 3] * c[i][k];
            }
        }
    }
    cv::Matx33f out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // A value that overflowed or is not a number becomes 0, so it cannot spread through
            // the image.
            out(i, j) = std::isfinite(pinv[i][j]) ? float(pinv[i][j]) : 0.0f;
        }
    }
    return out;
}

// Multiplies each pixel by the 3x3 matrix derived from colorMatrix. A matrix of the wrong size, or
// with a value that is not finite, leaves the image uncorrected: src is copied to dst.
void RawProcessor::applyColorCorrection(cv::Mat src, cv::Mat& dst, const std::vector<double>& colorMatrix, bool bgr)
{
    bool usable = colorMatrix.size() == 9;
    for (size_t k = 0; usable && k < 9; ++k) {
        usable = std::isfinite(colorMatrix[k]);
    }
    if (!usable) {
        logD(kTag, "applyColorCorrection", __LINE__,
            "[Warning] applyColorCorrection skipped, colour matrix has %zu values, expected 9 numbers\n",
            colorMatrix.size());
        src.copyTo(dst);
        return;
    }
    const cv::Matx33f pinv = cameraToRgbPseudoInverse(colorMatrix);
    cv::Matx33f t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float rij = pinv(j, i); // R = P^T
            if (bgr) {
                // Reversing both indices adapts the RGB matrix to BGR pixels. The share of green
                // in red, R(0, 1), lands at t(2, 1): output channel 2 is red and input channel 1
                // is green.
                t(2 - i, 2 - j) = rij;
            } else {
                t(i, j) = rij;
            }
        }
    }
    cv::transform(src, dst, t);
}

// Returns a new image and leaves the input as it is. A gamma that is not a positive number gives
// an unchanged copy.
cv::Mat RawProcessor::applyGamma(cv::Mat& image, float gamma)
{
    if (!positiveFinite(gamma)) {
        logD(kTag, "applyGamma", __LINE__, "[ERROR] applyGamma failed! gamma %g\n", double(gamma));
        return image.clone();
    }
    int bits = 8;
    switch (image.depth()) {
    case CV_8U:
    case CV_8S:
        bits = 8;
        break;
    case CV_16U:
    case CV_16S:
    case CV_16F:
        bits = 16;
        break;
    case CV_32S:
    case CV_32F:
        bits = 32;
        break;
    default:
        bits = 64;
        break;
    }
    // Samples are divided by 2^bits, not by the largest value, and scaled back by the same number.
    // For 8 bits and gamma 2, a sample of 64 becomes 0.25, its root 0.5, and the result 128.
    const double range = std::pow(2.0, bits);
    cv::Mat f;
    image.convertTo(f, CV_32F, 1.0 / range);
    cv::pow(f, double(1.f / gamma), f);
    cv::Mat out;
    f.convertTo(out, image.type(), range);
    return out;
}

// Brightens or darkens with the same highlight protection as the gain map. A gain of exactly 1
// copies an image of any type, which is why the type check comes after it.
void RawProcessor::applyGain(cv::Mat src, cv::Mat& dst, float gain)
{
    if (gain == 1.f) {
        src.copyTo(dst);
        return;
    }
    if (src.type() != CV_16UC3) {
        logD(kTag, "applyGain", __LINE__, "[ERROR] applyGain failed! image type %d is not 16-bit BGR\n", src.type());
        return;
    }
    if (!std::isfinite(gain)) {
        logD(kTag, "applyGain", __LINE__, "[ERROR] applyGain failed! gain %g\n", double(gain));
        return;
    }
    dst.create(src.size(), CV_16UC3);
    const int rows = src.rows;
    const int cols = src.cols;
    forEachRow(rows, size_t(src.total()) >= kParallelSamples, [&](int r) {
        const cv::Vec<uint16_t, 3>* in = src.ptr<cv::Vec<uint16_t, 3>>(r);
        cv::Vec<uint16_t, 3>* out = dst.ptr<cv::Vec<uint16_t, 3>>(r);
        for (int c = 0; c < cols; ++c) {
            const cv::Vec<uint16_t, 3> p = in[c];
            const float m = float(std::max(p[0], std::max(p[1], p[2]))) / 65535.f;
            // One factor, taken from the brightest channel, serves all three, so their ratios hold
            // until one is clipped. With gain 2 and m = 0.5 it is 1 + 1 * 0.75 = 1.75; at full
            // scale it is 1. Clamping is still needed: m = 0.8 gives 1.36, and 0.8 * 1.36 exceeds
            // 1.
            const float f = 1.f + (gain - 1.f) * (1.f - m * m);
            for (int k = 0; k < 3; ++k) {
                out[c][k] = uint16_t(std::max(0.f, std::min(65535.f, float(p[k]) * f)));
            }
        }
    });
}

// Maps inLow..inHigh linearly onto outLow..outHigh. From 100..300 to 0..1000 the factor is 5, so
// 200 becomes 100 and then 500. An empty input range would divide by zero, so src is copied
// instead.
void RawProcessor::applyLumScale(cv::Mat src, cv::Mat& dst, int inLow, int inHigh, int outLow, int outHigh)
{
    if (inHigh == inLow) {
        logD(
            kTag, "applyLumScale", __LINE__, "[ERROR] applyLumScale failed! empty input range %d..%d\n", inLow, inHigh);
        src.copyTo(dst);
        return;
    }
    const float factor = float(outHigh - outLow) / float(inHigh - inLow);
    cv::Mat shifted = src;
    if (inLow > 0) {
        // Subtraction saturates: in an unsigned image, samples below inLow become 0 before scaling
        // instead of wrapping to large values.
        cv::subtract(src, cv::Scalar::all(inLow), shifted, cv::noArray(), src.type());
    }
    shifted.convertTo(dst, src.type(), double(factor));
    if (outLow > 0) {
        cv::add(dst, cv::Scalar::all(outLow), dst, cv::noArray(), src.type());
    }
}

// Runs the whole development. The order matters: white balance uses the mosaic's red and blue
// sites, which are gone after the demosaic, while the later steps need three channels. Input it
// cannot develop and a failed demosaic give an empty dst; unusable white-balance gains or colour
// matrices just skip their step.
void RawProcessor::applyPreProcess(cv::Mat src, cv::Mat& dst, DNGInfo info, DNGConfig config)
{
    // What the chain cannot develop is refused up front: an empty result is
    // the caller's sign of failure, never uninitialised pixels.
    if (src.empty()) {
        logD(kTag, "applyPreProcess", __LINE__, "[ERROR] applyPreProcess failed! empty image\n");
        dst = cv::Mat();
        return;
    }
    if (src.depth() != CV_16U || (src.channels() != 1 && src.channels() != 3)) {
        logD(kTag, "applyPreProcess", __LINE__,
            "[ERROR] applyPreProcess failed! image type %d is not a 16-bit mosaic or BGR image\n", src.type());
        dst = cv::Mat();
        return;
    }
    const bool mosaic = src.channels() == 1;
    // Relies on the four mosaic layouts being consecutive in the enum, GBRG first and RGGB last.
    // Unknown and BAYER_NONE both fall outside, since one channel without a layout cannot be
    // demosaiced.
    if (mosaic && (info.bayerPattern < BAYER_GBRG || info.bayerPattern > BAYER_RGGB)) {
        logD(kTag, "applyPreProcess", __LINE__,
            "[ERROR] applyPreProcess failed! mosaic with Bayer pattern %d cannot be developed\n",
            int(info.bayerPattern));
        dst = cv::Mat();
        return;
    }
    if (mosaic && (src.rows < 2 || src.cols < 2)) {
        logD(kTag, "applyPreProcess", __LINE__, "[ERROR] applyPreProcess failed! mosaic %dx%d has no whole cell\n",
            src.cols, src.rows);
        dst = cv::Mat();
        return;
    }

    // White balance.
    cv::Mat a;
    const double rGain = 1.0 / double(info.cameraNeutralR);
    const double bGain = 1.0 / double(info.cameraNeutralB);
    // Checked as double and again as float, because narrowing can overflow: a neutral of 1e-40
    // gives a gain of 1e40, finite as a double but infinite as a float. A neutral of 0 gives
    // infinity at once.
    const bool gainsUsable = positiveFinite(rGain) && positiveFinite(bGain) && positiveFinite(float(rGain))
        && positiveFinite(float(bGain));
    if (config.enableRBGain && !gainsUsable) {
        logD(kTag, "applyPreProcess", __LINE__,
            "[Warning] applyPreProcess: neutrals %g and %g give no white balance, step skipped\n",
            double(info.cameraNeutralR), double(info.cameraNeutralB));
    }
    if (config.enableRBGain && gainsUsable) {
        a.create(src.size(), src.type());
        applyRBGain(src, a, info.bayerPattern, float(rGain), float(bGain), config.normalizeRBGain);
    } else {
        a = src;
    }

    // Demosaic.
    cv::Mat b;
    // An image that already has three channels passes through; b then shares a's pixels instead of
    // copying them.
    if (info.bayerPattern == BAYER_NONE || a.channels() > 1) {
        b = a;
    } else if (config.demosaicType != 0) {
        amazeDemosaic(a, b, info.bayerPattern, 65535.f);
    } else {
        bilinearDemosaic(a, b, info.bayerPattern);
    }
    // The demosaic calls return no status, so the result itself is checked before later steps rely
    // on its type and size.
    if (b.empty() || b.type() != CV_16UC3 || b.size() != src.size()) {
        logD(kTag, "applyPreProcess", __LINE__, "[ERROR] applyPreProcess failed! demosaic gave no image\n");
        dst = cv::Mat();
        return;
    }

    // Zero and negative exposures leave the image unchanged.
    if (config.enableBaselineExposure && info.baselineExposure > 0.f) {
        applyBaselineExposure(b, b, info.baselineExposure);
    }

    float scale = 1.f;
    // Normalising darkened the image, so the highlight protection gets a factor to judge
    // brightness as before it. Neutrals of 0.5 and 0.8 give gains 2 and 1.25 and a scale of 2: a
    // sample of 32768 then counts as full scale and is left unchanged by the protected gain map.
    if (config.normalizeRBGain && gainsUsable) {
        scale = float(std::max(rGain, bGain));
    }
    // The gain map and the colour correction work pixel by pixel, so they run
    // in place in the demosaiced image when it is the chain's own: no further
    // full-size image per step. An image that still shares the caller's
    // source gets fresh buffers as before.
    const bool own = b.data != src.data;
    cv::Mat c;
    if (own) {
        c = b;
    } else {
        c.create(src.size(), CV_16UC3);
    }
    applyGainmap(b, c, info.gainmap, config.gainmapMode, config.gainmapValue, scale);

    if (!config.enableColorCorrection) {
        dst = c;
        return;
    }
    // ColorMatrix2 is the matrix of the chain; files with one illuminant
    // carry only ColorMatrix1.
    const std::vector<double>* matrix = &info.colorMatrix2;
    if (info.colorMatrix2.size() != 9) {
        if (info.colorMatrix1.size() == 9) {
            logD(kTag, "applyPreProcess", __LINE__,
                "[Warning] applyPreProcess: ColorMatrix2 has %zu values, ColorMatrix1 used\n",
                info.colorMatrix2.size());
            matrix = &info.colorMatrix1;
        } else {
            logD(kTag, "applyPreProcess", __LINE__,
                "[Warning] applyPreProcess: no 3x3 colour matrix (%zu and %zu values), colour correction skipped\n",
                info.colorMatrix2.size(), info.colorMatrix1.size());
            dst = c;
            return;
        }
    }
    if (own) {
        applyColorCorrection(c, c, *matrix, config.colorCorrectionBGR);
        dst = c;
    } else {
        applyColorCorrection(c, dst, *matrix, config.colorCorrectionBGR);
    }
}

// Fills the four maps that applyTCAcorrection hands to cv::remap: for each pixel of a half-size
// colour plane, the x and y to read from. Each coefficient array holds four values; the centre and
// focal arrays hold one value for each of the two lenses.
bool RawProcessor::createXYmaps(const float* coeffsPlane0, const float* coeffsPlane1, const float* centerX,
    const float* centerY, const float* focal)
{
    // Run on every failure, so that maps from an earlier successful call cannot be mistaken for
    // the result of this one.
    auto clear = [this]() {
        xMapPlane0_.release();
        xMapPlane1_.release();
        yMapPlane0_.release();
        yMapPlane1_.release();
    };
    if (!coeffsPlane0 || !coeffsPlane1 || !centerX || !centerY || !focal) {
        logD(kTag, "createXYmaps", __LINE__, "[ERROR] createXYmaps failed! missing parameter array\n");
        clear();
        return false;
    }
    // The planes are half the mosaic's size: work on halved copies, the
    // caller's arrays stay as they are.
    float cx[2], cy[2], f[2];
    for (int i = 0; i < 2; ++i) {
        cx[i] = centerX[i] * 0.5f;
        cy[i] = centerY[i] * 0.5f;
        f[i] = focal[i] * 0.5f;
        if (!positiveFinite(f[i]) || !std::isfinite(cx[i]) || !std::isfinite(cy[i])) {
            logD(kTag, "createXYmaps", __LINE__,
                "[ERROR] createXYmaps failed! lens %d: centre (%g, %g), focal length %g\n", i, double(centerX[i]),
                double(centerY[i]), double(focal[i]));
            clear();
            return false;
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(coeffsPlane0[k]) || !std::isfinite(coeffsPlane1[k])) {
            logD(kTag, "createXYmaps", __LINE__, "[ERROR] createXYmaps failed! coefficient %d is not a number\n", k);
            clear();
            return false;
        }
    }

    constexpr int planeRows = kTcaMosaicRows / 2;
    constexpr int planeCols = kTcaMosaicCols / 2;
    // The two lenses lie one above the other in the plane, each taking half of its rows.
    constexpr int lensRows = planeRows / 2;
    xMapPlane0_.create(planeRows, planeCols, CV_32F);
    xMapPlane1_.create(planeRows, planeCols, CV_32F);
    yMapPlane0_.create(planeRows, planeCols, CV_32F);
    yMapPlane1_.create(planeRows, planeCols, CV_32F);

    auto poly = [](const float* k, float t) {
        const float t2 = t * t;
        const float t3 = t2 * t;
        const float t5 = t3 * t2;
        const float t7 = t5 * t2;
        // An odd polynomial with the highest power first: k[0] belongs to t^7 and k[3] to t.
        // Coefficients 0, 0, 0, 1 return t itself, which makes the map the identity.
        return k[0] * t7 + k[1] * t5 + k[2] * t3 + k[3] * t;
    };
    for (int lens = 0; lens < 2; ++lens) {
        const float ccx = cx[lens], ccy = cy[lens], ff = f[lens];
        // y and the centre count from the top of the lens's own half; adding the band turns the
        // result into a row of the whole plane. It is 0 for the first lens and lensRows for the
        // second.
        const float band = float(lensRows * lens);
        forEachRow(lensRows, true, [&](int y) {
            float* x0 = xMapPlane0_.ptr<float>(y + lensRows * lens);
            float* x1 = xMapPlane1_.ptr<float>(y + lensRows * lens);
            float* y0 = yMapPlane0_.ptr<float>(y + lensRows * lens);
            float* y1 = yMapPlane1_.ptr<float>(y + lensRows * lens);
            for (int x = 0; x < planeCols; ++x) {
                const float dx = float(x) - ccx;
                const float dy = float(y) - ccy;
                const float r = std::sqrt(dx * dx + dy * dy);
                // At the exact centre dx / r would divide zero by zero. The centre maps to itself.
                if (r == 0.f) {
                    x0[x] = x1[x] = ccx;
                    y0[x] = y1[x] = ccy + band;
                    continue;
                }
                // The radius becomes an angle from the lens axis, the polynomial bends the angle,
                // and tan turns it back into a radius. The direction dx / r, dy / r is kept, so
                // pixels move along the line through the centre.
                const float theta = std::atan(r / ff);
                const float r0 = ff * std::tan(poly(coeffsPlane0, theta));
                const float r1 = ff * std::tan(poly(coeffsPlane1, theta));
                x0[x] = ccx + (dx / r) * r0;
                y0[x] = ccy + (dy / r) * r0 + band;
                x1[x] = ccx + (dx / r) * r1;
                y1[x] = ccy + (dy / r) * r1 + band;
            }
        });
    }
    std::printf("xy maps generated ! \n");
    std::fflush(stdout);
    return true;
}

// Realigns two colour planes of the mosaic in place. The size is fixed because the maps are built
// for exactly these dimensions. If the mosaic or the lens parameters are refused, the mosaic stays
// as it was.
void RawProcessor::applyTCAcorrection(cv::Mat& bayer, const float* coeffsPlane0, const float* coeffsPlane1,
    const float* centerX, const float* centerY, const float* focal)
{
    if (bayer.type() != CV_16UC1 || bayer.rows != kTcaMosaicRows || bayer.cols != kTcaMosaicCols) {
        logD(kTag, "applyTCAcorrection", __LINE__,
            "[ERROR] applyTCAcorrection failed! mosaic %dx%d of type %d, expected %dx%d 16-bit\n", bayer.cols,
            bayer.rows, bayer.type(), kTcaMosaicCols, kTcaMosaicRows);
        return;
    }
    if (!createXYmaps(coeffsPlane0, coeffsPlane1, centerX, centerY, focal)) {
        return;
    }
    const int planeRows = bayer.rows / 2;
    const int planeCols = bayer.cols / 2;
    cv::Mat plane0(planeRows, planeCols, CV_16UC1);
    cv::Mat plane1(planeRows, planeCols, CV_16UC1);
    forEachRow(planeRows, true, [&](int y) {
        const uint16_t* even = bayer.ptr<uint16_t>(2 * y);
        const uint16_t* odd = bayer.ptr<uint16_t>(2 * y + 1);
        uint16_t* p0 = plane0.ptr<uint16_t>(y);
        uint16_t* p1 = plane1.ptr<uint16_t>(y);
        for (int x = 0; x < planeCols; ++x) {
            // plane0 takes the sites at odd rows and even columns, plane1 those at even rows and
            // odd columns, which cellSites lists as red and blue for GBRG. The two remaining sites
            // of each cell are neither read nor written.
            p0[x] = odd[2 * x];
            p1[x] = even[2 * x + 1];
        }
    });
    printf_output(__FILE__, "applyTCAcorrection", __LINE__, "warping red and blue channel...\n");
    cv::Mat warped0, warped1;
    // cv::remap cannot work in place, so the result goes to a separate image. Positions outside
    // the plane repeat the nearest edge sample instead of bringing in black.
    cv::remap(plane0, warped0, xMapPlane0_, yMapPlane0_, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    cv::remap(plane1, warped1, xMapPlane1_, yMapPlane1_, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    // Puts the warped samples back at the sites they came from, with the same indices as the split
    // above. Each call writes its own two mosaic rows, so the calls can run in parallel.
    forEachRow(planeRows, true, [&](int y) {
        uint16_t* even = bayer.ptr<uint16_t>(2 * y);
        uint16_t* odd = bayer.ptr<uint16_t>(2 * y + 1);
        const uint16_t* p0 = warped0.ptr<uint16_t>(y);
        const uint16_t* p1 = warped1.ptr<uint16_t>(y);
        for (int x = 0; x < planeCols; ++x) {
            odd[2 * x] = p0[x];
            even[2 * x + 1] = p1[x];
        }
    });
}

} // namespace velmor
