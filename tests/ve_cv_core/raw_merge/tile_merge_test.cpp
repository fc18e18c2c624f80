// The tile merge of an equally exposed burst against ground truth: a known
// scene rendered to shifted noisy frames and merged back; the entry's
// argument checks, bounds query and runtime error codes.

#include "rawburst/rawburst.h"
#include "ve_cv_core/raw_merge/tile_merge.h"
#include "ve_cv_core/raw_merge/v1121_merge_8x8.h"
#include "ve_cv_core/raw_merge/v1121_merge_8x8_offsets.h"

#include <HalideRuntime.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects what the runtime reports instead of printing it.
std::vector<std::string>& runtimeErrors()
{
    // A function-local static gives the plain function pointer below a place to store messages.
    // The list outlives each test, so a user of it has to clear it first.
    static std::vector<std::string> errors;
    return errors;
}
void captureError(void*, const char* msg)
{
    // The message is copied into a std::string, so it stays readable after the runtime has
    // released its own text. Returning normally lets the failing call go on and hand back its
    // error code, which the tests compare.
    runtimeErrors().push_back(msg);
}

// A burst in one dense allocation described as p0, and a 16-bit output.
struct Buffers {
    // Backing stores of the two descriptors. Both vectors are sized once in the constructor and
    // must not grow afterwards, because in.host and out.host point into them.
    std::vector<uint16_t> burst;
    std::vector<uint16_t> merged;
    // The descriptors hold pointers to these arrays, so a test that edits inDims or outDims
    // changes what the next call sees. The same pointers tie a descriptor to this very object,
    // hence the helpers take it by reference.
    halide_dimension_t inDims[3] {};
    halide_dimension_t outDims[2] {};
    halide_buffer_t in {};
    halide_buffer_t out {};

    // A negative outW or outH means the frame's own size, and outX and outY place the output in
    // frame coordinates. The burst must hold at least one frame, and all frames must have the size
    // of the first, which alone sets w and h.
    Buffers(const std::vector<cv::Mat>& frames, int outW = -1, int outH = -1, int outX = 0, int outY = 0)
    {
        const int w = frames[0].cols, h = frames[0].rows, n = int(frames.size());
        outW = outW < 0 ? w : outW;
        outH = outH < 0 ? h : outH;
        burst.resize(size_t(w) * h * n);
        for (int i = 0; i < n; ++i) {
            for (int r = 0; r < h; ++r) {
                // Copied row by row because the rows of a cv::Mat may be padded or belong to a
                // larger image, while the burst has no gaps. With 96 x 64 frames, row 2 of frame 1
                // starts at sample (1 * 64 + 2) * 96 = 6336.
                std::memcpy(&burst[(size_t(i) * h + r) * w], frames[size_t(i)].ptr<uint16_t>(r), size_t(w) * 2);
            }
        }
        // The fill value marks samples that no call has written, which the bounds query test
        // relies on. At least one element is allocated so that data() has storage behind it even
        // for an empty extent.
        merged.assign(size_t(std::max(outW, 1)) * std::max(outH, 1), 0xABCD);
        // Each entry is minimum, extent, stride and flags, with strides counted in samples and not
        // in bytes. The frame index is the outermost dimension, so consecutive frames lie w * h
        // samples apart.
        inDims[0] = { 0, w, 1, 0 };
        inDims[1] = { 0, h, w, 0 };
        inDims[2] = { 0, n, w * h, 0 };
        // The minimum is the coordinate of the first stored sample: merged[0] is the output at
        // (outX, outY), not at (0, 0).
        outDims[0] = { outX, outW, 1, 0 };
        outDims[1] = { outY, outH, outW, 0 };
        in.host = reinterpret_cast<uint8_t*>(burst.data());
        in.type = halide_type_t(halide_type_uint, 16, 1);
        in.dimensions = 3;
        in.dim = inDims;
        out.host = reinterpret_cast<uint8_t*>(merged.data());
        out.type = halide_type_t(halide_type_uint, 16, 1);
        out.dimensions = 2;
        out.dim = outDims;
    }
    // Returns the runtime's code, 0 on success. The white level is fixed at 65535, the top of the
    // 16-bit range; scale and offset are the noise model.
    int run(int ref, float scale, float offset, float factor = 32.0f)
    {
        return v1121_merge_8x8(&in, ref, 65535.0f, scale, offset, factor, &out);
    }
    cv::Mat result() const
    {
        // The inner Mat only wraps the vector, and needs the const_cast because its constructor
        // takes a mutable pointer. The clone makes the result independent of this object and of
        // later runs. Rows are assumed dense, as the constructor lays them out.
        return cv::Mat(outDims[1].extent, outDims[0].extent, CV_16UC1, const_cast<uint16_t*>(merged.data())).clone();
    }
};

class TileMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages of an earlier test would otherwise be counted in this one.
        runtimeErrors().clear();
        halide_set_error_handler(captureError);
    }
    // The handler is global to the process, so captureError must not stay installed for tests
    // outside this fixture.
    void TearDown() override { halide_set_error_handler(nullptr); }
};

// Scale and offset of the noise model. The same pair renders the frames and is passed to the
// merge, so the model fits the noise that is really there.
const vetest::SensorNoise kNoise { 2.0e-4, 4.0e-6 };

// Shifts in raw pixels, one per frame, with the unmoved reference first. All are even, so that
// half of each is still a whole number: the offset test expects (4, -3) for (8, -6).
const std::vector<cv::Point> kShifts8
    = { { 0, 0 }, { 8, -6 }, { -16, 4 }, { 2, 16 }, { -6, -14 }, { 12, 10 }, { -2, 0 }, { 16, -16 } };

} // namespace

// The measured factor with this burst is 2.58 (ideal sqrt(8) = 2.83).
TEST_F(TileMerge, EightShiftedNoisyFramesMergeBackNearTheCleanScene)
{
    const vetest::EqualBurst b = vetest::equalExposureBurst(384, 256, kShifts8, kNoise, 11);
    Buffers buf(b.frames);
    ASSERT_EQ(buf.run(0, b.records[0].noiseScale, b.records[0].noiseOffset), 0);
    const cv::Mat merged = buf.result();
    // Wider than the largest shift of 16, so the comparison leaves out the rim where a shifted
    // frame has no matching scene content.
    const int border = 24;
    const double refErr = vetest::rmsDifference(b.frames[0], b.clean, border);
    const double mergedErr = vetest::rmsDifference(merged, b.clean, border);
    const double factor = refErr / mergedErr;
    std::printf("reference RMS %.1f, merged RMS %.1f, noise reduced %.2fx (ideal %.2f)\n", refErr, mergedErr, factor,
        std::sqrt(8.0));
    EXPECT_GT(factor, 2.4);
    // Averaging N frames of independent noise lowers the RMS error by at most sqrt(N). A factor
    // above 2.83 * 1.05 = 2.97 would therefore point to a wrong measurement or to smoothing, not
    // to a better merge.
    EXPECT_LT(factor, std::sqrt(8.0) * 1.05);
    // The wrapper the render worker calls gives the same mosaic.
    cv::Mat viaWrapper;
    // The wrapper takes the separate frames and an empty Mat, while the direct call above got a
    // packed burst. A maximum difference of 0 demands equality in every sample.
    ASSERT_EQ(rawmerge::mergeBurstTiles(b.frames, 0, kNoise.scale, kNoise.offset, viaWrapper), 0);
    EXPECT_EQ(cv::norm(viaWrapper, merged, cv::NORM_INF), 0.0);
}

namespace {

// Offsets(tx, ty, n, c) of every merge tile of a w x h output.
std::vector<int32_t> tileOffsets(Buffers& buf, int w, int h, int n, vetest::SensorNoise noise, int& tilesX, int& tilesY)
{
    // Tiles advance by 8 raw pixels, and two more are added per axis: 768 x 512 gives 98 x 66
    // tiles. The counts go back to the caller, who needs them to index the result.
    tilesX = w / 8 + 2;
    tilesY = h / 8 + 2;
    // The fill is neither zero nor a plausible offset, so an entry left unwritten fails the
    // comparisons of both callers.
    std::vector<int32_t> offsets(size_t(tilesX) * tilesY * n * 2, 12345);
    // Dense planar order with tx running fastest, then ty, frame and component. Entry (tx, ty, f,
    // c) is at ((c * n + f) * tilesY + ty) * tilesX + tx.
    halide_dimension_t dims[4] = { { 0, tilesX, 1, 0 }, { 0, tilesY, tilesX, 0 }, { 0, n, tilesX * tilesY, 0 },
        { 0, 2, tilesX * tilesY * n, 0 } };
    halide_buffer_t ob {};
    ob.host = reinterpret_cast<uint8_t*>(offsets.data());
    ob.type = halide_type_t(halide_type_int, 32, 1);
    ob.dimensions = 4;
    ob.dim = dims;
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so cannot be used
    // in a function that returns one. The reference is always frame 0 here.
    EXPECT_EQ(v1121_merge_8x8_offsets(&buf.in, 0, 65535.0f, float(noise.scale), float(noise.offset), 32.0f, &ob), 0);
    return offsets;
}

} // namespace

// Tiles at least 64 raw pixels inside the frame: nearer the border the coarse
// levels see mirrored content, which differs between shifted frames.
TEST_F(TileMerge, RecoveredTileOffsetsEqualTheKnownShifts)
{
    // Here edge counts tiles, not pixels: 8 tiles of 8 raw pixels make the 64 pixel margin.
    const int w = 768, h = 512, n = 8, edge = 8;
    struct Case {
        vetest::SensorNoise noise;
        double exactShare; // share of interior tiles that must be exact
    };
    const Case cases[] = {
        { { 5.0e-5, 1.0e-6 }, 1.0 }, { kNoise, 0.999 }, // a few low-contrast tiles miss by a pixel under this noise
    };
    for (const Case& c : cases) {
        const vetest::EqualBurst b = vetest::equalExposureBurst(w, h, kShifts8, c.noise, 12);
        Buffers buf(b.frames);
        int tilesX = 0, tilesY = 0;
        const std::vector<int32_t> offsets = tileOffsets(buf, w, h, n, c.noise, tilesX, tilesY);
        int checked = 0, exact = 0;
        for (int f = 0; f < n; ++f) {
            for (int ty = edge; ty < tilesY - edge; ++ty) {
                for (int tx = edge; tx < tilesX - edge; ++tx) {
                    const int ox = offsets[((size_t(f) * tilesY + ty) * tilesX + tx)];
                    // All x components come before all y components, so the y plane of frame f is
                    // plane n + f: with 8 frames, frame 2 has its x in plane 2 and its y in plane
                    // 10.
                    const int oy = offsets[((size_t(n + f) * tilesY + ty) * tilesX + tx)];
                    ++checked;
                    // Offsets count steps of two raw pixels, hence the halved shift. A tile counts
                    // only if both components match, and frame 0 is included with an expected (0,
                    // 0).
                    exact += ox == kShifts8[size_t(f)].x / 2 && oy == kShifts8[size_t(f)].y / 2;
                }
            }
        }
        std::printf("noise %.1e: %d of %d interior tile offsets exact\n", c.noise.scale, exact, checked);
        // The interior is 82 x 50 tiles, so 8 frames give 32800 checks. A share of 0.999 asks for
        // 32767.2 of them, which tolerates 32 misses; a share of 1.0 tolerates none.
        EXPECT_GE(double(exact), c.exactShare * checked) << "noise scale " << c.noise.scale;
    }
}

// Identical textured frames: every tile of every frame, the border tiles
// included (both frames mirror alike), is displaced by (0, 0).
TEST_F(TileMerge, IdenticalFramesHaveNoDisplacement)
{
    const vetest::EqualBurst b = vetest::equalExposureBurst(256, 192, { { 0, 0 } }, kNoise, 20);
    // The three Mats share one set of pixels, noise included, so a zero displacement matches
    // exactly. Buffers then copies them into three separate planes.
    Buffers buf(std::vector<cv::Mat>(3, b.frames[0]));
    int tilesX = 0, tilesY = 0;
    const std::vector<int32_t> offsets = tileOffsets(buf, 256, 192, 3, kNoise, tilesX, tilesY);
    // The count covers both components of 34 x 26 tiles in 3 frames, 5304 entries, and also fails
    // if any still holds the fill value.
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), 0), std::ptrdiff_t(offsets.size()));
}

// Identical frames give the frame back, one frame gives itself, and without a
// noise model (zero variance) the reference wins every differing coefficient.
TEST_F(TileMerge, ReferenceComesBackWhereNothingMayBeAveraged)
{
    const vetest::EqualBurst b = vetest::equalExposureBurst(200, 136, kShifts8, kNoise, 13);
    struct Case {
        const char* name;
        std::vector<cv::Mat> frames;
        float scale, offset;
    };
    const std::vector<cv::Mat> same(5, b.frames[0]);
    // The last case combines zero differences with zero modelled variance, so a weight formed from
    // the two has nothing to divide by. The third case has real differences, but no variance to
    // explain them.
    const Case cases[] = {
        { "identical frames", same, float(kNoise.scale), float(kNoise.offset) },
        { "one frame", { b.frames[0] }, float(kNoise.scale), float(kNoise.offset) },
        { "zero noise model", b.frames, 0.0f, 0.0f },
        { "identical frames, zero noise model", same, 0.0f, 0.0f },
    };
    for (const Case& c : cases) {
        Buffers buf(c.frames);
        ASSERT_EQ(buf.run(0, c.scale, c.offset), 0) << c.name;
        // The window weights sum to one up to rounding: a unit either way.
        EXPECT_LE(cv::norm(buf.result(), b.frames[0], cv::NORM_INF), 1.0) << c.name;
    }
}

// Frames of one row or a few columns: mirrored reads stay inside (an extent
// of 1 always reads position 0), and identical frames still come back.
TEST_F(TileMerge, TinyFramesMirrorInside)
{
    // The widths stay at 8 or more because narrower outputs are refused, as the argument checks
    // show. Heights have no such minimum and go down to one row.
    for (cv::Size size : { cv::Size(16, 1), cv::Size(8, 2), cv::Size(9, 3), cv::Size(8, 1) }) {
        cv::Mat f(size, CV_16UC1);
        // The upper bound is exclusive, so samples lie in 1000 to 59999 and stay clear of both
        // ends of the 16-bit range.
        cv::randu(f, 1000, 60000);
        Buffers buf(std::vector<cv::Mat>(3, f));
        ASSERT_EQ(buf.run(0, float(kNoise.scale), float(kNoise.offset)), 0) << size;
        EXPECT_LE(cv::norm(buf.result(), f, cv::NORM_INF), 1.0) << size;
    }
}

// An alternate that differs by a bright object inside one tile is rejected
// there and averaged in elsewhere.
TEST_F(TileMerge, ObjectInOneAlternateIsNotAveragedIn)
{
    // Without any motion, the frames differ only by noise and by the object painted in below.
    const std::vector<cv::Point> still(4, cv::Point(0, 0));
    vetest::EqualBurst b = vetest::equalExposureBurst(256, 192, still, kNoise, 14);
    const cv::Rect object(128, 96, 12, 12);
    // Indexing a Mat with a rectangle gives a view on the same pixels, so this paints directly
    // into the frame. It must happen before Buffers copies the burst.
    b.frames[2](object).setTo(cv::Scalar(64000));
    Buffers buf(b.frames);
    ASSERT_EQ(buf.run(0, kNoise.scale, kNoise.offset), 0);
    const cv::Mat merged = buf.result();
    cv::Mat ghost, refPatch, cleanPatch;
    // Converted to floating point because subtracting unsigned 16-bit Mats saturates at 0, which
    // would hide samples that came out too dark.
    merged(object).convertTo(ghost, CV_64F);
    b.clean(object).convertTo(cleanPatch, CV_64F);
    // Averaged in, the object would add (64000 - scene) / 4 to every sample.
    const double lift = cv::mean(ghost - cleanPatch)[0];
    std::printf("mean lift inside the object %.0f\n", lift);
    // For a scene level of 8000, plain averaging would lift the patch by (64000 - 8000) / 4 =
    // 14000, far beyond this limit.
    EXPECT_LT(std::abs(lift), 1000.0);
    // Elsewhere the four frames are averaged: the noise falls.
    const double refErr = vetest::rmsDifference(b.frames[0], b.clean, 16);
    // The measured area also contains the object, so an object that leaked into the result would
    // raise this error too.
    const double mergedErr = vetest::rmsDifference(merged, b.clean, 16);
    // Measured 1.32 (four frames: the noise term grows with N^4, so fewer
    // frames are averaged less boldly).
    EXPECT_GT(refErr / mergedErr, 1.2);
}

// With reference 2 of 4 frames, frame 0 is never read.
TEST_F(TileMerge, FrameZeroTakesNoPartWithALaterReference)
{
    const vetest::EqualBurst b
        = vetest::equalExposureBurst(160, 128, { { 0, 0 }, { 2, 2 }, { 0, 0 }, { -4, 2 } }, kNoise, 15);
    std::vector<cv::Mat> changed = b.frames;
    // The copied vector shares its pixels with b.frames. Assigning a new Mat replaces only this
    // entry, whereas writing into the old one would change both bursts and make the comparison
    // meaningless.
    changed[0] = cv::Mat(b.frames[0].size(), CV_16UC1, cv::Scalar(65535));
    Buffers first(b.frames), second(changed);
    ASSERT_EQ(first.run(2, kNoise.scale, kNoise.offset), 0);
    ASSERT_EQ(second.run(2, kNoise.scale, kNoise.offset), 0);
    // Exact equality is needed: even a small weight for the fully white frame would show as a
    // difference.
    EXPECT_EQ(cv::norm(first.result(), second.result(), cv::NORM_INF), 0.0);
    // The reference dominates: the output is near frame 2, far from frame 0.
    EXPECT_LT(vetest::rmsDifference(first.result(), b.clean, 16), vetest::rmsDifference(b.frames[2], b.clean, 16));
}

// Outputs of other widths and origins: fixed absolute tile grid, mirrored reads.
TEST_F(TileMerge, OutputRegionsOfOtherShapes)
{
    const vetest::EqualBurst b = vetest::equalExposureBurst(96, 64, { { 0, 0 }, { 0, 0 } }, kNoise, 16);
    Buffers full(b.frames);
    ASSERT_EQ(full.run(0, kNoise.scale, kNoise.offset), 0);
    const cv::Mat whole = full.result();
    struct Case {
        int w, h, x0, y0;
    };
    // All regions lie inside the 96 x 64 frame, so each can be cut from the full result. Several
    // widths are no multiple of 8, and the origins (40, 33) and (3, 1) start in the middle of a
    // tile step.
    for (const Case& c :
        { Case { 8, 64, 0, 0 }, Case { 12, 20, 16, 8 }, Case { 9, 5, 40, 33 }, Case { 50, 30, 3, 1 } }) {
        Buffers part(b.frames, c.w, c.h, c.x0, c.y0);
        ASSERT_EQ(part.run(0, kNoise.scale, kNoise.offset), 0) << c.w << "x" << c.h;
        EXPECT_EQ(cv::norm(part.result(), whole(cv::Rect(c.x0, c.y0, c.w, c.h)), cv::NORM_INF), 0.0)
            << c.w << "x" << c.h << " at " << c.x0 << "," << c.y0;
    }
    // Beyond the frames the output continues as a mirror image.
    Buffers outside(b.frames, 8, 8, 96, 0);
    ASSERT_EQ(outside.run(0, kNoise.scale, kNoise.offset), 0);
    const cv::Mat mirrored = outside.result();
    for (int x = 0; x < 8; ++x) {
        // The reflection does not repeat the edge column: column 96 + x maps to 2 * 95 - (96 + x)
        // = 94 - x, so output column 96 shows column 94.
        EXPECT_NEAR(mirrored.at<uint16_t>(3, x), whole.at<uint16_t>(3, 94 - x), 1500.0) << x;
    }
}

// The argument checks in their order, each with the runtime's code and the
// name it reports; a refused call leaves the output as it was.
TEST_F(TileMerge, ArgumentChecksReportTheRuntimeCodes)
{
    const vetest::EqualBurst b = vetest::equalExposureBurst(64, 48, { { 0, 0 }, { 2, 0 }, { 0, 2 } }, kNoise, 17);
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain function pointer. It spoils one
        // otherwise valid call, through the descriptors, the reference index or the two flags that
        // replace a descriptor by a null pointer.
        void (*mutate)(Buffers&, int& ref, bool& nullIn, bool& nullOut);
        int code;
        const char* reported;
    };
    // The number in a name is the rank of the check, and a call that breaks several rules reports
    // the first. The host null cases also set a device handle, because with neither the call would
    // be a bounds query and succeed. The span cases exceed the 2^31 - 1 limit: 2^20 frames of 64 *
    // 48 samples span about 3.2e9.
    const Case cases[] = {
        { "1 p0 null", [](Buffers&, int&, bool& ni, bool&) { ni = true; }, halide_error_code_buffer_argument_is_null,
            "p0" },
        { "2 output null", [](Buffers&, int&, bool&, bool& no) { no = true; },
            halide_error_code_buffer_argument_is_null, "merge_spatial_output" },
        { "3 output type", [](Buffers& f, int&, bool&, bool&) { f.out.type = halide_type_t(halide_type_uint, 8, 1); },
            halide_error_code_bad_type, "Output buffer merge_spatial_output" },
        { "4 output dimensions", [](Buffers& f, int&, bool&, bool&) { f.out.dimensions = 1; },
            halide_error_code_bad_dimensions, "Output buffer merge_spatial_output" },
        { "5 p0 type", [](Buffers& f, int&, bool&, bool&) { f.in.type = halide_type_t(halide_type_int, 16, 1); },
            halide_error_code_bad_type, "Input buffer p0" },
        { "6 p0 dimensions", [](Buffers& f, int&, bool&, bool&) { f.in.dimensions = 2; },
            halide_error_code_bad_dimensions, "Input buffer p0" },
        { "7 output width 7", [](Buffers& f, int&, bool&, bool&) { f.outDims[0].extent = 7; },
            halide_error_code_access_out_of_bounds, "Output buffer merge_spatial_output" },
        { "8 output height negative", [](Buffers& f, int&, bool&, bool&) { f.outDims[1].extent = -1; },
            halide_error_code_buffer_extents_negative, "Output buffer merge_spatial_output" },
        { "9 p0 x minimum 1", [](Buffers& f, int&, bool&, bool&) { f.inDims[0].min = 1; },
            halide_error_code_access_out_of_bounds, "Input buffer p0" },
        { "11 p0 y minimum 1", [](Buffers& f, int&, bool&, bool&) { f.inDims[1].min = 1; },
            halide_error_code_access_out_of_bounds, "Input buffer p0" },
        { "13 reference N", [](Buffers&, int& r, bool&, bool&) { r = 3; }, halide_error_code_access_out_of_bounds,
            "Input buffer p0" },
        { "13 reference -1", [](Buffers&, int& r, bool&, bool&) { r = -1; }, halide_error_code_access_out_of_bounds,
            "Input buffer p0" },
        // A negative frame extent never holds the reference: rule 13 reports it first.
        { "14 p0 frames negative", [](Buffers& f, int&, bool&, bool&) { f.inDims[2].extent = -2; },
            halide_error_code_access_out_of_bounds, "Input buffer p0" },
        // Likewise a negative width or height never holds the mirrored reads.
        { "10 p0 width negative", [](Buffers& f, int&, bool&, bool&) { f.inDims[0].extent = -5; },
            halide_error_code_access_out_of_bounds, "Input buffer p0" },
        { "12 p0 height negative", [](Buffers& f, int&, bool&, bool&) { f.inDims[1].extent = -5; },
            halide_error_code_access_out_of_bounds, "Input buffer p0" },
        { "9 p0 width 0", [](Buffers& f, int&, bool&, bool&) { f.inDims[0].extent = 0; },
            halide_error_code_access_out_of_bounds, "Input buffer p0" },
        { "15 output stride", [](Buffers& f, int&, bool&, bool&) { f.outDims[0].stride = 2; },
            halide_error_code_constraint_violated, "merge_spatial_output.stride.0" },
        { "16 p0 stride", [](Buffers& f, int&, bool&, bool&) { f.inDims[0].stride = 2; },
            halide_error_code_constraint_violated, "p0.stride.0" },
        { "17 output span", [](Buffers& f, int&, bool&, bool&) { f.outDims[1].stride = 1 << 30; },
            halide_error_code_buffer_allocation_too_large, "merge_spatial_output" },
        { "17 p0 span", [](Buffers& f, int&, bool&, bool&) { f.inDims[2].extent = 1 << 20; },
            halide_error_code_buffer_allocation_too_large, "p0" },
        { "17 p0 extents",
            [](Buffers& f, int&, bool&, bool&) {
                // Zero strides keep the addressed span tiny, so the span check passes and the
                // product of the extents is what fails: 65536 * 65536 is 2^32 before the frames
                // are even counted.
                f.inDims[0].extent = 1 << 16;
                f.inDims[1].extent = 1 << 16;
                f.inDims[1].stride = 0;
                f.inDims[2].stride = 0;
            },
            halide_error_code_buffer_extents_too_large, "p0" },
        { "18 output device dirty", [](Buffers& f, int&, bool&, bool&) { f.out.flags = 2; },
            halide_error_code_device_dirty_with_no_device_support, "Output buffer merge_spatial_output" },
        { "18 p0 device dirty", [](Buffers& f, int&, bool&, bool&) { f.in.flags = 2; },
            halide_error_code_device_dirty_with_no_device_support, "Input buffer p0" },
        { "19 output host null", [](Buffers& f, int&, bool&, bool&) { f.out.host = nullptr, f.out.device = 1; },
            halide_error_code_host_is_null, "Output buffer merge_spatial_output" },
        { "19 p0 host null", [](Buffers& f, int&, bool&, bool&) { f.in.host = nullptr, f.in.device = 1; },
            halide_error_code_host_is_null, "Input buffer p0" },
    };
    for (const Case& c : cases) {
        // Built anew for each case, since the mutation damages the descriptors.
        Buffers f(b.frames);
        int ref = 0;
        bool nullIn = false, nullOut = false;
        c.mutate(f, ref, nullIn, nullOut);
        const std::vector<uint16_t> before = f.merged;
        // Cleared per case so that exactly one message can be demanded: a refused call must stop
        // at its first failed check.
        runtimeErrors().clear();
        // Called directly because run() always passes the addresses of both descriptors and cannot
        // pass a null pointer.
        const int code = v1121_merge_8x8(nullIn ? nullptr : &f.in, ref, 65535.0f, float(kNoise.scale),
            float(kNoise.offset), 32.0f, nullOut ? nullptr : &f.out);
        EXPECT_EQ(code, c.code) << c.name;
        // Fatal on purpose, as the next line reads element 0.
        ASSERT_EQ(runtimeErrors().size(), 1u) << c.name;
        EXPECT_NE(runtimeErrors()[0].find(c.reported), std::string::npos) << c.name << ": " << runtimeErrors()[0];
        EXPECT_TRUE(f.merged == before) << c.name << ": the output was written";
    }
}

// A descriptor without host pointer and device handle is filled in instead of computed.
TEST_F(TileMerge, BoundsQueryReportsTheRegionsUsed)
{
    const std::vector<cv::Mat> frames(4, cv::Mat(40, 48, CV_16UC1, cv::Scalar(1000)));
    {
        Buffers f(frames, 5, 7, 10, 3);
        // The device handle is already zero, so clearing the host pointer is enough to turn the
        // call into a query.
        f.out.host = nullptr;
        EXPECT_EQ(f.run(0, 1e-4f, 1e-6f), 0);
        // The width of 5 is raised to the minimum of 8 while the right end stays fixed: the
        // request covers columns 10 to 14, the answer 7 to 14. The row stride follows the new
        // width.
        EXPECT_EQ(f.outDims[0].min, 10 + 5 - 8);
        EXPECT_EQ(f.outDims[0].extent, 8);
        EXPECT_EQ(f.outDims[0].stride, 1);
        EXPECT_EQ(f.outDims[1].min, 3);
        EXPECT_EQ(f.outDims[1].extent, 7);
        EXPECT_EQ(f.outDims[1].stride, 8);
        EXPECT_TRUE(std::all_of(f.merged.begin(), f.merged.end(), [](uint16_t v) { return v == 0xABCD; }));
    }
    struct Case {
        int ref;
        int frameMin, frameExtent;
    };
    // With reference 0 all four frames are needed. With a later reference the range starts at
    // frame 1, which agrees with the test that frame 0 is then never read.
    for (const Case& c : { Case { 0, 0, 4 }, Case { 2, 1, 3 }, Case { 3, 1, 3 } }) {
        Buffers f(frames);
        // Only the input is a query here. The output has valid memory, yet nothing may be computed
        // into it.
        f.in.host = nullptr;
        EXPECT_EQ(f.run(c.ref, 1e-4f, 1e-6f), 0) << c.ref;
        EXPECT_EQ(f.inDims[0].min, 0);
        // The mirrored reads never leave the frame, so the answer is its exact size, without a
        // margin for tiles or shifts.
        EXPECT_EQ(f.inDims[0].extent, 48);
        EXPECT_EQ(f.inDims[1].min, 0);
        EXPECT_EQ(f.inDims[1].extent, 40);
        EXPECT_EQ(f.inDims[1].stride, 48);
        EXPECT_EQ(f.inDims[2].min, c.frameMin) << c.ref;
        EXPECT_EQ(f.inDims[2].extent, c.frameExtent) << c.ref;
        EXPECT_EQ(f.inDims[2].stride, 48 * 40);
        EXPECT_TRUE(std::all_of(f.merged.begin(), f.merged.end(), [](uint16_t v) { return v == 0xABCD; }));
    }
}

TEST_F(TileMerge, ArgvEntryAndDescriptionRecord)
{
    const vetest::EqualBurst b = vetest::equalExposureBurst(64, 48, { { 0, 0 }, { 2, 2 } }, kNoise, 18);
    Buffers direct(b.frames), viaArgv(b.frames);
    ASSERT_EQ(direct.run(0, float(kNoise.scale), float(kNoise.offset)), 0);
    int32_t ref = 0;
    float white = 65535.0f, scale = float(kNoise.scale), offset = float(kNoise.offset), factor = 32.0f;
    // Buffers are passed as descriptor pointers and scalars by address, in the order of the
    // description record. The variables must have exactly the types listed there, because void
    // pointers carry no type to check.
    void* args[7] = { &viaArgv.in, &ref, &white, &scale, &offset, &factor, &viaArgv.out };
    ASSERT_EQ(v1121_merge_8x8_argv(args), 0);
    EXPECT_TRUE(direct.merged == viaArgv.merged);

    const halide_filter_metadata_t* md = v1121_merge_8x8_metadata();
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->version, 1);
    EXPECT_STREQ(md->name, "v1121_merge_8x8");
    const std::string target = md->target;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(target.rfind("x86-64-linux-", 0), 0u) << target;
    for (const char* feature : { "-avx", "-f16c", "-sse41" }) {
        EXPECT_NE(target.find(feature), std::string::npos) << target;
    }
    // Fused multiply-add rounds once instead of twice, so code built with it can differ in the
    // last bits of its floating-point results.
    EXPECT_EQ(target.find("-fma"), std::string::npos) << target;
    // Fatal, because the loop below reads seven entries of the arguments array.
    ASSERT_EQ(md->num_arguments, 7);
    // The names skip p2. By position, p1 is the reference, p3 the white level, p4 and p5 the noise
    // scale and offset, and p6 the factor.
    const char* names[7] = { "p0", "p1", "p3", "p4", "p5", "p6", "merge_spatial_output" };
    // Halide's argument kinds: 0 is a scalar, 1 an input buffer and 2 an output buffer. Scalars
    // have dimension 0.
    const int kinds[7] = { 1, 0, 0, 0, 0, 0, 2 };
    const int dims[7] = { 3, 0, 0, 0, 0, 0, 2 };
    const halide_type_t types[7] = { { halide_type_uint, 16 }, { halide_type_int, 32 }, { halide_type_float, 32 },
        { halide_type_float, 32 }, { halide_type_float, 32 }, { halide_type_float, 32 }, { halide_type_uint, 16 } };
    for (int i = 0; i < 7; ++i) {
        const halide_filter_argument_t& a = md->arguments[i];
        EXPECT_STREQ(a.name, names[i]);
        EXPECT_EQ(a.kind, kinds[i]) << names[i];
        EXPECT_EQ(a.dimensions, dims[i]) << names[i];
        EXPECT_TRUE(a.type == types[i]) << names[i];
        // Null pointers mean that the record declares no default and no range for the argument.
        EXPECT_EQ(a.scalar_def, nullptr);
        EXPECT_EQ(a.scalar_min, nullptr);
        EXPECT_EQ(a.scalar_max, nullptr);
    }
}

// The render worker's road: a failed merge returns its code and leaves the
// caller's mosaic as it was.
TEST_F(TileMerge, WrapperReportsFailuresAndKeepsTheOutput)
{
    const vetest::EqualBurst b = vetest::equalExposureBurst(64, 48, { { 0, 0 }, { 2, 2 } }, kNoise, 19);
    // The size matches none of the frames, so an output that was reallocated is noticed as well as
    // one that was overwritten.
    const cv::Mat before(10, 10, CV_16UC1, cv::Scalar(7));
    struct Case {
        const char* name;
        std::vector<cv::Mat> frames;
        int ref;
        int code;
    };
    // An empty burst has no first frame to take a type from and is expected to give the same code
    // as an 8-bit one. The frame of 7 columns meets the same width limit as in the direct call.
    const Case cases[] = {
        { "reference beyond the burst", b.frames, 2, halide_error_code_access_out_of_bounds },
        { "negative reference", b.frames, -1, halide_error_code_access_out_of_bounds },
        { "empty burst", {}, 0, halide_error_code_bad_type },
        { "8-bit frame", { cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)) }, 0, halide_error_code_bad_type },
        { "frames of two sizes", { b.frames[0], b.frames[1](cv::Rect(0, 0, 32, 48)) }, 0,
            halide_error_code_bad_dimensions },
        { "frame 7 wide", { cv::Mat(48, 7, CV_16UC1, cv::Scalar(1)) }, 0, halide_error_code_access_out_of_bounds },
    };
    for (const Case& c : cases) {
        // Cloned so that a write by the wrapper cannot reach the pixels of the Mat it is compared
        // with.
        cv::Mat out = before.clone();
        EXPECT_EQ(rawmerge::mergeBurstTiles(c.frames, c.ref, float(kNoise.scale), float(kNoise.offset), out), c.code)
            << c.name;
        EXPECT_EQ(cv::norm(out, before, cv::NORM_INF), 0.0) << c.name;
    }
}
