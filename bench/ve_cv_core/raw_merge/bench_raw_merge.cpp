// Tile merge in milliseconds per megapixel at 7680x3840 for bursts of 3, 5
// and 8 frames, with one thread and with all threads, beside a plain mean of
// the same frames already aligned (the ratio printed). Then the exposure
// fusion of a 1x/4x/16x bracket at 3840x1920, phase by phase (alignment, fit
// and mask, composition) beside OpenCV's AlignMTB and MergeDebevec on the
// same frames.
#include "ve_cv_core/raw_merge/image_io.h"
#include "ve_cv_core/raw_merge/tile_merge.h"

#include "rawburst/rawburst.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

// Runs two comparisons one after the other and prints their tables to standard output. The first
// merges bursts of growing length with one thread and with all of them, and sets each time against
// a plain average. The second times the exposure fusion in phases, then runs the OpenCV chain on
// 8-bit copies of the same frames. Inputs are synthetic and built outside the timed sections. Most
// timings are the best of a few runs, and the thread settings are restored before the second
// comparison starts.
constexpr int kWidth = 7680;
constexpr int kHeight = 3840;

// Returns the shortest of the runs, since disturbances from the rest of the system can only
// lengthen a run. With runs at 0 the work is never called and the result is 1e30.
double bestSeconds(int runs, const std::function<void()>& work)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The frames' mean, summed in 32 bits.
void plainMean(const std::vector<cv::Mat>& frames, cv::Mat& out)
{
    // Eight 16-bit frames can add up to 8 x 65535 = 524,280, far beyond 16 bits. The division is
    // left to the last conversion, which also rounds: 100, 101 and 103 give 101.
    cv::Mat acc(frames[0].size(), CV_32S, cv::Scalar(0));
    cv::Mat wide;
    for (const cv::Mat& f : frames) {
        f.convertTo(wide, CV_32S);
        acc += wide;
    }
    acc.convertTo(out, CV_16U, 1.0 / double(frames.size()));
}

void tileMerge()
{
    // A 1920x960 burst tiled up to the frame size (a full-size scene would
    // take longer to build than the measurements).
    const std::vector<cv::Point> shifts = { { 0, 0 }, { 8, -6 }, { -16, 4 }, { 2, 16 }, { -6, -14 }, { 12, 10 },
        { -2, 0 }, { 16, -16 } };
    const vetest::SensorNoise noise { 2.0e-4, 4.0e-6 };
    const vetest::EqualBurst small = vetest::equalExposureBurst(1920, 960, shifts, noise, 3);
    std::vector<cv::Mat> frames;
    for (const cv::Mat& f : small.frames) {
        cv::Mat big;
        // Repeats the small frame 4 times each way. The divisions are whole-number ones, so the
        // frame size must stay a multiple of 1920 x 960 for the result to fill it.
        cv::repeat(f, kHeight / 960, kWidth / 1920, big);
        frames.push_back(big);
    }
    // About 29.5 megapixels, so a merge of 0.59 s prints as 20 ms per megapixel.
    const double mp = double(kWidth) * kHeight / 1e6;
    std::printf("tile merge, %dx%d, ms per megapixel (plain mean of aligned frames beside)\n", kWidth, kHeight);
    std::printf("%3s %8s %12s %12s %8s\n", "N", "threads", "tile merge", "plain mean", "ratio");
    for (int n : { 3, 5, 8 }) {
        // Takes the first n frames, so the list of shifts above needs at least as many entries as
        // the longest burst. Only Mat headers are copied; the pixels are shared.
        const std::vector<cv::Mat> burst(frames.begin(), frames.begin() + n);
        for (int threads : { 1, 0 }) {
            rawmerge::setTileMergeThreads(threads);
            // OpenCV gets -1 here, not 0: a negative count restores its default, whereas 0 would
            // make it run sequentially.
            cv::setNumThreads(threads == 1 ? 1 : -1);
            cv::Mat out;
            int code = 0;
            // The two noise values repeat those the burst was generated with, so a change to one
            // pair has to be made in the other.
            const double merge = bestSeconds(2, [&] { code = rawmerge::mergeBurstTiles(burst, 0, 2e-4f, 4e-6f, out); });
            const double mean = bestSeconds(3, [&] { plainMean(burst, out); });
            std::printf("%3d %8s %12.2f %12.2f %8.1f%s\n", n, threads == 1 ? "1" : "all", 1e3 * merge / mp,
                1e3 * mean / mp, merge / mean, code == 0 ? "" : "  (merge failed)");
        }
    }
    rawmerge::setTileMergeThreads(0);
    cv::setNumThreads(-1);
}

void fusion()
{
    const int w = 3840, h = 1920;
    const vetest::BracketBurst b = vetest::bracketedBurst(w, h, { 1.0, 4.0, 16.0 },
        { { 0, 0 }, { 6, -4 }, { -10, 8 } }, { 2e-5, 1e-7 }, 7, 1.0, 8000.0);
    // Ours, phase by phase.
    double align = 0, fit = 0, load = 0, compose = 0;
    {
        rawmerge::RawParameters p;
        velmor::DNGInfo rec = b.records[0];
        // The first frame's record supplies the parameters for all three frames.
        p.fromDngInfo(rec);
        rawmerge::ImageStack stack;
        const auto t0 = std::chrono::steady_clock::now();
        for (const cv::Mat& f : b.frames) {
            stack.addImage(rawmerge::Image(f.ptr<uint16_t>(), p));
        }
        stack.calculateSaturationLevel(p);
        const auto t1 = std::chrono::steady_clock::now();
        // Cropping counts towards the alignment time, just as the mask counts towards the fit
        // below.
        stack.align();
        stack.crop();
        const auto t2 = std::chrono::steady_clock::now();
        stack.computeResponseFunctions();
        stack.generateMask();
        const auto t3 = std::chrono::steady_clock::now();
        load = std::chrono::duration<double>(t1 - t0).count();
        align = std::chrono::duration<double>(t2 - t1).count();
        fit = std::chrono::duration<double>(t3 - t2).count();
    }
    rawmerge::ImageIO io;
    // A second, separate pass through ImageIO: the load runs once, then the merge is timed on what
    // it loaded. The last table row adds these two times and does not use the phase times above.
    const double whole = bestSeconds(1, [&] { io.load(b.frames, b.records); });
    compose = bestSeconds(2, [&] { io.merge(); });

    // OpenCV on the same frames as 8-bit three-channel images (what it takes).
    std::vector<cv::Mat> eight;
    for (const cv::Mat& f : b.frames) {
        cv::Mat g, c;
        // Scales 16 bits down to 8: 51200 becomes 200, and 65535 rounds to 256 and is clipped to
        // 255.
        f.convertTo(g, CV_8U, 1.0 / 256.0);
        cv::cvtColor(g, c, cv::COLOR_GRAY2BGR);
        eight.push_back(c);
    }
    std::vector<cv::Mat> aligned;
    // Shifts of up to 2^6 = 64 pixels are searched, and the final false keeps the frames
    // uncropped. The aligned frames feed the calibration below, whose response curve then feeds
    // the merge, so the three calls must stay in this order.
    const double mtb = bestSeconds(1, [&] { cv::createAlignMTB(6, 4, false)->process(eight, aligned); });
    // These must keep the ratios of the bracket generated above, 1 : 4 : 16, in the same frame
    // order.
    const std::vector<float> times = { 1.0f, 4.0f, 16.0f };
    cv::Mat response, hdr;
    const double calibrate
        = bestSeconds(1, [&] { cv::createCalibrateDebevec()->process(aligned, response, times); });
    const double debevec = bestSeconds(1, [&] { cv::createMergeDebevec()->process(aligned, hdr, times, response); });
    std::printf("\nexposure fusion, 3 frames of %dx%d, seconds (OpenCV beside, ratio ours/OpenCV)\n", w, h);
    std::printf("%-28s %8.3f\n", "frames into the stack", load);
    std::printf("%-28s %8.3f %8.3f %6.2f\n", "alignment vs AlignMTB", align, mtb, align / mtb);
    std::printf("%-28s %8.3f %8.3f %6.2f\n", "fit+mask vs CalibrateDebevec", fit, calibrate, fit / calibrate);
    std::printf("%-28s %8.3f %8.3f %6.2f\n", "compose vs MergeDebevec", compose, debevec, compose / debevec);
    std::printf("%-28s %8.3f %8.3f %6.2f\n", "load+merge vs all three", whole + compose, mtb + calibrate + debevec,
        (whole + compose) / (mtb + calibrate + debevec));
}

} // namespace

int main()
{
    tileMerge();
    fusion();
    return 0;
}
