/*
 * Converts bytes to hexadecimal text and back through one shared encoder that differs between
 * callers in its alphabet. The functions in the opencv namespace write lower case and tolerate bad
 * input, while the outer ones write upper case and reject a negative length.
 */
#include "ve_cv_core/utils/hex.h"

#include <stdexcept>

namespace velmor {
namespace {

std::string encode(const char* data, size_t length, const char* alphabet)
{
    std::string out(2 * length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // char may be signed, and a negative value would index in front of the alphabet. Byte 0xAF
        // gives the indices 10 and 15.
        const auto b = static_cast<unsigned char>(data[i]);
        out[2 * i] = alphabet[b >> 4];
        out[2 * i + 1] = alphabet[b & 0x0f];
    }
    return out;
}

uint8_t nibble(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

} // namespace

namespace opencv {

std::string bytes2hexstring(const char* bytes, int length)
{
    if (length <= 0 || bytes == nullptr)
        return std::string();
    return encode(bytes, static_cast<size_t>(length), "0123456789abcdef");
}

std::vector<uint8_t> hexstring2bytes(const std::string& text)
{
    // The division drops an odd last character: "abc" becomes the single byte 0xab.
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<uint8_t>((nibble(text[2 * k]) << 4) | nibble(text[2 * k + 1]));
    return out;
}

} // namespace opencv

std::string bytes2hexstring(const char* data, int length)
{
    if (length < 0)
        throw std::length_error("bytes2hexstring: negative length");
    if (length == 0)
        return std::string();
    return encode(data, static_cast<size_t>(length), "0123456789ABCDEF");
}

std::string bytes2hexstring(std::string data)
{
    // The length comes from size(), so zero bytes inside the string are encoded too.
    return encode(data.data(), data.size(), "0123456789ABCDEF");
}

} // namespace velmor
