/*
 * Packs a burst of OpenCV mosaics into one contiguous buffer, runs the Halide tile merge on it and
 * copies the result into the caller's matrix. Inputs and output pass through private buffers, so a
 * failed run never reaches the destination.
 */
#include "ve_cv_core/raw_merge/tile_merge.h"

#include "base/velog.h"
#include "ve_cv_core/raw_merge/v1121_merge_8x8.h"

#include <HalideRuntime.h>

#include <cstring>

namespace rawmerge {

int mergeBurstTiles(const std::vector<cv::Mat>& frames, int refIdx, float noiseScale, float noiseOffset, cv::Mat& out)
{
    if (frames.empty() || frames[0].empty() || frames[0].type() != CV_16UC1) {
        logE("TileMerge", "mergeBurstTiles", __LINE__, "the burst holds no 16-bit mosaic");
        return halide_error_code_bad_type;
    }
    const int w = frames[0].cols, h = frames[0].rows, n = int(frames.size());
    // The packed burst has a single width, height and sample type for all frames, so one mismatch
    // rejects the whole burst.
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].type() != CV_16UC1 || frames[i].cols != w || frames[i].rows != h) {
            logE("TileMerge", "mergeBurstTiles", __LINE__, "frame %zu differs from frame 0 (%dx%d, 16-bit)", i, w, h);
            return halide_error_code_bad_dimensions;
        }
    }
    const size_t plane = size_t(w) * size_t(h);
    std::vector<uint16_t> burst;
    std::vector<uint16_t> merged;
    try {
        burst.resize(plane * size_t(n));
        merged.resize(plane);
    } catch (const std::bad_alloc&) {
        logE("TileMerge", "mergeBurstTiles", __LINE__, "no memory for a burst of %d frames of %dx%d", n, w, h);
        return halide_error_code_out_of_memory;
    }
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < h; ++r) {
            // Matrix rows may be padded, while the packed planes have no gaps, so the copy goes
            // row by row.
            std::memcpy(burst.data() + size_t(i) * plane + size_t(r) * size_t(w), frames[size_t(i)].ptr<uint16_t>(r),
                size_t(w) * sizeof(uint16_t));
        }
    }
    // Each entry is minimum, extent, stride and flags, with strides counted in samples. Sample (x,
    // y) of frame i therefore lies at x + y * w + i * plane.
    halide_dimension_t inDims[3] = { { 0, w, 1, 0 }, { 0, h, w, 0 }, { 0, n, int32_t(plane), 0 } };
    halide_dimension_t outDims[2] = { { 0, w, 1, 0 }, { 0, h, w, 0 } };
    halide_buffer_t input {};
    input.host = reinterpret_cast<uint8_t*>(burst.data());
    input.type = halide_type_t(halide_type_uint, 16, 1);
    input.dimensions = 3;
    input.dim = inDims;
    halide_buffer_t output {};
    output.host = reinterpret_cast<uint8_t*>(merged.data());
    output.type = halide_type_t(halide_type_uint, 16, 1);
    output.dimensions = 2;
    output.dim = outDims;
    // 65535 is the white scale that samples are divided by and the result multiplied by. The
    // factor 32 is multiplied by the squared frame count inside the pipeline, giving 512 for four
    // frames.
    const int code = v1121_merge_8x8(&input, refIdx, 65535.0f, noiseScale, noiseOffset, 32.0f, &output);
    if (code != 0) {
        logE("TileMerge", "mergeBurstTiles", __LINE__, "tile merge of %d frames of %dx%d failed with code %d", n, w, h,
            code);
        return code;
    }
    // Allocated only after the merge succeeded; the frames were copied earlier, so reusing one of
    // their matrices as the destination does not disturb the input.
    out.create(h, w, CV_16UC1);
    for (int r = 0; r < h; ++r) {
        std::memcpy(out.ptr<uint16_t>(r), merged.data() + size_t(r) * size_t(w), size_t(w) * sizeof(uint16_t));
    }
    return 0;
}

void setTileMergeThreads(int threads)
{
    // The setting belongs to the Halide runtime's shared pool, not to a single merge call.
    halide_set_num_threads(threads);
}

} // namespace rawmerge
