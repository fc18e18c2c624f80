// The studio's model trial: reads a model's bytes from its standard input,
// loads them with the reader named on its command line and runs the network
// on zeros of the sizes of each of the given runs (modeltrialwire.h's
// encodeRuns), or once on inputs of their declared shape (open dimensions:
// 1 for the first, the given size for the others). Writes "ok" on its
// standard output when the model loaded and ran, else one line with the
// cause, then a line with the memory it took by its own measure (the rise
// of its resident memory since it began: detail only), and exits (its exit
// code says what kind of end it was: modeltrialwire.h's TrialEnd). Before
// all of it, the process that keeps the reader's writes the memory that
// process starts with. The studio starts it with limits on its memory and
// time (modeltrial.cpp) and judges the memory and processor time it took by
// what the system measured of the trial's processes: their peak resident
// memory, less what the reader's started with, and their processor time.
//
//   ve_modeltrial opencv|onnxruntime <optimisation level> <open dimension>
//                 <address space bytes> <processor seconds> [<runs>]
//   ve_modeltrial serve     (trials asked for on a socket, one at a time)
//
// The reader runs in a process of its own (kept by the one started or
// forked for the trial) in new user, PID, IPC, mount and network namespaces
// where the kernel allows them, with its limits set, no descriptor but its
// standard ones, and under two system-call filters of what it may do
// (containment.h): the first while the reader's library starts, the second,
// narrower, before it reads a byte of the model. Neither process can be
// attached to or dumped.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <onnxruntime_c_api.h>

#include "ve_tracking/modeltrial/containment.h"
#include "ve_tracking/modeltrialwire.h"
#include "ve_tracking/onnxcheck.h"

// The size of the last allocation through `new` that could not be had: how
// much a network asked for at once when it ran out of memory.
std::atomic<size_t> failedAllocation { 0 };

namespace {

// The trial's resident memory at its peak when it began, and whether it
// has begun. (Its processor time is counted by whoever reaps it.)
struct rusage startUsage {};
bool measuring = false;
// What the trial is doing: loading the model (empty), or the inputs of the
// run in progress.
std::string stage;

void startMeasuring()
{
    measuring = ::getrusage(RUSAGE_SELF, &startUsage) == 0;
}

[[noreturn]] void verdict(const std::string& line, int code)
{
    // One verdict: a second caller (the load's watch and the trial at the
    // same time) waits for the first to end the process.
    static std::atomic<bool> given { false };
    if (given.exchange(true)) {
        for (;;) {
            const struct timespec second = { 1, 0 };
            ::nanosleep(&second, nullptr);
        }
    }
    // One line: a reader's message may run over several.
    std::string text = line.substr(0, 1000);
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!text.empty() && (text.back() == ' ' || text.back() == '>'))
        text.pop_back();
    text += "\n";
    struct rusage now {};
    if (measuring && ::getrusage(RUSAGE_SELF, &now) == 0) {
        const long grownKb = std::max(0L, now.ru_maxrss - startUsage.ru_maxrss);
        text += velmor::modeltrial::measureLine(size_t(grownKb) * 1024) + "\n";
    }
    ssize_t ignored = ::write(1, text.data(), text.size());
    (void)ignored;
    ::_exit(code);
}

// The processor time the model's load may take (its bytes read, checked and
// loaded by the reader, before its first run): what a user waits for a
// model at most. A load past it (a graph built to take the reader minutes
// to set up) ends the trial.
constexpr long long kLoadSeconds = 5;

long long processorNs()
{
    struct timespec now { };
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The processor time at the start of the load in progress, -1 when none is.
std::atomic<long long> loadStarted { -1 };

// Watches the load from a thread of its own, started before the filters
// (it sleeps, reads the clock and, past the load's time, gives the verdict).
void watchLoads(long long seconds)
{
    std::thread([seconds] {
        for (;;) {
            const struct timespec tick = { 0, 20000000 };
            ::nanosleep(&tick, nullptr);
            const long long started = loadStarted.load();
            if (started >= 0 && processorNs() - started > seconds * 1000000000LL)
                verdict("its trial load took longer than " + std::to_string(seconds) + " s of processor time",
                    velmor::modeltrial::kProcessorTime);
        }
    }).detach();
}

// The first number after "allocate " or "size " in a reader's message: the
// bytes it asked for.
size_t askedIn(const std::string& message)
{
    for (const char* word : { "allocate ", "size " }) {
        const size_t at = message.find(word);
        if (at == std::string::npos)
            continue;
        const char* digits = message.c_str() + at + std::strlen(word);
        if (*digits >= '0' && *digits <= '9')
            return size_t(std::strtoull(digits, nullptr, 10));
    }
    return 0;
}

// Where the trial was and what it asked for: " (at img_x 1 x 3 x 320 x 320,
// 6400 MB asked for at once)".
std::string whereText(size_t asked)
{
    if (asked == 0)
        asked = failedAllocation.load();
    std::string text = stage.empty() ? " (while loading" : " (at " + stage;
    if (asked > 0)
        text += ", " + std::to_string((asked + (1 << 20) - 1) >> 20) + " MB asked for at once";
    return text + ")";
}

std::string memoryText(size_t asked = 0)
{
    struct rlimit l {};
    if (::getrlimit(RLIMIT_AS, &l) == 0 && l.rlim_cur != RLIM_INFINITY)
        return "its trial load and run need more memory than the " + std::to_string(l.rlim_cur >> 20) + " MB allowed"
            + whereText(asked);
    return "its trial load and run need more memory than there is" + whereText(asked);
}

// " (at in0 1 x 3 x 127 x 127)" during a run, empty while loading.
std::string atStage()
{
    return stage.empty() ? std::string() : " (at " + stage + ")";
}

// OpenCV turns an allocation it could not have into its own error, and its
// ONNX reader wraps that in another.
bool outOfMemory(const cv::Exception& e)
{
    return e.code == cv::Error::StsNoMem || std::strstr(e.what(), "Insufficient memory") != nullptr;
}

bool readAll(std::string& bytes)
{
    struct stat st {};
    if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.reserve(size_t(std::min<off_t>(st.st_size, off_t(velmor::sotTracker::kMaxOnnxModelBytes))));
        // From the start: an earlier trial of the same bytes may have read
        // some of them.
        ::lseek(0, 0, SEEK_SET);
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (bytes.size() + size_t(n) > velmor::sotTracker::kMaxOnnxModelBytes)
            return false;
        bytes.append(buffer, size_t(n));
    }
}

using velmor::modeltrial::Run;
using velmor::modeltrial::runShape;

// The runs asked for, or one on the declared shapes of the inputs.
std::vector<Run> runsOf(const std::string& bytes, const std::vector<Run>& asked, int64_t open)
{
    if (!asked.empty())
        return asked;
    Run declared;
    for (const auto& in : velmor::sotTracker::declaredInputs(bytes.data(), bytes.size()))
        declared.push_back({ in.name, runShape(in.dims, open) });
    return { declared };
}

void tryOpenCv(const std::string& bytes, const std::vector<Run>& asked, int64_t open)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(1);
    cv::dnn::Net net;
    try {
        net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        verdict(memoryText(), 3);
    } catch (const cv::Exception& e) {
        if (outOfMemory(e))
            verdict(memoryText(askedIn(e.what())), 3);
        verdict(std::string("OpenCV's reader refuses it: ") + e.what(), 1);
    } catch (const std::exception& e) {
        verdict(std::string("OpenCV's reader refuses it: ") + e.what(), 1);
    }
    if (net.empty())
        verdict("OpenCV's reader gives an empty network", 1);
    loadStarted = -1;
    // Each run as the studio makes it: the inputs it names, then every
    // output.
    for (const Run& run : runsOf(bytes, asked, open)) {
        stage = velmor::modeltrial::runText(run);
        try {
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            for (const auto& in : run) {
                std::vector<int> sizes(in.dims.begin(), in.dims.end());
                if (sizes.empty())
                    sizes.push_back(1);
                net.setInput(cv::Mat(int(sizes.size()), sizes.data(), CV_32F, cv::Scalar(0)), in.name);
            }
            std::vector<cv::Mat> outs;
            net.forward(outs, net.getUnconnectedOutLayersNames());
        } catch (const std::bad_alloc&) {
            verdict(memoryText(), 3);
        } catch (const cv::Exception& e) {
            if (outOfMemory(e))
                verdict(memoryText(askedIn(e.what())), 3);
            verdict(std::string("OpenCV cannot run it") + atStage() + ": " + e.what(), 1);
        } catch (const std::exception& e) {
            verdict(std::string("OpenCV cannot run it") + atStage() + ": " + e.what(), 1);
        }
    }
}

size_t elementBytes(ONNXTensorElementDataType type)
{
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FN:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FNUZ:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2FNUZ:
        return 1;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16:
        return 2;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
        return 4;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64:
        return 8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128:
        return 16;
    default:
        return 0;
    }
}

struct Ort {
    const OrtApi* api = nullptr;
    void check(OrtStatus* status, const char* what)
    {
        if (!status)
            return;
        const std::string message = api->GetErrorMessage(status);
        if (message.find("bad_alloc") != std::string::npos || message.find("allocate") != std::string::npos)
            verdict(memoryText(askedIn(message)) + " (" + message.substr(0, 300) + ")", 3);
        verdict(std::string("ONNX Runtime ") + what + atStage() + ": " + message.substr(0, 600), 1);
    }
};

// One run: each input of the size the run gives it (by name; an empty name
// is the first input), else of its declared shape.
void runOnnxRuntime(Ort& ort, OrtSession* session, const OrtMemoryInfo* memory, OrtAllocator* allocator,
    const std::vector<char*>& inputNames, const std::vector<ONNXTensorElementDataType>& types,
    const std::vector<std::vector<int64_t>>& declared, const std::vector<char*>& outputNames, const Run& run,
    int64_t open)
{
    const OrtApi* api = ort.api;
    const size_t inputCount = inputNames.size();
    std::vector<OrtValue*> inputs(inputCount, nullptr), outputs(outputNames.size(), nullptr);
    std::vector<std::vector<char>> buffers(inputCount);
    Run given;
    for (size_t i = 0; i < inputCount; ++i) {
        std::vector<int64_t> dims = runShape(declared[i], open);
        for (const auto& in : run)
            if (in.name == inputNames[i] || (in.name.empty() && i == 0))
                dims = in.dims;
        given.push_back({ inputNames[i], dims });
    }
    stage = velmor::modeltrial::runText(given);
    for (size_t i = 0; i < inputCount; ++i) {
        const ONNXTensorElementDataType type = types[i];
        const std::vector<int64_t>& dims = given[i].dims;
        uint64_t count = 1;
        for (int64_t d : dims) {
            if (d != 0 && count > (uint64_t(1) << 40) / uint64_t(d))
                verdict(std::string("input ") + inputNames[i] + " declares more elements than memory holds", 3);
            count *= uint64_t(d);
        }
        if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING) {
            ort.check(api->CreateTensorAsOrtValue(allocator, dims.data(), dims.size(), type, &inputs[i]),
                "cannot make an input");
            std::vector<const char*> empty(size_t(count), "");
            ort.check(api->FillStringTensor(inputs[i], empty.data(), empty.size()), "cannot make an input");
        } else {
            const size_t size = elementBytes(type);
            if (size == 0)
                verdict(std::string("input ") + inputNames[i] + " has the element type " + std::to_string(int(type))
                        + ", which the trial cannot make",
                    1);
            buffers[i].assign(size_t(count) * size + 1, 0);
            ort.check(api->CreateTensorWithDataAsOrtValue(memory, buffers[i].data(), size_t(count) * size,
                          dims.data(), dims.size(), type, &inputs[i]),
                "cannot make an input");
        }
    }
    ort.check(api->Run(session, nullptr, inputNames.data(), inputs.data(), inputCount, outputNames.data(),
                  outputNames.size(), outputs.data()),
        "cannot run it");
    for (OrtValue* v : inputs)
        if (v)
            api->ReleaseValue(v);
    for (OrtValue* v : outputs)
        if (v)
            api->ReleaseValue(v);
}

// ONNX Runtime's environment, made while the trial starts: the library
// sets itself up as it starts (reading system files, starting a thread).
OrtEnv* startOnnxRuntime(Ort& ort)
{
    const OrtApiBase* base = OrtGetApiBase();
    ort.api = base ? base->GetApi(16) : nullptr;
    if (!ort.api)
        verdict("ONNX Runtime has no interface of version 16", velmor::modeltrial::kTrialTrouble);
    const auto started = [&](OrtStatus* status) {
        if (status)
            verdict(std::string("ONNX Runtime cannot start: ") + ort.api->GetErrorMessage(status),
                velmor::modeltrial::kTrialTrouble);
    };
    OrtEnv* env = nullptr;
    started(ort.api->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "ModelTrial", &env));
    started(ort.api->DisableTelemetryEvents(env));
    return env;
}

void tryOnnxRuntime(
    Ort& ort, OrtEnv* env, const std::string& bytes, int optimisation, const std::vector<Run>& asked, int64_t open)
{
    const OrtApi* api = ort.api;
    OrtSessionOptions* options = nullptr;
    ort.check(api->CreateSessionOptions(&options), "cannot start");
    ort.check(api->SetIntraOpNumThreads(options, 1), "cannot start");
    ort.check(api->SetInterOpNumThreads(options, 1), "cannot start");
    ort.check(api->SetSessionGraphOptimizationLevel(options, GraphOptimizationLevel(optimisation)), "cannot start");
    // As the studio opens its sessions: constants are not folded at load.
    ort.check(api->AddSessionConfigEntry(options, "optimization.disable_specified_optimizers", "ConstantFolding"),
        "cannot start");
    OrtSession* session = nullptr;
    ort.check(api->CreateSessionFromArray(env, bytes.data(), bytes.size(), options, &session), "refuses it");

    OrtAllocator* allocator = nullptr;
    ort.check(api->GetAllocatorWithDefaultOptions(&allocator), "cannot start");
    size_t inputCount = 0, outputCount = 0;
    ort.check(api->SessionGetInputCount(session, &inputCount), "cannot describe it");
    ort.check(api->SessionGetOutputCount(session, &outputCount), "cannot describe it");
    std::vector<char*> inputNames(inputCount), outputNames(outputCount);
    std::vector<ONNXTensorElementDataType> types(inputCount);
    std::vector<std::vector<int64_t>> declared(inputCount);
    OrtMemoryInfo* memory = nullptr;
    ort.check(api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory), "cannot start");
    for (size_t i = 0; i < inputCount; ++i) {
        ort.check(api->SessionGetInputName(session, i, allocator, &inputNames[i]), "cannot describe it");
        OrtTypeInfo* info = nullptr;
        ort.check(api->SessionGetInputTypeInfo(session, i, &info), "cannot describe it");
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;
        ort.check(api->CastTypeInfoToTensorInfo(info, &tensor), "cannot describe it");
        if (!tensor)
            verdict(std::string("input ") + inputNames[i] + " is no tensor", 1);
        size_t rank = 0;
        ort.check(api->GetTensorElementType(tensor, &types[i]), "cannot describe it");
        ort.check(api->GetDimensionsCount(tensor, &rank), "cannot describe it");
        declared[i].resize(rank);
        if (rank > 0)
            ort.check(api->GetDimensions(tensor, declared[i].data(), rank), "cannot describe it");
        api->ReleaseTypeInfo(info);
    }
    for (size_t i = 0; i < outputCount; ++i)
        ort.check(api->SessionGetOutputName(session, i, allocator, &outputNames[i]), "cannot describe it");
    loadStarted = -1;
    std::vector<Run> runs = asked;
    if (runs.empty())
        runs.emplace_back();
    for (const Run& run : runs)
        runOnnxRuntime(ort, session, memory, allocator, inputNames, types, declared, outputNames, run, open);
}

// What one trial is asked to do.
struct Trial {
    std::string reader; // "opencv" or "onnxruntime"
    int optimisation = 0;
    int64_t open = 1;
    rlim_t space = 0;
    rlim_t seconds = 1;
    std::string runs; // encodeRuns: the runs to make, empty for one on the declared shapes
};

// One trial, in this process: the model's bytes on standard input, the
// verdict on standard output. Ends the process.
[[noreturn]] void trial(const Trial& t, bool isolated)
{
    using velmor::modeltrial::kTrialTrouble;
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 65536; ++fd)
            ::close(fd);
    const struct rlimit spaceLimit = { t.space, t.space };
    const struct rlimit cpuLimit = { t.seconds, t.seconds + 1 };
    const struct rlimit nothing = { 0, 0 };
    const struct rlimit files = { 64, 64 };
    if (t.space == 0 || ::setrlimit(RLIMIT_AS, &spaceLimit) != 0 || ::setrlimit(RLIMIT_CPU, &cpuLimit) != 0)
        verdict("the trial cannot set its limits", kTrialTrouble);
    ::setrlimit(RLIMIT_CORE, &nothing);
    ::setrlimit(RLIMIT_FSIZE, &nothing);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::setrlimit(RLIMIT_MEMLOCK, &nothing);
    ::setrlimit(RLIMIT_MSGQUEUE, &nothing);
    ::prctl(PR_SET_DUMPABLE, 0);
    if (t.reader != "opencv" && t.reader != "onnxruntime")
        verdict("unknown reader " + t.reader, kTrialTrouble);
    std::vector<Run> runs;
    std::string failure;
    if (!velmor::modeltrial::decodeRuns(t.runs, runs, failure))
        verdict("the trial's runs are not well-formed: " + failure, kTrialTrouble);
    // In namespaces of its own, the root it is given once its libraries
    // have started: nothing, so that no path can be looked at.
    const int emptyRoot = isolated ? velmor::modeltrial::prepareEmptyRoot() : -1;
    watchLoads(std::min<long long>(kLoadSeconds, (long long)t.seconds));
    if (!velmor::modeltrial::lockDown(velmor::modeltrial::Stage::SetUp, failure))
        verdict("the trial cannot lock itself down: " + failure, kTrialTrouble);
    // What the model takes is measured from here: the reader's set-up, the
    // model's bytes, its load and its runs.
    startMeasuring();
    std::string bytes;
    try {
        Ort ort;
        OrtEnv* env = t.reader == "onnxruntime" ? startOnnxRuntime(ort) : nullptr;
        // Threads the reader's library starts later are allowed, within
        // reason where the count is the trial's own (in its own user
        // namespace; elsewhere it is the user's whole count).
        if (isolated) {
            const struct rlimit threads = { 64, 64 };
            ::setrlimit(RLIMIT_NPROC, &threads);
        }
        if (emptyRoot >= 0 && !velmor::modeltrial::enterEmptyRoot(emptyRoot))
            verdict("the trial cannot leave the file system", kTrialTrouble);
        if (!velmor::modeltrial::lockDown(velmor::modeltrial::Stage::Model, failure))
            verdict("the trial cannot lock itself down: " + failure, kTrialTrouble);
        // The model's bytes are hostile from their first: read, checked and
        // loaded only under both filters, and within the load's time.
        loadStarted = processorNs();
        if (!readAll(bytes))
            verdict("the trial cannot read the model", kTrialTrouble);
        std::string reason;
        if (!velmor::sotTracker::checkOnnxModel(bytes.data(), bytes.size(), reason))
            verdict(reason, velmor::modeltrial::kRefused);
        if (env)
            tryOnnxRuntime(ort, env, bytes, t.optimisation, runs, t.open);
        else
            tryOpenCv(bytes, runs, t.open);
    } catch (const std::bad_alloc&) {
        verdict(memoryText(), velmor::modeltrial::kNeedsMemory);
    } catch (const std::exception& e) {
        verdict(std::string("the trial failed: ") + e.what(), velmor::modeltrial::kRefused);
    }
    verdict("ok", velmor::modeltrial::kPassed);
}

// The memory a process forked from this one now starts with resident, at
// the least: this one's own pages (RssAnon and RssShmem; a fork maps them
// all, and pages of files only as it touches them). Errs low, so that the
// rise measured from it errs high; 0 when it cannot be read.
size_t residentNow()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096] = {};
    size_t size = 0;
    for (ssize_t n = 1; n > 0 && size + 1 < sizeof text; size += size_t(n)) {
        n = ::read(fd, text + size, sizeof text - 1 - size);
        if (n < 0 && errno == EINTR)
            n = 0;
        if (n <= 0)
            break;
    }
    ::close(fd);
    size_t kb = 0;
    for (const char* field : { "\nRssAnon:", "\nRssShmem:" }) {
        const char* at = std::strstr(text, field);
        if (!at)
            return 0;
        kb += size_t(std::strtoull(at + std::strlen(field), nullptr, 10));
    }
    return kb * 1024;
}

// The trial's process, for its keeper's end of its deadline.
volatile pid_t keptReader = 0;

// Keeps one trial, in the process started or forked for it: makes the
// trial's namespaces where the kernel allows them, starts the trial as their
// first process (its reader's process, which alone holds the model's bytes
// and the report) and ends as it ended, its exit code or its signal, so
// that whoever waits for this process reads the trial's end and, having
// reaped it, its processor time. SIGTERM ends the trial; killing this
// process's group kills the trial with it; the trial ends too when this
// process does.
[[noreturn]] void keep(const Trial& t)
{
    using velmor::modeltrial::kTrialTrouble;
    ::prctl(PR_SET_DUMPABLE, 0);
    const struct rlimit nothing = { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &nothing);
    const bool isolated = velmor::modeltrial::isolate();
    // What the reader's process starts with, before anything of it runs:
    // the memory the trial is judged by is its peak as the kernel saw it
    // (its reaper is given it) less this.
    const std::string start = velmor::modeltrial::startLine(residentNow()) + "\n";
    if (::write(1, start.data(), start.size()) != ssize_t(start.size()))
        verdict(std::string("the trial cannot start: ") + std::strerror(errno), kTrialTrouble);
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0)
        verdict(std::string("the trial cannot start: ") + std::strerror(errno), kTrialTrouble);
    const pid_t reader = ::fork();
    if (reader < 0)
        verdict(std::string("the trial cannot start: ") + std::strerror(errno), kTrialTrouble);
    if (reader == 0) {
        velmor::modeltrial::reportEndingSignals(t.seconds);
        ::close(lifeline[1]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its keeper may have ended before the line above: its end of the
        // lifeline is then closed.
        struct pollfd p = { lifeline[0], POLLIN, 0 };
        if (::poll(&p, 1, 0) != 0)
            ::_exit(kTrialTrouble);
        ::close(lifeline[0]);
        if (isolated)
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        trial(t, isolated);
    }
    ::close(lifeline[0]);
    // Asked to end (its trial past its deadline): the trial is killed, and
    // reaped below as any end of it.
    keptReader = reader;
    struct sigaction ending {};
    ending.sa_handler = [](int) { ::kill(keptReader, SIGKILL); };
    ::sigaction(SIGTERM, &ending, nullptr);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    int status = 0;
    while (::waitpid(reader, &status, 0) < 0) {
        if (errno != EINTR)
            ::_exit(kTrialTrouble);
    }
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(kTrialTrouble);
}

// Serving trials: the studio's requests come on standard input, a socket of
// whole messages (modeltrial.h's TrialRequest with the model's descriptor),
// and each is tried in a child forked from this process, whose libraries are
// loaded once; the reply (TrialReply) goes back on the same socket. This
// process starts no thread and touches no model: it forks, waits for the
// child within the request's deadline (killing it past it) and reports.
// It cannot be attached to or dumped. It ends when the studio closes the
// socket or ends.
int serve()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_DUMPABLE, 0);
    // A trial whose keeper is killed is this process's to reap, not left to
    // the system.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (::getppid() == 1)
        return 0;
    ::signal(SIGPIPE, SIG_IGN);
    velmor::modeltrial::learnSystemCallNames();
    for (;;) {
        velmor::modeltrial::TrialRequest request {};
        int modelFd = -1;
        if (!velmor::modeltrial::receiveRequest(0, request, modelFd))
            return 0;
        velmor::modeltrial::TrialReply reply {};
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(modelFd);
            reply.status = -1;
            if (!velmor::modeltrial::sendReply(0, reply, ""))
                return 0;
            continue;
        }
        const pid_t self = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0); // a group of its own, all of it killed past its time
            // It ends with this process (and its trial with it).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self)
                ::_exit(velmor::modeltrial::kTrialTrouble);
            ::dup2(modelFd, 0);
            ::dup2(report[1], 1);
            Trial t;
            t.reader = request.reader == 0 ? "opencv" : "onnxruntime";
            t.optimisation = request.optimisation;
            t.open = request.open;
            t.space = rlim_t(request.addressSpace);
            t.seconds = rlim_t(std::max<int64_t>(1, request.seconds));
            t.runs = request.runs; // NUL-terminated, as receiveRequest took it
            keep(t);
        }
        if (child > 0)
            ::setpgid(child, child);
        ::close(modelFd);
        ::close(report[1]);
        std::string text;
        bool timedOut = false;
        int status = 0;
        int64_t processorMs = 0;
        int64_t peakKb = 0;
        if (child < 0) {
            reply.status = -1;
        } else {
            velmor::modeltrial::collect(child, report[0], std::chrono::milliseconds(request.deadlineMs), text, timedOut,
                status, processorMs, peakKb);
            reply.status = 0;
            reply.waitStatus = status;
            reply.timedOut = timedOut ? 1 : 0;
            reply.processorMs = processorMs;
            reply.peakKb = peakKb;
        }
        ::close(report[0]);
        if (!velmor::modeltrial::sendReply(0, reply, text))
            return 0;
    }
}

} // namespace

// Replaced for the trial: an allocation that cannot be had is recorded
// (its size said in the verdict) before it fails as usual.
void* operator new(size_t size)
{
    if (void* p = std::malloc(size ? size : 1))
        return p;
    failedAllocation = size;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    // ONNX Runtime's usage reporting (a store under the home folder, a
    // session file in the temporary folder, the machine's identifiers read)
    // is off in this process and in every trial it forks, before the
    // library's first environment.
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    if (argc == 2 && std::string(argv[1]) == "serve")
        return serve();
    if (argc != 6 && argc != 7)
        verdict("usage: ve_modeltrial serve | opencv|onnxruntime <optimisation level> <open dimension> "
                "<address space bytes> <processor seconds> [<runs>]",
            velmor::modeltrial::kTrialTrouble);
    // One trial of its own, kept as the serving process keeps each.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return velmor::modeltrial::kTrialTrouble;
    ::signal(SIGPIPE, SIG_IGN);
    velmor::modeltrial::learnSystemCallNames();
    Trial t;
    t.reader = argv[1];
    t.optimisation = std::atoi(argv[2]);
    t.open = std::max(1L, std::atol(argv[3]));
    t.space = rlim_t(std::strtoull(argv[4], nullptr, 10));
    t.seconds = rlim_t(std::max(1L, std::atol(argv[5])));
    t.runs = argc == 7 ? argv[6] : "";
    keep(t);
}
