// Helpers of the tracking tests: model bytes as the buffers the trackers take,
// and images whose crops are easy to predict.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "support/onnx/trackingmodels.h"
#include "ve_tracking/classificationhead.h"

namespace trackingtest {

inline std::pair<unsigned char*, long> buffer(std::string& bytes)
{
    return { reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<long>(bytes.size()) };
}

// Bytes that are not a network of any kind.
inline std::string garbage(size_t n)
{
    std::string s(n, '\0');
    unsigned v = 12345;
    for (auto& c : s) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return s;
}

// The tiny classifier's score for a crop of colour `c` against the feature it
// captured from a crop of the same colour.
inline float scoreForColour(const cv::Scalar& c)
{
    velmor::sotTracker::ClassificationHead head;
    cv::Mat crop(20, 20, CV_8UC3, c);
    const cv::Mat p = head.preprocess(crop);
    std::array<double, 3> m {};
    for (int k = 0; k < 3; ++k)
        m[k] = cv::mean(cv::Mat(224, 224, CV_32F, const_cast<float*>(p.ptr<float>(k))))[0];
    double sum = 0;
    for (float v : trackingmodels::classifierFeature(m))
        sum += v;
    return static_cast<float>(sum / 1024);
}

} // namespace trackingtest
