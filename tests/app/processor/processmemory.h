#pragma once
// The process's memory between pipeline cycles, for the pipeline's memory
// test and the cycle benchmark.

#include <algorithm>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace pipelinememory {

// The process's memory after a pipeline cycle. `heapKb` is what the program
// holds from the allocator (in use in every arena, and its directly mapped
// blocks): it counts each byte still allocated and nothing else. Resident
// memory also holds freed pages the allocator keeps in its arenas; how many
// depends on how the threads' frees interleaved, so it moves by several
// megabytes between cycles of one process when the machine is loaded.
struct Snapshot {
    long residentKb = 0;
    long heapKb = 0;
    int threads = 0;
};

inline Snapshot snapshot()
{
    Snapshot s;
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    s.heapKb = long((info.uordblks + info.hblkhd) / 1024);
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            s.residentKb = std::stol(line.substr(6));
        } else if (line.rfind("Threads:", 0) == 0) {
            s.threads = std::stoi(line.substr(8));
        }
    }
    return s;
}

// Growth per cycle, in MB, of a series of kB figures: the median of the
// slopes between every two cycles. One cycle whose frees left more or fewer
// pages resident moves few of those slopes; memory kept by every cycle moves
// them all.
inline double slopeMbPerCycle(const std::vector<long>& kb)
{
    std::vector<double> slopes;
    for (size_t i = 0; i < kb.size(); ++i) {
        for (size_t j = i + 1; j < kb.size(); ++j) {
            slopes.push_back(double(kb[j] - kb[i]) / double(j - i) / 1024.0);
        }
    }
    if (slopes.empty()) {
        return 0.0;
    }
    std::nth_element(slopes.begin(), slopes.begin() + long(slopes.size() / 2), slopes.end());
    return slopes[slopes.size() / 2];
}

} // namespace pipelinememory
