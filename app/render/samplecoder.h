#pragma once
// How the size estimate codes its sample: each run of the sample's pictures
// coded as the export's encoder writes them (its codec, quality and
// settings, its bits; ProRes by the studio's own coder, each picture
// alone), and what the run measured.

#include <opencv2/core/mat.hpp>

#include <array>
#include <memory>
#include <optional>

struct OutputInfo;

namespace exportestimate {

// What a run measured for the part of stretch `stretch` that stands for
// `share` of the export's frames: bytes a pixel of its key frames and of the
// frames between them, the groups of pictures the encoder started of its own
// accord over the frames it spanned, and bytes a pixel of the costliest
// change of content within it.
struct RunMeasure {
    int stretch = 0;
    double share = 0.0;
    double key = 0.0, other = 0.0;
    int started = 0, spanned = 0;
    // Of those, the frames at which the encoder could have started one (as
    // far from the last key frame as its least group), and that least group.
    int exposed = 0, leastGroup = 1;
    // Of the groups started, the one at a change of content among the
    // measured frames (the first key frame many times the one asked for): 0
    // or 1.
    int changed = 0;
    int firstStarted = -1; // the run's frame the first of those groups starts at, if any
    double change = 0.0;
    bool keyFirst = false;
    bool wholePicture = false; // coded from the export's whole picture, not windows of it
    int typical = -1;
};

// Encodes the sample's runs as the export's encoder would write them (its
// codec, quality `crf` and settings, its bits) and measures what a key frame
// and the frames between take, per pixel of the export.
class SampleEncoder {
public:
    // `windows`: the sample holds windows of the export, not all of it.
    // `margin`: rows above and below coded as the first and the last of
    // kMarginSlices slices, and not counted. `cores`: the cores its run may
    // take of the machine's.
    SampleEncoder(const OutputInfo& output, int crf, int bits, cv::Size size, bool windows = false, int margin = 0,
        int cores = 2);
    ~SampleEncoder();
    SampleEncoder(const SampleEncoder&) = delete;
    SampleEncoder& operator=(const SampleEncoder&) = delete;

    // Starts a run of consecutive frames.
    bool begin();
    // Codes the run's next picture (`key`: as a key frame).
    bool add(const std::array<cv::Mat, 3>& planes, bool key);
    // Ends the run and measures it: the part of stretch `stretch` that
    // stands for `share` of the export's frames.
    std::optional<RunMeasure> end(int stretch, double share, bool whole, int warm, bool keyFirst, int typical);

private:
    class Coder;
    std::unique_ptr<Coder> m_coder;
};

} // namespace exportestimate
