// The fused and tone-mapped pictures must not change when the CPU fusion is
// made faster: a table of brackets (8-bit gamma-encoded and 16-bit linear,
// lenses side by side and stacked, odd and even sizes, one lens), merge
// weights and pipelines, each result's checksum against the one the fusion
// gave before it was reworked, run on one thread (recorded once; any
// difference in any sample changes the checksum). The thread count must not
// matter either: the sums over the exposures go in exposure order.
//
// VE_HDR_PRINT_CHECKSUMS=1 prints the table's checksums instead of checking.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "hdrbracket/hdr_bracket.h"
#include "support/matchecksum.h"
#include "ve_cv_core/hdr/hdrhandle.h"

using velmor::HdrHandle;

namespace {

using vetest::matChecksum;

enum class Run { FasterFusion, FasterFusionGrey, PlainFusion, FasterPipeline, PlainPipeline, Tonemap };

struct Case {
    const char* name;
    Run run;
    int lensSize;
    bool stacked, linear, oneLens;
    float contrast, saturation, wellExposed;
    uint64_t expected;
};

const Case kCases[] = {
    { "faster_fusion_8bit", Run::FasterFusion, 101, false, false, false, 1, 0, 1, 0xf05ce4c048f4181cull },
    { "faster_fusion_8bit_weights", Run::FasterFusion, 64, true, false, false, 0.5f, 1.5f, 2, 0xddbb78e59337dd1bull },
    { "faster_fusion_16bit_linear", Run::FasterFusion, 77, false, true, false, 1, 0, 1, 0x0b3bc7991bdb8f2dull },
    { "faster_fusion_grey_16bit_linear", Run::FasterFusionGrey, 75, false, true, false, 1, 0, 1, 0x8032978359ef0ea1ull },
    { "plain_fusion_8bit", Run::PlainFusion, 101, false, false, false, 1, 0, 1, 0x52269255b9c258a6ull },
    { "plain_fusion_8bit_weights", Run::PlainFusion, 64, false, false, false, 0.5f, 1.5f, 2, 0x6983766cd44cd763ull },
    { "faster_pipeline_8bit", Run::FasterPipeline, 128, false, false, false, 1, 0, 1, 0x2f4868247db4691aull },
    { "faster_pipeline_8bit_odd_stacked", Run::FasterPipeline, 101, true, false, false, 1, 0, 1, 0x818a3ebbec97da4aull },
    { "faster_pipeline_16bit_linear", Run::FasterPipeline, 96, false, true, false, 1, 0, 1, 0x960ede1401a76536ull },
    { "faster_pipeline_one_lens", Run::FasterPipeline, 90, false, false, true, 1, 0, 1, 0xf41c66569de7e7d5ull },
    { "faster_pipeline_weights", Run::FasterPipeline, 80, false, false, false, 2, 1, 0.5f, 0x8bcd8987adbc6b05ull },
    { "faster_pipeline_8bit_large", Run::FasterPipeline, 333, false, false, false, 1, 0, 1, 0x6e2bb4adb8a5daa8ull },
    { "plain_pipeline_8bit", Run::PlainPipeline, 96, false, false, false, 1, 0, 1, 0xa475877962a29ab4ull },
    { "plain_pipeline_16bit_linear", Run::PlainPipeline, 70, true, true, false, 1, 0, 1, 0x623865016227d99dull },
    { "tonemap_linear", Run::Tonemap, 99, false, true, false, 1, 0, 1, 0x09c1241d3ef6f0ffull },
};

cv::Mat develop(const Case& c)
{
    vetest::HdrBracketOptions o;
    o.lensSize = c.lensSize;
    o.stacked = c.stacked;
    o.linear16 = c.linear;
    const vetest::HdrBracket b = vetest::makeHdrBracket(o);
    HdrHandle h;
    h.setMergeWeights(c.contrast, c.saturation, c.wellExposed);
    const HdrHandle::InputType type = c.linear ? HdrHandle::EM_INPUT_LINEAR : HdrHandle::EM_INPUT_GAMMA;
    cv::Mat out;
    switch (c.run) {
    case Run::FasterFusion:
        h.m_inputType = type;
        h.mertensProcess_CPU_faster(b.frames, out);
        break;
    case Run::FasterFusionGrey: {
        std::vector<cv::Mat> grey(b.frames.size());
        for (size_t i = 0; i < grey.size(); ++i)
            cv::extractChannel(b.frames[i], grey[i], 1);
        h.m_inputType = type;
        h.mertensProcess_CPU_faster(grey, out);
        break;
    }
    case Run::PlainFusion:
        h.m_inputType = type;
        h.mertensProcess_CPU(b.frames, out);
        break;
    case Run::FasterPipeline: {
        std::vector<std::vector<cv::Mat>> lenses;
        EXPECT_EQ(h.splitImages(b.frames, b.rig, lenses), 0);
        if (c.oneLens)
            lenses.resize(1);
        std::vector<cv::Mat> frames;
        cv::Mat mask;
        EXPECT_EQ(h.preProcessForFishEye_CPU_faster(
                      lenses, frames, mask, c.stacked, type, c.linear ? CV_16UC3 : CV_8UC3),
            0);
        EXPECT_EQ(h.process_CPU_faster(frames, out, mask), 0);
        break;
    }
    case Run::PlainPipeline: {
        velmor::opencv::Rig rig = b.rig;
        EXPECT_EQ(h.process_CPU(b.frames, rig, out, type), 0);
        break;
    }
    case Run::Tonemap: {
        cv::Mat fused;
        h.m_inputType = type;
        h.mertensProcess_CPU_faster(b.frames, fused);
        out = h.tonemap_CPU(fused, 1, 1500, -1.0f, 2.0f, 0.1f);
        break;
    }
    }
    return out;
}

} // namespace

TEST(HdrChecksums, FusionsAndPipelinesMatchTheEarlierFusionWithAnyThreadCount)
{
    const int threads = cv::getNumThreads();
    const bool print = std::getenv("VE_HDR_PRINT_CHECKSUMS") != nullptr;
    for (int n : { 1, 2, 3, std::max(4, threads) }) {
        cv::setNumThreads(n);
        for (const Case& c : kCases) {
            const cv::Mat out = develop(c);
            ASSERT_FALSE(out.empty()) << c.name;
            const uint64_t sum = matChecksum(out);
            if (print) {
                if (n == 1)
                    std::printf("%s 0x%016" PRIx64 "ull\n", c.name, sum);
                continue;
            }
            EXPECT_EQ(sum, c.expected) << c.name << " with " << n << " threads: 0x" << std::hex << sum;
        }
    }
    cv::setNumThreads(threads);
}

namespace {

// A fused picture whose samples walk densely through the tone curve's range:
// an even ramp, runs of consecutive float values around chosen levels (each
// next representable float, so every 8-bit step of the curve is crossed
// sample by sample), zeros, negative zeros and a flat clipped patch.
cv::Mat denseSamples(float top)
{
    cv::Mat fused(512, 1024, CV_32FC3);
    float* p = fused.ptr<float>();
    const size_t total = fused.total() * 3;
    size_t i = 0;
    for (; i < total / 2; ++i)
        p[i] = top * static_cast<float>(i) / static_cast<float>(total / 2);
    const float anchors[] = { 1e-4f, 0.01f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 0.99f };
    for (size_t a = 0; i < total * 7 / 8; ++a) {
        float v = anchors[a % 8] * top;
        for (int k = 0; k < 20000 && i < total * 7 / 8; ++k, ++i) {
            p[i] = v;
            v = std::nextafter(v, top * 2);
        }
    }
    for (; i < total; ++i)
        p[i] = i % 5 == 0 ? 0.0f : i % 5 == 1 ? -0.0f : top;
    return fused;
}

} // namespace

// The 8-bit tone mapping of the faster pipeline equals the curve evaluated
// and converted at every sample (as the pipeline did before), for curve
// shapes, reference levels and pictures too dark to be stretched.
TEST(HdrChecksums, EightBitToneMappingEqualsTheCurveAtEverySample)
{
    struct Shape {
        float a, b, top;
    };
    for (const Shape& shape : { Shape { 3.0f, 0.3f, 2.0f }, Shape { 2.2f, 0.5f, 1.3f }, Shape { 1.0f, 0.1f, 3.0f },
             Shape { 3.0f, 0.3f, 1e-7f }, Shape { 5.5f, 2.0f, 0.8f } }) {
        const cv::Mat fused = denseSamples(shape.top);
        HdrHandle h;
        h.setMode(false, false, 0.05f);
        h.setTonemapParams(shape.a, shape.b);
        h.m_inputType = HdrHandle::EM_INPUT_GAMMA;
        h.m_fusedImage = fused.clone();
        cv::Mat grey;
        cv::cvtColor(fused, grey, cv::COLOR_BGR2GRAY);
        const float range[] = { -1.0f, 2.0f };
        const float* ranges[] = { range };
        const int channels[] = { 0 }, bins[] = { 30 };
        cv::calcHist(&grey, 1, channels, cv::Mat(), h.m_hist, 1, bins, ranges, true, false);
        cv::Mat dst;
        ASSERT_EQ(h.toneMapping(dst), 0);

        // The curve at every sample, normalised by its peak, times 255.
        float ref = h.m_meanLevel / shape.b;
        if (!(ref > 1e-6f) || !std::isfinite(ref))
            ref = 1e-6f;
        cv::Mat clipped, curve(fused.size(), fused.type());
        cv::max(fused, 0.0, clipped);
        const float* in = clipped.ptr<float>();
        float* out = curve.ptr<float>();
        for (size_t i = 0; i < clipped.total() * 3; ++i)
            out[i] = static_cast<float>(std::pow(
                1.0 - std::exp(std::pow(static_cast<double>(in[i]), shape.a) / -ref), 1.0 / shape.a));
        double peak = 0;
        cv::minMaxLoc(curve.reshape(1), nullptr, &peak);
        if (peak > 1e-6 && std::isfinite(peak))
            curve /= peak;
        cv::Mat expected;
        curve.convertTo(expected, CV_8U, 255.0);
        ASSERT_EQ(dst.type(), CV_8UC3);
        cv::Mat differs;
        cv::compare(dst, expected, differs, cv::CMP_NE);
        EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0) << "a " << shape.a << " b " << shape.b << " top " << shape.top;
        double mx = 0;
        cv::minMaxLoc(expected.reshape(1), nullptr, &mx);
        if (shape.top > 1e-3f) {
            EXPECT_EQ(mx, 255.0);
        }
    }
}
