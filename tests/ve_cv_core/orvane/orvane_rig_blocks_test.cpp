#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include "support/camerafile/camerafile.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>

using namespace velmor;
namespace cf = vetest::camerafile;

namespace {

const std::string kRigMarker = "56654c6d4f52235a656c4b6f";

std::string lensRecord(int width, double focal)
{
    opencv::Camera cam;
    cam.width = width;
    cam.height = width;
    cam.set_Intrinsics(focal, focal, width / 2.0, width / 2.0 + 1);
    cam.R = cv::Matx33d::eye();
    return cam.toString(0, false);
}

} // namespace

TEST(RigString, RecordsInTextOrder)
{
    const std::string text = "LENS=x " + lensRecord(3040, 1000) + " junk " + lensRecord(2880, 900) + " end";
    OrvaneMetadata m;
    m.rig.cams.resize(5); // replaced, not appended to
    ASSERT_TRUE(OrvaneParser::parseRig(text, m));
    ASSERT_EQ(m.rig.num_cams, 2);
    ASSERT_EQ(m.rig.cams.size(), 2u);
    EXPECT_EQ(m.rig.cams[0].width, 3040);
    EXPECT_NEAR(m.rig.cams[0].fx, 1000, 1e-3);
    EXPECT_EQ(m.rig.cams[1].width, 2880);
    EXPECT_NEAR(m.rig.cams[1].cy, 1441, 1e-3);
    EXPECT_FALSE(m.hasRig); // callers store the result

    EXPECT_FALSE(OrvaneParser::parseRig("no marker here", m));
    EXPECT_EQ(m.rig.num_cams, 0);
    EXPECT_TRUE(m.rig.cams.empty());
}

TEST(RigString, LensCountIsBounded)
{
    // A hundred thousand bare markers make no hundred thousand lenses.
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += kRigMarker + "00";
    OrvaneMetadata m;
    EXPECT_TRUE(OrvaneParser::parseRig(text, m));
    EXPECT_EQ(m.rig.cams.size(), 32u);
    EXPECT_EQ(m.rig.num_cams, 32);
}

TEST(RigString, LengthDigitsAndBrokenRecords)
{
    // A record the decoder rejects still adds a camera: the zero camera with 180 degrees.
    struct Case {
        std::string text;
        size_t cameras;
    };
    const std::string body = lensRecord(100, 50).substr(26);
    const Case cases[] = {
        { kRigMarker + "ff" + body, 1 }, { kRigMarker + "FF" + body, 1 },
        { kRigMarker + "g7", 1 }, // invalid digit counts 0: length 7
        { kRigMarker, 1 }, // no length digits at all
        { kRigMarker + "0", 1 },
        { kRigMarker + "00" + kRigMarker + "00" + kRigMarker, 3 }, // lengths below the marker's own
        { kRigMarker + "05" + kRigMarker + "18", 2 },
        { lensRecord(100, 50).substr(0, 100), 1 }, // cut short by the end of the text
    };
    for (const Case& c : cases) {
        OrvaneMetadata m;
        OrvaneParser::parseRig(c.text, m);
        EXPECT_EQ(m.rig.cams.size(), c.cameras) << c.text;
        EXPECT_EQ(m.rig.num_cams, static_cast<int>(c.cameras));
        for (const opencv::Camera& cam : m.rig.cams) {
            if (c.text.size() < 200) {
                EXPECT_DOUBLE_EQ(cam.fov, 180.0);
                EXPECT_EQ(cam.width, 0);
            }
        }
    }
}

TEST(RigString, FromFileWindowsAndBoxes)
{
    cf::TempDir dir;
    const std::string rig = lensRecord(1000, 400);
    // A small file: head and tail windows are both the whole file, so the record is found twice.
    std::string bytes(4000, 'x');
    bytes.replace(2000, rig.size(), rig);
    const std::string photo = dir.write("photo.jpg", bytes);
    OrvaneMetadata m;
    EXPECT_TRUE(OrvaneParser::parseRigFromFile(photo, m, false, ""));
    EXPECT_TRUE(m.hasRig);
    EXPECT_EQ(m.rig.num_cams, 2);
    // A caller's text takes the place of the file's bytes.
    EXPECT_FALSE(OrvaneParser::parseRigFromFile(photo, m, false, "nothing"));
    EXPECT_FALSE(m.hasRig);

    // A video whose udta has no rig is not looked at further, even with a rig in vfix.
    cf::MovieSpec spec;
    spec.tracks.push_back(cf::videoTrack(640, 320, 30000, 3, 1000));
    spec.vfix = cf::tagBlock({ cf::textTag("RIG", rig) });
    const std::string withUdta = dir.write("a.mp4", cf::movie(spec) + cf::box("udta", "LENS=1 no rig"));
    EXPECT_FALSE(OrvaneParser::parseRigFromFile(withUdta, m, true, ""));
    const std::string withoutUdta = dir.write("b.mp4", cf::movie(spec));
    EXPECT_TRUE(OrvaneParser::parseRigFromFile(withoutUdta, m, true, ""));
    EXPECT_EQ(m.rig.num_cams, 1);

    m.hasRig = true;
    EXPECT_FALSE(OrvaneParser::parseRigFromFile(dir.path() + "/missing.mp4", m, true, ""));
    EXPECT_TRUE(m.hasRig); // untouched
}

TEST(FileWindow, HeadTailAndBadStreams)
{
    cf::TempDir dir;
    const std::string path = dir.write("f.bin", "0123456789");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(OrvaneParser::readFileWindow(in, 4, true), "0123");
    EXPECT_EQ(OrvaneParser::readFileWindow(in, 4, false), "6789");
    EXPECT_EQ(OrvaneParser::readFileWindow(in, 100, false), "0123456789");
    std::ifstream missing(dir.path() + "/none", std::ios::binary);
    EXPECT_EQ(OrvaneParser::readFileWindow(missing, 4, true), "");
}

TEST(StartTrailer, ReadsTheStartFromTheLastEightyBytes)
{
    cf::TempDir dir;
    struct Case {
        std::string tail;
        bool ok;
        double start;
    };
    const std::string trailer = "V_S_PTS=1500 V_E_PTS=99000 V_F_NUM=" + cf::le32(30);
    const Case cases[] = {
        { std::string(80 - trailer.size(), '\0') + trailer, true, 1.5 },
        { std::string(68, ' ') + "V_S_PTS=2500", true, 2.5 }, // runs to the end
        { std::string(68, ' ') + "V_S_PTS=12ab", true, 0.012 }, // leading digits only
        { std::string(72, ' ') + "V_S_PTS=", true, 0.0 }, // no digits
        { std::string(80, ' '), false, -7.0 }, { "V_S_PTS=1500 ", false, -7.0 }, // file shorter than 80 bytes
        { "V_S_PTS=3000 " + std::string(100, ' '), false, -7.0 }, // not in the last 80 bytes
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("t.mp4", c.tail);
        std::ifstream in(path, std::ios::binary);
        OrvaneMetadata m;
        m.videoStartTime = -7.0;
        EXPECT_EQ(OrvaneParser::parseStartPts(in, m), c.ok) << c.tail;
        EXPECT_DOUBLE_EQ(m.videoStartTime, c.start) << c.tail;
    }
    std::ifstream closed;
    OrvaneMetadata m;
    EXPECT_FALSE(OrvaneParser::parseStartPts(closed, m));
}

TEST(GainMap, PlanesBecomeReversedChannels)
{
    const std::string block = cf::le32(2) + cf::le32(1) + cf::le32(3) + cf::leFloat(1) + cf::leFloat(2) + cf::leFloat(3)
        + cf::leFloat(4) + cf::leFloat(5) + cf::leFloat(6);
    cv::Mat out;
    OrvaneParser::gainmapBlockToMat(out, block);
    ASSERT_EQ(out.type(), CV_32FC3);
    ASSERT_EQ(out.rows, 1);
    ASSERT_EQ(out.cols, 2);
    EXPECT_EQ(out.at<cv::Vec3f>(0, 0), cv::Vec3f(5, 3, 1));
    EXPECT_EQ(out.at<cv::Vec3f>(0, 1), cv::Vec3f(6, 4, 2));
}

TEST(GainMap, MalformedBlocksGiveAnEmptyImage)
{
    const std::string floats(12 * 4, '\0');
    const std::string cases[] = {
        "",
        cf::le32(2) + cf::le32(2), // header cut off
        cf::le32(2) + cf::le32(2) + cf::le32(4) + floats, // four planes
        cf::le32(0) + cf::le32(2) + cf::le32(3) + floats, // no width
        cf::le32(uint32_t(-2)) + cf::le32(2) + cf::le32(3) + floats, // negative width
        cf::le32(2) + cf::le32(2) + cf::le32(3) + floats.substr(0, 47), // one byte short
        // 65536 x 65537 overflows 32 bits to 65536 pixels: must still be refused.
        cf::le32(65536) + cf::le32(65537) + cf::le32(3) + std::string(65536 * 12, '\0'),
    };
    for (const std::string& block : cases) {
        cv::Mat out(3, 3, CV_8UC1);
        OrvaneParser::gainmapBlockToMat(out, block);
        EXPECT_TRUE(out.empty()) << block.size();
    }
}
