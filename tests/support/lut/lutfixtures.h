#pragma once
// Small LUT tables for fixtures (the files are written by the studio's own
// encoders) and the CPU lookups the GPU results are checked against. Files go
// into a vetest::camerafile::TempDir.
#include <string>
#include <vector>

namespace vetest {

// A smooth, clearly non-identity 3-D table of size n (red index fastest, as
// in .cube files): every output depends on all three inputs, values in 0..1.
std::vector<float> makeTestTable3D(int n);
// A 1-D table of size n with a different curve per channel, values in 0..1.
std::vector<float> makeTestTable1D(int n);

// Trilinear lookup of an RGB colour (0..1, clamped) in a 3-D table laid out
// as .cube files list it. Returns RGB.
void lookup3D(const std::vector<float>& table, int n, const float rgb[3], float out[3]);
// Linear lookup of each channel in its own column of a 1-D table.
void lookup1D(const std::vector<float>& table, int n, const float rgb[3], float out[3]);

} // namespace vetest
