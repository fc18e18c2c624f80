#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "media_io/metadata/boxparser.h"
#include "ve_common/std_utils/filestream.h"

#include <cstdio>

namespace velmor {

namespace {
constexpr const char* kModule = "OrvaneParser";
constexpr uint64_t kMaxBoxContent = 0xFFFFFFFFull - 8;

std::string be32(uint32_t v)
{
    return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}
} // namespace

bool OrvaneParser::extractOrvaneMetadata(const std::string& videoPath, const std::string& sidecarPath)
{
    std::string bytes;
    for (const char* type : { "vfix", "vvar", "moov" }) {
        const Box box = BoxParser::seekBox(videoPath, type, 0, 0);
        if (!box.found()) {
            continue;
        }
        if (box.size - box.headerSize > kMaxBoxContent) {
            logE(kModule, __FUNCTION__, __LINE__, "extractOrvaneMetadata failed: box %s too large!", type);
            return false;
        }
        const std::string content = BoxParser::getBoxContent(box, 0);
        bytes += be32(static_cast<uint32_t>(content.size() + 8)) + type + content;
    }
    if (bytes.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "extractOrvaneMetadata failed: no metadata!");
        return false;
    }
    const auto out = FileStream::getOutputFileStream(sidecarPath);
    if (out) {
        out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out->close();
    }
    if (!out || !*out) {
        std::printf("File error!\n");
        logE(kModule, __FUNCTION__, __LINE__, "extractOrvaneMetadata failed: file error!");
        return false;
    }
    return true;
}

} // namespace velmor
