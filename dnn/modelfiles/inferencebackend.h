// The code of an inference back end, shared by every deep-learning handle and
// by the model initializer, and which of them this build can run.
#pragma once

#include <string>

namespace velmor {

enum InferenceBackend {
    BACKEND_NCNN = 0,
    BACKEND_MNN = 1,
    BACKEND_LIBTORCH = 2,
    BACKEND_ONNXRUNTIME = 3,
    BACKEND_COREML = 4,
    BACKEND_NONE = 5,
};

// Whether a back end of this code can load and run a network in this build.
// libtorch and ONNX Runtime (both on the processor) can; ncnn, MNN and CoreML
// keep their classes but refuse to initialise.
bool isBackendAvailable(int code);

// `code` when it is available, otherwise libtorch. A replaced code (also
// "none" for an unknown processor) is logged as a warning under `module`.
int availableBackend(int code, const char* module);

enum class ProcessorKind { AppleSilicon, IntelCore, Unknown };

// "Apple M" in the brand is Apple silicon, else "Intel(R) Core" an Intel Core
// processor (not a Xeon), else unknown. Logs the brand at info level, or a
// warning for an unknown one, under `module`.
ProcessorKind classifyProcessor(const std::string& brand, const char* module);

// The processor's brand string (the "model name" of /proc/cpuinfo), read
// afresh on every call; empty when it cannot be read.
std::string processorBrand();

} // namespace velmor
