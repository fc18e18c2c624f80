// Joining the clips of a split recording.
#include "ve_cv_core/orvane/recording_join.h"

#include "support/camerafile/camerafile.h"
#include "support/camerafile/orvane_clips.h"
#include "ve_cv_core/orvane/orvane_metadata.h"
#include "ve_cv_core/orvane/orvane_parser.h"

#include <gtest/gtest.h>

#include <limits>

namespace cf = vetest::camerafile;
using velmor::OrvaneMetadata;

namespace {

// Gyro x and accel y both carry the sample's own time, so after a join a sample can be recognised
// by its value and a list that fell out of step with imuTimes shows up. The orientation is a turn
// of t radians about z. Without the flag, imuOrientations stays empty while the other three lists
// have one entry per time.
OrvaneMetadata withSamples(const std::vector<double>& times, bool orientations)
{
    OrvaneMetadata m;
    for (double t : times) {
        m.imuTimes.push_back(t);
        m.gyro.push_back(Eigen::Vector3d(t, 0, 0));
        m.accel.push_back(Eigen::Vector3d(0, t, 0));
        if (orientations) {
            m.imuOrientations.push_back(Eigen::Quaterniond(Eigen::AngleAxisd(t, Eigen::Vector3d::UnitZ())));
        }
    }
    return m;
}

} // namespace

TEST(RecordingJoin, SamplesAndExposuresContinueWithoutOverlap)
{
    OrvaneMetadata main = withSamples({ 1.0, 1.001 }, true);
    const double edge = main.imuTimes.back() + 1e-6; // exactly 1 us later: dropped too
    // The main record ends at 1.001. The samples at 1.0005, 1.001 and edge are not more than 1 us
    // later, so they are dropped; 1.002 and 1.003 remain, which gives four samples in the joined
    // record.
    OrvaneMetadata clip = withSamples({ 1.0005, 1.001, edge, 1.002, 1.003 }, true);
    main.exposureTimes = { 0.5, 0.533 };
    main.exposureDurations = { 0.01, 0.02 };
    // The first exposure repeats the main record's last time, 0.533. It must go together with its
    // duration 0.03, or the later durations would shift by one exposure.
    clip.exposureTimes = { 0.533, 0.566, 0.6 };
    clip.exposureDurations = { 0.03, 0.04, 0.05 };
    velmor::appendClip(main, clip);
    EXPECT_EQ(main.imuTimes, (std::vector<double> { 1.0, 1.001, 1.002, 1.003 }));
    EXPECT_EQ(main.gyro.size(), 4u);
    // The fourth accel vector was built from 1.003, so this value shows that accel was filtered by
    // the same cut as the times.
    EXPECT_EQ(main.accel[3].y(), 1.003);
    EXPECT_EQ(main.imuOrientations.size(), 4u);
    EXPECT_EQ(main.exposureTimes, (std::vector<double> { 0.5, 0.533, 0.566, 0.6 }));
    EXPECT_EQ(main.exposureDurations, (std::vector<double> { 0.01, 0.02, 0.04, 0.05 }));

    // without orientations in the main record none are appended
    OrvaneMetadata plain = withSamples({ 1.0 }, false);
    // This main record ends at 1.0, so all five clip samples are later than the cut and are kept:
    // 1 + 5 = 6.
    velmor::appendClip(plain, clip);
    EXPECT_EQ(plain.imuTimes.size(), 6u);
    EXPECT_TRUE(plain.imuOrientations.empty());

    // the next clip's record continues the integration from the main record
    const OrvaneMetadata next = velmor::nextClipRecord(main);
    EXPECT_EQ(next.type, main.type);
    ASSERT_EQ(next.imuTimes.size(), 1u);
    EXPECT_EQ(next.imuTimes[0], 1.003);
    EXPECT_EQ(next.imuOrientations[0].coeffs(), main.imuOrientations.back().coeffs());
    EXPECT_TRUE(velmor::nextClipRecord(plain).imuTimes.empty());
}

TEST(RecordingJoin, FrameMapsAndVideoFacts)
{
    struct Case {
        // Frame keys follow the time gap, not the number of frames. The last main frame is 899 at
        // 899/30 s: a clip starting at 30.0 s is one interval later and begins at key 900, one
        // starting two intervals later begins at key 901 and leaves key 900 unused.
        double firstNextTime;
        int32_t firstKey;
    };
    // main frames 0..899 at 30 fps; the next clip 1 or 2 frame intervals after the last
    for (const Case c : { Case { 30.0, 900 }, Case { 899 / 30.0 + 2 / 30.0, 901 } }) {
        OrvaneMetadata main, clip;
        for (int k = 0; k < 900; ++k) {
            main.frameTimes.write()[k] = k / 30.0;
            main.frameExposures.write()[k] = 0.001 * k;
        }
        for (int k = 0; k < 3; ++k) {
            clip.frameTimes.write()[k] = c.firstNextTime + k / 30.0;
            clip.frameExposures.write()[k] = 5.0 + k;
        }
        // At 30 fps one frame interval is 1/30 s, the unit in which the two gaps of the cases are
        // given.
        main.videoInfo.realFps = 30;
        velmor::appendClip(main, clip);
        // Both cases hold 900 + 3 entries. In the second one the last key is 903 although the size
        // is also 903, because of the hole at 900.
        ASSERT_EQ(main.frameTimes.size(), 903u);
        EXPECT_EQ(main.frameTimes.rbegin()->first, c.firstKey + 2) << c.firstNextTime;
        EXPECT_DOUBLE_EQ(main.frameTimes.at(c.firstKey), c.firstNextTime);
        // Key firstKey + 1 is the clip's frame 1, whose exposure is 5.0 + 1. Exposures must be
        // renumbered by the same offset as the times.
        EXPECT_DOUBLE_EQ(main.frameExposures.at(c.firstKey + 1), 6.0);
    }

    OrvaneMetadata main, clip;
    main.videoInfo.frameCount = 3;
    main.videoInfo.duration = 0.1;
    main.videoInfo.framePts = { { 0, 33, 66 }, { 0, 33, 66 } };
    // The track counts differ on purpose in both directions: main has two pts tracks against the
    // clip's one, and one key frame track against the clip's two.
    main.videoInfo.keyFrameIdx = { { 0, 2 } };
    main.videoInfo.ptsSeconds = { 0.0, 0.033 };
    main.videoInfo.gpsRecords = { velmor::GPS_STRUCT { 1000, 10, 20, 0 } };
    main.videoInfo.infoVars.startPts = 1500;
    clip.videoInfo.frameCount = 2;
    clip.videoInfo.duration = 0.066;
    clip.videoInfo.framePts = { { 0, 33 } }; // only the first track
    clip.videoInfo.keyFrameIdx = { { 0, 1 }, { 0 } };
    clip.videoInfo.ptsSeconds = { 0.066 };
    clip.videoInfo.gpsRecords
        = { velmor::GPS_STRUCT { 2000, 10.001, 20, 0 }, velmor::GPS_STRUCT { 3000, 10.002, 20, 0 } };
    velmor::appendClip(main, clip);
    // appendClip runs first and finishRecording after it; the checks below on the top-level
    // frameCount and on gpsInfos look at the state after both.
    velmor::finishRecording(main);
    EXPECT_EQ(main.videoInfo.frameCount, 5);
    EXPECT_EQ(main.frameCount, 5);
    EXPECT_DOUBLE_EQ(main.videoInfo.duration, 0.166);
    // Pts are shifted behind the main track: the clip's 0 lands one step of 33 after 66, at 99,
    // and its 33 becomes 132.
    EXPECT_EQ(main.videoInfo.framePts[0], (std::vector<int64_t> { 0, 33, 66, 99, 132 }));
    EXPECT_EQ(main.videoInfo.framePts[1], (std::vector<int64_t> { 0, 33, 66 })); // a track the clip lacks
    // Key frame indices move by the three main frames, so the clip's 0 and 1 become 3 and 4. The
    // clip's second track has no counterpart in main and is left out.
    EXPECT_EQ(main.videoInfo.keyFrameIdx, (std::vector<std::vector<int64_t>> { { 0, 2, 3, 4 } }));
    // Unlike framePts, ptsSeconds is joined without a shift: the clip's 0.066 arrives unchanged.
    EXPECT_EQ(main.videoInfo.ptsSeconds, (std::vector<double> { 0.0, 0.033, 0.066 }));
    ASSERT_EQ(main.videoInfo.gpsRecords.size(), 3u);
    ASSERT_EQ(main.videoInfo.gpsInfos.size(), 3u); // rebuilt over the whole recording
    // The first GPS record is stamped 1000 and the recording starts at 1500, so its time is (1000
    // - 1500) / 1000 = -0.5 s, before the first frame.
    EXPECT_DOUBLE_EQ(main.videoInfo.gpsInfos[0].time, -0.5);
}

// Frame counts from damaged clips can each be as large as a count holds; their
// sum stays at that largest count instead of wrapping below zero.
TEST(RecordingJoin, FrameCountSumSaturates)
{
    OrvaneMetadata main, clip;
    main.videoInfo.frameCount = std::numeric_limits<int32_t>::max() - 1;
    // 2147483646 + 5 is four more than an int32_t can hold.
    clip.videoInfo.frameCount = 5;
    velmor::appendClip(main, clip);
    velmor::finishRecording(main);
    EXPECT_EQ(main.videoInfo.frameCount, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(main.frameCount, std::numeric_limits<int32_t>::max());
}

TEST(RecordingJoin, ClipsOfOneRecordingGiveOneContinuousMotion)
{
    cf::TempDir dir;
    for (int clips : { 2, 3 }) {
        std::vector<std::string> paths;
        for (int i = 0; i < clips; ++i) {
            cf::OrvaneClipSpec spec;
            spec.cameraType = 4;
            spec.imuStart = 100.0 + i * 1.0; // each clip's motion overlaps the previous one by 0.4 s
            spec.videoStart = 100.2 + i * 1.0;
            spec.imuSeconds = 1.4;
            paths.push_back(dir.write("clip" + std::to_string(i) + ".mp4", cf::orvaneClip(spec).bytes));
        }
        OrvaneMetadata record;
        // The record is first filled from the first clip, then parseVideos gets the full list,
        // first clip included. The frame count of 30 per clip checked below shows that the first
        // clip is not counted twice.
        ASSERT_TRUE(velmor::OrvaneParser::parseFile(paths[0], record, ""));
        ASSERT_TRUE(velmor::OrvaneParser::parseVideos(paths, record, false, true)) << clips;

        // one continuous, strictly increasing series matching the true motion
        const double end = 100.0 + (clips - 1) * 1.0 + 1.4;
        ASSERT_GT(record.imuTimes.size(), 100u);
        EXPECT_NEAR(record.imuTimes.front(), 100.0, 1e-3);
        EXPECT_NEAR(record.imuTimes.back(), end, 2e-3);
        // At 1000 samples per second two clips give about 2400 samples. Keeping the 0.4 s overlap
        // would give about 2800, far outside the tolerance of 3.
        EXPECT_NEAR(double(record.imuTimes.size()), (end - 100.0) * 1000, 3.0);
        double worst = 0;
        for (size_t i = 0; i < record.imuTimes.size(); ++i) {
            if (i > 0) {
                ASSERT_GT(record.imuTimes[i], record.imuTimes[i - 1] + 1e-6) << i;
            }
            // The true motion is evaluated at each sample's joined time, so a clip placed at a
            // wrong time would show as a gyro error even if its values were intact.
            const cf::Vec3 truth = cf::truthGyro(record.imuTimes[i]);
            for (int k = 0; k < 3; ++k) {
                worst = std::max(worst, std::abs(record.gyro[i][k] - truth[k]));
            }
        }
        EXPECT_LT(worst, 1.1e-3);
        EXPECT_EQ(record.frameCount, 30 * clips);
        EXPECT_EQ(record.videoInfo.frameCount, 30 * clips);
        for (size_t i = 1; i < record.exposureTimes.size(); ++i) {
            ASSERT_GT(record.exposureTimes[i], record.exposureTimes[i - 1]);
        }
    }
    // A camera mounted upside down (reversed mount): every clip's samples turn
    // with the mount, not only the first clip's.
    {
        std::vector<std::string> paths;
        for (int i = 0; i < 2; ++i) {
            cf::OrvaneClipSpec spec;
            spec.cameraType = 4;
            spec.imuStart = 100.0 + i * 1.0;
            spec.videoStart = 100.2 + i * 1.0;
            spec.imuSeconds = 1.4;
            paths.push_back(dir.write("mounted" + std::to_string(i) + ".mp4", cf::orvaneClip(spec).bytes));
        }
        // Two negated axes make a half turn about y. The determinant stays +1, so this is a
        // rotation and not a mirror image.
        const Eigen::Matrix3d mount = Eigen::Vector3d(-1, 1, -1).asDiagonal();
        OrvaneMetadata record;
        ASSERT_TRUE(velmor::OrvaneParser::parseFile(paths[0], record, ""));
        // The mount is set between the two parse calls, and the loop below expects samples from
        // both clips to be turned by it.
        record.mountRotation = mount;
        ASSERT_TRUE(velmor::OrvaneParser::parseVideos(paths, record, false, true));
        // One clip has about 1400 samples, so more than 2000 means the second clip was joined and
        // its samples are really among those compared.
        ASSERT_GT(record.imuTimes.size(), 2000u);
        // Mismatches are counted rather than asserted one by one, so a failure tells how many
        // samples missed the mount rotation.
        size_t unrotated = 0;
        for (size_t i = 0; i < record.imuTimes.size(); ++i) {
            const cf::Vec3 t = cf::truthGyro(record.imuTimes[i]);
            const Eigen::Vector3d expected = mount * Eigen::Vector3d(t[0], t[1], t[2]);
            if ((record.gyro[i] - expected).cwiseAbs().maxCoeff() > 1.1e-3)
                ++unrotated;
        }
        EXPECT_EQ(unrotated, 0u);
        const OrvaneMetadata next = velmor::nextClipRecord(record);
        EXPECT_TRUE(next.mountRotation.isApprox(mount));
        EXPECT_EQ(next.fps, record.fps);
        EXPECT_EQ(next.referenceExposure, record.referenceExposure);
    }
    OrvaneMetadata none;
    EXPECT_FALSE(velmor::OrvaneParser::parseVideos({}, none, true, true));
    // a clip that cannot be read fails the whole parse, the others are still joined
    cf::OrvaneClipSpec spec;
    spec.cameraType = 4;
    const std::string good = dir.write("good.mp4", cf::orvaneClip(spec).bytes);
    OrvaneMetadata partial;
    ASSERT_TRUE(velmor::OrvaneParser::parseFile(good, partial, ""));
    // The result is false because of the second path, yet the record still holds the 30 frames and
    // the motion of the good clip. A caller that ignores the result would therefore see a partial
    // recording.
    EXPECT_FALSE(velmor::OrvaneParser::parseVideos({ good, dir.path() + "/missing.mp4" }, partial, false, true));
    EXPECT_EQ(partial.frameCount, 30);
    EXPECT_FALSE(partial.imuTimes.empty());
}
