// Cost of a log call on the caller's thread, and throughput into a log file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/logger.h"
#include "base/velog.h"

namespace {

class NullAppender : public LogAppender {
public:
    void process(const std::vector<std::shared_ptr<LogMessage>>&) override { }
};

void quietConsole()
{
    Logger::instance()->setAppender(LogAppender::EM_LOGAPPERDER_CONSOLE, std::make_shared<NullAppender>());
    Logger::instance()->setAppender(LogAppender::EM_LOGAPPERDER_FILE, std::make_shared<NullAppender>());
}

// What a caller pays per line: formatting, time stamp, filters and the
// queue append. Delivery happens on the collector thread.
void BM_LogCallerCost(benchmark::State& state)
{
    if (state.thread_index() == 0)
        quietConsole();
    int i = 0;
    for (auto _ : state)
        logI("velmor::Bench", "run", __LINE__, "frame %d decoded in %.2f ms", ++i, 3.25);
    if (state.thread_index() == 0)
        velog_flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCallerCost)->Threads(1)->Threads(4)->UseRealTime();

// A line dropped by the level filter still pays for formatting.
void BM_LogFilteredOut(benchmark::State& state)
{
    quietConsole();
    for (auto _ : state)
        logV("velmor::Bench", "run", __LINE__, "verbose %d", 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFilteredOut);

// Lines per second that reach a file, delivery included.
void BM_LogToFile(benchmark::State& state)
{
    char folder[] = "/tmp/bench_logger_XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    quietConsole();
    velog_output_to_file(folder, "bench.log", 2, 64u << 20);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            logI("velmor::Bench", "run", __LINE__, "line %d of a typical length for the studio's log", i);
        velog_flush();
    }
    quietConsole();
    state.SetItemsProcessed(state.iterations() * 1000);
    const std::string cleanup = std::string(folder);
    ::unlink((cleanup + "/bench.log").c_str());
    ::unlink((cleanup + "/bench.log.old").c_str());
    ::rmdir(folder);
}
BENCHMARK(BM_LogToFile)->UseRealTime();

} // namespace
