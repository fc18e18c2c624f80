// Measures the cost of the benchmark harness itself (an empty loop), so the
// numbers of the real benchmarks can be read against it.
#include <benchmark/benchmark.h>

static void BM_EmptyLoop(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_EmptyLoop);
