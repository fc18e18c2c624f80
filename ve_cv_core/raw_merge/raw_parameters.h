#pragma once
// Per-frame parameters of a burst frame, taken from its DNG record.

#include "ve_cv_core/raw_merge/array2d.h"

#include <cstdint>
#include <string>

namespace velmor {
struct DNGInfo;
}

namespace rawmerge {

class RawParameters {
public:
    RawParameters() = default;
    virtual ~RawParameters() = default;

    // Fills the fields from a record; the record's second green code becomes 3.
    void fromDngInfo(velmor::DNGInfo& info);
    // Completes and normalises the white balance (estimated from the image
    // when the record's was invalid); the smallest multiplier becomes 1.
    void adjustWhite(const Array2D<unsigned short>& image);
    // Grey-world estimate over unclipped 8 x 8 blocks.
    void autoWB(const Array2D<unsigned short>& image);
    void adjustBlack();
    double logExp() const;

    int colorAt(size_t row, size_t col) const { return filterColor(filters, row, col); }

    std::string fileName;
    size_t width = 0, height = 0;
    size_t rawWidth = 0, rawHeight = 0;
    size_t topMargin = 0, leftMargin = 0;
    std::string colorDescription;
    uint32_t filters = 0;
    uint16_t whiteLevel = 0;
    uint16_t blackLevel = 0;
    uint16_t maxBlackLevel = 0;
    uint16_t channelBlack[4] = { 0, 0, 0, 0 };
    float preMultipliers[4] = { 0, 0, 0, 0 };
    float cameraMultipliers[4] = { 0, 0, 0, 0 };
    float isoSpeed = 0, shutterTime = 0, aperture = 0;
    int colors = 0;
};

} // namespace rawmerge
