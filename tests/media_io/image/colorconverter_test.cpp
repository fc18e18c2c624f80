/*
 * Pins the exact numbers that RGB/YUV conversion and OpenCV depth changes produce, so a change in
 * coefficients, rounding or clamping shows up as a failed value. The first tests drive the
 * per-pixel functions of ColorConverterPrivate, which take pointers to three-integer records. The
 * next ones send whole buffers through rgbToYuv420 and yuv420ToRgb, where an 8-bit sample takes
 * one byte and a 10-bit sample two. The last tests cover ColorHandler, whose conversions answer
 * unsuitable input with an empty matrix.
 */
#include "media_io/image/colorconverter.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <tuple>
#include <vector>

using velmor::ColorConverter;
using velmor::ColorConverterPrivate;
using velmor::ColorHandler;
using velmor::int32_3;

namespace {

// The depth argument is a code, not a bit count: 0 means 8-bit values and 1 means 10-bit ones. In
// the result x, y and z hold Y, U and V.
int32_3 toYuv(int r, int g, int b, int space, int depth, bool full)
{
    int32_3 rgb{r, g, b};
    int32_3 yuv;
    ColorConverterPrivate::rgbToYuv(&rgb, &yuv, space, depth, full);
    return yuv;
}

// Stores the low byte first, so 1023 (0x3FF) becomes FF 03. Values must lie in 0 to 65535, as the
// cast drops higher bits.
std::vector<uint8_t> words(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(uint8_t(v & 0xff));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

// The index counts samples, not bytes: index 4 joins bytes 8 and 9. Nothing checks the bounds, so
// assert the buffer size first.
int word(const std::vector<uint8_t>& buf, size_t index)
{
    return buf[2 * index] | (buf[2 * index + 1] << 8);
}

} // namespace

TEST(ColorConverter, ForwardPixelValues)
{
    struct Case
    {
        int r, g, b, space, depth;
        bool full;
        int y, u, v;
    };
    // Luma follows the weights of the chosen standard: full-range red gives 0.2126 * 255 = 54 for
    // code 0 (BT.709), 0.2627 * 255 = 67 for code 1 (BT.2020) and 0.299 * 255 = 76 for BT.601. The
    // 10-bit limited rows agree with squeezing the full-range result: 1022 * 876 / 1023 + 64 =
    // 939, while 1023 ends at 940.
    const Case cases[] = {
        {255, 255, 255, 0, 0, true, 255, 128, 128},
        {0, 0, 0, 0, 0, true, 0, 128, 128},
        {255, 0, 0, 0, 0, true, 54, 99, 255},
        {0, 255, 0, 0, 0, true, 182, 30, 13},
        {0, 0, 255, 0, 0, true, 18, 255, 117},
        {255, 255, 255, 0, 0, false, 235, 128, 128},
        {0, 0, 0, 0, 0, false, 16, 128, 128},
        {1023, 1023, 1023, 0, 1, true, 1022, 512, 512},
        {1023, 1023, 1023, 1, 1, true, 1023, 512, 512},
        {1023, 1023, 1023, 2, 1, true, 1023, 512, 512},
        {1023, 1023, 1023, 0, 1, false, 939, 512, 512},
        {1023, 1023, 1023, 1, 1, false, 940, 512, 512},
        {0, 0, 0, 0, 1, false, 64, 512, 512},
        {255, 0, 0, 1, 0, true, 67, 93, 255},
        {255, 0, 0, 2, 0, true, 76, 85, 255},
        // any colour-space code other than 0 and 1 is BT.601
        {255, 0, 0, 7, 0, true, 76, 85, 255},
    };
    for (const Case& c : cases) {
        const int32_3 yuv = toYuv(c.r, c.g, c.b, c.space, c.depth, c.full);
        EXPECT_EQ(std::make_tuple(yuv.x, yuv.y, yuv.z), std::make_tuple(c.y, c.u, c.v))
            << "rgb " << c.r << "," << c.g << "," << c.b << " space " << c.space << " depth " << c.depth << " full "
            << c.full;
    }
}

TEST(ColorConverter, StudioRangeRoundTripsAndNullArgumentsAreSafe)
{
    // Both range functions work in place, so the second call undoes what the first left in the
    // record. Chroma shrinks around 128: 128 - 128 * 224 / 255 = 15.6, rounded to 16.
    int32_3 yuv{255, 128, 0};
    ColorConverterPrivate::fullToStudio(&yuv, 0);
    EXPECT_EQ(yuv.x, 235);
    EXPECT_EQ(yuv.y, 128);
    EXPECT_EQ(yuv.z, 16);
    ColorConverterPrivate::studioToFull(&yuv, 0);
    EXPECT_EQ(yuv.x, 255);
    EXPECT_EQ(yuv.y, 128);
    EXPECT_EQ(yuv.z, 0);
    // 10 bits have their own limited range: Y 64-940, chroma 64-960 around 512.
    int32_3 ten{1023, 512, 0};
    ColorConverterPrivate::fullToStudio(&ten, 1);
    EXPECT_EQ(std::make_tuple(ten.x, ten.y, ten.z), std::make_tuple(940, 512, 64));
    int32_3 tenTop{0, 1023, 1023};
    ColorConverterPrivate::fullToStudio(&tenTop, 1);
    EXPECT_EQ(std::make_tuple(tenTop.x, tenTop.y, tenTop.z), std::make_tuple(64, 960, 960));
    ColorConverterPrivate::studioToFull(&ten, 1);
    EXPECT_EQ(std::make_tuple(ten.x, ten.y, ten.z), std::make_tuple(1023, 512, 0));

    // Missing records are logged and nothing is written.
    int32_3 out{7, 7, 7};
    ColorConverterPrivate::rgbToYuv(nullptr, &out, 0, 0, true);
    ColorConverterPrivate::yuvToRgb(nullptr, &out, 0, 0, true);
    ColorConverterPrivate::fullToStudio(nullptr, 0);
    ColorConverterPrivate::studioToFull(nullptr, 0);
    EXPECT_EQ(std::make_tuple(out.x, out.y, out.z), std::make_tuple(7, 7, 7));
}

TEST(ColorConverter, InversePixelClampsAndRewritesItsInput)
{
    // yuvToRgb subtracts the chroma offset inside the caller's record, so a record that is needed
    // afterwards has to be copied before the call.
    int32_3 yuv{255, 128, 128};
    int32_3 rgb;
    ColorConverterPrivate::yuvToRgb(&yuv, &rgb, 0, 0, true);
    EXPECT_EQ(std::make_tuple(rgb.x, rgb.y, rgb.z), std::make_tuple(255, 255, 255));
    EXPECT_EQ(std::make_tuple(yuv.y, yuv.z), std::make_tuple(0, 0)); // offsets removed

    // With the BT.709 matrix red would be 255 + 1.5748 * 127 = 455, so it must stop at 255, and
    // blue likewise. Green lands near 172, inside the range, and gets just a loose check.
    int32_3 hot{255, 255, 255}; // far outside the RGB cube
    ColorConverterPrivate::yuvToRgb(&hot, &rgb, 0, 0, true);
    EXPECT_EQ(rgb.x, 255);
    EXPECT_EQ(rgb.z, 255);
    EXPECT_GE(rgb.y, 0);
    int32_3 cold{0, 0, 0};
    ColorConverterPrivate::yuvToRgb(&cold, &rgb, 0, 0, true);
    EXPECT_EQ(rgb.x, 0);
    EXPECT_EQ(rgb.z, 0);
}

TEST(ColorConverter, I420TakesChromaFromTopLeftPixelOfEachBlock)
{
    // 2x2: red top-left, blue elsewhere.
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255};
    // The planes follow one another: four Y bytes, then one U and one V. Averaging the block would
    // give U = (99 + 3 * 255) / 4 = 216 instead of red's 99, so the test tells the two methods
    // apart.
    const std::vector<uint8_t> yuv = ColorConverter::rgbToYuv420(rgb, 2, 2, true, 0, 0);
    ASSERT_EQ(yuv.size(), 6u);
    EXPECT_EQ(yuv[0], 54);
    EXPECT_EQ(yuv[1], 18);
    EXPECT_EQ(yuv[4], 99);  // U of red
    EXPECT_EQ(yuv[5], 255); // V of red

    // 10-bit samples are little-endian words.
    const std::vector<uint8_t> white10 = words({1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023});
    // The size is in bytes: 4 Y, 1 U and 1 V sample at two bytes make 12. Luma 1023 also fits the
    // BT.2020 code, since BT.709 white gives 1022 in the pixel table.
    const std::vector<uint8_t> y10 = ColorConverter::rgbToYuv420(white10, 2, 2, true, 1, 1);
    ASSERT_EQ(y10.size(), 12u);
    EXPECT_EQ(word(y10, 0), 1023);
    EXPECT_EQ(word(y10, 4), 512);
    EXPECT_EQ(word(y10, 5), 512);
}

TEST(ColorConverter, I420RoundTripOfFlatColoursAndGreys)
{
    const int w = 8, h = 6;
    const int colours[][3] = {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {200, 40, 90}, {10, 220, 30}};
    for (const auto& c : colours) {
        std::vector<uint8_t> rgb;
        for (int i = 0; i < w * h; ++i)
            rgb.insert(rgb.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
        for (bool full : {true, false}) {
            const auto yuv = ColorConverter::rgbToYuv420(rgb, w, h, full, 0, 0);
            ASSERT_EQ(yuv.size(), size_t(w * h * 3 / 2));
            const auto back = ColorConverter::yuv420ToRgb(yuv, w, h, full, 0, 0);
            ASSERT_EQ(back.size(), rgb.size());
            // Flat images lose nothing to chroma subsampling, so the remaining error is rounding.
            // Full-range greys have chroma exactly at 128 and must return exactly; limited range
            // squeezes 256 levels into 220 and needs the tolerance.
            const bool grey = c[0] == c[1] && c[1] == c[2];
            for (size_t i = 0; i < back.size(); ++i) {
                if (grey && full)
                    EXPECT_EQ(back[i], rgb[i]) << "grey " << c[0];
                else
                    EXPECT_NEAR(back[i], rgb[i], 3) << c[0] << "," << c[1] << "," << c[2] << " full " << full;
            }
        }
    }
}

TEST(ColorConverter, OddSizesAndShortBuffersStayInBounds)
{
    // 3x3: the last row and column have no chroma of their own.
    std::vector<uint8_t> rgb(3 * 3 * 3, 200);
    const auto yuv = ColorConverter::rgbToYuv420(rgb, 3, 3, true, 0, 0);
    ASSERT_FALSE(yuv.empty());
    const auto back = ColorConverter::yuv420ToRgb(yuv, 3, 3, true, 0, 0);
    ASSERT_EQ(back.size(), rgb.size());
    for (uint8_t v : back)
        EXPECT_NEAR(v, 200, 1);

    // A 4x4 RGB image needs 48 bytes and its I420 form 16 + 4 + 4 = 24, so 5 and 7 bytes are
    // refused, as is a zero width.
    EXPECT_TRUE(ColorConverter::rgbToYuv420(std::vector<uint8_t>(5), 4, 4, true, 0, 0).empty());
    EXPECT_TRUE(ColorConverter::yuv420ToRgb(std::vector<uint8_t>(7), 4, 4, true, 0, 0).empty());
    EXPECT_TRUE(ColorConverter::rgbToYuv420(rgb, 0, 3, true, 0, 0).empty());
}

TEST(ColorHandler, DepthMaps)
{
    // The index is OpenCV's depth code, from CV_8U (0) to CV_16F (7). Several types share a width,
    // so the reverse map cannot restore the original and picks the unsigned one for 8 and 16.
    const int expected[] = {8, 8, 16, 16, 32, 32, 64, 16};
    for (int depth = 0; depth < 8; ++depth)
        EXPECT_EQ(ColorHandler::fromCvDepth(depth), expected[depth]) << depth;
    EXPECT_EQ(ColorHandler::fromCvDepth(8), -1);
    EXPECT_EQ(ColorHandler::fromCvDepth(-1), -1);
    EXPECT_EQ(ColorHandler::toCvDepth(8), CV_8U);
    EXPECT_EQ(ColorHandler::toCvDepth(16), CV_16U);
    EXPECT_EQ(ColorHandler::toCvDepth(10), -1);
}

TEST(ColorHandler, BitDepthRescalingValues)
{
    cv::Mat sixteen(1, 3, CV_16UC1);
    sixteen.at<uint16_t>(0) = 65535;
    sixteen.at<uint16_t>(1) = 65472;
    sixteen.at<uint16_t>(2) = 300;
    cv::Mat eight = ColorHandler::convert16BitTo8Bit(sixteen);
    ASSERT_EQ(eight.type(), CV_8UC1);
    EXPECT_EQ(eight.at<uint8_t>(0), 255);
    EXPECT_EQ(eight.at<uint8_t>(2), 1); // 300 / 256 rounds to 1

    // The factor is 64 and results are rounded: 65535 / 64 = 1023.98 becomes 1024, while 65472 is
    // exactly 1023 * 64.
    cv::Mat ten = ColorHandler::convert16BitTo10Bit(sixteen);
    ASSERT_EQ(ten.type(), CV_16UC1);
    EXPECT_EQ(ten.at<uint16_t>(0), 1024);
    EXPECT_EQ(ten.at<uint16_t>(1), 1023);
    EXPECT_EQ(ten.at<uint16_t>(2), 5); // 300 / 64 = 4.69

    cv::Mat tenIn(1, 1, CV_16UC3, cv::Scalar::all(1023));
    EXPECT_EQ(ColorHandler::convert10BitTo16Bit(tenIn).at<cv::Vec3w>(0)[1], 65472);

    cv::Mat full8(1, 1, CV_8UC3, cv::Scalar::all(255));
    cv::Mat wide = ColorHandler::convert8BitTo16Bit(full8);
    ASSERT_EQ(wide.type(), CV_16UC3);
    EXPECT_EQ(wide.at<cv::Vec3w>(0)[2], 65280);
}

TEST(ColorHandler, AlphaAndRefusals)
{
    cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat bgra = ColorHandler::rgbToRgba(bgr);
    ASSERT_EQ(bgra.type(), CV_8UC4);
    EXPECT_EQ(bgra.at<cv::Vec4b>(1, 1), cv::Vec4b(1, 2, 3, 255));
    cv::Mat back = ColorHandler::rgbaToRgb(bgra);
    ASSERT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(back.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    cv::Mat bgr16(1, 1, CV_16UC3, cv::Scalar::all(9));
    EXPECT_EQ(ColorHandler::rgbToRgba(bgr16).at<cv::Vec4w>(0)[3], 65535);

    // Wrong channel count, wrong depth and missing data all end in an empty matrix rather than an
    // exception.
    EXPECT_TRUE(ColorHandler::rgbaToRgb(bgr).empty());
    EXPECT_TRUE(ColorHandler::rgbToRgba(bgra).empty());
    EXPECT_TRUE(ColorHandler::convert16BitTo8Bit(bgr).empty());
    EXPECT_TRUE(ColorHandler::convert16BitTo10Bit(bgr).empty());
    EXPECT_TRUE(ColorHandler::convert10BitTo16Bit(cv::Mat(1, 1, CV_32FC1)).empty());
    EXPECT_TRUE(ColorHandler::convert8BitTo16Bit(bgr16).empty());
    EXPECT_TRUE(ColorHandler::rgbaToRgb(cv::Mat()).empty());
    EXPECT_TRUE(ColorHandler::convert8BitTo16Bit(cv::Mat()).empty());
}
