// The single-object tracker behind AI tracking: given a target box in one
// frame it finds the target again in later frames and says how sure it is.
// The base holds the state every implementation and the tracking worker share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "classificationhead.h"
#include "trackstrategy.h"

namespace velmor {
namespace sotTracker {

class Tracker {
public:
    Tracker() = default;
    virtual ~Tracker() = default;
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // 1 on success, 0 on failure. Files are read, never deleted.
    virtual int init(std::string name, const std::vector<std::string>& paths, float confidenceThreshold) = 0;
    // The caller keeps the bytes; what is loaded from them is copied.
    virtual int initByBinaryBuffer(
        std::string name, const std::vector<std::pair<unsigned char*, long>>& buffers, float confidenceThreshold)
        = 0;
    virtual int initDynamicTemplate(const cv::Mat& frame, const cv::Rect& box) = 0;
    virtual int initTemplate(const cv::Mat& frame, const cv::Rect& box) = 0;
    virtual int track(const cv::Mat& frame) = 0;
    virtual int trackV2(const cv::Mat& image) = 0;
    virtual int setSearchBbox(const cv::Mat& frame, cv::Rect& box, float searchFactor, float searchScale,
        float searchOffsetX, float searchOffsetY)
        = 0;
    virtual int release() = 0;
    virtual float getSimilarity(cv::Mat& frame, cv::Rect& box, bool useDynamic) = 0;

    double preprocessCost = 0;
    double loadVarCost = 0;
    double clsModelCost = 0;
    double regModelCost = 0;
    double postprocessCost = 0;
    double innerTrackCost = 0;
    double featGpu2CpuCost = 0;
    double transposeCost = 0;
    cv::Mat templatePatch;
    cv::Mat templateMask;
    ClassificationHead clsHead;
    bool useClassifier = true;
    std::string trackerName;
    std::vector<float> templateFeat;
    std::vector<float> dynamicTemplateFeat;
    cv::Rect bbox { 0, 0, 0, 0 };
    cv::Rect predictedBbox { 0, 0, 0, 0 };
    cv::Rect searchRegion { 0, 0, 0, 0 };
    float score = 0.f;
    float confidenceThreshold = 0.f;
    TrackStrategy trackStrategy;
    int backendType = 3;
    bool released = false;

protected:
    void zeroCosts()
    {
        preprocessCost = loadVarCost = clsModelCost = regModelCost = 0;
        postprocessCost = innerTrackCost = featGpu2CpuCost = transposeCost = 0;
    }
    // Milliseconds since a tick count.
    static double msSince(int64_t start);
};

} // namespace sotTracker
} // namespace velmor
