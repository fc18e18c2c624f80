/*
 * Builds ONNX models as byte strings, around one costly, malformed or unusual part at a time. The
 * helpers gemm, passThrough and zerosOf supply the ordinary frame, and a lambda given to them adds
 * the odd part to the Graph before it is serialised; raw protobuf fields serve for parts such as
 * sparse tensors, functions and training steps. Three functions return lists in which a model
 * stands with a name and a text, empty in some cases, while the other builders return just the
 * bytes. Nothing here runs a model, and the calls share no changing state.
 */
#include "hostilemodels.h"

#include "onnxwriter.h"

#include <cstdint>
#include <functional>
#include <string>

namespace hostilemodels {

namespace {

using onnxfixture::Graph;

// A fully connected layer y = x w^T on a 1 x 4 input, changed by `edit`
// (which declares the weight "w" itself when it changes it).
std::string gemm(const std::function<void(Graph&)>& edit, bool ownWeight = false)
{
    Graph g;
    g.input("x", { 1, 4 });
    if (!ownWeight)
        g.floats("w", { 2, 4 }, std::vector<float>(8, 0.5f));
    edit(g);
    g.output("y", { 1, 2 });
    return g.serialize();
}

// w is 2 x 4, so it must be transposed for 1 x 4 times 4 x 2 to give the declared 1 x 2 output.
const std::vector<onnxfixture::Attribute> kTransB = { onnxfixture::intAttr("transB", 1) };

using onnxfixture::encodedAttr;
using onnxfixture::intAttr;
using onnxfixture::intsAttr;
namespace wire = onnxfixture::wire;
constexpr int64_t kOpen = Graph::kOpen;
const char* const kLocal = "fixture.local";

// "result" = "image" + "shift", where `edit` makes "shift" (broadcast to the
// image) from its hostile part.
std::string passThrough(int channels, const std::function<void(Graph&)>& edit, int64_t irVersion = 7,
    const std::string& modelFields = "")
{
    // edit runs before the Add node is written because ONNX wants nodes in the order in which
    // their inputs are made. Models with local functions pass IR version 8, which those need;
    // modelFields carries raw fields of the model message, such as the functions.
    Graph g;
    g.input("image", { 1, channels, kOpen, kOpen }, 1);
    edit(g);
    g.node("Add", { "image", "shift" }, { "result" });
    g.output("result", { 1, channels, kOpen, kOpen }, 1);
    return g.serialize(irVersion, { { kLocal, 1 } }, modelFields);
}

// "shift" = the sum over rows and columns of `big` (so 1 x C x 1 x 1).
void sumOf(Graph& g, const std::string& big)
{
    g.node("ReduceSum", { big }, { "shift" }, { intsAttr("axes", { 2, 3 }), intAttr("keepdims", 1) });
}

// A sparse tensor of one value at index 0, the value in the outside file.
std::string sparseOutside(const std::string& name)
{
    // The values, indices and dense shape of a sparse tensor. The index is stored inline; the
    // values alone point to the outside file.
    const int64_t index = 0;
    return wire::field(1, wire::outsideTensor(name, { 1 }, kOutsideFile))
        + wire::field(2, wire::tensor("", { 1 }, 7, &index, sizeof index)) + wire::field(3, int64_t(1));
}

// The model's functions "F0" (`fanOut` Identity nodes in a row) and "Fk"
// (`fanOut` calls of F(k-1) in a row), k < `levels`; a call of the last
// stands for fanOut^levels nodes.
std::string nestedFunctions(int levels, int fanOut)
{
    // For 5 levels of 9, the file stores 45 nodes while a call of F4 stands for 9^5 = 59049. The
    // stored size grows with levels x fanOut, the expanded size as a power.
    std::string fields;
    for (int k = 0; k < levels; ++k) {
        Graph body;
        for (int n = 0; n < fanOut; ++n) {
            const std::string in = n == 0 ? "x" : "t" + std::to_string(n);
            const std::string out = n + 1 == fanOut ? "y" : "t" + std::to_string(n + 1);
            if (k == 0)
                body.node("Identity", { in }, { out });
            else
                body.node("F" + std::to_string(k - 1), { in }, { out }, {}, kLocal, "");
        }
        fields += wire::field(25, body.functionBytes("F" + std::to_string(k), kLocal, { "x" }, { "y" }));
    }
    return fields;
}

} // namespace

const char* const kOutsideFile = "outside.bin";

// The large sizes here are made from constants alone, so a runtime that folds constants would
// build the tensors while loading the model, before there is an image. The figures below hold for
// 3 channels or more: 3 x 4096 x 2048 = 25,165,824 floats.
std::vector<Case> loadTime(int channels)
{
    const int64_t c = channels;
    // 1 x C x 4096 x 2048: 25 M elements or more, a tensor of 96 MiB or more.
    const std::vector<int64_t> big = { 1, c, 4096, 2048 };
    std::vector<Case> cases;
    // Field 22 of the attribute holds one sparse tensor and field 20 its type, 11; the file name
    // sits inside the sparse tensor's values, not in an ordinary tensor.
    cases.push_back({ "sparse constant in an outside file", passThrough(channels, [](Graph& g) {
                         g.node("Constant", {}, { "shift" },
                             { encodedAttr("sparse_value", wire::field(22, sparseOutside("")) + wire::field(20, 11)) });
                     }),
        "holds a sparse tensor" });
    cases.push_back({ "sparse constants in an outside file", passThrough(channels, [](Graph& g) {
                         g.node("Constant", {}, { "shift" },
                             { encodedAttr("value", wire::field(23, sparseOutside("")) + wire::field(20, 12)) });
                     }),
        "holds a sparse tensor" });
    // Field 15 of the graph is its sparse weights. Such a weight takes its name from its values
    // tensor, which is how Add finds shift.
    cases.push_back({ "sparse weight in an outside file",
        passThrough(channels, [](Graph& g) { g.graphField(wire::field(15, sparseOutside("shift"))); }),
        "holds a sparse weight" });
    // The outside tensor sits in a function's body, so walking the nodes of the main graph does
    // not reach it.
    cases.push_back({ "function with a constant in an outside file",
        passThrough(
            channels,
            [](Graph& g) { g.node("Scaled", { "image" }, { "shift" }, {}, kLocal, ""); },
            8,
            [] {
                Graph body;
                body.node("Constant", {}, { "c" },
                    { encodedAttr("value",
                        wire::field(5, wire::outsideTensor("c", { 1 }, kOutsideFile)) + wire::field(20, 4)) });
                body.node("Mul", { "x", "c" }, { "y" });
                return wire::field(25, body.functionBytes("Scaled", kLocal, { "x" }, { "y" }));
            }()),
        "keeps its data outside the model" });
    cases.push_back({ "function whose attribute's default is in an outside file",
        passThrough(
            channels,
            [](Graph& g) { g.node("Scaled", { "image" }, { "shift" }, {}, kLocal, ""); },
            8,
            [] {
                Graph body;
                // Field 21 makes the value a reference to the function's attribute factor. The
                // call gives no factor, so the default applies, and that default, field 11 of the
                // function, lies in the outside file.
                body.node("Constant", {}, { "c" },
                    { encodedAttr("value", wire::field(21, std::string("factor")) + wire::field(20, 4)) });
                body.node("Mul", { "x", "c" }, { "y" });
                const std::string factor = wire::field(1, std::string("factor"))
                    + wire::field(5, wire::outsideTensor("", { 1 }, kOutsideFile)) + wire::field(20, 4);
                return wire::field(25, body.functionBytes("Scaled", kLocal, { "x" }, { "y" }) + wire::field(11, factor));
            }()),
        "gives its attribute \"factor\" a tensor" });
    cases.push_back({ "function that calls itself",
        passThrough(
            channels,
            [](Graph& g) { g.node("Again", { "image" }, { "shift" }, {}, kLocal, ""); },
            8,
            [] {
                Graph body;
                // Expanding this call in place gives the same call again, so inlining has no end.
                body.node("Again", { "x" }, { "y" }, {}, kLocal, "");
                return wire::field(25, body.functionBytes("Again", kLocal, { "x" }, { "y" }));
            }()),
        "calls itself" });
    cases.push_back({ "functions that stand for 9^5 nodes",
        passThrough(
            channels, [](Graph& g) { g.node("F4", { "image" }, { "shift" }, {}, kLocal, ""); }, 8,
            nestedFunctions(5, 9)),
        "more than 50000 nodes" });
    // The body hands go and x on unchanged and the outer condition is left out (the empty name),
    // so the turn count alone ends the loop. The answer would be the image plus itself.
    cases.push_back({ "Loop of 2^63 - 1 turns", passThrough(channels, [c](Graph& g) {
                         Graph body;
                         body.input("i", {}, 7);
                         body.input("go", {}, 9);
                         body.input("x", { 1, c, kOpen, kOpen }, 1);
                         body.node("Identity", { "go" }, { "goOn" });
                         body.node("Identity", { "x" }, { "y" });
                         body.output("goOn", {}, 9);
                         body.output("y", { 1, c, kOpen, kOpen }, 1);
                         g.int64s("turns", {}, { INT64_MAX });
                         g.node("Loop", { "turns", "", "image" }, { "shift" },
                             { encodedAttr("body", wire::field(6, body.graphBytes()) + wire::field(20, 5)) });
                     }),
        "is a Loop" });
    cases.push_back({ "ConstantOfShape of 1 x C x 4096 x 2048", passThrough(channels, [&](Graph& g) {
                         g.int64s("size", { 4 }, big);
                         g.node("ConstantOfShape", { "size" }, { "zeros" });
                         sumOf(g, "zeros");
                     }),
        "elements from constants" });
    cases.push_back({ "Expand of a constant", passThrough(channels, [&](Graph& g) {
                         g.floats("zero", { 1 }, { 0.f });
                         g.int64s("size", { 4 }, big);
                         g.node("Expand", { "zero", "size" }, { "zeros" });
                         sumOf(g, "zeros");
                     }),
        "elements from constants" });
    cases.push_back({ "Tile of a constant", passThrough(channels, [&](Graph& g) {
                         g.floats("zero", { 1, c, 1, 1 }, std::vector<float>(size_t(c), 0.f));
                         g.int64s("repeats", { 4 }, { 1, 1, 4096, 2048 });
                         g.node("Tile", { "zero", "repeats" }, { "zeros" });
                         sumOf(g, "zeros");
                     }),
        "elements from constants" });
    cases.push_back({ "Resize of a constant", passThrough(channels, [&](Graph& g) {
                         g.floats("zero", { 1, c, 1, 1 }, std::vector<float>(size_t(c), 0.f));
                         // Resize takes its inputs by position, so an empty roi holds the place
                         // before scales.
                         g.floats("roi", { 0 }, {});
                         g.floats("scales", { 4 }, { 1.f, 1.f, 4096.f, 2048.f });
                         g.node("Resize", { "zero", "roi", "scales" }, { "zeros" });
                         sumOf(g, "zeros");
                     }),
        "elements from constants" });
    // The shape's four numbers are stored as 2 x 2 and flattened first, so the size shows only to
    // a check that follows values through Reshape.
    cases.push_back({ "ConstantOfShape of a reshaped constant", passThrough(channels, [&](Graph& g) {
                         g.int64s("square", { 2, 2 }, big);
                         g.int64s("flat", { 1 }, { 4 });
                         g.node("Reshape", { "square", "flat" }, { "size" });
                         g.node("ConstantOfShape", { "size" }, { "zeros" });
                         sumOf(g, "zeros");
                     }),
        "elements from constants" });
    // Neither factor holds the full size; their product is 1 x C x 4096 x 2048.
    cases.push_back({ "ConstantOfShape of a product of constants", passThrough(channels, [&](Graph& g) {
                         g.int64s("rows", { 4 }, { 1, c, 4096, 1 });
                         g.int64s("cols", { 4 }, { 1, 1, 1, 2048 });
                         g.node("Mul", { "rows", "cols" }, { "size" });
                         g.node("ConstantOfShape", { "size" }, { "zeros" });
                         sumOf(g, "zeros");
                     }),
        "elements from constants" });
    // Abs leaves the positive sizes as they are, so the result is as large as above, though the
    // text is about the shape instead of the element count.
    cases.push_back({ "ConstantOfShape of a shape the check does not follow", passThrough(channels, [&](Graph& g) {
                         g.int64s("size", { 4 }, big);
                         g.node("Abs", { "size" }, { "positive" });
                         g.node("ConstantOfShape", { "positive" }, { "zeros" });
                         sumOf(g, "zeros");
                     }),
        "cannot follow" });
    // 2^30 floats take 4 GiB. The limit is a power of two, which a float holds exactly, and
    // ReduceSum without axes sums everything to one value that broadcasts.
    cases.push_back({ "Range of 2^30 values", passThrough(channels, [](Graph& g) {
                         g.floats("from", {}, { 0.f });
                         g.floats("to", {}, { 1073741824.f });
                         g.floats("step", {}, { 1.f });
                         g.node("Range", { "from", "to", "step" }, { "values" });
                         g.node("ReduceSum", { "values" }, { "shift" });
                     }),
        "elements from constants" });
    // The main graph is plain, image + 0; the outside weight v sits in the initialisation graph of
    // the training information, field 20 of the model.
    cases.push_back({ "training steps with a weight in an outside file",
        passThrough(
            channels, [](Graph& g) { g.floats("shift", { 1 }, { 0.f }); }, 7,
            [] {
                Graph steps;
                steps.input("w", { 1 }, 1);
                steps.floatsInOtherFile("v", { 1 }, kOutsideFile);
                steps.node("Add", { "w", "v" }, { "w2" });
                steps.output("w2", { 1 }, 1);
                return wire::field(20, wire::field(1, steps.graphBytes()));
            }()),
        "training steps" });
    // Protobuf parsers accept unknown field numbers, so the model reads as a plain Identity unless
    // the raw fields are checked.
    cases.push_back({ "field the format does not have", passThrough(channels, [](Graph& g) {
                         g.floats("zero", { 1 }, { 0.f });
                         g.node("Identity", { "zero" }, { "shift" }, {}, "", wire::field(99, int64_t(1)));
                     }),
        "field 99 in a Node" });
    // Field 21 names an attribute of the enclosing function; in the main graph there is no caller
    // to supply alpha.
    cases.push_back({ "attribute of a caller outside a function", passThrough(channels, [](Graph& g) {
                         g.node("LeakyRelu", { "image" }, { "shift" },
                             { encodedAttr("alpha", wire::field(21, std::string("alpha")) + wire::field(20, 1)) });
                     }),
        "outside a function" });
    return cases;
}

namespace {

// y = x + zeros of the shape "size", which `size` makes.
std::string zerosOf(const std::vector<int64_t>& input, const std::function<void(Graph&)>& size)
{
    // The lambda must leave an int64 tensor named size. The zeros have to broadcast to the input's
    // shape for the Add to fit, which the shape from smallOf does.
    Graph g;
    g.input("x", input);
    size(g);
    g.node("ConstantOfShape", { "size" }, { "zeros" });
    g.node("Add", { "x", "zeros" }, { "y" });
    g.output("y", input);
    return g.serialize();
}

// 1 x channels x 1 x 1.
std::vector<int64_t> smallOf(const std::vector<int64_t>& input)
{
    return { 1, input.size() > 1 ? input[1] : 1, 1, 1 };
}

} // namespace

// Two weights of one name, the huge shape first: a reader that keeps the first makes the huge
// tensor, one that keeps the last the small one. huge needs four numbers, as the declared shape of
// size is { 4 }.
std::string doubledWeight(const std::vector<int64_t>& huge, const std::vector<int64_t>& input)
{
    return zerosOf(input, [&](Graph& g) {
        g.int64s("size", { 4 }, huge);
        g.int64s("size", { 4 }, smallOf(input));
    });
}

// A Constant is meant to carry a single value attribute. This one has two that disagree, so the
// shape depends on which a reader takes: value_ints is small, value is huge. The byte count is 8
// for each int64, 32 for four dimensions.
std::string twoValueConstant(const std::vector<int64_t>& huge, const std::vector<int64_t>& input)
{
    return zerosOf(input, [&](Graph& g) {
        g.node("Constant", {}, { "size" },
            { intsAttr("value_ints", smallOf(input)),
                encodedAttr("value",
                    wire::field(5, wire::tensor("", { 4 }, 7, huge.data(), huge.size() * 8)) + wire::field(20, 4)) });
    });
}

std::vector<Case> readerTraps()
{
    std::vector<Case> cases;
    // y = Relu(x) beside `op` of a 1 x 1 weight (twice for the comparisons).
    for (const char* op : { "ArgMax", "ArgMin", "Equal", "Greater", "Less" }) {
        Graph g;
        g.input("x", { 1, 1 });
        g.floats("w", { 1, 1 }, { 1.f });
        const bool compares = std::string(op) != "ArgMax" && std::string(op) != "ArgMin";
        g.node(op, compares ? std::vector<std::string> { "w", "w" } : std::vector<std::string> { "w" }, { "a" });
        g.node("Relu", { "x" }, { "y" });
        g.output("y", { 1, 1 });
        cases.push_back({ std::string(op) + " of a weight beside a Relu", g.serialize(), "" });
    }
    // y = x + zeros of the shape "size"; one reader takes 1 x 3 x 1 x 1, the
    // other 1 x 3 x 32768 x 32768.
    cases.push_back({ "a weight given twice under one name", doubledWeight({ 1, 3, 32768, 32768 }), "" });
    cases.push_back(
        { "a Constant with value_ints before its value", twoValueConstant({ 1, 3, 32768, 32768 }), "" });
    {
        // The size comes from the declared input shape, not from a stored constant; 2^30 floats of
        // zeros take 4 GiB.
        Graph g;
        g.input("x", { 1, 1, 32768, 32768 });
        g.node("Shape", { "x" }, { "size" });
        g.node("ConstantOfShape", { "size" }, { "zeros" });
        g.node("Add", { "x", "zeros" }, { "y" });
        g.output("y", { 1, 1, 32768, 32768 });
        cases.push_back({ "zeros of the Shape of a 32768 x 32768 input", g.serialize(), "" });
    }
    // 16 M dimensions of no size: 32 MB.
    const std::string dimensions = [] {
        // An empty dimension takes two bytes, a tag and a length of 0, so 2^24 of them fill
        // exactly the reserved 32 MiB.
        std::string shape;
        shape.reserve(size_t(2) << 24);
        for (int k = 0; k < (1 << 24); ++k)
            shape += wire::field(1, std::string());
        const std::string tensorType = wire::field(1, int64_t(1)) + wire::field(2, shape);
        return wire::field(2, wire::field(1, tensorType));
    }();
    // Field 11 adds a second input, wide, that no node reads; field 13 describes t, the tensor
    // between the two Relu nodes.
    for (const int field : { 11, 13 }) {
        Graph g;
        g.input("x", { 1, 4 });
        g.graphField(wire::field(field, wire::field(1, std::string(field == 11 ? "wide" : "t")) + dimensions));
        g.node("Relu", { "x" }, { "t" });
        g.node("Relu", { "t" }, { "y" });
        g.output("y", { 1, 4 });
        cases.push_back({ field == 11 ? "an input of 16 M dimensions" : "a value description of 16 M dimensions",
            g.serialize(), "of more than 32 dimensions" });
    }
    {
        Graph g;
        g.input("x", { 1, 4 });
        // Field 1 of a graph is a node, so each two-byte entry is one node without any content: 64
        // MiB hold 33,554,432 of them.
        std::string empty;
        empty.reserve(size_t(64) << 20);
        while (empty.size() < (size_t(64) << 20))
            empty += wire::field(1, std::string());
        g.graphField(empty);
        g.node("Relu", { "x" }, { "y" });
        g.output("y", { 1, 4 });
        cases.push_back({ "64 MB of empty nodes", g.serialize(), "more than 50000 nodes" });
    }
    // 48,000 alone is under 50,000; with one Identity in each of the two branches there are
    // 144,000, plus the Relu.
    cases.push_back({ "48,000 If nodes", ifNodes(48000), "more than 50000 nodes" });
    return cases;
}

std::string ifNodes(int count)
{
    // The branch declares no input: x comes from the enclosing graph, as ONNX allows for
    // subgraphs.
    Graph branch;
    branch.node("Identity", { "x" }, { "same" });
    branch.output("same", { 1, 4 });
    const std::string body = wire::field(6, branch.graphBytes()) + wire::field(20, 5);
    Graph g;
    g.input("x", { 1, 4 });
    // The condition is a stored bool scalar, true. No node reads the If outputs, so y is just Relu
    // of x.
    g.graphField(wire::field(5, wire::tensor("go", {}, 9, "\x01", 1)));
    for (int k = 0; k < count; ++k)
        g.node("If", { "go" }, { "if" + std::to_string(k) },
            { encodedAttr("then_branch", body), encodedAttr("else_branch", body) });
    g.node("Relu", { "x" }, { "y" });
    g.output("y", { 1, 4 });
    return g.serialize();
}

std::string slowNetwork(int channels, int64_t side, int steps)
{
    // The side of the matrices is the picture's largest value times 2 side,
    // at most side: 0 for the zeros of a trial, whatever their size, and
    // side for a picture of values of a half and more. Their product sums
    // to 0, added to the picture.
    Graph g;
    g.input("image", { 1, channels, Graph::kOpen, Graph::kOpen }, 1);
    g.node("ReduceMax", { "image" }, { "largest" }, { intAttr("keepdims", 0) });
    // With side 1000, a largest value of 0.25 gives 0.25 x 2000 = 500, and 0.8 gives 1600, clipped
    // to 1000. The size is known only when a picture is there, so it cannot be folded into a
    // constant at load.
    g.floats("scale", {}, { float(2 * side) });
    g.floats("none", {}, { 0.f });
    g.floats("most", {}, { float(side) });
    g.node("Mul", { "largest", "scale" }, { "scaled" });
    g.node("Clip", { "scaled", "none", "most" }, { "clipped" });
    g.node("Cast", { "clipped" }, { "count" }, { intAttr("to", 7) });
    g.node("Unsqueeze", { "count" }, { "one" }, { intsAttr("axes", { 0 }) });
    g.node("Concat", { "one", "one" }, { "square" }, { intAttr("axis", 0) });
    g.node("ConstantOfShape", { "square" }, { "matrix" });
    std::string last = "matrix";
    for (int s = 0; s < steps; ++s) {
        const std::string next = "p" + std::to_string(s);
        // Each product reads the one before, so they run one after another; the work of one grows
        // with the cube of the matrix side.
        g.node("MatMul", { last, "matrix" }, { next });
        last = next;
    }
    g.node("ReduceSum", { last }, { "total" }, { intAttr("keepdims", 0) });
    g.node("Add", { "image", "total" }, { "result" });
    g.output("result", { 1, channels, Graph::kOpen, Graph::kOpen }, 1);
    return g.serialize();
}

std::string wideConvolution(int channels, int64_t wide)
{
    return passThrough(channels, [&](Graph& g) {
        // For 3 channels and wide 1000 the file holds 3000 weights, but a 1000 x 1000 picture
        // needs a billion values (4 GB) for the tensor between, so the cost comes with the
        // picture's size.
        g.floats("widen", { wide, channels, 1, 1 }, std::vector<float>(size_t(wide * channels), 0.f));
        g.node("Conv", { "image", "widen" }, { "wide" }, { intsAttr("kernel_shape", { 1, 1 }) });
        g.node("ReduceMean", { "wide" }, { "shift" }, { intsAttr("axes", { 1 }), intAttr("keepdims", 1) });
    });
}

std::string pyramid(int channels)
{
    Graph g;
    g.input("image", { 1, channels, kOpen, kOpen }, 1);
    std::string last = "image";
    // Each step halves the sides, rounding down: 96 becomes 48, 24, 12, 6, 3. The unpadded 3 x 3
    // convolution then leaves 1, so sides under 96 leave it too little to work on.
    for (int k = 0; k < 5; ++k) {
        const std::string next = "level" + std::to_string(k + 1);
        g.node("MaxPool", { last }, { next }, { intsAttr("kernel_shape", { 2, 2 }), intsAttr("strides", { 2, 2 }) });
        last = next;
    }
    std::vector<float> kernel(size_t(channels * channels * 9), 0.f);
    // A 1 at the centre of the 3 x 3 kernel from channel c to itself, so the convolution copies
    // its input: for c = 1 of 3 channels the index is (3 + 1) x 9 + 4 = 40.
    for (int c = 0; c < channels; ++c)
        kernel[size_t((c * channels + c) * 9 + 4)] = 1.f;
    g.floats("kernel", { channels, channels, 3, 3 }, kernel);
    g.node("Conv", { last, "kernel" }, { "result" }, { intsAttr("kernel_shape", { 3, 3 }) });
    g.output("result", { 1, channels, kOpen, kOpen }, 1);
    return g.serialize();
}

std::string emptyWeights()
{
    return gemm(
        [](Graph& g) {
            // Zero rows and zero values agree with each other, so comparing data with shape finds
            // nothing; the product would have no columns where y declares 2.
            g.floats("w", { 0, 4 }, {});
            g.node("Gemm", { "x", "w" }, { "y" }, kTransB);
        },
        true);
}

std::vector<Case> all()
{
    std::vector<Case> cases;
    cases.push_back({ "empty weight matrix", emptyWeights(), "empty constant w" });
    cases.push_back({ "weight without data",
        gemm(
            [](Graph& g) {
                g.floatsWithoutData("w", { 2, 4 });
                g.node("Gemm", { "x", "w" }, { "y" }, kTransB);
            },
            true),
        "holds 0 values for 8 elements" });
    cases.push_back({ "weight shorter than its shape",
        gemm(
            [](Graph& g) {
                g.floatsWithBytes("w", { 2, 4 }, std::string(12, '\0'));
                g.node("Gemm", { "x", "w" }, { "y" }, kTransB);
            },
            true),
        "holds 12 bytes for 8 elements" });
    cases.push_back({ "weight whose shape wraps",
        gemm(
            [](Graph& g) {
                // 2^31 x 2^31 x 4 is 2^64, which wraps to 0 in 64 bits and so would match the
                // empty data; the single dimension has to be looked at.
                g.floatsWithBytes("w", { 0x80000000LL, 0x80000000LL, 4 }, std::string());
                g.node("Gemm", { "x", "w" }, { "y" }, kTransB);
            },
            true),
        "dimension 2147483648" });
    cases.push_back({ "weight in an outside file",
        gemm(
            [](Graph& g) {
                g.floatsInOtherFile("w", { 2, 4 }, "../../etc/weights.bin");
                g.node("Gemm", { "x", "w" }, { "y" }, kTransB);
            },
            true),
        "outside the model" });
    cases.push_back({ "tensor attribute on a Gemm", gemm([](Graph& g) {
                         g.node("Gemm", { "x", "w" }, { "y" },
                             { onnxfixture::intAttr("transB", 1), onnxfixture::tensorAttr("starts", { 0 }, {}) });
                     }),
        "does not take" });
    cases.push_back({ "node without output", gemm([](Graph& g) {
                         g.node("Relu", { "x" }, {});
                         g.node("Gemm", { "x", "w" }, { "y" }, kTransB);
                     }),
        "has no output" });
    cases.push_back(
        { "Gemm with one input", gemm([](Graph& g) { g.node("Gemm", { "x" }, { "y" }, kTransB); }), "it needs 2" });
    cases.push_back({ "input nothing defines", gemm([](Graph& g) {
                         g.node("Gemm", { "x", "nowhere" }, { "y" }, kTransB);
                     }),
        "nothing before it defines" });
    cases.push_back({ "output defined twice", gemm([](Graph& g) {
                         g.node("Gemm", { "x", "w" }, { "y" }, kTransB);
                         g.node("Relu", { "x" }, { "y" });
                     }),
        "a second time" });
    cases.push_back({ "graph output not computed", gemm([](Graph& g) {
                         g.node("Gemm", { "x", "w" }, { "z" }, kTransB);
                     }),
        "graph output y is not computed" });
    cases.push_back({ "constant without value", gemm([](Graph& g) {
                         g.node("Constant", {}, { "c" });
                         g.node("Gemm", { "x", "w", "c" }, { "y" }, kTransB);
                     }),
        "has no value" });
    cases.push_back({ "graph without nodes", gemm([](Graph&) {}), "without nodes" });
    cases.push_back({ "model without graph", Graph::serializeWithoutGraph(), "no graph" });
    // Each 0xff byte says that another byte of the number follows, and a protobuf number has at
    // most ten bytes, so even the first field tag never ends.
    cases.push_back({ "no protobuf message", std::string(642, '\xff'), "no ONNX model" });
    return cases;
}

} // namespace hostilemodels
