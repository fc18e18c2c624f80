// The archive check in front of libtorch's reader: the tiny TorchScript
// modules the tests make pass and load; damaged copies (truncated, a byte of
// an entry changed, a directory pointing outside the file) are refused with
// a reason before libtorch sees them. libtorch's own reader corrupts the heap
// on some byte-flipped archives: the mutation run below reaches such a file
// (iteration 2069) and must not crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "dnn/deepisphandle.h"
#include "dnn/modelarchivecheck.h"
#include "support/dnn/tinymodels.h"
#include "support/log_capture.h"

using velmor::checkModelArchive;

namespace {

// Loads TorchScript bytes the way the studio does (the learned-ISP handle on
// the libtorch back end); 0 when loaded.
int load(const std::string& bytes)
{
    velmor::DeepIspHandle handle;
    velmor::DeepIspHandle::BufferConfig buffers;
    buffers.libtorchBuffer = bytes.data();
    buffers.libtorchSize = bytes.size();
    return handle.init(buffers);
}

// Position of the first data byte of the archive entry whose name ends in
// `suffix` (from its local header), or npos.
size_t entryData(const std::string& zip, const std::string& suffix)
{
    for (size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
        auto u16 = [&](size_t p) { return size_t(uint8_t(zip[p])) | size_t(uint8_t(zip[p + 1])) << 8; };
        const size_t nameLength = u16(at + 26), extraLength = u16(at + 28);
        const std::string name = zip.substr(at + 30, nameLength);
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return at + 30 + nameLength + extraLength;
    }
    return std::string::npos;
}

TEST(ModelArchiveCheck, TinyModulesPassAndLoad)
{
    for (const std::string& model : { tinymodels::identity(), tinymodels::gain(2.0), tinymodels::halfSize() }) {
        std::string reason;
        EXPECT_TRUE(checkModelArchive(model.data(), model.size(), reason)) << reason;
        EXPECT_EQ(load(model), 0);
    }
}

TEST(ModelArchiveCheck, DamagedArchivesAreRefusedWithAReason)
{
    const std::string model = tinymodels::identity();
    const size_t pickle = entryData(model, "data.pkl");
    ASSERT_NE(pickle, std::string::npos);
    const size_t directory = model.rfind("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    const size_t end = model.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    auto changed = [&](size_t at, char value) {
        std::string s = model;
        s[at] = value;
        return s;
    };
    std::string farDirectory = model;
    farDirectory[end + 16] = '\x7f'; // directory offset far past the end
    farDirectory[end + 19] = '\x7f';
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        { "a byte of the pickle changed", changed(pickle + 2, char(model[pickle + 2] ^ 0x40)),
            "does not match its checksum" },
        { "truncated before its directory", model.substr(0, directory), "no directory at its end" },
        { "truncated to half", model.substr(0, model.size() / 2), "no directory at its end" },
        { "directory outside the file", farDirectory, "directory lies outside it" },
        { "a directory entry's method changed", changed(directory + 10, '\x63'), "unknown method" },
        { "garbage", std::string(4096, '\x5a'), "no archive" },
        { "too short", std::string(10, 'P'), "too short" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(checkModelArchive(c.bytes.data(), c.bytes.size(), reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        LoggerCapture log;
        EXPECT_EQ(load(c.bytes), -1);
        EXPECT_TRUE(log.saw("the model is not usable: " + reason));
    }
}

// Little-endian field writers for the crafted archives below.
void put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One entry's bytes as they lie in an archive.
struct Stored {
    std::string data; // as stored (deflated for method 8)
    uint16_t method;
    uint32_t crc;
    uint32_t unpacked;
};

std::string deflated(const std::string& plain)
{
    z_stream z {};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(plain.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zip archive holding each of `stored` once, in order, and a directory
// whose i-th entry points at stored[pointsAt[i]] (several entries may point
// at the same bytes).
std::string craftArchive(const std::vector<Stored>& stored, const std::vector<size_t>& pointsAt)
{
    std::string zip;
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i < stored.size(); ++i) {
        const Stored& e = stored[i];
        const std::string name = "archive/data/" + std::to_string(i);
        offsets.push_back(uint32_t(zip.size()));
        put32(zip, 0x04034b50);
        put16(zip, 20);
        put16(zip, 0); // flags
        put16(zip, e.method);
        put32(zip, 0); // time and date
        put32(zip, e.crc);
        put32(zip, uint32_t(e.data.size()));
        put32(zip, e.unpacked);
        put16(zip, uint16_t(name.size()));
        put16(zip, 0);
        zip += name;
        zip += e.data;
    }
    const uint32_t directory = uint32_t(zip.size());
    for (size_t i = 0; i < pointsAt.size(); ++i) {
        const Stored& e = stored[pointsAt[i]];
        const std::string name = "archive/data/" + std::to_string(i) + ".copy";
        put32(zip, 0x02014b50);
        put16(zip, 20);
        put16(zip, 20);
        put16(zip, 0);
        put16(zip, e.method);
        put32(zip, 0);
        put32(zip, e.crc);
        put32(zip, uint32_t(e.data.size()));
        put32(zip, e.unpacked);
        put16(zip, uint16_t(name.size()));
        put16(zip, 0); // extra
        put16(zip, 0); // comment
        put16(zip, 0); // disk
        put16(zip, 0); // internal attributes
        put32(zip, 0); // external attributes
        put32(zip, offsets[pointsAt[i]]);
        zip += name;
    }
    const uint32_t directorySize = uint32_t(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, uint16_t(pointsAt.size()));
    put16(zip, uint16_t(pointsAt.size()));
    put32(zip, directorySize);
    put32(zip, directory);
    put16(zip, 0);
    return zip;
}

// Many directory entries naming one deflate stream would each unpack and
// checksum it again (a small file costing minutes): refused from the
// directory alone, as are entries overlapping in part and archives whose
// entries together unpack to more than the cap. The same bytes named once
// pass, so the crafted archives are sound apart from what each case changes.
TEST(ModelArchiveCheck, EntriesSharingBytesOrUnpackingTooMuchAreRefused)
{
    const std::string plain(4 << 20, '\0'); // 4 MiB of zeros, about 4 KiB deflated
    const uint32_t plainCrc = uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(plain.data()),
        uInt(plain.size())));
    const Stored zeros { deflated(plain), 8, plainCrc, uint32_t(plain.size()) };
    const std::string word = "weights";
    const Stored small { word, 0,
        uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(word.data()), uInt(word.size()))),
        uint32_t(word.size()) };
    {
        const std::string once = craftArchive({ zeros, small }, { 0, 1 });
        std::string reason;
        EXPECT_TRUE(checkModelArchive(once.data(), once.size(), reason)) << reason;
    }
    // An entry inside another's data: a stored entry whose data is a whole
    // local entry of its own, named by the directory twice, as itself and as
    // the entry within (whose data alone passes the checksum).
    const std::string inner = craftArchive({ small }, {}).substr(0, 30 + 14 + word.size());
    const Stored outer { inner, 0,
        uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(inner.data()), uInt(inner.size()))),
        uint32_t(inner.size()) };
    std::string nested = craftArchive({ outer }, { 0, 0 });
    {
        const size_t entry = nested.rfind("PK\x01\x02");
        ASSERT_NE(entry, std::string::npos);
        std::string fields;
        put32(fields, small.crc);
        put32(fields, small.unpacked);
        put32(fields, small.unpacked);
        nested.replace(entry + 16, 12, fields);
        fields.clear();
        put32(fields, 30 + 14); // the outer entry's data: the inner local header
        nested.replace(entry + 42, 4, fields);
    }
    // Five entries of 1 GiB each (within the deflate ratio of their 1 MiB):
    // the total is refused before any of them is unpacked.
    const Stored gib { std::string(1 << 20, '\0'), 8, 0, uint32_t(1) << 30 };
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        { "400 entries naming one stream", craftArchive({ zeros }, std::vector<size_t>(400, 0)), "share their bytes" },
        { "a good entry, then two naming one stream", craftArchive({ small, zeros }, { 0, 1, 1 }),
            "share their bytes" },
        { "an entry inside another's data", nested, "share their bytes" },
        { "five entries of 1 GiB", craftArchive({ gib, gib, gib, gib, gib }, { 0, 1, 2, 3, 4 }), "unpacks to more than" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(checkModelArchive(c.bytes.data(), c.bytes.size(), reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// Byte flips and truncations of the tiny modules, loaded one after another:
// each is refused or loads; none takes the process down (the run includes
// a file on which libtorch's reader frees memory it does not own).
TEST(ModelArchiveCheck, MutatedModulesNeverCrashTheLoader)
{
    const std::vector<std::string> seeds = { tinymodels::identity(), tinymodels::gain(2.0), tinymodels::halfSize() };
    std::mt19937 rng(2);
    int loaded = 0, refused = 0;
    LoggerCapture log;
    for (int i = 0; i < 2100; ++i) {
        std::string b = seeds[rng() % seeds.size()];
        if (rng() % 4 == 0) {
            b.resize(rng() % b.size());
        } else {
            for (int k = 1 + int(rng() % 8); k > 0; --k) {
                const char value = char(rng());
                b[rng() % b.size()] = value;
            }
        }
        if (load(b) == 0)
            ++loaded;
        else
            ++refused;
        log.take();
    }
    EXPECT_GT(refused, 1500);
    EXPECT_GT(loaded, 0);
}

} // namespace
