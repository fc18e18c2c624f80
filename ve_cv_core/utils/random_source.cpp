/*
 * An engine's seed is chosen when it is created, so engines already handed out ignore later
 * changes.
 */
#include "ve_cv_core/utils/random_source.h"

#include <atomic>

namespace velmor {
namespace opencv {

namespace {
std::atomic<bool> g_fixed { false };
std::atomic<uint32_t> g_seed { 0 };
} // namespace

std::mt19937 makeRandomEngine()
{
    if (g_fixed.load())
        return std::mt19937(g_seed.load());
    std::random_device device("/dev/urandom");
    return std::mt19937(device());
}

void setRandomSeed(uint32_t seed)
{
    g_seed.store(seed);
    // Set after the seed, so a concurrent makeRandomEngine that sees the flag finds the seed.
    g_fixed.store(true);
}

void clearRandomSeed()
{
    g_fixed.store(false);
}

} // namespace opencv
} // namespace velmor
