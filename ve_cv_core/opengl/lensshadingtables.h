#pragma once
// The tables of the lens-shading pass: the gain map, the inverse-gamma
// (linearising) table and the gamma (encoding) table of a camera model, read
// from the program's resources, and the checks every table passes before it
// becomes a texture.
//
// Resource formats (little-endian), by camera type:
//   1 (Kestra)    "Lens_shading_map.bin"          200x200 cells of three uint16 (blue, green, red) / 4096
//                 "Gamma_Inv_Default.bin"          256 uint16 / 4096
//                 "Gamma_Default.bin"              4096 uint8, kept as 8-bit (raw, or zlib-compressed
//                                                  with a 4-byte big-endian length in front)
//   7 (Tarvo Max) "Lens_shading_map_brisel.bin"    17x13 cells of three float32
//                 "invgamma_brisel_{10bit,8bit}.bin", "gamma_brisel_{10bit,8bit}.bin": 257 float32
//   8 (OEM)       "Lens_shading_map_dremi360.bin"  65x49 cells of three float32
//                 "invgamma_dremi360.bin", "gamma_dremi360.bin": 256 float32
// Other types have no tables (the engine's defaults). A missing or malformed
// file gives an empty matrix and a log line.
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "ve_cv_core/orvane/orvane_type.h"

namespace velmor {

struct LensShadingTables {
    cv::Mat gainMap; // CV_32FC3, channels blue, green, red
    cv::Mat inverseGamma; // 1 x N, CV_32FC1
    cv::Mat gamma; // 1 x M, CV_32FC1 or CV_8UC1
};

// The Qt resource folder of the tables.
extern const char* const kLensShadingResourceFolder;

// Bounds of what the engine accepts.
constexpr int kMaxGainMapSide = 1024;
constexpr float kMaxGain = 16.0f;
constexpr int kMaxTableEntries = 65536;

// Reads the tables of a camera type from `folder` (a Qt resource path or a
// directory; a trailing '/' is optional). `tenBit` picks the 10-bit pair of
// camera type 7.
LensShadingTables loadLensShadingTables(
    OrvaneType cameraType, bool tenBit, const std::string& folder = kLensShadingResourceFolder);

// The gain map of lens `lens`: the camera file's own map when it carries two
// or more, otherwise the resource map.
cv::Mat selectLensGainMap(const std::vector<cv::Mat>& cameraMaps, int lens, const cv::Mat& resourceMap);

// A gain map is 1..kMaxGainMapSide cells on each side of three float channels,
// every gain finite, positive and at most kMaxGain.
[[nodiscard]] bool isValidGainMap(const cv::Mat& map, std::string* why = nullptr);
// A table is one row of 2..kMaxTableEntries finite float entries within
// [-kMaxGain, kMaxGain] (or 8-bit entries when `allow8Bit`).
[[nodiscard]] bool isValidShadingTable(const cv::Mat& table, bool allow8Bit, std::string* why = nullptr);

// The engine's defaults: 20x20 gains of 1; 256 entries (i/255)^(1/2.2) and (i/255)^2.2.
cv::Mat defaultGainMap();
cv::Mat defaultGammaTable();
cv::Mat defaultInverseGammaTable();

} // namespace velmor
