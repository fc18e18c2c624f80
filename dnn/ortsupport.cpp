#include "dnn/ortsupport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include <QThread>

// Only the exception type is taken from the C++ header; the back ends call
// the function table of kApiVersion themselves.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include "base/velog.h"
#include "dnn/cpuwork.h"
#include "dnn/runlimit.h"
#include "ve_tracking/modeltrial.h"
#include "ve_tracking/modeltrialwire.h"
#include "ve_tracking/onnxcheck.h"

namespace velmor {
namespace ortsupport {

namespace {

std::atomic<size_t> runLimit { 0 };

constexpr std::chrono::milliseconds kDefaultRunTime { 120000 };
// The limit holds for an input of up to this many values (a 5.6 MP colour
// image); a larger input has proportionally more time.
constexpr size_t kValuesPerLimit = size_t(1) << 24;
std::atomic<long long> runTimeMs { 0 };

// The runs in progress, each with the options that can end it, and the
// thread that ends those past their time (started with the first run). A run leaves the list before its
// options are released, so the thread never touches released options.
class RunWatch {
public:
    struct Run {
        const OrtApi* api;
        OrtRunOptions* options;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::milliseconds limit;
        const QThread* thread; // the thread the run is on
        const char* endedBy = nullptr; // why it was ended; null while it runs
    };
    using Handle = std::list<Run>::iterator;

    Handle add(const OrtApi* api, OrtRunOptions* options, std::chrono::milliseconds limit)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!watching) {
            std::thread([this] { watch(); }).detach();
            watching = true;
        }
        const Handle h = runs.insert(
            runs.end(), { api, options, std::chrono::steady_clock::now() + limit, limit, QThread::currentThread() });
        wake.notify_all();
        return h;
    }

    // Takes the run out of the list; what ended it, or null.
    const char* remove(Handle h)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const char* endedBy = h->endedBy;
        runs.erase(h);
        return endedBy;
    }

    void endOn(const QThread* thread, const char* why)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Run& r : runs)
            if (r.thread == thread)
                end(r, why);
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(runs.size());
    }

private:
    static void end(Run& r, const char* why)
    {
        if (r.endedBy)
            return;
        r.endedBy = why;
        OrtStatus* status = r.api->RunOptionsSetTerminate(r.options);
        if (status)
            r.api->ReleaseStatus(status);
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            auto next = std::chrono::steady_clock::time_point::max();
            const auto now = std::chrono::steady_clock::now();
            for (Run& r : runs) {
                if (r.endedBy)
                    continue;
                if (r.deadline <= now)
                    end(r, "its time");
                else
                    next = std::min(next, r.deadline);
            }
            if (next == std::chrono::steady_clock::time_point::max())
                wake.wait(lock);
            else
                wake.wait_until(lock, next);
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::list<Run> runs;
    bool watching = false;
};

// Made once and kept for the life of the process, with its thread: nothing
// of it runs while the process exits.
RunWatch& runWatch()
{
    static RunWatch* const watch = new RunWatch;
    return *watch;
}

// Releases a type description on every way out.
struct TypeInfoGuard {
    const OrtApi* api;
    OrtTypeInfo* info = nullptr;
    ~TypeInfoGuard()
    {
        if (info)
            api->ReleaseTypeInfo(info);
    }
};

struct ShapeInfoGuard {
    const OrtApi* api;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    ~ShapeInfoGuard()
    {
        if (info)
            api->ReleaseTensorTypeAndShapeInfo(info);
    }
};

TensorInfo describe(const OrtApi* api, const char* module, OrtTypeInfo* typeInfo)
{
    TensorInfo out;
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    checkStatus(api, api->CastTypeInfoToTensorInfo(typeInfo, &tensor), module);
    if (!tensor)
        return out; // not a tensor (a sequence or a map): type 0, no dimensions
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    checkStatus(api, api->GetTensorElementType(tensor, &type), module);
    out.type = static_cast<int32_t>(type);
    size_t rank = 0;
    checkStatus(api, api->GetDimensionsCount(tensor, &rank), module);
    out.dims.resize(rank);
    if (rank > 0)
        checkStatus(api, api->GetDimensions(tensor, out.dims.data(), rank), module);
    return out;
}

// The names and descriptions of a session's inputs or outputs, through the
// table's functions for them.
template <typename Count, typename Name, typename Type>
void describeAll(const OrtApi* api, const char* module, Count count, Name name, Type type, OrtAllocator* allocator,
    const OrtSession* session, std::vector<char*>& names, std::vector<TensorInfo>& infos)
{
    size_t n = 0;
    checkStatus(api, count(session, &n), module);
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char* text = nullptr;
        checkStatus(api, name(session, i, allocator, &text), module);
        names.push_back(text);
        TypeInfoGuard info { api };
        checkStatus(api, type(session, i, &info.info), module);
        infos.push_back(describe(api, module, info.info));
    }
}

std::string dimsText(const std::vector<int64_t>& dims)
{
    std::string text;
    for (size_t k = 0; k < dims.size(); ++k)
        text += (k ? " x " : "") + std::to_string(dims[k]);
    return text.empty() ? "a scalar" : text;
}

} // namespace

const OrtApi* api()
{
    const OrtApiBase* base = OrtGetApiBase();
    return base ? base->GetApi(kApiVersion) : nullptr;
}

size_t maxModelBytes()
{
    return sotTracker::kMaxOnnxModelBytes;
}

namespace {

// Reports a failure as the status check does and throws it.
[[noreturn]] void fail(std::string message, const char* module)
{
    if (module)
        logE(module, "checkStatus", __LINE__, "error message: %s\n", message.c_str());
    else
        std::cerr << message << std::endl;
    throw Ort::Exception(std::move(message), ORT_EP_FAIL);
}

} // namespace

void checkStatus(const OrtApi* api, OrtStatus* status, const char* module)
{
    if (!status)
        return;
    std::string message = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    fail(std::move(message), module);
}

modeltrial::Request trialRequest(const void* data, size_t size, GraphOptimizationLevel optimisation,
    const std::vector<Picture>& pictures, const modeltrial::Budget& budget)
{
    modeltrial::Request request;
    request.reader = modeltrial::Reader::OnnxRuntime;
    request.optimisation = int(optimisation);
    request.budget = budget;
    const std::vector<sotTracker::DeclaredInput> inputs = sotTracker::declaredInputs(data, size);
    if (inputs.empty())
        return request;
    for (const Picture& picture : pictures) {
        std::vector<int64_t> dims = inputs[0].dims;
        for (size_t k = 0; k < dims.size(); ++k)
            if (dims[k] < 0)
                dims[k] = k == 0 ? 1 : k == 2 ? picture.rows : k == 3 ? picture.cols : modeltrial::kOpenDimension;
        // A shape no run can have (a scalar, a dimension of no size) is
        // tried as the model declares it; the session refuses it anyway.
        const bool runnable = !dims.empty() && dims.size() <= modeltrial::kMaxRunRank
            && std::all_of(dims.begin(), dims.end(), [](int64_t d) { return d >= 1; });
        if (!runnable) {
            request.runs.clear();
            return request;
        }
        const bool tried = std::any_of(request.runs.begin(), request.runs.end(),
            [&dims](const modeltrial::Run& run) { return run[0].dims == dims; });
        if (!tried && request.runs.size() < modeltrial::kMaxRuns)
            request.runs.push_back({ { "", dims } });
    }
    return request;
}

modeltrial::Request trialRequest(const void* data, size_t size, GraphOptimizationLevel optimisation, int64_t rows,
    int64_t cols, const modeltrial::Budget& budget)
{
    return trialRequest(data, size, optimisation, { Picture { rows, cols } }, budget);
}

bool checkModelBytes(const void* data, size_t size, GraphOptimizationLevel optimisation,
    const std::vector<Picture>& pictures, const modeltrial::Budget& budget, std::string& reason,
    std::vector<std::vector<int64_t>>* tried)
{
    // The check bounds the size itself (maxModelBytes) before it walks the
    // bytes; the trial loads and runs the model apart from the studio, as
    // the session will be set up and at each picture it will be given.
    if (!sotTracker::checkOnnxModel(data, size, reason))
        return false;
    const modeltrial::Request request = trialRequest(data, size, optimisation, pictures, budget);
    if (tried) {
        tried->clear();
        for (const modeltrial::Run& run : request.runs)
            tried->push_back(run[0].dims);
    }
    return modeltrial::tryModel(data, size, request, reason);
}

bool checkModelBytes(const void* data, size_t size, GraphOptimizationLevel optimisation, int64_t rows, int64_t cols,
    const modeltrial::Budget& budget, std::string& reason, std::vector<int64_t>* tried)
{
    std::vector<std::vector<int64_t>> runs;
    const bool usable = checkModelBytes(
        data, size, optimisation, { Picture { rows, cols } }, budget, reason, tried ? &runs : nullptr);
    if (tried)
        *tried = runs.empty() ? std::vector<int64_t>() : runs[0];
    return usable;
}

void Session::release(const OrtApi* api)
{
    if (!api)
        return;
    OrtAllocator* allocator = nullptr;
    OrtStatus* status = api->GetAllocatorWithDefaultOptions(&allocator);
    if (status)
        api->ReleaseStatus(status);
    for (std::vector<char*>* names : { &inputNames, &outputNames }) {
        for (char* name : *names)
            if (allocator && name)
                api->ReleaseStatus(api->AllocatorFree(allocator, name));
        names->clear();
    }
    inputs.clear();
    outputs.clear();
    if (options)
        api->ReleaseSessionOptions(options);
    if (session)
        api->ReleaseSession(session);
    if (env)
        api->ReleaseEnv(env);
    options = nullptr;
    session = nullptr;
    env = nullptr;
}

size_t runMemoryLimit()
{
    const size_t set = runLimit.load();
    if (set != 0)
        return set;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return size_t(4) << 30;
    return static_cast<size_t>(pages) / 2 * static_cast<size_t>(pageSize);
}

void setRunMemoryLimit(size_t bytes)
{
    runLimit.store(bytes);
}

namespace {

// The library's usage reporting, which DisableTelemetryEvents leaves on: at
// its first environment it writes a store of events, a device id and a
// session file (under the home folder's .cache and the temporary folder,
// the last opened through any link of its fixed name) and reads the
// machine's id, the system's name and the program's command line. The
// variable turns all of it off before it starts. Set while the process
// starts, before any thread that could read the environment at the same
// time.
constexpr const char* kNoReporting = "ORT_DISABLE_TELEMETRY";

bool reportingOff()
{
    const char* value = ::getenv(kNoReporting);
    return value && std::string(value) == "1";
}

const bool reportingTurnedOff = [] { return ::setenv(kNoReporting, "1", 1) == 0; }();

} // namespace

namespace {

// Held while a session is made: the arena registered then is the one it
// takes.
std::mutex& arenaMutex()
{
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

// Registers, as the environment's arena, a new one bounded to `bytes`
// (after taking away the one registered, if `replace`); the status of the
// failure, or null.
OrtStatus* registerArena(const OrtApi* api, OrtEnv* env, size_t bytes, bool replace)
{
    OrtMemoryInfo* memory = nullptr;
    OrtArenaCfg* arena = nullptr;
    OrtStatus* status = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory);
    if (!status && replace) {
        if (OrtStatus* none = api->UnregisterAllocator(env, memory))
            api->ReleaseStatus(none); // none was registered
    }
    if (!status) {
        const char* const keys[] = { "max_mem", "arena_extend_strategy" };
        const size_t values[] = { bytes, 1 }; // extend by what is asked for
        status = api->CreateArenaCfgV2(keys, values, 2, &arena);
    }
    if (!status)
        status = api->CreateAndRegisterAllocator(env, memory, arena);
    if (arena)
        api->ReleaseArenaCfg(arena);
    if (memory)
        api->ReleaseMemoryInfo(memory);
    return status;
}

// Makes the session with an arena of its own, bounded to `bytes`.
void createWithOwnArena(
    const OrtApi* api, const char* module, Session& out, const void* data, size_t size, size_t bytes)
{
    // The session keeps the arena registered while it is made; sessions
    // made after it take a shared one again (those made before keep theirs).
    std::lock_guard<std::mutex> lock(arenaMutex());
    checkStatus(api, registerArena(api, out.env, bytes, true), module);
    OrtStatus* made = api->CreateSessionFromArray(out.env, data, size, out.options, &out.session);
    OrtStatus* shared = registerArena(api, out.env, runMemoryLimit(), true);
    if (made && shared)
        api->ReleaseStatus(shared);
    checkStatus(api, made, module);
    checkStatus(api, shared, module);
}

} // namespace

OrtEnv* createEnvironment(const OrtApi* api, const char* module, const char* logId)
{
    // No environment starts with the library's usage reporting on: should the
    // variable have been taken away since the process started, it is set
    // again (or the environment is not made).
    (void)reportingTurnedOff;
    if (!reportingOff() && ::setenv(kNoReporting, "1", 1) != 0)
        fail("the library's usage reporting cannot be turned off", module);
    OrtEnv* env = nullptr;
    checkStatus(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, logId, &env), module);
    OrtStatus* telemetry = api->DisableTelemetryEvents(env);
    if (telemetry) {
        api->ReleaseEnv(env);
        checkStatus(api, telemetry, module);
    }
    // The bounded arena, once per environment: a second session of the
    // same environment finds it registered.
    OrtStatus* status = nullptr;
    {
        std::lock_guard<std::mutex> lock(arenaMutex());
        status = registerArena(api, env, runMemoryLimit(), false);
    }
    if (status && api->GetErrorCode(status) == ORT_INVALID_ARGUMENT
        && std::string(api->GetErrorMessage(status)).find("already") != std::string::npos) {
        api->ReleaseStatus(status);
        status = nullptr;
    }
    if (status)
        api->ReleaseEnv(env);
    checkStatus(api, status, module);
    return env;
}

void open(
    const OrtApi* api, const char* module, const Settings& settings, const void* data, size_t size, Session& out)
{
    out.env = createEnvironment(api, module, settings.logId);
    checkStatus(api, api->CreateSessionOptions(&out.options), module);
    checkStatus(api, api->SetIntraOpNumThreads(out.options, threadsFor(settings.intraOpThreads)), module);
    checkStatus(api, api->SetSessionGraphOptimizationLevel(out.options, settings.optimisation), module);
    if (settings.parallel)
        checkStatus(api, api->SetSessionExecutionMode(out.options, ORT_PARALLEL), module);
    if (settings.disableCpuArena)
        checkStatus(api, api->DisableCpuMemArena(out.options), module);
    // Runs allocate from the environment's bounded arena. Constants are not
    // folded while the model loads: folding would compute them outside the
    // bound, at whatever size the graph declares.
    checkStatus(api, api->AddSessionConfigEntry(out.options, "session.use_env_allocators", "1"), module);
    checkStatus(
        api, api->AddSessionConfigEntry(out.options, "optimization.disable_specified_optimizers", "ConstantFolding"),
        module);
    if (settings.runMemory == 0) {
        std::lock_guard<std::mutex> lock(arenaMutex());
        checkStatus(api, api->CreateSessionFromArray(out.env, data, size, out.options, &out.session), module);
    } else {
        createWithOwnArena(api, module, out, data, size, std::min(settings.runMemory, runMemoryLimit()));
    }

    OrtAllocator* allocator = nullptr;
    checkStatus(api, api->GetAllocatorWithDefaultOptions(&allocator), module);
    describeAll(api, module, api->SessionGetInputCount, api->SessionGetInputName, api->SessionGetInputTypeInfo,
        allocator, out.session, out.inputNames, out.inputs);
    describeAll(api, module, api->SessionGetOutputCount, api->SessionGetOutputName, api->SessionGetOutputTypeInfo,
        allocator, out.session, out.outputNames, out.outputs);
}

bool checkInterface(const Session& session, int64_t channels, size_t outputs, std::string& reason)
{
    if (session.inputs.size() != 1) {
        reason = "the model has " + std::to_string(session.inputs.size()) + " inputs, not 1";
        return false;
    }
    const TensorInfo& in = session.inputs[0];
    const std::string name = session.inputNames[0] ? session.inputNames[0] : "";
    if (in.type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        reason = "input " + name + " holds elements of type " + std::to_string(in.type) + ", not 32-bit floats";
        return false;
    }
    const bool sizeOk = in.dims.size() == 4 && in.dims[2] != 0 && in.dims[2] >= -1 && in.dims[3] != 0
        && in.dims[3] >= -1;
    if (!sizeOk || in.dims[0] != 1 || in.dims[1] != channels) {
        reason = "input " + name + " is " + dimsText(in.dims) + ", not 1 x " + std::to_string(channels)
            + " x rows x columns";
        return false;
    }
    if (session.outputs.size() < outputs) {
        reason = "the model has " + std::to_string(session.outputs.size()) + " outputs, " + std::to_string(outputs)
            + " needed";
        return false;
    }
    for (size_t k = 0; k < outputs; ++k) {
        if (session.outputs[k].type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            reason = std::string("output ") + (session.outputNames[k] ? session.outputNames[k] : "")
                + " holds elements of type " + std::to_string(session.outputs[k].type) + ", not 32-bit floats";
            return false;
        }
    }
    return true;
}

void run(const OrtApi* api, const char* module, const Session& session, float* data, size_t count,
    const std::vector<int64_t>& dims, OrtValue*& input, size_t outputs, OrtValue** results)
{
    OrtMemoryInfo* memory = nullptr;
    checkStatus(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory), module);
    OrtStatus* made = api->CreateTensorWithDataAsOrtValue(memory, data, count * sizeof(float), dims.data(),
        dims.size(), static_cast<ONNXTensorElementDataType>(session.inputs[0].type), &input);
    api->ReleaseMemoryInfo(memory);
    checkStatus(api, made, module);
    const OrtValue* const inputs[] = { input };
    // Every run can be ended: after the time limit, or by a teardown.
    OrtRunOptions* options = nullptr;
    checkStatus(api, api->CreateRunOptions(&options), module);
    const double scale = std::max(1.0, double(count) / double(kValuesPerLimit));
    const std::chrono::milliseconds limit(static_cast<long long>(double(runTimeLimit().count()) * scale));
    const RunWatch::Handle watched = runWatch().add(api, options, limit);
    OrtStatus* status = api->Run(
        session.session, options, session.inputNames.data(), inputs, 1, session.outputNames.data(), outputs, results);
    const char* endedBy = runWatch().remove(watched);
    api->ReleaseRunOptions(options);
    if (status && endedBy) {
        api->ReleaseStatus(status);
        const std::string why = std::string(endedBy) == "its time"
            ? "it took longer than " + std::to_string(limit.count()) + " ms"
            : std::string(endedBy);
        fail("the network's run was ended: " + why, module);
    }
    checkStatus(api, status, module);
}

std::chrono::milliseconds runTimeLimit()
{
    const long long set = runTimeMs.load();
    return set > 0 ? std::chrono::milliseconds(set) : kDefaultRunTime;
}

void setRunTimeLimit(std::chrono::milliseconds limit)
{
    runTimeMs.store(limit.count() > 0 ? limit.count() : 0);
}

void endRunsOn(const QThread* thread)
{
    runWatch().endOn(thread, "its pipeline was closed");
}

int runsInProgress()
{
    return runWatch().count();
}

const float* floatData(const OrtApi* api, const char* module, OrtValue* value, size_t count)
{
    ShapeInfoGuard info { api };
    checkStatus(api, api->GetTensorTypeAndShape(value, &info.info), module);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t elements = 0;
    checkStatus(api, api->GetTensorElementType(info.info, &type), module);
    checkStatus(api, api->GetTensorShapeElementCount(info.info, &elements), module);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || elements != count)
        fail("the network gave " + std::to_string(elements) + " values of type " + std::to_string(static_cast<int>(type))
                + ", expected " + std::to_string(count) + " floats",
            module);
    void* data = nullptr;
    checkStatus(api, api->GetTensorMutableData(value, &data), module);
    return static_cast<const float*>(data);
}

void releaseValue(const OrtApi* api, OrtValue*& value)
{
    if (api && value)
        api->ReleaseValue(value);
    value = nullptr;
}

} // namespace ortsupport
} // namespace velmor
