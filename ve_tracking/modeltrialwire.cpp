#include "ve_tracking/modeltrialwire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor {
namespace modeltrial {

namespace {

bool sendWithFd(int socket, const void* data, size_t size, int fd)
{
    struct iovec part = { const_cast<void*>(data), size };
    struct msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        struct cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == ssize_t(size);
    }
}

// One message of at most `size` bytes into `data`, and the descriptor it
// carries (-1 when none; any further ones are closed). The length, or -1.
ssize_t receiveWithFd(int socket, void* data, size_t size, int& fd)
{
    fd = -1;
    struct iovec part = { data, size };
    struct msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = -1;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t k = 0; k < count; ++k) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + k * sizeof(int), sizeof(int));
            if (fd < 0)
                fd = received;
            else
                ::close(received);
        }
    }
    if (n <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return -1;
    }
    return n;
}

} // namespace

bool sendRequest(int socket, const TrialRequest& request, int modelFd)
{
    return sendWithFd(socket, &request, sizeof request, modelFd);
}

bool receiveRequest(int socket, TrialRequest& request, int& modelFd)
{
    const ssize_t n = receiveWithFd(socket, &request, sizeof request, modelFd);
    if (n == ssize_t(sizeof request) && modelFd >= 0 && (request.reader == 0 || request.reader == 1))
        return true;
    if (modelFd >= 0)
        ::close(modelFd);
    modelFd = -1;
    return false;
}

bool sendReply(int socket, const TrialReply& reply, const std::string& report)
{
    std::string message(reinterpret_cast<const char*>(&reply), sizeof reply);
    TrialReply head = reply;
    head.reportLength = uint32_t(std::min(report.size(), kMaxReport));
    std::memcpy(&message[0], &head, sizeof head);
    message.append(report, 0, head.reportLength);
    return sendWithFd(socket, message.data(), message.size(), -1);
}

int receiveReply(int socket, std::chrono::milliseconds timeout, TrialReply& reply, std::string& report)
{
    struct pollfd p = { socket, POLLIN, 0 };
    int r = 0;
    do
        r = ::poll(&p, 1, int(std::min<long long>(timeout.count(), INT32_MAX)));
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    if (r < 0)
        return -1;
    char buffer[sizeof(TrialReply) + kMaxReport];
    int fd = -1;
    const ssize_t n = receiveWithFd(socket, buffer, sizeof buffer, fd);
    if (fd >= 0)
        ::close(fd);
    if (n < ssize_t(sizeof reply))
        return -1;
    std::memcpy(&reply, buffer, sizeof reply);
    if (reply.reportLength > kMaxReport || size_t(n) != sizeof reply + reply.reportLength)
        return -1;
    report.assign(buffer + sizeof reply, reply.reportLength);
    return 1;
}

void collect(pid_t child, int reportFd, std::chrono::milliseconds deadline, std::string& report, bool& timedOut,
    int& status, int64_t& processorMs)
{
    report.clear();
    timedOut = false;
    status = 0;
    processorMs = 0;
    struct rusage usage {};
    const auto reaped = [&](int flags) {
        const pid_t done = ::wait4(child, &status, flags, &usage);
        if (done == child)
            processorMs = (int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
        return done;
    };
    const auto end = std::chrono::steady_clock::now() + deadline;
    auto left = [&] {
        return std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    };
    while (left() > 0) {
        struct pollfd p = { reportFd, POLLIN, 0 };
        const int r = ::poll(&p, 1, int(std::min<long long>(left(), 1000)));
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(reportFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, std::min(size_t(n), kMaxReport - std::min(kMaxReport, report.size())));
    }
    // The report is complete: the child is ending. Reaped within the
    // deadline; past it asked to end its trial (the trial's keeper kills it
    // and reaps it, so that its processor time is counted), and killed with
    // what it started when it does not in a second.
    const auto groupEnded = [child] {
        // Whatever is left of its group (a trial whose keeper was killed
        // ends as it sees that) is ended, reaped where it has become this
        // process's own, and gone before the trial is told.
        for (int k = 0; k < 1000 && ::kill(-child, SIGKILL) == 0; ++k) {
            while (::waitpid(-child, nullptr, WNOHANG) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto waitFor = [&](auto until) {
        for (;;) {
            const pid_t done = reaped(WNOHANG);
            if (done == child)
                return true;
            if (done < 0 && errno != EINTR) {
                status = 0;
                return true;
            }
            if (!until())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    if (!waitFor([&] { return left() > 0; })) {
        timedOut = true;
        ::kill(child, SIGTERM);
        const auto asked = std::chrono::steady_clock::now();
        if (!waitFor([&] { return std::chrono::steady_clock::now() - asked < std::chrono::seconds(1); })) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            while (reaped(0) < 0 && errno == EINTR) {
            }
        }
    }
    groupEnded();
}

} // namespace modeltrial
} // namespace velmor
