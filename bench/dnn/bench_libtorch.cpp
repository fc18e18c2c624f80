// The denoise network's libtorch back end on the tile sizes it runs (1408
// and 2816 pixels square), and what loading the network costs per pass (the
// render worker loads it again for every frame). The benchmarks' small
// convolutional net stands in for the trained one; OpenCV's dnn runs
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
#include "standin_convnet.h"

namespace {

// The same net built layer by layer in OpenCV's dnn.
cv::dnn::Net openCvNet()
{
    cv::dnn::Net net;
    for (size_t k = 0; k < standin::layers().size(); ++k) {
        cv::dnn::LayerParams conv;
        conv.set("kernel_size", 3);
        // A padding of 1 with a 3 x 3 kernel and stride 1 keeps the side length: 1408 + 2 - 3 + 1
        // = 1408.
        conv.set("pad", 1);
        conv.set("stride", 1);
        const standin::Layer& layer = standin::layers()[k];
        const int shape[] = { layer.out, layer.in, 3, 3 };
        conv.set("num_output", layer.out);
        conv.set("bias_term", true);
        // The inner Mats only wrap the vectors that layers() shares with the other models. The
        // clones give the net its own weights, so the const_cast never lets it write to the shared
        // ones.
        conv.blobs = { cv::Mat(4, shape, CV_32F, const_cast<float*>(layer.weights.data())).clone(),
            cv::Mat(1, layer.out, CV_32F, const_cast<float*>(layer.bias.data())).clone() };
        // Each layer is attached to the one added before it, so the order of these calls is the
        // network's topology.
        net.addLayerToPrev("conv" + std::to_string(k), "Convolution", conv);
        // There is no ReLU after the last convolution, as in the TorchScript module; with one,
        // negative outputs would be cut to zero and the comparison in BM_OpenCvDnnTile would no
        // longer hold.
        if (k + 1 < standin::layers().size()) {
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

// Supplies the name the base constructor takes, so that the benchmarks can create the module
// without arguments.
class LoadedTorch : public velmor::TorchScriptModule {
public:
    LoadedTorch()
        : TorchScriptModule("bench")
    {
    }
};

// Mean seconds per run, under the keys "init", "torch1408", "opencv2816" and so on. The benchmarks
// write it and the summary reads it at exit.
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
            // Both entries must exist: a filtered run or a skipped benchmark leaves its key out,
            // and operator[] would then insert a zero and spoil the ratio.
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
    // Fetched before the loop, so that building and serialising the model on first use is not
    // timed.
    const std::string& model = standin::torchModel();
    for (auto _ : state) {
        LoadedTorch net;
        if (net.init(model.data(), model.size()) != 0) {
            state.SkipWithError("the network did not load");
            return;
        }
        net.destrory();
    }
    // The summary's figure comes from this one extra load. Unlike the loop above, it leaves out
    // the destrory call.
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
    if (net.init(standin::torchModel().data(), standin::torchModel().size()) != 0) {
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
        // The sum covers the inference calls alone. A failed call returns before the table is
        // written, so the summary prints no line from a broken run.
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The library may call this function several times while it looks for a suitable iteration
    // count; each call overwrites the entry, so the last one counts.
    seconds()["torch" + std::to_string(side)] = total / static_cast<double>(state.iterations());
    // Items are pixels: a 1408 tile counts 1408 x 1408 = 1,982,464 per iteration.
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
        if (torchNet.init(standin::torchModel().data(), standin::torchModel().size()) != 0 || torchNet.inference(input, torchOut) != 0) {
            state.SkipWithError("libtorch did not run");
            return;
        }
        // blobFromImage turns the interleaved image into a 1 x 3 x side x side blob; its defaults
        // neither scale the values nor swap channels. This untimed pass also does the net's set-up
        // for the input shape, which keeps it out of the loop below.
        net.setInput(cv::dnn::blobFromImage(input));
        cv::Mat planes = net.forward();
        std::vector<cv::Mat> channels;
        // These Mats are views into planes, not copies, so planes has to stay alive until the
        // merge. Merging is needed because the TorchScript module returns its channels
        // interleaved.
        for (int c = 0; c < 3; ++c)
            channels.emplace_back(side, side, CV_32F, planes.ptr<float>(0, c));
        cv::Mat merged;
        cv::merge(channels, merged);
        // The largest absolute difference over all pixels and channels. It is only reported; a
        // large value does not stop the benchmark.
        state.counters["max_difference"] = cv::norm(merged, torchOut, cv::NORM_INF);
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The layout change is timed too, since the libtorch side is also handed the interleaved
        // image.
        net.setInput(cv::dnn::blobFromImage(input));
        benchmark::DoNotOptimize(net.forward());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds()["opencv" + std::to_string(side)] = total / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_OpenCvDnnTile)->Arg(1408)->Arg(2816)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
