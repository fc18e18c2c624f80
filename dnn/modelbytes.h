// Reading a network file whole before a library sees it. Internal to this
// folder.
#pragma once

#include <cstddef>
#include <string>

namespace velmor {

// Reads the regular file `path` (opened without waiting, so a named pipe
// cannot block) into `bytes` when it holds 1 to `maxBytes` bytes. False with
// a one-line reason otherwise; `bytes` is then empty.
bool readModelBytes(const std::string& path, size_t maxBytes, std::string& bytes, std::string& reason);

} // namespace velmor
