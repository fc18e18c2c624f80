// Tiny TorchScript networks for the deep-learning tests, built and serialised
// by libtorch itself. Each takes [1, 3, rows, cols] floats and (unless named
// otherwise) returns [1, rows, cols, 3], as the image back ends expect.
#pragma once

#include <string>

namespace tinymodels {

std::string identity(); // returns its input
std::string gain(double factor); // returns factor * input
std::string throwing(); // fails inside forward on every input
std::string halfSize(); // returns every second row only
std::string integerResult(); // returns the input as 32-bit integers

// Writes `bytes` to `path`; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);

} // namespace tinymodels
