#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmor {
namespace ffmpeg {

// The units of an Annex B stretch of H.264 or H.265 (stream headers or a
// coded picture): where each starts, after its start code, and ends, before
// the zeros ahead of the next one.
std::vector<std::pair<int, int>> annexBUnits(const uint8_t* data, int size);

// Where the bytes of a coded H.265 slice segment go: its header, and each of
// the substreams a picture coded in wavefronts writes, one per row of coding
// tree blocks (the first from the slice's first block to its row's end).
struct HevcSliceRows {
    int ctbSize = 0; // the side of a coding tree block, in luma samples
    int firstRow = 0; // the row of coding tree blocks the slice starts in
    int header = 0; // the unit's own header and the slice header, in bytes
    std::vector<int> substreams; // the bytes of each substream, in order
};

// Splits coded H.265 slice segments into their rows, as far as their
// stream's parameter sets describe them. The bytes counted are those the
// unit holds, its emulation prevention bytes among them (the entry points of
// the substreams count them so).
class HevcRowSplitter {
public:
    // Takes the sequence and picture parameter sets among the units of an
    // Annex B stretch (stream headers or a coded picture); false when one of
    // them could not be read.
    bool readParameterSets(const uint8_t* data, int size);

    // One slice segment unit, `nal` starting at its two-byte header (after
    // its start code). Nothing when it is no slice segment, its parameter
    // sets are unknown, it is a dependent segment, its picture is coded in
    // tiles, or its header does not read to the end as its syntax says.
    std::optional<HevcSliceRows> split(const uint8_t* nal, int size) const;

private:
    struct ShortTermSet {
        std::vector<int> negative, positive; // delta picture order counts
        std::vector<bool> usedNegative, usedPositive;
    };
    struct Sps {
        bool valid = false;
        int chromaFormat = 1;
        bool separatePlanes = false;
        int ctbSize = 0, widthCtbs = 0, heightCtbs = 0;
        int pocLsbBits = 4;
        std::vector<ShortTermSet> sets;
        bool longTerm = false;
        std::vector<bool> longTermUsed;
        bool temporalMvp = false;
        bool sao = false;
    };
    struct Pps {
        bool valid = false;
        int sps = 0;
        bool dependentSlices = false, outputFlag = false;
        int extraBits = 0;
        bool cabacInit = false;
        int refL0 = 1, refL1 = 1; // default active references
        bool chromaQpOffsets = false, weightedP = false, weightedB = false;
        bool tiles = false, wavefronts = false;
        bool loopFilterAcrossSlices = false;
        bool deblockingOverride = false, deblockingDisabled = false;
        bool listsModification = false, headerExtension = false;
    };
    Sps m_sps[16];
    Pps m_pps[64];
};

} // namespace ffmpeg
} // namespace velmor
