/*
 * Finds the bright disc of a fisheye frame by thresholding lightness, taking the outermost set
 * pixels of each row as rim points and fitting a circle to them by voting. fitCircularFisheye runs
 * the three steps in that order and uses the frame width as the radius limit. The stages share no
 * state, so each can be called alone. A zero circle is the sign that no fit was found.
 */
#include "ve_cv_core/utils/fisheye_circle.h"

#include "ve_cv_core/utils/random_source.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmor {
namespace opencv {

cv::Mat getLChannelMask(const cv::Mat& image, float ratio)
{
    cv::Mat L;
    if (image.channels() > 1) {
        cv::Mat lab, bgr = image;
        if (image.channels() == 4)
            cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
        cv::extractChannel(lab, L, 0);
    } else {
        // This shares the pixels of the input rather than copying them, so L must stay read-only
        // from here on.
        L = image;
    }
    // A 1000 x 500 frame gives the window at (400, 200) sized 200 x 100. A side below 5 pixels
    // truncates to 0, which leaves no window, a mean of 0 and a threshold of 0.
    const cv::Rect window(static_cast<int>(0.4 * image.cols), static_cast<int>(0.4 * image.rows),
        static_cast<int>(0.2 * image.cols), static_cast<int>(0.2 * image.rows));
    const double m = window.area() > 0 ? cv::mean(L(window))[0] : 0.0;
    const float threshold = static_cast<float>(ratio * m);
    cv::Mat mask;
    cv::compare(L, threshold, mask, cv::CMP_GT);
    return mask;
}

void findFirstAndLastBoundary(const cv::Mat& mask, cv::Mat& boundary, std::vector<cv::Point>& points)
{
    CV_Assert(mask.empty() || mask.type() == CV_8UC1);
    boundary = cv::Mat::zeros(mask.size(), CV_8UC1);
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* row = mask.ptr<uchar>(y);
        int first = -1;
        for (int x = 0; x < mask.cols; ++x)
            if (row[x]) {
                first = x;
                break;
            }
        if (first < 0)
            continue;
        boundary.at<uchar>(y, first) = 255;
        points.emplace_back(first, y);
        // The backward scan is sure to stop, since the row has a set pixel. If it is the same
        // pixel as the first one, the point is appended twice and votes twice in the fit.
        for (int x = mask.cols - 1; x >= 0; --x)
            if (row[x]) {
                boundary.at<uchar>(y, x) = 255;
                points.emplace_back(x, y);
                break;
            }
    }
}

Circle fitCircularFisheye(const cv::Mat& image, float ratio)
{
    if (image.empty())
        return Circle { 0.f, 0.f, 0.f };
    const cv::Mat mask = getLChannelMask(image, ratio);
    cv::Mat boundary;
    std::vector<cv::Point> points;
    findFirstAndLastBoundary(mask, boundary, points);
    return fitCircleRansac(points, static_cast<float>(image.cols));
}

Circle fitCircleRansac(const std::vector<cv::Point>& points, float maxRadius)
{
    const int n = static_cast<int>(points.size());
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 engine = makeRandomEngine();
    std::shuffle(order.begin(), order.end(), engine);
    Circle best { 0.f, 0.f, 0.f };
    if (n < 4)
        return best;
    int bestCount = 0;
    // Neighbouring triples overlap by two points, so n points give n - 3 candidates: 4 points give
    // one, 5 give two. Each accepted candidate is compared with all points, so the work grows with
    // the square of n.
    for (int s = 0; s + 3 < n; ++s) {
        const std::vector<cv::Point2f> triple { cv::Point2f(points[order[s]]), cv::Point2f(points[order[s + 1]]),
            cv::Point2f(points[order[s + 2]]) };
        cv::Point2f c;
        float r = 0;
        // The smallest enclosing circle of an obtuse triple passes through two of its points; the
        // third lies inside.
        cv::minEnclosingCircle(triple, c, r);
        if (r > maxRadius)
            continue;
        int count = 0;
        for (const cv::Point& p : points) {
            const float dx = c.x - static_cast<float>(p.x), dy = c.y - static_cast<float>(p.y);
            const float d = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
            if (std::fabs(d - r) < 2.f)
                ++count;
        }
        // A tie keeps the earlier candidate, so equal scores are settled by the shuffled order.
        if (count > bestCount) {
            bestCount = count;
            best = Circle { c.x, c.y, r };
        }
    }
    return best;
}

} // namespace opencv
} // namespace velmor
