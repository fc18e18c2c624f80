#include "wellformedmodels.h"

#include <cstdint>
#include <functional>

#include "onnxwriter.h"

namespace wellformedmodels {

namespace {

using onnxfixture::Graph;
using onnxfixture::intAttr;
using onnxfixture::intsAttr;
namespace wire = onnxfixture::wire;
constexpr int64_t kOpen = Graph::kOpen;

struct Format {
    int64_t irVersion = 7;
    int64_t opset = 11;
    std::string modelFields;
};

// "result" = "image" + the sum of all of "made", which `edit` makes from
// constants.
std::string shifted(const std::function<void(Graph&)>& edit, const Format& format = {})
{
    Graph g;
    g.input("image", { 1, 3, kOpen, kOpen }, 1);
    edit(g);
    g.node("ReduceSum", { "made" }, { "shift" }, { intAttr("keepdims", 0) });
    g.node("Add", { "image", "shift" }, { "result" });
    g.output("result", { 1, 3, kOpen, kOpen }, 1);
    return g.serialize(format.irVersion, { { "", format.opset } }, format.modelFields);
}

std::vector<float> ramp(int n, float from = 1.f)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        v[size_t(k)] = from + float(k);
    return v;
}

// A bool weight.
void bools(Graph& g, const std::string& name, std::vector<int64_t> shape, const std::string& values)
{
    g.graphField(wire::field(5, wire::tensor(name, shape, 9, values.data(), values.size())));
}

std::string entry(const std::string& key, const std::string& value)
{
    return wire::field(1, key) + wire::field(2, value);
}

} // namespace

std::vector<Model> all()
{
    std::vector<Model> models;
    const auto add = [&](const char* name, std::string bytes, float shift) {
        models.push_back({ name, std::move(bytes), shift });
    };
    // 3 x 3 ones times 3 x 3 twos plus 1, 2, 3 by column: rows of 7, 8, 9.
    add("3 x 3 Gemm of constants", shifted([](Graph& g) {
        g.floats("a", { 3, 3 }, std::vector<float>(9, 1.f));
        g.floats("b", { 3, 3 }, std::vector<float>(9, 2.f));
        g.floats("c", { 3 }, { 1.f, 2.f, 3.f });
        g.node("Gemm", { "a", "b", "c" }, { "made" });
    }),
        72.f);
    // 2 x 2 window sums of 1..9: 12, 16, 24, 28.
    add("Conv of constants", shifted([](Graph& g) {
        g.floats("x", { 1, 1, 3, 3 }, ramp(9));
        g.floats("w", { 1, 1, 2, 2 }, std::vector<float>(4, 1.f));
        g.node("Conv", { "x", "w" }, { "made" });
    }),
        80.f);
    // Channel 0: 2 (3 - 1) = 4, channel 1: (5 - 1) + 1 = 5, four of each.
    add("BatchNormalization of constants", shifted([](Graph& g) {
        std::vector<float> x(8, 3.f);
        std::fill(x.begin() + 4, x.end(), 5.f);
        g.floats("x", { 1, 2, 2, 2 }, x);
        g.floats("scale", { 2 }, { 2.f, 1.f });
        g.floats("bias", { 2 }, { 0.f, 1.f });
        g.floats("mean", { 2 }, { 1.f, 1.f });
        g.floats("variance", { 2 }, { 1.f, 1.f });
        g.node("BatchNormalization", { "x", "scale", "bias", "mean", "variance" }, { "made" });
    }),
        36.f);
    // Each normalised row sums to 0; the bias adds 1 to each of 6.
    add("LayerNormalization of constants", shifted(
                                               [](Graph& g) {
                                                   g.floats("x", { 2, 3 }, ramp(6));
                                                   g.floats("scale", { 3 }, { 1.f, 1.f, 1.f });
                                                   g.floats("bias", { 3 }, { 1.f, 1.f, 1.f });
                                                   g.node("LayerNormalization", { "x", "scale", "bias" }, { "made" });
                                               },
                                               { 8, 17, "" }),
        6.f);
    add("Einsum of constants", shifted(
                                   [](Graph& g) {
                                       g.floats("a", { 2, 3 }, std::vector<float>(6, 1.f));
                                       g.floats("b", { 3, 2 }, std::vector<float>(6, 1.f));
                                       g.node("Einsum", { "a", "b" }, { "made" },
                                           { onnxfixture::encodedAttr("equation",
                                               wire::field(4, std::string("ij,jk->ik")) + wire::field(20, 3)) });
                                   },
                                   { 7, 12, "" }),
        12.f);
    // [[1, 1], [4, 3]]
    add("GatherElements of constants", shifted([](Graph& g) {
        g.floats("data", { 2, 2 }, ramp(4));
        g.int64s("indices", { 2, 2 }, { 0, 0, 1, 0 });
        g.node("GatherElements", { "data", "indices" }, { "made" }, { intAttr("axis", 1) });
    }),
        9.f);
    // 1, 2, 10, 4
    add("ScatterND of constants", shifted([](Graph& g) {
        g.floats("data", { 4 }, ramp(4));
        g.int64s("indices", { 1, 1 }, { 2 });
        g.floats("updates", { 1 }, { 10.f });
        g.node("ScatterND", { "data", "indices", "updates" }, { "made" });
    }),
        17.f);
    add("DepthToSpace of constants", shifted([](Graph& g) {
        g.floats("x", { 1, 4, 1, 1 }, ramp(4));
        g.node("DepthToSpace", { "x" }, { "made" }, { intAttr("blocksize", 2) });
    }),
        10.f);
    add("SpaceToDepth of constants", shifted([](Graph& g) {
        g.floats("x", { 1, 1, 2, 2 }, ramp(4));
        g.node("SpaceToDepth", { "x" }, { "made" }, { intAttr("blocksize", 2) });
    }),
        10.f);
    // Each channel's normalised values sum to 0; the biases add 1 and 2 twice.
    add("InstanceNormalization of constants", shifted([](Graph& g) {
        g.floats("x", { 1, 2, 1, 2 }, { 1.f, 3.f, 2.f, 6.f });
        g.floats("scale", { 2 }, { 1.f, 1.f });
        g.floats("bias", { 2 }, { 1.f, 2.f });
        g.node("InstanceNormalization", { "x", "scale", "bias" }, { "made" });
    }),
        6.f);
    add("Softmax of constants", shifted([](Graph& g) {
        g.floats("x", { 2, 3 }, ramp(6));
        g.node("Softmax", { "x" }, { "made" }, { intAttr("axis", 1) });
    }),
        2.f);
    add("Transpose of constants", shifted([](Graph& g) {
        g.floats("x", { 2, 3 }, ramp(6));
        g.node("Transpose", { "x" }, { "made" }, { intsAttr("perm", { 1, 0 }) });
    }),
        21.f);
    // 5 and 8
    add("Where of constants", shifted([](Graph& g) {
        bools(g, "condition", { 2 }, std::string("\x01\x00", 2));
        g.floats("a", { 2 }, { 5.f, 6.f });
        g.floats("b", { 2 }, { 7.f, 8.f });
        g.node("Where", { "condition", "a", "b" }, { "made" });
    }),
        13.f);
    // The two largest of 1, 5, 2, 4, 3.
    add("TopK of constants", shifted([](Graph& g) {
        g.floats("x", { 5 }, { 1.f, 5.f, 2.f, 4.f, 3.f });
        g.int64s("k", { 1 }, { 2 });
        g.node("TopK", { "x", "k" }, { "made", "where" });
    }),
        9.f);
    // A 2 x 2 of ones padded by ones to 4 x 4.
    add("Pad of constants", shifted([](Graph& g) {
        g.floats("x", { 2, 2 }, std::vector<float>(4, 1.f));
        g.int64s("pads", { 4 }, { 1, 1, 1, 1 });
        g.floats("value", {}, { 1.f });
        g.node("Pad", { "x", "pads", "value" }, { "made" });
    }),
        16.f);
    // 1, 3, 6, 10
    add("CumSum of constants", shifted([](Graph& g) {
        g.floats("x", { 4 }, ramp(4));
        g.int64s("axis", {}, { 0 });
        g.node("CumSum", { "x", "axis" }, { "made" });
    }),
        20.f);
    // Rows 0 and 2 of 1..6.
    add("Gather of constants", shifted([](Graph& g) {
        g.floats("x", { 3, 2 }, ramp(6));
        g.int64s("indices", { 2 }, { 0, 2 });
        g.node("Gather", { "x", "indices" }, { "made" }, { intAttr("axis", 0) });
    }),
        14.f);
    // Format version 11: the model's device configurations (field 26).
    add("format version 11 with a device configuration", shifted(
                                                             [](Graph& g) {
                                                                 g.floats("x", { 2 }, { -1.f, 2.f });
                                                                 g.node("Relu", { "x" }, { "made" });
                                                             },
                                                             { 11, 21,
                                                                 wire::field(26,
                                                                     wire::field(1, std::string("one"))
                                                                         + wire::field(2, int64_t(1))
                                                                         + wire::field(3, std::string("cpu"))) }),
        2.f);
    // Format version 11: a node's device configurations (field 10).
    add("format version 11 with a node's device configuration", [] {
        Graph g;
        g.input("image", { 1, 3, kOpen, kOpen }, 1);
        g.floats("x", { 2 }, { -1.f, -2.f });
        g.node("Abs", { "x" }, { "made" }, {}, "",
            wire::field(10, wire::field(1, std::string("one")) + wire::field(3, int64_t(0))));
        g.node("ReduceSum", { "made" }, { "shift" }, { intAttr("keepdims", 0) });
        g.node("Add", { "image", "shift" }, { "result" });
        g.output("result", { 1, 3, kOpen, kOpen }, 1);
        return g.serialize(11, { { "", 21 } },
            wire::field(26, wire::field(1, std::string("one")) + wire::field(2, int64_t(1))));
    }(),
        3.f);
    // Format version 10: a node's metadata (field 9).
    add("format version 10 with a node's metadata", [] {
        Graph g;
        g.input("image", { 1, 3, kOpen, kOpen }, 1);
        g.floats("x", { 2 }, { 4.f, 9.f });
        g.node("Sqrt", { "x" }, { "made" }, {}, "", wire::field(9, entry("source", "fixture")));
        g.node("ReduceSum", { "made" }, { "shift" }, { intAttr("keepdims", 0) });
        g.node("Add", { "image", "shift" }, { "result" });
        g.output("result", { 1, 3, kOpen, kOpen }, 1);
        return g.serialize(10, { { "", 20 } }, "");
    }(),
        5.f);
    // Format version 9: a weight of 8-bit floats (1 and 2), made float.
    add("Cast of a float8 weight", shifted(
                                       [](Graph& g) {
                                           g.graphField(wire::field(5, wire::tensor("x", { 2 }, 17, "\x38\x40", 2)));
                                           g.node("Cast", { "x" }, { "made" }, { intAttr("to", 1) });
                                       },
                                       { 9, 19, "" }),
        3.f);
    // Format version 10: a weight of 4-bit integers (1, 2, 3, 4), two to a
    // byte, dequantised.
    add("DequantizeLinear of an int4 weight", shifted(
                                                  [](Graph& g) {
                                                      g.graphField(
                                                          wire::field(5, wire::tensor("x", { 4 }, 22, "\x21\x43", 2)));
                                                      g.floats("scale", {}, { 1.f });
                                                      g.node("DequantizeLinear", { "x", "scale" }, { "made" });
                                                  },
                                                  { 10, 21, "" }),
        10.f);
    // The model's metadata (field 14) and documentation (field 6).
    add("model metadata and documentation", shifted(
                                                [](Graph& g) {
                                                    g.floats("x", { 1 }, { 0.f });
                                                    g.node("Exp", { "x" }, { "made" });
                                                },
                                                { 9, 13,
                                                    wire::field(14, entry("author", "tests"))
                                                        + wire::field(6, std::string("a shift by one")) }),
        1.f);
    return models;
}

} // namespace wellformedmodels
