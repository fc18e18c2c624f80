// A check of ONNX model bytes before OpenCV's reader sees them. OpenCV trusts
// the model's structure (a node without outputs, a weight whose shape does
// not match its data, an input that nothing defines) and crashes the process
// on a damaged file where no exception could be caught; this check refuses
// such files with a reason instead. It parses the protobuf message and checks
// the graph: nodes with an operator, the inputs each operator needs, every
// input defined before it is used, unique outputs, attributes whose value
// matches their type, weights whose declared shape matches their data, named
// graph inputs and outputs, no data outside the file.
#pragma once

#include <cstddef>
#include <string>

namespace velmor {
namespace sotTracker {

// Largest model file accepted (the tracking networks are a few tens of MB).
constexpr size_t kMaxOnnxModelBytes = size_t(256) << 20;

// True when `data` holds a model OpenCV can be given; otherwise false with a
// one-line reason.
bool checkOnnxModel(const void* data, size_t size, std::string& reason);

} // namespace sotTracker
} // namespace velmor
