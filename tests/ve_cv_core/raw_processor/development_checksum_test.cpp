// The developed frames must not change when the development is made faster:
// a table of mosaics, layouts and chain settings, each developed image's
// checksum against the one the single-threaded, buffer-per-step chain gave
// before it was reworked (recorded once from that chain; any difference in
// any sample changes the checksum). The thread count must not matter either.

#include "ve_cv_core/raw_processor/raw_processor.h"

#include "rawmosaic/rawmosaic.h"
#include "support/matchecksum.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>
#include <string>

using velmor::BayerPatternType;
using velmor::DNGConfig;
using velmor::DNGInfo;
using velmor::RawProcessor;

namespace {

using vetest::matChecksum;

// A texture with a zone plate in one corner, so AMaZE's aliasing passes run.
cv::Mat picture(int w, int h, uint32_t seed)
{
    // The seed picks the base texture. Both checksum tests pass 17 plus the frame index, so a
    // frame gets the same picture in each, and a new seed or a moved frame would invalidate the
    // recorded sums.
    cv::Mat pic = vetest::naturalTexture(w, h, seed);
    for (int r = 0; r < std::min(h, 120); ++r)
        for (int c = 0; c < std::min(w, 120); ++c) {
            // The phase is pi (r² + c²) / 480, so it advances by pi r / 240 per row. Near r = 120
            // that is a quarter turn per sample, a period of four pixels, which is the finest
            // pattern that same-colour sites two apart can carry.
            const double rr = double(r * r + c * c) / 240.0;
            // The cosine keeps v between 5000 and 55000, so neither the cast nor the two scaled
            // channels can wrap.
            const uint16_t v = uint16_t(30000.0 + 25000.0 * std::cos(3.14159265 * rr / 2.0));
            pic.at<cv::Vec<uint16_t, 3>>(r, c) = cv::Vec<uint16_t, 3>(v, uint16_t(v * 0.9), uint16_t(v / 2));
        }
    // A few clipped highlights for the protected gain.
    for (int r = h / 2; r < h / 2 + 9 && r < h; ++r)
        for (int c = w / 2; c < w / 2 + 9 && c < w; ++c)
            pic.at<cv::Vec<uint16_t, 3>>(r, c) = cv::Vec<uint16_t, 3>(65535, 65535, 65535);
    return pic;
}

struct Chain {
    const char* name;
    int demosaic; // 0 bilinear, 1 AMaZE
    velmor::GainmapProcessMode gainmap;
    int mapChannels;
    bool normalize, exposure, colour;
};

// The position in this table is the column index into kChainBefore, so inserting or reordering
// entries means moving the recorded columns with them.
const Chain kChains[] = {
    { "bilinear_protect_value", 0, velmor::GAINMAP_PROTECT_VALUE, 3, false, true, true },
    { "bilinear_protect_max_norm", 0, velmor::GAINMAP_PROTECT_MAX, 1, true, true, true },
    { "bilinear_multiply", 0, velmor::GAINMAP_MULTIPLY, 3, false, false, true },
    { "bilinear_plain", 0, velmor::GAINMAP_NONE, 1, false, false, false },
    { "amaze_protect_value", 1, velmor::GAINMAP_PROTECT_VALUE, 3, false, true, true },
    { "amaze_protect_max_norm", 1, velmor::GAINMAP_PROTECT_MAX, 1, true, true, true },
    { "amaze_multiply", 1, velmor::GAINMAP_MULTIPLY, 1, false, true, false },
    { "amaze_plain", 1, velmor::GAINMAP_NONE, 1, false, false, false },
};

struct Frame {
    int w, h;
    BayerPatternType pattern;
};

// The position here selects the row of kChainBefore and the entry of kAmazeBefore, and also sets
// the picture's seed. The four entries cover each Bayer layout once, with even sizes, odd sizes
// and a width of 3 x 128.
const Frame kFrames[] = {
    { 300, 222, velmor::BAYER_GRBG },
    { 257, 161, velmor::BAYER_RGGB },
    { 384, 256, velmor::BAYER_GBRG },
    { 97, 51, velmor::BAYER_BGGR },
};

// A gain map is filled in for every chain, including those with GAINMAP_NONE; whether and how it
// is applied is left to the mode set in configFor.
DNGInfo infoFor(BayerPatternType pattern, int mapChannels)
{
    DNGInfo info;
    info.bayerPattern = pattern;
    info.cameraNeutralR = 0.55f;
    info.cameraNeutralB = 0.7f;
    info.baselineExposure = 0.3f;
    cv::Mat map(9, 17, CV_32FC(mapChannels));
    for (int r = 0; r < map.rows; ++r)
        for (int c = 0; c < map.cols * mapChannels; ++c)
            map.ptr<float>(r)[c] = 1.f + 0.04f * float((r * 7 + c * 3) % 11);
    info.gainmap = map;
    info.colorMatrix2 = { 1.2, -0.3, -0.1, -0.4, 1.3, 0.1, 0.0, 0.1, 0.8 };
    return info;
}

// Five settings vary with the chain. The gain value of 1.3 and the red/blue gain are the same for
// all, so the recorded sums depend on these constants too.
DNGConfig configFor(const Chain& k)
{
    DNGConfig config;
    config.demosaicType = k.demosaic;
    config.gainmapMode = k.gainmap;
    config.gainmapValue = 1.3f;
    config.enableRBGain = true;
    config.normalizeRBGain = k.normalize;
    config.enableBaselineExposure = k.exposure;
    config.enableColorCorrection = k.colour;
    return config;
}

// Checksums of the chain before it was reworked: [frame][chain], then the
// AMaZE demosaic alone per frame.
const uint64_t kChainBefore[4][8] = {
    { 0x9f340d10ec465caull, 0xe1bdf37debaaffbeull, 0x897117a49f15c311ull, 0xf4f69935904e0247ull, 0x34f416325d952596ull, 0xe39837f53309d58cull, 0x767369a6a885e14dull, 0xa64cf1cc1e49ce99ull },
    { 0x5c2ff1bb5247469eull, 0x3fb0b92de9a79d25ull, 0xe0ea68a2172ac81full, 0x24e65e451579cd3ull, 0xe71edb564d5c781aull, 0xdc01e85dc0d7e396ull, 0x85b10378b0823fabull, 0x1e5b0f134d61e6a5ull },
    { 0xdc15897c2620b57full, 0xb65ec0e9a4335badull, 0x753785780ac9f761ull, 0x9223bf884689f3e2ull, 0xe3efd0ad43a2504dull, 0xc146431faacaeaa6ull, 0xa95951b5981ad8e6ull, 0x646aebf539eadc91ull },
    { 0x5fd8e761dcbf5525ull, 0x32afbee19b4f483full, 0x3f9664ec6fe1315eull, 0xfdc179742bbd629eull, 0x6dcb61574a93a38aull, 0x5446fb33ddbaeefaull, 0xf9d481e923711aceull, 0x12062cf846cd1bfaull },
};
const uint64_t kAmazeBefore[4] = { 0x41a7b660f6ee253bull, 0x2e62bf9b602cc53eull, 0xae66328f09b93490ull, 0xb52600528f51938aull };

} // namespace

TEST(DevelopmentUnchanged, ChainChecksumsMatchTheEarlierChainWithAnyThreadCount)
{
    const int threads = cv::getNumThreads();
    for (size_t fi = 0; fi < std::size(kFrames); ++fi) {
        const Frame& fr = kFrames[fi];
        const cv::Mat mosaic = vetest::mosaicFromBgr(picture(fr.w, fr.h, uint32_t(17 + fi)), fr.pattern);
        for (size_t ci = 0; ci < std::size(kChains); ++ci) {
            const Chain& k = kChains[ci];
            SCOPED_TRACE(std::to_string(fr.w) + "x" + std::to_string(fr.h) + " " + k.name);
            const DNGInfo info = infoFor(fr.pattern, k.mapChannels);
            cv::Mat all, single;
            // At least four threads are requested even where the default is lower, so the
            // comparison with the single-threaded run still means something on a small machine.
            cv::setNumThreads(std::max(4, threads));
            RawProcessor::applyPreProcess(mosaic, all, info, configFor(k));
            cv::setNumThreads(1);
            RawProcessor::applyPreProcess(mosaic, single, info, configFor(k));
            // The thread count is global to OpenCV, and a failing ASSERT_EQ leaves the test at
            // once, so it is restored before the checks.
            cv::setNumThreads(threads);
            ASSERT_EQ(all.type(), CV_16UC3);
            ASSERT_EQ(all.size(), mosaic.size());
            // Comparing the two runs with each other separates a dependence on threads from a
            // change in the result itself, which the next check reports along with the new
            // checksum.
            EXPECT_EQ(matChecksum(all), matChecksum(single));
            EXPECT_EQ(matChecksum(all), kChainBefore[fi][ci])
                << "0x" << std::hex << matChecksum(all) << " frame " << fi << " chain " << ci;
        }
    }
}

TEST(DevelopmentUnchanged, AmazeChecksumsMatchTheEarlierDemosaicWithAnyThreadCount)
{
    const int threads = cv::getNumThreads();
    for (size_t fi = 0; fi < std::size(kFrames); ++fi) {
        const Frame& fr = kFrames[fi];
        SCOPED_TRACE(std::to_string(fr.w) + "x" + std::to_string(fr.h));
        const cv::Mat mosaic = vetest::mosaicFromBgr(picture(fr.w, fr.h, uint32_t(17 + fi)), fr.pattern);
        // Each count is held to the same recorded sum, so the runs need no comparison among
        // themselves.
        for (int n : { 1, 2, 3, 8 }) {
            cv::setNumThreads(n);
            cv::Mat out;
            RawProcessor::amazeDemosaic(mosaic, out, fr.pattern, 65535.f);
            ASSERT_EQ(out.type(), CV_16UC3);
            EXPECT_EQ(matChecksum(out), kAmazeBefore[fi])
                << "0x" << std::hex << matChecksum(out) << " frame " << fi << " threads " << std::dec << n;
        }
        cv::setNumThreads(threads);
    }
}

namespace {

// The per-pixel formulas of the protected gain map and of the baseline
// exposure, written out plainly: the vectorised steps must give exactly these.
cv::Mat protectedGainReference(const cv::Mat& src, const cv::Mat& map3, float g0, float scale)
{
    cv::Mat g;
    // Stretch as the step does: the same taps as cv::resize's bilinear.
    cv::Mat out(src.size(), CV_16UC3);
    // Finds, for each output position, the lower map index and the weight of its upper neighbour,
    // with pixel centres aligned. For 5 map columns over 67 pixels, pixel 33 falls at 2.0 (index
    // 2, weight 0) and pixel 40 at about 2.52 (index 2, weight 0.52).
    auto taps = [](int n, int size, std::vector<int>& idx, std::vector<float>& wt) {
        idx.resize(size_t(size));
        wt.resize(size_t(size));
        const double ratio = double(n) / double(size);
        for (int d = 0; d < size; ++d) {
            float f = float((d + 0.5) * ratio - 0.5);
            // Floor matters for positions left of the first centre: -0.46 must become -1 to reach
            // the clamp below. Truncation would give index 0 with a negative weight and
            // extrapolate.
            int i = int(std::floor(f));
            f -= float(i);
            if (i < 0) {
                i = 0;
                f = 0.f;
            }
            // Also covers a map with a single row or column, where the only index is 0.
            if (i >= n - 1) {
                i = n - 1;
                f = 0.f;
            }
            idx[size_t(d)] = i;
            wt[size_t(d)] = f;
        }
    };
    std::vector<int> cx, ry;
    std::vector<float> wx, wy;
    taps(map3.cols, src.cols, cx, wx);
    taps(map3.rows, src.rows, ry, wy);
    for (int r = 0; r < src.rows; ++r)
        for (int c = 0; c < src.cols; ++c) {
            // Interpolates along one map row; the two rows are then blended vertically. Keep this
            // order, since float rounding depends on it and the results are compared bit for bit.
            auto stretched = [&](int my) {
                // The upper neighbour is clamped to stay inside the map. Its weight is then zero,
                // yet it still counts for an infinite gain, because zero times infinity is not a
                // number.
                const int x0 = cx[size_t(c)], x1 = std::min(x0 + 1, map3.cols - 1);
                return map3.at<cv::Vec3f>(my, x0) * (1.f - wx[size_t(c)]) + map3.at<cv::Vec3f>(my, x1) * wx[size_t(c)];
            };
            const int y0 = ry[size_t(r)], y1 = std::min(y0 + 1, map3.rows - 1);
            const cv::Vec3f gain = stretched(y0) * (1.f - wy[size_t(r)]) + stretched(y1) * wy[size_t(r)];
            const cv::Vec<uint16_t, 3> p = src.at<cv::Vec<uint16_t, 3>>(r, c);
            // The brightest scaled channel sets one weight for the whole pixel. The scale affects
            // only this weight: at 1.7 a sample of 40000 is capped at 65535, so the weight is 0
            // and finite gains leave the pixel unchanged.
            float m = 0.f;
            for (int k = 0; k < 3; ++k)
                m = std::max(m, std::min(65535.f, scale * float(p[k])));
            const float t = m / 65535.f;
            // Black takes the full relative gain and full scale takes none. At half scale the
            // weight is 0.75, so a gain of 1.1 over a g0 of 1.3 multiplies the sample by about
            // 0.885.
            const float w = 1.f - t * t;
            for (int k = 0; k < 3; ++k) {
                const float v = float(p[k]) * (1.f + w * (gain[k] / g0 - 1.f));
                // The argument order decides what a not-a-number value becomes: std::min returns
                // its first argument when the comparison fails, so the result is 65535. Negative
                // values give 0, and the cast truncates instead of rounding.
                out.at<cv::Vec<uint16_t, 3>>(r, c)[k] = uint16_t(std::max(0.f, std::min(65535.f, v)));
            }
        }
    return out;
}

} // namespace

// Hostile gains (zero, negative, huge, infinite, not a number) and samples at
// both ends of the range: the vectorised gain map and exposure give what the
// per-pixel formulas give, including the row ends the vectors do not cover.
TEST(DevelopmentUnchanged, VectorisedStepsEqualThePerPixelFormulas)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int w, h;
        float special; // written into a few map points
        float value, scale;
    } cases[] = {
        { "plain", 67, 23, 1.2f, 1.3f, 1.f },
        { "scaled", 40, 9, 0.f, 2.f, 1.7f },
        { "negative_gain", 33, 5, -3.f, 1.1f, 1.f },
        { "huge_gain", 19, 7, 1e30f, 1.1f, 1.f },
        { "infinite_gain", 25, 6, inf, 1.1f, 1.f },
        { "nan_gain", 17, 4, nan, 1.1f, 1.f },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cv::Mat src(k.h, k.w, CV_16UC3);
        cv::randu(src, 0, 65536);
        src.at<cv::Vec<uint16_t, 3>>(0, 0) = cv::Vec<uint16_t, 3>(0, 0, 0);
        src.at<cv::Vec<uint16_t, 3>>(0, 1) = cv::Vec<uint16_t, 3>(65535, 65535, 65535);
        cv::Mat map3(4, 5, CV_32FC3, cv::Scalar(1.1, 0.9, 1.4));
        map3.at<cv::Vec3f>(1, 2) = cv::Vec3f(k.special, 1.f, k.special);
        // Between them the two points put the special value into all three channels. This one is
        // the map's last corner, where the clamped taps read the same point twice.
        map3.at<cv::Vec3f>(3, 4) = cv::Vec3f(0.5f, k.special, 2.f);
        cv::Mat out(src.size(), CV_16UC3);
        RawProcessor::applyGainmap(src, out, map3, velmor::GAINMAP_PROTECT_VALUE, k.value, k.scale);
        const cv::Mat expected = protectedGainReference(src, map3, k.value, k.scale);
        EXPECT_EQ(matChecksum(out), matChecksum(expected));
        // The checksum only shows that something differs; the norm gives the size of the largest
        // difference.
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
    }
    // Exposure: exact factors, rounding halves, saturation, and a factor so
    // large it is infinite (0 times it is not a number and gives 0).
    for (float ev : { 0.3f, 1.f, -2.f, 0.5f, 200.f }) {
        SCOPED_TRACE(ev);
        cv::Mat src(11, 29, CV_16UC3);
        cv::randu(src, 0, 65536);
        // Indexed as single samples, so these are the first two channels of the first pixel.
        src.at<uint16_t>(0, 0) = 0;
        src.at<uint16_t>(0, 1) = 65535;
        cv::Mat out;
        RawProcessor::applyBaselineExposure(src, out, ev);
        const float f = float(std::pow(2.0, double(ev)));
        int mismatches = 0;
        for (int r = 0; r < src.rows; ++r)
            for (int i = 0; i < src.cols * 3; ++i) {
                // Rounds to nearest, unlike the gain reference: at an exposure of -2 the factor is
                // 0.25 and a sample of 7 gives 1.75, stored as 2. With the product as first
                // argument, std::min passes not-a-number on to the cast.
                const uint16_t e = cv::saturate_cast<uint16_t>(std::min(float(src.ptr<uint16_t>(r)[i]) * f, 65535.f));
                mismatches += out.ptr<uint16_t>(r)[i] != e;
            }
        EXPECT_EQ(mismatches, 0);
    }
}
