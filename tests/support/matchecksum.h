#pragma once
// A checksum of an image for tests that compare results with ones recorded
// before a change: FNV-1a over the size, the type and every sample.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

namespace vetest {

inline uint64_t matChecksum(const cv::Mat& m)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    const int head[3] = { m.rows, m.cols, m.type() };
    mix(reinterpret_cast<const uint8_t*>(head), sizeof head);
    for (int r = 0; r < m.rows; ++r)
        mix(m.ptr<uint8_t>(r), m.cols * m.elemSize());
    return h;
}

} // namespace vetest
