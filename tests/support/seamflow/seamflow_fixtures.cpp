/*
 * Makes seeded grey textures, moves them by a known amount and takes the median of a field's
 * interior, which a test can compare with the true motion.
 */
#include "seamflow/seamflow_fixtures.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace vetest {

cv::Mat flowTexture(int width, int height, int seed)
{
    cv::RNG rng(seed);
    cv::Mat small(height / 8 + 4, width / 8 + 4, CV_32F);
    rng.fill(small, cv::RNG::UNIFORM, 20, 235);
    cv::Mat big, out;
    cv::resize(small, big, cv::Size(width + 32, height + 32), 0, 0, cv::INTER_CUBIC);
    big(cv::Rect(16, 16, width, height)).convertTo(out, CV_8U);
    return out;
}

cv::Mat movedBy(const cv::Mat& image, double dx, double dy)
{
    cv::Mat M = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy), out;
    cv::warpAffine(image, out, M, image.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    return out;
}

double interiorMedian(const cv::Mat& field)
{
    // The field must be wider than 32 columns and taller than 80 rows, or no interior is left to
    // take a median from.
    cv::Mat inner = field(cv::Rect(16, 40, field.cols - 32, field.rows - 80)).clone();
    std::vector<float> v(inner.begin<float>(), inner.end<float>());
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace vetest
