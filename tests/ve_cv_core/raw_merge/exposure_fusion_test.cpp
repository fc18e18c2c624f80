// The second half of the exposure fusion and its front end: response fits,
// the merge mask with its widening and feathering, composition, load codes,
// a bracketed burst of a known radiance map merged back, and DNG output.

#include "ve_cv_core/raw_merge/image_io.h"
#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/raw_processor/dng_types.h"

#include "dngfixture/dngfixture.h"
#include "rawburst/rawburst.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sys/stat.h>

using rawmerge::Array2D;
using rawmerge::BoxBlur;
using rawmerge::Image;
using rawmerge::ImageIO;
using rawmerge::ImageStack;
using rawmerge::RawParameters;

namespace {

RawParameters paramsOf(int w, int h)
{
    velmor::DNGInfo info = vetest::burstRecord(w, h, {});
    RawParameters p;
    p.fromDngInfo(info);
    return p;
}

// Largest mask value over the disc, positions outside replaced by the edge.
unsigned char discMax(const Array2D<unsigned char>& m, long x, long y, int r)
{
    const std::vector<int> h = rawmerge::discHalfHeights(r);
    unsigned char best = 0;
    for (int c = -r; c <= r; ++c)
        for (int d = -h[size_t(c + r)]; d <= h[size_t(c + r)]; ++d) {
            const long xx = std::min(long(m.width) - 1, std::max(0L, x + c));
            const long yy = std::min(long(m.height) - 1, std::max(0L, y + d));
            best = std::max(best, m.local(size_t(xx), size_t(yy)));
        }
    return best;
}

} // namespace

TEST(MergeMask, DiscWideningIsTheExactMaximum)
{
    EXPECT_EQ(rawmerge::discHalfHeights(3), (std::vector<int> { 1, 2, 2, 3, 2, 2, 1 }));
    // One position of 1 in a field of 0 widens to the 33 positions of the disc.
    Array2D<unsigned char> one(21, 17), out;
    one.local(10, 8) = 1;
    rawmerge::widenMask(one, 3, out);
    size_t ones = 0;
    for (size_t i = 0; i < out.size(); ++i)
        ones += out.data()[i];
    EXPECT_EQ(ones, 33u);
    EXPECT_EQ(out.local(7, 8), 1);
    EXPECT_EQ(out.local(7, 9), 1);
    EXPECT_EQ(out.local(7, 10), 0);
    EXPECT_EQ(out.local(10, 11), 1);
    // Random maps of several shapes, narrow ones included.
    std::mt19937 rng(5);
    for (auto size : { std::pair<int, int> { 40, 30 }, { 1, 9 }, { 9, 1 }, { 2, 2 }, { 5, 64 } }) {
        Array2D<unsigned char> m(size_t(size.first), size_t(size.second));
        for (size_t i = 0; i < m.size(); ++i)
            m.data()[i] = uint8_t(rng() % 100 < 7 ? rng() % 4 : 0);
        rawmerge::widenMask(m, 3, out);
        for (long y = 0; y < size.second; ++y)
            for (long x = 0; x < size.first; ++x)
                ASSERT_EQ(out.local(size_t(x), size_t(y)), discMax(m, x, y, 3))
                    << size.first << "x" << size.second << " at " << x << "," << y;
    }
}

TEST(MergeMask, FeatherIsThreeRoundsOfThreeSampleMeans)
{
    // Radius 3 gives box radius 1: an impulse spreads to 7 samples per axis
    // with the weights of (1 1 1)^3 / 27 in each direction.
    BoxBlur b;
    b.resize(15, 15);
    b.local(7, 7) = 729.0f;
    b.blur(3);
    const float w[4] = { 7, 6, 3, 1 }; // (1 1 1)^3 = 1 3 6 7 6 3 1
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            EXPECT_NEAR(b.local(size_t(7 + dx), size_t(7 + dy)), w[std::abs(dx)] * w[std::abs(dy)], 1e-3)
                << dx << "," << dy;
    EXPECT_NEAR(b.local(3, 7), 0.0f, 1e-4);
    // A constant map stays constant, also narrower than the box.
    for (auto size : { std::pair<size_t, size_t> { 9, 6 }, { 1, 1 }, { 2, 5 } }) {
        BoxBlur c;
        c.resize(size.first, size.second);
        for (size_t i = 0; i < c.size(); ++i)
            c.data()[i] = 2.0f;
        c.blur(3);
        for (size_t i = 0; i < c.size(); ++i)
            ASSERT_NEAR(c.data()[i], 2.0f, 1e-5) << size.first << "x" << size.second;
    }
}

// A brighter frame whose samples are 4 times the darker one's: the spline fit
// over the top quarter and the least-squares line both give about 1/4.
TEST(ResponseFit, SplineAndLineFollowTheExposureRatio)
{
    const RawParameters p = paramsOf(256, 256);
    cv::Mat bright(256, 256, CV_16UC1), dark(256, 256, CV_16UC1);
    for (int i = 0; i < 256 * 256; ++i) {
        // Every level of the top quarter (49152 ... 65535) about four times.
        const int u = 49152 + (i % 16384);
        bright.at<uint16_t>(i / 256, i % 256) = uint16_t(u);
        dark.at<uint16_t>(i / 256, i % 256) = uint16_t(std::lround(u / 4.0));
    }
    bright.at<uint16_t>(0, 0) = 65535;
    struct Case {
        const char* name;
        cv::Mat bright;
        bool spline;
    };
    cv::Mat sparse = bright.clone();
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            if ((r * 256 + c) % 16384 > 2000)
                sparse.at<uint16_t>(r, c) = uint16_t(1000 + (r + c) % 2000); // few levels in the top quarter
    for (const Case& c : { Case { "spline", bright, true }, Case { "line", sparse, false } }) {
        ImageStack s;
        s.addImage(Image(c.bright.ptr<uint16_t>(), p));
        cv::Mat d = c.spline ? dark : cv::Mat(c.bright / 4);
        s.addImage(Image(d.ptr<uint16_t>(), p));
        s.calculateSaturationLevel(p);
        EXPECT_EQ(s.computeResponseFunctions(), 0);
        const Image::ResponseFunction& r = s.images[0].response;
        if (c.spline) {
            EXPECT_LT(r.threshold, 65535) << c.name;
            ASSERT_TRUE(r.spline) << c.name;
        } else {
            EXPECT_EQ(r.threshold, 65535) << c.name;
        }
        EXPECT_NEAR(r.linear, 0.25, 0.002) << c.name;
        for (double u : { 1000.0, 30000.0, 52000.0, 60000.0, 64000.0 })
            EXPECT_NEAR(r.value(u), u / 4.0, u * 0.004 + 2.0) << c.name << " at " << u;
        EXPECT_EQ(s.images[1].getRelativeExposure(), 1.0);
    }
    ImageStack single;
    single.addImage(Image(dark.ptr<uint16_t>(), p));
    EXPECT_EQ(single.computeResponseFunctions(), -1);
}

TEST(ImageIO, LoadReportsTheFirstFailingFrame)
{
    LoggerCapture log;
    const velmor::DNGInfo rec = vetest::burstRecord(80, 64, {});
    const cv::Mat frame(64, 80, CV_16UC1, cv::Scalar(1000));
    velmor::DNGInfo zero = rec;
    zero.width = 0;
    velmor::DNGInfo taller = vetest::burstRecord(80, 66, {});
    velmor::DNGInfo grbg = rec;
    const int32_t cells[2][2] = { { 1, 0 }, { 2, 1 } };
    velmor::applyCfaPattern(grbg, cells);
    const velmor::DNGInfo small = vetest::burstRecord(62, 64, {});
    struct Case {
        const char* name;
        std::vector<cv::Mat> frames;
        std::vector<velmor::DNGInfo> records;
        int code;
    };
    const Case cases[] = {
        { "empty burst", {}, {}, -1 },
        { "fewer records than frames", { frame, frame }, { rec }, -1 },
        { "257 frames (the mask holds 8-bit indices)", std::vector<cv::Mat>(257, frame),
            std::vector<velmor::DNGInfo>(257, rec), -1 },
        { "width 0 at frame 0", { frame }, { zero }, 0 },
        { "width 0 at frame 2", { frame, frame, frame }, { rec, rec, zero }, 4 },
        { "other size at frame 1", { frame, cv::Mat(66, 80, CV_16UC1, cv::Scalar(9)) }, { rec, taller }, 3 },
        { "other filters at frame 2", { frame, frame, frame }, { rec, rec, grbg }, 5 },
        { "8-bit frame 1", { frame, cv::Mat(64, 80, CV_8UC1) }, { rec, rec }, 2 },
        { "frame smaller than its record", { frame, frame(cv::Rect(0, 0, 40, 64)) }, { rec, rec }, 2 },
        { "frames under 64 samples", { cv::Mat(64, 62, CV_16UC1, cv::Scalar(5)) }, { small }, 2 },
        { "one small frame needs no alignment", { cv::Mat(64, 62, CV_16UC1, cv::Scalar(5)) }, { small }, 2 },
        { "two frames", { frame, frame }, { rec, rec }, 4 },
    };
    for (const Case& c : cases) {
        ImageIO io;
        const int code = io.load(c.frames, c.records);
        EXPECT_EQ(code, c.code) << c.name;
        if (code != int(2 * c.frames.size())) {
            EXPECT_TRUE(io.stack.images.empty()) << c.name;
            EXPECT_TRUE(io.rawParameters.empty()) << c.name;
            EXPECT_TRUE(io.merge().empty()) << c.name; // nothing loaded: no mosaic, a log line
        }
    }
    // Two small frames must be aligned: refused.
    ImageIO io;
    const cv::Mat s(64, 62, CV_16UC1, cv::Scalar(5));
    EXPECT_EQ(io.load({ s, s }, { small, small }), 0);
    const auto lines = log.take();
    EXPECT_GE(countLogLines(lines, "ImageIO", "too small to align"), 1u);
    EXPECT_GE(countLogLines(lines, "ImageIO", "nothing loaded"), 1u);
}

// One frame: mask 0, the frame's samples scaled so that the largest becomes
// the white level; a second merge gives the same mosaic.
TEST(ImageIO, OneFrameComesBackScaledToWhite)
{
    const cv::Mat frame = vetest::burstScene(96, 72, 3, 1000, 30000);
    ImageIO io;
    ASSERT_EQ(io.load({ frame }, { vetest::burstRecord(96, 72, {}) }), 2);
    for (size_t i = 0; i < io.stack.mask.size(); ++i)
        ASSERT_EQ(io.stack.mask.data()[i], 0);
    const cv::Mat merged = io.merge();
    ASSERT_EQ(merged.type(), CV_32FC1);
    ASSERT_EQ(merged.size(), frame.size());
    double mx = 0;
    cv::minMaxLoc(frame, nullptr, &mx);
    cv::Mat expect;
    frame.convertTo(expect, CV_32F, 65535.0 / mx);
    EXPECT_LT(cv::norm(merged, expect, cv::NORM_INF), 0.05);
    EXPECT_EQ(cv::norm(io.merge(), merged, cv::NORM_INF), 0.0);
}

// Where every frame but the darkest is clipped the mask names the darkest
// frame, whose response is never divided by the white-balance multipliers.
TEST(ImageIO, ClippedPositionsTakeTheDarkestFrameUnbalanced)
{
    const int w = 96, h = 80;
    const cv::Mat dark = vetest::burstScene(w, h, 8, 2000, 10000);
    cv::Mat bright(h, w, CV_16UC1);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) // four times brighter, the right half clipped
            bright.at<uint16_t>(r, c) = uint16_t(c >= 48 ? 65535 : 4 * dark.at<uint16_t>(r, c));
    const velmor::DNGInfo rec = vetest::burstRecord(w, h, {}); // neutrals 0.5 and 0.625: multipliers 2 and 1.6
    ImageIO io;
    ASSERT_EQ(io.load({ dark, bright }, { rec, rec }), 4);
    ASSERT_EQ(io.stack.images[0].dx, 0); // the frames line up at (0, 0)
    ASSERT_EQ(io.stack.images[0].dy, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 52; x < w; ++x)
            ASSERT_EQ(io.stack.mask.local(size_t(x), size_t(y)), 1) << x << "," << y;
    EXPECT_EQ(io.stack.mask.local(10, 10), 0);
    const cv::Mat merged = io.merge();
    // Far inside the clipped half the output is the darkest frame's sample
    // times one scale for every colour.
    double lo = 1e9, hi = 0;
    for (int y = 8; y < h - 8; ++y)
        for (int x = 64; x < w - 8; ++x) {
            const double k = merged.at<float>(y, x) / dark.at<uint16_t>(y, x);
            lo = std::min(lo, k);
            hi = std::max(hi, k);
        }
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi / lo, 1.0001);
}

// An all-black burst: the largest composed value is 0; the mosaic is black,
// never NaN.
TEST(ImageIO, BlackBurstGivesABlackMosaic)
{
    LoggerCapture log;
    const cv::Mat black(64, 64, CV_16UC1, cv::Scalar(0));
    const velmor::DNGInfo rec = vetest::burstRecord(64, 64, {});
    ImageIO io;
    ASSERT_EQ(io.load({ black, black }, { rec, rec }), 4);
    const cv::Mat merged = io.merge();
    ASSERT_FALSE(merged.empty());
    EXPECT_EQ(cv::countNonZero(merged != merged), 0);
    EXPECT_EQ(cv::norm(merged, cv::NORM_INF), 0.0);
    EXPECT_GE(countLogLines(log.take(), "ImageStack", "largest composed value"), 1u);
}

namespace {

struct RegionErrors {
    double shadows = 0, highlights = 0, both = 0;
};

// Relative RMS error of an estimate of the radiance over the shadows (radiance
// 8 to 64 in the darkest frame's units: 8 to 64 samples there, 128 to 1024 in
// the brightest) and the highlights (above 4300: the 16x frame is clipped),
// where `valid` is set.
RegionErrors regionErrors(const cv::Mat& estimate, const cv::Mat& radiance, const cv::Mat& valid)
{
    double s[2] = { 0, 0 };
    size_t n[2] = { 0, 0 };
    for (int r = 0; r < radiance.rows; ++r)
        for (int c = 0; c < radiance.cols; ++c) {
            if (!valid.at<uint8_t>(r, c))
                continue;
            const double R = radiance.at<float>(r, c);
            const int k = R >= 8.0 && R <= 64.0 ? 0 : R > 4300.0 ? 1 : -1;
            if (k < 0)
                continue;
            const double e = (estimate.at<float>(r, c) - R) / R;
            s[k] += e * e;
            ++n[size_t(k)];
        }
    EXPECT_GT(n[0], 1000u);
    EXPECT_GT(n[1], 1000u);
    RegionErrors out;
    out.shadows = std::sqrt(s[0] / double(n[0]));
    out.highlights = std::sqrt(s[1] / double(n[1]));
    out.both = std::sqrt((s[0] + s[1]) / double(n[0] + n[1]));
    return out;
}

// 2 x 2 means of a mosaic (one sample per colour cell) as 8 bits: the frames
// as AlignMTB sees them, free of the colour filter's pattern.
cv::Mat to8(const cv::Mat& m16)
{
    cv::Mat half, out;
    cv::resize(m16, half, cv::Size(m16.cols / 2, m16.rows / 2), 0, 0, cv::INTER_AREA);
    double mx = 0;
    cv::minMaxLoc(half, nullptr, &mx);
    half.convertTo(out, CV_8U, 255.0 / std::max(mx, 1.0));
    return out;
}

} // namespace

// Brackets at 1x, 4x and 16x of a known radiance map spanning more than 16
// bits of the brightest frame, with noise and even shifts, given out of
// order: the merge recovers the shifts (as OpenCV's AlignMTB does) and
// matches the radiance in shadows and highlights better than any frame.
TEST(ExposureFusion, BracketsMergeBackToTheRadianceMap)
{
    const int w = 320, h = 240;
    const std::vector<double> gains = { 4.0, 1.0, 16.0 };
    const std::vector<cv::Point> shifts = { { 4, -6 }, { 0, 0 }, { -8, 2 } };
    const vetest::BracketBurst b = vetest::bracketedBurst(w, h, gains, shifts, { 2e-5, 1e-7 }, 31, 1.0, 8000.0);
    double rmin = 0, rmax = 0;
    cv::minMaxLoc(b.radiance, &rmin, &rmax);
    EXPECT_GT(rmax * 16.0 / rmin, 65536.0); // more than 16 bits in the brightest frame's units

    ImageIO io;
    ASSERT_EQ(io.load(b.frames, b.records), 6);
    // Sorted brightest first: 16x, 4x, 1x; shifts relative to the darkest frame.
    const std::vector<size_t> order = { 2, 0, 1 };
    const Image& dark = io.stack.images[2];
    for (size_t k = 0; k < 3; ++k) {
        const Image& f = io.stack.images[k];
        const cv::Point s = shifts[order[k]];
        EXPECT_EQ(f.dx - dark.dx, -s.x) << "frame " << k;
        EXPECT_EQ(f.dy - dark.dy, -s.y) << "frame " << k;
        // AlignMTB: how to move this frame onto the darkest one.
        if (k < 2) {
            const cv::Point mtb
                = cv::createAlignMTB(6, 4, false)->calculateShift(to8(b.frames[1]), to8(b.frames[order[k]]));
            EXPECT_EQ(mtb * 2, cv::Point(f.dx - dark.dx, f.dy - dark.dy)) << "frame " << k;
        }
    }
    EXPECT_EQ(io.stack.width, size_t(w - 12));
    EXPECT_EQ(io.stack.height, size_t(h - 8));

    const cv::Mat merged = io.merge();
    ASSERT_EQ(merged.size(), cv::Size(w, h));
    EXPECT_EQ(cv::countNonZero(merged != merged), 0);
    // The strips the crop removed hold the black level (0 on the DNG path).
    EXPECT_EQ(cv::countNonZero(merged(cv::Rect(int(io.stack.width), 0, w - int(io.stack.width), h))), 0);
    EXPECT_EQ(cv::countNonZero(merged(cv::Rect(0, int(io.stack.height), w, h - int(io.stack.height)))), 0);
    // The mask answers which frame covers a position.
    EXPECT_TRUE(io.stack.mask.imageCovers(2, 0, 0));
    EXPECT_FALSE(io.stack.mask.imageCovers(0, int(io.stack.width) + 20, 0));
    EXPECT_FALSE(io.stack.mask.imageCovers(3, 0, 0));
    double mmax = 0;
    cv::minMaxLoc(merged, nullptr, &mmax);
    EXPECT_NEAR(mmax, 65535.0, 0.5);

    // On the darkest frame's grid: the merged mosaic, each frame's own estimate.
    cv::Mat valid(h, w, CV_8U, cv::Scalar(0));
    cv::Mat est(h, w, CV_32F, cv::Scalar(0));
    std::vector<cv::Mat> single(3, cv::Mat(h, w, CV_32F, cv::Scalar(0)));
    for (auto& m : single)
        m = cv::Mat(h, w, CV_32F, cv::Scalar(0));
    for (int y = 0; y < int(io.stack.height); ++y)
        for (int x = 0; x < int(io.stack.width); ++x) {
            const int u = x - dark.dx, v = y - dark.dy; // darkest frame's own position
            valid.at<uint8_t>(v, u) = 1;
            est.at<float>(v, u) = merged.at<float>(y, x);
            for (size_t k = 0; k < 3; ++k) {
                const cv::Point s = shifts[k];
                single[k].at<float>(v, u) = float(b.frames[k].at<uint16_t>(v + s.y, u + s.x) / gains[k]);
            }
        }
    // The merged mosaic is the radiance up to one scale: fit it on the mid-tones.
    double sxy = 0, sxx = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const double R = b.radiance.at<float>(r, c);
            if (valid.at<uint8_t>(r, c) && R > 300 && R < 3000) {
                sxy += R * est.at<float>(r, c);
                sxx += R * R;
            }
        }
    est = est * (sxx / sxy);
    const RegionErrors m = regionErrors(est, b.radiance, valid);
    std::printf("relative RMS error   shadows  highlights  both\n");
    std::printf("merged              %8.4f  %10.4f  %6.4f\n", m.shadows, m.highlights, m.both);
    RegionErrors e[3];
    for (size_t k = 0; k < 3; ++k) {
        e[k] = regionErrors(single[k], b.radiance, valid);
        std::printf("frame %4.0fx         %8.4f  %10.4f  %6.4f\n", gains[k], e[k].shadows, e[k].highlights, e[k].both);
        EXPECT_LT(m.both, 0.8 * e[k].both) << gains[k];
    }
    // Indices into e: 0 is 4x, 1 is 1x, 2 is 16x. Shadows: below the 4x and 1x
    // frames; the 16x frame alone is better there only where a neighbouring
    // site of another colour clips it (the 3 x 3 test of the mask), where the
    // merge takes the 4x frame. Highlights: as good as the 4x frame, far from
    // the clipped 16x frame.
    EXPECT_LT(m.shadows, 0.8 * e[0].shadows);
    EXPECT_LT(m.shadows, 0.3 * e[1].shadows);
    EXPECT_LT(m.shadows, 2.5 * e[2].shadows);
    EXPECT_LT(m.highlights, 1.05 * e[0].highlights);
    EXPECT_LT(m.highlights, 0.6 * e[1].highlights);
    EXPECT_LT(m.highlights, 0.05 * e[2].highlights);
}

// Frames read from DNG files by name, merged, and written as a DNG through
// the darkest frame's file: it reads back through our reader and dcraw_emu.
TEST(ExposureFusion, SaveWritesADngThatReadsBack)
{
    LoggerCapture log;
    vetest::TempDir dir;
    const int w = 128, h = 96;
    const vetest::BracketBurst b
        = vetest::bracketedBurst(w, h, { 1.0, 4.0 }, { { 0, 0 }, { 2, 2 } }, { 2e-5, 1e-7 }, 41, 2.0, 30000.0);
    std::vector<std::string> names;
    for (size_t k = 0; k < b.frames.size(); ++k) {
        vetest::DngFixture f;
        f.width = w;
        f.height = h;
        f.samples.assign(b.frames[k].begin<uint16_t>(), b.frames[k].end<uint16_t>());
        f.white = { 65535 };
        f.asShotNeutral = { 0.5, 1.0, 0.625 };
        f.noiseProfile = { 2e-5, 1e-7 };
        names.push_back(dir.path("frame" + std::to_string(k) + ".dng"));
        ASSERT_TRUE(vetest::writeDngFixture(names.back(), f));
    }
    ImageIO io;
    ASSERT_EQ(io.load(names), 4);
    EXPECT_EQ(io.rawParameters.back()->fileName, names[0]); // the darkest frame last
    const cv::Mat merged = io.merge();
    ASSERT_FALSE(merged.empty());
    const std::string out = dir.path("merged.dng");
    ASSERT_TRUE(io.save(out, merged));

    velmor::DNGHelper reader;
    cv::Mat back;
    velmor::DNGConfig config;
    config.preProcess = false;
    ASSERT_TRUE(reader.loadDNG(out, back, config));
    ASSERT_EQ(back.type(), CV_16UC1);
    ASSERT_EQ(back.size(), merged.size());
    cv::Mat expect;
    merged.convertTo(expect, CV_16U); // black 0, white 65535: the samples rounded
    EXPECT_LE(cv::norm(back, expect, cv::NORM_INF), 1.0);
    EXPECT_EQ(reader.getDNGInfo().width, w);
    ASSERT_EQ(std::system("command -v dcraw_emu > /dev/null 2>&1"), 0) << "dcraw_emu (libraw-bin) is missing";
    EXPECT_EQ(std::system(("dcraw_emu -4 '" + out + "' > /dev/null 2>&1").c_str()), 0);
    struct stat st;
    EXPECT_EQ(::stat((out + ".ppm").c_str(), &st), 0);

    // Frames loaded from memory carry no template: refused with a log line.
    ImageIO memory;
    ASSERT_EQ(memory.load(b.frames, b.records), 4);
    EXPECT_FALSE(memory.save(dir.path("none.dng"), memory.merge()));
    EXPECT_NE(::stat(dir.path("none.dng").c_str(), &st), 0);
    // A file that is not a DNG fails the load at its index.
    vetest::writeBytes(dir.path("junk.dng"), { 1, 2, 3 });
    ImageIO junk;
    EXPECT_EQ(junk.load(std::vector<std::string> { names[0], dir.path("junk.dng") }), 2);
    const auto lines = log.take();
    EXPECT_GE(countLogLines(lines, "ImageIO", "no template"), 1u);
    EXPECT_GE(countLogLines(lines, "ImageIO", " ImageIO::load failed"), 1u);
}
