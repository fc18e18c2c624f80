// The tracker the application uses: a template network turns a 128x128 crop
// around the target into a feature sequence and a padding mask once per
// target; a search network takes a 320x320 crop around the last position with
// that sequence and returns one box; the base's classifier scores the new
// box's crop against the target's appearance.
#pragma once

#include <memory>

#include "tracker.h"

namespace velmor {
namespace sotTracker {

class TrackingNet;

class StarkLightning : public Tracker {
public:
    static constexpr int kTemplateSide = 128;
    static constexpr int kSearchSide = 320;
    static constexpr int kFeatLength = 64 * 128;
    static constexpr int kMaskLength = 64;

    StarkLightning();
    ~StarkLightning() override;

    int init(std::string name, const std::vector<std::string>& paths, float confidenceThreshold) override;
    int initByBinaryBuffer(std::string name, const std::vector<std::pair<unsigned char*, long>>& buffers,
        float confidenceThreshold) override;
    int initDynamicTemplate(const cv::Mat& frame, const cv::Rect& box) override;
    int initTemplate(const cv::Mat& frame, const cv::Rect& box) override;
    int track(const cv::Mat& frame) override;
    int trackV2(const cv::Mat& image) override;
    int setSearchBbox(const cv::Mat& frame, cv::Rect& box, float searchFactor, float searchScale, float searchOffsetX,
        float searchOffsetY) override;
    int release() override;
    float getSimilarity(cv::Mat& frame, cv::Rect& box, bool useDynamic) override;
    int cleanUpObject();

    // Read-only views for callers that inspect the last step.
    const cv::Mat& searchBlobView() const { return searchBlob; }
    const cv::Mat& searchMaskView() const { return lastSearchMask; }
    const cv::Mat& templateBlobView() const { return templateBlob; }
    const std::vector<float>& templateFeatures() const { return templateFeatMap; }
    const std::vector<float>& templateMaskValues() const { return templateMaskVec; }
    float lastResizeFactor() const { return resizeFactor; }
    int padLeft() const { return leftPad; }
    int padRight() const { return rightPad; }
    int padTop() const { return topPad; }
    int padBottom() const { return bottomPad; }
    int searchSide() const { return cropSide; }

private:
    int setUp(std::string name, size_t count, float threshold);
    int finishLoad();
    void preprocess(const cv::Mat& frame, int size);
    void preprocessV2(const cv::Mat& image, int size);
    void normalise(const cv::Mat& canvas, std::vector<cv::Mat>& planes);
    bool runSearch(float out[4]);
    bool searchStep(const cv::Mat& image, bool wholeImage, float out[4], int64_t& innerStart);
    float classify(const cv::Mat& frame, const cv::Rect& box, std::vector<float>& reference);
    void capture(const cv::Mat& frame, const cv::Rect& box, std::vector<float>& into);
    cv::Rect clipPredicted(float x1, float y1, float w, float h, int cols, int rows) const;
    int finishStep();

    std::unique_ptr<TrackingNet> searchNet;
    std::unique_ptr<TrackingNet> templateNet;
    std::vector<float> templateFeatMap;
    std::vector<float> templateMaskVec;
    std::vector<float> appearanceFeat;
    std::vector<float> dynamicAppearanceFeat;
    float resizeFactor = 1.f;
    cv::Mat searchCanvas;
    cv::Mat templateBlob;
    cv::Mat searchBlob;
    cv::Mat searchMask;
    cv::Mat lastSearchMask;
    cv::Mat templateClsInput;
    cv::Mat dynamicClsInput;
    std::vector<cv::Mat> templatePlanes;
    std::vector<cv::Mat> searchPlanes;
    int leftPad = 0, rightPad = 0, topPad = 0, bottomPad = 0;
    int cropSide = 0;
    bool loaded = false;
};

} // namespace sotTracker
} // namespace velmor
