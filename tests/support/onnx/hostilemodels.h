// Small ONNX models whose structure lies, each made with the fixture writer:
// the damaged networks that OpenCV's reader trusts (some take the process
// down with it: an empty weight matrix divides by zero, a tensor attribute
// becomes a weight), for the tests of the model check and of the loaders.
#pragma once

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
// The one a loader test writes in place of a tracking network: a Gemm whose
// weight matrix has no rows (OpenCV's reader divides by zero on it).
std::string emptyWeights();

} // namespace hostilemodels
