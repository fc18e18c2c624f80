#include "dnn/modelarchivecheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace velmor {

namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;

// Largest entry an archive may unpack to, and the most a deflated entry can
// grow (deflate does not compress beyond about 1032:1).
constexpr uint64_t kMaxEntryBytes = uint64_t(1) << 30;
constexpr uint64_t kMaxDeflateRatio = 1100;
// Most all entries together may unpack to.
constexpr uint64_t kMaxUnpackedBytes = uint64_t(4) << 30;

// One directory entry, as the directory describes it.
struct ArchiveEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    uint64_t local = 0; // its local header
    uint64_t start = 0; // its data
};

uint32_t crc32Of(const uint8_t* p, uint64_t n)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const uInt chunk = uInt(std::min<uint64_t>(n, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(crc);
}

// Inflates a deflated entry piece by piece (nothing is kept): true when it
// ends exactly with `unpacked` bytes whose CRC-32 is `crc`.
bool inflatesTo(const uint8_t* p, uint64_t packed, uint64_t unpacked, uint32_t crc)
{
    z_stream z {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    std::vector<uint8_t> out(64 * 1024);
    uLong sum = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0, consumed = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0 && consumed < packed) {
            const uint64_t chunk = std::min<uint64_t>(packed - consumed, 1u << 30);
            z.next_in = const_cast<Bytef*>(p + consumed);
            z.avail_in = uInt(chunk);
            consumed += chunk;
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const uint64_t got = out.size() - z.avail_out;
        produced += got;
        if (produced > unpacked)
            break;
        sum = crc32(sum, out.data(), uInt(got));
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed == packed)
            break; // the data ended before the stream did
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && produced == unpacked && uint32_t(sum) == crc;
}

// Little-endian reads at an offset already checked against the size.
struct Bytes {
    const uint8_t* p;
    uint64_t size;
    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    uint16_t u16(uint64_t at) const { return uint16_t(p[at] | p[at + 1] << 8); }
    uint32_t u32(uint64_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
    uint64_t u64(uint64_t at) const { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; }
};

bool fail(std::string& reason, std::string text)
{
    reason = std::move(text);
    return false;
}

} // namespace

bool checkModelArchive(const void* data, size_t size, std::string& reason)
{
    if (!data || size == 0)
        return fail(reason, "the model is empty");
    const Bytes b { static_cast<const uint8_t*>(data), uint64_t(size) };
    // The end-of-directory record: 22 bytes and a comment of at most 65535.
    if (size < 22)
        return fail(reason, "the model is no archive (too short)");
    uint64_t end = UINT64_MAX;
    const uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
    for (uint64_t at = size - 22;; --at) {
        if (b.u32(at) == kEndOfDirectory && at + 22 + b.u16(at + 20) == size) {
            end = at;
            break;
        }
        if (at == lowest)
            break;
    }
    if (end == UINT64_MAX)
        return fail(reason, "the model is no archive (no directory at its end)");
    uint64_t entries = b.u16(end + 10);
    uint64_t dirSize = b.u32(end + 12);
    uint64_t dirOffset = b.u32(end + 16);
    if (entries == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
        // Sizes of a large archive are in the 64-bit record the locator points to.
        if (end < 20 || b.u32(end - 20) != kZip64Locator)
            return fail(reason, "the archive's 64-bit directory is missing");
        const uint64_t at = b.u64(end - 20 + 8);
        if (!b.has(at, 56) || b.u32(at) != kZip64EndOfDirectory)
            return fail(reason, "the archive's 64-bit directory lies outside it");
        entries = b.u64(at + 32);
        dirSize = b.u64(at + 40);
        dirOffset = b.u64(at + 48);
    }
    if (entries == 0)
        return fail(reason, "the archive is empty");
    if (!b.has(dirOffset, dirSize) || entries > dirSize / 46)
        return fail(reason, "the archive's directory lies outside it");
    // First the directory alone, then the contents: a directory whose
    // entries share bytes (many names for one deflate stream, each unpacked
    // and checksummed again) is refused before anything is unpacked.
    std::vector<ArchiveEntry> found;
    found.reserve(size_t(entries));
    uint64_t total = 0;
    uint64_t at = dirOffset;
    for (uint64_t i = 0; i < entries; ++i) {
        if (!b.has(at, 46) || at + 46 > dirOffset + dirSize || b.u32(at) != kDirectoryEntry)
            return fail(reason, "archive entry " + std::to_string(i) + " is damaged");
        ArchiveEntry e;
        e.method = b.u16(at + 10);
        e.crc = b.u32(at + 16);
        e.packed = b.u32(at + 20);
        e.unpacked = b.u32(at + 24);
        const uint64_t nameLength = b.u16(at + 28);
        const uint64_t extraLength = b.u16(at + 30);
        const uint64_t commentLength = b.u16(at + 32);
        e.local = b.u32(at + 42);
        const uint64_t extra = at + 46 + nameLength;
        if (!b.has(at + 46, nameLength + extraLength + commentLength))
            return fail(reason, "archive entry " + std::to_string(i) + " is damaged");
        e.name.assign(reinterpret_cast<const char*>(b.p + at + 46), size_t(nameLength));
        const std::string& name = e.name;
        // 64-bit sizes and offset, in this order, for each 32-bit field that is all ones.
        for (uint64_t x = extra; x + 4 <= extra + extraLength;) {
            const uint16_t id = b.u16(x), length = b.u16(x + 2);
            if (x + 4 + length > extra + extraLength)
                return fail(reason, "archive entry " + name + " has a damaged extra field");
            if (id == 0x0001) {
                uint64_t y = x + 4;
                for (uint64_t* field : { &e.unpacked, &e.packed, &e.local }) {
                    if (*field == 0xFFFFFFFF) {
                        if (y + 8 > x + 4 + length)
                            return fail(reason, "archive entry " + name + " has a damaged extra field");
                        *field = b.u64(y);
                        y += 8;
                    }
                }
            }
            x += 4 + length;
        }
        if (!b.has(e.local, 30) || b.u32(e.local) != kLocalHeader)
            return fail(reason, "archive entry " + name + " points outside the archive");
        e.start = e.local + 30 + b.u16(e.local + 26) + b.u16(e.local + 28);
        if (!b.has(e.start, e.packed))
            return fail(reason, "archive entry " + name + " runs past the end of the archive");
        if (e.unpacked > kMaxEntryBytes)
            return fail(reason, "archive entry " + name + " unpacks to " + std::to_string(e.unpacked) + " bytes");
        if (e.method == 0) {
            if (e.packed != e.unpacked)
                return fail(reason, "archive entry " + name + " has two sizes");
        } else if (e.method == 8) {
            if (e.unpacked > e.packed * kMaxDeflateRatio + 64)
                return fail(reason, "archive entry " + name + " does not match its checksum");
        } else {
            return fail(reason, "archive entry " + name + " uses the unknown method " + std::to_string(e.method));
        }
        total += e.unpacked; // each at most kMaxEntryBytes: no overflow
        if (total > kMaxUnpackedBytes)
            return fail(reason, "the archive unpacks to more than " + std::to_string(kMaxUnpackedBytes) + " bytes");
        found.push_back(std::move(e));
        at += 46 + nameLength + extraLength + commentLength;
    }
    // Each entry's bytes (local header to the end of its data) are its own.
    std::vector<const ArchiveEntry*> byPlace;
    byPlace.reserve(found.size());
    for (const ArchiveEntry& e : found)
        byPlace.push_back(&e);
    std::sort(byPlace.begin(), byPlace.end(), [](const ArchiveEntry* x, const ArchiveEntry* y) { return x->local < y->local; });
    for (size_t i = 1; i < byPlace.size(); ++i) {
        if (byPlace[i]->local < byPlace[i - 1]->start + byPlace[i - 1]->packed)
            return fail(reason,
                "archive entries " + byPlace[i - 1]->name + " and " + byPlace[i]->name + " share their bytes");
    }
    for (const ArchiveEntry& e : found) {
        const bool matches = e.method == 0 ? crc32Of(b.p + e.start, e.packed) == e.crc
                                           : inflatesTo(b.p + e.start, e.packed, e.unpacked, e.crc);
        if (!matches)
            return fail(reason, "archive entry " + e.name + " does not match its checksum");
    }
    return true;
}

} // namespace velmor
