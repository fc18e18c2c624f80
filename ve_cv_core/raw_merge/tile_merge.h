#pragma once
// The tile merge of an equally exposed RAW burst as the render worker calls
// it. The pipeline's own entry points (v1121_merge_8x8, its _argv form and
// its _metadata record) are declared in the generated header
// "ve_cv_core/raw_merge/v1121_merge_8x8.h".

#include <opencv2/core/mat.hpp>

#include <vector>

namespace rawmerge {

// Merges frames (single-channel 16-bit mosaics of one size) around frame
// refIdx with the DNG noise model (scale, offset) into one mosaic of the same
// size. Returns the pipeline's code: 0 on success, a negative runtime error
// code otherwise (also for frames of other types or sizes), in which case `out`
// is left as it was.
int mergeBurstTiles(const std::vector<cv::Mat>& frames, int refIdx, float noiseScale, float noiseOffset, cv::Mat& out);

// Sets the number of threads of the pipeline's thread pool (0: one per core).
void setTileMergeThreads(int threads);

} // namespace rawmerge
