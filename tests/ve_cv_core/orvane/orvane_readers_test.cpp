// Byte-level readers of the metadata parser: 8K IMU block, udta exposure records
// and gyro packages, standard IMU string and the stereo model's samples.
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor;
namespace cf = vetest::camerafile;

namespace {

cf::ImuRecord rec(uint64_t us, std::array<int16_t, 3> g = { 0, 0, 0 }, std::array<int16_t, 3> a = { 0, 0, 0 })
{
    return cf::ImuRecord { us, { g[0], g[1], g[2] }, { a[0], a[1], a[2] } };
}

std::string videoKeys(uint64_t startUs)
{
    return "VIDEO_PTS_S:" + cf::le64(startUs);
}

OrvaneMetadata kestra()
{
    OrvaneMetadata m;
    m.type = ORVANE_TYPE_KESTRA;
    m.fps = 30;
    return m;
}

} // namespace

// ---- 8K IMU block ----------------------------------------------------------------

TEST(LumidorBlock, ScalesAxesAndTimes)
{
    const std::string content
        = cf::lumidorImuBlock(1000, 2000, 8, 2, { rec(1000000, { 16384, 100, -200 }, { 0, 0, -4096 }), rec(1001000) })
        + videoKeys(1000500) + "VIDEO_PTS_E:" + cf::le64(2000500);
    OrvaneMetadata m = kestra();
    ASSERT_TRUE(OrvaneParser::parseLumidorContent(content, 0.002, m));
    ASSERT_EQ(m.imuTimes.size(), 2u);
    EXPECT_DOUBLE_EQ(m.imuTimes[0], 1.0);
    EXPECT_DOUBLE_EQ(m.imuTimes[1], 1.001);
    EXPECT_NEAR(m.gyro[0].x(), -17.4533, 1e-4);
    EXPECT_NEAR(m.gyro[0].y(), 100 * 17.4533 / 16384, 1e-6);
    EXPECT_NEAR(m.gyro[0].z(), 200 * 17.4533 / 16384, 1e-6);
    EXPECT_NEAR(m.accel[0].z(), 9.80665, 1e-5);
    EXPECT_DOUBLE_EQ(m.videoStartTime, 1.0005);
    EXPECT_DOUBLE_EQ(m.videoEndTime, 2.0005);
    EXPECT_DOUBLE_EQ(m.timeOffset, -0.01611); // timing of the 8K model at 30 fps
}

TEST(LumidorBlock, SamplesEndAtAGapWithoutZeroTails)
{
    struct Case {
        std::vector<uint64_t> times;
        size_t kept;
    };
    const Case cases[] = {
        { { 1000000, 1001000, 1004000, 1005000 }, 3 }, // the 3 ms step is kept, nothing after it
        { { 1000000, 1001000, 999000, 1002000 }, 2 }, // a step back in time is not kept
        { { 1000000, 1001000, 1002000, 1003000 }, 4 },
    };
    for (const Case& c : cases) {
        std::vector<cf::ImuRecord> records;
        for (uint64_t t : c.times) {
            records.push_back(rec(t, { 1, 1, 1 }));
        }
        OrvaneMetadata m = kestra();
        m.imuTimes = { 7, 7, 7, 7, 7, 7 }; // longer than the block: must not survive either
        const std::string content = cf::lumidorImuBlock(1000, 2000, 8, 4, records) + videoKeys(1000000);
        ASSERT_TRUE(OrvaneParser::parseLumidorContent(content, 0.004, m));
        ASSERT_EQ(m.imuTimes.size(), c.kept);
        EXPECT_EQ(m.gyro.size(), c.kept);
        EXPECT_EQ(m.accel.size(), c.kept);
        for (size_t i = 0; i < c.kept; ++i) {
            EXPECT_DOUBLE_EQ(m.imuTimes[i], c.times[i] / 1e6);
            EXPECT_NE(m.gyro[i].x(), 0.0);
        }
    }
}

TEST(LumidorBlock, PicksTheCandidateThatFitsTheVideo)
{
    // The first block claims 100 s of samples for a 0.5 s video; the second fits.
    const std::string first = cf::lumidorImuBlock(1, 2000, 8, 100, { rec(1000000, { 100, 0, 0 }) });
    const std::string second
        = cf::lumidorImuBlock(1000, 2000, 8, 2, { rec(1000000, { 200, 0, 0 }), rec(1001000, { 200, 0, 0 }) });
    const double scale = 2000.0 / 180 * M_PI / 32768;
    OrvaneMetadata m = kestra();
    ASSERT_TRUE(OrvaneParser::parseLumidorContent(first + videoKeys(1000500) + second, 0.5, m));
    ASSERT_EQ(m.imuTimes.size(), 2u);
    EXPECT_NEAR(m.gyro[0].x(), -200 * scale, 1e-6);

    // A lone candidate that fails both tests is still used; an IMU start equal to
    // the video start passes the first test.
    m = kestra();
    const std::string lone
        = cf::lumidorImuBlock(1000, 2000, 8, 1, { rec(1000000, { 300, 0, 0 }) }) + videoKeys(1000000);
    ASSERT_TRUE(OrvaneParser::parseLumidorContent(lone, 60.0, m));
    ASSERT_EQ(m.imuTimes.size(), 1u);
    EXPECT_NEAR(m.gyro[0].x(), -300 * scale, 1e-6);
}

TEST(LumidorBlock, HostileContentEndsInAnError)
{
    const std::string good = cf::lumidorImuBlock(1000, 2000, 8, 1, { rec(1000000) });
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        { "empty", "" },
        { "no marker", std::string(100, 'x') + videoKeys(1000000) },
        { "no video start", good },
        { "video start cut off", good + "VIDEO_PTS_S:" + cf::le32(5) },
        { "header cut off", videoKeys(1000000) + std::string("\xA5\xA5\xA5\xA5", 4) + cf::le32(16) },
        { "count beyond the data",
            cf::lumidorImuBlock(1000, 2000, 8, 0xFFFFFFFFu, { rec(1000000) }) + videoKeys(1000000) },
        { "count one too many", videoKeys(1000000) + cf::lumidorImuBlock(1000, 2000, 8, 2, { rec(1000000) }) },
    };
    for (const Case& c : cases) {
        OrvaneMetadata m = kestra();
        m.imuTimes = { 5.0 };
        EXPECT_FALSE(OrvaneParser::parseLumidorContent(c.content, 0.001, m)) << c.what;
        EXPECT_EQ(m.imuTimes, std::vector<double> { 5.0 }) << c.what; // nothing sized from the header
        EXPECT_TRUE(m.gyro.empty()) << c.what;
    }
}

TEST(LumidorBlock, ExposureBlockAppendsValidRecords)
{
    auto expRecord = [](uint16_t flag, uint64_t us, int32_t exposure) {
        return cf::le16(flag) + cf::le64(us) + cf::le32(static_cast<uint32_t>(exposure));
    };
    const std::string block = cf::lumidorImuBlock(1000, 2000, 8, 1, { rec(1000000) }) + videoKeys(1000000);
    OrvaneMetadata m = kestra();
    m.exposureTimes = { 0.5 };
    m.exposureDurations = { 0.001 };
    const std::string exposures
        = "EXP:\x55\xAA\x55\xAA" + cf::le32(2) + expRecord(1, 1000000, 4000) + expRecord(0, 1033000, 8000);
    ASSERT_TRUE(OrvaneParser::parseLumidorContent(block + exposures, 0.001, m));
    EXPECT_EQ(m.exposureTimes, (std::vector<double> { 0.5, 1.033 }));
    EXPECT_EQ(m.exposureDurations, (std::vector<double> { 0.001, 0.008 }));

    // A count beyond the block adds nothing and does not fail the samples.
    m = kestra();
    const std::string hostile = "EXP:\x55\xAA\x55\xAA" + cf::le32(0x10000000) + expRecord(0, 1000000, 8000);
    EXPECT_TRUE(OrvaneParser::parseLumidorContent(block + hostile, 0.001, m));
    EXPECT_TRUE(m.exposureTimes.empty());
    EXPECT_EQ(m.imuTimes.size(), 1u);
}

// ---- udta exposure records and gyro packages ---------------------------------------

TEST(UdtaExposure, ShutterValuesByFrameRate)
{
    struct Case {
        double fps;
        int32_t shr;
        bool kept;
        double duration;
    };
    const Case cases[] = {
        { 30, 0, true, 1.0 / 30 },
        { 30, 1000, true, (1000.0 / 30 - 7.29) / 1000 },
        { 30, 5000, false, 0 }, // E < 0
        { 30, -10, false, 0 }, // E > frame period
        { 25, 1000, true, (40.0 - 7.29) / 1000 },
        { 60, 1000, true, (1000.0 / 60 - 3.61) / 1000 },
        { 120, 2000, true, (1000.0 / 120 - 7.22) / 1000 },
        { 48, 4000, true, 1.0 / 48 }, // no factor at 48 fps
        { 30, 4572, true, 0.001 * ((1000.0 / 30 - 0.00729 * 4572) > 0.001 ? (1000.0 / 30 - 0.00729 * 4572) : 0.001) },
    };
    for (const Case& c : cases) {
        OrvaneMetadata m;
        m.fps = c.fps;
        OrvaneParser::parseSHR("abc" + cf::shutterRecord(1234, c.shr) + "def", m);
        ASSERT_EQ(m.exposureTimes.size(), c.kept ? 1u : 0u) << c.fps << " " << c.shr;
        if (c.kept) {
            EXPECT_DOUBLE_EQ(m.exposureTimes[0], 1.234);
            EXPECT_NEAR(m.exposureDurations[0], c.duration, 1e-12) << c.fps << " " << c.shr;
        }
    }
}

TEST(UdtaExposure, LongUpTimesKeepMillisecondsApart)
{
    // One day of camera up-time: in single precision these collapse to one value.
    OrvaneMetadata m;
    m.fps = 30;
    OrvaneParser::parseSHR(cf::shutterRecord(86400000, 0) + cf::shutterRecord(86400001, 0)
            + cf::shutterRecord(86400002, 0) + "\xA5\xA5\xA5\xA5" + cf::le32(1),
        m); // the last record is cut off
    ASSERT_EQ(m.exposureTimes.size(), 3u);
    EXPECT_NEAR(m.exposureTimes[1] - m.exposureTimes[0], 0.001, 1e-8);
    EXPECT_DOUBLE_EQ(m.exposureTimes[2], 86400.002);

    OrvaneMetadata unknownRate; // fps not known yet: nothing decoded
    OrvaneParser::parseSHR(cf::shutterRecord(1, 0), unknownRate);
    EXPECT_TRUE(unknownRate.exposureTimes.empty());
}

namespace {
std::string samples(int count, int16_t first)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        const int16_t a[3] = { static_cast<int16_t>(first + i), 0, 16384 };
        const int16_t g[3] = { static_cast<int16_t>(first + i), 1000, -1000 };
        out += cf::packageSample(a, g);
    }
    return out;
}
} // namespace

TEST(UdtaGyro, CarriedBytesCompleteSamplesAcrossPackages)
{
    const std::string s = samples(5, 10);
    // Payloads of 30 and 30 bytes: 3 samples (the third borrows 6 bytes), then 2.
    const std::string content
        = cf::gyroPackage(1004, 30, s.substr(0, 30)) + "gap" + cf::gyroPackage(1008, 30, s.substr(30, 30));
    OrvaneMetadata m;
    m.type = ORVANE_TYPE_ORVANE;
    m.fps = 30;
    OrvaneParser::parseGyroStr(content, m);
    ASSERT_EQ(m.gyro.size(), 5u);
    ASSERT_EQ(m.imuTimes.size(), 5u);
    // Stamps on samples 2 and 4, 4 ms apart: 2 ms per sample, extrapolated before.
    const double expected[] = { 1.000, 1.002, 1.004, 1.006, 1.008 };
    const double gyroScale = 8.726646 / 32768, accScale = 19.6133 / 32768;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(m.imuTimes[i], expected[i], 1e-12) << i;
        // Type 0 turns (x, y, z) into (-y, x, z).
        EXPECT_NEAR(m.gyro[i].x(), -1000 * gyroScale, 1e-6);
        EXPECT_NEAR(m.gyro[i].y(), (10 + i) * gyroScale, 1e-6) << i;
        EXPECT_NEAR(m.gyro[i].z(), -1000 * gyroScale, 1e-6);
        EXPECT_NEAR(m.accel[i].y(), (10 + i) * accScale, 1e-6);
        EXPECT_NEAR(m.accel[i].z(), 16384 * accScale, 1e-5);
    }
    EXPECT_DOUBLE_EQ(m.timeOffset, 0.0);
    EXPECT_DOUBLE_EQ(m.readoutTime, 1.0 / 30);

    // The BRESK model's accelerometer runs at 4 g.
    OrvaneMetadata bresk;
    bresk.type = ORVANE_TYPE_BRESK;
    bresk.fps = 30;
    OrvaneParser::parseGyroStr(content, bresk);
    ASSERT_EQ(bresk.accel.size(), 5u);
    EXPECT_NEAR(bresk.accel[0].z(), 39.2266 / 2, 1e-4);
}

TEST(UdtaGyro, BrokenPackagesAreSkippedOrEndTheRecords)
{
    const std::string s = samples(10, 1);
    struct Case {
        const char* what;
        std::string content;
        size_t samples;
    };
    const Case cases[] = {
        { "payload of 500 skipped",
            cf::gyroPackage(1000, 500, std::string(500, '\0')) + cf::gyroPackage(1004, 24, s.substr(0, 24)), 2 },
        { "negative payload skipped", cf::gyroPackage(1000, -12, "") + cf::gyroPackage(1004, 24, s.substr(0, 24)), 2 },
        // The second package is shorter than the 6 bytes the first needs: the
        // incomplete sample is dropped and the second decodes from its start.
        { "carry larger than payload",
            cf::gyroPackage(1004, 30, s.substr(0, 30)) + cf::gyroPackage(1008, 4, "abcd")
                + cf::gyroPackage(1012, 12, s.substr(36, 12)),
            3 },
        { "last package cannot borrow", cf::gyroPackage(1004, 30, s.substr(0, 30)), 2 },
        { "payload past the end",
            cf::gyroPackage(1004, 24, s.substr(0, 24)) + cf::gyroPackage(1008, 400, s.substr(24, 24)), 2 },
        { "header cut off", cf::gyroPackage(1004, 24, s.substr(0, 24)) + "\x55\xAA\x55\xAA" + cf::le32(1), 2 },
        { "no packages", "nothing", 0 },
        { "three bytes", "\x55\xAA\x55", 0 },
    };
    for (const Case& c : cases) {
        OrvaneMetadata m;
        m.type = ORVANE_TYPE_ORVANE;
        m.fps = 30;
        m.imuTimes = { 9.0 };
        OrvaneParser::parseGyroStr(c.content, m);
        EXPECT_EQ(m.gyro.size(), c.samples) << c.what;
        EXPECT_EQ(m.imuTimes.size(), c.samples) << c.what;
        EXPECT_EQ(m.accel.size(), c.samples) << c.what;
    }
}

TEST(UdtaGyro, OnePackageAndLongUpTimes)
{
    OrvaneMetadata m;
    m.type = ORVANE_TYPE_ORVANE;
    m.fps = 30;
    OrvaneParser::parseGyroStr(cf::gyroPackage(1500, 36, samples(3, 0)), m);
    EXPECT_EQ(m.imuTimes, (std::vector<double> { 1.5, 1.5, 1.5 }));

    // 23 days of up-time in milliseconds: packages 1 ms apart stay 1 ms apart.
    m.imuTimes.clear();
    OrvaneParser::parseGyroStr(cf::gyroPackage(2000000000, 12, samples(1, 0))
            + cf::gyroPackage(2000000001, 12, samples(1, 0)) + cf::gyroPackage(2000000002, 12, samples(1, 0)),
        m);
    ASSERT_EQ(m.imuTimes.size(), 3u);
    EXPECT_NEAR(m.imuTimes[1] - m.imuTimes[0], 0.001, 1e-9);
    EXPECT_NEAR(m.imuTimes[2] - m.imuTimes[1], 0.001, 1e-9);
}

// ---- standard IMU string ------------------------------------------------------------

namespace {

std::string imuTag(const std::vector<cf::ImuRecord>& records, int32_t count = -1)
{
    std::string data;
    for (const cf::ImuRecord& r : records) {
        data += cf::motionSample(r);
    }
    return cf::tag("IMU", "U8", count < 0 ? static_cast<int32_t>(data.size()) : count, data);
}

std::string info(const std::string& start = "1000")
{
    return cf::textTag("INFO", "V_S_PTS=" + start + " V_F_NUM=30 V_G_RANGE=2000 V_A_RANGE=8 ");
}

OrvaneMetadata tarvo()
{
    OrvaneMetadata m;
    m.type = ORVANE_TYPE_TARVO;
    m.fps = 30;
    m.softwareVersion = "1.2.7.0";
    return m;
}

} // namespace

TEST(StandardImu, SamplesTimesAndAxes)
{
    // Start 1 s (1000 ms); the first sample lies more than 1 s before it and is left out.
    const std::string block
        = cf::tagBlock({ cf::tag("IMU_CFG", "U32", 1, cf::le32(7)), // "IMU" inside another tag's name comes first
            info(),
            imuTag({ rec(-1, { 1, 1, 1 }), rec(0, { 1, 1, 1 }), rec(500000, { 1000, 2000, 3000 }, { 10, 20, 30 }),
                rec(500000, { 1, 1, 1 }) }) });
    OrvaneMetadata m = tarvo();
    ASSERT_TRUE(OrvaneParser::parseGyroStandard(block, m, false));
    EXPECT_DOUBLE_EQ(m.videoStartTime, 1.0);
    EXPECT_EQ(m.frameCount, 30);
    EXPECT_DOUBLE_EQ(m.timeOffset, -0.0095);
    // rec(0) has time 0 and the base starts at 0: skipped; the repeat of 0.5 s too.
    ASSERT_EQ(m.imuTimes.size(), 1u);
    EXPECT_NEAR(m.imuTimes[0], 0.5, 1e-8);
    const double gs = static_cast<double>(2000.0f / 180.0f) * M_PI / 32768;
    const double as = static_cast<double>(8.0f * 9.80665f) / 32768;
    // Type 4 turns (x, y, z) into (-y, -x, -z).
    EXPECT_NEAR(m.gyro[0].x(), -2000 * gs, 1e-12);
    EXPECT_NEAR(m.gyro[0].y(), -1000 * gs, 1e-12);
    EXPECT_NEAR(m.gyro[0].z(), -3000 * gs, 1e-12);
    EXPECT_NEAR(m.accel[0].x(), -20 * as, 1e-12);

    // The mount rotation is applied after the type's correction.
    OrvaneMetadata mounted = tarvo();
    mounted.mountRotation = Eigen::Vector3d(-1, 1, -1).asDiagonal();
    ASSERT_TRUE(OrvaneParser::parseGyroStandard(block, mounted, false));
    EXPECT_NEAR(mounted.gyro[0].x(), 2000 * gs, 1e-12);
    EXPECT_NEAR(mounted.gyro[0].z(), 3000 * gs, 1e-12);

    // Run again on the filled record: the first sample time is the base now.
    ASSERT_FALSE(OrvaneParser::parseGyroStandard(block, m, false));
    EXPECT_TRUE(m.imuTimes.empty());
}

TEST(StandardImu, CountsAndMissingParts)
{
    struct Case {
        const char* what;
        std::string block;
        bool ok;
        size_t samples;
    };
    const std::vector<cf::ImuRecord> two { rec(1000000), rec(1001000) };
    const Case cases[] = {
        { "20 bytes", cf::tagBlock({ info(), imuTag({ rec(1000000) }) }), false, 99 },
        { "40 bytes", cf::tagBlock({ info(), imuTag(two) }), true, 2 },
        { "count beyond the block", info() + imuTag(two, 0x7FFFFFFF), true, 2 },
        { "partial sample ignored", info() + imuTag(two) + "xyz", true, 2 },
        { "no ranges", cf::tagBlock({ cf::textTag("INFO", "V_S_PTS=1000 "), imuTag(two) }), false, 99 },
        { "no start", cf::tagBlock({ cf::textTag("INFO", "V_G_RANGE=1 V_A_RANGE=1 "), imuTag(two) }), false, 99 },
        { "no IMU tag", cf::tagBlock({ info() }), false, 99 },
        { "IMU of wrong type",
            cf::tagBlock({ info(), cf::tag("IMU", "U16", 20, cf::motionSample(two[0]) + cf::motionSample(two[1])) }),
            false, 99 },
        { "type field past the end", info() + "IMU", false, 99 },
        { "empty", "", false, 99 },
    };
    for (const Case& c : cases) {
        OrvaneMetadata m = tarvo();
        m.imuTimes.assign(99, 0.0); // 99: untouched
        m.gyro.assign(99, Eigen::Vector3d::Zero());
        m.accel.assign(99, Eigen::Vector3d::Zero());
        m.imuTimes.write()[0] = 0.0;
        EXPECT_EQ(OrvaneParser::parseGyroStandard(c.block, m, false), c.ok) << c.what;
        EXPECT_EQ(m.imuTimes.size(), c.samples) << c.what;
        EXPECT_EQ(m.gyro.size(), m.imuTimes.size()) << c.what;
    }
}

TEST(StandardImu, FrameClockSkipsDroppedFramesAndScalesExposure)
{
    std::vector<uint64_t> pts;
    for (uint64_t k = 0; k < 8; ++k) {
        pts.push_back(1000 + 33 * k);
    }
    const std::string block
        = cf::tagBlock({ info(), cf::u64ArrayTag("PTS", pts), imuTag({ rec(1000000), rec(1001000) }) });
    OrvaneMetadata m = tarvo();
    m.videoInfo.droppedFrames = { 5, 6 };
    EXPOSURE_RECORD e;
    e.exponent = 1;
    e.base = 0.001f;
    m.videoInfo.exposureRecords.assign(8, e);
    ASSERT_TRUE(OrvaneParser::parseGyroStandard(block, m, false));
    ASSERT_EQ(m.frameTimes.size(), 8u);
    EXPECT_EQ(m.frameTimes.count(5), 0u);
    EXPECT_EQ(m.frameTimes.count(6), 0u);
    EXPECT_DOUBLE_EQ(m.frameTimes.at(4), 1.132);
    EXPECT_DOUBLE_EQ(m.frameTimes.at(7), 1.165);
    EXPECT_DOUBLE_EQ(m.frameTimes.at(9), 1.231);
    EXPECT_NEAR(m.frameExposures.at(7), 0.002, 1e-8);

    OrvaneMetadata hdr = tarvo();
    hdr.hdr = true;
    hdr.videoInfo.exposureRecords.assign(1, e);
    ASSERT_TRUE(OrvaneParser::parseGyroStandard(block, hdr, false));
    EXPECT_NEAR(hdr.frameExposures.at(0), 0.032, 1e-8);
    EXPECT_EQ(hdr.frameExposures.size(), 1u);

    // A PTS count beyond the block is cut to the values it holds.
    OrvaneMetadata cut = tarvo();
    const std::string hostile = info() + imuTag({ rec(1000000), rec(1001000) })
        + cf::tag("PTS", "U64", 0x7FFFFFFF, cf::le64(1000) + cf::le64(1033));
    ASSERT_TRUE(OrvaneParser::parseGyroStandard(hostile, cut, false));
    EXPECT_EQ(cut.frameTimes.size(), 2u);
}

TEST(StandardImu, RealTimeOptionFillsFrameOrientations)
{
    // Ten frames at 1 s + 33 ms steps, samples at 1 kHz turning about the vertical.
    std::vector<uint64_t> pts;
    for (uint64_t k = 0; k < 10; ++k) {
        pts.push_back(1000 + 33 * k);
    }
    std::vector<cf::ImuRecord> records;
    const double fullScale = static_cast<double>(2000.0f / 180.0f) * M_PI;
    const int16_t rate = static_cast<int16_t>(std::lround(0.5 / fullScale * 32768));
    const int16_t g1 = static_cast<int16_t>(std::lround(9.81 / (8 * 9.80665) * 32768));
    for (int i = 0; i < 600; ++i) {
        // Type 4 turns IMU (x, y, z) into camera (-y, -x, -z): camera y rate is -x raw,
        // camera -9.81 on y is +9.81 on raw x.
        records.push_back(rec(900000 + 1000 * i, { static_cast<int16_t>(-rate), 0, 0 }, { g1, 0, 0 }));
    }
    const std::string block = cf::tagBlock({ info(), cf::u64ArrayTag("PTS", pts), imuTag(records) });
    OrvaneMetadata m = tarvo();
    ASSERT_TRUE(OrvaneParser::parseGyroStandard(block, m, true));
    EXPECT_TRUE(m.imuTimes.empty()); // the samples went to the filter
    ASSERT_EQ(m.fullStabOrientations.size(), 10u);
    ASSERT_EQ(m.antiShakeOrientations.size(), 10u);
    ASSERT_EQ(m.rollingShutterOrientations.size(), 10u);
    for (const auto& rows : m.rollingShutterOrientations) {
        EXPECT_EQ(rows.size(), 80u);
    }
    // Frame 9 lies 0.297 s after frame 0: the full orientation turned by 0.5 rad/s.
    const double turned = m.fullStabOrientations[0].angularDistance(m.fullStabOrientations[9]);
    EXPECT_NEAR(turned, 0.5 * 0.297, 0.01);

    // A frame count from the file that no memory could hold: a clean error.
    OrvaneMetadata huge = tarvo();
    huge.frameCount = int64_t(1) << 40;
    const std::string noPts
        = cf::tagBlock({ cf::textTag("INFO", "V_S_PTS=1000 V_G_RANGE=2000 V_A_RANGE=8 "), imuTag(records) });
    EXPECT_FALSE(OrvaneParser::parseGyroStandard(noPts, huge, true));
    EXPECT_TRUE(huge.fullStabOrientations.empty());
}

TEST(StandardImu, ExposureTag)
{
    auto expTag = [](const std::vector<std::pair<uint32_t, uint32_t>>& samples, int32_t count = -1, int extra = 0) {
        std::string data;
        for (const auto& s : samples) {
            data += cf::le32(s.first) + cf::le32(s.second);
        }
        data += std::string(static_cast<size_t>(extra), '\0');
        return cf::tag("EXP", "U8", count < 0 ? static_cast<int32_t>(data.size()) : count, data);
    };
    struct Case {
        const char* what;
        std::string block;
        std::vector<double> times;
        std::vector<double> durations;
    };
    const std::vector<double> old { 42.0 };
    const Case cases[] = {
        { "backward third skipped", expTag({ { 10, 8000 }, { 5, 4000 }, { 3, 2000 } }), { 0.01, 0.005 },
            { 0.008, 0.004 } },
        { "7 bytes", expTag({}, -1, 7), {}, {} },
        { "count 0 keeps old", expTag({}, 0), old, old },
        { "no tag keeps old", "nothing", old, old },
        { "wrong type keeps old", cf::tag("EXP", "U8X", 8, cf::le32(1) + cf::le32(2)), old, old },
        { "count beyond block", expTag({ { 10, 8000 } }, 0x7FFFFFF8), { 0.01 }, { 0.008 } },
    };
    for (const Case& c : cases) {
        OrvaneMetadata m;
        m.exposureTimes = old;
        m.exposureDurations = old;
        OrvaneParser::parseEXPStrCorvath(c.block, m);
        EXPECT_EQ(m.exposureTimes, c.times) << c.what;
        EXPECT_EQ(m.exposureDurations, c.durations) << c.what;
    }
}

// ---- stereo model -----------------------------------------------------------------------

namespace {
OrvaneMetadata zelko()
{
    OrvaneMetadata m;
    m.type = ORVANE_TYPE_ZELKO;
    m.fps = 30;
    m.timeOffset = -0.0077;
    m.videoInfo.duration = 2.0;
    return m;
}
} // namespace

TEST(StereoImu, StartTimeInMicrosecondsAndWindow)
{
    const std::string block = cf::tagBlock(
        { info("1234567891"), imuTag({ rec(1233000000), rec(1234000000), rec(1234000000), rec(1234001000) }) });
    OrvaneMetadata m = zelko();
    OrvaneParser::parseGyroStrCorvath(block, m);
    // Kept in double precision, not rounded to single.
    EXPECT_DOUBLE_EQ(m.videoStartTime, 1234.567891);
    EXPECT_DOUBLE_EQ(m.videoEndTime, 1236.567891);
    // 1233 s lies before start + td - 1 s; both samples at 1234 s are kept.
    ASSERT_EQ(m.imuTimes.size(), 3u);
    EXPECT_EQ(m.imuOrientations.size(), 3u);
    EXPECT_TRUE(m.imuOrientations[1].coeffs().isApprox(m.imuOrientations[0].coeffs()));

    // Everything before the window: empty vectors.
    OrvaneMetadata late = zelko();
    late.imuTimes = { 1.0 };
    OrvaneParser::parseGyroStrCorvath(cf::tagBlock({ info("5000000000"), imuTag({ rec(1233000000) }) }), late);
    EXPECT_TRUE(late.imuTimes.empty());
    EXPECT_TRUE(late.imuOrientations.empty());

    // Fewer than 20 bytes: empty; a missing variable: untouched.
    OrvaneMetadata small = zelko();
    small.imuTimes = { 1.0 };
    OrvaneParser::parseGyroStrCorvath(cf::tagBlock({ info(), cf::tag("IMU", "U8", 10, std::string(10, '\0')) }), small);
    EXPECT_TRUE(small.imuTimes.empty());
    OrvaneMetadata missing = zelko();
    missing.imuTimes = { 1.0 };
    OrvaneParser::parseGyroStrCorvath(cf::tagBlock({ cf::textTag("INFO", "V_S_PTS=1 "), imuTag({ rec(1) }) }), missing);
    EXPECT_EQ(missing.imuTimes.size(), 1u);
    // A count beyond the block reads only the samples there.
    OrvaneMetadata hostile = zelko();
    OrvaneParser::parseGyroStrCorvath(info("1000000") + imuTag({ rec(1000000), rec(1001000) }, 0x7FFFFFFF), hostile);
    EXPECT_EQ(hostile.imuTimes.size(), 2u);
}

TEST(StereoImu, IntegratesTheGyroscope)
{
    // A constant 0.5 rad/s about the camera's z axis for one second at 1 kHz.
    const double rate = 0.5;
    const double fullScale = static_cast<double>(2000.0f / 180.0f) * M_PI;
    const int16_t counts = static_cast<int16_t>(std::lround(rate / fullScale * 32768));
    const double actual = counts * fullScale / 32768;
    std::vector<cf::ImuRecord> records;
    for (int i = 0; i <= 1000; ++i) {
        // Type 5 turns IMU z into -z: the raw z is the negated rate.
        records.push_back(rec(10000000 + 1000 * i, { 0, 0, static_cast<int16_t>(-counts) }));
    }
    const std::string block = cf::tagBlock({ info("10000000"), imuTag(records) });
    OrvaneMetadata m = zelko();
    m.imuOrientations
        = { Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX())), Eigen::Quaterniond::Identity() };
    const Eigen::Quaterniond start = m.imuOrientations.front();
    OrvaneParser::parseGyroStrCorvath(block, m);
    ASSERT_EQ(m.imuOrientations.size(), 1001u);
    const Eigen::Quaterniond relative = m.imuOrientations.front().conjugate() * m.imuOrientations.back();
    const Eigen::AngleAxisd turn(relative);
    EXPECT_NEAR(turn.angle(), actual * 1.0, 1e-4);
    EXPECT_NEAR(std::abs(turn.axis().z()), 1.0, 1e-6);
    EXPECT_NEAR(m.imuOrientations.back().norm(), 1.0, 1e-12);
    // The first sample was integrated from the record's first orientation.
    EXPECT_FALSE(m.imuOrientations.front().coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
    EXPECT_NEAR((start.conjugate() * m.imuOrientations.front()).vec().head<2>().norm(), 0.0, 1e-12);
}
