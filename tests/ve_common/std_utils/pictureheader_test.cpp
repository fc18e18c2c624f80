// The header reader against the JPEG decoder's own header reading, and on
// the files that fooled the last one: stray bytes before the frame header, a
// GIF whose screen dwarfs its frame, PNG text chunks, repeated scans.
#include "ve_common/std_utils/pictureheader.h"

#include "support/pictures/picturebombs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

using fixtures::Bytes;

velmor::PictureHeader headerOf(const Bytes& bytes)
{
    return velmor::readPictureHeader(bytes.data(), bytes.size());
}

// What the decoder makes of a file's header: jpeg_read_header over the bytes
// in memory (at their end the source hands out an end-of-image marker, as
// the studio's decoders' sources do).
struct DecoderHeader {
    bool ok = false;
    long width = 0;
    long height = 0;
    int components = 0;
    bool progressive = false;
    // The segments it kept when told to keep COM, APP1 and APP2 (as the
    // picture readers tell it): count and content bytes, by kind.
    int64_t kept[3] = {};
    double keptBytes[3] = {};
    std::string error;
};

void saveKeptMarkers(jpeg_decompress_struct* cinfo)
{
    for (int marker : { int(JPEG_COM), JPEG_APP0 + 1, JPEG_APP0 + 2 }) {
        jpeg_save_markers(cinfo, marker, 0xFFFF);
    }
}

void countKept(const jpeg_decompress_struct& cinfo, DecoderHeader& result)
{
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        const int kind = m->marker == JPEG_COM ? 0 : m->marker == JPEG_APP0 + 1 ? 1 : 2;
        ++result.kept[kind];
        result.keptBytes[kind] += double(m->original_length);
    }
}

struct Trap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo)
{
    Trap* trap = reinterpret_cast<Trap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

void quiet(j_common_ptr, int) { }

bool readHeader(jpeg_decompress_struct* cinfo, Trap* trap, const Bytes* bytes)
{
    if (setjmp(trap->jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    saveKeptMarkers(cinfo);
    jpeg_mem_src(cinfo, bytes->data(), static_cast<unsigned long>(bytes->size()));
    return jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
}

// The whole decode to the end of the image (every scan, and the segments
// between them); false where the decoder stops with an error.
bool decodeWhole(jpeg_decompress_struct* cinfo, Trap* trap)
{
    if (setjmp(trap->jump)) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    std::vector<JSAMPLE> row(size_t(cinfo->output_width) * size_t(cinfo->output_components));
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW pointer = row.data();
        jpeg_read_scanlines(cinfo, &pointer, 1);
    }
    // On to the end of the image (jpeg_finish_decompress would free the
    // kept segments before they are counted).
    while (!jpeg_input_complete(cinfo) && jpeg_consume_input(cinfo) != JPEG_SUSPENDED) { }
    return true;
}

DecoderHeader decoderHeader(const Bytes& bytes, bool whole = false)
{
    DecoderHeader result;
    jpeg_decompress_struct cinfo {};
    Trap trap {};
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = onError;
    trap.pub.emit_message = quiet;
    result.ok = readHeader(&cinfo, &trap, &bytes);
    if (result.ok && whole) {
        result.ok = decodeWhole(&cinfo, &trap);
    }
    if (!result.ok) {
        result.error = trap.message;
    }
    if (result.ok) {
        result.width = long(cinfo.image_width);
        result.height = long(cinfo.image_height);
        result.components = cinfo.num_components;
        result.progressive = cinfo.progressive_mode != 0;
        countKept(cinfo, result);
    }
    jpeg_destroy_decompress(&cinfo);
    return result;
}

// The first bytes of a file in hex, for a failure message.
std::string hexHead(const Bytes& bytes)
{
    std::string out;
    char cell[4];
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 400); ++i) {
        std::snprintf(cell, sizeof(cell), "%02x ", bytes[i]);
        out += cell;
    }
    return out;
}

// Offsets of the markers before the first scan's data, as written.
std::vector<size_t> headerMarkers(const Bytes& bytes)
{
    std::vector<size_t> at;
    size_t i = 2;
    while (i + 3 < bytes.size() && bytes[i] == 0xFF) {
        at.push_back(i);
        if (bytes[i + 1] == 0xDA) {
            break;
        }
        i += 2 + ((size_t(bytes[i + 2]) << 8) | bytes[i + 3]);
    }
    return at;
}

// One random change of the kind that broke the reader before: stray bytes,
// fill bytes and stuffed zeros before a marker, changed bytes, lengths or
// markers, bytes dropped, segments doubled, the file cut short.
void mutate(Bytes& bytes, std::mt19937& random)
{
    const std::vector<size_t> markers = headerMarkers(bytes);
    const size_t headerEnd = markers.empty() ? std::min<size_t>(bytes.size(), 64) : markers.back() + 12;
    auto anywhere = [&](size_t limit) { return size_t(random() % std::max<size_t>(1, std::min(limit, bytes.size()))); };
    auto aMarker = [&]() { return markers.empty() ? size_t(2) : markers[random() % markers.size()]; };
    switch (random() % 9) {
    case 0: { // stray bytes before a marker
        static const std::vector<std::vector<uint8_t>> strays
            = { { 0x00 }, { 0x5A }, { 0xFF }, { 0xFF, 0x00 }, { 0x12, 0xFF, 0x00, 0x34 }, { 0xFF, 0xFF, 0xFF } };
        const auto& stray = strays[random() % strays.size()];
        const size_t at = aMarker();
        bytes.insert(bytes.begin() + long(std::min(at, bytes.size())), stray.begin(), stray.end());
        break;
    }
    case 1: // a stray byte anywhere in the header
        bytes.insert(bytes.begin() + long(anywhere(headerEnd)), uint8_t(random()));
        break;
    case 2: // a byte changed in the header
        bytes[anywhere(headerEnd)] = uint8_t(random());
        break;
    case 3: { // a length changed a little
        const size_t at = aMarker() + 3;
        if (at < bytes.size()) {
            bytes[at] = uint8_t(bytes[at] + int(random() % 5) - 2);
        }
        break;
    }
    case 4: { // a marker changed into another
        const size_t at = aMarker() + 1;
        static const uint8_t kinds[] = { 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC9, 0xCA, 0xCC, 0xD0, 0xD8, 0xD9, 0xDA, 0xDB,
            0xDC, 0xDD, 0xDE, 0xE0, 0xE1, 0xEE, 0xF0, 0xFE, 0x01, 0x02 };
        if (at < bytes.size()) {
            bytes[at] = kinds[random() % sizeof(kinds)];
        }
        break;
    }
    case 5: // bytes dropped
        if (bytes.size() > 4) {
            const size_t at = anywhere(headerEnd);
            bytes.erase(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + 1 + random() % 4)));
        }
        break;
    case 6: { // a segment doubled
        if (markers.size() >= 2) {
            const size_t k = random() % (markers.size() - 1);
            const Bytes segment(bytes.begin() + long(markers[k]), bytes.begin() + long(markers[k + 1]));
            bytes.insert(bytes.begin() + long(markers[k + 1]), segment.begin(), segment.end());
        }
        break;
    }
    case 7: // cut short
        bytes.resize(anywhere(bytes.size()) + 1);
        break;
    default: { // frame or scan fields: sampling factors, component ids, precision
        const size_t at = aMarker() + 4 + random() % 12;
        if (at < bytes.size()) {
            bytes[at] = uint8_t(random() % 2 ? random() : bytes[at] ^ (1u << (random() % 8)));
        }
        break;
    }
    }
}

std::vector<Bytes> seedJpegs()
{
    std::vector<Bytes> seeds;
    fixtures::JpegRecipe recipe;
    seeds.push_back(fixtures::encodeJpeg(recipe));
    recipe.progressive = true;
    seeds.push_back(fixtures::encodeJpeg(recipe));
    recipe = {};
    recipe.components = 1;
    recipe.width = 17;
    recipe.height = 9;
    seeds.push_back(fixtures::encodeJpeg(recipe));
    recipe.progressive = true;
    seeds.push_back(fixtures::encodeJpeg(recipe));
    recipe = {};
    recipe.subsampled = false;
    recipe.restartRows = 1;
    recipe.comment = true;
    recipe.width = 40;
    recipe.height = 24;
    seeds.push_back(fixtures::encodeJpeg(recipe));
    recipe.progressive = true;
    seeds.push_back(fixtures::encodeJpeg(recipe));
    return seeds;
}

} // namespace

// Random mutations of small real JPEGs, many with stray bytes before a
// marker: wherever the decoder's header reading succeeds, the reader finds
// the same frame (size, components, kind); where it fails, so does the
// reader, which then gives no size at all.
TEST(PictureHeader, JpegFrameAgreesWithTheDecoderUnderMutation)
{
    const std::vector<Bytes> seeds = seedJpegs();
    for (const Bytes& seed : seeds) {
        const DecoderHeader decoder = decoderHeader(seed);
        const velmor::PictureHeader header = headerOf(seed);
        ASSERT_TRUE(decoder.ok);
        EXPECT_TRUE(header.problem.empty()) << header.problem;
        EXPECT_EQ(header.width, decoder.width);
        EXPECT_EQ(header.height, decoder.height);
    }
    // A longer run by hand: VE_FUZZ_RUNS=2000000 VE_FUZZ_SEED=7 <test>.
    const char* runsSet = std::getenv("VE_FUZZ_RUNS");
    const char* seedSet = std::getenv("VE_FUZZ_SEED");
    std::mt19937 random(seedSet ? unsigned(std::strtoul(seedSet, nullptr, 10)) : 20240917u);
    const int kRuns = runsSet ? std::atoi(runsSet) : 60000;
    int decoded = 0;
    int sizeDisagreements = 0;
    int readerOnly = 0;
    for (int run = 0; run < kRuns; ++run) {
        Bytes bytes = seeds[size_t(run) % seeds.size()];
        const int changes = 1 + int(random() % 3);
        for (int k = 0; k < changes; ++k) {
            mutate(bytes, random);
        }
        if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
            continue;
        }
        const DecoderHeader decoder = decoderHeader(bytes);
        const velmor::PictureHeader header = headerOf(bytes);
        ASSERT_EQ(header.format, velmor::PictureHeader::Jpeg);
        const bool readerFound = header.problem.empty() && header.width > 0;
        if (decoder.ok) {
            ++decoded;
            const bool same = readerFound && header.width == decoder.width && header.height == decoder.height
                && header.components == decoder.components && header.progressive == decoder.progressive;
            // Every segment the decoder kept on its way to the first scan is
            // counted (the reader counts on past it, to the end of the image).
            const int64_t keptByReader[3] = { header.comments.count, header.app1.count, header.app2.count };
            for (int kind = 0; kind < 3 && readerFound; ++kind) {
                EXPECT_GE(keptByReader[kind], decoder.kept[kind]) << "run " << run << " kind " << kind;
            }
            if (!same) {
                ++sizeDisagreements;
                ADD_FAILURE() << "run " << run << ": decoder " << decoder.width << "x" << decoder.height << " ("
                              << decoder.components << (decoder.progressive ? ", progressive" : "") << "), reader "
                              << header.width << "x" << header.height << " (" << header.components
                              << (header.progressive ? ", progressive" : "") << ") " << header.problem << "\n"
                              << hexHead(bytes);
            }
        } else if (readerFound) {
            ++readerOnly;
            ADD_FAILURE() << "run " << run << ": the decoder refuses the header (" << decoder.error
                          << "), the reader found " << header.width << "x" << header.height << "\n"
                          << hexHead(bytes);
        } else {
            EXPECT_EQ(header.width, 0);
            EXPECT_EQ(header.height, 0);
        }
        if (sizeDisagreements + readerOnly > 10) {
            break;
        }
    }
    EXPECT_EQ(sizeDisagreements, 0);
    EXPECT_EQ(readerOnly, 0);
    // The mutations reach both sides: many still decode, many do not.
    EXPECT_GT(decoded, kRuns / 10);
    EXPECT_LT(decoded, kRuns * 9 / 10);
}

// A few hundred bytes of progressive JPEG claiming 20000x20000 with one
// stray byte (or fill bytes, or a stuffed zero) before its frame header:
// the frame is found, so the size and the whole coefficients are costed.
TEST(PictureHeader, StrayBytesBeforeTheFrameHideNothing)
{
    fixtures::JpegRecipe recipe;
    recipe.width = 16;
    recipe.height = 16;
    recipe.progressive = true;
    const Bytes huge = fixtures::withClaimedSize(fixtures::encodeJpeg(recipe), 20000, 20000);
    ASSERT_LT(huge.size(), 1024u);
    const struct {
        const char* name;
        std::initializer_list<uint8_t> stray;
    } cases[] = { { "one stray byte", { 0x00 } }, { "a stray letter", { 'x' } }, { "fill bytes", { 0xFF, 0xFF } },
        { "a stuffed zero", { 0xFF, 0x00 } }, { "stray then fill", { 0x41, 0xFF } } };
    for (const auto& c : cases) {
        for (int marker : { 0xC2, 0xC4, 0xDB }) {
            const Bytes bytes = fixtures::withStrayBefore(huge, marker, c.stray);
            SCOPED_TRACE(std::string(c.name) + " before marker " + std::to_string(marker));
            const DecoderHeader decoder = decoderHeader(bytes);
            ASSERT_TRUE(decoder.ok);
            const velmor::PictureHeader header = headerOf(bytes);
            EXPECT_TRUE(header.problem.empty()) << header.problem;
            EXPECT_EQ(header.width, 20000);
            EXPECT_EQ(header.height, 20000);
            EXPECT_TRUE(header.progressive);
            EXPECT_TRUE(header.wholeCoefficients);
            // Every 8x8 block of the full-size luma and the two quarter-size
            // chroma planes, two bytes a coefficient.
            EXPECT_GE(header.coefficientBytes, 1.5 * 2500 * 2500 * 128);
            EXPECT_GT(velmor::fullDecodeBytes(header, 4), 2.0e9);
        }
    }
}

// A JPEG whose frame header the decoder would not reach (none, one of a kind
// it does not decode, one after the scan, one cut short) gives no size and
// says so: nothing is costed from a guess.
TEST(PictureHeader, JpegWithoutAFrameHeaderIsRefused)
{
    const Bytes good = fixtures::encodeJpeg({});
    const long frame = fixtures::findMarker(good, 0xC0);
    ASSERT_GT(frame, 0);
    const size_t frameLength = (size_t(good[size_t(frame) + 2]) << 8) | good[size_t(frame) + 3];
    Bytes without = good;
    without.erase(without.begin() + frame, without.begin() + frame + 2 + long(frameLength));
    Bytes lossless = good;
    lossless[size_t(frame) + 1] = 0xC3;
    Bytes cut(good.begin(), good.begin() + frame + 6);
    Bytes tablesOnly(good.begin(), good.begin() + frame);
    tablesOnly.insert(tablesOnly.end(), { 0xFF, 0xD9 });
    const Bytes soiOnly = { 0xFF, 0xD8 };
    for (const Bytes* bytes :
        std::initializer_list<const Bytes*> { &without, &lossless, &cut, &tablesOnly, &soiOnly }) {
        const velmor::PictureHeader header = headerOf(*bytes);
        EXPECT_EQ(header.format, velmor::PictureHeader::Jpeg);
        EXPECT_EQ(header.width, 0);
        EXPECT_EQ(header.problem, "its frame header was not found");
        EXPECT_LT(velmor::fullDecodeBytes(header, 4), 0.0);
        EXPECT_FALSE(decoderHeader(*bytes).ok);
    }
}

// Scans are counted over the whole file: an ordinary progressive file is
// fine, one with its last scan repeated a thousand times is refused, and
// counting it stays quick.
TEST(PictureHeader, RepeatedScansAreCountedAndRefused)
{
    fixtures::JpegRecipe recipe;
    recipe.progressive = true;
    recipe.restartRows = 1;
    const Bytes progressive = fixtures::encodeJpeg(recipe);
    const int written = fixtures::scanHeaders(progressive);
    ASSERT_GE(written, 5);
    EXPECT_EQ(headerOf(progressive).scans, written);
    EXPECT_TRUE(headerOf(progressive).problem.empty());
    EXPECT_EQ(headerOf(fixtures::encodeJpeg({})).scans, 1);

    const Bytes atLimit = fixtures::withRepeatedLastScan(progressive, int(velmor::kMaxJpegScans) - written + 1);
    EXPECT_EQ(headerOf(atLimit).scans, velmor::kMaxJpegScans);
    EXPECT_TRUE(headerOf(atLimit).problem.empty());

    const Bytes repeated = fixtures::withRepeatedLastScan(progressive, 1000);
    const Bytes withStray = fixtures::withStrayBefore(repeated, 0xDA, { 0x00, 0xFF });
    for (const Bytes* bytes : { &repeated, &withStray }) {
        const velmor::PictureHeader header = headerOf(*bytes);
        EXPECT_EQ(header.scans, velmor::kMaxJpegScans + 1);
        EXPECT_EQ(header.problem, "it holds more than 100 scans");
        EXPECT_EQ(header.width, recipe.width); // the size is still told
    }
    // Stepping through 64 MiB of scan data takes a moment, not seconds of
    // decoding: a file of that size holding a single long scan.
    Bytes longScan = fixtures::encodeJpeg({});
    longScan.insert(longScan.end() - 2, size_t(64) << 20, uint8_t(0x5A));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(headerOf(longScan).scans, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A GIF is costed by its logical screen (the decoder paints into a picture
// of that size, whatever its frames), widened to a frame reaching past it.
TEST(PictureHeader, GifIsSizedByItsScreen)
{
    const Bytes wide = fixtures::gifWithScreen(16000, 16000);
    ASSERT_LT(wide.size(), 64u);
    velmor::PictureHeader header = headerOf(wide);
    EXPECT_EQ(header.format, velmor::PictureHeader::Gif);
    EXPECT_EQ(header.width, 16000);
    EXPECT_EQ(header.height, 16000);
    EXPECT_GE(velmor::fullDecodeBytes(header, 4), 16000.0 * 16000 * 4);

    // A frame beyond a small screen widens it; a screen of 0 takes the frame's.
    Bytes beyond = fixtures::gifWithScreen(10, 10);
    const size_t frame = 13 + 6;
    ASSERT_EQ(beyond[frame], 0x2C);
    beyond[frame + 1] = 0x30; // left 0x3030
    beyond[frame + 2] = 0x30;
    header = headerOf(beyond);
    EXPECT_EQ(header.width, 0x3030 + 1);
    EXPECT_EQ(header.height, 10);
    header = headerOf(fixtures::gifWithScreen(0, 0));
    EXPECT_EQ(header.width, 1);
    EXPECT_EQ(header.height, 1);
    // Cut inside the colour table: the screen is all there is.
    header = headerOf(Bytes(wide.begin(), wide.begin() + 15));
    EXPECT_EQ(header.width, 16000);
}

TEST(PictureHeader, BmpHeaders)
{
    auto bmp = [](uint32_t infoSize, int32_t width, int32_t height) {
        Bytes bytes(54, 0);
        bytes[0] = 'B';
        bytes[1] = 'M';
        auto put = [&](size_t at, uint32_t value, int size) {
            for (int k = 0; k < size; ++k) {
                bytes[at + size_t(k)] = uint8_t(value >> (8 * k));
            }
        };
        put(14, infoSize, 4);
        if (infoSize == 12) {
            put(18, uint32_t(width), 2);
            put(20, uint32_t(height), 2);
        } else {
            put(18, uint32_t(width), 4);
            put(22, uint32_t(height), 4);
        }
        return bytes;
    };
    const struct {
        Bytes bytes;
        int64_t width;
        int64_t height;
    } cases[] = {
        { bmp(40, 30000, 20000), 30000, 20000 },
        { bmp(124, 640, -480), 640, 480 }, // top-down
        { bmp(12, 65535, 2), 65535, 2 },
        { bmp(40, -5, 5), 0, 0 },
        { bmp(40, 5, int32_t(0x80000000u)), 5, 0x80000000LL },
        { bmp(7, 5, 5), 0, 0 },
    };
    for (const auto& c : cases) {
        const velmor::PictureHeader header = headerOf(c.bytes);
        EXPECT_EQ(header.format, velmor::PictureHeader::Bmp);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.width ? c.height : 0);
    }
}

// PNG text chunks are counted, never read; the copy without them keeps every
// other chunk byte for byte.
TEST(PictureHeader, PngTextChunksAreCountedAndLeftOut)
{
    const Bytes bomb = fixtures::pngWithTextBombs(40, 30, 50, 7'500'000);
    ASSERT_LT(bomb.size(), 2u << 20);
    const velmor::PictureHeader header = headerOf(bomb);
    EXPECT_EQ(header.format, velmor::PictureHeader::Png);
    EXPECT_EQ(header.width, 40);
    EXPECT_EQ(header.height, 30);
    EXPECT_EQ(header.textChunks, 50);
    const Bytes plain = velmor::withoutPngTextChunks(bomb.data(), bomb.size());
    EXPECT_EQ(headerOf(plain).textChunks, 0);
    EXPECT_EQ(plain, fixtures::pngWithTextBombs(40, 30, 0, 0));
    // A chunk cut short by the end of the file is copied as it is.
    const Bytes cut(bomb.begin(), bomb.end() - 20);
    const Bytes cutPlain = velmor::withoutPngTextChunks(cut.data(), cut.size());
    const Bytes plainAll = fixtures::pngWithTextBombs(40, 30, 0, 0);
    EXPECT_EQ(cutPlain, Bytes(plainAll.begin(), plainAll.end() - 20));
}

// A PNG's eXIf chunks are counted with the bytes they claim, never read; one
// past kMaxPngExifBytes is refused, told why, as a file of too many kept
// JPEG segments is. A camera's Exif block, and one at the cap, are not.
TEST(PictureHeader, PngExifPastTheCapIsRefused)
{
    struct Case {
        size_t exifBytes;
        bool refused;
    };
    const Case cases[] = {
        { 0, false },
        { 30'000, false },
        { size_t(velmor::kMaxPngExifBytes), false },
        { size_t(velmor::kMaxPngExifBytes) + 1, true },
        { size_t(64) << 20, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exifBytes);
        const Bytes png = fixtures::pngWithExif(40, 30, c.exifBytes);
        const velmor::PictureHeader header = headerOf(png);
        EXPECT_EQ(header.format, velmor::PictureHeader::Png);
        EXPECT_EQ(header.width, 40);
        EXPECT_EQ(header.exif.count, 1);
        EXPECT_EQ(header.exif.bytes, double(c.exifBytes));
        EXPECT_EQ(header.problem,
            c.refused ? "its Exif chunk claims " + std::to_string(c.exifBytes) + " bytes (at most 1048576)" : "");
    }
    // A chunk that claims more than the file holds is refused by its claim.
    Bytes cut = fixtures::pngWithExif(40, 30, size_t(2) << 20);
    cut.resize(4096);
    EXPECT_FALSE(headerOf(cut).problem.empty());
}

// Walked in a file from chunk header to chunk header, a PNG gives the counts
// and the refusal its bytes in memory give, text chunks and eXIf after the
// picture's data included; a file that is no PNG gives nothing, and the
// walk stops past the chunks it is allowed.
TEST(PictureHeader, PngChunksWalkedInAFileAsInMemory)
{
    const struct {
        const char* what;
        Bytes png;
    } cases[] = {
        { "plain", fixtures::pngWithExif(40, 30, 0) },
        { "a camera's Exif", fixtures::pngWithExif(40, 30, 30'000) },
        { "Exif past the cap", fixtures::pngWithExif(40, 30, size_t(velmor::kMaxPngExifBytes) + 1) },
        { "text chunks", fixtures::pngWithTextBombs(40, 30, 7, 1000) },
        { "cut inside its Exif", [] {
             Bytes b = fixtures::pngWithExif(40, 30, size_t(2) << 20);
             b.resize(4096);
             return b;
         }() },
    };
    char path[] = "/tmp/pngchunks-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, c.png.data(), c.png.size(), 0), ssize_t(c.png.size()));
        const velmor::PictureHeader header = headerOf(c.png);
        const velmor::PngFileChunks chunks = velmor::readPngFileChunks(fd, 1000);
        EXPECT_TRUE(chunks.png);
        EXPECT_EQ(chunks.exif.count, header.exif.count);
        EXPECT_EQ(chunks.exif.bytes, header.exif.bytes);
        EXPECT_EQ(chunks.textChunks, header.textChunks);
        EXPECT_EQ(chunks.problem, header.problem);
        EXPECT_GE(chunks.chunks, 2); // IHDR and what follows
        EXPECT_EQ(velmor::readPngFileChunks(fd, 1).chunks, 2);
    }
    const Bytes jpeg = fixtures::encodeJpeg({});
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, jpeg.data(), jpeg.size(), 0), ssize_t(jpeg.size()));
    EXPECT_FALSE(velmor::readPngFileChunks(fd, 1000).png);
    ::close(fd);
}

// The comment and metadata segments the decoder keeps are counted with their
// bytes, before the frame and between scans, as the decoder itself keeps
// them over a whole decode; other application segments are not. Past
// kMaxJpegKeptSegments in all the file is refused, told why; a file of
// 100,000 empty segments (400 KB) is read in one quick pass.
TEST(PictureHeader, KeptSegmentsAreCountedAsTheDecoderKeepsThem)
{
    fixtures::JpegRecipe progressiveRecipe;
    progressiveRecipe.progressive = true;
    progressiveRecipe.comment = true; // a COM and an APP4 segment
    const Bytes baseline = fixtures::encodeJpeg({});
    const Bytes progressive = fixtures::encodeJpeg(progressiveRecipe);
    const int64_t limit = velmor::kMaxJpegKeptSegments;
    auto more = [](const Bytes& bytes, int marker, int count, size_t content, int before = 0xDB, int nth = 0) {
        return fixtures::withSegments(bytes, marker, count, content, before, nth);
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int64_t count[3]; // comments, APP1, APP2
        double content[3];
        bool refused;
    };
    const Case cases[] = {
        { "none", baseline, { 0, 0, 0 }, { 0, 0, 0 }, false },
        { "1000 empty comments", more(baseline, 0xFE, 1000, 0), { 1000, 0, 0 }, { 0, 0, 0 }, false },
        { "ten full Exif segments", more(baseline, 0xE1, 10, 65533), { 0, 10, 0 }, { 0, 655330, 0 }, false },
        { "profile pieces and a comment", more(more(baseline, 0xE2, 3, 100), 0xFE, 1, 7), { 1, 0, 3 }, { 7, 0, 300 },
            false },
        { "5000 other application segments", more(more(baseline, 0xE0, 2500, 5), 0xEF, 2500, 0), { 0, 0, 0 },
            { 0, 0, 0 }, false },
        { "between scans", more(more(progressive, 0xFE, 3, 10, 0xDA, 2), 0xE1, 2, 4, 0xDA, 4), { 4, 2, 0 },
            { 3 * 10 + 15, 8, 0 }, false },
        { "at the limit", more(more(more(baseline, 0xFE, 24, 0), 0xE1, 500, 1), 0xE2, 500, 2), { 24, 500, 500 },
            { 0, 500, 1000 }, false },
        { "one past the limit", more(more(baseline, 0xE1, 1000, 0), 0xFE, 25, 0, 0xDA), { 25, 1000, 0 }, { 0, 0, 0 },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const velmor::PictureHeader header = headerOf(c.bytes);
        // Ground truth: what the decoder kept over the whole decode.
        const DecoderHeader decoder = decoderHeader(c.bytes, true);
        ASSERT_TRUE(decoder.ok) << decoder.error;
        const velmor::PictureHeader::Segments counted[3] = { header.comments, header.app1, header.app2 };
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(counted[kind].count, c.count[kind]);
            EXPECT_EQ(counted[kind].bytes, c.content[kind]);
            EXPECT_EQ(decoder.kept[kind], c.count[kind]);
            EXPECT_EQ(decoder.keptBytes[kind], c.content[kind]);
        }
        if (c.refused) {
            EXPECT_EQ(header.problem,
                "it holds more than " + std::to_string(limit) + " comment and metadata segments ("
                    + std::to_string(c.count[0] + c.count[1] + c.count[2]) + ")");
        } else {
            EXPECT_TRUE(header.problem.empty()) << header.problem;
        }
        EXPECT_EQ(header.width, 64); // the size is told either way
    }
    // A length under the segment's own two bytes: the decoder keeps nothing
    // of it, and neither is it counted.
    Bytes bogus = more(baseline, 0xFE, 1, 0);
    const long at = fixtures::findMarker(bogus, 0xFE);
    ASSERT_GT(at, 0);
    bogus[size_t(at) + 3] = 1;
    ASSERT_TRUE(decoderHeader(bogus, true).ok);
    EXPECT_EQ(decoderHeader(bogus, true).kept[0], 0);
    EXPECT_EQ(headerOf(bogus).comments.count, 0);

    // 400 KB of empty Exif segments, the file that kept the decoder busy for
    // seconds: counted in one pass and refused.
    for (int marker : { 0xFE, 0xE1, 0xE2 }) {
        fixtures::JpegRecipe tiny;
        tiny.width = 16;
        tiny.height = 16;
        const Bytes many = more(fixtures::encodeJpeg(tiny), marker, 100000, 0);
        ASSERT_GT(many.size(), 400000u);
        const velmor::PictureHeader header = headerOf(many);
        EXPECT_EQ(header.comments.count + header.app1.count + header.app2.count, 100000);
        EXPECT_EQ(header.problem, "it holds more than 1024 comment and metadata segments (100000)");
        EXPECT_EQ(header.width, 16);
    }
}
