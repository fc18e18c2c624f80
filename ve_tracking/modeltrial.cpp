#include "ve_tracking/modeltrial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
constexpr const char* kProgramVariable = "VE_MODEL_TRIAL";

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

// The model's bytes in an anonymous memory file, for the trial's input,
// sealed: no process it is handed to can change them.
int memoryFileOf(const void* data, size_t size)
{
    const int fd = int(::syscall(SYS_memfd_create, "model", 1u /* MFD_CLOEXEC */ | 2u /* MFD_ALLOW_SEALING */));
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
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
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

using Clock = std::chrono::steady_clock;

struct Outcome {
    bool started = false;
    bool answered = true; // false: the trial's program gave no answer by the deadline
    bool timedOut = false; // the trial was killed at its deadline
    int status = 0;
    int64_t processorMs = 0;
    int64_t peakKb = 0; // the peak resident memory of its processes, as the kernel saw it
    std::string report;
};

// The time on the clock a model's trial may take, all of it: its own
// processor limit ends a trial that computes; the deadline one that waits
// instead, a program that does not answer, or one on a machine too busy to
// give it its processor time in twice that.
std::chrono::milliseconds deadlineOf(const Limits& limits)
{
    if (limits.deadline.count() > 0)
        return limits.deadline;
    return limits.time * 2 + std::chrono::milliseconds(2000);
}

// What a serving program is given past the deadline to answer: it kills
// the trial at the deadline, and reaps and reports it.
constexpr std::chrono::milliseconds kReplyMargin { 1000 };

std::chrono::milliseconds leftUntil(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return std::max(std::chrono::milliseconds(0), left);
}

// Starts the program on the model for a trial of its own, the runs on its
// command line, and waits for it until `end`; a trial past it is killed and
// reaped.
Outcome runTrial(const std::string& program, int modelFd, Reader reader, int optimisation, const std::string& runs,
    const Limits& limits, Clock::time_point end)
{
    Outcome out;
    if (leftUntil(end).count() == 0) {
        out.started = true;
        out.answered = false;
        return out;
    }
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
    collect(pid, pipeFds[0], leftUntil(end), out.report, out.timedOut, out.status, out.processorMs, out.peakKb);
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

    enum class Ran {
        Answered, // `out` holds the trial's outcome
        Unavailable, // no server could be had (stopped)
        Unanswered, // the server gave no answer by the deadline (stopped)
    };

    // The trial through the server, started anew when it is not running (or
    // is of another program), all of it by `end`.
    Ran run(const std::string& path, int modelFd, Reader reader, int optimisation, const std::string& runs,
        const Limits& limits, Clock::time_point end, Outcome& out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        TrialRequest request;
        request.reader = reader == Reader::OpenCv ? 0 : 1;
        request.optimisation = optimisation;
        request.open = kOpenDimension;
        request.addressSpace = limits.addressSpace;
        request.seconds = secondsOf(limits);
        std::memcpy(request.runs, runs.c_str(), std::min(runs.size() + 1, sizeof request.runs));
        // A server that has ended since (its starting thread gone, say) is
        // started again, once, within the same deadline. One that does not
        // answer by then is taken for hung: the model is not tried again
        // elsewhere, so that it costs one deadline.
        TrialReply reply;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if ((socket < 0 || path != program) && !start(path))
                return Ran::Unavailable;
            const std::chrono::milliseconds left = leftUntil(end);
            request.deadlineMs = left.count();
            const int got = left.count() > 0 && sendRequest(socket, request, modelFd)
                ? receiveReply(socket, left + kReplyMargin, reply, out.report)
                : -1;
            if (got == 1 && reply.status == 0) {
                out.started = true;
                out.timedOut = reply.timedOut != 0;
                out.status = reply.waitStatus;
                out.processorMs = reply.processorMs;
                out.peakKb = reply.peakKb;
                ++started;
                return Ran::Answered;
            }
            stop();
            if (got == 0 || left.count() == 0) {
                out.started = true;
                out.answered = false;
                ++started;
                return Ran::Unanswered;
            }
        }
        return Ran::Unavailable;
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

// The verdict of a finished trial: an empty reason when it passed, else its
// cause; kept for the model when the trial's end was the model's doing, not
// when it was a signal from outside the trial (the system's out-of-memory
// killer, a user's kill), a deadline on the clock (a busy machine, a
// program that does not answer), a system call the trial's lists do not
// know (the studio's limit on this machine) or the trial's own trouble:
// that model is tried again at its next load.
struct Verdict {
    std::string reason;
    bool keep = true;
};

Verdict verdictOf(const Outcome& o, const Limits& limits)
{
    const std::string seconds = std::to_string(secondsOf(limits));
    const std::string deadline = std::to_string((deadlineOf(limits).count() + 999) / 1000);
    if (!o.answered)
        return { "the model trial program gave no answer within " + deadline + " s", false };
    if (o.timedOut) {
        char used[32];
        std::snprintf(used, sizeof used, "%.1f", double(o.processorMs) / 1000.0);
        return { "its trial load and run did not end within " + deadline + " s on the clock, with " + used
                + " s of processor time (a busy machine, or a reader that waits)",
            false };
    }
    const bool pastProcessorTime = o.processorMs >= secondsOf(limits) * 1000 - 50;
    if (WIFSIGNALED(o.status)) {
        // The trial reports the signals it can catch itself; these it could
        // not.
        const int sig = WTERMSIG(o.status);
        const std::string number = std::to_string(sig), name = ::strsignal(sig);
        if ((sig == SIGKILL || sig == SIGXCPU) && pastProcessorTime)
            return { "its trial load and run took longer than " + seconds + " s of processor time", true };
        if (sig == SIGSYS)
            return { "the reader made a system call the trial does not allow (signal " + number + ", " + name + ")",
                true };
        if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT || sig == SIGTRAP)
            return { "the reader crashed on it in the trial (signal " + number + ", " + name + ")", true };
        return { "its trial was ended from outside it by signal " + number + " (" + name
                + "): the system short of memory, or a kill",
            false };
    }
    const int code = WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1;
    size_t resident = 0;
    std::string report;
    splitReport(o.report, resident, report);
    const std::string said = firstLine(report);
    if (code == kPassed && said == "ok")
        return {};
    if (code == 127)
        return { "the model trial program could not be started", false };
    const bool modelsDoing = code != kTrialTrouble && code != kEndedFromOutside && code != kUnlistedCall;
    if (said.empty())
        return { "its trial ended without a verdict (exit code " + std::to_string(code) + ")", modelsDoing };
    return { said, modelsDoing };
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
        return "the memory its trial took was not measured";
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
    // A program of the studio's run from elsewhere (a test, a tool of the
    // build tree) is told where the trial program is.
    const char* named = std::getenv(kProgramVariable);
    if (named && *named == '/' && executable(named))
        return named;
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
    const auto start = Clock::now();
    const Clock::time_point end = start + deadlineOf(l);
    Outcome o;
    if (server().run(program, fd, reader, optimisation, runs, l, end, o) == Server::Ran::Unavailable)
        o = runTrial(program, fd, reader, optimisation, runs, l, end); // a program of its own when no server can be had
    ::close(fd);
    if (!o.started) {
        reason = std::string("the model trial cannot be started: ") + std::strerror(errno);
        logE(kModule, "tryModel", __LINE__, "%s\n", reason.c_str());
        return false;
    }
    // What the trial took, its memory and its processor time as the system
    // measured them (the processor time is the figure the verdict's rules
    // read too; what the trial says of its memory is detail). A model that
    // passed past its budget is refused for it, a verdict of its own doing:
    // kept.
    const Verdict v = verdictOf(o, l);
    reason = v.reason;
    const Measure taken = measureOf(o.report, o.processorMs, o.peakKb);
    if (measured)
        *measured = taken;
    if (reason.empty())
        reason = overBudget(taken, request);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const std::string figures = (taken.taken ? std::to_string(mbOf(taken.memory)) + " MB, " : std::string())
        + std::to_string(taken.processor.count()) + " ms of processor time"
        + (taken.reported ? ", " + std::to_string(mbOf(taken.reported)) + " MB by its own measure" : std::string());
    if (reason.empty())
        logI(kModule, "tryModel", __LINE__, "the model (%zu bytes) passed its trial in %lld ms (%s)\n", size, ms,
            figures.c_str());
    else
        logW(kModule, "tryModel", __LINE__, "the model (%zu bytes) is refused after its trial (%lld ms, %s)%s: %s\n",
            size, ms, figures.c_str(), v.keep ? "" : ", for this load only", reason.c_str());
    if (v.keep) {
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
