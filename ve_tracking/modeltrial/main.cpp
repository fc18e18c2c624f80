// The studio's model trial: reads a model's bytes from its standard input,
// loads them with the reader named on its command line and runs the network
// once on inputs of their declared shape (open dimensions: 1 for the first,
// the given size for the others, zeros for the values). Writes "ok" on its
// standard output when the model loaded and ran, else one line with the
// cause, and exits. The studio starts it with limits on its memory and time
// (modeltrial.cpp); once it holds the model's bytes it refuses itself any
// other file, a network socket, a program and a change of the file system.
//
//   ve_modeltrial opencv|onnxruntime <optimisation level> <open dimension>
//                 <address space bytes> <processor seconds>
//
// It sets the limits on itself, closes every descriptor but its standard
// ones and ignores a write past its file size limit (it writes no file)
// before it reads a byte of the model.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <csignal>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include <onnxruntime_c_api.h>

#include "ve_tracking/modeltrialwire.h"
#include "ve_tracking/onnxcheck.h"

namespace {

[[noreturn]] void verdict(const std::string& line, int code)
{
    // One line: a reader's message may run over several.
    std::string text = line.substr(0, 1000);
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!text.empty() && (text.back() == ' ' || text.back() == '>'))
        text.pop_back();
    text += "\n";
    ssize_t ignored = ::write(1, text.data(), text.size());
    (void)ignored;
    ::_exit(code);
}

std::string memoryText()
{
    struct rlimit l {};
    if (::getrlimit(RLIMIT_AS, &l) == 0 && l.rlim_cur != RLIM_INFINITY)
        return "its trial load and run need more memory than the " + std::to_string(l.rlim_cur >> 20) + " MB allowed";
    return "its trial load and run need more memory than there is";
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

// The doors the trial shuts on itself (seccomp; filters stack, so a shut
// door stays shut). Best effort: a kernel without seccomp runs the trial
// without them (its limits on descriptors and file size still hold).
enum class Doors {
    // No file written, created or changed, no network socket, no program
    // started: each fails with EACCES. Files may still be read.
    Writing,
    // Nor any file opened at all: nothing but the model's bytes, already read.
    Everything,
};

void shut(Doors doors)
{
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
#if defined(__x86_64__)
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return;
#endif
    constexpr uint32_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    const long refused[] = {
        __NR_openat2, __NR_socket, __NR_execve, __NR_execveat, __NR_unlinkat, __NR_renameat2, __NR_mkdirat,
        __NR_linkat, __NR_symlinkat, __NR_truncate, __NR_fchmodat, __NR_fchownat, __NR_mknodat,
#if defined(__NR_open)
        __NR_creat, __NR_unlink, __NR_rename, __NR_renameat, __NR_mkdir, __NR_rmdir, __NR_link, __NR_symlink,
        __NR_chmod, __NR_chown, __NR_lchown, __NR_mknod,
#endif
    };
    // Opening calls and the argument that holds their flags.
    const std::pair<long, int> opening[] = {
        { __NR_openat, 2 },
#if defined(__NR_open)
        { __NR_open, 1 },
#endif
    };
    const struct sock_filter deny = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES);
    const struct sock_filter loadNumber = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    std::vector<struct sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        loadNumber,
    };
    for (const long nr : refused) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1));
        filter.push_back(deny);
    }
    for (const auto& call : opening) {
        if (doors == Doors::Everything) {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call.first), 0, 1));
            filter.push_back(deny);
            continue;
        }
        // Refused when its flags ask for writing; the number is loaded again
        // for the next test.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call.first), 0, 4));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
            uint32_t(offsetof(struct seccomp_data, args) + sizeof(uint64_t) * size_t(call.second))));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, writing, 0, 1));
        filter.push_back(deny);
        filter.push_back(loadNumber);
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog program = { static_cast<unsigned short>(filter.size()), filter.data() };
    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0);
}

std::vector<int64_t> runShape(std::vector<int64_t> dims, int64_t open)
{
    for (size_t k = 0; k < dims.size(); ++k)
        if (dims[k] < 0)
            dims[k] = k == 0 ? 1 : open;
    return dims;
}

void tryOpenCv(const std::string& bytes, int64_t open)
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
            verdict(memoryText(), 3);
        verdict(std::string("OpenCV's reader refuses it: ") + e.what(), 1);
    } catch (const std::exception& e) {
        verdict(std::string("OpenCV's reader refuses it: ") + e.what(), 1);
    }
    if (net.empty())
        verdict("OpenCV's reader gives an empty network", 1);
    try {
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        for (const auto& in : velmor::sotTracker::declaredInputs(bytes.data(), bytes.size())) {
            const std::vector<int64_t> shape = runShape(in.dims, open);
            std::vector<int> sizes(shape.begin(), shape.end());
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
            verdict(memoryText(), 3);
        verdict(std::string("OpenCV cannot run it: ") + e.what(), 1);
    } catch (const std::exception& e) {
        verdict(std::string("OpenCV cannot run it: ") + e.what(), 1);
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
            verdict(memoryText() + " (" + message.substr(0, 300) + ")", 3);
        verdict(std::string("ONNX Runtime ") + what + ": " + message.substr(0, 600), 1);
    }
};

void tryOnnxRuntime(const std::string& bytes, int optimisation, int64_t open)
{
    Ort ort;
    const OrtApiBase* base = OrtGetApiBase();
    ort.api = base ? base->GetApi(16) : nullptr;
    if (!ort.api)
        verdict("ONNX Runtime has no interface of version 16", 2);
    const OrtApi* api = ort.api;
    OrtEnv* env = nullptr;
    ort.check(api->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "ModelTrial", &env), "cannot start");
    ort.check(api->DisableTelemetryEvents(env), "cannot start");
    // The library sets itself up as its environment starts, reading system
    // files; the doors shut after that, before the model.
    shut(Doors::Everything);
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
    std::vector<OrtValue*> inputs(inputCount, nullptr), outputs(outputCount, nullptr);
    std::vector<std::vector<char>> buffers(inputCount);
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
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        size_t rank = 0;
        ort.check(api->GetTensorElementType(tensor, &type), "cannot describe it");
        ort.check(api->GetDimensionsCount(tensor, &rank), "cannot describe it");
        std::vector<int64_t> dims(rank);
        if (rank > 0)
            ort.check(api->GetDimensions(tensor, dims.data(), rank), "cannot describe it");
        dims = runShape(dims, open);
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
        api->ReleaseTypeInfo(info);
    }
    for (size_t i = 0; i < outputCount; ++i)
        ort.check(api->SessionGetOutputName(session, i, allocator, &outputNames[i]), "cannot describe it");
    ort.check(api->Run(session, nullptr, inputNames.data(), inputs.data(), inputCount, outputNames.data(),
                  outputCount, outputs.data()),
        "cannot run it");
}

// One trial, in this process: the model's bytes on standard input, the
// verdict on standard output. Ends the process.
[[noreturn]] void trial(const std::string& reader, int optimisation, int64_t open, rlim_t space, rlim_t seconds)
{
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 65536; ++fd)
            ::close(fd);
    const struct rlimit spaceLimit = { space, space };
    const struct rlimit cpuLimit = { seconds, seconds + 1 };
    const struct rlimit nothing = { 0, 0 };
    const struct rlimit files = { 64, 64 };
    if (space == 0 || ::setrlimit(RLIMIT_AS, &spaceLimit) != 0 || ::setrlimit(RLIMIT_CPU, &cpuLimit) != 0)
        verdict("the trial cannot set its limits", 2);
    ::setrlimit(RLIMIT_CORE, &nothing);
    ::setrlimit(RLIMIT_FSIZE, &nothing);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::signal(SIGXFSZ, SIG_IGN);
    std::string bytes;
    try {
        if (!readAll(bytes))
            verdict("the trial cannot read the model", 2);
        std::string reason;
        if (!velmor::sotTracker::checkOnnxModel(bytes.data(), bytes.size(), reason))
            verdict(reason, 1);
        shut(Doors::Writing);
        if (reader == "opencv") {
            shut(Doors::Everything);
            tryOpenCv(bytes, open);
        } else if (reader == "onnxruntime") {
            tryOnnxRuntime(bytes, optimisation, open); // shuts every door once the library is up
        } else {
            verdict("unknown reader " + reader, 2);
        }
    } catch (const std::bad_alloc&) {
        verdict(memoryText(), 3);
    } catch (const std::exception& e) {
        verdict(std::string("the trial failed: ") + e.what(), 1);
    }
    verdict("ok", 0);
}

// Serving trials: the studio's requests come on standard input, a socket of
// whole messages (modeltrial.h's TrialRequest with the model's descriptor),
// and each is tried in a child forked from this process, whose libraries are
// loaded once; the reply (TrialReply) goes back on the same socket. This
// process starts no thread and touches no model: it forks, waits for the
// child within the request's deadline (killing it past it) and reports.
// It ends when the studio closes the socket or ends.
int serve()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 0;
    ::signal(SIGPIPE, SIG_IGN);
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
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0); // a group of its own, all of it killed past its time
            ::dup2(modelFd, 0);
            ::dup2(report[1], 1);
            const std::string reader = request.reader == 0 ? "opencv" : "onnxruntime";
            trial(reader, request.optimisation, request.open, rlim_t(request.addressSpace),
                rlim_t(std::max<int64_t>(1, request.seconds)));
        }
        ::close(modelFd);
        ::close(report[1]);
        std::string text;
        bool timedOut = false;
        int status = 0;
        if (child < 0) {
            reply.status = -1;
        } else {
            velmor::modeltrial::collect(child, report[0], std::chrono::milliseconds(request.deadlineMs), text,
                timedOut, status);
            reply.status = 0;
            reply.waitStatus = status;
            reply.timedOut = timedOut ? 1 : 0;
        }
        ::close(report[0]);
        if (!velmor::modeltrial::sendReply(0, reply, text))
            return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "serve")
        return serve();
    if (argc != 6)
        verdict("usage: ve_modeltrial serve | opencv|onnxruntime <optimisation level> <open dimension> "
                "<address space bytes> <processor seconds>",
            2);
    const std::string reader = argv[1];
    const int optimisation = std::atoi(argv[2]);
    const int64_t open = std::max(1L, std::atol(argv[3]));
    const rlim_t space = rlim_t(std::strtoull(argv[4], nullptr, 10));
    const rlim_t seconds = rlim_t(std::max(1L, std::atol(argv[5])));
    trial(reader, optimisation, open, space, seconds);
}
