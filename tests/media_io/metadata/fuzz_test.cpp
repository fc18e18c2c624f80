// Seeded random mutation of camera files over the box walk, the tag parser
// and the video-facts readers. Built with AddressSanitizer and UBSan, so an
// out-of-bounds read, an overflow or a huge allocation fails the test; the
// walk must also end on every mutant.
//
// The seed is fixed so a failure reproduces; VE_FUZZ_ITERATIONS and
// VE_FUZZ_SEED run longer or other mutations by hand.
#include "base/velog.h"
#include "media_io/metadata/boxparser.h"
#include "media_io/metadata/metadatasidecar.h"
#include "media_io/metadata/tag.h"
#include "media_io/metadata/videoinfo.h"
#include "support/camerafile/camerafile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace cf = vetest::camerafile;
using velmor::BoxParser;

namespace {

std::vector<std::string> seedFiles()
{
    const std::string vfix = cf::tagBlock(
        { cf::textTag("VIDEO_RESOLUTION", "3840x1920@29.97"), cf::s32Tag("INTERVAL", 0), cf::u8Tag("IMAGE_STYLE", 1) });
    const std::string vvar = cf::tagBlock({ cf::u64ArrayTag("PTS", { 0, 33, 67, 133, 167 }), cf::u8Tag("PTS_UNIT", 0),
        cf::tag("GPS", "U8", 60, cf::gpsTagData({ { 0, 1, 2, 3 }, { 1000, 1.001, 2, 4 } })), cf::u8Tag("DASHBOARD", 1),
        cf::textTag("INFO", "V_S_PTS=500 V_IMU_F=3 V_CROP_SCALE=1,2,3,4,0.5,0.5,7,8 V_TD=0.1"),
        cf::tag("FOCUS0", "U8", 64, std::string(64, 'f')) });
    const std::string vstb = cf::tagBlock({ cf::tag("STABILIZE_RECORD", "U8", 56, std::string(56, 's')),
        cf::tag("STABILIZE_TOTAL_CROP_RATIO", "FLOAT", 4, std::string(16, 'c')) });

    cf::MovieSpec plain;
    cf::TrackSpec hevc = cf::videoTrack(3840, 1920, 30000, 12, 1001, 4);
    hevc.codec = "hvc1";
    hevc.bitDepth = 10;
    hevc.writeColr = true;
    cf::TrackSpec audio = cf::audioTrack(48000, 9);
    audio.writeSA3D = true;
    plain.tracks = { hevc, cf::videoTrack(1920, 1920, 30000, 12, 1001, 6), audio };
    plain.udtaText = "LOST_FRAME_CNT:12/10 ";
    plain.vfix = vfix;
    plain.vvar = vvar;
    plain.vstb = vstb;
    plain.mdat64 = true;

    cf::MovieSpec frag;
    frag.fragmented = true;
    frag.fragments = 3;
    cf::TrackSpec v = cf::videoTrack(3840, 1920, 30000, 0, 0);
    v.stts.clear();
    v.fragmentSamples = 4;
    v.fragmentDuration = 1001;
    v.fragmentSampleDurations = { 1000, 1002 };
    cf::TrackSpec a = cf::audioTrack(48000, 0);
    a.fragmentSamples = 5;
    a.fragmentDuration = 1024;
    frag.tracks = { v, a };
    frag.vfix = vfix;
    frag.cameraBoxesFirst = true;

    return { cf::movie(plain), cf::movie(frag), vvar };
}

const uint32_t kInteresting[]
    = { 0, 1, 2, 7, 8, 9, 15, 16, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF };

std::string mutate(std::string bytes, std::mt19937& rng)
{
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 7) {
        case 0: // flip a byte
            bytes[at] = char(rng());
            break;
        case 1: { // an interesting 32-bit value, big- or little-endian
            const uint32_t v = kInteresting[rng() % (sizeof(kInteresting) / sizeof(kInteresting[0]))];
            const std::string word = (rng() & 1) ? cf::be32(v) : cf::le32(v);
            bytes.replace(at, std::min<size_t>(4, bytes.size() - at), word.substr(0, bytes.size() - at));
            break;
        }
        case 2: // truncate
            bytes.resize(at);
            break;
        case 3: // duplicate a slice
            bytes.insert(at, bytes.substr(rng() % bytes.size(), rng() % 64));
            break;
        case 4: // delete a slice
            bytes.erase(at, rng() % 32);
            break;
        case 6: { // an interesting value in a table's count or first entry
            static const char* tables[] = { "stts", "stss", "stsz", "trun", "tfhd", "mdhd" };
            const size_t found = bytes.find(tables[rng() % (sizeof(tables) / sizeof(tables[0]))]);
            const size_t field = found == std::string::npos ? found : found + 8 + 4 * (rng() % 3);
            if (field != std::string::npos && field + 4 <= bytes.size()) {
                // Claims near what a grown file could hold count too.
                static const uint32_t claims[] = { 0x40000, 0x100000, 0x400000 };
                const uint32_t v = (rng() & 1) ? claims[rng() % 3]
                                               : kInteresting[rng() % (sizeof(kInteresting) / sizeof(kInteresting[0]))];
                bytes.replace(field, 4, cf::be32(v));
            }
            break;
        }
        default: { // nudge a box size: find a known type and change the size in front of it
            static const char* types[] = { "moov", "trak", "stts", "stss", "stsz", "stsd", "trun", "tfhd", "mdhd",
                "vfix", "vvar", "udta", "hvcC", "colr", "moof", "mdat" };
            const size_t pos = bytes.find(types[rng() % 16]);
            if (pos != std::string::npos && pos >= 4) {
                bytes[pos - 1 - rng() % 4] = char(rng());
            }
            break;
        }
        }
    }
    // Now and then the result grows: a box (from its type to the next like it)
    // repeated many times, with the sizes of the boxes around it kept right, so
    // counts and costs that grow with the file are reached too.
    if (rng() % 3 == 0 && !bytes.empty()) {
        do {
            static const char* grown[] = { "trak", "moof", "traf", "trun", "stts", "hdlr", "mdat", "udta" };
            const std::string type = grown[rng() % (sizeof(grown) / sizeof(grown[0]))];
            const size_t found = bytes.find(type);
            if (found == std::string::npos || found < 4)
                break;
            const size_t next = bytes.find(type, found + 4);
            const size_t length = next != std::string::npos && next - found < 64 * 1024 ? next - found : 8 + rng() % 256;
            const std::string slice = bytes.substr(found - 4, length);
            std::string repeated;
            for (size_t c = 1 + rng() % 2048; c > 0 && bytes.size() + repeated.size() < (size_t(2) << 20); --c)
                repeated += slice;
            cf::insertKeepingBoxes(bytes, found - 4 + slice.size(), repeated);
        } while (false);
    }
    return bytes;
}

void exercise(const std::string& bytes, const std::string& path)
{
    // box walk on memory
    auto stream = std::make_shared<std::istringstream>(bytes);
    for (const char* name : { "moov", "vfix", "trun", "udta", "nothing" }) {
        for (int depth : { 0, 1, -1 }) {
            const velmor::Box box = BoxParser::seekBox(stream, name, 1, depth);
            const std::string content = BoxParser::getBoxContent(stream, box, 0);
            EXPECT_LE(content.size(), bytes.size());
        }
    }
    // the tag parser on the raw bytes and on every tail of a few offsets
    BoxParser::parseTags(bytes);
    for (size_t off = 0; off < bytes.size(); off += 1 + bytes.size() / 7) {
        BoxParser::parseTags(bytes.substr(off));
    }
    // the file readers
    cf::writeFile(path, bytes);
    velmor::VideoInfo info = BoxParser::getVelmorVideoInfo(path, true, true);
    for (const auto& pts : info.framePts) {
        EXPECT_LE(pts.size(), bytes.size());
    }
    info.parseVeTag(false, true, true); // a second parse is safe as well
    const std::string sideVvar = path.substr(0, path.size() - 4) + ".vvar";
    cf::writeFile(sideVvar, bytes);
    BoxParser::parseBox(sideVvar, "vvar");
}

} // namespace

TEST(MetadataFuzz, SeededMutationsEndCleanly)
{
    const char* env = std::getenv("VE_FUZZ_ITERATIONS");
    const int iterations = env ? std::atoi(env) : 400;
    // Damaged files log a line per problem; keep the run quiet and quick.
    velog_disable_module("box_parser");
    velog_disable_module("OrvaneParser");
    const std::vector<std::string> seeds = seedFiles();
    cf::TempDir dir;
    const std::string path = dir.path() + "/fuzz.mp4";
    const char* seedEnv = std::getenv("VE_FUZZ_SEED");
    std::mt19937 rng(seedEnv ? uint32_t(std::strtoul(seedEnv, nullptr, 10)) : 20261216u);
    for (const auto& seed : seeds) {
        exercise(seed, path);
    }
    for (int i = 0; i < iterations; ++i) {
        exercise(mutate(seeds[size_t(i) % seeds.size()], rng), path);
    }
}
