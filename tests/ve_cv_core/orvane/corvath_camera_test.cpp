// Older stereo-model lens records and lens model.
#include "ve_cv_core/orvane/corvath_camera.h"

#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/utils/hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Hex text of a record's first 12 bytes, two characters per byte. The damaged strings below are
// built directly from this text.
const std::string kMarker = "56654c6d4f52235a656c4b6f";

// A layout-1 record (rotation at 52, translation at 88) of 100 bytes.
std::string layoutOneRecord(float focal, float cx, float cy, const float (&r)[9], const float (&t)[3])
{
    // Bytes not set below stay zero, among them 36 to 51 between the centre and the rotation. The
    // size is exact: the last translation value starts at 88 + 8 and ends at 100.
    std::vector<uint8_t> b(100, 0);
    // Copies 12 characters without the terminating zero, because byte 12 holds the length.
    std::memcpy(b.data(), "VeLmOR#ZelKo", 12);
    b[12] = 200; // 200 hex characters = the 100 bytes
    b[13] = '1';
    b[14] = '1';
    // Copies four raw bytes, which suits both int32_t and float, and works at any offset without
    // alignment concerns.
    auto put = [&](size_t at, const void* v) { std::memcpy(&b[at], v, 4); };
    const int32_t w = 1920, h = 1080;
    put(16, &w);
    put(20, &h);
    put(24, &focal);
    put(28, &cx);
    put(32, &cy);
    // Nine floats fill bytes 52 to 87, so the translation follows directly at 88.
    for (int i = 0; i < 9; ++i) {
        put(52 + 4 * i, &r[i]);
    }
    for (int i = 0; i < 3; ++i) {
        put(88 + 4 * i, &t[i]);
    }
    return velmor::opencv::bytes2hexstring(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

} // namespace

// A character that is not a hex digit gives 0, so callers cannot tell it from '0'. An odd last
// digit is dropped: "4A5" yields the single byte 0x4A.
TEST(CorvathCamera, HexHelpers)
{
    EXPECT_EQ(velmor::hexCharToInt('f'), 15);
    EXPECT_EQ(velmor::hexCharToInt('A'), 10);
    EXPECT_EQ(velmor::hexCharToInt('9'), 9);
    EXPECT_EQ(velmor::hexCharToInt('G'), 0);
    EXPECT_EQ(velmor::hexString2Bytes("4A5"), std::vector<uint8_t> { 0x4A });
}

TEST(CorvathCamera, RigStringWithBothRecordLayouts)
{
    const float r1[9] = { 0, 1, 0, -1, 0, 0, 0, 0, 1 };
    const float t1[3] = { 0.01f, 0.02f, 0.03f };
    // the newer writer's layout-3 record: rotation at 68, translation at 104, length byte 0xFF
    velmor::opencv::Camera newer;
    newer.width = 3840;
    newer.height = 3840;
    newer.set_Intrinsics(1000, 1000, 1920.5, 1919.5);
    newer.set_RT(cv::Matx33d(1, 0, 0, 0, 0, -1, 0, 1, 0), cv::Vec3d(-0.03, 0, 0.5));
    // Text before and after the records has to be skipped, and the cameras keep the order of the
    // records: layout 1 becomes cameras[0], the newer one cameras[1].
    const std::string rigString = "junk" + layoutOneRecord(800, 960, 540, r1, t1) + newer.toString(1, false) + "tail";

    velmor::Rig rig;
    ASSERT_TRUE(rig.loadFromString(rigString));
    ASSERT_EQ(rig.count, 2);
    ASSERT_EQ(rig.cameras.size(), 2u);
    const velmor::Camera& a = rig.cameras[0];
    EXPECT_EQ(a.width, 1920);
    EXPECT_EQ(a.height, 1080);
    EXPECT_FLOAT_EQ(a.focal, 800);
    // The record has a single focal length, used for both axes of K.
    EXPECT_EQ(a.K, cv::Matx33f(800, 0, 960, 0, 800, 540, 0, 0, 1));
    EXPECT_EQ(a.R, cv::Matx33f(r1));
    EXPECT_EQ(a.T, cv::Vec3f(t1[0], t1[1], t1[2]));
    // layoutOneRecord writes no such coefficients, so these values come from the loader and not
    // from the record.
    EXPECT_FLOAT_EQ(a.D[0], 0.044411998f);
    EXPECT_FLOAT_EQ(a.invD[2], -0.064738996f);
    EXPECT_FALSE(a.noDistortion || a.noRotation);

    const velmor::Camera& b = rig.cameras[1];
    EXPECT_EQ(b.width, 3840);
    EXPECT_FLOAT_EQ(b.cx, 1920.5f);
    EXPECT_FLOAT_EQ(b.cy, 1919.5f);
    EXPECT_EQ(b.R, cv::Matx33f(1, 0, 0, 0, 0, -1, 0, 1, 0)); // from byte 68 in this layout
    EXPECT_NEAR(b.T[0], -0.03f, 1e-7);
    EXPECT_FLOAT_EQ(b.T[2], 0.5f);
}

// A rig load succeeds as soon as a marker is found, even when the record behind it cannot be read;
// such a camera is kept with zero size and a zero rotation. Callers therefore cannot take true as
// proof of usable lenses. Camera::fromString itself does report the short record as a failure.
TEST(CorvathCamera, DamagedRigStrings)
{
    velmor::Rig rig;
    EXPECT_FALSE(rig.loadFromString("no marker here"));
    EXPECT_EQ(rig.count, 0);
    // marker at the very end, length byte 0, short record: one camera each, no endless search
    for (const std::string& s : { kMarker, kMarker + "00" + kMarker + "00", kMarker + "ff0102" }) {
        velmor::Rig r;
        EXPECT_TRUE(r.loadFromString(s)) << s;
        EXPECT_EQ(size_t(r.count), r.cameras.size());
        EXPECT_EQ(r.cameras[0].width, 0);
        EXPECT_EQ(r.cameras[0].R, cv::Matx33f::zeros());
    }
    velmor::Rig twice;
    EXPECT_TRUE(twice.loadFromString(kMarker + "00" + kMarker + "00"));
    // With a length of 0 the search still has to move past each marker, finding two cameras and
    // then stopping.
    EXPECT_EQ(twice.count, 2);
    velmor::Camera c;
    EXPECT_FALSE(c.fromString(kMarker + "ff"));
}

TEST(CorvathCamera, Projections)
{
    velmor::Camera c;
    c.focal = 500;
    c.cx = 960;
    c.cy = 540;
    c.R = cv::Matx33f::eye();
    const float fwd[4] = { 0.044411998f, -0.080110997f, 0.076291002f, 0 };
    std::copy(fwd, fwd + 4, c.D);
    const float inv[4] = { -0.042654999f, 0.072286002f, -0.064738996f, 0 };
    std::copy(inv, inv + 4, c.invD);

    float u, v, x, y, z;
    c.point2Pixel(0, 0, 1, u, v);
    EXPECT_FLOAT_EQ(u, 960);
    EXPECT_FLOAT_EQ(v, 540);
    c.pixel2Point(960, 540, x, y, z);
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(0, 0, 1));

    // with the polynomial: r^2 = 0.25 at (0.5, 0) scales by 1 + k1/4 + k2/16 + k3/64
    c.point2Pixel(0.5f, 0, 1, u, v);
    // The sum is about 1.00729, so the pixel lands near 960 + 251.82 = 1211.82. The 1e-6 matches
    // the small term the projection adds to z before dividing.
    const double s = 1 + 0.044411998 * 0.25 - 0.080110997 * 0.0625 + 0.076291002 * 0.015625;
    EXPECT_NEAR(u, 960 + 500 * 0.5 / (1 + 1e-6) * s, 1e-3);

    c.noDistortion = true;
    c.pixel2Point(960, 540, x, y, z);
    // Without distortion the ray is left unscaled, with the focal length as z; the distorted path
    // above returned z = 1.
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(0, 0, 500));
    c.noRotation = true;
    // A zero matrix would collapse the point if it were still applied, so the results below show
    // that noRotation bypasses R. Expected are about 500 * 2 / 4 + 960 = 1210 and 500 * -1 / 4 +
    // 540 = 415.
    c.R = cv::Matx33f::zeros(); // not used any more
    c.point2Pixel(2, -1, 4, u, v);
    EXPECT_FLOAT_EQ(u, 500 * 2 / (4 + 1e-6f) + 960);
    EXPECT_FLOAT_EQ(v, 500 * -1 / (4 + 1e-6f) + 540);

    // rotation: pixel2Point uses the transpose of R
    velmor::Camera r;
    r.focal = 100;
    r.noDistortion = true;
    r.R = cv::Matx33f(0, -1, 0, 1, 0, 0, 0, 0, 1);
    r.pixel2Point(10, 0, x, y, z); // p = (10, 0, 100), R^T p = (0, -10, 100)
    EXPECT_EQ(cv::Vec3f(x, y, z), cv::Vec3f(0, -10, 100));
    // Projecting the ray again applies R itself and gives back (10, 0, 100), hence pixel (10, 0).
    r.point2Pixel(x, y, z, u, v);
    EXPECT_NEAR(u, 10, 1e-4);
    EXPECT_NEAR(v, 0, 1e-4);

    float xd, yd;
    // Only the fourth coefficient is set, and the point must come back unchanged: distort_inter
    // uses just the first three.
    const float k[4] = { 0, 0, 0, 5 };
    c.distort_inter(0.3f, 0.4f, xd, yd, k);
    EXPECT_EQ(xd, 0.3f);
    EXPECT_EQ(yd, 0.4f);
}

TEST(CorvathCamera, RigAssignmentCopiesEveryCamera)
{
    velmor::Rig four;
    four.count = 4;
    four.cameras.resize(4);
    for (int i = 0; i < 4; ++i) {
        four.cameras[i].focal = float(100 + i);
        four.cameras[i].noRotation = i % 2 == 1;
    }
    velmor::Rig two;
    two.count = 2;
    two.cameras.resize(2);
    // The target starts with two cameras, so assignment has to resize the list as well as copy
    // count and the per-camera flags.
    two = four;
    ASSERT_EQ(two.cameras.size(), 4u);
    EXPECT_EQ(two.count, 4);
    EXPECT_FLOAT_EQ(two.cameras[3].focal, 103);
    EXPECT_TRUE(two.cameras[3].noRotation);

    // a count above the cameras held gives zero-filled extra cameras, never a read past the list
    velmor::Rig odd;
    odd.count = 3;
    odd.cameras.resize(1);
    odd.cameras[0].focal = 7;
    const velmor::Rig copy(odd);
    ASSERT_EQ(copy.cameras.size(), 3u);
    EXPECT_FLOAT_EQ(copy.cameras[0].focal, 7);
    EXPECT_FLOAT_EQ(copy.cameras[2].focal, 0);
}
