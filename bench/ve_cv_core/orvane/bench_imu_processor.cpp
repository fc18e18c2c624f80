// The IMU processor on the import thread: the whole fusion and smoothing of a
// 30-minute clip at 1 kHz (1.8 million samples), with its time and the peak
// memory it adds; and the rolling-shutter solve the render thread runs per
// frame (80 rows).
#include "base/velog.h"
#include "motion/motion_clip.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/imu_processor.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// A memory figure of the process in bytes ("VmHWM:" the peak resident size,
// "VmRSS:" the current one), and the reset of the peak.
double statusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb * 1024.0;
        }
        std::getline(status, key);
    }
    return 0.0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

const velmor::OrvaneMetadata& longClip()
{
    static const velmor::OrvaneMetadata m = [] {
        velog_enable_printf_output(false);
        vetest::motion::MotionSpec spec;
        spec.duration = 1800.0;
        spec.videoStart = 100.5;
        spec.videoSeconds = 1799.0;
        spec.panRate = 0.1;
        spec.shakeAmplitude = 0.02;
        spec.gyroNoise = 0.002;
        spec.accNoise = 0.03;
        spec.gyroBias = Eigen::Vector3d(0.003, -0.002, 0.001);
        velmor::OrvaneMetadata out;
        vetest::motion::MotionClip(spec).fillMetadata(out);
        return out;
    }();
    return m;
}

void BM_ProcessImuData30Minutes(benchmark::State& state)
{
    velmor::OrvaneMetadata m = longClip();
    double added = 0.0;
    for (auto _ : state) {
        velmor::ImuInfo imu;
        resetPeak();
        const double before = statusBytes("VmRSS:");
        const bool ok = velmor::processImuData(m, imu);
        added = statusBytes("VmHWM:") - before;
        if (!ok) {
            state.SkipWithError("processImuData failed");
        }
        benchmark::DoNotOptimize(imu.stab_rotations.data());
    }
    state.counters["samples"] = static_cast<double>(m.imuTimes.size());
    state.counters["peak_added_MB"] = added / (1024.0 * 1024.0);
    state.counters["samples_per_s"]
        = benchmark::Counter(static_cast<double>(m.imuTimes.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProcessImuData30Minutes)->Unit(benchmark::kSecond)->Iterations(2);

void BM_SolveRollingShutterAt(benchmark::State& state)
{
    velmor::OrvaneMetadata m = longClip();
    m.readoutTime = 0.03;
    velmor::ImuInfo imu;
    if (!velmor::processImuData(m, imu)) {
        state.SkipWithError("processImuData failed");
        return;
    }
    m.rollingShutterReady = true; // the meshes themselves are not needed to solve
    const int frames = static_cast<int>(imu.frame_times.size());
    int frame = 0;
    for (auto _ : state) {
        if (!velmor::solveRollingShutterAt(m, imu, frame)) {
            state.SkipWithError("solve failed");
        }
        benchmark::DoNotOptimize(imu.rs_rotations.data());
        frame = (frame + 1) % frames;
        if (frame == 0) {
            imu.rs_search_index = 0;
        }
    }
}
BENCHMARK(BM_SolveRollingShutterAt)->Unit(benchmark::kMicrosecond);

} // namespace
