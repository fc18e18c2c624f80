// The rise of the process's peak resident memory while a piece of work
// runs: shows that a decode a test refuses never took its memory.
#pragma once

#include <chrono>
#include <fstream>
#include <string>

namespace fixtures {

inline long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

// The rise of the process's peak resident memory while `work` runs, in MB.
template <typename Work> double peakGrowthMb(Work work)
{
    // Resets the peak to the current size (Linux), so that only this run counts.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKilobytes("VmRSS");
    work();
    const long peak = statusKilobytes("VmHWM");
    return (peak - before) / 1024.0;
}

// What a piece of work took: the rise of the peak resident memory (MB) and
// the time (ms) it ran.
struct WorkCost {
    double peakGrowthMb = 0;
    double ms = 0;
};

template <typename Work> WorkCost costOf(Work work)
{
    WorkCost cost;
    const auto start = std::chrono::steady_clock::now();
    cost.peakGrowthMb = peakGrowthMb(work);
    cost.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return cost;
}

} // namespace fixtures
