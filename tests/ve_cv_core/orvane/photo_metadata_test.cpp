// Maker metadata of camera photos.
#include "ve_cv_core/orvane/orvane_parser.h"

#include "lens_rig_text.h"
#include "support/camerafile/camerafile.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/orvane_imu.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/utils/hex.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace cf = vetest::camerafile;
using namespace velmor;

namespace {

// IMU record: rate little-endian, acceleration in the given byte order.
std::string imuRecord(const int16_t g[3], const int16_t a[3], bool accBigEndian)
{
    std::string out;
    for (int k = 0; k < 3; ++k) {
        out += cf::le16(uint16_t(g[k]));
    }
    for (int k = 0; k < 3; ++k) {
        out += accBigEndian ? cf::be16(uint16_t(a[k])) : cf::le16(uint16_t(a[k]));
    }
    return out;
}

std::string hexOf(const std::string& bytes)
{
    return opencv::bytes2hexstring(bytes.data(), int(bytes.size()));
}

OrvaneMetadata ofType(int type)
{
    OrvaneMetadata m;
    m.type = static_cast<OrvaneType>(type);
    return m;
}

const int16_t kGyro[3] = { 16384, -8192, 100 };
const int16_t kAcc[3] = { 4096, 0, -16384 };

Eigen::Vector3d expectedGyro(const OrvaneMetadata& m)
{
    Eigen::Vector3d g;
    for (int k = 0; k < 3; ++k) {
        g[k] = static_cast<float>(kGyro[k]) * 8.7266464f / 32768.0f;
    }
    return OrvaneImu::findCorrectionMatrixByType(m) * g;
}

Eigen::Vector3d expectedAcc(const OrvaneMetadata& m, float fullScale)
{
    Eigen::Vector3d a;
    for (int k = 0; k < 3; ++k) {
        a[k] = static_cast<float>(kAcc[k]) * fullScale / 32768.0f;
    }
    return OrvaneImu::findCorrectionMatrixByType(m) * a;
}

} // namespace

TEST(PhotoMetadata, KeysOfTheCommentText)
{
    cf::TempDir dir;
    const std::string photo = dir.write("p.jpg", "jpeg bytes");
    OrvaneMetadata m = ofType(4);
    const std::string text = "x SN=AB12CD tail FOV=180 COVER_MODE=2 NEED_LSC=1 HDR=1 CAPTURE_MODE=timelapse_photo "
        + orvanetest::lensRigText(2) + " IMU=" + imuRecord(kGyro, kAcc, true) + " A_RANGE=8 end";
    ASSERT_TRUE(OrvaneParser::parseImage(photo, m, text));
    EXPECT_TRUE(m.hasRig);
    EXPECT_EQ(m.rig.cams.size(), 2u);
    EXPECT_EQ(m.type, 4);
    EXPECT_EQ(m.serialNumber, "AB12CD");
    EXPECT_EQ(m.layoutKind, EM_LAYOUT_STEREO_180);
    EXPECT_EQ(m.lensCoverMode, 2);
    EXPECT_EQ(m.needLensShading, 1);
    EXPECT_TRUE(m.hdr);
    EXPECT_EQ(m.captureMode, "timelapse_photo");
    ASSERT_EQ(m.gyro.size(), 1u);
    EXPECT_TRUE(m.imuTimes.empty());
    EXPECT_LT((m.gyro[0] - expectedGyro(m)).norm(), 1e-9);
    // "A_RANGE=8 " reads the digit and the blank: 8 g; type 4 stores acceleration big-endian
    EXPECT_LT((m.accel[0] - expectedAcc(m, 8 * 9.80665f)).norm(), 1e-9);

    struct Case {
        int type;
        std::string text;
        int layout, lsc;
    };
    const std::vector<Case> cases = {
        { 7, " FOV=360 ", EM_LAYOUT_PANORAMA_360, 1 }, // type 7 without NEED_LSC: 1
        { 7, " FOV=200 NEED_LSC=0", EM_LAYOUT_NOT_SET, 0 },
        { 4, " FOV=x", EM_LAYOUT_NOT_SET, 0 }, // type 4 keeps its value
        { 1, " IMUHEX=" + hexOf(imuRecord(kGyro, kAcc, false)), EM_LAYOUT_NOT_SET, 1 },
        { 1, " IMUHEX=" + hexOf(imuRecord(kGyro, kAcc, false)) + " NEED_LSC=0", EM_LAYOUT_NOT_SET, 0 },
    };
    for (const auto& c : cases) {
        OrvaneMetadata n = ofType(c.type);
        EXPECT_FALSE(OrvaneParser::parseImage(photo, n, c.text)); // no rig
        EXPECT_EQ(n.layoutKind, c.layout) << c.text;
        EXPECT_EQ(n.needLensShading, c.lsc) << c.text;
    }
}

TEST(PhotoMetadata, RecordChoiceTypesAndPositions)
{
    cf::TempDir dir;
    const std::string photo = dir.write("p.jpg", "jpeg bytes");
    // IMUHEX wins over IMU=; a two-lens rig of type 0 makes it type 2
    const int16_t other[3] = { 1, 2, 3 };
    OrvaneMetadata m = ofType(0);
    const std::string text = "a IMU=" + imuRecord(other, other, false)
        + " IMUHEX=" + hexOf(imuRecord(kGyro, kAcc, false)) + " " + orvanetest::lensRigText(2);
    ASSERT_TRUE(OrvaneParser::parseImage(photo, m, text));
    EXPECT_EQ(m.type, ORVANE_TYPE_UNNAMED);
    EXPECT_LT((m.gyro[0] - expectedGyro(m)).norm(), 1e-9);
    EXPECT_LT((m.accel[0] - expectedAcc(m, 19.6133f)).norm(), 1e-9); // 2 g default, little-endian

    // stereo model: serial at offset 488, rectify flag and focus target
    OrvaneMetadata z = ofType(5);
    std::string stereo = " SN=IGNORED RECTIFY=1 FOCUS_TARGET=42abc IMU=" + imuRecord(kGyro, kAcc, false);
    stereo.resize(488, '.');
    stereo += "ZK0123456789 tail";
    EXPECT_FALSE(OrvaneParser::parseImage(photo, z, stereo));
    EXPECT_EQ(z.serialNumber, "ZK0123456789");
    EXPECT_TRUE(z.stbFlagAny);
    EXPECT_EQ(z.focusValue, 42);
    EXPECT_TRUE(z.hasImu);

    // keys at the very first byte are not taken for the keys that need position 1
    OrvaneMetadata first = ofType(4);
    EXPECT_FALSE(OrvaneParser::parseImage(photo, first, "HDR=1 and more"));
    EXPECT_FALSE(first.hdr);
    EXPECT_FALSE(first.hasImu);

    // type 3: the acceleration comes from bytes 6-11, not from the rate's bytes
    OrvaneMetadata b = ofType(3);
    EXPECT_FALSE(OrvaneParser::parseImage(photo, b, " IMU=" + imuRecord(kGyro, kAcc, true)));
    EXPECT_LT((b.accel[0] - expectedAcc(b, 39.2266f)).norm(), 1e-9);

    // records cut off by the end of the text count as absent
    OrvaneMetadata cut = ofType(4);
    EXPECT_FALSE(OrvaneParser::parseGyroImage(" IMU=12345", cut));
    EXPECT_FALSE(OrvaneParser::parseGyroImage(" IMUHEX=00112233", cut));
    EXPECT_TRUE(cut.gyro.empty());
}

TEST(PhotoMetadata, FileHeadAndTail)
{
    cf::TempDir dir;
    // rig near the start, IMU near the end, a second IMU only in the middle
    std::string bytes = "\xFF\xD8 " + orvanetest::lensRigText(2) + std::string(150000, 'm')
        + " IMU=" + imuRecord(kGyro, kAcc, true) + std::string(150000, 'n') + " IMU=" + imuRecord(kGyro, kGyro, true)
        + " SN=TAIL01 end";
    const std::string big = dir.write("big.jpg", bytes);
    OrvaneMetadata m = ofType(4);
    ASSERT_TRUE(OrvaneParser::parseImage(big, m, ""));
    EXPECT_EQ(m.serialNumber, "TAIL01");
    // the tail's record (acceleration = the rate's counts), not the one in the middle
    Eigen::Vector3d tailAcc;
    for (int k = 0; k < 3; ++k) {
        tailAcc[k] = static_cast<float>(kGyro[k]) * 19.6133f / 32768.0f;
    }
    ASSERT_EQ(m.accel.size(), 1u);
    EXPECT_LT((m.accel[0] - OrvaneImu::findCorrectionMatrixByType(m) * tailAcc).norm(), 1e-9);
    // a short file is read whole; an empty one and a missing one fail
    OrvaneMetadata s = ofType(4);
    EXPECT_TRUE(OrvaneParser::parseImage(
        dir.write("s.jpg", "x " + orvanetest::lensRigText(2) + " IMU=" + imuRecord(kGyro, kAcc, true)), s, ""));
    OrvaneMetadata e = ofType(4);
    EXPECT_FALSE(OrvaneParser::parseImage(dir.write("e.jpg", ""), e, ""));
    EXPECT_FALSE(OrvaneParser::parseImage(dir.path() + "/none.jpg", e, "SN=x IMU=123456789012"));
    EXPECT_TRUE(e.serialNumber.empty());
}

TEST(PhotoMetadata, GainMaps)
{
    // binary form: 16-bit samples, scale 1000; plane k of 2 x 1 holds 1000 * (k + 1) + x
    std::string binary
        = std::string(4, '\xFF') + cf::le16(2) + cf::le16(0) + cf::le32(1000) + cf::le32(2) + cf::le32(1) + cf::le32(3);
    for (int k = 0; k < 3; ++k) {
        for (int x = 0; x < 2; ++x) {
            binary += cf::le16(uint16_t(1000 * (k + 1) + 100 * x));
        }
    }
    const std::string text = " GAINMAP0=" + binary + " rest";
    const cv::Mat map = OrvaneParser::parseGainmap(text, "GAINMAP0=");
    ASSERT_EQ(map.type(), CV_32FC3);
    ASSERT_EQ(map.size(), cv::Size(2, 1));
    EXPECT_FLOAT_EQ(map.at<cv::Vec3f>(0, 1)[0], 3.1f); // channel 0 = plane 2
    EXPECT_FLOAT_EQ(map.at<cv::Vec3f>(0, 0)[2], 1.0f); // channel 2 = plane 0

    // inverted float samples
    std::string inverted = std::string(4, '\xFF') + cf::le16(4) + cf::le16(1) + cf::le32(2) + cf::le32(1) + cf::le32(1)
        + cf::le32(3) + cf::leFloat(4) + cf::leFloat(8) + cf::leFloat(0.5f);
    const cv::Mat inv = OrvaneParser::parseGainmap(" G=" + inverted, "G=");
    ASSERT_FALSE(inv.empty());
    EXPECT_EQ(inv.at<cv::Vec3f>(0, 0), cv::Vec3f(4.0f, 0.25f, 0.5f));

    // hexadecimal form
    const std::string block = cf::le32(1) + cf::le32(2) + cf::le32(3) + cf::leFloat(1.5f) + cf::leFloat(2.5f)
        + cf::leFloat(3.5f) + cf::leFloat(4.5f) + cf::leFloat(5.5f) + cf::leFloat(6.5f);
    const cv::Mat hex = OrvaneParser::parseGainmap(" GAINMAP1=" + hexOf(block) + " ", "GAINMAP1=");
    ASSERT_EQ(hex.size(), cv::Size(1, 2));
    EXPECT_EQ(hex.at<cv::Vec3f>(1, 0), cv::Vec3f(6.5f, 4.5f, 2.5f));

    // hostile blocks give no map
    const std::vector<std::string> bad = {
        " K=" + binary.substr(0, 30), // data cut off
        " K=" + std::string(4, '\xFF') + cf::le16(4) + cf::le16(0) + cf::le32(1) + cf::le32(0xFFFFFFFF)
            + cf::le32(0xFFFFFFFF) + cf::le32(3) + std::string(64, 'x'), // sizes that overflow
        " K=" + std::string(4, '\xFF') + cf::le16(4) + cf::le16(0) + cf::le32(1) + cf::le32(1) + cf::le32(1)
            + cf::le32(4) + std::string(64, 'x'), // four planes
        " K=" + hexOf(cf::le32(1000) + cf::le32(1000) + cf::le32(3)) + "00", // hex data cut off
        " K=short",
        "K=" + binary, // key at position 0
    };
    for (const auto& t : bad) {
        EXPECT_TRUE(OrvaneParser::parseGainmap(t, "K=").empty()) << t.size();
    }

    // in a photo: both maps appended in order, an unusable one skipped
    cf::TempDir dir;
    OrvaneMetadata m = ofType(7);
    EXPECT_FALSE(OrvaneParser::parseImage(dir.write("g.jpg", "x"), m, " GAINMAP0=" + binary + " GAINMAP1=zz"));
    ASSERT_EQ(m.gainMaps.size(), 1u);
}
