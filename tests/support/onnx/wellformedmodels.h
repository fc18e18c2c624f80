// Small well-formed ONNX models of the operators and format fields the
// readers take, for the tests that the model check and the model trial turn
// none of them away. Each passes its input "image" [1, 3, rows, cols] on to
// "result" shifted by one number, the sum of what a node (or a few) makes
// from constants, so that the learned ISP takes it and a test can compare
// the result with `shift`.
#pragma once

#include <string>
#include <vector>

namespace wellformedmodels {

struct Model {
    std::string name;
    std::string bytes;
    float shift = 0.f; // result - image, everywhere
};

std::vector<Model> all();

} // namespace wellformedmodels
