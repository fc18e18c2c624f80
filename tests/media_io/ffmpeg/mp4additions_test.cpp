#include "media_io/ffmpeg/mp4additions.h"

#include "media_io/ffmpeg/mp4_box_kit.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mp4kit;
using velmor::ffmpeg::Mp4AdditionOptions;
using velmor::ffmpeg::Mp4Additions;

namespace {

std::string fullBox(const std::string& type, uint8_t version, uint32_t flags, const std::string& content)
{
    return box(type, std::string(1, char(version)) + be32(flags).substr(1) + content);
}

std::string mvhd()
{
    return fullBox("mvhd", 0, 0, be32(0) + be32(0) + be32(1000) + be32(5000) + std::string(80, '\0'));
}
std::string tkhd(uint32_t id)
{
    return fullBox("tkhd", 0, 3, be32(0) + be32(0) + be32(id) + be32(0) + be32(5000) + std::string(60, '\0'));
}
std::string edts()
{
    return box("edts", fullBox("elst", 0, 0, be32(1) + be32(5000) + be32(0) + be32(0x10000)));
}
std::string hdlr(const std::string& handler)
{
    return fullBox("hdlr", 0, 0, be32(0) + handler + std::string(12, '\0') + std::string(1, '\0'));
}
std::string stco(std::vector<uint32_t> offsets)
{
    std::string c = be32(uint32_t(offsets.size()));
    for (uint32_t o : offsets)
        c += be32(o);
    return fullBox("stco", 0, 0, c);
}
std::string esds()
{
    return fullBox("esds", 0, 0, std::string(30, '\x05'));
}

// ISO audio sample entry (version 0) with `channels` and an esds box.
std::string mp4aIso(int channels)
{
    std::string prefix = std::string(6, '\0') + be16(1) + be16(0) + be16(0) + be32(0) + be16(uint16_t(channels))
        + be16(16) + be16(0) + be16(0) + be32(48000u << 16);
    return box("mp4a", prefix + esds());
}

// QuickTime sound description version 1 whose esds sits in 'wave'.
std::string mp4aMov(int channels)
{
    std::string prefix = std::string(6, '\0') + be16(1) + be16(1) + be16(0) + be32(0) + be16(uint16_t(channels))
        + be16(16) + be16(0xfffe) + be16(0) + be32(48000u << 16) + std::string(16, '\0');
    const std::string wave = box("wave", box("frma", "mp4a") + box("mp4a", be32(0)) + esds() + be32(8) + be32(0));
    return box("mp4a", prefix + wave);
}

std::string trak(uint32_t id, const std::string& handler, const std::string& entry, uint32_t chunk)
{
    const std::string stbl = box("stbl", fullBox("stsd", 0, 0, be32(1) + entry) + stco({ chunk }));
    const std::string mdia
        = box("mdia", fullBox("mdhd", 0, 0, std::string(20, '\0')) + hdlr(handler) + box("minf", stbl));
    return box("trak", tkhd(id) + edts() + mdia);
}

std::string videoEntry()
{
    return box("avc1", std::string(78, '\x11'));
}

const std::string kFtyp = box("ftyp", "isom" + be32(512) + "isomiso2");
const std::string kPayload = std::string(40, 'V') + std::string(24, 'A');

std::string moovWith(const std::string& audioEntry, uint32_t mdatData, const std::string& extra = {})
{
    return box(
        "moov", mvhd() + trak(1, "vide", videoEntry(), mdatData) + trak(2, "soun", audioEntry, mdatData + 40) + extra);
}

// ftyp, mdat, moov: the layout FFmpeg writes without fast start.
std::string plainFile(const std::string& audioEntry)
{
    const uint32_t data = uint32_t(kFtyp.size() + 8);
    return kFtyp + box("mdat", kPayload) + moovWith(audioEntry, data);
}

// ftyp, moov, mdat: the fast-start layout.
std::string fastStartFile(const std::string& audioEntry, const std::string& between = {})
{
    const size_t moovSize = moovWith(audioEntry, 0).size();
    const uint32_t data = uint32_t(kFtyp.size() + moovSize + between.size() + 8);
    return kFtyp + moovWith(audioEntry, data) + between + box("mdat", kPayload);
}

uint32_t chunkOffset(const std::string& file, int track)
{
    const Found t = find(file, { "moov", "trak" }, track);
    const std::string trakBytes = file.substr(t.offset, size_t(t.size));
    const Found st = find(trakBytes, { "trak", "mdia", "minf", "stbl", "stco" });
    return rd32(trakBytes, st.content() + 8);
}

class Mp4AdditionsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }
};

} // namespace

TEST_F(Mp4AdditionsTest, PlainFileGetsReservedBoxUuidAndSA3D)
{
    const std::string p = path("plain.mp4");
    writeFile(p, plainFile(mp4aIso(4)));
    Mp4AdditionOptions o;
    o.customBoxes = { { "vfix", 1024 } };
    ASSERT_TRUE(Mp4Additions::apply(p, o));
    const std::string f = readFile(p);

    // mdat, then the reserved box, then moov; nothing moved before moov.
    const auto top = children(f, 0, f.size());
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(typeAt(f, top[1]), "mdat");
    EXPECT_EQ(typeAt(f, top[2]), "vfix");
    EXPECT_EQ(top[2].size, 1032u);
    EXPECT_EQ(f.substr(top[2].content(), 1024), std::string(1024, '\0'));
    EXPECT_EQ(typeAt(f, top[3]), "moov");
    EXPECT_EQ(f.substr(kFtyp.size() + 8, kPayload.size()), kPayload);
    EXPECT_EQ(chunkOffset(f, 0), kFtyp.size() + 8);

    // Video track: blank uuid directly after mdia; audio track: none.
    const Found video = find(f, { "moov", "trak" }, 0);
    EXPECT_EQ(childTypes(f, video, "trak"), (std::vector<std::string> { "tkhd", "edts", "mdia", "uuid" }));
    const Found uuid = find(f, { "moov", "trak", "uuid" });
    EXPECT_EQ(uuid.size, 1024u);
    EXPECT_EQ(f.substr(uuid.content(), 1016), std::string(1016, '\0'));
    const Found audio = find(f, { "moov", "trak" }, 1);
    EXPECT_EQ(childTypes(f, audio, "trak"), (std::vector<std::string> { "tkhd", "edts", "mdia" }));

    // SA3D right after esds, 36 bytes, first-order ACN/SN3D with channel map 0 2 3 1.
    const std::string a = f.substr(audio.offset, size_t(audio.size));
    const Found entry = find(a, { "trak", "mdia", "minf", "stbl", "stsd", "mp4a" });
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(childTypes(a, entry, "mp4a"), (std::vector<std::string> { "esds", "SA3D" }));
    const Found sa3d = find(a, { "trak", "mdia", "minf", "stbl", "stsd", "mp4a", "SA3D" });
    ASSERT_EQ(sa3d.size, 36u);
    const std::string s = a.substr(sa3d.offset, 36);
    EXPECT_EQ(s[8], 0);
    EXPECT_EQ(s[9], 0);
    EXPECT_EQ(rd32(s, 10), 1u);
    EXPECT_EQ(s[14], 0);
    EXPECT_EQ(s[15], 0);
    EXPECT_EQ(rd32(s, 16), 4u);
    EXPECT_EQ(rd32(s, 20), 0u);
    EXPECT_EQ(rd32(s, 24), 2u);
    EXPECT_EQ(rd32(s, 28), 3u);
    EXPECT_EQ(rd32(s, 32), 1u);

    // A second run adds nothing.
    ASSERT_TRUE(Mp4Additions::apply(p, o));
    EXPECT_EQ(readFile(p), f);
}

TEST_F(Mp4AdditionsTest, SA3DOnlyForFourChannelsAndWhenNotSwitchedOff)
{
    struct Case {
        int channels;
        int writeSA3D;
        std::vector<int> fromMuxer;
        bool expected;
    };
    const Case cases[] = {
        { 4, -1, {}, true }, { 4, 1, {}, true }, { 4, 0, {}, false }, { 2, -1, {}, false }, { 6, -1, {}, false },
        { 2, -1, { 4 }, true }, // the muxer's channel layout decides when given
    };
    for (const Case& c : cases) {
        const std::string p = path("sa3d.mp4");
        writeFile(p, plainFile(mp4aIso(c.channels)));
        Mp4AdditionOptions o;
        o.writeSA3D = c.writeSA3D;
        o.audioChannels = c.fromMuxer;
        ASSERT_TRUE(Mp4Additions::apply(p, o));
        const std::string f = readFile(p);
        const Found audio = find(f, { "moov", "trak" }, 1);
        const std::string a = f.substr(audio.offset, size_t(audio.size));
        EXPECT_EQ(find(a, { "trak", "mdia", "minf", "stbl", "stsd", "mp4a", "SA3D" }).ok(), c.expected)
            << c.channels << " channels, write_SA3D " << c.writeSA3D;
    }
}

TEST_F(Mp4AdditionsTest, QuickTimeEntryGetsSA3DInsideWaveBeforeTerminator)
{
    const std::string p = path("audio.mov");
    writeFile(p, plainFile(mp4aMov(4)));
    ASSERT_TRUE(Mp4Additions::apply(p, {}));
    const std::string f = readFile(p);
    const Found audio = find(f, { "moov", "trak" }, 1);
    const std::string a = f.substr(audio.offset, size_t(audio.size));
    const Found wave = find(a, { "trak", "mdia", "minf", "stbl", "stsd", "mp4a", "wave" });
    ASSERT_TRUE(wave.ok());
    EXPECT_EQ(childTypes(a, wave, "wave"),
        (std::vector<std::string> { "frma", "mp4a", "esds", "SA3D", std::string(4, '\0') }));
}

TEST_F(Mp4AdditionsTest, FastStartFileMovesChunkOffsetsAndGetsNoReservedBox)
{
    const std::string p = path("faststart.mp4");
    const std::string before = fastStartFile(mp4aIso(4));
    writeFile(p, before);
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    Mp4AdditionOptions o;
    o.customBoxes = { { "vfix", 1024 } };
    ASSERT_TRUE(Mp4Additions::apply(p, o));
    // The rewritten file keeps the permissions of the one it replaces.
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const std::string f = readFile(p);
    const auto top = children(f, 0, f.size());
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(typeAt(f, top[1]), "moov");
    EXPECT_EQ(typeAt(f, top[2]), "mdat");
    EXPECT_EQ(f.size(), before.size() + 1024 + 36);
    // Every chunk offset still points at the same media bytes.
    EXPECT_EQ(f.substr(chunkOffset(f, 0), 40), std::string(40, 'V'));
    EXPECT_EQ(f.substr(chunkOffset(f, 1), 24), std::string(24, 'A'));
}

TEST_F(Mp4AdditionsTest, FreeSpaceBehindMoovAbsorbsTheGrowth)
{
    const std::string p = path("moovsize.mp4");
    const std::string before = fastStartFile(mp4aIso(2), box("free", std::string(2000, '\0')));
    writeFile(p, before);
    ASSERT_TRUE(Mp4Additions::apply(p, {}));
    const std::string f = readFile(p);
    EXPECT_EQ(f.size(), before.size());
    const auto top = children(f, 0, f.size());
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(typeAt(f, top[2]), "free");
    EXPECT_EQ(top[2].size, 2008u - 1024u);
    EXPECT_EQ(f.substr(chunkOffset(f, 0), 40), std::string(40, 'V'));
}

TEST_F(Mp4AdditionsTest, FragmentedFileMovesFragmentOffsets)
{
    // ftyp, moov (with mvex), moof whose tfhd carries an absolute base offset, mdat, mfra.
    const std::string mvex = box("mvex", fullBox("trex", 0, 0, std::string(20, '\0')));
    const std::string moov = moovWith(mp4aIso(2), 0, mvex);
    const uint64_t moofAt = kFtyp.size() + moov.size();
    const auto moofWith = [](uint64_t base) {
        return box("moof",
            fullBox("mfhd", 0, 0, be32(1))
                + box("traf", fullBox("tfhd", 0, 1, be32(1) + be64(base)) + fullBox("trun", 0, 0, be32(0))));
    };
    const uint64_t mdatAt = moofAt + moofWith(0).size();
    const std::string moof = moofWith(mdatAt + 8);
    const std::string mfra = box("mfra",
        fullBox("tfra", 1, 0, be32(1) + be32(0) + be32(1) + be64(0) + be64(moofAt) + "\1\1\1")
            + fullBox("mfro", 0, 0, be32(0)));
    const std::string p = path("frag.mp4");
    writeFile(p, kFtyp + moov + moof + box("mdat", kPayload) + mfra);
    Mp4AdditionOptions o;
    o.customBoxes = { { "vfix", 1024 } };
    ASSERT_TRUE(Mp4Additions::apply(p, o));
    const std::string f = readFile(p);
    const Found newMoof = find(f, { "moof" });
    const Found tfhd = find(f, { "moof", "traf", "tfhd" });
    ASSERT_TRUE(tfhd.ok());
    const uint64_t base = rd64(f, tfhd.content() + 8);
    EXPECT_EQ(f.substr(size_t(base), 40), std::string(40, 'V'));
    const Found tfra = find(f, { "mfra", "tfra" });
    EXPECT_EQ(rd64(f, tfra.content() + 16 + 8), newMoof.offset);
    EXPECT_FALSE(find(f, { "vfix" }).ok());
    EXPECT_TRUE(find(f, { "moov", "trak", "uuid" }).ok());
}

TEST_F(Mp4AdditionsTest, DurationsAndUuidContentArePatched)
{
    const std::string p = path("ntsc.mp4");
    writeFile(p, plainFile(mp4aIso(2)));
    Mp4AdditionOptions o;
    o.movieTimescale = 30000;
    o.trackDurations = { 10010, 9984 };
    o.fillUuid = true;
    o.uuidContent = std::string(16, '\x7f') + std::string(1500, 'x'); // longer than the box
    ASSERT_TRUE(Mp4Additions::apply(p, o));
    const std::string f = readFile(p);
    const Found mv = find(f, { "moov", "mvhd" });
    EXPECT_EQ(rd32(f, mv.content() + 12), 30000u);
    EXPECT_EQ(rd32(f, mv.content() + 16), 10010u);
    const uint32_t expected[2] = { 10010, 9984 };
    for (int t = 0; t < 2; ++t) {
        const Found tr = find(f, { "moov", "trak" }, t);
        const std::string b = f.substr(tr.offset, size_t(tr.size));
        EXPECT_EQ(rd32(b, find(b, { "trak", "tkhd" }).content() + 20), expected[t]);
        EXPECT_EQ(rd32(b, find(b, { "trak", "edts" }).content() + 16), expected[t]);
    }
    // The text fills the uuid box's 1,016 bytes and not one byte more: the next box is intact.
    const Found uuid = find(f, { "moov", "trak", "uuid" });
    EXPECT_EQ(f.substr(uuid.content(), 1016), o.uuidContent.substr(0, 1016));
    EXPECT_TRUE(find(f, { "moov", "trak" }, 1).ok());
}

TEST_F(Mp4AdditionsTest, DamagedFilesAreRefusedAndLeftUnchanged)
{
    const std::string good = plainFile(mp4aIso(4));
    const size_t moovAt = kFtyp.size() + 8 + kPayload.size();
    std::string badChild = good; // the first trak claims more than moov holds
    const size_t trakAt = moovAt + 8 + mvhd().size();
    badChild.replace(trakAt, 4, be32(0x7fffffff));
    std::string badCount = fastStartFile(mp4aIso(4)); // stco claims a million entries
    {
        const Found st = find(badCount, { "moov", "trak", "mdia", "minf", "stbl", "stco" });
        badCount.replace(st.content() + 4, 4, be32(1000000));
    }
    std::string overflow = fastStartFile(mp4aIso(4)); // a 32-bit chunk offset would pass 4 GiB
    {
        const Found st = find(overflow, { "moov", "trak", "mdia", "minf", "stbl", "stco" });
        overflow.replace(st.content() + 8, 4, be32(0xfffffff0u));
    }
    const std::pair<const char*, std::string> cases[] = {
        { "truncated", good.substr(0, good.size() - 10) },
        { "no moov", kFtyp + box("mdat", kPayload) },
        { "top box beyond the end", good + be32(4000) + "free" },
        { "stray tail bytes", good + "abc" },
        { "child beyond its parent", badChild },
        { "oversized chunk table", badCount },
        { "chunk offset overflow", overflow },
        { "empty", std::string() },
    };
    for (const auto& c : cases) {
        const std::string p = path("bad.mp4");
        writeFile(p, c.second);
        Mp4AdditionOptions o;
        o.customBoxes = { { "vfix", 1024 } };
        EXPECT_FALSE(Mp4Additions::apply(p, o)) << c.first;
        EXPECT_EQ(readFile(p), c.second) << c.first;
    }
    EXPECT_FALSE(Mp4Additions::apply(path("missing.mp4"), {}));
}

TEST_F(Mp4AdditionsTest, ReservedBoxFillIsBounded)
{
    const std::string p = path("fill.mp4");
    writeFile(p, plainFile(mp4aIso(2)));
    Mp4AdditionOptions o;
    o.customBoxes = { { "vfix", 64 }, { "ab", 16 } }; // a short name is padded with zero bytes
    ASSERT_TRUE(Mp4Additions::apply(p, o));
    const std::string before = readFile(p);
    const auto top = children(before, 0, before.size());
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(typeAt(before, top[2]), "vfix");
    EXPECT_EQ(typeAt(before, top[3]), std::string("ab\0\0", 4));
    EXPECT_EQ(typeAt(before, top[4]), "moov");

    EXPECT_FALSE(Mp4Additions::fillTopLevelBox(p, "vfix", std::string(65, 't')));
    EXPECT_EQ(readFile(p), before);
    EXPECT_FALSE(Mp4Additions::fillTopLevelBox(p, "vvar", "x"));

    ASSERT_TRUE(Mp4Additions::fillTopLevelBox(p, "vfix", "tag block"));
    const std::string after = readFile(p);
    EXPECT_EQ(after.substr(top[2].content(), 64), std::string("tag block") + std::string(55, '\0'));
    EXPECT_EQ(after.substr(top[3].offset), before.substr(top[3].offset));
}

TEST_F(Mp4AdditionsTest, OddButValidLayouts)
{
    // A 64-bit mdat header, and a sample entry whose children are not boxes: the entry is kept
    // as it is (no SA3D) while the rest of the movie still gets its additions.
    const uint32_t data = uint32_t(kFtyp.size() + 16);
    const std::string mdat64 = be32(1) + "mdat" + be64(16 + kPayload.size()) + kPayload;
    std::string entry = mp4aIso(4);
    entry.replace(entry.size() - esds().size(), 4, be32(9999)); // esds claims more than the entry holds
    entry = be32(uint32_t(entry.size())) + entry.substr(4);
    const std::string file = kFtyp + mdat64 + moovWith(entry, data);
    const std::string p = path("odd.mp4");
    writeFile(p, file);
    ASSERT_TRUE(Mp4Additions::apply(p, {}));
    const std::string f = readFile(p);
    EXPECT_EQ(f.substr(0, kFtyp.size() + mdat64.size()), kFtyp + mdat64);
    EXPECT_TRUE(find(f, { "moov", "trak", "uuid" }).ok());
    EXPECT_EQ(f.find("SA3D"), std::string::npos);
    const Found audio = find(f, { "moov", "trak" }, 1);
    EXPECT_NE(f.substr(audio.offset, size_t(audio.size)).find(entry), std::string::npos);
}

TEST_F(Mp4AdditionsTest, ShrinkingLastMovieBoxLeavesNoStaleTail)
{
    // A video track already carrying a larger uuid box behind its media box: filling it with
    // the text cuts it to its 1,016 bytes, so the movie box at the end of the file shrinks.
    const uint32_t data = uint32_t(kFtyp.size() + 8);
    const std::string stbl = box("stbl", fullBox("stsd", 0, 0, be32(1) + videoEntry()) + stco({ data }));
    const std::string mdia
        = box("mdia", fullBox("mdhd", 0, 0, std::string(20, '\0')) + hdlr("vide") + box("minf", stbl));
    const std::string video = box("trak", tkhd(1) + edts() + mdia + box("uuid", std::string(3000, 'u')));
    const std::string file = kFtyp + box("mdat", kPayload) + box("moov", mvhd() + video);
    const std::string p = path("shrink.mp4");
    writeFile(p, file);
    Mp4AdditionOptions o;
    o.fillUuid = true;
    o.uuidContent = "text";
    ASSERT_TRUE(Mp4Additions::apply(p, o));
    const std::string f = readFile(p);
    const Found moov = find(f, { "moov" });
    ASSERT_TRUE(moov.ok());
    EXPECT_EQ(moov.offset + moov.size, f.size()); // the file ends with the movie box
    const Found uuid = find(f, { "moov", "trak", "uuid" });
    ASSERT_TRUE(uuid.ok());
    EXPECT_EQ(uuid.size, 1024u);
    EXPECT_EQ(f.substr(uuid.content(), 4), "text");
    // A second run reads the file it wrote.
    EXPECT_TRUE(Mp4Additions::apply(p, o));
}

namespace {

// A sample-size table of `count` samples of 8 bytes each.
std::string stsz(uint32_t count)
{
    std::string c = be32(0) + be32(count);
    for (uint32_t i = 0; i < count; ++i)
        c += be32(8);
    return fullBox("stsz", 0, 0, c);
}

// A video track of `samples` samples in one chunk at `chunk`.
std::string videoTrak(uint32_t samples, uint32_t chunk)
{
    const std::string stbl
        = box("stbl", fullBox("stsd", 0, 0, be32(1) + videoEntry()) + stsz(samples) + stco({ chunk }));
    const std::string mdia
        = box("mdia", fullBox("mdhd", 0, 0, std::string(20, '\0')) + hdlr("vide") + box("minf", stbl));
    return box("trak", tkhd(1) + edts() + mdia);
}

} // namespace

// The additions go through the descriptor the file was opened by, never its
// path: a file whose name is gone meanwhile (as from a folder that stopped
// taking files) still gets them, with the reserved box's content and the
// movie header's times.
TEST_F(Mp4AdditionsTest, AdditionsGoThroughTheDescriptorWithBoxContentAndMovieTime)
{
    const std::string p = path("open.mp4");
    writeFile(p, plainFile(mp4aIso(2)));
    const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::unlink(p.c_str()), 0);
    Mp4AdditionOptions o;
    o.customBoxes = { { "vfix", 16 } };
    o.customBoxContents = { std::string("tags") + std::string(20, 'x') }; // longer than the box: cut
    o.movieTime = 0x11223344;
    o.fillUuid = true;
    o.uuidContent = "<spherical/>";
    ASSERT_TRUE(Mp4Additions::apply(fd, p, o));
    struct stat st { };
    ASSERT_EQ(::fstat(fd, &st), 0);
    std::string f(size_t(st.st_size), '\0');
    ASSERT_EQ(::pread(fd, &f[0], f.size(), 0), ssize_t(f.size()));
    ::close(fd);
    const Found fix = find(f, { "vfix" });
    ASSERT_TRUE(fix.ok());
    EXPECT_EQ(fix.size, 24u);
    EXPECT_EQ(f.substr(fix.content(), 16), "tags" + std::string(12, 'x'));
    const Found mvhdBox = find(f, { "moov", "mvhd" });
    ASSERT_TRUE(mvhdBox.ok());
    EXPECT_EQ(rd32(f, mvhdBox.content() + 4), 0x11223344u);
    EXPECT_EQ(rd32(f, mvhdBox.content() + 8), 0x11223344u);
    const Found uuid = find(f, { "moov", "trak", "uuid" });
    ASSERT_TRUE(uuid.ok());
    EXPECT_EQ(f.substr(uuid.content(), 12), "<spherical/>");
    EXPECT_FALSE(Mp4Additions::apply(-1, p, o)) << "no descriptor, nothing rewritten";
}

// A finished file is read back as a player would read it: its boxes fill it,
// its index is there and parses, every chunk lies in the media data, and the
// video track's sample count is told. What a driver that lost the index's
// place leaves (the index after a stretch of zeros), a file cut short, an
// index pointing outside the media, two indexes or none, and no video track
// are each told apart from a whole file.
TEST_F(Mp4AdditionsTest, AFinishedFileReadsBackOrSaysWhyNot)
{
    const uint32_t data = uint32_t(kFtyp.size() + 8);
    const std::string mdat = box("mdat", kPayload);
    const std::string moov = box("moov", mvhd() + videoTrak(5, data));
    struct Case {
        const char* name;
        std::string file;
        int64_t samples; // -1: does not read back
    };
    const Case cases[] = {
        { "whole", kFtyp + mdat + moov, 5 },
        { "with sound",
            kFtyp + mdat + box("moov", mvhd() + videoTrak(5, data) + trak(2, "soun", mp4aIso(2), data + 40)), 5 },
        { "index after zeros", kFtyp + mdat + std::string(4096, '\0') + moov, -1 },
        { "cut short", (kFtyp + mdat + moov).substr(0, kFtyp.size() + mdat.size() + moov.size() / 2), -1 },
        { "chunk outside the media", kFtyp + mdat + box("moov", mvhd() + videoTrak(5, 4000)), -1 },
        { "no index", kFtyp + mdat, -1 },
        { "two indexes", kFtyp + mdat + moov + moov, -1 },
        { "no video track", kFtyp + mdat + box("moov", mvhd() + trak(2, "soun", mp4aIso(2), data)), -1 },
        { "not a file of boxes", std::string(100, 'z'), -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("back.mp4");
        writeFile(p, c.file);
        const velmor::ffmpeg::Mp4Index index = Mp4Additions::readBack(p);
        EXPECT_EQ(index.videoSamples >= 0 && index.problem.empty() ? index.videoSamples : -1, c.samples)
            << index.problem;
        EXPECT_EQ(index.problem.empty(), c.samples >= 0) << index.problem;
    }
    EXPECT_FALSE(Mp4Additions::readBack(path("missing.mp4")).problem.empty());
}
