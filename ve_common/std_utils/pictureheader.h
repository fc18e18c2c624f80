// What a picture file's header claims, read without decoding anything: its
// size, and what a full decode would take in memory. A header may claim any
// size (a few hundred bytes of JPEG can claim 65500x65500), so a decoder's
// caller asks here first and refuses a picture past its budget.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor {

struct PictureHeader {
    enum Format { Unknown, Jpeg, Png };
    Format format = Unknown;
    int64_t width = 0; // 0: the header gives no size
    int64_t height = 0;
    // JPEG: the decoder keeps every DCT coefficient of the whole picture
    // (progressive files, or components in separate scans) before it gives
    // out a single row, and before any scaling.
    bool wholeCoefficients = false;
    double coefficientBytes = 0.0;
    // PNG: 16-bit samples.
    bool deep = false;
};

// Reads the header of a JPEG or PNG held in `data`; format Unknown for
// anything else.
PictureHeader readPictureHeader(const uint8_t* data, size_t size);

// The bytes a full-size decode of such a picture takes: the decoder's own
// whole-picture buffers and the picture at `bytesPerPixel` (for a deep PNG
// twice that); -1 when the header gives no size.
double fullDecodeBytes(const PictureHeader& header, int bytesPerPixel);

} // namespace velmor
