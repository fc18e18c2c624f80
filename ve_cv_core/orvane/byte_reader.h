#pragma once
// Bounded reads of little- and big-endian fields from a byte buffer: a read that
// would pass the buffer's end fails and leaves the output alone.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace velmor {
namespace bytes {

// Little-endian value of sizeof(T) bytes at `offset`; false when they are not all
// inside the buffer.
template <typename T> inline bool readLE(const std::string& buf, size_t offset, T& out)
{
    if (offset > buf.size() || buf.size() - offset < sizeof(T)) {
        return false;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        v |= static_cast<uint64_t>(static_cast<unsigned char>(buf[offset + i])) << (8 * i);
    }
    if constexpr (sizeof(T) == 8) {
        std::memcpy(&out, &v, 8);
    } else {
        const auto narrow = static_cast<typename std::conditional<sizeof(T) == 4, uint32_t,
            typename std::conditional<sizeof(T) == 2, uint16_t, uint8_t>::type>::type>(v);
        std::memcpy(&out, &narrow, sizeof(T));
    }
    return true;
}

inline bool readBE16(const std::string& buf, size_t offset, int16_t& out)
{
    if (offset > buf.size() || buf.size() - offset < 2) {
        return false;
    }
    const uint16_t v = static_cast<uint16_t>(
        (static_cast<unsigned char>(buf[offset]) << 8) | static_cast<unsigned char>(buf[offset + 1]));
    std::memcpy(&out, &v, 2);
    return true;
}

// Position of `needle` at or after `from`, npos when absent.
inline size_t find(const std::string& hay, const char* needle, size_t len, size_t from)
{
    if (from > hay.size()) {
        return std::string::npos;
    }
    return hay.find(needle, from, len);
}

} // namespace bytes
} // namespace velmor
