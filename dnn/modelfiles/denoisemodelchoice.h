// Which of the two denoise networks an image runs on. The model initializer
// makes only the handle this rule names and the render passes pick the handle
// by the same rule, so the handle a pass uses is never the one left null.
#pragma once

namespace velmor {

// Widest lens image the small denoise network is made for.
constexpr int kSmallDenoiseMaxWidth = 3840;

// The lens image a denoise pass works on and asks the initializer for: the
// input halved along the split axis for side-by-side (layout 1) and
// top-bottom (layout 2) inputs, the whole input otherwise.
void denoiseLensSize(int width, int height, int layout, int& lensWidth, int& lensHeight);

// True when a lens image of this size runs on the big network: wider than
// kSmallDenoiseMaxWidth. The height plays no part.
bool useBigDenoiseModel(int lensWidth, int lensHeight);

} // namespace velmor
