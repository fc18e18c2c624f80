// Video facts from the box tree, on files written by the camera-file kit.
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"
#include "support/log_capture.h"
#include "support/peakmemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cf = vetest::camerafile;
using velmor::BoxParser;
using velmor::VideoInfo;

namespace {

// Overwrites bytes at offset after the first occurrence of a box type.
void patchAfter(std::string& file, const std::string& type, size_t offset, const std::string& bytes, int nth = 0)
{
    size_t at = file.find(type);
    for (int i = 0; i < nth; ++i) {
        at = file.find(type, at + 1);
    }
    ASSERT_NE(at, std::string::npos);
    file.replace(at + 4 + offset, bytes.size(), bytes);
}

cf::TrackSpec fragmentedVideo(uint32_t samples, uint32_t duration)
{
    cf::TrackSpec t = cf::videoTrack(3840, 1920, 30000, 0, 0);
    t.stts.clear();
    t.fragmentSamples = samples;
    t.fragmentDuration = duration;
    return t;
}

std::vector<int64_t> ramp(size_t n, int64_t step, int64_t start = 0)
{
    std::vector<int64_t> v;
    for (size_t i = 0; i < n; ++i) {
        v.push_back(start + int64_t(i) * step);
    }
    return v;
}

} // namespace

TEST(VideoFacts, PlainAndFragmentedFilesGiveTheSameFacts)
{
    cf::MovieSpec plain;
    plain.tracks = { cf::videoTrack(3840, 1920, 30000, 90, 1001, 30), cf::audioTrack(48000, 141) };
    cf::MovieSpec frag;
    frag.fragmented = true;
    frag.fragments = 3;
    cf::TrackSpec audio = cf::audioTrack(48000, 0);
    audio.fragmentSamples = 47;
    audio.fragmentDuration = 1024;
    frag.tracks = { fragmentedVideo(30, 1001), audio };

    cf::TempDir dir;
    const VideoInfo a = BoxParser::getVideoInfo(dir.write("plain.mp4", cf::movie(plain)));
    const VideoInfo b = BoxParser::getVideoInfo(dir.write("frag.mp4", cf::movie(frag)));
    for (const VideoInfo* info : { &a, &b }) {
        EXPECT_TRUE(info->parsed);
        EXPECT_EQ(info->videoStreamIdx, std::vector<int32_t> { 0 });
        EXPECT_EQ(info->audioStreamIdx, std::vector<int32_t> { 1 });
        EXPECT_EQ(info->width, 3840);
        EXPECT_EQ(info->height, 1920);
        EXPECT_EQ(info->frameCount, 90);
        EXPECT_EQ(info->videoTimescale, 30000);
        EXPECT_NEAR(info->duration, 3.003, 1e-9);
        EXPECT_NEAR(info->fps, 29.97002997, 1e-6);
        ASSERT_EQ(info->framePts.size(), 1u);
        EXPECT_EQ(info->framePts[0], ramp(90, 1001));
        EXPECT_EQ(info->keyFrameIdx, (std::vector<std::vector<int64_t>> { { 0, 30, 60 } }));
        EXPECT_EQ(info->audioSampleCount, 141);
        EXPECT_EQ(info->audioTimescale, 48000);
        EXPECT_NEAR(info->audioDuration, 141 * 1024 / 48000.0, 1e-9);
        EXPECT_EQ(info->audioChannels, 2);
        EXPECT_EQ(info->audioSampleSize, 16);
        EXPECT_EQ(info->audioSampleRate, 48000);
    }
}

TEST(VideoFacts, EveryVideoTrackHasItsOwnTimeLine)
{
    // Two lens tracks: the second track's stamps and key frames start at 0 too.
    cf::MovieSpec plain;
    plain.tracks = { cf::videoTrack(1920, 1920, 30000, 4, 1001, 2), cf::videoTrack(1920, 1920, 30000, 4, 1001, 2) };
    cf::MovieSpec frag;
    frag.fragmented = true;
    frag.fragments = 2;
    frag.tracks = { fragmentedVideo(2, 1001), fragmentedVideo(2, 1001) };
    cf::TempDir dir;
    for (const auto& spec : { plain, frag }) {
        const VideoInfo info = BoxParser::getVideoInfo(dir.write("two.mp4", cf::movie(spec)));
        EXPECT_EQ(info.videoStreamIdx, (std::vector<int32_t> { 0, 1 }));
        ASSERT_EQ(info.framePts.size(), 2u);
        EXPECT_EQ(info.framePts[0], ramp(4, 1001));
        EXPECT_EQ(info.framePts[1], ramp(4, 1001));
        EXPECT_EQ(info.keyFrameIdx, (std::vector<std::vector<int64_t>> { { 0, 2 }, { 0, 2 } }));
    }
}

TEST(VideoFacts, FragmentDurationsFollowTheBoxFlags)
{
    // Per-sample durations in the trun win over the tfhd default.
    cf::MovieSpec spec;
    spec.fragmented = true;
    spec.fragments = 2;
    cf::TrackSpec v = fragmentedVideo(3, 999);
    v.fragmentSampleDurations = { 1000, 2000, 3000 };
    spec.tracks = { v };
    cf::TempDir dir;
    const VideoInfo info = BoxParser::getVideoInfo(dir.write("f.mp4", cf::movie(spec)));
    EXPECT_EQ(info.framePts[0], (std::vector<int64_t> { 0, 1000, 3000, 6000, 7000, 9000 }));
    EXPECT_NEAR(info.duration, 12000 / 30000.0, 1e-12);
    EXPECT_NEAR(info.fps, 6 / 0.4, 1e-9);

    // A tfhd without a default duration (and with a base data offset in
    // front of where it would be) falls back to the movie's trex default.
    cf::MovieSpec noDefault;
    noDefault.fragmented = true;
    noDefault.fragments = 2;
    noDefault.tracks = { fragmentedVideo(2, 0) };
    std::string file = cf::movie(noDefault);
    for (int nth : { 0, 1 }) {
        patchAfter(file, "tfhd", 0, cf::be32(0x020001) + cf::be32(1) + cf::be64(0xAAAAAAAAAAAAAAAAull), nth);
    }
    patchAfter(file, "trex", 12, cf::be32(1500)); // default_sample_duration
    const VideoInfo trex = BoxParser::getVideoInfo(dir.write("trex.mp4", file));
    EXPECT_EQ(trex.framePts[0], (std::vector<int64_t> { 0, 1500, 3000, 4500 }));
}

TEST(VideoFacts, SampleTableEntries)
{
    cf::MovieSpec spec;
    cf::TrackSpec v = cf::videoTrack(640, 320, 25600, 0, 0);
    v.stts = { { 100, 512 }, { 1, 1024 }, { 0, 7 } };
    spec.tracks = { v };
    cf::TempDir dir;
    const VideoInfo info = BoxParser::getVideoInfo(dir.write("s.mov", cf::movie(spec)));
    ASSERT_EQ(info.framePts[0].size(), 101u);
    EXPECT_EQ(info.framePts[0][1], 512);
    EXPECT_EQ(info.framePts[0][99], 50688);
    EXPECT_EQ(info.framePts[0][100], 51200);
    EXPECT_TRUE(info.keyFrameIdx[0].empty()); // no stss: every frame a key frame
}

TEST(VideoFacts, OtherTracksGetNoStreamNumber)
{
    // video, timecode, audio: the timecode track gets no stream number, and the
    // audio facts come from the audio track, not from the second track.
    cf::MovieSpec spec;
    cf::TrackSpec tc;
    tc.handler = "tmcd";
    tc.timescale = 2997;
    tc.stts = { { 1, 100 } };
    spec.tracks = { cf::videoTrack(640, 320, 30000, 3, 1001), tc, cf::audioTrack(48000, 10) };
    cf::TempDir dir;
    const VideoInfo info = BoxParser::getVideoInfo(dir.write("tc.mov", cf::movie(spec)));
    EXPECT_EQ(info.videoStreamIdx, std::vector<int32_t> { 0 });
    EXPECT_EQ(info.audioStreamIdx, std::vector<int32_t> { 1 });
    EXPECT_EQ(info.audioTimescale, 48000);
    EXPECT_EQ(info.audioSampleCount, 10);
    EXPECT_EQ(info.audioChannels, 2);
    EXPECT_EQ(info.audioSampleRate, 48000);
    EXPECT_NEAR(info.audioDuration, 10 * 1024 / 48000.0, 1e-9);
    EXPECT_EQ(info.frameCount, 3);
}

namespace {

// Moves the first child of the box starting at `at` behind its last child.
void moveFirstChildLast(std::string& file, size_t at)
{
    const uint32_t size = (uint32_t(uint8_t(file[at])) << 24) | (uint32_t(uint8_t(file[at + 1])) << 16)
        | (uint32_t(uint8_t(file[at + 2])) << 8) | uint32_t(uint8_t(file[at + 3]));
    const size_t first = at + 8;
    const uint32_t childSize = (uint32_t(uint8_t(file[first])) << 24) | (uint32_t(uint8_t(file[first + 1])) << 16)
        | (uint32_t(uint8_t(file[first + 2])) << 8) | uint32_t(uint8_t(file[first + 3]));
    const std::string child = file.substr(first, childSize);
    const std::string rest = file.substr(first + childSize, size - 8 - childSize);
    file.replace(first, size - 8, rest + child);
}

} // namespace

TEST(VideoFacts, ContainersThatAreFirstChildrenAreEntered)
{
    // moov starting with its trak (mvhd last), and that trak starting with
    // its mdia (tkhd last): the walk must still find every table.
    cf::MovieSpec spec;
    spec.tracks = { cf::videoTrack(640, 320, 30000, 90, 1001, 30) };
    std::string file = cf::movie(spec);
    const size_t moov = file.find("moov") - 4;
    moveFirstChildLast(file, moov);
    for (int i = 0; i < 4; ++i) { // tkhd and edts-like leaves ahead of mdia
        const size_t trak = file.find("trak") - 4;
        if (file.compare(trak + 12, 4, "mdia") == 0)
            break;
        moveFirstChildLast(file, trak);
    }
    ASSERT_EQ(file.compare(file.find("moov") + 8, 4, "trak"), 0);
    ASSERT_EQ(file.compare(file.find("trak") + 8, 4, "mdia"), 0);
    cf::TempDir dir;
    const VideoInfo info = BoxParser::getVideoInfo(dir.write("first.mp4", file));
    ASSERT_EQ(info.framePts.size(), 1u);
    EXPECT_EQ(info.framePts[0], ramp(90, 1001));
    EXPECT_EQ(info.frameCount, 90);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.keyFrameIdx, (std::vector<std::vector<int64_t>> { { 0, 30, 60 } }));
}

TEST(VideoFactsHostile, FrameBudgetIsSharedByAllTracks)
{
    // Many tracks each claiming half as many frames as the file has bytes:
    // together they get no more stamps than the file has bytes.
    auto build = [](uint32_t claim) {
        cf::MovieSpec spec;
        for (int t = 0; t < 200; ++t) {
            cf::TrackSpec v = cf::videoTrack(64, 64, 30000, 0, 0);
            v.stts = { { claim, 1 } };
            spec.tracks.push_back(v);
        }
        return cf::movie(spec);
    };
    const size_t size = build(1).size();
    const std::string file = build(uint32_t(size / 2));
    ASSERT_EQ(file.size(), size);
    cf::TempDir dir;
    const VideoInfo info = BoxParser::getVideoInfo(dir.write("many.mp4", file));
    ASSERT_EQ(info.framePts.size(), 200u);
    size_t total = 0;
    for (const auto& stamps : info.framePts)
        total += stamps.size();
    EXPECT_LE(total, size);
    EXPECT_EQ(info.framePts[0].size(), size / 2); // the first claims are honoured
}

namespace {

// The sparse file of key-frame tables, written in `dir`.
std::string sparseKeyFrameTables(const cf::TempDir& dir, int tracks, uint32_t entries)
{
    const std::string path = dir.path() + "/keys" + std::to_string(tracks) + ".mp4";
    EXPECT_TRUE(cf::writeSparseKeyFrameTables(path, tracks, entries));
    return path;
}

} // namespace

// 32 video tracks whose key-frame tables (stss) each list just under the
// 64 MiB a table may hold, in a sparse file of some kilobytes on the disk:
// 2 GiB of claims. The key frames of all tracks share one budget as the
// stamps do, spent before a table is read, so the first track's list is
// kept, the others are refused with a log line, and the read stays within
// a few hundred MB (it took 4.4 GB).
TEST(VideoFactsHostile, KeyFrameTablesShareOneBudgetPerFile)
{
    cf::TempDir dir;
    const uint32_t entries = ((64u << 20) - 8) / 4 - 1; // just under the cap of a table read whole
    const std::string path = sparseKeyFrameTables(dir, 32, entries);
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 2LL << 30);
    ASSERT_LT(st.st_blocks * 512, 1LL << 20) << "the fixture is sparse";
    LoggerCapture log;
    VideoInfo info;
    const fixtures::WorkCost cost = fixtures::costOf([&] { info = BoxParser::getVideoInfo(path); });
    EXPECT_LT(cost.peakGrowthMb, 400.0);
    std::printf("32 tables of 64 MiB: %.0f MB, %.0f ms\n", cost.peakGrowthMb, cost.ms);
    ASSERT_EQ(info.keyFrameIdx.size(), 32u);
    ASSERT_EQ(info.keyFrameIdx[0].size(), entries);
    EXPECT_EQ(std::vector<int64_t>(info.keyFrameIdx[0].begin(), info.keyFrameIdx[0].begin() + 4),
        (std::vector<int64_t> { 0, 1, 2, -1 }));
    for (size_t t = 1; t < 32; ++t) {
        EXPECT_TRUE(info.keyFrameIdx[t].empty()) << t;
    }
    EXPECT_EQ(countLogLines(log.take(), "box_parser", "more key frames than the file can hold"), 1u);
    // The facts read from the other boxes stay.
    EXPECT_EQ(info.frameCount, 3);
    EXPECT_EQ(info.width, 640);
    ASSERT_EQ(info.framePts.size(), 32u);
    EXPECT_EQ(info.framePts[31], ramp(3, 1001));

    // Real tables, many tracks each within the budget, are all kept.
    const VideoInfo few = BoxParser::getVideoInfo(sparseKeyFrameTables(dir, 8, 1u << 20));
    ASSERT_EQ(few.keyFrameIdx.size(), 8u);
    for (const auto& keys : few.keyFrameIdx) {
        EXPECT_EQ(keys.size(), 1u << 20);
    }
}

// Boxes read whole are capped one by one (64 MiB), and the boxes one reading
// of a fact reads whole share 128 MiB besides: 32 video tracks whose time
// tables (stts) each claim just under 64 MiB of zero runs took 5.1 s to read
// for the frame stamps alone, 256 such tracks some 40 s; six fragments whose
// moof boxes each hold 60 MiB were all read at each walk. The tables and
// fragments past the shared bytes are not read (logged once); what came
// before is kept, and the other facts stay.
TEST(VideoFactsHostile, BoxesReadWholeShareOneBoundPerReading)
{
    cf::TempDir dir;
    const std::string told = "read whole hold more than 134217728 bytes in all";
    {
        const std::string path = dir.path() + "/times.mp4";
        ASSERT_TRUE(cf::writeSparseTables(path, 32, "stts", ((64u << 20) - 8) / 8 - 1));
        LoggerCapture log;
        VideoInfo info;
        const fixtures::WorkCost cost = fixtures::costOf([&] { info = BoxParser::getVideoInfo(path); });
        EXPECT_LT(cost.peakGrowthMb, 400.0);
        ASSERT_EQ(info.framePts.size(), 32u);
        for (size_t t = 0; t < 32; ++t) {
            EXPECT_EQ(info.framePts[t], t < 2 ? ramp(3, 1001) : std::vector<int64_t>()) << t;
        }
        EXPECT_EQ(countLogLines(log.take(), "box_parser", "the boxes of " + path + " " + told + ": stts of"), 1u);
        EXPECT_EQ(info.keyFrameIdx, std::vector<std::vector<int64_t>>(32, { 0, 1, 2 }));
        EXPECT_EQ(info.width, 640);
    }
    {
        cf::MovieSpec spec;
        spec.fragmented = true;
        spec.fragments = 6;
        spec.tracks = { fragmentedVideo(3, 1001) };
        std::string bytes = cf::movie(spec);
        std::vector<std::pair<size_t, uint64_t>> holes;
        for (const auto& moof : cf::boxesOf(bytes, "moof")) {
            holes.emplace_back(moof.first + moof.second, uint64_t(60) << 20);
        }
        ASSERT_EQ(holes.size(), 6u);
        const std::string path = dir.path() + "/fragments.mp4";
        ASSERT_TRUE(cf::writeWithHoles(path, bytes, holes));
        LoggerCapture log;
        VideoInfo info;
        BoxParser::getFramePTS(path, info);
        ASSERT_EQ(info.framePts.size(), 1u);
        EXPECT_EQ(info.framePts[0], ramp(6, 1001)) << "the first two fragments";
        EXPECT_EQ(countLogLines(log.take(), "box_parser", "the boxes of " + path + " " + told + ": moof of"), 1u);
        // Within the bound, every fragment counts.
        const std::string small = dir.write("small.mp4", bytes);
        info = VideoInfo();
        BoxParser::getFramePTS(small, info);
        ASSERT_EQ(info.framePts.size(), 1u);
        EXPECT_EQ(info.framePts[0], ramp(18, 1001));
    }
}

// Memory that runs out while the facts are read is a file that cannot be
// read, never an exception out of the parser, and a tag block keeps the tags
// read before: the child process reads the sparse file above and a block
// whose second tag is large with its address space capped just above what
// it uses.
TEST(VideoFactsHostileDeathTest, RunningOutOfMemoryIsAnUnreadFileNotAnException)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    cf::TempDir dir;
    const std::string keys = sparseKeyFrameTables(dir, 2, ((64u << 20) - 8) / 4 - 1);
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(640, 320, 30000, 3, 1001));
    spec.vvar = cf::tagBlock({ cf::u8Tag("A", 1), cf::tag("IMU", "U8", 96 << 20, "") });
    std::string bytes = cf::movie(spec);
    const std::string tags = dir.path() + "/tags.mp4";
    ASSERT_TRUE(cf::writeWithHoles(tags, bytes, { { bytes.size(), uint64_t(96) << 20 } }));
    ASSERT_EQ(BoxParser::parseBox(tags, "vvar").tags.size(), 2u);
    EXPECT_EXIT(
        {
            // No heap of its own for another thread from here on: glibc
            // reserves 64 MB of address space for each, which a thread
            // meeting a busy heap (the logger's, on a loaded machine) would
            // take out of the room left below the cap.
            mallopt(M_ARENA_MAX, 1);
            rlimit limit {};
            const long kilobytes = fixtures::statusKilobytes("VmSize");
            limit.rlim_cur = limit.rlim_max = rlim_t(kilobytes + 128 * 1024) * 1024;
            setrlimit(RLIMIT_AS, &limit);
            bool threw = false;
            bool unread = false;
            bool before = false;
            try {
                const VideoInfo info = BoxParser::getVideoInfo(keys);
                unread = info.parsed && info.videoStreamIdx.empty() && info.keyFrameIdx.empty();
                const velmor::Box block = BoxParser::parseBox(tags, "vvar");
                before = block.found() && block.tags.size() == 1 && block.tags.count("A") == 1;
            } catch (...) {
                threw = true;
            }
            std::fprintf(stderr, "threw=%d unread=%d before=%d\n", threw, unread, before);
            std::exit(threw ? 2 : unread && before ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "threw=0 unread=1 before=1");
}

TEST(VideoFacts, ManyFragmentedTracksAreReadInOneWalk)
{
    // 64 lens tracks over 150 fragments: every track gets its own stamps and key frames.
    cf::MovieSpec frag;
    frag.fragmented = true;
    frag.fragments = 150;
    for (int t = 0; t < 64; ++t)
        frag.tracks.push_back(fragmentedVideo(2, 1001));
    cf::TempDir dir;
    const VideoInfo info = BoxParser::getVideoInfo(dir.write("lenses.mp4", cf::movie(frag)));
    ASSERT_EQ(info.framePts.size(), 64u);
    for (size_t t = 0; t < 64; ++t) {
        EXPECT_EQ(info.framePts[t], ramp(300, 1001)) << t;
        ASSERT_EQ(info.keyFrameIdx[t].size(), 150u) << t;
        EXPECT_EQ(info.keyFrameIdx[t][149], 298) << t;
    }
    EXPECT_EQ(info.frameCount, 300);
}

TEST(VideoFacts, LostFrameCount)
{
    struct Case {
        std::string udta;
        int32_t lost;
    };
    const std::vector<Case> cases = {
        { "xxLOST_FRAME_CNT:1205/1200 tail", 5 },
        { "LOST_FRAME_CNT:1205 (1200)", 5 },
        { "LOST_FRAME_CNT:", 0 },
        { "LOST_FRAME_CNT:abc/def ", 0 },
        { "LOST_FRAME_CNT:7", 7 },
        { "LOST_FRAME_CNT:1200/1205 ", 0 }, // below zero only from a damaged text
        { "no counter here", 0 },
    };
    cf::TempDir dir;
    for (const auto& c : cases) {
        cf::MovieSpec spec;
        spec.tracks = { cf::videoTrack(640, 320, 30000, 30, 1000) };
        spec.udtaText = c.udta;
        const VideoInfo info = BoxParser::getVideoInfo(dir.write("l.mp4", cf::movie(spec)));
        EXPECT_EQ(info.lostFrameCount, c.lost) << c.udta;
        EXPECT_EQ(info.frameCount, 30 - c.lost) << c.udta;
    }
}

// Counters beyond 32 bits, or whose difference is, clamp instead of wrapping
// into a negative (and so dropped) count.
TEST(VideoFacts, LostFrameCountBeyondInt32)
{
    const std::vector<std::string> texts = {
        "LOST_FRAME_CNT:2147483647/-9 ",
        "LOST_FRAME_CNT:99999999999/1 ",
        "LOST_FRAME_CNT:4294967301 (1)",
    };
    cf::TempDir dir;
    for (const auto& text : texts) {
        cf::MovieSpec spec;
        spec.tracks = { cf::videoTrack(640, 320, 30000, 30, 1000) };
        spec.udtaText = text;
        const VideoInfo info = BoxParser::getVideoInfo(dir.write("l.mp4", cf::movie(spec)));
        EXPECT_EQ(info.lostFrameCount, std::numeric_limits<int32_t>::max()) << text;
        EXPECT_EQ(info.frameCount, 0) << text;
    }
}

TEST(VideoFacts, BitDepthAndColour)
{
    struct Case {
        const char* what;
        cf::TrackSpec track;
        int bitDepth;
        int primaries, transfer, matrix;
        bool fullRange;
    };
    cf::TrackSpec h264 = cf::videoTrack(640, 320, 30000, 3, 1001);
    cf::TrackSpec hevc10 = h264;
    hevc10.codec = "hvc1";
    hevc10.bitDepth = 10;
    hevc10.writeColr = true;
    hevc10.colorPrimaries = 9;
    hevc10.colorTransfer = 18;
    hevc10.colorMatrix = 9;
    hevc10.fullRange = true;
    cf::TrackSpec hevc8 = hevc10;
    hevc8.bitDepth = 8;
    hevc8.fullRange = false;
    cf::TrackSpec prores = h264;
    prores.codec = "apcn";
    prores.compressorName = "Apple ProRes 422";
    cf::TrackSpec nclc = h264;
    nclc.writeColr = true;
    nclc.colrType = "nclc";
    nclc.colorPrimaries = 1;
    nclc.colorTransfer = 1;
    nclc.colorMatrix = 1;
    const std::vector<Case> cases = {
        { "h264", h264, 8, -1, -1, -1, true },
        { "hevc 10-bit", hevc10, 10, 9, 18, 9, true },
        { "hevc 8-bit", hevc8, 8, 9, 18, 9, false },
        { "prores", prores, 10, -1, -1, -1, true },
        // nclc has no range byte; at the end of the sample entry the default stays
        { "nclc", nclc, 8, 1, 1, 1, true },
    };
    cf::TempDir dir;
    for (const auto& c : cases) {
        cf::MovieSpec spec;
        spec.tracks = { c.track };
        const VideoInfo info = BoxParser::getVideoInfo(dir.write("c.mp4", cf::movie(spec)));
        EXPECT_EQ(info.bitDepth, c.bitDepth) << c.what;
        EXPECT_EQ(info.colorPrimaries, c.primaries) << c.what;
        EXPECT_EQ(info.colorTransfer, c.transfer) << c.what;
        EXPECT_EQ(info.colorMatrix, c.matrix) << c.what;
        EXPECT_EQ(info.fullRange, c.fullRange) << c.what;
    }
}

TEST(VideoFacts, AmbisonicAudioReportsFourChannels)
{
    cf::MovieSpec spec;
    cf::TrackSpec audio = cf::audioTrack(48000, 10, 1024, 2);
    audio.writeSA3D = true;
    spec.tracks = { cf::videoTrack(640, 320, 30000, 3, 1001), audio };
    cf::TempDir dir;
    const VideoInfo info = BoxParser::getVideoInfo(dir.write("a.mp4", cf::movie(spec)));
    EXPECT_EQ(info.audioChannels, 4);
}

TEST(VideoFacts, UnreadableOrVideolessFiles)
{
    cf::TempDir dir;
    const VideoInfo missing = BoxParser::getVideoInfo(dir.path() + "/none.mp4");
    EXPECT_TRUE(missing.parsed);
    EXPECT_EQ(missing.frameCount, 0);
    EXPECT_EQ(missing.width, 0);
    EXPECT_TRUE(missing.videoStreamIdx.empty());

    cf::MovieSpec audioOnly;
    audioOnly.tracks = { cf::audioTrack(44100, 10) };
    const VideoInfo sound = BoxParser::getVideoInfo(dir.write("a.mp4", cf::movie(audioOnly)));
    EXPECT_EQ(sound.frameCount, 0);
    EXPECT_TRUE(sound.framePts.empty());
    EXPECT_EQ(sound.audioSampleRate, 44100);

    const VideoInfo text = BoxParser::getVideoInfo(dir.write("t.mp4", "just some text, not boxes"));
    EXPECT_EQ(text.frameCount, 0);
}

TEST(VideoFactsHostile, CountsFromTheFileAreBounded)
{
    cf::TempDir dir;
    cf::MovieSpec base;
    base.tracks = { cf::videoTrack(640, 320, 30000, 3, 1001, 1) };

    // stts claiming 2^31 - 1 frames: the stamps stop at the file's bound
    cf::MovieSpec big = base;
    big.tracks[0].stts = { { 0x7FFFFFFF, 1 }, { 0x7FFFFFFF, 1 } };
    const std::string bigPath = dir.write("stts.mp4", cf::movie(big));
    const VideoInfo stts = BoxParser::getVideoInfo(bigPath);
    ASSERT_EQ(stts.framePts.size(), 1u);
    EXPECT_LE(stts.framePts[0].size(), cf::readFile(bigPath).size());

    // stss whose entry count is far above the entries it holds
    std::string file = cf::movie(base);
    patchAfter(file, "stss", 4, cf::be32(0x7FFFFFF0));
    const VideoInfo stss = BoxParser::getVideoInfo(dir.write("stss.mp4", file));
    EXPECT_EQ(stss.keyFrameIdx, (std::vector<std::vector<int64_t>> { { 0, 1, 2 } }));

    // zero time scale and duration: unusable values stay 0
    file = cf::movie(base);
    patchAfter(file, "mdhd", 12, cf::be32(0) + cf::be32(0));
    const VideoInfo zero = BoxParser::getVideoInfo(dir.write("zero.mp4", file));
    EXPECT_EQ(zero.duration, 0.0);
    EXPECT_EQ(zero.fps, 0.0);
    EXPECT_EQ(zero.frameCount, 3);

    // trun with per-sample durations claiming a billion samples but holding 3
    cf::MovieSpec frag;
    frag.fragmented = true;
    frag.fragments = 1;
    cf::TrackSpec v = fragmentedVideo(3, 10);
    v.fragmentSampleDurations = { 5 };
    frag.tracks = { v };
    file = cf::movie(frag);
    patchAfter(file, "trun", 4, cf::be32(1000000000));
    const VideoInfo trun = BoxParser::getVideoInfo(dir.write("trun.mp4", file));
    EXPECT_EQ(trun.frameCount, 3);
    EXPECT_EQ(trun.framePts[0], (std::vector<int64_t> { 0, 5, 10 }));

    // trun without per-sample data claiming 2^31 - 1 samples: counted, but no
    // time stamps beyond the file's bound are made
    frag.tracks[0].fragmentSampleDurations.clear();
    file = cf::movie(frag);
    patchAfter(file, "trun", 4, cf::be32(0x7FFFFFFF));
    const std::string hugeRun = dir.write("trun2.mp4", file);
    const VideoInfo huge = BoxParser::getVideoInfo(hugeRun);
    EXPECT_LE(huge.framePts[0].size(), cf::readFile(hugeRun).size());
    EXPECT_EQ(huge.keyFrameIdx, (std::vector<std::vector<int64_t>> { { 0 } }));
}

// The boxes the facts are read from whole (descriptions, sample tables, the
// movie's user data, a fragment's moof) are refused when their header claims 3 GB, past the end of a file of a
// kilobyte or in a sparse file that long: quickly, with a log line, before
// their bytes take any memory. The facts read from the other boxes stay.
TEST(VideoFactsHostile, BoxesClaimingGigabytesAreRefusedUnread)
{
    cf::TempDir dir;
    const uint32_t claim = 3u << 30;
    cf::MovieSpec plain;
    plain.tracks = { cf::videoTrack(640, 320, 30000, 30, 1001, 10), cf::audioTrack(48000, 20) };
    plain.udtaText = "LOST_FRAME_CNT:2/0 ";
    cf::MovieSpec frag;
    frag.fragmented = true;
    frag.fragments = 2;
    frag.tracks = { fragmentedVideo(15, 1001) };
    frag.tracks[0].width = 640;
    frag.tracks[0].height = 320;
    struct Case {
        const char* type;
        std::string movie;
    };
    const Case cases[] = { { "stsd", cf::movie(plain) }, { "stts", cf::movie(plain) }, { "stss", cf::movie(plain) },
        { "udta", cf::movie(plain) }, { "moof", cf::movie(frag) } };
    for (const Case& c : cases) {
        for (const bool sparse : { false, true }) {
            SCOPED_TRACE(std::string(c.type) + (sparse ? " in a sparse file" : " past the end of the file"));
            std::string bytes = c.movie;
            const size_t at = cf::claimBoxSize(bytes, c.type, claim);
            ASSERT_NE(at, std::string::npos);
            ASSERT_LT(bytes.size(), 4096u);
            const std::string path = dir.path() + "/claim.mp4";
            ASSERT_TRUE(sparse ? cf::writeSparseFile(path, bytes, at + claim) : cf::writeFile(path, bytes));
            LoggerCapture log;
            VideoInfo info;
            const fixtures::WorkCost cost = fixtures::costOf([&] { info = BoxParser::getVideoInfo(path); });
            EXPECT_LT(cost.peakGrowthMb, 32.0) << "the box was read";
            EXPECT_LT(cost.ms, 10000.0);
            const auto records = log.take();
            EXPECT_GE(countLogLines(records, "box_parser", std::string("box ") + c.type + " of " + path), 1u);
            EXPECT_GE(countLogLines(records, "box_parser", sparse ? "(at most " : "damaged"), 1u);
            EXPECT_EQ(info.width, 640) << "the track header before it";
            EXPECT_EQ(info.height, 320);
            ::unlink(path.c_str());
        }
    }
}
