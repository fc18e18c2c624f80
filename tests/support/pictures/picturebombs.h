// Small picture files that cost a decoder far more than their size, made
// here from scratch (libjpeg, zlib): a PNG with many large compressed text
// chunks, a GIF whose logical screen dwarfs its one frame, and JPEGs with a
// claimed size, stray bytes before a marker, a scan repeated many times or
// many comment and metadata segments.
// #include "support/pictures/picturebombs.h", library ve_test_picturebombs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct JpegRecipe {
    int width = 64;
    int height = 48;
    int components = 3; // 1 (grey) or 3
    bool progressive = false;
    bool subsampled = true; // 4:2:0, else 4:4:4
    int restartRows = 0; // a restart marker every so many MCU rows (0: none)
    bool comment = false; // a COM segment and an APP segment before the frame
    unsigned seed = 1; // the picture: a gradient with some noise
};

// A real JPEG written by libjpeg.
Bytes encodeJpeg(const JpegRecipe& recipe);
// A 16 x 16 one of them, made once: the picture that segments are added to.
const Bytes& tinyJpeg();

// Offset of the first marker 0xFF `marker` at or after `from`; -1 when none.
long findMarker(const Bytes& bytes, int marker, size_t from = 2);

// The same file with the size in its first frame header replaced.
Bytes withClaimedSize(Bytes bytes, int width, int height);

// `stray` inserted right before the first 0xFF `marker`.
Bytes withStrayBefore(Bytes bytes, int marker, std::initializer_list<uint8_t> stray);

// The last scan (its header and data) repeated so that it occurs `times` times.
Bytes withRepeatedLastScan(const Bytes& bytes, int times);

// `count` segments of `marker` (a comment 0xFE, or an application segment
// 0xE0-0xEF), each with `contentBytes` bytes of content (at most 65533),
// inserted right before the first 0xFF `before` (the frame header 0xC0 or
// 0xC2, or a scan header 0xDA: `nth` picks which one, from 0).
Bytes withSegments(const Bytes& bytes, int marker, int count, size_t contentBytes, int before = 0xDB, int nth = 0);
// The same with every segment holding `content` (at most 65533 bytes): a
// signature such as an Exif, XMP, colour-profile or Photoshop header, and
// what follows it.
Bytes withSegmentsHolding(
    const Bytes& bytes, int marker, int count, const Bytes& content, int before = 0xDB, int nth = 0);

// The number of scan headers (0xFF 0xDA) in a file written as above.
int scanHeaders(const Bytes& bytes);

// An 8-bit RGB PNG of a plain colour, with `chunks` zTXt and iTXt chunks
// before its pixels, each inflating to `inflatedBytes` (zeros: a few kB each).
Bytes pngWithTextBombs(int width, int height, int chunks, size_t inflatedBytes);
// A `width` x `height` 8-bit RGB PNG of one colour (29, 214, 183) with an
// eXIf chunk of `exifBytes` (a big-endian Exif header, then zeros).
Bytes pngWithExif(int width, int height, size_t exifBytes);

// A GIF whose logical screen is `screenWidth` x `screenHeight` and whose one
// frame is a single pixel at the top left.
Bytes gifWithScreen(int screenWidth, int screenHeight);

} // namespace fixtures
