#include "ve_tracking/onnxcheck.h"

#include "ve_tracking/onnxmodel.pb.h"

#include <google/protobuf/io/coded_stream.h>

#include <climits>
#include <cstdint>
#include <map>
#include <unordered_set>

namespace velmor {
namespace sotTracker {

namespace {

using onnxcheck::Attribute;
using onnxcheck::Graph;
using onnxcheck::Model;
using onnxcheck::Node;
using onnxcheck::Tensor;
using onnxcheck::ValueInfo;

// Subgraphs (of If, Loop, Scan) nested deeper than this are refused.
constexpr int kMaxGraphDepth = 4;
// More dimensions than OpenCV's matrices have.
constexpr int kMaxDims = 32;
constexpr int kMaxNodes = 200000;

// Element types and their sizes in raw data (0: not storable as raw bytes).
int elementSize(int type)
{
    switch (type) {
    case 1: // float
    case 6: // int32
    case 12: // uint32
        return 4;
    case 2: // uint8
    case 3: // int8
    case 9: // bool
        return 1;
    case 4: // uint16
    case 5: // int16
    case 10: // float16
    case 16: // bfloat16
        return 2;
    case 7: // int64
    case 11: // double
    case 13: // uint64
    case 14: // complex64
        return 8;
    case 15: // complex128
        return 16;
    default: // 0 undefined, 8 string, unknown codes
        return 0;
    }
}

// The typed field a tensor of `type` keeps its values in, and how many
// entries one element takes there.
size_t typedCount(const Tensor& t, int type, int& perElement)
{
    perElement = 1;
    switch (type) {
    case 1:
        return size_t(t.float_data_size());
    case 14:
        perElement = 2;
        return size_t(t.float_data_size());
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 16:
        return size_t(t.int32_data_size());
    case 7:
        return size_t(t.int64_data_size());
    case 8:
        return size_t(t.string_data_size());
    case 11:
        return size_t(t.double_data_size());
    case 15:
        perElement = 2;
        return size_t(t.double_data_size());
    case 12:
    case 13:
        return size_t(t.uint64_data_size());
    default:
        return 0;
    }
}

bool checkTensor(const Tensor& t, const std::string& what, std::string& reason)
{
    const int type = t.data_type();
    if (type == 8) {
        // Strings only as a typed list.
    } else if (elementSize(type) == 0) {
        reason = what + " has the unknown element type " + std::to_string(type);
        return false;
    }
    if (t.dims_size() > kMaxDims) {
        reason = what + " has " + std::to_string(t.dims_size()) + " dimensions";
        return false;
    }
    uint64_t count = 1;
    for (int64_t d : t.dims()) {
        if (d < 0 || d > INT_MAX) {
            reason = what + " has the dimension " + std::to_string(d);
            return false;
        }
        // Bounded at each step: no product can wrap.
        count *= uint64_t(d);
        if (count > uint64_t(INT_MAX)) {
            reason = what + " declares more than 2^31 elements";
            return false;
        }
    }
    if (t.data_location() != 0 || t.external_data_size() > 0 || t.has_segment()) {
        reason = what + " keeps its data outside the model";
        return false;
    }
    // One place for the values: OpenCV reads a typed list before the raw
    // bytes, with the count the shape declares.
    const size_t typedLists = size_t(t.float_data_size()) + size_t(t.int32_data_size()) + size_t(t.string_data_size())
        + size_t(t.int64_data_size()) + size_t(t.double_data_size()) + size_t(t.uint64_data_size());
    if (t.has_raw_data()) {
        if (typedLists > 0) {
            reason = what + " holds its values twice, as bytes and as a list";
            return false;
        }
        const uint64_t want = count * uint64_t(elementSize(type));
        if (type == 8 || t.raw_data().size() != want) {
            reason = what + " holds " + std::to_string(t.raw_data().size()) + " bytes for " + std::to_string(count)
                + " elements";
            return false;
        }
        return true;
    }
    int perElement = 1;
    const size_t have = typedCount(t, type, perElement);
    if (have != count * uint64_t(perElement) || typedLists != have) {
        reason = what + " holds " + std::to_string(typedLists) + " values for " + std::to_string(count) + " elements";
        return false;
    }
    return true;
}

// Fewest inputs an operator takes in the operator set `opset`. Operators
// not listed take at least one.
int minInputs(const std::string& op, int64_t opset)
{
    static const std::map<std::string, int> fixed = {
        { "Constant", 0 },
        { "RandomNormal", 0 },
        { "RandomUniform", 0 },
        { "BatchNormalization", 5 },
        { "InstanceNormalization", 3 },
        { "Where", 3 },
        { "Range", 3 },
        { "ScatterND", 3 },
        { "ScatterElements", 3 },
        { "Scatter", 3 },
        { "LSTM", 3 },
        { "GRU", 3 },
        { "RNN", 3 },
        { "QLinearConv", 8 },
        { "QLinearMatMul", 8 },
        { "Add", 2 },
        { "Sub", 2 },
        { "Mul", 2 },
        { "Div", 2 },
        { "Pow", 2 },
        { "Mod", 2 },
        { "MatMul", 2 },
        { "MatMulInteger", 2 },
        { "Gemm", 2 },
        { "Conv", 2 },
        { "ConvTranspose", 2 },
        { "Equal", 2 },
        { "Greater", 2 },
        { "GreaterOrEqual", 2 },
        { "Less", 2 },
        { "LessOrEqual", 2 },
        { "And", 2 },
        { "Or", 2 },
        { "Xor", 2 },
        { "PRelu", 2 },
        { "Gather", 2 },
        { "GatherElements", 2 },
        { "GatherND", 2 },
        { "Expand", 2 },
        { "Tile", 2 },
        { "CumSum", 2 },
        { "LayerNormalization", 2 },
        { "QuantizeLinear", 2 },
        { "DequantizeLinear", 2 },
    };
    // Operators whose inputs replaced attributes in a later operator set.
    if (op == "Reshape")
        return opset >= 5 ? 2 : 1;
    if (op == "Slice")
        return opset >= 10 ? 3 : 1;
    if (op == "Pad")
        return opset >= 11 ? 2 : 1;
    if (op == "Upsample")
        return opset >= 9 ? 2 : 1;
    if (op == "Resize")
        return opset >= 13 ? 1 : opset >= 11 ? 3 : 2;
    if (op == "Unsqueeze")
        return opset >= 13 ? 2 : 1;
    if (op == "TopK")
        return opset >= 10 ? 2 : 1;
    const auto it = fixed.find(op);
    return it == fixed.end() ? 1 : it->second;
}

uint64_t elementCount(const Tensor& t)
{
    uint64_t count = 1;
    for (int64_t d : t.dims())
        count *= uint64_t(d); // dimensions checked before: no wrap
    return count;
}

// Operators whose constant operands are weights or arithmetic operands: an
// empty one is no model (OpenCV divides by its size).
bool takesWeights(const std::string& op)
{
    static const std::unordered_set<std::string> ops
        = { "Gemm", "MatMul", "Conv", "ConvTranspose", "BatchNormalization", "InstanceNormalization",
              "LayerNormalization", "PRelu", "Add", "Sub", "Mul", "Div", "Pow", "Max", "Min", "Sum", "Mean" };
    return ops.count(op) > 0;
}

struct Checker {
    int64_t opset = 1;
    int nodes = 0;
    std::string reason;

    bool fail(std::string text)
    {
        reason = std::move(text);
        return false;
    }

    bool checkAttribute(const Attribute& a, const std::string& op, const std::string& node,
        const std::unordered_set<std::string>& known, int depth)
    {
        const std::string what = "attribute \"" + a.name() + "\" of node " + node;
        if (a.name().empty())
            return fail("a node " + node + " attribute without a name");
        bool present = true;
        switch (a.type()) {
        case 1:
            present = a.has_f();
            break;
        case 2:
            present = a.has_i();
            break;
        case 3:
            present = a.has_s();
            break;
        case 4:
            present = a.has_t();
            break;
        case 5:
            present = a.has_g();
            break;
        case 6: // floats, ints, strings, tensors, graphs, sparse tensors, types, type lists
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            break;
        default:
            // An attribute of a function body refers to the caller's; anything else needs its type.
            if (a.ref_attr_name().empty())
                return fail(what + " has the unknown type " + std::to_string(a.type()));
        }
        if (!present)
            return fail(what + " has no value of its type");
        // Only these operators take a tensor or a graph as an attribute; OpenCV
        // would make any other operator's tensor attribute its weights.
        const bool tensors = a.has_t() || a.tensors_size() > 0 || a.type() == 4 || a.type() == 9;
        const bool graphs = a.has_g() || a.graphs_size() > 0 || a.type() == 5 || a.type() == 10;
        if (tensors && op != "Constant" && op != "ConstantOfShape")
            return fail(what + " is a tensor, which a " + op + " node does not take");
        if (graphs && op != "If" && op != "Loop" && op != "Scan")
            return fail(what + " is a graph, which a " + op + " node does not take");
        if (a.has_t() && !checkTensor(a.t(), what, reason))
            return false;
        for (const Tensor& t : a.tensors())
            if (!checkTensor(t, what, reason))
                return false;
        if (a.has_g() && !checkGraph(a.g(), known, depth + 1, false))
            return false;
        for (const Graph& g : a.graphs())
            if (!checkGraph(g, known, depth + 1, false))
                return false;
        return true;
    }

    // `outer`: the names a subgraph may use from the graphs around it.
    bool checkGraph(const Graph& g, const std::unordered_set<std::string>& outer, int depth, bool main)
    {
        if (depth > kMaxGraphDepth)
            return fail("subgraphs nested too deep");
        if (g.node_size() == 0)
            return fail("a graph without nodes");
        if (g.output_size() == 0)
            return fail("a graph without outputs");
        if (main && g.input_size() == 0)
            return fail("a graph without inputs");
        std::unordered_set<std::string> known = outer;
        // Constants (weights, outputs of Constant nodes) without elements.
        std::unordered_set<std::string> empty;
        for (const ValueInfo& v : g.input()) {
            if (v.name().empty())
                return fail("a graph input without a name");
            const auto& shape = v.type().tensor_type().shape();
            for (const auto& d : shape.dim())
                if (d.has_dim_value() && (d.dim_value() < 0 || d.dim_value() > INT_MAX))
                    return fail("graph input " + v.name() + " has the dimension " + std::to_string(d.dim_value()));
            known.insert(v.name());
        }
        for (const Tensor& t : g.initializer()) {
            if (t.name().empty())
                return fail("a weight without a name");
            if (!checkTensor(t, "weight " + t.name(), reason))
                return false;
            known.insert(t.name());
            if (elementCount(t) == 0)
                empty.insert(t.name());
        }
        for (const Node& n : g.node()) {
            if (++nodes > kMaxNodes)
                return fail("more than " + std::to_string(kMaxNodes) + " nodes");
            const std::string label = n.name().empty() ? "(unnamed, " + n.op_type() + ")" : n.name();
            if (n.op_type().empty())
                return fail("node " + label + " has no operator");
            if (n.output_size() == 0 || n.output(0).empty())
                return fail("node " + label + " has no output");
            const int needed = minInputs(n.op_type(), opset);
            if (n.input_size() < needed)
                return fail("node " + label + " (" + n.op_type() + ") has " + std::to_string(n.input_size())
                    + " inputs, it needs " + std::to_string(needed));
            for (int i = 0; i < n.input_size(); ++i) {
                const std::string& in = n.input(i);
                if (in.empty() && i < needed)
                    return fail("node " + label + " leaves its required input " + std::to_string(i) + " out");
                if (!in.empty() && !known.count(in))
                    return fail("node " + label + " reads " + in + ", which nothing before it defines");
                if (empty.count(in) && takesWeights(n.op_type()))
                    return fail("node " + label + " (" + n.op_type() + ") takes the empty constant " + in);
            }
            if (n.op_type() == "Constant" && n.attribute_size() == 0)
                return fail("constant node " + label + " has no value");
            for (const Attribute& a : n.attribute())
                if (!checkAttribute(a, n.op_type(), label, known, depth))
                    return false;
            if (n.op_type() == "Constant" && n.attribute(0).has_t() && elementCount(n.attribute(0).t()) == 0)
                empty.insert(n.output(0));
            for (const std::string& out : n.output()) {
                if (out.empty())
                    continue; // an optional output left out
                if (!known.insert(out).second)
                    return fail("node " + label + " defines " + out + " a second time");
            }
        }
        for (const ValueInfo& v : g.output()) {
            if (v.name().empty())
                return fail("a graph output without a name");
            if (!known.count(v.name()))
                return fail("graph output " + v.name() + " is not computed");
        }
        return true;
    }
};

} // namespace

bool checkOnnxModel(const void* data, size_t size, std::string& reason)
{
    if (!data || size == 0) {
        reason = "the model is empty";
        return false;
    }
    if (size > kMaxOnnxModelBytes) {
        reason = "the model has " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxOnnxModelBytes)
            + " accepted";
        return false;
    }
    Model model;
    google::protobuf::io::CodedInputStream in(static_cast<const uint8_t*>(data), int(size));
    if (!model.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
        reason = "the bytes are no ONNX model";
        return false;
    }
    if (!model.has_graph()) {
        reason = "the model has no graph";
        return false;
    }
    Checker checker;
    for (const auto& set : model.opset_import())
        if (set.domain().empty() || set.domain() == "ai.onnx")
            checker.opset = set.version();
    if (!checker.checkGraph(model.graph(), {}, 0, true)) {
        reason = checker.reason;
        return false;
    }
    return true;
}

} // namespace sotTracker
} // namespace velmor
