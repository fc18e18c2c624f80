// The ONNX Runtime members of the optical-flow back ends.
#include <chrono>

#include <opencv2/core.hpp>

#include "base/velog.h"
#include "dnn/cpuwork.h"
#include "dnn/flowbackends.h"
#include "dnn/modelbytes.h"
#include "dnn/ortsupport.h"
#include "dnn/planarlayout.h"

namespace velmor {

namespace {
// Largest network input accepted (rows x columns): the staging buffer of six
// planes stays below 400 MB.
constexpr long long kMaxNetworkPixels = 1LL << 24;
} // namespace

// The api pointer doubles as the initialised flag, and the raw OrtValue pointers are owned here,
// so release() has to run before the object dies.
class FlowOnnxruntimePrivate {
public:
    const OrtApi* api = nullptr;
    ortsupport::Session model;
    OrtValue* input = nullptr;
    // One flow for RAFT, forward and backward for IRR-PWC.
    OrtValue* outputs[2] = { nullptr, nullptr };
    std::vector<float> staging;
    size_t stagingBytes = 0;

    // Values and session are released through the api, so the pointer is cleared only after them.
    // This also runs on an empty object, from the destructor or an early init failure, so the
    // helpers must accept null handles and a null api.
    void release()
    {
        ortsupport::releaseValue(api, input);
        ortsupport::releaseValue(api, outputs[0]);
        ortsupport::releaseValue(api, outputs[1]);
        model.release(api);
        api = nullptr;
        staging.clear();
        // clear() alone would keep the capacity, and the six planes would stay allocated after
        // destroy().
        staging.shrink_to_fit();
        stagingBytes = 0;
    }
};

const modeltrial::Budget& FlowOnnxruntime::trialBudget()
{
    static const modeltrial::Budget budget { size_t(1536) << 20, std::chrono::milliseconds(0) };
    return budget;
}

FlowOnnxruntime::FlowOnnxruntime(const char* module, bool isRaft)
    : tag(module)
    , raft(isRaft)
    , d(std::make_unique<FlowOnnxruntimePrivate>())
{
}

FlowOnnxruntime::~FlowOnnxruntime()
{
    destroy();
}

bool FlowOnnxruntime::isInitialised() const
{
    // True from the moment load() fetches the api, before the session exists. Each later failure
    // in load() must therefore go through destroy(), or the next init would report success on a
    // half-built back end.
    return d->api != nullptr;
}

int FlowOnnxruntime::initFailed(const std::string& text)
{
    logE(tag, "init", __LINE__, "error init OnnxRuntime, error message: %s\n", text.c_str());
    destroy();
    return -1;
}

int FlowOnnxruntime::init(const std::string& modelPath, int height, int width)
{
    // Tested before the already-initialised case, so a refused path returns -1 even on a loaded
    // back end, whose model stays in place.
    if (flowbackend::hasRefusedPathByte(modelPath)) {
        logE(tag, "init", __LINE__, "Model path error.Change your model path without chinese characters.");
        return -1;
    }
    if (isInitialised()) {
        logI(tag, "init", __LINE__, "OnnxRuntime has already been inited\n");
        return 0;
    }
    // Read once and handed over as bytes: the library never opens the path
    // (nor files beside it) itself.
    std::string bytes;
    std::string reason;
    if (!readModelBytes(modelPath, ortsupport::maxModelBytes(), bytes, reason))
        return initFailed(reason);
    return load(bytes.data(), bytes.size(), height, width, true);
}

int FlowOnnxruntime::init(const void* data, size_t size, int height, int width)
{
    if (isInitialised()) {
        logI(tag, "init", __LINE__, "OnnxRuntime has already been inited\n");
        return 0;
    }
    if (data == nullptr || size == 0)
        return initFailed("the model buffer is empty");
    return load(data, size, height, width, false);
}

int FlowOnnxruntime::load(const void* data, size_t size, int height, int width, bool fromFile)
{
    // Widened before multiplying, so large int sizes cannot overflow. 4096 x 4096 is exactly the
    // limit and passes; 4096 x 4097 is refused.
    if (height <= 0 || width <= 0 || static_cast<long long>(height) * width > kMaxNetworkPixels)
        return initFailed("invalid network size " + std::to_string(height) + " x " + std::to_string(width));
    // Tried at the size it will run at, within its budget.
    std::string reason;
    // The optimisation level must stay equal to the one set for the session below, or the trial
    // would exercise a differently optimised graph.
    if (!ortsupport::checkModelBytes(
            data, size, raft ? ORT_ENABLE_ALL : ORT_DISABLE_ALL, height, width, trialBudget(), reason))
        return initFailed("the model is not usable: " + reason);
    const int64 start = cv::getTickCount();
    d->api = ortsupport::api();
    if (!d->api) {
        logE(tag, "init", __LINE__, "error: failed to init onnxruntime engine!\n");
        destroy();
        return -1;
    }
    try {
        ortsupport::Settings settings;
        settings.logId = "ORT_FLOW";
        if (raft) {
            settings.intraOpThreads = 8;
            settings.optimisation = ORT_ENABLE_ALL;
            settings.disableCpuArena = true;
        } else {
            settings.intraOpThreads = 12;
            settings.optimisation = ORT_DISABLE_ALL;
            settings.parallel = true;
        }
        const int64 sessionStart = cv::getTickCount();
        ortsupport::open(d->api, tag, settings, data, size, d->model);
        if (!raft && fromFile)
            logD(tag, "init", __LINE__, "create session time: %.4f ms \n", elapsedMs(sessionStart));
    } catch (const std::exception& error) {
        return initFailed(error.what()); // the library's message is logged already
    }
    // Has to precede any use of the input's dimensions: the code below and runPair() index them up
    // to 3 without a check of their own.
    if (!ortsupport::checkInterface(d->model, 6, raft ? 1 : 2, reason))
        return initFailed("the model does not fit the flow network: " + reason);
    // Only an IRR-PWC model from memory must record exactly the requested size; a free dimension
    // recorded as -1 is refused too. In the other cases runPair() puts the requested size over the
    // recorded one.
    if (!raft && !fromFile) {
        const std::vector<int64_t>& dims = d->model.inputs[0].dims;
        logD(tag, "init", __LINE__, "model dims: %d x %d x %d x %d, input dims: %d x %d\n", static_cast<int>(dims[0]),
            static_cast<int>(dims[1]), static_cast<int>(dims[2]), static_cast<int>(dims[3]), height, width);
        if (dims[2] != height || dims[3] != width) {
            logE(tag, "init", __LINE__, "error: model dims and input dims mismatch!\n");
            destroy();
            return -1;
        }
    }
    const size_t plane = static_cast<size_t>(height) * static_cast<size_t>(width);
    try {
        d->staging.assign(6 * plane, 0.f);
    } catch (const std::bad_alloc&) {
        return initFailed("no memory for the staging buffer");
    }
    d->stagingBytes = d->staging.size() * sizeof(float);
    // Set once nothing can fail any more; infer() and runPair() take the network size from here.
    rows = height;
    cols = width;
    if (!raft && fromFile)
        logD(tag, "init", __LINE__, "OnnxRuntime init time: %.4f ms \n", elapsedMs(start));
    logI(tag, "init", __LINE__, "OnnxRuntime inited\n");
    return 0;
}

// One run on the staged pair; RAFT lets the library make a new output each
// time, IRR-PWC has it write into the outputs of its first run again.
void FlowOnnxruntime::runPair(size_t outputs)
{
    // Results of the previous run end here: a RAFT flow must be copied out before the next call.
    // Slot 1 needs no release for RAFT, which never fills it.
    ortsupport::releaseValue(d->api, d->input);
    if (raft)
        ortsupport::releaseValue(d->api, d->outputs[0]);
    // A copy, so the model's recorded shape stays as loaded. With {1, 6, -1, -1} at 448 x 1024 the
    // run gets {1, 6, 448, 1024}, which is 2752512 floats, the length of the staging buffer.
    std::vector<int64_t> dims = d->model.inputs[0].dims;
    dims[2] = rows;
    dims[3] = cols;
    ortsupport::run(d->api, tag, d->model, d->staging.data(), d->staging.size(), dims, d->input, outputs, d->outputs);
}

int FlowOnnxruntime::infer(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow)
{
    if (!flowbackend::checkInputs(tag, isInitialised(), first, second, rows, cols, flowbackend::kSizeMessage))
        return -1;
    const size_t plane = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    const size_t half = 3 * plane * sizeof(float);
    float* staging = d->staging.data();
    // Fills planes 0 to 2 from a and 3 to 5 from b, each call overwriting the pair before it. The
    // second image is not packed if the first fails.
    auto stage = [&](const cv::Mat& a, const cv::Mat& b) {
        return packPlanar(a, CV_32F, staging, half) == 0 && packPlanar(b, CV_32F, staging + 3 * plane, half) == 0;
    };
    auto flowOf = [&](OrtValue* value, cv::Mat& flow) {
        // The Mat built on the tensor owns nothing, and copyTo makes the copy that outlives the
        // next run. The const_cast only satisfies the constructor. With 1024 columns, row 2,
        // column 3 reads floats 4102 (x) and 4103 (y).
        const float* data = ortsupport::floatData(d->api, tag, value, 2 * plane);
        cv::Mat(rows, cols, CV_32FC2, const_cast<float*>(data)).copyTo(flow);
    };
    // Writing the caller's images last also lets an output be the same Mat as an input, since RAFT
    // still reads both inputs after its first run.
    cv::Mat forward;
    cv::Mat backward;
    try {
        if (!stage(first, second))
            return -1;
        if (raft) {
            runPair(1);
            flowOf(d->outputs[0], forward);
            stage(second, first);
            runPair(1);
            flowOf(d->outputs[0], backward);
        } else {
            int64 start = cv::getTickCount();
            runPair(2);
            logD(tag, "infer", __LINE__, "run session time: %.4f ms \n", elapsedMs(start));
            start = cv::getTickCount();
            flowOf(d->outputs[0], forward);
            flowOf(d->outputs[1], backward);
            logD(tag, "infer", __LINE__, "get output time: %.4f ms \n", elapsedMs(start));
        }
    } catch (const cv::Exception& error) {
        // cv::Exception derives from std::exception, so this handler must come first or its
        // message would go unlogged.
        logE(tag, "infer", __LINE__, "error message: %s\n", error.what());
        return -1;
    } catch (const std::exception&) {
        return -1; // logged by the status check
    }
    forward.copyTo(forwardFlow);
    backward.copyTo(backwardFlow);
    return 0;
}

// Leaves d allocated but empty, so calling it twice is harmless and init can load another model,
// even of another size.
int FlowOnnxruntime::destroy()
{
    d->release();
    rows = 0;
    cols = 0;
    return 0;
}

} // namespace velmor
