#pragma once
// Finds and reads boxes in MP4/MOV (ISO base media / QuickTime) files and in
// the camera's side files, without decoding anything.
//
// The walk is one forward pass over box headers that steps into the
// containers moov, moof, trak, traf, mdia, minf and stbl; it is bounded by
// 10,000 steps and by the file size, so a damaged file only ends the search.

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>

namespace velmor {

namespace ve_common {
class Tag;
}

struct VideoInfo;

using TagMap = std::map<std::string, std::shared_ptr<ve_common::Tag>>;

// Result of a box search. The content of a found box starts at
// offset + headerSize and is size - headerSize bytes long. For a box found as
// the first child of a container the walk entered, offset is the container's
// start and headerSize/size include the container's header.
struct Box {
    int32_t index = -1; // which match was returned; -1 when nothing was found
    std::string path; // file searched (file-name form of seekBox only)
    std::string type;
    uint64_t size = 0;
    uint64_t headerSize = 0;
    uint64_t offset = 0;
    std::string content; // filled by parseBox
    TagMap tags; // filled by parseBox

    bool found() const { return index >= 0; }
};

class BoxParser {
public:
    static constexpr uint64_t kNoPosition = static_cast<uint64_t>(-1);
    // Boxes read whole are read into memory only up to a size near what real
    // recordings need. A tag block (vfix, vvar, vstb, and the udta box of the
    // cameras that keep their samples there) holds one clip's motion samples,
    // 20 bytes each at about 800 a second, some 58 MB an hour, with frame
    // times, exposures and the frame table beside them; a camera splits a long
    // recording into clips of well under an hour. 256 MiB leaves room for
    // over four hours in one clip; a larger box is refused unread.
    static constexpr uint64_t kMaxTagBlockBytes = uint64_t(256) << 20;
    // Side files named after a box type hold one such block, whole (with the
    // box's header) or bare, and are read whole; a larger one is refused from
    // its size before anything is read.
    static constexpr uint64_t kMaxSideFileBytes = kMaxTagBlockBytes + 16;
    // A block holds a few dozen tags (the motion samples, the frame times and
    // the exposures are each one long tag), and every tag read costs a map
    // entry and a shared tag beside its data, ten times the size of a
    // one-byte tag on disk: past this many tags the rest of a block is not
    // read (logged), so a block of millions of tiny tags costs what a few
    // megabytes of tags do.
    static constexpr int32_t kMaxTagsPerBlock = 65536;

    // Finds the occurrence-th (0 = first) box of type name. depth bounds how
    // many containers the walk may enter (negative: 999); start/end bound where
    // boxes may begin (kNoPosition: file start / file end).
    static Box seekBox(const std::string& path, const std::string& name, int occurrence = 0, int depth = -1,
        uint64_t start = kNoPosition, uint64_t end = kNoPosition);
    static Box seekBox(const std::shared_ptr<std::istream>& stream, const std::string& name, int occurrence = 0,
        int depth = -1, uint64_t start = kNoPosition, uint64_t end = kNoPosition);

    // count bytes (0: all) of the box's content, read from box.path. Never more
    // than the box's content nor than the file holds: a box that claims to run past the end of the file
    // gives only the bytes that are there.
    static std::string getBoxContent(const Box& box, uint64_t count = 0);
    // The same on an open stream (for callers that read several boxes of one file).
    static std::string getBoxContent(const std::shared_ptr<std::istream>& stream, const Box& box, uint64_t count = 0);
    // The whole content of a found box, for readers that take a box whole.
    // Refused (empty, `refused` set, an error line naming the file, the box
    // and its size) when the box claims more content than the file holds
    // from its start (a damaged box), or more than maxBytes.
    static std::string getWholeBoxContent(const Box& box, uint64_t maxBytes, bool* refused = nullptr);
    static std::string getWholeBoxContent(
        const std::shared_ptr<std::istream>& stream, const Box& box, uint64_t maxBytes, bool* refused = nullptr);

    // The content of a tag block's box found in `stream`: the whole content,
    // or, for a box cut short by the end of the file (a recording that ended
    // while its camera wrote the block), the bytes the file holds, with a
    // warning that says so and `cut` set: whatever reads the block keeps what
    // lies before the cut. Refused as getWholeBoxContent refuses when the box
    // claims more than maxBytes.
    static std::string getTagBlockContent(const std::shared_ptr<std::istream>& stream, const Box& box,
        uint64_t maxBytes, bool* refused = nullptr, bool* cut = nullptr);

    // True when the file has a moof box anywhere.
    static bool isFragMP4(const std::string& path);
    static bool isFragMP4(const std::shared_ptr<std::istream>& stream);

    // Overwrites min(count, data.size()) bytes of an existing file at position.
    static void writeStringToFile(const std::string& path, const std::string& data, uint64_t position, uint64_t count);

    // Big-endian read primitives. A read past the end of the stream yields 0
    // (or the bytes that were there) and leaves the stream in its failed state.
    static uint64_t readSectionLength32bit(std::istream& stream, uint64_t& position, int& count, uint64_t add = 0);
    static std::string readSectionType(std::istream& stream, uint64_t& position, int& count);
    static uint64_t readSectionLength64bit(std::istream& stream, uint64_t& position, int& count);
    static uint8_t readChar8bit(std::istream& stream);
    static uint16_t readShort16bit(std::istream& stream);
    static int32_t readInt32bit(std::istream& stream);
    static std::string readString(std::istream& stream, size_t n);

    // Reads one camera tag block: from the box boxType (vfix, vvar or vstb) of
    // a video or .vedat file, or from a side file whose name ends with
    // "." + boxType (a whole box or a bare block). A box that claims more
    // than maxBytes (at most kMaxTagBlockBytes) is not read: the result is the
    // not-found Box, with an error line. A box cut short by the end of the
    // file gives the whole tags before the cut, with a warning that says so.
    // An allocation failure gives the not-found Box (logged), never an
    // exception.
    static Box parseBox(const std::string& path, const std::string& boxType, int occurrence = 0, int depth = 0,
        uint64_t maxBytes = kMaxTagBlockBytes);
    // The same, read from `stream`, a file already opened (and checked) by a
    // caller that reads more of it; `path` is the file's name, which tells a
    // video from a side file and names the file in the log lines.
    static Box parseBox(const std::shared_ptr<std::istream>& stream, const std::string& path,
        const std::string& boxType, int occurrence = 0, int depth = 0, uint64_t maxBytes = kMaxTagBlockBytes);
    // Parses a tag block's bytes into tags. Stops at the first tag whose header
    // or data would run past the block, after kMaxTagsPerBlock tags (logged),
    // or where memory runs out (logged); keeps the tags read before it.
    static TagMap parseTags(const std::string& block);
    // Trims a tag block cut short (see getTagBlockContent) to the whole tags
    // before the cut and sets its tag count to them, so that what searches
    // the block's bytes (a start time in a text tag) finds no value cut off
    // midway, and what trusts the count or copies the block finds a block
    // that is whole. Returns the number of tags kept; a block too short for
    // its count becomes empty.
    static int32_t keepWholeTags(std::string& block);

    // Video facts from the box tree (see videoinfo.h). The frame time stamps
    // and the key frames of all tracks together are each bounded per file;
    // a file whose reading runs out of memory is one that cannot be read
    // (logged): parsed, with nothing found.
    static VideoInfo getVideoInfo(const std::string& path);
    static void getStreamIdxAndSize(const std::string& path, VideoInfo& info);
    static void getVideoDurationFPS(const std::string& path, VideoInfo& info);
    static void getLostFrameCount(const std::string& path, VideoInfo& info);
    static void getVideoBitDepth(const std::string& path, VideoInfo& info);
    static void getVideoColorSpace(const std::string& path, VideoInfo& info);
    static void getFramePTS(const std::string& path, VideoInfo& info);
    static void getKeyFrameIdx(const std::string& path, VideoInfo& info);
    static void getAudioSampleParams(const std::string& path, VideoInfo& info);
    static void getAudioDuration(const std::string& path, VideoInfo& info);

    // getVideoInfo plus the camera's vfix/vvar/vstb tag blocks and the facts
    // derived from them. The three blocks of a file hold at most
    // kMaxTagBlockBytes together (a block past what the ones before it left
    // is refused, logged); running out of memory is handled as in
    // getVideoInfo.
    static VideoInfo getVelmorVideoInfo(const std::string& path, bool readVariable, bool readStabilize);
};

} // namespace velmor
