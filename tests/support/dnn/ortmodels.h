// Tiny ONNX networks for the ONNX Runtime back ends, written by the fixture
// writer, each with a TorchScript twin in tinymodels where the tests compare
// the two libraries. Shapes follow the back ends' contracts: the learned ISP
// takes and gives 1 x 3 x rows x cols planes; a flow network takes the pair
// as 1 x 6 x rows x cols and gives its flows as rows x cols x 2 interleaved
// floats ([1, rows, cols, 2]).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ortmodels {

// A dimension left open in the model.
constexpr int64_t kOpen = INT64_MIN;

// Learned ISP: "image" [1, 3, rows, cols] -> "result" of the same shape.
std::string ispIdentity(int64_t rows = kOpen, int64_t cols = kOpen);
// A 3 x 3 convolution with padding 1 and the weights and bias below.
std::string ispConvolution();
std::vector<float> ispConvolutionWeights(); // [3 out][3 in][3][3]
std::vector<float> ispConvolutionBias(); // 3
// Every second row and column only (the result is smaller than the image).
std::string ispHalfSize();
// An Identity from one input of `shape` and element type `elementType` (the
// format's code) to one output of the same; `inputs` > 1 adds unused inputs,
// `castOutputTo` (non-zero) casts the result to that type.
std::string ispShaped(const std::vector<int64_t>& shape, int elementType = 1, int inputs = 1, int castOutputTo = 0);

// A learned-ISP network that returns its image plus the sum of a 1 x 3 x
// `rows` x `cols` tensor of zeros made, when it runs, from a shape it computes:
// the image itself, from a graph that asks the library for as much memory as
// it says.
std::string ispConstantOfShape(int64_t rows, int64_t cols);
// The learned ISP's interface, whose memory grows as its picture shrinks:
// n = `k` / the picture's rows (its columns when `byColumns`), and an n x n
// x n tensor of zeros made and summed into the image (n^3 floats: 256 MB at
// n = 400, 2 GB at 800).
std::string ispShrinkingGrows(int64_t k, bool byColumns);

// Flow, RAFT: "pair" [1, 6, rows, cols] -> "flow" = (channel 3 - channel 0,
// channel 4 - channel 1): the second image's first two channels minus the
// first image's.
std::string flowDifference(int64_t rows = kOpen, int64_t cols = kOpen);
// Flow, IRR-PWC: "forward" as flowDifference, then "backward" = (channel 1 -
// channel 4, channel 2 - channel 5): the first image's second and third
// channels minus the second image's.
std::string flowPairDifference(int64_t rows = kOpen, int64_t cols = kOpen);
// A RAFT network whose flow has half the rows it should have.
std::string flowHalfRows();
// A flow network with the input `shape` and `outputs` outputs, each the
// input itself; `elementType` of the input and outputs.
std::string flowShaped(const std::vector<int64_t>& shape, int outputs = 1, int elementType = 1);

} // namespace ortmodels
