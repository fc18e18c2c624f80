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
