// Helpers of the handles for the back-end objects they own: create on first
// use, initialise and record the code, run with failures made visible, and
// release. Internal to this folder.
#pragma once

#include <exception>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "base/velog.h"

namespace velmor {
namespace backendslot {

template <typename T> T& ensure(std::unique_ptr<T>& slot)
{
    if (!slot)
        slot = std::make_unique<T>();
    return *slot;
}

// Calls the back end's destrory and deletes it, if it exists.
template <typename T> void release(std::unique_ptr<T>& slot)
{
    if (slot) {
        slot->destrory();
        slot.reset();
    }
}

// Runs `init`; on success sets `backend` to `code`, on failure logs `failure`.
// A back end's exception (memory it could not have) is a failed init.
template <typename Init> int init(const char* module, int& backend, int code, const char* failure, Init&& init)
{
    int result = -1;
    try {
        result = init();
    } catch (const std::exception& e) {
        logE(module, "init", __LINE__, "the back end failed: %s\n", e.what());
    }
    if (result != 0) {
        logE(module, "init", __LINE__, "%s", failure);
        return -1;
    }
    backend = code;
    return 0;
}

// The run of a code without a back end object (none, or released).
inline int unsupported(const char* module, int code, cv::Mat& output)
{
    logE(module, "inference", __LINE__, "Unsupport this backend: %d!!!\n", code);
    output.release();
    return -1;
}

// Runs `run` on the back end in `slot`; a missing back end or a failed run
// logs, releases `output` and gives -1.
template <typename T, typename Run>
int run(const char* module, int code, std::unique_ptr<T>& slot, cv::Mat& output, Run&& run)
{
    if (!slot)
        return unsupported(module, code, output);
    if (run(*slot) != 0) {
        logE(module, "inference", __LINE__, "Inference on back end %d failed\n", code);
        output.release();
        return -1;
    }
    return 0;
}

} // namespace backendslot
} // namespace velmor
