// One "2lens" calibration of a 5760 x 2880 side-by-side frame (a known
// panorama rendered through a known back-to-back rig, the rig given with
// focal +1 % and the second lens turned by 0.5 degrees), on 2 threads:
// the whole call, and its phases on their own: building the matching
// space's warpers, matching in the space, and the bundle-adjustment passes
// of the first and the second iteration.
#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "ve_calib/calib/calibration_fb.h"
#include "ve_calib/calib/feature_calibration.h"
#include "ve_calib/calib/velmor_calibration.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/utils/random_source.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace velmor;
using velmor::opencv::Camera;
using velmor::opencv::Rig;

namespace {

// Measures the two-lens calibration on a synthetic frame whose true rig is known. scene() makes
// the frame and a starting rig that is off by known amounts once, and the benchmarks share both.
// wholeCalibration hands them to the complete call, while the other three go through prepare() and
// time one phase each on a FeatureCalibration. Each benchmark calls twoThreads() first, because
// the settings made there outlast a single benchmark.
constexpr int kLens = 2880;

struct Scene {
    cv::Mat frame;
    Rig start;
};

const Scene& scene()
{
    static const Scene s = [] {
        Scene out;
        cv::Mat grey = vetest::texturedPanorama(4096, 2048, 5);
        cv::Mat panorama;
        cv::cvtColor(grey, panorama, cv::COLOR_GRAY2BGR);
        Rig rig = vetest::fisheyeRig(kLens);
        // Set before the rendering, so that the lens images and the starting rig agree on it.
        for (Camera& c : rig.cams)
            c.lens_flip = Camera::NO_FLIP;
        const std::vector<cv::Mat> lenses = vetest::renderRigLenses(panorama, rig);
        // Side by side the lenses give 2 x 2880 = 5760 columns: column x of the second lens lands
        // at x + 2880, which is why its principal point is shifted by kLens below.
        cv::hconcat(lenses[0], lenses[1], out.frame);
        // The calibration's layout: widths doubled, the second principal
        // point in the right half; focal +1 %, second lens turned.
        for (size_t k = 0; k < rig.cams.size(); ++k) {
            // The lenses are already rendered, so changes from here on reach only the starting rig
            // and not the picture.
            Camera& c = rig.cams[k];
            c.width *= 2;
            cv::Matx33d K = c.K;
            K(0, 0) *= 1.01;
            K(1, 1) *= 1.01;
            if (k == 1)
                K(0, 2) += kLens;
            c.set_KD(K, c.D, c.Dinv);
        }
        rig.cams[1].set_RT(vetest::rotY(0.5) * rig.cams[1].R, rig.cams[1].T);
        out.start = rig;
        return out;
    }();
    return s;
}

void twoThreads()
{
    cv::setNumThreads(2);
    surround360::setCalibrationSolverThreads(2, false);
    // Seeding again for each benchmark keeps its random draws from depending on which benchmarks
    // ran before it.
    opencv::setRandomSeed(44);
}

void prepare(FeatureCalibration& fc)
{
    fc.setCameraRig(scene().start, false);
    fc.prepareMatchingSpace(opencv::H_MIDDLE_BAND, {}, "", false, 0);
}

void wholeCalibration(benchmark::State& state)
{
    twoThreads();
    Stats stats;
    for (auto _ : state) {
        Rig result;
        // Cleared for each call, so the counters set after the loop describe the last calibration
        // alone.
        stats = Stats();
        const bool ok = VelmorCalibration::doCalibration(
            { scene().frame }, stats, scene().start, result, "2lens", "sfm", "", false, false, false, false);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["pairs"] = stats.match_count;
    state.counters["x_err_px"] = stats.x_err_pixel;
}

void buildSpaceWarpers(benchmark::State& state)
{
    twoThreads();
    // Builds the shared scene ahead of the loop; otherwise the first pass could include rendering
    // the panorama.
    scene();
    for (auto _ : state) {
        FeatureCalibration fc;
        prepare(fc);
        benchmark::DoNotOptimize(fc.feature_matcher_.spaces.size());
    }
}

void matchInSpace(benchmark::State& state)
{
    twoThreads();
    FeatureCalibration fc;
    prepare(fc);
    size_t pairs = 0;
    for (auto _ : state) {
        // Drops the previous pass's image, so that each pass matches one frame and not a growing
        // set.
        fc.clearCapturedImage();
        fc.addCapturedImage(scene().frame, true);
        // Each level may be empty when nothing matched, so it is tested before it is indexed; the
        // count then falls back to 0.
        pairs = fc.feature_matcher_.groupMatches.empty() || fc.feature_matcher_.groupMatches[0].empty() ? 0
            : fc.feature_matcher_.groupMatches[0][0].pairMatches.empty()
            ? 0
            : fc.feature_matcher_.groupMatches[0][0].pairMatches[0].matches.size();
    }
    state.counters["pairs"] = static_cast<double>(pairs);
}

void adjustmentPasses(benchmark::State& state)
{
    twoThreads();
    const int iteration = static_cast<int>(state.range(0));
    FeatureCalibration fc;
    prepare(fc);
    fc.addCapturedImage(scene().frame, true);
    const std::vector<CameraParameter> cameras = fc.cameras_;
    for (auto _ : state) {
        state.PauseTiming();
        // The refinement changes cameras_, so the saved start is put back, outside the timed part.
        // Without this the second pass would begin from an already refined rig.
        fc.cameras_ = cameras;
        state.ResumeTiming();
        benchmark::DoNotOptimize(fc.refineCameras_SfM(iteration, 0, true, true, false, false, false));
    }
    state.counters["solver_iterations"] = static_cast<double>(surround360::calibrationSolverIterations());
}

} // namespace

BENCHMARK(wholeCalibration)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(buildSpaceWarpers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(matchInSpace)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(adjustmentPasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
