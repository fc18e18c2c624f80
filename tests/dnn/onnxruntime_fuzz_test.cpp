// Mutation test of the ONNX Runtime loaders, built with the address and
// undefined-behaviour sanitizers: the tiny learned-ISP and flow networks of
// the fixture kit, byte-flipped, truncated and changed in their structure,
// go through `init` from memory of the three back ends. Each is refused with
// a log line or loaded; a loaded one runs a small image or pair, which
// succeeds or fails with -1. Nothing crashes, reads out of bounds or leaks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "dnn/deepisport.h"
#include "dnn/flowbackends.h"
#include "dnn/ortsupport.h"
#include "support/dnn/ortmodels.h"
#include "support/log_capture.h"
#include "support/onnx/hostilemodels.h"
#include "ve_tracking/onnx_mutations.h"

namespace {

struct Tally {
    int loaded = 0;
    int refused = 0;
    int ran = 0;
};

cv::Mat image(int rows, int cols, uint64_t seed)
{
    cv::Mat out(rows, cols, CV_32FC3);
    cv::RNG(seed).fill(out, cv::RNG::UNIFORM, 0.0, 1.0);
    return out;
}

// Whether the capture holds an error line.
bool loggedError(LoggerCapture& log)
{
    for (const auto& r : log.take())
        if (r->level == velmor::LogDefine::Error)
            return true;
    return false;
}

void count(Tally& tally, int init, int run)
{
    EXPECT_TRUE(init == 0 || init == -1) << init;
    EXPECT_TRUE(run == 0 || run == -1) << run;
    tally.loaded += init == 0;
    tally.refused += init != 0;
    tally.ran += init == 0 && run == 0;
}

Tally fuzzIsp(const std::vector<std::string>& seeds, int rounds, unsigned seed)
{
    Tally tally;
    std::mt19937 rng(seed);
    LoggerCapture log;
    const cv::Mat input = image(4, 5, 1);
    for (int i = 0; i < rounds; ++i) {
        const std::string bytes = onnxmutations::mutate(seeds[rng() % seeds.size()], rng);
        velmor::DeepIspOrt isp;
        const void* data = bytes.data();
        const int init = isp.init(data, static_cast<unsigned long>(bytes.size()));
        int run = -1;
        if (init == 0) {
            cv::Mat out;
            run = isp.inference(input, out);
            if (run == 0) {
                EXPECT_EQ(out.size(), input.size());
            }
        } else {
            EXPECT_TRUE(loggedError(log));
        }
        isp.destrory();
        log.take();
        count(tally, init, run);
    }
    return tally;
}

template <typename Member> Tally fuzzFlow(const std::vector<std::string>& seeds, int rounds, unsigned seed)
{
    Tally tally;
    std::mt19937 rng(seed);
    LoggerCapture log;
    const cv::Mat first = image(4, 4, 2);
    const cv::Mat second = image(4, 4, 3);
    for (int i = 0; i < rounds; ++i) {
        const std::string bytes = onnxmutations::mutate(seeds[rng() % seeds.size()], rng);
        Member member;
        const int init = member.init(bytes.data(), bytes.size(), 4, 4);
        int run = -1;
        if (init == 0) {
            cv::Mat forward;
            cv::Mat backward;
            run = member.infer(first, second, forward, backward);
            if (run == 0) {
                EXPECT_EQ(forward.size(), first.size());
            }
        } else {
            EXPECT_FALSE(member.isInitialised());
            EXPECT_TRUE(loggedError(log));
        }
        member.destroy();
        log.take();
        count(tally, init, run);
    }
    return tally;
}

// A mutated dimension can make a graph ask for gigabytes: the runs of this
// program are bounded well below the machine's memory.
const bool bounded = [] {
    velmor::ortsupport::setRunMemoryLimit(size_t(256) << 20);
    return true;
}();

} // namespace

TEST(OrtHostile, MutatedLearnedIspModelsNeverCrashTheLoader)
{
    const std::vector<std::string> seeds = { ortmodels::ispIdentity(), ortmodels::ispConvolution(),
        ortmodels::ispHalfSize(), ortmodels::ispIdentity(4, 5) };
    const Tally tally = fuzzIsp(seeds, 500, 81);
    EXPECT_GT(tally.loaded, 30);
    EXPECT_GT(tally.refused, 200);
    EXPECT_GT(tally.ran, 10);
}

TEST(OrtHostile, MutatedFlowModelsNeverCrashTheLoaders)
{
    const std::vector<std::string> raft = { ortmodels::flowDifference(), ortmodels::flowDifference(4, 4),
        ortmodels::flowHalfRows() };
    const Tally a = fuzzFlow<velmor::RaftOnnxruntime>(raft, 400, 82);
    EXPECT_GT(a.loaded, 20);
    EXPECT_GT(a.refused, 150);
    EXPECT_GT(a.ran, 10);
    const std::vector<std::string> irrpwc = { ortmodels::flowPairDifference(4, 4) };
    const Tally b = fuzzFlow<velmor::IrrpwcOnnxruntime>(irrpwc, 300, 83);
    EXPECT_GT(b.loaded, 8);
    EXPECT_GT(b.refused, 100);
    EXPECT_GT(b.ran, 5);
}

// The damaged models of the fixture kit, mutated further.
TEST(OrtHostile, MutatedDamagedModelsNeverCrashTheLoaders)
{
    std::vector<std::string> seeds;
    for (const hostilemodels::Case& c : hostilemodels::all())
        seeds.push_back(c.bytes);
    const Tally isp = fuzzIsp(seeds, 200, 84);
    EXPECT_GT(isp.refused, 150);
    const Tally flow = fuzzFlow<velmor::RaftOnnxruntime>(seeds, 200, 85);
    EXPECT_GT(flow.refused, 150);
}
