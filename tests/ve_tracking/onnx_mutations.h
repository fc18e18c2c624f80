// Mutations of ONNX model bytes for the model-check tests: byte flips and
// truncations, and changes to the structure (nodes losing inputs or outputs,
// undefined names, weights whose shape no longer matches their data, wrong
// attribute types, operators swapped, graph inputs and outputs dropped), each
// chosen by a seeded random generator so that a run is repeatable.
#pragma once

#include "ve_tracking/onnxmodel.pb.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace onnxmutations {

namespace detail {

using velmor::onnxcheck::Attribute;
using velmor::onnxcheck::Graph;
using velmor::onnxcheck::Model;
using velmor::onnxcheck::Node;
using velmor::onnxcheck::Tensor;

inline int64_t oddValue(std::mt19937& rng)
{
    static const int64_t values[] = { 0, 1, 2, 3, -1, -2, 7, 64, 255, 1024, 65536, 0x7fffffff, 0x80000000LL,
        -0x80000000LL, 0x7fffffffffffffffLL, int64_t(0x8000000000000000ULL) };
    return rng() % 3 == 0 ? int64_t(rng()) - int64_t(rng()) : values[rng() % (sizeof values / sizeof values[0])];
}

inline std::string someOp(std::mt19937& rng)
{
    static const char* ops[] = { "Conv", "Gemm", "MatMul", "Add", "Mul", "Concat", "Reshape", "Transpose", "Flatten",
        "Softmax", "Relu", "Sigmoid", "Slice", "Split", "Gather", "Resize", "Upsample", "MaxPool", "AveragePool",
        "GlobalAveragePool", "BatchNormalization", "Constant", "Shape", "Unsqueeze", "Squeeze", "ReduceMean", "Pad",
        "Clip", "Sub", "Div", "Expand", "Cast", "LayerNormalization", "Where", "Equal", "ConstantOfShape", "Tile",
        "TopK", "Identity", "LeakyRelu", "PRelu", "ConvTranspose", "InstanceNormalization", "Max", "Min", "Sum", "Pow",
        "Sqrt", "Exp", "Erf", "Range", "ScatterND", "GatherND", "DepthToSpace", "LRN", "ArgMax", "Einsum", "NonZero",
        "Dropout", "Neg", "Abs", "Unknown" };
    return ops[rng() % (sizeof ops / sizeof ops[0])];
}

inline std::string someAttributeName(std::mt19937& rng)
{
    static const char* names[] = { "axis", "axes", "kernel_shape", "pads", "strides", "dilations", "group", "perm",
        "shape", "value", "transA", "transB", "alpha", "beta", "mode", "epsilon", "split", "starts", "ends", "keepdims",
        "to", "blocksize", "size", "scales", "k", "auto_pad", "ceil_mode", "output_shape", "output_padding",
        "coordinate_transformation_mode" };
    return names[rng() % (sizeof names / sizeof names[0])];
}

inline void mutateTensor(Tensor& t, std::mt19937& rng)
{
    switch (rng() % 10) {
    case 8: // an empty tensor, consistent in itself
    case 9:
        t.clear_raw_data();
        t.clear_float_data();
        t.clear_int64_data();
        if (t.dims_size() == 0)
            t.add_dims(0);
        t.set_dims(int(rng() % unsigned(t.dims_size())), 0);
        if (rng() % 2)
            t.set_raw_data(std::string());
        break;
    case 0:
        if (t.dims_size() > 0)
            t.set_dims(int(rng() % unsigned(t.dims_size())), oddValue(rng));
        break;
    case 1:
        t.add_dims(oddValue(rng));
        break;
    case 2:
        if (t.dims_size() > 0)
            t.mutable_dims()->RemoveLast();
        break;
    case 3:
        if (t.has_raw_data())
            t.mutable_raw_data()->resize(t.raw_data().size() / (1 + rng() % 4));
        break;
    case 4:
        t.clear_raw_data();
        break;
    case 5:
        t.set_data_type(int(rng() % 18));
        break;
    case 6:
        t.clear_dims();
        break;
    default:
        t.add_float_data(1.f);
        break;
    }
}

inline void mutateAttribute(Attribute& a, std::mt19937& rng)
{
    switch (rng() % 9) {
    case 0:
        a.set_type(int(rng() % 16));
        break;
    case 1:
        a.clear_i();
        a.clear_f();
        a.clear_s();
        a.clear_t();
        break;
    case 2:
        a.clear_ints();
        break;
    case 3:
        a.add_ints(oddValue(rng));
        break;
    case 4:
        a.set_i(oddValue(rng));
        break;
    case 5:
        a.set_name(someAttributeName(rng));
        break;
    case 6:
        a.clear_name();
        break;
    case 7:
        if (a.has_t())
            mutateTensor(*a.mutable_t(), rng);
        break;
    default:
        for (int k = 0; k < a.ints_size(); ++k)
            a.set_ints(k, oddValue(rng));
        break;
    }
}

inline void mutateNode(Graph& g, Node& n, std::mt19937& rng)
{
    switch (rng() % 14) {
    case 0:
        n.clear_output();
        break;
    case 1:
        n.clear_input();
        break;
    case 2:
        if (n.input_size() > 0)
            n.mutable_input()->RemoveLast();
        break;
    case 3:
        if (n.input_size() > 0)
            n.set_input(int(rng() % unsigned(n.input_size())), rng() % 2 ? "" : "nowhere");
        break;
    case 4:
        n.set_op_type(rng() % 8 ? someOp(rng) : "");
        break;
    case 5:
        n.clear_attribute();
        break;
    case 6:
        if (n.attribute_size() > 0)
            mutateAttribute(*n.mutable_attribute(int(rng() % unsigned(n.attribute_size()))), rng);
        break;
    case 7: {
        Attribute* a = n.add_attribute();
        a->set_name(someAttributeName(rng));
        const int kind = int(rng() % 4);
        a->set_type(kind == 0 ? 2 : kind == 1 ? 7 : kind == 2 ? 1 : 4);
        if (kind == 0)
            a->set_i(oddValue(rng));
        if (kind == 1)
            for (int k = int(rng() % 6); k > 0; --k)
                a->add_ints(oddValue(rng));
        if (kind == 2)
            a->set_f(float(oddValue(rng)));
        if (kind == 3) {
            Tensor* t = a->mutable_t();
            t->set_data_type(1);
            t->add_dims(int64_t(rng() % 3));
            for (int64_t k = 0; k < t->dims(0); ++k)
                t->add_float_data(1.f);
        }
        break;
    }
    case 8: {
        // The output of some node (perhaps this one) a second time.
        const Node& other = g.node(int(rng() % unsigned(g.node_size())));
        if (n.output_size() > 0 && other.output_size() > 0)
            n.set_output(0, other.output(0));
        break;
    }
    case 9:
        n.add_input(rng() % 2 ? "" : (g.input_size() > 0 ? g.input(0).name() : "x"));
        break;
    case 10:
        n.add_output("extra_" + std::to_string(rng() % 4));
        break;
    case 11:
        if (n.input_size() > 1)
            n.mutable_input()->SwapElements(0, n.input_size() - 1);
        break;
    case 12:
        if (g.initializer_size() > 0 && n.input_size() > 0)
            n.set_input(0, g.initializer(int(rng() % unsigned(g.initializer_size()))).name());
        break;
    default:
        n.set_domain(rng() % 2 ? "com.example" : "");
        break;
    }
}

inline void mutateGraph(Graph& g, std::mt19937& rng)
{
    switch (rng() % 12) {
    case 0:
    case 1:
    case 2:
    case 3:
        if (g.node_size() > 0)
            mutateNode(g, *g.mutable_node(int(rng() % unsigned(g.node_size()))), rng);
        break;
    case 4:
    case 5:
        if (g.initializer_size() > 0)
            mutateTensor(*g.mutable_initializer(int(rng() % unsigned(g.initializer_size()))), rng);
        break;
    case 6:
        if (g.input_size() > 0)
            g.mutable_input()->RemoveLast();
        break;
    case 7:
        if (g.output_size() > 0)
            g.mutable_output(int(rng() % unsigned(g.output_size())))->set_name(rng() % 2 ? "" : "nothing");
        break;
    case 8:
        if (g.node_size() > 1)
            g.mutable_node()->SwapElements(int(rng() % unsigned(g.node_size())), int(rng() % unsigned(g.node_size())));
        break;
    case 9:
        if (g.input_size() > 0) {
            auto* shape = g.mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
            if (shape->dim_size() > 0)
                shape->mutable_dim(int(rng() % unsigned(shape->dim_size())))->set_dim_value(oddValue(rng));
            else
                shape->add_dim()->set_dim_value(oddValue(rng));
        }
        break;
    case 10:
        if (g.initializer_size() > 0)
            g.mutable_initializer(int(rng() % unsigned(g.initializer_size())))->set_name("");
        break;
    default:
        if (g.node_size() > 0)
            g.mutable_node()->RemoveLast();
        break;
    }
}

} // namespace detail

// One mutated copy of `seed` (the bytes of a model). Half are changes to the
// structure, half byte flips and truncations.
inline std::string mutate(const std::string& seed, std::mt19937& rng)
{
    std::string bytes = seed;
    if (bytes.empty())
        return bytes;
    if (rng() % 2 == 0) {
        if (rng() % 4 == 0) {
            bytes.resize(rng() % bytes.size());
        } else {
            for (int k = 1 + int(rng() % 8); k > 0; --k)
                bytes[rng() % bytes.size()] = char(rng());
        }
        return bytes;
    }
    detail::Model model;
    if (!model.ParseFromString(bytes))
        return bytes;
    for (int k = 1 + int(rng() % 3); k > 0; --k) {
        switch (rng() % 10) {
        case 0:
            model.clear_graph();
            break;
        case 1:
            model.clear_opset_import();
            if (rng() % 2)
                model.add_opset_import()->set_version(int64_t(rng() % 20));
            break;
        default:
            detail::mutateGraph(*model.mutable_graph(), rng);
            break;
        }
    }
    return model.SerializeAsString();
}

} // namespace onnxmutations
