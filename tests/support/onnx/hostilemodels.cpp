#include "hostilemodels.h"

#include "onnxwriter.h"

#include <functional>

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

const std::vector<onnxfixture::Attribute> kTransB = { onnxfixture::intAttr("transB", 1) };

} // namespace

std::string emptyWeights()
{
    return gemm(
        [](Graph& g) {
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
    cases.push_back({ "no protobuf message", std::string(642, '\xff'), "no ONNX model" });
    return cases;
}

} // namespace hostilemodels
