/*
 * Adds boxes to a finished MP4 or QuickTime file and corrects its header fields, then checks or
 * fills what was written. A scan lists the top-level boxes by offset; the movie box is loaded into
 * a tree of nodes, changed there, and serialized with sizes counted afresh. The new movie box goes
 * over the old one where no following data has to move; otherwise the file is copied with its
 * offsets shifted and the copy renamed over it. The public methods share no state and each scans
 * the file anew, so they can run in any sequence once the file is complete.
 */
#include "media_io/ffmpeg/mp4additions.h"

#include "base/velog.h"
#include "ve_common/std_utils/filestream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace ffmpeg {

namespace {

const char* const kTag = "Mp4Additions";

// A movie box bigger than this is treated as damage, not read into memory.
constexpr uint64_t kMaxMovieBox = 512ull * 1024 * 1024;
// Fragment and random-access boxes are small; the same bound guards them.
constexpr uint64_t kMaxSmallBox = 64ull * 1024 * 1024;

// The parameter is an array of five chars, four letters and the terminator, so a name of another
// length does not compile. Being constexpr, the result can serve as a case label. The letters
// become one big-endian number: "moov" gives 0x6d6f6f76, the same value rd32 reads from the file.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8)
        | uint32_t(uint8_t(s[3]));
}

// Used for log lines: bytes outside printable ASCII become '?', so a damaged type cannot put
// control characters or an early terminator into the log.
std::string typeText(uint32_t type)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((type >> (24 - 8 * i)) & 0xff);
        s[i] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// Reads big-endian without checking the range, so the caller has to know that at + 4 bytes exist.
// Each byte passes through uint8_t first; a plain char above 127 could be negative and would
// spread its sign over the higher bits.
uint32_t rd32(const std::string& b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8)
        | uint32_t(uint8_t(b[at + 3]));
}
uint64_t rd64(const std::string& b, size_t at)
{
    return (uint64_t(rd32(b, at)) << 32) | rd32(b, at + 4);
}
uint16_t rd16(const std::string& b, size_t at)
{
    return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}

// Overwrites four bytes that must already be in the string; put32 is the one that makes it longer.
void wr32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (24 - 8 * i)) & 0xff);
}
void wr64(std::string& b, size_t at, uint64_t v)
{
    wr32(b, at, uint32_t(v >> 32));
    wr32(b, at + 4, uint32_t(v));
}
void put32(std::string& b, uint32_t v)
{
    b.append(4, '\0');
    wr32(b, b.size() - 4, v);
}
void put64(std::string& b, uint64_t v)
{
    b.append(8, '\0');
    wr64(b, b.size() - 8, v);
}

// One box of the movie tree. Containers keep the bytes before their first child in `prefix`.
struct Node {
    // The size is not kept, since serialize derives it from the content.
    uint32_t type = 0;
    // Remembers that the box had the 16-byte header with a 64-bit size, so that an unchanged box
    // is written back at its old length.
    bool largeHeader = false;
    // Tells which members count: prefix and kids when true, data when false. A box of a container
    // type can still be a leaf, when its children did not parse or it lies too deep.
    bool container = false;
    std::string prefix;
    std::string data; // leaf content
    std::vector<Node> kids;
};

// Opens just the boxes this code has to reach into. Other boxes stay leaves even when they hold
// children, as 'mvex' does, and go back byte for byte. The parent matters because the same type
// can mean different things in different places.
bool isContainer(uint32_t type, uint32_t parent)
{
    switch (type) {
    case fourcc("moov"):
    case fourcc("trak"):
    case fourcc("edts"):
    case fourcc("mdia"):
    case fourcc("minf"):
    case fourcc("stbl"):
    case fourcc("stsd"):
    case fourcc("moof"):
    case fourcc("traf"):
    case fourcc("mfra"):
        return true;
    case fourcc("mp4a"):
        return parent == fourcc("stsd"); // the 'mp4a' atom inside 'wave' is a leaf
    case fourcc("wave"):
        return parent == fourcc("mp4a");
    default:
        return false;
    }
}

// Bytes before the first child box of a container, or -1 when they do not fit.
long prefixLength(uint32_t type, const char* content, uint64_t length)
{
    // Four bytes of version and flags, then the entry count. The count can stay as read, because
    // new boxes go inside an entry and never beside it.
    if (type == fourcc("stsd"))
        return length >= 8 ? 8 : -1;
    if (type == fourcc("mp4a")) {
        if (length < 28)
            return -1;
        // A QuickTime sound entry of version 1 has 16 more bytes of fixed fields (28 + 16 = 44)
        // and one of version 2 has 36 more (28 + 36 = 64). Taking the wrong length would make the
        // parser read sound parameters as a box header.
        const uint16_t version = uint16_t((uint8_t(content[8]) << 8) | uint8_t(content[9]));
        const long n = version == 1 ? 44 : version == 2 ? 64 : 28;
        return uint64_t(n) <= length ? n : -1;
    }
    return 0;
}

// Declared ahead because parseOne and parseBoxes call each other, once per level of nesting.
bool parseBoxes(const char* p, uint64_t n, uint32_t parent, std::vector<Node>& out, int depth);

// Takes a box whose header the caller has already read and checked; content and length leave the
// header out. The depth limit bounds the recursion on a deeply nested file: at depth 16 a
// container is kept as plain bytes, which still serialize unchanged.
bool parseOne(uint32_t type, bool large, const char* content, uint64_t length, uint32_t parent, Node& node, int depth)
{
    node.type = type;
    node.largeHeader = large;
    if (depth < 16 && isContainer(type, parent)) {
        const long pre = prefixLength(type, content, length);
        if (pre >= 0) {
            // The children gather in a local list and move into the node only when they all
            // parsed, so a failed attempt leaves no half-filled list behind.
            std::vector<Node> kids;
            if (parseBoxes(content + pre, length - uint64_t(pre), type, kids, depth + 1)) {
                node.container = true;
                node.prefix.assign(content, size_t(pre));
                node.kids = std::move(kids);
                return true;
            }
        }
        // Sample entries may end in bytes that are not boxes; keep them whole.
        if (type == fourcc("mp4a") || type == fourcc("wave")) {
            node.data.assign(content, size_t(length));
            return true;
        }
        // For the other containers bad children mean failure, which passes up through each level
        // and ends the whole load.
        logE(kTag, __FUNCTION__, __LINE__, "malformed '%s' box of %llu bytes", typeText(type).c_str(),
            (unsigned long long)length);
        return false;
    }
    node.data.assign(content, size_t(length));
    return true;
}

// Parses the boxes filling [p, p + n) exactly; false on any size that does not fit.
bool parseBoxes(const char* p, uint64_t n, uint32_t parent, std::vector<Node>& out, int depth)
{
    uint64_t at = 0;
    while (at < n) {
        const uint64_t left = n - at;
        if (left < 8)
            return false;
        // Holds up to 16 bytes, enough for either form of header. With 8 to 15 bytes left only the
        // short form can fit, which the check under size 1 ensures before the 64-bit size is read.
        const std::string head(p + at, size_t(std::min<uint64_t>(left, 16)));
        uint64_t size = rd32(head, 0);
        const uint32_t type = rd32(head, 4);
        uint64_t header = 8;
        bool large = false;
        if (size == 1) {
            if (left < 16)
                return false;
            size = rd64(head, 8);
            header = 16;
            large = true;
        } else if (size == 0) {
            // Size zero means that the box runs to the end of what encloses it. Serializing turns
            // this into an explicit size, so boxes may later follow it.
            size = left;
        }
        // Also what makes the loop end: a size of 0 or 1 was resolved above, 2 to 7 fail here, so
        // the position moves on by at least 8. Comparing with what is left, not adding to the
        // position, keeps a huge 64-bit size from wrapping round.
        if (size < header || size > left)
            return false;
        Node node;
        if (!parseOne(type, large, p + at + header, size - header, parent, node, depth))
            return false;
        out.push_back(std::move(node));
        at += size;
    }
    return true;
}

// Builds the body first and writes the header from its length. The children are done before their
// parent, so a box inserted deep in the tree enlarges each box around it without any size being
// corrected by hand.
void serialize(const Node& node, std::string& out)
{
    std::string body;
    if (node.container) {
        body = node.prefix;
        for (const Node& k : node.kids)
            serialize(k, body);
    } else {
        body = node.data;
    }
    const uint64_t small = uint64_t(body.size()) + 8;
    // The short form counts 8 header bytes and the long one 16. A body of 100 bytes gives size
    // 108, or the marker 1 followed by a 64-bit 116 when the box came with the long header.
    if (node.largeHeader || small > 0xffffffffull) {
        put32(out, 1);
        put32(out, node.type);
        put64(out, uint64_t(body.size()) + 16);
    } else {
        put32(out, uint32_t(small));
        put32(out, node.type);
    }
    out += body;
}

// Gives the first match, or null, also for a leaf since that has no kids. The pointer leads into
// the parent's vector and is good only until a box is inserted there.
Node* findKid(Node& parent, uint32_t type)
{
    for (Node& k : parent.kids)
        if (k.type == type)
            return &k;
    return nullptr;
}

// Top-level box of the file.
struct TopBox {
    uint32_t type = 0;
    uint64_t offset = 0;
    // Counts the header too: the content runs from offset + header to offset + size. A size of
    // zero in the file has been replaced by the real length.
    uint64_t size = 0;
    uint64_t header = 0;
};

// Drops the result of fclose, which suits files that were read or already flushed. Where a failed
// close matters, applyTo releases the pointer and closes the file itself.
struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The export's file opened as every file the studio writes: without waiting,
// and kept only when the opened file is a regular one (or, written only, a
// device), never what was put at its path since the muxer opened it (a
// named pipe would block the open, or the first read, for good).
File openFile(const std::string& path, const char* mode)
{
    std::FILE* file = nullptr;
    ve_fopen(&file, path, mode);
    return File(file);
}

// A short read counts as failure, so a caller never goes on with a partly filled buffer.
bool readAt(std::FILE* f, uint64_t offset, char* dst, size_t n)
{
    if (fseeko(f, off_t(offset), SEEK_SET) != 0)
        return false;
    return std::fread(dst, 1, n, f) == n;
}

// Reads headers and skips contents, so the cost depends on the number of boxes, not on the size of
// the media. The boxes have to cover the file exactly; a gap, an overrun or a stray tail fails the
// scan, since later steps rely on these offsets to place and copy data.
bool scanTopLevel(std::FILE* f, uint64_t fileSize, std::vector<TopBox>& boxes)
{
    uint64_t at = 0;
    while (at < fileSize) {
        const uint64_t left = fileSize - at;
        if (left < 8) {
            logE(kTag, __FUNCTION__, __LINE__, "%llu stray bytes at the end of the file", (unsigned long long)left);
            return false;
        }
        // Filled anew with zeros for each box, because near the end of the file fewer than 16
        // bytes may be read into it.
        std::string head(16, '\0');
        if (!readAt(f, at, &head[0], size_t(std::min<uint64_t>(left, 16)))) {
            logE(kTag, __FUNCTION__, __LINE__, "cannot read box header at %llu", (unsigned long long)at);
            return false;
        }
        TopBox b;
        b.type = rd32(head, 4);
        b.offset = at;
        b.size = rd32(head, 0);
        b.header = 8;
        if (b.size == 1) {
            if (left < 16)
                return false;
            b.size = rd64(head, 8);
            b.header = 16;
        } else if (b.size == 0) {
            b.size = left;
        }
        if (b.size < b.header || b.size > left) {
            logE(kTag, __FUNCTION__, __LINE__, "box '%s' at %llu claims %llu bytes, %llu remain",
                typeText(b.type).c_str(), (unsigned long long)at, (unsigned long long)b.size, (unsigned long long)left);
            return false;
        }
        boxes.push_back(b);
        at += b.size;
    }
    return true;
}

// Loads one top-level box with its content into memory. The limit is tested before the buffer is
// allocated, so a damaged size cannot ask for a huge amount of memory. A header of 16 bytes is how
// the long form is carried over to the node.
bool loadTree(std::FILE* f, const TopBox& box, uint64_t limit, Node& node)
{
    if (box.size > limit) {
        logE(kTag, __FUNCTION__, __LINE__, "'%s' box of %llu bytes is too large", typeText(box.type).c_str(),
            (unsigned long long)box.size);
        return false;
    }
    std::string content(size_t(box.size - box.header), '\0');
    if (!content.empty() && !readAt(f, box.offset + box.header, &content[0], content.size())) {
        logE(kTag, __FUNCTION__, __LINE__, "cannot read '%s' box", typeText(box.type).c_str());
        return false;
    }
    return parseOne(box.type, box.header == 16, content.data(), content.size(), 0, node, 0);
}

// The handler type stands after version and flags (4 bytes) and another 4-byte field, hence offset
// 8. Zero stands for a missing or short box and matches neither 'vide' nor 'soun', so such a track
// gets no boxes added.
uint32_t handlerOf(Node& trak)
{
    Node* mdia = findKid(trak, fourcc("mdia"));
    if (!mdia)
        return 0;
    Node* hdlr = findKid(*mdia, fourcc("hdlr"));
    if (!hdlr || hdlr->data.size() < 12)
        return 0;
    return rd32(hdlr->data, 8);
}

// Works on the fixed fields kept in the prefix, so an entry that was kept as plain bytes gives 0.
// The 16-bit count is at offset 16; version 2 entries carry the real one as 32 bits at offset 40.
int channelsOfEntry(const Node& entry)
{
    if (entry.prefix.size() < 28)
        return 0;
    const uint16_t version = rd16(entry.prefix, 8);
    if (version == 2 && entry.prefix.size() >= 64)
        return int(rd32(entry.prefix, 40));
    return rd16(entry.prefix, 16);
}

// Inserts `box` after the first child of `type` unless the same kind of box already follows it.
bool insertAfter(Node& parent, uint32_t type, Node box)
{
    // Only the first child of the type is looked at. The test of its neighbour makes a second run
    // add nothing. False covers both cases, already there and nothing to insert after. An
    // insertion may move the other kids in memory, so pointers to them must be fetched again.
    for (size_t i = 0; i < parent.kids.size(); ++i) {
        if (parent.kids[i].type != type)
            continue;
        if (i + 1 < parent.kids.size() && parent.kids[i + 1].type == box.type)
            return false;
        parent.kids.insert(parent.kids.begin() + long(i) + 1, std::move(box));
        return true;
    }
    return false;
}

// Expects a complete box with the short header. Its size field is dropped because serialize writes
// a new one.
Node leafFromBytes(const std::string& box)
{
    Node n;
    n.type = rd32(box, 4);
    n.data = box.substr(8);
    return n;
}

// Leaves the field alone and returns false when the data is too short or the value does not fit. A
// 32-bit field takes up to 4294967295; cutting a larger value would store a plausible but wrong
// duration. Widening the field instead would need a different box version and layout.
bool patchField(std::string& data, size_t at, bool wide, int64_t value, const char* what)
{
    if (data.size() < at + (wide ? 8 : 4))
        return false;
    if (wide) {
        wr64(data, at, uint64_t(value));
    } else {
        if (value > 0xffffffffll) {
            logW(kTag, __FUNCTION__, __LINE__, "%s %lld does not fit a version-0 field; left as it was", what,
                (long long)value);
            return false;
        }
        wr32(data, at, uint32_t(value));
    }
    return true;
}

void patchTrackDuration(Node& trak, int64_t d)
{
    if (Node* tkhd = findKid(trak, fourcc("tkhd")); tkhd && !tkhd->data.empty()) {
        // Version 1 has 64-bit times and duration. The duration follows version and flags, two
        // times, the track number and a reserved field: 4 + 8 + 8 + 4 + 4 = 28, or 4 + 4 + 4 + 4 +
        // 4 = 20 in version 0.
        const bool v1 = tkhd->data[0] == 1;
        patchField(tkhd->data, v1 ? 28 : 20, v1, d, "track duration");
    }
    if (Node* edts = findKid(trak, fourcc("edts"))) {
        // The first edit starts after version and flags and the entry count, at offset 8, with its
        // duration in front. A list with a count of zero has no such field and is passed over.
        if (Node* elst = findKid(*edts, fourcc("elst")); elst && elst->data.size() >= 8 && rd32(elst->data, 4) > 0) {
            const bool v1 = elst->data[0] == 1;
            patchField(elst->data, 8, v1, d, "edit duration");
        }
    }
}

void patchMovieHeader(Node& moov, int timescale, int64_t duration)
{
    Node* mvhd = findKid(moov, fourcc("mvhd"));
    if (!mvhd || mvhd->data.empty())
        return;
    // Time scale and duration follow the two times: 4 + 8 + 8 = 20 and 24 in version 1, 4 + 4 + 4
    // = 12 and 16 in version 0. The time scale has 32 bits in both versions.
    const bool v1 = mvhd->data[0] == 1;
    patchField(mvhd->data, v1 ? 20 : 12, false, timescale, "movie time scale");
    patchField(mvhd->data, v1 ? 24 : 16, v1, duration, "movie duration");
}

// Moves chunk offsets that point behind the old movie box. False when a 32-bit table overflows.
bool shiftChunkOffsets(Node& node, uint64_t from, int64_t delta)
{
    // Walks down to the 'stco' and 'co64' leaves and passes over the others. Values are replaced
    // in place, so the size of the movie box stays as it was when the shift was worked out.
    if (node.container) {
        for (Node& k : node.kids)
            if (!shiftChunkOffsets(k, from, delta))
                return false;
        return true;
    }
    const bool co64 = node.type == fourcc("co64");
    if (node.type != fourcc("stco") && !co64)
        return true;
    if (node.data.size() < 8)
        return false;
    const uint64_t count = rd32(node.data, 4);
    const size_t width = co64 ? 8 : 4;
    // Dividing the room by the entry width, not multiplying the count, rules out an overflow. A
    // 'stco' of 20 content bytes has room for (20 - 8) / 4 = 3 entries; a count of 4 is refused
    // before anything is read past the end.
    if (count > (node.data.size() - 8) / width) {
        logE(kTag, __FUNCTION__, __LINE__, "chunk offset table claims %llu entries", (unsigned long long)count);
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = size_t(8 + i * width);
        const uint64_t v = co64 ? rd64(node.data, at) : rd32(node.data, at);
        // Chunks ahead of the old movie box's end do not move, so their offsets already hold.
        if (v < from)
            continue;
        // Added as signed numbers because the movie box may also have shrunk, which makes the
        // shift negative.
        const uint64_t moved = uint64_t(int64_t(v) + delta);
        if (co64) {
            wr64(node.data, at, moved);
        } else {
            if (moved > 0xffffffffull) {
                logE(kTag, __FUNCTION__, __LINE__,
                    "a 32-bit chunk offset would pass 4 GiB after moving the movie box; refused");
                return false;
            }
            wr32(node.data, at, uint32_t(moved));
        }
    }
    return true;
}

// Moves the absolute offsets of a movie fragment (tfhd base data offset) or of the random-access
// index (tfra moof offsets).
bool shiftFragmentOffsets(Node& node, uint64_t from, int64_t delta)
{
    // The same walk as for chunk offsets, over a 'moof' or 'mfra' tree. Here too only values
    // change, never lengths.
    if (node.container) {
        for (Node& k : node.kids)
            if (!shiftFragmentOffsets(k, from, delta))
                return false;
        return true;
    }
    if (node.type == fourcc("tfhd")) {
        if (node.data.size() < 4)
            return false;
        // The lowest flag says that a base data offset is present. It follows version and flags
        // and the track number, so it lies at 8 and ends at 16. Without the flag there is no
        // absolute offset to move.
        if ((rd32(node.data, 0) & 0x000001u) != 0) {
            if (node.data.size() < 16)
                return false;
            const uint64_t v = rd64(node.data, 8);
            if (v >= from)
                wr64(node.data, 8, uint64_t(int64_t(v) + delta));
        }
    } else if (node.type == fourcc("tfra")) {
        if (node.data.size() < 16)
            return false;
        const bool v1 = node.data[0] == 1;
        const uint32_t lengths = rd32(node.data, 8);
        // Each two-bit field holds the length of one number less one, so each takes 1 to 4 bytes.
        // With all three at zero the tail is 3 bytes, and an entry takes 8 + 3 = 11 bytes in
        // version 0 or 16 + 3 = 19 in version 1.
        const size_t tail = ((lengths >> 4) & 3) + 1 + ((lengths >> 2) & 3) + 1 + (lengths & 3) + 1;
        const size_t entry = (v1 ? 16 : 8) + tail;
        const uint64_t count = rd32(node.data, 12);
        if (count > (node.data.size() - 16) / entry)
            return false;
        for (uint64_t i = 0; i < count; ++i) {
            // An entry starts with a time and the 'moof' offset comes second, so the time's 8 or 4
            // bytes are skipped after the 16 bytes of fixed fields.
            const size_t at = size_t(16 + i * entry + (v1 ? 8 : 4));
            const uint64_t v = v1 ? rd64(node.data, at) : rd32(node.data, at);
            if (v < from)
                continue;
            const uint64_t moved = uint64_t(int64_t(v) + delta);
            if (v1)
                wr64(node.data, at, moved);
            else if (moved > 0xffffffffull)
                return false;
            else
                wr32(node.data, at, uint32_t(moved));
        }
    }
    return true;
}

// Makes the 8-byte header alone, though its size field counts the content as well: a content
// length of 100 gives 108. A name is cut to four bytes, or filled up with zero bytes when shorter.
std::string customBoxBytes(const CustomBox& box)
{
    std::string type = box.name.substr(0, 4);
    type.resize(4, '\0');
    std::string out;
    put32(out, uint32_t(uint64_t(box.contentLength) + 8));
    out += type;
    return out; // the content (zero bytes) is written by the caller
}

bool writeAll(std::FILE* f, const char* p, size_t n)
{
    return n == 0 || std::fwrite(p, 1, n, f) == n;
}

bool writeZeros(std::FILE* f, uint64_t n)
{
    // One block of 64 KiB shared by the calls, so a large reserved box needs no buffer of its own
    // size.
    static const std::string zeros(1 << 16, '\0');
    while (n > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(n, zeros.size()));
        if (!writeAll(f, zeros.data(), chunk))
            return false;
        n -= chunk;
    }
    return true;
}

// Seeks in the source once and then reads on; the target is written wherever it stands. Pieces of
// up to 1 MiB keep memory use flat for media of any length. A source that ends early is a failure,
// not a shorter copy.
bool copyRange(std::FILE* from, uint64_t offset, uint64_t n, std::FILE* to)
{
    std::string buf(1 << 20, '\0');
    if (fseeko(from, off_t(offset), SEEK_SET) != 0)
        return false;
    while (n > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(n, buf.size()));
        if (std::fread(&buf[0], 1, chunk, from) != chunk || !writeAll(to, buf.data(), chunk))
            return false;
        n -= chunk;
    }
    return true;
}

} // namespace

// An empty string means that no box is to be written, which is the answer for any channel count
// but four. Callers test for it before turning the bytes into a node.
std::string Mp4Additions::makeSA3DBox(int channels)
{
    if (channels != 4) {
        logI(kTag, __FUNCTION__, __LINE__, "audio num_channels %d !=4.\n", channels);
        return {};
    }
    logI(kTag, __FUNCTION__, __LINE__,
        "%s version %d ambisonic_type %d ambisonic_order %d, ambisonic_channel_ordering %d, "
        "ambisonic_normalization %d, num_channels %d\n",
        "mov_write_SA3D_tag", 0, 0, 1, 0, 0, 4);
    std::string b;
    put32(b, 0); // size, patched below
    b += "SA3D";
    b.push_back(0); // version
    b.push_back(0); // ambisonic_type: periphonic
    put32(b, 1); // ambisonic_order
    b.push_back(0); // channel ordering: ACN
    b.push_back(0); // normalisation: SN3D
    put32(b, 4); // num_channels
    const uint32_t map[4] = { 0, 2, 3, 1 };
    for (int i = 0; i < 4; ++i) {
        logI(kTag, __FUNCTION__, __LINE__, "channel_map[%d] %d\n", i, int(map[i]));
        put32(b, map[i]);
    }
    // The finished box counts 8 bytes of header, 12 of fixed fields and 4 map entries of 4 bytes,
    // 36 in all.
    wr32(b, 0, uint32_t(b.size()));
    return b;
}

// The constant is the length of the whole box, so 8 is taken off for size and type. The zeros
// reserve room that can be filled later without moving any data.
std::string Mp4Additions::makeBlankUuidBox()
{
    std::string b;
    put32(b, kBlankUuidSize);
    b += "uuid";
    b.append(kBlankUuidSize - 8, '\0');
    return b;
}

namespace {

// The movie header's creation and modification times.
void patchMovieTimes(Node& moov, uint32_t seconds)
{
    Node* mvhd = findKid(moov, fourcc("mvhd"));
    if (!mvhd || mvhd->data.empty())
        return;
    if (mvhd->data[0] == 1) {
        // 64-bit times: the same value, high words zero.
        patchField(mvhd->data, 4, true, seconds, "creation time");
        patchField(mvhd->data, 12, true, seconds, "modification time");
    } else {
        patchField(mvhd->data, 4, false, seconds, "creation time");
        patchField(mvhd->data, 8, false, seconds, "modification time");
    }
}

bool applyTo(std::FILE* file, std::FILE* writer, const std::string& path, const Mp4AdditionOptions& options);

} // namespace

// The descriptor is only lent: the other overload works through opens of its own, and this one is
// closed on return. The path goes along as the name, which a rewrite of the whole file needs.
bool Mp4Additions::apply(const std::string& path, const Mp4AdditionOptions& options)
{
    File f(openFile(path, "rb+"));
    if (!f) {
        logE(kTag, __FUNCTION__, __LINE__, "cannot open %s for rewriting", path.c_str());
        return false;
    }
    return apply(fileno(f.get()), path, options);
}

namespace {

// An open of our own onto the file `fd` is open on (`flags` O_RDONLY or
// O_RDWR), made anew through /proc, never by its name, or else a copy of
// `fd`; `*fresh` says which. Some FUSE drivers (one for vfat among them) keep
// what they know of a file (its length, where its data lies, where the last
// access was) with each open of it: through the open the file was created by,
// while the muxer wrote it through another, such a driver sees the file as
// empty; through an open that read the file or wrote it, a write from inside
// the file past its end lands in the wrong place. A fresh open that has done
// nothing else sees the file as it now is and writes where it is told.
int openOfOurOwn(int fd, int flags, bool* fresh)
{
    *fresh = false;
    // The caller must close what this returns, whether new open or copy; -1 means there is nothing
    // to close.
    if (fd < 0)
        return -1;
    struct stat was { }, now { };
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // Only a regular file is opened anew, as opening a pipe or device again could wait or have
    // effects. O_NONBLOCK covers the moment of opening itself.
    const int reopened
        = ::fstat(fd, &was) == 0 && S_ISREG(was.st_mode) ? ::open(proc.c_str(), flags | O_CLOEXEC | O_NONBLOCK) : -1;
    // The same device and inode prove that both descriptors lead to one file. F_SETFL with 0 then
    // takes O_NONBLOCK off again; the access mode is not touched by it.
    if (reopened >= 0 && ::fstat(reopened, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino
        && ::fcntl(reopened, F_SETFL, 0) == 0) {
        *fresh = true;
        return reopened;
    }
    if (reopened >= 0)
        ::close(reopened);
    // A copy shares the file position with `fd`, so seeking through it moves the caller's position
    // too. The flag stays false here, and the caller then skips its own synchronising.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

// The name is more than a label for messages: when the whole file must be copied, the temporary
// file is made beside it and renamed over it. It therefore has to be the path of the file behind
// the descriptor. That descriptor stays open and belongs to the caller.
bool Mp4Additions::apply(int fd, const std::string& name, const Mp4AdditionOptions& options)
{
    // The file is read through one open and written through another that
    // reads nothing.
    bool freshReader = false, freshWriter = false;
    const int r = openOfOurOwn(fd, O_RDONLY, &freshReader);
    File reader(r >= 0 ? ::fdopen(r, "rb") : nullptr);
    // fdopen takes the descriptor over only when it succeeds; otherwise it must be closed here or
    // it would leak.
    if (!reader && r >= 0)
        ::close(r);
    // Not tried without a reader, so one test of the writer below covers both failures.
    const int w = reader ? openOfOurOwn(fd, O_RDWR, &freshWriter) : -1;
    File writer(w >= 0 ? ::fdopen(w, "rb+") : nullptr);
    if (!writer) {
        if (w >= 0)
            ::close(w);
        logE(kTag, __FUNCTION__, __LINE__, "cannot rewrite %s through its descriptor: %s", name.c_str(),
            std::strerror(errno));
        return false;
    }
    // When it wrote in place, applyTo has flushed the stream before it returns true. The fdatasync
    // below depends on that, since it knows nothing of bytes still in the stream's buffer.
    if (!applyTo(reader.get(), writer.get(), name, options))
        return false;
    // What went in through an open of its own reaches the volume through it:
    // a driver that keeps a file's state per open writes out that open's.
    if (freshWriter && ::fdatasync(fileno(writer.get())) != 0 && errno != EINVAL && errno != EROFS) {
        logE(kTag, __FUNCTION__, __LINE__, "the additions to %s did not reach its volume: %s", name.c_str(),
            std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

// Everything up to the choice of how to write works in memory, so a file that does not scan or
// parse is left untouched. Reading goes through `file` and in-place writing through `writer`; a
// whole-file copy uses neither for output.
bool applyTo(std::FILE* file, std::FILE* writer, const std::string& path, const Mp4AdditionOptions& options)
{
    // The caller owns the stream; the whole-file rewrite below lets go of it by this name.
    struct NotOwned {
        void operator()(std::FILE*) const { }
    };
    std::unique_ptr<std::FILE, NotOwned> f(file);
    struct stat st { };
    if (fstat(fileno(f.get()), &st) != 0) {
        logE(kTag, __FUNCTION__, __LINE__, "cannot stat %s", path.c_str());
        return false;
    }
    const uint64_t fileSize = uint64_t(st.st_size);
    std::vector<TopBox> top;
    if (!scanTopLevel(f.get(), fileSize, top)) {
        logE(kTag, __FUNCTION__, __LINE__, "%s is not a readable box tree", path.c_str());
        return false;
    }
    // The number of boxes stands for "not found". The first movie box is the one edited.
    size_t moovAt = top.size();
    for (size_t i = 0; i < top.size(); ++i)
        if (top[i].type == fourcc("moov")) {
            moovAt = i;
            break;
        }
    if (moovAt == top.size()) {
        logE(kTag, __FUNCTION__, __LINE__, "%s has no 'moov' box", path.c_str());
        return false;
    }
    // Offset and size of the old box are needed to the end: they say where to write, what may be
    // overwritten and which offsets have to move.
    const TopBox oldMoov = top[moovAt];
    Node moov;
    if (!loadTree(f.get(), oldMoov, kMaxMovieBox, moov) || !moov.container) {
        logE(kTag, __FUNCTION__, __LINE__, "cannot parse the 'moov' box of %s", path.c_str());
        return false;
    }

    // Either sign is enough: an 'mvex' inside the movie box or a 'moof' behind it. Fragments and
    // media behind the movie box both rule out the reserved boxes further down.
    bool fragmented = findKid(moov, fourcc("mvex")) != nullptr;
    bool mediaAfterMoov = false;
    for (size_t i = moovAt + 1; i < top.size(); ++i) {
        if (top[i].type == fourcc("moof"))
            fragmented = true;
        if (top[i].type == fourcc("mdat") || top[i].type == fourcc("moof"))
            mediaAfterMoov = true;
    }

    // Track boxes: blank uuid after mdia (video), SA3D after esds (four-channel mp4a), durations.
    Node* firstUuid = nullptr;
    // The two counters index different lists: trackDurations goes by tracks of any kind,
    // audioChannels by sound tracks alone. With video, sound, sound in the file, the last track
    // uses duration 2 and channel count 1.
    size_t trackIndex = 0, audioIndex = 0;
    // Still -1 after the loop when no track was given a duration; the movie header then keeps its
    // time scale and duration.
    int64_t longest = -1;
    for (Node& trak : moov.kids) {
        if (trak.type != fourcc("trak") || !trak.container)
            continue;
        const uint32_t handler = handlerOf(trak);
        if (handler == fourcc("vide")) {
            Node blank = leafFromBytes(Mp4Additions::makeBlankUuidBox());
            insertAfter(trak, fourcc("mdia"), std::move(blank));
            // Searched after the insertion, so it finds the new box or the one of an earlier run.
            // The pointer stays good because nothing more is inserted into this track and the list
            // of tracks does not change.
            for (size_t k = 0; k + 1 < trak.kids.size(); ++k)
                if (trak.kids[k].type == fourcc("mdia") && trak.kids[k + 1].type == fourcc("uuid") && !firstUuid)
                    firstUuid = &trak.kids[k + 1];
        } else if (handler == fourcc("soun")) {
            Node* mdia = findKid(trak, fourcc("mdia"));
            Node* minf = mdia ? findKid(*mdia, fourcc("minf")) : nullptr;
            Node* stbl = minf ? findKid(*minf, fourcc("stbl")) : nullptr;
            Node* stsd = stbl ? findKid(*stbl, fourcc("stsd")) : nullptr;
            if (stsd && options.writeSA3D != 0) {
                for (Node& entry : stsd->kids) {
                    if (entry.type != fourcc("mp4a") || !entry.container)
                        continue;
                    // A count given in the options wins over the one in the file. The entry's own
                    // field is used when the list is too short for this track.
                    const int channels = audioIndex < options.audioChannels.size() ? options.audioChannels[audioIndex]
                                                                                   : channelsOfEntry(entry);
                    // In MP4 the 'esds' box stands directly in the sound entry, in QuickTime files
                    // it may be inside 'wave'. The new box belongs beside it, so an entry with
                    // neither is passed over.
                    Node* holder = findKid(entry, fourcc("esds")) ? &entry : nullptr;
                    if (!holder)
                        if (Node* wave = findKid(entry, fourcc("wave"));
                            wave && wave->container && findKid(*wave, fourcc("esds")))
                            holder = wave;
                    if (!holder)
                        continue;
                    const std::string sa3d = Mp4Additions::makeSA3DBox(channels);
                    if (!sa3d.empty())
                        insertAfter(*holder, fourcc("esds"), leafFromBytes(sa3d));
                }
            }
            ++audioIndex;
        }
        // A negative duration leaves this track as it is. Track and edit durations count in units
        // of the movie's time scale, so they are changed only when that scale is given as well.
        if (options.movieTimescale > 0 && trackIndex < options.trackDurations.size()
            && options.trackDurations[trackIndex] >= 0) {
            const int64_t d = options.trackDurations[trackIndex];
            patchTrackDuration(trak, d);
            longest = std::max(longest, d);
        }
        ++trackIndex;
    }
    // The movie lasts as long as the longest duration given: 4000 and 4100 at a scale of 1000 make
    // 4100, or 4.1 seconds.
    if (options.movieTimescale > 0 && longest >= 0)
        patchMovieHeader(moov, options.movieTimescale, longest);
    if (options.movieTime >= 0)
        patchMovieTimes(moov, uint32_t(uint64_t(options.movieTime) & 0xffffffffu));

    if (options.fillUuid) {
        if (firstUuid) {
            // Longer content is cut and shorter content is followed by zeros, so the box ends up
            // at its fixed length whatever it held before. An existing box that was longer becomes
            // shorter here, which can make the movie box shrink.
            const size_t n = std::min<size_t>(options.uuidContent.size(), Mp4Additions::kUuidContentSize);
            firstUuid->data.assign(Mp4Additions::kUuidContentSize, '\0');
            std::memcpy(&firstUuid->data[0], options.uuidContent.data(), n);
        } else {
            logD(kTag, __FUNCTION__, __LINE__, "uuid box seek fail!!\n");
        }
    }

    // Reserved boxes only in the ordinary layout: media first, then the boxes, then moov. Boxes
    // already standing right before moov (a second run) are not added again.
    std::vector<CustomBox> reserved;
    // Runs parallel to `reserved`, entry by entry. An item without content gets an empty string
    // and is written as zeros.
    std::vector<std::string> reservedContent;
    if (!fragmented && !mediaAfterMoov) {
        for (size_t i = 0; i < options.customBoxes.size() && i < size_t(Mp4Additions::kMaxCustomBoxes); ++i)
            if (options.customBoxes[i].contentLength > 0 && !options.customBoxes[i].name.empty()) {
                reserved.push_back(options.customBoxes[i]);
                reservedContent.push_back(
                    i < options.customBoxContents.size() ? options.customBoxContents[i] : std::string());
            }
        // The boxes of an earlier run must match in order, type and size, right up to the movie
        // box. With two reserved boxes and the movie box at index 4, entries 2 and 3 are compared.
        // Testing moovAt first keeps the subtraction from going below zero.
        bool present = !reserved.empty() && moovAt >= reserved.size();
        for (size_t i = 0; present && i < reserved.size(); ++i) {
            const TopBox& b = top[moovAt - reserved.size() + i];
            const std::string head = customBoxBytes(reserved[i]);
            present = b.type == rd32(head, 4) && b.size == uint64_t(reserved[i].contentLength) + 8;
        }
        if (present)
            reserved.clear();
    }
    uint64_t reservedBytes = 0;
    for (const CustomBox& b : reserved)
        reservedBytes += uint64_t(b.contentLength) + 8;

    std::string newMoov;
    serialize(moov, newMoov);
    // Positive when the movie box grew. Moving offsets later does not alter its length, so this
    // value also holds for the final bytes.
    const int64_t delta = int64_t(newMoov.size()) - int64_t(oldMoov.size);
    const uint64_t oldMoovEnd = oldMoov.offset + oldMoov.size;
    const bool moovIsLast = moovAt + 1 == top.size();
    const TopBox* after = moovIsLast ? nullptr : &top[moovAt + 1];
    // The long header is left out because the header written back for a shortened free box has the
    // 8-byte form.
    const bool freeAfter
        = after && (after->type == fourcc("free") || after->type == fourcc("skip")) && after->header == 8;

    // Writes contentLength + 8 bytes for each box whatever its content, because that sum is what
    // reservedBytes and the shift count on.
    auto writeReserved = [&](std::FILE* out) {
        for (size_t i = 0; i < reserved.size(); ++i) {
            const CustomBox& b = reserved[i];
            const std::string head = customBoxBytes(b);
            const size_t n = std::min(reservedContent[i].size(), size_t(b.contentLength));
            if (!writeAll(out, head.data(), head.size()) || !writeAll(out, reservedContent[i].data(), n)
                || !writeZeros(out, uint64_t(b.contentLength) - n))
                return false;
        }
        return true;
    };

    // In place: moov is the last box, or its size did not change, or the free box behind it
    // absorbs the growth.
    const bool absorb = reservedBytes == 0 && freeAfter && delta >= 0
        && (uint64_t(delta) == after->size || uint64_t(delta) + 8 <= after->size);
    // Say the movie box grew by 48. A free box of 100 shrinks to 52, one of 48 vanishes, and one
    // of 50 would leave 2 bytes, too few for a header, so the file is copied instead. When the
    // movie box is last nothing behind it can move, and any reserved boxes go where it began.
    if (moovIsLast || (reservedBytes == 0 && delta == 0) || absorb) {
        if (fseeko(writer, off_t(oldMoov.offset), SEEK_SET) != 0 || !writeReserved(writer)
            || !writeAll(writer, newMoov.data(), newMoov.size())) {
            logE(kTag, __FUNCTION__, __LINE__, "cannot write the movie box of %s", path.c_str());
            return false;
        }
        // Only the header is written; the free box's old bytes behind it become its content and
        // end where they did. When the growth took the whole box there is no header to write.
        if (absorb && uint64_t(delta) < after->size) {
            std::string freeHead;
            put32(freeHead, uint32_t(after->size - uint64_t(delta)));
            put32(freeHead, after->type);
            if (!writeAll(writer, freeHead.data(), freeHead.size()))
                return false;
        }
        if (std::fflush(writer) != 0) {
            logE(kTag, __FUNCTION__, __LINE__, "cannot flush %s", path.c_str());
            return false;
        }
        // A movie box at the end that came out smaller (a longer uuid box cut to its size)
        // leaves the rest of the old one behind it: the file ends where the new one does.
        if (moovIsLast) {
            // Asked for after the flush, so it is the end of what was really written. If the new
            // box is 20 bytes shorter, those 20 old bytes are cut; left there, they would fail the
            // next scan as a broken box.
            const off_t end = ftello(writer);
            if (end < 0 || (end < st.st_size && ftruncate(fileno(writer), end) != 0)) {
                logE(kTag, __FUNCTION__, __LINE__, "cannot cut %s to its new end", path.c_str());
                return false;
            }
        }
        return true;
    }

    // Whole file through a temporary copy; offsets behind the old movie box move by `shift`.
    const int64_t shift = int64_t(reservedBytes) + delta;
    // Done before the temporary file exists, so a refusal leaves nothing to tidy up and the file
    // unchanged.
    if (!shiftChunkOffsets(moov, oldMoovEnd, shift))
        return false;
    // The first serialization still holds the old chunk offsets.
    newMoov.clear();
    serialize(moov, newMoov);
    // In the same directory, so the rename stays within one file system and replaces the file in a
    // single step.
    const std::string tmpPath = path + ".additions.tmp";
    File out(openFile(tmpPath, "wb"));
    if (!out) {
        logE(kTag, __FUNCTION__, __LINE__, "cannot create %s", tmpPath.c_str());
        return false;
    }
    // Bytes ahead of the movie box keep their places, so offsets pointing there remain right; the
    // reserved boxes and the new movie box follow in that order.
    bool ok = copyRange(f.get(), 0, oldMoov.offset, out.get()) && writeReserved(out.get())
        && writeAll(out.get(), newMoov.data(), newMoov.size());
    // Fragment headers and the random-access index hold absolute offsets, so they are parsed and
    // shifted. The other boxes, media among them, are copied in pieces without being loaded. The
    // first failure ends the loop.
    for (size_t i = moovAt + 1; ok && i < top.size(); ++i) {
        const TopBox& b = top[i];
        if (b.type == fourcc("moof") || b.type == fourcc("mfra")) {
            Node frag;
            std::string bytes;
            ok = loadTree(f.get(), b, kMaxSmallBox, frag) && shiftFragmentOffsets(frag, oldMoovEnd, shift);
            if (ok) {
                serialize(frag, bytes);
                ok = writeAll(out.get(), bytes.data(), bytes.size());
            }
        } else {
            ok = copyRange(f.get(), b.offset, b.size, out.get());
        }
    }
    ok = ok && std::fflush(out.get()) == 0;
    // The copy is made beside its name and takes it when closed (fclose() is
    // EOF when it could not); then it gets the permissions of the file it replaces.
    ok = std::fclose(out.release()) == 0 && ok;
    // The result is not looked at: the file's contents are complete even when its permissions
    // could not be set.
    if (ok)
        ::fchmodat(AT_FDCWD, tmpPath.c_str(), st.st_mode & 07777, AT_SYMLINK_NOFOLLOW);
    // Only forgets the pointer, as its deleter does nothing; the caller still closes the stream.
    f.reset();
    // Until this rename succeeds the old file is whole, so a failure costs only the temporary
    // copy, which is removed.
    if (!ok || std::rename(tmpPath.c_str(), path.c_str()) != 0) {
        logE(kTag, __FUNCTION__, __LINE__, "cannot rewrite %s with the moved movie box", path.c_str());
        std::remove(tmpPath.c_str());
        return false;
    }
    return true;
}

} // namespace

// Checks without changing anything and stops at the first fault, described in `problem`. It
// verifies that the boxes fill the file, that there is one movie box, that each listed chunk
// starts inside media data and that a video track has a sample count. It does not decode the
// samples.
Mp4Index Mp4Additions::readBack(const std::string& path)
{
    Mp4Index index;
    File f(openFile(path, "rb"));
    struct stat st { };
    if (!f || ::fstat(fileno(f.get()), &st) != 0) {
        index.problem = "it cannot be opened for reading";
        return index;
    }
    // What the volume holds, not what this machine's cache of it says: the
    // file reached it before (the writer synchronised it), so the cached
    // pages are clean and go.
    ::posix_fadvise(fileno(f.get()), 0, 0, POSIX_FADV_DONTNEED);
    std::vector<TopBox> top;
    if (!scanTopLevel(f.get(), uint64_t(st.st_size), top)) {
        index.problem = "its boxes do not fill it";
        return index;
    }
    const TopBox* moovBox = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> media; // content ranges of the mdat boxes
    for (const TopBox& b : top) {
        if (b.type == fourcc("moov")) {
            // Stricter than the editing code, which takes the first: with two of them, players
            // could disagree on which index counts.
            if (moovBox) {
                index.problem = "it holds two movie boxes";
                return index;
            }
            moovBox = &b;
        } else if (b.type == fourcc("mdat")) {
            // Without the header, so an offset pointing into the header of a media box is found to
            // be wrong. The end is the first byte past the box.
            media.emplace_back(b.offset + b.header, b.offset + b.size);
        }
    }
    if (!moovBox) {
        index.problem = "it holds no movie box (index)";
        return index;
    }
    Node moov;
    if (!loadTree(f.get(), *moovBox, kMaxMovieBox, moov) || !moov.container) {
        index.problem = "its movie box does not parse";
        return index;
    }
    // Tests where a chunk starts, not how far it reaches.
    auto inMedia = [&](uint64_t offset) {
        for (const auto& m : media)
            if (offset >= m.first && offset < m.second)
                return true;
        return false;
    };
    for (Node& trak : moov.kids) {
        if (trak.type != fourcc("trak") || !trak.container)
            continue;
        Node* mdia = findKid(trak, fourcc("mdia"));
        Node* minf = mdia ? findKid(*mdia, fourcc("minf")) : nullptr;
        Node* stbl = minf ? findKid(*minf, fourcc("stbl")) : nullptr;
        if (!stbl || !stbl->container) {
            index.problem = "a track has no sample table";
            return index;
        }
        for (const Node& table : stbl->kids) {
            const bool co64 = table.type == fourcc("co64");
            if (table.type != fourcc("stco") && !co64)
                continue;
            const size_t width = co64 ? 8 : 4;
            // A table too short to hold a count gets the largest possible one, which exceeds any
            // room and so fails the next test. The min there keeps the subtraction from wrapping
            // when fewer than 8 bytes are present.
            const uint64_t count = table.data.size() >= 8 ? rd32(table.data, 4) : ~0ull;
            if (count > (table.data.size() - std::min<size_t>(8, table.data.size())) / width) {
                index.problem = "a chunk offset table is cut short";
                return index;
            }
            for (uint64_t i = 0; i < count; ++i) {
                const size_t at = size_t(8 + i * width);
                if (!inMedia(co64 ? rd64(table.data, at) : rd32(table.data, at))) {
                    index.problem = "a chunk lies outside the media data";
                    return index;
                }
            }
        }
        // Only the first video track is counted; once the number is set, later ones are passed
        // over. Their chunk offsets have been checked all the same.
        if (index.videoSamples < 0 && handlerOf(trak) == fourcc("vide")) {
            const Node* sizes = findKid(*stbl, fourcc("stsz"));
            if (!sizes)
                sizes = findKid(*stbl, fourcc("stz2"));
            if (!sizes || sizes->data.size() < 12) {
                index.problem = "the video track has no sample sizes";
                return index;
            }
            // Both kinds of size table keep the sample count at offset 8, after version and flags
            // and one 4-byte field.
            index.videoSamples = int64_t(rd32(sizes->data, 8));
        }
    }
    if (index.videoSamples < 0)
        index.problem = "it holds no video track";
    return index;
}

// Overwrites the content of the first top-level box of the type and keeps its size, so nothing in
// the file moves and no offset needs correcting. This is how a box reserved by apply can be given
// its content later.
bool Mp4Additions::fillTopLevelBox(const std::string& path, const std::string& type, const std::string& content)
{
    File f(openFile(path, "rb+"));
    if (!f) {
        logE(kTag, __FUNCTION__, __LINE__, "cannot open %s", path.c_str());
        return false;
    }
    struct stat st { };
    if (fstat(fileno(f.get()), &st) != 0)
        return false;
    std::vector<TopBox> top;
    if (!scanTopLevel(f.get(), uint64_t(st.st_size), top)) {
        logE(kTag, __FUNCTION__, __LINE__, "%s is not a readable box tree", path.c_str());
        return false;
    }
    // Cut and padded just as customBoxBytes does it, so a short name finds the box that was
    // written under it.
    std::string want = type.substr(0, 4);
    want.resize(4, '\0');
    for (const TopBox& b : top) {
        if (b.type != rd32(want, 0))
            continue;
        const uint64_t room = b.size - b.header;
        // Tested before the first write, so content that is too long leaves the box as it was.
        if (content.size() > room) {
            logE(kTag, __FUNCTION__, __LINE__, "%zu bytes do not fit the %llu content bytes of '%s'; nothing written",
                content.size(), (unsigned long long)room, typeText(b.type).c_str());
            return false;
        }
        // Zeros cover the rest, so nothing of a longer earlier content remains: 30 bytes in a room
        // of 100 are followed by 70 zeros. The flush is part of the test because a full disk may
        // show up only there.
        if (fseeko(f.get(), off_t(b.offset + b.header), SEEK_SET) != 0
            || !writeAll(f.get(), content.data(), content.size()) || !writeZeros(f.get(), room - content.size())
            || std::fflush(f.get()) != 0) {
            logE(kTag, __FUNCTION__, __LINE__, "cannot write the '%s' box of %s", typeText(b.type).c_str(),
                path.c_str());
            return false;
        }
        return true;
    }
    logE(kTag, __FUNCTION__, __LINE__, "no '%s' box in %s", typeText(rd32(want, 0)).c_str(), path.c_str());
    return false;
}

} // namespace ffmpeg
} // namespace velmor
