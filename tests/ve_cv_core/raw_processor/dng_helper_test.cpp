// DNG reading and writing: stage-2 mapping against hand-computed mosaics,
// record fields, round trips through our writer, our reader and the
// independent tools (LibRaw's unprocessed_raw and dcraw_emu, exiv2, tiffinfo), and hostile files.
#include "ve_common/std_utils/filestream.h"
#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/raw_processor/raw_processor.h"

#include "dngfixture/dngfixture.h"
#include "support/ext4volume.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace velmor;
using vetest::DngFixture;

namespace {

// The fixed prefix keeps these files apart from those of other tests in the shared temporary
// folder. Names are constant, so a second run overwrites the first run's files, and a test that
// needs a name to be free removes it first.
std::string tmp(const std::string& name)
{
    return ::testing::TempDir() + "dng_" + name;
}

// Asks the shell whether the tool is on the PATH. The external tools are optional: a test leaves
// out its cross-check when the tool is absent and still runs the rest.
bool toolPresent(const char* tool)
{
    // std::system gives back the wait status, which is 0 just when the shell ran and `command -v`
    // found the name.
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Collects what the command prints on standard output. Standard error arrives only if the command
// redirects it, and the exit status is dropped. A command that could not start gives an empty
// string, so the callers' searches in the output then fail with a plain message.
std::string runTool(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // fread returns 0 at the end of the output as well as on an error. Appending by count keeps
    // any zero bytes the tool prints.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A 16-bit PGM as LibRaw's tools write it (big-endian samples).
cv::Mat readPgm16(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    in >> magic >> w >> h >> maxv;
    // One whitespace byte separates the header from the samples, and `>>` leaves it unread.
    // Without this get() each sample would be put together one byte out of step.
    in.get();
    // A maximum of 255 or less means one byte per sample in a PGM, while the loop below takes two.
    // A header that fails to parse leaves zeros here and ends in the same empty result.
    if (magic != "P5" || w <= 0 || h <= 0 || maxv <= 255)
        return {};
    cv::Mat m(h, w, CV_16UC1);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // The two declarators are evaluated left to right, so the high byte is taken first:
            // bytes 0x12 0x34 give 0x1234, that is 4660.
            const int hi = in.get(), lo = in.get();
            m.at<uint16_t>(r, c) = uint16_t((hi << 8) | lo);
        }
    // Reading past the end sets the stream's fail state, so a truncated file gives an empty
    // matrix, not one padded with wrong samples. The caller's size comparison then catches it.
    return in ? m : cv::Mat();
}

// Builds the common starting fixture: a mosaic with levels, neutrals, both matrices, noise and
// baseline exposure. The arguments are colour codes (0 red, 1 green, 2 blue) in row order. Tests
// change single fields of the returned copy, and many compare against the values set here, so a
// change here has to be carried into those expectations.
DngFixture profiledMosaic(int cfa00, int cfa01, int cfa10, int cfa11)
{
    DngFixture f;
    f.cfa[0][0] = cfa00;
    f.cfa[0][1] = cfa01;
    f.cfa[1][0] = cfa10;
    f.cfa[1][1] = cfa11;
    // The bounds 200 and 3800 lie strictly between the black level 100 and the white level 4000
    // below, so the mapping clips no sample at either end.
    f.samples = vetest::fixtureSamples(f.width, f.height, 1, 200, 3800, 7);
    f.white = { 4000 };
    f.black = { 100 };
    // 0.5 and 0.625 are exact binary fractions, so they come back unchanged as floats and products
    // with them are easy to work out by hand.
    f.asShotNeutral = { 0.5, 1.0, 0.625 };
    f.colorMatrix1 = { 1.1, -0.2, 0.05, -0.3, 1.2, 0.1, 0.02, 0.1, 0.7 };
    f.colorMatrix2 = { 0.9, -0.25, -0.05, -0.4, 1.2, 0.17, -0.06, 0.18, 0.48 };
    f.noiseProfile = { 2.5e-5, 1.5e-7 };
    f.hasBaselineExposure = true;
    f.baselineExposure = 0.25;
    return f;
}

} // namespace

// Stored samples through linearisation, a per-site black repeat, row and
// column deltas, the white level, the active area and a list-2 gain map give
// exactly the mosaic computed here by hand.
TEST(DngRead, StageTwoMatchesHandComputedMosaic)
{
    // The rows are filled by position, and the members with defaults stand last so that short rows
    // can omit them. A new field belongs at the end with a default; one put in the middle would
    // silently shift the values of the rows below.
    struct Case {
        const char* name;
        int cfa[4];
        bool linearize, deltas, area, gainMap, ljpeg, deflate;
        // Storage and black layout: tiles (0: strips of rowsPerStrip rows),
        // 8-bit samples, one black level for every site.
        int tile = 0, rowsPerStrip = 16;
        bool eightBit = false, oneBlack = false;
    } cases[] = {
        { "rggb_plain", { 0, 1, 1, 2 }, false, false, false, false, false, false },
        { "rggb_all", { 0, 1, 1, 2 }, true, true, true, true, false, false },
        { "grbg_all", { 1, 0, 2, 1 }, true, true, true, true, false, false },
        { "grbg_lin_only", { 1, 0, 2, 1 }, true, false, false, false, false, false },
        { "rggb_all_deflate", { 0, 1, 1, 2 }, true, true, true, true, false, true },
        { "rggb_plain_lossless_jpeg", { 0, 1, 1, 2 }, false, false, false, false, true, false },
        { "grbg_all_lossless_jpeg", { 1, 0, 2, 1 }, true, true, true, true, true, false },
        // Mapped straight from the decoded strips and tiles: odd active-area
        // origins, edge tiles, one-row and whole-image strips, 8-bit samples.
        { "grbg_area_lin", { 1, 0, 2, 1 }, true, false, true, false, false, false },
        { "rggb_area_tiles", { 0, 1, 1, 2 }, false, false, true, false, false, false, 48 },
        { "rggb_area_lin_tiles_deflate", { 0, 1, 1, 2 }, true, false, true, false, false, true, 16 },
        { "rggb_all_tiles", { 0, 1, 1, 2 }, true, true, true, true, false, false, 32 },
        { "rggb_area_strip_rows_1", { 0, 1, 1, 2 }, false, false, true, false, false, false, 0, 1 },
        { "rggb_area_strip_rows_7_deflate", { 0, 1, 1, 2 }, false, false, true, false, false, true, 0, 7 },
        { "rggb_whole_image_strip", { 0, 1, 1, 2 }, true, false, false, false, false, false, 0, 64 },
        { "rggb_area_8bit", { 0, 1, 1, 2 }, false, false, true, false, false, false, 0, 16, true },
        { "rggb_area_8bit_tiles", { 0, 1, 1, 2 }, true, false, true, false, false, false, 16, 16, true },
        { "rggb_area_one_black", { 0, 1, 1, 2 }, false, false, true, false, false, false, 0, 16, false, true },
        { "grbg_area_one_black_deltas", { 1, 0, 2, 1 }, false, true, true, false, false, false, 0, 16, false, true },
        { "rggb_area_one_black_ljpeg", { 0, 1, 1, 2 }, true, false, true, false, true, false, 0, 16, false, true },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DngFixture f = profiledMosaic(k.cfa[0], k.cfa[1], k.cfa[2], k.cfa[3]);
        // Samples stay at 1999 or below because the linearisation table built below has 2000
        // entries, and the check further down indexes that table with the raw sample without a
        // bounds test.
        f.samples = vetest::fixtureSamples(64, 64, 1, 0, k.eightBit ? 255 : 1999, 11);
        f.bps = k.eightBit ? 8 : 16;
        f.losslessJpeg = k.ljpeg;
        f.deflate = k.deflate;
        f.tileWidth = f.tileHeight = k.tile;
        f.rowsPerStrip = k.rowsPerStrip;
        // The curve runs past the white level on purpose: entry 1000 is 2000 + 250 = 2250, entry
        // 1621 is 3898, entry 1622 is 3901 and entry 1999 is 4997. With the table, samples from
        // 1622 up therefore test the upper clamp; without it, the highest sample, 1999, stays
        // below 3900.
        if (k.linearize)
            for (int i = 0; i < 2000; ++i)
                f.linearization.push_back(std::floor(i * 2 + i * i / 4000.0));
        // Four different blacks make a wrong phase visible. The repeat is anchored at the corner
        // of the active area: stored pixel (3, 5) is active pixel (0, 0) and takes 100, where
        // anchoring at the image corner would take 130.
        f.blackDim = { 2, 2 };
        f.black = { 100, 110, 120, 130 };
        if (k.oneBlack)
            f.black = { 115 };
        f.white = { 3900 };
        int top = 0, left = 0, bottom = 64, right = 64;
        if (k.area) {
            // Odd origins shift the pattern phase in both directions, and the resulting size, 59
            // rows by 55 columns, is odd as well, so the last row and column hold incomplete 2x2
            // cells.
            top = 3, left = 5, bottom = 62, right = 60;
            f.activeArea = { double(top), double(left), double(bottom), double(right) };
        }
        const int ah = bottom - top, aw = right - left;
        // One delta per column and per row of the active area, not of the stored image. The cycles
        // of 5 and 3 do not line up with the 2x2 black repeat, so swapped or shifted deltas show
        // up as mismatches.
        if (k.deltas) {
            for (int c = 0; c < aw; ++c)
                f.deltaH.push_back((c % 5) * 1.5);
            for (int r = 0; r < ah; ++r)
                f.deltaV.push_back((r % 3) * 2.0);
        }
        if (k.gainMap) // site (0, 0) of the active area gets half its value
            f.opcodes2 = encodeDngGainMapList({ vetest::uniformGainMap(0, 0, 2, 0.5f, uint32_t(aw), uint32_t(ah)) });
        const std::string path = tmp(std::string("stage2_") + k.name + ".dng");
        ASSERT_TRUE(vetest::writeDngFixture(path, f));

        DNGHelper helper;
        cv::Mat image;
        DNGConfig config;
        // With development off, the reader hands back the single-channel mosaic, which is what the
        // loop below recomputes.
        config.preProcess = false;
        ASSERT_TRUE(helper.loadDNG(path, image, config));
        ASSERT_EQ(image.type(), CV_16UC1);
        ASSERT_EQ(image.rows, ah);
        ASSERT_EQ(image.cols, aw);
        int mismatches = 0;
        for (int r = 0; r < ah; ++r)
            for (int c = 0; c < aw; ++c) {
                // Active-area coordinates go back to the stored image, which is 64 samples wide:
                // with origin (3, 5), pixel (0, 0) is sample 3 * 64 + 5 = 197.
                double x = f.samples[size_t(r + top) * 64 + c + left];
                // The table comes before the black subtraction, so black, deltas and white are all
                // in linearised units.
                if (k.linearize)
                    x = f.linearization[size_t(x)];
                // Both the repeat and the deltas are indexed from the active area's corner. The
                // deltas add to the black level, and the sum is also taken off the white level in
                // the divisor, so a sample at white still maps to 65535.
                const double b = (k.oneBlack ? f.black[0] : f.black[(r % 2) * 2 + c % 2])
                    + (k.deltas ? f.deltaH[c] + f.deltaV[r] : 0.0);
                // Single-precision working values, rounded half to even at the end.
                float v = float((x - b) / (3900 - b) * 65535.0);
                // The gain is applied before the clamp. A linearised 4997 with black 100 gives
                // about 84454, and half of that is 42227; clamping first would give about 32768
                // instead.
                if (k.gainMap && r % 2 == 0 && c % 2 == 0)
                    v = float(v * 0.5);
                // Saturation covers both ends: sample 0 with black 100 comes to about -1725 and
                // becomes 0. A plain case is sample 1000 with black 100: 900 / 3800 * 65535 =
                // 15521.4, so 15521 is expected.
                const int expect = cv::saturate_cast<uint16_t>(v);
                if (std::abs(int(image.at<uint16_t>(r, c)) - expect) > 0)
                    ++mismatches;
            }
        // Mismatches are counted and asserted once per layout, so a broken mapping gives one
        // failure and not thousands.
        EXPECT_EQ(mismatches, 0);
    }
}

// The record: sizes, levels, neutrals, noise, baseline exposure, matrices,
// CFA codes and layouts, and only the first list-3 gain map.
TEST(DngRead, RecordFieldsAndLayouts)
{
    struct Case {
        int cfa[4];
        BayerPatternType pattern;
    } cases[] = {
        { { 0, 1, 1, 2 }, BAYER_RGGB }, { { 1, 0, 2, 1 }, BAYER_GRBG }, { { 2, 1, 1, 0 }, BAYER_BGGR },
        { { 1, 2, 0, 1 }, BAYER_GBRG }, { { 0, 1, 2, 1 }, BAYER_UNKNOWN }, // R G / B G names no layout
    };
    for (const Case& k : cases) {
        DngFixture f = profiledMosaic(k.cfa[0], k.cfa[1], k.cfa[2], k.cfa[3]);
        // A 3 x 4 grid whose spacings span the whole image: 2 * 0.5 = 1 down and 3 * 1/3 = 1
        // across. Rows and columns differ in number, so a transposed map fails the size checks.
        DngGainMapOpcode first;
        first.pointsV = 3;
        first.pointsH = 4;
        first.spacingV = 0.5;
        first.spacingH = 1.0 / 3;
        first.mapPlanes = 3;
        first.planes = 3;
        // Gains are stored point by point along each row, with the planes of a point side by side.
        // Point i holds 1 + i/100, 1.5 and 2 - i/100, so both the point and the plane can be told
        // from a value.
        for (int i = 0; i < 3 * 4; ++i)
            first.gains.insert(first.gains.end(), { 1.0f + i * 0.01f, 1.5f, 2.0f - i * 0.01f });
        // This second map has another shape and a gain of 9; if it replaced the first one or was
        // merged into it, the checks on the record's gain map would fail.
        DngGainMapOpcode second = vetest::uniformGainMap(0, 0, 1, 9.0f, 64, 64);
        f.opcodes3 = encodeDngGainMapList({ first, second });
        const std::string path = tmp("record.dng");
        ASSERT_TRUE(vetest::writeDngFixture(path, f));
        // The capture is created before the parse and anew for each layout, so the warning checked
        // below can come only from this file.
        LoggerCapture log;
        DNGHelper helper;
        ASSERT_TRUE(helper.parseDNGInfo(path));
        const DNGInfo& info = helper.getDNGInfo();
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 64);
        EXPECT_EQ(info.blackLevel, 100);
        EXPECT_EQ(info.whiteLevel, 4000);
        EXPECT_FLOAT_EQ(info.cameraNeutralR, 0.5f);
        EXPECT_FLOAT_EQ(info.cameraNeutralB, 0.625f);
        EXPECT_FLOAT_EQ(info.baselineExposure, 0.25f);
        // Floats near 2.5e-5 are about 1.8e-12 apart, so this tolerance allows little more than
        // the rounding to single precision.
        EXPECT_NEAR(info.noiseScale, 2.5e-5, 1e-12);
        EXPECT_NEAR(info.noiseOffset, 1.5e-7, 1e-14);
        ASSERT_EQ(info.colorMatrix2.size(), 9u);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(info.colorMatrix1[i], f.colorMatrix1[i], 1e-4);
            EXPECT_NEAR(info.colorMatrix2[i], f.colorMatrix2[i], 1e-4);
        }
        EXPECT_EQ(info.bayerPattern, k.pattern);
        // The colour codes are kept row by row, so [1][0] is the third code. They are recorded
        // even when the four together name no layout.
        EXPECT_EQ(info.cfaColors[1][0], k.cfa[2]);
        // Comparing the two conditions checks both directions: the unknown layout has to be
        // reported, and the four known ones must not be.
        EXPECT_EQ(log.saw("Illegal bayer type"), k.pattern == BAYER_UNKNOWN);
        ASSERT_EQ(info.gainmap.type(), CV_32FC3);
        ASSERT_EQ(info.gainmap.rows, 3);
        ASSERT_EQ(info.gainmap.cols, 4);
        const cv::Vec3f g = info.gainmap.at<cv::Vec3f>(1, 2); // point 6: plane 0 goes to channel 2
        EXPECT_FLOAT_EQ(g[2], 1.06f);
        EXPECT_FLOAT_EQ(g[1], 1.5f);
        EXPECT_FLOAT_EQ(g[0], 1.94f);
    }
}

// A helper reused for a second file starts from the initial record.
TEST(DngRead, SecondParseInheritsNothing)
{
    DngFixture a = profiledMosaic(0, 1, 1, 2);
    a.opcodes3 = encodeDngGainMapList({ vetest::uniformGainMap(0, 0, 1, 1.5f, 64, 64) });
    // The second file sets no neutrals, noise, matrices or opcode lists. What the record shows for
    // them afterwards is therefore either the initial value or something left over from the first
    // file.
    DngFixture b;
    b.samples = vetest::fixtureSamples(64, 64, 1, 0, 60000, 3);
    b.cfa[0][0] = 0;
    b.cfa[0][1] = 1;
    b.cfa[1][0] = 2; // no layout
    b.cfa[1][1] = 1;
    ASSERT_TRUE(vetest::writeDngFixture(tmp("a.dng"), a));
    ASSERT_TRUE(vetest::writeDngFixture(tmp("b.dng"), b));
    DNGHelper helper;
    ASSERT_TRUE(helper.parseDNGInfo(tmp("a.dng")));
    // Shows that the first parse did fill the gain map; without this, the check for an empty map
    // after the second parse would prove nothing.
    ASSERT_FALSE(helper.getDNGInfo().gainmap.empty());
    ASSERT_TRUE(helper.parseDNGInfo(tmp("b.dng")));
    const DNGInfo& info = helper.getDNGInfo();
    // Initial values of the record: neutrals 1, noise 0, and no matrices or gain map.
    EXPECT_FLOAT_EQ(info.cameraNeutralR, 1.0f);
    EXPECT_FLOAT_EQ(info.cameraNeutralB, 1.0f);
    EXPECT_EQ(info.noiseScale, 0.0f);
    EXPECT_EQ(info.bayerPattern, BAYER_UNKNOWN);
    EXPECT_TRUE(info.gainmap.empty());
    EXPECT_TRUE(info.colorMatrix2.empty());
}

// Linear (three-channel) and enhanced images.
TEST(DngRead, LinearAndEnhancedImages)
{
    DngFixture lin;
    lin.spp = 3;
    // The samples cover the full 16-bit range and the test sets no levels, so the reader has to
    // return them unchanged apart from the channel order.
    lin.samples = vetest::fixtureSamples(64, 64, 3, 0, 65535, 5);
    ASSERT_TRUE(vetest::writeDngFixture(tmp("linear.dng"), lin));
    DNGHelper helper;
    cv::Mat image;
    DNGConfig config;
    config.preProcess = false;
    ASSERT_TRUE(helper.loadDNG(tmp("linear.dng"), image, config));
    EXPECT_EQ(helper.getDNGInfo().bayerPattern, BAYER_NONE);
    ASSERT_EQ(image.type(), CV_16UC3);
    const cv::Vec3w px = image.at<cv::Vec3w>(10, 20);
    // Three interleaved samples per pixel: (10 * 64 + 20) * 3 = 1980 is the red one. The file
    // stores red first and the matrix blue first, so channel 0 is compared with sample 1982.
    const size_t i = (size_t(10) * 64 + 20) * 3;
    EXPECT_EQ(px[0], lin.samples[i + 2]); // blue first
    EXPECT_EQ(px[2], lin.samples[i]);

    DngFixture enh;
    enh.spp = 3;
    enh.enhanced = true;
    // One black level serves the three planes while each plane has its own white, so the ranges
    // are 8000, 16000 and 32000. A reader that used the first white for every plane would fail on
    // the last pixel.
    enh.black = { 1000 };
    enh.white = { 9000, 17000, 33000 };
    enh.samples.assign(64 * 64 * 3, 0);
    // (row 0) at black, at each plane's white, above it, halfway on plane 2.
    const uint16_t row0[] = { 1000, 1000, 1000, 9000, 17000, 33000, 10000, 20000, 40000, 0, 0, 17000 };
    // The twelve values are the first four pixels; the rest of the image stays 0, below black.
    std::copy(std::begin(row0), std::end(row0), enh.samples.begin());
    ASSERT_TRUE(vetest::writeDngFixture(tmp("enhanced.dng"), enh));
    ASSERT_TRUE(helper.loadDNG(tmp("enhanced.dng"), image, config));
    EXPECT_EQ(helper.getDNGInfo().bayerPattern, BAYER_NONE);
    ASSERT_EQ(image.type(), CV_16UC3);
    EXPECT_EQ(image.at<cv::Vec3w>(0, 0), cv::Vec3w(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3w>(0, 1), cv::Vec3w(65535, 65535, 65535));
    // Values above white clamp to 65535; they must not wrap around.
    EXPECT_EQ(image.at<cv::Vec3w>(0, 2), cv::Vec3w(65535, 65535, 65535));
    // (17000 - 1000) / 32000 is one half, or 32767.5, and the cast cuts it to 32767. This differs
    // from the mosaic check above, where rounding half to even would give 32768.
    EXPECT_EQ(image.at<cv::Vec3w>(0, 3)[0], uint16_t(float(16000) / 32000 * 65535)); // plane 2 is blue
}

// Development on request gives the chain's BGR image of the same size.
TEST(DngRead, DevelopedOnRequest)
{
    DngFixture f = profiledMosaic(0, 1, 1, 2);
    ASSERT_TRUE(vetest::writeDngFixture(tmp("develop.dng"), f));
    DNGHelper helper;
    cv::Mat image;
    DNGConfig config;
    config.preProcess = true;
    config.demosaicType = 0;
    ASSERT_TRUE(helper.loadDNG(tmp("develop.dng"), image, config));
    ASSERT_EQ(image.type(), CV_16UC3);
    EXPECT_EQ(image.size(), cv::Size(64, 64));
    cv::Mat mosaic, expected;
    // The same file is loaded again undeveloped, which also leaves its record in the helper.
    // applyPreProcess then gets that mosaic and that record, so the two routes can be compared
    // sample for sample.
    config.preProcess = false;
    ASSERT_TRUE(helper.loadDNG(tmp("develop.dng"), mosaic, config));
    config.preProcess = true;
    RawProcessor::applyPreProcess(mosaic, expected, helper.getDNGInfo(), config);
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0);
}

// Template write of a mosaic: our reader gives the samples back, LibRaw's
// unprocessed_raw gives the same raw values, exiv2 sees GPano and the comment, the
// preview's longer side is 1920.
TEST(DngWrite, MosaicRoundTripThroughReaderAndTools)
{
    // The template has a GRBG layout and a list-3 gain map: the layout should appear in the
    // output, the map should not.
    DngFixture t = profiledMosaic(1, 0, 2, 1);
    t.opcodes3 = encodeDngGainMapList({ vetest::uniformGainMap(0, 0, 1, 1.5f, 64, 64) });
    ASSERT_TRUE(vetest::writeDngFixture(tmp("template.dng"), t));
    // The image size differs from the 64 x 64 template on purpose, so the width and height read
    // back must come from the image.
    cv::Mat mosaic(500, 1000, CV_16UC1);
    // The upper bound of randu is exclusive, so 65536 lets the largest sample, 65535, occur.
    cv::randu(mosaic, 0, 65536);
    // A cv::Mat copy shares its pixels, so a deep clone is needed to notice a writer that changes
    // the caller's image.
    const cv::Mat before = mosaic.clone();
    const std::string out = tmp("mosaic_out.dng");
    DNGHelper writer;
    writer.setGPanoXMP({ { "UsePanoramaViewer", "True" }, { "FullPanoWidthPixels", "1000" } });
    writer.setImageUserComment("made by the studio");
    writer.setImageDescription("a test frame");
    DNGConfig config;
    ASSERT_TRUE(writer.writeDNG(tmp("template.dng"), out, mosaic, config));
    EXPECT_EQ(cv::norm(mosaic, before, cv::NORM_INF), 0.0);

    DNGHelper reader;
    cv::Mat back;
    config.preProcess = false;
    ASSERT_TRUE(reader.loadDNG(out, back, config));
    // An exact match is possible because the output declares black 0 and white 65535, which makes
    // the reader's level mapping the identity.
    EXPECT_EQ(cv::norm(back, mosaic, cv::NORM_INF), 0.0);
    const DNGInfo& info = reader.getDNGInfo();
    EXPECT_EQ(info.width, 1000);
    EXPECT_EQ(info.height, 500);
    EXPECT_EQ(info.blackLevel, 0);
    EXPECT_EQ(info.whiteLevel, 65535);
    EXPECT_EQ(info.bayerPattern, BAYER_GRBG);
    EXPECT_FLOAT_EQ(info.cameraNeutralR, 0.5f);
    EXPECT_FLOAT_EQ(info.cameraNeutralB, 0.625f);
    EXPECT_FLOAT_EQ(info.baselineExposure, 0.25f);
    EXPECT_NEAR(info.noiseScale, 2.5e-5, 1e-12);
    ASSERT_EQ(info.colorMatrix2.size(), 9u);
    EXPECT_NEAR(info.colorMatrix2[4], 1.2, 1e-4);
    EXPECT_TRUE(info.gainmap.empty()); // the template's opcode lists are not carried over

    // libtiff opens a file at its first directory. Here that is the preview, marked by subfile
    // type 1 (reduced resolution), not the 1000 x 500 mosaic.
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // Starting from 0 makes a missing tag fail the checks below, since TIFFGetField leaves the
    // variable alone when the tag is absent.
    uint32_t pw = 0, ph = 0, type = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &pw);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &ph);
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
    // libtiff hands out a pointer into its own memory, which is gone after TIFFClose, so the text
    // is compared before the file is closed.
    char* desc = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &desc);
    EXPECT_EQ(std::string(desc ? desc : ""), "a test frame");
    TIFFClose(tif);
    // The longer side goes from 1000 to 1920, a factor of 1.92, and 500 * 1.92 = 960.
    EXPECT_EQ(pw, 1920u);
    EXPECT_EQ(ph, 960u);
    EXPECT_EQ(type, 1u);

    if (toolPresent("unprocessed_raw")) { // LibRaw's raw-value dump
        ASSERT_EQ(std::system(("unprocessed_raw '" + out + "' > /dev/null 2>&1").c_str()), 0);
        // The tool puts its dump beside the input, with .pgm added to the full name. A dump that
        // cannot be read gives an empty matrix and stops at the size check.
        const cv::Mat libraw = readPgm16(out + ".pgm");
        ASSERT_EQ(libraw.size(), mosaic.size());
        EXPECT_EQ(cv::norm(libraw, mosaic, cv::NORM_INF), 0.0);
    }
    if (toolPresent("exiv2")) {
        const std::string pa = runTool("exiv2 -pa '" + out + "' 2>/dev/null");
        EXPECT_NE(pa.find("Xmp.GPano.UsePanoramaViewer"), std::string::npos) << pa;
        EXPECT_NE(pa.find("Xmp.GPano.FullPanoWidthPixels"), std::string::npos);
        EXPECT_NE(pa.find("made by the studio"), std::string::npos);
        EXPECT_NE(pa.find("Exif.Image.DNGVersion"), std::string::npos);
    }
    if (toolPresent("tiffinfo")) {
        const std::string ti = runTool("tiffinfo '" + out + "' 2>&1");
        EXPECT_NE(ti.find("Image Width: 1920 Image Length: 960"), std::string::npos) << ti;
    }
}

// A 16-bit RGB image over a mosaic template: RGB data with the neutrals
// multiplied back, matrices kept, the caller's image untouched, dcraw_emu
// decodes it; a gain map to write lands in list 3 or (per site) in list 2.
TEST(DngWrite, RgbOverMosaicTemplate)
{
    DngFixture t = profiledMosaic(0, 1, 1, 2);
    ASSERT_TRUE(vetest::writeDngFixture(tmp("template_rgb.dng"), t));
    cv::Mat rgb(40, 80, CV_16UC3);
    cv::randu(rgb, 0, 30000);
    const cv::Mat before = rgb.clone();
    const std::string out = tmp("rgb_out.dng");
    DNGHelper writer;
    cv::Mat gains(3, 3, CV_32FC3, cv::Scalar(1.25f, 1.5f, 2.0f));
    writer.setGainMap(gains);
    DNGConfig config;
    // With normalisation off, red and blue are written multiplied by the template's neutrals; the
    // loop below checks this.
    config.normalizeRBGain = false;
    ASSERT_TRUE(writer.writeDNG(tmp("template_rgb.dng"), out, rgb, config));
    EXPECT_EQ(cv::norm(rgb, before, cv::NORM_INF), 0.0);

    DNGHelper reader;
    cv::Mat back;
    config.preProcess = false;
    ASSERT_TRUE(reader.loadDNG(out, back, config));
    ASSERT_EQ(back.type(), CV_16UC3);
    int bad = 0;
    for (int r = 0; r < rgb.rows; ++r)
        for (int c = 0; c < rgb.cols; ++c) {
            const cv::Vec3w s = rgb.at<cv::Vec3w>(r, c), d = back.at<cv::Vec3w>(r, c);
            // Channel 0 is blue and takes 0.625, channel 2 is red and takes 0.5: 10000 becomes
            // 6250 and 5000. One step of difference is allowed for rounding. Green has a neutral
            // of 1 and must match exactly.
            bad += std::abs(int(d[0]) - int(std::lround(s[0] * 0.625))) > 1;
            bad += d[1] != s[1];
            bad += std::abs(int(d[2]) - int(std::lround(s[2] * 0.5))) > 1;
        }
    EXPECT_EQ(bad, 0);
    const DNGInfo& info = reader.getDNGInfo();
    // The output is three-channel although the template is a mosaic: the pattern follows the
    // image, while the matrices below come from the template.
    EXPECT_EQ(info.bayerPattern, BAYER_NONE);
    ASSERT_EQ(info.colorMatrix1.size(), 9u);
    EXPECT_NEAR(info.colorMatrix1[0], 1.1, 1e-4);
    ASSERT_EQ(info.gainmap.type(), CV_32FC3);
    EXPECT_EQ(info.gainmap.at<cv::Vec3f>(2, 2), cv::Vec3f(1.25f, 1.5f, 2.0f));
    if (toolPresent("dcraw_emu")) {
        EXPECT_EQ(std::system(("dcraw_emu -4 '" + out + "' > /dev/null 2>&1").c_str()), 0);
        struct stat st;
        // Besides the exit status, the decoded picture has to exist; the tool names it by adding
        // .ppm to the input name.
        EXPECT_EQ(::stat((out + ".ppm").c_str(), &st), 0);
    }

    // Per-site list-2 gain map over a mosaic: the reader applies it.
    cv::Mat mosaic(32, 32, CV_16UC1, cv::Scalar(20000));
    DNGHelper siteWriter;
    siteWriter.setGainMap(gains);
    // The same gains now go to list 2, which the reader applies while it loads the image, so they
    // show in the samples and not in the record.
    siteWriter.setGainMapList(2);
    const std::string out2 = tmp("list2_out.dng");
    ASSERT_TRUE(siteWriter.writeDNG(tmp("template_rgb.dng"), out2, mosaic, config));
    ASSERT_TRUE(reader.loadDNG(out2, back, config));
    // 20000 times the gains 2, 1.5 and 1.25 of channels 2, 1 and 0. All three products stay below
    // 65535, so no clamp hides a wrong gain.
    EXPECT_EQ(back.at<uint16_t>(0, 0), 40000); // red site: channel 2
    EXPECT_EQ(back.at<uint16_t>(0, 1), 30000); // green
    EXPECT_EQ(back.at<uint16_t>(1, 1), 25000); // blue: channel 0
    EXPECT_TRUE(reader.getDNGInfo().gainmap.empty());
}

// Writes an RGB image without a template, so the neutrals come from the arguments and the matrices
// from the writer itself.
TEST(DngWrite, LinearDngReadsBack)
{
    cv::Mat rgb(30, 50, CV_16UC3);
    cv::randu(rgb, 0, 65536);
    DNGHelper writer;
    ASSERT_TRUE(writer.writeLinearDNG(rgb, 0.45f, 0.7f, tmp("linear_out.dng")));
    DNGHelper reader;
    cv::Mat back;
    DNGConfig config;
    config.preProcess = false;
    ASSERT_TRUE(reader.loadDNG(tmp("linear_out.dng"), back, config));
    cv::Mat asBgr;
    // The writer takes red first and the reader returns blue first, so the source is swapped
    // before the exact comparison.
    cv::cvtColor(rgb, asBgr, cv::COLOR_RGB2BGR);
    EXPECT_EQ(cv::norm(back, asBgr, cv::NORM_INF), 0.0);
    const DNGInfo& info = reader.getDNGInfo();
    EXPECT_FLOAT_EQ(info.cameraNeutralR, 0.45f);
    EXPECT_FLOAT_EQ(info.cameraNeutralB, 0.7f);
    ASSERT_EQ(info.colorMatrix1.size(), 9u);
    // Index 5 is row 1, column 2, and index 8 below is row 2, column 2, counted from 0 in a
    // row-major 3 x 3 matrix. These are the writer's own matrices, so changing them there means
    // changing these numbers.
    EXPECT_NEAR(info.colorMatrix1[5], 0.545, 1e-4);
    EXPECT_NEAR(info.colorMatrix2[8], 0.4831, 1e-4);
}

// Failed writes return false with a log line and leave the existing output.
TEST(DngWrite, FailuresKeepTheExistingFile)
{
    DngFixture t = profiledMosaic(0, 1, 1, 2);
    ASSERT_TRUE(vetest::writeDngFixture(tmp("template_f.dng"), t));
    const std::string out = tmp("keep.dng");
    // Four known bytes stand at the output name. Comparing them after each attempt shows whether a
    // failed write truncated, replaced or removed the file.
    vetest::writeFileBytes(out, { 'k', 'e', 'e', 'p' });
    cv::Mat mosaic(16, 16, CV_16UC1, cv::Scalar(5));
    cv::Mat eight(16, 16, CV_8UC1, cv::Scalar(5));
    // The second row names the output file itself as its template, so that case also shows that
    // reading a bad template leaves the file as it was.
    struct Case {
        const char* name;
        std::string templ;
        cv::Mat image;
        cv::Mat gainmap;
    } cases[] = {
        { "missing template", tmp("no_such.dng"), mosaic, {} },
        { "template not a DNG", out, mosaic, {} },
        { "8-bit image", tmp("template_f.dng"), eight, {} },
        { "one-row gain map", tmp("template_f.dng"), mosaic, cv::Mat(1, 4, CV_32FC3, cv::Scalar::all(1)) },
        { "one-channel gain map", tmp("template_f.dng"), mosaic, cv::Mat(3, 3, CV_32FC1, cv::Scalar::all(1)) },
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        LoggerCapture log;
        DNGHelper writer;
        // An empty matrix in the table means that no gain map is set at all, so the first three
        // cases fail for their own reason.
        if (!k.gainmap.empty())
            writer.setGainMap(k.gainmap);
        EXPECT_FALSE(writer.writeDNG(k.templ, out, k.image, DNGConfig()));
        EXPECT_FALSE(log.take().empty());
        EXPECT_EQ(vetest::readFileBytes(out), std::vector<uint8_t>({ 'k', 'e', 'e', 'p' }));
    }
    DNGHelper writer;
    EXPECT_FALSE(writer.writeLinearDNG(eight, 1, 1, out));
    // The folder in this path does not exist, so the failure comes from creating the file and not
    // from the image.
    EXPECT_FALSE(writer.writeLinearDNG(cv::Mat(4, 4, CV_16UC3), 1, 1, tmp("no_dir/x.dng")));
    EXPECT_EQ(vetest::readFileBytes(out), std::vector<uint8_t>({ 'k', 'e', 'e', 'p' }));
}

// A DNG is written whole beside its name, metadata and all, and renamed over
// it: a link at the name (to a user's file, to nothing) is replaced by the
// DNG, one beside the name is never taken for the file being written, and
// what they named stays as it was.
TEST(DngWrite, ALinkAtTheNameIsReplacedNeverWrittenThrough)
{
    DngFixture t = profiledMosaic(0, 1, 1, 2);
    ASSERT_TRUE(vetest::writeDngFixture(tmp("template_l.dng"), t));
    const std::string users = tmp("users_notes.txt");
    vetest::writeFileBytes(users, { 'n', 'o', 't', 'e', 's' });
    const std::string made = tmp("made_by_link.dng");
    // The second link must point at nothing. A file left by an earlier run would turn the dangling
    // case into a copy of the first one.
    std::remove(made.c_str());
    const std::string targets[] = { users, made };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const std::string out = tmp("linked_out.dng");
        // symlink fails when the name already exists, so leftovers go first. A missing file makes
        // remove fail, which does not matter here.
        std::remove(out.c_str());
        ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
        // And one at a name beside it that a writer might take for its own.
        const std::string beside = out + ".part-" + std::to_string(::getpid());
        std::remove(beside.c_str());
        ASSERT_EQ(::symlink(target.c_str(), beside.c_str()), 0);
        cv::Mat mosaic(32, 32, CV_16UC1, cv::Scalar(1234));
        DNGHelper writer;
        writer.setGPanoXMP({ { "ProjectionType", "equirectangular" } });
        writer.setImageUserComment("through no link");
        ASSERT_TRUE(writer.writeDNG(tmp("template_l.dng"), out, mosaic, DNGConfig()));
        struct stat st;
        // lstat looks at the name itself. stat would follow a link that still stands and report
        // its target as a regular file, so the check below could pass wrongly.
        ASSERT_EQ(::lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link still stands";
        DNGHelper reader;
        cv::Mat back;
        DNGConfig raw;
        raw.preProcess = false;
        ASSERT_TRUE(reader.loadDNG(out, back, raw));
        EXPECT_EQ(cv::norm(back, mosaic, cv::NORM_INF), 0.0);
        // Finding the comment and the panorama field in the same file shows that the metadata step
        // also kept to the new file and did not go through either link.
        if (toolPresent("exiv2")) {
            const std::string pa = runTool("exiv2 -pa '" + out + "' 2>/dev/null");
            EXPECT_NE(pa.find("through no link"), std::string::npos) << pa;
            EXPECT_NE(pa.find("Xmp.GPano.ProjectionType"), std::string::npos) << pa;
        }
        std::remove(out.c_str());
        std::remove(beside.c_str());
    }
    EXPECT_EQ(vetest::readFileBytes(users), std::vector<uint8_t>({ 'n', 'o', 't', 'e', 's' }));
    struct stat st;
    // Success here is lstat failing: nothing may have been created at the place the dangling link
    // pointed to.
    EXPECT_NE(::lstat(made.c_str(), &st), 0) << "a dangling link's target was made";
}

// In an append-only folder (`chattr +a`) on an ext4 volume of its own, which
// lets nothing in it be renamed or removed, a DNG to a new name is written
// whole (metadata and all) without a name and named once done; one that
// fails (no room for it on the volume) leaves no file at all, and so does one
// over a taken name, refused before anything is made.
TEST(DngWrite, AnAppendOnlyFolderKeepsNoFileOfAFailedDng)
{
    DngFixture t = profiledMosaic(0, 1, 1, 2);
    const std::string templ = tmp("template_a.dng");
    ASSERT_TRUE(vetest::writeDngFixture(templ, t));
    const std::string volume = tmp("append_volume");
    ::mkdir(volume.c_str(), 0755);
    // A fatal assertion inside the lambda returns from the lambda alone, so the test goes on after
    // this call. The outcome is therefore handed back in run and checked at the end.
    const fixtures::SmallDiskRun run = fixtures::withAppendOnlyFolders(volume, tmp("append_volume.img"), 24 << 10, [&] {
        const std::string album = volume + "/album";
        ASSERT_EQ(::mkdir(album.c_str(), 0755), 0);
        // The name is taken before the folder becomes append-only. The later write to it would
        // need to replace an entry, which such a folder does not allow.
        vetest::writeFileBytes(album + "/taken.dng", { 't', 'a', 'k', 'e', 'n' });
        ASSERT_TRUE(fixtures::makeAppendOnly(album)) << std::strerror(errno);
        cv::Mat mosaic(32, 32, CV_16UC1, cv::Scalar(1234));
        DNGHelper writer;
        writer.setImageUserComment("in an append-only folder");
        ASSERT_TRUE(writer.writeDNG(templ, album + "/new.dng", mosaic, DNGConfig()));
        DNGHelper reader;
        cv::Mat back;
        DNGConfig raw;
        raw.preProcess = false;
        ASSERT_TRUE(reader.loadDNG(album + "/new.dng", back, raw));
        EXPECT_EQ(cv::norm(back, mosaic, cv::NORM_INF), 0.0);
        EXPECT_FALSE(DNGHelper().writeDNG(templ, album + "/taken.dng", mosaic, DNGConfig()));
        EXPECT_EQ(vetest::readFileBytes(album + "/taken.dng"), std::vector<uint8_t>({ 't', 'a', 'k', 'e', 'n' }));
        // Larger than the room left (on the volume of its own).
        struct statvfs room;
        ASSERT_EQ(::statvfs(album.c_str(), &room), 0);
        const uint64_t free = uint64_t(room.f_bavail) * room.f_frsize;
        // A square of 16-bit samples with this side outgrows the free space. With 20,000,000 bytes
        // free the side is 3162 + 64 = 3226, and 3226 * 3226 * 2 = 20,814,152 bytes.
        const int side = int(std::sqrt(double(free) / 2.0)) + 64;
        // Limits the image to 64 MiB. On a volume with more room the full-disk step is left out,
        // so that the test does not allocate and write a huge image.
        if (uint64_t(side) * side * 2 < (uint64_t(64) << 20)) {
            cv::Mat large(side, side, CV_16UC1);
            // Random samples leave compression next to nothing to save, so the file cannot shrink
            // into the room that is left.
            cv::randu(large, 0, 65535);
            EXPECT_FALSE(DNGHelper().writeDNG(templ, album + "/full.dng", large, DNGConfig()));
            struct stat st;
            EXPECT_NE(::lstat((album + "/full.dng").c_str(), &st), 0) << "a DNG that failed left a file";
        }
        DIR* dir = ::opendir(album.c_str());
        ASSERT_NE(dir, nullptr);
        std::vector<std::string> names;
        // Skips the entries "." and ".." but keeps other names with a leading dot, so a hidden
        // temporary file would be listed too.
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && std::string(entry->d_name) != ".."))
                names.push_back(entry->d_name);
        ::closedir(dir);
        // readdir gives the names in no fixed order, so they are sorted for the comparison.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, std::vector<std::string>({ "new.dng", "taken.dng" })) << "something was left";
    });
    // An environment that cannot provide such a volume skips the test; any other result has to be
    // Passed.
    if (run == fixtures::SmallDiskRun::NoSmallDisk)
        GTEST_SKIP() << "no append-only folder can be made here (see the reason above)";
    EXPECT_EQ(run, fixtures::SmallDiskRun::Passed);
}

// Files that are no DNG or lie about themselves: false and a log line.
TEST(DngHostile, BadFilesAreRefused)
{
    DngFixture good = profiledMosaic(0, 1, 1, 2);
    std::vector<std::pair<std::string, DngFixture>> cases;
    DngFixture plain = good;
    plain.dngVersion = false;
    cases.push_back({ "plain TIFF", plain });
    DngFixture lyingCount = good;
    // The list starts with a big-endian count, here 9, but only four more bytes follow, too few
    // for even one opcode header.
    lyingCount.opcodes2 = { 0, 0, 0, 9, 0, 0, 0, 1 };
    cases.push_back({ "opcode count past the end", lyingCount });
    DngFixture lyingBytes = good;
    lyingBytes.opcodes2 = vetest::opcodeListOf(9, 0, std::vector<uint8_t>(80, 0));
    // After the list's count come id, version, flags and byte count, four bytes each, so byte 19
    // is the low byte of the byte count. It turns 80 into 255 while 80 bytes are present.
    lyingBytes.opcodes2[19] = 0xff; // byte count 0x...ff beyond the data
    cases.push_back({ "opcode byte count past the end", lyingBytes });
    DngFixture bigMap = good;
    DngGainMapOpcode m = vetest::uniformGainMap(0, 0, 1, 1.0f, 64, 64);
    std::vector<uint8_t> mapBytes = encodeDngGainMap(m);
    mapBytes[35] = 0x7f; // MapPointsH 127 for 4 gains
    bigMap.opcodes2 = vetest::opcodeListOf(9, 0, mapBytes);
    cases.push_back({ "gain map larger than its bytes", bigMap });
    DngFixture mapInList3 = good;
    // The same bytes in list 3 take the other route: that list belongs to the record, while list 2
    // is applied with the image.
    mapInList3.opcodes3 = vetest::opcodeListOf(9, 0, mapBytes);
    cases.push_back({ "list-3 gain map larger than its bytes", mapInList3 });
    DngFixture mandatory = good;
    // Flags 0 mark the opcode as mandatory, so a reader that does not know it has to refuse the
    // file. With flag bit 0 set, as in the optional case further down, it may skip it.
    mandatory.opcodes2 = vetest::opcodeListOf(4, 0, std::vector<uint8_t>(8, 0));
    cases.push_back({ "mandatory unknown opcode", mandatory });
    DngFixture badArea = good;
    // The bottom edge, 100, lies beyond the 64 stored rows.
    badArea.activeArea = { 0, 0, 100, 64 };
    cases.push_back({ "active area outside", badArea });
    DngFixture flatWhite = good;
    // White 50 under black 100 would make the divisor white minus black negative.
    flatWhite.white = { 50 };
    cases.push_back({ "white below black", flatWhite });
    for (auto& k : cases) {
        SCOPED_TRACE(k.first);
        const std::string path = tmp("hostile.dng");
        // The fixture writer accepts each of these files, so a refusal below comes from the
        // reader.
        ASSERT_TRUE(vetest::writeDngFixture(path, k.second));
        LoggerCapture log;
        DNGHelper helper;
        cv::Mat image;
        DNGConfig config;
        config.preProcess = false;
        EXPECT_FALSE(helper.loadDNG(path, image, config));
        EXPECT_TRUE(image.empty());
        EXPECT_FALSE(log.take().empty());
    }
    // An optional unknown opcode is skipped with a warning.
    DngFixture optional = good;
    optional.opcodes2 = vetest::opcodeListOf(4, 1, std::vector<uint8_t>(8, 0));
    ASSERT_TRUE(vetest::writeDngFixture(tmp("optional.dng"), optional));
    LoggerCapture log;
    DNGHelper helper;
    cv::Mat image;
    DNGConfig config;
    config.preProcess = false;
    EXPECT_TRUE(helper.loadDNG(tmp("optional.dng"), image, config));
    EXPECT_TRUE(log.saw("optional opcode 4"));

    // A width x height the file cannot hold, garbage, an empty file.
    TIFF* tif = TIFFOpen(tmp("huge.dng").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, "\x01\x04\x00\x00");
    // The header claims 20000 x 20000 samples of 16 bits, 800,000,000 bytes, while the single
    // strip written below holds 40,000.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 20000u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20000u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);
    // One row per strip makes 20,000 strips, and strip 0 is the one that gets data.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    std::vector<uint16_t> row(20000, 1);
    TIFFWriteEncodedStrip(tif, 0, row.data(), tmsize_t(row.size() * 2));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    // 0x49 is the letter I, so the file opens with II, the little-endian TIFF mark, and then fails
    // on the magic number 42 that should follow.
    vetest::writeFileBytes(tmp("garbage.dng"), std::vector<uint8_t>(300, 0x49));
    vetest::writeFileBytes(tmp("empty.dng"), {});
    for (const char* name : { "huge.dng", "garbage.dng", "empty.dng", "missing.dng" }) {
        SCOPED_TRACE(name);
        LoggerCapture log2;
        DNGHelper h;
        cv::Mat img;
        EXPECT_FALSE(h.loadDNG(tmp(name), img, config));
        // The record-only path has to refuse these files as well, and it runs on a helper whose
        // load has just failed.
        EXPECT_FALSE(h.parseDNGInfo(tmp(name)));
        EXPECT_TRUE(img.empty());
        EXPECT_TRUE(log2.saw("dng_error_bad_format"));
    }
}

// Counts that wrap or overflow when multiplied, and levels no 32-bit record
// field holds: refused with a log line, never a crash or an exception.
TEST(DngHostile, OverflowingCountsAndLevelsAreRefused)
{
    DngFixture good = profiledMosaic(0, 1, 1, 2);
    // Width, height and the samples below are changed together, because the fixture needs as many
    // samples as the image has pixels.
    good.width = good.height = 8;
    good.withPreview = false;
    good.samples = vetest::fixtureSamples(8, 8, 1, 200, 3800, 3);
    // A GainMap header whose dimensions multiply past 64 bits: 2^31 x 2^31 x 4
    // points is 0 in 64-bit arithmetic, and the map carries no gains at all.
    auto wrappingMap = [] {
        DngGainMapOpcode m = vetest::uniformGainMap(0, 0, 1, 1.0f, 8, 8);
        m.pointsV = m.pointsH = 0x80000000u;
        m.mapPlanes = 4;
        m.spacingV = m.spacingH = 1.0;
        // With no gains, the stored number, 0, equals the wrapped product. A reader that
        // multiplies without an overflow check would find the two in agreement.
        m.gains.clear();
        return encodeDngGainMap(m);
    };
    // Changes one aspect of an otherwise valid map. The parameter is a plain function pointer, so
    // the lambdas passed in cannot capture anything.
    auto mapWith = [](void (*change)(DngGainMapOpcode&)) {
        DngGainMapOpcode m = vetest::uniformGainMap(0, 0, 1, 1.0f, 8, 8);
        change(m);
        return encodeDngGainMap(m);
    };
    // The expected log text is part of each row, so a case passes only when the file is refused
    // with that message and not merely for some other reason. Map rows keep valid levels, and
    // level rows carry no map.
    const struct {
        const char* name;
        int list; // opcode list of the map, 0: none
        std::vector<uint8_t> map;
        std::vector<double> black, white;
        const char* logged;
    } cases[] = {
        { "wrapping map in list 2", 2, wrappingMap(), { 100 }, { 4000 }, "exceeds its" },
        { "wrapping map in list 3", 3, wrappingMap(), { 100 }, { 4000 }, "exceeds its" },
        { "2^32 points of one plane", 2,
            mapWith([](DngGainMapOpcode& m) { m.pointsV = m.pointsH = 0x10000u; }), { 100 }, { 4000 }, "exceeds its" },
        { "2^30 planes of 4 points", 3, mapWith([](DngGainMapOpcode& m) { m.mapPlanes = 0x40000000u; }), { 100 },
            { 4000 }, "exceeds its" },
        { "plane range past 32 bits", 2,
            mapWith([](DngGainMapOpcode& m) {
                // In 32 bits 0xffffffff + 2 wraps to 1, so an end-of-range test on the wrapped sum
                // would find the range small.
                m.plane = 0xffffffffu;
                m.planes = 2;
            }),
            { 100 }, { 4000 }, "out of range" },
        { "white level 2^32 - 1", 0, {}, { 100 }, { 4294967295.0 }, "level out of range" },
        { "white level 2^31", 0, {}, { 100 }, { 2147483648.0 }, "level out of range" },
        { "black level 3e9", 0, {}, { 3e9 }, { 4000 }, "level out of range" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        DngFixture f = good;
        f.black = k.black;
        f.white = k.white;
        if (k.list == 2)
            f.opcodes2 = vetest::opcodeListOf(kDngOpcodeGainMap, 0, k.map);
        if (k.list == 3)
            f.opcodes3 = vetest::opcodeListOf(kDngOpcodeGainMap, 0, k.map);
        const std::string path = tmp("overflow.dng");
        ASSERT_TRUE(vetest::writeDngFixture(path, f));
        // Both settings have to refuse, so neither the plain load nor the developing one may get
        // past the check.
        for (bool develop : { false, true }) {
            LoggerCapture log;
            DNGHelper helper;
            cv::Mat image;
            DNGConfig config;
            config.preProcess = develop;
            // Starts as true so that an exception, which leaves the variable unset, also fails the
            // next check.
            bool loaded = true;
            EXPECT_NO_THROW(loaded = helper.loadDNG(path, image, config));
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(image.empty());
            EXPECT_TRUE(log.saw(k.logged));
        }
        if (k.list != 2) { // list 2 is read with the image, not with the record
            LoggerCapture log;
            DNGHelper helper;
            bool parsed = true;
            EXPECT_NO_THROW(parsed = helper.parseDNGInfo(path));
            EXPECT_FALSE(parsed);
            EXPECT_TRUE(log.saw("dng_error_bad_format"));
        }
    }

    // The largest white level a record holds is read as it is (the black
    // level is stored as a rational, a large one that is exact).
    DngFixture top = good;
    // 16777216 is 2^24 and fits a float exactly. White is 2^31 - 1, the largest 32-bit signed
    // value, one below the refused level 2^31.
    top.black = { 16777216.0 };
    top.white = { 2147483647.0 };
    ASSERT_TRUE(vetest::writeDngFixture(tmp("toplevels.dng"), top));
    DNGHelper helper;
    ASSERT_TRUE(helper.parseDNGInfo(tmp("toplevels.dng")));
    EXPECT_EQ(helper.getDNGInfo().whiteLevel, 2147483647);
    EXPECT_EQ(helper.getDNGInfo().blackLevel, 16777216);

    // The map functions themselves: a map whose gains do not fill its
    // dimensions is left out, the image untouched.
    DngGainMapOpcode lying = vetest::uniformGainMap(0, 0, 1, 2.0f, 8, 8);
    // This map goes straight to applyDngGainMap without passing the parser, so the function has to
    // check for itself that the gains fill the dimensions.
    lying.pointsV = lying.pointsH = 0x80000000u;
    lying.mapPlanes = 4;
    cv::Mat image(8, 8, CV_32FC1, cv::Scalar(1000));
    LoggerCapture log;
    applyDngGainMap(image, lying);
    // The comparison gives a mask of the pixels that changed; none may have.
    EXPECT_EQ(cv::countNonZero(image != 1000), 0);
    EXPECT_TRUE(log.saw("not applied"));
    // Pitches near 2^32 do not wrap back into the image: the first row and
    // column alone get the gain.
    DngGainMapOpcode pitched = vetest::uniformGainMap(0, 0, 1, 2.0f, 8, 8);
    pitched.rowPitch = pitched.colPitch = 0xffffffffu;
    // From row 1, a pitch of 0xffffffff wraps to row 0 in 32-bit arithmetic, and the walk would
    // come back into the image. Starting at 1 and not 0 is what makes that visible.
    pitched.top = pitched.left = 1;
    applyDngGainMap(image, pitched);
    EXPECT_EQ(image.at<float>(1, 1), 2000.f);
    // Exactly one pixel differs. As the image came through the refused map unchanged, that one is
    // the doubled pixel at (1, 1).
    EXPECT_EQ(cv::countNonZero(image != 1000), 1);
}

// A raw file has no header, so its length is the one thing the given width and height can be
// checked against.
TEST(DngRaw, LoadRawRefusesOtherSizes)
{
    std::vector<uint16_t> samples(8 * 6);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(i * 100);
    std::vector<uint8_t> bytes(samples.size() * 2);
    // The samples are copied in the machine's own byte order, which is the order loadRaw is
    // expected to read.
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    vetest::writeFileBytes(tmp("mosaic.raw"), bytes);
    DNGHelper helper;
    cv::Mat image;
    ASSERT_TRUE(helper.loadRaw(tmp("mosaic.raw"), 8, 6, image, false, 0, 65535, 1, 1, BAYER_RGGB));
    // Row 5, column 7 of an 8-wide image is sample 5 * 8 + 7 = 47, the last one, so the whole file
    // was read in row order.
    EXPECT_EQ(image.at<uint16_t>(5, 7), uint16_t(47 * 100));
    // The file holds 96 bytes. 8 x 5 needs 80 and 8 x 7 needs 112, so a file that is too long is
    // refused just like one that is too short. The other two sizes are not positive.
    struct Case {
        int w, h;
    } sizes[] = { { 8, 5 }, { 8, 7 }, { 0, 6 }, { -1, 6 } };
    for (const Case& k : sizes) {
        LoggerCapture log;
        cv::Mat untouched;
        EXPECT_FALSE(helper.loadRaw(tmp("mosaic.raw"), k.w, k.h, untouched, false, 0, 65535, 1, 1, BAYER_RGGB));
        EXPECT_TRUE(untouched.empty());
        EXPECT_FALSE(log.take().empty());
    }
    // Developed: levels, white balance and the demosaic give BGR of the size.
    cv::Mat developed;
    ASSERT_TRUE(helper.loadRaw(tmp("mosaic.raw"), 8, 6, developed, true, 100, 4800, 0.5f, 0.8f, BAYER_RGGB));
    EXPECT_EQ(developed.type(), CV_16UC3);
    EXPECT_EQ(developed.size(), cv::Size(8, 6));

    LoggerCapture log;
    void* buffer = nullptr;
    // A missing file gives -1; success gives the number of bytes and stores a buffer in the
    // pointer.
    EXPECT_EQ(openBinary(tmp("missing.raw"), &buffer, true), -1);
    EXPECT_TRUE(log.saw("File error!"));
    EXPECT_EQ(openBinary(tmp("mosaic.raw"), &buffer, true), int64_t(bytes.size()));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::memcmp(buffer, bytes.data(), bytes.size()), 0);
    // The buffer belongs to the caller and is released with free, not delete.
    std::free(buffer);
}

// Checks fixed channel gains, a clamp at 65535 and then the power 0.42, with the result in
// floating point.
TEST(DngRaw, ProcessRawFixedGains)
{
    cv::Mat src(1, 2, CV_16UC3);
    src.at<cv::Vec3w>(0, 0) = cv::Vec3w(80, 100, 64);
    src.at<cv::Vec3w>(0, 1) = cv::Vec3w(60000, 100, 60000);
    cv::Mat dst;
    processRaw(src, dst);
    ASSERT_EQ(dst.type(), CV_32FC3);
    // 80 in channel 0 and 64 in channel 2 both come to 148, which means gains of about 1.85 and
    // 2.3125; green keeps its 100. 148 to the power 0.42 is about 8.16.
    EXPECT_NEAR(dst.at<cv::Vec3f>(0, 0)[0], std::pow(148.0, 0.42), 1e-2);
    EXPECT_NEAR(dst.at<cv::Vec3f>(0, 0)[1], std::pow(100.0, 0.42), 1e-2);
    EXPECT_NEAR(dst.at<cv::Vec3f>(0, 0)[2], std::pow(148.0, 0.42), 1e-2);
    // 60000 * 1.85 = 111000 is over the range, so it is cut to 65535 before the power, giving
    // about 105.4.
    EXPECT_NEAR(dst.at<cv::Vec3f>(0, 1)[0], std::pow(65535.0, 0.42), 1e-1);
}

// The longer side becomes 1920 whether that shrinks or enlarges the image: 6000 x 3000 scales by
// 0.32, and 300 x 1000 by 1.92 to 576 x 1920.
TEST(DngWrite, PreviewSizes)
{
    struct Case {
        int w, h, pw, ph;
    } cases[] = { { 1000, 500, 1920, 960 }, { 6000, 3000, 1920, 960 }, { 300, 1000, 576, 1920 } };
    DNGHelper helper;
    for (const Case& k : cases) {
        // The matrix constructor takes rows first, while cv::Size below takes the width first.
        cv::Mat image(k.h, k.w, CV_16UC3, cv::Scalar(1000, 2000, 3000));
        const cv::Mat preview = helper.generatePreviewMat(image, 1920, false, true);
        EXPECT_EQ(preview.type(), CV_8UC3);
        EXPECT_EQ(preview.size(), cv::Size(k.pw, k.ph));
    }
}
