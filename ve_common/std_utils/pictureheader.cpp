#include "ve_common/std_utils/pictureheader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace velmor {

namespace {

// ------------------------------------------------------------------ JPEG

// The bytes of a JPEG as the decoder's source hands them out: the file, then
// an end-of-image marker over and over (what a source gives at the end of its
// data), so a header cut short reads on exactly as the decoder reads it.
class JpegBytes {
public:
    JpegBytes(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    int byte()
    {
        const size_t at = m_pos++;
        if (at < m_size) {
            return m_data[at];
        }
        return (at - m_size) % 2 == 0 ? 0xFF : 0xD9;
    }

    int twoBytes()
    {
        const int high = byte();
        return (high << 8) | byte();
    }

    void skip(long count)
    {
        if (count > 0) {
            m_pos += size_t(count);
        }
    }

    // The next marker the way the decoder finds it: bytes up to an 0xFF are
    // skipped, fill bytes (repeated 0xFF) swallowed, and a stuffed zero (0xFF
    // 0x00) is no marker.
    int nextMarker()
    {
        for (;;) {
            if (m_pos < m_size) {
                const void* ff = std::memchr(m_data + m_pos, 0xFF, m_size - m_pos);
                m_pos = ff ? size_t(static_cast<const uint8_t*>(ff) - m_data) : m_size;
            }
            int c = byte();
            while (c != 0xFF) {
                c = byte();
            }
            do {
                c = byte();
            } while (c == 0xFF);
            if (c != 0) {
                return c;
            }
        }
    }

    // In entropy-coded data: the next marker that ends it (a restart marker
    // or a stuffed zero does not), or 0xD9 at the end of the data.
    int markerAfterScan()
    {
        for (;;) {
            const int c = nextMarker();
            if (c < 0xD0 || c > 0xD7) {
                return c;
            }
        }
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

constexpr int kMaxDimension = 65500; // the decoder's own limit
constexpr int kMaxComponents = 10;
constexpr int kMaxScanComponents = 4;

struct JpegFrame {
    int marker = 0; // the SOFn marker, 0 when none was found
    int precision = 0;
    int64_t width = 0;
    int64_t height = 0;
    int components = 0;
    int id[256] = {};
    int h[256] = {};
    int v[256] = {};
    int firstScanComponents = 0;
    int64_t scans = 0;
    PictureHeader::Segments comments;
    PictureHeader::Segments app1;
    PictureHeader::Segments app2;
    const char* problem = nullptr;

    // Counts a segment the decoder would be told to keep (one whose length
    // is under its own two bytes it keeps nothing of).
    void countSegment(int marker, long length)
    {
        if (length < 0) {
            return;
        }
        PictureHeader::Segments* kind = marker == 0xFE ? &comments
            : marker == 0xE1                           ? &app1
            : marker == 0xE2                           ? &app2
                                                       : nullptr;
        if (kind) {
            ++kind->count;
            kind->bytes += double(length);
        }
    }
    int64_t keptSegments() const { return comments.count + app1.count + app2.count; }
};

const char* const kNoFrame = "its frame header was not found";
const char* const kDamaged = "its header is damaged";

// A scan header, checked as the decoder checks it.
bool readScanHeader(JpegBytes& in, const JpegFrame& frame, int* scanComponents)
{
    const int length = in.twoBytes();
    const int n = in.byte();
    if (length != n * 2 + 6 || n < 1 || n > kMaxScanComponents) {
        return false;
    }
    bool taken[kMaxScanComponents] = {};
    for (int i = 0; i < n; ++i) {
        const int selector = in.byte();
        in.byte(); // table numbers
        const int limit = std::min(frame.components, kMaxScanComponents);
        int c = 0;
        while (c < limit && (frame.id[c] != selector || taken[c])) {
            ++c;
        }
        if (c == limit) {
            return false;
        }
        taken[c] = true;
    }
    in.skip(3); // spectral selection and successive approximation
    *scanComponents = n;
    return true;
}

// The segments the decoder reads between frame and scans, with its checks on
// their lengths; false where it would stop with an error. The segments a
// decoder may keep are counted into `frame`.
bool readTables(JpegBytes& in, int marker, JpegFrame& frame)
{
    switch (marker) {
    case 0xC4: { // Huffman tables
        long length = in.twoBytes() - 2;
        while (length > 16) {
            int index = in.byte();
            long count = 0;
            for (int i = 0; i < 16; ++i) {
                count += in.byte();
            }
            length -= 17;
            if (count > 256 || count > length) {
                return false;
            }
            in.skip(count);
            length -= count;
            if (index & 0x10) {
                index -= 0x10;
            }
            if (index >= 4) {
                return false;
            }
        }
        return length == 0;
    }
    case 0xDB: { // quantisation tables: 64 entries of one or two bytes each
        long length = in.twoBytes() - 2;
        while (length > 0) {
            const int spec = in.byte();
            if ((spec & 0x0F) >= 4) {
                return false;
            }
            const long entries = (spec >> 4) != 0 ? 128 : 64;
            in.skip(entries);
            length -= 1 + entries;
        }
        return length == 0;
    }
    case 0xDD: // restart interval
        if (in.twoBytes() != 4) {
            return false;
        }
        in.skip(2);
        return true;
    case 0xCC: { // arithmetic coding conditioning
        long length = in.twoBytes() - 2;
        while (length > 0) {
            const int index = in.byte();
            const int value = in.byte();
            length -= 2;
            if (index >= 32 || (index < 16 && (value & 0x0F) > (value >> 4))) {
                return false;
            }
        }
        return length == 0;
    }
    default: { // application segments, comments, a line count: skipped
        const long length = in.twoBytes() - 2;
        in.skip(length); // a length under 2 skips nothing, as in the decoder
        frame.countSegment(marker, length);
        return true;
    }
    }
}

bool isTableMarker(int marker)
{
    return marker == 0xC4 || marker == 0xDB || marker == 0xDD || marker == 0xCC || marker == 0xDC || marker == 0xFE
        || (marker >= 0xE0 && marker <= 0xEF);
}

bool isFrameMarker(int marker)
{
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

// The frame and the first scan header as the decoder reads them, then the
// scans that follow, counted (up to one past kMaxJpegScans).
JpegFrame scanJpeg(const uint8_t* data, size_t size)
{
    JpegFrame frame;
    JpegBytes in(data, size);
    in.skip(2); // the start-of-image marker
    for (;;) {
        const int marker = in.nextMarker();
        if (isTableMarker(marker)) {
            if (!readTables(in, marker, frame)) {
                frame.problem = frame.marker ? kDamaged : kNoFrame;
                return frame;
            }
        } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            // markers without a segment
        } else if (isFrameMarker(marker)) {
            const int length = in.twoBytes();
            frame.precision = in.byte();
            const int64_t height = in.twoBytes();
            const int64_t width = in.twoBytes();
            const int components = in.byte();
            if (frame.marker || height <= 0 || width <= 0 || components <= 0 || length - 8 != components * 3) {
                frame.problem = frame.marker ? kDamaged : kNoFrame;
                return frame;
            }
            frame.marker = marker;
            frame.height = height;
            frame.width = width;
            frame.components = components;
            for (int c = 0; c < components; ++c) {
                frame.id[c] = in.byte();
                const int sampling = in.byte();
                frame.h[c] = sampling >> 4;
                frame.v[c] = sampling & 0x0F;
                in.byte(); // quantisation table
            }
        } else if (marker == 0xDA) {
            if (!frame.marker) {
                frame.problem = kNoFrame;
                return frame;
            }
            if (!readScanHeader(in, frame, &frame.firstScanComponents)) {
                frame.problem = kDamaged;
                return frame;
            }
            break;
        } else {
            // A second start of image, the end of image, a frame of a kind
            // the decoder does not take (lossless, hierarchical) or an
            // unknown marker: the decoder stops there.
            frame.problem = frame.marker ? kDamaged : kNoFrame;
            return frame;
        }
    }
    // What the decoder checks once it has the first scan header.
    bool sampling = true;
    for (int c = 0; c < frame.components; ++c) {
        sampling = sampling && frame.h[c] >= 1 && frame.h[c] <= 4 && frame.v[c] >= 1 && frame.v[c] <= 4;
    }
    if (frame.width > kMaxDimension || frame.height > kMaxDimension || frame.precision != 8
        || frame.components > kMaxComponents || !sampling) {
        frame.problem = kDamaged;
        return frame;
    }
    // The rest of the file: entropy-coded data, tables between scans and
    // further scans, read on to the end of image as the decoder reads it.
    frame.scans = 1;
    int marker = in.markerAfterScan();
    while (frame.scans <= kMaxJpegScans) {
        if (marker == 0xDA) {
            int components = 0;
            if (!readScanHeader(in, frame, &components)) {
                break;
            }
            ++frame.scans;
            marker = in.markerAfterScan();
        } else if (isTableMarker(marker)) {
            if (!readTables(in, marker, frame)) {
                break;
            }
            marker = in.nextMarker();
        } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            marker = in.nextMarker();
        } else {
            break; // the end of image, or where the decoder stops
        }
    }
    return frame;
}

// Two bytes for each of the 64 coefficients of every block of every
// component, the blocks rounded up to whole units.
double coefficientBytes(const JpegFrame& frame)
{
    const int components = std::min(frame.components, kMaxComponents);
    int hMax = 1;
    int vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, frame.h[c]);
        vMax = std::max(vMax, frame.v[c]);
    }
    double bytes = 0.0;
    for (int c = 0; c < components; ++c) {
        const double blocksWide = std::ceil(double(frame.width) * frame.h[c] / hMax / 8.0) + frame.h[c];
        const double blocksHigh = std::ceil(double(frame.height) * frame.v[c] / vMax / 8.0) + frame.v[c];
        bytes += blocksWide * blocksHigh * 128.0;
    }
    return bytes;
}

void readJpeg(const uint8_t* data, size_t size, PictureHeader& header)
{
    const JpegFrame frame = scanJpeg(data, size);
    if (frame.problem) {
        header.problem = frame.problem;
        return;
    }
    header.width = frame.width;
    header.height = frame.height;
    header.components = frame.components;
    header.progressive = frame.marker == 0xC2 || frame.marker == 0xCA;
    header.scans = frame.scans;
    header.comments = frame.comments;
    header.app1 = frame.app1;
    header.app2 = frame.app2;
    if (frame.scans > kMaxJpegScans) {
        header.problem = "it holds more than " + std::to_string(kMaxJpegScans) + " scans";
    } else if (frame.keptSegments() > kMaxJpegKeptSegments) {
        header.problem = "it holds more than " + std::to_string(kMaxJpegKeptSegments)
            + " comment and metadata segments (" + std::to_string(frame.keptSegments()) + ")";
    }
    // Only a sequential frame whose first scan holds every component is
    // decoded a few rows at a time.
    header.wholeCoefficients = header.progressive || frame.firstScanComponents < frame.components;
    header.coefficientBytes = header.wholeCoefficients ? coefficientBytes(frame) : 0.0;
}

// ------------------------------------------------------------------ PNG

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool isTextChunk(const uint8_t* type)
{
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}

// Calls `chunk(offset, bytes, isText)` for each chunk after the signature:
// its offset and its whole length (length, type, data, checksum), the last
// one cut at the end of the data.
// Why a PNG whose eXIf chunks are `exif` is refused; empty when it is not.
std::string pngExifProblem(const PictureHeader::Segments& exif)
{
    if (exif.bytes <= double(kMaxPngExifBytes)) {
        return std::string();
    }
    return "its Exif chunk claims " + std::to_string(int64_t(exif.bytes)) + " bytes (at most "
        + std::to_string(kMaxPngExifBytes) + ")";
}

template <typename Chunk> void forEachPngChunk(const uint8_t* data, size_t size, Chunk chunk)
{
    size_t at = 8;
    while (at < size) {
        if (size - at < 8) {
            chunk(at, size - at, false);
            return;
        }
        const uint64_t whole = uint64_t(bigEndian32(data + at)) + 12;
        const size_t bytes = size_t(std::min<uint64_t>(whole, size - at));
        chunk(at, bytes, isTextChunk(data + at + 4));
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) {
            return;
        }
        at += bytes;
    }
}

void readPng(const uint8_t* data, size_t size, PictureHeader& header)
{
    // signature, IHDR length and type, then width, height, bit depth
    if (size >= 25 && bigEndian32(data + 8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        header.width = bigEndian32(data + 16);
        header.height = bigEndian32(data + 20);
        header.deep = data[24] > 8;
    }
    forEachPngChunk(data, size, [&](size_t at, size_t bytes, bool text) {
        header.textChunks += text ? 1 : 0;
        if (bytes >= 8 && std::memcmp(data + at + 4, "eXIf", 4) == 0) {
            ++header.exif.count;
            header.exif.bytes += double(bigEndian32(data + at));
        }
    });
    header.problem = pngExifProblem(header.exif);
}

// ------------------------------------------------------------------ GIF

int littleEndian16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

// The logical screen, widened to the first frame where that reaches past it:
// the decoder paints into a picture of the screen's size, or of the frame's
// extent where it does not believe the screen.
void readGif(const uint8_t* data, size_t size, PictureHeader& header)
{
    int64_t width = littleEndian16(data + 6);
    int64_t height = littleEndian16(data + 8);
    const int flags = data[10];
    size_t at = 13;
    if (flags & 0x80) {
        at += size_t(3) << ((flags & 0x07) + 1); // global colour table
    }
    while (at < size) {
        if (data[at] == 0x21) { // extension: label, then sub-blocks
            at += 2;
            while (at < size && data[at] != 0) {
                at += size_t(data[at]) + 1;
            }
            ++at;
        } else if (data[at] == 0x2C) { // the first frame's descriptor
            if (size - at >= 9) {
                width = std::max<int64_t>(width, littleEndian16(data + at + 1) + littleEndian16(data + at + 5));
                height = std::max<int64_t>(height, littleEndian16(data + at + 3) + littleEndian16(data + at + 7));
            }
            break;
        } else {
            break; // the trailer, or no GIF block
        }
    }
    if (width > 0 && height > 0) {
        header.width = width;
        header.height = height;
    }
}

// ------------------------------------------------------------------ BMP

int64_t littleEndian32(const uint8_t* p)
{
    return int64_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

void readBmp(const uint8_t* data, size_t size, PictureHeader& header)
{
    const int64_t infoSize = littleEndian32(data + 14);
    int64_t width = 0;
    int64_t height = 0;
    if (infoSize == 12) { // the old core header: 16-bit sizes
        width = littleEndian16(data + 18);
        height = littleEndian16(data + 20);
    } else if (infoSize >= 16 && size >= 26) { // signed 32-bit; a negative height runs top-down
        width = int32_t(uint32_t(littleEndian32(data + 18)));
        height = std::abs(int64_t(int32_t(uint32_t(littleEndian32(data + 22)))));
    }
    if (width > 0 && height > 0) {
        header.width = width;
        header.height = height;
    }
}

} // namespace

PictureHeader readPictureHeader(const uint8_t* data, size_t size)
{
    PictureHeader header;
    static const uint8_t kPng[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        header.format = PictureHeader::Jpeg;
        readJpeg(data, size, header);
    } else if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        header.format = PictureHeader::Png;
        readPng(data, size, header);
    } else if (size >= 13 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
        header.format = PictureHeader::Gif;
        readGif(data, size, header);
    } else if (size >= 22 && data[0] == 'B' && data[1] == 'M') {
        header.format = PictureHeader::Bmp;
        readBmp(data, size, header);
    }
    return header;
}

double fullDecodeBytes(const PictureHeader& header, int bytesPerPixel)
{
    if (header.width <= 0 || header.height <= 0) {
        return -1.0;
    }
    const double pixels = double(header.width) * double(header.height);
    const int copies = header.format == PictureHeader::Gif || header.deep ? 2 : 1;
    return header.coefficientBytes + pixels * bytesPerPixel * copies;
}

std::vector<uint8_t> withoutPngTextChunks(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> kept;
    if (size < 8) {
        kept.assign(data, data + size);
        return kept;
    }
    kept.reserve(size);
    kept.insert(kept.end(), data, data + 8);
    forEachPngChunk(data, size, [&](size_t at, size_t bytes, bool text) {
        if (!text) {
            kept.insert(kept.end(), data + at, data + at + bytes);
        }
    });
    return kept;
}

PngFileChunks readPngFileChunks(int fd, int64_t maxChunks)
{
    PngFileChunks out;
    uint8_t signature[8] = {};
    if (::pread(fd, signature, sizeof signature, 0) != ssize_t(sizeof signature)
        || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) {
        return out;
    }
    out.png = true;
    uint64_t at = 8;
    for (;;) {
        uint8_t header[8] = {};
        if (::pread(fd, header, sizeof header, off_t(at)) != ssize_t(sizeof header)) {
            break;
        }
        if (++out.chunks > maxChunks) {
            break;
        }
        const uint64_t length = bigEndian32(header);
        if (std::memcmp(header + 4, "eXIf", 4) == 0) {
            ++out.exif.count;
            out.exif.bytes += double(length);
        } else if (isTextChunk(header + 4)) {
            ++out.textChunks;
        } else if (std::memcmp(header + 4, "IEND", 4) == 0) {
            break;
        }
        at += 12 + length;
    }
    out.problem = pngExifProblem(out.exif);
    return out;
}

} // namespace velmor
