/*
 * Builds four small ONNX graphs with random weights and returns each one serialized as a string.
 * The image input of each graph goes through convStack, and pooledGemm or a 1x1 convolution then
 * brings the result to the size its outputs need. Reshape nodes give the tensors their final
 * shapes, so the element counts on both sides have to agree. All weights come from one random
 * stream, so the values in a graph depend on which graphs were built before it in the same
 * process.
 */
#include "standin_nets.h"

#include <vector>

#include <opencv2/core.hpp>

#include "support/onnx/onnxwriter.h"

using onnxfixture::Graph;
using onnxfixture::intAttr;
using onnxfixture::intsAttr;

namespace standin {

std::vector<float> randomValues(size_t n, float spread)
{
    // Static, so the stream goes on from call to call. A generator made anew in each call would
    // give equally long tensors of the same spread identical values.
    static cv::RNG rng(11);
    std::vector<float> v(n);
    for (auto& x : v)
        x = static_cast<float>(rng.gaussian(spread));
    return v;
}

namespace {

// Stride-2 3x3 convolutions with ReLU; returns the last tensor's name.
std::string convStack(
    Graph& g, const std::string& in, const std::string& prefix, std::vector<int> channels, int inC = 3)
{
    // Padding 1 with stride 2 halves an even side at each stage: four stages take 128 to 64, 32,
    // 16 and 8. The prefix goes into every tensor name, so two stacks in one graph need different
    // prefixes. An empty channel list adds no node and gives back `in`.
    std::string cur = in;
    for (size_t k = 0; k < channels.size(); ++k) {
        const std::string n = prefix + std::to_string(k);
        g.floats(n + "_w", { channels[k], inC, 3, 3 }, randomValues(static_cast<size_t>(channels[k]) * inC * 9, 0.1f));
        g.floats(n + "_b", { channels[k] }, randomValues(channels[k], 0.01f));
        g.node("Conv", { cur, n + "_w", n + "_b" }, { n + "_c" },
            { intsAttr("kernel_shape", { 3, 3 }), intsAttr("strides", { 2, 2 }), intsAttr("pads", { 1, 1, 1, 1 }) });
        g.node("Relu", { n + "_c" }, { n });
        // Name and channel count move on together, because the next weight tensor is shaped by the
        // channels of the tensor it reads.
        cur = n;
        inC = channels[k];
    }
    return cur;
}

void pooledGemm(Graph& g, const std::string& in, int inC, const std::string& out, int n)
{
    // Pooling makes [1, inC, h, w] into [1, inC, 1, 1] and Flatten into [1, inC], so the weight
    // count does not depend on the picture size. With transB the weights are stored as n rows of
    // inC values, and `out` is [1, n].
    g.node("GlobalAveragePool", { in }, { out + "_p" });
    g.node("Flatten", { out + "_p" }, { out + "_f" }, { intAttr("axis", 1) });
    g.floats(out + "_w", { n, inC }, randomValues(static_cast<size_t>(n) * inC, 0.1f));
    g.floats(out + "_b", { n }, randomValues(n, 0.01f));
    g.node("Gemm", { out + "_f", out + "_w", out + "_b" }, { out }, { intAttr("transB", 1) });
}

} // namespace

std::string templateNet()
{
    Graph g;
    g.input("img_z", { 1, 3, 128, 128 });
    g.input("mask_z", { 1, 128, 128 });
    const std::string f = convStack(g, "img_z", "t", { 16, 32, 64, 128 });
    // 8192 is 64 x 1 x 128, the element count of the reshape to `feat` below.
    pooledGemm(g, f, 128, "flat", 8192);
    g.int64s("fs", { 3 }, { 64, 1, 128 });
    g.node("Reshape", { "flat", "fs" }, { "feat" });
    g.int64s("m4", { 4 }, { 1, 1, 128, 128 });
    g.node("Reshape", { "mask_z", "m4" }, { "mi" });
    // Averaging 16 x 16 cells turns the 128 x 128 mask into 8 x 8, the 64 values of the `mask`
    // output.
    g.node(
        "AveragePool", { "mi" }, { "mb" }, { intsAttr("kernel_shape", { 16, 16 }), intsAttr("strides", { 16, 16 }) });
    g.int64s("m2", { 2 }, { 1, 64 });
    g.node("Reshape", { "mb", "m2" }, { "mask" });
    g.output("feat", { 64, 1, 128 });
    g.output("mask", { 1, 64 });
    return g.serialize();
}

std::string searchNet()
{
    Graph g;
    g.input("img_x", { 1, 3, 320, 320 });
    g.input("mask_x", { 1, 320, 320 });
    g.input("feat_vec_z", { 64, 1, 128 });
    g.input("mask_vec_z", { 1, 64 });
    const std::string f = convStack(g, "img_x", "s", { 16, 32, 64, 128 });
    pooledGemm(g, f, 128, "a", 4);
    g.int64s("m4", { 4 }, { 1, 1, 320, 320 });
    g.node("Reshape", { "mask_x", "m4" }, { "mi" });
    // The mask has one channel, so pooling leaves its mean, which is scaled to four values like
    // the other three branches.
    pooledGemm(g, "mi", 1, "b", 4);
    g.int64s("f2", { 2 }, { 1, 8192 });
    g.node("Reshape", { "feat_vec_z", "f2" }, { "ff" });
    g.floats("c_w", { 4, 8192 }, randomValues(4 * 8192, 0.01f));
    g.node("Gemm", { "ff", "c_w" }, { "c" }, { intAttr("transB", 1) });
    g.floats("d_w", { 4, 64 }, randomValues(4 * 64, 0.01f));
    g.node("Gemm", { "mask_vec_z", "d_w" }, { "d" }, { intAttr("transB", 1) });
    // The sums join all four inputs, so the output depends on each of them. Sigmoid then keeps the
    // four coordinates between 0 and 1.
    g.node("Add", { "a", "b" }, { "ab" });
    g.node("Add", { "c", "d" }, { "cd" });
    g.node("Add", { "ab", "cd" }, { "sum" });
    g.node("Sigmoid", { "sum" }, { "outputs_coord" });
    g.output("outputs_coord", { 1, 4 });
    return g.serialize();
}

std::string classifierNet()
{
    Graph g;
    g.input("images", { 1, 3, 224, 224 });
    g.input("feat", { 1, 1024 });
    const std::string f = convStack(g, "images", "k", { 16, 32, 64, 128 });
    // `feats` is an output of its own and also feeds the score, which adds a weighted sum of it to
    // one of the `feat` input.
    pooledGemm(g, f, 128, "feats", 1024);
    g.floats("s_w", { 1, 1024 }, randomValues(1024, 0.01f));
    g.node("Gemm", { "feat", "s_w" }, { "s1" }, { intAttr("transB", 1) });
    g.floats("t_w", { 1, 1024 }, randomValues(1024, 0.01f));
    g.node("Gemm", { "feats", "t_w" }, { "s2" }, { intAttr("transB", 1) });
    g.node("Add", { "s1", "s2" }, { "score" });
    g.output("feats", { 1, 1024 });
    g.output("score", { 1, 1 });
    return g.serialize();
}

std::string detectorNet()
{
    Graph g;
    g.input("images", { 1, 3, 640, 640 });
    const std::string s8 = convStack(g, "images", "d", { 16, 32, 64 });
    // Continues from the stride 8 tensor, so its 64 channels replace the default of 3. The three
    // taps have sides 640 / 8 = 80, 640 / 16 = 40 and 640 / 32 = 20, the grids listed in `heads`.
    const std::string s16 = convStack(g, s8, "e", { 96 }, 64);
    const std::string s32 = convStack(g, s16, "f", { 128 }, 96);
    const struct {
        const char* name;
        std::string in;
        int channels, grid;
    } heads[] = { { "output", s8, 64, 80 }, { "487", s16, 96, 40 }, { "501", s32, 128, 20 } };
    for (const auto& h : heads) {
        const std::string n = h.name;
        // 255 channels are 3 x 85, so the reshape from [1, 255, grid, grid] to [1, 3, grid, grid,
        // 85] keeps the element count. It does not reorder values, which is enough for random
        // ones.
        g.floats(n + "_w", { 255, h.channels, 1, 1 }, randomValues(static_cast<size_t>(255) * h.channels, 0.1f));
        g.floats(n + "_b", { 255 }, randomValues(255, 0.5f));
        g.node("Conv", { h.in, n + "_w", n + "_b" }, { n + "_c" }, { intsAttr("kernel_shape", { 1, 1 }) });
        g.int64s(n + "_s", { 5 }, { 1, 3, h.grid, h.grid, 85 });
        g.node("Reshape", { n + "_c", n + "_s" }, { n });
        g.output(n, { 1, 3, h.grid, h.grid, 85 });
    }
    return g.serialize();
}

} // namespace standin
