/*
 * Computes optical flow in both directions between two float images, with libtorch as the back end
 * that runs a network; the MNN, ncnn and CoreML classes log an error and return -1 from infer. For
 * libtorch, load keeps the script module and the network size, infer checks both images against
 * that size, joins them along the channel axis and runs the module, and readFlow turns each output
 * into a two-channel image. init has to succeed before infer, and destroy has to come before a
 * different model or size can be loaded.
 */
#include "dnn/flowbackends.h"

#include <algorithm>

#include <ATen/Parallel.h>
#include <opencv2/core.hpp>
#include <torch/csrc/jit/runtime/graph_executor.h>

#include "base/velog.h"
#include "dnn/cpuwork.h"
#include "dnn/planarlayout.h"
#include "dnn/torchscriptload_p.h"

namespace velmor {

namespace flowbackend {

// Both formats take nine ints in the order checkInputs passes them: rows, columns and channels of
// the first image, the same of the second, then the required three. The format is not a literal at
// the call, so a change here has to be matched there by hand.
const char* const kSizeMessage = "error input size: [%d x %d x %d, %d x %d x %d] != %d x %d x %d\n";
const char* const kSizeMessageRequire = "error input size [%d x %d x %d, %d x %d x %d], require %d x %d x %d\n";

// The tests run from the general to the particular and the first failure is the one logged. An
// empty default image has depth CV_8U, so it is refused as a wrong data type before its size is
// looked at.
bool checkInputs(const char* module, bool initialised, const cv::Mat& first, const cv::Mat& second, int height,
    int width, const char* sizeFormat)
{
    if (!initialised) {
        logE(module, "infer", __LINE__, "error: module is not inited!\n");
        return false;
    }
    if (first.depth() != CV_32F || second.depth() != CV_32F) {
        logE(module, "infer", __LINE__, "error input datatype, require float32\n");
        return false;
    }
    if (first.rows != height || first.cols != width || first.channels() != 3 || second.channels() != 3
        || second.rows != first.rows || second.cols != first.cols) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        logE(module, "infer", __LINE__, sizeFormat, first.rows, first.cols, first.channels(), second.rows, second.cols,
            second.channels(), height, width, 3);
#pragma GCC diagnostic pop
        return false;
    }
    return true;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative and never match.
// Lead bytes above 0xE9 pass, but the continuation bytes after them lie in 0x80 to 0xBF, so EA B0
// 80 is still refused at its second byte.
bool hasRefusedPathByte(const std::string& path)
{
    return std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 && byte <= 0xE9;
    });
}

} // namespace flowbackend

namespace {

int unavailable(const char* module, const char* function, const char* library)
{
    logE(module, function, __LINE__, "%s is unavailable on this platform\n", library);
    return -1;
}

} // namespace

// ---- libtorch

class FlowLibtorchPrivate {
public:
    // Null means not initialised; isInitialised, load and infer all test this pointer.
    std::unique_ptr<torch::jit::Module> module;
};

FlowLibtorch::FlowLibtorch(const char* module, bool isRaft)
    : tag(module)
    , raft(isRaft)
    , d(std::make_unique<FlowLibtorchPrivate>())
{
}

FlowLibtorch::~FlowLibtorch()
{
    destroy();
}

bool FlowLibtorch::isInitialised() const
{
    return d->module != nullptr;
}

// The pointer to the path also tells load where the model came from, which changes the thread
// count and the graph optimiser setting.
int FlowLibtorch::init(const std::string& modelPath, int height, int width)
{
    return load(&modelPath, nullptr, 0, height, width);
}

int FlowLibtorch::init(const void* data, size_t size, int height, int width)
{
    return load(nullptr, data, size, height, width);
}

int FlowLibtorch::load(const std::string* path, const void* data, size_t size, int height, int width)
{
    torch::NoGradGuard noGrad;
    // A second init answers 0 without looking at its arguments, so the earlier model and size stay
    // in force.
    if (d->module) {
        logI(tag, "init", __LINE__, "Libtorch has already been inited\n");
        return 0;
    }
    if (height <= 0 || width <= 0) {
        logE(tag, "init", __LINE__, "error init module, error message: invalid network size %d x %d\n", height, width);
        return -1;
    }
    const int64 start = cv::getTickCount();
    d->module = loadTorchScript(tag, path, data, static_cast<unsigned long>(size));
    if (!d->module) {
        logE(tag, "init", __LINE__, "error init module, error message: %s\n",
            "the TorchScript module could not be loaded");
        return -1;
    }
    try {
        d->module->eval();
        at::init_num_threads();
        // Only a network loaded from a file with raft false asks for 12; the others ask for 8.
        at::set_num_threads(threadsFor(raft || !path ? 8 : 12));
        if (!raft && path)
            torch::jit::setGraphExecutorOptimize(false);
    } catch (const c10::Error& error) {
        logE(tag, "init", __LINE__, "error init module, error message: %s\n", error.what_without_backtrace());
        return -1;
    }
    // The inter-op pool is process-wide and can be sized only before any
    // libtorch user has run parallel work; a refusal leaves the pool as it
    // is and does not fail the network.
    try {
        at::set_num_interop_threads(threadsFor(8));
    } catch (const c10::Error&) {
        logD(tag, "init", __LINE__, "inter-op threads already fixed at %d\n", at::get_num_interop_threads());
    }
    // The caller's size, not one read from the model: infer demands it of both images and readFlow
    // of each output.
    rows = height;
    cols = width;
    channels = 3;
    if (!raft && path)
        logD(tag, "init", __LINE__, "Libtorch init time: %.4f ms \n", elapsedMs(start));
    logI(tag, "init", __LINE__, "Libtorch inited\n");
    return 0;
}

namespace {

// A network output read as two planes of rows x cols floats.
bool readFlow(const char* module, const torch::Tensor& output, int rows, int cols, cv::Mat& flow)
{
    // Widened before the products, so they are formed in 64 bits; 384 x 512 gives 393216. Only the
    // count is compared, so leading dimensions of 1 make no difference.
    const int64_t expected = 2 * static_cast<int64_t>(rows) * cols;
    if (output.scalar_type() != torch::kFloat || output.numel() != expected) {
        logE(module, "infer", __LINE__,
            "module forward error: the network gave %lld values of type %s, expected %d x %d x 2 floats\n",
            static_cast<long long>(output.numel()), std::string(c10::toString(output.scalar_type())).c_str(), rows,
            cols);
        return false;
    }
    // A strided or permuted output is copied into row-major order here; reading its raw pointer
    // directly would mix up the values.
    const torch::Tensor planar = output.contiguous();
    return unpackPlanar(planar.data_ptr<float>(), CV_32F, 2, rows, cols, flow) == 0;
}

// Borrows the pixels without a copy, so the image must outlive the tensor. The row stride is
// counted in floats: a 512-pixel-wide view into a 1024-pixel-wide image has a step of 12288 bytes,
// thus 3072 floats, and the pixels beside the view are skipped. permute then presents the data as
// 1 x 3 x rows x columns by changing strides only.
torch::Tensor wrap(const cv::Mat& image)
{
    const int64_t rowStride = static_cast<int64_t>(image.step[0] / sizeof(float));
    return torch::from_blob(
        const_cast<uchar*>(image.data), { image.rows, image.cols, 3 }, { rowStride, 3, 1 }, torch::kFloat)
        .unsqueeze(0)
        .permute({ 0, 3, 1, 2 });
}

} // namespace

int FlowLibtorch::infer(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow)
{
    if (!flowbackend::checkInputs(tag, d->module != nullptr, first, second, rows, cols, flowbackend::kSizeMessage))
        return -1;
    torch::NoGradGuard noGrad;
    // Both flows are made before either output is written, so a failed run
    // leaves the caller's images as they were.
    cv::Mat forward;
    cv::Mat backward;
    try {
        const torch::Tensor a = wrap(first);
        const torch::Tensor b = wrap(second);
        // With raft set, one pass gives one flow, so the network runs again with the images
        // swapped. Otherwise a single pass returns a tuple holding the forward flow first and the
        // backward flow second.
        if (raft) {
            const torch::Tensor forwardOut = d->module->forward({ at::cat({ a, b }, 1) }).toTensor();
            if (!readFlow(tag, forwardOut, rows, cols, forward))
                return -1;
            const torch::Tensor backwardOut = d->module->forward({ at::cat({ b, a }, 1) }).toTensor();
            if (!readFlow(tag, backwardOut, rows, cols, backward))
                return -1;
        } else {
            int64 start = cv::getTickCount();
            const c10::IValue result = d->module->forward({ at::cat({ a, b }, 1) });
            const auto elements = result.toTuple()->elements();
            if (elements.size() < 2)
                throw std::runtime_error("the network returned fewer than two flows");
            const torch::Tensor forwardOut = elements[0].toTensor();
            const torch::Tensor backwardOut = elements[1].toTensor();
            logD(tag, "infer", __LINE__, "inference time: %.4f ms \n", elapsedMs(start));
            start = cv::getTickCount();
            if (!readFlow(tag, forwardOut, rows, cols, forward) || !readFlow(tag, backwardOut, rows, cols, backward))
                return -1;
            logD(tag, "infer", __LINE__, "get output time: %.4f ms \n", elapsedMs(start));
        }
    } catch (const c10::Error& error) {
        // c10::Error derives from std::exception, so its handler has to stand first for the
        // message without the backtrace to be used.
        logE(tag, "infer", __LINE__, "module forward error: %s\n", error.what_without_backtrace());
        return -1;
    } catch (const std::exception& error) {
        logE(tag, "infer", __LINE__, "module forward error: %s\n", error.what());
        return -1;
    } catch (...) {
        logE(tag, "infer", __LINE__, "module forward error: %s\n", "unknown error");
        return -1;
    }
    forward.copyTo(forwardFlow);
    backward.copyTo(backwardFlow);
    return 0;
}

// Can be called repeatedly, and the destructor calls it too. The thread counts and the optimiser
// setting made by load are not restored.
int FlowLibtorch::destroy()
{
    d->module.reset();
    rows = 0;
    cols = 0;
    channels = 0;
    return 0;
}

// ---- MNN

int FlowMnn::init(const std::string&, int, int, int, bool)
{
    return unavailable(tag, "init", "MNN");
}

int FlowMnn::init(const void*, size_t, int, int, int, bool)
{
    return unavailable(tag, "init", "MNN");
}

int FlowMnn::infer(const cv::Mat& first, const cv::Mat& second, cv::Mat&, cv::Mat&)
{
    // Called for its log line alone: with false as the second argument it stops at the
    // initialisation test, so the zero sizes are never compared.
    flowbackend::checkInputs(tag, false, first, second, 0, 0, flowbackend::kSizeMessageRequire);
    return -1;
}

int FlowMnn::destroy()
{
    return 0;
}

// ---- ncnn

namespace {
constexpr const char* kNcnn = "RaftNcnn";

// Returns -1 for any index; one at or above the GPU count only adds a line to the log.
int ncnnDevice(int deviceIndex)
{
    const int count = RaftNcnn::gpuCount();
    if (deviceIndex >= count) {
        logE(kNcnn, "init", __LINE__, "error init module: device index %d >= gpu count %d\n", deviceIndex, count);
        return unavailable(kNcnn, "init", "ncnn");
    }
    return unavailable(kNcnn, "init", "ncnn");
}
} // namespace

int RaftNcnn::init(const std::string&, const std::string&, int, int, int deviceIndex)
{
    return ncnnDevice(deviceIndex);
}

int RaftNcnn::init(const void*, const void*, int, int, int deviceIndex)
{
    return ncnnDevice(deviceIndex);
}

int RaftNcnn::infer(const cv::Mat& first, const cv::Mat& second, cv::Mat&, cv::Mat&)
{
    flowbackend::checkInputs(kNcnn, false, first, second, 0, 0, flowbackend::kSizeMessageRequire);
    return -1;
}

int RaftNcnn::destroy()
{
    return 0;
}

// ---- CoreML

int FlowCoreML::infer(const cv::Mat&, const cv::Mat&, cv::Mat&, cv::Mat&)
{
    // No model can be loaded here: nothing runs and the outputs stay as they
    // are.
    logE(tag, "infer", __LINE__, "error: no CoreML model is loaded\n");
    return -1;
}

} // namespace velmor
