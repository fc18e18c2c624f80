// Tiled AMaZE demosaic: the image is cut into 160 x 160 tiles overlapping by
// 16 samples on every side, each tile is loaded (mirrored beyond the image
// edges) into the working planes, interpolated, and its inner 128 x 128
// block is written out.

#include "ve_cv_core/raw_processor/amaze_tile.h"
#include "ve_cv_core/raw_processor/raw_processor.h"

#include "base/velog.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>

namespace velmor {

namespace {

constexpr const char* kTag = "RawProcessor";
constexpr int TS = amaze::kTileSize;
constexpr int kMargin = amaze::kTileMargin;
// The mirror of the top-left corner reaches image row and column 32.
constexpr int kMinSide = 2 * kMargin + 1;

// Colour codes (0 red, 1 green, 2 blue) of the top-left cell of each layout.
bool siteColors(BayerPatternType pattern, amaze::SiteColors& out)
{
    switch (pattern) {
    case BAYER_GBRG:
        out = { { { 1, 2 }, { 0, 1 } } };
        return true;
    case BAYER_GRBG:
        out = { { { 1, 0 }, { 2, 1 } } };
        return true;
    case BAYER_BGGR:
        out = { { { 2, 1 }, { 1, 0 } } };
        return true;
    case BAYER_RGGB:
        out = { { { 0, 1 }, { 1, 2 } } };
        return true;
    default:
        return false;
    }
}

void parallelRows(int r0, int r1, const std::function<void(int)>& body)
{
    if (r1 <= r0) {
        return;
    }
    cv::parallel_for_(cv::Range(r0, r1), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            body(r);
        }
    });
}

inline uint16_t toSample(float v)
{
    // Rounded half away from zero for the non-negative values passed here;
    // values beyond the 16-bit range saturate instead of wrapping.
    return cv::saturate_cast<uint16_t>(std::floor(double(v) + 0.5));
}

} // namespace

void RawProcessor::amazeDemosaic(cv::Mat src, cv::Mat& dst, BayerPatternType pattern, float maximum)
{
    if (pattern == BAYER_UNKNOWN) {
        logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! Bayer pattern unknown");
        return;
    }
    if (src.channels() > 1) {
        logD(kTag, "amazeDemosaic", __LINE__, "[Warning] amazeDemosaic unnecessary, input is not bayer pattern");
        return;
    }
    if (src.empty()) {
        logD(kTag, "amazeDemosaic", __LINE__, "[Warning] amazeDemosaic input empty");
        return;
    }
    amaze::SiteColors colors {};
    if (!siteColors(pattern, colors)) {
        logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! Bayer pattern %d has no colour cell",
            int(pattern));
        return;
    }
    if (src.depth() != CV_16U) {
        logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! input is not 16-bit (depth %d)",
            src.depth());
        return;
    }
    if (!(maximum > 0.f) || !std::isfinite(maximum)) {
        logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! full-scale value %g", double(maximum));
        return;
    }
    const int rows = src.rows;
    const int cols = src.cols;
    if (rows < kMinSide || cols < kMinSide) {
        if (rows < 2 || cols < 2) {
            logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! input %dx%d has no whole colour cell",
                cols, rows);
            return;
        }
        logD(kTag, "amazeDemosaic", __LINE__,
            "[Warning] amazeDemosaic input %dx%d is below %dx%d, demosaiced bilinearly", cols, rows, kMinSide,
            kMinSide);
        bilinearDemosaic(src, dst, pattern);
        return;
    }

    std::unique_ptr<amaze::WorkingBlock> block;
    try {
        block = std::make_unique<amaze::WorkingBlock>();
    } catch (const std::bad_alloc&) {
        logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! no memory for the working block");
        return;
    }
    dst.create(rows, cols, CV_16UC3);

    float* raw = block->raw;
    float* green = block->green;
    auto put = [&](int tr, int tc, int ir, int ic) {
        const float v = float(src.at<uint16_t>(ir, ic)) / maximum;
        raw[tr * TS + tc] = v;
        green[tr * TS + tc] = v;
    };

    for (int top = -kMargin; top < rows; top += amaze::kTileStride) {
        for (int left = -kMargin; left < cols; left += amaze::kTileStride) {
            const int bottom = std::min(top + TS, rows + kMargin);
            const int right = std::min(left + TS, cols + kMargin);
            const int h = bottom - top;
            const int w = right - left;
            if (h <= 2 * kMargin || w <= 2 * kMargin) {
                continue; // such a tile has no block to write
            }
            const int rmin = top < 0 ? kMargin : 0;
            const int rmax = bottom > rows ? rows - top : h;
            const int cmin = left < 0 ? kMargin : 0;
            const int cmax = right > cols ? cols - left : w;
            // Mirrored margins never reach beyond the tile.
            const int lowRows = std::min(kMargin, h - rmax);
            const int rightCols = std::min(kMargin, w - cmax);

            for (int r = rmin; r < rmax; ++r) {
                const uint16_t* in = src.ptr<uint16_t>(top + r) + left;
                float* rr = raw + r * TS;
                float* gg = green + r * TS;
                for (int c = cmin; c < cmax; ++c) {
                    const float v = float(in[c]) / maximum;
                    rr[c] = v;
                    gg[c] = v;
                }
            }
            // Outside the image: mirrored without repeating the edge, which
            // keeps the colour phase.
            if (top < 0) {
                parallelRows(0, kMargin, [&](int r) {
                    for (int c = cmin; c < cmax; ++c)
                        put(r, c, kMargin - r, left + c);
                });
            }
            if (rmax < h) {
                parallelRows(0, lowRows, [&](int r) {
                    for (int c = cmin; c < cmax; ++c)
                        put(rmax + r, c, rows - 2 - r, left + c);
                });
            }
            if (left < 0) {
                parallelRows(rmin, rmax, [&](int r) {
                    for (int c = 0; c < kMargin; ++c)
                        put(r, c, top + r, kMargin - c);
                });
            }
            if (cmax < w) {
                parallelRows(rmin, rmax, [&](int r) {
                    for (int c = 0; c < rightCols; ++c)
                        put(r, cmax + c, top + r, cols - 2 - c);
                });
            }
            if (top < 0 && left < 0) {
                parallelRows(0, kMargin, [&](int r) {
                    for (int c = 0; c < kMargin; ++c)
                        put(r, c, 2 * kMargin - r, 2 * kMargin - c);
                });
            }
            if (rmax < h && cmax < w) {
                parallelRows(0, lowRows, [&](int r) {
                    for (int c = 0; c < rightCols; ++c)
                        put(rmax + r, cmax + c, rows - 2 - r, cols - 2 - c);
                });
            }
            if (top < 0 && cmax < w) {
                parallelRows(0, kMargin, [&](int r) {
                    for (int c = 0; c < rightCols; ++c)
                        put(r, cmax + c, 2 * kMargin - r, cols - 2 - c);
                });
            }
            if (rmax < h && left < 0) {
                parallelRows(0, lowRows, [&](int r) {
                    for (int c = 0; c < kMargin; ++c)
                        put(rmax + r, c, rows - 2 - r, 2 * kMargin - c);
                });
            }

            amaze::interpolateTile(*block, h, w, colors);

            const amaze::WorkingBlock& b = *block;
            parallelRows(kMargin, h - kMargin, [&](int r) {
                cv::Vec<uint16_t, 3>* out = dst.ptr<cv::Vec<uint16_t, 3>>(top + r) + left;
                for (int c = kMargin; c < w - kMargin; ++c) {
                    const int i = r * TS + c;
                    const float g = b.green[i];
                    float red;
                    float blue;
                    if (colors.color[r & 1][c & 1] == 1) {
                        // Green site: the chroma of the four red/blue
                        // neighbours, weighted by their direction weights.
                        const int n = (i - TS) >> 1, s = (i + TS) >> 1, wst = (i - 1) >> 1, e = (i + 1) >> 1;
                        const float wN = b.dirWeight[n], wS = b.dirWeight[s];
                        const float wW = b.dirWeight[wst], wE = b.dirWeight[e];
                        const float norm = wN + 2.f - wE - wW + wS;
                        red = g
                            - (wN * b.chromaGR[n] + wS * b.chromaGR[s] + (1.f - wW) * b.chromaGR[wst]
                                  + (1.f - wE) * b.chromaGR[e])
                                / norm;
                        blue = g
                            - (wN * b.chromaGB[n] + wS * b.chromaGB[s] + (1.f - wW) * b.chromaGB[wst]
                                  + (1.f - wE) * b.chromaGB[e])
                                / norm;
                    } else {
                        red = g - b.chromaGR[i >> 1];
                        blue = g - b.chromaGB[i >> 1];
                    }
                    cv::Vec<uint16_t, 3>& px = out[c];
                    px[0] = toSample(std::min(1.f, std::max(0.f, blue)) * maximum);
                    px[1] = toSample(std::max(0.f, g) * maximum);
                    px[2] = toSample(std::min(1.f, std::max(0.f, red)) * maximum);
                }
            });
        }
    }
}

} // namespace velmor
