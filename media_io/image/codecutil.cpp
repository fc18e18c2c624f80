#include "media_io/image/codecutil.h"

#include "media_io/image/imagecodec.h"

#include <opencv2/imgproc.hpp>

namespace velmor {
namespace codecutil {

bool sizeAcceptable(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= (1 << 20) && height <= (1 << 20) && width * height <= kMaxImagePixels;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes)
{
    out.clear();
    FilePtr f = openFile(path, "rb");
    if (!f)
        return false;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(f.get());
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes)
        return false;
    std::rewind(f.get());
    out.resize(static_cast<size_t>(size));
    if (size > 0 && std::fread(out.data(), 1, out.size(), f.get()) != out.size()) {
        out.clear();
        return false;
    }
    return true;
}

cv::Mat swappedRedBlue(const cv::Mat& mat)
{
    cv::Mat out;
    if (mat.channels() == 3)
        cv::cvtColor(mat, out, cv::COLOR_BGR2RGB);
    else if (mat.channels() == 4)
        cv::cvtColor(mat, out, cv::COLOR_BGRA2RGBA);
    else
        mat.copyTo(out);
    return out;
}

void swapRedBlue(cv::Mat& mat)
{
    if (mat.channels() == 3 || mat.channels() == 4)
        mat = swappedRedBlue(mat);
}

} // namespace codecutil
} // namespace velmor
