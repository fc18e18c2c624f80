/*
 * Parses HEVC parameter sets and slice headers bit by bit to find where a slice's header ends and
 * how long each of its substreams is. readParameterSets cuts a buffer into units and fills the
 * tables m_sps and m_pps; split then looks up the sets a slice names, so the sets must have been
 * read before the slice. Most fields are read only to reach the next one, since a single bit
 * missed shifts everything after it. A slice that cannot be followed to the end of its header
 * gives no result.
 */
#include "media_io/ffmpeg/hevcrows.h"

#include <algorithm>

namespace velmor {
namespace ffmpeg {

namespace {

// Reads the bits of a unit's payload, leaving out its emulation prevention
// bytes, and tells where in the unit's own bytes it stands. Every read past
// the end, and every number out of its syntax's range, fails the reader.
class Bits {
public:
    // `from` lets the caller start behind the unit's two header bytes; zeros before it do not
    // count towards an emulation prevention run.
    Bits(const uint8_t* data, int size, int from)
        : m_data(data)
        , m_size(size)
        , m_pos(from)
    {
    }

    bool failed() const { return m_failed; }
    void fail() { m_failed = true; }

    // Takes the highest bit first, for n up to 32. Past the end it returns 0 and the failure
    // sticks, so callers may read on and check failed() once, before they use the values. Loops
    // whose length comes from the data check it on each round to stop early.
    uint32_t u(int n)
    {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (m_left == 0 && !load()) {
                m_failed = true;
                return 0;
            }
            --m_left;
            value = (value << 1) | ((m_byte >> m_left) & 1u);
        }
        return value;
    }

    bool flag() { return u(1) != 0; }

    void skip(int n)
    {
        while (n > 0 && !m_failed) {
            const int step = std::min(n, 32);
            u(step);
            n -= step;
        }
    }

    // An Exp-Golomb number: count the zeros before the first set bit, then read as many bits
    // again. 00101 has two zeros and then 01, so it gives (4 - 1) + 1 = 4. More than 31 zeros
    // would not fit 32 bits and fail.
    uint32_t ue()
    {
        int zeros = 0;
        while (!m_failed && u(1) == 0) {
            if (++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        if (m_failed) {
            return 0;
        }
        const uint64_t value = (uint64_t(1) << zeros) - 1 + u(zeros);
        if (value > 0xffffffffu) {
            m_failed = true;
            return 0;
        }
        return uint32_t(value);
    }

    // An unsigned number no larger than `most`.
    int ue(uint32_t most)
    {
        // The result lies within 0 to `most` even after a failure, so it can be used as an index
        // before failed() is checked; split relies on this for its table lookup.
        const uint32_t value = ue();
        if (value > most) {
            m_failed = true;
            return 0;
        }
        return int(value);
    }

    int se()
    {
        // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
        const uint32_t value = ue();
        return (value & 1u) ? int((value + 1) / 2) : -int(value / 2);
    }

    // True when each bit of the loaded byte has been used; only then does position() mark the
    // exact place reading has reached.
    bool byteAligned() const { return m_left == 0; }

    // The unit's byte the next whole byte is read from.
    int position() const { return m_pos; }

private:
    bool load()
    {
        if (m_pos >= m_size) {
            return false;
        }
        // After two zero bytes a 3 is only padding: 00 00 03 01 is read as 00 00 01. m_pos still
        // counts it, so position() stays an offset into the unit's own bytes. The run of zeros
        // starts anew behind it.
        if (m_zeros >= 2 && m_data[m_pos] == 3) {
            m_zeros = 0;
            if (++m_pos >= m_size) {
                return false;
            }
        }
        m_byte = m_data[m_pos++];
        m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
        m_left = 8;
        return true;
    }

    const uint8_t* m_data;
    int m_size;
    int m_pos;
    int m_zeros = 0;
    uint32_t m_byte = 0;
    int m_left = 0;
    bool m_failed = false;
};

// The bits a number below `count` takes (Ceil(Log2(count))).
int bitsFor(uint32_t count)
{
    // 510 gives 9, as 256 is too few and 512 enough. A count of 0 or 1 gives 0, and then nothing
    // is read.
    int bits = 0;
    while (bits < 32 && (uint64_t(1) << bits) < count) {
        ++bits;
    }
    return bits;
}

// False for a profile whose slices add to the syntax read here (screen
// content coding, and those after it).
bool readProfileTierLevel(Bits& bits, int subLayers)
{
    bits.u(3); // the profile's space and the tier
    const uint32_t general = bits.u(5);
    // Compatible with profile j: the j-th of 32 flags, the first the highest bit.
    const uint32_t compatible = bits.u(32);
    bits.skip(56); // the constraints and the level
    // The mask covers the flags of profiles 9 to 31, as flag j sits at bit 31 - j. An unknown
    // profile is still read to its end, because the caller needs the set's number that follows.
    const bool known = general < 9 && (compatible & 0x7fffffu) == 0;
    bool profile[8] = {}, level[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profile[i] = bits.flag();
        level[i] = bits.flag();
    }
    // The flag pairs are padded to eight when there are sub-layers at all: two of them take 4 bits
    // of flags and 12 of padding.
    if (subLayers > 0) {
        bits.skip(2 * (8 - subLayers));
    }
    for (int i = 0; i < subLayers; ++i) {
        bits.skip(profile[i] ? 88 : 0);
        bits.skip(level[i] ? 8 : 0);
    }
    return known;
}

void skipScalingLists(Bits& bits)
{
    for (int sizeId = 0; sizeId < 4 && !bits.failed(); ++sizeId) {
        // The largest size has only matrices 0 and 3, hence the step of three.
        for (int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            // Without its own coefficients a list is a copy of another, named by a single number.
            if (!bits.flag()) {
                bits.ue();
                continue;
            }
            // 16 coefficients for the smallest size and 64 for the rest; the two larger sizes code
            // one more value, the DC coefficient, in front of them.
            const int coefficients = std::min(64, 1 << (4 + (sizeId << 1)));
            if (sizeId > 1) {
                bits.se();
            }
            for (int i = 0; i < coefficients && !bits.failed(); ++i) {
                bits.se();
            }
        }
    }
}

// A short-term set of reference pictures as the syntax derives it, from its
// own deltas or from an earlier set's: set `index` of the sequence's
// `sets` (a slice's own set comes after all of them).
template <typename Set>
bool readShortTermSet(Bits& bits, int index, int inSequence, const std::vector<Set>& sets, Set& set)
{
    constexpr int kMostPictures = 16;
    // The first set has no earlier one to be predicted from, so the flag is not coded for it.
    if (index != 0 && bits.flag()) {
        // Predicted from an earlier set.
        const int delta = index == inSequence ? bits.ue(uint32_t(index - 1)) + 1 : 1;
        const int sign = int(bits.u(1));
        const int deltaRps = (1 - 2 * sign) * (bits.ue(32767) + 1);
        if (bits.failed() || delta > index || index - delta >= int(sets.size())) {
            bits.fail();
            return false;
        }
        const Set& ref = sets[size_t(index - delta)];
        const size_t count = ref.negative.size() + ref.positive.size();
        // One flag for each picture of the earlier set, its negatives first, then its positives,
        // and a last one for the picture that set belonged to. useDelta is coded only for a
        // picture that is not used, and is true otherwise.
        std::vector<bool> used(count + 1), useDelta(count + 1, true);
        for (size_t j = 0; j <= count; ++j) {
            used[j] = bits.flag();
            if (!used[j]) {
                useDelta[j] = bits.flag();
            }
        }
        const size_t negatives = ref.negative.size();
        // The three steps keep the list ordered from the nearest picture to the farthest. With
        // negatives {-1, -3}, positives {2} and deltaRps -4, they add 2 - 4 = -2, then -4 itself,
        // then -5 and -7. A sum of 0 would be the current picture and goes in neither list.
        for (size_t j = ref.positive.size(); j-- > 0;) {
            const int dPoc = ref.positive[j] + deltaRps;
            if (dPoc < 0 && useDelta[negatives + j]) {
                set.negative.push_back(dPoc);
                set.usedNegative.push_back(used[negatives + j]);
            }
        }
        if (deltaRps < 0 && useDelta[count]) {
            set.negative.push_back(deltaRps);
            set.usedNegative.push_back(used[count]);
        }
        for (size_t j = 0; j < negatives; ++j) {
            const int dPoc = ref.negative[j] + deltaRps;
            if (dPoc < 0 && useDelta[j]) {
                set.negative.push_back(dPoc);
                set.usedNegative.push_back(used[j]);
            }
        }
        // The mirror of the steps above: with deltaRps 2 the same earlier set gives 1, then 2
        // itself, then 4.
        for (size_t j = negatives; j-- > 0;) {
            const int dPoc = ref.negative[j] + deltaRps;
            if (dPoc > 0 && useDelta[j]) {
                set.positive.push_back(dPoc);
                set.usedPositive.push_back(used[j]);
            }
        }
        if (deltaRps > 0 && useDelta[count]) {
            set.positive.push_back(deltaRps);
            set.usedPositive.push_back(used[count]);
        }
        for (size_t j = 0; j < ref.positive.size(); ++j) {
            const int dPoc = ref.positive[j] + deltaRps;
            if (dPoc > 0 && useDelta[negatives + j]) {
                set.positive.push_back(dPoc);
                set.usedPositive.push_back(used[negatives + j]);
            }
        }
    } else {
        const int negatives = bits.ue(kMostPictures);
        const int positives = bits.ue(kMostPictures);
        int poc = 0;
        for (int i = 0; i < negatives && !bits.failed(); ++i) {
            // Each distance is coded from the picture before it, less one: codes 0 and 1 give -1
            // and -3.
            poc -= bits.ue(32767) + 1;
            set.negative.push_back(poc);
            set.usedNegative.push_back(bits.flag());
        }
        poc = 0;
        for (int i = 0; i < positives && !bits.failed(); ++i) {
            poc += bits.ue(32767) + 1;
            set.positive.push_back(poc);
            set.usedPositive.push_back(bits.flag());
        }
    }
    // Both lists together are bounded, not just each one. Prediction can also add a picture to a
    // set that was already full.
    if (set.negative.size() + set.positive.size() > size_t(kMostPictures)) {
        bits.fail();
    }
    return !bits.failed();
}

} // namespace

// Gives each unit as a pair of offsets, the first byte and the one past the last, without its
// start code. Bytes before the first start code are ignored, and null or data without a start code
// gives an empty list.
std::vector<std::pair<int, int>> annexBUnits(const uint8_t* data, int size)
{
    std::vector<std::pair<int, int>> units;
    int at = -1;
    for (int i = 0; data && i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (at >= 0) {
                int end = i;
                // Zeros before a start code are not the unit's own; this also drops the first zero
                // of a four-byte start code. In 00 00 00 01 40 01 00 00 01 42 the units are (4, 6)
                // and (9, 10).
                while (end > at && data[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(at, end);
            }
            at = i + 3;
            i += 2;
        }
    }
    if (at >= 0) {
        int end = size;
        while (end > at && data[end - 1] == 0) {
            --end;
        }
        units.emplace_back(at, end);
    }
    return units;
}

bool HevcRowSplitter::readParameterSets(const uint8_t* data, int size)
{
    bool read = true;
    auto take = [&](int from, int to) {
        if (to - from < 3) {
            return;
        }
        // The type is the six bits below the first byte's top bit: 0x42 gives 33, a sequence set,
        // and 0x44 gives 34, a picture set. Units of other types are passed over.
        const int type = (data[from] >> 1) & 0x3f;
        if ((((data[from] & 1) << 5) | (data[from + 1] >> 3)) != 0) {
            return; // a unit of another layer than the base one
        }
        Bits bits(data, to, from + 2);
        if (type == 33) {
            Sps sps;
            bits.u(4);
            const int subLayers = int(bits.u(3));
            bits.u(1);
            const bool known = readProfileTierLevel(bits, std::min(subLayers, 7));
            const int id = bits.ue(15);
            if (bits.failed()) {
                read = false;
                return;
            }
            // From here on, a set that cannot be read leaves none of its
            // number (an earlier one would describe other pictures).
            m_sps[id] = Sps();
            sps.chromaFormat = bits.ue(3);
            if (sps.chromaFormat == 3) {
                sps.separatePlanes = bits.flag();
            }
            const int width = bits.ue(16888), height = bits.ue(16888);
            // The cropping window is read only to get past it: the block grid covers the whole
            // coded picture, cropped edges included.
            if (bits.flag()) {
                bits.ue();
                bits.ue();
                bits.ue();
                bits.ue();
            }
            bits.ue(8);
            bits.ue(8);
            sps.pocLsbBits = bits.ue(12) + 4;
            const bool ordering = bits.flag();
            // Without the flag only one group of three numbers is coded, for the highest
            // sub-layer.
            for (int i = ordering ? 0 : subLayers; i <= subLayers && !bits.failed(); ++i) {
                bits.ue();
                bits.ue();
                bits.ue();
            }
            // Block sizes are kept as powers of two here; the check further down admits 4 to 6,
            // which is 16, 32 or 64 samples.
            const int minBlock = bits.ue(3) + 3;
            const int ctb = minBlock + bits.ue(3);
            bits.ue();
            bits.ue();
            bits.ue();
            bits.ue();
            // The second bit exists only when the first is set, so the short circuit is part of
            // the syntax.
            if (bits.flag() && bits.flag()) {
                skipScalingLists(bits);
            }
            bits.flag(); // asymmetric motion partitions
            sps.sao = bits.flag();
            if (bits.flag()) {
                bits.skip(8);
                bits.ue();
                bits.ue();
                bits.skip(1);
            }
            const int sets = bits.ue(64);
            for (int i = 0; i < sets && !bits.failed(); ++i) {
                ShortTermSet set;
                // A set may be predicted from those before it, so they are stored in order as they
                // are read. A failure ends the loop and is caught by the check below.
                readShortTermSet(bits, i, sets, sps.sets, set);
                sps.sets.push_back(set);
            }
            sps.longTerm = bits.flag();
            if (sps.longTerm) {
                const int count = bits.ue(32);
                for (int i = 0; i < count && !bits.failed(); ++i) {
                    bits.skip(sps.pocLsbBits);
                    sps.longTermUsed.push_back(bits.flag());
                }
            }
            sps.temporalMvp = bits.flag();
            if (bits.failed() || !known || ctb < 4 || ctb > 6 || width <= 0 || height <= 0) {
                read = false;
                return;
            }
            sps.ctbSize = 1 << ctb;
            // Rounded up, since a partly covered block is coded too: 1920x1088 with blocks of 64
            // gives 30 by 17.
            sps.widthCtbs = (width + sps.ctbSize - 1) / sps.ctbSize;
            sps.heightCtbs = (height + sps.ctbSize - 1) / sps.ctbSize;
            sps.valid = true;
            m_sps[id] = sps;
        } else if (type == 34) {
            Pps pps;
            const int id = bits.ue(63);
            if (bits.failed()) {
                read = false;
                return;
            }
            m_pps[id] = Pps();
            // Kept as a number and looked up for each slice in split, so the sequence set may
            // arrive after this one or be replaced later.
            pps.sps = bits.ue(15);
            pps.dependentSlices = bits.flag();
            pps.outputFlag = bits.flag();
            pps.extraBits = int(bits.u(3));
            bits.flag(); // sign data hiding
            pps.cabacInit = bits.flag();
            // Default list lengths, 1 to 15, for slices that do not give their own.
            pps.refL0 = bits.ue(14) + 1;
            pps.refL1 = bits.ue(14) + 1;
            bits.se();
            bits.flag();
            bits.flag();
            if (bits.flag()) {
                bits.ue();
            }
            bits.se();
            bits.se();
            pps.chromaQpOffsets = bits.flag();
            pps.weightedP = bits.flag();
            pps.weightedB = bits.flag();
            bits.flag(); // transquant bypass
            pps.tiles = bits.flag();
            pps.wavefronts = bits.flag();
            if (pps.tiles) {
                // Not read any further: a picture coded in tiles is not split.
                read = !bits.failed();
                return;
            }
            pps.loopFilterAcrossSlices = bits.flag();
            if (bits.flag()) {
                pps.deblockingOverride = bits.flag();
                // The default for slices; split starts from it and lets a slice's own flag replace
                // it.
                pps.deblockingDisabled = bits.flag();
                if (!pps.deblockingDisabled) {
                    bits.se();
                    bits.se();
                }
            }
            if (bits.flag()) {
                skipScalingLists(bits);
            }
            pps.listsModification = bits.flag();
            bits.ue();
            pps.headerExtension = bits.flag();
            // Extensions (ranges, layers, depth, screen content) add to the
            // slice header: such pictures are not split.
            const bool extended = bits.flag() && bits.u(4) != 0;
            if (bits.failed() || extended) {
                read = false;
                return;
            }
            pps.valid = true;
            m_pps[id] = pps;
        }
    };
    for (const auto& [from, to] : annexBUnits(data, size)) {
        take(from, to);
    }
    return read;
}

// Takes one unit without its start code and changes no state. The result holds the header's
// length, the first row of blocks and the substream lengths in the unit's own bytes; header and
// substreams together make up exactly `size`.
std::optional<HevcSliceRows> HevcRowSplitter::split(const uint8_t* nal, int size) const
{
    if (!nal || size < 3) {
        return std::nullopt;
    }
    const int type = (nal[0] >> 1) & 0x3f;
    // Only coded slices of the base layer pass: types 0 to 9 and 16 to 21.
    if (type > 21 || (type > 9 && type < 16) || (((nal[0] & 1) << 5) | (nal[1] >> 3)) != 0) {
        return std::nullopt;
    }
    Bits bits(nal, size, 2);
    const bool first = bits.flag();
    if (type >= 16 && type <= 23) {
        bits.flag(); // no output of prior pictures
    }
    const int ppsId = bits.ue(63);
    const Pps& pps = m_pps[ppsId];
    if (bits.failed() || !pps.valid || pps.tiles || !m_sps[pps.sps].valid) {
        return std::nullopt;
    }
    const Sps& sps = m_sps[pps.sps];
    const uint32_t ctbs = uint32_t(sps.widthCtbs) * uint32_t(sps.heightCtbs);
    uint32_t address = 0;
    if (!first) {
        // A dependent slice takes most of its header from the slice before it, which is not kept
        // here.
        if (pps.dependentSlices && bits.flag()) {
            return std::nullopt;
        }
        // The width of the field follows from the picture's size: 510 blocks take 9 bits, which
        // can also hold 510 and 511, so the range is checked.
        address = bits.u(bitsFor(ctbs));
        if (address >= ctbs) {
            return std::nullopt;
        }
    }
    bits.skip(pps.extraBits);
    const int sliceType = bits.ue(2); // B, P, I
    if (pps.outputFlag) {
        bits.flag();
    }
    if (sps.separatePlanes) {
        bits.u(2);
    }
    int current = 0; // pictures the current one may reference
    bool temporalMvp = false;
    // Types 19 and 20 are IDR pictures, which reference nothing and so code none of these fields.
    if (type != 19 && type != 20) {
        bits.skip(sps.pocLsbBits);
        ShortTermSet own;
        const ShortTermSet* set = nullptr;
        // A slice's own set is read with an index one past the sequence's last, which tells
        // readShortTermSet that the distance to the earlier set is coded.
        if (!bits.flag()) {
            if (!readShortTermSet(bits, int(sps.sets.size()), int(sps.sets.size()), sps.sets, own)) {
                return std::nullopt;
            }
            set = &own;
        } else {
            if (sps.sets.empty()) {
                return std::nullopt;
            }
            const uint32_t index = sps.sets.size() > 1 ? bits.u(bitsFor(uint32_t(sps.sets.size()))) : 0;
            if (index >= sps.sets.size()) {
                return std::nullopt;
            }
            set = &sps.sets[index];
        }
        // Pictures merely kept for later ones do not count. The total sets the width of the list
        // entries further down, so a wrong count would misplace the rest of the header.
        current += int(std::count(set->usedNegative.begin(), set->usedNegative.end(), true));
        current += int(std::count(set->usedPositive.begin(), set->usedPositive.end(), true));
        if (sps.longTerm) {
            const int fromSps = sps.longTermUsed.empty() ? 0 : bits.ue(uint32_t(sps.longTermUsed.size()));
            const int own = bits.ue(32);
            for (int i = 0; i < fromSps + own && !bits.failed(); ++i) {
                // The first entries point into the sequence's list, the others carry their own
                // picture number bits and used flag.
                if (i < fromSps) {
                    const uint32_t index
                        = sps.longTermUsed.size() > 1 ? bits.u(bitsFor(uint32_t(sps.longTermUsed.size()))) : 0;
                    if (index >= sps.longTermUsed.size()) {
                        return std::nullopt;
                    }
                    current += sps.longTermUsed[index] ? 1 : 0;
                } else {
                    bits.skip(sps.pocLsbBits);
                    current += bits.flag() ? 1 : 0;
                }
                if (bits.flag()) {
                    bits.ue();
                }
            }
        }
        if (sps.temporalMvp) {
            temporalMvp = bits.flag();
        }
    }
    // Planes coded separately are each treated as monochrome, so their slices carry no chroma
    // fields.
    const bool chroma = sps.chromaFormat != 0 && !sps.separatePlanes;
    bool saoLuma = false, saoChroma = false;
    if (sps.sao) {
        saoLuma = bits.flag();
        saoChroma = chroma ? bits.flag() : false;
    }
    if (sliceType != 2) {
        int l0 = pps.refL0, l1 = sliceType == 0 ? pps.refL1 : 0;
        if (bits.flag()) {
            l0 = bits.ue(14) + 1;
            l1 = sliceType == 0 ? bits.ue(14) + 1 : 0;
        }
        if (pps.listsModification && current > 1) {
            // With 3 pictures to choose from an entry takes 2 bits, so a list of 4 skips 8. With
            // one picture there is no choice and nothing is coded.
            const int entry = bitsFor(uint32_t(current));
            if (bits.flag()) {
                bits.skip(entry * l0);
            }
            if (sliceType == 0 && bits.flag()) {
                bits.skip(entry * l1);
            }
        }
        if (sliceType == 0) {
            bits.flag(); // motion vector differences of list 1 zero
        }
        if (pps.cabacInit) {
            bits.flag();
        }
        if (temporalMvp) {
            const bool fromL0 = sliceType == 0 ? bits.flag() : true;
            // The index of the picture that motion is taken from is coded only when its list has
            // more than one entry.
            if ((fromL0 && l0 > 1) || (!fromL0 && l1 > 1)) {
                bits.ue();
            }
        }
        if ((pps.weightedP && sliceType == 1) || (pps.weightedB && sliceType == 0)) {
            bits.ue(7);
            if (chroma) {
                bits.se();
            }
            for (int list = 0; list < (sliceType == 0 ? 2 : 1) && !bits.failed(); ++list) {
                const int count = list == 0 ? l0 : l1;
                // All flags of a list come before its first weight, so they have to be kept.
                // Sixteen places suffice, as a list length is at most 15.
                bool luma[16] = {}, colour[16] = {};
                for (int i = 0; i < count; ++i) {
                    luma[i] = bits.flag();
                }
                for (int i = 0; chroma && i < count; ++i) {
                    colour[i] = bits.flag();
                }
                for (int i = 0; i < count && !bits.failed(); ++i) {
                    if (luma[i]) {
                        bits.se();
                        bits.se();
                    }
                    if (colour[i]) {
                        for (int j = 0; j < 4; ++j) {
                            bits.se();
                        }
                    }
                }
            }
        }
        bits.ue(4); // the largest number of merge candidates, below five
    }
    bits.se(); // the slice's quantiser
    if (pps.chromaQpOffsets) {
        bits.se();
        bits.se();
    }
    bool deblockingDisabled = pps.deblockingDisabled;
    if (pps.deblockingOverride && bits.flag()) {
        deblockingDisabled = bits.flag();
        if (!deblockingDisabled) {
            bits.se();
            bits.se();
        }
    }
    // The flag is coded only if some filter is active in this slice, which is why the sample
    // offset and deblocking states were followed up to here.
    if (pps.loopFilterAcrossSlices && (saoLuma || saoChroma || !deblockingDisabled)) {
        bits.flag();
    }
    HevcSliceRows rows;
    rows.ctbSize = sps.ctbSize;
    rows.firstRow = int(address) / sps.widthCtbs;
    std::vector<int> offsets;
    if (pps.wavefronts) {
        // A substream to each row from the slice's first on; a slice that
        // starts within a row ends in it.
        const bool rowStart = int(address) % sps.widthCtbs == 0;
        // With 17 rows and a start in row 2, at most 14 more substreams can follow the first. A
        // start within a row allows none.
        const int count = bits.ue(rowStart ? uint32_t(sps.heightCtbs - 1 - rows.firstRow) : 0);
        if (count > 0) {
            const int length = bits.ue(31) + 1;
            for (int i = 0; i < count && !bits.failed(); ++i) {
                // Lengths are coded less one in up to 32 bits. Capping at the unit's size before
                // adding one keeps the sum within an int, and a capped length is still too long
                // for the check below.
                offsets.push_back(int(std::min<uint32_t>(bits.u(length), uint32_t(size))) + 1);
            }
        }
    }
    if (pps.headerExtension) {
        bits.skip(8 * bits.ue(256));
    }
    // The header ends with a bit set and the zeros to the byte's end.
    if (!bits.flag()) {
        return std::nullopt;
    }
    // A set bit in the padding means the header was not followed correctly, so the slice is given
    // up.
    while (!bits.byteAligned() && !bits.failed()) {
        if (bits.flag()) {
            return std::nullopt;
        }
    }
    if (bits.failed()) {
        return std::nullopt;
    }
    // Counts the unit's two header bytes and any emulation prevention bytes, so it can be applied
    // to `nal` directly.
    rows.header = bits.position();
    int left = size - rows.header;
    for (int offset : offsets) {
        // Equality is refused too, so that at least one byte remains for the last substream.
        if (offset >= left) {
            return std::nullopt;
        }
        rows.substreams.push_back(offset);
        left -= offset;
    }
    if (left <= 0) {
        return std::nullopt;
    }
    // The last length is not coded and takes the rest: size 1000, header 10 and offsets 400 and
    // 300 give 400, 300 and 290. Without wavefronts this is the only entry and covers all of the
    // slice's data.
    rows.substreams.push_back(left);
    return rows;
}

} // namespace ffmpeg
} // namespace velmor
