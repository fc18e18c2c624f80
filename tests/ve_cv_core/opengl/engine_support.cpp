/*
 * Wraps texture and framebuffer setup in gtest checks, and computes bicubic samples on the CPU
 * from a 4 x 4 pixel neighbourhood weighted separately by column and row.
 */
#include "engine_support.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vetest {

velmor::Texture textureOf(const cv::Mat& img)
{
    velmor::Texture t;
    // ASSERT_TRUE needs a void function, so a failed init is recorded and the texture is still
    // returned.
    EXPECT_TRUE(t.initFromMat(img));
    return t;
}

velmor::FrameBuffer targetOf(int cols, int rows, int type)
{
    velmor::FrameBuffer fb;
    GLenum internal = 0, format = 0, gltype = 0;
    velmor::getGLParamsFromMatType(type, internal, format, gltype, false);
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, cols, rows, internal, format, gltype, GL_CLAMP_TO_EDGE, GL_NEAREST));
    fb.clearColor(0, 0, 0, 0);
    return fb;
}

namespace {
// Weights for the pixels at offsets -1, 0, 1 and 2, with x the fraction in [0, 1); x = 0.5 gives
// -0.09375, 0.59375, 0.59375, -0.09375.
void cubicWeights(double x, double w[4])
{
    const double A = -0.75, x1 = x + 1.0, y = 1.0 - x;
    w[0] = ((A * x1 - 5.0 * A) * x1 + 8.0 * A) * x1 - 4.0 * A;
    w[1] = ((A + 2.0) * x - (A + 3.0)) * x * x + 1.0;
    w[2] = ((A + 2.0) * y - (A + 3.0)) * y * y + 1.0;
    // Taken as the remainder so the weights sum to 1 and flat areas keep their value.
    w[3] = 1.0 - w[0] - w[1] - w[2];
}
} // namespace

cv::Vec4d bicubicSample(const cv::Mat& img, double u, double v)
{
    // Pixel centres lie at half-integers: u = 0.5 over 4 columns gives px = 1.5, so columns 0 to 3
    // are read.
    const double px = u * img.cols - 0.5, py = v * img.rows - 0.5;
    // floor, not truncation, keeps the fraction non-negative when px is below 0.
    const double bx = std::floor(px), by = std::floor(py);
    double wx[4], wy[4];
    cubicWeights(px - bx, wx);
    cubicWeights(py - by, wy);
    cv::Vec4d sum(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Taps beyond the border repeat the edge pixel.
            const int x = std::clamp(int(bx) + j - 1, 0, img.cols - 1);
            const int y = std::clamp(int(by) + i - 1, 0, img.rows - 1);
            const float* p = img.ptr<float>(y) + x * img.channels();
            for (int c = 0; c < img.channels() && c < 4; ++c)
                sum[c] += wx[j] * wy[i] * p[c];
        }
    return sum;
}

std::string loggedText(LoggerCapture& capture)
{
    std::string out;
    for (const auto& record : capture.take())
        out += record->text + "\n";
    return out;
}

} // namespace vetest
