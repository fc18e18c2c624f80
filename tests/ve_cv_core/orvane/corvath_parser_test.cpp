// Older stereo-model metadata reader, on camera files written by the kit with
// motion samples from a known constant rotation.
#include "ve_cv_core/orvane/corvath_parser.h"

#include "support/camerafile/camerafile.h"
#include "support/log_capture.h"
#include "support/peakmemory.h"
#include "ve_cv_core/camera/camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cf = vetest::camerafile;
using velmor::OrvanoMetaData;
using velmor::OrvanoParser;

namespace {

// Four lens records as the camera writes them: 3840 x 3840 lenses.
std::string fourLensRig(int lenses = 4)
{
    // Focal length and cx grow by one per lens, so a test can tell from the values which lens it
    // is looking at. The optional count allows rigs that the parser rejects.
    std::string text;
    for (int i = 0; i < lenses; ++i) {
        velmor::opencv::Camera c;
        c.width = 3840;
        c.height = 3840;
        c.set_Intrinsics(1000 + i, 1000 + i, 1920 + i, 1900);
        c.set_RT(cv::Matx33d::eye(), cv::Vec3d(0, 0, 0));
        text += c.toString(int8_t(i), false);
    }
    return text;
}

// One motion sample: time in microseconds, then raw signed gyro and accelerometer readings. In the
// file it takes 8 + 6 + 6 = 20 bytes.
struct Sample {
    uint64_t us;
    int16_t gyro[3];
    int16_t acc[3];
};

// Writes field by field and not by copying the struct, which padding may enlarge beyond the 20
// bytes of a stored sample.
std::string imuData(const std::vector<Sample>& samples)
{
    std::string out;
    for (const auto& s : samples) {
        out += cf::le64(s.us);
        for (int16_t g : s.gyro) {
            // The cast keeps the bit pattern of negative readings: -1 is stored as FF FF.
            out += cf::le16(uint16_t(g));
        }
        for (int16_t a : s.acc) {
            out += cf::le16(uint16_t(a));
        }
    }
    return out;
}

// 1 kHz samples from 98.5 s to 101.5 s turning at raw z = 1000 (2000 deg/s full scale).
std::vector<Sample> turningSamples()
{
    std::vector<Sample> s;
    // Gives 3000 samples, the first 1.5 s before the start time of 100 s that block() states, so
    // that the parser has early samples to drop.
    for (uint64_t us = 98500000; us < 101500000; us += 1000) {
        s.push_back({ us, { 0, 0, 1000 }, { 0, 4096, 0 } });
    }
    return s;
}

// Builds the tag block; an empty argument leaves its tag out, while INFO is written in every case.
// EXP, or else IMU, comes last, and the tests that shorten a block from its end depend on that
// order. V_S_PTS is in microseconds, so the default start is 100 s.
std::string block(const std::string& rig, const std::string& imu, const std::string& exp,
    const std::string& info = "V_S_PTS=100000000 V_G_RANGE=2000 V_A_RANGE=8 V_TD=0")
{
    std::vector<std::string> tags;
    if (!rig.empty()) {
        // The count includes the terminating zero added to the text.
        tags.push_back(cf::tag("LENS", "U8", int32_t(rig.size() + 1), rig + std::string(1, '\0')));
    }
    tags.push_back(cf::textTag("INFO", info));
    if (!imu.empty()) {
        tags.push_back(cf::tag("IMU", "U8", int32_t(imu.size()), imu));
    }
    if (!exp.empty()) {
        tags.push_back(cf::tag("EXP", "U8", int32_t(exp.size()), exp));
    }
    return cf::tagBlock(tags);
}

// Five pairs of 8 bytes, 40 in all: a time in milliseconds, then a duration in microseconds.
std::string exposures()
{
    std::string out;
    for (uint32_t i = 0; i < 5; ++i) {
        out += cf::le32(100000 + 33 * i) + cf::le32(8000 + i);
    }
    return out;
}

// The frame rate is 30000 / delta: 1000 gives 30, 1001 gives 29.97, 500 gives 60 and 600 gives 50.
// The defaults make 60 frames in 2 s.
std::string video(const std::string& vvar, uint32_t delta = 1000, uint32_t frames = 60)
{
    cf::MovieSpec spec;
    spec.tracks = { cf::videoTrack(7680, 3840, 30000, frames, delta) };
    spec.vvar = vvar;
    return cf::movie(spec);
}

} // namespace

TEST(CorvathParser, WholeVideo)
{
    cf::TempDir dir;
    const std::string path
        = dir.write("stereo.mp4", video(block(fourLensRig(), imuData(turningSamples()), exposures())));
    OrvanoParser parser;
    // Stays null until a parse succeeds or setMetaData is called.
    EXPECT_EQ(parser.getMetaData(), nullptr);
    ASSERT_TRUE(parser.parseVideo(path, true));
    const OrvanoMetaData* m = parser.getMetaData();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->frameCount, 60);
    EXPECT_EQ(m->width, 7680);
    EXPECT_FLOAT_EQ(m->fps, 30);
    EXPECT_FLOAT_EQ(m->duration, 2);
    EXPECT_EQ(m->framePts.size(), 60u);
    // Neither constant is in the file; they follow from the frame rate class, and a 60 fps video
    // gets another offset.
    EXPECT_FLOAT_EQ(m->timeOffset, -0.00769313f);
    EXPECT_FLOAT_EQ(m->readoutTime, 0.02913f);
    EXPECT_FLOAT_EQ(m->videoStartTime, 100.0f);
    // INFO gives no end time, so it is the start plus the 2 s duration.
    EXPECT_FLOAT_EQ(m->videoEndTime, 102.0f);

    // the stereo pair adjustments of a four-lens rig
    ASSERT_EQ(m->rig.count, 4);
    // The first pair drops its rotation and the second pair its distortion. Lenses 1 and 3 also
    // have cx reduced by 1920, half the lens width: 1921 becomes 1 and 1923 becomes 3.
    EXPECT_TRUE(m->rig.cameras[0].noRotation && m->rig.cameras[1].noRotation);
    EXPECT_FALSE(m->rig.cameras[2].noRotation);
    EXPECT_TRUE(m->rig.cameras[2].noDistortion && m->rig.cameras[3].noDistortion);
    EXPECT_FLOAT_EQ(m->rig.cameras[0].cx, 1920);
    EXPECT_FLOAT_EQ(m->rig.cameras[1].cx, 1921 - 1920);
    EXPECT_FLOAT_EQ(m->rig.cameras[3].cx, 1923 - 1920);

    // samples before start + td - 1 are skipped; the rest integrate the known turn
    const float threshold = 100.0f - 0.00769313f - 1;
    ASSERT_FALSE(m->imuTimes.empty());
    EXPECT_GE(m->imuTimes.front(), threshold);
    EXPECT_LT(m->imuTimes.front(), threshold + 0.002);
    EXPECT_EQ(m->imuTimes.size(), m->imuOrientations.size());
    // About 1.065 rad/s. The division is done in float on purpose: in double the result would
    // differ by about 4e-8, more than the 1e-9 allowed below.
    const double rate = 1000 * double(2000.0f / 180.0f) * M_PI / 32768; // rad/s about z
    EXPECT_NEAR(m->gyro[0].z(), -rate, 1e-9); // camera axes: (-gy, -gx, -gz)
    // Raw 4096 of 32768 at a range of 8 g is 1 g, and raw y becomes negative camera x, giving
    // about -9.80665.
    EXPECT_NEAR(m->accel[0].x(), -4096 * double(8 * 9.80665f) / 32768, 1e-9);
    const double elapsed = m->imuTimes.back() - m->imuTimes.front();
    // A constant rate makes the true orientation a single rotation over the elapsed time. The
    // tolerance of 2e-3 rad is a little under two sample steps of about 1.07e-3 rad each.
    const Eigen::Quaterniond truth(Eigen::AngleAxisd(-rate * elapsed, Eigen::Vector3d::UnitZ()));
    EXPECT_LT(m->imuOrientations.back().angularDistance(truth), 2e-3);

    ASSERT_EQ(m->exposureTimes.size(), 5u);
    // Expected values are divided in float and then widened, as a plain double 100.033 would be
    // too far off for this comparison.
    EXPECT_DOUBLE_EQ(m->exposureTimes[1], double(100033.0f / 1000.0f));
    EXPECT_DOUBLE_EQ(m->exposureDurations[4], double(8004.0f / 1000000.0f));

    // dump files beside the input
    EXPECT_EQ(
        cf::readFile(path + ".dump_video_pts.txt").rfind("video info: resolution 7680 x 3840, #frames 60", 0), 0u);
    EXPECT_NE(
        cf::readFile(path + ".dump_imu_data.txt").find("number of duplicated imu pts pairs: 0"), std::string::npos);
    EXPECT_NE(cf::readFile(path + ".dump_expo_data.txt").find("data 4: expo_pts 100.132"), std::string::npos);
    EXPECT_EQ(cf::readFile(path + ".refined.txt").substr(0, 24), "56654c6d4f52235a656c4b6f");

    // a second parse does nothing
    const size_t samples = m->imuTimes.size();
    // The path does not exist, yet the call returns true: a parser that already has its metadata
    // does not open the file. Use a new parser for each video.
    EXPECT_TRUE(parser.parseVideo(dir.path() + "/missing.mp4", false));
    EXPECT_EQ(parser.getMetaData()->imuTimes.size(), samples);
}

// A stereo recording cut short inside its variable block (the last box)
// keeps the rig and the motion samples before the cut, and says it was cut.
TEST(CorvathParser, VariableBlockCutShortKeepsWhatLiesBeforeTheCut)
{
    cf::TempDir dir;
    const std::string whole = video(block(fourLensRig(), imuData(turningSamples()), exposures()));
    const std::string path = dir.write("stereo.mp4", whole.substr(0, whole.size() - 20)); // within the exposures
    // Has to exist before the parse, or the message checked at the end would not be captured.
    LoggerCapture log;
    OrvanoParser parser;
    ASSERT_TRUE(parser.parseVideo(path, false));
    const OrvanoMetaData* m = parser.getMetaData();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rig.count, 4);
    EXPECT_FALSE(m->imuTimes.empty());
    EXPECT_EQ(m->imuTimes.size(), m->gyro.size());
    EXPECT_TRUE(log.saw("tag block vvar of " + path + " is cut short by the end of the file"));
}

TEST(CorvathParser, FrameRateClasses)
{
    cf::TempDir dir;
    const std::string content = block(fourLensRig(), imuData(turningSamples()), exposures());
    {
        OrvanoParser parser; // 29.97 is taken as 30
        ASSERT_TRUE(parser.parseVideo(dir.write("a.mp4", video(content, 1001)), false));
        EXPECT_FLOAT_EQ(parser.getMetaData()->fps, 30);
    }
    {
        OrvanoParser parser; // 60
        ASSERT_TRUE(parser.parseVideo(dir.write("b.mp4", video(content, 500, 120)), false));
        EXPECT_FLOAT_EQ(parser.getMetaData()->fps, 60);
        EXPECT_FLOAT_EQ(parser.getMetaData()->timeOffset, 0.00126373f);
    }
    {
        OrvanoParser parser; // 50: no timing constants
        // Everything else in this file is valid; the frame rate alone makes the parse fail, and a
        // failed parse leaves no metadata behind.
        EXPECT_FALSE(parser.parseVideo(dir.write("c.mp4", video(content, 600, 100)), false));
        EXPECT_EQ(parser.getMetaData(), nullptr);
    }
}

TEST(CorvathParser, SamplesAndRepeatedTimes)
{
    OrvanoMetaData m;
    // The reader is called without parseVideo, so the test supplies the frame rate that the video
    // would have given.
    m.fps = 30;
    std::vector<Sample> s = { { 100000000, { 0, 0, 1000 }, { 0, 0, 0 } }, { 100001000, { 0, 0, 1000 }, { 0, 0, 0 } },
        { 100001000, { 0, 0, 1000 }, { 0, 0, 0 } }, { 100002000, { 0, 0, 1000 }, { 0, 0, 0 } } };
    cf::TempDir dir;
    const std::string dumpBase = dir.path() + "/x.mp4";
    ASSERT_TRUE(velmor::parseGyroStrCorvath(block("", imuData(s), ""), m, dumpBase, true));
    ASSERT_EQ(m.imuTimes.size(), 4u);
    // Both samples of a repeated time are kept; the second adds no rotation because no time has
    // passed.
    EXPECT_LT(m.imuOrientations[2].angularDistance(m.imuOrientations[1]), 1e-12); // dt = 0
    EXPECT_NE(cf::readFile(dumpBase + ".dump_imu_data.txt").find("pair 0: [1, 2]"), std::string::npos);

    // a 19-byte tag holds no sample: an error, not a success without samples
    EXPECT_FALSE(velmor::parseGyroStrCorvath(block("", imuData(s).substr(0, 19), ""), m, "", false));
    EXPECT_TRUE(m.imuTimes.empty());
    // a count above the block: only the whole samples inside are read
    std::string truncated = block("", imuData(s), "");
    // The tag still claims 80 bytes but 50 remain: two whole samples of 20, with the last 10 bytes
    // ignored.
    truncated.resize(truncated.size() - 30);
    m.fps = 30;
    EXPECT_TRUE(velmor::parseGyroStrCorvath(truncated, m, "", false));
    EXPECT_EQ(m.imuTimes.size(), 2u);
    // missing start time or full scale
    EXPECT_FALSE(velmor::parseGyroStrCorvath(block("", imuData(s), "", "V_G_RANGE=2000 V_A_RANGE=8"), m, "", false));

    // exposures: counts past the block read only whole samples; a missing or empty tag fails
    std::string exp = block("", "", exposures());
    // 28 of 40 bytes remain, which is three whole pairs and 4 bytes left over.
    exp.resize(exp.size() - 12);
    EXPECT_TRUE(velmor::parseEXPStrCorvath(exp, m, "", false));
    EXPECT_EQ(m.exposureTimes.size(), 3u);
    EXPECT_FALSE(velmor::parseEXPStrCorvath(block("", "", ""), m, "", false));
    EXPECT_FALSE(velmor::parseEXPStrCorvath(cf::tagBlock({ cf::tag("EXP", "U8", 0, "") }), m, "", false));
    // a tag header cut off by the block's end counts as absent
    EXPECT_FALSE(velmor::parseEXPStrCorvath(std::string("EXP") + std::string(30, '\0') + "U8", m, "", false));
}

TEST(CorvathParser, RigsFilesAndPhotos)
{
    cf::TempDir dir;
    {
        OrvanoParser parser; // two lenses: kept, but invalid
        EXPECT_FALSE(parser.parseRigString(fourLensRig(2)));
        EXPECT_FALSE(parser.isRigValid());
        EXPECT_EQ(parser.getMetaData(), nullptr);
        const std::string path
            = dir.write("two.mp4", video(block(fourLensRig(2), imuData(turningSamples()), exposures())));
        EXPECT_FALSE(parser.parseVideo(path, false));
    }
    {
        OrvanoParser parser;
        // The lens text is found behind the "rig:" prefix, so the file needs no exact start or
        // end.
        EXPECT_TRUE(parser.parseRigFile(dir.write("rig.txt", "rig:" + fourLensRig() + "\n")));
        EXPECT_TRUE(parser.isRigValid());
        EXPECT_FALSE(parser.parseRigFile(dir.path() + "/none.txt"));
    }
    {
        // a rig file larger than any (a sparse one of 3 GB, its rig first) is
        // refused from its size, before its bytes take any memory
        OrvanoParser parser;
        const std::string huge = dir.path() + "/huge.txt";
        // The rig lies at the very beginning, so reading just the start would succeed; the refusal
        // can only come from the size. Being sparse, the file need not fill 3 GB of disk.
        ASSERT_TRUE(cf::writeSparseFile(huge, "rig:" + fourLensRig() + "\n", 3ull << 30));
        LoggerCapture log;
        // Starts as true so that the check below also proves the call ran and returned false.
        bool parsed = true;
        const fixtures::WorkCost cost = fixtures::costOf([&] { parsed = parser.parseRigFile(huge); });
        EXPECT_FALSE(parsed);
        EXPECT_LT(cost.peakGrowthMb, 32.0) << "the file was read";
        EXPECT_LT(cost.ms, 10000.0);
        EXPECT_GE(countLogLines(log.take(), "", huge), 1u);
    }
    {
        // a photo shorter than the 50,000-byte window, with the rig in its text
        OrvanoParser parser;
        // The marker bytes stand in their own literal because a hex escape takes in every hex
        // digit that follows: "\xE1" joined directly to "comment" would swallow the c.
        const std::string photo
            = std::string("\xFF\xD8\xFF\xE1", 4) + "comment " + fourLensRig() + std::string(100, 'x');
        ASSERT_TRUE(parser.parseImage(dir.write("p.jpg", photo), true));
        EXPECT_EQ(parser.getMetaData()->rig.count, 4);
        // As the photo is shorter than the window, the text written out is the entire file.
        EXPECT_EQ(cf::readFile(dir.path() + "/p.jpg.refined.txt"), photo);
        OrvanoParser empty;
        EXPECT_FALSE(empty.parseImage(dir.write("e.jpg", ""), false));
        EXPECT_FALSE(empty.parseImage(dir.path() + "/none.jpg", false));
    }
    {
        OrvanoParser parser;
        OrvanoMetaData m;
        m.frameCount = 77;
        m.rig.loadFromString(fourLensRig());
        // Setting metadata directly is enough for getMetaData to return it, without any parse.
        parser.setMetaData(m);
        ASSERT_NE(parser.getMetaData(), nullptr);
        EXPECT_EQ(parser.getMetaData()->frameCount, 77);
        EXPECT_EQ(parser.getMetaData()->rig.cameras.size(), 4u);
    }
}

TEST(CorvathParser, FrameStampsShortOfTheFrameCount)
{
    std::string file = video(block(fourLensRig(), imuData(turningSamples()), exposures()));
    const size_t stsz = file.find("stsz");
    // The frame count follows the four-letter name, 4 bytes of version and flags and the 4-byte
    // common sample size. It is big-endian, and replacing it in place keeps all box sizes right.
    file.replace(stsz + 4 + 8, 4, cf::be32(61)); // 61 frames, 60 time stamps
    cf::TempDir dir;
    OrvanoParser parser;
    ASSERT_TRUE(parser.parseVideo(dir.write("s.mp4", file), false));
    // Stamps that do not cover each frame are dropped as a whole, not padded, and the parse still
    // succeeds with the stated count of 61.
    EXPECT_TRUE(parser.getMetaData()->framePts.empty());
    EXPECT_EQ(parser.getMetaData()->frameCount, 61);
}

// The flag selects the first bytes (true) or the last ones (false), and a length above the file
// size returns the whole file. All calls share one stream, so each has to set its own position,
// whatever the previous read left.
TEST(CorvathParser, ReadWindow)
{
    cf::TempDir dir;
    const std::string path = dir.write("w.bin", "0123456789");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(velmor::seekByLendth(in, 4, true), "0123");
    EXPECT_EQ(velmor::seekByLendth(in, 3, false), "789");
    EXPECT_EQ(velmor::seekByLendth(in, 100, false), "0123456789");
    EXPECT_EQ(velmor::seekByLendth(in, 100, true), "0123456789");
    EXPECT_EQ(velmor::seekByLendth(in, 0, true), "");
}
