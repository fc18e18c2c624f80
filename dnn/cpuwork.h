// Thread counts and timings of the processor back ends. Internal to this
// folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

#include <opencv2/core/utility.hpp>

namespace velmor {

// Threads asked for, never more than the machine has.
inline int threadsFor(int wanted)
{
    const int available = static_cast<int>(std::thread::hardware_concurrency());
    return available > 0 ? std::min(wanted, available) : wanted;
}

// Milliseconds since `since` (an OpenCV tick count).
inline double elapsedMs(int64_t since)
{
    return static_cast<double>(cv::getTickCount() - since) * 1000.0 / cv::getTickFrequency();
}

} // namespace velmor
