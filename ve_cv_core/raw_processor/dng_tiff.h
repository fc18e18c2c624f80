#pragma once
// libtiff access for the DNG layer: opening with bounded allocations and logged
// errors, the DNG tags libtiff does not know, and tag values as numbers
// whatever storage type the installed libtiff uses for them.

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace dngtiff {

constexpr uint32_t kTagOpcodeList1 = 51008;
constexpr uint32_t kTagOpcodeList2 = 51009;
constexpr uint32_t kTagOpcodeList3 = 51022;
constexpr uint32_t kTagNoiseProfile = 51041;
constexpr uint32_t kTagOriginalDefaultFinalSize = 51125;
constexpr uint32_t kTagOriginalBestQualityFinalSize = 51126;

// Opens with the DNG tags registered, libtiff's messages routed to the log and
// single allocations capped. Null (logged) on failure.
TIFF* open(const std::string& path, const char* mode);
std::vector<double> numbers(TIFF* tif, uint32_t tag);
std::vector<uint8_t> bytes(TIFF* tif, uint32_t tag);
std::string text(TIFF* tif, uint32_t tag);
bool setNumbers(TIFF* tif, uint32_t tag, const std::vector<double>& values);
bool setBytes(TIFF* tif, uint32_t tag, const std::vector<uint8_t>& values);

} // namespace dngtiff
} // namespace velmor
