// The deep optical-flow handle per image pair: its own work (preprocessing of
// both images, post-processing of both flows and the merge) at the content
// size 187 x 1917, the output size 104 x 1066 and the network input
// 192 x 1920, and a whole updateFlow with a small random-weight convolutional
// stand-in for the flow network run by libtorch. OpenCV's DIS optical flow,
// the flow worker's calculator, computes forward and backward flow on the
// same pair (grey, at the content size) beside it; the ratios are printed at
// the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <torch/script.h>

#include "dnn/deepflowhandle.h"
#include "dnn/flowbackends.h"

namespace {

constexpr int kNetRows = 1920;
constexpr int kNetCols = 192;

// 6 -> 8 -> 2 channels, 3 x 3 convolutions, fixed random weights.
const std::string& flowModel()
{
    static const std::string bytes = [] {
        torch::manual_seed(3);
        torch::jit::Module module("FlowStandIn");
        module.register_parameter("w0", torch::randn({ 8, 6, 3, 3 }) * 0.1, false);
        module.register_parameter("b0", torch::zeros({ 8 }), false);
        module.register_parameter("w1", torch::randn({ 2, 8, 3, 3 }) * 0.1, false);
        module.register_parameter("b1", torch::zeros({ 2 }), false);
        module.define(R"(
def forward(self, x):
    y = torch.relu(torch.conv2d(x, self.w0, self.b0, 1, 1))
    return torch.conv2d(y, self.w1, self.b1, 1, 1)
)");
        std::ostringstream out;
        module.save(out);
        return out.str();
    }();
    return bytes;
}

// A textured pair, the second shifted by a few pixels.
const std::pair<cv::Mat, cv::Mat>& pair()
{
    static const std::pair<cv::Mat, cv::Mat> made = [] {
        cv::Mat base(2200, 260, CV_8UC3);
        cv::randu(base, 0, 255);
        cv::GaussianBlur(base, base, cv::Size(9, 9), 3);
        const cv::Mat first = base(cv::Rect(6, 6, 240, 2150)).clone();
        const cv::Mat second = base(cv::Rect(9, 4, 240, 2150)).clone();
        return std::make_pair(first, second);
    }();
    return made;
}

bool initHandle(velmor::DeepFlowHandle& handle)
{
    velmor::DeepFlowHandle::BufferConfig config;
    config.backend = 2;
    config.libtorchBuffer = flowModel().data();
    config.libtorchSize = flowModel().size();
    config.inputHeight = kNetRows;
    config.inputWidth = kNetCols;
    return handle.init(config) == 0;
}

std::map<std::string, double>& seconds()
{
    static std::map<std::string, double> table;
    return table;
}

// Prints the ratios once all benchmarks have run. The table is made first so
// that it outlives the summary.
struct Summary {
    Summary() { seconds(); }
    ~Summary()
    {
        auto& t = seconds();
        if (t.count("steps") && t.count("dis"))
            std::printf(
                "per pair: handle pre/post-processing and merge %.2f ms, DIS %.2f ms, handle steps / DIS = %.2f\n",
                t["steps"] * 1e3, t["dis"] * 1e3, t["steps"] / t["dis"]);
        if (t.count("update") && t.count("dis"))
            std::printf(
                "per pair: updateFlow with the stand-in network %.2f ms, DIS %.2f ms, updateFlow / DIS = %.2f\n",
                t["update"] * 1e3, t["dis"] * 1e3, t["update"] / t["dis"]);
        if (t.count("network") && t.count("dis"))
            std::printf("per pair: stand-in network alone (two runs) %.2f ms, network / DIS = %.2f\n",
                t["network"] * 1e3, t["network"] / t["dis"]);
    }
} summary;

template <typename Body> void timed(benchmark::State& state, const char* key, Body&& body)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("the run failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds()[key] = total / static_cast<double>(state.iterations());
}

void BM_FlowHandleSteps(benchmark::State& state)
{
    velmor::DeepFlowHandle handle;
    if (!initHandle(handle)) {
        state.SkipWithError("the network did not load");
        return;
    }
    cv::Mat first, second;
    cv::Mat forward(kNetRows, kNetCols, CV_32FC2), backward(kNetRows, kNetCols, CV_32FC2);
    cv::randu(forward, -3, 3);
    cv::randu(backward, -3, 3);
    cv::Mat maps[4];
    timed(state, "steps", [&] {
        handle.preprocessInputImage(pair().first, first);
        handle.preprocessInputImage(pair().second, second);
        handle.postprocessOutputFlow(forward, maps[0], maps[1]);
        handle.postprocessOutputFlow(backward, maps[2], maps[3]);
        handle.mergeOutputFlows(maps, maps);
        return true;
    });
}
BENCHMARK(BM_FlowHandleSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlowHandleUpdate(benchmark::State& state)
{
    velmor::DeepFlowHandle handle;
    if (!initHandle(handle)) {
        state.SkipWithError("the network did not load");
        return;
    }
    cv::Mat maps[4];
    timed(state, "update", [&] { return handle.updateFlow(pair().first, pair().second, maps) == 0; });
}
BENCHMARK(BM_FlowHandleUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlowNetworkInference(benchmark::State& state)
{
    velmor::RaftLibtorch network;
    if (network.init(flowModel().data(), flowModel().size(), kNetRows, kNetCols) != 0) {
        state.SkipWithError("the network did not load");
        return;
    }
    cv::Mat first(kNetRows, kNetCols, CV_32FC3), second(kNetRows, kNetCols, CV_32FC3), forward, backward;
    cv::randu(first, -1, 1);
    cv::randu(second, -1, 1);
    timed(state, "network", [&] { return network.infer(first, second, forward, backward) == 0; });
}
BENCHMARK(BM_FlowNetworkInference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisFlow(benchmark::State& state)
{
    cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
    cv::Mat first, second, forward, backward;
    timed(state, "dis", [&] {
        cv::Mat a, b;
        cv::cvtColor(pair().first, a, cv::COLOR_BGR2GRAY);
        cv::cvtColor(pair().second, b, cv::COLOR_BGR2GRAY);
        cv::resize(a, first, cv::Size(187, 1917), 0, 0, cv::INTER_AREA);
        cv::resize(b, second, cv::Size(187, 1917), 0, 0, cv::INTER_AREA);
        dis->calc(first, second, forward);
        dis->calc(second, first, backward);
        return !forward.empty() && !backward.empty();
    });
}
BENCHMARK(BM_DisFlow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
