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
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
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

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

// AMaZE thread sweep: each thread count once per round, the order turned
// each round, median wall and process CPU time per count. CPU time that grows
// with the threads points at contention (memory, spinning); wall time that
// does not fall while CPU time stays flat points at the machine's load or a
// serial part.
void threadSweep(const cv::Mat& mosaic, velmor::BayerPatternType pattern, int rounds, int threads, int only)
{
    const std::vector<int> counts = only > 0 ? std::vector<int> { only } : std::vector<int> { 1, 2, 4, std::max(threads, 8) };
    std::vector<std::vector<double>> wall(counts.size()), cpu(counts.size());
    cv::Mat out;
    for (int round = 0; round < rounds; ++round)
        for (size_t k = 0; k < counts.size(); ++k) {
            const size_t j = (k + round) % counts.size();
            cv::setNumThreads(counts[j]);
            const double c0 = processCpuSeconds();
            wall[j].push_back(bestSeconds(1, [&] { velmor::RawProcessor::amazeDemosaic(mosaic, out, pattern, 65535.f); }));
            cpu[j].push_back(processCpuSeconds() - c0);
        }
    cv::setNumThreads(threads);
    std::printf("AMaZE thread sweep (median of %d alternating rounds; load %s):\n", rounds, loadAverage().c_str());
    std::printf("  %7s %9s %9s %9s %12s\n", "threads", "wall s", "cpu s", "speed-up", "cpu/1-thread");
    for (size_t k = 0; k < counts.size(); ++k)
        std::printf("  %7d %9.2f %9.2f %8.2fx %11.2fx\n", counts[k], median(wall[k]), median(cpu[k]),
            median(wall[0]) / median(wall[k]), median(cpu[k]) / median(cpu[0]));
}

} // namespace

// --sweep: only the AMaZE thread sweep; --sweep-threads N: the sweep with N threads only (to count
// cycles and instructions per thread count under perf stat); --rounds N: rounds of the alternating
// measurements (3).
int main(int argc, char** argv)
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
    int runs = 3;
    bool sweepOnly = false;
    int sweepThreads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sweep")
            sweepOnly = true;
        else if (a == "--sweep-threads" && i + 1 < argc) {
            sweepOnly = true;
            sweepThreads = std::max(1, std::atoi(argv[++i]));
        }
        else if (a == "--rounds" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    if (sweepOnly) {
        threadSweep(mosaic, pattern, runs, threads, sweepThreads);
        return 0;
    }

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
    threadSweep(mosaic, pattern, runs, threads, 0);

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
