// Dense optical flow between two images by a learned network (RAFT or
// IRR-PWC), returned as the stitcher's flow stage uses it: four 104 x 1066
// single-channel float maps (forward x, forward y, backward x, backward y), in
// pixels of that grid.
//
// Every input is resized to the content size 187 x 1917, centred in the
// network input with a zero border, converted to RGB and min-max normalised
// ([-1, 1] for RAFT, [0, 1] for IRR-PWC). The network's flows are cropped to
// the content, resized to 104 x 1066 and rescaled; optionally the four maps
// are box-filtered and merged into one consistent pair.
//
// Nothing in the studio initialises a handle yet: the flow worker keeps its
// DIS calculators. One thread at a time; calls must not overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

namespace velmor {

class RaftLibtorch;
class RaftOnnxruntime;
class RaftMnn;
class RaftNcnn;
class IrrpwcLibtorch;
class IrrpwcOnnxruntime;
class IrrpwcMnn;
class RaftCoreML;
class IrrpwcCoreML;

class DeepFlowHandle {
public:
    struct PathConfig {
        bool useRaft = true;
        int backend = 5;
        std::string ncnnParamPath;
        std::string ncnnModelPath;
        int ncnnDeviceIndex = 0; // not read: GPU device 0 is always used
        std::string onnxruntimeModelPath;
        std::string libtorchModelPath;
        std::string mnnModelPath;
        int mnnInputHeight = 0; // not read: inputHeight / inputWidth are used
        int mnnInputWidth = 0;
        std::string coremlPackagePath;
        std::string coremlCompiledPath;
        bool coremlHalfPrecision = false;
        int inputHeight = 0;
        int inputWidth = 0;
    };

    // Models already in memory; always RAFT.
    struct BufferConfig {
        int backend = 5;
        const void* ncnnParamBuffer = nullptr;
        const void* ncnnModelBuffer = nullptr;
        int ncnnDeviceIndex = 0; // not read
        const void* onnxruntimeBuffer = nullptr;
        uint64_t onnxruntimeSize = 0;
        const void* libtorchBuffer = nullptr;
        uint64_t libtorchSize = 0;
        const void* mnnBuffer = nullptr;
        uint64_t mnnSize = 0;
        int reserved = 0; // not read
        int inputHeight = 0;
        int inputWidth = 0;
    };

    DeepFlowHandle();
    ~DeepFlowHandle();
    DeepFlowHandle(const DeepFlowHandle&) = delete;
    DeepFlowHandle& operator=(const DeepFlowHandle&) = delete;

    // 0 success; -1 the back end's initialisation failed (every back end is
    // then released) or the network input is smaller than the content size
    // (nothing changed); -2 already initialised; -3 unknown back-end code.
    // A path-form call for an existing MNN, libtorch or ONNX Runtime object
    // returns 0 and changes nothing but the network choice, input size and
    // border.
    int init(const PathConfig& config);
    int init(const BufferConfig& config);

    // 0 success; -1 the selected back end does not exist; -2 its inference
    // failed (or an input image is empty or has two channels); -3 the
    // back-end code is not 0 to 4. On failure `maps` is left as it was.
    int updateFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat maps[4]);
    // The same, as two two-channel 104 x 1066 images (x, y).
    int updateFlow(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow);

    void setRuntimeOptions(bool enhanceInput, bool enhanceAtDoubleSize, bool mergeOutput);
    std::string getCompiledCoreMLPath() const;
    // Releases every back end; keeps `backend` and the network choice.
    int destroy();
    // The back end to use on this machine: libtorch.
    static int getBackend();
    static int convertSMVer2Cores(int major, int minor);

    // The steps of updateFlow, usable on their own.
    void preprocessInputImage(const cv::Mat& source, cv::Mat& preprocessed);
    void postprocessOutputFlow(const cv::Mat& rawFlow, cv::Mat& xMap, cv::Mat& yMap);
    void mergeOutputFlows(const cv::Mat input[4], cv::Mat output[4]);

    int currentBackend() const { return backend; }
    bool usesRaft() const { return useRaft; }
    int paddingTop() const { return padTop; }
    int paddingBottom() const { return padBottom; }
    int paddingLeft() const { return padLeft; }
    int paddingRight() const { return padRight; }

    static constexpr int kContentWidth = 187;
    static constexpr int kContentHeight = 1917;
    static constexpr int kOutputWidth = 104;
    static constexpr int kOutputHeight = 1066;

private:
    bool takeSize(int height, int width, bool raft);
    int initFailed(int code);
    int runBackend(const cv::Mat& first, const cv::Mat& second);

    std::unique_ptr<RaftLibtorch> raftLibtorch;
    std::unique_ptr<RaftOnnxruntime> raftOnnxruntime;
    std::unique_ptr<RaftMnn> raftMnn;
    std::unique_ptr<RaftNcnn> raftNcnn;
    std::unique_ptr<IrrpwcLibtorch> irrpwcLibtorch;
    std::unique_ptr<IrrpwcOnnxruntime> irrpwcOnnxruntime;
    std::unique_ptr<IrrpwcMnn> irrpwcMnn;
    std::unique_ptr<RaftCoreML> raftCoreML;
    std::unique_ptr<IrrpwcCoreML> irrpwcCoreML;

    cv::Mat firstInput, secondInput;
    cv::Mat forwardRaw, backwardRaw;
    cv::Mat ownMaps[4];
    cv::Mat filtered[4];
    cv::Mat resized, smoothed, sharpened, sharpenedResized, padded, converted;
    cv::Mat rawResized;
    cv::Mat planes[2];

    int backend = 5;
    int contentWidth = kContentWidth;
    int contentHeight = kContentHeight;
    int inputWidth = 0;
    int inputHeight = 0;
    int outputWidth = kOutputWidth;
    int outputHeight = kOutputHeight;
    bool enhanceInput = false;
    bool enhanceAtDoubleSize = true;
    bool mergeOutput = true;
    int padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;
    bool useRaft = true;
};

} // namespace velmor
