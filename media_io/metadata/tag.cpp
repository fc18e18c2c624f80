/*
 * Builds a tag in memory as one zeroed block of name, type, count and data, and writes the same
 * fields to a file. Each constructor goes through init, and those given a value then copy it in
 * only if there is a data area. Sizes come from the type name, so an unknown type yields a tag
 * without data.
 */
#include "media_io/metadata/tag.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velmor {
namespace ve_common {

namespace {

void putLe32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        // Shifting gives the same bytes on any host: 0x01020304 is stored as 04 03 02 01.
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void putPadded(uint8_t* out, const std::string& text, size_t width)
{
    // Longer text is cut, and text of exactly width bytes has no terminating zero.
    const size_t n = std::min(text.size(), width);
    std::memcpy(out, text.data(), n);
    std::memset(out + n, 0, width - n);
}

} // namespace

uint32_t Tag::typeSize(const std::string& typeName)
{
    if (typeName == "U8" || typeName == "S8" || typeName == "CHAR") {
        return 1;
    }
    if (typeName == "U16" || typeName == "S16") {
        return 2;
    }
    if (typeName == "U32" || typeName == "S32" || typeName == "FLOAT") {
        return 4;
    }
    if (typeName == "U64" || typeName == "S64" || typeName == "DOUBLE") {
        return 8;
    }
    return 0;
}

uint32_t Tag::dataSizeFor(const std::string& typeName, int32_t count)
{
    if (count <= 0) {
        return 0;
    }
    // Multiplied in 64 bits, since a large count of 8-byte values overflows 32. The limit leaves
    // room for the header, so the whole tag's size fits too.
    const uint64_t size = static_cast<uint64_t>(count) * typeSize(typeName);
    if (size > std::numeric_limits<uint32_t>::max() - kHeaderSize) {
        return 0;
    }
    return static_cast<uint32_t>(size);
}

void Tag::init(const std::string& name, const std::string& type, int32_t count)
{
    m_name = name.substr(0, kNameWidth);
    m_type = type.substr(0, kTypeWidth);
    m_count = count;
    m_dataSize = dataSizeFor(m_type, count);
    // Name, type and count stay set although no buffer is allocated.
    if (m_dataSize == 0) {
        return;
    }
    m_buffer.reset(new uint8_t[tagSize()]());
    putPadded(m_buffer.get(), m_name, kNameWidth);
    putPadded(m_buffer.get() + kNameWidth, m_type, kTypeWidth);
    putLe32(m_buffer.get() + kNameWidth + kTypeWidth, static_cast<uint32_t>(count));
    m_data = m_buffer.get() + kHeaderSize;
}

Tag::Tag(const std::string& name, const std::string& type, int32_t count)
{
    init(name, type, count);
}

Tag::Tag(const std::string& name, const std::string& type, int32_t count, int value)
{
    init(name, type, count);
    uint8_t bytes[4];
    putLe32(bytes, static_cast<uint32_t>(value));
    if (m_data) {
        // Sets at most the first four data bytes, and the rest stay zero. A single U8 given 300
        // keeps the low byte, 44.
        std::memcpy(m_data, bytes, std::min<uint32_t>(m_dataSize, 4));
    }
}

Tag::Tag(const std::string& name, const std::string& type, int32_t count, const std::string& value)
{
    init(name, type, count);
    if (m_data) {
        // Excess text is dropped; a shorter value leaves zeros behind it.
        std::memcpy(m_data, value.data(), std::min<size_t>(m_dataSize, value.size()));
    }
}

Tag::~Tag() = default;

bool Tag::writeString(FILE* file, const std::string& text, size_t width)
{
    if (!file) {
        return false;
    }
    std::string padded = text.substr(0, width);
    padded.resize(width, '\0');
    return std::fwrite(padded.data(), 1, width, file) == width;
}

// Returns 0 when name or type fails, even if some bytes went out. A short write of count or data
// shows only as a total below the full size.
size_t Tag::write(FILE* file) const
{
    if (!writeString(file, m_name, kNameWidth) || !writeString(file, m_type, kTypeWidth)) {
        return 0;
    }
    uint8_t countBytes[4];
    putLe32(countBytes, static_cast<uint32_t>(m_count));
    size_t written = kNameWidth + kTypeWidth + std::fwrite(countBytes, 1, 4, file);
    if (m_data) {
        written += std::fwrite(m_data, 1, m_dataSize, file);
    }
    return written;
}

} // namespace ve_common
} // namespace velmor
