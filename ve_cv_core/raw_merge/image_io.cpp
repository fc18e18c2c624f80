/*
 * Turns a bracketed burst into one float mosaic and can write that mosaic out as a 16-bit DNG.
 * Both load overloads pass their frames through addFrame, which checks a frame and stores its
 * samples and its parameters at the same index, and end in finishLoad, which aligns the stack,
 * fits it and builds the mask. Frames are ordered by falling mean value, so the last entry is the
 * darkest, and its parameters steer merge and save. A load that fails on a frame empties
 * everything, frames from earlier calls included. merge needs loaded frames, and save also needs
 * them to come from named files.
 */
#include "ve_cv_core/raw_merge/image_io.h"

#include "base/velog.h"
#include "ve_cv_core/raw_processor/dng_helper.h"
#include "ve_cv_core/raw_processor/dng_types.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace rawmerge {

namespace {

// True when the filter word is one byte repeated four times: 0x94949494 passes, 0x94949416 does
// not, and 0 passes too. The answer decides whether a burst is aligned and cropped, so addFrame
// and finishLoad must use the same test.
bool equalFilterBytes(uint32_t f)
{
    const uint32_t b = f & 0xffu;
    return f == (b | b << 8 | b << 16 | b << 24);
}

// Reading and writing share these settings except preProcess, which is false when loadRawImage
// reads a frame and true when save writes the result.
velmor::DNGConfig mergeConfig(bool develop)
{
    velmor::DNGConfig config;
    config.preProcess = develop;
    config.demosaicType = 1;
    config.gainmapMode = velmor::GAINMAP_MULTIPLY;
    config.gainmapValue = 1.0f;
    config.enableRBGain = true;
    config.normalizeRBGain = true;
    config.enableBaselineExposure = true;
    config.enableColorCorrection = true;
    config.colorCorrectionBGR = true;
    return config;
}

} // namespace

// 0 when the frame was stored, otherwise its failure kind (1 unusable, 2 mismatched).
int ImageIO::addFrame(Image&& image, std::unique_ptr<RawParameters> params, size_t index, bool mustAlign)
{
    if (params->width == 0 || image.width == 0) {
        logE("ImageIO", "load", __LINE__, "frame %zu has no samples", index);
        return 1;
    }
    // Stored frames agree in these four fields because each passed this test, so comparing with
    // entry 0 is enough even after sorting has put another frame there.
    if (!rawParameters.empty()) {
        const RawParameters& first = *rawParameters[0];
        if (params->width != first.width || params->height != first.height || params->filters != first.filters
            || params->colorDescription != first.colorDescription) {
            logE("ImageIO", "load", __LINE__,
                "frame %zu (%zux%zu, filters %08x) differs from the first (%zux%zu, %08x)", index, params->width,
                params->height, params->filters, first.width, first.height, first.filters);
            return 2;
        }
    }
    // ImageStack::align refuses frames under 64 samples a side. Rejecting them here makes the load
    // fail with a frame number instead of going on with an unaligned burst.
    if (mustAlign && equalFilterBytes(params->filters) && (params->width < 64 || params->height < 64)) {
        logE("ImageIO", "load", __LINE__, "frame %zu of %zux%zu is too small to align (64 samples a side at least)",
            index, params->width, params->height);
        return 1;
    }
    // addImage sorts the frame in by brightness and returns where it went. Inserting the
    // parameters at that index keeps rawParameters[i] paired with stack.images[i]; with a plain
    // push_back, back() would no longer be the darkest frame's record.
    const int k = stack.addImage(std::move(image));
    rawParameters.insert(rawParameters.begin() + k, std::move(params));
    return 0;
}

// The order matters: the mask compares against the saturation level, crop needs the displacements
// from align, and the mask takes its size from the cropped stack. The result is even, for example
// 8 for a stack of four.
int ImageIO::finishLoad(double startTicks)
{
    logD("ImageIO", "load", __LINE__, "Loading complete: %lf",
        (double(cv::getTickCount()) - startTicks) / cv::getTickFrequency());
    stack.calculateSaturationLevel(*rawParameters[0]);
    if (equalFilterBytes(rawParameters[0]->filters)) {
        stack.align();
        stack.crop();
    }
    stack.computeResponseFunctions();
    stack.generateMask();
    return int(2 * stack.size());
}

int ImageIO::load(std::vector<cv::Mat> frames, std::vector<velmor::DNGInfo> records)
{
    const double start = double(cv::getTickCount());
    // The merge mask holds frame indices in 8 bits.
    if (frames.empty() || records.size() != frames.size() || frames.size() + stack.size() > 256) {
        logE("ImageIO", "load", __LINE__, "a burst of %zu frames with %zu records cannot be merged", frames.size(),
            records.size());
        return -1;
    }
    // Frames kept from an earlier load count as well, so a single new frame may still have to be
    // aligned.
    const bool mustAlign = frames.size() + stack.size() > 1;
    for (size_t j = 0; j < frames.size(); ++j) {
        auto params = std::make_unique<RawParameters>();
        params->fromDngInfo(records[j]);
        const cv::Mat& frame = frames[j];
        int kind = 0;
        // A record of width 0 skips this test and goes on with a null sample pointer; addFrame
        // then reports it as kind 1.
        if (params->width != 0
            && (frame.type() != CV_16UC1 || size_t(frame.cols) != params->width
                || size_t(frame.rows) != params->height)) {
            logE("ImageIO", "load", __LINE__, "frame %zu is not a 16-bit mosaic of its record's size %zux%zu", j,
                params->width, params->height);
            kind = 1;
        }
        if (kind == 0) {
            // Image receives a bare pointer without a row step, so a frame that is a view into a
            // larger Mat is first packed into gapless rows.
            const cv::Mat dense = frame.isContinuous() ? frame : frame.clone();
            Image image(params->width ? dense.ptr<uint16_t>() : nullptr, *params);
            kind = addFrame(std::move(image), std::move(params), j, mustAlign);
        }
        if (kind != 0) {
            stack.clear();
            rawParameters.clear();
            // Packs frame number and kind into one value: for j = 3, kind 1 gives 6 and kind 2
            // gives 7. Success with four frames gives at least 8, so the ranges do not overlap.
            return kind + 2 * int(j) - 1;
        }
    }
    return finishLoad(start);
}

// The caller sets parameters.fileName beforehand; fromDngInfo then supplies the size that the
// mosaic is checked against. An empty result is what addFrame turns into kind 1.
Image ImageIO::loadRawImage(RawParameters& parameters)
{
    velmor::DNGHelper helper;
    cv::Mat mosaic;
    if (!helper.loadDNG(parameters.fileName, mosaic, mergeConfig(false))) {
        logE("ImageIO", "loadRawImage", __LINE__, "%s cannot be read", parameters.fileName.c_str());
        return Image();
    }
    velmor::DNGInfo info = helper.getDNGInfo();
    parameters.fromDngInfo(info);
    if (mosaic.type() != CV_16UC1 || size_t(mosaic.cols) != parameters.width
        || size_t(mosaic.rows) != parameters.height) {
        logE("ImageIO", "loadRawImage", __LINE__, "%s holds no 16-bit mosaic of %zux%zu", parameters.fileName.c_str(),
            parameters.width, parameters.height);
        return Image();
    }
    if (!mosaic.isContinuous()) {
        mosaic = mosaic.clone();
    }
    return Image(mosaic.ptr<uint16_t>(), parameters);
}

int ImageIO::load(std::vector<std::string> fileNames)
{
    const double start = double(cv::getTickCount());
    if (fileNames.empty() || fileNames.size() + stack.size() > 256) {
        logE("ImageIO", "load", __LINE__, " ImageIO::load failed: %zu files", fileNames.size());
        return -1;
    }
    const bool mustAlign = fileNames.size() + stack.size() > 1;
    for (size_t j = 0; j < fileNames.size(); ++j) {
        auto params = std::make_unique<RawParameters>();
        params->fileName = fileNames[j];
        Image image = loadRawImage(*params);
        const int kind = addFrame(std::move(image), std::move(params), j, mustAlign);
        if (kind != 0) {
            stack.clear();
            rawParameters.clear();
            logE("ImageIO", "load", __LINE__, " ImageIO::load failed");
            return kind + 2 * int(j) - 1;
        }
    }
    return finishLoad(start);
}

cv::Mat ImageIO::merge()
{
    const double start = double(cv::getTickCount());
    if (stack.images.empty() || rawParameters.empty()) {
        logE("ImageIO", "merge", __LINE__, "nothing loaded: no mosaic to merge");
        return cv::Mat();
    }
    // Works on a copy, so the cropped size and the effect of adjustWhite stay out of the stored
    // record, which save reads later.
    RawParameters params = *rawParameters.back();
    params.width = stack.width;
    params.height = stack.height;
    params.adjustWhite(stack.images.back());
    Array2D<float> composed = stack.compose(params, 3);
    cv::Mat result(int(params.rawHeight), int(params.rawWidth), CV_32FC1);
    if (!result.empty()) {
        // compose returns rawWidth x rawHeight floats and a newly created Mat has no gaps between
        // rows, so one flat copy fills it.
        std::copy_n(composed.data(), composed.size(), result.ptr<float>());
    }
    logD("ImageIO", "merge", __LINE__, "Merge costs: %lf s",
        (double(cv::getTickCount()) - start) / cv::getTickFrequency());
    return result;
}

bool ImageIO::save(std::string outputName, cv::Mat mosaic)
{
    if (rawParameters.empty()) {
        logE("ImageIO", "save", __LINE__, "nothing loaded: no template for %s", outputName.c_str());
        return false;
    }
    const RawParameters params = *rawParameters.back();
    const double start = double(cv::getTickCount());
    if (params.fileName.empty()) {
        logE("ImageIO", "save", __LINE__, "frames loaded from memory carry no template DNG; %s not written",
            outputName.c_str());
        return false;
    }
    if (mosaic.type() != CV_32FC1 || size_t(mosaic.rows) != params.rawHeight
        || size_t(mosaic.cols) != params.rawWidth) {
        logE("ImageIO", "save", __LINE__, "the mosaic is not one float channel of %zux%zu", params.rawWidth,
            params.rawHeight);
        return false;
    }
    cv::Mat image(mosaic.rows, mosaic.cols, CV_16UC1);
    const double range = double(params.whiteLevel) - params.blackLevel;
    for (int r = 0; r < mosaic.rows; ++r) {
        const float* src = mosaic.ptr<float>(r);
        uint16_t* dst = image.ptr<uint16_t>(r);
        for (int c = 0; c < mosaic.cols; ++c) {
            // Stretches black...white to 0...65535. With black 64 and white 1023 the range is 959,
            // so a sample of 543.5 becomes 0.5 x 65535 = 32767.5 and is stored as 32768. A range
            // of zero or less writes 0.
            double v = range > 0 ? (double(src[c]) - params.blackLevel) / range * 65535.0 : 0.0;
            // Non-finite values become 0 ahead of the clamp, so positive infinity is written as 0,
            // not as 65535.
            v = std::isfinite(v) ? std::round(v) : 0.0;
            dst[c] = uint16_t(std::min(65535.0, std::max(0.0, v)));
        }
    }
    velmor::DNGHelper helper;
    const bool ok = helper.writeDNG(params.fileName, outputName, image, mergeConfig(true));
    if (!ok) {
        logE("ImageIO", "save", __LINE__, "%s not written", outputName.c_str());
    }
    logD("ImageIO", "save", __LINE__, "Write costs: %lf s",
        (double(cv::getTickCount()) - start) / cv::getTickFrequency());
    printf_output(__FILE__, "save", __LINE__, "\n");
    return ok;
}

} // namespace rawmerge
