// Wall time and solver iterations of one scheme-driven refinement (six
// passes, 2,000 matches each) when the solver is asked for 1, 2 or 16
// threads without the cap to the hardware threads, and for 16 with the cap
// the calibration applies. On a machine with fewer cores than 16 the
// uncapped request shows what over-asking costs.
#include "calib/calib_rig_fixture.h"
#include "ve_calib/calib/calibration_fb.h"

#include <benchmark/benchmark.h>
#include <gflags/gflags.h>

#include <thread>

using namespace velmor;
using namespace velmor::surround360;

namespace {

const calibtest::RigFixture& rig()
{
    static const calibtest::RigFixture fixture = [] {
        calibtest::RigFixtureOptions o;
        o.matches = 2000;
        return calibtest::makeBackToBackRig(o);
    }();
    return fixture;
}

void refineWithThreads(benchmark::State& state)
{
    const int requested = static_cast<int>(state.range(0));
    const bool capped = state.range(1) != 0;
    setCalibrationSolverThreads(requested, capped);
    int64_t iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gflags::FlagSaver saver;
        FBCalibration model;
        calibtest::fillModel(rig(), model);
        FLAGS_share_focal = false;
        FLAGS_pass_count = model.setupCalibScheme_SfM(0, 0);
        const int64_t before = calibrationSolverIterations();
        state.ResumeTiming();
        const bool ok = model.refineCameras_SfM();
        benchmark::DoNotOptimize(ok);
        iterations += calibrationSolverIterations() - before;
        if (!ok)
            state.SkipWithError("refinement failed");
    }
    state.counters["threads_used"] = calibrationSolverThreads();
    state.counters["hardware_threads"] = std::thread::hardware_concurrency();
    state.counters["solver_iterations"]
        = benchmark::Counter(static_cast<double>(iterations), benchmark::Counter::kAvgIterations);
    setCalibrationSolverThreads(16, true);
}

} // namespace

BENCHMARK(refineWithThreads)
    ->ArgNames({ "ask", "capped" })
    ->Args({ 1, 0 })
    ->Args({ 2, 0 })
    ->Args({ 16, 0 })
    ->Args({ 16, 1 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
