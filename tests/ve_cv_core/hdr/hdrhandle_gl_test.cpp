// The GPU exposure fusion of the HDR handle on Mesa: a bracket of known
// radiance fused on the GPU against the CPU pipeline, for ordinary 8-bit
// photos and RAW-like 16-bit linear ones; buffers, refusals, black and flat
// brackets, and the in-place draw modes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hdrbracket/hdr_bracket.h"
#include "support/matchecksum.h"
#include "support/gl_test_context.h"
#include "support/log_capture.h"
#include "ve_cv_core/hdr/hdrhandle.h"

using velmor::FrameBuffer;
using velmor::HdrHandle;
using velmor::Texture;
using Mode = velmor::SuperHDREngines::InPlaceMode;

namespace {

std::vector<std::vector<Texture>> uploadLenses(const std::vector<std::vector<cv::Mat>>& lenses)
{
    std::vector<std::vector<Texture>> textures(lenses.size());
    for (size_t k = 0; k < lenses.size(); ++k)
        for (const cv::Mat& m : lenses[k]) {
            Texture t;
            EXPECT_TRUE(t.initFromMat(m.clone()));
            textures[k].push_back(t);
        }
    return textures;
}

// init_GL, splitImages, upload, process_GL, read back, release_GL, as the
// render worker runs them. `fused` (optional) receives the fused image before
// tone mapping.
int fuseOnGpu(HdrHandle& h, const vetest::HdrBracket& b, bool linear, cv::Mat& out, cv::Mat* fused = nullptr)
{
    const bool stacked = b.frames[0].rows > b.frames[0].cols;
    const int lens = stacked ? b.frames[0].cols : b.frames[0].rows;
    if (!h.init_GL(lens, lens, false, stacked, linear ? CV_16UC3 : CV_8UC3))
        return -10;
    std::vector<std::vector<cv::Mat>> lenses;
    if (h.splitImages(b.frames, b.rig, lenses) != 0)
        return -11;
    auto textures = uploadLenses(lenses);
    FrameBuffer dst;
    const int r = h.process_GL(textures, dst, linear ? HdrHandle::EM_INPUT_LINEAR : HdrHandle::EM_INPUT_GAMMA, false);
    if (r == 0) {
        out = dst.getData();
        if (fused)
            *fused = h.m_imagePyr[0].getData(h.m_width, h.m_height);
    }
    h.release_GL();
    dst.release(true);
    return r;
}

// The CPU pipeline of the faster form. `fused` (optional) receives its fused
// image before tone mapping (which clips the handle's copy in place).
int fuseOnCpu(const vetest::HdrBracket& b, bool linear, cv::Mat& out, cv::Mat* fused = nullptr)
{
    HdrHandle h;
    std::vector<std::vector<cv::Mat>> lenses;
    if (h.splitImages(b.frames, b.rig, lenses) != 0)
        return -11;
    std::vector<cv::Mat> frames;
    cv::Mat mask;
    const bool stacked = b.frames[0].rows > b.frames[0].cols;
    if (h.preProcessForFishEye_CPU_faster(lenses, frames, mask, stacked,
            linear ? HdrHandle::EM_INPUT_LINEAR : HdrHandle::EM_INPUT_GAMMA, linear ? CV_16UC3 : CV_8UC3)
        != 0)
        return -12;
    if (fused) {
        const int border = h.m_border;
        std::vector<cv::Mat> padded(frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            cv::copyMakeBorder(frames[i], padded[i], border, border, border, border, cv::BORDER_CONSTANT,
                cv::Scalar::all(h.m_means[i]));
        cv::Mat all;
        h.mertensProcess_CPU_faster(padded, all);
        *fused = all(cv::Rect(border, border, frames[0].cols, frames[0].rows)).clone();
    }
    return h.process_CPU_faster(frames, out, mask);
}

// The two lens discs of a bracket at 0.95 of their radius.
cv::Mat lensDiscs(const vetest::HdrBracket& b)
{
    const bool stacked = b.frames[0].rows > b.frames[0].cols;
    const int s = std::min(b.frames[0].rows, b.frames[0].cols);
    cv::Mat a = cv::Mat::zeros(s, s, CV_8U), c = a.clone(), out;
    cv::circle(a, cv::Point(int(b.circle0[0]), int(b.circle0[1])), int(b.circle0[2] * 0.95), 1, cv::FILLED);
    cv::circle(c, cv::Point(int(b.circle1[0]), int(b.circle1[1])), int(b.circle1[2] * 0.95), 1, cv::FILLED);
    if (stacked)
        cv::vconcat(a, c, out);
    else
        cv::hconcat(a, c, out);
    return out;
}

class HdrGpuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.isValid()) << gl.error(); }
    vetest::GlTestContext gl;
};

} // namespace

TEST_F(HdrGpuTest, GpuFusionMatchesTheCpuPipelineOnAKnownBracket)
{
    struct Case {
        const char* what;
        bool linear;
        bool stacked;
    };
    const Case cases[] = {
        { "8-bit side by side", false, false },
        { "8-bit stacked", false, true },
        { "16-bit linear side by side", true, false },
    };
    for (const Case& c : cases) {
        vetest::HdrBracketOptions o;
        o.linear16 = c.linear;
        o.stacked = c.stacked;
        const vetest::HdrBracket b = vetest::makeHdrBracket(o);
        HdrHandle h;
        cv::Mat gpu, cpu, gpuFused, cpuFused;
        ASSERT_EQ(fuseOnGpu(h, b, c.linear, gpu, &gpuFused), 0) << c.what;
        ASSERT_EQ(fuseOnCpu(b, c.linear, cpu, &cpuFused), 0) << c.what;
        ASSERT_EQ(gpu.type(), c.linear ? CV_16UC3 : CV_8UC3) << c.what;
        ASSERT_EQ(gpu.size(), cpu.size()) << c.what;
        const cv::Mat discs = lensDiscs(b);
        // The fusion itself: the same radiance-weighted picture, up to the lens
        // rims (sub-pixel circle test against whole-pixel discs) and the
        // rounding of the fill levels.
        cv::Mat diff;
        cv::absdiff(gpuFused, cpuFused, diff);
        EXPECT_LT(cv::mean(diff, discs)[1], 4e-3) << c.what;
        EXPECT_LT(cv::mean(diff)[1], 6e-3) << c.what;
        // The pictures: the GPU takes its statistics on a quarter-size copy,
        // the CPU on the whole image, so black point, level and scale differ a little.
        EXPECT_GT(vetest::psnr(gpu, cpu, discs), 21.0) << c.what;
        // The circles are still in lens pixels after the call.
        EXPECT_NEAR(h.m_circle0[2], b.circle0[2], 0.5) << c.what;
        EXPECT_EQ(h.m_imageNum, 3);
    }
}

TEST_F(HdrGpuTest, InPlaceDrawsGiveTheSameFusionWithBarrierAndCopy)
{
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    HdrHandle copy, automatic;
    copy.setInPlaceMode(Mode::Copy);
    cv::Mat a, c;
    ASSERT_EQ(fuseOnGpu(copy, b, false, a), 0);
    ASSERT_EQ(fuseOnGpu(automatic, b, false, c), 0);
    EXPECT_LE(cv::norm(a, c, cv::NORM_INF), 1.0);
}

TEST_F(HdrGpuTest, RepeatedCallsKeepPixelCirclesAndGiveTheSamePicture)
{
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    HdrHandle h;
    ASSERT_TRUE(h.init_GL(128, 128, false, false, CV_8UC3));
    std::vector<std::vector<cv::Mat>> lenses;
    ASSERT_EQ(h.splitImages(b.frames, b.rig, lenses), 0);
    auto textures = uploadLenses(lenses);
    FrameBuffer dst;
    ASSERT_EQ(h.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, false), 0);
    const cv::Mat first = dst.getData();
    // The quarter-size lens mask: (2q) x q, one disc per half.
    ASSERT_EQ(h.m_mask.size(), cv::Size(64, 32));
    EXPECT_GT(cv::countNonZero(h.m_mask.colRange(0, 32)), 500);
    EXPECT_GT(cv::countNonZero(h.m_mask.colRange(32, 64)), 500);
    EXPECT_EQ(h.m_mask.at<uchar>(0, 0), 0);
    // Without a new split the circles are still pixels, so the second call
    // places the lens circles where the first did.
    ASSERT_EQ(h.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, false), 0);
    EXPECT_LE(cv::norm(dst.getData(), first, cv::NORM_INF), 1.0);
    // Merge weights change the GPU passes only at the next init_GL.
    h.setMergeWeights(1, 1, 1);
    ASSERT_EQ(h.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, false), 0);
    EXPECT_LE(cv::norm(dst.getData(), first, cv::NORM_INF), 1.0);
    ASSERT_TRUE(h.init_GL(128, 128, false, false, CV_8UC3));
    ASSERT_EQ(h.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, false), 0);
    EXPECT_GT(cv::norm(dst.getData(), first, cv::NORM_INF), 4.0);
    h.release_GL();
}

TEST_F(HdrGpuTest, InitAllocatesThePyramidsAndReleaseFreesThem)
{
    HdrHandle h;
    ASSERT_TRUE(h.init_GL(64, 64, false, false, CV_8UC3));
    EXPECT_EQ(h.m_width, 128);
    EXPECT_EQ(h.m_height, 64);
    EXPECT_EQ(h.m_border, 3);
    EXPECT_EQ(h.m_levelNum, HdrHandle::levelsFor(70));
    EXPECT_TRUE(h.m_glInited);
    const auto sizes = HdrHandle::levelSizes(cv::Size(134, 70), h.m_levelNum);
    ASSERT_EQ(h.m_imagePyr.size(), sizes.size());
    for (size_t l = 0; l < sizes.size(); ++l) {
        EXPECT_EQ(cv::Size(h.m_imagePyr[l].width(), h.m_imagePyr[l].height()), sizes[l]) << l;
        EXPECT_EQ(cv::Size(h.m_weightPyr[l].width(), h.m_weightPyr[l].height()), sizes[l]) << l;
        EXPECT_EQ(cv::Size(h.m_blendPyr[l].width(), h.m_blendPyr[l].height()), sizes[l]) << l;
    }
    EXPECT_EQ(h.m_weightSumBuffer.width(), 134);
    // A stacked layout of the same lenses re-allocates at its own size.
    ASSERT_TRUE(h.init_GL(64, 64, false, true, CV_16UC3));
    EXPECT_EQ(h.m_width, 64);
    EXPECT_EQ(h.m_height, 128);
    EXPECT_EQ(h.m_imagePyr[0].height(), 134);
    // One lens of the same size, then two side by side again: each at its own size.
    ASSERT_TRUE(h.init_GL(64, 64, true, false, CV_8UC3));
    EXPECT_EQ(h.m_imagePyr[0].width(), 70);
    ASSERT_TRUE(h.init_GL(64, 64, false, false, CV_8UC3));
    EXPECT_EQ(h.m_imagePyr[0].width(), 134);
    EXPECT_EQ(h.m_blendPyr[0].width(), 134);
    h.release_GL();
    EXPECT_TRUE(h.m_imagePyr.empty() && h.m_weightPyr.empty() && h.m_blendPyr.empty());
    EXPECT_TRUE(h.m_glInited);
    h.release_GL();
    // Too small for the quarter-size statistics.
    LoggerCapture cap;
    EXPECT_FALSE(h.init_GL(2, 2, true, false, CV_8UC3));
    EXPECT_TRUE(cap.saw("is too small"));
    EXPECT_FALSE(h.init_GL(0, 64, false, false, CV_8UC3));
    // Lenses whose padded pair exceeds the context's texture limit are refused
    // before anything is allocated.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    EXPECT_FALSE(h.init_GL(maxSize / 2 + 8, 64, false, false, CV_8UC3));
    EXPECT_TRUE(cap.saw("exceeds the texture limit"));
    EXPECT_TRUE(h.m_imagePyr.empty());
}

TEST_F(HdrGpuTest, RefusedInputsReturnMinusOneAndLeaveTheDestination)
{
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    HdrHandle h;
    ASSERT_TRUE(h.init_GL(128, 128, false, false, CV_8UC3));
    std::vector<std::vector<cv::Mat>> lenses;
    ASSERT_EQ(h.splitImages(b.frames, b.rig, lenses), 0);
    const auto good = uploadLenses(lenses);
    Texture small;
    ASSERT_TRUE(small.initFromMat(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(9))));
    struct Case {
        const char* what;
        std::vector<std::vector<Texture>> textures;
        bool oneFisheye;
        const char* message;
    };
    std::vector<Case> cases {
        { "no lens vector", {}, false, "[HdrHandle:process_GL] The srcImages is empty!!!" },
        { "three lens vectors", { good[0], good[1], good[1] }, false,
            "[HdrHandle:process_GL] The size of srcImages is error !!!" },
        { "one lens for a two-lens layout", { good[0] }, false, "lens vectors for a two-lens layout" },
        { "one-lens call on a two-lens set-up", { good[0] }, true, "prepared for two lenses" },
        { "uneven exposure counts", { good[0], { good[1][0], good[1][1] } }, false, "lens 1 has 2 exposures" },
        { "texture of another size", { good[0], { good[1][0], small, good[1][2] } }, false,
            "does not match the lens size" },
        { "texture without a name", { good[0], { good[1][0], Texture(), good[1][2] } }, false,
            "does not match the lens size" },
        { "more exposures than means",
            { { good[0][0], good[0][1], good[0][2], good[0][0] }, { good[1][0], good[1][1], good[1][2], good[1][0] } },
            false, "4 exposures" },
    };
    for (Case& c : cases) {
        LoggerCapture cap;
        FrameBuffer dst;
        EXPECT_EQ(h.process_GL(c.textures, dst, HdrHandle::EM_INPUT_GAMMA, c.oneFisheye), -1) << c.what;
        EXPECT_EQ(dst.name(), 0u) << c.what;
        EXPECT_TRUE(cap.saw(c.message)) << c.what;
    }
    {
        // An output type the fusion has no scale for.
        LoggerCapture cap;
        ASSERT_TRUE(h.init_GL(128, 128, false, false, CV_32FC3));
        auto textures = good;
        FrameBuffer dst;
        EXPECT_EQ(h.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, false), -1);
        EXPECT_TRUE(cap.saw("[ERROR] do not support this bit type(21)"));
        EXPECT_EQ(dst.name(), 0u);
    }
    {
        // Released buffers: refused until the next init_GL.
        LoggerCapture cap;
        h.release_GL();
        auto textures = good;
        FrameBuffer dst;
        EXPECT_EQ(h.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, false), -1);
        EXPECT_TRUE(cap.saw("call init_GL first"));
    }
}

TEST_F(HdrGpuTest, BlackFlatAndOneLensBracketsStayFinite)
{
    const velmor::opencv::Rig rig = vetest::hdrBracketRig(64, false);
    struct Case {
        const char* what;
        int a, b, c;
    };
    const Case cases[] = {
        { "black", 0, 0, 0 },
        { "flat", 128, 128, 128 },
        { "flat steps", 10, 120, 250 },
    };
    for (const Case& c : cases) {
        std::vector<cv::Mat> frames { cv::Mat(64, 128, CV_8UC3, cv::Scalar::all(c.a)),
            cv::Mat(64, 128, CV_8UC3, cv::Scalar::all(c.b)), cv::Mat(64, 128, CV_8UC3, cv::Scalar::all(c.c)) };
        HdrHandle h;
        ASSERT_TRUE(h.init_GL(64, 64, false, false, CV_8UC3));
        std::vector<std::vector<cv::Mat>> lenses;
        ASSERT_EQ(h.splitImages(frames, rig, lenses), 0);
        auto textures = uploadLenses(lenses);
        FrameBuffer dst;
        ASSERT_EQ(h.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, false), 0) << c.what;
        const cv::Mat out = dst.getData();
        double lo = 0, hi = 0;
        cv::minMaxLoc(out.reshape(1), &lo, &hi);
        // A flat bracket sits just above its black point, where the float
        // rounding of the fills shows; it must stay finite, and black stays black.
        EXPECT_TRUE(cv::checkRange(out)) << c.what;
        if (c.c == 0) {
            EXPECT_EQ(hi, 0.0) << c.what;
        }
        EXPECT_TRUE(std::isfinite(h.m_meanLevel)) << c.what;
        h.release_GL();
    }

    // One lens: the fusion of lens 0 alone against the CPU pipeline on it.
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    HdrHandle gpu, cpu;
    std::vector<std::vector<cv::Mat>> lenses;
    ASSERT_EQ(gpu.splitImages(b.frames, b.rig, lenses), 0);
    ASSERT_EQ(cpu.splitImages(b.frames, b.rig, lenses), 0);
    lenses.resize(1);
    ASSERT_TRUE(gpu.init_GL(128, 128, true, false, CV_8UC3));
    auto textures = uploadLenses(lenses);
    FrameBuffer dst;
    ASSERT_EQ(gpu.process_GL(textures, dst, HdrHandle::EM_INPUT_GAMMA, true), 0);
    std::vector<cv::Mat> frames;
    cv::Mat mask, reference;
    ASSERT_EQ(cpu.preProcessForFishEye_CPU_faster(lenses, frames, mask, false, HdrHandle::EM_INPUT_GAMMA, CV_8UC3), 0);
    ASSERT_EQ(cpu.process_CPU_faster(frames, reference, mask), 0);
    EXPECT_GT(vetest::psnr(dst.getData(), reference, mask), 28.0);
    gpu.release_GL();
}

TEST_F(HdrGpuTest, WithoutHistogramClippingOnlyNegativesAreRaised)
{
    const vetest::HdrBracket b = vetest::makeHdrBracket();
    HdrHandle gpu;
    gpu.setMode(false, false, 0.05f);
    cv::Mat out, fused;
    ASSERT_EQ(fuseOnGpu(gpu, b, false, out, &fused), 0);
    double hi = 0;
    cv::minMaxLoc(out.reshape(1), nullptr, &hi);
    EXPECT_EQ(hi, 255.0);
    // The darkest fused level is not raised to the brightest: the picture keeps its range.
    cv::Mat grey;
    cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::countNonZero(grey < 128), static_cast<int>(grey.total() / 20));
    EXPECT_GT(cv::countNonZero(grey > 128), static_cast<int>(grey.total() / 20));
}

namespace {

using vetest::matChecksum;

} // namespace

// The GPU fusion's pictures must not change when its passes are rearranged:
// the fused image and the tone-mapped picture of three brackets against the
// checksums recorded from the passes before (on this machine's Mesa).
// VE_HDR_PRINT_CHECKSUMS=1 prints them instead of checking.
TEST_F(HdrGpuTest, PicturesMatchTheEarlierPasses)
{
    struct Case {
        const char* name;
        int lensSize;
        bool stacked, linear;
        uint64_t picture, fused;
    };
    const Case cases[] = {
        { "8bit_side_by_side", 128, false, false, 0xe305d373e8c2f32full, 0x2deff97fd158afa2ull },
        { "8bit_odd_stacked", 101, true, false, 0x01361248a5125797ull, 0xdde959ce32c9048aull },
        { "16bit_linear", 96, false, true, 0x6ba0b0998f2f9545ull, 0x88eb4b87fa5f683eull },
    };
    const bool print = std::getenv("VE_HDR_PRINT_CHECKSUMS") != nullptr;
    for (const Case& c : cases) {
        vetest::HdrBracketOptions o;
        o.lensSize = c.lensSize;
        o.stacked = c.stacked;
        o.linear16 = c.linear;
        const vetest::HdrBracket b = vetest::makeHdrBracket(o);
        HdrHandle h;
        cv::Mat out, fused;
        ASSERT_EQ(fuseOnGpu(h, b, c.linear, out, &fused), 0) << c.name;
        if (print) {
            std::printf("%s 0x%016llxull 0x%016llxull\n", c.name, static_cast<unsigned long long>(matChecksum(out)),
                static_cast<unsigned long long>(matChecksum(fused)));
            continue;
        }
        EXPECT_EQ(matChecksum(out), c.picture) << c.name << std::hex << " 0x" << matChecksum(out);
        EXPECT_EQ(matChecksum(fused), c.fused) << c.name << std::hex << " 0x" << matChecksum(fused);
    }
}
