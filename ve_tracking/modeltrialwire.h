// What the studio and its model trial program say to each other, and the
// wait for one trial's child: shared by ve_tracking/modeltrial.cpp and the
// program (ve_tracking/modeltrial/main.cpp). Internal to the model trial.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "ve_tracking/modeltrial.h"

namespace velmor {
namespace modeltrial {

// The most of a trial's report kept.
constexpr size_t kMaxReport = 4096;

// The runs of a trial as text: runs split by ';', a run's inputs by ',',
// each input its name, '=' and its dimensions split by 'x'
// ("img_x=1x3x320x320,mask_x=1x320x320;..."; an empty name is the first
// input). Empty for none. At most kMaxRunsText - 1 characters, kMaxRuns runs
// of kMaxRunInputs inputs of kMaxRunRank dimensions, each dimension from 1
// to 2^30 and at most 2^32 elements an input; names of at most 128 letters,
// digits and "_.:/-".
constexpr size_t kMaxRunsText = 1024;
constexpr size_t kMaxRuns = 4;
constexpr size_t kMaxRunInputs = 8;
constexpr size_t kMaxRunRank = 8;
std::string encodeRuns(const std::vector<Run>& runs);
// False, with what is wrong in `error`, for text that is not such runs.
bool decodeRuns(const std::string& text, std::vector<Run>& runs, std::string& error);

// The dimensions an input of `dims` (-1 open) is given when its caller names
// none: 1 for an open first dimension (the batch), `open` for the others.
std::vector<int64_t> runShape(std::vector<int64_t> dims, int64_t open);

// The line that follows a trial's verdict in its report: the rise of its
// resident memory, as the trial measured it (detail only: a reader taken
// over writes what it likes).
std::string measureLine(size_t memory);
// The line the trial's keeper writes first, before the reader's process
// starts: the memory resident in it then, which the reader's process
// starts with. No reader can write before it.
std::string startLine(size_t resident);
// The report without the keeper's start line: what the reader wrote (its
// verdict first). `resident` receives the start line's figure; false when
// the report does not begin with one.
bool splitReport(const std::string& report, size_t& resident, std::string& said);
// What a trial took: the rise of the resident memory of its processes as
// the kernel measured it (`peakKb`, the peak collect gives, less the start
// line's figure; `taken` false when either is missing), the trial's own
// measure line as detail (`reported`), and the processor time the system
// counted for it (`processorMs`, as collect gives it).
Measure measureOf(const std::string& report, int64_t processorMs, int64_t peakKb);

// How a trial ends, as the exit code of its program beside the one line of
// its report: what the studio keeps for the model and what it does not.
enum TrialEnd : int {
    kPassed = 0, // "ok": loaded and ran
    kRefused = 1, // the reader refused the model, or the check did
    kTrialTrouble = 2, // the trial itself could not run (its limits, its filter): not the model's doing
    kNeedsMemory = 3, // an allocation past its address space
    kCrashed = 4, // a fault of the reader, or a signal it raised itself
    kProcessorTime = 5, // past its processor time
    kBlockedCall = 6, // a system call the trial's filter does not allow
    kEndedFromOutside = 7, // a signal from outside the trial (a user's kill): not the model's doing
    // A system call the trial's filters do not know (of a newer library or
    // kernel): the studio's limit on this machine, not the model's doing.
    kUnlistedCall = 8,
};

// A trial asked of the serving program, sent with the descriptor of the
// model's bytes.
struct TrialRequest {
    int32_t reader = 0; // 0 OpenCV, 1 ONNX Runtime
    int32_t optimisation = 0;
    int64_t open = 0; // the size of an open dimension
    uint64_t addressSpace = 0; // bytes
    int64_t seconds = 0; // processor time
    int64_t deadlineMs = 0; // wall-clock time, after which the trial is killed
    char runs[kMaxRunsText] = {}; // encodeRuns, NUL-terminated
};

// Its answer, followed in the same message by `reportLength` bytes of the
// trial's report.
struct TrialReply {
    int32_t status = 0; // 0: the trial ran (waitStatus holds how it ended); -1: it could not start
    int32_t waitStatus = 0;
    int32_t timedOut = 0;
    uint32_t reportLength = 0;
    // The processor time the trial took, its reader's process included (as
    // collect counts it); never negative.
    int64_t processorMs = 0;
    // The peak resident memory of the trial's processes, in KiB, as collect
    // has it from the kernel; never negative.
    int64_t peakKb = 0;
};

// On a socket of whole messages (SOCK_SEQPACKET); false when the other side
// is gone or the message is not one of these.
bool sendRequest(int socket, const TrialRequest& request, int modelFd);
bool receiveRequest(int socket, TrialRequest& request, int& modelFd);
bool sendReply(int socket, const TrialReply& reply, const std::string& report);
// Waits at most `timeout` for the reply: 1 with it, 0 when none came in
// time, -1 when the other side is gone or sent something else.
int receiveReply(int socket, std::chrono::milliseconds timeout, TrialReply& reply, std::string& report);

// Reads the report of the trial `child` from `reportFd` (at most kMaxReport
// bytes kept) until it closes, then reaps the child; past `deadline` (from
// now) the child is asked to end (SIGTERM: it kills the trial it keeps),
// and a second later it and its process group are killed, and reaped,
// `timedOut`. Nothing of its process group is left when it returns.
// `status` is the child's wait status, `processorMs` the processor time it
// and the children it reaped took, `peakKb` the largest peak resident
// memory among them (the kernel's ru_maxrss; 0 when it was not reaped).
void collect(pid_t child, int reportFd, std::chrono::milliseconds deadline, std::string& report, bool& timedOut,
    int& status, int64_t& processorMs, int64_t& peakKb);

} // namespace modeltrial
} // namespace velmor
