/*
 * Makes the inputs and checks the reprojection tests share. Images and position-coded textures go
 * up through GL, targets come back already cleared, and drawn results are then judged by PSNR or
 * by the captured log. Setup failures are recorded with EXPECT_TRUE, so a helper still returns its
 * object and the test runs on.
 */
#include "reprojection_support.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include <opencv2/imgproc.hpp>

#include "fisheyepair/fisheye_pair.h"
#include "stills/stillfixtures.h"
#include "support/log_capture.h"

namespace retest {

const cv::Mat& picture(int width, int height)
{
    static std::map<std::pair<int, int>, cv::Mat> made;
    // The first request for a size inserts an empty Mat, which marks it as not yet made. Map nodes
    // stay put, so references returned earlier survive later sizes.
    cv::Mat& p = made[{ width, height }];
    if (p.empty())
        cv::cvtColor(vetest::syntheticPanorama(width, height), p, cv::COLOR_BGR2BGRA);
    return p;
}

velmor::Texture upload(const cv::Mat& image, unsigned wrap, unsigned filter)
{
    velmor::Texture t;
    const bool grey = image.channels() == 1;
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, image.cols, image.rows, grey ? GL_R8 : GL_RGBA8, grey ? GL_RED : GL_BGRA,
        GL_UNSIGNED_BYTE, wrap, filter));
    EXPECT_TRUE(t.setData(image));
    return t;
}

velmor::Texture coordinateTexture(int width, int height, float id)
{
    cv::Mat m(height, width, CV_32FC4);
    // Values sit at texel centres: with width 4, red runs 0.125, 0.375, 0.625, 0.875. Channel 0 is
    // blue, matching the GL_BGRA upload.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m.at<cv::Vec4f>(y, x) = cv::Vec4f(id, (y + 0.5f) / height, (x + 0.5f) / width, 1.f);
    velmor::Texture t;
    EXPECT_TRUE(t.init(GL_TEXTURE_2D, width, height, GL_RGBA32F, GL_BGRA, GL_FLOAT, GL_CLAMP_TO_EDGE, GL_LINEAR));
    EXPECT_TRUE(t.setData(m));
    return t;
}

velmor::FrameBuffer target(int width, int height, bool floating, cv::Scalar clear)
{
    velmor::FrameBuffer fb;
    EXPECT_TRUE(fb.init(GL_TEXTURE_2D, width, height, floating ? GL_RGBA32F : GL_RGBA8, GL_BGRA,
        floating ? GL_FLOAT : GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_NEAREST));
    // The clear value is in the target's own units: 255 becomes 1.0 for 8-bit, while float values
    // pass unchanged.
    const double k = floating ? 1.0 : 255.0;
    fb.clearColor(static_cast<float>(clear[2] / k), static_cast<float>(clear[1] / k), static_cast<float>(clear[0] / k),
        static_cast<float>(clear[3] / k));
    return fb;
}

double measured(const std::string& what, double value)
{
    std::printf("[ measured ] %s: %.2f\n", what.c_str(), value);
    return value;
}

double psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    return vetest::psnrInBand(a, b, 0, 180, mask);
}

bool loggedError(LoggerCapture& capture, const std::string& text)
{
    bool found = false;
    // Taking the records uses them up, so a second call cannot find text from the same batch.
    for (const auto& r : capture.take())
        found = found || (r->level == velmor::LogDefine::Error && r->text.find(text) != std::string::npos);
    return found;
}

} // namespace retest
