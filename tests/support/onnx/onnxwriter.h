// A small writer of ONNX model files for tests: graphs of a few nodes with
// known weights, encoded straight into protobuf bytes, so that the networks
// the tracking code runs are fixtures the tests make themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace onnxfixture {

// The format's fields, encoded: for the parts of a model the writer below
// has no call for (sparse tensors, subgraphs, functions).
namespace wire {
std::string field(int number, const std::string& bytes); // a message or text
std::string field(int number, int64_t value); // a varint
// A tensor message with its values as raw bytes.
std::string tensor(
    const std::string& name, const std::vector<int64_t>& shape, int dataType, const void* raw, size_t bytes);
// A float tensor whose data is said to be in the outside file `location`.
std::string outsideTensor(const std::string& name, const std::vector<int64_t>& shape, const std::string& location);
// A value description: a tensor of `elementType` and `shape` (kOpen below
// for an open dimension).
std::string valueInfo(const std::string& name, const std::vector<int64_t>& shape, int elementType);
} // namespace wire

struct Attribute {
    std::string name;
    enum Kind { Int, Ints, Float, Tensor, Encoded } kind = Int;
    int64_t i = 0;
    std::vector<int64_t> ints; // Ints; the shape of a Tensor
    float f = 0.f;
    std::vector<float> floats; // the values of a Tensor
    std::string encoded; // Encoded: the attribute's fields after its name, as they are
};

Attribute intAttr(const std::string& name, int64_t v);
Attribute intsAttr(const std::string& name, std::vector<int64_t> v);
Attribute floatAttr(const std::string& name, float v);
// A float tensor (the value of a Constant node).
Attribute tensorAttr(const std::string& name, std::vector<int64_t> shape, std::vector<float> values);
// Fields given as they are (made with wire::field), the name before them.
Attribute encodedAttr(const std::string& name, std::string fields);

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
    // The same with the node's domain and further fields as they are.
    void node(const std::string& op, std::vector<std::string> inputs, std::vector<std::string> outputs,
        std::vector<Attribute> attributes, const std::string& domain, const std::string& fields);
    // A field of the graph message as it is (made with wire::field).
    void graphField(const std::string& encoded);
    // The graph message alone (a subgraph's attribute value).
    std::string graphBytes() const;
    // The nodes as the body of a model's function `name` of `domain`, on
    // operator set 11 (inputs and outputs of the graph are not used).
    std::string functionBytes(const std::string& name, const std::string& domain,
        const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) const;
    // The model file's bytes (opset 11).
    std::string serialize() const;
    // The same with the format version `irVersion`, further operator sets
    // (domain, version; an empty domain gives the standard set's version in
    // place of 11) and further model fields as they are.
    std::string serialize(int64_t irVersion, const std::vector<std::pair<std::string, int64_t>>& opsets,
        const std::string& modelFields) const;
    // The model file's bytes without its graph (a model that is no network).
    static std::string serializeWithoutGraph();

private:
    std::string nodes, initializers, inputs, outputs, extra;
    std::vector<std::string> nodeList; // the node messages of `nodes`
    int nodeCount = 0;
};

} // namespace onnxfixture
