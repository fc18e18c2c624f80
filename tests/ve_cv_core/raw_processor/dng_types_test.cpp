/*
 * Checks the plain records that describe a raw picture: their defaults, the coding of a 2x2 colour
 * filter cell and what a copy shares. applyCfaPattern stores the cell in a DNGInfo and sets
 * bayerPattern when the cell is a known layout, the one cfaPatternCode turns into a number. fcolor
 * then looks up a mosaic position in the stored cell, so the tests apply a cell before they ask
 * for colours.
 */
#include "ve_cv_core/raw_processor/dng_types.h"

#include <gtest/gtest.h>

using namespace velmor;

namespace {
constexpr int R = DNG_CFA_RED;
constexpr int G = DNG_CFA_GREEN;
constexpr int B = DNG_CFA_BLUE;
constexpr int N = DNG_CFA_NONE;
} // namespace

TEST(DngRecords, FreshRecordsHoldTheirDefaults)
{
    const DNGInfo info;
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    EXPECT_EQ(info.blackLevel, 0);
    EXPECT_EQ(info.whiteLevel, 0);
    EXPECT_EQ(info.noiseScale, 0.0f);
    EXPECT_EQ(info.noiseOffset, 0.0f);
    EXPECT_EQ(info.cameraNeutralR, 1.0f);
    EXPECT_EQ(info.cameraNeutralB, 1.0f);
    EXPECT_EQ(info.baselineExposure, 0.0f);
    EXPECT_EQ(info.bayerPattern, BAYER_UNKNOWN);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            // Zero is also the code for red, so a fresh cell reads as all red; bayerPattern is
            // what tells whether a layout is known.
            EXPECT_EQ(info.cfaColors[r][c], 0);
        }
    }
    EXPECT_TRUE(info.gainmap.empty());
    EXPECT_TRUE(info.colorMatrix1.empty());
    EXPECT_TRUE(info.colorMatrix2.empty());

    const DNGConfig config;
    EXPECT_EQ(config.demosaicType, 1);
    EXPECT_EQ(config.gainmapMode, GAINMAP_MULTIPLY);
    EXPECT_EQ(config.gainmapValue, 1.0f);
    EXPECT_TRUE(config.enableRBGain);
    EXPECT_TRUE(config.normalizeRBGain);
    EXPECT_TRUE(config.enableBaselineExposure);
    EXPECT_TRUE(config.enableColorCorrection);
    EXPECT_TRUE(config.colorCorrectionBGR);

    EXPECT_EQ(int(GAINMAP_NONE), -1);
    EXPECT_EQ(int(GAINMAP_PROTECT_VALUE), 2);
}

TEST(DngRecords, CfaCellNamesItsBayerLayout)
{
    struct Case {
        const char* name;
        int32_t cell[2][2];
        int code;
        // The layout held before the call, so that a refused cell which keeps the pattern can be
        // told from one that resets it.
        BayerPatternType start;
        BayerPatternType expected;
        bool known;
    };
    const Case cases[] = {
        { "RGGB", { { R, G }, { G, B } }, 112, BAYER_UNKNOWN, BAYER_RGGB, true },
        { "GRBG", { { G, R }, { B, G } }, 1021, BAYER_UNKNOWN, BAYER_GRBG, true },
        { "BGGR", { { B, G }, { G, R } }, 2110, BAYER_UNKNOWN, BAYER_BGGR, true },
        { "GBRG", { { G, B }, { R, G } }, 1201, BAYER_UNKNOWN, BAYER_GBRG, true },
        { "linear", { { N, N }, { N, N } }, 283305, BAYER_UNKNOWN, BAYER_NONE, true },
        // R G / B G is no Bayer layout: the pattern stays what it was.
        { "RGBG fresh", { { R, G }, { B, G } }, 121, BAYER_UNKNOWN, BAYER_UNKNOWN, false },
        { "RGBG after GRBG", { { R, G }, { B, G } }, 121, BAYER_GRBG, BAYER_GRBG, false },
        { "all red", { { R, R }, { R, R } }, 0, BAYER_BGGR, BAYER_BGGR, false },
    };
    for (const Case& c : cases) {
        // The four cells count as decimal digits, row by row: with red 0, green 1 and blue 2, B G
        // / G R gives 2000 + 100 + 10 + 0 = 2110. The no-colour value 255 goes through the same
        // sum: 255 * 1111 = 283305.
        EXPECT_EQ(cfaPatternCode(c.cell), c.code) << c.name;
        DNGInfo info;
        info.bayerPattern = c.start;
        EXPECT_EQ(applyCfaPattern(info, c.cell), c.known) << c.name;
        EXPECT_EQ(info.bayerPattern, c.expected) << c.name;
        // The four codes are stored whatever the layout.
        for (int r = 0; r < 2; ++r) {
            for (int col = 0; col < 2; ++col) {
                EXPECT_EQ(info.cfaColors[r][col], c.cell[r][col]) << c.name;
            }
        }
    }
}

TEST(DngRecords, HostileCfaCodesDoNotOverflow)
{
    // Codes far beyond a byte (a damaged file) must still give a defined code
    // and leave the layout alone.
    const int32_t cell[2][2] = { { 2000000000, 2000000000 }, { -5, 7 } };
    // Weighted by 1000 the first value alone is 2e12, past 32 bits, and signed overflow is
    // undefined in C++.
    DNGInfo info;
    EXPECT_FALSE(applyCfaPattern(info, cell));
    EXPECT_EQ(info.bayerPattern, BAYER_UNKNOWN);
}

TEST(DngRecords, FcolorReadsTheCellAtAnyMosaicPosition)
{
    DNGInfo info;
    const int32_t cell[2][2] = { { G, B }, { R, G } };
    ASSERT_TRUE(applyCfaPattern(info, cell));
    struct Case {
        int row, col, code;
    };
    // Only the parity of row and column matters: (3, 2) lands on cell[1][0]. In C++ -1 % 2 is -1,
    // which would index before the cell, so row -1 has to fold to row 1.
    const Case cases[] = {
        { 0, 0, G }, { 0, 1, B }, { 1, 0, R }, { 1, 1, G }, { 3, 2, R }, // second row, first column of the cell
        { 2, 3, B }, { 1001, 1001, G }, { -1, 0, R }, // folded into the cell, never outside it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(info.fcolor(c.row, c.col), c.code) << c.row << "," << c.col;
    }
}

TEST(DngRecords, CopiesOwnTheirMatricesAndShareGainMapPixels)
{
    DNGInfo a;
    a.colorMatrix2 = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    a.gainmap = cv::Mat(4, 6, CV_32FC3, cv::Scalar::all(1.5));
    // Copying a cv::Mat shares its reference-counted pixels, while std::vector copies its
    // elements. Writing pixels through b.gainmap would show in a; a clone would separate them.
    DNGInfo b = a;
    b.colorMatrix2[0] = 2.0;
    EXPECT_EQ(a.colorMatrix2[0], 1.0);
    EXPECT_EQ(b.gainmap.data, a.gainmap.data);
}
