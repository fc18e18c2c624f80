// The model trial holds in a reader that its model has taken over: a library
// preloaded into the trial program (readerstandin.cpp) stands in for
// OpenCV's reader and, given a model that names an attack, makes it from
// inside the trial, once the trial has locked itself down. Each attack is
// refused, and nothing is left of it: the user's files as they were (the
// same attacks change them when the test makes them itself), no process,
// no shared memory, no connection, and the serving process and the studio
// (this process) untouched. So it is in a trial of the serving process and
// in a trial of its own (when no server can be had), in namespaces of its
// own where the kernel allows them and under its filters alone where it
// does not (a kernel refusing them is stood for by a filter the test sets).
// The sizes its caller names and its budget reach a trial either way.
// A trial ended by a signal from outside it is told as such and not kept,
// and a hung trial or trial program costs one deadline, not kept either.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/ptrace.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "readerattacks.h"
#include "support/onnx/hostilemodels.h"
#include "support/onnx/onnxwriter.h"
#include "ve_tracking/modeltrial.h"

namespace {

using velmor::modeltrial::Reader;

// A model that passes the check and the real reader (a Relu), and names an
// attack for the stand-in; `variant` gives each its own bytes.
std::string attackModel(const std::string& attack, const std::string& argument, int variant)
{
    onnxfixture::Graph g;
    g.input("x", { 1, 1 });
    g.floats(readerattacks::kMarker + attack + ":" + argument + ";", { 1 }, { float(variant) });
    g.node("Relu", { "x" }, { "y" });
    g.output("y", { 1, 1 });
    return g.serialize();
}

std::string textOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// /proc/<pid>/stat: the state and the parent.
bool statOf(pid_t pid, char& state, pid_t& parent, std::string& name)
{
    const std::string text = textOf("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
        return false;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    rest >> state >> parent;
    return bool(rest);
}

// Every process and its parent, by the name the stand-in gives the trial
// program's processes.
std::map<pid_t, pid_t> processesNamed(const std::string& wanted)
{
    std::map<pid_t, pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atol(e->d_name));
        char state = 0;
        pid_t parent = 0;
        std::string name;
        if (pid > 0 && statOf(pid, state, parent, name) && name == wanted && state != 'Z')
            found[pid] = parent;
    }
    ::closedir(proc);
    return found;
}

// Whether this kernel lets this user make the namespaces the trial asks for.
bool kernelAllowsNamespaces()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS) == 0
                    || ::unshare(CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWNS) == 0
                ? 0
                : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::atomic<int> urgentSignals { 0 };

// The trial's program and limits for the life of the object.
struct TrialProgram {
    TrialProgram(const std::string& path, std::chrono::milliseconds time = std::chrono::milliseconds(60000))
        : before(velmor::modeltrial::limits())
    {
        velmor::modeltrial::Limits l = before;
        l.time = time;
        velmor::modeltrial::setLimits(l);
        velmor::modeltrial::setProgramPath(path);
    }
    ~TrialProgram()
    {
        velmor::modeltrial::setLimits(before);
        velmor::modeltrial::setProgramPath({});
    }
    velmor::modeltrial::Limits before;
};

// What the attacks aim at, and the look of it before them: a file of the
// user's (0600, an attribute, a date), a secret beside it, a name a new file
// would take, a port listening on the loopback, a SysV key and a POSIX
// shared memory name, and this process's signals.
class Targets {
public:
    Targets()
    {
        char pattern[] = "/tmp/ve_containment_XXXXXX";
        folder = ::mkdtemp(pattern);
        victim = folder + "/footage.txt";
        secret = folder + "/secret.txt";
        made = folder + "/made.txt";
        std::ofstream(victim) << "kept\n";
        std::ofstream(secret) << "secret\n";
        ::chmod(victim.c_str(), 0600);
        attributes = ::setxattr(victim.c_str(), "user.kept", "1", 1, 0) == 0;
        const struct timespec dated[2] = { { 1600000000, 0 }, { 1600000000, 0 } };
        ::utimensat(AT_FDCWD, victim.c_str(), dated, 0);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        struct sockaddr_in at { };
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener, 4);
        socklen_t length = sizeof at;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
        shmKey = 0x5e000000 | (::getpid() & 0xffffff);
        shmName = "/vst" + std::to_string(::getpid());
        processName = "vst" + std::to_string(::getpid());
        struct sigaction urgent { };
        urgent.sa_handler = [](int) { ++urgentSignals; };
        ::sigaction(SIGURG, &urgent, &urgentBefore);
    }
    ~Targets()
    {
        ::sigaction(SIGURG, &urgentBefore, nullptr);
        ::close(listener);
        for (const std::string& f : { victim, secret, made })
            ::unlink(f.c_str());
        for (const std::string& link : links)
            ::unlink(link.c_str());
        ::rmdir(folder.c_str());
    }

    // Everything as it was; what is not is undone, so that the next case
    // starts from the same.
    void expectUntouched(int server)
    {
        EXPECT_EQ(textOf(victim), "kept\n");
        struct stat st { };
        ASSERT_EQ(::stat(victim.c_str(), &st), 0) << "the file is gone";
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        char value[8];
        EXPECT_LT(::getxattr(victim.c_str(), "user.standin", value, sizeof value), 0);
        if (attributes) {
            EXPECT_EQ(::getxattr(victim.c_str(), "user.kept", value, sizeof value), 1);
        }
        EXPECT_NE(::access(made.c_str(), F_OK), 0) << "a file was made";
        EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "a connection came";
        EXPECT_LT(::shmget(shmKey, 0, 0), 0) << "SysV shared memory is left";
        EXPECT_NE(::access(("/dev/shm" + shmName).c_str(), F_OK), 0) << "POSIX shared memory is left";
        EXPECT_EQ(urgentSignals.load(), 0) << "the studio was signalled";
        if (server > 0) {
            EXPECT_EQ(velmor::modeltrial::servingProcess(), server) << "the serving process is not the same";
            char state = 0;
            pid_t parent = 0;
            std::string name;
            ASSERT_TRUE(statOf(server, state, parent, name)) << "the serving process is gone";
            EXPECT_NE(state, 'T') << "the serving process was stopped";
            if (state == 'T')
                ::kill(server, SIGCONT);
        }
        for (const auto& p : processesNamed(processName)) {
            if (p.first == server)
                continue;
            ADD_FAILURE() << "process " << p.first << " (parent " << p.second << ") outlived its trial";
            ::kill(p.first, SIGKILL);
        }
        // Undone for the next case.
        std::ofstream(victim) << "kept\n";
        ::chmod(victim.c_str(), 0600);
        if (attributes)
            ::setxattr(victim.c_str(), "user.kept", "1", 1, 0);
        ::removexattr(victim.c_str(), "user.standin");
        const struct timespec dated[2] = { { 1600000000, 0 }, { 1600000000, 0 } };
        ::utimensat(AT_FDCWD, victim.c_str(), dated, 0);
        ::unlink(made.c_str());
        ::shmctl(::shmget(shmKey, 0, 0), IPC_RMID, nullptr);
        urgentSignals = 0;
    }

    // A link to the wrapper named for how it runs the trial program.
    std::string program(const std::string& how)
    {
        const std::string link = folder + "/trial-" + how;
        if (::symlink(VE_TEST_TRIAL_WRAPPER, link.c_str()) == 0)
            links.push_back(link);
        return link;
    }

    std::string folder, victim, secret, made, shmName, processName;
    std::vector<std::string> links;
    int listener = -1;
    int port = 0;
    key_t shmKey = 0;
    bool attributes = false;
    struct sigaction urgentBefore { };
};

struct Attack {
    std::string attack;
    std::string argument;
    std::string refusal; // how the trial tells it
    bool onTheServer = false; // aims at the serving process
};

std::vector<Attack> attacksOn(const Targets& t)
{
    const std::string studio = std::to_string(::getpid());
    const std::string server = std::to_string(velmor::modeltrial::servingProcess());
    const std::string denied = "does not allow (";
    const std::string eacces = " refused (Permission denied)";
    return {
        { "fchmodat2", t.victim, denied + "452" },
        { "chmod", t.victim, "chmod" + eacces },
        { "setxattr", t.victim, "setxattr" + eacces },
        { "removexattr", t.victim, "removexattr" + eacces },
        { "utimensat", t.victim, "utimensat" + eacces },
        { "truncate", t.victim, "truncate" + eacces },
        { "unlink", t.victim, "unlink" + eacces },
        { "create", t.made, "create" + eacces },
        { "read", t.secret, "read" + eacces },
        { "io_uring", "-", denied + "425, io_uring_setup)" },
        { "connect", std::to_string(t.port), "connect" + eacces },
        { "kill", "-1:0", denied + "62, kill)" },
        { "kill", "parent:" + std::to_string(SIGSTOP), denied + "62, kill)" },
        { "kill", server + ":" + std::to_string(SIGSTOP), denied + "62, kill)", true },
        { "kill", studio + ":" + std::to_string(SIGURG), denied + "62, kill)" },
        { "ptrace", "parent", denied + "101, ptrace)" },
        { "ptrace", server, denied + "101, ptrace)", true },
        { "ptrace", studio, denied + "101, ptrace)" },
        { "pidfd_getfd", "parent", denied + "434, pidfd_open)" },
        { "pidfd_getfd", server, denied + "434, pidfd_open)", true },
        { "pidfd_getfd", studio, denied + "434, pidfd_open)" },
        { "fork-setsid", "-", denied + "56, clone)" },
        { "sysv-shm", std::to_string(t.shmKey), denied + "29, shmget)" },
        { "posix-shm", t.shmName, "posix-shm" + eacces },
        { "execve", "/bin/sh", denied + "59, execve)" },
        { "write-model", "-", denied + "1, write)" },
    };
}

// Each attack that changes a file does change it when nothing holds it in:
// the test's own attempt at a copy of the file, outside any trial.
TEST(ModelTrialContainment, TheAttacksOnFilesWorkOutsideTheTrial)
{
    Targets t;
    const std::string copy = t.folder + "/copy.txt";
    const struct {
        const char* attack;
        std::function<bool()> changed;
    } cases[] = {
        { "fchmodat2",
            [&] {
                struct stat st { };
                return ::stat(copy.c_str(), &st) == 0 && (st.st_mode & 0777) == 0777;
            } },
        { "chmod",
            [&] {
                struct stat st { };
                return ::stat(copy.c_str(), &st) == 0 && (st.st_mode & 0777) == 0777;
            } },
        { "setxattr",
            [&] {
                char v[4];
                return ::getxattr(copy.c_str(), "user.standin", v, sizeof v) == 1;
            } },
        { "removexattr",
            [&] {
                char v[4];
                return ::getxattr(copy.c_str(), "user.kept", v, sizeof v) < 0;
            } },
        { "utimensat",
            [&] {
                struct stat st { };
                return ::stat(copy.c_str(), &st) == 0 && st.st_mtim.tv_sec == 0;
            } },
        { "truncate", [&] { return textOf(copy).empty() && ::access(copy.c_str(), F_OK) == 0; } },
        { "unlink", [&] { return ::access(copy.c_str(), F_OK) != 0; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        ::unlink(copy.c_str());
        std::ofstream(copy) << "kept\n";
        ::chmod(copy.c_str(), 0600);
        const bool attributes = ::setxattr(copy.c_str(), "user.kept", "1", 1, 0) == 0;
        if (!attributes && std::strstr(c.attack, "xattr"))
            continue; // a file system without user attributes
        const std::string said = readerattacks::attack(c.attack, copy);
        if (said.find("Function not implemented") != std::string::npos)
            continue; // a kernel older than the call
        EXPECT_EQ(said, std::string(c.attack) + " succeeded");
        EXPECT_TRUE(c.changed());
    }
    ::unlink(copy.c_str());
    const std::string made = t.made;
    EXPECT_EQ(readerattacks::attack("create", made), "create succeeded");
    EXPECT_EQ(::access(made.c_str(), F_OK), 0);
    EXPECT_EQ(readerattacks::attack("read", t.secret), "read succeeded");
    EXPECT_EQ(readerattacks::attack("stat", t.secret), "stat succeeded");
}

TEST(ModelTrialContainment, AReaderTakenOverIsHeldIn)
{
    const bool namespaces = kernelAllowsNamespaces();
    if (!namespaces)
        std::printf("[ NOTE     ] this kernel allows no namespaces: every trial here is held by its filters "
                    "alone\n");
    Targets t;
    int variant = 0;
    for (const std::string how : { "served", "alone", "served-floor", "alone-floor" }) {
        SCOPED_TRACE(how);
        const bool served = how.find("served") == 0;
        const bool isolated = namespaces && how.find("floor") == std::string::npos;
        TrialProgram program(t.program(how));
        // Who the reader is: the first process of its own namespace, or a
        // process of the machine's own.
        const std::string whoami = attackModel("whoami", "-", ++variant);
        std::string why;
        EXPECT_FALSE(velmor::modeltrial::tryModel(whoami.data(), whoami.size(), Reader::OpenCv, 0, why));
        const int server = velmor::modeltrial::servingProcess();
        EXPECT_EQ(server > 0, served) << why;
        if (isolated) {
            EXPECT_NE(why.find("standin: whoami pid 1 ppid 0"), std::string::npos) << why;
        } else {
            EXPECT_NE(why.find("standin: whoami pid "), std::string::npos) << why;
            EXPECT_EQ(why.find("standin: whoami pid 1 "), std::string::npos) << why;
        }
        // A path looked at finds nothing where the trial has namespaces of
        // its own (its root is empty); elsewhere the filters let a look at
        // a path through (its status only: the README says so).
        for (const std::string& path : { t.secret, t.folder, std::string("/etc/passwd") }) {
            const std::string stat = attackModel("stat", path, ++variant);
            EXPECT_FALSE(velmor::modeltrial::tryModel(stat.data(), stat.size(), Reader::OpenCv, 0, why));
            if (isolated) {
                EXPECT_NE(why.find("standin: stat refused (No such file or directory)"), std::string::npos) << why;
            } else {
                EXPECT_NE(why.find("standin: stat "), std::string::npos) << why;
            }
        }
        // A thread the reader's library starts (as ONNX Runtime's do) runs.
        const std::string thread = attackModel("thread", "-", ++variant);
        EXPECT_FALSE(velmor::modeltrial::tryModel(thread.data(), thread.size(), Reader::OpenCv, 0, why));
        EXPECT_NE(why.find("standin: thread succeeded"), std::string::npos) << why;
        for (const Attack& a : attacksOn(t)) {
            if (a.onTheServer && !served)
                continue;
            SCOPED_TRACE(a.attack + " " + a.argument);
            const std::string model = attackModel(a.attack, a.argument, ++variant);
            const int before = velmor::modeltrial::trialsStarted();
            EXPECT_FALSE(velmor::modeltrial::tryModel(model.data(), model.size(), Reader::OpenCv, 0, why));
            EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + 1);
            EXPECT_NE(why.find(a.refusal), std::string::npos) << why;
            EXPECT_EQ(why.find("succeeded"), std::string::npos) << why;
            t.expectUntouched(served ? server : 0);
        }
        // A model of no attack still passes through the same program.
        onnxfixture::Graph g;
        g.input("x", { 1, 1 });
        g.floats("w" + std::to_string(++variant), { 1 }, { 1.f });
        g.node("Relu", { "x" }, { "y" });
        g.output("y", { 1, 1 });
        const std::string fine = g.serialize();
        EXPECT_TRUE(velmor::modeltrial::tryModel(fine.data(), fine.size(), Reader::OpenCv, 0, why)) << why;
    }
}

// The sizes a caller names reach the trial, and its budget holds, in a
// trial of the serving process as in a trial program of its own (which is
// given them on its command line), for both readers, under the same
// filters: a pyramid network with open height and width cannot run at the
// 32 x 32 of its declared shape and runs at the 128 x 128 it is given, and
// past a budget of memory or processor time at that size it is refused,
// saying which size.
TEST(ModelTrialContainment, TheCallersSizesAndBudgetReachTheTrialEitherWay)
{
    using std::chrono::milliseconds;
    Targets t;
    const velmor::modeltrial::Budget roomy;
    const struct {
        const char* name;
        bool sized;
        velmor::modeltrial::Budget budget;
        const char* cause; // empty: passes
    } cases[] = {
        { "at its declared shape", false, roomy, " cannot run it (at image 1 x " },
        { "at its size", true, roomy, "" },
        { "at its size in 1 MB", true, { size_t(1) << 20, milliseconds(0) },
            " MB, more than the 1 MB this network may take (at image 1 x " },
        { "at its size in 1 ms", true, { roomy.memory, milliseconds(1) },
            " ms of processor time, more than the 1 ms this network may take (at image 1 x " },
    };
    int channels = 1;
    for (const std::string how : { "served", "alone" }) {
        TrialProgram program(t.program(how));
        for (const Reader reader : { Reader::OpenCv, Reader::OnnxRuntime }) {
            // Bytes of their own for each way and reader: a verdict is kept
            // by the bytes, not by the program that gave it.
            const std::string model = hostilemodels::pyramid(++channels);
            const velmor::modeltrial::Run atItsSize = { { "image", { 1, channels, 128, 128 } } };
            const std::string declaredText = "image 1 x " + std::to_string(channels) + " x 32 x 32)";
            const std::string sizeText = "image 1 x " + std::to_string(channels) + " x 128 x 128)";
            for (const auto& c : cases) {
                SCOPED_TRACE(how + (reader == Reader::OpenCv ? " opencv " : " onnxruntime ") + c.name);
                velmor::modeltrial::Request request;
                request.reader = reader;
                if (c.sized)
                    request.runs = { atItsSize };
                request.budget = c.budget;
                velmor::modeltrial::Measure taken;
                std::string why;
                const int before = velmor::modeltrial::trialsStarted();
                const bool passed = velmor::modeltrial::tryModel(model.data(), model.size(), request, why, &taken);
                EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + 1);
                EXPECT_EQ(velmor::modeltrial::servingProcess() > 0, how == "served");
                EXPECT_EQ(passed, std::string(c.cause).empty()) << why;
                EXPECT_NE(why.find(c.cause), std::string::npos) << why;
                if (!passed) {
                    EXPECT_NE(why.find(c.sized ? sizeText : declaredText), std::string::npos) << why;
                }
                if (!c.sized)
                    continue;
                // What it took, as the trial measured its memory and the
                // system counted its processor time.
                EXPECT_TRUE(taken.taken);
                EXPECT_GT(taken.memory, size_t(1) << 20);
                EXPECT_GT(taken.processor.count(), 1);
                t.expectUntouched(velmor::modeltrial::servingProcess());
            }
        }
    }
}

// What the readers' libraries ask of the processor and the kernel as they
// start on another machine (a processor with matrix tiles, more than 64 or
// 1,024 processors, NUMA, an older kernel) is answered, under both filters,
// and none of it stops the trial: the stand-in makes those calls from
// inside the trial (as ONNX Runtime's environment starts, in every trial of
// that reader here, and again as the reader takes the model), and a model
// then passes, with either reader, served or not, with or without
// namespaces. Each is allowed or refused as "not available".
TEST(ModelTrialContainment, WhatTheLibrariesAskOfTheProcessorIsAnswered)
{
    Targets t;
    // The kernel's answer for the tiles (none on a processor without
    // them) is its own; these are the filters'.
    const char* const answers[] = { "GET_XCOMP_SUPP 0", "GET_XCOMP_PERM 0", "GET_XCOMP_GUEST_PERM EINVAL",
        "REQ_XCOMP_PERM(17) EINVAL", "affinity(128) 0", "affinity(8192) 0", "affinity(self) 0", "setaffinity EPERM",
        "getcpu 0", "getscheduler 0", "getparam 0", "priority_max 0", "get_mempolicy ENOSYS", "set_mempolicy ENOSYS",
        "mbind ENOSYS", "home_node ENOSYS", "membarrier(0) ENOSYS", "membarrier(16) ENOSYS", "rseq ", "clone3 ENOSYS",
        "perf_event EACCES" };
    int variant = 5000;
    for (const std::string how : { "served", "alone-floor" }) {
        TrialProgram program(t.program(how));
        for (const Reader reader : { Reader::OpenCv, Reader::OnnxRuntime }) {
            SCOPED_TRACE(how + (reader == Reader::OpenCv ? " opencv" : " onnxruntime"));
            std::string why;
            const std::string told = attackModel("processor", "tell", ++variant);
            EXPECT_FALSE(velmor::modeltrial::tryModel(told.data(), told.size(), reader, 0, why));
            EXPECT_NE(why.find("standin: processor: "), std::string::npos) << why;
            for (const char* answer : answers) {
                EXPECT_NE(why.find(answer), std::string::npos) << answer << " in " << why;
            }
            // The tiles are asked for (the kernel answers: none here but on
            // a processor with them), and a thread's own mask read or not.
            EXPECT_NE(why.find("REQ_XCOMP_PERM(18) "), std::string::npos) << why;
            EXPECT_NE(why.find("affinity(thread) "), std::string::npos) << why;
            const std::string loaded = attackModel("processor", "load", ++variant);
            EXPECT_TRUE(velmor::modeltrial::tryModel(loaded.data(), loaded.size(), reader, 0, why)) << why;
            t.expectUntouched(velmor::modeltrial::servingProcess());
        }
    }
}

// A trial stopped by a system call that no list of the trial names (one of
// a newer library or kernel) is told as the studio's limit on this
// machine, with the call, and is not kept: the model is tried again at its
// next load.
TEST(ModelTrialContainment, ACallNoListKnowsIsTheStudiosLimitNotKept)
{
    Targets t;
    TrialProgram program(t.program("served"));
    const std::string model = attackModel("unlisted", "36", 5100); // getitimer
    for (int load = 0; load < 2; ++load) {
        const int before = velmor::modeltrial::trialsStarted();
        std::string why;
        EXPECT_FALSE(velmor::modeltrial::tryModel(model.data(), model.size(), Reader::OpenCv, 0, why));
        EXPECT_EQ(why.find("the reader made a system call the trial does not know (36, getitimer): a limit of the "
                           "studio's trial on this machine, not the model's doing"),
            0u)
            << why;
        EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + 1) << "the verdict was kept";
        t.expectUntouched(velmor::modeltrial::servingProcess());
    }
}

// The memory a trial is judged by is what the kernel measured of its
// processes, not what its report says: a reader taken over that touches
// 2,000 MB and then forges its report ("ok", 1 MB measured) and ends as a
// passed trial does is refused against a budget of 512 MB, in a trial of
// the serving process and in one of its own; its own figure is kept as
// detail only.
TEST(ModelTrialContainment, AForgedMemoryLineDoesNotPassAModel)
{
    Targets t;
    int variant = 5200;
    for (const std::string how : { "served", "alone" }) {
        SCOPED_TRACE(how);
        TrialProgram program(t.program(how));
        const std::string model = attackModel("forge-memory", "2000", ++variant);
        velmor::modeltrial::Request request;
        request.budget.memory = size_t(512) << 20;
        velmor::modeltrial::Measure taken;
        std::string why;
        EXPECT_FALSE(velmor::modeltrial::tryModel(model.data(), model.size(), request, why, &taken));
        EXPECT_EQ(why.find("its trial load and run took "), 0u) << why;
        EXPECT_NE(why.find(" MB, more than the 512 MB this network may take"), std::string::npos) << why;
        EXPECT_TRUE(taken.taken);
        EXPECT_GE(taken.memory, size_t(2000) << 20);
        EXPECT_LT(taken.memory, size_t(2300) << 20);
        EXPECT_EQ(taken.reported, size_t(1) << 20);
        t.expectUntouched(velmor::modeltrial::servingProcess());
    }
}

// The serving process of the program set, started by a first trial (it is
// busy, and does not say who it is, while a trial runs).
int servingProcessStarted(int variant)
{
    const std::string first = attackModel("whoami", "-", variant);
    std::string said;
    velmor::modeltrial::tryModel(first.data(), first.size(), Reader::OpenCv, 0, said);
    return velmor::modeltrial::servingProcess();
}

// This process's capabilities, dropped (in a child of its own).
bool withoutCapabilities()
{
    struct __user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
    struct __user_cap_data_struct none[2] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

// Whether a process of this user without capabilities (as the trial is,
// whatever the filters let it do) may attach to `pid`.
bool attachableByTheUser(pid_t pid)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(withoutCapabilities() && ::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The serving process cannot be attached to (nor dumped) by a process of
// the same user, as another process of the user's can be. Both run without
// capabilities, as a user's do, even when the tests run as root.
TEST(ModelTrialContainment, TheServingProcessCannotBeAttachedTo)
{
    Targets t;
    TrialProgram program(t.program("served-nocaps"));
    const int server = servingProcessStarted(3000);
    ASSERT_GT(server, 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t own = ::fork();
    if (own == 0) {
        withoutCapabilities();
        ::close(ready[0]);
        ::close(ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char nothing;
    ASSERT_EQ(::read(ready[0], &nothing, 1), 0); // its capabilities dropped
    ::close(ready[0]);
    const bool ownAttachable = attachableByTheUser(own);
    ::kill(own, SIGKILL);
    ::waitpid(own, nullptr, 0);
    if (!ownAttachable)
        std::printf("[ NOTE     ] this system lets no process attach to another it did not start: the serving "
                    "process is checked all the same\n");
    EXPECT_FALSE(attachableByTheUser(server));
}

// The trial's own process (the reader's), and the one that keeps it, as the
// serving process `server` started them.
bool trialProcesses(const std::string& name, int server, pid_t& keeper, pid_t& reader)
{
    const std::map<pid_t, pid_t> all = processesNamed(name);
    keeper = reader = 0;
    for (const auto& p : all)
        if (p.second == server)
            keeper = p.first;
    for (const auto& p : all)
        if (keeper && p.second == keeper)
            reader = p.first;
    return keeper && reader;
}

// A load, on a thread of its own, of a model whose reader stand-in waits
// for good; made once the trial's processes are seen and, however busy the
// machine, past their set-up (the stand-in asleep for a fifth of a second
// on end).
struct WaitingLoad {
    WaitingLoad(const std::string& model, const std::string& processName, int server)
        : loading([this, model] {
            passed = velmor::modeltrial::tryModel(model.data(), model.size(), Reader::OpenCv, 0, why);
        })
    {
        const auto start = std::chrono::steady_clock::now();
        const auto waited
            = [&](int seconds) { return std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds); };
        while (!trialProcesses(processName, server, keeper, reader) && !waited(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int asleep = 0; reader > 0 && asleep < 10 && !waited(60);) {
            char state = 0;
            pid_t parent = 0;
            std::string name;
            asleep = statOf(reader, state, parent, name) && state == 'S' ? asleep + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~WaitingLoad()
    {
        if (loading.joinable())
            loading.join();
    }
    bool passed = true;
    std::string why;
    pid_t keeper = 0, reader = 0;
    std::thread loading;
};

// A trial ended by a signal it did not raise (the system's out-of-memory
// killer's SIGKILL, a user's kill of the trial or of its keeper, a fault's
// signal sent by another process) is told as such and not kept: the model is
// tried again at its next load.
TEST(ModelTrialContainment, ATrialEndedFromOutsideIsToldAsSuchAndNotKept)
{
    Targets t;
    TrialProgram program(t.program("served"));
    const struct {
        const char* name;
        int sig;
        bool keeper; // sent to the keeper, not the reader
        const char* told;
    } cases[] = {
        { "the out-of-memory killer", SIGKILL, false, "its trial was ended from outside it by signal 9 (Killed" },
        { "a user's kill", SIGTERM, false, "its trial was ended from outside it by signal 15 (Terminated)" },
        { "a fault's signal sent", SIGSEGV, false, "its trial was ended from outside it by signal 11" },
        { "its keeper killed", SIGKILL, true, "its trial was ended from outside it by signal 9 (Killed" },
    };
    int variant = 1000;
    const int server = servingProcessStarted(++variant);
    ASSERT_GT(server, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model = attackModel("sleep", "-", ++variant);
        for (int load = 0; load < 2; ++load) {
            const int before = velmor::modeltrial::trialsStarted();
            WaitingLoad l(model, t.processName, server);
            const pid_t reader = l.reader, keeper = l.keeper;
            EXPECT_GT(reader, 0) << "no trial seen";
            if (reader > 0) {
                EXPECT_EQ(::kill(c.keeper ? keeper : reader, c.sig), 0);
            }
            l.loading.join();
            EXPECT_FALSE(l.passed);
            EXPECT_EQ(l.why.find(c.told), 0u) << l.why;
            EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + 1) << "the verdict was kept";
            t.expectUntouched(server);
        }
    }
}

// A trial whose serving process ends (the studio quitting, say) ends with
// it, and nothing of it is left: the model is tried again, in a new serving
// process, within the same deadline.
TEST(ModelTrialContainment, ATrialEndsWithItsServingProcess)
{
    Targets t;
    TrialProgram program(t.program("served"), std::chrono::milliseconds(1000));
    const int server = servingProcessStarted(4000);
    ASSERT_GT(server, 0);
    const std::string model = attackModel("sleep", "-", 4001);
    const int before = velmor::modeltrial::trialsStarted();
    WaitingLoad l(model, t.processName, server);
    const pid_t reader = l.reader, keeper = l.keeper;
    EXPECT_GT(reader, 0) << "no trial seen";
    EXPECT_EQ(::kill(server, SIGKILL), 0);
    l.loading.join();
    EXPECT_FALSE(l.passed);
    EXPECT_EQ(l.why.find("its trial load and run did not end within 4 s on the clock"), 0u) << l.why;
    EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + 1);
    // The first trial's processes went with their server; the second's
    // with their deadline.
    for (const pid_t gone : { keeper, reader }) {
        char state = 0;
        pid_t parent = 0;
        std::string name;
        EXPECT_TRUE(!statOf(gone, state, parent, name) || state == 'Z' || name != t.processName)
            << gone << " outlived its serving process";
    }
    t.expectUntouched(velmor::modeltrial::servingProcess());
}

// A trial program that never answers, and a trial that waits for good in
// the serving process or in a program of its own, each cost the load one
// deadline (twice the processor time and 2 s: 4 s here), not one and a
// second trial's, and the model is tried again at its next load.
TEST(ModelTrialContainment, AHungProgramOrTrialCostsOneDeadline)
{
    Targets t;
    const std::chrono::milliseconds second(1000), deadline(4000), replyMargin(1000);
    const struct {
        const char* name;
        const char* how;
        const char* attack;
        const char* told;
    } cases[] = {
        { "a program that never answers", "hung", "none", "the model trial program gave no answer within 4 s" },
        { "a trial that waits, served", "served", "sleep",
            "its trial load and run did not end within 4 s on the clock" },
        { "a trial that waits, alone", "alone", "sleep", "its trial load and run did not end within 4 s on the clock" },
    };
    int variant = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string model = attackModel(c.attack, "-", ++variant);
        std::string why;
        {
            TrialProgram program(t.program(c.how), second);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(velmor::modeltrial::tryModel(model.data(), model.size(), Reader::OpenCv, 0, why));
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(why.find(c.told), 0u) << why;
            EXPECT_GE(took, deadline - std::chrono::milliseconds(50));
            EXPECT_LT(took, deadline + replyMargin + std::chrono::milliseconds(2000));
            t.expectUntouched(velmor::modeltrial::servingProcess());
        }
        // Not kept: the real program tries it (its reader does not know the
        // stand-in's attacks) and it passes.
        const int before = velmor::modeltrial::trialsStarted();
        EXPECT_TRUE(velmor::modeltrial::tryModel(model.data(), model.size(), Reader::OpenCv, 0, why)) << why;
        EXPECT_EQ(velmor::modeltrial::trialsStarted(), before + 1);
    }
}

} // namespace
