#pragma once
// Front end of the exposure fusion of a bracketed RAW burst: loads the frames
// with their DNG records into a stack, aligns and fits it, and composes one
// linear mosaic; can write a merged mosaic as a DNG file.

#include "ve_cv_core/raw_merge/image_stack.h"
#include "ve_cv_core/raw_merge/raw_parameters.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <string>
#include <vector>

namespace velmor {
struct DNGInfo;
}

namespace rawmerge {

class ImageIO {
public:
    // Frames (single-channel 16-bit mosaics of their record's size) and one
    // record per frame. Returns 2 x number of frames on success; 2j when frame
    // j is unusable (width 0, not a 16-bit mosaic of its record's size, or
    // under 64 samples a side in a burst that must be aligned), 2j + 1 when its
    // size, filter word or colours differ from the first stored frame's; -1 for
    // an empty burst, more than 256 frames or a record count that differs from
    // the frame count. On
    // failure the stack and the parameters are empty.
    int load(std::vector<cv::Mat> frames, std::vector<velmor::DNGInfo> records);
    // The same from DNG files read by name.
    int load(std::vector<std::string> fileNames);
    // Reads parameters.fileName; an empty Image when it cannot be read.
    Image loadRawImage(RawParameters& parameters);
    // One channel of 32-bit float, rawHeight x rawWidth of the darkest frame;
    // empty (with a log line) when nothing is loaded.
    cv::Mat merge();
    // Writes a merged mosaic as a DNG through the darkest frame's file as the
    // template. False when there is no template or the writer fails.
    bool save(std::string outputName, cv::Mat mosaic);

    ImageStack stack;
    std::vector<std::unique_ptr<RawParameters>> rawParameters;

private:
    int addFrame(Image&& image, std::unique_ptr<RawParameters> params, size_t index, bool mustAlign);
    int finishLoad(double startTicks);
};

} // namespace rawmerge
