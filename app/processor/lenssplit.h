#pragma once
// How the uploaded source frames are cut into one image per lens in the
// render worker's input ring: the rectangles by source layout, camera type and
// the two VR180 switches, and their draw with the plain-copy engine.

#include <functional>
#include <vector>

#include <opencv2/core/matx.hpp>

namespace velmor {
class FrameBuffer;
class RawEngine;
class RingFrameBuffer;
class Texture;
} // namespace velmor

struct LensSplitDraw {
    int tag = 0; // input ring key: lens 0 under tag 0, lens 1 under tag 1
    int stream = 0; // which uploaded stream the draw takes
    float x = 0.0f, y = 0.0f, width = 1.0f, height = 1.0f; // texture rectangle, y from the top
};

// Source layouts: 0 one image per stream, 1 side by side, 2 top and bottom.
// `stitched`: the frames are already one equirectangular picture. `streams`
// is how many uploaded streams exist.
std::vector<LensSplitDraw> lensSplitLayout(bool stitched, int sourceLayout, int cameraType, int lensCount,
    int streams, bool vr180Enable, bool vr180Reversed);

// Draws every rectangle of `draws` from `streams[stream]` into `ring` under its
// tag. False when a draw failed or refers to a missing stream (logged).
bool drawLensSplit(velmor::RawEngine& engine, const std::vector<velmor::Texture>& streams,
    velmor::RingFrameBuffer& ring, const std::vector<LensSplitDraw>& draws);

// The same rectangles, each drawn by `draw` from stream `stream` into the
// ring's target for its tag through the texture matrix of its rectangle (the
// identity for a whole stream). False when a draw failed or refers to a stream
// at or beyond `streams` (logged).
using LensSplitDrawFn = std::function<bool(int stream, velmor::FrameBuffer target, const cv::Matx44f& matrix)>;
bool drawLensSplit(const LensSplitDrawFn& draw, int streams, velmor::RingFrameBuffer& ring,
    const std::vector<LensSplitDraw>& draws);
