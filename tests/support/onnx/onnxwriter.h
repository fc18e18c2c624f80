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
    enum Kind { Int, Ints, Float, Tensor } kind = Int;
    int64_t i = 0;
    std::vector<int64_t> ints; // Ints; the shape of a Tensor
    float f = 0.f;
    std::vector<float> floats; // the values of a Tensor
};

Attribute intAttr(const std::string& name, int64_t v);
Attribute intsAttr(const std::string& name, std::vector<int64_t> v);
Attribute floatAttr(const std::string& name, float v);
// A float tensor (the value of a Constant node).
Attribute tensorAttr(const std::string& name, std::vector<int64_t> shape, std::vector<float> values);

class Graph {
public:
    // A float graph input or output with a fixed shape.
    void input(const std::string& name, std::vector<int64_t> shape);
    void output(const std::string& name, std::vector<int64_t> shape);
    // The same with the element type (the format's code: 1 float, 7 int64,
    // ...); a dimension of kOpen is left open (a named symbol).
    static constexpr int64_t kOpen = INT64_MIN;
    void input(const std::string& name, std::vector<int64_t> shape, int elementType);
    void output(const std::string& name, std::vector<int64_t> shape, int elementType);
    // Weights.
    void floats(const std::string& name, std::vector<int64_t> shape, const std::vector<float>& values);
    void int64s(const std::string& name, std::vector<int64_t> shape, const std::vector<int64_t>& values);
    // Weights that lie about themselves, for the model-check tests: float
    // weights of `shape` with exactly `bytes` as their data, with no data
    // field at all, or with their data said to be in an outside file.
    void floatsWithBytes(const std::string& name, std::vector<int64_t> shape, const std::string& bytes);
    void floatsWithoutData(const std::string& name, std::vector<int64_t> shape);
    void floatsInOtherFile(const std::string& name, std::vector<int64_t> shape, const std::string& location);
    void node(const std::string& op, std::vector<std::string> inputs, std::vector<std::string> outputs,
        std::vector<Attribute> attributes = {});
    // The model file's bytes (opset 11).
    std::string serialize() const;
    // The model file's bytes without its graph (a model that is no network).
    static std::string serializeWithoutGraph();

private:
    std::string nodes, initializers, inputs, outputs;
    int nodeCount = 0;
};

} // namespace onnxfixture
