// The small convolutional net that stands in for the trained image networks
// in the deep-learning benchmarks: 3 -> 8 -> 8 -> 3 channels, 3 x 3 kernels
// with padding 1, ReLU between, fixed random weights.
#pragma once

#include <string>
#include <vector>

namespace standin {

struct Layer {
    int in = 0;
    int out = 0;
    std::vector<float> weights; // out x in x 3 x 3
    std::vector<float> bias; // out
};

const std::vector<Layer>& layers();

// The net as a serialised TorchScript module: NCHW in, NHWC out, as the
// libtorch image back ends read it.
const std::string& torchModel();

// The net as an ONNX model: NCHW in and out with open rows and columns, as
// the ONNX Runtime learned-ISP back end reads it.
const std::string& onnxModel();

} // namespace standin
