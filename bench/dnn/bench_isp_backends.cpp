// One learned-ISP frame (a 16-bit 1920 x 1920 lens image, as the render
// worker hands it to the handle) through the handle's two processor back
// ends side by side: libtorch running a TorchScript module and ONNX Runtime
// running the same network as an ONNX model. A small convolutional net with
// fixed random weights stands in for the trained one (3 -> 8 -> 8 -> 3
// channels, 3 x 3 kernels, ReLU between). The largest difference between the
// two results is reported as a counter, and the time ratio is printed at the
// end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>

#include <opencv2/core.hpp>
#include <torch/script.h>

#include "dnn/deepisphandle.h"
#include "support/onnx/onnxwriter.h"

namespace {

constexpr int kSide = 1920;
constexpr int kChannels = 8;
constexpr int kLayers = 3;

struct Layer {
    int in = 0;
    int out = 0;
    std::vector<float> weights; // out x in x 3 x 3
    std::vector<float> bias; // out
};

const std::vector<Layer>& layers()
{
    static const std::vector<Layer> made = [] {
        cv::RNG rng(7);
        std::vector<Layer> out;
        int in = 3;
        for (int k = 0; k < kLayers; ++k) {
            Layer layer;
            layer.in = in;
            layer.out = k + 1 == kLayers ? 3 : kChannels;
            layer.weights.resize(size_t(layer.out * layer.in * 9));
            layer.bias.resize(size_t(layer.out));
            for (float& w : layer.weights)
                w = float(rng.gaussian(0.1));
            for (float& b : layer.bias)
                b = float(rng.uniform(-0.05, 0.05));
            out.push_back(layer);
            in = layer.out;
        }
        return out;
    }();
    return made;
}

// NCHW in, NHWC out, as the libtorch back end reads it.
const std::string& torchModel()
{
    static const std::string bytes = [] {
        torch::jit::Module module("IspStandIn");
        std::string body = "def forward(self, x):\n    y = x\n";
        for (size_t k = 0; k < layers().size(); ++k) {
            Layer layer = layers()[k];
            module.register_parameter("w" + std::to_string(k),
                torch::from_blob(layer.weights.data(), { layer.out, layer.in, 3, 3 }, torch::kFloat).clone(), false);
            module.register_parameter(
                "b" + std::to_string(k), torch::from_blob(layer.bias.data(), { layer.out }, torch::kFloat).clone(), false);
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

// NCHW in and out with open rows and columns, as the ONNX Runtime back end
// reads it.
const std::string& onnxModel()
{
    static const std::string bytes = [] {
        using onnxfixture::Graph;
        Graph g;
        g.input("image", { 1, 3, Graph::kOpen, Graph::kOpen }, 1);
        std::string y = "image";
        for (size_t k = 0; k < layers().size(); ++k) {
            const Layer& layer = layers()[k];
            const std::string n = std::to_string(k);
            g.floats("w" + n, { layer.out, layer.in, 3, 3 }, layer.weights);
            g.floats("b" + n, { layer.out }, layer.bias);
            g.node("Conv", { y, "w" + n, "b" + n }, { "conv" + n },
                { onnxfixture::intsAttr("kernel_shape", { 3, 3 }), onnxfixture::intsAttr("pads", { 1, 1, 1, 1 }) });
            y = "conv" + n;
            if (k + 1 < layers().size()) {
                g.node("Relu", { y }, { "relu" + n });
                y = "relu" + n;
            }
        }
        g.node("Identity", { y }, { "result" });
        g.output("result", { 1, 3, Graph::kOpen, Graph::kOpen }, 1);
        return g.serialize();
    }();
    return bytes;
}

cv::Mat frame()
{
    cv::Mat image(kSide, kSide, CV_16UC3);
    cv::randu(image, 0, 65535);
    return image;
}

// A handle initialised as the model initializer does it, from memory.
bool load(velmor::DeepIspHandle& handle, int backend)
{
    velmor::DeepIspHandle::BufferConfig config;
    config.backend = backend;
    config.inputWidth = kSide;
    config.inputHeight = kSide;
    if (backend == velmor::BACKEND_LIBTORCH) {
        config.libtorchBuffer = torchModel().data();
        config.libtorchSize = torchModel().size();
    } else {
        config.onnxruntimeBuffer = onnxModel().data();
        config.onnxruntimeSize = onnxModel().size();
    }
    return handle.init(config) == 0 && handle.currentBackend() == backend;
}

std::map<int, double>& seconds()
{
    static std::map<int, double> table;
    return table;
}

// Prints the ratio once both have run. The table is made first so that it
// outlives the summary.
struct Summary {
    Summary() { seconds(); }
    ~Summary()
    {
        auto& t = seconds();
        if (t.count(velmor::BACKEND_LIBTORCH) && t.count(velmor::BACKEND_ONNXRUNTIME))
            std::printf("learned-ISP frame %d x %d: libtorch %.1f ms, ONNX Runtime %.1f ms, "
                        "ONNX Runtime / libtorch = %.2f\n",
                kSide, kSide, t[velmor::BACKEND_LIBTORCH] * 1e3, t[velmor::BACKEND_ONNXRUNTIME] * 1e3,
                t[velmor::BACKEND_ONNXRUNTIME] / t[velmor::BACKEND_LIBTORCH]);
    }
} summary;

void BM_LearnedIspFrame(benchmark::State& state)
{
    const int backend = static_cast<int>(state.range(0));
    state.SetLabel(backend == velmor::BACKEND_LIBTORCH ? "libtorch" : "ONNX Runtime");
    velmor::DeepIspHandle handle;
    if (!load(handle, backend)) {
        state.SkipWithError("the network did not load");
        return;
    }
    const cv::Mat input = frame();
    cv::Mat output;
    // Both back ends run the same network: their results agree.
    if (backend == velmor::BACKEND_ONNXRUNTIME) {
        velmor::DeepIspHandle other;
        cv::Mat reference;
        if (!load(other, velmor::BACKEND_LIBTORCH) || other.inference(input, reference) != 0
            || handle.inference(input, output) != 0) {
            state.SkipWithError("a back end did not run");
            return;
        }
        state.counters["max_difference"] = cv::norm(output, reference, cv::NORM_INF);
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (handle.inference(input, output) != 0) {
            state.SkipWithError("inference failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds()[backend] = total / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_LearnedIspFrame)
    ->Arg(velmor::BACKEND_LIBTORCH)
    ->Arg(velmor::BACKEND_ONNXRUNTIME)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
