#pragma once
// Bounded reads of the camera's tags, of raw little- and big-endian fields and of
// "KEY=value" entries in maker texts.
// Nothing here reads past a tag's data or a buffer's end.

#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"
#include "ve_cv_core/orvane/byte_reader.h"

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

inline size_t tagDataSize(const ve_common::Tag& tag)
{
    return tag.data() ? static_cast<size_t>(tag.dataSize()) : 0;
}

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

// Position of `key` in a maker text when it lies after the very first character.
inline size_t findAfterStart(const std::string& text, const char* key)
{
    const size_t p = text.find(key);
    return (p != std::string::npos && p > 0) ? p : std::string::npos;
}

// What follows a key found at `p` within the 30 characters from the key's
// start, up to a blank.
inline std::string valueInWindow(const std::string& text, size_t p, size_t keyLength)
{
    const std::string window = text.substr(p, 30);
    if (window.size() <= keyLength) {
        return std::string();
    }
    const std::string rest = window.substr(keyLength);
    return rest.substr(0, rest.find(' '));
}

// The value of a "KEY=value" entry anywhere in a block: the text after the first
// `key` up to the next blank or the block's end. False, value untouched, when
// the block has no such key.
inline bool findVariable(const std::string& block, const std::string& key, std::string& value)
{
    const size_t p = block.find(key);
    if (p == std::string::npos) {
        return false;
    }
    const size_t start = p + key.size();
    const size_t end = block.find(' ', start);
    value = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

} // namespace velmor
