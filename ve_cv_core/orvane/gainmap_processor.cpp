/*
 * Scales the gains of a lens's gain map near its rim, by one of two radial rules that share the
 * input check in usable(). Both copy the input first and overwrite rim pixels only, so an unusable
 * map comes back as an unchanged copy.
 */
#include "ve_cv_core/orvane/gainmap_processor.h"

#include "base/velog.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace velmor {

namespace {
constexpr const char* kModule = "camera_processor";

bool usable(const cv::Mat& gainmap, const char* function)
{
    // An empty map is refused without a log line; a wrong type is logged.
    if (gainmap.empty()) {
        return false;
    }
    if (gainmap.type() != CV_32FC3) {
        logE(kModule, function, __LINE__, "gain map must be 3-channel float, got type %d", gainmap.type());
        return false;
    }
    return true;
}
} // namespace

cv::Mat GainmapProcessor::processGainmapEdge(const cv::Mat& gainmap, float factor)
{
    cv::Mat result = gainmap.clone();
    if (!usable(gainmap, __FUNCTION__)) {
        return result;
    }
    const int cols = gainmap.cols, rows = gainmap.rows;
    const double centre = (cols - 1) * 0.5;
    const float radius = static_cast<float>((cols - 1) * 0.5 - 1);
    for (int y = 0; y < rows; ++y) {
        const float yStretched = static_cast<float>(cols) * y / rows;
        const cv::Vec3f* in = gainmap.ptr<cv::Vec3f>(y);
        cv::Vec3f* out = result.ptr<cv::Vec3f>(y);
        for (int x = 0; x < cols; ++x) {
            const double dx = x - centre, dy = yStretched - centre;
            const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy));
            if (d > radius) {
                // With 101 columns the centre is 50 and the radius 49, so a pixel 50 away gets
                // exactly factor and one 51 away gets 2 * factor - 1.
                const float g = (d - radius) * (factor - 1) + 1;
                out[x] = in[x] * g;
            }
        }
    }
    return result;
}

cv::Mat GainmapProcessor::processGainmapEdgeMelvarin(const cv::Mat& gainmap, float centreX, float centreY)
{
    cv::Mat result = gainmap.clone();
    if (!usable(gainmap, __FUNCTION__)) {
        return result;
    }
    const int cols = gainmap.cols, rows = gainmap.rows;
    for (int y = 0; y < rows; ++y) {
        const float ny = static_cast<float>((y + 0.5) / rows) - centreY;
        const cv::Vec3f* in = gainmap.ptr<cv::Vec3f>(y);
        cv::Vec3f* out = result.ptr<cv::Vec3f>(y);
        for (int x = 0; x < cols; ++x) {
            const float nx = static_cast<float>((x + 0.5) / cols) - centreX;
            const float r = std::sqrt(nx * nx + ny * ny);
            if (r >= 0.4f) {
                const double v = std::pow(r / 0.4, 1.09);
                for (int k = 0; k < 3; ++k) {
                    // Scaling the distance from 1 leaves a gain of 1 alone and pushes others
                    // further from it. At r = 0.8, v is about 2.129, so 1.5 becomes about 2.064
                    // and 0.8 about 0.574.
                    out[x][k] = static_cast<float>((in[x][k] - 1.0) * v + 1.0);
                }
            }
        }
    }
    return result;
}

} // namespace velmor
