// Random-weight stand-ins of realistic size for the tracking networks (small
// convolution stacks with the trained models' tensor names and shapes), written
// with the tests' ONNX writer. Shared by the tracking benchmarks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace standin {

// Gaussian values of the given spread (a fixed seed: the same stand-ins every run).
std::vector<float> randomValues(size_t n, float spread);
std::string templateNet();
std::string searchNet();
std::string classifierNet();
std::string detectorNet();

} // namespace standin
