// Start-time trailer and gain-map blocks shared by the metadata readers.
#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_tags.h"

#include <opencv2/core.hpp>

#include <fstream>

// Turns the text tail of a file into the video start time in seconds, and a gain-map block into a
// three-channel float image. The two readers share no data, and both check lengths before they use
// the bytes. The tail reader moves the caller's stream, while the image reader reports failure
// through an empty image.
#define ORV_OUT(function, ...) printf_output(__FILE__, function, __LINE__, __VA_ARGS__)

namespace velmor {

bool OrvaneParser::parseStartPts(std::ifstream& stream, OrvaneMetadata& metadata)
{
    constexpr std::streamoff kTrailer = 80;
    if (!stream.is_open()) {
        return false;
    }
    // An earlier read up to the end may have left the fail bit set, and then the size query would
    // return -1.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (size < kTrailer) {
        logW("OrvaneParser", __FUNCTION__, __LINE__, "file too short for a start time trailer\n");
        return false;
    }
    std::string tail(static_cast<size_t>(kTrailer), '\0');
    stream.seekg(size - kTrailer, std::ios::beg);
    stream.read(&tail[0], kTrailer);
    const bool complete = stream.gcount() == kTrailer;
    stream.clear();
    stream.seekg(0, std::ios::end);
    if (!complete) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "cannot read the last %d bytes\n", static_cast<int>(kTrailer));
        return false;
    }
    const size_t s = tail.find("V_S_PTS=");
    const size_t e = tail.find("V_E_PTS=");
    const size_t f = tail.find("V_F_NUM=");
    if (s == std::string::npos) {
        return false;
    }
    // The value ends one separator byte before "V_E_PTS=", or with the trailer.
    const size_t begin = s + 8;
    // With the value at 18 and the end key at 30, characters 18 to 28 are read. An end key before
    // the value leaves an empty range, which yields 0.
    size_t end = tail.size();
    if (e != std::string::npos) {
        end = e >= begin + 1 ? e - 1 : begin;
    }
    int64_t value = 0;
    // The bound keeps value * 10 + 9 inside 64 bits. The text 12345 becomes 12.345 seconds.
    for (size_t i = begin; i < end && tail[i] >= '0' && tail[i] <= '9' && value < INT64_MAX / 10 - 9; ++i) {
        value = value * 10 + (tail[i] - '0');
    }
    metadata.videoStartTime = static_cast<double>(value) / 1000.0;
    ORV_OUT("parseStartPts", "video start pts is %d\n", static_cast<int>(value));
    int32_t frames = 0;
    if (f != std::string::npos && bytes::readLE(tail, f + 8, frames)) {
        ORV_OUT("parseStartPts", "number of frames is %d\n", frames);
    }
    return true;
}

void OrvaneParser::gainmapBlockToMat(cv::Mat& out, const std::string& block)
{
    out = cv::Mat();
    int32_t w = 0, h = 0, c = 0;
    if (!bytes::readLE(block, 0, w) || !bytes::readLE(block, 4, h) || !bytes::readLE(block, 8, c)) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "gain map block of %zu bytes has no header\n", block.size());
        return;
    }
    if (c != 3 || w < 1 || h < 1) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "gain map block with size %d x %d x %d\n", w, h, c);
        return;
    }
    // In 64 bits: the product of two 31-bit sizes does not fit 32.
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // Three floats per pixel follow the 12-byte header, so a 4 x 2 map needs 96 + 12 = 108 bytes.
    // Dividing the block size avoids an overflowing product.
    if (pixels > (block.size() - 12) / 12) {
        logE("OrvaneParser", __FUNCTION__, __LINE__, "gain map of %d x %d needs more than the %zu bytes of its block\n",
            w, h, block.size());
        return;
    }
    // The planes lie below one another in one matrix, so a single copy fills them and plane k
    // starts at row k * h.
    cv::Mat planes(3 * h, w, CV_32FC1);
    std::memcpy(planes.data, block.data() + 12, static_cast<size_t>(pixels) * 12);
    out.create(h, w, CV_32FC3);
    for (int y = 0; y < h; ++y) {
        const float* p0 = planes.ptr<float>(y);
        const float* p1 = planes.ptr<float>(h + y);
        const float* p2 = planes.ptr<float>(2 * h + y);
        cv::Vec3f* row = out.ptr<cv::Vec3f>(y);
        for (int x = 0; x < w; ++x) {
            row[x] = cv::Vec3f(p2[x], p1[x], p0[x]);
        }
    }
}

} // namespace velmor
