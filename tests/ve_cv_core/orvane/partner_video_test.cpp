// Partner camera video metadata: exposure records, frame-time table, IMU
// packages whose samples run across package borders, and the whole file.
#include "ve_cv_core/orvane/orvane_parser.h"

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
    std::string out;
    // Each axis gets its own pattern, so a swapped axis, a lost sign or a skipped sample shows in
    // the values: sample 3 has acceleration 3, 6, -3 and rate 103, -3, 9.
    for (int16_t i = 0; i < 10; ++i) {
        const int16_t acc[3] = { int16_t(i), int16_t(2 * i), int16_t(-i) };
        const int16_t gyro[3] = { int16_t(100 + i), int16_t(-i), int16_t(3 * i) };
        out += cf::packageSample(acc, gyro);
    }
    return out;
}

// The stream cut into packages of 30, 42 and 48 bytes (the first one's last
// sample completed by the second), with a rejected over-long package between.
std::string packages()
{
    const std::string s = sampleStream();
    // The three accepted payloads add up to 120 bytes, ten samples of 12. The first holds samples
    // 0 and 1 and half of sample 2. The second brings the missing 6 bytes and then samples 3 to 5,
    // and the last brings 6 to 9. The package announcing 500 bytes carries none, so the parser has
    // to go on to the next package after refusing it.
    return cf::gyroPackage(1000, 30, s.substr(0, 30)) + cf::gyroPackage(1100, 42, s.substr(30, 42))
        + cf::gyroPackage(1150, 500, "") + cf::gyroPackage(1200, 48, s.substr(72, 48));
}

// Builds one table: a four-byte marker, a little-endian count, then pairs of frame number and
// milliseconds. The count is passed apart from the entries so that a table can announce more or
// fewer than it holds.
std::string frameTimes(const std::vector<std::pair<int32_t, int32_t>>& entries, int32_t count)
{
    std::string out = "\x4B\x4B\x4B\x4B" + cf::le32(uint32_t(count));
    for (const auto& e : entries) {
        out += cf::le32(uint32_t(e.first)) + cf::le32(uint32_t(e.second));
    }
    return out;
}

// Gives the text of two lens records, each followed by a blank. The tests that use it expect
// exactly two cameras in the parsed rig.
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

// Pads or cuts the text to exactly 80 bytes, the size of the window at the end of the file where
// the start time is looked for. It has to be the last thing written to the file.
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
    ASSERT_TRUE(velmor::OrvaneParser::parseGyroStrWoTaLen(packages(), m));
    ASSERT_EQ(m.gyro.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // The value of one count, full scale over 32768: 19.6133 is 2 x 9.80665, and 17.453293 is
        // 1000 degrees in radians. The checks below expect x and y negated and z kept, for
        // acceleration and rate alike.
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
    // Sample 2 begins in the first package and ends in the second, yet it takes the first
    // package's time.
    EXPECT_NEAR(m.imuTimes[2], 1.0, 1e-12);
    EXPECT_NEAR(m.imuTimes[5], 1.1, 1e-12);
    EXPECT_NEAR(m.imuTimes[9], 1.2, 1e-12);
    // The second package ends three samples after the first and 0.1 s later, a step of 0.1 / 3.
    // Sample 0 lies two such steps before 1.0 s.
    EXPECT_NEAR(m.imuTimes[0], 1.0 - 2 * 0.1 / 3, 1e-12); // extrapolated from the first two packages
    // The third package adds four samples in 0.1 s, so the step here is 0.1 / 4 and sample 7 lies
    // two steps after sample 5.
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
    // The expected counts follow from 12 bytes a sample. A refused package costs just its own
    // samples. A payload cut off by the end still gives what is there: 24 + 20 bytes make three
    // whole samples with 8 bytes left over. In the same way 24 + 18 bytes make three and a half,
    // and the half is dropped.
    const std::vector<Case> cases = {
        { "negative payload",
            cf::gyroPackage(1000, -12, "") + cf::gyroPackage(1100, 24, s.substr(0, 24))
                + cf::gyroPackage(1200, 24, s.substr(24, 24)),
            4 },
        { "payload cut off by the end",
            cf::gyroPackage(1000, 24, s.substr(0, 24)) + cf::gyroPackage(1100, 48, s.substr(24, 20)), 3 },
        { "marker at the very end", cf::gyroPackage(1000, 24, s.substr(0, 24)) + "\x55\xAA\x55\xAA\x01", 2 },
        { "last sample without a next package",
            cf::gyroPackage(1000, 24, s.substr(0, 24)) + cf::gyroPackage(1100, 18, s.substr(24, 18)), 3 },
        { "no package", std::string("nothing here"), 0 },
    };
    for (const auto& c : cases) {
        OrvaneMetadata m;
        velmor::OrvaneParser::parseGyroStrWoTaLen(c.content, m);
        EXPECT_EQ(m.gyro.size(), c.samples) << c.what;
        // Times and samples are parallel lists, so they must stay equally long even when an
        // incomplete sample is dropped.
        EXPECT_EQ(m.imuTimes.size(), m.gyro.size()) << c.what;
    }
}

TEST(PartnerVideo, ExposuresAndFrameTimes)
{
    OrvaneMetadata m;
    // The frame rate matters for the second record: 3400 stands for 34 ms, more than the 33.3 ms a
    // frame lasts at 30 fps, and that record is expected to be dropped.
    m.fps = 30;
    const std::string content = cf::shutterRecord(500, 1000) + cf::shutterRecord(533, 3400) + cf::shutterRecord(566, 0)
        + cf::shutterRecord(600, -5) + "\xA5\xA5\xA5\xA5\x01";
    velmor::OrvaneParser::parseWoTaLenSHR(content, m);
    // The record with exposure 0 is kept and the negative one is not. Vector comparison is exact,
    // so the float literals are needed: 0.566f widened to double differs from 0.566.
    EXPECT_EQ(m.exposureTimes, (std::vector<double> { 0.5f, 0.566f }));
    ASSERT_EQ(m.exposureDurations.size(), 2u);
    EXPECT_DOUBLE_EQ(m.exposureDurations[0], 10.0f / 1000.0f);
    // An exposure of 0 is stored as a thousandth of a millisecond, so the duration stays above
    // zero.
    EXPECT_DOUBLE_EQ(m.exposureDurations[1], 0.001f / 1000.0f);

    // Four tables in a row. In the first, frame 1 appears twice and the later time, 140 ms, wins.
    // A count of 0 hides the entry behind it, and the table announcing 500 entries adds nothing.
    // The last announces two but the text ends after one, which is still kept.
    velmor::OrvaneParser::parseWoTaLenFrameTimes(frameTimes({ { 0, 100 }, { 1, 133 }, { 1, 140 } }, 3)
            + frameTimes({ { 2, 9 } }, 0) + frameTimes({ { 3, 9 } }, 500) + frameTimes({ { 4, 200 } }, 2),
        m);
    EXPECT_EQ(m.frameTimes, (std::map<int32_t, double> { { 0, 0.1 }, { 1, 0.14 }, { 4, 0.2 } }));
}

TEST(PartnerVideo, WholeFile)
{
    const std::string udta
        = "text " + rig() + cf::shutterRecord(1000, 800) + frameTimes({ { 0, 1000 } }, 1) + packages();
    const std::string file = cf::box("ftyp", "isom") + cf::box("udta", udta) + cf::box("mdat", cf::zeros(64))
        + trailer("V_S_PTS=123456 V_E_PTS=124456 ");
    cf::TempDir dir;
    const std::string path = dir.write("partner.mp4", file);
    OrvaneMetadata m;
    // The single shutter record of 800, or 8 ms, fits within a frame at this rate, so it is
    // expected to count.
    m.fps = 30;
    ASSERT_TRUE(velmor::OrvaneParser::parseVideoWoTaLen(path, m, true));
    EXPECT_TRUE(m.hasRig);
    EXPECT_EQ(m.rig.cams.size(), 2u);
    EXPECT_TRUE(m.hasImu);
    EXPECT_DOUBLE_EQ(m.videoStartTime, 123.456);
    EXPECT_EQ(m.gyro.size(), 10u);
    EXPECT_EQ(m.exposureTimes.size(), 1u);
    EXPECT_EQ(m.frameTimes.size(), 1u);

    OrvaneMetadata noRig;
    noRig.fps = 30;
    // Motion data and a start time are enough for success here, without a rig, shutter records or
    // a frame-time table.
    EXPECT_TRUE(velmor::OrvaneParser::parseVideoWoTaLen(
        dir.write("norig.mp4", cf::box("udta", packages()) + trailer("V_S_PTS=1 ")), noRig, false));
    // no start time: no motion part
    OrvaneMetadata noStart;
    EXPECT_FALSE(velmor::OrvaneParser::parseVideoWoTaLen(
        dir.write("nostart.mp4", cf::box("udta", udta) + trailer("nothing")), noStart, true));
    // A false result does not mean untouched metadata: the rig found in the same box is kept.
    EXPECT_TRUE(noStart.hasRig);
    EXPECT_TRUE(noStart.gyro.empty());
    // no top-level udta (one inside moov does not count), or no file
    OrvaneMetadata none;
    EXPECT_FALSE(velmor::OrvaneParser::parseVideoWoTaLen(
        dir.write("moov.mp4", cf::box("moov", cf::box("udta", udta)) + trailer("V_S_PTS=1 ")), none, true));
    EXPECT_FALSE(velmor::OrvaneParser::parseVideoWoTaLen(dir.path() + "/missing.mp4", none, true));
}

namespace {

// One motion sample: time in microseconds and raw counts for rate and acceleration. It takes 8 + 6
// + 6 = 20 bytes in the block, which the offsets in the damage test rely on.
struct Hx7Sample {
    int64_t us;
    int16_t gyro[3];
    int16_t acc[3];
};

// Builds a motion block with big-endian numbers, unlike the little-endian frame-time table above.
// Samples, exposures and frames each follow their own count, and the counts are written even for
// empty lists.
std::string hx7Block(
    const std::vector<Hx7Sample>& samples, const std::vector<int32_t>& exposures, const std::vector<uint64_t>& frames)
{
    // The 3 is the length of "abc", a stretch the parser has to skip by that length to reach the
    // sample count.
    std::string out = "VESS" + cf::zeros(17) + cf::be32(3) + "abc" + cf::be32(uint32_t(samples.size()));
    for (const auto& s : samples) {
        out += cf::be64(uint64_t(s.us));
        for (int16_t g : s.gyro) {
            out += cf::be16(uint16_t(g));
        }
        for (int16_t a : s.acc) {
            out += cf::be16(uint16_t(a));
        }
    }
    out += cf::be32(uint32_t(exposures.size()));
    for (int32_t e : exposures) {
        out += cf::be32(uint32_t(e));
    }
    out += cf::be32(uint32_t(frames.size()));
    for (uint64_t f : frames) {
        out += cf::be64(f);
    }
    return out;
}

// Start and end are in milliseconds, 10 s and 12 s. The closing blank keeps the last value apart
// from whatever a test appends.
const std::string kHx7Keys = "V_S_PTS=10000 V_E_PTS=12000 V_G_RANGE=2000 V_A_RANGE=8 ";

} // namespace

TEST(Hx7Video, KeysSamplesExposuresAndFrames)
{
    // Each sample is judged against the last one kept, not the last one read. So 9.5 s is compared
    // with 9.0 s and stays; measured against the dropped 10.6 s it would count as going backwards.
    const std::vector<Hx7Sample> samples = {
        { 6500000, { 1, 1, 1 }, { 1, 1, 1 } }, // 3.5 s before the start: dropped
        { 8000000, { 100, 200, 300 }, { 10, 20, 30 } }, // 2 s before: kept
        { 9000000, { 0, 0, 0 }, { 0, 0, 0 } },
        { 10600000, { 0, 0, 0 }, { 0, 0, 0 } }, // 1.6 s after the last kept: dropped
        { 8500000, { 0, 0, 0 }, { 0, 0, 0 } }, // earlier than the last kept: dropped
        { 9500000, { 0, 0, 0 }, { 0, 0, 0 } },
    };
    const std::string content
        = kHx7Keys + "V_CROP_SCALE=1,2,3,4,5,6,90 " + rig() + hx7Block(samples, { 10, 50, 20 }, { 1000, 1033, 1066 });
    cf::TempDir dir;
    // a udta directly inside moov is found too
    const std::string path = dir.write("hx7.mp4",
        cf::box("ftyp", "isom") + cf::box("moov", cf::box("mvhd", cf::zeros(20)) + cf::box("udta", content)));
    OrvaneMetadata m;
    m.frameTimes.write()[7] = 1.0; // not emptied first
    ASSERT_TRUE(velmor::OrvaneParser::parseVideoHx7(path, m, true));
    EXPECT_EQ(m.rig.cams.size(), 2u);
    EXPECT_DOUBLE_EQ(m.videoStartTime, 10.0);
    EXPECT_EQ(m.fovDegrees, 90);
    EXPECT_EQ(m.imuTimes, (std::vector<double> { 8.0, 9.0, 9.5 }));
    // Full scales built from the two range keys: 2000 degrees turned into radians, and 8 times
    // 9.80665.
    const float g = 2000.0f / 180.0f * 3.1415927f, a = 8 * 9.80665f;
    EXPECT_NEAR(m.gyro[0].x(), 200 * g / 32768.0f, 1e-6); // (x, y, z) -> (y, x, -z)
    EXPECT_NEAR(m.gyro[0].y(), 100 * g / 32768.0f, 1e-6);
    EXPECT_NEAR(m.gyro[0].z(), -300 * g / 32768.0f, 1e-6);
    EXPECT_NEAR(m.accel[0].x(), 20 * a / 32768.0f, 1e-6);
    EXPECT_NEAR(m.accel[0].z(), -30 * a / 32768.0f, 1e-6);
    EXPECT_DOUBLE_EQ(m.timeOffset, -0.0815);
    EXPECT_DOUBLE_EQ(m.readoutTime, 0.0076);
    // The block has no times for exposures, so three entries are spread evenly from start to end:
    // (12 - 10) / (3 - 1) = 1 s apart. A single entry has no such step, which the cases below
    // cover.
    EXPECT_EQ(m.exposureTimes, (std::vector<double> { 10.0, 11.0, 12.0 }));
    // The entry of 50 ms is not taken over; it repeats the 10 ms before it.
    EXPECT_EQ(m.exposureDurations, (std::vector<double> { 0.010, 0.010, 0.020 }));
    // Frame numbers are positions in the list, with milliseconds turned into seconds. Entry 7 from
    // before the call survives because new entries are merged in.
    EXPECT_EQ(m.frameTimes, (std::map<int32_t, double> { { 0, 1.0 }, { 1, 1.033 }, { 2, 1.066 }, { 7, 1.0 } }));

    struct Case {
        std::string crop;
        int32_t fov;
    };
    // The seventh number is the angle. 400 is replaced by 0, while a list of six leaves the
    // earlier 33 alone even though it ends in 90.
    for (const Case& c : { Case { "V_CROP_SCALE=1,2,3,4,5,6,400 ", 0 }, Case { "V_CROP_SCALE=1,2,3,4,5,90 ", 33 } }) {
        OrvaneMetadata n;
        n.fovDegrees = 33;
        // A block without samples or frames still counts as success, and here the udta box is at
        // the top level.
        ASSERT_TRUE(velmor::OrvaneParser::parseVideoHx7(
            dir.write("c.mp4", cf::box("udta", kHx7Keys + c.crop + hx7Block({}, { 50 }, {}))), n, false));
        EXPECT_EQ(n.fovDegrees, c.fov) << c.crop;
        EXPECT_EQ(n.exposureTimes, std::vector<double> { 10.0 }); // one entry: the start time
        EXPECT_EQ(n.exposureDurations, std::vector<double> { 0.0 }); // 50 ms first: 0
    }
}

TEST(Hx7Video, MissingOrDamagedBlocks)
{
    cf::TempDir dir;
    const std::vector<Hx7Sample> one = { { 10000000, { 1, 2, 3 }, { 4, 5, 6 } } };
    std::string huge = hx7Block(one, {}, {});
    // Offset 28 is the sample count, after marker, filler, length and "abc". At 20 bytes a sample
    // this count comes to -20 in 32-bit arithmetic, which a plain size comparison would let
    // through.
    huge.replace(4 + 17 + 4 + 3, 4, cf::be32(0x7FFFFFFF)); // sample count beyond the box
    std::string negative = hx7Block(one, {}, {});
    // Offset 21 is the length of the skipped stretch. Read as signed it is -1, which must not move
    // the reading position backwards.
    negative.replace(4 + 17, 4, cf::be32(0xFFFFFFFF)); // skipped length -1
    std::string exposures = hx7Block(one, { 10 }, {});
    // Offset 52 is the exposure count, right behind the one sample.
    exposures.replace(4 + 17 + 4 + 3 + 4 + 20, 4, cf::be32(100000)); // exposure count beyond the box
    struct Case {
        const char* what;
        std::string content;
    };
    // In the last case the samples start at byte 32, so a cut at 40 leaves the time of the one
    // sample but none of its counts.
    const std::vector<Case> cases = {
        { "no marker", kHx7Keys + "no block" },
        { "a required key missing", "V_S_PTS=1 V_E_PTS=2 V_G_RANGE=3 " + hx7Block(one, {}, {}) },
        { "sample count beyond the box", kHx7Keys + huge },
        { "negative skipped length", kHx7Keys + negative },
        { "exposure count beyond the box", kHx7Keys + exposures },
        { "cut off in the samples", kHx7Keys + hx7Block(one, {}, {}).substr(0, 40) },
    };
    for (const auto& c : cases) {
        OrvaneMetadata m;
        EXPECT_FALSE(velmor::OrvaneParser::parseVideoHx7(dir.write("d.mp4", cf::box("udta", c.content)), m, false))
            << c.what;
        EXPECT_FALSE(m.hasImu) << c.what;
        // One sample may remain, since the bad exposure count comes after a sample that is intact.
        EXPECT_LE(m.gyro.size(), 1u) << c.what;
    }
    OrvaneMetadata m;
    m.gyro.push_back(Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(velmor::OrvaneParser::parseVideoHx7(dir.write("n.mp4", cf::box("udta", kHx7Keys + "x")), m, false));
    EXPECT_TRUE(m.gyro.empty()); // emptied before the marker is looked for
    // The keys are there, but in a box of another type, so they are not found.
    EXPECT_FALSE(velmor::OrvaneParser::parseVideoHx7(dir.write("u.mp4", cf::box("free", kHx7Keys)), m, false));
}
