// Small helpers for building and inspecting MP4 box trees in the FFmpeg layer's tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace mp4kit {

// Builds MP4 boxes as byte strings and walks such strings back, so tests can compose a file in
// memory, write it to disk and inspect what comes back. The big-endian writers feed box(), whose
// results nest by concatenation. For reading, children() splits a byte range into Found records,
// and find() repeats that one level per path step, using prefixOf() to skip fields ahead of the
// child boxes. A Found holds only positions, so it must be used with the string it came from.
inline std::string be32(uint32_t v)
{
    return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}
inline std::string be64(uint64_t v)
{
    return be32(uint32_t(v >> 32)) + be32(uint32_t(v));
}
inline std::string be16(uint16_t v)
{
    return { char(v >> 8), char(v) };
}
inline uint32_t rd32(const std::string& b, size_t at)
{
    // Each byte goes through uint8_t first, since a signed char such as 0xfe would otherwise
    // sign-extend over the higher bytes; at() throws if the read runs past the end.
    return (uint32_t(uint8_t(b.at(at))) << 24) | (uint32_t(uint8_t(b.at(at + 1))) << 16)
        | (uint32_t(uint8_t(b.at(at + 2))) << 8) | uint32_t(uint8_t(b.at(at + 3)));
}
inline uint64_t rd64(const std::string& b, size_t at)
{
    return (uint64_t(rd32(b, at)) << 32) | rd32(b, at + 4);
}

inline std::string box(const std::string& type, const std::string& content)
{
    return be32(uint32_t(content.size() + 8)) + type.substr(0, 4) + content;
}
inline std::string boxes(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const auto& p : parts)
        s += p;
    return s;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A default-constructed Found means "no match", so check ok() before using content().
struct Found {
    size_t offset = std::string::npos; // start of the box
    uint64_t size = 0;
    size_t header = 8;
    bool ok() const { return offset != std::string::npos; }
    size_t content() const { return offset + header; }
};

// Bytes before the first child box, for the containers these tests walk into.
inline size_t prefixOf(const std::string& bytes, const std::string& type, size_t content)
{
    if (type == "stsd")
        return 8;
    if (type == "mp4a") {
        // The version follows 6 reserved bytes and a 2-byte reference index; versions 1 and 2
        // extend the 28-byte prefix by 16 and 36 bytes.
        const uint16_t version = uint16_t((uint8_t(bytes.at(content + 8)) << 8) | uint8_t(bytes.at(content + 9)));
        return version == 1 ? 44 : version == 2 ? 64 : 28;
    }
    return 0;
}

// Children of the box at [begin, end) in order: each child's offset and size.
inline std::vector<Found> children(const std::string& bytes, size_t begin, size_t end)
{
    std::vector<Found> out;
    size_t at = begin;
    while (at + 8 <= end) {
        Found f;
        f.offset = at;
        f.size = rd32(bytes, at);
        if (f.size == 1) {
            f.size = rd64(bytes, at + 8);
            f.header = 16;
        } else if (f.size == 0) {
            // A size of 0 means the box runs to the end of its range.
            f.size = end - at;
        }
        // A size below the header length would stall the loop or step into the header; one bad
        // child voids the whole list.
        if (f.size < f.header || at + f.size > end)
            return {};
        out.push_back(f);
        at += size_t(f.size);
    }
    // Leftover bytes too short for a header, such as 3 after the last box, also give an empty
    // list.
    return at == end ? out : std::vector<Found> {};
}

inline std::string typeAt(const std::string& bytes, const Found& f)
{
    return bytes.substr(f.offset + 4, 4);
}

// Finds a box by a path of types; `nth` chooses among equal types at the last step.
inline Found find(const std::string& bytes, std::initializer_list<std::string> path, int nth = 0)
{
    size_t begin = 0, end = bytes.size();
    std::string parent;
    Found cur;
    size_t step = 0;
    for (const std::string& type : path) {
        const bool last = ++step == path.size();
        int seen = 0;
        Found hit;
        for (const Found& c : children(bytes, begin, end)) {
            if (typeAt(bytes, c) != type)
                continue;
            // Steps before the last take the first match, so nth = 1 on moov/trak picks the second
            // track, but cannot reach inside it.
            if (!last || seen++ == nth) {
                hit = c;
                break;
            }
        }
        if (!hit.ok())
            return {};
        cur = hit;
        begin = hit.content() + prefixOf(bytes, type, hit.content());
        end = hit.offset + size_t(hit.size);
    }
    return cur;
}

// Types of the children of a found box (after its prefix).
inline std::vector<std::string> childTypes(const std::string& bytes, const Found& f, const std::string& type)
{
    std::vector<std::string> out;
    for (const Found& c : children(bytes, f.content() + prefixOf(bytes, type, f.content()), f.offset + size_t(f.size)))
        out.push_back(typeAt(bytes, c));
    return out;
}

} // namespace mp4kit
