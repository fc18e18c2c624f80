#pragma once
// Reading and writing of DNG files. Our own DNG layer: libtiff walks and writes
// the IFDs, the stage-2 mapping (linearisation, black and white levels, active
// area, GainMap opcodes) is done here, LibRaw decodes lossless-JPEG tiles and
// Exiv2 writes the XMP packet and the EXIF user comment.

#include "ve_cv_core/raw_processor/dng_types.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

// One GainMap opcode's parameters and gains (gains: pointsV x pointsH x mapPlanes).
struct DngGainMapOpcode {
    uint32_t top = 0, left = 0, bottom = 0, right = 0;
    uint32_t plane = 0, planes = 1, rowPitch = 1, colPitch = 1;
    uint32_t pointsV = 0, pointsH = 0;
    double spacingV = 0, spacingH = 0, originV = 0, originH = 0;
    uint32_t mapPlanes = 1;
    std::vector<float> gains;
};

// One opcode of an opcode list; `data` points into the list's bytes.
struct DngOpcode {
    uint32_t id = 0;
    uint32_t version = 0;
    uint32_t flags = 0; // bit 0: optional
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

constexpr uint32_t kDngOpcodeGainMap = 9;
// NewSubFileType of the enhanced (already demosaiced) image of our layer.
constexpr uint32_t kDngEnhancedSubFileType = 0x10004;

// Splits an opcode list (big-endian, as stored in OpcodeList1-3). False with a
// reason when a count or a byte count claims more than the bytes hold.
bool parseDngOpcodeList(const std::vector<uint8_t>& bytes, std::vector<DngOpcode>& out, std::string& error);
// The parameters of a GainMap opcode; the map size is checked against the bytes.
bool parseDngGainMap(const uint8_t* data, size_t size, DngGainMapOpcode& out, std::string& error);
// The parameter block of a GainMap opcode (without the opcode header).
std::vector<uint8_t> encodeDngGainMap(const DngGainMapOpcode& map);
// A whole opcode list of GainMap opcodes (all mandatory).
std::vector<uint8_t> encodeDngGainMapList(const std::vector<DngGainMapOpcode>& maps);
// Applies a GainMap to an interleaved float image of `channels` planes.
void applyDngGainMap(cv::Mat& image, const DngGainMapOpcode& map);

class DNGHelper {
public:
    DNGHelper();
    ~DNGHelper();
    DNGHelper(const DNGHelper&) = delete;
    DNGHelper& operator=(const DNGHelper&) = delete;

    // Parses and reads the file; the image is filled only when it returns true.
    // Every failure returns false with a log line; nothing is thrown.
    bool loadDNG(const std::string& path, cv::Mat& image, DNGConfig config);
    // Fills the record from a fresh start; false (record reset, logged, nothing
    // thrown) when the file is no valid DNG.
    bool parseDNGInfo(const std::string& path);
    DNGInfo& getDNGInfo();

    // Writes `image` (16-bit, one channel: mosaic, three channels: BGR) over the
    // template DNG. The caller's image is not changed. The output is written to
    // a temporary file beside it and renamed, so a failure leaves what was there.
    bool writeDNG(const std::string& templatePath, const std::string& outputPath, cv::Mat& image, DNGConfig config);
    // A linear DNG (16-bit RGB image) with fixed colour metadata; false on failure.
    bool writeLinearDNG(cv::Mat image, float neutralR, float neutralB, const std::string& outputPath);
    // 8-bit RGB preview whose longer side is `longSide`.
    cv::Mat generatePreviewMat(cv::Mat& image, int longSide, bool normalize, bool whiteBalanced);

    void setGPanoXMP(std::vector<std::pair<std::string, std::string>> properties);
    // Three-channel float gains (BGR), at least 2 x 2 points.
    void setGainMap(cv::Mat gainmap);
    void setImageDescription(std::string text);
    void setImageUserComment(std::string text);
    // Selects the opcode list the next template write puts the gain map in (3 or 2).
    void setGainMapList(int list);

    // A headerless 16-bit mosaic of exactly width x height samples; false (image
    // untouched) for any other file size.
    bool loadRaw(const std::string& path, int width, int height, cv::Mat& image, bool develop, int black, int white,
        float neutralR, float neutralB, BayerPatternType pattern);

    struct Parsed;

private:
    bool parse(const std::string& path, bool readOpcodes);
    bool readImage(cv::Mat& image, const DNGConfig& config);
    void parseInfo();
    bool writeFile(const std::string& path, const cv::Mat& raw, const cv::Mat& preview, bool compress, bool linear);

    std::unique_ptr<Parsed> parsed_;
    DNGInfo info_;
    std::vector<std::pair<std::string, std::string>> gpano_;
    cv::Mat gainmapToWrite_;
    std::string description_;
    std::string userComment_;
    int gainMapList_ = 3;
};

// Fixed-gain development of a three-channel image into float.
void processRaw(cv::Mat src, cv::Mat& dst);

} // namespace velmor
