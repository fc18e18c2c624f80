// The offline Gaussian-window stabiliser on a 10-minute clip at 1 kHz, which
// the render thread waits for before the first stabilised frame: the
// single-view path (projectors) and the stereo handle (rectifier); and the
// stereo handle's warp maps per frame (61 x 35 points, two lenses).
#include "base/velog.h"
#include "motion/motion_clip.h"
#include "stereorig/stereo_rig.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/camera/rig.h"
#include "ve_cv_core/camera_factory.h"
#include "ve_cv_core/imu_filter_stereo/imu_stab_gaussian.h"
#include "ve_cv_core/imu_filter_stereo/pinhole_lens.h"
#include "ve_cv_core/imu_filter_stereo/stabilize_handle.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/projector.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Builds one synthetic recording and times three consumers of it. The clip is made on first use
// and then shared read-only; the stereo cases work on a changed copy, so the single-view case
// still sees 1920 x 1080. Each benchmark fetches its metadata before its timing loop, so neither
// building nor copying the clip counts. The two ten-minute cases construct a new stabiliser or
// handle in each iteration, while the map case prepares one handle and times the map calls alone.
struct TenMinutes {
    velmor::OrvaneMetadata metadata;
    velmor::ImuInfo imu;
};

const TenMinutes& tenMinutes()
{
    static const TenMinutes clip = [] {
        velog_enable_printf_output(false);
        vetest::motion::MotionSpec spec;
        spec.duration = 602;
        spec.videoStart = 101;
        spec.videoSeconds = 600;
        spec.panRate = 0.1;
        spec.shakeAmplitude = 0.01;
        spec.readoutTime = 0.03;
        const vetest::motion::MotionClip motion(spec);
        TenMinutes out;
        motion.fillMetadata(out.metadata);
        out.metadata.videoInfo.width = 1920;
        out.metadata.videoInfo.height = 1080;
        // Orientations come straight from the motion model, one per IMU time, so no sensor fusion
        // has to run before the stabiliser.
        for (double t : motion.imuTimes) {
            out.imu.imu_orientations.push_back(motion.orientation(t));
        }
        return out;
    }();
    return clip;
}

// The ten-minute clip as stereo-model metadata: 3840 x 1080 frames, 90 kHz frame times.
velmor::OrvaneMetadata stereoMetadata()
{
    velmor::OrvaneMetadata m = tenMinutes().metadata;
    // The stereo handle is opened from metadata alone, so the orientations that the single-view
    // path gets through ImuInfo are carried here.
    m.imuOrientations = tenMinutes().imu.imu_orientations;
    m.rig = vetest::stereorig::makeRig(vetest::stereorig::tiltedSpec());
    m.hasRig = true;
    m.videoInfo.width = 3840;
    m.videoInfo.height = 1080;
    m.videoInfo.frameCount = static_cast<int32_t>(m.frameCount);
    m.videoInfo.fps = m.fps;
    m.videoInfo.duration = m.frameCount / m.fps;
    m.videoInfo.videoTimescale = 90000;
    std::vector<int64_t> pts;
    for (int64_t i = 0; i < m.frameCount; ++i) {
        // At 90,000 ticks a second a step of 3000 is 1/30 s: frame 30 gets 90000, which is one
        // second.
        pts.push_back(i * 3000);
    }
    m.videoInfo.framePts = { pts };
    return m;
}

void BM_ProcessImuSingleView10Minutes(benchmark::State& state)
{
    const TenMinutes& clip = tenMinutes();
    for (auto _ : state) {
        velmor::ImuStabGaussian stab;
        if (!stab.processImu(
                clip.metadata, clip.imu, { pinhole(1920, 1080, 1000) }, { pinhole(1920, 1080, 1000) }, 0.1f, false)) {
            state.SkipWithError("processImu failed");
        }
        benchmark::DoNotOptimize(stab.getWindowSizes().data());
    }
    state.counters["frames"] = static_cast<double>(clip.metadata.frameCount);
    state.counters["samples"] = static_cast<double>(clip.metadata.imuTimes.size());
}
// The fixed count keeps the library from choosing the number of iterations itself, which bounds
// the run time of so slow a case.
BENCHMARK(BM_ProcessImuSingleView10Minutes)->Unit(benchmark::kSecond)->Iterations(2);

void BM_ProcessImuStereoHandle10Minutes(benchmark::State& state)
{
    const velmor::OrvaneMetadata m = stereoMetadata();
    for (auto _ : state) {
        velmor::StabilizeHandle handle;
        // Opening and IMU processing are timed together; the || leaves processImu uncalled when
        // opening fails.
        if (!handle.openWithMetadata(m, 32, false, true, -1, -1, 20, false) || !handle.processImu(0.05f)) {
            state.SkipWithError("stereo handle failed");
        }
    }
    state.counters["frames"] = static_cast<double>(m.frameCount);
}
BENCHMARK(BM_ProcessImuStereoHandle10Minutes)->Unit(benchmark::kSecond)->Iterations(2);

void BM_StereoMapPerFrame(benchmark::State& state)
{
    const velmor::OrvaneMetadata m = stereoMetadata();
    velmor::StabilizeHandle handle;
    if (!handle.openWithMetadata(m, 32, false, true, -1, -1, 20, false) || !handle.processImu(0.05f)) {
        state.SkipWithError("stereo handle failed");
        return;
    }
    velmor::StereoMaps maps;
    // The argument is the enumerator given to Arg below, so each registered mode gets its own
    // result line.
    const auto mode = static_cast<velmor::StabilizeMode>(state.range(0));
    int frame = 0;
    for (auto _ : state) {
        if (handle.getMap(maps, mode, frame, -1) != 0) {
            state.SkipWithError("getMap failed");
        }
        benchmark::DoNotOptimize(maps[0].data());
        // Jumps through the clip instead of asking for neighbouring frames, and wraps at the end.
        // With 10 frames the order is 0, 7, 4, 1, 8, 5, 2, 9, 6, 3; a count divisible by 7 would
        // reach only every seventh frame.
        frame = (frame + 7) % handle.getProcessedFrames();
    }
}
BENCHMARK(BM_StereoMapPerFrame)
    ->Arg(velmor::UndistortRectify)
    ->Arg(velmor::AntiShake)
    ->Arg(velmor::AntiShakeAntiRs)
    ->Unit(benchmark::kMicrosecond);

} // namespace
