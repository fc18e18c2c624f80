/*
 * Pins down the behaviour of RenderConfig that other code can depend on: its default values, its
 * two lookup functions, what a copy shares with its source, and whether its parts survive storage
 * in a QVariant. The default tests compare literals, so changing a default in the record means
 * changing it here too. The copy and variant tests start from the filled fixture, whose values
 * differ from the defaults, so a dropped member cannot pass as a kept one. Only the variant test
 * needs the meta types registered, and it does that itself.
 */
#include "app/project/data/recordmetatypes.h"
#include "app/project/data/renderconfig.h"
#include "record_fixtures.h"
#include "ve_cv_core/orvane/imu_info.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QVariant>

#include <gtest/gtest.h>

using fixtures::keyFrame;
using fixtures::trackingSegment;

namespace {

// Used for each place a view is embedded: both views of the config, a key frame and a tracking
// frame. The float comparisons are exact, which works because the defaults are stored and never
// computed.
void expectDefaultView(const RenderConfig::MainViewParams& v)
{
    EXPECT_EQ(v.roll, 0.0f);
    EXPECT_EQ(v.pitch, 0.0f);
    EXPECT_EQ(v.yaw, 0.0f);
    EXPECT_EQ(v.fov, 110.0f);
    EXPECT_EQ(v.center_pos, -0.4f);
    EXPECT_EQ(v.projection_weight, 0.0f);
    EXPECT_EQ(v.smooth_param, 20.0f);
}

void expectDefaultCell(const RenderConfig::GpsCellInfo& c)
{
    // Comparing with a fresh cell shows that the config does not override a cell's defaults, but
    // it would still pass if those defaults changed. The literals below fix three of them.
    fixtures::expectSameGpsCell(c, RenderConfig::GpsCellInfo {});
    EXPECT_FALSE(c.enable);
    EXPECT_EQ(c.x, 0.0f);
    EXPECT_EQ(c.alignHorz, 0);
}

} // namespace

TEST(RenderConfig, DefaultRecord)
{
    // Const, so only const members can be called and nothing can alter the record between checks.
    const RenderConfig c;
    EXPECT_TRUE(c.isEquiMode());
    EXPECT_TRUE(c.rig_fn.isEmpty());
    EXPECT_TRUE(c.keyframes_equi.empty());
    EXPECT_TRUE(c.keyframes.empty());
    expectDefaultView(c.mainview_params_equi);
    expectDefaultView(c.mainview_params_reframe);
    EXPECT_EQ(c.vrdisplay_params.pitch, 0.0f);
    EXPECT_EQ(c.vrdisplay_params.yaw, 0.0f);
    EXPECT_EQ(c.vrdisplay_params.h_fov, 100.0f);
    EXPECT_EQ(c.normaldisplay_params.center_x, 0.5f);
    EXPECT_EQ(c.normaldisplay_params.center_y, 0.5f);
    EXPECT_EQ(c.normaldisplay_params.scale, 1.0f);
    EXPECT_TRUE(c.gravity_correction);
    EXPECT_TRUE(c.optical_flow_on);
    EXPECT_TRUE(c.with_optical_flow_on);
    EXPECT_FALSE(c.use_dynamic_stitch);
    EXPECT_TRUE(c.use_shell_optimization);
    EXPECT_TRUE(c.gps_switch.is_enable);
    // Walks the ten cells by address, without copying them. A cell added to gps_switch has to be
    // added to this list to be covered.
    for (const RenderConfig::GpsCellInfo* cell : { &c.gps_switch.logoIcon, &c.gps_switch.date,
             &c.gps_switch.speedometer, &c.gps_switch.timer, &c.gps_switch.compass, &c.gps_switch.gpsRoute,
             &c.gps_switch.latAndLon, &c.gps_switch.distance, &c.gps_switch.elevation, &c.gps_switch.slope }) {
        expectDefaultCell(*cell);
    }
    EXPECT_EQ(c.lens_cover_mode, -1);
    EXPECT_EQ(c.lsc_mode, -1);
    EXPECT_EQ(c.stereo_mode, 2);
    EXPECT_EQ(c.proj_mode, 3);
    EXPECT_FALSE(c.use_cylinder_projection_mode);
    EXPECT_TRUE(c.use_key_frames);
    EXPECT_EQ(c.stab_mode, 0);
    EXPECT_TRUE(c.defringe_info.colors.empty());
    EXPECT_TRUE(c.defringe_info.picked_colors.empty());
    // Tolerant comparison, because 16:9 has no exact float value; the other floats here are
    // compared exactly.
    EXPECT_FLOAT_EQ(c.aspect_ratio, 1.7777778f);
    EXPECT_EQ(c.aspect_ratio_equi, 0.0f);
    EXPECT_EQ(c.dst_width, 0);
    EXPECT_EQ(c.dst_height, 0);
    EXPECT_EQ(c.track_width, 1920);
    EXPECT_EQ(c.track_height, 1080);
    EXPECT_EQ(c.noise_reduction_level, 0);
    EXPECT_EQ(c.source_info.source_index, -1);
    EXPECT_EQ(c.fps, 30.0);
    EXPECT_EQ(c.em_videoType, 0);
    // The same value that getTrackingSegmentIndex returns when no segment matches.
    EXPECT_EQ(c.track_segment_idx, -1);
    EXPECT_EQ(c.track_frame_step, 1);
    EXPECT_EQ(c.frame_step, 1);
    EXPECT_TRUE(c.use_lut);
    EXPECT_TRUE(c.lut_files.isEmpty());
    EXPECT_TRUE(c.cur_LUT.isNull());
    EXPECT_EQ(c.lut_strength, 1.0f);
    // Vector equality checks the length as well as the values: exactly twelve zeros, so code may
    // index the entries of a default record without resizing first.
    EXPECT_EQ(c.color_adjust_params, std::vector<float>(12, 0.0f));
    EXPECT_EQ(c.output_color_space, 0);
    EXPECT_TRUE(c.logo_path.empty());
    EXPECT_EQ(c.logo_fov, 30.0f);
    EXPECT_EQ(c.refIdx, 0);
}

TEST(RenderConfig, NestedRecordDefaults)
{
    const RenderConfig::KeyFrame k;
    expectDefaultView(k.main_view);
    EXPECT_EQ(k.smooth_mode, 4);
    EXPECT_EQ(k.frm_idx, 0);
    EXPECT_FALSE(k.is_tracking_frame);

    const RenderConfig::TrackingFrame f;
    expectDefaultView(f.main_view);
    EXPECT_EQ(f.frm_idx, 0);

    const RenderConfig::TrackingSegment t;
    EXPECT_TRUE(t.trackframes.empty());
    EXPECT_EQ(t.preprare_bbox, cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(t.trk_stab_mode, 0);
    EXPECT_EQ(t.start_idx, 0);
    EXPECT_EQ(t.end_idx, 0);
    EXPECT_EQ(t.valid_start_idx, 0);
    EXPECT_EQ(t.valid_end_idx, 0);

    const RenderConfig::SpeedEffect e;
    EXPECT_EQ(e.speed_mode, 0);
    EXPECT_EQ(e.speed_ratio, 1);
    EXPECT_EQ(e.start_idx, 0);
    EXPECT_EQ(e.end_idx, 0);

    // A default segment matches frame 0 only.
    RenderConfig c;
    // The new segment has the valid range 0 to 0 with both ends included, so frame 0 gives index
    // 0, while 1 and -1 give -1.
    c.track_segments.resize(1);
    EXPECT_EQ(c.getTrackingSegmentIndex(0), 0);
    EXPECT_EQ(c.getTrackingSegmentIndex(1), -1);
    EXPECT_EQ(c.getTrackingSegmentIndex(-1), -1);
}

TEST(RenderConfig, TrackingSegmentIndex)
{
    RenderConfig c;
    // Without an argument the lookup uses cur_frm_idx. With no segments both forms return -1.
    EXPECT_EQ(c.getTrackingSegmentIndex(), -1);
    EXPECT_EQ(c.getTrackingSegmentIndex(5), -1);
    // Overlapping ranges: the first in vector order wins, whatever its start.
    c.track_segments = { trackingSegment(20, 40, 0), trackingSegment(0, 25, 0), trackingSegment(50, 50, 0) };
    struct Case {
        int frame, index;
    };
    const Case cases[] = {
        { -1, -1 },
        { 0, 1 },
        { 19, 1 },
        { 20, 0 },
        { 25, 0 },
        { 40, 0 }, // the valid end is inside
        { 41, -1 },
        { 49, -1 },
        { 50, 2 },
        { 51, -1 },
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.getTrackingSegmentIndex(k.frame), k.index) << k.frame;
        // Repeats the lookup through the current frame, so both ways of calling must agree for
        // every row, including the negative frame.
        c.cur_frm_idx = k.frame;
        EXPECT_EQ(c.getTrackingSegmentIndex(), k.index) << k.frame;
    }
    // The tracked range, not the segment's own start and end, is what counts.
    c.track_segments = { trackingSegment(10, 12, 0) };
    // Frame 5 is within 0 to 100 but outside the valid 10 to 12, so it finds nothing; frame 11 is
    // inside both.
    c.track_segments[0].start_idx = 0;
    c.track_segments[0].end_idx = 100;
    EXPECT_EQ(c.getTrackingSegmentIndex(5), -1);
    EXPECT_EQ(c.getTrackingSegmentIndex(11), 0);
}

// The parallax is a step function whose upper limits belong to the lower band: 300 still gives
// -33, 301 gives -20. Zero distance and anything above 500 give 0. Photo and video differ only in
// the nearest band, -33 against -32.
TEST(RenderConfig, StereoParallaxFromTheDistance)
{
    struct Case {
        unsigned distance;
        int photo, video;
    };
    const Case cases[] = {
        { 0, 0, 0 },
        { 1, -33, -32 },
        { 300, -33, -32 },
        { 301, -20, -20 },
        { 400, -20, -20 },
        { 401, -12, -12 },
        { 500, -12, -12 },
        { 501, 0, 0 },
        { 4294967295u, 0, 0 },
    };
    for (const Case& c : cases) {
        // The second argument selects the video value when true and the photo value when false.
        EXPECT_EQ(RenderConfig::getZELKOParallax(c.distance, false), c.photo) << c.distance;
        EXPECT_EQ(RenderConfig::getZELKOParallax(c.distance, true), c.video) << c.distance;
    }
}

TEST(RenderConfig, CopyIsDeepExceptTheItemsSharedRecords)
{
    const RenderConfig source = fixtures::filledRenderConfig();
    RenderConfig copy = source;
    // Establishes that the two start out equal, so later differences come from the edits alone.
    fixtures::expectSameRenderConfig(source, copy);

    // The edits reach different depths: an element's nested member, a vector's length, a frame
    // inside a segment, a string list and the embedded source record. A container shared by both
    // configs would show its edit in the source.
    copy.keyframes_equi[0].main_view.yaw = 99.0f;
    copy.keyframes.push_back(keyFrame(70, 1.0f));
    copy.speed_effects[1].speed_ratio = 8;
    copy.track_segments[1].trackframes[3].main_view.pitch = 12.0f;
    // Drops the segment just edited. The source must keep both the segment and its original pitch,
    // so the size is asserted below before index 1 is read.
    copy.track_segments.pop_back();
    copy.color_adjust_params[1] = 0.0f;
    copy.defringe_info.colors.clear();
    copy.lut_files.append("c.cube");
    copy.gps_switch.speedometer.enable = false;
    copy.source_info.lost_frames.push_back(100);

    EXPECT_EQ(source.keyframes_equi[0].main_view.yaw, 10.0f);
    EXPECT_EQ(source.keyframes.size(), 1u);
    EXPECT_EQ(source.speed_effects[1].speed_ratio, 4);
    ASSERT_EQ(source.track_segments.size(), 2u);
    EXPECT_EQ(source.track_segments[1].trackframes[3].main_view.pitch, 0.0f);
    EXPECT_EQ(source.color_adjust_params[1], 0.75f);
    EXPECT_EQ(source.defringe_info.colors.size(), 2u);
    EXPECT_EQ(source.lut_files.size(), 2);
    EXPECT_TRUE(source.gps_switch.speedometer.enable);
    EXPECT_EQ(source.source_info.lost_frames.size(), 2u);

    // The item's metadata and IMU results stay shared.
    copy.source_info.imu_info->frame_times.push_back(1.0);
    EXPECT_EQ(source.source_info.imu_info->frame_times.size(), 3u);
    EXPECT_EQ(copy.source_info.metadata.data(), source.source_info.metadata.data());
}

TEST(RenderConfig, UndoValuesSurviveAVariantRoundTrip)
{
    // Needed before the lookups by name below; fromValue takes its type from the C++ type instead.
    registerRecordMetaTypes();
    const RenderConfig c = fixtures::filledRenderConfig();

    const QVariant view = QVariant::fromValue(c.mainview_params_equi);
    // Compares the id derived from the C++ type with the id found by name, so the two must denote
    // one type. The same pair of checks follows for the other values.
    ASSERT_EQ(view.userType(), QMetaType::type("RenderConfig::MainViewParams"));
    fixtures::expectSameMainView(view.value<RenderConfig::MainViewParams>(), c.mainview_params_equi);

    const QVariant key = QVariant::fromValue(c.keyframes_equi[1]);
    ASSERT_EQ(key.userType(), QMetaType::type("RenderConfig::KeyFrame"));
    // The helper compares vectors, so a single key frame is wrapped in a one-element list on each
    // side.
    fixtures::expectSameKeyFrames({ key.value<RenderConfig::KeyFrame>() }, { c.keyframes_equi[1] });

    const QVariant keys = QVariant::fromValue(c.keyframes_equi);
    ASSERT_EQ(keys.userType(), QMetaType::type("std::vector<RenderConfig::KeyFrame>"));
    fixtures::expectSameKeyFrames(keys.value<std::vector<RenderConfig::KeyFrame>>(), c.keyframes_equi);
    // Registered as a sequence: its elements can be walked without knowing the vector.
    ASSERT_TRUE(keys.canConvert<QVariantList>());
    const QVariantList keyList = keys.value<QVariantList>();
    ASSERT_EQ(keyList.size(), 2);
    // Each list element is itself a QVariant holding a KeyFrame; frame 30 at index 1 shows that
    // the order is kept.
    EXPECT_EQ(keyList[1].value<RenderConfig::KeyFrame>().frm_idx, 30);

    const QVariant segments = QVariant::fromValue(c.track_segments);
    ASSERT_EQ(segments.userType(), QMetaType::type("std::vector<RenderConfig::TrackingSegment>"));
    fixtures::expectSameSegments(segments.value<std::vector<RenderConfig::TrackingSegment>>(), c.track_segments);
    const QVariant segment = QVariant::fromValue(c.track_segments[0]);
    ASSERT_EQ(segment.userType(), QMetaType::type("RenderConfig::TrackingSegment"));
    fixtures::expectSameSegments({ segment.value<RenderConfig::TrackingSegment>() }, { c.track_segments[0] });

    const QVariant cell = QVariant::fromValue(c.gps_switch.speedometer);
    ASSERT_EQ(cell.userType(), QMetaType::type("RenderConfig::GpsCellInfo"));
    fixtures::expectSameGpsCell(cell.value<RenderConfig::GpsCellInfo>(), c.gps_switch.speedometer);

    const QVariant defringe = QVariant::fromValue(c.defringe_info);
    ASSERT_EQ(defringe.userType(), QMetaType::type("_DefringeInfo"));
    EXPECT_EQ(defringe.value<_DefringeInfo>().colors, c.defringe_info.colors);
    EXPECT_EQ(defringe.value<_DefringeInfo>().picked_colors, c.defringe_info.picked_colors);

    const QVariant vr = QVariant::fromValue(c.vrdisplay_params);
    ASSERT_EQ(vr.userType(), QMetaType::type("RenderConfig::VRDisplayParams"));
    // The default is 100, so a value lost in the variant would not read 80. The scale below works
    // alike, 0.25 against a default of 1.
    EXPECT_EQ(vr.value<RenderConfig::VRDisplayParams>().h_fov, 80.0f);
    const QVariant normal = QVariant::fromValue(c.normaldisplay_params);
    ASSERT_EQ(normal.userType(), QMetaType::type("RenderConfig::NormalDisplayParams"));
    EXPECT_EQ(normal.value<RenderConfig::NormalDisplayParams>().scale, 0.25f);
}
