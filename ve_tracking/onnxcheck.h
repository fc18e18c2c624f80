// The in-process check of ONNX model bytes before any reader sees them. It
// decides only what it can decide cheaply and exactly, walking the protobuf
// wire format without building a message (time and memory in proportion to
// the file, nothing copied): the file's size; a well-formed encoding; the
// number of nodes (subgraphs and functions included), of values and of the
// dimensions of each shape, counted before anything is parsed; subgraphs
// nested no deeper than a network's; every operator's domain imported by the
// model or one of its own functions; and none of what the networks do not
// use and a reader could not bound: data outside the file, sparse tensors,
// training steps, Loop and Scan. Fields it does not know (those of a newer
// format version) are skipped, not refused.
//
// Whether a reader takes the model, and at what cost, is not guessed here: a
// model that passes is tried in a process of its own first (modeltrial.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
namespace sotTracker {

// Largest model file accepted (the tracking networks are a few tens of MB).
constexpr size_t kMaxOnnxModelBytes = size_t(256) << 20;

// The bounds counted on the wire.
constexpr int64_t kMaxOnnxNodes = 50000; // the largest network has some thousands
constexpr int64_t kMaxOnnxValues = 200000; // weights, constants, value descriptions, attributes
constexpr int64_t kMaxOnnxShapeDims = 32; // dimensions of one shape or tensor
constexpr int kMaxOnnxGraphDepth = 4; // subgraphs within subgraphs

// True when `data` holds a model a reader may be given (to try it);
// otherwise false with a one-line reason.
bool checkOnnxModel(const void* data, size_t size, std::string& reason);

// A graph input of the main graph that is no weight: its name, element type
// (the format's code) and dimensions (-1 for an open one).
struct DeclaredInput {
    std::string name;
    int elementType = 0;
    std::vector<int64_t> dims;
};

// The main graph's inputs that are not weights, in their order, read from
// bytes that passed checkOnnxModel.
std::vector<DeclaredInput> declaredInputs(const void* data, size_t size);

} // namespace sotTracker
} // namespace velmor
