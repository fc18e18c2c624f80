// Finds people, pets and balls for the tracking worker: an anchor-based
// single-stage detector with three output scales on a 640x640 letterboxed
// input. Of its 80 class labels only 0, 15, 16 and 32 are read.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace velmor {
namespace sotTracker {
class TrackingNet;
}

namespace objectionDetection {

namespace yolocv {
struct YoloSize {
    int width;
    int height;
};
} // namespace yolocv

struct YoloLayer {
    std::string name;
    int stride;
    std::vector<yolocv::YoloSize> anchors;
};

struct BoxInfo {
    int x1;
    int y1;
    int x2;
    int y2;
    int label;
    float score;
};

// Where a letterboxed image sits on the square network input.
struct Letterbox {
    float ratio;
    int width, height; // resized image
    int top, bottom, left, right;
};

class Detection {
public:
    Detection();
    virtual ~Detection();
    Detection(const Detection&) = delete;
    Detection& operator=(const Detection&) = delete;

    // 1 when the network exists and gives the three output scales; 0 otherwise (logged).
    int init(unsigned char* buffer, long size);
    int init(std::string path);
    // Replaces the results; true when there are any. The image is not changed.
    // Virtual so that a stand-in detector can take the network's place.
    virtual bool infer(cv::Mat& image);
    std::vector<BoxInfo> getResult() const { return results; }
    int release();
    int cleanUpObject();

    // Letterbox geometry of an image of `cols` x `rows` on a side x side input.
    static Letterbox letterbox(int cols, int rows, int side);
    // Decodes one output (batch x 3 x rows x cols x values) into boxes whose
    // score is above `threshold`. Empty when the shape does not fit.
    static std::vector<BoxInfo> decodeInfer(const float* data, const std::vector<int>& shape, int stride,
        const yolocv::YoloSize& inputSize, const std::vector<yolocv::YoloSize>& anchors, float threshold);
    // Class-blind suppression, highest score first.
    static void nms(std::vector<BoxInfo>& boxes, float threshold);
    // The sigmoid used by the decoder, with the bit-level exponential.
    static float sigmoid(float x);

    double totalInferMs = 0;
    int inferCount = 0;
    int inputSide = 640;
    int forwardType = 3;
    std::vector<YoloLayer> layers;

    static constexpr int kClasses[4] = { 0, 15, 16, 32 };

protected:
    // For stand-in detectors: the list the next getResult() returns.
    void setResults(std::vector<BoxInfo> boxes) { results = std::move(boxes); }

private:
    int loadModel(const unsigned char* buffer, long size, const std::string* path);
    bool runNetwork(const cv::Mat& blob);

    std::unique_ptr<sotTracker::TrackingNet> net;
    std::vector<BoxInfo> results;
    bool released = false;
};

} // namespace objectionDetection
} // namespace velmor
