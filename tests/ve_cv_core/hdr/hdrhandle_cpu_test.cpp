// The CPU side of the HDR handle: defaults, lens split, Mertens fusion against
// OpenCV's, the two CPU pipelines on a bracket of known radiance, tone mapping
// and the refusals of hostile brackets.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "hdrbracket/hdr_bracket.h"
#include "support/log_capture.h"
#include "ve_cv_core/hdr/hdrhandle.h"

using velmor::HdrHandle;
using velmor::TonemapHandle;

namespace {

bool allFinite(const cv::Mat& m)
{
    if (m.empty())
        return false;
    cv::Mat f;
    m.convertTo(f, CV_64F);
    return cv::checkRange(f);
}

double maxOf(const cv::Mat& m)
{
    double mx = 0;
    cv::minMaxLoc(m.reshape(1), nullptr, &mx);
    return mx;
}

// The handle's histogram of its fused image as process_CPU_faster takes it
// (30 bins over -1 to 2, no mask).
void fillHistogram(HdrHandle& h)
{
    cv::Mat grey;
    cv::cvtColor(h.m_fusedImage, grey, cv::COLOR_BGR2GRAY);
    const float range[] = { -1.0f, 2.0f };
    const float* ranges[] = { range };
    const int channels[] = { 0 }, bins[] = { 30 };
    cv::calcHist(&grey, 1, channels, cv::Mat(), h.m_hist, 1, bins, ranges, true, false);
}

// The interior of an image (a margin of `m` pixels removed).
cv::Mat interior(const cv::Mat& m, int margin)
{
    return m(cv::Rect(margin, margin, m.cols - 2 * margin, m.rows - 2 * margin));
}

} // namespace

TEST(HdrHandleDefaults, ConstructedWithTheStudioSettings)
{
    HdrHandle h;
    EXPECT_FLOAT_EQ(h.m_toneA, 3.0f);
    EXPECT_FLOAT_EQ(h.m_toneB, 0.3f);
    EXPECT_FLOAT_EQ(h.m_histLowThresh, 0.005f);
    EXPECT_FLOAT_EQ(h.m_histHighThresh, 0.001f);
    EXPECT_NEAR(h.m_histBinWidth, 0.1f, 1e-6);
    EXPECT_FLOAT_EQ(h.m_gamma, 2.4f);
    EXPECT_FLOAT_EQ(h.m_borderRatio, 0.05f);
    EXPECT_EQ(h.m_mergeWeights, (std::vector<float> { 1, 0, 1 }));
    EXPECT_EQ(h.m_maskValues, (std::vector<float> { 0, 128, 255 }));
    EXPECT_EQ(h.m_imageNum, 3);
    EXPECT_TRUE(h.m_useHistClip);
    EXPECT_FALSE(h.m_glInited);
    EXPECT_EQ(h.m_gaussPyrEngine.name(), "SuperHDREngines_object");
    // No GL buffers yet: releasing is harmless and leaves the vectors empty.
    h.release_GL();
    h.release_GL();
    EXPECT_TRUE(h.m_imagePyr.empty() && h.m_weightPyr.empty() && h.m_blendPyr.empty());
}

TEST(HdrHandleDefaults, SettersStoreAndLogNegativeValues)
{
    LoggerCapture cap;
    HdrHandle h;
    h.setMergeWeights(-1, 1, 1);
    EXPECT_TRUE(cap.saw("[HdrHandle::setMergeWeights] invalid value"));
    EXPECT_EQ(h.m_mergeWeights, (std::vector<float> { -1, 1, 1 }));
    h.setTonemapParams(2, -0.5f);
    EXPECT_TRUE(cap.saw("[HdrHandle::setTonemapParams] invalid value"));
    h.setMode(false, true, -0.1f);
    EXPECT_TRUE(cap.saw("[HdrHandle::setMode] invalid value"));
    EXPECT_FALSE(h.m_useHistClip);
    EXPECT_TRUE(h.m_perLensBorder);
    h.setMaskValues(1, 2, 3);
    h.setHistThresh(0.01f, 0.02f);
    EXPECT_EQ(h.m_maskValues, (std::vector<float> { 1, 2, 3 }));
    EXPECT_FLOAT_EQ(h.m_histHighThresh, 0.02f);
}

// ---------------------------------------------------------------------------

TEST(HdrSizes, BorderAndDepthFollowTheSinglePrecisionFormula)
{
    struct Case {
        int width, height, border, levels;
    };
    // Working sizes: two 3000-pixel lenses side by side; square 4096 and
    // 8192 padded sides (the quotient for 8192 comes out just below 13);
    // 3840 x 7680 frames on the CPU.
    const Case cases[] = {
        { 6000, 3000, 150, 11 },
        { 7680, 3840, 192, 12 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HdrHandle::borderFor(c.width, c.height, 0.05f), c.border) << c.width << "x" << c.height;
        EXPECT_EQ(HdrHandle::levelsFor(std::min(c.width, c.height) + 2 * c.border), c.levels) << c.width;
    }
    EXPECT_EQ(HdrHandle::levelsFor(4096), 12);
    EXPECT_EQ(HdrHandle::levelsFor(8192), 12);
    EXPECT_EQ(HdrHandle::levelsFor(5), 2);
    // Level sizes of the 3000-pixel pair.
    std::vector<cv::Size> sizes = HdrHandle::levelSizes(cv::Size(6300, 3300), 11);
    ASSERT_EQ(sizes.size(), 12u);
    EXPECT_EQ(sizes[1], cv::Size(3150, 1650));
    EXPECT_EQ(sizes[2], cv::Size(1575, 825));
    EXPECT_EQ(sizes[3], cv::Size(788, 413));
    sizes = HdrHandle::levelSizes(cv::Size(5, 5), 3);
    EXPECT_EQ(sizes, (std::vector<cv::Size> { { 5, 5 }, { 3, 3 }, { 2, 2 }, { 1, 1 } }));
}

// ---------------------------------------------------------------------------

TEST(HdrSplit, CutsLensesPlacesCirclesAndMeasuresMeans)
{
    for (bool stacked : { false, true }) {
        vetest::HdrBracketOptions o;
        o.lensSize = 96;
        o.stacked = stacked;
        const vetest::HdrBracket b = vetest::makeHdrBracket(o);
        HdrHandle h;
        std::vector<std::vector<cv::Mat>> lenses;
        ASSERT_EQ(h.splitImages(b.frames, b.rig, lenses), 0);
        ASSERT_EQ(lenses.size(), 2u);
        for (const auto& lens : lenses) {
            ASSERT_EQ(lens.size(), 3u);
            for (const cv::Mat& m : lens)
                EXPECT_EQ(m.size(), cv::Size(96, 96));
        }
        // Lens 1 is the right (lower) half of the frame.
        const cv::Mat expected1 = stacked ? b.frames[2].rowRange(96, 192) : b.frames[2].colRange(96, 192);
        EXPECT_EQ(cv::norm(lenses[1][2], expected1, cv::NORM_INF), 0.0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(h.m_circle0[k], b.circle0[k], 0.5) << "stacked " << stacked << " value " << k;
            EXPECT_NEAR(h.m_circle1[k], b.circle1[k], 0.5) << "stacked " << stacked << " value " << k;
        }
        // Means inside the two discs, on the frames' scale, rising with exposure.
        ASSERT_EQ(h.m_means.size(), 3u);
        cv::Mat a = cv::Mat::zeros(96, 96, CV_8U), c = a.clone(), mask;
        cv::circle(a, cv::Point(int(h.m_circle0[0]), int(h.m_circle0[1])), int(h.m_circle0[2]), 1, cv::FILLED);
        cv::circle(c, cv::Point(int(h.m_circle1[0]), int(h.m_circle1[1])), int(h.m_circle1[2]), 1, cv::FILLED);
        if (stacked)
            cv::vconcat(a, c, mask);
        else
            cv::hconcat(a, c, mask);
        for (int i = 0; i < 3; ++i) {
            cv::Mat grey;
            cv::cvtColor(b.frames[i], grey, cv::COLOR_BGR2GRAY);
            EXPECT_NEAR(h.m_means[i], cv::mean(grey, mask)[0], 1e-3);
        }
        EXPECT_LT(h.m_means[0], h.m_means[1]);
        EXPECT_LT(h.m_means[1], h.m_means[2]);
        // A second call appends two more lens vectors.
        ASSERT_EQ(h.splitImages(b.frames, b.rig, lenses), 0);
        EXPECT_EQ(lenses.size(), 4u);
    }
}

TEST(HdrSplit, LensOneCentreMovesIntoItsOwnImage)
{
    // Cameras 7680 wide and 3840 high with lens 1's centre at x = 5760: its
    // centre lies at 1920 of its own lens image. Frames are a tenth of that.
    velmor::opencv::Rig rig = vetest::hdrBracketRig(3840, false);
    rig.cams[1].set_Intrinsics(rig.cams[1].fx, rig.cams[1].fy, 5760, 1920);
    rig.cams[0].set_Intrinsics(rig.cams[0].fx, rig.cams[0].fy, 1920, 1920);
    std::vector<cv::Mat> frames(3, cv::Mat(384, 768, CV_8UC3, cv::Scalar(40, 80, 120)));
    HdrHandle h;
    std::vector<std::vector<cv::Mat>> lenses;
    ASSERT_EQ(h.splitImages(frames, rig, lenses), 0);
    EXPECT_NEAR(h.m_circle1[0], 192.0f, 1e-3);
    EXPECT_NEAR(h.m_circle0[0], 192.0f, 1e-3);
    EXPECT_NEAR(h.m_means[0], 0.114 * 40 + 0.587 * 80 + 0.299 * 120, 0.5);
}

TEST(HdrSplit, RefusesHostileBracketsWithoutTouchingThem)
{
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    velmor::opencv::Rig noCams;
    struct Case {
        const char* what;
        std::vector<cv::Mat> frames;
        bool useRig;
        const char* message;
    };
    cv::Mat grey8(128, 256, CV_8UC1, cv::Scalar(7));
    cv::Mat float3(128, 256, CV_32FC3, cv::Scalar::all(0.5));
    const Case cases[] = {
        { "no frame", {}, true, "The srcImages is empty, or rig.cams is empty" },
        { "no camera", b.frames, false, "The srcImages is empty, or rig.cams is empty" },
        { "mixed sizes", { b.frames[0], b.frames[1], b.frames[2](cv::Rect(0, 0, 200, 100)).clone() }, true,
            "differs from the first" },
        { "mixed depths", { b.frames[0], b.frames[1], cv::Mat(128, 256, CV_16UC3, cv::Scalar::all(9)) }, true,
            "differs from the first" },
        { "one channel", { grey8, grey8, grey8 }, true, "three 8-bit or 16-bit channels" },
        { "float frames", { float3, float3, float3 }, true, "three 8-bit or 16-bit channels" },
        { "lenses not square", { cv::Mat(100, 256, CV_8UC3), cv::Mat(100, 256, CV_8UC3), cv::Mat(100, 256, CV_8UC3) },
            true, "do not hold two square lens images" },
        { "odd width", { cv::Mat(128, 257, CV_8UC3), cv::Mat(128, 257, CV_8UC3), cv::Mat(128, 257, CV_8UC3) }, true,
            "do not hold two square lens images" },
        { "empty frame", { b.frames[0], cv::Mat(), b.frames[2] }, true, "is empty" },
    };
    for (const Case& c : cases) {
        LoggerCapture cap;
        HdrHandle h;
        h.m_means = { 1, 2, 3 };
        std::vector<std::vector<cv::Mat>> lenses;
        EXPECT_EQ(h.splitImages(c.frames, c.useRig ? b.rig : noCams, lenses), -1) << c.what;
        EXPECT_TRUE(lenses.empty()) << c.what;
        EXPECT_EQ(h.m_means, (std::vector<float> { 1, 2, 3 })) << c.what;
        EXPECT_TRUE(cap.saw(c.message)) << c.what;
    }
}

// ---------------------------------------------------------------------------

TEST(HdrCpuFusion, PlainFusionMatchesOpenCvMergeMertens)
{
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    cv::Mat reference;
    cv::createMergeMertens(1, 0, 1)->process(b.frames, reference);
    HdrHandle h;
    cv::Mat fused;
    h.mertensProcess_CPU(b.frames, fused);
    ASSERT_EQ(fused.type(), CV_32FC3);
    ASSERT_EQ(fused.size(), reference.size());
    // The pyramids replicate their borders where OpenCV's reflect them; at
    // the coarse levels of a 128-pixel frame that reaches the whole picture,
    // by a few levels of 255 at most.
    EXPECT_LT(cv::norm(interior(fused, 12), interior(reference, 12), cv::NORM_INF), 0.04);
    EXPECT_LT(cv::norm(fused, reference, cv::NORM_L1) / fused.total() / 3, 0.012);
    // Where the border does not matter (a bracket of flat frames) they agree exactly.
    const std::vector<cv::Mat> flat { cv::Mat(40, 60, CV_8UC3, cv::Scalar(20, 40, 60)),
        cv::Mat(40, 60, CV_8UC3, cv::Scalar(100, 140, 180)), cv::Mat(40, 60, CV_8UC3, cv::Scalar(200, 230, 250)) };
    cv::createMergeMertens(1, 0, 1)->process(flat, reference);
    h.mertensProcess_CPU(flat, fused);
    EXPECT_LT(cv::norm(fused, reference, cv::NORM_INF), 1e-5);
}

TEST(HdrCpuFusion, FasterFusionAgreesWithThePlainOne)
{
    for (bool linear : { false, true }) {
        vetest::HdrBracketOptions o;
        o.linear16 = linear;
        const vetest::HdrBracket b = vetest::makeHdrBracket(o);
        // Padded with flat borders as the pipelines do: the faster form leaves
        // the outermost ring without contrast, which a flat ring has anyway.
        std::vector<cv::Mat> padded(3);
        for (int i = 0; i < 3; ++i)
            cv::copyMakeBorder(b.frames[i], padded[i], 6, 6, 6, 6, cv::BORDER_CONSTANT, cv::Scalar::all(40 + 60 * i));
        HdrHandle h;
        h.m_inputType = linear ? HdrHandle::EM_INPUT_LINEAR : HdrHandle::EM_INPUT_GAMMA;
        cv::Mat plain, faster;
        h.mertensProcess_CPU(padded, plain);
        h.mertensProcess_CPU_faster(padded, faster);
        ASSERT_EQ(faster.type(), CV_32FC3);
        // Both weigh the same grey; they differ only where float rounding of
        // the grey and the contrast tips near-equal weights.
        EXPECT_LT(cv::norm(plain, faster, cv::NORM_L1) / plain.total() / 3, 1e-3) << "linear " << linear;
        EXPECT_LT(cv::norm(plain, faster, cv::NORM_INF), 0.1) << "linear " << linear;
        // A flat bracket fuses to the mean of its levels in both forms.
        const std::vector<cv::Mat> flat { cv::Mat(32, 64, CV_8UC3, cv::Scalar::all(10)),
            cv::Mat(32, 64, CV_8UC3, cv::Scalar::all(120)), cv::Mat(32, 64, CV_8UC3, cv::Scalar::all(250)) };
        h.m_inputType = HdrHandle::EM_INPUT_GAMMA;
        h.mertensProcess_CPU_faster(flat, faster);
        EXPECT_NEAR(faster.at<cv::Vec3f>(16, 32)[1], (10 + 120 + 250) / 3.0 / 255.0, 1e-5);
    }
}

TEST(HdrCpuFusion, FusionRaisesOpenCvAssertionsForUnequalImages)
{
    HdrHandle h;
    const cv::Mat a(32, 32, CV_8UC3, cv::Scalar::all(1));
    struct Case {
        std::vector<cv::Mat> images;
        const char* expression;
    };
    const Case cases[] = {
        { {}, "!images.empty()" },
        { { a, cv::Mat(32, 31, CV_8UC3) }, "images[i].cols == width && images[i].rows == height" },
        { { a, cv::Mat(32, 32, CV_16UC3) }, "images[i].type() == type" },
        { { cv::Mat(32, 32, CV_8UC2), cv::Mat(32, 32, CV_8UC2) }, "channels == 1 || channels == 3" },
    };
    for (const Case& c : cases) {
        try {
            cv::Mat out;
            h.mertensProcess_CPU(c.images, out);
            ADD_FAILURE() << "no assertion for " << c.expression;
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_NE(e.err.find(c.expression), std::string::npos) << e.err;
        }
    }
    EXPECT_TRUE(h.checkImageSizes({ a }));
    EXPECT_TRUE(h.checkImageSizes({}));
    EXPECT_FALSE(h.checkImageSizes({ cv::Mat(100, 200, CV_8UC3), cv::Mat(200, 100, CV_8UC3) }));
    EXPECT_TRUE(h.checkImageSizes({ cv::Mat(100, 200, CV_8UC3), cv::Mat(100, 200, CV_16UC1) }));
}

// ---------------------------------------------------------------------------

namespace {

// The split-and-fuse pipeline of the faster form.
int fuseFaster(HdrHandle& h, const vetest::HdrBracket& b, bool linear, cv::Mat& dst)
{
    std::vector<std::vector<cv::Mat>> lenses;
    if (h.splitImages(b.frames, b.rig, lenses) != 0)
        return -2;
    std::vector<cv::Mat> frames;
    cv::Mat mask;
    const int r = h.preProcessForFishEye_CPU_faster(lenses, frames, mask, b.frames[0].rows > b.frames[0].cols,
        linear ? HdrHandle::EM_INPUT_LINEAR : HdrHandle::EM_INPUT_GAMMA, linear ? CV_16UC3 : CV_8UC3);
    if (r != 0)
        return -3;
    return h.process_CPU_faster(frames, dst, mask);
}

// Mean of `img` (grey) over the pixels of the lens discs whose radiance grey
// level lies in [lo, hi).
double meanWhereRadiance(const cv::Mat& img, const cv::Mat& radiance, const cv::Mat& discs, double lo, double hi)
{
    cv::Mat g, rg, f;
    cv::cvtColor(img, g, cv::COLOR_BGR2GRAY);
    g.convertTo(f, CV_64F);
    cv::cvtColor(radiance, rg, cv::COLOR_BGR2GRAY);
    cv::Mat sel = (rg >= lo) & (rg < hi) & (discs != 0);
    return cv::mean(f, sel)[0];
}

} // namespace

TEST(HdrCpuPipelines, FusedPictureFollowsTheKnownRadiance)
{
    for (bool linear : { false, true }) {
        for (bool stacked : { false, true }) {
            vetest::HdrBracketOptions o;
            o.linear16 = linear;
            o.stacked = stacked;
            const vetest::HdrBracket b = vetest::makeHdrBracket(o);
            HdrHandle h;
            cv::Mat dst;
            ASSERT_EQ(fuseFaster(h, b, linear, dst), 0);
            ASSERT_EQ(dst.type(), linear ? CV_16UC3 : CV_8UC3);
            ASSERT_EQ(dst.size(), b.frames[0].size());
            EXPECT_EQ(maxOf(dst), linear ? 65535.0 : 255.0);
            // Brightness rises with radiance, stop by stop, inside the lenses.
            cv::Mat discs;
            cv::Mat a = cv::Mat::zeros(128, 128, CV_8U), c = a.clone();
            cv::circle(a, cv::Point(int(b.circle0[0]), int(b.circle0[1])), int(b.circle0[2] * 0.9), 1, cv::FILLED);
            cv::circle(c, cv::Point(int(b.circle1[0]), int(b.circle1[1])), int(b.circle1[2] * 0.9), 1, cv::FILLED);
            if (stacked)
                cv::vconcat(a, c, discs);
            else
                cv::hconcat(a, c, discs);
            double previous = -1;
            for (double stop = -4; stop < 1.5; stop += 1.0) {
                const double m
                    = meanWhereRadiance(dst, b.radiance, discs, std::pow(2.0, stop), std::pow(2.0, stop + 1));
                EXPECT_GT(m, previous) << "linear " << linear << " stacked " << stacked << " stop " << stop;
                previous = m;
            }
            // Outside the lens circles every exposure had its own mean fill.
            EXPECT_TRUE(allFinite(dst));
        }
    }
}

TEST(HdrCpuPipelines, PlainPipelineOnWholeFrames)
{
    for (bool perLens : { false, true }) {
        const vetest::HdrBracket b = vetest::makeHdrBracket();
        HdrHandle h;
        h.setMode(true, perLens, 0.05f);
        velmor::opencv::Rig rig = b.rig;
        cv::Mat dst;
        ASSERT_EQ(h.process_CPU(b.frames, rig, dst, HdrHandle::EM_INPUT_GAMMA), 0);
        ASSERT_EQ(dst.type(), CV_8UC3);
        EXPECT_EQ(maxOf(dst), 255.0);
        EXPECT_NEAR(h.m_circle1[0], b.circle1[0], 0.5);
        EXPECT_EQ(h.m_border, 6);
        // The same picture as the faster pipeline, up to the fills and the grey
        // of the histogram.
        HdrHandle g;
        cv::Mat faster;
        ASSERT_EQ(fuseFaster(g, b, false, faster), 0);
        EXPECT_GT(vetest::psnr(dst, faster), 18.0) << "per-lens border " << perLens;
    }
}

TEST(HdrCpuPipelines, PlainPipelineOnSixteenBitLinearFramesAndCreateImages)
{
    vetest::HdrBracketOptions o;
    o.linear16 = true;
    const vetest::HdrBracket b = vetest::makeHdrBracket(o);
    HdrHandle h;
    velmor::opencv::Rig rig = b.rig;
    cv::Mat dst;
    ASSERT_EQ(h.process_CPU(b.frames, rig, dst, HdrHandle::EM_INPUT_LINEAR), 0);
    ASSERT_EQ(dst.type(), CV_16UC3);
    EXPECT_EQ(maxOf(dst), 65535.0);
    EXPECT_EQ(h.m_maskValues, (std::vector<float> { 0, 32767, 65535 }));
    // createImages is the faster fusion into a float image of the frames' size.
    cv::Mat created, direct;
    ASSERT_EQ(h.createImages(b.frames, created), 0);
    h.mertensProcess_CPU_faster(b.frames, direct);
    ASSERT_EQ(created.type(), CV_32FC3);
    // Same fusion; the parallel pyramid passes may round in another order
    // from run to run, so allow a few float steps.
    EXPECT_LE(cv::norm(created, direct, cv::NORM_INF), 1e-5);
    EXPECT_EQ(h.createImages({}, created), -1);
}

TEST(HdrCpuPipelines, BlackAndFlatBracketsGiveFiniteBlackOrFlatPictures)
{
    struct Case {
        const char* what;
        cv::Scalar a, b, c;
    };
    const Case cases[] = {
        { "black", cv::Scalar::all(0), cv::Scalar::all(0), cv::Scalar::all(0) },
        { "flat grey", cv::Scalar::all(128), cv::Scalar::all(128), cv::Scalar::all(128) },
        { "white", cv::Scalar::all(255), cv::Scalar::all(255), cv::Scalar::all(255) },
        { "flat steps", cv::Scalar::all(10), cv::Scalar::all(120), cv::Scalar::all(250) },
    };
    const velmor::opencv::Rig rig = vetest::hdrBracketRig(64, false);
    for (const Case& c : cases) {
        std::vector<cv::Mat> frames { cv::Mat(64, 128, CV_8UC3, c.a), cv::Mat(64, 128, CV_8UC3, c.b),
            cv::Mat(64, 128, CV_8UC3, c.c) };
        HdrHandle h;
        std::vector<std::vector<cv::Mat>> lenses;
        ASSERT_EQ(h.splitImages(frames, rig, lenses), 0) << c.what;
        std::vector<cv::Mat> padded;
        cv::Mat mask, dst;
        ASSERT_EQ(
            h.preProcessForFishEye_CPU_faster(lenses, padded, mask, false, HdrHandle::EM_INPUT_GAMMA, CV_8UC3), 0);
        ASSERT_EQ(h.process_CPU_faster(padded, dst, mask), 0) << c.what;
        EXPECT_TRUE(allFinite(h.m_fusedImage)) << c.what;
        EXPECT_TRUE(std::isfinite(h.m_meanLevel)) << c.what;
        // A flat picture stays flat (all one level) whatever the tone curve
        // does; a black one stays black.
        double lo = 0, hi = 0;
        cv::minMaxLoc(dst.reshape(1), &lo, &hi);
        EXPECT_LE(hi - lo, 1.0) << c.what;
        if (c.a == cv::Scalar::all(0)) {
            EXPECT_EQ(hi, 0.0) << c.what;
        }
        velmor::opencv::Rig r = rig;
        cv::Mat plain;
        ASSERT_EQ(h.process_CPU(frames, r, plain, HdrHandle::EM_INPUT_GAMMA), 0) << c.what;
        EXPECT_TRUE(allFinite(plain)) << c.what;
    }
}

TEST(HdrCpuPipelines, RefusedBracketsReturnTheirCodes)
{
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    {
        LoggerCapture cap;
        HdrHandle h;
        cv::Mat dst;
        EXPECT_EQ(h.process_CPU_faster({ b.frames[0], b.frames[1] }, dst, cv::Mat()), -1);
        EXPECT_TRUE(cap.saw("[HdrHandle::process] The number of source images must be 3."));
    }
    {
        LoggerCapture cap;
        HdrHandle h;
        h.m_means = { 1, 2, 3 };
        cv::Mat dst;
        EXPECT_EQ(h.process_CPU_faster({ b.frames[0], b.frames[1], cv::Mat(100, 60, CV_8UC3) }, dst, cv::Mat()), -1);
        EXPECT_TRUE(cap.saw("[HdrHandle:preProcess] The input image's size is not equal!!"));
        // A mask of another size than the frames would assert inside the histogram.
        EXPECT_EQ(h.process_CPU_faster(b.frames, dst, cv::Mat(10, 10, CV_8UC1)), -1);
        EXPECT_TRUE(cap.saw("does not fit frames"));
        // Mixed depths would be read past the end of the 8-bit rows.
        EXPECT_EQ(h.process_CPU_faster({ b.frames[0], b.frames[1], cv::Mat(128, 256, CV_16UC3) }, dst, cv::Mat()), -1);
    }
    {
        LoggerCapture cap;
        HdrHandle h;
        velmor::opencv::Rig rig = b.rig;
        cv::Mat dst;
        EXPECT_EQ(h.process_CPU({ b.frames[0] }, rig, dst, HdrHandle::EM_INPUT_GAMMA), 1);
        EXPECT_TRUE(cap.saw("[HdrHandle::process] number of source images must be 3."));
        EXPECT_EQ(h.process_CPU(b.frames, rig, dst, static_cast<HdrHandle::InputType>(2)), -1);
        EXPECT_TRUE(cap.saw("is not supported!"));
        EXPECT_EQ(h.m_maskValues, (std::vector<float> { 0, 128, 255 }));
        EXPECT_TRUE(dst.empty());
    }
    {
        LoggerCapture cap;
        HdrHandle h;
        std::vector<cv::Mat> frames;
        cv::Mat mask;
        const std::vector<std::vector<cv::Mat>> none;
        EXPECT_EQ(h.preProcessForFishEye_CPU_faster(none, frames, mask, false, HdrHandle::EM_INPUT_GAMMA, CV_8UC3), -1);
        EXPECT_TRUE(cap.saw("[HdrHandle:preProcessForFishEye] The srcImages is empty!!!"));
        const std::vector<std::vector<cv::Mat>> three(3, b.frames);
        EXPECT_EQ(
            h.preProcessForFishEye_CPU_faster(three, frames, mask, false, HdrHandle::EM_INPUT_GAMMA, CV_8UC3), -1);
        EXPECT_TRUE(cap.saw("[HdrHandle:preProcessForFishEye] The size of srcImages is error !!!"));
        const std::vector<std::vector<cv::Mat>> uneven { { b.frames[0], b.frames[1] }, { b.frames[0] } };
        EXPECT_EQ(
            h.preProcessForFishEye_CPU_faster(uneven, frames, mask, false, HdrHandle::EM_INPUT_GAMMA, CV_8UC3), -1);
        EXPECT_TRUE(cap.saw("The number of input images must be equal to 2"));
        EXPECT_TRUE(frames.empty());
    }
}

// ---------------------------------------------------------------------------

TEST(HdrToneMapping, EightyFivePercentAtOneLevelAndFifteenAtAnother)
{
    // Two 100-pixel discs side by side, black outside, neutral inside: 85 % of
    // the disc pixels at 0.301, 15 % at 0.901.
    const int s = 100;
    cv::Mat disc = cv::Mat::zeros(s, s, CV_8U), mask;
    cv::circle(disc, cv::Point(s / 2, s / 2), s / 2, 1, cv::FILLED, cv::LINE_8);
    cv::hconcat(disc, disc, mask);
    const int inside = cv::countNonZero(mask);
    const int dark = static_cast<int>(std::lround(inside * 0.85));
    cv::Mat img = cv::Mat::zeros(s, 2 * s, CV_32FC3);
    int seen = 0;
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < 2 * s; ++x)
            if (mask.at<uchar>(y, x))
                img.at<cv::Vec3f>(y, x) = cv::Vec3f::all(seen++ < dark ? 0.301f : 0.901f);
    const cv::Point darkAt(s / 2, 2), brightAt(s + s / 2, s - 3);
    ASSERT_FLOAT_EQ(img.at<cv::Vec3f>(darkAt)[0], 0.301f);
    ASSERT_FLOAT_EQ(img.at<cv::Vec3f>(brightAt)[0], 0.901f);

    HdrHandle h;
    cv::Mat shared = img; // the clipping writes into the caller's pixels
    const cv::Mat out = h.tonemap_CPU(shared, 1, 1500, -1.0f, 2.0f, 0.1f);
    ASSERT_EQ(out.type(), CV_32FC3);
    // Black point 0.3, white point 0.902: clipped levels 0, about 0.001 and 0.601.
    EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[0], 0.0f, 1e-6);
    EXPECT_NEAR(img.at<cv::Vec3f>(darkAt)[0], 0.001f, 1e-4);
    EXPECT_NEAR(img.at<cv::Vec3f>(brightAt)[0], 0.601f, 1e-4);
    // p80 = 0.3, so the curve is (1 - exp(-v^3 / 3))^(1/3) before scaling.
    auto curve = [](double v) { return std::cbrt(1.0 - std::exp(-v * v * v / 3.0)); };
    EXPECT_NEAR(out.at<cv::Vec3f>(brightAt)[0], 1.0f, 1e-5);
    EXPECT_NEAR(out.at<cv::Vec3f>(darkAt)[0], curve(0.001) / curve(0.601), 1e-4);
    EXPECT_EQ(out.at<cv::Vec3f>(0, 0)[0], 0.0f);
}

TEST(HdrToneMapping, LayoutsMasksAndBlackPointBound)
{
    HdrHandle h;
    // Pixels outside the discs do not count: bright corners (a fifth of the
    // picture) leave the white point just above the disc level, and are
    // clipped to it.
    for (int layout : { 0, 1, 2 }) {
        const cv::Size size = layout == 0 ? cv::Size(80, 80) : layout == 1 ? cv::Size(160, 80) : cv::Size(80, 160);
        const int s = std::min(size.width, size.height);
        cv::Mat disc = cv::Mat::zeros(s, s, CV_8U), mask;
        cv::circle(disc, cv::Point(s / 2, s / 2), s / 2, 1, cv::FILLED, cv::LINE_8);
        if (layout == 0)
            mask = disc;
        else if (layout == 1)
            cv::hconcat(disc, disc, mask);
        else
            cv::vconcat(disc, disc, mask);
        cv::Mat img(size, CV_32FC3, cv::Scalar::all(1.9));
        img.setTo(cv::Scalar::all(0.511), mask);
        const cv::Mat out = h.tonemap_CPU(img, layout, 1500, -1.0f, 2.0f, 0.1f);
        ASSERT_FALSE(out.empty()) << layout;
        // Black point 0.510, white point 0.512.
        EXPECT_NEAR(img.at<cv::Vec3f>(0, 0)[0], 0.002f, 1e-4) << layout;
        EXPECT_NEAR(img.at<cv::Vec3f>(size.height / 2, s / 2)[0], 0.001f, 1e-4) << layout;
    }
    // Values down to -0.2 and up to 1.8: the black point is at least -0.1.
    cv::Mat dark(64, 128, CV_32FC3, cv::Scalar::all(-0.2));
    dark(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar::all(1.8));
    cv::Mat copy = dark.clone();
    const cv::Mat out = h.tonemap_CPU(copy, 1, 1500, -1.0f, 2.0f, 0.1f);
    ASSERT_FALSE(out.empty());
    double lo = 0;
    cv::minMaxLoc(copy.reshape(1), &lo);
    EXPECT_GE(lo, 0.0);
    EXPECT_NEAR(copy.at<cv::Vec3f>(32, 64)[0], 0.0f, 1e-6); // -0.2 raised to the black point -0.1, minus it
    EXPECT_TRUE(allFinite(out));
}

TEST(HdrToneMapping, DegenerateImagesStayFiniteAndBadOnesAreRefused)
{
    HdrHandle h;
    struct Case {
        const char* what;
        cv::Mat img;
        int layout;
        bool refused;
    };
    const Case cases[] = {
        { "black", cv::Mat(64, 128, CV_32FC3, cv::Scalar::all(0)), 1, false },
        { "flat", cv::Mat(64, 128, CV_32FC3, cv::Scalar::all(0.7)), 1, false },
        { "all negative", cv::Mat(64, 128, CV_32FC3, cv::Scalar::all(-0.5)), 1, false },
        { "beyond the range", cv::Mat(64, 128, CV_32FC3, cv::Scalar::all(5.0)), 1, false },
        { "8-bit", cv::Mat(64, 128, CV_8UC3, cv::Scalar::all(9)), 1, true },
        { "one float channel", cv::Mat(64, 128, CV_32FC1, cv::Scalar::all(0.5)), 1, true },
        { "layout does not fit", cv::Mat(64, 100, CV_32FC3, cv::Scalar::all(0.5)), 1, true },
        { "stacked layout on a wide image", cv::Mat(64, 128, CV_32FC3, cv::Scalar::all(0.5)), 2, true },
    };
    for (const Case& c : cases) {
        LoggerCapture cap;
        const cv::Mat out = h.tonemap_CPU(c.img.clone(), c.layout, 1500, -1.0f, 2.0f, 0.1f);
        if (c.refused) {
            EXPECT_TRUE(out.empty()) << c.what;
            EXPECT_FALSE(cap.take().empty()) << c.what;
        } else {
            ASSERT_FALSE(out.empty()) << c.what;
            EXPECT_TRUE(allFinite(out)) << c.what;
            EXPECT_LE(maxOf(out), 1.0) << c.what;
        }
    }
}

TEST(HdrToneMapping, CurveFormsAgreeAndRefuseIntegerImages)
{
    TonemapHandle t;
    cv::Mat src(17, 23, CV_32FC3);
    cv::randu(src, 0.0, 2.0);
    cv::Mat a, b;
    ASSERT_EQ(t.process_CPU_faster(src, a, 3.0f, 0.4f), 0);
    ASSERT_EQ(t.process_CPU(src, b, 3.0f, 0.4f), 0);
    // The whole-image form works in single precision: 1 - exp(-x) loses the
    // small levels, so the forms agree above them.
    const cv::Mat above = src.reshape(1) > 0.2f;
    EXPECT_LT(cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF, above), 1e-4);
    const cv::Vec3f v = src.at<cv::Vec3f>(5, 7);
    EXPECT_NEAR(a.at<cv::Vec3f>(5, 7)[1], std::cbrt(1 - std::exp(-std::pow(v[1], 3.0) / 0.4)), 1e-6);
    // Other float layouts are read element by element, never past a row.
    for (int type : { CV_32FC1, CV_32FC4, CV_64FC3 }) {
        cv::Mat m(9, 11, type, cv::Scalar::all(0.5)), out;
        ASSERT_EQ(t.process_CPU_faster(m, out, 3.0f, 0.4f), 0) << type;
        EXPECT_EQ(out.type(), type);
        cv::Mat f;
        out.convertTo(f, CV_64F);
        EXPECT_NEAR(f.at<double>(8, 10 * m.channels()), std::cbrt(1 - std::exp(-0.125 / 0.4)), 1e-6);
    }
    LoggerCapture cap;
    cv::Mat bytes(4, 4, CV_8UC3, cv::Scalar::all(3)), untouched(2, 2, CV_8UC1, cv::Scalar(42));
    EXPECT_EQ(t.process_CPU_faster(bytes, untouched, 3, 1), -1);
    EXPECT_EQ(t.process_CPU(bytes, untouched, 3, 1), 1);
    EXPECT_EQ(untouched.at<uchar>(1, 1), 42);
    EXPECT_TRUE(cap.saw("[TonemapHandle::process] only floating-point matrix is supported."));
}

TEST(HdrToneMapping, FusedImageToEightAndSixteenBits)
{
    for (int inputType : { 0, 1, 7 }) {
        LoggerCapture cap;
        HdrHandle h;
        h.m_inputType = static_cast<HdrHandle::InputType>(inputType);
        h.m_fusedImage = vetest::hdrRadiance(64, 128) * 0.3;
        fillHistogram(h);
        cv::Mat dst(1, 1, CV_8UC1, cv::Scalar(5));
        EXPECT_EQ(h.toneMapping(dst), 0);
        const float mean = h.m_meanLevel;
        if (inputType == 0) {
            EXPECT_EQ(dst.type(), CV_8UC3);
            EXPECT_EQ(maxOf(dst), 255.0);
        } else if (inputType == 1) {
            EXPECT_EQ(dst.type(), CV_16UC3);
            EXPECT_EQ(maxOf(dst), 65535.0);
        } else {
            EXPECT_EQ(dst.type(), CV_8UC1);
            EXPECT_TRUE(cap.saw("Undefine Data Type!!"));
        }
        // The statistics start afresh on each call.
        h.m_fusedImage = vetest::hdrRadiance(64, 128) * 0.3;
        EXPECT_EQ(h.toneMapping(dst), 0);
        EXPECT_FLOAT_EQ(h.m_meanLevel, mean);
    }
}

TEST(HdrToneMapping, NoBinAboveTheThresholdsMeansBlackAndWhitePointsOfZero)
{
    HdrHandle h;
    h.setHistThresh(1.0f, 1.0f);
    h.m_fusedImage = vetest::hdrRadiance(32, 64) * 0.3;
    fillHistogram(h);
    cv::Mat dst;
    ASSERT_EQ(h.toneMapping(dst), 0);
    // Both points at 0: every level is clipped to 0, and the picture is black, not NaN.
    EXPECT_EQ(cv::countNonZero(h.m_fusedImage.reshape(1)), 0);
    EXPECT_EQ(maxOf(dst), 0.0);
}
