// Loading of TorchScript modules for the libtorch back ends of this folder.
// Includes libtorch: include it from .cpp files only, never from a public
// header.
#pragma once

#include <memory>
#include <string>

#include <torch/script.h>

namespace velmor {

// Loads a module onto the processor from a file (`path` non-null; only inside
// the model folder, see ModelFolder) or from a serialised module in memory.
// Gradient recording is off while loading. Every failure, exceptions of
// libtorch included, gives null and error lines under `module` ("error
// loading the model" and the error's message); success logs
// "Libtorch init success!".
std::unique_ptr<torch::jit::Module> loadTorchScript(
    const char* module, const std::string* path, const void* data, unsigned long size);

} // namespace velmor
