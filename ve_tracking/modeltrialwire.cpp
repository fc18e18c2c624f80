/*
 * Carries trial requests and replies over a message socket, turns a trial's runs into text and
 * back, and waits for a trial's child process. A request is one raw struct with the model's
 * descriptor beside it, refused unless its size, descriptor, reader and runs text all hold. A
 * reply is a struct followed by the report, whose length must match the message. collect gathers
 * the report with the child's time and peak memory, and measureOf sets that peak against the
 * report's start line.
 */
#include "ve_tracking/modeltrialwire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor {
namespace modeltrial {

namespace {

// A negative `fd` sends the bytes alone. True only when the whole message went out.
bool sendWithFd(int socket, const void* data, size_t size, int fd)
{
    struct iovec part = { const_cast<void*>(data), size };
    struct msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Aligned as a cmsghdr because CMSG_FIRSTHDR hands out a header pointer into these bytes.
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
        // MSG_NOSIGNAL turns a closed peer into an error and a false result; without it SIGPIPE
        // would by default end the process.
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
    // Room for four descriptors, so that a few unwanted ones arrive and can be closed below; more
    // than fit set MSG_CTRUNC and the message is refused.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = -1;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // Runs before the result is tested, since a truncated message may still have brought
    // descriptors that must be closed. After a failed recvmsg the control bytes are still zero and
    // match no SCM_RIGHTS header.
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The length covers the header too: two descriptors give CMSG_LEN(8) - CMSG_LEN(0) = 8
        // bytes, so a count of 2.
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
    // Zero is the other side's close. Cut data is refused whole, and the descriptor already taken
    // is closed with it.
    if (n <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return -1;
    }
    return n;
}

// The separators ';', ',' and '=' are not in the set, so a name cannot split the text wrongly; 'x'
// may be, since dimensions are split only after the '='.
bool nameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
        || c == ':' || c == '/' || c == '-';
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", and empty text gives one empty part. A stray
// separator at the end of the runs thus reaches decodeInput as an empty input and is refused.
std::vector<std::string> partsOf(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// One input "name=AxBxC" within the bounds of encodeRuns.
bool decodeInput(const std::string& text, Input& input, std::string& error)
{
    // The first '=' ends the name; a second one lands in a dimension and fails the digit test.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "an input without '='";
        return false;
    }
    input.name = text.substr(0, equals);
    if (input.name.size() > 128
        || !std::all_of(input.name.begin(), input.name.end(), [](char c) { return nameCharacter(c); })) {
        error = "an input name of other characters or longer than 128";
        return false;
    }
    input.dims.clear();
    uint64_t elements = 1;
    for (const std::string& d : partsOf(text.substr(equals + 1), 'x')) {
        // Ten digits are enough for 2^30 (1073741824) and keep std::stoull from throwing.
        if (d.empty() || d.size() > 10 || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            error = "a dimension that is no number";
            return false;
        }
        const uint64_t value = std::stoull(d);
        if (value < 1 || value > (uint64_t(1) << 30) || input.dims.size() >= kMaxRunRank) {
            error = "a dimension of no size or past 2^30, or more than 8 dimensions";
            return false;
        }
        // Cannot wrap: the product so far is at most 2^32 and `value` at most 2^30, so it stays
        // within 2^62 until the test.
        elements *= value;
        if (elements > (uint64_t(1) << 32)) {
            error = "an input of more than 2^32 elements";
            return false;
        }
        input.dims.push_back(int64_t(value));
    }
    return true;
}

} // namespace

// Checks no bounds; decodeRuns does that. Two runs of one input each give, for example,
// "in0=1x3x127x127;in0=1x3x255x255".
std::string encodeRuns(const std::vector<Run>& runs)
{
    std::string text;
    for (size_t r = 0; r < runs.size(); ++r) {
        text += r ? ";" : "";
        for (size_t k = 0; k < runs[r].size(); ++k) {
            text += (k ? "," : "") + runs[r][k].name + "=";
            for (size_t d = 0; d < runs[r][k].dims.size(); ++d)
                text += (d ? "x" : "") + std::to_string(runs[r][k].dims[d]);
        }
    }
    return text;
}

// Stops at the first error, when `runs` may already hold the runs decoded before it; use them only
// on true.
bool decodeRuns(const std::string& text, std::vector<Run>& runs, std::string& error)
{
    runs.clear();
    if (text.empty())
        return true;
    if (text.size() >= kMaxRunsText) {
        error = "runs of more than " + std::to_string(kMaxRunsText - 1) + " characters";
        return false;
    }
    for (const std::string& oneRun : partsOf(text, ';')) {
        if (runs.size() >= kMaxRuns) {
            error = "more than " + std::to_string(kMaxRuns) + " runs";
            return false;
        }
        Run run;
        for (const std::string& inputText : partsOf(oneRun, ',')) {
            Input input;
            if (run.size() >= kMaxRunInputs) {
                error = "a run of more than " + std::to_string(kMaxRunInputs) + " inputs";
                return false;
            }
            if (!decodeInput(inputText, input, error))
                return false;
            // An empty name counts as a name here, so only one input of a run may go unnamed.
            for (const Input& other : run)
                if (other.name == input.name) {
                    error = "an input named twice in one run";
                    return false;
                }
            run.push_back(std::move(input));
        }
        runs.push_back(std::move(run));
    }
    return true;
}

// For people to read, not for decodeRuns: "img 1 x 3 x 320 x 320, mask 1 x 320 x 320".
std::string runText(const Run& run)
{
    std::string text;
    for (size_t k = 0; k < run.size(); ++k) {
        text += (k ? ", " : "") + (run[k].name.empty() ? std::string("the first input") : run[k].name);
        for (size_t d = 0; d < run[k].dims.size(); ++d)
            text += (d ? " x " : " ") + std::to_string(run[k].dims[d]);
    }
    return text;
}

// {-1, 3, -1, -1} with `open` 320 becomes {1, 3, 320, 320}.
std::vector<int64_t> runShape(std::vector<int64_t> dims, int64_t open)
{
    for (size_t k = 0; k < dims.size(); ++k)
        if (dims[k] < 0)
            dims[k] = k == 0 ? 1 : open;
    return dims;
}

// measureOf searches for this exact wording, so the two must change together.
std::string measureLine(size_t memory)
{
    return "measured " + std::to_string(memory) + " bytes";
}

namespace {

// The digits of `text` from `at` followed by `unit` and the text's end or a
// line's: no sign, no more than a size holds.
bool sizeAt(const std::string& text, size_t at, const char* unit, size_t& value)
{
    // Nineteen digits are the limit because 9999999999999999999 still fits 64 bits and a longer
    // number may not. `value` is written only on success.
    size_t count = 0;
    while (at + count < text.size() && text[at + count] >= '0' && text[at + count] <= '9')
        ++count;
    const size_t after = at + count;
    const size_t unitSize = std::strlen(unit);
    if (count == 0 || count > 19 || text.compare(after, unitSize, unit) != 0
        || (after + unitSize < text.size() && text[after + unitSize] != '\n'))
        return false;
    value = size_t(std::stoull(text.substr(at, count)));
    return true;
}

// Shared by startLine, which writes the line, and splitReport, which recognises it.
constexpr const char* kStartWords = "the trial starts with ";
constexpr const char* kStartUnit = " bytes resident";

} // namespace

// Adds no line break, yet splitReport accepts the line only when one follows it.
std::string startLine(size_t resident)
{
    return kStartWords + std::to_string(resident) + kStartUnit;
}

bool splitReport(const std::string& report, size_t& resident, std::string& said)
{
    resident = 0;
    const size_t words = std::strlen(kStartWords);
    const size_t end = report.find('\n');
    if (report.compare(0, words, kStartWords) != 0 || end == std::string::npos
        || !sizeAt(report.substr(0, end), words, kStartUnit, resident)) {
        said = report;
        return false;
    }
    said = report.substr(end + 1);
    return true;
}

Measure measureOf(const std::string& report, int64_t processorMs, int64_t peakKb)
{
    Measure m;
    m.processor = std::chrono::milliseconds(std::max<int64_t>(0, processorMs));
    size_t resident = 0;
    std::string said;
    const bool started = splitReport(report, resident, said);
    if (started && peakKb > 0) {
        // KiB to bytes: a peak of 2000 KiB is 2048000 bytes, and with 1048000 resident at the
        // start 1000000 were taken. A peak below the start gives 0, as the unsigned difference
        // would wrap.
        const size_t peak = size_t(peakKb) * 1024;
        m.taken = true;
        m.memory = peak > resident ? peak - resident : 0;
    }
    // The trial's own figure: the first line after its verdict of the form.
    const size_t line = said.find("\nmeasured ");
    size_t value = 0;
    // Only the first match is tried; if its number or unit is malformed, `reported` keeps its
    // default.
    if (line != std::string::npos && sizeAt(said, line + std::strlen("\nmeasured "), " bytes", value))
        m.reported = value;
    return m;
}

// The struct travels as raw memory, so both ends must agree on its layout.
bool sendRequest(int socket, const TrialRequest& request, int modelFd)
{
    return sendWithFd(socket, &request, sizeof request, modelFd);
}

// On true the caller owns `modelFd` and must close it; on false it is already closed and set to
// -1.
bool receiveRequest(int socket, TrialRequest& request, int& modelFd)
{
    const ssize_t n = receiveWithFd(socket, &request, sizeof request, modelFd);
    const auto runsWellFormed = [&request] {
        // Looked for first, because the std::string for decodeRuns is built up to the NUL: with
        // none in the array, the read would run past its end.
        const void* end = std::memchr(request.runs, 0, sizeof request.runs);
        std::vector<Run> runs;
        std::string error;
        return end && decodeRuns(request.runs, runs, error);
    };
    if (n == ssize_t(sizeof request) && modelFd >= 0 && (request.reader == 0 || request.reader == 1)
        && runsWellFormed())
        return true;
    if (modelFd >= 0)
        ::close(modelFd);
    modelFd = -1;
    return false;
}

// A report of 5000 bytes goes out as its first 4096 with reportLength 4096; whatever the caller
// put in that field is replaced.
bool sendReply(int socket, const TrialReply& reply, const std::string& report)
{
    std::string message(reinterpret_cast<const char*>(&reply), sizeof reply);
    TrialReply head = reply;
    head.reportLength = uint32_t(std::min(report.size(), kMaxReport));
    std::memcpy(&message[0], &head, sizeof head);
    message.append(report, 0, head.reportLength);
    return sendWithFd(socket, message.data(), message.size(), -1);
}

// `report` changes only when the result is 1, while `reply` may be overwritten even on -1.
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
    // Exactly the largest valid reply, so a longer message is truncated and receiveWithFd refuses
    // it.
    char buffer[sizeof(TrialReply) + kMaxReport];
    int fd = -1;
    const ssize_t n = receiveWithFd(socket, buffer, sizeof buffer, fd);
    if (fd >= 0)
        ::close(fd);
    if (n < ssize_t(sizeof reply))
        return -1;
    std::memcpy(&reply, buffer, sizeof reply);
    // The length must match to the byte, so the assign below never reads past what arrived.
    if (reply.reportLength > kMaxReport || size_t(n) != sizeof reply + reply.reportLength || reply.processorMs < 0
        || reply.peakKb < 0)
        return -1;
    report.assign(buffer + sizeof reply, reply.reportLength);
    return 1;
}

// Works in three steps: drain the pipe, reap the child, then clear its process group. The child
// must lead a group whose id is its own pid, since kill(-child) addresses that group.
void collect(pid_t child, int reportFd, std::chrono::milliseconds deadline, std::string& report, bool& timedOut,
    int& status, int64_t& processorMs, int64_t& peakKb)
{
    report.clear();
    timedOut = false;
    status = 0;
    processorMs = 0;
    peakKb = 0;
    struct rusage usage {};
    // Uses wait4 for the resource usage that comes with the status. The figures are written only
    // when the child is really reaped.
    const auto reaped = [&](int flags) {
        const pid_t done = ::wait4(child, &status, flags, &usage);
        if (done == child) {
            // Seconds and microseconds are summed apart: 1.6 s of user and 0.7 s of system time
            // give 1 * 1000 + 1300000 / 1000 = 2300 ms.
            processorMs = (int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
            // The child's own peak or that of the largest of the children it
            // reaped (the trial's reader, reaped by its keeper).
            peakKb = std::max<int64_t>(0, usage.ru_maxrss);
        }
        return done;
    };
    // One end for both the reading and the first wait; the steady clock does not jump when the
    // system time is set.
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
        // Past the limit the bytes are dropped but still read, so that the writer does not block
        // on a full pipe. With 4000 held, a read of 1024 adds 96.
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
            // Members that ended but are not reaped still count in the group, so without this kill
            // would keep succeeding and the loop would run all its rounds.
            while (::waitpid(-child, nullptr, WNOHANG) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto waitFor = [&](auto until) {
        for (;;) {
            // Tried before `until`, so a child that has already ended is reaped even when the
            // deadline is past.
            const pid_t done = reaped(WNOHANG);
            if (done == child)
                return true;
            // With no such child left to wait for, the wait ends with status 0 and the time and
            // peak at 0.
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
    // Needed after an ordinary end too, as the child may leave processes of its group behind.
    groupEnded();
}

} // namespace modeltrial
} // namespace velmor
