// Small ONNX models whose structure lies, each made with the fixture writer:
// the damaged networks that OpenCV's reader trusts (some take the process
// down with it: an empty weight matrix divides by zero, a tensor attribute
// becomes a weight), for the tests of the model check and of the loaders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostilemodels {

struct Case {
    std::string name;
    std::string bytes;
    std::string reason; // a text of the check's reason for refusing it
};

// Every hostile model, each a few hundred bytes.
std::vector<Case> all();
// Models that a reader takes when nothing checks them, and that then read a
// file outside the model, run for as many turns as they say, or make
// gigabytes from constants while the model loads. Each passes its input
// "image" [1, channels, rows, cols] on to "result", shifted by what its
// hostile part makes, so that the learned ISP (3 channels) and the optical
// flow (6) take it. The outside file they name is kOutsideFile, in the
// working folder.
std::vector<Case> loadTime(int channels);
extern const char* const kOutsideFile;

// Models that pass a check of their structure and then take a reader down,
// or make it take gigabytes or minutes, as it loads them: ArgMax, ArgMin,
// Equal, Greater and Less of a weight beside a Relu (OpenCV's reader ends
// the process on them), a weight given twice under one name and a Constant
// of two values (each reader takes another: one of them 12 GB of zeros),
// the Shape of a 32768 x 32768 input made into zeros, a shape of 16 M
// dimensions (as an input and as a value description), 64 MB of empty nodes
// and 48,000 If nodes. `reason` is what the check says, empty for those it
// passes (their trial refuses them).
std::vector<Case> readerTraps();

// `count` If nodes beside a Relu of "x" [1, 4], each passing x on in both
// its branches (three nodes each, with its branches).
std::string ifNodes(int count);

// The two of readerTraps whose readers each take another of two values: a
// weight given twice under one name and a Constant with `value_ints` before
// its `value`, each adding to its input "x" (of `input`) the zeros of `huge`
// or of 1 x channels x 1 x 1. OpenCV's reader takes `huge`.
std::string doubledWeight(const std::vector<int64_t>& huge, const std::vector<int64_t>& input = { 1, 3, 4, 4 });
std::string twoValueConstant(const std::vector<int64_t>& huge, const std::vector<int64_t>& input = { 1, 3, 4, 4 });

// Models whose cost grows with the rows and columns their "image" (1 x
// `channels` x rows x cols, the size open) is given, as the learned ISP and
// the flow take them: a 1 x 1 convolution to `wide` channels whose mean is
// added to the image (`wide` 2048 for 3 channels: 25 KB that take 15 GB on
// a 1920 x 960 picture and 8 MB on one of 32 x 32); and a well-formed
// pyramid (five 2 x 2 pools, then a 3 x 3 convolution) that cannot run on
// fewer than 96 rows or columns and gives 1/32 of each of them less 2.
std::string wideConvolution(int channels, int64_t wide);
std::string pyramid(int channels);

// A model of that shape that passes the check and its trial (which runs it
// on zeros, at any size, in a moment) and whose run on a picture of values
// of a half and more takes minutes: `steps` products of matrices of `side` x
// `side`, a side the picture's largest value sets (0 for zeros: a cost that
// a trial at the picture's own size does not see).
std::string slowNetwork(int channels, int64_t side, int steps);

// The one a loader test writes in place of a tracking network: a Gemm whose
// weight matrix has no rows (OpenCV's reader divides by zero on it).
std::string emptyWeights();

} // namespace hostilemodels
