// Helpers of the tracking tests: model bytes as the buffers the trackers take,
// and images whose crops are easy to predict.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace trackingtest {

inline std::pair<unsigned char*, long> buffer(std::string& bytes)
{
    return { reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<long>(bytes.size()) };
}

// Bytes that are not a network of any kind.
inline std::string garbage(size_t n)
{
    std::string s(n, '\0');
    unsigned v = 12345;
    for (auto& c : s) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return s;
}

} // namespace trackingtest
