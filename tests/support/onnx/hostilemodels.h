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

// A model of that shape that passes the check and its trial (which runs it
// on a small image) and whose run on an image of `side` x `side` takes
// minutes: `steps` convolutions of the image with a 5 x 5 kernel.
std::string slowNetwork(int channels, int64_t side, int steps);

// The one a loader test writes in place of a tracking network: a Gemm whose
// weight matrix has no rows (OpenCV's reader divides by zero on it).
std::string emptyWeights();

} // namespace hostilemodels
