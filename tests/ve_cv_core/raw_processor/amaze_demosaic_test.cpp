// AMaZE demosaic against ground truth: known pictures mosaicked into each
// Bayer layout and developed back, measured against the picture and against
// OpenCV's bilinear and edge-aware demosaics; its invariants (own colour
// kept, thread-count independence, full coverage) and refusals.

#include "ve_cv_core/raw_processor/raw_processor.h"

#include "rawmosaic/rawmosaic.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using velmor::BayerPatternType;
using velmor::RawProcessor;

namespace {

const BayerPatternType kPatterns[] = { velmor::BAYER_GBRG, velmor::BAYER_GRBG, velmor::BAYER_BGGR, velmor::BAYER_RGGB };

const char* patternName(BayerPatternType p)
{
    switch (p) {
    case velmor::BAYER_GBRG:
        return "GBRG";
    case velmor::BAYER_GRBG:
        return "GRBG";
    case velmor::BAYER_BGGR:
        return "BGGR";
    case velmor::BAYER_RGGB:
        return "RGGB";
    default:
        return "?";
    }
}

// OpenCV's edge-aware demosaic of the same layout (its codes name the layout
// by the second row's first cell).
cv::Mat opencvEdgeAware(const cv::Mat& mosaic, BayerPatternType p)
{
    int code = cv::COLOR_BayerRG2BGR_EA;
    switch (p) {
    case velmor::BAYER_GBRG:
        code = cv::COLOR_BayerGR2BGR_EA;
        break;
    case velmor::BAYER_GRBG:
        code = cv::COLOR_BayerGB2BGR_EA;
        break;
    case velmor::BAYER_RGGB:
        code = cv::COLOR_BayerBG2BGR_EA;
        break;
    default:
        break;
    }
    cv::Mat out;
    cv::demosaicing(mosaic, out, code);
    return out;
}

struct Picture {
    const char* name;
    cv::Mat bgr;
};

std::vector<Picture> groundTruthPictures()
{
    return {
        { "panorama", vetest::syntheticPanorama(512, 256, CV_16U, 3) },
        { "texture", vetest::naturalTexture(384, 256, 7u) },
    };
}

} // namespace

// Margins the demosaic must keep over OpenCV's bilinear demosaic, in dB; the
// edge-aware demosaic must not beat it.
constexpr double kMarginOverBilinearDb = 5.0;

TEST(AmazeDemosaic, BeatsBilinearAndEdgeAwareOnKnownPictures)
{
    const int border = 4; // OpenCV's demosaics leave their outermost samples rough
    for (const Picture& pic : groundTruthPictures()) {
        for (BayerPatternType p : kPatterns) {
            SCOPED_TRACE(std::string(pic.name) + " " + patternName(p));
            const cv::Mat mosaic = vetest::mosaicFromBgr(pic.bgr, p);
            cv::Mat amaze, bilinear;
            RawProcessor::amazeDemosaic(mosaic, amaze, p, 65535.f);
            RawProcessor::bilinearDemosaic(mosaic, bilinear, p);
            const cv::Mat ea = opencvEdgeAware(mosaic, p);
            ASSERT_EQ(amaze.type(), CV_16UC3);
            ASSERT_EQ(amaze.size(), pic.bgr.size());
            const double psnrAmaze = vetest::psnr16(amaze, pic.bgr, border);
            const double psnrBilinear = vetest::psnr16(bilinear, pic.bgr, border);
            const double psnrEa = vetest::psnr16(ea, pic.bgr, border);
            std::printf("PSNR %-8s %s: AMaZE %.2f dB, bilinear %.2f dB, edge-aware %.2f dB\n", pic.name, patternName(p),
                psnrAmaze, psnrBilinear, psnrEa);
            EXPECT_GT(psnrAmaze, psnrBilinear + kMarginOverBilinearDb);
            EXPECT_GE(psnrAmaze, psnrEa);
        }
    }
}

TEST(AmazeDemosaic, KeepsEachSiteOwnSampleForOddAndTileAlignedSizes)
{
    // Odd sizes, the smallest size the tiles take, and widths of 128 k whose
    // last tile column writes nothing.
    const cv::Size sizes[] = { { 33, 33 }, { 35, 47 }, { 129, 77 }, { 256, 128 }, { 384, 131 }, { 255, 257 } };
    for (const cv::Size& size : sizes) {
        for (BayerPatternType p : kPatterns) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + patternName(p));
            const cv::Mat mosaic = vetest::mosaicFromBgr(vetest::naturalTexture(size.width, size.height, 3u), p);
            // A sentinel no developed sample takes shows any site left unwritten.
            cv::Mat out(size, CV_16UC3, cv::Scalar::all(1));
            const uint16_t* storage = out.ptr<uint16_t>();
            RawProcessor::amazeDemosaic(mosaic, out, p, 65535.f);
            ASSERT_EQ(out.ptr<uint16_t>(), storage); // the existing output is reused
            int unwritten = 0;
            int ownMismatch = 0;
            for (int r = 0; r < size.height; ++r) {
                for (int c = 0; c < size.width; ++c) {
                    const cv::Vec<uint16_t, 3> px = out.at<cv::Vec<uint16_t, 3>>(r, c);
                    unwritten += (px[0] == 1 || px[1] == 1 || px[2] == 1) ? 1 : 0;
                    const int own = 2 - vetest::siteColor(p, r, c); // BGR channel of the site's colour
                    ownMismatch += px[own] != mosaic.at<uint16_t>(r, c) ? 1 : 0;
                }
            }
            EXPECT_EQ(unwritten, 0);
            EXPECT_EQ(ownMismatch, 0);
        }
    }
}

TEST(AmazeDemosaic, OutputMayBeTheInputsOwnMatrix)
{
    // The raw-file loader demosaics into the matrix that holds the mosaic.
    const cv::Mat mosaic = vetest::mosaicFromBgr(vetest::naturalTexture(160, 96, 17u), velmor::BAYER_BGGR);
    cv::Mat expected;
    RawProcessor::amazeDemosaic(mosaic, expected, velmor::BAYER_BGGR, 65535.f);
    cv::Mat frame = mosaic.clone();
    RawProcessor::amazeDemosaic(frame, frame, velmor::BAYER_BGGR, 65535.f);
    ASSERT_EQ(frame.type(), CV_16UC3);
    EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0.0);
}

TEST(AmazeDemosaic, SameResultWithOneThreadAndWithAll)
{
    const int threads = cv::getNumThreads();
    for (BayerPatternType p : { velmor::BAYER_GRBG, velmor::BAYER_BGGR }) {
        // A zone plate over part of the picture reaches the mosaic's Nyquist
        // frequency, so the texture passes run as well.
        cv::Mat pic = vetest::naturalTexture(300, 222, 11u);
        for (int r = 0; r < 150; ++r) {
            for (int c = 0; c < 150; ++c) {
                const double rr = double(r * r + c * c) / 300.0;
                const uint16_t v = uint16_t(30000.0 + 20000.0 * std::cos(3.14159265 * rr / 2.0));
                pic.at<cv::Vec<uint16_t, 3>>(r, c) = cv::Vec<uint16_t, 3>(v, v, uint16_t(v / 2));
            }
        }
        const cv::Mat mosaic = vetest::mosaicFromBgr(pic, p);
        cv::Mat all, single;
        cv::setNumThreads(std::max(4, threads));
        RawProcessor::amazeDemosaic(mosaic, all, p, 65535.f);
        cv::setNumThreads(1);
        RawProcessor::amazeDemosaic(mosaic, single, p, 65535.f);
        cv::setNumThreads(threads);
        ASSERT_EQ(all.size(), single.size());
        EXPECT_EQ(cv::norm(all, single, cv::NORM_INF), 0.0) << patternName(p);
    }
}

TEST(AmazeDemosaic, FlatPatchesKeepTheirColours)
{
    // Flat colour patches separated by sharp vertical and horizontal edges:
    // away from the edges every pixel is the patch's colour.
    cv::Mat pic(192, 192, CV_16UC3);
    const cv::Scalar colours[4]
        = { { 40000, 30000, 20000 }, { 9000, 20000, 52000 }, { 30000, 30000, 30000 }, { 5000, 45000, 12000 } };
    for (int q = 0; q < 4; ++q) {
        pic(cv::Rect((q % 2) * 96, (q / 2) * 96, 96, 96)).setTo(colours[q]);
    }
    for (BayerPatternType p : kPatterns) {
        SCOPED_TRACE(patternName(p));
        const cv::Mat mosaic = vetest::mosaicFromBgr(pic, p);
        cv::Mat amaze;
        RawProcessor::amazeDemosaic(mosaic, amaze, p, 65535.f);
        for (int q = 0; q < 4; ++q) {
            const cv::Rect inner((q % 2) * 96 + 4, (q / 2) * 96 + 4, 88, 88);
            cv::Mat diff;
            cv::absdiff(amaze(inner), colours[q], diff);
            EXPECT_LE(cv::norm(diff, cv::NORM_INF), 1.0) << "patch " << q;
        }
    }
}

TEST(AmazeDemosaic, BrightnessEdgesLeaveLessZipperThanBilinear)
{
    // Sharp brightness edges of one hue, vertical, horizontal and slanted:
    // the colour differences stay smooth, so AMaZE's directional green must
    // leave less error than bilinear interpolation. (Steps in hue break the
    // smooth colour-difference assumption of every such demosaic.)
    cv::Mat pic(192, 192, CV_16UC3, cv::Scalar(8000, 6000, 4000));
    pic(cv::Rect(96, 0, 96, 96)).setTo(cv::Scalar(40000, 30000, 20000));
    pic(cv::Rect(0, 96, 96, 96)).setTo(cv::Scalar(32000, 24000, 16000));
    cv::line(pic, cv::Point(100, 100), cv::Point(180, 170), cv::Scalar(48000, 36000, 24000), 5);
    for (BayerPatternType p : kPatterns) {
        const cv::Mat mosaic = vetest::mosaicFromBgr(pic, p);
        cv::Mat amaze, bilinear;
        RawProcessor::amazeDemosaic(mosaic, amaze, p, 65535.f);
        RawProcessor::bilinearDemosaic(mosaic, bilinear, p);
        EXPECT_GT(vetest::psnr16(amaze, pic, 2), vetest::psnr16(bilinear, pic, 2) + 3.0) << patternName(p);
    }
}

TEST(AmazeDemosaic, SamplesAboveFullScale)
{
    // A 12-bit full scale: a green sample beyond it comes back as it was, red
    // and blue never exceed full scale.
    const float fullScale = 4095.f;
    cv::Mat pic(64, 64, CV_16UC3, cv::Scalar(2000, 3000, 1000));
    const BayerPatternType p = velmor::BAYER_RGGB;
    cv::Mat mosaic = vetest::mosaicFromBgr(pic, p);
    mosaic.at<uint16_t>(31, 32) = 5000; // (odd row, even column) is green in RGGB
    mosaic.at<uint16_t>(40, 40) = 6000; // red site
    mosaic.at<uint16_t>(21, 21) = 7000; // blue site
    cv::Mat out;
    RawProcessor::amazeDemosaic(mosaic, out, p, fullScale);
    ASSERT_EQ(out.type(), CV_16UC3);
    EXPECT_EQ((out.at<cv::Vec<uint16_t, 3>>(31, 32)[1]), 5000);
    std::vector<cv::Mat> channels;
    cv::split(out, channels);
    double maxBlue = 0, maxRed = 0;
    cv::minMaxLoc(channels[0], nullptr, &maxBlue);
    cv::minMaxLoc(channels[2], nullptr, &maxRed);
    EXPECT_LE(maxBlue, fullScale);
    EXPECT_LE(maxRed, fullScale);
    EXPECT_EQ((out.at<cv::Vec<uint16_t, 3>>(40, 40)[2]), 4095);
    EXPECT_EQ((out.at<cv::Vec<uint16_t, 3>>(21, 21)[0]), 4095);
}

TEST(AmazeDemosaic, RefusesWhatItCannotDemosaicWithALogLine)
{
    const cv::Mat mosaic16 = vetest::mosaicFromBgr(vetest::naturalTexture(64, 64, 1u), velmor::BAYER_RGGB);
    cv::Mat mosaic8;
    mosaic16.convertTo(mosaic8, CV_8U, 1.0 / 256);
    struct Case {
        const char* name;
        cv::Mat input;
        BayerPatternType pattern;
        float maximum;
        const char* logged;
    };
    const Case cases[] = {
        { "unknown layout, three channels", cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(5)), velmor::BAYER_UNKNOWN,
            65535.f, "[ERROR] amazeDemosaic failed! Bayer pattern unknown" },
        { "unknown layout, empty", cv::Mat(), velmor::BAYER_UNKNOWN, 65535.f,
            "[ERROR] amazeDemosaic failed! Bayer pattern unknown" },
        { "three channels", cv::Mat(64, 64, CV_16UC3, cv::Scalar::all(5)), velmor::BAYER_RGGB, 65535.f,
            "[Warning] amazeDemosaic unnecessary, input is not bayer pattern" },
        { "empty", cv::Mat(0, 0, CV_16UC1), velmor::BAYER_RGGB, 65535.f, "[Warning] amazeDemosaic input empty" },
        { "no colour filter", mosaic16, velmor::BAYER_NONE, 65535.f, "has no colour cell" },
        { "layout out of range", mosaic16, BayerPatternType(9), 65535.f, "has no colour cell" },
        { "8-bit mosaic", mosaic8, velmor::BAYER_RGGB, 255.f, "input is not 16-bit" },
        { "float mosaic", cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.5)), velmor::BAYER_RGGB, 1.f, "input is not 16-bit" },
        { "zero full scale", mosaic16, velmor::BAYER_RGGB, 0.f, "full-scale value" },
        { "NaN full scale", mosaic16, velmor::BAYER_RGGB, std::nanf(""), "full-scale value" },
        { "one row", cv::Mat(1, 64, CV_16UC1, cv::Scalar(100)), velmor::BAYER_RGGB, 65535.f, "no whole colour cell" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerCapture capture;
        cv::Mat out(5, 7, CV_16UC3, cv::Scalar(11, 22, 33));
        const cv::Mat before = out.clone();
        const uint16_t* storage = out.ptr<uint16_t>();
        RawProcessor::amazeDemosaic(c.input, out, c.pattern, c.maximum);
        EXPECT_EQ(out.ptr<uint16_t>(), storage);
        EXPECT_EQ(out.size(), before.size());
        EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0);
        EXPECT_EQ(countLogLines(capture.take(), "RawProcessor", c.logged), 1u);
    }
}

TEST(AmazeDemosaic, InputsBelowTheTileMirrorFallBackToBilinear)
{
    for (const cv::Size size : { cv::Size(32, 64), cv::Size(64, 20), cv::Size(2, 2), cv::Size(9, 31) }) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const cv::Mat mosaic
            = vetest::mosaicFromBgr(vetest::naturalTexture(size.width, size.height, 5u), velmor::BAYER_GBRG);
        LoggerCapture capture;
        cv::Mat amaze, bilinear;
        RawProcessor::amazeDemosaic(mosaic, amaze, velmor::BAYER_GBRG, 65535.f);
        RawProcessor::bilinearDemosaic(mosaic, bilinear, velmor::BAYER_GBRG);
        ASSERT_EQ(amaze.type(), CV_16UC3);
        EXPECT_EQ(cv::norm(amaze, bilinear, cv::NORM_INF), 0.0);
        EXPECT_EQ(countLogLines(capture.take(), "RawProcessor", "demosaiced bilinearly"), 1u);
    }
}
