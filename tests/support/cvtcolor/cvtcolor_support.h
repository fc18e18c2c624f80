#pragma once
// Shared by the YUV/RGB and ProRes engine tests: upload helpers and libswscale
// references on the same pictures.
#include <opencv2/core/mat.hpp>

#include "ve_cv_core/opengl-objects/framebuffer.h"
#include "ve_cv_core/opengl-objects/texture.h"

namespace vetest {

// A 2-D texture holding `img` (types of velmor::getGLParamsFromMatType).
velmor::Texture uploadTexture(const cv::Mat& img, unsigned filter = 0x2601 /* GL_LINEAR */);
// A framebuffer of `img`-like type.
velmor::FrameBuffer makeTarget(int cols, int rows, unsigned internalFormat, unsigned format, unsigned type);

// libswscale colour-space selector for 0 BT.709, 1 BT.2020, 2 BT.601.
int swsColorspace(int colorSpace);
// Converts between packed RGB (CV_8UC3 / CV_16UC3, R first) and FFmpeg pixel formats whose
// planes are given as matrices (one per plane, sample type of the format).
bool swsToRgb(const std::vector<cv::Mat>& planes, int pixFmt, int colorSpace, bool fullRange, cv::Mat& rgb);
bool swsFromRgb(const cv::Mat& rgb, int pixFmt, int colorSpace, bool fullRange, std::vector<cv::Mat>& planes);

// A picture of blocks of constant, well separated colours (R first), 8-bit or,
// with `deep`, 16-bit; block x block pixels each. Width and height are
// multiples of `block`.
cv::Mat knownColourBlocks(int width, int height, bool deep, int block = 16);

// Peak signal-to-noise ratio of two 8-bit pictures of the same size.
double psnr8(const cv::Mat& a, const cv::Mat& b);

} // namespace vetest
