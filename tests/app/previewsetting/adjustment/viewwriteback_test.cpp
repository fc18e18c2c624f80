// Storing a new view: the mode's view, the key frame at the frame, and inside
// an AI tracking segment only field of view, radius and distortion, copied
// into the segment's tracking frames and its two end key frames.
#include "app/previewsetting/adjustment/viewwriteback.h"
#include "tests/app/project/data/record_fixtures.h"

#include <gtest/gtest.h>

namespace {

using View = RenderConfig::MainViewParams;
using fixtures::expectSameMainView;

View makeView(float yaw, float pitch, float roll, float fov, float center, float weight, float smooth)
{
    // The arguments are positional and are all floats, so two swapped ones would still compile.
    View v;
    v.yaw = yaw;
    v.pitch = pitch;
    v.roll = roll;
    v.fov = fov;
    v.center_pos = center;
    v.projection_weight = weight;
    v.smooth_param = smooth;
    return v;
}

// The direction of `direction`, the shape of `shape`.
View mix(const View& direction, const View& shape)
{
    // The three angles and smooth_param stay those of `direction`. mix(kOld, kNew) has yaw 10 and
    // smooth_param 5 from kOld, but fov 150, center_pos -1.1 and projection_weight 0.5 from kNew.
    View v = direction;
    v.fov = shape.fov;
    v.center_pos = shape.center_pos;
    v.projection_weight = shape.projection_weight;
    return v;
}

RenderConfig::KeyFrame key(int frame, const View& view, bool tracking = false)
{
    RenderConfig::KeyFrame k;
    k.frm_idx = frame;
    k.main_view = view;
    k.is_tracking_frame = tracking;
    return k;
}

// The three views differ from each other in every field, so a field copied from the wrong view, or
// not copied, shows up in a comparison.
const View kOld = makeView(10, 20, 30, 90, -0.2f, 0.1f, 5);
const View kOther = makeView(-5, -6, -7, 60, -0.8f, 0.3f, 7);
const View kNew = makeView(100, 45, -15, 150, -1.1f, 0.5f, 20);

// A reframed item: key frames at 10 and 40 (and a second one at 40), a
// tracking segment valid over 20..30 with end key frames and three tracked
// frames; the panorama list holds a key frame at 10 as well.
RenderConfig makeConfig(int mode)
{
    RenderConfig c;
    c.proj_mode = mode;
    c.mainview_params_reframe = kOld;
    c.mainview_params_equi = kOld;
    // The tests address these by index: 0 is frame 10, 1 and 2 are the segment's ends at 20 and
    // 30, and 3 and 4 share frame 40 with different views.
    c.keyframes = {key(10, kOld), key(20, kOld, true), key(30, kOld, true), key(40, kOld), key(40, kOther)};
    c.keyframes_equi = {key(10, kOld)};
    RenderConfig::TrackingSegment s;
    // Wider than the valid range on purpose of the cases below: frames 19 and 31 lie within 18..32
    // but outside 20..30, and count as outside the segment.
    s.start_idx = 18;
    s.end_idx = 32;
    s.valid_start_idx = 20;
    s.valid_end_idx = 30;
    for (int f = 20; f <= 30; f += 5) {
        RenderConfig::TrackingFrame t;
        t.frm_idx = f;
        t.main_view = kOther;
        s.trackframes.push_back(t);
    }
    c.track_segments = {s};
    return c;
}

// In this mode the view is kept in mainview_params_reframe and the key frames in keyframes.
constexpr int kReframe = 2;

} // namespace

TEST(ViewWriteBack, OutsideASegmentTheWholeViewAndTheKeyFrameAtTheFrame)
{
    struct Case {
        int frame;
        int changedKey; // index into keyframes, -1 for none
    };
    // 15, 19 and 31 have no key frame, so the view is stored and no existing key frame changes.
    // For 40 the expected index is 3, the first of the two there.
    for (const Case& c : {Case{10, 0}, Case{40, 3}, Case{15, -1}, Case{19, -1}, Case{31, -1}}) {
        SCOPED_TRACE(c.frame);
        RenderConfig config = makeConfig(kReframe);
        writeBackView(config, kNew, c.frame);
        expectSameMainView(config.mainview_params_reframe, kNew);
        expectSameMainView(config.mainview_params_equi, kOld);
        for (size_t i = 0; i < config.keyframes.size(); ++i) {
            // The second key frame at 40 keeps kOther in every case, including the write at 40:
            // the first match takes the view.
            const View expected = int(i) == c.changedKey ? kNew : (i == 4 ? kOther : kOld);
            expectSameMainView(config.keyframes[i].main_view, expected);
        }
        expectSameMainView(config.keyframes_equi[0].main_view, kOld);
        for (const auto& t : config.track_segments[0].trackframes) {
            expectSameMainView(t.main_view, kOther); // a segment elsewhere is left alone
        }
    }
}

TEST(ViewWriteBack, InsideASegmentOnlyTheShapeEverywhereInTheSegment)
{
    // Both ends of the valid range belong to the segment. Frame 25 has no key frame of its own,
    // yet the key frames at 20 and 30 are still changed.
    for (int frame : {20, 25, 30}) {
        SCOPED_TRACE(frame);
        RenderConfig config = makeConfig(kReframe);
        writeBackView(config, kNew, frame);
        // Even the held view refuses the new direction: yaw stays 10 while fov goes from 90 to
        // 150.
        expectSameMainView(config.mainview_params_reframe, mix(kOld, kNew));
        expectSameMainView(config.keyframes[1].main_view, mix(kOld, kNew));
        expectSameMainView(config.keyframes[2].main_view, mix(kOld, kNew));
        for (const auto& t : config.track_segments[0].trackframes) {
            // Each tracked frame keeps its own direction, here the yaw -5 of kOther, and takes the
            // new shape.
            expectSameMainView(t.main_view, mix(kOther, kNew));
        }
        expectSameMainView(config.keyframes[0].main_view, kOld);
        expectSameMainView(config.keyframes[3].main_view, kOld);
    }
}

TEST(ViewWriteBack, PanoramaViewIgnoresTrackingAndKeepsItsOwnList)
{
    // Frame 25 lies in the tracking segment, but in this mode the whole view is stored, direction
    // included.
    for (int frame : {10, 25}) {
        SCOPED_TRACE(frame);
        RenderConfig config = makeConfig(RenderConfig::PROJECTION_EQUIRECTANGULAR);
        writeBackView(config, kNew, frame);
        expectSameMainView(config.mainview_params_equi, kNew);
        expectSameMainView(config.mainview_params_reframe, kOld);
        // The panorama list has a key frame at 10 and none at 25, so the second pass leaves it as
        // it was.
        expectSameMainView(config.keyframes_equi[0].main_view, frame == 10 ? kNew : kOld);
        for (const auto& k : config.keyframes) {
            // The list mixes kOld and kOther, so the check is that no entry took kNew's yaw or
            // fov.
            EXPECT_TRUE(k.main_view.yaw == kOld.yaw || k.main_view.yaw == kOther.yaw);
            EXPECT_NE(k.main_view.fov, kNew.fov);
        }
        for (const auto& t : config.track_segments[0].trackframes) {
            expectSameMainView(t.main_view, kOther);
        }
    }
}

TEST(ViewWriteBack, SyncCopiesTheHeldViewIntoTheCurrentFrame)
{
    RenderConfig config = makeConfig(kReframe);
    // No view is passed to syncKeyFramesToView. It reads the held view of the current mode and
    // uses cur_frm_idx as the frame, so both are set first.
    config.mainview_params_reframe = kNew;
    config.cur_frm_idx = 10;
    syncKeyFramesToView(config);
    expectSameMainView(config.keyframes[0].main_view, kNew);
    expectSameMainView(config.mainview_params_reframe, kNew);

    RenderConfig inside = makeConfig(kReframe);
    inside.mainview_params_reframe = kNew;
    inside.cur_frm_idx = 30;
    syncKeyFramesToView(inside);
    expectSameMainView(inside.mainview_params_reframe, kNew); // the held view itself is not changed
    // The current frame is 30, but the key frame at the other end, 20, takes the shape too.
    expectSameMainView(inside.keyframes[1].main_view, mix(kOld, kNew));
    expectSameMainView(inside.keyframes[2].main_view, mix(kOld, kNew));
    for (const auto& t : inside.track_segments[0].trackframes) {
        expectSameMainView(t.main_view, mix(kOther, kNew));
    }
}
