#include "dnn/planarlayout.h"

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

namespace velmor {

int packPlanar(const cv::Mat& image, int depth, void* planes, size_t capacityBytes)
{
    if (image.empty() || planes == nullptr || (depth != CV_32F && depth != CV_16F))
        return -1;
    const size_t planeElements = static_cast<size_t>(image.rows) * static_cast<size_t>(image.cols);
    const size_t elementSize = depth == CV_32F ? 4 : 2;
    const size_t planeBytes = planeElements * elementSize;
    if (capacityBytes / planeBytes < static_cast<size_t>(image.channels()))
        return -1;
    cv::Mat converted;
    image.convertTo(converted, depth);
    std::vector<cv::Mat> channels;
    cv::split(converted, channels);
    auto* out = static_cast<unsigned char*>(planes);
    for (size_t k = 0; k < channels.size(); ++k)
        std::memcpy(out + k * planeBytes, channels[k].data, planeBytes);
    return 0;
}

int unpackPlanar(const void* planes, int depth, int channels, int rows, int cols, cv::Mat& output)
{
    if (planes == nullptr || channels <= 0 || channels > CV_CN_MAX || rows <= 0 || cols <= 0
        || (depth != CV_32F && depth != CV_16F))
        return -1;
    const size_t planeBytes = static_cast<size_t>(rows) * static_cast<size_t>(cols) * (depth == CV_32F ? 4 : 2);
    auto* data = static_cast<unsigned char*>(const_cast<void*>(planes));
    std::vector<cv::Mat> views;
    views.reserve(static_cast<size_t>(channels));
    for (int k = 0; k < channels; ++k)
        views.emplace_back(rows, cols, CV_MAKETYPE(depth, 1), data + static_cast<size_t>(k) * planeBytes);
    cv::merge(views, output);
    return 0;
}

cv::Mat padToMultiple(const cv::Mat& image, int multiple)
{
    if (image.empty() || multiple <= 1)
        return image.clone();
    const int bottom = (multiple - image.rows % multiple) % multiple;
    const int right = (multiple - image.cols % multiple) % multiple;
    cv::Mat padded;
    cv::copyMakeBorder(
        image, padded, 0, bottom, 0, right, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED, cv::Scalar::all(0));
    return padded;
}

} // namespace velmor
