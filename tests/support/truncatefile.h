#pragma once
// Cutting a fixture file short, for the still and the video fixtures alike.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace vetest {

// Keeps the first `size` bytes of a file; false when it cannot be changed.
inline bool truncateFile(const std::string& path, std::uint64_t size)
{
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);
    return !ec;
}

} // namespace vetest
