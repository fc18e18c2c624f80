/*
 * Offers independent OpenCV helpers for a random colour, a cut-out that may reach past the
 * picture, a weight ramp from a mask and a bilinear sample. They keep no state of their own;
 * randomColor advances the generator passed in.
 */
#include "ve_cv_core/utils/image_helpers.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace velmor {
namespace opencv {

cv::Scalar randomColor(cv::RNG& rng)
{
    // Separate statements fix the order of the draws, which function arguments would leave open.
    const unsigned a = static_cast<unsigned>(rng) % 255u;
    const unsigned b = static_cast<unsigned>(rng) % 255u;
    const unsigned c = static_cast<unsigned>(rng) % 255u;
    return cv::Scalar(a, b, c, 0);
}

void subMatrix(const cv::Mat& source, cv::Rect region, cv::Mat& destination, cv::Scalar fill)
{
    destination.create(region.height, region.width, source.type());
    destination.setTo(fill);
    if (region.x >= 0 && region.y >= 0 && region.x + region.width <= source.cols
        && region.y + region.height <= source.rows) {
        source(region).copyTo(destination);
        return;
    }
    // Clips the region to the source and shifts the target by the part cut off. A region at x = -2
    // and 5 wide reads source columns 0 to 2 and writes them to columns 2 to 4. Without overlap
    // the fill remains.
    const int x0 = std::max(region.x, 0), x1 = std::min(source.cols, region.x + region.width);
    const int y0 = std::max(region.y, 0), y1 = std::min(source.rows, region.y + region.height);
    if (x0 >= x1 || y1 - y0 < 1)
        return;
    source(cv::Rect(x0, y0, x1 - x0, y1 - y0))
        .copyTo(destination(cv::Rect(x0 - region.x, y0 - region.y, x1 - x0, y1 - y0)));
}

void makeWeightsFromMask(const cv::Mat& mask, cv::Mat& weights, double low, double high, double offset)
{
    cv::Mat d;
    cv::distanceTransform(mask, d, cv::DIST_L2, 3, CV_32F);
    double m = 0, M = 0;
    cv::minMaxLoc(d, &m, &M);
    const double a = low * (M - m) + m;
    const double b = high * (M - m) + m;
    // Two negated comparisons also catch a NaN difference, which an equality test would miss.
    if (!(b - a > 0) && !(b - a < 0)) {
        // No ramp to spread the weights over (a uniform distance map, or low
        // equal to high): full weight wherever the mask is set.
        weights = cv::Mat::zeros(mask.size(), CV_32F);
        weights.setTo(1.0, mask != 0);
        return;
    }
    // With distances from 0 to 10, low 0.2 and high 0.7, a is 2 and b is 7, so distance 4 gives
    // 0.4 plus the offset. The two thresholds then clamp to [0, 1].
    d.convertTo(weights, CV_32F, 1.0 / (b - a), -a / (b - a) + offset);
    cv::threshold(weights, weights, 0, 0, cv::THRESH_TOZERO);
    cv::threshold(weights, weights, 1, 1, cv::THRESH_TRUNC);
}

float getColorSubpix(const cv::Mat& image, cv::Point2f point)
{
    CV_Assert(image.type() == CV_32FC1 && !image.empty());
    const int x0 = static_cast<int>(point.x), y0 = static_cast<int>(point.y);
    const float fx = point.x - static_cast<float>(x0), fy = point.y - static_cast<float>(y0);
    // Indices past the edge are mirrored without repeating the edge pixel. In a row of 5, x = 4.25
    // blends column 4 by 0.75 with index 5, mirrored to column 3, by 0.25.
    const int xa = cv::borderInterpolate(x0, image.cols, cv::BORDER_REFLECT_101);
    const int xb = cv::borderInterpolate(x0 + 1, image.cols, cv::BORDER_REFLECT_101);
    const int ya = cv::borderInterpolate(y0, image.rows, cv::BORDER_REFLECT_101);
    const int yb = cv::borderInterpolate(y0 + 1, image.rows, cv::BORDER_REFLECT_101);
    const float a = image.at<float>(ya, xa), b = image.at<float>(ya, xb);
    const float c = image.at<float>(yb, xa), e = image.at<float>(yb, xb);
    return (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * e);
}

} // namespace opencv
} // namespace velmor
