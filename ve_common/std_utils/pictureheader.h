// What a picture file's header claims, read without decoding anything: its
// size, and what a full decode would take in memory. A header may claim any
// size (a few hundred bytes of JPEG can claim 65500x65500), so a decoder's
// caller asks here first and refuses a picture past its budget.
//
// Nothing here inflates or keeps chunk data: a PNG's text chunks are only
// counted, a JPEG's segments are stepped over by their lengths, the way the
// JPEG decoder itself reads them (stray bytes and fill bytes before a marker
// are skipped, as it does), so the frame found here is the one it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// More scans than any encoder writes (a progressive file has about ten); each
// scan is a pass of the decoder over the whole picture, so a small file of
// repeated scans would keep it busy for minutes.
constexpr int64_t kMaxJpegScans = 100;
// More comment and metadata segments (COM, APP1, APP2) than any camera or
// editor writes: an Exif block, an XMP packet with its extension pieces and a
// colour profile take a few dozen; a file of the largest picture size read
// holds 1,024 full-size ones. The picture readers have the decoder keep each
// such segment, in a list it walks to its end for every one it adds, so a
// small file of many empty segments would keep it busy for minutes.
constexpr int64_t kMaxJpegKeptSegments = 1024;
// More Exif than any camera or editor puts in a PNG (a JPEG's Exif block fits
// in one 64 KiB segment, preview and all). The PNG decoder reads an eXIf
// chunk a byte at a time (about 10 s for 64 MiB, on every thumbnail): a file
// whose chunk holds more is refused.
constexpr int64_t kMaxPngExifBytes = int64_t(1) << 20;

struct PictureHeader {
    enum Format { Unknown, Jpeg, Png, Gif, Bmp };
    Format format = Unknown;
    // The picture a decoder sets up: for a GIF the logical screen (or the
    // first frame where that reaches further). 0: the header gives no size.
    int64_t width = 0;
    int64_t height = 0;
    // Why no decoder should be given the file whatever its size (a JPEG
    // without a frame header a decoder takes, or with too many scans); empty
    // otherwise. A short text for a log line or a message.
    std::string problem;
    // JPEG: the decoder keeps every DCT coefficient of the whole picture
    // (progressive files, or components in separate scans) before it gives
    // out a single row, and before any scaling.
    bool wholeCoefficients = false;
    double coefficientBytes = 0.0;
    bool progressive = false;
    int components = 0;
    // JPEG: the scan headers a decoder meets in the file (counting stops
    // past kMaxJpegScans).
    int64_t scans = 0;
    // JPEG: the segments of one marker kind up to the end of the image (in
    // front of the first scan and between scans, where the decoder reads
    // them too) and the bytes of their content; a decoder told to keep them
    // copies every byte (counting stops with the scans).
    struct Segments {
        int64_t count = 0;
        double bytes = 0.0;
    };
    Segments comments; // COM: text
    Segments app1; // Exif, XMP
    Segments app2; // colour profile, other metadata
    // PNG: 16-bit samples.
    bool deep = false;
    // PNG: text chunks (tEXt, zTXt, iTXt); a decoder inflates and keeps every
    // one (up to 8 MB each) before it gives out a row.
    int64_t textChunks = 0;
    // PNG: the eXIf chunks and the bytes they claim, which a decoder reads
    // and keeps before it gives out a row.
    Segments exif;
};

// Reads the header of a JPEG, PNG, GIF or BMP held in `data`; format Unknown
// for anything else. A JPEG is read up to its first scan as a decoder reads
// it, then stepped through to count its scans; nothing is decompressed. A
// JPEG with more than kMaxJpegKeptSegments COM, APP1 and APP2 segments in
// all is refused (`problem`), whatever its size, and so is a PNG whose eXIf
// chunks claim more than kMaxPngExifBytes.
PictureHeader readPictureHeader(const uint8_t* data, size_t size);

// A PNG's chunks as its readers walk them, read from the file open at `fd`
// from chunk header to chunk header without reading any chunk's data (a few
// bytes a chunk, whatever the file's size), to IEND, the file's end or past
// `maxChunks` chunks.
struct PngFileChunks {
    bool png = false; // the file starts with the PNG signature
    int64_t chunks = 0; // walked; maxChunks + 1 when it holds more
    int64_t textChunks = 0; // tEXt, zTXt, iTXt
    PictureHeader::Segments exif; // eXIf chunks and the bytes they claim
    std::string problem; // as readPictureHeader gives it for the whole file
};
PngFileChunks readPngFileChunks(int fd, int64_t maxChunks);

// The bytes a full-size decode of such a picture takes: the decoder's own
// whole-picture buffers and the picture at `bytesPerPixel` (for a deep PNG
// twice that; a GIF decoder keeps a second screen-sized copy); -1 when the
// header gives no size.
double fullDecodeBytes(const PictureHeader& header, int bytesPerPixel);

// The PNG held in `data` without its text chunks, every other chunk copied as
// it is (a chunk cut short by the end of the data too): what a decoder that
// would otherwise inflate them all is given.
std::vector<uint8_t> withoutPngTextChunks(const uint8_t* data, size_t size);

} // namespace velmor
