// Small helpers shared by the codec workers (not part of the public interface).
#pragma once

#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace velmor {
namespace codecutil {

struct FileCloser
{
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline FilePtr openFile(const std::string& path, const char* mode)
{
    return FilePtr(std::fopen(path.c_str(), mode));
}

// True when width x height is a size a decoder may allocate for.
bool sizeAcceptable(int64_t width, int64_t height);

// Reads a whole file; false when it cannot be opened or read, or is larger
// than maxBytes.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes = uint64_t(1) << 31);

// In-place channel order swap between BGR(A) and RGB(A) for 3 or 4 channels;
// other channel counts are left as they are.
void swapRedBlue(cv::Mat& mat);

} // namespace codecutil
} // namespace velmor
