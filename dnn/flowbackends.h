// The optical-flow network back ends of the deep optical-flow handle. Every
// member offers the same operations without a common base: a default
// constructor, `init` from files or memory (0 on success and when already
// initialised, -1 on failure), `infer(first, second, forwardFlow,
// backwardFlow)` and `destroy` (`destrory` for the CoreML members).
//
// A member receives two preprocessed images of the network size (rows x cols,
// three-channel 32-bit float) and returns two flow images of the same size,
// two-channel 32-bit float (channel 0 x, channel 1 y, pixels of the network
// input): the forward flow from the first image to the second and the
// backward flow from the second to the first.
//
// The network takes one 1 x 6 x H x W float tensor: the first image's three
// channels, then the second's. A RAFT network returns one 1 x 2 x H x W flow
// and runs twice per pair, on (first, second) then on (second, first); an
// IRR-PWC network runs once and returns a tuple (forward, backward).
//
// The libtorch and ONNX Runtime members run here. The MNN, ncnn and CoreML
// members keep their interfaces, make their argument checks and then refuse
// to initialise with an "unavailable on this platform" line; their `infer`
// refuses with "error: module is not inited!".
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "dnn/unavailablebackends.h"
#include "ve_tracking/modeltrial.h"

namespace cv {
class Mat;
}

namespace velmor {

namespace flowbackend {

// The input checks every member makes first in `infer`: initialised, both
// images 32-bit float, the first H x W x 3 and the second of the first's
// size with three channels. `sizeFormat` is the member's size message (nine
// ints). Logs under `module` and returns false on a failure.
bool checkInputs(const char* module, bool initialised, const cv::Mat& first, const cv::Mat& second, int height,
    int width, const char* sizeFormat);

// The size messages of the libtorch / ONNX Runtime members and of the MNN /
// ncnn members.
extern const char* const kSizeMessage;
extern const char* const kSizeMessageRequire;

// Whether a path holds a byte from 0x80 to 0xE9: the ONNX Runtime members
// refuse such paths (every non-ASCII character is caught by this test).
bool hasRefusedPathByte(const std::string& path);

} // namespace flowbackend

class FlowLibtorchPrivate;

// The libtorch members' common body; `raft` chooses the run (twice, one
// tensor each) or the IRR-PWC run (once, a tuple of two tensors).
class FlowLibtorch {
public:
    FlowLibtorch(const FlowLibtorch&) = delete;
    FlowLibtorch& operator=(const FlowLibtorch&) = delete;
    ~FlowLibtorch();

    // A TorchScript file inside the model folder, or a serialised module in
    // memory; `height` rows by `width` columns.
    int init(const std::string& modelPath, int height, int width);
    int init(const void* data, size_t size, int height, int width);
    int infer(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow);
    int destroy();

    bool isInitialised() const;
    int height() const { return rows; }
    int width() const { return cols; }

protected:
    FlowLibtorch(const char* module, bool raft);

private:
    int load(const std::string* path, const void* data, size_t size, int height, int width);

    const char* tag;
    bool raft;
    int rows = 0;
    int cols = 0;
    int channels = 0;
    std::unique_ptr<FlowLibtorchPrivate> d;
};

class RaftLibtorch : public FlowLibtorch {
public:
    RaftLibtorch()
        : FlowLibtorch("RaftLibtorch", true)
    {
    }
};

class IrrpwcLibtorch : public FlowLibtorch {
public:
    IrrpwcLibtorch()
        : FlowLibtorch("IrrpwcLibtorch", false)
    {
    }
};

class FlowOnnxruntimePrivate;

// The ONNX Runtime members' common body; `raft` chooses two runs with one
// output each or one run with two outputs (IRR-PWC). The network's input 0 is
// 1 x 6 x rows x cols floats; its flows are read as rows x cols x 2
// interleaved floats. Models are read whole and checked before the library
// sees them, and tried at the size they will run at within trialBudget();
// a model whose interface does not fit is refused at `init`.
class FlowOnnxruntime {
public:
    FlowOnnxruntime(const FlowOnnxruntime&) = delete;
    FlowOnnxruntime& operator=(const FlowOnnxruntime&) = delete;
    ~FlowOnnxruntime();

    // An ONNX file or an ONNX model in memory; `height` rows by `width`
    // columns. 0 on success and when already initialised, -1 on failure
    // (logged; the back end is then empty).
    int init(const std::string& modelPath, int height, int width);
    int init(const void* data, size_t size, int height, int width);
    // Both flows are computed before either output is written: a failure
    // (-1, logged) leaves the caller's images as they were.
    int infer(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow);
    int destroy();

    bool isInitialised() const;
    int height() const { return rows; }
    int width() const { return cols; }

    // What a network of these back ends may take in its trial.
    static const modeltrial::Budget& trialBudget();

protected:
    FlowOnnxruntime(const char* module, bool raft);

private:
    int load(const void* data, size_t size, int height, int width, bool fromFile);
    int initFailed(const std::string& text);
    void runPair(size_t outputs);

    const char* tag;
    bool raft;
    int rows = 0;
    int cols = 0;
    std::unique_ptr<FlowOnnxruntimePrivate> d;
};

class RaftOnnxruntime : public FlowOnnxruntime {
public:
    RaftOnnxruntime()
        : FlowOnnxruntime("RaftOnnxruntime", true)
    {
    }
};

class IrrpwcOnnxruntime : public FlowOnnxruntime {
public:
    IrrpwcOnnxruntime()
        : FlowOnnxruntime("IrrpwcOnnxruntime", false)
    {
    }
};

// MNN members (unavailable here). `forwardType` is MNN's forward type
// (0 processor, 3 OpenCL); `flag` chooses the GPU tuning.
class FlowMnn {
public:
    int init(const std::string& modelPath, int height, int width, int forwardType, bool flag);
    int init(const void* data, size_t size, int height, int width, int forwardType, bool flag);
    int infer(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow);
    int destroy();

protected:
    explicit FlowMnn(const char* module)
        : tag(module)
    {
    }

private:
    const char* tag;
};

class RaftMnn : public FlowMnn {
public:
    RaftMnn()
        : FlowMnn("RaftMnn")
    {
    }
};

class IrrpwcMnn : public FlowMnn {
public:
    IrrpwcMnn()
        : FlowMnn("IrrpwcMnn")
    {
    }
};

// RAFT on ncnn with Vulkan compute (unavailable here: no Vulkan device, so
// every device index is at or above the device count 0).
class RaftNcnn {
public:
    int init(const std::string& paramPath, const std::string& modelPath, int height, int width, int deviceIndex);
    int init(const void* paramText, const void* weights, int height, int width, int deviceIndex);
    int infer(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow);
    int destroy();

    // Vulkan devices usable here.
    static int gpuCount() { return 0; }
};

// CoreML members (unavailable here): compile and load as the other CoreML
// back ends; `infer` without a loaded model runs nothing, leaves the outputs
// untouched and returns -1.
class FlowCoreML : public CoreMLBackend {
public:
    int infer(const cv::Mat& first, const cv::Mat& second, cv::Mat& forwardFlow, cv::Mat& backwardFlow);

protected:
    explicit FlowCoreML(const char* module)
        : CoreMLBackend(module)
    {
    }
};

class RaftCoreML : public FlowCoreML {
public:
    RaftCoreML()
        : FlowCoreML("RaftCoreML")
    {
    }
};

class IrrpwcCoreML : public FlowCoreML {
public:
    IrrpwcCoreML()
        : FlowCoreML("IrrpwcCoreML")
    {
    }
};

} // namespace velmor
