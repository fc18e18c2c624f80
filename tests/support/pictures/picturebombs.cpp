#include "support/pictures/picturebombs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <zlib.h>

namespace fixtures {

Bytes encodeJpeg(const JpegRecipe& recipe)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(recipe.width);
    cinfo.image_height = JDIMENSION(recipe.height);
    cinfo.input_components = recipe.components;
    cinfo.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (recipe.components == 3 && !recipe.subsampled) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    if (recipe.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    cinfo.restart_in_rows = recipe.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    if (recipe.comment) {
        const char text[] = "made for a test";
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(text), sizeof(text) - 1);
        const char app[] = "Fixture\0\1\2\3";
        jpeg_write_marker(&cinfo, JPEG_APP0 + 4, reinterpret_cast<const JOCTET*>(app), sizeof(app) - 1);
    }
    std::mt19937 random(recipe.seed);
    std::vector<JSAMPLE> row(size_t(recipe.width) * size_t(recipe.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < recipe.width; ++x) {
            for (int c = 0; c < recipe.components; ++c) {
                const int value = (x * 5 + y * 3 + c * 60) % 256;
                row[size_t(x * recipe.components + c)] = JSAMPLE((value + int(random() % 24)) & 0xFF);
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

const Bytes& tinyJpeg()
{
    static const Bytes bytes = [] {
        JpegRecipe recipe;
        recipe.width = 16;
        recipe.height = 16;
        return encodeJpeg(recipe);
    }();
    return bytes;
}

long findMarker(const Bytes& bytes, int marker, size_t from)
{
    for (size_t i = from; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
            return long(i);
        }
    }
    return -1;
}

Bytes withClaimedSize(Bytes bytes, int width, int height)
{
    for (int marker : { 0xC0, 0xC1, 0xC2 }) {
        const long at = findMarker(bytes, marker);
        if (at >= 0) {
            bytes[size_t(at) + 5] = uint8_t(height >> 8);
            bytes[size_t(at) + 6] = uint8_t(height & 0xFF);
            bytes[size_t(at) + 7] = uint8_t(width >> 8);
            bytes[size_t(at) + 8] = uint8_t(width & 0xFF);
            return bytes;
        }
    }
    throw std::runtime_error("no frame header");
}

Bytes withStrayBefore(Bytes bytes, int marker, std::initializer_list<uint8_t> stray)
{
    const long at = findMarker(bytes, marker);
    if (at < 0) {
        throw std::runtime_error("no such marker");
    }
    bytes.insert(bytes.begin() + at, stray.begin(), stray.end());
    return bytes;
}

Bytes withRepeatedLastScan(const Bytes& bytes, int times)
{
    long last = -1;
    for (long at = findMarker(bytes, 0xDA); at >= 0; at = findMarker(bytes, 0xDA, size_t(at) + 2)) {
        last = at;
    }
    const long end = long(bytes.size()) - 2; // the end-of-image marker
    if (last < 0 || bytes[size_t(end)] != 0xFF || bytes[size_t(end) + 1] != 0xD9) {
        throw std::runtime_error("no scan to repeat");
    }
    Bytes out(bytes.begin(), bytes.begin() + end);
    for (int i = 1; i < times; ++i) {
        out.insert(out.end(), bytes.begin() + last, bytes.begin() + end);
    }
    out.insert(out.end(), bytes.begin() + end, bytes.end());
    return out;
}

Bytes withSegments(const Bytes& bytes, int marker, int count, size_t contentBytes, int before, int nth)
{
    Bytes content;
    for (size_t i = 0; i < contentBytes; ++i) {
        content.push_back(uint8_t('a' + i % 26));
    }
    return withSegmentsHolding(bytes, marker, count, content, before, nth);
}

Bytes withSegmentsHolding(const Bytes& bytes, int marker, int count, const Bytes& content, int before, int nth)
{
    if (content.size() > 65533) {
        throw std::runtime_error("a segment holds at most 65533 bytes");
    }
    long at = findMarker(bytes, before);
    for (int i = 0; i < nth && at >= 0; ++i) {
        at = findMarker(bytes, before, size_t(at) + 2);
    }
    if (at < 0) {
        throw std::runtime_error("no such marker");
    }
    Bytes segment = { 0xFF, uint8_t(marker), uint8_t((content.size() + 2) >> 8), uint8_t((content.size() + 2) & 0xFF) };
    segment.insert(segment.end(), content.begin(), content.end());
    Bytes out(bytes.begin(), bytes.begin() + at);
    out.reserve(bytes.size() + segment.size() * size_t(count));
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), segment.begin(), segment.end());
    }
    out.insert(out.end(), bytes.begin() + at, bytes.end());
    return out;
}

int scanHeaders(const Bytes& bytes)
{
    int count = 0;
    for (long at = findMarker(bytes, 0xDA); at >= 0; at = findMarker(bytes, 0xDA, size_t(at) + 2)) {
        ++count;
    }
    return count;
}

namespace {

void putBigEndian(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(value >> shift));
    }
}

void putChunk(Bytes& out, const char* type, const Bytes& data)
{
    putBigEndian(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBigEndian(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

Bytes deflated(const Bytes& plain)
{
    uLongf size = compressBound(uLong(plain.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, plain.data(), uLong(plain.size()), 9) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

} // namespace

namespace {

// The signature and header of a `width` x `height` 8-bit RGB PNG.
Bytes pngStart(int width, int height)
{
    Bytes out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    Bytes header;
    putBigEndian(header, uint32_t(width));
    putBigEndian(header, uint32_t(height));
    header.insert(header.end(), { 8, 2, 0, 0, 0 }); // 8-bit RGB, no interlace
    putChunk(out, "IHDR", header);
    return out;
}

// Its rows, all of one colour, and its end.
void pngEnd(Bytes& out, int width, int height)
{
    Bytes rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(0); // no filter
        for (int x = 0; x < width; ++x) {
            rows.insert(rows.end(), { 29, 214, 183 });
        }
    }
    putChunk(out, "IDAT", deflated(rows));
    putChunk(out, "IEND", {});
}

} // namespace

Bytes pngWithExif(int width, int height, size_t exifBytes)
{
    Bytes out = pngStart(width, height);
    Bytes exif(std::max<size_t>(exifBytes, 8), 0);
    const uint8_t tiff[8] = { 'M', 'M', 0, 42, 0, 0, 0, 8 };
    std::copy(tiff, tiff + 8, exif.begin());
    exif.resize(exifBytes);
    putChunk(out, "eXIf", exif);
    pngEnd(out, width, height);
    return out;
}

Bytes pngWithTextBombs(int width, int height, int chunks, size_t inflatedBytes)
{
    Bytes out = pngStart(width, height);
    const Bytes text = deflated(Bytes(inflatedBytes, 'a'));
    for (int i = 0; i < chunks; ++i) {
        const std::string keyword = "Comment" + std::to_string(i);
        Bytes data(keyword.begin(), keyword.end());
        if (i % 2 == 0) {
            data.insert(data.end(), { 0, 0 }); // zTXt: keyword, method
        } else {
            data.insert(data.end(), { 0, 1, 0, 0, 0 }); // iTXt: keyword, compressed, method, language, keyword
        }
        data.insert(data.end(), text.begin(), text.end());
        putChunk(out, i % 2 == 0 ? "zTXt" : "iTXt", data);
    }
    pngEnd(out, width, height);
    return out;
}

Bytes gifWithScreen(int screenWidth, int screenHeight)
{
    Bytes out = { 'G', 'I', 'F', '8', '9', 'a' };
    out.insert(out.end(),
        { uint8_t(screenWidth & 0xFF), uint8_t(screenWidth >> 8), uint8_t(screenHeight & 0xFF),
            uint8_t(screenHeight >> 8), 0x80, 0, 0 });
    out.insert(out.end(), { 0, 0, 0, 255, 255, 255 }); // two colours
    out.insert(out.end(), { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0 }); // a 1x1 frame at 0,0
    // LZW with 2-bit codes: clear, pixel 0, end (3 bits each)
    out.insert(out.end(), { 2, 2, 0x44, 0x01, 0, 0x3B });
    return out;
}

} // namespace fixtures
