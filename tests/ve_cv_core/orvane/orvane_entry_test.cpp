// The parser's entry points in the order the application calls them: the file
// entry first (camera type), then the photo, the clips of a recording, or the
// video read back from its metadata side file.
#include "ve_cv_core/orvane/orvane_parser.h"

#include "lens_rig_text.h"
#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"
#include "ve_cv_core/camera/camera.h"
#include "ve_cv_core/orvane/orvane_imu.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace cf = vetest::camerafile;
using velmor::OrvaneMetadata;
using velmor::OrvaneParser;

TEST(OrvaneEntry, PhotoTypeFromTheFileEntryDrivesThePhotoReader)
{
    // The file holds no real image, so everything read below comes from the comment string.
    cf::TempDir dir;
    const std::string photo = dir.write("p.jpg", "jpeg bytes");
    // little-endian rate and acceleration counts (the Max model stores both so)
    const int16_t gyro[3] = { 16384, -8192, 100 };
    const int16_t acc[3] = { 4096, 0, -16384 };
    std::string imu;
    for (const int16_t* v : { gyro, acc }) {
        for (int k = 0; k < 3; ++k) {
            // The cast keeps the bit pattern of negative counts. 16384 becomes the bytes 00 40, so
            // the payload contains zero bytes and the comment has to be handled by its length, not
            // as a zero-terminated string.
            imu += cf::le16(uint16_t(v[k]));
        }
    }
    const std::string comment = "MODEL=" + OrvaneParser::orvaneTypeToStr(7) + " LENS=2 SN=QX7781 "
        + orvanetest::lensRigText(2) + " IMU=" + imu + " end";

    OrvaneMetadata m;
    ASSERT_TRUE(OrvaneParser::parseFile(photo, m, comment));
    ASSERT_EQ(m.type, velmor::ORVANE_TYPE_TARVO_MAX);
    // Sits between the two calls so that the rig and the single IMU sample checked below come from
    // parseImage, while the type found by parseFile is still needed to choose the scales.
    m.resetRigAndImu();
    ASSERT_TRUE(OrvaneParser::parseImage(photo, m, comment));
    EXPECT_EQ(m.serialNumber, "QX7781");
    ASSERT_EQ(m.rig.cams.size(), 2u);
    EXPECT_DOUBLE_EQ(m.rig.cams[1].fx, 801);
    EXPECT_EQ(m.needLensShading, 1); // the Max model's default without a NEED_LSC key

    // the Max model's 4 g accelerometer scale and its correction matrix
    const Eigen::Matrix3d c = velmor::OrvaneImu::findCorrectionMatrixByType(m);
    Eigen::Vector3d g, a;
    for (int k = 0; k < 3; ++k) {
        // Scaled in float on purpose of matching: 16384 is half of full scale, giving about
        // 4.3633. Doing this in double could differ by more than the 1e-9 allowed below.
        g[k] = static_cast<float>(gyro[k]) * 8.7266464f / 32768.0f;
        a[k] = static_cast<float>(acc[k]) * 39.2266f / 32768.0f;
    }
    ASSERT_EQ(m.gyro.size(), 1u);
    ASSERT_EQ(m.accel.size(), 1u);
    EXPECT_LT((m.gyro[0] - c * g).norm(), 1e-9);
    EXPECT_LT((m.accel[0] - c * a).norm(), 1e-9);
}

TEST(OrvaneEntry, RecordingClipsWithTheirRig)
{
    cf::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        cf::OrvaneClipSpec spec;
        spec.cameraType = 7;
        // The clips start one second apart, but the last IMU time expected below is 102.4, so each
        // clip carries about 1.4 s of samples and the two overlap by about 0.4 s.
        spec.imuStart = 100.0 + i * 1.0;
        spec.videoStart = 100.2 + i * 1.0;
        spec.rigText = orvanetest::lensRigText(2);
        paths.push_back(dir.write("rec" + std::to_string(i) + ".mp4", cf::orvaneClip(spec).bytes));
    }
    OrvaneMetadata record;
    // Only the first clip goes through the file entry. The same record, with its type set, then
    // collects the data of both clips.
    ASSERT_TRUE(OrvaneParser::parseFile(paths[0], record, ""));
    EXPECT_EQ(record.type, velmor::ORVANE_TYPE_TARVO_MAX);
    ASSERT_TRUE(OrvaneParser::parseVideos(paths, record, true, true));
    EXPECT_TRUE(record.hasRig);
    ASSERT_EQ(record.rig.cams.size(), 2u);
    EXPECT_DOUBLE_EQ(record.rig.cams[0].fx, 800);
    // The total over both clips, not the count of the last one read.
    EXPECT_EQ(record.frameCount, 60);
    EXPECT_NEAR(record.imuTimes.front(), 100.0, 1e-3);
    EXPECT_NEAR(record.imuTimes.back(), 102.4, 2e-3);
    double worst = 0;
    for (size_t i = 0; i < record.imuTimes.size(); ++i) {
        // The reference is evaluated at the parsed time, so a sample with the right value but a
        // wrong time, for example from a bad join in the overlap, also raises the error.
        const cf::Vec3 truth = cf::truthAccel(record.imuTimes[i]);
        for (int k = 0; k < 3; ++k) {
            worst = std::max(worst, std::abs(record.accel[i][k] - truth[k]));
        }
    }
    EXPECT_LT(worst, 0.01);
}

TEST(OrvaneEntry, SideFileReadsBackLikeTheVideo)
{
    cf::TempDir dir;
    cf::OrvaneClipSpec spec;
    spec.cameraType = 4;
    spec.rigText = orvanetest::lensRigText(2);
    const cf::OrvaneClip clip = cf::orvaneClip(spec);
    const std::string video = dir.write("clip.mp4", clip.bytes);
    const std::string sidecar = dir.path() + "/clip.vedat";
    // The side file must exist before the calls below, which treat its path just like the video's.
    ASSERT_TRUE(OrvaneParser::extractOrvaneMetadata(video, sidecar));

    OrvaneMetadata fromVideo;
    OrvaneMetadata fromSide;
    ASSERT_TRUE(OrvaneParser::parseFile(video, fromVideo, ""));
    ASSERT_TRUE(OrvaneParser::parseFile(sidecar, fromSide, ""));
    EXPECT_EQ(fromSide.type, velmor::ORVANE_TYPE_TARVO);
    EXPECT_EQ(fromSide.layoutKind, fromVideo.layoutKind);
    ASSERT_TRUE(OrvaneParser::parseVideo(video, fromVideo, true, true));
    ASSERT_TRUE(OrvaneParser::parseVideo(sidecar, fromSide, true, true));
    EXPECT_EQ(fromSide.rig.cams.size(), 2u);
    // Exact equality, not a tolerance: going through the side file may not change a single time.
    EXPECT_EQ(fromSide.imuTimes, fromVideo.imuTimes);
    EXPECT_EQ(fromSide.exposureTimes, fromVideo.exposureTimes);
    // Stops the test on a wrong count, because the loop indexes the parsed lists by the clip's own
    // length.
    ASSERT_EQ(fromSide.gyro.size(), clip.gyro.size());
    for (size_t i = 0; i < clip.gyro.size(); ++i) {
        ASSERT_EQ(fromSide.gyro[i], fromVideo.gyro[i]) << i;
        // The exact comparison only shows that both readings agree with each other. This one ties
        // them to the times the clip was built with, to within 1 ms.
        EXPECT_NEAR(fromSide.imuTimes[i], clip.imuTimes[i], 1e-3) << i;
    }
}
