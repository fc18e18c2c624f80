/*
 * Writes images into a temporary folder through the PNG and TIFF workers, then checks the result
 * with an independent reader as well: OpenCV, libtiff or the raw bytes. An encoder and a decoder
 * that shared one mistake would pass a plain round trip but not these checks. Failure is told by
 * value: encode and valid return false, parse gives a null pointer and decode an empty image.
 * Damaged or odd input is made by altering good files or by driving libtiff directly. The last
 * test leaves the workers aside and checks the open modes of openCheckedTiff.
 */
#include "media_io/image/imagecodecmanager.h"
#include "media_io/image/pngcodecworker.h"
#include "media_io/image/tiffcodecworker.h"
#include "stills/stillfixtures.h"
#include "support/peakmemory.h"
#include "support/pictures/picturebombs.h"
#include "ve_common/std_utils/tiffopen.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <tiffio.h>

#include <cstdio>
#include <cstring>

using namespace velmor;

namespace {

// Type and size are compared first because cv::norm raises an error on mats that differ in either;
// the short circuit turns that into a plain false. NORM_INF is the largest single difference, so 0
// means that no sample differs at all.
bool identical(const cv::Mat& a, const cv::Mat& b)
{
    return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// FLEVEL of the zlib stream in the first IDAT chunk (0 fastest .. 3 maximum).
int zlibLevelField(const std::vector<uint8_t>& png)
{
    // Skips the 8-byte PNG signature, leaving pos on the length field of the first chunk.
    size_t pos = 8;
    while (pos + 8 <= png.size()) {
        const uint32_t len = (uint32_t(png[pos]) << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
        // The first 8 bytes of a chunk are its length and type, so the zlib header is at pos + 8
        // and pos + 9, hence the bound of pos + 10. FLEVEL is the top two bits of the second byte:
        // 0x9C >> 6 gives 2, 0x01 >> 6 gives 0.
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0 && pos + 10 <= png.size())
            return png[pos + 9] >> 6;
        // The 12 covers length, type and checksum, none of which is counted in len. A 13-byte IHDR
        // at 8 thus leads to the next chunk at 8 + 25 = 33.
        pos += 12 + len;
    }
    // No IDAT was reached; -1 matches none of the four possible levels, so a comparison with an
    // expected level fails.
    return -1;
}

} // namespace

TEST(PngCodecWorker, LosslessRoundTrips)
{
    vetest::TempDir dir;
    auto worker = PngCodecWorker::instance();
    struct Case
    {
        int depth, channels;
    };
    // Covers both sample depths with and without alpha; grey stands apart because decode does not
    // return it in the layout it was stored in. The same file name is used on each pass, so encode
    // must also replace an existing file.
    for (const Case c : {Case{CV_8U, 3}, Case{CV_8U, 4}, Case{CV_16U, 3}, Case{CV_16U, 4}, Case{CV_8U, 1}}) {
        const cv::Mat image = vetest::syntheticPanorama(40, 20, c.depth, c.channels);
        ImageInfo info;
        info.path = dir.path("p.png");
        ASSERT_TRUE(worker->encode(image, info)) << c.depth << "/" << c.channels;
        auto header = worker->parse(info.path);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->channels, c.channels);
        EXPECT_EQ(header->bitDepth, c.depth == CV_8U ? 8 : 16);
        EXPECT_EQ(header->width, 40);
        EXPECT_TRUE(header->exif.empty());
        // Any standard reader sees the same values in the same order.
        const cv::Mat standard = cv::imread(info.path, cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(identical(standard, image)) << c.depth << "/" << c.channels;
        const cv::Mat back = worker->decode(info.path);
        if (c.channels == 1) {
            ASSERT_EQ(back.type(), CV_8UC3); // grey comes back as BGR
            cv::Mat grey3;
            cv::merge(std::vector<cv::Mat>{image, image, image}, grey3);
            EXPECT_TRUE(identical(back, grey3));
        } else {
            EXPECT_TRUE(identical(back, image)) << c.depth << "/" << c.channels;
        }
    }
}

// Higher quality means less compression effort here. zlib stores only a coarse band, 0 for levels
// 0 and 1, 1 for 2 to 5, 2 for 6 and 3 for 7 to 9, so the test pins the band and not the exact
// level. The values 250 and -50 must behave like the ends of the range, 100 and 0.
TEST(PngCodecWorker, QualityChoosesTheZlibLevel)
{
    vetest::TempDir dir;
    ImageCodecManager manager;
    const cv::Mat image = vetest::syntheticPanorama(64, 32);
    const std::pair<int, int> cases[] = {{100, 0}, {250, 0}, {55, 1}, {0, 3}, {-50, 3}};
    for (const auto& c : cases) {
        manager.setQuality(c.first);
        ImageInfo info;
        info.path = dir.path("q.png");
        ASSERT_TRUE(manager.encode(image, info));
        EXPECT_EQ(zlibLevelField(vetest::readBytes(info.path)), c.second) << c.first;
    }
}

// The header reports the file as stored, one channel of 1 bit, while decode delivers 8-bit BGR.
// Callers must not size a decoded buffer from the parsed depth and channels.
TEST(PngCodecWorker, LowBitDepthFilesAreExpanded)
{
    vetest::TempDir dir;
    cv::Mat bits(16, 24, CV_8UC1, cv::Scalar(0));
    // White fills columns 0 to 11 of 24 and the rest stays black. The checks below index by row
    // and then column, so (3, 2) is in the white half and (3, 20) in the black. A bit widened
    // without scaling would read 1 instead of 255.
    bits(cv::Rect(0, 0, 12, 16)).setTo(255);
    ASSERT_TRUE(cv::imwrite(dir.path("bits.png"), bits, {cv::IMWRITE_PNG_BILEVEL, 1}));
    auto worker = PngCodecWorker::instance();
    auto header = worker->parse(dir.path("bits.png"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bitDepth, 1);
    EXPECT_EQ(header->channels, 1);
    const cv::Mat back = worker->decode(dir.path("bits.png"));
    ASSERT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(back.at<cv::Vec3b>(3, 2), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(back.at<cv::Vec3b>(3, 20), cv::Vec3b(0, 0, 0));
}

TEST(PngCodecWorker, DamagedFilesAndRefusals)
{
    vetest::TempDir dir;
    // One worker takes all the failures below and then the good file at the end, so any state left
    // behind by a failed call would show there.
    auto worker = PngCodecWorker::instance();
    ImageInfo info;
    info.path = dir.path("good.png");
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(64, 64), info));
    const auto good = vetest::readBytes(info.path);

    // The header survives this cut and only the image data is short, so decode has to notice the
    // loss while reading and must not hand back a half-filled image.
    vetest::writeBytes(dir.path("cut.png"), std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    EXPECT_TRUE(worker->decode(dir.path("cut.png")).empty());
    // 20 bytes hold the signature, the IHDR length and type and the width, but not the height, so
    // even parse has to fail.
    vetest::writeBytes(dir.path("head.png"), std::vector<uint8_t>(good.begin(), good.begin() + 20));
    EXPECT_FALSE(worker->parse(dir.path("head.png")));
    EXPECT_TRUE(worker->decode(dir.path("head.png")).empty());
    std::vector<uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x5A; // breaks the IDAT checksum
    vetest::writeBytes(dir.path("crc.png"), flipped);
    EXPECT_TRUE(worker->decode(dir.path("crc.png")).empty());
    std::vector<uint8_t> huge = good;
    // Byte 16 is the top byte of the width, after 8 bytes of signature and 8 of chunk length and
    // type. The width of 64 becomes 0x7F000040, and the IHDR checksum no longer matches either.
    huge[16] = 0x7F; // width 2^31 - ...
    vetest::writeBytes(dir.path("huge.png"), huge);
    EXPECT_TRUE(worker->decode(dir.path("huge.png")).empty());

    ASSERT_TRUE(cv::imwrite(dir.path("j.jpg"), vetest::syntheticPanorama(8, 8)));
    // imwrite picks its format from the extension, so the JPEG is written under its own name and
    // renamed afterwards. The refusals then show that valid and parse judge the content and not
    // the name.
    std::rename(dir.path("j.jpg").c_str(), dir.path("j.png").c_str());
    EXPECT_FALSE(worker->valid(dir.path("j.png")));
    EXPECT_FALSE(worker->parse(dir.path("j.png")));
    EXPECT_FALSE(worker->valid(dir.path("missing.png")));

    // Three separate reasons to refuse an encode: no path, a float sample type, and an image
    // without pixels.
    info.path.clear();
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(8, 8), info));
    info.path = dir.path("f.png");
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(8, 8, CV_32F), info));
    EXPECT_FALSE(worker->encode(cv::Mat(), info));
    // Later calls work normally.
    EXPECT_FALSE(worker->decode(dir.path("good.png")).empty());
}

// A small PNG with a hundred large compressed text chunks (an export's logo,
// an imported still): its header and its pixels are read without inflating
// one of them, in bounded memory.
TEST(PngCodecWorker, TextChunksAreSteppedOverUnread)
{
    vetest::TempDir dir;
    const std::string path = dir.path("bomb.png");
    vetest::writeBytes(path, fixtures::pngWithTextBombs(320, 200, 100, 7'500'000));
    std::shared_ptr<ImageInfo> info;
    cv::Mat image;
    // Header and pixels are read inside one measurement, so the memory limit below holds for both
    // together.
    const double growth = fixtures::peakGrowthMb([&] {
        info = ImageCodecManager::instance()->parse(path);
        image = ImageCodecManager::instance()->decode(path);
    });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 320);
    EXPECT_EQ(info->height, 200);
    // Must stop the test on failure: at() on an empty or smaller image would read outside its
    // data.
    ASSERT_EQ(image.size(), cv::Size(320, 200));
    EXPECT_EQ(image.at<cv::Vec3b>(100, 160), cv::Vec3b(183, 214, 29));
    EXPECT_LT(growth, 200.0);
}

TEST(TiffCodecWorker, WritesUncompressedRgbWithItsTags)
{
    vetest::TempDir dir;
    auto worker = TiffCodecWorker::instance();
    const cv::Mat image = vetest::syntheticPanorama(400, 300);
    ImageInfo info;
    info.path = dir.path("t.tif");
    ASSERT_TRUE(worker->encode(image, info));
    // "c": no strip chopping, so the tags are seen as stored.
    TIFF* tiff = TIFFOpen(info.path.c_str(), "rc");
    ASSERT_TRUE(tiff);
    // libtiff writes through these pointers, so their widths must match the tags: 16 bits for
    // these, 32 for rows per strip. A tag that is absent leaves its variable at 0, which equals
    // none of the expected values.
    uint16_t bits = 0, spp = 0, comp = 0, photo = 0, planar = 0, orient = 0;
    uint32_t rps = 0;
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orient);
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rps);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(comp, COMPRESSION_NONE);
    EXPECT_EQ(photo, PHOTOMETRIC_RGB);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(orient, ORIENTATION_TOPLEFT);
    EXPECT_EQ(rps, 1200u);
    // 1200 rows per strip is more than the 300 rows of the image, so all pixels lie in one strip.
    EXPECT_EQ(TIFFNumberOfStrips(tiff), 1u);
    TIFFClose(tiff);
    EXPECT_TRUE(identical(worker->decode(info.path), image));
    auto header = worker->parse(info.path);
    ASSERT_TRUE(header);
    // 400 pixels of three 8-bit samples make 1200 bytes.
    EXPECT_EQ(header->rowBytes, 1200);
    EXPECT_EQ(header->channels, 3);

    // Quality changes nothing.
    const auto first = vetest::readBytes(info.path);
    // Comparing whole files rather than pixels also demands that nothing which varies between two
    // encodes is stored.
    worker->setQuality(3);
    ASSERT_TRUE(worker->encode(image, info));
    EXPECT_EQ(vetest::readBytes(info.path), first);
}

TEST(TiffCodecWorker, SixteenBitAndAlphaRoundTrips)
{
    vetest::TempDir dir;
    auto worker = TiffCodecWorker::instance();
    for (int channels : {3, 4}) {
        const cv::Mat image = vetest::syntheticPanorama(50, 30, CV_16U, channels);
        ImageInfo info;
        info.path = dir.path("d.tiff");
        ASSERT_TRUE(worker->encode(image, info));
        EXPECT_TRUE(identical(worker->decode(info.path), image)) << channels;
        EXPECT_TRUE(identical(cv::imread(info.path, cv::IMREAD_UNCHANGED), image)) << channels;
        TIFF* tiff = TIFFOpen(info.path.c_str(), "r");
        ASSERT_TRUE(tiff);
        uint16_t count = 0;
        // Points into memory that libtiff owns: do not free it, and read it before TIFFClose.
        uint16_t* extra = nullptr;
        const int has = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra);
        if (channels == 4) {
            ASSERT_TRUE(has);
            ASSERT_EQ(count, 1);
            // Unassociated alpha means the colours are not premultiplied, which fits the unchanged
            // values of the round trip.
            EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
        } else {
            // Without alpha the tag may be missing or present with no entries; both say that there
            // is no extra sample.
            EXPECT_TRUE(!has || count == 0);
        }
        TIFFClose(tiff);
    }
}

TEST(TiffCodecWorker, UnusualLayoutsAreConvertedOrRefused)
{
    vetest::TempDir dir;
    auto worker = TiffCodecWorker::instance();
    // Grey 8-bit: converted to BGR.
    cv::Mat grey(10, 12, CV_8UC1, cv::Scalar(42));
    ASSERT_TRUE(cv::imwrite(dir.path("grey.tif"), grey));
    const cv::Mat g = worker->decode(dir.path("grey.tif"));
    ASSERT_EQ(g.type(), CV_8UC3);
    EXPECT_EQ(g.at<cv::Vec3b>(5, 5), cv::Vec3b(42, 42, 42));

    // Separate planes, 12- and 32-bit samples and a tiled file, written by libtiff:
    // refused, never read into rows shaped for 8 or 16 bits.
    struct Layout
    {
        const char* name;
        uint16_t bits, planar;
        bool tiled;
    };
    for (const Layout l : {Layout{"planes.tif", 8, PLANARCONFIG_SEPARATE, false},
                           Layout{"twelve.tif", 12, PLANARCONFIG_CONTIG, false},
                           Layout{"wide.tif", 32, PLANARCONFIG_CONTIG, false},
                           Layout{"tiled.tif", 8, PLANARCONFIG_CONTIG, true}}) {
        TIFF* t = TIFFOpen(dir.path(l.name).c_str(), "w");
        ASSERT_TRUE(t);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar);
        // One buffer serves all layouts: 12288 bytes hold the whole image at 32 bits per sample,
        // while the largest single write is a tile of 16 * 16 * 3 = 768 bytes. The content does
        // not matter.
        std::vector<uint8_t> buf(32 * 32 * 3 * 4, 7);
        if (l.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
            for (uint32_t y = 0; y < 32; y += 16)
                for (uint32_t x = 0; x < 32; x += 16)
                    TIFFWriteTile(t, buf.data(), x, y, 0, 0);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32u);
            // Separate planes need a full pass of 32 rows for each of the three samples;
            // interleaved data needs one pass, as each row already holds them all.
            for (uint16_t s = 0; s < (l.planar == PLANARCONFIG_SEPARATE ? 3 : 1); ++s)
                for (uint32_t y = 0; y < 32; ++y)
                    TIFFWriteScanline(t, buf.data(), y, s);
        }
        // Closing writes the directory, so it has to come before the worker opens the file.
        TIFFClose(t);
        // Parsing still succeeds and reports the stored depth; only decode refuses. A 12-bit row
        // takes 32 * 3 * 12 / 8 = 144 bytes, against 192 at 16 bits.
        auto header = worker->parse(dir.path(l.name));
        ASSERT_TRUE(header) << l.name;
        EXPECT_EQ(header->bitDepth, l.bits);
        EXPECT_TRUE(worker->decode(dir.path(l.name)).empty()) << l.name;
    }
}

TEST(TiffCodecWorker, DamagedAndMissingFiles)
{
    vetest::TempDir dir;
    auto worker = TiffCodecWorker::instance();
    ImageInfo info;
    info.path = dir.path("good.tif");
    ASSERT_TRUE(worker->encode(vetest::syntheticPanorama(64, 64), info));
    const auto good = vetest::readBytes(info.path);
    // The directory sits at the end of the file: a cut file has none.
    vetest::writeBytes(dir.path("cut.tif"), std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    EXPECT_TRUE(worker->decode(dir.path("cut.tif")).empty());
    EXPECT_FALSE(worker->valid(dir.path("missing.tif")));
    EXPECT_FALSE(worker->parse(dir.path("missing.tif")));
    EXPECT_TRUE(worker->decode(dir.path("missing.tif")).empty());
    // The folder does not exist, and encode is expected to fail instead of creating it.
    info.path = dir.path("no/dir/x.tif");
    EXPECT_FALSE(worker->encode(vetest::syntheticPanorama(8, 8), info));
    info.path = dir.path("f.tif");
    // These mats are never filled: their type alone, float samples or two channels, must lead to
    // the refusal.
    EXPECT_FALSE(worker->encode(cv::Mat(4, 4, CV_32FC3), info));
    EXPECT_FALSE(worker->encode(cv::Mat(4, 4, CV_8UC2), info));
}

// libtiff's modes through the checked open: "a" adds a directory to the
// file that is there and never empties it first; "w" starts a new file.
TEST(TiffOpen, AppendKeepsTheFileAndWriteReplacesIt)
{
    vetest::TempDir dir;
    const std::string path = dir.path("pages.tif");
    // Writes one grey page of 2 x 1 pixels, both set to value so that the page can be recognised
    // later. False means that the open or the row write failed.
    const auto addPage = [&path](const char* mode, uint8_t value) {
        std::string why;
        TIFF* tiff = openCheckedTiff(path, mode, TiffOpenSettings(), why);
        if (!tiff)
            return false;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
        uint8_t row[2] = { value, value };
        const bool written = TIFFWriteScanline(tiff, row, 0, 0) == 1;
        TIFFClose(tiff);
        return written;
    };
    // Returns the first pixel of each page in file order, -1 for a page whose row cannot be read,
    // and an empty list when the file does not open.
    const auto pages = [&path] {
        std::vector<int> values;
        std::string why;
        TIFF* tiff = openCheckedTiff(path, "r", TiffOpenSettings(), why);
        if (!tiff)
            return values;
        // Opening for reading already loads the first directory, so the row is read before
        // advancing. TIFFReadDirectory returns 0 after the last page, which ends the loop.
        do {
            uint8_t row[2] = {};
            values.push_back(TIFFReadScanline(tiff, row, 0, 0) == 1 ? row[0] : -1);
        } while (TIFFReadDirectory(tiff));
        TIFFClose(tiff);
        return values;
    };
    ASSERT_TRUE(addPage("w", 10));
    ASSERT_TRUE(addPage("a", 20));
    EXPECT_EQ(pages(), (std::vector<int> { 10, 20 }));
    // Two pages exist by now; a mode that kept them would give 10, 20, 30 instead of 30 alone.
    ASSERT_TRUE(addPage("w", 30));
    EXPECT_EQ(pages(), (std::vector<int> { 30 }));
}
