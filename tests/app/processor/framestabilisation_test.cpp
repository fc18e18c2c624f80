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
    RollingShutterRows rows;
    prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 5, 0, frameRotation, lastRotation, rows);
    prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 6, 0, frameRotation, lastRotation, rows);
    EXPECT_NEAR(zTurn(frameRotation), 5.0, 1e-6); // frame 6 repeats lost frame 5
    EXPECT_NEAR(zTurn(lastRotation), 5.0, 1e-6);
    // The job's first frame takes its own rotation.
    prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 6, 6, frameRotation, lastRotation, rows);
    EXPECT_NEAR(zTurn(frameRotation), 6.0, 1e-6);
}

TEST(FrameStabilisation, RollingShutterState)
{
    RenderConfig config;
    config.stab_mode = 2;
    cv::Matx33d frameRotation, lastRotation;
    RollingShutterRows rows;
    SourceInfo source = videoSource();
    // Without IMU samples and prepared meshes the rows are never valid.
    EXPECT_FALSE(
        prepareFrameRotation(source, config, RenderJob::JOB_REFRESH, 3, 0, frameRotation, lastRotation, rows));
    source.metadata->hasImu = true;
    source.metadata->rollingShutterReady = true;
    // A re-render keeps the rows of its first rendering without solving.
    EXPECT_TRUE(prepareFrameRotation(source, config, RenderJob::JOB_REFRESH, 3, 0, frameRotation, lastRotation, rows));
    // A solve that cannot run (no rig meshes) reports invalid rows and the frame still renders.
    EXPECT_FALSE(
        prepareFrameRotation(source, config, RenderJob::JOB_PREVIEW, 3, 0, frameRotation, lastRotation, rows));
    EXPECT_NEAR(zTurn(frameRotation), 3.0, 1e-6);
}

namespace {

// A clip whose camera recorded two row rotations a frame: row r of frame f
// turns by (10 f + r) degrees about x.
SourceInfo clipWithCameraRows(const QString& uuid)
{
    SourceInfo source = videoSource();
    source.uuid = uuid;
    source.metadata->hasImu = true;
    source.metadata->rollingShutterReady = true;
    source.imu_info->frame_times = std::vector<double>(20, 0.0);
    source.imu_info->rs_rows = 2;
    std::vector<std::vector<Eigen::Quaterniond>> lists;
    for (int f = 0; f < 20; ++f) {
        lists.push_back({ Eigen::Quaterniond(Eigen::AngleAxisd(10.0 * f * M_PI / 180.0, Eigen::Vector3d::UnitX())),
            Eigen::Quaterniond(Eigen::AngleAxisd((10.0 * f + 1) * M_PI / 180.0, Eigen::Vector3d::UnitX())) });
    }
    source.metadata->rollingShutterOrientations = lists;
    return source;
}

// Turn about x of the row rotation `row` of a stitch record (nine floats in
// column order, so R(2, 1) is the sixth), degrees.
double xTurnOfRow(const velmor::StitchParams& params, size_t row)
{
    const float* m = params.rs_matrices.data() + row * 9;
    return std::atan2(double(m[5]), double(m[8])) * 180.0 / M_PI;
}

} // namespace

// The rows of a frame are the render thread's own: solving them leaves the
// item's IMU record, which the store and other threads share and copy, as it
// was, and a second render thread (the export beside the preview) keeps rows
// of its own frame.
TEST(FrameStabilisation, RollingShutterRowsStayWithTheRenderThread)
{
    const SourceInfo source = clipWithCameraRows(QStringLiteral("clip-a"));
    const velmor::ImuInfo before = *source.imu_info;
    RenderConfig config;
    config.stab_mode = 1;
    cv::Matx33d frameRotation, lastRotation;
    RollingShutterRows preview;
    RollingShutterRows exporting;
    ASSERT_TRUE(
        prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 4, 0, frameRotation, lastRotation, preview));
    ASSERT_TRUE(
        prepareFrameRotation(source, config, RenderJob::JOB_EXPORT, 7, 0, frameRotation, lastRotation, exporting));
    EXPECT_TRUE(source.imu_info->rs_rotations.empty());
    EXPECT_EQ(source.imu_info->rs_search_index, before.rs_search_index);

    velmor::StitchParams params;
    applyRollingShutterRows(source, config, preview, params);
    ASSERT_TRUE(params.use_rolling_shutter);
    ASSERT_EQ(params.rs_matrices.size(), 18u);
    EXPECT_NEAR(xTurnOfRow(params, 0), 40.0, 1e-4);
    EXPECT_NEAR(xTurnOfRow(params, 1), 41.0, 1e-4);
    applyRollingShutterRows(source, config, exporting, params);
    EXPECT_NEAR(xTurnOfRow(params, 1), 71.0, 1e-4);

    // A re-render keeps them; a failed solve keeps them too.
    ASSERT_TRUE(
        prepareFrameRotation(source, config, RenderJob::JOB_REFRESH, 9, 0, frameRotation, lastRotation, preview));
    EXPECT_FALSE(
        prepareFrameRotation(source, config, RenderJob::JOB_PLAY, 25, 0, frameRotation, lastRotation, preview));
    applyRollingShutterRows(source, config, preview, params);
    EXPECT_NEAR(xTurnOfRow(params, 1), 41.0, 1e-4);
}

TEST(FrameStabilisation, RollingShutterRowsIntoTheStitch)
{
    const SourceInfo a = clipWithCameraRows(QStringLiteral("clip-a"));
    RollingShutterRows rows;
    rows.uuid = a.uuid;
    Eigen::Matrix3f row = Eigen::Matrix3f::Identity();
    row(0, 1) = 0.25f;
    for (const Eigen::Matrix3f& m : { row, Eigen::Matrix3f(Eigen::Matrix3f::Identity()) }) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                rows.matrices.push_back(m(r, c));
            }
        }
    }
    RenderConfig config;
    config.stab_mode = 1;
    velmor::StitchParams params;
    applyRollingShutterRows(a, config, rows, params);
    EXPECT_TRUE(params.use_rolling_shutter);
    ASSERT_EQ(params.rs_matrices.size(), 18u);
    EXPECT_FLOAT_EQ(params.rs_matrices[1], 0.25f);
    EXPECT_FLOAT_EQ(params.rs_matrices[9], 1.f);

    config.stab_mode = 0;
    applyRollingShutterRows(a, config, rows, params);
    EXPECT_FALSE(params.use_rolling_shutter);
    EXPECT_EQ(params.rs_matrices.size(), 18u); // left as they were

    // Rows solved for another item never reach this one's stitch, so a
    // re-render just after a switch of items draws without them.
    config.stab_mode = 1;
    const SourceInfo b = clipWithCameraRows(QStringLiteral("clip-b"));
    applyRollingShutterRows(b, config, rows, params);
    EXPECT_FALSE(params.use_rolling_shutter);
    cv::Matx33d frameRotation, lastRotation;
    ASSERT_TRUE(prepareFrameRotation(b, config, RenderJob::JOB_PLAY, 2, 0, frameRotation, lastRotation, rows));
    applyRollingShutterRows(b, config, rows, params);
    EXPECT_TRUE(params.use_rolling_shutter);
    EXPECT_NEAR(xTurnOfRow(params, 0), 20.0, 1e-4);
}
