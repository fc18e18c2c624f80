#include "ve_tracking/modeltrial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>

#include "base/velog.h"
#include "ve_tracking/modeltrialwire.h"

namespace velmor {
namespace modeltrial {

namespace {

constexpr const char* kModule = "ModelTrial";
constexpr const char* kProgramName = "ve_modeltrial";

std::mutex mutex; // guards what follows
Limits current;
std::string programSet;
std::map<std::string, std::string> verdicts; // key -> empty when passed, else the cause
constexpr size_t kMaxVerdicts = 16384;
std::atomic<int> started { 0 };

bool executable(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string besideThisProgram()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1) + kProgramName;
}

std::string keyOf(const void* data, size_t size, const Request& request, const std::string& runs)
{
    const Reader reader = request.reader;
    const int optimisation = request.optimisation;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // In pieces: addData takes an int length.
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(size - done, size_t(1) << 30);
        hash.addData(p + done, int(n));
        done += n;
    }
    return hash.result().toHex().toStdString() + (reader == Reader::OpenCv ? " opencv" : " onnxruntime ")
        + std::to_string(optimisation) + " " + runs + " " + std::to_string(request.budget.memory) + " "
        + std::to_string(request.budget.processor.count());
}

// The model's bytes in an anonymous memory file, for the trial's input.
int memoryFileOf(const void* data, size_t size)
{
    const int fd = int(::syscall(SYS_memfd_create, "model", 1u /* MFD_CLOEXEC */));
    if (fd < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += size_t(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

long long secondsOf(const Limits& limits)
{
    return (limits.time.count() + 999) / 1000;
}

// Starts `program` with `argv` (its own process group, default signals, a
// minimal environment), its standard input `in`, its standard output `out`
// (/dev/null when -1), its standard error /dev/null, and no other
// descriptor; -1 (errno set) when it cannot.
pid_t spawn(const std::string& program, const char* const* argv, int in, int out)
{
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = devNull >= 0 ? devNull : (out >= 0 ? out : in);
    if (out < 0)
        out = err;
    const char* envp[] = { "MALLOC_ARENA_MAX=1", "OMP_NUM_THREADS=1", "OPENCV_FOR_THREADS_NUM=1", "LC_ALL=C",
        "HOME=/nonexistent", nullptr };
    // Spawned without copying the studio's address space; the program sets
    // its limits before it reads a byte.
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_adddup2(&files, in, 0);
    ::posix_spawn_file_actions_adddup2(&files, out, 1);
    ::posix_spawn_file_actions_adddup2(&files, err, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // No other descriptor of the studio reaches the program, not even while
    // its libraries start.
    ::posix_spawn_file_actions_addclosefrom_np(&files, 3);
#endif
    ::posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    ::sigemptyset(&none);
    ::sigfillset(&defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &files, &attributes, const_cast<char* const*>(argv),
        const_cast<char* const*>(envp));
    ::posix_spawn_file_actions_destroy(&files);
    ::posix_spawnattr_destroy(&attributes);
    if (devNull >= 0)
        ::close(devNull);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    return pid;
}

struct Outcome {
    bool started = false;
    bool timedOut = false;
    int status = 0;
    std::string report;
};

// How long past its processor time a trial may take on the clock: its own
// processor limit ends it, the deadline a child that waits instead.
std::chrono::milliseconds deadlineOf(const Limits& limits)
{
    return limits.time + std::chrono::milliseconds(2000);
}

// Starts the program on the model and waits for it, at most its deadline;
// a trial past it is killed and reaped.
Outcome runTrial(const std::string& program, int modelFd, Reader reader, int optimisation, const std::string& runs,
    const Limits& limits)
{
    Outcome out;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return out;
    const std::string readerArg = reader == Reader::OpenCv ? "opencv" : "onnxruntime";
    const std::string optArg = std::to_string(optimisation);
    const std::string openArg = std::to_string(kOpenDimension);
    const std::string spaceArg = std::to_string(limits.addressSpace);
    const std::string secondsArg = std::to_string(secondsOf(limits));
    const char* argv[] = { program.c_str(), readerArg.c_str(), optArg.c_str(), openArg.c_str(), spaceArg.c_str(),
        secondsArg.c_str(), runs.c_str(), nullptr };
    const pid_t pid = spawn(program, argv, modelFd, pipeFds[1]);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return out;
    }
    out.started = true;
    ++started;
    collect(pid, pipeFds[0], deadlineOf(limits), out.report, out.timedOut, out.status);
    ::close(pipeFds[0]);
    return out;
}

// The program serving trials ("ve_modeltrial serve"): started once, it
// forks each trial from itself, so that its libraries are loaded once and
// not for every model. Trials through it are one at a time.
struct Server {
    std::mutex mutex; // one trial at a time; guards what follows
    std::string program;
    pid_t pid = -1;
    int socket = -1;

    void stop()
    {
        if (socket >= 0)
            ::close(socket);
        socket = -1;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
    }

    bool start(const std::string& path)
    {
        stop();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        const char* argv[] = { path.c_str(), "serve", nullptr };
        pid = spawn(path, argv, pair[1], -1);
        ::close(pair[1]);
        if (pid < 0) {
            ::close(pair[0]);
            return false;
        }
        socket = pair[0];
        program = path;
        return true;
    }

    // The trial through the server, started anew when it is not running (or
    // is of another program); false when it cannot be had, the server then
    // stopped.
    bool run(const std::string& path, int modelFd, Reader reader, int optimisation, const std::string& runs,
        const Limits& limits, Outcome& out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        TrialRequest request;
        request.reader = reader == Reader::OpenCv ? 0 : 1;
        request.optimisation = optimisation;
        request.open = kOpenDimension;
        request.addressSpace = limits.addressSpace;
        request.seconds = secondsOf(limits);
        request.deadlineMs = deadlineOf(limits).count();
        std::memcpy(request.runs, runs.c_str(), std::min(runs.size() + 1, sizeof request.runs));
        // A server that has ended since (its starting thread gone, say) is
        // started again, once. Past its own deadline and a margin more, the
        // server is taken for hung.
        TrialReply reply;
        bool answered = false;
        for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
            if ((socket < 0 || path != program) && !start(path))
                return false;
            const int got = sendRequest(socket, request, modelFd)
                ? receiveReply(socket, deadlineOf(limits) + std::chrono::milliseconds(5000), reply, out.report)
                : -1;
            answered = got == 1 && reply.status == 0;
            if (!answered)
                stop();
            if (got == 0)
                return false;
        }
        if (!answered)
            return false;
        out.started = true;
        out.timedOut = reply.timedOut != 0;
        out.status = reply.waitStatus;
        ++started;
        return true;
    }
};

Server& server()
{
    static Server* s = new Server; // left to the end of the process, as the server is
    return *s;
}

std::string firstLine(const std::string& text)
{
    const size_t end = text.find('\n');
    return text.substr(0, end);
}

// The verdict of a finished trial: empty when it passed, else its cause.
std::string verdictOf(const Outcome& o, const Limits& limits)
{
    const std::string seconds = std::to_string(secondsOf(limits));
    if (o.timedOut)
        return "its trial load and run took longer than " + seconds + " s";
    if (WIFSIGNALED(o.status)) {
        const int sig = WTERMSIG(o.status);
        if (sig == SIGXCPU || sig == SIGKILL)
            return "its trial load and run took longer than " + seconds + " s of processor time";
        return "the reader crashed on it in the trial (signal " + std::to_string(sig) + ", " + ::strsignal(sig) + ")";
    }
    const int code = WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1;
    if (code == 0 && firstLine(o.report) == "ok")
        return {};
    if (code == 127)
        return "the model trial program could not be started";
    const std::string said = firstLine(o.report);
    if (said.empty())
        return "its trial ended without a verdict (exit code " + std::to_string(code) + ")";
    return said;
}

long long mbOf(size_t bytes)
{
    return (long long)((bytes + (size_t(1) << 20) - 1) >> 20);
}

// " (at img_x 1 x 3 x 320 x 320; in0 ...)", or " (at the sizes it declares)".
std::string runsText(const Request& request)
{
    std::string text;
    for (const Run& run : request.runs)
        text += (text.empty() ? "" : "; ") + runText(run);
    return " (at " + (text.empty() ? std::string("the sizes it declares") : text) + ")";
}

// Why a model that passed its trial is refused for what the trial took, or
// empty when it kept to its budget.
std::string overBudget(const Measure& taken, const Request& request)
{
    if (!taken.taken)
        return "its trial said nothing of the memory and time it took";
    if (taken.memory > request.budget.memory)
        return "its trial load and run took " + std::to_string(mbOf(taken.memory)) + " MB, more than the "
            + std::to_string(mbOf(request.budget.memory)) + " MB this network may take" + runsText(request);
    if (request.budget.processor.count() > 0 && taken.processor > request.budget.processor)
        return "its trial load and run took " + std::to_string(taken.processor.count())
            + " ms of processor time, more than the " + std::to_string(request.budget.processor.count())
            + " ms this network may take" + runsText(request);
    return {};
}

} // namespace

Limits limits()
{
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void setLimits(const Limits& l)
{
    std::lock_guard<std::mutex> lock(mutex);
    current = l;
}

std::string programPath()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!programSet.empty())
            return programSet;
    }
    const std::string beside = besideThisProgram();
    if (executable(beside))
        return beside;
#ifdef VE_MODEL_TRIAL_BUILT
    if (executable(VE_MODEL_TRIAL_BUILT))
        return VE_MODEL_TRIAL_BUILT;
#endif
    return {};
}

void setProgramPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    programSet = path;
}

bool tryModel(const void* data, size_t size, Reader reader, int optimisation, std::string& reason)
{
    Request request;
    request.reader = reader;
    request.optimisation = optimisation;
    return tryModel(data, size, request, reason);
}

bool tryModel(const void* data, size_t size, const Request& request, std::string& reason, Measure* measured)
{
    reason.clear();
    if (measured)
        *measured = Measure();
    if (!data || size == 0) {
        reason = "the model is empty";
        return false;
    }
    const Reader reader = request.reader;
    const int optimisation = request.optimisation;
    // The sizes go to the trial as text; what the trial could not read back
    // is refused here (a caller's fault, not the model's: not kept).
    const std::string runs = encodeRuns(request.runs);
    {
        std::vector<Run> decoded;
        std::string wrong;
        if (!decodeRuns(runs, decoded, wrong)) {
            reason = "the sizes to try the model at cannot be tried: " + wrong;
            logE(kModule, "tryModel", __LINE__, "%s\n", reason.c_str());
            return false;
        }
    }
    const std::string key = keyOf(data, size, request, runs);
    Limits l;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto kept = verdicts.find(key);
        if (kept != verdicts.end()) {
            reason = kept->second;
            return reason.empty();
        }
        l = current;
    }
    const std::string program = programPath();
    if (program.empty()) {
        reason = std::string("the model trial program \"") + kProgramName + "\" is missing";
        logE(kModule, "tryModel", __LINE__, "%s\n", reason.c_str());
        return false; // not kept: the program may be installed later
    }
    const int fd = memoryFileOf(data, size);
    if (fd < 0) {
        reason = std::string("the model cannot be handed to its trial: ") + std::strerror(errno);
        logE(kModule, "tryModel", __LINE__, "%s\n", reason.c_str());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    Outcome o;
    if (!server().run(program, fd, reader, optimisation, runs, l, o))
        o = runTrial(program, fd, reader, optimisation, runs, l); // a program of its own when no server can be had
    ::close(fd);
    if (!o.started) {
        reason = std::string("the model trial cannot be started: ") + std::strerror(errno);
        logE(kModule, "tryModel", __LINE__, "%s\n", reason.c_str());
        return false;
    }
    reason = verdictOf(o, l);
    const Measure taken = measureOf(o.report);
    if (measured)
        *measured = taken;
    if (reason.empty())
        reason = overBudget(taken, request);
    const long long ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string figures = taken.taken ? std::to_string(mbOf(taken.memory)) + " MB, "
            + std::to_string(taken.processor.count()) + " ms of processor time"
                                            : std::string("nothing measured");
    if (reason.empty())
        logI(kModule, "tryModel", __LINE__, "the model (%zu bytes) passed its trial in %lld ms (%s)\n", size, ms,
            figures.c_str());
    else
        logW(kModule, "tryModel", __LINE__, "the model (%zu bytes) is refused after its trial (%lld ms, %s): %s\n",
            size, ms, figures.c_str(), reason.c_str());
    // Kept unless the program could not run at all.
    if (!(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 127)) {
        std::lock_guard<std::mutex> lock(mutex);
        // Bounded: past the most kept, an earlier verdict makes room (that
        // model is tried again should it come back).
        if (verdicts.size() >= kMaxVerdicts)
            verdicts.erase(verdicts.begin());
        verdicts[key] = reason;
    }
    return reason.empty();
}

int trialsStarted()
{
    return started.load();
}

int servingProcess()
{
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pid;
}

} // namespace modeltrial
} // namespace velmor
