// Visual-inertial odometry per frame at 1920×960 with a 1 kHz IMU, on two
// OpenCV threads: the whole facade, its tracker, the relative-pose RANSAC and
// the bias solve with its re-integration, and cv::calcOpticalFlowPyrLK alone
// on the same frames and points (the tracker's ratio to it is printed).
#include "ve_cv_core/vio/estimator/estimator.h"
#include "ve_cv_core/vio/estimator/initial/gyro_bias.h"
#include "ve_cv_core/vio/estimator/integration_base.h"
#include "ve_cv_core/vio/feature_tracker.h"
#include "ve_cv_core/vio/vio.h"

#include "base/velog.h"
#include "vioclip/vioclip.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <unistd.h>

namespace {

constexpr int kRange = 21; // frames per range, as the render worker feeds them

struct ClipData {
    ClipData()
        : clip([] {
            vetest::VioClipOptions o;
            o.duration = 1.0;
            o.gyroBias = Eigen::Vector3d(0.02, -0.015, 0.01);
            return o;
        }())
    {
        for (int k = 0; k < kRange; ++k) {
            frames.push_back(clip.frame(k + 4));
            times.push_back(clip.frameTime(k + 4));
        }
    }
    vetest::SpinningPanoramaClip clip;
    std::vector<cv::Mat> frames;
    std::vector<double> times;
};

const ClipData& data()
{
    static const ClipData d;
    return d;
}

// The odometry prints its diagnostics to standard output; they are dropped
// while a benchmark runs so that the report stays readable.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        std::cout.flush();
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        std::cout.flush();
        dup2(saved, 1);
        close(saved);
    }

private:
    int saved = -1;
};

void startClip(velmor::VIO& vio)
{
    const ClipData& d = data();
    vio.initTracker(d.clip.projectors());
    vio.initEstimater();
    std::vector<double> t = d.clip.imuTimes;
    std::vector<Eigen::Vector3d> a = d.clip.imuAcc, g = d.clip.imuGyro;
    vio.inputAllIMU(t, a, g);
    vio.resetVIO();
}

// A tracker on the clip's projectors, and one frame read with its ids given
// as the facade does.
velmor::FeatureTracker freshTracker()
{
    velmor::FeatureTracker tracker;
    tracker.setProjector(data().clip.projectors());
    tracker.resetTracker();
    return tracker;
}

void readFrame(velmor::FeatureTracker& tracker, int k)
{
    tracker.readImage(data().frames[k], data().times[k]);
    for (unsigned i = 0; tracker.updateID(i); ++i) { }
}

double trackerMs = 0; // mean per frame, for the ratio to Lucas-Kanade alone

void BM_FacadeFrame(benchmark::State& state)
{
    const ClipData& d = data();
    velmor::VIO vio;
    startClip(vio);
    QuietStdout quiet;
    int k = 0;
    for (auto _ : state) {
        if (k == kRange) {
            state.PauseTiming();
            vio.resetVIO();
            k = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(vio.inputImage(d.times[k], d.frames[k]));
        ++k;
    }
    state.SetLabel("whole frame: tracking, IMU, RANSAC, bias solve");
}
BENCHMARK(BM_FacadeFrame)->Unit(benchmark::kMillisecond)->Iterations(3 * kRange);

void BM_Tracking(benchmark::State& state)
{
    velmor::FeatureTracker tracker = freshTracker();
    int k = 0;
    double sum = 0;
    long count = 0;
    for (auto _ : state) {
        if (k == kRange) {
            tracker.resetTracker();
            k = 0;
        }
        const auto start = std::chrono::steady_clock::now();
        readFrame(tracker, k);
        sum += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++count;
        ++k;
    }
    trackerMs = sum / count;
    state.SetLabel("feature tracker: flow, mask, corners, lifting");
}
BENCHMARK(BM_Tracking)->Unit(benchmark::kMillisecond)->Iterations(3 * kRange);

void BM_LucasKanadeOnly(benchmark::State& state)
{
    // The points the tracker starts each frame from.
    const ClipData& d = data();
    velmor::FeatureTracker tracker = freshTracker();
    std::vector<std::vector<cv::Point2f>> starts;
    for (int k = 0; k < kRange; ++k) {
        starts.push_back(tracker.current_points);
        readFrame(tracker, k);
    }
    int k = 1;
    double sum = 0;
    long count = 0;
    for (auto _ : state) {
        std::vector<cv::Point2f> next;
        std::vector<unsigned char> status;
        std::vector<float> error;
        const auto start = std::chrono::steady_clock::now();
        cv::calcOpticalFlowPyrLK(d.frames[k - 1], d.frames[k], starts[k], next, status, error, cv::Size(41, 41), 3,
            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
        sum += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++count;
        k = k + 1 == kRange ? 1 : k + 1;
    }
    const double lkMs = sum / count;
    state.counters["lk_ms"] = lkMs;
    if (trackerMs > 0) {
        state.counters["tracker_ms"] = trackerMs;
        state.counters["tracker/lk"] = trackerMs / lkMs;
        std::fprintf(stderr, "tracker %.2f ms per frame, Lucas-Kanade alone %.2f ms: ratio %.2f\n", trackerMs, lkMs,
            trackerMs / lkMs);
    }
    state.SetLabel("cv::calcOpticalFlowPyrLK, same frames and points");
}
BENCHMARK(BM_LucasKanadeOnly)->Unit(benchmark::kMillisecond)->Iterations(3 * (kRange - 1));

void BM_Ransac(benchmark::State& state)
{
    // Bearing pairs of consecutive frames, as the feature manager hands them.
    velmor::FeatureTracker tracker = freshTracker();
    std::vector<std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>>> pairs;
    std::map<int, Eigen::Vector3d> previous;
    for (int k = 0; k < kRange; ++k) {
        readFrame(tracker, k);
        std::map<int, Eigen::Vector3d> current;
        std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> p;
        for (size_t i = 0; i < tracker.feature_ids.size(); ++i) {
            const cv::Point3f& b = tracker.bearings[i];
            current[tracker.feature_ids[i]] = Eigen::Vector3d(b.x, b.y, b.z);
            auto it = previous.find(tracker.feature_ids[i]);
            if (it != previous.end())
                p.emplace_back(it->second, current[tracker.feature_ids[i]]);
        }
        if (k > 0)
            pairs.push_back(p);
        previous.swap(current);
    }
    QuietStdout quiet;
    size_t k = 0;
    size_t used = 0;
    for (auto _ : state) {
        Eigen::Matrix3d R;
        Eigen::Vector3d t;
        benchmark::DoNotOptimize(velmor::Estimator::relativePoseGv(pairs[k], R, t));
        used += pairs[k].size();
        k = (k + 1) % pairs.size();
    }
    state.counters["pairs"] = static_cast<double>(used) / state.iterations();
    state.SetLabel("relative pose: RANSAC and refinement");
}
BENCHMARK(BM_Ransac)->Unit(benchmark::kMillisecond)->Iterations(3 * (kRange - 1));

void BM_BiasSolve(benchmark::State& state)
{
    // A full window: the facade fed up to the frame before its first solve.
    const ClipData& d = data();
    velmor::VIO vio;
    startClip(vio);
    QuietStdout quiet;
    for (int k = 0; k <= velmor::WINDOW_SIZE; ++k)
        vio.inputImage(d.times[k], d.frames[k]);
    std::map<double, velmor::ImageFrame> frames = vio.getEstimator().frames_by_time;
    Eigen::Vector3d biases[velmor::WINDOW_SIZE + 1];
    for (auto& b : biases)
        b.setZero();
    size_t samples = 0;
    for (const auto& f : frames)
        samples += f.second.preint ? f.second.preint->dt_log.size() : 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(velmor::solveGyroscopeBias(frames, biases));
    state.counters["records"] = static_cast<double>(frames.size());
    state.counters["imu_samples"] = static_cast<double>(samples);
    state.SetLabel("bias solve with re-integration of the window");
}
BENCHMARK(BM_BiasSolve)->Unit(benchmark::kMillisecond)->Iterations(50);

// Two OpenCV threads, as on the 2-core machines the studio must serve; the
// odometry's debug lines are not printed.
const int kThreads = [] {
    cv::setNumThreads(2);
    velog_set_level(2);
    return 2;
}();

} // namespace
