#pragma once
// Internal helpers of the box reader: opening files and bounds-checked reads
// of integers from byte strings. Not part of the public interface.

#include <cstdint>
#include <istream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace velmor {
namespace boxio {

// Opens a file for binary reading; empty when it cannot be opened.
std::shared_ptr<std::istream> openInput(const std::string& path);

// Size of the stream in bytes (0 when it cannot be told); leaves the
// stream's state cleared.
uint64_t streamSize(std::istream& stream);

// Reads exactly n bytes at the current position; false when fewer were there.
bool readExact(std::istream& stream, char* out, size_t n);

// Big-endian and little-endian integers at offset of bytes; false (value
// untouched) when the bytes are not all there.
bool be16(const std::string& bytes, size_t offset, uint16_t& value);
bool be32(const std::string& bytes, size_t offset, uint32_t& value);
bool be64(const std::string& bytes, size_t offset, uint64_t& value);
bool le32(const std::string& bytes, size_t offset, uint32_t& value);

// Text of up to width bytes at offset, cut at the first zero byte.
std::string cText(const char* bytes, size_t width);

bool endsWith(const std::string& text, const std::string& suffix);

// The error line of a read of `path` that ran out of memory in `function`.
void logOutOfMemory(const char* function, const std::string& path, const char* what) noexcept;

// Runs `work`; true when it ran to its end. An allocation failure in it
// (a size no container takes counts as one) ends it with an error line
// instead of leaving the parser: what `work` filled before stays as it was.
template <typename Work> bool withinMemory(const char* function, const std::string& path, Work&& work)
{
    try {
        work();
        return true;
    } catch (const std::bad_alloc& e) {
        logOutOfMemory(function, path, e.what());
    } catch (const std::length_error& e) {
        logOutOfMemory(function, path, e.what());
    }
    return false;
}

} // namespace boxio
} // namespace velmor
