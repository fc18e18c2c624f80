#pragma once
// Small helpers of the correction-engine tests: float and 8-bit textures and
// framebuffers made from OpenCV matrices, and a CPU mirror of the shader
// library's bicubic sampler.
#include <string>

#include <opencv2/core/mat.hpp>

#include "support/log_capture.h"

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"

namespace vetest {

// A 2-D texture holding `img` (linear filtering, clamp to edge).
velmor::Texture textureOf(const cv::Mat& img);
// A framebuffer of `cols` x `rows` pixels of OpenCV type `type`, cleared to zero.
velmor::FrameBuffer targetOf(int cols, int rows, int type);
// textureBicubic of the shader library (A = -0.75) at texture coordinate (u, v)
// of a float image (any channel count), computed in double.
cv::Vec4d bicubicSample(const cv::Mat& img, double u, double v);

// Everything logged into `capture` so far, one record a line.
std::string loggedText(LoggerCapture& capture);

} // namespace vetest
