// The alternative Siamese tracker: a backbone turns a 127x127 exemplar patch
// around the target into a template feature map and every frame a 255x255
// search patch into a search feature map; a head correlates the two into a
// 16x16 classification map and a 16x16 box-regression map. Two appearance
// classifiers (people; animals and balls) score every new box.
//
// Model entries, in order: 0 backbone network, 1 backbone weights (unused:
// the ONNX network carries its weights), 2 head network, 3 head weights
// (unused), 4 person classifier, 5 animals-and-balls classifier.
#pragma once

#include <memory>
#include <vector>

#include "tracker.h"

namespace velmor {
namespace sotTracker {

class TrackingNet;

class NanoTrack : public Tracker {
public:
    NanoTrack();
    ~NanoTrack() override;

    // Files: P + "bk.onnx", P + "head.onnx", P + "cls_model.mnn" and
    // P + "cls_model_v0.mnn" with P the first string. Files are read, never deleted.
    int init(std::string name, const std::vector<std::string>& paths, float confidenceThreshold) override;
    int initByBinaryBuffer(std::string name, const std::vector<std::pair<unsigned char*, long>>& buffers,
        float confidenceThreshold) override;
    int initDynamicTemplate(const cv::Mat& image, const cv::Rect& box) override;
    int initTemplate(const cv::Mat& image, const cv::Rect& box) override;
    int track(const cv::Mat& image) override;
    int trackV2(const cv::Mat& image) override;
    int setSearchBbox(const cv::Mat& image, cv::Rect& box, float searchFactor, float searchScale, float searchOffsetX,
        float searchOffsetY) override;
    int release() override;
    float getSimilarity(cv::Mat& image, cv::Rect& box, bool useDynamic) override;
    int cleanUpObject();

    void createWindow();
    void createGrids();
    cv::Mat& Preprocess(const cv::Mat& image, const cv::Rect& box, int size, float unused = 0.f);
    int trackNanotrack(const cv::Mat& patch, const cv::Mat& image);
    int trackNanotrackV2(const cv::Mat& patch, const cv::Mat& image);
    // Runs both networks on the patch and scores the cells. `size` enters as
    // the target size in patch pixels; `position` and `size` leave in image
    // pixels. False (score 0) when a network fails or its maps are too small.
    bool inferenceProcess(const cv::Mat& patch, cv::Point_<int>& position, cv::Point_<float>& size, float unused = 0.f);

    // Two-way softmax of a cell's logits with the approximate exponential.
    static float cellScore(float background, float target);
    // Size and aspect-ratio change penalty of a predicted box against the target.
    static float changePenalty(float pw, float ph, float wt, float ht, float k);

    ClassificationHead animalClsHead;
    std::vector<float> gridX, gridY, window;
    int imageRows = 0, imageCols = 0;
    cv::Scalar meanColor;
    cv::Point_<int> targetPos { 0, 0 };
    cv::Point_<float> targetSize { 0.f, 0.f };
    const float penaltyK = 0.15f;
    const float windowInfluence = 0.455f;
    const int exemplarSize = 127;
    const int instanceSize = 255;
    const int totalStride = 16;
    const int scoreSize = 16;
    const float contextAmount = 0.5f;
    cv::Mat searchPatch;
    int leftPad = 0, rightPad = 0, topPad = 0, bottomPad = 0;
    float cropSide = 0.f;
    float scaleZ = 1.f;

private:
    int setUp(std::string name, float threshold);
    bool checkNetworks();
    bool blankFeatures();
    bool loadHead(const unsigned char* data, long size, const std::string* path);
    int finishSetUp(bool ok);
    bool runBackbone(const cv::Mat& patch, std::vector<float>& feature, std::vector<int>& shape);
    ClassificationHead& chosenHead(const char* logText);
    void captureInto(const cv::Mat& image, const cv::Rect& box, std::vector<float>& into);
    int step(const cv::Mat& image, bool regionImage);

    std::unique_ptr<TrackingNet> backboneNet;
    std::unique_ptr<TrackingNet> headNet;
    std::vector<float> templateFeature, searchFeature;
    std::vector<int> templateShape, searchShape;
    bool loaded = false;
};

} // namespace sotTracker
} // namespace velmor
