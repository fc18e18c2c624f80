// Appearance classifier of the trackers: turns a crop of the target into a
// 1024-value feature and, in the same run, scores the crop's similarity to a
// reference feature. Network inputs "images" (1x3x224x224, RGB, normalised)
// and "feat" (1x1024); outputs "feats" (>= 1024 values) and "score" (>= 1).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace velmor {
namespace sotTracker {

class TrackingNet;

class ClassificationHead {
public:
    static constexpr int kFeatureSize = 1024;
    static constexpr int kInputSide = 224;

    ClassificationHead();
    ~ClassificationHead();
    ClassificationHead(const ClassificationHead&) = delete;
    ClassificationHead& operator=(const ClassificationHead&) = delete;

    // 1 when loaded; 0 when the network cannot be created or does not give
    // the outputs above (logged).
    int init(unsigned char* buffer, long size);
    int init(std::string path);
    // 3x224x224 float planes (R, G, B) of the crop; converts the crop itself
    // from BGR to RGB.
    cv::Mat preprocess(const cv::Mat& crop);
    // Runs the network on a prepared image against `reference` (1024 values).
    // Returns 1; 0 (logged, score 0) when the head is not loaded or the run fails.
    int inference(const cv::Mat& prepared, std::vector<float>& reference);
    int inference(const cv::Mat& prepared);
    std::vector<float> getTemplateFeat() const { return feature; }
    float getBestScore() const { return bestScore; }
    int release();
    int cleanUpObject();

    bool captureTemplate = false;
    int forwardType = 3;

private:
    int loadModel(const unsigned char* buffer, long size, const std::string* path);

    std::unique_ptr<TrackingNet> net;
    std::vector<float> feature;
    float bestScore = 0.f;
    bool released = false;
};

} // namespace sotTracker
} // namespace velmor
