/*
 * Finds, for square tiles of a reference image, the whole-pixel shift at which an alternate image
 * fits best, first on shrunken copies and then refined on the larger ones. calc enters the
 * recursion at level 0; a level above the coarsest shrinks both images, has the next level fill a
 * coarse offset field, scales that field to its own pixels and tile grid, and refines it by
 * exhaustive search. The offset matrix is input and output of the search: it brings the starting
 * shifts and receives the refined ones.
 */
#include "ve_cv_core/utils/tile_alignment.h"

#include "ve_cv_core/utils/image_helpers.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace velmor {
namespace opencv {

namespace {

// The list must not be empty, or the index would be -1 turned into a huge size_t; the callers test
// for that first.
int entryOf(const std::vector<int>& list, int level)
{
    return list[static_cast<size_t>(std::min(level, static_cast<int>(list.size()) - 1))];
}

// Rounds up so that a partial tile at the edge counts: 100 pixels in tiles of 16 give ceil(6.25) =
// 7.
int tilesAlong(int length, int tile)
{
    return static_cast<int>(std::ceil(static_cast<float>(length) / static_cast<float>(tile)));
}

// Works in float because squares such as 255 * 255 = 65025 would saturate in 8 bits.
double costL2(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat fa, fb, d;
    a.convertTo(fa, CV_32F);
    b.convertTo(fb, CV_32F);
    cv::absdiff(fa, fb, d);
    const cv::Scalar s = cv::sum(d.mul(d));
    return static_cast<float>(s[0] + s[1] + s[2] + s[3]);
}

double costL1(const cv::Mat& a, const cv::Mat& b)
{
    const double n = cv::norm(a, b, cv::NORM_L1);
    return n;
}

template <typename Cost>
void searchTiles(const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, int T, int r, int rows,
    int cols, Cost cost)
{
    // A field of another type or too small is replaced by zeros, which discards its starting
    // offsets; a larger one is kept and refined only in its first rows x cols elements.
    if (alignment.type() != CV_16SC2 || alignment.rows < rows || alignment.cols < cols)
        alignment = cv::Mat::zeros(rows, cols, CV_16SC2);
    if (rows <= 0 || cols <= 0)
        return;
    cv::Mat ref, alt;
    for (int ty = 0; ty < rows; ++ty) {
        for (int tx = 0; tx < cols; ++tx) {
            cv::Vec2s& a = alignment.at<cv::Vec2s>(ty, tx);
            if (r <= 0)
                continue;
            const int dx0 = a[0], dy0 = a[1];
            subMatrix(reference, cv::Rect(tx * T, ty * T, T, T), ref, cv::Scalar::all(0));
            double best = 0;
            int bx = 0, by = 0;
            bool any = false;
            for (int dx = -r; dx <= r; ++dx) {
                for (int dy = -r; dy < r; ++dy) {
                    subMatrix(alternate, cv::Rect(tx * T + dx0 + dx, ty * T + dy0 + dy, T, T), alt, cv::Scalar::all(0));
                    const double c = cost(ref, alt);
                    // The strict comparison lets the earliest candidate win a tie: smallest dx
                    // first, then smallest dy.
                    if (!any || c < best) {
                        best = c;
                        bx = dx;
                        by = dy;
                        any = true;
                    }
                }
            }
            // Stores the whole shift, not the step: a start of (6, -4) with best step (1, -2)
            // becomes (7, -6).
            a = cv::Vec2s(cv::saturate_cast<short>(dx0 + bx), cv::saturate_cast<short>(dy0 + by));
        }
    }
}

} // namespace

void L2Alignment::calc(const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, AlignConfig config)
{
    alignment = cv::Mat::zeros(reference.rows, reference.cols, CV_16SC2);
    if (config.tileSizes.empty() || config.searchRadii.empty())
        return;
    calcAlignmentOnPyramid(reference, alternate, alignment, 0, config);
}

void L2Alignment::calcAlignmentOnPyramid(
    const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, int level, AlignConfig config)
{
    if (level < 0 || level >= config.levels || config.tileSizes.empty() || config.searchRadii.empty())
        return;
    const int T = std::max(1, entryOf(config.tileSizes, level));
    const int r = entryOf(config.searchRadii, level);
    const int rows = tilesAlong(reference.rows, T), cols = tilesAlong(reference.cols, T);
    if (level == config.levels - 1) {
        alignment = cv::Mat::zeros(rows, cols, CV_16SC2);
        searchTileAlignmentL2(reference, alternate, alignment, T, r);
        return;
    }
    cv::Mat ref = reference, alt = alternate;
    // Radius 1 halves the images once, any other radius twice, so the next level works at about a
    // half or a quarter of the size.
    for (int step = 0; step < (r == 1 ? 1 : 2); ++step) {
        cv::Mat a, b;
        cv::pyrDown(ref, a);
        cv::pyrDown(alt, b);
        ref = a;
        alt = b;
    }
    cv::Mat coarse;
    calcAlignmentOnPyramid(ref, alt, coarse, level + 1, config);
    // Taken from the real widths because pyrDown rounds odd sizes up: 641 columns shrink to 321, a
    // factor of 1.997, and a coarse offset of 3 becomes 6 after rounding.
    const float s = static_cast<float>(reference.cols) / static_cast<float>(ref.cols);
    cv::Mat scaled;
    coarse.convertTo(scaled, CV_16SC2, s);
    if (scaled.empty()) {
        alignment = cv::Mat::zeros(rows, cols, CV_16SC2);
    } else {
        // Only the grid is stretched here, the offsets already being in this level's pixels; tiles
        // between coarse ones start from blended neighbours.
        cv::resize(scaled, alignment, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    }
    searchTileAlignmentL2(reference, alternate, alignment, T, r);
}

void L2Alignment::searchTileAlignmentL2(
    const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, int T, int r)
{
    T = std::max(1, T);
    searchTiles(reference, alternate, alignment, T, r, tilesAlong(reference.rows, T), tilesAlong(reference.cols, T),
        costL2);
}

void L2Alignment::searchTileAlignmentL1(
    const cv::Mat& reference, const cv::Mat& alternate, cv::Mat& alignment, int T, int r)
{
    T = std::max(1, T);
    // Whole tiles only: 100 pixels in tiles of 16 give 6 here, against 7 in the L2 search.
    searchTiles(reference, alternate, alignment, T, r, reference.rows / T, reference.cols / T, costL1);
}

} // namespace opencv
} // namespace velmor
