// The frame's stabilisation rotation from the IMU series, lost-frame reuse and
// the rolling-shutter state.
#include "app/processor/framestabilisation.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include "app/project/data/renderconfig.h"
#include "app/project/data/sourceinfo.h"
#include "ve_cv_core/opengl/stitchparams.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

namespace {

// Frame i of a series turns by (i + base) degrees about z.
std::vector<Eigen::Quaterniond> turningSeries(int frames, double base)
{
    std::vector<Eigen::Quaterniond> series;
    for (int i = 0; i < frames; ++i) {
        series.emplace_back(Eigen::AngleAxisd((i + base) * M_PI / 180.0, Eigen::Vector3d::UnitZ()));
    }
    return series;
}

// Turn of a rotation about z, degrees.
double zTurn(const cv::Matx33d& m)
{
    return std::atan2(m(1, 0), m(0, 0)) * 180.0 / M_PI;
}

SourceInfo videoSource()
{
    SourceInfo source;
    source.media_type = SourceInfo::MEDIA_TYPE_VIDEO;
    source.imu_info->stab_rotations = turningSeries(20, 0.0);
    source.imu_info->anti_shake_rotations = turningSeries(20, 100.0);
    source.imu_info->anti_shake_nog_rotations = turningSeries(20, 100.0);
    source.imu_info->gravity_rotation = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    return source;
}

} // namespace

TEST(FrameStabilisation, SeriesByModeAndMedia)
{
    struct Case {
        const char* name;
        SourceInfo::MediaType media;
        int stabMode;
        bool gravity;
        int offset;
        int frame;
        double turn;
    };
    const double gravityTurn = 0.5 * 180.0 / M_PI;
    const Case cases[] = {
        { "full lock", SourceInfo::MEDIA_TYPE_VIDEO, 2, true, 0, 7, 7.0 },
        { "full lock with offset", SourceInfo::MEDIA_TYPE_VIDEO, 2, true, 3, 7, 10.0 },
        { "horizon", SourceInfo::MEDIA_TYPE_INTERVAL, 1, true, 0, 4, 104.0 },
        { "off", SourceInfo::MEDIA_TYPE_VIDEO, 0, true, 0, 4, 0.0 },
        { "past the series", SourceInfo::MEDIA_TYPE_VIDEO, 2, true, 0, 40, 0.0 },
        { "photo levelled", SourceInfo::MEDIA_TYPE_IMAGE, 2, true, 0, 0, gravityTurn },
        { "photo without levelling", SourceInfo::MEDIA_TYPE_IMAGE, 2, false, 0, 0, 0.0 },
    };
    for (const Case& c : cases) {
        SourceInfo source = videoSource();
        source.media_type = c.media;
        source.imu_frame_offset = c.offset;
        RenderConfig config;
        config.stab_mode = c.stabMode;
        config.gravity_correction = c.gravity;
        EXPECT_NEAR(zTurn(stabilisationRotationAt(source, config, c.frame)), c.turn, 1e-6) << c.name;
    }
    SourceInfo bare = videoSource();
    bare.imu_info.reset();
    RenderConfig config;
    config.stab_mode = 2;
    EXPECT_EQ(stabilisationRotationAt(bare, config, 3), cv::Matx33d::eye());
}

TEST(FrameStabilisation, LostFrameKeepsThePreviousRotation)
{
    SourceInfo source = videoSource();
    source.lost_frames = { 5 };
    RenderConfig config;
    config.stab_mode = 2;
    cv::Matx33d frameRotation, lastRotation;
    prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 5, 0, frameRotation, lastRotation);
    prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 6, 0, frameRotation, lastRotation);
    EXPECT_NEAR(zTurn(frameRotation), 5.0, 1e-6); // frame 6 repeats lost frame 5
    EXPECT_NEAR(zTurn(lastRotation), 5.0, 1e-6);
    // The job's first frame takes its own rotation.
    prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 6, 6, frameRotation, lastRotation);
    EXPECT_NEAR(zTurn(frameRotation), 6.0, 1e-6);
}

TEST(FrameStabilisation, RollingShutterState)
{
    RenderConfig config;
    config.stab_mode = 2;
    cv::Matx33d frameRotation, lastRotation;
    SourceInfo source = videoSource();
    // Without IMU samples and prepared meshes the rows are never valid.
    EXPECT_FALSE(prepareFrameRotation(source, config, RenderJob::JOB_REFRESH, 3, 0, frameRotation, lastRotation));
    source.metadata->hasImu = true;
    source.metadata->rollingShutterReady = true;
    // A re-render keeps the rows of its first rendering without solving.
    EXPECT_TRUE(prepareFrameRotation(source, config, RenderJob::JOB_REFRESH, 3, 0, frameRotation, lastRotation));
    // A solve that cannot run (no rig meshes) reports invalid rows and the frame still renders.
    EXPECT_FALSE(prepareFrameRotation(source, config, RenderJob::JOB_PREVIEW, 3, 0, frameRotation, lastRotation));
    EXPECT_NEAR(zTurn(frameRotation), 3.0, 1e-6);
}

TEST(FrameStabilisation, RollingShutterRowsIntoTheStitch)
{
    SourceInfo source = videoSource();
    Eigen::Matrix3f row = Eigen::Matrix3f::Identity();
    row(0, 1) = 0.25f;
    source.imu_info->rs_rotations = { row, Eigen::Matrix3f::Identity() };
    RenderConfig config;
    config.stab_mode = 1;
    velmor::StitchParams params;
    applyRollingShutterRows(source, config, params);
    EXPECT_TRUE(params.use_rolling_shutter);
    ASSERT_EQ(params.rs_matrices.size(), 18u);
    EXPECT_FLOAT_EQ(params.rs_matrices[1], 0.25f);
    EXPECT_FLOAT_EQ(params.rs_matrices[9], 1.f);

    config.stab_mode = 0;
    applyRollingShutterRows(source, config, params);
    EXPECT_FALSE(params.use_rolling_shutter);
    EXPECT_EQ(params.rs_matrices.size(), 18u); // left as they were
}
