// A check of TorchScript model bytes before libtorch reads them. A
// TorchScript module is a zip archive; libtorch's reader trusts a damaged
// one and can corrupt the heap on it (a crash no exception handler stops).
// The check walks the archive's directory within the bytes and compares
// every stored entry with its CRC-32, so a damaged or truncated model file is
// refused with a reason instead.
#pragma once

#include <cstddef>
#include <string>

namespace velmor {

// True when `data` is a zip archive whose directory lies within the bytes and
// whose stored entries match their checksums; otherwise false with a reason.
bool checkModelArchive(const void* data, size_t size, std::string& reason);

} // namespace velmor
