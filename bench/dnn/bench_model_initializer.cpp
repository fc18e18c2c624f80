// What a learned-ISP or denoise request to the model initializer costs (read
// and unscramble the model files, create the handles, load the TorchScript
// module), against one inference of the same module: the render worker asks
// before every pass. A convolutional net with random weights of a realistic
// depth stands in for the trained ones; the ratios are printed at the end.
// libtorch first: Qt's keyword macros (slots) would break its headers.
#include <torch/script.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>

#include "dnn/deepdenoisehandle.h"
#include "dnn/deepisphandle.h"
#include "dnn/modelfiles/inferencebackend.h"
#include "dnn/modelfiles/modelfolder.h"
#include "dnn/modelinitializer.h"
#include "ve_common/std_utils/scrambler.h"

namespace {

namespace fs = std::filesystem;

// NCHW in, NHWC out; `channels` wide, `layers` deep, 3 x 3 convolutions.
std::string convNet(int channels, int layers)
{
    // The fixed seed gives the same weights on every run.
    torch::manual_seed(7);
    torch::jit::Module module("ConvNet");
    std::string body = "def forward(self, x):\n    y = x\n";
    int in = 3;
    for (int k = 0; k < layers; ++k) {
        // The last layer returns to three channels: convNet(16, 4) goes 3 -> 16 -> 16 -> 16 -> 3.
        const int out = k + 1 == layers ? 3 : channels;
        module.register_parameter("w" + std::to_string(k), torch::randn({ out, in, 3, 3 }) * 0.1, false);
        module.register_parameter("b" + std::to_string(k), torch::zeros({ out }), false);
        // The trailing 1, 1 are stride and padding, which keep height and width unchanged through
        // a 3 x 3 kernel.
        body += "    y = torch.conv2d(y, self.w" + std::to_string(k) + ", self.b" + std::to_string(k) + ", 1, 1)\n";
        if (k + 1 < layers)
            body += "    y = torch.relu(y)\n";
        in = out;
    }
    // permute only changes the strides; contiguous then lays the values out in NHWC order in
    // memory, for readers that take the tensor as one block.
    body += "    return y.permute(0, 2, 3, 1).contiguous()\n";
    module.define(body);
    std::ostringstream bytes;
    module.save(bytes);
    return bytes.str();
}

void writeScrambled(const fs::path& folder, const QString& relative, const std::string& plain)
{
    const fs::path path = folder / relative.toStdString();
    // The relative name may contain folders of its own, so the parent is created per file and not
    // just the model folder.
    fs::create_directories(path.parent_path());
    // Scrambled with the default key straight into the file.
    if (!VEEncryptor::encrypt(plain, path.c_str(), VEEncryptor::getDefaultKey()))
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// The initializer with a model folder of stand-in networks, made once.
struct Fixture {
    Fixture()
    {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these are static rather than locals of the constructor. An application that already
        // exists is used as it is, since Qt allows only one.
        static int argc = 1;
        static char name[] = "bench_model_initializer";
        static char* argv[] = { name, nullptr };
        if (!QCoreApplication::instance())
            app = new QCoreApplication(argc, argv);
        folder = fs::temp_directory_path() / "ve_bench_models";
        fs::create_directories(folder);
        const std::string net = convNet(16, 4);
        model = net;
        using velmor::BACKEND_LIBTORCH;
        writeScrambled(folder, ModelInitializer::ispModelFiles(BACKEND_LIBTORCH, false)[0], net);
        writeScrambled(folder, ModelInitializer::ispModelFiles(BACKEND_LIBTORCH, true)[0], net);
        writeScrambled(folder, ModelInitializer::denoiseModelFiles(BACKEND_LIBTORCH, false)[0], net);
        // The path must be set before the first request, or the initializer would not look in the
        // folder just filled.
        velmor::ModelFolder::setPath(folder.string());
        initializer = ModelInitializer::instance();
        // A direct connection runs the lambda inside the emit. No event loop runs in these
        // benchmarks, so a queued delivery would never arrive and the handle would stay null.
        QObject::connect(
            initializer, &ModelInitializer::ispModelInited, initializer,
            [this](velmor::DeepIspHandle* plain, velmor::DeepIspHandle*) { isp = plain; }, Qt::DirectConnection);
        QObject::connect(
            initializer, &ModelInitializer::denoiseModelInited, initializer,
            [this](velmor::DeepDenoiseHandle* small, velmor::DeepDenoiseHandle*) { denoise = small; },
            Qt::DirectConnection);
    }
    QCoreApplication* app = nullptr;
    fs::path folder;
    std::string model;
    ModelInitializer* initializer = nullptr;
    // The handle last delivered by the signal, or null if none has come since the last reset. The
    // fixture does not delete it; the same holds for denoise.
    velmor::DeepIspHandle* isp = nullptr;
    velmor::DeepDenoiseHandle* denoise = nullptr;
};

// Built on the first call and then shared by all four benchmarks. They call it before their timed
// loops, so writing the model files is not measured.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::map<std::string, double>& seconds()
{
    static std::map<std::string, double> table;
    return table;
}

// The constructor touches the table first. Statics are destroyed in reverse order of construction,
// so the table still exists when the destructor prints the ratios at exit.
struct Summary {
    Summary() { seconds(); }
    ~Summary()
    {
        auto& t = seconds();
        for (const char* kind : { "isp", "denoise" }) {
            const std::string k = kind;
            // The keys are joined from two parts, "isp" + "request" giving "isprequest", and must
            // match the strings passed to timeRequest. A kind with one half missing is left out.
            if (t.count(k + "request") && t.count(k + "inference"))
                std::printf("%s: request %.2f ms, inference %.2f ms, request / inference = %.3f\n", kind,
                    t[k + "request"] * 1e3, t[k + "inference"] * 1e3, t[k + "request"] / t[k + "inference"]);
        }
    }
} summary;

constexpr int kIspWidth = 1024, kIspHeight = 768;
constexpr int kDenoiseSide = 1024;

// Times both the requests and the inferences. The callable returns false on failure, which skips
// the benchmark and leaves its key out of the table; otherwise the mean seconds per call are
// stored.
template <typename Request> void timeRequest(benchmark::State& state, const char* key, Request&& request)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!request()) {
            state.SkipWithError("the request handed nothing over");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds()[key] = total / static_cast<double>(state.iterations());
}

void BM_IspRequest(benchmark::State& state)
{
    Fixture& f = fixture();
    timeRequest(state, "isprequest", [&f] {
        // Cleared before every request, so that a handle from an earlier iteration cannot pass for
        // a fresh delivery.
        f.isp = nullptr;
        f.initializer->initDeepIspModel(0, kIspWidth, kIspHeight);
        return f.isp != nullptr;
    });
}
BENCHMARK(BM_IspRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IspInference(benchmark::State& state)
{
    Fixture& f = fixture();
    // This request is made outside the timed part, so that only inference is measured below.
    f.initializer->initDeepIspModel(0, kIspWidth, kIspHeight);
    if (!f.isp) {
        state.SkipWithError("no handle");
        return;
    }
    // cv::Mat takes rows first, so the height comes before the width here, the reverse of the
    // order in initDeepIspModel.
    cv::Mat input(kIspHeight, kIspWidth, CV_16UC3), output;
    cv::randu(input, 0, 65535);
    timeRequest(state, "ispinference", [&] { return f.isp->inference(input, output) == 0; });
}
BENCHMARK(BM_IspInference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DenoiseRequest(benchmark::State& state)
{
    Fixture& f = fixture();
    timeRequest(state, "denoiserequest", [&f] {
        // Reset for the same reason as in BM_IspRequest: the check below must see this request's
        // delivery.
        f.denoise = nullptr;
        f.initializer->initDeepDenoiseModel(0, kDenoiseSide, kDenoiseSide);
        return f.denoise != nullptr;
    });
}
BENCHMARK(BM_DenoiseRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DenoiseInference(benchmark::State& state)
{
    Fixture& f = fixture();
    f.initializer->initDeepDenoiseModel(0, kDenoiseSide, kDenoiseSide);
    if (!f.denoise) {
        state.SkipWithError("no handle");
        return;
    }
    // The denoise input is a float image with values from 0 to 1, where the ISP input is 16-bit.
    cv::Mat input(kDenoiseSide, kDenoiseSide, CV_32FC3), output;
    cv::randu(input, 0.f, 1.f);
    timeRequest(state, "denoiseinference", [&] { return f.denoise->inference(input, output) == 0; });
}
BENCHMARK(BM_DenoiseInference)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
