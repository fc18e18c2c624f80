#include "ve_cv_core/raw_processor/dng_types.h"

namespace velmor {

int DNGInfo::fcolor(int row, int col) const
{
    // A negative position would index outside the cell; fold it in as well.
    return cfaColors[((row % 2) + 2) % 2][((col % 2) + 2) % 2];
}

int cfaPatternCode(const int32_t cells[2][2])
{
    // Unsigned arithmetic: a hostile file's codes must not overflow a signed int.
    const uint32_t code = uint32_t(cells[0][0]) * 1000u + uint32_t(cells[0][1]) * 100u + uint32_t(cells[1][0]) * 10u
        + uint32_t(cells[1][1]);
    return int(code);
}

BayerPatternType bayerPatternFromCfaCode(int code, BayerPatternType previous, bool* known)
{
    BayerPatternType pattern = previous;
    bool found = true;
    switch (code) {
    case 1201:
        pattern = BAYER_GBRG;
        break;
    case 1021:
        pattern = BAYER_GRBG;
        break;
    case 2110:
        pattern = BAYER_BGGR;
        break;
    case 112:
        pattern = BAYER_RGGB;
        break;
    case 283305:
        pattern = BAYER_NONE;
        break;
    default:
        found = false;
        break;
    }
    if (known) {
        *known = found;
    }
    return pattern;
}

bool applyCfaPattern(DNGInfo& info, const int32_t cells[2][2])
{
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            info.cfaColors[r][c] = cells[r][c];
        }
    }
    bool known = false;
    info.bayerPattern = bayerPatternFromCfaCode(cfaPatternCode(cells), info.bayerPattern, &known);
    return known;
}

} // namespace velmor
