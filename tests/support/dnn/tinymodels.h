// Tiny TorchScript networks for the deep-learning tests, built and serialised
// by libtorch itself. Each takes [1, 3, rows, cols] floats and (unless named
// otherwise) returns [1, rows, cols, 3], as the image back ends expect.
#pragma once

#include <string>
#include <vector>

namespace tinymodels {

std::string identity(); // returns its input
std::string gain(double factor); // returns factor * input
std::string throwing(); // fails inside forward on every input
std::string halfSize(); // returns every second row only
std::string integerResult(); // returns the input as 32-bit integers
// A 3 x 3 convolution with padding 1: `weights` [3 out][3 in][3][3], `bias` 3.
std::string convolution(const std::vector<float>& weights, const std::vector<float>& bias);

// Flow networks: each takes [1, 6, rows, cols] (two stacked images) and
// returns planar flows [1, 2, rows, cols].
std::string flowConstant(double dx, double dy); // RAFT: (dx, dy) everywhere
std::string flowFirstChannels(); // RAFT: channels 0 and 1 of its input
std::string flowPair(double fx, double fy, double bx, double by); // IRR-PWC: tuple of two constant flows
std::string flowThrowsOnSecondCall(); // RAFT: (1, 1), then fails on every later call
// RAFT: (channel 3 - channel 0, channel 4 - channel 1).
std::string flowDifference();
// IRR-PWC: forward as flowDifference, backward (channel 1 - channel 4,
// channel 2 - channel 5).
std::string flowPairDifference();

// Writes `bytes` to `path`; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);

} // namespace tinymodels
