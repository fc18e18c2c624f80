// The first half of the exposure fusion: per-frame parameters from DNG
// records, packed bitmaps, frames and their pyramid, the stack's order,
// saturation threshold, median-threshold alignment and crop.

#include "ve_cv_core/raw_merge/bitmap.h"
#include "ve_cv_core/raw_merge/image_stack.h"
#include "ve_cv_core/raw_merge/raw_parameters.h"
#include "ve_cv_core/raw_processor/dng_types.h"

#include "rawburst/rawburst.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <sstream>

using rawmerge::Bitmap;
using rawmerge::Image;
using rawmerge::ImageStack;
using rawmerge::RawParameters;

namespace {

RawParameters stackParamsOf(int w, int h, int32_t c00 = 0, int32_t c01 = 1, int32_t c10 = 1, int32_t c11 = 2)
{
    velmor::DNGInfo info;
    info.width = w;
    info.height = h;
    info.cameraNeutralR = 0.5f;
    info.cameraNeutralB = 0.8f;
    info.cfaColors[0][0] = c00;
    info.cfaColors[0][1] = c01;
    info.cfaColors[1][0] = c10;
    info.cfaColors[1][1] = c11;
    RawParameters p;
    p.fromDngInfo(info);
    return p;
}

Image imageOf(const cv::Mat& m, const RawParameters& p)
{
    return Image(m.ptr<uint16_t>(), p);
}

} // namespace

TEST(RawParameters, FromDngRecord)
{
    struct Case {
        int32_t cell[4];
        int32_t after[4];
        uint32_t filters;
    };
    const Case cases[] = {
        { { 0, 1, 1, 2 }, { 0, 1, 3, 2 }, 0xb4b4b4b4u }, // RGGB: second green is code 3
        { { 1, 0, 2, 1 }, { 1, 0, 2, 3 }, 0xe1e1e1e1u }, // GRBG
        { { 2, 1, 1, 0 }, { 2, 1, 3, 0 }, 0x36363636u }, // BGGR
        { { 0, 1, 2, 2 }, { 0, 1, 2, 2 }, 0xa4a4a4a4u }, // one green: nothing changes
    };
    for (const Case& c : cases) {
        velmor::DNGInfo info;
        info.width = 100;
        info.height = 60;
        info.cameraNeutralR = 0.5f;
        info.cameraNeutralB = 0.8f;
        std::memcpy(info.cfaColors, c.cell, sizeof(c.cell));
        RawParameters p;
        p.fromDngInfo(info);
        EXPECT_EQ(0, std::memcmp(info.cfaColors, c.after, sizeof(c.after))) << std::hex << c.filters;
        EXPECT_EQ(p.filters, c.filters);
        EXPECT_EQ(p.width, 100u);
        EXPECT_EQ(p.rawWidth, 100u);
        EXPECT_EQ(p.height, 60u);
        EXPECT_EQ(p.whiteLevel, 65535);
        EXPECT_EQ(p.colors, 3);
        EXPECT_EQ(p.colorDescription, "RGBG");
        EXPECT_FLOAT_EQ(p.cameraMultipliers[0], 2.0f);
        EXPECT_FLOAT_EQ(p.cameraMultipliers[2], 1.25f);
        EXPECT_FLOAT_EQ(p.preMultipliers[0], 2.0f);
    }
    // Colour lookup of the RGGB word with the second green as index 3.
    const RawParameters rggb = stackParamsOf(8, 8);
    EXPECT_EQ(rggb.colorAt(0, 0), 0);
    EXPECT_EQ(rggb.colorAt(0, 1), 1);
    EXPECT_EQ(rggb.colorAt(1, 0), 3);
    EXPECT_EQ(rggb.colorAt(3, 3), 2);
}

TEST(RawParameters, InvalidBalanceIsEstimatedFromTheImage)
{
    LoggerCapture log;
    for (float neutral : { 0.0f, -1.0f }) {
        velmor::DNGInfo info;
        info.width = info.height = 16;
        info.cameraNeutralR = neutral;
        const int32_t cells[2][2] = { { 0, 1 }, { 1, 2 } };
        velmor::applyCfaPattern(info, cells);
        RawParameters p;
        p.fromDngInfo(info);
        EXPECT_EQ(p.cameraMultipliers[0], 0.0f) << neutral;
        // Colour means 1000 (R), 2000 (G), 4000 (B): grey-world gains 2, 1, 0.5.
        cv::Mat m(16, 16, CV_16UC1);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                m.at<uint16_t>(r, c) = uint16_t(p.colorAt(size_t(r), size_t(c)) == 0 ? 1000
                        : p.colorAt(size_t(r), size_t(c)) == 2                       ? 4000
                                                                                     : 2000);
        const Image img = imageOf(m, p);
        p.adjustWhite(img);
        EXPECT_FLOAT_EQ(p.cameraMultipliers[0], 4.0f);
        EXPECT_FLOAT_EQ(p.cameraMultipliers[1], 2.0f);
        EXPECT_FLOAT_EQ(p.cameraMultipliers[2], 1.0f);
        EXPECT_FLOAT_EQ(p.cameraMultipliers[3], 2.0f);
    }
    EXPECT_EQ(countLogLines(log.take(), "RawParameters", "Invalid camera white balance"), 2u);
}

TEST(RawParameters, GreyWorldSkipsClippedBlocksAndFallsBack)
{
    RawParameters p = stackParamsOf(16, 8);
    // Left block: colour means 1000/2000/4000; right block holds a clipped sample.
    cv::Mat m(8, 16, CV_16UC1, cv::Scalar(3000));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int k = p.colorAt(size_t(r), size_t(c));
            m.at<uint16_t>(r, c) = uint16_t(k == 0 ? 1000 : k == 2 ? 4000 : 2000);
        }
    m.at<uint16_t>(5, 12) = 65520; // above white - 25
    p.autoWB(imageOf(m, p));
    EXPECT_FLOAT_EQ(p.cameraMultipliers[0], 1.0f / 1000);
    EXPECT_FLOAT_EQ(p.cameraMultipliers[2], 1.0f / 4000);
    // Every block clipped: the pre-multipliers.
    RawParameters q = stackParamsOf(8, 8);
    cv::Mat all(8, 8, CV_16UC1, cv::Scalar(65535));
    q.cameraMultipliers[0] = 0;
    q.autoWB(imageOf(all, q));
    EXPECT_FLOAT_EQ(q.cameraMultipliers[0], q.preMultipliers[0]);
    EXPECT_FLOAT_EQ(q.cameraMultipliers[2], q.preMultipliers[2]);
}

TEST(Bitmap, ThresholdsAndExclusionBand)
{
    const std::vector<uint16_t> s = { 0, 59999, 60000, 60001, 64000, 65535, 100, 64001 };
    Bitmap mtb(8, 1), ex(8, 1);
    mtb.mtb(s.data(), 64000);
    EXPECT_EQ(mtb.dumpInfo(), "00000101\n");
    // L = 64000, band 4000: the band runs from 60001 to 65535.
    ex.exclusion(s.data(), 64000, 4000);
    EXPECT_EQ(ex.dumpInfo(), "11100010\n");
    EXPECT_EQ(ex.count(), 4u);
}

TEST(Bitmap, ShiftMovesByTheFlatIndexAndClearsWrappedColumns)
{
    // 5 x 3, rows 11010 / 01101 / 10011.
    const std::vector<uint16_t> s = { 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1 };
    Bitmap src(5, 3);
    src.mtb(s.data(), 0);
    struct Case {
        int dx, dy;
        const char* expect;
    };
    const Case cases[] = {
        { 0, 0, "11010\n01101\n10011\n" }, { 1, 0, "01101\n00110\n01001\n" }, // column 0 cleared
        { -2, 0, "01000\n10100\n01100\n" }, // columns 3 and 4 cleared
        { 0, 1, "00000\n11010\n01101\n" }, { 1, -1, "00110\n01001\n00000\n" },
        { 7, 0, "00000\n00110\n10011\n" }, // more than the width: flat move, nothing cleared
    };
    for (const Case& c : cases) {
        Bitmap out(5, 3);
        out.shift(src, c.dx, c.dy);
        EXPECT_EQ(out.dumpInfo(), c.expect) << c.dx << "," << c.dy;
    }
}

TEST(Bitmap, WordOperationsAcrossWordsKeepTheTailClear)
{
    const size_t w = 37, h = 3; // 111 bits: four words, the last partly used
    std::vector<uint16_t> a(w * h), b(w * h);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = uint16_t((i * 7) % 5);
        b[i] = uint16_t((i * 3) % 4);
    }
    Bitmap ba(w, h), bb(w, h), shifted(w, h);
    ba.mtb(a.data(), 2);
    bb.mtb(b.data(), 1);
    shifted.shift(ba, 3, 1);
    shifted.bitwiseXor(bb);
    size_t expect = 0;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const long sx = long(x) - 3, sy = long(y) - 1;
            const bool s = sx >= 0 && sy >= 0 && a[size_t(sy) * w + size_t(sx)] > 2;
            expect += s != (b[y * w + x] > 1);
        }
    EXPECT_EQ(shifted.count(), expect);
    EXPECT_EQ(shifted.words.back() >> (111 % 32), 0u);
}

TEST(Bitmap, PlainPbmFollowsTheWords)
{
    vetest::TempDir dir;
    const std::vector<uint16_t> s = { 1, 0, 1, 0, 1, 1 };
    Bitmap b(3, 2);
    b.mtb(s.data(), 0);
    ASSERT_TRUE(b.dumpFile(dir.path("a")));
    std::ifstream f(dir.path("a") + ".pbm");
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "P1\n# Foo\n3 2\n 1 0 1 0 1 1\n");
}

TEST(ExposureImage, PyramidNeighbourhoodAndThresholds)
{
    RawParameters p = stackParamsOf(7, 5);
    p.channelBlack[0] = 10; // black per colour: red only
    cv::Mat m(5, 7, CV_16UC1);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c)
            m.at<uint16_t>(r, c) = uint16_t(100 * r + c + 5);
    Image img = imageOf(m, p);
    EXPECT_EQ(img.maxValue, 411);
    EXPECT_NEAR(img.meanValue, 208.0, 1e-9);
    EXPECT_EQ(img.local(0, 0), 0); // 5 - 10 clamps at 0
    EXPECT_EQ(img.local(2, 2), 207 - 10);
    EXPECT_EQ(img.local(1, 0), 6);
    img.preScale();
    ASSERT_EQ(img.levels.size(), 6u);
    EXPECT_EQ(img.levels[0].width, 3u);
    EXPECT_EQ(img.levels[0].height, 2u);
    EXPECT_EQ(img.levels[0].local(1, 1), (197 + 208 + 307 + 308) >> 2); // red site 207 less its black
    EXPECT_EQ(img.levels[1].width, 1u);
    EXPECT_EQ(img.levels[2].width, 0u);
    // 3 x 3 maximum inside the frame, by stack position.
    img.displace(2, 1);
    EXPECT_EQ(img.getMaxAround(2, 1), img.local(1, 1));
    EXPECT_EQ(img.getMaxAround(8, 5), img.local(5, 4)); // the red corner lost its black
    img.setSaturationThreshold(1000);
    EXPECT_EQ(img.response.threshold, 900);
    // A moved-from frame is empty.
    Image moved = std::move(img);
    EXPECT_EQ(img.width, 0u);
    EXPECT_EQ(img.size(), 0u);
    EXPECT_TRUE(img.levels.empty());
    EXPECT_EQ(moved.width, 7u);
}

TEST(ExposureStack, OrderSaturationAndCropOfOneFrame)
{
    const RawParameters p = stackParamsOf(64, 64);
    ImageStack stack;
    const cv::Mat a(64, 64, CV_16UC1, cv::Scalar(1000)), b(64, 64, CV_16UC1, cv::Scalar(3000)),
        c(64, 64, CV_16UC1, cv::Scalar(1000));
    EXPECT_EQ(stack.addImage(imageOf(a, p)), 0);
    EXPECT_EQ(stack.addImage(imageOf(b, p)), 0); // brighter moves to the front
    cv::Mat c2 = c.clone();
    c2.at<uint16_t>(0, 0) = 999; // mean just below a's
    EXPECT_EQ(stack.addImage(imageOf(c2, p)), 2);
    EXPECT_EQ(stack.addImage(imageOf(c, p)), 2); // equal to a's mean: stays behind it
    EXPECT_EQ(stack.images[0].meanValue, 3000.0);

    // A colour that never occurs in the brightest frame drives the threshold to 0.
    const RawParameters oneColour = stackParamsOf(64, 64, 0, 0, 0, 0);
    ImageStack s2;
    s2.addImage(imageOf(b, oneColour));
    s2.calculateSaturationLevel(oneColour);
    EXPECT_EQ(s2.saturationThreshold, 0);

    // White level 0: the maxima alone, and a linear factor of 1.
    RawParameters noWhite = p;
    noWhite.whiteLevel = 0;
    ImageStack s3;
    s3.addImage(imageOf(b, noWhite));
    s3.calculateSaturationLevel(noWhite);
    EXPECT_EQ(s3.saturationThreshold, uint16_t(0.99 * 3000));
    EXPECT_EQ(s3.images[0].getRelativeExposure(), 1.0);
    EXPECT_EQ(s3.images[0].response.threshold, uint16_t(0.9 * uint16_t(0.99 * 3000)));

    // One frame: no alignment, the crop keeps the frame whole.
    EXPECT_FALSE(s3.align());
    s3.crop();
    EXPECT_EQ(s3.width, 64u);
    EXPECT_EQ(s3.height, 64u);
    EXPECT_EQ(s3.images[0].dx, 0);
}

// Equal errors keep the smaller shift: flat frames stay where they are
// instead of drifting to (-126, -126) and losing 126 rows and columns.
TEST(ExposureStack, FlatFramesStayInPlace)
{
    const RawParameters p = stackParamsOf(300, 200);
    ImageStack stack;
    stack.addImage(imageOf(cv::Mat(200, 300, CV_16UC1, cv::Scalar(4000)), p));
    stack.addImage(imageOf(cv::Mat(200, 300, CV_16UC1, cv::Scalar(1000)), p));
    stack.calculateSaturationLevel(p);
    ASSERT_TRUE(stack.align());
    stack.crop();
    EXPECT_EQ(stack.images[0].dx, 0);
    EXPECT_EQ(stack.images[0].dy, 0);
    EXPECT_EQ(stack.width, 300u);
    EXPECT_EQ(stack.height, 200u);
}

TEST(ExposureStack, FramesUnderSixtyFourSamplesAreNotAligned)
{
    LoggerCapture log;
    const RawParameters p = stackParamsOf(63, 80);
    ImageStack stack;
    stack.addImage(imageOf(cv::Mat(80, 63, CV_16UC1, cv::Scalar(4000)), p));
    stack.addImage(imageOf(cv::Mat(80, 63, CV_16UC1, cv::Scalar(1000)), p));
    EXPECT_FALSE(stack.align());
    EXPECT_EQ(stack.images[0].dx, 0);
    EXPECT_EQ(countLogLines(log.take(), "ImageStack", "cannot be aligned"), 1u);
}

// Brackets of a known radiance map with known even shifts: the stack finds
// them (relative to the darkest frame), as OpenCV's AlignMTB does on the same
// frames, and the crop keeps the area every frame covers.
TEST(ExposureStack, AlignmentFindsTheKnownShifts)
{
    const int W = 320, H = 240;
    const std::vector<cv::Point> shifts = { { 0, 0 }, { 6, -4 }, { -10, 8 } };
    const vetest::BracketBurst b
        = vetest::bracketedBurst(W, H, { 1.0, 4.0, 16.0 }, shifts, { 2e-5, 1e-7 }, 21, 1.0, 8000.0);
    const RawParameters p = stackParamsOf(W, H);
    ImageStack stack;
    for (const cv::Mat& f : b.frames)
        stack.addImage(imageOf(f, p));
    stack.calculateSaturationLevel(p);
    ASSERT_TRUE(stack.align());
    // images: 16x (shift 2), 4x (shift 1), 1x (shift 0); content moved by s lies at -s.
    EXPECT_EQ(stack.images[2].dx, 0);
    EXPECT_EQ(stack.images[1].dx, -6);
    EXPECT_EQ(stack.images[1].dy, 4);
    EXPECT_EQ(stack.images[0].dx, 10);
    EXPECT_EQ(stack.images[0].dy, -8);
    stack.crop();
    EXPECT_EQ(stack.width, size_t(W) - 16);
    EXPECT_EQ(stack.height, size_t(H) - 12);
    EXPECT_EQ(stack.images[2].dx, -10);
    EXPECT_EQ(stack.images[2].dy, -4);
}
