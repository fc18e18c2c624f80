// Small helpers shared by the codec workers (not part of the public interface).
#pragma once

#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ve_common/std_utils/regularfile.h"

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

// A named pipe or a device at `path` would block the open (or a read) for
// good: a file is opened once without waiting and checked as opened, read
// only when it is a regular one, and written only when it is a regular
// file, a new one or a device. Modes "rb" and "wb".
inline FilePtr openFile(const std::string& path, const char* mode)
{
    const int fd = openCheckedFile(path.c_str(), mode);
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, mode);
    if (!file && fd >= 0)
        ::close(fd);
    return FilePtr(file);
}

// True when width x height is a size a decoder may allocate for.
bool sizeAcceptable(int64_t width, int64_t height);
// The same, and the picture of channels samples of bytesPerSample bytes per
// pixel stays within kMaxImageBytes.
bool sizeAcceptable(int64_t width, int64_t height, int channels, int bytesPerSample);

// Reads a whole file; false when it cannot be opened or read, or is larger
// than maxBytes.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes = uint64_t(1) << 31);

// A copy of the image in memory of its own, its channel order swapped between
// BGR(A) and RGB(A) for 3 or 4 channels (a plain copy for other counts). One
// pass: this is how encoders make the pixels they hand to a library.
cv::Mat swappedRedBlue(const cv::Mat& mat);
// Swaps the channel order of a 3- or 4-channel image between BGR(A) and
// RGB(A); other channel counts are left as they are. The swapped pixels are
// new memory that mat then refers to (OpenCV would copy the picture first to
// convert it in place), so other headers of the old pixels do not change.
void swapRedBlue(cv::Mat& mat);
// The same swap in the image's own memory, for a decoder's fresh picture: no
// second copy of a large picture is made.
void swapRedBlueInPlace(cv::Mat& mat);

} // namespace codecutil
} // namespace velmor
