// Fixtures for the still-image tests: synthetic panoramas, a private temporary
// folder, byte-level file helpers and a few JPEG variants OpenCV cannot write.
#pragma once

#include "truncatefile.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vetest {

// A deterministic equirectangular-looking test picture: smooth gradients, a
// horizon, bright disks and fine stripes, in BGR(A) order. depth is CV_8U,
// CV_16U or CV_32F (0..1, with a few values above 1 and below 0).
cv::Mat syntheticPanorama(int width, int height, int depth = 0, int channels = 3);

// A photo-like lens image with purple fringes: the synthetic panorama with a
// deterministic scatter of bright highlights (disks and bars), each edged on
// its lower right by a purple band one to three pixels wide, soft edges and a
// little sensor noise, in BGR order. depth is CV_8U or CV_16U.
cv::Mat fringedPicture(int width, int height, int depth = 0, unsigned seed = 74);

// A grey panorama with corners everywhere: the synthetic panorama with a
// deterministic scatter of grey blocks over it.
cv::Mat texturedPanorama(int width, int height, unsigned seed = 11);

// A folder removed with its content when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A JPEG with four components (CMYK), written as Adobe does (inverted) when
// adobeInverted, each pixel's ink values given by the image (4 channels, 8-bit).
void writeCmykJpeg(const std::string& path, const cv::Mat& cmyk, bool adobeInverted);
// A one-component (grey) JPEG.
void writeGreyJpeg(const std::string& path, const cv::Mat& grey);

// A HEIF (HEVC) file of RGB samples at the given bit depth (10 or 12) from a
// 16-bit BGR image whose values already lie in that range; false when the
// library cannot encode that depth.
bool writeDeepHeif(const std::string& path, const cv::Mat& bgr16, int bitDepth);

// Mean absolute difference of two images of the same type.
double meanAbsDiff(const cv::Mat& a, const cv::Mat& b);

} // namespace vetest
