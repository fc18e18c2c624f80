// The exponential approximation the trackers and the detector decode with:
// 2^23 * (log2(e) * x + 126.93...) read as the bits of a float. Gives 0.96745
// for 0 and 2.7552 for 1. The integer is held inside [0, +inf bits], so
// far-out inputs give 0 or infinity instead of overflowing; NaN stays NaN.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmor {
namespace sotTracker {

inline float fastExp(float x)
{
    if (std::isnan(x))
        return x;
    double v = 8388608.0 * (1.4426950409 * static_cast<double>(x) + 126.93490600585938);
    v = std::min(std::max(v, 0.0), 2139095040.0);
    const int32_t bits = static_cast<int32_t>(v);
    float out;
    std::memcpy(&out, &bits, sizeof(out));
    return out;
}

} // namespace sotTracker
} // namespace velmor
