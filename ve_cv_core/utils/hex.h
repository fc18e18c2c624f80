// Hexadecimal text for byte buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace opencv {

// Two lower-case digits per byte, high nibble first; length <= 0 gives "".
std::string bytes2hexstring(const char* bytes, int length);

// One byte per pair of characters, high nibble first: 0-9, A-F and a-f are
// read as digits, any other character as 0; a last odd character is ignored.
std::vector<uint8_t> hexstring2bytes(const std::string& text);

} // namespace opencv

// Two upper-case digits per byte, high nibble first. A negative length throws
// std::length_error.
std::string bytes2hexstring(const char* data, int length);
std::string bytes2hexstring(std::string data);

} // namespace velmor
