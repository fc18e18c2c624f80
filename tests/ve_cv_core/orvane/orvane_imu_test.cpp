/*
 * Checks the per-type lookups of OrvaneImu on records built in memory, without a camera file.
 * Timing cases go from a table row through recordFor into findTdTsByType, which changes the record
 * in place, so each check starts from a fresh record. The other tests cover a hardware version
 * read from a parsed tag block, the packing of firmware text into a number, and the matrices that
 * turn IMU axes.
 */
#include "ve_cv_core/orvane/orvane_imu.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include "support/camerafile/camerafile.h"

#include <gtest/gtest.h>

using namespace velmor;
namespace cf = vetest::camerafile;

namespace {
// One table row: the inputs up to hdr, then what the call must return and leave in the record.
// Rows are filled by position, and td and ts are both doubles, so swapping them still compiles.
struct TdTsCase {
    int type;
    double fps;
    std::string firmware;
    int layout;
    bool hdr;
    // The return value alone doesn't tell whether constants were set: type 8 at 100 fps returns
    // true and type 5 at 25 fps returns false, yet both keep 0.5 and 0.25.
    bool ok;
    double td, ts;
    // The call may also rewrite the frame rate: type 5 turns 59.94 into 60, while type 1 keeps
    // 119.88.
    double fpsAfter;
};

OrvaneMetadata recordFor(const TdTsCase& c)
{
    OrvaneMetadata m;
    m.type = static_cast<OrvaneType>(c.type);
    m.fps = c.fps;
    m.softwareVersion = c.firmware;
    m.layoutKind = c.layout;
    m.hdr = c.hdr;
    m.timeOffset = 0.5; // sentinels for "unchanged"
    m.readoutTime = 0.25;
    return m;
}
} // namespace

TEST(OrvaneImu, TimeOffsetAndReadoutByType)
{
    const double kest1_31 = 0.032258063554763794;
    const TdTsCase cases[] = {
        { 0, 25, "", 1, false, true, 0.0, 0.04, 25 },
        { 1, 24, "", 1, false, true, -0.01611, kest1_31, 24 },
        { 1, 30, "", 1, false, true, -0.01611, kest1_31, 30 },
        { 1, 50, "", 1, false, true, -0.01611, 0.03104625892579944, 50 },
        { 1, 119.88, "", 1, false, true, -0.00313126, 0.007608612949859241, 119.88 },
        { 1, 60, "", 1, false, true, -0.008, 0.017, 60 },
        { 2, 30, "", 1, false, true, -0.00212, 0.03104625892579944, 30 },
        { 3, 30, "", 1, false, true, -0.032, 0.0333667, 30 },
        { 4, 30, "1.2.6.9", 1, false, true, -0.0044, 0.023, 30 },
        { 4, 30, "V1.2.6.9", 1, false, true, -0.0044, 0.023, 30 },
        { 4, 30, "1.2.6.9", 3, false, true, -0.0038, 0.024, 30 },
        { 4, 60, "1.2.6.9", 1, false, true, 0.004, 0.0098, 60 },
        { 4, 30, "1.2.7.0", 1, false, true, -0.0095, 0.023, 30 },
        { 4, 50, "v1.2.7.0", 3, false, true, -0.0052, 0.0135, 50 },
        { 4, 120, "1.2.7.0", 1, false, true, -0.004, 0.023, 120 },
        { 5, 59.94, "", 1, false, true, 0.0012637299951165915, 0.014906669966876507, 60 },
        { 5, 29.97, "", 1, false, true, -0.007693130057305098, 0.0291300006210804, 30 },
        { 5, 25, "", 1, false, false, 0.5, 0.25, 25 },
        { 6, 30, "", 1, true, true, -0.01406025, 0.0313944, 30 },
        { 6, 25, "", 1, false, true, -0.0082, 0.02068, 25 },
        { 6, 100, "", 1, false, true, -0.00103, 0.00513, 100 },
        { 6, 45, "", 1, false, true, -0.0057, 0.0215, 45 },
        { 7, 57, "", 1, false, true, 0.0052, 0.0115, 57 },
        { 7, 47, "", 1, false, true, 0.0074, 0.016, 47 },
        { 7, 30, "", 1, true, true, 0.0167, 0.031, 30 },
        { 7, 118, "", 3, false, true, 0.0043, 0.0084, 118 },
        { 7, 100, "", 1, false, true, 0.002, 0.005, 100 },
        { 8, 100, "", 1, false, true, 0.5, 0.25, 100 },
        { 8, 30, "", 1, false, true, -0.0107, 0.0245, 30 },
        { 8, 50, "", 1, false, true, -0.0045, 0.012, 50 },
        { -1, 30, "", 1, false, false, 0.5, 0.25, 30 },
        { 9, 30, "", 1, false, false, 0.5, 0.25, 30 },
    };
    for (const TdTsCase& c : cases) {
        OrvaneMetadata m = recordFor(c);
        EXPECT_EQ(OrvaneImu::findTdTsByType(m), c.ok) << "type " << c.type << " fps " << c.fps;
        EXPECT_DOUBLE_EQ(m.timeOffset, c.td) << "type " << c.type << " fps " << c.fps << " fw " << c.firmware;
        EXPECT_DOUBLE_EQ(m.readoutTime, c.ts) << "type " << c.type << " fps " << c.fps << " fw " << c.firmware;
        EXPECT_DOUBLE_EQ(m.fps, c.fpsAfter) << "type " << c.type;
    }
}

TEST(OrvaneImu, SecondBrandHardwareV30ComesFromTheFixTag)
{
    auto record = [](const std::string& hwText, int width) {
        OrvaneMetadata m;
        m.type = ORVANE_TYPE_QUINDLE;
        m.fps = 30;
        m.videoInfo.width = width;
        // The text passes through the real tag parser, so padding bytes reach the comparison as
        // they would from a block.
        m.videoInfo.fixBox.tags = velmor::BoxParser::parseTags(
            cf::tagBlock({ cf::tag("HW_VER", "CHAR", static_cast<int32_t>(hwText.size()), hwText) }));
        return m;
    };
    // The explicit length 6 keeps the two trailing NUL bytes, which a plain literal would lose;
    // padded text must still match as V3.0.
    OrvaneMetadata m = record(std::string("V3.0\0\0", 6), 3840);
    EXPECT_TRUE(OrvaneImu::findTdTsByType(m));
    EXPECT_DOUBLE_EQ(m.timeOffset, -0.00584874);
    // Same version at another width: the offset depends on both.
    m = record("V3.0", 2880);
    OrvaneImu::findTdTsByType(m);
    EXPECT_DOUBLE_EQ(m.timeOffset, -0.00557592);
    // A blank after the text makes it other firmware.
    m = record("V3.0 ", 3840);
    OrvaneImu::findTdTsByType(m);
    EXPECT_DOUBLE_EQ(m.timeOffset, -0.0074);
    // The block holds only HW_VER, so an HDR entry could come only from the lookup itself, which
    // must not add tags.
    EXPECT_EQ(m.videoInfo.fixBox.tags.count("HDR"), 0u);
}

TEST(OrvaneImu, FirmwareVersionNumbers)
{
    EXPECT_EQ(OrvaneImu::firmwareVersionNumber("1.2.7.0"), 102070000u);
    EXPECT_EQ(OrvaneImu::firmwareVersionNumber("V1.2.7.0"), 102070000u);
    EXPECT_EQ(OrvaneImu::firmwareVersionNumber("1.2.6.9"), 102060900u);
    // An empty field counts as zero but keeps its place, so the 3 is still weighted as the third
    // field.
    EXPECT_EQ(OrvaneImu::firmwareVersionNumber("1..3"), 100000000u + 30000u);
    EXPECT_EQ(OrvaneImu::firmwareVersionNumber("2b.x"), 200000000u);
    EXPECT_EQ(OrvaneImu::firmwareVersionNumber(""), 0u);
}

TEST(OrvaneImu, CorrectionMatricesTurnImuAxesIntoCameraAxes)
{
    // Three different magnitudes make every axis swap and sign flip visible in the product.
    const Eigen::Vector3d v(1, 2, 3);
    struct Case {
        int type;
        Eigen::Vector3d expected;
    };
    const Case cases[] = { { 0, { -2, 1, 3 } }, { 3, { -2, 1, 3 } }, { 1, { -1, 2, -3 } }, { 7, { -1, 2, -3 } },
        { 2, { -2, -1, -3 } }, { 4, { -2, -1, -3 } }, { 5, { -2, -1, -3 } }, { 8, { -2, -1, -3 } }, { 6, { 1, 2, 3 } },
        { -1, { 1, 2, 3 } }, { 42, { 1, 2, 3 } } };
    for (const Case& c : cases) {
        OrvaneMetadata m;
        m.type = static_cast<OrvaneType>(c.type);
        const Eigen::Matrix3d C = OrvaneImu::findCorrectionMatrixByType(m);
        EXPECT_EQ(C * v, c.expected) << c.type;
        // A determinant of size 1 rules out scaling; the absolute value lets a mirrored axis pass
        // here, so the signs rest on the vector check.
        EXPECT_NEAR(std::abs(C.determinant()), 1.0, 1e-12);
    }
}
