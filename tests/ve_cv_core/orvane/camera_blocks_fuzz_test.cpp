// Seeded random mutation of the camera blocks read by the older stereo-model,
// photo, partner and Hx7 readers. Built with AddressSanitizer and UBSan, so a
// read past a block, an overflow or a huge allocation fails the test.
// Mutations also grow a block by repeating a slice of it many times.
// VE_FUZZ_ITERATIONS and VE_FUZZ_SEED run longer or other mutations by hand.
#include "ve_cv_core/orvane/corvath_camera.h"
#include "ve_cv_core/orvane/corvath_parser.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include "base/velog.h"
#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"
#include "ve_cv_core/camera/camera.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdlib>
#include <random>

namespace cf = vetest::camerafile;

namespace {

// Joins four 64 x 64 lens records with no separator between them, so a reader has to find each
// record by its own marker. seeds() places this text after the gyro packages, inside the LENS tag
// and at the end of the photo text, so mutations can hit lens records in three surroundings.
std::string rigText()
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        velmor::opencv::Camera cam;
        cam.width = 64;
        cam.height = 64;
        cam.set_Intrinsics(30, 30, 32, 32);
        cam.R = cv::Matx33d::eye();
        text += cam.toString(static_cast<int8_t>(i), false);
    }
    return text;
}

// The position in the returned list matters: the test picks a seed by index. Seed 0 holds gyro
// packages and lens text, 1 the Hx7 block, 2 a tag block and 3 the photo text.
std::vector<std::string> seeds()
{
    const int16_t a[3] = { 1, 2, 3 }, g[3] = { 4, 5, 6 };
    const std::string sample = cf::packageSample(a, g);
    // Both packages carry 30 bytes cut from three copies of the sample, the second starting at
    // byte 6, so the two begin at different points of the repeating pattern.
    const std::string packages = cf::gyroPackage(1000, 30, (sample + sample + sample).substr(0, 30))
        + cf::gyroPackage(1100, 30, (sample + sample + sample).substr(6, 30)) + cf::shutterRecord(1000, 800)
        + "\x4B\x4B\x4B\x4B" + cf::le32(1) + cf::le32(0) + cf::le32(5);
    // Numbers in this block are big-endian, unlike the little-endian ones of the other seeds. The
    // counts agree with what follows: 2 before the two bytes "ab", and 2 before the two 20-byte
    // entries that the loop appends.
    std::string hx7 = "V_S_PTS=10000 V_E_PTS=12000 V_G_RANGE=2000 V_A_RANGE=8 V_CROP_SCALE=1,2,3,4,5,6,90 VESS"
        + cf::zeros(17) + cf::be32(2) + "ab" + cf::be32(2);
    for (int i = 0; i < 2; ++i) {
        hx7 += cf::be64(uint64_t(9000000 + i * 1000)) + cf::zeros(12);
    }
    hx7 += cf::be32(2) + cf::be32(10) + cf::be32(20) + cf::be32(2) + cf::be64(1000) + cf::be64(1033);
    std::string imu;
    for (int i = 0; i < 4; ++i) {
        imu += cf::le64(uint64_t(100000000 + 1000 * i)) + cf::zeros(12);
    }
    // LENS states a fixed count of 1100, while IMU takes its count from the data built above.
    // EXP's 16 is four 4-byte numbers.
    const std::string vvar = cf::tagBlock({ cf::tag("LENS", "U8", 1100, rigText() + std::string(1, '\0')),
        cf::textTag("INFO", "V_S_PTS=100000000 V_G_RANGE=2000 V_A_RANGE=8"),
        cf::tag("IMU", "U8", int32_t(imu.size()), imu),
        cf::tag("EXP", "U8", 16, cf::le32(1) + cf::le32(2) + cf::le32(3) + cf::le32(4)) });
    // The little-endian numbers contain zero bytes, so this has to stay a std::string throughout;
    // passing it through a C string would end it early.
    std::string gain = std::string(4, '\xFF') + cf::le16(2) + cf::le16(1) + cf::le32(100) + cf::le32(2) + cf::le32(2)
        + cf::le32(3) + std::string(24, '\x01');
    const std::string photo = " SN=ABC FOV=360 COVER_MODE=1 NEED_LSC=1 HDR=1 CAPTURE_MODE=x IMUHEX="
        + std::string(24, 'a') + " A_RANGE=8 GAINMAP0=" + gain + " " + rigText();
    return { packages + rigText(), hx7, vvar, photo };
}

// Works on its own copy, so the seeds stay intact between iterations. Every choice is drawn from
// rng, which makes a run repeatable from its seed; adding or reordering a draw changes all later
// mutations.
std::string mutate(std::string bytes, std::mt19937& rng)
{
    // Includes both sides of the signed 32-bit border, the largest unsigned value (-1 when read as
    // signed), and 19 and 20, which sit just below and at the size of the 20-byte motion entries
    // in seeds().
    static const uint32_t values[] = { 0, 1, 3, 12, 19, 20, 499, 500, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF };
    const int edits = 1 + int(rng() % 4);
    // Edits build on each other. The empty check is needed because the next line takes a remainder
    // by the size, and a cut at position 0 leaves nothing.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 4) {
        case 0:
            bytes[at] = char(rng());
            break;
        case 1: {
            const uint32_t v = values[rng() % (sizeof(values) / sizeof(values[0]))];
            const std::string w = (rng() & 1) ? cf::be32(v) : cf::le32(v);
            // Overwrites without changing the length, even at the end: with two bytes left, two
            // are replaced by the first two of the value.
            bytes.replace(at, std::min<size_t>(4, bytes.size() - at), w.substr(0, bytes.size() - at));
            break;
        }
        case 2:
            bytes.resize(at);
            break;
        default:
            // Removes 0 to 23 bytes; erase stops at the end of the string by itself.
            bytes.erase(at, rng() % 24);
            break;
        }
    }
    // Now and then the block grows: a slice of it repeated up to thousands of
    // times (blocks of tens of kilobytes to a megabyte), so counts and costs
    // that grow with the block are reached too.
    if (rng() % 4 == 0 && !bytes.empty()) {
        // The slice is 4 to 259 bytes, or shorter when it starts near the end.
        const std::string slice = bytes.substr(rng() % bytes.size(), 4 + rng() % 256);
        std::string repeated;
        // The size is tested before each append, so the grown block can pass 1 MiB, but by less
        // than one slice.
        for (size_t c = 1 + rng() % 4096; c > 0 && bytes.size() + repeated.size() < (size_t(1) << 20); --c)
            repeated += slice;
        // The added 1 lets the repeated part also land after the last byte.
        bytes.insert(rng() % (bytes.size() + 1), repeated);
    }
    return bytes;
}

} // namespace

TEST(CameraBlocksFuzz, SeededMutationsEndCleanly)
{
    const char* env = std::getenv("VE_FUZZ_ITERATIONS");
    const char* seedEnv = std::getenv("VE_FUZZ_SEED");
    // Text that is not a number gives 0 here, which leaves just the unmutated pass at i = -1.
    const int iterations = env ? std::atoi(env) : 300;
    std::mt19937 rng(seedEnv ? uint32_t(std::strtoul(seedEnv, nullptr, 10)) : 1216u);
    for (const char* module : { "OrvaneParser", "corvath_parser", "corvath_camera", "camera_processor" }) {
        velog_disable_module(module);
    }
    velog_enable_printf_output(false);
    const std::vector<std::string> base = seeds();
    cf::TempDir dir;
    const std::string photoPath = dir.write("photo.jpg", "jpeg");
    // Pass -1 feeds seed 0 unchanged. Mutation starts at i = 0 with seed 1, and i = 3 comes back
    // to seed 0.
    for (int i = -1; i < iterations; ++i) {
        const size_t which = size_t(i + 1) % base.size();
        const std::string bytes = i < 0 ? base[which] : mutate(base[which], rng);

        // One object passes through all three readers, so each also meets what the previous one
        // left in it. Return values are ignored in this loop because refusing a damaged block is a
        // valid outcome; times and gyro values must still pair up.
        velmor::OrvaneMetadata m;
        m.fps = 30;
        velmor::OrvaneParser::parseWoTaLenSHR(bytes, m);
        velmor::OrvaneParser::parseWoTaLenFrameTimes(bytes, m);
        velmor::OrvaneParser::parseGyroStrWoTaLen(bytes, m);
        EXPECT_EQ(m.imuTimes.size(), m.gyro.size());

        velmor::OrvaneMetadata p;
        // This draw comes from the same generator as the mutations, so an iteration can be
        // repeated only by replaying the ones before it.
        p.type = static_cast<velmor::OrvaneType>(rng() % 9);
        (void)velmor::OrvaneParser::parseImage(photoPath, p, bytes);
        velmor::OrvaneParser::parseGainmap(bytes, "GAINMAP0=");

        velmor::Rig rig;
        rig.loadFromString(bytes);
        velmor::OrvanoMetaData o;
        std::string rigOut;
        velmor::parseRigStr(bytes, rigOut, "", false);
        (void)velmor::parseGyroStrCorvath(bytes, o, "", false);
        (void)velmor::parseEXPStrCorvath(bytes, o, "", false);

        // The Hx7 and video readers take a path, so the block is wrapped in a box and written over
        // the same file on each pass.
        const std::string path = dir.write("f.mp4", cf::box("udta", bytes) + std::string(80, ' '));
        velmor::OrvaneMetadata h;
        (void)velmor::OrvaneParser::parseVideoHx7(path, h, true);
        (void)velmor::OrvaneParser::parseVideoWoTaLen(path, h, true);
    }
}
