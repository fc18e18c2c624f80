#pragma once
// A packed 1-bit image: pixel (x, y) is bit y * width + x, 32 pixels per word,
// least significant bit first. The bits beyond bitCount in the last word stay 0.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rawmerge {

class Bitmap {
public:
    Bitmap(size_t width, size_t height);

    void resize(size_t width, size_t height);
    // 1 where sample > threshold.
    void mtb(const uint16_t* samples, uint16_t threshold);
    // 0 where threshold - band < sample <= threshold + band, 1 elsewhere.
    void exclusion(const uint16_t* samples, uint16_t threshold, uint16_t band);
    // This bitmap becomes source moved by (dx, dy) on the flat bit index, with
    // the columns that wrapped in from the neighbouring row cleared.
    void shift(const Bitmap& source, int dx, int dy);
    // Only the column clearing of shift.
    void applyRowMask(int dx);
    void bitwiseXor(const Bitmap& other);
    void bitwiseAnd(const Bitmap& other);
    size_t count() const;
    std::string dumpInfo() const;
    // Plain PBM file name + ".pbm"; false when it cannot be written.
    bool dumpFile(const std::string& name) const;

    bool bit(size_t x, size_t y) const
    {
        size_t i = y * width + x;
        return (words[i >> 5] >> (i & 31)) & 1u;
    }

    size_t width = 0;
    size_t bitCount = 0;
    size_t wordCount = 0;
    std::vector<uint32_t> words;

private:
    void clearTail();
    uint32_t wordAt(long bitIndex) const;
};

} // namespace rawmerge
