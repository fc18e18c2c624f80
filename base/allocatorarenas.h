#pragma once
// The C library's allocator gives every thread that allocates while the
// others hold their arenas an arena of its own, up to eight per core. Each
// keeps the pages its thread freed: over a queue of exports, whose decoders,
// encoders and pools start threads again and again, resident memory grew by
// hundreds of megabytes that no one used. A process that runs for long bounds
// them at its start, before its threads.

#include <cstdlib>
#include <malloc.h>

namespace velmor {

constexpr int kAllocatorArenas = 4;

// Bounds the arenas to kAllocatorArenas, unless MALLOC_ARENA_MAX in the
// environment chose for itself; true when the bound was set.
inline bool boundAllocatorArenas()
{
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) {
        return false;
    }
    return mallopt(M_ARENA_MAX, kAllocatorArenas) == 1;
}

} // namespace velmor
