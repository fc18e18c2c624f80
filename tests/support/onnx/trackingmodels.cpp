#include "trackingmodels.h"

#include "onnxwriter.h"

using onnxfixture::Graph;
using onnxfixture::intAttr;
using onnxfixture::intsAttr;

namespace trackingmodels {

namespace {
// input (1xCxHxW) -> 1xC means.
void channelMeans(Graph& g, const std::string& in, const std::string& out)
{
    g.node("GlobalAveragePool", { in }, { out + "_pool" });
    g.node("Flatten", { out + "_pool" }, { out }, { intAttr("axis", 1) });
}
// out = in x W^T (+ bias): `w` holds N rows of K weights, as the fully
// connected layer stores them.
void gemm(Graph& g, const std::string& in, const std::string& out, int n, int k, const std::vector<float>& w,
    const std::vector<float>& bias = {})
{
    g.floats(out + "_w", { n, k }, w);
    std::vector<std::string> inputs = { in, out + "_w" };
    if (!bias.empty()) {
        g.floats(out + "_b", { n }, bias);
        inputs.push_back(out + "_b");
    }
    g.node("Gemm", inputs, { out }, { intAttr("transB", 1) });
}
} // namespace

std::string classifier(int featLength, float scoreOffset)
{
    Graph g;
    g.input("images", { 1, 3, 224, 224 });
    g.input("feat", { 1, 1024 });
    channelMeans(g, "images", "m");
    std::vector<float> w(3 * featLength, 0.f), b(featLength);
    for (int k = 0; k < featLength; ++k) {
        w[k * 3 + k % 3] = 1.f;
        b[k] = k / 1000.f;
    }
    gemm(g, "m", "feats", featLength, 3, w, b);
    gemm(g, "feat", "s1", 1, 1024, std::vector<float>(1024, 1.f / 1024.f));
    gemm(g, "m", "s2", 1, 3, std::vector<float>(3, 0.f), { scoreOffset });
    g.node("Add", { "s1", "s2" }, { "score" });
    g.output("feats", { 1, featLength });
    g.output("score", { 1, 1 });
    return g.serialize();
}

std::vector<float> classifierFeature(const std::array<double, 3>& planeMeans)
{
    std::vector<float> f(1024);
    for (int k = 0; k < 1024; ++k)
        f[k] = static_cast<float>(planeMeans[k % 3]) + k / 1000.f;
    return f;
}

std::string templateNet(int featLength)
{
    Graph g;
    g.input("img_z", { 1, 3, 128, 128 });
    g.input("mask_z", { 1, 128, 128 });
    channelMeans(g, "img_z", "m");
    std::vector<float> b(featLength);
    for (int k = 0; k < featLength; ++k)
        b[k] = k / 8192.f;
    gemm(g, "m", "flatfeat", featLength, 3, std::vector<float>(3 * featLength, 0.f), b);
    g.int64s("featshape", { 3 }, { featLength / 128, 1, 128 });
    g.node("Reshape", { "flatfeat", "featshape" }, { "feat" });
    g.int64s("mask4", { 4 }, { 1, 1, 128, 128 });
    g.node("Reshape", { "mask_z", "mask4" }, { "mask_img" });
    g.node("AveragePool", { "mask_img" }, { "mask_blocks" },
        { intsAttr("kernel_shape", { 16, 16 }), intsAttr("strides", { 16, 16 }) });
    g.int64s("mask2", { 2 }, { 1, 64 });
    g.node("Reshape", { "mask_blocks", "mask2" }, { "mask" });
    g.output("feat", { featLength / 128, 1, 128 });
    g.output("mask", { 1, 64 });
    return g.serialize();
}

namespace {
// The search network; `wide` channels above 0 give its image a branch of a
// 1 x 1 convolution to that many channels (whose mean, 0, is added to the
// box), the image's rows and columns then open.
std::string searchNetOf(const std::array<float, 4>& box, int64_t wide)
{
    Graph g;
    if (wide > 0)
        g.input("img_x", { 1, 3, Graph::kOpen, Graph::kOpen }, 1);
    else
        g.input("img_x", { 1, 3, 320, 320 });
    g.input("mask_x", { 1, 320, 320 });
    g.input("feat_vec_z", { 64, 1, 128 });
    g.input("mask_vec_z", { 1, 64 });
    std::string image = "img_x";
    if (wide > 0) {
        // img_x + narrow(wide(img_x)), both weights 0.
        g.floats("widen", { wide, 3, 1, 1 }, std::vector<float>(size_t(wide) * 3, 0.f));
        g.node("Conv", { "img_x", "widen" }, { "wide" }, { intsAttr("kernel_shape", { 1, 1 }) });
        g.floats("narrow", { 3, wide, 1, 1 }, std::vector<float>(size_t(wide) * 3, 0.f));
        g.node("Conv", { "wide", "narrow" }, { "back" }, { intsAttr("kernel_shape", { 1, 1 }) });
        g.node("Add", { "img_x", "back" }, { "img_sum" });
        image = "img_sum";
    }
    channelMeans(g, image, "m");
    gemm(g, "m", "a", 4, 3, std::vector<float>(12, 0.f), std::vector<float>(box.begin(), box.end()));
    // Every input takes part (with weight 0), so none is pruned.
    g.int64s("mask4", { 4 }, { 1, 1, 320, 320 });
    g.node("Reshape", { "mask_x", "mask4" }, { "mask_img" });
    channelMeans(g, "mask_img", "mm");
    gemm(g, "mm", "b", 4, 1, std::vector<float>(4, 0.f));
    g.int64s("feat2", { 2 }, { 1, 8192 });
    g.node("Reshape", { "feat_vec_z", "feat2" }, { "featflat" });
    gemm(g, "featflat", "c", 4, 8192, std::vector<float>(8192 * 4, 0.f));
    gemm(g, "mask_vec_z", "d", 4, 64, std::vector<float>(64 * 4, 0.f));
    g.node("Add", { "a", "b" }, { "ab" });
    g.node("Add", { "c", "d" }, { "cd" });
    g.node("Add", { "ab", "cd" }, { "outputs_coord" });
    g.output("outputs_coord", { 1, 4 });
    return g.serialize();
}
} // namespace

std::string searchNet(const std::array<float, 4>& box)
{
    return searchNetOf(box, 0);
}

std::string wideSearchNet(const std::array<float, 4>& box, int64_t wide)
{
    return searchNetOf(box, wide);
}

std::string detector(const std::vector<Cell>& cells, int valuesPerCell)
{
    static const char* names[3] = { "output", "487", "501" };
    static const int strides[3] = { 8, 16, 32 };
    Graph g;
    g.input("images", { 1, 3, 640, 640 });
    for (int s = 2; s >= 0; --s) {
        const int grid = 640 / strides[s];
        const int channels = 3 * valuesPerCell;
        const std::string n = names[s];
        std::vector<float> values(static_cast<size_t>(channels) * grid * grid, -20.f);
        for (const Cell& c : cells) {
            if (c.scale != s)
                continue;
            const size_t base = ((static_cast<size_t>(c.anchor) * grid + c.row) * grid + c.col) * valuesPerCell;
            for (const auto& v : c.values)
                if (v.first < valuesPerCell)
                    values[base + v.first] = v.second;
        }
        g.node("AveragePool", { "images" }, { n + "_pool" },
            { intsAttr("kernel_shape", { strides[s], strides[s] }), intsAttr("strides", { strides[s], strides[s] }) });
        g.floats(n + "_w", { channels, 3, 1, 1 }, std::vector<float>(channels * 3, 0.f));
        g.node("Conv", { n + "_pool", n + "_w" }, { n + "_conv" }, { intsAttr("kernel_shape", { 1, 1 }) });
        g.floats(n + "_cells", { 1, channels, grid, grid }, values);
        g.node("Add", { n + "_conv", n + "_cells" }, { n + "_sum" });
        g.int64s(n + "_shape", { 5 }, { 1, 3, grid, grid, valuesPerCell });
        g.node("Reshape", { n + "_sum", n + "_shape" }, { n });
        g.output(n, { 1, 3, grid, grid, valuesPerCell });
    }
    return g.serialize();
}

std::string nanoBackbone()
{
    Graph g;
    g.input("in0", { 1, 3, 255, 255 });
    g.node("AveragePool", { "in0" }, { "out0" },
        { intsAttr("kernel_shape", { 15, 15 }), intsAttr("strides", { 16, 16 }) });
    g.output("out0", { 1, 3, 16, 16 });
    return g.serialize();
}

std::string nanoHead(const std::vector<float>& cls, const std::vector<float>& reg, int cellsPerMap)
{
    Graph g;
    g.input("in0", { 1, 3, 8, 8 });
    g.input("in1", { 1, 3, 16, 16 });
    channelMeans(g, "in0", "t");
    channelMeans(g, "in1", "s");
    const int side = cellsPerMap == 256 ? 16 : 1;
    struct Map {
        const char* name;
        int channels;
        const std::vector<float>* values;
    };
    for (const Map& m : { Map { "out0", 2, &cls }, Map { "out1", 4, &reg } }) {
        const int n = m.channels * cellsPerMap;
        std::vector<float> bias(*m.values);
        bias.resize(n, 0.f);
        const std::string o = m.name;
        gemm(g, "t", o + "_t", n, 3, std::vector<float>(3 * n, 0.f), bias);
        gemm(g, "s", o + "_s", n, 3, std::vector<float>(3 * n, 0.f));
        g.node("Add", { o + "_t", o + "_s" }, { o + "_flat" });
        g.int64s(o + "_shape", { 4 }, { 1, m.channels, side, cellsPerMap / side });
        g.node("Reshape", { o + "_flat", o + "_shape" }, { o });
        g.output(o, { 1, m.channels, side, cellsPerMap / side });
    }
    return g.serialize();
}

} // namespace trackingmodels
