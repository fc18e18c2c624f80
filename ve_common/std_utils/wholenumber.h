// Whole numbers from outside data (JSON numbers arrive as doubles, from a
// server or a settings file). Converting a double outside an integer's range
// is undefined, so the value is checked before it is converted: finite, no
// fraction, within the range.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmor {

// True with `out` set when `d` is a whole number a 32-bit int holds;
// otherwise false and `out` unchanged.
inline bool wholeInt32(double d, int32_t& out)
{
    if (!std::isfinite(d) || std::floor(d) != d || d < double(std::numeric_limits<int32_t>::min())
        || d > double(std::numeric_limits<int32_t>::max()))
        return false;
    out = static_cast<int32_t>(d);
    return true;
}

} // namespace velmor
