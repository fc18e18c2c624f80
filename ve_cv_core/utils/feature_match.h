// Correspondences between two images on which several feature engines agree:
// each engine describes the same key points, matches them by brute force,
// and only the pairs every engine produced survive the vote. Distance
// screens then drop implausible pairs.
//
// This build has no SURF or FREAK implementation: detection asked of the
// SURF engine is done by SIFT, and the SURF slot describes with ORB, so a
// SURF + SIFT + BRISK set still has three voting engines. The method values
// and names stay.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class Feature2D;
}

namespace velmor {
namespace opencv {

class cvFeatureMatch {
public:
    enum MatchMethod { SURF = 1, SIFT = 2, BRISK = 4, ORB = 8, FREAK = 16, AKAZE = 32 };

    cvFeatureMatch();
    ~cvFeatureMatch();

    // Appends one engine per set bit, in the order BRISK, SURF, SIFT, ORB,
    // AKAZE (FREAK creates none); `detectMethods` picks the engines that
    // detect (all of them when it shares no bit with `methods`).
    void init(MatchMethod methods, MatchMethod detectMethods);
    void init(int methods, int detectMethods);

    // Appends the detecting engines' key points (an empty mask is the whole
    // image). Each key point's class_id holds the bit of the engine that
    // found it.
    void detectKeypoints(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints);
    void detectKeypoints(const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints);

    // One descriptor matrix per engine. Engines may be unable to describe
    // some key points: `keypoints` is cut to those every engine described,
    // and row r of every matrix belongs to key point r.
    void computeFeatures(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints, std::vector<cv::Mat>& descriptors);

    // One best match per query row and engine, each engine with its own norm
    // (Hamming for binary descriptors, L2 for float ones). Stops at the
    // first engine without descriptors on either side.
    void findMatches(const std::vector<cv::Mat>& descriptors1, const std::vector<cv::Mat>& descriptors2,
        std::vector<std::vector<cv::DMatch>>& matches);

    // Appends to `good`, in ascending (query, train) order, the pairs every
    // list holds; distance 0, image index -1. `n` is the second image's point
    // count.
    void voteGoodMatches(const std::vector<std::vector<cv::DMatch>>& matches, int n, std::vector<cv::DMatch>& good);

    // Bilateral filter, detection, description, matching and vote on one pair.
    void matchFeatures(const cv::Mat& image1, const cv::Mat& image2, std::vector<cv::KeyPoint>& keypoints1,
        std::vector<cv::KeyPoint>& keypoints2, std::vector<cv::DMatch>& matches);

    // Keeps, in input order, the matches shorter than max(60, 2 q) pixels, q
    // being the distance at the fraction `ratio` of the sorted distances; at
    // most maxCount when it is positive.
    static void screenOverlapDistance(const std::vector<cv::Point2f>& points1, const std::vector<cv::Point2f>& points2,
        std::vector<cv::DMatch>& matches, float ratio, int maxCount);
    // The same with max(50, 2 q), |dx| < maxDx and a random order: a random
    // subset of at most maxCount matches.
    static void screenOverlapDistance(const std::vector<cv::Point2f>& points1, const std::vector<cv::Point2f>& points2,
        std::vector<cv::DMatch>& matches, float ratio, int maxDx, int maxCount);

    // Prints how often the engines agreed (votes: pair key -> count; flags:
    // pair key -> engine bits).
    void showStatistics(std::map<int, int>& votes, std::map<int, int>& flags, int unused);

    // The single bits of `set` in the order BRISK, SURF, SIFT, ORB, AKAZE, FREAK.
    static std::vector<int> flag2methods(int set);
    // Position of `bit` in methodFlags, -1 when no engine has it.
    int method_index(int bit) const;

    std::vector<std::string> methodNames;
    int methods = 0;
    int detectMethods = 0;
    std::vector<int> methodFlags;
    // Engines that describe, and per engine the one that detects for it.
    std::vector<std::shared_ptr<cv::Feature2D>> features;
    std::vector<std::shared_ptr<cv::Feature2D>> detectors;
    cv::Mat filteredImage1, filteredImage2;
};

} // namespace opencv
} // namespace velmor
