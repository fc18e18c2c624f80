// Builds small DNG files directly with libtiff, so the reader is checked
// against files its own writer did not make.
#pragma once

#include "ve_cv_core/raw_processor/dng_helper.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vetest {

struct DngFixture {
    int width = 64;
    int height = 64;
    int spp = 1; // 1: CFA mosaic, 3: linear RGB
    int bps = 16;
    bool enhanced = false; // the image directory is an enhanced image
    bool withPreview = true; // IFD 0 is an 8-bit preview, the image a SubIFD
    bool dngVersion = true;
    bool deflate = false;
    bool losslessJpeg = false; // 16-bit mosaic stored as one lossless-JPEG strip
    int rowsPerStrip = 16;
    int tileWidth = 0, tileHeight = 0; // both > 0 (multiples of 16): tiled instead of strips
    int cfa[2][2] = { { 0, 1 }, { 1, 2 } }; // RGGB
    std::vector<uint16_t> samples; // width x height x spp stored samples
    std::vector<double> linearization;
    std::vector<double> blackDim; // rows, columns of the black repeat
    std::vector<double> black;
    std::vector<double> deltaH, deltaV;
    std::vector<double> white;
    std::vector<double> activeArea; // top, left, bottom, right
    std::vector<double> asShotNeutral;
    std::vector<double> colorMatrix1, colorMatrix2;
    std::vector<double> noiseProfile;
    bool hasBaselineExposure = false;
    double baselineExposure = 0;
    std::vector<uint8_t> opcodes1, opcodes2, opcodes3;
};

// A ramp-and-noise pattern of stored samples in [lo, hi].
std::vector<uint16_t> fixtureSamples(int width, int height, int spp, int lo, int hi, unsigned seed);
bool writeDngFixture(const std::string& path, const DngFixture& f);
// A DNG of an RGGB mosaic (16-bit, white 65535, no preview) with the camera's
// as-shot neutral (red, green, blue).
bool writeMosaicDng(const std::string& path, const cv::Mat& mosaic, const std::vector<double>& asShotNeutral);
// An opcode list with one opcode of the given id, flags and parameter bytes.
std::vector<uint8_t> opcodeListOf(uint32_t id, uint32_t flags, const std::vector<uint8_t>& data);

// Lossless JPEG (SOF3, predictor 1, one component) of 16-bit samples.
std::vector<uint8_t> encodeLosslessJpeg(const std::vector<uint16_t>& samples, int width, int height);

// A 2 x 2-point GainMap of one constant gain over rows/columns [top, h), [left, w).
velmor::DngGainMapOpcode uniformGainMap(
    uint32_t top, uint32_t left, uint32_t pitch, float gain, uint32_t w, uint32_t h);
std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace vetest
