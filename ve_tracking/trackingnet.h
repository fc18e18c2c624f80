// The inference layer of the tracking networks: one network read from ONNX
// bytes or an ONNX file and run by OpenCV's dnn module on the CPU. It offers
// what the trackers and the detector need: inputs and outputs by name, fixed
// input shapes, planar float tensors in and out. Every failure (a buffer that
// is not a network, unknown input names, wrong shapes, a layer that refuses
// its input) is logged under the owner's tag and reported as false; no
// exception leaves the class.
//
// A network is loaded for the runs its owner will make: the model is tried
// at their sizes, within its owner's budget, before it is read
// (modeltrial.h), and a run at sizes it was not tried at is refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ve_tracking/modeltrial.h"

namespace velmor {
namespace sotTracker {

class TrackingNet {
public:
    TrackingNet();
    ~TrackingNet();
    TrackingNet(const TrackingNet&) = delete;
    TrackingNet& operator=(const TrackingNet&) = delete;

    // What a network is loaded for: the runs its owner will make (each input
    // by the name and shape resizeInput gives it) and the budget of its trial.
    // No runs: one on the shapes the model declares, open dimensions
    // modeltrial::kOpenDimension (the first 1).
    struct Plan {
        std::vector<modeltrial::Run> runs;
        modeltrial::Budget budget;
    };

    // `tag` is the owner's log module; `forwardType` the requested forward
    // type (0 CPU, 3 OpenCL, ...): every type runs on the CPU back end, and a
    // GPU type says so in the log.
    bool loadBuffer(const unsigned char* data, long size, int forwardType, const char* tag, const Plan& plan = Plan());
    bool loadFile(const std::string& path, int forwardType, const char* tag, const Plan& plan = Plan());
    bool loaded() const;
    void release();

    // Declares an input and its shape; its tensor starts as zeros.
    void resizeInput(const std::string& name, const std::vector<int>& shape);
    // Declares every input of `run` so.
    void resizeInputs(const modeltrial::Run& run);
    // Copies `count` floats into the named input; false when the count is not
    // the declared size.
    bool setInput(const std::string& name, const float* data, size_t count);
    // Runs the network for the named outputs. False (logged) on any error,
    // and when the inputs declared are not those of a run the network was
    // loaded for.
    bool run(const std::vector<std::string>& outputNames);
    // Output i of the last run: its values and shape. Empty before a run.
    const float* output(size_t i) const;
    size_t outputSize(size_t i) const;
    std::vector<int> outputShape(size_t i) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sotTracker
} // namespace velmor
