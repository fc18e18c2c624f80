#pragma once
// One typed tag of the camera's metadata blocks.
//
// On disk a tag is a 44-byte header followed by its data (no padding,
// numbers little-endian):
//   bytes 0-31   name, ASCII, zero-padded (32 characters have no terminator)
//   bytes 32-39  type name, ASCII, zero-padded
//   bytes 40-43  element count, signed 32-bit
//   bytes 44...  count x element size bytes of data
// A tag block is a signed 32-bit tag count followed by the tags.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace velmor {
namespace ve_common {

class Tag {
public:
    static constexpr uint32_t kHeaderSize = 44;
    static constexpr size_t kNameWidth = 32;
    static constexpr size_t kTypeWidth = 8;

    // A tag to be filled by a reader: the buffer is allocated (zeroed) and the
    // header written; the data is left for the caller to copy into data().
    Tag(const std::string& name, const std::string& type, int32_t count);
    // A tag holding the first dataSize() bytes of the value's little-endian form.
    Tag(const std::string& name, const std::string& type, int32_t count, int value);
    // A text or byte tag: the first dataSize() bytes of value, zero-padded.
    Tag(const std::string& name, const std::string& type, int32_t count, const std::string& value);
    virtual ~Tag();

    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& type() const { return m_type; }
    int32_t count() const { return m_count; }
    // Data bytes; null when the tag has no data.
    const uint8_t* data() const { return m_data; }
    uint8_t* data() { return m_data; }
    // The on-disk form, tagSize() bytes; null when the tag has no data.
    const uint8_t* wholeTag() const { return m_buffer.get(); }
    // count x element size; 0 for a negative count, an unknown type name or a
    // size that would not fit the 32-bit tag size.
    uint32_t dataSize() const { return m_dataSize; }
    uint32_t tagSize() const { return m_dataSize + kHeaderSize; }

    // Element size of a type name ("U8" 1 ... "DOUBLE" 8); 0 when unknown.
    static uint32_t typeSize(const std::string& typeName);
    // Data size that a tag of this type and count would have, with the same
    // rules as dataSize(); lets a reader check a tag fits before allocating it.
    static uint32_t dataSizeFor(const std::string& typeName, int32_t count);
    // Writes text zero-padded (or cut) to exactly width bytes; true when all were written.
    static bool writeString(FILE* file, const std::string& text, size_t width);
    // Writes the on-disk form; 0 when the name or type could not be written,
    // otherwise 40 plus the bytes written for count and data.
    size_t write(FILE* file) const;

private:
    void init(const std::string& name, const std::string& type, int32_t count);

    std::string m_name;
    std::string m_type;
    int32_t m_count = 0;
    uint32_t m_dataSize = 0;
    uint8_t* m_data = nullptr;
    std::unique_ptr<uint8_t[]> m_buffer;
};

} // namespace ve_common
} // namespace velmor
