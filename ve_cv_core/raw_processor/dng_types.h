#pragma once
// What the RAW side knows about one DNG file (DNGInfo) and how a caller wants
// it developed (DNGConfig), with the mosaic layouts and gain-map modes.

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace velmor {

// 2x2 colour filter layout of a mosaic; the letters give the cell row by row.
enum BayerPatternType : int32_t {
    BAYER_UNKNOWN = 0, // unset; the demosaic and white-balance steps refuse it
    BAYER_GBRG = 1,
    BAYER_GRBG = 2,
    BAYER_BGGR = 3,
    BAYER_RGGB = 4,
    BAYER_NONE = 5, // no colour filter array: the image already has three channels
};

// How the gain-map step applies the lens gain map. An empty gain map acts as
// GAINMAP_NONE whatever the mode.
enum GainmapProcessMode : int32_t {
    GAINMAP_NONE = -1,
    GAINMAP_MULTIPLY = 0,
    GAINMAP_PROTECT_MAX = 1, // highlight-protected, normalised by the map's largest gain
    GAINMAP_PROTECT_VALUE = 2, // highlight-protected, normalised by DNGConfig::gainmapValue (any other value too)
};

// DNG colour codes of a filter cell.
enum DngCfaColor : int32_t {
    DNG_CFA_RED = 0,
    DNG_CFA_GREEN = 1,
    DNG_CFA_BLUE = 2,
    DNG_CFA_NONE = 255, // the file has no colour filter array
};

// Metadata of one DNG file. A plain value: a copy copies the matrices' vectors
// and makes a second header on the same gain-map pixels.
struct DNGInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t blackLevel = 0;
    int32_t whiteLevel = 0;
    float noiseScale = 0.0f; // variance = noiseScale * signal + noiseOffset
    float noiseOffset = 0.0f;
    float cameraNeutralR = 1.0f; // white-balance gain of red is the reciprocal
    float cameraNeutralB = 1.0f; // green's neutral is taken as 1
    float baselineExposure = 0.0f; // EV
    BayerPatternType bayerPattern = BAYER_UNKNOWN;
    int32_t cfaColors[2][2] = { { 0, 0 }, { 0, 0 } }; // [row][column], DngCfaColor codes
    cv::Mat gainmap; // CV_32FC1, or CV_32FC3 with channel 0 blue, 1 green, 2 red
    std::vector<double> colorMatrix1; // camera from XYZ, row by row; empty when absent
    std::vector<double> colorMatrix2; // the matrix the colour correction uses

    // Colour code of a mosaic position (row and column 0 or positive).
    int fcolor(int row, int col) const;
};

// Switches of one development run.
struct DNGConfig {
    bool preProcess = true; // the reader develops what it read; every caller sets it
    int32_t demosaicType = 1; // 0 bilinear, any other value AMaZE
    GainmapProcessMode gainmapMode = GAINMAP_MULTIPLY;
    float gainmapValue = 1.0f;
    bool enableRBGain = true;
    bool normalizeRBGain = true;
    bool enableBaselineExposure = true;
    bool enableColorCorrection = true;
    bool colorCorrectionBGR = true;
};

// code = c00 * 1000 + c01 * 100 + c10 * 10 + c11 of the cell's four colour codes.
int cfaPatternCode(const int32_t cells[2][2]);
// The layout named by a CFA code; any code that names none gives `previous`.
// `known`, when given, tells whether the code named a layout.
BayerPatternType bayerPatternFromCfaCode(int code, BayerPatternType previous, bool* known = nullptr);
// Stores the cell in info.cfaColors and sets info.bayerPattern from its code
// (left unchanged for an unlisted code). False for an unlisted code.
bool applyCfaPattern(DNGInfo& info, const int32_t cells[2][2]);

} // namespace velmor
