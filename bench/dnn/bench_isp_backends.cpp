// One learned-ISP frame (a 16-bit 1920 x 1920 lens image, as the render
// worker hands it to the handle) through the handle's two processor back
// ends side by side: libtorch running a TorchScript module and ONNX Runtime
// running the same network as an ONNX model. The benchmarks' small
// convolutional net stands in for the trained one. The largest difference
// between the two results is reported as a counter, and the time ratio is
// printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

#include <opencv2/core.hpp>

#include "dnn/deepisphandle.h"
#include "standin_convnet.h"

namespace {

constexpr int kSide = 1920;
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
        config.libtorchBuffer = standin::torchModel().data();
        config.libtorchSize = standin::torchModel().size();
    } else {
        config.onnxruntimeBuffer = standin::onnxModel().data();
        config.onnxruntimeSize = standin::onnxModel().size();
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
