// The development chain step by step on worked numbers, its refusals, and a
// whole development of a mosaic made from a known linear sRGB picture through
// a known camera matrix and white balance.

#include "ve_cv_core/raw_processor/raw_processor.h"

#include "rawmosaic/rawmosaic.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using velmor::BayerPatternType;
using velmor::DNGConfig;
using velmor::DNGInfo;
using velmor::RawProcessor;

namespace {

using Px = cv::Vec<uint16_t, 3>;

// The four layouts that give each site a colour. BAYER_NONE and BAYER_UNKNOWN are left out because
// the loops below build a mosaic or ask for a site's colour.
const BayerPatternType kChainPatterns[]
    = { velmor::BAYER_GBRG, velmor::BAYER_GRBG, velmor::BAYER_BGGR, velmor::BAYER_RGGB };

// Linear sRGB to XYZ (D65) and its inverse, as matrices of doubles.
cv::Matx33d srgbToXyz()
{
    // Matx takes its values row by row, so the three rows give X, Y and Z from linear R, G and B.
    // The middle row sums to 1, which gives white a luminance of 1.
    return cv::Matx33d(
        0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750, 0.0193339, 0.1191920, 0.9503041);
}

std::vector<double> rowMajor(const cv::Matx33d& m)
{
    // Matx keeps val row by row, which is the order the nine-element colour matrices of DNGInfo
    // are passed in here.
    std::vector<double> v;
    for (int i = 0; i < 9; ++i) {
        v.push_back(m.val[i]);
    }
    return v;
}

// Everything off: the chain is the demosaic alone.
DNGConfig plainConfig(int demosaicType)
{
    // Starts from the defaults, so the fields not set below, gainmapValue and colorCorrectionBGR,
    // keep theirs. Tests switch single steps back on from here.
    DNGConfig c;
    c.demosaicType = demosaicType;
    c.gainmapMode = velmor::GAINMAP_NONE;
    c.enableRBGain = false;
    c.normalizeRBGain = false;
    c.enableBaselineExposure = false;
    c.enableColorCorrection = false;
    return c;
}

} // namespace

TEST(RawChainSteps, WorkedNumbers)
{
    // One table of the steps' documented figures; each case builds its input,
    // runs one operation and names the pixels it checks (one-channel results
    // are checked in their first value).
    struct Check {
        // cv::Point is (x, y), column first: { 1, 0 } is the second column of the first row, the
        // reverse of at(row, col).
        cv::Point at;
        Px expected;
    };
    struct Case {
        const char* name;
        std::function<cv::Mat()> run;
        std::vector<Check> checks;
    };
    const Case cases[] = {
        { "white balance r 2, b 1.5, normalised by 2: green 500, red 1001, blue 750.75 rounded",
            [] {
                // In RGGB, (0, 0) is red with 1001 * 2 / 2, and (1, 1) is blue with 1001 * 1.5 / 2
                // = 750.75, rounded up to 751. Green at column 1 is 1001 / 2 = 500.5 and gives
                // 500, because green is truncated where red and blue are rounded.
                cv::Mat m(4, 4, CV_16UC1, cv::Scalar(1001)), out(4, 4, CV_16UC1);
                RawProcessor::applyRBGain(m, out, velmor::BAYER_RGGB, 2.0f, 1.5f, true);
                return out;
            },
            { { { 1, 0 }, Px(500, 0, 0) }, { { 0, 0 }, Px(1001, 0, 0) }, { { 1, 1 }, Px(751, 0, 0) } } },
        { "white balance with gains below 1: the smaller gain normalises, 75000 saturates",
            [] {
                // In GRBG the pixel (0, 0) is green, whose own gain is 1. Dividing by 0.8 raises
                // it: 60000 / 0.8 = 75000, which must clamp to 65535 and not wrap.
                cv::Mat m(4, 4, CV_16UC1, cv::Scalar(60000)), out(4, 4, CV_16UC1);
                RawProcessor::applyRBGain(m, out, velmor::BAYER_GRBG, 0.8f, 0.9f, true);
                return out;
            },
            { { { 0, 0 }, Px(65535, 0, 0) } } },
        { "white balance of a three-channel image: b/n, 1/n, r/n",
            [] {
                // With three channels the layout is not needed, so BAYER_UNKNOWN is accepted here
                // though it is refused for a mosaic. Channels are in BGR order: 1000 * 1.5 / 2,
                // 1000 / 2 and 1000 * 2 / 2.
                cv::Mat m(2, 2, CV_16UC3, cv::Scalar(1000, 1000, 1000)), out;
                RawProcessor::applyRBGain(m, out, velmor::BAYER_UNKNOWN, 2.0f, 1.5f, true);
                return out;
            },
            { { { 0, 0 }, Px(750, 500, 1000) } } },
        { "baseline exposure +1 EV doubles, saturating at full scale",
            [] {
                // One EV is a factor of 2^1 = 2. The third channel would reach 80000 and stops at
                // 65535, while the other two double exactly.
                cv::Mat m(2, 2, CV_16UC3, cv::Scalar(1000, 1000, 40000)), out;
                RawProcessor::applyBaselineExposure(m, out, 1.f);
                return out;
            },
            { { { 0, 0 }, Px(2000, 2000, 65535) } } },
        { "protected gain map, value 1, scale 1, gain 2: 1000 becomes 1999, full scale stays",
            [] {
                // The gain fades out with the square of the pixel's brightest channel. For 1000
                // the weight is 1 - (1000 / 65535)^2 = 0.99977, so the gain is 1.99977 and 1999.77
                // is truncated to 1999.
                cv::Mat m(4, 4, CV_16UC3, cv::Scalar::all(1000)), out(4, 4, CV_16UC3);
                // At full scale the weight is 0 and the gain falls back to 1, so this pixel shows
                // that highlights are not pushed into clipping.
                m.at<Px>(3, 3) = Px(65535, 65535, 65535);
                RawProcessor::applyGainmap(
                    m, out, cv::Mat(2, 2, CV_32FC1, cv::Scalar(2.0)), velmor::GAINMAP_PROTECT_VALUE, 1.f, 1.f);
                return out;
            },
            { { { 0, 0 }, Px(1999, 1999, 1999) }, { { 3, 3 }, Px(65535, 65535, 65535) } } },
        { "gain map multiply by a constant grey map",
            [] {
                // A one-channel map acts on all three channels alike. Its 3x3 size need not match
                // the image, since the map is stretched to the image size.
                cv::Mat m(4, 4, CV_16UC3, cv::Scalar(100, 200, 300)), out;
                RawProcessor::applyGainmap(
                    m, out, cv::Mat(3, 3, CV_32FC1, cv::Scalar(1.5)), velmor::GAINMAP_MULTIPLY, 1.f, 1.f);
                return out;
            },
            { { { 2, 2 }, Px(150, 300, 450) } } },
        { "gamma 2.2: 32768 to 47824, 16384 to 34899, 65535 stays",
            [] {
                // The curve raises the normalised value to 1 / 2.2: 65535 * (32768 / 65535)^(1 /
                // 2.2) is about 47823.8, which rounds to 47824. The end point 1 maps to itself.
                cv::Mat m(1, 3, CV_16UC1);
                m.at<uint16_t>(0, 0) = 32768;
                m.at<uint16_t>(0, 1) = 16384;
                m.at<uint16_t>(0, 2) = 65535;
                // Assigning a cv::Mat would share the pixels, and the comparison below would then
                // hold even if the call wrote into its input; hence a clone.
                const cv::Mat before = m.clone();
                cv::Mat g = RawProcessor::applyGamma(m, 2.2f);
                EXPECT_EQ(cv::norm(m, before, cv::NORM_INF), 0.0); // the input is left alone
                return g;
            },
            { { { 0, 0 }, Px(47824, 0, 0) }, { { 1, 0 }, Px(34899, 0, 0) }, { { 2, 0 }, Px(65535, 0, 0) } } },
        { "gamma 2.2 of the 8-bit value 128 is 187",
            [] {
                cv::Mat m(1, 1, CV_8UC1, cv::Scalar(128)), g16;
                // The result is widened because the loop at the end of the test requires 16-bit
                // depth and reads pixels as uint16_t.
                RawProcessor::applyGamma(m, 2.2f).convertTo(g16, CV_16U);
                return g16;
            },
            { { { 0, 0 }, Px(187, 0, 0) } } },
        { "highlight-protected gain 2: (100, 200, 300) to (199, 399, 599)",
            [] {
                // Here the brightest channel, 300, sets one weight for the whole pixel, just under
                // 1. The gain is therefore slightly less than 2, and 199.99, 399.99 and 599.98
                // truncate to one below the doubled values.
                cv::Mat m(2, 2, CV_16UC3, cv::Scalar(100, 200, 300)), out(2, 2, CV_16UC3);
                RawProcessor::applyGain(m, out, 2.f);
                return out;
            },
            { { { 1, 1 }, Px(199, 399, 599) } } },
        { "gain 1 copies",
            [] {
                // The destination starts empty, so even a gain of 1 has to allocate it and deliver
                // the pixels.
                cv::Mat m(2, 2, CV_16UC3, cv::Scalar(100, 200, 300)), out;
                RawProcessor::applyGain(m, out, 1.f);
                return out;
            },
            { { { 1, 1 }, Px(100, 200, 300) } } },
        { "level mapping 0..65535 to 0..32767",
            [] {
                // The factor is 32767 / 65535, a little under one half, and the result is rounded:
                // 1000 gives 499.99 and so 500, while 3 gives 1.49998 and so 1.
                cv::Mat m(1, 1, CV_16UC3, cv::Scalar(65535, 1000, 3)), out;
                RawProcessor::applyLumScale(m, out, 0, 65535, 0, 32767);
                return out;
            },
            { { { 0, 0 }, Px(32767, 500, 1) } } },
        { "level mapping 1000..2000 to 100..200 subtracts and adds",
            [] {
                // The factor is (200 - 100) / (2000 - 1000) = 0.1, so 1500 gives 500 * 0.1 + 100 =
                // 150. The input 500 lies below the lower level: the difference stops at 0 before
                // 100 is added, so the result is 100 and not 50.
                cv::Mat m(1, 1, CV_16UC3, cv::Scalar(1500, 500, 2000)), out;
                RawProcessor::applyLumScale(m, out, 1000, 2000, 100, 200);
                return out;
            },
            { { { 0, 0 }, Px(150, 100, 200) } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat out = c.run();
        // These two checks are fatal because the pixel reads below need an allocated 16-bit image.
        // A failure here ends the whole test, including the cases after it.
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(out.depth(), CV_16U);
        for (const Check& check : c.checks) {
            // at<> must be given the true element type: reading a one-channel image as Px would
            // take in neighbouring pixels and run past the end of a row.
            if (out.channels() == 1) {
                EXPECT_EQ(out.at<uint16_t>(check.at), check.expected[0]) << check.at;
            } else {
                EXPECT_EQ(out.at<Px>(check.at), check.expected) << check.at;
            }
        }
    }
}

TEST(RawChainSteps, WhiteBalanceSitesOfEveryLayoutIncludingOddEdges)
{
    // r = 2, b = 1.5, normalised by 2: red sites keep 1001, blue sites 751,
    // green 500, on every row and column of an odd-sized mosaic.
    for (BayerPatternType p : kChainPatterns) {
        // With 5 rows and 7 columns the last row and the last column belong to no complete 2x2
        // cell, so code that walks whole cells has to treat them separately. The zero fill makes a
        // skipped sample visible.
        cv::Mat m(5, 7, CV_16UC1, cv::Scalar(1001)), out(5, 7, CV_16UC1, cv::Scalar(0));
        RawProcessor::applyRBGain(m, out, p, 2.0f, 1.5f, true);
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 7; ++c) {
                // The site colour is coded 0 for red, 1 for green and 2 for blue.
                const int colour = vetest::siteColor(p, r, c);
                const int expected = colour == 0 ? 1001 : (colour == 2 ? 751 : 500);
                EXPECT_EQ(out.at<uint16_t>(r, c), expected) << int(p) << " at " << r << "," << c;
            }
        }
        // A mosaic large enough for the thread team, against the rule sample
        // by sample: red and blue rounded, green truncated.
        cv::Mat big(256, 301, CV_16UC1), bigOut;
        // The upper bound of randu is exclusive for integers, so the samples run from 0 to 65534.
        cv::randu(big, 0, 65535);
        RawProcessor::applyRBGain(big, bigOut, p, 1.7f, 1.3f, true);
        int wrong = 0;
        for (int r = 0; r < big.rows; ++r) {
            for (int c = 0; c < big.cols; ++c) {
                const float v = big.at<uint16_t>(r, c);
                const int colour = vetest::siteColor(p, r, c);
                // Every gain is divided by 1.7, leaving red at 1, blue at about 0.765 and green at
                // about 0.588. Written in float and in this form so that the results can be
                // compared exactly, with no tolerance.
                const float g = colour == 0 ? v * (1.7f / 1.7f) : (colour == 2 ? v * (1.3f / 1.7f) : v / 1.7f);
                // Adding 0.5 before the cast rounds red and blue; green is cut off. A sample of
                // 1000 gives 764.7 and so 765 at a blue site, but 588.2 and so 588 at a green one.
                const int expected = colour == 1 ? int(std::min(65535.f, g)) : int(std::min(65535.f, g) + 0.5f);
                // Mismatches are counted and checked once, so a broken kernel gives one failure
                // per layout instead of tens of thousands.
                wrong += bigOut.at<uint16_t>(r, c) != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
        // A float mosaic is neither rounded nor clamped.
        cv::Mat f(2, 2, CV_32FC1, cv::Scalar(1.0f)), fo(2, 2, CV_32FC1);
        // In float the exact quotients must survive: 1.5 / 2 = 0.75 and 1 / 2 = 0.5, which integer
        // handling would turn into 1 or 0.
        RawProcessor::applyRBGain(f, fo, p, 2.0f, 1.5f, true);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                const int colour = vetest::siteColor(p, r, c);
                EXPECT_FLOAT_EQ(fo.at<float>(r, c), colour == 0 ? 1.0f : (colour == 2 ? 0.75f : 0.5f));
            }
        }
    }
}

TEST(RawChainSteps, ColourOfASitePosition)
{
    const unsigned table[2][2] = { { 1, 2 }, { 0, 1 } };
    const struct {
        int row, col;
        unsigned expected;
    } cases[] = { { 0, 0, 1 }, { 0, 1, 2 }, { 1, 0, 0 }, { 3, 2, 0 }, { 4, 5, 2 }, { 7, 7, 1 } };
    // The table repeats every two rows and columns, so row and column are reduced to their parity:
    // (3, 2) reads table[1][0] = 0 and (4, 5) reads table[0][1] = 2.
    for (const auto& c : cases) {
        EXPECT_EQ(velmor::fc(table, c.row, c.col), c.expected) << c.row << "," << c.col;
    }
}

TEST(RawChainSteps, RefusalsLeaveTheDestinationAndLog)
{
    struct Case {
        const char* name;
        // Each run gets the destination by reference, so a step that reallocates or releases it is
        // noticed by the caller.
        std::function<void(cv::Mat&)> run;
        const char* logged;
    };
    const Case cases[] = {
        { "white balance, unknown layout",
            [](cv::Mat& d) {
                RawProcessor::applyRBGain(
                    cv::Mat(4, 4, CV_16UC1, cv::Scalar(9)), d, velmor::BAYER_UNKNOWN, 2.f, 2.f, true);
            },
            "[ERROR] applyRBGain failed! Bayer pattern unknown" },
        { "white balance, 8-bit mosaic",
            [](cv::Mat& d) {
                RawProcessor::applyRBGain(cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), d, velmor::BAYER_RGGB, 2.f, 2.f, true);
            },
            "applyRBGain skipped" },
        { "white balance, infinite gain from a zero neutral",
            [](cv::Mat& d) {
                RawProcessor::applyRBGain(
                    cv::Mat(4, 4, CV_16UC1, cv::Scalar(9)), d, velmor::BAYER_RGGB, 1.f / 0.f, 2.f, true);
            },
            "are not positive numbers" },
        { "bilinear, unknown layout",
            [](cv::Mat& d) {
                RawProcessor::bilinearDemosaic(cv::Mat(4, 4, CV_16UC1, cv::Scalar(9)), d, velmor::BAYER_UNKNOWN);
            },
            "[ERROR] bilinearDemosaic failed! Bayer pattern unknown" },
        { "bilinear, three channels",
            [](cv::Mat& d) {
                RawProcessor::bilinearDemosaic(cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(9)), d, velmor::BAYER_RGGB);
            },
            "[Warning] bilinearDemosaic unnecessary, input is not bayer pattern" },
        { "bilinear, one column",
            [](cv::Mat& d) {
                RawProcessor::bilinearDemosaic(cv::Mat(4, 1, CV_16UC1, cv::Scalar(9)), d, velmor::BAYER_RGGB);
            },
            "has no whole cell" },
        { "protected gain of a mosaic",
            [](cv::Mat& d) {
                RawProcessor::applyGainmap(cv::Mat(4, 4, CV_16UC1, cv::Scalar(9)), d,
                    cv::Mat(2, 2, CV_32FC1, cv::Scalar(2.0)), velmor::GAINMAP_PROTECT_VALUE, 1.f, 1.f);
            },
            "is not 16-bit BGR" },
        { "highlight gain of an 8-bit image",
            [](cv::Mat& d) { RawProcessor::applyGain(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)), d, 2.f); },
            "is not 16-bit BGR" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the count at the end covers the lines of this one call
        // only.
        LoggerCapture capture;
        // Size, type and value differ from what the step would produce. A step that prepared its
        // destination before checking its input would have to reallocate it, and that shows as a
        // changed data pointer.
        cv::Mat dst(3, 3, CV_16UC1, cv::Scalar(77));
        const uint16_t* storage = dst.ptr<uint16_t>();
        c.run(dst);
        EXPECT_EQ(dst.ptr<uint16_t>(), storage);
        EXPECT_EQ(cv::countNonZero(dst != 77), 0);
        // Exactly one line: a silent refusal fails, and so does one that reports the same thing
        // twice.
        EXPECT_EQ(countLogLines(capture.take(), "RawProcessor", c.logged), 1u);
    }
}

TEST(RawChainSteps, BilinearCodesPutEachColourInItsChannel)
{
    // A picture of pure red, then pure blue: whatever the layout, the
    // demosaic's red (or blue) channel holds it and the others stay dark.
    for (BayerPatternType p : kChainPatterns) {
        // Images are in BGR order, so channel 0 is blue and channel 2 is red, and 2 - channel
        // below names the other of the two. Swapped red and blue sites would put the 40000 there.
        for (int channel : { 0, 2 }) {
            cv::Mat pic(16, 16, CV_16UC3, cv::Scalar::all(0));
            cv::Scalar colour(0, 0, 0);
            colour[channel] = 40000;
            pic.setTo(colour);
            cv::Mat out;
            RawProcessor::bilinearDemosaic(vetest::mosaicFromBgr(pic, p), out, p);
            // The centre lies far from the edges, so all the neighbours the interpolation needs
            // are real samples.
            const Px centre = out.at<Px>(8, 8);
            EXPECT_EQ(centre[channel], 40000) << int(p);
            EXPECT_EQ(centre[2 - channel], 0) << int(p);
        }
    }
}

TEST(RawChainSteps, GainMapModes)
{
    const cv::Mat image = vetest::naturalTexture(40, 30, 2u, 1000, 30000);
    // Off, or an empty map: a copy.
    for (auto mode : { velmor::GAINMAP_NONE, velmor::GAINMAP_PROTECT_MAX }) {
        cv::Mat out;
        // With the mode off the map is a real one with gain 3, so a copy shows that the mode was
        // respected. With the protecting mode it is the map that is empty.
        const cv::Mat map = mode == velmor::GAINMAP_NONE ? cv::Mat(2, 2, CV_32FC3, cv::Scalar::all(3.0)) : cv::Mat();
        RawProcessor::applyGainmap(image, out, map, mode, 1.f, 1.f);
        EXPECT_EQ(cv::norm(out, image, cv::NORM_INF), 0.0);
    }
    // Normalised by the map's largest gain (2.5): no pixel gets brighter, the
    // pixels under the largest gain keep their value up to truncation.
    cv::Mat map(3, 3, CV_32FC3, cv::Scalar(1.0, 1.25, 2.0));
    // Only the middle sample holds the largest gain. Divided by 2.5 the other samples become 0.4,
    // 0.5 and 0.8 in blue, green and red, so no factor exceeds 1.
    map.at<cv::Vec3f>(1, 1) = cv::Vec3f(2.5f, 2.5f, 2.5f);
    cv::Mat out(image.size(), CV_16UC3);
    RawProcessor::applyGainmap(image, out, map, velmor::GAINMAP_PROTECT_MAX, 1.f, 1.f);
    cv::Mat brighter;
    cv::compare(out, image, brighter, cv::CMP_GT);
    // countNonZero accepts one channel only; reshape(1) views the three-channel mask as a
    // single-channel one without copying.
    EXPECT_EQ(cv::countNonZero(brighter.reshape(1)), 0);
    // A varying three-channel map on an odd-sized image: the protected gain
    // follows the map stretched by cv::resize, pixel by pixel.
    {
        const cv::Mat img
            = vetest::naturalTexture(301, 223, 6u, 500, 64000); // odd, and large enough for the thread team
        cv::Mat varying(3, 5, CV_32FC3);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 5; ++c) {
                // Blue grows along the columns from 1.0 to 1.4, green along the rows from 1.2 to
                // 1.6, and red falls from 2.0 to 1.1. Swapped axes or channels would therefore
                // show, and dividing by 1.3 gives ratios on both sides of 1.
                varying.at<cv::Vec3f>(r, c) = cv::Vec3f(1.0f + 0.1f * c, 1.2f + 0.2f * r, 2.0f - 0.15f * (r + c));
            }
        }
        const float value = 1.3f, scale = 1.1f;
        cv::Mat got(img.size(), CV_16UC3);
        RawProcessor::applyGainmap(img, got, varying, velmor::GAINMAP_PROTECT_VALUE, value, scale);
        cv::Mat g;
        cv::resize(varying, g, img.size(), 0, 0, cv::INTER_LINEAR);
        int off = 0;
        for (int r = 0; r < img.rows; ++r) {
            for (int c = 0; c < img.cols; ++c) {
                const Px p = img.at<Px>(r, c);
                float m = 0.f;
                for (int k = 0; k < 3; ++k) {
                    // The brightest scaled channel decides for the whole pixel. It is capped at
                    // 65535 because scale 1.1 could push it past full scale and make the weight
                    // below negative.
                    m = std::max(m, std::min(65535.f, scale * p[k]));
                }
                // For a brightest channel of 30000, m is 33000 and the weight 1 - 0.5035^2 =
                // 0.746. A map gain of 2.0 over the value 1.3 is 1.538, so the pixel is multiplied
                // by 1 + 0.746 * 0.538 = 1.40.
                const float w = 1.f - (m / 65535.f) * (m / 65535.f);
                for (int k = 0; k < 3; ++k) {
                    const float expected
                        = std::min(65535.f, p[k] * (1.f + w * (g.at<cv::Vec3f>(r, c)[k] / value - 1.f)));
                    // The result is truncated, so it is compared with the floor. One count of
                    // slack allows for float sums taken in another order, which can land on the
                    // other side of a whole number.
                    off += std::abs(float(got.at<Px>(r, c)[k]) - std::floor(expected)) > 1.f ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(off, 0);
    }
    // Blue under gain 1.0 / 2.5 darkens by up to 60 %.
    EXPECT_LT(out.at<Px>(0, 0)[0], image.at<Px>(0, 0)[0] * 0.5);
}

TEST(RawChainSteps, ColourCorrection)
{
    const cv::Mat image = vetest::naturalTexture(32, 24, 4u, 1000, 50000);
    // The inverse of the sRGB-to-XYZ matrix makes the correction the identity
    // in either channel order.
    const std::vector<double> inverse = rowMajor(srgbToXyz().inv());
    // Camera-from-XYZ times XYZ-from-sRGB is the identity here, so its inverse changes nothing and
    // the channel order cannot matter. One count is left for rounding.
    for (bool bgr : { true, false }) {
        cv::Mat out;
        RawProcessor::applyColorCorrection(image, out, inverse, bgr);
        EXPECT_LE(cv::norm(out, image, cv::NORM_INF), 1.0) << bgr;
    }
    // A camera matrix K (camera from linear sRGB, rows summing to 1) given as
    // camera-from-XYZ K * inv(X): the correction is inv(K), checked against
    // OpenCV's inverse, in RGB order and in BGR order.
    const cv::Matx33d k(0.7, 0.25, 0.05, 0.15, 0.75, 0.10, 0.05, 0.30, 0.65);
    const std::vector<double> camera = rowMajor(k * srgbToXyz().inv());
    const cv::Matx33d kinv = k.inv();
    const cv::Vec3d rgb(30000, 20000, 10000);
    // About (35798, 18992, 3866): all three lie inside the 16-bit range, so no clamping disturbs
    // the comparison with the exact inverse.
    const cv::Vec3d expectedRgb = kinv * rgb;
    {
        cv::Mat px(1, 1, CV_16UC3, cv::Scalar(rgb[0], rgb[1], rgb[2])), out;
        RawProcessor::applyColorCorrection(px, out, camera, false);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out.at<Px>(0, 0)[c], expectedRgb[c], 1.0);
        }
    }
    {
        // The same colour stored as BGR. The result must come back in BGR too, which is why the
        // expected value is read at 2 - c.
        cv::Mat px(1, 1, CV_16UC3, cv::Scalar(rgb[2], rgb[1], rgb[0])), out;
        RawProcessor::applyColorCorrection(px, out, camera, true);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(out.at<Px>(0, 0)[c], expectedRgb[2 - c], 1.0);
        }
    }
    // Matrices of any length but 9 are never read past: the step copies and
    // logs.
    for (size_t n : { size_t(0), size_t(8), size_t(12) }) {
        LoggerCapture capture;
        // Filled with 0.5 and not 0, so that a matrix applied in spite of its length would mix the
        // channels and show up against the copy.
        std::vector<double> m(n, 0.5);
        cv::Mat out;
        RawProcessor::applyColorCorrection(image, out, m, true);
        EXPECT_EQ(cv::norm(out, image, cv::NORM_INF), 0.0) << n;
        EXPECT_EQ(countLogLines(capture.take(), "RawProcessor", "applyColorCorrection skipped"), 1u) << n;
    }
}

TEST(RawChain, EverythingOffIsTheDemosaicAlone)
{
    const cv::Mat picture = vetest::naturalTexture(96, 64, 8u);
    for (BayerPatternType p : kChainPatterns) {
        const cv::Mat mosaic = vetest::mosaicFromBgr(picture, p);
        DNGInfo info;
        info.bayerPattern = p;
        cv::Mat developed, bilinear, amazeOut, amaze;
        RawProcessor::applyPreProcess(mosaic, developed, info, plainConfig(0));
        RawProcessor::bilinearDemosaic(mosaic, bilinear, p);
        EXPECT_EQ(cv::norm(developed, bilinear, cv::NORM_INF), 0.0);
        RawProcessor::applyPreProcess(mosaic, amazeOut, info, plainConfig(1));
        // The difference is required to be exactly 0, so this direct call has to pass the same
        // arguments as the chain does, including the level 65535.
        RawProcessor::amazeDemosaic(mosaic, amaze, p, 65535.f);
        EXPECT_EQ(cv::norm(amazeOut, amaze, cv::NORM_INF), 0.0);
    }
    // No colour filter and three channels: a copy.
    DNGInfo info;
    info.bayerPattern = velmor::BAYER_NONE;
    cv::Mat out;
    // With BAYER_NONE there is nothing to interpolate, so the three-channel picture passes the
    // demosaic step unchanged.
    RawProcessor::applyPreProcess(picture, out, info, plainConfig(0));
    EXPECT_EQ(cv::norm(out, picture, cv::NORM_INF), 0.0);
}

TEST(RawChain, BaselineExposureOnlyWhenPositive)
{
    const cv::Mat picture(8, 8, CV_16UC3, cv::Scalar(1000, 1000, 40000));
    DNGInfo info;
    info.bayerPattern = velmor::BAYER_NONE;
    DNGConfig config = plainConfig(0);
    config.enableBaselineExposure = true;
    // Every comparison with NaN is false. A test for a positive exposure therefore leaves the
    // picture alone, and ev == 1.f below also picks the unchanged pixel for it.
    for (float ev : { 0.f, -1.f, std::nanf(""), 1.f }) {
        info.baselineExposure = ev;
        const cv::Mat source = picture.clone();
        cv::Mat out;
        RawProcessor::applyPreProcess(source, out, info, config);
        const Px expected = ev == 1.f ? Px(2000, 2000, 65535) : Px(1000, 1000, 40000);
        EXPECT_EQ(out.at<Px>(3, 3), expected) << ev;
    }
}

TEST(RawChain, RefusesWhatItCannotDevelopWithAnEmptyResult)
{
    const cv::Mat mosaic = vetest::mosaicFromBgr(vetest::naturalTexture(64, 64, 9u), velmor::BAYER_RGGB);
    cv::Mat mosaic8;
    // Divided by 256, the 16-bit range fits 8 bits; 65535 gives 255.996 and convertTo saturates it
    // to 255.
    mosaic.convertTo(mosaic8, CV_8U, 1.0 / 256);
    struct Case {
        const char* name;
        cv::Mat source;
        BayerPatternType pattern;
        const char* logged;
    };
    const Case cases[] = {
        { "unknown layout", mosaic, velmor::BAYER_UNKNOWN, "cannot be developed" },
        { "one channel without a colour filter", mosaic, velmor::BAYER_NONE, "cannot be developed" },
        { "layout out of range", mosaic, BayerPatternType(7), "cannot be developed" },
        { "8-bit mosaic", mosaic8, velmor::BAYER_RGGB, "is not a 16-bit mosaic or BGR image" },
        { "two channels", cv::Mat(8, 8, CV_16UC2, cv::Scalar::all(5)), velmor::BAYER_RGGB,
            "is not a 16-bit mosaic or BGR image" },
        { "empty", cv::Mat(), velmor::BAYER_RGGB, "empty image" },
        { "one row", cv::Mat(1, 64, CV_16UC1, cv::Scalar(5)), velmor::BAYER_RGGB, "has no whole cell" },
    };
    for (const Case& c : cases) {
        for (int demosaic : { 0, 1 }) {
            SCOPED_TRACE(std::string(c.name) + (demosaic ? " AMaZE" : " bilinear"));
            LoggerCapture capture;
            DNGInfo info;
            info.bayerPattern = c.pattern;
            // The default configuration leaves the steps on, so a chain that went on after a
            // refusal would have more work to do on an image it cannot use.
            DNGConfig config;
            config.demosaicType = demosaic;
            // Starts non-empty on purpose: unlike the single steps, which leave their destination
            // alone, the chain must clear it, so that a stale image cannot pass for a result.
            cv::Mat out(4, 4, CV_16UC3, cv::Scalar::all(3));
            RawProcessor::applyPreProcess(c.source, out, info, config);
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(countLogLines(capture.take(), "RawProcessor", c.logged), 1u);
        }
    }
}

TEST(RawChain, ColourMatrixChoice)
{
    // ColorMatrix2 is used; a file with one illuminant has only ColorMatrix1,
    // which then stands in; with neither a 3x3 matrix the step is skipped.
    const cv::Mat picture = vetest::naturalTexture(48, 40, 12u, 1000, 40000);
    const cv::Matx33d k(0.7, 0.25, 0.05, 0.15, 0.75, 0.10, 0.05, 0.30, 0.65);
    const std::vector<double> camera = rowMajor(k * srgbToXyz().inv());
    DNGConfig config = plainConfig(0);
    config.enableColorCorrection = true;
    DNGInfo info;
    info.bayerPattern = velmor::BAYER_NONE;

    cv::Mat reference;
    info.colorMatrix2 = camera;
    RawProcessor::applyPreProcess(picture, reference, info, config);
    ASSERT_FALSE(reference.empty());
    // Without a clear difference between reference and picture, the cases below could not tell a
    // corrected image from a skipped one.
    EXPECT_GT(cv::norm(reference, picture, cv::NORM_INF), 100.0); // the matrix did something

    struct Case {
        const char* name;
        std::vector<double> m1, m2;
        bool corrected;
        const char* logged;
    };
    const Case cases[] = {
        { "ColorMatrix2 empty, ColorMatrix1 used", camera, {}, true, "ColorMatrix1 used" },
        { "ColorMatrix2 of 12 values, ColorMatrix1 used", camera, std::vector<double>(12, 0.3), true,
            "ColorMatrix1 used" },
        { "neither matrix", {}, {}, false, "colour correction skipped" },
        { "four-colour matrices only", std::vector<double>(12, 0.3), std::vector<double>(12, 0.3), false,
            "colour correction skipped" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerCapture capture;
        // info is shared by all cases, so both matrices are set each time; otherwise one from the
        // previous case would remain.
        info.colorMatrix1 = c.m1;
        info.colorMatrix2 = c.m2;
        cv::Mat out;
        RawProcessor::applyPreProcess(picture, out, info, config);
        EXPECT_EQ(cv::norm(out, c.corrected ? reference : picture, cv::NORM_INF), 0.0);
        EXPECT_EQ(countLogLines(capture.take(), "RawProcessor", c.logged), 1u);
    }
}

TEST(RawChain, DevelopsAKnownPictureThroughAKnownCamera)
{
    // Ground truth: a linear sRGB picture p. The camera sees K' p, with K' the
    // camera-from-sRGB matrix K (rows summing to 1) scaled per row by the
    // neutral (0.5, 1, 0.7): white reaches red at half and blue at 0.7 of
    // green. The file's camera-from-XYZ matrix is K' inv(X) and its neutrals
    // 0.5 and 0.7. White balance, demosaic and colour correction must give p
    // back; the demosaic's error bounds how closely.
    const cv::Mat picture = vetest::naturalTexture(256, 192, 21u, 1500, 60000);
    const cv::Matx33d k(0.7, 0.25, 0.05, 0.15, 0.75, 0.10, 0.05, 0.30, 0.65);
    const cv::Vec3d neutral(0.5, 1.0, 0.7);
    cv::Matx33d kCam = k;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Scales each output row by its neutral. The red row becomes 0.35, 0.125, 0.025 with
            // sum 0.5, so a white of 60000 reaches the red sites as 30000.
            kCam(i, j) *= neutral[i];
        }
    }
    // Camera RGB of each pixel, in BGR order for the mosaic.
    cv::Mat cameraBgr(picture.size(), CV_16UC3);
    for (int r = 0; r < picture.rows; ++r) {
        for (int c = 0; c < picture.cols; ++c) {
            const Px p = picture.at<Px>(r, c);
            // The picture is stored as BGR while the matrix expects RGB, hence the reversed
            // indices here and again when the camera values are written back.
            const cv::Vec3d cam = kCam * cv::Vec3d(p[2], p[1], p[0]);
            cameraBgr.at<Px>(r, c) = Px(cv::saturate_cast<uint16_t>(cam[2]), cv::saturate_cast<uint16_t>(cam[1]),
                cv::saturate_cast<uint16_t>(cam[0]));
        }
    }
    DNGInfo info;
    // The white balance gains are the reciprocals of the neutrals: 1 / 0.5 = 2 for red and 1 /
    // 0.7, about 1.43, for blue.
    info.cameraNeutralR = float(neutral[0]);
    info.cameraNeutralB = float(neutral[2]);
    // This matrix still carries the neutrals, but after white balance the data are K p, so the
    // correction has to come out as inv(K). That is possible because the rows of K sum to 1:
    // dividing each row of K' by its sum gives K back.
    info.colorMatrix2 = rowMajor(kCam * srgbToXyz().inv());
    DNGConfig config;
    config.gainmapMode = velmor::GAINMAP_NONE;
    // Without normalisation green keeps gain 1, so the result has the picture's brightness and can
    // be compared directly.
    config.normalizeRBGain = false;
    config.enableBaselineExposure = true;
    info.baselineExposure = 0.f;

    for (BayerPatternType p : kChainPatterns) {
        info.bayerPattern = p;
        const cv::Mat mosaic = vetest::mosaicFromBgr(cameraBgr, p);
        // Indexed by the demosaic type, so both runs of the inner loop must finish before the two
        // values are compared.
        double psnr[2];
        for (int demosaic : { 0, 1 }) {
            config.demosaicType = demosaic;
            cv::Mat developed;
            RawProcessor::applyPreProcess(mosaic, developed, info, config);
            ASSERT_EQ(developed.type(), CV_16UC3);
            ASSERT_EQ(developed.size(), picture.size());
            psnr[demosaic] = vetest::psnr16(developed, picture, 4);
            // Flat-ish interior: the mean colour matches the picture's within
            // a fraction of a percent.
            const cv::Scalar meanOut = cv::mean(developed), meanIn = cv::mean(picture);
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(meanOut[ch], meanIn[ch], 0.005 * meanIn[ch]) << int(p) << " channel " << ch;
            }
        }
        std::printf(
            "developed %d: PSNR against the picture, bilinear %.2f dB, AMaZE %.2f dB\n", int(p), psnr[0], psnr[1]);
        EXPECT_GT(psnr[1], 46.0) << int(p);
        EXPECT_GT(psnr[1], psnr[0]) << int(p);
    }

    // With normalisation the white balance divides by the larger gain (2), so
    // the picture comes back at half brightness; +1 EV of baseline exposure
    // restores it.
    info.bayerPattern = velmor::BAYER_RGGB;
    // Normalised, the gains are 1 for red, 0.5 for green and about 0.71 for blue, half of what
    // they were above; 2^1 makes up for it.
    info.baselineExposure = 1.f;
    config.normalizeRBGain = true;
    config.demosaicType = 1;
    cv::Mat developed;
    RawProcessor::applyPreProcess(vetest::mosaicFromBgr(cameraBgr, velmor::BAYER_RGGB), developed, info, config);
    EXPECT_GT(vetest::psnr16(developed, picture, 4), 40.0);
}

TEST(RawChain, DevelopsInPlace)
{
    // The render worker develops a frame into its own image.
    const cv::Mat picture = vetest::naturalTexture(64, 48, 30u);
    cv::Mat frame = vetest::mosaicFromBgr(picture, velmor::BAYER_GRBG);
    // The in-place call overwrites frame, so the reference run needs pixels of its own.
    const cv::Mat copy = frame.clone();
    DNGInfo info;
    info.bayerPattern = velmor::BAYER_GRBG;
    info.cameraNeutralR = 0.6f;
    info.cameraNeutralB = 0.8f;
    info.colorMatrix2 = rowMajor(srgbToXyz().inv());
    cv::Mat expected;
    RawProcessor::applyPreProcess(copy, expected, info, DNGConfig());
    // Source and destination are the same object, yet one channel goes in and three come out. The
    // chain must hold on to the mosaic's pixels until it has read them, although the caller's
    // header is redirected to new storage.
    RawProcessor::applyPreProcess(frame, frame, info, DNGConfig());
    ASSERT_EQ(frame.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0.0);
}

TEST(RawChain, HostileRecordsNeverCrashOrGiveAWrongSizedImage)
{
    // Values a damaged or hostile DNG can carry: every development either
    // gives a 16-bit BGR image of the mosaic's size or an empty result.
    const cv::Mat mosaic = vetest::mosaicFromBgr(vetest::naturalTexture(70, 50, 13u), velmor::BAYER_BGGR);
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // Changes a record that is otherwise valid, so each case shows the effect of its own
        // damage.
        std::function<void(DNGInfo&, DNGConfig&)> damage;
    };
    // The neutrals differ in kind: 1 / 0 is infinite, while 1 / 1e-30 is a huge but finite float,
    // so a check for infinity alone would let it through. Likewise 2^1e30 overflows to infinity
    // although the exposure itself is finite.
    const Case cases[] = {
        { "zero neutrals", [](DNGInfo& i, DNGConfig&) { i.cameraNeutralR = 0.f, i.cameraNeutralB = 0.f; } },
        { "NaN neutral", [nan](DNGInfo& i, DNGConfig&) { i.cameraNeutralR = nan; } },
        { "negative neutral", [](DNGInfo& i, DNGConfig&) { i.cameraNeutralB = -0.5f; } },
        { "tiny neutral", [](DNGInfo& i, DNGConfig&) { i.cameraNeutralR = 1e-30f; } },
        { "huge baseline exposure", [](DNGInfo& i, DNGConfig&) { i.baselineExposure = 1e30f; } },
        { "infinite baseline exposure", [inf](DNGInfo& i, DNGConfig&) { i.baselineExposure = inf; } },
        { "NaN gain map", [nan](DNGInfo& i, DNGConfig&) { i.gainmap = cv::Mat(4, 4, CV_32FC1, cv::Scalar(nan)); } },
        { "negative gain map",
            [](DNGInfo& i, DNGConfig& c) {
                // With every sample at -3 the largest gain is negative as well, so there is no
                // positive value to normalise by.
                i.gainmap = cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(-3.0));
                c.gainmapMode = velmor::GAINMAP_PROTECT_MAX;
            } },
        { "four-channel gain map",
            [](DNGInfo& i, DNGConfig&) { i.gainmap = cv::Mat(2, 2, CV_32FC4, cv::Scalar(1.1)); } },
        { "8-bit gain map", [](DNGInfo& i, DNGConfig&) { i.gainmap = cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(2)); } },
        { "one-sample gain map, protect",
            [](DNGInfo& i, DNGConfig& c) {
                // A single sample has no neighbour to interpolate with, so stretching it has to
                // repeat the one value over the whole image.
                i.gainmap = cv::Mat(1, 1, CV_32FC1, cv::Scalar(1.5));
                c.gainmapMode = velmor::GAINMAP_PROTECT_VALUE;
            } },
        { "unlisted gain-map mode, NaN value",
            [nan](DNGInfo& i, DNGConfig& c) {
                // The map itself is valid here; the mode matches no listed constant and the value
                // is NaN, so both must be coped with together.
                i.gainmap = cv::Mat(3, 3, CV_32FC1, cv::Scalar(1.5));
                c.gainmapMode = velmor::GainmapProcessMode(77);
                c.gainmapValue = nan;
            } },
        { "zero gain-map value",
            [](DNGInfo& i, DNGConfig& c) {
                // The protected mode divides the map by this value, so 0 would make every ratio
                // infinite.
                i.gainmap = cv::Mat(3, 3, CV_32FC1, cv::Scalar(1.5));
                c.gainmapMode = velmor::GAINMAP_PROTECT_VALUE;
                c.gainmapValue = 0.f;
            } },
        { "NaN colour matrix", [nan](DNGInfo& i, DNGConfig&) { i.colorMatrix2.assign(9, double(nan)); } },
        { "singular colour matrix", [](DNGInfo& i, DNGConfig&) { i.colorMatrix2.assign(9, 0.0); } },
        { "huge colour matrix", [](DNGInfo& i, DNGConfig&) { i.colorMatrix2.assign(9, 1e300); } },
        { "odd demosaic type", [](DNGInfo&, DNGConfig& c) { c.demosaicType = -5; } },
    };
    for (const Case& c : cases) {
        for (int demosaic : { 0, 1 }) {
            SCOPED_TRACE(std::string(c.name) + (demosaic ? " AMaZE" : " bilinear"));
            DNGInfo info;
            info.bayerPattern = velmor::BAYER_BGGR;
            info.cameraNeutralR = 0.6f;
            info.cameraNeutralB = 0.8f;
            info.colorMatrix2 = rowMajor(srgbToXyz().inv());
            DNGConfig config;
            config.demosaicType = demosaic;
            // Runs after demosaicType is set, so the case that damages that field overrides the
            // loop's choice in both rounds.
            c.damage(info, config);
            cv::Mat out;
            RawProcessor::applyPreProcess(mosaic, out, info, config);
            // Either outcome is accepted, and pixel values are left unchecked because damaged
            // numbers have no right answer. What must hold is that an image, if there is one, has
            // the type and size its users will read it with.
            if (!out.empty()) {
                EXPECT_EQ(out.type(), CV_16UC3);
                EXPECT_EQ(out.size(), mosaic.size());
            }
        }
    }
}
