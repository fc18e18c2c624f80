// Scrambling throughput (model files are tens of megabytes).
#include <benchmark/benchmark.h>

#include <string>

#include "ve_common/std_utils/scrambler.h"

namespace {

void BM_ScrambleInMemory(benchmark::State& state)
{
    const std::string data(static_cast<size_t>(state.range(0)), 'x');
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VEEncryptor::encryptString(data, out, VEEncryptor::getDefaultKey()));
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts plain input bytes, whatever length the scrambled result has: the two
    // arguments below give 1 MiB and 16 MiB per iteration.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScrambleInMemory)->Arg(1 << 20)->Arg(16 << 20);

} // namespace
