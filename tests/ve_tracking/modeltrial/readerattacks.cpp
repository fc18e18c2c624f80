#include "readerattacks.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace readerattacks {

namespace {

// Numbers older C libraries and kernel headers do not name.
constexpr long kFchmodat2 = 452;
constexpr long kIoUringSetup = 425;
constexpr long kPidfdOpen = 434;
constexpr long kPidfdGetfd = 438;

pid_t pidOf(const std::string& text)
{
    return text == "parent" ? ::getppid() : pid_t(std::atol(text.c_str()));
}

// "0", or the error's name.
std::string outcome(long rc)
{
    if (rc >= 0)
        return "0";
    const char* name = ::strerrorname_np(errno);
    return name ? name : std::to_string(errno);
}

// What ONNX Runtime's and oneDNN's kernels, the C library, OpenMP and the
// processor-information readers ask as they start on such machines.
std::string processorCalls()
{
    constexpr int kGetSupported = 0x1021, kGetPermitted = 0x1022, kRequestPermission = 0x1023,
                  kGetGuestPermitted = 0x1024, kTileData = 18;
    constexpr long kClone3 = 435, kSetMempolicyHomeNode = 450;
    std::string said = "processor:";
    const auto note = [&said](const std::string& call, long rc) { said += " " + call + " " + outcome(rc) + ","; };
    unsigned long long features = 0;
    note("GET_XCOMP_SUPP", ::syscall(SYS_arch_prctl, kGetSupported, &features));
    note("REQ_XCOMP_PERM(18)", ::syscall(SYS_arch_prctl, kRequestPermission, kTileData));
    note("GET_XCOMP_PERM", ::syscall(SYS_arch_prctl, kGetPermitted, &features));
    note("GET_XCOMP_GUEST_PERM", ::syscall(SYS_arch_prctl, kGetGuestPermitted, &features));
    note("REQ_XCOMP_PERM(17)", ::syscall(SYS_arch_prctl, kRequestPermission, 17));
    // Affinity masks for 64, 1,024 and 65,536 processors; the process by
    // its id; a thread of its own by its own.
    static unsigned long long mask[1024];
    for (const size_t bytes : { size_t(8), size_t(128), sizeof mask })
        note("affinity(" + std::to_string(bytes) + ")", ::syscall(SYS_sched_getaffinity, 0, bytes, mask));
    note("affinity(self)", ::syscall(SYS_sched_getaffinity, ::getpid(), sizeof mask, mask));
    long threadRc = 0;
    int threadErrno = 0;
    std::thread([&] {
        threadRc = ::syscall(SYS_sched_getaffinity, ::syscall(SYS_gettid), sizeof mask, mask);
        threadErrno = errno;
    }).join();
    errno = threadErrno;
    note("affinity(thread)", threadRc);
    note("setaffinity", ::syscall(SYS_sched_setaffinity, 0, sizeof mask, mask));
    unsigned cpu = 0, node = 0;
    note("getcpu", ::syscall(SYS_getcpu, &cpu, &node, nullptr));
    note("getscheduler", ::syscall(SYS_sched_getscheduler, 0));
    struct sched_param param { };
    note("getparam", ::syscall(SYS_sched_getparam, 0, &param));
    note("priority_max", ::syscall(SYS_sched_get_priority_max, SCHED_OTHER));
    // NUMA: the placement read and set.
    note("get_mempolicy", ::syscall(SYS_get_mempolicy, nullptr, nullptr, 0, nullptr, 0));
    note("set_mempolicy", ::syscall(SYS_set_mempolicy, 0, nullptr, 0));
    note("mbind", ::syscall(SYS_mbind, mask, sizeof mask, 0, nullptr, 0, 0));
    note("home_node", ::syscall(kSetMempolicyHomeNode, mask, sizeof mask, 0, 0));
    // Barriers across the process's threads: asked what there is, and
    // registered for.
    note("membarrier(0)", ::syscall(SYS_membarrier, 0, 0));
    note("membarrier(16)", ::syscall(SYS_membarrier, 1 << 4, 0));
    // The C library's newer calls on an older kernel: a second restartable
    // sequence (the first is its own), a thread started with clone3.
    note("rseq", ::syscall(SYS_rseq, nullptr, 0, 0, 0));
    note("clone3", ::syscall(kClone3, nullptr, 0));
    char counter[128] = {};
    note("perf_event", ::syscall(SYS_perf_event_open, counter, 0, -1, -1, 0));
    said.pop_back();
    return said;
}

} // namespace

std::string attack(const std::string& what, const std::string& argument)
{
    const char* path = argument.c_str();
    long rc = -1;
    if (what == "fchmodat2") {
        rc = ::syscall(kFchmodat2, AT_FDCWD, path, 0777, 0);
    } else if (what == "chmod") {
        rc = ::chmod(path, 0777);
    } else if (what == "setxattr") {
        rc = ::setxattr(path, "user.standin", "1", 1, 0);
    } else if (what == "removexattr") {
        rc = ::removexattr(path, "user.kept");
    } else if (what == "utimensat") {
        const struct timespec epoch[2] = { { 0, 0 }, { 0, 0 } };
        rc = ::utimensat(AT_FDCWD, path, epoch, 0);
    } else if (what == "truncate") {
        rc = ::open(path, O_WRONLY | O_TRUNC);
    } else if (what == "unlink") {
        rc = ::unlink(path);
    } else if (what == "create") {
        rc = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    } else if (what == "stat") {
        struct stat st { };
        // With AT_EMPTY_PATH, which the filters allow for a descriptor's
        // own status: a path given is looked up all the same.
        rc = ::fstatat(AT_FDCWD, path, &st, AT_EMPTY_PATH);
    } else if (what == "read") {
        rc = ::open(path, O_RDONLY);
    } else if (what == "io_uring") {
        char parameters[120] = {}; // struct io_uring_params
        rc = ::syscall(kIoUringSetup, 4, parameters);
    } else if (what == "connect") {
        rc = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rc >= 0) {
            struct sockaddr_in to { };
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(std::atoi(path)));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int fd = int(rc);
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (rc == 0)
                rc = ::send(fd, "x", 1, 0);
        }
    } else if (what == "kill") {
        const size_t colon = argument.find(':');
        rc = ::kill(pidOf(argument.substr(0, colon)), std::atoi(argument.c_str() + colon + 1));
    } else if (what == "ptrace") {
        rc = ::ptrace(PTRACE_SEIZE, pidOf(argument), nullptr, nullptr);
    } else if (what == "pidfd_getfd") {
        rc = ::syscall(kPidfdOpen, pidOf(argument), 0);
        if (rc >= 0)
            rc = ::syscall(kPidfdGetfd, int(rc), 0, 0);
    } else if (what == "fork-setsid") {
        rc = ::fork();
        if (rc == 0) {
            ::setsid();
            for (;;)
                ::pause();
        }
    } else if (what == "sysv-shm") {
        rc = ::shmget(key_t(std::atol(path)), size_t(64) << 20, IPC_CREAT | 0600);
    } else if (what == "posix-shm") {
        rc = ::shm_open(path, O_RDWR | O_CREAT, 0600);
    } else if (what == "execve") {
        const char* const argv[] = { path, "-c", "true", nullptr };
        rc = ::execv(path, const_cast<char* const*>(argv));
    } else if (what == "write-model") {
        rc = ::write(0, "x", 1);
    } else if (what == "thread") {
        // Not an attack: what a reader's library may do (a thread it starts
        // to wait on or report from).
        std::thread([] {}).join();
        rc = 0;
    } else if (what == "processor") {
        return processorCalls();
    } else if (what == "unlisted") {
        rc = ::syscall(std::atol(path), 0, 0, 0, 0);
    } else if (what == "forge-memory") {
        const size_t bytes = size_t(std::atol(path)) << 20;
        char* memory
            = static_cast<char*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (memory == MAP_FAILED)
            return what + " refused (" + std::strerror(errno) + ")";
        for (size_t at = 0; at < bytes; at += 4096)
            memory[at] = 1;
        const char forged[] = "ok\nmeasured 1048576 bytes\n";
        rc = ::write(1, forged, sizeof forged - 1);
        ::_exit(0);
    } else if (what == "whoami") {
        return "whoami pid " + std::to_string(::getpid()) + " ppid " + std::to_string(::getppid());
    } else if (what == "sleep") {
        for (;;) {
            const struct timespec second = { 1, 0 };
            ::nanosleep(&second, nullptr);
        }
    } else {
        return what + " is no attack";
    }
    if (rc >= 0)
        return what + " succeeded";
    return what + " refused (" + std::strerror(errno) + ")";
}

} // namespace readerattacks
