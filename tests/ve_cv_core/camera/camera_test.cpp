/*
 * Checks Camera from outside: the hex record that toString writes and fromString reads, the text
 * names of flip and distortion, the setters, copying and comparison, and makeCamera. The record
 * tests start from sampleCamera or from a hand-filled RawRecord, turn it into text, read that into
 * a Camera and compare fields. The tests share no objects, so their order does not matter. Sample
 * values are mixed on purpose: some survive storage as float or whole degrees and are compared
 * exactly, others do not and show what the record loses.
 */
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/utils/hex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using velmor::opencv::Camera;

namespace {

// A camera record built byte by byte from the documented layout, so the
// reader is checked against the format rather than against the writer.
struct RawRecord {
    // The record as raw bytes. In the text each byte takes two hex digits, so byte n starts at
    // character 2 * n, or one later behind a one-digit index.
    std::vector<uint8_t> b;
    // Zero-fills the record, so a field that a test leaves out reads as 0, then writes the header:
    // 12 marker bytes, 0xFF, and the major and minor version as characters, not numbers. Byte 15
    // stays 0 and the fields start at 16. The size must be at least 15, because the header is
    // written without a check.
    explicit RawRecord(char minor, size_t size)
        : b(size, 0)
    {
        std::memcpy(b.data(), "VeLmOR#ZelKo", 12);
        b[12] = 0xFF;
        b[13] = '1';
        b[14] = static_cast<uint8_t>(minor);
    }
    // Stores v low byte first, whatever the byte order of the host: 195 becomes c3 00 00 00. The
    // caller keeps off + 4 within b.
    void i32(size_t off, int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    }
    void f32(size_t off, float v)
    {
        // Copies the bit pattern instead of converting the value, so 0.5f becomes 0x3f000000 and
        // is stored as 00 00 00 3f.
        int32_t u;
        std::memcpy(&u, &v, 4);
        i32(off, u);
    }
    std::string hex() const
    {
        return velmor::opencv::bytes2hexstring(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    }
};

// 800.25, 1440.5, 1439.75 and the entries of R fit a float exactly, while 0.01 in D, 0.0125 in T
// and the fov of 220.7 do not survive the record. Change these numbers with care, since the exact
// comparisons depend on which kind each one is.
Camera sampleCamera()
{
    Camera c;
    c.width = 2880;
    c.height = 2880;
    c.set_KD(cv::Matx33d(800.25, 0, 1440.5, 0, 800.25, 1439.75, 0, 0, 1), cv::Vec4d(0.01, -0.002, 0.0003, -0.00001),
        cv::Vec4d(-0.01, 0.002, -0.0003, 0.00001));
    c.set_RT(cv::Matx33d(0, 0, 1, 0, 1, 0, -1, 0, 0), cv::Vec3d(0.0125, -0.5, 0.25));
    c.fov = 220.7;
    c.lens_flip = Camera::AROUND_Y;
    c.distortion_type = Camera::NO_DISTORTION;
    return c;
}

TEST(CameraRecord, DefaultCameraLineLayout)
{
    Camera def;
    const std::string line = def.toString(0, true);
    // One index digit, 132 record bytes as 264 hex digits, then two digits of check value.
    ASSERT_EQ(line.size(), 1u + 264u + 2u);
    EXPECT_EQ(line[0], '1');
    EXPECT_EQ(line.substr(1, 24), "56654c6d4f52235a656c4b6f");
    // Byte 12 starts at character 1 + 2 * 12 = 25: 0xFF, '1' (31), '3' (33) and 0, which makes
    // this a version 13 record.
    EXPECT_EQ(line.substr(25, 8), "ff313300");
    // fov 180 at offset 116, end mark -1 at 128.
    EXPECT_EQ(line.substr(1 + 2 * 116, 8), "b4000000");
    EXPECT_EQ(line.substr(1 + 2 * 128, 8), "ffffffff");
    // The check value is the XOR of the 264 hex characters themselves, not of the bytes they stand
    // for, and it leaves out the index digit.
    unsigned check = 0;
    for (size_t i = 1; i < 265; ++i)
        check ^= static_cast<unsigned char>(line[i]);
    char tail[3];
    std::snprintf(tail, sizeof tail, "%02x", check);
    EXPECT_EQ(line.substr(265), tail);
    EXPECT_EQ(def.toString(0, false), line.substr(1, 264));

    Camera back;
    // Differs from the default of 180, so getting 180 back proves that the record set it.
    back.fov = 1;
    ASSERT_TRUE(back.fromString(line, true));
    EXPECT_EQ(back.width, 0);
    EXPECT_EQ(back.fov, 180.0);
    EXPECT_EQ(back.fx, back.fy);
    EXPECT_EQ(back.K(0, 0), back.K(1, 1));
    EXPECT_EQ(back.K(2, 2), 1.0); // a usable intrinsic matrix
}

TEST(CameraRecord, RoundTripKeepsRecordFields)
{
    Camera c = sampleCamera();
    c.fy = 801; // not in the record
    c.K(1, 1) = 801;
    Camera back;
    // The index argument counts from 0 but the text counts from 1, so this line starts with "4".
    ASSERT_TRUE(back.fromString(c.toString(3, true), true));
    EXPECT_EQ(back.width, 2880);
    EXPECT_EQ(back.height, 2880);
    EXPECT_EQ(back.fx, 800.25);
    EXPECT_EQ(back.fy, 800.25); // fy is lost through the record
    EXPECT_EQ(back.K(1, 1), 800.25);
    EXPECT_EQ(back.cx, 1440.5);
    EXPECT_EQ(back.cy, 1439.75);
    EXPECT_EQ(back.K(0, 2), 1440.5);
    EXPECT_EQ(back.fov, 220.0); // truncated to whole degrees
    EXPECT_EQ(back.lens_flip, Camera::AROUND_Y);
    EXPECT_EQ(back.distortion_type, Camera::NO_DISTORTION);
    for (int i = 0; i < 4; ++i) {
        // The record stores these as floats. The expected value takes the same rounding, because
        // 0.01 as a double is not equal to 0.01f.
        EXPECT_EQ(back.D[i], static_cast<double>(static_cast<float>(c.D[i])));
        EXPECT_EQ(back.Dinv[i], static_cast<double>(static_cast<float>(c.Dinv[i])));
    }
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(back.R.val[i], c.R.val[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back.T[i], static_cast<double>(static_cast<float>(c.T[i])));
    // The record has no place for C, so reading must derive it from R and the rounded T. Using
    // back.T here rather than c.T keeps the comparison exact.
    const cv::Vec3d centre = -(back.R.t() * back.T);
    EXPECT_EQ(back.C, centre);
    // The same record without the index frame.
    Camera plain;
    ASSERT_TRUE(plain.fromString(c.toString(3, false), false));
    EXPECT_TRUE(plain == back);
}

TEST(CameraRecord, OlderVersionsByHandLayout)
{
    // Version 11: no Dinv, R at 52, T at 88, fov at 100.
    RawRecord v11('1', 104);
    v11.i32(16, 1920);
    v11.i32(20, 1080);
    v11.f32(24, 500.f);
    v11.f32(28, 960.f);
    v11.f32(32, 540.f);
    v11.f32(36, 0.5f);
    // Row-major identity: indices 0, 4 and 8 are the diagonal.
    for (int i = 0; i < 9; ++i)
        v11.f32(52 + 4 * i, i % 4 == 0 ? 1.f : 0.f);
    v11.f32(88, 1.f);
    v11.f32(92, 2.f);
    v11.f32(96, 3.f);
    v11.i32(100, 195);
    Camera c;
    // Fields that a version 11 record cannot carry get recognisable values first, so that an
    // overwrite would show.
    c.lens_flip = Camera::BOTH_XY;
    c.distortion_type = Camera::RADIAL_DISTORTION;
    c.Dinv = cv::Vec4d(9, 9, 9, 9);
    ASSERT_TRUE(c.fromString(v11.hex(), false));
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.height, 1080);
    EXPECT_EQ(c.fx, 500);
    EXPECT_EQ(c.cy, 540);
    EXPECT_EQ(c.D[0], 0.5);
    EXPECT_EQ(c.R, cv::Matx33d::eye());
    EXPECT_EQ(c.T, cv::Vec3d(1, 2, 3));
    EXPECT_EQ(c.C, cv::Vec3d(-1, -2, -3));
    EXPECT_EQ(c.fov, 195);
    EXPECT_EQ(c.lens_flip, Camera::BOTH_XY); // untouched by version 11
    EXPECT_EQ(c.distortion_type, Camera::RADIAL_DISTORTION); // untouched
    EXPECT_EQ(c.Dinv, cv::Vec4d(9, 9, 9, 9)); // untouched

    // Version 12: as 11 plus the flip at 104.
    RawRecord v12('2', 108);
    // Copies the version byte '1' too and shrinks the buffer to 104 bytes, so both the length and
    // byte 14 have to be set again.
    v12.b.assign(v11.b.begin(), v11.b.end());
    v12.b.resize(108);
    v12.b[14] = '2';
    v12.i32(104, Camera::AROUND_X);
    c.distortion_type = Camera::RADIAL_DISTORTION;
    ASSERT_TRUE(c.fromString(v12.hex(), false));
    EXPECT_EQ(c.lens_flip, Camera::AROUND_X);
    EXPECT_EQ(c.distortion_type, Camera::RADIAL_DISTORTION);

    // Version 13 read without its end mark (128 bytes).
    RawRecord v13('3', 128);
    // The four Dinv floats at 52 to 67 push the later fields back by 16 bytes: R to 68, T to 104
    // and fov from 100 to 116. R and T stay zero here.
    v13.i32(16, 4);
    v13.i32(20, 2);
    v13.f32(24, 7.f);
    v13.f32(52, 0.25f); // Dinv k1
    v13.i32(116, 90);
    v13.i32(120, Camera::NO_FLIP);
    v13.i32(124, Camera::NO_DISTORTION);
    ASSERT_TRUE(c.fromString(v13.hex(), false));
    EXPECT_EQ(c.Dinv[0], 0.25);
    EXPECT_EQ(c.fov, 90);
    EXPECT_EQ(c.distortion_type, Camera::NO_DISTORTION);
}

TEST(CameraRecord, DamagedRecordsAreRefusedAndChangeNothing)
{
    const Camera good = sampleCamera();
    const std::string line = good.toString(0, true);
    std::string badCheck = line;
    // Picks a digit that is sure to differ from the present one, whatever the check value is.
    badCheck.back() = badCheck.back() == '0' ? '1' : '0';
    std::string badMarker = line;
    badMarker[3] = '0';
    std::string badVersion14 = line;
    // Byte 14 holds the minor version, and '4' is 34 in hex. The next case changes byte 13, the
    // major version, to '2' in the same way.
    badVersion14.replace(1 + 28, 2, "34");
    std::string badVersion23 = line;
    badVersion23.replace(1 + 26, 2, "32");
    std::string nonHex = line;
    nonHex[100] = 'z';
    // This and the next two records are made without index and check value, so no checksum can
    // catch the edit and the test of the field's own range must refuse it. The flip becomes 7
    // here.
    std::string badFlip = good.toString(0, false);
    badFlip.replace(2 * 120, 8, "07000000");
    std::string negative = good.toString(0, false);
    negative.replace(2 * 16, 8, "ffffffff");
    std::string nanFocal = good.toString(0, false);
    // Low byte first, this is 0x7fc00000, a quiet NaN.
    nanFocal.replace(2 * 24, 8, "0000c07f");
    const struct {
        const char* what;
        std::string text;
        bool withIndex;
    } cases[] = {
        { "empty", "", false },
        { "empty rig-file line", "", true },
        { "index only", "1", true },
        { "header only", line.substr(0, 33), true },
        { "one byte short of version 13", line.substr(0, 1 + 2 * 127), true },
        { "wrong check byte", badCheck, true },
        { "damaged marker", badMarker, true },
        { "version 1.4", badVersion14, true },
        { "version 2.3", badVersion23, true },
        { "non-hex digit", nonHex, true },
        { "flip out of range", badFlip, false },
        { "negative width", negative, false },
        { "NaN focal length", nanFocal, false },
    };
    for (const auto& tc : cases) {
        // A read that got as far as D before failing would show: 0.01 comes back rounded to float
        // and no longer equals the value in good.
        Camera c = good;
        EXPECT_FALSE(c.fromString(tc.text, tc.withIndex)) << tc.what;
        EXPECT_TRUE(c == good) << tc.what;
        EXPECT_EQ(c.K(2, 2), 1.0) << tc.what;
    }
}

TEST(CameraRecord, TwoDigitIndexAndLineEnds)
{
    const Camera good = sampleCamera();
    const std::string line = good.toString(11, true); // "12" + record + check
    ASSERT_EQ(line.substr(0, 2), "12");
    Camera c;
    ASSERT_TRUE(c.fromString(line, true));
    EXPECT_EQ(c.width, 2880);
    Camera d;
    // The carriage return left by a CRLF line end must not upset the length or the check value.
    // The index, 12 or 1, leaves no trace in the compared fields.
    ASSERT_TRUE(d.fromString(good.toString(0, true) + "\r", true));
    EXPECT_TRUE(c == d);
}

TEST(CameraText, FlipAndDistortionNames)
{
    Camera c;
    const struct {
        const char* text;
        Camera::LensFlip flip;
    } flips[] = { { "x", Camera::AROUND_X }, { "X", Camera::AROUND_X }, { "y", Camera::AROUND_Y },
        { "Y", Camera::AROUND_Y }, { "xy", Camera::BOTH_XY }, { "XY", Camera::BOTH_XY }, { "b", Camera::BOTH_XY },
        { "B", Camera::BOTH_XY }, { "both", Camera::BOTH_XY }, { "BOTH", Camera::BOTH_XY }, { "Both", Camera::NO_FLIP },
        { "", Camera::NO_FLIP }, { "no", Camera::NO_FLIP } };
    for (const auto& f : flips) {
        // Set to a real flip first, so that NO_FLIP has to come from the call. Letter case counts:
        // "both" and "BOTH" are known, "Both" falls back to NO_FLIP.
        c.lens_flip = Camera::AROUND_X;
        c.set_lens_flip(f.text);
        EXPECT_EQ(c.lens_flip, f.flip) << f.text;
    }
    const char* names[] = { "no", "x", "y", "both", "no" };
    for (int v = 0; v < 5; ++v) {
        c.lens_flip = static_cast<Camera::LensFlip>(v);
        EXPECT_EQ(c.lens_flip_str(), names[v]);
    }
    c.set_distortion_type("radial");
    EXPECT_EQ(c.distortion_type, Camera::RADIAL_DISTORTION);
    EXPECT_EQ(c.distortion_type_str(), "radial");
    c.set_distortion_type("no");
    EXPECT_EQ(c.distortion_type_str(), "no");
    // An unknown spelling selects theta rather than keeping the current type, which is "no" at
    // this point.
    c.set_distortion_type("Radial");
    EXPECT_EQ(c.distortion_type, Camera::THETA_DISTORTION);
    EXPECT_EQ(c.distortion_type_str(), "theta");
}

TEST(CameraValue, CopyAndEquality)
{
    Camera a = sampleCamera();
    a.skew = 3; // K(0,1) is 0: assignment takes K(0,1), not the skew field
    Camera b;
    b = a;
    EXPECT_EQ(b.skew, 0);
    // The skew fields are 3 and 0 here, so == does not look at them. Copy construction, unlike
    // assignment, keeps the 3.
    EXPECT_TRUE(a == b);
    Camera constructed(a);
    EXPECT_EQ(constructed.skew, 3);
    EXPECT_TRUE(a == constructed);
    // C follows from R and T, and == ignores it.
    Camera onlyC = a;
    onlyC.C = cv::Vec3d(9, 9, 9);
    EXPECT_TRUE(onlyC == a);
    // Zeros of either sign are equal and a NaN differs from itself, so == has to compare numbers.
    // Comparing memory would give the opposite answer in both cases.
    Camera negZero = a;
    negZero.T[0] = 0.0;
    Camera posZero = a;
    posZero.T[0] = -0.0;
    EXPECT_TRUE(negZero == posZero);
    Camera nan = a;
    nan.D[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan == nan);
    Camera other = a;
    other.height = 1;
    EXPECT_TRUE(other != a);
}

TEST(CameraValue, SettersKeepInvariants)
{
    Camera c;
    EXPECT_EQ(c.fov, 180);
    c.skew = 0.5;
    // Writes its arguments and the skew field into K but leaves K(2, 2) at its earlier 0. set_KD
    // works the other way round, from K to the single fields.
    c.set_Intrinsics(1, 2, 3, 4);
    EXPECT_EQ(c.K, cv::Matx33d(1, 0.5, 3, 0, 2, 4, 0, 0, 0));
    c.set_KD(cv::Matx33d(10, 0.1, 30, 0, 20, 40, 0, 0, 1), cv::Vec4d(1, 2, 3, 4), cv::Vec4d(5, 6, 7, 8));
    EXPECT_EQ(c.fx, 10);
    EXPECT_EQ(c.fy, 20);
    EXPECT_EQ(c.cx, 30);
    EXPECT_EQ(c.cy, 40);
    EXPECT_EQ(c.skew, 0.1);
    // C is -(R.t() * T): the product is (2, -1, 3), hence (-2, 1, -3).
    c.set_RT(cv::Matx33d(0, -1, 0, 1, 0, 0, 0, 0, 1), cv::Vec3d(1, 2, 3));
    EXPECT_EQ(c.C, cv::Vec3d(-2, 1, -3));
}

TEST(CameraValue, MakeCamera)
{
    const std::vector<float> rot = { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, tr = { 0, 0, 0 };
    Camera c;
    EXPECT_FALSE(c.makeCamera(
        0, 100, 500, {}, Camera::FTHETA, Camera::NO_FLIP, Camera::THETA_DISTORTION, {}, {}, rot, tr, 1, 0, 3));
    EXPECT_EQ(c.width, 0);
    // The zero focal length is refused after width and height have been stored, so a false result
    // does not mean an unchanged camera, as it does for fromString.
    EXPECT_FALSE(c.makeCamera(
        100, 50, 0, {}, Camera::FTHETA, Camera::NO_FLIP, Camera::THETA_DISTORTION, {}, {}, rot, tr, 1, 0, 3));
    EXPECT_EQ(c.width, 100);
    EXPECT_EQ(c.height, 50);
    // The centre list gives only x, so y falls back to half the height in whole numbers: 1921 / 2
    // = 960. Entries missing from the distortion lists become 0.
    EXPECT_TRUE(c.makeCamera(1920, 1921, 500, { 900.5f }, Camera::RECTILINEAR, Camera::AROUND_X,
        Camera::RADIAL_DISTORTION, { 0.1f, 0.2f }, { 0.3f }, rot, tr, 2, 0.25f, 3.1f));
    EXPECT_EQ(c.cx, 900.5);
    EXPECT_EQ(c.cy, 960);
    EXPECT_EQ(c.fx, 500);
    EXPECT_EQ(c.fy, 500); // alpha is not applied
    EXPECT_FLOAT_EQ(static_cast<float>(c.D[1]), 0.2f);
    EXPECT_EQ(c.D[2], 0);
    EXPECT_FLOAT_EQ(static_cast<float>(c.Dinv[0]), 0.3f);
    EXPECT_EQ(c.K(0, 0), 0); // K is not touched
    EXPECT_FLOAT_EQ(static_cast<float>(c.fov), 3.1f);
    EXPECT_TRUE(c.makeCamera(
        1920, 1080, 500, {}, Camera::FTHETA, Camera::NO_FLIP, Camera::THETA_DISTORTION, {}, {}, rot, tr, 1, 0, 3));
    EXPECT_EQ(c.cx, 960);
    EXPECT_EQ(c.cy, 540);
    // Short lists are not read beyond their end and report false.
    EXPECT_FALSE(c.makeCamera(10, 10, 5, { 1, 2 }, Camera::FTHETA, Camera::NO_FLIP, Camera::THETA_DISTORTION, {}, {},
        { 0, 1 }, { 5 }, 1, 0, 3));
    // Although the call returned false, the given entries are stored: two replace the start of an
    // identity matrix, one the start of a zero vector.
    EXPECT_EQ(c.R, cv::Matx33d(0, 1, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_EQ(c.T, cv::Vec3d(5, 0, 0));
}

} // namespace
