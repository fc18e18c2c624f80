#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "media_io/metadata/boxparser.h"
#include "ve_common/std_utils/filestream.h"

#include <cstdio>
#include <cstring>

namespace velmor {

namespace {
constexpr const char* kModule = "OrvaneParser";
// The boxes are copied whole. The tag blocks are bounded as every reader of
// them is; the movie box holds the sample tables, some 20 bytes a frame for
// the tracks together (some 10 MB for an hour at 120 frames a second), and
// takes the same bound. It also keeps the size within the 32-bit header
// the side file gives each box.
constexpr uint64_t kMaxBoxContent = BoxParser::kMaxTagBlockBytes;

std::string be32(uint32_t v)
{
    return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}
} // namespace

bool OrvaneParser::extractOrvaneMetadata(const std::string& videoPath, const std::string& sidecarPath)
{
    // Every box is copied from the one file opened and checked here.
    const auto video = openReadableFile(videoPath, __FUNCTION__);
    if (!video) {
        logE(kModule, __FUNCTION__, __LINE__, "extractOrvaneMetadata failed: no metadata!");
        return false;
    }
    std::string bytes;
    for (const char* type : { "vfix", "vvar", "moov" }) {
        Box box = BoxParser::seekBox(video, type, 0, 0);
        if (!box.found()) {
            continue;
        }
        box.path = videoPath; // names the file in the log lines
        bool refused = false;
        bool cut = false;
        // A tag block cut short by the end of the file (a recording that
        // ended while its camera wrote it) is copied with its whole tags
        // before the cut, as a block of its own that is whole; a cut movie
        // box is damaged like any other box that claims more than is there.
        const bool tagBlock = std::strcmp(type, "moov") != 0;
        std::string content = tagBlock ? BoxParser::getTagBlockContent(video, box, kMaxBoxContent, &refused, &cut)
                                       : BoxParser::getWholeBoxContent(video, box, kMaxBoxContent, &refused);
        if (cut) {
            BoxParser::keepWholeTags(content);
        }
        if (refused) {
            logE(kModule, __FUNCTION__, __LINE__, "extractOrvaneMetadata failed: box %s cannot be read!", type);
            return false;
        }
        bytes += be32(static_cast<uint32_t>(content.size() + 8)) + type + content;
    }
    if (bytes.empty()) {
        logE(kModule, __FUNCTION__, __LINE__, "extractOrvaneMetadata failed: no metadata!");
        return false;
    }
    const auto out = FileStream::getOutputFileStream(sidecarPath);
    if (out)
        out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out || !FileStream::finish(out)) {
        std::printf("File error!\n");
        logE(kModule, __FUNCTION__, __LINE__, "extractOrvaneMetadata failed: file error!");
        return false;
    }
    return true;
}

} // namespace velmor
