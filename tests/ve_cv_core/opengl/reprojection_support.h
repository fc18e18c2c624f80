#pragma once
// Shared pieces of the reprojection engine tests: the known picture, uploads,
// targets, and coordinate textures whose texels hold their own position, so
// that a draw reads back where it sampled.
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include "fisheyepair/fisheye_pair.h"
#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"

class LoggerCapture;

namespace retest {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

using vetest::rotX;
using vetest::rotY;
using vetest::rotZ;

// The synthetic panorama (BGRA, 8-bit) of the given size, made once per size.
const cv::Mat& picture(int width, int height);

// An 8-bit BGRA (or single-channel) image as a 2-D texture.
velmor::Texture upload(
    const cv::Mat& image, unsigned wrap = 0x812F /* GL_CLAMP_TO_EDGE */, unsigned filter = 0x2601 /* GL_LINEAR */);
// A float texture whose texel (x, y) holds blue = `id`, green = (y + 0.5) / height,
// red = (x + 0.5) / width, alpha 1; read linearly it gives back the position.
velmor::Texture coordinateTexture(int width, int height, float id);
// 8-bit BGRA or float (RGBA32F) target, cleared to `clear` (BGRA order).
velmor::FrameBuffer target(int width, int height, bool floating = false, cv::Scalar clear = cv::Scalar(0, 0, 0, 0));

// Prints a measured figure into the test log and returns it.
double measured(const std::string& what, double value);
// PSNR of the first three channels where mask is non-zero (all pixels when empty).
double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat());

// True when an error line containing `text` was logged since the capture began (or the last call).
bool loggedError(LoggerCapture& capture, const std::string& text);

} // namespace retest
