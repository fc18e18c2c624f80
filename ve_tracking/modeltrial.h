// The trial of a model file in a process of its own before the studio loads
// it. The studio's small program "ve_modeltrial" (built beside the studio)
// is handed the model's bytes in memory and loads them with the reader the
// studio would use (OpenCV's for the trackers, ONNX Runtime for the other
// networks), then runs the network on zeros of the sizes its caller will
// give it; the system measures the memory and processor time that takes.
// It runs with an address-space limit, a processor-time limit and a wall-clock
// deadline, sees no file descriptor but the model's bytes and its report,
// and runs under system-call filters that allow what a reader needs and
// nothing else (no file, socket, program or other process), in namespaces
// of its own where the kernel allows them. A crash, an allocation past the
// limit, a refused system call, a load or a run past its time refuses the
// model with its cause, and the studio is untouched; a model that passed
// but took more than its caller's budget is refused as well; a model that
// passes is loaded as before.
//
// Trials go one at a time through one serving process (see servingProcess).
//
// The verdict is kept by the model's SHA-256 (with the reader, its settings,
// the sizes and the budget) for the life of the process: each model is
// tried once for each use. A trial ended by what the model did not do (a
// signal from outside it, its deadline on the clock, a program that does
// not answer, a system call the trial's filters do not know) refuses the
// model for that load only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace modeltrial {

enum class Reader {
    OpenCv, // OpenCV's dnn reader, as TrackingNet loads a tracking network
    OnnxRuntime, // an ONNX Runtime session, as the learned ISP and the flow load theirs
};

struct Limits {
    size_t addressSpace = size_t(3) << 30; // bytes of address space the trial may map
    // Processor time of the load and the runs (the load alone, the model's
    // bytes read, checked and set up by the reader, at most 5 s of it).
    std::chrono::milliseconds time { 60000 };
    // The whole trial's time on the clock, its deadline (a trial past it is
    // refused for that load only); zero for twice its processor time and 2 s.
    std::chrono::milliseconds deadline { 0 };
};

// The limits trials run under, and a change of them (for all later trials;
// verdicts already kept stay).
Limits limits();
void setLimits(const Limits& l);

// The trial program: the one set here, else "ve_modeltrial" beside the
// running program (the studio as installed), else the one the environment
// variable VE_MODEL_TRIAL names by its full path (the tests set it). Empty
// when none is found.
std::string programPath();
void setProgramPath(const std::string& path);

// The size every open dimension of an input is given in the trial's run
// when its caller names no sizes (the first dimension, the batch, is given
// 1).
constexpr long kOpenDimension = 32;

// One input of a run as the caller will set it: its name (empty: the
// network's first input, as OpenCV takes it) and its dimensions.
struct Input {
    std::string name;
    std::vector<int64_t> dims;
};
// The inputs of one run.
using Run = std::vector<Input>;

// What the studio lets one network take, measured in its trial: the rise of
// the trial's resident memory over the load and the runs (the model's bytes
// included), as the kernel saw its peak, and the trial's processor time. A processor time of 0 leaves
// the trial's own limit as the only bound.
struct Budget {
    size_t memory = size_t(512) << 20;
    std::chrono::milliseconds processor { 0 };
};

// What a trial tries.
struct Request {
    Reader reader = Reader::OpenCv;
    int optimisation = 0; // ONNX Runtime's graph optimisation level; 0 for OpenCV
    // The runs the caller will make, each tried in turn on zeros after the
    // load (inputs it does not name take their declared shape, open
    // dimensions kOpenDimension). None: one run on the declared shapes.
    std::vector<Run> runs;
    Budget budget;
};

// What a trial took, as the system measured it for the trial's processes:
// the rise of their resident memory at its peak and their processor time
// (the figures the budget is held to); and, as detail, the rise the trial
// said it measured itself.
struct Measure {
    bool taken = false; // false when the system's measure of the memory is missing
    size_t memory = 0; // bytes: the rise of the resident memory, at its peak
    std::chrono::milliseconds processor { 0 };
    size_t reported = 0; // bytes the trial's own report gives (0 when none), never judged
};

// Tries the model, or gives the verdict kept for the same bytes and request.
// True when the model loaded and ran every run in the trial within its
// budget; otherwise false with the cause in `reason` (logged once, when the
// trial ran): a model refused for its size says at which inputs and how much
// it took or asked for. `measured`, when given, receives what the trial took
// (nothing for a verdict kept from before).
bool tryModel(const void* data, size_t size, const Request& request, std::string& reason, Measure* measured = nullptr);
// The same with no sizes named and the default budget.
bool tryModel(const void* data, size_t size, Reader reader, int optimisation, std::string& reason);

// "img_x 1 x 3 x 320 x 320, mask_x 1 x 320 x 320" (the first input for an
// empty name): the inputs of a run, for messages.
std::string runText(const Run& run);

// How many trials this process has started.
int trialsStarted();

// The process of the program serving trials ("ve_modeltrial serve", which
// forks each trial from itself so that its libraries load once), -1 while
// there is none. A server that ends is started again at the next trial;
// when none can be had, each trial is a program of its own.
int servingProcess();

} // namespace modeltrial
} // namespace velmor
