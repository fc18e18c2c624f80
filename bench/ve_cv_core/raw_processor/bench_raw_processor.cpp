// Demosaic throughput on a 7680x3840 two-lens mosaic (megapixels per second):
// AMaZE with one thread and with all threads against OpenCV's bilinear and
// edge-aware demosaics of the same mosaic, the ratio printed; AMaZE's gain
// from one thread to all; then the whole development chain per frame.
#include "ve_cv_core/raw_processor/raw_processor.h"

#include "rawmosaic/rawmosaic.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 7680;
constexpr int kHeight = 3840;

// Best of `runs` wall times, in seconds.
double bestSeconds(int runs, const std::function<void()>& work)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]));
}

} // namespace

int main()
{
    // A natural-looking picture tiled up to the frame size (building the
    // texture at full size would take longer than the measurements).
    const cv::Mat tile = vetest::naturalTexture(960, 960, 5u);
    cv::Mat picture;
    cv::repeat(tile, kHeight / 960, kWidth / 960, picture);
    const velmor::BayerPatternType pattern = velmor::BAYER_GRBG;
    const cv::Mat mosaic = vetest::mosaicFromBgr(picture, pattern);
    const double megapixels = double(kWidth) * kHeight / 1e6;
    const int threads = cv::getNumThreads();
    const int runs = 3;

    cv::Mat out;
    const double bilinear = bestSeconds(runs, [&] { cv::demosaicing(mosaic, out, cv::COLOR_BayerGB2BGR); });
    const double edgeAware = bestSeconds(runs, [&] { cv::demosaicing(mosaic, out, cv::COLOR_BayerGB2BGR_EA); });
    // AMaZE with all threads and with one, alternating round by round (the
    // machine is shared: the ratio of each pair is what counts), medians kept.
    std::vector<double> allRuns, oneRuns, scaling;
    for (int i = 0; i < runs; ++i) {
        cv::setNumThreads(threads);
        const double a = bestSeconds(1, [&] { velmor::RawProcessor::amazeDemosaic(mosaic, out, pattern, 65535.f); });
        cv::setNumThreads(1);
        const double o = bestSeconds(1, [&] { velmor::RawProcessor::amazeDemosaic(mosaic, out, pattern, 65535.f); });
        allRuns.push_back(a);
        oneRuns.push_back(o);
        scaling.push_back(o / a);
    }
    const double amazeAll = median(allRuns);
    const double amazeOne = median(oneRuns);
    const double bilinearOne = bestSeconds(runs, [&] { cv::demosaicing(mosaic, out, cv::COLOR_BayerGB2BGR); });
    const double edgeAwareOne = bestSeconds(runs, [&] { cv::demosaicing(mosaic, out, cv::COLOR_BayerGB2BGR_EA); });
    cv::setNumThreads(threads);

    std::printf(
        "mosaic %dx%d 16-bit, %d threads; megapixels per second (best of %d)\n", kWidth, kHeight, threads, runs);
    std::printf("%-22s %10s %10s %14s %14s\n", "", "AMaZE", "OpenCV", "AMaZE/OpenCV", "");
    std::printf("%-22s %10.1f %10.1f %14.3f\n", "vs bilinear, 1 thread", megapixels / amazeOne,
        megapixels / bilinearOne, bilinearOne / amazeOne);
    std::printf("%-22s %10.1f %10.1f %14.3f\n", "vs bilinear, all", megapixels / amazeAll, megapixels / bilinear,
        bilinear / amazeAll);
    std::printf("%-22s %10.1f %10.1f %14.3f\n", "vs edge-aware, 1 thread", megapixels / amazeOne,
        megapixels / edgeAwareOne, edgeAwareOne / amazeOne);
    std::printf("%-22s %10.1f %10.1f %14.3f\n", "vs edge-aware, all", megapixels / amazeAll, megapixels / edgeAware,
        edgeAware / amazeAll);
    std::printf("AMaZE from 1 to %d threads: %.2fx (median of %d alternating pairs; 1 thread %.2f s, all %.2f s)\n",
        threads, median(scaling), runs, amazeOne, amazeAll);

    // The whole chain as the render worker runs it on a frame: white balance,
    // AMaZE, baseline exposure, protected gain map, colour correction.
    velmor::DNGInfo info;
    info.bayerPattern = pattern;
    info.cameraNeutralR = 0.55f;
    info.cameraNeutralB = 0.7f;
    info.baselineExposure = 0.3f;
    info.gainmap = cv::Mat(17, 33, CV_32FC1, cv::Scalar(1.2));
    info.colorMatrix2 = { 1.2, -0.3, -0.1, -0.4, 1.3, 0.1, 0.0, 0.1, 0.8 };
    velmor::DNGConfig config;
    config.gainmapMode = velmor::GAINMAP_PROTECT_VALUE;
    config.gainmapValue = 1.6f;
    for (int demosaic : { 0, 1 }) {
        config.demosaicType = demosaic;
        const double s = bestSeconds(runs, [&] { velmor::RawProcessor::applyPreProcess(mosaic, out, info, config); });
        std::printf("applyPreProcess (%s): %.1f ms per frame, %.2f frames per second\n",
            demosaic ? "AMaZE" : "bilinear", s * 1000.0, 1.0 / s);
    }
    return 0;
}
