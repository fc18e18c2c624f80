/*
 * Finds boxes in MP4-style files, reads their content and splits tag blocks into named tags.
 * parseBox ties the steps together: for a video path it runs seekBox, then reads the content under
 * a size cap, while a side file is read whole; tag blocks then go through parseTags. Box headers
 * are big-endian and tag blocks little-endian, so the two readers must not be mixed. Sizes stored
 * in a file are treated as claims and compared with the real file size before memory is taken for
 * them. The functions share the stream's position, and those that look up a box seek before they
 * read.
 */
#include "media_io/metadata/boxparser.h"

#include "base/velog.h"
#include "media_io/metadata/boxio_p.h"
#include "media_io/metadata/tag.h"
#include "ve_common/std_utils/filestream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>

namespace velmor {

namespace boxio {

std::shared_ptr<std::istream> openInput(const std::string& path)
{
    return FileStream::getInputFileStream(path);
}

uint64_t streamSize(std::istream& stream)
{
    // A failed or end-of-file state would make tellg return -1, so it is cleared before the
    // position is saved.
    stream.clear();
    const auto here = stream.tellg();
    stream.seekg(0, std::ios::end);
    const auto end = stream.tellg();
    stream.clear();
    // The old position is put back when it was known, so a caller can ask for the size in the
    // middle of its reads.
    if (here >= 0) {
        stream.seekg(here);
    }
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool readExact(std::istream& stream, char* out, size_t n)
{
    // A short read sets the stream's fail state, which callers must clear before they seek again.
    stream.read(out, static_cast<std::streamsize>(n));
    return static_cast<size_t>(stream.gcount()) == n;
}

namespace {
template <typename T> bool readBe(const std::string& bytes, size_t offset, T& value)
{
    // Written as a subtraction after the first test, because offset + sizeof(T) could wrap for a
    // huge offset and seem to fit.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return false;
    }
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // The first byte ends up highest: 01 02 gives 1, then 1 x 256 + 2 = 258. The cast to
        // uint8_t keeps a byte such as 0xff from being sign-extended over the bits before it.
        v = static_cast<T>((v << 8) | static_cast<uint8_t>(bytes[offset + i]));
    }
    value = v;
    return true;
}
} // namespace

bool be16(const std::string& bytes, size_t offset, uint16_t& value)
{
    return readBe(bytes, offset, value);
}
bool be32(const std::string& bytes, size_t offset, uint32_t& value)
{
    return readBe(bytes, offset, value);
}
bool be64(const std::string& bytes, size_t offset, uint64_t& value)
{
    return readBe(bytes, offset, value);
}

bool le32(const std::string& bytes, size_t offset, uint32_t& value)
{
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return false;
    }
    uint32_t v = 0;
    // Runs from the last byte down, since the last one is the highest here: 2c 01 00 00 gives 300.
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    value = v;
    return true;
}

std::string cText(const char* bytes, size_t width)
{
    const void* zero = std::memchr(bytes, 0, width);
    return std::string(bytes, zero ? static_cast<const char*>(zero) - bytes : width);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty path, as parseTags passes, is named in the line as a tag block.
void logOutOfMemory(const char* function, const std::string& path, const char* what) noexcept
{
    try {
        logE("box_parser", function, __LINE__, "out of memory reading %s (%s): the read ends here\n",
            path.empty() ? "a tag block" : path.c_str(), what);
    } catch (...) {
        // Not even the line could be made: the read ends all the same.
    }
}

} // namespace boxio

namespace {

constexpr const char* kModule = "box_parser";
// Bounds the number of boxes seekBox looks at, so a large file made of tiny boxes cannot hold it
// for long.
constexpr int kMaxSteps = 10000;
constexpr int kDefaultDepth = 999;

// The boxes whose first child seekBox may step into; any other type is skipped as a whole.
bool isContainer(const std::string& type)
{
    static const std::array<const char*, 7> containers = { "moov", "moof", "trak", "traf", "mdia", "minf", "stbl" };
    return std::any_of(containers.begin(), containers.end(), [&](const char* c) { return type == c; });
}

struct Header {
    std::string type;
    uint64_t size = 0; // whole box, as stored (0: to the end of the file)
    uint64_t headerSize = 0; // 8 or 16
};

// Reads a box header at the stream's position. False when it is cut off or
// names a size smaller than the header itself (a damaged file).
bool readHeader(std::istream& stream, Header& header)
{
    char raw[8];
    if (!boxio::readExact(stream, raw, 8)) {
        return false;
    }
    const std::string bytes(raw, 8);
    uint32_t size32 = 0;
    boxio::be32(bytes, 0, size32);
    header.type = boxio::cText(raw + 4, 4);
    header.headerSize = 8;
    header.size = size32;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size32 == 1) {
        char raw64[8];
        if (!boxio::readExact(stream, raw64, 8)) {
            return false;
        }
        boxio::be64(std::string(raw64, 8), 0, header.size);
        header.headerSize = 16;
    }
    if (header.headerSize == 16) {
        return header.size >= 16; // a 64-bit size of 0 is not "to the end"
    }
    // Size 0 passes and means that the box runs to the end of the file. Sizes 2 to 7 fail: they
    // are smaller than the header, and the walk could not rely on them to move past it.
    return header.size == 0 || header.size >= 8;
}

} // namespace

// Walks the boxes as a flat chain. An entered container is merged with its first child, so the
// step that follows lands on the second child, and after the last child on the container's next
// sibling. Example: moov at 100 with a 108-byte mvhd gives type mvhd, offset 100, headerSize 16
// and size 116; the next position is 216, right after mvhd, and content still starts at offset +
// headerSize = 116.
Box BoxParser::seekBox(const std::shared_ptr<std::istream>& streamPtr, const std::string& name, int occurrence,
    int depth, uint64_t start, uint64_t end)
{
    Box result;
    if (!streamPtr) {
        return result;
    }
    std::istream& stream = *streamPtr;
    // A budget for the whole walk and not a nesting level: each container entered uses one, 0
    // enters none, and a negative depth stands for the default of 999.
    const int allowance = depth < 0 ? kDefaultDepth : depth;
    const uint64_t fileSize = boxio::streamSize(stream);
    const uint64_t limit = std::min(fileSize, end);
    uint64_t position = start == kNoPosition ? 0 : start;
    int matches = 0;
    int entered = 0;

    for (int steps = 0; steps < kMaxSteps; ++steps) {
        // The limit applies to where a box starts, not to where it ends, and the first header is
        // read without this test.
        if (steps > 0 && position >= limit) {
            break;
        }
        // An earlier read may have hit the end of the file; without the clear the seek would fail.
        stream.clear();
        stream.seekg(static_cast<std::streamoff>(position));
        Header header;
        if (!stream || !readHeader(stream, header)) {
            break;
        }
        std::string type = header.type;
        uint64_t offset = position;
        uint64_t headerSize = header.headerSize;
        uint64_t size = header.size;
        bool toEnd = header.size == 0;

        // A container is entered by taking its first child in its place (from
        // the container's start); a first child that is itself a container is
        // entered the same way.
        bool damaged = false;
        uint64_t prefix = header.headerSize; // bytes from offset to the child's header
        // The searched type is tested first, so a container that is itself looked for is returned
        // as it stands and not replaced by its child.
        while (type != name && isContainer(type) && entered < allowance) {
            Header child;
            if (!readHeader(stream, child)) {
                damaged = true;
                break;
            }
            ++entered;
            type = child.type;
            // Both values are counted from the outer container's start, so size - headerSize is
            // still the child's own content size.
            headerSize = prefix + child.headerSize;
            size = prefix + child.size;
            toEnd = child.size == 0;
            if (!toEnd && size < child.size) {
                damaged = true; // the child's size wraps around
                break;
            }
            // Grows by each header passed: with two nested containers of 8-byte headers it is 16
            // when the innermost child is read.
            prefix += child.headerSize;
        }
        if (damaged) {
            break;
        }
        if (toEnd) {
            // Only now is an open-ended size turned into a number, measured from offset to the end
            // of the file.
            size = fileSize > offset ? fileSize - offset : 0;
        }

        if (type == name) {
            // occurrence counts from 0, so 1 skips one match; a negative value acts like 0.
            if (matches >= occurrence) {
                result.index = matches;
                result.type = type;
                result.size = size;
                result.headerSize = headerSize;
                result.offset = offset;
                break;
            }
            ++matches;
            // A skipped match gives the whole container budget back for the search of the next
            // one.
            entered = 0;
        }
        // Nothing can follow a box that reaches the end of the file, and a sum that wraps would
        // send the walk back to an earlier position.
        if (toEnd || offset + size < offset) {
            break;
        }
        position = offset + size;
    }
    return result;
}

Box BoxParser::seekBox(
    const std::string& path, const std::string& name, int occurrence, int depth, uint64_t start, uint64_t end)
{
    auto stream = boxio::openInput(path);
    if (!stream) {
        logE(kModule, __FUNCTION__, __LINE__, "failed to seek box: invalid file %s\n", path.c_str());
        return Box();
    }
    Box box = seekBox(stream, name, occurrence, depth, start, end);
    if (box.found()) {
        box.path = path; // a box that was not found keeps every text empty
    }
    return box;
}

// Gives up to count bytes from the start of the content, where 0 or too large a count means all of
// it. The result may be shorter than the box claims; getWholeBoxContent is the strict form.
std::string BoxParser::getBoxContent(const std::shared_ptr<std::istream>& streamPtr, const Box& box, uint64_t count)
{
    if (box.index < 0 || !streamPtr || box.size < box.headerSize) {
        return std::string();
    }
    std::istream& stream = *streamPtr;
    const uint64_t contentSize = box.size - box.headerSize;
    if (count == 0 || count > contentSize) {
        count = contentSize;
    }
    const uint64_t fileSize = boxio::streamSize(stream);
    const uint64_t begin = box.offset + box.headerSize;
    if (begin < box.offset || begin >= fileSize) {
        return std::string();
    }
    // Cut to what the file holds before the string is made: a box claiming 4 GB in a file with 600
    // bytes left takes 600.
    count = std::min(count, fileSize - begin);
    std::string bytes(static_cast<size_t>(count), '\0');
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(begin));
    stream.read(&bytes[0], static_cast<std::streamsize>(count));
    // Drops the zero filling that the read did not overwrite.
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    return bytes;
}

std::string BoxParser::getBoxContent(const Box& box, uint64_t count)
{
    if (box.index < 0) {
        return std::string();
    }
    auto stream = boxio::openInput(box.path);
    if (!stream) {
        logW(kModule, __FUNCTION__, __LINE__, "failed to get box content: invalid file %s\n", box.path.c_str());
        return std::string();
    }
    return getBoxContent(stream, box, count);
}

// Gives the whole content or nothing. refused tells the two empty results apart: it stays false
// for an empty box or one that was not found, and becomes true for damage, a size above maxBytes
// or a failed read.
std::string BoxParser::getWholeBoxContent(
    const std::shared_ptr<std::istream>& streamPtr, const Box& box, uint64_t maxBytes, bool* refused)
{
    if (refused) {
        *refused = false;
    }
    if (box.index < 0 || !streamPtr || box.size < box.headerSize) {
        return std::string();
    }
    const char* file = box.path.empty() ? "a stream" : box.path.c_str();
    const uint64_t contentSize = box.size - box.headerSize;
    const uint64_t begin = box.offset + box.headerSize;
    const uint64_t fileSize = boxio::streamSize(*streamPtr);
    auto refuse = [&]() {
        if (refused) {
            *refused = true;
        }
        return std::string();
    };
    // Checked before anything is allocated: a size in a box header is only a
    // claim, and a sparse file holds gigabytes that take no room on the disk.
    if (begin < box.offset || begin > fileSize || contentSize > fileSize - begin) {
        logE(kModule, __FUNCTION__, __LINE__,
            "box %s of %s is damaged: it claims %llu bytes of content, the file holds %llu from its start\n",
            box.type.c_str(), file, static_cast<unsigned long long>(contentSize),
            static_cast<unsigned long long>(begin < box.offset || begin > fileSize ? 0 : fileSize - begin));
        return refuse();
    }
    if (contentSize > maxBytes) {
        logE(kModule, __FUNCTION__, __LINE__, "box %s of %s not read: %llu bytes of content (at most %llu)\n",
            box.type.c_str(), file, static_cast<unsigned long long>(contentSize),
            static_cast<unsigned long long>(maxBytes));
        return refuse();
    }
    // An empty box is a proper answer, so refused stays false.
    if (contentSize == 0) {
        return std::string();
    }
    std::string bytes = getBoxContent(streamPtr, box, contentSize);
    // The file can turn out shorter than it was when its size was taken, so the length is checked
    // once more after the read.
    if (bytes.size() != contentSize) {
        logE(kModule, __FUNCTION__, __LINE__, "box %s of %s could not be read: %llu of %llu bytes\n", box.type.c_str(),
            file, static_cast<unsigned long long>(bytes.size()), static_cast<unsigned long long>(contentSize));
        return refuse();
    }
    return bytes;
}

std::string BoxParser::getWholeBoxContent(const Box& box, uint64_t maxBytes, bool* refused)
{
    if (refused) {
        *refused = false;
    }
    if (box.index < 0) {
        return std::string();
    }
    auto stream = boxio::openInput(box.path);
    if (!stream) {
        logW(kModule, __FUNCTION__, __LINE__, "failed to get box content: invalid file %s\n", box.path.c_str());
        // Set here because the stream version, which normally reports a refusal, is not reached.
        if (refused) {
            *refused = true;
        }
        return std::string();
    }
    return getWholeBoxContent(stream, box, maxBytes, refused);
}

namespace {

// The warning of a tag block cut short: `held` of its `claimed` content bytes.
void logCutBlock(const std::string& type, const std::string& path, uint64_t held, uint64_t claimed)
{
    logW(kModule, "getTagBlockContent", __LINE__,
        "tag block %s of %s is cut short by the end of the file: %llu of its %llu bytes are there; what lies before "
        "the cut is read\n",
        type.c_str(), path.empty() ? "a stream" : path.c_str(), static_cast<unsigned long long>(held),
        static_cast<unsigned long long>(claimed));
}

} // namespace

// Like getWholeBoxContent, but a block cut off by the end of the file is returned as far as it
// goes, with cut set and refused false. A block claiming 1000 bytes with 600 left in the file
// gives 600. Other cases fall through to the strict version.
std::string BoxParser::getTagBlockContent(
    const std::shared_ptr<std::istream>& streamPtr, const Box& box, uint64_t maxBytes, bool* refused, bool* cut)
{
    if (cut) {
        *cut = false;
    }
    if (box.index >= 0 && streamPtr && box.size >= box.headerSize) {
        const uint64_t contentSize = box.size - box.headerSize;
        const uint64_t begin = box.offset + box.headerSize;
        const uint64_t fileSize = boxio::streamSize(*streamPtr);
        // Within the cap, but past the end of the file: what is there is the
        // start of the block (a block claiming more than the cap is damaged,
        // however much of it the file holds).
        if (contentSize <= maxBytes && begin >= box.offset && begin <= fileSize && contentSize > fileSize - begin) {
            if (refused) {
                *refused = false;
            }
            if (cut) {
                *cut = true;
            }
            std::string bytes = getBoxContent(streamPtr, box, contentSize);
            logCutBlock(box.type, box.path, bytes.size(), contentSize);
            return bytes;
        }
    }
    return getWholeBoxContent(streamPtr, box, maxBytes, refused);
}

bool BoxParser::isFragMP4(const std::shared_ptr<std::istream>& stream)
{
    // The search stops at the first moof and does not enter it, since the wanted type is tested
    // before containers are opened.
    return seekBox(stream, "moof", 0, kDefaultDepth).found();
}

bool BoxParser::isFragMP4(const std::string& path)
{
    auto stream = boxio::openInput(path);
    return stream && isFragMP4(stream);
}

// Overwrites bytes in place from position and moves nothing behind them. At most data.size() bytes
// are written, however large count is; a file that cannot be opened ends the call without a
// message.
void BoxParser::writeStringToFile(const std::string& path, const std::string& data, uint64_t position, uint64_t count)
{
    const auto file = FileStream::getInputOutputFileStream(path);
    if (!file) {
        return;
    }
    const uint64_t n = std::min<uint64_t>(count, data.size());
    file->seekp(static_cast<std::streamoff>(position));
    file->write(data.data(), static_cast<std::streamsize>(n));
    file->flush();
}

// Reads a 32-bit length and keeps the caller's bookkeeping: position and count move by 4 even when
// the stream ends early. Bytes that are not there count as zero.
uint64_t BoxParser::readSectionLength32bit(std::istream& stream, uint64_t& position, int& count, uint64_t add)
{
    position += 4;
    count += 4;
    char raw[4] = {};
    boxio::readExact(stream, raw, 4);
    uint32_t v = 0;
    boxio::be32(std::string(raw, 4), 0, v);
    // The sum is made in 64 bits because add is, so a length near 4 GB does not wrap.
    return v + add;
}

std::string BoxParser::readSectionType(std::istream& stream, uint64_t& position, int& count)
{
    position += 4;
    count += 4;
    char raw[4] = {};
    boxio::readExact(stream, raw, 4);
    return boxio::cText(raw, 4);
}

uint64_t BoxParser::readSectionLength64bit(std::istream& stream, uint64_t& position, int& count)
{
    position += 8;
    count += 8;
    char raw[8] = {};
    boxio::readExact(stream, raw, 8);
    uint64_t v = 0;
    boxio::be64(std::string(raw, 8), 0, v);
    return v;
}

uint8_t BoxParser::readChar8bit(std::istream& stream)
{
    char c = 0;
    boxio::readExact(stream, &c, 1);
    return static_cast<uint8_t>(c);
}

uint16_t BoxParser::readShort16bit(std::istream& stream)
{
    char raw[2] = {};
    boxio::readExact(stream, raw, 2);
    uint16_t v = 0;
    boxio::be16(std::string(raw, 2), 0, v);
    return v;
}

int32_t BoxParser::readInt32bit(std::istream& stream)
{
    char raw[4] = {};
    boxio::readExact(stream, raw, 4);
    uint32_t v = 0;
    boxio::be32(std::string(raw, 4), 0, v);
    return static_cast<int32_t>(v);
}

// Takes n bytes off the stream even when the text ends sooner, so a fixed-width field leaves the
// position at the next field. The text is cut at the first zero only after the reading is done.
std::string BoxParser::readString(std::istream& stream, size_t n)
{
    // Read in pieces so that a huge n on a short stream allocates only what is there.
    std::string text;
    char chunk[4096];
    while (n > 0) {
        const size_t want = std::min(n, sizeof(chunk));
        stream.read(chunk, static_cast<std::streamsize>(want));
        const size_t got = static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0));
        text.append(chunk, got);
        if (got < want) {
            break;
        }
        n -= got;
    }
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    return text;
}

namespace {

// Steps through the whole tags of a block, at most maxTags of them: `take`
// gets each tag's name, type, count, and where its data lies in the block.
// Stops at the first tag whose header or data would run past the block.
struct TagWalk {
    size_t end = 0; // the end of the last whole tag (0: no tag count)
    int32_t tags = 0; // whole tags walked
    bool limited = false; // stopped at maxTags with more bytes after them
};

// The block is a 32-bit tag count followed by the tags, each a fixed header of name, type and
// element count with its data behind it. The stored count is an upper bound, as the walk also ends
// where the bytes do; a negative one gives no tags but leaves end at 4.
template <typename Take> TagWalk walkTags(const std::string& block, int32_t maxTags, Take&& take)
{
    TagWalk walk;
    uint32_t raw = 0;
    if (!boxio::le32(block, 0, raw)) {
        return walk;
    }
    const int32_t tagCount = static_cast<int32_t>(raw);
    size_t position = 4;
    walk.end = position;
    for (int32_t i = 0; i < tagCount; ++i) {
        // position never passes block.size(): each step forward is checked before it is made, so
        // this subtraction cannot wrap.
        if (block.size() - position < ve_common::Tag::kHeaderSize) {
            break;
        }
        // Tested after the header check, so limited is set just when another full header follows
        // and not for a few stray bytes.
        if (i == maxTags) {
            walk.limited = true;
            break;
        }
        const char* header = block.data() + position;
        const std::string name = boxio::cText(header, ve_common::Tag::kNameWidth);
        const std::string type = boxio::cText(header + ve_common::Tag::kNameWidth, ve_common::Tag::kTypeWidth);
        uint32_t countRaw = 0;
        boxio::le32(block, position + ve_common::Tag::kNameWidth + ve_common::Tag::kTypeWidth, countRaw);
        const int32_t count = static_cast<int32_t>(countRaw);
        position += ve_common::Tag::kHeaderSize;
        const uint32_t elementSize = ve_common::Tag::typeSize(type);
        // Check the data fits (in 64 bits, so count x size cannot wrap)
        // before anything is allocated for it.
        const uint64_t dataSize = count <= 0 ? 0 : static_cast<uint64_t>(count) * elementSize;
        if (block.size() - position < dataSize) {
            break;
        }
        // A tag without data is not handed to take, yet it is a whole tag: it still moves end and
        // adds to tags.
        if (dataSize > 0) {
            take(name, type, count, position, static_cast<size_t>(dataSize));
        }
        position += static_cast<size_t>(dataSize);
        // Moved only here, after header and data both fitted, so end does not point into a tag
        // that was cut.
        walk.end = position;
        ++walk.tags;
    }
    return walk;
}

// The tags of a block into `tags` (see parseTags).
void readTags(const std::string& block, TagMap& tags)
{
    const TagWalk walk = walkTags(block, BoxParser::kMaxTagsPerBlock,
        [&](const std::string& name, const std::string& type, int32_t count, size_t at, size_t size) {
            // The copy below relies on Tag providing at least count x typeSize(type) bytes, the
            // size that walkTags worked out.
            auto tag = std::make_shared<ve_common::Tag>(name, type, count);
            std::memcpy(tag->data(), block.data() + at, size);
            // Keyed by name, so the later of two tags with the same name replaces the earlier.
            tags[tag->name()] = tag;
        });
    if (walk.limited) {
        logE(kModule, "parseTags", __LINE__,
            "tag block of %zu bytes holds more than %d tags: the %llu bytes after them are not read\n", block.size(),
            BoxParser::kMaxTagsPerBlock, static_cast<unsigned long long>(block.size() - walk.end));
    }
}

} // namespace

TagMap BoxParser::parseTags(const std::string& block)
{
    TagMap tags;
    // When memory runs out, the tags stored so far stay in the map and are returned.
    boxio::withinMemory(__FUNCTION__, std::string(), [&] { readTags(block, tags); });
    return tags;
}

// Trims a block to its whole tags and rewrites its count to match, returning that count. A block
// that claims 5 tags but is cut inside the fourth ends after the third and then says 3.
int32_t BoxParser::keepWholeTags(std::string& block)
{
    const TagWalk walk = walkTags(block, std::numeric_limits<int32_t>::max(),
        [](const std::string&, const std::string&, int32_t, size_t, size_t) {});
    // end is below 4 just when the count itself was incomplete; there is no block to keep then.
    if (walk.end < 4) {
        block.clear();
        return 0;
    }
    block.resize(walk.end);
    const uint32_t count = static_cast<uint32_t>(walk.tags);
    for (int i = 0; i < 4; ++i) {
        // Stores the lowest byte first, the order that le32 reads: 300 becomes 2c 01 00 00.
        block[size_t(i)] = static_cast<char>((count >> (8 * i)) & 0xff);
    }
    return walk.tags;
}

namespace {

bool isVideoPath(const std::string& path)
{
    // Compared exactly, so a mixed spelling such as .Mp4 does not count as video.
    static const std::array<const char*, 5> videoSuffixes = { ".mp4", ".MP4", ".mov", ".MOV", ".vedat" };
    return std::any_of(
        videoSuffixes.begin(), videoSuffixes.end(), [&](const char* s) { return boxio::endsWith(path, s); });
}

// A side file carries its box type as suffix, as clip.vfix does for vfix. An empty type is turned
// away because any path ending in a dot would match it.
bool isSideFilePath(const std::string& path, const std::string& boxType)
{
    return !boxType.empty() && boxio::endsWith(path, "." + boxType);
}

} // namespace

Box BoxParser::parseBox(
    const std::string& path, const std::string& boxType, int occurrence, int depth, uint64_t maxBytes)
{
    const bool isVideo = isVideoPath(path);
    // Decided by name before the file is opened, so another kind of path costs no file access and
    // logs nothing.
    if (!isVideo && !isSideFilePath(path, boxType)) {
        return Box();
    }
    auto stream = boxio::openInput(path);
    if (!stream) {
        if (isVideo) {
            logE(kModule, __FUNCTION__, __LINE__, "failed to seek box: invalid file %s\n", path.c_str());
        } else {
            logE(kModule, __FUNCTION__, __LINE__, "failed to read side file %s\n", path.c_str());
        }
        return Box();
    }
    return parseBox(stream, path, boxType, occurrence, depth, maxBytes);
}

namespace {

// A side file's bytes, read whole: only the bytes sized are read, so the cap
// holds should the file have grown since; a file that turns out shorter
// gives no block at all.
std::string readSideFile(std::istream& stream, const std::string& path, uint64_t maxBytes)
{
    const uint64_t size = boxio::streamSize(stream);
    if (size > maxBytes) {
        logE(kModule, "parseBox", __LINE__, "side file %s too large: %llu bytes (at most %llu)\n", path.c_str(),
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(maxBytes));
        return std::string();
    }
    // This allocation may throw; parseBox runs the call inside withinMemory, which turns that into
    // a logged failure.
    std::string bytes(static_cast<size_t>(size), '\0');
    stream.clear();
    stream.seekg(0);
    if (size > 0 && !boxio::readExact(stream, &bytes[0], static_cast<size_t>(size))) {
        logE(kModule, "parseBox", __LINE__, "side file %s could not be read whole\n", path.c_str());
        bytes.clear();
    }
    return bytes;
}

} // namespace

// The bytes come from stream; path chooses between the video and the side-file reading and names
// the file in messages. An empty Box is returned for a missing stream, a box not found, a refused
// read or a path of neither kind.
Box BoxParser::parseBox(const std::shared_ptr<std::istream>& stream, const std::string& path,
    const std::string& boxType, int occurrence, int depth, uint64_t maxBytes)
{
    Box box;
    if (!stream) {
        return box;
    }
    // A caller can lower the cap but not raise it. The limit for side files is derived from this
    // value, so it drops by the same amount.
    maxBytes = std::min(maxBytes, kMaxTagBlockBytes);
    const bool read = boxio::withinMemory(__FUNCTION__, path, [&] {
        if (isVideoPath(path)) {
            box = seekBox(stream, boxType, occurrence, depth);
            // Set before the content is read, because the readers name the file in their messages.
            box.path = path;
            if (!box.found()) {
                box = Box();
                return;
            }
            // These three hold tags, and the tags before a cut can still be used, so a shortened
            // block is accepted; other types must be there whole.
            const bool tagBlock = boxType == "vfix" || boxType == "vvar" || boxType == "vstb";
            bool refused = false;
            box.content = tagBlock ? getTagBlockContent(stream, box, maxBytes, &refused)
                                   : getWholeBoxContent(stream, box, maxBytes, &refused);
            if (refused) {
                box = Box(); // a damaged or oversized box is none (logged)
                return;
            }
            // Content of other types is handed over raw, with tags left empty.
            if (!tagBlock) {
                return;
            }
        } else if (isSideFilePath(path, boxType)) {
            // One block, whole (with the box's header) or bare.
            box.content = readSideFile(*stream, path, maxBytes + (kMaxSideFileBytes - kMaxTagBlockBytes));
            if (box.content.find(boxType) != std::string::npos) {
                // A whole box: the block follows its header (cut in place, not copied).
                uint32_t size = 0;
                // The warning needs a proper header at the front: type at byte 4 and a size beyond
                // the file. A claimed 1008 in a file of 508 bytes is logged as 500 of 1000.
                if (box.content.size() >= 8 && box.content.compare(4, 4, boxType) == 0
                    && boxio::be32(box.content, 0, size) && size > box.content.size()) {
                    logCutBlock(boxType, path, box.content.size() - 8, size - 8);
                }
                // From a side file just content and tags are filled in; offset, size and path keep
                // their defaults.
                box.content.erase(0, std::min<size_t>(8, box.content.size()));
            }
        } else {
            return;
        }
        box.tags = parseTags(box.content);
    });
    // box may be half filled when memory ran out in here, so it is dropped. A shortage inside
    // parseTags is caught there instead, and the box then comes back with the tags read up to that
    // point.
    if (!read) {
        return Box();
    }
    return box;
}

} // namespace velmor
