#pragma once
// The process's memory between pipeline cycles, for the pipeline's memory
// test and the cycle benchmark.

#include "app/project/data/outputinfo.h"
#include "app/project/data/renderconfig.h"
#include "videofixture/videofixture.h"

#include <QString>

#include <algorithm>
#include <cstdio>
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

// Few arenas, and large blocks (frames, textures) mapped for themselves, so
// that freed memory does not stay resident in the figures.
inline void tuneAllocator()
{
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

// The small clip (with sound) whose exports the cycles measure, written into
// `folder`: its path, or empty (the reason printed) when it cannot be written.
inline std::string writeCycleClip(const std::string& folder, int frames, int width, int height)
{
    vetest::TestVideoSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    spec.audio = true;
    const std::string path = folder + "/clip.mp4";
    std::string error;
    if (!vetest::writeTestVideo(path, spec, &error)) {
        std::fprintf(stderr, "the clip could not be written: %s\n", error.c_str());
        return std::string();
    }
    return path;
}

// A whole H.264 export of `frames` frames of `source` at `width` x `height`
// into `folder`, under `name`.
struct CycleExport {
    RenderConfig config;
    OutputInfo output;
};

inline CycleExport cycleExport(
    const SourceInfo& source, int frames, int width, int height, const QString& name, const QString& folder)
{
    CycleExport e;
    e.config.source_info = source;
    e.config.start_frm_idx = 0;
    e.config.end_frm_idx = frames - 1;
    e.config.dst_width = e.output.width = width;
    e.config.dst_height = e.output.height = height;
    e.output.taskId = name;
    e.output.outputType = OutputInfo::OUTPUT_VIDEO;
    e.output.videoCodec = OutputInfo::CODEC_H264;
    e.output.fps = 30.0;
    e.output.outputFolder = folder;
    e.output.fileName = name;
    return e;
}

} // namespace pipelinememory
