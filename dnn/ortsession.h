// A model loaded into ONNX Runtime, as the back ends of this folder hold it,
// without the library's header (see ortsupport.h for what works on it).
#pragma once

#include <cstdint>
#include <vector>

struct OrtApi;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;

namespace velmor {
namespace ortsupport {

// One tensor of a model's description.
struct TensorInfo {
    int32_t type = 0; // ONNXTensorElementDataType
    std::vector<int64_t> dims; // -1 for an open dimension
};

// The environment, options and session of a model, and what it declares of
// its inputs and outputs. Names are the library's allocations.
struct Session {
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtSessionOptions* options = nullptr;
    std::vector<char*> inputNames;
    std::vector<char*> outputNames;
    std::vector<TensorInfo> inputs;
    std::vector<TensorInfo> outputs;

    // Releases the session, the options and the environment and frees the
    // names; safe on a part-made or empty one.
    void release(const OrtApi* api);
};

} // namespace ortsupport
} // namespace velmor
