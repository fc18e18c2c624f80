// One image pair matched with a single feature engine, a brute-force L2
// matcher and a screen on descriptor and pixel distance. The steps can be
// called one by one; their results stay in the members.
//
// This build has no SURF: createSurfDetector makes a SIFT engine with the
// given number of octave layers instead.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

namespace cv {
class Feature2D;
class DescriptorMatcher;
} // namespace cv

namespace velmor {
namespace opencv {

class cvMatcher {
public:
    cvMatcher();
    ~cvMatcher();

    void createSurfDetector(double hessianThreshold, int octaves, int octaveLayers, bool extended, bool upright);
    void createSiftDetector(
        int features, int octaveLayers, double contrastThreshold, double edgeThreshold, double sigma);

    // Detect and describe both images into the members (nothing, with an
    // error line, before an engine was created).
    void detectFeatures(const cv::Mat& image1, const cv::Mat& mask1, const cv::Mat& image2, const cv::Mat& mask2);
    void detectFeatures(
        const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors);

    // descriptors1 against descriptors2 into `matches`, with the distance range.
    void matchFeatures();
    // The given descriptors into the caller's list; the range is taken from it.
    void matchFeatures(const cv::Mat& descriptors1, const cv::Mat& descriptors2, std::vector<cv::DMatch>& out);

    void match2Images(const cv::Mat& image1, const cv::Mat& mask1, const cv::Mat& image2, const cv::Mat& mask2,
        std::vector<cv::KeyPoint>& keypoints1, std::vector<cv::KeyPoint>& keypoints2, std::vector<cv::DMatch>& out,
        double& minimum, double& maximum);

    // Keeps, in order, matches with descriptor distance at most
    // max(0.02, 5 * minDistance) and (when maxPixelDistance >= 1) pixel
    // distance below maxPixelDistance; at most maxCount when positive.
    void removeInvalidMatches(const std::vector<cv::Point2f>& points1, const std::vector<cv::Point2f>& points2,
        std::vector<cv::DMatch>& out, int maxPixelDistance, int maxCount) const;

    std::shared_ptr<cv::Feature2D> detector;
    std::vector<cv::KeyPoint> keypoints1, keypoints2;
    cv::Mat descriptors1, descriptors2;
    std::shared_ptr<cv::DescriptorMatcher> matcher;
    std::vector<cv::DMatch> matches;
    double maxDistance = 0;
    double minDistance = 100;

private:
    void updateRange(const std::vector<cv::DMatch>& list, int rows);
};

} // namespace opencv
} // namespace velmor
