/*
 * Detects and describes features in two images, pairs their descriptors by nearest neighbour and
 * thins out the pairs by distance. An engine has to be created before detection; match2Images then
 * runs detection and matching through the members and copies the results out. Matching also
 * records the smallest and largest descriptor distance, and removeInvalidMatches derives its
 * threshold from the smallest, so it has to follow the matching of the same pair.
 */
#include "ve_cv_core/utils/two_image_matcher.h"

#include "base/velog.h"

#include <opencv2/features2d.hpp>

#include <algorithm>
#include <cmath>

namespace velmor {
namespace opencv {

namespace {
const char* const kModule = "velmor::opencv::cvMatcher";
} // namespace

// Cross-checking is off, so several descriptors of the first image may be matched to the same one
// of the second.
cvMatcher::cvMatcher()
    : matcher(cv::BFMatcher::create(cv::NORM_L2, false))
{
}

cvMatcher::~cvMatcher() = default;

// Only octaveLayers is used, raised to at least 1; the feature count of 0 sets no limit, and the
// other values are OpenCV's SIFT defaults.
void cvMatcher::createSurfDetector(double, int, int octaveLayers, bool, bool)
{
    detector.reset();
    detector = cv::SIFT::create(0, std::max(1, octaveLayers), 0.04, 10, 1.6);
}

void cvMatcher::createSiftDetector(
    int features, int octaveLayers, double contrastThreshold, double edgeThreshold, double sigma)
{
    detector.reset();
    detector = cv::SIFT::create(features, octaveLayers, contrastThreshold, edgeThreshold, sigma);
}

void cvMatcher::detectFeatures(
    const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors)
{
    // Cleared before the checks, so a missing engine or an empty image yields empty results, not
    // those of an earlier image.
    keypoints.clear();
    descriptors.release();
    if (!detector) {
        logE(kModule, __FUNCTION__, __LINE__, "no feature engine: create one first");
        return;
    }
    if (image.empty())
        return;
    detector->detectAndCompute(image, mask, keypoints, descriptors, false);
}

void cvMatcher::detectFeatures(const cv::Mat& image1, const cv::Mat& mask1, const cv::Mat& image2, const cv::Mat& mask2)
{
    detectFeatures(image1, mask1, keypoints1, descriptors1);
    detectFeatures(image2, mask2, keypoints2, descriptors2);
}

// With no matches the range stays at 0 and 100. The start value also caps the minimum: distances
// of 250 and 300 give a minimum of 100 and a maximum of 300.
void cvMatcher::updateRange(const std::vector<cv::DMatch>& list, int rows)
{
    maxDistance = 0;
    minDistance = 100;
    // A negative row count is raised to 0 first, as the cast would make it huge.
    const size_t n = std::min(list.size(), static_cast<size_t>(std::max(rows, 0)));
    for (size_t i = 0; i < n; ++i) {
        const double d = list[i].distance;
        if (d < minDistance)
            minDistance = d;
        if (d > maxDistance)
            maxDistance = d;
    }
}

void cvMatcher::matchFeatures()
{
    matchFeatures(descriptors1, descriptors2, matches);
}

void cvMatcher::matchFeatures(const cv::Mat& d1, const cv::Mat& d2, std::vector<cv::DMatch>& out)
{
    out.clear();
    // The matcher throws on descriptors of differing type or width; here such a pair gives an
    // empty list and a reset range.
    if (!d1.empty() && !d2.empty() && d1.type() == d2.type() && d1.cols == d2.cols)
        matcher->match(d1, d2, out);
    updateRange(out, d1.rows);
}

void cvMatcher::match2Images(const cv::Mat& image1, const cv::Mat& mask1, const cv::Mat& image2, const cv::Mat& mask2,
    std::vector<cv::KeyPoint>& k1, std::vector<cv::KeyPoint>& k2, std::vector<cv::DMatch>& out, double& minimum,
    double& maximum)
{
    detectFeatures(image1, mask1, image2, mask2);
    matchFeatures();
    k1 = keypoints1;
    k2 = keypoints2;
    out = matches;
    minimum = minDistance;
    maximum = maxDistance;
}

void cvMatcher::removeInvalidMatches(const std::vector<cv::Point2f>& points1, const std::vector<cv::Point2f>& points2,
    std::vector<cv::DMatch>& out, int maxPixelDistance, int maxCount) const
{
    // A smallest distance of 30 gives a limit of 150; the floor of 0.02 still admits near-exact
    // matches when the smallest is 0.
    const double limit = std::max(0.02, 5 * minDistance);
    std::vector<cv::DMatch> kept;
    for (const cv::DMatch& m : out) {
        bool keep = m.distance <= limit;
        if (keep && maxPixelDistance >= 1) {
            // The points must be in the order of the keypoints that were matched; a match that
            // points outside either list is dropped.
            if (m.queryIdx < 0 || m.trainIdx < 0 || static_cast<size_t>(m.queryIdx) >= points1.size()
                || static_cast<size_t>(m.trainIdx) >= points2.size()) {
                keep = false;
            } else {
                const cv::Point2f a = points1[static_cast<size_t>(m.queryIdx)];
                const cv::Point2f b = points2[static_cast<size_t>(m.trainIdx)];
                const float dx = a.x - b.x, dy = a.y - b.y;
                // The bound is exclusive: with a maximum of 50, a shift of (30, 40) is exactly 50
                // long and is dropped.
                keep = std::sqrt(static_cast<double>(dx * dx + dy * dy)) < maxPixelDistance;
            }
        }
        if (keep)
            kept.push_back(m);
        // Takes the first maxCount survivors in list order, not the closest ones.
        if (maxCount > 0 && static_cast<int>(kept.size()) >= maxCount)
            break;
    }
    out.swap(kept);
}

} // namespace opencv
} // namespace velmor
