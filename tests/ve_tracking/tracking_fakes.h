// Stand-in models for the tracking worker's tests: a tracker that finds a
// colour in its search region, a detector that reports the colour's box, and a
// scripted detector with a fixed list. They sit behind the same interfaces as
// the networks.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ve_tracking/detection.h"
#include "ve_tracking/tracker.h"

namespace trackingtest {

using PixelTest = std::function<bool(const uchar*)>;

// Bounding box and count of the pixels of `image` (8-bit BGR or BGRA) inside
// `region` that pass `test`, in image coordinates.
inline int findColour(const cv::Mat& image, const cv::Rect& region, const PixelTest& test, cv::Rect& box)
{
    const cv::Rect r = region & cv::Rect(0, 0, image.cols, image.rows);
    int n = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    const int ch = image.channels();
    for (int y = r.y; y < r.y + r.height; ++y) {
        const uchar* p = image.ptr<uchar>(y);
        for (int x = r.x; x < r.x + r.width; ++x)
            if (test(p + ch * x)) {
                ++n;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    }
    box = n ? cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1) : cv::Rect();
    return n;
}

// Finds the colour inside the search region the last setSearchBbox chose (a
// square of ceil(sqrt(w h) x factor) x scale around the box, as the template
// tracker does). Score `trackScore` when at least `minPixels` are seen, else 0;
// with `windowPenalty`, lowered by (1 - (d / half side)^2) for a find d pixels
// from the region's centre, as trackers with a cosine window do. Success when
// the score reaches `confidenceThreshold`.
// Similarity: the share of the colour in the box against a disk's share (pi/4).
class ColourTracker : public velmor::sotTracker::Tracker {
public:
    explicit ColourTracker(PixelTest test, int minPixels = 12)
        : test(std::move(test))
        , minPixels(minPixels)
    {
    }
    int init(std::string name, const std::vector<std::string>&, float threshold) override
    {
        trackerName = name;
        confidenceThreshold = threshold;
        return 1;
    }
    int initByBinaryBuffer(
        std::string name, const std::vector<std::pair<unsigned char*, long>>&, float threshold) override
    {
        trackerName = name;
        confidenceThreshold = threshold;
        return 1;
    }
    int initDynamicTemplate(const cv::Mat&, const cv::Rect&) override
    {
        ++dynamicTemplates;
        return 1;
    }
    int initTemplate(const cv::Mat&, const cv::Rect& box) override
    {
        templateBox = box;
        bbox = box;
        ++templates;
        return 1;
    }
    int track(const cv::Mat& frame) override
    {
        ++tracks;
        cv::Rect found;
        const int n = findColour(frame, searchRegion, test, found);
        if (n < minPixels) {
            score = 0.f;
            return 0;
        }
        predictedBbox = found;
        bbox = found;
        score = trackScore;
        if (windowPenalty) {
            const double half = std::max(1, searchRegion.width) / 2.0;
            const double dx = found.x + found.width / 2.0 - (searchRegion.x + searchRegion.width / 2.0);
            const double dy = found.y + found.height / 2.0 - (searchRegion.y + searchRegion.height / 2.0);
            score = static_cast<float>(trackScore * std::max(0.0, 1 - (dx * dx + dy * dy) / (half * half)));
        }
        return score >= confidenceThreshold ? 1 : 0;
    }
    int trackV2(const cv::Mat& image) override { return track(image); }
    int setSearchBbox(const cv::Mat& frame, cv::Rect& box, float factor, float scale, float ox, float oy) override
    {
        const double side = std::ceil(std::sqrt(static_cast<double>(box.width) * box.height) * factor);
        const int S = static_cast<int>(static_cast<float>(static_cast<int>(side)) * scale);
        const int x = static_cast<int>(std::round(box.x + box.width * 0.5 - S * 0.5) + ox);
        const int y = static_cast<int>(std::round(box.y + box.height * 0.5 - S * 0.5) + oy);
        searchRegion = cv::Rect(x, y, S, S) & cv::Rect(0, 0, frame.cols, frame.rows);
        return 1;
    }
    int release() override { return 1; }
    float getSimilarity(cv::Mat& frame, cv::Rect& box, bool useDynamic) override
    {
        ++similarities;
        if (similarityOverride)
            return similarityOverride(box, useDynamic);
        const cv::Rect r = box & cv::Rect(0, 0, frame.cols, frame.rows);
        if (r.area() <= 0)
            return 0.f;
        cv::Rect found;
        const int n = findColour(frame, r, test, found);
        return static_cast<float>(std::min(1.0, n / (r.area() * M_PI / 4)));
    }

    PixelTest test;
    int minPixels;
    float trackScore = 0.9f;
    bool windowPenalty = false;
    std::function<float(const cv::Rect&, bool)> similarityOverride;
    cv::Rect templateBox;
    int templates = 0, dynamicTemplates = 0, tracks = 0, similarities = 0;
};

// Reports the bounding box of the colour in the image it is given, with label
// `label`; nothing when fewer than `minPixels` are seen.
class ColourDetector : public velmor::objectionDetection::Detection {
public:
    explicit ColourDetector(PixelTest test, int label = 0, int minPixels = 12)
        : test(std::move(test))
        , label(label)
        , minPixels(minPixels)
    {
    }
    bool infer(cv::Mat& image) override
    {
        ++calls;
        sizes.push_back(image.size());
        std::vector<velmor::objectionDetection::BoxInfo> out;
        cv::Rect b;
        if (findColour(image, cv::Rect(0, 0, image.cols, image.rows), test, b) >= minPixels)
            out.push_back({ b.x, b.y, b.x + b.width - 1, b.y + b.height - 1, label, 0.9f });
        setResults(out);
        return !out.empty();
    }
    PixelTest test;
    int label;
    int minPixels;
    int calls = 0;
    std::vector<cv::Size> sizes;
};

// Returns the same list for every image (corners in the image's pixels).
class ScriptedDetector : public velmor::objectionDetection::Detection {
public:
    bool infer(cv::Mat& image) override
    {
        ++calls;
        sizes.push_back(image.size());
        setResults(boxes);
        return !boxes.empty();
    }
    std::vector<velmor::objectionDetection::BoxInfo> boxes;
    int calls = 0;
    std::vector<cv::Size> sizes;
};

} // namespace trackingtest
