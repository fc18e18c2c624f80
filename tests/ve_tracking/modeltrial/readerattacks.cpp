#include "readerattacks.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
