/*
 * Builds movie files as byte strings from the inside out: integers become bytes, bytes become
 * boxes with their size in front, and boxes become a movie. A box is sized from its finished
 * content, so children must be complete before their parent is made. Code that changes finished
 * bytes must locate the enclosing boxes first and then correct their size fields, because nothing
 * recomputes them. Very large files are written with holes, which keeps the content out of memory.
 */
#include "support/camerafile/camerafile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

namespace vetest {
namespace camerafile {

namespace {
// Takes byte i from the low end of v and stores it i places from the back, so the result does not
// depend on the host's byte order: be16(0x1234) gives 12 34.
template <typename T> std::string bigEndian(T v)
{
    std::string out(sizeof(T), '\0');
    for (size_t i = 0; i < sizeof(T); ++i) {
        out[sizeof(T) - 1 - i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    }
    return out;
}
template <typename T> std::string littleEndian(T v)
{
    std::string out(sizeof(T), '\0');
    for (size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
    }
    return out;
}
// The result is exactly width bytes: longer text is cut, shorter text is filled with zeros. Text
// that fills the field has no terminating zero.
std::string padded(const std::string& text, size_t width)
{
    std::string out = text.substr(0, width);
    out.resize(width, '\0');
    return out;
}
} // namespace

std::string be16(uint16_t v)
{
    return bigEndian(v);
}
std::string be32(uint32_t v)
{
    return bigEndian(v);
}
std::string be64(uint64_t v)
{
    return bigEndian(v);
}
std::string le16(uint16_t v)
{
    return littleEndian(v);
}
std::string le32(uint32_t v)
{
    return littleEndian(v);
}
std::string le64(uint64_t v)
{
    return littleEndian(v);
}
std::string zeros(size_t n)
{
    return std::string(n, '\0');
}

std::string leFloat(float v)
{
    uint32_t bits;
    // Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000 and is
    // written as 00 00 80 3F.
    std::memcpy(&bits, &v, 4);
    return le32(bits);
}

std::string leDouble(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return le64(bits);
}

std::string box(const std::string& type, const std::string& content)
{
    // The size counts its own 8-byte header, so 16 bytes of content give 24. It has 32 bits;
    // larger content needs box64.
    return be32(static_cast<uint32_t>(content.size() + 8)) + padded(type, 4) + content;
}

std::string box64(const std::string& type, const std::string& content)
{
    // A 32-bit size of 1 tells the reader that the real size follows the type as 64 bits, which
    // makes the header 16 bytes.
    return be32(1) + padded(type, 4) + be64(content.size() + 16) + content;
}

std::string fullBox(const std::string& type, uint8_t version, uint32_t flags, const std::string& content)
{
    // Dropping the first byte of the big-endian flags leaves the 24 bits the format has room for;
    // higher flag bits are lost.
    return box(type, std::string(1, static_cast<char>(version)) + be32(flags).substr(1) + content);
}

std::string tag(const std::string& name, const std::string& type, int32_t count, const std::string& data)
{
    // The header is 32 + 8 + 4 = 44 bytes.
    return padded(name, 32) + padded(type, 8) + le32(static_cast<uint32_t>(count)) + data;
}

std::string textTag(const std::string& name, const std::string& text, int32_t count)
{
    // A given count also sets the data length, so the tag stays consistent: "abc" with count 5 is
    // followed by two zero bytes, with count 2 it is cut to "ab".
    const int32_t n = count < 0 ? static_cast<int32_t>(text.size()) : count;
    return tag(name, "CHAR", n, padded(text, static_cast<size_t>(n)));
}

std::string u8Tag(const std::string& name, uint8_t value)
{
    return tag(name, "U8", 1, std::string(1, char(value)));
}
std::string u32Tag(const std::string& name, uint32_t value)
{
    return tag(name, "U32", 1, le32(value));
}
std::string s32Tag(const std::string& name, int32_t value)
{
    return tag(name, "S32", 1, le32(static_cast<uint32_t>(value)));
}

std::string u64ArrayTag(const std::string& name, const std::vector<uint64_t>& values)
{
    std::string data;
    for (uint64_t v : values) {
        data += le64(v);
    }
    // The count is the number of values, not of bytes: three values give count 3 and 24 bytes of
    // data.
    return tag(name, "U64", static_cast<int32_t>(values.size()), data);
}

std::string tagBlock(const std::vector<std::string>& tags)
{
    return tagBlockCounted(static_cast<int32_t>(tags.size()), tags);
}

std::string tagBlockCounted(int32_t count, const std::vector<std::string>& tags)
{
    std::string out = le32(static_cast<uint32_t>(count));
    for (const auto& t : tags) {
        out += t;
    }
    return out;
}

std::string gpsTagData(const std::vector<GpsRecord>& records)
{
    std::string out = le32(0xFFFFFFFFu);
    for (const auto& r : records) {
        out += le32(r.timeMs) + leDouble(r.latitude) + leDouble(r.longitude) + leDouble(r.altitude);
    }
    return out;
}

std::string gpsTagDataOld(const std::vector<GpsRecord>& records)
{
    // There is no marker here, so the first four bytes are already the first record's time. A
    // record is 4 + 8 + 8 = 20 bytes.
    std::string out;
    for (const auto& r : records) {
        out += le32(r.timeMs) + leDouble(r.latitude) + leDouble(r.longitude);
    }
    return out;
}

uint32_t TrackSpec::sampleCount() const
{
    uint32_t n = 0;
    for (const auto& e : stts) {
        n += e.first;
    }
    return n;
}

TrackSpec videoTrack(
    uint32_t width, uint32_t height, uint32_t timescale, uint32_t frames, uint32_t delta, uint32_t keyEvery)
{
    TrackSpec t;
    t.handler = "vide";
    t.width = width;
    t.height = height;
    t.timescale = timescale;
    t.stts = { { frames, delta } };
    // With a step of 0 the loop would never end, hence the test. Numbers start at 1: 90 frames
    // with a key frame every 30 give 1, 31 and 61.
    if (keyEvery > 0) {
        for (uint32_t i = 1; i <= frames; i += keyEvery) {
            t.syncSamples.push_back(i);
        }
    }
    return t;
}

TrackSpec audioTrack(uint32_t sampleRate, uint32_t samples, uint32_t delta, uint16_t channels)
{
    TrackSpec t;
    t.handler = "soun";
    // The timescale is the sample rate, so delta counts audio samples per table entry: 100 entries
    // of 1024 last 102400 ticks.
    t.timescale = sampleRate;
    t.sampleRate = sampleRate;
    t.channels = channels;
    t.stts = { { samples, delta } };
    return t;
}

namespace {

// The identity transform used by both mvhd and tkhd: the first two diagonal values are 1.0 in
// 16.16 fixed point, the last is 1.0 in 2.30.
const std::string kMatrix = be32(0x00010000) + be32(0) + be32(0) + be32(0) + be32(0x00010000) + be32(0) + be32(0)
    + be32(0) + be32(0x40000000);

uint32_t trackDuration(const TrackSpec& t)
{
    // A non-zero duration in the spec wins over the table, so a test can make the headers disagree
    // with the samples. Otherwise 90 frames of 1001 ticks give 90090.
    if (t.trackDuration) {
        return t.trackDuration;
    }
    uint32_t d = 0;
    for (const auto& e : t.stts) {
        d += e.first * e.second;
    }
    return d;
}

// Builds the single entry of stsd. The handler picks the layout, and a handler other than "vide"
// or "soun" gets a tmcd entry without children.
std::string sampleEntry(const TrackSpec& t)
{
    if (t.handler == "vide") {
        std::string children;
        if (t.codec == "hvc1" || t.codec == "hev1") {
            // The fixed 23-byte part of the HEVC configuration. Its last byte, the number of
            // parameter set arrays, stays 0, so nothing follows.
            std::string hvcc(23, '\0');
            hvcc[0] = 1;
            hvcc[1] = 1;
            hvcc[13] = char(0xF0);
            hvcc[15] = char(0xFC);
            hvcc[16] = char(0xFD);
            // The low three bits hold the depth minus 8 and the upper five are reserved ones: 10
            // bits give 0xFA. Depths outside 8 to 15 would spill into the reserved bits.
            hvcc[17] = char(0xF8 | (t.bitDepth - 8));
            hvcc[18] = char(0xF8 | (t.bitDepth - 8));
            hvcc[21] = 0x0F;
            children += box("hvcC", hvcc);
        } else {
            // The explicit length is needed because the bytes contain zeros, at which a plain
            // literal would end.
            children += box("avcC", std::string("\x01\x64\x00\x28\xFF\xE0\x00", 7));
        }
        if (t.writeColr) {
            std::string colr
                = padded(t.colrType, 4) + be16(t.colorPrimaries) + be16(t.colorTransfer) + be16(t.colorMatrix);
            // Of the colour types only nclx has a range byte, with the flag in its top bit; for
            // another type the box ends after the three codes.
            if (t.colrType == "nclx") {
                colr += std::string(1, t.fullRange ? char(0x80) : char(0));
            }
            children += box("colr", colr);
        }
        // The name is stored with its length in front, in a field of 32 bytes. The length is
        // capped at 31, and padded cuts the text to match.
        std::string name
            = padded(std::string(1, char(std::min<size_t>(t.compressorName.size(), 31))) + t.compressorName, 32);
        // The fixed fields add up to 78 bytes, after which a reader looks for the child boxes;
        // adding or dropping a field here would hide hvcC, avcC and colr.
        const std::string body = zeros(6) + be16(1) + zeros(16) + be16(uint16_t(t.width)) + be16(uint16_t(t.height))
            + be32(0x00480000) + be32(0x00480000) + be32(0) + be16(1) + name + be16(0x18) + be16(0xFFFF) + children;
        return box(t.codec, body);
    }
    if (t.handler == "soun") {
        std::string children = box("esds", zeros(8));
        if (t.writeSA3D) {
            // A first-order layout with four channels mapped in the order 0 to 3; the values are
            // fixed and not taken from the spec.
            std::string sa3d = std::string(1, '\0') + std::string(1, '\0') + be32(1) + std::string(1, '\0')
                + std::string(1, '\0') + be32(4) + be32(0) + be32(1) + be32(2) + be32(3);
            children += box("SA3D", sa3d);
        }
        // The fixed part of a sound entry is 28 bytes, followed by the children. The rate is 16.16
        // fixed point, so it must be below 65536 to survive the shift.
        const std::string body = zeros(6) + be16(1) + zeros(8) + be16(t.channels) + be16(t.sampleSize) + be16(0)
            + be16(0) + be32(t.sampleRate << 16) + children;
        return box("mp4a", body);
    }
    return box("tmcd", zeros(6) + be16(1) + zeros(16));
}

// Assembles one track from the leaves upwards. With emptyTables the durations and the stts and
// stsz counts are zero, because the samples of a fragmented file are described in its moof boxes;
// the sample entry is still written in full.
std::string trak(const TrackSpec& t, uint32_t trackId, bool emptyTables)
{
    const uint32_t duration = emptyTables ? 0 : trackDuration(t);
    std::string tkhd = be32(0) + be32(0) + be32(trackId) + be32(0) + be32(duration) + zeros(8) + be16(0) + be16(0)
        + be16(t.handler == "soun" ? 0x0100 : 0) + be16(0) + kMatrix + be32(t.width << 16) + be32(t.height << 16);
    std::string mdhd = be32(0) + be32(0) + be32(t.timescale) + be32(duration) + be16(0x55C4) + be16(0);
    // The length of 8 keeps the terminating zero of the name in the string.
    std::string hdlr = be32(0) + padded(t.handler, 4) + zeros(12) + std::string("Handler\0", 8);

    std::string stts, stss, stsz;
    if (emptyTables) {
        stts = fullBox("stts", 0, 0, be32(0));
        stsz = fullBox("stsz", 0, 0, be32(0) + be32(0));
    } else {
        std::string entries;
        for (const auto& e : t.stts) {
            entries += be32(e.first) + be32(e.second);
        }
        stts = fullBox("stts", 0, 0, be32(uint32_t(t.stts.size())) + entries);
        // The table is left out rather than written empty: without stss every sample is a key
        // frame, whereas an stss of zero entries would say that none is.
        if (!t.syncSamples.empty()) {
            std::string numbers;
            for (uint32_t s : t.syncSamples) {
                numbers += be32(s);
            }
            stss = fullBox("stss", 0, 0, be32(uint32_t(t.syncSamples.size())) + numbers);
        }
        // A common sample size of 1 is given, so no list of sizes follows the count.
        stsz = fullBox("stsz", 0, 0, be32(1) + be32(t.sampleCount()));
    }
    const std::string stsd = fullBox("stsd", 0, 0, be32(1) + sampleEntry(t));
    // No chunks are listed, so the tables give times and counts but no places in mdat. That is
    // also why bytes can be inserted later without correcting any chunk offset.
    const std::string stsc = fullBox("stsc", 0, 0, be32(0));
    const std::string stco = fullBox("stco", 0, 0, be32(0));
    const std::string stbl = box("stbl", stsd + stts + stss + stsz + stsc + stco);
    const std::string header = t.handler == "vide" ? fullBox("vmhd", 0, 1, zeros(8))
        : t.handler == "soun"                      ? fullBox("smhd", 0, 0, zeros(4))
                                                   : fullBox("nmhd", 0, 0, "");
    // Flag 1 on the url box means that the media is in this same file, so no location string
    // follows.
    const std::string dinf = box("dinf", fullBox("dref", 0, 0, be32(1) + fullBox("url ", 0, 1, "")));
    const std::string minf = box("minf", header + dinf + stbl);
    const std::string mdia = box("mdia", fullBox("mdhd", 0, 0, mdhd) + fullBox("hdlr", 0, 0, hdlr) + minf);
    return box("trak", fullBox("tkhd", 0, 7, tkhd) + mdia);
}

std::string fragment(const MovieSpec& spec, int index)
{
    std::string trafs;
    for (size_t i = 0; i < spec.tracks.size(); ++i) {
        const TrackSpec& t = spec.tracks[i];
        // Track numbers come from the position in the spec, so a skipped track does not renumber
        // those after it.
        if (t.fragmentSamples == 0) {
            continue;
        }
        // default-base-is-moof, default duration and default flags present
        const std::string tfhd
            = fullBox("tfhd", 0, 0x020028, be32(uint32_t(i + 1)) + be32(t.fragmentDuration) + be32(0x01010000));
        // Flag 0x01 announces the data offset and 0x100 a duration for each sample. The flags tell
        // the reader which fields to expect, so they must change together with the bytes written.
        uint32_t trunFlags = 0x01;
        std::string perSample;
        if (!t.fragmentSampleDurations.empty()) {
            trunFlags |= 0x100;
            for (uint32_t s = 0; s < t.fragmentSamples; ++s) {
                // A short list repeats: durations 1001 and 1002 over five samples give 1001, 1002,
                // 1001, 1002, 1001.
                perSample += be32(t.fragmentSampleDurations[s % t.fragmentSampleDurations.size()]);
            }
        }
        const std::string trun = fullBox("trun", 0, trunFlags, be32(t.fragmentSamples) + be32(0) + perSample);
        const std::string tfdt = fullBox("tfdt", 0, 0, be32(0));
        trafs += box("traf", tfhd + tfdt + trun);
    }
    // Fragment sequence numbers start at 1. The mdat is eight bytes of filler, not sized from the
    // sample counts.
    return box("moof", fullBox("mfhd", 0, 0, be32(uint32_t(index + 1))) + trafs) + box("mdat", zeros(8));
}

} // namespace

std::string movie(const MovieSpec& spec)
{
    // The camera boxes are collected once, since they can go either before moov or to the very
    // end; their order among themselves is the same in both places.
    std::string camera;
    if (!spec.vfix.empty()) {
        camera += box("vfix", spec.vfix);
    }
    if (!spec.vvar.empty()) {
        camera += box("vvar", spec.vvar);
    }
    if (!spec.vstb.empty()) {
        camera += box("vstb", spec.vstb);
    }

    // The last field is the next free track number: tracks are numbered from 1, so two tracks give
    // 3.
    std::string moov = fullBox("mvhd", 0, 0,
        be32(0) + be32(0) + be32(1000) + be32(0) + be32(0x00010000) + be16(0x0100) + zeros(10) + kMatrix + zeros(24)
            + be32(uint32_t(spec.tracks.size() + 1)));
    for (size_t i = 0; i < spec.tracks.size(); ++i) {
        moov += trak(spec.tracks[i], uint32_t(i + 1), spec.fragmented);
    }
    if (spec.fragmented) {
        // The mvex box tells a reader that fragments follow, and it needs one trex for each track.
        // The default durations are 0 here because the tfhd of a fragment brings its own.
        std::string trex;
        for (size_t i = 0; i < spec.tracks.size(); ++i) {
            trex += fullBox("trex", 0, 0, be32(uint32_t(i + 1)) + be32(1) + be32(0) + be32(0) + be32(0));
        }
        moov += box("mvex", trex);
    }
    if (!spec.udtaText.empty()) {
        moov += box("udta", spec.udtaText);
    }

    std::string out = box("ftyp", std::string("isom") + be32(512) + "isomiso2mp41");
    if (spec.cameraBoxesFirst) {
        out += camera;
    }
    out += box("moov", moov);
    if (spec.fragmented) {
        for (int f = 0; f < spec.fragments; ++f) {
            out += fragment(spec, f);
        }
    } else {
        // The payload is really allocated, so gigabytes of content are better made with
        // writeSparseFile or writeWithHoles. A fragmented movie ignores mdatBytes and mdat64.
        const std::string payload = zeros(size_t(spec.mdatBytes));
        out += spec.mdat64 ? box64("mdat", payload) : box("mdat", payload);
    }
    if (!spec.cameraBoxesFirst) {
        out += camera;
    }
    return out;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    // If the file cannot be opened, the stream is already in a failed state and the write does
    // nothing, so the test at the end covers both steps.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// Only this box's size field changes; the boxes around it keep theirs. A claim beyond the end of
// bytes makes the box fail the size test below, so a second call with the same type moves on to
// the next one.
size_t claimBoxSize(std::string& bytes, const std::string& type, uint32_t claimed)
{
    for (size_t at = bytes.find(type); at != std::string::npos; at = bytes.find(type, at + 1)) {
        // A header has four size bytes before its type, so a match this early cannot be one.
        if (at < 4) {
            continue;
        }
        const size_t offset = at - 4;
        uint32_t size = 0;
        for (size_t i = 0; i < 4; ++i) {
            size = (size << 8) | static_cast<uint8_t>(bytes[offset + i]);
        }
        // The type text inside some content is no header: a header's size fits the file.
        if (size >= 8 && size <= bytes.size() - offset) {
            bytes.replace(offset, 4, be32(claimed));
            return offset;
        }
    }
    return std::string::npos;
}

bool writeSparseFile(const std::string& path, const std::string& bytes, uint64_t size)
{
    // Truncating to a larger size extends the file with zeros that need no disk space; a smaller
    // size would cut the bytes just written.
    return writeFile(path, bytes) && ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

namespace {

// Offsets of the boxes around the place `at` (outermost first), containers
// walked into.
std::vector<size_t> boxesAround(const std::string& bytes, size_t at)
{
    // Boxes whose content is nothing but child boxes. Others, such as stsd with its count in front
    // of the entries, may be found around the place but are not entered.
    static const char* containers[] = { "moov", "trak", "mdia", "minf", "stbl", "moof", "traf", "edts", "dinf" };
    std::vector<size_t> sizes;
    size_t begin = 0, end = bytes.size();
    // Each pass scans the siblings of one level between begin and end. When the box holding the
    // place is a container, the bounds shrink to its content and another pass follows.
    for (bool descended = true; descended;) {
        descended = false;
        for (size_t pos = begin; pos + 8 <= end;) {
            const uint32_t size = (uint32_t(uint8_t(bytes[pos])) << 24) | (uint32_t(uint8_t(bytes[pos + 1])) << 16)
                | (uint32_t(uint8_t(bytes[pos + 2])) << 8) | uint32_t(uint8_t(bytes[pos + 3]));
            // Sizes 0 and 1, meaning "to the end of the file" and "64-bit size", also end the walk
            // here. Comparing with end - pos avoids an overflow in pos + size.
            if (size < 8 || size > end - pos)
                break;
            // The end of a box counts as inside it, so adding at the end extends that box and not
            // its next sibling: for a 24-byte box at 0 the places 9 to 24 match.
            if (at > pos + 8 && at <= pos + size) {
                sizes.push_back(pos);
                const std::string type = bytes.substr(pos + 4, 4);
                for (const char* c : containers) {
                    if (type == c) {
                        begin = pos + 8;
                        end = pos + size;
                        descended = true;
                    }
                }
                break;
            }
            pos += size;
        }
    }
    return sizes;
}

// Rewrites the size fields in place, four bytes for four, so the collected offsets stay valid. The
// sum is formed in 64 bits to notice when it no longer fits; such a box keeps its old size.
void growBoxes(std::string& bytes, const std::vector<size_t>& sizes, uint64_t by)
{
    for (size_t pos : sizes) {
        const uint64_t grown = ((uint64_t(uint8_t(bytes[pos])) << 24) | (uint64_t(uint8_t(bytes[pos + 1])) << 16)
                                   | (uint64_t(uint8_t(bytes[pos + 2])) << 8) | uint64_t(uint8_t(bytes[pos + 3])))
            + by;
        if (grown <= 0xFFFFFFFFu)
            bytes.replace(pos, 4, be32(uint32_t(grown)));
    }
}

} // namespace

void insertKeepingBoxes(std::string& bytes, size_t at, const std::string& insert)
{
    // The walk must come before the insertion, while sizes and content still agree. The offsets it
    // returns remain right afterwards, because each header lies before the insertion place.
    const std::vector<size_t> sizes = boxesAround(bytes, at);
    bytes.insert(at, insert);
    growBoxes(bytes, sizes, insert.size());
}

bool writeWithHoles(const std::string& path, std::string bytes, std::vector<std::pair<size_t, uint64_t>> holes)
{
    // The copy loop below only moves forward through bytes, so the holes must be in ascending
    // order; offsets refer to the bytes as passed in, without earlier holes.
    std::sort(holes.begin(), holes.end());
    std::vector<std::vector<size_t>> around;
    for (const auto& hole : holes) {
        around.push_back(boxesAround(bytes, hole.first)); // all found before any size grows
    }
    for (size_t i = 0; i < holes.size(); ++i) {
        // Growth adds up: a moov around two holes grows by both lengths.
        growBoxes(bytes, around[i], holes[i].second);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    uint64_t size = 0;
    size_t from = 0;
    // Copies the bytes up to each hole and then skips its length. For 100 bytes with a hole of
    // 1000 at 40, it writes 40 bytes, seeks to 1040 and writes the other 60, giving 1100.
    for (const auto& hole : holes) {
        file.write(bytes.data() + from, std::streamsize(hole.first - from));
        size += hole.first - from + hole.second;
        file.seekp(std::streamoff(size)); // a hole: nothing written
        from = hole.first;
    }
    file.write(bytes.data() + from, std::streamsize(bytes.size() - from));
    size += bytes.size() - from;
    file.close();
    // Seeking alone does not lengthen a file, so a hole at the very end exists only through this
    // truncate. It runs after close(), when the buffered bytes have been written out.
    return file && ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

std::vector<std::pair<size_t, uint32_t>> boxesOf(const std::string& bytes, const std::string& type)
{
    std::vector<std::pair<size_t, uint32_t>> boxes;
    // Starting at 4 leaves room for the size field before the first match. Sizes are returned as
    // found, without a check against the length of bytes.
    for (size_t at = bytes.find(type, 4); at != std::string::npos; at = bytes.find(type, at + 4)) {
        const size_t box = at - 4;
        const uint32_t size = (uint32_t(uint8_t(bytes[box])) << 24) | (uint32_t(uint8_t(bytes[box + 1])) << 16)
            | (uint32_t(uint8_t(bytes[box + 2])) << 8) | uint32_t(uint8_t(bytes[box + 3]));
        boxes.emplace_back(box, size);
    }
    return boxes;
}

bool writeSparseTables(const std::string& path, int tracks, const std::string& type, uint32_t entries)
{
    const size_t entryBytes = type == "stss" ? 4 : 8;
    MovieSpec spec;
    for (int t = 0; t < tracks; ++t) {
        spec.tracks.push_back(videoTrack(640, 320, 30000, 3, 1001, 1)); // key frames 1, 2, 3
    }
    std::string bytes = movie(spec);
    std::vector<std::pair<size_t, uint64_t>> holes;
    for (const auto& found : boxesOf(bytes, type)) {
        const size_t box = found.first;
        const uint32_t size = found.second;
        // The 16 bytes are the header, version with flags, and count. An stss of 28 bytes holds
        // (28 - 16) / 4 = 3 entries, an stts of 24 bytes holds one.
        const size_t written = (size - 16) / entryBytes;
        // Fewer entries than are already written would make the unsigned subtraction below wrap
        // around to a huge hole.
        if (entries < written) {
            return false;
        }
        bytes.replace(box + 12, 4, be32(entries)); // version and flags, then the count
        // The hole starts exactly at the end of the table, which boxesAround counts as inside, so
        // the table and its parents all grow. For 1000000 key frames it is 999997 * 4 = 3999988
        // bytes long.
        holes.emplace_back(box + size, uint64_t(entries - written) * entryBytes); // the entries past those written
    }
    // Each track must have yielded one table; a type the movie does not contain returns false
    // before a file is written.
    return holes.size() == size_t(tracks) && writeWithHoles(path, bytes, holes);
}

bool writeSparseKeyFrameTables(const std::string& path, int tracks, uint32_t entries)
{
    // The tracks already have three key frames, so a smaller count is refused before the movie is
    // built.
    return entries >= 3 && writeSparseTables(path, tracks, "stss", entries);
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TempDir::TempDir()
{
    namespace fs = std::filesystem;
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("ve_camerafile_" + std::to_string(rd()));
        std::error_code ec;
        // The call returns true only when it made the folder itself, so an existing one is never
        // taken over and later deleted; a name in use leads to another random try.
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate.string();
            return;
        }
    }
    // After 100 failed tries the process ends, as an empty m_path would make write() build paths
    // at the root of the file system.
    std::abort();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error code form reports failure without throwing out of the destructor; what cannot be
    // removed is left behind.
    std::filesystem::remove_all(m_path, ec);
}

// The path comes back whether or not the write succeeded; a test that needs to know calls
// writeFile itself. Folders within name are not created.
std::string TempDir::write(const std::string& name, const std::string& bytes) const
{
    const std::string path = m_path + "/" + name;
    writeFile(path, bytes);
    return path;
}

} // namespace camerafile
} // namespace vetest
