#pragma once
// How the size estimate draws its sample: the source's decoded pictures as
// planes, the windows of the export's picture (or all of it) that the
// sample holds and how the renderer draws each of their pixels from the
// source (the lens geometry of the rig, its mipmap levels and bilinear
// reads), and the sample's pictures drawn from a frame of each stream in the
// export's codes, through the export's colour passes.

#include <opencv2/core/mat.hpp>

#include <array>
#include <map>
#include <utility>
#include <vector>

struct AVFrame;
struct OutputInfo;
struct RenderConfig;
struct SourceInfo;

namespace exportestimate {

// A decoded picture as planes Y, U and V in 4:2:0 (the decoder's own planes
// when it gives 4:2:0, else converted), with the bits of its samples and
// whether it uses the full range of codes.
struct Planes {
    std::array<cv::Mat, 3> planes;
    int bits = 8;
    bool fullRange = false;
    int matrix = 0; // 0 BT.709, 1 BT.2020, 2 BT.601, as the stream is tagged
};

// The picture's planes (none when its format is none the sample reads).
Planes planesOf(const AVFrame& picture);

// How the source's frames hold their pictures: pictures (lens images) per
// frame of the first stream, or one per stream.
struct SourceLayout {
    int streams = 1; // decoded files per moment
    bool splitFrame = false; // the first stream's frame holds both lenses side by side
};

SourceLayout layoutOf(const SourceInfo& source);

// The reads of one plane kind (luma or chroma) of the sample: for each
// source picture and mipmap level the renderer reads, where each sample
// pixel reads it and with what weight.
struct Read {
    int image = 0;
    int level = 0;
    // The parts of the sample it draws (a window's pixels it weighs, a few
    // rows at a time), and for each its positions in the remap's fixed point
    // (whole texels and the share of the next, as the remap makes them of
    // float positions on every call), made once, and its weights.
    std::vector<cv::Rect> drawn;
    std::vector<std::pair<cv::Mat, cv::Mat>> fixed;
    std::vector<cv::Mat> weights; // CV_32F
};

struct PlanePlan {
    cv::Size size;
    std::vector<Read> reads;
    // The source pictures' plane size the plan was made for, and each
    // picture's texels of each level (from 1 on) that its reads and the
    // levels below them take.
    cv::Size source;
    std::map<std::pair<int, int>, std::vector<cv::Rect>> texels;
};

// The sample's picture: windows of the export (or the whole export when it
// is small) laid side by side, and how the renderer draws each of their
// pixels from the source.
struct SamplePlan {
    cv::Size size;
    PlanePlan luma, chroma;
    bool windowed = false; // windows of the export, not all of it
    // Rows above and below each window, drawn and coded (the pictures after
    // take from them what moves in across the window's edges, as the whole
    // export takes it from the rows around) but not counted: the picture is
    // then kMarginSlices bands of this height, the first and the last of them
    // these rows.
    int margin = 0;
    bool valid() const { return size.width >= 16 && size.height >= 16 && !luma.reads.empty(); }
};

// A sample whose windows have rows above and below is coded as this many
// slices of equal height: the rows above, three of the windows' own, the rows
// below.
constexpr int kMarginSlices = 5;

// The sample of the export's picture for source pictures (lens images) of
// `lens`: its windows (or the whole picture when it is small or `whole`),
// each drawn and coded with rows above and below it, and how the renderer
// draws them (chroma of 4:2:2 for ProRes, else 4:2:0); not valid() when
// nothing can be sampled.
SamplePlan planSample(const OutputInfo& output, const RenderConfig& config, const SourceLayout& layout, cv::Size lens,
    bool chroma422, bool whole = false);

// What a drawing thread keeps from one picture to the next for a plane of
// the sample: the levels of each source picture's mipmap (by picture and
// level, from 1 on) and the plane's sum.
struct PlaneBuffers {
    std::map<std::pair<int, int>, cv::Mat> levels;
    cv::Mat sum;
    cv::Mat drawn; // one read's texels of a part
};

// The export's picture bits: 10 for a log or HLG output, else 8.
int exportBits(const RenderConfig& config);

// The export's planes of the sample from one frame of each stream, through
// the export's colour passes; empty when the frames do not fit the plan.
std::array<cv::Mat, 3> drawSample(const std::vector<Planes>& frames, const SourceLayout& layout, const SamplePlan& plan,
    const RenderConfig& config, int outBits, std::array<PlaneBuffers, 2>& buffers);

} // namespace exportestimate
