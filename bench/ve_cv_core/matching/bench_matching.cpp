// Warped-space matching per space at the calibration's sizes (1280x960 lens
// pair, 3840x1920 full sphere, 2880x320 middle band) on a back-to-back rig of
// two 1440-pixel lenses: the whole per-space feature work, and its parts per
// engine (SIFT detection for the SURF slot; description and brute-force
// matching per engine), against plain OpenCV SIFT with a brute-force L2
// matcher on the same warped images (the ratio is printed). Also the fisheye
// circle fit on a frame of 3840 rows.
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/matching/warping_matcher.h"
#include "ve_cv_core/utils/feature_match.h"
#include "ve_cv_core/utils/fisheye_circle.h"
#include "ve_cv_core/utils/random_source.h"

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace {

using namespace velmor::opencv;

// Renders a synthetic fisheye pair, warps it into three matching spaces and times feature work on
// the warped images. The spaces are built once, on first use and outside the timing loops, and the
// matching benchmarks pick one by its index in the list. The whole matcher and the plain SIFT peer
// leave their mean times in two maps under that index, and the peer prints the ratio, so the
// matcher has to run first for each space. The engine benchmark splits the work into detection or
// description plus matching. The circle fit uses none of this and draws its own frame.
struct Space {
    const char* name;
    std::vector<cv::Mat> warped, masks;
};

const std::vector<Space>& spaces()
{
    static const std::vector<Space> all = [] {
        // Seeds the random source before anything is built, so that the set-up does not depend on
        // an arbitrary seed.
        setRandomSeed(1);
        cv::Mat grey = vetest::texturedPanorama(4096, 2048, 3), pano;
        cv::cvtColor(grey, pano, cv::COLOR_GRAY2BGR);
        vetest::FisheyePairOptions options;
        options.lensSize = 1440;
        const vetest::FisheyePair pair = vetest::renderFisheyePair(pano, options);
        velmor::RigParameter msg;
        velmor::CameraFactory::cvtRigOpenCV2Proto(pair.rig, msg);
        WarpingMatcher m;
        m.setCameraParameters(std::vector<velmor::CameraParameter>(msg.camera().begin(), msg.camera().end()));
        m.generateMatchingSpace(SEQ_2X, {}, "", false, 0);
        m.generateMatchingSpace(FULL_EQUI, {}, "", false, 0);
        m.generateMatchingSpace(H_MIDDLE_BAND, {}, "", false, 0);
        // The names go by position, so they must stay in the order of the generateMatchingSpace
        // calls above: index 1 is the full sphere, both here and in Arg(1) below.
        const char* names[] = { "pair 1280x960", "sphere 3840x1920", "band 2880x320" };
        std::vector<Space> out;
        for (size_t s = 0; s < m.spaces.size(); ++s) {
            Space space { names[s], {}, {} };
            for (size_t i = 0; i < 2; ++i) {
                // A new Mat for each lens: push_back shares the pixel buffer instead of copying
                // it, so a Mat reused across lenses could have its first image overwritten by the
                // second.
                cv::Mat w;
                m.spaces[s].warpers[i].warpImage(pair.lenses[i], w, cv::BORDER_CONSTANT, cv::INTER_CUBIC);
                space.warped.push_back(w);
                space.masks.push_back(m.spaces[s].warpers[i].getMask().readonly_mat());
            }
            out.push_back(space);
        }
        return out;
    }();
    return all;
}

// Mean milliseconds per space index, written by BM_MatchSpace and BM_PeerSift and kept between
// benchmarks for the ratio.
std::map<int, double> oursMs, peerMs;

double elapsedMs(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MatchSpace(benchmark::State& state)
{
    const Space& s = spaces()[static_cast<size_t>(state.range(0))];
    double sum = 0;
    size_t matches = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::vector<cv::Point2f>> points;
        std::vector<PairMatches> pairs;
        WarpingMatcher::makeMatchingPairs(s.warped, s.masks, points, pairs);
        // Summed by hand beside the library's own timing, because the peer benchmark needs the
        // figure later. Iterations of 100, 110 and 120 ms store a mean of 110.
        sum += elapsedMs(t0);
        matches = pairs.empty() ? 0 : pairs[0].matches.size();
    }
    oursMs[static_cast<int>(state.range(0))] = sum / static_cast<double>(state.iterations());
    state.counters["matches"] = static_cast<double>(matches);
    state.SetLabel(s.name);
}

// One engine's part: SIFT detection (the detector of the SURF slot) is timed
// as engine -1; the others describe the same (capped) key points and match them.
void BM_Engine(benchmark::State& state)
{
    const Space& s = spaces()[static_cast<size_t>(state.range(0))];
    const int bit = static_cast<int>(state.range(1));
    cvFeatureMatch all;
    all.init(7, 1);
    // Key points are detected and capped before the timing loop, so the description engines all
    // skip the cost of detection.
    std::vector<cv::KeyPoint> k[2];
    for (int i = 0; i < 2; ++i) {
        all.detectKeypoints(s.warped[static_cast<size_t>(i)], s.masks[static_cast<size_t>(i)], k[i]);
        // The matcher's cap: a random 2,000 key points an image.
        std::mt19937 engine = makeRandomEngine();
        // Shuffling before the cut makes the 2,000 kept points a random sample; cutting alone
        // would keep whichever ones the detector lists first.
        std::shuffle(k[i].begin(), k[i].end(), engine);
        if (k[i].size() > 2000)
            k[i].resize(2000);
    }
    for (auto _ : state) {
        // The detection case covers both images and then skips the description and matching below,
        // so its time holds detection only.
        if (bit < 0) {
            std::vector<cv::KeyPoint> found;
            all.detectKeypoints(s.warped[0], s.masks[0], found);
            all.detectKeypoints(s.warped[1], s.masks[1], found);
            benchmark::DoNotOptimize(found.data());
            continue;
        }
        cvFeatureMatch one;
        one.init(bit, bit);
        std::vector<cv::Mat> d[2];
        // Fresh copies in each iteration, so every pass starts from the same capped lists whatever
        // computeFeatures does to the ones it is given. The copying is part of the measured time.
        std::vector<cv::KeyPoint> kk[2] = { k[0], k[1] };
        for (int i = 0; i < 2; ++i)
            one.computeFeatures(s.warped[static_cast<size_t>(i)], kk[i], d[i]);
        std::vector<std::vector<cv::DMatch>> lists;
        one.findMatches(d[0], d[1], lists);
        benchmark::DoNotOptimize(lists.data());
    }
    // at() throws for a key that is not listed, so an engine added to ArgsProduct below needs a
    // name here too.
    static const std::map<int, const char*> names { { -1, "SIFT detection (SURF slot)" },
        { 1, "SURF slot: ORB describe + Hamming match" }, { 2, "SIFT describe + L2 match" },
        { 4, "BRISK describe + Hamming match" } };
    state.SetLabel(std::string(s.name) + ", " + names.at(bit));
}

void BM_PeerSift(benchmark::State& state)
{
    const Space& s = spaces()[static_cast<size_t>(state.range(0))];
    auto sift = cv::SIFT::create();
    // Without the cross check, each descriptor of the first image gets its nearest one in the
    // second, whether or not the choice is mutual.
    cv::BFMatcher bf(cv::NORM_L2, false);
    double sum = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<cv::KeyPoint> k1, k2;
        cv::Mat d1, d2;
        sift->detectAndCompute(s.warped[0], s.masks[0], k1, d1);
        sift->detectAndCompute(s.warped[1], s.masks[1], k2, d2);
        std::vector<cv::DMatch> m;
        // An image without key points yields an empty descriptor matrix; matching is then skipped
        // and m stays empty.
        if (!d1.empty() && !d2.empty())
            bf.match(d1, d2, m);
        sum += elapsedMs(t0);
        benchmark::DoNotOptimize(m.data());
    }
    const int id = static_cast<int>(state.range(0));
    peerMs[id] = sum / static_cast<double>(state.iterations());
    // Prints only if the matcher has already run on this space, so a filter that selects the peer
    // alone gives no ratio. 50 ms against 100 ms prints 0.50; below 1 the matcher is the faster
    // one.
    if (oursMs.count(id))
        std::fprintf(stderr, "%s: warped-space matching %.1f ms, plain SIFT + brute force %.1f ms: ratio %.2f\n",
            s.name, oursMs[id], peerMs[id], oursMs[id] / peerMs[id]);
    state.SetLabel(s.name);
}

void BM_CircleFit(benchmark::State& state)
{
    // A 3840-row fisheye frame: a bright textured disc on black.
    cv::Mat frame(3840, 3840, CV_8UC3, cv::Scalar(6, 6, 6));
    // The disc spans columns 45 to 3805 and rows 31 to 3791, so its whole edge lies inside the
    // frame. The reported radius can be read against the drawn 1880.
    cv::circle(frame, cv::Point(1925, 1911), 1880, cv::Scalar(170, 180, 175), cv::FILLED);
    cv::Mat noise(frame.size(), CV_8UC3);
    // The noise image is unsigned, so negative draws are clipped to 0 and the noise can only
    // brighten the frame.
    cv::randn(noise, 0, 5);
    frame += noise;
    Circle c {};
    for (auto _ : state) {
        c = fitCircularFisheye(frame, 0.5f);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["radius"] = c[2];
}

} // namespace

// Benchmarks run in the order they are registered, so each matcher entry stands before the peer
// entry that divides by its time.
BENCHMARK(BM_MatchSpace)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerSift)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MatchSpace)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PeerSift)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MatchSpace)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerSift)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
// Every space is combined with every engine, which gives 3 x 4 = 12 cases.
BENCHMARK(BM_Engine)
    ->ArgsProduct({ { 0, 1, 2 }, { -1, 1, 2, 4 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_CircleFit)->Unit(benchmark::kMillisecond)->Iterations(3);
