// Camera tags: construction, on-disk form, block parsing and parseBox.
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"
#include "support/log_capture.h"
#include "support/peakmemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace cf = vetest::camerafile;
using velmor::BoxParser;
using velmor::ve_common::Tag;

namespace {

// The on-disk bytes that Tag::write produces.
std::string written(const Tag& tag, size_t* result = nullptr)
{
    FILE* file = std::tmpfile();
    const size_t n = tag.write(file);
    if (result) {
        *result = n;
    }
    std::string bytes(size_t(std::ftell(file)), '\0');
    std::rewind(file);
    const size_t got = std::fread(&bytes[0], 1, bytes.size(), file);
    bytes.resize(got);
    std::fclose(file);
    return bytes;
}

} // namespace

TEST(Tag, TypeSizes)
{
    const std::vector<std::pair<const char*, uint32_t>> table
        = { { "U8", 1 }, { "S8", 1 }, { "CHAR", 1 }, { "U16", 2 }, { "S16", 2 }, { "U32", 4 }, { "S32", 4 },
              { "FLOAT", 4 }, { "U64", 8 }, { "S64", 8 }, { "DOUBLE", 8 }, { "u8", 0 }, { "", 0 }, { "STRUCT", 0 } };
    for (const auto& [name, size] : table) {
        EXPECT_EQ(Tag::typeSize(name), size) << name;
    }
}

TEST(Tag, OnDiskFormMatchesTheByteFormat)
{
    // The kit writes tags straight from the byte format; Tag must agree.
    const Tag stitched("STITCHED", "U8", 1, 1);
    size_t result = 0;
    EXPECT_EQ(written(stitched, &result), cf::u8Tag("STITCHED", 1));
    EXPECT_EQ(result, 45u);
    EXPECT_EQ(stitched.tagSize(), 45u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stitched.wholeTag()), 45), cf::u8Tag("STITCHED", 1));

    const Tag fov("FOV", "U32", 1, 360);
    EXPECT_EQ(fov.tagSize(), 48u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fov.data()), 4), std::string("\x68\x01\x00\x00", 4));
    EXPECT_EQ(written(fov), cf::u32Tag("FOV", 360));

    const Tag product("PRODUCT", "CHAR", 16, std::string("ABCDEFG"));
    EXPECT_EQ(product.dataSize(), 16u);
    EXPECT_EQ(product.tagSize(), 60u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(product.data()), 16), std::string("ABCDEFG") + cf::zeros(9));
    EXPECT_EQ(written(product), cf::textTag("PRODUCT", "ABCDEFG", 16));
}

TEST(Tag, LongNamesAreCutAndOddCountsCarryNoData)
{
    const std::string name40(40, 'N');
    const Tag longName(name40, "LONGTYPENAME", 2, std::string("ab"));
    EXPECT_EQ(longName.name(), std::string(32, 'N'));
    EXPECT_EQ(longName.type(), "LONGTYPE");
    EXPECT_EQ(longName.dataSize(), 0u); // "LONGTYPE" is not a known type
    const std::string bytes = written(longName);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 32), std::string(32, 'N'));
    EXPECT_EQ(bytes.substr(32, 8), "LONGTYPE");

    struct Case {
        const char* type;
        int32_t count;
    };
    for (const Case c : { Case { "U8", 0 }, Case { "U8", -5 }, Case { "DOUBLE", INT32_MAX }, Case { "U32", INT32_MIN },
             Case { "WHAT", 10 } }) {
        const Tag t("X", c.type, c.count);
        EXPECT_EQ(t.dataSize(), 0u) << c.type << " " << c.count;
        EXPECT_EQ(t.data(), nullptr);
        EXPECT_EQ(t.wholeTag(), nullptr);
        EXPECT_EQ(t.count(), c.count);
    }
    // an int value larger than the data keeps its low bytes
    const Tag small("S", "U8", 1, 0x1234);
    EXPECT_EQ(small.data()[0], 0x34);
}

TEST(TagBlock, ReadsEveryTypeBackFieldByField)
{
    const std::string block = cf::tagBlock({
        cf::textTag("VIDEO_RESOLUTION", "3840x1920@29.97"),
        cf::u8Tag("STITCHED", 1),
        cf::tag("S8V", "S8", 2, "\xFF\x01"),
        cf::tag("U16V", "U16", 1, cf::le16(0xBEEF)),
        cf::tag("S16V", "S16", 1, cf::le16(0xFFFE)),
        cf::u32Tag("U32V", 0xDEADBEEF),
        cf::s32Tag("INTERVAL", -7),
        cf::tag("FLOATV", "FLOAT", 2, cf::leFloat(1.5f) + cf::leFloat(-2.25f)),
        cf::u64ArrayTag("PTS", { 0, 33, 0x0123456789ABCDEFull }),
        cf::tag("S64V", "S64", 1, cf::le64(uint64_t(-3))),
        cf::tag("DOUBLEV", "DOUBLE", 1, cf::leDouble(29.97)),
        cf::tag(std::string(32, 'L'), "U8", 1, "\x07"),
    });
    const velmor::TagMap tags = BoxParser::parseTags(block);
    ASSERT_EQ(tags.size(), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tags.at("VIDEO_RESOLUTION")->data()), 15), "3840x1920@29.97");
    EXPECT_EQ(tags.at("VIDEO_RESOLUTION")->type(), "CHAR");
    EXPECT_EQ(tags.at("STITCHED")->data()[0], 1);
    EXPECT_EQ(int8_t(tags.at("S8V")->data()[0]), -1);
    uint16_t u16;
    std::memcpy(&u16, tags.at("U16V")->data(), 2);
    EXPECT_EQ(u16, 0xBEEF);
    int16_t s16;
    std::memcpy(&s16, tags.at("S16V")->data(), 2);
    EXPECT_EQ(s16, -2);
    uint32_t u32;
    std::memcpy(&u32, tags.at("U32V")->data(), 4);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    int32_t s32;
    std::memcpy(&s32, tags.at("INTERVAL")->data(), 4);
    EXPECT_EQ(s32, -7);
    float f[2];
    std::memcpy(f, tags.at("FLOATV")->data(), 8);
    EXPECT_EQ(f[1], -2.25f);
    uint64_t pts[3];
    ASSERT_EQ(tags.at("PTS")->dataSize(), 24u);
    std::memcpy(pts, tags.at("PTS")->data(), 24);
    EXPECT_EQ(pts[2], 0x0123456789ABCDEFull);
    int64_t s64;
    std::memcpy(&s64, tags.at("S64V")->data(), 8);
    EXPECT_EQ(s64, -3);
    double d;
    std::memcpy(&d, tags.at("DOUBLEV")->data(), 8);
    EXPECT_EQ(d, 29.97);
    EXPECT_EQ(tags.count(std::string(32, 'L')), 1u);
}

TEST(TagBlock, DamagedBlocksKeepWhatCameBefore)
{
    const std::string a = cf::u8Tag("A", 1), b = cf::u32Tag("B", 2), c = cf::u8Tag("C", 3);
    struct Case {
        const char* what;
        std::string block;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        { "count above the tags", cf::tagBlockCounted(5, { a, b, c }), { "A", "B", "C" } },
        { "count below the tags", cf::tagBlockCounted(2, { a, b, c }), { "A", "B" } },
        { "negative tag count", cf::tagBlockCounted(-1, { a, b }), {} },
        { "block shorter than the count", "\x01\x00", {} },
        { "header cut off", cf::tagBlock({ a, b }) + cf::tag("D", "U8", 1, "").substr(0, 20), { "A", "B" } },
        { "data cut off", cf::tagBlock({ a, cf::tag("D", "U64", 2, cf::le64(1)) }), { "A" } },
        { "unknown type skipped, walk goes on", cf::tagBlock({ a, cf::tag("Q", "STRUCT", 9, ""), c }), { "A", "C" } },
        { "zero count skipped", cf::tagBlock({ a, cf::tag("Z", "U32", 0, ""), c }), { "A", "C" } },
        { "negative count skipped", cf::tagBlock({ a, cf::tag("N", "U32", -2, ""), c }), { "A", "C" } },
        { "count x size overflows", cf::tagBlock({ a, cf::tag("O", "DOUBLE", 0x7FFFFFFF, "xx"), c }), { "A" } },
        { "count x size wraps 32 bits", cf::tagBlock({ a, cf::tag("W", "U64", 0x20000001, cf::le64(5)), c }), { "A" } },
    };
    for (const auto& cs : cases) {
        const velmor::TagMap tags = BoxParser::parseTags(cs.block);
        std::vector<std::string> names;
        for (const auto& kv : tags) {
            names.push_back(kv.first);
        }
        EXPECT_EQ(names, cs.expected) << cs.what;
    }
}

// A block of many tiny tags: each read tag costs a map entry and a shared
// tag beside its byte, so the walk ends after kMaxTagsPerBlock tag headers
// (empty ones count too), with a log line; a block of a million one-byte
// tags (45 MB, which took half a gigabyte) is read within a few tens of MB.
TEST(TagBlock, ManyTinyTagsEndAtTheCapWithBoundedCost)
{
    const int cap = BoxParser::kMaxTagsPerBlock;
    auto tiny = [](int n, int from = 0) {
        std::string tags;
        for (int i = from; i < from + n; ++i) {
            tags += cf::u8Tag("T" + std::to_string(i), uint8_t(i));
        }
        return tags;
    };
    // First, before the cases below leave freed memory the parse could take unseen.
    const std::string million = cf::le32(1000000) + tiny(1000000);
    ASSERT_EQ(million.size(), 4u + 45u * 1000000u);
    velmor::TagMap tags;
    const fixtures::WorkCost cost = fixtures::costOf([&] { tags = BoxParser::parseTags(million); });
    EXPECT_EQ(tags.size(), size_t(cap));
    EXPECT_LT(cost.peakGrowthMb, 64.0);
    std::printf("a million one-byte tags: %.0f MB, %.0f ms\n", cost.peakGrowthMb, cost.ms);
    const std::string emptyHeader = cf::tag("E", "U8", 0, "");
    std::string empties;
    for (int i = 0; i < cap; ++i) {
        empties += emptyHeader;
    }
    struct Case {
        const char* what;
        std::string block;
        size_t tags;
        bool logged;
        const char* absent; // a tag behind the cap
    };
    const Case cases[] = {
        { "at the cap", cf::le32(uint32_t(cap)) + tiny(cap), size_t(cap), false, nullptr },
        { "past the cap", cf::le32(uint32_t(cap + 1000)) + tiny(cap + 1000), size_t(cap), true, "T65536" },
        { "empty headers count", cf::le32(uint32_t(cap + 1)) + empties + cf::u8Tag("LAST", 1), 0, true, "LAST" },
        { "a count past the cap, tags within", cf::le32(0x7FFFFFFF) + tiny(10), 10, false, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoggerCapture log;
        const velmor::TagMap tags = BoxParser::parseTags(c.block);
        EXPECT_EQ(tags.size(), c.tags);
        EXPECT_EQ(countLogLines(log.take(), "box_parser", "holds more than 65536 tags"), c.logged ? 1u : 0u);
        if (c.absent) {
            EXPECT_EQ(tags.count(c.absent), 0u);
        }
    }
    // The same in a camera video's vfix, read as the import reads it: the
    // facts of the tags before the cap are there.
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(640, 320, 30000, 4, 1001));
    spec.vfix = cf::le32(uint32_t(cap + 1000)) + cf::textTag("VIDEO_RESOLUTION", "3840x1920@29.97") + tiny(cap + 999);
    cf::TempDir dir;
    LoggerCapture log;
    const velmor::VideoInfo info = BoxParser::getVelmorVideoInfo(dir.write("tags.mp4", cf::movie(spec)), true, true);
    EXPECT_EQ(info.fixBox.tags.size(), size_t(cap));
    EXPECT_EQ(info.resolutionWidth, 3840);
    EXPECT_EQ(countLogLines(log.take(), "box_parser", "holds more than 65536 tags"), 1u);
}

TEST(TagBlock, LaterTagOfTheSameNameWins)
{
    const velmor::TagMap tags = BoxParser::parseTags(cf::tagBlock({ cf::u8Tag("A", 1), cf::u8Tag("A", 2) }));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.at("A")->data()[0], 2);
}

TEST(ParseBox, CameraBoxesAndSideFiles)
{
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(640, 320, 30000, 3, 1001));
    spec.vfix = cf::tagBlock({ cf::u8Tag("STITCHED", 1) }) + cf::zeros(64); // reserved space after the tags
    spec.vvar = cf::tagBlock({ cf::u32Tag("V", 9) });
    spec.udtaText = "not a block";
    cf::TempDir dir;
    for (const char* name : { "c.mp4", "c.MP4", "c.mov", "c.MOV", "c.vedat" }) {
        const std::string path = dir.write(name, cf::movie(spec));
        const velmor::Box fix = BoxParser::parseBox(path, "vfix", 0, 0);
        ASSERT_TRUE(fix.found()) << name;
        EXPECT_EQ(fix.content, spec.vfix);
        EXPECT_EQ(fix.tags.size(), 1u);
        EXPECT_EQ(BoxParser::parseBox(path, "vvar", 0, 0).tags.count("V"), 1u);
        EXPECT_FALSE(BoxParser::parseBox(path, "vstb", 0, 0).found());
        // a box that is not a camera block gives its content but no tags
        const velmor::Box udta = BoxParser::parseBox(path, "udta", 0, 1);
        EXPECT_EQ(udta.content, "not a block");
        EXPECT_TRUE(udta.tags.empty());
    }
    // other file kinds are not read
    const std::string other = dir.write("c.jpg", cf::movie(spec));
    EXPECT_FALSE(BoxParser::parseBox(other, "vfix").found());
    EXPECT_TRUE(BoxParser::parseBox(other, "vfix").content.empty());

    // side files: a whole box is read from byte 8, a bare block from byte 0
    const std::string block = cf::tagBlock({ cf::u32Tag("GYRO", 7) });
    const velmor::Box whole = BoxParser::parseBox(dir.write("c.vvar", cf::box("vvar", block)), "vvar");
    EXPECT_EQ(whole.content, block);
    EXPECT_EQ(whole.tags.count("GYRO"), 1u);
    EXPECT_EQ(whole.index, -1);
    const velmor::Box bare = BoxParser::parseBox(dir.write("d.vvar", block), "vvar");
    EXPECT_EQ(bare.content, block);
    EXPECT_EQ(bare.tags.count("GYRO"), 1u);
    EXPECT_TRUE(BoxParser::parseBox(dir.write("e.vvar", "vvar"), "vvar").content.empty());
    EXPECT_TRUE(BoxParser::parseBox(dir.path() + "/missing.vvar", "vvar").tags.empty());
}

// A recording cut short (a battery that died) ends inside its last box: the
// tag block keeps its whole tags before the cut, and the log says the block
// was cut; in a .vedat side file, in a video and in a side file holding the
// box whole. The facts derived from the tags before the cut are there.
TEST(ParseBox, BlockCutByTheEndOfTheFileKeepsItsWholeTags)
{
    const std::string pts = cf::u64ArrayTag("PTS", { 0, 33, 67, 100 });
    const std::string gps = cf::tag("GPS", "U8", 60, cf::gpsTagData({ { 0, 1, 2, 3 }, { 1000, 1.001, 2, 4 } }));
    const std::string imu = cf::tag("IMU", "U8", 4000, std::string(4000, 'm'));
    const std::string exposure = cf::tag("EXP", "U8", 400, std::string(400, 'e'));
    const std::string block = cf::tagBlock({ pts, gps, imu, exposure });
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(640, 320, 30000, 4, 1001));
    spec.vfix = cf::tagBlock({ cf::textTag("VIDEO_RESOLUTION", "640x320@29.97") });
    spec.vvar = block;
    const std::string video = cf::movie(spec); // the camera boxes last, vvar the very last
    // The side file: vfix, vvar, then moov, each whole; cut within vvar.
    const std::string vedat = cf::box("vfix", spec.vfix) + cf::box("vvar", block);
    ASSERT_EQ(video.compare(video.size() - block.size(), block.size(), block), 0);
    const size_t imuAt = 4 + pts.size() + gps.size(); // offsets in the block
    const size_t exposureAt = imuAt + imu.size();
    struct Cut {
        const char* what;
        size_t keep; // bytes of the block the file keeps
        std::vector<std::string> tags;
    };
    const Cut cuts[] = {
        { "within a tag's header", imuAt + 20, { "GPS", "PTS" } },
        { "within a tag's data", imuAt + 44 + 1000, { "GPS", "PTS" } },
        { "between two tags", exposureAt, { "GPS", "IMU", "PTS" } },
        { "a byte short", block.size() - 1, { "GPS", "IMU", "PTS" } },
    };
    cf::TempDir dir;
    for (const Cut& cut : cuts) {
        const size_t lost = block.size() - cut.keep;
        const struct {
            const char* name;
            std::string bytes;
        } files[] = {
            { "clip.vedat", vedat.substr(0, vedat.size() - lost) },
            { "clip.mp4", video.substr(0, video.size() - lost) },
            { "clip.vvar", cf::box("vvar", block).substr(0, 8 + cut.keep) },
        };
        for (const auto& file : files) {
            SCOPED_TRACE(std::string(cut.what) + " of " + file.name);
            const std::string path = dir.write(file.name, file.bytes);
            LoggerCapture log;
            const velmor::Box box = BoxParser::parseBox(path, "vvar");
            EXPECT_EQ(box.content, block.substr(0, cut.keep));
            std::vector<std::string> names;
            for (const auto& entry : box.tags) {
                names.push_back(entry.first);
            }
            EXPECT_EQ(names, cut.tags);
            const std::string told = "tag block vvar of " + path
                + " is cut short by the end of the file: " + std::to_string(cut.keep) + " of its "
                + std::to_string(block.size()) + " bytes are there; what lies before the cut is read";
            EXPECT_EQ(countLogLines(log.take(), "box_parser", told), 1u) << told;
            if (std::string(file.name) != "clip.vvar") {
                const velmor::VideoInfo info = BoxParser::getVelmorVideoInfo(path, true, true);
                EXPECT_EQ(info.varBox.tags.size(), cut.tags.size());
                EXPECT_EQ(info.ptsSeconds.size(), 4u);
                EXPECT_EQ(info.gpsRecords.size(), 2u);
                EXPECT_EQ(info.resolutionWidth, 640) << "the block before it";
            }
        }
    }
    // Whole, nothing is told.
    LoggerCapture log;
    EXPECT_EQ(BoxParser::parseBox(dir.write("whole.vedat", vedat), "vvar").tags.size(), 4u);
    EXPECT_EQ(countLogLines(log.take(), "box_parser", "cut short"), 0u);
}

// The three blocks of one file share the cap of one: a sparse file whose
// vvar holds 160 MiB and whose vstb claims 100 MiB more gets its vfix and
// vvar, and the vstb is refused unread (logged).
TEST(ParseBox, TheBlocksOfOneFileShareOneCap)
{
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(640, 320, 30000, 4, 1001));
    spec.vfix = cf::tagBlock({ cf::textTag("VIDEO_RESOLUTION", "640x320@29.97") });
    spec.vvar = cf::tagBlock({ cf::u8Tag("V", 1) });
    spec.vstb = cf::tagBlock({ cf::u8Tag("S", 1) });
    const std::string bytes = cf::movie(spec);
    const size_t vvarEnd = bytes.size() - 8 - spec.vstb.size();
    ASSERT_EQ(bytes.compare(vvarEnd - spec.vvar.size() - 8 + 4, 4, "vvar"), 0);
    cf::TempDir dir;
    const std::string path = dir.path() + "/blocks.mp4";
    ASSERT_TRUE(
        cf::writeWithHoles(path, bytes, { { vvarEnd, uint64_t(160) << 20 }, { bytes.size(), uint64_t(100) << 20 } }));
    LoggerCapture log;
    velmor::VideoInfo info;
    const fixtures::WorkCost cost = fixtures::costOf([&] { info = BoxParser::getVelmorVideoInfo(path, true, true); });
    EXPECT_EQ(info.fixBox.tags.count("VIDEO_RESOLUTION"), 1u);
    EXPECT_EQ(info.varBox.tags.count("V"), 1u);
    EXPECT_EQ(info.varBox.content.size(), spec.vvar.size() + (160u << 20));
    EXPECT_FALSE(info.stbBox.found());
    EXPECT_EQ(countLogLines(log.take(), "box_parser", "box vstb of " + path + " not read"), 1u);
    EXPECT_LT(cost.peakGrowthMb, 240.0);
    // Alone, the same vstb is within the cap.
    EXPECT_EQ(BoxParser::parseBox(path, "vstb").tags.count("S"), 1u);
}

// The longest recording the studio imports, two hours at 120 fps, keeps all
// of its blocks within the one cap of a file: a thousand motion samples a
// second, a time stamp and an exposure a frame and a GPS fix every 100 ms
// (the tags' data left as holes of a sparse file).
TEST(ParseBox, ALongRecordingKeepsAllItsBlocks)
{
    const uint32_t frames = 2 * 3600 * 120;
    const uint64_t imu = uint64_t(2 * 3600) * 1000 * 20;
    const uint64_t gps = 4 + uint64_t(2 * 3600) * 10 * 28;
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(640, 320, 120000, 4, 1000));
    spec.vfix = cf::tagBlock({ cf::textTag("VIDEO_RESOLUTION", "5760x2880@120") });
    spec.vstb = cf::tagBlock({ cf::tag("STABILIZE_RECORD", "U8", 56, std::string(56, 's')) });
    // The vvar tags' headers, each followed by a hole as long as its data.
    const std::vector<std::pair<std::string, uint64_t>> tags
        = { { cf::tag("PTS", "U64", int32_t(frames), ""), uint64_t(frames) * 8 },
              { cf::tag("IMU", "U8", int32_t(imu), ""), imu },
              { cf::tag("EXP", "U8", int32_t(frames * 8), ""), uint64_t(frames) * 8 },
              { cf::tag("GPS", "U8", int32_t(gps), ""), gps } };
    spec.vvar = cf::le32(uint32_t(tags.size()));
    for (const auto& t : tags) {
        spec.vvar += t.first;
    }
    spec.cameraBoxesFirst = false;
    const std::string bytes = cf::movie(spec);
    const size_t vvarAt = bytes.size() - (8 + spec.vstb.size()) - spec.vvar.size();
    ASSERT_EQ(bytes.compare(vvarAt, spec.vvar.size(), spec.vvar), 0);
    std::vector<std::pair<size_t, uint64_t>> holes;
    size_t at = vvarAt + 4;
    uint64_t held = 0;
    for (const auto& t : tags) {
        at += t.first.size();
        holes.emplace_back(at, t.second);
        held += t.second;
    }
    cf::TempDir dir;
    const std::string path = dir.path() + "/long.mp4";
    ASSERT_TRUE(cf::writeWithHoles(path, bytes, holes));
    LoggerCapture log;
    const velmor::VideoInfo info = BoxParser::getVelmorVideoInfo(path, true, true);
    EXPECT_EQ(info.fixBox.tags.size(), 1u);
    EXPECT_EQ(info.stbBox.tags.size(), 1u);
    ASSERT_EQ(info.varBox.tags.size(), 4u);
    EXPECT_EQ(info.varBox.content.size(), spec.vvar.size() + held);
    EXPECT_EQ(info.varBox.tags.at("IMU")->dataSize(), imu);
    EXPECT_EQ(info.varBox.tags.at("PTS")->count(), int32_t(frames));
    EXPECT_EQ(info.ptsSeconds.size(), frames);
    EXPECT_EQ(countLogLines(log.take(), "box_parser", "not read"), 0u);
}
