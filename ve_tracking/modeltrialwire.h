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

// The line that follows a trial's verdict in its report: what it took.
std::string measureLine(size_t memory, long long processorMs);
// What the report's measure line says; `taken` false when it has none.
Measure measureOf(const std::string& report);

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
// now) the child and its process group are killed and reaped, `timedOut`.
// `status` is the child's wait status.
void collect(pid_t child, int reportFd, std::chrono::milliseconds deadline, std::string& report, bool& timedOut,
    int& status);

} // namespace modeltrial
} // namespace velmor
