/*
 * Builds ONNX models in memory and returns their serialized bytes. A model function fills a Graph
 * with inputs, constants, nodes and outputs, and the nodes are joined only by the tensor names
 * they share, so a renamed tensor must change at both ends. Shapes pass through open4, openShape
 * or flowShape, which turn this header's kOpen into the writer's own marker. The flow networks
 * with known results share one building block, difference.
 */
#include "support/dnn/ortmodels.h"

#include "support/onnx/onnxwriter.h"

namespace ortmodels {

using onnxfixture::Graph;
using onnxfixture::intAttr;
using onnxfixture::intsAttr;

namespace {

// Both kOpen constants mark an open dimension, but they belong to different interfaces, so the
// value is translated and not passed on.
std::vector<int64_t> open4(int64_t channels, int64_t rows, int64_t cols)
{
    return { 1, channels, rows == kOpen ? Graph::kOpen : rows, cols == kOpen ? Graph::kOpen : cols };
}

std::vector<int64_t> openShape(std::vector<int64_t> shape)
{
    for (int64_t& d : shape)
        if (d == kOpen)
            d = Graph::kOpen;
    return shape;
}

// A 1 x 1 convolution from six channels to two: out c = in plus[c] - in minus[c].
void difference(Graph& g, const std::string& name, const std::string& input, const int plus[2], const int minus[2],
    const std::string& out)
{
    // Laid out as [2 out][6 in][1][1], so the weight from input i to output c is at c * 6 + i. For
    // the forward flow, entries 3 and 10 are +1 and entries 0 and 7 are -1.
    std::vector<float> weights(2 * 6, 0.f);
    for (int c = 0; c < 2; ++c) {
        weights[size_t(c * 6 + plus[c])] += 1.f;
        weights[size_t(c * 6 + minus[c])] -= 1.f;
    }
    // The names of the weights and of the intermediate tensor start with `name`, so two calls in
    // one graph need different names.
    g.floats(name + "_w", { 2, 6, 1, 1 }, weights);
    g.node("Conv", { input, name + "_w" }, { name + "_planar" }, { intsAttr("kernel_shape", { 1, 1 }) });
    // Conv gives planes, while the flow contract wants the two components interleaved, hence the
    // move of channels to the end.
    g.node("Transpose", { name + "_planar" }, { out }, { intsAttr("perm", { 0, 2, 3, 1 }) });
}

const int kForwardPlus[2] = { 3, 4 };
const int kForwardMinus[2] = { 0, 1 };
const int kBackwardPlus[2] = { 1, 2 };
const int kBackwardMinus[2] = { 4, 5 };

std::vector<int64_t> flowShape(int64_t rows, int64_t cols)
{
    return { 1, rows == kOpen ? Graph::kOpen : rows, cols == kOpen ? Graph::kOpen : cols, 2 };
}

} // namespace

std::string ispIdentity(int64_t rows, int64_t cols)
{
    Graph g;
    g.input("image", open4(3, rows, cols), 1);
    g.node("Identity", { "image" }, { "result" });
    g.output("result", open4(3, rows, cols), 1);
    return g.serialize();
}

// Since 17 is prime, k * 37 % 17 runs through all residues and the weights spread over -0.5 to
// 0.5; k = 1 gives (3 - 8) / 16 = -0.3125. Multiples of 1/16 are exact in binary, so writing them
// as text for another library loses nothing.
std::vector<float> ispConvolutionWeights()
{
    std::vector<float> w(81);
    for (size_t k = 0; k < w.size(); ++k)
        w[k] = float(int(k * 37 % 17) - 8) / 16.f;
    return w;
}

std::vector<float> ispConvolutionBias()
{
    return { 0.125f, -0.25f, 0.5f };
}

std::string ispConvolution()
{
    Graph g;
    g.input("image", open4(3, kOpen, kOpen), 1);
    g.floats("w", { 3, 3, 3, 3 }, ispConvolutionWeights());
    g.floats("b", { 3 }, ispConvolutionBias());
    g.node("Conv", { "image", "w", "b" }, { "result" },
        { intsAttr("kernel_shape", { 3, 3 }), intsAttr("pads", { 1, 1, 1, 1 }) });
    g.output("result", open4(3, kOpen, kOpen), 1);
    return g.serialize();
}

// A 1 x 1 pool passes values through and the stride does the skipping: 5 rows become 3. The output
// is declared open, so the declared shapes do not reveal the smaller size.
std::string ispHalfSize()
{
    Graph g;
    g.input("image", open4(3, kOpen, kOpen), 1);
    g.node("MaxPool", { "image" }, { "result" }, { intsAttr("kernel_shape", { 1, 1 }), intsAttr("strides", { 2, 2 }) });
    g.output("result", open4(3, kOpen, kOpen), 1);
    return g.serialize();
}

std::string ispShaped(const std::vector<int64_t>& shape, int elementType, int inputs, int castOutputTo)
{
    Graph g;
    g.input("image", openShape(shape), elementType);
    // No node reads the spare inputs; they only change the model's interface.
    for (int k = 1; k < inputs; ++k)
        g.input("spare" + std::to_string(k), openShape(shape), elementType);
    if (castOutputTo != 0) {
        g.node("Cast", { "image" }, { "result" }, { intAttr("to", castOutputTo) });
        g.output("result", openShape(shape), castOutputTo);
    } else {
        g.node("Identity", { "image" }, { "result" });
        g.output("result", openShape(shape), elementType);
    }
    return g.serialize();
}

std::string ispConstantOfShape(int64_t rows, int64_t cols)
{
    Graph g;
    g.input("image", open4(3, kOpen, kOpen), 1);
    // The shape is computed from the image's, so that the tensor is made when
    // the graph runs (a shape of constants only is refused by the check).
    g.int64s("none", { 1 }, { 0 });
    g.int64s("size", { 4 }, { 1, 3, rows, cols });
    g.node("Shape", { "image" }, { "imageShape" });
    g.node("Mul", { "imageShape", "none" }, { "zeroShape" });
    g.node("Add", { "zeroShape", "size" }, { "shape" });
    g.node("ConstantOfShape", { "shape" }, { "zeros" });
    // Summing over rows and columns with the dimensions kept gives 1 x 3 x 1 x 1, which broadcasts
    // over an image of any size. The axes are an attribute here, the form ReduceSum has before
    // opset 13.
    g.node("ReduceSum", { "zeros" }, { "sum" }, { intsAttr("axes", { 2, 3 }), intAttr("keepdims", 1) });
    g.node("Add", { "image", "sum" }, { "result" });
    g.output("result", open4(3, kOpen, kOpen), 1);
    return g.serialize();
}

std::string ispShrinkingGrows(int64_t k, bool byColumns)
{
    Graph g;
    g.input("image", open4(3, kOpen, kOpen), 1);
    // Index into the shape [1, 3, rows, cols]: 2 is the rows and 3 the columns.
    g.int64s("side", { 1 }, { byColumns ? 3 : 2 });
    g.int64s("k", { 1 }, { k });
    g.node("Shape", { "image" }, { "imageShape" });
    g.node("Gather", { "imageShape", "side" }, { "length" }, { intAttr("axis", 0) });
    // Integer division. With k = 25600, 64 rows give n = 400 and 32 rows give n = 800, eight times
    // the memory. A side longer than `k` gives n = 0 and an empty cube.
    g.node("Div", { "k", "length" }, { "n" });
    g.node("Concat", { "n", "n", "n" }, { "cube" }, { intAttr("axis", 0) });
    g.node("ConstantOfShape", { "cube" }, { "zeros" });
    // Without axes and with the dimensions dropped, the sum is a scalar, so adding it keeps the
    // image's shape.
    g.node("ReduceSum", { "zeros" }, { "sum" }, { intAttr("keepdims", 0) });
    g.node("Add", { "image", "sum" }, { "result" });
    g.output("result", open4(3, kOpen, kOpen), 1);
    return g.serialize();
}

std::string flowDifference(int64_t rows, int64_t cols)
{
    Graph g;
    g.input("pair", open4(6, rows, cols), 1);
    difference(g, "forward", "pair", kForwardPlus, kForwardMinus, "flow");
    g.output("flow", flowShape(rows, cols), 1);
    return g.serialize();
}

std::string flowPairDifference(int64_t rows, int64_t cols)
{
    Graph g;
    g.input("pair", open4(6, rows, cols), 1);
    // The two differences read the same input and differ in prefix and channels. The outputs are
    // declared in the order forward, backward.
    difference(g, "f", "pair", kForwardPlus, kForwardMinus, "forward");
    difference(g, "b", "pair", kBackwardPlus, kBackwardMinus, "backward");
    g.output("forward", flowShape(rows, cols), 1);
    g.output("backward", flowShape(rows, cols), 1);
    return g.serialize();
}

std::string flowHalfRows()
{
    Graph g;
    g.input("pair", open4(6, kOpen, kOpen), 1);
    // The rows are thinned before the difference, so a 64 x 48 pair gives a 32 x 48 flow whose
    // values are still right for the rows kept.
    g.node("MaxPool", { "pair" }, { "half" }, { intsAttr("kernel_shape", { 1, 1 }), intsAttr("strides", { 2, 1 }) });
    difference(g, "forward", "half", kForwardPlus, kForwardMinus, "flow");
    g.output("flow", flowShape(kOpen, kOpen), 1);
    return g.serialize();
}

std::string flowShaped(const std::vector<int64_t>& shape, int outputs, int elementType)
{
    Graph g;
    g.input("pair", openShape(shape), elementType);
    // The outputs are named flow0, flow1 and so on, all copies of the one input.
    for (int k = 0; k < outputs; ++k) {
        const std::string out = "flow" + std::to_string(k);
        g.node("Identity", { "pair" }, { out });
        g.output(out, openShape(shape), elementType);
    }
    return g.serialize();
}

} // namespace ortmodels
