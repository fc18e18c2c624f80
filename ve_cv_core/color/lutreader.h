#pragma once
// LUT files: the .cube and .look text formats and the studio's own .bin
// format, each plain or scrambled whole with the default key of VEEncryptor.
//
// A parsed LUT is (type, size, table): type 1 one-dimensional with 3 x N
// floats, type 3 three-dimensional with 3 x N^3 floats, RGB triples in file
// order (red input fastest). Every reader bounds what it accepts before it
// allocates: N from 2 to kMaxLut3DSize (3-D) or kMaxLut1DSize (1-D), files up
// to kMaxLutFileBytes, finite values only. A reader that fails logs why under
// "color_adjust" and leaves its out-parameters untouched.
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

constexpr int kMaxLut3DSize = 256;
constexpr int kMaxLut1DSize = 65536;
constexpr int64_t kMaxLutFileBytes = 256LL * 1024 * 1024;

// By extension (case-insensitive): .cube, .look, .bin; anything else fails.
[[nodiscard]] bool parseLUT(const std::string& path, int& type, int& size, std::vector<float>& table);
[[nodiscard]] bool parseLUTIridasCube(const std::string& path, int& type, int& size, std::vector<float>& table);
[[nodiscard]] bool parseLUTIridasLook(const std::string& path, int& type, int& size, std::vector<float>& table);
[[nodiscard]] bool parseVelmorLUT(const std::string& path, int& type, int& size, std::vector<float>& table);

// Eight hex digits -> the little-endian bytes of a float ("0000803F" is 1.0).
// False, `out` untouched, when one of the eight is not a hex digit.
[[nodiscard]] bool hexasciitofloat(float& out, const char* text);

// Number of floats of a table of this type and size; -1 when the size is out
// of bounds for the type (any type other than 1 counts as three-dimensional).
int64_t lutFloatCount(int type, int size);

// Reads a whole file of at most `maxBytes` bytes into `out` (replaced only on
// success). Returns the length, or -1 (logged) when the file cannot be
// opened, is larger than the cap or cannot be read whole.
int64_t readFileToBuffer(const std::string& path, std::string& out, int64_t maxBytes = kMaxLutFileBytes);
// Writes `length` bytes, replacing the file or appending to it. False (logged)
// when the file cannot be opened or the bytes cannot all be written.
bool writeBufferToFile(const std::string& path, const void* data, int64_t length, bool append);

// The .bin bytes of a table (magic "Velmor_LUT", type, size, floats; little-endian).
std::string encodeVelmorLUT(int type, int size, const std::vector<float>& table);
// The .cube text of a table (for fixtures and exports).
std::string encodeCubeLUT(
    int type, int size, const std::vector<float>& table, const std::string& title = std::string());
// The .look text of a three-dimensional table.
std::string encodeLookLUT(int size, const std::vector<float>& table);

} // namespace velmor
