/*
 * Makes one small convolutional network with random weights and serialises it in memory twice, as
 * a TorchScript module and as an ONNX model. Both serialisers read their weights from layers(), so
 * the two models compute the same function and back ends can be compared on it. Each result is
 * built on first use and kept for the life of the program. The output layouts differ: the
 * TorchScript module returns NHWC, the ONNX model NCHW.
 */
#include "standin_convnet.h"

#include <sstream>

#include <opencv2/core.hpp>
#include <torch/script.h>

#include "support/onnx/onnxwriter.h"

namespace standin {

namespace {
constexpr int kChannels = 8;
constexpr int kLayers = 3;
} // namespace

const std::vector<Layer>& layers()
{
    static const std::vector<Layer> made = [] {
        cv::RNG rng(7);
        std::vector<Layer> out;
        int in = 3;
        for (int k = 0; k < kLayers; ++k) {
            Layer layer;
            layer.in = in;
            // The channels run 3 -> 8 -> 8 -> 3, so the first layer has 8 x 3 x 9 = 216 weights
            // and the second 8 x 8 x 9 = 576.
            layer.out = k + 1 == kLayers ? 3 : kChannels;
            layer.weights.resize(size_t(layer.out * layer.in * 9));
            layer.bias.resize(size_t(layer.out));
            for (float& w : layer.weights)
                w = float(rng.gaussian(0.1));
            for (float& b : layer.bias)
                b = float(rng.uniform(-0.05, 0.05));
            out.push_back(layer);
            in = layer.out;
        }
        return out;
    }();
    return made;
}

const std::string& torchModel()
{
    static const std::string bytes = [] {
        torch::jit::Module module("ConvNet");
        std::string body = "def forward(self, x):\n    y = x\n";
        for (size_t k = 0; k < layers().size(); ++k) {
            Layer layer = layers()[k];
            // from_blob does not own the memory it wraps, and this layer is a local copy that dies
            // with the iteration, so the clone is needed.
            module.register_parameter("w" + std::to_string(k),
                torch::from_blob(layer.weights.data(), { layer.out, layer.in, 3, 3 }, torch::kFloat).clone(), false);
            module.register_parameter(
                "b" + std::to_string(k), torch::from_blob(layer.bias.data(), { layer.out }, torch::kFloat).clone(), false);
            body += "    y = torch.conv2d(y, self.w" + std::to_string(k) + ", self.b" + std::to_string(k) + ", 1, 1)\n";
            if (k + 1 < layers().size())
                body += "    y = torch.relu(y)\n";
        }
        body += "    return y.permute(0, 2, 3, 1).contiguous()\n";
        module.define(body);
        std::ostringstream out;
        module.save(out);
        return out.str();
    }();
    return bytes;
}

const std::string& onnxModel()
{
    static const std::string bytes = [] {
        using onnxfixture::Graph;
        Graph g;
        g.input("image", { 1, 3, Graph::kOpen, Graph::kOpen }, 1);
        std::string y = "image";
        for (size_t k = 0; k < layers().size(); ++k) {
            const Layer& layer = layers()[k];
            const std::string n = std::to_string(k);
            g.floats("w" + n, { layer.out, layer.in, 3, 3 }, layer.weights);
            g.floats("b" + n, { layer.out }, layer.bias);
            // One pixel of padding on all four sides and ONNX's default stride of 1 match the 1, 1
            // in the TorchScript body.
            g.node("Conv", { y, "w" + n, "b" + n }, { "conv" + n },
                { onnxfixture::intsAttr("kernel_shape", { 3, 3 }), onnxfixture::intsAttr("pads", { 1, 1, 1, 1 }) });
            // Nodes are linked by name: y holds the name of the latest output, which the next node
            // takes as its input.
            y = "conv" + n;
            if (k + 1 < layers().size()) {
                g.node("Relu", { y }, { "relu" + n });
                y = "relu" + n;
            }
        }
        // Gives the last convolution's output, "conv2", the graph's output name without changing
        // its values.
        g.node("Identity", { y }, { "result" });
        g.output("result", { 1, 3, Graph::kOpen, Graph::kOpen }, 1);
        return g.serialize();
    }();
    return bytes;
}

} // namespace standin
