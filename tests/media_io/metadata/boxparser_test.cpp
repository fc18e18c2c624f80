// Box walk, box content, in-place writes and read primitives.
#include "media_io/metadata/boxparser.h"
#include "support/camerafile/camerafile.h"
#include "support/log_capture.h"
#include "support/peakmemory.h"

#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

namespace cf = vetest::camerafile;
using velmor::Box;
using velmor::BoxParser;

namespace {

uint32_t be32At(const std::string& s, size_t off)
{
    return (uint32_t(uint8_t(s[off])) << 24) | (uint32_t(uint8_t(s[off + 1])) << 16)
        | (uint32_t(uint8_t(s[off + 2])) << 8) | uint32_t(uint8_t(s[off + 3]));
}

cf::MovieSpec videoAndAudio()
{
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(1920, 960, 30000, 10, 1001, 5));
    spec.tracks.push_back(cf::audioTrack(48000, 20));
    return spec;
}

std::shared_ptr<std::istream> memoryStream(const std::string& bytes)
{
    return std::make_shared<std::istringstream>(bytes);
}

} // namespace

TEST(BoxWalk, OccurrenceSelectsTrackInFileOrder)
{
    cf::TempDir dir;
    const std::string path = dir.write("a.mp4", cf::movie(videoAndAudio()));
    const Box video = BoxParser::seekBox(path, "mdhd", 0, 999);
    const Box audio = BoxParser::seekBox(path, "mdhd", 1, 999);
    ASSERT_TRUE(video.found());
    ASSERT_TRUE(audio.found());
    EXPECT_EQ(video.index, 0);
    EXPECT_EQ(audio.index, 1);
    EXPECT_EQ(video.path, path);
    EXPECT_EQ(be32At(BoxParser::getBoxContent(video), 12), 30000u);
    EXPECT_EQ(be32At(BoxParser::getBoxContent(audio), 12), 48000u);
    const Box none = BoxParser::seekBox(path, "mdhd", 2, 999);
    EXPECT_FALSE(none.found());
    EXPECT_TRUE(none.path.empty() && none.type.empty());
    EXPECT_EQ(none.size + none.offset + none.headerSize, 0u);
}

TEST(BoxWalk, DepthBoundsWhichContainersAreEntered)
{
    // vfix inside moov must not be found at depth 0; the top-level one is,
    // before or after moov.
    const std::string innerVfix = cf::box("vfix", "inner");
    const std::string moov = cf::box("moov", cf::box("mvhd", cf::zeros(20)) + innerVfix + cf::box("udta", "u"));
    for (bool before : { true, false }) {
        const std::string top = cf::box("vfix", "outer-block");
        const std::string file
            = cf::box("ftyp", "isom") + (before ? top : "") + moov + cf::box("mdat", "xx") + (before ? "" : top);
        cf::TempDir dir;
        const std::string path = dir.write("a.mp4", file);
        const Box found = BoxParser::seekBox(path, "vfix", 0, 0);
        ASSERT_TRUE(found.found()) << before;
        EXPECT_EQ(BoxParser::getBoxContent(found), "outer-block");
        // depth 999 from the start finds whichever comes first in file order
        EXPECT_EQ(BoxParser::getBoxContent(BoxParser::seekBox(path, "vfix", 0, 999)), before ? "outer-block" : "inner");
        // udta lives in moov: depth 1 finds it, depth 0 does not
        EXPECT_EQ(BoxParser::getBoxContent(BoxParser::seekBox(path, "udta", 0, 1)), "u");
        EXPECT_FALSE(BoxParser::seekBox(path, "udta", 0, 0).found());
    }
}

TEST(BoxWalk, FirstChildOfContainerKeepsContentRule)
{
    // mvhd is moov's first child: its offset is moov's start and headerSize
    // covers both headers, but the content rule still gives mvhd's bytes.
    const std::string file = cf::box("ftyp", "isom") + cf::box("moov", cf::box("mvhd", "HEADER") + cf::box("x", ""));
    cf::TempDir dir;
    const Box box = BoxParser::seekBox(dir.write("a.mp4", file), "mvhd", 0, -1);
    ASSERT_TRUE(box.found());
    EXPECT_EQ(box.offset, 12u);
    EXPECT_EQ(box.headerSize, 16u);
    EXPECT_EQ(box.size, 8u + 14u);
    EXPECT_EQ(BoxParser::getBoxContent(box), "HEADER");
}

TEST(BoxWalk, RangeLimitsSearchToOneFragment)
{
    cf::MovieSpec spec;
    spec.fragmented = true;
    spec.fragments = 3;
    auto v = cf::videoTrack(640, 320, 30000, 0, 0);
    v.fragmentSamples = 30;
    v.fragmentDuration = 1001;
    auto a = cf::audioTrack(48000, 0);
    a.fragmentSamples = 47;
    a.fragmentDuration = 1024;
    spec.tracks = { v, a };
    cf::TempDir dir;
    const std::string path = dir.write("f.mp4", cf::movie(spec));
    EXPECT_TRUE(BoxParser::isFragMP4(path));

    const Box first = BoxParser::seekBox(path, "moof", 0, 0);
    const Box second = BoxParser::seekBox(path, "moof", 0, 0, first.offset + first.size);
    ASSERT_TRUE(first.found());
    ASSERT_TRUE(second.found());
    EXPECT_GT(second.offset, first.offset);
    const uint64_t end = second.offset + second.size;
    const Box run0 = BoxParser::seekBox(path, "trun", 0, 999, second.offset, end);
    const Box run1 = BoxParser::seekBox(path, "trun", 1, 999, second.offset, end);
    ASSERT_TRUE(run0.found());
    ASSERT_TRUE(run1.found());
    EXPECT_EQ(be32At(BoxParser::getBoxContent(run0), 4), 30u);
    EXPECT_EQ(be32At(BoxParser::getBoxContent(run1), 4), 47u);
    EXPECT_GE(run0.offset, second.offset);
    // a third run would belong to the next fragment
    EXPECT_FALSE(BoxParser::seekBox(path, "trun", 2, 999, second.offset, end).found());
    // the whole file has three video runs and three audio runs
    EXPECT_TRUE(BoxParser::seekBox(path, "trun", 5, 999).found());
    EXPECT_FALSE(BoxParser::seekBox(path, "trun", 6, 999).found());
}

TEST(BoxWalk, SixtyFourBitSizeAndZeroSize)
{
    cf::MovieSpec spec = videoAndAudio();
    spec.mdat64 = true;
    spec.mdatBytes = 100000;
    spec.vfix = "FIXED";
    cf::TempDir dir;
    const std::string path = dir.write("a.mov", cf::movie(spec));
    const Box mdat = BoxParser::seekBox(path, "mdat", 0, 0);
    ASSERT_TRUE(mdat.found());
    EXPECT_EQ(mdat.headerSize, 16u);
    EXPECT_EQ(mdat.size, 100016u);
    EXPECT_EQ(BoxParser::getBoxContent(BoxParser::seekBox(path, "vfix", 0, 0)), "FIXED");
    EXPECT_FALSE(BoxParser::isFragMP4(path));

    // size 0: the box runs to the end of the file and ends the walk
    const std::string file = cf::box("ftyp", "isom") + cf::be32(0) + "mdat" + "payload-to-end";
    const std::string zeroPath = dir.write("z.mp4", file);
    const Box open = BoxParser::seekBox(zeroPath, "mdat", 0, 0);
    ASSERT_TRUE(open.found());
    EXPECT_EQ(open.size, 8u + 14u);
    EXPECT_EQ(BoxParser::getBoxContent(open), "payload-to-end");
    EXPECT_FALSE(BoxParser::seekBox(zeroPath, "free", 0, 0).found());
}

TEST(BoxWalk, TypeIsComparedUpToFirstZeroByte)
{
    const std::string file = cf::box("ftyp", "isom") + cf::be32(12) + std::string("ab\0\0", 4) + "data";
    const auto stream = memoryStream(file);
    const Box box = BoxParser::seekBox(stream, "ab", 0, 0);
    ASSERT_TRUE(box.found());
    EXPECT_EQ(box.type, "ab");
    EXPECT_TRUE(box.path.empty());
    EXPECT_EQ(BoxParser::getBoxContent(stream, box), "data");
    EXPECT_FALSE(BoxParser::seekBox(stream, std::string("ab\0\0", 4), 0, 0).found());
}

TEST(BoxContent, CountAndMissingFile)
{
    cf::TempDir dir;
    const std::string path = dir.write("a.mp4", cf::box("ftyp", "isom") + cf::box("vvar", "0123456789"));
    const Box box = BoxParser::seekBox(path, "vvar", 0, 0);
    EXPECT_EQ(BoxParser::getBoxContent(box, 4), "0123");
    EXPECT_EQ(BoxParser::getBoxContent(box, 0), "0123456789");
    // asking for more than the file has gives only what is there
    EXPECT_EQ(BoxParser::getBoxContent(box, 1u << 30), "0123456789");

    Box notFound;
    notFound.path = path;
    EXPECT_TRUE(BoxParser::getBoxContent(notFound).empty());
    Box gone = box;
    gone.path = dir.path() + "/missing.mp4";
    EXPECT_TRUE(BoxParser::getBoxContent(gone).empty());
    EXPECT_FALSE(BoxParser::seekBox(gone.path, "vvar", 0, 0).found());
    EXPECT_FALSE(BoxParser::isFragMP4(gone.path));
}

TEST(BoxWrite, OverwritesInPlace)
{
    cf::TempDir dir;
    const std::string path = dir.write("w.mp4", "AAAAAAAAAA");
    BoxParser::writeStringToFile(path, "xyz", 2, 100);
    EXPECT_EQ(cf::readFile(path), "AAxyzAAAAA");
    BoxParser::writeStringToFile(path, "12345", 7, 2);
    EXPECT_EQ(cf::readFile(path), "AAxyzAA12A");
    // a missing file is not created
    BoxParser::writeStringToFile(dir.path() + "/none.mp4", "x", 0, 1);
    EXPECT_TRUE(cf::readFile(dir.path() + "/none.mp4").empty());
}

TEST(BoxReadPrimitives, BigEndianAndCounters)
{
    std::istringstream in(cf::be32(0x11223344) + std::string("ab\0c", 4) + cf::be64(0x0102030405060708ull)
        + std::string("\xFE", 1) + cf::be16(0xBEEF) + cf::be32(0xFFFFFFFE) + std::string("hi\0xx", 5));
    uint64_t position = 100;
    int count = 1;
    EXPECT_EQ(BoxParser::readSectionLength32bit(in, position, count, 8), 0x11223344u + 8);
    EXPECT_EQ(BoxParser::readSectionType(in, position, count), "ab");
    EXPECT_EQ(BoxParser::readSectionLength64bit(in, position, count), 0x0102030405060708ull);
    EXPECT_EQ(position, 116u);
    EXPECT_EQ(count, 17);
    EXPECT_EQ(BoxParser::readChar8bit(in), 0xFE);
    EXPECT_EQ(BoxParser::readShort16bit(in), 0xBEEF);
    EXPECT_EQ(BoxParser::readInt32bit(in), -2);
    EXPECT_EQ(BoxParser::readString(in, 5), "hi");
    // past the end: zero and a failed stream, and no huge allocation for a huge n
    EXPECT_EQ(BoxParser::readInt32bit(in), 0);
    EXPECT_TRUE(in.fail());
    std::istringstream shortIn("abc");
    EXPECT_EQ(BoxParser::readString(shortIn, size_t(1) << 40), "abc");
}

TEST(BoxWalkHostile, DamagedSizesEndTheSearch)
{
    struct Case {
        const char* what;
        std::string file;
        const char* wanted;
    };
    const std::string ftyp = cf::box("ftyp", "isom");
    const std::vector<Case> cases = {
        { "size below header", ftyp + cf::be32(4) + "free" + cf::box("vfix", "x"), "vfix" },
        { "64-bit size below header", ftyp + cf::be32(1) + "free" + cf::be64(3) + cf::box("vfix", "x"), "vfix" },
        { "64-bit size zero", ftyp + cf::be32(1) + "free" + cf::be64(0) + cf::box("vfix", "x"), "vfix" },
        { "header cut off", ftyp + std::string("\0\0", 2), "vfix" },
        { "64-bit header cut off", ftyp + cf::be32(1) + "mdat" + "\x01\x02", "vfix" },
        { "size past the end", ftyp + cf::be32(0x7FFFFFF0) + "free" + cf::box("vfix", "x"), "vfix" },
        { "64-bit size wraps", ftyp + cf::be32(1) + "free" + cf::be64(~0ull - 4) + cf::box("vfix", "x"), "vfix" },
        { "container child below header", ftyp + cf::box("moov", cf::be32(3) + "mvhd") + cf::box("vfix", "x"), "vfix" },
        { "container child wraps", ftyp + cf::box("moov", cf::be32(1) + "mvhd" + cf::be64(~0ull - 2)), "vfix" },
        { "empty file", "", "ftyp" },
    };
    for (const auto& c : cases) {
        const auto stream = memoryStream(c.file);
        const Box box = BoxParser::seekBox(stream, c.wanted, 0, 999);
        EXPECT_FALSE(box.found()) << c.what;
        EXPECT_TRUE(BoxParser::getBoxContent(stream, box).empty()) << c.what;
    }
}

TEST(BoxWalkHostile, HugeFoundBoxIsReadOnlyToTheEndOfTheFile)
{
    // A vfix box claiming 4 GiB in a file of a few bytes: the content is what
    // the file holds, nothing is allocated for the claimed size.
    const std::string file = cf::box("ftyp", "isom") + cf::be32(1) + "vfix" + cf::be64(1ull << 32) + "tiny";
    const auto stream = memoryStream(file);
    const Box box = BoxParser::seekBox(stream, "vfix", 0, 0);
    ASSERT_TRUE(box.found());
    EXPECT_EQ(BoxParser::getBoxContent(stream, box), "tiny");
}

// A reader that takes a box whole gets it only when the file holds all of
// it and it is within the reader's cap; otherwise nothing, told apart from an
// empty box, with a log line. The prefix read still gives what is there.
TEST(BoxWholeContent, ReadOnlyWhenTheFileHoldsItWithinTheCap)
{
    const std::string ftyp = cf::box("ftyp", "isom");
    struct Case {
        const char* what;
        std::string file;
        uint64_t cap;
        std::string content; // the whole content; empty with refused
        bool refused;
        const char* logged; // a text of the log line, or none
    };
    const Case cases[] = {
        { "within the cap", ftyp + cf::box("vfix", "0123456789"), 10, "0123456789", false, nullptr },
        { "a byte over the cap", ftyp + cf::box("vfix", "0123456789"), 9, "", true, "(at most 9)" },
        { "empty box", ftyp + cf::box("vfix", ""), 0, "", false, nullptr },
        { "to the end of the file", ftyp + cf::be32(0) + "vfix" + "rest", 4, "rest", false, nullptr },
        { "a byte past the end", ftyp + cf::be32(8 + 11) + "vfix" + "0123456789", 1000, "", true, "damaged" },
        { "3 GB past the end", ftyp + cf::be32(1) + "vfix" + cf::be64(3ull << 30) + "tiny", uint64_t(1) << 40, "", true,
            "damaged" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stream = memoryStream(c.file);
        Box box = BoxParser::seekBox(stream, "vfix", 0, 0);
        ASSERT_TRUE(box.found());
        box.path = "clip.mp4";
        LoggerCapture log;
        bool refused = !c.refused;
        EXPECT_EQ(BoxParser::getWholeBoxContent(stream, box, c.cap, &refused), c.content);
        EXPECT_EQ(refused, c.refused);
        const auto records = log.take();
        if (c.logged) {
            EXPECT_EQ(countLogLines(records, "box_parser", "box vfix of clip.mp4"), 1u);
            EXPECT_EQ(countLogLines(records, "box_parser", c.logged), 1u);
        } else {
            EXPECT_EQ(countLogLines(records, "box_parser", "box vfix"), 0u);
        }
    }
    // A box that was not found is no refusal, and nothing is opened for it.
    bool refused = true;
    EXPECT_TRUE(BoxParser::getWholeBoxContent(Box(), 100, &refused).empty());
    EXPECT_FALSE(refused);
    // The prefix read of a box that runs past the end gives what the file holds.
    const auto stream = memoryStream(ftyp + cf::be32(8 + 11) + "vfix" + "0123456789");
    EXPECT_EQ(BoxParser::getBoxContent(stream, BoxParser::seekBox(stream, "vfix", 0, 0), 4), "0123");
}

// A tag block whose box claims 3 GB (more than any recording's block), in a
// file of a kilobyte or in a sparse file that long, is refused quickly with a
// log line and takes no memory: the block counts as missing. The blocks
// before it still read.
TEST(BoxWholeContent, TagBlocksClaimingGigabytesAreRefusedUnread)
{
    cf::TempDir dir;
    const uint32_t claim = 3u << 30;
    const std::string block = cf::tagBlock({ cf::textTag("SN", "A1"), cf::u32Tag("FOV", 360) });
    for (const char* type : { "vfix", "vvar", "vstb" }) {
        for (const bool sparse : { false, true }) {
            SCOPED_TRACE(std::string(type) + (sparse ? " in a sparse file" : " past the end of the file"));
            cf::MovieSpec spec = videoAndAudio();
            spec.vfix = spec.vvar = spec.vstb = block;
            std::string bytes = cf::movie(spec);
            const size_t at = cf::claimBoxSize(bytes, type, claim);
            ASSERT_NE(at, std::string::npos);
            const std::string path = dir.path() + "/claim.mp4";
            ASSERT_TRUE(sparse ? cf::writeSparseFile(path, bytes, at + claim) : cf::writeFile(path, bytes));
            ASSERT_LT(bytes.size(), 4096u);
            LoggerCapture log;
            Box box;
            const fixtures::WorkCost cost = fixtures::costOf([&] { box = BoxParser::parseBox(path, type); });
            EXPECT_FALSE(box.found());
            EXPECT_TRUE(box.content.empty());
            EXPECT_TRUE(box.tags.empty());
            EXPECT_LT(cost.peakGrowthMb, 32.0) << "the box was read";
            // Nothing is read: a walk over a few headers and a size query.
            EXPECT_LT(cost.ms, 10000.0);
            const auto records = log.take();
            EXPECT_EQ(countLogLines(records, "box_parser", std::string("box ") + type + " of " + path), 1u);
            EXPECT_EQ(countLogLines(records, "box_parser", sparse ? "(at most " : "damaged"), 1u);
            if (std::string(type) != "vfix") {
                EXPECT_EQ(BoxParser::parseBox(path, "vfix").tags.count("SN"), 1u) << "the block before it";
            }
            ::unlink(path.c_str());
        }
    }
}

TEST(BoxWalkHostile, StepLimitBoundsTheWalk)
{
    std::string file;
    for (int i = 0; i < 10050; ++i) {
        file += cf::box("free", "");
    }
    file += cf::box("vfix", "x");
    const auto stream = memoryStream(file);
    EXPECT_FALSE(BoxParser::seekBox(stream, "vfix", 0, 0).found());
    // the same box after a few hundred boxes is found
    const auto shortStream = memoryStream(file.substr(file.size() - 9 - 8 * 300));
    EXPECT_TRUE(BoxParser::seekBox(shortStream, "vfix", 0, 0).found());
}
