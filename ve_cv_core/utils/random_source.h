// The random source of the vision code's sampling (key-point caps, match
// screens, circle fits). By default every engine is seeded from
// /dev/urandom, so results are not repeatable bit for bit; tests and
// diagnostics can fix the seed.
#pragma once

#include <cstdint>
#include <random>

namespace velmor {
namespace opencv {

// A new engine: seeded with the fixed seed when one is set, else with one
// value of std::random_device("/dev/urandom").
std::mt19937 makeRandomEngine();
// Every engine made afterwards starts from `seed` (process-wide).
void setRandomSeed(uint32_t seed);
// Back to seeds from /dev/urandom.
void clearRandomSeed();

} // namespace opencv
} // namespace velmor
