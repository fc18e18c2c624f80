/*
 * Holds size limits, whole-file reading and red/blue channel swaps for image code. The swaps
 * differ in whose memory they write: two make new pixels, one edits the existing ones.
 */
#include "media_io/image/codecutil.h"

#include "media_io/image/imagecodec.h"

#include <opencv2/imgproc.hpp>

#include <utility>

namespace velmor {
namespace codecutil {

bool sizeAcceptable(int64_t width, int64_t height)
{
    // Each side is limited to 2^20 before the product is formed, so the product is at most 2^40
    // and cannot overflow int64_t.
    return width > 0 && height > 0 && width <= (1 << 20) && height <= (1 << 20) && width * height <= kMaxImagePixels;
}

bool sizeAcceptable(int64_t width, int64_t height, int channels, int bytesPerSample)
{
    return sizeAcceptable(width, height) && channels > 0 && bytesPerSample > 0
        && width * height * channels * bytesPerSample <= kMaxImageBytes;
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
    // An empty file succeeds with an empty vector. A short read counts as failure and clears the
    // buffer, so no partial data is left.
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

void swapRedBlueInPlace(cv::Mat& mat)
{
    const int channels = mat.channels();
    if (channels != 3 && channels != 4)
        return;
    const size_t sample = mat.elemSize1();
    for (int r = 0; r < mat.rows; ++r) {
        // Each row is addressed afresh because rows of a cv::Mat may be separated by padding.
        // Samples 0 and 2 are exchanged byte by byte, which serves every sample width.
        uint8_t* p = mat.ptr<uint8_t>(r);
        for (int c = 0; c < mat.cols; ++c, p += channels * sample) {
            for (size_t b = 0; b < sample; ++b)
                std::swap(p[b], p[2 * sample + b]);
        }
    }
}

} // namespace codecutil
} // namespace velmor
