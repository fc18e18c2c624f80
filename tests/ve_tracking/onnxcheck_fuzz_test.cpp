// Mutation test of the tracking networks' loader, built with the address and
// undefined-behaviour sanitizers: the tiny tracking networks of the fixture
// kit, byte-flipped, truncated and changed in their structure, are either
// refused by the model check (with a reason and a log line) or read by
// OpenCV without bringing the process down.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "onnx_mutations.h"
#include "support/log_capture.h"
#include "support/onnx/hostilemodels.h"
#include "support/onnx/trackingmodels.h"
#include "ve_tracking/onnxcheck.h"
#include "ve_tracking/trackingnet.h"

#include <opencv2/core/utils/logger.hpp>

using velmor::sotTracker::checkOnnxModel;
using velmor::sotTracker::TrackingNet;

namespace {

struct Tally {
    int loaded = 0;
    int refused = 0;
};

Tally mutateAndLoad(const std::vector<std::string>& seeds, int rounds, unsigned seed)
{
    Tally tally;
    std::mt19937 rng(seed);
    LoggerCapture log;
    for (int i = 0; i < rounds; ++i) {
        const std::string bytes = onnxmutations::mutate(seeds[rng() % seeds.size()], rng);
        std::string reason;
        const bool accepted = checkOnnxModel(bytes.data(), bytes.size(), reason);
        EXPECT_EQ(accepted, reason.empty()) << reason;
        TrackingNet net;
        const bool loaded
            = net.loadBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), long(bytes.size()), 0, "OnnxFuzz");
        EXPECT_EQ(loaded, net.loaded());
        // A model the check refuses never loads; one it accepts may still be
        // refused by OpenCV's reader with an exception, which the loader logs.
        if (!accepted)
            EXPECT_FALSE(loaded);
        if (loaded)
            ++tally.loaded;
        else
            ++tally.refused;
        if (!loaded)
            EXPECT_GE(countLogLines(log.take(), "OnnxFuzz", ""), 1u);
        else
            log.take();
    }
    return tally;
}

TEST(OnnxHostile, MutatedTrackingNetworksNeverCrashTheLoader)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // The small networks often, the larger ones (about 130 kB) less.
    const std::vector<std::string> small = { trackingmodels::classifier(), trackingmodels::nanoBackbone(),
        trackingmodels::nanoHead(std::vector<float>(512, 0.f), std::vector<float>(1024, 1.f)) };
    const Tally a = mutateAndLoad(small, 3000, 72);
    EXPECT_GT(a.loaded, 300);
    EXPECT_GT(a.refused, 1000);
    const std::vector<std::string> large
        = { trackingmodels::templateNet(), trackingmodels::searchNet({ 0.5f, 0.5f, 0.1f, 0.1f }) };
    const Tally b = mutateAndLoad(large, 600, 73);
    EXPECT_GT(b.loaded, 50);
    EXPECT_GT(b.refused, 200);
}

// The damaged models of the fixture kit, mutated further.
TEST(OnnxHostile, MutatedDamagedModelsNeverCrashTheLoader)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::vector<std::string> seeds;
    for (const auto& c : hostilemodels::all())
        seeds.push_back(c.bytes);
    const Tally t = mutateAndLoad(seeds, 2000, 74);
    EXPECT_GT(t.refused, 1000);
}

// The models that read outside files, loop, or make tensors from constants
// while they load, mutated further: the check follows shapes and values of
// every kind through the constant nodes.
TEST(OnnxHostile, MutatedLoadTimeModelsNeverCrashTheLoader)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    std::vector<std::string> seeds;
    for (const auto& c : hostilemodels::loadTime(3))
        seeds.push_back(c.bytes);
    const Tally t = mutateAndLoad(seeds, 2000, 75);
    EXPECT_GT(t.refused, 1000);
}

} // namespace
