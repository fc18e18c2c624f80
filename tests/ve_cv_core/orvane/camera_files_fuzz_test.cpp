// Seeded random mutation of whole camera files (box tree, tag blocks, IMU and
// exposure records, lens records), read by the camera metadata parser, its IMU
// readers and the lens records' decoder. Built with AddressSanitizer and UBSan,
// so a read past a block, an overflow or a huge allocation fails the test.
// Mutations also grow a file by repeating a part of it many times (files of
// tens of kilobytes to megabytes), so costs and counts that grow with the file
// are exercised too. VE_FUZZ_ITERATIONS and VE_FUZZ_SEED run longer or other
// mutations by hand.
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "lens_rig_text.h"
#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace cf = vetest::camerafile;

namespace {

constexpr size_t kMaxGrownSize = size_t(3) << 20;

std::vector<std::string> seeds()
{
    std::vector<std::string> out;
    for (int type : { 1, 2, 4, 5, 8 }) {
        cf::OrvaneClipSpec spec;
        spec.cameraType = type;
        spec.frames = 6;
        spec.imuSeconds = 0.3;
        spec.videoStart = 100.05;
        spec.rigText = orvanetest::lensRigText(2);
        out.push_back(cf::orvaneClip(spec).bytes);
    }
    return out;
}

std::string mutate(std::string bytes, std::mt19937& rng)
{
    static const uint32_t values[] = { 0, 1, 2, 7, 8, 12, 255, 256, 4096, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF };
    static const char* marks[] = { "moov", "trak", "moof", "traf", "trun", "stts", "stsz", "vfix", "vvar", "udta",
        "IMU", "EXP", "PTS", "INFO", "56654c6d4f52235a656c4b6f" };
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 7) {
        case 0:
            bytes[at] = char(rng());
            break;
        case 1: {
            const uint32_t v = values[rng() % (sizeof(values) / sizeof(values[0]))];
            const std::string w = (rng() & 1) ? cf::be32(v) : cf::le32(v);
            bytes.replace(at, std::min<size_t>(4, bytes.size() - at), w.substr(0, bytes.size() - at));
            break;
        }
        case 2:
            bytes.resize(at);
            break;
        case 3:
            bytes.erase(at, rng() % 48);
            break;
        case 4: { // nudge the size or count in front of a known mark
            const size_t pos = bytes.find(marks[rng() % (sizeof(marks) / sizeof(marks[0]))]);
            if (pos != std::string::npos && pos >= 4)
                bytes[pos - 1 - rng() % 4] = char(rng());
            break;
        }
        default: { // grow: repeat a slice (often a whole record or box at a mark) many times
            size_t from = rng() % bytes.size();
            size_t length = 8 + rng() % 512;
            const std::string mark = marks[rng() % (sizeof(marks) / sizeof(marks[0]))];
            const size_t found = bytes.find(mark);
            if (found != std::string::npos && (rng() & 1)) {
                // The whole record or box at the mark, up to the next one like it.
                from = found >= 4 ? found - 4 : found;
                const size_t next = bytes.find(mark, found + mark.size());
                if (next != std::string::npos && next - from < 64 * 1024)
                    length = next - from;
            }
            const std::string slice = bytes.substr(from, length);
            const size_t copies = 1 + rng() % 4096;
            std::string repeated;
            for (size_t c = 0; c < copies && bytes.size() + repeated.size() + slice.size() < kMaxGrownSize; ++c)
                repeated += slice;
            // Right after the slice itself, the box sizes around it grown to match, or anywhere.
            if (rng() % 4 != 0)
                cf::insertKeepingBoxes(bytes, std::min(from + slice.size(), bytes.size()), repeated);
            else
                bytes.insert(at, repeated);
            break;
        }
        }
    }
    return bytes;
}

} // namespace

TEST(CameraFilesFuzz, SeededMutationsEndCleanly)
{
    const char* env = std::getenv("VE_FUZZ_ITERATIONS");
    const char* seedEnv = std::getenv("VE_FUZZ_SEED");
    const int iterations = env ? std::atoi(env) : 150;
    std::mt19937 rng(seedEnv ? uint32_t(std::strtoul(seedEnv, nullptr, 10)) : 1616u);
    for (const char* module : { "OrvaneParser", "OrvaneImu", "box_parser", "camera", "orvane_parser" })
        velog_disable_module(module);
    velog_enable_printf_output(false);
    const std::vector<std::string> base = seeds();
    cf::TempDir dir;
    size_t largest = 0;
    for (int i = -int(base.size()); i < iterations; ++i) {
        const std::string bytes = i < 0 ? base[size_t(-i - 1)] : mutate(base[size_t(i) % base.size()], rng);
        largest = std::max(largest, bytes.size());
        const std::string path = dir.write("clip.mp4", bytes);

        // As the importer reads a file: the model from the file, then its video and motion.
        velmor::OrvaneMetadata file;
        (void)velmor::OrvaneParser::parseFile(path, file, "");
        const velmor::OrvaneMetadata named = file;
        const bool read = velmor::OrvaneParser::parseVideo(path, file, true, true);
        if (i < 0) { // the unchanged files are read whole
            EXPECT_TRUE(read) << "seed " << -i - 1;
            EXPECT_FALSE(file.imuTimes.empty()) << "seed " << -i - 1;
        }
        EXPECT_EQ(file.imuTimes.size(), file.gyro.size());
        EXPECT_EQ(file.imuTimes.size(), file.accel.size());
        EXPECT_LE(file.rig.cams.size(), 32u);

        if (i % 5 == 0) {
            velmor::OrvaneMetadata joined = named;
            (void)velmor::OrvaneParser::parseVideos({ path, path }, joined, false, true);
            EXPECT_EQ(joined.imuTimes.size(), joined.gyro.size());
        }

        // Lens records straight from the bytes, as the rig reader hands them on.
        velmor::opencv::Camera camera;
        (void)camera.fromString(bytes.substr(0, 4096), false);
        const size_t marker = bytes.find("56654c6d4f52235a656c4b6f");
        if (marker != std::string::npos)
            (void)camera.fromString(bytes.substr(marker, 1024), true);
    }
    // The grown inputs reach well beyond a few kilobytes.
    EXPECT_GT(largest, size_t(256) << 10);
}
