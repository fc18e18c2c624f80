#include "ve_common/std_utils/pictureheader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmor {

namespace {

struct JpegFrame {
    int marker = 0; // the SOFn marker, 0 when none was found
    int64_t width = 0;
    int64_t height = 0;
    int components = 0;
    int h[4] = { 1, 1, 1, 1 };
    int v[4] = { 1, 1, 1, 1 };
    int firstScanComponents = -1; // -1 when no scan header was found
};

// The markers up to the first scan header.
JpegFrame scanJpeg(const uint8_t* b, size_t n)
{
    JpegFrame frame;
    size_t i = 2; // after the start-of-image marker
    while (i + 1 < n) {
        if (b[i] != 0xFF) {
            break;
        }
        while (i < n && b[i] == 0xFF) {
            ++i;
        }
        if (i + 2 >= n) {
            break;
        }
        const int marker = b[i++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue; // markers without a segment
        }
        if (marker == 0xD9) {
            break;
        }
        const size_t length = (size_t(b[i]) << 8) | b[i + 1];
        if (length < 2) {
            break;
        }
        const size_t segment = i + 2;
        const size_t available = std::min(length - 2, n - segment);
        const bool startOfFrame
            = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame && frame.marker == 0 && available >= 6) {
            frame.marker = marker;
            frame.height = (int64_t(b[segment + 1]) << 8) | b[segment + 2];
            frame.width = (int64_t(b[segment + 3]) << 8) | b[segment + 4];
            frame.components = b[segment + 5];
            for (int c = 0; c < std::min(frame.components, 4); ++c) {
                if (size_t(6 + 3 * c + 1) < available) {
                    const int sampling = b[segment + 6 + 3 * c + 1];
                    frame.h[c] = std::max(1, sampling >> 4);
                    frame.v[c] = std::max(1, sampling & 0x0F);
                }
            }
        } else if (marker == 0xDA) {
            if (available >= 1) {
                frame.firstScanComponents = b[segment];
            }
            break;
        }
        i = segment + length - 2;
    }
    return frame;
}

// Two bytes for each of the 64 coefficients of every block of every
// component, the blocks rounded up to whole units.
double coefficientBytes(const JpegFrame& frame)
{
    const int components = frame.components > 0 ? std::min(frame.components, 4) : 4;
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

uint32_t bigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

PictureHeader readPictureHeader(const uint8_t* data, size_t size)
{
    PictureHeader header;
    static const uint8_t kPng[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        header.format = PictureHeader::Jpeg;
        const JpegFrame frame = scanJpeg(data, size);
        header.width = frame.width;
        header.height = frame.height;
        // Only a baseline or extended sequential frame whose first scan holds
        // every component is decoded a few rows at a time.
        const bool sequential = frame.marker == 0xC0 || frame.marker == 0xC1 || frame.marker == 0xC9;
        header.wholeCoefficients
            = !(sequential && frame.components > 0 && frame.firstScanComponents >= frame.components);
        header.coefficientBytes = header.wholeCoefficients ? coefficientBytes(frame) : 0.0;
    } else if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        header.format = PictureHeader::Png;
        // signature, IHDR length and type, then width, height, bit depth
        if (size >= 25 && std::memcmp(data + 12, "IHDR", 4) == 0) {
            header.width = bigEndian32(data + 16);
            header.height = bigEndian32(data + 20);
            header.deep = data[24] > 8;
        }
    }
    return header;
}

double fullDecodeBytes(const PictureHeader& header, int bytesPerPixel)
{
    if (header.width <= 0 || header.height <= 0) {
        return -1.0;
    }
    const double pixels = double(header.width) * double(header.height);
    return header.coefficientBytes + pixels * bytesPerPixel * (header.deep ? 2 : 1);
}

} // namespace velmor
