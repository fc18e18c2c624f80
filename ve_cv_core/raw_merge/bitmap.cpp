/*
 * Packs thresholded 16-bit samples into one-bit images and compares them 32 pixels at a time. mtb
 * and exclusion fill a bitmap from samples, shift moves one over another, and count turns the
 * combined result into a number of set pixels. The bits past bitCount stay 0 throughout, since
 * count adds up whole words without masking the last one. Bitmaps combined with each other must
 * have the same size.
 */
#include "ve_cv_core/raw_merge/bitmap.h"

#include "ve_common/std_utils/filestream.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace rawmerge {

Bitmap::Bitmap(size_t w, size_t h)
{
    resize(w, h);
}

void Bitmap::resize(size_t w, size_t h)
{
    width = w;
    bitCount = w * h;
    wordCount = (bitCount + 31) / 32;
    words.assign(wordCount, 0u);
}

void Bitmap::clearTail()
{
    // A full last word is skipped, because its mask would come out as 0 and erase it. With 40 bits
    // the mask is 0xFF, which keeps 8 bits of the second word.
    if (wordCount != 0 && (bitCount & 31) != 0) {
        words[wordCount - 1] &= (1u << (bitCount & 31)) - 1u;
    }
}

void Bitmap::mtb(const uint16_t* samples, uint16_t threshold)
{
    for (size_t w = 0; w < wordCount; ++w) {
        uint32_t word = 0;
        const size_t base = w * 32, end = std::min(bitCount - base, size_t(32));
        for (size_t b = 0; b < end; ++b) {
            word |= uint32_t(samples[base + b] > threshold) << b;
        }
        words[w] = word;
    }
}

void Bitmap::exclusion(const uint16_t* samples, uint16_t threshold, uint16_t band)
{
    // Signed long keeps low from wrapping when band exceeds threshold. Threshold 100 and band 6
    // give 0 for samples 95 to 106 and 1 for 94 and 107.
    const long low = long(threshold) - long(band);
    const long high = std::min(long(threshold) + long(band), 65535L);
    for (size_t w = 0; w < wordCount; ++w) {
        uint32_t word = 0;
        const size_t base = w * 32, end = std::min(bitCount - base, size_t(32));
        for (size_t b = 0; b < end; ++b) {
            const long s = samples[base + b];
            word |= uint32_t(!(s > low && s <= high)) << b;
        }
        words[w] = word;
    }
}

// 32 bits of this bitmap starting at a flat bit index; bits outside read 0.
uint32_t Bitmap::wordAt(long bitIndex) const
{
    const long total = long(bitCount);
    if (bitIndex >= total || bitIndex <= -32) {
        return 0;
    }
    uint32_t out = 0;
    if (bitIndex >= 0) {
        const size_t w = size_t(bitIndex >> 5);
        const unsigned off = unsigned(bitIndex & 31);
        out = words[w] >> off;
        // The upper bits come from the next word. An offset of 0 needs none, and a shift by 32
        // would be undefined.
        if (off != 0 && w + 1 < wordCount) {
            out |= words[w + 1] << (32 - off);
        }
    } else {
        out = words[0] << unsigned(-bitIndex);
    }
    // Bits at or beyond the end are 0 already (the tail is kept clear).
    return out;
}

void Bitmap::shift(const Bitmap& source, int dx, int dy)
{
    // With width 10, a move by (1, 2) gives s = 21, so bit 21 takes source bit 0. The source must
    // be another bitmap, since words are overwritten while it is read.
    const long s = long(dx) + long(dy) * long(width);
    for (size_t w = 0; w < wordCount; ++w) {
        words[w] = source.wordAt(long(w) * 32 - s);
    }
    clearTail();
    applyRowMask(dx);
}

void Bitmap::applyRowMask(int dx)
{
    if (width == 0 || dx == 0 || size_t(std::abs(dx)) > width) {
        return;
    }
    const size_t rows = bitCount / width;
    // At width 10 and dx 2, column 9 of row 0 lands in column 1 of row 1, so columns 0 and 1 are
    // cleared; dx -2 clears columns 8 and 9.
    const size_t first = dx > 0 ? 0 : width - size_t(-dx);
    const size_t last = dx > 0 ? size_t(dx) : width; // exclusive
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = first; c < last; ++c) {
            const size_t i = r * width + c;
            words[i >> 5] &= ~(1u << (i & 31));
        }
    }
}

void Bitmap::bitwiseXor(const Bitmap& other)
{
    for (size_t w = 0; w < wordCount; ++w) {
        words[w] ^= other.words[w];
    }
}

void Bitmap::bitwiseAnd(const Bitmap& other)
{
    for (size_t w = 0; w < wordCount; ++w) {
        words[w] &= other.words[w];
    }
}

size_t Bitmap::count() const
{
    size_t n = 0;
    for (uint32_t w : words) {
        n += size_t(__builtin_popcount(w));
    }
    return n;
}

std::string Bitmap::dumpInfo() const
{
    std::string s;
    if (width == 0) {
        return s;
    }
    const size_t rows = bitCount / width;
    s.reserve(rows * (width + 1));
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < width; ++c) {
            s += bit(c, r) ? '1' : '0';
        }
        s += '\n';
    }
    return s;
}

bool Bitmap::dumpFile(const std::string& name) const
{
    const auto stream = velmor::FileStream::getOutputFileStreamStr(name + ".pbm");
    std::ofstream& f = *stream;
    if (!f) {
        return false;
    }
    f << "P1\n# Foo\n" << width << " " << (width ? bitCount / width : 0) << "\n";
    for (size_t w = 0; w < wordCount; ++w) {
        // Lines break after each word, not each image row; plain PBM accepts any whitespace
        // between pixels.
        for (size_t b = 0; b < 32 && w * 32 + b < bitCount; ++b) {
            f << " " << ((words[w] >> b) & 1u);
        }
        f << "\n";
    }
    return velmor::FileStream::finish(stream);
}

} // namespace rawmerge
