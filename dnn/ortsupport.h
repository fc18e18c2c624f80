// What the ONNX Runtime back ends share: the function table, the status
// check, the model check before the library reads a model, the session with
// its model description, and the checked runs. Includes the library's C
// header: include it from .cpp files of this folder only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <onnxruntime_c_api.h>

#include "dnn/ortsession.h"
#include "ve_tracking/modeltrial.h"

namespace velmor {
namespace ortsupport {

// The C interface's version the back ends are written against; newer
// libraries keep the older tables.
constexpr uint32_t kApiVersion = 16;

// OrtGetApiBase()->GetApi(kApiVersion), or null when the library has no such
// table.
const OrtApi* api();

// Largest model accepted, from a file or from memory.
size_t maxModelBytes();

// Checks a failed call: null `status` is success. Otherwise the message is
// copied, reported (logged as "error message: %s" with the function name
// "checkStatus" under `module`, or written to the standard error stream when
// `module` is null), the status released, and an Ort::Exception with the
// message and ORT_EP_FAIL thrown.
void checkStatus(const OrtApi* api, OrtStatus* status, const char* module);

// A picture a network is given: rows and columns.
struct Picture {
    int64_t rows = 0;
    int64_t cols = 0;
};

// How a network of these back ends is tried: with the session's
// `optimisation`, one run for each of `pictures` (at most
// modeltrial::kMaxRuns), its first input of the shape it declares with its
// open dimensions given the picture (1 for the batch, the rows and columns
// for the third and fourth, modeltrial::kOpenDimension for any other),
// within `budget`. `data` has passed sotTracker::checkOnnxModel.
modeltrial::Request trialRequest(const void* data, size_t size, GraphOptimizationLevel optimisation,
    const std::vector<Picture>& pictures, const modeltrial::Budget& budget);
// The same for the one picture of `rows` x `cols`.
modeltrial::Request trialRequest(const void* data, size_t size, GraphOptimizationLevel optimisation, int64_t rows,
    int64_t cols, const modeltrial::Budget& budget);

// The bytes of a model the library may be given: at most maxModelBytes(),
// passing the model check (sotTracker::checkOnnxModel: counts and bounds on
// the wire, no data in outside files), and loaded and run in a trial process
// of their own as trialRequest says (modeltrial::tryModel), within the
// budget. False with a one-line reason otherwise; `tried`, when given,
// receives the input's dimensions of each run of the trial (none when the
// trial ran on the shape the model declares).
bool checkModelBytes(const void* data, size_t size, GraphOptimizationLevel optimisation,
    const std::vector<Picture>& pictures, const modeltrial::Budget& budget, std::string& reason,
    std::vector<std::vector<int64_t>>* tried = nullptr);
// The same for the one picture of `rows` x `cols`; `tried` receives the
// input's dimensions of its run.
bool checkModelBytes(const void* data, size_t size, GraphOptimizationLevel optimisation, int64_t rows, int64_t cols,
    const modeltrial::Budget& budget, std::string& reason, std::vector<int64_t>* tried = nullptr);

// How a session is set up.
struct Settings {
    const char* logId = "";
    int intraOpThreads = 1;
    GraphOptimizationLevel optimisation = ORT_ENABLE_BASIC;
    bool parallel = false; // execution mode: parallel operators
    bool disableCpuArena = false;
    // The most the session's runs may take together: an arena of its own,
    // bounded to this or runMemoryLimit(), whichever is less. 0: the
    // environment's shared arena.
    size_t runMemory = 0;
};

// The environment for a session, logging warnings and errors under `logId`.
// (The library keeps one small allocation of the first environment for the
// life of the process.) Its sessions take their memory from one arena it
// shares, bounded to runMemoryLimit(): a graph that asks for more fails its
// run instead of taking the machine's memory. A session given a bound of
// its own (Settings::runMemory) takes an arena of its own; those made after
// it share a new one.
OrtEnv* createEnvironment(const OrtApi* api, const char* module, const char* logId);

// The bound of the shared arena: half the machine's physical memory unless
// set (0 restores that). The library keeps one environment, and its arena,
// for the life of the process: the bound is the one set when the first
// environment was made.
size_t runMemoryLimit();
void setRunMemoryLimit(size_t bytes);

// Makes the environment, the options and the session from model bytes (that
// passed checkModelBytes) and reads the description into `out`. A failed
// call throws through checkStatus; `out` then holds what was made, for
// release.
void open(const OrtApi* api, const char* module, const Settings& settings, const void* data, size_t size,
    Session& out);

// Whether the model takes one four-dimensional float input whose first two
// dimensions are 1 and `channels` (the last two may be open), and gives at
// least `outputs` float outputs. False with a one-line reason otherwise.
bool checkInterface(const Session& session, int64_t channels, size_t outputs, std::string& reason);

// Runs input 0 over `data` (`count` floats, of the shape `dims`) and asks for
// the first `outputs` outputs into `results` (null entries are made by the
// library; others are written again). The made input value is returned in
// `input`, for the caller to release. Throws through checkStatus. The run is
// ended after runTimeLimit(), or by endRunsOn() (runlimit.h), and then throws
// as checkStatus does, saying why.
void run(const OrtApi* api, const char* module, const Session& session, float* data, size_t count,
    const std::vector<int64_t>& dims, OrtValue*& input, size_t outputs, OrtValue** results);

// The data of an output that holds exactly `count` floats; otherwise
// reports and throws as checkStatus does, saying what it holds.
const float* floatData(const OrtApi* api, const char* module, OrtValue* value, size_t count);

// Releases a value and clears the pointer.
void releaseValue(const OrtApi* api, OrtValue*& value);

} // namespace ortsupport
} // namespace velmor
