// The bound on the allocator's arenas: threads that all allocate at once
// share the bounded arenas instead of taking one each. In a program of its
// own, whose first thread bounds them before any other thread allocates.

#include "base/allocatorarenas.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The arenas the allocator has made so far, as its own report lists them.
int arenas()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    if (!report) {
        return -1;
    }
    malloc_info(0, report);
    std::fclose(report);
    int count = 0;
    for (std::string s(text, size); !s.empty();) {
        const size_t at = s.find("<heap nr=");
        if (at == std::string::npos) {
            break;
        }
        ++count;
        s.erase(0, at + 1);
    }
    std::free(text);
    return count;
}

} // namespace

TEST(AllocatorArenas, ThreadsAllocatingAtOnceShareTheBoundedArenas)
{
    unsetenv("MALLOC_ARENA_MAX");
    ASSERT_TRUE(velmor::boundAllocatorArenas());
    // Sixteen threads, each holding blocks while all the others allocate
    // theirs (an arena in use by one thread makes the next take another).
    constexpr int kThreads = 16;
    std::mutex mutex;
    std::condition_variable allHold;
    int holding = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) {
                blocks.push_back(std::malloc(512));
            }
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++holding == kThreads) {
                    allHold.notify_all();
                }
                allHold.wait(lock, [&] { return holding == kThreads; });
            }
            for (void* block : blocks) {
                std::free(block);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const int made = arenas();
    ASSERT_GT(made, 0);
    EXPECT_LE(made, velmor::kAllocatorArenas);
    // A choice made in the environment is left to stand.
    setenv("MALLOC_ARENA_MAX", "8", 1);
    EXPECT_FALSE(velmor::boundAllocatorArenas());
}
