// Scan-line OpenEXR output of panoramas (32-bit float RGB, PIZ) and the
// colour-and-depth / single-channel half-float files of the same conventions.
#pragma once

#include <cstdint>

namespace cv {
class Mat;
}

namespace velmor {
namespace exr {

// Every operation returns false, after a log line, when OpenEXR cannot
// create, write or read the file, or the images do not fit the call.
// Integer inputs are scaled to 0..1 (8-bit by 255, 16-bit by 65,535); float
// inputs are written as they are.
class exrHelper
{
public:
    [[nodiscard]] bool writeRGB(const char* path, const cv::Mat& image);
    [[nodiscard]] bool writeRGBD(const char* path, const cv::Mat& R, const cv::Mat& G, const cv::Mat& B,
                                 const cv::Mat& D, int32_t width, int32_t height);
    [[nodiscard]] bool writeRGBD(const char* path, const cv::Mat& color, const cv::Mat& depth, int32_t width,
                                 int32_t height);
    // No scaling: the samples are converted to half floats as they are.
    [[nodiscard]] bool writeMono(const char* path, const cv::Mat& image, int32_t width, int32_t height);
    [[nodiscard]] bool readRGBD(const char* path, cv::Mat& R, cv::Mat& G, cv::Mat& B, cv::Mat& D, int32_t& width,
                                int32_t& height);
};

} // namespace exr
} // namespace velmor
