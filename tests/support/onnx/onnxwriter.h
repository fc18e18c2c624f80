// A small writer of ONNX model files for tests: graphs of a few nodes with
// known weights, encoded straight into protobuf bytes, so that the networks
// the tracking code runs are fixtures the tests make themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace onnxfixture {

struct Attribute {
    std::string name;
    enum Kind { Int, Ints, Float } kind = Int;
    int64_t i = 0;
    std::vector<int64_t> ints;
    float f = 0.f;
};

Attribute intAttr(const std::string& name, int64_t v);
Attribute intsAttr(const std::string& name, std::vector<int64_t> v);
Attribute floatAttr(const std::string& name, float v);

class Graph {
public:
    // A float graph input or output with a fixed shape.
    void input(const std::string& name, std::vector<int64_t> shape);
    void output(const std::string& name, std::vector<int64_t> shape);
    // Weights.
    void floats(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values);
    void int64s(const std::string& name, std::vector<int64_t> shape, const std::vector<int64_t>& values);
    void node(const std::string& op, std::vector<std::string> inputs, std::vector<std::string> outputs,
        std::vector<Attribute> attributes = {});
    // The model file's bytes (opset 11).
    std::string serialize() const;

private:
    std::string nodes, initializers, inputs, outputs;
    int nodeCount = 0;
};

} // namespace onnxfixture
