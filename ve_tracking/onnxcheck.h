// A check of ONNX model bytes before OpenCV's reader sees them. OpenCV trusts
// the model's structure (a node without outputs, a weight whose shape does
// not match its data, an input that nothing defines) and crashes the process
// on a damaged file where no exception could be caught; this check refuses
// such files with a reason instead. It parses the protobuf message and checks
// the graph: nodes with an operator, the inputs each operator needs, every
// input defined before it is used, unique outputs, attributes whose value
// matches their type, weights whose declared shape matches their data, named
// graph inputs and outputs, no data outside the file. It reads the whole
// format (a field it does not know is refused), walks the bodies of the
// model's own functions, and refuses what the networks do not use and a
// reader could not bound: sparse tensors, training steps, Loop and Scan,
// more nodes than a network has, and tensors made from constants (which
// OpenCV computes while it loads) of more elements than a network makes.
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
