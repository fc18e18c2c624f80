/*
 * Splits an image into superpixels, decides for each whether it is sky, and turns the decisions
 * into a smoothed mask. detectSky runs the chain: the label image and superpixel count go to
 * processSegmentCharacteristics, which fills a SegmentCharacteristics with colours, border
 * gradients, neighbour counts and states. maskFromStates then maps each label through skyState to
 * 0 or 255, and an edge-aware filter softens the result. The states link the steps, so they must
 * be filled before a mask is drawn from them.
 */
#include "ve_cv_core/utils/sky_detector.h"

#include "base/velog.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

#include <chrono>
#include <cmath>

namespace velmor {
namespace opencv {

namespace {

constexpr int kSlots = 10;

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void maskFromStates(const cv::Mat& labels, const std::vector<int>& state, cv::Mat& mask)
{
    // Starting from zeros leaves remaining candidates (2) and out-of-range labels black; only
    // state 1 becomes 255.
    mask = cv::Mat::zeros(labels.size(), CV_8UC1);
    const int n = static_cast<int>(state.size());
    for (int y = 0; y < labels.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (l[x] >= 0 && l[x] < n && state[static_cast<size_t>(l[x])] == 1)
                m[x] = 255;
    }
}

} // namespace

// A segment at or beyond n is ignored. The first free slot takes
// (neighbour, 0); a slot already holding the neighbour counts one more; with
// all ten slots taken by others the report is dropped.
void SkyDetector::SegmentCharacteristics::addNeighbor(int segment, int neighbour)
{
    if (segment < 0 || segment >= neighbors.rows)
        return;
    cv::Vec2i* slots = neighbors.ptr<cv::Vec2i>(segment);
    for (int k = 0; k < kSlots; ++k) {
        // Slots fill from the front and are not freed, so the first -1 ends the list; the growth
        // loop relies on this too.
        if (slots[k][0] == -1) {
            slots[k] = cv::Vec2i(neighbour, 0);
            return;
        }
        if (slots[k][0] == neighbour) {
            ++slots[k][1];
            return;
        }
    }
}

void SkyDetector::detectSky(const cv::Mat& image, cv::Mat& mask)
{
    if (image.rows <= 0 || image.cols <= 0)
        return;
    auto t0 = std::chrono::steady_clock::now();
    cv::Ptr<cv::ximgproc::SuperpixelSEEDS> seeds
        = cv::ximgproc::createSuperpixelSEEDS(image.cols, image.rows, image.channels(), 2000, 15, 2, 5, true);
    seeds->iterate(image, 4);
    cv::Mat labels;
    seeds->getLabels(labels);
    // The count can differ from the 2000 requested, so the tables are sized from the actual one.
    const int n = seeds->getNumberOfSuperpixels();
    printf_output(__FILE__, "detectSky", __LINE__, "[cpu timer] seeds %.2f ms\n", msSince(t0));

    t0 = std::chrono::steady_clock::now();
    SegmentCharacteristics characteristics;
    processSegmentCharacteristics(image, labels, n, characteristics);
    printf_output(__FILE__, "detectSky", __LINE__, "[cpu timer] process_charac %.2f ms\n", msSince(t0));

    t0 = std::chrono::steady_clock::now();
    // The states stay empty when there are no superpixels; the filter still needs a mask of the
    // image's size.
    if (characteristics.skyState.empty())
        mask = cv::Mat::zeros(image.size(), CV_8UC1);
    else
        maskFromStates(labels, characteristics.skyState, mask);
    printf_output(__FILE__, "detectSky", __LINE__, "[cpu timer] generate_mask %.2f ms\n", msSince(t0));

    t0 = std::chrono::steady_clock::now();
    // The photograph is the guide, so the mask is smoothed within regions but keeps its steps at
    // image edges. Values between 0 and 255 result.
    cv::Ptr<cv::ximgproc::FastGlobalSmootherFilter> filter
        = cv::ximgproc::createFastGlobalSmootherFilter(image, 8000, 10, 0.25, 3);
    filter->filter(mask, mask);
    printf_output(__FILE__, "detectSky", __LINE__, "[cpu timer] filter_mask %.2f ms\n", msSince(t0));
}

void SkyDetector::processSegmentCharacteristics(
    const cv::Mat& image, const cv::Mat& labels, int n, SegmentCharacteristics& c)
{
    cv::Mat hsv, grey;
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV);
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    if (n <= 0 || image.rows <= 0 || image.cols <= 0)
        return;
    // The row pointers below read labels as int without checks, so type and size must match here.
    CV_Assert(labels.type() == CV_32SC1 && labels.size() == image.size());
    c.meanHsv = cv::Mat::zeros(n, 1, CV_32FC3);
    c.boundaryGradient = cv::Mat::zeros(n, 1, CV_32F);
    c.skyState.assign(static_cast<size_t>(n) + 1, 0);
    // Entry n stands for the area above the image and is sky from the start; without it no
    // candidate could ever be promoted.
    c.skyState[static_cast<size_t>(n)] = 1;
    c.candidates.clear();
    c.neighbors = cv::Mat(n, kSlots, CV_32SC2, cv::Scalar(-1, 0));
    std::vector<int> pixels(static_cast<size_t>(n), 0), borders(static_cast<size_t>(n), 0);
    const auto valid = [n](int l) { return l >= 0 && l < n; };
    if (image.rows >= 2 && image.cols >= 2) {
        for (int y = 0; y < image.rows - 1; ++y) {
            const int* row = labels.ptr<int>(y);
            const int* below = labels.ptr<int>(y + 1);
            const cv::Vec3b* h = hsv.ptr<cv::Vec3b>(y);
            for (int x = 0; x < image.cols - 1; ++x) {
                const int s = row[x];
                if (!valid(s))
                    continue;
                // Links top-row segments to the sky above. A segment with 50 visited pixels in
                // this row reports n 50 times, giving a count of 49, as the first report counts 0.
                if (y == 0)
                    c.addNeighbor(s, n);
                ++pixels[static_cast<size_t>(s)];
                cv::Vec3f& m = c.meanHsv.at<cv::Vec3f>(s);
                m += cv::Vec3f(h[x][0], h[x][1], h[x][2]);
                const int b = below[x];
                if (b != s && valid(b)) {
                    // The brightness step spans the rows on either side of the border pixel and is
                    // credited to the lower segment b. In row 0 the upper sample is clamped to row
                    // 0 itself.
                    c.boundaryGradient.at<float>(b) += static_cast<float>(
                        std::abs(static_cast<int>(grey.at<uchar>(std::max(y - 1, 0), x)) - grey.at<uchar>(y + 1, x)));
                    ++borders[static_cast<size_t>(b)];
                    // Only the lower segment records the upper one, so sky can pass downwards
                    // across this border but not back up.
                    c.addNeighbor(b, s);
                }
                const int r = row[x + 1];
                // Side contact is recorded both ways, so sky can spread left and right.
                if (r != s && valid(r)) {
                    c.addNeighbor(s, r);
                    c.addNeighbor(r, s);
                }
            }
        }
    }
    for (int j = 0; j < n; ++j) {
        // A segment found only in the last row or column has no visited pixels; its mean stays 0
        // and fails the brightness test below.
        if (pixels[static_cast<size_t>(j)] > 0) {
            const double k = 1.0 / pixels[static_cast<size_t>(j)];
            cv::Vec3f& m = c.meanHsv.at<cv::Vec3f>(j);
            m = cv::Vec3f(static_cast<float>(m[0] * k), static_cast<float>(m[1] * k), static_cast<float>(m[2] * k));
        }
        if (borders[static_cast<size_t>(j)] > 0)
            c.boundaryGradient.at<float>(j) /= static_cast<float>(borders[static_cast<size_t>(j)]);
    }
    for (int j = 0; j < n; ++j) {
        const cv::Vec3f m = c.meanHsv.at<cv::Vec3f>(j);
        const float H = m[0], S = m[1], V = m[2];
        // Two ways to pass: nearly colourless and bright, as (H 0, S 5, V 230), or moderately
        // saturated with a higher hue, as (H 100, S 90, V 200).
        const bool colour = (S < 13 && V > 160) || (S < 128 && V > 150 && H > 80);
        // Segments of up to 399 visited pixels pass whatever their gradient.
        const bool texture = c.boundaryGradient.at<float>(j) < 25 || pixels[static_cast<size_t>(j)] <= 399;
        if (colour && texture) {
            c.skyState[static_cast<size_t>(j)] = 2;
            c.candidates.push_back(j);
        }
    }
    // Repeats until a pass promotes nobody, since a new sky segment can qualify candidates already
    // checked. Each repeat follows at least one removal, so the loop ends.
    bool changed = true;
    while (!c.candidates.empty() && changed) {
        changed = false;
        for (size_t i = 0; i < c.candidates.size();) {
            const int w = c.candidates[i];
            const cv::Vec2i* slots = c.neighbors.ptr<cv::Vec2i>(w);
            int total = 0, sky = 0;
            for (int k = 0; k < kSlots && slots[k][0] != -1; ++k) {
                total += slots[k][1];
                const int l = slots[k][0];
                if (l >= 0 && l <= n && c.skyState[static_cast<size_t>(l)] == 1)
                    sky += slots[k][1];
            }
            // Sky contacts need a tenth of all counted contacts: 6 of 50 (0.12) promotes, 4 of 50
            // (0.08) does not. A total of 0 is excluded before the division.
            if (total > 0 && static_cast<float>(sky) / static_cast<float>(total) >= 0.1f) {
                c.skyState[static_cast<size_t>(w)] = 1;
                // The next candidate moves into position i, so i is not advanced here.
                c.candidates.erase(c.candidates.begin() + static_cast<long>(i));
                changed = true;
            } else {
                ++i;
            }
        }
    }
}

void SkyDetector::updateSkyMask(
    const cv::Mat& image, const cv::Mat& labels, int, SegmentCharacteristics& c, cv::Mat& mask)
{
    if (image.rows <= 0 || image.cols <= 0)
        return;
    // Gives the hard 0 or 255 mask from the current states, without the smoothing detectSky
    // applies.
    maskFromStates(labels, c.skyState, mask);
}

} // namespace opencv
} // namespace velmor
