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
#include <memory>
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

inline uint16_t toSample(float v)
{
    // Rounded half away from zero for the non-negative values passed here;
    // values beyond the 16-bit range saturate instead of wrapping.
    return cv::saturate_cast<uint16_t>(std::floor(double(v) + 0.5));
}

// Loads one tile (mirrored beyond the image edges), interpolates it and
// writes its inner block; the tile starts at (top, left), which may be
// -kMargin.
void demosaicTile(const cv::Mat& src, cv::Mat& dst, amaze::WorkingBlock& block, const amaze::SiteColors& colors,
    float maximum, int top, int left)
{
    const int rows = src.rows;
    const int cols = src.cols;
    float* raw = block.raw;
    float* green = block.green;
    auto put = [&](int tr, int tc, int ir, int ic) {
        const float v = float(src.at<uint16_t>(ir, ic)) / maximum;
        raw[tr * TS + tc] = v;
        green[tr * TS + tc] = v;
    };

    const int bottom = std::min(top + TS, rows + kMargin);
    const int right = std::min(left + TS, cols + kMargin);
    const int h = bottom - top;
    const int w = right - left;
    if (h <= 2 * kMargin || w <= 2 * kMargin) {
        return; // such a tile has no block to write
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
        for (int r = 0; r < kMargin; ++r) {
            for (int c = cmin; c < cmax; ++c)
                put(r, c, kMargin - r, left + c);
        }
    }
    if (rmax < h) {
        for (int r = 0; r < lowRows; ++r) {
            for (int c = cmin; c < cmax; ++c)
                put(rmax + r, c, rows - 2 - r, left + c);
        }
    }
    if (left < 0) {
        for (int r = rmin; r < rmax; ++r) {
            for (int c = 0; c < kMargin; ++c)
                put(r, c, top + r, kMargin - c);
        }
    }
    if (cmax < w) {
        for (int r = rmin; r < rmax; ++r) {
            for (int c = 0; c < rightCols; ++c)
                put(r, cmax + c, top + r, cols - 2 - c);
        }
    }
    if (top < 0 && left < 0) {
        for (int r = 0; r < kMargin; ++r) {
            for (int c = 0; c < kMargin; ++c)
                put(r, c, 2 * kMargin - r, 2 * kMargin - c);
        }
    }
    if (rmax < h && cmax < w) {
        for (int r = 0; r < lowRows; ++r) {
            for (int c = 0; c < rightCols; ++c)
                put(rmax + r, cmax + c, rows - 2 - r, cols - 2 - c);
        }
    }
    if (top < 0 && cmax < w) {
        for (int r = 0; r < kMargin; ++r) {
            for (int c = 0; c < rightCols; ++c)
                put(r, cmax + c, 2 * kMargin - r, cols - 2 - c);
        }
    }
    if (rmax < h && left < 0) {
        for (int r = 0; r < lowRows; ++r) {
            for (int c = 0; c < kMargin; ++c)
                put(rmax + r, c, rows - 2 - r, 2 * kMargin - c);
        }
    }

    amaze::interpolateTile(block, h, w, colors);

    const amaze::WorkingBlock& b = block;
    for (int r = kMargin; r < h - kMargin; ++r) {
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
    }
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

    try {
        // Refused before the destination is touched when not even one
        // working block can be had.
        amaze::WorkingBlock probe;
    } catch (const std::bad_alloc&) {
        logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! no memory for the working block");
        return;
    }
    dst.create(rows, cols, CV_16UC3);

    // Tiles are independent: each reads the source and writes its own inner
    // block of the destination. They are spread over the threads of OpenCV's
    // pool, each stripe of tiles with its own working block.
    const int tileRows = (rows + kMargin + amaze::kTileStride - 1) / amaze::kTileStride;
    const int tileCols = (cols + kMargin + amaze::kTileStride - 1) / amaze::kTileStride;
    const int tiles = tileRows * tileCols;
    bool outOfMemory = false;
    cv::parallel_for_(
        cv::Range(0, tiles),
        [&](const cv::Range& range) {
            std::unique_ptr<amaze::WorkingBlock> block;
            try {
                block = std::make_unique<amaze::WorkingBlock>();
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
                return;
            }
            for (int t = range.start; t < range.end; ++t) {
                demosaicTile(src, dst, *block, colors, maximum, -kMargin + (t / tileCols) * amaze::kTileStride,
                    -kMargin + (t % tileCols) * amaze::kTileStride);
            }
        },
        std::max(1.0, std::min(double(tiles), 4.0 * cv::getNumThreads())));
    if (outOfMemory) {
        logD(kTag, "amazeDemosaic", __LINE__, "[ERROR] amazeDemosaic failed! no memory for the working block");
        dst.release();
    }
}

} // namespace velmor
