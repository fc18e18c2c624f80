// Partner camera video metadata: exposure records, frame-time table, IMU
// packages whose samples run across package borders, and the whole file.
#include "ve_cv_core/partner_video/partner_video.h"

#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

namespace cf = vetest::camerafile;
using velmor::OrvaneMetadata;

namespace {

// Ten samples with counts that tell them apart.
std::string sampleStream()
{
    // Each sample packs six int16 values into 12 bytes, so the stream is 120 bytes long. The
    // channels grow at different rates and signs: sample 3 is acc (3, 6, -3) and gyro (103, -3,
    // 9). A swapped axis or a shifted sample therefore shows up in the values.
    std::string out;
    for (int16_t i = 0; i < 10; ++i) {
        const int16_t acc[3] = {int16_t(i), int16_t(2 * i), int16_t(-i)};
        const int16_t gyro[3] = {int16_t(100 + i), int16_t(-i), int16_t(3 * i)};
        out += cf::packageSample(acc, gyro);
    }
    return out;
}

// The stream cut into packages of 30, 42 and 48 bytes (the first one's last
// sample completed by the second), with a rejected over-long package between.
std::string packages()
{
    const std::string s = sampleStream();
    // The cuts fall at bytes 30 and 72: samples 0, 1 and half of 2, then the other half of 2 with
    // 3 to 5, then 6 to 9. The 500-byte package brings no payload, so a parser that believed its
    // length would swallow the package behind it.
    return cf::gyroPackage(1000, 30, s.substr(0, 30)) + cf::gyroPackage(1100, 42, s.substr(30, 42)) +
           cf::gyroPackage(1150, 500, "") + cf::gyroPackage(1200, 48, s.substr(72, 48));
}

// The count is passed apart from the entries, so a test can write a table whose header disagrees
// with its content.
std::string frameTimes(const std::vector<std::pair<int32_t, int32_t>>& entries, int32_t count)
{
    // Layout: four marker bytes, the count, then an index and a time in milliseconds per entry,
    // all little-endian 32-bit.
    std::string out = "\x4B\x4B\x4B\x4B" + cf::le32(uint32_t(count));
    for (const auto& e : entries) {
        out += cf::le32(uint32_t(e.first)) + cf::le32(uint32_t(e.second));
    }
    return out;
}

// Two cameras written as text, each followed by a space that keeps it apart from what comes next.
std::string rig()
{
    std::string text;
    for (int i = 0; i < 2; ++i) {
        velmor::opencv::Camera cam;
        cam.width = 1920;
        cam.height = 1920;
        cam.set_Intrinsics(800, 800, 960, 960);
        cam.R = cv::Matx33d::eye();
        text += cam.toString(static_cast<int8_t>(i), false) + " ";
    }
    return text;
}

// Gives the text a fixed length of 80 bytes, padded with spaces or cut, so that it can stand as
// the last 80 bytes of a file.
std::string trailer(const std::string& text)
{
    std::string t = text;
    t.resize(80, ' ');
    return t;
}

} // namespace

TEST(PartnerVideo, PackagesAcrossBordersGiveTheSampleStream)
{
    OrvaneMetadata m;
    ASSERT_TRUE(velmor::parseGyroStrWoTaLen(packages(), m));
    ASSERT_EQ(m.gyro.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // The raw counts are scaled by these factors, and x and y change sign while z keeps it.
        // One count is worth more than 5e-4, so the 1e-6 tolerance catches an error of a single
        // count.
        const double a = 19.6133f / 32768.0f, g = 17.453293f / 32768.0f;
        EXPECT_NEAR(m.accel[i].x(), -float(i) * a, 1e-6) << i;
        EXPECT_NEAR(m.accel[i].y(), -float(2 * i) * a, 1e-6) << i;
        EXPECT_NEAR(m.accel[i].z(), float(-i) * a, 1e-6) << i;
        EXPECT_NEAR(m.gyro[i].x(), -float(100 + i) * g, 1e-6) << i;
        EXPECT_NEAR(m.gyro[i].y(), float(i) * g, 1e-6) << i;
        EXPECT_NEAR(m.gyro[i].z(), float(3 * i) * g, 1e-6) << i;
    }
    // last samples of the packages: 2 at 1.0 s, 5 at 1.1 s, 9 at 1.2 s; the rest interpolated
    ASSERT_EQ(m.imuTimes.size(), 10u);
    EXPECT_NEAR(m.imuTimes[2], 1.0, 1e-12);
    EXPECT_NEAR(m.imuTimes[5], 1.1, 1e-12);
    EXPECT_NEAR(m.imuTimes[9], 1.2, 1e-12);
    // Three samples per 0.1 s put sample 0 two steps of 33.3 ms before 1.0 s, at 0.9333 s. The
    // third package has four samples per 0.1 s, which puts sample 7 at 1.15 s.
    EXPECT_NEAR(m.imuTimes[0], 1.0 - 2 * 0.1 / 3, 1e-12); // extrapolated from the first two packages
    EXPECT_NEAR(m.imuTimes[7], 1.1 + 2 * 0.1 / 4, 1e-12);
    EXPECT_DOUBLE_EQ(m.timeOffset, 0.0364);
    EXPECT_DOUBLE_EQ(m.readoutTime, 0.0225);
}

TEST(PartnerVideo, DamagedPackagesAreSkipped)
{
    const std::string s = sampleStream();
    struct Case {
        const char* what;
        std::string content;
        size_t samples;
    };
    // Expected counts are whole 12-byte samples from the accepted bytes. In the cut-off case 24 +
    // 20 = 44 bytes give 3 samples and the last 8 bytes are dropped; in the case without a next
    // package 24 + 18 = 42 bytes also give 3.
    const std::vector<Case> cases = {
        {"negative payload", cf::gyroPackage(1000, -12, "") + cf::gyroPackage(1100, 24, s.substr(0, 24)) +
                                 cf::gyroPackage(1200, 24, s.substr(24, 24)), 4},
        {"payload cut off by the end", cf::gyroPackage(1000, 24, s.substr(0, 24)) +
                                           cf::gyroPackage(1100, 48, s.substr(24, 20)), 3},
        {"marker at the very end", cf::gyroPackage(1000, 24, s.substr(0, 24)) + "\x55\xAA\x55\xAA\x01", 2},
        {"last sample without a next package", cf::gyroPackage(1000, 24, s.substr(0, 24)) +
                                                   cf::gyroPackage(1100, 18, s.substr(24, 18)), 3},
        {"no package", std::string("nothing here"), 0},
    };
    for (const auto& c : cases) {
        OrvaneMetadata m;
        velmor::parseGyroStrWoTaLen(c.content, m);
        EXPECT_EQ(m.gyro.size(), c.samples) << c.what;
        // A dropped partial sample must not leave a time behind, since times and samples are
        // matched by index.
        EXPECT_EQ(m.imuTimes.size(), m.gyro.size()) << c.what;
    }
}

TEST(PartnerVideo, ExposuresAndFrameTimes)
{
    OrvaneMetadata m;
    m.fps = 30;
    // A raw duration of 1000 means 10 ms. 3400 would be 34 ms, longer than the 33.3 ms frame
    // period at 30 fps, and is dropped, as is the negative one. Zero is kept as 0.001 ms. The
    // trailing marker has no complete record behind it.
    const std::string content = cf::shutterRecord(500, 1000) + cf::shutterRecord(533, 3400) +
                                cf::shutterRecord(566, 0) + cf::shutterRecord(600, -5) + "\xA5\xA5\xA5\xA5\x01";
    velmor::parseWoTaLenSHR(content, m);
    // The comparison is exact and the literals are floats: 0.566f widened to double is not the
    // double 0.566, so the parser has to round through float.
    EXPECT_EQ(m.exposureTimes, (std::vector<double>{0.5f, 0.566f}));
    ASSERT_EQ(m.exposureDurations.size(), 2u);
    EXPECT_DOUBLE_EQ(m.exposureDurations[0], 10.0f / 1000.0f);
    EXPECT_DOUBLE_EQ(m.exposureDurations[1], 0.001f / 1000.0f);

    // Index 1 appears twice and the later time, 140 ms, wins. The tables claiming 0 and 500
    // entries add nothing, while the last one claims 2, holds 1, and still delivers that one.
    velmor::parseWoTaLenFrameTimes(frameTimes({{0, 100}, {1, 133}, {1, 140}}, 3) + frameTimes({{2, 9}}, 0) +
                                       frameTimes({{3, 9}}, 500) + frameTimes({{4, 200}}, 2),
                                   m);
    EXPECT_EQ(m.frameTimes, (std::map<int32_t, double>{{0, 0.1}, {1, 0.14}, {4, 0.2}}));
}

TEST(PartnerVideo, WholeFile)
{
    // The records follow each other without any index, so each parser has to find its own marker
    // among the data of the others.
    const std::string udta = "text " + rig() + cf::shutterRecord(1000, 800) + frameTimes({{0, 1000}}, 1) + packages();
    const std::string file = cf::box("ftyp", "isom") + cf::box("udta", udta) + cf::box("mdat", cf::zeros(64)) +
                             trailer("V_S_PTS=123456 V_E_PTS=124456 ");
    cf::TempDir dir;
    const std::string path = dir.write("partner.mp4", file);
    OrvaneMetadata m;
    m.fps = 30;
    ASSERT_TRUE(velmor::parseVideoWoTaLen(path, m, true));
    EXPECT_TRUE(m.hasRig);
    EXPECT_EQ(m.rig.cams.size(), 2u);
    EXPECT_TRUE(m.hasImu);
    EXPECT_DOUBLE_EQ(m.videoStartTime, 123.456);
    EXPECT_EQ(m.gyro.size(), 10u);
    EXPECT_EQ(m.exposureTimes.size(), 1u);
    EXPECT_EQ(m.frameTimes.size(), 1u);

    OrvaneMetadata noRig;
    noRig.fps = 30;
    // With false as the last argument a file without camera text is accepted.
    EXPECT_TRUE(velmor::parseVideoWoTaLen(dir.write("norig.mp4", cf::box("udta", packages()) + trailer("V_S_PTS=1 ")),
                                          noRig, false));
    // no start time: no motion part
    OrvaneMetadata noStart;
    EXPECT_FALSE(velmor::parseVideoWoTaLen(dir.write("nostart.mp4", cf::box("udta", udta) + trailer("nothing")),
                                           noStart, true));
    // The cameras are still filled in although the call returns false, so a false result does not
    // mean that the metadata was left untouched.
    EXPECT_TRUE(noStart.hasRig);
    EXPECT_TRUE(noStart.gyro.empty());
    // no top-level udta (one inside moov does not count), or no file
    OrvaneMetadata none;
    EXPECT_FALSE(velmor::parseVideoWoTaLen(
        dir.write("moov.mp4", cf::box("moov", cf::box("udta", udta)) + trailer("V_S_PTS=1 ")), none, true));
    EXPECT_FALSE(velmor::parseVideoWoTaLen(dir.path() + "/missing.mp4", none, true));
}
