#pragma once
// Bounded reads of the camera's tags and of raw little- and big-endian fields.
// Nothing here reads past a tag's data or a buffer's end.

#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace velmor {

// The tag of that name in the box's map, or null; the map is not changed.
inline const ve_common::Tag* findTag(const Box& box, const char* name)
{
    const auto it = box.tags.find(name);
    if (it == box.tags.end() || !it->second) {
        return nullptr;
    }
    return it->second.get();
}

inline size_t tagDataSize(const ve_common::Tag& tag) { return tag.data() ? static_cast<size_t>(tag.dataSize()) : 0; }

// The tag's data as text of `count` bytes (never more than its data), or, with
// `zeroTerminated`, up to its first zero byte. Empty when the tag is missing.
inline std::string tagText(const Box& box, const char* name, bool zeroTerminated = false)
{
    const ve_common::Tag* tag = findTag(box, name);
    if (!tag) {
        return std::string();
    }
    size_t n = tagDataSize(*tag);
    if (!zeroTerminated && tag->count() >= 0 && static_cast<size_t>(tag->count()) < n) {
        n = static_cast<size_t>(tag->count());
    }
    const char* p = reinterpret_cast<const char*>(tag->data());
    if (zeroTerminated) {
        const void* zero = n ? std::memchr(p, 0, n) : nullptr;
        if (zero) {
            n = static_cast<size_t>(static_cast<const char*>(zero) - p);
        }
    }
    return std::string(p ? p : "", n);
}

// First data byte; false when the tag is missing or has no data.
inline bool tagFirstByte(const Box& box, const char* name, uint8_t& out)
{
    const ve_common::Tag* tag = findTag(box, name);
    if (!tag || tagDataSize(*tag) < 1) {
        return false;
    }
    out = static_cast<uint8_t>(tag->data()[0]);
    return true;
}

// First 32-bit little-endian value; a tag with fewer than four data bytes gives
// the bytes it has, zero-extended.
inline bool tagFirstInt32(const Box& box, const char* name, int32_t& out)
{
    const ve_common::Tag* tag = findTag(box, name);
    if (!tag || tagDataSize(*tag) < 1) {
        return false;
    }
    const size_t n = tagDataSize(*tag) < 4 ? tagDataSize(*tag) : 4;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tag->data());
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
    out = static_cast<int32_t>(v);
    return true;
}

namespace bytes {

// Little-endian value of sizeof(T) bytes at `offset`; false when they are not all
// inside the buffer.
template <typename T>
inline bool readLE(const std::string& buf, size_t offset, T& out)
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
    const uint16_t v = static_cast<uint16_t>((static_cast<unsigned char>(buf[offset]) << 8) |
                                             static_cast<unsigned char>(buf[offset + 1]));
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
