#include "ve_tracking/onnxcheck.h"

#include "ve_tracking/onnxmodel.pb.h"

#include <google/protobuf/io/coded_stream.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace velmor {
namespace sotTracker {

namespace {

using onnxcheck::Attribute;
using onnxcheck::Function;
using onnxcheck::Graph;
using onnxcheck::Model;
using onnxcheck::Node;
using onnxcheck::Tensor;
using onnxcheck::ValueInfo;

// Subgraphs (of If, Loop, Scan) nested deeper than this are refused.
constexpr int kMaxGraphDepth = 4;
// More dimensions than OpenCV's matrices have.
constexpr int kMaxDims = 32;
// The largest network (the optical flow with its refinement steps laid out
// one after the other) has some thousands of nodes; a graph of this many takes
// a few seconds and some hundred MB to set up. Calls of the model's own
// functions count with the nodes of their bodies.
constexpr int kMaxNodes = 50000;
// OpenCV computes the nodes that take only constants while it reads the model
// (ONNX Runtime, with its folding turned off, only when it runs): no tensor
// made so may have more elements than this, nor all of them together more
// than the second.
constexpr uint64_t kMaxMadeElements = uint64_t(1) << 24;
constexpr uint64_t kMaxMadeInAll = uint64_t(1) << 25;
// Values followed through the constant nodes (shapes, repeats, scales).
constexpr uint64_t kMaxFollowedValues = 64;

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

// A tensor the reader knows while it loads the model: a weight, a constant,
// or what a node computes from such tensors only. Its element count, and its
// shape and values where the check can follow them.
struct Folded {
    bool countKnown = false;
    uint64_t count = 0;
    bool dimsKnown = false;
    std::vector<int64_t> dims;
    bool valuesKnown = false;
    std::vector<double> values; // at most kMaxFollowedValues
};

// The product of non-negative dimensions, held at 2^62 when it is larger.
uint64_t productOf(const std::vector<int64_t>& dims)
{
    for (int64_t d : dims)
        if (d == 0)
            return 0;
    const uint64_t cap = uint64_t(1) << 62;
    uint64_t n = 1;
    for (int64_t d : dims) {
        if (n > cap / uint64_t(d))
            return cap;
        n *= uint64_t(d);
    }
    return n;
}

Folded withDims(std::vector<int64_t> dims)
{
    Folded f;
    f.count = productOf(dims);
    f.countKnown = true;
    f.dims = std::move(dims);
    f.dimsKnown = true;
    return f;
}

Folded withCount(uint64_t count)
{
    Folded f;
    f.count = count;
    f.countKnown = true;
    return f;
}

template <typename T, typename List>
void readAs(const Tensor& t, const List& list, size_t n, std::vector<double>& out)
{
    if (t.has_raw_data()) {
        for (size_t k = 0; k < n; ++k) {
            T v;
            std::memcpy(&v, t.raw_data().data() + k * sizeof(T), sizeof(T));
            out.push_back(double(v));
        }
    } else {
        for (const auto v : list)
            out.push_back(double(v));
    }
}

// A checked tensor as the reader knows it; the values of small numeric ones.
Folded foldedOf(const Tensor& t)
{
    Folded f = withDims(std::vector<int64_t>(t.dims().begin(), t.dims().end()));
    if (f.count > kMaxFollowedValues)
        return f;
    const size_t n = size_t(f.count);
    f.valuesKnown = true;
    switch (t.data_type()) {
    case 1:
        readAs<float>(t, t.float_data(), n, f.values);
        break;
    case 6:
        readAs<int32_t>(t, t.int32_data(), n, f.values);
        break;
    case 7:
        readAs<int64_t>(t, t.int64_data(), n, f.values);
        break;
    case 11:
        readAs<double>(t, t.double_data(), n, f.values);
        break;
    default:
        f.valuesKnown = false;
    }
    return f;
}

const Attribute* attributeOf(const Node& n, const char* name)
{
    for (const Attribute& a : n.attribute())
        if (a.name() == name)
            return &a;
    return nullptr;
}

int64_t intAttribute(const Node& n, const char* name, int64_t fallback)
{
    const Attribute* a = attributeOf(n, name);
    return a && a->has_i() ? a->i() : fallback;
}

// The value of a Constant node (its attribute was checked before).
Folded constantValue(const Node& n)
{
    const Attribute& a = n.attribute(0);
    const std::string& name = a.name();
    if (a.has_t())
        return foldedOf(a.t());
    Folded f;
    if (name == "value_float" || name == "value_int" || name == "value_string") {
        f = withDims({});
        f.valuesKnown = name != "value_string";
        if (f.valuesKnown)
            f.values = { name == "value_float" ? double(a.f()) : double(a.i()) };
    } else if (name == "value_floats" || name == "value_ints" || name == "value_strings") {
        const int count = name == "value_floats" ? a.floats_size() : name == "value_ints" ? a.ints_size() : a.strings_size();
        f = withDims({ int64_t(count) });
        if (name != "value_strings" && uint64_t(count) <= kMaxFollowedValues) {
            f.valuesKnown = true;
            for (float v : a.floats())
                f.values.push_back(double(v));
            for (int64_t v : a.ints())
                f.values.push_back(double(v));
        }
    }
    return f; // a value the caller's attribute gives: not known here
}

// Integral values within [low, 2^62]: the dimensions or counts they say.
bool integers(const Folded* f, int64_t low, std::vector<int64_t>& out)
{
    if (!f || !f->valuesKnown)
        return false;
    out.clear();
    for (double v : f->values) {
        if (!std::isfinite(v) || v != std::floor(v) || v < double(low) || v > std::ldexp(1.0, 62))
            return false;
        out.push_back(int64_t(v));
    }
    return true;
}

// The shape of broadcasting `in` together; false where a shape is unknown
// or two do not fit.
bool broadcast(const std::vector<std::vector<int64_t>>& in, std::vector<int64_t>& out)
{
    size_t rank = 0;
    for (const auto& d : in)
        rank = std::max(rank, d.size());
    out.assign(rank, 1);
    for (const auto& d : in) {
        for (size_t k = 0; k < d.size(); ++k) {
            int64_t& o = out[rank - d.size() + k];
            if (o == 1)
                o = d[k];
            else if (d[k] != 1 && d[k] != o)
                return false;
        }
    }
    return true;
}

// Elementwise arithmetic on followed values (shape computations).
bool combine(const std::string& op, const Folded& a, const Folded& b, std::vector<double>& out)
{
    if (!a.valuesKnown || !b.valuesKnown || a.values.empty() || b.values.empty())
        return false;
    const size_t n = std::max(a.values.size(), b.values.size());
    if ((a.values.size() != n && a.values.size() != 1) || (b.values.size() != n && b.values.size() != 1))
        return false;
    out.clear();
    for (size_t k = 0; k < n; ++k) {
        const double x = a.values[a.values.size() == 1 ? 0 : k];
        const double y = b.values[b.values.size() == 1 ? 0 : k];
        if (op == "Add")
            out.push_back(x + y);
        else if (op == "Sub")
            out.push_back(x - y);
        else if (op == "Mul")
            out.push_back(x * y);
        else if (y != 0)
            out.push_back(std::trunc(x / y));
        else
            return false;
    }
    return true;
}

int normalisedAxis(int64_t axis, size_t rank, bool& ok)
{
    const int64_t r = int64_t(rank);
    if (axis < -r || axis >= r) {
        ok = false;
        return 0;
    }
    return int(axis < 0 ? axis + r : axis);
}

const std::unordered_set<std::string>& sameShapeOps()
{
    static const std::unordered_set<std::string> ops = { "Identity", "Cast", "CastLike", "Neg", "Abs", "Relu",
        "Sigmoid", "Tanh", "Exp", "Log", "Sqrt", "Reciprocal", "Floor", "Ceil", "Round", "Not", "Erf", "Sin", "Cos",
        "Softmax", "LogSoftmax", "Clip", "Sign", "LeakyRelu", "Elu", "Selu", "HardSigmoid", "HardSwish", "Softplus",
        "Dropout", "IsNaN", "IsInf", "CumSum", "BitwiseNot" };
    return ops;
}

const std::unordered_set<std::string>& broadcastOps()
{
    static const std::unordered_set<std::string> ops = { "Add", "Sub", "Mul", "Div", "Pow", "Max", "Min", "Sum",
        "Mean", "Equal", "Less", "Greater", "LessOrEqual", "GreaterOrEqual", "And", "Or", "Xor", "Where", "Mod",
        "BitShift", "PRelu", "BitwiseAnd", "BitwiseOr", "BitwiseXor" };
    return ops;
}

// Operators whose every output has at most as many elements as the first
// input.
const std::unordered_set<std::string>& shrinkingOps()
{
    static const std::unordered_set<std::string> ops = { "Slice", "ReduceSum", "ReduceMean", "ReduceMax",
        "ReduceMin", "ReduceProd", "ReduceL1", "ReduceL2", "ReduceLogSum", "ReduceLogSumExp", "ReduceSumSquare",
        "ArgMax", "ArgMin", "Split", "TopK", "Compress", "Trilu", "Unique" };
    return ops;
}

// What a node that takes only known tensors makes, as the reader computes it
// while it loads: false with `why` where the check cannot bound it.
bool foldNode(const Node& n, const std::vector<const Folded*>& in, int64_t opset, std::vector<Folded>& out,
    std::string& why)
{
    const std::string& op = n.op_type();
    const Folded* x = in.empty() ? nullptr : in[0];
    const auto input = [&](size_t k) { return k < in.size() ? in[k] : nullptr; };
    const auto needCount = [&](const Folded* f) {
        if (f && f->countKnown)
            return true;
        why = "takes a constant whose size the check cannot follow";
        return false;
    };
    const auto needDims = [&](const Folded* f) {
        if (f && f->dimsKnown)
            return true;
        why = "takes a constant whose shape the check cannot follow";
        return false;
    };
    const auto needValues = [&](const Folded* f, int64_t low, std::vector<int64_t>& v) {
        if (integers(f, low, v))
            return true;
        why = "takes a shape made from constants that the check cannot follow";
        return false;
    };
    out.assign(size_t(n.output_size()), Folded());
    Folded& r = out[0];
    std::vector<int64_t> v;
    if (op == "Constant") {
        r = constantValue(n);
        if (!r.countKnown)
            r = Folded(); // from the calling node's attribute: unknown, and so refused where it is used
        return true;
    }
    if (sameShapeOps().count(op)) {
        if (!needCount(x))
            return false;
        r = *x;
        const bool keeps = op == "Identity" || op == "Cast" || op == "Floor" || op == "Ceil";
        r.valuesKnown = keeps && x->valuesKnown;
        if (!r.valuesKnown)
            r.values.clear();
        for (Folded& o : out)
            o = r;
        return true;
    }
    if (broadcastOps().count(op)) {
        std::vector<std::vector<int64_t>> shapes;
        for (const Folded* f : in) {
            if (!f)
                continue;
            if (!needDims(f))
                return false;
            shapes.push_back(f->dims);
        }
        std::vector<int64_t> dims;
        if (!broadcast(shapes, dims)) {
            why = "combines constants whose shapes do not fit";
            return false;
        }
        r = withDims(dims);
        if (in.size() == 2 && (op == "Add" || op == "Sub" || op == "Mul" || op == "Div") && in[0] && in[1]
            && r.count <= kMaxFollowedValues)
            r.valuesKnown = combine(op, *in[0], *in[1], r.values);
        return true;
    }
    if (op == "Slice" && x && x->dimsKnown) {
        // Starts, ends, axes and steps: inputs from opset 10, attributes before.
        std::vector<int64_t> starts, ends, axes, steps;
        const auto listOf = [&](const char* attribute, size_t k, std::vector<int64_t>& outList) {
            if (opset < 10) {
                if (const Attribute* a = attributeOf(n, attribute))
                    outList.assign(a->ints().begin(), a->ints().end());
                return attributeOf(n, attribute) != nullptr;
            }
            return integers(input(k), INT64_MIN / 4, outList);
        };
        bool known = listOf("starts", 1, starts) && listOf("ends", 2, ends) && starts.size() == ends.size();
        if (known && !listOf("axes", 3, axes)) {
            for (size_t k = 0; k < starts.size(); ++k)
                axes.push_back(int64_t(k));
            known = opset < 10 ? !attributeOf(n, "axes") : !input(3);
        }
        if (known && (opset < 10 || !listOf("steps", 4, steps))) {
            steps.assign(starts.size(), 1);
            known = opset < 10 || !input(4);
        }
        known = known && axes.size() == starts.size() && steps.size() == starts.size();
        std::vector<int64_t> dims = x->dims;
        std::vector<int64_t> first(dims.size(), 0), step(dims.size(), 1);
        for (size_t k = 0; known && k < starts.size(); ++k) {
            bool ok = true;
            const size_t axis = size_t(normalisedAxis(axes[k], dims.size(), ok));
            const int64_t d = x->dims[axis];
            const int64_t s = steps[k];
            known = ok && s != 0;
            if (!known)
                break;
            int64_t b = starts[k] < 0 ? starts[k] + d : starts[k];
            int64_t e = ends[k] < 0 ? ends[k] + d : ends[k];
            b = s > 0 ? std::min(std::max(b, int64_t(0)), d) : std::min(std::max(b, int64_t(-1)), d - 1);
            e = s > 0 ? std::min(std::max(e, int64_t(0)), d) : std::min(std::max(e, int64_t(-1)), d - 1);
            const int64_t span = s > 0 ? e - b : b - e;
            const int64_t stride = s > 0 ? s : -s;
            dims[axis] = span <= 0 ? 0 : (span + stride - 1) / stride;
            first[axis] = b;
            step[axis] = s;
        }
        if (known) {
            r = withDims(dims);
            if (x->valuesKnown && dims.size() == 1) {
                r.valuesKnown = true;
                for (int64_t k = 0; k < dims[0]; ++k)
                    r.values.push_back(x->values[size_t(first[0] + k * step[0])]);
            }
            return true;
        }
    }
    if (op.compare(0, 6, "Reduce") == 0 && x && x->dimsKnown) {
        std::vector<int64_t> axes;
        const Attribute* a = attributeOf(n, "axes");
        const bool known = a ? (axes.assign(a->ints().begin(), a->ints().end()), true)
                             : !input(1) || integers(input(1), INT64_MIN / 4, axes);
        if (known) {
            const bool keep = intAttribute(n, "keepdims", 1) != 0;
            const bool none = axes.empty() && intAttribute(n, "noop_with_empty_axes", 0) != 0;
            std::vector<bool> reduced(x->dims.size(), axes.empty() && !none);
            bool ok = true;
            for (int64_t axis : axes) {
                const int at = normalisedAxis(axis, x->dims.size(), ok);
                if (ok)
                    reduced[size_t(at)] = true;
            }
            std::vector<int64_t> dims;
            for (size_t k = 0; k < x->dims.size(); ++k)
                if (!reduced[k])
                    dims.push_back(x->dims[k]);
                else if (keep)
                    dims.push_back(1);
            if (ok) {
                r = withDims(dims);
                return true;
            }
        }
    }
    if (op == "MatMul") {
        // Of constants too (a product of position tables): bounded in its
        // work as well as its size.
        const Folded* y = input(1);
        if (!needDims(x) || !needDims(y))
            return false;
        std::vector<int64_t> a = x->dims, b = y->dims;
        if (a.empty() || b.empty()) {
            why = "multiplies a constant without dimensions";
            return false;
        }
        if (a.size() == 1)
            a.insert(a.begin(), 1);
        if (b.size() == 1)
            b.push_back(1);
        std::vector<int64_t> batch;
        if (a[a.size() - 1] != b[b.size() - 2]
            || !broadcast({ { a.begin(), a.end() - 2 }, { b.begin(), b.end() - 2 } }, batch)) {
            why = "multiplies constants whose shapes do not fit";
            return false;
        }
        batch.push_back(a[a.size() - 2]);
        batch.push_back(b[b.size() - 1]);
        r = withDims(batch);
        const uint64_t inner = uint64_t(a[a.size() - 1]);
        if (inner > 0 && r.count > kMaxMadeElements * 64 / inner) {
            why = "multiplies constants with more than " + std::to_string(kMaxMadeElements * 64) + " products";
            return false;
        }
        return true;
    }
    if (op == "NonZero") {
        if (!needDims(x))
            return false;
        r = withCount(x->count * std::max<uint64_t>(x->dims.size(), 1));
        return true;
    }
    if (shrinkingOps().count(op)) {
        if (!needCount(x))
            return false;
        for (Folded& o : out)
            o = withCount(x->count);
        return true;
    }
    if (op == "Reshape" || op == "Flatten" || op == "Squeeze" || op == "Unsqueeze") {
        if (!needCount(x))
            return false;
        r = withCount(x->count);
        r.valuesKnown = x->valuesKnown;
        r.values = x->values;
        if (!x->dimsKnown)
            return true;
        std::vector<int64_t> dims;
        bool ok = true;
        if (op == "Reshape") {
            std::vector<int64_t> shape;
            if (!integers(input(1), -1, shape))
                return true; // the same elements in an unknown shape
            int open = -1;
            uint64_t known = 1;
            for (size_t k = 0; k < shape.size() && ok; ++k) {
                int64_t d = shape[k];
                if (d == 0) {
                    ok = k < x->dims.size();
                    d = ok ? x->dims[k] : 0;
                }
                if (d == -1) {
                    ok = open < 0;
                    open = int(k);
                } else if (d > 0) {
                    known = known > (uint64_t(1) << 62) / uint64_t(d) ? uint64_t(1) << 62 : known * uint64_t(d);
                }
                dims.push_back(d);
            }
            if (open >= 0 && ok)
                dims[size_t(open)] = known == 0 ? 0 : int64_t(x->count / known);
        } else if (op == "Flatten") {
            const int axis = intAttribute(n, "axis", 1) == int64_t(x->dims.size())
                ? int(x->dims.size())
                : normalisedAxis(intAttribute(n, "axis", 1), x->dims.size(), ok);
            dims = { int64_t(productOf({ x->dims.begin(), x->dims.begin() + axis })),
                int64_t(productOf({ x->dims.begin() + axis, x->dims.end() })) };
        } else {
            std::vector<int64_t> axes;
            if (const Attribute* a = attributeOf(n, "axes"))
                axes.assign(a->ints().begin(), a->ints().end());
            else if (input(1) && !integers(input(1), INT64_MIN / 2, axes))
                return true;
            if (op == "Squeeze") {
                std::vector<bool> drop(x->dims.size(), axes.empty());
                for (int64_t a : axes) {
                    const int at = normalisedAxis(a, x->dims.size(), ok);
                    if (ok)
                        drop[size_t(at)] = true;
                }
                for (size_t k = 0; k < x->dims.size(); ++k)
                    if (!drop[k] || x->dims[k] != 1)
                        dims.push_back(x->dims[k]);
            } else {
                const size_t rank = x->dims.size() + axes.size();
                std::vector<bool> added(rank, false);
                for (int64_t a : axes)
                    added[size_t(normalisedAxis(a, rank, ok))] = true;
                size_t from = 0;
                for (size_t k = 0; k < rank; ++k)
                    dims.push_back(added[k] ? 1 : from < x->dims.size() ? x->dims[from++] : 1);
            }
        }
        if (ok && productOf(dims) == x->count) {
            r.dims = dims;
            r.dimsKnown = true;
        }
        return true;
    }
    if (op == "Transpose") {
        if (!needDims(x))
            return false;
        r = withDims(x->dims);
        std::reverse(r.dims.begin(), r.dims.end());
        if (const Attribute* a = attributeOf(n, "perm")) {
            if (size_t(a->ints_size()) != x->dims.size()) {
                why = "transposes a constant by a permutation of another rank";
                return false;
            }
            bool ok = true;
            for (int k = 0; k < a->ints_size(); ++k)
                r.dims[size_t(k)] = x->dims[size_t(normalisedAxis(a->ints(k), x->dims.size(), ok))];
            if (!ok) {
                why = "transposes a constant by a permutation of another rank";
                return false;
            }
        }
        return true;
    }
    if (op == "Concat") {
        std::vector<int64_t> dims;
        bool values = true;
        std::vector<double> joined;
        for (const Folded* f : in) {
            if (!f)
                continue;
            if (!needDims(f))
                return false;
            if (dims.empty()) {
                dims = f->dims;
                bool ok = true;
                normalisedAxis(intAttribute(n, "axis", 0), dims.size(), ok);
                if (!ok || dims.empty()) {
                    why = "joins constants along an axis they do not have";
                    return false;
                }
                dims[size_t(normalisedAxis(intAttribute(n, "axis", 0), dims.size(), ok))] = 0;
            }
            bool ok = true;
            const size_t axis = size_t(normalisedAxis(intAttribute(n, "axis", 0), dims.size(), ok));
            if (f->dims.size() != dims.size()) {
                why = "joins constants of different ranks";
                return false;
            }
            dims[axis] += f->dims[axis];
            values = values && f->valuesKnown && dims.size() == 1;
            joined.insert(joined.end(), f->values.begin(), f->values.end());
        }
        r = withDims(dims);
        r.valuesKnown = values && r.count <= kMaxFollowedValues;
        if (r.valuesKnown)
            r.values = joined;
        return true;
    }
    if (op == "Shape" || op == "Size") {
        if (op == "Size" || !x || !x->dimsKnown) {
            r = op == "Size" ? withDims({}) : withCount(kMaxDims);
            if (op == "Size" && x && x->countKnown) {
                r.valuesKnown = true;
                r.values = { double(x->count) };
            }
            return true;
        }
        const int64_t rank = int64_t(x->dims.size());
        int64_t start = std::min(std::max(intAttribute(n, "start", 0) < 0 ? intAttribute(n, "start", 0) + rank
                                                                              : intAttribute(n, "start", 0),
                                     int64_t(0)),
            rank);
        int64_t end = intAttribute(n, "end", rank);
        end = std::min(std::max(end < 0 ? end + rank : end, int64_t(0)), rank);
        r = withDims({ std::max(end - start, int64_t(0)) });
        r.valuesKnown = true;
        for (int64_t k = start; k < end; ++k)
            r.values.push_back(double(x->dims[size_t(k)]));
        return true;
    }
    if (op == "Gather") {
        const Folded* idx = input(1);
        if (!needDims(x) || !needDims(idx))
            return false;
        bool ok = true;
        const size_t axis = size_t(normalisedAxis(intAttribute(n, "axis", 0), x->dims.size(), ok));
        if (!ok) {
            why = "gathers along an axis the constant does not have";
            return false;
        }
        std::vector<int64_t> dims(x->dims.begin(), x->dims.begin() + long(axis));
        dims.insert(dims.end(), idx->dims.begin(), idx->dims.end());
        dims.insert(dims.end(), x->dims.begin() + long(axis) + 1, x->dims.end());
        r = withDims(dims);
        std::vector<int64_t> at;
        if (x->dims.size() == 1 && x->valuesKnown && integers(idx, -x->dims[0], at)) {
            r.valuesKnown = true;
            for (int64_t k : at) {
                if (k >= x->dims[0]) {
                    r.valuesKnown = false;
                    break;
                }
                r.values.push_back(x->values[size_t(k < 0 ? k + x->dims[0] : k)]);
            }
        }
        return true;
    }
    if (op == "ConstantOfShape") {
        if (!needValues(x, 0, v))
            return false;
        r = withDims(v);
        return true;
    }
    if (op == "Expand") {
        if (!needDims(x) || !needValues(input(1), 0, v))
            return false;
        std::vector<int64_t> dims;
        if (!broadcast({ x->dims, v }, dims)) {
            why = "expands a constant to a shape it does not fit";
            return false;
        }
        r = withDims(dims);
        return true;
    }
    if (op == "Tile") {
        if (!needDims(x) || !needValues(input(1), 0, v))
            return false;
        if (v.size() != x->dims.size()) {
            why = "repeats a constant along axes it does not have";
            return false;
        }
        std::vector<int64_t> dims = x->dims;
        for (size_t k = 0; k < dims.size(); ++k)
            dims[k] = int64_t(productOf({ dims[k], v[k] }));
        r = withDims(dims);
        return true;
    }
    if (op == "Range") {
        const Folded* limit = input(1);
        const Folded* delta = input(2);
        if (!x || !limit || !delta || !x->valuesKnown || !limit->valuesKnown || !delta->valuesKnown
            || x->values.size() != 1 || limit->values.size() != 1 || delta->values.size() != 1
            || delta->values[0] == 0) {
            why = "takes a range made from constants that the check cannot follow";
            return false;
        }
        const double steps = std::ceil((limit->values[0] - x->values[0]) / delta->values[0]);
        if (!std::isfinite(steps) || steps > std::ldexp(1.0, 62)) {
            why = "makes an endless range";
            return false;
        }
        r = withDims({ int64_t(std::max(steps, 0.0)) });
        return true;
    }
    if (op == "Resize" || op == "Upsample") {
        if (!needDims(x))
            return false;
        // The sizes (Resize from opset 11, fourth input) or the scales.
        const Folded* sizes = op == "Resize" && opset >= 11 ? input(3) : nullptr;
        std::vector<double> scales;
        if (sizes) {
            if (!needValues(sizes, 0, v) || v.size() != x->dims.size()) {
                why = "resizes a constant to sizes the check cannot follow";
                return false;
            }
            r = withDims(v);
            return true;
        }
        const Folded* s = op == "Resize" ? input(opset >= 11 ? 2 : 1) : opset >= 9 ? input(1) : nullptr;
        if (s && s->valuesKnown) {
            scales = s->values;
        } else if (const Attribute* a = attributeOf(n, "scales")) {
            for (float f : a->floats())
                scales.push_back(double(f));
        }
        if (scales.size() != x->dims.size()) {
            why = "resizes a constant by scales the check cannot follow";
            return false;
        }
        std::vector<int64_t> dims;
        for (size_t k = 0; k < scales.size(); ++k) {
            const double d = std::floor(double(x->dims[k]) * scales[k]);
            if (!std::isfinite(d) || d < 0 || d > std::ldexp(1.0, 62)) {
                why = "resizes a constant by the scale " + std::to_string(scales[k]);
                return false;
            }
            dims.push_back(int64_t(d));
        }
        r = withDims(dims);
        return true;
    }
    if (op == "Pad") {
        if (!needDims(x))
            return false;
        if (opset >= 11) {
            if (!needValues(input(1), INT64_MIN / 4, v))
                return false;
        } else if (const Attribute* a = attributeOf(n, "pads")) {
            v.assign(a->ints().begin(), a->ints().end());
        }
        if (v.size() != 2 * x->dims.size()) {
            why = "pads a constant along axes it does not have";
            return false;
        }
        std::vector<int64_t> dims = x->dims;
        for (size_t k = 0; k < dims.size(); ++k) {
            const double d = double(dims[k]) + double(v[k]) + double(v[k + dims.size()]);
            if (d < 0 || d > std::ldexp(1.0, 62)) {
                why = "pads a constant to a size of " + std::to_string(d);
                return false;
            }
            dims[k] = int64_t(d);
        }
        r = withDims(dims);
        return true;
    }
    if (op == "RandomNormal" || op == "RandomUniform") {
        const Attribute* a = attributeOf(n, "shape");
        std::vector<int64_t> dims;
        if (a)
            dims.assign(a->ints().begin(), a->ints().end());
        if (!a || std::any_of(dims.begin(), dims.end(), [](int64_t d) { return d < 0; })) {
            why = "makes random values of a shape the check cannot follow";
            return false;
        }
        r = withDims(dims);
        return true;
    }
    why = "computes from constants only, which the check does not follow for this operator";
    return false;
}

// The first field of `m`, or of a message within it, that the format's
// description does not list: false when there is none.
bool unknownField(const google::protobuf::Message& m, std::string& where)
{
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Reflection* r = m.GetReflection();
    const google::protobuf::UnknownFieldSet& unknown = r->GetUnknownFields(m);
    if (unknown.field_count() > 0) {
        where = "field " + std::to_string(unknown.field(0).number()) + " in a " + m.GetDescriptor()->name();
        return true;
    }
    std::vector<const FieldDescriptor*> fields;
    r->ListFields(m, &fields);
    for (const FieldDescriptor* f : fields) {
        if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
            continue;
        if (!f->is_repeated()) {
            if (unknownField(r->GetMessage(m, f), where))
                return true;
            continue;
        }
        for (int k = 0; k < r->FieldSize(m, f); ++k)
            if (unknownField(r->GetRepeatedMessage(m, f, k), where))
                return true;
    }
    return false;
}

// What a graph's nodes may read: the names defined so far, and of them the
// tensors the reader knows while it loads.
struct Scope {
    std::unordered_set<std::string> known;
    std::unordered_map<std::string, Folded> folded;
    // Constants (weights, outputs of Constant nodes) without elements.
    std::unordered_set<std::string> empty;
};

std::string functionKey(const std::string& domain, const std::string& name)
{
    return domain + '\n' + name;
}

struct Checker {
    int64_t opset = 1;
    int64_t nodes = 0;
    uint64_t made = 0; // elements the reader computes from constants
    std::unordered_map<std::string, const Function*> functions;
    std::unordered_map<std::string, int64_t> expanded; // nodes of a function's body with its calls; -1 while walked
    std::string reason;

    bool fail(std::string text)
    {
        reason = std::move(text);
        return false;
    }

    bool checkAttribute(const Attribute& a, const std::string& op, const std::string& node, const Scope& scope,
        int depth, bool inFunction)
    {
        const std::string what = "attribute \"" + a.name() + "\" of node " + node;
        if (a.name().empty())
            return fail("a node " + node + " attribute without a name");
        if (a.has_sparse_tensor() || a.sparse_tensors_size() > 0 || a.type() == 11 || a.type() == 12)
            return fail(what + " holds a sparse tensor, which the networks do not use");
        if (a.has_tp() || a.type_protos_size() > 0 || a.type() == 13 || a.type() == 14)
            return fail(what + " holds a type, which the networks do not use");
        // An attribute of a function body may refer to the caller's.
        const bool referred = !a.ref_attr_name().empty();
        if (referred && !inFunction)
            return fail(what + " refers to a function's attribute outside a function");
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
        case 6: // floats, ints, strings, tensors, graphs
        case 7:
        case 8:
        case 9:
        case 10:
            break;
        default:
            if (!referred)
                return fail(what + " has the unknown type " + std::to_string(a.type()));
        }
        if (!present && !referred)
            return fail(what + " has no value of its type");
        // Only these operators take a tensor or a graph as an attribute; OpenCV
        // would make any other operator's tensor attribute its weights.
        const bool tensors = a.has_t() || a.tensors_size() > 0 || a.type() == 4 || a.type() == 9;
        const bool graphs = a.has_g() || a.graphs_size() > 0 || a.type() == 5 || a.type() == 10;
        if (tensors && op != "Constant" && op != "ConstantOfShape")
            return fail(what + " is a tensor, which a " + op + " node does not take");
        if (graphs && op != "If")
            return fail(what + " is a graph, which a " + op + " node does not take");
        if (a.has_t() && !checkTensor(a.t(), what, reason))
            return false;
        for (const Tensor& t : a.tensors())
            if (!checkTensor(t, what, reason))
                return false;
        if (a.has_g() && !checkGraph(a.g(), scope, depth + 1, false))
            return false;
        for (const Graph& g : a.graphs())
            if (!checkGraph(g, scope, depth + 1, false))
                return false;
        return true;
    }

    // The nodes a call of the model's own function `key` stands for, with
    // the calls within it; false for a function that calls itself.
    bool expandedNodes(const std::string& key, int64_t& count)
    {
        const auto done = expanded.find(key);
        if (done != expanded.end()) {
            if (done->second < 0)
                return fail("function " + key.substr(key.find('\n') + 1) + " calls itself");
            count = done->second;
            return true;
        }
        expanded[key] = -1;
        const Function& f = *functions.at(key);
        int64_t total = 0;
        for (const Node& n : f.node()) {
            int64_t inner = 0;
            if (!callCost(n, inner))
                return false;
            total = std::min(total + 1 + inner, int64_t(kMaxNodes) + 1);
        }
        expanded[key] = total;
        count = total;
        return true;
    }

    // The nodes a node adds beyond itself: a call's function body.
    bool callCost(const Node& n, int64_t& cost)
    {
        cost = 0;
        const std::string key = functionKey(n.domain(), n.op_type());
        return !functions.count(key) || expandedNodes(key, cost);
    }

    bool checkNodes(const google::protobuf::RepeatedPtrField<Node>& list, Scope& scope, int depth, bool inFunction)
    {
        for (const Node& n : list) {
            int64_t inner = 0;
            if (!callCost(n, inner))
                return false;
            nodes += 1 + inner;
            if (nodes > kMaxNodes)
                return fail("more than " + std::to_string(kMaxNodes) + " nodes");
            const std::string label = n.name().empty() ? "(unnamed, " + n.op_type() + ")" : n.name();
            if (n.op_type().empty())
                return fail("node " + label + " has no operator");
            // Loops run for as many turns as the model says, a run that the
            // reader cannot end: the networks have none.
            if (n.op_type() == "Loop" || n.op_type() == "Scan")
                return fail("node " + label + " is a " + n.op_type() + ", which the networks do not use");
            if (n.output_size() == 0 || n.output(0).empty())
                return fail("node " + label + " has no output");
            const int needed = minInputs(n.op_type(), opset);
            if (n.input_size() < needed)
                return fail("node " + label + " (" + n.op_type() + ") has " + std::to_string(n.input_size())
                    + " inputs, it needs " + std::to_string(needed));
            bool allFolded = true;
            std::vector<const Folded*> ins;
            for (int i = 0; i < n.input_size(); ++i) {
                const std::string& in = n.input(i);
                if (in.empty() && i < needed)
                    return fail("node " + label + " leaves its required input " + std::to_string(i) + " out");
                if (!in.empty() && !scope.known.count(in))
                    return fail("node " + label + " reads " + in + ", which nothing before it defines");
                if (scope.empty.count(in) && takesWeights(n.op_type()))
                    return fail("node " + label + " (" + n.op_type() + ") takes the empty constant " + in);
                const auto f = scope.folded.find(in);
                ins.push_back(f == scope.folded.end() ? nullptr : &f->second);
                allFolded = allFolded && (in.empty() || f != scope.folded.end());
            }
            if (n.op_type() == "Constant" && n.attribute_size() == 0)
                return fail("constant node " + label + " has no value");
            bool takesGraph = false;
            for (const Attribute& a : n.attribute()) {
                if (!checkAttribute(a, n.op_type(), label, scope, depth, inFunction))
                    return false;
                takesGraph = takesGraph || a.has_g() || a.graphs_size() > 0;
            }
            if (n.op_type() == "Constant" && n.attribute(0).has_t() && elementCount(n.attribute(0).t()) == 0)
                scope.empty.insert(n.output(0));
            for (const std::string& out : n.output()) {
                if (out.empty())
                    continue; // an optional output left out
                if (!scope.known.insert(out).second)
                    return fail("node " + label + " defines " + out + " a second time");
            }
            // A node of constants only is computed while the model loads,
            // unless it is a call of the model's own function, an operator of
            // another domain, or takes a graph.
            if (!allFolded || takesGraph || functions.count(functionKey(n.domain(), n.op_type()))
                || !(n.domain().empty() || n.domain() == "ai.onnx"))
                continue;
            std::vector<Folded> outs;
            std::string why;
            if (!foldNode(n, ins, opset, outs, why))
                return fail("node " + label + " (" + n.op_type() + ") " + why);
            for (int k = 0; k < n.output_size(); ++k) {
                Folded& f = outs[size_t(k)];
                if (n.output(k).empty())
                    continue;
                // Values are followed only where each element has its own.
                if (f.valuesKnown && (!f.countKnown || f.values.size() != f.count)) {
                    f.valuesKnown = false;
                    f.values.clear();
                }
                if (f.dimsKnown)
                    for (int64_t d : f.dims)
                        if (d > INT_MAX)
                            return fail("node " + label + " (" + n.op_type() + ") makes a tensor of the dimension "
                                + std::to_string(d) + " from constants");
                if (f.countKnown && n.op_type() != "Constant") {
                    if (f.count > kMaxMadeElements)
                        return fail("node " + label + " (" + n.op_type() + ") makes " + std::to_string(f.count)
                            + " elements from constants, more than " + std::to_string(kMaxMadeElements));
                    made += f.count;
                    if (made > kMaxMadeInAll)
                        return fail("the nodes of constants make more than " + std::to_string(kMaxMadeInAll)
                            + " elements in all");
                }
                scope.folded[n.output(k)] = f;
            }
        }
        return true;
    }

    // `outer`: what a subgraph may use from the graphs around it.
    bool checkGraph(const Graph& g, const Scope& outer, int depth, bool main)
    {
        if (depth > kMaxGraphDepth)
            return fail("subgraphs nested too deep");
        if (g.node_size() == 0)
            return fail("a graph without nodes");
        if (g.output_size() == 0)
            return fail("a graph without outputs");
        if (main && g.input_size() == 0)
            return fail("a graph without inputs");
        if (g.sparse_initializer_size() > 0)
            return fail("a graph holds a sparse weight, which the networks do not use");
        Scope scope = outer;
        for (const ValueInfo& v : g.input()) {
            if (v.name().empty())
                return fail("a graph input without a name");
            const auto& shape = v.type().tensor_type().shape();
            for (const auto& d : shape.dim())
                if (d.has_dim_value() && (d.dim_value() < 0 || d.dim_value() > INT_MAX))
                    return fail("graph input " + v.name() + " has the dimension " + std::to_string(d.dim_value()));
            scope.known.insert(v.name());
            scope.folded.erase(v.name()); // a graph input hides a constant of the same name
        }
        for (const Tensor& t : g.initializer()) {
            if (t.name().empty())
                return fail("a weight without a name");
            if (!checkTensor(t, "weight " + t.name(), reason))
                return false;
            scope.known.insert(t.name());
            scope.folded[t.name()] = foldedOf(t);
            if (elementCount(t) == 0)
                scope.empty.insert(t.name());
        }
        if (!checkNodes(g.node(), scope, depth, false))
            return false;
        for (const ValueInfo& v : g.output()) {
            if (v.name().empty())
                return fail("a graph output without a name");
            if (!scope.known.count(v.name()))
                return fail("graph output " + v.name() + " is not computed");
        }
        return true;
    }

    // A function of the model, walked as a graph whose inputs are its own.
    bool checkFunction(const Function& f)
    {
        const std::string what = "function " + f.name();
        if (f.name().empty())
            return fail("a function without a name");
        if (f.node_size() == 0 || f.output_size() == 0)
            return fail(what + " has no nodes or no outputs");
        // Defaults of the function's attributes: plain values only.
        for (const Attribute& a : f.attribute_proto())
            if (a.has_t() || a.tensors_size() > 0 || a.has_g() || a.graphs_size() > 0 || a.has_sparse_tensor()
                || a.sparse_tensors_size() > 0 || a.has_tp() || a.type_protos_size() > 0)
                return fail(what + " gives its attribute \"" + a.name()
                    + "\" a tensor, a graph or a type, which the networks do not use");
        const int64_t callerOpset = opset;
        for (const auto& set : f.opset_import())
            if (set.domain().empty() || set.domain() == "ai.onnx")
                opset = set.version();
        Scope scope;
        for (const std::string& in : f.input())
            scope.known.insert(in);
        const bool ok = checkNodes(f.node(), scope, 1, true);
        opset = callerOpset;
        if (!ok)
            return false;
        for (const std::string& out : f.output())
            if (!scope.known.count(out))
                return fail(what + " does not compute its output " + out);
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
    std::string where;
    if (unknownField(model, where)) {
        reason = "the model holds " + where + ", which the check does not know";
        return false;
    }
    if (model.training_info_size() > 0) {
        reason = "the model holds training steps, which the networks do not use";
        return false;
    }
    Checker checker;
    for (const auto& set : model.opset_import())
        if (set.domain().empty() || set.domain() == "ai.onnx")
            checker.opset = set.version();
    for (const Function& f : model.functions())
        if (!checker.functions.emplace(functionKey(f.domain(), f.name()), &f).second) {
            reason = "function " + f.name() + " is defined twice";
            return false;
        }
    // Every function is walked, called or not.
    for (const Function& f : model.functions())
        if (!checker.checkFunction(f)) {
            reason = checker.reason;
            return false;
        }
    checker.nodes = 0;
    checker.made = 0;
    if (!checker.checkGraph(model.graph(), Scope(), 0, true)) {
        reason = checker.reason;
        return false;
    }
    return true;
}

} // namespace sotTracker
} // namespace velmor
