// Tiny ONNX networks with the tensor names and shapes of the tracking
// networks and known outputs, for the tracking tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace trackingmodels {

// Classifier: "images" 1x3x224x224 and "feat" 1x1024 in.
// "feats" (featLength values): value k = mean of input plane (k % 3) + k / 1000.
// "score" 1x1: the mean of the 1024 reference values plus `scoreOffset`.
std::string classifier(int featLength = 1024, float scoreOffset = 0.f);
// The feature the classifier gives for input planes with these means.
std::vector<float> classifierFeature(const std::array<double, 3>& planeMeans);

// Template network: "img_z" 1x3x128x128, "mask_z" 1x128x128 in.
// "feat" 64x1x128 (featLength values overall): value k = k / 8192.
// "mask" 1x64: the mean of each 16x16 block of "mask_z" (8x8 blocks, row by row).
std::string templateNet(int featLength = 8192);

// Search network: "img_x", "mask_x", "feat_vec_z", "mask_vec_z" in;
// "outputs_coord" 1x4 = box (centre x, centre y, width, height as fractions).
std::string searchNet(const std::array<float, 4>& box);
// The same whose image, its rows and columns open, also passes a 1 x 1
// convolution to `wide` channels and one back (393 KB for 16,384):
// megabytes at 32 x 32, gigabytes at the tracker's 320 x 320.
std::string wideSearchNet(const std::array<float, 4>& box, int64_t wide);

// A hand-placed detector cell: scale 0 = "output" (stride 8), 1 = "487"
// (stride 16), 2 = "501" (stride 32); `values` the first `values.size()`
// numbers of the cell (tx, ty, tw, th, objectness, class logits...). Every
// other value of every output is -20.
struct Cell {
    int scale;
    int anchor;
    int row;
    int col;
    std::vector<std::pair<int, float>> values; // (index, value)
};
// Detector: one input 1x3x640x640; outputs "501", "487", "output", each
// 1x3xgxgx`valuesPerCell`.
std::string detector(const std::vector<Cell>& cells, int valuesPerCell = 85);

// NanoTrack backbone: "in0" 1x3xSxS (raw RGB) -> "out0" 1x3xgxg, the means of
// 15 x 15 blocks every 16 pixels (8 x 8 for 127, 16 x 16 for 255).
std::string nanoBackbone();
// NanoTrack head: "in0" (template feature) and "in1" (search feature) ->
// "out0" 1x2x16x16 = `cls` (channel 0 background, 1 target logits) and
// "out1" 1x4x16x16 = `reg` (left, top, right, bottom distances), whatever the inputs.
// `cellsPerMap` shorter than 256 makes maps too small for the tracker.
std::string nanoHead(const std::vector<float>& cls, const std::vector<float>& reg, int cellsPerMap = 256);

} // namespace trackingmodels
