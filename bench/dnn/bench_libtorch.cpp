// The denoise network's libtorch back end on the tile sizes it runs (1408
// and 2816 pixels square), and what loading the network costs per pass (the
// render worker loads it again for every frame). A small convolutional net
// with fixed random weights stands in for the trained one; OpenCV's dnn runs
// the same net with the same weights beside it, and the ratios are printed at
// the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <torch/script.h>

#include "dnn/torchscriptmodule.h"

namespace {

constexpr int kChannels = 8;
constexpr int kLayers = 3;

struct Layer {
    cv::Mat weights; // out x in x 3 x 3
    cv::Mat bias; // 1 x out
};

const std::vector<Layer>& layers()
{
    static const std::vector<Layer> made = [] {
        cv::RNG rng(7);
        std::vector<Layer> out;
        int in = 3;
        for (int k = 0; k < kLayers; ++k) {
            const int n = k + 1 == kLayers ? 3 : kChannels;
            const int shape[] = { n, in, 3, 3 };
            Layer layer { cv::Mat(4, shape, CV_32F), cv::Mat(1, n, CV_32F) };
            rng.fill(layer.weights, cv::RNG::NORMAL, 0.0, 0.1);
            rng.fill(layer.bias, cv::RNG::UNIFORM, -0.05, 0.05);
            out.push_back(layer);
            in = n;
        }
        return out;
    }();
    return made;
}

// The net as a serialised TorchScript module (NCHW in, NHWC out).
const std::string& torchModel()
{
    static const std::string bytes = [] {
        torch::jit::Module module("ConvNet");
        std::string body = "def forward(self, x):\n    y = x\n";
        for (size_t k = 0; k < layers().size(); ++k) {
            const Layer& layer = layers()[k];
            const auto n = static_cast<int64_t>(layer.bias.cols);
            const auto in = static_cast<int64_t>(layer.weights.size[1]);
            module.register_parameter("w" + std::to_string(k),
                torch::from_blob(layer.weights.data, { n, in, 3, 3 }, torch::kFloat).clone(), false);
            module.register_parameter(
                "b" + std::to_string(k), torch::from_blob(layer.bias.data, { n }, torch::kFloat).clone(), false);
            body += "    y = torch.conv2d(y, self.w" + std::to_string(k) + ", self.b" + std::to_string(k) + ", 1, 1)\n";
            if (k + 1 < layers().size())
                body += "    y = torch.relu(y)\n";
        }
        body += "    return y.permute(0, 2, 3, 1).contiguous()\n";
        module.define(body);
        std::ostringstream out;
        module.save(out);
        return out.str();
    }();
    return bytes;
}

// The same net built layer by layer in OpenCV's dnn.
cv::dnn::Net openCvNet()
{
    cv::dnn::Net net;
    for (size_t k = 0; k < layers().size(); ++k) {
        cv::dnn::LayerParams conv;
        conv.set("kernel_size", 3);
        conv.set("pad", 1);
        conv.set("stride", 1);
        conv.set("num_output", layers()[k].bias.cols);
        conv.set("bias_term", true);
        conv.blobs = { layers()[k].weights, layers()[k].bias };
        net.addLayerToPrev("conv" + std::to_string(k), "Convolution", conv);
        if (k + 1 < layers().size()) {
            cv::dnn::LayerParams relu;
            net.addLayerToPrev("relu" + std::to_string(k), "ReLU", relu);
        }
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

cv::Mat tile(int side)
{
    cv::Mat image(side, side, CV_32FC3);
    cv::randu(image, 0.f, 1.f);
    return image;
}

class LoadedTorch : public velmor::TorchScriptModule {
public:
    LoadedTorch()
        : TorchScriptModule("bench")
    {
    }
};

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
        for (const int side : { 1408, 2816 }) {
            const std::string s = std::to_string(side);
            if (t.count("torch" + s) && t.count("opencv" + s))
                std::printf("tile %d: libtorch %.1f ms, OpenCV dnn %.1f ms, libtorch / OpenCV dnn = %.2f\n", side,
                    t["torch" + s] * 1e3, t["opencv" + s] * 1e3, t["torch" + s] / t["opencv" + s]);
            if (t.count("init") && t.count("torch" + s))
                std::printf("tile %d: init %.2f ms per pass, init / inference = %.3f\n", side, t["init"] * 1e3,
                    t["init"] / t["torch" + s]);
        }
    }
} summary;

void BM_LibtorchInit(benchmark::State& state)
{
    const std::string& model = torchModel();
    for (auto _ : state) {
        LoadedTorch net;
        if (net.init(model.data(), model.size()) != 0) {
            state.SkipWithError("the network did not load");
            return;
        }
        net.destrory();
    }
    const auto start = std::chrono::steady_clock::now();
    LoadedTorch once;
    benchmark::DoNotOptimize(once.init(model.data(), model.size()));
    seconds()["init"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
BENCHMARK(BM_LibtorchInit)->Unit(benchmark::kMillisecond);

void BM_LibtorchTile(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    LoadedTorch net;
    if (net.init(torchModel().data(), torchModel().size()) != 0) {
        state.SkipWithError("the network did not load");
        return;
    }
    const cv::Mat input = tile(side);
    cv::Mat output;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (net.inference(input, output) != 0) {
            state.SkipWithError("inference failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds()["torch" + std::to_string(side)] = total / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_LibtorchTile)->Arg(1408)->Arg(2816)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvDnnTile(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    cv::dnn::Net net = openCvNet();
    const cv::Mat input = tile(side);
    // Check once that both run the same net.
    {
        LoadedTorch torchNet;
        cv::Mat torchOut;
        if (torchNet.init(torchModel().data(), torchModel().size()) != 0 || torchNet.inference(input, torchOut) != 0) {
            state.SkipWithError("libtorch did not run");
            return;
        }
        net.setInput(cv::dnn::blobFromImage(input));
        cv::Mat planes = net.forward();
        std::vector<cv::Mat> channels;
        for (int c = 0; c < 3; ++c)
            channels.emplace_back(side, side, CV_32F, planes.ptr<float>(0, c));
        cv::Mat merged;
        cv::merge(channels, merged);
        state.counters["max_difference"] = cv::norm(merged, torchOut, cv::NORM_INF);
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        net.setInput(cv::dnn::blobFromImage(input));
        benchmark::DoNotOptimize(net.forward());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds()["opencv" + std::to_string(side)] = total / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_OpenCvDnnTile)->Arg(1408)->Arg(2816)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
