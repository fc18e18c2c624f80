#pragma once
// Per-tile core of the AMaZE demosaic (Aliasing Minimization and Zipper
// Elimination): the working planes of one 160 x 160 tile and the passes that
// turn the loaded Bayer samples into green everywhere and the colour
// differences green - red and green - blue at the red and blue sites.
// Internal to the raw processor.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor {
namespace amaze {

constexpr int kTileSize = 160; // tile rows and columns
constexpr int kTileMargin = 16; // rows and columns around the written block
constexpr int kTileStride = kTileSize - 2 * kTileMargin;
constexpr int kFullPlane = kTileSize * kTileSize;
constexpr int kHalfPlane = kFullPlane / 2;

// Every working plane of a tile, in one zero-filled allocation reused from
// tile to tile. Full planes have one float per tile site (row * 160 + column);
// half planes one entry per column pair ((row * 160 + column) / 2).
class WorkingBlock {
public:
    WorkingBlock(); // throws std::bad_alloc when the block cannot be had

    // Loaded by the caller: samples in working units (1.0 = full scale).
    float* raw;
    float* green; // loaded as a copy of raw; receives green at red/blue sites

    float* gradSq; // squared vertical plus horizontal gradient
    float* vWeight; // vertical directional gradient sums
    float* hWeight;
    float* vDiff; // green - other colour, ratio estimates
    float* hDiff;
    float* vAlt; // the same from Hamilton-Adams estimates
    float* hAlt;
    float* diffSq; // (vDiff - hDiff)^2 at red/blue sites
    float* vFluct; // squared up/down disagreement
    float* hFluct;
    float* curvature; // per column pair: (horizontal, vertical)

    float* dirWeight; // half: weight of the vertical direction, 0..1
    float* nyqTest; // half
    uint8_t* nyqFlag; // half
    uint8_t* nyqRefined; // half
    float* plusGrad; // half: |NE - SW|
    float* minusGrad; // half: |NW - SE|
    float* plusSq; // half
    float* minusSq; // half
    float* plusEst; // half: other colour along the NE/SW diagonal
    float* minusEst; // half
    float* diagWeight; // half: weight of the plus diagonal
    float* rbSum; // half: (red + blue) / 2
    float* chromaGR; // half: green - red
    float* chromaGB; // half: green - blue

private:
    std::vector<uint8_t> storage_;
};

// Site-colour table: 0 red, 1 green, 2 blue; site (r, c) has colour
// table[r & 1][c & 1]. Tiles always start at even image positions.
struct SiteColors {
    int color[2][2];
};

// Interpolates the tile of h rows and w columns (h, w <= 160) loaded into
// block.raw and block.green. Afterwards, for rows [14, h - 14) and columns
// [14, w - 14): green at every site in block.green, and at every red/blue
// site its direction weight and both colour differences in the half planes.
void interpolateTile(WorkingBlock& block, int h, int w, const SiteColors& colors);

} // namespace amaze
} // namespace velmor
